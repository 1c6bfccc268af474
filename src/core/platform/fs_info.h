// Linux file-system facts: birth times (statx), the mount table
// (/proc/self/mountinfo), volume labels (/dev/disk/by-label) and what a
// file-system type supports.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zuv::platform {

// The bytes of a small file (a /proc or /sys entry, a configuration file), at
// most `limit` of them, read through a close-on-exec descriptor. False when
// the file cannot be opened or read.
bool read_small_file(const std::string& path, std::string& text, size_t limit = 1 << 20);

// The absolute path of `path` with every link, "." and ".." resolved
// (realpath); empty when it cannot be resolved.
std::string real_path(const std::string& path);

// The birth time of an entry, or its modification time when the file system
// keeps no birth time. False (errno set) when the entry cannot be examined.
bool entry_creation_time(const char* path, bool follow_link, int64_t& seconds, int64_t& nanoseconds);

// One line of a mountinfo table.
struct TMountEntry {
  uint32_t major = 0;
  uint32_t minor = 0;
  std::string mount_point;  // octal escapes ("\040") decoded
  std::string fs_type;      // "ext4", "fuse.sshfs"
  std::string source;       // "/dev/sda1", "server:/export"
};

// The entries of a mountinfo text; malformed lines are skipped.
std::vector<TMountEntry> parse_mountinfo(std::string_view text);
// The contents of /proc/self/mountinfo (empty when it cannot be read).
std::string read_mountinfo();
// The entry whose mount point holds `folder` (an absolute, normalised path)
// and is the longest; the last such entry wins, as a later mount hides an
// earlier one. False when none does.
bool mount_of(const std::vector<TMountEntry>& entries, std::string_view folder, TMountEntry& entry);

// The label of a device: the name of the entry of `by_label_dir` whose link
// resolves to `device` (escapes like "\x20" decoded). Empty when none does.
std::string label_of_device(std::string_view device, const std::string& by_label_dir = "/dev/disk/by-label");

// What a file-system type supports, from its name in the mount table.
struct TFsTypeTraits {
  bool case_sensitive = true;
  bool case_preserving = true;
  bool symlinks = true;
  bool network = false;
};
TFsTypeTraits fs_type_traits(std::string_view fs_type);
// The largest file a file-system type holds, in bytes, from its name in the
// mount table; 0 when it sets no limit we know of.
int64_t fs_type_largest_file(std::string_view fs_type);

// Whether the block device major:minor (or the disk it is a partition of) is
// removable, from /sys/dev/block.
bool block_device_removable(uint32_t major, uint32_t minor, const std::string& sys_root = "/sys");

}  // namespace zuv::platform
