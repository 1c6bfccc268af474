/*
 * Checks the readers of system information, largely by feeding them text in the format of the
 * Linux proc files or small temporary directories, so that the expected numbers can be worked out
 * by hand. Tests that read the running machine can only check ranges and relations. cpu_usage_from
 * keeps the last sample in the caller's TSystemTimes, so the calls in its test depend on their
 * order, while the rows of the case tables stand alone.
 */
#include "core/os_sysinfo.h"

#include <gtest/gtest.h>

#include <string>

#include "core/international.h"
#include "core/platform/fs_info.h"
#include "core/platform/proc_readers.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using testing::TempDir;
using testing::write_file;

std::string fixture(const std::string& name) {
  std::string text;
  // One literal, then the name: GCC 12 warns falsely on a temporary string's operator+ chain.
  std::string path = PELLORA_TEST_DATA_DIR "/proc/";
  path += name;
  // A failed read is recorded without ending the test; the caller then goes on with whatever text
  // holds.
  EXPECT_TRUE(platform::read_small_file(path, text)) << name;
  return text;
}

TEST(MemoryStatus, EightGibibytesWithTwoAvailableIsLoad75) {
  const TMemoryInformation m =
      memory_status_from(fixture("meminfo_8g_2g_available"), fixture("vmstat_sample"), 4096);
  EXPECT_EQ(m.info_bits, 64);
  // 2 of 8 GiB are available, so 6/8 or 75 percent is in use.
  EXPECT_EQ(m.MemoryLoad, 75u);
  EXPECT_EQ(m.TotalPhys, 8ull << 30);
  EXPECT_EQ(m.AvailPhys, 2ull << 30);
  // In pages of 4096 bytes this is 512 MiB free, then 4 GiB active and 1 GiB inactive. The sum
  // below therefore needs wire_count to hold the remaining 2.5 GiB.
  EXPECT_EQ(m.free_count, 131072u);
  EXPECT_EQ(m.active_count, 1048576u);
  EXPECT_EQ(m.inactive_count, 262144u);
  // The four page counts make up the whole memory.
  EXPECT_EQ((uint64_t{m.free_count} + m.active_count + m.inactive_count + m.wire_count) * m.page_size, m.TotalPhys);
  EXPECT_EQ(m.faults, 987654321u);
  EXPECT_EQ(m.pageins, 4321u);
  EXPECT_EQ(m.pageouts, 34u);
  EXPECT_EQ(m.reactivations, 55555u);
}

TEST(MemoryStatus, LoadRoundsHalfToEvenAndFallsBackWithoutMemAvailable) {
  // The load is the share in use in percent: (8 - 1) / 8 gives 87.5 and (8 - 3) / 8 gives 62.5,
  // two ties that go to the even neighbours 88 and 62, where rounding half up would give 63.
  // Without MemAvailable the free and inactive amounts are added, so 1 + 1 of 8 leaves 75. A
  // missing or zero total yields info_bits 0 and load 0 instead of a division by zero.
  struct Case {
    const char* meminfo;
    int32_t info_bits;
    uint32_t load;
  } const cases[] = {
      {"MemTotal: 8 kB\nMemAvailable: 1 kB\n", 64, 88},  // 87.5
      {"MemTotal: 8 kB\nMemAvailable: 3 kB\n", 64, 62},  // 62.5
      {"MemTotal: 8 kB\nMemAvailable: 8 kB\n", 64, 0},
      {"MemTotal: 8 kB\nMemAvailable: 0 kB\n", 64, 100},
      {"MemTotal: 8 kB\nMemAvailable: 99 kB\n", 64, 0},     // more than the total: kept within 0..100
      {"MemTotal: 8 kB\nMemFree: 1 kB\nInactive: 1 kB\n", 64, 75},  // older kernels
      {"MemFree: 1 kB\n", 0, 0},
      {"MemTotal: 0 kB\n", 0, 0},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    const TMemoryInformation m = memory_status_from(c.meminfo, "", 0);
    EXPECT_EQ(m.info_bits, c.info_bits) << c.meminfo;
    EXPECT_EQ(m.MemoryLoad, c.load) << c.meminfo;
    if (c.info_bits) {
      // The call passed a page size of 0, so 4096 is the fallback value.
      EXPECT_EQ(m.page_size, 4096u) << c.meminfo;
    }
  }
}

TEST(MemoryStatus, ThisMachineIsRead) {
  const TMemoryInformation m = get_memory_status();
  EXPECT_EQ(m.info_bits, 64);
  EXPECT_GT(m.TotalPhys, 0u);
  EXPECT_LE(m.AvailPhys, m.TotalPhys);
  EXPECT_LE(m.MemoryLoad, 100u);
}

TEST(CpuUsage, BusyFractionOfTheTicksSinceThePreviousSample) {
  // Starts out with zero counters, so the first call measures the whole of its sample.
  TSystemTimes previous;
  // user nice system idle iowait irq softirq steal
  EXPECT_FLOAT_EQ(cpu_usage_from(previous, "cpu  100 0 100 800 0 0 0 0 0 0\ncpu0 1 2 3 4\n"), 0.2f);
  EXPECT_EQ(previous.UserTime, 100u);
  // KernelTime includes the idle ticks, 100 + 800 here. Busy time is thus user + kernel - idle =
  // 100 + 900 - 800 = 200 of 1000 ticks, the 0.2 above; the cpu0 line plays no part.
  EXPECT_EQ(previous.KernelTime, 900u);
  EXPECT_EQ(previous.IdleTime, 800u);
  // Nothing elapsed: 0.
  EXPECT_EQ(cpu_usage_from(previous, "cpu  100 0 100 800 0 0 0 0 0 0\n"), 0.0f);
  // 50 user + 30 nice + 10 irq + 10 steal busy, 50 idle + 50 iowait idle.
  EXPECT_FLOAT_EQ(cpu_usage_from(previous, "cpu  150 30 100 850 50 10 0 10\n"), 0.5f);
  // Only idle ticks: 0.
  EXPECT_EQ(cpu_usage_from(previous, "cpu  150 30 100 950 50 10 0 10\n"), 0.0f);
  // An unreadable sample answers 0 and keeps the previous one.
  const TSystemTimes kept = previous;
  // The cpu line has only two numbers, too few for a sample. Storing it would make the next call
  // measure from a wrong start.
  EXPECT_EQ(cpu_usage_from(previous, "intr 1 2 3\ncpu 1 2\n"), 0.0f);
  EXPECT_EQ(previous.IdleTime, kept.IdleTime);
  EXPECT_EQ(previous.KernelTime, kept.KernelTime);
}

TEST(CpuUsage, ThisMachineGivesAFraction) {
  TSystemTimes previous;
  // With an empty previous sample the fraction covers all ticks counted since boot, and the call
  // fills the sample in.
  const float since_boot = get_cpu_usage(previous);
  EXPECT_GE(since_boot, 0.0f);
  EXPECT_LE(since_boot, 1.0f);
  EXPECT_GT(previous.KernelTime, 0u);
}

TEST(ComputerUid, SerialHashLeavesTheLastUnitOut) {
  // The hash is rotated left by 5 bits before the next unit goes in. "AB" hashes only A, 65; "ABC"
  // hashes A and B, 65 * 32 + 66 = 2146. A single unit leaves nothing to hash.
  struct Case {
    const char* serial;
    uint64_t hash;
  } const cases[] = {{"AB", 65}, {"ABC", 2146}, {"A", 0}, {"", 0}};
  for (const Case& c : cases) EXPECT_EQ(serial_hash(std::string_view(c.serial)), c.hash) << c.serial;
  // Code units, not bytes: "é" is one unit, so "éA" hashes only the é.
  EXPECT_EQ(serial_hash(std::string_view("\xC3\xA9" "A")), 0xE9u);
  // The rotation carries the top bits round: after 13 units of 1 the first
  // one has gone 60 bits left, after 14 it wraps to bit 1.
  EXPECT_EQ(serial_hash(std::u16string(14, u'\x0001')), 0x1084210842108421u);
  // Of 15 units 14 are hashed. The first has moved 13 * 5 = 65 bits, once round and on to bit 1,
  // which turns the final 21 into 23.
  EXPECT_EQ(serial_hash(std::u16string(15, u'\x0001')), 0x1084210842108423u);
}

TEST(SystemDescription, OsReleaseNamesTheSystem) {
  // PRETTY_NAME is used alone when present; otherwise NAME is followed by VERSION if there is one.
  // Quotes of either kind are stripped and escaped quotes inside are restored. With no names at
  // all the kernel release stands in.
  struct Case {
    const char* os_release;
    const char* expected;
  } const cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
      {"NAME='Fedora Linux'\nVERSION=\"39 (Workstation \\\"Edition\\\")\"\n", "Fedora Linux 39 (Workstation \"Edition\")"},
      {"NAME=Arch\n", "Arch"},
      {"", "Linux 6.1.0-test"},
  };
  for (const Case& c : cases) EXPECT_EQ(os_description_from(c.os_release, "6.1.0-test"), c.expected);
}

TEST(SystemDescription, LocalesAreNamedInEnglish) {
  auto database = international();
  database->add_locale("fr_FR", 0);
  std::shared_ptr<ILocale> locale;
  ASSERT_TRUE(database->find_lang("fr_FR", locale));
  EXPECT_EQ(locale->lang_eng(), "French");
  EXPECT_EQ(locale->country_eng(), "France");
  ASSERT_TRUE(database->find_lang("en_US", locale));
  EXPECT_EQ(locale->lang_eng(), "English");
  EXPECT_EQ(locale->country_eng(), "United States");
  // The numbered field must give the same text as the named getter.
  EXPECT_EQ(locale->data_string(intldata_country_english), "United States");

  TSystemInformation info;
  // Filled beforehand to show that reading replaces what a reused structure still holds.
  info.CompName = "left over";
  ASSERT_TRUE(TSystemInformation::ReadSystemInformation(info));
  const auto user = database->user_default();
  // The form is language, then country in brackets, for example "French (France)".
  EXPECT_EQ(info.UserLocale, user->lang_eng() + " (" + user->country_eng() + ")");
  const auto system = database->system_default();
  EXPECT_EQ(info.SystemLocale, system->lang_eng() + " (" + system->country_eng() + ")");
  EXPECT_EQ(info.CompName, get_computer_name());
  EXPECT_EQ(info.DirectX, "N/A");
  EXPECT_EQ(info.SysType, "64 Bit");
  EXPECT_FALSE(info.OsVer.empty());
  EXPECT_FALSE(info.KernelVer.empty());
  EXPECT_FALSE(info.TotalRam.empty());
  EXPECT_TRUE(info.AccountMembership.empty());
}

TEST(SystemDescription, FirmwareTablesGiveMakerModelAndBoard) {
  TempDir dir;
  TMotherBoardInformation board;
  board.manufacturer = "kept";
  std::string maker, model;
  // The directory is still empty, and both readers must report that they found nothing.
  EXPECT_FALSE(read_oem_info(dir.path(), maker, model));
  EXPECT_FALSE(TMotherBoardInformation::ReadMoboInformation(board, dir.path()));

  ASSERT_TRUE(write_file(dir / "sys_vendor", "LENOVO\n"));
  ASSERT_TRUE(write_file(dir / "product_name", "  20XW0055GE \n"));
  ASSERT_TRUE(write_file(dir / "board_name", "20XW0055GE\n"));
  EXPECT_TRUE(read_oem_info(dir.path(), maker, model));
  EXPECT_EQ(maker, "LENOVO");
  EXPECT_EQ(model, "20XW0055GE");
  EXPECT_TRUE(TMotherBoardInformation::ReadMoboInformation(board, dir.path()));
  EXPECT_EQ(board.product, "20XW0055GE");
  // No file for the manufacturer was written, so the earlier value stays even though the read
  // succeeds.
  EXPECT_EQ(board.manufacturer, "kept");

  // A name of 10 characters was accepted above and one of 128 is refused, although the file itself
  // is readable.
  ASSERT_TRUE(write_file(dir / "board_name", std::string(128, 'x')));
  EXPECT_FALSE(TMotherBoardInformation::ReadMoboInformation(board, dir.path()));
}

TEST(MemoryInformationData, TryAsNumReadsKbAndMb) {
  // A number may carry a KB or MB unit in either case, with blanks around it: 512 * 1024 = 524288
  // and 3 * 1048576 = 3145728. A sign, an unknown unit or a missing number fails, and so does 2^54
  // * 2^10 = 2^64, one more than 64 bits can hold.
  struct Case {
    const char* text;
    bool ok;
    uint64_t value;
  } const cases[] = {
      {" 512 KB", true, 524288},
      {"3mb", true, 3145728},
      {"12", true, 12},
      {"\t7 Mb ", true, 7340032},
      {"x kb", false, 0},
      {"kb", false, 0},
      {"", false, 0},
      {"-1", false, 0},
      {"12 gb", false, 0},
      {"18014398509481984 kb", false, 0},  // 2^54 KiB does not fit
  };
  for (const Case& c : cases) {
    TMemoryInformationData data{"Total", c.text};
    uint64_t value = 0;
    EXPECT_EQ(data.TryAsNum(value), c.ok) << c.text;
    // What value holds after a failure is left open.
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(HardwareUuid, NoneIsRead) {
  // Preset, so that the empty string below shows that a failed read clears its output.
  std::string uuid = "x";
  EXPECT_FALSE(get_hardware_uuid(uuid));
  EXPECT_TRUE(uuid.empty());
}

}  // namespace
}  // namespace zuv
