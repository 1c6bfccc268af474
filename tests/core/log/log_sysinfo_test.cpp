/*
 * Checks the text that log events receive about the running program and its surroundings: command
 * line, processor, memory, start-up facts, system errors and exceptions. Most tests fill an event
 * without a parent through one of its add methods and compare lines() with the expected text.
 * Processor and memory figures are passed in as prepared structures, while the command line and
 * the locale database are process-wide and are replaced for a short time. The last test also goes
 * through a group, whose adders differ in whether they commit the event.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/text/international.h"
#include "core/log/log_objects_classes.h"
#include "core/process/os_utils_version.h"
#include "core/files/stream.h"
#include "log_test_support.h"

namespace zuv {
namespace {

using K = Tlog_kind;

std::vector<std::string> lines(const ILogEventPtr& e) {
  std::vector<std::string> out;
  for (const auto& line : e->Gettext_list()) out.push_back(line->Gettext());
  return out;
}

ILogEventPtr blank_event() { return TLogEvent::CreateOrphan(K::LK_INFO, 0); }

// The arguments of main for the length of a test.
struct TCommandLine {
  explicit TCommandLine(std::vector<const char*> args) {
    log_set_command_line(static_cast<int>(args.size()), args.data());
  }
  // Clearing on destruction keeps one case from leaking into the next, and the check after the
  // loop depends on no arguments being set.
  ~TCommandLine() { log_set_command_line(0, nullptr); }
};

// The count leaves out the program path, which is still listed as argument 0. An argument that
// contains the hide text is replaced as a whole: "élan" occurs in "--Token=ÉLAN42", so the line
// shows eight asterisks without quotes and not even the option name remains. An empty hide text
// masks nothing.
TEST(LogSystemInformation, CommandLineWithMaskedArguments) {
  struct Case {
    std::vector<const char*> args;
    std::string hide;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{"/opt/pellora"}, "", {"Command line: 0 parameter(s)", "Arg #00: \"/opt/pellora\""}},
      {{"/opt/pellora", "--Token=ÉLAN42", "movie.mkv"},
       "élan",  // found whatever the case of the letters, accented ones too
       {"Command line: 2 parameter(s)", "Arg #00: \"/opt/pellora\"", "Arg #01: ********",
        "Arg #02: \"movie.mkv\""}},
      {{"/opt/pellora", "--password=secret"},
       "PASSWORD",
       {"Command line: 1 parameter(s)", "Arg #00: \"/opt/pellora\"", "Arg #01: ********"}},
      {{"/opt/pellora", "a", "b"}, "", {"Command line: 2 parameter(s)", "Arg #00: \"/opt/pellora\"",
                                        "Arg #01: \"a\"", "Arg #02: \"b\""}},
  };
  for (const Case& c : cases) {
    TCommandLine command_line(c.args);
    const ILogEventPtr e = blank_event();
    e->add_commandline(c.hide);
    EXPECT_EQ(c.expected, lines(e)) << c.hide;
    // A masked argument reaches no stored form.
    nlohmann::ordered_json json;
    e->save_to_json(json, true);
    TMemoryStream body;
    e->save_to_stream(body, true);
    for (size_t i = 1; i < c.args.size(); ++i) {
      if (c.expected[i + 1] != "Arg #01: ********") continue;
      // dump() leaves accented letters unescaped by default, so a leaked argument would be found
      // here just as it was passed.
      EXPECT_EQ(std::string::npos, json.dump().find(c.args[i]));
      EXPECT_EQ(std::string::npos, body.AsBytes().find(c.args[i]));
    }
  }
  // Without the arguments of main, the program path alone.
  const ILogEventPtr e = blank_event();
  e->add_commandline("");
  EXPECT_EQ((std::vector<std::string>{"Command line: 0 parameter(s)", "Arg #00: \"" + log_module_name() + "\""}),
            lines(e));
}

// Two logical cores on one physical core are reported by the logical count alone, while 8 on 4 and
// 1 on 1 are written as a logical/physical pair.
TEST(LogSystemInformation, Processor) {
  struct Case {
    uint16_t logical, physical;
    std::string line;
  };
  const Case cases[] = {
      {2, 1, "Processor Test CPU with 2 logical core(s)"},
      {8, 4, "Processor Test CPU with 8/4 core(s) CPU"},
      {1, 1, "Processor Test CPU with 1/1 core(s) CPU"},
  };
  for (const Case& c : cases) {
    // Starts from the real processor so that the fields behind the instruction set line are
    // filled; the counts and the name are then replaced.
    TCpuInfo info = CpuInfo();
    info.LogicalCore = c.logical;
    info.PhysicalCore = c.physical;
    // The buffer still holds the real name, so it is zeroed before the shorter test name goes in.
    // The spaces and the tab around that name must be gone from the logged line.
    std::memset(info.BCpuName, 0, sizeof info.BCpuName);
    std::strcpy(info.BCpuName, "  Test CPU \t");
    const ILogEventPtr e = blank_event();
    e->add_cpu(info);
    EXPECT_EQ((std::vector<std::string>{c.line, "Supported instruction set: " + cpu_features_text(info)}), lines(e));
  }
}

// The total decides the glyph on the first line: below 0x80000000 (2 GiB) thumb down, from there
// up to and including 0x200000000 (8 GiB) none, above that thumb up. The cases sit on both sides
// of each limit.
TEST(LogSystemInformation, MemoryLinesAndTheirGlyph) {
  TMemoryInformation st;
  st.info_bits = 64;
  st.MemoryLoad = 37;
  st.AvailPhys = 1572864;  // 1.5 MiB: "1 Mb."
  st.page_size = 4096;
  // Page counts are multiplied by the page size for the figure in brackets: 384 * 4096 = 1572864,
  // the same 1.5 MiB as above, shown as 1 because the fraction is dropped.
  st.free_count = 384;
  st.active_count = 128;  // 0.5 MiB
  st.inactive_count = 1;
  st.wire_count = 2;
  st.zero_fill_count = 5;
  st.reactivations = 6;
  st.pageins = 7;
  st.pageouts = 8;
  st.faults = 9;
  st.cow_faults = 10;
  st.lookups = 11;
  st.hits = 12;
  struct Case {
    uint64_t total;
    ECheckValue glyph;
  };
  const Case cases[] = {
      {0x40000000ull, ECheckValue::cv_thumb_down},  {0x7FFFFFFFull, ECheckValue::cv_thumb_down},
      {0x80000000ull, ECheckValue::cv_nothing},     {0x200000000ull, ECheckValue::cv_nothing},
      {0x200000001ull, ECheckValue::cv_thumb_up},   {0x400000000ull, ECheckValue::cv_thumb_up},
  };
  for (const Case& c : cases) {
    st.TotalPhys = c.total;
    const ILogEventPtr e = blank_event();
    e->add_memory(st);
    const auto entries = e->Gettext_list();
    // Stops the test on a wrong count, since the checks below index into the entries.
    ASSERT_EQ(16u, entries.size());
    EXPECT_EQ(c.glyph, entries[0]->Getchecked()) << c.total;
    for (size_t i = 1; i < entries.size(); ++i) EXPECT_EQ(ECheckValue::cv_nothing, entries[i]->Getchecked());
  }
  st.TotalPhys = 0x400000000ull;
  const ILogEventPtr e = blank_event();
  e->add_memory(st);
  // 0x400000000 bytes are 16384 MiB. The free, active, inactive, wired and zero filled pages also
  // get a size, for example 5 * 4096 = 20480 bytes; the counters after them are printed as plain
  // numbers.
  EXPECT_EQ((std::vector<std::string>{
                "Total Physical Memory : 16384 Mb.",
                "Available Physical Memory : 1 Mb.",
                "Memory Load  : 37%",
                "page size (bytes): 4096",
                "# Free pages : 384 (1 Mb.)",
                "# Active pages : 128 (" + log_megabytes_text(524288) + ")",
                "# Inactive pages : 1 (" + log_megabytes_text(4096) + ")",
                "# wired down pages : 2 (" + log_megabytes_text(8192) + ")",
                "# zero filled pages : 5 (" + log_megabytes_text(20480) + ")",
                "# reactivated pages : 6",
                "# pageins : 7",
                "# pageouts : 8",
                "# pagefaults : 9",
                "# cowfaults : 10",
                "Object cache lookups : 11",
                "Object cache hits : 12",
            }),
            lines(e));
}

// A locale database that knows no locale at all.
class TNoLocales final : public IInternational {
public:
  // The missing defaults for user and system are what make add_startup_info write "unknown" for
  // both languages.
  std::shared_ptr<ILocale> user_default() override { return nullptr; }
  std::shared_ptr<ILocale> system_default() override { return nullptr; }
  std::shared_ptr<ILocale> Getlocales(int32_t) override { return nullptr; }
  int32_t count() override { return 0; }
  std::vector<std::shared_ptr<ILocale>> AsArray() override { return {}; }
  std::shared_ptr<ILocale> software_locale() override { return nullptr; }
  std::string BuildPhpTable() override { return ""; }
  void lock() override {}
  void unlock() override {}
  void load_static() override {}
  bool load_dynamic() override { return false; }
  bool load(bool) override { return false; }
  bool add_locale(std::string_view, int32_t) override { return false; }
  bool add_winlcid(int32_t) override { return false; }
  bool find_lcid(int32_t, std::shared_ptr<ILocale>&, bool) override { return false; }
  bool find_lang(std::string_view, std::shared_ptr<ILocale>&) override { return false; }
  bool find(std::string_view, std::shared_ptr<ILocale>&, EIntlSearchCriterias) override { return false; }
  std::vector<std::shared_ptr<ILocale>> sorted_array(int32_t, bool) override { return {}; }
  std::vector<std::shared_ptr<ILocale>> select_locales(EIntlSelectCriteria, bool) override { return {}; }
  bool software_is_localised(std::shared_ptr<ILocale>&) override { return false; }
};

TEST(LogSystemInformation, StartupFacts) {
  std::string version;
  // The expected lines depend on the machine, so they are built from the same sources. The version
  // line is present only when the program has a version.
  const bool has_version = get_bundle_version("", version, false);
  const auto user = international()->user_default();
  const ILogEventPtr e = blank_event();
  e->add_startup_info();
  std::vector<std::string> expected{"file name : " + log_module_name()};
  if (has_version) expected.push_back("file version : " + version);
  expected.push_back("User language   : " + (user ? user->lang_eng() : "unknown"));
  std::vector<std::string> got = lines(e);
  ASSERT_FALSE(got.empty());
  // The system language is checked by its label alone and then removed, so the remaining lines can
  // be compared in full.
  EXPECT_EQ(0u, got.back().find("System language : "));
  got.pop_back();
  EXPECT_EQ(expected, got);
  EXPECT_EQ(has_version ? version : "", log_module_version());

  // The previous database is put back right after the one call that needs the empty one. This
  // comes before the checks because a failing ASSERT leaves the test at once and would otherwise
  // skip the restore.
  const auto previous = set_international(std::make_shared<TNoLocales>());
  const ILogEventPtr unknown = blank_event();
  unknown->add_startup_info();
  set_international(previous);
  const auto none = lines(unknown);
  // With fewer than two lines, size() - 2 would wrap round to a huge unsigned index.
  ASSERT_GE(none.size(), 2u);
  EXPECT_EQ("User language   : unknown", none[none.size() - 2]);
  EXPECT_EQ("System language : unknown", none.back());
}

TEST(LogSystemInformation, SystemErrorsAndExceptions) {
  testing::TRecordingScope recording;
  auto g = TLogGroup::Create("g");
  // Opening a missing path sets errno to 2. AddOsErrorLog is given no code and reports the last
  // system error, so no other system call should come between the two.
  ASSERT_LT(::open("/nonexistent/pellora/file", O_RDONLY), 0);
  const ILogEventPtr os = g->AddOsErrorLog();
  EXPECT_EQ(K::LK_ERROR, os->Getlog_type());
  EXPECT_EQ("OS Error 0x00000002 - \"No such file or directory\"", os->Gettext());
  ASSERT_EQ(1u, recording.dispatcher->offers().size());  // committed

  struct Case {
    std::function<void(ILogEvent&)> add;
    std::vector<std::string> expected;
  };
  TExceptionRecord rec;
  rec.ExceptionCode = 11;
  rec.NumberParameters = 2;
  // The trailing "100%" shows that the extra text is taken literally and not as a format pattern.
  // System error codes appear as eight hexadecimal digits, so 13 becomes 0x0000000D, and
  // add_oserror returns the line it has added.
  const Case cases[] = {
      {[](ILogEvent& e) { e.add_exception(std::runtime_error("boom"), ""); },
       {"Class name: std::runtime_error", "Message: boom"}},
      {[](ILogEvent& e) { e.add_exception(EListError("out of bound"), "while reading 100%"); },
       {"Class name: zuv::EListError", "Message: out of bound", "while reading 100%"}},
      {[&](ILogEvent& e) { e.add_exception(rec); }, {log_exception_record_text(rec)}},
      {[](ILogEvent& e) { EXPECT_EQ("OS Error 0x0000000D - \"Permission denied\"", e.add_oserror(13)->Gettext()); },
       {"OS Error 0x0000000D - \"Permission denied\""}},
  };
  for (const Case& c : cases) {
    const ILogEventPtr e = blank_event();
    c.add(*e);
    EXPECT_EQ(c.expected, lines(e));
  }
  // The group adders: exceptions are attached, not committed.
  const ILogEventPtr ex = g->AddExceptionLog(std::logic_error("bad"), "");
  EXPECT_EQ(K::LK_EXCEPTION, ex->Getlog_type());
  EXPECT_EQ(g, ex->Getparent());
  // Still the one offer from the system error above, so adding the exception reached the group but
  // not the dispatcher.
  EXPECT_EQ(1u, recording.dispatcher->offers().size());
  // Discarded: filled, returned, not attached.
  g->Setdiscard({K::LK_INFO});
  const ILogEventPtr cpu = g->AddCpuLog();
  // Two lines, as in the processor test: the name with its cores and the instruction set.
  EXPECT_EQ(2, cpu->Getadd_count());
  EXPECT_EQ(nullptr, cpu->Getparent());
}

}  // namespace
}  // namespace zuv
