// Compiled by the test result_dropped_does_not_compile, which expects the
// compiler to refuse each dropped result below.
#include "core/platform/result.h"

zuv::TResult save() { return zuv::TResult::failure("The disk is full"); }
zuv::TResultOf<int> count() { return 3; }

void drops() {
  save();
  count();
}
