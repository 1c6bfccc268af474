// Feeds arbitrary bytes to the reader of the encoder cache (the self-test
// results kept per FFmpeg build) as the catalogue meets its file: the input
// as the cache file of a build, and, read as JSON, as the cache object every
// encoder loads its test set from (whatever its "hash" says). Anything that
// escapes or crashes is a finding.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/files/path_utils.h"
#include "core/process/os_runapp_finder.h"
#include "core/text/json_limits.h"
#include "fuzz_support.h"
#include "tessaro_app/v1/ffmpeg_executable.h"

namespace {

// The catalogue of this process, its build a small script of a folder of
// its own (the cache file's name is that file's digest).
const std::shared_ptr<pellora::IEncoderDictionary>& catalogue() {
  static const std::shared_ptr<pellora::IEncoderDictionary> made = [] {
    const std::string& folder = fuzz_support::file_scratch_folder("encoder-cache");
    const std::string build = fuzz_support::new_scratch_folder("encoder-build");
    zuv::TAtomicFileWriter::save(build + "/ffmpeg", "#!/bin/sh\nexit 0\n");
    ::chmod((build + "/ffmpeg").c_str(), 0755);
    auto ffmpeg = zuv::create_binary("ffmpeg");
    ffmpeg->add_search(zuv::Tknown_folder::KF_ROOT, build);
    auto dictionary = pellora::new_encoder_dictionary(ffmpeg);
    dictionary->init();
    dictionary->Setworking_directory(folder);
    return dictionary;
  }();
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& dictionary = catalogue();
  const std::string path = dictionary->json_path();
  if (!path.empty()) {
    fuzz_support::fresh_file(zuv::TPath::ExtractDirectory(path, false), zuv::TPath::ExtractFileName(path), data, size);
    (void)dictionary->json_load();
  }
  nlohmann::ordered_json object;
  if (zuv::read_json(std::string_view(reinterpret_cast<const char*>(data), size), object) == zuv::EJsonRead::jr_ok)
    for (const auto& encoder : dictionary->all_encoders()) {
      (void)encoder->load(object);
      nlohmann::ordered_json saved = nlohmann::ordered_json::object();
      (void)encoder->save(saved);
    }
  return 0;
}
