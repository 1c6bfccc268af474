// The conversion settings record: its stored form, the size estimate, the
// operations of the row's editors and the lookups of enabled outputs.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "core/files/path_platform.h"
#include "tessaro_app/v1/tessaro_interfaces.h"

namespace pellora {
namespace {

using json = nlohmann::ordered_json;
using P = eratecontrol_preset;

// The limits are preset from the same codec and size that go into the output, so a test starts
// with a usable sane bitrate, such as 3930 for H.264 at 1920x1080. A test that changes the codec
// or size afterwards keeps the old limits until apply_limits runs.
TFFconv_video_output video(evideo_codec codec, int32_t width, int32_t height, bool enabled = true) {
  TFFconv_video_output v;
  v.enabled = enabled;
  v.video_codec = codec;
  v.video_width = width;
  v.video_height = height;
  v.rate_control.preset_video_limits(codec, width, height);
  return v;
}

// The sample rate is fixed at 48000 for every audio output, so the sane bitrates expected below,
// such as 128 for stereo AAC, depend only on codec and channel count.
TFFconv_audio_output audio(eaudio_codec codec, int32_t channels, bool enabled = true) {
  TFFconv_audio_output a;
  a.enabled = enabled;
  a.audio_codec = codec;
  a.audio_channels = channels;
  a.audio_samplerate = 48000;
  a.rate_control.preset_audio_limits(codec, channels, 48000);
  return a;
}

// The common starting record: 600 seconds, one enabled H.264 output and one enabled stereo AAC
// output. Many expected numbers below rest on these values. The hash is taken after the media list
// is filled and the extension after the profile is set, since each is derived from the other. The
// non-ASCII names make the JSON round trip cover UTF-8 text.
TFFconv_settings film(econvert_profiles profile = econvert_profiles::mp4_safe) {
  TFFconv_settings s;
  s.profile = profile;
  s.source.source_type = eMediaSourceType::media_source_file;
  s.source.medias = {"/films/Ünïcode film.mkv"};
  s.hash = media_source_hash(s.source);
  s.final_folder = "/films/out";
  s.final_name = "Ünïcode film";
  s.final_ext = s.file_extension();
  s.source_duration = 600;
  s.source_datasize = 900000000;
  s.out_videos.push_back(video(evideo_codec::avc, 1920, 1080));
  s.out_audios.push_back(audio(eaudio_codec::aac, 2));
  return s;
}

TEST(ConversionSettings, ExtensionByProfile) {
  using E = econvert_profiles;
  // The value 9 is cast in from outside the profiles named here and must fall back to .mkv.
  const std::pair<E, const char*> cases[] = {{E::mp4_safe, ".mp4"},   {E::webm_normal, ".webm"},
                                             {E::hevc_normal, ".mkv"}, {E::hype_av1, ".mkv"},
                                             {E::mp3_audio, ".mp3"},   {static_cast<E>(9), ".mkv"}};
  for (const auto& [profile, extension] : cases) {
    TFFconv_settings s;
    s.profile = profile;
    EXPECT_EQ(s.file_extension(), extension) << static_cast<int>(profile);
  }
}

TEST(ConversionSettingsJson, StoredFormAndRoundTrip) {
  // Each member gets a value that differs from what film() or a cleared record holds, so a member
  // lost on the way shows up after loading. Only stored values matter here, so the rate control
  // limits are left as they were for H.264.
  TFFconv_settings s = film(econvert_profiles::hype_av1);
  s.out_videos[0].video_codec = evideo_codec::av1;
  s.out_videos[0].encoding_speed = eencoding_speed::slow;
  s.out_videos[0].video_fps = "30000/1001";
  s.out_videos[0].rate_control.preset = P::both;
  // 61.5 has an exact binary form, so the float can be compared with the parsed JSON number
  // without rounding.
  s.out_videos[0].rate_control.setcurrent_quality(61.5f);
  s.out_videos[0].rate_control.setcurrent_bitrate(4200);
  s.out_audios[0].audio_layout = "stereo";
  s.out_audios[0].audio_lang = "fra";
  TFFconv_subtitle_output subtitle;
  subtitle.enabled = true;
  subtitle.source_stream = 3;
  subtitle.subtitle_codec = esubtitle_codec::srt;
  subtitle.source_datasize = 4096;
  s.out_stts.push_back(subtitle);
  s.start_time = 12.5;
  s.duration_limit = 60;
  s.filesize_limit = 1 << 30;
  s.keep_source_datetime = true;

  json stored = json::object();
  s.SaveToJson(stored);
  // The profile is stored as a number, while codecs and encoding speed are stored as words.
  EXPECT_EQ(stored["profile"], 3);
  EXPECT_EQ(stored["final_ext"], ".mkv");
  EXPECT_TRUE(stored["media_source"].is_object());
  EXPECT_TRUE(stored["saved_ts"].is_number_float());
  EXPECT_GT(stored["saved_ts"].get<double>(), 0);
  // The member out_stts is stored under the name out_subtitles, and the C++ name must not appear
  // in the file.
  EXPECT_FALSE(stored.contains("out_stts"));
  ASSERT_EQ(stored["out_subtitles"].size(), 1u);
  EXPECT_EQ(stored["out_subtitles"][0]["subtitle_codec"], "srt");
  const json& v = stored["out_videos"][0];
  EXPECT_EQ(v["video_codec"], "av1");
  EXPECT_EQ(v["encoding_speed"], "slow");
  // source_infos is a pointer into a probe result, which means nothing in a later run;
  // apply_limits sets it again.
  EXPECT_FALSE(v.contains("source_infos"));
  // The whole object is compared, so an extra member such as a derived limit would fail here. With
  // ordered_json the order of the members counts too.
  EXPECT_EQ(v["rate_control"], json::parse(R"({"preset": 3, "user_quality": 61.5, "user_bitrate": 4200,
                                                "have_user_bitrate": true, "have_user_quality": true})"));
  EXPECT_EQ(stored["out_audios"][0]["audio_codec"], "aac");
  EXPECT_TRUE(stored["out_audios"][0]["rate_control"].is_object());

  TFFconv_settings loaded;
  // Going through dump and parse tests the text form, not just the JSON tree in memory.
  ASSERT_TRUE(loaded.LoadFromJson(json::parse(stored.dump())));
  // Saving also writes the stamp into the record itself, so both sides hold the same time, and the
  // number survives the text form exactly.
  EXPECT_EQ(loaded.saved_ts, s.saved_ts);
  EXPECT_EQ(loaded.profile, econvert_profiles::hype_av1);
  EXPECT_EQ(loaded.source.medias, s.source.medias);
  EXPECT_EQ(loaded.hash, s.hash);
  EXPECT_EQ(loaded.final_name, s.final_name);
  EXPECT_EQ(loaded.start_time, 12.5);
  EXPECT_EQ(loaded.duration_limit, 60);
  EXPECT_EQ(loaded.filesize_limit, 1 << 30);
  EXPECT_TRUE(loaded.keep_source_datetime);
  ASSERT_EQ(loaded.out_videos.size(), 1u);
  EXPECT_EQ(loaded.out_videos[0].video_codec, evideo_codec::av1);
  EXPECT_EQ(loaded.out_videos[0].video_fps, "30000/1001");
  EXPECT_EQ(loaded.out_videos[0].encoding_speed, eencoding_speed::slow);
  const TFFconv_ratecontrol& rc = loaded.out_videos[0].rate_control;
  EXPECT_EQ(rc.preset, P::both);
  EXPECT_FLOAT_EQ(rc.user_quality, 61.5f);
  EXPECT_EQ(rc.user_bitrate, 4200);
  EXPECT_EQ(rc.sane_bitrate, 0);  // the limits come with apply_limits
  ASSERT_EQ(loaded.out_audios.size(), 1u);
  EXPECT_EQ(loaded.out_audios[0].audio_lang, "fra");
  ASSERT_EQ(loaded.out_stts.size(), 1u);
  EXPECT_EQ(loaded.out_stts[0].subtitle_codec, esubtitle_codec::srt);
  EXPECT_EQ(loaded.out_stts[0].source_stream, 3);
}

TEST(ConversionSettingsJson, SavingStampsTheTimeLoadingKeepsIt) {
  TFFconv_settings s = film();
  json first = json::object();
  s.SaveToJson(first);
  const double before = first["saved_ts"].get<double>();
  std::this_thread::sleep_for(std::chrono::milliseconds(3));  // past the stamp's millisecond
  json second = json::object();
  s.SaveToJson(second);
  EXPECT_GT(second["saved_ts"].get<double>(), before);

  // A local date-time of about now.
  const double now = zuv::timespec_to_datetime(std::time(nullptr), 0, true);
  // Date-times count in days of 86400 seconds, so the tolerance is five seconds.
  EXPECT_NEAR(before, now, 5.0 / 86400);

  TFFconv_settings loaded;
  ASSERT_TRUE(loaded.LoadFromJson(first));
  // Loading takes the stored stamp over as it is and does not renew it, so the time still tells
  // when the record was saved.
  EXPECT_EQ(loaded.saved_ts, before);
  EXPECT_EQ(first["saved_ts"].get<double>(), before);
}

// The return value tells whether the record carries a valid save time, not whether members were
// filled. A caller has to check it, because a refused record may still hold outputs.
TEST(ConversionSettingsJson, WithoutAPositiveSaveTimeTheRecordIsNotAdopted) {
  json stored = json::object();
  TFFconv_settings s = film();
  s.SaveToJson(stored);
  // Zero, a negative number, a number written as a string, and a missing stamp. The null entry is
  // only a marker for the last case: the loop erases the member instead of storing null.
  for (const json& ts : {json(0.0), json(-3.5), json("45000.5"), json()}) {
    SCOPED_TRACE(ts.dump());
    json copy = stored;
    if (ts.is_null())
      copy.erase("saved_ts");
    else
      copy["saved_ts"] = ts;
    TFFconv_settings loaded;
    EXPECT_FALSE(loaded.LoadFromJson(copy));
    EXPECT_EQ(loaded.out_videos.size(), 1u);  // read all the same
  }
  // The load starts from a filled record, so the empty video list proves that the old content is
  // cleared even when the input is not an object.
  TFFconv_settings loaded = film();
  EXPECT_FALSE(loaded.LoadFromJson(json::array()));
  EXPECT_TRUE(loaded.out_videos.empty());
}

TEST(ConversionSettingsJson, MissingOrMistypedMembersReadAsEmpty) {
  // Each member here has a wrong type or an unknown word next to valid ones, to show that a bad
  // member falls back alone and does not spoil its neighbours. The positive saved_ts is what lets
  // the load succeed.
  const json stored = json::parse(R"({
    "saved_ts": 45000.25, "profile": "hype_av1", "final_name": 12, "source_duration": "600",
    "out_videos": [{"enabled": true, "video_codec": "h266", "video_width": "1920", "video_height": 1080},
                   null, 5],
    "out_audios": {"enabled": true},
    "out_subtitles": [{"subtitle_codec": "ass", "enabled": 1}]
  })");
  TFFconv_settings s;
  ASSERT_TRUE(s.LoadFromJson(stored));
  // The profile is stored as a number, so the word "hype_av1" is not looked up and the default
  // stays.
  EXPECT_EQ(s.profile, econvert_profiles::mp4_safe);
  EXPECT_EQ(s.final_name, "");
  EXPECT_EQ(s.source_duration, 0);
  // Bad array entries keep their place as cleared outputs, so the positions of later entries do
  // not shift: the null and the 5 become outputs 1 and 2.
  ASSERT_EQ(s.out_videos.size(), 3u);
  EXPECT_TRUE(s.out_videos[0].enabled);
  EXPECT_EQ(s.out_videos[0].video_codec, evideo_codec::none);
  EXPECT_EQ(s.out_videos[0].video_width, 0);
  EXPECT_EQ(s.out_videos[0].video_height, 1080);
  EXPECT_FALSE(s.out_videos[1].enabled);  // cleared outputs
  EXPECT_EQ(s.out_videos[2].rate_control.preset, P::automatic);
  // An object where a list is expected gives an empty list, not a list of one.
  EXPECT_TRUE(s.out_audios.empty());
  ASSERT_EQ(s.out_stts.size(), 1u);
  EXPECT_EQ(s.out_stts[0].subtitle_codec, esubtitle_codec::ass);
  // The number 1 is not taken as true; only a JSON boolean counts.
  EXPECT_FALSE(s.out_stts[0].enabled);

  // An output clears itself before reading, so the HEVC codec and the 640 width do not survive a
  // failed load.
  TFFconv_video_output output = video(evideo_codec::hevc, 640, 480);
  EXPECT_FALSE(output.LoadFromJson(json("no object")));
  EXPECT_EQ(output.video_codec, evideo_codec::none);
  EXPECT_EQ(output.video_width, 0);
}

TEST(ConversionSettingsJson, AudioRateControlSurvivesAReloadAndOlderFilesLoadWithoutIt) {
  TFFconv_settings s = film(econvert_profiles::mp3_audio);
  s.out_videos.clear();
  s.out_audios = {audio(eaudio_codec::mp3, 2)};
  // With the mp3_audio profile the editors work on the audio outputs, so the preset and the 90 %
  // land in out_audios. The video list is emptied as well.
  ASSERT_TRUE(s.apply_ratecontrol_preset(P::quality));
  ASSERT_TRUE(s.apply_quality_percent(false, 90));
  json stored = json::object();
  s.SaveToJson(stored);

  TFFconv_settings loaded;
  ASSERT_TRUE(loaded.LoadFromJson(stored));
  ASSERT_EQ(loaded.out_audios.size(), 1u);
  EXPECT_EQ(loaded.out_audios[0].rate_control.preset, P::quality);
  EXPECT_TRUE(loaded.out_audios[0].rate_control.have_user_quality);
  EXPECT_FLOAT_EQ(loaded.out_audios[0].rate_control.user_quality, 90);

  // A record without the audio rate control still loads. The same object is loaded a second time
  // on purpose: the quality of 90 from the first load must not linger, and the output returns to
  // the automatic preset.
  stored["out_audios"][0].erase("rate_control");
  ASSERT_TRUE(loaded.LoadFromJson(stored));
  EXPECT_EQ(loaded.out_audios[0].rate_control.preset, P::automatic);
  EXPECT_FALSE(loaded.out_audios[0].rate_control.have_user_quality);
  EXPECT_EQ(loaded.out_audios[0].audio_codec, eaudio_codec::mp3);
}

// apply_limits recomputes the limits from each output's own codec and dimensions, and points
// source_infos at the probed stream named by source_stream. An index outside the stream list
// leaves the pointer untouched.
TEST(ConversionSettings, ApplyLimitsDerivesEveryOutputAndLinksValidStreams) {
  tffmpeg_source_info info;
  info.streams.resize(2);
  info.streams[0].codec_name = "h264";
  info.streams[1].codec_name = "aac";
  TFFconv_settings s;
  // The helper is called with no codec and no size, and the fields are set directly afterwards, so
  // the expected limits can only come from apply_limits.
  s.out_videos = {video(evideo_codec::none, 0, 0, false)};
  s.out_videos[0].video_codec = evideo_codec::hevc;
  s.out_videos[0].video_width = 1920;
  s.out_videos[0].video_height = 1080;
  s.out_audios = {audio(eaudio_codec::none, 0), audio(eaudio_codec::none, 0)};
  s.out_audios[0].audio_codec = eaudio_codec::ac3;
  s.out_audios[0].audio_channels = 6;
  s.out_audios[0].source_stream = 1;
  s.out_audios[1].source_stream = 2;  // beyond the probe result
  // A marker object: the invalid index 2 must leave this pointer in place, not reset it to null.
  const Tffmpeg_stream_info kept;
  s.out_audios[1].source_infos = &kept;
  TFFconv_subtitle_output subtitle;
  subtitle.source_stream = -1;
  s.out_stts = {subtitle};

  s.apply_limits(info);
  EXPECT_EQ(s.out_videos[0].rate_control.sane_bitrate, 3952);  // disabled outputs too
  // The video output never sets source_stream, so its default of 0 selects the first stream. The
  // pointer refers into info.streams, so info must outlive its use and the vector must not
  // reallocate.
  EXPECT_EQ(s.out_videos[0].source_infos, &info.streams[0]);
  EXPECT_EQ(s.out_audios[0].rate_control.sane_bitrate, 448);
  EXPECT_EQ(s.out_audios[0].rate_control.a_channels, 6);
  EXPECT_EQ(s.out_audios[0].source_infos, &info.streams[1]);
  EXPECT_EQ(s.out_audios[1].source_infos, &kept);
  EXPECT_EQ(s.out_stts[0].source_infos, nullptr);
}

TEST(ConversionSettings, TheEditorsDriveVideoOrWithTheAudioProfileAudio) {
  TFFconv_settings s = film();
  s.out_videos.push_back(video(evideo_codec::hevc, 1920, 1080, false));
  s.out_audios.push_back(audio(eaudio_codec::mp3, 2));

  EXPECT_TRUE(s.apply_ratecontrol_preset(P::quality));
  // The result reports a change, so applying the same preset again returns false.
  EXPECT_FALSE(s.apply_ratecontrol_preset(P::quality));
  EXPECT_EQ(s.out_videos[0].rate_control.preset, P::quality);
  EXPECT_EQ(s.out_videos[1].rate_control.preset, P::quality);  // enabled or not
  EXPECT_EQ(s.out_audios[1].rate_control.preset, P::automatic);

  s.profile = econvert_profiles::mp3_audio;
  EXPECT_TRUE(s.apply_ratecontrol_preset(P::both));
  EXPECT_EQ(s.out_audios[0].rate_control.preset, P::both);
  EXPECT_EQ(s.out_audios[1].rate_control.preset, P::both);
  // Once the audio profile is set the video outputs are no longer touched and keep their earlier
  // preset.
  EXPECT_EQ(s.out_videos[0].rate_control.preset, P::quality);

  // Bitrates are clamped to each output's codec limits; the one in force
  // is not pinned.
  EXPECT_TRUE(s.apply_bitrate(1000.4));
  EXPECT_EQ(s.out_audios[0].rate_control.user_bitrate, 800);  // aac at most 800
  EXPECT_EQ(s.out_audios[1].rate_control.user_bitrate, 320);  // mp3 at most 320
  // 1000 is clamped to 800 and 320 again, which are already in force, so nothing changes.
  EXPECT_FALSE(s.apply_bitrate(1000));
  EXPECT_EQ(s.out_videos[0].rate_control.have_user_bitrate, false);
}

TEST(ConversionSettings, ASaneQualityIsClampedOutputByOutputAndCarriedOver) {
  TFFconv_settings s = film();
  s.out_videos = {video(evideo_codec::hevc, 1920, 1080), video(evideo_codec::avc, 1920, 1080)};
  // 90 % becomes HEVC's best sane 58, which is within H.264's 46..68.
  EXPECT_TRUE(s.apply_quality_percent(true, 90));
  EXPECT_FLOAT_EQ(s.out_videos[0].rate_control.getcurrent_quality(), 58);
  // The value clamped for the first output is handed on to the next. Clamping the original 90
  // afresh would give H.264 its upper bound of 68 instead of 58, so the order of the outputs
  // matters.
  EXPECT_FLOAT_EQ(s.out_videos[1].rate_control.getcurrent_quality(), 58);
  // Without the sane flag only the full scale bounds the value, so 140 becomes 100.
  EXPECT_TRUE(s.apply_quality_percent(false, 140));
  EXPECT_FLOAT_EQ(s.out_videos[0].rate_control.getcurrent_quality(), 100);
  // 56 is H.264's sane quality, not pinned there; HEVC takes it.
  TFFconv_settings t = film();
  t.out_videos = {video(evideo_codec::avc, 1920, 1080), video(evideo_codec::hevc, 1920, 1080)};
  // The call reports true because one output changed, though the first one did not.
  EXPECT_TRUE(t.apply_quality_percent(true, 56));
  EXPECT_FALSE(t.out_videos[0].rate_control.have_user_quality);
  EXPECT_TRUE(t.out_videos[1].rate_control.have_user_quality);
}

TEST(ConversionSettings, EnabledOutputsCountFromZero) {
  TFFconv_settings s = film();
  s.out_videos = {video(evideo_codec::avc, 640, 480, false), video(evideo_codec::hevc, 1280, 720),
                  video(evideo_codec::vp9, 1920, 1080)};
  TFFconv_ratecontrol rc;
  // The index skips disabled outputs: 0 is the HEVC one at position 1, 1 is the VP9 one at
  // position 2, and 2 finds nothing.
  ASSERT_TRUE(s.have_video_rc(rc, 1));
  EXPECT_EQ(rc.video_codec, evideo_codec::vp9);
  TFFconv_video_output v;
  ASSERT_TRUE(s.have_video(v, 0));
  EXPECT_EQ(v.video_codec, evideo_codec::hevc);
  // A marker value, to show that a failed lookup leaves the caller's record as it was.
  rc.sane_bitrate = -7;
  EXPECT_FALSE(s.have_video_rc(rc, 2));
  EXPECT_FALSE(s.have_video_rc(rc, -1));
  EXPECT_EQ(rc.sane_bitrate, -7);

  s.out_audios = {audio(eaudio_codec::aac, 2, false)};
  TFFconv_audio_output a;
  EXPECT_FALSE(s.have_audio(a, 0));
  EXPECT_FALSE(s.have_audio_rc(rc, 0));
  TFFconv_subtitle_output subtitle;
  subtitle.enabled = true;
  subtitle.subtitle_lang = "deu";
  s.out_stts = {subtitle};
  TFFconv_subtitle_output found;
  ASSERT_TRUE(s.have_subtt(found, 0));
  EXPECT_EQ(found.subtitle_lang, "deu");
}

TEST(ConversionSettings, SizeSliderInKilobits) {
  TFFconv_settings s = film();  // 600 s, H.264 1920x1080, AAC stereo at its sane 128
  double lo = 0, hi = 0, step = 0;
  EXPECT_DOUBLE_EQ(s.target_size_trackbar(lo, hi, step, true), 2434800);  // (128 + 3930) * 600
  // The bounds add the unchanged audio rate to the video limits. 982 is a quarter of 3930 cut to a
  // whole number, and 15720 is four times 3930.
  EXPECT_DOUBLE_EQ(lo, (128 + 982) * 600.0);
  EXPECT_DOUBLE_EQ(hi, (128 + 15720) * 600.0);
  // One hundredth of the range: (9508800 - 666000) / 100 = 88428.
  EXPECT_DOUBLE_EQ(step, (hi - lo) / 100);
  EXPECT_DOUBLE_EQ(s.target_size_trackbar(lo, hi, step, false), 2434800);
  // Without the sane flag the upper bound uses a video rate of 150000, while the current value
  // stays the same.
  EXPECT_DOUBLE_EQ(hi, (128 + 150000) * 600.0);

  // The duration in force: from the start time, at most the limit.
  s.start_time = 100;
  // Starting at 100 leaves 500 of the 600 seconds, and 4058 is the sum of 128 and 3930.
  EXPECT_DOUBLE_EQ(s.target_size_trackbar(lo, hi, step, true), 4058 * 500.0);
  s.duration_limit = 60;
  // The shorter of the remaining 500 seconds and the limit of 60 counts.
  EXPECT_DOUBLE_EQ(s.target_size_trackbar(lo, hi, step, true), 4058 * 60.0);

  // Without an enabled video output only the audio counts.
  s.out_videos[0].enabled = false;
  EXPECT_DOUBLE_EQ(s.target_size_trackbar(lo, hi, step, true), 128 * 60.0);
  EXPECT_DOUBLE_EQ(lo, 128 * 60.0);
}

TEST(ConversionSettings, ApplySizeGivesTheVideoWhatTheAudioLeaves) {
  TFFconv_settings s = film();
  // The target of 3034800 kilobits over 600 seconds is 5058 kbit/s; less 128 for the audio, 4930
  // is left for the video.
  EXPECT_TRUE(s.apply_size(2434800 + 600 * 1000.0));
  EXPECT_EQ(s.out_videos[0].rate_control.getcurrent_bitrate(), 4930);

  // Not below nothing, never with the audio profile or no duration.
  EXPECT_FALSE(s.apply_size(128 * 600.0));
  EXPECT_EQ(s.out_videos[0].rate_control.getcurrent_bitrate(), 4930);
  TFFconv_settings audio_only = film(econvert_profiles::mp3_audio);
  EXPECT_FALSE(audio_only.apply_size(2434800));
  EXPECT_FALSE(audio_only.out_videos[0].rate_control.have_user_bitrate);
  TFFconv_settings no_time = film();
  // Starting at the very end leaves zero seconds, so there is no duration to divide the size by.
  no_time.start_time = 600;
  EXPECT_FALSE(no_time.apply_size(2434800));
  EXPECT_FALSE(no_time.out_videos[0].rate_control.have_user_bitrate);
}

TEST(ConversionSettings, OutputFileSizeEstimate) {
  // Bytes per second at a kbit/s rate, over the duration, with the
  // container's overhead (a 32-bit float factor).
  auto bytes = [](double kbps, double seconds, float overhead) {
    // The factor is widened from float, because 1.05f is not exactly 1.05 and the slight
    // difference could shift the rounded byte count on large sizes.
    return std::llround(kbps * 1000 / 8 * seconds * static_cast<double>(overhead));
  };
  TFFconv_settings s = film();
  s.source_duration = 10;
  EXPECT_EQ(s.estimate_output_filesize(), bytes(3930 + 128, 10, 1.05f));

  // The preset both without a user bitrate: the sane one.
  s.out_videos[0].rate_control.preset = P::both;
  s.out_audios[0].enabled = false;
  EXPECT_EQ(s.estimate_output_filesize(), bytes(3930, 10, 1.05f));
  s.profile = econvert_profiles::hevc_normal;
  // The overhead follows the profile: 1.05 for mp4_safe, 1.03 for hevc_normal and 1.01 for
  // mp3_audio below.
  EXPECT_EQ(s.estimate_output_filesize(), bytes(3930, 10, 1.03f));

  // A copied video counts its source size whatever the duration; a shorter
  // stream counts its own duration; subtitles their size.
  TFFconv_settings c = film(econvert_profiles::mp3_audio);
  c.source_duration = 10;
  c.out_videos[0].video_codec = evideo_codec::copy;
  c.out_videos[0].source_datasize = 123456;
  // The audio counts for 4 seconds rather than 10: 128 * 1000 / 8 * 4 = 64000 bytes.
  c.out_audios[0].source_duration = 4;
  TFFconv_subtitle_output subtitle;
  subtitle.enabled = true;
  subtitle.source_datasize = 1000;
  c.out_stts = {subtitle, subtitle};
  // Only the enabled subtitle adds its 1000 bytes, so the sum before overhead is 123456 + 64000 +
  // 1000 = 188456. The copied video is counted although the profile is an audio one.
  c.out_stts[1].enabled = false;
  EXPECT_EQ(c.estimate_output_filesize(),
            std::llround((123456 + 128 * 1000 / 8 * 4 + 1000) * static_cast<double>(1.01f)));
}

}  // namespace
}  // namespace pellora
