/*
 * Pins down how the memory stream moves its position, grows, shrinks and reports short reads.
 */
#include "core/files/stream.h"

#include <gtest/gtest.h>

namespace zuv {
namespace {

TEST(MemoryStream, ReadWriteSeekAndSize) {
  TMemoryStream s;
  EXPECT_EQ(s.Write("abcdef", 6), 6);
  EXPECT_EQ(s.GetSize(), 6);
  EXPECT_EQ(s.Seek(2, TSeekOrigin::soBeginning), 2);
  char buf[8] = {};
  EXPECT_EQ(s.Read(buf, 8), 4);
  EXPECT_STREQ(buf, "cdef");
  EXPECT_EQ(s.Read(buf, 8), 0);
  EXPECT_EQ(s.Seek(-1, TSeekOrigin::soEnd), 5);
  EXPECT_LT(s.Seek(-10, TSeekOrigin::soCurrent), 0);
  // A write past the end fills the gap with zeros.
  s.SetPosition(8);
  s.WriteBuffer("x", 1);
  EXPECT_EQ(s.AsBytes(), std::string("abcdef\0\0x", 9));
  // The write left the position at 9; shrinking to 3 pulls it back to the new end.
  s.SetSize(3);
  EXPECT_EQ(s.Position(), 3);
  EXPECT_EQ(s.AsBytes(), "abc");
}

TEST(MemoryStream, ShortTransfersRaise) {
  TMemoryStream s(std::string_view("ab"));
  char buf[4];
  // ReadBuffer is all or nothing: three bytes asked of two raise, where Read would return 2.
  EXPECT_THROW(s.ReadBuffer(buf, 3), EReadError);
  TMemoryStream copy;
  s.SetPosition(1);
  EXPECT_EQ(copy.CopyFrom(s, 0), 2);  // 0 = whole source from its start
  EXPECT_EQ(copy.AsBytes(), "ab");
}

}  // namespace
}  // namespace zuv
