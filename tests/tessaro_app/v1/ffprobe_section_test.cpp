// The section tree of ffprobe's default output and its copy into records.
#include <gtest/gtest.h>

#include <pthread.h>

#include <array>
#include <string>
#include <vector>

#include "core/text/exceptions.h"
#include "support/raised.h"
#include "support/temp_dir.h"
#include "tessaro_app/v1/tessaro_objects_ffprobe.h"

namespace section_test {

// Checks how ffprobe's sectioned text becomes a tree of sections and how that tree fills records.
// parse_line takes one line and returns the section that the next line belongs to, or null once
// the root itself is closed; parse_array and parse_file run whole outputs through the same rules.
// Values, flag sets, tags and children are then read by typed lookups, or copied by rtti_assignto
// into any described record, such as the two small ones declared here. Later tests cover clearing,
// very deep trees and long files.
struct TWithFixedArray {
  std::array<int32_t, 2> pair{};
};
// A record has to be described before its fields can be matched to section values; the field names
// listed are the keys looked up.
ZUV_DESCRIBE_RECORD(TWithFixedArray, "tests.sections", pair)

struct TPicture {
  // The starting '?' shows whether the copy wrote to the field.
  char16_t pict_type = u'?';
  char letter = '?';
  uint32_t packet_index = 0;
  float ratio = 0;
  std::vector<std::string> components;  // "COMPONENT" children, each as text
};
ZUV_DESCRIBE_RECORD(TPicture, "tests.sections", pict_type, letter, packet_index, ratio, components)

}  // namespace section_test

namespace pellora {
namespace {

using TValues = std::vector<std::pair<std::string, std::string>>;

std::string data_file(const std::string& name) { return std::string(PELLORA_TEST_DATA_DIR) + "/ffprobe/" + name; }

TEST(FfprobeSection, StreamSectionWithFlagsAndTags) {
  const auto root = new_ffprobe_section("probe");
  ASSERT_TRUE(root->parse_array({"[STREAM]", "index=0", "DISPOSITION:default=0", "DISPOSITION:forced=1",
                                 "TAG:language=eng", "[/STREAM]"}));
  const auto children = root->sections();
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0]->section_name(), "STREAM");
  // The prefix becomes the key, in lower case. A flag of 0 adds no name, so only "forced" is
  // listed.
  EXPECT_EQ(children[0]->values(), (TValues{{"index", "0"}, {"disposition", "forced"}}));
  ASSERT_EQ(children[0]->tags().size(), 1u);
  EXPECT_EQ(children[0]->tags()[0].name, "language");
  EXPECT_EQ(children[0]->tags()[0].value, "eng");
  // For a prefixed key only the prefix is looked up, so any name after it answers true once the
  // set exists. Tags are no values, and no set is held under "tag" here.
  EXPECT_TRUE(children[0]->have_value("DISPOSITION:anything"));
  EXPECT_FALSE(children[0]->have_value("TAG:language"));
}

TEST(FfprobeSection, PrefixedFlagsFormASetAndOtherValuesTags) {
  const auto s = new_ffprobe_section("s");
  struct TStep {
    const char* key;
    const char* value;
    // What set_value is expected to answer.
    bool stored;
    const char* set;  // the value under "disposition" afterwards
  };
  // 1, 2 and true add a name, 0 and False take it off, in any letter case. Adding "default" again
  // changes nothing, taking off an absent "dub" does no harm, and "N/A" is refused with the set
  // left as it was.
  const TStep steps[] = {
      {"DISPOSITION:default", "1", true, "default"},  {"DISPOSITION:Forced", "true", true, "default,forced"},
      {"DISPOSITION:default", "1", true, "default,forced"}, {"DISPOSITION:default", "0", true, "forced"},
      {"DISPOSITION:dub", "False", true, "forced"},   {"DISPOSITION:dub", "N/A", false, "forced"},
      {"disposition:CAPTIONS", "2", true, "forced,captions"},
  };
  for (const TStep& step : steps) {
    EXPECT_EQ(s->set_value(step.key, step.value), step.stored) << step.key << "=" << step.value;
    std::string set;
    ASSERT_TRUE(s->have_string("disposition", set));
    EXPECT_EQ(set, step.set) << step.key << "=" << step.value;
  }
  // A prefixed value that is no Boolean or number becomes a tag: the name goes to lower case, the
  // spaces around the value stay.
  EXPECT_TRUE(s->set_value("TAG:Title", " A title "));
  EXPECT_TRUE(s->set_value("TAG:BPS", "4000"));  // a number reads as a flag
  ASSERT_EQ(s->tags().size(), 1u);
  EXPECT_EQ(s->tags()[0].name, "title");
  EXPECT_EQ(s->tags()[0].value, " A title ");
  std::string flags;
  // BPS=4000 went into a flag set under its own prefix, so it is found here and not among the
  // tags.
  EXPECT_TRUE(s->have_string("tag", flags));
  EXPECT_EQ(flags, "bps");
  // A colon in first place makes no prefix.
  EXPECT_TRUE(s->set_value(":odd", "1"));
  // The whole text, colon included, is the key.
  EXPECT_TRUE(s->have_value(":odd"));
}

// A flag set starts from what its prefix holds (a plain value of that key
// too), takes the first of a name held twice off, puts a name added again
// at its end, and gives way to a plain value set later; its key keeps the
// place it was first set in.
TEST(FfprobeSection, AFlagSetStartsFromAndGivesWayToPlainValues) {
  const auto s = new_ffprobe_section("s");
  ASSERT_TRUE(s->set_value("index", "0"));
  // Taking "dub" off "dub,,dub,still" removes the first one and the empty name with it, leaving
  // "dub,still". The second removal leaves "still", and adding it again gives "still,dub". "yes"
  // leaves the set alone and becomes a tag. The plain "karaoke" replaces the set, and the next
  // flag builds on it.
  const struct {
    const char* key;
    const char* value;
    const char* set;
  } steps[] = {
      {"disposition", "dub,,dub,still", "dub,,dub,still"}, {"DISPOSITION:dub", "0", "dub,still"},
      {"DISPOSITION:dub", "0", "still"},                   {"DISPOSITION:dub", "1", "still,dub"},
      {"DISPOSITION:still", "0", "dub"},                   {"DISPOSITION:still", "yes", "dub"},
      {"disposition", "karaoke", "karaoke"},               {"DISPOSITION:lyrics", "1", "karaoke,lyrics"},
  };
  for (const auto& step : steps) {
    ASSERT_TRUE(s->set_value(step.key, step.value));
    std::string set;
    ASSERT_TRUE(s->have_string("disposition", set));
    EXPECT_EQ(set, step.set) << step.key << "=" << step.value;
  }
  EXPECT_EQ(s->tags().size(), 1u);  // "yes" is no Boolean here
  // Read once, after every flag of a section.
  const auto t = new_ffprobe_section("t");
  ASSERT_TRUE(t->parse_array({"[STREAM]", "DISPOSITION:a=1", "index=0", "DISPOSITION:b=1", "DISPOSITION:a=0",
                              "DISPOSITION:c=1", "DISPOSITION:a=1", "[/STREAM]"}));
  // "a" is added, taken off after "b", and added again after "c", hence "b,c,a". The key stays
  // ahead of index because its first flag came before it.
  EXPECT_EQ(t->sections()[0]->values(), (TValues{{"disposition", "b,c,a"}, {"index", "0"}}));
  // Sets of several prefixes changed between two reads, one of them given way
  // to a plain value and started again from it.
  const auto u = new_ffprobe_section("u");
  ASSERT_TRUE(u->parse_array(
      {"[STREAM]", "A:x=1", "B:y=1", "A:z=1", "b=plain", "B:w=1", "C:v=0", "A:x=0", "[/STREAM]"}));
  // "a" holds x and z, then loses x. "b" loses y to the plain value and gains w after it. "c" got
  // only a 0, which still creates the key with an empty set.
  EXPECT_EQ(u->sections()[0]->values(), (TValues{{"a", "z"}, {"b", "plain,w"}, {"c", ""}}));
}

TEST(FfprobeSection, LinesOpenAndCloseSectionsAndStoreValues) {
  const auto root = new_ffprobe_section("probe");
  // Blanks around a marker are ignored. Opening a section returns the new child, which must
  // receive the following lines.
  auto current = root->parse_line("  [FORMAT]  ");
  ASSERT_NE(current, root);
  EXPECT_EQ(current->parse_line(""), current);
  // "N/A" counts as no value: the line is accepted, but nothing is stored.
  EXPECT_EQ(current->parse_line(" Duration=N/A"), current);
  // The line is split at its first equals sign; later ones belong to the value, and so does the
  // blank after it.
  EXPECT_EQ(current->parse_line("filename= a=b.mkv"), current);
  // A line without an equals sign is a key with an empty value.
  EXPECT_EQ(current->parse_line("lonely"), current);
  EXPECT_EQ(current->parse_line("[/SOMETHING_ELSE]"), root);  // the name is not compared
  // The root has no parent to return to, so closing it gives null.
  EXPECT_EQ(root->parse_line("[/FORMAT]"), nullptr);
  const auto format = root->sections()[0];
  EXPECT_EQ(format->values(), (TValues{{"filename", " a=b.mkv"}, {"lonely", ""}}));
  double duration = 7;
  EXPECT_FALSE(format->have_double("duration", duration));
  // A failed lookup leaves the caller's variable alone, so a default set beforehand survives.
  EXPECT_EQ(duration, 7);

  // A section left open at the end makes the output incomplete, and so does a closing line with
  // nothing open.
  EXPECT_FALSE(new_ffprobe_section("r")->parse_array({"[STREAM]", "index=0"}));
  EXPECT_FALSE(new_ffprobe_section("r")->parse_array({"[/STREAM]", "[STREAM]"}));
}

TEST(FfprobeSection, TypedLookupsConvertOrAnswerFalse) {
  const auto s = new_ffprobe_section("s");
  for (const auto& [key, value] :
       TValues{{"Width", "1920"}, {"codec_tag", "0x001b"}, {"big", "9007199254740993"}, {"rate", "29.97"},
               {"is_avc", "true"}, {"bad", "12abc"}, {"disposition", "default,still_image"}})
    s->set_value(key, value);
  int32_t i = 0;
  int64_t i64 = 0;
  double d = 0;
  float f = 0;
  bool b = false;
  std::string text;
  // Keys are found without regard to case.
  EXPECT_TRUE(s->have_int("WIDTH", i));
  EXPECT_EQ(i, 1920);
  EXPECT_TRUE(s->have_int("codec_tag", i));
  // Hexadecimal text is read too: 0x1b is 16 + 11 = 27.
  EXPECT_EQ(i, 27);
  EXPECT_TRUE(s->have_int64("big", i64));
  // This is 2 to the power 53 plus 1, which a double cannot hold, so a conversion by way of double
  // would show here.
  EXPECT_EQ(i64, 9007199254740993);
  // The same text is refused for 32 bits rather than cut down.
  EXPECT_FALSE(s->have_int("big", i));
  EXPECT_TRUE(s->have_double("rate", d));
  EXPECT_DOUBLE_EQ(d, 29.97);
  EXPECT_TRUE(s->have_single("rate", f));
  EXPECT_FLOAT_EQ(f, 29.97f);
  EXPECT_TRUE(s->have_boolean("is_avc", b));
  EXPECT_TRUE(b);
  // Digits followed by letters fail as a whole; the leading 12 is not taken.
  EXPECT_FALSE(s->have_int("bad", i));
  EXPECT_FALSE(s->have_double("bad", d));
  EXPECT_FALSE(s->have_boolean("bad", b));
  EXPECT_FALSE(s->have_string("missing", text));

  Effmpegdispositions set{Effmpegdisposition::disposition_dub};
  EXPECT_TRUE(s->have_set("disposition", &set, zuv::type_info_of<Effmpegdispositions>()));
  // The names found are added to what the set held, so "dub" remains.
  EXPECT_EQ(set, (Effmpegdispositions{Effmpegdisposition::disposition_dub, Effmpegdisposition::disposition_default,
                                      Effmpegdisposition::disposition_still_image}));
  s->set_value("disposition", "forced,non_diegetic");
  Effmpegdispositions partly;
  EXPECT_FALSE(s->have_set("disposition", &partly, zuv::type_info_of<Effmpegdispositions>()));
  // One name that is not taken makes the answer false, yet the name before it is already in the
  // set. A caller cannot read false as "unchanged".
  EXPECT_EQ(partly, Effmpegdispositions{Effmpegdisposition::disposition_forced});
}

TEST(FfprobeSection, ChildrenAreFoundByNameWithoutRegardToCase) {
  const auto root = new_ffprobe_section("probe");
  ASSERT_TRUE(root->parse_array({"[PROGRAM]", "program_id=1", "[STREAM]", "index=0", "[/STREAM]", "[/PROGRAM]",
                                 "[program]", "program_id=2", "[/program]", "[STREAM]", "index=5", "[/STREAM]"}));
  std::vector<Pffprobe_section> found;
  EXPECT_TRUE(root->have_sections("Program", found, false));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_TRUE(root->have_sections("stream", found, false));  // appended, not replaced
  // With false as the last argument only direct children count: the stream inside the first
  // program is left out, so 2 programs and 1 stream make 3.
  EXPECT_EQ(found.size(), 3u);
  EXPECT_FALSE(root->have_sections("CHAPTER", found, true));

  const auto nested = new_ffprobe_section("n");
  ASSERT_TRUE(nested->parse_array({"[A]", "k=outer", "[A]", "k=inner", "[/A]", "[/A]"}));
  std::vector<Pffprobe_section> all;
  EXPECT_TRUE(nested->have_sections("a", all, true));
  ASSERT_EQ(all.size(), 2u);
  std::string k;
  all[0]->have_string("k", k);
  // The deep search puts a nested match ahead of the section that contains it.
  EXPECT_EQ(k, "inner");
}

TEST(FfprobeSection, AssignsRecordsListsAndSideData) {
  const auto root = new_ffprobe_section("probe");
  ASSERT_TRUE(root->parse_array(
      {"[STREAM]", "index=0", "codec_name=h264", "codec_type=video", "width=160", "is_avc=true",
       "codec_tag=0x001b", "DISPOSITION:default=1", "TAG:LANGUAGE=eng", "[SIDE_DATA]",
       "side_data_type=Display Matrix", "rotation=-90", "[/SIDE_DATA]", "[SIDE_DATA]",
       "side_data_type=CPB properties", "max_bitrate=0", "[/SIDE_DATA]", "[/STREAM]", "[stream]", "index=1",
       "codec_name=aac", "[/stream]", "[Stream]", "index=2", "[/Stream]", "[FORMAT]", "format_name=mpegts",
       "duration=1.5", "[/FORMAT]", "[FORMAT]", "format_name=second", "[/FORMAT]"}));
  tffmpeg_source_info info;
  info.source_hash = "kept";
  const int32_t count = root->rtti_assignto(info);
  EXPECT_EQ(count, 2);  // the values of the first format: list elements are not counted
  // A field for which the tree holds nothing keeps its content.
  EXPECT_EQ(info.source_hash, "kept");
  ASSERT_EQ(info.streams.size(), 3u);
  const Tffmpeg_stream_info& v = info.streams[0];
  EXPECT_EQ(v.codec_name, "h264");
  EXPECT_EQ(v.width, 160);
  EXPECT_TRUE(v.is_avc);
  EXPECT_EQ(v.codec_tag, 27u);
  EXPECT_EQ(v.disposition, Effmpegdispositions{Effmpegdisposition::disposition_default});
  Tffmpeg_tag language;
  EXPECT_TRUE(v.have_tag("language", language));
  // Each block adds a side_data_index entry and then its own two values, so the second block
  // starts at position 3.
  ASSERT_EQ(v.side_datas.size(), 6u);
  EXPECT_EQ(v.side_datas[0].name, "side_data_index");
  EXPECT_EQ(v.side_datas[0].value, "0");
  EXPECT_EQ(v.side_datas[3].name, "side_data_index");
  EXPECT_EQ(v.side_datas[3].value, "1");
  EXPECT_EQ(v.side_datas[5].name, "max_bitrate");
  EXPECT_EQ(info.streams[1].index, 1);
  EXPECT_EQ(info.streams[2].index, 2);
  // For a single record the first matching section is used, and the second FORMAT is ignored.
  EXPECT_EQ(info.format.format_name, "mpegts");
  EXPECT_DOUBLE_EQ(info.format.duration, 1.5);
}

TEST(FfprobeSection, MissingValuesKeepWhatFieldsHeld) {
  const auto root = new_ffprobe_section("probe");
  ASSERT_TRUE(root->parse_array({"[STREAM]", "duration=N/A", "width=wide", "[/STREAM]"}));
  Tffmpeg_stream_info stream;
  stream.duration = 2.5;
  stream.width = 7;
  // Neither value can be assigned: "N/A" was not stored at all, and "wide" is stored but is no
  // number.
  EXPECT_EQ(root->sections()[0]->rtti_assignto(stream), 0);
  EXPECT_EQ(stream.duration, 2.5);
  EXPECT_EQ(stream.width, 7);
}

TEST(FfprobeSection, AssignsCharactersOtherListsAndTexts) {
  const auto root = new_ffprobe_section("probe");
  ASSERT_TRUE(root->parse_array({"pict_type=I", "letter=", "packet_index=4000000000", "ratio=0.5", "[COMPONENT]",
                                 "a=1", "b=2", "[/COMPONENT]", "[COMPONENT]", "[/COMPONENT]"}));
  section_test::TPicture p;
  // The three are pict_type, letter and ratio. 4000000000 is above the signed limit of 2147483647
  // and leaves packet_index at 0; list elements are not counted.
  EXPECT_EQ(root->rtti_assignto(p), 3);  // packet_index does not fit 32 bits
  EXPECT_EQ(p.pict_type, u'I');
  // An empty value is still a value: it sets the character to NUL and counts as assigned.
  EXPECT_EQ(p.letter, '\0');
  EXPECT_EQ(p.packet_index, 0u);
  EXPECT_EQ(p.ratio, 0.5f);
  // A section copied to a string becomes its key=value lines, joined by CR LF with none at the
  // end. A section without values gives an empty string, which keeps its place in the list.
  EXPECT_EQ(p.components, (std::vector<std::string>{"a=1\r\nb=2", ""}));

  std::string text = "old";
  // A string as the target is replaced as a whole, but the count stays 0. The text holds the
  // root's own values and not those of its children.
  EXPECT_EQ(root->rtti_assignto(text), 0);
  EXPECT_EQ(text, "pict_type=I\r\nletter=\r\npacket_index=4000000000\r\nratio=0.5");
  int number = 5;
  // A target that is neither a record nor a string gives -1, which differs from 0, where nothing
  // was found to assign.
  EXPECT_EQ(root->rtti_assignto(number), -1);
  EXPECT_EQ(number, 5);

  section_test::TWithFixedArray fixed;
  EXPECT_EQ(zuv::testing::raised<zuv::EAssertionFailed>([&] { root->rtti_assignto(fixed); }).find("ToDo") !=
                std::string::npos,
            true);
}

TEST(FfprobeSection, ClearBreaksTheTree) {
  const auto root = new_ffprobe_section("probe");
  ASSERT_TRUE(root->parse_array({"[STREAM]", "TAG:a=b", "[SIDE_DATA]", "x=1", "[/SIDE_DATA]", "[/STREAM]"}));
  // These pointers keep both sections alive past the clear, so that their state can be looked at.
  const auto stream = root->sections()[0];
  const auto side = stream->sections()[0];
  root->clear();
  EXPECT_EQ(root->section_name(), "");
  EXPECT_TRUE(root->sections().empty());
  // Clearing reaches the whole tree below the root, also sections still held elsewhere.
  EXPECT_TRUE(stream->tags().empty());
  EXPECT_TRUE(side->values().empty());
  // The section no longer has a parent, so closing it answers null, as for a root.
  EXPECT_EQ(side->parse_line("[/SIDE_DATA]"), nullptr);
}

// Runs `body` on a thread of its own with a stack of `bytes`; false when the
// thread could not be made.
bool run_on_small_stack(size_t bytes, void (*body)()) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  // The thread is made only if the stack size was accepted; otherwise the body would run on a
  // default stack and prove nothing.
  const bool made = pthread_attr_setstacksize(&attr, bytes) == 0 &&
                    pthread_create(
                        &thread, &attr,
                        [](void* f) -> void* {
                          // The body travels through the thread's void pointer as a plain function
                          // pointer, so a lambda passed in cannot capture anything.
                          reinterpret_cast<void (*)()>(f)();
                          return nullptr;
                        },
                        reinterpret_cast<void*>(body)) == 0;
  pthread_attr_destroy(&attr);
  // Joining waits until the body is done, and is tried only if there is a thread to join.
  return made && pthread_join(thread, nullptr) == 0;
}

// Output of 100,000 nested sections (a crafted stream's output) is cleared
// and let go of without recursion, whether cleared first or not, and with a
// section deep inside still held elsewhere: on a thread whose stack holds a
// few thousand frames at most.
TEST(FfprobeSection, ADeepTreeIsClearedAndFreedWithoutRecursion) {
  // 256 KiB over 100,000 levels is under 3 bytes a level, so one call per level cannot fit. An
  // ASSERT inside the lambda leaves only the lambda, but its failure still counts for the test.
  ASSERT_TRUE(run_on_small_stack(256 * 1024, [] {
  constexpr int kDepth = 100000;
  std::vector<std::string> lines;
  for (int i = 0; i < kDepth; ++i) lines.push_back("[S]");
  lines.push_back("x=1");
  for (int i = 0; i < kDepth; ++i) lines.push_back("[/S]");
  for (const bool clear_first : {true, false}) {
    SCOPED_TRACE(clear_first);
    auto root = new_ffprobe_section("probe");
    ASSERT_TRUE(root->parse_array(lines));
    Pffprobe_section inner = root;
    // Goes 50,000 sections down, so that about half of the tree lies above the held section and
    // half below it.
    for (int i = 0; i < kDepth / 2; ++i) inner = inner->sections().front();
    if (clear_first) {
      root->clear();
      EXPECT_TRUE(root->sections().empty());
      EXPECT_TRUE(inner->sections().empty());
    } else {
      // Lets go of the sections above the held one; those below it live on through it.
      root.reset();
      // What is held stays whole.
      EXPECT_EQ(inner->sections().size(), 1u);
    }
    // In the pass without a clear, this frees the lower half, again tens of thousands of sections
    // deep.
    inner.reset();
  }
  }));
}

TEST(FfprobeSection, ParsesCapturedOutputFiles) {
  const auto root = new_ffprobe_section("probe");
  ASSERT_TRUE(root->parse_file(data_file("film_ts.txt")));
  // parse_file renames the root to the path it was given.
  EXPECT_EQ(root->section_name(), data_file("film_ts.txt"));
  tffmpeg_source_info info;
  EXPECT_GT(root->rtti_assignto(info), 0);
  ASSERT_EQ(info.programs.size(), 1u);
  EXPECT_EQ(info.programs[0].program_id, 1);
  EXPECT_EQ(info.programs[0].pmt_pid, 4096);
  ASSERT_EQ(info.programs[0].stream.size(), 2u);
  EXPECT_EQ(info.programs[0].stream[1].codec_type, "audio");
  ASSERT_EQ(info.streams.size(), 2u);
  EXPECT_EQ(info.streams[0].codec_tag, 0x1bu);
  EXPECT_EQ(info.streams[0].r_frame_rate, "25/1");
  // The id is a text field, so its hexadecimal form is kept, while codec_tag above is turned into
  // a number.
  EXPECT_EQ(info.streams[0].id, "0x100");
  EXPECT_EQ(info.streams[1].channel_layout, "mono");
  EXPECT_EQ(info.format.format_name, "mpegts");
  EXPECT_EQ(info.format.nb_programs, 1);

  // A second parse starts afresh.
  ASSERT_TRUE(root->parse_file(data_file("film_mkv.txt")));
  tffmpeg_source_info mkv;
  root->rtti_assignto(mkv);
  // The first file had a program; none of it may be left in the root after the second parse.
  EXPECT_TRUE(mkv.programs.empty());
  ASSERT_EQ(mkv.streams.size(), 2u);
  Tffmpeg_tag language;
  EXPECT_TRUE(mkv.streams[1].have_tag("language", language));
  EXPECT_EQ(language.value, "eng");

  // A file that cannot be opened answers false and does not raise.
  EXPECT_FALSE(root->parse_file(data_file("missing.txt")));
}

TEST(FfprobeSection, FileLinesMayCrossReadBlocksAndEndInAnyWay) {
  const zuv::testing::TempDir dir;
  std::string text = "[FORMAT]\r\n";
  // The last of these adds two blank lines, which must not become values.
  const char* ends[] = {"\n", "\r\n", "\r", "\n\n\r\n"};
  for (int i = 0; i < 20000; ++i) text += "key" + std::to_string(i) + "=" + std::to_string(i) + ends[i % 4];
  text += "[/FORMAT]";  // no line break at the end
  // Makes sure that the text is longer than two stretches of 131072 bytes, so that some lines run
  // across a join.
  ASSERT_GT(text.size(), 2u * 131072u);
  const auto root = new_ffprobe_section("probe");
  ASSERT_TRUE(root->parse_file(dir.write("long.txt", text)));
  const auto format = root->sections().at(0);
  // An exact count shows that no line was lost, split in two or made from a blank one.
  EXPECT_EQ(format->values().size(), 20000u);
  for (int i = 0; i < 20000; ++i) {
    // -1 matches no index, so a lookup that wrote nothing would be noticed.
    int32_t v = -1;
    ASSERT_TRUE(format->have_int("key" + std::to_string(i), v)) << i;
    ASSERT_EQ(v, i);
  }
  // Reading to the end of the file is not enough: the section is still open, so the answer is
  // false.
  EXPECT_FALSE(root->parse_file(dir.write("open.txt", "[FORMAT]\nkey=1\n")));
}

}  // namespace
}  // namespace pellora
