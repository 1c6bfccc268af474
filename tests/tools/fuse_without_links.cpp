// A folder mounted through FUSE as the FUSE file systems of sticks and cards
// behave (a FAT image mounted by a FUSE program):
//
//   fuse_without_links [--fold-case] [--inode-per-name] <backing folder> <mount point> [-o <mount options>]
//
// Every entry lies in <backing folder>. Unlike a local file system it makes
// no hard link (link() fails with EPERM) and no symbolic link (EPERM),
// renames only plainly (renameat2 with any flag fails with EINVAL, as FUSE
// tells a file system that knows no flags), and refuses a new name holding a
// character FAT cannot hold (" * : < > ? \ | or a control character) with
// EINVAL. A plain rename replaces what holds the new name.
//
// With --fold-case it ignores the case of the letters A to Z in names, as
// FAT, exFAT and SMB shares do: "Film.mkv" and "film.mkv" are one name. A
// name is looked up as written, else as the entry of its folder that equals
// it but for case; a new name keeps the case it is written in, and a rename
// onto another spelling of a name replaces the entry of that name.
//
// A file's inode number is the backing folder's, unless --inode-per-name
// leaves the numbers to libfuse as its default does (no use_ino), as fusefat
// and many FUSE mounts of sticks are: each name looked up gets a number of
// its own, so that on a folder that ignores case "Film.mkv", "film.mkv" and
// "FILM.MKV" open one file under three numbers.
//
// It runs in the foreground, one request at a time, until the mount point is
// unmounted; the options after <mount point> go to FUSE as they stand
// ("-o subtype=NAME" names it in the mount table as "fuse.NAME").
#define FUSE_USE_VERSION 35
#include <fuse3/fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string g_backing;
bool g_fold_case = false;
bool g_inode_per_name = false;

// The name of the entry of `folder` (a backing path) that `name` names:
// itself, or when case is folded the entry that equals it but for case.
std::string entry_of(const std::string& folder, const std::string& name) {
  struct stat st {};
  if (!g_fold_case || name.empty() || ::lstat((folder + "/" + name).c_str(), &st) == 0) return name;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return name;
  std::string found = name;
  while (const dirent* entry = ::readdir(dir))
    if (::strcasecmp(entry->d_name, name.c_str()) == 0) {
      found = entry->d_name;
      break;
    }
  ::closedir(dir);
  return found;
}

std::string backing(const char* path) {
  if (!g_fold_case) return g_backing + path;
  std::string out = g_backing;
  for (std::string_view rest = path; !rest.empty();) {
    const size_t slash = rest.find('/');
    const std::string name(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (name.empty()) continue;
    out += "/" + entry_of(out, name);
  }
  return out;
}

// Whether FAT could hold the last name of `path`.
bool fat_name(const char* path) {
  const std::string_view name = std::strrchr(path, '/') ? std::strrchr(path, '/') + 1 : path;
  for (const char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || std::string_view("\"*:<>?\\|").find(c) != std::string_view::npos)
      return false;
  return true;
}

int result(int r) { return r < 0 ? -errno : r; }

void* on_init(fuse_conn_info*, fuse_config* config) {
  // The backing folder's inode numbers (or libfuse's own, one per name), and
  // nothing kept by the kernel: what a test looks at is what the folder
  // holds now.
  config->use_ino = g_inode_per_name ? 0 : 1;
  config->entry_timeout = 0;
  config->attr_timeout = 0;
  config->negative_timeout = 0;
  return nullptr;
}

int on_getattr(const char* path, struct stat* st, fuse_file_info* fi) {
  if (fi) return result(::fstat(static_cast<int>(fi->fh), st));
  return result(::lstat(backing(path).c_str(), st));
}

int on_readlink(const char* path, char* buffer, size_t size) {
  const ssize_t n = ::readlink(backing(path).c_str(), buffer, size - 1);
  if (n < 0) return -errno;
  buffer[n] = '\0';
  return 0;
}

int on_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  DIR* dir = ::opendir(backing(path).c_str());
  if (!dir) return -errno;
  while (const dirent* entry = ::readdir(dir)) {
    struct stat st {};
    st.st_ino = entry->d_ino;
    st.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
    if (fill(buffer, entry->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
  }
  ::closedir(dir);
  return 0;
}

int on_mknod(const char* path, mode_t mode, dev_t) {
  if (!fat_name(path)) return -EINVAL;
  if (!S_ISREG(mode)) return -EPERM;
  const int fd = ::open(backing(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
  if (fd < 0) return -errno;
  ::close(fd);
  return 0;
}

int on_mkdir(const char* path, mode_t mode) {
  if (!fat_name(path)) return -EINVAL;
  return result(::mkdir(backing(path).c_str(), mode));
}

int on_unlink(const char* path) { return result(::unlink(backing(path).c_str())); }
int on_rmdir(const char* path) { return result(::rmdir(backing(path).c_str())); }
int on_symlink(const char*, const char*) { return -EPERM; }
int on_link(const char*, const char*) { return -EPERM; }

int on_rename(const char* from, const char* to, unsigned int flags) {
  if (flags != 0) return -EINVAL;
  if (!fat_name(to)) return -EINVAL;
  return result(::rename(backing(from).c_str(), backing(to).c_str()));
}

int on_chmod(const char* path, mode_t mode, fuse_file_info* fi) {
  if (fi) return result(::fchmod(static_cast<int>(fi->fh), mode));
  return result(::chmod(backing(path).c_str(), mode));
}

int on_chown(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
  if (fi) return result(::fchown(static_cast<int>(fi->fh), uid, gid));
  return result(::lchown(backing(path).c_str(), uid, gid));
}

int on_truncate(const char* path, off_t size, fuse_file_info* fi) {
  if (fi) return result(::ftruncate(static_cast<int>(fi->fh), size));
  return result(::truncate(backing(path).c_str(), size));
}

int on_utimens(const char* path, const struct timespec times[2], fuse_file_info* fi) {
  if (fi) return result(::futimens(static_cast<int>(fi->fh), times));
  return result(::utimensat(AT_FDCWD, backing(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int on_open(const char* path, fuse_file_info* fi) {
  const int fd = ::open(backing(path).c_str(), fi->flags | O_CLOEXEC);
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int on_create(const char* path, mode_t mode, fuse_file_info* fi) {
  if (!fat_name(path)) return -EINVAL;
  const int fd = ::open(backing(path).c_str(), fi->flags | O_CREAT | O_CLOEXEC, mode & 07777);
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int on_read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  const ssize_t n = ::pread(static_cast<int>(fi->fh), buffer, size, offset);
  return n < 0 ? -errno : static_cast<int>(n);
}

int on_write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  const ssize_t n = ::pwrite(static_cast<int>(fi->fh), buffer, size, offset);
  return n < 0 ? -errno : static_cast<int>(n);
}

int on_statfs(const char*, struct statvfs* st) { return result(::statvfs(g_backing.c_str(), st)); }

int on_release(const char*, fuse_file_info* fi) {
  ::close(static_cast<int>(fi->fh));
  return 0;
}

int on_fsync(const char*, int data_only, fuse_file_info* fi) {
  const int fd = static_cast<int>(fi->fh);
  return result(data_only ? ::fdatasync(fd) : ::fsync(fd));
}

}  // namespace

int main(int argc, char** argv) {
  for (;;) {
    if (argc > 1 && std::strcmp(argv[1], "--fold-case") == 0) g_fold_case = true;
    else if (argc > 1 && std::strcmp(argv[1], "--inode-per-name") == 0) g_inode_per_name = true;
    else break;
    argv[1] = argv[0];
    ++argv;
    --argc;
  }
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: fuse_without_links [--fold-case] [--inode-per-name] <backing folder> <mount point> "
                 "[-o <mount options>]\n");
    return 2;
  }
  g_backing = argv[1];
  while (g_backing.size() > 1 && g_backing.back() == '/') g_backing.pop_back();
  fuse_operations ops{};
  ops.init = on_init;
  ops.getattr = on_getattr;
  ops.readlink = on_readlink;
  ops.readdir = on_readdir;
  ops.mknod = on_mknod;
  ops.mkdir = on_mkdir;
  ops.unlink = on_unlink;
  ops.rmdir = on_rmdir;
  ops.symlink = on_symlink;
  ops.link = on_link;
  ops.rename = on_rename;
  ops.chmod = on_chmod;
  ops.chown = on_chown;
  ops.truncate = on_truncate;
  ops.utimens = on_utimens;
  ops.open = on_open;
  ops.create = on_create;
  ops.read = on_read;
  ops.write = on_write;
  ops.statfs = on_statfs;
  ops.release = on_release;
  ops.fsync = on_fsync;
  // fuse_main's arguments: the foreground, one thread, the mount point, and
  // the caller's options.
  std::vector<char*> args = {argv[0], const_cast<char*>("-f"), const_cast<char*>("-s"), argv[2]};
  for (int i = 3; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  return fuse_main(static_cast<int>(args.size()) - 1, args.data(), &ops, nullptr);
}
