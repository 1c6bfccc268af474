/*
 * Covers three ways of putting one stream in front of another: a window onto part of a source, a
 * view that counts in 2048-byte sectors, and a wrapper that reports transfers to a hook and copies
 * between wrappers. Transfers go through the front stream, and the tests check its own counts as
 * well as the position or content of the source behind it. Small helper classes supply what a
 * memory stream lacks: an understated size, a wrapper without a native stream, a log of hook
 * calls.
 */
#include "core/files/stream_wrappers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/temp_dir.h"

namespace {

using namespace zuv;
using zuv::testing::counting_bytes;

// Bounds are fitted to the 100-byte source: 90 + 20 is cut to 10 bytes, a start of 200 becomes 100
// with nothing to read, and size -1 means the rest. A start of -5 becomes 0 while the size stays
// 3.
TEST(SubStream, WindowBounds) {
  struct Case {
    int64_t start, size;
    int64_t window_start, window_size;
  };
  const Case cases[] = {
      {90, 20, 90, 10}, {200, 5, 100, 0}, {10, -1, 10, 90}, {-5, 3, 0, 3}, {0, 100, 0, 100},
  };
  for (const Case& c : cases) {
    TMemoryStream source(counting_bytes(100));
    TsubStream w(source, c.start, c.size);
    EXPECT_EQ(w.start_pos(), c.window_start) << c.start;
    EXPECT_EQ(w.GetSize(), c.window_size) << c.start;
    EXPECT_EQ(source.Position(), c.window_start);
    std::string buffer(50, '\0');
    EXPECT_EQ(w.Read(buffer.data(), 50), std::min<int64_t>(50, c.window_size));
  }
}

TEST(SubStream, ReadWriteSeekAndShrink) {
  TMemoryStream source(counting_bytes(100));
  TsubStream w(source, 20, 30);
  // The window covers source bytes 20 to 49 and positions are relative to it: 5 before the end is
  // 25, and a seek to 99 stops at 30.
  EXPECT_EQ(w.Seek(-5, TSeekOrigin::soEnd), 25);
  EXPECT_EQ(w.Seek(2, TSeekOrigin::soCurrent), 27);
  EXPECT_EQ(w.Seek(99, TSeekOrigin::soBeginning), 30);
  EXPECT_EQ(w.Write("abc", 3), 0) << "nothing is written past the window";
  w.Seek(28, TSeekOrigin::soBeginning);
  // Only 2 bytes fit between 28 and the window's end at 30; source byte 50 must keep its value.
  EXPECT_EQ(w.Write("abc", 3), 2);
  EXPECT_EQ(source.AsBytes().substr(48, 3), std::string("ab") + counting_bytes(51).substr(50));

  w.SetSize(10);
  EXPECT_EQ(w.GetSize(), 10);
  EXPECT_EQ(w.Position(), 10) << "the position stays inside the shrunk window";
  w.Seek(0, TSeekOrigin::soBeginning);
  std::string buffer(30, '\0');
  EXPECT_EQ(w.Read(buffer.data(), 30), 10);
  EXPECT_EQ(buffer.substr(0, 10), counting_bytes(30).substr(20));
  EXPECT_EQ(source.GetSize(), 100);
}

// Handing over a unique_ptr gives the window ownership. The read ends after 2 bytes because the
// window does, although the source has 6 from there.
TEST(SubStream, OwnsItsSource) {
  auto source = std::make_unique<TMemoryStream>(counting_bytes(10));
  TsubStream w(std::move(source), 4, 2);
  char b[4];
  EXPECT_EQ(w.Read(b, 4), 2);
  EXPECT_EQ(b[0], 4);
  EXPECT_EQ(w.source_size(), 10);
}

// A source that holds more than it reports, as a decompressing stream may.
class TUnderReportingStream : public TStream {
public:
  explicit TUnderReportingStream(std::string bytes) : data_(bytes) {}
  int64_t Read(void* buffer, int64_t count) override { return data_.Read(buffer, count); }
  int64_t Write(const void* buffer, int64_t count) override { return data_.Write(buffer, count); }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override { return data_.Seek(offset, origin); }
  int64_t GetSize() override { return 10; }

private:
  TMemoryStream data_;
};

TEST(SubStream, AnUnclampedWindowTakesItsSizeAsGiven) {
  TUnderReportingStream source(counting_bytes(100));
  TsubStream clamped(source, 5, 50);
  // The reported 10 minus the start 5 leaves 5 bytes, which hides the rest of what the source
  // holds.
  EXPECT_EQ(clamped.GetSize(), 5);
  auto w = TsubStream::Unclamped(source, 5, 50);
  EXPECT_EQ(w->GetSize(), 50);
  EXPECT_EQ(source.Position(), 5);
  std::string buffer(80, '\0');
  EXPECT_EQ(w->Read(buffer.data(), 80), 50);
  EXPECT_EQ(buffer.substr(0, 50), counting_bytes(55).substr(5));
  // Past the source's end the reads stop short.
  auto beyond = TsubStream::Unclamped(source, 90, 50);
  EXPECT_EQ(beyond->Read(buffer.data(), 80), 10);
}

// 5000 bytes are 2 whole sectors and 904 bytes that are not counted. Counts, positions and sizes
// are all in sectors, so the buffer must hold 2048 bytes for every unit asked for.
TEST(SectorStream, CountsSectors) {
  TMemoryStream source(counting_bytes(5000));
  TSectorStream s(source);
  EXPECT_EQ(s.GetSize(), 2);
  std::vector<char> buffer(3 * 2048);
  EXPECT_EQ(s.Read(buffer.data(), 3), 2);
  EXPECT_EQ(s.Seek(1, TSeekOrigin::soBeginning), 1);
  EXPECT_EQ(source.Position(), 2048);
  EXPECT_EQ(s.Write(buffer.data(), 1), 1);
  EXPECT_EQ(s.Seek(0, TSeekOrigin::soCurrent), 2);
  s.SetSize(4);
  EXPECT_EQ(source.GetSize(), 4 * 2048);
}

// stream_at_call holds the two bytes found at the write offset when the hook ran, and stays empty
// for reads.
struct THookCall {
  std::string kind;
  int64_t offset;
  int64_t count;
  std::string stream_at_call;
  bool operator==(const THookCall&) const = default;
};

class TRecordingHook : public IStreamHook {
public:
  explicit TRecordingHook(TMemoryStream& stream) : stream_(stream) {}
  void AfterRead(IStreamWrapper&, int64_t offset, const void*, int64_t count) override {
    calls.push_back({"read", offset, count, ""});
  }
  // Looking at the stream here proves the order: the old dots must still be there when the hook
  // runs.
  void BeforeWrite(IStreamWrapper&, int64_t offset, const void*, int64_t count) override {
    calls.push_back({"write", offset, count, stream_.AsBytes().substr(static_cast<size_t>(offset), 2)});
  }
  std::vector<THookCall> calls;

private:
  TMemoryStream& stream_;
};

TEST(StreamWrapper, HookSeesEveryTransfer) {
  TMemoryStream stream(std::string(200, '.'));
  TZuvIStream wrapper(stream);
  EXPECT_EQ(wrapper.GetNativeStream(), &stream) << "without a hook the stream itself";
  auto hook = std::make_shared<TRecordingHook>(stream);
  EXPECT_EQ(wrapper.RegisterHook(hook), 0);

  char buffer[10];
  wrapper.SetPosition(100);
  EXPECT_EQ(wrapper.read(buffer, 10), 10);
  wrapper.SetPosition(50);
  EXPECT_EQ(wrapper.write("0123456789", 10), 10);
  wrapper.SetPosition(20);
  wrapper.ReadBuffer(buffer, 4);
  // ReadBuffer took bytes 20 to 23, so this write starts at 24.
  wrapper.WriteBuffer("ab", 2);

  // Through the native stream every transfer still reaches the hook.
  TStream* native = wrapper.GetNativeStream();
  // With a hook registered, the wrapped stream itself is no longer handed out, since transfers
  // made directly on it would bypass the hook.
  ASSERT_NE(native, &stream);
  native->Seek(190, TSeekOrigin::soBeginning);
  EXPECT_EQ(native->Read(buffer, 10), 10);
  EXPECT_EQ(native->GetSize(), 200);

  const std::vector<THookCall> expected = {
      {"read", 100, 10, ""}, {"write", 50, 10, ".."}, {"read", 20, 4, ""}, {"write", 24, 2, ".."}, {"read", 190, 10, ""}};
  EXPECT_EQ(hook->calls, expected);
  EXPECT_EQ(stream.AsBytes().substr(50, 10), "0123456789");
}

// A wrapper with no TStream of its own, handing out its bytes in small reads.
class TBareWrapper : public IStreamWrapper {
public:
  explicit TBareWrapper(std::string bytes) : bytes_(std::move(bytes)) {}
  int32_t RegisterHook(std::shared_ptr<IStreamHook>) override { return 0; }
  int64_t read(void* buffer, int64_t count) override {
    const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(bytes_.size()) - pos_);
    std::memcpy(buffer, bytes_.data() + pos_, static_cast<size_t>(n));
    pos_ += n;
    return n;
  }
  int64_t write(const void*, int64_t) override { return -1; }
  // Ignores its arguments and just reports pos_; read and SetPosition are what move it.
  int64_t Seek(int64_t, TSeekOrigin) override { return pos_; }
  void ReadBuffer(void*, int64_t) override {}
  void WriteBuffer(const void*, int64_t) override {}
  int64_t CopyFrom(IStreamWrapper*, int64_t) override { return 0; }
  int64_t GetPosition() override { return pos_; }
  void SetPosition(int64_t p) override { pos_ = p; }
  int64_t GetSize() override { return static_cast<int64_t>(bytes_.size()); }
  void SetSize64(int64_t) override {}
  // Null leaves a copy no stream to work on, so it has to go through read.
  TStream* GetNativeStream() override { return nullptr; }

private:
  std::string bytes_;
  int64_t pos_ = 0;
};

TEST(StreamWrapper, CopyFrom) {
  TMemoryStream target;
  TZuvIStream wrapper(target);
  EXPECT_EQ(wrapper.CopyFrom(nullptr, 10), 0);

  TBareWrapper bare(counting_bytes(70000));
  EXPECT_EQ(wrapper.CopyFrom(&bare, 40000), 40000);
  // bare keeps its position between the copies: after the first 40000 bytes, count 0 takes the
  // remaining 70000 - 40000 and not the whole source again.
  EXPECT_EQ(wrapper.CopyFrom(&bare, 0), 30000) << "0 copies to the source's end";
  EXPECT_EQ(target.AsBytes(), counting_bytes(70000));

  TMemoryStream other(counting_bytes(300));
  TZuvIStream source(other);
  TMemoryStream second;
  TZuvIStream into(second);
  other.Seek(100, TSeekOrigin::soBeginning);
  EXPECT_EQ(into.CopyFrom(&source, 50), 50);
  EXPECT_EQ(second.AsBytes(), counting_bytes(150).substr(100));
}

TEST(StreamWrapper, NamesAndZonesOfTheWrappedStream) {
  zuv::testing::TempDir dir;
  const std::string path = dir / "named.bin";
  ASSERT_TRUE(zuv::testing::write_file(path, "x"));
  TZuvIStream file_wrapper(TZuvFileStream::CreateToRead(path));
  EXPECT_EQ(file_wrapper.GetPath(), path);
  EXPECT_EQ(file_wrapper.GetBaseDir(), dir.path() + "/");
  EXPECT_FALSE(file_wrapper.Zones());

  TMemoryStream plain;
  TZuvIStream memory_wrapper(plain);
  EXPECT_EQ(memory_wrapper.GetPath(), "");

  TMemoryStream source(std::string(10, 'a'));
  // The wrapper owns the zoned stream, but that one refers to source, which is declared first and
  // so outlives both.
  TZuvIStream zoned(std::make_unique<TSkipped_zones_Stream>(source, TRange_Array{{1, 2}}));
  auto zones = zoned.Zones();
  ASSERT_TRUE(zones);
  EXPECT_EQ(zones->GetZoneCount(), 1);
}

}  // namespace
