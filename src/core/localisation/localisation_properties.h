// The property adapter: reads and writes the texts of a component through
// its Qt meta-object properties, by the property names of the captured
// references.
//
// A path is a property name or a dotted path whose leading parts name
// properties holding QObjects. The last part goes through a fixed alias
// table first:
//   Text → text            TextPrompt → placeholderText
//   Caption → title (when the object has one, as group boxes do), else windowTitle
//   Hint → toolTip         HTMLText → text, HTMLHint → toolTip (rich text)
//   Items, Strings, Lines → the entries of combo boxes, list widgets and
//                           plain-text edits (adapters registered by
//                           core/localisation/qt)
//   ShowHint → whether toolTip is not empty (read only)
//   Font → font
// Any other name is a Qt property name. Kinds handled: text properties,
// string lists (QStringList properties and the entries above) and fonts
// (QFont, written from "Family=", "Size=", "Style=[bold,italic,...]" lines).
#pragma once

#include <QByteArray>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QObject;

namespace zuv {

// The entries of one kind of list-like component.
struct TEntriesAdapter {
  // True for the objects this adapter serves.
  std::function<bool(QObject*)> handles;
  std::function<std::vector<std::string>(QObject*)> read;
  // Replaces the entries, keeping their count.
  std::function<void(QObject*, const std::vector<std::string>&)> write;
};
// Adds an adapter; later ones are asked first.
void register_entries_adapter(TEntriesAdapter adapter);

enum class ELocalisedPropertyKind { none, text, string_list, entries, font, show_hint, object, other };

struct TLocalisedProperty {
  QObject* object = nullptr;   // the object that has the property
  QByteArray name;             // the Qt property name
  ELocalisedPropertyKind kind = ELocalisedPropertyKind::none;
  bool rich_text = false;      // HTMLText, HTMLHint
  bool writable = false;
};

// Resolves the path on the instance; false when a part is missing or a
// leading part does not hold an object.
bool resolve_localised_property(QObject* instance, std::string_view path, TLocalisedProperty& property);

// The property's lines (one for a text); false when it cannot be read.
bool read_localised_property(QObject* instance, std::string_view path, std::vector<std::string>& lines);

// Writes a translation: `text` into a text property (HTML-escaped into a
// rich-text one unless `text_is_html`), `lines` into string lists, entries
// and fonts. False when the property is missing or not writable; raises
// EAssertionFailed for a property of another kind ("ToDo: Handle specific
// object class", "ToDo: apply specific type").
bool write_localised_property(QObject* instance, std::string_view path, const std::string& text,
                              const std::vector<std::string>& lines, bool text_is_html);

}  // namespace zuv
