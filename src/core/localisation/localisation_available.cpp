/*
 * Derives from a translation entry the values a language list needs: a settings key, a sort
 * number, a completion ratio, a caption and an age comparison. The entry functions read only their
 * argument and branch on its source. The public channel test is shared by the sort key, the public
 * check and the caption, so these three agree on what counts as public. Separately, one
 * process-wide parser pointer sits behind a mutex and is reached through its setter and getter.
 */
#include "core/localisation/localisation_available.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "core/files/path_platform.h"

namespace zuv {

namespace {

// One day is 86,400,000 ms.
constexpr double kOneMillisecond = 1.0 / 86400000.0;

// A function-local static is built on first use, so the lock also works during static
// initialisation of other units.
std::mutex& holder_mutex() {
  static std::mutex m;
  return m;
}
// Touch the returned reference only while holder_mutex() is held.
std::shared_ptr<ITranslationParser>& holder() {
  static std::shared_ptr<ITranslationParser> parser;
  return parser;
}

}  // namespace

// The result describes `other` relative to this entry. Channels are not compared.
ETranslationComparisonResult TTranslationAvailable::compare(const TTranslationAvailable& other,
                                                            bool same_source) const {
  // Locales are compared by pointer, so two separate objects for the same language count as
  // different.
  if (lang != other.lang || (same_source && source != other.source)) return txc_different;
  const double delta = other.timestamp - timestamp;
  // Timestamps count days as floating point, so a gap of up to one millisecond counts as equal.
  if (std::fabs(delta) <= kOneMillisecond) return txc_same;
  return delta < 0 ? txc_older : txc_newer;
}

std::string translation_source_text(ETranslationSource source) {
  switch (source) {
    case txsrc_resource: return "resource";
    case txsrc_local_file: return "local file";
    case txsrc_online: return "online";
  }
  return "";
}

std::string source_reference_text(ESourceReference source) {
  static const char* const kTexts[] = {"unspecified", "component", "stylebook", "code"};
  return static_cast<size_t>(source) < std::size(kTexts) ? kTexts[source] : "unknown";
}

// The table is indexed by ordinal and must follow the enum's order: tf_html is 6 and gives "html".
std::string translation_flag_text(ETranslationFlag flag) {
  static const char* const kTexts[] = {"array",     "multiline", "font",    "printf",
                                       "environment", "variables", "html",  "keep links",
                                       "markdown",  "logging",   "important", "sensitive"};
  return static_cast<size_t>(flag) < std::size(kTexts) ? kTexts[flag] : "unknown";
}

std::string translation_key(const TTranslationAvailable& entry) {
  if (!entry.lang) return "";
  const std::string code = entry.lang->language_code();
  switch (entry.source) {
    case txsrc_resource: return code + "|resource";
    case txsrc_local_file: return code + "|local";
    // An empty channel is written as "public", so both spellings give the same key.
    case txsrc_online: return code + "|" + (entry.channel.empty() ? std::string("public") : entry.channel);
  }
  return "";
}

// The source picks a block of 0x10000 and the locale orders within it: a local entry with sort id
// 5 gives 0x20005. Groups stay apart only while sort ids lie within 0 to 0xFFFF.
int32_t translation_sort_key(const TTranslationAvailable& entry) {
  int32_t base = 0x40000;
  switch (entry.source) {
    case txsrc_online: base = is_public_channel(entry.channel) ? 0x10000 : 0; break;
    case txsrc_local_file: base = 0x20000; break;
    case txsrc_resource: base = 0x30000; break;
  }
  return base + (entry.lang ? entry.lang->sort_id() : 0xF000);
}

float translation_completion(const TTranslationAvailable& entry) {
  // Avoids dividing by zero; otherwise 3 of 4 gives 0.75, and 5 of 4 is clamped to 1.
  if (entry.or_count == 0) return 0.0f;
  const float ratio = static_cast<float>(entry.tx_count) / static_cast<float>(entry.or_count);
  return std::clamp(ratio, 0.0f, 1.0f);
}

// The match is case-sensitive, so "Public" counts as a named channel.
bool is_public_channel(const std::string& channel) { return channel.empty() || channel == "public"; }

bool translation_is_public(const TTranslationAvailable& entry) {
  return entry.source != txsrc_online || is_public_channel(entry.channel);
}

std::string short_date_text(TDateTime date, bool with_time) {
  struct timespec ts{};
  datetime_to_timespec(ts, true, date);
  // ICU's UDate is milliseconds since the Unix epoch; the integer division drops anything finer.
  const UDate when = static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec / 1000000);
  std::unique_ptr<icu::DateFormat> formatter(
      with_time ? icu::DateFormat::createDateTimeInstance(icu::DateFormat::kShort, icu::DateFormat::kShort)
                : icu::DateFormat::createDateInstance(icu::DateFormat::kShort));
  if (!formatter) return "";
  icu::UnicodeString text;
  formatter->format(when, text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string translation_display_text(const TTranslationAvailable& entry) {
  if (!entry.lang) return "";
  const std::string language = entry.lang->lang_usr();
  const std::string country = entry.lang->country_usr();
  const double percent = 100.0 * translation_completion(entry);
  switch (entry.source) {
    case txsrc_resource:
      return translate_fmt("%s,%s (internal) - %s - %.1f%%", language, country, short_date_text(entry.timestamp, false),
                           percent);
    case txsrc_local_file:
      return translate_fmt("%s,%s (local) - %s - %.1f%%", language, country, short_date_text(entry.timestamp, false),
                           percent);
    case txsrc_online:
      if (is_public_channel(entry.channel))
        return translate_fmt("%s,%s (public) - %s - %.1f%%", language, country,
                             short_date_text(entry.timestamp, false), percent);
      // A named channel shows the time as well, but neither country nor completion.
      return translate_fmt("%s (%s) - %s", language, entry.channel, short_date_text(entry.timestamp, true));
  }
  return "";
}

void set_global_translation_parser(std::shared_ptr<ITranslationParser> parser) {
  std::shared_ptr<ITranslationParser> old;
  {
    // The old parser is only moved out under the lock. Were its destructor to run here and call
    // back into these functions, the non-recursive mutex would deadlock.
    std::lock_guard guard(holder_mutex());
    old = std::exchange(holder(), std::move(parser));
  }
  // `old` is released here, outside the lock.
}

bool global_translation_parser(std::shared_ptr<ITranslationParser>& parser) {
  std::lock_guard guard(holder_mutex());
  // Copying the shared pointer under the lock keeps the parser alive for the caller even if
  // another thread replaces it. With none held, the caller's pointer is reset to null.
  parser = holder();
  return parser != nullptr;
}

}  // namespace zuv
