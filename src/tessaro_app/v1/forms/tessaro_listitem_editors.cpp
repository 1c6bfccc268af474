// The row's editors: the settings panel (profile, rate-control preset, size
// in megabytes, quality in percent), the final name box and the one-line
// description of what the task will produce. Every change goes to a copy of
// the task's settings, is handed back to the task and saved at once.
#include <QAbstractItemView>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "core/settings/appsettings_choices.h"
#include "core/settings/appsettings_core.h"
#include "core/text/utils_rational.h"
#include "core/text/value_conversions.h"
#include "tessaro_app/v1/forms/tessaro_listitem.h"
#include "tessaro_app/v1/conversion_session.h"

namespace pellora {

namespace {

// Pixels LayoutSettings keeps when folded, and the extra it gets beside the panel's own width when
// unfolded (toggle_settings_panel).
constexpr int kFoldedWidth = 64;
constexpr int kFoldMs = 300;
// The size box shows megabytes of kilobits.
constexpr double kKilobitsPerMB = 8000.0;

QString qt(const std::string& text) { return QString::fromStdString(text); }

// "hh:nn:ss" of the time of day `seconds` after midnight: whole days drop out.
std::string duration_text(double seconds) {
  // A NaN, infinite or negative length shows as 00:00:00. The test must come first, since llround
  // has no defined result for a non-finite value.
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  // Rounds to milliseconds before dropping whole days: 90061.5 s is 90061500 ms, less 86400000
  // leaves 3661500, shown as 01:01:01.
  const auto ms = static_cast<int64_t>(std::llround(seconds * 1000.0)) % (int64_t{86400} * 1000);
  // Cuts the milliseconds off, so 59.9 s shows 59 seconds, while 59.9996 s has already been
  // rounded up to 60000 ms and shows 00:01:00.
  const auto whole = static_cast<int32_t>(ms / 1000);
  return zuv::format("%02d:%02d:%02d", whole / 3600, whole / 60 % 60, whole % 60);
}

// Only "Copy" goes through translation; the codec names read the same in every language. A value
// without a case here shows as "?".
std::string video_codec_text(evideo_codec codec) {
  switch (codec) {
    case evideo_codec::copy: return zuv::translate("Copy");
    case evideo_codec::avc: return "H.264";
    case evideo_codec::hevc: return "HEVC";
    case evideo_codec::av1: return "AV1";
    case evideo_codec::vp9: return "VP9";
    default: return "?";
  }
}

std::string audio_codec_text(eaudio_codec codec) {
  switch (codec) {
    case eaudio_codec::copy: return zuv::translate("Copy");
    case eaudio_codec::aac: return "AAC";
    case eaudio_codec::ac3: return "AC3";
    case eaudio_codec::opus: return "OPUS";
    case eaudio_codec::mp3: return "MP3";
    default: return "?";
  }
}

// The rate control the editors follow: the first video output's, else the
// first audio output's.
bool editors_rate_control(const TFFconv_settings& settings, TFFconv_ratecontrol& rate_control) {
  // The `||` stops at the first success, so an audio rate control is asked for only when output 0
  // has no video one. On false the caller must not use `rate_control`.
  return settings.have_video_rc(rate_control, 0) || settings.have_audio_rc(rate_control, 0);
}

// The rate-control presets, in the order of their choices.
constexpr const char* kPresetTexts[] = {"Automatic", "Size", "Quality", "Both"};

// What a profile choice shows: its row's title, else its caption.
std::string profile_title(const std::shared_ptr<zuv::IOptionChoice>& choice) {
  // An adapter that is reported but null also falls back to the caption.
  std::shared_ptr<zuv::IAppSettingGuiAdapter> adapter;
  return choice->have_gui_adapter(adapter) && adapter ? adapter->Gettitle() : choice->Getchoice_caption();
}

// "Automatic" leaves both boxes disabled. The enabled state is more than looks: size_changed and
// quality_changed ignore a box that is disabled.
void enable_boxes_by_preset(eratecontrol_preset preset, QWidget* size_box, QWidget* quality_box) {
  size_box->setEnabled(preset == eratecontrol_preset::bitrate || preset == eratecontrol_preset::both);
  quality_box->setEnabled(preset == eratecontrol_preset::quality || preset == eratecontrol_preset::both);
}

}  // namespace

std::shared_ptr<zuv::IAppSettings> TTessaroItem::settings_store() const {
  // The lock keeps the session alive during the call. A session that is gone, or that has no
  // store, leads to the program's settings.
  if (const auto session = Fsession.lock()) {
    if (auto store = session->settings_store()) return store;
  }
  return zuv::app_settings();
}

// Fills both combo boxes, connects the four change handlers, then loads the task's values. Call it
// once per widget: each call connects the handlers again, and one change would then run them
// twice.
void TTessaroItem::prepare_editors() {
  Fprofile_choices.clear();
  {
    const QSignalBlocker block(CbProfile);
    CbProfile->clear();
    std::shared_ptr<zuv::IAppSetting> setting;
    std::shared_ptr<zuv::IOptionChoices> choices;
    const auto store = settings_store();
    if (store && store->setting_find("convert_profile", setting) && setting && setting->have_choices(choices) &&
        choices) {
      // The cast gives null for another kind of model; the entries are then added but none can be
      // greyed out.
      auto* model = qobject_cast<QStandardItemModel*>(CbProfile->model());
      for (const auto& choice : choices->Getlist()) {
        CbProfile->addItem(qt(profile_title(choice)));
        // An unavailable profile is greyed out, not left out, so that entry n of the box stays
        // entry n of Fprofile_choices.
        if (model) model->item(CbProfile->count() - 1)->setEnabled(choice->Getavailable());
        choice->Setchoice_inuse(true);
        Fprofile_choices.push_back(choice);
      }
    }
  }
  {
    const QSignalBlocker block(CbPreset);
    CbPreset->clear();
    for (const char* text : kPresetTexts) CbPreset->addItem(qt(zuv::translate(text)));
  }
  // Connected only after the lists are filled, so that adding entries starts no handler. With
  // `this` as context, the connections end with the row.
  connect(CbProfile, &QComboBox::currentIndexChanged, this, [this] { profile_changed(); });
  connect(CbPreset, &QComboBox::currentIndexChanged, this, [this] { preset_changed(); });
  connect(SbSizeMB, &QSpinBox::valueChanged, this, [this] { size_changed(); });
  connect(SbQuality, &QDoubleSpinBox::valueChanged, this, [this] { quality_changed(); });
  fill_settings_editors();
}

// Renames the entries in place instead of refilling the boxes, which keeps the selection. The
// smaller of the two counts bounds each loop, so boxes that are still empty are left alone.
void TTessaroItem::translate_editor_texts() {
  const QSignalBlocker block_profile(CbProfile);
  const QSignalBlocker block_preset(CbPreset);
  const int profiles = std::min(CbProfile->count(), static_cast<int>(Fprofile_choices.size()));
  for (int n = 0; n < profiles; ++n) CbProfile->setItemText(n, qt(profile_title(Fprofile_choices[static_cast<size_t>(n)])));
  const int presets = std::min(CbPreset->count(), static_cast<int>(std::size(kPresetTexts)));
  for (int n = 0; n < presets; ++n) CbPreset->setItemText(n, qt(zuv::translate(kPresetTexts[n])));
}

// Loads the task's settings into the editors without sending anything back: the blockers hold the
// boxes' signals, and Ffilling makes the handlers return at once should one run anyway.
void TTessaroItem::fill_settings_editors() {
  const Ptask_view task = view();
  if (!task || is_removing()) return;
  const TFFconv_settings settings = task->convert_settings();
  TFFconv_ratecontrol rate_control;
  const bool have_rc = editors_rate_control(settings, rate_control);
  Ffilling = true;
  const QSignalBlocker block_profile(CbProfile);
  const QSignalBlocker block_preset(CbPreset);
  const QSignalBlocker block_size(SbSizeMB);
  const QSignalBlocker block_quality(SbQuality);

  // The profile is found by the choice's value. Without a match the box keeps its selection.
  const auto wanted = zuv::TValue::From(settings.profile);
  for (size_t n = 0; n < Fprofile_choices.size(); ++n) {
    if (zuv::tvalue_equals(Fprofile_choices[n]->Getchoice_value(), wanted, false)) {
      CbProfile->setCurrentIndex(static_cast<int>(n));
      break;
    }
  }

  if (have_rc) {
    // The preset's number is used as the index, so kPresetTexts must stay in the order of
    // eratecontrol_preset.
    CbPreset->setCurrentIndex(static_cast<int>(rate_control.preset));
    CbPreset->setEnabled(true);
  } else {
    CbPreset->setEnabled(false);
  }

  // Kept in the row because quality_changed sends the same flag back with the value, which ties
  // the number to the range it was chosen in.
  if (auto store = settings_store()) Fuse_sane = store->setting_boolean_value("convert_sane_values", true);

  if (have_rc) {
    double minimum = 0, maximum = 0, step = 0;
    const double size = settings.target_size_trackbar(minimum, maximum, step, Fuse_sane);
    // The range goes in before the value, because a spin box clamps setValue to the range it has
    // at that moment. 800000 kilobits / 8000 gives 100 in the box.
    SbSizeMB->setMaximum(static_cast<int>(std::lround(maximum / kKilobitsPerMB)));
    SbSizeMB->setMinimum(static_cast<int>(std::lround(minimum / kKilobitsPerMB)));
    // A step below half a megabyte would round to 0 and leave the arrows without effect: 3000 /
    // 8000 is 0.375, which rounds to 0 and becomes 1.
    SbSizeMB->setSingleStep(std::max(1, static_cast<int>(std::lround(step / kKilobitsPerMB))));
    SbSizeMB->setValue(static_cast<int>(std::lround(size / kKilobitsPerMB)));
    double qmin = 0, qmax = 0, qstep = 0;
    const double quality = rate_control.q_trackbar(qmin, qmax, qstep, Fuse_sane);
    // The decimals come first, since the box rounds its limits and its value to them.
    SbQuality->setDecimals(1);
    SbQuality->setMaximum(qmax);
    SbQuality->setMinimum(qmin);
    SbQuality->setSingleStep(qstep > 0 ? qstep : 1.0);
    SbQuality->setValue(quality);
    enable_boxes_by_preset(rate_control.preset, SbSizeMB, SbQuality);
  } else {
    SbSizeMB->setEnabled(false);
    SbQuality->setEnabled(false);
  }
  Ffilling = false;
}

void TTessaroItem::profile_changed() {
  const Ptask_view task = view();
  if (Ffilling || !task || is_removing() || !editable_state(task->state())) return;
  const int index = CbProfile->currentIndex();
  // The index is taken as the profile's number, so the choices have to be listed in the order of
  // econvert_profiles. Choosing the profile the task already has sends nothing.
  if (index < 0 || index == static_cast<int>(task->convert_settings().profile)) return;
  const auto profile = static_cast<econvert_profiles>(index);
  // A refused change leaves the editors showing the settings the task kept,
  // and the line says why.
  const zuv::TResult applied = command(
      [profile](IConversionSession& s, const std::string& id) { return s.apply_task_profile(id, profile); });
  // Needed after a success too, since the boxes must follow the settings the task now has.
  // show_refusal comes last because the description is written to the same detail line and would
  // replace the reason.
  fill_settings_editors();
  refresh_media_description();
  show_refusal(applied);
}

void TTessaroItem::preset_changed() {
  const Ptask_view task = view();
  if (Ffilling || !task || is_removing() || !editable_state(task->state())) return;
  const int index = CbPreset->currentIndex();
  if (index < 0) return;
  const auto preset = static_cast<eratecontrol_preset>(index);
  // The preset travels as its number in the setting's double value.
  const TTaskSetting setting{.kind = TTaskSetting::EKind::preset, .value = static_cast<double>(index)};
  if (const zuv::TResult set = command(
          [&setting](IConversionSession& s, const std::string& id) { return s.set_task_setting(id, setting); });
      !set.ok()) {
    show_refusal(set);
    return;
  }
  // Reached only once the task took the preset, so a refused one does not change which boxes are
  // enabled.
  enable_boxes_by_preset(preset, SbSizeMB, SbQuality);
  refresh_media_description();
}

void TTessaroItem::size_changed() {
  const Ptask_view task = view();
  if (Ffilling || !task || is_removing() || !SbSizeMB->isEnabled() || !editable_state(task->state())) return;
  // Back from megabytes to the kilobits the settings use: 100 in the box is sent as 800000.
  const TTaskSetting setting{.kind = TTaskSetting::EKind::target_size,
                             .value = static_cast<double>(SbSizeMB->value()) * kKilobitsPerMB};
  if (const zuv::TResult set = command(
          [&setting](IConversionSession& s, const std::string& id) { return s.set_task_setting(id, setting); });
      !set.ok()) {
    show_refusal(set);
    return;
  }
  refresh_media_description();
}

void TTessaroItem::quality_changed() {
  const Ptask_view task = view();
  if (Ffilling || !task || is_removing() || !SbQuality->isEnabled() || !editable_state(task->state())) return;
  const TTaskSetting setting{
      .kind = TTaskSetting::EKind::quality, .value = SbQuality->value(), .sane = Fuse_sane};
  if (const zuv::TResult set = command(
          [&setting](IConversionSession& s, const std::string& id) { return s.set_task_setting(id, setting); });
      !set.ok()) {
    show_refusal(set);
    return;
  }
  refresh_media_description();
}

// The name is applied once the user is done with it (Enter or leaving the
// box), not per typed character: a finished target is renamed with it, and
// the task refuses a name that is another's target or that the move fails
// for; the box then shows the name kept, and the line says why.
void TTessaroItem::final_name_edited() {
  const Ptask_view task = view();
  if (!task || is_removing()) return;
  const std::string name = FinalNameEdit->text().toStdString();
  // Leaving the box without an edit ends here and sends no rename.
  if (name == task->final_name()) return;
  const zuv::TResult renamed =
      command([&name](IConversionSession& s, const std::string& id) { return s.rename_task(id, name); });
  if (renamed.ok()) return;
  FinalNameEdit->setText(qt(task->final_name()));
  show_refusal(renamed);
}

// Describes output 0 only: its video if there is one, otherwise its audio, otherwise just the
// duration and extension.
std::string TTessaroItem::media_description(const TTaskSnapshot& task) {
  const TFFconv_settings& settings = task.settings;
  const tffmpeg_source_info& info = task.media;
  // Drops the leading dot, ".mp4" to "mp4". The empty case is handled apart because substr(1)
  // throws on an empty string.
  const std::string ext = settings.final_ext.empty() ? std::string() : settings.final_ext.substr(1);
  const std::string head = zuv::translate_fmt("%s -> %s", duration_text(info.format.duration), ext);
  TFFconv_video_output video;
  TFFconv_audio_output audio;
  if (settings.have_video(video, 0)) {
    // The frame rate is stored as text and may be a fraction: "30000/1001" is shown as 29.97.
    const double fps = zuv::TRational::FromText(video.video_fps).q2d();
    return zuv::translate_fmt("%s Video: %s %dx%d, %.2f Fps.", head, video_codec_text(video.video_codec),
                              video.video_width, video.video_height, fps);
  }
  if (settings.have_audio(audio, 0))
    return zuv::translate_fmt("%s Audio: %s, %d Channels, %d Hz", head, audio_codec_text(audio.audio_codec),
                              audio.audio_channels, audio.audio_samplerate);
  return head;
}

void TTessaroItem::refresh_media_description() {
  const Ptask_view task = view();
  if (!task || is_removing()) return;
  // Replaces whatever the detail line held, a refusal included, so callers show a refusal after
  // this call.
  set_label(media_description(task->snapshot(false)));
}

void TTessaroItem::toggle_settings_panel() {
  if (is_removing()) return;
  // The opacity effect is made at the first toggle and found again later; the panel owns it once
  // it is set.
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(LayoutSpeedSettings->graphicsEffect());
  if (!effect) {
    effect = new QGraphicsOpacityEffect(LayoutSpeedSettings);
    LayoutSpeedSettings->setGraphicsEffect(effect);
  }
  const bool open = LayoutSpeedSettings->isVisible();
  // With a panel 300 wide, unfolding animates to 364 and folding back to 64.
  const int target = open ? kFoldedWidth : LayoutSpeedSettings->width() + kFoldedWidth;
  if (!open) {
    // Made transparent before it is shown, so the panel does not flash at full opacity before the
    // fade starts.
    effect->setOpacity(0);
    LayoutSpeedSettings->show();
  }
  auto* group = new QParallelAnimationGroup(this);
  // The row keeps its widget while it folds.
  ++Ffolding;
  // A count, not a flag: a second toggle during the 300 ms starts another group, and the row is
  // done folding only when both have finished.
  connect(group, &QAbstractAnimation::finished, this, [this] { --Ffolding; });
  // Both limits run to the same value, which pins the width to it. No start value is set, so each
  // animation begins at the width of the moment.
  for (const char* property : {"minimumWidth", "maximumWidth"}) {
    auto* width = new QPropertyAnimation(LayoutSettings, property, group);
    width->setDuration(kFoldMs);
    width->setEndValue(target);
    group->addAnimation(width);
  }
  auto* fade = new QPropertyAnimation(effect, "opacity", group);
  fade->setDuration(kFoldMs);
  fade->setEndValue(open ? 0.0 : 1.0);
  group->addAnimation(fade);
  // When folding, the panel is hidden only at the end, or the fade would not be seen.
  if (open) connect(group, &QAbstractAnimation::finished, LayoutSpeedSettings, &QWidget::hide);
  // The group frees itself when it stops, and its three child animations with it.
  group->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace pellora
