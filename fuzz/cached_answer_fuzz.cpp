// Feeds arbitrary bytes to the online client as a cached answer of the
// update search: the file is put where the cache lives and the request loads
// it, reads its fields and checks it as the program does. Anything that
// escapes or crashes is a finding.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/atomic_file.h"
#include "core/zuv/zuv_online_client.h"
#include "fuzz_support.h"

namespace {

using namespace zuv;

// The application data folder of this process, where the cache lives.
void use_scratch_data_folder() {
  static const bool done = [] {
    if (::setenv("XDG_DATA_HOME", fuzz_support::new_scratch_folder("cache").c_str(), 1) != 0) std::abort();
    return true;
  }();
  (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  use_scratch_data_folder();
  auto request = new_online_request();
  request->SetPostParam("product", "79", true, EF_URL);
  request->SetCacheBaseName("oupdate", nullptr);
  std::string path;
  if (!request->BuildCachePath(path)) std::abort();
  TAtomicFileWriter::save(path, std::string(reinterpret_cast<const char*>(data), size), true);
  if (request->load_cached(false)) {
    for (const std::string& name : request->GetResponseList()) (void)request->GetResponseValue(name, "");
    (void)request->ResponseTime();
    (void)request->CacheIsRotten();
  }
  return 0;
}
