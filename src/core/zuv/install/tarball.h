// Tar archives: the member and dictionary model, the reader and the writer.
//
// The reader lists the members of an archive held in any stream that can be
// read forward (file streams and the decompressing xz and gzip streams) and
// extracts them into a folder. It reads ustar headers with their prefix, GNU
// long-name and long-link records ("L", "K") and PAX extended headers ("x":
// their "path", "size" and "linkpath" records apply to the next member);
// sizes and times may be in base-256 form. Damaged headers end the listing;
// fields that cannot be parsed, negative sizes, member data cut short and
// extension records over 1 MiB raise ETarError "TAR header error".
//
// Extraction never writes outside its target folder: a leading "/" is
// dropped, a path with a ".." component is refused, links whose target is
// absolute or climbs with ".." are refused (other links, devices and pipes
// become plain files holding the member's data), and no link already on
// disk is followed: folders below the target are opened and made with
// openat/mkdirat and O_NOFOLLOW, and each file is written under a temporary
// name in its folder and renamed over the member's name. Only the permission
// bits 0777 of a member's mode are applied. Refused members are skipped, not
// counted, and reported as warnings to the reader's log sink.
//
// The writer builds archives with ustar headers (GNU magic) and, before a
// member whose values do not fit them, a PAX extended header.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/core_interfaces.h"
#include "core/text/exceptions.h"
#include "core/files/stream.h"
#include "core/text/utils_highres_time.h"

namespace zuv {

enum ETarFileType : uint8_t {
  tarfiletype_unknown,
  tarfiletype_regular,
  tarfiletype_hardlink,
  tarfiletype_symlink,
  tarfiletype_chardevice,
  tarfiletype_blockdevice,
  tarfiletype_directory,
  tarfiletype_pipe,
  tarfiletype_contfile,
  tarfiletype_gnu_dumpdir,
  tarfiletype_gnu_longlink,
  tarfiletype_gnu_longname,
  tarfiletype_gnu_multivol,
  tarfiletype_gnu_sparse,
  tarfiletype_gnu_volhdr,
  tarfiletype_pax_extended,
  tarfiletype_pax_global,
  tarfiletype_sol_ext,
};

// The format a member needs when written; the reader leaves tar_auto.
enum EtarFormat : uint8_t { tar_auto, tar_ustar, tar_gnu, tar_pax };

// Broken archive data: "TAR header error".
class ETarError : public EZuvException {
public:
  ETarError() : EZuvException("TAR header error") {}
};

// A path that no ustar header can hold: "Path too long for TAR ustar encoding".
class EPathTooLongException : public EZuvException {
public:
  EPathTooLongException() : EZuvException("Path too long for TAR ustar encoding") {}
};

class ITarballFile;
class ITarballDict;

// Progress of extraction and building: the member, a position and a total.
using TExtractCB = std::function<void(const std::shared_ptr<ITarballFile>& member, int64_t position, int64_t total)>;

// Where the reader reports the members it refuses or cannot write.
enum class ETarLogLevel : uint8_t { tll_warning, tll_error };
using TTarLogSink = std::function<void(ETarLogLevel level, const std::string& text)>;

// One member.
class ITarballFile {
public:
  virtual ~ITarballFile() = default;
  // Position in the dictionary's list; -1 when in none.
  virtual int32_t index() = 0;
  virtual uint32_t gid() = 0;
  virtual std::string link_name() = 0;
  virtual uint32_t mode() = 0;
  // Local date-time.
  virtual TDateTime mtime() = 0;
  // The path inside the archive; folders end with "/".
  virtual std::string archive_path() = 0;
  // The last component, keeping a final "/" ("a/b/" gives "b/").
  virtual std::string file_name() = 0;
  virtual int64_t size() = 0;
  // Archive offset of the first header block; -1 when not placed.
  virtual int64_t header_start() = 0;
  virtual int64_t data_start() = 0;
  // The header blocks and extension data before the data (computed again
  // after a metadata change).
  virtual int32_t headers_size() = 0;
  // The headers, plus the data rounded up to 512 unless a folder.
  virtual int64_t archive_size() = 0;
  virtual int64_t next_header_start() = 0;
  virtual ETarFileType file_type() = 0;
  virtual uint32_t uid() = 0;
  virtual std::string user_name() = 0;
  virtual std::string group_name() = 0;
  virtual bool valid() = 0;
  virtual bool not_indexed() = 0;
  virtual bool is_directory() = 0;
  // Data held in memory (writing); setting them clears the local path (and
  // the other way round) but leaves the size.
  virtual std::vector<uint8_t> data() = 0;
  virtual void set_data(std::vector<uint8_t> data) = 0;
  // The file that holds the data (writing) or received them (extraction).
  virtual std::string local_path() = 0;
  virtual void set_local_path(std::string path) = 0;
  // Extra PAX records; a change makes the headers size unknown.
  virtual std::map<std::string, std::string> metadata() = 0;
  virtual void set_metadata(const std::string& key, const std::string& value) = 0;
  virtual bool remove_metadata(const std::string& key) = 0;
  // Back to an empty, unplaced, invalid member outside any dictionary.
  virtual void clear() = 0;
  // A window of size() bytes at data_start() on the archive stream (which
  // must outlive it); never cut to the size the archive stream reports.
  virtual std::unique_ptr<TStream> CreateReadStream(TStream& archive) = 0;
  // Reads the member's header blocks at header_start() (or the stream's
  // position rounded up to 512); false at the end of the listing.
  virtual bool ReadHeaderFromStream(TStream& stream) = 0;
  // Writes headers, data and padding; the bytes written, negative when the
  // data could not be read.
  virtual int64_t WriteToStream(TStream& stream, const TCopyProgressCallback& progress) = 0;
  // Mode 0755.
  virtual void set_executable_mode() = 0;
};

// Members by archive path, in insertion order.
class ITarballDict {
public:
  virtual ~ITarballDict() = default;
  virtual int32_t count() = 0;
  virtual std::vector<std::shared_ptr<ITarballFile>> items() = 0;
  // The members' archive sizes plus the 1024 closing bytes.
  virtual int64_t total_size() = 0;
  virtual int64_t data_size() = 0;
  // The member's index; -1 when its path is present already.
  virtual int32_t Add(const std::shared_ptr<ITarballFile>& member) = 0;
  virtual bool Find(const std::string& path, std::shared_ptr<ITarballFile>& member) = 0;
  virtual void Clear() = 0;
  // The total size is computed again when the member is present.
  virtual void mark_dirty_size(const std::shared_ptr<ITarballFile>& member) = 0;
};

class ITarBallReader {
public:
  virtual ~ITarBallReader() = default;
  // Members read so far.
  virtual int32_t count() = 0;
  // Empties the dictionary and drops the stream (freed when owned).
  virtual void clear() = 0;
  // The reader owns the stream; false for none.
  virtual bool OpenFromStream(std::unique_ptr<TStream> stream) = 0;
  // The caller keeps the stream alive while the reader uses it.
  virtual bool OpenFromStream(TStream* stream) = 0;
  // The next member; false at the end (for good: one reader, one archive).
  virtual bool next(std::shared_ptr<ITarballFile>& member) = 0;
  // Extracts every member into the folder (created when missing); the
  // number of files written. Raises ETarError for a damaged archive.
  virtual int32_t extract(const std::string& target_folder, const TExtractCB& callback) = 0;
  // extract on a thread of its own; the wait completes with success and the
  // count, or false and -1 when it raised. The reader is not to be used
  // until then.
  virtual std::shared_ptr<IGenericWaitClientWithResult<int32_t>> extract_async(const std::string& target_folder,
                                                                               TExtractCB callback) = 0;
  virtual void set_log_sink(TTarLogSink sink) = 0;
  // Whether the listing ended at the archive's end, its two blocks of zeros
  // (not at data cut short, a damaged header or a member type that is not
  // read).
  virtual bool end_blocks_read() = 0;
};

std::shared_ptr<ITarBallReader> new_tarball_reader();

class ITarBallWriter {
public:
  virtual ~ITarBallWriter() = default;
  virtual int32_t count() = 0;
  virtual int64_t data_size() = 0;
  virtual int64_t total_size() = 0;
  // Added files get their archive path relative to this folder.
  virtual std::string base_path() = 0;
  virtual void set_base_path(const std::string& path) = 0;
  virtual uint32_t default_uid() = 0;
  virtual void set_default_uid(uint32_t value) = 0;
  virtual uint32_t default_gid() = 0;
  virtual void set_default_gid(uint32_t value) = 0;
  virtual uint32_t default_mode() = 0;
  virtual void set_default_mode(uint32_t value) = 0;
  virtual std::string default_username() = 0;
  virtual void set_default_username(const std::string& value) = 0;
  virtual std::string default_groupname() = 0;
  virtual void set_default_groupname(const std::string& value) = 0;
  virtual EtarFormat tar_format() = 0;
  virtual void set_tar_format(EtarFormat value) = 0;
  virtual void clear() = 0;
  virtual std::shared_ptr<ITarballFile> add_data(const std::vector<uint8_t>& bytes, const std::string& archive_path) = 0;
  virtual std::shared_ptr<ITarballFile> add_text(std::string_view text, const std::string& archive_path) = 0;
  // A file, or a folder with everything below it; an empty archive path
  // takes the path relative to the base path.
  virtual std::shared_ptr<ITarballFile> add_file(const std::string& local_path, const std::string& archive_path,
                                                 const TExtractCB& callback) = 0;
  // add_file on a thread of its own; completes with (members added > 0) and
  // their number, or false and -1 when it raised.
  virtual std::shared_ptr<IGenericWaitClientWithResult<int32_t>> add_file_async(const std::string& local_path,
                                                                                TExtractCB callback,
                                                                                const std::string& archive_path) = 0;
  // Writes every member and the closing blocks; the member count, or minus
  // the number of the member that could not be written.
  virtual int32_t build(TStream& stream, const TExtractCB& callback) = 0;
  // build on a thread of its own (an owned stream is freed there); completes
  // with (result >= 0) and the result, or false and -1 when it raised.
  virtual std::shared_ptr<IGenericWaitClientWithResult<int32_t>> build_async(std::unique_ptr<TStream> stream,
                                                                             TExtractCB callback) = 0;
  virtual std::shared_ptr<IGenericWaitClientWithResult<int32_t>> build_async(TStream& stream,
                                                                             TExtractCB callback) = 0;
};

std::shared_ptr<ITarBallWriter> new_tarball_writer();

}  // namespace zuv
