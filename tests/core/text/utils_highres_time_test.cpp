/*
 * Tests 64-bit time spans and what is built on them: a stopwatch, time-outs, count-downs,
 * time-left estimates, timespec conversions and an averaging sampler. Passing time is mostly
 * simulated: start times are moved into the past, samples carry explicit time stamps, and the
 * sampler reads a fake clock. Where the real clock is involved, the checks use ranges, because a
 * thread may be held up between two readings. The largest tick value has two roles, as the limit
 * where arithmetic stops and as the answer when no end can be given.
 */
#include "core/text/utils_highres_time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/platform/monotonic_clock.h"

namespace zuv {
namespace {

constexpr int64_t kSecond = THRTimeStamp::TicksPerSecond;
// A tick is one nanosecond, so this is 1000000 ticks.
constexpr int64_t kMs = kSecond / 1000;
// About 292 years in nanoseconds.
constexpr int64_t kMaxTicks = std::numeric_limits<int64_t>::max();

THRTimeStamp seconds(double s) { return THRTimeStamp::InitSeconds(s); }

// ---------------------------------------------------------------------------
// Time stamps

TEST(HRTimeStamp, ReadsTimeTexts) {
  // Fields are read from the right as seconds, minutes, hours and days. Each has its own sign, so
  // "1:-30" is 60 - 30 = 30 seconds, and the seconds may have a fraction.
  struct Case {
    const char* text;
    int64_t ticks;
  };
  const Case cases[] = {
      {"90", 90 * kSecond},
      {"1:30", 90 * kSecond},
      {"1:02:03", 3723 * kSecond},
      {"2:00:00:00", 2 * 86400 * kSecond},
      // Only the four rightmost fields count, whatever lies left of them.
      {"1:2:3:4:5", (2 * 86400 + 3 * 3600 + 4 * 60 + 5) * kSecond},
      {"junk:0:0:1:0", 60 * kSecond},
      {" 1 : 30 ", 90 * kSecond},
      {"1.5", 1500 * kMs},
      {"0:0.25", 250 * kMs},
      {"-5", -5 * kSecond},
      {"+5", 5 * kSecond},
      {"1:-30", 30 * kSecond},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(THRTimeStamp::Create(std::string_view(c.text)).Ticks, c.ticks) << c.text;
  }
}

TEST(HRTimeStamp, RefusesTextsThatAreNotTimes) {
  // The last text is a proper number of seconds but too large for 64-bit ticks. Texts like that
  // are refused, whereas spans built from numbers are held at the limit.
  const char* const texts[] = {"1:x", "", "   ", ":30", "1::2", "abc", "0x10", "inf", "nan", "1e400", "--5",
                               "+-5", "1,5", "99999999999999999999"};
  for (const char* text : texts) {
    // Caught by hand rather than with EXPECT_THROW, because the message must also quote the text
    // unchanged.
    try {
      THRTimeStamp::Create(std::string_view(text));
      ADD_FAILURE() << "accepted \"" << text << "\"";
    } catch (const ETimeStampConvertError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("string \"") + text + "\" doesn't represent a timestamp");
    }
  }
}

TEST(HRTimeStamp, BuildsSpansFromParts) {
  // Three arguments are hours, minutes and seconds. A fourth puts days in front, and a fifth adds
  // milliseconds at the end.
  EXPECT_EQ(THRTimeStamp::Create(1, 2, 3).Ticks, 3723 * kSecond);
  EXPECT_EQ(THRTimeStamp::Create(1, 0, 0, 1).Ticks, 86401 * kSecond);
  EXPECT_EQ(THRTimeStamp::Create(0, 0, 1, 2, 500).Ticks, 62500 * kMs);
  EXPECT_EQ(THRTimeStamp::Create(0, 0, 0, 0, -1).Ticks, -kMs);
  // Rounded to the nearest tick.
  EXPECT_EQ(THRTimeStamp::InitMilliseconds(1.5).Ticks, 1500000);
  // 1.6 ticks become 2 and -1.6 become -2; cutting off the fraction would give 1 and -1.
  EXPECT_EQ(THRTimeStamp::InitSeconds(1.6e-9).Ticks, 2);
  EXPECT_EQ(THRTimeStamp::InitSeconds(-1.6e-9).Ticks, -2);
  EXPECT_EQ(THRTimeStamp::InitMinutes(0.5).Ticks, 30 * kSecond);
  EXPECT_EQ(THRTimeStamp::InitHours(1.5).Ticks, 5400 * kSecond);
  EXPECT_EQ(THRTimeStamp::InitDays(0.25).Ticks, 21600 * kSecond);
  // Beyond the 64-bit range, held at its ends.
  EXPECT_EQ(THRTimeStamp::InitDays(1e12).Ticks, kMaxTicks);
  EXPECT_EQ(THRTimeStamp::InitDays(-1e12).Ticks, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(THRTimeStamp::Create(std::numeric_limits<int64_t>::max(), 0, 0, 0, 0).Ticks, kMaxTicks);
}

TEST(HRTimeStamp, AddsWholeAndFractionalUnits) {
  // An odd start of 7 ticks shows that the additions keep the finest digits of the base.
  const THRTimeStamp base{7};
  EXPECT_EQ(base.AddMilliseconds(3).Ticks, 7 + 3 * kMs);
  EXPECT_EQ(base.AddSeconds(-2).Ticks, 7 - 2 * kSecond);
  EXPECT_EQ(base.AddMinutes(2).Ticks, 7 + 120 * kSecond);
  EXPECT_EQ(base.AddHours(1).Ticks, 7 + 3600 * kSecond);
  EXPECT_EQ(base.AddDays(1).Ticks, 7 + 86400 * kSecond);
  // A year is 365 days: 365 * 86400 = 31536000 seconds.
  EXPECT_EQ(base.AddYear(1).Ticks, 7 + 31536000 * kSecond);
  EXPECT_EQ(base.AddMilliseconds(0.5).Ticks, 7 + kMs / 2);
  EXPECT_EQ(base.AddSeconds(0.25).Ticks, 7 + kSecond / 4);
  EXPECT_EQ(base.AddYear(0.5).Ticks, 7 + 15768000 * kSecond);
  // 300 years do not fit in 64 bits of nanoseconds: held at the largest value.
  EXPECT_EQ(base.AddYear(300).Ticks, kMaxTicks);
}

TEST(HRTimeStamp, ArithmeticHoldsAtTheLimits) {
  EXPECT_EQ((THRTimeStamp{kMaxTicks} + THRTimeStamp{1}).Ticks, kMaxTicks);
  // The true result lies below the smallest value and is held there instead of wrapping round to a
  // positive span.
  EXPECT_EQ((THRTimeStamp{-5} - THRTimeStamp{kMaxTicks}).Ticks, std::numeric_limits<int64_t>::min());
  // The smallest value has no positive counterpart in 64 bits, so its negation is held at the
  // largest. Dividing it by -1 meets the same limit and, with plain integers, would be undefined
  // behaviour.
  EXPECT_EQ((-THRTimeStamp{std::numeric_limits<int64_t>::min()}).Ticks, kMaxTicks);
  EXPECT_EQ((THRTimeStamp{kMaxTicks / 2} * 3).Ticks, kMaxTicks);
  EXPECT_EQ((THRTimeStamp{-7} / 2).Ticks, -3);  // truncating
  EXPECT_EQ((THRTimeStamp{std::numeric_limits<int64_t>::min()} / -1).Ticks, kMaxTicks);
  EXPECT_THROW(THRTimeStamp{5} / 0, EAssertionFailed);
  EXPECT_LT(THRTimeStamp{-1}, THRTimeStamp{0});
  EXPECT_EQ(THRTimeStamp{10}.ElapsedSince(THRTimeStamp{4}).Ticks, 6);
}

TEST(HRTimeStamp, SplitsSpansIntoParts) {
  struct Case {
    THRTimeStamp span;
    int64_t total_seconds, total_ms, minute, second, ms;
    // Negative spans give 0. Long ones stop at 0xFFFFFFFE, one below THRTimeout::Infinite, so a
    // long but finite wait is not taken for an endless one: 200 days are about 17.3 billion
    // milliseconds, far over 32 bits.
    uint32_t timeout_ms;
  };
  const int64_t day = 86400 * kSecond;
  // The parts are cut towards zero and carry the sign of the span: -1500 ms and one tick give -1
  // second and -500 ms, not -2 seconds and +500 ms.
  const Case cases[] = {
      {THRTimeStamp::Create(0, 1, 2, 3, 456), 3723, 3723456, 2, 3, 456, 3723456},
      {THRTimeStamp{-1500 * kMs - 1}, -1, -1500, 0, -1, -500, 0},
      // 200 days: Ticks × 1000 leaves the 64-bit range, the parts stay right.
      {THRTimeStamp{200 * day + 123 * kMs}, 200 * 86400, 200 * 86400000LL + 123, 0, 0, 123, 0xFFFFFFFEu},
      {THRTimeStamp{kMaxTicks}, kMaxTicks / kSecond, kMaxTicks / kMs, 47, 16, 854, 0xFFFFFFFEu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.span.Ticks);
    EXPECT_EQ(c.span.TotalSeconds(), c.total_seconds);
    EXPECT_EQ(c.span.TotalMilliseconds(), c.total_ms);
    EXPECT_EQ(c.span.MinutePart(), c.minute);
    EXPECT_EQ(c.span.SecondPart(), c.second);
    EXPECT_EQ(c.span.MillisecondPart(), c.ms);
    EXPECT_EQ(c.span.AsTimeoutMs(), c.timeout_ms);
  }
}

TEST(HRTimeStamp, ConvertsToFloatingUnits) {
  const THRTimeStamp span = THRTimeStamp::Create(1, 12, 0, 0);  // a day and a half
  EXPECT_DOUBLE_EQ(span.AsDateTime(), 1.5);
  EXPECT_DOUBLE_EQ(span.AsHours(), 36.0);
  EXPECT_DOUBLE_EQ(span.AsMinutes(), 2160.0);
  EXPECT_DOUBLE_EQ(span.AsSeconds(), 129600.0);
  EXPECT_DOUBLE_EQ(THRTimeStamp{1500}.AsMicroseconds(), 1.5);
  // One tick is given as a fraction of a day, so multiplying it by the ticks of a day must lead
  // back to 1.
  EXPECT_DOUBLE_EQ(THRTimeStamp::OneTickAsDateTime() * 86400.0 * kSecond, 1.0);
  // The order of the two dates does not matter; both calls give the half day between them as a
  // positive span.
  EXPECT_EQ(THRTimeStamp::FromDateTimeSpan(1.0, 1.5), 43200 * kSecond);
  EXPECT_EQ(THRTimeStamp::FromDateTimeSpan(1.5, 1.0), 43200 * kSecond);
}

TEST(HRTimeStamp, RoundsChronoResultHalvesAwayFromZero) {
  // 2.5 going to 3 rules out rounding to the even neighbour, and -2.5 going to -3 rules out adding
  // a half and rounding down.
  EXPECT_EQ(seconds(2.5).GetChronoResult(0), 3.0L);
  EXPECT_EQ(seconds(-2.5).GetChronoResult(0), -3.0L);
  EXPECT_EQ(seconds(1.5).GetChronoResult(0), 2.0L);
  // The argument is the number of decimals kept. Decimal fractions are not exact in binary, so
  // these checks allow a small difference.
  EXPECT_NEAR(static_cast<double>(THRTimeStamp{1234567890}.GetChronoResult(3)), 1.235, 1e-12);
  EXPECT_NEAR(static_cast<double>(THRTimeStamp{1234567890}.GetChronoResult(9)), 1.23456789, 1e-12);
}

TEST(HRTimeStamp, FormatsAsClockTexts) {
  struct Case {
    THRTimeStamp span;
    const char* text;
    const char* text_ms;
  };
  // The hour field appears from one hour on, and days are folded into it, so a day and an hour
  // read as 25. The leading field is not padded. The short form drops the milliseconds without
  // rounding: 1.5 seconds read "0:01".
  const Case cases[] = {
      {THRTimeStamp::Create(0, 59, 59), "59:59", "59:59.000"},
      {THRTimeStamp::Create(1, 0, 0), "1:00:00", "1:00:00.000"},
      {THRTimeStamp::InitSeconds(1.5), "0:01", "0:01.500"},
      {THRTimeStamp{0}, "0:00", "0:00.000"},
      {THRTimeStamp::Create(1, 1, 0, 1, 7), "25:00:01", "25:00:01.007"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.span.ToString(), c.text);
    EXPECT_EQ(c.span.ToStringMs(), c.text_ms);
  }
}

TEST(HRTimeStamp, ClockIsMonotonicNanoseconds) {
  const THRTimeStamp a = THRTimeStamp::Now();
  const THRTimeStamp b = THRTimeStamp::Now();
  EXPECT_LE(a, b);
  // Read last, so it must not lie before b. The one-minute limit shows that both clocks share unit
  // and origin.
  const int64_t ns = platform::monotonic_clock_ns();
  EXPECT_LE(b.Ticks, ns);
  EXPECT_LT(ns - b.Ticks, 60 * kSecond);
}

// ---------------------------------------------------------------------------
// Stopwatch

THRChrono stopped_chrono(THRTimeStamp total) {
  // Not started, so Elapsed is exactly the given total and does not move with the clock.
  THRChrono chrono;
  chrono.FTotal_time = total;
  return chrono;
}

TEST(HRChrono, AccumulatesSpansBetweenStartAndStop) {
  THRChrono chrono;
  // start takes the tick to count from, so a start five seconds back stands for a five-second run
  // without sleeping.
  chrono.start(THRTimeStamp::Now().Ticks - 5 * kSecond);
  chrono.start(THRTimeStamp::Now().Ticks);  // already running: the first start holds
  chrono.stop();
  const THRTimeStamp after_first = chrono.Elapsed();
  EXPECT_GE(after_first.Ticks, 5 * kSecond);
  EXPECT_LT(after_first.Ticks, 6 * kSecond);
  chrono.stop();  // already stopped: adds nothing
  EXPECT_EQ(chrono.Elapsed(), after_first);

  // A new start keeps the earlier total, so at least 5 + 2 seconds must show. restart drops that
  // total and runs on from now, while reset drops it and stops.
  chrono.start(THRTimeStamp::Now().Ticks - 2 * kSecond);
  EXPECT_TRUE(chrono.running());
  EXPECT_GE(chrono.Elapsed().Ticks, after_first.Ticks + 2 * kSecond);
  chrono.restart();
  EXPECT_LT(chrono.Elapsed().Ticks, kSecond);
  chrono.reset();
  EXPECT_FALSE(chrono.running());
  EXPECT_EQ(chrono.Elapsed().Ticks, 0);
}

TEST(HRChrono, StopCarriesTheSpanIntoAnotherChrono) {
  THRChrono part;
  THRChrono whole = stopped_chrono(seconds(10));
  const int64_t started = THRTimeStamp::Now().Ticks - 3 * kSecond;
  part.start(started);
  // Adds the span of part to whole and hands over its start tick, without setting whole running.
  part.stop(whole);
  EXPECT_FALSE(whole.running());
  EXPECT_EQ(whole.FStart_time.Ticks, started);
  // Exact equality holds only when both chronos receive the very same span; two separate clock
  // readings could differ by some ticks.
  EXPECT_EQ(whole.Elapsed().Ticks - 10 * kSecond, part.Elapsed().Ticks);
}

TEST(HRChrono, ConcurrentStopsAddTheSpanOnce) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    THRChrono chrono;
    chrono.start(THRTimeStamp::Now().Ticks - 10 * kSecond);
    // Holds the threads in a busy loop until all four exist, so that their stops fall as close
    // together as possible.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&] {
        while (!go.load()) {
        }
        chrono.stop();
      });
    }
    go = true;
    for (auto& t : threads) t.join();
    // One span is about 10 seconds and a span added twice at least 20, so 15 separates the two
    // cases and leaves room for a slow machine.
    EXPECT_LT(chrono.Elapsed().Ticks, 15 * kSecond);
  }
}

TEST(HRChrono, EstimatesTimeLeftFromCompletion) {
  const THRChrono chrono = stopped_chrono(seconds(10));
  struct Case {
    double percent;
    int64_t remaining;
  };
  // The time left is elapsed * (100 - percent) / percent: 10 seconds at 25 percent give 10 * 75 /
  // 25 = 30. Without usable progress, or when the result is too large, the largest value is
  // returned.
  const Case cases[] = {
      {25, 30 * kSecond}, {50, 10 * kSecond}, {100, 0}, {150, 0},  // above 100 counts as 100
      {0, kMaxTicks},     {-5, kMaxTicks},    {std::numeric_limits<double>::quiet_NaN(), kMaxTicks},
      {1e-300, kMaxTicks},  // beyond the 64-bit range
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chrono.Remaining(c.percent).Ticks, c.remaining) << c.percent;
  }
  EXPECT_EQ(chrono.ETA(0).Ticks, kMaxTicks);
  // ETA is a point on the monotonic clock, not a span, so the present time is taken off. The clock
  // moves on between the calls, hence at most 10 seconds.
  const int64_t eta = chrono.ETA(50).Ticks - THRTimeStamp::Now().Ticks;
  EXPECT_GT(eta, 9 * kSecond);
  EXPECT_LE(eta, 10 * kSecond);
}

// ---------------------------------------------------------------------------
// Time-outs

TEST(HRTimeout, ZeroExpiresAtOnceAndInfiniteNever) {
  THRTimeout timeout;
  timeout.Start(0);
  EXPECT_TRUE(timeout.Expired());
  EXPECT_EQ(timeout.RemainingMs(), 0u);

  timeout.Start(THRTimeout::Infinite);
  // 100 days in milliseconds exceed 32 bits, so an elapsed time kept in that width would wrap
  // round.
  timeout.FStart_time.Ticks -= 100LL * 86400 * kSecond;  // armed 100 days ago
  EXPECT_FALSE(timeout.Expired());
  EXPECT_EQ(timeout.RemainingMs(), THRTimeout::Infinite);
  EXPECT_EQ(timeout.NextTryDelayMs(), 500u);

  timeout.Start(60000);
  EXPECT_FALSE(timeout.Expired());
  EXPECT_GT(timeout.RemainingMs(), 50000u);
  EXPECT_LE(timeout.RemainingMs(), 60000u);
  // Moving the start back by 61 seconds lets the 60-second limit pass without waiting.
  timeout.FStart_time.Ticks -= 61 * kSecond;
  EXPECT_TRUE(timeout.Expired());
  EXPECT_EQ(timeout.RemainingMs(), 0u);
}

TEST(HRTimeout, RetryPauseIsAQuarterOfTheTimeLeftWithinBounds) {
  struct Case {
    uint32_t remaining, pause;
  };
  // A quarter of the time left, rounded down, but at least 10 and at most 500 ms: 20 would give 5
  // and is raised to 10, 1999 gives 499, and an infinite wait gets the upper bound.
  const Case cases[] = {{100, 25},  {20, 10},   {0, 10},    {44, 11},
                        {2000, 500}, {2004, 500}, {1999, 499}, {THRTimeout::Infinite, 500}};
  for (const Case& c : cases) {
    EXPECT_EQ(THRTimeout::NextTryDelayMs(c.remaining), c.pause) << c.remaining;
  }
}

TEST(HRTimeout, PollEndsOnTheCallbacksResult) {
  THRTimeout timeout;
  // Without a callback there is nothing to wait for, so the answer is -1 even though time is left.
  EXPECT_EQ(timeout.poll(nullptr, 1000, 1, nullptr), -1);

  int calls = 0;
  uint32_t last_elapsed = 0;
  bool elapsed_in_order = true;
  int marker = 0;
  const int32_t result = timeout.poll(
      [&](void* opaque, uint32_t elapsed, int32_t& r) {
        EXPECT_EQ(opaque, &marker);
        elapsed_in_order = elapsed_in_order && elapsed >= last_elapsed;
        last_elapsed = elapsed;
        // Polling goes on while the result stays 0. The third call sets 7, which ends the loop and
        // becomes the return value; with an infinite limit nothing else would end it here.
        if (++calls == 3) r = 7;
      },
      THRTimeout::Infinite, 1, &marker);
  EXPECT_EQ(result, 7);
  EXPECT_EQ(calls, 3);
  EXPECT_TRUE(elapsed_in_order);

  // An exception from the callback does not reach the caller but ends the poll with -1.
  EXPECT_EQ(timeout.poll([](void*, uint32_t, int32_t&) { throw std::runtime_error("boom"); }, 1000, 1, nullptr),
            -1);
}

TEST(HRTimeout, PollEndsWithZeroWhenTheTimeRunsOut) {
  THRTimeout timeout;
  int calls = 0;
  const THRTimeStamp before = THRTimeStamp::Now();
  // A window of forty steps: a loaded machine may oversleep one step by far.
  EXPECT_EQ(timeout.poll([&](void*, uint32_t, int32_t&) { ++calls; }, 200, 5, nullptr), 0);
  // Only the lower bound is checked, since a poll may end late but not before its 200 ms.
  EXPECT_GE((THRTimeStamp::Now() - before).TotalMilliseconds(), 200);
  EXPECT_GE(calls, 2);
}

// ---------------------------------------------------------------------------
// Count-downs

TEST(HRCountDown, NotStartedNeverExpires) {
  THRCountDown countdown;
  EXPECT_FALSE(countdown.Expired());
  EXPECT_FALSE(countdown.is_finished(true));
  // Without a deadline the remaining time is the largest value, not 0, which would mean expired.
  EXPECT_EQ(countdown.Remaining().Ticks, kMaxTicks);
}

TEST(HRCountDown, EndsAtTheGivenDeadline) {
  THRCountDown countdown;
  // A negative span puts the deadline into the past, so the count-down has expired at once.
  countdown.StartSeconds(-1);
  EXPECT_TRUE(countdown.Expired());
  EXPECT_EQ(countdown.Remaining().Ticks, 0);
  EXPECT_TRUE(countdown.is_finished(false));
  EXPECT_TRUE(countdown.Expired());
  // Asking with true also clears the deadline once it has passed, so the same end is reported a
  // single time; asking with false leaves it in place.
  EXPECT_TRUE(countdown.is_finished(true));
  EXPECT_FALSE(countdown.Expired());
  EXPECT_EQ(countdown.Remaining().Ticks, kMaxTicks);

  countdown.Start(seconds(5), true);
  EXPECT_FALSE(countdown.Expired());
  EXPECT_GT(countdown.Remaining().Ticks, 4 * kSecond);
  EXPECT_LE(countdown.Remaining().Ticks, 5 * kSecond);

  // With false the time stamp is a point on the clock, with true as above it is a span from now.
  countdown.Start(THRTimeStamp::Now() - seconds(1), false);
  EXPECT_TRUE(countdown.Expired());

  countdown.StartSeconds(2.5);
  EXPECT_GT(countdown.Remaining().Ticks, 2 * kSecond);
  EXPECT_LE(countdown.Remaining().Ticks, 2500 * kMs);
}

TEST(HRCountDown, StartsFromADateTime) {
  THRCountDown countdown;
  // A negative TDateTime is a span in days counted from now, whereas the values used below are
  // local dates and times.
  countdown.Start(TDateTime{-1.0});  // one day from now
  EXPECT_GT(countdown.Remaining().Ticks, 86399 * kSecond);
  EXPECT_LE(countdown.Remaining().Ticks, 86400 * kSecond);

  countdown.Start(platform::local_date_time_now() + 1.0 / 24);  // in one hour
  // Ten seconds of slack cover the conversion between two clocks as well as a slow run.
  EXPECT_GT(countdown.Remaining().Ticks, 3590 * kSecond);
  EXPECT_LE(countdown.Remaining().Ticks, 3600 * kSecond);

  countdown.Start(platform::local_date_time_now() - 1.0 / 24);  // an hour ago
  EXPECT_TRUE(countdown.Expired());
}

// The millisecond form of the local time (its UTC offset kept for a minute)
// lies between two readings of the full form, on a whole millisecond.
TEST(LocalDateTime, MillisecondFormAgreesWithTheFullOne) {
  constexpr double kMsPerDay = 86400000.0;
  for (int i = 0; i < 3; ++i) {
    const double before = platform::local_date_time_now();
    const double ms_form = platform::local_date_time_now_ms();
    const double after = platform::local_date_time_now();
    // Rounded down first, because the millisecond form may drop the fraction of its millisecond
    // and so lie slightly before the earlier reading. The 1e-3 covers the rounding of a double
    // that holds days.
    EXPECT_GE(ms_form * kMsPerDay, std::floor(before * kMsPerDay) - 1e-3);
    EXPECT_LE(ms_form, after);
    EXPECT_NEAR(ms_form * kMsPerDay, std::round(ms_form * kMsPerDay), 1e-3);
  }
}

// ---------------------------------------------------------------------------
// Time-left estimates

TEST(ETA, EstimatesOnceTheBaselineIsAThirdOfTheWindowOld) {
  TETA eta;
  // A window of 10 seconds and room for 30 samples, so the ring does not fill here and the age of
  // the baseline decides. A third of the window is 3.33 seconds: samples up to 3 seconds give
  // nothing, the one at 4 does.
  eta.Init(10000, 30);
  const THRTimeStamp t0{1000 * kSecond};
  THRTimeStamp left{-1};
  // 10 % per second from 10 % on.
  for (int k = 0; k <= 3; ++k) {
    EXPECT_FALSE(eta.RemainingAt(t0 + seconds(k), 10.0 + 10 * k, left)) << k;
  }
  // A refused estimate leaves the output as it was.
  EXPECT_EQ(left.Ticks, -1);
  ASSERT_TRUE(eta.RemainingAt(t0 + seconds(4), 50, left));
  // 40 percent in 4 seconds is 10 per second, so the 50 percent left take 5 seconds.
  EXPECT_EQ(left.Ticks, 5 * kSecond);
}

TEST(ETA, EstimatesOnceTheRingIsFull) {
  TETA eta;
  eta.Init(10000, 1);  // raised to the least capacity, 4
  EXPECT_EQ(eta.FBufferSize, 4);
  const THRTimeStamp t0{50 * kSecond};
  THRTimeStamp left;
  // 1 % per 100 ms.
  for (int k = 0; k < 3; ++k) EXPECT_FALSE(eta.RemainingAt(t0 + seconds(0.1 * k), 10.0 + k, left)) << k;
  ASSERT_TRUE(eta.RemainingAt(t0 + seconds(0.3), 13, left));
  // 3 percent in 0.3 seconds is 10 per second, and 87 percent are left. The baseline is far
  // younger than a third of the window, so the full ring is what allows the estimate.
  EXPECT_EQ(left.Ticks, 8700 * kMs);
  // The ring keeps moving: the baseline is now the second sample.
  ASSERT_TRUE(eta.RemainingAt(t0 + seconds(0.4), 14, left));
  EXPECT_EQ(left.Ticks, 8600 * kMs);
}

TEST(ETA, GivesNoEstimateWithoutProgress) {
  TETA eta;
  THRTimeStamp left;
  EXPECT_FALSE(eta.RemainingAt(THRTimeStamp{kSecond}, 50, left));  // not initialised
  EXPECT_FALSE(eta.have_estimation_at(THRTimeStamp{kSecond}));

  eta.Init(1000, 8);
  const THRTimeStamp t0{kSecond};
  EXPECT_FALSE(eta.RemainingAt(t0, 0, left));
  EXPECT_FALSE(eta.RemainingAt(t0 + seconds(1), 0, left));  // 0 %: never
  // The window is one second, so the sample at t0 has dropped out and the one at t0 + 1 is the
  // baseline. At 30 percent per second the remaining 70 take 70 / 30 seconds.
  ASSERT_TRUE(eta.RemainingAt(t0 + seconds(2), 30, left));  // 30 % in the last second
  EXPECT_EQ(left, THRTimeStamp::InitSeconds(70.0 / 30.0));
  EXPECT_FALSE(eta.RemainingAt(t0 + seconds(3), 30, left));  // stalled
  EXPECT_FALSE(eta.RemainingAt(t0 + seconds(4), 20, left));  // going back

  eta.Reset();
  // After Reset this is the first sample again, and a rate needs an earlier one to compare with.
  EXPECT_FALSE(eta.RemainingAt(t0 + seconds(5), 50, left));
}

TEST(ETA, NoEstimateWhenNoTimePassed) {
  // A full ring of samples taken at the same tick has no rate.
  TETA eta;
  eta.Init(1000, 4);
  const THRTimeStamp t{kSecond};
  THRTimeStamp left;
  // The percentage rises from 10 to 60 with no time between the samples, so the rate would need a
  // division by zero.
  for (int k = 1; k <= 6; ++k) EXPECT_FALSE(eta.RemainingAt(t, 10.0 * k, left)) << k;
}

TEST(ETA, KnowsWhenItHasAnEstimate) {
  TETA eta;
  eta.Init(10000, 30);
  const THRTimeStamp t0{100 * kSecond};
  THRTimeStamp left;
  eta.RemainingAt(t0, 10, left);
  // This check wants the oldest sample to be half the window old, 5 of 10 seconds, a stricter
  // limit than the third that RemainingAt goes by.
  EXPECT_FALSE(eta.have_estimation_at(t0 + seconds(4.9)));
  EXPECT_TRUE(eta.have_estimation_at(t0 + seconds(5)));
  // Once every sample is older than the window, nothing is held any more.
  EXPECT_FALSE(eta.have_estimation_at(t0 + seconds(10.001)));
  EXPECT_FALSE(eta.RemainingAt(t0 + seconds(11), 20, left));
}

TEST(ETA, GivesTheArrivalAsALocalDateTime) {
  TETA eta;
  eta.Init(10000, 4);
  TDateTime arrival = 0;
  // 0.01 % per millisecond or slower: seconds from now at the least. Four
  // samples fill the ring.
  bool estimated = false;
  for (int k = 1; k <= 4; ++k) {
    const THRTimeStamp start = THRTimeStamp::Now();
    // A busy wait of at least 1 ms between samples, because ETA reads the clock itself and samples
    // of the same tick would have no rate.
    while (THRTimeStamp::Now() - start < THRTimeStamp{kMs}) {
    }
    estimated = eta.ETA(0.01 * k, arrival);
  }
  ASSERT_TRUE(estimated);
  EXPECT_GT(arrival, platform::local_date_time_now());
  // A TDateTime counts days, so the arrival has to lie within the next day.
  EXPECT_LT(arrival, platform::local_date_time_now() + 1.0);
}

// ---------------------------------------------------------------------------
// timespec

TEST(TimespecHelper, ConvertsMilliseconds) {
  struct Case {
    uint32_t ms;
    int64_t sec, nsec;
  };
  // The longest finite wait is 4294967294 ms, which splits into 4294967 seconds and 294 ms. The
  // infinite one has no such split and is marked by -1 in both fields.
  const Case cases[] = {{0, 0, 0}, {1500, 1, 500000000}, {THRTimeout::Infinite - 1, 4294967, 294000000},
                        {THRTimeout::Infinite, -1, -1}};
  for (const Case& c : cases) {
    const timespec ts = Ttimespec_helper::from_ms(c.ms);
    EXPECT_EQ(ts.tv_sec, c.sec) << c.ms;
    EXPECT_EQ(ts.tv_nsec, c.nsec) << c.ms;
  }
}

TEST(TimespecHelper, LongOrNegativeSpansWaitForever) {
  struct Case {
    timespec ts;
    uint32_t ms;
    bool forever;
  };
  // Nanoseconds below a whole millisecond are cut off, so 4294966.999999999 seconds give
  // 4294966999 ms. From 4294967 seconds on, the span counts as endless.
  const Case cases[] = {
      {{1, 500000000}, 1500, false},
      {{4294966, 999999999}, 4294966999u, false},
      {{4294967, 0}, THRTimeout::Infinite, true},
      {{-1, -1}, THRTimeout::Infinite, true},
      {{0, 0}, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Ttimespec_helper::to_ms(c.ts), c.ms) << c.ts.tv_sec;
    // An endless wait becomes a null pointer, the form in which calls such as ppoll expect it.
    // Otherwise the result points at the argument itself, so that must outlive the pointer.
    EXPECT_EQ(Ttimespec_helper::as_pointer(c.ts), c.forever ? nullptr : &c.ts) << c.ts.tv_sec;
  }
}

// ---------------------------------------------------------------------------
// Average sampler

struct FakeClock {
  // Shared with the functions that fn returns: they hold the counter, not the FakeClock, so a
  // sampler keeps a working clock even when it was built from a temporary FakeClock{}. Atomic
  // because several threads may read it at once.
  std::shared_ptr<std::atomic<int64_t>> ticks = std::make_shared<std::atomic<int64_t>>(0);
  std::function<int64_t()> fn() const {
    return [t = ticks] { return t->load(); };
  }
  void set(double s) const { ticks->store(THRTimeStamp::InitSeconds(s).Ticks); }
};

TEST(AverageSampler, EmptyAverageIsZero) {
  const auto sampler = new_average_sampler();
  EXPECT_EQ(sampler->max_samples(), 100u);
  EXPECT_EQ(sampler->max_duration(), 10.0);
  // Preset to -1 to show that an empty sampler writes both outputs instead of leaving them.
  double average = -1, duration = -1;
  EXPECT_EQ(sampler->get_average(average, duration), 0u);
  EXPECT_EQ(average, 0.0);
  EXPECT_EQ(duration, 0.0);
  EXPECT_EQ(sampler->get_average(), 0.0);
}

TEST(AverageSampler, KeepsTheLastTenSecondsOfQuarterSecondSamples) {
  const FakeClock clock;
  const auto sampler = new_average_sampler(clock.fn());
  // From i = 41 on the oldest sample is more than 10 seconds old, and each new sample pushes out
  // one old one.
  for (int i = 0; i <= 80; ++i) {  // 20 seconds
    clock.set(0.25 * i);
    sampler->add_sample(i);
  }
  // 10 s at one sample per 250 ms, both ends included.
  EXPECT_EQ(sampler->count(), 41u);
  double average = 0, duration = 0;
  EXPECT_EQ(sampler->get_average(average, duration), 41u);
  EXPECT_DOUBLE_EQ(average, 60.0);  // mean of 40..80
  EXPECT_DOUBLE_EQ(duration, 10.0);
}

TEST(AverageSampler, AgeBoundDropsOneSampleAtATime) {
  const FakeClock clock;
  const auto sampler = new_average_sampler(clock.fn());
  for (int i = 0; i < 3; ++i) {
    clock.set(i);
    sampler->add_sample(1);
  }
  clock.set(30);
  // At 30 seconds the samples of 0, 1 and 2 are all over the age limit, yet a single one is
  // dropped. Those of 1, 2 and 30 remain, which is why the duration becomes 29.
  EXPECT_EQ(sampler->add_sample(5), 3u);  // only the oldest goes
  EXPECT_DOUBLE_EQ(sampler->duration(), 29.0);

  sampler->set_max_duration(0);  // no age bound
  clock.set(300);
  EXPECT_EQ(sampler->add_sample(5), 4u);
  // The samples of 1 and 2 seconds are both older than 100 seconds by now, but only one goes,
  // leaving three of four.
  sampler->set_max_duration(100);  // trims as adding does: one sample
  EXPECT_EQ(sampler->count(), 3u);
}

TEST(AverageSampler, CountBoundKeepsTheNewest) {
  // This clock stays at 0, so no sample grows old and the count bound works alone.
  const auto sampler = new_average_sampler(FakeClock{}.fn());
  sampler->set_max_samples(3);
  for (int v = 1; v <= 4; ++v) sampler->add_sample(v);
  EXPECT_EQ(sampler->count(), 3u);
  EXPECT_DOUBLE_EQ(sampler->get_average(), 3.0);
  // A lower bound takes effect at once, without waiting for the next sample: 2 goes, and 3 and 4
  // average 3.5.
  sampler->set_max_samples(2);
  double average = 0;
  EXPECT_EQ(sampler->get_average(average), 2u);
  EXPECT_DOUBLE_EQ(average, 3.5);
  sampler->set_max_samples(0);  // no count bound
  for (int v = 0; v < 150; ++v) sampler->add_sample(3.5);
  EXPECT_EQ(sampler->count(), 152u);
  sampler->clear();
  EXPECT_EQ(sampler->count(), 0u);
  EXPECT_EQ(sampler->get_average(), 0.0);
}

TEST(AverageSampler, SharedBetweenThreads) {
  const auto sampler = new_average_sampler(FakeClock{}.fn());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Adding and averaging overlap here, so a thread may ask for the average while others change
    // the samples.
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        sampler->add_sample(2.0);
        sampler->get_average();
      }
    });
  }
  for (auto& t : threads) t.join();
  // 8000 samples were added, and the default bound of 100 must hold for whatever order the threads
  // ran in. With equal values the mean is 2 in any order, so another result would mean a damaged
  // sum or count.
  EXPECT_EQ(sampler->count(), 100u);
  EXPECT_DOUBLE_EQ(sampler->get_average(), 2.0);
}

}  // namespace
}  // namespace zuv
