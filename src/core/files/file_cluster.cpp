/*
 * Builds ordered lists of member files and keeps each member's place in one shared range of
 * positions. The Create functions make the path absolute, set the base folder and call a Build
 * function, which picks file names, usually by probing the disk, and passes each to AddFileAtom.
 * The base folder comes first because SetPath shortens names against it as members are added.
 * Members point back at their cluster, so a change of a member's room makes the cluster recompute
 * the offsets. Builders append to the members already present, and the stream functions at the end
 * hand the finished cluster to a stream.
 */
#include "core/files/file_cluster.h"

#include <algorithm>
#include <cctype>

#include "core/text/format.h"
#include "core/files/path_utils.h"
#include "core/text/utils_bytestring.h"

namespace zuv {

namespace {

// Compares plain ranges, so the locale plays no part and a negative char is simply not a digit.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The folder of a path with "/", or empty when it has none.
std::string folder_of(std::string_view path) {
  // The slash stays in the result, so a file name can be appended directly: "/v/a.ts" gives "/v/",
  // "/a.ts" gives "/", and "a.ts" gives an empty text.
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return std::string(path.substr(0, slash + 1));
}

// Items split at blanks, commas and semicolons; quotes group an item.
std::vector<std::string> split_names(std::string_view text) {
  // A quoted piece joins whatever touches it: a"b c".ts is the single item "ab c.ts", while a.ts
  // "b c.ts" gives two items. A run of separators produces no empty items.
  std::vector<std::string> items;
  std::string item;
  // Tracks whether an item has begun, separately from its text, so that an empty pair of quotes
  // still counts as an item.
  bool have = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      const size_t end = text.find(c, i + 1);
      // A quote that is never closed takes the rest of the text as its content, and the scan ends
      // there.
      item.append(text.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1));
      have = true;
      if (end == std::string_view::npos) break;
      i = end;
    } else if (c == ' ' || c == '\t' || c == ',' || c == ';' || c == '\r' || c == '\n') {
      if (have) items.push_back(std::move(item));
      // The string was possibly moved from just above; clear() gives it a known state before it is
      // filled again.
      item.clear();
      have = false;
    } else {
      item += c;
      have = true;
    }
  }
  if (have) items.push_back(std::move(item));
  return items;
}

// Tests whole path steps, not substrings: "a/../b" matches and "a..b" does not. The loop runs
// while start equals the length too, so a final step is checked like the others.
bool has_parent_step(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

// The part number is ignored for title set 0, which has a single name. Title set 2 with part 1
// gives "VTS_02_1.VOB".
std::string vob_file_name(int title_set, int part) {
  if (title_set == 0) return "VIDEO_TS.VOB";
  return zuv::format("VTS_%.2d_%d.VOB", title_set, part);
}

bool is_vob_file_name(std::string_view file_name, int& title_set, int& part) {
  const std::string name = ascii_upper(file_name);
  // Both accepted forms are exactly 12 characters long, so this check also makes the fixed index
  // reads below stay in range.
  if (name.size() != 12 || !name.ends_with(".VOB")) return false;
  if (name == "VIDEO_TS.VOB") {
    title_set = 0;
    part = 0;
    return true;
  }
  if (!name.starts_with("VTS_") || !is_digit(name[4]) || !is_digit(name[5]) || name[6] != '_' || !is_digit(name[7]))
    return false;
  const int ts = (name[4] - '0') * 10 + (name[5] - '0');
  // "VTS_00_1.VOB" is refused, because title set 0 is reported only for the VIDEO_TS name. On a
  // false return the caller's two variables keep their old values.
  if (ts < 1) return false;
  title_set = ts;
  part = name[7] - '0';
  return true;
}

// Unlike the VOB test, this one depends on case: "00001.CPI" and "00001.clpi" match, "00001.cpi"
// does not.
bool is_clip_info_name(std::string_view file_name) {
  if (file_name.size() < 6) return false;
  for (size_t i = 0; i < 5; ++i)
    if (!is_digit(file_name[i])) return false;
  const std::string_view rest = file_name.substr(5);
  return rest == ".CPI" || rest == ".clpi";
}

// ---------------------------------------------------------------------------
// TFileAtom

TFileAtom::~TFileAtom() = default;

std::string TFileAtom::GetBaseDir() {
  if (TPath::IsPathAbsolute(file_name_)) return folder_of(file_name_);
  return cluster_ ? cluster_->BaseDir() : std::string();
}

std::string TFileAtom::GetPath() {
  if (TPath::IsPathAbsolute(file_name_) || cluster_ == nullptr) return file_name_;
  return TPath::Combine(cluster_->BaseDir(), file_name_);
}

// With base folder "/v/", the path "/v/d/a.ts" is stored as "d/a.ts". The base ends in "/", so
// "/v2/a.ts" does not match by accident, and the length test keeps the folder itself from becoming
// an empty name. Members stored this way follow the cluster when its base folder changes.
void TFileAtom::SetPath(std::string_view path) {
  if (cluster_ != nullptr && TPath::IsPathAbsolute(path)) {
    const std::string base = cluster_->BaseDir();
    if (!base.empty() && path.starts_with(base) && path.size() > base.size() && TPath::DirExists(base)) {
      file_name_ = std::string(path.substr(base.size()));
      return;
    }
  }
  file_name_ = std::string(path);
}

void TFileAtom::SetFileSize(int64_t size) {
  file_size_ = size;
  if (stream_) stream_->SetSize(size);
  // The room only grows here. A member cut from 50 to 40 bytes with room 50 keeps that room, so
  // the members after it do not move.
  if (max_file_size_ < size) set_room(size);
}

// Returns early when nothing changes, which spares the cluster a pass over its members; any real
// change must reach layout_changed, or later offsets go stale.
void TFileAtom::set_room(int64_t room) {
  if (max_file_size_ == room) return;
  max_file_size_ = room;
  layout_changed();
}

// A member made without a cluster has no neighbours to move, hence the null test.
void TFileAtom::layout_changed() {
  if (cluster_) cluster_->relayout();
}

bool TFileAtom::Check_file() {
  // The disk size is kept in check_size_ and file_size_ is left alone, so Check_and_fix can report
  // both before it adopts the new one.
  check_size_ = TPath::GetFileSize(GetPath());
  return check_size_ == file_size_;
}

bool TFileAtom::Delete_File() {
  // The member's own stream is closed before the deletion. If the deletion fails, the stream stays
  // closed while size and room keep their values.
  stream_.reset();
  if (!TFile::Delete(GetPath(), 200)) return false;
  file_size_ = 0;
  set_room(original_size_limit_);
  return true;
}

// The full path is rebuilt from this member's cluster and given to dest, which may shorten it
// against its own base folder. Copying the stored name would point elsewhere when the two base
// folders differ. The path is joined here because GetPath is not const.
void TFileAtom::AssignTo(TFileAtom& dest) const {
  if (&dest == this) return;
  dest.stream_.reset();
  const std::string full = (TPath::IsPathAbsolute(file_name_) || cluster_ == nullptr)
                               ? file_name_
                               : TPath::Combine(cluster_->BaseDir(), file_name_);
  dest.SetPath(full);
  dest.offset_ = offset_;
  dest.original_size_limit_ = original_size_limit_;
  dest.max_file_size_ = max_file_size_;
  dest.file_size_ = file_size_;
  dest.check_size_ = check_size_;
  // If dest belongs to a cluster, this replaces the offset copied above with the one its own
  // neighbours imply.
  dest.layout_changed();
}

bool TFileAtom::OpenRead(bool no_size_check) {
  stream_.reset();
  // The stream is held locally until it passes the checks, so a refused file is closed on return
  // and stream_ stays empty.
  auto s = std::make_unique<TZuvFileStream>(GetPath(), EFileAccess::read_access, EFileShareMode::share_allow_readwrite,
                                            EFileOpenMode::fom_open_existing, EFileFlagSet{}, 2000);
  bool accepted = s->opened();
  if (accepted) {
    const int64_t size = s->GetSize();
    if (no_size_check) {
      file_size_ = size;
    } else {
      accepted = size == file_size_;
    }
  }
  if (accepted) {
    // Failed reads come back as -1 so that the cluster stream can count them.
    s->set_ignore_error(true);
    stream_ = std::move(s);
  }
  // Runs for a refused file too. Dropping spare room makes the members follow each other without
  // gaps: size 30 with room 100 becomes room 30, and the next member moves from offset 100 to 30.
  set_room(file_size_);
  return accepted;
}

void TFileAtom::OpenReadWrite() {
  stream_.reset();
  const EFileFlagSet flags{EFileFlags::flag_force_directories};
  const std::string path = GetPath();
  std::unique_ptr<TZuvFileStream> s;
  // The share modes are tried in this order and the first that opens wins. After the loop, s holds
  // the last failed attempt, and it is that stream which reports the error.
  for (EFileShareMode share :
       {EFileShareMode::share_allow_read, EFileShareMode::share_allow_all, EFileShareMode::share_deny}) {
    s = std::make_unique<TZuvFileStream>(path, EFileAccess::rw_access, share, EFileOpenMode::fom_open_always, flags,
                                         2000);
    if (s->opened()) {
      stream_ = std::move(s);
      return;
    }
  }
  s->report_error("open RW");
}

// ---------------------------------------------------------------------------
// TFileCluster

TFileCluster::~TFileCluster() {
  // The member files are deleted while the members still exist, since their paths are needed for
  // it. The result is dropped, so a file that cannot be deleted stays behind unreported.
  if (delete_on_destroy_) Delete();
}

std::string TFileCluster::BaseDir() const {
  // Without a folder of its own, the cluster borrows that of its first member's stored name. A
  // first member added in that state therefore keeps its full path, and later ones in the same
  // folder are stored relative to it.
  if (!base_dir_.empty() || atoms_.empty() || atoms_.front()->file_name_.empty()) return base_dir_;
  return folder_of(atoms_.front()->file_name_);
}

void TFileCluster::SetBaseDir(std::string_view base_dir) {
  // Trims by index from both ends. The cast to unsigned char is needed because isspace is
  // undefined for negative values. A text of blanks only ends up empty and gets no "/", which
  // would otherwise turn it into the root folder.
  size_t first = 0, last = base_dir.size();
  while (first < last && std::isspace(static_cast<unsigned char>(base_dir[first]))) ++first;
  while (last > first && std::isspace(static_cast<unsigned char>(base_dir[last - 1]))) --last;
  base_dir_ = std::string(base_dir.substr(first, last - first));
  if (!base_dir_.empty() && base_dir_.back() != '/') base_dir_ += '/';
}

std::string TFileCluster::file_names() const {
  std::string out;
  for (size_t i = 0; i < atoms_.size(); ++i) {
    if (i > 0) out += ':';
    out += TPath::Combine(base_dir_, atoms_[i]->file_name_);
  }
  return out;
}

void TFileCluster::Setfile_names(std::string_view names) {
  // Every item is checked before the first member is dropped, which is what leaves the cluster
  // untouched when one is refused.
  const std::vector<std::string> items = split_names(names);
  const std::string& base = base_dir_;
  for (const std::string& item : items) {
    bool inside = !has_parent_step(item);
    if (inside && TPath::IsPathAbsolute(item)) {
      const std::string full = TPath::Expand(item);
      // An absolute item can only pass when a base folder was set; with none, it is refused. The
      // folder itself is refused as well, since something must follow it.
      inside = !base.empty() && full.starts_with(base) && full.size() > base.size();
    }
    if (!inside) {
      throw EFileClusterError(
          zuv::format("The file \"%s\" lies outside the cluster folder \"%s\"", item, base_dir_));
    }
  }
  atoms_.clear();
  for (const std::string& item : items)
    AddFileAtom(TPath::IsPathAbsolute(item) ? TPath::Expand(item) : item, 0);
}

// An index outside the list raises std::out_of_range, from the checked access in Files.
void TFileCluster::SetFiles(int32_t index, const TFileAtom& atom) { atom.AssignTo(Files(index)); }

// Counts data, not room: members of 30 and 20 bytes give 50 even when the second starts at offset
// 100.
int64_t TFileCluster::size() const {
  int64_t total = 0;
  for (const auto& a : atoms_) total += a->file_size_;
  return total;
}

// Compares stored names in order. Base folders and sizes take no part, so clusters holding the
// same relative names in different folders are equal.
bool TFileCluster::Equals(const TFileCluster& other) const {
  if (&other == this) return true;
  if (other.atoms_.size() != atoms_.size()) return false;
  for (size_t i = 0; i < atoms_.size(); ++i)
    if (atoms_[i]->file_name_ != other.atoms_[i]->file_name_) return false;
  return true;
}

void TFileCluster::Assign(const TFileCluster& source) {
  if (&source == this) return;
  // Must come before the members are copied, because each copy shortens its path against this
  // folder. Flags such as DeleteOnDestroy are not taken over.
  base_dir_ = source.base_dir_;
  atoms_.clear();
  for (const auto& a : source.atoms_) {
    atoms_.push_back(std::make_unique<TFileAtom>(this));
    a->AssignTo(*atoms_.back());
  }
  relayout();
}

// Members with rooms 100, 0 and 10 and sizes 30, 40 and 5 get the offsets 0, 100 and 140. Taking
// the larger of room and size keeps a member without a limit from overlapping the next one.
void TFileCluster::relayout() {
  int64_t offset = 0;
  for (const auto& a : atoms_) {
    a->offset_ = offset;
    offset += std::max(a->max_file_size_, a->file_size_);
  }
}

// The member is not in the list yet, so its fields are set directly, without a new layout; the
// caller lays the members out once it is inserted. The path goes first, as the size is looked up
// through it.
std::unique_ptr<TFileAtom> TFileCluster::new_atom(std::string_view path, int64_t max_size) {
  auto atom = std::make_unique<TFileAtom>(this);
  atom->SetPath(path);
  atom->file_size_ = TPath::GetFileSize(atom->GetPath());
  atom->original_size_limit_ = max_size;
  atom->max_file_size_ = std::max(max_size, atom->file_size_);
  return atom;
}

TFileAtom& TFileCluster::AddFileAtom(std::string_view path, int64_t max_size) {
  auto atom = new_atom(path, max_size);
  // Data that continues in the next file must be contiguous: after a member with size 30 and room
  // 100, a new one with data starts at 30. An empty new file leaves the room alone, so a writer
  // can still fill the previous member.
  if (atom->file_size_ > 0 && !atoms_.empty() && atoms_.back()->file_size_ > 0)
    atoms_.back()->max_file_size_ = atoms_.back()->file_size_;
  atoms_.push_back(std::move(atom));
  relayout();
  // The reference stays valid while more members are added, since the list holds pointers, and
  // dies when this member is removed.
  return *atoms_.back();
}

TFileAtom& TFileCluster::InsertFileAtom(int32_t index, std::string_view file_name, int64_t max_size) {
  // A negative index also adds at the end. The insertion below leaves the rooms of the neighbours
  // as they are.
  if (index < 0 || index >= Count()) return AddFileAtom(file_name, max_size);
  auto atom = new_atom(file_name, max_size);
  auto it = atoms_.insert(atoms_.begin() + index, std::move(atom));
  relayout();
  return **it;
}

bool TFileCluster::RemoveFileAtom(int32_t index) {
  if (index < 0 || index >= Count()) return false;
  // Destroys the member with any open stream it has, and ends the references to it. The file on
  // disk stays.
  atoms_.erase(atoms_.begin() + index);
  relayout();
  return true;
}

int32_t TFileCluster::IndexAtPos(int64_t pos) const {
  if (pos < 0) return -1;
  for (size_t i = 0; i < atoms_.size(); ++i) {
    const int64_t rel = pos - atoms_[i]->offset_;
    // Tests the size, not the room, so a position in the unused room of a member belongs to none.
    // With size 30 and room 100, position 29 is found and position 50 gives -1.
    if (rel >= 0 && rel < atoms_[i]->file_size_) return static_cast<int32_t>(i);
  }
  return -1;
}

bool TFileCluster::Delete() {
  // A failure is remembered but does not stop the loop, so the remaining files are still deleted.
  // An empty cluster gives true.
  bool all = true;
  for (const auto& a : atoms_)
    if (!a->Delete_File()) all = false;
  return all;
}

bool TFileCluster::Exists() const {
  for (const auto& a : atoms_)
    if (!TPath::FileExists(a->GetPath())) return false;
  return true;
}

bool TFileCluster::Check(std::string& mf) {
  mf.clear();
  for (const auto& a : atoms_) {
    if (!a->Check_file()) {
      mf = a->GetPath();
      return false;
    }
  }
  return true;
}

int32_t TFileCluster::Check_and_fix(std::vector<std::string>* sl) {
  int32_t changed = 0;
  for (const auto& a : atoms_) {
    if (a->Check_file()) continue;
    ++changed;
    const std::string path = a->GetPath();
    if (sl != nullptr) {
      if (TPath::FileExists(path)) {
        sl->push_back(zuv::format("File \"%s\" changed: expected size %d bytes, got %d.", a->file_name_,
                                  a->file_size_, a->check_size_) +
                      "\r\n");
      } else {
        sl->push_back(zuv::format("File \"%s\" not found: expected size %d bytes.", path, a->file_size_) + "\r\n");
      }
    }
    // A member without room of its own keeps taking exactly its size.
    if (a->max_file_size_ == a->file_size_) {
      a->max_file_size_ = a->check_size_;
    } else {
      a->max_file_size_ = std::max(a->max_file_size_, a->check_size_);
    }
    a->file_size_ = a->check_size_;
  }
  // The rooms were changed directly in the loop, so the offsets are stale until this single pass.
  relayout();
  return changed;
}

// Lines are appended to whatever sl already holds, while the result counts only this cluster's
// members.
int32_t TFileCluster::Get_FileList(std::vector<std::string>& sl, bool with_size) const {
  for (const auto& a : atoms_) {
    std::string line = a->GetPath();
    if (with_size) line += "," + std::to_string(a->file_size_);
    sl.push_back(std::move(line));
  }
  return Count();
}

// The tolerance is set on the finished stream, so errors_tolerated, 0 by default, replaces
// whatever value the constructor left.
std::unique_ptr<TFileClusterReadOnlyStream> TFileCluster::GetReadStream(bool use_cache, uint16_t errors_tolerated) {
  auto s = std::make_unique<TFileClusterReadOnlyStream>(*this, use_cache);
  s->SetErrosTolerated(errors_tolerated);
  return s;
}

std::unique_ptr<TFileClusterRWStream> TFileCluster::GetRWStream() {
  return std::make_unique<TFileClusterRWStream>(*this);
}

std::unique_ptr<TFileClusterVoidStream> TFileCluster::GetVoidStream() {
  return std::make_unique<TFileClusterVoidStream>(*this);
}

// The cluster moves into the stream and lives as long as it does, so callers of this form need to
// keep nothing else alive.
std::unique_ptr<TFileClusterReadOnlyStream> TFileCluster::GetReadStream(std::unique_ptr<TFileCluster> cluster,
                                                                        bool use_cache, uint16_t errors_tolerated) {
  auto s = std::make_unique<TFileClusterReadOnlyStream>(std::move(cluster), use_cache);
  s->SetErrosTolerated(errors_tolerated);
  return s;
}

std::unique_ptr<TFileClusterRWStream> TFileCluster::GetRWStream(std::unique_ptr<TFileCluster> cluster) {
  return std::make_unique<TFileClusterRWStream>(std::move(cluster));
}

std::unique_ptr<TFileClusterVoidStream> TFileCluster::GetVoidStream(std::unique_ptr<TFileCluster> cluster) {
  return std::make_unique<TFileClusterVoidStream>(std::move(cluster));
}

// ---------------------------------------------------------------------------
// Builders

void TFileCluster::BuildCluster(std::string_view first_file) {
  const std::string ext = ascii_lower(TPath::ExtractExtension(first_file, false, true));
  if (ext == ".vob") {
    BuildVobReaderCluster(first_file);
  } else if (ext == ".avi" && TPath::FileExists(first_file)) {
    AddFileAtom(first_file, 0);
  } else {
    BuildTsReaderCluster(first_file);
  }
}

void TFileCluster::BuildVobReaderCluster(std::string_view file_name) {
  const std::string folder = folder_of(file_name);
  std::string name = TPath::ExtractFileName(file_name);
  int part = -1;
  if (ascii_upper(name) == "VIDEO_TS.VOB") {
    part = 0;
  } else if (name.size() >= 8 && is_digit(name[7])) {
    part = name[7] - '0';
  }
  // VIDEO_TS.VOB, a menu (part 0) and a name without a digit in that place have no following
  // parts. They are added without asking whether the file exists.
  if (part <= 0) {
    AddFileAtom(file_name, 0);
    return;
  }
  for (int p = part; p <= 9; ++p) {
    // Only the digit is replaced, so the rest of the name keeps its case. From "VTS_02_3.VOB" the
    // search tries parts 3, 4 and so on up to 9, and stops at the first gap.
    name[7] = static_cast<char>('0' + p);
    const std::string path = TPath::Combine(folder, name);
    if (!TPath::FileExists(path)) break;
    AddFileAtom(path, 0);
  }
}

void TFileCluster::BuildVobSetReaderCluster(std::string_view one_file, bool menu) {
  const std::string folder = folder_of(one_file);
  const std::string name = TPath::ExtractFileName(one_file);
  int title_set = 0;
  if (name.size() >= 6 && is_digit(name[4]) && is_digit(name[5])) title_set = (name[4] - '0') * 10 + (name[5] - '0');
  // A name such as "VIDEO_TS.IFO" has no digits at these places and leads to the VOB of the same
  // stem; menu makes no difference then.
  if (title_set == 0) {
    const std::string vob = TPath::ChangeExtension(one_file, ".VOB");
    if (TPath::FileExists(vob)) AddFileAtom(vob, 0);
  } else if (menu) {
    const std::string vob = TPath::Combine(folder, vob_file_name(title_set, 0));
    if (TPath::FileExists(vob)) AddFileAtom(vob, 0);
  } else {
    for (int part = 1; part <= 9; ++part) {
      const std::string vob = TPath::Combine(folder, vob_file_name(title_set, part));
      if (!TPath::FileExists(vob)) break;
      AddFileAtom(vob, 0);
    }
  }
}

void TFileCluster::BuildVobWriterCluster(std::string_view directory, int title_set, bool menu) {
  if (menu) {
    // A menu is a single file, part 0, whatever the title set. Nothing is probed here, as the
    // files to be written need not exist yet.
    AddFileAtom(TPath::Combine(directory, vob_file_name(title_set, 0)), kVobPartLimit);
    return;
  }
  for (int part = 1; part <= 9; ++part)
    AddFileAtom(TPath::Combine(directory, zuv::format("VTS_%.2d_%d.VOB", title_set, part)), kVobPartLimit);
}

void TFileCluster::BuildVobWriterCluster(std::string_view file_name) {
  const std::string folder = folder_of(file_name);
  const std::string name = TPath::ExtractFileName(file_name);
  int title_set = 0, part = 0;
  if (is_vob_file_name(name, title_set, part)) {
    // The base folder is set before the members are added, so that they are stored by name alone.
    if (!folder.empty()) SetBaseDir(folder);
    BuildVobWriterCluster(folder, title_set, part == 0);
  } else if (is_clip_info_name(name)) {
    std::string stream_folder = TPath::ExcludeTrailingPathDelimiter(folder);
    const std::string parent = folder_of(stream_folder);
    // "/d/CLIPINF/00001.clpi" leads to "/d/STREAM/00001.m2ts", and the ".CPI" form to ".MTS". In a
    // folder of another name, the stream file is expected beside the information file.
    if (TPath::ExtractFileName(stream_folder) == "CLIPINF") stream_folder = parent + "STREAM";
    const std::string stream_name = name.substr(0, 5) + (name.ends_with(".CPI") ? ".MTS" : ".m2ts");
    const std::string path = TPath::Combine(stream_folder, stream_name);
    SetBaseDir(folder_of(path));
    AddFileAtom(path, 0);
  } else {
    AddFileAtom(file_name, 0);
  }
}

void TFileCluster::BuildTsReaderCluster(std::string_view first_file) {
  AddFileAtom(first_file, 0);
  const std::string ext = TPath::ExtractExtension(first_file, false, true);
  const std::string stem(first_file.substr(0, first_file.size() - ext.size()));
  // For "clip.ts" the parts are "clip.001", "clip.002" when the first of them exists, and
  // otherwise "clip.ts.001", "clip.ts.002".
  const std::string prefix = TPath::FileExists(stem + ".001") ? stem : std::string(first_file);
  int found = 0;
  for (int n = 1; n <= 998; ++n) {
    const std::string part = zuv::format("%s.%.3d", prefix, n);
    if (!TPath::FileExists(part)) break;
    AddFileAtom(part, 0);
    ++found;
  }
  if (found > 0) return;
  // "clip.01.mts": the numbers after the stem's own digits.
  const size_t dot = stem.rfind('.');
  // Gives up when the stem has no dot, ends in one, or has its last dot in a folder name, as in
  // "/v.1/clip".
  if (dot == std::string::npos || dot + 1 >= stem.size() || stem.find('/', dot) != std::string::npos) return;
  const std::string digits = stem.substr(dot + 1);
  // At most nine digits keep the conversion and the limit below far inside 64 bits.
  if (digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), is_digit)) return;
  const std::string start = stem.substr(0, dot);
  const int width = static_cast<int>(digits.size());
  // The limit is the first number too wide for the field. From "clip.01.mts" the width is 2 and
  // the limit 100, so "clip.02.mts" to "clip.99.mts" are tried until one is missing.
  int64_t limit = 1;
  for (int i = 0; i < width; ++i) limit *= 10;
  for (int64_t n = std::stoll(digits) + 1; n < limit; ++n) {
    const std::string part = zuv::format("%s.%.*d%s", start, width, n, ext);
    if (!TPath::FileExists(part)) break;
    AddFileAtom(part, 0);
  }
}

namespace {
// The name of spanned part `index` (0, 1, ...) of `base_name`.
std::string spanned_name(std::string_view base_name, int index) {
  const std::string ext = TPath::ExtractExtension(base_name, false, true);
  const std::string stem(base_name.substr(0, base_name.size() - ext.size()));
  // Index 0 of "a.dat" gives "a00.dat". A name without an extension gets a closing dot, "a00.";
  // writer and reader both use this function, so their names agree.
  return stem + zuv::format("%2.2d", index) + (ext.empty() ? std::string(".") : ext);
}
}  // namespace

void TFileCluster::BuildSpannedWriterFileCluster(std::string_view base_name, int file_count, int64_t base_size) {
  AddFileAtom(base_name, base_size);
  // The base file is the first of file_count, so one numbered part fewer is added: a count of 3
  // gives the base file, 00 and 01.
  for (int i = 0; i + 1 < file_count; ++i) AddFileAtom(spanned_name(base_name, i), base_size);
}

void TFileCluster::BuildSpannedReaderFileCluster(std::string_view base_name) {
  if (TPath::FileExists(base_name)) AddFileAtom(base_name, 0);
  // A missing base file does not stop the search for numbered parts, but the first missing part
  // does.
  for (int i = 0; i < 100; ++i) {
    const std::string name = spanned_name(base_name, i);
    if (!TPath::FileExists(name)) break;
    AddFileAtom(name, 0);
  }
}

// ---------------------------------------------------------------------------
// Construction

namespace {
std::unique_ptr<TFileCluster> cluster_in(std::string_view folder) {
  auto c = std::make_unique<TFileCluster>();
  c->SetBaseDir(folder);
  return c;
}
}  // namespace

std::unique_ptr<TFileCluster> TFileCluster::CreateCluster(std::string_view first_file) {
  const std::string full = TPath::Expand(first_file);
  auto c = cluster_in(folder_of(full));
  c->BuildCluster(full);
  return c;
}

std::unique_ptr<TFileCluster> TFileCluster::CreateMultifileCluster(std::string_view colon_separated) {
  return CreateMultifileCluster(TPath::SplitPathList(colon_separated));
}

std::unique_ptr<TFileCluster> TFileCluster::CreateMultifileCluster(const std::vector<std::string>& files) {
  auto c = std::make_unique<TFileCluster>();
  // The folder of the first listed file becomes the base even when that file is missing. Files in
  // other folders keep their absolute names.
  if (!files.empty()) c->SetBaseDir(folder_of(TPath::Expand(files.front())));
  for (const std::string& f : files) {
    const std::string full = TPath::Expand(f);
    if (!TPath::FileExists(full)) continue;
    if (c->base_dir_.empty()) c->SetBaseDir(folder_of(full));
    c->AddFileAtom(full, 0);
  }
  return c;
}

std::unique_ptr<TFileCluster> TFileCluster::CreateVobCluster(std::string_view first_file) {
  const std::string full = TPath::Expand(first_file);
  auto c = cluster_in(folder_of(full));
  c->BuildVobReaderCluster(full);
  return c;
}

std::unique_ptr<TFileCluster> TFileCluster::CreateVobCluster(std::string_view folder, int title_set, bool menu_vob) {
  const std::string full = TPath::Expand(folder);
  auto c = cluster_in(full);
  // Part 1 starts a run through the existing parts, while part 0 yields the menu file alone.
  c->BuildVobReaderCluster(TPath::Combine(full, vob_file_name(title_set, menu_vob ? 0 : 1)));
  return c;
}

std::unique_ptr<TFileCluster> TFileCluster::CreateVobSetReaderCluster(std::string_view one_file, bool menu) {
  const std::string full = TPath::Expand(one_file);
  auto c = cluster_in(folder_of(full));
  c->BuildVobSetReaderCluster(full, menu);
  return c;
}

std::unique_ptr<TFileCluster> TFileCluster::CreateTsCluster(std::string_view first_file) {
  const std::string full = TPath::Expand(first_file);
  auto c = cluster_in(folder_of(full));
  c->BuildTsReaderCluster(full);
  return c;
}

std::unique_ptr<TFileCluster> TFileCluster::CreateVobWriterCluster(std::string_view directory, int title_set,
                                                                   bool menu) {
  const std::string full = TPath::Expand(directory);
  auto c = cluster_in(full);
  c->BuildVobWriterCluster(full, title_set, menu);
  return c;
}

std::unique_ptr<TFileClusterReadOnlyStream> TFileCluster::CreateSpannedReaderStream(std::string_view base_file,
                                                                                    bool cached) {
  const std::string full = TPath::Expand(base_file);
  auto c = cluster_in(folder_of(full));
  c->BuildSpannedReaderFileCluster(full);
  return GetReadStream(std::move(c), cached);
}

std::unique_ptr<TFileClusterRWStream> TFileCluster::CreateSpannedWriterStream(std::string_view base_file,
                                                                             int64_t total_size) {
  const std::string full = TPath::Expand(base_file);
  auto c = cluster_in(folder_of(full));
  // The reader finds the base file and at most 100 numbered parts.
  const int64_t count = std::max<int64_t>(total_size, 0) / kSpannedPartSize + 1;
  c->BuildSpannedWriterFileCluster(full, static_cast<int>(std::min<int64_t>(count, 101)), kSpannedPartSize);
  return GetRWStream(std::move(c));
}

}  // namespace zuv
