// The engine: its preparation state, what the FFmpeg build offers, and the
// check that prepares it (tessaro_objects_engine.cpp). Its clients are in
// tessaro_engine_clients.h.
//
// The engine check runs on a thread of its own (engine_check): it tests the
// working folder and takes its ownership (own_working_folder: a folder
// another running program owns fails the check, nothing in it touched),
// finds ffmpeg and ffprobe (set_engine_folder), reads the
// build's capabilities, self-tests the encoders that have no result for this
// build, reads the probe engine and loads the tasks left in the working
// folder. Every step sets the preparation state and tells the conversion
// client; the encoder-test client follows the self-tests. Clients are called
// on the check thread with no lock held; windows re-post to the GUI thread
// (IMainThreadDispatcher::post).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/log/log_interfaces.h"
#include "core/settings/appsettings_core.h"
#include "core/text/type_descriptors.h"
#include "tessaro_app/v1/ffmpeg_executable.h"
#include "tessaro_app/v1/tessaro_engine_clients.h"
#include "tessaro_app/v1/tessaro_interfaces.h"
#include "tessaro_app/v1/tessaro_working_folder.h"

namespace pellora {

enum class EFFmpegPrepareState : uint8_t {
  ffprepare_unprepared,
  ffprepare_check_binaries,
  ffprepare_check_ffmpeg,
  ffprepare_check_codecs,
  ffprepare_check_ffprobe,
  ffprepare_load_cache,
  ffprepare_ok,
  ffprepare_failed,
  ffprepare_shutdown,  // never set by the check
};
ZUV_DESCRIBE_ENUM(EFFmpegPrepareState, "tessaro.objects", ffprepare_unprepared, ffprepare_check_binaries,
                  ffprepare_check_ffmpeg, ffprepare_check_codecs, ffprepare_check_ffprobe, ffprepare_load_cache,
                  ffprepare_ok, ffprepare_failed, ffprepare_shutdown)
// The repository's engine fields, guarded by one lock: the preparation
// state, the working folder, the capability tables of the build, and the
// registered clients. Getters hand out copies.
class Iffmpeg_engine_state : public virtual zuv::IObjectWithLog {
public:
  // The settings store the engine folder is read from.
  virtual std::shared_ptr<zuv::IAppSettings> settings() = 0;
  virtual EFFmpegPrepareState prepare_state() = 0;
  // Stores the state; tells no one (see set_prepare_state).
  virtual void Setprepare_state(EFFmpegPrepareState state) = 0;
  virtual std::string working_folder() = 0;
  virtual void Setworking_folder(const std::string& folder) = 0;

  virtual std::vector<std::string> buildconf() = 0;
  virtual std::map<std::string, Tffmpeg_format_support> formats() = 0;
  virtual std::map<std::string, Tffmpeg_codec_support> codecs() = 0;
  virtual std::map<std::string, Tffmpeg_encoder_support> encoders() = 0;
  virtual std::vector<std::string> bsfs() = 0;
  virtual Tffmpeg_software_version_info software_version() = 0;
  virtual std::vector<Tffmpeg_library_version_info> libraries() = 0;
  virtual std::vector<Tffmpeg_pixel_format_info> pixel_formats() = 0;
  // Each replaces its table at once; the dictionaries are keyed by name, a
  // later record of a name replacing an earlier one. The records are moved
  // into the table, not copied.
  virtual void Setbuildconf(std::vector<std::string> lines) = 0;
  virtual void Setformats(std::vector<Tffmpeg_format_support> records) = 0;
  virtual void Setcodecs(std::vector<Tffmpeg_codec_support> records) = 0;
  virtual void Setencoders(std::vector<Tffmpeg_encoder_support> records) = 0;
  virtual void Setbsfs(std::vector<std::string> names) = 0;
  virtual void Setprobe_versions(const Tffmpeg_software_version_info& software,
                                 std::vector<Tffmpeg_library_version_info> libraries,
                                 std::vector<Tffmpeg_pixel_format_info> pixel_formats) = 0;

  virtual void register_client(std::shared_ptr<Iffmpeg_conversion_client> client) = 0;
  virtual void register_test_client(std::shared_ptr<Iffmpeg_codec_test_client> client) = 0;
  virtual bool have_client(std::shared_ptr<Iffmpeg_conversion_client>& client) = 0;
  virtual bool have_test_client(std::shared_ptr<Iffmpeg_codec_test_client>& client) = 0;
  virtual void Settask_factory(std::shared_ptr<Iffmpeg_task_factory> factory) = 0;
  virtual std::shared_ptr<Iffmpeg_task_factory> task_factory() = 0;
  // The check keeps the ownership of the working folder it took for as long
  // as the engine lives (tessaro_working_folder.h).
  virtual void Setworking_folder_owner(PWorkingFolderOwnership ownership) = 0;

  // The engine is going away: the encoder self-test that runs is stopped
  // and the remaining ones are skipped, none of them storing a result; the
  // check then ends. For good.
  virtual void stop_self_tests() = 0;
  virtual bool self_tests_stopped() = 0;
  // The self-test run in progress (nullptr once it ended), which
  // stop_self_tests kills; false, nothing kept, once stopped.
  virtual bool Setself_test_run(std::shared_ptr<zuv::IRunApp> run) = 0;
};

// A new engine state, unprepared, with that working folder ("~" and percent
// names expanded) and settings store, logging to the group
// "Tffmpeg_conversion_repo" of the log root ("Conversion engine").
std::shared_ptr<Iffmpeg_engine_state> new_ffmpeg_engine_state(
    const std::string& working_folder, std::shared_ptr<zuv::IAppSettings> settings = zuv::app_settings());

// Under the engine's lock stores the state, then tells the client (if any)
// with `text`. No log event.
void set_prepare_state(const std::shared_ptr<Iffmpeg_engine_state>& engine, EFFmpegPrepareState state,
                       const std::string& text);

// Makes sure the process-wide ffmpeg and ffprobe finders exist for `folder`:
// a changed folder (or `force`) rebuilds them, a missing or unavailable one
// is made again. ffprobe is not looked for when ffmpeg is missing.
// `is_default` (the default engine folder, as engine_folder() tells) lets
// the search go on in PATH when the folder holds no engine.
bool set_engine_folder(const std::string& folder, bool force, bool is_default = false);
// Always two entries, ffmpeg then ffprobe (either may be nullptr); true when
// both exist and are available.
bool engine_binaries(std::vector<std::shared_ptr<zuv::IBinary>>& binaries);
// Whether the source can be converted; `errors` gets the translated reasons.
// A path that names something other than a regular file (a named pipe, a
// device: reading it would never end, or read no stored file) is refused as
// "<path> is not a regular file: <what it is>".
bool validate_media_source(const TMedia_source& source, std::vector<std::string>& errors);
// What is at `path` when it is there but is neither a regular file nor a
// folder (links followed), translated: "a named pipe", "a character device
// (...)", "a block device (...)", "a socket"; empty otherwise.
std::string special_file_kind(const std::string& path);

// The capability queries, run with the process-wide executables; each
// replaces its table (a query whose process cannot run stores nothing).
void read_build_configuration(const std::shared_ptr<Iffmpeg_engine_state>& engine);
void read_formats(const std::shared_ptr<Iffmpeg_engine_state>& engine);
void read_codecs(const std::shared_ptr<Iffmpeg_engine_state>& engine);
// Also hands the catalogue the ffmpeg finder and the working folder and
// marks the encoders the build lists.
void read_encoders(const std::shared_ptr<Iffmpeg_engine_state>& engine);
// One line of the "-formats", "-codecs" and "-encoders" listings, as the
// queries read it: false when the line holds no record. A codec that ffmpeg
// encodes and the program knows (is_supported_codec) also gets the coders of
// its description's last "(decoders: ...)" and "(encoders: ...)" lists.
bool read_format_line(std::string_view line, Tffmpeg_format_support& record);
bool read_codec_line(std::string_view line, Tffmpeg_codec_support& record);
bool read_encoder_line(std::string_view line, Tffmpeg_encoder_support& record);
void read_bitstream_filters(const std::shared_ptr<Iffmpeg_engine_state>& engine);
void read_probe_versions(const std::shared_ptr<Iffmpeg_engine_state>& engine);
// Logs every catalogue encoder: "Available encoder: %s" (with its best
// speed), "Unsupported encoder: %s" (listed, not working) or "Unavailable
// encoder: %s" (not listed).
void log_encoder_availability(const std::shared_ptr<Iffmpeg_engine_state>& engine);

// Runs the missing self-tests one at a time under encoder_self_test_lock(),
// then saves the catalogue's cache.
void run_encoder_tests(const std::shared_ptr<Iffmpeg_engine_state>& engine);
// Hands every "meta_*.json" of the working folder to the task factory and
// announces each task it registered.
void load_cached_tasks(const std::shared_ptr<Iffmpeg_engine_state>& engine);
// The body of the check thread; the caller set ffprepare_check_binaries
// ("Check engine binaries") first. A step that raises ends the check in
// ffprepare_failed after an LK_ERROR event with the exception's text.
void engine_check(const std::shared_ptr<Iffmpeg_engine_state>& engine);

}  // namespace pellora
