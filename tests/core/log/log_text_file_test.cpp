/*
 * Runs the text log writer on files in a temporary folder and checks what it leaves there: header
 * block, record layout, file names, permissions, and its behaviour after failures. Most tests push
 * events straight into the writer. Records are written on a thread of the writer's own, so a test
 * has to shut the writer down, or wait for a sign of progress, before it reads the file. The last
 * test instead registers the writer, lets commits reach it, and loads the result back with the
 * text reader.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>

#include "core/text/exceptions.h"
#include "core/text/format.h"
#include "core/files/format_args.h"
#include "core/log/log_objects_classes.h"
#include "core/log/log_text_file.h"
#include "core/files/stream.h"
#include "core/text/utils_bytestring.h"
#include "log_test_support.h"
#include "support/environment.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using K = Tlog_kind;
using testing::file_bytes;
using testing::TempDir;

// The text of a log file: after FF FE, UTF-16LE.
std::string log_text(const std::string& path) {
  const std::string bytes = file_bytes(path);
  // A missing mark yields a text that no expected content equals, so the comparison itself reports
  // it.
  if (bytes.size() < 2 || bytes.substr(0, 2) != "\xFF\xFE") return "<no mark>";
  std::u16string units;
  // Units are stored low byte first. The casts to uint8_t keep bytes from 0x80 up from being
  // sign-extended into the other half of the unit.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2)
    units += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8);
  return utf16_to_utf8(units);
}

// The loop runs one step past the last character so that the final piece is stored too. "a\nb\n"
// gives "a", "b" and "", which is why the expected lists below end with an empty string.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n') {
      lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return lines;
}

// The lines after the header block.
std::vector<std::string> record_lines(const std::string& path) {
  std::vector<std::string> lines = lines_of(log_text(path));
  auto end_of_header = std::find(lines.begin(), lines.end(), "");
  if (end_of_header == lines.end()) return {};
  return std::vector<std::string>(end_of_header + 1, lines.end());
}

std::string hms(TDateTime when) { return log_format_date_time("hh:nn:ss.zzz", when); }

// Without a parent the event has depth 0 and its text gets no indentation. The helper itself
// neither commits nor pushes; the tests do that.
ILogEventPtr event_in(const ILogGroupPtr& parent, K kind, std::vector<std::string> lines) {
  auto e = TLogEvent::Create(parent, kind, nullptr, "");
  for (const std::string& line : lines) e->AddLogText(line);
  return e;
}

TEST(LogTextFile, NewFileHeaderAndRecordLayout) {
  TempDir dir;
  const std::string path = dir / "missing/folder/run.log";
  // Cleared so that the :app_version line has a known, empty value.
  log_set_module_version("");
  auto d = new_legacy_log_file(path, "{time} {type} abcd", false);
  auto root = new_log_root();
  ILogGroupPtr a;
  root->find_group(".a", a, true);
  const ILogEventPtr three = event_in(a, K::LK_WARNING, {"one", "two", "three"});
  // An event without text leaves just its header, with no blanks after it. "Very Verbose" is
  // exactly 12 characters, so it fills the type column with no padding.
  const ILogEventPtr bare = event_in(nullptr, K::LK_VERYVERBOSE, {});
  const ILogEventPtr single = event_in(root, K::LK_INFO, {"only"});
  for (const auto& e : {three, bare, single}) d->push_event(e);
  // Flush and not async: the queued records have to be in the file before it is read.
  d->shutdown(true, false);

  // The third byte is the low half of the first colon, which pins the byte order as well as the
  // mark.
  EXPECT_EQ("\xFF\xFE:", file_bytes(path).substr(0, 3));
  const std::vector<std::string> expected = {
      ":zuvlog_version=3",
      ":std_log=" + path,
      ":library=false",
      ":app_name=" + log_module_name(),
      ":app_version=",
      ":most_recent=last",
      ":event_header={time} {type} abcd",
      ":LongDateFormat=yyyy-mm-dd",
      ":ShortDateFormat=dd mmm",
      ":LongTimeFormat=hh:nn:ss.zzz",
      ":ShortTimeFormat=hh:nn:ss",
      ":status=started",
      ":group_indent=4",
      "",
      // 30 characters of header, 8 blanks at depth 2, then 38 blanks.
      hms(three->Getwhen()) + " Warning      abcd" + std::string(8, ' ') + "one",
      std::string(38, ' ') + "two",
      std::string(38, ' ') + "three",
      hms(bare->Getwhen()) + " Very Verbose abcd",
      hms(single->Getwhen()) + " Info         abcd    only",
      "",
  };
  EXPECT_EQ(expected, lines_of(log_text(path)));
  std::vector<std::string> files;
  EXPECT_TRUE(d->used_filelist(files));
  EXPECT_EQ(std::vector<std::string>{path}, files);
}

TEST(LogTextFile, AnEventIsAppendedAgainOnlyWhenItsRecordChanged) {
  TempDir dir;
  const std::string path = dir / "run.log";
  auto d = new_legacy_log_file(path, "{type}", false);
  const ILogEventPtr e = event_in(nullptr, K::LK_INFO, {"a"});
  int marks = 0;
  // Pushes `e` and a marker, and waits until the marker is in the file.
  const auto dispatch = [&] {
    // An unchanged event leaves no trace to wait for, so the marker pushed behind it shows that
    // the writer has got past it. The wait also ensures that the earlier pushes are written before
    // the text is changed below.
    d->push_event(e);
    const std::string mark = "mark " + std::to_string(++marks);
    d->push_event(event_in(nullptr, K::LK_HINT, {mark}));
    ASSERT_TRUE(testing::eventually([&] { return log_text(path).find(mark) != std::string::npos; }));
  };
  dispatch();
  dispatch();                                  // unchanged
  e->set_repeat(5u, THRTimeStamp::GetTimeStamp());  // not shown in the record
  dispatch();
  e->AddLogText("b");  // changed: appended again, the later copy wins
  dispatch();
  d->shutdown(true, false);
  const std::string pad(8, ' ');
  // The second and third pushes add nothing but their markers. The fourth repeats the whole
  // record, not just the new line, which is indented by the 12 characters of the type column.
  EXPECT_EQ((std::vector<std::string>{"Info" + pad + "a", "Hint" + pad + "mark 1", "Hint" + pad + "mark 2",
                                      "Hint" + pad + "mark 3", "Info" + pad + "a", std::string(12, ' ') + "b",
                                      "Hint" + pad + "mark 4", ""}),
            record_lines(path));
}

TEST(LogTextFile, LineBreaksInTextsCannotStartRecords) {
  TempDir dir;
  const std::string path = dir / "run.log";
  auto d = new_legacy_log_file(path, "{time} {type}", false);
  // This has the form of a record's first line. At the start of a line in the file it would read
  // back as a second event, and ":status=started" would pass for a header line.
  const std::string forged = "10:00:00.000 Error        forged";
  auto e = TLogEvent::Create(nullptr, K::LK_INFO, nullptr, "");
  e->AddLogText("name\n" + forged + "\r:status=started");
  const std::string file_name = "clip\r\n" + forged + ".mkv";
  const TVarRec args[] = {to_varrec(file_name)};
  e->AddLogText("Opening %s", std::span<const TVarRec>(args));
  d->push_event(e);
  d->shutdown(true, false);

  auto root = new_log_root();
  TMemoryStream file(file_bytes(path));
  ASSERT_TRUE(log_load_from_text(root, file, path));
  ASSERT_EQ(1u, root->Getchild_count());
  EXPECT_EQ(K::LK_INFO, root->getchild(0)->Getlog_type());
  // The breaks survive as line breaks within one event; \r and \r\n both come back as a single \n.
  EXPECT_EQ("name\n" + forged + "\n:status=started\nOpening clip\n" + forged + ".mkv", root->getchild(0)->Gettext());
}

TEST(LogTextFile, FolderIsMadeAndAFailedOpenIsReportedOnceAndTriedAgain) {
  TempDir dir;
  // A plain file in the place of a folder makes the open fail with ENOTDIR, which is 20 on Linux.
  ASSERT_TRUE(testing::write_file(dir / "blocker", "a file where a folder should be"));
  const std::string path = dir / "blocker/log/run.log";
  auto d = new_legacy_log_file(path, "{type}", false);
  ::testing::internal::CaptureStderr();
  d->push_event(event_in(nullptr, K::LK_INFO, {"lost 1"}));
  d->push_event(event_in(nullptr, K::LK_INFO, {"lost 2"}));
  d->push_event(event_in(nullptr, K::LK_INFO, {"sync"}));
  // Events that could not be written are counted as well. All three must have failed before the
  // blocker is removed, or a late one could succeed and end up in the file.
  ASSERT_TRUE(testing::eventually([&] { return d->Getdispatched_count() == 3; }));
  ASSERT_EQ(0, ::unlink((dir / "blocker").c_str()));
  d->push_event(event_in(nullptr, K::LK_INFO, {"kept"}));
  d->shutdown(true, false);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ("Text log " + path + ": open() failed: 20 (Not a directory)\n", errors);
  const std::string text = log_text(path);
  // The header was never written during the failures, so the first successful open must still
  // begin with it; the lost events are not written later.
  EXPECT_EQ(0u, text.find(":zuvlog_version=3\n"));
  EXPECT_NE(std::string::npos, text.find("kept"));
  EXPECT_EQ(std::string::npos, text.find("lost"));
}

// The run's log lists what the user converts: in the program's own tree it
// and its folders are the user's alone; elsewhere the umask decides.
TEST(LogTextFile, InTheProgramsTreeOnlyTheUserMayReadTheLog) {
  TempDir dir;
  const std::string home = dir / "home";
  const testing::THomeAndUmaskScope scope(home);
  const auto mode_of = testing::permission_bits;
  struct TCase {
    std::string path;
    mode_t file, folder;
  };
  // 0644 and 0755 are what a umask of 022 leaves of 0666 and 0777. The folders under .ZUV are
  // stricter than that umask asks for.
  const TCase cases[] = {{home + "/.ZUV/pellora/1/log/run.log", 0600, 0700}, {home + "/logs/run.log", 0644, 0755}};
  for (const TCase& c : cases) {
    auto d = new_legacy_log_file(c.path, "{type}", false);
    d->push_event(event_in(nullptr, K::LK_INFO, {"x"}));
    d->shutdown(true, false);
    EXPECT_EQ(mode_of(c.path), c.file) << c.path;
    // Climbs from the log's folder to just below home, so every folder the writer had to make is
    // checked: log, 1, pellora and .ZUV in the first case, logs in the second.
    for (std::string f = c.path.substr(0, c.path.rfind('/')); f.size() > home.size(); f = f.substr(0, f.rfind('/')))
      EXPECT_EQ(mode_of(f), c.folder) << f;
  }
}

// An event whose header cannot be rendered.
class TThrowingEvent final : public TLogEvent {
public:
  std::string preprocess(const std::string&, bool, const std::string&) override {
    throw EZuvException("bad\nthing");
  }
};

TEST(LogTextFile, AFailureIsWrittenAndTheNextRecordStillReads) {
  TempDir dir;
  const std::string path = dir / "run.log";
  auto d = new_legacy_log_file(path, "{time} {type}", false);
  d->push_event(std::make_shared<TThrowingEvent>());
  const ILogEventPtr next = event_in(nullptr, K::LK_ERROR, {"next"});
  d->push_event(next);
  d->shutdown(true, false);
  // The message takes the place of the failed record. Its second line gets a leading blank, so a
  // line break in an exception text cannot begin a record, and the writer goes on with the next
  // event.
  EXPECT_EQ((std::vector<std::string>{
                "Exception raised in LOG writer thread. Next line contains Exception message.",
                "bad",
                " thing",
                hms(next->Getwhen()) + " Error       next",
                "",
            }),
            record_lines(path));
}

// `text` matched literally inside a regular expression.
std::string literally(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  // In the replacement, $& stands for the matched character, so "a.b" becomes "a\.b".
  return std::regex_replace(text, special, R"(\$&)");
}

TEST(LogTextFile, FileNames) {
  const std::string stamp = R"(\d{8}\.\d{6}\.\d{3})";
  // Without a name: the module's path with "log" for its last dotted part
  // (a test program's name has no dot, but a folder of its path may).
  const std::string module = log_module_name();
  const size_t dot = module.rfind('.');
  const std::string module_stem = literally(dot == std::string::npos ? module : module.substr(0, dot));
  struct Case {
    std::string name;
    bool add_timestamp;
    std::string pattern;
  };
  // The stamp goes before the last dot of the whole name, even when that dot is in a folder, as in
  // "a.b/run". A name without a dot gets the stamp in front.
  const Case cases[] = {
      {"logs/run.log", true, "logs/run\\." + stamp + "\\.log"},
      {"run", true, stamp + "\\.run"},
      {"a.b/run", true, "a\\." + stamp + "\\.b/run"},
      {"x.y.log", false, "x\\.y\\.log"},
      {"", false, module_stem + "\\.log"},
      {"", true, module_stem + "\\." + stamp + "\\.log"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> files;
    // The name is settled when the writer is made, so no event has to be pushed to learn it.
    new_legacy_log_file(c.name, "{time}", c.add_timestamp)->used_filelist(files);
    ASSERT_EQ(1u, files.size());
    EXPECT_TRUE(std::regex_match(files[0], std::regex(c.pattern))) << files[0] << " " << c.pattern;
  }

  EXPECT_EQ("test_core_log", log_file_basename(false));
  EXPECT_TRUE(std::regex_match(log_file_basename(true), std::regex("test_core_log\\." + stamp)));
  // "~" is the environment's HOME, as for every program; the user's entry
  // stands in only without one.
  const char* home_variable = std::getenv("HOME");
  const std::string home = home_variable != nullptr && *home_variable != '\0' ? home_variable
                                                                              : ::getpwuid(::getuid())->pw_dir;
  EXPECT_TRUE(std::regex_match(log_run_file_path(),
                               std::regex(literally(home) + "/\\.ZUV/pellora/1/log/test_core_log\\." + stamp + "\\.log")))
      << log_run_file_path();
}

// Kinds, texts, times and nesting of a tree: "Kind text @time [children]".
std::string tree_shape(const ILogGroupPtr& g) {
  // Walks depth first and includes the full date, so two equal results mean the same order,
  // nesting and times to the millisecond.
  std::string out;
  for (const ILogEventPtr& child : g->Getchild_list()) {
    out += log_kind_caption(child->Getlog_type()) + " " + child->Gettext() + " @" +
           log_format_date_time("yyyy-mm-dd hh:nn:ss.zzz", child->Getwhen());
    if (auto sub = std::dynamic_pointer_cast<ILogGroup>(child)) out += " [" + tree_shape(sub) + "]";
    out += "; ";
  }
  return out;
}

TEST(LogTextFile, ATreeWrittenReadsBackWithItsKindsTimesAndNesting) {
  TempDir dir;
  // Records hold a time but no date. The stamp in the file name is what gives the reader the day.
  auto d = new_legacy_log_file(dir / "app.log", "{time} {type}", true);
  log_dispatcher_register(d);
  auto root = new_log_root();
  const auto add = [](const ILogGroupPtr& g, K kind, const std::string& text) {
    auto e = g->new_event(kind);
    e->AddLogText(text);
    e->commit();
  };
  // The group is committed before it gets children. Nesting is read from indentation, so its line
  // has to stand above theirs.
  const auto group = [](const ILogGroupPtr& parent, const std::string& name, const std::string& text) {
    ILogGroupPtr g = parent->new_group(name);
    g->AddLogText(text);
    g->commit();
    return g;
  };
  add(root, K::LK_INFO, "started");
  auto engine = group(root, "engine", "Conversion engine");
  add(engine, K::LK_VERBOSE, "checking");
  auto task = group(engine, "task", "Task one");
  add(task, K::LK_WARNING, "slow");
  {
    auto e = task->new_event(K::LK_ERROR);
    e->AddLogText("failed");
    e->AddLogText("second line");
    e->commit();
  }
  add(root, K::LK_IMPORTANT, "two levels up");  // closes task and engine at once
  auto other = group(root, "other", "Other");
  add(other, K::LK_HINT, "inside");
  log_dispatchers_shutdown();

  std::vector<std::string> files;
  // The name contains a stamp made at run time, so it has to be asked for.
  d->used_filelist(files);
  auto loaded = new_log_root();
  TMemoryStream file(file_bytes(files[0]));
  ASSERT_TRUE(log_load_from_text(loaded, file, files[0]));
  EXPECT_EQ(tree_shape(root), tree_shape(loaded));
  // Two empty trees would also be equal; this shows that records were really read.
  EXPECT_NE(std::string::npos, tree_shape(loaded).find("Important two levels up"));
}

}  // namespace
}  // namespace zuv
