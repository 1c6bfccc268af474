/*
 * Checks that an ordered JSON object is dumped as a header with the key count, followed by one
 * line per entry whose form depends on the kind of value.
 */
#include "core/text/utils_dictionary_dump.h"

#include <gtest/gtest.h>

namespace zuv {
namespace {

using Json = nlohmann::ordered_json;
using Lines = std::vector<std::string>;

// ordered_json keeps the order of insertion, so the lines can be compared as a sequence. Numbers
// get two decimals even when whole, and booleans print as -1 and 0.
TEST(DictionaryDump, OneLinePerEntryByKind) {
  Json d = Json::object();
  d["Name"] = "Pellora";
  d["Ratio"] = 1.5;
  d["Count"] = 3;
  d["On"] = true;
  d["Off"] = false;
  d["List"] = Json::array({"a", "b"});
  d["Mixed"] = Json::array({1, "b"});
  // Only direct keys are counted: x and y make 2, the z inside y is left out.
  d["Nested"] = Json::object({{"x", 1}, {"y", Json::object({{"z", 2}})}});
  d["Bytes"] = Json::binary({0x00, 0xAB, 0x7F});
  d["Nothing"] = nullptr;
  EXPECT_EQ((Lines{
                "NSDictionary (10 keys) to follow :",
                "Name <string> = Pellora",
                "Ratio <number> = 1.50",
                "Count <number> = 3.00",
                "On <boolean> = -1",
                "Off <boolean> = 0",
                "List <array> of 2 string item(s)",
                "Mixed <array> of 2 value item(s)",
                "Nested <dictionary> with 2 key(s)",
                "Bytes <data> = 00ab7f",
                "Nothing<TypeID 0 - null>",
            }),
            nsdictionary_to_text(d));
}

// An empty object still gets its header, but a null or an array gives no lines at all.
TEST(DictionaryDump, EmptyAndMissingDictionaries) {
  EXPECT_EQ((Lines{"NSDictionary (0 keys) to follow :"}), nsdictionary_to_text(Json::object()));
  EXPECT_EQ(Lines{}, nsdictionary_to_text(Json()));
  EXPECT_EQ(Lines{}, nsdictionary_to_text(Json::array({1})));
}

}  // namespace
}  // namespace zuv
