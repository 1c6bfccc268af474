#include "tessaro_app/v1/forms/pellora_focus.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QListView>
#include <QPointer>
#include <QScrollBar>

namespace pellora {

namespace {

// Some room around the control, for its focus mark.
constexpr int kMargin = 4;

// `row` is the widget of one of the view's entries, `focused` inside it.
void bring_into_view(QAbstractItemView* view, QWidget* row, QWidget* focused) {
  const QAbstractItemModel* model = view->model();
  if (model == nullptr) return;
  // The entry under the row, found by its place (a list of thousands is not
  // searched), else by a search.
  QModelIndex index = view->indexAt(row->geometry().center());
  for (int n = 0; view->indexWidget(index) != row && n < model->rowCount(view->rootIndex()); ++n)
    index = model->index(n, 0, view->rootIndex());
  if (view->indexWidget(index) == row) view->scrollTo(index, QAbstractItemView::EnsureVisible);
  // A row taller or wider than the view: the control itself.
  QWidget* port = view->viewport();
  const QRect part(focused->mapTo(port, QPoint(0, 0)), focused->size());
  const QRect shown = port->rect();
  const auto delta = [](int low, int high, int from, int to) {
    if (low < from || high - low > to - from) return low - from - kMargin;
    if (high > to) return high - to + kMargin;
    return 0;
  };
  const auto* list = qobject_cast<const QListView*>(view);
  // A list of one column scrolls across by pixels whatever its mode.
  const bool across_by_pixels = view->horizontalScrollMode() == QAbstractItemView::ScrollPerPixel ||
                                (list != nullptr && list->flow() == QListView::TopToBottom && !list->isWrapping());
  if (view->verticalScrollMode() == QAbstractItemView::ScrollPerPixel)
    if (const int dy = delta(part.top(), part.bottom(), shown.top(), shown.bottom()); dy != 0)
      view->verticalScrollBar()->setValue(view->verticalScrollBar()->value() + dy);
  if (across_by_pixels)
    if (const int dx = delta(part.left(), part.right(), shown.left(), shown.right()); dx != 0)
      view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->value() + dx);
}

}  // namespace

void keep_focus_in_view(QWidget* window) {
  if (window == nullptr) return;
  QPointer<QWidget> watched(window);
  QObject::connect(qApp, &QApplication::focusChanged, window, [watched](QWidget*, QWidget* now) {
    if (!watched || now == nullptr || !watched->isAncestorOf(now)) return;
    // From the innermost list out.
    QWidget* row = now;
    for (QWidget* w = now->parentWidget(); w != nullptr && w != watched; row = w, w = w->parentWidget()) {
      auto* view = qobject_cast<QAbstractItemView*>(w->parentWidget());
      if (view != nullptr && view->viewport() == w) bring_into_view(view, row, now);
    }
  });
}

}  // namespace pellora
