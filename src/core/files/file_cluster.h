// File clusters: ordered lists of files that together hold one byte stream
// (the title sets of a DVD, transport streams cut into numbered parts, files
// spanned over several files of a fixed size, or any list of files), and the
// streams that read and write a cluster as one stream.
//
// Each member (TFileAtom) knows its name, size, room and offset in the
// cluster. Offsets always follow one rule: a member starts where the member
// before it starts plus that member's room (MaxFileSize, or its size when
// larger: a member without a size limit has room 0 and grows freely); the
// cluster lays them out again after every change of a room.
//
// Member names are stored relative to the cluster's base folder when the file
// lies under it. A cluster stream keeps a pointer to its cluster: the cluster
// must outlive a stream that does not own it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/files/iostream_classes.h"
#include "core/files/stream.h"

namespace zuv {

class EFileClusterError : public EZuvException {
public:
  using EZuvException::EZuvException;
};

// The largest part of a DVD title set written by the writer sets.
inline constexpr int64_t kVobPartLimit = 1073709056;  // 1 GiB - 32768
// The part size of spanned files.
inline constexpr int64_t kSpannedPartSize = 1073741824;

// "VTS_%.2d_%d.VOB" of title set `title_set` and part `part`; "VIDEO_TS.VOB"
// for title set 0.
std::string vob_file_name(int title_set, int part);
// True for a DVD VOB name (without folder, any case): "VIDEO_TS.VOB" gives
// title set 0 and part 0, "VTS_nn_p.VOB" title set 1..99 and part 0..9.
bool is_vob_file_name(std::string_view file_name, int& title_set, int& part);
// True for a clip information name: five digits, "." and "CPI" or "clpi".
bool is_clip_info_name(std::string_view file_name);

class TFileCluster;
class TFileClusterStream;
class TFileClusterReadOnlyStream;
class TFileClusterRWStream;
class TFileClusterVoidStream;

class IFileAtom {
public:
  virtual ~IFileAtom() = default;
  virtual int64_t GetCluster_offset() = 0;
  virtual std::string GetBaseDir() = 0;
  virtual std::string GetPath() = 0;
  virtual int64_t GetFileSize() = 0;
  virtual void SetCluster_offset(int64_t offset) = 0;
  virtual void SetPath(std::string_view path) = 0;
  virtual void SetFileSize(int64_t size) = 0;
  // Reads the size on disk into check_size; true when it equals FileSize.
  virtual bool Check_file() = 0;
  // Deletes the file (200 ms of retries); on success the size becomes 0 and
  // the room returns to the original size limit.
  virtual bool Delete_File() = 0;
};

// One member of a cluster.
class TFileAtom : public IFileAtom {
public:
  explicit TFileAtom(TFileCluster* cluster = nullptr) : cluster_(cluster) {}
  ~TFileAtom() override;
  TFileAtom(const TFileAtom&) = delete;
  TFileAtom& operator=(const TFileAtom&) = delete;

  int64_t GetCluster_offset() override { return offset_; }
  // For an absolute stored name its folder with "/"; otherwise the cluster's
  // base folder; empty outside a cluster.
  std::string GetBaseDir() override;
  // The stored name when absolute or outside a cluster, else joined to the
  // cluster's base folder.
  std::string GetPath() override;
  int64_t GetFileSize() override { return file_size_; }
  void SetCluster_offset(int64_t offset) override { offset_ = offset; }
  // An absolute path under the base folder of the cluster (when that folder
  // exists) is stored relative to it; anything else as it is.
  void SetPath(std::string_view path) override;
  // Sets the size, raises the room to it when smaller and resizes an open
  // member stream.
  void SetFileSize(int64_t size) override;
  bool Check_file() override;
  bool Delete_File() override;

  // Copies path, offset, size limit, room, size and check size.
  void AssignTo(TFileAtom& dest) const;

  const std::string& FileNameOnly() const { return file_name_; }
  int64_t OriginalSizeLimit() const { return original_size_limit_; }
  int64_t MaxFileSize() const { return max_file_size_; }
  int64_t check_size() const { return check_size_; }

  // Opens the member for reading: accepted when the file's size equals
  // FileSize, or with `no_size_check` (the size then taken from the file).
  // The room becomes the size either way. False (no stream) when refused.
  bool OpenRead(bool no_size_check);
  // Opens or creates the member for reading and writing (its folders
  // created); raises EFileStreamError when it cannot be opened in any share
  // mode.
  void OpenReadWrite();
  void CloseStream() { stream_.reset(); }
  TZuvFileStream* Stream() { return stream_.get(); }

private:
  friend class TFileCluster;
  friend class TFileClusterStream;

  void set_room(int64_t room);
  void layout_changed();

  TFileCluster* cluster_;
  std::string file_name_;
  int64_t offset_ = 0;
  int64_t original_size_limit_ = 0;
  int64_t max_file_size_ = 0;
  int64_t file_size_ = 0;
  std::unique_ptr<TZuvFileStream> stream_;
  int64_t check_size_ = 0;
};

class TFileCluster : public IFileName {
public:
  TFileCluster() = default;
  // Deletes every member file first when DeleteOnDestroy.
  ~TFileCluster() override;
  TFileCluster(const TFileCluster&) = delete;
  TFileCluster& operator=(const TFileCluster&) = delete;

  // The base folder (ending with "/"): the one set, or the folder of the
  // first member's name.
  std::string BaseDir() const;
  // Trimmed, with "/" appended; an empty text clears it.
  void SetBaseDir(std::string_view base_dir);
  // The members' full names joined by ":".
  std::string file_names() const;
  // Replaces the members by the items of `names`, split at blanks, commas and
  // semicolons (quotes group an item), each added with no size limit. Items
  // must stay inside the base folder: an item with a ".." step, or an
  // absolute one outside the base folder, raises EFileClusterError and leaves
  // the cluster as it was.
  void Setfile_names(std::string_view names);

  int32_t Count() const { return static_cast<int32_t>(atoms_.size()); }
  TFileAtom& Files(int32_t index) { return *atoms_.at(static_cast<size_t>(index)); }
  const TFileAtom& Files(int32_t index) const { return *atoms_.at(static_cast<size_t>(index)); }
  // Assigns `atom` into the member at `index`.
  void SetFiles(int32_t index, const TFileAtom& atom);
  TFileAtom* LastFile() { return atoms_.empty() ? nullptr : atoms_.back().get(); }
  bool DeleteOnDestroy() const { return delete_on_destroy_; }
  void SetDeleteOnDestroy(bool value) { delete_on_destroy_ = value; }
  bool NoSizeCheck() const { return no_size_check_; }
  void SetNoSizeCheck(bool value) { no_size_check_ = value; }
  // The attached cluster stream, or none.
  TStream* Stream() const { return stream_; }
  // The sum of the members' sizes.
  int64_t size() const;

  // The same object, or the same count with equal stored names.
  bool Equals(const TFileCluster& other) const;
  // The base folder and copies of the members of `source`.
  void Assign(const TFileCluster& source);

  std::string GetBaseDir() override { return BaseDir(); }
  std::string GetPath() override { return BaseDir(); }

  // Adds a member with its size on disk (0 when missing) and the size limit
  // `max_size` (its room is the larger of the two). A member with data
  // before a new member with data gives up any room beyond its size.
  TFileAtom& AddFileAtom(std::string_view path, int64_t max_size);
  // Inserts at `index` (adds beyond the end); later members move.
  TFileAtom& InsertFileAtom(int32_t index, std::string_view file_name, int64_t max_size);
  // False outside 0 .. Count - 1; later members move back.
  bool RemoveFileAtom(int32_t index);
  // The member holding cluster position `pos`, or -1.
  int32_t IndexAtPos(int64_t pos) const;
  // Deletes every member file; true when all were deleted.
  bool Delete();
  // True when every member is an existing file.
  bool Exists() const;
  // True when every member's size on disk equals its size; else false with
  // `mf` the first differing member's path.
  bool Check(std::string& mf);
  // Takes every member's size on disk as its size (later members move) and
  // reports each change into `sl` (when given). Returns how many changed.
  int32_t Check_and_fix(std::vector<std::string>* sl);
  // Each member's path (with_size: path + "," + size); returns the count.
  int32_t Get_FileList(std::vector<std::string>& sl, bool with_size) const;

  // Streams over this cluster (not owning it), and over an owned cluster.
  std::unique_ptr<TFileClusterReadOnlyStream> GetReadStream(bool use_cache, uint16_t errors_tolerated = 0);
  std::unique_ptr<TFileClusterRWStream> GetRWStream();
  std::unique_ptr<TFileClusterVoidStream> GetVoidStream();
  static std::unique_ptr<TFileClusterReadOnlyStream> GetReadStream(std::unique_ptr<TFileCluster> cluster,
                                                                   bool use_cache, uint16_t errors_tolerated = 0);
  static std::unique_ptr<TFileClusterRWStream> GetRWStream(std::unique_ptr<TFileCluster> cluster);
  static std::unique_ptr<TFileClusterVoidStream> GetVoidStream(std::unique_ptr<TFileCluster> cluster);

  // Builders: add members to this cluster.
  // By kind of file: ".vob" a DVD title set, an existing ".avi" alone,
  // anything else numbered parts.
  void BuildCluster(std::string_view first_file);
  // The parts of a title set from the given part on, while they exist.
  void BuildVobReaderCluster(std::string_view file_name);
  // The title set of any of its files: its menu, or its parts 1..9.
  void BuildVobSetReaderCluster(std::string_view one_file, bool menu);
  // The files a title set is written to, each limited to kVobPartLimit.
  void BuildVobWriterCluster(std::string_view directory, int title_set, bool menu);
  // The writer set of a VOB name, or the stream file of a clip information
  // file, or the file alone.
  void BuildVobWriterCluster(std::string_view file_name);
  // "name.ext", then "name.001", "name.002"... (or "name.01.ext",
  // "name.02.ext"...) while they exist.
  void BuildTsReaderCluster(std::string_view first_file);
  // "name.ext", then "name00.ext", "name01.ext"... : `file_count` files
  // limited to `base_size` bytes.
  void BuildSpannedWriterFileCluster(std::string_view base_name, int file_count, int64_t base_size);
  // The files of the same names, while they exist.
  void BuildSpannedReaderFileCluster(std::string_view base_name);

  // Construction: a new cluster with its base folder set, then built. Paths
  // are taken absolute (relative ones under the current folder).
  static std::unique_ptr<TFileCluster> CreateCluster(std::string_view first_file);
  // Existing files of the list, in order; missing ones skipped.
  static std::unique_ptr<TFileCluster> CreateMultifileCluster(std::string_view colon_separated);
  static std::unique_ptr<TFileCluster> CreateMultifileCluster(const std::vector<std::string>& files);
  static std::unique_ptr<TFileCluster> CreateVobCluster(std::string_view first_file);
  static std::unique_ptr<TFileCluster> CreateVobCluster(std::string_view folder, int title_set, bool menu_vob);
  static std::unique_ptr<TFileCluster> CreateVobSetReaderCluster(std::string_view one_file, bool menu);
  static std::unique_ptr<TFileCluster> CreateTsCluster(std::string_view first_file);
  static std::unique_ptr<TFileCluster> CreateVobWriterCluster(std::string_view directory, int title_set, bool menu);
  // A read-only stream owning the spanned files of `base_file`.
  static std::unique_ptr<TFileClusterReadOnlyStream> CreateSpannedReaderStream(std::string_view base_file,
                                                                               bool cached);
  // A read-write stream owning total_size / 1 GiB + 1 spanned files of 1 GiB.
  static std::unique_ptr<TFileClusterRWStream> CreateSpannedWriterStream(std::string_view base_file,
                                                                        int64_t total_size);

  // Lays the member offsets out again (done after every change of a room).
  void relayout();

private:
  friend class TFileClusterStream;
  friend class TFileClusterVoidStream;

  // A member of this cluster for `path`, with its size on disc and room.
  std::unique_ptr<TFileAtom> new_atom(std::string_view path, int64_t max_size);

  std::string base_dir_;
  std::vector<std::unique_ptr<TFileAtom>> atoms_;
  TStream* stream_ = nullptr;
  bool delete_on_destroy_ = false;
  bool no_size_check_ = false;
};

// Called when the failed member reads exceed the tolerance.
using TUntoleratedReadErrorEvent = std::function<void(TFileClusterStream& sender)>;

// A cluster as one stream: moves from member to member and grows members up
// to their room. Created with the position at the end, the first member
// opened for reading and writing, and 65527 tolerated read errors.
class TFileClusterStream : public TStream {
public:
  explicit TFileClusterStream(TFileCluster& cluster);
  explicit TFileClusterStream(std::unique_ptr<TFileCluster> cluster);
  // Closes every member stream, detaches from the cluster, frees an owned one.
  ~TFileClusterStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return size_; }
  // Cuts or grows each member to its share of the new size, up to its room;
  // the position goes to the new end.
  void SetSize(int64_t new_size) override;

  TFileCluster& FileCluster() { return *cluster_; }
  bool Corrupted() const { return corrupted_; }
  // Setting it true calls OnUntoleratedError.
  void SetCorrupted(bool value);
  TFileAtom* CurrentFile();
  int32_t CurrentFileIndex() const { return current_; }
  // 65535: no limit.
  uint16_t ErrosTolerated() const { return errors_tolerated_; }
  void SetErrosTolerated(uint16_t value) { errors_tolerated_ = value; }
  uint16_t ErrorsReported() const { return errors_reported_; }
  void SetOnUntoleratedError(TUntoleratedReadErrorEvent handler) { on_untolerated_error_ = std::move(handler); }
  bool Owned() const { return owned_ != nullptr; }

protected:
  enum class EOpening { first_member_rw, every_member_read };
  TFileClusterStream(TFileCluster* cluster, std::unique_ptr<TFileCluster> owned, EOpening opening);
  // The read of the member streams, without a cache.
  int64_t ClusterRead(void* buffer, int64_t count);
  int64_t ClusterSeek(int64_t offset, TSeekOrigin origin);

  TFileCluster* cluster_;
  std::unique_ptr<TFileCluster> owned_;
  int64_t position_ = 0;
  int64_t size_ = 0;
  int32_t current_ = 0;
  uint16_t errors_reported_ = 0;
  uint16_t errors_tolerated_ = 65527;

private:
  // Opens the member stream when needed and places it at the position
  // inside the current member.
  void place_member(TFileAtom& atom);
  void set_member_length(TFileAtom& atom, int64_t length);
  // The number of members, with the current one kept among them.
  int32_t start_members();
  // Steps to the next member; false at the last one.
  bool next_member(int32_t members);

  TUntoleratedReadErrorEvent on_untolerated_error_;
  bool corrupted_ = false;
};

// Reads and writes; no read error is tolerated.
class TFileClusterRWStream : public TFileClusterStream {
public:
  explicit TFileClusterRWStream(TFileCluster& cluster);
  explicit TFileClusterRWStream(std::unique_ptr<TFileCluster> cluster);
};

// Reads only, with an optional 128 KiB read cache. Every member is opened for
// reading at creation; a member that cannot be opened (or whose size
// changed, unless the cluster's NoSizeCheck) raises EStreamError.
class TFileClusterReadOnlyStream : public TFileClusterStream {
public:
  static constexpr uint32_t kCacheCapacity = 131072;

  TFileClusterReadOnlyStream(TFileCluster& cluster, bool use_cache);
  TFileClusterReadOnlyStream(std::unique_ptr<TFileCluster> cluster, bool use_cache);

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t) override {}
  int64_t Write(const void*, int64_t) override { return 0; }

private:
  void init(bool use_cache);

  std::unique_ptr<uint8_t[]> buffer_;
  int64_t cached_position_ = 0;  // the position seen by callers
  int64_t cache_streampos_ = 0;
  uint32_t cache_size_ = 0;
  uint32_t cache_ptr_ = 0;
};

// Counts sizes and positions of a cluster without storing any data.
class TFileClusterVoidStream : public TStream {
public:
  TFileClusterVoidStream() = default;
  explicit TFileClusterVoidStream(TFileCluster& cluster);
  explicit TFileClusterVoidStream(std::unique_ptr<TFileCluster> cluster);
  ~TFileClusterVoidStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return size_; }
  void SetSize(int64_t new_size) override { size_ = new_size > 0 ? new_size : 0; }

  TFileCluster* FileCluster() { return cluster_; }
  bool Owned() const { return owned_ != nullptr; }

private:
  TFileCluster* cluster_ = nullptr;
  std::unique_ptr<TFileCluster> owned_;
  int64_t size_ = 0;
  int64_t position_ = 0;
};

}  // namespace zuv
