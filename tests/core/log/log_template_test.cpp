/*
 * Checks the pieces a log line is built from: dates, durations, sizes, an exception record and the
 * placeholders that preprocess replaces in a template. The formatter tests compare fixed input
 * with literal text. The template tests take many expected values from the event's own getters,
 * because its times and ids differ from run to run. Stopwatch values are made fixed by loading
 * them from JSON built with chrono_member.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core/text/encodings.h"
#include "core/log/log_objects_classes.h"
#include "support/environment.h"

namespace zuv {
namespace {

using json = nlohmann::ordered_json;
using K = Tlog_kind;

// 2024-03-05 07:08:09.045 as a local date-time.
constexpr TDateTime kMarch5 = 45356 + (7 * 3600 + 8 * 60 + 9.045) / 86400.0;

// Single letters such as d, h and z print without leading zeros, so 45 ms is 045 with zzz but 45
// with z. Quoted text is copied without its quotes.
TEST(LogDates, OwnFormatter) {
  const std::pair<const char*, const char*> cases[] = {
      {"yyyy-mm-dd", "2024-03-05"},
      {"dd mmm", "05 Mar"},
      {"hh:nn:ss.zzz", "07:08:09.045"},
      {"hh:nn:ss", "07:08:09"},
      {"d/m/yy h:n:s.z", "5/3/24 7:8:9.45"},
      {"'at' hh \"h\"", "at 07 h"},
  };
  for (const auto& [fmt, text] : cases) EXPECT_EQ(text, log_format_date_time(fmt, kMarch5)) << fmt;
  // A time that rounds to the next millisecond of midnight is the next day.
  EXPECT_EQ("2024-03-06 00:00:00.000", log_format_date_time("yyyy-mm-dd hh:nn:ss.zzz", 45357 - 1e-10));
  EXPECT_EQ("1899-12-30", log_format_date_time("yyyy-mm-dd", 0));
  EXPECT_EQ("29 Feb", log_format_date_time("dd mmm", 45351));
}

TEST(LogDurations, TextsBothWays) {
  const double s = 1.0 / 86400;
  const std::pair<double, const char*> cases[] = {
      {0, "0 second"},
      {61.5 * s, "1 minute(s) 1 second(s) 500 millisecond(s)"},
      {2.0, "2 day(s)"},
      {1 + 2.0 / 24 + 0.005 * s, "1 day(s) 2 hour(s) 5 millisecond(s)"},
      {1 + 2.0 / 24 + 3.0 / 1440, "1 day(s) 2 hour(s) 3 minute(s)"},
      {0.25 * s, "250 millisecond(s)"},
      {3600 * s, "1 hour(s)"},
  };
  for (const auto& [span, text] : cases) {
    EXPECT_EQ(text, log_duration_text(span)) << text;
    // Spans are in days, so 1e-9 is about 0.09 ms, fine enough to notice a lost millisecond.
    EXPECT_NEAR(span, log_duration_from_text(text), 1e-9) << text;
  }
  EXPECT_NEAR(0.005 * s, log_duration_from_text("5 millisecond(s) 3 day(s)"), 1e-12);  // ends at milliseconds
  EXPECT_NEAR(2.0, log_duration_from_text("2 days and 7 apples 1 hour"), 1e-12);      // ends at a strange word
  EXPECT_EQ(0, log_duration_from_text("soon"));
}

TEST(LogTexts, MegabytesWithTheUsersDecimalSymbol) {
  // LC_ALL changes twice within one process, so a decimal symbol kept from the first call would
  // fail the French case.
  testing::TEnvironmentScope scope({"LC_ALL", "LC_MESSAGES", "LANG"});
  ::setenv("LC_ALL", "en_US.UTF-8", 1);
  EXPECT_EQ("1 Mb.", log_megabytes_text(1048576));
  EXPECT_EQ("3 Mb.", log_megabytes_text(3 * 1048576 + 1048575));
  EXPECT_EQ("0.5 Mb.", log_megabytes_text(524288));
  ::setenv("LC_ALL", "fr_FR.UTF-8", 1);
  EXPECT_EQ("0,5 Mb.", log_megabytes_text(524288));
  EXPECT_EQ("2 Mb.", log_megabytes_text(2 * 1048576));
}

TEST(LogTexts, ExceptionRecord) {
  TExceptionRecord rec;
  rec.ExceptionCode = 0xC0000005;
  rec.ExceptionFlags = 1;
  rec.ExceptionAddress = reinterpret_cast<const void*>(uintptr_t{0x1234ABC});
  rec.NumberParameters = 2;
  EXPECT_EQ("Exception:code=0xC0000005h,flags=1,address=0x1234ABCh,nb_parameters=2", log_exception_record_text(rec));
}

TEST(LogTemplate, WidthsPlaceholdersAndPlainText) {
  auto e = TLogEvent::CreateOrphan(K::LK_INFO, 0);
  const std::string time = log_format_date_time("hh:nn:ss.zzz", e->Getwhen());
  // With true as second argument the values are padded to columns: Info gets eight blanks to fill
  // 12 characters.
  EXPECT_EQ(time + " Info        ", e->preprocess("{time} {type}", true, "\r\n"));
  EXPECT_EQ(time + " Info", e->preprocess("{time} {type}", false, "\r\n"));
  EXPECT_EQ("Info|Info", e->preprocess("{type}|{type}", false, "\r\n"));
  // Names are case-sensitive and unknown ones stay as written. An opening brace without its own
  // closing brace stays too, and the search resumes at the next brace, so the second {type} is
  // still replaced.
  EXPECT_EQ("{Type} {nothing} {type Info", e->preprocess("{Type} {nothing} {type {type}", false, "\r\n"));
  EXPECT_EQ("", e->preprocess("", true, "\r\n"));

  e->Setcategory("abc");
  EXPECT_EQ("[abc     ]", e->preprocess("[{category}]", true, "\r\n"));
  e->Setcategory("conversions");
  // The column of 8 is a minimum: a category of 11 characters is not cut.
  EXPECT_EQ("[conversions]", e->preprocess("[{category}]", true, "\r\n"));
  e->Setcategory("");
}

// The event sits two levels below the root, so its depth is 2 and its indent 2 x 4 = 8 blanks.
TEST(LogTemplate, ValuesOfAnEventInATree) {
  auto root = new_log_root();
  ILogGroupPtr g;
  root->find_group(".engine", g, true);
  auto e = std::dynamic_pointer_cast<TLogEvent>(g->new_event(K::LK_WARNING));
  ASSERT_TRUE(e);
  e->AddLogText("first");
  e->AddLogText("second");
  auto context = new_log_context();
  context->Setprefix("[task] ");
  e->Setcontext(context);

  // Without a slash, find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole name.
  const std::string module = log_module_name().substr(log_module_name().find_last_of('/') + 1);
  const std::pair<const char*, std::string> cases[] = {
      {"{index}", "0"},
      {"{depth}", "2"},
      {"<{indent}>", "<        >"},
      {"{group}", "engine"},
      {"{id}", std::to_string(e->Getuid())},
      {"{thread_id}", std::to_string(e->Getthread_id())},
      {"{ticks}", std::to_string(e->Getticks())},
      {"{ticks_relative}", std::to_string(e->Getticks() - g->Getticks())},
      {"{date}", log_format_date_time("yyyy-mm-dd", e->Getwhen())},
      {"{date_short}", log_format_date_time("dd mmm", e->Getwhen())},
      {"{time_short}", log_format_date_time("hh:nn:ss", e->Getwhen())},
      {"{last_time}", log_format_date_time("hh:nn:ss.zzz", e->Getlast_when())},
      {"{repeat_count}", "0"},
      {"{add_count}", "2"},
      {"{text}", "[task] first|second"},
      {"{text_indent}", "[task] first|  second"},
      {"{context}", "[task] "},
      {"{pid}", std::to_string(log_process_id())},
      {"{module}", module},
      {"{child_count}", "0"},
      {"{depth}:{type}", "2:Warning"},
  };
  // The third argument joins the lines of a text. The context's prefix stands before the first
  // line alone, and {text_indent} puts two blanks before the later one.
  for (const auto& [tmpl, value] : cases) EXPECT_EQ(value, e->preprocess(tmpl, false, "|")) << tmpl;
  EXPECT_EQ("1", g->preprocess("{child_count}", false, ""));
  EXPECT_EQ("-1", root->preprocess("{index}", false, ""));

  // The root's formats and indentation hold for the whole tree.
  root->Setgroup_indent(1);
  TLogFormatSettings fs = root->Getformat_settings();
  fs.LongDateFormat = "dd.mm.yyyy";
  root->Setformat_settings(fs);
  EXPECT_EQ("<  >", e->preprocess("<{indent}>", false, ""));
  EXPECT_EQ(log_format_date_time("dd.mm.yyyy", e->Getwhen()), e->preprocess("{date}", false, ""));
}

// The stopwatch bytes of a JSON member: start 0, `total` ticks, stopped.
std::string chrono_member(int64_t total) {
  uint8_t bytes[24] = {};
  // Low byte first: 1000000000 is 3B9ACA00 in hex and is stored as 00 CA 9A 3B, then zeros.
  for (int i = 0; i < 8; ++i) bytes[8 + i] = static_cast<uint8_t>(static_cast<uint64_t>(total) >> (8 * i));
  return base64_encode(bytes);
}

// The percentage is the event's ticks over its parent's: 123456000 of 1000000000 is 12.3456 %,
// shown as 12.35. The bigger event has 1234.56 % and shows 1,235.00, so both are rounded to four
// significant digits before two decimals are printed.
TEST(LogTemplate, StopwatchValues) {
  auto parent = TLogGroup::CreateEmpty();
  parent->load_from_json(json{{"group_id", "g"}, {"chrono", chrono_member(1000000000)}});
  auto child = TLogEvent::CreateEmpty();
  child->load_from_json(json{{"log_type", 9}, {"chrono", chrono_member(123456000)}});
  parent->item_add(child, true);
  EXPECT_EQ("12.35", child->preprocess("{chrono_percent}", false, ""));
  EXPECT_EQ("12.35 ", child->preprocess("{chrono_percent}", true, ""));

  auto big = TLogEvent::CreateEmpty();
  big->load_from_json(json{{"log_type", 9}, {"thread_id", 1}, {"chrono", chrono_member(12345600000)}});
  parent->item_add(big, true);
  EXPECT_EQ("1,235.00", big->preprocess("{chrono_percent}", false, ""));

  auto long_one = TLogEvent::CreateEmpty();
  // Ticks are nanoseconds here: 3723 seconds, or 1:02:03, plus 4.005506 ms. The microseconds round
  // up from 3723004005.506.
  long_one->load_from_json(json{{"chrono", chrono_member(3723004005506)}});
  const std::pair<const char*, const char*> cases[] = {
      {"{chrono_microseconds}", "3723004006"},
      {"{chrono_milliseconds}", "3723004"},
      {"{chrono_seconds}", "3723"},
      {"{chrono_time}", "1:02:03.004"},
      {"{chrono_time_short}", "1:02:03"},
      {"{chrono_percent}", "100.00"},  // no parent
  };
  for (const auto& [tmpl, value] : cases) EXPECT_EQ(value, long_one->preprocess(tmpl, false, "")) << tmpl;

  // A group without a stopwatch of its own shows the longest below it.
  auto holder = TLogGroup::Create("holder");
  holder->item_add(long_one, true);
  holder->item_add(child, true);
  // The longest counts, not the sum, which would be 3723127461506.
  EXPECT_EQ(3723004005506, holder->Getchrono_elapsed_ticks());
}

}  // namespace
}  // namespace zuv
