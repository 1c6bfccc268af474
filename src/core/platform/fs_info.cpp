/*
 * Answers questions about mounts, devices and files by reading kernel tables and directory
 * entries. Mount data flows from read_mountinfo through parse_mountinfo into a list that mount_of
 * searches; the type and source of the entry found can then go to the type tables and to
 * label_of_device. The functions keep no state between calls, and the small /proc and /sys files
 * are read through read_small_file.
 */
#include "core/platform/fs_info.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <algorithm>

namespace zuv::platform {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The mount table writes blanks, TABs, line breaks and backslashes of a path
// as three octal digits after a backslash.
std::string decode_octal_escapes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape needs three more characters after the backslash; a shorter or malformed one is
    // copied unchanged.
    if (s[i] == '\\' && i + 3 < s.size()) {
      const char a = s[i + 1], b = s[i + 2], c = s[i + 3];
      // The first digit stops at 3 so that the value fits a byte: "\377" is 3*64 + 7*8 + 7 = 255.
      // "\040" gives 4*8 = 32, a blank.
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out += static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// udev writes unsafe characters of a label as "\x" and two hex digits.
std::string decode_hex_escapes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // "\x20" becomes 2*16 + 0 = 32, a blank. Without two valid hex digits the backslash stays as
    // it is.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
      const int hi = hex_value(s[i + 2]), lo = hex_value(s[i + 3]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// The fields are views into the line, so the text behind it must outlive them. Runs of blanks give
// no empty fields.
std::vector<std::string_view> split_blanks(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

bool parse_u32(std::string_view s, uint32_t& value) {
  // Ten digits are enough for UINT32_MAX (4294967295), and the cap keeps the 64-bit sum from
  // overflowing before the range check below. The value is left untouched on failure.
  if (s.empty() || s.size() > 10) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > UINT32_MAX) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

bool read_first_char(const std::string& file, char& c) {
  std::string text;
  if (!read_small_file(file, text, 1) || text.empty()) return false;
  c = text[0];
  return true;
}

}  // namespace

std::string real_path(const std::string& path) {
  // With a null buffer realpath allocates the result, which has to be released with free.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return {};
  std::string r(resolved);
  std::free(resolved);
  return r;
}

bool read_small_file(const std::string& path, std::string& text, size_t limit) {
  text.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  bool ok = true;
  // Reads until end of file instead of asking for the size first, because /proc files report a
  // size of 0. A longer file is cut at the limit and still counts as success; after a read error
  // the text keeps what had arrived.
  while (text.size() < limit) {
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - text.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  // close may change errno, and the caller should see the error of the read.
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return ok;
}

bool entry_creation_time(const char* path, bool follow_link, int64_t& seconds, int64_t& nanoseconds) {
  struct statx sx {};
  const int flags = follow_link ? 0 : AT_SYMLINK_NOFOLLOW;
  // Both times are requested in one call so that the fallback needs no second look at the entry.
  // The outputs are written only on success.
  if (::statx(AT_FDCWD, path, flags, STATX_BTIME | STATX_MTIME, &sx) != 0) return false;
  // Some file systems answer a birth time of exactly 0 for entries they made
  // before they kept one.
  if ((sx.stx_mask & STATX_BTIME) && (sx.stx_btime.tv_sec != 0 || sx.stx_btime.tv_nsec != 0)) {
    seconds = sx.stx_btime.tv_sec;
    nanoseconds = sx.stx_btime.tv_nsec;
  } else {
    seconds = sx.stx_mtime.tv_sec;
    nanoseconds = sx.stx_mtime.tv_nsec;
  }
  return true;
}

std::vector<TMountEntry> parse_mountinfo(std::string_view text) {
  std::vector<TMountEntry> entries;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::vector<std::string_view> f = split_blanks(text.substr(pos, end - pos));
    // Advances before any of the checks below, since each of them may continue with the next line.
    pos = end + 1;
    // id parent major:minor root mount-point options [optional...] - type source super-options
    if (f.size() < 7) continue;
    // Zero or more optional fields stand before the "-", so its position has to be searched for.
    // In "36 35 98:0 / /mnt rw shared:1 - ext4 /dev/sda1 rw" the search starts at "shared:1" (6),
    // stops at 7, and the type is field 8. Without a separator dash ends at f.size() and the line
    // is skipped.
    size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    if (dash + 1 >= f.size()) continue;  // no type after the separator
    TMountEntry e;
    const size_t colon = f[2].find(':');
    if (colon == std::string_view::npos || !parse_u32(f[2].substr(0, colon), e.major) ||
        !parse_u32(f[2].substr(colon + 1), e.minor))
      continue;
    e.mount_point = decode_octal_escapes(f[4]);
    e.fs_type = decode_octal_escapes(f[dash + 1]);
    if (dash + 2 < f.size()) e.source = decode_octal_escapes(f[dash + 2]);
    entries.push_back(std::move(e));
  }
  return entries;
}

std::string read_mountinfo() {
  std::string text;
  // The limit is 16 MiB, above the 1 MiB default, to leave room for very long mount tables.
  return read_small_file("/proc/self/mountinfo", text, 16u << 20) ? text : std::string();
}

bool mount_of(const std::vector<TMountEntry>& entries, std::string_view folder, TMountEntry& entry) {
  size_t best = 0;
  bool found = false;
  for (const TMountEntry& e : entries) {
    const std::string_view mp = e.mount_point;
    bool holds;
    // The root needs its own case: its mount point already ends in "/", so the boundary test below
    // would look at the "h" of "/home" and reject it.
    if (mp == "/") {
      holds = !folder.empty() && folder[0] == '/';
    } else {
      // The prefix must end at a component boundary: "/mnt" holds "/mnt" and "/mnt/a" but not
      // "/mntx".
      holds = folder.substr(0, mp.size()) == mp && (folder.size() == mp.size() || folder[mp.size()] == '/');
    }
    // The >= lets a later entry of equal length replace an earlier one.
    if (holds && mp.size() >= best) {
      best = mp.size();
      entry = e;
      found = true;
    }
  }
  return found;
}

std::string label_of_device(std::string_view device, const std::string& by_label_dir) {
  if (device.empty()) return {};
  const std::string wanted = real_path(std::string(device));
  struct stat dev_st {};
  // The device number is a second way to match, for a node that reaches the same block device
  // under a different resolved path. Only block devices count, as st_rdev identifies nothing for a
  // regular file.
  const bool have_rdev = ::stat(std::string(device).c_str(), &dev_st) == 0 && S_ISBLK(dev_st.st_mode);
  DIR* dir = ::opendir(by_label_dir.c_str());
  if (!dir) return {};
  std::string label;
  while (const dirent* d = ::readdir(dir)) {
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    const std::string link = by_label_dir + "/" + std::string(name);
    // An unresolvable device gives an empty path, which must not equal the empty result of a
    // dangling link.
    bool match = !wanted.empty() && real_path(link) == wanted;
    if (!match && have_rdev) {
      struct stat st {};
      match = ::stat(link.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == dev_st.st_rdev;
    }
    if (match) {
      label = decode_hex_escapes(name);
      break;
    }
  }
  ::closedir(dir);
  return label;
}

TFsTypeTraits fs_type_traits(std::string_view fs_type) {
  struct Row {
    std::string_view type;
    TFsTypeTraits traits;
  };
  // Types that differ from a local POSIX file system (case-sensitive,
  // case-preserving, symbolic links, local).
  static const Row kRows[] = {
      {"vfat", {false, true, false, false}},      {"msdos", {false, false, false, false}},
      {"exfat", {false, true, false, false}},     {"ntfs", {false, true, true, false}},
      {"ntfs3", {false, true, true, false}},      {"fuseblk", {false, true, true, false}},
      {"hfs", {false, true, true, false}},        {"hfsplus", {false, true, true, false}},
      {"nfs", {true, true, true, true}},          {"nfs4", {true, true, true, true}},
      {"cifs", {false, true, false, true}},       {"smb3", {false, true, false, true}},
      {"smbfs", {false, true, false, true}},      {"ceph", {true, true, true, true}},
      {"afs", {true, true, true, true}},          {"glusterfs", {true, true, true, true}},
      {"lustre", {true, true, true, true}},       {"fuse.sshfs", {true, true, true, true}},
      {"fuse.davfs", {true, true, false, true}},  {"davfs", {true, true, false, true}},
      {"fuse.glusterfs", {true, true, true, true}},
  };
  // The comparison is exact, and an unlisted type such as "ext4" gets the member defaults:
  // case-sensitive, case-preserving, with links, local.
  for (const Row& r : kRows)
    if (r.type == fs_type) return r.traits;
  return {};
}

int64_t fs_type_largest_file(std::string_view fs_type) {
  // FAT holds no file of 4 GiB or more, also where a FUSE program mounts
  // it; exFAT, and the FUSE programs of NTFS and exFAT ("fuseblk"), have no
  // such limit.
  for (const std::string_view fat : {"vfat", "msdos", "fuse.fusefat"})
    if (fs_type == fat) return 4294967295;
  return 0;
}

bool block_device_removable(uint32_t major, uint32_t minor, const std::string& sys_root) {
  // Device 8:1 is looked up as "/sys/dev/block/8:1" under the default root.
  const std::string dev = sys_root + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
  char c = 0;
  if (read_first_char(dev + "/removable", c)) return c == '1';
  // A partition: the disk holding it says.
  struct stat st {};
  // The block entry is a link, and the kernel follows it before it applies "..", so the path leads
  // to the directory of the disk that contains the partition.
  if (::stat((dev + "/partition").c_str(), &st) == 0 && read_first_char(dev + "/../removable", c)) return c == '1';
  return false;
}

}  // namespace zuv::platform
