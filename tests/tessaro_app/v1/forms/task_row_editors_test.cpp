// The row's editors: profile, preset, size and quality boxes, the final
// name box, the folding panel and the media description line.
#include <gtest/gtest.h>

#include <functional>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include <string>

#include "support/qt_event_loop.h"
#include "tessaro_app/v1/conversion_session.h"
#include "tessaro_app/v1/tessaro_objects_engine.h"
#include "tessaro_app/v1/tessaro_objects_repo.h"
#include "tessaro_app/v1/forms/fake_task.h"
#include "tessaro_app/v1/forms/prefix_translator.h"
#include "tessaro_app/v1/forms/tessaro_listitem.h"

namespace pellora {
namespace {

using testing::TFakeTask;
using P = eratecontrol_preset;

// The limits are worked out from the codec and frame size before the preset is assigned, so the
// caller's preset is what remains, whatever preset_video_limits leaves in that field.
TFFconv_video_output video_output(evideo_codec codec, double duration, P preset) {
  TFFconv_video_output v;
  v.enabled = true;
  v.video_codec = codec;
  v.video_width = 1920;
  v.video_height = 1080;
  // A fraction, as ffmpeg gives frame rates: 30000 / 1001 = 29.97002..., which the description
  // line must round to "29.97 Fps.".
  v.video_fps = "30000/1001";
  v.source_duration = duration;
  v.rate_control.preset_video_limits(codec, 1920, 1080);
  v.rate_control.preset = preset;
  return v;
}

// Built in the same order as video_output: limits first, for the codec, channels and sample rate,
// then the preset.
TFFconv_audio_output audio_output(eaudio_codec codec, int32_t channels, int32_t rate, double duration, P preset) {
  TFFconv_audio_output a;
  a.enabled = true;
  a.audio_codec = codec;
  a.audio_channels = channels;
  a.audio_samplerate = rate;
  a.source_duration = duration;
  a.rate_control.preset_audio_limits(codec, channels, rate);
  a.rate_control.preset = preset;
  return a;
}

// The preset goes to the video output alone; the audio stays automatic, so a test that changes the
// preset can tell which rate control the row edits. The duration is repeated in the settings and
// in both outputs, which have to agree.
TFFconv_settings film(double duration, P preset = P::automatic) {
  TFFconv_settings s;
  s.profile = econvert_profiles::hevc_normal;
  s.final_name = "Holiday";
  s.final_ext = ".mkv";
  s.source_duration = duration;
  s.out_videos.push_back(video_output(evideo_codec::hevc, duration, preset));
  s.out_audios.push_back(audio_output(eaudio_codec::aac, 2, 48000, duration, P::automatic));
  return s;
}

// Settings without any video output, so the row has to take its preset and quality from the
// audio's rate control.
TFFconv_settings song(double duration, P preset) {
  TFFconv_settings s;
  s.profile = econvert_profiles::mp3_audio;
  s.final_name = "Song";
  s.final_ext = ".mp3";
  s.source_duration = duration;
  s.out_audios.push_back(audio_output(eaudio_codec::mp3, 2, 44100, duration, preset));
  return s;
}

// Each test puts a fake task in a real session and works the row's editors as a user would. A
// change travels from the editor through the session to the task, where the fake records it in
// Fstored, Fresets or Fnames_asked, and the tests compare those records with what the row shows
// afterwards.
class RowEditors : public testing::ConversionTest {
public:
  // The application comes first because Qt allows no widget, the list included, before a
  // QApplication exists.
  void SetUp() override {
    zuv::testing::qt_application();
    ConversionTest::SetUp();
    list_ = std::make_unique<QListWidget>();
    task_ = std::make_shared<TFakeTask>();
    // The rows are shown in a session over the test's store.
    TConversionSessionOptions options;
    // The session shares the fixture's store, so what a test changes with set() is what its rows
    // read.
    options.settings = store_;
    session_ = new_conversion_session(std::move(options));
  }
  // Takes things down in reverse dependency: the list with its rows goes while their task and
  // session still exist, the session is shut down before it is released, and the base, which the
  // store comes from, is last.
  void TearDown() override {
    list_.reset();
    task_.reset();
    session_->shutdown();
    session_.reset();
    ConversionTest::TearDown();
  }

  // Readies the task completely before the row exists, so the row's first refresh already finds
  // settings, duration and state. The probed duration is separate from the one inside the
  // settings; a test that checks the time passes both. The returned row belongs to the list and is
  // not to be used once the list is cleared.
  TTessaroItem* add(const TFFconv_settings& settings, double probed_duration = 600) {
    task_->Fsettings = settings;
    task_->Fsource_info.format.duration = probed_duration;
    task_->state_ = ts_ready;
    // The row's changes are the session's commands, which find the task by
    // its id among the repository's.
    session_->repo()->engine()->task_factory()->add_task(task_);
    row_ = add_task_row(list_.get(), task_, session_);
    refresh_task_row(row_);
    return row_;
  }
  // Finds a part by object name and by type; a part of another class than W counts as missing. It
  // uses EXPECT because gtest's ASSERT returns without a value, which a function with a result
  // cannot do.
  template <class W = QWidget>
  W* part(const char* name) {
    auto* widget = row_->findChild<W*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  std::string label() { return part<QLabel>("LabelDetail")->text().toStdString(); }

  std::shared_ptr<IConversionSession> session_;
  std::unique_ptr<QListWidget> list_;
  std::shared_ptr<TFakeTask> task_;
  // The row of the latest add(), owned by list_.
  TTessaroItem* row_ = nullptr;
};

TEST_F(RowEditors, DescriptionLine) {
  TFFconv_settings bare = film(10);
  bare.out_videos.clear();
  bare.out_audios.clear();
  struct Case {
    TFFconv_settings settings;
    double duration;
    std::string line;
  };
  // 3725.4 s is 1 h (3600) + 2 min (120) + 5.4 s, with the fraction dropped. 90061 s is one day
  // (86400) + 3661 s, and 3661 s is 01:01:01. Without any output the line ends after the
  // container.
  const Case cases[] = {
      {film(3725.4), 3725.4, "01:02:05 -> mkv Video: HEVC 1920x1080, 29.97 Fps."},
      // A day or more shows the time past the whole days.
      {film(90061), 90061, "01:01:01 -> mkv Video: HEVC 1920x1080, 29.97 Fps."},
      {song(600, P::automatic), 600, "00:10:00 -> mp3 Audio: MP3, 2 Channels, 44100 Hz"},
      {bare, 10, "00:00:10 -> mkv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    list_->clear();
    add(c.settings, c.duration);
    // Asked for directly, so the line is composed for the audio-only and the empty settings too,
    // whatever the ready state would show for them.
    row_->refresh_media_description();
    EXPECT_EQ(label(), c.line);
  }
  // The ready state with a video shows it.
  list_->clear();
  // No direct request this time: the refresh inside add() has to bring up the description by
  // itself.
  add(film(3725.4), 3725.4);
  EXPECT_EQ(label(), "01:02:05 -> mkv Video: HEVC 1920x1080, 29.97 Fps.");
}

TEST_F(RowEditors, ProfileListComesFromTheSettingAndSelectsTheTasksProfile) {
  add(film(600));
  auto* profile = part<QComboBox>("CbProfile");
  ASSERT_EQ(profile->count(), 5);
  EXPECT_EQ(profile->itemText(2).toStdString(), "Recent players (MKV, HEVC, AAC)");
  // The index is compared with the enum's number, so the entries must stand in the order of
  // econvert_profiles. The preset list follows P in the same way, and other tests select entries
  // by int(P::...).
  EXPECT_EQ(profile->currentIndex(), int(econvert_profiles::hevc_normal));
  auto* preset = part<QComboBox>("CbPreset");
  ASSERT_EQ(preset->count(), 4);
  const char* const texts[] = {"Automatic", "Size", "Quality", "Both"};
  for (int n = 0; n < 4; ++n) EXPECT_EQ(preset->itemText(n).toStdString(), texts[n]);
}

// The lists of the row's choices are made when they first open, and open
// in the list look.
TEST_F(RowEditors, AChoiceListOpensInTheListLook) {
  add(film(600));
  list_->show();
  for (const char* name : {"CbProfile", "CbPreset"}) {
    auto* combo = part<QComboBox>(name);
    // The look is read while the list is open, since it is made on first opening; it is closed
    // again before the next box opens its own.
    combo->showPopup();
    EXPECT_EQ(combo->view()->property("styleLookup").toString().toStdString(), "ZUVTargetSelectionListBoxStyle")
        << name;
    combo->hidePopup();
  }
}

TEST_F(RowEditors, ATranslationReachesEveryTextTheRowComposes) {
  struct Case {
    ETaskState state;
    const char* label_part;  // what the state's line holds in the new language
    const char* go_hint;
  };
  const Case cases[] = {
      {ts_ready, "Video: HEVC 1920x1080", "FR Start conversion"},
      // A running conversion's line is its progress, not the state's text.
      {ts_converting, "FR speed=1.50", "FR Stop conversion"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.state));
    list_->clear();
    // The quality preset is not the first entry, so a list that lost its selection while being
    // refilled would be noticed below.
    add(film(600, P::quality));
    task_->Fprogress.have_speed = true;
    task_->Fprogress.speed = 1.5;
    task_->state_ = c.state;
    refresh_task_row(row_);
    auto* profile = part<QComboBox>("CbProfile");
    auto* preset = part<QComboBox>("CbPreset");
    // Taken before the translator is installed, to have the untranslated text to compare with.
    const std::string english_profile = profile->currentText().toStdString();
    {
      // Puts "FR " before each translated text until the end of this block. The row was composed
      // in English, so it is handle_translation_changed() that must compose everything again.
      pellora::testing::TPrefixTranslatorScope french("FR ");
      row_->handle_translation_changed();
      EXPECT_EQ(label().rfind("FR ", 0), 0u) << label();
      EXPECT_NE(label().find(c.label_part), std::string::npos) << label();
      EXPECT_EQ(part("ButtonGo")->toolTip().toStdString(), c.go_hint);
      EXPECT_EQ(part<QLineEdit>("FinalNameEdit")->placeholderText().toStdString(), "FR Enter final name");
      EXPECT_EQ(part("CbPreset")->toolTip().toStdString(),
                "FR Select quality and/or size as the most important thing to consider for output");
      const char* const presets[] = {"FR Automatic", "FR Size", "FR Quality", "FR Both"};
      ASSERT_EQ(preset->count(), 4);
      for (int n = 0; n < 4; ++n) EXPECT_EQ(preset->itemText(n).toStdString(), presets[n]);
      // Exactly one prefix: the entry is translated from its source text, not from the text
      // already on show.
      EXPECT_EQ(profile->currentText().toStdString(), "FR " + english_profile);
    }
    // The entries keep their places, and nothing reached the task.
    EXPECT_EQ(preset->currentIndex(), int(P::quality));
    // Replacing the entries of a combo box can change its current index and so fire the handler of
    // a user's choice; the empty records below show that no such change got through.
    EXPECT_EQ(profile->currentIndex(), int(econvert_profiles::hevc_normal));
    EXPECT_TRUE(task_->Fstored.empty());
    EXPECT_EQ(task_->Fresets, 0);
  }
}

TEST_F(RowEditors, PresetDecidesWhichBoxesAreUsable) {
  add(film(600, P::automatic));
  auto* size = part<QSpinBox>("SbSizeMB");
  auto* quality = part<QDoubleSpinBox>("SbQuality");
  auto* preset = part<QComboBox>("CbPreset");
  EXPECT_TRUE(preset->isEnabled());
  EXPECT_EQ(preset->currentIndex(), 0);
  EXPECT_FALSE(size->isEnabled());
  EXPECT_FALSE(quality->isEnabled());

  // Selecting from code emits the same index change as a user's choice, so this runs the row's
  // handler: it stores the settings once, asks for them to be saved, and enables both boxes.
  preset->setCurrentIndex(int(P::both));
  EXPECT_TRUE(size->isEnabled());
  EXPECT_TRUE(quality->isEnabled());
  ASSERT_EQ(task_->Fstored.size(), 1u);
  EXPECT_TRUE(task_->Fstored_saved[0]);
  EXPECT_EQ(task_->Fstored[0].out_videos[0].rate_control.preset, P::both);

  struct Case {
    P preset;
    bool size, quality;
  };
  // Each preset differs from the one before it, starting from both, because selecting the current
  // index again emits nothing and would test nothing.
  for (const Case& c : {Case{P::bitrate, true, false}, Case{P::quality, false, true}, Case{P::automatic, false, false}}) {
    preset->setCurrentIndex(int(c.preset));
    EXPECT_EQ(size->isEnabled(), c.size) << int(c.preset);
    EXPECT_EQ(quality->isEnabled(), c.quality) << int(c.preset);
  }
}

// 2 MB are 2 x 1000 x 8 = 16000 kilobits, so megabytes here are decimal. Over 5 s that makes 3200
// kilobits a second.
TEST_F(RowEditors, SizeInMegabytesIsAskedInKilobits) {
  add(film(5, P::bitrate));
  auto* size = part<QSpinBox>("SbSizeMB");
  ASSERT_TRUE(size->isEnabled());
  // These conditions make setValue(2) count: a spin box clamps a value outside its range and emits
  // nothing for the value it already holds.
  ASSERT_LE(size->minimum(), 2);
  ASSERT_GE(size->maximum(), 2);
  ASSERT_NE(size->value(), 2);
  // A copy made before the edit; apply_size works out on it the bitrate that the row's own change
  // must arrive at.
  TFFconv_settings expected = task_->Fsettings;
  ASSERT_TRUE(expected.apply_size(16000));
  size->setValue(2);
  ASSERT_EQ(task_->Fstored.size(), 1u);
  const auto& stored = task_->Fstored[0].out_videos[0].rate_control;
  EXPECT_TRUE(stored.have_user_bitrate);
  EXPECT_EQ(stored.user_bitrate, expected.out_videos[0].rate_control.user_bitrate);
}

TEST_F(RowEditors, QualityBoxFollowsTheAudioRateControlWithoutVideo) {
  add(song(600, P::quality));
  auto* preset = part<QComboBox>("CbPreset");
  auto* quality = part<QDoubleSpinBox>("SbQuality");
  EXPECT_TRUE(preset->isEnabled());
  EXPECT_EQ(preset->currentIndex(), int(P::quality));
  EXPECT_TRUE(quality->isEnabled());
  EXPECT_FALSE(part("SbSizeMB")->isEnabled());
  // Picks a value near the end of the range away from the current one, so that it is a real change
  // within the bounds. With a range of 10 to 90, a value of 50 gives 11 and a value of 12 gives
  // 89.
  const double wanted = quality->value() > quality->minimum() + 5 ? quality->minimum() + 1 : quality->maximum() - 1;
  quality->setValue(wanted);
  ASSERT_EQ(task_->Fstored.size(), 1u);
  const auto& stored = task_->Fstored[0].out_audios[0].rate_control;
  EXPECT_TRUE(stored.have_user_quality);
  // The tolerance allows for the box rounding to the decimals it shows.
  EXPECT_NEAR(stored.user_quality, wanted, 0.05);

  // Without any rate control nothing is usable.
  list_->clear();
  TFFconv_settings bare = film(10);
  bare.out_videos.clear();
  bare.out_audios.clear();
  task_ = std::make_shared<TFakeTask>();
  add(bare);
  for (const char* name : {"CbPreset", "SbSizeMB", "SbQuality"}) EXPECT_FALSE(part(name)->isEnabled()) << name;
}

TEST_F(RowEditors, ProfileChangeRebuildsResetsAndSavesOnce) {
  add(film(600));
  auto* profile = part<QComboBox>("CbProfile");
  // Choosing the current entry emits no change, so the task must be left alone: nothing stored,
  // nothing reset.
  profile->setCurrentIndex(int(econvert_profiles::hevc_normal));  // already set
  EXPECT_TRUE(task_->Fstored.empty());
  EXPECT_EQ(task_->Fresets, 0);

  profile->setCurrentIndex(int(econvert_profiles::webm_normal));
  EXPECT_EQ(task_->Fprofile_defaults, 1);
  ASSERT_EQ(task_->Fstored.size(), 1u);
  EXPECT_TRUE(task_->Fstored_saved[0]);
  EXPECT_EQ(task_->Fstored[0].profile, econvert_profiles::webm_normal);
  EXPECT_EQ(task_->Fresets, 1);
  // The search may start no later than offset 3 and must match there, just after the "00:" of the
  // hours: 600 s reads "00:10:00 -> webm".
  EXPECT_EQ(label().rfind("10:00 -> webm", 3), 3u) << label();
}

TEST_F(RowEditors, FillingFiresNoHandler) {
  add(film(600, P::both));
  TFFconv_settings other = song(300, P::quality);
  other.profile = econvert_profiles::mp3_audio;
  // The settings are exchanged behind the row's back, with another profile, preset and duration,
  // so the refill has to move several editors. None of those moves may be taken for a user's edit.
  task_->Fsettings = other;
  row_->fill_settings_editors();
  EXPECT_EQ(part<QComboBox>("CbProfile")->currentIndex(), int(econvert_profiles::mp3_audio));
  EXPECT_EQ(part<QComboBox>("CbPreset")->currentIndex(), int(P::quality));
  EXPECT_TRUE(task_->Fstored.empty());
  EXPECT_EQ(task_->Fresets, 0);
  EXPECT_EQ(task_->Fprofile_defaults, 0);
}

TEST_F(RowEditors, EditorsRefuseChangesWhileTheOutputIsInUse) {
  // In these states the conversion is waiting, running, or its output is being dealt with, and a
  // changed setting or name would no longer match that output.
  for (ETaskState state : {ts_convert_queued, ts_converting, ts_converted, ts_finalising}) {
    SCOPED_TRACE(int(state));
    list_->clear();
    task_ = std::make_shared<TFakeTask>();
    add(film(600, P::both));
    // The task moved on before the row heard of it.
    task_->state_ = state;
    part<QComboBox>("CbProfile")->setCurrentIndex(int(econvert_profiles::mp4_safe));
    part<QComboBox>("CbPreset")->setCurrentIndex(int(P::quality));
    part<QSpinBox>("SbSizeMB")->setValue(part<QSpinBox>("SbSizeMB")->value() + 1);
    auto* name = part<QLineEdit>("FinalNameEdit");
    name->setText("Other");
    // setText does not emit editingFinished, which is what applies a name, so it is emitted by
    // hand. The box must then go back to the name the task kept.
    emit name->editingFinished();
    EXPECT_TRUE(task_->Fstored.empty());
    EXPECT_EQ(task_->Fresets, 0);
    EXPECT_TRUE(task_->Fnames_asked.empty());
    EXPECT_EQ(name->text().toStdString(), "Holiday");
  }
}

// A change the task refuses (its settings cannot be saved, say) leaves the
// row saying why on its line, the whole reason in the line's tooltip,
// whichever editor made it.
TEST_F(RowEditors, AChangeTheTaskRefusesSaysWhyOnTheRow) {
  const struct {
    const char* editor;
    std::function<void(RowEditors&)> change;
  } cases[] = {
      {"profile",
       [](RowEditors& t) { t.part<QComboBox>("CbProfile")->setCurrentIndex(int(econvert_profiles::mp4_safe)); }},
      {"preset", [](RowEditors& t) { t.part<QComboBox>("CbPreset")->setCurrentIndex(int(P::quality)); }},
      {"size",
       [](RowEditors& t) {
         auto* size = t.part<QSpinBox>("SbSizeMB");
         size->setValue(size->value() + 1);
       }},
      {"quality",
       [](RowEditors& t) {
         auto* quality = t.part<QDoubleSpinBox>("SbQuality");
         // As in the audio test, the value goes to the far end of the range, so that the box does
         // report a change.
         quality->setValue(quality->value() > quality->minimum() + 5 ? quality->minimum() + 1
                                                                     : quality->maximum() - 1);
       }},
  };
  const std::string refusal = "The settings of \"Holiday\" cannot be saved: write() failed: 28 (No space left on device)";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.editor);
    list_->clear();
    task_ = std::make_shared<TFakeTask>();
    task_->id_ = c.editor;  // the session finds each case's task by its own id
    // With both, the size and the quality box are usable, so each case can work its editor on the
    // same settings.
    add(film(600, P::both));
    task_->Faccept_settings = false;
    task_->Frefusal = refusal;
    c.change(*this);
    // The fake records the attempt although it refuses it: the change did reach the task, once,
    // and the reason comes from there.
    EXPECT_EQ(task_->Fstored.size(), 1u);
    EXPECT_EQ(label(), refusal);
    EXPECT_EQ(part<QLabel>("LabelDetail")->toolTip().toStdString(), refusal);
  }
}

// The row reads the settings of the session it is shown in (the test's store
// here, not the process's): without sane values the quality box spans the
// whole scale.
TEST_F(RowEditors, BoundsFollowTheSettingsOfTheRowsSession) {
  for (const bool sane : {true, false}) {
    SCOPED_TRACE(sane);
    set("convert_sane_values", sane);
    list_->clear();
    task_ = std::make_shared<TFakeTask>();
    add(film(600, P::quality));
    const TFFconv_ratecontrol& rate_control = task_->Fsettings.out_videos[0].rate_control;
    // If the sane range spanned nearly the whole scale, both passes would expect about the same
    // bounds and could not tell whether the setting was read.
    ASSERT_TRUE(rate_control.sane_min_quality > 1 || rate_control.sane_max_quality < 99);
    auto* quality = part<QDoubleSpinBox>("SbQuality");
    EXPECT_NEAR(quality->minimum(), sane ? rate_control.sane_min_quality : 0.0, 0.05);
    EXPECT_NEAR(quality->maximum(), sane ? rate_control.sane_max_quality : 100.0, 0.05);
  }
}

TEST_F(RowEditors, FinalNameIsAppliedWhenEditingEnds) {
  add(film(600));
  task_->state_ = ts_completed;
  refresh_task_row(row_);
  auto* name = part<QLineEdit>("FinalNameEdit");
  EXPECT_EQ(name->text().toStdString(), "Holiday");
  // Selects the old name so that the typed one replaces it instead of being added to it.
  name->selectAll();
  QTest::keyClicks(name, "Trip");
  EXPECT_TRUE(task_->Fnames_asked.empty());  // not per typed character
  QTest::keyClick(name, Qt::Key_Return);
  EXPECT_EQ(task_->Fnames_asked, std::vector<std::string>{"Trip"});
  EXPECT_EQ(task_->final_name(), "Trip");
  // Return has already applied "Trip". The box emits the signal again on losing the focus, and an
  // unchanged name must not be asked for twice.
  emit name->editingFinished();  // leaving the box: nothing new
  EXPECT_EQ(task_->Fnames_asked.size(), 1u);

  // A name the task refuses (taken): the box shows the kept name again, and
  // the line the task's reason, whole in its tooltip.
  task_->Faccept_names = false;
  task_->Frefusal = "The target file cannot be renamed: renameat2() failed: 17 (File exists)";
  name->selectAll();
  QTest::keyClicks(name, "Taken");
  QTest::keyClick(name, Qt::Key_Return);
  EXPECT_EQ(task_->Fnames_asked.back(), "Taken");
  // The box returns to the last name the task accepted, "Trip", not to the "Holiday" it began
  // with.
  EXPECT_EQ(name->text().toStdString(), "Trip");
  EXPECT_EQ(label(), task_->Frefusal);
  EXPECT_EQ(part<QLabel>("LabelDetail")->toolTip().toStdString(), task_->Frefusal);
}

TEST_F(RowEditors, SettingsButtonFoldsAndUnfoldsThePanel) {
  add(film(600));
  list_->resize(1100, 200);
  list_->show();
  auto* panel = part("LayoutSettings");
  auto* editors = part("LayoutSpeedSettings");
  ASSERT_TRUE(editors->isHidden());
  ASSERT_EQ(panel->maximumWidth(), 64);
  part<QToolButton>("ButtonSettings")->click();
  EXPECT_FALSE(editors->isHidden());
  // The editors appear at once but the panel takes time to widen, from 64 to 548 + 64 = 612, hence
  // the wait; the list's width of 1100 leaves room for it.
  EXPECT_TRUE(zuv::testing::run_until([&] { return panel->maximumWidth() == 548 + 64; }, 3000));
  part<QToolButton>("ButtonSettings")->click();
  // On folding, the editors are hidden last: once they are, the panel must already be back at 64,
  // which is checked without a further wait.
  EXPECT_TRUE(zuv::testing::run_until([&] { return editors->isHidden(); }, 3000));
  EXPECT_EQ(panel->maximumWidth(), 64);
}

}  // namespace
}  // namespace pellora
