#include "tessaro_app/v1/forms/tessaro_listitem.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDoubleSpinBox>
#include <QDropEvent>
#include <QMimeData>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QListWidgetItem>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionProgressBar>
#include <QStylePainter>
#include <QSvgRenderer>
#include <QThread>
#include <QTimer>
#include <QVariant>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

#include "core/process/os_runapp_queue.h"
#include "core/process/os_utils_shell.h"
#include "core/files/path_utils.h"
#include "core/settings/qt/appsettings_gui_qt.h"
#include "core/process/threading_utils.h"
#include "tessaro_app/v1/forms/pellora_elided_label.h"
#include "tessaro_app/v1/forms/pellora_hints.h"
#include "tessaro_app/v1/forms/pellora_progress_bar.h"
#include "tessaro_app/v1/forms/pellora_themes.h"
#include "tessaro_app/v1/tessaro_gui_attention.h"
#include "tessaro_app/v1/conversion_session.h"

namespace pellora {

// The list item of a row: it owns the row's entry, and tells it when it goes.
class TTaskRowItem : public QListWidgetItem {
public:
  static constexpr int kType = QListWidgetItem::UserType + 1;
  explicit TTaskRowItem(std::shared_ptr<TTaskRowEntry> entry) : QListWidgetItem(nullptr, kType), Fentry(std::move(entry)) {
    Fentry->Fitem = this;
  }
  ~TTaskRowItem() override {
    if (Fentry->Fitem == this) Fentry->Fitem = nullptr;
  }
  const std::shared_ptr<TTaskRowEntry>& entry() const { return Fentry; }

private:
  std::shared_ptr<TTaskRowEntry> Fentry;
};

TTaskRowEntry* entry_of_item(QListWidgetItem* item) {
  return item != nullptr && item->type() == TTaskRowItem::kType ? static_cast<TTaskRowItem*>(item)->entry().get()
                                                                 : nullptr;
}

namespace {

// The converted file under its working name while it is there (a failed
// finalisation keeps it); empty otherwise.
std::string waiting_output(const std::string& working) {
  return !working.empty() && zuv::TPath::FileExists(working) ? working : std::string();
}

constexpr int kRowHeight = 64;
// The progress bar counts hundredths of a percent.
constexpr int kProgressScale = 100;
// The bar's value for a percentage (not a number: 0).
int bar_value(double percent) {
  const double clamped = std::isfinite(percent) ? std::clamp(percent, 0.0, 100.0) : 0.0;
  return static_cast<int>(clamped * kProgressScale + 0.5);
}

// A vector icon drawn centred in its widget, in the colour of its look
// (the style name's "color": the row's icons read in both looks, over a
// failed row's veil too).
class TSvgIcon : public QWidget {
public:
  TSvgIcon(const char* name, const QByteArray& svg, const char* style_name, QWidget* parent)
      : QWidget(parent), Fsvg(svg) {
    setObjectName(name);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setProperty("styleLookup", QString::fromLatin1(style_name));
  }

protected:
  // The picture is drawn again only when its size or colour changed.
  void paintEvent(QPaintEvent*) override {
    const int side = std::min(width(), height()) * 3 / 4;
    if (side <= 0) return;
    const qreal ratio = devicePixelRatioF();
    const QColor colour = palette().color(QPalette::WindowText);
    if (Fpicture.isNull() || Fpicture.size() != QSize(side, side) * ratio || Fpicture.devicePixelRatio() != ratio ||
        Fcolour != colour) {
      Fpicture = QPixmap(QSize(side, side) * ratio);
      Fpicture.setDevicePixelRatio(ratio);
      Fpicture.fill(Qt::transparent);
      QPainter shape(&Fpicture);
      shape.setRenderHint(QPainter::Antialiasing);
      // Read at the first paint: most rows never show their failure icons.
      if (!Frenderer) Frenderer = std::make_unique<QSvgRenderer>(Fsvg);
      Frenderer->render(&shape, QRectF(0, 0, side, side));
      shape.setCompositionMode(QPainter::CompositionMode_SourceIn);
      shape.fillRect(QRectF(0, 0, side, side), colour);
      Fcolour = colour;
    }
    QPainter painter(this);
    painter.drawPixmap(QPointF((width() - side) / 2.0, (height() - side) / 2.0), Fpicture);
  }

private:
  QByteArray Fsvg;
  std::unique_ptr<QSvgRenderer> Frenderer;
  QPixmap Fpicture;
  QColor Fcolour;
};

// What an empty bar's picture is drawn from, and the picture: the rows of a
// large addition come into sight together, every bar empty and alike, and
// drawing each one's picture anew would hold the window's first paint of
// them. The application owns it.
class TEmptyBarPicture : public QObject {
public:
  struct TLook {
    QSize size;
    qreal ratio = 0;
    bool enabled = false;
    Qt::LayoutDirection direction = Qt::LeftToRight;
    const QStyle* style = nullptr;
    QPalette palette;
    QString sheet;  // the application's style sheet
    QVariant look;  // the bar's style name
    int minimum = 0;
    int maximum = 0;
    bool operator==(const TLook&) const = default;
  };
  static TEmptyBarPicture& shared() {
    static QPointer<TEmptyBarPicture> kept;
    if (!kept) kept = new TEmptyBarPicture(QCoreApplication::instance());
    return *kept;
  }
  TLook look;
  QPixmap picture;

private:
  using QObject::QObject;
};

// The progress bar behind the row's text, faint so that the text stays
// readable: drawn whole into a picture that is laid on the row with the
// opacity of kRowProgressOpacity, as an opacity effect would. The picture is
// kept until the bar's size or look changes (or a step of its style's
// animation), and a new value draws again only the strip between the chunk's
// old and new end: the parts drawn over the bar (the busy marker, the texts)
// repaint it often. An effect would also lay out the whole window at each of
// its paints, which a list of many rows cannot afford.
class TFaintProgressBar : public QProgressBar {
public:
  using QProgressBar::QProgressBar;

protected:
  bool event(QEvent* event) override {
    switch (event->type()) {
      case QEvent::StyleAnimationUpdate:
      case QEvent::StyleChange:
      case QEvent::PaletteChange:
      case QEvent::FontChange:
      case QEvent::EnabledChange:
      case QEvent::LayoutDirectionChange: Fpicture = QPixmap(); break;
      default: break;
    }
    return QProgressBar::event(event);
  }

  void paintEvent(QPaintEvent*) override {
    if (width() <= 0 || height() <= 0) return;
    const qreal ratio = devicePixelRatioF();
    if (Fpicture.isNull() || Fpicture.deviceIndependentSize() != QSizeF(size()) ||
        Fpicture.devicePixelRatio() != ratio) {
      const bool empty = value() == minimum();
      TEmptyBarPicture& shared = TEmptyBarPicture::shared();
      const TEmptyBarPicture::TLook look = empty ? empty_look(ratio) : TEmptyBarPicture::TLook();
      if (empty && !shared.picture.isNull() && shared.look == look) {
        // Shared until this bar's first value is drawn into it.
        Fpicture = shared.picture;
      } else {
        Fpicture = QPixmap(size() * ratio);
        Fpicture.setDevicePixelRatio(ratio);
        draw_bar(rect());
        if (empty) {
          shared.look = look;
          shared.picture = Fpicture;
        }
      }
    } else if (Fpainted_value != value()) {
      // A poll moves the chunk's end: only the strip it crossed is drawn
      // again, not the whole row's width.
      draw_bar(bar_change_rect(this, Fpainted_value, value()));
    }
    Fpainted_value = value();
    QPainter painter(this);
    painter.setOpacity(kRowProgressOpacity);
    painter.drawPixmap(0, 0, Fpicture);
  }

private:
  TEmptyBarPicture::TLook empty_look(qreal ratio) const {
    const auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    return {size(),      ratio,     isEnabled(), layoutDirection(), style(),
            palette(),   app ? app->styleSheet() : QString(), property("styleLookup"), minimum(), maximum()};
  }

  // Draws `part` of the picture again, at the bar's value. The bar is drawn
  // on a picture of the part's size, moved to its place, then laid in: the
  // style sets clips of its own, which would draw past the part over what is
  // there already.
  void draw_bar(const QRect& part) {
    const QRect area = part.intersected(rect());
    if (area.isEmpty()) return;
    QStyleOptionProgressBar option;
    initStyleOption(&option);
    if (area == rect()) {
      Fpicture.fill(Qt::transparent);
      QStylePainter bar(&Fpicture, this);
      bar.drawControl(QStyle::CE_ProgressBar, option);
      return;
    }
    const qreal ratio = Fpicture.devicePixelRatio();
    QPixmap piece(area.size() * ratio);
    piece.setDevicePixelRatio(ratio);
    piece.fill(Qt::transparent);
    {
      QStylePainter bar(&piece, this);
      bar.translate(-area.topLeft());
      bar.drawControl(QStyle::CE_ProgressBar, option);
    }
    QPainter lay(&Fpicture);
    lay.setCompositionMode(QPainter::CompositionMode_Source);
    lay.drawPixmap(area.topLeft(), piece);
  }

  QPixmap Fpicture;
  int Fpainted_value = 0;
};

const QByteArray kWaitForThumbSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><circle cx="12" cy="12" r="9" fill="none")"
    R"( stroke="#000" stroke-width="2"/><path d="M12 7v5l3 3" fill="none" stroke="#000" stroke-width="2")"
    R"( stroke-linecap="round"/></svg>)";
const QByteArray kUnknownFormatSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M6 2h8l5 5v15H6z" fill="none")"
    R"( stroke="#000" stroke-width="2"/><path d="M10 11a2.5 2.5 0 1 1 3 2.4V15M12.5 18v.5" fill="none")"
    R"( stroke="#000" stroke-width="2" stroke-linecap="round"/></svg>)";
const QByteArray kNoVideoTrackSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><rect x="3" y="6" width="13" height="12" rx="2")"
    R"( fill="none" stroke="#000" stroke-width="2"/><path d="M16 10l5-3v10l-5-3M3 3l18 18" fill="none")"
    R"( stroke="#000" stroke-width="2" stroke-linecap="round"/></svg>)";

QString qt(const std::string& text) { return QString::fromStdString(text); }

// Keeps dropped files out of a name box: the drag goes on to the list and
// the window, which add them as sources; dropped text still edits the name.
class TNoUrlDrops : public QObject {
public:
  using QObject::QObject;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove:
      case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        if (drop->mimeData() == nullptr || !drop->mimeData()->hasUrls()) break;
        drop->ignore();
        return true;
      }
      default: break;
    }
    return QObject::eventFilter(watched, event);
  }
};

// A widget's look by style name; the application's style sheet selects on it.
void set_style(QWidget* widget, const char* style_name) {
  if (!widget) return;
  if (widget->property("styleLookup").toString() == QLatin1String(style_name)) return;
  widget->setProperty("styleLookup", QString::fromLatin1(style_name));
  // A widget not shown yet takes its look when it is first polished: polishing
  // it here too would match the style sheet's rules twice for each new row.
  if (!widget->testAttribute(Qt::WA_WState_Polished)) return;
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
}

// A row's choice list. Its list of choices is made and given its look when it
// first opens: making it (QComboBox::view) costs more than the rest of a row,
// and most rows never open theirs.
class TRowCombo : public QComboBox {
public:
  using QComboBox::QComboBox;

  void showPopup() override {
    set_style(view(), "ZUVTargetSelectionListBoxStyle");
    QComboBox::showPopup();
  }
};

// A standard picture of the style, read once per style: reading the
// pictures again for each row's buttons costs more than the rest of the row.
QIcon standard_icon(QStyle* style, QStyle::StandardPixmap pixmap) {
  static QPointer<QStyle> read_with;
  static std::map<QStyle::StandardPixmap, QIcon> icons;
  if (read_with != style) {
    icons.clear();
    read_with = style;
  }
  auto it = icons.find(pixmap);
  if (it == icons.end()) it = icons.emplace(pixmap, style->standardIcon(pixmap)).first;
  return it->second;
}

// The settings button's picture: three sliders, each with its knob. Drawn
// once, large: it is the shape of the button's glyph.
const QIcon& settings_icon() {
  static const QIcon icon = [] {
    const QByteArray svg =
        R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><g fill="none" stroke="#000")"
        R"( stroke-width="2" stroke-linecap="round"><path d="M3 6h2.5M10.5 6H21M3 12h9.5M17.5 12H21M3 18h4.5)"
        R"(M12.5 18H21"/><circle cx="8" cy="6" r="2.5"/><circle cx="15" cy="12" r="2.5"/>)"
        R"(<circle cx="10" cy="18" r="2.5"/></g></svg>)";
    QSvgRenderer renderer(svg);
    QPixmap picture(96, 96);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, 96, 96));
    painter.end();
    return QIcon(picture);
  }();
  return icon;
}

// The pictures of the row's buttons, by their style names.
void set_button_icon(QToolButton* button, const char* style_name) {
  if (std::string_view(style_name) == "ItemButtonStyleSettings") {
    zuv::set_glyph_icon(button, settings_icon(), button->iconSize());
    return;
  }
  static const std::pair<const char*, QStyle::StandardPixmap> icons[] = {
      {"ItemButtonStyleGo", QStyle::SP_MediaPlay},
      {"ItemButtonStyleWait", QStyle::SP_MediaPause},
      {"ItemButtonStyleStop", QStyle::SP_MediaStop},
      {"ItemButtonStylePlay", QStyle::SP_DialogOpenButton},
      {"ItemSmallButtonStyleClose", QStyle::SP_TitleBarCloseButton},
      {"ItemSmallButtonStylePlay", QStyle::SP_MediaSeekForward},
      {"ItemSmallButtonStyleInfo", QStyle::SP_MessageBoxInformation},
  };
  for (const auto& [name, pixmap] : icons) {
    if (std::string_view(name) == style_name) {
      zuv::set_glyph_icon(button, standard_icon(button->style(), pixmap), button->iconSize());
      return;
    }
  }
}

void set_style(QToolButton* button, const char* style_name) {
  set_style(static_cast<QWidget*>(button), style_name);
  set_button_icon(button, style_name);
}

void hint(QWidget* widget, const char* text) { set_hint(widget, zuv::translate(text)); }

QWidget* make_panel(const char* name, QWidget* parent) {
  auto* panel = new QWidget(parent);
  panel->setObjectName(name);
  return panel;
}

QToolButton* make_button(const char* name, const char* style_name, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setAutoRaise(true);
  set_style(button, style_name);
  return button;
}

std::mutex& opener_mutex() {
  static std::mutex mutex;
  return mutex;
}
TTessaroItem::TOpener& opener_slot() {
  static TTessaroItem::TOpener opener;
  return opener;
}
// The openers' threads; joined when the program ends.
zuv::TOwnedThreads& opener_threads() {
  static zuv::TOwnedThreads threads{"TTessaroItem"};
  return threads;
}

}  // namespace

TTessaroItem::TTessaroItem(std::shared_ptr<TTaskRowEntry> entry)
    : QWidget(nullptr), Fentry(std::move(entry)), Fsession(Fentry->session()) {
  setObjectName("TTessaroItem");
  setProperty("styleLookup", QStringLiteral("ListItemStyleConvert"));
  setFixedHeight(kRowHeight);
  build_parts();
  prepare_editors();
  if (const Ptask_view shown = view()) FinalNameEdit->setText(qt(shown->final_name()));
  DoRefreshThumbnail();
  draw(Fentry->display());
}

TTessaroItem::~TTessaroItem() = default;

void TTessaroItem::build_parts() {
  auto* stack = new QGridLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);

  auto* background = make_panel("background", this);
  background->setAttribute(Qt::WA_StyledBackground);
  stack->addWidget(background, 0, 0);

  ProgressBarDL = new TFaintProgressBar(this);
  ProgressBarDL->setObjectName("ProgressBarDL");
  set_style(ProgressBarDL, "ItemConvertProgressStyle");
  ProgressBarDL->setRange(0, 100 * kProgressScale);
  ProgressBarDL->setValue(0);
  ProgressBarDL->setTextVisible(false);
  ProgressBarDL->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  stack->addWidget(ProgressBarDL, 0, 0);

  ErrorLayer = make_panel("ErrorLayer", this);
  ErrorLayer->setAttribute(Qt::WA_StyledBackground);
  ErrorLayer->setAttribute(Qt::WA_TransparentForMouseEvents);
  // A red veil that suits both looks.
  set_style(ErrorLayer, "ItemErrorLayerStyle");
  ErrorLayer->hide();
  stack->addWidget(ErrorLayer, 0, 0);

  auto* content = make_panel("content", this);
  stack->addWidget(content, 0, 0);
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);

  // Thumbnail and its icons, one over the other.
  auto* thumb = make_panel("LayoutThumb", content);
  thumb->setFixedSize(kRowHeight, kRowHeight);
  auto* thumb_stack = new QGridLayout(thumb);
  thumb_stack->setContentsMargins(0, 0, 0, 0);
  ImageThumb = new QLabel(thumb);
  ImageThumb->setObjectName("ImageThumb");
  ImageThumb->setAlignment(Qt::AlignCenter);
  ImageThumb->setScaledContents(false);
  thumb_stack->addWidget(ImageThumb, 0, 0);
  SvgWaitForThumb = new TSvgIcon("SvgWaitForThumb", kWaitForThumbSvg, "IconStyleMuted", thumb);
  SvgUnknownFormat = new TSvgIcon("SvgUnknownFormat", kUnknownFormatSvg, "IconStyleAlert", thumb);
  SvgNoVideoTrack = new TSvgIcon("SvgNoVideoTrack", kNoVideoTrackSvg, "IconStyleAlert", thumb);
  for (QWidget* icon : {SvgWaitForThumb, SvgUnknownFormat, SvgNoVideoTrack}) {
    icon->hide();
    thumb_stack->addWidget(icon, 0, 0);
  }
  auto* pending = make_panel("LayoutPendingAnimation", thumb);
  auto* pending_box = new QVBoxLayout(pending);
  pending_box->setContentsMargins(8, 0, 8, 0);
  AniIndicatorPending = new TBusyMarker(pending);
  AniIndicatorPending->setObjectName("AniIndicatorPending");
  set_style(AniIndicatorPending, "aniProbing");
  AniIndicatorPending->setFixedHeight(6);
  AniIndicatorPending->hide();
  pending_box->addWidget(AniIndicatorPending, 0, Qt::AlignBottom);
  thumb_stack->addWidget(pending, 0, 0);
  row->addWidget(thumb);

  // Centre: final name over the info button and the detail line.
  auto* center = make_panel("LayoutCenter", content);
  auto* center_box = new QVBoxLayout(center);
  center_box->setContentsMargins(0, 2, 0, 2);
  center_box->setSpacing(2);
  FinalNameEdit = new QLineEdit(center);
  FinalNameEdit->setObjectName("FinalNameEdit");
  set_style(FinalNameEdit, "ItemFinalNameEditStyle");
  FinalNameEdit->installEventFilter(new TNoUrlDrops(FinalNameEdit));
  center_box->addWidget(FinalNameEdit);
  // In the name box's place while that is hidden: which source the row is.
  LabelSource = new TElidedLabel(center);
  LabelSource->setObjectName("LabelSource");
  set_style(LabelSource, "TargetExitStyleText");
  LabelSource->setTextFormat(Qt::PlainText);
  LabelSource->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  LabelSource->hide();
  center_box->addWidget(LabelSource);
  auto* detail_line = new QHBoxLayout();
  ButtonInfo = make_button("ButtonInfo", "ItemSmallButtonStyleInfo", center);
  detail_line->addWidget(ButtonInfo);
  // The line ends with "…" where the row cuts it; its tooltip holds the whole.
  LabelDetail = new TElidedLabel(center);
  LabelDetail->setObjectName("LabelDetail");
  set_style(LabelDetail, "ItemTextLabelStyle");
  LabelDetail->setWordWrap(false);
  LabelDetail->setTextFormat(Qt::PlainText);
  LabelDetail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  detail_line->addWidget(LabelDetail, 1);
  center_box->addLayout(detail_line);
  row->addWidget(center, 1);

  // Settings panel: the editors (folded away) and their button.
  LayoutSettings = make_panel("LayoutSettings", content);
  LayoutSettings->setFixedWidth(kRowHeight);
  auto* settings_box = new QHBoxLayout(LayoutSettings);
  settings_box->setContentsMargins(0, 0, 0, 0);
  settings_box->setSpacing(0);
  LayoutSpeedSettings = make_panel("LayoutSpeedSettings", LayoutSettings);
  LayoutSpeedSettings->setFixedWidth(548);
  auto* editors = new QHBoxLayout(LayoutSpeedSettings);
  editors->setContentsMargins(2, 0, 2, 0);
  CbProfile = new TRowCombo(LayoutSpeedSettings);
  CbProfile->setObjectName("CbProfile");
  set_style(CbProfile, "ZUVTargetSelectionComboStyle");
  CbPreset = new TRowCombo(LayoutSpeedSettings);
  CbPreset->setObjectName("CbPreset");
  set_style(CbPreset, "ZUVTargetSelectionComboStyle");
  SbQuality = new QDoubleSpinBox(LayoutSpeedSettings);
  SbQuality->setObjectName("SbQuality");
  set_style(SbQuality, "SpinBoxfastsettingsStyle");
  SbQuality->setKeyboardTracking(false);
  SbQuality->setSuffix(QStringLiteral(" %"));
  SbSizeMB = new QSpinBox(LayoutSpeedSettings);
  SbSizeMB->setObjectName("SbSizeMB");
  set_style(SbSizeMB, "SpinBoxfastsettingsStyle");
  SbSizeMB->setKeyboardTracking(false);
  SbSizeMB->setSuffix(QStringLiteral(" MB"));
  editors->addWidget(CbProfile, 3);
  editors->addWidget(CbPreset, 2);
  editors->addWidget(SbQuality, 1);
  editors->addWidget(SbSizeMB, 1);
  LayoutSpeedSettings->hide();
  settings_box->addWidget(LayoutSpeedSettings);
  ButtonSettings = make_button("ButtonSettings", "ItemButtonStyleSettings", LayoutSettings);
  ButtonSettings->setFixedSize(kRowHeight, kRowHeight);
  settings_box->addWidget(ButtonSettings);
  row->addWidget(LayoutSettings);

  // Right: delete (or play while converting) and go.
  auto* right = make_panel("LayoutRightButtons", content);
  right->setFixedWidth(85);
  auto* right_box = new QHBoxLayout(right);
  right_box->setContentsMargins(2, 0, 2, 0);
  ButtonRemove = make_button("ButtonRemove", "ItemSmallButtonStyleClose", right);
  ButtonRemove->setFixedSize(24, 24);
  ButtonGo = make_button("ButtonGo", "ItemButtonStyleGo", right);
  ButtonGo->setFixedSize(48, 48);
  hint(ButtonGo, "Start conversion");
  show_fixed_texts();
  right_box->addWidget(ButtonRemove, 0, Qt::AlignTop);
  right_box->addWidget(ButtonGo, 0, Qt::AlignVCenter);
  row->addWidget(right);

  TimerUpdate = new QTimer(this);
  TimerUpdate->setObjectName("TimerUpdate");
  TimerUpdate->setInterval(500);

  connect(ButtonGo, &QToolButton::clicked, this, [this] { go_click(); });
  connect(ButtonRemove, &QToolButton::clicked, this, [this] { remove_click(); });
  connect(ButtonInfo, &QToolButton::clicked, this, [this] { info_click(); });
  connect(ButtonSettings, &QToolButton::clicked, this, [this] { toggle_settings_panel(); });
  connect(FinalNameEdit, &QLineEdit::editingFinished, this, [this] { final_name_edited(); });
  connect(TimerUpdate, &QTimer::timeout, this, [this] { DoRefreshWaitDescription(); });
}

Pconversion_task TTessaroItem::task() const { return Fentry->task(); }

Ptask_view TTessaroItem::view() const { return Fentry->view(); }

QListWidgetItem* TTessaroItem::list_item() const { return Fentry->list_item(); }

zuv::TResult TTessaroItem::command(const TCommand& call) {
  const Ptask_view task = view();
  const auto session = Fsession.lock();
  if (!task || !session) return zuv::TResult::failure(zuv::translate("The conversion is no longer in the list"));
  return call(*session, task->hash());
}

void TTessaroItem::show_refusal(const zuv::TResult& result) {
  if (!result.ok()) set_label(result.reason(), result.reason());
}

std::shared_ptr<zuv::ITaskGuiAdapter> TTessaroItem::adapter() const { return Fentry; }

bool TTessaroItem::is_removing() const { return Fentry->is_removing(); }

void TTessaroItem::set_label(const std::string& text, const std::string& whole) {
  Fentry->set_line(text, whole);
  Fentry->draw();
}

namespace {

// Which file a task is about, for a row that shows no name box: a single
// file by its name, a disc or a run of parts by its title.
std::string source_name(const TTaskSnapshot& task) {
  const TMedia_source& source = task.source;
  if (source.source_type == eMediaSourceType::media_source_file && source.medias.size() == 1)
    return zuv::TPath::ExtractFileName(source.medias.front());
  if (!source.display_title.empty()) return source.display_title;
  const std::string first = media_source_first_file(source);
  return first.empty() ? task.target_name : zuv::TPath::ExtractFileName(first);
}

// What a part does in a state: shown, hidden, or left as it was.
enum class EShow : uint8_t { keep, show, hide };
// What the detail line tells.
enum class ELine : uint8_t {
  keep,           // what it told before
  text,           // the look's text
  probe_failure,  // the failure's reason, else the look's text
  stop,           // a stop the user asked for, else the look's text with the failure's reason
  failure,        // the look's text with the failure's reason
  media,          // what the conversion will make
  no_video,       // the look's text, then what the conversion will make
  wait,           // why the queued start waits
  completed,      // the look's text with the folder the converted file is in
};

// How a row looks in a state; what a look does not name stays as it was.
struct TRowLook {
  EShow pending = EShow::keep;
  EShow error_layer = EShow::keep;
  EShow wait_icon = EShow::keep;
  EShow unknown_icon = EShow::keep;
  EShow no_video_icon = EShow::keep;
  EShow thumb = EShow::keep;
  EShow go = EShow::keep;
  EShow remove = EShow::keep;
  EShow settings = EShow::keep;
  EShow name_box = EShow::keep;
  const char* go_style = nullptr;  // the button's look and hint; nullptr: as they were
  const char* go_hint = nullptr;
  const char* remove_style = nullptr;
  const char* remove_hint = nullptr;
  int progress = -1;  // percent; -1: as it was
  ELine line = ELine::keep;
  const char* text = nullptr;
  bool go_while_kept = false;  // go only while the converted file waits under its working name
  bool final_name = false;     // the name box shows the task's final name again
};

constexpr EShow S = EShow::show, H = EShow::hide;
constexpr const char* kDelete = "Delete this conversion task";
constexpr const char* kPlay = "Play the converted video";

// The row's looks, by state; a ready task without video has its own.
constexpr TRowLook kNew{.pending = S, .error_layer = H, .wait_icon = H, .unknown_icon = H, .no_video_icon = H,
                        .thumb = H, .go = H, .remove = H, .settings = H,
                        .line = ELine::text, .text = "ready to parse information"};
constexpr TRowLook kProbeQueued{.pending = S, .wait_icon = S, .unknown_icon = H, .no_video_icon = H, .thumb = H,
                                .go = H, .remove = H, .settings = H,
                                .line = ELine::text, .text = "Please wait ..."};
constexpr TRowLook kProbing{.pending = S, .go = H, .remove = H, .settings = H,
                            .line = ELine::text, .text = "Please wait, parsing the source ..."};
constexpr TRowLook kProbeFailed{.pending = H, .error_layer = S, .wait_icon = H, .unknown_icon = S,
                                .no_video_icon = H, .thumb = H, .go = H, .remove = S, .settings = H, .name_box = H,
                                .remove_hint = kDelete,
                                .line = ELine::probe_failure,
                                .text = "Source analysis failed: not a readable audio or video file"};
constexpr TRowLook kNoContent{.pending = H, .error_layer = S, .wait_icon = H, .unknown_icon = S, .no_video_icon = H,
                              .thumb = H, .go = H, .remove = S, .settings = H, .name_box = H,
                              .remove_hint = kDelete,
                              .line = ELine::probe_failure, .text = "No audio or video content found"};
constexpr TRowLook kReady{.pending = H, .error_layer = H, .wait_icon = H, .unknown_icon = H, .no_video_icon = H,
                          .go = S, .remove = S, .settings = S,
                          .go_style = "ItemButtonStyleGo", .go_hint = "Start conversion", .remove_hint = kDelete,
                          .progress = 0, .line = ELine::media};
constexpr TRowLook kReadyWithoutVideo{.pending = H, .error_layer = S, .wait_icon = H, .unknown_icon = H,
                                      .no_video_icon = S, .go = H, .remove = S, .settings = H, .name_box = H,
                                      .remove_hint = kDelete,
                                      .progress = 0, .line = ELine::no_video, .text = "No video track to convert"};
constexpr TRowLook kConvertQueued{.error_layer = H, .go = S, .remove = H, .settings = H,
                                  .go_style = "ItemButtonStyleWait", .go_hint = "Stop conversion",
                                  .progress = 0, .line = ELine::wait};
constexpr TRowLook kConverting{.pending = H, .error_layer = H, .go = S, .remove = S, .settings = H,
                               .go_style = "ItemButtonStyleStop", .go_hint = "Stop conversion",
                               .remove_style = "ItemSmallButtonStylePlay",
                               .remove_hint = "Try to play the converted file as it is being worked on",
                               .line = ELine::text, .text = "Conversion started"};
constexpr TRowLook kStopped{.pending = H, .error_layer = S, .go = S, .remove = S, .settings = S,
                            .go_style = "ItemButtonStyleGo", .go_hint = "Retry the conversion",
                            .remove_style = "ItemSmallButtonStyleClose", .remove_hint = kDelete,
                            .line = ELine::stop, .text = "Conversion failed"};
constexpr TRowLook kConverted{.pending = H, .error_layer = H, .go = H, .remove = H, .settings = S,
                              .progress = 100, .line = ELine::text, .text = "Conversion done, finalizing ..."};
// Finalising keeps what converted showed.
constexpr TRowLook kFinalising{};
// A completed task names the folder its file is in, and what its conversion
// found, when it found something (its source changed while it was converted).
constexpr TRowLook kCompleted{.pending = H, .error_layer = H, .go = S, .remove = S, .settings = S,
                              .go_style = "ItemButtonStylePlay", .go_hint = kPlay,
                              .remove_style = "ItemSmallButtonStyleClose", .remove_hint = kDelete,
                              .progress = 100, .line = ELine::completed,
                              .text = "Conversion completed. The file is in the folder \"%s\"", .final_name = true};
constexpr TRowLook kFinaliseFailed{.pending = H, .error_layer = S, .remove = S, .settings = S,
                                   .go_style = "ItemButtonStyleGo", .go_hint = kPlay,
                                   .remove_style = "ItemSmallButtonStyleClose", .remove_hint = kDelete,
                                   .progress = 0, .line = ELine::failure, .text = "Finalisation failed",
                                   .go_while_kept = true};
constexpr TRowLook kInvalid{.pending = H, .error_layer = S, .go = H, .remove = S, .settings = H, .name_box = H,
                            .remove_style = "ItemSmallButtonStyleClose", .remove_hint = kDelete,
                            .progress = 0, .line = ELine::failure, .text = "Generic error encountered"};

const TRowLook& look_of(ETaskState state, bool has_video) {
  switch (state) {
    case ts_new: return kNew;
    case ts_probe_queued: return kProbeQueued;
    case ts_probing: return kProbing;
    case ts_probe_failed: return kProbeFailed;
    case ts_no_content: return kNoContent;
    case ts_ready: return has_video ? kReady : kReadyWithoutVideo;
    case ts_convert_queued: return kConvertQueued;
    case ts_converting: return kConverting;
    case ts_stopped: return kStopped;
    case ts_converted: return kConverted;
    case ts_finalising: return kFinalising;
    case ts_completed: return kCompleted;
    case ts_finalise_failed: return kFinaliseFailed;
    case ts_invalid: return kInvalid;
  }
  return kFinalising;
}

void apply_show(bool& shown, EShow show) {
  if (show != EShow::keep) shown = show == EShow::show;
}

bool polls(ETaskState state) { return state == ts_convert_queued || state == ts_converting; }

}  // namespace

// --- The entry

TTaskRowEntry::TTaskRowEntry(QListWidget* list, Pconversion_task task, std::weak_ptr<IConversionSession> session)
    : Nmconvert(std::move(task)), Fview(task_view(Nmconvert)), Fsession(std::move(session)), Flist(list) {}

TTaskRowEntry::~TTaskRowEntry() = default;

Pconversion_task TTaskRowEntry::task() const {
  std::shared_lock lock(Fmrew);
  return Nmconvert;
}

Ptask_view TTaskRowEntry::view() const {
  std::shared_lock lock(Fmrew);
  return Fview;
}

bool TTaskRowEntry::is_removing() const {
  std::shared_lock lock(Fmrew);
  return Fremoving;
}

QListWidgetItem* TTaskRowEntry::list_item() const {
  // An item its list gave away or freed is no longer the row's.
  if (!Flist || Fitem == nullptr || Flist->row(Fitem) < 0) return nullptr;
  return Fitem;
}

void TTaskRowEntry::set_line(const std::string& text, const std::string& whole) {
  Fdisplay.line = text;
  Fdisplay.line_whole = whole;
}

void TTaskRowEntry::set_failure(const TTaskFailure& failure, const std::string& what) {
  set_told(what, failure.failed() ? failure.reason : std::string());
}

void TTaskRowEntry::set_told(const std::string& what, const std::string& told) {
  const std::string headline = headline_of(told);
  if (headline.empty()) {
    set_line(what, what);
    return;
  }
  set_line(zuv::translate_fmt("%s: %s", what, headline), zuv::translate_fmt("%s: %s", what, told));
}

void TTaskRowEntry::draw() {
  if (Frow) Frow->draw(Fdisplay);
}

void TTaskRowEntry::show_status() {
  const Ptask_view task = view();
  if (is_removing() || !task) return;
  show_status(task->status());
}

void TTaskRowEntry::show_status(const TTaskStatus& status) {
  Ptask_view task;
  {
    std::shared_lock lock(Fmrew);
    if (Fremoving) return;
    task = Fview;
  }
  if (!task) return;
  // A notice older than the status shown (they come on the engine's threads)
  // shows nothing.
  if (status.serial < Fshown_serial) return;
  Fshown_serial = status.serial;
  const ETaskState state = status.state;
  // What else the row shows, read at once: the status is the notice's.
  const TTaskSnapshot seen = task->snapshot(false);
  const TRowLook& look = look_of(state, state != ts_ready || seen.have_video_size);
  TRowDisplay& shown = Fdisplay;
  apply_show(shown.pending, look.pending);
  apply_show(shown.error_layer, look.error_layer);
  apply_show(shown.wait_icon, look.wait_icon);
  apply_show(shown.unknown_icon, look.unknown_icon);
  apply_show(shown.no_video_icon, look.no_video_icon);
  apply_show(shown.thumb, look.thumb);
  if (look.go_style) shown.go_style = look.go_style;
  // Play opens the output under its working name while it is there.
  apply_show(shown.go, look.go_while_kept ? (waiting_output(seen.working_output_path).empty() ? H : S) : look.go);
  if (look.go_hint) shown.go_hint = look.go_hint;
  if (look.remove_style) shown.remove_style = look.remove_style;
  apply_show(shown.remove, look.remove);
  if (look.remove_hint) shown.remove_hint = look.remove_hint;
  apply_show(shown.settings, look.settings);
  apply_show(shown.name_box, look.name_box);
  if (look.progress >= 0) {
    shown.progress = look.progress * kProgressScale;
  } else if (shown.state == ts_converting && state != ts_converting && (!Frow || !Frow->Fin_sight)) {
    // A conversion that ended out of sight, whose progress nothing polled:
    // the bar stays where it got to.
    const double percent = seen.progress.percent;
    shown.progress = bar_value(percent);
  }
  const std::string text = look.text && look.line != ELine::completed ? zuv::translate(look.text) : std::string();
  switch (look.line) {
    case ELine::keep: break;
    // Wherever the target was written (the settings' folder, the source's,
    // one chosen at the target question).
    case ELine::completed:
      set_told(zuv::translate_fmt(look.text, zuv::TPath::ExtractDirectory(seen.target_path, false)),
               status.note.text);
      break;
    case ELine::text: set_line(text); break;
    case ELine::probe_failure:
      // The probe has ended: why nothing can be converted, its own reason, else the state's text.
      if (const std::string reason = status.failure.failed() ? status.failure.headline() : std::string();
          !reason.empty())
        set_line(reason, status.failure.reason);
      else
        set_line(text, text);
      break;
    case ELine::stop:
      if (status.stop_reason == EconversionStopReason::stop_reason_user_request)
        set_line(zuv::translate("Conversion failed: User cancelled"));
      else if (status.failure.failed())
        set_failure(status.failure, text);
      else if (status.stop_reason == EconversionStopReason::stop_reason_unrecoverable_error)
        set_line(zuv::translate("Conversion failed: Unrecoverable error"),
                 zuv::translate("Conversion failed: Unrecoverable error"));
      else
        set_line(text, text);
      break;
    case ELine::failure: set_failure(status.failure, text); break;
    case ELine::media: set_line(TTessaroItem::media_description(seen)); break;
    case ELine::no_video:
      // The probe has ended: the line tells what was found instead of
      // asking the user to wait.
      set_line(zuv::translate_fmt("%s: %s", text, TTessaroItem::media_description(seen)));
      break;
    // The reason of the wait changes (the load, the start spacing, a busy
    // encoder): the line follows it.
    case ELine::wait: show_wait(task); break;
  }
  shown.state = state;
  // The panel and the name box stay shown where the table shows them, but
  // cannot change what a queued, running or finishing conversion uses.
  shown.editable = settings_editable(state);
  // Which source the row is, in the name box's place while that is hidden.
  shown.source_name = shown.name_box ? std::string() : source_name(seen);
  if (!Frow) return;
  if (look.final_name) Frow->FinalNameEdit->setText(qt(seen.target_name));
  Frow->draw(shown);
}

void TTaskRowEntry::show_wait(const Ptask_view& task) {
  std::shared_ptr<zuv::IRunJobAuthorization> auth;
  if (!task->waiting_authorization(auth) || !auth) {
    // Nothing holds the start back any more: no earlier reason stays.
    set_line(zuv::translate("Please wait ..."));
    return;
  }
  const auto state = auth->auth_state();
  if (state == zuv::ERunJobAuthorizationState::rjas_wait_time_unknown ||
      state == zuv::ERunJobAuthorizationState::rjas_wait_time_known)
    set_line(auth->wait_description());
}

void TTaskRowEntry::handle_translation_changed() {
  if (is_removing()) return;
  if (Frow) {
    Frow->handle_translation_changed();
    return;
  }
  // Composed again when the row is next drawn.
  Fstale_texts = true;
}

void TTaskRowEntry::show_pending(bool visible) {
  if (is_removing()) return;
  Fdisplay.pending = visible;
  draw();
}

TTessaroItem* TTaskRowEntry::make_row() {
  if (Frow) return Frow;
  QListWidgetItem* item = list_item();
  if (is_removing() || !item) return nullptr;
  const std::shared_ptr<TTaskRowEntry> self = Fself.lock();
  auto* row = new TTessaroItem(self);
  Frow = row;
  Flist->setItemWidget(item, row);
  if (Fstale_texts) {
    Fstale_texts = false;
    row->handle_translation_changed();
  } else if (polls(Fdisplay.state)) {
    // Where the conversion is now, or why it waits now.
    row->DoRefreshWaitDescription();
  }
  row->follow_timer();
  return row;
}

void TTaskRowEntry::drop_row() {
  QPointer<TTessaroItem> row = Frow;
  if (!row) return;
  Frow = nullptr;
  row->retire();
  row->hide();
  // The list hands the widget to deleteLater.
  if (QListWidgetItem* item = list_item(); item && Flist->itemWidget(item) == row)
    Flist->removeItemWidget(item);
  else
    row->deleteLater();
}

bool TTaskRowEntry::scroll_into_view() {
  QListWidgetItem* item = list_item();
  if (is_removing() || !item) return false;
  Flist->scrollToItem(item, QAbstractItemView::PositionAtTop);
  return true;
}

bool TTaskRowEntry::remove() {
  // Deleting the item may free the entry: it is held until the end.
  const std::shared_ptr<TTaskRowEntry> self = Fself.lock();
  Pconversion_task task;
  {
    std::unique_lock lock(Fmrew);
    if (Fremoving) return true;
    Fremoving = true;
    task = Nmconvert;
  }
  QListWidgetItem* item = list_item();
  if (!item) return false;
  if (Frow) Frow->retire();
  show_task_in_row(task, nullptr, self);
  // The list hands the widget to deleteLater: a click that removed it returns safely.
  delete item;
  return true;
}

void TTaskRowEntry::remove_from_gui() {
  // The repository may delete a task on a worker thread: the removal is
  // then posted to the GUI thread.
  if (QThread::currentThread() == qApp->thread()) {
    remove();
    return;
  }
  const std::weak_ptr<TTaskRowEntry> weak = Fself;
  QMetaObject::invokeMethod(
      qApp,
      [weak] {
        if (const auto entry = weak.lock()) entry->remove();
      },
      Qt::QueuedConnection);
}

// --- The widget

void TTessaroItem::draw(const TRowDisplay& shown) {
  TRowDisplay& drawn = Fdrawn;
  const auto part = [](QWidget* widget, bool& was, bool now) {
    if (was == now) return;
    widget->setVisible(now);
    was = now;
  };
  part(AniIndicatorPending, drawn.pending, shown.pending);
  part(ErrorLayer, drawn.error_layer, shown.error_layer);
  part(SvgWaitForThumb, drawn.wait_icon, shown.wait_icon);
  part(SvgUnknownFormat, drawn.unknown_icon, shown.unknown_icon);
  part(SvgNoVideoTrack, drawn.no_video_icon, shown.no_video_icon);
  part(ImageThumb, drawn.thumb, shown.thumb);
  if (drawn.go_style != shown.go_style) set_style(ButtonGo, drawn.go_style = shown.go_style);
  part(ButtonGo, drawn.go, shown.go);
  if (drawn.go_hint != shown.go_hint && shown.go_hint) hint(ButtonGo, drawn.go_hint = shown.go_hint);
  if (drawn.remove_style != shown.remove_style) set_style(ButtonRemove, drawn.remove_style = shown.remove_style);
  part(ButtonRemove, drawn.remove, shown.remove);
  if (drawn.remove_hint != shown.remove_hint && shown.remove_hint)
    hint(ButtonRemove, drawn.remove_hint = shown.remove_hint);
  part(LayoutSettings, drawn.settings, shown.settings);
  part(FinalNameEdit, drawn.name_box, shown.name_box);
  if (drawn.progress != shown.progress) set_bar_value(ProgressBarDL, drawn.progress = shown.progress);
  if (drawn.line != shown.line || drawn.line_whole != shown.line_whole) {
    drawn.line = shown.line;
    drawn.line_whole = shown.line_whole;
    LabelDetail->setText(qt(shown.line));
    // The line may be cut at the row's edge: its tooltip, and the row's while
    // it tells of a failure, hold the whole text.
    const QString tip = qt(shown.line_whole.empty() ? shown.line : shown.line_whole);
    LabelDetail->setToolTip(tip);
    setToolTip(shown.line_whole.empty() ? QString() : tip);
  }
  if (LabelSource->isHidden() != shown.name_box || drawn.source_name != shown.source_name) {
    drawn.source_name = shown.source_name;
    LabelSource->setVisible(!shown.name_box);
    LabelSource->setText(qt(shown.source_name));
    LabelSource->setToolTip(LabelSource->text());
  }
  if (drawn.editable != shown.editable) {
    drawn.editable = shown.editable;
    LayoutSettings->setEnabled(shown.editable);
    FinalNameEdit->setEnabled(shown.editable);
  }
  drawn.state = shown.state;
  follow_timer();
}

void TTessaroItem::follow_timer() {
  // The line follows a queued start's wait and a conversion's progress while
  // the row is in sight.
  const bool poll = Fin_sight && polls(Fdrawn.state) && Fentry->row() == this && !is_removing();
  if (!poll)
    TimerUpdate->stop();
  else if (!TimerUpdate->isActive())
    TimerUpdate->start();
}

void TTessaroItem::set_in_sight(bool in_sight) {
  if (Fin_sight == in_sight) return;
  Fin_sight = in_sight;
  // Back in sight: where the conversion is now.
  if (in_sight && polls(Fdrawn.state)) DoRefreshWaitDescription();
  follow_timer();
}

bool TTessaroItem::in_use() const {
  const QWidget* focused = QApplication::focusWidget();
  return Ffolding > 0 || !LayoutSpeedSettings->isHidden() || (focused != nullptr && isAncestorOf(focused));
}

void TTessaroItem::retire() {
  TimerUpdate->stop();
  for (QWidget* button : {static_cast<QWidget*>(ButtonGo), static_cast<QWidget*>(ButtonRemove),
                          static_cast<QWidget*>(ButtonInfo), static_cast<QWidget*>(ButtonSettings)})
    button->disconnect(this);
  disconnect(TimerUpdate, nullptr, this, nullptr);
}

void TTessaroItem::show_fixed_texts() {
  FinalNameEdit->setPlaceholderText(qt(zuv::translate("Enter final name")));
  hint(ButtonInfo, "Open Conversion Details form");
  hint(CbProfile, "Select what format are you targetting");
  hint(CbPreset, "Select quality and/or size as the most important thing to consider for output");
  hint(SbQuality, "Select the output quality, from 0% (worst) to 100% (best)");
  hint(SbSizeMB, "Select the maximum output size, in MB");
  hint(ButtonSettings, "Conversion settings");
}

void TTessaroItem::handle_translation_changed() {
  const Ptask_view task = view();
  if (is_removing() || !task) return;
  show_fixed_texts();
  translate_editor_texts();
  // The hints in the new language.
  if (Fdrawn.go_hint) hint(ButtonGo, Fdrawn.go_hint);
  if (Fdrawn.remove_hint) hint(ButtonRemove, Fdrawn.remove_hint);
  // The state's texts again; a running conversion's line is its progress.
  DoTaskStateChanged();
  if (task->state() == ts_converting) DoRefreshWaitDescription();
}

void TTessaroItem::set_progress(double percent) {
  Fentry->Fdisplay.progress = bar_value(percent);
  Fentry->draw();
}

bool TTessaroItem::editable_state(ETaskState state) { return settings_editable(state); }

void TTessaroItem::DoTaskStateChanged() { Fentry->show_status(); }

void TTessaroItem::DoTaskStateChanged(const TTaskStatus& status) { Fentry->show_status(status); }

void TTessaroItem::DoRefreshWaitDescription() {
  const Ptask_view task = view();
  if (is_removing() || !task) return;
  const ETaskState state = task->state();
  if (state == ts_converting) {
    DoConversionProgress(task->progress());
    return;
  }
  if (state != ts_convert_queued) return;
  Fentry->show_wait(task);
  Fentry->draw();
}

void TTessaroItem::DoConversionProgress(const Tffmpeg_conversion_progress& progress) {
  const Ptask_view task = view();
  if (is_removing()) return;
  set_progress(progress.percent);
  set_label(progress.progress_text());
  if (!task) return;
  std::vector<uint8_t> png;
  bool changed = false;
  {
    // The picture and its index change together.
    std::unique_lock lock(Fmrew);
    changed = task->picture_to_bitmap_if_changed(png, Fthumb_id);
  }
  if (!changed) return;
  QPixmap picture;
  if (picture.loadFromData(png.data(), static_cast<uint>(png.size()), "PNG")) {
    ImageThumb->setPixmap(
        picture.scaled(QSize(kRowHeight, kRowHeight), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    Fentry->Fdisplay.thumb = true;
    Fentry->draw();
  }
}

void TTessaroItem::DoRefreshThumbnail() {
  const Ptask_view task = view();
  if (is_removing() || !task) return;
  std::vector<uint8_t> png;
  if (!task->picture_to_bitmap(png)) return;
  QPixmap picture;
  if (!picture.loadFromData(png.data(), static_cast<uint>(png.size()), "PNG")) return;
  ImageThumb->setPixmap(
      picture.scaled(QSize(kRowHeight, kRowHeight), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  // A failed row keeps its icon in front.
  TRowDisplay& shown = Fentry->Fdisplay;
  if (shown.unknown_icon || shown.no_video_icon) return;
  shown.thumb = true;
  shown.wait_icon = false;
  Fentry->draw();
}

bool TTessaroItem::ScrollIntoView() { return Fentry->scroll_into_view(); }

bool TTessaroItem::RemoveFromGUI() { return Fentry->remove(); }

void TTessaroItem::show_pending(bool visible) { Fentry->show_pending(visible); }

void TTessaroItem::set_opener(TOpener opener) {
  std::lock_guard lock(opener_mutex());
  opener_slot() = std::move(opener);
}

void TTessaroItem::open_file(const std::string& path, std::function<void()> otherwise) {
  if (path.empty()) return;
  TOpener opener;
  {
    std::lock_guard lock(opener_mutex());
    opener = opener_slot();
  }
  if (!opener) opener = [](const std::string& p) { return zuv::system_open(p); };
  // The opener waits for the desktop's program: never on the GUI thread. A
  // file nothing could open is said in the row.
  QPointer<TTessaroItem> self(this);
  opener_threads().start([opener = std::move(opener), path, self, otherwise = std::move(otherwise)] {
    if (opener(path)) return;
    QMetaObject::invokeMethod(
        qApp,
        [self, path, otherwise] {
          if (!self || self->is_removing()) return;
          if (otherwise) otherwise();
          else self->set_label(zuv::translate_fmt("No application could open \"%s\"", zuv::TPath::ExtractFileName(path)));
        },
        Qt::QueuedConnection);
  });
}

void TTessaroItem::go_click() {
  const Ptask_view task = view();
  if (!task || is_removing()) return;
  // A command the task refuses (it moved on meanwhile, nothing is to be
  // converted) changes nothing but the line, which says why until the
  // task's next notice tells the row what it is now.
  const auto start = [](IConversionSession& s, const std::string& id) { return s.start_task(id); };
  const TTaskSnapshot seen = task->snapshot(false);
  switch (seen.status.state) {
    case ts_ready: show_refusal(command(start)); break;
    case ts_convert_queued:
    case ts_converting:
      show_refusal(command([](IConversionSession& s, const std::string& id) { return s.stop_task(id); }));
      break;
    case ts_stopped:
      if (const zuv::TResult reset = command([](IConversionSession& s, const std::string& id) { return s.reset_task(id); });
          !reset.ok())
        show_refusal(reset);
      else
        show_refusal(command(start));
      break;
    case ts_converted: open_file(seen.working_output_path); break;
    case ts_completed: open_file(seen.target_path); break;
    case ts_finalise_failed: {
      // The output kept its working name: open it while it is there.
      if (const std::string working = waiting_output(seen.working_output_path); !working.empty()) open_file(working);
      break;
    }
    default: break;
  }
}

std::unique_ptr<QMenu> TTessaroItem::context_menu() {
  const Ptask_view task = view();
  if (!task || is_removing()) return nullptr;
  const TTaskSnapshot seen = task->snapshot(false);
  if (seen.status.state != ts_finalise_failed) return nullptr;
  // A finalisation given up or failed left the converted file under its
  // working name: it can be moved to its target again.
  const std::string working = waiting_output(seen.working_output_path);
  if (working.empty()) return nullptr;
  // Without a parent: the row may go while the menu is open (its task
  // deleted from another thread), and the caller owns the menu.
  auto menu = std::make_unique<QMenu>();
  menu->setToolTipsVisible(true);
  QAction* again = menu->addAction(qt(zuv::translate("Finalise again")));
  again->setToolTip(qt(zuv::translate_fmt("Move %s to its target", zuv::TPath::ExtractFileName(working))));
  QPointer<TTessaroItem> self(this);
  connect(again, &QAction::triggered, this, [self, working] {
    if (!self || self->is_removing()) return;
    // Why the task refused: the file under the working name went or is
    // another one now, or it moved on meanwhile.
    self->show_refusal(
        self->command([](IConversionSession& s, const std::string& id) { return s.finalize_task(id); }));
  });
  return menu;
}

void TTessaroItem::contextMenuEvent(QContextMenuEvent* event) {
  const std::unique_ptr<QMenu> menu = context_menu();
  if (!menu) {
    QWidget::contextMenuEvent(event);
    return;
  }
  event->accept();
  // The row may be deleted while the menu runs: nothing of it is used after.
  menu->exec(event->globalPos());
}

void TTessaroItem::remove_click() {
  const Ptask_view task = view();
  if (!task || is_removing()) return;
  if (const TTaskSnapshot seen = task->snapshot(false); seen.status.state == ts_converting) {
    open_file(seen.working_output_path);
    return;
  }
  if (const auto session = Fsession.lock()) session->remove_task(this->task(), true);
}

void TTessaroItem::info_click() {
  const Ptask_view task = view();
  if (!task || is_removing()) return;
  const TTaskSnapshot seen = task->snapshot(false);
  const ETaskState state = seen.status.state;
  if (state == ts_stopped || state == ts_invalid) {
    const std::string& report = seen.report_path;
    if (!report.empty() && zuv::TPath::FileExists(report)) {
      // A report nothing can open: the information window tells the
      // failure instead, and the row keeps its reason.
      const std::weak_ptr<IConversionSession> session = Fsession;
      const std::weak_ptr<Iffmpeg_conversion_task> asked = this->task();
      open_file(report, [session, asked] {
        const auto owner = session.lock();
        if (const Pconversion_task shown = asked.lock(); owner && shown) owner->edit_task(shown, false);
      });
      return;
    }
  }
  if (const auto session = Fsession.lock()) session->edit_task(this->task(), false);
}

TTaskRowEntry* add_task_entry(QListWidget* list, const Pconversion_task& task,
                              const std::shared_ptr<IConversionSession>& session) {
  if (!list) return nullptr;
  const std::shared_ptr<TTaskRowEntry> entry(new TTaskRowEntry(list, task, session));
  entry->Fself = entry;
  auto* item = new TTaskRowItem(entry);
  item->setSizeHint(QSize(0, kRowHeight));
  if (const Ptask_view shown = entry->view()) item->setData(Qt::AccessibleTextRole, qt(shown->final_name()));
  list->addItem(item);
  show_task_in_row(task, entry);
  // A plain list gives every row its widget; a TTaskList those in sight.
  if (dynamic_cast<TTaskList*>(list) == nullptr) entry->make_row();
  return entry.get();
}

TTessaroItem* add_task_row(QListWidget* list, const Pconversion_task& task,
                           const std::shared_ptr<IConversionSession>& session) {
  TTaskRowEntry* entry = add_task_entry(list, task, session);
  return entry ? entry->make_row() : nullptr;
}

TTaskRowEntry* entry_of_task(ITaskView* task) {
  if (!task) return nullptr;
  // The task's GUI adapter is its row's entry.
  const auto entry = std::dynamic_pointer_cast<TTaskRowEntry>(task->gui_adapter());
  if (entry && !entry->is_removing() && entry->view().get() == task) return entry.get();
  return nullptr;
}

TTessaroItem* row_of_task(ITaskView* task) {
  TTaskRowEntry* entry = entry_of_task(task);
  return entry ? entry->make_row() : nullptr;
}

void refresh_task_row(TTessaroItem* row, const TTaskStatus& status) {
  if (!row) return;
  row->DoTaskStateChanged(status);
  row->DoRefreshThumbnail();
}

void refresh_task_row(TTessaroItem* row) {
  if (!row) return;
  row->DoTaskStateChanged();
  row->DoRefreshThumbnail();
}

// --- The main window's list

namespace {

// The row whose widget holds `widget`, in `list`'s viewport; nullptr for none.
TTessaroItem* row_holding(QWidget* widget, const QWidget* viewport) {
  for (QWidget* w = widget; w != nullptr; w = w->parentWidget())
    if (w->parentWidget() == viewport) return dynamic_cast<TTessaroItem*>(w);
  return nullptr;
}

bool takes_tab(const QWidget* widget, const QWidget* window) {
  return (widget->focusPolicy() & Qt::TabFocus) != 0 && widget->isEnabled() && widget->isVisibleTo(window);
}

// The first (or last) control of `row` that Tab reaches; nullptr for none.
QWidget* tab_stop_of(TTessaroItem* row, bool first) {
  QWidget* found = nullptr;
  for (QWidget* w = row->nextInFocusChain(); w != row && row->isAncestorOf(w); w = w->nextInFocusChain()) {
    if (!takes_tab(w, row->window())) continue;
    found = w;
    if (first) break;
  }
  return found;
}

}  // namespace

TTaskList::TTaskList(QWidget* parent) : QListWidget(parent) {
  // One height for all: laying out the rows is arithmetic, not a question
  // put to each.
  setUniformItemSizes(true);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
}

int TTaskList::row_widgets() const {
  int widgets = 0;
  for (QObject* child : viewport()->children())
    if (auto* row = dynamic_cast<TTessaroItem*>(child); row && row->entry()->row() == row) ++widgets;
  return widgets;
}

void TTaskList::place_rows() {
  if (Fplacing || !isVisible()) return;
  Fplacing = true;
  // The rows in sight, from the first to the last.
  const QRect sight = viewport()->rect();
  const QModelIndex top = indexAt(QPoint(1, sight.top()));
  QModelIndex bottom = indexAt(QPoint(1, sight.bottom()));
  const int first = top.isValid() ? top.row() : count();
  const int last = bottom.isValid() ? bottom.row() : count() - 1;
  // Those out of sight go, unless the user works in one.
  for (QObject* child : viewport()->children()) {
    auto* row = dynamic_cast<TTessaroItem*>(child);
    if (row == nullptr || row->entry()->row() != row) continue;
    const int at = this->row(row->list_item());
    const bool in_sight = at >= first && at <= last;
    row->set_in_sight(in_sight);
    if (!in_sight && !row->in_use()) row->entry()->drop_row();
  }
  bool made = false;
  for (int n = first; n <= last; ++n) {
    TTaskRowEntry* entry = entry_of_item(item(n));
    if (entry == nullptr || entry->row() != nullptr) continue;
    made = entry->make_row() != nullptr || made;
  }
  if (made) {
    // Tab goes through the rows in their order, however they were made.
    std::vector<std::pair<int, TTessaroItem*>> rows;
    for (QObject* child : viewport()->children())
      if (auto* row = dynamic_cast<TTessaroItem*>(child); row && row->entry()->row() == row)
        rows.emplace_back(this->row(row->list_item()), row);
    std::sort(rows.begin(), rows.end());
    for (size_t n = 1; n < rows.size(); ++n) QWidget::setTabOrder(rows[n - 1].second, rows[n].second);
  }
  Fplacing = false;
}

void TTaskList::rowsInserted(const QModelIndex& parent, int start, int end) {
  // A list view lays its rows out again at once for each row added while it
  // holds widgets: the rows added in a turn wait for the layout it posts.
  Finserting = true;
  QListWidget::rowsInserted(parent, start, end);
  Finserting = false;
}

void TTaskList::scrollContentsBy(int dx, int dy) {
  QListWidget::scrollContentsBy(dx, dy);
  place_rows();
}

void TTaskList::updateEditorGeometries() {
  if (Finserting) return;
  QListWidget::updateEditorGeometries();
  place_rows();
}

void TTaskList::showEvent(QShowEvent* event) {
  QListWidget::showEvent(event);
  place_rows();
}

bool TTaskList::focusNextPrevChild(bool next) {
  QWidget* focused = QApplication::focusWidget();
  TTessaroItem* row = focused ? row_holding(focused, viewport()) : nullptr;
  if (row == nullptr || row->entry()->row() != row) return QListWidget::focusNextPrevChild(next);
  // Where Tab goes by the focus chain.
  QWidget* target = nullptr;
  for (QWidget* w = next ? focused->nextInFocusChain() : focused->previousInFocusChain(); w != focused;
       w = next ? w->nextInFocusChain() : w->previousInFocusChain()) {
    if (!takes_tab(w, window())) continue;
    target = w;
    break;
  }
  if (target != nullptr && row->isAncestorOf(target)) return QListWidget::focusNextPrevChild(next);
  // It leaves the row: the next row (or the one before) when it has no
  // widget yet comes into sight, and takes the focus.
  const int to = this->row(row->list_item()) + (next ? 1 : -1);
  TTaskRowEntry* entry = to >= 0 && to < count() ? entry_of_item(item(to)) : nullptr;
  if (entry == nullptr || entry->row() != nullptr) return QListWidget::focusNextPrevChild(next);
  scrollToItem(item(to), QAbstractItemView::EnsureVisible);
  TTessaroItem* shown = entry->make_row();
  QWidget* stop = shown ? tab_stop_of(shown, next) : nullptr;
  if (stop == nullptr) return QListWidget::focusNextPrevChild(next);
  stop->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

}  // namespace pellora
