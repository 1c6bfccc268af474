/*
 * Shows the encoders as a sorted list in a frameless window, lets the user re-test one or limit
 * its simultaneous uses, and displays the outcome. Test notices come through a forwarding link or
 * straight from the worker thread of DoStartTest; both ways queue their work to the GUI thread,
 * where the row is found by codec name and redrawn from its encoder. Rows keep no test state of
 * their own, so a redraw asks the encoder again. Limits live in settings lists named after the
 * encoder's format, and closing after a re-test saves the encoder dictionary.
 */
#include "tessaro_app/v1/forms/pellora_codectest_form.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSizeGrip>
#include <QSvgRenderer>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/text/core_interfaces.h"
#include "core/text/format.h"
#include "core/log/log_objects.h"
#include "core/process/os_runapp.h"
#include "core/process/os_utils_shell.h"
#include "core/files/path_utils.h"
#include "core/settings/appsettings_types.h"
#include "tessaro_app/v1/forms/splash_form.h"
#include "tessaro_app/v1/forms/pellora_hints.h"
#include "tessaro_app/v1/forms/pellora_progress_bar.h"

namespace pellora {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Sizes are in design units; scaled() turns them into pixels with the window's current layout
// scale.
constexpr int kDesignWidth = 868;
constexpr int kDesignHeight = 576;
constexpr int kRowHeight = 64;
// The sort text has a role of its own because the item itself stays without text: the row widget
// on top of it draws everything.
constexpr int kSortRole = Qt::UserRole + 1;

// Rounds to the nearest pixel: a row of 64 units at scale 1.25 becomes 80 pixels.
int scaled(double units, float scale) { return static_cast<int>(std::lround(units * scale)); }

// The limit choices: index n is n simultaneous uses, 0 none.
const char* const kLimitItems[] = {"∞", "1", "2", "3", "4", "5"};

// A list row ordered by the row's text rather than the item's own.
class TEncoderItem : public QListWidgetItem {
public:
  using QListWidgetItem::QListWidgetItem;
  // QListWidget calls this when it inserts an item and when an item's data changes, so writing
  // kSortRole is enough to move a row to its new place.
  bool operator<(const QListWidgetItem& other) const override {
    return data(kSortRole).toString() < other.data(kSortRole).toString();
  }
};

// The codec picture of an encoder: a video codec wins over an audio one.
std::string codec_picture(IffmpegEncoder& encoder) {
  // Stays empty when neither codec has a picture, and the caller then clears the glyph.
  std::string name;
  switch (encoder.audio_codec()) {
    case eaudio_codec::aac: name = "aac"; break;
    case eaudio_codec::ac3: name = "ac3"; break;
    case eaudio_codec::opus: name = "opus"; break;
    case eaudio_codec::mp3: name = "mp3"; break;
    default: break;
  }
  switch (encoder.video_codec()) {
    case evideo_codec::avc: name = "avc"; break;
    case evideo_codec::hevc: name = "hevc"; break;
    case evideo_codec::av1: name = "av1"; break;
    case evideo_codec::vp9: name = "vp9"; break;
    default: break;
  }
  return name;
}

// The flavour or status picture of an encoder.
std::string status_picture(IffmpegEncoder& encoder) {
  // A running test comes first, whatever flavours the encoder already reports.
  if (encoder.test_state() == ecodec_test_state::testing) return "test";
  const ehw_flavor_set flavours = encoder.working_flavours();
  const bool software = flavours.contains(ehw_flavor::software);
  const bool hardware = flavours.contains(ehw_flavor::hardware);
  // Without a working flavour, availability decides: an encoder that is there but works in no
  // flavour is "broken", one that is not there is "unavailable".
  if (!software && !hardware && !flavours.contains(ehw_flavor::hybrid))
    return encoder.is_available() ? "broken" : "unavailable";
  // Software and hardware working side by side count as hybrid too: {software, hardware} gives
  // "hybrid", {hardware} alone gives "hardware".
  if (flavours.contains(ehw_flavor::hybrid) || (software && hardware)) return "hybrid";
  return hardware ? "hardware" : "software";
}

void set_picture(QLabel* glyph, const std::string& name, int size) {
  // The name is also kept as a property, so the chosen picture can be read back from the label
  // without comparing pixels.
  glyph->setProperty("picture", q(name));
  glyph->setPixmap(name.empty() ? QPixmap() : encoder_test_picture(name, size));
}

// The stored limit of an encoder in a list: -1 without an entry.
int32_t stored_limit(const std::vector<zuv::TSettingIdNumber>& list, const std::string& codec_name) {
  // The first entry with the name wins. The -1 keeps a missing entry apart from a stored 0, which
  // means no limit.
  for (const zuv::TSettingIdNumber& entry : list)
    if (entry.id == codec_name) return entry.number;
  return -1;
}

// Returns false and leaves the list untouched when the setting delivers no value or one of another
// type. The callback writes to locals by reference, so this relies on pull_value calling it before
// returning.
bool read_list(zuv::IAppSettings& settings, const std::string& name, std::vector<zuv::TSettingIdNumber>& list) {
  bool found = false;
  settings.pull_value(name, [&](const zuv::TValue& value) {
    if (!value.IsType<std::vector<zuv::TSettingIdNumber>>()) return;
    list = value.AsType<std::vector<zuv::TSettingIdNumber>>();
    found = true;
  });
  return found;
}

}  // namespace

// The picture sheet is loaded once, on the first call, and shared by later ones. The name is the
// id of an element in the sheet, such as "avc-dark"; an empty name, an unknown id or a size of
// zero or less gives a null pixmap, which leaves a label blank.
QPixmap encoder_test_picture(const std::string& name, int size) {
  static QSvgRenderer sheet(QStringLiteral(":/pellora/forms/encoder_test_pictures.svg"));
  const QString id = q(name);
  if (name.empty() || size <= 0 || !sheet.isValid() || !sheet.elementExists(id)) return {};
  QPixmap picture(size, size);
  // A new pixmap has undefined content, so it is cleared before the picture is drawn over it.
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  sheet.render(&painter, id, QRectF(0, 0, size, size));
  return picture;
}

// ---------------------------------------------------------------------------
// The forwarder the repository holds

class TEncoderTestLink : public Iffmpeg_codec_test_client {
public:
  // The pointer does not own the window. Whoever holds the link may outlive the window, which is
  // why the window must call cut_link before it goes.
  explicit TEncoderTestLink(TFrmEncoderTest* form) : form_(form) {}
  // Taking the lock waits for a notice that is just being forwarded. Once this returns, later
  // notices find a null pointer and do nothing.
  void cut_link() {
    std::lock_guard l(mutex_);
    form_ = nullptr;
  }
  void OnFFmpegCodecListInitialized(const std::shared_ptr<Iffmpeg_engine_state>& engine,
                                    const std::vector<std::shared_ptr<IffmpegEncoder>>& encoders) override {
    std::lock_guard l(mutex_);
    if (form_ != nullptr) form_->OnFFmpegCodecListInitialized(engine, encoders);
  }
  void OnFFmpegCodecTestsListStart(const std::shared_ptr<Iffmpeg_engine_state>& engine,
                                   const std::vector<TffmpegTestRun>& runs) override {
    std::lock_guard l(mutex_);
    if (form_ != nullptr) form_->OnFFmpegCodecTestsListStart(engine, runs);
  }
  void OnFFmpegCodecTestsListCompleted(const std::shared_ptr<Iffmpeg_engine_state>& engine,
                                       const std::vector<TffmpegTestRun>& runs) override {
    std::lock_guard l(mutex_);
    if (form_ != nullptr) form_->OnFFmpegCodecTestsListCompleted(engine, runs);
  }
  void OnFFmpegCodecTestBegin(const std::shared_ptr<Iffmpeg_engine_state>& engine,
                              const TffmpegTestRun& run) override {
    std::lock_guard l(mutex_);
    if (form_ != nullptr) form_->OnFFmpegCodecTestBegin(engine, run);
  }
  void OnFfmpegCodecTestEnd(const std::shared_ptr<Iffmpeg_engine_state>& engine, const TffmpegTestRun& run) override {
    std::lock_guard l(mutex_);
    if (form_ != nullptr) form_->OnFfmpegCodecTestEnd(engine, run);
  }

private:
  std::mutex mutex_;  // the notices only post, so holding it is short
  TFrmEncoderTest* form_;
};

// ---------------------------------------------------------------------------
// A row

TEncoderTestRow::TEncoderTestRow(std::shared_ptr<IffmpegEncoder> encoder, QWidget* parent)
    : QWidget(parent), Fencoder(std::move(encoder)) {
  setObjectName("ListItemStyleTestCodec");
  setProperty("styleLookup", "ListItemStyleTestCodec");
  setAttribute(Qt::WA_StyledBackground);

  // The tint and the busy marker stay outside the layout, so resizeEvent has to place them. The
  // tint covers the whole row and therefore lets mouse events through to the buttons.
  ErrorLayer = new QWidget(this);
  ErrorLayer->setObjectName("ErrorLayer");
  ErrorLayer->setAttribute(Qt::WA_StyledBackground);
  ErrorLayer->setAttribute(Qt::WA_TransparentForMouseEvents);
  ErrorLayer->setStyleSheet("background: rgba(235, 52, 52, 40); border: none;");
  ErrorLayer->hide();
  AniIndicatorPending = new TBusyMarker(this);
  AniIndicatorPending->setObjectName("AniIndicatorPending");
  AniIndicatorPending->hide();

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 4, 8, 4);
  row->setSpacing(8);
  glyphstyle = new QLabel(this);
  glyphstyle->setObjectName("glyphstyle");
  glyphstyle->setFixedSize(48, 48);
  HWGlyphStyle = new QLabel(this);
  HWGlyphStyle->setObjectName("HWGlyphStyle");
  HWGlyphStyle->setFixedSize(48, 48);
  Text = new QLabel(this);
  Text->setObjectName("Text");
  Text->setTextFormat(Qt::PlainText);
  AniIndicatorFast = new QLabel(q(zuv::translate("fast")), this);
  AniIndicatorFast->setObjectName("AniIndicatorFast");
  AniIndicatorFast->setProperty("styleLookup", "aniFast");
  AniIndicatorFast->hide();
  AniIndicatorSlow = new QLabel(q(zuv::translate("slow")), this);
  AniIndicatorSlow->setObjectName("AniIndicatorSlow");
  AniIndicatorSlow->setProperty("styleLookup", "aniSlow");
  AniIndicatorSlow->hide();
  // Builds one action button; the caption and the hint are translated here, while the object name
  // stays fixed.
  auto button = [this](const char* name, const char* text, const char* hint) {
    auto* b = new QPushButton(q(zuv::translate(text)), this);
    b->setObjectName(name);
    b->setProperty("styleLookup", "ButtonStyleAction1ZUV");
    set_hint(b, zuv::translate(hint));
    b->setFixedWidth(72);
    return b;
  };
  BtStartTest = button("BtStartTest", "Test", "Start test sequence");
  BtTestResult = button("BtTestResult", "Result", "Show test result");
  CbMaxInstances = new QComboBox(this);
  CbMaxInstances->setObjectName("CbMaxInstances");
  CbMaxInstances->setProperty("styleLookup", "ComboMaxInstancesStyle");
  CbMaxInstances->view()->setProperty("styleLookup", "ZUVTargetSelectionListBoxStyle");
  // The choices are added before add_encoder_row connects the change signal, so filling the box
  // does not store a limit.
  for (const char* item : kLimitItems) CbMaxInstances->addItem(QString::fromUtf8(item));
  CbMaxInstances->setMaxVisibleItems(10);
  set_hint(CbMaxInstances, zuv::translate("Maximum number of simultaneous encoding with this encoder"));
  CbMaxInstances->setFixedWidth(64);

  row->addWidget(glyphstyle);
  row->addWidget(HWGlyphStyle);
  row->addWidget(Text, 1);
  row->addWidget(AniIndicatorFast);
  row->addWidget(AniIndicatorSlow);
  row->addWidget(BtStartTest);
  row->addWidget(BtTestResult);
  row->addWidget(CbMaxInstances);
  // Keeps the tint behind the labels and buttons, so they stay readable on a row with an error.
  ErrorLayer->lower();
}

QString TEncoderTestRow::text() const { return Text->text(); }

void TEncoderTestRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  ErrorLayer->setGeometry(rect());
  // The strip starts where the text does: margin 8, picture 48, gap 8, picture 48, gap 8 make 120.
  // It is 4 pixels high and spans a third of the row.
  AniIndicatorPending->setGeometry(120, height() - 8, std::max(0, width() / 3), 4);
}

// ---------------------------------------------------------------------------
// The window

TFrmEncoderTest::TFrmEncoderTest(TEncoderTestOptions options) : Foptions(std::move(options)) {
  setObjectName("FrmEncoderTest");
  setWindowTitle(q(zuv::translate("Test of available encoders")));
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  setAttribute(Qt::WA_TranslucentBackground);
  // Made before anyone can ask for test_client(), which hands out this link instead of the window
  // itself.
  Flink = std::make_shared<TEncoderTestLink>(this);
  if (!Foptions.open_file) {
    Foptions.open_file = [this](const std::string& path) {
      // The default opener runs on a worker thread, so a slow start of the viewer does not block
      // the window.
      Fthreads.start([path] { zuv::system_open(path); });
    };
  }

  OuterFrame = new QWidget(this);
  OuterFrame->setObjectName("OuterFrame");
  OuterFrame->setAttribute(Qt::WA_StyledBackground);
  OuterFrame->setProperty("styleLookup", "OuterFrameStyle");
  LbformTitle = new QLabel(q(zuv::translate("Encoder test")), OuterFrame);
  LbformTitle->setObjectName("LbformTitle");
  LbformTitle->setProperty("styleLookup", "EncoderTestFormTitleStyle");
  LBTestResult = new QListWidget(OuterFrame);
  LBTestResult->setObjectName("LBTestResult");
  // With sorting on, an item's index can change whenever its sort text does, so the code finds
  // rows by widget or codec name and does not keep indices.
  LBTestResult->setSortingEnabled(true);
  LBTestResult->setSelectionMode(QAbstractItemView::NoSelection);
  LBTestResult->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  LBInfo = new QLabel(q(zuv::translate("Click on \"Test\" button to start an encoder test")), OuterFrame);
  LBInfo->setObjectName("LBInfo");
  LBInfo->setTextFormat(Qt::PlainText);
  BtOk = new QPushButton(q(zuv::translate("Ok")), OuterFrame);
  BtOk->setObjectName("BtOk");
  BtOk->setProperty("styleLookup", "ButtonStyleAction1ZUV");
  connect(BtOk, &QPushButton::clicked, this, [this] { close(); });
  // The status line shows the long hint of the control under the mouse.
  FStatus = new TStatusLine(this, LBInfo);
  // Escape and Enter close the window as Ok does, once Ok may be pressed.
  for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
    auto* shortcut = new QShortcut(QKeySequence(key), this);
    connect(shortcut, &QShortcut::activated, this, [this] {
      if (BtOk->isEnabled()) BtOk->click();
    });
  }
  SizeGrip1 = new QSizeGrip(OuterFrame);
  SizeGrip1->setObjectName("SizeGrip1");
  // Polls for the end of the engine check. refresh_encoder_row starts it when it finds the check
  // running, and watch_prepare_state stops it.
  FPrepareWatch = new QTimer(this);
  FPrepareWatch->setInterval(500);
  connect(FPrepareWatch, &QTimer::timeout, this, [this] { watch_prepare_state(); });

  resize(kDesignWidth, kDesignHeight);
  apply_look();
  relayout();
}

// Cuts the link first, so no notice forwarded from another thread can reach a window that is being
// destroyed.
TFrmEncoderTest::~TFrmEncoderTest() { Flink->cut_link(); }

std::shared_ptr<Iffmpeg_codec_test_client> TFrmEncoderTest::test_client() const { return Flink; }

std::shared_ptr<zuv::IAppSettings> TFrmEncoderTest::settings() const {
  return Foptions.settings ? Foptions.settings : zuv::app_settings();
}

// Queued even when called on the GUI thread, so notices sent by one thread are handled in the
// order they were sent. Qt drops work still waiting when the window is destroyed.
void TFrmEncoderTest::post(std::function<void()> work) {
  QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void TFrmEncoderTest::set_engine(const std::shared_ptr<Iffmpeg_engine_state>& engine) {
  Fengine = engine;
  refresh_all_rows();
}

// --- The client notices: copied, then done on the GUI thread

void TFrmEncoderTest::OnFFmpegCodecListInitialized(const std::shared_ptr<Iffmpeg_engine_state>& engine,
                                                   const std::vector<std::shared_ptr<IffmpegEncoder>>& encoders) {
  // The pointers are captured by value because the work runs after the notice has returned. A
  // notice without an engine keeps the one already known.
  post([this, engine, encoders] {
    if (engine) Fengine = engine;
    fill_codecs(encoders);
  });
}

void TFrmEncoderTest::OnFFmpegCodecTestsListStart(const std::shared_ptr<Iffmpeg_engine_state>& engine,
                                                  const std::vector<TffmpegTestRun>&) {
  post([this, engine] {
    if (engine) Fengine = engine;
    if (!isVisible()) show();
    // Disabling Ok also turns off Escape and Enter, which check it. The completed notice enables
    // it again, so each start needs its matching end.
    BtOk->setEnabled(false);
  });
}

void TFrmEncoderTest::OnFFmpegCodecTestsListCompleted(const std::shared_ptr<Iffmpeg_engine_state>& engine,
                                                      const std::vector<TffmpegTestRun>&) {
  post([this, engine] {
    if (engine) Fengine = engine;
    BtOk->setEnabled(true);
    FStatus->set_text(q(zuv::translate("Test of encoder(s) finished.")));
    refresh_all_rows();
  });
}

void TFrmEncoderTest::OnFFmpegCodecTestBegin(const std::shared_ptr<Iffmpeg_engine_state>& engine,
                                             const TffmpegTestRun& run) {
  std::shared_ptr<IffmpegEncoder> encoder = run.encoder;
  // The text is taken here, on the notifying thread, because the reference to the run may no
  // longer be valid when the queued work starts.
  std::string description = run.test_item.description();
  post([this, engine, encoder, description] {
    if (engine) Fengine = engine;
    FStatus->set_text(q(description));
    if (!encoder) return;
    TEncoderTestRow* row = row_of(encoder->codec_name());
    // An encoder that is tested but not listed yet gets its row now, so its progress has somewhere
    // to show.
    if (row == nullptr) row = add_encoder_row(encoder);
    refresh_encoder_row(row);
    scroll_to(row);
  });
}

void TFrmEncoderTest::OnFfmpegCodecTestEnd(const std::shared_ptr<Iffmpeg_engine_state>& engine,
                                           const TffmpegTestRun& run) {
  std::shared_ptr<IffmpegEncoder> encoder = run.encoder;
  post([this, engine, encoder] {
    if (engine) Fengine = engine;
    if (!encoder) return;
    // Unlike the begin notice, this one adds no row: if the list was refilled without the encoder
    // in the meantime, there is nothing to update.
    if (TEncoderTestRow* row = row_of(encoder->codec_name())) {
      refresh_encoder_row(row);
      scroll_to(row);
    }
  });
}

// --- Rows

void TFrmEncoderTest::fill_codecs(const std::vector<std::shared_ptr<IffmpegEncoder>>& encoders) {
  // Painting is held back while the list is rebuilt, so it does not redraw for each added row.
  LBTestResult->setUpdatesEnabled(false);
  // Clearing discards the old row widgets. Work that may run after this must look its row up again
  // by codec name and not keep a pointer to it.
  LBTestResult->clear();
  for (const auto& encoder : encoders)
    if (encoder) add_encoder_row(encoder);
  LBTestResult->setUpdatesEnabled(true);
}

// The order matters: the sort text is set before addItem so that the item is inserted at its
// sorted place, and the widget is attached before refresh_encoder_row, which finds the item
// through its widget.
TEncoderTestRow* TFrmEncoderTest::add_encoder_row(const std::shared_ptr<IffmpegEncoder>& encoder) {
  auto* item = new TEncoderItem();
  const float sy = TSplashForm::layout_scale(this, true);
  item->setSizeHint(QSize(0, scaled(kRowHeight, sy)));
  const QString text = q(zuv::format("%s (%s)", encoder->format_name(), encoder->caption()));
  item->setData(kSortRole, text);
  LBTestResult->addItem(item);
  auto* row = new TEncoderTestRow(encoder, LBTestResult);
  row->Text->setText(text);
  LBTestResult->setItemWidget(item, row);
  connect(row->BtStartTest, &QPushButton::clicked, this, [this, row] { DoStartTest(row); });
  connect(row->BtTestResult, &QPushButton::clicked, this, [this, row] { BtTestResultClick(row); });
  connect(row->CbMaxInstances, &QComboBox::currentIndexChanged, this, [this, row](int) { limit_changed(row); });
  refresh_encoder_row(row);
  return row;
}

std::vector<TEncoderTestRow*> TFrmEncoderTest::rows() const {
  std::vector<TEncoderTestRow*> list;
  for (int i = 0; i < LBTestResult->count(); ++i)
    if (auto* row = dynamic_cast<TEncoderTestRow*>(LBTestResult->itemWidget(LBTestResult->item(i))))
      list.push_back(row);
  return list;
}

// Compares codec names, not encoder objects, so a row is still found when the notice carries
// another object for the same codec. Returns nullptr when no row matches.
TEncoderTestRow* TFrmEncoderTest::row_of(const std::string& codec_name) const {
  for (TEncoderTestRow* row : rows())
    if (row->encoder() && row->encoder()->codec_name() == codec_name) return row;
  return nullptr;
}

void TFrmEncoderTest::scroll_to(TEncoderTestRow* row) {
  for (int i = 0; i < LBTestResult->count(); ++i) {
    QListWidgetItem* item = LBTestResult->item(i);
    if (LBTestResult->itemWidget(item) == row) LBTestResult->scrollToItem(item);
  }
}

// Without an engine no check can be running, so re-tests are then allowed.
bool TFrmEncoderTest::engine_tests_running() {
  return Fengine && Fengine->prepare_state() == EFFmpegPrepareState::ffprepare_check_codecs;
}

void TFrmEncoderTest::watch_prepare_state() {
  if (engine_tests_running()) return;
  FPrepareWatch->stop();
  // The last refresh gives the Test buttons back that were disabled during the check.
  refresh_all_rows();
}

void TFrmEncoderTest::refresh_all_rows() {
  for (TEncoderTestRow* row : rows()) refresh_encoder_row(row);
}

// Redraws the whole row from the encoder: pictures, buttons, marks, text and sort place. It
// accepts a null row, so callers can pass the result of row_of unchecked. It touches widgets and
// must run on the GUI thread.
void TFrmEncoderTest::refresh_encoder_row(TEncoderTestRow* row) {
  if (row == nullptr || !row->encoder()) return;
  IffmpegEncoder& encoder = *row->encoder();
  const std::string suffix = dark() ? "-dark" : "-light";
  const float sy = TSplashForm::layout_scale(this, true);
  const int picture_size = scaled(48, sy);
  const std::string codec = codec_picture(encoder);
  // An empty codec name gets no suffix, so the picture name stays empty and the glyph is cleared.
  set_picture(row->glyphstyle, codec.empty() ? std::string() : codec + suffix, picture_size);
  set_picture(row->HWGlyphStyle, status_picture(encoder) + suffix, picture_size);

  const ecodec_test_state state = encoder.test_state();
  std::string text = encoder.test_description();
  // These defaults are what the switch departs from. A broken encoder, for example, keeps Test and
  // Result enabled and only adds the error tint, while a working one also opens the limit box.
  bool test = true, result = true, limit = false, pending = false, error = false;
  switch (state) {
    case ecodec_test_state::unavailable: test = result = false; error = true; break;
    case ecodec_test_state::untested: result = false; break;
    case ecodec_test_state::testing: test = result = false; pending = true; break;
    case ecodec_test_state::tested_broken: error = true; break;
    case ecodec_test_state::tested_working: limit = true; break;
  }
  // The engine check's self-tests and a re-test never change one test set
  // together: no re-test starts while the check tests.
  if (engine_tests_running()) {
    test = false;
    // Each row refreshed during the check comes through here, so the timer is started only once
    // and its interval is not restarted by every row.
    if (!FPrepareWatch->isActive()) FPrepareWatch->start();
  }
  row->BtStartTest->setEnabled(test);
  row->BtTestResult->setEnabled(result);
  row->CbMaxInstances->setEnabled(limit);
  row->AniIndicatorPending->setVisible(pending);
  row->ErrorLayer->setVisible(error);

  bool slow = false, fast = false;
  if (state == ecodec_test_state::tested_working) {
    const float speed = encoder.speed();
    // A speed of 0.8 is marked slow and 4.2 fast; anything from 1.0 up to and including 3.0 gets
    // neither mark.
    slow = speed < 1.0f;
    fast = speed > 3.0f;
    fill_limit(row);
    text += "\n" + zuv::translate_fmt("Encoding speed : %.2fx", static_cast<double>(speed));
  }
  row->AniIndicatorSlow->setVisible(slow);
  row->AniIndicatorFast->setVisible(fast);
  row->Text->setText(q(text));
  for (int i = 0; i < LBTestResult->count(); ++i) {
    QListWidgetItem* item = LBTestResult->item(i);
    if (LBTestResult->itemWidget(item) == row) {
      // Writing the sort text can move the item at once, which shifts the indices, so the loop
      // ends right after it.
      item->setData(kSortRole, q(text));
      break;
    }
  }
}

void TFrmEncoderTest::fill_limit(TEncoderTestRow* row) {
  const TffmpegCodecDefinition definition = row->encoder()->definition();
  std::vector<zuv::TSettingIdNumber> list;
  read_list(*settings(), "encoders_" + definition.format_name, list);
  const int32_t number = stored_limit(list, definition.codec_name);
  int index = 0;
  // Limits 1 to 5 equal their index in the box, so a stored 3 selects index 3. A larger number is
  // searched by its text; when it is not found, index -1 leaves the box blank, and limit_changed
  // ignores that index. Zero, a negative number or a missing entry shows "∞".
  if (number > 5) index = row->CbMaxInstances->findText(QString::number(number));
  else if (number > 0) index = number;
  // Without the blocker, showing the stored limit would run limit_changed as if the user had
  // chosen it.
  const QSignalBlocker quiet(row->CbMaxInstances);
  row->CbMaxInstances->setCurrentIndex(index);
}

void TFrmEncoderTest::limit_changed(TEncoderTestRow* row) {
  const int index = row->CbMaxInstances->currentIndex();
  if (index < 0 || !row->encoder()) return;
  // "∞" stands for no limit, stored as 0.
  bool is_number = false;
  int32_t chosen = row->CbMaxInstances->itemText(index).toInt(&is_number);
  if (!is_number) chosen = 0;
  const TffmpegCodecDefinition definition = row->encoder()->definition();
  const std::string name = "encoders_" + definition.format_name;
  std::vector<zuv::TSettingIdNumber> list;
  // With no readable list there is no entry to change, and no new list is written in its place.
  if (!read_list(*settings(), name, list)) return;
  for (zuv::TSettingIdNumber& entry : list) {
    if (entry.id != definition.codec_name) continue;
    // Choosing the value that is already stored writes nothing.
    if (entry.number == chosen) return;
    entry.number = chosen;
    // The setting holds the limits of all encoders of this format, so the complete list is written
    // back with just this one entry changed.
    settings()->commit_value(name, zuv::TValue::From(list));
    return;
  }
}

// Starts the re-test of one encoder on a worker thread. That thread calls the same notice methods
// as the engine does, and they queue their work, so it touches no widget itself.
void TFrmEncoderTest::DoStartTest(TEncoderTestRow* row) {
  if (row == nullptr || !row->encoder() || engine_tests_running()) return;
  // Makes closeEvent save the encoder dictionary.
  FModified = true;
  // One series per click: the row comes back with the encoder's state.
  row->BtStartTest->setEnabled(false);
  std::shared_ptr<IffmpegEncoder> encoder = row->encoder();
  // Fengine is changed on the GUI thread, so the worker gets its own copy and does not read the
  // member.
  std::shared_ptr<Iffmpeg_engine_state> engine = Fengine;
  // The notices this thread sends are the window's own: it joins the thread
  // before it goes.
  Fthreads.start([this, encoder, engine] {
    try {
      // Held for the whole series: a series started from another row waits here until this one has
      // ended.
      std::lock_guard one_at_a_time(encoder_self_test_lock());
      std::vector<TffmpegTestRun> runs;
      // With nothing to run, no start or end notice is sent. The row is still refreshed, because
      // its Test button was disabled at the click, and it is looked up by name since the list may
      // have been refilled meanwhile.
      if (encoder->test_prepare(runs, true) == 0) {
        post([this, encoder] { refresh_encoder_row(row_of(encoder->codec_name())); });
        return;
      }
      OnFFmpegCodecTestsListStart(engine, runs);
      // The destructor sends the completed notice even when a run throws, so Ok does not stay
      // disabled. It is declared before the loop, so the end of the last run is sent first.
      struct TListEnd {
        TFrmEncoderTest* form;
        const std::shared_ptr<Iffmpeg_engine_state>& engine;
        const std::vector<TffmpegTestRun>& runs;
        ~TListEnd() { form->OnFFmpegCodecTestsListCompleted(engine, runs); }
      } list_end{this, engine, runs};
      for (size_t i = 0; i < runs.size(); ++i) {
        TffmpegTestRun& run = runs[i];
        OnFFmpegCodecTestBegin(engine, run);
        // Does the same for a single run. It fires at the end of the loop body, after the result
        // is analysed, so the refreshed row shows the new state.
        struct TRunEnd {
          TFrmEncoderTest* form;
          const std::shared_ptr<Iffmpeg_engine_state>& engine;
          const TffmpegTestRun& run;
          ~TRunEnd() { form->OnFfmpegCodecTestEnd(engine, run); }
        } run_end{this, engine, run};
        run.runapp->run(false);
        encoder->test_analyse_result(run);
        // Happens only after the last result is analysed, and before that run's end notice. An
        // exception in an earlier run skips it.
        if (i + 1 == runs.size()) encoder->mark_available();
      }
    } catch (const std::exception& e) {
      // An exception leaving a thread's function would end the program, so it stops here. The
      // notice objects have already been destroyed by then and have sent their ends.
      zuv::log_root_add_commit(zuv::Tlog_kind::LK_ERROR, "Encoder test failed: %s", std::string(e.what()));
    }
  });
}

// Opens the file of the encoder's first test: the encoded file after a success, the log after a
// failure. It does nothing when there is no test or the file is gone.
void TFrmEncoderTest::BtTestResultClick(TEncoderTestRow* row) {
  if (row == nullptr || !row->encoder()) return;
  TFFmpegCodecTestItem item;
  if (!row->encoder()->have_test(0, item)) return;
  const std::string path = item.success ? item.test_file : item.log_file;
  if (!path.empty() && zuv::TFile::Exists(path)) Foptions.open_file(path);
}

// --- The window

bool TFrmEncoderTest::dark() const { return property("darkTheme").toBool(); }

void TFrmEncoderTest::apply_look() {
  // The look's colour of status texts (light or dark by the application's sheet).
  LBInfo->setProperty("styleLookup", "LabelStyleWaitLoading");
  // Qt does not apply style sheet rules again when a property changes, so the label is unpolished
  // and polished to take up the look.
  LBInfo->style()->unpolish(LBInfo);
  LBInfo->style()->polish(LBInfo);
}

bool TFrmEncoderTest::event(QEvent* event) {
  // The theme is switched from outside by setting the "darkTheme" property. The rows are refreshed
  // as well, because their picture names end in "-dark" or "-light".
  if (event->type() == QEvent::DynamicPropertyChange &&
      static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == "darkTheme") {
    apply_look();
    refresh_all_rows();
  }
  return QWidget::event(event);
}

// Converts the window's size to design units, lays everything out there and scales the result
// back. At scale 1.25 a window of 1085 x 720 is 868 x 576 units; the list at 16, 48 with size 836
// x 464 then lands at 20, 60 with 1045 x 580 pixels.
void TFrmEncoderTest::relayout() {
  const float sx = TSplashForm::layout_scale(this, false);
  const float sy = TSplashForm::layout_scale(this, true);
  const int w = static_cast<int>(std::lround(width() / sx));
  const int h = static_cast<int>(std::lround(height() / sy));
  OuterFrame->setGeometry(0, 0, width(), height());
  auto place = [&](QWidget* widget, int x, int y, int cx, int cy) {
    widget->setGeometry(scaled(x, sx), scaled(y, sy), scaled(cx, sx), scaled(cy, sy));
  };
  place(LbformTitle, 20, 12, w - 40, 28);
  place(LBTestResult, 16, 48, w - 32, h - 112);
  place(LBInfo, 20, h - 52, w - 160, 32);
  place(BtOk, w - 124, h - 52, 96, 32);
  place(SizeGrip1, w - 18, h - 18, 16, 16);
  // Row widgets take their height from the item's size hint, so each hint must follow a change of
  // scale. The width of 0 is no limit, as the list stretches its rows.
  for (int i = 0; i < LBTestResult->count(); ++i)
    LBTestResult->item(i)->setSizeHint(QSize(0, scaled(kRowHeight, sy)));
}

void TFrmEncoderTest::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

void TFrmEncoderTest::showEvent(QShowEvent* event) {
  FModified = false;
  // Spontaneous show events come from the window system, for example on restoring a minimised
  // window, and must not move it from where the user left it.
  if (!event->spontaneous()) place_on_main_form(this);
  QWidget::showEvent(event);
}

void TFrmEncoderTest::closeEvent(QCloseEvent* event) {
  if (FModified) {
    // Cleared before the save, so closing again without a new test does not save again. A failed
    // save does not keep the window open.
    FModified = false;
    // The save logs its reason; the choices hold until the program ends.
    const zuv::TResult saved = encoder_dictionary()->json_save();
    if (!saved.ok())
      zuv::log_root_add_commit(zuv::Tlog_kind::LK_WARNING, "The encoders chosen in the encoder test window hold for this run only");
  }
  QWidget::closeEvent(event);
}

void TFrmEncoderTest::mousePressEvent(QMouseEvent* event) {
  // The window has no title bar, so a press that no child control takes starts a move by the
  // window system. The handle is null until the native window exists.
  if (event->button() == Qt::LeftButton && windowHandle() != nullptr) windowHandle()->startSystemMove();
  QWidget::mousePressEvent(event);
}

}  // namespace pellora
