// Compiled by the test result_dropped_on_purpose: the drops of
// kept_on_purpose compile, and the compiler refuses each drop of
// refused_drops (a drop without its reason, a result read for nothing).
#include "core/platform/result.h"

zuv::TResult save();
zuv::TResultOf<int> count();

void kept_on_purpose() {
  zuv::drop_result(save(), "a planted drop of a result");
  zuv::drop_result(count(), "a planted drop of a result with a value");
  const zuv::TResult saved = save();
  zuv::drop_result(saved, "a planted drop of a variable");
}

void refused_drops() {
  zuv::drop_result(save(), "");
  save().ok();
  count().reason();
  count().result();
}
