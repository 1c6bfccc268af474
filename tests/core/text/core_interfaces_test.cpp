/*
 * Checks the translation hook, the quantity texts, the reference clock, the platform names, the
 * instance store and the locale database. The translator, the time provider and the locale
 * database are state shared by the whole process, and some tests change environment variables too.
 * A test that installs something therefore has to put the default back, or later tests would see
 * it. Small fakes stand in for the translator and the clock: they are installed through the
 * setters and then reached only through the free functions under test. The platform checks expect
 * a 64-bit x86 Linux build.
 */
#include "core/text/core_interfaces.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>

#include "core/text/format.h"
#include "core/text/international.h"
#include "support/environment.h"

namespace zuv {
namespace {

// A translator with a fixed dictionary; formats with zuv::format.
class TDictionaryTranslator : public ITranslator {
public:
  explicit TDictionaryTranslator(std::map<std::string, std::string> words) : words_(std::move(words)) {}
  std::string local_path() override { return "/nowhere"; }
  std::shared_ptr<ILocale> software_locale() override { return international()->user_default(); }
  // The string is both key and result: a hit overwrites it, while a miss leaves it alone, so the
  // caller still holds the original text and can show that.
  bool have_translation(std::string& src) override {
    auto it = words_.find(src);
    if (it == words_.end()) return false;
    src = it->second;
    return true;
  }
  // The lookup runs before formatting, so dictionary keys are raw formats with their placeholders.
  // "%d file(s)" with 2 first becomes "%d fichier(s)" and then "2 fichier(s)". Formatting happens
  // on a miss as well; the result tells only whether the format was found.
  bool have_formated_translation(std::string& src, std::span<const TVarRec> params) override {
    const bool found = have_translation(src);
    src = zuv::format(src, params);
    return found;
  }

private:
  std::map<std::string, std::string> words_;
};

// Installs a translator for the length of a test.
class TranslatorScope {
public:
  explicit TranslatorScope(std::shared_ptr<ITranslator> t) { set_translator(std::move(t)); }
  // Puts back the default and not the translator that was there before, so scopes must not be
  // nested: the end of an inner one would also switch off the outer one.
  ~TranslatorScope() { set_translator(nullptr); }
};

TEST(TranslationHook, PassThroughFormatsOrMarksTheFormat) {
  struct Case {
    const char* fmt;
    std::vector<TVarRec> args;
    const char* expected;
  };
  // A wrong argument type (row two) and a missing argument (row three) raise no exception; the
  // result is the error mark followed by the unexpanded format. In the fourth row 12.346 is
  // rounded to 12.35 and "%%" gives one percent sign.
  const std::vector<Case> cases = {
      {"%d", {to_varrec(5)}, "5"},
      {"%d", {to_varrec("text")}, "***Format ERROR*** %d"},
      {"%s and %s", {to_varrec("one")}, "***Format ERROR*** %s and %s"},
      {"%.2f%%", {to_varrec(12.346)}, "12.35%"},
      {"plain", {}, "plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fmt);
    EXPECT_EQ(translate_fmt(c.fmt, c.args), c.expected);
  }
  EXPECT_EQ(translate("Cancel"), "Cancel");
  EXPECT_EQ(translate_fmt("%s: %d", "files", 3), "files: 3");
}

TEST(TranslationHook, InstalledTranslatorIsUsedUntilReplaced) {
  std::shared_ptr<ILocale> locale;
  // False says that no translator is installed, yet the out value is still filled, so a caller
  // must not take false to mean that there is no locale.
  EXPECT_FALSE(translator_locale(locale));
  EXPECT_NE(locale, nullptr) << "the pass-through translator still names a locale";
  {
    // The inner block ends the scope before the test does, so that the checks after it see the
    // default again.
    TranslatorScope scope(std::make_shared<TDictionaryTranslator>(
        std::map<std::string, std::string>{{"Cancel", "Annuler"}, {"%d file(s)", "%d fichier(s)"}}));
    EXPECT_EQ(translate("Cancel"), "Annuler");
    EXPECT_EQ(translate("Other"), "Other");
    EXPECT_EQ(translate_fmt("%d file(s)", 2), "2 fichier(s)");
    EXPECT_TRUE(translator_locale(locale));
    EXPECT_EQ(installed_translator()->local_path(), "/nowhere");
  }
  EXPECT_EQ(translate("Cancel"), "Cancel");
  EXPECT_FALSE(translator_locale(locale));
  // The returned pointer is used without a check: after a reset there is still an object behind
  // it, a pass-through translator with an empty path.
  EXPECT_EQ(installed_translator()->local_path(), "");
}

// A translator that replaces itself in the middle of a call keeps working
// until the call returns.
class TSelfReplacingTranslator : public ITranslator {
public:
  std::string local_path() override { return suffix_; }
  std::shared_ptr<ILocale> software_locale() override { return nullptr; }
  // Resetting the hook first gives up its reference to this object, and only then is the member
  // read. That works only if the running call holds a reference of its own; without one, suffix_
  // would be read from a destroyed object.
  bool have_translation(std::string& src) override {
    set_translator(nullptr);
    src += suffix_;
    return true;
  }
  bool have_formated_translation(std::string& src, std::span<const TVarRec>) override {
    return have_translation(src);
  }

private:
  std::string suffix_ = " (translated before the switch)";
};

TEST(TranslationHook, ReplacingTheTranslatorNeverFreesOneInUse) {
  // The test keeps no pointer to the translator, so nothing here extends its life and the hook
  // alone has to keep it alive during the call.
  set_translator(std::make_shared<TSelfReplacingTranslator>());
  EXPECT_EQ(translate("Done"), "Done (translated before the switch)");
  // The first call removed the translator, so the same text now passes through without the suffix.
  EXPECT_EQ(translate("Done"), "Done");
}

TEST(TranslationHook, QuantityWordsPassThroughTheTranslator) {
  // The keys show what reaches the translator: for sizes and bit rates just the unit word, for
  // durations the whole format with its "%d".
  TranslatorScope scope(std::make_shared<TDictionaryTranslator>(std::map<std::string, std::string>{
      {"MB.", "Mo."}, {"%d Second(s)", "%d seconde(s)"}, {"mbps", "Mbit/s"}}));
  EXPECT_EQ(size_to_mb_text(3 * 1048576), "3 Mo.");
  EXPECT_EQ(duration_to_text(5), "5 seconde(s)");
  // Both spaces before the unit belong to the text around it and stay when the unit is translated.
  EXPECT_EQ(bitrate_to_text(2500000), "2.50  Mbit/s");
}

TEST(QuantityTexts, SizesDurationsAndBitrates) {
  // Below 1048576 bytes the text has two decimals, so 1048575 rounds up to "1.00 MB."; from there
  // on it is a whole number with the fraction cut off, so 1572864 (1.5 times as much) gives "1
  // MB.". Negative sizes fall below the limit and keep the decimals. The int64_t in the last row
  // is needed because 5 << 40 does not fit an int.
  const std::vector<std::pair<int64_t, const char*>> sizes = {
      {0, "0.00 MB."},          {524288, "0.50 MB."},   {1048575, "1.00 MB."}, {1048576, "1 MB."},
      {1572864, "1 MB."},       {-1048576, "-1.00 MB."}, {int64_t{5} << 40, "5242880 MB."},
  };
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(size_to_mb_text(bytes), text) << bytes;

  // Minutes, hours and years start only at one and a half units: 90 s, 5400 s and 47304000 s (1.5
  // * 31536000). Counts are cut off, not rounded: 5399 / 60 is 89.98 and gives 89, and 47303999 /
  // 2628000 is just under 18 and gives 17. A negative duration has no text but "-".
  const std::vector<std::pair<int64_t, const char*>> durations = {
      {-1, "-"},
      {0, "0 Second(s)"},
      {89, "89 Second(s)"},
      {90, "1 Minute(s)"},
      {5399, "89 Minute(s)"},
      {5400, "1 Hour(s)"},
      {108000, "1 Day(s)"},
      {2591999, "29 Day(s)"},
      // From 30 days on months; a month is 2,628,000 s, yet never "0 Month(s)".
      {2592000, "1 Month(s)"},
      {2627999, "1 Month(s)"},
      {2628000 * 2, "2 Month(s)"},
      {47303999, "17 Month(s)"},
      {47304000, "1 Year(s)"},
      {31536000LL * 40, "40 Year(s)"},
  };
  for (const auto& [seconds, text] : durations) EXPECT_EQ(duration_to_text(seconds), text) << seconds;

  // The unit is chosen from the raw number before rounding. So 1199999 still counts as kbps and
  // prints as "1200.00 kbps", while one bit more switches to "1.20  mbps".
  const std::vector<std::pair<int64_t, const char*>> bitrates = {
      {0, "0 bps"},
      {9999, "9999 bps"},
      {10000, "10.00 kbps"},
      {1199999, "1200.00 kbps"},
      {1200000, "1.20  mbps"},
      {25000000, "25.00  mbps"},
  };
  for (const auto& [bits, text] : bitrates) EXPECT_EQ(bitrate_to_text(bits), text) << bits;
}

// ---------------------------------------------------------------------------

class TFixedClock : public IReferenceTimeProvider {
public:
  // An empty value makes a provider that is installed but cannot tell the time, which is a
  // different case from having no provider.
  explicit TFixedClock(std::optional<int64_t> now) : now_(now) {}
  bool unix_now(int64_t& unix_seconds) override {
    if (!now_) return false;
    unix_seconds = *now_;
    return true;
  }
  bool datetime_now(std::chrono::system_clock::time_point& datetime) override {
    if (!now_) return false;
    datetime = std::chrono::system_clock::time_point(std::chrono::seconds(*now_));
    return true;
  }
  void reset_reference() override {}

private:
  std::optional<int64_t> now_;
};

TEST(ReferenceTime, ProviderFirstThenTheModesFallback) {
  // A provider without time must lead to the same fallbacks as no provider, so both runs share the
  // same expectations.
  for (const bool with_silent_provider : {false, true}) {
    SCOPED_TRACE(with_silent_provider ? "provider without time" : "no provider");
    auto previous = set_reference_time_provider(
        with_silent_provider ? std::make_shared<TFixedClock>(std::nullopt) : nullptr);
    EXPECT_EQ(reference_unix_time(rtem_return_zero), 0);
    // The local clock may tick during the call, so the result is held between a reading before and
    // one after it instead of being compared with a single value.
    const int64_t before = std::time(nullptr);
    const int64_t local = reference_unix_time(rtem_return_localclock);
    EXPECT_GE(local, before);
    EXPECT_LE(local, static_cast<int64_t>(std::time(nullptr)));
    // A try block is used to check the message as well as the type. The line after the call is
    // reached only if nothing was thrown.
    try {
      reference_unix_time(rtem_raise_exception);
      ADD_FAILURE() << "no exception";
    } catch (const EZuvException& e) {
      EXPECT_STREQ(e.what(), "Reference time is not available");
    }
    // Restoring inside the loop matters for the code below, which expects to find no provider
    // installed.
    set_reference_time_provider(previous);
  }

  auto clock = std::make_shared<TFixedClock>(1700000000);
  EXPECT_EQ(set_reference_time_provider(clock), nullptr);
  // Once the provider has a time, the mode has no effect; even the raising mode returns normally.
  for (auto mode : {rtem_return_localclock, rtem_raise_exception, rtem_return_zero})
    EXPECT_EQ(reference_unix_time(mode), 1700000000);
  // The setter hands back the provider it replaces, here the same object, and the null leaves the
  // process without one for the tests that follow.
  EXPECT_EQ(set_reference_time_provider(nullptr), clock);
}

// ---------------------------------------------------------------------------

TEST(TargetPlatform, NamesAndParsing) {
  EXPECT_EQ(ETartgetPlatformHelper::Current(), targetplatform_linux64);
  EXPECT_EQ(ETartgetPlatformHelper::getAsString(ETartgetPlatformHelper::Current()), "linux64");

  // Letter case is ignored, but the text is neither trimmed nor guessed at: " win" with its
  // leading space and "macos" both give the unknown target, although "win" and "MAC" are accepted.
  const std::vector<std::pair<const char*, ETargetPlatform>> parsed = {
      {"MAC", targetplatform_mac64},         {"macos", targetplatform_unknown},
      {"CuRrEnT", targetplatform_linux64},   {"Linux", targetplatform_linux64},
      {"win", targetplatform_win64},         {"win64arm", targetplatform_win64arm},
      {"ANDROID64", targetplatform_android64}, {"independant", targetplatform_independant},
      {"", targetplatform_unknown},          {" win", targetplatform_unknown},
  };
  for (const auto& [text, expected] : parsed) {
    // No row expects win32, so a parser that left the target untouched on bad text would be
    // noticed.
    ETargetPlatform target = targetplatform_win32;
    ETartgetPlatformHelper::setAsString(target, text);
    EXPECT_EQ(target, expected) << text;
  }

  EXPECT_EQ(ETartgetPlatformHelper::getAsString(targetplatform_unknown), "");
  EXPECT_EQ(ETartgetPlatformHelper::Description(targetplatform_unknown), "");
  EXPECT_EQ(ETartgetPlatformHelper::Description(targetplatform_linux64arm), "Linux (ARM 64 bits)");
  // Values outside the enumeration are cast in on purpose: a target then has an empty name,
  // whereas a platform or an architecture gives "-".
  EXPECT_EQ(ETartgetPlatformHelper::getAsString(static_cast<ETargetPlatform>(200)), "");
  EXPECT_EQ(TPlatformHelper::ToString(pfMacOS), "macos");
  EXPECT_EQ(TPlatformHelper::ToString(static_cast<TOSPlatform>(99)), "-");
  EXPECT_EQ(TArchHelper::ToString(arIntelX64), "intel_x64");
  EXPECT_EQ(TArchHelper::ToString(static_cast<TOSArchitecture>(99)), "-");
}

TEST(TargetPlatform, OperatingSystemPairs) {
  struct Pair {
    TOSPlatform platform;
    TOSArchitecture architecture;
    std::optional<ETargetPlatform> target;
  };
  // An empty target marks a pair that has no counterpart, such as macOS on 32-bit Intel, and for
  // which the conversion must fail.
  const std::vector<Pair> pairs = {
      {pfWindows, arIntelX86, targetplatform_win32}, {pfWindows, arARM64, targetplatform_win64arm},
      {pfMacOS, arIntelX64, targetplatform_mac64},   {pfLinux, arARM64, targetplatform_linux64arm},
      {pfMacOS, arIntelX86, std::nullopt},           {pfWinRT, arIntelX64, std::nullopt},
      {pfiOS, arIntelX64, std::nullopt},             {pfLinux, arARM32, std::nullopt},
  };
  for (const auto& p : pairs) {
    // No pair maps to this start value, so finding it again after a failed conversion proves that
    // the out value was not written.
    ETargetPlatform target = targetplatform_independant;
    EXPECT_EQ(ETartgetPlatformHelper::FromTOSVersion(target, p.platform, p.architecture), p.target.has_value());
    EXPECT_EQ(target, p.target.value_or(targetplatform_independant));
    if (p.target) {
      TOSPlatform platform{};
      TOSArchitecture architecture{};
      // Converting back must give the pair the row started from, so the two directions have to be
      // changed together.
      EXPECT_TRUE(ETartgetPlatformHelper::ToTOSVersion(*p.target, platform, architecture));
      EXPECT_EQ(platform, p.platform);
      EXPECT_EQ(architecture, p.architecture);
    }
  }
  // These two targets name no operating system. The conversion that can report failure does so and
  // leaves the platform as it was, while the single getters have no way to fail and answer Linux
  // and x64.
  for (auto target : {targetplatform_unknown, targetplatform_independant}) {
    TOSPlatform platform = pfWinRT;
    TOSArchitecture architecture = arARM32;
    EXPECT_FALSE(ETartgetPlatformHelper::ToTOSVersion(target, platform, architecture));
    EXPECT_EQ(platform, pfWinRT);
    EXPECT_EQ(ETartgetPlatformHelper::Platform(target), pfLinux);
    EXPECT_EQ(ETartgetPlatformHelper::Architecture(target), arIntelX64);
  }
}

// ---------------------------------------------------------------------------

struct StorageEvent {
  EStorageOperation op;
  TInstanceRef old_value;
  TInstanceRef new_value;
};

TEST(InstanceStore, EventsOnChangesOnly) {
  TGPStorage store;
  std::vector<StorageEvent> events;
  // The event stores its own copies of both references, so the instances can still be compared
  // after the store has replaced or removed them.
  auto record = [&](EStorageOperation op, const TInstanceRef& o, const TInstanceRef& n) {
    events.push_back({op, o, n});
  };
  auto a = std::make_shared<int>(1);
  auto b = std::make_shared<int>(2);
  const std::type_index key = typeid(int);

  // All three calls use one key. The first finds nothing and reports an add with a null old value,
  // the second brings the same pointer, and the third reports a replacement with both values.
  store.Add_instance(key, a, record);
  store.Add_instance(key, a, record);  // the same instance: no event
  store.Add_instance(key, b, record);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].op, op_add);
  EXPECT_EQ(events[0].old_value, nullptr);
  EXPECT_EQ(events[0].new_value, a);
  EXPECT_EQ(events[1].op, op_replace);
  EXPECT_EQ(events[1].old_value, a);
  EXPECT_EQ(events[1].new_value, b);

  TInstanceRef found;
  EXPECT_TRUE(store.find_instance(key, found));
  EXPECT_EQ(found, b);
  EXPECT_TRUE(store.remove_instance(key));
  EXPECT_FALSE(store.remove_instance(key));
  EXPECT_EQ(events.size(), 2u) << "removing raises no event";
  // Seeded with an instance other than the removed one, so that a failed lookup which cleared or
  // changed it would show.
  found = a;
  EXPECT_FALSE(store.find_instance(key, found));
  EXPECT_EQ(found, a) << "a failed lookup leaves the out value";
}

TEST(InstanceStore, StoreWideEventAndClearNewestFirst) {
  // Declared outside the block because the store's destructor still raises events that write to
  // it.
  std::vector<std::pair<EStorageOperation, int>> seen;
  {
    TGPStorage store;
    // Events run outside the lock: they may use the store.
    store.set_OnStorageEvent([&](EStorageOperation op, const TInstanceRef& o, const TInstanceRef& n) {
      TInstanceRef probe;
      // The result does not matter, only that the call returns: with an ordinary mutex held during
      // the event, it would block here.
      store.find_instance(typeid(int), probe);
      // A removal carries its instance in the old value, and an add in the new one.
      const auto& value = op == op_remove ? o : n;
      seen.push_back({op, *static_cast<int*>(value.get())});
    });
    // The keys are only labels here: each instance is an int whatever type its key names, which is
    // why the handler can cast them all to int.
    store.Add_instance(typeid(int), std::make_shared<int>(1), nullptr);
    store.Add_instance(typeid(double), std::make_shared<int>(2), nullptr);
    store.Add_instance(typeid(char), std::make_shared<int>(3), nullptr);
    // Removes 3, 2 and 1, the reverse of the order in which they were added. The store stays
    // usable afterwards, as the next add shows.
    store.clear();
    store.Add_instance(typeid(long), std::make_shared<int>(4), nullptr);
  }  // the destructor clears what is left
  const std::vector<std::pair<EStorageOperation, int>> expected = {
      {op_add, 1},    {op_add, 2},    {op_add, 3}, {op_remove, 3},
      {op_remove, 2}, {op_remove, 1}, {op_add, 4}, {op_remove, 4},
  };
  EXPECT_EQ(seen, expected);
}

// ---------------------------------------------------------------------------

TEST(Locale, InvariantWords) {
  TLocaleDataStrings words;
  words.init_invariant();
  EXPECT_EQ(words.lcid, 1033);
  // Month and minute differ only in the case of the letter, so these characters must not be
  // compared without regard to case.
  EXPECT_EQ(words.durations_chars[dt_month], u'M');
  EXPECT_EQ(words.durations_chars[dt_min], u'm');
  EXPECT_EQ(words.durations_many[dt_year], "years");
  EXPECT_EQ(words.size_bytes[cst_giga], "gB");
  EXPECT_EQ(words.bits_per_sec[cst_kilo], "kb/s");
}

// Restores the locale variables and the database built from them.
class EnvironmentScope : public testing::TEnvironmentScope {
public:
  EnvironmentScope() : TEnvironmentScope({"LC_ALL", "LC_MESSAGES", "LANG"}) {}
  // This body runs before the base class destructor, so the database is dropped while the test's
  // variables are still set. That does no harm, since a new one is built only at the next use.
  ~EnvironmentScope() { set_international(nullptr); }
};

TEST(Locale, UserDefaultFromTheEnvironment) {
  // The encoding after "." and the modifier after "@" are cut off. "C", "POSIX" and an empty name
  // stand for no particular language and become en_US, also with an encoding behind them.
  const std::vector<std::pair<const char*, const char*>> names = {
      {"fr_FR.UTF-8", "fr_FR"}, {"de_CH@euro", "de_CH"}, {"C", "en_US"},
      {"POSIX", "en_US"},       {"C.UTF-8", "en_US"},    {"", "en_US"},
      {"pt", "pt"},
  };
  for (const auto& [posix, id] : names) EXPECT_EQ(locale_id_from_posix(posix), id) << posix;

  EnvironmentScope environment;
  // An empty LC_ALL counts as not set, so LC_MESSAGES decides, and LANG gets its turn only once
  // that is removed.
  setenv("LC_ALL", "", 1);
  setenv("LC_MESSAGES", "de_DE.UTF-8", 1);
  setenv("LANG", "fr_FR.UTF-8", 1);
  EXPECT_EQ(user_default_locale_id(), "de_DE");
  unsetenv("LC_MESSAGES");
  EXPECT_EQ(user_default_locale_id(), "fr_FR");

  set_international(nullptr);  // the next use builds a database from this environment
  const auto db = international();
  const auto user = db->user_default();
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user->language_code(), "fr-FR");
  EXPECT_EQ(user->iso639_1_lang_code(), "fr");
  EXPECT_EQ(user->iso3166_country_code(), "FR");
  EXPECT_TRUE(user->user_default());

  std::shared_ptr<ILocale> found;
  ASSERT_TRUE(db->find("en-US", found, set_of<EIntlSearchCriterias>(sc_lang_code)));
  EXPECT_EQ(found->platform_langid(), "en_US");
  EXPECT_EQ(found->windows_lcid(), 1033);
  EXPECT_FALSE(found->user_default());
  // The search also takes the underscore form, even in parentheses, and finds the same locale as
  // "en-US".
  ASSERT_TRUE(db->find("(en_US)", found, set_of<EIntlSearchCriterias>(sc_lang_code)));
  EXPECT_EQ(found->platform_langid(), "en_US");
  EXPECT_FALSE(db->find("xx-YY", found, set_of<EIntlSearchCriterias>(sc_lang_code)));
  // Unlike the instance store, a failed search here clears the out value, so an earlier result
  // must not be expected to survive it.
  EXPECT_EQ(found, nullptr);

  // The pass-through translator names the user's locale.
  std::shared_ptr<ILocale> locale;
  EXPECT_FALSE(translator_locale(locale));
  // Compares pointers: the translator must hand out the database's own object and not an equal
  // copy.
  EXPECT_EQ(locale, user);
}

}  // namespace
}  // namespace zuv
