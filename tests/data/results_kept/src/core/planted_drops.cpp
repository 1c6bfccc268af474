// Results cast away, planted for the test results_not_cast_away_planted: the
// check names every cast of planted_drops before "What the check lets be", and
// none after it. Never built.
#include <sys/stat.h>

#include <tuple>

#include "core/planted_results.h"

zuv::TResult planted_forward(void) { return planted_save("forwarded"); }

void planted_drops(TPlantedStore& store, int fd, int unused) {
  (void)planted_save("free function");
  (void)store.get().planted_member(1);
  static_cast<void>(planted_lines("static cast"));
  std::ignore = planted_save("ignored");
  (void)store.planted_answer(2, "function member");
  (void)
      planted_save(
          "over lines");
  (void)(planted_lines(std::string("parenthesised")));
  const zuv::TResult planted_variable = planted_save("held");
  (void)planted_variable;
  (void)planted_save(std::string("member of the answer")).ok();

  // What the check lets be:
  (void)planted_count(planted_save("an argument").ok());
  // (void)planted_save("a comment");
  zuv::drop_result(planted_save("on purpose"), "a planted drop that says why");
  (void)::fchmod(fd, 0600);
  (void)unused;
  (void)planted_count();
}
