/*
 * Tests a JSON reader that limits nesting and reports a refusal as a result value. Every text of
 * the refusal table is read into both nlohmann::json and ordered_json through read(). Accepted
 * documents are then compared with what nlohmann's own parser builds.
 */
#include "core/text/json_limits.h"

#include <gtest/gtest.h>

#include <string>

#include "support/hostile_json.h"

namespace zuv {
namespace {

using testing::deep_document;

// nested(2) gives [[]], so the depth equals the number of open brackets.
std::string nested(int depth) { return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']'); }

// A refused document must be left discarded, and an accepted one must not be. The trace shows 80
// characters only, because some texts are very long.
template <class Json>
EJsonRead read(const std::string& text, const TJsonReadOptions& options = {}) {
  Json doc;
  const EJsonRead result = read_json(text, doc, options);
  EXPECT_EQ(doc.is_discarded(), result != EJsonRead::jr_ok) << text.substr(0, 80);
  return result;
}

TEST(JsonReader, RefusesWhatIsNoJsonOrNestsTooDeep) {
  TJsonReadOptions comments;
  comments.ignore_comments = true;
  TJsonReadOptions leading;
  // With this option reading ends after the first value, so even a broken second one does no harm.
  leading.leading_value = true;
  TJsonReadOptions shallow;
  // Only arrays and objects count as levels: [[1]] has two and passes, [[[1]]] has three.
  shallow.max_depth = 2;
  // A text that is both too deep and cut short is reported as too deep, since the limit is passed
  // long before the end is reached.
  const struct {
    const char* name;
    std::string text;
    TJsonReadOptions options;
    EJsonRead result;
  } cases[] = {
      {"an object", R"({"a":[1,{"b":null}]})", {}, EJsonRead::jr_ok},
      {"a scalar", "3", {}, EJsonRead::jr_ok},
      {"nothing", "", {}, EJsonRead::jr_not_json},
      {"cut short", R"({"a":)", {}, EJsonRead::jr_not_json},
      {"two values", "{} {}", {}, EJsonRead::jr_not_json},
      {"the first of two values", "{} {", leading, EJsonRead::jr_ok},
      {"no UTF-8", "\"\xFF\"", {}, EJsonRead::jr_not_json},
      {"a comment", "{/* c */\"a\":1}", {}, EJsonRead::jr_not_json},
      {"a comment taken as blank", "{/* c */\"a\":1}", comments, EJsonRead::jr_ok},
      {"at the limit", nested(kJsonMaxDepth), {}, EJsonRead::jr_ok},
      {"one level past it", nested(kJsonMaxDepth + 1), {}, EJsonRead::jr_too_deep},
      {"two levels of two", "[[1]]", shallow, EJsonRead::jr_ok},
      {"three levels of two", "[[[1]]]", shallow, EJsonRead::jr_too_deep},
      {"a first member 60,000 deep", deep_document(60000), {}, EJsonRead::jr_too_deep},
      {"deep and cut short", std::string(200000, '['), {}, EJsonRead::jr_too_deep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read<nlohmann::json>(c.text, c.options), c.result);
    EXPECT_EQ(read<nlohmann::ordered_json>(c.text, c.options), c.result);
  }
  EXPECT_EQ(json_refusal_text(EJsonRead::jr_too_deep), "nested deeper than 64 levels");
  EXPECT_EQ(json_refusal_text(EJsonRead::jr_not_json), "no JSON");
}

// What the reader builds is what nlohmann's own parser builds: the members'
// order, a repeated name's later value at the earlier one's place (in small
// objects and in those searched through an index), every kind of value.
TEST(JsonReader, BuildsTheDocumentTheParserBuilds) {
  std::string wide = "{";
  // Forty members share 25 names, so m0 to m14 appear twice; m3 then gets a third value of another
  // kind.
  for (int i = 0; i < 40; ++i) wide += "\"m" + std::to_string(i % 25) + "\":" + std::to_string(i) + ",";
  wide += "\"m3\":[true,false,null]}";
  const std::string texts[] = {
      R"({"z":1,"a":2,"m":{"y":[1,2,{"q":"x"}],"b":null}})",
      R"({"a":1,"b":2,"a":3})",
      wide,
      R"([-1, 18446744073709551615, 1.5e300, "\u00e9\ud83c\udfac\n", true, {}, []])",
      R"("just a string")",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    nlohmann::ordered_json ordered;
    ASSERT_EQ(read_json(text, ordered), EJsonRead::jr_ok);
    // The dumps are compared because they also show the order of the members, which plain json
    // does not keep.
    EXPECT_EQ(ordered.dump(), nlohmann::ordered_json::parse(text).dump());
    nlohmann::json plain;
    ASSERT_EQ(read_json(text, plain), EJsonRead::jr_ok);
    EXPECT_EQ(plain, nlohmann::json::parse(text));
  }
}

TEST(JsonReader, AWideOrderedObjectKeepsEveryMemberOnce) {
  // With a linear search for each new name, this many members would need about 20 billion
  // comparisons, so the test also guards against quadratic run time.
  constexpr int kMembers = 200000;
  std::string text = "{";
  for (int i = 0; i < kMembers; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"k0\":-1}";
  nlohmann::ordered_json doc;
  ASSERT_EQ(read_json(text, doc), EJsonRead::jr_ok);
  // The repeated k0 adds no member: it keeps the first place and takes the later value, -1.
  ASSERT_EQ(doc.size(), static_cast<size_t>(kMembers));
  EXPECT_EQ(doc.begin().key(), "k0");
  EXPECT_EQ(doc.begin().value(), -1);
  EXPECT_EQ((--doc.end()).key(), "k" + std::to_string(kMembers - 1));
}

}  // namespace
}  // namespace zuv
