// The log tree's model: nodes over the events of a group, their view
// adapters, the look settings and the style table.
#include <QApplication>
#include <QStyle>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <climits>

#include "core/text/core_interfaces.h"
#include "core/log/log_objects.h"
#include "core/log/qt/log_gui_qt.h"

namespace zuv {

namespace {

// Keeps a Qt tree model in step with log events that may change on any thread. Each shown event
// gets a node with its rendered text and an adapter registered on the event. A change reaches the
// adapter, whose shared link runs the call on the model's thread, at once or queued; the model
// then finds the node by the event's address and updates its rows. A group's rows are made on
// demand, and later refreshes add to them. The settings have their own lock and report changes to
// the model, whose destructor cuts the link and the handler before it frees the nodes.
const void* identity(const ILogEventPtr& event) { return dynamic_cast<const void*>(event.get()); }

// Compares the addresses of the complete objects, so one event reached through two different
// interface pointers still counts as the same. Two null pointers are not the same event here.
bool same_event(const ILogEventPtr& a, const ILogEventPtr& b) { return a && identity(a) == identity(b); }

// The kinds whose background pulses: render() starts the animation for them and background_of()
// mixes the phase in.
bool is_animated(Tlog_kind kind) {
  return kind == Tlog_kind::LK_SHOWSTOPPER || kind == Tlog_kind::LK_CRITICAL || kind == Tlog_kind::LK_EXCEPTION ||
         kind == Tlog_kind::LK_ERROR;
}

// Clamps the kind to an index into the per-kind tables: a value above LK_UNDEFINED lands in the
// LK_UNDEFINED slot instead of reading past it.
size_t kind_slot(Tlog_kind kind) {
  return std::min(static_cast<size_t>(kind), static_cast<size_t>(Tlog_kind::LK_UNDEFINED));
}

// "%d event(s)" and the like: through the translator when the rows are
// translated.
QString count_text(bool translated, std::string_view fmt, int64_t n) {
  return QString::fromStdString(translated ? translate_fmt(fmt, n) : zuv::format(fmt, n));
}

}  // namespace

// ===========================================================================
// The look.

const std::array<const char*, kLogKindCount> TLogItemStyleLookups::kDefaultStyles = {
    "ZUVLogEventDecorationStyle", "ZUVLogEventGroupStyle",     "ZUVLogEventShowstopperStyle",
    "ZUVLogEventCriticalStyle",   "ZUVLogEventExceptionStyle", "ZUVLogEventErrorStyle",
    "ZUVLogEventWarningStyle",    "ZUVLogEventHintStyle",      "ZUVLogEventImportantStyle",
    "ZUVLogEventInfoStyle",       "ZUVLogEventVerboseStyle",   "ZUVLogEventVeryverboseStyle",
    "ZUVLogEventDebugStyle",      "ZUVLogEventUndefinedStyle",
};

// Every kind starts with a name of its own, so the fallback to the LK_UNDEFINED name matters only
// once a name has been set to empty.
TLogItemStyleLookups::TLogItemStyleLookups() {
  for (size_t i = 0; i < styles.size(); ++i) styles[i] = kDefaultStyles[i];
}

void TLogItemStyleLookups::assign(const TLogItemStyleLookups& src) {
  styles = src.styles;
  bg_colors = src.bg_colors;
  events_display_limit = src.events_display_limit;
  translated = src.translated;
}

// The common path of the setters that notify. `store` writes under the exclusive lock and returns
// whether anything changed; on false the handler is not called.
template <class F>
void TLogGuiSettings::change(EChange what, Tlog_kind kind, F&& store) {
  // The handler is copied under the lock and called after it is released. The model's handler
  // reads these settings again, and taking the shared lock while this thread holds the exclusive
  // one would deadlock.
  TChangeHandler handler;
  {
    std::unique_lock lock(FMrew);
    if (!store(Fstyles)) return;
    handler = Fon_change;
  }
  if (handler) handler(what, kind);
}

// The name to draw with: an empty own name falls back to the LK_UNDEFINED one. Getstyle() returns
// the stored name without that fallback, which is how settings_changed() finds the kinds that
// depend on it.
std::string TLogGuiSettings::GetLogItemStyleLookup(Tlog_kind kind) {
  std::shared_lock lock(FMrew);
  const std::string& own = Fstyles.styles[kind_slot(kind)];
  return own.empty() ? Fstyles.styles[kind_slot(Tlog_kind::LK_UNDEFINED)] : own;
}

// 0 means that no colour was set; background_of() then takes the background of the row's style.
uint32_t TLogGuiSettings::GetLogItemBgColor(Tlog_kind kind) {
  std::shared_lock lock(FMrew);
  return Fstyles.bg_colors[kind_slot(kind)];
}

int32_t TLogGuiSettings::Getevents_display_limit() {
  std::shared_lock lock(FMrew);
  return Fstyles.events_display_limit;
}

// Stores without telling the model. The new limit takes effect the next time sync_children() runs
// for a group; rows already made stay.
void TLogGuiSettings::Setevents_display_limit(int32_t value) {
  std::unique_lock lock(FMrew);
  Fstyles.events_display_limit = value;
}

bool TLogGuiSettings::Gettranslated() {
  std::shared_lock lock(FMrew);
  return Fstyles.translated;
}

void TLogGuiSettings::Settranslated(bool value) {
  change(EChange::translated, Tlog_kind::LK_UNDEFINED, [value](TLogItemStyleLookups& s) {
    // std::exchange stores the new value and returns the old one, so setting true over true yields
    // false and no row is rendered again.
    return std::exchange(s.translated, value) != value;
  });
}

float TLogGuiSettings::Getminimum_height() {
  std::shared_lock lock(FMrew);
  return Fstyles.minimum_height;
}

void TLogGuiSettings::Setminimum_height(float value) {
  change(EChange::minimum_height, Tlog_kind::LK_UNDEFINED, [value](TLogItemStyleLookups& s) {
    return std::exchange(s.minimum_height, value) != value;
  });
}

std::string TLogGuiSettings::Getstyle(Tlog_kind kind) {
  std::shared_lock lock(FMrew);
  return Fstyles.styles[kind_slot(kind)];
}

void TLogGuiSettings::Setstyle(Tlog_kind kind, const std::string& name) {
  change(EChange::style, kind, [&](TLogItemStyleLookups& s) {
    std::string& own = s.styles[kind_slot(kind)];
    if (own == name) return false;
    own = name;
    return true;
  });
}

void TLogGuiSettings::Setbgcolor(Tlog_kind kind, uint32_t argb) {
  change(EChange::color, kind, [&](TLogItemStyleLookups& s) {
    return std::exchange(s.bg_colors[kind_slot(kind)], argb) != argb;
  });
}

TLogItemStyleLookups TLogGuiSettings::Getitem_styles() {
  std::shared_lock lock(FMrew);
  return Fstyles;
}

// Reports a change even when the tables are equal, with EChange::all, so that each selected
// adapter gets its style name anew.
void TLogGuiSettings::Setitem_styles(const TLogItemStyleLookups& src) {
  change(EChange::all, Tlog_kind::LK_UNDEFINED, [&](TLogItemStyleLookups& s) {
    s.assign(src);
    return true;
  });
}

// The handler runs on whichever thread changes a setting. A null one turns the reports off, which
// the model's destructor relies on.
void TLogGuiSettings::set_change_handler(TChangeHandler handler) {
  std::unique_lock lock(FMrew);
  Fon_change = std::move(handler);
}

// ===========================================================================
// Adapters.

// The way from the adapters (any thread) to their model (GUI thread). The
// model detaches it before it goes; calls posted before that are dropped
// with the model's pending events.
class TLogModelLink {
public:
  explicit TLogModelLink(TLogTreeModel* model) : Fmodel(model) {}

  // Waits for a post() in progress, since both hold the mutex. After it returns, post() and run()
  // find no model and do nothing.
  void cut_link() {
    std::lock_guard lock(Fmutex);
    Fmodel = nullptr;
  }
  TLogTreeModel* model() {
    std::lock_guard lock(Fmutex);
    return Fmodel;
  }
  // `call` on the model's thread, later; false once the model is gone.
  bool post(std::function<void(TLogTreeModel&)> call) {
    // The lock is held across invokeMethod, so the model cannot be cut off between the null test
    // and the queueing. Once queued, the call belongs to the model's event queue and goes with it.
    std::lock_guard lock(Fmutex);
    if (!Fmodel) return false;
    TLogTreeModel* model = Fmodel;
    return QMetaObject::invokeMethod(
        model, [model, call = std::move(call)] { call(*model); }, Qt::QueuedConnection);
  }
  // `call` at once on the model's thread, else posted.
  void run(std::function<void(TLogTreeModel&)> call) {
    // The direct call is made after the lock is released: the mutex is not recursive, and a call
    // that came back to this link through another adapter method would block on itself.
    TLogTreeModel* model = nullptr;
    {
      std::lock_guard lock(Fmutex);
      if (!Fmodel) return;
      if (QThread::currentThread() == Fmodel->thread()) model = Fmodel;
    }
    if (model)
      call(*model);
    else
      post(std::move(call));
  }

private:
  std::mutex Fmutex;
  TLogTreeModel* Fmodel;
};

// The view side of one shown event (or of the display root). It holds no
// reference to its event, which holds it.
class TLogRowAdapter final : public ILogEventGuiAdapter {
public:
  // `event` is kept weakly, because the event owns its adapter and a strong pointer back would
  // keep both alive for good. The key is a plain address, used for lookup and never dereferenced.
  TLogRowAdapter(std::shared_ptr<TLogModelLink> link, const ILogEventPtr& event,
                 std::shared_ptr<TLogGuiSettings> settings, std::string style)
      : Flink(std::move(link)),
        Fkey(identity(event)),
        Fevent(event),
        Fsettings(std::move(settings)),
        Fstyle(std::move(style)) {}

  void* gui_object() override { return Flink->model(); }
  ILogEventPtr log_event() override { return Fevent.lock(); }
  std::shared_ptr<ILogGuiGlobalSetting> global_setting() override { return Fsettings; }
  std::string GetStyleLookup() override {
    std::lock_guard lock(Fmutex);
    return Fstyle;
  }
  // Stores the name first, then has the row rendered and reported, so that the view already reads
  // the new name when it repaints.
  void SetStyleLookup(const std::string& value) override {
    store_style(value);
    update_gui();
  }
  void update_events(const ILogEventPtr&, bool) override {
    // The first change sets the flag and posts; the others see 1 and return. A thousand children
    // added before the GUI thread gets to run thus cost one refresh, which reads the whole child
    // list anyway.
    if (Fneed_refresh.exchange(1) != 0) return;  // one pending refresh is enough
    const void* key = Fkey;
    Flink->post([key](TLogTreeModel& model) { model.refresh(key); });
  }
  // Always posted, even from the model's own thread, so it runs after the refreshes queued before
  // it. `self` serves remove_row() for comparison only, as the adapter may be gone by then.
  void delete_events() override {
    const void* key = Fkey;
    const TLogRowAdapter* self = this;
    Flink->post([key, self](TLogTreeModel& model) { model.remove_row(key, self); });
  }
  void sync_events() override {
    const void* key = Fkey;
    Flink->run([key](TLogTreeModel& model) { model.sync_row(key); });
  }
  void update_gui() override {
    const void* key = Fkey;
    Flink->run([key](TLogTreeModel& model) { model.update_row(key); });
  }

  // Sets the name without touching the row. render() uses this one, because SetStyleLookup() would
  // render the same row again from inside the rendering.
  void store_style(const std::string& value) {
    std::lock_guard lock(Fmutex);
    Fstyle = value;
  }
  // The posted refresh has started: later changes post again.
  void refresh_taken() { Fneed_refresh.store(0); }

private:
  const std::shared_ptr<TLogModelLink> Flink;
  const void* const Fkey;
  const std::weak_ptr<ILogEvent> Fevent;
  const std::shared_ptr<TLogGuiSettings> Fsettings;
  std::mutex Fmutex;
  std::string Fstyle;
  std::atomic<int> Fneed_refresh{0};
};

// ===========================================================================
// The model.

struct TLogTreeModel::TNode {
  // The node owns its event. While the node stands in Fnodes the event's address therefore cannot
  // be reused by another one, which is what makes it a fit key.
  ILogEventPtr event;
  ILogGroupPtr group;  // the event, when it is a group
  const void* key = nullptr;
  TNode* parent = nullptr;
  // The position in parent->children. index_of() builds indexes from it, so it has to be
  // renumbered whenever an earlier sibling goes.
  int row = 0;
  std::shared_ptr<TLogRowAdapter> adapter;
  // Held by pointer because model indexes and Fnodes keep raw TNode addresses, which must survive
  // the growth of the vector.
  std::vector<std::unique_ptr<TNode>> children;
  // Stays true even if the group was empty at the time. From then on refresh() adds new children
  // itself and canFetchMore() answers false.
  bool fetched = false;  // the children were made once
  bool syncing = false;  // its children are being made
  // The look, as last rendered.
  Tlog_kind kind = Tlog_kind::LK_UNDEFINED;
  QString text, when, count, repeat;
  int lines = 1;
  bool open_visible = false;
};

TLogTreeModel::TLogTreeModel(QObject* parent)
    : QAbstractItemModel(parent), Flink(std::make_shared<TLogModelLink>(this)) {
  // There may be no style to ask; the rows then simply have no pictures.
  QStyle* style = QApplication::style();
  const auto icon = [style](QStyle::StandardPixmap pixmap) { return style ? style->standardIcon(pixmap) : QIcon(); };
  const QIcon critical = icon(QStyle::SP_MessageBoxCritical);
  const QIcon information = icon(QStyle::SP_MessageBoxInformation);
  using K = Tlog_kind;
  const auto set = [this](K kind, QColor background, QIcon picture) {
    // The table is keyed by style name, not by kind: a kind that is given another kind's default
    // name takes over its background and picture.
    Frow_styles[TLogItemStyleLookups::kDefaultStyles[kind_slot(kind)]] = {background, std::move(picture)};
  };
  set(K::LK_DECORATION, QColor(0xEE, 0xEE, 0xEE), QIcon());
  set(K::LK_GROUP, QColor(0xE1, 0xEC, 0xF9), icon(QStyle::SP_DirIcon));
  // The red kinds stay light enough for the red mark of their picture to
  // reach 3:1 on them.
  set(K::LK_SHOWSTOPPER, QColor(0xFF, 0xC8, 0xC8), critical);
  set(K::LK_CRITICAL, QColor(0xFF, 0xCE, 0xCE), critical);
  set(K::LK_EXCEPTION, QColor(0xFF, 0xC8, 0xDC), critical);
  set(K::LK_ERROR, QColor(0xFF, 0xD2, 0xD2), critical);
  set(K::LK_WARNING, QColor(0xFF, 0xF0, 0xC4), icon(QStyle::SP_MessageBoxWarning));
  set(K::LK_HINT, QColor(0xE3, 0xF6, 0xE3), icon(QStyle::SP_MessageBoxQuestion));
  set(K::LK_IMPORTANT, QColor(0xEC, 0xE3, 0xFA), information);
  set(K::LK_INFO, QColor(), information);
  set(K::LK_VERBOSE, QColor(), QIcon());
  set(K::LK_VERYVERBOSE, QColor(), QIcon());
  set(K::LK_DEBUG, QColor(0xF6, 0xF6, 0xF6), QIcon());
  set(K::LK_UNDEFINED, QColor(), QIcon());
  Frow_styles[kLogTreeViewStyle] = {};

  Fbg_animation = new QVariantAnimation(this);
  // One pulse runs from 0 up to 1 at the middle and back to 0. With the linear default easing the
  // phase is 0.5 after 400 ms and 1 after 800 ms. A loop count of -1 repeats it until it is
  // stopped; render() starts it when a row needs it.
  Fbg_animation->setStartValue(0.0);
  Fbg_animation->setKeyValueAt(0.5, 1.0);
  Fbg_animation->setEndValue(0.0);
  Fbg_animation->setDuration(1600);
  Fbg_animation->setLoopCount(-1);

  // The handler captures this model, and the settings can outlive it through the adapters that
  // share them, so the destructor has to take the handler away.
  Fsettings->set_change_handler([this](TLogGuiSettings::EChange change, Tlog_kind kind) {
    settings_changed(change, kind);
  });
}

TLogTreeModel::~TLogTreeModel() {
  // No adapter reaches this model from here on; what they posted goes with
  // the QObject's pending events.
  Flink->cut_link();
  Fsettings->set_change_handler(nullptr);
  // Takes the adapters off their events, which may live on after the model and would otherwise
  // keep adapters that lead nowhere.
  if (Froot) release_node(*Froot);
  Froot.reset();  // the events are let go here, on the GUI thread
}

// An unknown name falls back to the LK_UNDEFINED style, and if that is unknown too, to an empty
// one. The empty one is static, since the result is a reference.
const TLogRowStyle& TLogTreeModel::row_style(const std::string& name) const {
  static const TLogRowStyle none;
  auto it = Frow_styles.find(name);
  if (it == Frow_styles.end()) it = Frow_styles.find(Fsettings->GetLogItemStyleLookup(Tlog_kind::LK_UNDEFINED));
  return it == Frow_styles.end() ? none : it->second;
}

void TLogTreeModel::Setdisplay_root(const ILogGroupPtr& group) {
  // The first test also covers null over null, which same_event() rejects; the second catches the
  // same group behind a different pointer.
  if (group == Fdisplay_root || same_event(group, Fdisplay_root)) return;
  beginResetModel();
  // The old nodes go before the new ones are made, so an event found in both trees has its old
  // adapter removed before the new one is registered.
  if (Froot) release_node(*Froot);
  Froot.reset();
  Fdisplay_root = group;
  if (group) {
    // The adapter first: a child added while the rows are made is told.
    Froot = make_node(group, nullptr, 0);
    // Only one level is made here; nested groups wait for fetchMore(). A child added just before
    // this call is both listed and announced, and the refresh that follows finds nothing left to
    // add. The display limit does not apply to the root.
    const std::vector<ILogEventPtr> children = group->Getchild_list();
    Froot->children.reserve(children.size());
    for (const ILogEventPtr& child : children)
      Froot->children.push_back(make_node(child, Froot.get(), static_cast<int>(Froot->children.size())));
    Froot->fetched = true;
  }
  endResetModel();
}

TLogTreeModel::TNode* TLogTreeModel::node_of(const void* key) const {
  const auto it = Fnodes.find(key);
  return it == Fnodes.end() ? nullptr : it->second;
}

// The root has no row of its own: it maps to the invalid index, which is how Qt addresses the top
// level.
QModelIndex TLogTreeModel::index_of(const TNode* node) const {
  if (!node || node == Froot.get()) return QModelIndex();
  return createIndex(node->row, 0, const_cast<TNode*>(node));
}

QModelIndex TLogTreeModel::index_of(const ILogEventPtr& event) const { return index_of(node_of(identity(event))); }

ILogEventPtr TLogTreeModel::event_at(const QModelIndex& index) const {
  // An index of another model carries a different internal pointer, so the model is checked before
  // the cast.
  if (!index.isValid() || index.model() != this) return nullptr;
  return static_cast<TNode*>(index.internalPointer())->event;
}

// Needs a non-null event. The caller brackets the call with the insert or reset signals and stores
// the node at position `row` of its parent.
std::unique_ptr<TLogTreeModel::TNode> TLogTreeModel::make_node(const ILogEventPtr& event, TNode* parent, int row) {
  auto node = std::make_unique<TNode>();
  node->event = event;
  node->group = std::dynamic_pointer_cast<ILogGroup>(event);
  node->key = identity(event);
  node->parent = parent;
  node->row = row;
  node->kind = event->Getlog_type();
  node->adapter = std::make_shared<TLogRowAdapter>(Flink, event, Fsettings, Fsettings->GetLogItemStyleLookup(node->kind));
  // Registered before the look is read: a change after this point is told.
  event->register_gui_adapter(node->adapter);
  // If an event is shown twice, the newest node receives its updates. release_node() allows for
  // this and erases the entry only if it still points to the node being released.
  Fnodes[node->key] = node.get();
  render(*node);
  return node;
}

// Detaches a node and everything below it but does not destroy them; the caller drops the pointers
// and sends the row signals. The adapter is unregistered only if it is still the event's current
// one, as another view may have put its own there since.
void TLogTreeModel::release_node(TNode& node) {
  for (auto& child : node.children) release_node(*child);
  ILogEventGuiAdapterPtr current;
  if (node.event->have_gui_adapter(current) && current == node.adapter) node.event->register_gui_adapter(nullptr);
  if (const auto it = Fnodes.find(node.key); it != Fnodes.end() && it->second == &node) Fnodes.erase(it);
}

// Brings the made rows in line with the group's list. It assumes that children are appended, so it
// compares just the last shown row. With 3 rows and a list of 5 whose third entry matches, rows 3
// and 4 are inserted; if the list has 2 entries or the third differs, all 3 rows go and are made
// again.
void TLogTreeModel::sync_children(TNode& node) {
  // Whoever watches the insertion may ask this very node to fetch again; it
  // is answered by the insertion under way.
  if (!node.group || node.syncing) return;
  node.syncing = true;
  node.fetched = true;
  // Clears the flag on every way out, the early return included; left set, it would block each
  // later sync of this node.
  struct TDone {
    TNode& node;
    ~TDone() { node.syncing = false; }
  } done{node};
  const std::vector<ILogEventPtr> list = node.group->Getchild_list();
  size_t have = node.children.size();
  const QModelIndex parent = index_of(&node);
  if (have > 0 && (list.size() < have || !same_event(list[have - 1], node.children[have - 1]->event))) {
    // Children went (the group was cleared): the rows are made anew.
    beginRemoveRows(parent, 0, static_cast<int>(have) - 1);
    for (auto& child : node.children) release_node(*child);
    node.children.clear();
    endRemoveRows();
    have = 0;
  }
  size_t target = list.size();
  if (&node != Froot.get()) {
    const int32_t limit = Fsettings->Getevents_display_limit();
    // A limit of 0 or less means no limit. A limit lowered below the rows already made removes
    // none: with 50 rows and a limit of 20 the target is 20 and the test below returns.
    if (limit > 0) target = std::min(target, static_cast<size_t>(limit));
  }
  // Also keeps an empty range from beginInsertRows: with have and target both 3 it would be told
  // to insert rows 3 to 2.
  if (target <= have) return;
  beginInsertRows(parent, static_cast<int>(have), static_cast<int>(target) - 1);
  for (size_t i = have; i < target; ++i) node.children.push_back(make_node(list[i], &node, static_cast<int>(i)));
  endInsertRows();
}

// Reads the event into the node's cached texts, from which data() answers. It sends no signal; the
// callers emit dataChanged or are inside an insertion.
void TLogTreeModel::render(TNode& node) {
  const ILogEventPtr& event = node.event;
  const Tlog_kind kind = event->Getlog_type();
  // An event may change its kind after it is shown. The style name is looked up only then, so a
  // name set on the adapter by other means lasts until the kind changes.
  if (kind != node.kind) {
    node.kind = kind;
    node.adapter->store_style(Fsettings->GetLogItemStyleLookup(kind));
  }
  const bool translated = Fsettings->Gettranslated();
  const std::vector<std::string> lines =
      translated ? event->gettranslatedtextArrayWithIndent(0) : event->gettextArrayWithIndent(0);
  QStringList text;
  for (const std::string& line : lines) text << QString::fromStdString(line);
  node.text = text.join('\n');
  // An event without text still counts as one line, which keeps its row from collapsing.
  node.lines = std::max<int>(1, static_cast<int>(lines.size()));
  // The view reserves the width of "00:00:00.000" for this text, so a longer format here needs a
  // wider column there.
  node.when = QString::fromStdString(log_format_date_time("hh:nn:ss.zzz", event->Getwhen()));
  node.count = node.group ? count_text(translated, "%d event(s)", node.group->Getchild_count()) : QString();
  const uint32_t repeat = event->Getrepeat_count();
  node.repeat = repeat ? count_text(translated, "repeated %d time(s)", repeat) : QString();
  node.open_visible = !event->Getfile_uri().empty();
  if (is_animated(kind) && Fbg_animation->state() != QAbstractAnimation::Running) Fbg_animation->start();
}

// Runs from the queue, so the row may have been removed in the meantime; the lookup then finds
// nothing. For the root only the children are brought up to date, as it has no row to repaint.
void TLogTreeModel::refresh(const void* key) {
  TNode* node = node_of(key);
  if (!node) return;
  node->adapter->refresh_taken();
  // A group row that was never expanded makes its children when it is; its
  // changed row tells the view that it has some now.
  if (node->group && node->fetched) sync_children(*node);
  if (node == Froot.get()) return;
  render(*node);
  const QModelIndex index = index_of(node);
  emit dataChanged(index, index);
}

void TLogTreeModel::update_row(const void* key) {
  TNode* node = node_of(key);
  if (!node || node == Froot.get()) return;
  render(*node);
  const QModelIndex index = index_of(node);
  emit dataChanged(index, index);
}

// Unlike refresh(), makes the children even if the group was never expanded.
void TLogTreeModel::sync_row(const void* key) {
  if (TNode* node = node_of(key)) sync_children(*node);
}

void TLogTreeModel::remove_row(const void* key, const TLogRowAdapter* adapter) {
  TNode* node = node_of(key);
  // The row may have been made anew since the call was posted, with a new adapter under the same
  // key; the old request must not remove the new row. The root has no parent and stays.
  if (!node || node->adapter.get() != adapter || !node->parent) return;
  TNode& parent = *node->parent;
  // Copied because erasing the entry destroys the node. The node is released before that, while it
  // is still whole.
  const int row = node->row;
  beginRemoveRows(index_of(&parent), row, row);
  release_node(*node);
  parent.children.erase(parent.children.begin() + row);
  // Removing row 2 of 5 turns rows 3 and 4 into 2 and 3. This has to be done before
  // endRemoveRows(), after which the view asks for indexes again.
  for (size_t i = static_cast<size_t>(row); i < parent.children.size(); ++i)
    parent.children[i]->row = static_cast<int>(i);
  endRemoveRows();
}

void TLogTreeModel::settings_changed(TLogGuiSettings::EChange change, Tlog_kind kind) {
  if (!Fdisplay_root) return;
  using EChange = TLogGuiSettings::EChange;
  Tlog_kinds kinds;  // empty: every kind
  if (change == EChange::style || change == EChange::color) {
    kinds.include(kind);
    // The `by_default` name also serves the kinds without a name of their own.
    if (change == EChange::style && kind == Tlog_kind::LK_UNDEFINED)
      for (int k = 0; k < kLogKindCount; ++k)
        if (Fsettings->Getstyle(static_cast<Tlog_kind>(k)).empty()) kinds.include(static_cast<Tlog_kind>(k));
  }
  for (const ILogEventGuiAdapterPtr& adapter : Fdisplay_root->select_gui(kinds, INT32_MAX)) {
    // A name must be pushed into each adapter, since render() looks it up only when the kind
    // changes. Colours and translation are read afresh while drawing or rendering, so an update is
    // enough for them.
    if (change == EChange::style || change == EChange::all) {
      if (const ILogEventPtr event = adapter->log_event())
        adapter->SetStyleLookup(Fsettings->GetLogItemStyleLookup(event->Getlog_type()));
    } else {
      adapter->update_gui();
    }
  }
}

QColor TLogTreeModel::background_of(const TNode& node) const {
  const uint32_t argb = Fsettings->GetLogItemBgColor(node.kind);
  // A colour from the settings wins over the style's background. If neither gives a valid colour,
  // the row has none and does not pulse.
  const QColor base = argb ? QColor::fromRgba(argb) : row_style(node.adapter->GetStyleLookup()).background;
  if (!base.isValid() || !is_animated(node.kind)) return base;
  const double phase = Fbg_animation->currentValue().toDouble();
  // The pulse goes toward white: a darker row would take the kind's picture
  // (a red mark on a light red row) below what reads.
  const QColor deep = QColor::fromRgbF(0.4f * base.redF() + 0.6f, 0.4f * base.greenF() + 0.6f,
                                       0.4f * base.blueF() + 0.6f);
  // For a base of (255, 200, 200) the far end of the pulse is (255, 233, 233), as 0.4 * 200 + 0.6
  // * 255 = 233. At phase 0.5 green and blue are 200 + 33 * 0.5, cut to 216.
  const auto mix = [phase](int a, int b) { return static_cast<int>(a + (b - a) * phase); };
  return QColor(mix(base.red(), deep.red()), mix(base.green(), deep.green()), mix(base.blue(), deep.blue()),
                base.alpha());
}

// ---------------------------------------------------------------------------
// QAbstractItemModel.

QModelIndex TLogTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0) return QModelIndex();
  const TNode* owner = parent.isValid() ? static_cast<TNode*>(parent.internalPointer()) : Froot.get();
  if (!owner || static_cast<size_t>(row) >= owner->children.size()) return QModelIndex();
  return createIndex(row, 0, owner->children[static_cast<size_t>(row)].get());
}

QModelIndex TLogTreeModel::parent(const QModelIndex& index) const {
  if (!index.isValid()) return QModelIndex();
  // For a top-level row the parent node is the root, which index_of() turns into the invalid
  // index.
  return index_of(static_cast<TNode*>(index.internalPointer())->parent);
}

int TLogTreeModel::rowCount(const QModelIndex& parent) const {
  if (parent.column() > 0) return 0;
  const TNode* owner = parent.isValid() ? static_cast<TNode*>(parent.internalPointer()) : Froot.get();
  // Counts the rows made so far, not the group's events; both the display limit and a group not
  // yet expanded can make it smaller.
  return owner ? static_cast<int>(owner->children.size()) : 0;
}

int TLogTreeModel::columnCount(const QModelIndex&) const { return 1; }

bool TLogTreeModel::hasChildren(const QModelIndex& parent) const {
  if (parent.column() > 0) return false;
  const TNode* owner = parent.isValid() ? static_cast<TNode*>(parent.internalPointer()) : Froot.get();
  // A group that has events but no rows yet must answer true, or the view would offer no way to
  // expand it and fetchMore() would not be reached.
  return owner && (!owner->children.empty() || (parent.isValid() && canFetchMore(parent)));
}

bool TLogTreeModel::canFetchMore(const QModelIndex& parent) const {
  // Only a group row that never made its children: once made, the group's
  // new children come with its posted refreshes.
  if (!parent.isValid()) return false;
  const TNode* owner = static_cast<TNode*>(parent.internalPointer());
  return owner->group && !owner->fetched && owner->group->Getchild_count() > 0;
}

void TLogTreeModel::fetchMore(const QModelIndex& parent) {
  if (parent.isValid()) sync_children(*static_cast<TNode*>(parent.internalPointer()));
}

Qt::ItemFlags TLogTreeModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QVariant TLogTreeModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return QVariant();
  const TNode& node = *static_cast<TNode*>(index.internalPointer());
  // Texts come from the node's cache, so painting does not go back to the event. Picture and
  // background are worked out on each call, because the style name and the pulse change between
  // renderings.
  switch (role) {
    case Qt::DisplayRole: return node.text;
    case Qt::DecorationRole: {
      const QIcon& icon = row_style(node.adapter->GetStyleLookup()).icon;
      return icon.isNull() ? QVariant() : QVariant(icon);
    }
    case Qt::ToolTipRole: return QString::fromStdString(log_kind_caption(node.kind));
    case Qt::BackgroundRole: {
      const QColor color = background_of(node);
      // An invalid value, rather than an empty brush, tells the delegate that the row has no
      // colour of its own.
      return color.isValid() ? QVariant(QBrush(color)) : QVariant();
    }
    case KindRole: return static_cast<int>(node.kind);
    case StyleNameRole: return QString::fromStdString(node.adapter->GetStyleLookup());
    case WhenTextRole: return node.when;
    case CountTextRole: return node.count;
    case RepeatTextRole: return node.repeat;
    case OpenVisibleRole: return node.open_visible;
    case AnimatedRole: return is_animated(node.kind);
    case LineCountRole: return node.lines;
    default: return QVariant();
  }
}

}  // namespace zuv
