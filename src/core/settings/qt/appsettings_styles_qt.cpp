// The styles of the settings list: one widget class per style, the element
// lookup, the table of style data setters and the icons.
#include <QAbstractButton>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QQueue>
#include <QScreen>
#include <QSpinBox>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

#include "core/text/core_interfaces.h"
#include "core/qt/country_flags.h"
#include "core/settings/qt/appsettings_qt_private.h"
#include "core/text/value_conversions.h"

namespace zuv {

using namespace settings_qt;

namespace {

// Turns style names and style data paths into widgets and changes to them. A row constructor,
// picked from a table by style name, assembles child widgets whose object names serve as the
// element names. A style data path is split into element and property, the element is searched by
// that object name, and a second table supplies the setter that converts the value. The object
// names are therefore the contract between the layouts and the data, and renaming one silently
// disconnects its entries. Button pictures take one of two ways: coloured ones are set once,
// glyphs get a helper object that redraws them when the button's colours change.
QString qs(const std::string& text) { return QString::fromStdString(text); }

QSvgRenderer& icon_sheet() {
  // The function static loads the sheet on the first request and shares it between all icons. A
  // sheet that fails to load stays invalid, which settings_icon checks before it draws.
  static QSvgRenderer renderer(QStringLiteral(":/pellora/settings/settings_icons.svg"));
  return renderer;
}

// --- Parts of the styles

QLabel* icon_element(QWidget* parent) {
  auto* icon = new QLabel(parent);
  icon->setObjectName("SettingIcon");
  // The fixed size also decides the picture size: set_style_lookup asks for an icon as wide as its
  // label, here 24 pixels.
  icon->setFixedSize(24, 24);
  return icon;
}

QLabel* title_element(QWidget* parent, int point_delta = 1) {
  auto* title = new QLabel(parent);
  title->setObjectName("text");
  // Plain text shows markup characters in a title literally.
  title->setTextFormat(Qt::PlainText);
  QFont font = title->font();
  font.setBold(true);
  // The delta is added to the inherited size: from a 9-point font a setting's title gets 10
  // points, and a group header, which passes 3, gets 12.
  font.setPointSizeF(font.pointSizeF() + point_delta);
  title->setFont(font);
  return title;
}

QToolButton* tool_button(QWidget* parent, const char* name, const char* icon, const QString& tip) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  set_settings_icon(button, icon, 16);
  button->setToolTip(tip);
  button->setAutoRaise(true);
  return button;
}

TDescriptionLabel* description_element(QWidget* parent) {
  auto* description = new TDescriptionLabel(parent);
  description->setObjectName("description");
  return description;
}

// A setting row: icon, title and buttons on the first line, the editor
// below, the description last.
class TSettingRowWidget : public QWidget {
public:
  // The base makes just the header line. Subclasses append the rest, and the order of their add_
  // calls is the order from top to bottom.
  explicit TSettingRowWidget(QWidget* parent, bool with_error_frame = false) : QWidget(parent) {
    setAutoFillBackground(false);
    Flayout = new QVBoxLayout(this);
    Flayout->setContentsMargins(8, 6, 8, 6);
    Flayout->setSpacing(4);
    Fheader = new QHBoxLayout();
    Fheader->setSpacing(6);
    Fheader->addWidget(icon_element(this));
    Fheader->addWidget(title_element(this), 1);
    Flayout->addLayout(Fheader);
    // The frame joins no layout, since it has to cover the whole row. The row owns it as a child,
    // and it is reached by its object name, so no pointer is kept.
    if (with_error_frame) new TErrorFrame(this);
  }

protected:
  // The title takes all spare width of the header, so the buttons end up at the right edge in the
  // order they are added.
  void add_header_button(QWidget* button) { Fheader->addWidget(button); }
  void add_reset() { add_header_button(tool_button(this, "BtReset", "reset", qs(translate("Default value")))); }
  void add_editor(QWidget* editor) { Flayout->addWidget(editor); }
  void add_editor(QLayout* layout) { Flayout->addLayout(layout); }
  void add_description() { Flayout->addWidget(description_element(this)); }

  QVBoxLayout* Flayout;
  QHBoxLayout* Fheader;
};

class TCheckboxRow : public TSettingRowWidget {
public:
  explicit TCheckboxRow(QWidget* parent) : TSettingRowWidget(parent) {
    add_reset();
    auto* box = new QCheckBox(this);
    box->setObjectName("checkbox");
    add_editor(box);
    add_description();
  }
};

class TComboChoiceRow : public TSettingRowWidget {
public:
  explicit TComboChoiceRow(QWidget* parent) : TSettingRowWidget(parent) {
    add_reset();
    auto* box = new TChoiceBox(this);
    box->setObjectName("choice");
    add_editor(box);
    add_description();
  }
};

class TNumberRow : public TSettingRowWidget {
public:
  TNumberRow(QWidget* parent, bool floating) : TSettingRowWidget(parent) {
    add_reset();
    // The two spin box classes share only the abstract base, so both branches are cast to it to
    // give the conditional one type.
    QAbstractSpinBox* box = floating ? static_cast<QAbstractSpinBox*>(new QDoubleSpinBox(this))
                                     : static_cast<QAbstractSpinBox*>(new QSpinBox(this));
    box->setObjectName("spinbox");
    // With keyboard tracking the value changes while the user types: entering 250 passes through 2
    // and 25 when the range allows them.
    box->setKeyboardTracking(true);
    auto* line = new QHBoxLayout();
    line->addWidget(box);
    // The stretch takes the spare width, so the box keeps its natural width instead of filling the
    // row.
    line->addStretch(1);
    add_editor(line);
    add_description();
  }
};

class TTextEditRow : public TSettingRowWidget {
public:
  TTextEditRow(QWidget* parent, bool folder) : TSettingRowWidget(parent, folder) {
    add_reset();
    // The folder edit is itself a QLineEdit, so text and prompt setters treat both kinds alike
    // under the one name "edit".
    QLineEdit* edit = folder ? new TFolderEdit(this) : new QLineEdit(this);
    edit->setObjectName("edit");
    add_editor(edit);
    add_description();
  }
};

class TLangEditRow : public TSettingRowWidget {
public:
  explicit TLangEditRow(QWidget* parent) : TSettingRowWidget(parent, true) {
    add_header_button(tool_button(this, "BtRefresh", "refresh", qs(translate("Refresh the list"))));
    add_reset();
    auto* line = new QHBoxLayout();
    auto* flag = new QLabel(this);
    flag->setObjectName("FlagGlyph");
    flag->setFixedSize(32, 24);
    // Scaling fits any flag picture to the 32 by 24 label, without regard to the picture's own
    // proportions.
    flag->setScaledContents(true);
    auto* box = new TChoiceBox(this);
    box->setObjectName("choice");
    line->addWidget(flag);
    line->addWidget(box, 1);
    add_editor(line);
    add_description();
  }
};

// The handle at the bottom of a row that the user drags to change its height.
class THeightHandle : public QFrame {
public:
  // There is no mouse handling in this class: it supplies the name to find the handle by, the
  // cursor and the look.
  explicit THeightHandle(QWidget* parent) : QFrame(parent) {
    setObjectName("HeightAdjust");
    setFixedHeight(6);
    setCursor(Qt::SizeVerCursor);
    setFrameShape(QFrame::HLine);
    setFrameShadow(QFrame::Sunken);
  }
};

class TSelectionRow : public TSettingRowWidget {
public:
  explicit TSelectionRow(QWidget* parent) : TSettingRowWidget(parent, true) {
    add_reset();
    // Here the description comes before the lists, so that the height handle added last forms the
    // bottom edge of the row.
    add_description();
    auto* lists = new QHBoxLayout();
    auto* selected = new TEntryList(this);
    selected->setObjectName("ListSelected");
    auto* available = new TEntryList(this);
    available->setObjectName("ListAvailable");
    auto* buttons = new QVBoxLayout();
    buttons->addStretch(1);
    // The arrow points left because the selected list stands left of the buttons and the available
    // one to the right.
    buttons->addWidget(tool_button(this, "BtAdd", "left", qs(translate("Use the selected encoders"))));
    buttons->addWidget(tool_button(this, "BtRemove", "right", qs(translate("Do not use the selected encoders"))));
    buttons->addStretch(1);
    // The factors 3 and 2 share the width left beside the button column: 500 pixels become about
    // 300 for the selected and 200 for the available entries.
    lists->addWidget(selected, 3);
    lists->addLayout(buttons);
    lists->addWidget(available, 2);
    add_editor(lists);
    add_editor(new THeightHandle(this));
    setMinimumHeight(160);
  }
};

// Lists of strings or credentials with their add and remove buttons.
class TListEditRow : public TSettingRowWidget {
public:
  // The element names are parameters, so one layout serves several list editors, each finding its
  // own list and buttons by name.
  TListEditRow(QWidget* parent, const char* list_name, const char* add_name, const char* remove_name)
      : TSettingRowWidget(parent, true) {
    add_reset();
    add_description();
    auto* line = new QHBoxLayout();
    auto* list = new TEntryList(this);
    list->setObjectName(list_name);
    auto* buttons = new QVBoxLayout();
    buttons->addWidget(tool_button(this, add_name, "add", qs(translate("Add"))));
    buttons->addWidget(tool_button(this, remove_name, "remove", qs(translate("Remove"))));
    buttons->addStretch(1);
    line->addWidget(list, 1);
    line->addLayout(buttons);
    add_editor(line);
    add_editor(new THeightHandle(this));
    setMinimumHeight(140);
  }
};

class TGroupHeaderRow : public QWidget {
public:
  // This row has no reset button, description or accept frame. Style data addressed to such
  // elements finds nothing and is dropped.
  explicit TGroupHeaderRow(QWidget* parent) : QWidget(parent) {
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(6, 10, 6, 4);
    line->addWidget(icon_element(this));
    line->addWidget(title_element(this, 3), 1);
  }
};

class TNavigationEntry : public QWidget {
public:
  TNavigationEntry(QWidget* parent, bool group) : QWidget(parent) {
    auto* line = new QHBoxLayout(this);
    // The deeper indent of 18 pixels against 4 places the settings visibly below their group in a
    // flat list.
    line->setContentsMargins(group ? 4 : 18, 2, 4, 2);
    auto* title = new QLabel(this);
    title->setObjectName("text");
    title->setTextFormat(Qt::PlainText);
    QFont font = title->font();
    font.setBold(group);
    title->setFont(font);
    line->addWidget(title, 1);
  }
};

using TRowMaker = QWidget* (*)(QWidget* parent);

// The maker is a plain function pointer, so the lambdas of the table cannot capture anything.
// Whatever varies between styles is passed as constructor arguments.
struct TStyleClass {
  const char* name;
  TRowMaker make;
};

// The table is searched from the top without regard to case. A new style needs an entry here,
// otherwise create_styled_row gives it the fallback row.
const TStyleClass kStyles[] = {
    {"SettingAppEditGroupStyle", [](QWidget* p) -> QWidget* { return new TGroupHeaderRow(p); }},
    {"SettingSelectGroupStyle", [](QWidget* p) -> QWidget* { return new TNavigationEntry(p, true); }},
    {"SettingSelectSettingStyle", [](QWidget* p) -> QWidget* { return new TNavigationEntry(p, false); }},
    {"SettingCheckboxStyle", [](QWidget* p) -> QWidget* { return new TCheckboxRow(p); }},
    {"SettingComboChoiceStyle", [](QWidget* p) -> QWidget* { return new TComboChoiceRow(p); }},
    {"SettingIntegerEditStyle", [](QWidget* p) -> QWidget* { return new TNumberRow(p, false); }},
    {"SettingFloatEditStyle", [](QWidget* p) -> QWidget* { return new TNumberRow(p, true); }},
    {"SettingTextEditStyle", [](QWidget* p) -> QWidget* { return new TTextEditRow(p, false); }},
    {"SettingRWDirectoryEditStyle", [](QWidget* p) -> QWidget* { return new TTextEditRow(p, true); }},
    {"SettingAppLangEditStyle", [](QWidget* p) -> QWidget* { return new TLangEditRow(p); }},
    {"SettingAppAvailableSelection", [](QWidget* p) -> QWidget* { return new TSelectionRow(p); }},
    // Rows of the list editors of strings and credentials.
    {"SettingStringListStyle",
     [](QWidget* p) -> QWidget* { return new TListEditRow(p, "ListStringEdit", "StringAdd", "StringRemove"); }},
    {"SettingCredentialListStyle",
     [](QWidget* p) -> QWidget* {
       return new TListEditRow(p, "ListCredentialEdit", "CredentialAdd", "CredentialRemove");
     }},
};

// --- Style data setters

bool value_as_bool(const TValue& value) {
  if (value.IsType<bool>()) return value.AsType<bool>();
  // A value that is neither bool nor ordinal is judged by its text, and just the word "true"
  // counts: " True " gives true, "yes" gives false.
  int64_t ordinal = 0;
  if (value.TryAsOrdinal(ordinal)) return ordinal != 0;
  const QString text = qs(value_as_text(value)).trimmed();
  return text.compare("true", Qt::CaseInsensitive) == 0;
}

QColor value_as_colour(const TValue& value) {
  int64_t argb = 0;
  value.TryAsOrdinal(argb);
  // The number is read as 0xAARRGGBB. The cast keeps the low 32 bits, so a colour held as a
  // negative signed number works too: -65536 becomes 0xFFFF0000, opaque red. fromRgba keeps the
  // alpha part, which a faint fill needs.
  return QColor::fromRgba(static_cast<QRgb>(static_cast<uint32_t>(argb)));
}

void set_text(QWidget* element, const TValue& value, const TSettingsGuiServices& services) {
  const QString text = qs(value_as_text(value));
  // The description label must be tested before QLabel, its base class. Taken as a plain label it
  // would get the text but not the update of its keyboard access to links.
  if (auto* description = dynamic_cast<TDescriptionLabel*>(element))
    description->set_description(styled_rich_text(services, text));
  else if (auto* label = dynamic_cast<QLabel*>(element))
    label->setText(label->textFormat() == Qt::RichText ? styled_rich_text(services, text) : text);
  else if (auto* button = dynamic_cast<QAbstractButton*>(element)) button->setText(text);
  else if (auto* edit = dynamic_cast<QLineEdit*>(element)) {
    // Setting an equal text again would still move the cursor to the end and drop the selection,
    // so an edit in use is left alone.
    if (edit->text() != text) edit->setText(text);
  }
}

void set_text_prompt(QWidget* element, const TValue& value, const TSettingsGuiServices&) {
  if (auto* edit = dynamic_cast<QLineEdit*>(element)) edit->setPlaceholderText(qs(value_as_text(value)));
}

void set_style_lookup(QWidget* element, const TValue& value, const TSettingsGuiServices&) {
  const std::string name = value_as_text(value);
  // An unknown icon name yields a null pixmap, which clears the label. A label's picture follows
  // its width, a button's is 16 pixels.
  if (auto* label = dynamic_cast<QLabel*>(element)) label->setPixmap(settings_icon(name, label->width()));
  else if (auto* button = dynamic_cast<QAbstractButton*>(element)) set_settings_icon(button, name, 16);
}

void set_visible(QWidget* element, const TValue& value, const TSettingsGuiServices&) {
  element->setVisible(value_as_bool(value));
}

void set_fill_colour(QWidget* element, const TValue& value, const TSettingsGuiServices&) {
  if (auto* frame = dynamic_cast<TErrorFrame*>(element)) frame->set_fill_color(value_as_colour(value));
}

void set_stroke_colour(QWidget* element, const TValue& value, const TSettingsGuiServices&) {
  if (auto* frame = dynamic_cast<TErrorFrame*>(element)) frame->set_stroke_color(value_as_colour(value));
}

void set_image_index(QWidget* element, const TValue& value, const TSettingsGuiServices& services) {
  auto* label = dynamic_cast<QLabel*>(element);
  int64_t index = -1;
  // A value that is not an ordinal leaves the present picture. An ordinal outside the list of
  // names, or a missing flag list, clears it below: with three names, 0 to 2 show a flag, -1 and 3
  // show none.
  if (!label || !value.TryAsOrdinal(index)) return;
  const bool known = services.flags && index >= 0 && index < services.flags->names().size();
  label->setPixmap(known ? services.flags->picture(services.flags->names()[static_cast<int>(index)]) : QPixmap());
}

struct TPropertySetter {
  const char* property;  // lower case
  void (*apply)(QWidget* element, const TValue& value, const TSettingsGuiServices& services);
};

// A key is everything behind the first dot of the path, so it may contain a dot itself, as
// "fill.color" does. The path is lowered before an exact comparison, and a key with a capital
// letter would never match.
const TPropertySetter kPropertySetters[] = {
    {"text", set_text},
    {"textprompt", set_text_prompt},
    {"stylelookup", set_style_lookup},
    {"visible", set_visible},
    {"fill.color", set_fill_colour},
    {"stroke.color", set_stroke_colour},
    {"imageindex", set_image_index},
};

}  // namespace

// --- Widgets of the styles

TErrorFrame::TErrorFrame(QWidget* parent) : QWidget(parent) {
  setObjectName("ErrorFrame");
  // The frame lies over the whole row. Without this attribute it would take the clicks meant for
  // the editors under it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // An explicit hide keeps the frame from appearing together with its row. It shows once its
  // "Visible" style data says so.
  hide();
  if (parent) {
    // No layout moves the frame, so it watches its parent and copies the parent's size at each
    // resize.
    parent->installEventFilter(this);
    setGeometry(parent->rect());
  }
}

void TErrorFrame::set_fill_color(const QColor& color) {
  Ffill = color;
  update();
}

void TErrorFrame::set_stroke_color(const QColor& color) {
  Fstroke = color;
  update();
}

void TErrorFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Fstroke, 2));
  painter.setBrush(Ffill);
  // The pen is 2 wide and centred on the outline, so an inset of 1 keeps the whole stroke inside
  // the widget.
  painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
}

bool TErrorFrame::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    setGeometry(parentWidget()->rect());
    // The editors are created after the frame and would be stacked above it. Raising it puts it in
    // front again.
    raise();
  }
  // False passes the event on, so the row still handles its own resize.
  return false;
}

namespace {

// Draws a button's glyph again in its text colour when its look changes.
class TGlyphTint : public QObject {
public:
  // As a child of the button the tint is freed with it, and the filter needs no removal by hand.
  explicit TGlyphTint(QAbstractButton* button) : QObject(button) { button->installEventFilter(this); }
  void set(QAbstractButton* button, QIcon shape, QSize size) {
    Fshape = std::move(shape);
    Fsize = size;
    // Invalid colours make the comparison in paint fail, so a new shape or size is drawn even when
    // the palette is unchanged.
    Fcolour = QColor();
    Fdisabled = QColor();
    paint(button);
  }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
      if (auto* button = qobject_cast<QAbstractButton*>(watched)) paint(button);
    return QObject::eventFilter(watched, event);
  }

private:
  // The glyph of a usable and of a disabled button: the button may change
  // between them after it was painted (its list disabled while rows are made).
  void paint(QAbstractButton* button) {
    // Both colours are read from named palette groups, not the current one, so the result does not
    // depend on the state the button happens to be in.
    const QColor colour = button->palette().color(QPalette::Active, QPalette::ButtonText);
    const QColor disabled = button->palette().color(QPalette::Disabled, QPalette::ButtonText);
    // A style change that leaves both colours as they were costs no redraw.
    if (Fshape.isNull() || (colour == Fcolour && disabled == Fdisabled)) return;
    Fcolour = colour;
    Fdisabled = disabled;
    QIcon icon;
    for (const auto& [mode, tint] : {std::pair{QIcon::Normal, colour}, std::pair{QIcon::Disabled, disabled}}) {
      // Ratio 3 keeps the glyph sharp on dense screens: a 16 by 16 icon is requested with 48 by 48
      // pixels, the size at which set_settings_icon renders its shapes.
      QPixmap picture = Fshape.pixmap(Fsize, 3.0);
      if (picture.isNull()) continue;
      QPainter painter(&picture);
      // SourceIn keeps the alpha of the shape and replaces its colour, so the fill below colours
      // the drawn parts and leaves the background transparent.
      painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
      painter.fillRect(picture.rect(), tint);
      // Painting must have ended before the pixmap is handed to the icon.
      painter.end();
      // With a picture for each mode QIcon chooses by itself when the button is enabled or
      // disabled.
      icon.addPixmap(picture, mode);
    }
    button->setIcon(icon);
  }
  QIcon Fshape;
  QSize Fsize;
  QColor Fcolour;
  QColor Fdisabled;
};

}  // namespace

// A button has at most one tint, found again among its children and reused. A null shape removes
// it but leaves the button's current icon in place.
void set_glyph_icon(QAbstractButton* button, const QIcon& shape, const QSize& size) {
  if (button == nullptr) return;
  // The tint has no meta-object of its own: findChild would take any child
  // (a focus ring, an animation) for it.
  TGlyphTint* tint = nullptr;
  for (QObject* child : button->children())
    if ((tint = dynamic_cast<TGlyphTint*>(child)) != nullptr) break;
  if (shape.isNull()) {
    // A tint left behind would put its glyph over the caller's own picture at the next palette
    // change.
    delete tint;
    return;
  }
  if (tint == nullptr) tint = new TGlyphTint(button);
  tint->set(button, shape, size);
}

namespace settings_qt {

QPixmap settings_icon(const std::string& name, int size) {
  QSvgRenderer& sheet = icon_sheet();
  const QString id = qs(name);
  if (name.empty() || !sheet.isValid() || !sheet.elementExists(id)) return {};
  QPixmap picture(size, size);
  // A new pixmap has undefined content. The transparent ground is also what lets the tint tell the
  // glyph from its surroundings by alpha.
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  sheet.render(&painter, id, QRectF(0, 0, size, size));
  return picture;
}

namespace {

// The glyphs drawn in their button's text colour.
bool is_glyph(const std::string& name) {
  // The comparison is exact, case included. A shape added to the sheet follows the text colour
  // only when its name is listed here as well.
  static const char* const glyphs[] = {"reset", "refresh", "add", "remove", "up", "down", "left", "right", "folder"};
  return std::any_of(std::begin(glyphs), std::end(glyphs), [&](const char* g) { return name == g; });
}

}  // namespace

void set_settings_icon(QAbstractButton* button, const std::string& name, int size) {
  if (button == nullptr) return;
  if (!is_glyph(name)) {
    // Any tint from an earlier glyph goes first, so that the coloured picture set next stays.
    set_glyph_icon(button, QIcon(), QSize());
    button->setIcon(QIcon(settings_icon(name, size)));
    return;
  }
  // The shape is rendered at three times the size, 48 pixels for a 16-pixel icon, while the icon
  // keeps its nominal size.
  set_glyph_icon(button, QIcon(settings_icon(name, size * 3)), QSize(size, size));
}

std::string value_as_text(const TValue& value) {
  if (value.IsEmpty()) return {};
  if (value.IsType<std::string>()) return value.AsType<std::string>();
  return tvalue_to_string(value, false);
}

void apply_style_data(QWidget* root, const std::string& path, const TValue& value,
                      const TSettingsGuiServices& services) {
  // The split is at the first dot: "ErrorFrame.Fill.Color" gives the element "ErrorFrame" and the
  // property "fill.color". A path without a dot names no property and is ignored.
  const size_t dot = path.find('.');
  if (dot == std::string::npos) return;
  QWidget* element = nullptr;
  if (!FindStyledControl(root, path.substr(0, dot), element)) return;
  const QString property = qs(path.substr(dot + 1)).toLower();
  for (const TPropertySetter& setter : kPropertySetters) {
    if (property == QLatin1String(setter.property)) {
      setter.apply(element, value, services);
      return;
    }
  }
}

TDescriptionLabel::TDescriptionLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::RichText);
  setWordWrap(true);
  // Links are reported through the label's signal instead of being opened by Qt, which could do
  // nothing useful with an address such as "reset".
  setOpenExternalLinks(false);
  setTextInteractionFlags(Qt::LinksAccessibleByMouse);
}

void TDescriptionLabel::set_description(const QString& html) {
  setText(html);
  // Tab reaches a description only for its links: without one it would take
  // the focus and show nothing.
  static const QRegularExpression link(QStringLiteral("<a\\s[^>]*href\\s*="), QRegularExpression::CaseInsensitiveOption);
  // The pattern wants white space after the "a" and an href within the same tag, so an anchor with
  // only a name, or a tag like "abbr", does not count as a link.
  const Qt::TextInteractionFlags flags =
      link.match(html).hasMatch() ? Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard
                                  : Qt::TextInteractionFlags(Qt::LinksAccessibleByMouse);
  // QLabel derives its focus policy from these flags, so they are touched only when the presence
  // of a link changes.
  if (textInteractionFlags() != flags) setTextInteractionFlags(flags);
}

void TDescriptionLabel::paintEvent(QPaintEvent* event) {
  QLabel::paintEvent(event);
  if (!hasFocus()) return;
  // The keyboard is on one of its links: the label shows it holds the focus.
  QStylePainter painter(this);
  QStyleOptionFocusRect option;
  option.initFrom(this);
  option.backgroundColor = palette().color(backgroundRole());
  painter.drawPrimitive(QStyle::PE_FrameFocusRect, option);
}

void TDescriptionLabel::mousePressEvent(QMouseEvent* event) {
  QLabel::mousePressEvent(event);
  // The base class sees the press first, for its link handling. The callback then runs for each
  // press, with no test here of the button or of what lies under the cursor.
  if (on_click) on_click();
}

TChoiceBox::TChoiceBox(QWidget* parent) : QComboBox(parent), Ftip(new QLabel(this)) {
  Ftip->setObjectName("tiptext");
  Ftip->setTextFormat(Qt::RichText);
  Ftip->setWordWrap(true);
  Ftip->setMargin(4);
  Ftip->hide();
}

void TChoiceBox::showPopup() {
  // The base call comes first because it creates, places and shows the container whose geometry is
  // corrected below.
  QComboBox::showPopup();
  Fopen = true;
  // The tip goes under the entries of the drop-down list. The box may size
  // its list before the list has laid out its rows (one row high then): while
  // open, the list keeps the height of the rows the box shows at most, and the
  // popup grows with the tip.
  QWidget* container = view() ? view()->parentWidget() : nullptr;
  auto* box = container ? dynamic_cast<QBoxLayout*>(container->layout()) : nullptr;
  // The tip depends on the container having a box layout. With any other the plain drop-down stays
  // as the base class showed it.
  if (box == nullptr) return;
  // Adding the tip moves it from the box into the container. Later openings find it there and do
  // not add it twice.
  if (Ftip->parentWidget() != container) box->addWidget(Ftip);
  Ftip->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  Ftip->show();
  // The frame counts at top and bottom: with a frame of 1 and rows of 20 pixels, 4 entries need 82
  // pixels, and 15 entries with at most 10 visible need 202.
  int rows_height = 2 * view()->frameWidth();
  for (int row = 0; row < std::min(count(), maxVisibleItems()); ++row) rows_height += view()->sizeHintForRow(row);
  QRect area = container->geometry();
  if (const QScreen* screen = container->screen())
    rows_height = std::min(rows_height, screen->availableGeometry().height() / 2);
  view()->setMinimumHeight(rows_height);
  box->setSizeConstraint(QLayout::SetMinimumSize);
  // Activating the layout now makes the minimum size hint read next include the new list height
  // and the tip.
  box->activate();
  // The popup only grows here: a container already taller than its contents need keeps its height.
  area.setHeight(std::max(area.height(), container->minimumSizeHint().height()));
  // Kept on the screen: a popup that would pass its bottom moves up.
  if (const QScreen* screen = container->screen()) {
    const QRect available = screen->availableGeometry();
    // The bottom is corrected before the top, so the top wins: a popup taller than the screen
    // starts at the upper edge, with its first entries in reach.
    if (area.bottom() > available.bottom()) area.moveBottom(available.bottom());
    if (area.top() < available.top()) area.moveTop(available.top());
  }
  container->setGeometry(area);
}

void TChoiceBox::hidePopup() {
  // The flag falls before the base call, so code run by the closing already sees the popup as
  // closed.
  Fopen = false;
  QComboBox::hidePopup();
  // The minimum belongs to one opening. Left in place it would distort the size of the next one,
  // perhaps with fewer entries.
  if (view()) view()->setMinimumHeight(0);
}

TFolderEdit::TFolderEdit(QWidget* parent) : QLineEdit(parent), Fbutton(new QToolButton(this)) {
  Fbutton->setObjectName("popButton");
  set_settings_icon(Fbutton, "folder", 16);
  // Without a cursor of its own the button would show the text cursor inherited from the edit.
  Fbutton->setCursor(Qt::ArrowCursor);
  Fbutton->setAutoRaise(true);
  Fbutton->setToolTip(qs(translate("Choose a folder")));
  // The right margin keeps typed text from running under the button.
  setTextMargins(0, 0, 24, 0);
}

void TFolderEdit::resizeEvent(QResizeEvent* event) {
  QLineEdit::resizeEvent(event);
  // The button is a square inset by 2 pixels: in an edit of 200 by 28 it has a side of 24 and
  // stands at x 174, y 2.
  const int side = height() - 4;
  Fbutton->setGeometry(width() - side - 2, 2, side, side);
}

}  // namespace settings_qt

QWidget* create_styled_row(const std::string& style_name, QWidget* parent) {
  const QString name = qs(style_name);
  for (const TStyleClass& style : kStyles) {
    if (name.compare(QLatin1String(style.name), Qt::CaseInsensitive) == 0) {
      QWidget* row = style.make(parent);
      // The property records the spelling of the table, not the caller's: asking for
      // "settingcheckboxstyle" records "SettingCheckboxStyle". The fallback below keeps the name
      // as it was asked for.
      row->setProperty("styleLookup", QString::fromLatin1(style.name));
      return row;
    }
  }
  auto* row = new TNavigationEntry(parent, false);
  row->setProperty("styleLookup", name);
  return row;
}

bool FindStyledControl(QWidget* root, const std::string& name, QWidget*& control) {
  control = nullptr;
  if (!root) return false;
  const QString wanted = qs(name);
  // Nearest first, so that an element of the row comes before one of the
  // same name inside an entry of its lists.
  QQueue<QWidget*> queue;
  // The root is queued like the others, so it can match itself. The queue makes the search go
  // level by level, and among widgets of equal depth the order of the child lists decides.
  queue.enqueue(root);
  while (!queue.isEmpty()) {
    QWidget* widget = queue.dequeue();
    if (widget->objectName().compare(wanted, Qt::CaseInsensitive) == 0) {
      control = widget;
      return true;
    }
    for (QObject* child : widget->children()) {
      // The check of the widget type is what makes the static cast valid, as layouts and helper
      // objects such as the icon tint are children too.
      if (child->isWidgetType()) queue.enqueue(static_cast<QWidget*>(child));
    }
  }
  return false;
}

}  // namespace zuv
