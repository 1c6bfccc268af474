// The engine state, the process-wide executables, the capability queries and
// the engine check.
#include "tessaro_app/v1/tessaro_objects_engine.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "core/text/core_interfaces.h"
#include "core/text/format.h"
#include "core/process/os_runapp.h"
#include "core/process/os_runapp_finder.h"
#include "core/files/path_utils.h"
#include "core/files/path_utils_directory.h"
#include "core/process/threading_utils.h"
#include "core/text/utils_bytestring.h"
#include "core/text/utils_regex.h"
#include "tessaro_app/v1/pellora_settings.h"
#include "tessaro_app/v1/tessaro_objects_ffprobe.h"
#include "tessaro_app/v1/tessaro_task_state.h"
#include "tessaro_app/v1/tessaro_objects_task.h"
#include "tessaro_app/v1/tessaro_task_order.h"
#include "tessaro_app/v1/tessaro_working_folder.h"

namespace pellora {

using zuv::Tlog_kind;

namespace {

// ---------------------------------------------------------------------------
// The engine state

class TFFmpegEngineState final : public Iffmpeg_engine_state, public zuv::TInterfacedObjectWithLog {
public:
  TFFmpegEngineState(const std::string& working_folder, std::shared_ptr<zuv::IAppSettings> settings)
      : settings_(std::move(settings)),
        working_folder_(zuv::TPath::ResolveEnvVarReferences(working_folder)) {
    zuv::ILogGroupPtr group;
    if (log_group_init(group, nullptr)) group->AddLogText("Conversion engine");
  }

  std::string class_name() const override { return "Tffmpeg_conversion_repo"; }

  std::shared_ptr<zuv::IAppSettings> settings() override { return settings_; }

  EFFmpegPrepareState prepare_state() override { return read(prepare_state_); }
  void Setprepare_state(EFFmpegPrepareState state) override { write(prepare_state_, state); }
  std::string working_folder() override { return read(working_folder_); }
  void Setworking_folder(const std::string& folder) override { write(working_folder_, folder); }

  std::vector<std::string> buildconf() override { return read(buildconf_); }
  std::map<std::string, Tffmpeg_format_support> formats() override { return read(formats_); }
  std::map<std::string, Tffmpeg_codec_support> codecs() override { return read(codecs_); }
  std::map<std::string, Tffmpeg_encoder_support> encoders() override { return read(encoders_); }
  std::vector<std::string> bsfs() override { return read(bsfs_); }
  Tffmpeg_software_version_info software_version() override { return read(software_version_); }
  std::vector<Tffmpeg_library_version_info> libraries() override { return read(libraries_); }
  std::vector<Tffmpeg_pixel_format_info> pixel_formats() override { return read(pixel_formats_); }

  void Setbuildconf(std::vector<std::string> lines) override { write(buildconf_, std::move(lines)); }
  void Setformats(std::vector<Tffmpeg_format_support> records) override {
    write(formats_, by_name(std::move(records)));
  }
  void Setcodecs(std::vector<Tffmpeg_codec_support> records) override { write(codecs_, by_name(std::move(records))); }
  void Setencoders(std::vector<Tffmpeg_encoder_support> records) override {
    write(encoders_, by_name(std::move(records)));
  }
  void Setbsfs(std::vector<std::string> names) override { write(bsfs_, std::move(names)); }
  void Setprobe_versions(const Tffmpeg_software_version_info& software,
                         std::vector<Tffmpeg_library_version_info> libraries,
                         std::vector<Tffmpeg_pixel_format_info> pixel_formats) override {
    std::unique_lock l(lock_);
    software_version_ = software;
    libraries_ = std::move(libraries);
    pixel_formats_ = std::move(pixel_formats);
  }

  void register_client(std::shared_ptr<Iffmpeg_conversion_client> client) override {
    write(client_, std::move(client));
  }
  void register_test_client(std::shared_ptr<Iffmpeg_codec_test_client> client) override {
    write(test_client_, std::move(client));
  }
  bool have_client(std::shared_ptr<Iffmpeg_conversion_client>& client) override {
    client = read(client_);
    return client != nullptr;
  }
  bool have_test_client(std::shared_ptr<Iffmpeg_codec_test_client>& client) override {
    client = read(test_client_);
    return client != nullptr;
  }
  void Settask_factory(std::shared_ptr<Iffmpeg_task_factory> factory) override {
    write(task_factory_, std::move(factory));
  }
  std::shared_ptr<Iffmpeg_task_factory> task_factory() override { return read(task_factory_); }
  void Setworking_folder_owner(PWorkingFolderOwnership ownership) override {
    write(working_folder_owner_, std::move(ownership));
  }

  void stop_self_tests() override {
    std::shared_ptr<zuv::IRunApp> run;
    {
      std::unique_lock l(lock_);
      self_tests_stopped_ = true;
      run = self_test_run_;
    }
    // A run that is only being launched is killed by a thread of its own as
    // soon as it runs; one not started yet is killed by the check once it
    // has started it.
    if (run && !run->kill(1)) run->schedule_kill(0, nullptr, 1);
  }
  bool self_tests_stopped() override { return read(self_tests_stopped_); }
  bool Setself_test_run(std::shared_ptr<zuv::IRunApp> run) override {
    std::unique_lock l(lock_);
    if (self_tests_stopped_) {
      self_test_run_.reset();
      return false;
    }
    self_test_run_ = std::move(run);
    return true;
  }

private:
  template <class T>
  T read(const T& field) {
    std::shared_lock l(lock_);
    return field;
  }
  template <class T, class V>
  void write(T& field, V&& value) {
    std::unique_lock l(lock_);
    field = std::forward<V>(value);
  }
  template <class R>
  static std::map<std::string, R> by_name(std::vector<R> records) {
    std::map<std::string, R> dictionary;
    for (R& record : records) {
      std::string name = record.name;
      dictionary[std::move(name)] = std::move(record);
    }
    return dictionary;
  }

  const std::shared_ptr<zuv::IAppSettings> settings_;
  std::shared_mutex lock_;
  EFFmpegPrepareState prepare_state_ = EFFmpegPrepareState::ffprepare_unprepared;
  std::string working_folder_;
  PWorkingFolderOwnership working_folder_owner_;
  std::vector<std::string> buildconf_;
  std::map<std::string, Tffmpeg_format_support> formats_;
  std::map<std::string, Tffmpeg_codec_support> codecs_;
  std::map<std::string, Tffmpeg_encoder_support> encoders_;
  std::vector<std::string> bsfs_;
  Tffmpeg_software_version_info software_version_;
  std::vector<Tffmpeg_library_version_info> libraries_;
  std::vector<Tffmpeg_pixel_format_info> pixel_formats_;
  std::shared_ptr<Iffmpeg_conversion_client> client_;
  std::shared_ptr<Iffmpeg_codec_test_client> test_client_;
  std::shared_ptr<Iffmpeg_task_factory> task_factory_;
  bool self_tests_stopped_ = false;
  std::shared_ptr<zuv::IRunApp> self_test_run_;
};

// ---------------------------------------------------------------------------
// The process-wide executables

struct TEngineModule {
  std::mutex lock;  // the splash sets them, then only the check thread
  std::shared_ptr<zuv::IBinary> ffmpeg;
  std::shared_ptr<zuv::IBinary> ffprobe;
  std::string folder;
  bool is_default = false;
};

TEngineModule& engine_module() {
  static TEngineModule module;
  return module;
}

std::shared_ptr<zuv::IBinary> module_ffmpeg() {
  TEngineModule& m = engine_module();
  std::lock_guard l(m.lock);
  return m.ffmpeg;
}

std::shared_ptr<zuv::IBinary> module_ffprobe() {
  TEngineModule& m = engine_module();
  std::lock_guard l(m.lock);
  return m.ffprobe;
}

// ---------------------------------------------------------------------------
// Running a query

std::string trimmed(const std::string& text) { return zuv::TRawByteStringHelper::Trim(text); }

// Runs the executable with `args` and waits for its end; its output lines
// without their line ends. False, no lines, when it could not run.
bool run_query(const std::shared_ptr<zuv::IBinary>& binary, const std::vector<std::string>& args,
               std::vector<std::string>& lines) {
  lines.clear();
  if (!binary) return false;
  const std::string path = binary->fq_path();
  if (path.empty()) return false;
  std::vector<std::string> argv = {path};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto app = zuv::create_run_app(argv, {}, {});
  app->Setrecord_stdout(true);
  app->Setrecord_stderr(true);
  app->Setline_split(true);
  if (!app->run(false)) return false;
  for (std::string line : app->getstdout_rec()) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    lines.push_back(std::move(line));
  }
  return true;
}

// Runs a listing query and hands every line to `read`, which answers whether
// the line was a record; false when the query could not run.
template <class Record>
bool read_listing(const std::shared_ptr<zuv::IBinary>& binary, const std::vector<std::string>& args,
                  bool (*read)(std::string_view, Record&), std::vector<Record>& records) {
  std::vector<std::string> lines;
  if (!run_query(binary, args, lines)) return false;
  Record record;
  for (const std::string& line : lines)
    if (read(line, record)) records.push_back(std::move(record));
  return true;
}

}  // namespace

std::shared_ptr<Iffmpeg_engine_state> new_ffmpeg_engine_state(const std::string& working_folder,
                                                               std::shared_ptr<zuv::IAppSettings> settings) {
  return std::make_shared<TFFmpegEngineState>(working_folder, std::move(settings));
}

void set_prepare_state(const std::shared_ptr<Iffmpeg_engine_state>& engine, EFFmpegPrepareState state,
                       const std::string& text) {
  engine->Setprepare_state(state);
  std::shared_ptr<Iffmpeg_conversion_client> client;
  if (engine->have_client(client)) client->OnFFmpegPrepareStateChanged(engine, text);
}

// ---------------------------------------------------------------------------
// Executables and sources

bool set_engine_folder(const std::string& folder, bool force, bool is_default) {
  TEngineModule& m = engine_module();
  std::lock_guard l(m.lock);
  const bool changed = force || folder != m.folder || is_default != m.is_default;
  if (changed) {
    // The ffprobe of another folder must not pass for this folder's.
    m.ffprobe.reset();
  }
  if (changed || !m.ffmpeg || !m.ffmpeg->available()) {
    m.folder = folder;
    m.is_default = is_default;
    m.ffmpeg.reset();
    if (!create_ffmpeg_binary(m.ffmpeg, folder, is_default)) return false;
  }
  if (!changed && m.ffprobe && m.ffprobe->available()) return true;
  m.ffprobe.reset();
  return create_ffprobe_binary(m.ffprobe, folder, is_default);
}

bool engine_binaries(std::vector<std::shared_ptr<zuv::IBinary>>& binaries) {
  binaries = {module_ffmpeg(), module_ffprobe()};
  return binaries[0] && binaries[1] && binaries[0]->available() && binaries[1]->available();
}

std::string special_file_kind(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
  if (S_ISFIFO(st.st_mode)) return zuv::translate("a named pipe");
  if (S_ISCHR(st.st_mode))
    return zuv::translate("a character device (a device of the system, such as a terminal, not a file)");
  if (S_ISBLK(st.st_mode)) return zuv::translate("a block device (a disk or a part of one, not a file)");
  if (S_ISSOCK(st.st_mode)) return zuv::translate("a socket");
  return {};
}

bool validate_media_source(const TMedia_source& source, std::vector<std::string>& errors) {
  errors.clear();
  if (source.medias.empty()) {
    errors.push_back(zuv::translate("no source uri provided"));
    return false;
  }
  switch (source.source_type) {
    case eMediaSourceType::media_source_file:
    case eMediaSourceType::media_source_dvd:
    case eMediaSourceType::media_source_concat:
      for (const std::string& path : source.medias) {
        if (zuv::TPath::FileExists(path)) continue;
        const std::string kind = special_file_kind(path);
        errors.push_back(kind.empty() ? zuv::translate_fmt("file not found: %s", path)
                                      : zuv::translate_fmt("%s is not a regular file: %s", path, kind));
      }
      return errors.empty();
    case eMediaSourceType::media_source_bluray:
      if (source.medias.size() == 1 && zuv::TPath::PathExists(source.medias[0])) return true;
      errors.push_back(zuv::translate_fmt("blu-ray root not found: %s", source.medias[0]));
      return false;
    default:
      errors.push_back(zuv::translate("unhandled media source protocol"));
      return false;
  }
}

// ---------------------------------------------------------------------------
// Capability queries

void read_build_configuration(const std::shared_ptr<Iffmpeg_engine_state>& engine) {
  std::vector<std::string> lines;
  std::vector<std::string> kept;
  if (run_query(module_ffmpeg(), {"-hide_banner", "-buildconf"}, lines)) {
    for (const std::string& line : lines)
      if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) kept.emplace_back(trimmed(line));
  }
  engine->Setbuildconf(std::move(kept));
}

namespace {

// A blank as the patterns' "\s" reads it.
bool is_pattern_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

bool read_format_line(std::string_view line, Tffmpeg_format_support& record) {
  // "^\s*([D ])([E ])\s+(\S+)\s+(.+)$", whose flag columns may be blanks
  // among the blanks that open the line: rather than try every length of
  // those, the columns are looked for where they can stand (on the first
  // character after the blanks, on the last blank, or on two spaces at
  // least one blank before the name), the last first as that pattern would.
  // Anchored: " D  matroska,webm   Matroska / WebM" is one format named
  // "matroska,webm", not "Matroska" found further on.
  static const zuv::TPcreRegex rx(R"(^([D ])([E ])\s+(\S+)\s+(.+)$)");
  size_t blanks = 0;
  while (blanks < line.size() && is_pattern_space(line[blanks])) ++blanks;
  std::vector<size_t> starts = {blanks};
  if (blanks >= 1) starts.push_back(blanks - 1);
  if (blanks >= 3) {
    size_t at = blanks - 3;
    while (at > 0 && !(line[at] == ' ' && line[at + 1] == ' ')) --at;
    starts.push_back(at);
  }
  std::vector<std::string> g;
  for (const size_t start : starts) {
    if (!rx.match(line.substr(start), g)) continue;
    record = {};
    record.demux = g[1] == "D";
    record.mux = g[2] == "E";
    record.name = g[3];
    record.description = trimmed(g[4]);
    return true;
  }
  return false;
}

void read_formats(const std::shared_ptr<Iffmpeg_engine_state>& engine) {
  std::vector<Tffmpeg_format_support> records;
  read_listing(module_ffmpeg(), {"-hide_banner", "-formats"}, read_format_line, records);
  engine->Setformats(std::move(records));
}

namespace {

// The names of the last "(decoders: a b )" list of a description
// ("(decoder: a)" too, `kind` "decoder" or "encoder") that opens after its
// first character and that a ")" closes, as ".+\(decoders?:\s?(.+?)\s?\)"
// reads them: the text from the colon (and one blank after it) to the first
// ")" (less one blank before it). Looked for from the end, each place once:
// that pattern tried from every place of a description scans the rest of it
// from each.
void fill_coders(const std::string& description, std::string_view kind, const std::string& codec, bool encoders,
                 std::vector<Tffmpeg_codec_options>& list) {
  const std::string_view text = description;
  const size_t last_close = text.rfind(')');
  if (last_close == std::string_view::npos) return;
  const std::string open = "(" + std::string(kind);
  for (size_t at = text.rfind(open, last_close); at != std::string_view::npos && at > 0;
       at = text.rfind(open, at - 1)) {
    size_t colon = at + open.size();
    if (colon < text.size() && text[colon] == 's') ++colon;
    if (colon >= text.size() || text[colon] != ':') continue;
    const size_t from = colon + 1;
    if (last_close < from + 1) continue;
    size_t begin = from;
    size_t close = text.find(')', from + 1);
    if (is_pattern_space(text[from])) {
      const size_t after_blank = text.find(')', from + 2);
      if (after_blank != std::string_view::npos) {
        begin = from + 1;
        close = after_blank;
      } else {
        close = from + 1;  // the blank alone, before the only ")" after it
      }
    }
    const size_t end = close - 1 > begin && is_pattern_space(text[close - 1]) ? close - 1 : close;
    // The names between blanks, each made once where the list keeps it: no
    // copy of the list's text, no list of names beside it, and the list as
    // large as its names from the start.
    const std::string_view names = text.substr(begin, end - begin);
    auto each_name = [&](auto&& take) {
      for (size_t at = 0; at < names.size();) {
        const size_t blank = std::min(names.find(' ', at), names.size());
        if (blank > at) take(names.substr(at, blank - at));
        at = blank + 1;
      }
    };
    size_t count = 0;
    each_name([&](std::string_view) { ++count; });
    list.clear();
    list.reserve(count);
    each_name([&](std::string_view name) {
      Tffmpeg_codec_options& coder = list.emplace_back();
      coder.format_name = codec;
      coder.codec_id = name;
      coder.is_encoder = encoders;
    });
    return;
  }
}

}  // namespace

bool read_codec_line(std::string_view line, Tffmpeg_codec_support& record) {
  // Anchored as the listing's lines stand: "\s*" tried from every blank of a
  // line costs the square of a run of them.
  static const zuv::TPcreRegex rx(R"(^\s*([D.])([E.])([\w.])([I.])([L.])([S.])\s+([\w._-]+)\s+(.+))");
  std::vector<std::string> g;
  if (!rx.match(line, g)) return false;
  record = {};
  record.decoding = g[1] == "D";
  record.encoding = g[2] == "E";
  record.is_video = g[3] == "V";
  record.is_audio = g[3] == "A";
  record.is_subtt = g[3] == "S";
  record.is_mdata = g[3] == "D";
  record.intra_frame_only = g[4] == "I";
  record.lossy = g[5] == "L";
  record.lossless = g[6] == "S";
  record.name = g[7];
  record.description = trimmed(g[8]);
  if (record.encoding && is_supported_codec(record.name)) {
    fill_coders(record.description, "decoder", record.name, false, record.decoders);
    fill_coders(record.description, "encoder", record.name, true, record.encoders);
  }
  return true;
}

void read_codecs(const std::shared_ptr<Iffmpeg_engine_state>& engine) {
  std::vector<Tffmpeg_codec_support> records;
  read_listing(module_ffmpeg(), {"-hide_banner", "-codecs"}, read_codec_line, records);
  engine->Setcodecs(std::move(records));
}

bool read_encoder_line(std::string_view line, Tffmpeg_encoder_support& record) {
  // Anchored, as the codecs' lines are.
  static const zuv::TPcreRegex rx(R"(^\s*([VAS.])([F.])([S.])([X.])([B.])([D.])\s+([\w._-]+)\s+(.+))");
  std::vector<std::string> g;
  if (!rx.match(line, g)) return false;
  record = {};
  record.is_video = g[1] == "V";
  record.is_audio = g[1] == "A";
  record.is_subtt = g[1] == "S";
  record.frame_level_multithreading = g[2] == "F";
  record.slice_level_multithreading = g[3] == "S";
  record.is_experimental = g[4] == "X";
  record.draw_horizontal_band = g[5] == "B";
  record.direct_rendering = g[6] == "D";
  record.name = g[7];
  record.description = trimmed(g[8]);
  return true;
}

void read_encoders(const std::shared_ptr<Iffmpeg_engine_state>& engine) {
  const std::shared_ptr<IEncoderDictionary> catalogue = encoder_dictionary();
  catalogue->Setworking_directory(engine->working_folder());
  const std::shared_ptr<zuv::IBinary> ffmpeg = module_ffmpeg();
  catalogue->Setffmpeg_binary(ffmpeg);

  std::vector<Tffmpeg_encoder_support> records;
  read_listing(ffmpeg, {"-hide_banner", "-encoders"}, read_encoder_line, records);
  for (const Tffmpeg_encoder_support& r : records) catalogue->mark_encoder_available(r.name);
  engine->Setencoders(std::move(records));
}

void log_encoder_availability(const std::shared_ptr<Iffmpeg_engine_state>& engine) {
  for (const std::shared_ptr<IffmpegEncoder>& encoder : encoder_dictionary()->all_encoders()) {
    const std::string name = encoder->long_name();
    if (!encoder->is_available()) {
      engine->AddLog(Tlog_kind::LK_WARNING, "Unavailable encoder: %s", name);
    } else if (!encoder->is_working()) {
      engine->AddLog(Tlog_kind::LK_WARNING, "Unsupported encoder: %s", name);
    } else {
      zuv::ILogEventPtr event;
      if (!engine->AddLog(event, Tlog_kind::LK_INFO, "Available encoder: %s", name) || !event) continue;
      const zuv::TVarRec speed[] = {zuv::to_varrec(static_cast<double>(encoder->speed()))};
      event->AddLogText("Estimated speed: x%.2f", std::span<const zuv::TVarRec>(speed));
      event->commit();
    }
  }
}

void read_bitstream_filters(const std::shared_ptr<Iffmpeg_engine_state>& engine) {
  std::vector<std::string> lines;
  if (!run_query(module_ffmpeg(), {"-hide_banner", "-bsfs"}, lines)) return;
  std::vector<std::string> names;
  for (const std::string& line : lines) {
    const std::string name = trimmed(line);
    if (!name.empty() && name.back() != ':') names.emplace_back(name);
  }
  engine->Setbsfs(std::move(names));
}

void read_probe_versions(const std::shared_ptr<Iffmpeg_engine_state>& engine) {
  std::vector<std::string> lines;
  if (!run_query(module_ffprobe(),
                 {"-hide_banner", "-show_program_version", "-show_library_versions", "-show_versions",
                  "-show_pixel_formats", "-hide_banner"},
                 lines))
    return;
  const Pffprobe_section root = new_ffprobe_section("ffprobe");
  struct TClear {
    const Pffprobe_section& section;
    ~TClear() { section->clear(); }
  } clear_at_end{root};
  if (!root->parse_array(lines)) return;

  Tffmpeg_software_version_info software;
  std::vector<Pffprobe_section> found;
  if (root->have_sections("PROGRAM_VERSION", found, false)) found.front()->rtti_assignto(software);
  found.clear();
  root->have_sections("LIBRARY_VERSION", found, false);
  std::vector<Tffmpeg_library_version_info> libraries(found.size());
  for (size_t i = 0; i < found.size(); ++i) found[i]->rtti_assignto(libraries[i]);
  found.clear();
  root->have_sections("PIXEL_FORMAT", found, false);
  std::vector<Tffmpeg_pixel_format_info> pixel_formats(found.size());
  for (size_t i = 0; i < found.size(); ++i) found[i]->rtti_assignto(pixel_formats[i]);
  engine->Setprobe_versions(software, std::move(libraries), std::move(pixel_formats));
}

// ---------------------------------------------------------------------------
// Self-tests and cached tasks

void run_encoder_tests(const std::shared_ptr<Iffmpeg_engine_state>& engine) {
  if (!module_ffmpeg()) return;
  const std::shared_ptr<IEncoderDictionary> catalogue = encoder_dictionary();
  catalogue->Setworking_directory(engine->working_folder());
  ZUV_ASSERT(catalogue->have_ffmpeg_binary(), "the encoder catalogue has no ffmpeg executable");

  std::lock_guard one_at_a_time(encoder_self_test_lock());
  std::vector<TffmpegTestRun> runs;
  if (catalogue->prepare_tests({}, runs, false) == 0) return;
  sort_test_runs(runs);

  std::shared_ptr<Iffmpeg_codec_test_client> client;
  engine->have_test_client(client);
  if (client) client->OnFFmpegCodecTestsListStart(engine, runs);
  // The client hears of the end of every run and of the list, also when a
  // run raised.
  struct TListEnd {
    const std::shared_ptr<Iffmpeg_codec_test_client>& client;
    const std::shared_ptr<Iffmpeg_engine_state>& engine;
    const std::vector<TffmpegTestRun>& runs;
    ~TListEnd() {
      if (client) client->OnFFmpegCodecTestsListCompleted(engine, runs);
    }
  } list_end{client, engine, runs};

  for (TffmpegTestRun& run : runs) {
    set_prepare_state(engine, EFFmpegPrepareState::ffprepare_check_codecs, run.test_item.description());
    if (client) client->OnFFmpegCodecTestBegin(engine, run);
    struct TRunEnd {
      const std::shared_ptr<Iffmpeg_codec_test_client>& client;
      const std::shared_ptr<Iffmpeg_engine_state>& engine;
      const TffmpegTestRun& run;
      ~TRunEnd() {
        if (client) client->OnFfmpegCodecTestEnd(engine, run);
      }
    } run_end{client, engine, run};
    // A stopped engine stores no result for the cut run nor the rest.
    if (!engine->Setself_test_run(run.runapp)) return;
    run.runapp->run(true);
    // A stop that came before the start found nothing to kill.
    if (engine->self_tests_stopped()) run.runapp->schedule_kill(0, nullptr, 1);
    int64_t id = 0, tag = 0;
    zuv::ERunAppTerminationReason reason{};
    uint32_t code = 0;
    run.runapp->WaitAppStop(id, tag, reason, code);
    const bool stopped = !engine->Setself_test_run(nullptr);
    if (stopped) return;
    run.encoder->test_analyse_result(run);
  }
  // The reason is logged by the save; what follows from it is told here.
  const zuv::TResult kept = catalogue->json_save();
  if (!kept.ok()) engine->AddLog(Tlog_kind::LK_WARNING, "The encoders are tested again at the next start");
}

namespace {

// Threads that read the files of restored tasks at once: reading and parsing
// thousands of them one after the other would hold the start for seconds.
constexpr unsigned kRestoreThreads = 4;

// Runs `work(n)` for every n below `count`, on up to kRestoreThreads threads
// at once (this one among them); returns when all are done.
void for_each_at_once(size_t count, const std::function<void(size_t)>& work) {
  std::atomic<size_t> next{0};
  const auto take = [&] {
    for (size_t n = next++; n < count; n = next++) work(n);
  };
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kRestoreThreads);
  zuv::TOwnedThreads helpers{"load_cached_tasks"};
  for (unsigned t = 1; t < threads && t < count; ++t) helpers.start(take);
  take();
  // The helpers are joined as `helpers` goes.
}

}  // namespace

void load_cached_tasks(const std::shared_ptr<Iffmpeg_engine_state>& engine) {
  const std::shared_ptr<Iffmpeg_task_factory> factory = engine->task_factory();
  if (!factory) return;
  std::shared_ptr<Iffmpeg_conversion_client> client;
  // In the order the tasks were first added (a file without its stamp first,
  // by name).
  const std::vector<std::string> found = zuv::TDirectory::GetFiles(engine->working_folder(), "meta_*.json", false);
  std::vector<std::pair<int64_t, std::string>> stamped(found.size());
  std::vector<char> usable(found.size(), 0);
  for_each_at_once(found.size(), [&](size_t n) {
    stamped[n] = {task_added_stamp(found[n]), found[n]};
    // A file the reader refused is set aside (and logged) by then.
    usable[n] = zuv::TPath::FileExists(found[n]) ? 1 : 0;
  });
  std::vector<std::pair<int64_t, std::string>> files;
  for (size_t n = 0; n < found.size(); ++n)
    if (usable[n]) files.push_back(std::move(stamped[n]));
  std::sort(files.begin(), files.end());
  std::vector<std::shared_ptr<Iffmpeg_conversion_task>> tasks(files.size());
  const auto create = [&](size_t n) { tasks[n] = factory->CreateFromCache(files[n].second); };
  if (factory->creates_at_once()) {
    for_each_at_once(files.size(), create);
  } else {
    for (size_t n = 0; n < files.size(); ++n) create(n);
  }
  for (const std::shared_ptr<Iffmpeg_conversion_task>& task : tasks) {
    if (!task) continue;
    const TTaskStatus status = task->status();
    if (status.state == ts_invalid || !factory->add_task(task)) continue;
    if (engine->have_client(client)) client->OnConversionTaskStateChanged(task, status);
  }
}

// ---------------------------------------------------------------------------
// The check

namespace {

// The lines of one executable in the error event of a failed search.
struct TBinaryTexts {
  const char* path;       // "FFmpeg path: %s"
  const char* version;    // "FFmpeg version: %s"
  const char* not_found;  // "FFmpeg was not found"
};
constexpr TBinaryTexts kFfmpegTexts{"FFmpeg path: %s", "FFmpeg version: %s", "FFmpeg was not found"};
constexpr TBinaryTexts kFfprobeTexts{"FFprobe path: %s", "FFprobe version: %s", "FFprobe was not found"};

void add_binary_lines(const zuv::ILogEventPtr& event, const std::shared_ptr<zuv::IBinary>& binary,
                      const TBinaryTexts& texts) {
  if (!binary) {
    event->AddLogText(texts.not_found);
    return;
  }
  const std::string path_text = binary->fq_path();
  const std::string version_text = binary->version();
  const zuv::TVarRec path[] = {zuv::to_varrec(path_text)};
  const zuv::TVarRec version[] = {zuv::to_varrec(version_text)};
  event->AddLogText(texts.path, std::span<const zuv::TVarRec>(path));
  event->AddLogText(texts.version, std::span<const zuv::TVarRec>(version));
}

void log_binary_found(const std::shared_ptr<Iffmpeg_engine_state>& engine,
                      const std::shared_ptr<zuv::IBinary>& binary, const TBinaryTexts& texts) {
  zuv::ILogEventPtr event;
  if (!engine->AddLog(event, Tlog_kind::LK_VERBOSE, texts.path, binary->fq_path()) ||
      !event)
    return;
  const std::string version_text = binary->version();
  const zuv::TVarRec version[] = {zuv::to_varrec(version_text)};
  event->AddLogText("version: %s", std::span<const zuv::TVarRec>(version));
  event->commit();
}

void check_steps(const std::shared_ptr<Iffmpeg_engine_state>& engine) {
  using S = EFFmpegPrepareState;
  bool is_default = false;
  const std::string folder = engine_folder(is_default, engine->settings());

  std::string work = engine->working_folder();
  // The tasks' records are read back as the program's own: a folder others
  // may write to is not used (before the touch, and after it made the folder).
  const auto refused = [&engine, &work] {
    const std::string refusal = working_folder_refusal(work);
    if (refusal.empty()) return false;
    zuv::ILogEventPtr event;
    if (engine->AddLog(event, Tlog_kind::LK_ERROR, "The working folder is refused: other users could put files there") &&
        event) {
      event->AddLogText(std::string_view(refusal));
      event->commit();
    }
    set_prepare_state(engine, S::ffprepare_failed, refusal);
    return true;
  };
  if (refused()) return;
  if (zuv::TPath::Touch(work, "pellora_touch", 16777216) != zuv::ETouchResult::TOUCH_OK) {
    zuv::ILogEventPtr event;
    if (engine->AddLog(event, Tlog_kind::LK_ERROR, "Unable to obtain write access to the working folder") && event) {
      event->AddLogText("folder: \"" + engine->working_folder() + "\"");
      event->commit();
    }
    set_prepare_state(engine, S::ffprepare_failed,
                      zuv::translate("Working folder is either not available or can't be written"));
    return;
  }
  if (refused()) return;
  // Nothing of the folder is used while another running program owns it:
  // not its tasks, nor the self-tests' outputs.
  zuv::TResultOf<PWorkingFolderOwnership> owned = own_working_folder(work);
  if (!owned.ok()) {
    zuv::ILogEventPtr event;
    if (engine->AddLog(event, Tlog_kind::LK_ERROR, "The working folder is not this run's") && event) {
      event->AddLogText(std::string_view(owned.reason()));
      event->commit();
    }
    set_prepare_state(engine, S::ffprepare_failed, owned.reason());
    return;
  }
  engine->Setworking_folder_owner(std::move(owned).value());

  if (!set_engine_folder(folder, false, is_default)) {
    zuv::ILogEventPtr event;
    if (engine->AddLog(event, Tlog_kind::LK_ERROR, "FFmpeg and/or FFprobe are not available") && event) {
      add_binary_lines(event, module_ffmpeg(), kFfmpegTexts);
      add_binary_lines(event, module_ffprobe(), kFfprobeTexts);
      event->commit();
    }
    set_prepare_state(engine, S::ffprepare_failed, zuv::translate("Engine binaries not found"));
    return;
  }
  log_binary_found(engine, module_ffmpeg(), kFfmpegTexts);
  log_binary_found(engine, module_ffprobe(), kFfprobeTexts);

  auto step = [&engine](S state, const char* text) { set_prepare_state(engine, state, zuv::translate(text)); };
  step(S::ffprepare_check_ffmpeg, "Check engine build configuration");
  read_build_configuration(engine);
  step(S::ffprepare_check_ffmpeg, "Check engine output formats");
  read_formats(engine);
  step(S::ffprepare_check_ffmpeg, "Check engine decoders");
  read_codecs(engine);
  step(S::ffprepare_check_ffmpeg, "Check engine encoders");
  read_encoders(engine);
  std::shared_ptr<Iffmpeg_codec_test_client> test_client;
  if (engine->have_test_client(test_client))
    test_client->OnFFmpegCodecListInitialized(engine, encoder_dictionary()->all_encoders());
  step(S::ffprepare_check_ffmpeg, "Check engine filters");
  read_bitstream_filters(engine);
  step(S::ffprepare_check_codecs, "Check available encoders");
  run_encoder_tests(engine);
  if (engine->self_tests_stopped()) {
    set_prepare_state(engine, S::ffprepare_shutdown, zuv::translate("Engine is shutting down"));
    return;
  }
  // Logged once the self-tests ran: before them every present encoder of a
  // new build would read as unsupported.
  log_encoder_availability(engine);
  step(S::ffprepare_check_ffprobe, "Check probe engine");
  read_probe_versions(engine);
  step(S::ffprepare_load_cache, "load encoding tasks");
  load_cached_tasks(engine);
  step(S::ffprepare_ok, "SUCCESS: Conversion engine ready");
}

}  // namespace

void engine_check(const std::shared_ptr<Iffmpeg_engine_state>& engine) {
  try {
    check_steps(engine);
  } catch (const std::exception& e) {
    // Without an end state queued conversions would wait for ever.
    engine->AddLog(Tlog_kind::LK_ERROR, std::string_view(e.what()));
    set_prepare_state(engine, EFFmpegPrepareState::ffprepare_failed,
                      zuv::translate_fmt("Engine check failed: %s", std::string(e.what())));
  }
}

}  // namespace pellora
