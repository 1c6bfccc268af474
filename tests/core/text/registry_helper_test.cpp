// The registry class of a platform without a system registry.
#include <gtest/gtest.h>

#include "core/text/registry_helper.h"

namespace zuv {
namespace {

TEST(Registry, SplitPath) {
  struct Case {
    const char* path;
    uint64_t root;
    const char* key;
    const char* value;
  };
  // Marks a root the call must leave alone: a path without a known root name keeps the caller's
  // 42, while key and value are overwritten even when the result is empty.
  constexpr uint64_t kUntouched = 42;
  const Case cases[] = {
      {"\\HKCU\\Software\\Maker\\Value", HKEY_CURRENT_USER, "Software\\Maker", "Value"},
      {"HKEY_LOCAL_MACHINE\\Software\\Maker\\", HKEY_LOCAL_MACHINE, "Software\\Maker\\", ""},
      {"HKDD\\Value", HKEY_DYN_DATA, "", "Value"},
      {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT, "", ""},
      {"hkcu\\Key\\Value", kUntouched, "hkcu\\Key", "Value"},  // names are case-sensitive
      {"HKCUX\\Key\\Value", kUntouched, "HKCUX\\Key", "Value"},
      {"Value", kUntouched, "", "Value"},
  };
  for (const Case& c : cases) {
    uint64_t root = kUntouched;
    std::string key = "old", value = "old";
    split_registry_path(c.path, root, key, value);
    EXPECT_EQ(root, c.root) << c.path;
    EXPECT_EQ(key, c.key) << c.path;
    EXPECT_EQ(value, c.value) << c.path;
  }
}

TEST(Registry, ReadingStopsAndWritingDoesNothing) {
  EXPECT_THROW(TRegistryForPosix{}, EAssertionFailed);
  TRegistryForPosix reg(0);
  reg.WriteString("a", "b");
  reg.WriteInteger("a", 1);
  // The list must come back neither cleared nor extended.
  std::vector<std::string> names{"kept"};
  reg.GetKeyNames(names);
  EXPECT_EQ(names, std::vector<std::string>{"kept"});
  reg.CloseKey();

  std::string text;
  int32_t number = 0;
  try {
    reg.TryReadString(HKEY_CURRENT_USER, "Software", "x", text);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("ToDo"), std::string::npos) << e.what();
  }
  EXPECT_THROW(reg.OpenKeyReadOnly("Software"), EAssertionFailed);
  EXPECT_THROW(reg.ReadInteger("x"), EAssertionFailed);
  // Unlike WriteInteger, the Try form of writing throws.
  EXPECT_THROW(reg.TryWriteInteger(HKEY_CURRENT_USER, "Software", "x", 1), EAssertionFailed);
  EXPECT_THROW(reg.TryOpenAndReadInteger("HKCU\\Software\\x", number), EAssertionFailed);
}

}  // namespace
}  // namespace zuv
