// ffprobe's JSON output as a section tree, and why source probes read it
// rather than the default sectioned text.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/platform/process_launch.h"
#include "core/text/utils_text_numbers.h"
#include "support/child_process.h"
#include "support/media_clips.h"
#include "support/temp_dir.h"
#include "tessaro_app/v1/tessaro_objects_ffprobe.h"

namespace pellora {
namespace {

using json = nlohmann::ordered_json;
using TValues = std::vector<std::pair<std::string, std::string>>;

// Checks that ffprobe's output ends in the same records whether it was read as text or as JSON,
// and where the two differ. Text goes line by line through parse_array and JSON through
// new_ffprobe_section_from_json; either way rtti_assignto then copies the section tree into a
// tffmpeg_source_info, and stored turns that into JSON for comparison. The first tests use literal
// documents, the next captured files, the later ones a real ffprobe run on generated clips, which
// skip when clips or program are absent. The last test stands apart: it fills records by hand and
// checks how take_played_lengths corrects their durations.
std::string data_file(const std::string& name) { return std::string(PELLORA_TEST_DATA_DIR) + "/ffprobe/" + name; }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The probe result that a text or JSON output gives, and how many values it took.
struct TParsed {
  // True when parse_array accepted the lines, or when the JSON gave a tree at all.
  bool complete = false;
  int32_t assigned = 0;
  tffmpeg_source_info info;
};

// The copy into info runs even when parse_array answers false, so a caller has to check complete
// before it trusts the records.
TParsed from_text(const std::string& text) {
  TParsed p;
  const auto root = new_ffprobe_section("probe");
  p.complete = root->parse_array(lines_of(text));
  p.assigned = root->rtti_assignto(p.info);
  return p;
}

// Without a tree nothing is copied: assigned stays 0 and info keeps its defaults.
TParsed from_json(const std::string& text) {
  TParsed p;
  const auto root = new_ffprobe_section_from_json(text);
  p.complete = root != nullptr;
  if (root) p.assigned = root->rtti_assignto(p.info);
  return p;
}

// The stored form of a result, for comparisons.
json stored(tffmpeg_source_info info) {
  // Both sides of a comparison get the same flag and media path, so a difference can come only
  // from the probed records. The parameter is a copy, so the caller's result is untouched.
  info.have_infos = true;
  info.source.medias = {"/probed"};
  json j;
  info.SaveToJson(j);
  return j;
}

TEST(FfprobeJson, SectionsValuesFlagsAndTags) {
  const auto root = new_ffprobe_section_from_json(R"({
    "programs": [{"program_id": 1, "tags": {"service_name": "S1"},
                  "streams": [{"index": 0, "codec_type": "video"}, {"index": 1}]}],
    "streams": [{"index": 0, "codec_name": "h264", "is_avc": "true", "start_time": "0.023000",
                 "nb_frames": "N/A", "width": 160,
                 "disposition": {"default": 1, "dub": 0, "forced": 1},
                 "tags": {"LANGUAGE": "eng", "BPS": "4000", "title": "[/STREAM]\n[STREAM]"},
                 "side_data_list": [{"side_data_type": "Display Matrix", "rotation": -90},
                                    {"side_data_type": "CPB properties", "max_bitrate": 0}],
                 "extra": {"a": [1, 2]}, "flag": false, "nothing": null}],
    "chapters": [{"id": 1, "start_time": "0.000000"}],
    "format": {"filename": "a.mkv", "nb_streams": 1, "tags": {"ENCODER": "Lavf59.27.100"}},
    "program_version": {"version": "5.1"}
  })",
                                                  "probe");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->section_name(), "probe");
  std::vector<std::string> names;
  for (const auto& s : root->sections()) names.push_back(s->section_name());
  // Each array element becomes a child named in the singular and in capitals, and an object such
  // as "format" becomes one child. The children keep the document's order.
  EXPECT_EQ(names, (std::vector<std::string>{"PROGRAM", "STREAM", "CHAPTER", "FORMAT"}));
  // An object under a key that makes no section is kept as a value, written as compact JSON.
  EXPECT_EQ(root->values(), (TValues{{"program_version", R"({"version":"5.1"})"}}));

  const auto program = root->sections()[0];
  // Streams listed inside a program nest under it and do not join the root's own streams.
  EXPECT_EQ(program->sections().size(), 2u);
  EXPECT_EQ(program->sections()[0]->section_name(), "STREAM");
  EXPECT_EQ(program->tags().at(0).name, "service_name");

  const auto stream = root->sections()[1];
  // Numbers, false and null become their JSON text, while "N/A" is dropped, so nb_frames is
  // absent. The disposition object shrinks to the names whose number is not 0: default 1, dub 0,
  // forced 1 gives "default,forced". Tags and side data are held apart from the values.
  EXPECT_EQ(stream->values(),
            (TValues{{"index", "0"}, {"codec_name", "h264"}, {"is_avc", "true"}, {"start_time", "0.023000"},
                     {"width", "160"}, {"disposition", "default,forced"}, {"extra", R"({"a":[1,2]})"},
                     {"flag", "false"}, {"nothing", "null"}}));
  ASSERT_EQ(stream->tags().size(), 3u);
  // Tag names are stored in lower case; their values are left as they are.
  EXPECT_EQ(stream->tags()[0].name, "language");
  EXPECT_EQ(stream->tags()[1].name, "bps");  // a numeric tag stays a tag
  EXPECT_EQ(stream->tags()[1].value, "4000");
  // Markers and a line break inside a JSON string stay part of the value and open or close no
  // section.
  EXPECT_EQ(stream->tags()[2].value, "[/STREAM]\n[STREAM]");
  ASSERT_EQ(stream->sections().size(), 2u);
  EXPECT_EQ(stream->sections()[0]->section_name(), "SIDE_DATA");
  EXPECT_EQ(stream->sections()[0]->values(), (TValues{{"side_data_type", "Display Matrix"}, {"rotation", "-90"}}));

  tffmpeg_source_info info;
  EXPECT_GT(root->rtti_assignto(info), 0);
  ASSERT_EQ(info.streams.size(), 1u);
  EXPECT_EQ(info.streams[0].disposition, (Effmpegdispositions{Effmpegdisposition::disposition_default,
                                                              Effmpegdisposition::disposition_forced}));
  // Each of the two side data blocks gives three entries, a side_data_index and its own two
  // values, so 2 x 3 = 6.
  EXPECT_EQ(info.streams[0].side_datas.size(), 6u);
  EXPECT_DOUBLE_EQ(info.streams[0].start_time, 0.023);
  EXPECT_EQ(info.programs.at(0).stream.size(), 2u);
  EXPECT_EQ(info.chapters.at(0).id, 1);
  EXPECT_EQ(info.format.tags.at(0).value, "Lavf59.27.100");
}

TEST(FfprobeJson, PacketsFramesAndErrors) {
  const auto root = new_ffprobe_section_from_json(R"({
    "packets_and_frames": [{"type": "packet", "codec_type": "video", "pts": 0},
                           {"type": "frame", "media_type": "video", "pict_type": "I"},
                           {"type": "subtitle", "media_type": "subtitle"}],
    "packets": [{"codec_type": "audio"}],
    "frames": [{"media_type": "audio"}],
    "error": {"code": -2, "string": "No such file or directory"}
  })");
  ASSERT_TRUE(root);
  std::vector<std::string> names;
  for (const auto& s : root->sections()) names.push_back(s->section_name());
  // In the mixed list an element's "type" names its section; in "packets" and "frames" the list's
  // key does. Elements from both forms end up as siblings.
  EXPECT_EQ(names, (std::vector<std::string>{"PACKET", "FRAME", "SUBTITLE", "PACKET", "FRAME", "ERROR"}));
  tffmpeg_source_info info;
  root->rtti_assignto(info);
  // One frame comes from the mixed list and one from "frames"; the mixed one is first because it
  // stands first in the document.
  ASSERT_EQ(info.frames.size(), 2u);
  EXPECT_EQ(info.frames[0].pict_type, u'I');
  EXPECT_EQ(info.packets.size(), 2u);
  EXPECT_EQ(info.subtitles.size(), 1u);
}

TEST(FfprobeJson, TextThatIsNotOneCompleteObjectGivesNoTree) {
  // Nothing, blanks, an array, a bare string, an object cut short, two objects in a row, and an
  // object with text after it.
  const char* cases[] = {"", "   ", "[]", "\"text\"", R"({"streams": [{"index": 0})", R"({"a":1} {"b":2})",
                         R"({"format": {"filename": "a"}} trailing)"};
  for (const char* text : cases) EXPECT_EQ(new_ffprobe_section_from_json(text), nullptr) << text;
  // Elements that are no objects still hold their place.
  const auto root = new_ffprobe_section_from_json(R"({"streams": [5, {"index": 1}], "format": "odd"})");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->sections().size(), 2u);
  // A section key that holds plain text is stored as a value, so "format" makes no child here.
  EXPECT_EQ(root->values(), (TValues{{"format", "odd"}}));
}

// A stream tag inside `levels` nested objects and arrays, the document
// itself included: `levels` - 4 arrays in {"streams":[{"tags":{"t": ... }}]}.
std::string nested_tag(size_t levels) {
  // The four levels taken off are the document, the streams array, the stream object and the tags
  // object. 16 levels thus means 12 arrays. Fewer than 4 would wrap around, as size_t has no
  // negative values.
  const size_t arrays = levels - 4;
  return R"({"streams":[{"index":0,"tags":{"t":)" + std::string(arrays, '[') + "1" + std::string(arrays, ']') +
         "}}]}";
}

TEST(FfprobeJson, DeeplyNestedTextGivesNoTree) {
  struct TCase {
    size_t levels;
    bool read;
  };
  // 16 levels are still read and 17 are not. 60000 checks that text far past the limit also ends
  // in a null result instead of exhausting the stack.
  const TCase cases[] = {{16, true}, {17, false}, {60000, false}};
  for (const TCase& c : cases) {
    const auto root = new_ffprobe_section_from_json(nested_tag(c.levels));
    EXPECT_EQ(root != nullptr, c.read) << c.levels;
  }
}

TEST(FfprobeJson, CapturedOutputsGiveTheSameRecordsAsTheText) {
  const std::string text = zuv::testing::file_bytes(data_file("film_mkv.txt"));
  const std::string json_text = zuv::testing::file_bytes(data_file("film_mkv.json"));
  const TParsed t = from_text(text), j = from_json(json_text);
  ASSERT_TRUE(t.complete);
  ASSERT_TRUE(j.complete);
  // Equal counts show that neither form stored a value which the other missed.
  EXPECT_EQ(j.assigned, t.assigned);
  EXPECT_EQ(stored(j.info), stored(t.info));
  ASSERT_EQ(j.info.streams.size(), 2u);
  // "unknown" is kept as an ordinary value, unlike "N/A".
  EXPECT_EQ(j.info.streams[0].color_range, "unknown");
}

TEST(FfprobeJson, ForgedTagMakesAStreamOnlyInTheText) {
  const TParsed t = from_text(zuv::testing::file_bytes(data_file("crafted_title.txt")));
  const TParsed j = from_json(zuv::testing::file_bytes(data_file("crafted_title.json")));
  // The text parses as complete too, so the flag alone does not tell that a section came out of a
  // title.
  ASSERT_TRUE(t.complete);
  ASSERT_TRUE(j.complete);
  // In the text, lines within the title are read as markers and values, which makes a second
  // stream with a width of its own.
  ASSERT_EQ(t.info.streams.size(), 2u);
  EXPECT_EQ(t.info.streams[1].width, 99999);
  ASSERT_EQ(j.info.streams.size(), 1u);
  EXPECT_EQ(j.info.streams[0].codec_type, "audio");
  ASSERT_FALSE(j.info.format.tags.empty());
  EXPECT_EQ(j.info.format.tags[0].name, "title");
  // Through JSON the whole title arrives as one tag value, line breaks included.
  EXPECT_EQ(j.info.format.tags[0].value, zuv::testing::kForgedStreamTitle);
}

// --- With the system's ffprobe and generated clips

std::vector<std::string> probe_args(const std::string& ffprobe, const std::string& file, bool as_json) {
  std::vector<std::string> args = {ffprobe, "-hide_banner", "-loglevel", "error", "-i", file};
  for (const char* show : {"-show_streams", "-show_programs", "-show_chapters", "-show_format", "-show_error"})
    args.push_back(show);
  // The two runs differ only in these added arguments, so both forms describe the same sections of
  // the same file.
  if (as_json) args.insert(args.end(), ffprobe_json_args.begin(), ffprobe_json_args.end());
  return args;
}

// Tags whose value is a plain number read as flags in the text, so they
// are no tags there.
void drop_numeric_tags(std::vector<Tffmpeg_tag>& tags) {
  // A tag such as BPS=4000 is a flag in the text but a tag in JSON. Without this step the two
  // records could not compare equal. The parsed number itself is not needed.
  std::erase_if(tags, [](const Tffmpeg_tag& t) {
    double d;
    return zuv::text_to_float(t.value, d);
  });
}

TEST(FfprobeJson, SystemProbeGivesTheSameRecordsThroughJsonAsThroughText) {
  const zuv::testing::TMediaClips* clips = zuv::testing::media_clips();
  if (!clips) GTEST_SKIP() << zuv::testing::media_clips_problem();
  const std::string ffprobe = zuv::platform::find_program("ffprobe");
  if (ffprobe.empty()) GTEST_SKIP() << "ffprobe is not installed";
  const std::vector<std::string> files = {clips->h264_aac_mkv, clips->surround_mkv, clips->audio_mp3,
                                          clips->ts_parts[0], clips->srt_mkv};
  for (const std::string& file : files) {
    const auto text = zuv::testing::run_program(probe_args(ffprobe, file, false));
    const auto json_text = zuv::testing::run_program(probe_args(ffprobe, file, true));
    ASSERT_EQ(text.code, 0) << file;
    ASSERT_EQ(json_text.code, 0) << file;
    TParsed t = from_text(text.out), j = from_json(json_text.out);
    ASSERT_TRUE(t.complete) << file;
    ASSERT_TRUE(j.complete) << file;
    // Two empty results would also compare equal; this makes sure that something was read.
    EXPECT_GT(t.assigned, 0) << file;
    // Tags sit in three places: the format, the streams, and the streams inside programs. Both
    // results are filtered alike, which is why they are not const.
    for (auto* info : {&t.info, &j.info}) {
      drop_numeric_tags(info->format.tags);
      for (auto& s : info->streams) drop_numeric_tags(s.tags);
      for (auto& p : info->programs)
        for (auto& s : p.stream) drop_numeric_tags(s.tags);
    }
    // Comparing indented text makes a mismatch readable in the failure message.
    EXPECT_EQ(stored(j.info).dump(1), stored(t.info).dump(1)) << file;
    EXPECT_FALSE(j.info.streams.empty()) << file;
  }
}

TEST(FfprobeJson, SystemProbeOfAForgedTitleShowsOneStreamThroughJson) {
  const zuv::testing::TMediaClips* clips = zuv::testing::media_clips();
  if (!clips) GTEST_SKIP() << zuv::testing::media_clips_problem();
  const std::string ffprobe = zuv::platform::find_program("ffprobe");
  if (ffprobe.empty()) GTEST_SKIP() << "ffprobe is not installed";
  const auto text = zuv::testing::run_program(probe_args(ffprobe, clips->crafted_title_mkv, false));
  const auto json_text = zuv::testing::run_program(probe_args(ffprobe, clips->crafted_title_mkv, true));
  const TParsed t = from_text(text.out), j = from_json(json_text.out);
  ASSERT_TRUE(t.complete);
  ASSERT_TRUE(j.complete);
  EXPECT_EQ(t.info.streams.size(), 2u);
  ASSERT_EQ(j.info.streams.size(), 1u);
  // ffprobe's own stream count agrees with the JSON tree, while the text tree shows one stream
  // more.
  EXPECT_EQ(j.info.format.nb_streams, 1);
  EXPECT_EQ(j.info.streams[0].codec_type, "audio");
}

// A source's durations become what a player plays of it, whatever its
// container counts them from: a late start is read at its end (`end`), or,
// when that cannot be read, its streams' own lengths or FFmpeg's way of
// writing Matroska tell. What ffprobe reads right stays.
TEST(PlayedLength, DurationsBecomeWhatAPlayerPlays) {
  struct Stream {
    double start, duration;
    const char* tag;  // Matroska's "DURATION", or null
    double length;    // the stream's duration after
  };
  struct Case {
    const char* name;
    const char* format_name;
    // An end of 0 stands for one that could not be read.
    double start, duration, end;
    std::vector<Stream> streams;
    double length;  // the format's duration after
  };
  // With a known end, the format's length is end minus start: 4.04 - 2.023 = 2.017. A stream's
  // DURATION tag can be an end as well: 4.023 - 2.023 = 2.0. The linked part keeps its 3.0, since
  // its duration of 3.017 already equals 4.04 - 1.023. Without an end, Matroska still subtracts
  // the start unless the duration is below it, and MP4 takes its stream's 2.0. The transport
  // stream keeps its length, and a start of 0 changes nothing, even for a stream with a tag.
  const Case cases[] = {
      {"a recorder's second Matroska segment", "matroska,webm", 2.023, 4.04, 4.04,
       {{2.023, 0, "00:00:04.023000000", 2.0}, {2.043, 0, "00:00:04.040000000", 1.997}}, 2.017},
      {"Matroska 25 hours late", "matroska,webm", 89999.977, 90002.0, 90002.0,
       {{90000.0, 0, "25:00:02.000000000", 2.0}}, 2.023},
      {"a linked Matroska part longer than its start", "matroska,webm", 1.023, 3.017, 4.04,
       {{1.023, 0, "00:00:03.000000000", 3.0}}, 3.017},
      {"an unreadable end: FFmpeg's Matroska", "matroska,webm", 2.023, 4.04, 0,
       {{2.023, 0, "00:00:04.023000000", 2.0}}, 2.017},
      {"an unreadable end: a duration within the start", "matroska,webm", 2.023, 2.017, 0,
       {{2.023, 0, "00:00:02.000000000", 2.0}}, 2.017},
      {"an MP4 segment", "mov,mp4,m4a,3gp,3g2,mj2", 2.023, 4.041, 4.04, {{2.023, 2.0, nullptr, 2.0}}, 2.017},
      {"an MP4 segment whose end cannot be read", "mov,mp4,m4a,3gp,3g2,mj2", 2.023, 4.041, 0,
       {{2.023, 2.0, nullptr, 2.0}}, 2.0},
      {"a transport stream: a length", "mpegts", 3601.377, 2.023, 0, {{3601.4, 2.0, nullptr, 2.0}}, 2.023},
      {"Matroska from zero", "matroska,webm", 0, 4.04, 0, {{0, 0, "00:00:04.023000000", 0}}, 4.04},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tffmpeg_source_info info;
    info.format.format_name = c.format_name;
    info.format.start_time = c.start;
    info.format.duration = c.duration;
    for (const Stream& s : c.streams) {
      Tffmpeg_stream_info stream;
      stream.codec_type = "video";
      stream.start_time = s.start;
      stream.duration = s.duration;
      if (s.tag) stream.tags.push_back({"DURATION", s.tag});
      info.streams.push_back(stream);
    }
    // The first packet ends at c.end, its pts plus 0.04. The second has only a dts, 0.06 before
    // the end, and must not win although it comes last.
    std::vector<Tffmpeg_packet_info> packets(2);
    packets[0].pts_time = c.end - 0.04;
    packets[0].duration_time = 0.04;
    packets[1].dts_time = c.end - 0.06;
    // With an end of 0 both packet times are negative, and the result is 0.04, the first packet's
    // duration alone.
    EXPECT_NEAR(played_end(packets), c.end > 0 ? c.end : 0.04, 1e-9);
    // The case's end is passed on, not the one worked out from the packets, so that 0 reaches the
    // function as unreadable.
    take_played_lengths(info, c.end);
    // The expected lengths are given to the millisecond, so half of one is allowed.
    EXPECT_NEAR(info.format.duration, c.length, 0.0005);
    for (size_t i = 0; i < c.streams.size(); ++i) EXPECT_NEAR(info.streams[i].duration, c.streams[i].length, 0.0005);
  }
}

}  // namespace
}  // namespace pellora
