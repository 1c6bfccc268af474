// The vocabulary of the log: event kinds and their captions, the glyphs shown
// in front of text lines, the exception of the log objects, and the
// interfaces of the log tree (events, groups, the root, text lines, contexts,
// categories, dispatchers and the view side).
//
// The tree: a root (ILogRoot) holds groups (ILogGroup) addressed by dotted
// paths ("root.engine.task"); every group holds events (ILogEvent) and further
// groups. A group is an event and the root is a group, so one object answers
// all the interfaces of its level:
//
//   std::shared_ptr<ILogGroup> g;
//   log_root()->find_group(".engine", g, true);  // creates "engine" below the root
//   auto e = g->new_event(Tlog_kind::LK_INFO);     // attached, not yet committed
//   e->AddLogText("Conversion engine");
//   e->commit();                                  // offered to every dispatcher
//
// Texts are formatted late: a line keeps its format and a copy of its
// arguments and renders when it is printed or written.
//
// Every object guards its fields with its own std::shared_mutex and calls out
// (to dispatchers, view adapters, other events) after releasing it; a group is
// always locked before its children.
#pragma once

#include <array>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/platform/result.h"
#include "core/text/exceptions.h"
#include "core/text/format.h"
#include "core/process/os_sysinfo.h"
#include "core/primitives/cpu_info.h"
#include "core/text/type_descriptors.h"
#include "core/text/utils_highres_time.h"

namespace zuv {

class TStream;

// ===========================================================================
// Kinds.

// The fourteen event kinds; the ordinal is what bodies and JSON store.
enum class Tlog_kind : uint8_t {
  LK_DECORATION,
  LK_GROUP,
  LK_SHOWSTOPPER,
  LK_CRITICAL,
  LK_EXCEPTION,
  LK_ERROR,
  LK_WARNING,
  LK_HINT,
  LK_IMPORTANT,
  LK_INFO,
  LK_VERBOSE,
  LK_VERYVERBOSE,
  LK_DEBUG,
  LK_UNDEFINED,
};
ZUV_DESCRIBE_ENUM(Tlog_kind, "core.log.log_interfaces", LK_DECORATION, LK_GROUP, LK_SHOWSTOPPER, LK_CRITICAL,
                  LK_EXCEPTION, LK_ERROR, LK_WARNING, LK_HINT, LK_IMPORTANT, LK_INFO, LK_VERBOSE,
                  LK_VERYVERBOSE, LK_DEBUG, LK_UNDEFINED)

inline constexpr int kLogKindCount = 14;

// A set of kinds, one bit per ordinal: the type of every kind filter.
using Tlog_kinds = TEnumSet<Tlog_kind, uint16_t>;

// "------------", "Group", ... "Debug"; "Unknown" for LK_UNDEFINED and any
// ordinal above LK_DEBUG.
std::string log_kind_caption(Tlog_kind kind);
// The first kind from LK_DECORATION to LK_DEBUG whose caption equals `text`,
// letters A to Z compared without case; LK_UNDEFINED when none does.
Tlog_kind log_kind_from_caption(std::string_view text);
// Parses a kind's name ("LK_INFO", any letter case) into `kind`; false, and
// `kind` unchanged, for any other text ("Info", "LK_").
bool ConvertFromStr(Tlog_kind& kind, std::string_view S);

// Levels of FFmpeg's own log.
enum class EFFmpeg_log_level : uint8_t {
  FFmpeg_log_level_auto,
  FFmpeg_log_level_none,
  FFmpeg_log_level_error,
  FFmpeg_log_level_warning,
  FFmpeg_log_level_info,
  FFmpeg_log_level_verbose,
  FFmpeg_log_level_any,
};
ZUV_DESCRIBE_ENUM(EFFmpeg_log_level, "core.log.log_interfaces", FFmpeg_log_level_auto, FFmpeg_log_level_none,
                  FFmpeg_log_level_error, FFmpeg_log_level_warning, FFmpeg_log_level_info,
                  FFmpeg_log_level_verbose, FFmpeg_log_level_any)

// How a log file was read (the first name is spelled so).
enum class ELogLoadType : uint8_t { lltUnknwon, lltNew, lltLegacy, lltMultiple, lltError, lltLegacyError };
ZUV_DESCRIBE_ENUM(ELogLoadType, "core.log.log_interfaces", lltUnknwon, lltNew, lltLegacy, lltMultiple, lltError,
                  lltLegacyError)

// The glyph shown in front of a text line; cv_nothing shows none. The glyph
// texts are the root's check strings (log_check_glyphs() by default).
enum class ECheckValue : uint8_t {
  cv_nothing, cv_black_square, cv_crossmark_button, cv_checkmark_button, cv_checkmark, cv_crossmark,
  cv_white_circle, cv_white_square, cv_radio_button, cv_white_square_button, cv_black_square_button,
  cv_checkbox_with_check, cv_pencil, cv_file_folder, cv_memo, cv_clipboard, cv_cardbox, cv_waste_basket,
  cv_gear, cv_warning, cv_interrogation_mark, cv_exclamation_mark, cv_pushpin, cv_round_pushpin,
  cv_increasing_chart, cv_decreasing_chart, cv_calendar, cv_briefcase, cv_package, cv_optical_disk,
  cv_film_frame, cv_television, cv_camera, cv_movie_camera, cv_speaker, cv_microphone, cv_headphone,
  cv_radio, cv_mobile_phone, cv_smiling_face, cv_neutral_face, cv_frowning_face, cv_hundred_point,
  cv_ok_hand, cv_thumb_up, cv_thumb_down, cv_eyes, cv_eye,
};
ZUV_DESCRIBE_ENUM(ECheckValue, "core.log.log_interfaces", cv_nothing, cv_black_square, cv_crossmark_button,
                  cv_checkmark_button, cv_checkmark, cv_crossmark, cv_white_circle, cv_white_square,
                  cv_radio_button, cv_white_square_button, cv_black_square_button, cv_checkbox_with_check,
                  cv_pencil, cv_file_folder, cv_memo, cv_clipboard, cv_cardbox, cv_waste_basket, cv_gear,
                  cv_warning, cv_interrogation_mark, cv_exclamation_mark, cv_pushpin, cv_round_pushpin,
                  cv_increasing_chart, cv_decreasing_chart, cv_calendar, cv_briefcase, cv_package,
                  cv_optical_disk, cv_film_frame, cv_television, cv_camera, cv_movie_camera, cv_speaker,
                  cv_microphone, cv_headphone, cv_radio, cv_mobile_phone, cv_smiling_face, cv_neutral_face,
                  cv_frowning_face, cv_hundred_point, cv_ok_hand, cv_thumb_up, cv_thumb_down, cv_eyes, cv_eye)

inline constexpr int kCheckValueCount = 48;
// One text per ECheckValue.
using ECheckValueArray = std::array<std::string, kCheckValueCount>;

// Date and time formats of event headers ("yyyy-mm-dd", "hh:nn:ss.zzz", ...,
// see log_format_date_time) and the separators of formatted numbers.
struct TLogFormatSettings {
  std::string LongDateFormat = "yyyy-mm-dd";
  std::string ShortDateFormat = "dd mmm";
  std::string LongTimeFormat = "hh:nn:ss.zzz";
  std::string ShortTimeFormat = "hh:nn:ss";
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
  friend bool operator==(const TLogFormatSettings&, const TLogFormatSettings&) = default;
};

// The category of an adder's event ("update_response"). A type of its own:
// a plain text after a format is always one of the format's arguments.
struct TLogCategoryName {
  std::string_view name;
};

// ===========================================================================
// Interfaces.

class ILogSaver;
class ILogTextFormatEntry;
class ILogEvent;
class ILogGroup;
class ILogRoot;
class ILogContext;
class ILogContextDictionary;
class ILogCategory;
class IlogCategoryDictionary;
class ILogDispatcher;
class ILogEventGuiAdapter;
class ILogGuiGlobalSetting;

struct TExceptionRecord;

using ILogEventPtr = std::shared_ptr<ILogEvent>;
using ILogGroupPtr = std::shared_ptr<ILogGroup>;
using ILogRootPtr = std::shared_ptr<ILogRoot>;
using ILogContextPtr = std::shared_ptr<ILogContext>;
using ILogCategoryPtr = std::shared_ptr<ILogCategory>;
using ILogTextFormatEntryPtr = std::shared_ptr<ILogTextFormatEntry>;
using ILogEventGuiAdapterPtr = std::shared_ptr<ILogEventGuiAdapter>;

// ---------------------------------------------------------------------------
// Exceptions.

// The exception of the log objects: a failed framed save ("TLogEvent.
// save_to_stream failed") or broken stored data. It carries the object that
// raised it; the views answer it through one interface each, or nullptr.
class ELogEngineException : public EZuvException {
public:
  ELogEngineException(std::shared_ptr<ILogSaver> alog_object, const std::string& txt)
      : EZuvException(txt), flog_object(std::move(alog_object)) {}
  template <FormatArgument... A>
  static ELogEngineException CreateFmt(std::shared_ptr<ILogSaver> alog_object, std::string_view fmt,
                                       const A&... args) {
    return ELogEngineException(std::move(alog_object), zuv::format(fmt, args...));
  }

  std::shared_ptr<ILogSaver> flog_object;

  std::shared_ptr<ILogCategory> log_category() const;
  std::shared_ptr<ILogContext> log_context() const;
  std::shared_ptr<ILogTextFormatEntry> log_text_format_entry() const;
  std::shared_ptr<ILogGroup> log_group() const;
  std::shared_ptr<ILogRoot> log_root() const;
  std::shared_ptr<ILogEvent> log_event() const;

private:
  template <class I>
  std::shared_ptr<I> view() const {
    return std::dynamic_pointer_cast<I>(flog_object);
  }
};

// An index outside a group's lists: "Log event # 5 out of bound [0..2]".
class EListError : public EZuvException {
public:
  using EZuvException::EZuvException;
};

// ---------------------------------------------------------------------------
// Storing.

// The three storing operations of every storable log object (event, group,
// root, text line, context, category).
class ILogSaver {
public:
  virtual ~ILogSaver() = default;
  // The object's members into `O`; with `embed_classname` into a new object
  // stored in `O` under the class name ("TLogEvent").
  virtual void save_to_json(nlohmann::ordered_json& O, bool embed_classname) = 0;
  virtual void load_from_json(const nlohmann::ordered_json& O) = 0;
  // The binary body, behind a TBinLogHeader frame when `write_header`; a frame
  // that cannot be written raises ELogEngineException.
  virtual void save_to_stream(TStream& S, bool write_header) = 0;
};

// One text line of an event: a format, an owned copy of its arguments and a
// glyph. Rendering never raises: a format that does not fit its arguments
// renders as a text that names the failure and dumps the arguments.
class ILogTextFormatEntry : public ILogSaver {
public:
  // Rendered as stored (English).
  virtual std::string Gettext() = 0;
  // Rendered with the format passed through the installed translator.
  virtual std::string Gettranslated_text() = 0;
  virtual std::string Getformat_string() = 0;
  virtual ECheckValue Getchecked() = 0;
  virtual void Setchecked(ECheckValue value) = 0;
  // True only for cv_checkbox_with_check.
  virtual bool Getbool() = 0;
  // cv_checkbox_with_check for true, cv_white_square for false.
  virtual void Setbool(bool value) = 0;
  // A plain text (no arguments; "%" is not interpreted).
  virtual void store(std::string_view fmt) = 0;
  // A format and a deep copy of `params`.
  virtual void store(std::string_view fmt, std::span<const TVarRec> params) = 0;
};

// A set of objects by identity, for printing each object once.
template <class T>
class IDuplicateDictionary {
public:
  virtual ~IDuplicateDictionary() = default;
  // True when `value` was not in the set yet.
  virtual bool add(const std::shared_ptr<T>& value) = 0;
  virtual bool value_exist(const std::shared_ptr<T>& value) = 0;
  // In no defined order.
  virtual std::vector<std::shared_ptr<T>> values() = 0;
};
using ILogDupeCheck = IDuplicateDictionary<ILogEvent>;
using ILogDupeCheckPtr = std::shared_ptr<ILogDupeCheck>;

// ---------------------------------------------------------------------------
// Events.

// One log event: kind, text lines, category, context, creating thread, the
// creation time as a local date-time and as monotonic ticks, the time of the
// last change, a repeat count, a stopwatch, a tag and a file reference.
class ILogEvent : public virtual ILogSaver {
public:
  virtual int32_t Getadd_count() = 0;  // number of text lines
  virtual uint32_t Getchild_count() = 0;  // 0 for an event
  virtual void* Getopaque() = 0;
  virtual int32_t Getdepth() = 0;  // 0 without parent, parent's depth + 1
  virtual uint32_t Getuid() = 0;
  virtual int64_t Getlast_ticks() = 0;
  virtual TDateTime Getlast_when() = 0;
  virtual TDateTime Getlast_when_relative() = 0;
  virtual Tlog_kind Getlog_type() = 0;
  virtual std::string Getlog_type_as_text() = 0;
  virtual std::string Getcategory() = 0;
  virtual ILogGroupPtr Getparent() = 0;
  virtual uint32_t Getrepeat_count() = 0;
  virtual std::string Gettext() = 0;  // gettextWithIndent(0, "\n")
  virtual std::vector<ILogTextFormatEntryPtr> Gettext_list() = 0;
  virtual uint64_t Getthread_id() = 0;
  virtual int64_t Getticks() = 0;
  virtual int64_t Getticks_relative() = 0;
  virtual TDateTime Getwhen() = 0;
  virtual TDateTime Getwhen_relative() = 0;
  virtual int64_t Getchrono_elapsed_ticks() = 0;
  virtual double Getchrono_percent() = 0;
  virtual void Setopaque(void* value) = 0;
  virtual ILogContextPtr Getcontext() = 0;
  virtual void Setcontext(const ILogContextPtr& value) = 0;
  // Moves the event between categories of the global category dictionary.
  virtual void Setcategory(const std::string& value) = 0;
  // Leaves the old parent's children; does not join the new parent's.
  virtual void Setparent(const ILogGroupPtr& group) = 0;
  virtual void Setlog_type(Tlog_kind value) = 0;
  virtual bool Getis_sealed() = 0;
  virtual std::string Getfile_uri() = 0;
  virtual void Setfile_uri(const std::string& value) = 0;
  // The header template `fmt` with every placeholder ("{time}", "{type}", ...)
  // filled with this event's values.
  virtual std::string preprocess(const std::string& fmt, bool use_width, const std::string& line_separator) = 0;
  virtual ILogTextFormatEntryPtr AddLogText(std::string_view txt) = 0;
  virtual ILogTextFormatEntryPtr AddLogText(std::string_view fmt, std::span<const TVarRec> Params) = 0;
  virtual ILogTextFormatEntryPtr AddLogText(std::string_view txt, bool aValue) = 0;
  virtual std::vector<ILogTextFormatEntryPtr> AddLogTextArray(std::string_view title,
                                                              const std::vector<std::string>& alist,
                                                              std::string_view list_prefix) = 0;
  virtual std::vector<ILogTextFormatEntryPtr> AddLogTextArray(const std::vector<std::string>& alist) = 0;
  virtual ILogTextFormatEntryPtr InsertLogText(std::string_view txt) = 0;
  virtual ILogTextFormatEntryPtr InsertLogText(std::string_view fmt, std::span<const TVarRec> Params) = 0;
  virtual void chrono_start() = 0;
  virtual void chrono_stop() = 0;
  virtual void chrono_reset() = 0;
  // Whether `new_event` repeats this one (same class, kind, thread, lines,
  // category and context); counts the repeat when `update_counter`.
  virtual bool check_repeat(const ILogEventPtr& new_event, bool update_counter) = 0;
  // FNV-1a 32 of the identifying members.
  virtual int32_t event_hash() = 0;
  virtual bool is_child_of(const ILogGroupPtr& log_group) = 0;
  // Offers the event to every dispatcher; the new commit count.
  virtual int32_t commit() = 0;
  // Commits once: true when this call committed.
  virtual bool seal() = 0;
  virtual void set_repeat(uint32_t anb_repeat, int64_t alast_tick) = 0;
  virtual void set_repeat(uint32_t anb_repeat, TDateTime aduration) = 0;
  virtual bool have_root(ILogRootPtr& root) = 0;
  virtual std::string gettextWithIndent(int32_t indent, const std::string& separator) = 0;
  virtual std::string gettranslatedtextWithIndent(int32_t indent, const std::string& separator) = 0;
  virtual std::vector<std::string> gettranslatedtextArrayWithIndent(int32_t indent) = 0;
  virtual std::vector<std::string> gettextArrayWithIndent(int32_t indent) = 0;
  // The event as a text block: the header template, then its lines, the
  // later ones indented under the first. Nothing when `dupe_check` holds it.
  virtual std::string print(const ILogDupeCheckPtr& dupe_check, int32_t group_indent, const std::string& aheader,
                            bool localised, bool children) = 0;
  // print() without duplicate check, only when the category is `aCategory`.
  virtual std::string print_category(const std::string& aCategory, int32_t group_indent,
                                     const std::string& aheader, bool localised, bool children) = 0;
  virtual void register_gui_adapter(const ILogEventGuiAdapterPtr& adapter) = 0;
  virtual bool have_gui_adapter(ILogEventGuiAdapterPtr& adapter) = 0;
  // The adapter, asking the nearest ancestor's adapter to create it.
  virtual bool load_gui_adapter(ILogEventGuiAdapterPtr& adapter) = 0;

  // --- System information: lines appended one at a time.
  // "Command line: %d parameter(s)", then "Arg #%.2d: \"%s\"" for every
  // argument from the program path on (log_set_command_line). An argument
  // that contains `hide_if_contains`, letter case folded on both sides, is
  // "Arg #%.2d: ********" and is kept nowhere.
  void add_commandline(const std::string& hide_if_contains);
  // "Processor %s with %d logical core(s)" (one physical core, two or more
  // logical ones) or "Processor %s with %d/%d core(s) CPU", then "Supported
  // instruction set: %s".
  void add_cpu(const TCpuInfo& info = CpuInfo());
  // The line of log_exception_record_text.
  void add_exception(const TExceptionRecord& Exception_info);
  // "Class name: %s" (the dynamic type), "Message: %s", then `txt` when not
  // empty.
  void add_exception(const std::exception& E, const std::string& txt);
  // Sixteen lines of memory figures; the first shows cv_thumb_down at 2 GiB
  // or less and cv_thumb_up above 8 GiB of memory.
  void add_memory(const TMemoryInformation& st = get_memory_status());
  // "file name : %s", "file version : %s" (when the module has one), "User
  // language   : %s", "System language : %s" ("unknown" without a locale).
  // Keeps the module version for the text log's header.
  void add_startup_info();
  // "OS Error 0x%.8X - \"%s\"" of the calling thread's last error number,
  // read when the call is made; the line added.
  ILogTextFormatEntryPtr add_oserror(int error_code = errno);
};

// A group of events and sub-groups; itself an event of kind LK_GROUP.
class ILogGroup : public virtual ILogEvent {
public:
  // --- Adders. Each makes an event of its kind, fills it and, unless the
  // kind is LK_UNDEFINED or in the group's discard set, starts the group
  // (its header event, once), attaches the event (an event that repeats the
  // last child is merged into it) and most commit it. The forms with an out
  // event return the attached item (the earlier event after a merge)
  // uncommitted, or the filled, unattached event when the kind is discarded.
  //
  //   group->AddLog(Tlog_kind::LK_INFO, "Conversion engine");            // plain text
  //   group->AddLog(Tlog_kind::LK_ERROR, "Cannot open %s", path);        // formatted late
  //   group->AddLog(Tlog_kind::LK_INFO, "Encoder ready", true);          // check box
  //   group->AddLog(Tlog_kind::LK_INFO, "%d file(s)", args, TLogCategoryName{"scan"});

  // System information (LK_EXCEPTION, LK_INFO, LK_ERROR); never nullptr.
  // AddCommandlineLog and AddOsErrorLog commit what they attach.
  ILogEventPtr AddExceptionLog(const TExceptionRecord& Exception_info);
  ILogEventPtr AddExceptionLog(const std::exception& E, const std::string& txt);
  ILogEventPtr AddStartupInfoLog();
  ILogEventPtr AddmemoryLog();
  ILogEventPtr AddCpuLog();
  ILogEventPtr AddCommandlineLog(const std::string& hide_if_contains);
  ILogEventPtr AddOsErrorLog(int error_code = errno);

  // A title line and one line " |" + value per value; committed.
  bool AddLogWithArray(Tlog_kind alog_type, std::string_view title, const std::vector<std::string>& values,
                       TLogCategoryName aCategory = {});
  bool AddLogWithArray(Tlog_kind alog_type, std::string_view title, const std::vector<std::string>& values,
                       const ILogContextPtr& aContext, TLogCategoryName aCategory = {});

  // Committed: a text line (none when `txt` is empty), a formatted line, or a
  // line with a check box set to `aValue`.
  bool AddLog(Tlog_kind alog_type, std::string_view txt, TLogCategoryName aCategory = {});
  bool AddLog(Tlog_kind alog_type, std::string_view txt, const ILogContextPtr& aContext,
              TLogCategoryName aCategory = {});
  bool AddLog(Tlog_kind alog_type, std::string_view fmt, std::span<const TVarRec> Params,
              TLogCategoryName aCategory = {});
  bool AddLog(Tlog_kind alog_type, std::string_view fmt, std::span<const TVarRec> Params,
              const ILogContextPtr& aContext, TLogCategoryName aCategory = {});
  bool AddLog(Tlog_kind alog_type, std::string_view fmt, bool aValue, TLogCategoryName aCategory = {});
  bool AddLog(Tlog_kind alog_type, std::string_view fmt, bool aValue, const ILogContextPtr& aContext,
              TLogCategoryName aCategory = {});
  // A formatted line from C++ values (a single bool is the check-box form).
  template <FormatArgument... A>
    requires(sizeof...(A) > 0)
  bool AddLog(Tlog_kind alog_type, std::string_view fmt, const A&... args) {
    const TVarRec list[] = {to_varrec(args)...};
    return AddLog(alog_type, fmt, std::span<const TVarRec>(list));
  }
  // An event reported after the fact: created at tick `aTimeStamp` on thread
  // `aThreadID`, repeated `aRepeat` times until tick `aEndTimeStamp`.
  bool AddLogDefered(Tlog_kind alog_type, std::string_view txt, int64_t aTimeStamp, int32_t aThreadID,
                     int32_t aRepeat, int64_t aEndTimeStamp, const ILogContextPtr& aContext = nullptr,
                     TLogCategoryName aCategory = {});

  // The same, not committed, the event in `le`.
  bool AddLog(ILogEventPtr& le, Tlog_kind alog_type, std::string_view txt, TLogCategoryName aCategory = {});
  bool AddLog(ILogEventPtr& le, Tlog_kind alog_type, std::string_view txt, const ILogContextPtr& aContext,
              TLogCategoryName aCategory = {});
  bool AddLog(ILogEventPtr& le, Tlog_kind alog_type, std::string_view fmt, std::span<const TVarRec> Params,
              TLogCategoryName aCategory = {});
  bool AddLog(ILogEventPtr& le, Tlog_kind alog_type, std::string_view fmt, std::span<const TVarRec> Params,
              const ILogContextPtr& aContext, TLogCategoryName aCategory = {});
  bool AddLog(ILogEventPtr& le, Tlog_kind alog_type, std::string_view fmt, bool aValue,
              TLogCategoryName aCategory = {});
  bool AddLog(ILogEventPtr& le, Tlog_kind alog_type, std::string_view fmt, bool aValue,
              const ILogContextPtr& aContext, TLogCategoryName aCategory = {});
  template <FormatArgument... A>
    requires(sizeof...(A) > 0)
  bool AddLog(ILogEventPtr& le, Tlog_kind alog_type, std::string_view fmt, const A&... args) {
    const TVarRec list[] = {to_varrec(args)...};
    return AddLog(le, alog_type, fmt, std::span<const TVarRec>(list));
  }
  bool AddLogDefered(ILogEventPtr& le, Tlog_kind alog_type, std::string_view txt, int64_t aTimeStamp,
                     int32_t aThreadID, int32_t aRepeat, int64_t aEndTimeStamp,
                     const ILogContextPtr& aContext = nullptr, TLogCategoryName aCategory = {});

  // The outcome of an operation, of kind `success_kind` or `failed_kind`;
  // after a failure with `add_syserror` also the line of add_oserror (the
  // error number as it was when the call was made). These never start the
  // group; false, and no event, when the kind is discarded.
  // "<txt> : SUCCESS" / "<txt> : FAILED", committed.
  bool AddResultLog(std::string_view txt, bool success, bool add_syserror, TLogCategoryName aCategory,
                    Tlog_kind success_kind, Tlog_kind failed_kind);
  // `txt`, then "Result: SUCCESS" / "Result: FAILED", committed.
  bool AddResultLog(std::string_view txt, bool success, const ILogContextPtr& aContext, bool add_syserror,
                    TLogCategoryName aCategory, Tlog_kind success_kind, Tlog_kind failed_kind);
  // "Result: SUCCESS" with cv_thumb_up / "Result: FAILED" with
  // cv_thumb_down appended to the caller's event, which takes the kind and is
  // attached and committed; false for nullptr.
  bool AddResultLog(const ILogEventPtr& le, bool success, bool add_syserror, Tlog_kind success_kind,
                    Tlog_kind failed_kind);
  // As the first two, not committed, the event in `le`.
  bool AddResultLog(ILogEventPtr& le, std::string_view txt, bool success, bool add_syserror,
                    TLogCategoryName aCategory, Tlog_kind success_kind, Tlog_kind failed_kind);
  bool AddResultLog(ILogEventPtr& le, std::string_view txt, bool success, const ILogContextPtr& aContext,
                    bool add_syserror, TLogCategoryName aCategory, Tlog_kind success_kind, Tlog_kind failed_kind);

  // The child at `index`; EListError outside 0..count-1.
  virtual ILogEventPtr getchild(int32_t index) = 0;
  virtual std::vector<ILogEventPtr> Getchild_list() = 0;
  virtual Tlog_kinds Getdiscard() = 0;
  virtual std::string Getfooter() = 0;
  virtual ILogGroupPtr getgroup(int32_t index) = 0;
  virtual int32_t Getgroup_count() = 0;
  virtual std::vector<ILogGroupPtr> Getgroup_list() = 0;
  virtual std::string Getheader() = 0;
  virtual std::string Getgroup_id() = 0;
  // The dotted path from the top: "root.engine.task".
  virtual std::string Getpath() = 0;
  virtual void Setdiscard(Tlog_kinds value) = 0;
  virtual void Setfooter(const std::string& value) = 0;
  virtual void Setheader(const std::string& value) = 0;
  // Replaces the lines by the lines of `txt`, each without its leading blanks.
  virtual void Settext(const std::string& txt) = 0;
  virtual bool Getstarted() = 0;
  virtual void clear_entries() = 0;
  virtual void clear() = 0;
  // The group at `group_path`, relative when it begins with "." and absolute
  // when it begins with this group's path. True only when it existed; with
  // `or_add` a missing one is created (false, with the new group).
  virtual bool find_group(const std::string& group_path, ILogGroupPtr& group, bool or_add) = 0;
  virtual bool find_group(uint32_t uid, ILogGroupPtr& group) = 0;
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual ILogEventPtr new_event(Tlog_kind aLog_type) = 0;
  // Attaches an event or a group; an event that repeats the last child is
  // merged into it, and the last child is returned instead.
  virtual ILogEventPtr item_add(const ILogEventPtr& aEventOrGroup, bool allow_duplicate) = 0;
  virtual ILogGroupPtr new_group(const std::string& aName) = 0;
  virtual int32_t event_index(const ILogEventPtr& evt) = 0;
  virtual int32_t group_index(const ILogGroupPtr& grp) = 0;
  virtual bool event_remove(const ILogEventPtr& evt) = 0;

  // --- Selections and order.
  // Every child of the subtree whose kind is not in `sel_discard` and, with
  // `with_file_uri`, that has a file reference: this group's children first,
  // then each sub-group's selection in turn. Reaching `stop_at` ends the part
  // of the group that holds it (stop_at itself is not taken).
  virtual std::vector<ILogEventPtr> select(Tlog_kinds sel_discard, const ILogEventPtr& stop_at,
                                           bool with_file_uri) = 0;
  // The view adapters of the children (of a kind in `sel_include`, all kinds
  // when it is empty) in pre-order, down to `depth` levels below this one.
  virtual std::vector<ILogEventGuiAdapterPtr> select_gui(Tlog_kinds sel_include, int32_t depth) = 0;
  // The first child in pre-order created after `event` (after tick 0 when it
  // is nullptr) of a kind in `sel_include` (any kind when empty) into `event`;
  // false, `event` unchanged, when there is none.
  virtual bool select_next(ILogEventPtr& event, Tlog_kinds sel_include) = 0;
  // The last direct child at least as severe as `min_kind` (ordinal not
  // above it); false with nullptr when there is none.
  virtual bool select_last(ILogEventPtr& aevent, Tlog_kind min_kind) = 0;
  // Orders the children by creation ticks (not stably); the sub-groups too
  // when `recursive`.
  virtual void sort(bool recursive) = 0;

  // --- Files.
  // Reads a binary log (its tree comes into this group) or, without the
  // binary signature, a text log. False when the file cannot be opened or
  // read as either.
  virtual bool LoadFromFile(const std::string& filename) = 0;
};

// The top of a log tree, with what only the top has.
class ILogRoot : public virtual ILogGroup {
public:
  virtual std::shared_ptr<ILogContextDictionary> Getcontext_dictionary() = 0;
  virtual int32_t Getgroup_indent() = 0;
  virtual TLogFormatSettings Getformat_settings() = 0;
  virtual std::string Getcheck_string(ECheckValue index) = 0;
  // Clamped to 0..16.
  virtual void Setgroup_indent(int32_t value) = 0;
  virtual void Setformat_settings(const TLogFormatSettings& value) = 0;
  // This root's entry only.
  virtual void Setcheck_string(ECheckValue index, const std::string& Value) = 0;

  // --- Files.
  // The whole tree as a binary log (".binlog") or as back-to-back JSON
  // objects in UTF-16LE; the target is replaced whole or not at all. A
  // failure says why the file cannot be created or committed; a frame that
  // cannot be written raises ELogEngineException.
  virtual TResult SaveToFile(const std::string& target_path, bool binary_format) = 0;
  // Lists the files that events of the tree refer to (".ext_fileset.json"):
  // the number of entries; 0 (and no file) when no event refers to one; -1
  // when the list cannot be written.
  virtual int32_t build_external_filelist(const std::string& target_path) = 0;
};

// ---------------------------------------------------------------------------
// Contexts and categories.

// The circumstances of a set of events: a name, a prefix shown in front of
// their text, a category, and the opaque values and threads that belong to it.
class ILogContext : public ILogSaver {
public:
  virtual uint32_t Getuid() = 0;
  virtual std::string Getcategory() = 0;
  virtual std::string Getname() = 0;
  virtual std::string Getprefix() = 0;
  virtual void Setcategory(const std::string& value) = 0;
  virtual void Setname(const std::string& value) = 0;
  virtual void Setprefix(const std::string& value) = 0;
  // FNV-1a 32 of the content (not the uid).
  virtual int32_t state_hash() = 0;
  // Opaque values are compared and stored as plain numbers, never followed.
  virtual bool add_opaque(const void* opaque) = 0;
  virtual bool add_thread(uint32_t thread_id) = 0;
  virtual void clear() = 0;
  virtual bool find_opaque(const void* opaque) = 0;
  // True with no thread ids, else only on a listed thread.
  virtual bool allowed_thread() = 0;
};

class ILogContextDictionary {
public:
  virtual ~ILogContextDictionary() = default;
  virtual int32_t GetCount() = 0;
  virtual std::vector<ILogContextPtr> GetToArray() = 0;
  virtual bool add(const ILogContextPtr& item) = 0;
  virtual bool Delete(const ILogContextPtr& item) = 0;
  virtual void clear() = 0;
  virtual bool find(const void* opaque, ILogContextPtr& context) = 0;
  // By name; with `or_add` a missing one is created and announced (false).
  virtual bool find(const std::string& name, ILogContextPtr& context, bool or_add) = 0;
  // The same object or one of equal state_hash; with `or_add` it is added.
  virtual bool find(const ILogContextPtr& context, bool or_add) = 0;
  virtual bool find(uint32_t aid, ILogContextPtr& context) = 0;
  virtual void save_to_json(nlohmann::ordered_json& O) = 0;
  virtual void load_from_json(const nlohmann::ordered_json& O) = 0;
};

// A named list of events.
class ILogCategory : public ILogSaver {
public:
  virtual uint32_t Getuid() = 0;
  virtual std::string Getname() = 0;
  virtual std::vector<ILogEventPtr> Getevents() = 0;
  virtual bool add(const ILogEventPtr& event) = 0;
  virtual bool remove(const ILogEventPtr& event) = 0;
  virtual void clear() = 0;
};

class IlogCategoryDictionary {
public:
  virtual ~IlogCategoryDictionary() = default;
  virtual int32_t Getcount() = 0;
  virtual std::vector<ILogEventPtr> Getevents(const std::string& category_name) = 0;
  virtual std::vector<ILogCategoryPtr> GetToArray() = 0;
  virtual std::vector<std::string> GetToStringArray() = 0;
  virtual ILogCategoryPtr add_event(const std::string& category, const ILogEventPtr& event) = 0;
  virtual bool remove_event(const std::string& category, const ILogEventPtr& event) = 0;
  virtual bool update_event(const ILogEventPtr& event, const std::string& old_cat, const std::string& new_cat,
                            ILogCategoryPtr& cat) = 0;
  virtual ILogCategoryPtr add_category(const std::string& name, uint32_t aID) = 0;
  virtual void clear() = 0;
  virtual bool find(const std::string& name, ILogCategoryPtr& category, bool or_add) = 0;
  virtual bool find(uint32_t aid, ILogCategoryPtr& category) = 0;
  virtual void save_to_json(nlohmann::ordered_json& O) = 0;
  virtual void load_from_json(const nlohmann::ordered_json& O) = 0;
};

// ---------------------------------------------------------------------------
// Consumers and the view side.

// A consumer of committed events with its own queue and thread. The push
// operations only queue; they are called under the registry's read lock and
// never take it themselves.
class ILogDispatcher {
public:
  virtual ~ILogDispatcher() = default;
  virtual Tlog_kinds Getignored_kinds() = 0;
  virtual void Setignored_kinds(Tlog_kinds value) = 0;
  virtual Tlog_kinds Gettrigger_kinds() = 0;
  virtual void Settrigger_kinds(Tlog_kinds value) = 0;
  virtual uint32_t Getdispatched_count() = 0;
  virtual bool push_event(const ILogEventPtr& evt) = 0;
  virtual bool push_group(const ILogGroupPtr& evt) = 0;
  virtual bool push_category(const ILogCategoryPtr& evt) = 0;
  virtual bool push_context(const ILogContextPtr& evt) = 0;
  virtual void shutdown(bool flush, bool async) = 0;
  // Appends the files this dispatcher writes; false when it writes none.
  virtual bool used_filelist(std::vector<std::string>& list) = 0;
};

// The view element that shows one event (a row) or one group (the tree).
// Events call it on the committing thread; it reaches its controls only
// through calls posted to the GUI thread. delete_events is called from the
// event's destruction and must not call back into the event.
class ILogEventGuiAdapter {
public:
  virtual ~ILogEventGuiAdapter() = default;
  virtual void* gui_object() = 0;
  virtual ILogEventPtr log_event() = 0;
  virtual std::shared_ptr<ILogGuiGlobalSetting> global_setting() = 0;
  virtual std::string GetStyleLookup() = 0;
  virtual void SetStyleLookup(const std::string& value) = 0;
  // The event was committed or changed (is_added false), or was offered to
  // the adapter's group (is_added: it became a new child).
  virtual void update_events(const ILogEventPtr& aEvent, bool is_added) = 0;
  virtual void delete_events() = 0;
  virtual void sync_events() = 0;
  virtual void update_gui() = 0;
};

// The look of the rows, asked by every row of a tree.
class ILogGuiGlobalSetting {
public:
  virtual ~ILogGuiGlobalSetting() = default;
  virtual std::string GetLogItemStyleLookup(Tlog_kind kind) = 0;
  virtual uint32_t GetLogItemBgColor(Tlog_kind kind) = 0;  // ARGB, 0 = the style's own
  virtual int32_t Getevents_display_limit() = 0;
  virtual void Setevents_display_limit(int32_t value) = 0;
  virtual bool Gettranslated() = 0;
  virtual void Settranslated(bool value) = 0;
  virtual float Getminimum_height() = 0;
  virtual void Setminimum_height(float value) = 0;
};

// ===========================================================================
// Logged objects.

// The arguments of the process as main received them, for the command-line
// event; without them the program path alone is shown.
void log_set_command_line(int argc, const char* const* argv);

// An object with a log group.
class IObjectWithLog {
public:
  virtual ~IObjectWithLog() = default;
  virtual ILogGroupPtr Getlog_group() = 0;
  // Gives the object its group: the child named after the object's class
  // (`group_id`) of `aParent`, or of the global root when nullptr; made
  // when missing, and committed with the title the caller then adds (or
  // before its first child). True only when this call made it; false, and
  // the group unchanged, when the object had one already. `lg` is the
  // object's group after the call.
  virtual bool log_group_init(ILogGroupPtr& lg, const ILogGroupPtr& aParent) = 0;
  virtual bool log_group_init(ILogGroupPtr& lg, const std::string& group_id, const ILogGroupPtr& aParent) = 0;
  virtual bool have_log_group(ILogGroupPtr& lg) = 0;
  // Takes the group of `source` (even none); false, nothing changed, for
  // nullptr.
  virtual bool log_group_assign(const std::shared_ptr<IObjectWithLog>& source) = 0;
  // The group's adders; false (and no event) without a group.
  virtual bool AddLog(Tlog_kind Kind, std::string_view text, TLogCategoryName aCategory = {}) = 0;
  virtual bool AddLog(Tlog_kind Kind, std::string_view text, std::span<const TVarRec> Params,
                      TLogCategoryName aCategory = {}) = 0;
  virtual bool AddLog(ILogEventPtr& le, Tlog_kind Kind, std::string_view text,
                      TLogCategoryName aCategory = {}) = 0;
  virtual bool AddLog(ILogEventPtr& le, Tlog_kind Kind, std::string_view text, std::span<const TVarRec> Params,
                      TLogCategoryName aCategory = {}) = 0;
  template <FormatArgument... A>
    requires(sizeof...(A) > 0)
  bool AddLog(Tlog_kind Kind, std::string_view fmt, const A&... args) {
    const TVarRec list[] = {to_varrec(args)...};
    return AddLog(Kind, fmt, std::span<const TVarRec>(list));
  }
  template <FormatArgument... A>
    requires(sizeof...(A) > 0)
  bool AddLog(ILogEventPtr& le, Tlog_kind Kind, std::string_view fmt, const A&... args) {
    const TVarRec list[] = {to_varrec(args)...};
    return AddLog(le, Kind, fmt, std::span<const TVarRec>(list));
  }
  // The group printed with its children (English, no indentation, no
  // header); with `HTML` the lines are joined by "<br>". Empty without a group.
  virtual std::string log_generate_report(bool HTML) = 0;
};

// The base of every object that owns a log group. A descendant names its
// class (class_name) and calls log_group_init from its constructor; the
// destruction seals the group, so that a group never committed still reaches
// the dispatchers. A descendant that overrides one AddLog adds
// `using TInterfacedObjectWithLog::AddLog;`.
//
//   class TRepo : public TInterfacedObjectWithLog {
//   public:
//     TRepo() { ILogGroupPtr g; if (log_group_init(g, nullptr)) g->AddLogText("Conversion engine"); }
//     std::string class_name() const override { return "TRepo"; }
//   };
class TInterfacedObjectWithLog : public virtual IObjectWithLog {
public:
  ~TInterfacedObjectWithLog() override;

  // The default group id.
  virtual std::string class_name() const = 0;

  ILogGroupPtr Getlog_group() override { return Flog_group; }
  // Sets the group only when there is none yet.
  void Setlog_group(const ILogGroupPtr& value);
  bool log_group_init(ILogGroupPtr& lg, const ILogGroupPtr& aParent) override;
  bool log_group_init(ILogGroupPtr& lg, const std::string& group_id, const ILogGroupPtr& aParent) override;
  bool have_log_group(ILogGroupPtr& lg) override;
  bool log_group_assign(const std::shared_ptr<IObjectWithLog>& source) override;
  using IObjectWithLog::AddLog;
  bool AddLog(Tlog_kind Kind, std::string_view text, TLogCategoryName aCategory = {}) override;
  bool AddLog(Tlog_kind Kind, std::string_view text, std::span<const TVarRec> Params,
              TLogCategoryName aCategory = {}) override;
  bool AddLog(ILogEventPtr& le, Tlog_kind Kind, std::string_view text, TLogCategoryName aCategory = {}) override;
  bool AddLog(ILogEventPtr& le, Tlog_kind Kind, std::string_view text, std::span<const TVarRec> Params,
              TLogCategoryName aCategory = {}) override;
  std::string log_generate_report(bool HTML) override;

private:
  // Set in the constructor, before the object is shared; only read after.
  ILogGroupPtr Flog_group;
};

// A line of `event` formatted late from `fmt` and `args` (AddLogText with
// the arguments as a list); nothing, and null, without an event.
template <FormatArgument... A>
ILogTextFormatEntryPtr add_line(ILogEvent& event, std::string_view fmt, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return event.AddLogText(fmt);
  } else {
    const TVarRec list[] = {to_varrec(args)...};
    return event.AddLogText(fmt, std::span<const TVarRec>(list));
  }
}
template <FormatArgument... A>
ILogTextFormatEntryPtr add_line(const ILogEventPtr& event, std::string_view fmt, const A&... args) {
  return event ? add_line(*event, fmt, args...) : nullptr;
}

// An event of the global root, formatted late, as the root's AddLog makes it;
// false when the root is gone (`le` nullptr) or discards the kind. Without
// arguments `fmt` is a plain text. log_root_add_commit commits the event it
// attached.
bool log_root_add(ILogEventPtr& le, Tlog_kind kind, std::string_view fmt, std::span<const TVarRec> Params,
                  TLogCategoryName aCategory = {});
bool log_root_add_commit(Tlog_kind kind, std::string_view fmt, std::span<const TVarRec> Params,
                         TLogCategoryName aCategory = {});
template <FormatArgument... A>
bool log_root_add(ILogEventPtr& le, Tlog_kind kind, std::string_view fmt, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return log_root_add(le, kind, fmt, std::span<const TVarRec>());
  } else {
    const TVarRec list[] = {to_varrec(args)...};
    return log_root_add(le, kind, fmt, std::span<const TVarRec>(list));
  }
}
template <FormatArgument... A>
bool log_root_add_commit(Tlog_kind kind, std::string_view fmt, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return log_root_add_commit(kind, fmt, std::span<const TVarRec>());
  } else {
    const TVarRec list[] = {to_varrec(args)...};
    return log_root_add_commit(kind, fmt, std::span<const TVarRec>(list));
  }
}

}  // namespace zuv
