/*
 * Exercises a binary container that stores described records, either by position under a layout
 * signature or by field name, with an optional digest over the body. The describe macros supply
 * the type information that rtti_save_record and rtti_load_record walk, and the save and load
 * helpers carry a value to a byte string and back. Some tests compare exact bytes or patch saved
 * ones, and others wrap hand-made entries with named_entry and by_name_container to reach input
 * the writer does not produce. The records in rech_v1 and rech_v2 differ on purpose, so that
 * saving one and loading the other shows what is adapted, skipped or refused in strict mode.
 */
#include "core/files/utils_rtti_storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/crypto/lookup3.h"
#include "core/text/encodings.h"
#include "support/raised.h"

namespace rech_test {

// The enumerators count from 0 and a set keeps one bit for each, so {f0, f2} is stored as 0x5.
enum class EFlag : uint8_t { f0, f1, f2, f3 };
ZUV_DESCRIBE_ENUM(EFlag, "tests.rech", f0, f1, f2, f3)

struct TPoint {
  // Holds no strings or arrays, so a vector of it covers elements of plain data, in contrast to
  // TItem, whose members own memory.
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const TPoint&) const = default;
};
ZUV_DESCRIBE_RECORD(TPoint, "tests.rech", x, y)

struct TInner {
  std::string label;
  int32_t value = 0;
  bool operator==(const TInner&) const = default;
};
ZUV_DESCRIBE_RECORD(TInner, "tests.rech", label, value)

struct TItem {
  int32_t id = 0;
  std::string name;
  std::vector<std::string> tags;
  bool operator==(const TItem&) const = default;
};
ZUV_DESCRIBE_RECORD(TItem, "tests.rech", id, name, tags)

struct TMessage {
  // Brings the supported field shapes together: strings, plain values, a set, nested records with
  // and without strings, and fixed and growing arrays of both sorts. A new kind of field belongs
  // here and in sample_message, so that the round trip covers it.
  std::string hdr;
  int64_t serial = 0;
  bool flag = false;
  double ratio = 0;
  char16_t letter = u'a';
  zuv::TEnumSet<EFlag> flags;
  TInner inner;
  TPoint point;
  std::vector<TItem> items;
  std::vector<TPoint> points;
  std::array<int16_t, 3> triple{};
  std::array<std::string, 2> pair;
  std::vector<std::string> names;
  bool operator==(const TMessage&) const = default;
};
ZUV_DESCRIBE_RECORD(TMessage, "tests.rech", hdr, serial, flag, ratio, letter, flags, inner, point, items,
                    points, triple, pair, names)

struct TSmall {
  // Two fields keep the stored form short enough to write out byte by byte; the format and header
  // tests depend on this layout.
  int32_t n = 0;
  std::string s;
};
ZUV_DESCRIBE_RECORD(TSmall, "tests.rech", n, s)

struct TRaw {
  uint8_t bytes[3];
};
ZUV_DESCRIBE_OPAQUE(TRaw, "tests.rech")

struct TRawFirst {
  TRaw raw{};
  int32_t n = 0;
  std::string s;
};
ZUV_DESCRIBE_RECORD(TRawFirst, "tests.rech", raw, n, s)

struct TRawLater {
  int32_t n = 0;
  // Follows the four-byte n, so it sits at offset 4, while in TRawFirst the same field is at
  // offset 0. The signature test relies on that difference.
  TRaw raw{};
  std::string s;
};
ZUV_DESCRIBE_RECORD(TRawLater, "tests.rech", n, raw, s)

struct TSecret {
  int32_t id = 0;
  std::string secret;
  bool operator==(const TSecret&) const = default;
};
ZUV_DESCRIBE_RECORD(TSecret, "tests.rech", id, secret)

struct TNestedArrays {
  // An array whose elements are arrays themselves, which the writer refuses.
  std::vector<std::vector<int32_t>> grid;
};
ZUV_DESCRIBE_RECORD(TNestedArrays, "tests.rech", grid)

struct TStaticOfArrays {
  std::array<std::vector<int32_t>, 2> rows;
};
ZUV_DESCRIBE_RECORD(TStaticOfArrays, "tests.rech", rows)

struct TNode {
  std::string label;
  // The record contains itself through the vector, so its nesting depth depends on the data and
  // not on the type.
  std::vector<TNode> children;
};
ZUV_DESCRIBE_RECORD(TNode, "tests.rech", label, children)

struct TLists {
  std::vector<int32_t> numbers;
  std::vector<std::string> words;
  std::vector<TItem> items;
};
ZUV_DESCRIBE_RECORD(TLists, "tests.rech", numbers, words, items)

}  // namespace rech_test

// Two versions of the same records, as two programs would declare them.
namespace rech_v1 {
struct TPerson {
  std::string name;
  // Has no counterpart in the second version and stands between fields that do, so a loader that
  // failed to skip it would misread age and city.
  std::string nickname;
  int32_t age = 0;
  std::string city;
};
ZUV_DESCRIBE_RECORD(TPerson, "tests.rech.v1", name, nickname, age, city)

struct TSized {
  // The two widths are exchanged in the second version, so a single load covers both a value that
  // grows from 4 to 8 bytes and one that shrinks from 8 to 4.
  zuv::TEnumSet<rech_test::EFlag, uint32_t> bits;
  zuv::TEnumSet<rech_test::EFlag, uint64_t> wide;
  std::string tail;
};
ZUV_DESCRIBE_RECORD(TSized, "tests.rech.v1", bits, wide, tail)

struct TArrays {
  std::array<int32_t, 6> numbers{};
  std::array<std::string, 6> words;
  std::string tail;
};
ZUV_DESCRIBE_RECORD(TArrays, "tests.rech.v1", numbers, words, tail)

struct TPart {
  // The second version keeps a and s, the first two fields. Loading by position therefore fills
  // those and finds b and extra left over.
  int32_t a = 0;
  std::string s;
  int32_t b = 0;
  std::string extra;
};
ZUV_DESCRIBE_RECORD(TPart, "tests.rech.v1", a, s, b, extra)

struct TWhole {
  TPart part;
  std::string tail;
};
ZUV_DESCRIBE_RECORD(TWhole, "tests.rech.v1", part, tail)
}  // namespace rech_v1

namespace rech_v2 {
struct TPerson {
  // Differs from the first version in place and in letter case, and must still receive the stored
  // city.
  std::string CITY;
  std::string name;
  int32_t age = 0;
};
ZUV_DESCRIBE_RECORD(TPerson, "tests.rech.v2", CITY, name, age)

struct TSized {
  zuv::TEnumSet<rech_test::EFlag, uint64_t> bits;
  zuv::TEnumSet<rech_test::EFlag, uint32_t> wide;
  std::string tail;
};
ZUV_DESCRIBE_RECORD(TSized, "tests.rech.v2", bits, wide, tail)

struct TArrays {
  std::array<int32_t, 4> numbers{};
  std::array<std::string, 4> words;
  std::string tail;
};
ZUV_DESCRIBE_RECORD(TArrays, "tests.rech.v2", numbers, words, tail)

struct TPart {
  int32_t a = 0;
  std::string s;
};
ZUV_DESCRIBE_RECORD(TPart, "tests.rech.v2", a, s)

struct TWhole {
  TPart part;
  std::string tail;
};
ZUV_DESCRIBE_RECORD(TWhole, "tests.rech.v2", part, tail)
}  // namespace rech_v2

namespace {

using namespace zuv;
using namespace rech_test;
using zuv::testing::raised;
using O = ERTTISaveOption;

template <class T>
std::string save(const T& value, TRTTISaveOptions options, TCustomTypeStorages storages = {}) {
  // The stream starts empty, so the result is the container alone, from its RECH mark to the end
  // of the body.
  TMemoryStream s;
  rtti_save_record(value, s, options, storages);
  return s.AsBytes();
}

template <class T>
T load(const std::string& bytes, TRTTISaveOptions options = {}, TCustomTypeStorages storages = {}) {
  // T appears only in the return type, so callers have to name it. Bytes left after the body go
  // unnoticed here; LoadStopsAtTheBodyEnd checks the position itself.
  TMemoryStream s(bytes);
  T value{};
  rtti_load_record(value, s, options, storages);
  return value;
}

TMessage sample_message() {
  TMessage m;
  m.hdr = "ZUVINSTM v1 – état";
  m.serial = -1234567890123;
  m.flag = true;
  m.ratio = 0.75;
  m.letter = u'é';
  m.flags = {EFlag::f1, EFlag::f3};
  m.inner = {"inner ✓", 42};
  m.point = {-3, 9};
  // The empty name, the empty tag list and the 70-character name are edge cases; 70 no longer fits
  // the one-byte count.
  m.items = {{1, "first", {"a", "b"}}, {2, "", {}}, {3, std::string(70, 'x'), {"", "z"}}};
  m.points = {{1, 2}, {3, 4}};
  m.triple = {7, -8, 9};
  m.pair = {"left", "right"};
  m.names = {"one", "", "three"};
  return m;
}

// A container stored by name around a hand-made body.
std::string by_name_container(std::string_view type_name, uint16_t field_count, std::string_view body) {
  // The layout is the mark, the field count with its low byte first, storage type 2 (by name),
  // digest type 0, the UTF-8 tag 1, the type name with its count, the body length and the body.
  // One count byte is written for the name, so it must stay under 64 bytes: TSmall gives 0x86.
  std::string out = "RECH";
  out += static_cast<char>(field_count & 0xFF);
  out += static_cast<char>(field_count >> 8);
  out += '\x02';
  out += '\x00';
  out += '\x01';
  out += static_cast<char>(0x80 | type_name.size());
  out += type_name;
  // The length is taken from the body passed in and is therefore right, so a test fails on the
  // damage inside the body and not on the container around it.
  const auto n = static_cast<uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
  out += body;
  return out;
}

// A field entry of a body stored by name: tag, UTF-8 name, value bytes.
std::string named_entry(uint8_t tag, std::string_view name, std::string_view value) {
  // The name has a one-byte count too: "n" becomes 01 81 and the letter. The value is appended as
  // it stands, which lets callers pass sizes that do not match it.
  std::string out;
  out += static_cast<char>(tag);
  out += '\x01';
  out += static_cast<char>(0x80 | name.size());
  out += name;
  out += value;
  return out;
}

TEST(Lookup3, PublishedCheckValues) {
  struct Case {
    std::string_view key;
    uint32_t initval;
    uint32_t expected;
  };
  // For an empty key the hash is its start value, 0xdeadbeef plus the length and initval. Adding
  // 0xdeadbeef to itself gives 0x1bd5b7dde, which 32 bits cut to 0xbd5b7dde.
  const Case cases[] = {
      {"", 0, 0xdeadbeefu},
      {"", 0xdeadbeefu, 0xbd5b7ddeu},
      {"Four score and seven years ago", 0, 0x17770551u},
      {"Four score and seven years ago", 1, 0xcd628161u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hashlittle(c.key.data(), c.key.size(), c.initval), c.expected) << c.key << " / " << c.initval;
  }
}

TEST(Lookup3, EveryTailLengthUsesEveryByte) {
  // Lengths 1..25 cover the tail cases after zero, one and two full blocks:
  // changing any byte must change the hash.
  const std::string base = "abcdefghijklmnopqrstuvwxyz";
  // A block has 12 bytes, and a last full block is handled as a tail: 12 bytes are all tail, 13
  // are one block and one byte, 25 are two blocks and one byte.
  for (size_t len = 1; len < base.size(); ++len) {
    const uint32_t h = hashlittle(base.data(), len, 0);
    for (size_t i = 0; i < len; ++i) {
      std::string changed = base.substr(0, len);
      changed[i] ^= 0x01;
      EXPECT_NE(hashlittle(changed.data(), len, 0), h) << "length " << len << " byte " << i;
    }
  }
}

TEST(RechFormat, HeaderAndBodyBytesOfASmallRecord) {
  const TSmall small{5, ""};
  const uint32_t sig = rtti_record_signature(type_info_of<TSmall>());
  std::string expected = "RECH";
  // Two fields, storage type 1 (by signature) and no digest. The length is given because the
  // literal contains zero bytes.
  expected += std::string("\x02\x00\x01\x00", 4);
  // The signature is stored with its high byte first, unlike the field count and the body length.
  for (int shift : {24, 16, 8, 0}) expected += static_cast<char>((sig >> shift) & 0xFF);
  // n: tag 1, size 4, the value; s: tag 18, UTF-8 tag, empty count.
  const std::string body("\x01\x84\x05\x00\x00\x00\x12\x01\x80", 9);
  expected += std::string("\x09\x00\x00\x00", 4) + body;
  EXPECT_EQ(save(small, {O::rso_utf8_strings}), expected);

  // UTF-16 strings carry tag 2 and a count of code units.
  const std::string utf16 = save(TSmall{0, "é"}, {});
  // The last five bytes are tag 18, the UTF-16 tag, a count of one unit and U+00E9 with its low
  // byte first.
  EXPECT_EQ(utf16.substr(utf16.size() - 5), std::string("\x12\x02\x81\xE9\x00", 5));

  // 64 UTF-8 bytes need the two-byte count.
  const std::string long64 = save(TSmall{0, std::string(64, 'q')}, {O::rso_utf8_strings});
  // The string's 64 bytes and the three before them make 67. In 40 40 the first byte marks a
  // two-byte count and the second is 64.
  EXPECT_EQ(long64.substr(long64.size() - 67, 3), std::string("\x01\x40\x40", 3));
}

TEST(RechFormat, EmptyArrays) {
  const std::string bytes = save(TLists{}, {O::rso_utf8_strings});
  // Skips the mark and fixed header (8 bytes), the signature (4) and the body length (4).
  const std::string body = bytes.substr(16);
  // Each array: tag 17, its length mark, element kind (+0x80 managed), one
  // dimension, element size, count 0. No string tag without elements; the
  // record elements still carry their field count.
  const std::string expected = std::string("\x11\x04\x00\x00\x00\x01\x01\x84\x80", 9) +
                               std::string("\x11\x04\x00\x00\x00\x92\x01\xa0\x80", 9) + "\x11";
  EXPECT_EQ(body.substr(0, expected.size()), expected);
  // The 4 bytes passed over are the length mark of the third array. 0x8e is kind 14, a record,
  // with the managed bit 0x80 set.
  EXPECT_EQ(body.substr(expected.size() + 4, 2), "\x8e\x01");
  EXPECT_EQ(body.substr(body.size() - 2), "\x80\x83") << "count 0, then 3 fields";
}

TEST(RechFormat, StorageByNameAndDigestHeader) {
  const std::string bytes = save(TSmall{1, "x"}, {O::rso_use_field_names, O::rso_add_hash, O::rso_utf8_strings});
  EXPECT_EQ(bytes.substr(0, 8), std::string("RECH\x02\x00\x02\x01", 8));
  EXPECT_EQ(bytes.substr(8, 8), std::string("\x01\x86TSmall", 8));
  // The 16-byte digest, then the mark, then the first entry with its name.
  EXPECT_EQ(bytes.substr(16 + 16 + 4, 4), std::string("\x01\x01\x81n", 4));
}

TEST(RechFormat, SignatureFollowsTheFieldLayout) {
  // Same kinds and order, but the field without type information moved: its
  // negated offset is part of the signature.
  EXPECT_NE(rtti_record_signature(type_info_of<TRawFirst>()), rtti_record_signature(type_info_of<TRawLater>()));
  // The sets swap their widths between the versions, so field sizes count in the signature and
  // these records cannot be matched by it.
  EXPECT_NE(rtti_record_signature(type_info_of<rech_v1::TSized>()),
            rtti_record_signature(type_info_of<rech_v2::TSized>()));
  // The nested parts have different fields, yet the outer signatures agree. A difference inside a
  // nested managed record therefore shows up only when that record is read.
  EXPECT_EQ(rtti_record_signature(type_info_of<rech_v1::TWhole>()),
            rtti_record_signature(type_info_of<rech_v2::TWhole>()))
      << "nested managed records count as kind 14 of size 0";
}

TEST(RechStorage, RoundTripsUnderEveryOptionSet) {
  const TMessage original = sample_message();
  const TRTTISaveOptions option_sets[] = {
      {},
      {O::rso_utf8_strings, O::rso_add_hash},
      {O::rso_use_field_names},
      {O::rso_use_field_names, O::rso_utf8_strings, O::rso_add_hash},
  };
  for (const TRTTISaveOptions& options : option_sets) {
    const std::string bytes = save(original, options);
    // No options are passed, though the bytes were saved with several sets: the loader learns
    // storage type, digest and string encoding from the data.
    EXPECT_EQ(load<TMessage>(bytes), original) << int(options.bits);
    EXPECT_EQ(load<TMessage>(bytes, {O::rso_strict_mode}), original) << int(options.bits);
  }
}

TEST(RechStorage, LoadStopsAtTheBodyEnd) {
  TMemoryStream s;
  rtti_save_record(sample_message(), s, {O::rso_utf8_strings});
  const int64_t first_end = s.Position();
  rtti_save_record(TSmall{7, "second"}, s, {O::rso_utf8_strings});
  s.SetPosition(0);
  TMessage m;
  rtti_load_record(m, s, {});
  // The second record starts exactly here, so reading too much or too little would make the next
  // load miss its RECH mark.
  EXPECT_EQ(s.Position(), first_end);
  TSmall small;
  rtti_load_record(small, s, {});
  EXPECT_EQ(small.n, 7);
  EXPECT_EQ(small.s, "second");
}

TEST(RechStorage, DynamicArraysOfRecordsAtTheTop) {
  const std::vector<TItem> items = sample_message().items;
  const std::vector<TPoint> points = {{1, 2}, {-1, -2}, {5, 6}};
  for (const TRTTISaveOptions options : {TRTTISaveOptions{}, TRTTISaveOptions{O::rso_use_field_names, O::rso_add_hash}}) {
    EXPECT_EQ(load<std::vector<TItem>>(save(items, options)), items);
    EXPECT_EQ(load<std::vector<TPoint>>(save(points, options)), points);
    const std::string empty = save(std::vector<TItem>{}, options);
    // Starts with an element so that loading an empty array has to remove it and not merely add
    // nothing.
    std::vector<TItem> loaded = {TItem{9, "stale", {}}};
    TMemoryStream s(empty);
    rtti_load_record(loaded, s, {});
    EXPECT_TRUE(loaded.empty());
  }
  // The header counts the element record's fields.
  EXPECT_EQ(save(items, {}).substr(4, 2), std::string("\x03\x00", 2));
}

TEST(RechStorage, DigestAndLengthChecks) {
  const std::string hashed = save(sample_message(), {O::rso_utf8_strings, O::rso_add_hash});
  // Fixed header, signature, digest and body length come to 32 bytes. A flip from there on changes
  // data the digest covers and leaves the header readable.
  const size_t body_start = 8 + 4 + 16 + 4;
  for (size_t at : {body_start, body_start + 17, hashed.size() - 1}) {
    std::string flipped = hashed;
    flipped[at] ^= 0x20;
    EXPECT_EQ(raised<ERecordLoaderError>([&] { load<TMessage>(flipped); }), "Hash of data doesn't match") << at;
  }

  const std::string plain = save(sample_message(), {O::rso_utf8_strings});
  // Without a digest the body starts at 16, so these cuts at 32 and above leave the header whole
  // and take away body bytes that its length announces.
  for (size_t cut : {plain.size() - 1, body_start + 3, body_start}) {
    EXPECT_EQ(raised<ERecordLoaderError>([&] { load<TMessage>(plain.substr(0, cut)); }), "Incomplete save data")
        << cut;
  }
  // A shortened body is reported as incomplete and not as a digest mismatch, so the length is
  // checked first.
  EXPECT_EQ(raised<ERecordLoaderError>([&] { load<TMessage>(hashed.substr(0, hashed.size() - 3)); }),
            "Incomplete save data");
}

TEST(RechStorage, HeaderChecks) {
  const std::string by_sig = save(TSmall{1, "a"}, {O::rso_utf8_strings});
  const std::string by_name = save(TSmall{1, "a"}, {O::rso_utf8_strings, O::rso_use_field_names});
  struct Case {
    std::string bytes;
    TRTTISaveOptions options;
    std::string message;
  };
  // Takes the string by value, so the cases do not change the saved bytes they share. Offset 4 is
  // the low byte of the field count, 6 the storage type, 7 the digest type and 11 the last
  // signature byte; by name, the type name starts at 10.
  auto patched = [](std::string b, size_t at, char value) {
    b[at] = value;
    return b;
  };
  const Case cases[] = {
      {patched(by_sig, 0, 'X'), {}, "signature doesn't match"},
      {patched(by_sig, 6, 3), {}, "Unhandled storage type"},
      {patched(by_sig, 6, 0), {}, "Unhandled storage type"},
      {patched(by_name, 10, 'Z'), {}, "record type name doesn't match"},
      {patched(by_sig, 11, static_cast<char>(by_sig[11] ^ 1)), {}, "record signature doesn't match"},
      {patched(by_sig, 4, 3), {O::rso_strict_mode}, "Number of fields doesnn't match"},
      {patched(by_sig, 7, 2), {}, "Unknown has type"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(raised<ERecordLoaderError>([&] { load<TSmall>(c.bytes, c.options); }), c.message);
  }
  // The type name compares without regard to ASCII case.
  EXPECT_EQ(load<TSmall>(patched(by_name, 11, 's')).s, "a");
}

TEST(RechStorage, FieldsMatchedByName) {
  const rech_v1::TPerson v1{"Ada", "countess", 36, "London"};
  const std::string bytes = save(v1, {O::rso_use_field_names, O::rso_utf8_strings});

  // Reordered fields, one name in other case, one stored field unknown.
  const auto v2 = load<rech_v2::TPerson>(bytes);
  EXPECT_EQ(v2.name, "Ada");
  EXPECT_EQ(v2.age, 36);
  EXPECT_EQ(v2.CITY, "London");
  // Four stored fields against three: strict mode fails on the count before it looks at a name.
  EXPECT_EQ(raised<ERecordLoaderError>([&] { load<rech_v2::TPerson>(bytes, {O::rso_strict_mode}); }),
            "Number of fields doesnn't match");

  // With the stored count set to the record's, strict mode fails on the
  // unknown name itself.
  std::string same_count = bytes;
  // Offset 4 is the low byte of the stored field count. The body still has four entries, and
  // nickname is the one without a match.
  same_count[4] = 3;
  EXPECT_EQ(raised<ERecordLoaderError>([&] {
              TMemoryStream s(same_count);
              rech_v2::TPerson p;
              rtti_load_record(p, s, {O::rso_strict_mode});
            }),
            "A Field is missing");
}

TEST(RechStorage, SizeAdaptation) {
  rech_v1::TSized v1;
  v1.bits = {EFlag::f0, EFlag::f2};
  // With the low byte first, the first four stored bytes are 88 77 66 55, which is why the narrow
  // field ends up as 0x55667788.
  v1.wide.bits = 0x1122334455667788ull;
  v1.tail = "tail";
  // Saved by name because the two versions have different signatures and would be refused by
  // position.
  const std::string bytes = save(v1, {O::rso_use_field_names});

  rech_v2::TSized v2;
  // Bits set beforehand show that the upper half is really cleared and not left as it was.
  v2.bits.bits = ~0ull;
  v2.wide.bits = 0;
  TMemoryStream s(bytes);
  rtti_load_record(v2, s, {});
  EXPECT_EQ(v2.bits.bits, 0x5u) << "4 stored bytes, the upper 4 zeroed";
  EXPECT_EQ(v2.wide.bits, 0x55667788u) << "8 stored bytes, the first 4 taken";
  EXPECT_EQ(v2.tail, "tail") << "the rest of a larger value is skipped";

  EXPECT_EQ(raised<ERecordLoaderError>([&] { load<rech_v2::TSized>(bytes, {O::rso_strict_mode}); }),
            "Record size doesn't match");
}

TEST(RechStorage, StaticArraysTakeWhatTheyHold) {
  rech_v1::TArrays v1;
  v1.numbers = {1, 2, 3, 4, 5, 6};
  v1.words = {"a", "b", "c", "d", "e", "f"};
  v1.tail = "end";
  const std::string bytes = save(v1, {O::rso_use_field_names, O::rso_utf8_strings});
  const auto v2 = load<rech_v2::TArrays>(bytes);
  EXPECT_EQ(v2.numbers, (std::array<int32_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(v2.words, (std::array<std::string, 4>{"a", "b", "c", "d"}));
  // Arrives intact only if the two surplus elements of both arrays were read over: eight bytes of
  // numbers and the strings "e" and "f".
  EXPECT_EQ(v2.tail, "end");
  EXPECT_EQ(raised<ERecordSaverError>([&] { load<rech_v2::TArrays>(bytes, {O::rso_strict_mode}); }),
            "Static array item size mismatch");
}

TEST(RechStorage, NestedRecordWithMoreStoredFields) {
  const rech_v1::TWhole v1{{1, "kept", 2, "dropped"}, "tail"};
  const std::string bytes = save(v1, {O::rso_utf8_strings});
  // Stored by position: the nested record's signature block is the same, its
  // last two stored fields have no place and are skipped.
  const auto v2 = load<rech_v2::TWhole>(bytes);
  EXPECT_EQ(v2.part.a, 1);
  EXPECT_EQ(v2.part.s, "kept");
  EXPECT_EQ(v2.tail, "tail");
  EXPECT_EQ(raised<ERecordLoaderError>([&] { load<rech_v2::TWhole>(bytes, {O::rso_strict_mode}); }),
            "Number of subfields mismatch");
  // By name the result is the same, because b and extra find no field of that name and are
  // skipped.
  const auto by_name = load<rech_v2::TWhole>(save(v1, {O::rso_use_field_names}));
  EXPECT_EQ(by_name.part.s, "kept");
  EXPECT_EQ(by_name.tail, "tail");
}

TEST(RechStorage, WriterRefusals) {
  TMemoryStream s;
  int32_t number = 0;
  // Passes an address with a null type description, where the other calls pass a value and let its
  // type supply the description.
  EXPECT_EQ(raised<ERecordSaverError>([&] { rtti_save_record(&number, nullptr, s, {}); }), "No RTTI type");
  EXPECT_EQ(raised<ERecordSaverError>([&] { rtti_save_record(number, s, {}); }), "Unsupported type");
  EXPECT_EQ(raised<ERecordSaverError>([&] { rtti_save_record(TNestedArrays{}, s, {}); }),
            "tkDynArray: Dynamic array with this managed type is not supported ");
  EXPECT_EQ(raised<ERecordSaverError>([&] { rtti_save_record(TStaticOfArrays{}, s, {}); }),
            "tkDynArray: Static array with this managed type is not supported");
  // A vector of anything but records writes nothing.
  TMemoryStream empty;
  // This is no error: the call returns normally and the stream stays empty, so a caller gets no
  // container to load back.
  rtti_save_record(std::vector<int32_t>{1, 2}, empty, {});
  EXPECT_EQ(empty.GetSize(), 0);
}

TEST(RechStorage, EntriesOfKindsWithoutACppField) {
  // A short string (kind 5) and a method pointer (kind 8) stored for fields
  // the record does not have are skipped; a short string stored for a
  // std::string field is refused.
  const std::string n_entry = named_entry(1, "n", std::string("\x84\x07\x00\x00\x00", 5));
  // The count byte is a literal of its own, since a, b and c would otherwise be read as more hex
  // digits. The short string is a length byte and its text, the method pointer has no value bytes,
  // and n comes last to show that both were stepped over correctly.
  const std::string skipped = named_entry(5, "legacy", std::string("\x03" "abc", 4)) + named_entry(8, "onClick", "") + n_entry;
  const TSmall small = load<TSmall>(by_name_container("TSmall", 3, skipped));
  EXPECT_EQ(small.n, 7);
  EXPECT_EQ(raised<ERecordLoaderError>([&] { load<TSmall>(by_name_container("TSmall", 3, skipped), {O::rso_strict_mode}); }),
            "Number of fields doesnn't match");
  // The name matches a field here, so the kind is compared, 5 against 18, and the entry is not
  // skipped.
  const std::string clash = named_entry(5, "s", std::string("\x03" "abc", 4));
  EXPECT_EQ(raised<ERecordLoaderError>([&] { load<TSmall>(by_name_container("TSmall", 1, clash)); }),
            "field type kind doesn't match");
}

TEST(RechStorage, DamagedLengthsRaiseWithoutAllocating) {
  const std::string n_entry = named_entry(1, "n", std::string("\x84\x07\x00\x00\x00", 5));
  // A nine-byte varint announcing 2^63 - 1.
  const std::string huge("\x00\xff\xff\xff\xff\xff\xff\xff\xff", 9);
  // Twice the announced count no longer fits a signed 64-bit size, so a UTF-16 length has to be
  // compared with the bytes left before it is doubled.
  struct Case {
    std::string type;
    std::string body;
  };
  const Case cases[] = {
      // String of ~2^62 UTF-8 bytes, and of as many UTF-16 units.
      {"TSmall", named_entry(18, "s", "\x01" + huge)},
      {"TSmall", named_entry(18, "s", "\x02" + huge)},
      // A plain value claiming 2^32 - 1 bytes.
      {"TSmall", named_entry(1, "n", std::string("\x08\xff\xff\xff\xff", 5))},
      // Unknown stored fields whose sizes go past the end.
      {"TSmall", named_entry(1, "zz", std::string("\x10\xff\xff\xff", 4)) + n_entry},
      {"TSmall", named_entry(17, "zz", std::string("\xff\xff\xff\x7f", 4)) + n_entry},
      // Unknown stored kind.
      {"TSmall", named_entry(99, "zz", "") + n_entry},
      // Custom entry without a storage to read it.
      {"TSmall", named_entry(0x80 | 18, "s", "")},
  };
  for (const Case& c : cases) {
    // Checks that some ERecordLoaderError comes, not which one, because the damage is noticed at
    // different points.
    EXPECT_NE(raised<ERecordLoaderError>([&] { load<TSmall>(by_name_container(c.type, 2, c.body)); }), "")
        << bytes_to_hex(std::span(reinterpret_cast<const uint8_t*>(c.body.data()), c.body.size()));
  }
}

TEST(RechStorage, DamagedElementCountsRaiseWithoutAllocating) {
  // Array entries whose mark covers 8 bytes but whose count is huge.
  const std::string huge_count("\x00\xff\xff\xff\xff\xff\xff\xff\xff", 9);
  // The mark is computed from the real payload, so it passes and the count inside is what has to
  // be caught. For records, the type name and field count come between the count and the elements.
  auto array_entry = [&](std::string_view name, std::string_view header, std::string_view after = {}) {
    std::string value;
    const std::string payload = std::string(header) + huge_count + std::string(after) + std::string(8, '\x01');
    const auto n = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) value += static_cast<char>((n >> (8 * i)) & 0xFF);
    return named_entry(17, name, value + payload);
  };
  // A limit based on count times element size fails for elements of size 0, where the product is 0
  // for any count. The same holds for items without fields, which take no bytes in the stream.
  const std::string cases[] = {
      array_entry("numbers", std::string("\x01\x01\x84", 3)),
      array_entry("numbers", std::string("\x01\x01\x80", 3)),  // elements of size 0
      array_entry("words", std::string("\x92\x01\xa0", 3)),
      array_entry("items", std::string("\x8e\x01\xa0", 3), std::string("\x01\x85TItem\x80", 8)),  // items of no field
  };
  for (const std::string& body : cases) {
    EXPECT_EQ(raised<ERecordLoaderError>([&] { load<TLists>(by_name_container("TLists", 1, body)); }),
              "Incomplete save data");
  }

  // A deep chain of nested records is refused before the stack runs out.
  TNode root{"0", {}};
  // Each node gets a single child, so no later push_back moves a node that tip has passed, and the
  // pointer stays valid. The result is a chain of 400 nodes, which the writer accepts and the
  // loader refuses.
  TNode* tip = &root;
  for (int i = 1; i < 400; ++i) {
    tip->children.push_back(TNode{std::to_string(i), {}});
    tip = &tip->children.back();
  }
  EXPECT_EQ(raised<ERecordLoaderError>([&] { load<TNode>(save(root, {})); }), "Records are nested too deeply");
}

// Stores the field "secret" reversed, behind a marker byte.
class TReversingStorage : public ICustomTypeStorage {
public:
  // Matches on the field name alone, so other fields, including strings, keep the normal storage.
  bool TakesField(const TFieldInfo& field) override { return field.name == "secret"; }
  void SaveField(TStream& stream, const TValue& value, const void*, const TTypeInfo&, const TFieldInfo&,
                 bool) override {
    std::string text = value.AsType<std::string>();
    std::reverse(text.begin(), text.end());
    // LoadField must read exactly what is written here, in the same order: the marker, then the
    // string. The marker shows whether the loader hands over the stream at the right place.
    stream.check_write8(0xEE);
    stream.write_str(text);
  }
  void LoadField(TStream& stream, TValue& value, void*, const TTypeInfo&, const TFieldInfo&, bool) override {
    if (stream.read8() != 0xEE) throw ERecordLoaderError("marker");
    std::string text;
    stream.read_str(text);
    std::reverse(text.begin(), text.end());
    // The result goes back through the TValue; the record itself is not touched here.
    value = TValue::From(text);
  }
};

TEST(RechStorage, CustomStorageTakesItsFields) {
  const std::shared_ptr<ICustomTypeStorage> storages[] = {std::make_shared<TReversingStorage>()};
  const TSecret original{12, "open sesame"};
  for (const TRTTISaveOptions options : {TRTTISaveOptions{}, TRTTISaveOptions{O::rso_use_field_names}}) {
    const std::string bytes = save(original, options, storages);
    // The reversed text appears as plain bytes although the options do not ask for UTF-8 strings,
    // because write_str decides its form and not the record writer.
    EXPECT_NE(bytes.find("emases nepo"), std::string::npos);
    EXPECT_EQ(load<TSecret>(bytes, {}, storages), original);
    // The entry is marked as custom in the data, so a loader without the storage refuses it and
    // does not try to read it as an ordinary string.
    EXPECT_EQ(raised<ERecordLoaderError>([&] { load<TSecret>(bytes); }),
              "No custom storage reads the field \"secret\"");
  }
}

}  // namespace
