// DVD-Video and Blu-ray folders: file names and root folders.
#include <unicode/uchar.h>

#include "core/files/file_cluster.h"
#include "core/files/path_platform.h"
#include "core/files/path_utils.h"

namespace zuv {

namespace {

// The code points of a UTF-8 text; an invalid byte counts as one character.
std::u32string code_points(std::string_view s) {
  // Callers test names by fixed character positions, so the text is split into code points first;
  // otherwise one multi-byte character would shift every index after it.
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t length;
    if (decode_utf8_at(s, i, cp, length)) {
      out += cp;
      i += length;
    } else {
      // One replacement per bad byte and a step of one keep the loop moving forward through
      // malformed text.
      out += U'\uFFFD';
      ++i;
    }
  }
  return out;
}

// A path that ends in a slash gives an empty name, which the callers' length tests then refuse.
std::u32string file_name_chars(std::string_view path) {
  const size_t slash = path.rfind('/');
  return code_points(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A character that Unicode counts as a number (decimal digits, letter-like
// and other numbers).
bool is_number_char(char32_t c) {
  const int8_t type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The length test comes first, so a name too short for the prefix at that position gives false and
// substr never starts past the end.
bool starts_with(const std::u32string& s, std::u32string_view prefix, size_t at = 0) {
  return s.size() >= at + prefix.size() && std::u32string_view(s).substr(at, prefix.size()) == prefix;
}

enum class EDisc { dvd, bluray };

// Looks for the disc's root from the given path upwards; root stays empty unless the result is
// true.
bool find_root(std::string_view any_path, EDisc disc, std::string& root) {
  root.clear();
  std::string p = TPath::Expand(any_path);
  if (disc == EDisc::bluray && TPath::FileExists(p, true)) {
    std::string ext = TPath::ExtractExtension(p, true, true);
    for (char& c : ext)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // An image counts only above 8 GiB (8 * 2^30 = 8589934592 bytes), and then the root is the
    // image file itself. Any other file goes on to the folder search below.
    int64_t size = 0;
    if (ext == "iso" && TPath::GetFileSize(p, size) && size > 8589934592LL) {
      root = p;
      return true;
    }
  }
  if (TPath::FileExists(p, true)) p = TPath::ExtractDirectory(p, false);
  if (!TPath::DirExists(p, true)) return false;
  std::vector<std::string> elements;
  const TPathType type = TPath::SplitDirectories(p, elements);
  const char* folder = disc == EDisc::dvd ? "VIDEO_TS" : "BDMV";
  const char* marker1 = disc == EDisc::dvd ? "VIDEO_TS.IFO" : "index.bdmv";
  const char* marker2 = disc == EDisc::dvd ? "VTS_01_0.IFO" : "MovieObject.bdmv";
  // Tries the deepest folder first, then each parent: for /media/disc/VIDEO_TS, that folder itself
  // fails and /media/disc is taken if both marker files are found under its VIDEO_TS.
  for (size_t k = elements.size(); k >= 1; --k) {
    const std::string candidate =
        TPath::CombineDirectories(std::vector<std::string>(elements.begin(), elements.begin() + k), type);
    if (!TPath::Combine(candidate, folder, marker1, true, false).empty() &&
        !TPath::Combine(candidate, folder, marker2, true, false).empty()) {
      root = candidate;
      return true;
    }
  }
  return false;
}

}  // namespace

// Eight characters of stem plus four of extension, as in VTS_01_1.VOB. The comparison is
// case-sensitive, unlike that of DVDGetVobTitlesetNumber.
bool TPath::IsDVDVideoFile(std::string_view path) {
  const std::u32string n = file_name_chars(path);
  if (n.size() != 12) return false;
  const bool stem = starts_with(n, U"VIDEO_TS") ||
                    (starts_with(n, U"VTS_") && is_number_char(n[4]) && is_number_char(n[5]) && n[6] == U'_' &&
                     is_number_char(n[7]));
  return stem && (starts_with(n, U".VOB", 8) || starts_with(n, U".IFO", 8) || starts_with(n, U".BUP", 8));
}

bool TPath::IsClipInformationFile(std::string_view path) {
  const std::u32string n = file_name_chars(path);
  // This bound also keeps the indexes 0 to 5 below inside the name.
  if (n.size() <= 8) return false;
  for (size_t i = 0; i < 5; ++i)
    if (n[i] < U'0' || n[i] > U'9') return false;
  return n[5] == U'.' && (starts_with(n, U"CPI", 6) || starts_with(n, U"clpi", 6));
}

bool TPath::DVDGetVobTitlesetNumber(std::string_view path, int32_t& ts_number, int32_t& ts_index) {
  std::u32string n = file_name_chars(path);
  for (char32_t& c : n)
    if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
  if (n.size() != 12 || !starts_with(n, U".VOB", 8)) return false;
  if (starts_with(n, U"VIDEO_TS")) {
    ts_number = 0;
    ts_index = 0;
    return true;
  }
  if (!starts_with(n, U"VTS_") || n[6] != U'_') return false;
  // The characters are taken as digits without being tested; the ranges
  // below refuse what is not a title set.
  auto digit = [](char32_t c) { return static_cast<int32_t>(c) - static_cast<int32_t>(U'0'); };
  ts_number = 10 * digit(n[4]) + digit(n[5]);
  ts_index = digit(n[7]);
  // VTS_00_1.VOB is refused here, so a successful result with ts_number 0 can only mean
  // VIDEO_TS.VOB, which DVDGetVobSet relies on.
  return ts_number >= 1 && ts_number <= 99 && ts_index >= 0 && ts_index <= 9;
}

// False leaves titleset_list untouched. True says only that the name was recognised.
bool TPath::DVDGetVobSet(std::string_view path, std::vector<std::string>& titleset_list) {
  int32_t ts = 0, index = 0;
  if (!DVDGetVobTitlesetNumber(path, ts, index)) return false;
  const std::string folder = ExtractDirectory(path, true);
  if (ts == 0) {
    titleset_list = {TPath::Combine(folder, "VIDEO_TS.VOB")};
  } else if (index == 0) {
    titleset_list = {TPath::Combine(folder, vob_file_name(ts, 0))};
  } else {
    titleset_list.clear();
    // Starts at part 1 whichever part was given, and ends at the first one not found: with parts
    // 1, 2 and 4 present, the list holds 1 and 2.
    for (int32_t k = 1; k <= 9; ++k) {
      std::string part = TPath::Combine(folder, vob_file_name(ts, k), true, false);
      if (part.empty()) break;
      titleset_list.push_back(std::move(part));
    }
  }
  return true;
}

// Here dvd_path is the folder above VIDEO_TS, the kind of root that IsDVDPathLikely delivers.
// Unlike DVDGetVobSet, an empty list means false.
bool TPath::DVDBuildVobSet(std::string_view dvd_path, int32_t ts_number, std::vector<std::string>& vob_list) {
  vob_list.clear();
  if (ts_number == 0) {
    std::string menu = TPath::Combine(dvd_path, "VIDEO_TS", "VIDEO_TS.VOB", true, false);
    if (menu.empty()) return false;
    vob_list.push_back(std::move(menu));
    return true;
  }
  // Index 0 is left out, so the list holds only the numbered parts from 1 up to the first gap.
  for (int32_t k = 1; k <= 9; ++k) {
    std::string part = TPath::Combine(dvd_path, "VIDEO_TS", vob_file_name(ts_number, k), true, false);
    if (part.empty()) break;
    vob_list.push_back(std::move(part));
  }
  return !vob_list.empty();
}

bool TPath::IsDVDPathLikely(std::string_view any_path, std::string& dvd_root) {
  return find_root(any_path, EDisc::dvd, dvd_root);
}

// On success bd_root may name an .iso file instead of a folder, so callers must not assume they
// can list it.
bool TPath::IsBDPathLikely(std::string_view any_path, std::string& bd_root) {
  return find_root(any_path, EDisc::bluray, bd_root);
}

}  // namespace zuv
