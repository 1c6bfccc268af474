/*
 * Makes still pictures of a conversion task's source with FFmpeg and keeps JSON records of them,
 * so that a later run can do without FFmpeg. A started maker works on its own thread: it loads
 * what the cache holds, then runs FFmpeg if pictures are lacking. These arrive as PNG bytes
 * through a named pipe or as numbered files announced by FFmpeg's progress lines. Unless clear()
 * cuts the run off, it ends in end_of_run(), which sets the final state and tells the client.
 * Callbacks and readers share the fields under FMrew, which is released before the client is
 * called.
 */
#include "tessaro_app/v1/tessaro_thumber.h"
#include "core/platform/caught.h"

#include <algorithm>
#include <chrono>
#include <shared_mutex>
#include <thread>
#include <utility>

#include "core/files/atomic_file.h"
#include "core/files/file_set_aside.h"
#include "core/log/log_interfaces.h"
#include "core/text/encodings.h"
#include "core/text/enum_texts.h"
#include "core/text/format.h"
#include "core/text/guarded_fields.h"
#include "core/process/os_runapp.h"
#include "core/process/os_runapp_finder.h"
#include "core/files/path_utils.h"
#include "core/process/threading_utils.h"
#include "core/process/utils_named_pipes.h"
#include "core/text/utils_text_numbers.h"
#include "tessaro_app/v1/tessaro_interfaces.h"
#include "tessaro_app/v1/tessaro_objects_bluray.h"
#include "tessaro_app/v1/tessaro_owned_task.h"

namespace pellora {

const Tthumb_options kDefaultThumbOptions{};

namespace {

// The placeholder a cache base carries until a frame number is known. fill_frame_number() and
// ffmpeg_file_pattern() both look for exactly this text, so a change here must suit both, or
// FFmpeg writes files under names the thumbnails do not look for.
constexpr std::string_view kFramePattern = "%.4d";
// How long the end of a piped run waits for FFmpeg's connection once the
// process has ended: a connection it made is waiting to be accepted by then.
constexpr uint32_t kLateConnectionMs = 1000;

std::string number_text(double value) { return zuv::float_to_text(value); }

// `pattern` with its last "%.4d" replaced by the frame number in at least
// four digits.
std::string fill_frame_number(const std::string& pattern, int32_t frame_number) {
  // The last match counts, because the folder in front of the file name may hold the same text.
  // Frame 7 turns "thumb_ab_%.4d" into "thumb_ab_0007", and frame 12345 gives "thumb_ab_12345".
  const size_t at = pattern.rfind(kFramePattern);
  if (at == std::string::npos) return pattern;
  return pattern.substr(0, at) + zuv::format("%.4d", frame_number) + pattern.substr(at + kFramePattern.size());
}

// FFmpeg's numbered-file pattern of a cache base: its "%.4d" as "%04d", any
// other "%" doubled.
std::string ffmpeg_file_pattern(const std::string& cache_base) {
  // Turns "50%/thumb_ab_%.4d" into "50%%/thumb_ab_%04d.png": FFmpeg reads a single "%" as the
  // start of a number field, so one that belongs to the path must be doubled. Without a
  // placeholder `at` is npos, which no index reaches, and every "%" is doubled.
  const size_t at = cache_base.rfind(kFramePattern);
  std::string pattern;
  for (size_t i = 0; i < cache_base.size(); ++i) {
    if (i == at) {
      pattern += "%04d";
      // The loop's own ++i passes the placeholder's last character.
      i += kFramePattern.size() - 1;
    } else {
      pattern += cache_base[i];
      if (cache_base[i] == '%') pattern += '%';
    }
  }
  return pattern + ".png";
}

// Reads a member of the wanted JSON type; false when it is there with
// another type (a missing member leaves the value as it is).
template <class Check>
bool member_of_type(const nlohmann::ordered_json& object, const char* key, Check is_type,
                    const nlohmann::ordered_json*& value) {
  value = nullptr;
  const auto it = object.find(key);
  if (it == object.end()) return true;
  // A JSON null is a member of another type too, so it is refused and not treated as missing.
  if (!is_type(*it)) return false;
  // Points into `object`, so it may be used only as long as that object lives and is not changed.
  value = &*it;
  return true;
}

// ---------------------------------------------------------------------------
// TThumb

class TThumb final : public IThumbPrivate, public std::enable_shared_from_this<TThumb>, private zuv::TGuardedFields {
public:
  TThumb(const std::shared_ptr<IThumberPrivate>& thumber, int32_t frame_number)
      : FThumber(thumber), Fframe_number(frame_number) {}

  // Each getter takes the lock for itself. Two calls, say size() and then bitmap_data(), can
  // therefore see the thumbnail before and after a load.
  int32_t frame_number() override { return get(Fframe_number); }
  TSize size() override { return get(Fsize); }
  double timestamp() override { return get(Ftimestamp); }
  ethumb_flags flags() override { return get(FFlags); }
  std::vector<uint8_t> bitmap_data() override { return get(Fbitmap_data); }

  bool LoadFromJson(const nlohmann::ordered_json& object) override {
    if (!object.is_object()) return false;
    const nlohmann::ordered_json *frame, *base, *data, *time, *width, *height, *flags;
    auto is_int = [](const nlohmann::ordered_json& j) { return j.is_number_integer(); };
    auto is_number = [](const nlohmann::ordered_json& j) { return j.is_number(); };
    auto is_text = [](const nlohmann::ordered_json& j) { return j.is_string(); };
    // member_of_type() sets its pointer before it can fail, so once this chain has passed, all
    // seven pointers are set, to null for a missing member.
    if (!member_of_type(object, "frame_number", is_int, frame) || !member_of_type(object, "cache_base", is_text, base) ||
        !member_of_type(object, "bitmap_data", is_text, data) || !member_of_type(object, "timestamp", is_number, time) ||
        !member_of_type(object, "width", is_int, width) || !member_of_type(object, "height", is_int, height) ||
        !member_of_type(object, "flags", is_text, flags))
      return false;
    // Everything is read into locals first, so a record refused up to the lock below leaves the
    // thumbnail as it was.
    int32_t frame_number = 0;
    TSize size;
    if (frame && !value_from_json(frame_number, *frame)) return false;
    if (width && !value_from_json(size.width, *width)) return false;
    if (height && !value_from_json(size.height, *height)) return false;
    std::vector<uint8_t> bytes;
    // Text that is no valid base64 does not refuse the record. It counts as no data, and the
    // picture file may still supply the picture if the flags name one.
    if (data && !zuv::base64_decode_str(data->get<std::string>(), bytes)) bytes.clear();
    ethumb_flags set;
    if (flags) zuv::string_to_set(set, flags->get<std::string>());
    bool loaded;
    bool load_file;
    {
      std::unique_lock lock(FMrew);
      Fframe_number = frame_number;
      // The record's "cache_base" is not taken: a picture file is read only
      // from the cache folder, by the task's id (set_options).
      Fbitmap_data = std::move(bytes);
      Ftimestamp = time ? time->get<double>() : 0.0;
      Fsize = size;
      FFlags = set;
      // Frame numbers start at 1, so 0 means that the record had none. The load then fails
      // although the fields have already been replaced.
      loaded = Fframe_number != 0;
      load_file = FFlags.contains(ethumb_flag::tf_bitmap_file_available) && Fbitmap_data.empty();
    }
    // Called after the lock is released, because load_png_file() takes FMrew itself and the mutex
    // is not recursive. No retries here: a cached file is either there already or the load fails.
    if (loaded && load_file) loaded = load_png_file(0);
    if (loaded) {
      // Marks the thumbnail as coming from the cache, so that the SaveToJson(nullptr) in
      // add_thumb() does not write its record again.
      std::unique_lock lock(FMrew);
      FFlags.include(ethumb_flag::tf_cache_saved);
    }
    return loaded;
  }

  // With an object given, the members go into it and no file is touched. With nullptr, the record
  // goes to "<cache base>.json", which needs set_options() to have been called.
  void SaveToJson(nlohmann::ordered_json* object) override {
    if (object) {
      std::shared_lock lock(FMrew);
      write_members(*object);
      return;
    }
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    std::string path;
    {
      std::shared_lock lock(FMrew);
      if (Fcache_base.empty() || FFlags.contains(ethumb_flag::tf_cache_saved)) return;
      path = Fcache_base + ".json";
      // A record that is already on the disk is kept and not overwritten.
      if (zuv::TPath::FileExists(path)) return;
      write_members(record);
    }
    // The record is a finished copy by now, so the disk is written without the lock and readers do
    // not wait for it. A failed save is only logged; the thumbnail itself stays usable.
    const zuv::TResult saved = zuv::TAtomicFileWriter::try_save(path, json_document_text(record), true);
    if (!saved.ok())
      zuv::log_root_add_commit(zuv::Tlog_kind::LK_WARNING, "The thumbnail cannot be kept: %s", saved.reason());
  }

  bool bitmap_loadable() override {
    const ethumb_flags set = flags();
    return set.contains(ethumb_flag::tf_bitmap_file_available) || set.contains(ethumb_flag::tf_bitmap_data_available);
  }

  bool create_data_stream(std::unique_ptr<zuv::TStream>& stream) override {
    std::shared_lock lock(FMrew);
    // Both conditions are needed: a picture known only as a file has no bytes to stream until
    // load_png_file() has read it. On false, `stream` is left as it was.
    if (Fbitmap_data.empty() || !FFlags.contains(ethumb_flag::tf_bitmap_data_available)) return false;
    stream = std::make_unique<zuv::TMemoryStream>(Fbitmap_data);
    return true;
  }

  void async_load() override {
    // The captured pointer keeps the thumbnail alive until its thread is done. Five retries make
    // six attempts with 200 ms between them, so the thread sleeps for at most one second in all.
    Fthreads.start([self = shared_from_this()] { self->load_png_file(5); });
  }

  bool load_cache() override {
    // Empty until set_options() has run, so that call must come first, as it does in the cache
    // pass of make_thumbnails().
    const std::string base = get(Fcache_base);
    if (base.empty()) return false;
    std::string text;
    if (!zuv::TPath::FileExists(base + ".json") || !zuv::TFile::ReadRawByteStringFile(base + ".json", text))
      return false;
    nlohmann::ordered_json object;
    return zuv::read_file_json(base + ".json", text, object) && LoadFromJson(object);
  }

  void set_options(const Tthumb_options& options) override {
    std::unique_lock lock(FMrew);
    // The number is filled in at this moment: `options.cache_path` must still hold its
    // placeholder, and a later change of Fframe_number does not alter the path.
    Fcache_base = fill_frame_number(options.cache_path, Fframe_number);
  }

  void set_timestamp(double days) override {
    std::unique_lock lock(FMrew);
    Ftimestamp = days;
    FFlags.include(ethumb_flag::tf_timestamp_available);
  }

  bool set_png_data(const zuv::TPngTransportRecord& png) override {
    // A record without bytes changes nothing, so the flags never announce data on account of an
    // empty picture.
    if (png.data.empty()) return false;
    std::unique_lock lock(FMrew);
    Fsize = {static_cast<int32_t>(png.width), static_cast<int32_t>(png.height)};
    Fbitmap_data = png.data;
    FFlags.include(ethumb_flag::tf_size_available);
    FFlags.include(ethumb_flag::tf_bitmap_data_available);
    return true;
  }

  bool load_png_file(int32_t retries) override {
    std::string base;
    {
      std::shared_lock lock(FMrew);
      // A thumbnail that holds a picture is not read again, and the answer is false although the
      // picture is there. False therefore does not mean that there is no picture.
      if (Fbitmap_data.size() > 32) return false;
      // The path is copied so that the waits and the file reads below run without the lock.
      base = Fcache_base;
    }
    std::string bytes;
    bool read = false;
    if (!base.empty()) {
      const std::string path = base + ".png";
      // A negative `retries` counts as 0, so the file is looked for at least once.
      for (int32_t attempt = 0; attempt <= std::max(retries, 0); ++attempt) {
        // A retry back-off: the picture may still be on its way to the disk.
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (zuv::TPath::FileExists(path) && zuv::TFile::ReadRawByteStringFile(path, bytes)) {
          read = true;
          break;
        }
      }
    }
    if (!read) return false;
    const auto demuxer = zuv::create_png_demuxer();
    zuv::TPngTransportRecord png;
    demuxer->push_data(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    if (!demuxer->have_png(png, true)) return false;
    std::unique_lock lock(FMrew);
    Fbitmap_data = std::move(png.data);
    Fsize = {static_cast<int32_t>(png.width), static_cast<int32_t>(png.height)};
    FFlags.include(ethumb_flag::tf_size_available);
    FFlags.include(ethumb_flag::tf_bitmap_file_available);
    FFlags.include(ethumb_flag::tf_bitmap_data_available);
    return true;
  }

  void clear_thumber() override {
    std::unique_lock lock(FMrew);
    FThumber.reset();
  }

private:
  void write_members(nlohmann::ordered_json& object) const {
    object["frame_number"] = Fframe_number;
    object["cache_base"] = Fcache_base;
    if (!Fbitmap_data.empty()) object["bitmap_data"] = zuv::base64_encode(Fbitmap_data);
    object["timestamp"] = Ftimestamp;
    object["width"] = Fsize.width;
    object["height"] = Fsize.height;
    object["flags"] = zuv::set_to_string(FFlags, true);
  }

  // Weak: a maker keeps its thumbnails, and must still go when its owner drops it.
  std::weak_ptr<IThumberPrivate> FThumber;
  int32_t Fframe_number = 0;
  // The path of this one picture without an extension, its number filled in; ".png" and ".json"
  // are appended where a file is needed.
  std::string Fcache_base;
  std::vector<uint8_t> Fbitmap_data;
  // In days, the unit set_timestamp() takes: 0.5 is twelve hours into the source.
  double Ftimestamp = 0;
  TSize Fsize;
  ethumb_flags FFlags;
  zuv::TOwnedThreads Fthreads{"TThumb"};
};

// ---------------------------------------------------------------------------
// TThumber

class TThumber final : public IThumberPrivate,
                       public zuv::INamedPipeDataSink,
                       public zuv::INamedPipeServerSink,
                       public zuv::IAppStartStopSink,
                       public zuv::IAppStdHandleSink,
                       public std::enable_shared_from_this<TThumber>,
                       private zuv::TGuardedFields {
public:
  TThumber(const Pconversion_task& task, std::shared_ptr<zuv::IBinary> ffmpeg)
      : Fffmpeg_binary(std::move(ffmpeg)), Foptions(kDefaultThumbOptions), Fconverter(task) {}

  ~TThumber() override { clear(); }

  // --- IThumber

  ethumber_state state() override { return get(Fstate); }
  std::vector<std::shared_ptr<IThumb>> thumbs() override {
    std::shared_lock lock(FMrew);
    // A copy of the list, so the caller can walk it while a run adds to or clears the maker's own.
    return {FThumbs.begin(), FThumbs.end()};
  }
  std::shared_ptr<IThumb> getthumb(int32_t index) override {
    std::shared_lock lock(FMrew);
    // at() throws std::out_of_range for an index outside the list. A negative index becomes a huge
    // size_t and throws as well.
    return FThumbs.at(static_cast<size_t>(index));
  }
  int32_t thumb_count() override {
    std::shared_lock lock(FMrew);
    return static_cast<int32_t>(FThumbs.size());
  }
  int32_t thumbs_total() override { return get(Fthumbs_total); }
  std::string uri() override { return get(Furi); }
  Pconversion_task converter() override { return get(Fconverter).lock(); }
  Tthumb_options Getoptions() override { return get(Foptions); }
  void Setoptions(const Tthumb_options& options) override {
    std::unique_lock lock(FMrew);
    Foptions = options;
  }
  void register_client(const std::shared_ptr<IThumberClient>& client) override {
    std::unique_lock lock(FMrew);
    Fclient = client;
  }

  void clear() override {
    std::shared_ptr<zuv::IRunApp> run;
    std::shared_ptr<zuv::INamedPipeServer> server;
    std::shared_ptr<IThumberClient> client;
    {
      std::unique_lock lock(FMrew);
      // The members are moved into locals, so that what they held is let go after the lock is
      // released. A destructor that called back into the maker would otherwise wait for the lock
      // this thread holds.
      client = std::move(Fclient);
      Fconverter.reset();
      Fffmpeg_binary.reset();
      run = std::move(FRun);
      server = std::move(FpipeServer);
    }
    // Detached outside the lock, because the sink methods take FMrew themselves. With the sinks
    // gone, the client is not told that the run ended.
    if (run) run->clear_sinks();
    if (server) drop_server(server);
  }

  bool thumber_start() override {
    std::unique_lock lock(FMrew);
    // No code sets the state back to idle, so a maker starts at most once. That holds for a
    // refused start too: once it is thumber_unavailable, a new maker is needed.
    if (Fstate != ethumber_state::thumber_idle) return false;
    const auto task = Fconverter.lock();
    if (!task || !task->sources_exist() || !Fffmpeg_binary || !Fffmpeg_binary->available()) {
      Fstate = ethumber_state::thumber_unavailable;
      return false;
    }
    Fstate = ethumber_state::thumber_fetching;
    // The captured pointer keeps the maker alive while the thread runs, even if its owner drops it
    // meanwhile.
    Fthreads.start([self = shared_from_this()] { self->thumber_run(); });
    return true;
  }

  bool last_thumb(std::shared_ptr<IThumb>& thumb) override {
    std::shared_lock lock(FMrew);
    if (FThumbs.empty()) {
      thumb.reset();
      return false;
    }
    thumb = FThumbs.back();
    return true;
  }

  // --- IThumberPrivate

  void add_thumb(const std::shared_ptr<IThumbPrivate>& thumb) override {
    if (!thumb) return;
    // Asked before the maker's lock is taken, as it needs only the thumbnail's own lock.
    const bool loadable = thumb->bitmap_loadable();
    std::shared_ptr<IThumberClient> client;
    {
      std::unique_lock lock(FMrew);
      // The two counts can differ: without keep_thumbnail the list stays empty while Fthumbs_total
      // grows, and a picture that cannot be loaded yet is kept but not counted.
      if (Foptions.keep_thumbnail) FThumbs.push_back(thumb);
      if (loadable) ++Fthumbs_total;
      client = Fclient;
    }
    // Without a client, or without a loadable picture, no record is written either.
    if (!client || !loadable) return;
    thumb->SaveToJson(nullptr);
    // Called with the lock released, since a client may well ask the maker for its thumbs() or
    // state() from inside the notice.
    client->thumb_available(shared_from_this(), thumb);
    thumb->clear_thumber();
  }

  bool find_thumb(int32_t frame_number, std::shared_ptr<IThumb>& thumb) override {
    std::shared_lock lock(FMrew);
    for (const auto& t : FThumbs) {
      // Takes the thumbnail's lock while the maker's is held. The order is maker first, then
      // thumbnail, so a thumbnail must not call its maker while it holds its own lock.
      if (t->frame_number() == frame_number) {
        thumb = t;
        return true;
      }
    }
    thumb.reset();
    return false;
  }

  // --- The pipe

  void data_received(const std::shared_ptr<zuv::INamedPipeConnection>&, const std::vector<uint8_t>& data) override {
    std::shared_ptr<zuv::IPngDemuxer> demuxer;
    Tthumb_options options;
    {
      std::shared_lock lock(FMrew);
      demuxer = FPng_demuxer;
      options = Foptions;
      // set_options() needs the full base with its placeholder, while Foptions holds only the
      // folder the caller gave.
      options.cache_path = Fcache_base;
    }
    if (!demuxer) return;
    demuxer->push_data(data);
    zuv::TPngTransportRecord png;
    // The chunks do not follow the picture borders: one may finish no picture, or several.
    while (demuxer->have_png(png, true)) {
      auto thumb = new_thumb(shared_from_this(), png.index);
      thumb->set_options(options);
      if (!thumb->set_png_data(png)) break;
      add_thumb(thumb);
    }
  }

  void server_started() override {}
  void server_stopped() override {}
  void client_connected(const std::shared_ptr<zuv::INamedPipeConnection>&) override {}
  void client_disconnected(const std::shared_ptr<zuv::INamedPipeConnection>&) override {
    std::shared_ptr<zuv::INamedPipeServer> server;
    {
      std::unique_lock lock(FMrew);
      // The server accepts a single connection, so the end of it is the end of the pipe. Moving
      // the field out under the lock leaves nothing there for a later caller to drop.
      server = std::move(FpipeServer);
    }
    if (server) drop_server(server);
  }

  // --- The run

  void app_starting(const std::shared_ptr<zuv::IRunApp>&) override {}
  void app_started(const std::shared_ptr<zuv::IRunApp>&) override {}

  void app_stopped(const std::shared_ptr<zuv::IRunApp>&) override {
    // FFmpeg's last picture may still be on its way through the pipe: the
    // run ends once the connection has closed.
    const auto server = get(FpipeServer);
    if (server) {
      // Replaces the 50000 set in make_thumbnails(), which leaves a starting FFmpeg time to
      // connect. Now that the process has ended, a run that never connected should not hold up its
      // end for so long.
      server->Setconnect_timeout(kLateConnectionMs);
      server->WaitUntilNoClient(1);
      {
        std::unique_lock lock(FMrew);
        // client_disconnected() may have emptied the field during the wait, so it is cleared only
        // while it still holds this server.
        if (FpipeServer == server) FpipeServer.reset();
      }
      drop_server(server);
    }
    end_of_run();
  }

  void stdout_lines(const std::shared_ptr<zuv::IRunApp>&, const zuv::TLineViews& lines) override {
    Tthumb_options options;
    {
      std::shared_lock lock(FMrew);
      options = Foptions;
      options.cache_path = Fcache_base;
    }
    for (const auto line : lines) {
      int32_t frame = 0;
      double seconds = 0;
      if (!read_thumbnail_progress(line, frame, seconds)) continue;
      // FFmpeg repeats its progress while the frame count stands still, so only a higher number
      // than the last one announces a new picture.
      if (frame <= Fstdout_frame_num) continue;
      Fstdout_frame_num = frame;
      // With a pipe, data_received() makes the thumbnails from the bytes; one made here as well
      // would count the same picture twice.
      if (options.piped_thumbs) continue;
      auto thumb = new_thumb(shared_from_this(), frame);
      // Seconds become days: 43200 s / 86400 = 0.5.
      thumb->set_timestamp(seconds / 86400.0);
      thumb->set_options(options);
      add_thumb(thumb);
      thumb->async_load();
    }
  }

  // FFmpeg's error channel comes with its output lines: nothing arrives here.
  void stderr_lines(const std::shared_ptr<zuv::IRunApp>&, const zuv::TLineViews&) override {}

private:
  void drop_server(const std::shared_ptr<zuv::INamedPipeServer>& server) {
    // The callers have released FMrew before they come here, because the server's callbacks to the
    // maker take that lock.
    server->stop(false);
    server->register_server_sink(nullptr);
    server->register_data_sink(nullptr);
  }

  void end_of_run() {
    std::shared_ptr<IThumberClient> client;
    std::shared_ptr<zuv::IRunApp> run;
    {
      std::unique_lock lock(FMrew);
      // One loadable picture is enough for thumber_available_done, even if more were asked for or
      // FFmpeg failed later. The count includes pictures from the cache.
      Fstate = Fthumbs_total > 0 ? ethumber_state::thumber_available_done : ethumber_state::thumber_unavailable;
      client = Fclient;
      // The run holds the maker as its sink: the two must not hold each other.
      run = std::move(FRun);
    }
    if (client) client->thumber_finished(shared_from_this());
  }

  // The maker's thread: a run that cannot be made (no descriptor left for
  // its pipe, say) ends as one that made no thumbnail, never the thread.
  void thumber_run() {
    try {
      make_thumbnails();
    } catch (...) {
      zuv::log_caught("TThumber: the thumbnail run");
      std::shared_ptr<zuv::INamedPipeServer> server;
      {
        std::unique_lock lock(FMrew);
        server = std::move(FpipeServer);
        FRun.reset();
      }
      if (server) drop_server(server);
      end_of_run();
    }
  }

  void make_thumbnails() {
    Tthumb_options options;
    Pconversion_task task;
    std::shared_ptr<zuv::IBinary> ffmpeg;
    std::shared_ptr<IThumberClient> client;
    {
      std::unique_lock lock(FMrew);
      options = Foptions;
      client = Fclient;
      // Held strongly from here to the end of the method, so the task cannot go between the cache
      // pass and the start of FFmpeg.
      task = Fconverter.lock();
      ffmpeg = Fffmpeg_binary;
      FThumbs.clear();
      const std::string folder = zuv::TPath::ResolveEnvVarReferences(options.cache_path, false);
      // The source's hash is part of the name, so a later run on the same source finds its
      // pictures again. The hash "ab12" gives "<folder>/thumb_ab12_%.4d", and its third picture is
      // "thumb_ab12_0003".
      Fcache_base = zuv::TPath::Combine(folder, "thumb_" + (task ? task->hash() : std::string())) + "_" +
                    std::string(kFramePattern);
      options.cache_path = Fcache_base;
      FRun.reset();
      Fstate = ethumber_state::thumber_fetching;
      Fstdout_frame_num = 0;
      Fthumbs_total = 0;
    }
    // The start notice, once a run; the state stays thumber_fetching.
    if (client) client->thumber_started(shared_from_this());
    // Comes after the start notice, so a client that gets thumber_finished() has had
    // thumber_started() before it.
    if (!task || !ffmpeg) return end_of_run();

    // The cache pass: it ends at the first picture that is not cached.
    int32_t cached = 0;
    for (int32_t n = 1; n <= options.max_nb; ++n) {
      auto thumb = new_thumb(shared_from_this(), n);
      thumb->set_options(options);
      if (!thumb->load_cache()) {
        thumb->clear_thumber();
        break;
      }
      ++cached;
      add_thumb(thumb);
    }
    // A complete set needs no FFmpeg. A max_nb of 0 or less ends here too, since 0 cached pictures
    // already satisfy it; with nothing counted, the state becomes thumber_unavailable.
    if (cached >= options.max_nb) return end_of_run();

    // Stays 0 when the task has no probe result; thumber_ffmpeg_args() then leaves out the rate it
    // would derive from the duration.
    double duration = 0;
    Tffmpeg_format_info format;
    if (task->get_ffmpeg_format_info(format)) duration = format.duration;
    // FFmpeg reads the files that were added, through their descriptors.
    zuv::TResultOf<TSourceInput> input = task_source_input(task);
    if (!input.ok()) return end_of_run();

    std::vector<std::string> output;
    if (options.piped_thumbs) {
      auto server = zuv::create_named_pipe_server(task->hash(), 255, 4096);
      server->register_server_sink(shared_from_this());
      server->register_data_sink(shared_from_this());
      server->Setbuffer_size(32768);
      server->Setconnect_timeout(50000);
      server->Setdirection(zuv::EPipeDirection::pipedirection_inbound);
      server->Setmax_total_connections(1);
      {
        std::unique_lock lock(FMrew);
        // Set before the server starts, because data_received() drops whatever arrives while there
        // is no demuxer.
        FPng_demuxer = zuv::create_png_demuxer();
        FpipeServer = server;
      }
      if (!server->start(true)) {
        {
          std::unique_lock lock(FMrew);
          FpipeServer.reset();
        }
        drop_server(server);
        return end_of_run();
      }
      // FFmpeg connects to the server's socket as a client and writes the PNG pictures one after
      // another into the same stream, with no file names between them.
      output = {"-f", "image2pipe", "-vcodec", "png", "unix:" + server->path()};
    } else {
      // FFmpeg makes no folders.
      zuv::TPath::ForceFilePath(options.cache_path);
      output = {ffmpeg_file_pattern(options.cache_path)};
    }
    const auto args = thumber_ffmpeg_args(ffmpeg->fq_path(), input.value().args, options, duration, output);
    std::shared_ptr<zuv::IRunApp> run;
    {
      std::unique_lock lock(FMrew);
      // Stored before the run starts, so that clear() can find it and detach its sinks.
      FRun = zuv::create_run_app(args, "", "");
      run = FRun;
    }
    run->Setrecord_stdout(false);
    run->Setrecord_stderr(false);
    run->Setline_split(true);
    run->Setend_with_program(true);
    run->register_sink(shared_from_this());
    // Must come before run(): the arguments refer to the source files by descriptors, which the
    // new process has to be given when it starts.
    input.value().hand_to(*run);
    run->run(true);
  }

  std::shared_ptr<zuv::IBinary> Fffmpeg_binary;
  std::shared_ptr<IThumberClient> Fclient;
  Tthumb_options Foptions;
  ethumber_state Fstate = ethumber_state::thumber_idle;
  // Weak: the task keeps its maker.
  std::weak_ptr<Iffmpeg_conversion_task> Fconverter;
  std::string Furi;
  // The base shared by all pictures of the run, still with its "%.4d"; each thumbnail fills in its
  // own number.
  std::string Fcache_base;
  std::shared_ptr<zuv::IRunApp> FRun;
  std::shared_ptr<zuv::IPngDemuxer> FPng_demuxer;
  // Counts loadable pictures, whether kept in FThumbs or not; end_of_run() takes the final state
  // from it.
  int32_t Fthumbs_total = 0;
  int32_t Fstdout_frame_num = 0;  // the output-line thread's own
  std::vector<std::shared_ptr<IThumbPrivate>> FThumbs;
  std::shared_ptr<zuv::INamedPipeServer> FpipeServer;
  zuv::TOwnedThreads Fthreads{"TThumber"};
};

}  // namespace

std::shared_ptr<IThumber> new_thumber(const Pconversion_task& task, std::shared_ptr<zuv::IBinary> ffmpeg) {
  // The maker must be owned by a shared_ptr from the start, since it hands out shared_from_this()
  // as sink and to its client; without such an owner that call throws.
  return std::make_shared<TThumber>(task, std::move(ffmpeg));
}

std::shared_ptr<IThumbPrivate> new_thumb(const std::shared_ptr<IThumberPrivate>& thumber, int32_t frame_number) {
  return std::make_shared<TThumb>(thumber, frame_number);
}

bool read_thumbnail_progress(std::string_view line, int32_t& frame, double& seconds) {
  // Read in one pass each way, as "frame=\s*(\d+).+time=([\d:.]+)" would
  // match: tried from every "frame=" of a line, such a pattern scans the rest
  // of it each time, and a title FFmpeg prints may hold thousands of them.
  constexpr std::string_view kFrame = "frame=", kTime = "time=";
  frame = 0;
  seconds = 0;
  // Only the text up to the first line break is read. A progress line such as "frame=  100 fps=25
  // time=00:00:04.00" gives frame 100 and 4 seconds.
  line = line.substr(0, line.find('\n'));
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  auto is_time = [&](char c) { return is_digit(c) || c == ':' || c == '.'; };
  auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  // Starts at the last "time=" and steps back over those without a time behind them, such as
  // "time=N/A". Each step looks only to the left of the previous match, so no part of the line is
  // searched again.
  size_t time_at = line.rfind(kTime);
  while (time_at != std::string_view::npos &&
         (time_at + kTime.size() >= line.size() || !is_time(line[time_at + kTime.size()])))
    time_at = time_at == 0 ? std::string_view::npos : line.rfind(kTime, time_at - 1);
  if (time_at == std::string_view::npos) return false;
  size_t time_end = time_at + kTime.size();
  while (time_end < line.size() && is_time(line[time_end])) ++time_end;
  // Only a "frame=" in front of the time counts, and the first one followed by digits decides.
  // When `at` is npos it is not below time_at, which ends the loop.
  for (size_t at = line.find(kFrame); at < time_at; at = line.find(kFrame, at + kFrame.size())) {
    size_t digits = at + kFrame.size();
    while (digits < time_at && is_space(line[digits])) ++digits;
    size_t end = digits;
    while (end < time_at && is_digit(line[end])) ++end;
    if (end == digits) continue;
    // At least one character stands between the number and its time.
    end = std::min(end, time_at - 1);
    // In "frame=12time=1" the last digit is given up as the character between, so the frame is 1.
    // In "frame=1time=1" no digit is left and the line is refused.
    if (end <= digits) return false;
    // A time of a day or more is no time of day: the line is skipped.
    return zuv::text_to_int32(line.substr(digits, end - digits), frame) && frame > 0 &&
           clock_text_seconds(line.substr(time_at + kTime.size(), time_end - time_at - kTime.size()), seconds);
  }
  return false;
}

std::vector<std::string> thumber_ffmpeg_args(const std::string& ffmpeg, const std::vector<std::string>& input,
                                             const Tthumb_options& options, double duration,
                                             const std::vector<std::string>& output) {
  // "-y" lets FFmpeg overwrite without asking: numbered files of an earlier run may still be
  // there, and nobody could answer its question.
  std::vector<std::string> args = {ffmpeg, "-y"};
  args.insert(args.end(), input.begin(), input.end());
  for (const char* a : {"-threads", "1", "-hide_banner"}) args.emplace_back(a);
  // A positive start is in seconds but never past a third of the source: 60 with a duration of 90
  // gives 30. From -1 up to 0 it is a negated share of the duration: -0.1 of 600 s gives 60. Below
  // -1 no start is passed on.
  if (options.start_sec > 0) {
    args.emplace_back("-ss");
    args.push_back(number_text(std::min(options.start_sec, duration / 3.0)));
  } else if (options.start_sec >= -1) {
    args.emplace_back("-ss");
    args.push_back(number_text(-options.start_sec * duration));
  }
  if (options.max_nb > 0) {
    args.emplace_back("-frames:v");
    args.push_back(std::to_string(options.max_nb));
  }
  std::string filters = "thumbnail";
  // A single picture needs no rate. Otherwise a period of 10 s gives fps 0.1, while 4 pictures
  // over 100 s give (4 + 1) / 100 = 0.05, one every 20 s; the extra one in the sum keeps the last
  // picture away from the very end.
  if (options.max_nb >= 2) {
    // Spread over the duration: without a duration there is no rate to give.
    if (options.period_sec > 0)
      filters += ",fps=fps=" + number_text(1.0 / options.period_sec);
    else if (duration > 0)
      filters += ",fps=fps=" + number_text((options.max_nb + 1) / duration);
  }
  // A box of 320 by 0 gives "scale=320:-1", so FFmpeg derives the height. With both sides 0 the
  // pictures keep the size of the source.
  const TSize& box = options.target_size;
  if (box.width != 0 || box.height != 0) {
    // FFmpeg refuses an empty part; -1 keeps the aspect ratio.
    filters += ",scale=" + std::to_string(box.width > 0 ? box.width : -1) + ":" +
               std::to_string(box.height > 0 ? box.height : -1);
    if (!options.aspect_ratio_method.empty())
      filters += ":force_original_aspect_ratio=" + options.aspect_ratio_method;
  }
  args.emplace_back("-vf");
  args.push_back(filters);
  // The output goes last, because FFmpeg applies options to the file named after them.
  args.insert(args.end(), output.begin(), output.end());
  return args;
}

}  // namespace pellora
