// Rate control: the quality scales, the bitrate model, the codec limits,
// the values in force, the sliders, the estimates and the stored form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/enum_texts.h"
#include "tessaro_app/v1/tessaro_interfaces.h"

namespace pellora {
namespace {

using json = nlohmann::ordered_json;

// Checks the rate control record: which bitrates and qualities a codec offers, which value is in
// force, what bitrate a choice is expected to give, and how the choice is stored. The two helpers
// build a record and fill its limits for a codec, after which tests set a preset and user values
// and read the results. Limits and user choice live in the same record but follow different rules:
// a codec change replaces the limits and keeps the choice, while loading an object replaces the
// choice and keeps the limits.
TFFconv_ratecontrol video_rc(evideo_codec codec, int32_t width, int32_t height) {
  TFFconv_ratecontrol rc;
  rc.preset_video_limits(codec, width, height);
  return rc;
}

// The sample rate is fixed at 48000, which the limits test expects to find again in a_samplerate.
TFFconv_ratecontrol audio_rc(eaudio_codec codec, int32_t channels) {
  TFFconv_ratecontrol rc;
  rc.preset_audio_limits(codec, channels, 48000);
  return rc;
}

TEST(BitrateModel, SaneVideoBitratesAndRangesByCodecAndFrameSize) {
  struct Case {
    evideo_codec codec;
    int32_t width, height;
    int32_t sane, sane_min, sane_max, min, max;
  };
  // The sane range follows from the sane bitrate with fractions cut off. For AVC it runs from a
  // quarter to four times: 3930 / 4 = 982 and 3930 * 4 = 15720. HEVC runs from half to three
  // times: 1976 to 11856. AV1 and VP9 use the AVC ratios on four fifths of the HEVC bitrate: 3952
  // * 4 / 5 = 3161. The last two columns depend on the codec alone and hold even without a
  // picture.
  const Case cases[] = {
      {evideo_codec::avc, 1920, 1080, 3930, 982, 15720, 5, 150000},
      {evideo_codec::hevc, 1920, 1080, 3952, 1976, 11856, 5, 150000},
      {evideo_codec::av1, 1920, 1080, 3161, 790, 12644, 5, 150000},
      {evideo_codec::vp9, 1920, 1080, 3161, 790, 12644, 2, 100000},
      {evideo_codec::avc, 1280, 720, 2093, 523, 8372, 5, 150000},
      {evideo_codec::hevc, 1280, 720, 2105, 1052, 6315, 5, 150000},
      {evideo_codec::av1, 1280, 720, 1684, 421, 6736, 5, 150000},
      {evideo_codec::vp9, 1280, 720, 1684, 421, 6736, 2, 100000},
      {evideo_codec::avc, 3840, 2160, 11946, 2986, 47784, 5, 150000},
      {evideo_codec::hevc, 3840, 2160, 12013, 6006, 36039, 5, 150000},
      {evideo_codec::av1, 3840, 2160, 9610, 2402, 38440, 5, 150000},
      {evideo_codec::vp9, 3840, 2160, 9610, 2402, 38440, 2, 100000},
      // No picture, no bitrate.
      {evideo_codec::hevc, 0, 1080, 0, 0, 0, 5, 150000},
      {evideo_codec::hevc, -1920, 1080, 0, 0, 0, 5, 150000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zuv::enum_to_string(c.codec) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
    const TFFconv_ratecontrol rc = video_rc(c.codec, c.width, c.height);
    EXPECT_EQ(rc.sane_bitrate, c.sane);
    EXPECT_EQ(rc.sane_min_bitrate, c.sane_min);
    EXPECT_EQ(rc.sane_max_bitrate, c.sane_max);
    EXPECT_EQ(rc.min_bitrate, c.min);
    EXPECT_EQ(rc.max_bitrate, c.max);
    EXPECT_TRUE(rc.have_q_mode && rc.have_b_mode);
    EXPECT_EQ(rc.video_codec, c.codec);
    EXPECT_EQ(rc.audio_codec, eaudio_codec::none);
  }
}

TEST(BitrateModel, QualityFactorsAreRelativeToQualityTwentyThree) {
  // The curves only come close to 1 at quality 23, so an estimate at that value differs slightly
  // from the sane bitrate: 3930 * 0.99525 gives 3911, as the estimates test expects.
  EXPECT_NEAR(h264_quality_factor(23), 0.99525, 0.00001);
  EXPECT_NEAR(codec_quality_factor(23), 1.00082, 0.00001);
  // A negative quality has a factor of exactly 1, which leaves a bitrate as it is.
  EXPECT_EQ(h264_quality_factor(-1), 1);
  EXPECT_EQ(codec_quality_factor(-1), 1);
  // A better quality (a lower CRF) costs bitrate.
  EXPECT_GT(h264_quality_factor(18), 1.5);
  EXPECT_LT(codec_quality_factor(28), 0.7);
}

TEST(QualityScale, PercentsAndScaleValuesBothWays) {
  struct Case {
    const char* name;
    TFFmpegCodecQRange range;
    float percent;
    int32_t q;
  };
  // The percent runs from the worst value of the scale to the best. For H.264 that is 51 down to
  // 1, so 56 percent gives 51 - 0.56 * 50 = 23. Percents outside 0 to 100 are clamped first, and
  // halves round to the even neighbour: 38.5 becomes 38.
  const Case to_q[] = {
      {"h264 56", kQRangeH264, 56, 23},        {"h264 0", kQRangeH264, 0, 51},
      {"h264 100", kQRangeH264, 100, 1},       {"h264 above", kQRangeH264, 150, 1},
      {"h264 below", kQRangeH264, -20, 51},    {"vp9 100", kQRangeVP9, 100, 0},
      {"mp3 half: 4.5 to even", kQRangeMP3, 50, 4}, {"mp3 56", kQRangeMP3, 56, 4},
      {"h264 25: 38.5 to even", kQRangeH264, 25, 38}, {"rav1e 50", kQRangeRAV1E, 50, 128},
  };
  for (const Case& c : to_q) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quality_percent_to_q(c.range, c.percent), c.q);
  }
  // A scale whose worst value is the smaller one maps the other way round.
  const TFFmpegCodecQRange rising{0, 2, 5, 8, 10, -1};
  // 70 percent of the way from 0 up to 10 is 7, and the line below maps it back.
  EXPECT_EQ(quality_percent_to_q(rising, 70), 7);
  EXPECT_FLOAT_EQ(q_to_quality_percent(7, rising), 70);
  EXPECT_FLOAT_EQ(q_to_quality_percent(23, kQRangeH264), 56);
  // 60 lies past 51 and would come out as -18 percent without the clamp.
  EXPECT_FLOAT_EQ(q_to_quality_percent(60, kQRangeH264), 0);  // beyond the worst
  EXPECT_FLOAT_EQ(q_to_quality_percent(5, TFFmpegCodecQRange{}), 0);
}

TEST(QualityScale, SaneQualityPercentsByCodec) {
  struct Case {
    const char* name;
    TFFconv_ratecontrol rc;
    float sane, best, worst;
  };
  // Each percent is a whole value on the codec's scale. AVC 56, 68 and 46 are the values 23, 17
  // and 28; HEVC 46, 58 and 34 are 28, 22 and 34. On the 63 steps of VP9, 32 / 63 gives 50.79 for
  // the value 31. AC-3 has no quality mode and therefore only zeros.
  const Case cases[] = {
      {"avc", video_rc(evideo_codec::avc, 1920, 1080), 56, 68, 46},
      {"hevc", video_rc(evideo_codec::hevc, 1920, 1080), 46, 58, 34},
      {"av1", video_rc(evideo_codec::av1, 1920, 1080), 46, 58, 34},
      {"vp9", video_rc(evideo_codec::vp9, 1920, 1080), 50.79365f, 76.19048f, 44.44444f},
      {"mp3", audio_rc(eaudio_codec::mp3, 2), 55.55556f, 66.66667f, 33.33333f},
      {"aac", audio_rc(eaudio_codec::aac, 2), 50, 75, 25},
      {"opus", audio_rc(eaudio_codec::opus, 2), 100, 100, 20},
      {"ac3", audio_rc(eaudio_codec::ac3, 2), 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FLOAT_EQ(c.rc.sane_quality, c.sane);
    EXPECT_FLOAT_EQ(c.rc.sane_max_quality, c.best);
    EXPECT_FLOAT_EQ(c.rc.sane_min_quality, c.worst);
  }
}

TEST(RateControlLimits, AudioBitratesByCodecAndChannelCount) {
  struct Case {
    eaudio_codec codec;
    int32_t channels;
    int32_t sane, sane_min, sane_max, min, max;
    // The number of bitrates in the codec's table; 0 means that any bitrate within the limits may
    // be used.
    size_t table;
    bool q_mode;
  };
  // The sane values grow with the channel count while the limits of a codec stay the same. AC-3
  // jumps from 160 to 448 between two and three channels.
  const Case cases[] = {
      {eaudio_codec::aac, 1, 96, 48, 112, 20, 800, 0, true},
      {eaudio_codec::aac, 2, 128, 72, 192, 20, 800, 0, true},
      {eaudio_codec::aac, 6, 296, 200, 392, 20, 800, 0, true},
      {eaudio_codec::ac3, 2, 160, 96, 256, 32, 640, 19, false},
      {eaudio_codec::ac3, 3, 448, 256, 512, 32, 640, 19, false},
      {eaudio_codec::opus, 1, 48, 24, 64, 6, 510, 0, true},
      {eaudio_codec::opus, 2, 96, 64, 128, 6, 510, 0, true},
      {eaudio_codec::opus, 6, 192, 128, 256, 6, 510, 0, true},
      {eaudio_codec::opus, 8, 320, 256, 450, 6, 510, 0, true},
      {eaudio_codec::mp3, 6, 160, 64, 224, 8, 320, 16, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zuv::enum_to_string(c.codec) + " " + std::to_string(c.channels) + " ch");
    const TFFconv_ratecontrol rc = audio_rc(c.codec, c.channels);
    EXPECT_EQ(rc.sane_bitrate, c.sane);
    EXPECT_EQ(rc.sane_min_bitrate, c.sane_min);
    EXPECT_EQ(rc.sane_max_bitrate, c.sane_max);
    EXPECT_EQ(rc.min_bitrate, c.min);
    EXPECT_EQ(rc.max_bitrate, c.max);
    EXPECT_EQ(rc.bitrate_table.size(), c.table);
    EXPECT_EQ(rc.have_q_mode, c.q_mode);
    EXPECT_TRUE(rc.have_b_mode);
    EXPECT_EQ(rc.a_channels, c.channels);
    EXPECT_EQ(rc.a_samplerate, 48000);
    EXPECT_EQ(rc.video_codec, evideo_codec::none);
  }
}

TEST(RateControlLimits, ACodecChangeKeepsTheUsersChoiceAndLeavesNoStaleLimits) {
  TFFconv_ratecontrol rc = audio_rc(eaudio_codec::ac3, 6);
  rc.preset = eratecontrol_preset::both;
  // 300 is not in the AC-3 table, where it would count as 256. That makes a table left behind by
  // the codec change visible below.
  rc.setcurrent_bitrate(300);
  rc.setcurrent_quality(70);
  // The same record moves from audio to video, so whatever the audio limits set and the video
  // limits do not must be reset.
  rc.preset_video_limits(evideo_codec::hevc, 1920, 1080);
  EXPECT_EQ(rc.preset, eratecontrol_preset::both);
  EXPECT_TRUE(rc.have_user_bitrate && rc.have_user_quality);
  EXPECT_TRUE(rc.bitrate_table.empty());  // a video bitrate snaps to no AC-3 table
  EXPECT_EQ(rc.getcurrent_bitrate(), 300);
  EXPECT_EQ(rc.audio_codec, eaudio_codec::none);

  // Copying a stream encodes nothing, so both modes go and the limits fall to zero.
  rc.preset_video_limits(evideo_codec::copy, 1920, 1080);
  EXPECT_FALSE(rc.have_q_mode || rc.have_b_mode);
  EXPECT_EQ(rc.sane_bitrate, 0);
  EXPECT_EQ(rc.max_bitrate, 0);
  EXPECT_EQ(rc.quality_steps, 0);
  rc.preset_audio_limits(eaudio_codec::none, 2, 44100);
  EXPECT_FALSE(rc.have_q_mode || rc.have_b_mode);
  EXPECT_EQ(rc.sane_quality, 0);
}

TEST(RateControl, TheBitrateInForceSnapsToTheCodecsTable) {
  struct Case {
    int32_t user;
    int32_t in_force;
  };
  // A bitrate between two entries takes the lower one, not the nearer: 300 gives 256 although 320
  // is closer. Below the table the smallest entry holds, above it the largest.
  const Case ac3[] = {{300, 256}, {20, 32}, {640, 640}, {2000, 640}, {320, 320}};
  for (const Case& c : ac3) {
    SCOPED_TRACE(c.user);
    TFFconv_ratecontrol rc = audio_rc(eaudio_codec::ac3, 2);
    rc.setcurrent_bitrate(c.user);
    EXPECT_TRUE(rc.have_user_bitrate);
    // The user's number is kept unsnapped; the table is applied only on reading, so another codec
    // can still use the original value.
    EXPECT_EQ(rc.user_bitrate, c.user);
    EXPECT_EQ(rc.getcurrent_bitrate(), c.in_force);
    EXPECT_EQ(rc.adjust_bitrate(c.user), c.in_force);
  }
  // Without a table the user's bitrate is in force as it is; adjusting
  // clamps it to the codec's limits.
  TFFconv_ratecontrol aac = audio_rc(eaudio_codec::aac, 2);
  aac.setcurrent_bitrate(5000);
  // Reading does not clamp without a table, so code that needs a bitrate the codec accepts has to
  // go through adjust_bitrate.
  EXPECT_EQ(aac.getcurrent_bitrate(), 5000);
  EXPECT_EQ(aac.adjust_bitrate(5000), 800);
  EXPECT_EQ(aac.adjust_bitrate(1), 20);
}

TEST(RateControl, ChoosingTheValueInForceDoesNotPinIt) {
  TFFconv_ratecontrol rc = video_rc(evideo_codec::avc, 1920, 1080);
  // 3930 and 56 are the sane values for AVC at this size, hence already in force, and no user flag
  // is set.
  rc.setcurrent_bitrate(3930);
  rc.setcurrent_quality(56);
  EXPECT_FALSE(rc.have_user_bitrate);
  EXPECT_FALSE(rc.have_user_quality);
  // So a new frame size still moves the bitrate with the sane default.
  rc.preset_video_limits(evideo_codec::avc, 1280, 720);
  // Had 3930 been pinned above, it would still be in force here instead of the sane bitrate for
  // 1280x720.
  EXPECT_EQ(rc.getcurrent_bitrate(), 2093);

  rc.setcurrent_quality(130);
  EXPECT_TRUE(rc.have_user_quality);
  EXPECT_FLOAT_EQ(rc.getcurrent_quality(), 100);  // kept as given, clamped when read
}

TEST(RateControl, BitrateEstimatesByPreset) {
  struct Case {
    const char* name;
    TFFconv_ratecontrol rc;
    eratecontrol_preset preset;
    float quality;  // negative: no user quality
    int32_t bitrate;  // 0: no user bitrate
    int32_t estimate;
  };
  using P = eratecontrol_preset;
  const TFFconv_ratecontrol avc = video_rc(evideo_codec::avc, 1920, 1080);
  const TFFconv_ratecontrol ac3 = audio_rc(eaudio_codec::ac3, 2);
  const TFFconv_ratecontrol aac = audio_rc(eaudio_codec::aac, 2);
  const TFFconv_ratecontrol mp3 = audio_rc(eaudio_codec::mp3, 2);
  // Only the preset decides which user value counts: automatic ignores both, and both goes by the
  // bitrate. In quality mode AVC at 56 percent scales the sane bitrate to 3911, but without a user
  // quality it stays at 3930. AAC goes in steps, from 52 at 20 percent to 72 just above it. A
  // codec without quality mode answers 0.
  const Case cases[] = {
      {"automatic ignores the user", avc, P::automatic, 80, 9000, 3930},
      {"bitrate, adjusted to the table", ac3, P::bitrate, -1, 300, 256},
      {"bitrate, clamped", aac, P::bitrate, -1, 5000, 800},
      {"bitrate without user value", aac, P::bitrate, -1, 0, 128},
      {"both without user bitrate: the sane one", avc, P::both, 70, 0, 3930},
      {"both with user bitrate", avc, P::both, 70, 5000, 5000},
      {"both on a table", ac3, P::both, -1, 300, 256},
      {"quality without user quality", avc, P::quality, -1, 0, 3930},
      {"quality, avc at its sane percent", avc, P::quality, 56, 0, 3911},
      {"mp3 100 %", mp3, P::quality, 100, 0, 245},
      {"mp3 0 %", mp3, P::quality, 0, 0, 65},
      {"mp3 56 % (level 4)", mp3, P::quality, 56, 0, 165},
      {"aac stereo 20 %", aac, P::quality, 20, 0, 52},
      {"aac stereo 20.5 %", aac, P::quality, 20.5f, 0, 72},
      {"aac stereo 100 %", aac, P::quality, 100, 0, 208},
      {"aac beyond 100 %: the user bitrate", aac, P::quality, 120, 99, 99},
      {"ac3 in quality", ac3, P::quality, 50, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFFconv_ratecontrol rc = c.rc;
    rc.preset = c.preset;
    // The fields are set directly because setcurrent_quality would not flag a value that is
    // already in force, such as 56 for AVC.
    if (c.quality >= 0) {
      rc.have_user_quality = true;
      rc.user_quality = c.quality;
    }
    if (c.bitrate > 0) {
      rc.have_user_bitrate = true;
      rc.user_bitrate = c.bitrate;
    }
    EXPECT_EQ(rc.estimate_current_bitrate(), c.estimate);
  }
}

TEST(RateControl, VideoQualityEstimatesFollowTheCodecFamilysScale) {
  // Quality 70 %: H.264 value round(51 - 0.7 * 50) = 16, the HEVC scale the
  // same; VP9 round(63 - 0.7 * 63) = 19.
  struct Case {
    evideo_codec codec;
    double expected;
  };
  // The factor is taken at the scale value, not at the percent. AV1 and VP9 use the HEVC curve and
  // a further four fifths on top of their own sane bitrate of 3161.
  const Case cases[] = {
      {evideo_codec::avc, 3930 * h264_quality_factor(16)},
      {evideo_codec::hevc, 3952 * codec_quality_factor(16)},
      {evideo_codec::av1, 3161 * codec_quality_factor(16) * 4 / 5},
      {evideo_codec::vp9, 3161 * codec_quality_factor(19) * 4 / 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zuv::enum_to_string(c.codec));
    TFFconv_ratecontrol rc = video_rc(c.codec, 1920, 1080);
    rc.preset = eratecontrol_preset::quality;
    // 70 differs from the sane percent of all four codecs, so it is kept as a user quality each
    // time.
    rc.setcurrent_quality(70);
    // The estimate is a whole number, so half a unit is left for rounding.
    EXPECT_NEAR(rc.estimate_current_bitrate(), c.expected, 0.5);
  }
}

TEST(RateControl, SlidersOfferTheSaneOrTheFullRange) {
  const TFFconv_ratecontrol avc = video_rc(evideo_codec::avc, 1920, 1080);
  // Start values that no slider has, so each one that is left unwritten shows.
  double lo = -1, hi = -1, step = -1;
  // The return value is the slider's position; the range and the step come back through the
  // arguments. The last argument picks the sane range or the full one.
  EXPECT_EQ(avc.q_trackbar(lo, hi, step, true), 56);
  EXPECT_EQ(lo, 46);
  EXPECT_EQ(hi, 68);
  // One step moves the H.264 scale by one value: 100 percent over 50 steps.
  EXPECT_EQ(step, 2);
  EXPECT_EQ(avc.q_trackbar(lo, hi, step, false), 56);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 100);

  EXPECT_EQ(avc.bitrate_trackbar(lo, hi, step, true), 3930);
  EXPECT_EQ(lo, 982);
  EXPECT_EQ(hi, 15720);
  // A hundredth of the offered range, here 147.38.
  EXPECT_DOUBLE_EQ(step, (15720 - 982) / 100.0);
  EXPECT_EQ(avc.bitrate_trackbar(lo, hi, step, false), 3930);
  EXPECT_EQ(lo, 5);
  EXPECT_EQ(hi, 150000);

  double vp9_step = 0;
  video_rc(evideo_codec::vp9, 640, 480).q_trackbar(lo, hi, vp9_step, true);
  EXPECT_DOUBLE_EQ(vp9_step, 100.0 / 63);

  // The current quality is answered even outside the offered range.
  TFFconv_ratecontrol custom = avc;
  custom.setcurrent_quality(90);
  // The slider position may therefore lie beyond hi, which is 68 here.
  EXPECT_EQ(custom.q_trackbar(lo, hi, step, true), 90);

  // AC-3 has no quality mode: 0, and the caller's values stay.
  lo = hi = step = 7;
  EXPECT_EQ(audio_rc(eaudio_codec::ac3, 6).q_trackbar(lo, hi, step, false), 0);
  EXPECT_EQ(lo, 7);
  EXPECT_EQ(hi, 7);
  EXPECT_EQ(step, 7);
  // A copied stream has no bitrate mode, so this slider too answers 0 and leaves the range alone.
  EXPECT_EQ(video_rc(evideo_codec::copy, 640, 480).bitrate_trackbar(lo, hi, step, false), 0);
  EXPECT_EQ(lo, 7);
}

TEST(RateControl, QualityMappedOntoACallersRange) {
  TFFconv_ratecontrol rc = video_rc(evideo_codec::avc, 1920, 1080);
  // The sane quality of 56 percent laid onto 0 to 10.
  EXPECT_DOUBLE_EQ(rc.estimate_current_quality(true, 0, 10), 5.6);
  rc.setcurrent_quality(90);
  EXPECT_DOUBLE_EQ(rc.estimate_current_quality(true, 0, 10), 5.6);  // automatic: the sane quality
  rc.preset = eratecontrol_preset::quality;
  // The user's 90 is cut to the best sane percent, 68, before it is mapped.
  EXPECT_NEAR(rc.estimate_current_quality(true, 0, 10), 6.8, 1e-6);  // within the sane range
  // Without the sane range the full 90 percent counts: 100 + 0.9 * 100 = 190.
  EXPECT_NEAR(rc.estimate_current_quality(false, 100, 200), 190, 1e-6);
}

TEST(RateControlJson, StoresThePresetByOrdinalAndOnlyTheUsersValues) {
  TFFconv_ratecontrol rc = audio_rc(eaudio_codec::mp3, 2);
  rc.preset = eratecontrol_preset::quality;
  // 62.5 is exact in binary, so the float equals the parsed double in the comparison below.
  rc.setcurrent_quality(62.5f);
  rc.setcurrent_bitrate(192);
  json stored = json::object();
  rc.SaveToJson(stored);
  // The preset is stored as its ordinal, so reordering the enum would change the meaning of stored
  // records. The codec and its limits are not part of the stored form.
  EXPECT_EQ(stored, json::parse(R"({"preset": 2, "user_quality": 62.5, "user_bitrate": 192,
                                    "have_user_bitrate": true, "have_user_quality": true})"));

  // Loading leaves the derived fields; they belong to the limits.
  TFFconv_ratecontrol loaded = audio_rc(eaudio_codec::aac, 6);
  EXPECT_TRUE(loaded.LoadFromJson(stored));
  EXPECT_EQ(loaded.preset, eratecontrol_preset::quality);
  EXPECT_FLOAT_EQ(loaded.user_quality, 62.5f);
  EXPECT_EQ(loaded.user_bitrate, 192);
  EXPECT_TRUE(loaded.have_user_bitrate && loaded.have_user_quality);
  EXPECT_EQ(loaded.audio_codec, eaudio_codec::aac);
  EXPECT_EQ(loaded.sane_bitrate, 296);
}

TEST(RateControlJson, MembersOfTheWrongTypeOrRangeReadAsMissing) {
  TFFconv_ratecontrol rc = audio_rc(eaudio_codec::aac, 2);
  rc.preset = eratecontrol_preset::both;
  // Gives the record a preset and a pinned bitrate first, so the checks show that bad or absent
  // members fall back to defaults and do not keep the old values.
  rc.setcurrent_bitrate(100);
  EXPECT_TRUE(rc.LoadFromJson(json::parse(R"({"preset": 7, "user_quality": "50", "user_bitrate": 64,
                                               "have_user_bitrate": 1})")));
  EXPECT_EQ(rc.preset, eratecontrol_preset::automatic);
  EXPECT_EQ(rc.user_quality, 0);
  EXPECT_EQ(rc.user_bitrate, 64);
  // The number 1 is no boolean, so the flag is off. The loaded 64 is kept in its field but not
  // marked as the user's choice.
  EXPECT_FALSE(rc.have_user_bitrate);
  EXPECT_FALSE(rc.have_user_quality);
  EXPECT_EQ(rc.sane_bitrate, 128);

  // No object clears the whole record.
  EXPECT_FALSE(rc.LoadFromJson(json::array()));
  // The limits go too in this case, so they must be preset again before the record is used.
  EXPECT_EQ(rc.sane_bitrate, 0);
  EXPECT_EQ(rc.audio_codec, eaudio_codec::none);
  EXPECT_EQ(rc.user_bitrate, 0);
}

}  // namespace
}  // namespace pellora
