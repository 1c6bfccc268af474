// The files of a task's source, held from the moment the source is added: a
// source is the file that was there then, whatever takes its name later.
//
// Each file is opened once when its task is made (close-on-exec), and the
// descriptor is kept for the task's life with the file's identity (device,
// inode, size, modification and change times). Every child that reads the
// source (the probe, the format detection, the thumbnail, the conversion,
// the packet count) gets a copy of that descriptor and opens the file as
// "/dev/fd/N", which on Linux opens the very file again, with an offset of
// its own; a list of several files names those descriptors, and is itself
// handed over as one.
//
// Links: the file the user named may be a link, and is followed. A file the
// program found itself (the other parts of a set, the VOB files of a DVD
// title, the stream files of a Blu-ray, a file of a folder the user dropped)
// may be reached through a link only when the file it leads to lies in the
// folder the program looked in (for a disc, the disc's folder): checked on
// the file opened, so nothing swapped in meanwhile counts. Such a file of the
// user's that has more names than this one is not taken from a folder
// another user may write in: another name may be theirs.
//
// A folder the user dropped is held open from the drop on (TSourceFolder):
// its walk and every file taken from it go through that one descriptor, so
// they all see the folder that was dropped, wherever its path leads later.
//
// A Blu-ray is read by the disc reader through its folder, held as the other
// files are: a child reads the disc as "/dev/fd/N". The reader opens the
// disc's files by their names in it, so the stream files' identities are
// compared before each child starts. A task restored at a later start opens
// its files when a child first needs them and takes them only when they are
// the files its records name.
//
// The files are held only while the task needs them: once its conversion
// completed, failed or was stopped they are let go (a stick they lie on can
// be ejected while the row is listed), their identities kept; a later run
// opens them again as a restored task does. A file system mounted again
// gives its files another device number: a file whose recorded device is
// mounted no more is the same when all else of its identity is.
//
//   TSourceFiles files;
//   if (!files.open(source, errors)) refuse(errors);
//   auto copies = files.copies();   // for one run, or why not
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/owned_fd.h"
#include "core/platform/result.h"
#include "core/process/os_runapp.h"
#include "tessaro_app/v1/tessaro_interfaces.h"

namespace pellora {

// What a file of a source was when it was opened (for a Blu-ray folder:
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
// and times), and what each path named then (device and inode; zero when it
// named nothing). For a Blu-ray: its folder, then each of its stream files
// found in it; named, only what its folder's path named.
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

// A folder the user dropped, held from the drop on (O_PATH): it is listed,
// and the files taken from it are opened, through this descriptor alone.
class TSourceFolder {
public:
  // Why a folder could not be held.
  struct TRefusal {
    std::string foreign_link;  // a link on the way owned by neither the user nor root
    int error = 0;             // otherwise, errno of the step that failed
  };
  // A file of the folder: a regular file, or a link to one (followed only to
  // a file that lies in the folder; otherwise it leads out).
  struct TEntry {
    std::string name;
    bool leads_out = false;
  };

  // Opens the folder at `path` (as the user gave it; a relative path starts
  // at the process's current folder), looking at each part of the path
  // without following it: a link on the way, the last part included, is
  // followed only when it is the user's or root's, judged on the link
  // itself. None, with why, when the folder cannot be held. Held, it does
  // not change.
  static std::shared_ptr<const TSourceFolder> hold(const std::string& path, TRefusal& refusal);

  // The path as the user gave it (without a trailing "/").
  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }
  // The files of the folder, in the order they are listed; sub-folders and
  // other kinds of entries are left out.
  std::vector<TEntry> files() const;
  // A path that reaches `name` in the folder through its descriptor
  // ("/dev/fd/N/name"; the folder itself for an empty name), for routines
  // that take paths; it reaches the folder only while this is held.
  std::string reach(const std::string& name) const;
  // A path made of reach() (a file of the folder, or the folder) as the user
  // knows it, below path(); other paths as they are.
  std::string shown(const std::string& reached) const;
  // The name in the folder of `path`, a path below path(); empty when it is
  // none (a path elsewhere, or below a sub-folder).
  std::string name_of(const std::string& path) const;

  TSourceFolder(std::string path, zuv::TOwnedFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

private:
  std::string path_;
  zuv::TOwnedFd fd_;
};

class TSourceFiles {
public:
  // Opens every file of a source being added (for a Blu-ray, its folder, and
  // its stream files are examined); false, nothing held, with one line per
  // file that cannot be taken in `errors` (a file that is gone, no regular
  // file, a link out of its folder). The files of a source found in a
  // dropped folder still held (`TMedia_source::folder`) are opened in it.
  bool open(const TMedia_source& source, std::vector<std::string>& errors);
  // A task restored from its records: the files are opened when a run first
  // needs them, and taken only when they are still what `identities`
  // recorded (a record without identities, of an older version, takes the
  // files as they are found then).
  void restore(const TMedia_source& source, std::vector<TSourceFileIdentity> identities);
  // What the files were when they were opened (for the records).
  std::vector<TSourceFileIdentity> identities() const;
  // A copy of each file's descriptor for one run, in the order of the
  // source's paths (for a Blu-ray, of its folder, once its stream files were
  // compared with what was added); the reason when the source is not the one
  // added: "<path> was replaced since it was added: add it again". Files let
  // go (or of a restored task) are opened again first; `opened`, when given,
  // tells whether they were.
  zuv::TResultOf<std::vector<zuv::TOwnedFd>> copies(bool* opened = nullptr);
  // The files held open now, by their paths (for a Blu-ray, its folder);
  // none once let go.
  std::vector<std::string> held() const;
  // Lets the files go while the task does not need them, keeping their
  // identities: the next run opens them again (copies). False when none
  // were held.
  bool let_go();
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
  // Whether a Blu-ray's stream files are still what was added.
  zuv::TResult disc_unchanged() const;

  mutable std::shared_mutex mutex_;
  TMedia_source source_;
  std::vector<zuv::TOwnedFd> files_;  // one per path; for a Blu-ray, its folder (or image)
  // One per path; for a Blu-ray, its folder's, then one per stream file.
  std::vector<TSourceFileIdentity> identities_;
  std::vector<std::string> streams_;  // a Blu-ray's stream files, by name
  bool restored_ = false;  // opened at the next run, compared with identities_
  bool closed_ = false;
};

}  // namespace pellora
