/*
 * Checks the reader of binary property lists at three levels: single records, whole lists in
 * memory, and files. Small builders assemble the bytes by hand, and many tests then patch single
 * bytes counted from the end of the data, so those positions depend on the layout make_plist
 * writes. Refusal comes in two forms, a load that answers false and an EBinaryPlistError, and the
 * tests fix which one each defect gives. After a load the references between objects are resolved,
 * whereas a record loaded alone keeps them as numbers. The last test measures memory in a child
 * process.
 */
#include "core/files/macapi_binaryplist.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/raised.h"
#include "support/temp_dir.h"

namespace {

using namespace zuv;
using zuv::testing::raised;

// Taking ints allows values above 7F without a cast at each call, and zero bytes do not end the
// text as they would in a literal.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// A list made of the given objects, in table order, with one-byte object
// references and offsets of `offset_size` bytes.
std::string make_plist(const std::vector<std::string>& objects, int offset_size = 1, int ref_size = 1) {
  std::string out = "bplist00";
  std::vector<uint64_t> offsets;
  for (const std::string& o : objects) {
    // The offset is noted before the object is added, so it names the object's first byte; the
    // first one is always 8, right behind the magic.
    offsets.push_back(out.size());
    out += o;
  }
  const uint64_t table = out.size();
  for (uint64_t off : offsets)
    for (int i = offset_size - 1; i >= 0; --i) out += static_cast<char>((off >> (8 * i)) & 0xFF);
  // The last 32 bytes are six zeros, the two sizes, and three eight-byte numbers with the highest
  // byte first: object count, top object, table offset. Counted from the end, the offset size is
  // at 26, the lowest byte of the count at 17 and the lowest byte of the table offset at 1. The
  // tests that patch lists use these distances.
  out += std::string(6, '\0');
  out += static_cast<char>(offset_size);
  out += static_cast<char>(ref_size);
  auto be64 = [&](uint64_t v) {
    for (int i = 7; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  be64(objects.size());
  be64(0);
  be64(table);
  return out;
}

std::shared_ptr<ICFPList> load(const std::string& data) {
  auto plist = new_binary_plist();
  TMemoryStream s(data);
  // A false answer only marks the test as failed, while an exception passes on to the caller,
  // which the raised<> checks depend on.
  EXPECT_TRUE(plist->LoadFromStream(s));
  return plist;
}

TCFBinaryRecord record_of(const std::string& data, uint8_t ref_size = 1) {
  TMemoryStream s(data);
  TCFBinaryRecord r;
  // This has to be set before loading, because it tells how many bytes the references of an array
  // or dictionary take; the record's own bytes do not say.
  r.ref_bytesize = ref_size;
  r.load(s, false);
  return r;
}

TEST(BinaryPlist, RefusesWhatIsNoList) {
  const std::string good = make_plist({bytes({0xD0})});
  std::string wrong_magic = good;
  wrong_magic[7] = '1';
  std::string table_past_end = good;
  // The list is just 42 bytes long, so a table at F0 (240) lies beyond its end.
  table_past_end[table_past_end.size() - 1] = static_cast<char>(0xF0);
  std::string too_many = good;
  too_many[too_many.size() - 17] = 0x40;  // 64 objects
  const std::string cases[] = {good.substr(0, 33), std::string(33, 'b'), wrong_magic, table_past_end, too_many};
  for (const std::string& data : cases) {
    auto plist = new_binary_plist();
    TMemoryStream s(data);
    // All of these make the load answer false, whereas an offset size of 3 or an object of unknown
    // type, in the next test, raises an error.
    EXPECT_FALSE(plist->LoadFromStream(s));
  }
  EXPECT_FALSE(new_binary_plist()->LoadFromFile("/nonexistent/Info.plist"));
}

TEST(BinaryPlist, OffsetTableErrors) {
  std::string odd_size = make_plist({bytes({0x09}), bytes({0x08})}, 1);
  odd_size[odd_size.size() - 26] = 3;
  EXPECT_EQ(raised<EBinaryPlistError>([&] { load(odd_size); }), "Unsupported byte size of offsets. Must be 1,2,4 or 8");

  std::string far = make_plist({bytes({0x09}), bytes({0x08})}, 2);
  const size_t table = far.size() - 32 - 4;  // six unused bytes precede the trailer
  // Two offsets of two bytes make a table of four, which starts 36 bytes before the end. table + 2
  // is therefore the second entry, and hex 1388 is 5000.
  far[table + 2] = 0x13;
  far[table + 3] = static_cast<char>(0x88);  // 5000
  EXPECT_EQ(raised<EBinaryPlistError>([&] { load(far); }),
            "Error reading Binary PList. Object of offset #1 (5000) is not in the range [0.." +
                std::to_string(far.size()) + "]");

  // The high half of 7A is type 7. Here it fails when a class is chosen for the object; a record
  // loaded alone reports the same type with another message, in RecordErrors.
  EXPECT_EQ(raised<EBinaryPlistError>([&] { load(make_plist({bytes({0x09}), bytes({0x7A})})); }),
            "No class for this object type");
}

TEST(BinaryPlist, InfoPlistKeys) {
  auto plist = new_binary_plist();
  ASSERT_TRUE(plist->LoadFromFile(std::string(PELLORA_TEST_DATA_DIR) + "/bplist/Info.plist"));
  std::string value;
  ASSERT_TRUE(plist->GetDictValue("CFBundleVersion", value));
  EXPECT_EQ(value, "1.4.2");
  ASSERT_TRUE(plist->GetDictValue("ZuvPid", value));
  EXPECT_EQ(value, "317");
  ASSERT_TRUE(plist->GetDictValue("NSHighResolutionCapable", value));
  EXPECT_EQ(value, "True");
  EXPECT_FALSE(plist->GetDictValue("cfbundleversion", value)) << "keys compare exactly";
  // A failed lookup clears the text, so "True" from the lookup before does not survive.
  EXPECT_EQ(value, "");
  auto dict = plist->first_dict();
  ASSERT_TRUE(dict);
  EXPECT_EQ(dict->getkeys().size(), 6u);
  EXPECT_EQ(dict->getkeys().front(), "CFBundleName");
}

TEST(BinaryPlist, ValuesOfEveryKindFromPython) {
  auto plist = new_binary_plist();
  ASSERT_TRUE(plist->LoadFromFile(std::string(PELLORA_TEST_DATA_DIR) + "/bplist/mixed.plist"));
  auto dict = plist->first_dict();
  ASSERT_TRUE(dict);
  struct Case {
    const char* key;
    const char* text;
  };
  // GetDictValue gives a text for values of any of these kinds. The blob is the Base64 form of the
  // bytes 0, 1, 2 and "hello", the uid fills the first field of a GUID, and big needs more than 32
  // bits.
  const Case cases[] = {
      {"title", "Café – ünïcode"},
      {"count", "300"},
      {"big", "1099511627781"},
      {"ratio", "0.25"},
      {"when", "2024-02-29T13:45:30.250Z"},
      {"blob", "AAECaGVsbG8="},
      {"uid", "{00000007-0000-0000-0000-000000000000}"},
  };
  for (const Case& c : cases) {
    std::string text;
    EXPECT_TRUE(plist->GetDictValue(c.key, text)) << c.key;
    EXPECT_EQ(text, c.text) << c.key;
  }
  auto list = std::dynamic_pointer_cast<ICFArray>(dict->getvalue("list"));
  ASSERT_TRUE(list);
  const auto members = list->getvalue();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(std::dynamic_pointer_cast<ICFString>(members[0])->getvalue(), "a");
  EXPECT_EQ(std::dynamic_pointer_cast<ICFInt>(members[1])->getvalue(), 1u);
  EXPECT_FALSE(std::dynamic_pointer_cast<ICFBool>(members[2])->getvalue());
  EXPECT_EQ(std::dynamic_pointer_cast<ICFArray>(dict->getvalue("empty_list"))->getvalue().size(), 0u);
  EXPECT_EQ(std::dynamic_pointer_cast<ICFDict>(dict->getvalue("empty_dict"))->getcontent().size(), 0u);
  EXPECT_DOUBLE_EQ(std::dynamic_pointer_cast<ICFReal>(dict->getvalue("ratio"))->getvalue(), 0.25);
}

TEST(BinaryPlist, RecordTexts) {
  struct Case {
    std::string data;
    ECFObjectType type;
    std::string text;
  };
  // The high half of the first byte is the type. The low half of an int or real is a power of two:
  // 11 has two bytes, 01 2C being 300, and 13 has eight. For text, data and collections it is a
  // count, in 16-bit units for type 6, where the lone surrogate D83D becomes the replacement
  // character. Eight-byte ints print unsigned. In type 5 a byte above 7F becomes a question mark.
  // The uid bytes 12 34 are read lowest first, hence 3412.
  const Case cases[] = {
      {bytes({0x00}), ECFObjectType::cfot_null, "null"},
      {bytes({0x09}), ECFObjectType::cfot_bool, "True"},
      {bytes({0x08}), ECFObjectType::cfot_bool, "False"},
      {bytes({0x0F}), ECFObjectType::cfot_fill, "fill"},
      {bytes({0x11, 0x01, 0x2C}), ECFObjectType::cfot_int, "300"},
      {bytes({0x13, 0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA, 0x99, 0x88}), ECFObjectType::cfot_int,
       "18441921395520346504"},
      {bytes({0x22, 0x3F, 0x80, 0x00, 0x00}), ECFObjectType::cfot_real, "1"},
      {bytes({0x23, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}), ECFObjectType::cfot_real, "1"},
      {bytes({0x23, 0xC0, 0x04, 0, 0, 0, 0, 0, 0}), ECFObjectType::cfot_real, "-2.5"},
      {bytes({0x33, 0, 0, 0, 0, 0, 0, 0, 0}), ECFObjectType::cfot_date, "2001-01-01T00:00:00.000Z"},
      // -86400.5 s: one day and half a second before.
      {bytes({0x33, 0xC0, 0xF5, 0x18, 0x08, 0, 0, 0, 0}), ECFObjectType::cfot_date, "2000-12-30T23:59:59.500Z"},
      {bytes({0x43, 'a', 'b', 'c'}), ECFObjectType::cfot_data, "YWJj"},
      {bytes({0x53, 'a', 0xE9, 'c'}), ECFObjectType::cfot_astr, "a?c"},
      {bytes({0x62, 0x00, 0xE9, 0xD8, 0x3D}), ECFObjectType::cfot_ustr, "é\xEF\xBF\xBD"},
      {bytes({0x81, 0x12, 0x34}), ECFObjectType::cfot_uid, "{00003412-0000-0000-0000-000000000000}"},
      {bytes({0xA2, 0x03, 0x04}), ECFObjectType::cfot_array, "[ref:3,ref:4]"},
      {bytes({0xA0}), ECFObjectType::cfot_array, "[]"},
      {bytes({0xC0}), ECFObjectType::cfot_set, "()"},
      {bytes({0xC1, 0x05}), ECFObjectType::cfot_set, "(ref:5)"},
      {bytes({0xD1, 0x01, 0x02}), ECFObjectType::cfot_dict, "{ref:1=ref:2}"},
  };
  for (const Case& c : cases) {
    // No list surrounds the record, so arrays, sets and dictionaries can only show the numbers of
    // what they refer to.
    const TCFBinaryRecord r = record_of(c.data);
    EXPECT_EQ(r.object_type(), c.type) << c.text;
    EXPECT_EQ(r.as_string(), c.text);
  }

  // A low half of F means that the count follows as an int object of its own: 10 14 is a one-byte
  // int of 20.
  std::string twenty = bytes({0x5F, 0x10, 0x14}) + "abcdefghijklmnopqrst";
  const TCFBinaryRecord s = record_of(twenty);
  EXPECT_EQ(s.count(), 20u);
  EXPECT_EQ(s.as_string(), "abcdefghijklmnopqrst");
}

TEST(BinaryPlist, RecordErrors) {
  struct Case {
    std::string data;
    std::string message;
  };
  // In 4F 40 the object that should give the count is data, not an int. In the last case the count
  // is 1 but stored in 16 bytes, and the size decides, not the value.
  const Case cases[] = {
      {bytes({0x07}), "Invalid or unsupported object format 0 (0x07h)"},
      {bytes({0x70}), "Invalid or unsupported object format 7 (0x70h)"},
      {bytes({0x4F, 0x40}), "Not a int CF object"},
      {bytes({0x4F, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
       "This int is 16 bytes, cannot fit in uint64 (8 bytes)"},
  };
  for (const Case& c : cases) EXPECT_EQ(raised<EBinaryPlistError>([&] { record_of(c.data); }), c.message);

  EXPECT_EQ(raised<EBinaryPlistError>([&] { record_of(bytes({0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})).as_uint64(); }),
            "This int is 16 bytes, cannot fit in uint64 (8 bytes)");
  EXPECT_EQ(raised<EBinaryPlistError>([&] { record_of(bytes({0x09})).as_uint64(); }), "This object is not int");
  EXPECT_EQ(raised<EBinaryPlistError>([&] { record_of(bytes({0x21, 1, 2})).as_double(); }),
            "Unsupported float size (2). must be 4 or 8");
  EXPECT_EQ(raised<EBinaryPlistError>([&] {
              TCFBinaryRecord r = record_of(bytes({0xA2, 1, 2}));
              // The bytes were loaded with one-byte references. Raising the size afterwards makes
              // two references need four bytes where two are held, and as_string compares the two
              // before reading.
              r.ref_bytesize = 2;
              r.as_string();
            }),
            "invalid data size from refs. Expected 4 got 2");
  EXPECT_EQ(raised<EBinaryPlistError>([&] { record_of(bytes({0xA1, 0, 0, 1}), 3).as_string(); }),
            "Unsupporte byte size (3) for refs. Must be 1,2,4 or 8");

  // Counts beyond the stream raise the read error before anything is allocated.
  EXPECT_NE(raised<EReadError>([&] { record_of(bytes({0x4F, 0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})); }), "");
  // The count is 2 to the 62nd pairs. Doubled for keys and values it is 2 to the 63rd, one more
  // than a signed 64-bit size can hold, so the check must not overflow on the way.
  EXPECT_NE(raised<EReadError>([&] { record_of(bytes({0xDF, 0x13, 0x40, 0, 0, 0, 0, 0, 0, 0})); }), "");
}

TEST(BinaryPlist, IntegerConversions) {
  // The highest bit is set on purpose: as_int32 turns negative while as_int64 stays positive,
  // since four bytes are widened without a sign. Passing false switches the size check off.
  // as_int16 then takes the low half FFFE, which is -2, but as_uint8 takes the first stored byte,
  // 80, and not the lowest, FE.
  TMemoryStream s(bytes({0x12, 0x80, 0x01, 0xFF, 0xFE}));
  TCFIntRecord r;
  r.load(s, false);
  EXPECT_EQ(r.byte_size(), 4u);
  EXPECT_EQ(r.as_uint32(), 0x8001FFFEu);
  EXPECT_EQ(r.as_int32(), static_cast<int32_t>(0x8001FFFE));
  EXPECT_EQ(r.as_int64(), 0x8001FFFE);
  EXPECT_EQ(r.as_int16(false), -2);
  EXPECT_EQ(r.as_uint8(false), 0x80);
  EXPECT_EQ(raised<EBinaryPlistError>([&] { r.as_int16(); }), "This int is 4 bytes, cannot fit in smallint (2 bytes)");
  EXPECT_EQ(raised<EBinaryPlistError>([&] { r.as_uint16(); }), "This int is 4 bytes, cannot fit in word (2 bytes)");
  EXPECT_EQ(raised<EBinaryPlistError>([&] { r.as_uint8(); }), "This int is 4 bytes, cannot fit in 1 byte");
}

TEST(BinaryPlist, LinkingAndLookups) {
  // 0: dict {1: 2, 3: 4}; 1 "name"; 2 array [1, 5]; 3 "inner"; 4 dict {1: 5}; 5 int 7
  const std::string data = make_plist({
      bytes({0xD2, 0x01, 0x03, 0x02, 0x04}),
      bytes({0x54}) + "name",
      bytes({0xA2, 0x01, 0x05}),
      bytes({0x55}) + "inner",
      bytes({0xD1, 0x01, 0x05}),
      bytes({0x10, 0x07}),
  });
  // A dictionary stores all its keys before its values, so 01 03 02 04 pairs 1 with 2 and 3 with
  // 4.
  auto plist = load(data);
  std::string text;
  ASSERT_TRUE(plist->GetDictValue("name", text));
  EXPECT_EQ(text, "[ref:1,ref:5]") << "members show as references";
  ASSERT_TRUE(plist->GetDictValue("inner", text));
  EXPECT_EQ(text, "{ref:1=ref:5}") << "a dictionary value has a text form";

  ICFObjectPtr object;
  EXPECT_TRUE(plist->GetObjectByRef(5, object));
  EXPECT_EQ(object->ref_id(), 5u);
  // Reference 6 is one past the last object. A failed lookup also clears the pointer, so the
  // object found before is not kept by mistake.
  EXPECT_FALSE(plist->GetObjectByRef(6, object));
  EXPECT_FALSE(object);
  EXPECT_FALSE(plist->GetObjectByRef(-1, object));

  auto top = plist->first_dict();
  ASSERT_TRUE(top);
  EXPECT_EQ(top->ref_id(), 0u);
  auto array = std::dynamic_pointer_cast<ICFArray>(top->getvalue("name"));
  ASSERT_TRUE(array);
  EXPECT_EQ(array->getvalue()[1]->as_string(), "7");
  EXPECT_EQ(plist->object_table().size(), 6u);
}

TEST(BinaryPlist, ReferencesOutsideAndCycles) {
  // An array holding itself and a reference past the table; a dictionary
  // whose second pair refers outside the table is linked without it.
  const std::string data = make_plist({
      bytes({0xA2, 0x00, 0x09}),
      bytes({0xD2, 0x02, 0x02, 0x00, 0x09}),
      bytes({0x51}) + "k",
  });
  // The first array contains itself, so linking must not follow members without end.
  auto plist = load(data);
  ICFObjectPtr object;
  ASSERT_TRUE(plist->GetObjectByRef(0, object));
  const auto members = std::dynamic_pointer_cast<ICFArray>(object)->getvalue();
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0], object);
  // A reference that leads nowhere keeps its place in an array as a null pointer, so users of
  // getvalue() have to test each member.
  EXPECT_FALSE(members[1]);
  // Both pairs of this dictionary have the same key, yet the load raised no duplicate error,
  // because the pair with the bad reference is never added. In the list below both pairs are good
  // and the error comes.
  ASSERT_TRUE(plist->GetObjectByRef(1, object));
  EXPECT_EQ(raised<EBinaryPlistError>([&] {
              load(make_plist({bytes({0xD2, 0x01, 0x01, 0x02, 0x02}), bytes({0x51}) + "k", bytes({0x09})}));
            }),
            "Duplicates not allowed");
}

TEST(BinaryPlist, OverlappingObjectsAreRefused) {
  // Every table entry points at the same 40-byte data object.
  std::string blob = bytes({0x4F, 0x10, 40}) + std::string(40, 'x');
  std::string data = make_plist({blob});
  // This is the position of the offset-size byte, 58 here. The twenty new entries are put in just
  // before it, and the two patches set the count to 20 and the table offset to 57.
  const size_t trailer = data.size() - 26;
  std::string table(20, static_cast<char>(8));
  data = data.substr(0, trailer - 1) + table + data.substr(trailer);
  data[data.size() - 17] = 20;
  data[data.size() - 1] = static_cast<char>(trailer - 1);
  EXPECT_EQ(raised<EBinaryPlistError>([&] { new_binary_plist()->LoadFromStream(*std::make_unique<TMemoryStream>(data)); }),
            "Error reading Binary PList. Objects overlap each other");
}

// A list whose offset table has `entries` entries of `offset` (one byte each)
// over the given object bytes.
std::string repeated_offsets(const std::string& objects, uint64_t entries, uint8_t offset) {
  std::string data = "bplist00" + objects;
  const uint64_t table = data.size();
  data.append(entries, static_cast<char>(offset));
  data += std::string(6, '\0');
  data += bytes({1, 1});
  for (const uint64_t v : {entries, uint64_t{0}, table})
    for (int i = 7; i >= 0; --i) data += static_cast<char>((v >> (8 * i)) & 0xFF);
  return data;
}

TEST(BinaryPlist, RepeatedOffsetsAreRefused) {
  struct Case {
    const char* what;
    std::string data;
    bool raises;  // otherwise the load answers false
  };
  std::string later = make_plist({bytes({0x08}), bytes({0x09}), bytes({0x00})});
  // The objects stand at 8, 9 and 10 and the table at 11, so byte 13 is its third entry. The
  // repeat is not next to the entry it copies, so comparing neighbours alone would miss it.
  later[13] = 8;  // the third table entry repeats the first
  const Case cases[] = {
      // Two entries of the one-byte null at offset 8, with room for two.
      {"same object twice", repeated_offsets(bytes({0x00, 0x09}), 2, 8), true},
      {"a later entry repeats", later, true},
      // More entries than bytes before the table.
      {"more objects than bytes", repeated_offsets(bytes({0x00}), 2, 8), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto plist = new_binary_plist();
    TMemoryStream s(c.data);
    if (c.raises) {
      EXPECT_EQ(raised<EBinaryPlistError>([&] { plist->LoadFromStream(s); }),
                "Error reading Binary PList. Objects overlap each other");
    } else {
      EXPECT_FALSE(plist->LoadFromStream(s));
    }
  }
}

// 20 MB of offsets that all point at one 1-byte object, and the same with
// room for every entry: refused before any object is made.
TEST(BinaryPlist, HostileFileIsRefusedWithinLittleMemory) {
  const zuv::testing::TempDir dir;
  constexpr uint64_t kEntries = 20'000'000;
  const std::string files[] = {dir / "one-object.plist", dir / "room-for-all.plist"};
  ASSERT_TRUE(zuv::testing::write_file(files[0], repeated_offsets(bytes({0x00}), kEntries, 8)));
  // Half as many entries behind as many one-byte objects keep this file near 20 MB too. The count
  // now fits the room before the table, so the repeated offsets are what has to stop the load.
  ASSERT_TRUE(zuv::testing::write_file(files[1], repeated_offsets(std::string(kEntries / 2, '\0'), kEntries / 2, 8)));
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    // The load runs in a child, whose peak memory is its own; one that took
    // too long is killed.
    zuv::testing::TChild child([&] {
      rusage before{}, after{};
      ::getrusage(RUSAGE_SELF, &before);
      bool loaded = true;
      try {
        loaded = new_binary_plist()->LoadFromFile(file);
      } catch (const EBinaryPlistError&) {
        // Either form of refusal is accepted; what counts is that the list is not loaded.
        loaded = false;
      }
      ::getrusage(RUSAGE_SELF, &after);
      // The child's results tell the failures apart: 1 means the list was loaded, 2 that it was
      // refused but used too much memory.
      if (loaded) return 1;
      // Linux gives the peak in kilobytes, so the limit is 100 MB. Subtracting the earlier peak
      // leaves out what the process used before the load, and the limit leaves room for holding
      // the 20 MB file itself, but not for an object per entry.
      return after.ru_maxrss - before.ru_maxrss < 100 * 1024 ? 0 : 2;  // kB
    });
    EXPECT_EQ(child.wait_for(120000), 0);
  }
}

}  // namespace
