/*
 * Builds the frameless about window: title, logo, a table of component versions and two buttons.
 * The constructor lays out the widgets but leaves the table empty; the first show fills it, and
 * each show places the window and decides whether the open source button appears. Clicking a row
 * copies it to the clipboard, and the open source button passes the configured address to the
 * opener in Foptions. Since there is no title bar, a left press on the window starts a system
 * move.
 */
#include "tessaro_app/v1/forms/pellora_about_form.h"

#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QSvgRenderer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWindow>

#include <vector>

#include "core/text/core_interfaces.h"
#include "core/process/os_runapp_finder.h"
#include "core/process/os_utils_shell.h"
#include "core/process/os_utils_version.h"
#include "core/settings/appsettings_core.h"
#include "tessaro_app/v1/forms/pellora_bubble.h"
#include "tessaro_app/v1/forms/splash_form.h"
#include "tessaro_app/v1/forms/pellora_hints.h"
#include "tessaro_app/v1/tessaro_objects_engine.h"

namespace pellora {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

constexpr int kWidth = 428;
constexpr int kHeight = 464;
constexpr int kItemHeight = 24;

// The program's logo, drawn at the largest size the panel holds.
class TLogoPanel : public QWidget {
public:
  explicit TLogoPanel(QWidget* parent) : QWidget(parent), Frenderer(QStringLiteral(":/pellora/forms/pellora_logo.svg")) {}

protected:
  void paintEvent(QPaintEvent*) override {
    // An SVG that failed to load leaves the panel blank.
    if (!Frenderer.isValid()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QSizeF size = Frenderer.defaultSize();
    // Fits the logo into 90% of the panel with its proportions kept. In a 388 x 150 panel the box
    // is 349.2 x 135, so a square logo becomes 135 x 135 with its corner at (126.5, 7.5).
    size.scale(QSizeF(rect().size()) * 0.9, Qt::KeepAspectRatio);
    const QPointF corner((width() - size.width()) / 2.0, (height() - size.height()) / 2.0);
    Frenderer.render(&painter, QRectF(corner, size));
  }

private:
  QSvgRenderer Frenderer;
};

}  // namespace

TAboutForm::TAboutForm(TAboutFormOptions options) : Foptions(std::move(options)) {
  setObjectName("TAboutForm");
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setAttribute(Qt::WA_TranslucentBackground);
  // The window names the program as its text does.
  setWindowTitle(q(zuv::translate("Zuv Pellora")));
  // Filling in a default here lets BtOpenSourceClick call the opener without testing it.
  if (!Foptions.opener) Foptions.opener = [](const std::string& address) { zuv::shell_open(address); };

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  FormLayout = new QWidget(this);
  FormLayout->setObjectName("FormLayout");
  FormLayout->setAttribute(Qt::WA_StyledBackground);
  FormLayout->setProperty("styleLookup", "InnerFramestyle");
  outer->addWidget(FormLayout);
  auto* layout = new QVBoxLayout(FormLayout);
  layout->setContentsMargins(20, 16, 20, 16);

  LbTitle = new QLabel(q(zuv::translate("Zuv Pellora")), FormLayout);
  LbTitle->setObjectName("LbTitle");
  LbTitle->setAlignment(Qt::AlignCenter);
  LbTitle->setProperty("styleLookup", "TargetExitStyleText");
  QFont title_font = LbTitle->font();
  title_font.setPointSizeF(title_font.pointSizeF() * 1.6);
  LbTitle->setFont(title_font);
  PanelLogo = new TLogoPanel(FormLayout);
  PanelLogo->setObjectName("PanelLogo");
  PanelLogo->setMinimumHeight(150);

  LvDetails = new QTreeWidget(FormLayout);
  LvDetails->setObjectName("LvDetails");
  LvDetails->setColumnCount(2);
  LvDetails->setHeaderHidden(true);
  LvDetails->setRootIsDecorated(false);
  // Qt then takes one row's height for the whole list, which holds because FormShow gives every
  // row the same height.
  LvDetails->setUniformRowHeights(true);
  LvDetails->setSelectionMode(QAbstractItemView::SingleSelection);
  LvDetails->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  LvDetails->header()->setStretchLastSection(true);
  connect(LvDetails, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) {
    LvDetailsItemClickEx(LvDetails->indexOfTopLevelItem(item));
  });

  BtOk = new QPushButton(q(zuv::translate("Ok")), FormLayout);
  BtOk->setObjectName("BtOk");
  BtOk->setProperty("styleLookup", "ButtonStyleAction1ZUV");
  BtOk->setDefault(true);
  // Closes with result 1, the same as the Escape shortcut below.
  connect(BtOk, &QPushButton::clicked, this, [this] { done(1); });
  BtOpenSource = new QPushButton(q(zuv::translate("Open source")), FormLayout);
  BtOpenSource->setObjectName("BtOpenSource");
  BtOpenSource->setProperty("styleLookup", "ButtonStyleActionNoZUV");
  set_hint(BtOpenSource, zuv::translate("Open source software used by this software"));
  // Push buttons in a dialog are auto-default, so a focused one would take over Enter; turning it
  // off here leaves Enter to Ok.
  BtOpenSource->setAutoDefault(false);
  connect(BtOpenSource, &QPushButton::clicked, this, [this] { BtOpenSourceClick(); });
  // QDialog by itself answers Escape with reject and result 0. The shortcut takes the key first,
  // so Escape ends with the same result as Ok.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, this, [this] { done(1); });

  auto* buttons = new QHBoxLayout();
  buttons->addWidget(BtOpenSource);
  buttons->addStretch(1);
  buttons->addWidget(BtOk);
  layout->addWidget(LbTitle);
  // The stretch factor gives the logo the spare height; the table's height is fixed in FormShow.
  layout->addWidget(PanelLogo, 1);
  layout->addWidget(LvDetails);
  layout->addLayout(buttons);

  PopupBubble = new TSpeechBubble(this);
  resize(kWidth, kHeight);
}

// Reads the setting on each call, from the settings given in the options or else the application's
// own. An empty string means no page is configured.
std::string TAboutForm::open_source_address() const {
  const auto settings = Foptions.settings ? Foptions.settings : zuv::app_settings();
  return settings->setting_string_value("opensource_page_url", "");
}

void TAboutForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TAboutForm::FormShow() {
  BtOpenSource->setVisible(!open_source_address().empty());
  if (TSplashForm* splash = TSplashForm::instance()) {
    // Without a visible main window the position is left alone. With the main window at (100, 100)
    // sized 800 x 600, its centre is (499, 399); this window's own centre is (213, 231), so it
    // moves to (286, 168).
    if (QWidget* main = splash->main_form(); main != nullptr && main->isVisible())
      move(main->geometry().center() - rect().center());
  }
  // The rows are built once, so later shows keep the versions read the first time.
  if (LvDetails->topLevelItemCount() > 0) return;
  std::vector<std::shared_ptr<zuv::IBinary>> binaries;
  const bool present = engine_binaries(binaries);
  // A missing or unavailable binary shows "-" and is not asked for its version.
  auto version_of = [](const std::shared_ptr<zuv::IBinary>& binary) {
    return binary && binary->available() ? binary->version() : std::string("-");
  };
  // Positions matter: the first binary is labelled FFmpeg and the second FFprobe, so
  // engine_binaries must keep that order. The size checks cover a list with fewer than two
  // entries.
  const std::pair<std::string, std::string> rows[] = {
      {"Zuv Pellora", zuv::get_app_version_text("")},
      {"ffpack", present ? "present" : "absent"},
      {"FFmpeg", version_of(binaries.empty() ? nullptr : binaries[0])},
      {"FFprobe", version_of(binaries.size() < 2 ? nullptr : binaries[1])},
  };
  for (const auto& [text, detail] : rows) {
    auto* item = new QTreeWidgetItem(LvDetails, QStringList{q(text), q(detail)});
    // The row's height is the detail's hint: the text column takes its text's width.
    item->setSizeHint(1, QSize(0, kItemHeight));
  }
  // Fits the table exactly to its rows. Four rows with a frame width of 1 give 4 * 24 + 2 + 4 =
  // 102 pixels.
  LvDetails->setFixedHeight(kItemHeight * LvDetails->topLevelItemCount() + 2 * LvDetails->frameWidth() + 4);
}

void TAboutForm::LvDetailsItemClickEx(int index) {
  // indexOfTopLevelItem gives -1 for an item that is not a top-level row, and that is dropped
  // here.
  if (index < 0 || index >= LvDetails->topLevelItemCount()) return;
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) return;
  const QTreeWidgetItem* item = LvDetails->topLevelItem(index);
  // Copies label and detail together, for example "ffpack: present".
  clipboard->setText(item->text(0) + ": " + item->text(1));
  PopupBubble->show_above(QCursor::pos(), zuv::translate("Data copied to clipboard"));
}

void TAboutForm::BtOpenSourceClick() {
  // The address is read again at the click, so a setting changed while the window is open takes
  // effect; if it has become empty, nothing is opened.
  const std::string address = open_source_address();
  if (!address.empty()) Foptions.opener(address);
}

void TAboutForm::mousePressEvent(QMouseEvent* event) {
  // windowHandle is null until the native window exists. The press still goes on to QDialog after
  // the move has started.
  if (event->button() == Qt::LeftButton && windowHandle() != nullptr) windowHandle()->startSystemMove();
  QDialog::mousePressEvent(event);
}

}  // namespace pellora
