// What the log's fuzz targets share.
#pragma once

#include <string>

#include "core/log/log_objects.h"

namespace log_fuzz {

// Every placeholder of the header template, once.
inline const std::string& full_template() {
  static const std::string text = [] {
    std::string t;
    for (const std::string& token : zuv::log_placeholder_tokens()) t += token + " ";
    return t;
  }();
  return text;
}

}  // namespace log_fuzz
