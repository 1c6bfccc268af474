// JSON that comes from outside the program (a file, another program's
// output), parsed with a limit on how deeply it nests.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace zuv {

// The document `text`, or a discarded value (is_discarded()) when it is no
// JSON or nests deeper than `max_depth` levels (the outermost value is level
// 1). The parser keeps nothing below the limit, so no deep value is ever
// built, copied or destroyed by recursion.
template <class Json>
Json parse_json_within_depth(std::string_view text, int max_depth, bool ignore_comments = false) {
  bool too_deep = false;
  const typename Json::parser_callback_t depth_check = [&too_deep, max_depth](int depth,
                                                                              typename Json::parse_event_t, Json&) {
    if (depth > max_depth) too_deep = true;
    return !too_deep;
  };
  Json doc = Json::parse(text.begin(), text.end(), depth_check, false, ignore_comments);
  if (too_deep) return Json(Json::value_t::discarded);
  return doc;
}

}  // namespace zuv
