/*
 * Keeps one current picture for a task and hands it out as PNG bytes. It comes either from the
 * preview pipe, whose newest complete frame replaces the one before, or from the probe's
 * thumbnail. Without a usable thumbnail, start_thumber sets a maker to work: thumb_available
 * stores what it made, and thumber_finished lets the maker go. Calls to the maker, the client and
 * the task are made with Fpictures_lock released, so they may come back into this class.
 */
#include "tessaro_app/v1/tessaro_objects_task_pictures.h"

#include <mutex>
#include <utility>

#include "core/log/log_interfaces.h"
#include "core/process/os_runapp_finder.h"
#include "tessaro_app/v1/tessaro_objects_engine.h"

namespace pellora {

namespace {

// Fewer bytes than this are no picture.
constexpr size_t kMinThumbnailBytes = 33;

// The first executable engine_binaries lists, or nullptr when it lists none; a maker is created
// either way.
std::shared_ptr<zuv::IBinary> engine_ffmpeg() {
  std::vector<std::shared_ptr<zuv::IBinary>> binaries;
  engine_binaries(binaries);
  return binaries.empty() ? nullptr : binaries[0];
}

}  // namespace

bool TTaskPictures::use_probe_thumbnail(bool notify) {
  std::vector<uint8_t> png = probe_thumbnail();
  if (png.size() < kMinThumbnailBytes) return false;
  {
    std::unique_lock lock(Fpictures_lock);
    // The whole record is reset first, so that nothing of an earlier preview frame stays beside
    // the thumbnail's data.
    FconvertPng = {};
    FconvertPng.index = -1;
    FconvertPng.data = std::move(png);
  }
  if (notify) notify_picture(ethumb_type::thumbtype_probe);
  return true;
}

bool TTaskPictures::picture_to_bitmap(std::vector<uint8_t>& png) {
  {
    std::shared_lock lock(Fpictures_lock);
    if (!FconvertPng.data.empty()) {
      png = FconvertPng.data;
      return true;
    }
  }
  std::vector<uint8_t> thumbnail = probe_thumbnail();
  if (thumbnail.size() < kMinThumbnailBytes) return false;
  png = std::move(thumbnail);
  return true;
}

bool TTaskPictures::picture_to_bitmap_if_changed(std::vector<uint8_t>& png, int32_t& picture_index) {
  {
    std::shared_lock lock(Fpictures_lock);
    // A caller holding index 3 while frame 4 is current gets the new bytes and 4; asking again
    // with 4 skips this branch.
    if (!FconvertPng.data.empty() && FconvertPng.index != picture_index) {
      png = FconvertPng.data;
      picture_index = FconvertPng.index;
      return true;
    }
  }
  // Between two frames the caller keeps the one it has; going on would put the probe thumbnail
  // back over a running preview.
  if (state() == ts_converting) return false;
  std::vector<uint8_t> thumbnail = probe_thumbnail();
  if (thumbnail.size() < kMinThumbnailBytes) return false;
  png = std::move(thumbnail);
  picture_index = -1;
  return true;
}

bool TTaskPictures::start_thumber(const Tthumb_options& options) {
  {
    std::shared_lock lock(Fpictures_lock);
    if (FThumber) return false;
  }
  if (use_probe_thumbnail(true)) return true;
  const Pconversion_task self = pictures_task();
  auto thumber = new_thumber(self, engine_ffmpeg());
  {
    std::unique_lock lock(Fpictures_lock);
    // The lock was released while the maker was created, so another call may have stored its own
    // meanwhile; this one is then given up unstarted.
    if (FThumber) return false;
    FThumber = thumber;
  }
  thumber->register_client(std::dynamic_pointer_cast<IThumberClient>(self));
  thumber->Setoptions(options);
  if (thumber->thumber_start()) return true;
  // A maker that could not start is dropped, so that a later call tries
  // again (with the engine found by then, say).
  {
    std::unique_lock lock(Fpictures_lock);
    if (FThumber == thumber) FThumber.reset();
  }
  thumber->clear();
  notify_picture(ethumb_type::thumbtype_error);
  return false;
}

std::shared_ptr<IThumber> TTaskPictures::get_thumber() {
  {
    std::shared_lock lock(Fpictures_lock);
    if (FThumber) return FThumber;
  }
  auto thumber = new_thumber(pictures_task(), engine_ffmpeg());
  std::unique_lock lock(Fpictures_lock);
  // Of two calls that both created a maker, the first to store wins and both return that one.
  if (!FThumber) FThumber = std::move(thumber);
  return FThumber;
}

void TTaskPictures::set_preview_demuxer(std::shared_ptr<zuv::IPngDemuxer> demuxer) {
  std::unique_lock lock(Fpictures_lock);
  FPngDemuxer = std::move(demuxer);
}

void TTaskPictures::pipe_data(const std::vector<uint8_t>& bytes) {
  std::shared_ptr<zuv::IPngDemuxer> demuxer;
  {
    std::shared_lock lock(Fpictures_lock);
    demuxer = FPngDemuxer;
  }
  // The demultiplexer belongs to the pipe's one reader thread.
  if (!demuxer || !demuxer->push_data(bytes)) return;
  zuv::TPngTransportRecord png;
  // One read may complete several pictures: each replaces the one before, so after three the third
  // is current.
  while (demuxer->have_png(png, true)) {
    std::unique_lock lock(Fpictures_lock);
    // A picture read while the run ended must not cover the probe thumbnail
    // that the end of the run shows again.
    if (FPngDemuxer != demuxer) return;
    FconvertPng = std::move(png);
    png = {};
  }
}

void TTaskPictures::data_received(const std::shared_ptr<zuv::INamedPipeConnection>&,
                                  const std::vector<uint8_t>& data) {
  pipe_data(data);
}

void TTaskPictures::thumber_started(const std::shared_ptr<IThumber>&) {}

void TTaskPictures::thumb_available(const std::shared_ptr<IThumber>&, const std::shared_ptr<IThumb>& thumb) {
  // Stored first, because use_probe_thumbnail reads it back through probe_thumbnail.
  Setprobe_thumbnail(thumb->bitmap_data());
  // A failed save logs its reason on the task (which keeps the reason of a
  // failed step); the thumbnail is then made again at the next start.
  if (use_probe_thumbnail(true) && !save_meta().ok())
    zuv::log_root_add_commit(zuv::Tlog_kind::LK_INFO, "The thumbnail of task %s is kept until the program ends",
                             hash());
}

void TTaskPictures::thumber_finished(const std::shared_ptr<IThumber>& thumber) {
  if (thumber->thumbs_total() == 0) notify_picture(ethumb_type::thumbtype_error);
  std::shared_ptr<IThumber> dropped;
  {
    std::unique_lock lock(Fpictures_lock);
    // Only the maker still held is dropped; a late finish of one already replaced leaves its
    // successor alone.
    if (FThumber == thumber) dropped = std::move(FThumber);
  }
  if (dropped) dropped->clear();
}

void TTaskPictures::drop_thumber() {
  std::shared_ptr<IThumber> dropped;
  {
    std::unique_lock lock(Fpictures_lock);
    dropped = std::move(FThumber);
    // A pipe_data call still at work then finds another demultiplexer than its own and stores
    // nothing more.
    FPngDemuxer.reset();
  }
  if (dropped) dropped->clear();
}

void TTaskPictures::notify_picture(ethumb_type kind) {
  const auto owner = repo();
  std::shared_ptr<Iffmpeg_conversion_client> client;
  if (owner && owner->have_client(client) && client) client->OnThumbnailBitmap(pictures_task(), kind);
}

}  // namespace pellora
