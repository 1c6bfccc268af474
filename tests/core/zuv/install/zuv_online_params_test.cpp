/*
 * Checks the parameter list that requests are encoded from and answers are decoded into. Items are
 * kept sorted by name while each remembers its arrival index, and encoding or decoding also
 * records where it lies in the text. The tests go from adding and replacing items through binary
 * values and answer lines to the conversion of single values and their hash. A value is held raw
 * together with its encoding, so reading one back depends on both.
 */
#include "core/zuv/install/zuv_online_params.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/crypto/lookup3.h"
#include "support/bytes.h"
#include "support/raised.h"

namespace zuv {
namespace {

using zuv::testing::counting_bytes;
using zuv::testing::raised;

// The encoding has to be set before encode_post_value is called, which reads it from the item and
// raises an exception when it is unspecified.
TPostParam param(std::string key, std::string_view text, EEncodingFormat encoding = EF_URL) {
  TPostParam p;
  p.Key = std::move(key);
  p.Encoding = encoding;
  encode_post_value(p, text);
  return p;
}

TEST(PostParams, KeepNamesSortedAndCountArrivals) {
  TpostParams list = TpostParams::CreateCaseSens();
  TPostParam b = param("b", "2");
  TPostParam a = param("a", "1");
  // The result tells whether the name was new: true here, false further down when "b" is set
  // again. Arrival and order differ on purpose, "b" getting index 0 and "a" index 1 although "a"
  // is encoded first.
  EXPECT_TRUE(list.AddOrSetParam(b));
  EXPECT_TRUE(list.AddOrSetParam(a));
  EXPECT_EQ(list.Encode(), "a=1&b=2");
  // Adding new names does not count as a change; replacing an item does.
  EXPECT_FALSE(list.Changed());
  TPostParam found;
  ASSERT_TRUE(list.find("a", found));
  EXPECT_EQ(found.index, 1);
  ASSERT_TRUE(list.find("b", found));
  EXPECT_EQ(found.index, 0);

  TPostParam again = param("b", "x y", EF_BASE64);
  // The replacing item is taken whole, its index included, so "b" has 7 afterwards instead of its
  // old 0.
  again.index = 7;
  EXPECT_FALSE(list.AddOrSetParam(again));
  EXPECT_TRUE(list.Changed());
  EXPECT_EQ(list.Count(), 2u);
  ASSERT_TRUE(list.find("b", found));
  EXPECT_EQ(found.Encoding, EF_BASE64);
  EXPECT_EQ(found.index, 7);
  std::string text;
  EXPECT_TRUE(list.ReadStrParam("b", text));
  EXPECT_EQ(text, "x y");
  EXPECT_FALSE(list.HaveParam("B"));
  EXPECT_FALSE(list.ReadStrParam("c", text));
  // A failed read empties the text, which still held "x y" from the read before.
  EXPECT_EQ(text, "");

  TpostParams blind = TpostParams::CreateIgnoreCase();
  // Assign brings over the items but not the way names are compared: the copy finds "B" where the
  // source did not.
  blind.Assign(list);
  EXPECT_TRUE(blind.HaveParam("B"));
  EXPECT_TRUE(blind.RemoveParam("A"));
  EXPECT_FALSE(blind.RemoveParam("A"));
  // Encode writes the base64 text of "x y" with no marker for its encoding.
  EXPECT_EQ(blind.Encode(), "b=eCB5");
}

TEST(PostParams, EncodeBinaryValuesWithTheirLength) {
  TPostParam bin;
  bin.Key = "name";
  const std::string bytes = counting_bytes(300);
  bin.SetBinData(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  TPostParam empty;
  empty.Key = "e";
  empty.SetBinData({});
  TpostParams list = TpostParams::CreateCaseSens();
  list.AddOrSetParam(bin);
  list.AddOrSetParam(empty);
  // The length is written in hexadecimal, 300 being 12c, and a value without bytes gets no digits
  // at all.
  EXPECT_EQ(list.Encode(), "e=[bin+]&name=[bin+12c]" + bytes);
  TPostParam placed;
  // Looked up only after Encode, which is what sets the positions. "e=[bin+]&" takes 9 bytes, and
  // "name=[bin+12c]" another 14 before the 300 bytes of the value.
  ASSERT_TRUE(list.find("name", placed));
  EXPECT_EQ(placed.start_pos, 9);
  EXPECT_EQ(placed.next_pos, 9 + 14 + 300);
  // 327 bytes are reserved, more than the 314 that this item takes up when encoded.
  EXPECT_EQ(bin.AllocForEncoding(), 4 + 1 + 300 + 22);
}

TEST(PostParams, DecodeAnswerLines) {
  // The blank first line is skipped and the "*" before "-x" is not part of the name. Only the
  // first "=" splits a line, so the value of "line" keeps its "=" and "&", and "bare" gets an
  // empty value. The single bytes E9 are not valid UTF-8 and are read as "é".
  const std::string text = "\r\n*-x==?B64?=aGk=\r\ny=2\ntitle==?URL?=A%20b\nline=a=1&b=2\nbare\nz=\xE9t\xE9\ny=3";
  TpostParams list = TpostParams::CreateCaseSens();
  // Counts the lines read, not the items left: "y" comes twice, so seven lines give six items.
  EXPECT_EQ(list.Decode(text.data(), text.data() + text.size()), 7);
  struct Case {
    std::string key;
    EEncodingFormat encoding;
    std::string value;
  };
  const Case cases[] = {
      {"-x", EF_BASE64, "hi"},          {"y", EF_UNSPECIFIED, "3"},      {"title", EF_URL, "A b"},
      {"line", EF_UNSPECIFIED, "a=1&b=2"}, {"bare", EF_UNSPECIFIED, ""}, {"z", EF_UNSPECIFIED, "été"},
  };
  EXPECT_EQ(list.Count(), std::size(cases));
  for (const Case& c : cases) {
    TPostParam item;
    ASSERT_TRUE(list.find(c.key, item)) << c.key;
    EXPECT_EQ(item.Encoding, c.encoding) << c.key;
    EXPECT_EQ(decode_post_value(item), c.value) << c.key;
  }
  // The later "y" replaced the earlier one, position and all.
  TPostParam y;
  ASSERT_TRUE(list.find("y", y));
  EXPECT_EQ(y.index, 6);
  // The position is that of the name, not of the value: "y=3" is the last three bytes.
  EXPECT_EQ(y.start_pos, static_cast<int64_t>(text.size() - 3));

  const std::string two = "x==?B64?=aGk=\r\ny=2";
  TpostParams pair = TpostParams::CreateCaseSens();
  pair.Decode(two.data(), two.data() + two.size());
  std::string raw;
  int32_t position = 0;
  ASSERT_TRUE(pair.ReadStrParam("y", raw, position));
  // The first line has 13 bytes and its line end 2, so "y" starts at 15.
  EXPECT_EQ(position, 15);
  ASSERT_TRUE(pair.ReadB64Param("x", raw, position));
  EXPECT_EQ(raw, "hi");
  EXPECT_EQ(position, 0);
  EXPECT_FALSE(pair.ReadB64Param("missing", raw));

  // What comes before the first "=" is empty, so the line has no name and is not counted.
  const std::string none = "\r\n==?&&";
  TpostParams empty = TpostParams::CreateCaseSens();
  EXPECT_EQ(empty.Decode(none.data(), none.data() + none.size()), 0);
  EXPECT_EQ(empty.Count(), 0u);
}

// Lines decoded into a list that holds items already: a name read again
// replaces the list's item of that name (the last reading wins), the others
// stay, and the list stays in the order of its names.
TEST(PostParams, DecodeIntoAFilledListReplacesOnlyTheNamesRead) {
  TpostParams list = TpostParams::CreateCaseSens();
  const std::string first = "b=1\nd=1\nf=1";
  list.Decode(first.data(), first.data() + first.size());
  const std::string second = "f=2\na=2\nd=2\nd=3\ne=2";
  // Five lines are read although "d" comes twice; the list ends with five items because "b" stays
  // from the first text.
  EXPECT_EQ(list.Decode(second.data(), second.data() + second.size()), 5);
  std::vector<std::pair<std::string, std::string>> items;
  for (const TPostParam& item : list.Items()) items.emplace_back(item.Key, decode_post_value(item));
  const std::vector<std::pair<std::string, std::string>> expected{
      {"a", "2"}, {"b", "1"}, {"d", "3"}, {"e", "2"}, {"f", "2"}};
  EXPECT_EQ(items, expected);
}

TEST(PostParams, ValuesConvertByTheirEncoding) {
  TPostParam p;
  p.Encoding = EF_UNSPECIFIED;
  p.RawValue = "\xFF\x41";  // not UTF-8: byte by byte
  EXPECT_EQ(decode_post_value(p), "\xC3\xBF" "A");
  p.Encoding = EF_BASE64;
  p.RawValue = "!!!";
  EXPECT_EQ(decode_post_value(p), "");
  EXPECT_EQ(param("k", "x y&é").RawValue, "x+y%26%C3%A9");
  EXPECT_EQ(param("k", "hi", EF_BASE64).RawValue, "aGk=");
  EXPECT_EQ(param("k", "é", EF_BINARY).RawValue, "é");

  const std::string invalid = "[POST PARAMETER] Invalid encoding.";
  TPostParam unspecified;
  // A new item has no encoding yet. Decoding accepts that, as shown above, but encoding a value
  // needs a definite choice.
  EXPECT_EQ(raised<EPostParamException>([&] { encode_post_value(unspecified, "x"); }), invalid);
  TPostParam broken;
  // A number outside the named encodings must raise the same error from each of the three
  // functions that depend on it.
  broken.Encoding = static_cast<EEncodingFormat>(9);
  EXPECT_EQ(raised<EPostParamException>([&] { broken.AllocForEncoding(); }), invalid);
  EXPECT_EQ(raised<EPostParamException>([&] { decode_post_value(broken); }), invalid);
  std::string buffer;
  int64_t pos = 0;
  EXPECT_EQ(raised<EPostParamException>([&] { broken.Encode(buffer, pos); }), invalid);
}

TEST(PostParams, OnlyCacheKeyFieldsHash) {
  TPostParam a = param("a", "1");
  // Zero stands for an item that takes no part in the cache key, whatever its value.
  EXPECT_EQ(a.KVHash(), 0u);
  a.CacheKey = true;
  // The hash runs over the name, "=" and the value, three bytes here, with a start value of 0.
  EXPECT_EQ(a.KVHash(), hashlittle("a=1", 3, 0));
  TPostParam other = param("a", "2");
  other.CacheKey = true;
  EXPECT_NE(other.KVHash(), a.KVHash());
}

}  // namespace
}  // namespace zuv
