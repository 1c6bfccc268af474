// The built program on a real X server with Debian's FFmpeg, driven only by
// X input as a user drives it: the ☰ button opens Preferences, which lists
// the settings groups, and the default conversion profile becomes the HEVC
// one; "+" opens the file dialog, the clip's path is typed into it, the row's
// go button is clicked; the target holds an HEVC file of the clip's length,
// the screen shows the row's thumbnail and its full bar. A DVD folder
// without IFO files and a text file, dragged from a file manager's window
// (tools/drag_source), come back named with their reasons, read on the
// screen by tesseract: the folder in a notice, the file in its row.
// Preferences then switches the theme to dark and the language to German (a
// translation in the user's folder): the screen turns dark, Preferences
// opens again with its title in German, the settings file keeps both, and
// SIGTERM ends the program cleanly. Run by the CTest test
// "program_end_to_end" (xvfb-run, PELLORA_PROGRAM_END_TO_END=1); skipped in
// the ordinary run of the forms' tests.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/environment_snapshot.h"
#include "core/process/ipc_pipes.h"
#include "core/process/os_utils_app_instance.h"
#include "end_to_end_support.h"
#include "support/hostile_json.h"
#include "support/qt_event_loop.h"
#include "support/temp_dir.h"
#include "tessaro_app/v1/forms/splash_form.h"
#include "tessaro_app/v1/pellora_settings.h"

namespace pellora {
namespace {

#ifdef PELLORA_APP_PATH

using zuv::testing::TempDir;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Where the screenshot of the run is kept (the test runs in build/tests).
constexpr const char* kScreenshot = "program_end_to_end.png";

// Calls `done` every `period_ms` until it holds or `timeout_ms` passed.
bool poll(const std::function<bool()>& done, int timeout_ms, int period_ms = 250) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    if (done()) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(period_ms));
  }
}

// The outside tool `name` as the search path finds it (its absolute folders
// only), as a user's shell would; empty when it is not there. A tool missing
// there skips the tests that need it (why_not_run).
std::string tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (folder.empty() || folder[0] != '/') continue;
    const std::string candidate = folder + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// `tool(name)` quoted for a shell command.
std::string shell_tool(const std::string& name) { return "'" + tool(name) + "'"; }

// Runs an xdotool command; its output.
std::string xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), tool("xdotool"));
  return testing::output_of(args);
}

// The first visible window whose name matches `pattern`, waited for up to
// `timeout_s` seconds; empty when none came.
std::string find_window(const std::string& pattern, int timeout_s) {
  std::string id = testing::output_of({"/usr/bin/timeout", std::to_string(timeout_s), tool("xdotool"), "search",
                                       "--sync", "--onlyvisible", "--name", pattern});
  id = id.substr(0, id.find('\n'));
  return id;
}

bool window_shown(const std::string& pattern) {
  return !testing::output_of({tool("xdotool"), "search", "--onlyvisible", "--name", pattern}).empty();
}

struct TGeometry {
  int x = 0, y = 0, width = 0, height = 0;
};

bool window_geometry(const std::string& id, TGeometry& geometry) {
  std::istringstream lines(xdotool({"getwindowgeometry", "--shell", id}));
  std::string line;
  int found = 0;
  while (std::getline(lines, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") geometry.x = value, ++found;
    if (key == "Y") geometry.y = value, ++found;
    if (key == "WIDTH") geometry.width = value, ++found;
    if (key == "HEIGHT") geometry.height = value, ++found;
  }
  return found == 4;
}

void click_at(int x, int y) {
  xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
  xdotool({"click", "1"});
}

// The whole display (or with `window`, that window alone) as a PNG at
// `path`, read back; a null image on failure. A dump of the whole display
// shows Preferences black (xwd's own composition of the screen's several
// visuals), though the window is painted on the screen: it is taken by its
// id.
QImage screenshot(const std::string& path, const std::string& window = {}) {
  const std::string source = window.empty() ? std::string("-root") : "-id " + window;
  const std::string command = shell_tool("xwd") + " " + source + " -silent | " + shell_tool("xwdtopnm") +
                              " 2>/dev/null | " + shell_tool("pnmtopng") + " > '" + path + "' 2>/dev/null";
  testing::output_of({"/bin/sh", "-c", command});
  return QImage(QString::fromStdString(path));
}

// The screen as the user sees it, with `window` drawn from its own picture at
// its place: a capture of the root shows a dialog's area black on Xvfb.
QImage screen_with_window(const std::string& path, const std::string& window, const TGeometry& at) {
  QImage screen = screenshot(path).convertToFormat(QImage::Format_RGB32);
  const QImage own = screenshot(path + ".window.png", window);
  std::filesystem::remove(path + ".window.png");
  QPainter painter(&screen);
  painter.drawImage(at.x, at.y, own);
  painter.end();
  screen.save(QString::fromStdString(path));
  return screen;
}

// Whether the rectangle holds a pixel that `wanted` accepts.
bool holds(const QImage& image, const QRect& area, const std::function<bool(const QColor&)>& wanted) {
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (image.valid(x, y) && wanted(QColor(image.pixel(x, y)))) return true;
  return false;
}

// The clip's colour bars: pure red, green and blue are all in the area (no
// icon or placeholder of the row has the three).
bool shows_colour_bars(const QImage& image, const QRect& area) {
  return holds(image, area, [](const QColor& c) { return c.red() > 190 && c.green() < 70 && c.blue() < 70; }) &&
         holds(image, area, [](const QColor& c) { return c.green() > 190 && c.red() < 70 && c.blue() < 70; }) &&
         holds(image, area, [](const QColor& c) { return c.blue() > 190 && c.red() < 70 && c.green() < 70; });
}

bool same_area(const QImage& a, const QImage& b, const QRect& area) {
  return !a.isNull() && !b.isNull() && a.copy(area) == b.copy(area);
}

// The pixels of the area that differ from its most frequent colour: an empty
// list is one colour, a list of rows holds their texts and icons.
int busy_pixels(const QImage& image, const QRect& area) {
  std::map<QRgb, int> counts;
  int total = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (image.valid(x, y)) ++counts[image.pixel(x, y)], ++total;
  int most = 0;
  for (const auto& [colour, count] : counts) most = std::max(most, count);
  return total - most;
}

// The mean grey level of an area.
double mean_level(const QImage& image, const QRect& area) {
  double sum = 0;
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (image.valid(x, y)) sum += qGray(image.pixel(x, y)), ++n;
  return n > 0 ? sum / n : 0;
}

// Screenshots (of the display, or of `window`) until two in a row show the
// area alike; the last one.
QImage settled(const QRect& area, const std::string& window = {}, int timeout_ms = 10000) {
  QImage previous = screenshot(kScreenshot, window);
  QImage shot = previous;
  poll(
      [&] {
        shot = screenshot(kScreenshot, window);
        const bool still = same_area(shot, previous, area);
        previous = shot;
        return still;
      },
      timeout_ms, 300);
  return shot;
}

// The text tesseract reads in `window`'s picture, in grey and three times
// larger first (it reads letters of that size on tinted rows best).
std::string screen_text(const std::string& window) {
  const std::string picture = "program_end_to_end_ocr.png";
  testing::output_of({"/bin/sh", "-c",
                      shell_tool("xwd") + " -id " + window + " -silent | " + shell_tool("xwdtopnm") + " 2>/dev/null | " +
                          shell_tool("ppmtopgm") + " 2>/dev/null | " + shell_tool("pamscale") + " 3 2>/dev/null | " +
                          shell_tool("pnmtopng") + " > '" + picture + "' 2>/dev/null"});
  return testing::output_of({tool("tesseract"), picture, "stdout"});
}

// Whether `text` (read from the screen) holds `words`, letter case and
// spaces aside.
bool reads(const std::string& text, const std::string& words) {
  const auto squeezed = [](const std::string& t) {
    std::string out;
    for (const char c : t)
      if (!std::isspace(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  return squeezed(text).find(squeezed(words)) != std::string::npos;
}

// A file manager's window (tools/drag_source) offering `paths` to drag,
// ended when the handle goes. The target reads the paths from it after the
// drop was taken (the source hears the drop taken at once, before the
// target has asked for them): it is kept until the target has shown what it
// made of them.
class TFileManager {
public:
  TFileManager(const std::vector<std::string>& paths, const std::string& display) {
    std::vector<std::string> args = {std::string(PELLORA_TEST_TOOLS_DIR) + "/drag_source"};
    args.insert(args.end(), paths.begin(), paths.end());
    // The answers of an earlier run would read as this one's.
    std::error_code ignored;
    fs::remove(kAnswers, ignored);
    pid_ = testing::spawn_child(args, {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "PATH=/usr/bin:/bin"},
                                {"XAUTHORITY", "HOME", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}, kAnswers);
  }
  ~TFileManager() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  TFileManager(const TFileManager&) = delete;
  TFileManager& operator=(const TFileManager&) = delete;

  // Drags the paths from the window onto the point (x, y) of the display and
  // lets go, as a user does; true once the drop was taken.
  bool drop_at(int x, int y) {
    if (pid_ <= 0) return false;
    const std::string source = find_window("^pellora drag source$", 30);
    TGeometry at;
    if (source.empty() || !window_geometry(source, at)) return false;
    // The pace of a hand: the target hears of the drag on the way and says
    // whether it takes it before the button goes up.
    const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(150)); };
    xdotool({"mousemove", "--sync", std::to_string(at.x + at.width / 2), std::to_string(at.y + at.height / 2)});
    pause();
    xdotool({"mousedown", "1"});
    // The pointer leaves once the drag has begun.
    if (!poll([&] { return said("dragging"); }, 10000, 50)) {
      xdotool({"mouseup", "1"});
      return false;
    }
    for (int step = 1; step <= 10; ++step) {
      const int px = at.x + at.width / 2 + (x - at.x - at.width / 2) * step / 10;
      const int py = at.y + at.height / 2 + (y - at.y - at.height / 2) * step / 10;
      xdotool({"mousemove", "--sync", std::to_string(px), std::to_string(py)});
      pause();
    }
    // Over the target for a while: a busy target answers late.
    for (int wiggle = 0; wiggle < 12; ++wiggle) {
      xdotool({"mousemove", "--sync", std::to_string(x + wiggle % 2), std::to_string(y + wiggle % 2)});
      pause();
    }
    xdotool({"mouseup", "1"});
    poll([&] { return said("dropped") || said("refused"); }, 10000, 100);
    return said("dropped");
  }

private:
  // Where the tool's answers go, one a line.
  static constexpr const char* kAnswers = "program_end_to_end_drag.txt";
  bool said(const std::string& word) const {
    std::ifstream in(kAnswers);
    for (std::string line; std::getline(in, line);)
      if (line == word) return true;
    return false;
  }
  pid_t pid_ = -1;
};

// The text of all the log files of the run under `home`.
std::string log_texts(const std::string& home) {
  std::string text;
  const fs::path folder = fs::path(home) / ".ZUV/pellora/1/log";
  std::error_code ignored;
  if (!fs::is_directory(folder, ignored)) return text;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) text += testing::log_file_text(entry.path());
  return text;
}

// The program, started in its own home with the single-instance folders
// `instance` and its standard error in a file, ended with SIGTERM unless the
// test did so.
class TProgram {
public:
  TProgram(const std::string& home, const std::string& display, const testing::TPrivateInstanceFolders& instance)
      : home_(home), display_(display), stderr_path_(home + "/pellora.stderr"), instance_(instance.environment()) {}
  bool start() {
    std::vector<std::string> env = {"HOME=" + home_, "DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb",
                                    "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
    env.insert(env.end(), instance_.begin(), instance_.end());
    pid_ = testing::spawn_child({PELLORA_APP_PATH}, env, {"XAUTHORITY", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"},
                                {}, stderr_path_);
    return pid_ > 0;
  }
  ~TProgram() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    if (!wait_exit(30000, status)) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  TProgram(const TProgram&) = delete;
  TProgram& operator=(const TProgram&) = delete;

  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    pid_ = -1;
    return false;
  }
  void terminate() const { ::kill(pid_, SIGTERM); }
  // Waits up to `timeout_ms` for the end; true with its wait status.
  bool wait_exit(int timeout_ms, int& status) {
    const bool ended = poll([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, timeout_ms, 50);
    if (ended) pid_ = -1;
    return ended;
  }
  // The last lines of its standard error.
  std::string stderr_tail(size_t bytes = 4000) const {
    std::ifstream in(stderr_path_, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.size() > bytes) text = "..." + text.substr(text.size() - bytes);
    // The end of each of its log files.
    std::string log;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(home_ + "/.ZUV/pellora/1/log", ignored)) {
      std::string one = testing::log_file_text(entry.path());
      if (one.size() > bytes) one = "..." + one.substr(one.size() - bytes);
      log += "[" + entry.path().filename().string() + "]\n" + one + "\n";
    }
    // The windows on the screen, by name: a notice waiting behind another shows here.
    const std::string windows = testing::output_of(
        {"/bin/sh", "-c", "for w in $(" + shell_tool("xdotool") + " search --onlyvisible --name .); do " +
                              shell_tool("xdotool") + " getwindowname $w; done"});
    return "\n--- pellora's stderr ---\n" + text + "\n--- its log ---\n" + log + "\n--- windows shown ---\n" + windows +
           "\n--- screenshot: " + shot_ + " ---";
  }
  // Where a failure's screenshot goes.
  void set_screenshot(const std::string& path) { shot_ = path; }

private:
  std::string home_;
  std::string display_;
  std::string stderr_path_;
  std::string shot_ = kScreenshot;
  std::vector<std::string> instance_;
  pid_t pid_ = -1;
};

// The main window's fixed layout, relative to its top-left corner: a 40 px
// panel on the left, 8 px margins round the centre, the list at the top
// with 64 px rows, the bottom bar with the 40x40 "+" button at its left.
// Each row holds the 64x64 thumbnail on the left and, on the right, the
// 85 px panel with the 48x48 go button and to its left the 64 px settings
// button, which unfolds the editors (the profile box first) to its left.
constexpr int kLeftPanel = 40;
constexpr int kMargin = 8;
constexpr int kRowHeight = 64;
constexpr int kRightButtons = 85;

struct TLayout {
  TGeometry window;
  int list_left() const { return window.x + kLeftPanel + kMargin; }
  int list_right() const { return window.x + window.width - kMargin; }
  int row_top() const { return window.y + kMargin + 1; }
  int row_middle() const { return row_top() + kRowHeight / 2; }
  int add_x() const { return list_left() + 20; }
  int add_y() const { return window.y + window.height - kMargin - 20; }
  int thumb_x() const { return list_left() + 1; }
  int go_x() const { return list_right() - 1 - 2 - 24; }
};

// Preferences (840x504, margins 12 8 12 10): the title on top, below it the
// search box over the search results (220 wide) on the left, the settings
// rows on the right, the buttons along the bottom with Ok at the right end.
// Areas are in the window's own picture, clicks on the display.
struct TPreferences {
  std::string id;
  TGeometry window;
  QRect area() const { return QRect(0, 0, window.width, window.height); }
  QRect groups() const { return QRect(16, 90, 210, window.height - 160); }
  int search_x() const { return window.x + 12 + 110; }
  int search_y() const { return window.y + 48; }
  int rows_x() const { return (window.x + 12 + 226 + window.x + window.width - 12) / 2; }
  int rows_top() const { return window.y + 40; }
  int rows_bottom() const { return window.y + window.height - 50; }
};

// The ☰ button of the main window, at the bottom of its left panel above
// the help button (32x32 buttons 6 apart, 8 from the bottom).
void open_preferences(const TLayout& layout) {
  click_at(layout.window.x + 20, layout.window.y + layout.window.height - 8 - 32 - 6 - 16);
}

// The visible windows of the display.
std::vector<std::string> visible_windows() {
  std::istringstream lines(xdotool({"search", "--onlyvisible", "--class", "."}));
  std::vector<std::string> ids;
  for (std::string id; std::getline(lines, id);)
    if (!id.empty()) ids.push_back(id);
  return ids;
}

// A list that opened since `before`: a new window at least 30 high and 200
// wide (a combo box's list shows one row at least, as wide as the box; a
// tooltip is smaller).
bool list_opened(const std::vector<std::string>& before) {
  for (const std::string& id : visible_windows()) {
    if (std::find(before.begin(), before.end(), id) != before.end()) continue;
    TGeometry g;
    if (window_geometry(id, g) && g.height >= 30 && g.width >= 200) return true;
  }
  return false;
}

// Types `search` into the search box of the open Preferences window, then
// finds the one combo box the search leaves (a click that opens its list),
// picks the entry that starts with `entry` and closes the list.
bool choose_setting(const TPreferences& prefs, const std::string& search, const std::string& entry) {
  // A box chosen before keeps the focus: the search box is clicked.
  click_at(prefs.search_x(), prefs.search_y());
  xdotool({"key", "ctrl+a"});
  xdotool({"type", "--delay", "30", search});
  settled(prefs.area(), prefs.id);
  for (int y = prefs.rows_top(); y < prefs.rows_bottom(); y += 8) {
    const std::vector<std::string> before = visible_windows();
    click_at(prefs.rows_x(), y);
    if (!poll([&] { return list_opened(before); }, 1000, 200)) continue;
    xdotool({"type", "--delay", "50", entry});
    xdotool({"key", "Return"});
    return poll([&] { return !list_opened(before); }, 5000, 200);
  }
  return false;
}

// Presses Ok (the bottom right button) until the window goes.
bool press_ok(const TPreferences& prefs, const std::string& title = "^Preferences$") {
  const int right = prefs.window.x + prefs.window.width - 12;
  const int bottom = prefs.window.y + prefs.window.height - 10;
  for (const auto& [dx, dy] : std::vector<std::pair<int, int>>{{20, 20}, {14, 16}, {26, 24}, {30, 13}}) {
    click_at(right - dx, bottom - dy);
    if (poll([&] { return !window_shown(title); }, 3000)) return true;
  }
  return false;
}

// Clicks ☰ of the main window until the window `title` (Preferences) shows,
// and waits until it is painted.
bool open_painted_preferences(const std::string& main_id, const TLayout& layout, const std::string& title,
                              TPreferences& prefs) {
  prefs = {};
  xdotool({"windowfocus", "--sync", main_id});
  return poll(
             [&] {
               if (!window_shown(title)) open_preferences(layout);
               prefs.id = find_window(title, 3);
               return !prefs.id.empty();
             },
             120000, 500) &&
         window_geometry(prefs.id, prefs.window) &&
         // The window is mapped before it is painted (black until then):
         // wait for its drawing each time it opens.
         poll([&] { return busy_pixels(screenshot(kScreenshot, prefs.id), prefs.area()) > 2000; }, 60000, 500);
}

// Why a test of the built program cannot run here (its variable `run_by`
// unset, no FFmpeg, no X display or tool); empty when it can.
std::string why_not_run(const char* run_by, const char* test) {
  if (std::getenv(run_by) == nullptr) return std::string("run by the test ") + test;
  if (!testing::debian_engine_installed()) return "ffmpeg is not installed";
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == 0) return "no X display";
  for (const char* name : {"xdotool", "xwd", "xwdtopnm", "pnmtopng", "ppmtopgm", "pamscale", "tesseract"})
    if (tool(name).empty()) return std::string(name) + " is not in the search path";
  return {};
}

// What a test of the built program begins with. It is skipped (see
// why_not_run) unless the CTest test `test` runs it with `run_by` set; else
// it prepares the program's files in `home`, which becomes this process's
// home; the settings are saved and closed here before the program reads
// them. The program's starts get the single-instance folders `instance`:
// they meet no program the test did not start. The test goes on when `ready`.
class TProgramRun {
public:
  TProgramRun(const char* run_by, const char* test, const TempDir& home) { begin(run_by, test, home); }

  bool ready = false;
  std::string display;
  // The program's working folder.
  std::string work;
  testing::TPrivateInstanceFolders instance;

private:
  void begin(const char* run_by, const char* test, const TempDir& home) {
    if (const std::string why = why_not_run(run_by, test); !why.empty()) GTEST_SKIP() << why;
    display = std::getenv("DISPLAY");
    ::setenv("HOME", home.path().c_str(), 1);
    zuv::set_snapshot_home(home.path());
    zuv::testing::qt_application();
    testing::prepare_program_home(home.path(), work);
    if (::testing::Test::HasFatalFailure()) return;
    clear_settings();
    ready = true;
  }
};

// Starts `program`: whether it keeps running past its first seconds.
bool start_kept_running(TProgram& program) {
  int status = 0;
  return program.start() && !program.wait_exit(3000, status);
}

TEST(ProgramEndToEnd, AClipAddedWithThePlusButtonIsConvertedToHevc) {
  static TempDir home;
  const TProgramRun run("PELLORA_PROGRAM_END_TO_END", "program_end_to_end", home);
  if (!run.ready) return;
  const std::string& display = run.display;
  const std::string clip = home / "clip.mkv";
  ASSERT_TRUE(testing::make_clip(clip));
  std::string clip_codec;
  double clip_duration = 0;
  ASSERT_TRUE(testing::probe_video(clip, clip_codec, clip_duration));
  const fs::path videos = fs::path(home.path()) / "Videos";
  // A translation in the user's folder for the second step.
  testing::write_prefixed_translation(kSplashTranslationData, home / ".ZUV/pellora/1/lang", "de-DE", "[de] ");
  if (HasFatalFailure()) return;

  TProgram program(home.path(), display, run.instance);
  // A failure keeps the screen as it was and tells what the program wrote.
  const auto failure_details = [&] {
    screenshot(kScreenshot);
    return program.stderr_tail();
  };
  ASSERT_TRUE(start_kept_running(program)) << "the program did not keep running" << failure_details();
  const std::string main_title = "^Zuv Pellora";
  const std::string dialog_title = "^Open AV source";
  const std::string main_id = find_window(main_title, 120);
  ASSERT_FALSE(main_id.empty()) << "the main window did not show" << failure_details();
  TLayout layout;
  ASSERT_TRUE(window_geometry(main_id, layout.window));

  // ☰ answers once the engine is checked: click until Preferences shows. It
  // lists the settings groups; the default profile becomes the HEVC one
  // ("Recent players (MKV, HEVC, AAC)").
  const std::string prefs_title = "^Preferences$";
  const auto preferences = [&](TPreferences& prefs, const std::string& title) {
    return open_painted_preferences(main_id, layout, title, prefs);
  };
  TPreferences prefs;
  ASSERT_TRUE(preferences(prefs, prefs_title)) << "Preferences did not open" << failure_details();
  EXPECT_TRUE(poll([&] { return busy_pixels(screenshot(kScreenshot, prefs.id), prefs.groups()) > 500; }, 30000, 500))
      << "no settings groups listed" << failure_details();
  ASSERT_TRUE(choose_setting(prefs, "conversion profile", "Recent players"))
      << "no profile box in Preferences" << failure_details();
  ASSERT_TRUE(press_ok(prefs)) << "Ok did not close Preferences" << failure_details();

  // "+" answers once the engine is ready: click until the dialog shows.
  ASSERT_TRUE(poll(
      [&] {
        if (window_shown(dialog_title)) return true;
        click_at(layout.add_x(), layout.add_y());
        return !find_window(dialog_title, 3).empty();
      },
      120000, 500))
      << "the file dialog did not open" << failure_details();
  // The file name box has the focus: the clip's path, then Return (again
  // when a completion list took the first one).
  xdotool({"windowfocus", "--sync", find_window(dialog_title, 5)});
  xdotool({"type", "--delay", "30", clip});
  ASSERT_TRUE(poll(
      [&] {
        xdotool({"key", "Return"});
        return poll([&] { return !window_shown(dialog_title); }, 5000);
      },
      20000))
      << "the file dialog did not take the path" << failure_details();

  // The row is ready once its thumbnail shows the clip's picture.
  const QRect thumb(layout.thumb_x(), layout.row_top(), kRowHeight, kRowHeight);
  QImage shot;
  ASSERT_TRUE(poll(
      [&] {
        shot = screenshot(kScreenshot);
        return !shot.isNull() && shows_colour_bars(shot, thumb);
      },
      90000, 1000))
      << "no thumbnail in the row" << failure_details();
  const QImage ready = shot;

  // The row plans the default profile: go.
  xdotool({"windowfocus", "--sync", main_id});
  click_at(layout.go_x(), layout.row_middle());

  // The converted file reaches the target folder.
  fs::path target;
  std::string codec;
  double duration = 0;
  ASSERT_TRUE(poll(
      [&] {
        std::error_code ignored;
        if (!fs::is_directory(videos, ignored)) return false;
        for (const auto& entry : fs::directory_iterator(videos, ignored))
          if (entry.is_regular_file() && testing::probe_video(entry.path(), codec, duration) && !codec.empty()) {
            target = entry.path();
            return true;
          }
        return false;
      },
      240000, 1000))
      << "nothing converted in " << videos << failure_details();
  EXPECT_EQ(codec, "hevc") << target;
  EXPECT_NEAR(duration, clip_duration, 0.1) << target;

  // The screen: the row's thumbnail shows the clip, and the progress bar's
  // chunk spans the row: below the row's texts, the colour is one from the
  // thumbnail to the right end, and not the empty bar's colour of before.
  const int bar_y = layout.row_top() + kRowHeight - 3;
  const std::vector<int> bar_x = {layout.thumb_x() + kRowHeight + 8, (layout.list_left() + layout.list_right()) / 2,
                                  layout.list_right() - 4};
  const QRgb empty_bar = ready.pixel(bar_x[0], bar_y);
  ASSERT_TRUE(poll(
      [&] {
        shot = screenshot(kScreenshot);
        if (shot.isNull()) return false;
        const QRgb chunk = shot.pixel(bar_x[0], bar_y);
        if (chunk == empty_bar) return false;
        for (int x : bar_x)
          if (shot.pixel(x, bar_y) != chunk) return false;
        return true;
      },
      30000, 500))
      << "the row's bar is not full" << failure_details();
  EXPECT_TRUE(shows_colour_bars(shot, thumb));

  // A DVD folder without its IFO files and a text file, dragged from a file
  // manager onto the window: the folder comes back in a notice that names it
  // with its reason, the text file in a row that says why it cannot be
  // converted. Both read on the screen.
  {
    const std::string disc = home / "MovieDisc";
    fs::create_directories(disc + "/VIDEO_TS");
    std::ofstream(disc + "/VIDEO_TS/VTS_01_1.VOB") << "no title without its IFO files";
    const std::string notes = home / "notes.txt";
    std::ofstream(notes) << "shopping list\n";
    TFileManager file_manager({disc, notes}, display);
    ASSERT_TRUE(file_manager.drop_at((layout.list_left() + layout.list_right()) / 2, layout.row_top() + 3 * kRowHeight))
        << "the drop was not taken" << failure_details();
    const std::string notice = find_window("^Not added$", 30);
    ASSERT_FALSE(notice.empty()) << "no notice of what was not added" << failure_details();
    std::string notice_text;
    EXPECT_TRUE(poll(
        [&] {
          notice_text = screen_text(notice);
          return reads(notice_text, "MovieDisc") && reads(notice_text, "lacks the IFO files") &&
                 reads(notice_text, "titles cannot be read");
        },
        20000, 1000))
        << "the notice reads:\n" << notice_text << failure_details();
    screen_with_window("program_end_to_end_not_added.png", notice, [&] {
      TGeometry g;
      window_geometry(notice, g);
      return g;
    }());
    // Its Ok is the default button.
    xdotool({"windowfocus", "--sync", notice});
    xdotool({"key", "Return"});
    ASSERT_TRUE(poll([&] { return !window_shown("^Not added$"); }, 20000)) << failure_details();
    std::string main_text;
    EXPECT_TRUE(poll(
        [&] {
          main_text = screen_text(main_id);
          return reads(main_text, "notes.txt") && reads(main_text, "cannot be read as audio or video");
        },
        60000, 1000))
        << "the main window reads:\n" << main_text << failure_details();
  }

  // The same window switches the theme to dark and the language to German:
  // the main window turns dark, and the settings file keeps both.
  const QRect main_area(layout.window.x, layout.window.y, layout.window.width, layout.window.height);
  const double light_level = mean_level(shot, main_area);
  ASSERT_TRUE(preferences(prefs, prefs_title)) << "Preferences did not open again" << failure_details();
  ASSERT_TRUE(choose_setting(prefs, "theme", "dark")) << "no theme box in Preferences" << failure_details();
  ASSERT_TRUE(choose_setting(prefs, "Language", "German")) << "no language box in Preferences" << failure_details();
  ASSERT_TRUE(press_ok(prefs)) << "Ok did not close Preferences" << failure_details();
  const std::string settings_file = home / ".ZUV/pellora/1/settings.json";
  std::string saved;
  ASSERT_TRUE(poll(
      [&] {
        std::ifstream in(settings_file);
        saved.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return saved.find("\"dark\"") != std::string::npos && saved.find("de-DE") != std::string::npos;
      },
      30000, 500))
      << "the settings file keeps no dark theme and German:\n" << saved << failure_details();
  ASSERT_TRUE(poll([&] { return mean_level(screenshot(kScreenshot), main_area) < light_level - 60; }, 20000, 500))
      << "the main window did not turn dark" << failure_details();
  // The translation, applied in the background, reaches the windows:
  // Preferences opens again with its title in German over the dark window.
  const std::string german_title = "^\\[de\\] Preferences$";
  TPreferences german;
  ASSERT_TRUE(preferences(german, german_title)) << "Preferences did not open in German" << failure_details();
  // Painted, and dark (the earlier search still filters its list).
  EXPECT_TRUE(poll([&] { return busy_pixels(screenshot(kScreenshot, german.id), german.area()) > 2000; }, 30000, 500))
      << "the German Preferences is not painted" << failure_details();
  EXPECT_LT(mean_level(screenshot(kScreenshot, german.id), german.area()), light_level - 60)
      << "the German Preferences is not dark" << failure_details();
  screen_with_window("program_end_to_end_dark.png", german.id, german.window);
  ASSERT_TRUE(press_ok(german, german_title)) << "Ok did not close the German Preferences" << failure_details();

  // SIGTERM ends the program in order.
  ASSERT_TRUE(program.running());
  program.terminate();
  int status = 0;
  ASSERT_TRUE(program.wait_exit(60000, status)) << "the program did not end" << failure_details();
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status << failure_details();
  EXPECT_EQ(WEXITSTATUS(status), 0) << failure_details();
}


// Outside input that crashed the program: a task file of its working folder
// nested 100,000 deep (read about a minute after every start), and two
// messages any process of the user may send to its socket. The program
// reaches its usable window, sets the file aside and logs it, refuses both
// messages, and answers the next start as before. Run by the CTest test
// "program_hostile_inputs" (xvfb-run, PELLORA_PROGRAM_HOSTILE_INPUTS=1).
TEST(ProgramHostileInputs, ADeepTaskFileAndHostileMessagesLeaveTheProgramUsable) {
  static TempDir home;
  const TProgramRun run("PELLORA_PROGRAM_HOSTILE_INPUTS", "program_hostile_inputs", home);
  if (!run.ready) return;
  const std::string& display = run.display;
  const std::string& work = run.work;
  const std::string deep = zuv::testing::deep_document(100000);
  const fs::path deep_file = fs::path(work) / "meta_deep.json";
  ASSERT_TRUE(zuv::testing::write_file(deep_file, deep));

  TProgram program(home.path(), display, run.instance);
  constexpr const char* kHostileScreenshot = "program_hostile_inputs.png";
  program.set_screenshot(kHostileScreenshot);
  const auto failure_details = [&] {
    screenshot(kHostileScreenshot);
    return program.stderr_tail();
  };
  ASSERT_TRUE(start_kept_running(program)) << "the program did not keep running" << failure_details();
  const std::string main_id = find_window("^Zuv Pellora", 120);
  ASSERT_FALSE(main_id.empty()) << "the main window did not show" << failure_details();
  TLayout layout;
  ASSERT_TRUE(window_geometry(main_id, layout.window));

  // The working folder's tasks are read by the engine check: the file is set
  // aside with its bytes and the run's log names it.
  fs::path kept;
  ASSERT_TRUE(poll(
      [&] {
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(work, ignored))
          if (entry.path().filename().string().starts_with("meta_deep.json.corrupt-")) kept = entry.path();
        return !kept.empty();
      },
      180000, 500))
      << "the deep task file was not set aside" << failure_details();
  EXPECT_FALSE(fs::exists(deep_file));
  EXPECT_EQ(zuv::testing::file_bytes(kept), deep);
  EXPECT_TRUE(poll(
      [&] {
        const std::string text = log_texts(home.path());
        return text.find(deep_file.string()) != std::string::npos && text.find(kept.string()) != std::string::npos;
      },
      60000, 500))
      << "the log does not name the file set aside" << failure_details();

  // The window is usable: Preferences opens from it and closes again.
  TPreferences prefs;
  ASSERT_TRUE(open_painted_preferences(main_id, layout, "^Preferences$", prefs))
      << "Preferences did not open" << failure_details();
  ASSERT_TRUE(press_ok(prefs)) << "Ok did not close Preferences" << failure_details();

  // Two messages on its socket: each is refused, its connection closed.
  for (const std::string& message :
       {zuv::testing::deep_document(100000), zuv::testing::deep_announcement(100000)}) {
    auto client = zuv::create_pipe_client(zuv::PELLORA_APP_UID);
    client->Setrendezvous_dir(run.instance.runtime());
    client->Setconnect_timeout(10000);
    client->Setmessage_timeout(60000);
    std::vector<uint8_t> reply;
    client->send_message(std::vector<uint8_t>(message.begin(), message.end()), reply);
    EXPECT_TRUE(reply.empty());
  }
  ASSERT_TRUE(program.running()) << "the program ended" << failure_details();
  // A later start is answered as ever: refused, with exit code 1.
  TempDir other_home;
  TProgram second(other_home.path(), display, run.instance);
  ASSERT_TRUE(second.start());
  int status = 0;
  ASSERT_TRUE(second.wait_exit(60000, status)) << "the second start got no answer" << failure_details();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;

  program.terminate();
  ASSERT_TRUE(program.wait_exit(60000, status)) << "the program did not end" << failure_details();
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status << failure_details();
  EXPECT_EQ(WEXITSTATUS(status), 0) << failure_details();
}

#endif

}  // namespace
}  // namespace pellora
