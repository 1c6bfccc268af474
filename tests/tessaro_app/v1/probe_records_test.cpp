// The probe-result records and the plain JSON walker behind their stored form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessaro_app/v1/tessaro_interfaces.h"

namespace walker_test {

// Checks how described records become JSON and come back, first with small records made for the
// purpose, then with the ffmpeg probe result. Test values pass through record_to_json and
// record_from_json, or through SaveToJson and LoadFromJson, and the outcome is compared as text,
// as JSON or field by field. Input that does not fit is expected to read as a default without an
// exception. ERank is a separate enum from EShade because one test registers a JSON form for it,
// which must not change what the other tests expect.
enum class EShade : uint8_t { shade_light, shade_dark, shade_grey };
ZUV_DESCRIBE_ENUM(EShade, "tests.walker", shade_light, shade_dark, shade_grey)

struct TPoint {
  int16_t x = 0;
  int16_t y = 0;
};
ZUV_DESCRIBE_RECORD(TPoint, "tests.walker", x, y)

struct TSample {
  bool flag = false;
  uint8_t small = 0;
  uint32_t count = 0;
  int64_t big = 0;
  uint64_t huge = 0;
  float ratio = 0;
  char16_t letter = 0;
  std::string text;
  EShade shade = EShade::shade_light;
  zuv::TEnumSet<EShade> shades;
  // Stored as one base64 string, unlike the other vectors, which become JSON arrays.
  std::vector<uint8_t> bytes;
  std::vector<std::string> names;
  TPoint point;
  std::vector<TPoint> points;
  std::array<int32_t, 2> pair{};
  void* address = nullptr;  // not stored
};
// The order of the names here is the order of the stored members. The pointer is described too,
// which shows that the walker leaves it out by its type.
ZUV_DESCRIBE_RECORD(TSample, "tests.walker", flag, small, count, big, huge, ratio, letter, text, shade, shades,
                    bytes, names, point, points, pair, address)

// A type stored in a form of its own: its ordinal.
enum class ERank : uint8_t { rank_low, rank_mid, rank_high };
ZUV_DESCRIBE_ENUM(ERank, "tests.walker", rank_low, rank_mid, rank_high)

struct TRanked {
  ERank rank = ERank::rank_low;
  std::vector<ERank> history;
};
ZUV_DESCRIBE_RECORD(TRanked, "tests.walker", rank, history)

}  // namespace walker_test

namespace pellora {
namespace {

using json = nlohmann::ordered_json;
using walker_test::EShade;
using walker_test::TSample;

TEST(JsonWalker, StoresEveryFieldPlainlyUnderItsName) {
  TSample s;
  s.flag = true;
  s.small = 200;
  // Above 2147483647, so a detour through a signed 32-bit value would show.
  s.count = 4000000000u;
  s.big = -5;
  // The largest uint64_t: neither int64_t nor a double can hold it exactly.
  s.huge = 18446744073709551615ull;
  s.ratio = 0.5f;
  s.letter = u'I';
  s.text = "caf\xC3\xA9";
  s.shade = EShade::shade_grey;
  // Given dark first but stored as "shade_light,shade_dark": a set is written in the order of the
  // enum, not of insertion.
  s.shades = {EShade::shade_dark, EShade::shade_light};
  // The fourth byte leaves an incomplete group of three, so the text needs padding: 1, 2, 3 give
  // "AQID" and 255 gives "/w==".
  s.bytes = {1, 2, 3, 255};
  s.names = {"a", "b"};
  s.point = {3, -4};
  s.points = {{1, 2}};
  s.pair = {7, 8};
  json j;
  record_to_json(s, j);
  // Comparing the dumped text also pins the member order and the way numbers are written, and
  // shows that no "address" appears.
  EXPECT_EQ(j.dump(),
            R"({"flag":true,"small":200,"count":4000000000,"big":-5,"huge":18446744073709551615,"ratio":0.5,)"
            R"("letter":73,"text":"café","shade":"shade_grey","shades":"shade_light,shade_dark",)"
            R"("bytes":"AQID/w==","names":["a","b"],"point":{"x":3,"y":-4},"points":[{"x":1,"y":2}],)"
            R"("pair":[7,8]})");

  TSample back;
  // Reading must overwrite what the record held before.
  back.text = "left over";
  record_from_json(back, j);
  json again;
  record_to_json(back, again);
  EXPECT_EQ(again, j);
}

TEST(JsonWalker, MembersOfTheWrongTypeReadAsEmpty) {
  // Each member is of the wrong JSON type or out of its field's range.
  const json j = json::parse(
      R"({"flag":1,"small":256,"count":-1,"big":"5","huge":1.5,"ratio":"x","letter":70000,"text":5,)"
      R"("shade":"shade_purple","shades":7,"bytes":"not base64!","names":{"a":1},"point":[1],)"
      R"("points":[{"x":"1","y":2},5],"pair":[1,2,3]})");
  TSample s;
  s.text = "left over";
  s.names = {"left over"};
  ASSERT_NO_THROW(record_from_json(s, j));
  json stored;
  record_to_json(s, stored);
  // Lists keep the place of a bad element: 5 becomes a point of zeros, and in the first point only
  // x is lost. The fixed pair takes 1 and 2 and drops the 3.
  EXPECT_EQ(stored.dump(),
            R"({"flag":false,"small":0,"count":0,"big":0,"huge":0,"ratio":0.0,"letter":0,"text":"",)"
            R"("shade":"shade_light","shades":"","bytes":"","names":[],"point":{"x":0,"y":0},)"
            R"("points":[{"x":0,"y":2},{"x":0,"y":0}],"pair":[1,2]})");
  // A document that is no object clears the record as well: pair[0] was 1 after the first load.
  ASSERT_NO_THROW(record_from_json(s, json::parse("[1,2]")));
  EXPECT_EQ(s.pair[0], 0);
}

TEST(JsonWalker, ATypeMayRegisterAFormOfItsOwn) {
  using walker_test::ERank;
  // Registration has to come before the first save or load below, or ERank would be stored by name
  // like EShade.
  register_json_codec(
      zuv::type_info_of<ERank>(),
      [](const void* v, json& j) { j = static_cast<int>(*static_cast<const ERank*>(v)); },
      [](void* v, const json& j) {
        // nlohmann types non-negative whole numbers in parsed text as unsigned, so negative
        // numbers, fractions and strings are refused here, and 9 by the range check.
        if (!j.is_number_unsigned() || j.get<unsigned>() > 2) return false;
        *static_cast<ERank*>(v) = static_cast<ERank>(j.get<unsigned>());
        return true;
      });
  walker_test::TRanked r;
  r.rank = ERank::rank_high;
  r.history = {ERank::rank_mid, ERank::rank_low};
  json j;
  record_to_json(r, j);
  EXPECT_EQ(j.dump(), R"({"rank":2,"history":[1,0]})");
  walker_test::TRanked back;
  record_from_json(back, json::parse(R"({"rank":1,"history":[2,"rank_low",9]})"));
  EXPECT_EQ(back.rank, ERank::rank_mid);
  // The refused "rank_low" and 9 stay in the list as the default rank, so its length is still
  // three.
  EXPECT_EQ(back.history, (std::vector<ERank>{ERank::rank_high, ERank::rank_low, ERank::rank_low}));
}

// A result with at least one element in each list, shared by the tests below, which change single
// members of it.
tffmpeg_source_info full_result() {
  tffmpeg_source_info info;
  info.have_infos = true;
  info.source.medias = {"/videos/film.mkv"};
  info.source.source_type = eMediaSourceType::media_source_file;
  info.source.playlist_id = -1;
  info.source.angle_id = -1;
  // Computed from the source, so the source members must be set first.
  info.source_hash = media_source_hash(info.source);
  info.format.format_name = "matroska,webm";
  info.format.duration = 1.023;
  info.format.tags = {{"title", "Film"}};
  Tffmpeg_stream_info video;
  video.codec_name = "h264";
  video.codec_type = "video";
  video.codec_tag = 0x31637661;
  // Listed with forced first, so that the stored order can be seen to come from the enum.
  video.disposition = {Effmpegdisposition::disposition_forced, Effmpegdisposition::disposition_default};
  video.tags = {{"LANGUAGE", "eng"}};
  video.side_datas = {{"side_data_index", "0"}, {"side_data_type", "Display Matrix"}};
  video.is_avc = true;
  video.r_frame_rate = "30000/1001";
  // The second stream is left at its defaults to show how an empty disposition is stored.
  info.streams = {video, Tffmpeg_stream_info{}};
  info.programs = {tffmpeg_program_info{1, 1, 1, 4096, 256, {video}}};
  info.chapters = {Tffmpeg_chapter_info{1, "1/1000", 0, 0.0, 1000, 1.0, {{"title", "One"}}}};
  Tffmpeg_packet_info packet;
  packet.codec_type = "video";
  packet.flags = "K__";
  info.packets = {packet};
  Tffmpeg_frame_info frame;
  frame.media_type = "video";
  frame.pict_type = u'I';
  frame.logs = {Tffmpeg_log{"h264", "0x55d0", "warning", "a message", 24, 3}};
  info.frames = {frame};
  Tffmpeg_subtitle_info subtitle;
  subtitle.media_type = "subtitle";
  subtitle.num_rects = 1;
  info.subtitles = {subtitle};
  info.thumb_data = {0x89, 'P', 'N', 'G'};
  return info;
}

TEST(ProbeRecords, ResultStoresItsMembersAndReadsThemBack) {
  const tffmpeg_source_info info = full_result();
  json j;
  info.SaveToJson(j);
  std::vector<std::string> keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  // Names and order are both fixed here; the member source is stored as "media_source".
  EXPECT_EQ(keys, (std::vector<std::string>{"have_infos", "media_source", "source_hash", "format", "programs",
                                            "streams", "chapters", "packets", "frames", "subtitles",
                                            "thumb_data"}));
  const json& stream = j["streams"][0];
  EXPECT_EQ(stream["disposition"], "disposition_default,disposition_forced");
  EXPECT_EQ(j["streams"][1]["disposition"], "");
  EXPECT_EQ(stream["codec_tag"], 0x31637661);
  EXPECT_EQ(stream["is_avc"], true);
  EXPECT_EQ(j["frames"][0]["pict_type"], 73);
  EXPECT_EQ(j["frames"][0]["logs"][0].dump(),
            R"({"context":"h264","address":"0x55d0","severity":"warning","message":"a message","level":24,)"
            R"("category":3})");
  EXPECT_EQ(j["thumb_data"], "iVBORw==");
  EXPECT_EQ(j["programs"][0]["stream"][0]["codec_name"], "h264");

  tffmpeg_source_info back;
  // Goes through the document text and the parser, as a stored file would, instead of handing over
  // the same JSON value.
  ASSERT_TRUE(back.LoadFromJson(json::parse(json_document_text(j))));
  json again;
  back.SaveToJson(again);
  EXPECT_EQ(again, j);
  EXPECT_EQ(back.frames[0].pict_type, u'I');
  EXPECT_EQ(back.frames[0].logs[0].codec_context, "h264");
}

TEST(ProbeRecords, ResultWithoutInfosStoresOnlyTheFlag) {
  tffmpeg_source_info info = full_result();
  info.have_infos = false;
  json j;
  info.SaveToJson(j);
  EXPECT_EQ(j.dump(), R"({"have_infos":false})");
  // Starts out full, so the empty streams below prove that a refused load clears the record.
  tffmpeg_source_info back = full_result();
  EXPECT_FALSE(back.LoadFromJson(j));
  EXPECT_TRUE(back.streams.empty());
}

TEST(ProbeRecords, ResultLoadsOnlyWithInfosAndASource) {
  struct TCase {
    const char* what;
    const char* text;
    bool result;
    size_t streams;
  };
  // Each text carries streams, so a count of 0 in the refused cases means they were dropped, not
  // absent.
  const TCase cases[] = {
      {"no flag", R"({"media_source":{"medias":["/a"]},"streams":[{}]})", false, 0},
      {"flag of the wrong type", R"({"have_infos":"true","media_source":{"medias":["/a"]},"streams":[{}]})", false,
       0},
      {"no source path", R"({"have_infos":true,"media_source":{"medias":[]},"streams":[{}]})", false, 0},
      {"older source form", R"({"have_infos":true,"sources":["/a"],"streams":[{},{}]})", true, 2},
      {"elements of the wrong type keep their place",
       R"({"have_infos":true,"sources":["/a"],"streams":[5,{"codec_name":"aac","index":"1"}],"format":[1]})",
       true, 2},
  };
  for (const TCase& c : cases) {
    tffmpeg_source_info info;
    bool result = false;
    ASSERT_NO_THROW(result = info.LoadFromJson(json::parse(c.text))) << c.what;
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(info.streams.size(), c.streams) << c.what;
  }
  tffmpeg_source_info info;
  // Index 4 is the last case above; a case added before it shifts the index.
  info.LoadFromJson(json::parse(cases[4].text));
  EXPECT_EQ(info.streams[1].codec_name, "aac");
  // The index was the string "1" and reads as 0, while the codec name beside it survives.
  EXPECT_EQ(info.streams[1].index, 0);
}

TEST(ProbeRecords, InvalidPictureLosesOnlyThePicture) {
  json j;
  full_result().SaveToJson(j);
  // The second text begins with a valid group, so a decoder that kept the bytes before the bad
  // character would fail here.
  for (const char* bad : {"@@@@", "iVBO@w=="}) {
    j["thumb_data"] = bad;
    tffmpeg_source_info back;
    EXPECT_TRUE(back.LoadFromJson(j)) << bad;
    EXPECT_TRUE(back.thumb_data.empty()) << bad;
    EXPECT_EQ(back.streams.size(), 2u) << bad;
    EXPECT_EQ(back.format.format_name, "matroska,webm") << bad;
  }
}

TEST(ProbeRecords, ElementRecordsTellWhetherTheyHoldSomething) {
  const json empty = json::object();
  EXPECT_FALSE(Tffmpeg_tag{}.LoadFromJson(empty));
  EXPECT_TRUE(Tffmpeg_tag{}.LoadFromJson(json::parse(R"({"value":"x"})")));
  EXPECT_FALSE(Tffmpeg_log{}.LoadFromJson(json::parse(R"({"context":"h264"})")));
  EXPECT_TRUE(Tffmpeg_log{}.LoadFromJson(json::parse(R"({"message":"m"})")));
  EXPECT_FALSE(Tffmpeg_format_info{}.LoadFromJson(empty));
  EXPECT_TRUE(Tffmpeg_stream_info{}.LoadFromJson(json::parse(R"({"codec_name":"aac"})")));
  EXPECT_FALSE(Tffmpeg_packet_info{}.LoadFromJson(empty));
  EXPECT_TRUE(Tffmpeg_frame_info{}.LoadFromJson(json::parse(R"({"media_type":"video"})")));
  EXPECT_FALSE(Tffmpeg_subtitle_info{}.LoadFromJson(empty));
  EXPECT_TRUE(tffmpeg_program_info{}.LoadFromJson(json::parse(R"({"program_id":1})")));
  // A member that is present but equal to its default does not count as content.
  EXPECT_FALSE(Tffmpeg_chapter_info{}.LoadFromJson(json::parse(R"({"id":0})")));
}

TEST(ProbeRecords, StreamFindsTagsAndSideDataWithoutRegardToCase) {
  Tffmpeg_stream_info s;
  // Both later tags match "language" when case is ignored. The first in the list wins, even over
  // the exact spelling after it.
  s.tags = {{"title", "x"}, {"LANGUAGE", "eng"}, {"language", "fre"}};
  s.side_datas = {{"side_data_type", "Display Matrix"}};
  Tffmpeg_tag tag{"left", "over"};
  ASSERT_TRUE(s.have_tag("language", tag));
  EXPECT_EQ(tag.value, "eng");
  ASSERT_TRUE(s.have_side("SIDE_DATA_TYPE", tag));
  EXPECT_EQ(tag.value, "Display Matrix");
  // A failed search empties the caller's tag, so no value of an earlier search is left in it.
  EXPECT_FALSE(s.have_tag("rotate", tag));
  EXPECT_EQ(tag.name, "");
  EXPECT_EQ(tag.value, "");
}

TEST(ProbeRecords, DocumentTextReplacesBytesThatAreNoUtf8) {
  tffmpeg_source_info info = full_result();
  // 0xE9 opens a three-byte sequence in UTF-8, and the dot after it cannot continue one.
  info.source.medias = {"/videos/caf\xE9.mkv"};
  json j;
  info.SaveToJson(j);
  std::string text;
  // nlohmann's dump throws on invalid UTF-8 by default, so the document text must replace such
  // bytes.
  ASSERT_NO_THROW(text = json_document_text(j));
  EXPECT_NE(text.find("caf\\ufffd.mkv"), std::string::npos);
}

}  // namespace
}  // namespace pellora
