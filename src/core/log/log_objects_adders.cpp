// The adders of a log group: events made, filled, attached and committed in
// one call.
#include "core/log/log_objects_classes.h"

namespace zuv {

namespace {

// LK_UNDEFINED is refused on its own, whatever the discard set holds. The set is read afresh at
// each call, so an answer holds only for the moment it was given.
bool can_add(ILogGroup& g, Tlog_kind kind) {
  return kind != Tlog_kind::LK_UNDEFINED && !g.Getdiscard().contains(kind);
}

// A null context is skipped here, so an event built without one never sees a Setcontext call.
void set_context_and_category(ILogEvent& e, const ILogContextPtr& aContext, TLogCategoryName aCategory) {
  if (aContext) e.Setcontext(aContext);
  // A new event has no category: setting an empty one changes nothing.
  if (!aCategory.name.empty()) e.Setcategory(std::string(aCategory.name));
}

// Attaches the filled event `le` of a kind the group accepts, starting the
// group; `le` becomes the item attached.
void attach_accepted(ILogGroup& g, ILogEventPtr& le) {
  // Both callers have tested the kind before this point, so a refused event never starts the
  // group.
  g.start();
  // item_add may answer an earlier item that absorbed this one. Callers must go on with the new
  // `le`, since the event they filled may then not be in the group at all.
  le = g.item_add(le, true);
}

// Attaches the filled event `le` when its kind may be added (starting the
// group); `le` becomes the item attached.
bool attach(ILogGroup& g, ILogEventPtr& le, Tlog_kind kind) {
  // On refusal `le` still points to the filled event, which belongs to no group; false does not
  // mean that `le` is null.
  if (!can_add(g, kind)) return false;
  attach_accepted(g, le);
  return true;
}

// Makes an event on the calling thread, lets `fill` write its lines, then attaches it. `fill` runs
// before the kind is tested, so the information is gathered even for a kind the group discards,
// and the caller gets the unattached event rather than nullptr. `commit` takes effect only on an
// attached event; with false the commit is left to the caller.
template <class Fill>
ILogEventPtr system_event(ILogGroup& g, Tlog_kind kind, bool commit, Fill fill) {
  ILogEventPtr e = TLogEvent::CreateOrphan(kind, 0);
  fill(*e);
  if (attach(g, e, kind) && commit) e->commit();
  return e;
}

// `le` has to stay a reference: callers pass the result of attach, which replaces the pointer, in
// the same call. Arguments are evaluated in no fixed order, so a copy could be taken before the
// replacement and the wrong event committed.
bool committed(bool attached, const ILogEventPtr& le) {
  if (attached) le->commit();
  return attached;
}

// The committed forms: for a kind the group refuses nothing is made at all;
// else the event that `make` fills (as the out form makes it) is attached
// and the item attached committed (after a merge the earlier event, which
// the dispatchers then see with its new repeat count). The group is asked
// once whether it accepts the kind.
template <class Make>
bool add_committed(ILogGroup& g, Tlog_kind kind, Make make) {
  // Leaving before `make` runs spares a discarded kind the cost of the event and its text, which
  // the out forms always pay.
  if (!can_add(g, kind)) return false;
  ILogEventPtr le = make();
  attach_accepted(g, le);
  // The type is checked after attaching because the item may not be the one `make` returned.
  // ILogEvent is a virtual base, so static_cast cannot go down from it; dynamic_cast to void*
  // gives the address of the whole object, which is a TLogEvent's address only when the type
  // matches exactly. A derived object takes the virtual commit. commit_held gets `le` itself, so
  // no further reference is made for the dispatchers.
  const ILogEvent& item = *le;
  if (typeid(item) == typeid(TLogEvent))
    static_cast<TLogEvent*>(dynamic_cast<void*>(le.get()))->commit_held(le);
  else
    le->commit();
  return true;
}

// The events of the AddLog family, made and filled as the out forms make them.
ILogEventPtr text_event(Tlog_kind kind, std::string_view txt, const ILogContextPtr& aContext,
                        TLogCategoryName aCategory) {
  // Thread id 0 stands for the calling thread. With an empty `txt` the event is kept but has no
  // line.
  ILogEventPtr le = TLogEvent::CreateOrphan(kind, 0);
  set_context_and_category(*le, aContext, aCategory);
  if (!txt.empty()) le->AddLogText(txt);
  return le;
}

ILogEventPtr format_event(Tlog_kind kind, std::string_view fmt, std::span<const TVarRec> Params,
                          const ILogContextPtr& aContext, TLogCategoryName aCategory) {
  // Made with its line in one step: no lock taken on an event nobody else sees.
  ILogEventPtr le = TLogEvent::CreateLine(kind, fmt, Params);
  // Context and category can follow the line here because the event is still known only to this
  // function.
  set_context_and_category(*le, aContext, aCategory);
  return le;
}

ILogEventPtr check_event(Tlog_kind kind, std::string_view fmt, bool aValue, const ILogContextPtr& aContext,
                         TLogCategoryName aCategory) {
  ILogEventPtr le = TLogEvent::CreateOrphan(kind, 0);
  set_context_and_category(*le, aContext, aCategory);
  // The line is added even when `fmt` is empty, unlike in text_event, as it also carries the check
  // value.
  le->AddLogText(fmt, aValue);
  return le;
}

ILogEventPtr defered_event(Tlog_kind kind, std::string_view txt, int64_t aTimeStamp, int32_t aThreadID,
                           int32_t aRepeat, int64_t aEndTimeStamp, const ILogContextPtr& aContext,
                           TLogCategoryName aCategory) {
  // aTimeStamp is a tick count, not a date: the three-argument CreateDefered takes ticks, while
  // the form with a TDateTime has no thread id.
  ILogEventPtr le = TLogEvent::CreateDefered(kind, aTimeStamp, aThreadID);
  set_context_and_category(*le, aContext, aCategory);
  if (!txt.empty()) le->AddLogText(txt);
  // Negative counts become 0; cast directly, -1 would turn into 4294967295 repeats. The 64-bit
  // integer aEndTimeStamp selects the set_repeat that takes a last tick, not the one that takes a
  // duration. It comes after CreateDefered, which makes an event lasting until now.
  le->set_repeat(static_cast<uint32_t>(std::max(aRepeat, 0)), aEndTimeStamp);
  return le;
}

}  // namespace

// ---------------------------------------------------------------------------
// System information.

ILogEventPtr ILogGroup::AddExceptionLog(const TExceptionRecord& Exception_info) {
  // The event comes back uncommitted, so the caller can add lines to it before committing. The
  // lambda may capture by reference because system_event runs it before returning.
  return system_event(*this, Tlog_kind::LK_EXCEPTION, false, [&](ILogEvent& e) { e.add_exception(Exception_info); });
}

ILogEventPtr ILogGroup::AddExceptionLog(const std::exception& E, const std::string& txt) {
  return system_event(*this, Tlog_kind::LK_EXCEPTION, false, [&](ILogEvent& e) { e.add_exception(E, txt); });
}

ILogEventPtr ILogGroup::AddStartupInfoLog() {
  return system_event(*this, Tlog_kind::LK_INFO, false, [](ILogEvent& e) { e.add_startup_info(); });
}

ILogEventPtr ILogGroup::AddmemoryLog() {
  return system_event(*this, Tlog_kind::LK_INFO, false, [](ILogEvent& e) { e.add_memory(); });
}

ILogEventPtr ILogGroup::AddCpuLog() {
  return system_event(*this, Tlog_kind::LK_INFO, false, [](ILogEvent& e) { e.add_cpu(); });
}

// Committed here, so the dispatchers have already been offered the event when the caller receives
// it, provided the group accepted the kind.
ILogEventPtr ILogGroup::AddCommandlineLog(const std::string& hide_if_contains) {
  return system_event(*this, Tlog_kind::LK_INFO, true,
                      [&](ILogEvent& e) { e.add_commandline(hide_if_contains); });
}

// The code is passed in by the caller rather than read from errno, so work done in between cannot
// change it.
ILogEventPtr ILogGroup::AddOsErrorLog(int error_code) {
  return system_event(*this, Tlog_kind::LK_ERROR, true, [&](ILogEvent& e) { e.add_oserror(error_code); });
}

// ---------------------------------------------------------------------------
// Lists.

bool ILogGroup::AddLogWithArray(Tlog_kind alog_type, std::string_view title, const std::vector<std::string>& values,
                                TLogCategoryName aCategory) {
  return AddLogWithArray(alog_type, title, values, nullptr, aCategory);
}

bool ILogGroup::AddLogWithArray(Tlog_kind alog_type, std::string_view title, const std::vector<std::string>& values,
                                const ILogContextPtr& aContext, TLogCategoryName aCategory) {
  ILogEventPtr le = TLogEvent::CreateOrphan(alog_type, 0);
  set_context_and_category(*le, aContext, aCategory);
  // The whole list is built before the group is asked, so a discarded kind still costs the
  // copying; only the attaching and the commit are skipped.
  le->AddLogTextArray(title, values, " |");
  return committed(attach(*this, le, alog_type), le);
}

// ---------------------------------------------------------------------------
// The AddLog family: the forms with `le` do the work.

bool ILogGroup::AddLog(ILogEventPtr& le, Tlog_kind alog_type, std::string_view txt, const ILogContextPtr& aContext,
                       TLogCategoryName aCategory) {
  // Whatever `le` held before is dropped, even when the result is false. The attached event is not
  // committed, which leaves the caller free to complete it first.
  le = text_event(alog_type, txt, aContext, aCategory);
  return attach(*this, le, alog_type);
}

bool ILogGroup::AddLog(ILogEventPtr& le, Tlog_kind alog_type, std::string_view fmt, std::span<const TVarRec> Params,
                       const ILogContextPtr& aContext, TLogCategoryName aCategory) {
  le = format_event(alog_type, fmt, Params, aContext, aCategory);
  return attach(*this, le, alog_type);
}

bool ILogGroup::AddLog(ILogEventPtr& le, Tlog_kind alog_type, std::string_view fmt, bool aValue,
                       const ILogContextPtr& aContext, TLogCategoryName aCategory) {
  le = check_event(alog_type, fmt, aValue, aContext, aCategory);
  return attach(*this, le, alog_type);
}

bool ILogGroup::AddLogDefered(ILogEventPtr& le, Tlog_kind alog_type, std::string_view txt, int64_t aTimeStamp,
                              int32_t aThreadID, int32_t aRepeat, int64_t aEndTimeStamp,
                              const ILogContextPtr& aContext, TLogCategoryName aCategory) {
  le = defered_event(alog_type, txt, aTimeStamp, aThreadID, aRepeat, aEndTimeStamp, aContext, aCategory);
  return attach(*this, le, alog_type);
}

bool ILogGroup::AddLog(ILogEventPtr& le, Tlog_kind alog_type, std::string_view txt, TLogCategoryName aCategory) {
  // The nullptr in the context's place selects the overload with a context, which does the work.
  return AddLog(le, alog_type, txt, nullptr, aCategory);
}

bool ILogGroup::AddLog(ILogEventPtr& le, Tlog_kind alog_type, std::string_view fmt, std::span<const TVarRec> Params,
                       TLogCategoryName aCategory) {
  return AddLog(le, alog_type, fmt, Params, nullptr, aCategory);
}

bool ILogGroup::AddLog(ILogEventPtr& le, Tlog_kind alog_type, std::string_view fmt, bool aValue,
                       TLogCategoryName aCategory) {
  return AddLog(le, alog_type, fmt, aValue, nullptr, aCategory);
}

// The committed forms: the out form's event, committed when attached.

bool ILogGroup::AddLog(Tlog_kind alog_type, std::string_view txt, TLogCategoryName aCategory) {
  // True means that the group accepted the kind, also when the text was merged into an earlier
  // event. The lambda borrows `txt` and the category, which is enough since add_committed calls it
  // at once.
  return add_committed(*this, alog_type, [&] { return text_event(alog_type, txt, nullptr, aCategory); });
}

bool ILogGroup::AddLog(Tlog_kind alog_type, std::string_view txt, const ILogContextPtr& aContext,
                       TLogCategoryName aCategory) {
  return add_committed(*this, alog_type, [&] { return text_event(alog_type, txt, aContext, aCategory); });
}

bool ILogGroup::AddLog(Tlog_kind alog_type, std::string_view fmt, std::span<const TVarRec> Params,
                       TLogCategoryName aCategory) {
  // For a refused kind neither `fmt` nor `Params` is looked at.
  return add_committed(*this, alog_type,
                       [&] { return format_event(alog_type, fmt, Params, nullptr, aCategory); });
}

bool ILogGroup::AddLog(Tlog_kind alog_type, std::string_view fmt, std::span<const TVarRec> Params,
                       const ILogContextPtr& aContext, TLogCategoryName aCategory) {
  return add_committed(*this, alog_type,
                       [&] { return format_event(alog_type, fmt, Params, aContext, aCategory); });
}

bool ILogGroup::AddLog(Tlog_kind alog_type, std::string_view fmt, bool aValue, TLogCategoryName aCategory) {
  return add_committed(*this, alog_type, [&] { return check_event(alog_type, fmt, aValue, nullptr, aCategory); });
}

bool ILogGroup::AddLog(Tlog_kind alog_type, std::string_view fmt, bool aValue, const ILogContextPtr& aContext,
                       TLogCategoryName aCategory) {
  return add_committed(*this, alog_type, [&] { return check_event(alog_type, fmt, aValue, aContext, aCategory); });
}

bool ILogGroup::AddLogDefered(Tlog_kind alog_type, std::string_view txt, int64_t aTimeStamp, int32_t aThreadID,
                              int32_t aRepeat, int64_t aEndTimeStamp, const ILogContextPtr& aContext,
                              TLogCategoryName aCategory) {
  // Repeat count and end time are set inside the lambda, so the event is complete before it is
  // attached and committed.
  return add_committed(*this, alog_type, [&] {
    return defered_event(alog_type, txt, aTimeStamp, aThreadID, aRepeat, aEndTimeStamp, aContext, aCategory);
  });
}

// ---------------------------------------------------------------------------
// Outcomes.

namespace {

// The outcome event of the first two forms, attached without starting the
// group; nullptr when its kind is discarded.
ILogEventPtr outcome_event(ILogGroup& g, std::string_view txt, bool success, const ILogContextPtr* aContext,
                           bool add_syserror, int error_code, TLogCategoryName aCategory, Tlog_kind success_kind,
                           Tlog_kind failed_kind) {
  const Tlog_kind kind = success ? success_kind : failed_kind;
  // The test is on the kind that the outcome selected. If a group discards LK_DEBUG and the call
  // gives LK_DEBUG for success and LK_ERROR for failure, a success yields nullptr while a failure
  // is still logged.
  if (!can_add(g, kind)) return nullptr;
  ILogEventPtr le = TLogEvent::CreateOrphan(kind, 0);
  if (!aCategory.name.empty()) le->Setcategory(std::string(aCategory.name));
  // This pointer tells which form called, not whether there is a context: a caller's null context
  // still arrives as a non-null address and gets the two-line layout. For "Open port" and a
  // failure, that layout is "Open port" then "Result: FAILED"; the other is the single line "Open
  // port : FAILED".
  if (aContext) {
    le->Setcontext(*aContext);
    le->AddLogText(txt);
    le->AddLogText(success ? "Result: SUCCESS" : "Result: FAILED");
  } else {
    const TVarRec args[] = {to_varrec(txt)};
    // The text goes in as an argument, so a percent sign in it is not read as a format. The span
    // must be spelled out: a bare array would decay to a pointer and convert to bool, choosing the
    // check-value overload instead.
    le->AddLogText(success ? "%s : SUCCESS" : "%s : FAILED", std::span<const TVarRec>(args));
  }
  if (!success && add_syserror) le->add_oserror(error_code);
  // The item that item_add answers is returned, not `le`, so that callers commit what the group
  // really holds.
  return g.item_add(le, false);
}

}  // namespace

bool ILogGroup::AddResultLog(std::string_view txt, bool success, bool add_syserror, TLogCategoryName aCategory,
                             Tlog_kind success_kind, Tlog_kind failed_kind) {
  // errno is saved before anything else, because making the event, allocating and locking may all
  // overwrite it. It is used only for a failure with add_syserror set.
  const int error_code = errno;
  const ILogEventPtr le =
      outcome_event(*this, txt, success, nullptr, add_syserror, error_code, aCategory, success_kind, failed_kind);
  if (le) le->commit();
  return le != nullptr;
}

bool ILogGroup::AddResultLog(std::string_view txt, bool success, const ILogContextPtr& aContext, bool add_syserror,
                             TLogCategoryName aCategory, Tlog_kind success_kind, Tlog_kind failed_kind) {
  const int error_code = errno;
  // The address of aContext is never null, which selects the two-line layout even for an empty
  // context.
  const ILogEventPtr le =
      outcome_event(*this, txt, success, &aContext, add_syserror, error_code, aCategory, success_kind, failed_kind);
  if (le) le->commit();
  return le != nullptr;
}

// Finishes an event that the caller made earlier: the result line is added, the kind is set from
// the outcome, then the event is attached and committed.
bool ILogGroup::AddResultLog(const ILogEventPtr& le, bool success, bool add_syserror, Tlog_kind success_kind,
                             Tlog_kind failed_kind) {
  const int error_code = errno;
  if (!le) return false;
  const Tlog_kind kind = success ? success_kind : failed_kind;
  // Tested before the first change, so a refused event keeps its lines and its kind.
  if (!can_add(*this, kind)) return false;
  // AddLogText returns the new line, so the thumb marks the result line alone and not the lines
  // already there.
  le->AddLogText(success ? "Result: SUCCESS" : "Result: FAILED")
      ->Setchecked(success ? ECheckValue::cv_thumb_up : ECheckValue::cv_thumb_down);
  if (!success && add_syserror) le->add_oserror(error_code);
  // The kind must be final before item_add, which counts the attached items by kind.
  le->Setlog_type(kind);
  item_add(le, true)->commit();
  return true;
}

// Unlike the AddLog forms with `le`, a refused kind leaves `le` null here. An attached event is
// returned uncommitted, for the caller to commit.
bool ILogGroup::AddResultLog(ILogEventPtr& le, std::string_view txt, bool success, bool add_syserror,
                             TLogCategoryName aCategory, Tlog_kind success_kind, Tlog_kind failed_kind) {
  const int error_code = errno;
  le = outcome_event(*this, txt, success, nullptr, add_syserror, error_code, aCategory, success_kind, failed_kind);
  return le != nullptr;
}

bool ILogGroup::AddResultLog(ILogEventPtr& le, std::string_view txt, bool success, const ILogContextPtr& aContext,
                             bool add_syserror, TLogCategoryName aCategory, Tlog_kind success_kind,
                             Tlog_kind failed_kind) {
  const int error_code = errno;
  le = outcome_event(*this, txt, success, &aContext, add_syserror, error_code, aCategory, success_kind, failed_kind);
  return le != nullptr;
}

}  // namespace zuv
