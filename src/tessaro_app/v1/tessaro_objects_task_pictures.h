// The picture side of a conversion task: its probe thumbnail (made once by a
// thumbnail maker and kept in the meta file), the current picture (the
// newest preview frame of a running conversion, or the probe thumbnail) and
// the thumbnail maker while one exists.
//
// The conversion task derives from it; only the task's own unit uses it.
// The conversion run gives the preview pipe's demultiplexer with
// set_preview_demuxer and registers the task as the pipe's data sink; every
// complete picture read from the pipe becomes the current one.
//
// The core hands out PNG bytes (picture_to_bitmap); decoding them is the list
// row's. Thumbnails come from new_thumber (tessaro_thumber.h); the engine's
// executables are the process-wide engine_binaries.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "core/files/png_demuxer.h"
#include "core/process/utils_named_pipes.h"
#include "tessaro_app/v1/tessaro_objects_task.h"
#include "tessaro_app/v1/tessaro_owned_task.h"
#include "tessaro_app/v1/tessaro_thumber.h"

namespace pellora {

class TTaskPictures : public Iffmpeg_conversion_task,
                      public Iffmpeg_owned_task,
                      public IThumberClient,
                      public zuv::INamedPipeDataSink {
public:
  bool use_probe_thumbnail(bool notify) override;
  bool picture_to_bitmap(std::vector<uint8_t>& png) override;
  bool picture_to_bitmap_if_changed(std::vector<uint8_t>& png, int32_t& picture_index) override;
  bool start_thumber(const Tthumb_options& options) override;
  std::shared_ptr<IThumber> get_thumber() override;

  // The demultiplexer of the running conversion's preview pipe; nullptr
  // when the run has none or has ended.
  void set_preview_demuxer(std::shared_ptr<zuv::IPngDemuxer> demuxer);
  // Bytes read from the preview pipe: the last complete picture among them
  // becomes the current picture (no notice: the list row polls); a picture
  // cut short waits for the next read.
  void pipe_data(const std::vector<uint8_t>& bytes);

  // --- INamedPipeDataSink
  void data_received(const std::shared_ptr<zuv::INamedPipeConnection>& connection,
                     const std::vector<uint8_t>& data) override;

  // --- IThumberClient
  void thumber_started(const std::shared_ptr<IThumber>& thumber) override;
  void thumb_available(const std::shared_ptr<IThumber>& thumber, const std::shared_ptr<IThumb>& thumb) override;
  void thumber_finished(const std::shared_ptr<IThumber>& thumber) override;

protected:
  // What the task gives: itself, and its probe result's thumbnail under its
  // own lock.
  virtual Pconversion_task pictures_task() = 0;
  virtual std::vector<uint8_t> probe_thumbnail() = 0;
  virtual void Setprobe_thumbnail(std::vector<uint8_t> png) = 0;
  // Drops the thumbnail maker (clearing it); for the task's clear.
  void drop_thumber();

private:
  void notify_picture(ethumb_type kind);

  // Guards the three fields below; never held while the task's lock is taken.
  mutable std::shared_mutex Fpictures_lock;
  // The current picture: a preview frame (its demultiplexer index) or the
  // probe thumbnail (index -1, data only).
  zuv::TPngTransportRecord FconvertPng;
  std::shared_ptr<IThumber> FThumber;
  std::shared_ptr<zuv::IPngDemuxer> FPngDemuxer;
};

}  // namespace pellora
