// The classes behind the log interfaces, for the log's own sources (the
// adders, the loaders and the dispatchers build on them). Everyone else holds
// the interfaces of log_interfaces.h and uses the factories of log_objects.h.
//
// Locks: each object has one std::shared_mutex (FMrew), which is not
// re-entrant. An object never calls out (parent, root, children, dispatchers,
// adapters, the translator) while it holds its own lock, except a group
// asking its children while it holds its own (a group before its children)
// and an event asking the category dictionary in Setcategory.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/files/format_args.h"
#include "core/log/log_arena.h"
#include "core/files/stream.h"
#include "core/log/log_interfaces.h"
#include "core/log/log_objects.h"

namespace zuv {

// FNV-1a 32, fed in several steps.
struct TLogFnv1a {
  uint32_t hash = 0x811C9DC5u;
  void add_bytes(const void* data, size_t length);
  // The UTF-16LE bytes of UTF-8 text.
  void add_utf16le(std::string_view text);
};

// An event's text lines, cut from the log's arena with the event.
using TLogTextList = std::vector<ILogTextFormatEntryPtr, TLogArenaAllocator<ILogTextFormatEntryPtr>>;

// The same object behind two interface references.
template <class A, class B>
bool log_same_object(const std::shared_ptr<A>& a, const std::shared_ptr<B>& b) {
  return a && b && dynamic_cast<const void*>(a.get()) == dynamic_cast<const void*>(b.get());
}

// The next uid of the process-wide counter shared by events, groups, roots and
// contexts; the first is 1.
uint32_t log_new_uid();

// Raises EReadError when `count` items of at least `min_item_size` bytes each
// cannot be in what is left of `S`: counts read from a body are checked
// before anything is allocated for them.
void log_check_count(TStream& S, uint64_t count, uint64_t min_item_size);

// Tick counts read from a file are outside data: they are kept within ±2^62
// (146 years of the monotonic clock) so that a stopwatch running from one
// still has room to add the clock, and spans between them are taken with
// log_ticks_span.
inline constexpr int64_t kLogLoadedTicksLimit = int64_t{1} << 62;
inline int64_t log_loaded_ticks(int64_t ticks) {
  return std::clamp(ticks, -kLogLoadedTicksLimit, kLogLoadedTicksLimit);
}
// later − earlier, held at the ends of the 64-bit range rather than wrapped.
inline int64_t log_ticks_span(int64_t later, int64_t earlier) {
  int64_t span = 0;
  if (!__builtin_sub_overflow(later, earlier, &span)) return span;
  return later > earlier ? INT64_MAX : INT64_MIN;
}

// ---------------------------------------------------------------------------

// The arguments of a text line: up to two plain ones (numbers, characters,
// addresses: nothing to own) in place, the others as an owned array.
class TLogLineArgs {
public:
  TLogLineArgs() = default;
  explicit TLogLineArgs(std::span<const TVarRec> params);
  explicit TLogLineArgs(TVarRecArray params) : Fstore(std::move(params)) {}

  std::span<const TVarRec> args() const;
  size_t size() const { return args().size(); }
  bool empty() const { return size() == 0; }

private:
  struct TInline {
    std::array<TVarRec, 2> items;
    uint8_t count;  // zero in a value-initialised TInline
  };
  std::variant<TInline, TVarRecArray> Fstore;
};

class TLogTextFormatEntry final : public ILogTextFormatEntry,
                                  public std::enable_shared_from_this<TLogTextFormatEntry> {
public:
  TLogTextFormatEntry() = default;
  // A line holding `fmt` and a copy of `params`, as store would leave it.
  TLogTextFormatEntry(std::string_view fmt, std::span<const TVarRec> params) : Ffmt_str(fmt), FParams(params) {}

  void save_to_json(nlohmann::ordered_json& O, bool embed_classname) override;
  void load_from_json(const nlohmann::ordered_json& O) override;
  void save_to_stream(TStream& S, bool write_header) override;

  std::string Gettext() override { return render(false); }
  std::string Gettranslated_text() override { return render(true); }
  std::string Getformat_string() override;
  ECheckValue Getchecked() override { return FChecked.load(); }
  void Setchecked(ECheckValue value) override { FChecked.store(value); }
  bool Getbool() override { return FChecked.load() == ECheckValue::cv_checkbox_with_check; }
  void Setbool(bool value) override;
  void store(std::string_view fmt) override;
  void store(std::string_view fmt, std::span<const TVarRec> params) override;

  // The arguments as stored.
  TVarRecArray Getparams();
  void save_inner(TStream& S);
  void load_inner(TStream& S);
  static bool Load(const TBinLogHeader& header, TStream* src, ILogTextFormatEntryPtr& inst);

private:
  std::string render(bool translated);
  std::string render_locked(bool translated);

  std::shared_mutex FMrew;
  std::string Ffmt_str;
  TLogLineArgs FParams;
  // The untranslated text, rendered once: the repeat check, the dispatchers
  // and the views all ask for it. A new format or new arguments drop it.
  std::string Ftext;
  // Written under FMrew; read without it only to choose which side of the
  // lock a render takes.
  std::atomic<bool> Ftext_rendered{false};
  std::atomic<ECheckValue> FChecked{ECheckValue::cv_nothing};
};

// ---------------------------------------------------------------------------

class TLogEvent : public virtual ILogEvent, public std::enable_shared_from_this<TLogEvent> {
public:
  // The empty event of the loaders (CreateEmpty): a new uid, kind
  // LK_DECORATION, everything else zero or empty.
  TLogEvent();
  ~TLogEvent() override;

  static std::shared_ptr<TLogEvent> CreateEmpty();
  // A new event of `aParent` (not yet among its children), now, on this thread.
  static std::shared_ptr<TLogEvent> Create(const ILogGroupPtr& aParent, Tlog_kind Alog_type,
                                           const ILogContextPtr& aContext, const std::string& aCategory);
  // Now, on thread `aThreadID` (the calling thread for 0).
  static std::shared_ptr<TLogEvent> CreateOrphan(int32_t aThreadID);
  static std::shared_ptr<TLogEvent> CreateOrphan(Tlog_kind Alog_type, int32_t aThreadID);
  // An orphan event of one line, `fmt` with `Params`, as CreateOrphan and
  // AddLogText make it; filled before any other thread can see it, so
  // without taking its lock.
  static std::shared_ptr<TLogEvent> CreateLine(Tlog_kind Alog_type, std::string_view fmt,
                                               std::span<const TVarRec> Params);
  // An event reported after the fact, from `aTickCount` until now.
  static std::shared_ptr<TLogEvent> CreateDefered(Tlog_kind alog_type, int64_t aTickCount, int32_t aThreadID);
  static std::shared_ptr<TLogEvent> CreateDefered(Tlog_kind alog_type, TDateTime aWhen);
  static bool Load(const TBinLogHeader& header, TStream* src, ILogEventPtr& inst);

  virtual const char* ClassName() const { return "TLogEvent"; }
  virtual uint32_t TypeId() const { return kTypeId_TLogEvent; }

  // ILogSaver
  void save_to_json(nlohmann::ordered_json& O, bool embed_classname) override;
  void load_from_json(const nlohmann::ordered_json& O) override;
  void save_to_stream(TStream& S, bool write_header) override;

  // ILogEvent
  int32_t Getadd_count() override;
  uint32_t Getchild_count() override { return 0; }
  void* Getopaque() override;
  int32_t Getdepth() override;
  uint32_t Getuid() override { return Nmuid.load(); }
  int64_t Getlast_ticks() override;
  TDateTime Getlast_when() override;
  TDateTime Getlast_when_relative() override;
  Tlog_kind Getlog_type() override;
  std::string Getlog_type_as_text() override { return log_kind_caption(Getlog_type()); }
  std::string Getcategory() override;
  ILogGroupPtr Getparent() override { return Fparent_group.load().lock(); }
  uint32_t Getrepeat_count() override { return FRepeat_count.load(); }
  std::string Gettext() override { return gettextWithIndent(0, "\n"); }
  std::vector<ILogTextFormatEntryPtr> Gettext_list() override;
  uint64_t Getthread_id() override { return Fthread_id.load(); }
  int64_t Getticks() override;
  int64_t Getticks_relative() override;
  TDateTime Getwhen() override;
  TDateTime Getwhen_relative() override;
  int64_t Getchrono_elapsed_ticks() override;
  double Getchrono_percent() override;
  void Setopaque(void* value) override;
  ILogContextPtr Getcontext() override;
  void Setcontext(const ILogContextPtr& value) override;
  void Setcategory(const std::string& value) override;
  void Setparent(const ILogGroupPtr& group) override;
  void Setlog_type(Tlog_kind value) override;
  bool Getis_sealed() override { return Fcommit_count.load() > 0; }
  std::string Getfile_uri() override;
  void Setfile_uri(const std::string& value) override;
  std::string preprocess(const std::string& fmt, bool use_width, const std::string& line_separator) override;
  ILogTextFormatEntryPtr AddLogText(std::string_view txt) override;
  ILogTextFormatEntryPtr AddLogText(std::string_view fmt, std::span<const TVarRec> Params) override;
  ILogTextFormatEntryPtr AddLogText(std::string_view txt, bool aValue) override;
  std::vector<ILogTextFormatEntryPtr> AddLogTextArray(std::string_view title, const std::vector<std::string>& alist,
                                                      std::string_view list_prefix) override;
  std::vector<ILogTextFormatEntryPtr> AddLogTextArray(const std::vector<std::string>& alist) override;
  ILogTextFormatEntryPtr InsertLogText(std::string_view txt) override;
  ILogTextFormatEntryPtr InsertLogText(std::string_view fmt, std::span<const TVarRec> Params) override;
  void chrono_start() override;
  void chrono_stop() override;
  void chrono_reset() override;
  bool check_repeat(const ILogEventPtr& new_event, bool update_counter) override;
  int32_t event_hash() override;
  bool is_child_of(const ILogGroupPtr& log_group) override;
  int32_t commit() override;
  bool seal() override;
  void set_repeat(uint32_t anb_repeat, int64_t alast_tick) override;
  void set_repeat(uint32_t anb_repeat, TDateTime aduration) override;
  bool have_root(ILogRootPtr& root) override { return find_root(root); }
  std::string gettextWithIndent(int32_t indent, const std::string& separator) override;
  std::string gettranslatedtextWithIndent(int32_t indent, const std::string& separator) override;
  std::vector<std::string> gettranslatedtextArrayWithIndent(int32_t indent) override;
  std::vector<std::string> gettextArrayWithIndent(int32_t indent) override;
  std::string print(const ILogDupeCheckPtr& dupe_check, int32_t group_indent, const std::string& aheader,
                    bool localised, bool children) override;
  std::string print_category(const std::string& aCategory, int32_t group_indent, const std::string& aheader,
                             bool localised, bool children) override;
  void register_gui_adapter(const ILogEventGuiAdapterPtr& adapter) override;
  bool have_gui_adapter(ILogEventGuiAdapterPtr& adapter) override;
  bool load_gui_adapter(ILogEventGuiAdapterPtr& adapter) override;

  // Where the event sits: its parent, its depth (0 without one) and its
  // root, the nearest of itself and its ancestors that is one (what
  // find_root answers).
  struct TTreePlace {
    ILogGroupPtr parent;
    int32_t depth = 0;
    ILogRootPtr root;
  };
  // commit, by a caller that holds `self`, the reference of this plain
  // event: the dispatchers get it without a reference made for them.
  int32_t commit_held(const ILogEventPtr& self);
  // commit for an event of a log read back from a file into a tree that is
  // not the program's own log: it is counted and shown, and reaches no
  // dispatcher, so that the run's log never holds another run's events.
  int32_t commit_unlisted();
  // A text line was added (a group may be waiting for its title).
  virtual void text_added() {}
  // The place, found in one walk up the tree.
  TTreePlace tree_place();
  // preprocess, for an event at `place`: a writer that needs the place
  // itself walks the tree once for both.
  std::string preprocess_at(const TTreePlace& place, const std::string& fmt, bool use_width,
                            const std::string& line_separator);

  // Class operations.
  virtual TDateTime calc_last_when();  // holds no lock itself
  // The root of this event's tree (itself when it is one); takes no lock.
  virtual bool find_root(ILogRootPtr& root);
  // Copies the members of another TLogEvent (not the uid, the adapter and
  // the file reference).
  virtual void Assign(const ILogEventPtr& Src);
  // After loading: the parent and the context again from their uids.
  virtual bool group_connect(const ILogRootPtr& aroot);
  virtual bool event_update(const ILogEventPtr& aevent);
  virtual void save_inner(TStream& S);
  virtual void load_inner(TStream& S);

  void Setlog_type_as_text(const std::string& text) { Setlog_type(log_kind_from_caption(text)); }
  void Setticks(int64_t value);
  void Setwhen(TDateTime value);
  void Setlast_when(TDateTime value);
  void Setlast_ticks(int64_t value);
  // Replaces the lines by the non-empty lines of `txt`, leading blanks removed.
  void setTextRemoveIndent(const std::string& txt);
  void add_text(const ILogTextFormatEntryPtr& ltfe);
  void insert_text(const ILogTextFormatEntryPtr& ltfe);
  uint32_t Getparent_group_uid() const { return Fparent_group_uid.load(); }
  uint32_t Getcontext_uid();
  std::vector<uint8_t> Getextra_data();
  void Setextra_data(std::vector<uint8_t> value);
  THRChrono Getchrono();

  // The text whose FNV-1a 32 hash is event_hash.
  std::string identity_text();
  // Whether the members that identity_text shows are equal, each compared on
  // its own (the texts rendered only when everything else is equal): two
  // events repeat each other only then.
  bool same_identity(TLogEvent& other);

protected:
  // The constructors' steps, for the derived classes' factories.
  void init_orphan(Tlog_kind kind, int32_t thread_id);
  void init_defered(Tlog_kind kind, TDateTime when);

  ILogEventPtr self_event() { return weak_from_this().lock(); }
  void notify_gui();
  // Stores a member that the view shows; tells the adapter when it changed.
  template <class T>
  void set_shown(T& field, T value);
  // Hands this object to the dispatchers (as an event, or as a group).
  virtual void dispatch();
  // What seal does before the object commits (a group seals its children).
  virtual void seal_children() {}
  // The JSON members, written into `O` itself.
  virtual void save_json_members(nlohmann::ordered_json& O);
  // The JSON members of the event part.
  void save_event_json(nlohmann::ordered_json& O);
  void load_event_json(const nlohmann::ordered_json& O);
  // Steps 2 to 5 of print (no duplicate check).
  std::string print_body(int32_t group_indent, const std::string& aheader, bool localised);
  std::vector<std::string> text_lines(int32_t indent, bool translated);
  // The lines with their glyphs; every line after the first indented.
  std::vector<std::string> render_lines(std::span<const ILogTextFormatEntryPtr> texts, int32_t indent,
                                        bool translated);
  // gettextWithIndent(0, "\n"), without the copies for a single plain line.
  std::string joined_text();

  // The members few events use, apart so that the others stay small.
  struct TExtra {
    ILogEventGuiAdapterPtr gui;
    std::string file_uri;
    uintptr_t opaque = 0;
    THRChrono chrono;
    std::vector<uint8_t> data;
  };
  // The members above, made at the first change; the caller holds FMrew
  // exclusively.
  TExtra& extra();
  // The members above, or an empty set; the caller holds FMrew.
  const TExtra& extra_or_none() const;

  mutable std::shared_mutex FMrew;
  // Written under FMrew; read without it by Getlog_type, which every attach
  // and every dispatcher asks.
  std::atomic<Tlog_kind> Flog_type{Tlog_kind::LK_DECORATION};
  // Whether a view adapter is registered: the notices of an event that no
  // view shows take no lock. Written under FMrew.
  std::atomic<bool> Fhas_gui{false};
  std::atomic<int32_t> Fcommit_count{0};
  std::atomic<uint32_t> Nmuid{0};
  std::atomic<uint32_t> Fparent_group_uid{0};
  std::atomic<std::weak_ptr<ILogGroup>> Fparent_group;
  TDateTime Fwhen = 0;
  int64_t Fwhen_ticks = 0;
  int64_t Flast_ticks = 0;
  uint32_t Fcontext_uid = 0;
  ILogContextPtr FContext;
  std::string FCategory;
  TLogTextList FTexts;
  std::atomic<uint32_t> FRepeat_count{0};
  std::atomic<uint64_t> Fthread_id{0};
  std::unique_ptr<TExtra> Fextra;
};

// The TLogEvent behind an event reference, or nullptr. A plain event, what
// most references hold, is told by its type alone, without the search of
// the class tree that a cast from the virtual base takes.
inline TLogEvent* log_event_of(ILogEvent* p) {
  if (!p) return nullptr;
  if (typeid(*p) == typeid(TLogEvent)) return static_cast<TLogEvent*>(dynamic_cast<void*>(p));
  return dynamic_cast<TLogEvent*>(p);
}

// Orders events by creation ticks.
struct TLogEventComparerByTicks {
  static int Compare(const ILogEventPtr& Left, const ILogEventPtr& Right);
  bool operator()(const ILogEventPtr& Left, const ILogEventPtr& Right) const { return Compare(Left, Right) < 0; }
};

// ---------------------------------------------------------------------------

class TLogGroup : public TLogEvent, public virtual ILogGroup {
public:
  // The empty group of the loaders: no id, nothing discarded.
  TLogGroup() = default;

  static std::shared_ptr<TLogGroup> CreateEmpty() { return std::make_shared<TLogGroup>(); }
  // Kind LK_GROUP, now, on this thread, LK_DEBUG discarded.
  static std::shared_ptr<TLogGroup> Create(const std::string& aGroup_id);
  // The same at `aWhen`, named by a new GUID.
  static std::shared_ptr<TLogGroup> CreateDefered(TDateTime aWhen);
  static bool Load(const TBinLogHeader& header, TStream* src, ILogGroupPtr& inst);
  void text_added() override;

  const char* ClassName() const override { return "TLogGroup"; }
  uint32_t TypeId() const override { return kTypeId_TLogGroup; }

  void load_from_json(const nlohmann::ordered_json& O) override;

  uint32_t Getchild_count() override;
  int64_t Getchrono_elapsed_ticks() override;
  std::string print(const ILogDupeCheckPtr& dupe_check, int32_t group_indent, const std::string& aheader,
                    bool localised, bool children) override;
  std::string print_category(const std::string& aCategory, int32_t group_indent, const std::string& aheader,
                             bool localised, bool children) override;

  ILogEventPtr getchild(int32_t index) override;
  std::vector<ILogEventPtr> Getchild_list() override;
  Tlog_kinds Getdiscard() override;
  std::string Getfooter() override;
  ILogGroupPtr getgroup(int32_t index) override;
  int32_t Getgroup_count() override;
  std::vector<ILogGroupPtr> Getgroup_list() override;
  std::string Getheader() override;
  std::string Getgroup_id() override;
  std::string Getpath() override;
  void Setdiscard(Tlog_kinds value) override;
  void Setfooter(const std::string& value) override;
  void Setheader(const std::string& value) override;
  void Settext(const std::string& txt) override { setTextRemoveIndent(txt); }
  bool Getstarted() override { return FStarted.load() != 0; }
  void clear_entries() override;
  void clear() override;
  bool find_group(const std::string& group_path, ILogGroupPtr& group, bool or_add) override;
  bool find_group(uint32_t uid, ILogGroupPtr& group) override;
  void start() override;
  void stop() override;
  ILogEventPtr new_event(Tlog_kind aLog_type) override;
  ILogEventPtr item_add(const ILogEventPtr& aEventOrGroup, bool allow_duplicate) override;
  ILogGroupPtr new_group(const std::string& aName) override;
  int32_t event_index(const ILogEventPtr& evt) override;
  int32_t group_index(const ILogGroupPtr& grp) override;
  bool event_remove(const ILogEventPtr& evt) override;
  std::vector<ILogEventPtr> select(Tlog_kinds sel_discard, const ILogEventPtr& stop_at,
                                   bool with_file_uri) override;
  std::vector<ILogEventGuiAdapterPtr> select_gui(Tlog_kinds sel_include, int32_t depth) override;
  bool select_next(ILogEventPtr& event, Tlog_kinds sel_include) override;
  bool select_last(ILogEventPtr& aevent, Tlog_kind min_kind) override;
  void sort(bool recursive) override;
  bool LoadFromFile(const std::string& filename) override;

  // What a whole-log file holds after this object: the children in order,
  // then (depth > 0) each sub-group's list with depth - 1.
  virtual std::vector<std::shared_ptr<ILogSaver>> list_savers(int32_t depth);
  // The root offers these; any group can be saved and listed.
  virtual TResult SaveToFile(const std::string& target_path, bool binary_format);
  virtual int32_t build_external_filelist(const std::string& target_path);
  // Attaches a child as it is, without the repeat merge of item_add (loaded
  // children are whole events, each of its own).
  void item_attach(const ILogEventPtr& aEventOrGroup);
  // The children and the group members of `src` (a root just loaded from a
  // file) move into this group.
  void take_tree(const std::shared_ptr<TLogGroup>& src);

  void save_inner(TStream& S) override;
  void load_inner(TStream& S) override;

  // The readers name the group after the file they read.
  void Setgroup_id(const std::string& value);
  // The first sub-group named `id`, or nullptr.
  ILogGroupPtr child_group(const std::string& id);
  // The first commit of a new group whose title its maker adds next: it
  // happens when the title comes (or the first child, or any commit), so
  // that the group's record carries its title.
  void commit_when_titled() { Fcommit_on_title.store(true); }
  // Not LK_UNDEFINED and not discarded.
  bool can_add(Tlog_kind alog_type);
  ILogEventPtr item_last();
  // How many items of each kind item_add attached.
  int32_t Getkind_count(Tlog_kind kind);

protected:
  void init_group(const std::string& group_id);
  ILogGroupPtr self_group() { return std::static_pointer_cast<TLogGroup>(shared_from_this()); }
  void dispatch() override;
  void seal_children() override;
  void save_json_members(nlohmann::ordered_json& O) override;
  // A decoration event with the rendered template, attached and committed.
  void add_decoration(const std::string& template_text);
  // item_attach, given what the item is as a group (nullptr for an event).
  void attach_child(const ILogEventPtr& aEventOrGroup, ILogGroup* as_group);

  std::string Nmgroup_id;
  std::atomic<int32_t> FStarted{0};
  std::atomic<bool> FClearing{false};
  std::atomic<bool> Fcommit_on_title{false};  // see commit_when_titled
  // Written under FMrew; read without it by the discard test that every
  // adder makes.
  std::atomic<Tlog_kinds> Fdiscard;
  std::string Fheader;
  std::string Ffooter;
  std::vector<ILogGroupPtr> FLoggroups;
  // The sub-groups by name, the first of each name: a group of thousands of
  // sub-groups (the tasks') finds one without reading every name. It covers
  // the first Findexed of FLoggroups; a change other than an append (a
  // removal, a clear, a load, a rename) makes it stale, and it is made
  // again at the next search.
  std::unordered_map<std::string, std::weak_ptr<ILogGroup>> Fgroup_index;
  size_t Findexed = 0;
  uint64_t Findex_generation = 0;
  bool Findex_stale = false;
  void group_index_stale() {
    Findex_stale = true;
    ++Findex_generation;
  }
  // Tells the parent that this group's name changed.
  void renamed();
  // A deque: a group that grows to many events never moves them all.
  std::deque<ILogEventPtr> FLogEvents;
  std::array<int32_t, kLogKindCount> FKindNb{};
};

// ---------------------------------------------------------------------------

class TLogRoot final : public TLogGroup, public virtual ILogRoot {
public:
  // Not yet the root's defaults; Create sets them.
  TLogRoot() = default;
  static std::shared_ptr<TLogRoot> Create();
  static bool Load(const TBinLogHeader& header, TStream* src, ILogRootPtr& inst);

  const char* ClassName() const override { return "TLogRoot"; }
  uint32_t TypeId() const override { return kTypeId_TLogRoot; }

  std::shared_ptr<ILogContextDictionary> Getcontext_dictionary() override { return Fcontexts; }
  int32_t Getgroup_indent() override;
  TLogFormatSettings Getformat_settings() override;
  std::string Getcheck_string(ECheckValue index) override;
  void Setgroup_indent(int32_t value) override;
  void Setformat_settings(const TLogFormatSettings& value) override;
  void Setcheck_string(ECheckValue index, const std::string& Value) override;
  TResult SaveToFile(const std::string& target_path, bool binary_format) override {
    return TLogGroup::SaveToFile(target_path, binary_format);
  }
  int32_t build_external_filelist(const std::string& target_path) override {
    return TLogGroup::build_external_filelist(target_path);
  }

  // The group's list, then the contexts and the global categories.
  std::vector<std::shared_ptr<ILogSaver>> list_savers(int32_t depth) override;

  void save_inner(TStream& S) override;
  void load_inner(TStream& S) override;

private:
  void init_root();

  std::shared_ptr<ILogContextDictionary> Fcontexts;
  int32_t Fgroup_indent = 4;
  TLogFormatSettings FFormat_settings;
  ECheckValueArray Fcheck_string;
};

// ---------------------------------------------------------------------------

class TLogContext final : public ILogContext, public std::enable_shared_from_this<TLogContext> {
public:
  TLogContext() : NMuid(log_new_uid()) {}
  static bool Load(const TBinLogHeader& header, TStream* src, ILogContextPtr& inst);

  void save_to_json(nlohmann::ordered_json& O, bool embed_classname) override;
  void load_from_json(const nlohmann::ordered_json& O) override;
  void save_to_stream(TStream& S, bool write_header) override;

  uint32_t Getuid() override { return NMuid.load(); }
  std::string Getcategory() override;
  std::string Getname() override;
  std::string Getprefix() override;
  void Setcategory(const std::string& value) override;
  void Setname(const std::string& value) override;
  void Setprefix(const std::string& value) override;
  int32_t state_hash() override;
  bool add_opaque(const void* opaque) override;
  bool add_thread(uint32_t thread_id) override;
  void clear() override;
  bool find_opaque(const void* opaque) override;
  bool allowed_thread() override;

  bool find_thread_id(uint32_t thread_id);
  void save_inner(TStream& S);
  void load_inner(TStream& S);

private:
  std::shared_mutex FMrew;
  std::atomic<uint32_t> NMuid;
  std::string Fname;
  std::string Fprefix;
  std::string Fcategory;
  std::vector<uint64_t> Fopaques;  // plain numbers, never followed
  std::vector<uint32_t> FthreadIds;
};

class TLogContextDictionary final : public ILogContextDictionary {
public:
  int32_t GetCount() override;
  std::vector<ILogContextPtr> GetToArray() override;
  bool add(const ILogContextPtr& item) override;
  bool Delete(const ILogContextPtr& item) override;
  void clear() override;
  bool find(const void* opaque, ILogContextPtr& context) override;
  bool find(const std::string& name, ILogContextPtr& context, bool or_add) override;
  bool find(const ILogContextPtr& context, bool or_add) override;
  bool find(uint32_t aid, ILogContextPtr& context) override;
  void save_to_json(nlohmann::ordered_json& O) override;
  void load_from_json(const nlohmann::ordered_json& O) override;

private:
  std::shared_mutex FMrew;
  std::unordered_map<uint32_t, ILogContextPtr> FDict;
};

class TLogCategory final : public ILogCategory, public std::enable_shared_from_this<TLogCategory> {
public:
  TLogCategory() = default;
  explicit TLogCategory(const std::string& aName);
  TLogCategory(const std::string& aName, uint32_t aUid) : NMuid(aUid), Fname(aName) {}
  static bool Load(const TBinLogHeader& header, TStream* src, ILogCategoryPtr& inst);

  void save_to_json(nlohmann::ordered_json& O, bool embed_classname) override;
  void load_from_json(const nlohmann::ordered_json& O) override;
  void save_to_stream(TStream& S, bool write_header) override;

  uint32_t Getuid() override;
  std::string Getname() override;
  std::vector<ILogEventPtr> Getevents() override;
  bool add(const ILogEventPtr& event) override;
  bool remove(const ILogEventPtr& event) override;
  void clear() override;

  int32_t indexof(const ILogEventPtr& event);
  void save_inner(TStream& S);
  void load_inner(TStream& S);

private:
  int32_t locked_indexof(const ILogEventPtr& event);

  std::shared_mutex FMrew;
  uint32_t NMuid = 0;
  std::string Fname;
  std::vector<ILogEventPtr> FEvents;
};

class TLogCategoryDictionary final : public IlogCategoryDictionary {
public:
  int32_t Getcount() override;
  std::vector<ILogEventPtr> Getevents(const std::string& category_name) override;
  std::vector<ILogCategoryPtr> GetToArray() override;
  std::vector<std::string> GetToStringArray() override;
  ILogCategoryPtr add_event(const std::string& category, const ILogEventPtr& event) override;
  bool remove_event(const std::string& category, const ILogEventPtr& event) override;
  bool update_event(const ILogEventPtr& event, const std::string& old_cat, const std::string& new_cat,
                    ILogCategoryPtr& cat) override;
  ILogCategoryPtr add_category(const std::string& name, uint32_t aID) override;
  void clear() override;
  bool find(const std::string& name, ILogCategoryPtr& category, bool or_add) override;
  bool find(uint32_t aid, ILogCategoryPtr& category) override;
  void save_to_json(nlohmann::ordered_json& O) override;
  void load_from_json(const nlohmann::ordered_json& O) override;

private:
  std::shared_mutex FMrew;
  std::unordered_map<std::string, ILogCategoryPtr> FCategories;
};

// ---------------------------------------------------------------------------
// JSON members read without raising: a missing member or one of another type
// reads as 0, 0.0 or "".
int64_t log_json_int(const nlohmann::ordered_json& O, const char* key);
uint64_t log_json_uint(const nlohmann::ordered_json& O, const char* key);
double log_json_number(const nlohmann::ordered_json& O, const char* key);
std::string log_json_string(const nlohmann::ordered_json& O, const char* key);
// The array at `key`, or nullptr.
const nlohmann::ordered_json* log_json_array(const nlohmann::ordered_json& O, const char* key);

// Writes `body` (from its start) to `S` as one frame of type `type_id`;
// raises ELogEngineException "<class_name>.save_to_stream failed" with
// `object` when the frame cannot be written.
void log_write_frame(TStream& S, uint32_t type_id, TMemoryStream& body, const std::shared_ptr<ILogSaver>& object,
                     const char* class_name);

// save_to_stream of a storable class: the body, framed when `write_header`.
template <class C>
void log_save_object(C& object, TStream& S, bool write_header, uint32_t type_id, const char* class_name) {
  if (!write_header) {
    object.save_inner(S);
    return;
  }
  TMemoryStream body;
  object.save_inner(body);
  log_write_frame(S, type_id, body, object.weak_from_this().lock(), class_name);
}

// Load of a storable class: a new object from `make` reads its body from
// `src` when the frame is of `type_id`.
template <class I, class Make>
bool log_load_object(const TBinLogHeader& header, TStream* src, uint32_t type_id, std::shared_ptr<I>& inst,
                     Make make) {
  inst.reset();
  if (!src || header.block_id != type_id) return false;
  auto object = make();
  inst = object;
  object->load_inner(*src);
  return true;
}

// ---------------------------------------------------------------------------
// Date and time patterns ("yyyy-mm-dd", "hh:nn:ss.zzz", ...), as the
// formatter writes them and the text log reader reads them back.

inline constexpr std::array<std::string_view, 12> kLogMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// One step of a pattern: a run of one field letter (`field` in lower case:
// y, m, d, h, n, s, z) of `count` letters ("y" and "m" runs whole, "d" "h"
// "n" "s" at most 2, "z" at most 3; the rest of a run is the next step), or
// `literal` text (any other character, or quoted text without its quotes).
struct TLogDatePatternStep {
  char field = 0;
  size_t count = 0;
  std::string_view literal;
};

// Calls `step` for every step of `fmt` in order, until it answers false;
// whether none did.
template <class Step>
bool log_walk_date_pattern(std::string_view fmt, Step step) {
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  size_t i = 0;
  while (i < fmt.size()) {
    TLogDatePatternStep s;
    if (fmt[i] == '"' || fmt[i] == '\'') {
      const size_t end = fmt.find(fmt[i], i + 1);
      const size_t stop = end == std::string_view::npos ? fmt.size() : end;
      s.literal = fmt.substr(i + 1, stop - i - 1);
      i = stop == fmt.size() ? stop : stop + 1;
    } else {
      const char c = lower(fmt[i]);
      size_t run = 0;
      while (i + run < fmt.size() && lower(fmt[i + run]) == c) ++run;
      switch (c) {
        case 'y': case 'm': s.field = c; s.count = run; break;
        case 'd': case 'h': case 'n': case 's': s.field = c; s.count = std::min<size_t>(run, 2); break;
        case 'z': s.field = c; s.count = std::min<size_t>(run, 3); break;
        default: s.literal = fmt.substr(i, 1); s.count = 1; break;
      }
      i += s.count;
    }
    if (!step(s)) return false;
  }
  return true;
}

}  // namespace zuv
