/*
 * Checks the conversion of enumerations and sets of them to and from text, driven by the type
 * information that the describe macro attaches to each enumeration. The enumerations differ in
 * width and range, since these decide how values are read, written and stored in a set. Names for
 * sets are matched by part, names for single values as a whole, both without regard to case.
 */
#include "core/text/enum_texts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace enum_texts_test {

enum class EOrder { first, second, third };
ZUV_DESCRIBE_ENUM(EOrder, "tests.enum_texts", first, second, third)

enum class ETrack : uint8_t { tk_video, tk_audio, tk_subtitle };
ZUV_DESCRIBE_ENUM(ETrack, "tests.enum_texts", tk_video, tk_audio, tk_subtitle)

enum class EFar { far_low, far_high = 40 };
// The ordinal 40 does not fit a 32-bit mask, so a set of this type needs eight bytes.
ZUV_DESCRIBE_ENUM(EFar, "tests.enum_texts", far_low, far_high)

enum class EHuge : int64_t { huge_a, huge_b };
// An eight-byte enumeration, the width for which the text functions give no names.
ZUV_DESCRIBE_ENUM(EHuge, "tests.enum_texts", huge_a, huge_b)

}  // namespace enum_texts_test

namespace zuv {
namespace {

using enum_texts_test::EFar;
using enum_texts_test::EHuge;
using enum_texts_test::EOrder;
using enum_texts_test::ETrack;

TEST(EnumTexts, SetToStringBareAndBracketed) {
  const TEnumSet<EOrder> set{EOrder::first, EOrder::third};
  EXPECT_EQ(set_to_string(set, true), "first,third");
  EXPECT_EQ(set_to_string(set, false), "[first,third]");
  EXPECT_EQ(set_to_string(TEnumSet<EOrder>{}, true), "");
  EXPECT_EQ(set_to_string(TEnumSet<EOrder>{}, false), "[]");
}

TEST(EnumTexts, StringToSetMatchesPartsByContainmentIgnoringCase) {
  struct Case {
    const char* text;
    uint8_t start;
    bool ok;
    uint8_t bits;
  };
  // Bit 0 is video, bit 1 audio and bit 2 subtitle. Matches are added to the start value: audio on
  // 0b100 gives 0b110. An unknown part makes the result false without undoing the others, and an
  // empty list succeeds and changes nothing.
  const Case cases[] = {
      {" [video , audio]", 0, true, 0b011},
      {"tk_SUBTITLE", 0, true, 0b100},
      {"\t[\r\naudio\n]\t", 0b100, true, 0b110},
      {"video,nothing,subtitle", 0, false, 0b101},  // the matched names apply
      {"nothing", 0b010, false, 0b010},
      {"[]", 0b010, true, 0b010},
      {"", 0, true, 0},
      {"tk_", 0, true, 0b001},  // the first name that contains the part
  };
  for (const Case& c : cases) {
    TEnumSet<ETrack> set;
    set.bits = c.start;
    EXPECT_EQ(string_to_set(set, c.text), c.ok) << c.text;
    EXPECT_EQ(set.bits, c.bits) << c.text;
  }
}

TEST(EnumTexts, ApplyTextCanRemoveMembers) {
  TEnumSet<ETrack> set{ETrack::tk_video, ETrack::tk_audio, ETrack::tk_subtitle};
  const TTypeInfo* type = &type_info_of<TEnumSet<ETrack>>();
  // The last argument turns adding into removing: 0b111 without audio leaves 0b101.
  EXPECT_TRUE(set_apply_text(&set, type, "[audio]", true));
  EXPECT_EQ(set, (TEnumSet<ETrack>{ETrack::tk_video, ETrack::tk_subtitle}));
  // "x" is part of no name, so the result is false, yet video is still removed and 0b100 remains.
  EXPECT_FALSE(set_apply_names(&set, type, {"video", "", "x"}, true));
  EXPECT_EQ(set, (TEnumSet<ETrack>{ETrack::tk_subtitle}));
}

TEST(EnumTexts, EightByteSetKeepsHighOrdinals) {
  TEnumSet<EFar> set;
  ASSERT_TRUE(string_to_set(set, "far_high"));
  // The 1 must be widened before the shift, as an int cannot be shifted by 40.
  EXPECT_EQ(set.bits, uint64_t(1) << 40);
  std::vector<std::string> names;
  ASSERT_TRUE(set_to_names(&set, &type_info_of<TEnumSet<EFar>>(), names));
  EXPECT_EQ(names, std::vector<std::string>{"far_high"});
}

TEST(EnumTexts, NotASetOrASetOfNoEnumeration) {
  uint32_t raw = 5;
  std::vector<std::string> names{"stale"};
  std::string text = "stale";
  EXPECT_FALSE(set_to_names(&raw, &type_info_of<uint32_t>(), names));
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(set_to_text(&raw, &type_info_of<uint32_t>(), text, false));
  EXPECT_EQ(text, "");
  EXPECT_FALSE(string_to_set(&raw, nullptr, "a"));
  EXPECT_EQ(raw, 5u);

  // Built by hand to describe a set whose elements are integers. This is a broken description and
  // not just a wrong type, so it throws, where a type that is no set only returns false.
  TTypeInfo set_of_integers;
  set_of_integers.kind = TTypeKind::tkSet;
  set_of_integers.size = 4;
  set_of_integers.element_getter = &type_info_of<int32_t>;
  EXPECT_THROW(set_to_names(&raw, &set_of_integers, names), EInvalidCast);
  EXPECT_THROW(string_to_set(&raw, &set_of_integers, "a"), EInvalidCast);
}

TEST(EnumTexts, EnumerationsToAndFromNames) {
  EXPECT_EQ(enum_to_string(EOrder::second), "second");
  EXPECT_EQ(enum_to_string(true), "True");

  struct {
    ETrack track = ETrack::tk_audio;
    // Sits directly behind the one-byte field, so a write of four bytes would change it.
    uint8_t guard = 0xAA;
  } stored;
  EXPECT_TRUE(string_to_enum(stored.track, "TK_SUBTITLE"));
  EXPECT_EQ(stored.track, ETrack::tk_subtitle);
  EXPECT_EQ(stored.guard, 0xAA) << "written with the type's own width";

  // Sets would accept this part of a name; a single value needs "tk_subtitle" in full, and a
  // failure leaves the old value in place.
  EXPECT_FALSE(string_to_enum(stored.track, "subtitle")) << "names match whole";
  EXPECT_FALSE(string_to_enum(stored.track, "unknown"));
  EXPECT_EQ(stored.track, ETrack::tk_subtitle);

  bool flag = false;
  EXPECT_TRUE(string_to_enum(flag, "true"));
  EXPECT_TRUE(flag);
}

TEST(EnumTexts, OnlyEnumerationsOfOneTwoOrFourBytesHaveNames) {
  const int32_t number = 1;
  const EHuge huge = EHuge::huge_b;
  // The enumeration is stored as an int, so 7 is a valid value that merely has no name.
  const auto out_of_range = static_cast<EOrder>(7);
  EXPECT_EQ(enum_to_string(&number, &type_info_of<int32_t>()), "");
  EXPECT_EQ(enum_to_string(&huge, &type_info_of<EHuge>()), "");
  EXPECT_EQ(enum_to_string(out_of_range), "");
  EXPECT_EQ(enum_to_string(&number, nullptr), "");
  EHuge target = EHuge::huge_a;
  EXPECT_FALSE(string_to_enum(&target, &type_info_of<EHuge>(), "huge_b"));
  EXPECT_EQ(target, EHuge::huge_a);
}

TEST(EnumTexts, NameValuesAndNameIndex) {
  const std::vector<TEnumValue> values = enum_name_values(&type_info_of<EFar>());
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[1].name, "far_high");
  // The second entry carries its declared value 40 and not its position 1.
  EXPECT_EQ(values[1].ord_value, 40);
  EXPECT_TRUE(enum_name_values(&type_info_of<std::string>()).empty());
  EXPECT_TRUE(enum_name_values(nullptr).empty());

  const std::vector<std::string> names = {"Alpha", "alphabet", "Été", ""};
  struct Case {
    const char* name;
    bool exact;
    int32_t index;
  };
  // Without exact, a name is found if it contains the text, and the first hit wins: "pha" is in
  // both "Alpha" and "alphabet" and gives 0. An empty text finds nothing that way, but with exact
  // it matches the empty entry at 3. Case is ignored in both modes, also for accented letters.
  const Case cases[] = {
      {"ALPHA", true, 0}, {"alphabet", true, 1}, {"bet", false, 1}, {"bet", true, -1},
      {"pha", false, 0},  {"ÉTÉ", true, 2},      {"", false, -1},   {"", true, 3},
      {"zeta", false, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(enum_name_index(c.name, names, c.exact), c.index) << c.name << " exact=" << c.exact;
}

TEST(EnumTexts, ArrayElementTypes) {
  const TTypeInfo* element = nullptr;
  EXPECT_TRUE(array_element_type(&type_info_of<std::vector<EOrder>>(), element));
  // Comparing addresses works because each type has a single description object, which the array's
  // description must refer to.
  EXPECT_EQ(element, &type_info_of<EOrder>());
  element = nullptr;
  EXPECT_TRUE(array_element_type(&type_info_of<std::array<double, 2>>(), element));
  EXPECT_EQ(element, &type_info_of<double>());
  // Strings and sets hold elements too, but they do not count as arrays here.
  EXPECT_FALSE(array_element_type(&type_info_of<std::string>(), element));
  EXPECT_FALSE(array_element_type(&type_info_of<TEnumSet<EOrder>>(), element));
  EXPECT_FALSE(array_element_type(nullptr, element));
}

}  // namespace
}  // namespace zuv
