// Offers files to drag, as a file manager does, for the tests that drive the
// built program with X input: a small window named "pellora drag source"
// that starts a drag of the paths given when the left button goes down on it
// (xdotool then moves the pointer to the target and lets go). It prints
// "dragging" once the drag has begun, then "dropped" when it ended on a
// target that took it, else "refused".
//
//   drag_source <path>...
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {

class TDragSource : public QWidget {
public:
  explicit TDragSource(QList<QUrl> urls) : Furls(std::move(urls)) {
    setWindowTitle(QStringLiteral("pellora drag source"));
    setFixedSize(160, 100);
  }

protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    auto* data = new QMimeData();
    data->setUrls(Furls);
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    std::printf("dragging\n");
    std::fflush(stdout);
    const Qt::DropAction done = drag->exec(Qt::CopyAction | Qt::LinkAction, Qt::LinkAction);
    std::printf("%s\n", done == Qt::IgnoreAction ? "refused" : "dropped");
    std::fflush(stdout);
  }

private:
  QList<QUrl> Furls;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QList<QUrl> urls;
  for (int i = 1; i < argc; ++i) urls << QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i]));
  if (urls.isEmpty()) {
    std::fprintf(stderr, "usage: drag_source <path>...\n");
    return 2;
  }
  TDragSource source(urls);
  source.move(0, 0);
  source.show();
  return app.exec();
}
