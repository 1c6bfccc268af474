/*
 * Exercises a string held as an in-memory stream, in which position and content change
 * independently. A test gives a TUtf8StringStream some content, moves it with Seek, then edits,
 * saves or reloads it and compares the position and the raw bytes. The setters and SetSize keep
 * the position even where it ends up past the end, while Clear and LoadFromFile put it back to 0.
 */
#include "core/files/utf8_string_stream.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace zuv {
namespace {

using testing::TempDir;

// Returns the bytes from the current position to the end and leaves the stream there. The buffer
// starts at the full stream size and is cut to the count Read returns: at position 6 of 8 it ends
// up with 2 bytes.
std::string rest(TStream& s) {
  std::string bytes(static_cast<size_t>(s.GetSize()), '\0');
  bytes.resize(static_cast<size_t>(s.Read(bytes.data(), s.GetSize())));
  return bytes;
}

TEST(Utf8StringStream, PositionsAreClampedToTheString) {
  struct Case {
    int64_t offset;
    TSeekOrigin origin;
    int64_t position;
  };
  const std::vector<Case> cases = {
      {3, TSeekOrigin::soBeginning, 3},  {-3, TSeekOrigin::soBeginning, 0},
      {99, TSeekOrigin::soBeginning, 6}, {-2, TSeekOrigin::soEnd, 4},
      {2, TSeekOrigin::soEnd, 6},        {-9, TSeekOrigin::soCurrent, 0},
      {INT64_MAX, TSeekOrigin::soCurrent, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset));
    TUtf8StringStream s;
    s.SetString("abcdef");
    // Starting at 1 gives the soCurrent cases something to add to: -9 leads to -8 and stops at 0,
    // while INT64_MAX + 1 would overflow a signed sum and must still end at 6.
    s.Seek(1, TSeekOrigin::soBeginning);
    EXPECT_EQ(s.Seek(c.offset, c.origin), c.position);
    EXPECT_EQ(s.Position(), c.position);
  }
}

TEST(Utf8StringStream, SizeChangesKeepThePosition) {
  TUtf8StringStream s;
  s.SetString("abcdef");
  s.Seek(5, TSeekOrigin::soBeginning);
  s.SetSize(2);
  char c;
  EXPECT_EQ(s.Read(&c, 1), 0);  // the position is past the end now
  // The write lands at position 5 of a 2-byte string, so bytes 2 to 4 become zero and the size
  // grows to 6.
  s.WriteBuffer("Z", 1);        // the gap fills with zero bytes
  EXPECT_EQ(s.AsRawByteString(), std::string("ab\0\0\0Z", 6));
  s.SetSize(8);
  EXPECT_EQ(s.Position(), 6);
  EXPECT_EQ(rest(s), std::string(2, '\0'));
}

TEST(Utf8StringStream, SettersBuildTheContent) {
  const TUTF8NameValueList pairs = {{"a", "x"}, {"b", "y \xC3\xA9"}};
  struct Case {
    const char* name;
    std::function<void(TUtf8StringStream&)> set;
    std::string content;
  };
  const std::vector<Case> cases = {
      {"text", [](TUtf8StringStream& s) { s.SetString("h\xC3\xA9"); }, "h\xC3\xA9"},
      {"lines", [](TUtf8StringStream& s) { s.SetString(std::vector<std::string>{"one", "two"}); },
       "one\ntwo\n"},
      {"name=value lines", [&](TUtf8StringStream& s) { s.SetString(pairs); },
       "a=x\nb=y \xC3\xA9\n"},
      {"form body", [&](TUtf8StringStream& s) {
         s.SetString(pairs, [](std::string_view v) { return std::string(v); });
       },
       "a=x&b=y \xC3\xA9"},
      {"form body with an empty first entry", [](TUtf8StringStream& s) {
         // An empty name still gets its equals sign, and the callback is applied to values, not to
         // names.
         s.SetString(TUTF8NameValueList{{"", ""}, {"k", "v"}},
                     [](std::string_view v) { return "<" + std::string(v) + ">"; });
       },
       "=<>&k=<v>"},
      {"added", [](TUtf8StringStream& s) {
         s.SetString("ab");
         s.AddString("cd");
       },
       "abcd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TUtf8StringStream s;
    s.SetString("previous");
    s.Seek(2, TSeekOrigin::soBeginning);
    c.set(s);
    EXPECT_EQ(s.Position(), 2);
    EXPECT_EQ(s.AsRawByteString(), c.content);
  }
  TUtf8StringStream s;
  s.SetString("abc");
  s.Seek(2, TSeekOrigin::soBeginning);
  // Clear differs from the setters above, which leave the position at 2.
  s.Clear();
  EXPECT_EQ(s.GetSize(), 0);
  EXPECT_EQ(s.Position(), 0);
}

TEST(Utf8StringStream, SaveAndLoadFiles) {
  TempDir dir;
  const std::string path = dir / "new/folder/body.txt";
  TUtf8StringStream s;
  s.SetString("caf\xC3\xA9\n");
  ASSERT_TRUE(s.SaveToFile(path).ok());  // the folder did not exist
  EXPECT_EQ(testing::file_bytes(path), "caf\xC3\xA9\n");

  TUtf8StringStream back;
  back.SetString("old");
  back.Seek(2, TSeekOrigin::soBeginning);
  ASSERT_TRUE(back.LoadFromFile(path));
  EXPECT_EQ(back.Position(), 0);
  EXPECT_EQ(back.AsRawByteString(), "caf\xC3\xA9\n");

  // No file there, or a folder: false, content unchanged.
  EXPECT_FALSE(back.LoadFromFile(dir / "missing"));
  // This folder exists because SaveToFile created it on the way to body.txt.
  EXPECT_FALSE(back.LoadFromFile(dir / "new"));
  EXPECT_EQ(back.AsRawByteString(), "caf\xC3\xA9\n");

  // A file in the way of the folder: false.
  EXPECT_FALSE(s.SaveToFile(path + "/inside").ok());
}

}  // namespace
}  // namespace zuv
