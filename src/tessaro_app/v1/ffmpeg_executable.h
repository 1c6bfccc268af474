// The FFmpeg engine: its encoders and their catalogue.
//
// The catalogue (IEncoderDictionary, reached through encoder_dictionary) is
// the one process-wide collection of the encoders the program knows. Until
// its encoders are catalogued it holds none and every list is empty.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pellora {

enum class evideo_codec : uint8_t { none, copy, avc, hevc, av1, vp9 };

enum class eaudio_codec : uint8_t { none, copy, aac, ac3, opus, mp3 };

// What an encoder is.
struct TffmpegCodecDefinition {
  std::string codec_name;  // FFmpeg's name of the encoder ("libx265"), the catalogue's key
  std::string long_name;   // description for the user
  std::string caption;     // short display name ("Videolan x265")
};

// One encoder of the catalogue.
class IffmpegEncoder {
public:
  virtual ~IffmpegEncoder() = default;
  // A copy of the encoder's definition.
  virtual TffmpegCodecDefinition definition() = 0;
};

class IEncoderDictionary {
public:
  virtual ~IEncoderDictionary() = default;
  // The video (audio) encoders of a codec in the catalogue's order; with
  // `all` false only those the FFmpeg build at hand provides.
  virtual std::vector<std::shared_ptr<IffmpegEncoder>> list_video_encoders(evideo_codec codec, bool all) = 0;
  virtual std::vector<std::shared_ptr<IffmpegEncoder>> list_audio_encoders(eaudio_codec codec, bool all) = 0;
};

// The process-wide catalogue, made on the first call.
std::shared_ptr<IEncoderDictionary> encoder_dictionary();
// Puts another catalogue in its place (tests); nullptr brings the program's
// own back. The catalogue that was in place.
std::shared_ptr<IEncoderDictionary> set_encoder_dictionary(std::shared_ptr<IEncoderDictionary> dictionary);

}  // namespace pellora
