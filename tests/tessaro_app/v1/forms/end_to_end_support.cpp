/*
 * Sets up and observes the program for tests that run it as a separate process.
 * prepare_program_home lays out the engine folder, settings and encoder cache on disk, spawn_child
 * then starts a program without waiting for it, and log_file_text reads back what it logged.
 * make_clip supplies the input, and probe_video judges a media file through output_of, which runs
 * ffprobe to its end. The preparation works through this process's own settings, so it has to be
 * finished before the program that reads those files is started.
 */
#include "end_to_end_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include <nlohmann/json.hpp>

#include "core/process/os_runapp.h"
#include "core/files/path_utils.h"
#include "core/text/format.h"
#include <QFile>

#include "core/settings/appsettings_core.h"
#include "tessaro_app/v1/ffmpeg_executable.h"
#include "tessaro_app/v1/pellora_settings.h"
#include "tessaro_app/v1/tessaro_objects_engine.h"
#include "core/localisation/qt/localisation_engine.h"
#include "support/environment.h"
#include "support/encoder_cache_seed.h"
#include "support/media_clips.h"
#include "support/translation_files.h"

namespace pellora::testing {

namespace fs = std::filesystem;

namespace {

// Every encoder of the catalogue counts as self-tested, and the catalogue
// saves that as its cache for this FFmpeg build.
void seed_encoder_cache(const std::string& work) {
  std::vector<std::shared_ptr<zuv::IBinary>> binaries;
  // A failed assertion leaves only this function, so the caller has to check for a fatal failure
  // itself if it goes on afterwards.
  ASSERT_TRUE(engine_binaries(binaries));
  const auto catalogue = encoder_dictionary();
  catalogue->Setffmpeg_binary(binaries[0]);
  catalogue->Setworking_directory(work);
  testing::mark_encoders_self_tested(catalogue);
  ASSERT_TRUE(catalogue->json_save().ok());
}

}  // namespace

// Puts the prefix before each line of an original, not just before the text as a whole: with the
// prefix "X ", the lines "Open" and "file" become "X Open" and "X file".
void write_prefixed_translation(const std::string& data, const std::string& folder, const std::string& locale,
                                const std::string& prefix) {
  QFile file(QString::fromStdString(data));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << data;
  zuv::TTranslationEngine engine;
  engine.load_form_data(file.readAll().toStdString());
  std::vector<zuv::testing::TTestTranslatedText> texts;
  for (const auto& original : engine.store()->original_items()) {
    std::vector<std::string> lines = original->as_array();
    for (std::string& line : lines) line = prefix + line;
    texts.push_back({original->as_array(), lines});
  }
  zuv::testing::write_translation_files(folder, "Zuv Pellora", locale, texts);
}

// Both paths are built from folder_, which is declared before them in the class and so is
// initialised first; changing the order of the members would break this.
TPrivateInstanceFolders::TPrivateInstanceFolders() : runtime_(folder_ / "runtime"), temp_(folder_ / "tmp") {
  // Both the user's alone, as a session's runtime folder is.
  for (const std::string& folder : {runtime_, temp_})
    if (::mkdir(folder.c_str(), 0700) != 0) ADD_FAILURE() << "cannot make " << folder;
}

std::vector<std::string> TPrivateInstanceFolders::environment() const {
  return {"XDG_RUNTIME_DIR=" + runtime_, "TMPDIR=" + temp_};
}

bool debian_engine_installed() {
  return ::access("/usr/bin/ffmpeg", X_OK) == 0 && ::access("/usr/bin/ffprobe", X_OK) == 0;
}

pid_t spawn_child(std::vector<std::string> args, std::vector<std::string> env, const std::vector<std::string>& passed,
                  const std::string& out_path, const std::string& err_path) {
  if (args.empty()) return -1;
  // A variable that is not set here is left out rather than passed on empty. These entries come
  // after those of env, and a name found in both lists is there twice.
  for (const std::string& name : passed)
    if (const char* value = ::getenv(name.c_str())) env.push_back(name + "=" + value);
  std::vector<char*> argv = zuv::testing::exec_array(args), envp = zuv::testing::exec_array(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The files are opened in append mode, so several starts can share one log without wiping each
  // other's output.
  if (!out_path.empty()) posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (!err_path.empty()) posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so the first argument must be a path to the executable. It
  // returns an error number on failure and may leave pid unspecified, hence the reset to -1.
  if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::string log_file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const bool marked = raw.size() >= 2 && raw[0] == '\xff' && raw[1] == '\xfe';
  std::u16string units;
  // Joins two bytes, low one first: 0x41 0x00 gives 0x0041, "A". The condition i + 1 < raw.size()
  // drops a lone last byte, as when the log is read in the middle of a write. The casts to
  // unsigned char keep bytes from 0x80 up from being sign-extended into the high half.
  for (size_t i = marked ? 2 : 0; i + 1 < raw.size(); i += 2)
    units += static_cast<char16_t>(static_cast<unsigned char>(raw[i]) | static_cast<unsigned char>(raw[i + 1]) << 8);
  return zuv::utf16_to_utf8(units);
}

std::string output_of(const std::vector<std::string>& args) {
  const auto app = zuv::create_run_app(args, {}, {});
  app->Setrecord_stdout(true);
  app->Setline_split(false);
  if (!app->run(false)) return {};
  std::string text;
  for (const std::string& part : app->getstdout_rec()) text += part;
  return text;
}

void prepare_program_home(const std::string& home, std::string& work) {
  const fs::path engine = fs::path(home) / ".ZUV/pellora/1/engine";
  fs::create_directories(engine);
  // create_symlink throws when the link already exists, so each home can be prepared only once.
  fs::create_symlink("/usr/bin/ffmpeg", engine / "ffmpeg");
  fs::create_symlink("/usr/bin/ffprobe", engine / "ffprobe");
  init_settings();
  TPelloraSettings settings;
  ASSERT_TRUE(read_settings(settings));
  zuv::app_settings()->commit_value("convert_pressure_max", zuv::TValue::From(100.0));
  // The file the program reads at its start holds the change now, not after
  // the lazy save's delay.
  const auto store = std::dynamic_pointer_cast<zuv::IAppSettingsInternal>(zuv::app_settings());
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(store->save_settings(true).ok());
  ASSERT_TRUE(fs::exists(zuv::TPath::ResolveEnvVarReferences(kSettingsFilePath, true)));
  bool is_default = false;
  ASSERT_TRUE(set_engine_folder(engine_folder(is_default), true, true));
  work = zuv::TPath::ResolveEnvVarReferences(settings.working_folder, true);
  fs::create_directories(work);
  // Comes last because the cache is saved in the working folder, which must exist by then, and
  // after the engine folder has been set.
  seed_encoder_cache(work);
}

bool make_clip(const std::string& path) {
  // The thumbnail maker starts at a third of the clip, and FFmpeg's thumbnail
  // filter picks among 100 frames: 6 s give it 100 frames after the start.
  zuv::testing::TMediaRecipe recipe;
  // 6 s at 25 fps are 150 frames; a start at a third skips 50 and leaves exactly 100. A shorter
  // duration or a lower rate would leave too few.
  recipe.outputs = {{"clip.mkv",
                     {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=6", "-f", "lavfi", "-i",
                      "sine=frequency=440:duration=6", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                      "yuv420p", "-c:a", "aac", "-shortest"}}};
  std::string problem;
  const std::string folder = zuv::testing::made_media(recipe, problem);
  if (folder.empty()) ADD_FAILURE() << problem;
  return !folder.empty() && zuv::testing::copy_made_file(folder, "clip.mkv", path);
}

bool probe_video(const std::string& path, std::string& video_codec, double& duration) {
  // With exceptions turned off, text that is not JSON gives a discarded value, so the empty text
  // output_of returns on failure ends in false below.
  const auto probe = nlohmann::json::parse(
      output_of({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name:format=duration",
                 "-of", "json", path}),
      nullptr, false);
  if (probe.is_discarded() || !probe.contains("format")) return false;
  video_codec.clear();
  // With several video streams the last one's codec is kept; with none the codec stays empty and
  // the result can still be true.
  for (const auto& stream : probe.value("streams", nlohmann::json::array()))
    if (stream.value("codec_type", "") == "video") video_codec = stream.value("codec_name", "");
  try {
    // ffprobe writes the duration as a JSON string, such as "6.000000". A missing one counts as 0,
    // while text that is no number makes stod throw and the probe fail, with video_codec already
    // set.
    duration = std::stod(probe["format"].value("duration", "0"));
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace pellora::testing
