// The log's process-wide state: uids, the global root and category
// dictionary, the tables of rendering, the dispatcher registry; and the root.
#include "core/log/log_objects.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include "core/platform/caught.h"
#include "core/text/guarded_fields.h"
#include "core/log/log_objects_classes.h"
#include "core/process/os_runapp.h"
#include "core/process/os_utils_shell.h"
#include "core/process/threading_utils.h"

namespace zuv {

namespace {

std::atomic<uint32_t> g_uid_counter{0};

// The globals live until the end of the process (never destroyed, so late
// threads still find them); the root and the dictionary go at
// log_objects_done.
struct TLogGlobals {
  std::mutex init_lock;
  std::atomic<int> state{0};  // 0 not made, 1 live, 2 done
  std::shared_mutex lock;
  ILogRootPtr root;
  std::shared_ptr<IlogCategoryDictionary> categories;
  std::string module_name;
  int32_t pid = 0;
  std::string module_version;
  TLogFormatSettings format_settings;
  ECheckValueArray glyphs;
  std::vector<std::string> tokens;

  std::shared_mutex dispatchers_lock;
  std::vector<std::shared_ptr<ILogDispatcher>> dispatchers;
  // Their number, read without the lock by the failure hooks.
  std::atomic<size_t> dispatcher_count{0};
};

TLogGlobals& globals() {
  static TLogGlobals* const g = new TLogGlobals;
  return *g;
}

constexpr char32_t kGlyphs[kCheckValueCount] = {
    0,       0x2B1B,  0x274E,  0x2705,  0x2714,  0x274C,  0x26AA,  0x2B1C,  0x1F518, 0x1F533, 0x1F532, 0x2611,
    0x270F,  0x1F4C1, 0x1F4DD, 0x1F4CB, 0x1F5C3, 0x1F5D1, 0x2699,  0x26A0,  0x2754,  0x2755,  0x1F4CC, 0x1F4CD,
    0x1F4C8, 0x1F4C9, 0x1F4C6, 0x1F4BC, 0x1F4E6, 0x1F4C0, 0x1F39E, 0x1F4FA, 0x1F4F7, 0x1F3A5, 0x1F509, 0x1F3A4,
    0x1F3A7, 0x1F4FB, 0x1F4F1, 0x1F642, 0x1F610, 0x1F641, 0x1F4AF, 0x1F44C, 0x1F44D, 0x1F44E, 0x1F440, 0x1F441,
};

// The tables of rendering, made once, whatever log_objects_done did since.
std::once_flag g_tables_once;

TLogGlobals& tables() {
  TLogGlobals& g = globals();
  std::call_once(g_tables_once, [&g] {
    g.module_name = get_module_file_name(nullptr);
    g.pid = get_current_process_id();
    for (int i = 0; i < kCheckValueCount; ++i)
      g.glyphs[static_cast<size_t>(i)] = kGlyphs[i] ? utf8_of(kGlyphs[i]) : "";
    for (size_t i = 0; i + 1 < log_item_fmt_table.size(); ++i)
      g.tokens.push_back("{" + std::string(log_item_fmt_table[i].name) + "}");
  });
  return g;
}

}  // namespace

uint32_t log_new_uid() { return g_uid_counter.fetch_add(1) + 1; }

uint64_t log_current_thread_id() {
  // Asked for every event: one system call per thread, not per event.
  thread_local const auto id = static_cast<uint64_t>(::gettid());
  return id;
}

// ---------------------------------------------------------------------------
// Globals.

namespace {

// `line` as an event of the application log, or on standard error while no
// dispatcher takes the log's events (before the first registers, after the
// shutdown) or the log is gone.
void log_or_tell(Tlog_kind kind, const std::string& line) {
  if (globals().dispatcher_count.load() > 0 && log_root_add_commit(kind, "%s", line)) return;
  std::fprintf(stderr, "%s\n", line.c_str());
}

// Set once, when the log is made, and valid for the rest of the process.
void install_failure_hooks() {
  // What fails on a runner's own thread reaches the application log.
  set_runapp_failure_hook([](IRunApp& app, const std::string& message) {
    log_or_tell(Tlog_kind::LK_ERROR, app.Getapplication_name() + ": " + message);
  });
  // So does an exception that ended an object's own thread.
  set_owned_thread_failure_hook([](const std::string& owner, const std::string& message) {
    log_or_tell(Tlog_kind::LK_ERROR, owner + ": a thread ended by an exception: " + message);
  });
  // And every warning line: what a handler of any exception caught
  // (log_caught), outside input that a reader refused (a document set
  // aside, a message refused).
  set_warning_line_hook([](const std::string& line) { log_or_tell(Tlog_kind::LK_WARNING, line); });
}

}  // namespace

void log_objects_init() {
  TLogGlobals& g = tables();
  if (g.state.load() != 0) return;
  std::lock_guard init(g.init_lock);
  if (g.state.load() != 0) return;
  auto root = TLogRoot::Create();
  auto categories = new_log_category_dictionary();
  {
    std::unique_lock lock(g.lock);
    g.root = std::move(root);
    g.categories = std::move(categories);
  }
  g.state.store(1);
  install_failure_hooks();
}

void log_objects_done() {
  TLogGlobals& g = globals();
  ILogRootPtr root;
  std::shared_ptr<IlogCategoryDictionary> categories;
  {
    std::lock_guard init(g.init_lock);
    if (g.state.exchange(2) != 1) return;
    std::unique_lock lock(g.lock);
    root = std::move(g.root);
    categories = std::move(g.categories);
  }
  if (root) {
    root->stop();
    root->clear_entries();
  }
  if (categories) categories->clear();
}

ILogRootPtr log_root() {
  log_objects_init();
  TLogGlobals& g = globals();
  std::shared_lock lock(g.lock);
  return g.root;
}

std::shared_ptr<IlogCategoryDictionary> log_category_dictionary() {
  log_objects_init();
  TLogGlobals& g = globals();
  std::shared_lock lock(g.lock);
  return g.categories;
}

const std::string& log_module_name() { return tables().module_name; }
int32_t log_process_id() { return tables().pid; }

std::string log_module_version() {
  TLogGlobals& g = tables();
  std::shared_lock lock(g.lock);
  return g.module_version;
}

void log_set_module_version(const std::string& version) {
  TLogGlobals& g = tables();
  std::unique_lock lock(g.lock);
  g.module_version = version;
}

const TLogFormatSettings& log_default_format_settings() { return tables().format_settings; }
const ECheckValueArray& log_check_glyphs() { return tables().glyphs; }
const std::vector<std::string>& log_placeholder_tokens() { return tables().tokens; }

// ---------------------------------------------------------------------------
// Dispatchers.

void log_dispatcher_register(const std::shared_ptr<ILogDispatcher>& d) {
  if (!d) return;
  TLogGlobals& g = globals();
  std::unique_lock lock(g.dispatchers_lock);
  if (std::find(g.dispatchers.begin(), g.dispatchers.end(), d) == g.dispatchers.end()) g.dispatchers.push_back(d);
  g.dispatcher_count.store(g.dispatchers.size());
}

void log_dispatchers_shutdown() {
  TLogGlobals& g = globals();
  std::vector<std::shared_ptr<ILogDispatcher>> done;
  {
    std::unique_lock lock(g.dispatchers_lock);
    for (const auto& d : g.dispatchers) d->shutdown(true, false);
    done.swap(g.dispatchers);
    g.dispatcher_count.store(0);
  }
}

bool log_used_filelist(std::vector<std::string>& list) {
  TLogGlobals& g = globals();
  std::shared_lock lock(g.dispatchers_lock);
  bool any = false;
  for (const auto& d : g.dispatchers) {
    std::vector<std::string> files;
    if (d->used_filelist(files)) {
      list.insert(list.end(), files.begin(), files.end());
      any = true;
    }
  }
  return any;
}

namespace {
template <class Push>
int32_t dispatch(Push push) {
  TLogGlobals& g = globals();
  std::shared_lock lock(g.dispatchers_lock);
  int32_t count = 0;
  for (const auto& d : g.dispatchers)
    if (push(*d)) ++count;
  return count;
}
}  // namespace

int32_t log_dispatch_event(const ILogEventPtr& evt) {
  return dispatch([&](ILogDispatcher& d) { return d.push_event(evt); });
}
int32_t log_dispatch_group(const ILogGroupPtr& grp) {
  return dispatch([&](ILogDispatcher& d) { return d.push_group(grp); });
}
int32_t log_dispatch_category(const ILogCategoryPtr& c) {
  return dispatch([&](ILogDispatcher& d) { return d.push_category(c); });
}
int32_t log_dispatch_context(const ILogContextPtr& c) {
  return dispatch([&](ILogDispatcher& d) { return d.push_context(c); });
}

bool log_category_update(const ILogEventPtr& evt, const std::string& old_category,
                         const std::string& new_category, ILogCategoryPtr& cat) {
  cat.reset();
  const auto categories = log_category_dictionary();
  return categories && categories->update_event(evt, old_category, new_category, cat);
}

// ---------------------------------------------------------------------------
// Roots.

std::shared_ptr<TLogRoot> TLogRoot::Create() {
  auto r = std::make_shared<TLogRoot>();
  r->init_orphan(Tlog_kind::LK_GROUP, 0);
  r->init_group("root");
  r->init_root();
  return r;
}

void TLogRoot::init_root() {
  Fheader = "{module}:{pid} Log session start {date_short} at {time_short}";
  Ffooter = "{module}:{pid} Log session stop after {duration}";
  Fcontexts = new_log_context_dictionary();
  Fgroup_indent = 4;
  FFormat_settings = log_default_format_settings();
  Fcheck_string = log_check_glyphs();
}

int32_t TLogRoot::Getgroup_indent() { return get_locked(FMrew, Fgroup_indent); }

void TLogRoot::Setgroup_indent(int32_t value) {
  std::unique_lock lock(FMrew);
  Fgroup_indent = std::clamp(value, 0, 16);
}

TLogFormatSettings TLogRoot::Getformat_settings() { return get_locked(FMrew, FFormat_settings); }

void TLogRoot::Setformat_settings(const TLogFormatSettings& value) { set_locked(FMrew, FFormat_settings, value); }

std::string TLogRoot::Getcheck_string(ECheckValue index) {
  const auto i = static_cast<size_t>(index);
  std::shared_lock lock(FMrew);
  return i < Fcheck_string.size() ? Fcheck_string[i] : std::string();
}

void TLogRoot::Setcheck_string(ECheckValue index, const std::string& Value) {
  const auto i = static_cast<size_t>(index);
  std::unique_lock lock(FMrew);
  if (i < Fcheck_string.size()) Fcheck_string[i] = Value;
}

ILogRootPtr new_log_root() { return TLogRoot::Create(); }

ILogDupeCheckPtr new_log_dupe_check() { return std::make_shared<TDuplicateDictionary<ILogEvent>>(); }

}  // namespace zuv
