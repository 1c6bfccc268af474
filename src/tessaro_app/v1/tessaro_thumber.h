// The thumbnail maker: still pictures of one conversion task's source, taken
// by FFmpeg, kept in a cache on disk and handed to the task one by one.
//
//   auto maker = new_thumber(task, ffmpeg);
//   maker->register_client(task_as_client);
//   Tthumb_options options = maker->Getoptions();
//   options.max_nb = 1; options.start_sec = 15.0; options.target_size = {128, 96};
//   maker->Setoptions(options);
//   maker->thumber_start();      // thumb_available ..., then thumber_finished
//
// A run first reads the cache: one record "thumb_" + task id + "_" + four
// digits + ".json" per picture in the cache folder ("~/.ZUV/thumb_cache"),
// never overwritten once written. When every wanted picture is cached no
// FFmpeg run takes place. Otherwise FFmpeg writes PNG pictures either into a
// named pipe that the maker serves (the piped way, the default) or into
// numbered files beside the cache records (the file way, learnt of from
// FFmpeg's progress lines).
//
// Clients are called on the maker's threads (the run's own thread, the
// process's runner thread, the pipe's reader thread), never under a lock.
// A maker runs once; a new attempt takes a new maker.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/files/png_demuxer.h"
#include "core/files/stream.h"
#include "core/text/type_descriptors.h"
#include "tessaro_app/v1/tessaro_objects_task.h"

namespace zuv {
class IBinary;
}

namespace pellora {

struct TSize {
  int32_t width = 0;
  int32_t height = 0;
  friend bool operator==(const TSize&, const TSize&) = default;
};

// The options of one run.
struct Tthumb_options {
  // "~" and %NAME% references are resolved before use.
  std::string cache_path = "~/.ZUV/thumb_cache";
  // The box of the picture; 0 x 0: no scaling; a part of 0 or less keeps
  // the aspect ratio ("-1" in the scale filter).
  TSize target_size{128, 96};
  int32_t max_nb = 1;
  // Above 0 a time in seconds (at most a third of the duration); from -1 to
  // 0 a fraction of the duration, negated; below -1 no start.
  double start_sec = 3.0;
  // Between pictures when several are wanted; 0 or less spreads them over
  // the duration.
  double period_sec = 0.0;
  // FFmpeg's force_original_aspect_ratio; empty leaves it out.
  std::string aspect_ratio_method = "decrease";
  bool preload_bitmap = true;  // carried only
  // Keep every thumbnail of the run, cached or produced, in the maker's list.
  bool keep_thumbnail = false;
  bool piped_thumbs = true;
};

// The defaults every maker starts from.
extern const Tthumb_options kDefaultThumbOptions;

enum class ethumber_state : uint8_t {
  thumber_idle,
  thumber_fetching,
  thumber_available_fetching,  // never entered
  thumber_available_done,
  thumber_unavailable,
};

enum class ethumb_flag : uint8_t {
  tf_timestamp_available,
  tf_size_available,
  tf_bitmap_file_available,
  tf_bitmap_data_available,
  tf_cache_saved,
};
ZUV_DESCRIBE_ENUM(ethumb_flag, "tessaro.thumber", tf_timestamp_available, tf_size_available,
                  tf_bitmap_file_available, tf_bitmap_data_available, tf_cache_saved)
// Stored as the member names joined by "," ("" for none).
using ethumb_flags = zuv::TEnumSet<ethumb_flag>;

class IThumber;
class IThumberPrivate;

// One picture of a run.
class IThumb {
public:
  virtual ~IThumb() = default;
  // Its number in the run, from 1.
  virtual int32_t frame_number() = 0;
  virtual TSize size() = 0;
  // Days (1.0 = 24 hours); set only in the file way.
  virtual double timestamp() = 0;
  virtual ethumb_flags flags() = 0;
  // A copy of the PNG file's bytes.
  virtual std::vector<uint8_t> bitmap_data() = 0;
  // Reads a cache record: true when its "frame_number" is not 0 (a record
  // whose members have the wrong JSON type is false, never raises). A
  // picture file named by the record is loaded when it has no bytes. Adds
  // tf_cache_saved on success.
  virtual bool LoadFromJson(const nlohmann::ordered_json& object) = 0;
  // With an object: writes the record's members into it. Without: writes the
  // cache record file unless it exists, the thumbnail has no cache base or
  // came from the cache.
  virtual void SaveToJson(nlohmann::ordered_json* object) = 0;
  // The picture is in a file or in memory.
  virtual bool bitmap_loadable() = 0;
  // A new memory stream over a copy of the bytes, when they are known.
  virtual bool create_data_stream(std::unique_ptr<zuv::TStream>& stream) = 0;
};

class IThumbPrivate : public IThumb {
public:
  // Loads the picture file on a thread of its own (5 retries, 200 ms apart).
  virtual void async_load() = 0;
  // Reads the cache record (cache base + ".json").
  virtual bool load_cache() = 0;
  // The cache base: the options' cache_path with its "%.4d" filled in by the
  // frame number.
  virtual void set_options(const Tthumb_options& options) = 0;
  virtual void set_timestamp(double days) = 0;
  // Takes a picture cut from a pipe; false, nothing changed, for an empty one.
  virtual bool set_png_data(const zuv::TPngTransportRecord& png) = 0;
  // Reads the picture file (cache base + ".png"), retrying `retries` times
  // 200 ms apart; false when the thumbnail holds a picture already, or no
  // whole PNG file was read.
  virtual bool load_png_file(int32_t retries) = 0;
  // Forgets the maker.
  virtual void clear_thumber() = 0;
};

// The receiver of a maker's notices (the conversion task).
class IThumberClient {
public:
  virtual ~IThumberClient() = default;
  virtual void thumber_started(const std::shared_ptr<IThumber>& thumber) = 0;
  // A loadable thumbnail was produced or found in the cache.
  virtual void thumb_available(const std::shared_ptr<IThumber>& thumber, const std::shared_ptr<IThumb>& thumb) = 0;
  // The run ended; the maker's state tells whether a picture came.
  virtual void thumber_finished(const std::shared_ptr<IThumber>& thumber) = 0;
};

class IThumber {
public:
  virtual ~IThumber() = default;
  virtual ethumber_state state() = 0;
  // A copy of the kept list.
  virtual std::vector<std::shared_ptr<IThumb>> thumbs() = 0;
  // The kept thumbnail at `index` (below thumb_count).
  virtual std::shared_ptr<IThumb> getthumb(int32_t index) = 0;
  virtual int32_t thumb_count() = 0;
  // Loadable thumbnails of this run, cached ones included.
  virtual int32_t thumbs_total() = 0;
  virtual std::string uri() = 0;
  // The owning task; nullptr once cleared or gone.
  virtual Pconversion_task converter() = 0;
  virtual Tthumb_options Getoptions() = 0;
  virtual void Setoptions(const Tthumb_options& options) = 0;
  virtual void register_client(const std::shared_ptr<IThumberClient>& client) = 0;
  // Drops the client, the task, the executable, the run (not stopped) and
  // the pipe server (stopped).
  virtual void clear() = 0;
  // From idle only: false (state thumber_unavailable) when a source file or
  // the executable is missing; otherwise the run starts on a thread of its
  // own and the state is thumber_fetching until it ends in
  // thumber_available_done or thumber_unavailable.
  virtual bool thumber_start() = 0;
  virtual bool last_thumb(std::shared_ptr<IThumb>& thumb) = 0;
};

class IThumberPrivate : public IThumber {
public:
  // Takes a finished thumbnail: kept (keep_thumbnail), counted and, when
  // loadable and a client is registered, saved to the cache and reported.
  virtual void add_thumb(const std::shared_ptr<IThumbPrivate>& thumb) = 0;
  virtual bool find_thumb(int32_t frame_number, std::shared_ptr<IThumb>& thumb) = 0;
};

std::shared_ptr<IThumber> new_thumber(const Pconversion_task& task, std::shared_ptr<zuv::IBinary> ffmpeg);
// A thumbnail of the maker (which may be nullptr) with that frame number.
std::shared_ptr<IThumbPrivate> new_thumb(const std::shared_ptr<IThumberPrivate>& thumber, int32_t frame_number);

// FFmpeg's progress line as the file way reads it ("frame=    3 fps=... time=
// 00:00:15.20 ..."): the first "frame=" with its number, and the time of the
// last "time=" after it. False for any other line, a frame number below 1 and
// a time of a day or more.
bool read_thumbnail_progress(std::string_view line, int32_t& frame, double& seconds);

// FFmpeg's arguments of a run: the executable, "-y", the input, one thread,
// the start, the number of frames, the filter chain "thumbnail[,fps=fps=R]
// [,scale=W:H[:force_original_aspect_ratio=M]]" and `output` (the pipe's
// "-f image2pipe -vcodec png unix:..." or the numbered-file pattern).
// `duration` is the source's, in seconds (0: unknown).
std::vector<std::string> thumber_ffmpeg_args(const std::string& ffmpeg, const std::vector<std::string>& input,
                                             const Tthumb_options& options, double duration,
                                             const std::vector<std::string>& output);

}  // namespace pellora
