/*
 * Turns event kinds into captions and back through one table indexed by ordinal, parses LK_ names
 * through the enum's type description, and casts the object an exception carries to a requested
 * interface.
 */
#include "core/log/log_interfaces.h"

#include <array>

namespace zuv {

namespace {

// Entries follow the Tlog_kind ordinals; leaving one out would still compile, shift the later
// captions and make back() empty.
constexpr std::array<std::string_view, kLogKindCount> kCaptions = {
    "------------", "Group",   "Show Stopper", "Critical",     "Exception", "Error", "Warning",
    "Hint",         "Important", "Info",       "Verbose", "Very Verbose", "Debug",     "Unknown",
};

// Bytes outside a to z pass unchanged whatever the locale.
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

}  // namespace

std::string log_kind_caption(Tlog_kind kind) {
  const auto ordinal = static_cast<size_t>(kind);
  return std::string(ordinal < kCaptions.size() ? kCaptions[ordinal] : kCaptions.back());
}

Tlog_kind log_kind_from_caption(std::string_view text) {
  // Ends at ordinal 12, so "Unknown" matches no entry and gets LK_UNDEFINED from the fallback.
  for (size_t i = 0; i <= static_cast<size_t>(Tlog_kind::LK_DEBUG); ++i)
    if (same_ignoring_ascii_case(kCaptions[i], text)) return static_cast<Tlog_kind>(i);
  return Tlog_kind::LK_UNDEFINED;
}

bool ConvertFromStr(Tlog_kind& kind, std::string_view S) {
  // "LK_" alone passes this test but equals no name below, so it still fails.
  if (S.size() < 3 || !same_ignoring_ascii_case(S.substr(0, 3), "LK_")) return false;
  for (const TEnumValue& v : type_info_of<Tlog_kind>().enum_values) {
    if (same_ignoring_ascii_case(v.name, S)) {
      kind = static_cast<Tlog_kind>(v.ord_value);
      return true;
    }
  }
  return false;
}

std::shared_ptr<ILogCategory> ELogEngineException::log_category() const { return view<ILogCategory>(); }
std::shared_ptr<ILogContext> ELogEngineException::log_context() const { return view<ILogContext>(); }
std::shared_ptr<ILogTextFormatEntry> ELogEngineException::log_text_format_entry() const {
  return view<ILogTextFormatEntry>();
}
std::shared_ptr<ILogGroup> ELogEngineException::log_group() const { return view<ILogGroup>(); }
std::shared_ptr<ILogRoot> ELogEngineException::log_root() const { return view<ILogRoot>(); }
// A group answers here too, because ILogGroup derives from ILogEvent; a null flog_object yields
// nullptr.
std::shared_ptr<ILogEvent> ELogEngineException::log_event() const { return view<ILogEvent>(); }

}  // namespace zuv
