#include "tessaro_app/v1/tessaro_probe_run.h"

#include <fcntl.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "core/files/path_utils.h"
#include "core/log/log_objects.h"
#include "core/process/os_runapp.h"
#include "core/text/format.h"
#include "core/text/utils_rational.h"
#include "tessaro_app/v1/tessaro_objects_ffprobe.h"
#include "tessaro_app/v1/tessaro_run_child.h"
#include "tessaro_app/v1/tessaro_source_formats.h"

namespace pellora {

using zuv::Tlog_kind;

namespace {

// The streams of a probe result as they are compared and told: each one's
// kind and codec, in order ("video h264, audio aac").
std::string streams_text(const tffmpeg_source_info& info) {
  std::string text;
  for (const auto& stream : info.streams) {
    if (!text.empty()) text += ", ";
    text += stream.codec_type.empty() ? std::string("data") : stream.codec_type;
    if (!stream.codec_name.empty()) text += " " + stream.codec_name;
  }
  return text.empty() ? std::string("no stream") : text;
}

TTaskFailureReport probe_failure(Tlog_kind kind, const std::string& reason) {
  return failure_report(ETaskStep::step_probe, kind, "Source analysis failed: %s", reason);
}

class TProbeRun final : public IProbeRun,
                        public zuv::IAppStartStopSink,
                        public zuv::IAppStdHandleSink,
                        public std::enable_shared_from_this<TProbeRun> {
public:
  explicit TProbeRun(Iprobe_run_host& host) : host_(host) {}

  void start(TProbeInputs inputs) override {
    if (inputs.ffprobe.empty() || !inputs.queue) {
      // As a probe whose output was cut.
      ended(nullptr, inputs);
      return;
    }
    try {
      // The input arguments name the descriptors the probe gets as it
      // starts (app_starting): around them, what comes before and after.
      std::vector<std::string> head = {inputs.ffprobe, "-hide_banner"};
      head.insert(head.end(), ffprobe_json_args.begin(), ffprobe_json_args.end());
      std::vector<std::string> tail;
      for (const char* a : {"-show_streams", "-show_programs", "-show_chapters", "-show_format", "-show_error"})
        tail.emplace_back(a);
      if (inputs.with_packets) tail.emplace_back("-show_packets");
      if (inputs.with_frames) tail.emplace_back("-show_frames");
      auto app = zuv::create_run_app(head, "", "");
      app->register_sinks(shared_from_this(), shared_from_this(), nullptr, nullptr);
      app->Setrecord_stdout(false);
      app->Setrecord_stderr(false);
      app->Setline_split(true);
      app->Setstderr_to_stdout(false);
      app->Setend_with_program(true);
      const auto queue = inputs.queue;
      void* owner = inputs.job_owner;
      {
        std::unique_lock lock(Fmrew);
        Fapp = app;
        Fjob.reset();
        Fhead = std::move(head);
        Ftail = std::move(tail);
        Finputs = std::move(inputs);
        Ftext.clear();
        Frefused.clear();
        Fnames = {};
        Fgathering = false;
      }
      const std::shared_ptr<zuv::IRunJob> job = watch_.queue(*queue, app, owner, "", {});
      {
        // A job given up at once has told its end already.
        std::unique_lock lock(Fmrew);
        if (Fapp == app) Fjob = job;
      }
      queue->Setenabled(true);
    } catch (...) {
      host_.probe_ended(TProbeOutcome{.failure = probe_failure(Tlog_kind::LK_ERROR, caught_reason())});
    }
  }

  void close() override {
    std::shared_ptr<zuv::IRunJob> job;
    {
      std::shared_lock lock(Fmrew);
      job = Fjob;
    }
    watch_.close([&] {
      if (job) job->cancel(true);
    });
  }

  // --- the child's notices

  void app_starting(const std::shared_ptr<zuv::IRunApp>& app) override {
    const auto hold = watch_.hears() ? host_.hold_task() : nullptr;
    if (!hold) {
      app->refuse_launch();
      return;
    }
    // The probe reads the source through copies of its descriptors, made
    // now: a probe waiting in the queue holds none of its own. A probe that
    // cannot be handed its files is not launched; its stop says why.
    std::string refused;
    try {
      refused = hand_input(*app);
    } catch (...) {
      refused = caught_reason();
    }
    if (!refused.empty()) {
      {
        std::unique_lock lock(Fmrew);
        Frefused = refused;
      }
      app->refuse_launch();
      return;
    }
    {
      std::unique_lock lock(Fmrew);
      if (app == Fapp) Fgathering = true;
    }
    host_.probe_started();
  }
  void app_started(const std::shared_ptr<zuv::IRunApp>&) override {}

  void stdout_lines(const std::shared_ptr<zuv::IRunApp>& app, const zuv::TLineViews& lines) override {
    if (!watch_.hears()) return;
    std::unique_lock lock(Fmrew);
    if (app != Fapp || !Fgathering) return;
    for (const auto line : lines) Ftext.append(line);
  }

  // ffprobe's complaints are kept in the task's log, never read as data;
  // they name the files as the user knows them.
  void stderr_lines(const std::shared_ptr<zuv::IRunApp>&, const zuv::TLineViews& lines) override {
    const auto hold = watch_.hears() ? host_.hold_task() : nullptr;
    if (!hold) return;
    TSourceNames names;
    {
      std::shared_lock lock(Fmrew);
      names = Fnames;
    }
    for (auto line : lines) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
      if (!line.empty()) host_.task_log().AddLog(Tlog_kind::LK_VERBOSE, names.shown(std::string(line)));
    }
  }

  void app_stopped(const std::shared_ptr<zuv::IRunApp>& app) override {
    const auto hold = watch_.hears() ? host_.hold_task() : nullptr;
    // The stop was dealt with before the task may go (the hold ends last).
    const struct THeard {
      TChildWatch& watch;
      ~THeard() { watch.stop_heard(); }
    } heard{watch_};
    if (!hold) return;
    TProbeInputs inputs;
    {
      std::unique_lock lock(Fmrew);
      if (app != Fapp) return;
      inputs = Finputs;
    }
    // A reading that raises still ends the probe: failed, with the reason.
    // Raised after the outcome was stored (by a client's notice), it holds.
    try {
      ended(app, inputs);
    } catch (...) {
      host_.probe_ended(TProbeOutcome{.failure = probe_failure(Tlog_kind::LK_CRITICAL, caught_reason())});
    }
  }

private:
  // Hands the probe starting now its copies of the source's descriptors and
  // the arguments that name them; the reason when it cannot have them.
  std::string hand_input(zuv::IRunApp& app) {
    TProbeInputs inputs;
    std::vector<std::string> args;
    {
      std::shared_lock lock(Fmrew);
      inputs = Finputs;
      args = Fhead;
    }
    if (!inputs.files) return "No input arguments for the source";
    zuv::TResultOf<TSourceInput> input = source_input(*inputs.files, inputs.source, inputs.reading, &host_.task_log());
    if (!input.ok()) return input.reason();
    args.insert(args.end(), input.value().args.begin(), input.value().args.end());
    {
      std::shared_lock lock(Fmrew);
      args.insert(args.end(), Ftail.begin(), Ftail.end());
    }
    app.Setargs(args);
    input.value().hand_to(app);
    std::unique_lock lock(Fmrew);
    Fnames = input.value().names;
    return {};
  }

  void log_line(const TTaskLogLine& line) { host_.task_log().AddLog(line.kind, line.format, line.args.args()); }

  // The end of the probe: its output read, the outcome answered.
  void ended(const std::shared_ptr<zuv::IRunApp>& app, const TProbeInputs& inputs) {
    std::string text, refused_launch;
    TSourceNames names;
    {
      std::unique_lock lock(Fmrew);
      text.swap(Ftext);
      refused_launch.swap(Frefused);
      names = Fnames;
      Fgathering = false;
      if (app == Fapp) {
        Fapp.reset();
        Fjob.reset();
      }
    }
    // A probe that ends after its task went on (cleared, say) only says so.
    if (!host_.probe_wanted()) {
      host_.probe_ended(std::nullopt);
      return;
    }
    const TMedia_source& source = inputs.source;
    // ffprobe never ran: its files could not be handed to it, or the runner
    // could not start it (no descriptor left for its pipes, say).
    if (refused_launch.empty() && app) refused_launch = app->Getlaunch_failure();
    TProbeOutcome outcome;
    const auto root =
        refused_launch.empty() ? new_ffprobe_section_from_json(text, media_source_first_file(source)) : nullptr;
    if (!refused_launch.empty()) {
      outcome.failure = probe_failure(Tlog_kind::LK_ERROR, refused_launch);
    } else if (!root) {
      outcome.failure = failure_report(ETaskStep::step_probe, Tlog_kind::LK_CRITICAL,
                                       "Source analysis failed: incomplete result provided (engine issue?)");
    } else {
      tffmpeg_source_info info;
      info.source = source;
      info.source_hash = inputs.id;
      const int32_t assigned = root->rtti_assignto(info);
      // ffprobe read the files through their descriptors.
      info.format.filename = names.shown(info.format.filename);
      // What ffprobe says when it cannot read the source at all.
      std::string why;
      std::vector<Pffprobe_section> errors;
      if (root->have_sections("ERROR", errors, false) && !errors.empty()) errors.front()->have_string("string", why);
      why = names.shown(why);
      root->clear();
      const std::string refused = source_refusal(inputs, info, assigned >= 1);
      zuv::TResult joined = zuv::TResult::success();  // the numbered parts of the source, measured and joined
      if (refused.empty() && assigned >= 1) {
        info.have_infos = true;
        take_lengths(inputs, info);
        joined = join_parts(inputs, info, outcome.part_list);
      }
      if (!refused.empty()) {
        outcome.state = ts_no_content;
        outcome.failure = failure_report(ETaskStep::step_probe, Tlog_kind::LK_ERROR, refused);
      } else if (assigned < 1) {
        outcome.state = ts_no_content;
        outcome.failure = failure_report(ETaskStep::step_probe, Tlog_kind::LK_CRITICAL,
                                         "Source analysis finished, no audio/video content found");
        // What ffprobe said is the reason, after the finding.
        if (!why.empty()) {
          log_line(outcome.failure.reason);
          outcome.failure =
              failure_report(ETaskStep::step_probe, Tlog_kind::LK_ERROR, "%s cannot be read as audio or video: %s",
                             zuv::TPath::ExtractFileName(media_source_first_file(source)), why);
        }
      } else if (!joined.ok()) {
        outcome.failure = probe_failure(Tlog_kind::LK_CRITICAL, joined.reason());
      } else if (const std::string empty = nothing_held(inputs, info); !empty.empty()) {
        outcome.state = ts_no_content;
        outcome.failure = failure_report(ETaskStep::step_probe, Tlog_kind::LK_ERROR, "%s", empty);
      } else {
        outcome.state = ts_ready;
        outcome.info = std::move(info);
      }
    }
    host_.probe_ended(std::move(outcome));
  }

  // Why the source is not read: the whole, as this probe read it, or one of
  // its files is no single media file (a playlist, a list of other files, a
  // picture, subtitles ...) or is media of a format not read, named as the
  // user gave it. Each part of a set is judged on its own: the probe of the
  // whole reads the first. The pieces of a file cut byte by byte are judged
  // by the first, which the others go on from. Empty when every file is a
  // media file, or cannot be read at all.
  std::string source_refusal(const TProbeInputs& inputs, const tffmpeg_source_info& info, bool probed) {
    const TMedia_source& source = inputs.source;
    if (!lists_its_paths(source) || source.medias.empty() || !inputs.files) return {};
    const std::vector<std::string>& paths = source.medias;
    const std::string& ffprobe = inputs.ffprobe;
    const std::string& format = info.format.format_name;
    // The program's own list of parts is read by the concat demuxer. A
    // result that names no format was read with the demuxers allowed.
    const bool own_list = inputs.joined_by_list && format == "concat";
    // Each file is judged as what was added, through a copy of its
    // descriptor for every run of ffprobe.
    zuv::TResultOf<std::vector<zuv::TOwnedFd>> files = source_copies(*inputs.files, &host_.task_log());
    if (!files.ok()) return files.reason();
    const auto copy_of = [&files](size_t i) {
      return i < files.value().size() ? zuv::TOwnedFd(::fcntl(files.value()[i].get(), F_DUPFD_CLOEXEC, 3))
                                      : zuv::TOwnedFd();
    };
    if (probed && !own_list && !format.empty()) {
      const std::string refused = source_format_refusal(ffprobe, copy_of(0), escaped_path(paths.front()), format);
      if (!refused.empty()) return refused;
    }
    const bool pieces = cut_in_pieces(source);
    if (probed && (paths.size() == 1 || (pieces && !own_list))) return {};
    for (size_t i = 0; i < (pieces ? 1 : paths.size()) && i < files.value().size(); ++i) {
      const std::string found = detected_source_format(ffprobe, copy_of(i));
      if (found.empty()) continue;
      const std::string refused = source_format_refusal(ffprobe, copy_of(i), escaped_path(paths[i]), found);
      if (!refused.empty()) return refused;
    }
    return {};
  }

  // Why a source ffprobe read holds nothing to convert: no stream of
  // picture or sound (subtitles alone; an MP4 whose index holds no stream),
  // or such streams described without a frame of them (an initialisation
  // segment of a stream, alone). Empty when it holds some, or when that
  // cannot be told (FFmpeg's run then says what it finds). A file whose
  // streams have no length is read up to its first packet.
  std::string nothing_held(const TProbeInputs& inputs, const tffmpeg_source_info& info) {
    const TMedia_source& source = inputs.source;
    const std::string name = zuv::TPath::ExtractFileName(media_source_first_file(source));
    bool content = false;
    bool timed = info.format.duration > 0;
    for (const Tffmpeg_stream_info& stream : info.streams) {
      if (stream.codec_type != "video" && stream.codec_type != "audio") continue;
      content = true;
      timed = timed || stream.duration > 0 || stream.nb_frames > 0;
    }
    if (!content) return zuv::format("%s holds no picture or sound", name);
    if (timed || source.source_type != eMediaSourceType::media_source_file || source.medias.size() != 1 ||
        !inputs.files || inputs.ffprobe.empty())
      return {};
    zuv::TResultOf<std::vector<zuv::TOwnedFd>> files = inputs.files->copies();
    if (!files.ok() || files.value().empty()) return {};
    std::vector<std::string> options = {"-read_intervals", "%+#1", "-show_entries", "packet=stream_index,pts_time"};
    const std::vector<std::string> input = source_file_input_args(descriptor_name(files.value().front().get()),
                                                                  source_demuxer(info.format.format_name));
    options.insert(options.end(), input.begin(), input.end());
    std::vector<zuv::TOwnedFd> handed;
    handed.push_back(std::move(files.value().front()));
    tffmpeg_source_info read;
    std::vector<std::string> errors;
    std::string problem;
    if (!read_with_ffprobe(inputs.ffprobe, options, 60000, read, errors, problem, std::move(handed))) {
      host_.task_log().AddLog(Tlog_kind::LK_VERBOSE, "The first packet of the source cannot be read: %s", problem);
      return {};
    }
    if (!read.packets.empty()) return {};
    return zuv::format("%s holds no frames: it describes its streams, but holds no picture or sound of them", name);
  }

  // The lengths of a source that starts late in a container whose
  // durations may count from its time line's zero: a single file is read at
  // its end to know where its last packet ends; without that end the
  // streams' own lengths, or FFmpeg's way of writing Matroska, tell.
  void take_lengths(const TProbeInputs& inputs, tffmpeg_source_info& info) {
    if (!length_needs_the_end(info.format)) return;
    double end = 0;
    const std::string& ffprobe = inputs.ffprobe;
    if (inputs.source.medias.size() == 1 && !ffprobe.empty() && inputs.files) {
      zuv::TResultOf<std::vector<zuv::TOwnedFd>> files = inputs.files->copies();
      if (files.ok() && !files.value().empty()) {
        std::vector<std::string> options = kPlayedEndOptions;
        const std::vector<std::string> input = source_file_input_args(descriptor_name(files.value().front().get()),
                                                                      source_demuxer(info.format.format_name));
        options.insert(options.end(), input.begin(), input.end());
        std::vector<zuv::TOwnedFd> handed;
        handed.push_back(std::move(files.value().front()));
        tffmpeg_source_info read;
        std::vector<std::string> errors;
        std::string problem;
        // As long as reading it whole could take: a file without an index
        // is read to its end.
        if (read_with_ffprobe(ffprobe, options, 60000 + info.format.size / 25000, read, errors, problem,
                              std::move(handed)))
          end = played_end(read.packets);
        else
          host_.task_log().AddLog(Tlog_kind::LK_VERBOSE, "The end of the source cannot be read: %s", problem);
      }
    }
    const double until = info.format.duration;
    take_played_lengths(info, end);
    host_.task_log().AddLog(Tlog_kind::LK_INFO,
                            "The source starts at %.2f s and plays for %.2f s (its container's duration: %.2f s)",
                            info.format.start_time, info.format.duration, until);
  }

  // A source of numbered parts, each probed on its own: its length is the
  // sum of theirs (ffprobe times the joined parts by their time stamps,
  // which start again in each part recorded apart), and its streams show
  // what the parts hold (ffprobe's frame rate across the joins may be
  // another). Parts whose time stamps do not run on from one to the next
  // are joined by FFmpeg's concat demuxer, one after the other, instead of
  // byte by byte: `list` is then the list it reads. A failure: a part cannot
  // be measured (it cannot be read, has no length or holds other streams
  // than the set). A file cut byte by byte into pieces ("film.mkv",
  // "film.mkv.001", ...: only the first can be read alone) is measured
  // whole, as it stands.
  zuv::TResult join_parts(const TProbeInputs& inputs, tffmpeg_source_info& info, std::optional<std::string>& list) {
    const TMedia_source& source = inputs.source;
    if (source.source_type != eMediaSourceType::media_source_concat || source.medias.size() < 2)
      return zuv::TResult::success();
    const std::string& ffprobe = inputs.ffprobe;
    if (ffprobe.empty()) return zuv::TResult::failure("FFprobe is missing: the parts cannot be measured");
    if (!inputs.files) return zuv::TResult::failure("No input arguments for the source");
    const bool pieces = cut_in_pieces(source);
    // Each part is measured as what was added.
    zuv::TResultOf<std::vector<zuv::TOwnedFd>> files = source_copies(*inputs.files, &host_.task_log());
    if (!files.ok()) return files.result();
    std::vector<tffmpeg_source_info> parts;
    std::vector<std::string> demuxers;
    for (size_t i = 0; i < source.medias.size() && i < files.value().size(); ++i) {
      const std::string& path = source.medias[i];
      tffmpeg_source_info part;
      std::vector<std::string> errors;
      std::string problem;
      const std::string name = zuv::TPath::ExtractFileName(path);
      // A copy: the part's start may be read again (lead_in_of).
      zuv::TOwnedFd copy(::fcntl(files.value()[i].get(), F_DUPFD_CLOEXEC, 3));
      const std::string read_as = descriptor_name(copy.get());
      std::vector<std::string> options = {"-show_streams", "-show_format", "-show_error"};
      const std::vector<std::string> input = source_file_input_args(read_as, "");
      options.insert(options.end(), input.begin(), input.end());
      std::vector<zuv::TOwnedFd> handed;
      handed.push_back(std::move(copy));
      const bool read = read_with_ffprobe(ffprobe, options, 60000, part, errors, problem, std::move(handed));
      problem = named_as(problem, read_as, path);
      std::string refused;
      if (!read)
        refused = zuv::format("the part \"%s\" cannot be read: %s", name, problem);
      else if (part.format.duration <= 0)
        refused = zuv::format("the length of the part \"%s\" is not known", name);
      else if (streams_text(part) != streams_text(info))
        refused = zuv::format("the part \"%s\" holds %s where the set holds %s", name, streams_text(part),
                              streams_text(info));
      else if (source_demuxer(part.format.format_name).empty())
        refused = refused_format_text(zuv::format("the part \"%s\"", name), part.format.format_name);
      if (!refused.empty()) {
        if (pieces) return zuv::TResult::success();
        return zuv::TResult::failure(refused);
      }
      demuxers.push_back(source_demuxer(part.format.format_name));
      parts.push_back(std::move(part));
    }
    bool runs_on = true;
    std::vector<double> durations;
    double total = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
      const Tffmpeg_format_info& f = parts[i].format;
      if (i > 0) {
        // A part cut from the same recording starts where the one before it
        // ends, give or take a frame.
        const Tffmpeg_format_info& before = parts[i - 1].format;
        const double off = std::fabs(f.start_time - (before.start_time + before.duration));
        runs_on = runs_on && off <= std::min(0.5, before.duration / 2);
      }
      durations.push_back(f.duration);
      total += f.duration;
    }
    // ffprobe times the joined list from its time stamps, which start again
    // in every part of a set recorded piece by piece: the parts' own lengths
    // add up to the source's.
    info.format.duration = total;
    host_.task_log().AddLog(Tlog_kind::LK_INFO, "Length of the %d parts joined: %s",
                            static_cast<int32_t>(parts.size()), clock_text(total));
    for (size_t k = 0; k < info.streams.size(); ++k) {
      double duration = 0;
      int64_t frames = 0;
      for (const auto& part : parts) {
        const Tffmpeg_stream_info& stream = part.streams[k];
        duration = duration >= 0 && stream.duration > 0 ? duration + stream.duration : -1;
        frames = frames >= 0 && stream.nb_frames > 0 ? frames + stream.nb_frames : -1;
      }
      info.streams[k].duration = std::max(0.0, duration);
      info.streams[k].nb_frames = frames > 0 && frames <= INT32_MAX ? static_cast<int32_t>(frames) : 0;
      // The frame rate every part has is the set's.
      for (std::string Tffmpeg_stream_info::*rate : {&Tffmpeg_stream_info::r_frame_rate,
                                                     &Tffmpeg_stream_info::avg_frame_rate}) {
        const std::string& first = parts.front().streams[k].*rate;
        const bool agreed = std::all_of(parts.begin(), parts.end(), [&](const tffmpeg_source_info& part) {
          return part.streams[k].*rate == first;
        });
        if (agreed && !zuv::TRational::FromText(first).Zero_or_invalid()) info.streams[k].*rate = first;
      }
    }
    if (!runs_on) {
      list = concat_demuxer_list_text(source.medias, durations, demuxers);
      // Each part is decoded on from the one before it: a part that starts
      // without a key frame would show its first frames drawn on the last
      // picture of the part before it.
      double start = 0;
      for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
          if (std::optional<TPartLeadIn> lead = lead_in_of(ffprobe, std::move(files.value()[i]), demuxers[i], info,
                                                           parts[i], source.medias[i])) {
            lead->start = start;
            info.part_lead_ins.push_back(std::move(*lead));
          }
        start += durations[i];
      }
    }
    return zuv::TResult::success();
  }

  // How the picture of a part read alone starts: its first key frame after
  // the part's start, and the frames shown before it; none when it starts
  // with a key frame, holds no picture, or shows none in the time a group of
  // pictures may last (kLeadInSeconds).
  std::optional<TPartLeadIn> lead_in_of(const std::string& ffprobe, zuv::TOwnedFd file, const std::string& demuxer,
                                        const tffmpeg_source_info& set, const tffmpeg_source_info& part,
                                        const std::string& path) {
    constexpr int kLeadInSeconds = 30;
    const auto video = std::find_if(set.streams.begin(), set.streams.end(), [](const Tffmpeg_stream_info& s) {
      return s.codec_type == "video" && !s.disposition.contains(Effmpegdisposition::disposition_attached_pic);
    });
    if (video == set.streams.end() || !file) return std::nullopt;
    const std::string read_as = descriptor_name(file.get());
    std::vector<std::string> options = {"-select_streams", std::to_string(video->index), "-read_intervals",
                                        "%+" + std::to_string(kLeadInSeconds), "-show_packets"};
    const std::vector<std::string> input = source_file_input_args(read_as, demuxer);
    options.insert(options.end(), input.begin(), input.end());
    std::vector<zuv::TOwnedFd> handed;
    handed.push_back(std::move(file));
    tffmpeg_source_info read;
    std::vector<std::string> errors;
    std::string problem;
    const std::string name = zuv::TPath::ExtractFileName(path);
    if (!read_with_ffprobe(ffprobe, options, 60000, read, errors, problem, std::move(handed))) {
      host_.task_log().AddLog(Tlog_kind::LK_WARNING, "The start of the part \"%s\" cannot be read: %s", name,
                              named_as(problem, read_as, path));
      return std::nullopt;
    }
    const auto key = std::find_if(read.packets.begin(), read.packets.end(), [](const Tffmpeg_packet_info& p) {
      return p.flags.find('K') != std::string::npos;
    });
    if (key == read.packets.end()) {
      if (!read.packets.empty())
        host_.task_log().AddLog(Tlog_kind::LK_WARNING, "The part \"%s\" shows no key frame in its first %d s", name,
                                kLeadInSeconds);
      return std::nullopt;
    }
    const auto before = std::count_if(read.packets.begin(), read.packets.end(), [&](const Tffmpeg_packet_info& p) {
      return p.pts_time < key->pts_time;
    });
    if (before == 0) return std::nullopt;
    TPartLeadIn lead;
    lead.name = name;
    lead.key_frame = std::max(0.0, key->pts_time - part.format.start_time);
    lead.frames = static_cast<int32_t>(before);
    lead.stream = video->index;
    host_.task_log().AddLog(Tlog_kind::LK_INFO,
                            "The part \"%s\" starts %.2f s before its first key frame: its %d frames before it are "
                            "left out",
                            name, lead.key_frame, lead.frames);
    return lead;
  }

  Iprobe_run_host& host_;
  TChildWatch watch_;
  // Guards the fields below. Never held while the run calls its host.
  mutable std::shared_mutex Fmrew;
  std::shared_ptr<zuv::IRunApp> Fapp;  // the probe queued or running
  std::shared_ptr<zuv::IRunJob> Fjob;  // its job
  TProbeInputs Finputs;                // of the current or last probe
  // The probe's arguments before and after its input's.
  std::vector<std::string> Fhead, Ftail;
  std::string Ftext;       // ffprobe's standard output so far
  bool Fgathering = false;  // ffprobe launched: its output is read
  // Why the probe starting could not be handed its files.
  std::string Frefused;
  // The names the probe's files were handed to ffprobe by.
  TSourceNames Fnames;
};

}  // namespace

std::shared_ptr<IProbeRun> new_probe_run(Iprobe_run_host& host) { return std::make_shared<TProbeRun>(host); }

}  // namespace pellora
