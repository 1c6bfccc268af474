/*
 * Reads, extracts and builds tar archives over a stream. The reader finds each header from the end
 * of the member before it, and a parsed member enters a dictionary keyed by path. Extraction
 * handles the members already in the dictionary and then reads on to the end, writing each file
 * below the target through folder descriptors. The writer collects members in the same kind of
 * dictionary, and its build compares what each one wrote with the size computed for it beforehand.
 * The asynchronous calls run the same methods on a thread that holds a reference to the reader or
 * writer.
 */
#include "core/zuv/install/tarball.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <system_error>
#include <thread>

#include "core/text/debug_helper.h"
#include "core/text/format.h"
#include "core/files/path_platform.h"
#include "core/files/path_utils.h"
#include "core/files/path_utils_directory.h"
#include "core/platform/owned_fd.h"
#include "core/platform/proc_info.h"
#include "core/files/stream_wrappers.h"
#include "core/process/threading_utils.h"
#include "core/process/utils_gui_wait.h"
#include "core/platform/caught.h"

namespace zuv {

namespace {

constexpr int64_t kBlock = 512;
// The largest long-name, long-link or PAX record data accepted.
constexpr int64_t kMaxExtensionData = 1024 * 1024;
// The largest member data accepted (64 TiB): far above any real archive, and
// low enough that offsets, sizes rounded to blocks and sums of them stay in
// 64 bits.
constexpr int64_t kMaxMemberSize = int64_t{1} << 46;
// The larger buffer serves when a progress callback is present. The callback runs between buffers,
// so this also sets how often it is called.
constexpr int64_t kCopyBuffer = 1048576;
constexpr int64_t kCopyBufferWithProgress = 4194304;

// 0 stays 0, 1 and 512 give 512, and 513 gives 1024.
int64_t round_up(int64_t value) { return (value + kBlock - 1) / kBlock * kBlock; }

// Reads until `count` bytes arrived or the stream ends.
int64_t read_full(TStream& s, void* buffer, int64_t count) {
  // A short count is no error here; callers compare it with what they asked for.
  int64_t got = 0;
  while (got < count) {
    const int64_t n = s.Read(static_cast<char*>(buffer) + got, count - got);
    if (n <= 0) break;
    got += n;
  }
  return got;
}

// Runs `body` (which gives the result) on a thread of `threads` and completes
// the wait with (result >= min_success) and the result, or false and -1.
template <class Body>
std::shared_ptr<IGenericWaitClientWithResult<int32_t>> run_async(TOwnedThreads& threads, Body body,
                                                                 int32_t min_success) {
  // The wait is completed on each path: after the body, after an exception in it and when the
  // thread cannot be started. Otherwise a waiting caller would hang.
  auto wait = new_integer_wait();
  try {
    threads.start([wait, body = std::move(body), min_success]() mutable {
      try {
        const int32_t n = body();
        wait->complete(n >= min_success, n);
      } catch (...) {
        log_caught("run_async: the archive's work");
        wait->complete(false, -1);
      }
    });
  } catch (const std::system_error&) {
    wait->complete(false, -1);
  }
  return wait;
}

// ---------------------------------------------------------------------------
// Header fields

// A numeric field: octal text, or base-256 (0x80: positive, 0xFF: negative).
int64_t parse_numeric(const uint8_t* f, size_t width) {
  const uint8_t first = f[0];
  if (first == 0) return 0;
  if (first >= '0' && first <= '7') {
    // The last byte is taken for a terminator and not read, so a field of 8 holds seven digits:
    // "0000644" and a NUL give octal 644, which is 420. Blanks and NULs before it are trimmed.
    size_t end = width - 1;
    while (end > 0 && (f[end - 1] == 0 || f[end - 1] == ' ')) --end;
    uint64_t value = 0;
    for (size_t i = 0; i < end; ++i) {
      if (f[i] < '0' || f[i] > '7') throw ETarError();
      value = value * 8 + (f[i] - '0');
    }
    return static_cast<int64_t>(value);  // at most 33 bits for the widest field
  }
  if (first == 0x80 || first == 0xFF) {
    const bool negative = first == 0xFF;
    // A negative number starts from all ones, so the shifts below keep its sign.
    uint64_t value = negative ? ~uint64_t{0} : 0;
    for (size_t i = 1; i < width; ++i) {
      // Bytes beyond the 64 bits kept must only extend the sign.
      if (i + 8 < width) {
        if (f[i] != (negative ? 0xFF : 0x00)) throw ETarError();
        continue;
      }
      value = (value << 8) | f[i];
    }
    const auto v = static_cast<int64_t>(value);
    // The marker byte and the top bit of the value must agree. After 0x80, eight bytes that begin
    // with 0xFF would come out negative and are refused.
    if ((v < 0) != negative) throw ETarError();
    return v;
  }
  throw ETarError();
}

// The stored checksum: octal digits, blanks and NULs around them ignored.
uint32_t parse_checksum(const uint8_t* f) {
  size_t begin = 0, end = 8;
  while (begin < end && f[begin] == ' ') ++begin;
  while (end > begin && (f[end - 1] == 0 || f[end - 1] == ' ')) --end;
  // A field of blanks or NULs alone holds no checksum and raises, unlike an empty numeric field,
  // which reads as 0.
  if (begin == end) throw ETarError();
  uint32_t value = 0;
  for (size_t i = begin; i < end; ++i) {
    if (f[i] < '0' || f[i] > '7') throw ETarError();
    value = value * 8 + (f[i] - '0');
  }
  return value;
}

// The unsigned sum of the block with the checksum field counted as blanks.
uint32_t header_sum(const uint8_t* block) {
  uint32_t sum = 0;
  // The sum cannot include its own digits, so reader and writer both count the field as eight
  // blanks, 256 in all. The largest sum, 512 times 255, fits in the six octal digits the writer
  // uses.
  for (int i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : block[i];
  return sum;
}

// Text up to the first NUL or the field's end.
std::string field_text(const uint8_t* f, size_t width) {
  // Text that fills its field has no NUL, so the search must stop at the width.
  const auto* end = static_cast<const uint8_t*>(std::memchr(f, 0, width));
  return std::string(reinterpret_cast<const char*>(f), end ? static_cast<size_t>(end - f) : width);
}

// A NUL flag is the old way to mark a regular file. A flag that is not listed becomes the unknown
// type, at which the header reading stops.
ETarFileType type_of_flag(uint8_t flag) {
  switch (flag) {
    case '0':
    case 0:
      return tarfiletype_regular;
    case '1':
      return tarfiletype_hardlink;
    case '2':
      return tarfiletype_symlink;
    case '3':
      return tarfiletype_chardevice;
    case '4':
      return tarfiletype_blockdevice;
    case '5':
      return tarfiletype_directory;
    case '6':
      return tarfiletype_pipe;
    case '7':
      return tarfiletype_contfile;
    case 'D':
      return tarfiletype_gnu_dumpdir;
    case 'K':
      return tarfiletype_gnu_longlink;
    case 'L':
      return tarfiletype_gnu_longname;
    case 'M':
      return tarfiletype_gnu_multivol;
    case 'S':
      return tarfiletype_gnu_sparse;
    case 'V':
      return tarfiletype_gnu_volhdr;
    case 'x':
      return tarfiletype_pax_extended;
    case 'g':
      return tarfiletype_pax_global;
    case 'X':
      return tarfiletype_sol_ext;
    default:
      return tarfiletype_unknown;
  }
}

char flag_of_type(ETarFileType type) {
  // Indexed by the type's value, so the entries must follow the order of ETarFileType. A value
  // past the table gives 0, as the first entry does.
  static constexpr char kFlags[] = {0,   '0', '1', '2', '3', '4', '5', '6', '7',
                                    'D', 'K', 'L', 'M', 'S', 'V', 'x', 'g', 'X'};
  return type < sizeof kFlags ? kFlags[type] : 0;
}

// Decides which headers end the search in ReadHeaderFromStream. The range test needs the plain
// types to stay contiguous in the enumeration. A global PAX header passes as a member of its own.
bool is_member_type(ETarFileType type) {
  return (type >= tarfiletype_regular && type <= tarfiletype_contfile) || type == tarfiletype_pax_global;
}

// The PAX records that concern the next member.
struct TPaxOverrides {
  // The flags tell an empty value from a record that was not there.
  bool have_path = false, have_size = false, have_link = false;
  std::string path, link;
  int64_t size = 0;
};

// Parses "<length> <key>=<value>\n" records, each checked against its length.
void parse_pax_records(std::string_view data, TPaxOverrides& pax) {
  // Walks the records by their stated lengths. "12 path=abc" with its newline is 12 bytes long:
  // two digits, a blank, eight bytes of body and the newline. Keys other than the three handled
  // are skipped, and a repeated key overwrites the earlier value.
  size_t pos = 0;
  while (pos < data.size()) {
    size_t digits = 0;
    uint64_t length = 0;
    // Ten digits at most keep the length far from overflowing 64 bits.
    while (pos + digits < data.size() && data[pos + digits] >= '0' && data[pos + digits] <= '9' && digits < 10) {
      length = length * 10 + static_cast<uint64_t>(data[pos + digits] - '0');
      ++digits;
    }
    // The shortest record has a blank, a key of one letter, "=" and a newline after its digits,
    // hence digits + 4. The length is compared with the remaining data before it is used to look
    // at the last byte; the order of these tests matters.
    if (digits == 0 || pos + digits >= data.size() || data[pos + digits] != ' ' || length < digits + 4 ||
        length > data.size() - pos || data[pos + length - 1] != '\n') {
      throw ETarError();
    }
    const std::string_view body = data.substr(pos + digits + 1, length - digits - 2);
    const size_t eq = body.find('=');
    if (eq == std::string_view::npos || eq == 0) throw ETarError();
    const std::string_view key = body.substr(0, eq), value = body.substr(eq + 1);
    if (key == "path") {
      pax.have_path = true;
      pax.path = value;
    } else if (key == "linkpath") {
      pax.have_link = true;
      pax.link = value;
    } else if (key == "size") {
      int64_t size = 0;
      const auto r = std::from_chars(value.data(), value.data() + value.size(), size);
      // from_chars stops at the first character that is no digit, so the end pointer is compared
      // too: "12a" is refused.
      if (value.empty() || r.ec != std::errc() || r.ptr != value.data() + value.size() || size < 0) {
        throw ETarError();
      }
      pax.have_size = true;
      pax.size = size;
    }
    pos += length;
  }
}

// One PAX record: the decimal length of the whole record, itself included.
std::string pax_record(const std::string& key, const std::string& value) {
  const std::string body = " " + key + "=" + value + "\n";
  const size_t n = body.size();
  // The digits of the length count as well. A body of 10 bytes gives 12 at once. A body of 98
  // starts at 100, which has three digits, so the loop raises it to 101.
  size_t length = n + std::to_string(n).size();
  while (std::to_string(length).size() + n != length) ++length;
  return std::to_string(length) + body;
}

// Unix seconds (UTC) of a local date-time with their fraction, in the
// general form of up to 15 significant digits.
std::string pax_time(TDateTime local) {
  // Despite its name this holds seconds, the date-time in days times 86400. Its fraction is added
  // back to the converted Unix time, and fifteen digits leave five decimals for a ten-digit number
  // of seconds.
  const double ms_of_day = local * 86400.0;
  const double fraction = ms_of_day - std::floor(ms_of_day);
  const double seconds = static_cast<double>(datetime_to_unix_time(true, local)) + fraction;
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::general, 15);
  return std::string(buffer, r.ptr);
}

// Writes a numeric field: octal with leading zeros and a NUL, or base-256
// when the value does not fit in width - 1 octal digits.
void put_numeric(uint8_t* f, size_t width, int64_t value) {
  // Three bits a digit, with the last byte kept for the NUL: a field of 8 holds up to 2097151 and
  // one of 12 up to 8589934591. Mode 0755 in a field of 8 becomes "0000755" and a NUL.
  const int64_t octal_max = (int64_t{1} << (3 * (width - 1))) - 1;
  if (value >= 0 && value <= octal_max) {
    for (size_t i = width - 1; i-- > 0;) {
      f[i] = static_cast<uint8_t>('0' + (value & 7));
      value >>= 3;
    }
    f[width - 1] = 0;
    return;
  }
  f[0] = value < 0 ? 0xFF : 0x80;
  auto v = static_cast<uint64_t>(value);
  // Filled from the end. The last eight bytes take the value and those before them the sign, which
  // is the layout parse_numeric checks.
  for (size_t i = width - 1; i >= 1; --i) {
    f[i] = static_cast<uint8_t>(i + 8 >= width ? (v & 0xFF) : (value < 0 ? 0xFF : 0));
    if (i + 8 >= width) v >>= 8;
  }
}

// Longer text is cut and no NUL is added. Callers pass one byte less than the field where a
// terminator must remain, which works because the block was zeroed before.
void put_text(uint8_t* f, size_t max_bytes, const std::string& text) {
  std::memcpy(f, text.data(), std::min(max_bytes, text.size()));
}

// Splits a path into the ustar prefix and name: under 100 bytes the name
// alone; up to 254 bytes at the first "/" that leaves at most 99 bytes of
// name and 155 of prefix.
bool split_ustar_path(const std::string& path, std::string& prefix, std::string& name) {
  if (path.size() < 100) {
    prefix.clear();
    name = path;
    return true;
  }
  if (path.size() >= 255) return false;
  // Searching from 100 bytes before the end keeps the name at 99 bytes or less. In a path of 150
  // bytes the search starts at 50, and a slash at 60 gives a prefix of 60 and a name of 89.
  const size_t slash = path.find('/', path.size() - 100);
  // A slash at 0 would leave an empty prefix, and a reader would then lose the leading slash.
  if (slash == std::string::npos || slash > 155 || slash == 0) return false;
  prefix = path.substr(0, slash);
  name = path.substr(slash + 1);
  return true;
}

// ---------------------------------------------------------------------------
// Dictionary

class TTarBallItem;

// Keeps members twice: in a map for lookup by path and in a list in the order added, which is the
// order they are extracted and written in. The dictionary owns its members, while they refer back
// to it weakly, so neither side keeps the other alive in a circle.
class TTarBallDict : public ITarballDict {
public:
  int32_t count() override { return static_cast<int32_t>(FList.size()); }
  std::vector<std::shared_ptr<ITarballFile>> items() override { return FList; }
  int64_t total_size() override {
    // A negative total means a member's headers have changed since the last sum, so it is added up
    // again. The 1024 bytes are the two blocks that end an archive.
    if (Ftotal_size < 0) {
      int64_t total = 0;
      for (auto& m : FList)
        if (__builtin_add_overflow(total, m->archive_size(), &total)) throw ETarError();
      Ftotal_size = total;
    }
    return Ftotal_size + 1024;
  }
  int64_t data_size() override { return Fdata_size; }
  int32_t Add(const std::shared_ptr<ITarballFile>& member) override;
  bool Find(const std::string& path, std::shared_ptr<ITarballFile>& member) override {
    const auto it = FDict.find(path);
    if (it == FDict.end()) return false;
    member = it->second;
    return true;
  }
  void Clear() override;
  void mark_dirty_size(const std::shared_ptr<ITarballFile>& member) override {
    const auto it = FDict.find(member->archive_path());
    // A member refused as a duplicate shares its path with the stored one, so the identity is
    // compared too; its changes do not concern the total.
    if (it != FDict.end() && it->second == member) Ftotal_size = -1;
  }

private:
  std::map<std::string, std::shared_ptr<ITarballFile>> FDict;
  std::vector<std::shared_ptr<ITarballFile>> FList;
  int64_t Fdata_size = 0;
  int64_t Ftotal_size = 0;
};

class TTarballWriter;

// ---------------------------------------------------------------------------
// Member

class TTarBallItem : public ITarballFile, public std::enable_shared_from_this<TTarBallItem> {
public:
  // A member to be read at `header_start` (-1: the stream's position).
  TTarBallItem(int64_t header_start, std::weak_ptr<ITarballDict> dict) : FDict(std::move(dict)) {
    Fheader_start = header_start;
  }
  TTarBallItem() = default;

  int32_t index() override { return Findex; }
  uint32_t gid() override { return Fgid; }
  std::string link_name() override { return Flink_name; }
  uint32_t mode() override { return Fmode; }
  TDateTime mtime() override { return Fmtime; }
  std::string archive_path() override { return Farchive_path; }
  std::string file_name() override {
    std::string path = Farchive_path;
    // Keeps the closing slash of a folder: "a/b/" gives "b/" and "a/b.txt" gives "b.txt".
    const bool dir = !path.empty() && path.back() == '/';
    if (dir) path.pop_back();
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return dir ? name + "/" : name;
  }
  int64_t size() override { return Fsize; }
  int64_t header_start() override { return Fheader_start; }
  int64_t data_start() override { return Fheader_start + headers_size(); }
  int32_t headers_size() override {
    if (Fdirty) compute_headers_size();
    return Fheaders_size;
  }
  // Headers plus whole data blocks: 700 bytes behind a single header take 512 + 1024 = 1536. A
  // directory counts no data whatever its size field said.
  int64_t archive_size() override { return headers_size() + (is_directory() ? 0 : round_up(Fsize)); }
  int64_t next_header_start() override { return Fheader_start + archive_size(); }
  ETarFileType file_type() override { return Ftype; }
  uint32_t uid() override { return Fuid; }
  std::string user_name() override { return Fuser_name; }
  std::string group_name() override { return Fgroup_name; }
  bool valid() override { return Fvalid; }
  bool not_indexed() override { return Findex < 0; }
  bool is_directory() override { return Ftype == tarfiletype_directory; }
  std::vector<uint8_t> data() override { return Fdata; }
  // Data in memory and a local path exclude each other, so setting one clears the other.
  void set_data(std::vector<uint8_t> data) override {
    Fdata = std::move(data);
    FLocal_path.clear();
  }
  std::string local_path() override { return FLocal_path; }
  void set_local_path(std::string path) override {
    FLocal_path = std::move(path);
    Fdata.clear();
  }
  std::map<std::string, std::string> metadata() override { return FMetadata; }
  void set_metadata(const std::string& key, const std::string& value) override {
    FMetadata[key] = value;
    metadata_changed();
  }
  bool remove_metadata(const std::string& key) override {
    if (FMetadata.erase(key) == 0) return false;
    metadata_changed();
    return true;
  }
  void clear() override {
    // Back to -1, so a later ReadHeaderFromStream starts at the stream's own position.
    Fheader_start = -1;
    Fvalid = false;
    Farchive_path.clear();
    Flink_name.clear();
    Fuser_name.clear();
    Fgroup_name.clear();
    Fmode = Fuid = Fgid = 0;
    Fsize = 0;
    Fmtime = 0;
    Ftype = tarfiletype_regular;
    Findex = -1;
    FDict.reset();
  }
  std::unique_ptr<TStream> CreateReadStream(TStream& archive) override {
    return TsubStream::Unclamped(archive, data_start(), Fsize);
  }
  bool ReadHeaderFromStream(TStream& stream) override;
  int64_t WriteToStream(TStream& stream, const TCopyProgressCallback& progress) override;
  void set_executable_mode() override { Fmode = 0755; }

  // Writing.
  static std::shared_ptr<TTarBallItem> CreateFromFile(const std::shared_ptr<ITarballDict>& dict,
                                                      const std::string& local_path, TTarballWriter& writer);
  static std::shared_ptr<TTarBallItem> CreateFromData(const std::shared_ptr<ITarballDict>& dict,
                                                      std::vector<uint8_t> data, const std::string& archive_path,
                                                      TTarballWriter& writer);
  void set_archive_path(std::string path) { Farchive_path = std::move(path); }
  // The last ReadHeaderFromStream found a block of zeros where the header
  // was to begin: the first of the archive's end blocks.
  bool at_end_block() const { return Fat_end_block; }
  void set_index(int32_t index) { Findex = index; }
  void set_dict(std::weak_ptr<ITarballDict> dict) { FDict = std::move(dict); }

private:
  // Metadata change the length of the PAX records and so the header size. The member is marked
  // first and the dictionary's total after it; both are computed again when next asked for.
  // shared_from_this needs the item to be held by a shared_ptr.
  void metadata_changed() {
    Fdirty = true;
    if (auto dict = FDict.lock()) dict->mark_dirty_size(shared_from_this());
  }
  // The PAX records the member needs (empty: none).
  std::string pax_records();
  void compute_headers_size();
  int64_t WritePax(TStream& stream);
  void from_writer(TTarballWriter& writer);

  bool Fat_end_block = false;
  int32_t Findex = -1;
  std::weak_ptr<ITarballDict> FDict;
  int64_t Fheader_start = -1;
  // Bytes from Fheader_start to the data, extension headers and their data included. Out of date
  // while Fdirty is set, so other methods get it through headers_size().
  int32_t Fheaders_size = 0;
  std::string FLocal_path;
  std::vector<uint8_t> Fdata;
  bool Fvalid = false;
  std::string Farchive_path;
  uint32_t Fmode = 0;
  uint32_t Fuid = 0, Fgid = 0;
  std::string Fuser_name, Fgroup_name;
  int64_t Fsize = 0;
  TDateTime Fmtime = 0, Fctime = 0, Fatime = 0;
  ETarFileType Ftype = tarfiletype_regular;
  EtarFormat Ftar_format = tar_auto;
  std::string Flink_name;
  std::map<std::string, std::string> FMetadata;
  bool Fdirty = false;
};

int32_t TTarBallDict::Add(const std::shared_ptr<ITarballFile>& member) {
  const std::string path = member->archive_path();
  // The first member with a path stays, and a later one gets -1 and is not stored.
  if (FDict.count(path)) return -1;
  // Both sums are worked out before anything is stored, so an overflow raises with the dictionary
  // unchanged. A stale total of -1 stays -1.
  int64_t data_size = 0, total_size = Ftotal_size;
  if (__builtin_add_overflow(Fdata_size, member->size(), &data_size) ||
      (Ftotal_size >= 0 && __builtin_add_overflow(Ftotal_size, member->archive_size(), &total_size)))
    throw ETarError();
  FDict.emplace(path, member);
  FList.push_back(member);
  const auto index = static_cast<int32_t>(FList.size() - 1);
  if (auto item = std::dynamic_pointer_cast<TTarBallItem>(member)) item->set_index(index);
  Fdata_size = data_size;
  Ftotal_size = total_size;
  return index;
}

void TTarBallDict::Clear() {
  // Callers may still hold the members, so each is detached: its index goes back to -1 and it no
  // longer reports changes here.
  for (auto& m : FList) {
    if (auto item = std::dynamic_pointer_cast<TTarBallItem>(m)) {
      item->set_index(-1);
      item->set_dict({});
    }
  }
  FDict.clear();
  FList.clear();
  Fdata_size = 0;
  Ftotal_size = 0;
}

// Reads blocks from the member's start until a real member header comes, gathering the long names
// and PAX records in front of it. False means that no member was found: the end, a short block, a
// wrong checksum or a type it does not take. Malformed numbers and sizes raise ETarError instead.
bool TTarBallItem::ReadHeaderFromStream(TStream& stream) {
  Fdirty = false;
  int64_t headers = 0;
  // Headers stand on block boundaries, so a position of 1300 is moved up to 1536.
  if (Fheader_start < 0) Fheader_start = round_up(std::max<int64_t>(stream.Position(), 0));
  if (stream.Seek(Fheader_start, TSeekOrigin::soBeginning) < 0) return false;
  bool have_long_path = false, have_long_link = false;
  std::string long_path, long_link;
  TPaxOverrides pax;
  uint8_t block[kBlock];
  Fat_end_block = false;
  for (;;) {
    if (read_full(stream, block, kBlock) < kBlock) return false;
    if (std::all_of(block, block + kBlock, [](uint8_t b) { return b == 0; })) {
      // A block of zeros after an extension header is not the archive's end, so this holds just
      // for the first block read.
      Fat_end_block = headers == 0;
      return false;
    }
    if (parse_checksum(block + 148) != header_sum(block)) return false;
    headers += kBlock;
    const uint8_t flag = block[156];
    const ETarFileType type = type_of_flag(flag);
    if (type == tarfiletype_gnu_longname || type == tarfiletype_gnu_longlink || type == tarfiletype_pax_extended) {
      const int64_t size = parse_numeric(block + 124, 12);
      // Tested before the allocation below, so a size field cannot ask for more than the limit.
      if (size < 0 || size > kMaxExtensionData) throw ETarError();
      // Extension data fill whole blocks: 700 bytes are read as 1024, and with their header add
      // 1536 to the count.
      const int64_t padded = round_up(size);
      std::string data(static_cast<size_t>(padded), '\0');
      if (read_full(stream, data.data(), padded) < padded) return false;
      headers += padded;
      // Several extension headers may follow each other, and their sum has to fit the 32-bit
      // Fheaders_size.
      if (headers > INT32_MAX) throw ETarError();
      // The padding is cut off before parsing, since its NULs would be taken for a broken PAX
      // record.
      data.resize(static_cast<size_t>(size));
      if (type == tarfiletype_pax_extended) {
        parse_pax_records(data, pax);
      } else {
        // GNU long names are stored with a closing NUL, which is not part of the name.
        const size_t nul = data.find('\0');
        if (nul != std::string::npos) data.resize(nul);
        (type == tarfiletype_gnu_longname ? long_path : long_link) = data;
        (type == tarfiletype_gnu_longname ? have_long_path : have_long_link) = true;
      }
      continue;
    }
    if (!is_member_type(type)) return false;
    // A PAX path comes before a GNU long name, and that before the header's own fields. There,
    // prefix "usr/share" and name "a.txt" are joined as "usr/share/a.txt".
    if (pax.have_path) {
      Farchive_path = pax.path;
    } else if (have_long_path) {
      Farchive_path = long_path;
    } else {
      const std::string prefix = field_text(block + 345, 155);
      const std::string name = field_text(block, 100);
      Farchive_path = prefix.empty() ? name : prefix + "/" + name;
    }
    Fmode = static_cast<uint32_t>(parse_numeric(block + 100, 8));
    Fuid = static_cast<uint32_t>(parse_numeric(block + 108, 8));
    Fgid = static_cast<uint32_t>(parse_numeric(block + 116, 8));
    const int64_t size = parse_numeric(block + 124, 12);
    if (size < 0) throw ETarError();
    // A PAX size replaces the field, which holds at most eleven octal digits in plain form. The
    // field itself must still parse and not be negative.
    const int64_t member_size = pax.have_size ? pax.size : size;
    // The member's end must be a place in a stream: a size near the top of
    // 64 bits would wrap the block rounding and the offsets after it.
    int64_t end = 0;
    // The limit is tested first, so that round_up works on a value that cannot wrap.
    if (member_size > kMaxMemberSize || __builtin_add_overflow(Fheader_start, headers + round_up(member_size), &end))
      throw ETarError();
    Fsize = member_size;
    Fmtime = unix_time_to_datetime(parse_numeric(block + 136, 12), true);
    Fuser_name = field_text(block + 265, 32);
    Fgroup_name = field_text(block + 297, 32);
    Ftype = type;
    Flink_name = pax.have_link ? pax.link : have_long_link ? long_link : field_text(block + 157, 100);
    // Must be set before the member is added to the dictionary, because Add asks for
    // archive_size().
    Fheaders_size = static_cast<int32_t>(headers);
    Fvalid = true;
    // Add's result is not used: a member whose path is taken is still returned as valid, with its
    // index left at -1.
    if (auto dict = FDict.lock()) dict->Add(shared_from_this());
    return true;
  }
}

// ---------------------------------------------------------------------------
// Extraction

class TExtractor {
public:
  TExtractor(const std::string& target, const TTarLogSink& log) : Flog(log) {
    TPath::ForceDirectories(target);
    Froot.reset(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!Froot) throw EOSError("open", errno, target);
    Ftarget = target;
    // Members get their modes less the umask; in the program's private tree
    // only the user keeps any right.
    Fmode_mask = 0777 & ~platform::process_umask() & (TPath::InPrivateTree(target) ? 0700 : 0777);
  }

  // True when the member's file was written whole.
  bool extract(const std::shared_ptr<ITarballFile>& member, TStream& archive, const TExtractCB& callback,
               int64_t total);

private:
  void warn(const std::string& text) {
    debug_trace("%s", text);
    if (Flog) Flog(ETarLogLevel::tll_warning, text);
  }
  // A descriptor of the folder made of the components (created when
  // missing, never through a link); -1 when one of them is not a folder.
  int open_folder(const std::vector<std::string>& parts, size_t count, std::string& failed);
  bool write_file(const std::shared_ptr<ITarballFile>& member, TStream& archive, int dir, const std::string& name,
                  const TExtractCB& callback, int64_t total);

  // A reference to the caller's sink, which must outlive the extractor.
  const TTarLogSink& Flog;
  std::string Ftarget;
  mode_t Fmode_mask = 0755;
  TOwnedFd Froot;
  // The folder opened last, as its components with a slash after each. Members of one folder
  // usually follow each other, so this saves walking the path again.
  std::string Fcached_key;
  TOwnedFd Fcached_fd;
};

// The components of a member path; false when it climbs with "..".
bool split_member_path(const std::string& path, std::vector<std::string>& parts) {
  // "./a//b/" gives a and b. The empty component before a leading slash is dropped, so "/etc/x"
  // ends up below the target. A ".." anywhere refuses the path, even in "a/../b".
  parts.clear();
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(pos, end - pos);
    if (part == "..") return false;
    if (!part.empty() && part != ".") parts.push_back(part);
    pos = end + 1;
  }
  return true;
}

int TExtractor::open_folder(const std::vector<std::string>& parts, size_t count, std::string& failed) {
  std::string key;
  for (size_t i = 0; i < count; ++i) key += parts[i] + "/";
  if (Fcached_fd && key == Fcached_key) return Fcached_fd.get();
  // A duplicate of the root, so the loop can close each folder as it moves on while Froot stays
  // open. With no components the duplicate itself is the result.
  TOwnedFd fd(::fcntl(Froot.get(), F_DUPFD_CLOEXEC, 0));
  for (size_t i = 0; i < count && fd; ++i) {
    // Opened one component at a time because O_NOFOLLOW guards just the last part of a path. A
    // link in this place makes the call fail.
    int next = ::openat(fd.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT) {
      // EEXIST means that something appeared since the first try. The second openat then decides
      // whether it is a real folder.
      if (::mkdirat(fd.get(), parts[i].c_str(), 0777 & Fmode_mask) == 0 || errno == EEXIST) {
        next = ::openat(fd.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }
    }
    if (next < 0) failed = parts[i];
    // Moves on to the child and gives up the parent. A failed open stores -1, which ends the loop.
    fd.reset(next);
  }
  if (!fd) return -1;
  // The cache owns the descriptor that is returned, so callers must not close it and can use it
  // until the next folder is opened. A failure above leaves the cache as it was.
  Fcached_fd = std::move(fd);
  Fcached_key = key;
  return Fcached_fd.get();
}

bool TExtractor::extract(const std::shared_ptr<ITarballFile>& member, TStream& archive, const TExtractCB& callback,
                         int64_t total) {
  // Called before any check, so the callback also hears of members that are refused afterwards.
  if (callback) callback(member, member->data_start(), total);
  const std::string path = member->archive_path();
  std::vector<std::string> parts;
  if (!split_member_path(path, parts)) {
    warn(zuv::format("Archive member \"%s\" refused: it leaves the target folder", path));
    return false;
  }
  // Paths such as "/" or "./" name the target itself and leave nothing to write.
  if (parts.empty()) return false;
  const ETarFileType type = member->file_type();
  if (type == tarfiletype_hardlink || type == tarfiletype_symlink) {
    // A symbolic link counts from its own folder, a hard link from the top.
    const std::string link = member->link_name();
    // Counts the folders below the target at which the link's path stands. For a symbolic link at
    // a/b/l it starts at 2, so "../../x" stays inside, while a third ".." makes it -1 and is
    // refused. The test runs at each step, because a path that leaves and comes back must fail
    // too.
    int depth = type == tarfiletype_symlink ? static_cast<int>(parts.size()) - 1 : 0;
    bool climbs = link.starts_with("/");
    for (size_t pos = 0; pos <= link.size() && !climbs;) {
      size_t end = link.find('/', pos);
      if (end == std::string::npos) end = link.size();
      const std::string_view part = std::string_view(link).substr(pos, end - pos);
      if (part == "..") {
        climbs = --depth < 0;
      } else if (!part.empty() && part != ".") {
        ++depth;
      }
      pos = end + 1;
    }
    if (climbs) {
      warn(zuv::format("Archive link \"%s\" to \"%s\" refused: its target leaves the target folder", path, link));
      return false;
    }
  }
  const bool dir_member = member->is_directory();
  std::string failed;
  // For a directory the whole path is opened, which creates it; for other members the last
  // component is left for the file name.
  const int dir = open_folder(parts, dir_member ? parts.size() : parts.size() - 1, failed);
  if (dir < 0) {
    warn(zuv::format("Archive member \"%s\" refused: \"%s\" is not a folder", path, failed));
    return false;
  }
  // The folder exists by now. False because the caller counts files.
  if (dir_member) return false;
  if (callback) member->set_local_path(TPath::Combine(Ftarget, path.substr(path.find_first_not_of('/'))));
  return write_file(member, archive, dir, parts.back(), callback, total);
}

// Writes to a temporary file in the destination folder and renames it at the end, so the final
// name shows a complete file or what was there before. Failures of system calls remove the
// temporary file, give a warning and return false, so that extraction can go on with the next
// member.
bool TExtractor::write_file(const std::shared_ptr<ITarballFile>& member, TStream& archive, int dir,
                            const std::string& name, const TExtractCB& callback, int64_t total) {
  // Shared by all extractors in the process, so that parallel extractions pick different names;
  // the process id keeps other processes apart.
  static std::atomic<uint32_t> counter{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = zuv::format(".untar-%d-%d.part", static_cast<int32_t>(::getpid()), static_cast<int32_t>(++counter));
    fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Another name is tried just when this one is taken. Any other error would come again.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    warn(zuv::format("Archive member \"%s\" not written: %s", member->archive_path(), os_error_message("openat", errno)));
    return false;
  }
  auto discard = [&] {
    ::close(fd);
    ::unlinkat(dir, temp.c_str(), 0);
  };
  const int64_t size = member->size();
  auto window = member->CreateReadStream(archive);
  // At least one byte, since the size may be 0, and no more than the member needs: 700 bytes get a
  // buffer of 700.
  const int64_t buffer_size = std::min<int64_t>(callback ? kCopyBufferWithProgress : kCopyBuffer, std::max<int64_t>(size, 1));
  std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(buffer_size)]);
  int64_t copied = 0;
  try {
    while (copied < size) {
      // Skipped before the first buffer, because extract has already reported that position.
      if (callback && copied > 0) callback(member, member->data_start() + copied, total);
      const int64_t want = std::min(buffer_size, size - copied);
      const int64_t got = read_full(*window, buffer.get(), want);
      if (got < want) throw ETarError();  // the data end before the member does
      for (int64_t done = 0; done < got;) {
        const ssize_t n = ::write(fd, buffer.get() + done, static_cast<size_t>(got - done));
        // A signal can interrupt the call before anything was written, so it is repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          // Saved before discard(), whose close and unlinkat may change errno. A write of 0 bytes
          // sets no error, so EIO stands in for the message.
          const int err = n < 0 ? errno : EIO;
          discard();
          warn(zuv::format("Archive member \"%s\" not written: %s", member->archive_path(), os_error_message("write", err)));
          return false;
        }
        done += n;
      }
      copied += got;
    }
  } catch (const EAbort&) {
    // An EAbort raised during the copy removes the temporary file and ends this member with false;
    // other exceptions are passed on after the same cleanup.
    discard();
    return false;
  } catch (...) {
    discard();
    throw;
  }
  // Only the permission bits: set-uid, set-gid and sticky bits are dropped.
  const char* failed_call = ::fchmod(fd, member->mode() & Fmode_mask) != 0 ? "fchmod" : nullptr;
  int err = failed_call ? errno : 0;
  // Some file systems report a failed write as late as close, so its result decides whether the
  // file is renamed. An fchmod error found before is kept as the one to report.
  if (::close(fd) != 0 && !failed_call) failed_call = "close", err = errno;
  if (failed_call) {
    ::unlinkat(dir, temp.c_str(), 0);
    warn(zuv::format("Archive member \"%s\" not written: %s", member->archive_path(), os_error_message(failed_call, err)));
    return false;
  }
  // Replaces an existing file in one step, and a symbolic link of that name is itself replaced
  // instead of being followed. The mode was set before, so the final name does not appear with the
  // temporary 0600.
  if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
    const int err = errno;
    ::unlinkat(dir, temp.c_str(), 0);
    warn(zuv::format("Archive member \"%s\" not written: %s", member->archive_path(), os_error_message("renameat", err)));
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Reader

class TTarBallReader : public ITarBallReader, public std::enable_shared_from_this<TTarBallReader> {
public:
  int32_t count() override { return FDict->count(); }
  void clear() override {
    FDict->Clear();
    Fowned.reset();
    Ftar_stream = nullptr;
    FCurrent.reset();
  }
  bool OpenFromStream(std::unique_ptr<TStream> stream) override {
    if (!stream) return false;
    Fowned = std::move(stream);
    Ftar_stream = Fowned.get();
    return true;
  }
  bool OpenFromStream(TStream* stream) override {
    if (!stream) return false;
    Fowned.reset();
    Ftar_stream = stream;
    return true;
  }
  bool next(std::shared_ptr<ITarballFile>& member) override;
  int32_t extract(const std::string& target_folder, const TExtractCB& callback) override;
  std::shared_ptr<IGenericWaitClientWithResult<int32_t>> extract_async(const std::string& target_folder,
                                                                       TExtractCB callback) override;
  void set_log_sink(TTarLogSink sink) override { Flog = std::move(sink); }
  bool end_blocks_read() override { return Fend_blocks; }

private:
  std::unique_ptr<TStream> Fowned;
  // The stream the methods read: either the one in Fowned or a borrowed one, which then has to
  // outlive its use here.
  TStream* Ftar_stream = nullptr;
  // Set at the end of the archive and at a failure; next() then returns false at once.
  bool Feof = false;
  bool Fend_blocks = false;
  std::shared_ptr<ITarballFile> FCurrent;
  std::shared_ptr<ITarballDict> FDict = std::make_shared<TTarBallDict>();
  TTarLogSink Flog;
  TOwnedThreads Fthreads{"TTarBallReader"};  // the extractions, each holding the reader
};

// Finds the next header from the member before it, not from the stream's position, since the
// caller may have read any part of that member's data. The parsed item adds itself to FDict. An
// exception sets Feof before it is passed on, so a caller that goes on asking gets false.
bool TTarBallReader::next(std::shared_ptr<ITarballFile>& member) {
  if (Feof || !Ftar_stream) return false;
  int64_t start = Ftar_stream->Position();
  if (FCurrent) {
    start = FCurrent->next_header_start();
    // The data of the member before must be there whole; bytes already read
    // past are (a backward seek would decode a compressed stream again).
    if (FCurrent->archive_size() > FCurrent->headers_size() && Ftar_stream->Position() < start) {
      uint8_t last;
      if (Ftar_stream->Seek(start - 1, TSeekOrigin::soBeginning) != start - 1 || read_full(*Ftar_stream, &last, 1) != 1) {
        Feof = true;
        throw ETarError();
      }
    }
  }
  auto item = std::make_shared<TTarBallItem>(start, FDict);
  bool ok = false;
  try {
    ok = item->ReadHeaderFromStream(*Ftar_stream);
  } catch (...) {
    Feof = true;
    throw;
  }
  if (!ok) {
    Feof = true;
    // The end is the archive's own when a second block of zeros follows the
    // first.
    uint8_t block[kBlock];
    // The first block of zeros has just been read, so the stream stands right after it. The tests
    // run in this order so that nothing more is read when the end had another cause.
    Fend_blocks = item->at_end_block() && read_full(*Ftar_stream, block, kBlock) == kBlock &&
                  std::all_of(block, block + kBlock, [](uint8_t b) { return b == 0; });
    return false;
  }
  FCurrent = item;
  member = item;
  return true;
}

int32_t TTarBallReader::extract(const std::string& target_folder, const TExtractCB& callback) {
  if (!Ftar_stream) return 0;
  // Asked for just when a callback wants it, since getting the size of a compressed stream can
  // mean reading its indexes.
  const int64_t total = callback ? Ftar_stream->GetSize() : 0;
  TExtractor extractor(target_folder, Flog);
  int32_t count = 0;
  auto one = [&](const std::shared_ptr<ITarballFile>& m) {
    if (extractor.extract(m, *Ftar_stream, callback, total)) ++count;
  };
  try {
    // Members already met through next() come first and may need the stream to go back. After them
    // the loop below reads the rest of the archive, finding its place from FCurrent.
    for (auto& m : FDict->items()) one(m);
    std::shared_ptr<ITarballFile> m;
    while (!Feof && next(m)) one(m);
  } catch (const EAbort&) {
    // The callback ended the extraction.
  }
  return count;
}

std::shared_ptr<IGenericWaitClientWithResult<int32_t>> TTarBallReader::extract_async(const std::string& target_folder,
                                                                                     TExtractCB callback) {
  // Keeps the reader alive until the work is done. A borrowed archive stream is not covered by
  // this and must stay until the wait completes. With a minimum of 0, an archive without files
  // counts as a success.
  auto self = shared_from_this();
  return run_async(
      Fthreads, [self, target_folder, callback = std::move(callback)] { return self->extract(target_folder, callback); },
      0);
}

// ---------------------------------------------------------------------------
// Writer

class TTarballWriter : public ITarBallWriter, public std::enable_shared_from_this<TTarballWriter> {
public:
  int32_t count() override { return FDict->count(); }
  int64_t data_size() override { return FDict->data_size(); }
  int64_t total_size() override { return FDict->total_size(); }
  std::string base_path() override { return Fbase_path; }
  void set_base_path(const std::string& path) override { Fbase_path = path; }
  uint32_t default_uid() override { return Fdefault_uid; }
  void set_default_uid(uint32_t value) override { Fdefault_uid = value; }
  uint32_t default_gid() override { return Fdefault_gid; }
  void set_default_gid(uint32_t value) override { Fdefault_gid = value; }
  uint32_t default_mode() override { return Fdefault_mode; }
  void set_default_mode(uint32_t value) override { Fdefault_mode = value; }
  std::string default_username() override { return Fdefault_username; }
  void set_default_username(const std::string& value) override { Fdefault_username = value; }
  std::string default_groupname() override { return Fdefault_groupname; }
  void set_default_groupname(const std::string& value) override { Fdefault_groupname = value; }
  EtarFormat tar_format() override { return Ftar_format; }
  void set_tar_format(EtarFormat value) override { Ftar_format = value; }
  void clear() override { FDict->Clear(); }

  std::shared_ptr<ITarballFile> add_data(const std::vector<uint8_t>& bytes, const std::string& archive_path) override {
    return TTarBallItem::CreateFromData(FDict, bytes, archive_path, *this);
  }
  std::shared_ptr<ITarballFile> add_text(std::string_view text, const std::string& archive_path) override {
    return add_data(std::vector<uint8_t>(text.begin(), text.end()), archive_path);
  }
  std::shared_ptr<ITarballFile> add_file(const std::string& local_path, const std::string& archive_path,
                                         const TExtractCB& callback) override;
  std::shared_ptr<IGenericWaitClientWithResult<int32_t>> add_file_async(const std::string& local_path,
                                                                        TExtractCB callback,
                                                                        const std::string& archive_path) override;
  int32_t build(TStream& stream, const TExtractCB& callback) override;
  std::shared_ptr<IGenericWaitClientWithResult<int32_t>> build_async(std::unique_ptr<TStream> stream,
                                                                     TExtractCB callback) override {
    return start_build(std::shared_ptr<TStream>(std::move(stream)), nullptr, std::move(callback));
  }
  std::shared_ptr<IGenericWaitClientWithResult<int32_t>> build_async(TStream& stream, TExtractCB callback) override {
    return start_build(nullptr, &stream, std::move(callback));
  }

  std::string Fbase_path;
  uint32_t Fdefault_uid = 1000;
  uint32_t Fdefault_gid = 1000;
  uint32_t Fdefault_mode = 0777;
  std::string Fdefault_username;
  std::string Fdefault_groupname;
  EtarFormat Ftar_format = tar_auto;
  // Members are built in the order in which they were added here; one with a path already present
  // is left out.
  std::shared_ptr<ITarballDict> FDict = std::make_shared<TTarBallDict>();

private:
  std::shared_ptr<IGenericWaitClientWithResult<int32_t>> start_build(std::shared_ptr<TStream> owned, TStream* stream,
                                                                     TExtractCB callback);

  TOwnedThreads Fthreads{"TTarballWriter"};  // the additions and builds, each holding the writer
};

// The writer's defaults are copied when a member is created, so changing them later affects just
// the members added afterwards.
void TTarBallItem::from_writer(TTarballWriter& writer) {
  Fuser_name = writer.Fdefault_username;
  Fgroup_name = writer.Fdefault_groupname;
  Fuid = writer.Fdefault_uid;
  Fgid = writer.Fdefault_gid;
  Fmode = writer.Fdefault_mode;
  Ftar_format = writer.Ftar_format;
}

std::shared_ptr<TTarBallItem> TTarBallItem::CreateFromData(const std::shared_ptr<ITarballDict>& dict,
                                                           std::vector<uint8_t> data, const std::string& archive_path,
                                                           TTarballWriter& writer) {
  auto item = std::make_shared<TTarBallItem>();
  item->FDict = dict;
  item->from_writer(writer);
  item->Fvalid = true;
  item->Fsize = static_cast<int64_t>(data.size());
  item->Ftype = tarfiletype_regular;
  item->Fmtime = unix_time_to_datetime(static_cast<int64_t>(::time(nullptr)), true);
  item->Fdata = std::move(data);
  item->Farchive_path = archive_path;
  // Must come before Add, which asks for the archive size; a new item's header size is still 0.
  item->compute_headers_size();
  // With a path already taken the item comes back valid but outside the dictionary, with an index
  // of -1, and build does not write it.
  if (dict) dict->Add(item);
  return item;
}

std::shared_ptr<TTarBallItem> TTarBallItem::CreateFromFile(const std::shared_ptr<ITarballDict>& dict,
                                                           const std::string& local_path, TTarballWriter& writer) {
  auto item = std::make_shared<TTarBallItem>();
  item->FDict = dict;
  item->from_writer(writer);
  const std::string base = writer.Fbase_path;
  TPathInformation info;
  const ENodeInfos wanted{ENodeInfo::ninf_path,         ENodeInfo::ninf_size,          ENodeInfo::ninf_attribs,
                          ENodeInfo::ninf_userid,       ENodeInfo::ninf_groupid,       ENodeInfo::ninf_creationtime,
                          ENodeInfo::ninf_lastaccesstime, ENodeInfo::ninf_lastwritetime};
  // A path that cannot be examined still gives an item, marked invalid and kept out of the
  // dictionary below.
  item->Fvalid = info.init(local_path, wanted, true);
  // The ids replace the writer's defaults just where the system supplied them.
  if (info.Available.contains(ENodeInfo::ninf_userid)) item->Fuid = info.UserID;
  if (info.Available.contains(ENodeInfo::ninf_groupid)) item->Fgid = info.GroupID;
  item->FLocal_path = info.Path.empty() ? local_path : info.Path;
  const TFileAttributes a = info.Attributes;
  if (a.Has(TFileAttribute::faDirectory)) {
    item->Ftype = tarfiletype_directory;
  } else if (a.Has(TFileAttribute::faSymLink)) {
    item->Ftype = tarfiletype_symlink;
  } else if (a.Has(TFileAttribute::faNamedPipe)) {
    item->Ftype = tarfiletype_pipe;
  } else if (a.Has(TFileAttribute::faCharacterDevice)) {
    item->Ftype = tarfiletype_chardevice;
  } else if (a.Has(TFileAttribute::faBlockDevice)) {
    item->Ftype = tarfiletype_blockdevice;
  } else {
    item->Ftype = tarfiletype_regular;
  }
  // Only regular files carry data.
  item->Fsize = item->Ftype == tarfiletype_regular ? static_cast<int64_t>(info.Size) : 0;
  // Attributes that yield no mode bits leave the writer's default mode in place.
  if (const uint32_t mode = attributes_to_mode(a)) item->Fmode = mode;
  // Relative to the base path if there is one. Leading "./" and slashes are then removed, so
  // "/usr/bin/x" becomes "usr/bin/x", and a directory gets a closing slash.
  std::string path = base.empty() ? item->FLocal_path : TPath::Relativise(base, item->FLocal_path);
  while (path.starts_with("./")) path.erase(0, 2);
  while (path.starts_with("/")) path.erase(0, 1);
  if (item->is_directory() && !path.ends_with("/")) path += '/';
  item->Farchive_path = path;
  item->Fmtime = info.LastWriteTime;
  item->Fctime = info.CreationTime;
  item->Fatime = info.LastAccessTime;
  item->compute_headers_size();
  if (item->Fvalid && dict) dict->Add(item);
  return item;
}

// Called once to compute the header size and again to write, so it must give the same text for the
// same member. The sorted order of the map sees to that for the metadata.
std::string TTarBallItem::pax_records() {
  std::string records;
  // With metadata an extended header is written anyway, so the times with their fractions and the
  // long names go into it too.
  if (!FMetadata.empty()) {
    for (const auto& [key, value] : FMetadata) records += pax_record(key, value);
    if (Fmtime != 0) records += pax_record("mtime", pax_time(Fmtime));
    if (Fctime != 0) {
      records += pax_record("ctime", pax_time(Fctime));
      if (is_directory()) records += pax_record("LIBARCHIVE.creationtime", pax_time(Fctime));
    }
    if (Fatime != 0) records += pax_record("atime", pax_time(Fatime));
    if (Farchive_path.size() > 253) records += pax_record("path", Farchive_path);
    if (Flink_name.size() > 98) records += pax_record("linkpath", Flink_name);
  }
  // From here on, records for values that do not fit their header fields: ids beyond seven octal
  // digits, names beyond 31 bytes and sizes beyond eleven octal digits. These are written without
  // metadata too.
  if (Fgid > 2097151) records += pax_record("gid", std::to_string(Fgid));
  if (Fuid > 2097151) records += pax_record("uid", std::to_string(Fuid));
  if (Fgroup_name.size() > 31) records += pax_record("gname", Fgroup_name);
  if (Fuser_name.size() > 31) records += pax_record("uname", Fuser_name);
  if (Fsize > 8589934591) records += pax_record("size", std::to_string(Fsize));
  return records;
}

// Counts only the blocks that WriteToStream writes.
void TTarBallItem::compute_headers_size() {
  const std::string records = pax_records();
  Fheaders_size = static_cast<int32_t>(kBlock);
  if (!records.empty()) {
    // A second header block and the records in whole blocks: 40 bytes of records make 512 + 512 +
    // 512 = 1536 in all. WritePax must produce exactly this, or build reports a failure.
    Fheaders_size += static_cast<int32_t>(kBlock + round_up(static_cast<int64_t>(records.size())));
    Ftar_format = tar_pax;
  } else if (Farchive_path.size() > 253 || Flink_name.size() > 98) {
    Ftar_format = tar_gnu;
  }
  Fdirty = false;
}

namespace {

// Has to be the last step on a block, since a change to any field afterwards makes the checksum
// wrong. It leaves six octal digits and two NULs, which parse_checksum trims.
void finish_header(uint8_t* block) {
  std::memset(block + 148, ' ', 8);
  uint32_t sum = header_sum(block);
  for (int i = 5; i >= 0; --i) {
    block[148 + i] = static_cast<uint8_t>('0' + (sum & 7));
    sum >>= 3;
  }
  block[154] = 0;
  block[155] = 0;
}

void put_magic(uint8_t* block, bool ustar) {
  // Magic and version together, 8 bytes. The literal is split after the NUL because "\000" would
  // be read as a single octal escape.
  std::memcpy(block + 257, ustar ? "ustar\0" "00" : "ustar  \0", 8);
}

}  // namespace

// Writes the extended header and its records, and returns the bytes used, or 0 when none are
// needed. It must come directly before the member's own header, because the records apply to the
// header that follows.
int64_t TTarBallItem::WritePax(TStream& stream) {
  const std::string records = pax_records();
  if (records.empty()) return 0;
  uint8_t block[kBlock] = {};
  // a/b/file gives a/b/PaxHeader/file; a/b/c/ gives a/b/PaxHeader/c.
  std::string path = Farchive_path;
  if (path.ends_with("/")) path.pop_back();
  const size_t slash = path.rfind('/');
  const std::string pax_name = slash == std::string::npos ? "PaxHeader/" + path
                                                          : path.substr(0, slash + 1) + "PaxHeader/" + path.substr(slash + 1);
  std::string prefix, name;
  if (!split_ustar_path(pax_name, prefix, name)) {
    // The extended header's own name only informs: a cut one does.
    prefix.clear();
    // A path that cannot be split has at least 100 bytes, so taking the last 99 cannot run below
    // the start.
    name = pax_name.substr(pax_name.size() - 99);
  }
  put_text(block, 100, name);
  put_text(block + 345, 155, prefix);
  put_numeric(block + 100, 8, Fmode);
  put_numeric(block + 108, 8, Fuid);
  put_numeric(block + 116, 8, Fgid);
  // The length without padding; the reader rounds it up itself.
  put_numeric(block + 124, 12, static_cast<int64_t>(records.size()));
  put_numeric(block + 136, 12, datetime_to_unix_time(true, Fmtime));
  block[156] = 'x';
  put_magic(block, true);
  put_text(block + 265, 31, Fuser_name);
  put_text(block + 297, 31, Fgroup_name);
  finish_header(block);
  stream.check_write(block, kBlock);
  stream.check_write(records.data(), static_cast<int64_t>(records.size()));
  const int64_t padding = stream.write_padding(kBlock);
  return kBlock + static_cast<int64_t>(records.size()) + padding;
}

// Writes the headers, data and padding from the next block boundary, and returns the number of
// bytes. build compares this with archive_size(), so an early return has to give a different
// number.
int64_t TTarBallItem::WriteToStream(TStream& stream, const TCopyProgressCallback& progress) {
  Fheader_start = round_up(std::max<int64_t>(stream.Position(), 0));
  stream.Seek(Fheader_start, TSeekOrigin::soBeginning);
  if (Fdirty) compute_headers_size();
  if (pax_records().empty()) {
    ZUV_ASSERT(Flink_name.size() <= 98, "Todo: Write GNU Extended headers for long link name");
  }
  std::string prefix, name;
  // Done before the first write, so a path that is too long raises without leaving a part of this
  // member in the stream.
  if (!split_ustar_path(Farchive_path, prefix, name)) throw EPathTooLongException();
  const int64_t n = WritePax(stream);
  uint8_t block[kBlock] = {};
  // GNU readers take the prefix field for other data under the GNU magic.
  put_magic(block, n > 0 || !prefix.empty());
  put_text(block, 100, name);
  put_text(block + 345, 155, prefix);
  put_numeric(block + 100, 8, Fmode);
  put_numeric(block + 108, 8, Fuid);
  put_numeric(block + 116, 8, Fgid);
  put_numeric(block + 124, 12, is_directory() ? 0 : Fsize);
  put_numeric(block + 136, 12, datetime_to_unix_time(true, Fmtime));
  put_text(block + 265, 31, Fuser_name);
  put_text(block + 297, 31, Fgroup_name);
  block[156] = static_cast<uint8_t>(flag_of_type(Ftype));
  // One byte less than the field, so a NUL remains after the link name.
  put_text(block + 157, 99, Flink_name);
  finish_header(block);
  // Without its header the member counts as not written: n is at least 512 less than
  // archive_size().
  if (stream.Write(block, kBlock) != kBlock) return n;
  int64_t written = n + kBlock;
  if (is_directory() || Fsize == 0) return written;
  std::unique_ptr<TStream> source;
  // Data in memory come before the local path. Empty data do not get here, since a size of 0 has
  // returned above.
  if (!Fdata.empty()) {
    source = std::make_unique<TMemoryStream>(Fdata);
  } else if (!TFile::ROStream(FLocal_path, source, ESharePolicy::SHARE_ACCEPT_WRITERS, false)) {
    // The header is already in the stream, and the negative count lets build recognise the
    // failure.
    return -written;
  }
  written += stream.CopyFromWithProgress(*source, progress, Fsize, kCopyBufferWithProgress);
  written += stream.write_padding(kBlock);
  return written;
}

// Adds a file, or a folder with what it contains, by calling itself for each entry. The callback
// receives the count and the data size reached so far, also for a path that turned out invalid.
std::shared_ptr<ITarballFile> TTarballWriter::add_file(const std::string& local_path, const std::string& archive_path,
                                                       const TExtractCB& callback) {
  auto member = TTarBallItem::CreateFromFile(FDict, local_path, *this);
  if (callback) callback(member, FDict->count(), FDict->data_size());
  if (!member->valid()) return member;
  std::string given = archive_path;
  if (!given.empty()) {
    if (member->is_directory() && !given.ends_with("/")) given += '/';
    member->set_archive_path(given);
  }
  if (member->is_directory()) {
    const auto entries = TDirectory::Walkthrough(
        local_path, "*",
        EWalkThroughParsingOptions{EWalkThroughParsingOption::include_normal, EWalkThroughParsingOption::include_symlink,
                                   EWalkThroughParsingOption::include_hidden},
        EWalkThroughParsingOptions{EWalkThroughParsingOption::include_normal, EWalkThroughParsingOption::include_symlink,
                                   EWalkThroughParsingOption::include_hidden},
        EWalkThroughRecurseOptions{});
    for (const std::string& entry : entries) {
      // With "docs/" given, the entry a.txt is passed as "docs/a.txt", and a subfolder gets its
      // closing slash in its own call. An empty path stays empty, so the entries take their names
      // from the base path.
      add_file(entry, given.empty() ? std::string() : given + TPath::ExtractFileName(entry), callback);
    }
  }
  return member;
}

std::shared_ptr<IGenericWaitClientWithResult<int32_t>> TTarballWriter::add_file_async(const std::string& local_path,
                                                                                      TExtractCB callback,
                                                                                      const std::string& archive_path) {
  auto self = shared_from_this();
  return run_async(
      Fthreads,
      [self, local_path, archive_path, callback = std::move(callback)] {
        // The result is the growth of the dictionary. With the minimum of 1 given below, a missing
        // file or a path already present makes the wait fail.
        const int32_t before = self->count();
        self->add_file(local_path, archive_path, callback);
        return self->count() - before;
      },
      1);
}

// Writes the members in order and then the end of the archive. The result is the number of
// members, or its negative at the first one whose byte count is wrong: a failure at the third
// gives -3, and the end blocks are not written then.
int32_t TTarballWriter::build(TStream& stream, const TExtractCB& callback) {
  const int64_t total = callback ? total_size() : 0;
  int64_t written = 0;
  int32_t result = 0;
  std::shared_ptr<ITarballFile> last;
  for (const auto& member : FDict->items()) {
    last = member;
    TCopyProgressCallback progress;
    if (callback) {
      // Captures locals by reference, which holds because it is used just within the WriteToStream
      // call below.
      progress = [&](TStream&, TStream&, int64_t copied, int64_t) { callback(member, written + copied, total); };
    }
    const int64_t n = member->WriteToStream(stream, progress);
    ++result;
    if (n != member->archive_size()) {
      if (callback) callback(member, -result, total);
      return -result;
    }
    written += n;
  }
  // Reported before and after the end blocks. With no members last is null, so a callback must
  // accept that.
  if (callback) callback(last, written, total);
  // The two closing blocks, the same 1024 bytes that total_size() adds, so the last report has
  // written equal to total.
  stream.check_write_reserved(1024);
  written += 1024;
  if (callback) callback(last, written, total);
  return result;
}

std::shared_ptr<IGenericWaitClientWithResult<int32_t>> TTarballWriter::start_build(std::shared_ptr<TStream> owned,
                                                                                   TStream* stream,
                                                                                   TExtractCB callback) {
  auto self = shared_from_this();
  // A raw pointer for both cases. An owned stream lives as long as the task holds it, while a
  // borrowed one must stay until the wait completes.
  TStream* target = owned ? owned.get() : stream;
  return run_async(
      Fthreads,
      [self, owned, target, callback = std::move(callback)]() mutable {
        const int32_t r = self->build(*target, callback);
        // Gives up the task's hold on the stream before the wait is completed, so a destination
        // that finishes its output on destruction is not kept open by the finished task. The
        // lambda is mutable for this.
        owned.reset();
        return r;
      },
      0);
}

}  // namespace

// The object has to be created inside a shared_ptr, because the asynchronous calls use
// shared_from_this; the same holds for the writer.
std::shared_ptr<ITarBallReader> new_tarball_reader() { return std::make_shared<TTarBallReader>(); }

std::shared_ptr<ITarBallWriter> new_tarball_writer() { return std::make_shared<TTarballWriter>(); }

}  // namespace zuv
