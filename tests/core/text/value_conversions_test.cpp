/*
 * Checks how typed values turn into JSON and text and back, how they compare, and how their raw
 * bits are read and written. Reading fills a value that already holds a type, so the tests first
 * create a target of the wanted type and then look at both the returned flag and what the target
 * holds. A false result does not by itself mean an untouched target: records and lists can be
 * partly filled. The record types described at the top supply the field names and qualified type
 * names that the expected documents contain.
 */
#include "core/text/value_conversions.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace value_conversions_test {

// The order matters to the expected texts: mode_slow has ordinal 1, so a set holding only it is
// stored as 2, and a set of both as 3.
enum class EMode { mode_fast, mode_slow };
ZUV_DESCRIBE_ENUM(EMode, "tests.values", mode_fast, mode_slow)

struct TPair {
  int32_t a = 0;
  std::string b;
};
// The string and the type name together form "tests.values.TPair", which the documents carry as
// "qn" or "iqn". The listed order of fields is also their order in the output.
ZUV_DESCRIBE_RECORD(TPair, "tests.values", a, b)

struct TSettings {
  bool enabled = false;
  uint16_t port = 0;
  int64_t size = 0;
  uint64_t mask = 0;
  double ratio = 0;
  float gain = 0;
  std::string name;
  char letter = 0;
  char16_t wide = 0;
  EMode mode = EMode::mode_fast;
  zuv::TEnumSet<EMode> modes;
  std::array<int32_t, 2> range{};
  std::vector<std::string> tags;
  std::vector<TPair> pairs;
  TPair inner;
};
// A field left out of this list would not reach the document, and the round trip would then find
// its default value instead of the sample's.
ZUV_DESCRIBE_RECORD(TSettings, "tests.values", enabled, port, size, mask, ratio, gain, name,
                    letter, wide, mode, modes, range, tags, pairs, inner)

}  // namespace value_conversions_test

namespace zuv {
namespace {

using value_conversions_test::EMode;
using value_conversions_test::TPair;
using value_conversions_test::TSettings;
using json = nlohmann::ordered_json;

// Every field gets a value that differs from its default in TSettings, so a field that is skipped
// when reading shows up in expect_same.
TSettings sample() {
  TSettings s;
  s.enabled = true;
  s.port = 65535;
  s.size = -1234567890123;
  // This lies above the largest signed 64-bit number, so it survives only if the document keeps it
  // as an unsigned integer.
  s.mask = 0xFFFFFFFFFFFFFFF0ull;
  // 0.1 has no exact binary form and is later compared with EXPECT_EQ, so the written digits must
  // lead back to the very same double.
  s.ratio = 0.1;
  s.gain = 1.5f;
  s.name = "say \"hi\" ünï";
  s.letter = 'q';
  s.wide = u'\u00e9';
  s.mode = EMode::mode_slow;
  s.modes = {EMode::mode_fast, EMode::mode_slow};
  s.range = {-5, 5};
  s.tags = {"x", "y"};
  s.pairs = {{1, "one"}, {2, "two"}};
  s.inner = {7, "seven"};
  return s;
}

// Compares field by field because the records define no equality operator of their own.
void expect_same(const TSettings& a, const TSettings& b) {
  EXPECT_EQ(a.enabled, b.enabled);
  EXPECT_EQ(a.port, b.port);
  EXPECT_EQ(a.size, b.size);
  EXPECT_EQ(a.mask, b.mask);
  EXPECT_EQ(a.ratio, b.ratio);
  EXPECT_EQ(a.gain, b.gain);
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.letter, b.letter);
  EXPECT_EQ(a.wide, b.wide);
  EXPECT_EQ(a.mode, b.mode);
  EXPECT_EQ(a.modes, b.modes);
  EXPECT_EQ(a.range, b.range);
  EXPECT_EQ(a.tags, b.tags);
  // The loop below indexes both lists by the size of the first, so a difference in size has to end
  // this helper before it starts. ASSERT_EQ leaves only the helper; the calling test goes on.
  ASSERT_EQ(a.pairs.size(), b.pairs.size());
  for (size_t i = 0; i < a.pairs.size(); ++i) {
    EXPECT_EQ(a.pairs[i].a, b.pairs[i].a);
    EXPECT_EQ(a.pairs[i].b, b.pairs[i].b);
  }
  EXPECT_EQ(a.inner.a, b.inner.a);
  EXPECT_EQ(a.inner.b, b.inner.b);
}

TEST(ValueConversions, RecordsRoundTripThroughJsonWithAndWithoutKinds) {
  for (const bool with_kind : {true, false}) {
    const TValue original = TValue::From(sample());
    const std::string text = tvalue_to_json(original, with_kind).dump();
    // The target holds a default TSettings because the document without kinds does not say which
    // type to build.
    TValue read = TValue::From(TSettings{});
    EXPECT_TRUE(tvalue_from_json(read, json::parse(text))) << text;
    expect_same(read.AsType<TSettings>(), sample());
    EXPECT_TRUE(tvalue_equals(original, read, true));
    // The unordered document type reads the same.
    TValue again = TValue::From(TSettings{});
    EXPECT_TRUE(tvalue_from_json(again, nlohmann::json::parse(text)));
    expect_same(again.AsType<TSettings>(), sample());
  }
}

TEST(ValueConversions, JsonFormOfRecordsAndArrays) {
  const TValue pair = TValue::From(TPair{1, "x"});
  EXPECT_EQ(tvalue_to_json(pair, true).dump(),
            R"({"tk":14,"v":{"a":{"tk":1,"v":1},"b":{"tk":18,"v":"x"}},"qn":"tests.values.TPair","nf":2})");
  // Without kinds both "tk" and the type name disappear, but the field count "nf" stays, since
  // reading checks it.
  EXPECT_EQ(tvalue_to_json(pair, false).dump(), R"({"v":{"a":{"v":1},"b":{"v":"x"}},"nf":2})");

  const TValue pairs = TValue::From(std::vector<TPair>{{1, "x"}});
  // Elements do not repeat their kind; it is written once for the whole array in "itk", with the
  // record name in "iqn".
  EXPECT_EQ(tvalue_to_json(pairs, true).dump(),
            R"({"tk":17,"v":[{"v":{"a":{"v":1},"b":{"v":"x"}},"nf":2}],"ni":1,"itk":14,"iqn":"tests.values.TPair"})");
  // An empty array writes neither "v" nor an element kind, only the count 0.
  EXPECT_EQ(tvalue_to_json(TValue::From(std::vector<int32_t>{}), true).dump(), R"({"tk":17,"ni":0})");
  // The element kind "itk" is written even when kinds are switched off.
  EXPECT_EQ(tvalue_to_json(TValue::From(std::vector<int32_t>{-1, 2}), false).dump(),
            R"({"v":[{"v":-1},{"v":2}],"ni":2,"itk":1})");
}

TEST(ValueConversions, JsonOfScalars) {
  struct Case {
    TValue value;
    const char* json;
  };
  // bool shares kind 3 with enumerations and is written as 1, not as a JSON true. A uint32_t above
  // the signed range stays a positive number of kind 1, while uint64_t has kind 16. Pointers
  // become text with a dollar sign and 16 hexadecimal digits.
  const Case cases[] = {
      {TValue::From(reinterpret_cast<void*>(0x1000)), R"({"tk":20,"v":"$0000000000001000"})"},
      {TValue::From(true), R"({"tk":3,"v":1})"},
      {TValue::From(EMode::mode_slow), R"({"tk":3,"v":1})"},
      {TValue::From(TEnumSet<EMode>{EMode::mode_slow}), R"({"tk":6,"v":2})"},
      {TValue::From(uint32_t(4000000000u)), R"({"tk":1,"v":4000000000})"},
      {TValue::From(int8_t(-2)), R"({"tk":1,"v":-2})"},
      {TValue::From(uint64_t(18446744073709551615ull)), R"({"tk":16,"v":18446744073709551615})"},
      {TValue::From(2.5), R"({"tk":4,"v":2.5})"},
      {TValue::From('z'), R"({"tk":2,"v":"z"})"},
      {TValue::From(u'\u00e9'), R"({"tk":9,"v":"é"})"},
      // A lone surrogate would make the document unwritable: U+FFFD.
      {TValue::From(char16_t(0xD800)), R"({"tk":9,"v":"�"})"},
      {TValue(), R"({"tk":0,"v":null})"},
  };
  // The dumped text is compared as a whole, so the order of the keys is part of what is checked.
  for (const Case& c : cases) EXPECT_EQ(tvalue_to_json(c.value, true).dump(), c.json);
}

TEST(ValueConversions, PointerRoundTripsThroughTextAndJson) {
  const TValue pointer = TValue::From(reinterpret_cast<void*>(0x1000));
  EXPECT_EQ(tvalue_to_string(pointer, false), "$0000000000001000");
  // A null pointer gives the target its pointer type; the address comes from the document.
  TValue read = TValue::From(static_cast<void*>(nullptr));
  ASSERT_TRUE(tvalue_from_json(read, tvalue_to_json(pointer, true)));
  uint64_t bits = 0;
  ASSERT_TRUE(tvalue_as_ordinal(read, bits));
  EXPECT_EQ(bits, 0x1000u);
  // Text without the dollar sign is read as decimal, and 4096 is 0x1000.
  ASSERT_TRUE(tvalue_from_json(read, json::parse(R"({"v":"4096"})")));
  EXPECT_EQ(read.AsType<void*>(), reinterpret_cast<void*>(0x1000));
  EXPECT_FALSE(tvalue_from_json(read, json::parse(R"({"v":"$zz"})")));
  EXPECT_FALSE(tvalue_from_json(read, json::parse(R"({})")));
}

TEST(ValueConversions, TextForms) {
  struct Case {
    TValue value;
    bool with_kind;
    const char* text;
  };
  // Arrays are written as a count and a quoted list, with the element kind named once even when
  // with_kind is false. Record fields are quoted as name=value, each followed by a comma, the last
  // one too. Quotes inside a quoted item are doubled, so the field value "q" appears as ""q"".
  const Case cases[] = {
      {TValue::From(std::vector<int32_t>{1, 2}), false, R"(#2[@tkInteger:"1","2"])"},
      {TValue::From(std::vector<int32_t>{1, 2}), true, R"(@tkDynArray:#2[@tkInteger:"1","2"])"},
      {TValue::From(std::vector<std::string>{}), false, "#0[]"},
      {TValue::From(std::vector<std::string>{"say \"x\""}), false, R"(#1[@tkUString:"say ""x"""])"},
      {TValue::From(TPair{1, "x"}), false, R"(("a=1","b=x",))"},
      {TValue::From(TPair{1, "\"q\""}), true, R"(@tkRecord:("a=@tkInteger:1","b=@tkUString:""q""",))"},
      {TValue::From(std::array<int16_t, 2>{3, 4}), false, R"(#2[@tkInteger:"3","4"])"},
      {TValue::From(int32_t(-5)), true, "@tkInteger:-5"},
      {TValue::From(uint64_t(18446744073709551615ull)), false, "18446744073709551615"},
      {TValue::From(TEnumSet<EMode>{EMode::mode_fast, EMode::mode_slow}), true, "@tkSet:3"},
      {TValue::From(false), true, "@tkEnumeration:0"},
      {TValue::From(u'\u00e9'), false, "é"},
      {TValue(), true, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(tvalue_to_string(c.value, c.with_kind), c.text);
}

TEST(ValueConversions, FloatsInGeneralFormatWithFifteenDigits) {
  struct Case {
    double value;
    const char* text;
  };
  // Up to 15 significant digits are kept. 123456789012345 fills all 15 before the point and stays
  // plain, while 1e15 would need a sixteenth and switches to an exponent. On the small side
  // 0.00001 is still plain, but 0.000001234 is not.
  const Case cases[] = {
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {100, "100"},
      {123456789012345.0, "123456789012345"},
      {1e15, "1E15"},
      {1.5e20, "1.5E20"},
      {0.00001, "0.00001"},
      {0.000001234, "1.234E-6"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3 * 1e-10, "6.66666666666667E-11"},
      {0, "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(tvalue_to_string(TValue::From(c.value), false), c.text);
  // The float is widened to double before it is written, so the rounding error of 0.1f becomes
  // visible within the 15 digits.
  EXPECT_EQ(tvalue_to_string(TValue::From(0.1f), false), "0.100000001490116");
}

TEST(ValueConversions, KindCheckOnRead) {
  TValue big = TValue::From(int64_t(0));
  // Kinds 1 and 16 are interchangeable on reading: here the smaller kind goes into an int64_t,
  // below the larger one goes into an int32_t.
  EXPECT_TRUE(tvalue_from_json(big, json::parse(R"({"tk":1,"v":-42})")));
  EXPECT_EQ(big.AsType<int64_t>(), -42);

  TValue small = TValue::From(int32_t(0));
  EXPECT_TRUE(tvalue_from_json(small, json::parse(R"({"tk":16,"v":7})")));
  EXPECT_EQ(small.AsType<int32_t>(), 7);

  TValue text = TValue::From("keep");
  // The stated kind is compared before the content is used, so this fails although "new" is a
  // proper string. The same content without "tk" is accepted below.
  EXPECT_FALSE(tvalue_from_json(text, json::parse(R"({"tk":1,"v":"new"})")));
  EXPECT_EQ(text.AsType<std::string>(), "keep");
  EXPECT_TRUE(tvalue_from_json(text, json::parse(R"({"v":"new"})")));
  EXPECT_EQ(text.AsType<std::string>(), "new");

  TValue word = TValue::From(uint16_t(0));
  // Ordinals are cut to the size of the target without an error: 65537 is 65536 + 1, which leaves
  // 1.
  EXPECT_TRUE(tvalue_from_json(word, json::parse(R"({"v":65537})")));
  EXPECT_EQ(word.AsType<uint16_t>(), 1) << "the low 16 bits";
}

TEST(ValueConversions, RecordReadFillsMatchingFieldsEvenWhenFieldCountDiffers) {
  TValue pair = TValue::From(TPair{1, "old"});
  // "nf" is 3 while TPair has 2 fields, so the result is false, yet "b" is found by its name and
  // stored. The unknown "zz" is passed over and the absent "a" keeps its value.
  EXPECT_FALSE(tvalue_from_json(pair, json::parse(R"({"v":{"b":{"v":"new"},"zz":{"v":3}},"nf":3})")));
  EXPECT_EQ(pair.AsType<TPair>().a, 1);
  EXPECT_EQ(pair.AsType<TPair>().b, "new");

  // A field that fails keeps its value; the others are read.
  EXPECT_TRUE(tvalue_from_json(pair, json::parse(R"({"v":{"a":{"tk":18,"v":"x"},"b":{"v":"b2"}},"nf":2})")));
  // The mismatched kind of "a" does not make the whole read fail; the caller gets true and the old
  // 1.
  EXPECT_EQ(pair.AsType<TPair>().a, 1);
  EXPECT_EQ(pair.AsType<TPair>().b, "b2");
}

TEST(ValueConversions, ArrayReads) {
  TValue list = TValue::From(std::vector<int32_t>{9, 9});
  EXPECT_TRUE(tvalue_from_json(list, json::parse(R"({"ni":0})")));
  EXPECT_EQ(list.AsType<std::vector<int32_t>>(), std::vector<int32_t>({9, 9})) << "ni 0 keeps the value";

  // The old {9, 9} is already gone when the second element fails, so the list ends up with just
  // the first new element.
  EXPECT_FALSE(tvalue_from_json(list, json::parse(R"({"v":[{"v":1},{"v":"x"},{"v":3}],"ni":3,"itk":1})")));
  EXPECT_EQ(list.AsType<std::vector<int32_t>>(), (std::vector<int32_t>{1})) << "cut before the failing element";

  // The element kind is checked before the list is changed, hence it still holds the 1 from the
  // previous step.
  EXPECT_FALSE(tvalue_from_json(list, json::parse(R"({"v":[{"v":"a"}],"ni":1,"itk":18})")));
  EXPECT_EQ(list.AsType<std::vector<int32_t>>(), (std::vector<int32_t>{1})) << "element kind mismatch";

  using Range = std::array<int32_t, 2>;
  TValue range = TValue::From(Range{1, 2});
  // A fixed array cannot take another length: one element for two places is refused and both old
  // values remain.
  EXPECT_FALSE(tvalue_from_json(range, json::parse(R"({"v":[{"v":5}],"ni":1,"itk":1})")));
  EXPECT_EQ(range.AsType<Range>(), (Range{1, 2}));

  TValue pairs = TValue::From(std::vector<TPair>{});
  // The first name belongs to no described type, and the one after it to a type other than the
  // element type. Both are refused before anything is added, so the length stays 0.
  const char* unknown = R"({"v":[{"v":{"a":{"v":1}},"nf":2}],"ni":1,"itk":14,"iqn":"tests.values.TNone"})";
  EXPECT_FALSE(tvalue_from_json(pairs, json::parse(unknown)));
  const char* other = R"({"v":[{"v":{"a":{"v":1}},"nf":2}],"ni":1,"itk":14,"iqn":"tests.values.TSettings"})";
  EXPECT_FALSE(tvalue_from_json(pairs, json::parse(other)));
  EXPECT_EQ(pairs.GetArrayLength(), 0u);
  // "nf" is compared with the field count of the type, not with the fields present: 2 is accepted
  // though only "a" is given.
  const char* known = R"({"v":[{"v":{"a":{"v":1}},"nf":2}],"ni":1,"itk":14,"iqn":"tests.values.TPair"})";
  EXPECT_TRUE(tvalue_from_json(pairs, json::parse(known)));
  ASSERT_EQ(pairs.GetArrayLength(), 1u);
  EXPECT_EQ(pairs.AsType<std::vector<TPair>>()[0].a, 1);
}

TEST(ValueConversions, BrokenDocumentsAreRefused) {
  // A number is not taken from a string or an array, and a "tk" that is present has to be a
  // number; null does not count as absent.
  const char* documents[] = {R"([])", R"(5)", R"({"v":"5"})", R"({"v":[1]})", R"({"tk":"x","v":1})",
                             R"({"tk":null,"v":1})"};
  for (const char* d : documents) {
    // A fresh target for each document keeps one failure from hiding a change made by another.
    TValue number = TValue::From(int32_t(3));
    EXPECT_FALSE(tvalue_from_json(number, json::parse(d))) << d;
    EXPECT_EQ(number.AsType<int32_t>(), 3) << d;
  }
  TValue list = TValue::From(std::vector<int32_t>{});
  EXPECT_FALSE(tvalue_from_json(list, json::parse(R"({"v":{"a":1},"ni":1,"itk":1})")));
  TValue record = TValue::From(TPair{});
  EXPECT_FALSE(tvalue_from_json(record, json::parse(R"({"v":[],"nf":"2"})")));
  TValue flag = TValue::From(false);
  // A number other than 0 or 1 is accepted for a bool, and 2 reads as true.
  EXPECT_TRUE(tvalue_from_json(flag, json::parse(R"({"v":2})")));
  EXPECT_TRUE(flag.AsType<bool>());
}

TEST(ValueConversions, Equality) {
  struct Case {
    TValue a, b;
    bool strict;
    bool equal;
  };
  // Strict comparison wants the same type, so int32_t 5 differs from int64_t 5. Loose comparison
  // crosses number types and matches whole numbers with their text, but not 2.5 with "2.5". Sets
  // equal only sets, even where the stored bits match a number, and a vector never equals a fixed
  // array here. Two empty values or two null pointers are unequal.
  const Case cases[] = {
      {TValue::From(5), TValue::From("5"), false, true},
      {TValue::From(5), TValue::From("five"), false, false},
      {TValue::From(5), TValue::From("5"), true, false},
      {TValue::From(5), TValue::From(int64_t(5)), false, true},
      {TValue::From(5), TValue::From(int64_t(5)), true, false},
      {TValue::From(5), TValue::From(5.0), false, true},
      {TValue::From(true), TValue::From(1), false, true},
      {TValue::From(2.5), TValue::From(2.5f), false, true},
      {TValue::From(2.5), TValue::From(2), false, false},
      {TValue::From(2.0), TValue::From(2), false, true},
      {TValue::From(2.5), TValue::From("2.5"), false, false},
      {TValue::From("5"), TValue::From(5), false, true},
      {TValue::From("Abc"), TValue::From("abc"), false, false},
      {TValue::From('x'), TValue::From(int64_t(120)), false, true},
      {TValue::From(TEnumSet<EMode>{EMode::mode_slow}), TValue::From(TEnumSet<EMode>{EMode::mode_slow}), true, true},
      {TValue::From(TEnumSet<EMode>{EMode::mode_slow}), TValue::From(TEnumSet<EMode>{}), true, false},
      {TValue::From(TEnumSet<EMode>{EMode::mode_slow}), TValue::From(uint16_t(2)), false, false},
      {TValue::From(TPair{1, "x"}), TValue::From(TPair{1, "x"}), true, true},
      {TValue::From(TPair{1, "x"}), TValue::From(TPair{1, "y"}), true, false},
      {TValue::From(TPair{1, "x"}), TValue::From(1), false, false},
      {TValue::From(std::vector<int>{1, 2}), TValue::From(std::vector<int>{1, 2}), true, true},
      {TValue::From(std::vector<int>{1, 2}), TValue::From(std::vector<int>{1}), true, false},
      {TValue::From(std::vector<int>{1, 2}), TValue::From(std::vector<int64_t>{1, 2}), false, true},
      {TValue::From(std::vector<int>{1, 2}), TValue::From(std::array<int, 2>{1, 2}), false, false},
      {TValue::From(std::array<int, 2>{1, 2}), TValue::From(std::array<int, 2>{1, 2}), true, true},
      {TValue::From(std::array<int, 2>{1, 2}), TValue::From(std::array<int, 2>{1, 3}), true, false},
      {TValue(), TValue(), false, false},
      {TValue::From(static_cast<void*>(nullptr)), TValue::From(static_cast<void*>(nullptr)), false, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(tvalue_equals(c.a, c.b, c.strict), c.equal)
        << "case " << i << ": " << tvalue_to_string(c.a, true) << " vs " << tvalue_to_string(c.b, true);
  }
}

TEST(ValueConversions, Defaults) {
  struct Case {
    TTypeKind kind;
    bool ok;
    const TTypeInfo* type;
    // A std::string and not a const char*, because the default for tkChar is a single zero
    // character, which a C string would lose.
    std::string text;
  };
  const Case cases[] = {
      {TTypeKind::tkInteger, true, &type_info_of<int32_t>(), "0"},
      {TTypeKind::tkInt64, true, &type_info_of<int64_t>(), "0"},
      {TTypeKind::tkEnumeration, true, &type_info_of<bool>(), "0"},
      {TTypeKind::tkFloat, true, &type_info_of<long double>(), "0"},
      {TTypeKind::tkUString, true, &type_info_of<std::string>(), ""},
      {TTypeKind::tkLString, true, &type_info_of<std::string>(), ""},
      {TTypeKind::tkChar, true, &type_info_of<std::string>(), std::string(1, '\0')},
      {TTypeKind::tkPointer, true, &type_info_of<void*>(), "$0000000000000000"},
      {TTypeKind::tkSet, false, &type_info_of<int16_t>(), "7"},
      {TTypeKind::tkRecord, false, &type_info_of<int16_t>(), "7"},
      {TTypeKind::tkUnknown, true, &type_info_of<int16_t>(), "7"},
  };
  for (const Case& c : cases) {
    // Starting with int16_t 7 shows whether the value was replaced. Sets and records are refused
    // and keep it; tkUnknown keeps it as well but reports success.
    TValue v = TValue::From(int16_t(7));
    EXPECT_EQ(tvalue_default(c.kind, v), c.ok) << type_kind_name(c.kind);
    // Types are compared by address, so this relies on type_info_of returning the same object for
    // the same type.
    EXPECT_EQ(v.TypeInfo(), c.type) << type_kind_name(c.kind);
    EXPECT_EQ(tvalue_to_string(v, false), c.text);
  }
}

TEST(ValueConversions, RawOrdinalStorage) {
  struct Case {
    TValue value;
    bool ok;
    size_t size;
    uint64_t bits;
  };
  // Bits are not sign-extended: int8_t -1 gives 0xFF, not 64 ones. A double gives its IEEE
  // pattern. Three-byte arrays and strings are refused, but their size is still reported.
  const Case cases[] = {
      {TValue::From(int8_t(-1)), true, 1, 0xFF},
      {TValue::From(uint16_t(0xBEEF)), true, 2, 0xBEEF},
      {TValue::From(EMode::mode_slow), true, 4, 1},
      {TValue::From(-1.0), true, 8, 0xBFF0000000000000ull},
      {TValue::From(std::array<uint8_t, 3>{1, 2, 3}), false, 3, 0},
      {TValue::From(std::string("12345678")), false, sizeof(std::string), 0},
      {TValue(), false, 0, 0},
  };
  for (const Case& c : cases) {
    // The 99s show that both outputs are written on failure too: bits become 0 and size the real
    // size.
    uint64_t bits = 99;
    size_t size = 99;
    EXPECT_EQ(tvalue_ordinal_bits(c.value, bits, size), c.ok) << tvalue_to_string(c.value, true);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(bits, c.bits);
  }

  TValue word = TValue::From(uint16_t(0));
  // Only the low two bytes fit into the uint16_t, so 0x12345678 is stored as 0x5678 and still
  // counts as success.
  EXPECT_TRUE(tvalue_set_ordinal(word, 0x12345678));
  EXPECT_EQ(word.AsType<uint16_t>(), 0x5678);
  TValue text = TValue::From("x");
  EXPECT_FALSE(tvalue_set_ordinal(text, 1));
  EXPECT_EQ(text.AsType<std::string>(), "x");
  // An empty value has no type and so no storage for the bits.
  TValue empty;
  EXPECT_FALSE(tvalue_set_ordinal(empty, 1));

  // The array that is refused as an ordinal above can be copied out as bytes; strings and empty
  // values give an empty list.
  EXPECT_EQ(tvalue_to_bytes(TValue::From(std::array<uint8_t, 3>{1, 2, 3})), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_TRUE(tvalue_to_bytes(TValue::From(std::string("abc"))).empty());
  EXPECT_TRUE(tvalue_to_bytes(TValue()).empty());
}

}  // namespace
}  // namespace zuv
