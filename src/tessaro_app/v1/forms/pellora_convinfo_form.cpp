/*
 * Shows one conversion task at a time in a frameless window, with its title, picture and two lists
 * for source and target. start_conversion_editor() hands any earlier task back to its owner, binds
 * the new one, fills the window through update_display() and only then shows it. Both lists are
 * rebuilt from the task's view, while their file buttons are refreshed separately from the detail
 * text already in the rows, so a refresh needs no task. All positions are set by hand in design
 * units, which relayout() converts to pixels.
 */
#include "tessaro_app/v1/forms/pellora_convinfo_form.h"

#include <QAction>
#include <QEvent>
#include <QFrame>
#include <QHeaderView>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QSizeGrip>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QWindow>

#include <cmath>

#include "core/text/core_interfaces.h"
#include "core/text/format.h"
#include "core/text/international.h"
#include "core/process/os_utils_shell.h"
#include "core/files/path_utils.h"
#include "core/text/utils_highres_time.h"
#include "core/qt/country_flags.h"
#include "tessaro_app/v1/forms/splash_form.h"
#include "tessaro_app/v1/forms/pellora_hints.h"

namespace pellora {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// The constructor passes this size to resize() as pixels; relayout() works back from the actual
// size to design units.
constexpr int kDesignWidth = 564;
constexpr int kDesignHeight = 372;
// Pixels, not scaled: the fixed third column and the button placed in it share this width.
constexpr int kAccessoryWidth = 30;

// Rounds to the nearest pixel, halves away from zero: 30 units at scale 1.25 are 37.5 and give 38.
int scaled(double units, float scale) { return static_cast<int>(std::lround(units * scale)); }

// The locale criteria a stream's language tag is looked up by.
constexpr zuv::EIntlSearchCriterias kLanguageCriteria =
    (1u << zuv::sc_lang_code) | (1u << zuv::sc_iso639_1) | (1u << zuv::sc_iso639_2) | (1u << zuv::sc_lang_eng) |
    (1u << zuv::sc_lang_usr) | (1u << zuv::sc_lang_loc);

// The object name is more than a label: add_row() picks the row height by it.
QTreeWidget* new_list(const char* name, QWidget* parent) {
  auto* list = new QTreeWidget(parent);
  list->setObjectName(name);
  list->setColumnCount(3);
  list->setHeaderHidden(true);
  list->setRootIsDecorated(false);
  list->setSelectionMode(QAbstractItemView::NoSelection);
  list->setFocusPolicy(Qt::NoFocus);
  // A failure's reason wraps over the lines it needs; the other rows keep
  // their one line.
  list->setWordWrap(true);
  // A tree header stretches its last section by default, which would widen the accessory column
  // past its fixed width; the detail column takes the spare room instead.
  list->header()->setStretchLastSection(false);
  list->header()->setSectionResizeMode(TInfosForm::kCaptionColumn, QHeaderView::ResizeToContents);
  list->header()->setSectionResizeMode(TInfosForm::kDetailColumn, QHeaderView::Stretch);
  list->header()->setSectionResizeMode(TInfosForm::kAccessoryColumn, QHeaderView::Fixed);
  list->header()->resizeSection(TInfosForm::kAccessoryColumn, kAccessoryWidth);
  return list;
}

// Rows of the source list are 30 high, those of the target list 24. The
// height is the detail's hint: the caption column takes its text's width.
QTreeWidgetItem* add_row(QTreeWidget* list, const std::string& caption, const std::string& detail) {
  // Constructing the item with the list as parent appends it and gives the list ownership, so rows
  // appear in the order of the calls.
  auto* item = new QTreeWidgetItem(list);
  item->setSizeHint(TInfosForm::kDetailColumn, QSize(0, list->objectName() == "LVSource" ? 30 : 24));
  item->setText(TInfosForm::kCaptionColumn, q(caption));
  item->setText(TInfosForm::kDetailColumn, q(detail));
  item->setToolTip(TInfosForm::kDetailColumn, q(detail));
  return item;
}

// The row of what the task told (a failure's whole reason, a note), wrapped
// over as many lines as it needs.
QTreeWidgetItem* add_told_row(QTreeWidget* list, const std::string& caption, const std::string& told) {
  // No size hint is set here, unlike in add_row(): a fixed height would cut off the wrapped lines.
  auto* item = new QTreeWidgetItem(list);
  item->setText(TInfosForm::kCaptionColumn, q(caption));
  item->setText(TInfosForm::kDetailColumn, q(told));
  item->setToolTip(TInfosForm::kDetailColumn, q(told));
  return item;
}
QTreeWidgetItem* add_failure_row(QTreeWidget* list, const std::string& reason) {
  return add_told_row(list, zuv::translate("failure"), reason);
}

// The tab a task's failure is shown on: the source's for a source or a probe
// that failed, the target's for a save, a run or a finalisation; none while
// the task is in no state a failure left it in.
enum class EFailureTab : uint8_t { none, source, target };
// The state decides first whether a failure may be shown at all, then the recorded step picks the
// tab. A stopped task whose step is step_conversion gives target; a task queued again gives none
// even if its status still carries an earlier step.
EFailureTab failure_tab(const TTaskStatus& status) {
  switch (status.state) {
    case ts_probe_failed:
    case ts_no_content:
    case ts_stopped:
    case ts_finalise_failed:
    case ts_invalid: break;
    // What a completed conversion found is a note, no failure.
    case ts_completed:
    case ts_new:
    case ts_probe_queued:
    case ts_probing:
    case ts_ready:
    case ts_convert_queued:
    case ts_converting:
    case ts_converted:
    case ts_finalising: return EFailureTab::none;
  }
  // Reached only for the states that break out of the first switch. step_none still gives no tab,
  // so a task stopped without a recorded step shows no failure row.
  switch (status.failure.step) {
    case ETaskStep::step_none: return EFailureTab::none;
    case ETaskStep::step_source:
    case ETaskStep::step_probe: return EFailureTab::source;
    case ETaskStep::step_save:
    case ETaskStep::step_conversion:
    case ETaskStep::step_finalisation: return EFailureTab::target;
  }
  return EFailureTab::none;
}

// The language suffix of a stream and, when the locale database knows the
// language, its flag id.
std::string language_suffix(const Tffmpeg_stream_info& stream, std::string& flag_id) {
  // flag_id is written only when the locale is found, so the caller must pass it in empty. The
  // suffix does not depend on that lookup: a tag "eng" gives " (eng)" even if the database does
  // not know it, and a stream without the tag gives an empty string.
  Tffmpeg_tag tag;
  if (!stream.have_tag("language", tag)) return {};
  std::shared_ptr<zuv::ILocale> locale;
  if (zuv::international()->find(tag.value, locale, kLanguageCriteria) && locale) flag_id = locale->lang_flag_id();
  return " (" + tag.value + ")";
}

// The suffix brings its own leading space, so it follows the codec name directly in the formats.
// Untranslated, a video stream reads like "h264 (eng), yuv420p, 1920x1080, DAR: 16:9, FPS: 25/1".
// A translated format must keep the order and types of the arguments.
std::string stream_detail(const Tffmpeg_stream_info& s, const std::string& suffix) {
  if (s.codec_type == "video")
    return zuv::translate_fmt("%s%s, %s, %dx%d, DAR: %s, FPS: %s", s.codec_name, suffix, s.pix_fmt, s.width,
                              s.height, s.display_aspect_ratio, s.avg_frame_rate);
  if (s.codec_type == "audio")
    return zuv::translate_fmt("%s%s, %d Hz, %s, %s", s.codec_long_name, suffix, s.sample_rate, s.channel_layout,
                              s.sample_fmt);
  // Stream types other than video and audio, such as subtitles, have only their codec name and
  // language shown.
  return zuv::translate_fmt("%s%s", s.codec_long_name, suffix);
}

// A detail names a file when it is the absolute path of an existing regular
// file (a number such as a probe score never names one in the working folder).
bool names_file(const std::string& detail) { return !detail.empty() && detail[0] == '/' && zuv::TPath::FileExists(detail); }

// The window as the session holds it; GUI thread only.
class TInfoEditorLink : public Iffmpeg_conversion_editor {
public:
  // The link does not own the form. QPointer turns null when the form is destroyed, so a holder
  // that outlives the window makes calls that do nothing.
  explicit TInfoEditorLink(TInfosForm* form) : form_(form) {}
  void start_conversion_editor(const std::shared_ptr<Iffmpeg_editor_owner>& owner, const Pconversion_task& task,
                               bool read_only) override {
    if (form_) form_->start_conversion_editor(owner, task, read_only);
  }

private:
  QPointer<TInfosForm> form_;
};

}  // namespace

TInfosForm::TInfosForm(TConversionInfoOptions options) : Foptions(std::move(options)) {
  setObjectName("InfosForm");
  setWindowTitle(q(zuv::translate("Conversion task information")));
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  setAttribute(Qt::WA_TranslucentBackground);
  Fself = std::make_shared<TInfoEditorLink>(this);
  if (!Foptions.show_file) {
    Foptions.show_file = [this](const std::string& path) {
      // The path is copied into the closure because the reference may end before the thread runs.
      Fthreads.start([path] { zuv::workspace_open(path); });
    };
  }

  OuterFrame = new QWidget(this);
  OuterFrame->setObjectName("OuterFrame");
  OuterFrame->setAttribute(Qt::WA_StyledBackground);
  OuterFrame->setProperty("styleLookup", "OuterFrameStyle");
  TitleLabel = new QLabel(q(zuv::translate("CONVERSION TASK INFORMATION")), OuterFrame);
  TitleLabel->setObjectName("TitleLabel");
  TitleLabel->setProperty("styleLookup", "EncoderTestFormTitleStyle");
  auto* line = new QFrame(OuterFrame);
  line->setFrameShape(QFrame::HLine);
  LineUnderTitle = line;
  LineUnderTitle->setObjectName("LineUnderTitle");
  FinalTitleLabel = new QLabel(OuterFrame);
  FinalTitleLabel->setObjectName("FinalTitleLabel");
  // Keeps a target name containing something like "<b>" literal; a label's default format would
  // guess it to be rich text.
  FinalTitleLabel->setTextFormat(Qt::PlainText);
  ThumbImage = new QLabel(OuterFrame);
  ThumbImage->setObjectName("ThumbImage");
  ThumbImage->setAlignment(Qt::AlignCenter);
  TabControl = new QTabWidget(OuterFrame);
  TabControl->setObjectName("TabControl");
  // Created without a parent, as addTab() below makes the tab widget their owner.
  LVSource = new_list("LVSource", nullptr);
  LVTarget = new_list("LVTarget", nullptr);
  TabControl->addTab(LVSource, q(zuv::translate("Source")));
  TabControl->addTab(LVTarget, q(zuv::translate("Target")));
  // Connected after both tabs are added: adding the first tab already changes the current index,
  // and the handler needs both lists.
  connect(TabControl, &QTabWidget::currentChanged, this, [this](int) {
    update_accessories(LVSource);
    update_accessories(LVTarget);
  });
  auto* ok = new QPushButton(q(zuv::translate("Close")), OuterFrame);
  ok->setObjectName("ButtonOk");
  ok->setProperty("styleLookup", "ButtonStyleAction1ZUV");
  connect(ok, &QPushButton::clicked, this, [this] { close(); });
  ButtonOk = ok;
  auto* close_window = new QAction(this);
  close_window->setObjectName("CloseWindow");
  close_window->setShortcut(QKeySequence(Qt::Key_Escape));
  connect(close_window, &QAction::triggered, this, [this] { close(); });
  // The shortcut takes effect only once its action is attached to a widget.
  addAction(close_window);
  SizeGrip = new QSizeGrip(OuterFrame);
  SizeGrip->setObjectName("SizeGrip");

  resize(kDesignWidth, kDesignHeight);
  // A hidden widget gets its resize event only when it is shown, so the children are placed here
  // directly. update_display() needs this, as it scales the picture to the thumbnail label's size
  // before the first show.
  relayout();
}

TInfosForm::~TInfosForm() = default;

std::shared_ptr<Iffmpeg_conversion_editor> TInfosForm::editor() { return Fself; }

void TInfosForm::start_conversion_editor(const std::shared_ptr<Iffmpeg_editor_owner>& owner,
                                         const Pconversion_task& task, bool read_only) {
  // Only a task bound together with an owner is handed back; without an owner there is nobody to
  // notify.
  if (FTask && Fowner) {
    // The binding is moved to locals and the members are cleared before the owner is called. If
    // the owner calls back into this method, it finds no bound task and the same task is not
    // reported twice.
    const std::shared_ptr<Iffmpeg_editor_owner> previous_owner = std::move(Fowner);
    const Pconversion_task previous = std::move(FTask);
    Fowner.reset();
    FTask.reset();
    Fview.reset();
    previous_owner->notify_editor_finished(previous, Fmodified);
  }
  // A null task stops here, after the hand-back: nothing is redrawn and the window is neither
  // shown nor hidden.
  if (!task) return;
  FTask = task;
  Fview = task_view(task);
  Fowner = owner;
  Fread_only = read_only;
  Fmodified = false;
  // Filled before show(), so the window appears with the new task's content. If it was already
  // visible, show() changes nothing and this call alone updates it.
  update_display();
  show();
}

void TInfosForm::update_display() {
  if (!Fview) return;
  // Title, picture and status all come from this one snapshot, so they belong to the same moment.
  const TTaskSnapshot shown = Fview->snapshot();
  FinalTitleLabel->setText(q(shown.target_name));
  // Stays null when the task has no picture or the bytes do not decode as PNG; the label is then
  // cleared, so the previous task's picture does not linger.
  QPixmap picture;
  if (!shown.picture.empty())
    picture.loadFromData(shown.picture.data(), static_cast<unsigned>(shown.picture.size()), "PNG");
  // Fits the picture inside the label without distortion: 320x180 in a label of 128x70 becomes
  // 124x70.
  ThumbImage->setPixmap(picture.isNull() ? QPixmap()
                                         : picture.scaled(ThumbImage->size(), Qt::KeepAspectRatio,
                                                          Qt::SmoothTransformation));
  // A failure shows on the tab of the step that failed.
  const TTaskStatus& status = shown.status;
  const EFailureTab tab = failure_tab(status);
  // At most one list receives the failure's reason; the other gets an empty string, which adds no
  // row.
  fill_source(tab == EFailureTab::source ? status.failure.reason : std::string());
  fill_target(tab == EFailureTab::target ? status.failure.reason : std::string(), status.note.text);
  // Without a failure to show, the current tab is left as the user had it.
  if (tab == EFailureTab::source) TabControl->setCurrentWidget(LVSource);
  else if (tab == EFailureTab::target) TabControl->setCurrentWidget(LVTarget);
}

void TInfosForm::fill_source(const std::string& failure) {
  // Painting is held back until the list is complete, so the user does not see it empty or half
  // filled. Each exit must switch updates on again.
  LVSource->setUpdatesEnabled(false);
  LVSource->clear();
  // Placed above the probe's rows and independent of them: when the view has no format
  // information, this can be the only row.
  if (!failure.empty()) add_failure_row(LVSource, failure);
  Tffmpeg_format_info format;
  if (Fview->get_ffmpeg_format_info(format)) {
    add_row(LVSource, zuv::translate("filename"), format.filename);
    add_row(LVSource, zuv::translate("format"), format.format_long_name);
    add_row(LVSource, zuv::translate("duration"), zuv::THRTimeStamp::InitSeconds(format.duration).ToString());
    add_row(LVSource, zuv::translate("file size"), zuv::size_to_mb_text(format.size));
    add_row(LVSource, zuv::translate("bitrate"), zuv::bitrate_to_text(format.bit_rate));
    add_row(LVSource, zuv::translate("probe score"), std::to_string(format.probe_score));
    add_row(LVSource, zuv::translate("# streams"), std::to_string(format.nb_streams));
    std::vector<Tffmpeg_stream_info> streams;
    // Stream rows are added only when the format information was found as well.
    if (Fview->get_ffmpeg_streams_info(streams)) {
      for (const Tffmpeg_stream_info& stream : streams) {
        // Declared inside the loop so that each stream starts with an empty id; otherwise a stream
        // without a known language would inherit the flag of the one before it.
        std::string flag_id;
        const std::string suffix = language_suffix(stream, flag_id);
        QTreeWidgetItem* item = add_row(LVSource, zuv::translate_fmt("#%d - %s", stream.index, stream.codec_type),
                                        stream_detail(stream, suffix));
        // The stream language's flag, when the splash window's list has its picture.
        if (flag_id.empty()) continue;
        // The id is stored even when no picture is found for it below, so the item's data does not
        // depend on the splash window.
        item->setData(kCaptionColumn, kFlagIdRole, q(flag_id));
        const TSplashForm* splash = TSplashForm::instance();
        const QPixmap flag = splash && splash->flags()
                                 ? splash->flags()->picture(q(zuv::TFlagsImageList::flag_picture_id(flag_id)))
                                 : QPixmap();
        // Without a splash window, its flag list or a picture for this id, the row simply has no
        // icon.
        if (!flag.isNull()) item->setIcon(kCaptionColumn, QIcon(flag));
      }
    }
  }
  // Must follow the filling: clear() removed the old rows together with their buttons, and the new
  // rows have none yet.
  update_accessories(LVSource);
  LVSource->setUpdatesEnabled(true);
}

void TInfosForm::fill_target(const std::string& failure, const std::string& note) {
  LVTarget->setUpdatesEnabled(false);
  LVTarget->clear();
  add_row(LVTarget, zuv::translate("filename"), Fview->final_path());
  add_row(LVTarget, zuv::translate("format"), "");
  // The failure and the note are independent rows. A completed task can show a note alone, since
  // failure_tab() gives none for it.
  if (!failure.empty()) add_failure_row(LVTarget, failure);
  if (!note.empty()) add_told_row(LVTarget, zuv::translate("note"), note);
  update_accessories(LVTarget);
  LVTarget->setUpdatesEnabled(true);
}

// Compares what each row should have with what it has, so repeated calls keep existing buttons and
// change only rows whose file appeared or vanished. Every call checks the disk for each row whose
// detail starts with a slash.
void TInfosForm::update_accessories(QTreeWidget* list) {
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = list->topLevelItem(i);
    // Read back from the displayed text, so the detail must hold the bare path; any decoration
    // added to it would cost the row its button.
    const std::string detail = item->text(kDetailColumn).toStdString();
    const bool is_file = names_file(detail);
    QWidget* present = list->itemWidget(item, kAccessoryColumn);
    if (is_file && present == nullptr) {
      auto* more = new QToolButton();
      more->setObjectName("More");
      more->setText(QStringLiteral("…"));
      set_hint(more, zuv::translate("Show in the file manager"));
      more->setFixedWidth(kAccessoryWidth);
      more->setAutoRaise(true);
      // The raw item pointer holds because the button is removed with its row when the list is
      // cleared.
      connect(more, &QToolButton::clicked, this, [this, item] { accessory_clicked(item); });
      // The list takes ownership of the button here, which is why it was created without a parent.
      list->setItemWidget(item, kAccessoryColumn, more);
    } else if (!is_file && present != nullptr) {
      list->removeItemWidget(item, kAccessoryColumn);
    }
  }
}

void TInfosForm::accessory_clicked(QTreeWidgetItem* item) {
  const std::string detail = item->text(kDetailColumn).toStdString();
  // Checked again at the click, as the file may have gone since the last refresh; the click then
  // does nothing.
  if (names_file(detail)) Foptions.show_file(detail);
}

// Divides the pixel size by the scale to get the size in design units, places the children there,
// and scales back. At 705 pixels and scale 1.25, w is 564; the Close button starts at 448 units,
// pixel 560, and is 115 pixels wide. That leaves 30 pixels, or 24 units, to the right edge. Both
// scales must be nonzero.
void TInfosForm::relayout() {
  const float sx = TSplashForm::layout_scale(this, false);
  const float sy = TSplashForm::layout_scale(this, true);
  const int w = static_cast<int>(std::lround(width() / sx));
  const int h = static_cast<int>(std::lround(height() / sy));
  // Uses the raw pixel size, so rounding through design units cannot leave an uncovered strip at
  // the edge.
  OuterFrame->setGeometry(0, 0, width(), height());
  auto place = [&](QWidget* widget, int x, int y, int cx, int cy) {
    widget->setGeometry(scaled(x, sx), scaled(y, sy), scaled(cx, sx), scaled(cy, sy));
  };
  place(TitleLabel, 16, 10, w - 170, 24);
  place(LineUnderTitle, 16, 36, w - 170, 2);
  place(FinalTitleLabel, 16, 44, w - 170, 40);
  place(ThumbImage, w - 144, 10, 128, 70);
  place(TabControl, 16, 88, w - 32, h - 140);
  place(ButtonOk, w - 116, h - 44, 92, 30);
  place(SizeGrip, w - 18, h - 18, 16, 16);
}

void TInfosForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

void TInfosForm::showEvent(QShowEvent* event) {
  // A spontaneous show comes from the window system, for example on restoring a minimised window;
  // placing it again would lose the position the user gave it.
  if (!event->spontaneous()) place_on_main_form(this);
  QWidget::showEvent(event);
  update_accessories(LVSource);
  update_accessories(LVTarget);
}

bool TInfosForm::event(QEvent* event) {
  // Files may have been written or deleted while the user worked in another window. The event
  // still goes on to the base class.
  if (event->type() == QEvent::WindowActivate) {
    update_accessories(LVSource);
    update_accessories(LVTarget);
  }
  return QWidget::event(event);
}

void TInfosForm::mousePressEvent(QMouseEvent* event) {
  // A frameless window has no title bar to drag, so a left press on its free area starts the
  // system's move. The handle is null until the native window exists.
  if (event->button() == Qt::LeftButton && windowHandle() != nullptr) windowHandle()->startSystemMove();
  QWidget::mousePressEvent(event);
}

}  // namespace pellora
