/*
 * Describes a set of sample types with the ZUV_DESCRIBE macros and checks what can then be learnt
 * and done with them at run time. Each type has one descriptor, reached by type through
 * type_info_of or by unit-qualified name through find_type_info, so the tests compare descriptors
 * by address. A record's descriptor leads to its fields, and a field reads or writes an instance
 * by way of a TValue, which holds its own copy and insists on the exact type. The sample types and
 * the expectations depend on each other: field order, ordinals and sizes are repeated in the
 * tests.
 */
#include "core/text/type_descriptors.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace descriptors_test {

// The ordinals are out of numeric order and leave 3 out, so a list sorted by value or numbered by
// position would fail the tests. The largest is 4, which lets a set of these fit in one byte.
enum class EColour : uint8_t { red = 1, green = 4, blue = 2 };
ZUV_DESCRIBE_ENUM(EColour, "tests.descriptors", red, green, blue)

enum class EWide { w0, w1, w40 = 40 };
// Ordinal 40 lies beyond 32 bits and forces a set of this type into eight bytes.
ZUV_DESCRIBE_ENUM(EWide, "tests.descriptors", w0, w1, w40)

struct TPlain {
  int32_t x = 0;
  int32_t y = 0;
};
// Both fields are plain integers, so this record serves as the one that is not managed.
ZUV_DESCRIBE_RECORD(TPlain, "tests.descriptors", x, y)

struct TBlob {
  uint8_t bytes[6];
};
// An opaque type has a name and a size but no fields, and its kind is tkUnknown.
ZUV_DESCRIBE_OPAQUE(TBlob, "tests.descriptors")

struct TNode;
struct TNode {
  std::string label;
  std::vector<TNode> children;
};
// The element type of children is the record being described, so its descriptor has to refer back
// to itself.
ZUV_DESCRIBE_RECORD(TNode, "tests.descriptors", label, children)

struct TEverything {
  // One field for nearly every kind of type. A field added here also needs a place in the macro
  // list below and a row in the expected table, in the same position.
  bool flag = true;
  uint8_t small = 0;
  int16_t word = 0;
  uint32_t count = 0;
  int64_t big = 0;
  char letter = 'a';
  char16_t wide = u'b';
  float single = 0;
  double real = 0;
  std::string text;
  EColour colour = EColour::green;
  zuv::TEnumSet<EColour> colours;
  zuv::TEnumSet<EWide> wide_set;
  std::array<int16_t, 3> triple{};
  std::vector<std::string> names;
  TPlain point;
  std::vector<TPlain> points;
  void* address = nullptr;
  TBlob blob{};
};
ZUV_DESCRIBE_RECORD(TEverything, "tests.descriptors", flag, small, word, count, big, letter, wide,
                    single, real, text, colour, colours, wide_set, triple, names, point, points,
                    address, blob)

// More fields than one Boost.Describe list takes.
struct TWide60 {
// This list holds 30 names and the next 29; with the field last that makes 60. The same macros
// declare the fields and describe them, so the two cannot drift apart.
#define WIDE_FIELDS_A f00, f01, f02, f03, f04, f05, f06, f07, f08, f09, f10, f11, f12, f13, f14, f15, f16, f17, f18, \
                      f19, f20, f21, f22, f23, f24, f25, f26, f27, f28, f29
#define WIDE_FIELDS_B f30, f31, f32, f33, f34, f35, f36, f37, f38, f39, f40, f41, f42, f43, f44, f45, f46, f47, f48, \
                      f49, f50, f51, f52, f53, f54, f55, f56, f57, f58
  int32_t WIDE_FIELDS_A, WIDE_FIELDS_B;
  std::string last;
};
// The parentheses keep each list a single macro argument despite its commas.
ZUV_DESCRIBE_RECORD_2(TWide60, "tests.descriptors", (WIDE_FIELDS_A), (WIDE_FIELDS_B, last))
#undef WIDE_FIELDS_A
#undef WIDE_FIELDS_B

}  // namespace descriptors_test

namespace zuv {
namespace {

using descriptors_test::EColour;
using descriptors_test::TEverything;
using descriptors_test::TNode;
using descriptors_test::TPlain;
using K = TTypeKind;

// Offsets come from offsetof, so padding needs no thought here, but sizes are written out; the 8
// for the pointer holds on 64-bit targets only.
TEST(TypeDescriptors, RecordFieldsInDeclarationOrderWithKindsSizesAndOffsets) {
  struct Expected {
    const char* name;
    K kind;
    const char* type_name;
    size_t size;
    size_t offset;
  };
  const Expected expected[] = {
      {"flag", K::tkEnumeration, "Boolean", 1, offsetof(TEverything, flag)},
      {"small", K::tkInteger, "Byte", 1, offsetof(TEverything, small)},
      {"word", K::tkInteger, "SmallInt", 2, offsetof(TEverything, word)},
      {"count", K::tkInteger, "Cardinal", 4, offsetof(TEverything, count)},
      {"big", K::tkInt64, "Int64", 8, offsetof(TEverything, big)},
      {"letter", K::tkChar, "AnsiChar", 1, offsetof(TEverything, letter)},
      {"wide", K::tkWChar, "Char", 2, offsetof(TEverything, wide)},
      {"single", K::tkFloat, "Single", 4, offsetof(TEverything, single)},
      {"real", K::tkFloat, "Double", 8, offsetof(TEverything, real)},
      {"text", K::tkUString, "string", sizeof(std::string), offsetof(TEverything, text)},
      {"colour", K::tkEnumeration, "EColour", 1, offsetof(TEverything, colour)},
      {"colours", K::tkSet, "set of EColour", 1, offsetof(TEverything, colours)},
      {"wide_set", K::tkSet, "set of EWide", 8, offsetof(TEverything, wide_set)},
      {"triple", K::tkArray, "array[0..2] of SmallInt", 6, offsetof(TEverything, triple)},
      {"names", K::tkDynArray, "TArray<string>", sizeof(std::vector<std::string>), offsetof(TEverything, names)},
      {"point", K::tkRecord, "TPlain", sizeof(TPlain), offsetof(TEverything, point)},
      {"points", K::tkDynArray, "TArray<TPlain>", sizeof(std::vector<TPlain>), offsetof(TEverything, points)},
      {"address", K::tkPointer, "Pointer", 8, offsetof(TEverything, address)},
      {"blob", K::tkUnknown, "TBlob", 6, offsetof(TEverything, blob)},
  };
  const TTypeInfo& t = type_info_of<TEverything>();
  EXPECT_EQ(t.kind, K::tkRecord);
  // Strings and vectors among the fields own memory, which makes the whole record managed.
  EXPECT_TRUE(t.managed);
  // Must stop the test on a mismatch, since the loop indexes the fields by the length of the
  // table.
  ASSERT_EQ(t.fields.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const TFieldInfo& f = t.fields[i];
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(f.name, expected[i].name);
    EXPECT_EQ(f.type().kind, expected[i].kind);
    EXPECT_EQ(f.type().name, expected[i].type_name);
    EXPECT_EQ(f.type().size, expected[i].size);
    EXPECT_EQ(f.offset, expected[i].offset);
  }
}

TEST(TypeDescriptors, ElementTypesOfSetsAndArrays) {
  const TTypeInfo& t = type_info_of<TEverything>();
  EXPECT_EQ(t.FindField("colours")->type().ElementType(), &type_info_of<EColour>());
  EXPECT_EQ(t.FindField("triple")->type().ElementType(), &type_info_of<int16_t>());
  EXPECT_EQ(t.FindField("triple")->type().element_count, 3u);
  EXPECT_EQ(t.FindField("points")->type().ElementType(), &type_info_of<TPlain>());
  // A record is neither set nor array, so it has no element type and the answer is null.
  EXPECT_EQ(t.FindField("point")->type().ElementType(), nullptr);
  EXPECT_FALSE(type_info_of<TPlain>().managed);
  // A vector is managed whatever it holds, even plain integers.
  EXPECT_TRUE(type_info_of<std::vector<int>>().managed);
}

TEST(TypeDescriptors, EnumerationValuesInDeclarationOrderWithOrdinals) {
  const TTypeInfo& colour = type_info_of<EColour>();
  ASSERT_EQ(colour.enum_values.size(), 3u);
  EXPECT_EQ(colour.enum_values[0].name, "red");
  EXPECT_EQ(colour.enum_values[0].ord_value, 1);
  EXPECT_EQ(colour.enum_values[1].name, "green");
  // green, with 4, stays ahead of blue, with 2: the order is that of the declaration.
  EXPECT_EQ(colour.enum_values[1].ord_value, 4);
  EXPECT_EQ(colour.enum_values[2].name, "blue");
  EXPECT_EQ(colour.enum_values[2].ord_value, 2);

  const TTypeInfo& boolean = type_info_of<bool>();
  EXPECT_EQ(boolean.kind, K::tkEnumeration);
  EXPECT_EQ(boolean.name, "Boolean");
  ASSERT_EQ(boolean.enum_values.size(), 2u);
  EXPECT_EQ(boolean.enum_values[0].name, "False");
  EXPECT_EQ(boolean.enum_values[1].name, "True");
}

TEST(TypeDescriptors, QualifiedNamesFindTheOneDescriptorOfEachType) {
  EXPECT_EQ(find_type_info("tests.descriptors.TEverything"), &type_info_of<TEverything>());
  EXPECT_EQ(find_type_info("tests.descriptors.EColour"), &type_info_of<EColour>());
  EXPECT_EQ(find_type_info("System.Boolean"), &type_info_of<bool>());
  EXPECT_EQ(find_type_info("System.Integer"), &type_info_of<int32_t>());
  // The unit name is required and, as the next check shows, letter case counts; a failed search
  // gives null instead of throwing.
  EXPECT_EQ(find_type_info("TEverything"), nullptr);
  EXPECT_EQ(find_type_info("tests.descriptors.teverything"), nullptr);
  // A const type shares the descriptor of the plain one.
  EXPECT_EQ(&type_info_of<const TPlain>(), &type_info_of<TPlain>());
  EXPECT_EQ(type_info_of<TEverything>().QualifiedName(), "tests.descriptors.TEverything");
}

TEST(TypeDescriptors, SecondTypeUnderARegisteredNameIsRefused) {
  // A separate object with a name already taken. Refusal depends on the address of the descriptor,
  // not on the name alone, and the first entry must survive the attempt.
  TTypeInfo impostor;
  impostor.name = "TPlain";
  impostor.unit_name = "tests.descriptors";
  EXPECT_THROW(register_type_info(impostor), EAssertionFailed);
  EXPECT_EQ(find_type_info("tests.descriptors.TPlain"), &type_info_of<TPlain>());
  register_type_info(type_info_of<TPlain>());  // the same descriptor again is fine
}

TEST(TypeDescriptors, FieldsAreReadAndWrittenThroughTheirDescriptors) {
  const TTypeInfo& t = type_info_of<TEverything>();
  TEverything rec;
  rec.names = {"a", "b"};
  rec.point = {3, 4};

  // GetValue copies the field out, so a change reaches the record only once SetValue puts the
  // value back.
  TValue names = t.FindField("names")->GetValue(&rec);
  names.AsType<std::vector<std::string>>().push_back("c");
  EXPECT_EQ(rec.names.size(), 2u) << "a value is a copy";

  t.FindField("names")->SetValue(&rec, names);
  EXPECT_EQ(rec.names, (std::vector<std::string>{"a", "b", "c"}));

  // From turns a character literal into a std::string value, which is why the string field accepts
  // it.
  t.FindField("text")->SetValue(&rec, TValue::From("hello"));
  EXPECT_EQ(rec.text, "hello");

  // A nested field is reached in two steps: the address of point inside rec becomes the base for
  // the descriptor of y, whose offset counts from the start of TPlain.
  const TFieldInfo& y = type_info_of<TPlain>().fields[1];
  y.SetValue(t.FindField("point")->Address(&rec), TValue::From(int32_t(9)));
  EXPECT_EQ(rec.point.y, 9);

  // No conversion takes place, not even from int32_t to uint32_t of the same size. SetValue throws
  // on a mismatch while TrySetValue returns false, and both leave the field as it was.
  EXPECT_THROW(t.FindField("count")->SetValue(&rec, TValue::From(int32_t(5))), EInvalidCast);
  EXPECT_FALSE(t.FindField("text")->TrySetValue(&rec, TValue()));
  EXPECT_EQ(rec.count, 0u);
  EXPECT_EQ(rec.text, "hello");
}

TEST(TypeDescriptors, RecordsMayHoldArraysOfThemselves) {
  const TTypeInfo& t = type_info_of<TNode>();
  EXPECT_EQ(t.fields[1].type().ElementType(), &t);

  TNode tree{"root", {{"leaf", {}}}};
  // The copy goes all the way down: changing a child in the value leaves the child in tree alone.
  TValue copy = TValue::From(tree);
  copy.AsType<TNode>().children[0].label = "changed";
  EXPECT_EQ(tree.children[0].label, "leaf");
  EXPECT_EQ(TValue(copy).AsType<TNode>().children[0].label, "changed");
}

TEST(TypeDescriptors, ValuesCopyMoveAndCheckTheirType) {
  TValue a = TValue::From(std::vector<std::string>{"x", "y"});
  TValue b = a;
  // The move hands the vector to c and leaves a empty, while b already has a copy of its own;
  // writing z into b therefore leaves x in c.
  TValue c = std::move(a);
  EXPECT_TRUE(a.IsEmpty());
  b.AsType<std::vector<std::string>>()[0] = "z";
  EXPECT_EQ(c.AsType<std::vector<std::string>>()[0], "x");
  c = b;
  EXPECT_EQ(c.AsType<std::vector<std::string>>()[0], "z");
  EXPECT_THROW(c.AsType<std::string>(), EInvalidCast);
  EXPECT_EQ(TValue().Kind(), K::tkUnknown);
  EXPECT_EQ(TValue().DataSize(), 0u);

  // Integers, booleans, enumerations and characters have an ordinal, widened to 64 bits by their
  // own signedness: 4000000000 stays positive although it exceeds int32_t. Floats, strings and the
  // empty value have none, and no text is parsed, so "5" is refused.
  struct Case {
    TValue value;
    bool has_ordinal;
    int64_t ordinal;
  };
  const Case cases[] = {
      {TValue::From(int8_t(-3)), true, -3},
      {TValue::From(uint8_t(250)), true, 250},
      {TValue::From(uint32_t(4000000000u)), true, 4000000000},
      {TValue::From(int64_t(-7)), true, -7},
      {TValue::From(true), true, 1},
      {TValue::From(EColour::green), true, 4},
      {TValue::From('A'), true, 65},
      {TValue::From(u'\u00e9'), true, 0xE9},
      {TValue::From(1.5), false, 0},
      {TValue::From("5"), false, 0},
      {TValue(), false, 0},
  };
  for (const Case& c : cases) {
    int64_t ordinal = 0;
    EXPECT_EQ(c.value.TryAsOrdinal(ordinal), c.has_ordinal) << c.value.TypeInfo();
    if (c.has_ordinal) {
      EXPECT_EQ(ordinal, c.ordinal);
    }
  }
}

TEST(TypeDescriptors, ArrayValuesGiveAndTakeElements) {
  TValue v = TValue::From(std::vector<int32_t>{1, 2, 3});
  EXPECT_TRUE(v.IsArray());
  ASSERT_EQ(v.GetArrayLength(), 3u);
  EXPECT_EQ(v.GetArrayElement(2).AsType<int32_t>(), 3);
  v.SetArrayElement(0, TValue::From(int32_t(7)));
  EXPECT_EQ(v.AsType<std::vector<int32_t>>()[0], 7);
  // An element must match the element type exactly, so even a 7 that would fit is refused as
  // int64_t.
  EXPECT_THROW(v.SetArrayElement(0, TValue::From(int64_t(7))), EInvalidCast);
  // Valid indexes run from 0 to 2 here; the length itself is already out of range.
  EXPECT_THROW(v.GetArrayElement(3), std::out_of_range);
  EXPECT_THROW(TValue::From(5).GetArrayLength(), EInvalidCast);

  const std::vector<TValue> list = {TValue::From(int16_t(1)), TValue::From(int16_t(2)),
                                    TValue::From(int16_t(3)), TValue::From(int16_t(4))};
  using Triple = std::array<int16_t, 3>;
  // A fixed array takes as many elements as it has room for: of four, the fourth is dropped. With
  // too few, the rest stay zero, as in {5, 0, 0}. A vector takes the length of the list.
  EXPECT_EQ(TValue::FromArray(type_info_of<Triple>(), list).AsType<Triple>(), (Triple{1, 2, 3}));
  const std::vector<TValue> one = {TValue::From(int16_t(5))};
  EXPECT_EQ(TValue::FromArray(type_info_of<Triple>(), one).AsType<Triple>(), (Triple{5, 0, 0}));
  EXPECT_EQ(TValue::FromArray(type_info_of<std::vector<int16_t>>(), list).GetArrayLength(), 4u);
}

TEST(TypeDescriptors, SetsPickTheirStorageFromTheLargestOrdinal) {
  zuv::TEnumSet<EColour> colours{EColour::red, EColour::green};
  // Each member sets the bit numbered by its ordinal: red is bit 1 and green bit 4, so 2 + 16 =
  // 18. Excluding red leaves 16.
  EXPECT_EQ(colours.bits, 0b10010);
  EXPECT_TRUE(colours.contains(EColour::green));
  EXPECT_FALSE(colours.contains(EColour::blue));
  colours.exclude(EColour::red);
  EXPECT_EQ(colours.bits, 0b10000);

  zuv::TEnumSet<descriptors_test::EWide> wide{descriptors_test::EWide::w40};
  EXPECT_EQ(sizeof(wide), 8u);
  // The one must be widened before the shift, since shifting a 32-bit integer by 40 is undefined.
  EXPECT_EQ(wide.bits, uint64_t(1) << 40);
}

TEST(TypeDescriptors, LongRecordsAreDescribedInTwoLists) {
  const TTypeInfo& t = type_info_of<descriptors_test::TWide60>();
  ASSERT_EQ(t.fields.size(), 60u);
  EXPECT_EQ(t.fields[0].name, "f00");
  // The first list ends at index 29, so index 30 shows that the second continues the numbering
  // without a gap or a repeat.
  EXPECT_EQ(t.fields[30].name, "f30");
  descriptors_test::TWide60 wide;
  // Comparing addresses shows that offsets in the second list also count from the start of the
  // record.
  EXPECT_EQ(t.fields[58].Address(&wide), &wide.f58);
  EXPECT_EQ(t.fields[59].name, "last");
  EXPECT_EQ(t.fields[59].type().kind, K::tkUString);
  EXPECT_EQ(find_type_info("tests.descriptors.TWide60"), &t);
}

}  // namespace
}  // namespace zuv
