// The settings list and its row views.
#include "core/settings/qt/appsettings_gui_qt.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

#include "core/text/utils_hints.h"
#include "core/process/os_utils_shell.h"
#include "core/settings/qt/appsettings_qt_private.h"

namespace zuv {

using namespace settings_qt;

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Lowercasing goes through QString, so non-ASCII letters are folded too, which a byte-wise tolower
// would miss.
std::string lower(const std::string& text) { return qs(text).toLower().toStdString(); }

class TQtFolderDialog final : public IFolderDialog {
public:
  // When the dialog is cancelled the chosen path is empty, so the result is false and folder keeps
  // the value it came in with.
  bool choose_folder(QWidget* parent, const std::string& start_folder, std::string& folder) override {
    const QString chosen = QFileDialog::getExistingDirectory(parent, QString(), qs(start_folder));
    if (chosen.isEmpty()) return false;
    folder = chosen.toStdString();
    return true;
  }
};

// drag_data writes its payload under this format name and drag_source looks for the same name, so
// a drag without it is refused.
constexpr const char* kEntriesMime = "application/x-pellora-setting-entries";

}  // namespace

std::shared_ptr<IFolderDialog> new_qt_folder_dialog() { return std::make_shared<TQtFolderDialog>(); }

// The style callback is optional. Without one, or when it returns nothing, the html comes back
// unchanged, with no empty style element in front.
QString styled_rich_text(const TSettingsGuiServices& services, const QString& html) {
  const std::string style = services.rich_text_style ? services.rich_text_style() : std::string();
  if (style.empty()) return html;
  return QStringLiteral("<style>") + qs(style) + QStringLiteral("</style>") + html;
}

namespace settings_qt {

// --- Row views

TSettingRowView::TSettingRowView(QListWidget* list, QListWidgetItem* item, std::shared_ptr<IAppSetting> setting,
                                 const TSettingsGuiServices& services)
    : Flist(list), Fitem(item), FSetting(std::move(setting)), Fservices(services) {}

TSettingRowView::~TSettingRowView() = default;

QWidget* TSettingRowView::element(const std::string& name) const {
  QWidget* control = nullptr;
  return FindStyledControl(Fwidget, name, control) ? control : nullptr;
}

// The text is kept as well as shown, because apply_style may later build a new widget that has to
// be given it again. The item carries it too, for accessibility tools.
void TSettingRowView::Settext(const std::string& value) {
  Ftext = value;
  if (auto* title = element_as<QLabel>("text")) title->setText(qs(value));
  if (QListWidgetItem* it = item()) it->setData(Qt::AccessibleTextRole, qs(value));
}

void TSettingRowView::Sethint(const std::string& value) {
  Fhint = value;
  if (Fwidget) Fwidget->setToolTip(qs(short_hint(value)));
}

void TSettingRowView::Setstyle_lookup(const std::string& value) {
  Fstyle = value;
  apply_style();
}

// The lowercased name is the key, so "Color" and then "color" fill one entry and the later value
// wins, while the entry keeps the spelling last given. Stored values are applied again whenever
// apply_style runs; a live widget gets this one at once and is then measured again, as its size
// may have changed.
void TSettingRowView::Setstyle_data(const std::string& style_name, const TValue& value) {
  Fstyle_data[lower(style_name)] = {style_name, value};
  if (Fwidget) {
    apply_style_data(Fwidget, style_name, value, Fservices);
    fit_item();
  }
}

bool TSettingRowView::Getvisible() {
  QListWidgetItem* it = item();
  return it && !it->isHidden();
}

void TSettingRowView::Setvisible(bool value) {
  if (QListWidgetItem* it = item()) it->setHidden(!value);
}

bool TSettingRowView::Getenabled() { return Fenabled; }

// Both the list item and the widget laid over it have to be switched, since each has its own
// enabled state. Fenabled keeps the choice for a widget that is built later.
void TSettingRowView::Setenabled(bool value) {
  Fenabled = value;
  if (QListWidgetItem* it = item()) {
    it->setFlags(value ? it->flags() | Qt::ItemIsEnabled : it->flags() & ~Qt::ItemIsEnabled);
  }
  if (Fwidget) Fwidget->setEnabled(value);
}

void TSettingRowView::refresh_style() {
  // Never inside the caller: the row's widget, which may be the sender of the
  // event being handled, is replaced. The widget is the call's context, so a
  // row freed before the call runs is never touched.
  QObject* context = Fwidget ? static_cast<QObject*>(Fwidget) : static_cast<QObject*>(Flist);
  // Before the first widget exists the list serves as context. It can outlive the row, so in that
  // case the weak pointer is what stops the call from reaching a freed row.
  if (!context) return;
  QMetaObject::invokeMethod(
      context,
      [weak = weak_from_this()] {
        if (const auto self = weak.lock()) self->apply_style();
      },
      Qt::QueuedConnection);
}

void TSettingRowView::close_dropdown() {
  if (FchoiceObject) FchoiceObject->hidePopup();
}

// The box belongs to the row's widget tree and can be freed without this object taking part. The
// notifier then clears FchoiceObject, so close_dropdown finds null and not a dangling pointer.
// Passing null just forgets the old box.
void TSettingRowView::set_choice_object(QComboBox* box) {
  Fchoice_notifier.reset();
  FchoiceObject = box;
  if (!box) return;
  Fchoice_notifier = TComponentFreeNotifier::CreateFromComponent(box, [this, box](QObject* freed) {
    if (freed == box) FchoiceObject = nullptr;
  });
}

// Brings the row's widget in line with the stored state: it reuses or builds the widget, puts
// text, hint, enabled state and style data into it, fills the editors and finally sizes the item.
// Calling it repeatedly is fine, as each step sets values again from the fields. Without an item
// it does nothing.
void TSettingRowView::apply_style() {
  QListWidgetItem* it = item();
  if (!it) return;
  // A row of the same style keeps its widget: its editors are filled again in
  // place, so whoever holds one (the user with its list open) keeps it.
  QWidget* widget = Fwidget && Fwidget_style == Fstyle && Flist->itemWidget(it) == Fwidget ? Fwidget.data() : nullptr;
  if (!widget) {
    widget = create_styled_row(Fstyle);
    Fwidget = widget;
    Fwidget_style = Fstyle;
    // The old context is a child of the old widget and is deleted along with it. Forgetting it
    // here keeps new_editor_context from deleting it as well.
    Feditor_context = nullptr;
    // The list deletes the widget it held before (later, as it may be busy).
    Flist->setItemWidget(it, widget);
  }
  widget->setToolTip(qs(short_hint(Fhint)));
  widget->setEnabled(Fenabled);
  if (auto* title = element_as<QLabel>("text")) title->setText(qs(Ftext));
  if (auto* description = element_as<TDescriptionLabel>("description")) {
    // The label stores this callback, so a strong pointer in it would keep the row alive for as
    // long as the widget exists.
    std::weak_ptr<TSettingRowView> weak = weak_from_this();
    description->on_click = [weak] {
      const auto self = weak.lock();
      if (self && self->item()) self->list()->setCurrentItem(self->item());
    };
  }
  for (const auto& [key, entry] : Fstyle_data) apply_style_data(widget, entry.name, entry.value, Fservices);
  build_row_editors(*this);
  // Sizing comes last because style data and editors can both change the widget's size hint.
  fit_item();
}

// Deleting the previous context cuts every Qt connection that used it as receiver, so filling a
// reused widget again does not leave old handlers beside the new ones. The new context is owned by
// the widget and must not be kept past the next call.
QObject* TSettingRowView::new_editor_context() {
  delete Feditor_context;
  Feditor_context = new QObject(Fwidget);
  return Feditor_context;
}

int TSettingRowView::height() const {
  QListWidgetItem* it = item();
  return it ? it->sizeHint().height() : 0;
}

// A positive height overrides the widget's own: 40 gives a row 40 high, while 0 or less returns to
// the widget's size hint.
void TSettingRowView::set_height(int height) {
  Fheight = height;
  fit_item();
}

void TSettingRowView::fit_item() {
  QListWidgetItem* it = item();
  if (!it || !Fwidget) return;
  const int height = Fheight > 0 ? Fheight : Fwidget->sizeHint().height();
  it->setSizeHint(QSize(Fwidget->sizeHint().width(), height));
}

// --- Entry lists

TEntryList::TEntryList(QWidget* parent) : QListWidget(parent) {
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setAcceptDrops(true);
  // In a scrolling view drag events arrive at the viewport, so it has to accept drops as well as
  // the list itself.
  viewport()->setAcceptDrops(true);
  setDropIndicatorShown(true);
  setDragDropMode(QAbstractItemView::DragDrop);
}

void TEntryList::mousePressEvent(QMouseEvent* event) {
  // The base class goes first so that the selection already reflects this press when the drag
  // reads it. A list without a dropped handler does not start drags from here.
  QListWidget::mousePressEvent(event);
  if (event->button() == Qt::RightButton && dropped && !selectedItems().isEmpty()) start_drag();
}

// Takes one rectangle around the selected rows that are in view, so unselected rows lying between
// them appear in the picture too. With no such row it returns a null pixmap, and start_drag then
// sets none.
QPixmap TEntryList::drag_picture() const {
  QRect bounds;
  for (QListWidgetItem* entry : selectedItems()) {
    const QRect r = visualItemRect(entry);
    if (!entry->isHidden() && r.intersects(viewport()->rect())) bounds = bounds.united(r);
  }
  if (bounds.isEmpty()) return {};
  const QPixmap shot = viewport()->grab();
  const qreal scale = shot.devicePixelRatio();
  // The grab is in device pixels while the row rectangles are in logical ones. At a scale of 2, a
  // rectangle at (0, 20) of 200 by 40 is cut at (0, 40) as 400 by 80.
  const QRect cut(QPoint(qRound(bounds.x() * scale), qRound(bounds.y() * scale)),
                  QSize(qRound(bounds.width() * scale), qRound(bounds.height() * scale)));
  QPixmap picture(cut.size());
  // A row partly scrolled out of view reaches past the grab; that part of the picture stays
  // transparent.
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setOpacity(1.0);
  painter.drawPixmap(QPoint(0, 0), shot, cut);
  return picture;
}

void TEntryList::start_drag() {
  if (!window()) return;
  std::vector<int> rows;
  for (QListWidgetItem* entry : selectedItems()) rows.push_back(row(entry));
  // The selection comes in no promised order, so the rows are sorted to reach the drop handler
  // from top to bottom.
  std::sort(rows.begin(), rows.end());
  auto* drag = new QDrag(this);
  drag->setMimeData(drag_data(this, rows));
  const QPixmap picture = drag_picture();
  if (!picture.isNull()) drag->setPixmap(picture);
  // The call returns only when the drag has ended. Link is the action that dragMoveEvent and
  // dropEvent answer with, so offering another one alone would make every drop fail.
  drag->exec(Qt::LinkAction);
}

// The payload is the list's address in decimal followed by the row numbers, separated by spaces:
// rows 2 and 5 of a list at 140000 give "140000 2 5". The caller owns the result until it hands it
// on, as start_drag does to the QDrag.
QMimeData* TEntryList::drag_data(QListWidget* source, const std::vector<int>& rows) {
  QByteArray bytes = QByteArray::number(reinterpret_cast<quintptr>(source));
  for (const int r : rows) bytes += ' ' + QByteArray::number(r);
  auto* data = new QMimeData;
  data->setData(kEntriesMime, bytes);
  return data;
}

// Reads back what drag_data wrote. On failure it returns null with rows empty. Row numbers are
// checked against the list as it is now: "2 5" for a list of four entries yields only row 2.
QListWidget* TEntryList::drag_source(const QMimeData* data, std::vector<int>& rows) {
  rows.clear();
  if (!data || !data->hasFormat(kEntriesMime)) return nullptr;
  const QList<QByteArray> parts = data->data(kEntriesMime).split(' ');
  bool ok = false;
  const quintptr address = parts.value(0).toULongLong(&ok);
  if (!ok) return nullptr;
  // Only lists that still exist in this program are taken at their word.
  QListWidget* source = nullptr;
  for (QWidget* widget : QApplication::allWidgets()) {
    // The address is only compared, never followed, until a living widget matches it. The
    // comparison works because QWidget is the first base of QListWidget, so both pointer types
    // hold the same address.
    if (reinterpret_cast<quintptr>(widget) == address) source = dynamic_cast<QListWidget*>(widget);
  }
  if (!source) return nullptr;
  for (qsizetype n = 1; n < parts.size(); ++n) {
    const int r = parts[n].toInt(&ok);
    if (ok && r >= 0 && r < source->count()) rows.push_back(r);
  }
  return source;
}

// Qt sends move events only after the enter event was accepted, so both must come to the same
// answer.
void TEntryList::dragEnterEvent(QDragEnterEvent* event) { dragMoveEvent(event); }

void TEntryList::dragMoveEvent(QDragMoveEvent* event) {
  std::vector<int> rows;
  QListWidget* source = drag_source(event->mimeData(), rows);
  // Only the source list is judged here. A drag with no usable rows can still look acceptable and
  // is refused by drop_data.
  const bool accepted = source && accepts && accepts(source);
  event->setDropAction(accepted ? Qt::LinkAction : Qt::IgnoreAction);
  event->setAccepted(accepted);
}

// The base class handler is not called, so the list inserts nothing itself; any change to the
// entries is up to the dropped handler.
void TEntryList::dropEvent(QDropEvent* event) {
  if (!drop_data(event->mimeData(), event->position().toPoint())) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::LinkAction);
  event->accept();
}

bool TEntryList::drop_data(const QMimeData* data, const QPoint& pos) {
  std::vector<int> rows;
  QListWidget* source = drag_source(data, rows);
  if (!source || !accepts || !accepts(source) || !dropped || rows.empty()) return false;
  dropped(source, rows, pos);
  return true;
}

}  // namespace settings_qt

// Gives null for a null row, and also for a row view of some other class, since the cast then
// fails.
QListWidgetItem* row_item(const std::shared_ptr<IAppSettingRowView>& row) {
  const auto view = std::dynamic_pointer_cast<TSettingRowView>(row);
  return view ? view->item() : nullptr;
}

QWidget* row_widget(const std::shared_ptr<IAppSettingRowView>& row) {
  const auto view = std::dynamic_pointer_cast<TSettingRowView>(row);
  return view ? view->widget() : nullptr;
}

bool FindStyledControl(IAppSettingGuiAdapter& adapter, const std::string& name, QWidget*& control) {
  control = nullptr;
  return FindStyledControl(row_widget(adapter.Getedit_object()), name, control);
}

// --- The settings list

class TAppSettingsGUIAdapter::TImpl {
public:
  TImpl(std::shared_ptr<IAppSettings> settings, QLineEdit* search, QListWidget* select, QListWidget* box,
        TSettingsGuiServices services)
      : Fsettings(std::move(settings)), FSearchEdit(search), FSelectBox(select), FSettingsBox(box),
        Fservices(std::move(services)) {
    // Missing services get defaults here, so code using Fservices can call these two without
    // checking them.
    if (!Fservices.opener) Fservices.opener = [](const std::string& address) { shell_open(address); };
    if (!Fservices.folder_dialog) Fservices.folder_dialog = new_qt_folder_dialog();
  }

  ~TImpl() {
    // The items stay with their lists; their views go, so the adapters let
    // them be.
    Frows.clear();
  }

  void connect_lists() {
    if (FSettingsBox) {
      // An open popup is a window of its own and would stay in place while its row scrolls away
      // beneath it.
      QObject::connect(FSettingsBox->verticalScrollBar(), &QScrollBar::valueChanged, &Fcontext,
                       [this](int) { close_dropdowns(); });
    }
    if (FSelectBox) {
      QObject::connect(FSelectBox, &QListWidget::itemClicked, &Fcontext,
                       [this](QListWidgetItem* item) { navigate(item); });
    }
  }

  void connect_search() {
    if (!FSearchEdit) return;
    QObject::connect(FSearchEdit, &QLineEdit::textChanged, &Fcontext, [this](const QString& text) { search(text); });
  }

  // Rebuilds both lists from the settings. Each group's row is followed by the rows of its
  // settings, and a group without an adapter is skipped together with its settings. Painting is
  // off meanwhile, so half-built lists are not shown.
  void generate() {
    set_updates(false);
    // Views first: the adapters let go of the items before they are freed.
    Frows.clear();
    FGuiAdapters.clear();
    // Indexes start again from 0, which is sound only because both lists are emptied as well: an
    // old item left behind would point to a new target.
    Fitems.clear();
    if (FSelectBox) FSelectBox->clear();
    if (FSettingsBox) FSettingsBox->clear();
    for (const auto& group : Fsettings->get_groups()) {
      std::shared_ptr<IAppSettingGuiAdapter> adapter;
      if (!group->have_gui_adapter(adapter)) continue;
      bind(adapter, nullptr, TItemTarget{group, nullptr}, false);
      for (const auto& setting : group->get_group_settings()) {
        std::shared_ptr<IAppSettingGuiAdapter> row;
        if (!setting->have_gui_adapter(row)) continue;
        // Settings start hidden in the selection list, where at first only groups show. Visibility
        // is worked out after the loops, once all rows exist.
        bind(row, setting, TItemTarget{nullptr, setting}, true);
        FGuiAdapters.push_back(row);
      }
    }
    Fsettings->update_visibility();
    set_updates(true);
  }

  bool start_edit() {
    if (!Fsettings->editing_start()) return false;
    // Rows built for an earlier edit show this one's values.
    for (const auto& row : Frows) {
      // Only edit rows of settings carry a setting; group rows and selection rows have null and
      // are passed over. The refresh is queued, so the new values appear once control is back in
      // the event loop.
      if (row->setting()) row->refresh_style();
    }
    return true;
  }

  bool end_edit(bool was_cancelled) { return Fsettings->editing_end(was_cancelled); }

private:
  // What a list item shows: a group or a setting.
  struct TItemTarget {
    std::shared_ptr<IAppSettingGroup> group;
    std::shared_ptr<IAppSetting> setting;
  };

  // Creates the item and view for each list that exists and hands both views to the adapter; a
  // missing list gives a null view. The item constructor adds the item to its list, which then
  // owns it.
  void bind(const std::shared_ptr<IAppSettingGuiAdapter>& adapter, const std::shared_ptr<IAppSetting>& setting,
            const TItemTarget& target, bool hide_select) {
    std::shared_ptr<TSettingRowView> select, edit;
    if (FSelectBox) {
      auto* item = new QListWidgetItem(FSelectBox);
      // Fitems grows only after both items are made, so the pair carries the same index. For a
      // first group with two settings the indexes are 0, 1 and 2 in either list.
      item->setData(Qt::UserRole, QVariant::fromValue(static_cast<qulonglong>(Fitems.size())));
      if (hide_select) item->setHidden(true);
      select = std::make_shared<TSettingRowView>(FSelectBox, item, nullptr, Fservices);
    }
    if (FSettingsBox) {
      auto* item = new QListWidgetItem(FSettingsBox);
      item->setData(Qt::UserRole, QVariant::fromValue(static_cast<qulonglong>(Fitems.size())));
      edit = std::make_shared<TSettingRowView>(FSettingsBox, item, setting, Fservices);
      edit->set_adapter(adapter);
    }
    Fitems.push_back(target);
    if (select) Frows.push_back(select);
    if (edit) Frows.push_back(edit);
    adapter->set_gui_objects(edit, select);
    // A read-only setting's row is shown but cannot be changed.
    if (setting && edit) edit->Setenabled(!setting->is_read_only());
  }

  // The adapter of the group or setting that a list item shows.
  std::shared_ptr<IAppSettingGuiAdapter> adapter_of(QListWidgetItem* item) {
    if (!item) return nullptr;
    bool ok = false;
    const qulonglong index = item->data(Qt::UserRole).toULongLong(&ok);
    // An item without a number, or with one beyond the table, leads to no adapter.
    if (!ok || index >= Fitems.size()) return nullptr;
    std::shared_ptr<IAppSettingGuiAdapter> adapter;
    const TItemTarget& target = Fitems[index];
    if (target.group && target.group->have_gui_adapter(adapter)) return adapter;
    if (target.setting && target.setting->have_gui_adapter(adapter)) return adapter;
    return nullptr;
  }

  // A clicked selection item and its edit row share one adapter, which is how the click finds the
  // row to show.
  void navigate(QListWidgetItem* clicked) {
    const auto adapter = adapter_of(clicked);
    QListWidgetItem* row = adapter ? row_item(adapter->Getedit_object()) : nullptr;
    if (!row || !FSettingsBox) return;
    FSettingsBox->scrollToItem(row, QAbstractItemView::PositionAtTop);
    FSettingsBox->setCurrentItem(row);
  }

  void search(const QString& text) {
    set_updates(false);
    // Spaces around the text do not count: " font " searches for "font", and spaces alone give an
    // empty term.
    Fsettings->set_search_term(text.trimmed().toStdString());
    set_updates(true);
  }

  void close_dropdowns() {
    for (const auto& adapter : FGuiAdapters) adapter->close_dropdown();
  }

  void set_updates(bool enabled) {
    if (FSelectBox) FSelectBox->setUpdatesEnabled(enabled);
    if (FSettingsBox) FSettingsBox->setUpdatesEnabled(enabled);
  }

  std::shared_ptr<IAppSettings> Fsettings;
  // These pointers turn null when their widget is destroyed, so the null checks cover both a list
  // that was never given and one that has since gone.
  QPointer<QLineEdit> FSearchEdit;
  QPointer<QListWidget> FSelectBox;
  QPointer<QListWidget> FSettingsBox;
  TSettingsGuiServices Fservices;
  // The context of the lists' handlers: they end with this object.
  QObject Fcontext;
  std::vector<std::shared_ptr<IAppSettingGuiAdapter>> FGuiAdapters;
  // What the items carry in Qt::UserRole: their index here.
  std::vector<TItemTarget> Fitems;
  std::vector<std::shared_ptr<TSettingRowView>> Frows;
};

TAppSettingsGUIAdapter::TAppSettingsGUIAdapter(std::shared_ptr<IAppSettings> aSettings, QLineEdit* aSearchEdit,
                                               QListWidget* aSearchResult, QListWidget* aSettingListBox,
                                               TSettingsGuiServices services)
    : Fimpl(std::make_unique<TImpl>(std::move(aSettings), aSearchEdit, aSearchResult, aSettingListBox,
                                    std::move(services))) {
  // The search box is connected last, so text changes start a search only once the rows exist.
  Fimpl->connect_lists();
  generate_settings_gui();
  Fimpl->connect_search();
}

TAppSettingsGUIAdapter::~TAppSettingsGUIAdapter() = default;

// Can be called again to rebuild. It frees all items of both lists, so item pointers obtained
// earlier must not be used afterwards.
void TAppSettingsGUIAdapter::generate_settings_gui() { Fimpl->generate(); }
bool TAppSettingsGUIAdapter::start_edit_settings() { return Fimpl->start_edit(); }
bool TAppSettingsGUIAdapter::end_edit_settings(bool was_cancelled) { return Fimpl->end_edit(was_cancelled); }

}  // namespace zuv
