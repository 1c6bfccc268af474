/*
 * Checks how a log line turns a format and its arguments into text, and how that line survives
 * being saved and loaded. A line is stored first and rendered when its text is asked for, so the
 * tests change, save or damage it in between and then compare Gettext. Two stored forms are
 * covered: JSON, and a stream body that load_inner reads back. The translator is state shared
 * beyond a single line, so the test that installs one removes it again. The last test covers the
 * set that tells whether an event was already added.
 */
#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "core/text/core_interfaces.h"
#include "core/files/format_args.h"
#include "core/log/log_objects_classes.h"
#include "core/files/stream.h"
#include "support/raised.h"
#include "log_test_support.h"

namespace zuv {
namespace {

using json = nlohmann::ordered_json;
using testing::log_args;

// The argument array is often a temporary that dies at the end of the caller's statement, while
// the returned line is rendered later. This works because store copies what it needs.
ILogTextFormatEntryPtr line_of(std::string_view fmt, const TVarRecArray& args) {
  auto line = new_log_text_entry();
  line->store(fmt, args.args());
  return line;
}

TEST(LogTextLine, RendersLate) {
  auto plain = new_log_text_entry();
  plain->store("100%");
  EXPECT_EQ("100%", plain->Gettext());  // no arguments: nothing is interpreted
  EXPECT_EQ("100%", plain->Gettranslated_text());

  std::string name = "clip.mkv";
  auto line = line_of("%d frames of %s", log_args(3, name));
  name = "changed";  // the line keeps its own copy
  EXPECT_EQ("3 frames of clip.mkv", line->Gettext());
  EXPECT_EQ("%d frames of %s", line->Getformat_string());
}

TEST(LogTextLine, ANewFormatOrNewArgumentsRenderAgain) {
  // The text is rendered once and kept; whatever replaces the format or the
  // arguments must show in the next text.
  auto line = line_of("%d frames", log_args(3));
  // This first rendering fills the kept text; without it the changes below would have nothing
  // stale to replace.
  ASSERT_EQ("3 frames", line->Gettext());
  // The changes run in order on the same line, so each one starts from the text the previous one
  // left: 4 frames, then a format without arguments, then a JSON load whose tag 0 is an integer.
  const std::function<void()> changes[] = {
      [&] { line->store("%d frames", log_args(4).args()); },
      [&] { line->store("no frames"); },
      [&] { line->load_from_json(json::parse(R"({"fmt":"%d clips","a":[{"t":0,"v":2}]})")); },
  };
  const char* expected[] = {"4 frames", "no frames", "2 clips"};
  for (size_t i = 0; i < std::size(changes); ++i) {
    changes[i]();
    EXPECT_EQ(expected[i], line->Gettext()) << i;
  }
}

TEST(LogTextLine, AFormatThatDoesNotFitRendersItsFailure) {
  const std::u16string abc = u"abc";  // a Unicode string argument (tag 17)
  // The reason is taken from a direct call of the formatter, so the expected text follows its
  // wording instead of repeating it here.
  const std::string message = testing::raised<EFormatError>([&] { zuv::format("%d", abc); });
  ASSERT_FALSE(message.empty());
  const auto line = line_of("%d", log_args(abc));
  const std::string expected = "Log entry \"%d\" led to exception " + message +
                               "\nParam(s) dump (1)\n  Widestring = \"abc\"\n";
  EXPECT_EQ(expected, line->Gettext());
  EXPECT_EQ(expected, line->Gettranslated_text());

  // Quotes of the format are doubled; every argument is dumped.
  const auto two = line_of("say \"%d\" %d", log_args(true));
  // The format asks for two numbers but gets one Boolean. The dump therefore counts one parameter,
  // and true shows as -1.
  EXPECT_NE(std::string::npos, two->Gettext().find("Log entry \"say \"\"%d\"\" %d\" led to exception"));
  EXPECT_NE(std::string::npos, two->Gettext().find("Param(s) dump (1)\n  Boolean = -1\n"));
}

// A translator whose translation of every format asks for a text argument.
class TBrokenTranslator final : public ITranslator {
public:
  std::string local_path() override { return {}; }
  std::shared_ptr<ILocale> software_locale() override { return nullptr; }
  bool have_translation(std::string& src) override {
    // Three text arguments are demanded whatever the source was, so formatting the translation
    // with the single integer 2 has to fail.
    src = "<%s %s %s>";
    return true;
  }
  bool have_formated_translation(std::string& src, std::span<const TVarRec>) override {
    return have_translation(src);
  }
};

TEST(LogTextLine, TranslatedRenderingNeverRaises) {
  set_translator(std::make_shared<TBrokenTranslator>());
  const auto line = line_of("%d files", log_args(2));
  // All the texts are fetched into strings while the translator is installed; the checks run after
  // it is removed, so a failing one cannot leave it behind for other tests.
  const std::string translated = line->Gettranslated_text();
  const std::string plain = line->Gettext();
  // A line without arguments takes its translation as it is. The placeholders come out literally
  // and no formatting is tried, so there is nothing to fail.
  const std::string plain_text = new_log_text_entry()->Gettranslated_text();
  set_translator(nullptr);
  EXPECT_EQ("2 files", plain);
  EXPECT_EQ(0u, translated.find("Log entry \"%d files\" led to exception "));  // the untranslated format
  EXPECT_EQ("<%s %s %s>", plain_text);
}

TEST(LogTextLine, JsonRoundTripRendersTheSameText) {
  const std::string text = "déjà";
  // One argument of each of several sorts. 1 << 40 does not fit in 32 bits, so it needs the 64-bit
  // tag 16 checked below, and the accented texts show that UTF-8 and UTF-16 survive.
  const auto line =
      line_of("%s took %d ms (%.1f%%) %d %s %s", log_args(text, 42, 12.5, int64_t{1} << 40, 'x', u'\u00e9'));
  line->Setchecked(ECheckValue::cv_gear);
  json o = json::object();
  line->save_to_json(o, true);  // a line never wraps itself in its class name
  std::vector<std::string> keys;
  for (auto it = o.begin(); it != o.end(); ++it) keys.push_back(it.key());
  // The ordered JSON type keeps insertion order, so this comparison fixes the order of the keys as
  // well as their names.
  EXPECT_EQ((std::vector<std::string>{"fmt", "a", "c"}), keys);
  EXPECT_EQ(static_cast<int>(ECheckValue::cv_gear), o["c"]);
  EXPECT_EQ(11, o["a"][0]["t"]);
  EXPECT_EQ("déjà", o["a"][0]["v"]);
  EXPECT_EQ(16, o["a"][3]["t"]);

  auto loaded = new_log_text_entry();
  // Going through dump and parse tests the written text itself, not just the in-memory JSON value.
  loaded->load_from_json(json::parse(o.dump()));
  EXPECT_EQ(line->Gettext(), loaded->Gettext());
  EXPECT_EQ(ECheckValue::cv_gear, loaded->Getchecked());

  // Defaults for what is missing; a value of another type reads as 0;
  // objects, classes and interfaces come back as the integer 0.
  auto empty = new_log_text_entry();
  empty->load_from_json(json::parse(R"({"c":"x"})"));
  EXPECT_EQ("", empty->Gettext());
  EXPECT_EQ(ECheckValue::cv_nothing, empty->Getchecked());
  auto zeros = new_log_text_entry();
  zeros->load_from_json(json::parse(R"({"fmt":"%d %d %d","a":[{"t":0,"v":"seven"},{"t":7},{"t":14}]})"));
  EXPECT_EQ("0 0 0", zeros->Gettext());
}

TEST(LogTextLine, ObjectArgumentsComeBackAsNumbers) {
  const int object = 0;
  // Both arguments carry the address of the same local. They differ in kind alone, which decides
  // what each storage form keeps of them.
  const TVarRec args[] = {TVarRec(std::in_place_index<vtObject>, TArgObject{&object}),
                          TVarRec(std::in_place_index<vtPointer>, TArgPointer{&object})};
  auto line = new_log_text_entry();
  line->store("%p %p", args);

  TMemoryStream body;
  line->save_to_stream(body, false);
  // Writing leaves the position at the end, so the stream must be rewound before the body can be
  // read.
  body.SetPosition(0);
  auto loaded = std::make_shared<TLogTextFormatEntry>();
  loaded->load_inner(body);
  EXPECT_EQ(line->Gettext(), loaded->Gettext());  // the addresses, never followed

  json o = json::object();
  line->save_to_json(o, false);
  // The JSON form leaves out the value of an object, so it loads as integer 0. The pointer beside
  // it keeps its address, as the last check shows.
  EXPECT_FALSE(o["a"][0].contains("v"));
  auto from_json = new_log_text_entry();
  from_json->load_from_json(o);
  const TVarRecArray params = std::dynamic_pointer_cast<TLogTextFormatEntry>(from_json)->Getparams();
  ASSERT_EQ(2u, params.size());
  EXPECT_EQ(vtInteger, varrec_kind(params[0]));
  EXPECT_EQ(0, std::get<vtInteger>(params[0]));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(&object),
            reinterpret_cast<uintptr_t>(std::get<vtPointer>(params[1]).value));
}

TEST(LogTextLine, BodyRoundTripAndDamagedBodies) {
  const auto line = line_of("%s=%d", log_args(std::string("width"), 1920));
  line->Setchecked(ECheckValue::cv_checkmark);
  TMemoryStream body;
  line->save_to_stream(body, false);
  const std::string bytes = body.AsBytes();
  body.SetPosition(0);
  auto loaded = std::make_shared<TLogTextFormatEntry>();
  loaded->load_inner(body);
  EXPECT_EQ("width=1920", loaded->Gettext());
  EXPECT_EQ(ECheckValue::cv_checkmark, loaded->Getchecked());
  // Loading must stop exactly at the end of the body; otherwise whatever follows it in a longer
  // stream would be misread.
  EXPECT_EQ(body.GetSize(), body.Position());

  // Every cut fails; an argument count beyond the bytes left fails before
  // anything is allocated for it; a glyph beyond the table fails.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    TMemoryStream s(bytes.substr(0, cut));
    EXPECT_THROW(std::make_shared<TLogTextFormatEntry>()->load_inner(s), EReadError) << cut;
  }
  // With this short format the glyph is at index 6 and the argument count at index 7. Both edits
  // below rely on that, so another format text would move them.
  std::string huge = bytes;
  huge[7] = static_cast<char>(0x01);  // the count byte 0x82 becomes the start of an 8-byte varint
  // The seven bytes join the changed one to make the 8-byte count. The length is passed
  // explicitly, so the insertion does not depend on a terminator.
  huge.insert(8, "\xff\xff\xff\xff\xff\xff\xff", 7);
  TMemoryStream s(huge);
  EXPECT_THROW(std::make_shared<TLogTextFormatEntry>()->load_inner(s), EReadError);
  std::string glyph = bytes;
  // Valid glyphs run from 0 to kCheckValueCount - 1, so this is the smallest value that must be
  // refused.
  glyph[6] = static_cast<char>(kCheckValueCount);
  TMemoryStream g(glyph);
  EXPECT_THROW(std::make_shared<TLogTextFormatEntry>()->load_inner(g), EReadError);
}

TEST(LogDupeCheck, AddsEachObjectOnce) {
  auto check = new_log_dupe_check();
  auto group = TLogGroup::Create("g");
  const ILogEventPtr as_event = group;
  EXPECT_TRUE(check->add(as_event));
  // The same group arrives through a cast to another interface and back. It must still count as
  // the object already added, which the size of 1 confirms.
  EXPECT_FALSE(check->add(ILogEventPtr(std::dynamic_pointer_cast<ILogGroup>(as_event))));
  EXPECT_TRUE(check->value_exist(group));
  EXPECT_FALSE(check->value_exist(TLogEvent::CreateEmpty()));
  EXPECT_EQ(1u, check->values().size());
}

}  // namespace
}  // namespace zuv
