/*
 * Drives the log tree view and its model with real log roots and checks the rows against the
 * events behind them. Events may be committed on worker threads, but their changes reach the model
 * through calls posted to the GUI thread, so a test must pump the event loop before it looks at
 * rows. The LogTree fixture gathers what Qt's model tester reports and fails the test if there is
 * anything. Rows of a group are made when it is expanded or fetched. Translator, clipboard and
 * file opener are replaced by fakes where a test needs them.
 */
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <regex>
#include <thread>

#include "core/text/core_interfaces.h"
#include "core/log/log_objects.h"
#include "core/log/qt/log_gui_qt.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using K = Tlog_kind;
using testing::eventually;

// A root whose start adds no header event.
ILogRootPtr fresh_root() {
  // Without header and footer events the row numbers in the tests match the events they add,
  // starting at 0.
  auto root = new_log_root();
  root->Setheader("");
  root->Setfooter("");
  return root;
}

// Returns the committed event, so a caller can change it and commit again to get an update of the
// same row.
ILogEventPtr add(const ILogGroupPtr& g, K kind, const std::string& text) {
  ILogEventPtr e = g->new_event(kind);
  e->AddLogText(text);
  e->commit();
  return e;
}

// Runs what was posted to the GUI thread until `done` holds.
template <class Done>
bool pump_until(Done&& done) {
  // The events are processed before the condition is tested, so done sees the rows as the latest
  // posted calls left them.
  return eventually([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return done();
  });
}

// A single pass for work that is already posted. Where another thread is still producing,
// pump_until is the one to use.
void pump() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Translates every text as "FR " + the text.
class TPrefixTranslator final : public ITranslator {
public:
  std::string local_path() override { return {}; }
  std::shared_ptr<ILocale> software_locale() override { return nullptr; }
  // The prefix makes it visible whether a text went through the translator, and once only: a
  // second pass would give "FR FR ".
  bool have_translation(std::string& src) override {
    src.insert(0, "FR ");
    return true;
  }
  bool have_formated_translation(std::string& src, std::span<const TVarRec> params) override {
    // Formats first and prefixes the result, so "%d files" with 5 becomes "FR 5 files".
    src = "FR " + zuv::format(src, params);
    return true;
  }
};

// Installs the translator for the length of a scope. Tests declare it before the view, so the view
// is destroyed while the translator is still there, and a failed ASSERT also restores the default.
struct TTranslatorScope {
  TTranslatorScope() { set_translator(std::make_shared<TPrefixTranslator>()); }
  ~TTranslatorScope() { set_translator(nullptr); }
};

// Keeps every text in order, so a test can count copies as well as read the last one, and the
// desktop's clipboard stays untouched.
class TFakeClipboard final : public ILogClipboard {
public:
  void set_text(const QString& text) override { texts.push_back(text.toStdString()); }
  std::vector<std::string> texts;
};

// Every failure the model tester reports.
std::vector<std::string>* g_model_failures = nullptr;
// The tester's warnings carry the word FAIL, which is how they are told from other Qt messages.
// Nothing is passed on to the previous handler, so other messages are dropped while a test runs.
void collect_failures(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type != QtDebugMsg && g_model_failures && text.contains("FAIL")) g_model_failures->push_back(text.toStdString());
}

class LogTree : public ::testing::Test {
protected:
  void SetUp() override {
    // The target is set before the handler goes in and cleared after the handler is taken out, so
    // the handler finds a list for as long as it is installed.
    g_model_failures = &failures;
    previous_handler = qInstallMessageHandler(collect_failures);
  }
  void TearDown() override {
    qInstallMessageHandler(previous_handler);
    g_model_failures = nullptr;
    // The test body has returned by now and its local views are gone, so failures reported during
    // their destruction count too.
    EXPECT_EQ(std::vector<std::string>{}, failures);
  }
  // A view of `root` with the model tester watching. (The tester fetches
  // rows from inside its own reset handler and then takes the insertion for
  // a change during the reset: it starts watching after the first reset.)
  std::unique_ptr<TZUVLogTreeview> view_of(const ILogGroupPtr& root) {
    auto view = std::make_unique<TZUVLogTreeview>();
    view->Setdisplay_root(root);
    // Warning mode sends failures through the message handler, where they are collected, instead
    // of aborting the program at the first one.
    tester = std::make_unique<QAbstractItemModelTester>(view->log_model(),
                                                         QAbstractItemModelTester::FailureReportingMode::Warning);
    return view;
  }

  std::vector<std::string> failures;
  QtMessageHandler previous_handler = nullptr;
  // Owned by the fixture, so it keeps watching until the test ends and not just while view_of
  // runs.
  std::unique_ptr<QAbstractItemModelTester> tester;
};

std::string text_of(const QModelIndex& index) { return index.data(Qt::DisplayRole).toString().toStdString(); }

TEST_F(LogTree, RowsFollowWorkerThreads) {
  constexpr int kWorkers = 4, kEvents = 150;
  auto root = fresh_root();
  add(root, K::LK_INFO, "before the view");
  // The groups exist, not empty, before the tester watches: it fetches the
  // rows of a group it has not seen from inside its handler of an insertion,
  // and then takes that fetch for a change inside the insertion.
  std::vector<ILogGroupPtr> groups;
  for (int w = 0; w < kWorkers; ++w) {
    groups.push_back(root->new_group("worker " + std::to_string(w)));
    add(groups.back(), K::LK_HINT, "ready");
  }
  auto view = view_of(root);
  TLogTreeModel* model = view->log_model();
  // One plain event and four groups make five top rows; the groups' own events are not counted
  // here.
  ASSERT_EQ(1 + kWorkers, model->rowCount());

  std::atomic<int> running{kWorkers};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    // The worker number is captured by value because the loop variable moves on. The rest is
    // captured by reference and outlives the threads, which are joined below.
    workers.emplace_back([&, w] {
      const ILogGroupPtr g = groups[static_cast<size_t>(w)];
      std::vector<ILogEventPtr> mine;
      for (int i = 0; i < kEvents; ++i) {
        mine.push_back(add(g, i % 7 == 0 ? K::LK_ERROR : K::LK_INFO, "event " + std::to_string(i)));
        // i / 2 is never above i, so the event already exists: at i = 10 the sixth event, index 5,
        // is changed. Updates of old rows thus mix with insertions of new ones.
        if (i % 5 == 0) {  // an earlier event changes and is committed again
          mine[static_cast<size_t>(i / 2)]->AddLogText("changed at " + std::to_string(i));
          mine[static_cast<size_t>(i / 2)]->commit();
        }
      }
      // Counted down after the worker's last commit, so a count of 0 means that nothing more will
      // be committed, though calls may still be waiting in the queue.
      --running;
    });
  }
  // Expand the groups while they fill.
  ASSERT_TRUE(pump_until([&] {
    // Fetching goes on in the GUI thread during the commits, so the first fetch of a group can
    // meet insertions already on their way. An event must then appear neither twice nor not at
    // all.
    for (int r = 0; r < model->rowCount(); ++r) {
      const QModelIndex index = model->index(r, 0);
      if (model->canFetchMore(index)) model->fetchMore(index);
    }
    return running == 0;
  }));
  for (auto& t : workers) t.join();
  // Delivers what was posted between the last pass above and the end of the workers.
  pump();
  // A group might not have been fetched before the workers finished, and an unfetched group would
  // show no rows in the comparison below.
  for (int r = 0; r < model->rowCount(); ++r) {
    const QModelIndex index = model->index(r, 0);
    if (model->canFetchMore(index)) model->fetchMore(index);
  }

  // Every row ends showing its event as it is now, in the group's order.
  const std::vector<ILogEventPtr> top = root->Getchild_list();
  ASSERT_EQ(static_cast<int>(top.size()), model->rowCount());
  for (int r = 0; r < model->rowCount(); ++r) {
    const QModelIndex index = model->index(r, 0);
    ASSERT_EQ(top[static_cast<size_t>(r)], model->event_at(index));
    const auto group = std::dynamic_pointer_cast<ILogGroup>(top[static_cast<size_t>(r)]);
    // Row 0 is the plain event from before the view, which has no children to compare.
    if (!group) continue;
    // The extra one is the "ready" event, so each group counts 151.
    EXPECT_EQ(zuv::format("%d event(s)", kEvents + 1), index.data(TLogTreeModel::CountTextRole).toString().toStdString());
    const std::vector<ILogEventPtr> children = group->Getchild_list();
    ASSERT_EQ(static_cast<int>(children.size()), model->rowCount(index));
    for (int c = 0; c < model->rowCount(index); ++c)
      EXPECT_EQ(children[static_cast<size_t>(c)]->Gettext(), text_of(model->index(c, 0, index)));
  }
}

TEST_F(LogTree, TenCommitsRefreshARowOnce) {
  auto root = fresh_root();
  add(root, K::LK_INFO, "first");
  const ILogEventPtr e = add(root, K::LK_INFO, "second");
  auto view = view_of(root);
  // Clears the calls left from building the view, so the spy counts what the worker causes and
  // nothing else.
  pump();
  QSignalSpy changed(view->log_model(), &QAbstractItemModel::dataChanged);
  std::thread worker([&] {
    for (int i = 0; i < 10; ++i) {
      e->AddLogText("line " + std::to_string(i));
      e->commit();
    }
  });
  // Joining blocks the GUI thread, so all ten commits happen before a single posted call can run.
  // They must collapse into one refresh.
  worker.join();
  pump();
  ASSERT_EQ(1, changed.count());
  // The first argument of dataChanged is the top left index, here the row of the second event.
  EXPECT_EQ(view->log_model()->index(1, 0), changed.at(0).at(0).toModelIndex());
  EXPECT_EQ(e->Gettext(), text_of(view->log_model()->index(1, 0)));
}

TEST_F(LogTree, DisplayLimitOfAGroup) {
  auto root = fresh_root();
  const ILogGroupPtr g = root->new_group("many");
  for (int i = 0; i < 1500; ++i) add(g, K::LK_INFO, "event " + std::to_string(i));
  // 1000 cuts the 1500 events short; 0 stands for no limit.
  for (int32_t limit : {1000, 0}) {
    auto view = std::make_unique<TZUVLogTreeview>();
    // Set before the root, so the limit is known when the rows are made.
    view->Setevents_display_limit(limit);
    view->Setdisplay_root(root);
    TLogTreeModel* model = view->log_model();
    const QModelIndex group = model->index(0, 0);
    EXPECT_TRUE(model->hasChildren(group));
    // The group claims children while its row count is still 0, which gives the view something to
    // expand without building 1500 rows first.
    EXPECT_EQ(0, model->rowCount(group)) << "made when expanded";
    // The view is not shown, so the layout is forced here. While a layout is pending,
    // QTreeView::expand just records the index.
    view->doItemsLayout();
    view->expand(group);
    EXPECT_EQ(limit ? 1000 : 1500, model->rowCount(group)) << limit;
    // A group cut at its limit must not offer more, or the view would go on fetching past it.
    EXPECT_FALSE(model->canFetchMore(group));
    // Row 999 is the last one under the limit, and it holds event 999: the limit keeps the oldest
    // events.
    EXPECT_EQ("event 999", text_of(model->index(999, 0, group)));
    // The tester runs its checks when constructed, so creating it here examines the finished rows;
    // its findings end up in the fixture's list.
    QAbstractItemModelTester check(model, QAbstractItemModelTester::FailureReportingMode::Warning);
  }
}

TEST_F(LogTree, LookOfARowByKind) {
  auto root = fresh_root();
  auto view = view_of(root);
  TLogTreeModel* model = view->log_model();
  struct Case {
    K kind;
    uint32_t repeats;
    bool animated;
    const char* style;
    const char* repeat_text;
  };
  // Kind and repeat count are mixed on purpose: a critical event pulses without repeats and a
  // warning with three does not, so the animation follows the kind. A repeat count of 0 gives an
  // empty text.
  const Case cases[] = {
      {K::LK_ERROR, 3, true, "ZUVLogEventErrorStyle", "repeated 3 time(s)"},
      {K::LK_CRITICAL, 0, true, "ZUVLogEventCriticalStyle", ""},
      {K::LK_WARNING, 3, false, "ZUVLogEventWarningStyle", "repeated 3 time(s)"},
      {K::LK_INFO, 0, false, "ZUVLogEventInfoStyle", ""},
  };
  for (const Case& c : cases) {
    const ILogEventPtr e = add(root, c.kind, std::string("a ") + log_kind_caption(c.kind));
    e->set_repeat(c.repeats, e->Getticks() + 1000);
    e->commit();
  }
  pump();
  ASSERT_EQ(4, model->rowCount());
  QVariantAnimation* pulse = model->background_animation();
  for (int r = 0; r < 4; ++r) {
    const Case& c = cases[r];
    const QModelIndex index = model->index(r, 0);
    EXPECT_EQ(c.animated, index.data(TLogTreeModel::AnimatedRole).toBool()) << c.style;
    EXPECT_EQ(c.style, index.data(TLogTreeModel::StyleNameRole).toString().toStdString());
    EXPECT_EQ(c.repeat_text, index.data(TLogTreeModel::RepeatTextRole).toString().toStdString()) << c.style;
    EXPECT_EQ(log_kind_caption(c.kind), index.data(Qt::ToolTipRole).toString().toStdString());
    EXPECT_EQ(std::regex_match(index.data(TLogTreeModel::WhenTextRole).toString().toStdString(),
                               std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d)")),
              true);
    // The same index is read at the start and at the middle of the pulse. The two backgrounds
    // differ for an animated kind and stay equal for the others.
    pulse->setCurrentTime(0);
    const QVariant calm = index.data(Qt::BackgroundRole);
    pulse->setCurrentTime(pulse->duration() / 2);
    const QVariant strong = index.data(Qt::BackgroundRole);
    EXPECT_EQ(c.animated, calm != strong) << c.style;
  }
  // Setting the current time moves a running animation without stopping it, so the pulse must
  // still be going.
  EXPECT_EQ(QAbstractAnimation::Running, pulse->state());
}

// A row of its own colour (an error's light red) keeps dark text where the
// look's text colour is light (the dark look): its text reads on it.
TEST_F(LogTree, TextOnARowOfItsOwnColourReadsInADarkLook) {
  auto root = fresh_root();
  auto view = view_of(root);
  QPalette dark = view->palette();
  // The light text colour is the one that must not appear on the error's row; the light count
  // below looks for it.
  dark.setColor(QPalette::Text, QColor(0xe8, 0xe8, 0xe8));
  dark.setColor(QPalette::Base, QColor(0x2a, 0x2f, 0x34));
  view->setPalette(dark);
  add(root, K::LK_ERROR, "MMMMMMMMMMMMMMMMMMMMMMMM")->commit();
  pump();
  view->resize(600, 120);
  view->show();
  QApplication::processEvents();
  const QRect row = view->visualRect(view->log_model()->index(0, 0));
  ASSERT_FALSE(row.isEmpty());
  const QImage picture = view->viewport()->grab(row).toImage();
  // The middle of the row, where its text lies (its picture and time to the
  // left, its buttons to the right).
  int light = 0, dark_text = 0;
  // Just the strip from 30% to 60% of the width is read. At a width of 600 that is x from 180 to
  // 359, which the long run of capitals is there to fill.
  for (int y = 0; y < picture.height(); ++y)
    for (int x = picture.width() * 3 / 10; x < picture.width() * 6 / 10; ++x) {
      const int level = qGray(picture.pixel(x, y));
      // The red test is needed because the error's resting colour FFD2D2 has a grey level of 225,
      // above the limit of 216. Its red of 255 rules it out, while the palette's text E8E8E8, with
      // a red of 232, is counted.
      light += level > 0xd8 && qRed(picture.pixel(x, y)) < 0xf0 ? 1 : 0;  // light grey, not the row's red
      dark_text += level < 0x40 ? 1 : 0;
    }
  EXPECT_GT(dark_text, 30) << "the text is drawn dark on the light row";
  EXPECT_EQ(light, 0) << "no light text on the light row";
}

TEST_F(LogTree, TranslatedOrEnglish) {
  TTranslatorScope french;
  auto root = fresh_root();
  add(root, K::LK_INFO, "Hello");
  const ILogGroupPtr g = root->new_group("g");
  const ILogEventPtr inner = g->new_event(K::LK_WARNING);
  const TVarRec args[] = {to_varrec(5)};
  inner->AddLogText("%d files", std::span<const TVarRec>(args));
  inner->commit();
  auto view = view_of(root);
  TLogTreeModel* model = view->log_model();
  // Expanding makes the group's child row, so the index taken for it below is valid.
  view->expand(model->index(1, 0));
  const QModelIndex hello = model->index(0, 0), group = model->index(1, 0), files = model->index(0, 0, group);
  EXPECT_EQ("FR Hello", text_of(hello));
  EXPECT_EQ("FR 5 files", text_of(files));
  // The count is a text of the view and not of the log, yet it follows the same translation switch
  // as the events.
  EXPECT_EQ("FR 1 event(s)", group.data(TLogTreeModel::CountTextRole).toString().toStdString());

  // The spy is created after the rows exist, so it sees just the refresh caused by the switch: two
  // top rows and one child make three signals.
  QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
  view->Settranslated(false);
  EXPECT_EQ("Hello", text_of(hello));
  EXPECT_EQ("5 files", text_of(files));
  EXPECT_EQ("1 event(s)", group.data(TLogTreeModel::CountTextRole).toString().toStdString());
  EXPECT_EQ(3, changed.count()) << "every row, once";
}

TEST_F(LogTree, StyleNamesAndTheDefault) {
  auto root = fresh_root();
  auto view = view_of(root);
  TLogTreeModel* model = view->log_model();
  add(root, K::LK_ERROR, "old error");
  add(root, K::LK_INFO, "info");
  pump();
  const auto style_of = [&](int row) {
    return model->index(row, 0).data(TLogTreeModel::StyleNameRole).toString().toStdString();
  };
  const auto background_of = [&](int row) {
    const QVariant brush = model->index(row, 0).data(Qt::BackgroundRole);
    // An invalid colour stands for a row without a background, so that case can be told from
    // black.
    return brush.isValid() ? brush.value<QBrush>().color() : QColor();
  };
  EXPECT_EQ("ZUVLogEventErrorStyle", style_of(0));

  // An empty name removes the kind's own style, and the kind falls back to the style of
  // LK_UNDEFINED. The error row already shown changes along with the new one, since the style is
  // looked up when asked for.
  view->log_model()->settings()->Setstyle(K::LK_ERROR, "");
  add(root, K::LK_ERROR, "new error");
  pump();
  EXPECT_EQ("ZUVLogEventUndefinedStyle", style_of(2));
  EXPECT_EQ("ZUVLogEventUndefinedStyle", style_of(0));
  EXPECT_FALSE(background_of(2).isValid()) << "the by_default entry has no background";

  model->row_styles()["Custom"] = {QColor(10, 20, 30), QIcon()};
  // Renaming the style of LK_UNDEFINED reaches both error rows through the fallback. The
  // information row has its own style and stays as it was.
  view->log_model()->settings()->Setstyle(K::LK_UNDEFINED, "Custom");
  EXPECT_EQ("Custom", style_of(0));
  EXPECT_EQ("Custom", style_of(2));
  EXPECT_EQ("ZUVLogEventInfoStyle", style_of(1));
  // Error rows pulse even with a custom colour, so the exact colour can be compared at time 0.
  model->background_animation()->setCurrentTime(0);  // the pulse at rest
  EXPECT_EQ(QColor(10, 20, 30), background_of(2));

  // A colour of the kind replaces the style's.
  view->log_model()->settings()->Setbgcolor(K::LK_INFO, 0xFF112233u);
  // The setting is read as alpha, red, green, blue: 0xFF112233 gives 0x11, 0x22 and 0x33.
  EXPECT_EQ(QColor(0x11, 0x22, 0x33), background_of(1));
}

TEST_F(LogTree, DisplayRoot) {
  auto first = fresh_root();
  const ILogEventPtr shown = add(first, K::LK_INFO, "one");
  add(first, K::LK_INFO, "two");
  auto view = view_of(first);
  QSignalSpy reset(view->log_model(), &QAbstractItemModel::modelReset);
  // Setting the root already shown must not rebuild anything, as that would throw away the
  // expanded rows and the selection.
  view->Setdisplay_root(first);
  EXPECT_EQ(0, reset.count());
  EXPECT_EQ(2, view->log_model()->rowCount());

  auto second = fresh_root();
  add(second, K::LK_WARNING, "other");
  view->Setdisplay_root(second);
  EXPECT_EQ(1, reset.count());
  ASSERT_EQ(1, view->log_model()->rowCount());
  EXPECT_EQ("other", text_of(view->log_model()->index(0, 0)));
  ILogEventGuiAdapterPtr adapter;
  // The adapter ties an event to its row. If an old one stayed, the event would go on reporting to
  // a row that no longer exists.
  EXPECT_FALSE(shown->have_gui_adapter(adapter)) << "the old rows let go of their events";
  EXPECT_FALSE(first->have_gui_adapter(adapter));
  EXPECT_TRUE(second->have_gui_adapter(adapter));

  // Events added to the old root no longer reach the view.
  add(first, K::LK_INFO, "three");
  // Without pumping, the check below would pass even if the old root still posted calls, since
  // they would not have been delivered yet.
  pump();
  EXPECT_EQ(1, view->log_model()->rowCount());
}

TEST_F(LogTree, CopyPrintsTheSelection) {
  TTranslatorScope french;
  auto root = fresh_root();
  add(root, K::LK_INFO, "A");
  const ILogGroupPtr g = root->new_group("G");
  add(g, K::LK_INFO, "B");
  add(g, K::LK_WARNING, "C");
  const ILogEventPtr d = add(root, K::LK_ERROR, "D");
  auto view = view_of(root);
  auto clipboard = std::make_shared<TFakeClipboard>();
  view->set_clipboard(clipboard);
  int copies = 0;
  view->OnCopyButtonClick = [&](QObject* sender) {
    // The handler receives the view itself as the sender, not a button object.
    EXPECT_EQ(view.get(), sender);
    ++copies;
  };
  TLogTreeModel* model = view->log_model();
  view->resize(800, 400);
  view->show();
  view->expandAll();
  // The click below goes to a place computed from the row's layout, so the window has to be up and
  // laid out first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));

  // D, then B, then the group: the tree's order, B once (with its group).
  const QModelIndex group = model->index(1, 0), b = model->index(0, 0, group);
  // Selected out of order, and with B as well as its group. Printing in selection order, or
  // printing B separately, would both show up in the comparison.
  for (const QModelIndex& index : {model->index(2, 0), b, group})
    view->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
  // The button belongs to row A, which is not selected. Clicking it must copy the selection and
  // not its own row.
  const QRect button = view->copy_button_rect(model->index(0, 0));
  ASSERT_FALSE(button.isEmpty());
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, button.center());
  ASSERT_EQ(1u, clipboard->texts.size());
  // The group's print already contains B and C, so C is copied although it was not selected
  // itself.
  const std::string expected = g->print(nullptr, 4, "{time} {type}", false, true) +
                               d->print(nullptr, 4, "{time} {type}", false, true);
  EXPECT_EQ(expected, clipboard->texts[0]);
  // A translator is installed and the view shows translated rows, but the copied text must not use
  // it.
  EXPECT_EQ(std::string::npos, clipboard->texts[0].find("FR ")) << "English";
  EXPECT_EQ(std::string::npos, clipboard->texts[0].find("A\n"));
  EXPECT_EQ(3, view->selectionModel()->selectedRows().size()) << "the button leaves the selection";
  EXPECT_EQ(1, copies);

  // Nothing selected, with and without multi-selection: an empty text.
  for (auto mode : {QAbstractItemView::ExtendedSelection, QAbstractItemView::SingleSelection}) {
    view->setSelectionMode(mode);
    view->clearSelection();
    // Called directly, without a mouse. It still reaches the clipboard and the handler, so two
    // more copies bring the count to three.
    view->copy_button_click();
    EXPECT_EQ("", clipboard->texts.back());
  }
  EXPECT_EQ(3, copies);

  // Single selection: the selected row's print.
  view->setCurrentIndex(b);
  view->copy_button_click();
  // B is now copied without its group: just the current row is selected.
  EXPECT_EQ(model->event_at(b)->print(nullptr, 4, "{time} {type}", false, true), clipboard->texts.back());
  EXPECT_EQ(model->event_at(b), view->Getselected_event());
}

TEST_F(LogTree, OpenButton) {
  testing::TempDir dir;
  const std::string present = dir.write("clip.mkv", "x");
  auto root = fresh_root();
  // The three rows are a file that exists, a path with nothing behind it, and an event without a
  // path.
  add(root, K::LK_INFO, "present")->Setfile_uri(present);
  add(root, K::LK_INFO, "gone")->Setfile_uri(dir / "gone.mkv");
  add(root, K::LK_INFO, "no file");
  auto view = view_of(root);
  std::vector<std::string> opened;
  view->set_opener([&](const std::string& path) { opened.push_back(path); });
  view->resize(800, 300);
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  TLogTreeModel* model = view->log_model();
  for (int r = 0; r < 3; ++r) {
    const QModelIndex index = model->index(r, 0);
    // The button depends on a path being set and not on the file existing, so row 1 has one too.
    EXPECT_EQ(r < 2, index.data(TLogTreeModel::OpenVisibleRole).toBool()) << r;
    EXPECT_EQ(r < 2, !view->open_button_rect(index).isEmpty()) << r;
    // The row without a path has no rectangle to click, so its handler is called directly; that
    // must do nothing.
    if (r < 2) QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->open_button_rect(index).center());
    else view->open_button_click(index);
  }
  // Clicking the missing file's button opened nothing, so one path is left out of the three
  // attempts.
  EXPECT_EQ(std::vector<std::string>{present}, opened);
}

TEST_F(LogTree, DestroyedWhileWorkersCommit) {
  auto root = fresh_root();
  constexpr int kEvents = 3000;
  std::atomic<int> running{4};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      const ILogGroupPtr g = root->new_group("w" + std::to_string(w));
      for (int i = 0; i < kEvents; ++i) {
        // Every third event goes straight to the root, which all workers share, and the others to
        // the worker's own group. Rows thus arrive at both levels while views are attached.
        const ILogEventPtr e = add(i % 3 ? g : ILogGroupPtr(root), K::LK_INFO, "event " + std::to_string(i));
        e->commit();
        // Clearing takes away events whose rows may be on show or whose updates are still queued.
        if (i % 100 == 0) g->clear();
      }
      --running;
    });
  }
  // Views come and go while the workers commit; each goes with calls still
  // posted to it.
  for (int round = 0; round < 3 || running > 0; ++round) {
    auto view = std::make_unique<TZUVLogTreeview>();
    view->Setdisplay_root(root);
    for (int i = 0; i < 20; ++i) {
      QCoreApplication::processEvents();
      view->expandAll();
    }
    // The view is destroyed before the events are processed, so the next line delivers whatever is
    // left in the queue when its receiver is already gone.
    view.reset();
    QCoreApplication::processEvents();
  }
  for (auto& t : workers) t.join();
  pump();
  // With the last view destroyed and the queue empty, the root must have no adapter left, or its
  // next commit would report to a view that no longer exists.
  ILogEventGuiAdapterPtr adapter;
  EXPECT_FALSE(root->have_gui_adapter(adapter));
}

}  // namespace
}  // namespace zuv
