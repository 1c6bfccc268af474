#include "tessaro_app/v1/ffmpeg_executable.h"

#include <mutex>

namespace pellora {

namespace {

class TEncoderDictionary final : public IEncoderDictionary {
public:
  std::vector<std::shared_ptr<IffmpegEncoder>> list_video_encoders(evideo_codec /*codec*/, bool /*all*/) override {
    return {};
  }
  std::vector<std::shared_ptr<IffmpegEncoder>> list_audio_encoders(eaudio_codec /*codec*/, bool /*all*/) override {
    return {};
  }
};

std::mutex dictionary_mutex;
std::shared_ptr<IEncoderDictionary> dictionary_instance;

}  // namespace

std::shared_ptr<IEncoderDictionary> encoder_dictionary() {
  std::lock_guard lock(dictionary_mutex);
  if (!dictionary_instance) dictionary_instance = std::make_shared<TEncoderDictionary>();
  return dictionary_instance;
}

std::shared_ptr<IEncoderDictionary> set_encoder_dictionary(std::shared_ptr<IEncoderDictionary> dictionary) {
  std::lock_guard lock(dictionary_mutex);
  auto previous = std::move(dictionary_instance);
  dictionary_instance = std::move(dictionary);
  return previous;
}

}  // namespace pellora
