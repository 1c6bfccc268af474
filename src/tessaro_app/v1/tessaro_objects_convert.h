// A task's conversion: the FFmpeg command line, the run on the convert queue
// with its output lines, progress and outcome, and the finalisation that
// moves the finished output to its target name.
//
// The task (tessaro_objects_task.cpp) owns one TConversionRun, which it sees
// as IConversionRun (tessaro_task_run.h). The run keeps its own fields under
// its own lock and changes the task's status only through the task's
// transition (Iconversion_run_host::change_status), handing it the outcome:
//
//   start_convert            state 5 or 10 -> 6, the job queued
//   app_starting             6 -> 7: preview pipe, command line, log group
//   output lines             progress records and FFmpeg's leveled log lines
//   app_stopped              6 or 7 -> 9 (stopped) or 10 (converted)
//   start_finalize           10 -> 11 -> 12 (completed) or 13, or 11 while
//                            the user is asked about an existing target
//
// A conversion succeeds only when FFmpeg exited by itself with status 0 after
// writing an output, with no fatal line, and an output that holds what the
// command line kept of the source, however far FFmpeg's progress lines came
// (one frame reads 0 %): ffprobe reads it to its end without an error
// (-count_packets demuxes every packet), its size is the one FFmpeg
// reported last, each stream has the codec asked for, it is no shorter
// than the longest kept source stream and holds the video frames the
// source holds.
//
// FFmpeg writes into a working output the run creates itself, exclusively and
// under a name nobody can guess ("conv_<id>-<random><ext>" in the target
// folder), so that nothing planted there is written through. What the runs
// and the finalisation leave on disk is recorded in "output_<id>.json" in the
// working folder: a restored task knows its working output again, and counts
// as completed only when its target is the very file it produced. A reason the
// user reads names the source and the target; the working name follows in the
// log only.
//
// The run builds its command line in the start notice and gives the launch up
// with IRunApp::refuse_launch when it cannot. The working output is created
// with O_EXCL|O_NOFOLLOW. Finalisation never deletes a target before the new
// file is in place, never touches a file of the task's source nor another
// task's target (reserve_target), and renames a finished target only with
// TFile::RenameNoReplace_err.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/log/log_interfaces.h"
#include "core/process/os_runapp_queue.h"
#include "core/process/threading_utils.h"
#include "core/text/utils_highres_time.h"
#include "core/process/utils_named_pipes.h"
#include "tessaro_app/v1/ffmpeg_executable.h"
#include "tessaro_app/v1/ffmpeg_executable_progress.h"
#include "tessaro_app/v1/tessaro_objects_task.h"
#include "tessaro_app/v1/tessaro_run_child.h"
#include "tessaro_app/v1/tessaro_task_run.h"
#include "tessaro_app/v1/tessaro_objects_finalize.h"

namespace pellora {

// The FFmpeg log levels by name ("fatal" 8, "error" 16, "warning" 24...),
// with the task log's kind of each; false for a name FFmpeg does not use.
bool ffmpeg_log_level(const std::string& severity, int32_t& level, zuv::Tlog_kind& kind);

// Reads an FFmpeg log line: "[context @ 0xaddress] [severity] message" or
// "[severity] message". The level and kind are the severity's (56 and
// LK_UNDEFINED for an unknown word). False when the line has neither form.
bool parse_ffmpeg_log_line(std::string_view line, Tffmpeg_log& record, zuv::Tlog_kind& kind);

// The FFmpeg log lines a run keeps, bounded however long it runs: the
// latest kKeptLines of every level, the latest kKeptErrors at level error or
// worse (16), the newest at level fatal or worse (8), whether a line at
// level error or worse said the disk is full or the file too large
// (EFBIG), and how many were read. Not locked: the run's lock guards it.
class TKeptFFmpegLogs {
public:
  static constexpr size_t kKeptLines = 200;
  static constexpr size_t kKeptErrors = 100;
  struct TKept {
    int64_t number = 0;  // 1 for the first line read
    Tffmpeg_log record;
    std::string line;  // as FFmpeg wrote it
    zuv::Tlog_kind kind = zuv::Tlog_kind::LK_UNDEFINED;
  };

  void clear();
  // Keeps the record of `line` as its rules say; its number.
  int64_t add(Tffmpeg_log record, std::string_view line, zuv::Tlog_kind kind);
  // What is kept, in the order it came.
  std::vector<TKept> kept() const;
  std::vector<Tffmpeg_log> records() const;
  // How many lines were read, and how many of them are no longer kept.
  int64_t count() const { return count_; }
  int64_t left_out() const;
  // The newest line at level fatal or worse (`include_errors`: error or
  // worse); false when none came.
  bool newest_fatal(Tffmpeg_log& log, bool include_errors) const;
  // A progress report came: the errors after it are another burst.
  void mark_progress() { progress_mark_ = count_; }
  // Why FFmpeg failed, as its lines at level fatal or worse
  // (`include_errors`: error or worse) tell: of the last burst of them (the
  // lines no progress report came between), the first that names a cause
  // of the component whose complaint FFmpeg's own closing lines follow
  // ("[matroska @ 0x..] Subtitle codec 94218 is not supported." before
  // "Could not write header ..." and "Error initializing output stream 0:0
  // -- "), else the first of them that names a cause; a source's decoding
  // complaints earlier in the burst are passed over. False when none came.
  bool failure_cause(Tffmpeg_log& log, bool include_errors) const;
  bool disk_full() const { return disk_full_; }
  bool file_too_large() const { return too_large_; }

private:
  std::deque<TKept> latest_;
  std::deque<TKept> errors_;
  std::optional<Tffmpeg_log> newest_fatal_;
  int64_t count_ = 0;
  int64_t progress_mark_ = 0;  // the lines read when the last progress report came
  int64_t burst_start_ = 0;    // the number of the first error of the last burst
  bool disk_full_ = false;
  bool too_large_ = false;
};

// What FFmpeg tells at the end of a run of a source stream it decoded
// ("Input stream #0:1 (video): 98 packets read (...); 75 frames decoded;").
struct TDecodedStream {
  int64_t packets = 0;
  int64_t frames = 0;
};
// Reads that line (the message of a verbose log line) into the input file
// and stream it is of; false for any other text.
bool parse_decoded_stream(std::string_view message, int32_t& input, int32_t& stream, TDecodedStream& decoded);

// The video frames of a source that could not be decoded, as its
// conversion found them: at its start (it begins in the middle of a group
// of pictures) and further on (it is damaged there).
struct TUndecodableFrames {
  int64_t at_start = 0;
  int64_t later = 0;
  // Of numbered parts: each part that starts in the middle of a group of
  // pictures, by its file name, with the frames before its first key frame.
  std::vector<std::pair<std::string, int64_t>> part_starts;
  bool any() const { return at_start > 0 || later > 0 || !part_starts.empty(); }
};
// What a completed task says of them, of the source named so; each part
// that starts in the middle of a group of pictures is told by its own name.
std::string undecodable_note(const std::string& source_name, const TUndecodableFrames& frames);

// A source that ends before the length its header names (a download stopped
// half way), as its conversion found it: where its last packet ends, and the
// length named. The output holds what it has, as of a transport stream cut
// short, and the completed task says so.
struct TSourceCutShort {
  double ends = 0;   // seconds of it there are
  double named = 0;  // seconds its header names
  bool any() const { return ends > 0; }
};
// What a completed task says of it, of the source named so.
std::string cut_short_note(const std::string& source_name, const TSourceCutShort& cut);

// The conversion run's whole command line and the encoders it uses (chosen,
// not reserved).
struct TConvertCommand {
  std::vector<std::string> args;
  std::vector<std::shared_ptr<IffmpegEncoder>> encoders;
};
// The conversion run's whole argument list: the engine's ffmpeg, the source's
// input arguments, every enabled output's encoder arguments with filters,
// pixel format, colour tags and map, the working output path, and with a
// preview pipe (its socket path, not empty) a second output of one small PNG
// picture a second. The encoders chosen go to `log` (the task's, when
// given). The input arguments are the inputs' (a run's name the descriptors
// its child is handed). A failure answers the one reason it has; nothing is
// logged of it here.
zuv::TResultOf<TConvertCommand> build_convert_cmdline(const TConversionInputs& inputs, const std::string& preview_pipe,
                                                     zuv::IObjectWithLog* log = nullptr);

// The name of a target file before its extension, made of `name`: a valid
// file name, cut (never inside a character) to at most 250 bytes and so that
// it holds at most 255 with `extension`, its blanks around trimmed. The one
// place that makes a target name fit the file system: every name a target
// gets (final_path_of, next_numbered_target) is cut by it, so a name written
// reads back as the same name.
std::string fitted_target_stem(std::string_view name, std::string_view extension);
// The next numbered name of a target: "clip.mkv" gives "clip(1).mkv",
// "clip(7).mkv" "clip(8).mkv"; only the file name is numbered, and the part
// before the number is cut so that the name fits as fitted_target_stem cuts.
// Nothing on disk is looked at.
std::string next_numbered_target(std::string_view path);
// The path as the names of two files are compared: absolute, without "."
// and ".." elements.
std::string normal_path(const std::string& path);
// The same file: the same device and inode, or, when either cannot be
// examined, the same normalised absolute path.
bool is_same_file(const std::string& a, const std::string& b);
// Whether `path` names a file of `source`: one of its paths, or the same
// file under another name. A link at `path` is no source file (replacing
// it leaves the file it leads to alone) unless it is one of the paths.
bool is_source_file(const TMedia_source& source, const std::string& path);

// The source as the user knows it, as a reason names it: a file by its
// name, anything else by its title.
std::string source_name_of(const TMedia_source& source);

// The output argument `path` of a command line becomes the descriptor `fd`
// that the child gets ("/dev/fd/N": FFmpeg's file protocol opens that file
// again, also for the second pass of the MP4 muxer), behind "-f" `muxer`.
void write_output_through(std::vector<std::string>& args, const std::string& path, int fd,
                          const std::string& muxer);

// What a task's runs and finalisation left on disk (the task's working file
// "output_<id>.json").
struct TConversionOutput {
  std::string working;          // the working output the last run created; empty before any
  int64_t working_device = 0;   // its identity when it was created
  int64_t working_inode = 0;
  bool converted = false;       // the run that wrote it succeeded and its output passed the check
  std::string target;           // the file the last finalisation produced; empty before any
  int64_t target_device = 0;
  int64_t target_inode = 0;
  int64_t target_size = 0;
  int64_t target_mtime_ns = 0;  // modification time, nanoseconds since 1970
  // The target the finished output is being moved to, and the identity of
  // the file moved: recorded before the move, empty again once the target
  // is recorded (or the move failed).
  std::string moving_to;
  int64_t moving_device = 0;
  int64_t moving_inode = 0;

  bool LoadFromJson(const nlohmann::ordered_json& json);
  void SaveToJson(nlohmann::ordered_json& json) const;
};
ZUV_DESCRIBE_RECORD(TConversionOutput, "tessaro.objects", working, working_device, working_inode, converted, target,
                    target_device, target_inode, target_size, target_mtime_ns, moving_to, moving_device,
                    moving_inode)

// One output stream the command line asks for, in the order FFmpeg makes
// them (video, audio, subtitles).
struct TKeptStream {
  std::string kind;           // "video", "audio", "subtitle"
  std::string codec;          // ffprobe's name of the codec it must have ("hevc"; a copy's the source's)
  int32_t source_stream = 0;  // the source stream it is made of
  std::string fps;            // the frame rate a filter makes ("30000/1001"); empty when it keeps the source's
  // The parts whose frames before their first key frame the command line
  // leaves out (the video encoded from joined parts).
  std::vector<TPartLeadIn> lead_ins;
};
// The streams a command line of these settings keeps, the encoders being
// those build_convert_cmdline chose for it.
std::vector<TKeptStream> kept_streams(const TFFconv_settings& settings, const tffmpeg_source_info& info,
                                      const std::vector<std::shared_ptr<IffmpegEncoder>>& encoders);

// The conversion settings as the task's log tells them when a run starts, of
// kind LK_INFO, in the task's log group.
void log_conversion_settings(zuv::IObjectWithLog& task, const TFFconv_settings& settings);

// For tests: called by the finalisation right after the output was moved to
// its target, before that is recorded; false ends the finalisation there, as
// a program killed at that moment would. None by default.
using TFinalisationHook = std::function<bool(const std::string& target)>;
void set_finalisation_after_move_hook(TFinalisationHook hook);

class TConversionRun final : public IConversionRun,
                             public zuv::IAppStartStopSink,
                             public zuv::IAppStdHandleSink,
                             public std::enable_shared_from_this<TConversionRun> {
public:
  explicit TConversionRun(Iconversion_run_host& host) : host_(host) {}
  TConversionRun(const TConversionRun&) = delete;
  TConversionRun& operator=(const TConversionRun&) = delete;

  // --- the run (tessaro_objects_convert.cpp)
  zuv::TResult start_convert(const TConversionInputs& inputs, const TRunFaces& faces) override;
  zuv::TResult stop_convert() override;
  bool blocking_auth(std::shared_ptr<zuv::IRunJobAuthorization>& auth) override;
  std::vector<Tffmpeg_log> convert_logs() override;
  int64_t convert_logs_left_out() override;
  Tffmpeg_conversion_progress progress() override;
  bool get_fatal_convert_error(Tffmpeg_log& log, bool include_errors) override;
  void close() override;

  // --- the child's notices (each reaches the task only while it is there)
  // Prepares the run (prepare_run); one that raises is refused, the task
  // stopped with the reason.
  void app_starting(const std::shared_ptr<zuv::IRunApp>& app) override;
  void app_started(const std::shared_ptr<zuv::IRunApp>&) override {}
  void app_stopped(const std::shared_ptr<zuv::IRunApp>& app) override;
  // FFmpeg's standard error comes with its output.
  void stdout_lines(const std::shared_ptr<zuv::IRunApp>& app, const zuv::TLineViews& lines) override;
  void stderr_lines(const std::shared_ptr<zuv::IRunApp>&, const zuv::TLineViews&) override {}
  // At the run's end: the latest kept lines the log group did not show yet,
  // after a line that counts those it leaves out.
  void show_latest_log_lines();

  // Whether the task may start now; otherwise the reason it waits (an
  // FFmpeg of an earlier session still holds the output it was writing).
  bool may_start(std::string& wait_reason) override;

  // --- the working output (tessaro_objects_finalize.cpp)
  // A restored task's state from its record of outputs: completed when its
  // target is the file it produced (also when the program ended between the
  // move and its record), converted when the checked output of its last run
  // still waits under its working name, else ready (the reason logged). An
  // unfinished working output is removed. The record counts only for a
  // working output of the task's own kind of name in its final folder and a
  // target of its settings, plain files of the user's.
  ETaskState restore(const TConversionInputs& inputs) override;
  // Removes the working output of a run that did not succeed (with
  // `any_run`, of any run), when it is still the file that run created.
  void remove_working_output(bool any_run) override;

  // --- finalisation (tessaro_objects_finalize.cpp)
  // From converted, or again from finalisation failed while the converted
  // file waits under its working name.
  zuv::TResult start_finalize(const TConversionInputs& inputs) override;
  void resolve_finalize_conflict(const TConversionInputs& inputs, bool accepted,
                                 const std::string& chosen_path) override;
  zuv::TResult answer_target_conflict(const std::function<TConversionInputs()>& inputs, TTargetConflict& conflict,
                                      ETargetChoice choice, const std::string& chosen) override;
  zuv::TResult set_final_name(const TConversionInputs& inputs, const std::string& name) override;
  // The converted file of a task that goes (the question about its target
  // given up), still under its working name, is moved to the next free
  // target name; where it is (or why it stays) goes to the task's log, the
  // program's and the screen (a notification).
  void keep_converted_output(const TConversionInputs& inputs) override;

private:
  // The answer to the target question is claimed before anything moves:
  // while the task asks, one claim succeeds and holds until
  // resolve_finalize_conflict, or until release_finalize_answer gives it
  // back when carrying the answer out failed; any other claim fails.
  zuv::TResult claim_finalize_answer();
  void release_finalize_answer();
  // Moves the finished output `from` to `to` for the answer, replacing a
  // file there in one rename with `replace` (else a file there fails the
  // move with EEXIST); the settings and the record of outputs name `to`
  // before the move (a restart finds the file), and name what they named
  // before when it fails.
  zuv::TResult move_finished_output(const TConversionInputs& inputs, const std::string& from, const std::string& to,
                                    bool replace);
  // The start notice's work: the preview pipe, the command line, the
  // working output and the log group; state converting.
  void prepare_run(const std::shared_ptr<zuv::IRunApp>& app);
  // The finalisation's thread: the state it ends in, a failure's reason
  // handed to the task's transition.
  void finalize_conversion(const TConversionInputs& inputs);
  // The change that completes the finalisation: with what the run found of
  // its source (Fcompleted_note) as the task's note, when it found any.
  TTaskChange completed_change();
  // Moves the working output to its target: a success once it is there, or
  // `pending` when the user is asked (or the test hook stopped it). A
  // failure's reason names the source and the target; `details`, for the
  // log, the file it is about.
  zuv::TResult finalise_working_output(const TConversionInputs& inputs, bool& pending, std::string& details);
  void ask_target_choice(const std::string& working_path, const std::string& final_path);
  // Every move of the finished output: the record names `to` before the
  // rename and forgets it when the rename fails (recording where the file
  // went is the caller's). A file at `to` is replaced only with `replace`.
  // `stopped`: the test hook ended the finalisation right after the move.
  zuv::TResult move_recorded(const std::string& from, const std::string& to, bool replace, bool& stopped);
  // The outcome of an ended run: the state and stop reason, the events
  // logged on the way; a run that failed reports why in `failure`.
  TConversionOutcome decide_outcome(const std::shared_ptr<zuv::IRunApp>& app, TConversionInputs& inputs);
  // Whether the finished output holds what the command line asked for
  // (`held_seconds`: how long it is, once read); otherwise why not
  // (`details`: for the log only). Video frames the source could not give
  // (FFmpeg read them and could not decode them) are not missing: what they
  // were goes to `undecodable`; nor is the length a source's header names
  // beyond its end (`cut`).
  bool check_output(TConversionInputs& inputs, const std::string& output, std::string& problem,
                    std::string& details, double& held_seconds, TUndecodableFrames& undecodable,
                    TSourceCutShort& cut);
  // How long a source of one file plays, read at its end (where its last
  // packet ends); 0 when that cannot be read.
  double played_length_of_source(TConversionInputs& inputs);
  // How many video frames the output must hold at least (0: not known) and
  // whether the source's own packets may be counted instead (the number is
  // an estimate from the frame rate).
  double video_frames_expected(const TConversionInputs& inputs, const TKeptStream& kept, double duration,
                               bool& may_count_source);
  // FFmpeg's account of the source stream at the end of the run; none
  // (zeros) when it gave none.
  TDecodedStream decoded_stream(int32_t stream);
  // The video packets of the source's stream, read to the end once and
  // kept; -1 when they cannot be counted.
  int64_t count_source_packets(TConversionInputs& inputs, int32_t stream);
  // Removes the last run's working output and forgets it: the next one is
  // given a new name. The name forgotten.
  std::string forget_working_output();
  // Tells the host the working output recorded now.
  void tell_working_output();
  // Creates the run's working output at `path`, exclusively and without
  // following a link, and records it: 0 with its descriptor in `file`,
  // EEXIST when the name is taken, or another error code with the reason in
  // `error`.
  int create_working_output(const TConversionInputs& inputs, const std::string& path, zuv::TOwnedFd& file,
                            std::string& error);
  // Whether the working output is still the file the run created.
  bool working_output_intact();
  bool load_output_record();
  [[nodiscard]] zuv::TResult save_output_record();
  // Saves the output record; a failure is logged in the task's log (after a
  // restart the task's output is then not recognised by its record).
  void keep_output_record();
  // Records the file at `target` as the one the finalisation produced.
  bool record_target(const std::string& target);
  // Records that the working output is moved to `target` now (empty: no
  // more).
  void record_move(const std::string& target, const struct stat* moved = nullptr);

  // The ends of the notices, once the task is held.
  void output_lines(const std::shared_ptr<zuv::IRunApp>& app, const zuv::TLineViews& lines);
  void run_stopped(const std::shared_ptr<zuv::IRunApp>& app);

  Iconversion_run_host& host_;
  TChildWatch watch_;  // the child's notices reach the host while it is there
  // Guards the fields below. Never held while the run calls its host (the
  // task), which may call the run in turn.
  mutable std::shared_mutex Fmrew;
  std::shared_ptr<zuv::IRunApp> Fapp;
  std::shared_ptr<zuv::IRunJob> Fjob;  // the queued or running job of Fapp
  bool Fconverting = false;            // Fapp runs: its lines are read
  double Fduration = 0;                // the source's length, as its progress lines count
  std::shared_ptr<zuv::INamedPipeServer> FThumbPipe;
  Tffmpeg_conversion_progress Fprogress;
  zuv::TETA Fconvert_eta;
  zuv::THRTimeStamp Foperation_start_time;
  std::vector<std::shared_ptr<IffmpegEncoder>> Fused_codecs;
  zuv::ILogGroupPtr FConvert_log;
  TKeptFFmpegLogs FFFmpegconvertLogs;
  // What of FFmpeg's lines the log group shows while the run lasts: the
  // first kGroupLines, then errors up to kGroupErrors more; the latest ones
  // not shown yet join them at the end, after a line that counts the rest.
  static constexpr int64_t kGroupLines = 200;
  static constexpr int64_t kGroupErrors = 100;
  int64_t Fgroup_lines = 0;      // lines the group would take (of a known kind)
  int64_t Fgroup_shown = 0;      // of them, shown while the run lasts
  int64_t Fgroup_errors = 0;     // of those shown, after the first kGroupLines
  int64_t Fgroup_last_shown = 0; // the number of the last one shown
  int32_t FLogseverity_count[zuv::kLogKindCount] = {};
  std::string Fbuild_error;  // why the command line could not be made
  std::string Foutput_alias;  // the name FFmpeg writes the working output by ("/dev/fd/N")
  TSourceNames Finput_names;  // the names FFmpeg reads the source's files by
  // The source's files when the run started, and why the converted output
  // is not all of what the source holds (it changed while it was converted,
  // frames of it could not be decoded): said when the output is finalised.
  TSourceSnapshot Fsource_at_start;
  std::optional<TTaskNoteReport> Fcompleted_note;
  // FFmpeg's account of each source stream it decoded, at its end (its
  // verbose lines): by the stream's index in the first input.
  std::map<int32_t, TDecodedStream> Fdecoded;
  static constexpr size_t kKeptAccounts = 256;  // streams of the account kept, at most
  // What the output check measures the run's output against: the streams
  // its command line keeps, and the size of the output that FFmpeg's last
  // progress block (-progress, progress=end) reported (-1 before it).
  std::vector<TKeptStream> Fkept;
  int64_t Flast_total_size = -1;
  int64_t Freported_size = -1;
  TConversionOutput Foutput;   // as recorded in the task's output record
  bool Fcreated = false;       // the current run made its working output
  bool Fasking = false;        // the target question waits for its answer (claim_finalize_answer)
  TConversionInputs Finputs;   // of the current or last run
  std::weak_ptr<zuv::INamedPipeDataSink> Fpreview_sink;  // the task's reader of the preview pipe
  // The output an FFmpeg of an earlier session was writing: no run starts
  // while a process holds it.
  int64_t Fearlier_device = 0;
  int64_t Fearlier_inode = 0;
  zuv::TOwnedThreads Fthreads{"TConversionRun"};  // the finalisation threads
};

}  // namespace pellora
