/*
 * Checks, by the kind of source, that the paths a media source names exist, and gives the reasons
 * for a refusal as translated texts. The error list is emptied on entry, so true always comes with
 * an empty one.
 */
#include "core/core_interfaces.h"
#include "core/path_utils.h"
#include "tessaro_app/v1/tessaro_objects_task.h"

namespace pellora {

bool validate_media_source(const TMedia_source& source, std::vector<std::string>& errors) {
  errors.clear();
  if (source.medias.empty()) {
    errors.push_back(zuv::translate("no source uri provided"));
    return false;
  }
  using K = eMediaSourceType;
  switch (source.source_type) {
    case K::media_source_file:
    case K::media_source_dvd:
    case K::media_source_concat:
      // Goes on past the first missing file: two missing out of three give two errors.
      for (const auto& path : source.medias)
        if (!zuv::TPath::FileExists(path)) errors.push_back(zuv::translate_fmt("file not found: %s", path));
      return errors.empty();
    case K::media_source_bluray:
      if (source.medias.size() != 1 || !zuv::TPath::PathExists(source.medias.front())) {
        errors = {zuv::translate_fmt("blu-ray root not found: %s", source.medias.front())};
        return false;
      }
      return true;
    default:
      errors = {zuv::translate("unhandled media source protocol")};
      return false;
  }
}

}  // namespace pellora
