// Originals, references, translated items and the originals store.
//
// An original is one English text of the user interface: a string property
// of a component, or a literal of the source code found by the maker's
// scanner. Its identifier is the MD5 of its lines unless one was given.
#pragma once

#include <QVariant>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/exceptions.h"
#include "core/localisation/localisation_interfaces.h"

class QObject;

namespace zuv {

// Broken translation data: a corrupt original, an unknown flag, a conflicting
// identifier.
class ETranslationError : public EZuvException {
public:
  using EZuvException::EZuvException;
};

// One literal found by the source scanner.
struct TCapturedEntity {
  std::string content;
  int32_t start_pos = 0;
  int32_t next_pos = 0;
  uint32_t line = 0;
  uint32_t col = 0;

  // Splits the content at its first "=" or ":" outside double quotes; key and
  // value trimmed and unquoted. False when there is no separator.
  bool is_key_value(std::string& key, std::string& value) const;
  // The identifier digest of the content with every CR and LF removed.
  std::string content_MD5() const;
};

// MD5 of the lines' UTF-8 bytes, one after the other, in lower-case hex.
std::string lines_digest(const std::vector<std::string>& lines);

// Factories of references.
struct TOriginalReference {
  static IOriginalReferencePtr Create();
  // lss_stylebook when `is_style`, else lss_component; the size is the
  // instance's "size" property when it has one.
  static IOriginalReferencePtr CreateFromComponent(QObject* instance, std::string_view unit_name,
                                                   std::string_view qualified_name, std::string_view prop_path,
                                                   int64_t revision, bool is_style);
  // lss_code at "line,column"; the text is not stored.
  static IOriginalReferencePtr CreateFromSourceCode(std::string_view text, std::string_view unit_name, int32_t line,
                                                    int32_t column, int64_t revision);
};

// Factories of originals and the flag analysis.
struct TOriginalItem {
  static IOriginalItemPtr Create();
  // Raises ETranslationError("Corrupt original file") for no object or one
  // that is not an object.
  static IOriginalItemPtr CreateFromJSON(const TJson* object);
  static IOriginalItemPtr CreateFromValue(const QVariant& value, ETranslationFlags flags, int64_t revision);
  // Raises ETranslationError for an unknown flag word under "flags=".
  static IOriginalItemPtr CreateFromCapture(const TCapturedEntity& capture, const std::vector<std::string>& annotations,
                                            std::string_view unit_name, int64_t revision);
  // The flags found in the text added to `flags`.
  static ETranslationFlags AnalyseFlags(std::string_view text, ETranslationFlags flags);
};

// Leading "-", "+" and blanks stripped ("-" toggles removal), the rest
// looked up in the flag-word table; false (flags unchanged) when unknown.
bool parse_flag_word(std::string_view word, ETranslationFlags& flags);
// "tf_var_printf,tf_logging" (ordinal order; empty for no flag).
std::string translation_flags_to_text(ETranslationFlags flags);
// The reverse; raises ETranslationError for an unknown name.
ETranslationFlags translation_flags_from_text(std::string_view text);

// The component's objectName(), or "@" + its class name when it has none.
std::string object_name(QObject* object);
// The names of the object and its parents joined by ".", up to the
// top-level window (or, with `stop_at_form_boundary`, up to a parent named
// "FormBoundary" or "ControlForm"); empty when a name is empty.
std::string qualified_name(QObject* object, bool stop_at_form_boundary);
// The object's "styleName" property; empty for none.
std::string style_name_of(QObject* object);

// A translated item of `parent` for `original`; the caller attaches it.
ITranslatedItemPtr new_localised_item(const std::shared_ptr<ITranslationInternal>& parent,
                                      const IOriginalItemPtr& original);
// HMAC-SHA1 of the lines (concatenated) under `key`, lower-case hex.
std::string translated_lines_signature(std::string_view key, const std::vector<std::string>& lines);
// The value of the first "name=value" line whose name matches (ASCII case
// ignored), trimmed.
bool find_line_value(const std::vector<std::string>& lines, std::string_view name, std::string& value);

// A new, empty originals store forwarding to `localiser` (may be nullptr),
// which it does not keep alive.
std::shared_ptr<INakedOriginalProvider> new_naked_original_provider(
    std::shared_ptr<IComponentLocaliser> localiser = nullptr);

}  // namespace zuv
