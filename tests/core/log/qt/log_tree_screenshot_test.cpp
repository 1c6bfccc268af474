// What a user sees: the tree drawn on a real X server (Xvfb), grabbed from
// the screen. ctest runs it as "log_tree_view_screenshot" under xvfb-run with
// PELLORA_SCREENSHOT set; elsewhere it is skipped.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <map>

#include "core/log/log_objects.h"
#include "core/log/qt/log_gui_qt.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using K = Tlog_kind;

// The text is added before the commit, so the row is announced with its text in place.
ILogEventPtr add(const ILogGroupPtr& g, K kind, const std::string& text) {
  ILogEventPtr e = g->new_event(kind);
  e->AddLogText(text);
  e->commit();
  return e;
}

// The colour covering the most pixels stands for a row's background, and the number of different
// colours tells whether anything was drawn on it.
struct TRowPixels {
  QRgb dominant = 0;
  size_t colors = 0;
};

TRowPixels row_pixels(const QImage& image, const QRect& rect) {
  // The alpha byte is forced to opaque before counting, so pixels differing in alpha alone count
  // as one colour. QRect's bottom and right are inclusive, hence the <= in the loops.
  std::map<QRgb, int> counts;
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x) ++counts[image.pixel(x, y) | 0xFF000000u];
  TRowPixels out;
  out.colors = counts.size();
  // The map runs in ascending colour order and the comparison is strict, so on a tie the lowest
  // colour value wins.
  int best = 0;
  for (const auto& [rgb, n] : counts)
    if (n > best) best = n, out.dominant = rgb;
  return out;
}

TEST(LogTreeScreenshot, RowsAreDrawnInTheLookOfTheirKind) {
  if (QGuiApplication::platformName() != "xcb") {
    // With the variable set, a missing X server is a failure; a skip would let the dedicated run
    // pass without a picture.
    if (qEnvironmentVariableIsSet("PELLORA_SCREENSHOT")) FAIL() << "no X server: " << QGuiApplication::platformName().toStdString();
    GTEST_SKIP() << "needs an X server; ctest runs it under xvfb-run";
  }
  testing::TempDir dir;
  const std::string output = dir.write("clip.hevc.mkv", "not really a film");
  auto root = new_log_root();
  // An empty header adds no event of its own, so the task is row 0 of the tree, as the lookups
  // below expect.
  root->Setheader("");
  const ILogGroupPtr task = root->new_group("task");
  task->AddLogText("Conversion of clip.mkv");
  task->commit();
  add(task, K::LK_INFO, "Probe finished: 1 video, 2 audio streams");
  add(task, K::LK_WARNING, "Audio stream 2 has no language tag");
  const ILogEventPtr error = add(task, K::LK_ERROR, "Encoder libx265 stopped: no space left on device");
  // add has already committed this event, so the repeat count and the file need the second commit
  // below.
  error->set_repeat(3, error->Getticks() + 3'000'000'000);
  error->Setfile_uri(output);
  error->commit();

  TZUVLogTreeview view;
  view.setWindowTitle("Log");
  view.resize(900, 220);
  view.Setdisplay_root(root);
  view.show();
  view.expandAll();
  // Nothing can be grabbed from the screen until the window system has exposed the window.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  // A still picture: the error row's pulse at rest.
  view.log_model()->background_animation()->pause();
  view.log_model()->background_animation()->setCurrentTime(0);
  view.viewport()->update();
  // update merely schedules a repaint. The wait runs the event loop, so the resting colours reach
  // the screen before the grab.
  QTest::qWait(300);

  const QImage image = view.screen()->grabWindow(view.winId()).toImage();
  ASSERT_FALSE(image.isNull());
  const QString png = QDir::current().absoluteFilePath("log_tree_view.png");
  // The picture is saved before the colour checks, so it is there to look at when one of them
  // fails.
  ASSERT_TRUE(image.save(png)) << png.toStdString();
  std::cout << "Screenshot: " << png.toStdString() << "\n";

  TLogTreeModel* model = view.log_model();
  const QModelIndex group = model->index(0, 0);
  // visualRect answers in viewport coordinates while the image covers the whole window, so each
  // row is shifted by this offset.
  const QPoint origin = view.viewport()->mapTo(&view, QPoint(0, 0));
  std::map<std::string, TRowPixels> rows;
  const std::pair<const char*, QModelIndex> shown[] = {
      {"group", group}, {"info", model->index(0, 0, group)}, {"warning", model->index(1, 0, group)},
      {"error", model->index(2, 0, group)}};
  for (const auto& [name, index] : shown) {
    // Clipping to the image keeps the pixel reads in bounds, and a row wholly outside it fails as
    // empty.
    const QRect rect = view.visualRect(index).translated(origin) & image.rect();
    ASSERT_FALSE(rect.isEmpty()) << name;
    rows[name] = row_pixels(image, rect);
    EXPECT_GT(rows[name].colors, 8u) << name << ": text, picture and buttons are drawn";
  }
  EXPECT_NE(rows["error"].dominant, rows["info"].dominant);
  EXPECT_NE(rows["warning"].dominant, rows["info"].dominant);
  // This exact value holds because the pulse was paused at time 0; at another moment the error's
  // background would be a different shade.
  EXPECT_EQ(qRgb(0xFF, 0xD2, 0xD2), rows["error"].dominant);
  // An information row has no background of its own, so the palette's base colour shows through.
  EXPECT_EQ(view.palette().color(QPalette::Base).rgb(), rows["info"].dominant);
}

}  // namespace
}  // namespace zuv
