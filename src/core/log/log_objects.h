// The log model's process-wide state and routines: the global log root and
// category dictionary, the dispatcher registry and its four dispatch
// routines, the binary frame of stored log objects, the header template's
// placeholders, and the small texts of the log (durations, megabytes, dates).
//
// The global root and category dictionary are made on first use; the program
// stops the root and shuts the dispatchers down at exit:
//
//   log_dispatcher_register(text_log);        // at start
//   ...
//   log_root()->stop();                       // writes the session stop event
//   log_dispatchers_shutdown();               // flushes and waits for each
//
// The classes behind the interfaces are declared in log_objects_classes.h for
// the log's own sources; callers hold interfaces.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/log/log_interfaces.h"

namespace zuv {

// ===========================================================================
// Binary frames.

// FNV-1a 32 (offset basis 0x811C9DC5, prime 0x01000193) over the UTF-16LE
// bytes of ASCII text, for the type ids below.
constexpr uint32_t log_fnv1a_ascii_utf16(std::string_view ascii, uint32_t hash = 0x811C9DC5u) {
  for (char c : ascii) {
    hash = (hash ^ static_cast<uint8_t>(c)) * 0x01000193u;
    hash = (hash ^ 0u) * 0x01000193u;
  }
  return hash;
}

// The 16-byte frame before every stored log object: the type id of its class,
// a hash of the header, the body's length and a hash of the body (all
// little-endian), then the body.
struct TBinLogHeader {
  uint32_t block_id = 0;
  uint32_t hdr_hash = 0;
  uint32_t data_size = 0;
  uint32_t data_hash = 0;
  int64_t _header_offset = -1;  // stream position of the frame; never written

  void init(uint32_t key);
  // The type id of a class name (with "01" appended by the caller): FNV-1a 32
  // over "zuv_log" then `cn`, both in UTF-16LE.
  static uint32_t hash_key(std::string_view cn);
  void compute_header_hash();
  void clear();
  // Reads one frame and its body into `data_blob` (rewound). False when the
  // header or the body does not check or the body is cut short; `src` is then
  // back at the frame's first byte.
  bool load_from_stream(TStream& src, TStream& data_blob);
  // Writes one frame with the body from `data_blob`'s position to its end.
  // False when it cannot be written whole; `dst` is then back at the frame's
  // first byte.
  bool save_to_stream(TStream& dst, TStream& data_blob);
};

// The type ids of the six storable classes.
inline constexpr uint32_t kTypeId_TLogEvent = log_fnv1a_ascii_utf16("TLogEvent01", log_fnv1a_ascii_utf16("zuv_log"));
inline constexpr uint32_t kTypeId_TLogGroup = log_fnv1a_ascii_utf16("TLogGroup01", log_fnv1a_ascii_utf16("zuv_log"));
inline constexpr uint32_t kTypeId_TLogRoot = log_fnv1a_ascii_utf16("TLogRoot01", log_fnv1a_ascii_utf16("zuv_log"));
inline constexpr uint32_t kTypeId_TLogContext =
    log_fnv1a_ascii_utf16("TLogContext01", log_fnv1a_ascii_utf16("zuv_log"));
inline constexpr uint32_t kTypeId_TLogCategory =
    log_fnv1a_ascii_utf16("TLogCategory01", log_fnv1a_ascii_utf16("zuv_log"));
inline constexpr uint32_t kTypeId_TLogTextFormatEntry =
    log_fnv1a_ascii_utf16("TLogTextFormatEntry01", log_fnv1a_ascii_utf16("zuv_log"));

// ===========================================================================
// Whole-log files.

// The 16 bytes that open a binary log file, before the frames.
inline constexpr std::string_view kBinLogSignature = "ZUV BINLOG FMT01";

// Reads a binary log from `src`'s position: the signature, then frames until
// the end or the first frame that fails its checks. True with the rebuilt
// tree in `root` when a root frame was read; else false with `src` back
// where it was.
bool load_binary_log(TStream& src, ILogRootPtr& root);

// ===========================================================================
// The header template.

// The placeholders of the header template, in table order.
enum class Log_info_item : uint8_t {
  lii_index, lii_depth, lii_indent, lii_group, lii_category, lii_id, lii_thread_id, lii_type, lii_ticks,
  lii_ticks_relative, lii_date, lii_date_short, lii_time, lii_time_short, lii_time_relative, lii_last_date,
  lii_last_date_short, lii_last_time, lii_last_time_short, lii_last_time_relative, lii_duration,
  lii_repeat_count, lii_add_count, lii_text, lii_indent_text, lii_pid, lii_module, lii_context,
  lii_child_count, lii_chrono_microseconds, lii_chrono_milliseconds, lii_chrono_seconds, lii_chrono_time,
  lii_chrono_time_short, lii_chrono_percent, nb_info_items,
};

// A placeholder's name (shown as "{name}") and its column width (0: none).
struct log_item_fmt {
  std::string_view name;
  int32_t width = 0;
};
extern const std::array<log_item_fmt, 36> log_item_fmt_table;

// ===========================================================================
// Globals.

// Makes the globals once (the accessors below call it); the first call after
// log_objects_done makes nothing.
void log_objects_init();
// Stops the global root, clears and releases it and the category dictionary.
void log_objects_done();

// The application's log root; nullptr after log_objects_done.
ILogRootPtr log_root();
// The one category dictionary; nullptr after log_objects_done.
std::shared_ptr<IlogCategoryDictionary> log_category_dictionary();
// The executable's full path and the process id, as "{module}" and "{pid}" show them.
const std::string& log_module_name();
int32_t log_process_id();
// The main bundle's version text, empty until the start-up event sets it.
std::string log_module_version();
void log_set_module_version(const std::string& version);
// The formats used for events without a root.
const TLogFormatSettings& log_default_format_settings();
// The default glyph of each check value (U+26A0 for cv_warning, "" for cv_nothing).
const ECheckValueArray& log_check_glyphs();
// "{index}", "{depth}", ... "{chrono_percent}": the 35 placeholders.
const std::vector<std::string>& log_placeholder_tokens();

// The id of the calling thread (the kernel's thread id).
uint64_t log_current_thread_id();

// ===========================================================================
// Dispatchers.

// Appends `d` unless it is registered already; nullptr is ignored.
void log_dispatcher_register(const std::shared_ptr<ILogDispatcher>& d);
// Shuts every dispatcher down with a flush, waiting for each, then empties
// the registry.
void log_dispatchers_shutdown();
// The files of every dispatcher that writes some; false when none does.
bool log_used_filelist(std::vector<std::string>& list);
// Offer the object to every registered dispatcher in registration order; the
// number that answered true.
int32_t log_dispatch_event(const ILogEventPtr& evt);
int32_t log_dispatch_group(const ILogGroupPtr& g);
int32_t log_dispatch_category(const ILogCategoryPtr& c);
int32_t log_dispatch_context(const ILogContextPtr& c);
// Moves `evt` from the global category `old_category` to `new_category`.
bool log_category_update(const ILogEventPtr& evt, const std::string& old_category,
                         const std::string& new_category, ILogCategoryPtr& cat);

// ===========================================================================
// Texts.

// "1 minute(s) 1 second(s) 500 millisecond(s)", "2 day(s)", "0 second".
std::string log_duration_text(TDateTime span);
// The span of a text that log_duration_text made.
TDateTime log_duration_from_text(std::string_view text);
// "1 Mb." from 1,048,576 bytes (whole MiB), "0.5 Mb." below with the user's
// decimal symbol.
std::string log_megabytes_text(int64_t bytes);

// The record of a processor exception.
struct TExceptionRecord {
  uint32_t ExceptionCode = 0;
  uint32_t ExceptionFlags = 0;
  const void* ExceptionRecord = nullptr;
  const void* ExceptionAddress = nullptr;
  uint32_t NumberParameters = 0;
  const void* ExceptAddr = nullptr;
  const void* ExceptObject = nullptr;
};
// "Exception:code=0xC0000005h,flags=0,address=0x1234h,nb_parameters=2"
std::string log_exception_record_text(const TExceptionRecord& rec);

// A local date-time in a format of "yyyy", "yy", "mmm" (English month), "mm",
// "m", "dd", "d", "hh", "h", "nn", "n", "ss", "s", "zzz", "z"; other
// characters, and text between quotes, are copied.
std::string log_format_date_time(std::string_view fmt, TDateTime value);

// ===========================================================================
// Factories.

// A new root, separate from the global one (for loading a log file).
ILogRootPtr new_log_root();
ILogTextFormatEntryPtr new_log_text_entry();
// A context with a fresh uid, empty name, prefix and category.
ILogContextPtr new_log_context();
std::shared_ptr<ILogContextDictionary> new_log_context_dictionary();
// A category whose uid is the FNV-1a 32 hash of its name's UTF-16LE bytes.
ILogCategoryPtr new_log_category(const std::string& name);
ILogCategoryPtr new_log_category(const std::string& name, uint32_t uid);
std::shared_ptr<IlogCategoryDictionary> new_log_category_dictionary();

// A set of objects by identity.
template <class T>
class TDuplicateDictionary final : public IDuplicateDictionary<T> {
public:
  bool add(const std::shared_ptr<T>& value) override {
    if (!value) return false;
    return Fdict.emplace(key(value), value).second;
  }
  bool value_exist(const std::shared_ptr<T>& value) override { return value && Fdict.contains(key(value)); }
  std::vector<std::shared_ptr<T>> values() override {
    std::vector<std::shared_ptr<T>> result;
    result.reserve(Fdict.size());
    for (const auto& entry : Fdict) result.push_back(entry.second);
    return result;
  }

private:
  // The whole object, whichever of its interfaces `value` is.
  static const void* key(const std::shared_ptr<T>& value) { return dynamic_cast<const void*>(value.get()); }
  std::unordered_map<const void*, std::shared_ptr<T>> Fdict;
};

ILogDupeCheckPtr new_log_dupe_check();

}  // namespace zuv
