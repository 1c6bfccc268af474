// Log events: creation, members, text lines, repeats, commit, printing and
// the view adapter.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>

#include "core/text/guarded_fields.h"
#include "core/log/log_objects_classes.h"
#include "core/platform/monotonic_clock.h"
#include "core/text/utils_bytestring.h"

namespace zuv {

namespace {

// Converts between tick spans and TDateTime values, which count days: half a day is 43200 seconds'
// worth of ticks, and dividing that by this constant gives 0.5.
constexpr double kTicksPerDay = static_cast<double>(THRTimeStamp::TicksPerSecond) * 86400.0;

// Zero stands for the calling thread. Other ids are sign-extended before they turn unsigned, so -1
// is stored as 0xFFFFFFFFFFFFFFFF and not as 0xFFFFFFFF.
uint64_t thread_or_current(int32_t aThreadID) {
  return aThreadID != 0 ? static_cast<uint64_t>(static_cast<int64_t>(aThreadID)) : log_current_thread_id();
}

}  // namespace

// ---------------------------------------------------------------------------
// Creation.

TLogEvent::TLogEvent() : Nmuid(log_new_uid()) {}

TLogEvent::~TLogEvent() {
  if (Fextra && Fextra->gui) {
    try {
      Fextra->gui->delete_events();
    } catch (const std::exception&) {
      // a view that fails to let go must not end the program
    }
  }
}

// Takes no lock, since the factories call it before anyone else can see the event. Start and last
// ticks begin equal, so the event starts with a duration of zero.
void TLogEvent::init_orphan(Tlog_kind kind, int32_t thread_id) {
  Flog_type.store(kind, std::memory_order_relaxed);
  Fwhen = platform::local_date_time_now_ms();
  Fwhen_ticks = THRTimeStamp::GetTimeStamp();
  Flast_ticks = Fwhen_ticks;
  Fthread_id.store(thread_or_current(thread_id));
}

// The wall time comes from the caller but the ticks are those of now, and the thread id stays 0
// instead of falling back to the current thread.
void TLogEvent::init_defered(Tlog_kind kind, TDateTime when) {
  Flog_type.store(kind, std::memory_order_relaxed);
  Fwhen = when;
  Fwhen_ticks = THRTimeStamp::GetTimeStamp();
  Flast_ticks = Fwhen_ticks;
  Fthread_id.store(0);
}

std::shared_ptr<TLogEvent> TLogEvent::CreateEmpty() { return log_make_shared<TLogEvent>(); }

// Records the parent in the event only; the event is not put into the group's own list here. The
// uid is kept beside the pointer because group_connect finds the group again by that number.
std::shared_ptr<TLogEvent> TLogEvent::Create(const ILogGroupPtr& aParent, Tlog_kind Alog_type,
                                             const ILogContextPtr& aContext, const std::string& aCategory) {
  auto e = log_make_shared<TLogEvent>();
  e->init_orphan(Alog_type, 0);
  if (aParent) {
    e->Fparent_group.store(aParent);
    e->Fparent_group_uid.store(aParent->Getuid());
  }
  e->FContext = aContext;
  if (!aCategory.empty()) {
    e->FCategory = aCategory;
    ILogCategoryPtr category;
    log_category_update(e, "", aCategory, category);
  }
  return e;
}

std::shared_ptr<TLogEvent> TLogEvent::CreateOrphan(int32_t aThreadID) {
  return CreateOrphan(Tlog_kind::LK_UNDEFINED, aThreadID);
}

std::shared_ptr<TLogEvent> TLogEvent::CreateOrphan(Tlog_kind Alog_type, int32_t aThreadID) {
  auto e = log_make_shared<TLogEvent>();
  e->init_orphan(Alog_type, aThreadID);
  return e;
}

// The line goes straight into the list and not through add_text, so the last ticks stay equal to
// the start ticks and text_added is not called.
std::shared_ptr<TLogEvent> TLogEvent::CreateLine(Tlog_kind Alog_type, std::string_view fmt,
                                                 std::span<const TVarRec> Params) {
  auto e = log_make_shared<TLogEvent>();
  e->init_orphan(Alog_type, 0);  // the line is added at the same instant
  e->FTexts.push_back(log_make_shared<TLogTextFormatEntry>(fmt, Params));
  return e;
}

// Backdates an event that happened at aTickCount. The wall time is moved back by the distance
// between now and that tick: if 43200 seconds' worth of ticks have passed, Fwhen drops by 0.5.
// Flast_ticks stays at the moment of creation, so the event spans the time from aTickCount until
// now.
std::shared_ptr<TLogEvent> TLogEvent::CreateDefered(Tlog_kind alog_type, int64_t aTickCount, int32_t aThreadID) {
  auto e = log_make_shared<TLogEvent>();
  e->init_orphan(alog_type, aThreadID);
  e->Fwhen_ticks = aTickCount;
  e->Fwhen -= static_cast<double>(log_ticks_span(e->Flast_ticks, aTickCount)) / kTicksPerDay;
  return e;
}

std::shared_ptr<TLogEvent> TLogEvent::CreateDefered(Tlog_kind alog_type, TDateTime aWhen) {
  auto e = log_make_shared<TLogEvent>();
  e->init_defered(alog_type, aWhen);
  return e;
}

// ---------------------------------------------------------------------------
// Members.

TLogEvent::TExtra& TLogEvent::extra() {
  // The rarely used members live in a block that is made on first use. Callers must hold FMrew
  // exclusively, because this may replace the pointer that readers test under the shared lock.
  if (!Fextra) Fextra = std::make_unique<TExtra>();
  return *Fextra;
}

// Lets readers under the shared lock see default values without allocating. The reference is good
// only while the lock is held, which is why the getters return copies.
const TLogEvent::TExtra& TLogEvent::extra_or_none() const {
  static const TExtra none;
  return Fextra ? *Fextra : none;
}

int32_t TLogEvent::Getadd_count() {
  std::shared_lock lock(FMrew);
  return static_cast<int32_t>(FTexts.size());
}

void* TLogEvent::Getopaque() {
  std::shared_lock lock(FMrew);
  return reinterpret_cast<void*>(extra_or_none().opaque);
}

void TLogEvent::Setopaque(void* value) {
  std::unique_lock lock(FMrew);
  // Clearing a value that was never set must not allocate the extra block; the setters for the
  // file URI and the extra data follow the same rule.
  if (value || Fextra) extra().opaque = reinterpret_cast<uintptr_t>(value);
}

// Counts by asking the parent, which asks its own parent in turn: an event without a parent is at
// 0, one inside a group that has no parent is at 1.
int32_t TLogEvent::Getdepth() {
  const ILogGroupPtr parent = Getparent();
  return parent ? parent->Getdepth() + 1 : 0;
}

// Takes no lock itself, so the caller must hold FMrew; Setlast_when calls it under the exclusive
// lock, where locking again would deadlock.
TDateTime TLogEvent::calc_last_when() {
  return Fwhen + static_cast<double>(log_ticks_span(Flast_ticks, Fwhen_ticks)) / kTicksPerDay;
}

int64_t TLogEvent::Getlast_ticks() { return get_locked(FMrew, Flast_ticks); }

TDateTime TLogEvent::Getlast_when() {
  std::shared_lock lock(FMrew);
  return calc_last_when();
}

// Measured from the start of the parent group, in days. Without a parent there is nothing to
// subtract and the absolute time is returned.
TDateTime TLogEvent::Getlast_when_relative() {
  const ILogGroupPtr parent = Getparent();
  return parent ? Getlast_when() - parent->Getwhen() : Getlast_when();
}

Tlog_kind TLogEvent::Getlog_type() { return Flog_type.load(std::memory_order_relaxed); }

std::string TLogEvent::Getcategory() { return get_locked(FMrew, FCategory); }

// Returns a snapshot of the list, so callers can walk it without the lock while lines are added.
// The entries themselves are shared, not copied.
std::vector<ILogTextFormatEntryPtr> TLogEvent::Gettext_list() {
  std::shared_lock lock(FMrew);
  return {FTexts.begin(), FTexts.end()};
}

int64_t TLogEvent::Getticks() { return get_locked(FMrew, Fwhen_ticks); }

int64_t TLogEvent::Getticks_relative() {
  const ILogGroupPtr parent = Getparent();
  return parent ? log_ticks_span(Getticks(), parent->Getticks()) : Getticks();
}

TDateTime TLogEvent::Getwhen() { return get_locked(FMrew, Fwhen); }

TDateTime TLogEvent::Getwhen_relative() {
  const ILogGroupPtr parent = Getparent();
  return parent ? Getwhen() - parent->Getwhen() : Getwhen();
}

int64_t TLogEvent::Getchrono_elapsed_ticks() {
  std::shared_lock lock(FMrew);
  return Fextra ? Fextra->chrono.Elapsed().Ticks : 0;
}

// Share of the parent's stopwatch: 250 ticks under a parent with 1000 give 25.0. An event without
// a parent counts as the whole, and a parent that has measured nothing gives 0 instead of a
// division by zero.
double TLogEvent::Getchrono_percent() {
  const ILogGroupPtr parent = Getparent();
  if (!parent) return 100.0;
  const int64_t p = parent->Getchrono_elapsed_ticks();
  if (p == 0) return 0.0;
  return static_cast<double>(Getchrono_elapsed_ticks()) * 100.0 / static_cast<double>(p);
}

ILogContextPtr TLogEvent::Getcontext() { return get_locked(FMrew, FContext); }

void TLogEvent::Setcontext(const ILogContextPtr& value) {
  std::unique_lock lock(FMrew);
  if (FContext != value) FContext = value;
}

uint32_t TLogEvent::Getcontext_uid() { return get_locked(FMrew, Fcontext_uid); }

// When a shared pointer to this event exists, the new name is kept only if log_category_update
// returns true. Without one there is nothing to register, and the name is simply stored.
void TLogEvent::Setcategory(const std::string& value) {
  const ILogEventPtr self = self_event();
  std::unique_lock lock(FMrew);
  if (value == FCategory) return;
  ILogCategoryPtr category;
  if (!self || log_category_update(self, FCategory, value, category)) FCategory = value;
}

// Leaves the old group's list before the pointer changes, but does not enter the new group's list.
// Passing the current parent again does nothing, so the event is not dropped from the list it is
// already in.
void TLogEvent::Setparent(const ILogGroupPtr& group) {
  const ILogGroupPtr current = Getparent();
  if (current == group || log_same_object(current, group)) return;
  if (current) {
    if (const ILogEventPtr self = self_event()) current->event_remove(self);
  }
  Fparent_group.store(group);
  Fparent_group_uid.store(group ? group->Getuid() : 0);
}

// The view is told only after the lock is released, because notify_gui may take FMrew again to
// read the adapter. Storing an equal value tells nobody.
template <class T>
void TLogEvent::set_shown(T& field, T value) {
  bool changed = false;
  {
    std::unique_lock lock(FMrew);
    changed = field != value;
    field = value;
  }
  if (changed) notify_gui();
}

// The kind is atomic, which lets Getlog_type read it without the lock. The exchange returns the
// old kind, and that decides whether the view needs an update.
void TLogEvent::Setlog_type(Tlog_kind value) {
  bool changed = false;
  {
    std::unique_lock lock(FMrew);
    changed = Flog_type.exchange(value, std::memory_order_relaxed) != value;
  }
  if (changed) notify_gui();
}
void TLogEvent::Setticks(int64_t value) { set_shown(Fwhen_ticks, value); }
void TLogEvent::Setwhen(TDateTime value) { set_shown(Fwhen, value); }
void TLogEvent::Setlast_ticks(int64_t value) { set_shown(Flast_ticks, value); }

void TLogEvent::Setlast_when(TDateTime value) {
  {
    std::unique_lock lock(FMrew);
    if (value == calc_last_when()) return;
    // The last time is not stored as a date but as ticks, at the same distance from Fwhen_ticks as
    // value is from Fwhen. Moving the start date later therefore moves the last date with it.
    Flast_ticks = Fwhen_ticks + THRTimeStamp::FromDateTimeSpan(value, Fwhen);
  }
  notify_gui();
}

std::string TLogEvent::Getfile_uri() {
  std::shared_lock lock(FMrew);
  return extra_or_none().file_uri;
}

void TLogEvent::Setfile_uri(const std::string& value) {
  std::unique_lock lock(FMrew);
  if (!value.empty() || Fextra) extra().file_uri = value;
}

std::vector<uint8_t> TLogEvent::Getextra_data() {
  std::shared_lock lock(FMrew);
  return extra_or_none().data;
}

void TLogEvent::Setextra_data(std::vector<uint8_t> value) {
  std::unique_lock lock(FMrew);
  if (!value.empty() || Fextra) extra().data = std::move(value);
}

THRChrono TLogEvent::Getchrono() {
  std::shared_lock lock(FMrew);
  return extra_or_none().chrono;
}

// ---------------------------------------------------------------------------
// Text lines.

void TLogEvent::add_text(const ILogTextFormatEntryPtr& ltfe) {
  std::unique_lock lock(FMrew);
  // Appending a line extends the event's duration up to now. The stamp is taken under the lock, so
  // it belongs to the line that is appended with it. insert_text leaves the last ticks alone.
  Flast_ticks = THRTimeStamp::GetTimeStamp();
  FTexts.push_back(ltfe);
}

void TLogEvent::insert_text(const ILogTextFormatEntryPtr& ltfe) {
  std::unique_lock lock(FMrew);
  FTexts.insert(FTexts.begin(), ltfe);
}

namespace {
// The entry is filled before it joins an event's list, so no reader can meet a line that is still
// empty.
ILogTextFormatEntryPtr line_of(std::string_view txt) {
  auto entry = new_log_text_entry();
  entry->store(txt);
  return entry;
}
ILogTextFormatEntryPtr line_of(std::string_view fmt, std::span<const TVarRec> Params) {
  auto entry = new_log_text_entry();
  entry->store(fmt, Params);
  return entry;
}
// add_text has released the lock by the time text_added runs, so that hook may read the event.
ILogTextFormatEntryPtr appended(TLogEvent& event, const ILogTextFormatEntryPtr& entry) {
  event.add_text(entry);
  event.text_added();
  return entry;
}
ILogTextFormatEntryPtr prepended(TLogEvent& event, const ILogTextFormatEntryPtr& entry) {
  event.insert_text(entry);
  event.text_added();
  return entry;
}
}  // namespace

ILogTextFormatEntryPtr TLogEvent::AddLogText(std::string_view txt) { return appended(*this, line_of(txt)); }

ILogTextFormatEntryPtr TLogEvent::AddLogText(std::string_view fmt, std::span<const TVarRec> Params) {
  return appended(*this, line_of(fmt, Params));
}

// The check value is set before the line is appended; otherwise another thread could print the
// line without its mark.
ILogTextFormatEntryPtr TLogEvent::AddLogText(std::string_view txt, bool aValue) {
  const auto entry = line_of(txt);
  entry->Setbool(aValue);
  return appended(*this, entry);
}

// Each line is added by its own AddLogText call, so lines from other threads may land in between.
// An empty title adds no line: title "Files", prefix "- " and items a and b give "Files", "- a"
// and "- b", while no title gives just the last two.
std::vector<ILogTextFormatEntryPtr> TLogEvent::AddLogTextArray(std::string_view title,
                                                               const std::vector<std::string>& alist,
                                                               std::string_view list_prefix) {
  std::vector<ILogTextFormatEntryPtr> result;
  result.reserve(alist.size() + 1);
  if (!title.empty()) result.push_back(AddLogText(title));
  for (const std::string& item : alist) result.push_back(AddLogText(std::string(list_prefix) + item));
  return result;
}

std::vector<ILogTextFormatEntryPtr> TLogEvent::AddLogTextArray(const std::vector<std::string>& alist) {
  return AddLogTextArray("", alist, "");
}

ILogTextFormatEntryPtr TLogEvent::InsertLogText(std::string_view txt) { return prepended(*this, line_of(txt)); }

ILogTextFormatEntryPtr TLogEvent::InsertLogText(std::string_view fmt, std::span<const TVarRec> Params) {
  return prepended(*this, line_of(fmt, Params));
}

// Replaces all lines by those of txt, without leading white space and without blank lines.
// Trailing blanks stay: "  a\r\n\tb " becomes "a" and "b ". A text of nothing but white space
// leaves the event with no lines.
void TLogEvent::setTextRemoveIndent(const std::string& txt) {
  std::vector<ILogTextFormatEntryPtr> lines;
  size_t start = 0;
  // The loop runs one step past the last character, so that the end of the text closes the final
  // line just as a line break would.
  for (size_t i = 0; i <= txt.size(); ++i) {
    if (i < txt.size() && txt[i] != '\r' && txt[i] != '\n') continue;
    size_t first = start;
    while (first < i && (txt[first] == ' ' || txt[first] == '\t' || txt[first] == '\f' || txt[first] == '\v'))
      ++first;
    // A CR LF pair ends two pieces, the second of them empty; dropping blank pieces here is what
    // makes it count as one break.
    if (first < i) lines.push_back(line_of(std::string_view(txt).substr(first, i - first)));
    start = i + 1;
  }
  {
    // The lines were built beforehand, so the lock is held just for the swap and readers see
    // either the old text or the new one, never a mix.
    std::unique_lock lock(FMrew);
    FTexts.assign(lines.begin(), lines.end());
  }
  notify_gui();
  text_added();
}

std::vector<std::string> TLogEvent::text_lines(int32_t indent, bool translated) {
  return render_lines(Gettext_list(), indent, translated);
}

// The first line gets no indent because it continues whatever the caller has already written on
// that row. With an indent of 4, "a" and "b" give "a" and "    b". A negative indent counts as 0.
std::vector<std::string> TLogEvent::render_lines(std::span<const ILogTextFormatEntryPtr> texts, int32_t indent,
                                                 bool translated) {
  std::vector<std::string> lines;
  lines.reserve(texts.size());
  const std::string prefix(static_cast<size_t>(std::max(indent, 0)), ' ');
  ILogRootPtr root;
  for (size_t i = 0; i < texts.size(); ++i) {
    std::string line = i ? prefix : std::string();
    const ECheckValue checked = texts[i]->Getchecked();
    if (checked != ECheckValue::cv_nothing) {
      // The root is looked up only once a checked line turns up, and is then kept for the lines
      // after it. An event outside a tree takes its marks from the table, which is indexed by the
      // check value.
      if (root || find_root(root))
        line += root->Getcheck_string(checked);
      else
        line += log_check_glyphs()[static_cast<size_t>(checked)];
    }
    line += translated ? texts[i]->Gettranslated_text() : texts[i]->Gettext();
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<std::string> TLogEvent::gettextArrayWithIndent(int32_t indent) { return text_lines(indent, false); }

std::vector<std::string> TLogEvent::gettranslatedtextArrayWithIndent(int32_t indent) {
  return text_lines(indent, true);
}

std::string TLogEvent::gettextWithIndent(int32_t indent, const std::string& separator) {
  return TRawByteStringHelper::Join(text_lines(indent, false), separator);
}

std::string TLogEvent::gettranslatedtextWithIndent(int32_t indent, const std::string& separator) {
  return TRawByteStringHelper::Join(text_lines(indent, true), separator);
}

// ---------------------------------------------------------------------------
// Stopwatch and repeats.

void TLogEvent::chrono_start() {
  std::unique_lock lock(FMrew);
  // A watch that is already running is left alone. The call to extra() has made the block by the
  // time Fextra is used directly.
  if (!extra().chrono.running()) Fextra->chrono.restart();
}

void TLogEvent::chrono_stop() {
  std::unique_lock lock(FMrew);
  if (Fextra && Fextra->chrono.running()) Fextra->chrono.stop();
}

void TLogEvent::chrono_reset() {
  std::unique_lock lock(FMrew);
  if (Fextra) Fextra->chrono.reset();
}

// A single line without a check mark, the usual case, is returned as it is. A checked line needs
// its mark, so it takes the full rendering like several lines do. The lock is dropped first,
// because rendering locks again.
std::string TLogEvent::joined_text() {
  ILogTextFormatEntryPtr single;
  {
    std::shared_lock lock(FMrew);
    if (FTexts.empty()) return {};
    if (FTexts.size() == 1) single = FTexts.front();
  }
  if (single && single->Getchecked() == ECheckValue::cv_nothing) return single->Gettext();
  return gettextWithIndent(0, "\n");
}

// Text that names the event by class, kind, thread, lines, category and context, such as
// "|typ|3|tid|42|txt|hello|cat|net|". Times and the repeat count are left out, so the same message
// logged later gives the same text. The lines are fetched before locking, since joined_text takes
// the lock itself.
std::string TLogEvent::identity_text() {
  const std::string lines = joined_text();
  std::shared_lock lock(FMrew);
  std::string text = "cln|" + std::string(ClassName()) + "|typ|" + std::to_string(static_cast<int>(Flog_type.load())) +
                     "|tid|" + std::to_string(Fthread_id.load()) + "|txt|" + lines + "|cat|" + FCategory + "|";
  if (FContext) text += "ctx|" + std::to_string(FContext->Getuid()) + "|";
  return text;
}

// Compares the members that identity_text writes, cheapest first, so that most differing events
// are told apart before their text is rendered. The two events are locked one after the other and
// never together, so two threads comparing the same pair in opposite order cannot deadlock. A
// member added to one of the two methods belongs in the other as well.
bool TLogEvent::same_identity(TLogEvent& other) {
  if (std::strcmp(ClassName(), other.ClassName()) != 0 || Fthread_id.load() != other.Fthread_id.load())
    return false;
  // Each event's members read under one lock; the single line of most
  // events with them, so that joined_text need not lock again.
  struct TKey {
    Tlog_kind kind;
    std::string category;
    ILogContextPtr context;
    size_t lines;
    ILogTextFormatEntryPtr single;
  };
  const auto key_of = [](TLogEvent& e) {
    std::shared_lock lock(e.FMrew);
    return TKey{e.Flog_type.load(std::memory_order_relaxed), e.FCategory, e.FContext, e.FTexts.size(),
                e.FTexts.size() == 1 ? e.FTexts.front() : nullptr};
  };
  const auto text_of = [](TLogEvent& e, const TKey& key) {
    if (key.lines == 0) return std::string();
    if (key.single && key.single->Getchecked() == ECheckValue::cv_nothing) return key.single->Gettext();
    return e.joined_text();
  };
  const TKey mine = key_of(*this);
  const TKey theirs = key_of(other);
  if (mine.kind != theirs.kind || mine.category != theirs.category) return false;
  // Once both contexts are known to be null or both set, the next line can test one and safely
  // dereference the other.
  if ((mine.context == nullptr) != (theirs.context == nullptr)) return false;
  if (mine.context && mine.context->Getuid() != theirs.context->Getuid()) return false;
  return text_of(*this, mine) == text_of(other, theirs);
}

// Events that same_identity finds equal produce the same text and so the same hash. The reverse
// does not hold.
int32_t TLogEvent::event_hash() {
  TLogFnv1a h;
  h.add_utf16le(identity_text());
  return static_cast<int32_t>(h.hash);
}

// A repeat is counted on this event, the earlier one; new_event stays unchanged. The last time is
// not moved here, set_repeat does that.
bool TLogEvent::check_repeat(const ILogEventPtr& new_event, bool update_counter) {
  // Equal identifying members, not merely equal hashes: two different events
  // whose hashes collide must both stay. An event never repeats itself.
  TLogEvent* const other = log_event_of(new_event.get());
  if (!other || other == this) return false;
  const bool equal = same_identity(*other);
  if (equal && update_counter) FRepeat_count.fetch_add(1);
  return equal;
}

void TLogEvent::set_repeat(uint32_t anb_repeat, int64_t alast_tick) {
  std::unique_lock lock(FMrew);
  FRepeat_count.store(anb_repeat);
  // A last tick before the start is raised to the start, so the duration cannot become negative.
  Flast_ticks = std::max(Fwhen_ticks, alast_tick);
}

// Here the duration is in days and is rounded to the nearest tick: 0.5 puts the last tick 43200
// seconds after the start. If the count is unchanged, the last tick stays as it is too.
void TLogEvent::set_repeat(uint32_t anb_repeat, TDateTime aduration) {
  std::unique_lock lock(FMrew);
  if (anb_repeat == FRepeat_count.load()) return;
  FRepeat_count.store(anb_repeat);
  Flast_ticks = Fwhen_ticks + static_cast<int64_t>(std::nearbyint(aduration * kTicksPerDay));
}

// ---------------------------------------------------------------------------
// Tree position, commit and printing.

bool TLogEvent::find_root(ILogRootPtr& root) {
  // Cleared first, so a caller that passes a filled pointer does not keep an old root when none is
  // found.
  root.reset();
  // Only a root (a final class) answers to the root's type id.
  if (TypeId() == kTypeId_TLogRoot) {
    // The unchecked cast relies on the type id test above. If no shared pointer owns the object,
    // the lock gives null and the search goes on through the parent.
    root = std::static_pointer_cast<TLogRoot>(weak_from_this().lock());
    if (root) return true;
  }
  const ILogGroupPtr parent = Getparent();
  return parent && parent->have_root(root);
}

// Climbs the parents comparing uids, so a group at any height above the event counts, not just the
// direct parent. A root also counts as a child of itself.
bool TLogEvent::is_child_of(const ILogGroupPtr& log_group) {
  if (!log_group) return false;
  const uint32_t uid = log_group->Getuid();
  if (dynamic_cast<ILogRoot*>(this) && Getuid() == uid) return true;
  for (ILogGroupPtr p = Getparent(); p; p = p->Getparent())
    if (p->Getuid() == uid) return true;
  return false;
}

// Must be called without holding FMrew, which have_gui_adapter may lock. The local pointer keeps
// the adapter alive during the call even if another thread unregisters it.
void TLogEvent::notify_gui() {
  ILogEventGuiAdapterPtr gui;
  if (have_gui_adapter(gui)) gui->update_events(self_event(), false);
}

void TLogEvent::dispatch() { log_dispatch_event(self_event()); }

// Returns the number of this commit, 1 for the first. The count is raised before dispatching, so
// whoever receives the event already sees it as committed.
int32_t TLogEvent::commit() {
  const int32_t count = Fcommit_count.fetch_add(1) + 1;
  dispatch();
  notify_gui();
  return count;
}

// Like commit, for a caller that already holds a shared pointer to this event and can spare the
// lookup.
int32_t TLogEvent::commit_held(const ILogEventPtr& self) {
  const int32_t count = Fcommit_count.fetch_add(1) + 1;
  log_dispatch_event(self);
  notify_gui();
  return count;
}

// Counts the commit and refreshes the view, but does not dispatch the event.
int32_t TLogEvent::commit_unlisted() {
  const int32_t count = Fcommit_count.fetch_add(1) + 1;
  notify_gui();
  return count;
}

// Commits only if nothing has done so before. The compare-and-exchange from 0 to 1 lets a single
// thread win; the others get false and dispatch nothing. The children are sealed before this event
// is sent out.
bool TLogEvent::seal() {
  int32_t expected = 0;
  if (!Fcommit_count.compare_exchange_strong(expected, 1)) return false;
  seal_children();
  dispatch();
  notify_gui();
  return true;
}

std::string TLogEvent::print_body(int32_t group_indent, const std::string& aheader, bool localised) {
  const std::string header = preprocess(aheader, true, "\r\n");
  const int32_t n = Getadd_count();
  if (n == 0) return header + "\n";
  const std::string pad(static_cast<size_t>(std::max(group_indent, 0) * Getdepth()), ' ');
  // Further lines must start below the first one, after the header and the padding. A header of 6
  // characters with a group indent of 2 at depth 3 gives 6 + 6 = 12. Characters are counted, not
  // bytes, so accented letters do not shift the column. A single line needs no indent.
  const auto k = n == 1 ? 0 : static_cast<int32_t>(utf8_char_count(header) + pad.size());
  const std::string body = localised ? gettranslatedtextWithIndent(k, "\n") : gettextWithIndent(k, "\n");
  return header + pad + body + "\n";
}

// With a duplicate check, an event that it already holds prints as an empty string; otherwise the
// event is added to it before printing.
std::string TLogEvent::print(const ILogDupeCheckPtr& dupe_check, int32_t group_indent, const std::string& aheader,
                             bool localised, bool /*children*/) {
  if (dupe_check) {
    const ILogEventPtr self = self_event();
    if (dupe_check->value_exist(self)) return {};
    dupe_check->add(self);
  }
  return print_body(group_indent, aheader, localised);
}

std::string TLogEvent::print_category(const std::string& aCategory, int32_t group_indent,
                                      const std::string& aheader, bool localised, bool /*children*/) {
  if (aCategory != Getcategory()) return {};
  return print_body(group_indent, aheader, localised);
}

// ---------------------------------------------------------------------------
// View adapter.

void TLogEvent::register_gui_adapter(const ILogEventGuiAdapterPtr& adapter) {
  ILogEventGuiAdapterPtr old;
  {
    std::unique_lock lock(FMrew);
    // Unregistering on an event that never had extra data must not allocate the block. The old
    // adapter is moved out rather than overwritten, so that its destructor does not run under
    // FMrew.
    if (adapter || Fextra) {
      old = std::move(extra().gui);
      Fextra->gui = adapter;
    }
    // Set after the pointer is in place and with release order, which pairs with the acquire load
    // in have_gui_adapter.
    Fhas_gui.store(adapter != nullptr, std::memory_order_release);
  }
  // `old` is released here, outside the lock.
}

bool TLogEvent::have_gui_adapter(ILogEventGuiAdapterPtr& adapter) {
  // Most events are shown by no view: they are told so without the lock.
  if (!Fhas_gui.load(std::memory_order_acquire)) {
    adapter.reset();
    return false;
  }
  std::shared_lock lock(FMrew);
  adapter = Fextra ? Fextra->gui : nullptr;
  return adapter != nullptr;
}

// Asks the nearest ancestor that has an adapter to sync its events, then looks again, working down
// to this event. With an adapter 3 levels up, the first sync may bring one to 2 levels, the next
// to 1, and the last to the event itself. Each pass must get nearer than the one before, so the
// loop ends even if a sync changes nothing.
bool TLogEvent::load_gui_adapter(ILogEventGuiAdapterPtr& adapter) {
  int32_t previous_distance = INT32_MAX;
  for (;;) {
    if (have_gui_adapter(adapter)) return true;
    int32_t distance = 0;
    ILogEventGuiAdapterPtr ancestor;
    for (ILogGroupPtr p = Getparent(); p; p = p->Getparent()) {
      ++distance;
      // A failed call sets ancestor to null, so after the loop null means that no group up the
      // tree has an adapter.
      if (p->have_gui_adapter(ancestor)) break;
    }
    // No ancestor shows anything, or the last pass brought no adapter nearer.
    if (!ancestor || distance >= previous_distance) return false;
    previous_distance = distance;
    ancestor->sync_events();
  }
}

// ---------------------------------------------------------------------------
// Copying and reconnecting.

void TLogEvent::Assign(const ILogEventPtr& Src) {
  auto* src = dynamic_cast<TLogEvent*>(Src.get());
  if (!src || src == this) return;
  // Everything is copied into locals under the source's lock, which is released before this
  // event's own is taken. Holding both would let two threads that assign in opposite directions
  // block each other. The text entries are shared by both events afterwards, and this event keeps
  // its own uid and view adapter.
  std::shared_lock src_lock(src->FMrew);
  const int32_t commit_count = src->Fcommit_count.load();
  const uint32_t parent_uid = src->Fparent_group_uid.load();
  const std::weak_ptr<ILogGroup> parent = src->Fparent_group.load();
  const Tlog_kind kind = src->Flog_type.load();
  const TDateTime when = src->Fwhen;
  const int64_t when_ticks = src->Fwhen_ticks;
  const int64_t last_ticks = src->Flast_ticks;
  const uint32_t context_uid = src->Fcontext_uid;
  const ILogContextPtr context = src->FContext;
  const std::string category = src->FCategory;
  const std::vector<ILogTextFormatEntryPtr> texts(src->FTexts.begin(), src->FTexts.end());
  const uint32_t repeat_count = src->FRepeat_count.load();
  const uint64_t thread_id = src->Fthread_id.load();
  const bool src_extra = src->Fextra != nullptr;
  const uintptr_t opaque = src->extra_or_none().opaque;
  const THRChrono chrono = src->extra_or_none().chrono;
  const std::vector<uint8_t> extra_data = src->extra_or_none().data;
  src_lock.unlock();

  std::unique_lock lock(FMrew);
  Fcommit_count.store(commit_count);
  Fparent_group_uid.store(parent_uid);
  Fparent_group.store(parent);
  Flog_type.store(kind);
  Fwhen = when;
  Fwhen_ticks = when_ticks;
  Flast_ticks = last_ticks;
  Fcontext_uid = context_uid;
  FContext = context;
  FCategory = category;
  FTexts.assign(texts.begin(), texts.end());
  FRepeat_count.store(repeat_count);
  Fthread_id.store(thread_id);
  // If only this event has an extra block, it is still overwritten, with the defaults read from
  // extra_or_none, so that no old values survive the copy.
  if (src_extra || Fextra) {
    TExtra& x = extra();
    x.opaque = opaque;
    x.chrono = chrono;
    x.data = extra_data;
  }
}

// Accepts only a copy of this same event, known by an equal uid; anything else, null included,
// changes nothing and returns false.
bool TLogEvent::event_update(const ILogEventPtr& aevent) {
  if (!aevent || aevent->Getuid() != Getuid()) return false;
  Assign(aevent);
  return true;
}

// Turns the stored uids back into pointers. A parent uid of 0 means there is no parent to find and
// counts as success. A parent that is not found gives false, but the context is still resolved.
bool TLogEvent::group_connect(const ILogRootPtr& aroot) {
  if (!aroot) return false;
  bool result = true;
  if (const uint32_t parent_uid = Fparent_group_uid.load()) {
    ILogGroupPtr group;
    result = aroot->find_group(parent_uid, group);
    if (result) {
      Fparent_group.store(group);
      // A loaded event is whole: attached as it is, never merged into the
      // event before it as a repeat.
      if (auto* loaded_into = dynamic_cast<TLogGroup*>(group.get()))
        loaded_into->item_attach(self_event());
      else
        group->item_add(self_event(), false);
    }
  }
  // A context does not affect the result. If the root has no dictionary, FContext becomes null
  // while the uid stays, so a later call can try again.
  if (const uint32_t context_uid = Getcontext_uid()) {
    ILogContextPtr context;
    if (auto contexts = aroot->Getcontext_dictionary()) contexts->find(context_uid, context);
    std::unique_lock lock(FMrew);
    FContext = context;
  }
  return result;
}

int TLogEventComparerByTicks::Compare(const ILogEventPtr& Left, const ILogEventPtr& Right) {
  const int64_t l = Left->Getticks();
  const int64_t r = Right->Getticks();
  // Compared rather than subtracted, since the difference of two 64-bit tick values can overflow
  // or lose its sign when cut down to int.
  return l < r ? -1 : (l > r ? 1 : 0);
}

}  // namespace zuv
