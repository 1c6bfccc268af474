// Conversion tasks: creation and validation, working files, restoration,
// FFmpeg's input arguments, the profile's defaults and the source's log.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "conversion_test_support.h"
#include "core/log/log_objects.h"
#include "tessaro_app/v1/tessaro_objects_convert.h"
#include "tessaro_app/v1/tessaro_owned_task.h"
#include "tessaro_app/v1/tessaro_source_formats.h"

namespace pellora {
namespace {

using namespace pellora::testing;
using zuv::testing::file_bytes;
using zuv::testing::TempDir;
using zuv::testing::write_file;

// Matches by substring, so a test can look for the part of a log text it cares about without
// knowing what is written around it. An empty list gives false.
bool contains(const std::vector<std::string>& texts, const std::string& wanted) {
  for (const auto& text : texts)
    if (text.find(wanted) != std::string::npos) return true;
  return false;
}

// The fixture builds tasks in the states the tests start from. probed() gives a task that has its
// stream information without ffprobe running, and defaults_for() goes one step further and fills
// settings from a profile. The files on disk hold no media, so whatever a test wants the streams
// to be has to come in through the probe result.
class ConversionTask : public ConversionTest {
protected:
  // An empty file in the test folder.
  std::string touch(const std::string& name) {
    const std::string path = tmp_ / name;
    write_file(path, "x");
    return path;
  }

  // A task whose probe result is `info`, as if ffprobe had given it.
  Pconversion_task probed(const tffmpeg_source_info& info, const TMedia_source& source) {
    // The task comes first because the record needs its hash and the file needs its meta_path().
    // The probe result then takes the way a cached one would: written as JSON to the meta file and
    // read back by load_meta(), so each test that uses it also passes through SaveToJson() and the
    // loader.
    auto task = new_conversion_task(owner_, source);
    EXPECT_EQ(task->state(), ts_new);
    tffmpeg_source_info stored = info;
    // The caller's probe result names no source. These three fields make it a finished record that
    // belongs to this very task, with the same source and the same hash.
    stored.have_infos = true;
    stored.source = source;
    stored.source_hash = task->hash();
    json object = json::object();
    stored.SaveToJson(object);
    write_file(task->meta_path(), object.dump());
    EXPECT_TRUE(task->load_meta());
    return task;
  }

  // The profile's defaults for a probe result of these streams; the task
  // stays alive until the next call, for the outputs' links to its streams.
  TFFconv_settings defaults_for(const std::vector<Tffmpeg_stream_info>& streams, econvert_profiles profile) {
    tffmpeg_source_info info;
    info.streams = streams;
    // The task is kept in the member, not in a local, because the settings returned here hold
    // source_infos pointers to its streams. Settings of an earlier call must not be followed
    // through those pointers once this line has replaced the task.
    last_task_ = probed(info, file_source({touch("film.mkv")}));
    auto settings = last_task_->convert_settings();
    settings.profile = profile;
    EXPECT_TRUE(last_task_->apply_profile_defaults(settings, true, false));
    return settings;
  }

  // Also set directly by the programme test, which needs a probe result with more than streams in
  // it.
  Pconversion_task last_task_;
};

// ---------------------------------------------------------------------------
// Creation and validation

TEST_F(ConversionTask, AValidSourceGivesANewTaskNamedAfterItsHash) {
  const std::string film = touch("film.mkv");
  const auto source = file_source({film}, "My film");
  const auto task = new_conversion_task(owner_, source);
  EXPECT_EQ(task->state(), ts_new);
  // The hash depends on the source alone, so the test can compute it without the task. The meta
  // and settings files are named after it, which is how a later session finds them again for the
  // same source.
  EXPECT_EQ(task->hash(), media_source_hash(source));
  EXPECT_EQ(task->meta_path(), work_ + "/meta_" + task->hash() + ".json");
  EXPECT_EQ(task->settings_path(), work_ + "/setting_" + task->hash() + ".json");
  const auto settings = task->convert_settings();
  // The title given with the source becomes the name of the output. Without a title the settings
  // test below gets "film" for film.mkv.
  EXPECT_EQ(settings.final_name, "My film");
  EXPECT_EQ(settings.final_ext, ".mp4");
  EXPECT_EQ(settings.hash, task->hash());
  EXPECT_EQ(settings.final_folder, home_ + "/Videos");
}

TEST_F(ConversionTask, SourcesThatCannotBeStoredOrListedAreRefused) {
  // This file is a good one and stands first in the line break case, so a check that looked at the
  // first part only would let that source through.
  const std::string good = touch("a.ts");
  // Linux allows a line break in a file name, but a list that holds one path a line cannot carry
  // it.
  const std::string line_break = touch("b\n.ts");
  // The byte E9 is an accented e in Latin-1. In UTF-8 it opens a sequence of three bytes, and the
  // full stop after it is no continuation byte, so the name is invalid there and could not be
  // written as JSON text.
  const std::string latin1 = touch("caf\xE9.mkv");
  struct Case {
    const char* name;
    TMedia_source source;
    const char* error_line;
  };
  const Case cases[] = {
      {"missing file", file_source({tmp_ / "gone.mkv"}), "file not found: "},
      {"no path", file_source({}), "no source uri provided"},
      {"line break in a part", file_source({good, line_break}), "line break in path: "},
      {"not UTF-8", file_source({latin1}), "path is not UTF-8: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto task = new_conversion_task(owner_, c.source);
    EXPECT_EQ(task->state(), ts_invalid);
    // Without a hash there are no names for working files, so a refused task has an empty
    // meta_path() and its settings cannot be saved. The task object still exists, because its
    // error text is what tells the user why.
    EXPECT_EQ(task->hash(), "");
    EXPECT_EQ(task->meta_path(), "");
    EXPECT_FALSE(task->start_probe(false, false));
    EXPECT_FALSE(task->save_settings().ok());
    const std::string error = task->error();
    // The error is a heading followed by a line of detail. Both are searched for separately, since
    // the detail goes on with the path in question.
    EXPECT_NE(error.find("source validation failed. Details follow:"), std::string::npos) << error;
    EXPECT_NE(error.find(c.error_line), std::string::npos) << error;
  }
  // The bytes that are no UTF-8 are shown escaped.
  const auto task = new_conversion_task(owner_, file_source({latin1}));
  EXPECT_NE(task->error().find("caf\\xE9.mkv"), std::string::npos) << task->error();
}

// ---------------------------------------------------------------------------
// FFmpeg's input arguments

TEST_F(ConversionTask, InputArgumentsBySourceType) {
  const std::string film = touch("film.mkv");
  // Before a probe FFmpeg detects among the demuxers of single media files;
  // after it, it reads with the one found; a probe result of a format that
  // opens other files gives no input. The file is named by the descriptor a
  // run is handed, never by its path.
  struct Probed {
    const char* format;  // none: not probed
    std::vector<std::string> args;  // "FILE": the descriptor's name
  };
  // The format name of a probe can be a comma-separated list of aliases, and the first one becomes
  // the -f argument: "matroska,webm" gives matroska, "mov,mp4,m4a,3gp,3g2,mj2" gives mov. Empty
  // arguments mark a format that has to be refused.
  const Probed probes[] = {
      {nullptr, {"-protocol_whitelist", "file,pipe", "-format_whitelist", source_demuxer_list(), "-i", "FILE"}},
      {"matroska,webm", {"-protocol_whitelist", "file,pipe", "-f", "matroska", "-i", "FILE"}},
      {"mov,mp4,m4a,3gp,3g2,mj2", {"-protocol_whitelist", "file,pipe", "-f", "mov", "-i", "FILE"}},
      {"hls", {}},
  };
  for (const Probed& p : probes) {
    SCOPED_TRACE(p.format ? p.format : "not probed");
    tffmpeg_source_info info;
    if (p.format) info.format.format_name = p.format;
    // A null format takes the unprobed path. Calling probed() with an empty result would not do,
    // because it marks the information as present.
    const auto task = p.format ? probed(info, file_source({film})) : new_conversion_task(owner_, file_source({film}));
    const zuv::TResultOf<TSourceInput> input = run_input(task);
    if (p.args.empty()) {
      ASSERT_FALSE(input.ok());
      EXPECT_EQ(input.reason(), film + " is not a video file: it is an HLS playlist");
      continue;
    }
    ASSERT_TRUE(input.ok()) << input.reason();
    // Each entry pairs the name FFmpeg is given with the path it stands for. The path is kept so
    // that it can be told apart from the descriptor's name, which appears in the arguments.
    ASSERT_EQ(input.value().names.names.size(), 1u);
    EXPECT_EQ(input.value().names.names[0].second, film);
    std::vector<std::string> expected = p.args;
    // The descriptor's name is known only once run_input() has opened the file, so the placeholder
    // is filled in afterwards and the whole argument list can then be compared, order included.
    std::replace(expected.begin(), expected.end(), std::string("FILE"), input.value().names.names[0].first);
    EXPECT_EQ(input.value().args, expected);
  }

  const std::string disc = tmp_ / "disc";
  std::filesystem::create_directory(disc);
  struct Case {
    int64_t playlist;
    std::vector<std::string> args;  // "DISC": the name of the disc's folder's descriptor
  };
  // A playlist of 800 is passed on as -playlist 800, while -1 leaves the option out. In both cases
  // only the bluray protocol is allowed, and the disc's folder goes through a descriptor just as a
  // file does.
  for (const Case& c : {Case{800, {"-protocol_whitelist", "bluray", "-f", "mpegts", "-playlist", "800", "-i",
                                   "bluray:DISC"}},
                        Case{-1, {"-protocol_whitelist", "bluray", "-f", "mpegts", "-i", "bluray:DISC"}}}) {
    TMedia_source bd;
    bd.medias = {disc};
    bd.source_type = eMediaSourceType::media_source_bluray;
    bd.playlist_id = c.playlist;
    const zuv::TResultOf<TSourceInput> input = run_input(new_conversion_task(owner_, bd));
    ASSERT_TRUE(input.ok()) << input.reason();
    ASSERT_EQ(input.value().names.names.size(), 1u);
    std::vector<std::string> expected = c.args;
    // The input's name is the last argument and has the protocol as its prefix, so the last
    // element is replaced whole.
    expected.back() = "bluray:" + input.value().names.names[0].first;
    EXPECT_EQ(input.value().args, expected);
  }
}

// What a descriptor a run is handed holds (a list made in memory).
std::string text_of(const zuv::TOwnedFd& fd) {
  // Reads with pread() at offsets of its own, so the descriptor's file position stays where it was
  // for whoever reads it next. A read of 0 bytes ends the loop, and so does an error, which
  // returns the text gathered up to then.
  std::string text;
  char buffer[4096];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd.get(), buffer, sizeof buffer, at);
    if (n <= 0) return text;
    text.append(buffer, static_cast<size_t>(n));
    at += n;
  }
}

TEST_F(ConversionTask, SeveralPartsGoThroughAListFFmpegUnquotes) {
  // Each name but the last holds something that careless quoting would lose or misread: a single
  // quote, a backslash and a trailing blank. The plain one shows that nothing is added where
  // nothing is needed.
  const std::vector<std::string> parts = {touch("it's.001.vob"), touch("back\\slash.002.vob"), touch("blank.003.vob "),
                                          touch("plain.004.vob")};
  TMedia_source dvd = file_source(parts);
  dvd.source_type = eMediaSourceType::media_source_dvd;
  const auto task = new_conversion_task(owner_, dvd);
  ASSERT_EQ(task->state(), ts_new);
  const std::string list = work_ + "/sources_" + task->hash() + ".txt";
  // Joined byte by byte: a list made in memory names the descriptor of each
  // part, one a line, each quoted whole; nothing is written for it.
  zuv::TResultOf<TSourceInput> bytes = run_input(task);
  ASSERT_TRUE(bytes.ok()) << bytes.reason();
  const auto& named = bytes.value().names.names;
  // One entry for each of the four parts in their order, at indexes 0 to 3, and then the list
  // itself at index 4. The arguments name only that last one, because FFmpeg finds the parts
  // through the list.
  ASSERT_EQ(named.size(), parts.size() + 1);
  for (size_t i = 0; i < parts.size(); ++i) EXPECT_EQ(named[i].second, parts[i]);
  EXPECT_EQ(bytes.value().args, (std::vector<std::string>{"-protocol_whitelist", "concatf,file", "-format_whitelist",
                                                          source_demuxer_list(), "-i", "concatf:" + named[4].first}));
  // The list's descriptor is the last of the files handed over. Its lines are separated by line
  // breaks with none after the final one, so no empty entry follows the last part.
  EXPECT_EQ(text_of(bytes.value().files.back()), "'" + named[0].first + "'\n'" + named[1].first + "'\n'" +
                                                     named[2].first + "'\n'" + named[3].first + "'");
  EXPECT_FALSE(std::filesystem::exists(list));
  // Parts that start their time stamps again are read by FFmpeg's concat
  // demuxer from the list their probe kept, each path quoted whole (FFmpeg
  // drops the blanks a line ends with): the run's list names the parts'
  // descriptors in their places. A task finds the list of an earlier
  // session in the working folder.
  const std::string tail = "option format_whitelist mpeg\nduration 1.000000\n";
  std::string kept = "ffconcat version 1.0\n";
  // Nothing can be escaped inside single quotes, so a quote in a name closes the quoted text,
  // stands escaped by a backslash and opens it again: it's becomes 'it'\''s'. The backslash in the
  // second name is plain text inside quotes and stays single.
  for (const std::string& quoted : {"'" + tmp_.path() + "/it'\\''s.001.vob'", "'" + tmp_.path() + "/back\\slash.002.vob'",
                                   "'" + tmp_.path() + "/blank.003.vob '", "'" + tmp_.path() + "/plain.004.vob'"})
    kept += "file " + quoted + "\n" + tail;
  write_file(list, kept);
  // The same source gives the same hash and so the same path for the list, which is why the new
  // task meets the file just written. The first task cannot be used for this, as it has already
  // settled on joining byte by byte.
  const auto later = new_conversion_task(owner_, dvd);
  zuv::TResultOf<TSourceInput> listed = run_input(later);
  ASSERT_TRUE(listed.ok()) << listed.reason();
  const auto& relisted = listed.value().names.names;
  ASSERT_EQ(relisted.size(), parts.size() + 1);
  EXPECT_EQ(relisted[4].second, list);
  // With -safe 0 the concat demuxer accepts file names it would otherwise reject, such as absolute
  // paths. The protocol is file alone here, since the concat demuxer does the joining and concatf
  // is not involved.
  EXPECT_EQ(listed.value().args, (std::vector<std::string>{"-protocol_whitelist", "file", "-f", "concat", "-safe", "0",
                                                           "-i", relisted[4].first}));
  std::string expected = "ffconcat version 1.0\n";
  // Only the file names change between the kept list and the one for the run. The option and
  // duration lines after each file are carried over as they stand.
  for (size_t i = 0; i < parts.size(); ++i) expected += "file '" + relisted[i].first + "'\n" + tail;
  EXPECT_EQ(text_of(listed.value().files.back()), expected);
  // How the parts are joined is known once: a list that names other files
  // is refused, not read byte by byte.
  write_file(list, "ffconcat version 1.0\nfile '/v/a.ts'\noption format_whitelist mpegts\nduration 1.000000\n");
  const zuv::TResultOf<TSourceInput> other = run_input(later);
  // Falling back to a byte by byte join would ignore what the probe found out about the time
  // stamps, so the run fails instead and the reason names the list.
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.reason(), "The list of sources " + list + " does not list the source's files");
  // The task whose parts are joined byte by byte never reads it.
  EXPECT_TRUE(run_input(task).ok());
  EXPECT_TRUE(task->delete_sources_list());
  EXPECT_FALSE(std::filesystem::exists(list));
  EXPECT_TRUE(task->delete_sources_list());  // a missing file counts as deleted
}

// ---------------------------------------------------------------------------
// Working files

TEST_F(ConversionTask, FinalPathIsAValidNameInTheFinalFolder) {
  const auto task = new_conversion_task(owner_, file_source({touch("film.mkv")}));
  struct Case {
    const char* name;
    std::string final_name;
    std::string file;
  };
  // The folder set below ends in a slash and the result must not contain two. Characters that are
  // dropped leave no gap, so "a/b:c" becomes "abc". When nothing but blanks is left, the name
  // falls back to the task's hash, so the path never ends in a bare extension.
  const Case cases[] = {
      {"plain", "Holiday", "Holiday.mp4"},
      {"slash and colon dropped", "a/b:c", "abc.mp4"},
      {"blanks only", "   ", "conversion_" + task->hash() + ".mp4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // convert_settings() is changed here as a copy and takes effect through Setconvert_settings(),
    // after which final_path() is worked out from the new values.
    auto settings = task->convert_settings();
    settings.final_folder = "/out/";
    settings.final_name = c.final_name;
    task->Setconvert_settings(settings);
    EXPECT_EQ(task->final_path(), "/out/" + c.file);
  }
  // The working output: the id and a part nobody can guess.
  const std::string working = task->working_output_path();
  const std::string head = "/out/conv_" + task->hash() + "-";
  // rfind() with position 0 tries only the start of the text, so this asks whether the path begins
  // with the head.
  EXPECT_EQ(working.rfind(head, 0), 0u) << working;
  // After the head come 16 characters and the 4 of ".mp4". The next check looks for the first
  // character that is no lowercase hex digit and must find the full stop right after those 16, so
  // they are all digits of that kind.
  EXPECT_EQ(working.size(), head.size() + 16 + 4) << working;
  EXPECT_EQ(working.find_first_not_of("0123456789abcdef", head.size()), head.size() + 16) << working;
  EXPECT_EQ(working.substr(head.size() + 16), ".mp4");
  // The report stays in the working folder and carries no random part, so a later task for the
  // same source arrives at the same path.
  EXPECT_EQ(task->report_path(), work_ + "/conv_" + task->hash() + ".log");
}

TEST_F(ConversionTask, SavingSettingsAnswersWhetherTheFileWasWritten) {
  const auto task = new_conversion_task(owner_, file_source({touch("film.mkv")}));
  EXPECT_TRUE(task->save_settings().ok());
  const json saved = json::parse(file_bytes(task->settings_path()));
  EXPECT_EQ(saved["final_name"], "film");
  // The folder exists, but a folder stands where the file should go.
  ASSERT_TRUE(task->delete_settings());
  // The settings file was deleted above because a directory cannot be created where a file stands.
  // The expected reason names rename, so the save ends by moving a finished file onto this path,
  // and moving a file onto a directory fails with EISDIR.
  std::filesystem::create_directory(task->settings_path());
  const zuv::TResult failed = task->save_settings();
  EXPECT_FALSE(failed.ok());
  // Why, in the task's error, which its row shows.
  EXPECT_EQ(failed.reason(), zuv::os_error_message("rename", EISDIR) + ": " + task->settings_path());
  EXPECT_EQ(task->error(), "The conversion settings cannot be saved: " + failed.reason());
  // The second argument decides whether the settings also go to the file. The directory is still
  // in the way, so the call that writes fails and the one that only keeps them in the task
  // succeeds.
  EXPECT_FALSE(task->store_settings(task->convert_settings(), true).ok());
  EXPECT_TRUE(task->store_settings(task->convert_settings(), false).ok());
}

TEST_F(ConversionTask, SourcesExistOnlyWhileEveryPartDoes) {
  const std::vector<std::string> parts = {touch("a.ts"), touch("b.ts"), touch("c.ts")};
  const auto task = new_conversion_task(owner_, file_source(parts));
  EXPECT_TRUE(task->sources_exist());
  // The middle part is removed, so looking at only the first or the last one would not notice.
  std::filesystem::remove(parts[1]);
  EXPECT_FALSE(task->sources_exist());
}

// ---------------------------------------------------------------------------
// Restoration

TEST_F(ConversionTask, RestorationGivesReadyOrCompletedAndFailsOnBadCache) {
  const std::string film = touch("film.mkv");
  tffmpeg_source_info info;
  info.streams.resize(1);
  info.streams[0].codec_type = "video";
  info.streams[0].codec_name = "h264";
  info.streams[0].width = 640;
  info.streams[0].height = 360;
  // This task stands for the earlier session. It leaves a meta file and a settings file behind,
  // and everything restored below starts from the path of the meta file alone.
  const auto first = probed(info, file_source({film}));
  ASSERT_TRUE(first->save_meta().ok());
  auto settings = first->convert_settings();
  ASSERT_TRUE(first->apply_profile_defaults(settings, true, true));
  ASSERT_TRUE(first->save_settings().ok());

  auto restored = conversion_task_from_cache(owner_, first->meta_path());
  EXPECT_EQ(restored->state(), ts_ready);
  EXPECT_EQ(restored->hash(), first->hash());
  EXPECT_EQ(restored->source().medias, first->source().medias);
  EXPECT_EQ(restored->convert_settings().out_videos.size(), 1u);

  // A file at its target that it did not produce: still ready.
  std::filesystem::create_directories(settings.final_folder);
  // The target now exists, but no output record does. A file that merely has the right name must
  // not count as the result, or a conversion that never ran would be shown as done.
  write_file(restored->final_path(), "converted");
  // The state is decided while restoring, so the task is restored again after each change made on
  // disk.
  restored = conversion_task_from_cache(owner_, first->meta_path());
  EXPECT_EQ(restored->state(), ts_ready);
  EXPECT_TRUE(contains(event_texts(std::dynamic_pointer_cast<zuv::IObjectWithLog>(restored)->Getlog_group()),
                       "The file at \"" + restored->final_path() + "\" is not the output of this task"));

  // The file its record names: completed, the event pointing at the target.
  struct stat st {};
  ASSERT_EQ(::stat(restored->final_path().c_str(), &st), 0);
  // The record identifies the file by device, inode, size and modification time as well as by its
  // path. A different file put at the same path later would therefore not match.
  TConversionOutput produced;
  produced.target = restored->final_path();
  produced.target_device = static_cast<int64_t>(st.st_dev);
  produced.target_inode = static_cast<int64_t>(st.st_ino);
  produced.target_size = static_cast<int64_t>(st.st_size);
  // Seconds and nanoseconds are joined into one number: 2 s and 5 ns give 2000000005. The cast
  // comes before the multiplication so that it is done in 64 bits.
  produced.target_mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  json record = json::object();
  produced.SaveToJson(record);
  write_file(work_ + "/output_" + first->hash() + ".json", record.dump());
  restored = conversion_task_from_cache(owner_, first->meta_path());
  EXPECT_EQ(restored->state(), ts_completed);
  const auto group = std::dynamic_pointer_cast<zuv::IObjectWithLog>(restored)->Getlog_group();
  bool linked = false;
  // The event is found by its exact text, and its file link is compared with the target, so the
  // flag stays false both when the event is missing and when it points elsewhere.
  for (const auto& event : group->Getchild_list())
    if (event->Gettext() == "conversion already completed during previous session.")
      linked = event->Getfile_uri() == restored->final_path();
  EXPECT_TRUE(linked);
  // Reset to ready: told once, from completed only.
  EXPECT_FALSE(restored->stop_convert().ok());
  // The first reset moves the task from completed to ready. The second finds it ready already,
  // succeeds and reports nothing, which is why the client has seen ready just once. A new task
  // refuses the reset.
  EXPECT_TRUE(restored->reset_convert().ok());
  EXPECT_EQ(restored->state(), ts_ready);
  EXPECT_TRUE(restored->reset_convert().ok());
  EXPECT_EQ(owner_->client_->states_of(restored), std::vector<ETaskState>{ts_ready});
  EXPECT_FALSE(first->reset_convert().ok());  // new

  // A missing or cut meta file: invalid, the reason in the owner's log.
  const std::string cut = work_ + "/meta_cut.json";
  // An object cut off before its closing brace no longer parses, so this stands for a file whose
  // writing was interrupted.
  write_file(cut, file_bytes(first->meta_path()).substr(0, 40));
  struct Case {
    std::string path;
    std::string reason;
  };
  for (const Case& c : {Case{work_ + "/meta_gone.json", "source cache \"" + work_ + "/meta_gone.json\" not found"},
                        Case{cut, "Cache file \"" + cut + "\" is damaged or invalid"}}) {
    const auto bad = conversion_task_from_cache(owner_, c.path);
    // The failed restoration still returns a task, never null, but one that is invalid and has no
    // hash. The reason is looked up in the owner's log, where the events of both cases gather.
    EXPECT_EQ(bad->state(), ts_invalid);
    EXPECT_EQ(bad->hash(), "");
    EXPECT_TRUE(contains(event_texts(owner_->Getlog_group()), c.reason)) << c.reason;
  }
}

// A settings file that cannot be adopted (missing, cut, or an object that
// holds no saved record) is made anew from the profile: the restored task
// has its outputs and a target in the target folder, never a bare name.
TEST_F(ConversionTask, RestorationRemakesSettingsThatCannotBeAdopted) {
  tffmpeg_source_info info;
  info.streams.resize(1);
  info.streams[0].codec_type = "video";
  info.streams[0].width = 640;
  info.streams[0].height = 360;
  const auto first = probed(info, file_source({touch("film.mkv")}));
  ASSERT_TRUE(first->save_meta().ok());
  // Taken before any settings file exists, so it is the target the profile and the folders give on
  // their own. Each remade task has to arrive at the same path.
  const std::string expected_target = first->final_path();
  ASSERT_EQ(expected_target.front(), '/');
  // The last two cases are well-formed JSON, so parsing alone cannot tell that they are unusable.
  // In the last one the name "x" must be ignored as well, because a saved_ts of 0 says the record
  // was never saved.
  const struct {
    const char* name;
    const char* bytes;  // nullptr: no file
  } cases[] = {
      {"missing", nullptr},
      {"cut", "{\"final_name\": \"fi"},
      {"empty object", "{}"},
      {"never saved", "{\"final_name\": \"x\", \"saved_ts\": 0}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The restoration of the round before has saved remade settings here, so they have to go first
    // or the "missing" state would not hold. Removing a file that is not there is no error.
    std::filesystem::remove(first->settings_path());
    if (c.bytes) write_file(first->settings_path(), c.bytes);
    const auto restored = conversion_task_from_cache(owner_, first->meta_path());
    EXPECT_EQ(restored->state(), ts_ready);
    // The output is derived again from the streams in the meta file, so the one video stream gives
    // one video output.
    EXPECT_EQ(restored->convert_settings().out_videos.size(), 1u);
    EXPECT_EQ(restored->final_path(), expected_target);
    EXPECT_TRUE(restored->load_settings());  // the remade settings were saved
  }
  // No settings file and the source gone: nothing to remake them from, so
  // the task is invalid, not ready with an empty target.
  std::filesystem::remove(first->settings_path());
  const std::string source = first->source().medias.front();
  // With the settings alone missing they can be remade, as the loop shows. Removing the source as
  // well takes that way out.
  std::filesystem::remove(source);
  const auto orphan = conversion_task_from_cache(owner_, first->meta_path());
  EXPECT_EQ(orphan->state(), ts_invalid);
  EXPECT_EQ(orphan->error(), "source validation failed. Details follow:\nfile not found: " + source);
}

TEST_F(ConversionTask, ASourceThatIsItsOwnTargetIsNotTakenForCompleted) {
  // Written beside the source with the source's own extension: the target
  // path is the source itself.
  set("output_mode", econvert_output::input_folder);
  set("convert_profile", econvert_profiles::hevc_normal);
  const std::string film = touch("film.mkv");
  tffmpeg_source_info info;
  info.streams.resize(1);
  info.streams[0].codec_type = "video";
  const auto task = probed(info, file_source({film}, "film"));
  // Checks the premise of the test: the source's folder, the name "film" and the profile's
  // extension add up to the source's own path. If the extension changed, the checks below would
  // pass without testing anything.
  ASSERT_EQ(task->final_path(), film);
  ASSERT_TRUE(task->save_meta().ok());
  ASSERT_TRUE(task->save_settings().ok());
  // A file does exist at the target, but it is the source. Taking it for the output would mark a
  // conversion completed that has not run.
  EXPECT_EQ(conversion_task_from_cache(owner_, task->meta_path())->state(), ts_ready);
  // Another name for the same file is the same file.
  const std::string link = tmp_ / "link";
  std::filesystem::create_directory_symlink(tmp_.path(), link);
  const auto through_link = probed(info, file_source({link + "/film.mkv"}, "film"));
  ASSERT_TRUE(through_link->save_meta().ok());
  ASSERT_TRUE(through_link->save_settings().ok());
  EXPECT_EQ(conversion_task_from_cache(owner_, through_link->meta_path())->state(), ts_ready);
}

TEST_F(ConversionTask, ClearEmptiesTheTaskAndDeletesOnlyItsOwnFiles) {
  const auto task = new_conversion_task(owner_, file_source({touch("a.ts"), touch("b.ts")}));
  ASSERT_TRUE(task->save_meta().ok());
  ASSERT_TRUE(task->save_settings().ok());
  // The list a probe keeps of parts that start their time stamps again.
  write_file(work_ + "/sources_" + task->hash() + ".txt", "ffconcat version 1.0\n");
  const std::string report = task->report_path();
  write_file(report, "ffmpeg's report");
  write_file(work_ + "/output_" + task->hash() + ".json", "{}");
  // FFmpeg's report goes with the task's own files.
  const std::vector<std::string> files = {task->meta_path(), task->settings_path(),
                                          work_ + "/sources_" + task->hash() + ".txt",
                                          work_ + "/output_" + task->hash() + ".json", report};
  // With false only the task's state in memory goes: it becomes invalid and loses its owner, and
  // the files stay for a later session. With true the files are deleted too.
  task->clear(false);
  EXPECT_EQ(task->state(), ts_invalid);
  EXPECT_EQ(task_owner(task), nullptr);
  for (const auto& f : files) EXPECT_TRUE(std::filesystem::exists(f)) << f;
  // The source can still be read from the cleared task. It gives the second task the same hash and
  // so the same paths, which lets that one delete files it did not write itself.
  const auto second = new_conversion_task(owner_, task->source());
  second->clear(true);
  for (const auto& f : files) EXPECT_FALSE(std::filesystem::exists(f)) << f;
}

// ---------------------------------------------------------------------------
// The profile's defaults

Tffmpeg_stream_info video_stream(int32_t width, int32_t height, const std::string& rate,
                                 const std::string& avg_rate = "25/1") {
  Tffmpeg_stream_info s;
  s.codec_type = "video";
  s.codec_name = "h264";
  s.width = width;
  s.height = height;
  s.r_frame_rate = rate;
  s.avg_frame_rate = avg_rate;
  s.duration = 10;
  // With the duration of 10 s this makes 80,000,000 bits, or the 10,000,000 bytes that the video
  // test expects as source_datasize.
  s.bit_rate = 8'000'000;
  return s;
}

Tffmpeg_stream_info audio_stream(int32_t channels, const std::string& layout) {
  Tffmpeg_stream_info s;
  // Not 0, although the audio test passes this stream as the only one. The expected source_stream
  // of 1 thus shows that outputs refer to the stream's index and not to its position in the list.
  s.index = 1;
  s.codec_type = "audio";
  s.codec_name = "aac";
  s.channels = channels;
  s.channel_layout = layout;
  s.sample_rate = 48000;
  s.bit_rate = 192000;
  return s;
}

TEST_F(ConversionTask, VideoDefaultsByProfile) {
  struct Case {
    const char* name;
    econvert_profiles profile;
    Tffmpeg_stream_info stream;
    bool enabled;
    int32_t width, height;
    bool scaling;
    std::string fps;
    bool framerate;
    evideo_codec codec;
  };
  using P = econvert_profiles;
  // The mp4_safe cases show a picture fitted into 1920 by 1080. For the portrait one the height is
  // the limit: 1080 * 1080 / 1920 is 607.5, which becomes the even 608. A rate of 60 is brought
  // down to 30000/1001, but 30/1 stays as it is. With the audio profile the stream still gets an
  // output, only a disabled one.
  const Case cases[] = {
      {"4K at 60 fps", P::mp4_safe, video_stream(3840, 2160, "60/1"), true, 1920, 1080, true, "30000/1001", true,
       evideo_codec::avc},
      {"720p at 25 fps", P::mp4_safe, video_stream(1280, 720, "25/1"), true, 1280, 720, false, "25/1", false,
       evideo_codec::avc},
      {"portrait fits by its height", P::mp4_safe, video_stream(1080, 1920, "30/1"), true, 608, 1080, true, "30/1",
       false, evideo_codec::avc},
      {"no raw rate: the average", P::hevc_normal, video_stream(640, 360, "0/0", "24000/1001"), true, 640, 360,
       false, "24000/1001", false, evideo_codec::hevc},
      {"other profiles keep the size", P::hype_av1, video_stream(3840, 2160, "60/1"), true, 3840, 2160, false,
       "60/1", false, evideo_codec::av1},
      {"audio profile", P::mp3_audio, video_stream(1280, 720, "25/1"), false, 0, 0, false, "25/1", false,
       evideo_codec::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto settings = defaults_for({c.stream}, c.profile);
    ASSERT_EQ(settings.out_videos.size(), 1u);
    const auto& v = settings.out_videos[0];
    EXPECT_EQ(v.enabled, c.enabled);
    EXPECT_EQ(v.video_width, c.width);
    EXPECT_EQ(v.video_height, c.height);
    // Encoders that store colour at half the width and height need even sizes, so a scaled width
    // may not come out odd.
    EXPECT_EQ(v.video_width % 2, 0);
    EXPECT_EQ(v.video_scaling, c.scaling);
    EXPECT_EQ(v.video_fps, c.fps);
    EXPECT_EQ(v.video_framerate, c.framerate);
    EXPECT_EQ(v.video_codec, c.codec);
    EXPECT_EQ(v.source_datasize, 10'000'000);
    // The output points at the source stream inside the task, which must keep its own width even
    // where the output's was scaled down.
    ASSERT_NE(v.source_infos, nullptr);
    EXPECT_EQ(v.source_infos->width, c.stream.width);
  }
}

TEST_F(ConversionTask, AudioAndSubtitleDefaultsByProfile) {
  using P = econvert_profiles;
  struct AudioCase {
    P profile;
    int32_t channels_in;
    int32_t channels;
    std::string layout;
    bool forced;
    eaudio_codec codec;
  };
  // Every source claims the layout 7.1 whatever its channel count, so the count is what decides.
  // Eight channels are reduced to six and forced to 5.1 by mp4_safe, and six to stereo by
  // mp3_audio. Where the count already fits, nothing is forced and the source's layout is passed
  // on untouched.
  const AudioCase audio_cases[] = {
      {P::mp4_safe, 8, 6, "5.1", true, eaudio_codec::ac3},
      {P::mp4_safe, 2, 2, "7.1", false, eaudio_codec::ac3},
      {P::mp3_audio, 6, 2, "stereo", true, eaudio_codec::mp3},
      {P::webm_normal, 6, 6, "7.1", false, eaudio_codec::opus},
  };
  for (const AudioCase& c : audio_cases) {
    SCOPED_TRACE(static_cast<int>(c.profile));
    const auto settings = defaults_for({audio_stream(c.channels_in, "7.1")}, c.profile);
    ASSERT_EQ(settings.out_audios.size(), 1u);
    const auto& a = settings.out_audios[0];
    EXPECT_EQ(a.audio_channels, c.channels);
    EXPECT_EQ(a.audio_layout, c.layout);
    EXPECT_EQ(a.force_channels, c.forced);
    EXPECT_EQ(a.audio_codec, c.codec);
    // The source's 192000 bits per second, expressed in thousands.
    EXPECT_EQ(a.audio_kbps, 192);
    EXPECT_EQ(a.source_stream, 1);
  }

  struct SubtitleCase {
    P profile;
    const char* codec_in;
    bool enabled;
    esubtitle_codec codec;
  };
  // Each kept as the container holds it: as it is, text in the container's
  // text form, or in no form (none: left out, and said when it completes).
  const SubtitleCase subtitle_cases[] = {
      {P::webm_normal, "subrip", true, esubtitle_codec::webvtt},
      {P::webm_normal, "ass", true, esubtitle_codec::webvtt},
      {P::webm_normal, "mov_text", true, esubtitle_codec::webvtt},
      {P::webm_normal, "webvtt", true, esubtitle_codec::copy},
      {P::webm_normal, "hdmv_pgs_subtitle", true, esubtitle_codec::none},
      {P::hevc_normal, "mov_text", true, esubtitle_codec::srt},
      {P::hevc_normal, "text", true, esubtitle_codec::srt},
      {P::hevc_normal, "microdvd", true, esubtitle_codec::srt},
      {P::hevc_normal, "ass", true, esubtitle_codec::copy},
      {P::hevc_normal, "hdmv_pgs_subtitle", true, esubtitle_codec::copy},
      {P::hype_av1, "dvb_teletext", true, esubtitle_codec::none},
      {P::hype_av1, "eia_608", true, esubtitle_codec::none},
      {P::mp4_safe, "mov_text", true, esubtitle_codec::copy},
      {P::mp4_safe, "subrip", true, esubtitle_codec::mov_text},
      {P::mp4_safe, "dvd_subtitle", true, esubtitle_codec::none},
      {P::mp3_audio, "subrip", false, esubtitle_codec::none},
  };
  for (const SubtitleCase& c : subtitle_cases) {
    SCOPED_TRACE(c.codec_in);
    Tffmpeg_stream_info stream;
    stream.codec_type = "subtitle";
    stream.codec_name = c.codec_in;
    const auto settings = defaults_for({stream}, c.profile);
    ASSERT_EQ(settings.out_stts.size(), 1u);
    // Enabled with the codec none differs from disabled. The first is a subtitle that was wanted
    // but that the container cannot hold, so its loss can be reported; the second belongs to a
    // profile that takes no subtitles at all.
    EXPECT_EQ(settings.out_stts[0].enabled, c.enabled);
    EXPECT_EQ(settings.out_stts[0].subtitle_codec, c.codec);
  }
  // An FLV's "text" stream is its script data: no subtitle at all.
  {
    // In the table above the same codec name "text" becomes srt under this same profile, so it is
    // the container's format name that makes the difference here.
    tffmpeg_source_info info;
    Tffmpeg_stream_info data;
    data.codec_type = "subtitle";
    data.codec_name = "text";
    info.streams = {video_stream(320, 240, "25/1"), data};
    info.streams[1].index = 1;
    info.format.format_name = "flv";
    const auto task = probed(info, file_source({touch("script.flv")}));
    auto settings = task->convert_settings();
    settings.profile = P::hevc_normal;
    ASSERT_TRUE(task->apply_profile_defaults(settings, true, false));
    EXPECT_EQ(settings.out_videos.size(), 1u);
    EXPECT_TRUE(settings.out_stts.empty());
  }
  // The new codec is stored by its name.
  json stored;
  TFFconv_subtitle_output out;
  out.subtitle_codec = esubtitle_codec::webvtt;
  out.SaveToJson(stored);
  EXPECT_EQ(stored["subtitle_codec"], "webvtt");
}

// A broadcast recording of several programmes converts the programme of its
// first picture: that picture, its sound and its subtitles, and no stream of
// another programme; a stream of no programme, or shared with the one
// converted, is kept too.
TEST_F(ConversionTask, TheProgrammeOfThePictureKeepsItsOwnStreamsOnly) {
  struct Case {
    const char* name;
    std::string kinds;  // one letter a stream: v(ideo), a(udio), s(ubtitle)
    std::vector<std::pair<int32_t, std::vector<int32_t>>> programmes;  // id, the indexes of its streams
    std::string kept;  // one letter a stream: y(es), n(o)
  };
  // Take "avva" with programme 101 holding streams 1 and 3: the first picture is stream 1, so 101
  // is converted and the result is "nyny", although the sound of the other channel comes first. In
  // the shared case stream 1 belongs to both programmes and is kept because 101 is one of them.
  // With no picture at all, the first sound picks the programme.
  const Case cases[] = {
      {"two channels, each picture before its sound", "vava", {{101, {0, 1}}, {102, {2, 3}}}, "yynn"},
      {"the other channel's sound comes first", "avva", {{101, {1, 3}}, {102, {0, 2}}}, "nyny"},
      {"subtitles of each channel", "vasvas", {{1, {0, 1, 2}}, {2, {3, 4, 5}}}, "yyynnn"},
      {"a sound both channels share", "vava", {{101, {0, 1}}, {102, {1, 2, 3}}}, "yynn"},
      {"a stream of no programme", "vaa", {{101, {0, 1}}}, "yyy"},
      {"no programmes", "vaa", {}, "yyy"},
      {"sound only: the first sound's channel", "aa", {{7, {0}}, {8, {1}}}, "yn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tffmpeg_source_info info;
    for (size_t i = 0; i < c.kinds.size(); ++i) {
      Tffmpeg_stream_info stream;
      if (c.kinds[i] == 'v') stream = video_stream(320, 240, "25/1");
      if (c.kinds[i] == 'a') stream = audio_stream(2, "stereo");
      if (c.kinds[i] == 's') {
        stream.codec_type = "subtitle";
        stream.codec_name = "dvb_subtitle";
      }
      // Replaces the fixed index that audio_stream() sets, so the index equals the position. It
      // has to happen before the programmes are built, since they take copies of the streams.
      stream.index = static_cast<int32_t>(i);
      info.streams.push_back(stream);
    }
    for (const auto& [id, indexes] : c.programmes) {
      tffmpeg_program_info programme;
      programme.program_id = programme.program_num = id;
      for (const int32_t index : indexes) programme.stream.push_back(info.streams[static_cast<size_t>(index)]);
      programme.nb_streams = static_cast<int32_t>(indexes.size());
      info.programs.push_back(programme);
    }
    // defaults_for() accepts only streams, so its steps are repeated here with a probe result that
    // has programmes too.
    last_task_ = probed(info, file_source({touch("broadcast.ts")}));
    auto settings = last_task_->convert_settings();
    settings.profile = econvert_profiles::hevc_normal;
    ASSERT_TRUE(last_task_->apply_profile_defaults(settings, true, false));
    // The question mark remains for a stream that got no output at all, which tells it apart from
    // one whose output is disabled. at() throws if an output refers to a stream outside the
    // source.
    std::string kept(c.kinds.size(), '?');
    for (const auto& v : settings.out_videos) kept.at(static_cast<size_t>(v.source_stream)) = v.enabled ? 'y' : 'n';
    for (const auto& a : settings.out_audios) kept.at(static_cast<size_t>(a.source_stream)) = a.enabled ? 'y' : 'n';
    for (const auto& t : settings.out_stts) kept.at(static_cast<size_t>(t.source_stream)) = t.enabled ? 'y' : 'n';
    EXPECT_EQ(kept, c.kept);
  }
}

TEST_F(ConversionTask, APlaylistsKnownDurationWins) {
  const std::string disc = tmp_ / "disc";
  std::filesystem::create_directory(disc);
  const TMedia_source bd = bluray_source(disc, 5400);
  tffmpeg_source_info info;
  // Both the 12.5 s here and the 10 s of the stream below have to give way to the 5400 s that came
  // with the disc's playlist, in the settings, in the output and in the task's own source
  // information.
  info.format.duration = 12.5;
  info.streams = {video_stream(1920, 1080, "24/1")};
  const auto task = probed(info, bd);
  auto settings = task->convert_settings();
  ASSERT_TRUE(task->apply_profile_defaults(settings, true, false));
  EXPECT_EQ(settings.source_duration, 5400);
  EXPECT_EQ(settings.out_videos.at(0).source_duration, 5400);
  EXPECT_EQ(task->source_info().format.duration, 5400);
}

TEST_F(ConversionTask, NoDefaultsBeforeAProbe) {
  const auto task = new_conversion_task(owner_, file_source({touch("film.mkv")}));
  TFFconv_settings settings;
  settings.final_name = "kept";
  // A refusal leaves what the caller passed in unchanged, here the settings and below the format
  // information, so a caller may keep using its own values after a false.
  EXPECT_FALSE(task->apply_profile_defaults(settings, true, true));
  EXPECT_EQ(settings.final_name, "kept");
  Tffmpeg_format_info format;
  format.format_name = "untouched";
  EXPECT_FALSE(task->get_ffmpeg_format_info(format));
  EXPECT_EQ(format.format_name, "untouched");
  int32_t w = 1, h = 1;
  EXPECT_FALSE(task->get_video_resolution(w, h));
}

// ---------------------------------------------------------------------------
// The source's description in the log

class LoggedThing final : public zuv::TInterfacedObjectWithLog {
public:
  // The log itself comes from the base class, so the description can be tested without a task, an
  // owner or a working folder. That is also why the paths below need not exist.
  std::string class_name() const override { return "LoggedThing"; }
};

TEST(TaskLog, SourceDescriptionBySourceType) {
  struct Case {
    const char* name;
    TMedia_source source;
    std::vector<std::string> events;
  };
  TMedia_source bd;
  // The playlist number is padded to five digits, so 7 is logged as 00007, and 5400 s become
  // 01:30:00. The angle of -1 leads to no event.
  bd.medias = {"/discs/film"};
  bd.source_type = eMediaSourceType::media_source_bluray;
  bd.playlist_id = 7;
  bd.angle_id = -1;
  bd.duration_sec = 5400;
  TMedia_source dvd;
  dvd.medias = {"/dvd/VTS_01_1.VOB"};
  dvd.source_type = eMediaSourceType::media_source_dvd;
  dvd.playlist_id = 1;
  TMedia_source file;
  file.medias = {"/v/film.mkv"};
  file.source_type = eMediaSourceType::media_source_file;
  // A copy of the single file source with other paths: the type stays the same, and the number of
  // paths alone turns the "source file" line into a list. A DVD gets the list even for one file.
  TMedia_source parts = file;
  parts.medias = {"/v/a.ts", "/v/b.ts"};
  const Case cases[] = {
      {"blu-ray", bd,
       {"source type: media_source_bluray", "BD root: /discs/film", "playlist: 00007", "Duration: 01:30:00"}},
      {"dvd of one file", dvd,
       {"source type: media_source_dvd", "Titleset #1", "List of sources (1 files):\n/dvd/VTS_01_1.VOB"}},
      {"file", file, {"source type: media_source_file", "source file: /v/film.mkv"}},
      {"parts", parts, {"source type: media_source_file", "List of sources (2 files):\n/v/a.ts\n/v/b.ts"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case keeps the events of the case before out of the comparison.
    LoggedThing thing;
    log_task_source(thing, c.source, std::string("id_") + c.name);
    const auto texts = event_texts(thing.Getlog_group());
    std::vector<std::string> events;
    for (const auto& t : texts) events.push_back(t);
    // Whole lists are compared, so the order of the events counts and an extra one fails the test
    // too.
    EXPECT_EQ(events, c.events);
  }
}

}  // namespace
}  // namespace pellora
