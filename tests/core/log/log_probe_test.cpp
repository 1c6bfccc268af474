// The log in a program of its own: the runner's failures reach the
// application log, and a text log survives the program being killed.
#include <gtest/gtest.h>

#include "core/format.h"
#include "core/log/log_objects.h"
#include "core/log/log_text_file.h"
#include "core/stream.h"
#include "support/child_process.h"
#include "support/eventually.h"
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

TEST(LogProbe, EveryRecordOfAKilledWriterReads) {
  testing::TempDir dir;
  const std::string path = dir / "killed.log";
  auto writer = testing::TChild::program(kProbe, {"log_probe", "write", path});
  ASSERT_TRUE(testing::eventually([&] { return testing::file_bytes(path).size() > 200000; },
                                  std::chrono::seconds(60)));
  writer.stop();  // SIGKILL, wherever it is

  std::string bytes = testing::file_bytes(path);
  if (bytes.size() % 2) bytes.pop_back();  // half a character at most
  auto root = new_log_root();
  TMemoryStream file(bytes);
  ASSERT_TRUE(log_load_from_text(root, file, path));
  const auto records = root->Getchild_list();
  ASSERT_GT(records.size(), 1000u);
  EXPECT_EQ(K::LK_DECORATION, records[0]->Getlog_type());  // the session start
  for (size_t k = 1; k < records.size(); ++k) {
    const int i = static_cast<int>(k - 1);
    const bool multi = i % 7 == 0;
    const std::string expected =
        multi ? zuv::format("multi %d\nsecond line", i) : zuv::format("value %d", i);
    const std::string text = records[k]->Gettext();
    if (k + 1 == records.size()) {  // the last one may be cut short
      EXPECT_EQ(0u, expected.find(text)) << text;
      break;
    }
    ASSERT_EQ(expected, text) << k;
    ASSERT_EQ(multi ? K::LK_WARNING : K::LK_INFO, records[k]->Getlog_type()) << k;
  }
}

}  // namespace
}  // namespace zuv
