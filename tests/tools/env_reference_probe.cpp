// Prints its argument with the "~" and "%NAME%" references resolved. It calls
// nothing of the path units but that routine, so it links only what the
// routine itself needs.
#include <cstdio>

#include "core/files/path_utils.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::printf("%s\n", zuv::TPath::ResolveEnvVarReferences(argv[1]).c_str());
  return 0;
}
