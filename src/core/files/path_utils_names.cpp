// Valid names and generated names.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

#include "core/text/format.h"
#include "core/files/path_platform.h"
#include "core/files/path_utils.h"
#include "core/files/platform_marshall.h"

namespace zuv {

namespace {

// One character of a UTF-8 text: its code point and its bytes. A byte that
// starts no valid sequence is a character of its own (code point U+FFFD).
struct TChar {
  // A stray byte and a genuine U+FFFD share this value; only the bytes tell the two apart.
  char32_t cp;
  // A view into the text that was read, so that text must outlive the TChar.
  std::string_view bytes;
};

// A failed decoding yields exactly one byte, so a loop that adds bytes.size() to i moves on at
// each step and ends. The callers keep i below s.size(); an empty piece would stop their progress.
TChar next_char(std::string_view s, size_t i) {
  char32_t cp;
  size_t length;
  if (!decode_utf8_at(s, i, cp, length)) return {0xFFFD, s.substr(i, 1)};
  return {cp, s.substr(i, length)};
}

// The elements are views into s, not copies. The string behind s must live until the vector is
// last used, so a temporary must not be passed if the result is kept.
std::vector<TChar> chars_of(std::string_view s) {
  std::vector<TChar> out;
  for (size_t i = 0; i < s.size();) {
    const TChar c = next_char(s, i);
    out.push_back(c);
    i += c.bytes.size();
  }
  return out;
}

bool is_wildcard(char32_t c) { return c == '*' || c == '?'; }

// The first character that the rules reject: its position in characters and
// its code point; false when there is none.
bool first_rejected(std::string_view text, bool name_rules, bool allow_wildcards, size_t& position, char32_t& cp) {
  // pos counts characters while i counts bytes. For "é/" under the name rules the slash is
  // reported at position 1, although it is byte 2.
  size_t pos = 0;
  for (size_t i = 0; i < text.size(); ++pos) {
    const TChar c = next_char(text, i);
    i += c.bytes.size();
    // A stray byte arrives here as U+FFFD, which neither rule rejects, so broken UTF-8 is not
    // reported as an invalid character.
    const bool valid = name_rules ? TPath::IsValidDirNameChar(c.cp) : TPath::IsValidPathNameChar(c.cp);
    if (!valid && !(allow_wildcards && is_wildcard(c.cp))) {
      position = pos;
      cp = c.cp;
      return true;
    }
  }
  return false;
}

[[noreturn]] void raise_invalid_char(std::string_view where, size_t position, char32_t cp) {
  std::string described;
  // A blank or a control character is told by its code alone.
  if (cp > 32 && (cp < 0x7F || cp > 0x9F)) described = "\"" + utf8_of(cp) + "\" ";
  // The code is given in decimal: an asterisk is described as "*" (#42), a line feed as (#10)
  // alone.
  described += "(#" + std::to_string(static_cast<uint32_t>(cp)) + ")";
  throw EArgumentException(zuv::format(std::string("Invalid characters %s in the ") + std::string(where) +
                                           " at position %d",
                                       described, static_cast<int64_t>(position)));
}

// The 16-bit hash of a name (over its UTF-16 code units) as 4 hex digits.
std::string hash4(std::string_view name) {
  uint32_t h = 0;
  // Rotates left by 5 bits and mixes in the next unit, so the order of the characters matters.
  // "AB" gives 0x41, then 0x820 ^ 0x42 = 0x862.
  auto add = [&h](uint32_t unit) { h = ((h << 5) | (h >> 27)) ^ unit; };
  for (const TChar& c : chars_of(name)) {
    // Characters beyond the 16-bit range are hashed as their surrogate pair, to stay with UTF-16
    // units: U+1F600 gives v = 0xF600 and the units 0xD83D and 0xDE00.
    if (c.cp >= 0x10000) {
      const uint32_t v = c.cp - 0x10000;
      add(0xD800 + (v >> 10));
      add(0xDC00 + (v & 0x3FF));
    } else {
      add(c.cp);
    }
  }
  // Folds the upper half into the lower one, so that all 32 bits count in the 4 digits. The 0x862
  // of "AB" becomes "0862".
  const uint32_t folded = (h >> 16) ^ (h & 0xFFFF);
  static const char kHex[] = "0123456789ABCDEF";
  std::string out(4, '0');
  // The lowest four bits go to the last place, which writes the number with its highest digit
  // first and keeps leading zeros.
  for (int i = 0; i < 4; ++i) out[static_cast<size_t>(3 - i)] = kHex[(folded >> (4 * i)) & 15];
  return out;
}

// The ISO 9660 copy of the first n characters: "A".."Z", "0".."9", "_" kept,
// "a".."z" upper-cased, the last inner dot of a file name kept, everything
// else "_". last_dot: the position of the kept dot, or npos.
std::string iso_copy(const std::vector<TChar>& chars, size_t n, bool dir, bool& changed, size_t& last_dot) {
  // Each input character adds exactly one ASCII byte, so positions in out equal positions in
  // chars. iso_level1 relies on this when it measures lengths and cuts with substr.
  std::string out;
  last_dot = std::string::npos;
  for (size_t i = 0; i < n; ++i) {
    const char32_t c = chars[i].cp;
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
      out += static_cast<char>(c);
    } else if (c >= 'a' && c <= 'z') {
      // Upper-casing alone does not set changed; only a replaced character does.
      out += static_cast<char>(c - 'a' + 'A');
    } else if (c == '.' && !dir && i != 0 && i + 1 != n) {
      // A later dot takes the place of the earlier one, which turns into "_": "a.b.c" becomes
      // "A_B.C" with last_dot 3. A dot at the very start or end never gets here and is replaced
      // below.
      if (last_dot != std::string::npos) {
        out[last_dot] = '_';
        changed = true;
      }
      last_dot = out.size();
      out += '.';
    } else {
      out += '_';
      changed = true;
    }
  }
  return out;
}

// Cuts a name to at most `limit` characters, keeping a shortened extension.
std::vector<TChar> cut_name(std::vector<TChar> chars, size_t limit, bool& changed) {
  // The limit must be at least 1, because limit - e - 1 below is unsigned. A name that already
  // fits is returned as it is and leaves changed alone.
  if (chars.size() <= limit) return chars;
  changed = true;
  size_t d = std::string::npos;
  for (size_t i = chars.size(); i-- > 0;)
    if (chars[i].cp == '.') {
      d = i;
      break;
    }
  if (d == std::string::npos) {
    chars.resize(limit);
    return chars;
  }
  // The extension is halved until it takes no more than half the limit, so that room for the base
  // remains. With limit 31, an extension of 40 characters shrinks to 20 and then to 10.
  size_t e = chars.size() - d - 1;
  while (e > limit / 2) e /= 2;
  // Base, dot and extension together never exceed the limit. For 40 characters with the dot at 36
  // and limit 31, e is 3 and the base min(36, 27) = 27, which makes 27 + 1 + 3 = 31.
  const size_t base = std::min(d, limit - e - 1);
  std::vector<TChar> out(chars.begin(), chars.begin() + static_cast<std::ptrdiff_t>(base));
  out.insert(out.end(), chars.begin() + static_cast<std::ptrdiff_t>(d),
             chars.begin() + static_cast<std::ptrdiff_t>(d + 1 + e));
  return out;
}

std::string join_chars(const std::vector<TChar>& chars) {
  std::string out;
  for (const TChar& c : chars) out.append(c.bytes);
  return out;
}

// The file-system rule: invalid characters replaced or dropped; the name
// stops before a character that would take it beyond limit_bytes.
std::string filter_name(std::string_view name, bool dir, bool& changed, char32_t alt_char, size_t limit_bytes) {
  // With alt_char 0 the replacement is empty, so invalid characters are simply dropped.
  const std::string alt = alt_char ? utf8_of(alt_char) : std::string();
  std::string out;
  for (size_t i = 0; i < name.size();) {
    const TChar c = next_char(name, i);
    i += c.bytes.size();
    const bool valid = dir ? TPath::IsValidDirNameChar(c.cp) : TPath::IsValidFileNameChar(c.cp);
    const std::string_view piece = valid ? c.bytes : std::string_view(alt);
    if (!valid) changed = true;
    // The test comes before the append and covers the whole piece, so a multi-byte character is
    // never split. With a limit of 5, "abcdé" ends as "abcd", since 4 + 2 bytes would be too many.
    if (out.size() + piece.size() > limit_bytes) {
      changed = true;
      break;
    }
    out.append(piece);
  }
  return out;
}

// Brings a name to 8 characters, or 8 plus an extension of 3. A longer name keeps its first 4
// characters and gets the hash of the original text, which helps to keep names with the same
// beginning apart.
std::string iso_level1(std::string_view name, bool dir, bool& changed) {
  const std::vector<TChar> chars = chars_of(name);
  size_t dot;
  if (dir) {
    if (chars.size() < 9) return iso_copy(chars, chars.size(), true, changed, dot);
    changed = true;
    return iso_copy(chars, 4, true, changed, dot) + hash4(name);
  }
  std::string s = iso_copy(chars, chars.size(), false, changed, dot);
  if (dot == std::string::npos) {
    if (s.size() < 9) return s;
    changed = true;
    return s.substr(0, 4) + hash4(name);
  }
  // The converted name fits the 8.3 form as it stands, for example "README.TXT" with the dot at 6
  // and 3 characters after it.
  if (dot <= 8 && s.size() - dot - 1 <= 3) return s;
  changed = true;
  // "longfilename.text" has its dot at 12 and becomes "LONG", four hash digits and ".TEX". A base
  // shorter than 4 characters is taken whole, so the dot itself never gets into it.
  return s.substr(0, std::min<size_t>(dot, 4)) + hash4(name) + "." + s.substr(dot + 1, 3);
}

// Up to 31 characters are kept. A longer folder name becomes 27 characters plus the 4 hash digits,
// while a longer file name is cut without a hash, so two long file names can end up equal.
std::string iso_level2(std::string_view name, bool dir, bool& changed) {
  const std::vector<TChar> chars = chars_of(name);
  size_t dot;
  if (dir) {
    if (chars.size() < 32) return iso_copy(chars, chars.size(), true, changed, dot);
    changed = true;
    return iso_copy(chars, 27, true, changed, dot) + hash4(name);
  }
  // s must stay a named variable: the characters handed to cut_name and join_chars on the next
  // line are views into it.
  const std::string s = iso_copy(chars, chars.size(), false, changed, dot);
  return join_chars(cut_name(chars_of(s), 31, changed));
}

// The character table of look-alikes: the character, its full-width form and
// its small form.
struct THomoglyph {
  char32_t c;
  char32_t full;
  char32_t small;
};
// Both columns are the same for the double quote, slash, backslash and vertical bar, so the choice
// of width makes no difference there.
constexpr THomoglyph kHomoglyphs[] = {
    {U'"', 0xFF02, 0xFF02}, {U'*', 0xFF0A, 0xFE61}, {U',', 0xFF0C, 0xFE50}, {U'.', 0xFF0E, 0xFE52},
    {U'/', 0xFF0F, 0xFF0F}, {U':', 0xFF1A, 0xFE55}, {U';', 0xFF1B, 0xFE54}, {U'<', 0xFF1C, 0xFE64},
    {U'>', 0xFF1E, 0xFE65}, {U'?', 0xFF1F, 0xFE56}, {U'[', 0xFF3B, 0xFE5D}, {U'\\', 0xFF3C, 0xFF3C},
    {U']', 0xFF3D, 0xFE5E}, {U'|', 0xFF5C, 0xFF5C},
};

// Zero or a negative length means the system's own limit, and a larger request is lowered to it.
size_t name_limit(int32_t max_length) {
  return max_length >= 1 ? std::min<size_t>(static_cast<size_t>(max_length), kMaxNameBytes)
                         : static_cast<size_t>(kMaxNameBytes);
}

// A numbered name: the file name holds "(digits)." and the number fits.
struct TNumbered {
  std::string head;  // up to and including "("
  int64_t number = 0;
  std::string tail;  // from ")" on
};

// Looks only behind the last slash and takes the first "(digits)." found. "/a(1).d/x(7).txt" gives
// the head "/a(1).d/x(", the number 7 and the tail ").txt". n is filled in only on success.
bool numbered_name(std::string_view path, TNumbered& n) {
  const size_t slash = path.rfind('/');
  const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  for (size_t i = path.find('(', start); i != std::string_view::npos; i = path.find('(', i + 1)) {
    size_t j = i + 1;
    while (j < path.size() && path[j] >= '0' && path[j] <= '9') ++j;
    // Skips "()" and a number not directly followed by ")." The length test comes first, because
    // path[j + 1] is read after it.
    if (j == i + 1 || j + 1 >= path.size() || path[j] != ')' || path[j + 1] != '.') continue;
    int64_t value = 0;
    for (size_t k = i + 1; k < j; ++k) {
      const int digit = path[k] - '0';
      // Tests before multiplying, since signed overflow is undefined. A number too large for
      // int64_t ends the search.
      if (value > (INT64_MAX - digit) / 10) return false;  // numbered like "(1)" instead
      value = value * 10 + digit;
    }
    n.head = std::string(path.substr(0, i + 1));
    n.number = value;
    n.tail = std::string(path.substr(j));
    return true;
  }
  return false;
}

enum class EReserve { reserved, taken, unknown };

// Creates the candidate empty and exclusively.
EReserve reserve(const std::string& candidate) {
  TPlatformMarshall m;
  const char* p = m.Build_Path(candidate);
  // O_CREAT with O_EXCL tests and creates in a single step, so two processes cannot both obtain
  // the same name. A symbolic link at that name, even a dangling one, also gives EEXIST.
  const int fd = ::open(p, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    ::close(fd);
    return EReserve::reserved;
  }
  if (errno == EEXIST) return EReserve::taken;
  // It cannot be created here (a missing or read-only folder); an existing
  // entry still counts as taken.
  struct stat st {};
  // lstat rather than stat, so that a link whose target is gone still occupies its name.
  return ::lstat(p, &st) == 0 ? EReserve::taken : EReserve::unknown;
}

}  // namespace

// ---------------------------------------------------------------------------
// Characters

bool TPath::IsValidPathNameChar(char32_t c) {
  // Covers the ASCII controls, DEL and the C1 range 0x80 to 0x9F. Slash and colon pass here, as a
  // whole path may hold them; a backslash passes too.
  const bool control = c < 32 || (c >= 0x7F && c <= 0x9F);
  return !(control || c == '"' || c == '*' || c == '<' || c == '>' || c == '?' || c == '|');
}

bool TPath::IsValidDirNameChar(char32_t c) { return IsValidPathNameChar(c) && c != '/' && c != ':'; }

// Tests characters only, not the length. An empty path has nothing to reject and counts as valid.
bool TPath::HasValidPathChars(std::string_view path, bool allow_wildcards) {
  size_t pos;
  char32_t cp;
  return !first_rejected(path, false, allow_wildcards, pos, cp);
}

bool TPath::HasValidFileNameChars(std::string_view file_name, bool allow_wildcards) {
  size_t pos;
  char32_t cp;
  return !first_rejected(file_name, true, allow_wildcards, pos, cp);
}

// The length is counted in bytes, not characters, and a path of exactly kMaxPathLength still
// passes.
bool TPath::IsPathLengthValid(std::string_view path) { return path.size() <= static_cast<size_t>(kMaxPathLength); }

void TPath::CheckPathLength(std::string_view path) {
  if (!IsPathLengthValid(path))
    throw EPathException(
        zuv::format("Path is too long (actual %d, max %d)", static_cast<int64_t>(path.size()), kMaxPathLength));
}

void TPath::CheckPath(std::string_view path, bool allow_wildcards) {
  size_t pos;
  char32_t cp;
  if (first_rejected(path, false, allow_wildcards, pos, cp)) raise_invalid_char("path", pos, cp);
}

// The name rules also reject "/" and ":", so a path with folders raises EArgumentException here,
// although CheckPath accepts it.
void TPath::CheckFileName(std::string_view file_name, bool allow_wildcards) {
  size_t pos;
  char32_t cp;
  if (first_rejected(file_name, true, allow_wildcards, pos, cp)) raise_invalid_char("file name", pos, cp);
}

// ---------------------------------------------------------------------------
// Valid names

std::string TPath::MakeValidName(std::string_view file_name, bool dir, bool& changed, TPathCharset charset,
                                   char32_t alt_char, int32_t max_length) {
  // changed is only ever set to true, never cleared, so a caller can gather it over several names
  // but must initialise it first. alt_char and max_length have no effect on the ISO forms.
  switch (charset) {
    case TPathCharset::pcsFileSystem:
      ZUV_ASSERT(alt_char == 0 || IsValidFileNameChar(alt_char), "The replacement character must be valid in names");
      return filter_name(file_name, dir, changed, alt_char, name_limit(max_length));
    case TPathCharset::pcsDOS:
      ZUV_ASSERT(false, "DOS 8.3 path generation on POSIX system not implemented");
      return {};
    case TPathCharset::pcsISO9960_1:
      return iso_level1(file_name, dir, changed);
    case TPathCharset::pcsISO9960_2:
      return iso_level2(file_name, dir, changed);
    case TPathCharset::pcsJOLIET: {
      ZUV_ASSERT(alt_char == 0 || IsValidFileNameChar(alt_char), "The replacement character must be valid in names");
      // A Joliet name is not bound by this file system's byte limit.
      const std::string filtered = filter_name(file_name, false, changed, alt_char, std::string::npos);
      // Cutting comes after filtering, because dropped characters may already bring the name down
      // to 110. The limit counts characters here, not bytes.
      return join_chars(cut_name(chars_of(filtered), 110, changed));
    }
  }
  return {};
}

std::string TPath::MakeValidName(std::string_view file_name, bool dir, TPathCharset charset, char32_t alt_char,
                                   int32_t max_length) {
  bool changed = false;
  return MakeValidName(file_name, dir, changed, charset, alt_char, max_length);
}

std::string TPath::MakeValidPath(std::string_view path, bool& changed, TPathCharset charset) {
  // Cleared once for the whole path; the calls in the loop then add to it, so one altered element
  // is enough to report a change.
  changed = false;
  if (path.empty()) return {};
  std::vector<std::string> elements;
  // The path type is kept aside, as the elements are joined again with it after each has been
  // treated on its own. Every element but the last is handled as a folder name.
  const TPathType type = SplitDirectories(path, elements);
  if (elements.empty()) return {};
  for (size_t i = 0; i < elements.size(); ++i)
    elements[i] = MakeValidName(elements[i], i + 1 < elements.size(), changed, charset, 0, 250);
  return CombineDirectories(elements, type);
}

std::string TPath::MakeValidPath(std::string_view path, TPathCharset charset) {
  bool changed = false;
  return MakeValidPath(path, changed, charset);
}

char32_t TPath::HomoglyphForFileName(char32_t c, bool full_width) {
  for (const THomoglyph& h : kHomoglyphs)
    if (h.c == c) return full_width ? h.full : h.small;
  return c;
}

// The dot is in the table too, so "a.txt" loses its real extension dot. An extension that must
// keep working has to be added after this call.
std::string TPath::MakeValidFileNameOnly(std::string_view source, int32_t max_length, bool full_width) {
  const size_t limit = name_limit(max_length);
  std::string out;
  for (size_t i = 0; i < source.size();) {
    const TChar c = next_char(source, i);
    i += c.bytes.size();
    const char32_t g = HomoglyphForFileName(c.cp, full_width);
    // An unmapped character keeps its original bytes, so a stray byte is not rewritten as an
    // encoded U+FFFD. A look-alike takes three bytes: with a limit of 3, "a/b" ends as "a", since
    // 1 + 3 is too many.
    const std::string piece = g == c.cp ? std::string(c.bytes) : utf8_of(g);
    if (out.size() + piece.size() > limit) break;
    out += piece;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Generated names

std::string TPath::SuggestNewFileName(std::string_view path, bool new_filename_can_exist) {
  // Counts on from a number already in the name, so "x(7).txt" leads to "x(8).txt" first;
  // otherwise it adds "(1)", "(2)" and so on. The given path itself is never tried.
  TNumbered numbered;
  bool counting_match = numbered_name(path, numbered);
  int64_t k = 0;
  for (;;) {
    std::string candidate;
    // At INT64_MAX the number cannot grow, so the loop changes over to added numbers for good.
    if (counting_match && numbered.number < INT64_MAX) {
      ++numbered.number;
      candidate = numbered.head + std::to_string(numbered.number) + numbered.tail;
    } else {
      counting_match = false;
      candidate = PostfixFileName(path, "(" + std::to_string(++k) + ")", true);
    }
    if (new_filename_can_exist) return candidate;
    // A reserved name comes back with its empty file already on disk. When the state is unknown
    // the name is returned as well, without a file, since trying more numbers in such a folder
    // might never end.
    if (reserve(candidate) != EReserve::taken) return candidate;
  }
}

std::string TPath::GetRandomFileName(int32_t name_len) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmnopqrstuvwxyz";
  if (name_len <= 0) return {};
  std::random_device source;
  // Both ends are included: 0 to 61 are the 62 characters of kChars, without its terminating NUL.
  std::uniform_int_distribution<int> pick(0, 61);
  std::string out(static_cast<size_t>(name_len), ' ');
  for (char& c : out) c = kChars[pick(source)];
  return out;
}

std::string TPath::GetTempFileName(std::string_view prefix, bool delete_file, std::string_view custom_folder,
                                     bool can_exec) {
  const std::string folder = custom_folder.empty() ? GetTempDirectory() : std::string(custom_folder);
  const std::string pattern = TPath::Combine(folder, std::string(prefix) + "XXXXXX");
  TPlatformMarshall m;
  m.Build_Path(pattern);
  // The template is replaced in place, so a writable copy is needed, and it must end in the six X
  // characters.
  std::string name = m.Str;
  if (delete_file) {
    // Only a name is wanted. A free name in a shared folder would be anyone's
    // to take (a link planted there as soon as it shows up): the name is
    // given inside a new folder of its own that only the user can enter.
    if (::mkdtemp(name.data()) == nullptr) return {};
    // The folder's own name is used again for the file: "/tmp/abXXXXXX" may give
    // "/tmp/abQ1w2E3/abQ1w2E3". The folder exists on return, the file does not.
    const size_t slash = name.rfind('/');
    return name + "/" + (slash == std::string::npos ? name : name.substr(slash + 1));
  }
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return {};
  // mkostemp creates the file with mode 0600, so the right to execute has to be added. If that
  // fails, the file is removed again and the result is empty.
  if (can_exec && ::fchmod(fd, 0700) != 0) {
    ::close(fd);
    ::unlink(name.c_str());
    return {};
  }
  ::close(fd);
  return name;
}

std::string TPath::GetTempDirectory() { return GetSpecialFolderName(Tknown_folder::KF_TEMP); }

}  // namespace zuv
