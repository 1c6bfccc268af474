// The log tree's control: painting the rows, the copy and open buttons, the
// selection.
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "core/text/core_interfaces.h"
#include "core/log/log_objects.h"
#include "core/log/qt/log_gui_qt.h"
#include "core/process/os_utils_shell.h"
#include "core/files/path_utils.h"

namespace zuv {

namespace {

// Draws the log tree's rows and handles the buttons painted inside them. The buttons are not
// widgets: one geometry function places them for painting and for hit testing alike, so both must
// be fed the same rectangle, font and open state. A press on a button is remembered and acts only
// if the release meets the same button of the same row. Copying prints the selected events in tree
// order to a replaceable clipboard object, and opening hands the event's file to a replaceable
// opener.
constexpr int kPad = 2;
constexpr int kIconSize = 16;

// Translated on each call. Geometry and painting both use it, so a button's width fits the caption
// it is drawn with.
QString copy_caption() { return QString::fromStdString(translate("Copy")); }
QString open_caption() { return QString::fromStdString(translate("Open")); }

class TApplicationClipboard final : public ILogClipboard {
public:
  void set_text(const QString& text) override {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
  }
};

// The rows from the top down to `index`: sorting by it gives the order in
// which the tree shows the rows.
std::vector<int> row_path(QModelIndex index) {
  std::vector<int> path;
  for (; index.isValid(); index = index.parent()) path.push_back(index.row());
  std::reverse(path.begin(), path.end());
  return path;
}

void draw_button(QPainter* painter, const QRect& rect, const QString& text, const QWidget* widget) {
  QStyleOptionButton button;
  button.rect = rect;
  button.text = text;
  button.state = QStyle::State_Enabled | QStyle::State_Raised;
  // The widget's own style is preferred, so that the painted buttons match a tree with a style set
  // on it.
  QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_PushButton, &button, painter, widget);
}

}  // namespace

std::shared_ptr<ILogClipboard> new_application_clipboard() { return std::make_shared<TApplicationClipboard>(); }

// ---------------------------------------------------------------------------
// Rows.

TLogRowDelegate::TGeometry TLogRowDelegate::geometry(const QRect& rect, const QFontMetrics& metrics,
                                                    bool open_visible) {
  TGeometry g;
  const int line = metrics.height();
  int left = rect.left() + kPad;
  g.icon = QRect(left, rect.top() + kPad, kIconSize, kIconSize);
  left += kIconSize + 2 * kPad;
  const int when_width = metrics.horizontalAdvance(QStringLiteral("00:00:00.000")) + 4 * kPad;
  g.when = QRect(left, rect.top() + kPad, when_width, line);
  left += when_width;

  int right = rect.right() - kPad;
  const auto button = [&](const QString& caption) {
    const int width = metrics.horizontalAdvance(caption) + 6 * kPad;
    // QRect's right edge is left + width - 1, hence the + 1. In a row 400 wide `right` starts at
    // 397, a button 40 wide covers 358 to 397, and the next one ends at 355.
    const QRect r(right - width + 1, rect.top() + kPad, width, std::min(line + 2 * kPad, rect.height() - kPad));
    right -= width + kPad;
    return r;
  };
  g.copy = button(copy_caption());
  // Without the open button the rectangle stays null, which sizeHint() tests.
  if (open_visible) g.open = button(open_caption());
  // In a narrow row the buttons can reach over the text's start; the width is then 0 instead of
  // negative.
  g.text = QRect(left, rect.top() + kPad, std::max(0, right - left), std::max(0, rect.height() - 2 * kPad));
  return g;
}

namespace {

QColor text_colour_on(const QColor& background) {
  // Relative luminance (WCAG): black text from a luminance of 0.18 up, where
  // it reads better than white.
  const auto linear = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  // Grey 0x80 gives about 0.22 and black text, grey 0x60 about 0.12 and white. At 0.18 the
  // contrast is about 4.6 to 1 with either colour, so the choice switches where they are equal.
  const double l = 0.2126 * linear(background.redF()) + 0.7152 * linear(background.greenF()) +
                   0.0722 * linear(background.blueF());
  return l >= 0.18 ? QColor(Qt::black) : QColor(Qt::white);
}

}  // namespace

void TLogRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  painter->save();
  // Text and buttons that do not fit are cut at the row's edge instead of running into its
  // neighbours.
  painter->setClipRect(option.rect);
  const QRect& r = option.rect;
  const QFontMetrics metrics(option.font);
  const QColor background = index.data(Qt::BackgroundRole).value<QBrush>().color();
  // Validity is asked separately, because a missing value converts to a default brush whose colour
  // looks like a real one.
  const bool has_background = index.data(Qt::BackgroundRole).isValid();
  if (has_background) painter->fillRect(r, background);
  const bool selected = option.state & QStyle::State_Selected;
  if (selected) {
    QColor highlight = option.palette.highlight().color();
    // Over a coloured row the highlight is half transparent, so the kind still shows and the text
    // colour chosen for that background keeps reading. Without a background it is painted in full.
    if (has_background) highlight.setAlpha(110);
    painter->fillRect(r, highlight);
  }
  painter->setFont(option.font);
  // A row of its own colour (the kinds' light backgrounds) takes the text
  // colour that reads on it, whatever the look's text colour is.
  painter->setPen(has_background ? text_colour_on(background)
                                 : option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));

  const bool open_visible = index.data(TLogTreeModel::OpenVisibleRole).toBool();
  TGeometry g = geometry(r, metrics, open_visible);
  const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
  if (!icon.isNull()) icon.paint(painter, g.icon);
  painter->drawText(g.when, Qt::AlignLeft | Qt::AlignTop, index.data(TLogTreeModel::WhenTextRole).toString());

  // Repeat and count texts at the right of the lines, before the buttons.
  for (int role : {TLogTreeModel::RepeatTextRole, TLogTreeModel::CountTextRole}) {
    const QString text = index.data(role).toString();
    if (text.isEmpty()) continue;
    const int width = metrics.horizontalAdvance(text) + 4 * kPad;
    const QRect place(g.text.right() - width + 1, g.text.top(), width, metrics.height());
    painter->drawText(place, Qt::AlignRight | Qt::AlignTop, text);
    g.text.setRight(place.left() - kPad);
  }
  painter->drawText(g.text, Qt::AlignLeft | Qt::AlignTop | Qt::TextExpandTabs,
                    index.data(Qt::DisplayRole).toString());

  const QWidget* widget = option.widget;
  draw_button(painter, g.copy, copy_caption(), widget);
  if (open_visible) draw_button(painter, g.open, open_caption(), widget);
  painter->restore();
}

QSize TLogRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QFontMetrics metrics(option.font);
  // Only a TLogTreeModel has the minimum height; with another model in between, the number of
  // lines alone decides.
  float minimum = 0;
  if (const auto* model = dynamic_cast<const TLogTreeModel*>(index.model()))
    minimum = model->settings()->Getminimum_height();
  const int lines = std::max(1, index.data(TLogTreeModel::LineCountRole).toInt());
  // Three lines in a font 16 high need 3 * 17 + 4 = 55. A minimum of 40 changes nothing there but
  // lifts a single line from 21 to 40.
  const int height = std::max(static_cast<int>(minimum), lines * (metrics.height() + 1) + 4);
  int text_width = 0;
  for (const QString& line : index.data(Qt::DisplayRole).toString().split('\n'))
    text_width = std::max(text_width, metrics.horizontalAdvance(line));
  // The rectangle has no width, so the buttons' positions mean nothing here; just their widths and
  // the right edge of the time column are used.
  const TGeometry g = geometry(QRect(0, 0, 0, height), metrics, index.data(TLogTreeModel::OpenVisibleRole).toBool());
  return QSize(g.when.right() + text_width + (g.open.isNull() ? 0 : g.open.width()) + g.copy.width() + 8 * kPad,
               height);
}

// ---------------------------------------------------------------------------
// The tree.

TZUVLogTreeview::TZUVLogTreeview(QWidget* parent)
    : QTreeView(parent),
      Fmodel(new TLogTreeModel(this)),
      Fclipboard(new_application_clipboard()),
      Fopener([](const std::string& path) { system_open(path); }) {
  setModel(Fmodel);
  setItemDelegate(new TLogRowDelegate(this));
  setHeaderHidden(true);
  // Rows differ in their number of lines, so the view has to ask for the height of each one.
  setUniformRowHeights(false);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  // The entry under kLogTreeViewStyle colours the tree itself. While its background is invalid the
  // palette stays as it was.
  const QColor base = Fmodel->row_styles()[kLogTreeViewStyle].background;
  if (base.isValid()) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, base);
    setPalette(palette);
  }
  // The pulsing rows: only the visible part is painted again.
  QObject::connect(Fmodel->background_animation(), &QVariantAnimation::valueChanged, viewport(),
                   [this] { viewport()->update(); });
}

TZUVLogTreeview::~TZUVLogTreeview() {
  // The view lets go of the model first, and the model is deleted here rather than as a child in
  // the QObject destructor, when the tree part of this object would already be gone.
  setModel(nullptr);
  delete Fmodel;
}

ILogEventPtr TZUVLogTreeview::Getselected_event() const {
  const QItemSelectionModel* selection = selectionModel();
  if (!selection) return nullptr;
  const QModelIndex current = currentIndex();
  // The current row can be unselected in an extended selection, so it is preferred only while it
  // is selected; otherwise the first selected row is taken, and null if there is none.
  if (current.isValid() && selection->isSelected(current)) return Fmodel->event_at(current);
  const QModelIndexList rows = selection->selectedRows();
  return rows.isEmpty() ? nullptr : Fmodel->event_at(rows.first());
}

// The settings report the change, which leads the model to restyle its rows.
void TZUVLogTreeview::Setitem_styles(const TLogItemStyleLookups& value) { Fmodel->settings()->Setitem_styles(value); }

void TZUVLogTreeview::copy_button_click() {
  static const std::string kHeader = "{time} {type}";
  std::string text;
  const QAbstractItemView::SelectionMode mode = selectionMode();
  if (mode == QAbstractItemView::SingleSelection || mode == QAbstractItemView::NoSelection) {
    if (const ILogEventPtr event = Getselected_event()) text = event->print(nullptr, 4, kHeader, false, true);
  } else if (const QItemSelectionModel* selection = selectionModel()) {
    QModelIndexList rows = selection->selectedRows();
    std::vector<std::pair<std::vector<int>, QModelIndex>> ordered;
    for (const QModelIndex& row : rows) ordered.emplace_back(row_path(row), row);
    // The selection comes in no dependable order. Sorting by path restores the order on screen and
    // puts a parent before its children, which the duplicate check below needs in order to skip
    // them.
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // An event printed with its selected parent is not printed again.
    const ILogDupeCheckPtr printed = new_log_dupe_check();
    for (const auto& [path, row] : ordered)
      if (const ILogEventPtr event = Fmodel->event_at(row)) text += event->print(printed, 4, kHeader, false, true);
  }
  // With nothing selected the text is empty and is still handed to the clipboard.
  // OnCopyButtonClick is called in each case, after the text was handed over.
  if (Fclipboard) Fclipboard->set_text(QString::fromStdString(text));
  if (OnCopyButtonClick) OnCopyButtonClick(this);
}

void TZUVLogTreeview::open_button_click(const QModelIndex& index) {
  const ILogEventPtr event = Fmodel->event_at(index);
  if (!event) return;
  const std::string path = event->Getfile_uri();
  // The button's visibility was cached when the row was rendered, so the path is read anew and the
  // file must exist at the moment of the click.
  if (!path.empty() && TPath::FileExists(path) && Fopener) Fopener(path);
}

QRect TZUVLogTreeview::copy_button_rect(const QModelIndex& index) const {
  if (!index.isValid()) return QRect();
  // False is right even for rows with an open button, since the copy button is placed first and
  // sits at the same spot in both cases.
  return TLogRowDelegate::geometry(visualRect(index), fontMetrics(), false).copy;
}

QRect TZUVLogTreeview::open_button_rect(const QModelIndex& index) const {
  if (!index.isValid() || !index.data(TLogTreeModel::OpenVisibleRole).toBool()) return QRect();
  return TLogRowDelegate::geometry(visualRect(index), fontMetrics(), true).open;
}

// Returns 0 for no button, 1 for copy and 2 for open. `index` is set to the row under the point
// even when no button is hit.
int TZUVLogTreeview::button_at(const QPoint& pos, QModelIndex& index) const {
  index = indexAt(pos);
  if (!index.isValid()) return 0;
  if (copy_button_rect(index).contains(pos)) return 1;
  if (open_button_rect(index).contains(pos)) return 2;
  return 0;
}

void TZUVLogTreeview::mousePressEvent(QMouseEvent* event) {
  // A button press leaves the selection as it is: the copy button copies
  // what is selected.
  QModelIndex index;
  const int button = event->button() == Qt::LeftButton ? button_at(event->position().toPoint(), index) : 0;
  // Stored for every press, so one outside the buttons also clears what an earlier press left
  // behind.
  Fpressed_button = button;
  Fpressed_index = index;
  if (button) {
    event->accept();
    return;
  }
  QTreeView::mousePressEvent(event);
}

void TZUVLogTreeview::mouseReleaseEvent(QMouseEvent* event) {
  // Reset before anything else, so one press can trigger at most one action. A press kept from
  // QTreeView has its release kept from it as well.
  const int pressed = std::exchange(Fpressed_button, 0);
  if (!pressed) {
    QTreeView::mouseReleaseEvent(event);
    return;
  }
  event->accept();
  QModelIndex index;
  // Moving off the button before letting go cancels the click, and so does another row having come
  // under the pointer.
  if (button_at(event->position().toPoint(), index) != pressed || index != Fpressed_index) return;
  if (pressed == 1)
    copy_button_click();
  else
    open_button_click(index);
}

}  // namespace zuv
