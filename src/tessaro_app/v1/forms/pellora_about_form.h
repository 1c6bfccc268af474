// The about window: the program's name and a short details list (the
// program's version, whether the engine pack is present, the versions of
// ffmpeg and ffprobe). Clicking a detail copies "<text>: <detail>" to the
// clipboard. A second button opens the maker's page about the open-source
// software the program uses (the setting "opensource_page_url"; hidden while
// it is empty).
#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <string>

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace zuv {
class IAppSettings;
}

namespace pellora {

class TSpeechBubble;

struct TAboutFormOptions {
  // The store of "opensource_page_url" (nullptr: app_settings()).
  std::shared_ptr<zuv::IAppSettings> settings;
  // Opens the page (empty: shell_open).
  std::function<void(const std::string& address)> opener;
};

class TAboutForm : public QDialog {
public:
  explicit TAboutForm(TAboutFormOptions options = {});

  static TAboutForm* create() { return new TAboutForm(); }

  // What the window shows.
  QTreeWidget* details() const { return LvDetails; }
  QPushButton* ok_button() const { return BtOk; }
  QPushButton* open_source_button() const { return BtOpenSource; }
  TSpeechBubble* bubble() const { return PopupBubble; }

  // A click on an item's text or detail.
  void LvDetailsItemClickEx(int index);

protected:
  void showEvent(QShowEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

private:
  void FormShow();
  void BtOpenSourceClick();
  std::string open_source_address() const;

  TAboutFormOptions Foptions;
  QWidget* FormLayout = nullptr;
  QLabel* LbTitle = nullptr;
  QWidget* PanelLogo = nullptr;
  QTreeWidget* LvDetails = nullptr;
  TSpeechBubble* PopupBubble = nullptr;
  QPushButton* BtOk = nullptr;
  QPushButton* BtOpenSource = nullptr;
};

}  // namespace pellora
