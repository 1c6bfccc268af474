// The encoder writing PNG pictures into a named pipe, as the thumbnail maker
// and the live preview drive it, with the real ffmpeg.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/process/os_runapp.h"
#include "core/platform/monotonic_clock.h"
#include "core/files/png_demuxer.h"
#include "core/text/utils_highres_time.h"
#include "core/process/utils_named_pipes.h"

namespace zuv {
namespace {

// Walks PATH in order and answers the first executable match. An empty entry stands for the
// current folder, so "/bin::/usr/bin" also tries "./ffmpeg"; without PATH only /usr/bin is
// searched. An empty result means nothing was found.
std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// Cuts what the pipe delivers into pictures, on the reader thread.
class TPictures : public INamedPipeDataSink, public INamedPipeServerSink {
public:
  // One delivery may end in the middle of a picture or complete several, so the bytes go to the
  // demuxer, which keeps its state between calls, and the loop takes pictures until it has none
  // ready.
  void data_received(const std::shared_ptr<INamedPipeConnection>&, const std::vector<uint8_t>& data) override {
    std::lock_guard l(mu_);
    demuxer_->push_data(data);
    TPngTransportRecord t;
    while (demuxer_->have_png(t, true)) pictures_.push_back(t);
  }
  void server_started() override {}
  void server_stopped() override {}
  void client_connected(const std::shared_ptr<INamedPipeConnection>&) override {}
  void client_disconnected(const std::shared_ptr<INamedPipeConnection>&) override {
    std::lock_guard l(mu_);
    disconnected_ = true;
  }

  bool disconnected() {
    std::lock_guard l(mu_);
    return disconnected_;
  }
  // Answers a copy made under the lock, so the test can walk it without holding up the reader
  // thread.
  std::vector<TPngTransportRecord> pictures() {
    std::lock_guard l(mu_);
    return pictures_;
  }

private:
  std::mutex mu_;
  std::shared_ptr<IPngDemuxer> demuxer_ = create_png_demuxer();
  std::vector<TPngTransportRecord> pictures_;
  bool disconnected_ = false;
};

TEST(NamedPipeFfmpegTest, DeliversEveryPictureOfTheEncoder) {
  const std::string ffmpeg = find_program("ffmpeg");
  if (ffmpeg.empty()) GTEST_SKIP() << "ffmpeg is not installed";

  auto server = create_named_pipe_server("", 255, 4096);
  auto sink = std::make_shared<TPictures>();
  // One object takes both roles, and both are registered before the start, so neither a connection
  // event nor data can come before its receiver.
  server->register_server_sink(sink);
  server->register_data_sink(sink);
  server->Setbuffer_size(32768);
  server->Setconnect_timeout(50000);
  server->Setdirection(EPipeDirection::pipedirection_inbound);
  server->Setmax_total_connections(1);
  // The server has to listen before ffmpeg runs, since ffmpeg connects to the socket when it opens
  // its output.
  ASSERT_TRUE(server->start(true));

  // The source gives 10 pictures a second for 3 seconds and fps=2 keeps two of each second: 3 * 2
  // = 6 PNG pictures reach the socket.
  auto app = create_run_app({ffmpeg, "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                             "testsrc=size=320x180:rate=10", "-t", "3", "-vf", "fps=2", "-f", "image2pipe", "-c:v",
                             "png", "unix:" + server->path()},
                            "ffmpeg", "");
  app->Setrun_timeout(60000);
  const bool ok = app->run(false);
  std::string output;
  for (const auto& line : app->getstdout_rec()) output += line;
  ASSERT_TRUE(ok) << "exit code " << app->getexit_code() << ": " << output;
  EXPECT_EQ(app->getexit_code(), 0u);

  // The end of ffmpeg is not the end of reading: its last bytes may still be on their way. The
  // pictures are counted only after the disconnect was seen.
  THRTimeout t;
  t.Start(10000);
  while (!sink->disconnected() && !t.Expired()) platform::sleep_milliseconds(5);
  ASSERT_TRUE(sink->disconnected()) << "the reader did not see the end of the stream";
  server->stop(true);

  const auto pictures = sink->pictures();
  ASSERT_EQ(pictures.size(), 6u);
  for (size_t i = 0; i < pictures.size(); ++i) {
    // The demuxer numbers its pictures from 1, so the one at position 0 has index 1.
    EXPECT_EQ(pictures[i].index, static_cast<int32_t>(i + 1));
    EXPECT_EQ(pictures[i].width, 320u);
    EXPECT_EQ(pictures[i].height, 180u);
    EXPECT_GT(pictures[i].data.size(), 45u);
  }
}

}  // namespace
}  // namespace zuv
