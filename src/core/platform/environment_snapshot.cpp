/*
 * Copies a few environment values into one process-wide snapshot and hands out copies of it. A
 * static initialiser forces the holder into existence at start-up, and an earlier call from
 * another initialiser would create it just as well. Readers share the holder's mutex, while
 * replacing the home value takes it exclusively.
 */
#include "core/platform/environment_snapshot.h"

#include <mutex>
#include <shared_mutex>
#include <string_view>

extern char** environ;

namespace zuv {

namespace {

struct TSnapshotHolder {
  std::shared_mutex mutex;
  TEnvironmentSnapshot snapshot;
};

TSnapshotHolder& snapshot_holder() {
  // The holder is never deleted, so code that runs during static destruction can still use the
  // mutex and the snapshot.
  static TSnapshotHolder* holder = [] {
    auto* h = new TSnapshotHolder;  // lives for the whole process
    h->snapshot = environment_snapshot_from(environ);
    return h;
  }();
  return *holder;
}

// Takes the snapshot while the program starts, before its main code runs.
[[maybe_unused]] const bool snapshot_taken_at_start = (snapshot_holder(), true);

}  // namespace

TEnvironmentSnapshot environment_snapshot_from(const char* const* environment) {
  TEnvironmentSnapshot s;
  // A null list gives the defaults: empty strings and "/tmp".
  if (!environment) return s;
  for (const char* const* e = environment; *e; ++e) {
    const std::string_view entry(*e);
    auto value_of = [&entry](std::string_view prefix, std::string& into) {
      if (entry.substr(0, prefix.size()) != prefix) return false;
      into.assign(entry.substr(prefix.size()));
      return true;
    };
    // Each prefix includes the "=", so "PATHS=x" does not match "PATH=". The list is walked to its
    // end and later entries overwrite earlier ones: "TMPDIR=/a" followed by "TMP=/b" leaves "/b".
    value_of("PATH=", s.search_path) || value_of("HOME=", s.home) || value_of("TMPDIR=", s.temp_folder) ||
        value_of("TMP=", s.temp_folder) || value_of("TEMP=", s.temp_folder);
  }
  return s;
}

TEnvironmentSnapshot environment_snapshot() {
  TSnapshotHolder& h = snapshot_holder();
  std::shared_lock lock(h.mutex);
  // The copy is made while the lock is still held, so the caller's strings are unaffected by a
  // later set_snapshot_home.
  return h.snapshot;
}

void set_snapshot_home(std::string home) {
  TSnapshotHolder& h = snapshot_holder();
  std::unique_lock lock(h.mutex);
  h.snapshot.home = std::move(home);
}

}  // namespace zuv
