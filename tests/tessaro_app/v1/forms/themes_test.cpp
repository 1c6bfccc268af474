// The two looks' colours: every text colour of the sheets the program
// applies reaches a contrast of 4.5:1 against each background it is drawn on
// (the contrast ratio of the web's accessibility guidelines), and so does
// every text and icon of every window, menu, drop-down list and tooltip of
// the program as it is drawn, selected rows and entries included, in both
// looks.
#include <gtest/gtest.h>

#include <QColor>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QGraphicsEffect>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>

#include <functional>
#include <memory>

#include <unistd.h>

#include "program_store_support.h"
#include "core/notifications/notif_interfaces.h"
#include "core/notifications/qt/styled_htlabel.h"
#include "core/platform/environment_snapshot.h"
#include "core/process/os_utils_app_instance.h"
#include "fake_task.h"
#include "support/qt_event_loop.h"
#include "support/temp_dir.h"
#include "tessaro_app/v1/forms/pellora_codectest_form.h"
#include "tessaro_app/v1/forms/pellora_convinfo_form.h"
#include "tessaro_app/v1/forms/pellora_generaldialog.h"
#include "tessaro_app/v1/forms/pellora_program_forms.h"
#include "tessaro_app/v1/forms/pellora_settings_form.h"
#include "tessaro_app/v1/forms/pellora_themes.h"
#include "tessaro_app/v1/forms/splash_form.h"
#include "tessaro_app/v1/forms/tessaro_listitem.h"
#include "tessaro_app/v1/forms/tessaro_mainform.h"
#include "tessaro_app/v1/pellora_settings.h"
#include "tessaro_app/v1/tessaro_objects_engine.h"
#include "tessaro_app/v1/tessaro_task_state.h"

namespace pellora {
namespace {

double channel(double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

double luminance(const QColor& c) {
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// `top` at `opacity` over `bottom`.
QColor blend(const QColor& top, const QColor& bottom, double opacity) {
  auto mix = [&](double t, double b) { return opacity * t + (1 - opacity) * b; };
  return QColor::fromRgbF(static_cast<float>(mix(top.redF(), bottom.redF())),
                          static_cast<float>(mix(top.greenF(), bottom.greenF())),
                          static_cast<float>(mix(top.blueF(), bottom.blueF())));
}

// A sheet's rules: selector text → property → value.
using TRules = std::vector<std::pair<QString, std::map<QString, QString>>>;

TRules rules_of(const QString& sheet) {
  TRules rules;
  static const QRegularExpression rule(QStringLiteral("([^{}]+)\\{([^}]*)\\}"));
  for (auto it = rule.globalMatch(sheet); it.hasNext();) {
    const auto m = it.next();
    std::map<QString, QString> properties;
    for (const QString& declaration : m.captured(2).split(';', Qt::SkipEmptyParts)) {
      const auto colon = declaration.indexOf(':');
      if (colon < 0) continue;
      properties[declaration.left(colon).trimmed()] = declaration.mid(colon + 1).trimmed().section(' ', 0, 0);
    }
    rules.push_back({m.captured(1).trimmed(), properties});
  }
  return rules;
}

// The value of `property` in the first rule whose selector names `style`.
QColor colour_of(const TRules& rules, const QString& style, const char* property) {
  for (const auto& [selector, properties] : rules) {
    if (!selector.contains(style)) continue;
    const auto it = properties.find(property);
    if (it != properties.end()) return QColor(it->second);
  }
  ADD_FAILURE() << "no " << property << " for " << style.toStdString();
  return {};
}

TEST(Themes, EveryTextColourReadsAgainstItsBackground) {
  // The sheets name the font families the system has.
  zuv::testing::qt_application();
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    const TRules widgets = rules_of(theme_style_sheet(dark));
    const auto style = [](const char* name) { return QStringLiteral("\"%1\"").arg(name); };
    const QColor window = colour_of(widgets, style("InnerFramestyle"), "background");
    const QColor row = colour_of(widgets, style("ListItemStyleConvert"), "background");
    const QColor bubble = colour_of(widgets, style("Phylactere"), "background");
    const QColor bar = colour_of(widgets, style("ItemConvertProgressStyle") + "]::chunk", "background");
    // A finished row's texts lie over its full progress bar.
    const QColor row_done = blend(bar, row, kRowProgressOpacity);

    std::vector<std::tuple<std::string, QColor, QColor>> pairs;
    // Rules that give a text colour and its own background.
    for (const auto& [selector, properties] : widgets) {
      const auto text = properties.find("color");
      const auto back = properties.find("background");
      if (text == properties.end() || back == properties.end() || back->second == "transparent") continue;
      pairs.emplace_back(selector.toStdString(), QColor(text->second), QColor(back->second));
    }
    // Texts on the backgrounds of the parts that hold them.
    const std::vector<std::pair<const char*, std::vector<std::pair<const char*, QColor>>>> placed = {
        {"QWidget", {{"window", window}, {"row", row}, {"finished row", row_done}, {"bubble", bubble}}},
        {"\"ItemTextLabelStyle\"", {{"row", row}, {"finished row", row_done}}},
        {"\"TargetExitStyleText\"", {{"window", window}, {"row", row}, {"finished row", row_done}}},
        {"\"ItemSmallButtonStyleInfo\"", {{"row", row}, {"finished row", row_done}}},
        {"\"aniFast\"", {{"row", row}}},
        {"\"aniSlow\"", {{"row", row}}},
        {"\"LabelStyleWarn\"", {{"window", window}}},
        {"\"LabelStyleWaitLoading\"", {{"window", window}}},
        {"\"SettingErrorMark\"", {{"window", window}, {"settings row", row}}},
    };
    for (const auto& [text_style, backgrounds] : placed) {
      const QColor text = colour_of(widgets, text_style, "color");
      for (const auto& [where, background] : backgrounds)
        pairs.emplace_back(std::string(text_style) + " on " + where, text, background);
    }
    // The HTML labels' texts on the windows, the rows and the bubble.
    for (const zuv::TCSSEntry& entry : theme_css_entries()) {
      if ((entry.css_id == "DarkTheme") != dark) continue;
      for (const auto& [selector, properties] : rules_of(QString::fromStdString(entry.text()))) {
        const auto text = properties.find("color");
        if (text == properties.end()) continue;
        for (const auto& [where, background] :
             std::vector<std::pair<const char*, QColor>>{{"window", window}, {"row", row}, {"bubble", bubble}})
          pairs.emplace_back("html " + selector.toStdString() + " on " + where, QColor(text->second), background);
      }
    }

    // The classes of the settings list's rich texts (good, bad, note) on its
    // rows and on the window.
    for (const auto& [selector, properties] : rules_of(QString::fromStdString(settings_rich_text_style(dark)))) {
      const auto text = properties.find("color");
      if (text == properties.end()) continue;
      for (const auto& [where, background] : std::vector<std::pair<const char*, QColor>>{{"window", window}, {"settings row", row}})
        pairs.emplace_back("settings " + selector.toStdString() + " on " + where, QColor(text->second), background);
    }

    ASSERT_GT(pairs.size(), 46u);
    for (const auto& [what, text, background] : pairs) {
      ASSERT_TRUE(text.isValid() && background.isValid()) << what;
      EXPECT_GE(contrast(text, background), 4.5)
          << what << ": " << text.name().toStdString() << " on " << background.name().toStdString();
    }
  }
}


// --- As drawn

// Windows are drawn at three times their size, so that the strokes of a
// text reach its full colour, as on the screens that need it most.
constexpr qreal kDrawScale = 3;

QImage drawn(QWidget* widget) {
  QImage image((QSizeF(widget->size()) * kDrawScale).toSize(), QImage::Format_RGB32);
  image.setDevicePixelRatio(kDrawScale);
  // Where a translucent window paints nothing, the desktop shows: black.
  image.fill(Qt::black);
  QPainter painter(&image);
  widget->render(&painter, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
  painter.end();
  return image;
}

// The contrast of a text or icon in an area of a drawing; the area's most
// frequent colour is its background.
struct TInk {
  QColor background, ink;
  double ratio = 1;
};

// Device pixels at a text's area's edges left out: the width of a frame.
constexpr int kFrameWidth = static_cast<int>(2 * kDrawScale);
// A pixel of lower contrast to the background is background still
// (shading, the faintest edge of a stroke).
constexpr double kStandsOut = 1.2;

// A text is judged by its own strokes: the ink is the most frequent colour
// of the pixels inside the area's frame that stand out from the background
// (the strokes' full colour, not their smoothed edges), so that a border or
// a focus frame does not pass a faint text. A picture or an icon (a badge, a
// flag, a glyph drawn in its colours) is judged by its pixel that differs
// most from the background.
TInk ink_in(const QImage& image, const QRectF& logical, bool text) {
  QRect area = QRectF(logical.topLeft() * kDrawScale, logical.size() * kDrawScale).toAlignedRect() &
               QRect(QPoint(0, 0), image.size());
  if (text && area.width() > 4 * kFrameWidth && area.height() > 4 * kFrameWidth)
    area.adjust(kFrameWidth, kFrameWidth, -kFrameWidth, -kFrameWidth);
  const auto most_frequent = [](const std::map<QRgb, int>& counts) {
    return std::max_element(counts.begin(), counts.end(),
                            [](const auto& a, const auto& b) { return a.second < b.second; })
        ->first;
  };
  std::map<QRgb, int> counts;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y) | 0xff000000u];
  TInk found;
  if (counts.empty()) return found;
  found.background = QColor::fromRgb(most_frequent(counts));
  found.ink = found.background;
  std::map<QRgb, int> inks;
  for (const auto& [colour, count] : counts) {
    const double ratio = contrast(QColor::fromRgb(colour), found.background);
    if (!text && ratio > found.ratio) found.ratio = ratio, found.ink = QColor::fromRgb(colour);
    if (text && ratio >= kStandsOut) inks[colour] = count;
  }
  if (!text || inks.empty()) return found;
  found.ink = QColor::fromRgb(most_frequent(inks));
  found.ratio = contrast(found.ink, found.background);
  return found;
}

// Whether the widget is drawn at all: shown in its window (not a window of
// its own), not faded out.
bool drawn_in(QWidget* widget, QWidget* window) {
  if (widget->window() != window || !widget->isVisibleTo(window) || widget->width() <= 0 || widget->height() <= 0)
    return false;
  for (QWidget* w = widget; w != nullptr && w != window->parentWidget(); w = w->parentWidget()) {
    const auto* fade = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
    if (fade != nullptr && fade->isEnabled() && fade->opacity() < 0.99) return false;
  }
  return true;
}

// The part of a widget that its window shows, in the window's coordinates;
// empty when most of it is scrolled or cut away (what shows of it may hold
// none of its text).
QRectF shown_part(QWidget* widget, QWidget* window, QRect rect) {
  const double whole = static_cast<double>(rect.width()) * rect.height();
  for (QWidget* w = widget; w != window && w != nullptr; w = w->parentWidget()) {
    rect &= w->rect();
    rect.translate(w->pos());
  }
  if (whole <= 0 || static_cast<double>(rect.width()) * rect.height() < 0.9 * whole) return {};
  return rect;
}

// Where a label's text stands: the lines of a plain text where its
// alignment puts them (not a rule, a border or a busy bar beside or under
// them in the label's frame); the whole inside of a rich text.
QRect text_area(const QLabel* label) {
  QRect inside = label->contentsRect();
  if (label->textFormat() != Qt::PlainText && Qt::mightBeRichText(label->text())) return inside;
  const int margin = label->margin();
  inside.adjust(margin, margin, -margin, -margin);
  const int flags = static_cast<int>(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
  // A stroke's smoothed edge may reach a pixel past the lines' box.
  return label->fontMetrics().boundingRect(inside, flags, label->text()).adjusted(-1, -1, 1, 1) & inside;
}

// A label's text as it reads (a rich text without its markup and styles).
QString shown_text(const QLabel* label) {
  if (label->textFormat() == Qt::PlainText || !Qt::mightBeRichText(label->text())) return label->text();
  QTextDocument document;
  document.setHtml(label->text());
  return document.toPlainText().trimmed();
}

// Measures what a window shows; the failures say where.
class TContrastProbe {
public:
  explicit TContrastProbe(std::string look) : Flook(std::move(look)) {}

  void window(const std::string& name, QWidget* window) {
    QApplication::processEvents();
    const QImage image = drawn(window);
    image.save(QString::fromStdString("contrast_" + name + "_" + Flook + ".png"));
    // A text, or an icon or picture (`what` in angle brackets).
    const auto check = [&](QWidget* w, const QRect& rect, const QString& what) {
      if (rect.isEmpty()) return;
      measure(image, shown_part(w, window, rect),
              name + " " + w->metaObject()->className() + " " + w->objectName().toStdString() + " \"" +
                  what.toStdString() + "\"",
              !what.startsWith('<'));
    };
    for (QWidget* w : window->findChildren<QWidget*>()) {
      if (!drawn_in(w, window)) continue;
      if (auto* label = qobject_cast<QLabel*>(w)) {
        // A thumbnail shows the video, not a text or an icon.
        if (label->objectName() == "ImageThumb" || label->objectName() == "ThumbImage") continue;
        const bool picture = !label->pixmap().isNull();
        if (!shown_text(label).isEmpty() || picture)
          check(label, picture ? label->contentsRect() : text_area(label),
                picture ? QStringLiteral("<picture>") : shown_text(label).left(40));
      } else if (auto* html = dynamic_cast<zuv::TCSSLookupHtLabel*>(w)) {
        if (!html->HTMLText().empty()) check(html, html->rect(), QString::fromStdString(html->HTMLText()).left(40));
      } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        if (!button->text().isEmpty() || !button->icon().isNull())
          check(button, button->rect(), button->text().isEmpty() ? QStringLiteral("<icon>") : button->text());
      } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        const QString text = edit->text().isEmpty() ? edit->placeholderText() : edit->text();
        if (!text.isEmpty()) check(edit, edit->rect(), text.left(40));
      } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        if (!combo->currentText().isEmpty() && !combo->isEditable()) {
          // Its text stands in the field beside the drop-down button.
          QStyleOptionComboBox option;
          option.initFrom(combo);
          option.currentText = combo->currentText();
          option.frame = combo->hasFrame();
          check(combo,
                combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo),
                combo->currentText());
        }
      } else if (auto* tabs = qobject_cast<QTabBar*>(w)) {
        for (int i = 0; i < tabs->count(); ++i) check(tabs, tabs->tabRect(i), tabs->tabText(i));
      } else if (auto* bar = qobject_cast<QProgressBar*>(w)) {
        if (bar->isTextVisible() && !bar->text().isEmpty()) check(bar, bar->rect(), bar->text());
      } else if (auto* view = qobject_cast<QAbstractItemView*>(w)) {
        items(image, window, name, view);
      } else if (w->inherits("pellora::TSvgIcon") || w->objectName().startsWith("Svg")) {
        check(w, w->rect(), QStringLiteral("<icon>"));
      }
    }
  }

  // A menu, shown with its first entry selected.
  void menu(const std::string& name, QMenu* menu) {
    menu->popup(QPoint(10, 10));
    QApplication::processEvents();
    const auto actions = menu->actions();
    for (QAction* a : actions)
      if (!a->isSeparator() && a->isVisible()) {
        menu->setActiveAction(a);
        break;
      }
    QApplication::processEvents();
    const QImage image = drawn(menu);
    image.save(QString::fromStdString("contrast_menu_" + name + "_" + Flook + ".png"));
    for (QAction* a : actions) {
      if (a->isSeparator() || !a->isVisible()) continue;
      measure(image, menu->actionGeometry(a),
              "menu " + name + " \"" + a->text().toStdString() + "\"" + (menu->activeAction() == a ? " selected" : ""));
    }
    menu->hide();
  }

  // The drop-down list of a combo box, its current entry selected.
  void dropdown(const std::string& name, QComboBox* combo) {
    if (combo->count() == 0) return;
    if (combo->currentIndex() < 0) combo->setCurrentIndex(0);
    combo->showPopup();
    QApplication::processEvents();
    QWidget* popup = combo->view()->window();
    items(drawn(popup), popup, "drop-down " + name, combo->view());
    combo->hidePopup();
  }

  // A tooltip over `widget`.
  void tooltip(QWidget* widget) {
    QToolTip::showText(widget->mapToGlobal(QPoint(4, 4)), QStringLiteral("Start conversion"), widget);
    QApplication::processEvents();
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (!top->isVisible() || !top->inherits("QTipLabel")) continue;
      measure(drawn(top), top->rect(), "tooltip");
      ++Ftips;
    }
    QToolTip::hideText();
  }

  std::vector<std::string> failures;
  int measured = 0;
  int Ftips = 0;

private:
  void items(const QImage& image, QWidget* window, const std::string& name, QAbstractItemView* view) {
    const QAbstractItemModel* model = view->model();
    if (model == nullptr) return;
    for (int row = 0; row < model->rowCount(); ++row) {
      for (int column = 0; column < model->columnCount(); ++column) {
        const QModelIndex index = model->index(row, column);
        if (view->indexWidget(index) != nullptr) continue;
        if (auto* tree = qobject_cast<QTreeView*>(view);
            tree && (tree->isColumnHidden(column) || tree->isRowHidden(row, QModelIndex())))
          continue;
        if (auto* list = qobject_cast<QListView*>(view); list && list->isRowHidden(row)) continue;
        const QString text = index.data(Qt::DisplayRole).toString();
        if (text.isEmpty() && index.data(Qt::DecorationRole).isNull()) continue;
        const QRect rect = view->visualRect(index) & view->viewport()->rect();
        if (rect.isEmpty()) continue;
        measure(image, shown_part(view->viewport(), window, rect),
                name + " item \"" + text.left(40).toStdString() + "\"" +
                    (view->selectionModel() && view->selectionModel()->isSelected(index) ? " selected" : ""),
                !text.isEmpty());
      }
    }
  }

  void measure(const QImage& image, const QRectF& area, const std::string& what, bool text = true) {
    if (area.isEmpty()) return;
    ++measured;
    const TInk ink = ink_in(image, area, text);
    if (ink.ratio < 4.5)
      failures.push_back(Flook + " " + what + ": " + ink.ink.name().toStdString() + " on " +
                         ink.background.name().toStdString() + " (" + std::to_string(ink.ratio).substr(0, 4) + ":1)");
  }

  std::string Flook;
};

// A text is judged by its own strokes: a faint text does not read in a dark
// border or beside a dark mark, however dark they are.
TEST(Themes, AFaintTextFailsBesideADarkBorder) {
  zuv::testing::qt_application();
  struct Case {
    const char* name;
    bool button;  // else a label
    const char* sheet;
    bool reads;
  };
  const char* faint = "color: #c8c8c8; background: #ffffff;";
  const Case cases[] = {
      {"dark text in a dark border", true, "color: #202020; background: #ffffff; border: 2px solid #000000;", true},
      {"faint text in a dark border", true, "color: #c8c8c8; background: #ffffff; border: 2px solid #000000;", false},
      {"light text on dark in a light border", true,
       "color: #f0f0f0; background: #303030; border: 2px solid #ffffff;", true},
      {"faint text", false, faint, false},
      {"faint text beside a dark rule", false, "color: #c8c8c8; background: #ffffff; border-left: 8px solid #000000;",
       false},
      {"dark text beside a dark rule", false, "color: #202020; background: #ffffff; border-left: 8px solid #000000;",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget window;
    window.setStyleSheet(QStringLiteral("background: #ffffff;"));
    window.resize(240, 60);
    QWidget* text = c.button ? static_cast<QWidget*>(new QPushButton(QStringLiteral("Start conversion"), &window))
                             : new QLabel(QStringLiteral("Conversion completed"), &window);
    text->setStyleSheet(QString::fromLatin1(c.sheet));
    text->setGeometry(10, 10, 220, 40);
    TContrastProbe probe("fixture");
    probe.window("faint", &window);
    EXPECT_EQ(probe.measured, 1);
    EXPECT_EQ(probe.failures.empty(), c.reads) << ::testing::PrintToString(probe.failures);
  }
}

class ThemesAsDrawn : public ::testing::Test {
protected:
  static void SetUpTestSuite() { pellora::testing::program_settings_home(); }
  void SetUp() override {
    service_ = zuv::new_notification_service();
    previous_ = zuv::set_notification_service(service_);
  }
  void TearDown() override { zuv::set_notification_service(previous_); }

  zuv::InotificationServicePtr service_, previous_;
};

// A row of the main window in a state.
std::shared_ptr<testing::TFakeTask> row_task(ETaskState state, const std::string& name, const std::string& error) {
  auto task = std::make_shared<testing::TFakeTask>();
  task->state_ = state;
  task->Fsettings.final_name = name;
  task->Ferror = error;
  task->Fstop_reason = EconversionStopReason::stop_reason_unrecoverable_error;
  task->Fprobe_picture = testing::png_picture(QColor(40, 120, 200));
  return task;
}

TEST_F(ThemesAsDrawn, EveryWindowMenuListAndTooltipReadsInBothLooks) {
  // The windows as the splash window makes them; the main window does not
  // start the engine.
  auto forms = program_forms();
  forms["Ttessaro_mainform"] = [] {
    TMainFormOptions options;
    options.start_when_shown = false;
    options.load_period_ms = 3600000;
    options.show_form = [](const std::string&) {};
    return static_cast<QWidget*>(new Ttessaro_mainform(options));
  };
  TSplashOptions options;
  options.forms = forms;
  options.fade_in_delay_ms = 0;
  options.fade_in_ms = 1;
  options.switch_ms = 1;
  std::unique_ptr<TSplashForm> splash(new TSplashForm(options));
  splash->show();
  splash->load_all_forms();
  std::unique_ptr<QWidget> target_dialog(forms.at("TFrmTargetFileChoice")());

  auto* main = dynamic_cast<Ttessaro_mainform*>(splash->form("Ttessaro_mainform"));
  ASSERT_NE(main, nullptr);
  // Ready: the list shows, with rows in the states that look different.
  main->handle_prepare_state(EFFmpegPrepareState::ffprepare_ok, "");
  std::vector<std::shared_ptr<testing::TFakeTask>> tasks = {
      row_task(ts_ready, "Holiday in the mountains", ""),
      row_task(ts_stopped, "Read-only target",
               "Conversion not started: Cannot write \"clip.mkv\" in the folder \"/media/ro\": Read-only file system"),
      row_task(ts_completed, "Finished", ""),
      row_task(ts_no_content, "notes", "notes.txt cannot be read as audio or video: Invalid data found"),
  };
  for (const auto& task : tasks) refresh_task_row(add_task_row(main->list(), task));
  ASSERT_TRUE(zuv::testing::run_until(
      [&] { return main->list()->graphicsEffect() == nullptr; }, 10000));

  auto* settings = dynamic_cast<TSettingsForm*>(splash->form("TSettingsForm"));
  ASSERT_NE(settings, nullptr);
  ASSERT_TRUE(settings->prepare(nullptr));
  auto* infos = dynamic_cast<TInfosForm*>(splash->form("TInfosForm"));
  ASSERT_NE(infos, nullptr);
  infos->start_conversion_editor(nullptr, std::make_shared<testing::TWindowTask>(), true);
  auto* tests = dynamic_cast<TFrmEncoderTest*>(splash->form("TFrmEncoderTest"));
  ASSERT_NE(tests, nullptr);
  tests->fill_codecs(encoder_dictionary()->all_encoders());
  auto* dialog = dynamic_cast<TGeneralDialog*>(splash->form("TGeneralDialog"));
  ASSERT_NE(dialog, nullptr);
  auto notice = zuv::new_notification("paths_not_taken", "TGeneralDialog");
  notice->dialog_parameters().add("title", std::string("Not added"));
  notice->dialog_parameters().add("body", std::string("<div><b>DVD</b>: The DVD folder /media/DVD lacks the IFO "
                                                      "files: its titles cannot be read</div>"));
  notice->add_standard_button(zuv::mrOk, "ButtonStyleAction1ZUV", "");

  size_t windows = 0;
  for (const bool dark : {false, true}) {
    splash->update_skin(dark ? "dark" : "light");
    target_dialog->setProperty("darkTheme", dark);
    TContrastProbe probe(dark ? "dark" : "light");
    std::vector<std::pair<std::string, QWidget*>> shown = {{"splash", splash.get()}, {"target", target_dialog.get()}};
    for (const char* name : {"Ttessaro_mainform", "TSettingsForm", "TInfosForm", "TFrmEncoderTest", "TLogViewerForm",
                             "TAboutForm", "TGeneralDialog"})
      shown.emplace_back(name, splash->form(name));
    ASSERT_TRUE(dialog->show_dialog(notice, nullptr));
    for (auto& [name, window] : shown) {
      SCOPED_TRACE(name);
      ASSERT_NE(window, nullptr);
      window->show();
      QApplication::processEvents();
      // A selected row in every list that can select one.
      for (QAbstractItemView* view : window->findChildren<QAbstractItemView*>())
        if (view->selectionMode() != QAbstractItemView::NoSelection && view->model() &&
            view->model()->rowCount() > 0)
          view->setCurrentIndex(view->model()->index(0, 0));
      probe.window(name, window);
      for (QComboBox* combo : window->findChildren<QComboBox*>())
        if (combo->isVisibleTo(window)) probe.dropdown(name + " " + combo->objectName().toStdString(), combo);
      ++windows;
    }
    probe.menu("help", main->help_menu());
    for (QAction* a : main->help_menu()->actions())
      if (a->menu()) probe.menu("help " + a->text().toStdString(), a->menu());
    for (QAction* a : main->community_menu()->actions()) a->setVisible(true);
    probe.menu("community", main->community_menu());
    // The search field's own menu, as its context menu opens it.
    auto* search = settings->findChild<QLineEdit*>("EditSearch");
    ASSERT_NE(search, nullptr);
    QTimer::singleShot(0, [&] {
      if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        probe.menu("search field", menu);
        menu->close();
      }
    });
    emit search->customContextMenuRequested(QPoint(4, 4));
    probe.tooltip(main->findChild<QWidget*>("ButtonAdd"));
    splash->ShowBubble("Update searched not a long time ago. Please wait 1 hour.", main->findChild<QWidget*>("ButtonHelp"),
                       60, -80);
    QApplication::processEvents();
    size_t bubbles = 0;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      QWidget* panel = top->isVisible() ? top->findChild<QWidget*>("PnlBubble", Qt::FindDirectChildrenOnly) : nullptr;
      if (panel == nullptr || panel->property("styleLookup").toString() != "Phylactere") continue;
      probe.window("bubble", top);
      ++bubbles;
    }
    EXPECT_EQ(bubbles, 1u);

    EXPECT_GT(probe.measured, 200) << "the windows showed little";
    EXPECT_GT(probe.Ftips, 0) << "no tooltip showed";
    EXPECT_EQ(probe.failures, std::vector<std::string>{});
    dialog->hide();
    for (auto& [name, window] : shown) window->hide();
  }
  EXPECT_EQ(windows, 18u);
  if (settings->isVisible()) settings->BtCancelClick();
  // The splash window leaves its windows to the program's end.
  for (const char* name : {"Ttessaro_mainform", "TAboutForm", "TLogViewerForm", "TFrmEncoderTest", "TInfosForm",
                           "TSettingsForm", "TGeneralDialog"})
    delete splash->form(name);
  apply_theme(nullptr, false);
}

}  // namespace
}  // namespace pellora
