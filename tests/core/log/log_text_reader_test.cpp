#include <gtest/gtest.h>

#include "core/text/format.h"
#include "core/files/format_args.h"
#include "core/log/log_objects.h"
#include "core/log/log_text_file.h"
#include "core/files/stream.h"
#include "log_test_support.h"

namespace zuv {
namespace {

using K = Tlog_kind;

// The header block as the writer makes it, for the file `std_log`.
std::string header_block(const std::string& std_log, const std::string& most_recent = "last") {
  return ":zuvlog_version=3\n:std_log=" + std_log +
         "\n:library=false\n:app_name=/opt/app\n:app_version=\n:most_recent=" + most_recent +
         "\n:event_header={time} {type}\n:LongDateFormat=yyyy-mm-dd\n:ShortDateFormat=dd mmm\n"
         ":LongTimeFormat=hh:nn:ss.zzz\n:ShortTimeFormat=hh:nn:ss\n:status=started\n:group_indent=4\n\n";
}

// A text log file: byte-order mark and UTF-16LE.
TMemoryStream utf16_file(const std::string& text) {
  const std::u16string units = utf8_to_utf16(text);
  std::string bytes = "\xFF\xFE";
  for (char16_t u : units) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  return TMemoryStream(bytes);
}

// One record's first line: time, caption padded to 12, `depth` x 4 blanks, text.
std::string record(const std::string& time, const std::string& caption, int depth, const std::string& text) {
  std::string type = caption;
  type.resize(std::max<size_t>(12, type.size()), ' ');
  return time + " " + type + std::string(static_cast<size_t>(depth) * 4, ' ') + text + "\n";
}

std::string stamp(TDateTime when) { return log_format_date_time("yyyy-mm-dd hh:nn:ss.zzz", when); }

// The children of `g` as "caption:text" with sub-groups in brackets.
std::string shape(const ILogGroupPtr& g) {
  std::string out;
  for (const ILogEventPtr& child : g->Getchild_list()) {
    if (!out.empty()) out += " ";
    out += log_kind_caption(child->Getlog_type()) + ":" + child->Gettext();
    if (auto sub = std::dynamic_pointer_cast<ILogGroup>(child)) out += "[" + shape(sub) + "]";
  }
  return out;
}

TEST(LogTextReader, DatesFromFileNameAndTimesFromColumn) {
  auto root = new_log_root();
  auto file = utf16_file(header_block("/x/log/app.20240131.103000.250.log") +
                         record("10:30:00.251", "Info", 1, "first") +
                         record("11:02:03.004", "Warning", 1, "second") +
                         record("xx:yy:zz.www", "Error", 1, "third"));
  ASSERT_TRUE(log_load_from_text(root, file, "/x/log/app.20240131.103000.250.log"));
  EXPECT_EQ("/x/log/app.20240131.103000.250.log", root->Getgroup_id());
  const auto children = root->Getchild_list();
  ASSERT_EQ(3u, children.size());
  EXPECT_EQ("2024-01-31 10:30:00.251", stamp(children[0]->Getwhen()));
  EXPECT_EQ("2024-01-31 11:02:03.004", stamp(children[1]->Getwhen()));
  // An unreadable time: 1 ms per record, and 1 ms more.
  EXPECT_EQ("2024-01-31 11:02:03.006", stamp(children[2]->Getwhen()));
  EXPECT_EQ(K::LK_ERROR, children[2]->Getlog_type());
  EXPECT_EQ("third", children[2]->Gettext());

  // Without a stamp in the name the date is the group's own.
  auto other = new_log_root();
  auto plain = utf16_file(header_block("run.log") + record("23:59:59.999", "Info", 1, "late"));
  ASSERT_TRUE(log_load_from_text(other, plain, "run.log"));
  ASSERT_EQ(1u, other->Getchild_count());
  EXPECT_EQ(log_format_date_time("yyyy-mm-dd", other->Getwhen()) + " 23:59:59.999",
            stamp(other->getchild(0)->Getwhen()));
}

TEST(LogTextReader, KindsChecksAndRepeats) {
  struct Case {
    std::string caption;
    std::string text;
    std::vector<std::string> more;  // continuation lines
    K kind;
    std::string lines;  // the event's text, lines joined by "|"
    bool checked;       // the first line's Boolean
    uint32_t repeat;
    std::string duration;  // of the repeats; "" without a repeat line
  };
  const Case cases[] = {
      {"Warning", "w", {}, K::LK_WARNING, "w", false, 0, ""},
      {"Very Verbose", "vv", {}, K::LK_VERYVERBOSE, "vv", false, 0, ""},
      {"Verbose", "v", {}, K::LK_VERBOSE, "v", false, 0, ""},
      {"------------", "deco", {}, K::LK_DECORATION, "deco", false, 0, ""},
      {"Nonsense", "n", {}, K::LK_DECORATION, "n", false, 0, ""},
      {"show stopper", "s", {}, K::LK_SHOWSTOPPER, "s", false, 0, ""},
      {"Info", "[x]  done ", {}, K::LK_INFO, "done", true, 0, ""},
      {"Info", "[ ] open", {}, K::LK_INFO, "open", false, 0, ""},
      {"Error", "e", {"  more", "  ^^^Repeated 3 2 second(s)"}, K::LK_ERROR, "e|more", false, 3, "2 second(s)"},
      {"Error", "e", {"  ^^^Repeated times"}, K::LK_ERROR, "e|^^^Repeated times", false, 0, ""},
  };
  for (const Case& c : cases) {
    auto root = new_log_root();
    std::string text = header_block("a.log") + record("10:00:00.000", c.caption, 1, c.text);
    for (const std::string& line : c.more) text += line + "\n";
    auto file = utf16_file(text);
    ASSERT_TRUE(log_load_from_text(root, file, "a.log")) << c.caption;
    ASSERT_EQ(1u, root->Getchild_count()) << c.caption;
    const ILogEventPtr e = root->getchild(0);
    EXPECT_EQ(c.kind, e->Getlog_type()) << c.caption;
    std::string lines;
    for (const auto& line : e->Gettext_list()) lines += (lines.empty() ? "" : "|") + line->Gettext();
    EXPECT_EQ(c.lines, lines) << c.caption;
    EXPECT_EQ(c.checked, e->Gettext_list().front()->Getbool()) << c.caption;
    EXPECT_EQ(c.repeat, e->Getrepeat_count()) << c.caption;
    // Without a repeat line the span is only the time the reader took to add
    // the lines; a repeat line sets it.
    if (!c.duration.empty()) {
      EXPECT_EQ(c.duration, log_duration_text(e->Getlast_when() - e->Getwhen())) << c.caption;
    }
  }
}

TEST(LogTextReader, NestingFollowsIndentation) {
  // Groups two deep closed by one record two levels up; header lines in the
  // middle are no records; a record without text closes one level.
  const std::string text = header_block("a.log") +                       //
                           record("10:00:00.000", "Info", 1, "top") +       //
                           record("10:00:00.001", "Group", 1, "g1") +       //
                           record("10:00:00.002", "Info", 2, "in g1") +     //
                           record("10:00:00.003", "Group", 2, "g2") +       //
                           ":status=started\n" +                            //
                           record("10:00:00.004", "Warning", 3, "in g2") +  //
                           record("10:00:00.005", "Error", 1, "top again") +
                           record("10:00:00.006", "Group", 1, "g3") +  //
                           record("10:00:00.007", "Info", 2, "in g3") +  //
                           record("10:00:00.008", "Info", 0, "");
  // Read into the program's own log, every item is committed as it is read,
  // the groups when they close; the group read into comes last.
  const ILogGroupPtr root = log_root()->new_group("read back");
  auto file = utf16_file(text);
  {
    testing::TRecordingScope recording;
    ASSERT_TRUE(log_load_from_text(root, file, "a.log"));
    std::vector<std::string> committed;
    for (const auto& offer : recording.dispatcher->offers()) committed.push_back(offer.text);
    EXPECT_EQ((std::vector<std::string>{"top", "in g1", "in g2", "g2", "g1", "top again", "in g3", "g3", "", ""}),
              committed);
  }
  log_root()->event_remove(root);
  EXPECT_EQ(
      "Info:top Group:g1[Info:in g1 Group:g2[Warning:in g2]] Error:top again Group:g3[Info:in g3] Info:",
      shape(root));

  // Read into a log of its own, as the log viewer shows an earlier run: the
  // same tree, every item committed, and nothing reaches this run's log.
  auto shown = new_log_root();
  auto again = utf16_file(text);
  testing::TRecordingScope recording;
  ASSERT_TRUE(log_load_from_text(shown, again, "a.log"));
  EXPECT_EQ(shape(root), shape(shown));
  EXPECT_TRUE(recording.dispatcher->offers().empty());
  for (const ILogEventPtr& item : shown->select({}, nullptr, false)) EXPECT_TRUE(item->Getis_sealed());
}

// Each record is an item of its own, also one without text before one of
// the same kind (the writer wrote repeats once, with their count).
TEST(LogTextReader, RecordsWithoutTextStayApart) {
  const std::string text = header_block("a.log") + record("10:00:00.000", "Info", 1, "") +
                           record("10:00:00.001", "Info", 1, "after") + record("10:00:00.002", "Info", 1, "") +
                           record("10:00:00.003", "Info", 1, "");
  auto root = new_log_root();
  auto file = utf16_file(text);
  ASSERT_TRUE(log_load_from_text(root, file, "a.log"));
  EXPECT_EQ("Info: Info:after Info: Info:", shape(root));
  for (const ILogEventPtr& e : root->Getchild_list()) EXPECT_EQ(0u, e->Getrepeat_count());
}

TEST(LogTextReader, MostRecentFirstReadsBottomUp) {
  const std::string text = header_block("a.log", "first") + record("10:00:00.002", "Error", 1, "newest") +
                           "                          second line\n" + record("10:00:00.001", "Info", 1, "oldest");
  auto root = new_log_root();
  auto file = utf16_file(text);
  ASSERT_TRUE(log_load_from_text(root, file, "a.log"));
  EXPECT_EQ("Info:oldest Error:newest\nsecond line", shape(root));
}

TEST(LogTextReader, TextsWithoutHeaderAreRefused) {
  const std::string texts[] = {"", "plain text\nof some file\n", ":std_log=\n:crash_log=\n"};
  for (const std::string& text : texts) {
    auto root = new_log_root();
    TMemoryStream file(text);
    EXPECT_FALSE(log_load_from_text(root, file, "/some/file.txt"));
    EXPECT_EQ("/some/file.txt", root->Getgroup_id());
    EXPECT_EQ(0u, root->Getchild_count());
  }
  // A crash log header is enough; UTF-8 without a mark reads too.
  auto root = new_log_root();
  TMemoryStream file(":crash_log='c.log'\n:event_header={time} {type}\n" + record("10:00:00.000", "Info", 1, "été"));
  EXPECT_TRUE(log_load_from_text(root, file, "c.log"));
  EXPECT_EQ("Info:été", shape(root));
}

TEST(LogTextReader, ParsesTheDateAndTimePatterns) {
  const TDateTime base = 45322.5;  // 2024-01-31 12:00:00.000
  struct Case {
    const char* fmt;
    const char* text;
    bool ok;
    const char* result;
  };
  const Case cases[] = {
      {"yyyy-mm-dd", "2023-02-28", true, "2023-02-28 12:00:00.000"},
      {"yyyy-mm-dd", "2023-02-29", false, ""},
      {"dd mmm", "05 mar", true, "2024-03-05 12:00:00.000"},
      {"dd mmm", "05 Mxr", false, ""},
      {"hh:nn:ss.zzz", "07:08:09.010", true, "2024-01-31 07:08:09.010"},
      {"hh:nn:ss.zzz", "24:00:00.000", false, ""},
      {"hh:nn:ss.zzz", "07:08:09", false, ""},
      {"hh:nn:ss", "7:08:09", true, "2024-01-31 07:08:09.000"},
      {"hh:nn:ss", "07:08:09 ", false, ""},
      {"hhnnss", "235960", false, ""},
      {"yyyymmdd", "20240229", true, "2024-02-29 12:00:00.000"},
      {"'at' hh", "at 03", true, "2024-01-31 03:00:00.000"},
  };
  for (const Case& c : cases) {
    TDateTime value = base;
    EXPECT_EQ(c.ok, log_parse_date_time(c.fmt, c.text, value)) << c.fmt << " " << c.text;
    EXPECT_EQ(c.ok ? c.result : "2024-01-31 12:00:00.000", stamp(value)) << c.fmt << " " << c.text;
  }
}

}  // namespace
}  // namespace zuv
