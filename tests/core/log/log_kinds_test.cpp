/*
 * Pins the log's fixed tables and small value types: kind captions and names, kind sets, check
 * glyphs, and the typed views of the engine's exception. A kind's ordinal ties several of them
 * together, as it indexes the captions and also picks the bit in a set. Each test builds what it
 * needs, so none relies on another having run.
 */
#include <gtest/gtest.h>

#include "core/text/format.h"
#include "core/log/log_interfaces.h"
#include "core/log/log_objects.h"

namespace zuv {
namespace {

using K = Tlog_kind;

TEST(LogKinds, CaptionsInOrdinalOrder) {
  const char* captions[] = {"------------", "Group", "Show Stopper", "Critical",     "Exception",
                            "Error",        "Warning", "Hint",       "Important",    "Info",
                            "Verbose",      "Very Verbose", "Debug", "Unknown"};
  // A new kind needs its caption at the same position in this table, or the loop compares shifted
  // entries or reads past the array.
  for (int i = 0; i < kLogKindCount; ++i) EXPECT_EQ(captions[i], log_kind_caption(static_cast<K>(i))) << i;
  EXPECT_EQ("Unknown", log_kind_caption(static_cast<K>(200)));
}

TEST(LogKinds, NamesAndCaptionsParse) {
  struct Case {
    const char* text;
    bool parsed;
    K kind;
  };
  const Case names[] = {
      {"lk_info", true, K::LK_INFO},       {"LK_VERYVERBOSE", true, K::LK_VERYVERBOSE},
      {"Lk_Undefined", true, K::LK_UNDEFINED}, {"Info", false, K::LK_HINT},
      {"LK_", false, K::LK_HINT},          {"LK_INFOS", false, K::LK_HINT},
      {"", false, K::LK_HINT},
  };
  for (const Case& c : names) {
    // Starts at a kind no row parses to, so a failed parse that still wrote to the variable would
    // show.
    K kind = K::LK_HINT;
    EXPECT_EQ(c.parsed, ConvertFromStr(kind, c.text)) << c.text;
    EXPECT_EQ(c.kind, kind) << c.text;
  }

  // Captions have no separate failure answer: a text matching none gives LK_UNDEFINED, just as
  // "Unknown" does.
  const std::pair<const char*, K> captions[] = {
      {"very verbose", K::LK_VERYVERBOSE}, {"VERY VERBOSE", K::LK_VERYVERBOSE}, {"------------", K::LK_DECORATION},
      {"Show Stopper", K::LK_SHOWSTOPPER}, {"Unknown", K::LK_UNDEFINED},        {"", K::LK_UNDEFINED},
      {"Infos", K::LK_UNDEFINED},
  };
  for (const auto& [text, kind] : captions) EXPECT_EQ(kind, log_kind_from_caption(text)) << text;
}

TEST(LogKinds, KindSetsAreSixteenBitImages) {
  Tlog_kinds set{K::LK_DEBUG, K::LK_DECORATION};
  static_assert(sizeof(Tlog_kinds) == 2);
  // Each kind sets the bit of its ordinal: 0 for LK_DECORATION and 12 for LK_DEBUG, so 0x0001 +
  // 0x1000 = 0x1001.
  EXPECT_EQ(0x1001, set.bits);
}

TEST(LogGlyphs, OneCodePointEach) {
  const std::pair<ECheckValue, char32_t> glyphs[] = {
      {ECheckValue::cv_warning, 0x26A0},       {ECheckValue::cv_checkbox_with_check, 0x2611},
      {ECheckValue::cv_white_square, 0x2B1C},  {ECheckValue::cv_thumb_up, 0x1F44D},
      {ECheckValue::cv_thumb_down, 0x1F44E},   {ECheckValue::cv_eye, 0x1F441},
      {ECheckValue::cv_black_square, 0x2B1B},
  };
  for (const auto& [value, cp] : glyphs) EXPECT_EQ(utf8_of(cp), log_check_glyphs()[static_cast<size_t>(value)]);
  EXPECT_EQ("", log_check_glyphs()[0]);
  for (size_t i = 1; i < log_check_glyphs().size(); ++i) {
    EXPECT_EQ(1u, utf8_char_count(log_check_glyphs()[i])) << i;  // no variation selector
  }
}

TEST(LogTextLine, BooleanGlyphs) {
  auto line = new_log_text_entry();
  EXPECT_EQ(ECheckValue::cv_nothing, line->Getchecked());
  line->Setbool(false);
  EXPECT_EQ(ECheckValue::cv_white_square, line->Getchecked());
  EXPECT_FALSE(line->Getbool());
  line->Setbool(true);
  EXPECT_EQ(ECheckValue::cv_checkbox_with_check, line->Getchecked());
  EXPECT_TRUE(line->Getbool());
  // A plain checkmark is not the glyph Setbool(true) stores, so it reads as false.
  line->Setchecked(ECheckValue::cv_checkmark);
  EXPECT_FALSE(line->Getbool());
}

TEST(LogEngineException, ViewsAnswerTheFailingObject) {
  auto root = new_log_root();
  // One object is held, and a view answers it only as a type it really has: a root is also a group
  // and an event.
  const ELogEngineException e(root, "TLogRoot.save_to_stream failed");
  EXPECT_EQ(root, e.log_root());
  EXPECT_EQ(root, e.log_group());
  EXPECT_EQ(root, e.log_event());
  EXPECT_EQ(nullptr, e.log_context());
  EXPECT_EQ(nullptr, e.log_category());
  EXPECT_STREQ("TLogRoot.save_to_stream failed", e.what());

  auto line = new_log_text_entry();
  const auto f = ELogEngineException::CreateFmt(line, "%s.%s failed", "TLogTextFormatEntry", "save_to_stream");
  EXPECT_EQ(line, f.log_text_format_entry());
  EXPECT_EQ(nullptr, f.log_event());
  EXPECT_STREQ("TLogTextFormatEntry.save_to_stream failed", f.what());
}

}  // namespace
}  // namespace zuv
