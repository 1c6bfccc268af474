/*
 * Holds the translated side of a text: an item ties translated lines, with their revision, quality
 * and signature, to an original and to the translation that owns it. It judges from these whether
 * the lines may be shown, and writes either them or the original's text into properties of live
 * objects. Once attached, the item and its original point at each other until clear() parts them.
 * The item's mutex is not recursive, so methods copy fields out under it and call the original or
 * the parent after releasing it.
 */
#include <QObject>

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "core/crypto/hash_hmac.h"
#include "core/text/encodings.h"
#include "core/text/guarded_fields.h"
#include "core/text/format.h"
#include "core/localisation/localisation_available.h"
#include "core/localisation/localisation_core.h"
#include "core/localisation/localisation_json.h"
#include "core/localisation/localisation_properties.h"
#include "core/text/utils_bytestring.h"
#include "core/text/utils_html.h"
#include "core/text/utils_regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace zuv {

using namespace localisation_json;

namespace {

std::string join(const std::vector<std::string>& lines, const std::string& separator) {
  return TRawByteStringHelper::Join(lines, separator);
}

// The link targets of an HTML text, sorted.
std::vector<std::string> link_targets(std::string_view html) {
  // Without PCRE2's search for the first letter: caseless, it looks for
  // both "h" and "H" to the end of the text at every search, and a text that
  // lacks one of them costs the square of its length over all its links.
  static const TPcreRegex href(R"re(href\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>"']+)))re",
                               PCRE2_CASELESS | PCRE2_NO_START_OPTIMIZE, PCRE2_NOTEMPTY);
  std::vector<std::string> targets;
  href.for_each_match(html, [&](const std::vector<std::string>& groups) {
    // The alternation fills at most one of the three groups, for a double-quoted, single-quoted or
    // bare value, so joining them yields the target: href='a' gives "" + "a" + "".
    targets.push_back(groups[1] + groups[2] + groups[3]);
  });
  // Sorting makes the comparison in links_kept() blind to the order of the links; duplicates stay,
  // so their number still counts.
  std::sort(targets.begin(), targets.end());
  return targets;
}

// A translated item. Its fields are guarded by its own mutex: the parser's
// loading thread fills items while the GUI thread reads them.
class TlocalisedItem final : public ITranslatedItemInternal, public std::enable_shared_from_this<TlocalisedItem> {
public:
  TlocalisedItem(const std::shared_ptr<ITranslationInternal>& parent, const IOriginalItemPtr& original)
      : FParent(parent), FOriginal(original) {}

  bool is_up_to_date() override {
    IOriginalItemPtr original = get_original();
    return original && revision() >= original->revision();
  }
  std::string original_id() override {
    IOriginalItemPtr original = get_original();
    return original ? original->id() : "[NO_TRANSLATION]";
  }
  std::shared_ptr<ILocale> locale() override {
    auto parent = translation();
    return parent ? parent->locale() : nullptr;
  }
  std::shared_ptr<ITranslationInternal> translation() override {
    std::lock_guard g(Flock);
    return FParent.lock();
  }
  IOriginalItemPtr original() override { return get_original(); }
  int64_t revision() override { return get_locked(Flock, Frevision); }
  // Revision 0 reads as the original's text. Revision and lines are copied under one lock so that
  // they belong together; line_break() takes the same mutex and so has to wait until the block has
  // ended.
  std::string text() override {
    int64_t rev;
    std::vector<std::string> lines;
    {
      std::lock_guard g(Flock);
      rev = Frevision;
      lines = FText;
    }
    if (rev != 0) return join(lines, line_break());
    IOriginalItemPtr original = get_original();
    return original ? original->as_string() : "";
  }
  std::vector<std::string> lines() override { return get_locked(Flock, FText); }
  // The order of the tests decides. A missing original leaves no flags to check, so it ends the
  // matter early; only positive revisions reach the signature check and, after it, the link check.
  ETranslationAvailability availability() override {
    int64_t rev;
    bool has_lines;
    {
      std::lock_guard g(Flock);
      rev = Frevision;
      has_lines = !FText.empty();
    }
    if (rev == 0) return translation_unavailable;
    if (!get_original()) return translation_available;
    if (rev < 0) return has_lines ? translation_need_update : translation_unavailable;
    if (!check_signature()) return translation_need_signature;
    return links_kept() ? translation_available : translation_unavailable;
  }
  int32_t quality() override { return get_locked(Flock, Fquality); }
  void set_quality(int32_t value) override { set_locked(Flock, Fquality, value); }
  void set_revision(int64_t value) override { set_locked(Flock, Frevision, value); }
  // Only an array original has its text split, at the translation's line break: with "\n", "a\nb"
  // becomes two lines there and stays one otherwise. Revision and signature are not touched, so a
  // sensitive item needs update_signature() afterwards.
  void set_text(std::string_view value) override {
    IOriginalItemPtr original = get_original();
    const bool array = original && original->is_array();
    const std::string separator = array ? line_break() : std::string("\n");
    std::vector<std::string> lines;
    if (!value.empty()) {
      // An empty separator would be found again and again without moving start, and the loop would
      // not end; the text then stays one line.
      if (array && !separator.empty()) {
        size_t start = 0;
        for (;;) {
          const size_t at = value.find(separator, start);
          lines.emplace_back(value.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
          if (at == std::string_view::npos) break;
          start = at + separator.size();
        }
      } else {
        lines.emplace_back(value);
      }
    }
    std::lock_guard g(Flock);
    FText = std::move(lines);
  }
  void set_lines(const std::vector<std::string>& value) override { set_locked(Flock, FText, value); }
  std::string format_text(std::span<const TVarRec> args) override { return zuv::format(text(), args); }

  void apply_translation(TTranslationStats& stats) override {
    IOriginalItemPtr original = get_original();
    if (!original) {
      ++stats.orphan_translation;
      return;
    }
    switch (availability()) {
      case translation_need_signature: ++stats.need_signature_count; break;
      case translation_available: ++stats.available_count; break;
      default: ++stats.unavailable_count;
    }
    bool has_component_ref = false;
    std::vector<IOriginalReferencePtr> bound;
    for (const IOriginalReferencePtr& ref : original->internal_references()) {
      if (ref->instance()) bound.push_back(ref);
      if (ref->source() == lss_component || ref->source() == lss_stylebook) has_component_ref = true;
    }
    for (const IOriginalReferencePtr& ref : bound) {
      if (apply_translation_to_instance(ref->instance(), ref->prop_name()))
        ++stats.applied_reference_count;
      else
        ++stats.failed_reference_count;
    }
    // Counts an original that a component or stylebook refers to while no object is bound; one
    // referenced from source code alone is left out.
    if (bound.empty() && has_component_ref) ++stats.unreferenced_original;
  }

  // Writes the original's text when the translation may not be used, so the object does not keep
  // the text of an earlier language.
  bool apply_translation_to_instance(QObject* instance, std::string_view prop_path) override {
    IOriginalItemPtr original = get_original();
    if (!original || !instance) return false;
    const bool own = availability() == translation_available;
    const std::string value = own ? text() : original->as_string();
    const std::vector<std::string> lines = own ? this->lines() : original->as_array();
    return write_localised_property(instance, prop_path, value, lines, has_flag(original->flags(), tf_html));
  }

  // Either embeds the whole original under "orig" or names it by id under "otid"; load_json()
  // takes both forms. The original is read before Flock is taken, so the two locks are not nested.
  TJson build_json(bool with_original) override {
    IOriginalItemPtr original = get_original();
    TJson o = TJson::object();
    if (original) {
      if (with_original)
        o["orig"] = original->build_json(true);
      else
        o["otid"] = original->id();
    }
    std::lock_guard g(Flock);
    if (Frevision != 0) o["revn"] = Frevision;
    if (Fquality != 0) o["q"] = Fquality;
    o["trad"] = FText;
    if (!FSignature.empty()) o["sign"] = FSignature;
    return o;
  }

  // Returns the number of usable lines: an array original of 3 strings with 2 translated lines
  // gives 2, an original that cannot be found gives 0, and a null object gives -1.
  int32_t load_json(const TJson* object) override {
    if (!object) return -1;
    IOriginalItemPtr original;
    int32_t provisional = 0;
    if (const TJson* orig = get_object(*object, "orig")) {
      original = TOriginalItem::CreateFromJSON(orig);
    } else {
      auto parent = translation();
      const std::string otid = get_string(*object, "otid");
      if (parent && !otid.empty()) parent->FindOriginalByID(otid, original);
    }
    if (original) provisional = original->string_count();
    std::vector<std::string> lines;
    for (const std::string& raw : get_strings(*object, "trad")) {
      std::string decoded;
      decode_escaped_string(raw, decoded);
      lines.push_back(std::move(decoded));
    }
    const int32_t count = static_cast<int32_t>(lines.size());
    {
      std::lock_guard g(Flock);
      FOriginal = original;
      Frevision = get_int(*object, "revn");
      FText = std::move(lines);
      FSignature = get_string(*object, "sign");
      Fquality = get_int32(*object, "q");
    }
    // Attached only once complete, so that a reader never sees half an item.
    if (original) original->attach_translation(shared_from_this());
    return std::min(provisional, count);
  }

  // Breaks the cycle of strong pointers between item and original. FOriginal is moved out under
  // the lock, and detach_translation() follows after it because the original takes its own lock
  // there.
  void clear() override {
    IOriginalItemPtr original;
    {
      std::lock_guard g(Flock);
      FParent.reset();
      original = std::exchange(FOriginal, nullptr);
    }
    if (original) original->detach_translation(shared_from_this());
  }

  std::string signature() override { return get_locked(Flock, FSignature); }
  void set_signature(std::string_view value) override { set_locked(Flock, FSignature, value); }
  // Passes when there is nothing to check: no original, no tf_sensitive flag, or no global parser
  // to supply the key. A sensitive item with an empty signature fails.
  bool check_signature() override {
    IOriginalItemPtr original = get_original();
    if (!original) return true;
    std::shared_ptr<ITranslationParser> parser;
    if (!has_flag(original->flags(), tf_sensitive) || !global_translation_parser(parser)) return true;
    const std::string stored = signature();
    if (stored.empty()) return false;
    return equal_caseless_constant_time(stored, translated_lines_signature(parser->sensitive_key(), lines()));
  }
  void update_signature() override {
    IOriginalItemPtr original = get_original();
    std::shared_ptr<ITranslationParser> parser;
    if (!original || !has_flag(original->flags(), tf_sensitive) || !global_translation_parser(parser)) return;
    set_signature(translated_lines_signature(parser->sensitive_key(), lines()));
  }
  // Gives the original's text for a positive revision that is not available. A negative revision
  // still gives the item's own lines, and revision 0 falls back inside text().
  std::string effective_text() override {
    IOriginalItemPtr original = get_original();
    if (original && revision() > 0 && availability() != translation_available) return original->as_string();
    return text();
  }

private:
  IOriginalItemPtr get_original() {
    std::lock_guard g(Flock);
    return FOriginal;
  }
  // Locks Flock through translation(), so it must not be called with the lock held.
  std::string line_break() {
    auto parent = translation();
    return parent ? parent->line_break() : std::string("\n");
  }
  // For an HTML original whose links must stay: the translation keeps the
  // original's link targets.
  bool links_kept() {
    IOriginalItemPtr original = get_original();
    const ETranslationFlags flags = original->flags();
    if (!has_flag(flags, tf_html) || !has_flag(flags, tf_keep_links)) return true;
    // Targets may move but not change, vanish or multiply: links a, b match b, a, but not a, a, b.
    return link_targets(original->as_string()) == link_targets(join(lines(), "\n"));
  }

  std::shared_mutex Flock;
  std::weak_ptr<ITranslationInternal> FParent;
  IOriginalItemPtr FOriginal;
  // 0 means not translated, a negative value a translation in need of an update, and a positive
  // one is compared with the original's revision.
  int64_t Frevision = 0;
  std::vector<std::string> FText;
  std::string FSignature;
  int32_t Fquality = 0;
};

}  // namespace

ITranslatedItemPtr new_localised_item(const std::shared_ptr<ITranslationInternal>& parent,
                                      const IOriginalItemPtr& original) {
  return std::make_shared<TlocalisedItem>(parent, original);
}

std::string translated_lines_signature(std::string_view key, const std::vector<std::string>& lines) {
  std::string message;
  for (const std::string& line : lines) message += line;
  // Checking and signing both build their message here, so a change to it would invalidate the
  // signatures already stored.
  return bytes_to_hex(hmac_sha1(key, message));
}

}  // namespace zuv
