// The log in a program of its own: the runner's failures reach the
// application log, and a text log keeps what it wrote when the program
// crashes.
#include <gtest/gtest.h>

#include <cstdio>

#include "core/format.h"
#include "core/log/log_objects.h"
#include "core/log/log_text_file.h"
#include "core/stream.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using K = Tlog_kind;

const std::string kProbe = std::string(PELLORA_TEST_TOOLS_DIR) + "/log_probe";
const std::string kFakeChild = std::string(PELLORA_TEST_TOOLS_DIR) + "/fake_child";

TEST(LogProbe, RunnerFailuresReachTheApplicationLog) {
  const testing::TProgramOutput out = testing::run_program({kProbe, "runner", kFakeChild});
  EXPECT_EQ(0, out.code);
  EXPECT_EQ("fake_child: sink failed\n", out.out);
}

// A program that logs as fast as it can and then aborts: every event the
// text log counted as written is in the file, whole and in order, and only
// events still waiting to be written are missing.
TEST(LogProbe, EveryRecordWrittenBeforeACrashIsInTheFile) {
  constexpr int kEvents = 60000;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    testing::TempDir dir;
    const std::string path = dir / "crashed.log";
    const testing::TProgramOutput out =
        testing::run_program({kProbe, "crash", path, std::to_string(kEvents)});
    EXPECT_EQ(-1, out.code);  // ended by its abort
    int handed = 0;
    uint32_t written = 0;
    ASSERT_EQ(2, std::sscanf(out.out.c_str(), "%d %u", &handed, &written)) << out.out;
    ASSERT_EQ(kEvents, handed);

    auto root = new_log_root();
    TMemoryStream file(testing::file_bytes(path));
    // An empty file holds no log.
    const bool read = log_load_from_text(root, file, path);
    const auto records = root->Getchild_list();
    EXPECT_GE(records.size(), written) << (read ? "" : "no log in the file");
    if (records.empty()) continue;
    // The session start, then the events in the order they were handed over,
    // then the error that started the writer.
    EXPECT_EQ(K::LK_DECORATION, records[0]->Getlog_type());
    EXPECT_LE(records.size(), static_cast<size_t>(kEvents) + 2);
    for (size_t k = 1; k < records.size(); ++k) {
      if (k == static_cast<size_t>(kEvents) + 1) {
        EXPECT_EQ("write", records[k]->Gettext());
        break;
      }
      const int i = static_cast<int>(k - 1);
      const bool multi = i % 7 == 0;
      const std::string expected = multi ? zuv::format("multi %d\nsecond line", i) : zuv::format("value %d", i);
      const std::string text = records[k]->Gettext();
      // The abort can cut the write that was under way: the last record
      // after the counted ones may end early, never differ.
      if (k > written && k + 1 == records.size() && text != expected) {
        ASSERT_EQ(0u, expected.rfind(text, 0)) << k << ": " << text;
        break;
      }
      ASSERT_EQ(expected, text) << k;
      ASSERT_EQ(multi ? K::LK_WARNING : K::LK_INFO, records[k]->Getlog_type()) << k;
    }
  }
}

}  // namespace
}  // namespace zuv
