// Marks every encoder of a catalogue as self-tested (success, speed 1), as
// its cache would after a first start: for tests and benchmarks that convert
// without waiting minutes for the self-tests.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>

#include "tessaro_app/v1/ffmpeg_executable.h"

namespace pellora::testing {

inline void mark_encoders_self_tested(const std::shared_ptr<IEncoderDictionary>& catalogue) {
  for (const auto& encoder : catalogue->all_encoders()) {
    nlohmann::ordered_json set = nlohmann::ordered_json::array();
    for (TFFmpegCodecTestItem item : encoder_test_table()) {
      if (item.codec_name != encoder->codec_name()) continue;
      item.started = item.success = true;
      item.speed = 1;
      item.test_timestamp = 1700000000;
      nlohmann::ordered_json object = nlohmann::ordered_json::object();
      item.SaveToJson(object);
      set.push_back(object);
    }
    nlohmann::ordered_json cache = nlohmann::ordered_json::object();
    cache[encoder->codec_name()]["test_set"] = set;
    encoder->load(cache);
  }
}

}  // namespace pellora::testing
