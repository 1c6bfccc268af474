// The files of a task's source, held from the moment the source is added: a
// source is the file that was there then, whatever takes its name later.
//
// Each file is opened once when its task is made (close-on-exec), and the
// descriptor is kept for the task's life with the file's identity (device,
// inode, size, modification and change times). Every child that reads the source (the
// probe, the format detection, the thumbnail, the conversion, the packet
// count) gets a copy of that descriptor and opens the file as "/dev/fd/N",
// which on Linux opens the very file again, with an offset of its own; a list
// of several files names those descriptors, and is itself handed over as
// one.
//
// Links: the file the user named may be a link, and is followed. A file the
// program found itself (the other parts of a set, the VOB files of a DVD
// title, a file of a folder the user dropped) may be reached through a link
// only when the file it leads to lies in the folder the program looked in
// (for a DVD, the DVD's folder): checked on the file opened, so nothing
// swapped in meanwhile counts.
//
// A Blu-ray is read by the disc reader through its folder: its folder's
// identity is compared before each child starts instead. A task restored at
// a later start opens its files when a child first needs them and takes
// them only when they are the files its records name.
//
//   TSourceFiles files;
//   if (!files.open(source, errors)) refuse(errors);
//   auto copies = files.copies();   // for one run, or why not
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/owned_fd.h"
#include "core/platform/result.h"
#include "core/process/os_runapp.h"
#include "tessaro_app/v1/tessaro_interfaces.h"

namespace pellora {

// What a file of a source was when it was opened (for a Blu-ray, its folder:
// device and inode only).
struct TSourceFileIdentity {
  int64_t device = 0;
  int64_t inode = 0;
  int64_t size = 0;
  int64_t mtime_ns = 0;  // nanoseconds since 1970
  // The change time, which only root can set back: a rewrite of the same size
  // whose modification time was set back shows here. 0 in a record of an
  // earlier version.
  int64_t ctime_ns = 0;

  bool same_file(const TSourceFileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
  // Whether this file, as found now, is the one `recorded` describes; a
  // record without a change time is compared without it.
  bool matches(const TSourceFileIdentity& recorded) const {
    return recorded.ctime_ns == 0 ? same_file(recorded) && size == recorded.size && mtime_ns == recorded.mtime_ns
                                  : *this == recorded;
  }
  bool operator==(const TSourceFileIdentity&) const = default;
};
ZUV_DESCRIBE_RECORD(TSourceFileIdentity, "tessaro.objects", device, inode, size, mtime_ns, ctime_ns)

// The files of a source at one moment: each file held (its identity, size
// and time), and what each path named then (device and inode; zero when it
// named nothing). For a Blu-ray, only what its folder's path named.
struct TSourceSnapshot {
  std::vector<TSourceFileIdentity> held;
  std::vector<TSourceFileIdentity> named;
};

// The member of a task's meta file that holds its source files' identities,
// in the order of the source's paths.
inline constexpr const char* kSourceFilesKey = "source_files";

// The name a child opens a descriptor of ours by, once handed to it.
std::string descriptor_name(int fd);

// `text` with every `from` replaced by `to`; a `from` that runs on with a
// digit ("/dev/fd/4" of "/dev/fd/42") is another name and stays.
std::string named_as(std::string text, const std::string& from, const std::string& to);

// The names of the files a run was handed, and the names the user knows
// them by.
struct TSourceNames {
  std::vector<std::pair<std::string, std::string>> names;  // "/dev/fd/N", shown name

  // `text` (a message of FFmpeg's) with each descriptor's name replaced.
  std::string shown(std::string text) const;
};

// What one run reads the source through: its input arguments, each file
// named "/dev/fd/N", and the descriptors it gets at those numbers.
struct TSourceInput {
  std::vector<std::string> args;
  std::vector<zuv::TOwnedFd> files;
  TSourceNames names;

  // Adds a file of `text` (a list of the parts) that lives in memory only;
  // the name the run opens it by.
  zuv::TResultOf<std::string> add_list(const std::string& text, const std::string& shown);
  // Hands every descriptor to the run (before its launch).
  void hand_to(zuv::IRunApp& app);
};

class TSourceFiles {
public:
  // Opens every file of a source being added (the folder of a Blu-ray is
  // only examined); false, nothing held, with one line per file that cannot
  // be taken in `errors` (a file that is gone, no regular file, a link out
  // of its folder).
  bool open(const TMedia_source& source, std::vector<std::string>& errors);
  // A task restored from its records: the files are opened when a run first
  // needs them, and taken only when they are still what `identities`
  // recorded (a record without identities, of an older version, takes the
  // files as they are found then).
  void restore(const TMedia_source& source, std::vector<TSourceFileIdentity> identities);
  // What the files were when they were opened (for the records).
  std::vector<TSourceFileIdentity> identities() const;
  // A copy of each file's descriptor for one run, in the order of the
  // source's paths (none for a Blu-ray, whose folder is checked instead); the
  // reason when the source is not the one added: "<path> was replaced since
  // it was added: add it again".
  zuv::TResultOf<std::vector<zuv::TOwnedFd>> copies();
  // The files as they are now.
  TSourceSnapshot snapshot() const;
  // The path of the first file that changed since the `before` snapshot: it
  // grew, shrank or was written, or its path leads to another file now;
  // empty when none did.
  std::string changed_since(const TSourceSnapshot& before) const;
  // Lets the files go.
  void close();

private:
  // Opens the files of a restored task and compares them with its records.
  zuv::TResult open_restored();

  mutable std::shared_mutex mutex_;
  TMedia_source source_;
  std::vector<zuv::TOwnedFd> files_;  // one per path; none for a Blu-ray
  std::vector<TSourceFileIdentity> identities_;
  bool restored_ = false;  // opened at the first run, compared with identities_
  bool closed_ = false;
};

}  // namespace pellora
