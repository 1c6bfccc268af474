// The editors of a row: value editors (choice box, number box, text edit
// with the folder check, check box) and list editors (credentials, strings,
// ordered selection). Every change goes straight into the setting's edit
// value, with notification.
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPauseAnimation>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>
#include <QSpinBox>
#include <QWheelEvent>

#include <cmath>
#include <functional>

#include "core/text/utils_hints.h"
#include "core/text/core_interfaces.h"
#include "core/text/international.h"
#include "core/files/path_utils.h"
#include "core/qt/country_flags.h"
#include "core/settings/qt/appsettings_qt_private.h"
#include "core/text/utils_bytestring.h"

namespace zuv {

using namespace settings_qt;

namespace {

using Accept = EAppSettingAcceptState;
using Result = EAppSettingValueSetResult;
using Row = std::weak_ptr<TSettingRowView>;
using Str = TRawByteStringHelper;

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Shown in place of a count below 1. It is no number, so toInt fails on it: step_number and
// rewrite then both take it as 0, and build_selection turns a stored 0 back into this sign.
constexpr const char* kInfinite = "∞";
// The two limits, in pixels, between which watch_height_handle keeps a row while its handle is
// dragged.
constexpr int kMinRowHeight = 100;
constexpr int kMaxRowHeight = 500;

// Calls its handlers when the watched widget gets or loses the focus, sees a
// key or a wheel turn, or the mouse on it.
class TEventWatcher : public QObject {
public:
  // The parent owns the watcher and so sets how long its handlers live: the editor context for a
  // whole-row editor, the entry's own widget for an entry of a list. Qt drops an event filter when
  // the filter object is destroyed, so the watched widgets need no clean-up.
  explicit TEventWatcher(QObject* parent) : QObject(parent) {}
  std::function<void(QWidget*)> on_enter, on_exit;
  std::function<bool(QWidget*, QKeyEvent*)> on_key;
  std::function<bool(QWidget*, QWheelEvent*)> on_wheel;
  std::function<bool(QWidget*, QMouseEvent*)> on_mouse;

  // One watcher may serve several widgets; its handlers get the widget concerned as an argument. A
  // null widget is ignored.
  void watch(QWidget* widget) {
    if (widget) widget->installEventFilter(this);
  }

protected:
  // Focus events go on to the widget in any case, as a focus handler has no result. A key, wheel
  // or mouse handler decides by its result: true swallows the event before the widget sees it,
  // false lets it through. The cast holds because watch() accepts nothing but widgets.
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* widget = static_cast<QWidget*>(watched);
    switch (event->type()) {
      case QEvent::FocusIn:
        if (on_enter) on_enter(widget);
        break;
      case QEvent::FocusOut:
        if (on_exit) on_exit(widget);
        break;
      case QEvent::KeyPress:
        if (on_key) return on_key(widget, static_cast<QKeyEvent*>(event));
        break;
      case QEvent::Wheel:
        if (on_wheel) return on_wheel(widget, static_cast<QWheelEvent*>(event));
        break;
      case QEvent::MouseButtonPress:
      case QEvent::MouseMove:
      case QEvent::MouseButtonRelease:
        if (on_mouse) return on_mouse(widget, static_cast<QMouseEvent*>(event));
        break;
      default:
        break;
    }
    return false;
  }
};

// Gives nullptr when the row has no setting, which the signal handlers test before they write. The
// build functions use the result untested, so they rely on build_row_editors having started the
// edit first.
std::shared_ptr<IAppSettingValueReadWrite> edit_value(const TSettingRowView& row) {
  return row.setting() ? row.setting()->get_edit_value() : nullptr;
}

// The hint of a choice's row, else its translated help.
std::string choice_hint(const std::shared_ptr<IOptionChoice>& choice) {
  std::shared_ptr<IAppSettingGuiAdapter> adapter;
  // A choice with its own row lends that row's hint as it stands; just the choice's help text goes
  // through translate here.
  if (choice->have_gui_adapter(adapter)) return adapter->Gethint();
  return translate(choice->Getchoice_help());
}

// The index of a locale's flag in the flags of the list; -1 without.
int flag_index(const TSettingsGuiServices& services, const std::shared_ptr<IOptionChoice>& choice) {
  std::shared_ptr<ILocale> locale;
  if (!services.flags || !choice->have_locale(locale) || !locale) return -1;
  // indexOf itself answers -1 for a picture name that is not in the list, so an unknown flag ends
  // like a missing locale.
  return static_cast<int>(
      services.flags->names().indexOf(qs(TFlagsImageList::flag_picture_id(locale->lang_flag_id()))));
}

// Text and picture of a choice in a list or box; a picture only for a row
// that shows pictures (`pictures`: one with a flag, the language row).
void choice_look(const TSettingsGuiServices& services, const std::shared_ptr<IOptionChoice>& choice, bool pictures,
                 QString& text, QPixmap& picture) {
  std::shared_ptr<IAppSettingGuiAdapter> adapter;
  int image = -1;
  // The row of a choice takes precedence over the choice's caption and locale, for the text and
  // the picture alike.
  if (choice->have_gui_adapter(adapter)) {
    text = qs(adapter->Gettitle());
    image = adapter->Getimage_index();
  } else {
    text = qs(choice->Getchoice_caption());
    image = flag_index(services, choice);
  }
  // An index outside the flag list leaves the picture null, which the callers test with isNull
  // before they show it.
  if (pictures && services.flags && image >= 0 && image < services.flags->names().size())
    picture = services.flags->picture(services.flags->names()[image]);
}

// --- Cross-fades

QGraphicsOpacityEffect* opacity_of(QWidget* widget, qreal initial) {
  // A widget holds one graphics effect at a time, and setting another deletes the first. The
  // existing effect is therefore reused, and `initial` counts just when the effect is made here; a
  // later call with another value changes nothing.
  auto* effect = dynamic_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
  if (!effect) {
    effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(initial);
    widget->setGraphicsEffect(effect);
  }
  return effect;
}

// Fades a widget to `to` over `duration_ms` after `delay_ms`; a fade of the
// widget that still runs or waits is stopped first. A duration of 0 sets the
// opacity at once.
void fade(QWidget* widget, qreal to, int duration_ms, int delay_ms) {
  if (!widget) return;
  // A widget that was never faded starts fully opaque.
  QGraphicsOpacityEffect* effect = opacity_of(widget, 1.0);
  // The fades of the effect are its children until they end.
  qDeleteAll(effect->findChildren<QSequentialAnimationGroup*>(Qt::FindDirectChildrenOnly));
  if (duration_ms <= 0) {
    effect->setOpacity(to);
    return;
  }
  // As a child of the effect, the group is found by the next fade and goes away with the widget.
  // Two groups left running on one effect would both write its opacity.
  auto* group = new QSequentialAnimationGroup(effect);
  if (delay_ms > 0) group->addPause(delay_ms);
  // No start value is set, so the animation begins at the opacity the effect has when the pause is
  // over. A fade that replaces a half-finished one goes on from there without a jump.
  auto* animation = new QPropertyAnimation(effect, "opacity");
  animation->setDuration(duration_ms);
  animation->setEndValue(to);
  group->addAnimation(animation);
  // Deleting itself on its end keeps finished groups from piling up under the effect.
  group->start(QAbstractAnimation::DeleteWhenStopped);
}

// --- Entries of the list editors

// The entry (list item) that holds a control of its widget.
QListWidgetItem* entry_of(QListWidget* list, QWidget* control) {
  if (!list) return nullptr;
  // Climbs from the control through its parents until one of them is the widget set on an item.
  // The control may thus sit at any depth, such as a credential field inside its "EditLayout". The
  // climb stops at the viewport, above which no entry widget can be, and a control outside the
  // list gives nullptr.
  for (QWidget* w = control; w; w = w->parentWidget()) {
    if (w == list->viewport()) break;
    for (int n = 0; n < list->count(); ++n) {
      if (list->itemWidget(list->item(n)) == w) return list->item(n);
    }
  }
  return nullptr;
}

// Tolerates a missing list, entry or control with nullptr, so callers can cast and test the result
// in one step. Controls are looked up by object name, which is why the entry builders name their
// parts.
QWidget* entry_element(QListWidget* list, QListWidgetItem* entry, const std::string& name) {
  QWidget* control = nullptr;
  return list && entry && FindStyledControl(list->itemWidget(entry), name, control) ? control : nullptr;
}

// Shows the state of an entry after a write of its element.
void show_entry_state(QListWidget* list, QListWidgetItem* entry, Result result) {
  // Starts from "Modified" and lets the listed results override it, so a result that is neither no
  // change nor one of the three refusals counts as a change.
  const char* state = "Modified";
  if (result == Result::valueset_nochange) state = "Unmodified";
  if (result == Result::valueset_reject || result == Result::valueset_badtype || result == Result::valueset_badindex)
    state = "Rejected";
  QWidget* widget = list->itemWidget(entry);
  if (!widget) return;
  widget->setProperty("entryState", QString::fromLatin1(state));
  // The mark is hidden again as soon as a later write of the same entry is not refused.
  if (QWidget* error = entry_element(list, entry, "Error")) error->setVisible(std::string(state) == "Rejected");
  if (auto* text = dynamic_cast<QLabel*>(entry_element(list, entry, "Text"))) {
    QPalette palette = text->palette();
    const QColor colour = std::string(state) == "Rejected"   ? QColor(Qt::red)
                          : std::string(state) == "Modified" ? QColor(0x1e, 0x6f, 0xd9)
                                                             : list->palette().color(QPalette::WindowText);
    palette.setColor(QPalette::WindowText, colour);
    text->setPalette(palette);
  }
}

QToolButton* entry_button(QWidget* parent, const char* name, const char* icon) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  set_settings_icon(button, icon, 14);
  button->setAutoRaise(true);
  return button;
}

// Starts hidden; show_entry_state finds it by the name "Error" and shows it for a refused write.
QLabel* error_mark(QWidget* parent) {
  auto* error = new QLabel(QStringLiteral("!"), parent);
  error->setObjectName("Error");
  // Its colour comes from the look (the style name "SettingErrorMark").
  error->setProperty("styleLookup", "SettingErrorMark");
  error->setStyleSheet("font-weight: bold;");
  error->setToolTip(qs(translate("This value was refused")));
  error->hide();
  return error;
}

// Handed back unconnected, because string and credential lists attach different add handlers to
// the same layout.
struct TEntryButtons {
  QToolButton* add;
  QToolButton* del;
};

// Lays out a new entry of a string or credential list at the end of `list`:
// its plain text "Text" and its editor in one place (they cross-fade), the
// error mark, then the buttons "ButtonAdd" and "ButtonDel".
TEntryButtons place_entry(QListWidget* list, QWidget* widget, QLabel* text, QWidget* editor) {
  // Making the item with the list as parent appends it at once, so its row is the last one. The
  // callers depend on this: row n of a list stands for element n of the edit value.
  auto* entry = new QListWidgetItem(list);
  auto* grid = new QGridLayout(widget);
  grid->setContentsMargins(4, 1, 4, 1);
  text->setObjectName("Text");
  // Text and editor share cell 0,0. Both callers create the label before the editor, so the editor
  // lies on top and gets the clicks even at opacity 0, as an opacity effect changes the painting
  // and not the mouse handling.
  grid->addWidget(text, 0, 0);
  grid->addWidget(editor, 0, 0);
  grid->addWidget(error_mark(widget), 0, 1);
  const TEntryButtons buttons{entry_button(widget, "ButtonAdd", "add"), entry_button(widget, "ButtonDel", "remove")};
  grid->addWidget(buttons.add, 0, 2);
  grid->addWidget(buttons.del, 0, 3);
  grid->setColumnStretch(0, 1);
  list->setItemWidget(entry, widget);
  // Read after the layout is filled, as an item does not take its height from its widget by
  // itself.
  entry->setSizeHint(widget->sizeHint());
  return buttons;
}

// Clears first because the list may allow several selected entries; the current entry and the
// selected one are then the same.
void select_only(QListWidget* list, QListWidgetItem* entry) {
  list->clearSelection();
  list->setCurrentItem(entry);
  entry->setSelected(true);
  list->scrollToItem(entry);
}

// The entry to remove for the remove buttons: the selected ones, else the
// entry of the clicked button, else (the row's own button) the last.
std::vector<int> entries_to_remove(QListWidget* list, QListWidgetItem* clicked) {
  std::vector<int> rows;
  for (QListWidgetItem* entry : list->selectedItems()) rows.push_back(list->row(entry));
  if (rows.empty()) rows.push_back(clicked ? list->row(clicked) : list->count() - 1);
  return rows;
}

void remove_entries(const Row& weak, QListWidget* list, QListWidgetItem* clicked) {
  const auto row = weak.lock();
  if (!row || !list || list->count() == 0) return;
  const auto edit = edit_value(*row);
  if (!edit) return;
  std::vector<int> rows = entries_to_remove(list, clicked);
  // The rows are passed as unsorted because selectedItems promises no order. The value is changed
  // while the row numbers still match its elements.
  edit->array_delete_values(rows, false);
  // Highest row first, so that taking one does not shift those still to come: for rows 1 and 3,
  // row 3 goes and row 1 still means the same entry. takeItem hands over the ownership, hence the
  // delete.
  std::sort(rows.rbegin(), rows.rend());
  for (const int r : rows) delete list->takeItem(r);
}

// Up moves to the previous entry, Down and Return to the next (around the
// ends); the edit of the same name in the target entry gets the focus.
bool navigate_entries(QListWidget* list, QWidget* editor, QKeyEvent* key) {
  // The keypad modifier is let through because the keypad's Enter carries it, and on macOS the
  // arrow keys do too. Any other modifier leaves the key to the edit.
  if (key->modifiers() != Qt::NoModifier && key->modifiers() != Qt::KeypadModifier) return false;
  int step = 0;
  if (key->key() == Qt::Key_Up) step = -1;
  if (key->key() == Qt::Key_Down || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) step = 1;
  if (step == 0 || !list || list->count() < 2) return false;
  QListWidgetItem* entry = entry_of(list, editor);
  if (!entry) return false;
  // Adding the count keeps the left side of the remainder from going negative: from row 0 of 3
  // upwards, (0 - 1 + 3) % 3 gives 2, the last entry; from row 2 downwards, (2 + 1 + 3) % 3 gives
  // 0.
  const int target_row = (list->row(entry) + step + list->count()) % list->count();
  QListWidgetItem* target = list->item(target_row);
  entry->setSelected(false);
  select_only(list, target);
  // Moving the focus also drives the cross-fade, since the old field's focus-out hides its editor
  // and the new field's focus-in shows the other.
  if (QWidget* field = entry_element(list, target, editor->objectName().toStdString())) field->setFocus();
  return true;
}

// --- Value editors

void build_choice_box(const Row& weak, TSettingRowView& row, QObject* context, TChoiceBox* box,
                      const std::shared_ptr<IOptionChoices>& choices) {
  const auto edit = edit_value(row);
  row.set_choice_object(box);
  // Comes before Getlist, so the list copied next holds the updated choices.
  choices->update_choices();
  auto list = choices->Getlist();
  if (choices->Getsorted()) {
    // The sort is stable, so choices with the same order number keep the sequence they have in the
    // list.
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a->Getchoice_order() < b->Getchoice_order(); });
  }
  // Position n of the box is position n of this copy. The handlers share the copy instead of
  // asking `choices` again, so the box's indexes keep their meaning if that list changes later.
  auto shown = std::make_shared<std::vector<std::shared_ptr<IOptionChoice>>>(list);
  // Clearing, adding and selecting items all emit currentIndexChanged; blocked, they cannot be
  // taken for a choice of the user and written to the setting.
  box->blockSignals(true);
  box->clear();
  for (const auto& choice : list) {
    QString text;
    QPixmap picture;
    choice_look(row.services(), choice, row.element("FlagGlyph") != nullptr, text, picture);
    box->addItem(picture.isNull() ? QIcon() : QIcon(picture), text);
    std::shared_ptr<IAppSettingGuiAdapter> adapter;
    const std::string hint = choice->have_gui_adapter(adapter) ? adapter->Gethint() : choice->Getchoice_help();
    box->setItemData(box->count() - 1, qs(hint), Qt::ToolTipRole);
  }
  std::shared_ptr<IOptionChoice> current;
  int index = -1;
  if (choices->find_choice_by_value(edit->as_tvalue(), current)) {
    // Looks for the very same object, not an equal one. A value that matches no shown choice
    // leaves the index at -1, and the box then shows no selection.
    const auto it = std::find(shown->begin(), shown->end(), current);
    if (it != shown->end()) index = static_cast<int>(it - shown->begin());
  }
  box->setCurrentIndex(index);
  box->blockSignals(false);

  const auto choice_at = [shown](int i) -> std::shared_ptr<IOptionChoice> {
    return i >= 0 && i < static_cast<int>(shown->size()) ? (*shown)[static_cast<size_t>(i)] : nullptr;
  };
  // The handlers from here on hold the row weakly and lock it at each call, so a connection does
  // not keep a closed row alive. They also fetch the setting's edit value anew instead of
  // capturing it.
  auto* watcher = new TEventWatcher(context);
  watcher->on_enter = [weak, box, choice_at](QWidget*) {
    const auto self = weak.lock();
    const auto adapter = self ? self->adapter() : nullptr;
    if (!adapter) return;
    self->setting()->enter_editor();
    if (const auto choice = choice_at(box->currentIndex())) adapter->set_description(choice_hint(choice));
  };
  watcher->on_exit = [weak, box](QWidget*) {
    // Returning here skips exit_editor as well, so the setting still counts as being edited while
    // the drop-down list is open.
    if (box->popup_open()) return;  // the focus went to its own list
    const auto self = weak.lock();
    const auto adapter = self ? self->adapter() : nullptr;
    if (!adapter) return;
    adapter->set_description("");
    self->setting()->exit_editor();
  };
  watcher->watch(box);
  QObject::connect(box, &QComboBox::currentIndexChanged, context, [weak, choice_at](int index) {
    const auto self = weak.lock();
    const auto adapter = self ? self->adapter() : nullptr;
    const auto edit = self ? edit_value(*self) : nullptr;
    if (!adapter || !edit) return;
    std::string text = adapter->Gethint();
    // No selection means back to the preset default; a selected entry writes its own value with
    // notification.
    if (index < 0) {
      edit->load_default();
    } else if (const auto choice = choice_at(index)) {
      text = choice_hint(choice);
      edit->set_tvalue(choice->Getchoice_value(), true);
    }
    // Set after the write, so the hint of the new choice replaces any description set while the
    // value was changing.
    adapter->set_description(text);
  });
  // Takes the index from the signal, not from the box, because a highlighted entry is not yet the
  // current one. An index without a choice, such as -1, leaves the tip and the flag as they were.
  const auto tip = [weak, box, choice_at](int index) {
    const auto self = weak.lock();
    const auto choice = choice_at(index);
    if (!self || !choice) return;
    std::shared_ptr<IAppSettingGuiAdapter> adapter;
    std::string text;
    if (choice->have_gui_adapter(adapter)) {
      text = adapter->Gethint();
      self->Setstyle_data("FlagGlyph.ImageIndex", TValue::From(int32_t(adapter->Getimage_index())));
    } else {
      text = translate(choice->Getchoice_help());
    }
    const int flag = flag_index(self->services(), choice);
    // Runs after the image of the choice's own row was set, so a flag found through the choice's
    // locale wins over it.
    if (flag >= 0) self->Setstyle_data("FlagGlyph.ImageIndex", TValue::From(int32_t(flag)));
    box->tip()->setText(styled_rich_text(self->services(), qs(text)));
  };
  // The drop-down list's selection is the box's: the tip and the flag follow
  // both the highlighted entry and the chosen one.
  QObject::connect(box, &QComboBox::highlighted, context, tip);
  QObject::connect(box, &QComboBox::currentIndexChanged, context, tip);
  // The index was set with signals blocked and before these connections, so the first tip has to
  // be made by hand.
  tip(box->currentIndex());
}

// The class of the widget decides the form of the number: a QDoubleSpinBox writes floats, a
// QSpinBox integers, and another widget gets no editor. A limit missing from the preset leaves the
// widget's own range end in place.
void build_number_box(const Row& weak, TSettingRowView& row, QObject* context, QWidget* element) {
  const auto setting = row.setting();
  const auto edit = edit_value(row);
  const auto preset = setting->get_setting_preset();
  std::shared_ptr<IOptionChoice> min, max;
  const bool have_min = preset && preset->have_min(min);
  const bool have_max = preset && preset->have_max(max);
  auto* watcher = new TEventWatcher(context);
  watcher->on_enter = [weak](QWidget*) {
    if (const auto self = weak.lock()) self->setting()->enter_editor();
  };
  watcher->on_exit = [weak](QWidget*) {
    if (const auto self = weak.lock()) self->setting()->exit_editor();
  };
  if (auto* box = dynamic_cast<QDoubleSpinBox*>(element)) {
    if (have_min) box->setMinimum(min->Getvalue_as_float());
    if (have_max) box->setMaximum(max->Getvalue_as_float());
    box->setDecimals(2);
    // Needs the final range, so it follows the limits: a range of 0 to 50 gives steps of 0.5.
    box->setSingleStep((box->maximum() - box->minimum()) / 100);
    // Set before valueChanged is connected. The box may clamp the value to its range or round it
    // to two decimals for display, and this must not reach the edit value as if the user had typed
    // it.
    box->setValue(edit->as_double());
    watcher->watch(box);
    QObject::connect(box, &QDoubleSpinBox::valueChanged, context, [weak](double value) {
      const auto self = weak.lock();
      if (const auto edit = self ? edit_value(*self) : nullptr) edit->set_float(value, true);
    });
  } else if (auto* box = dynamic_cast<QSpinBox*>(element)) {
    // The integer box rounds limits and value to the nearest whole number, halves away from zero:
    // a minimum of 2.5 becomes 3.
    if (have_min) box->setMinimum(static_cast<int>(std::lround(min->Getvalue_as_float())));
    if (have_max) box->setMaximum(static_cast<int>(std::lround(max->Getvalue_as_float())));
    box->setSingleStep(1);
    box->setValue(static_cast<int>(std::lround(edit->as_double())));
    watcher->watch(box);
    QObject::connect(box, &QSpinBox::valueChanged, context, [weak](int value) {
      const auto self = weak.lock();
      if (const auto edit = self ? edit_value(*self) : nullptr) edit->set_integer(value, true);
    });
  }
}

void build_text_edit(const Row& weak, TSettingRowView& row, QObject* context, QLineEdit* line) {
  const auto edit = edit_value(row);
  auto* watcher = new TEventWatcher(context);
  watcher->on_enter = [weak, line](QWidget*) {
    if (const auto self = weak.lock()) {
      // The row records which edit has the focus, and the exit handler clears the record just when
      // it still names this edit, so it cannot wipe out another one that took over in between.
      self->FActiveEdit = line;
      self->setting()->enter_editor();
    }
  };
  watcher->on_exit = [weak, line](QWidget*) {
    if (const auto self = weak.lock()) {
      if (self->FActiveEdit == line) self->FActiveEdit = nullptr;
      self->setting()->exit_editor();
    }
  };
  watcher->watch(line);
  // Showing the present text is not an edit, so it must not come back as a change.
  line->blockSignals(true);
  line->setText(qs(edit->as_string()));
  line->blockSignals(false);
  QObject::connect(line, &QLineEdit::textChanged, context, [weak](const QString& text) {
    const auto self = weak.lock();
    const auto edit = self ? edit_value(*self) : nullptr;
    const auto adapter = self ? self->adapter() : nullptr;
    if (!edit) return;
    // A folder to write to is checked here unless the setting judges its
    // values itself (its value tracking, which the new text reaches next):
    // one check per keystroke.
    if (adapter && !self->setting()->get_on_value_tracking() &&
        self->setting()->get_setting_validation() == EAppSettingDataValidation::datavalid_dir_readwrite) {
      // Judged before the text is stored, so the description and accept state are in place when
      // the setting hears of the change. The check informs and does not hold back the write: a
      // path found in error is stored as well.
      const TFolderCheck check = check_writable_folder(text.toStdString());
      adapter->set_description(check.description);
      adapter->Setaccept(check.accept);
    }
    edit->set_string(text.toStdString(), true);
  });
  QWidget* pop = nullptr;
  if (FindStyledControl(line, "popButton", pop)) {
    if (auto* button = dynamic_cast<QAbstractButton*>(pop)) {
      QObject::connect(button, &QAbstractButton::clicked, context, [weak, line] {
        const auto self = weak.lock();
        if (!self || !self->services().folder_dialog) return;
        // Giving up the focus ends the editor session through on_exit before the dialog opens;
        // setFocus at the end starts a new one.
        line->clearFocus();
        // Environment references are resolved just for the folder the dialog starts in. The line
        // keeps its text unless a folder is chosen.
        const std::string start =
            TPath::ResolveEnvVarReferences(Str::Trim(line->text().toStdString()), true);
        std::string folder;
        // A cancelled dialog or a blank answer changes nothing. A chosen folder goes in through
        // setText, which emits textChanged, so it takes the same check and write as typed text.
        if (self->services().folder_dialog->choose_folder(line->window(), start, folder) &&
            !Str::Trim(folder).empty())
          line->setText(qs(Str::Trim(folder)));
        if (line->focusPolicy() != Qt::NoFocus) line->setFocus();
      });
    }
  }
}

void build_check_box(const Row& weak, TSettingRowView& row, QObject* context, QCheckBox* box) {
  // Blocked so that showing the stored state does not run a toggled handler and write it back.
  box->blockSignals(true);
  box->setChecked(edit_value(row)->as_boolean());
  box->blockSignals(false);
  QObject::connect(box, &QCheckBox::toggled, context, [weak](bool checked) {
    const auto self = weak.lock();
    if (const auto edit = self ? edit_value(*self) : nullptr) edit->set_boolean(checked, true);
  });
}

// --- String list

void add_string_entry(const Row& weak, QListWidget* list, QObject* context, const std::string& text);

// An empty string at the end of the value and of the list, selected and
// focused.
void add_new_string(const Row& weak, QListWidget* list, QObject* context) {
  const auto self = weak.lock();
  const auto edit = self ? edit_value(*self) : nullptr;
  if (!edit) return;
  // The value and the list both grow at their end, which keeps the new entry's row equal to its
  // element's index; string_changed and remove_entries address the element by that row.
  edit->array_insert_value(TValue::From(std::string()), edit->array_count());
  add_string_entry(weak, list, context, "");
  QListWidgetItem* added = list->item(list->count() - 1);
  select_only(list, added);
  if (QWidget* f = entry_element(list, added, "Edit")) f->setFocus();
}

void string_changed(const Row& weak, QListWidget* list, QWidget* sender, const QString& text) {
  const auto self = weak.lock();
  const auto edit = self ? edit_value(*self) : nullptr;
  QListWidgetItem* entry = edit ? entry_of(list, sender) : nullptr;
  if (!entry) return;
  // The plain text follows the edit before the write and whatever its result, so a refused text
  // stays visible beside the error mark.
  if (auto* label = dynamic_cast<QLabel*>(entry_element(list, entry, "Text"))) label->setText(text);
  TValue element;
  const int index = list->row(entry);
  if (!edit->array_get_value(index, element) || !element.IsType<std::string>()) return;
  // A text equal to the stored one is not written, and the entry keeps the state it shows.
  if (element.AsType<std::string>() == text.toStdString()) return;
  show_entry_state(list, entry, edit->array_set_value(index, TValue::From(text.toStdString())));
}

void add_string_entry(const Row& weak, QListWidget* list, QObject* context, const std::string& text) {
  auto* widget = new QWidget();
  auto* label = new QLabel(qs(text), widget);
  auto* field = new QLineEdit(qs(text), widget);
  // navigate_entries looks for a field of this same name in the target entry, so all string
  // entries must use it.
  field->setObjectName("Edit");
  const TEntryButtons buttons = place_entry(list, widget, label, field);
  QToolButton* add = buttons.add;
  QToolButton* del = buttons.del;
  // The edit shows while it has the focus, the plain text otherwise.
  opacity_of(field, 0.0);
  QGraphicsOpacityEffect* text_opacity = opacity_of(label, 1.0);
  // Ties the two opacities together, so that fading the edit alone moves both: at 0.3 for the
  // edit, the text is at 0.7. For this reason the focus handlers fade just the field.
  QObject::connect(opacity_of(field, 0.0), &QGraphicsOpacityEffect::opacityChanged, widget,
                   [text_opacity](qreal opacity) { text_opacity->setOpacity(1.0 - opacity); });
  auto* watcher = new TEventWatcher(widget);
  watcher->on_enter = [](QWidget* w) { fade(w, 1.0, 200, 0); };
  watcher->on_exit = [](QWidget* w) { fade(w, 0.0, 200, 0); };
  // A handled key does not reach the field, so Return moves to the next entry; with one entry the
  // key is left to the field.
  watcher->on_key = [list](QWidget* w, QKeyEvent* key) { return navigate_entries(list, w, key); };
  watcher->watch(field);
  QObject::connect(field, &QLineEdit::textChanged, widget,
                   [weak, list, field](const QString& value) { string_changed(weak, list, field, value); });
  QObject::connect(add, &QAbstractButton::clicked, widget, [weak, list, context] { add_new_string(weak, list, context); });
  QObject::connect(del, &QAbstractButton::clicked, widget,
                   [weak, list, del] { remove_entries(weak, list, entry_of(list, del)); });
}

void build_string_list(const Row& weak, TSettingRowView& row, QObject* context, QListWidget* list) {
  const auto edit = edit_value(row);
  list->clear();
  TValue first;
  // The first element tells whether this is a list of strings. If it is not, or the value is
  // empty, no entries are made, but the add and remove buttons still work.
  if (edit->array_count() > 0 && edit->array_get_value(0, first) && first.IsType<std::string>()) {
    for (int32_t n = 0; n < edit->array_count(); ++n) {
      TValue element;
      edit->array_get_value(n, element);
      // An element of another type still gets an entry, with empty text; skipping it would shift
      // the later rows against their indexes.
      add_string_entry(weak, list, context, element.IsType<std::string>() ? element.AsType<std::string>() : "");
    }
  }
  if (auto* button = row.element_as<QAbstractButton>("StringAdd"))
    QObject::connect(button, &QAbstractButton::clicked, context, [weak, list, context] { add_new_string(weak, list, context); });
  // Passes no clicked entry, so without a selection this button removes the last string, unlike
  // the button within an entry.
  if (auto* button = row.element_as<QAbstractButton>("StringRemove"))
    QObject::connect(button, &QAbstractButton::clicked, context, [weak, list] { remove_entries(weak, list, nullptr); });
}

// --- Credential list

constexpr const char* kCredentialFields[] = {"match", "username", "password", "twofactor", "videopass"};

// The line shown while the entry is closed: user name "me" and match "site" give "me@site". It
// holds none of the secret fields.
std::string credential_text(const TSettingCredential& credential) {
  return credential.username + "@" + credential.match_string;
}

void credential_changed(const Row& weak, QListWidget* list, QLineEdit* field) {
  const auto self = weak.lock();
  const auto edit = self ? edit_value(*self) : nullptr;
  QListWidgetItem* entry = edit ? entry_of(list, field) : nullptr;
  if (!entry) return;
  const int index = list->row(entry);
  TValue element;
  if (!edit->array_get_value(index, element) || !element.IsType<TSettingCredential>()) return;
  // The element is replaced as a whole: the stored record is copied, one field of the copy is
  // changed, and the copy is written back, so the other four fields keep their values.
  TSettingCredential credential = element.AsType<TSettingCredential>();
  const std::string text = field->text().toStdString();
  const std::string name = field->objectName().toStdString();
  // The object name set in add_credential_entry picks the member to change. Names other than the
  // first four fall to the last one, so a sixth field would need its own case here.
  std::string* slot = name == "match"      ? &credential.match_string
                      : name == "username" ? &credential.username
                      : name == "password" ? &credential.password
                      : name == "twofactor" ? &credential.twofactor
                                            : &credential.videopass;
  if (*slot == text) return;
  *slot = text;
  // Just these two fields appear in the closed entry's text.
  if (name == "match" || name == "username") {
    if (auto* label = dynamic_cast<QLabel*>(entry_element(list, entry, "Text"))) label->setText(qs(credential_text(credential)));
  }
  show_entry_state(list, entry, edit->array_set_value(index, TValue::From(credential)));
}

void add_credential_entry(const Row& weak, QListWidget* list, QObject* context, const TSettingCredential& credential);

void add_new_credential(const Row& weak, QListWidget* list, QObject* context) {
  const auto self = weak.lock();
  const auto edit = self ? edit_value(*self) : nullptr;
  if (!edit) return;
  // An empty record goes in at the end of the value and then of the list, so row and element index
  // agree as they do for strings.
  edit->array_insert_value(TValue::From(TSettingCredential{}), edit->array_count());
  add_credential_entry(weak, list, context, {});
  QListWidgetItem* added = list->item(list->count() - 1);
  select_only(list, added);
  if (QWidget* f = entry_element(list, added, "match")) f->setFocus();
}

void add_credential_entry(const Row& weak, QListWidget* list, QObject* context, const TSettingCredential& credential) {
  auto* widget = new QWidget();
  auto* label = new QLabel(qs(credential_text(credential)), widget);
  auto* fields = new QWidget(widget);
  fields->setObjectName("EditLayout");
  auto* line = new QHBoxLayout(fields);
  line->setContentsMargins(0, 0, 0, 0);
  // The values and the prompts follow the order of kCredentialFields and share its index n. A new
  // field must take the same place in all three, and a secret one a place from 2 on, where the
  // password echo begins.
  const std::string values[] = {credential.match_string, credential.username, credential.password,
                                credential.twofactor, credential.videopass};
  const char* prompts[] = {"Site", "User name", "Password", "Two-factor code", "Video password"};
  std::vector<QLineEdit*> edits;
  for (size_t n = 0; n < std::size(kCredentialFields); ++n) {
    auto* field = new QLineEdit(qs(values[n]), fields);
    field->setObjectName(kCredentialFields[n]);
    field->setPlaceholderText(qs(translate(prompts[n])));
    // The secrets are never shown.
    if (n >= 2) field->setEchoMode(QLineEdit::Password);
    line->addWidget(field);
    edits.push_back(field);
  }
  const TEntryButtons buttons = place_entry(list, widget, label, fields);
  QToolButton* add = buttons.add;
  QToolButton* del = buttons.del;
  // Unlike in a string entry, the two opacities are not linked, so the handlers below fade the
  // fields and the text separately.
  opacity_of(fields, 0.0);
  opacity_of(label, 1.0);

  auto* watcher = new TEventWatcher(widget);
  watcher->on_enter = [weak, fields, label](QWidget* sender) {
    const auto self = weak.lock();
    if (!self) return;
    // Moving from one field to another sends the focus-out first, which clears FActiveEdit, so the
    // next field arrives here and its fade replaces the one waiting to close the entry. If another
    // edit is still recorded, the fields are shown at once, without animation or a second
    // enter_editor.
    if (!self->FActiveEdit) {
      self->FActiveEdit = sender;
      fade(fields, 1.0, 200, 0);
      fade(label, 0.0, 200, 0);
      self->setting()->enter_editor();
    } else {
      fade(fields, 1.0, 0, 0);
      fade(label, 0.0, 0, 0);
    }
  };
  watcher->on_exit = [weak, fields, label](QWidget* sender) {
    const auto self = weak.lock();
    if (!self || self->FActiveEdit != sender) return;
    // The 100 ms pause gives a focus move within the entry time to cancel the closing. Without it
    // the fields would begin to fade at each step from one to the next.
    fade(fields, 0.0, 200, 100);
    fade(label, 1.0, 200, 100);
    self->setting()->exit_editor();
    self->FActiveEdit = nullptr;
  };
  watcher->on_key = [list](QWidget* w, QKeyEvent* key) { return navigate_entries(list, w, key); };
  for (QLineEdit* field : edits) {
    // Focus moves within the entry keep it open; only the first three fields
    // take part in the entry's focus and key handling.
    const std::string name = field->objectName().toStdString();
    if (name == "match" || name == "username" || name == "password") watcher->watch(field);
    field->setReadOnly(false);
    QObject::connect(field, &QLineEdit::textChanged, widget,
                     [weak, list, field](const QString&) { credential_changed(weak, list, field); });
  }
  QObject::connect(add, &QAbstractButton::clicked, widget, [weak, list, context] { add_new_credential(weak, list, context); });
  QObject::connect(del, &QAbstractButton::clicked, widget,
                   [weak, list, del] { remove_entries(weak, list, entry_of(list, del)); });
  // A new entry starts in its first field.
  if (credential.match_string.empty() && credential.username.empty() && credential.password.empty())
    edits[0]->setFocus();
}

void build_credential_list(const Row& weak, TSettingRowView& row, QObject* context, QListWidget* list) {
  const auto edit = edit_value(row);
  list->clear();
  TValue first;
  // Same rule as for strings: the type of the first element decides whether entries are made, and
  // a later element of another type gets an empty record to keep the rows in step.
  if (edit->array_count() > 0 && edit->array_get_value(0, first) && first.IsType<TSettingCredential>()) {
    for (int32_t n = 0; n < edit->array_count(); ++n) {
      TValue element;
      edit->array_get_value(n, element);
      add_credential_entry(weak, list, context,
                           element.IsType<TSettingCredential>() ? element.AsType<TSettingCredential>()
                                                                : TSettingCredential{});
    }
  }
  if (auto* button = row.element_as<QAbstractButton>("CredentialAdd"))
    QObject::connect(button, &QAbstractButton::clicked, context,
                     [weak, list, context] { add_new_credential(weak, list, context); });
  if (auto* button = row.element_as<QAbstractButton>("CredentialRemove"))
    QObject::connect(button, &QAbstractButton::clicked, context, [weak, list] { remove_entries(weak, list, nullptr); });
}

// --- Ordered selection

// What an entry of the selection carries.
constexpr int kChoiceRole = Qt::UserRole;      // the choice's name
// Number and name are kept in the item, not in its widget, because the widget is lost when the
// item moves between positions or lists. dress() rebuilds the widget from these two, and rewrite()
// reads them.
constexpr int kNumberRole = Qt::UserRole + 1;  // the number's text

// Joins the two lists of a selection to the edit value. The lists are the working state: a move,
// drop or number change alters them first and then calls rewrite(), which stores the whole content
// again. It must be owned by a shared pointer, as dress() hands out weak references to itself.
class TSelection : public std::enable_shared_from_this<TSelection> {
public:
  TSelection(Row row, TEntryList* selected, TEntryList* available, std::shared_ptr<IOptionChoices> choices,
             bool id_numbers)
      : Frow(std::move(row)), FListSelected(selected), FListAvailable(available), Fchoices(std::move(choices)),
        FlistOfIdNumber(id_numbers) {}

  // A new entry at `position` of `list` (-1: the end).
  void add_entry(QListWidget* list, const std::shared_ptr<IOptionChoice>& choice, const QString& number, int position) {
    auto* entry = new QListWidgetItem();
    entry->setData(kChoiceRole, qs(choice->Getchoice_name()));
    entry->setData(kNumberRole, number);
    // An unavailable choice stays in its list but is disabled, so the user cannot select or drag
    // it.
    if (!choice->Getavailable()) entry->setFlags(entry->flags() & ~Qt::ItemIsEnabled);
    list->insertItem(position < 0 ? list->count() : position, entry);
    // Comes after the insertion, since a widget can be set just on an item that already belongs to
    // the list.
    dress(list, entry);
  }

  // The widget of an entry, made again whenever the entry moves.
  void dress(QListWidget* list, QListWidgetItem* entry) {
    std::shared_ptr<IOptionChoice> choice;
    const auto self = Frow.lock();
    // Without a row or a known choice of that name, the entry stays without a widget.
    if (!self || !Fchoices->find_choice_by_name(entry->data(kChoiceRole).toString().toStdString(), choice)) return;
    QString text;
    QPixmap picture;
    choice_look(self->services(), choice, self->element("FlagGlyph") != nullptr, text, picture);
    auto* widget = new QWidget();
    auto* line = new QHBoxLayout(widget);
    line->setContentsMargins(4, 1, 4, 1);
    auto* nb = new QLabel(widget);
    nb->setObjectName("Nb");
    nb->setMinimumWidth(24);
    line->addWidget(nb);
    if (!picture.isNull()) {
      auto* glyph = new QLabel(widget);
      glyph->setPixmap(picture.scaled(20, 14, Qt::KeepAspectRatio, Qt::SmoothTransformation));
      line->addWidget(glyph);
    }
    auto* title = new QLabel(text, widget);
    title->setObjectName("text");
    title->setToolTip(qs(short_hint(choice_hint(choice))));
    line->addWidget(title, 1);
    QToolButton* left = entry_button(widget, "ButtonLeft", "left");
    auto* number = new QLineEdit(entry->data(kNumberRole).toString(), widget);
    number->setObjectName("number");
    number->setFixedWidth(36);
    number->setAlignment(Qt::AlignCenter);
    QToolButton* right = entry_button(widget, "ButtonRight", "right");
    line->addWidget(left);
    line->addWidget(number);
    line->addWidget(right);
    // Number and arrows are built for both kinds of list but shown for id and number lists alone;
    // a list of names has nowhere to store a number.
    left->setVisible(FlistOfIdNumber);
    number->setVisible(FlistOfIdNumber);
    right->setVisible(FlistOfIdNumber);
    QToolButton* up = entry_button(widget, "ButtonUp", "up");
    QToolButton* down = entry_button(widget, "ButtonDown", "down");
    line->addWidget(up);
    line->addWidget(down);
    list->setItemWidget(entry, widget);
    entry->setSizeHint(widget->sizeHint());

    std::weak_ptr<TSelection> weak = weak_from_this();
    // The widget is the context of these connections, so they end with it when the entry moves and
    // gets a new one.
    QObject::connect(up, &QAbstractButton::clicked, widget, [weak, entry] {
      if (const auto s = weak.lock()) s->move_within(entry, -1);
    });
    QObject::connect(down, &QAbstractButton::clicked, widget, [weak, entry] {
      if (const auto s = weak.lock()) s->move_within(entry, 1);
    });
    QObject::connect(left, &QAbstractButton::clicked, widget, [number] { step_number(number, false); });
    QObject::connect(right, &QAbstractButton::clicked, widget, [number] { step_number(number, true); });
    QObject::connect(number, &QLineEdit::textChanged, widget, [weak, entry](const QString& value) {
      // Stored in the item first, because rewrite() takes the number from there and not from the
      // field.
      entry->setData(kNumberRole, value);
      if (const auto s = weak.lock()) s->rewrite();
    });
    auto* watcher = new TEventWatcher(widget);
    watcher->on_wheel = [number](QWidget*, QWheelEvent* wheel) {
      // A positive vertical turn steps the number down, a negative or zero one up. Returning true
      // keeps the wheel from scrolling the list as well.
      step_number(number, wheel->angleDelta().y() < 1);
      return true;
    };
    watcher->watch(number);
  }

  // Steps between the infinite sign and 99. Up from the sign gives 1, as the sign reads as 0; up
  // from 99 does nothing. Down from 1 gives the sign again, and down from 5 gives 4. The new text
  // emits textChanged, which stores it.
  static void step_number(QLineEdit* number, bool up) {
    bool ok = false;
    int value = number->text().trimmed().toInt(&ok);
    if (!ok) value = 0;
    if (up) {
      if (value <= 98) number->setText(QString::number(value + 1));
    } else {
      number->setText(value < 2 ? QString::fromUtf8(kInfinite) : QString::number(value - 1));
    }
  }

  // Takes an entry out of its list and puts it at `position` of `list`.
  void move_to(QListWidgetItem* entry, QListWidget* list, int position) {
    QListWidget* from = entry->listWidget();
    if (!from) return;
    // Taken out first, since Qt does not insert an item that still belongs to a list. Within one
    // list the count is then one lower, which the clamp allows for: moving row 0 of 3 to position
    // 3 puts it at 2, the new end.
    from->takeItem(from->row(entry));
    list->insertItem(std::clamp(position, 0, list->count()), entry);
    dress(list, entry);
  }

  void move_within(QListWidgetItem* entry, int step) {
    QListWidget* list = entry->listWidget();
    if (!list || list->count() < 2) return;
    // Wraps at both ends: in a list of 3, up from row 0 leads to 2 and down from row 2 leads to 0.
    // The position is meant for the list after the entry was taken out, as move_to applies it.
    const int target = (list->row(entry) + step + list->count()) % list->count();
    move_to(entry, list, target);
    // The rebuilt entry loses its selection with the move, so it is selected again for the next
    // step.
    select_only(list, entry);
    rewrite();
  }

  void move_selected(QListWidget* from, QListWidget* to) {
    const QList<QListWidgetItem*> entries = from->selectedItems();
    std::vector<QListWidgetItem*> ordered(entries.begin(), entries.end());
    // selectedItems gives no fixed order, so the entries are sorted by row to arrive in the
    // sequence they had. This must happen before the first move, which changes the rows.
    std::sort(ordered.begin(), ordered.end(),
              [from](QListWidgetItem* a, QListWidgetItem* b) { return from->row(a) < from->row(b); });
    for (QListWidgetItem* entry : ordered) move_to(entry, to, to->count());
    rewrite();
  }

  void drop(QListWidget* target, QListWidget* source, const std::vector<int>& rows, const QPoint& pos) {
    std::vector<QListWidgetItem*> dragged;
    // Turns the rows into item pointers before anything moves, as each move shifts the rows behind
    // it.
    for (const int r : rows) dragged.push_back(source->item(r));
    if (dragged.empty()) return;
    // The available list takes entries at its end wherever they are dropped; the drop position
    // matters in the selected list alone.
    if (target == FListAvailable) {
      for (QListWidgetItem* entry : dragged) move_to(entry, target, target->count());
      rewrite();
      return;
    }
    QListWidgetItem* under = target->itemAt(pos);
    int position = under ? target->row(under) : target->count() - 1;
    if (source->row(dragged.front()) == position) return;
    // Moving down within the list, each entry taken out pulls the rest up, so one fixed position
    // keeps the order: A and B of A B C D dropped on D give B C D A, then C D A B. Moving up, the
    // position has to advance: C and D dropped on B give A C B D, then A C D B.
    if (source->row(dragged.front()) < position) {
      for (QListWidgetItem* entry : dragged) move_to(entry, target, position);
    } else {
      for (QListWidgetItem* entry : dragged) move_to(entry, target, position++);
    }
    target->clearSelection();
    const int first = target->row(dragged.front());
    const int last = target->row(dragged.back());
    // The moved entries now lie side by side, so selecting the span from first to last marks the
    // same block that was dragged.
    for (int r = std::min(first, last); r <= std::max(first, last); ++r) target->item(r)->setSelected(true);
    rewrite();
  }

  // The lists become the edit value: the chosen entries in order, then (id
  // and number lists) the others, not enabled.
  void rewrite() {
    const auto self = Frow.lock();
    const auto edit = self ? edit_value(*self) : nullptr;
    if (!edit) return;
    // Every change passes through here, so the "#" numbers are brought up to date in this one
    // place.
    renumber(FListSelected);
    renumber(FListAvailable);
    if (!FlistOfIdNumber) {
      std::vector<std::string> names;
      for (int n = 0; n < FListSelected->count(); ++n)
        names.push_back(FListSelected->item(n)->data(kChoiceRole).toString().toStdString());
      // For a list of names, being in the value is what makes an entry chosen, so the available
      // list is not stored.
      edit->set_tvalue(TValue::From(names), true);
      return;
    }
    std::vector<TSettingIdNumber> entries;
    for (QListWidget* list : {static_cast<QListWidget*>(FListSelected), static_cast<QListWidget*>(FListAvailable)}) {
      for (int n = 0; n < list->count(); ++n) {
        QListWidgetItem* entry = list->item(n);
        bool ok = false;
        int number = entry->data(kNumberRole).toString().trimmed().toInt(&ok);
        // The infinite sign, like any text that is no integer, is stored as 0. The third member is
        // true for entries of the selected list; it is what sends an entry back to the proper list
        // at the next build.
        entries.push_back({entry->data(kChoiceRole).toString().toStdString(), ok ? number : 0,
                           list == FListSelected});
      }
    }
    edit->set_tvalue(TValue::From(entries), true);
  }

  // Numbers are positions counted from 1 and belong to the display alone. An entry without a
  // widget is passed over.
  void renumber(QListWidget* list) {
    for (int n = 0; n < list->count(); ++n) {
      if (auto* nb = dynamic_cast<QLabel*>(entry_element(list, list->item(n), "Nb")))
        nb->setText(QStringLiteral("#%1").arg(n + 1));
    }
  }

  void show_description(QListWidgetItem* entry) {
    const auto self = Frow.lock();
    const auto adapter = self ? self->adapter() : nullptr;
    std::shared_ptr<IOptionChoice> choice;
    if (!adapter || !entry ||
        !Fchoices->find_choice_by_name(entry->data(kChoiceRole).toString().toStdString(), choice))
      return;
    adapter->set_description(choice_hint(choice));
  }

  Row Frow;
  TEntryList* FListSelected;
  TEntryList* FListAvailable;
  std::shared_ptr<IOptionChoices> Fchoices;
  bool FlistOfIdNumber;
};

// Keeps a selection alive as long as its editors' context.
class TSelectionHolder : public QObject {
public:
  // The holder is a child of the context and owns the selection, while the handlers refer to it
  // weakly. When the context goes, the selection goes too, and handlers still stored in the lists
  // do nothing.
  TSelectionHolder(QObject* parent, std::shared_ptr<TSelection> selection)
      : QObject(parent), Fselection(std::move(selection)) {}
  std::shared_ptr<TSelection> Fselection;
};

void build_selection(const Row& weak, TSettingRowView& row, QObject* context, TEntryList* selected,
                     TEntryList* available, const std::shared_ptr<IOptionChoices>& choices) {
  const auto edit = edit_value(row);
  choices->update_choices();
  // Clears marks left by an earlier build; the loop over the value then sets them again, and the
  // unmarked choices fill the available list.
  for (const auto& choice : choices->Getlist()) choice->Setchoice_inuse(false);
  // Entries are records when the value's elements are: told by its type, as
  // an empty list has no element to look at.
  const TTypeInfo* element_type = TGenericArray::GetDynArrayElType(row.setting()->get_setting_datatype());
  TValue first;
  // The first element is asked just when the data type is no dynamic array with a known element
  // type.
  const bool id_numbers = element_type ? element_type == &type_info_of<TSettingIdNumber>()
                                       : edit->array_count() > 0 && edit->array_get_value(0, first) &&
                                             first.IsType<TSettingIdNumber>();
  row.FlistOfIdNumber = id_numbers;
  auto selection = std::make_shared<TSelection>(weak, selected, available, choices, id_numbers);
  new TSelectionHolder(context, selection);
  selected->clear();
  available->clear();
  for (int32_t n = 0; n < edit->array_count(); ++n) {
    TValue element;
    if (!edit->array_get_value(n, element)) continue;
    std::string key;
    TSettingIdNumber record;
    if (id_numbers && element.IsType<TSettingIdNumber>()) {
      record = element.AsType<TSettingIdNumber>();
      key = record.id;
    } else if (element.IsType<std::string>()) {
      key = element.AsType<std::string>();
    }
    std::shared_ptr<IOptionChoice> choice;
    // An element without a key, or naming no known choice, gets no entry.
    if (key.empty() || !choices->find_choice_by_name(key, choice)) continue;
    choice->Setchoice_inuse(id_numbers ? record.enabled : true);
    const QString number = record.number < 1 ? QString::fromUtf8(kInfinite) : QString::number(record.number);
    // A disabled record goes to the available list with its number, so the number is still there
    // when the entry is chosen again.
    selection->add_entry(id_numbers && !record.enabled ? static_cast<QListWidget*>(available) : selected, choice,
                         number, -1);
  }
  // A list of names stores just the chosen ones, so the rest must come from the choices. An id and
  // number list carries its disabled entries in the value itself and needs no filling up.
  if (!id_numbers) {
    for (const auto& choice : choices->Getlist()) {
      if (!choice->Getchoice_inuse()) selection->add_entry(available, choice, QString::fromUtf8(kInfinite), -1);
    }
  }
  selection->renumber(selected);
  selection->renumber(available);

  std::weak_ptr<TSelection> weak_selection = selection;
  // The selected list also accepts its own entries, which is how they are reordered by dragging.
  // The available list takes entries from the selected one alone, so it cannot be reordered that
  // way.
  selected->accepts = [selected, available](QListWidget* source) { return source == selected || source == available; };
  available->accepts = [selected](QListWidget* source) { return source == selected; };
  for (TEntryList* list : {selected, available}) {
    list->dropped = [weak_selection, list](QListWidget* source, const std::vector<int>& rows, const QPoint& pos) {
      if (const auto s = weak_selection.lock()) s->drop(list, source, rows, pos);
    };
  }
  QObject::connect(selected, &QListWidget::currentItemChanged, context,
                   [weak_selection](QListWidgetItem* current, QListWidgetItem*) {
                     if (const auto s = weak_selection.lock()) s->show_description(current);
                   });
  // A click on the entry that is already current does not emit currentItemChanged, so the click is
  // handled too; it brings the description back after the focus was lost.
  QObject::connect(selected, &QListWidget::itemClicked, context, [weak_selection](QListWidgetItem* current) {
    if (const auto s = weak_selection.lock()) s->show_description(current);
  });
  auto* watcher = new TEventWatcher(context);
  watcher->on_exit = [weak](QWidget*) {
    const auto self = weak.lock();
    if (const auto adapter = self ? self->adapter() : nullptr) adapter->set_description("");
  };
  watcher->watch(selected);
  if (auto* button = row.element_as<QAbstractButton>("BtAdd"))
    QObject::connect(button, &QAbstractButton::clicked, context, [weak_selection, available, selected] {
      if (const auto s = weak_selection.lock()) s->move_selected(available, selected);
    });
  if (auto* button = row.element_as<QAbstractButton>("BtRemove"))
    QObject::connect(button, &QAbstractButton::clicked, context, [weak_selection, available, selected] {
      if (const auto s = weak_selection.lock()) s->move_selected(selected, available);
    });
}

// --- Row handlers

void reset_row(const Row& weak) {
  const auto self = weak.lock();
  const auto edit = self ? edit_value(*self) : nullptr;
  // The editors show a copy of the value and do not follow load_default by themselves, so they are
  // built again from the edit value. Without a preset default nothing changes.
  if (edit && edit->load_default()) build_row_editors(*self);
}

void open_link(const Row& weak, const QString& link) {
  const auto self = weak.lock();
  if (!self) return;
  QString address = link.trimmed();
  // Strips one pair of quotes around the link. The length test keeps a single quote character,
  // which both starts and ends the text, from being cut as a pair.
  if (address.size() >= 2 && address.startsWith('"') && address.endsWith('"')) address = address.mid(1, address.size() - 2);
  // The word "reset" is a command to the row; any other link that is not empty goes to the opener,
  // if one is set.
  if (address == QLatin1String("reset")) reset_row(weak);
  else if (!address.isEmpty() && self->services().opener) self->services().opener(address.toStdString());
}

void watch_height_handle(const Row& weak, QObject* context, QWidget* handle) {
  auto* watcher = new TEventWatcher(context);
  watcher->on_mouse = [weak](QWidget*, QMouseEvent* mouse) {
    const auto self = weak.lock();
    if (!self) return false;
    switch (mouse->type()) {
      case QEvent::MouseButtonPress:
        if (mouse->button() != Qt::LeftButton || self->FChanging_height || !self->item()) return false;
        self->FChanging_height = true;
        // Global coordinates are used because the handle may move with the row as its height
        // changes, which would falsify positions relative to it.
        self->FOriginalPos = mouse->globalPosition();
        self->ForiginalHeight = self->height();
        return true;
      case QEvent::MouseMove:
        if (!self->FChanging_height) return false;
        // Computed from the start of the drag and not from the last move, so rounding does not add
        // up: pressed at y 300 with a height of 200, a move to 350 gives 250, and one to 900 gives
        // 800, cut to 500.
        self->set_height(std::clamp(
            static_cast<int>(std::lround(mouse->globalPosition().y() - self->FOriginalPos.y())) + self->ForiginalHeight,
            kMinRowHeight, kMaxRowHeight));
        return true;
      case QEvent::MouseButtonRelease:
        self->FChanging_height = false;
        return true;
      default:
        return false;
    }
  };
  watcher->watch(handle);
}

}  // namespace

// Judges the path by its present state and creates nothing. The tests run from the most to the
// least specific: no path, an existing directory, an existing file, and else a path still to be
// created, which is a warning and not an error.
TFolderCheck check_writable_folder(const std::string& text) {
  // Trimmed before it is tested, so a text of blanks alone counts as no path.
  const std::string path = TPath::ResolveEnvVarReferences(Str::Trim(text), false);
  // The path is shown in rich text: as it is written, never as markup.
  const std::string shown = qs(path).toHtmlEscaped().toStdString();
  if (path.empty())
    return {translate_fmt("<b>Note</b>: A path to a writable directory must be set."), Accept::acceptstate_error};
  const EAccessCheckResults access = TPath::CheckAccess(path);
  if (access.contains(EAccessCheckResult::access_check_directory)) {
    // What a write needs, not the mode bits: a folder on a file system
    // mounted read-only refuses every file whatever its bits say.
    switch (TPath::CheckFolderWrite(path)) {
      case EFolderWriteCheck::folder_write_ok:
        return {translate_fmt("<span class=\"good\" style=\"font-weight: bold;\">Ok:</span> \"%s\" can be used.",
                              shown),
                Accept::acceptstate_ok};
      case EFolderWriteCheck::folder_write_read_only_fs:
        return {translate("<span class=\"bad\" style=\"font-weight: bold;\">Error:</span> Cannot create file(s) in "
                          "this directory: its file system is mounted read-only."),
                Accept::acceptstate_error};
      case EFolderWriteCheck::folder_write_not_permitted:
      // These two results leave the switch for the general refusal below it.
      case EFolderWriteCheck::folder_write_not_a_folder: break;
    }
    return {translate("<span class=\"bad\" style=\"font-weight: bold;\">Error:</span> Cannot create file(s) in this "
                      "directory: you may not write into it."),
            Accept::acceptstate_error};
  }
  if (access.contains(EAccessCheckResult::access_check_file))
    return {translate("<span class=\"bad\" style=\"font-weight: bold;\">Error:</span> This path points to an existing file."),
            Accept::acceptstate_error};
  return {translate_fmt("<b>Note</b>: Directory <a class=\"note\" style=\"font-weight: bold;\">\"%s\"</a> don't "
                        "exist, it will be created.",
                        shown),
          Accept::acceptstate_warn};
}

namespace settings_qt {

// Connects the row's elements to the setting's edit value. Which editors appear depends on the
// elements the row has: a name that is not found, or is of another widget class, is passed over.
// It may run again for the same row, as reset_row does.
void build_row_editors(TSettingRowView& row) {
  const auto setting = row.setting();
  if (!setting || !row.widget()) return;
  std::shared_ptr<IAppSettingValueReadWrite> edit;
  // Must succeed before any editor is built, as the build functions below use the edit value
  // without testing it.
  if (!setting->start_edit(edit) || !edit) return;
  const Row weak = row.weak_from_this();
  // The connections and watchers made below hang on this object, except those an entry ties to its
  // own widget, so they last as long as it does.
  QObject* context = row.new_editor_context();

  if (auto* button = row.element_as<QAbstractButton>("BtReset"))
    QObject::connect(button, &QAbstractButton::clicked, context, [weak] { reset_row(weak); });
  if (auto* button = row.element_as<QAbstractButton>("BtRefresh"))
    QObject::connect(button, &QAbstractButton::clicked, context, [weak] {
      const auto self = weak.lock();
      std::shared_ptr<IOptionChoices> choices;
      if (self && self->setting()->have_choices(choices)) choices->request_refresh();
    });
  if (auto* description = row.element_as<QLabel>("description"))
    QObject::connect(description, &QLabel::linkActivated, context, [weak](const QString& link) { open_link(weak, link); });
  if (QWidget* handle = row.element("HeightAdjust")) watch_height_handle(weak, context, handle);

  std::shared_ptr<IOptionChoices> choices;
  const bool have_choices = setting->have_choices(choices);
  // An array is edited by list editors alone, and the return keeps the single-value editors from
  // reading an array as one value.
  if (edit->is_array()) {
    if (auto* list = row.element_as<QListWidget>("ListCredentialEdit")) build_credential_list(weak, row, context, list);
    if (auto* list = row.element_as<QListWidget>("ListStringEdit")) build_string_list(weak, row, context, list);
    auto* available = row.element_as<TEntryList>("ListAvailable");
    auto* selected = row.element_as<TEntryList>("ListSelected");
    // Needs both lists and the choices; with one of them missing, no selection is built.
    if (have_choices && available && selected) build_selection(weak, row, context, selected, available, choices);
    return;
  }
  if (auto* box = row.element_as<TChoiceBox>("choice"); box && have_choices) build_choice_box(weak, row, context, box, choices);
  if (QWidget* box = row.element("spinbox")) build_number_box(weak, row, context, box);
  if (auto* line = row.element_as<QLineEdit>("edit")) build_text_edit(weak, row, context, line);
  if (auto* box = row.element_as<QCheckBox>("checkbox")) build_check_box(weak, row, context, box);
}

}  // namespace settings_qt

}  // namespace zuv
