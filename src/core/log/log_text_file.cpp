// The run's text log file: its name, header block and records, appended by
// the text log dispatcher's worker.
#include "core/log/log_text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <utility>

#include "core/text/format.h"
#include "core/log/log_dispatchers.h"
#include "core/log/log_objects_classes.h"
#include "core/log/log_objects.h"
#include "core/files/path_utils.h"
#include "core/platform/monotonic_clock.h"
#include "core/platform/owned_fd.h"
#include "core/text/utils_bytestring.h"

namespace zuv {

namespace {

constexpr std::string_view kStampFormat = "yyyyymmdd.hhnnss.zzz";
constexpr size_t kPendingLimit = 256 * 1024;  // bytes kept back before a write

std::string now_stamp() { return log_format_date_time(kStampFormat, platform::local_date_time_now()); }

// Splits `text` at CR LF, CR and LF.
template <class Piece>
void for_each_piece(std::string_view text, Piece piece) {
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    piece(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  piece(text.substr(start));
}

// The hash of the record last written for each uid. Uids come from one
// counter, so most are kept in a vector from the first one seen; older ones
// in a map.
class TWrittenRecords {
public:
  // True when `hash` is what was written for `uid`; else it becomes so.
  bool same_or_store(uint32_t uid, uint64_t hash) {
    hash |= 1;  // 0 marks a uid never written
    if (Fdense.empty()) Fbase = uid;
    if (uid >= Fbase && uid - Fbase < kDenseLimit) {
      const size_t i = uid - Fbase;
      if (i >= Fdense.size()) Fdense.resize(std::max<size_t>(i + 1, Fdense.size() * 2), 0);
      return std::exchange(Fdense[i], hash) == hash;
    }
    auto [it, added] = Folder.try_emplace(uid, hash);
    return !added && std::exchange(it->second, hash) == hash;
  }

private:
  static constexpr uint32_t kDenseLimit = 1u << 26;  // 512 MiB of uids at most
  uint32_t Fbase = 0;
  std::vector<uint64_t> Fdense;
  std::unordered_map<uint32_t, uint64_t> Folder;
};

class TLogDispatcherLegacyLogFile final : public TLogDispatcherAbstract {
public:
  TLogDispatcherLegacyLogFile(const std::string& alog_filename, const std::string& aheader_format,
                              bool add_timestamp);
  ~TLogDispatcherLegacyLogFile() override {
    shutdown(true, false);
    close_file();
  }

  bool used_filelist(std::vector<std::string>& list) override {
    list.push_back(Flog_filename);
    return true;
  }

protected:
  void do_dispatch(const ILogEventPtr& evt) override;
  void dispatch_flush(bool last) override;

private:
  bool open_file();
  void close_file();
  void write_pending();
  void append_text(std::string_view utf8);
  std::string header_block(const ILogEventPtr& evt);
  // The record of `evt` in `out` (replaced).
  void record_text(const ILogEventPtr& evt, std::string& out);

  std::string Flog_filename;
  std::string Fheader_format;
  // The worker's own state (and the destructor's, after the worker ended).
  TOwnedFd Ffd;
  bool Fneed_header = false;
  bool Fopen_failure_reported = false;
  TWrittenRecords Fwritten;
  std::string Fpending;                           // UTF-16LE bytes not yet written
  // The worker's buffers for one record, kept so that a record takes no
  // memory of its own once they have grown.
  std::string Frecord;
  std::string Fjoined;
};

TLogDispatcherLegacyLogFile::TLogDispatcherLegacyLogFile(const std::string& alog_filename,
                                                         const std::string& aheader_format, bool add_timestamp)
    : Fheader_format(aheader_format) {
  constexpr ESplitOpts keep_empty{ESplitOpt::include_empty};
  std::vector<std::string> parts;
  if (alog_filename.empty()) {
    parts = TRawByteStringHelper::Split(log_module_name(), ".", keep_empty);
    // A name without a dot keeps it and gets "log" behind it.
    if (parts.size() < 2)
      parts.emplace_back("log");
    else
      parts.back() = "log";
  } else {
    parts = TRawByteStringHelper::Split(alog_filename, ".", keep_empty);
  }
  if (parts.empty()) parts.emplace_back();
  if (add_timestamp) parts.insert(parts.end() - 1, now_stamp());
  Flog_filename = TRawByteStringHelper::Join(parts, ".");
}

bool TLogDispatcherLegacyLogFile::open_file() {
  const std::string folder = TPath::ExtractDirectory(Flog_filename, false);
  if (!folder.empty() && !TPath::DirExists(folder)) TPath::ForceDirectories(folder);
  // The run's log lists every file the user converts: in the program's
  // private tree only the user may read it.
  const int fd =
      ::open(Flog_filename.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, TPath::NewFileMode(Flog_filename));
  if (fd < 0) {
    if (!Fopen_failure_reported)
      log_report_to_stderr("Text log " + Flog_filename, os_error_message("open", errno));
    Fopen_failure_reported = true;
    return false;
  }
  struct stat st {};
  Fneed_header = ::fstat(fd, &st) == 0 && st.st_size == 0;
  Fopen_failure_reported = false;
  Ffd.reset(fd);
  return true;
}

void TLogDispatcherLegacyLogFile::close_file() {
  write_pending();
  Ffd.reset();
}

void TLogDispatcherLegacyLogFile::write_pending() {
  if (Fpending.empty() || !Ffd) return;
  const char* p = Fpending.data();
  size_t left = Fpending.size();
  while (left > 0) {
    const ssize_t n = ::write(Ffd.get(), p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The file is opened again at the next event; what did not go out is lost.
      log_report_to_stderr("Text log " + Flog_filename, os_error_message("write", n < 0 ? errno : EIO));
      Ffd.reset();
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  Fpending.clear();
}

void TLogDispatcherLegacyLogFile::append_text(std::string_view utf8) {
  if (utf8.empty()) return;
  // Plain ASCII, most records, is widened in place.
  if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    const size_t at = Fpending.size();
    Fpending.resize(at + utf8.size() * 2);
    char* out = Fpending.data() + at;
    for (char c : utf8) {
      *out++ = c;
      *out++ = '\0';
    }
    return;
  }
  const std::u16string units = utf8_to_utf16(utf8);
  const size_t at = Fpending.size();
  Fpending.resize(at + units.size() * 2);
  char* out = Fpending.data() + at;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, units.data(), units.size() * 2);
  } else {
    for (char16_t u : units) {
      *out++ = static_cast<char>(u & 0xFF);
      *out++ = static_cast<char>(u >> 8);
    }
  }
}

std::string TLogDispatcherLegacyLogFile::header_block(const ILogEventPtr& evt) {
  TLogFormatSettings fs = log_default_format_settings();
  int32_t group_indent = 4;
  ILogRootPtr root;
  if (evt->have_root(root)) {
    fs = root->Getformat_settings();
    group_indent = root->Getgroup_indent();
  }
  std::string text;
  const auto line = [&text](std::string_view name, std::string_view value) {
    text.append(name).append(value).append("\n");
  };
  line(":zuvlog_version=", "3");
  line(":std_log=", Flog_filename);
  line(":library=", "false");
  line(":app_name=", log_module_name());
  line(":app_version=", log_module_version());
  line(":most_recent=", "last");
  line(":event_header=", Fheader_format);
  line(":LongDateFormat=", fs.LongDateFormat);
  line(":ShortDateFormat=", fs.ShortDateFormat);
  line(":LongTimeFormat=", fs.LongTimeFormat);
  line(":ShortTimeFormat=", fs.ShortTimeFormat);
  line(":status=", "started");
  line(":group_indent=", std::to_string(group_indent));
  text += "\n";
  return text;
}

// The header text, the indentation of the event's depth and its lines; every
// line after the first, and every piece of a line that holds CR or LF, on a
// line of its own that starts with blanks under the first line's text, so
// that no text can start a record of its own.
void TLogDispatcherLegacyLogFile::record_text(const ILogEventPtr& evt, std::string& out) {
  std::string header;
  int32_t depth = 0;
  ILogRootPtr root;
  const ILogEvent& item = *evt;
  if (typeid(item) == typeid(TLogEvent)) {
    // A plain event (its own preprocess): the header, the depth and the
    // root from one walk up the tree.
    auto* const event = static_cast<TLogEvent*>(dynamic_cast<void*>(evt.get()));
    TLogEvent::TTreePlace place = event->tree_place();
    header = event->preprocess_at(place, Fheader_format, true, "\r\n");
    depth = place.depth;
    root = std::move(place.root);
  } else {
    header = evt->preprocess(Fheader_format, true, "\r\n");
    depth = evt->Getdepth();
    evt->have_root(root);
  }
  const int32_t group_indent = root ? root->Getgroup_indent() : 4;
  const size_t blanks = static_cast<size_t>(std::max(0, group_indent * depth));
  const std::vector<std::string> lines = evt->gettextArrayWithIndent(0);
  const size_t indent = std::max<size_t>(1, utf8_char_count(header) + blanks);

  out.clear();
  bool first = true;
  const auto piece = [&](std::string_view text) {
    if (!first) out.append("\n").append(indent, ' ');
    out.append(text);
    first = false;
  };
  if (lines.empty()) {
    for_each_piece(header, piece);
  } else {
    Fjoined.assign(header).append(blanks, ' ').append(lines.front());
    for_each_piece(Fjoined, piece);
    for (size_t i = 1; i < lines.size(); ++i) for_each_piece(lines[i], piece);
  }
  out += "\n";
}

void TLogDispatcherLegacyLogFile::do_dispatch(const ILogEventPtr& evt) {
  if (!Ffd && !open_file()) return;
  if (Fneed_header) {
    Fpending.append("\xFF\xFE");
    Fneed_header = false;
    std::string block;
    try {
      block = header_block(evt);
    } catch (const std::exception&) {
      block = "\n";  // the records still follow an empty line
    }
    append_text(block);
  }
  std::string text;
  try {
    record_text(evt, Frecord);
    // A commit that changed nothing the record shows (a repeat count) adds
    // nothing; a changed record is appended again, the later copy wins.
    if (!Fwritten.same_or_store(evt->Getuid(), std::hash<std::string_view>{}(Frecord))) append_text(Frecord);
  } catch (const std::exception& e) {
    text += "Exception raised in LOG writer thread. Next line contains Exception message.\n";
    bool head = true;
    for_each_piece(e.what(), [&](std::string_view piece) {
      if (!head) text += " ";
      text.append(piece).append("\n");
      head = false;
    });
  }
  append_text(text);
  if (Fpending.size() >= kPendingLimit) write_pending();
}

void TLogDispatcherLegacyLogFile::dispatch_flush(bool last) {
  if (last)
    close_file();
  else
    write_pending();
}

}  // namespace

std::shared_ptr<ILogDispatcher> new_legacy_log_file(const std::string& alog_filename,
                                                    const std::string& aheader_format, bool add_timestamp) {
  return std::make_shared<TLogDispatcherLegacyLogFile>(alog_filename, aheader_format, add_timestamp);
}

std::string log_file_basename(bool add_timestamp) {
  std::string name = TPath::ExtractFileNameNoExtension(log_module_name(), false);
  if (add_timestamp) name += "." + now_stamp();
  return name;
}

std::string log_run_file_path() {
  const std::string work = TPath::ResolveEnvVarReferences("~/.ZUV/pellora/1/work", false);
  return TPath::RemoveDirReferences(TPath::Combine(work, "../log", log_file_basename(true) + ".log"));
}

}  // namespace zuv
