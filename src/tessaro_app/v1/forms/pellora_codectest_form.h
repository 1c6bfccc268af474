// The encoder test window: one row per encoder of the catalogue with its
// self-test state, its measured speed, the flavour (software, hardware,
// hybrid) that passed and the user's limit of simultaneous uses. The engine
// check reports its self-tests to the window (it is the repository's
// encoder-test client), and the user can run one encoder's tests again.
//
// The client notices arrive on the engine check's thread or on the window's
// own test thread; each copies its arguments and posts the work to the GUI
// thread. Re-tests run on a thread the window joins before it goes, and hold
// encoder_self_test_lock() for the whole series, so they never overlap the
// engine check's self-tests; while the engine's preparation state is
// ffprepare_check_codecs the test buttons are disabled.
//
// A limit chosen in a row is written at once into the setting "encoders_" +
// format name, at the entry of the encoder's name ("∞" writes 0). Closing
// the window saves the catalogue's cache when a test ran from it. Escape and
// Enter close it as Ok does, while Ok is enabled. "LBInfo" is the window's
// status line: it shows the long hint of the control under the mouse.
#pragma once

#include <QListWidgetItem>
#include <QPixmap>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/settings/appsettings_core.h"
#include "core/process/threading_utils.h"
#include "tessaro_app/v1/tessaro_engine_clients.h"
#include "tessaro_app/v1/tessaro_objects_engine.h"

class QComboBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTimer;

namespace pellora {

class TStatusLine;

struct TEncoderTestOptions {
  // The settings holding the encoder lists; empty: zuv::app_settings().
  std::shared_ptr<zuv::IAppSettings> settings;
  // Opens a test result; called on the GUI thread. Empty: zuv::system_open
  // on a thread of the window.
  std::function<void(const std::string& path)> open_file;
};

class TEncoderTestLink;

// One row: the parts of the style "ListItemStyleTestCodec", found by name.
class TEncoderTestRow : public QWidget {
public:
  TEncoderTestRow(std::shared_ptr<IffmpegEncoder> encoder, QWidget* parent);
  const std::shared_ptr<IffmpegEncoder>& encoder() const { return Fencoder; }
  // The row's text, two lines once the encoder works.
  QString text() const;

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  friend class TFrmEncoderTest;
  std::shared_ptr<IffmpegEncoder> Fencoder;
  QWidget* ErrorLayer = nullptr;
  QProgressBar* AniIndicatorPending = nullptr;
  QLabel* Text = nullptr;
  QLabel* AniIndicatorFast = nullptr;
  QLabel* AniIndicatorSlow = nullptr;
  QLabel* glyphstyle = nullptr;
  QLabel* HWGlyphStyle = nullptr;
  QPushButton* BtStartTest = nullptr;
  QPushButton* BtTestResult = nullptr;
  QComboBox* CbMaxInstances = nullptr;
};

class TFrmEncoderTest : public QWidget, public Iffmpeg_codec_test_client {
public:
  explicit TFrmEncoderTest(TEncoderTestOptions options = {});
  ~TFrmEncoderTest() override;

  // The window as the repository holds it (register_test_client): it
  // forwards the notices while the window exists.
  std::shared_ptr<Iffmpeg_codec_test_client> test_client() const;
  // The engine whose preparation state gates the test buttons and which the
  // window's re-tests report with; every notice also sets it.
  void set_engine(const std::shared_ptr<Iffmpeg_engine_state>& engine);

  void OnFFmpegCodecListInitialized(const std::shared_ptr<Iffmpeg_engine_state>& engine,
                                    const std::vector<std::shared_ptr<IffmpegEncoder>>& encoders) override;
  void OnFFmpegCodecTestsListStart(const std::shared_ptr<Iffmpeg_engine_state>& engine,
                                   const std::vector<TffmpegTestRun>& runs) override;
  void OnFFmpegCodecTestsListCompleted(const std::shared_ptr<Iffmpeg_engine_state>& engine,
                                       const std::vector<TffmpegTestRun>& runs) override;
  void OnFFmpegCodecTestBegin(const std::shared_ptr<Iffmpeg_engine_state>& engine,
                              const TffmpegTestRun& run) override;
  void OnFfmpegCodecTestEnd(const std::shared_ptr<Iffmpeg_engine_state>& engine, const TffmpegTestRun& run) override;

  // Replaces the rows by one per encoder (GUI thread).
  void fill_codecs(const std::vector<std::shared_ptr<IffmpegEncoder>>& encoders);
  // The row of that encoder name, or nullptr; rows in display order.
  TEncoderTestRow* row_of(const std::string& codec_name) const;
  std::vector<TEncoderTestRow*> rows() const;
  QLabel* info_label() const { return LBInfo; }
  QPushButton* ok_button() const { return BtOk; }
  // A test ran from the window since it was shown: closing saves the catalogue.
  bool modified() const { return FModified; }

protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;

private:
  TEncoderTestRow* add_encoder_row(const std::shared_ptr<IffmpegEncoder>& encoder);
  void refresh_encoder_row(TEncoderTestRow* row);
  void refresh_all_rows();
  void fill_limit(TEncoderTestRow* row);
  void limit_changed(TEncoderTestRow* row);
  void DoStartTest(TEncoderTestRow* row);
  void BtTestResultClick(TEncoderTestRow* row);
  void scroll_to(TEncoderTestRow* row);
  bool engine_tests_running();
  void watch_prepare_state();
  bool dark() const;
  void relayout();
  void apply_look();
  // Posts `work` to the GUI thread (dropped when the window is gone).
  void post(std::function<void()> work);
  std::shared_ptr<zuv::IAppSettings> settings() const;

  TEncoderTestOptions Foptions;
  bool FModified = false;
  std::shared_ptr<Iffmpeg_engine_state> Fengine;  // GUI thread
  std::shared_ptr<TEncoderTestLink> Flink;

  QWidget* OuterFrame = nullptr;
  QLabel* LbformTitle = nullptr;
  QListWidget* LBTestResult = nullptr;
  QLabel* LBInfo = nullptr;
  QPushButton* BtOk = nullptr;
  QWidget* SizeGrip1 = nullptr;
  // LBInfo as the window's status line.
  TStatusLine* FStatus = nullptr;
  // Re-reads the preparation state while it disables the test buttons.
  QTimer* FPrepareWatch = nullptr;

  // Last: joined first when the window goes.
  zuv::TOwnedThreads Fthreads{"TFrmEncoderTest"};
};

// The picture of that name ("software-light", "aac-dark", ...) at `size`;
// null for an unknown name.
QPixmap encoder_test_picture(const std::string& name, int size);

}  // namespace pellora
