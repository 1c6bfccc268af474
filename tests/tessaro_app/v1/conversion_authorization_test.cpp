// A task's own start authorisation: an encoder free for every output, and
// two seconds between two starts.
#include <gtest/gtest.h>

#include <fstream>

#include "conversion_test_support.h"

namespace pellora {
namespace {

using namespace pellora::testing;
using zuv::ERunJobAuthorizationState;
using zuv::TSettingIdNumber;
using List = std::vector<TSettingIdNumber>;

class StartAuthorization : public ConversionTest {
protected:
  void SetUp() override {
    ConversionTest::SetUp();
    const std::string film = tmp_ / "film.mkv";
    std::ofstream(film) << "x";
    source_ = file_source({film});
  }

  // A task converting its first stream with `video` and its second with
  // `audio`, as its authorisation.
  std::shared_ptr<zuv::IRunJobAuthorization> task_auth(evideo_codec video, eaudio_codec audio,
                                                       std::string title = "film") {
    // The title goes into the shared source before the task is made from it, so tasks created one
    // after another can carry different titles.
    source_.display_title = title;
    tasks_.push_back(new_conversion_task(owner_, source_));
    // This is a copy: the changes below reach the task only through Setconvert_settings.
    auto settings = tasks_.back()->convert_settings();
    // Makes sure that exactly one output exists to be filled in, whatever number the new task
    // began with.
    settings.out_videos.resize(1);
    settings.out_videos[0].enabled = true;
    settings.out_videos[0].video_codec = video;
    settings.out_audios.resize(1);
    // With eaudio_codec::none the audio output is disabled, which leaves the video encoder as the
    // only one the start depends on.
    settings.out_audios[0].enabled = audio != eaudio_codec::none;
    settings.out_audios[0].audio_codec = audio;
    tasks_.back()->Setconvert_settings(settings);
    return std::dynamic_pointer_cast<zuv::IRunJobAuthorization>(tasks_.back());
  }

  TMedia_source source_;
  std::vector<Pconversion_task> tasks_;
};

TEST_F(StartAuthorization, ChoiceByPreferenceListAndBusyPolicy) {
  make_working("libx265");
  make_working("libkvazaar");
  // One running instance is what the limits below are measured against: a limit of 1 is reached, 2
  // leaves room, and 0 means no limit.
  encoder("libx265")->inc_instance();
  struct Case {
    const char* name;
    List list;
    ebusy_policy policy;
    EChooseEncoder result;
    const char* chosen;  // nullptr: none handed back
  };
  // A busy encoder is still handed back, so the caller can name what it waits for. With libx265 at
  // its limit, `wait` stays with it although libkvazaar is free, and `try_next` takes libkvazaar.
  // A list whose entries are all disabled, unknown or not working gives ce_none_usable, which is
  // distinct from the ce_nothing_configured of an empty list.
  const Case cases[] = {
      {"busy at its limit", {{"libx265", 1, true}}, ebusy_policy::wait, EChooseEncoder::ce_busy, "libx265"},
      {"no limit", {{"libx265", 0, true}}, ebusy_policy::wait, EChooseEncoder::ce_use, "libx265"},
      {"below its limit", {{"libx265", 2, true}}, ebusy_policy::wait, EChooseEncoder::ce_use, "libx265"},
      {"wait for the first", {{"libx265", 1, true}, {"libkvazaar", 0, true}}, ebusy_policy::wait,
       EChooseEncoder::ce_busy, "libx265"},
      {"try the next", {{"libx265", 1, true}, {"libkvazaar", 0, true}}, ebusy_policy::try_next,
       EChooseEncoder::ce_use, "libkvazaar"},
      {"disabled", {{"libx265", 1, false}}, ebusy_policy::wait, EChooseEncoder::ce_none_usable, nullptr},
      {"unknown and not working", {{"x265_from_nowhere", 0, true}, {"hevc_videotoolbox", 0, true}},
       ebusy_policy::wait, EChooseEncoder::ce_none_usable, nullptr},
      {"empty list", {}, ebusy_policy::wait, EChooseEncoder::ce_nothing_configured, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set("encoders_hevc", c.list);
    set("convert_busy_policy", c.policy);
    // A fresh pointer for each case, so an encoder chosen in the case before cannot pass for this
    // one's.
    std::shared_ptr<IffmpegEncoder> chosen;
    EXPECT_EQ(choose_encoder("hevc", chosen, store_), c.result);
    EXPECT_EQ(chosen ? chosen->codec_name() : std::string(), c.chosen ? c.chosen : "");
  }
  std::shared_ptr<IffmpegEncoder> chosen;
  EXPECT_EQ(choose_encoder("copy", chosen, store_), EChooseEncoder::ce_nothing_configured);
}

TEST_F(StartAuthorization, DebiansEncodersAreChosenFromTheDefaultLists) {
  // Only the encoders are made working; no list is set here, so the choices come from the
  // settings' defaults.
  for (const char* name : {"libx264", "libx265", "ac3", "aac"}) make_working(name);
  std::shared_ptr<IffmpegEncoder> chosen;
  EXPECT_EQ(choose_encoder("h264", chosen, store_), EChooseEncoder::ce_use);
  EXPECT_EQ(chosen->codec_name(), "libx264");
  EXPECT_EQ(choose_encoder("hevc", chosen, store_), EChooseEncoder::ce_use);
  EXPECT_EQ(chosen->codec_name(), "libx265");
  const auto auth = task_auth(evideo_codec::hevc, eaudio_codec::aac);
  EXPECT_EQ(auth->auth_state(), ERunJobAuthorizationState::rjas_allow);
  EXPECT_EQ(auth->wait_description(), "Starting conversion ...");
}

TEST_F(StartAuthorization, WaitAndRefusalTexts) {
  make_working("libx265");
  make_working("aac");
  // Each encoder has one instance running, so a limit of 1 makes it busy and 0 leaves it free.
  // Each case therefore blocks just one of the two outputs.
  encoder("libx265")->inc_instance();
  encoder("aac")->inc_instance();
  struct Case {
    const char* name;
    List hevc;
    List aac;
    ERunJobAuthorizationState state;
    std::string text;
  };
  const std::string x265 = encoder("libx265")->long_name();
  // A busy encoder is worth waiting for, with no known end, while a format without a usable
  // encoder is refused outright. The waiting text names the encoder and the refusal names the
  // format.
  const Case cases[] = {
      {"video encoder busy", {{"libx265", 1, true}}, {{"aac", 0, true}}, ERunJobAuthorizationState::rjas_wait_time_unknown,
       "Waiting for video codec " + x265 + " to be available"},
      {"video encoder disabled", {{"libx265", 1, false}}, {{"aac", 0, true}}, ERunJobAuthorizationState::rjas_deny,
       "No codec available for video format hevc"},
      {"audio encoder busy", {{"libx265", 0, true}}, {{"aac", 1, true}}, ERunJobAuthorizationState::rjas_wait_time_unknown,
       "Waiting for audio codec aac to be available"},
      {"no audio encoder", {{"libx265", 0, true}}, {}, ERunJobAuthorizationState::rjas_deny,
       "No codec available for audio format aac"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set("encoders_hevc", c.hevc);
    set("encoders_aac", c.aac);
    // A new task for each case, so no answer given under earlier lists is carried over. As no case
    // is granted, none starts the two-second spacing that would change the next one's text.
    const auto auth = task_auth(evideo_codec::hevc, eaudio_codec::aac, c.name);
    EXPECT_EQ(auth->auth_state(), c.state);
    EXPECT_EQ(auth->wait_description(), c.text);
    EXPECT_FALSE(auth->allowed());
  }
}

// The clock is the fixture's now_, moved by hand, so the limits are met to the millisecond without
// sleeping. The grant to the first task starts the spacing: at 1999 ms the second has 1 ms left,
// at 2000 ms only the encoder can hold it back.
TEST_F(StartAuthorization, StartsAreTwoSecondsApartAndAGrantHolds) {
  make_working("libx265");
  set("encoders_hevc", List{{"libx265", 1, true}});
  const auto first = task_auth(evideo_codec::hevc, eaudio_codec::none, "first");
  const auto second = task_auth(evideo_codec::hevc, eaudio_codec::none, "second");
  ASSERT_EQ(first->auth_state(), ERunJobAuthorizationState::rjas_allow);
  now_ = now_.AddMilliseconds(1999);
  // The spacing's end is known: the queue is told when to ask again.
  EXPECT_EQ(second->auth_state(), ERunJobAuthorizationState::rjas_wait_time_known);
  EXPECT_EQ(second->retry_after_ms(), 1u);
  EXPECT_EQ(second->wait_description(), "Please wait ...");
  // The first one's encoder is now taken: the first still runs, the second
  // waits for the encoder once the spacing is over.
  encoder("libx265")->inc_instance();
  // Asking again does not weigh the encoder anew: its count has reached the limit of 1, but the
  // grant already given stands.
  EXPECT_TRUE(first->allowed());
  now_ = now_.AddMilliseconds(1);
  EXPECT_EQ(second->auth_state(), ERunJobAuthorizationState::rjas_wait_time_unknown);
  EXPECT_EQ(second->wait_description(),
            "Waiting for video codec " + encoder("libx265")->long_name() + " to be available");
  // Freeing the encoder is enough. The clock has not moved since the last answer, and the spacing
  // is already over.
  encoder("libx265")->dec_instance();
  EXPECT_EQ(second->auth_state(), ERunJobAuthorizationState::rjas_allow);
  EXPECT_FALSE(second->auth_query());
  EXPECT_FALSE(second->show_wait_style());
}

// stagger(n) moves the earliest start to n seconds from now unless it is later already, and
// answers whether that time is still ahead. With 5 set at second 0, the request for 2 at second 1
// would mean second 3 and is ignored. At second 4 the answer is therefore still true, and at
// second 5 exactly it turns false.
TEST(StartStagger, OnlyMovesForward) {
  zuv::THRTimeStamp now = zuv::THRTimeStamp::Create(int64_t{5'000'000'000});
  // The clock is captured by reference, so each change to `now` below is what the stagger reads
  // next.
  TStartStagger stagger([&] { return now; });
  EXPECT_FALSE(stagger.stagger(0));
  EXPECT_TRUE(stagger.stagger(5));
  now = now.AddSeconds(1);
  EXPECT_TRUE(stagger.stagger(2));  // stays at the later time
  now = now.AddSeconds(3);
  EXPECT_TRUE(stagger.stagger(0));
  now = now.AddSeconds(1);
  EXPECT_FALSE(stagger.stagger(0));
}

}  // namespace
}  // namespace pellora
