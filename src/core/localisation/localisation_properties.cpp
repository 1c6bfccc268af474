/*
 * Turns a property path such as "Caption" or "label.Text" into a concrete Qt property on a
 * concrete QObject, then reads or writes its texts. Reading and writing both start with the same
 * resolve step, which yields the target object, the real property name, a kind and a writable
 * flag; the kind then selects the branch. List-like components have no single property for their
 * entries, so they go through a process-wide adapter list guarded by a shared mutex. Adapters must
 * be registered before a path that needs them is resolved.
 */
#include "core/localisation/localisation_properties.h"

#include <QFont>
#include <QMetaProperty>
#include <QObject>
#include <QStringList>
#include <QVariant>

#include <mutex>
#include <shared_mutex>

#include "core/text/exceptions.h"
#include "core/localisation/localisation_core.h"
#include "core/text/utils_bytestring.h"
#include "core/text/utils_text_numbers.h"

namespace zuv {

namespace {

// A function-local static is built on first use, so an adapter may be registered even during
// static initialisation elsewhere.
std::shared_mutex& adapters_lock() {
  static std::shared_mutex m;
  return m;
}
// Hold adapters_lock() while using the returned reference: shared to walk the list, exclusive to
// add to it.
std::vector<TEntriesAdapter>& adapters() {
  static std::vector<TEntriesAdapter> list;
  return list;
}

bool find_entries_adapter(QObject* object, TEntriesAdapter& adapter) {
  std::shared_lock guard(adapters_lock());
  // Walking backwards lets a later, more specific adapter override an earlier one. The `handles`
  // callbacks run under the shared lock, so they must not register adapters.
  for (auto it = adapters().rbegin(); it != adapters().rend(); ++it)
    if (it->handles && it->handles(object)) {
      // Copied out, so that the caller can run `read` and `write` after the lock is released.
      adapter = *it;
      return true;
    }
  return false;
}

// Finds declared properties, inherited ones included, but not dynamic ones; a missing name gives
// an invalid QMetaProperty.
QMetaProperty meta_property(QObject* object, const char* name) {
  const QMetaObject* meta = object->metaObject();
  const int index = meta->indexOfProperty(name);
  return index < 0 ? QMetaProperty() : meta->property(index);
}

// Escaping comes first, or the inserted line breaks would be escaped too: "a<b\nc" becomes
// "a&lt;b<br>c".
QString rich_text_of_plain(const std::string& text) {
  QString html = QString::fromStdString(text).toHtmlEscaped();
  html.replace(QLatin1Char('\n'), QLatin1String("<br>"));
  return html;
}

bool parse_number(const std::string& text, double& value) { return text_to_float(text, value); }

// Changes only the attributes whose lines are present. A Style line sets all four flags at once:
// "Style=[bold]" turns bold on and italic, underline and strikeout off.
void apply_font_lines(QFont& font, const std::vector<std::string>& lines) {
  std::string value;
  if (find_line_value(lines, "Family", value)) font.setFamily(QString::fromStdString(value));
  double size = 0;
  if (find_line_value(lines, "Size", value) && parse_number(value, size) && size > 0) font.setPointSizeF(size);
  if (find_line_value(lines, "Style", value)) {
    auto has = [&](const char* word) { return value.find(word) != std::string::npos; };
    font.setBold(has("bold"));
    font.setItalic(has("italic"));
    font.setUnderline(has("underline"));
    font.setStrikeOut(has("strikeout"));
  }
}

}  // namespace

void register_entries_adapter(TEntriesAdapter adapter) {
  std::unique_lock guard(adapters_lock());
  adapters().push_back(std::move(adapter));
}

// On false, `property` may be partly filled and must not be used.
bool resolve_localised_property(QObject* instance, std::string_view path, TLocalisedProperty& property) {
  property = TLocalisedProperty();
  const std::vector<std::string> parts = TRawByteStringHelper::Split(std::string(path), ".");
  if (!instance || parts.empty()) return false;
  QObject* object = instance;
  // Follows every part but the last: for "a.b.Text", `a` is read from the instance and `b` from
  // the object found there. A null pointer on the way ends the search.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const QMetaProperty p = meta_property(object, parts[i].c_str());
    if (!p.isValid() || !(p.metaType().flags() & QMetaType::PointerToQObject)) return false;
    object = p.read(object).value<QObject*>();
    if (!object) return false;
  }
  const std::string& last = parts.back();
  property.object = object;
  QByteArray name = QByteArray::fromStdString(last);
  if (last == "Text") {
    name = "text";
  } else if (last == "TextPrompt") {
    name = "placeholderText";
  } else if (last == "Caption") {
    name = meta_property(object, "title").isValid() ? "title" : "windowTitle";
  } else if (last == "Hint") {
    name = "toolTip";
  } else if (last == "HTMLText" || last == "HTMLHint") {
    name = last == "HTMLText" ? "text" : "toolTip";
    property.rich_text = true;
  } else if (last == "Font") {
    name = "font";
  } else if (last == "Items" || last == "Strings" || last == "Lines") {
    TEntriesAdapter adapter;
    if (!find_entries_adapter(object, adapter)) return false;
    // The name stays the alias, such as "Items", which need not be a Qt property; entries are
    // reached through the adapter only.
    property.name = name;
    property.kind = ELocalisedPropertyKind::entries;
    property.writable = true;
    return true;
  } else if (last == "ShowHint") {
    if (!meta_property(object, "toolTip").isValid()) return false;
    property.name = "toolTip";
    property.kind = ELocalisedPropertyKind::show_hint;
    // `writable` stays false, which makes a write to ShowHint return false.
    return true;
  }
  const QMetaProperty p = meta_property(object, name.constData());
  if (!p.isValid()) return false;
  property.name = name;
  property.writable = p.isWritable();
  const QMetaType type = p.metaType();
  switch (type.id()) {
    case QMetaType::QString: property.kind = ELocalisedPropertyKind::text; break;
    case QMetaType::QStringList: property.kind = ELocalisedPropertyKind::string_list; break;
    case QMetaType::QFont: property.kind = ELocalisedPropertyKind::font; break;
    default:
      // Pointer types registered for QObject classes have no fixed id to switch on, so the type
      // flag identifies them.
      property.kind = (type.flags() & QMetaType::PointerToQObject) ? ELocalisedPropertyKind::object
                                                                    : ELocalisedPropertyKind::other;
  }
  return true;
}

bool read_localised_property(QObject* instance, std::string_view path, std::vector<std::string>& lines) {
  TLocalisedProperty p;
  if (!resolve_localised_property(instance, path, p)) return false;
  // An unresolved path leaves the caller's lines untouched; a later failure leaves them empty.
  lines.clear();
  switch (p.kind) {
    case ELocalisedPropertyKind::text:
      lines.push_back(p.object->property(p.name.constData()).toString().toStdString());
      return true;
    case ELocalisedPropertyKind::string_list:
      for (const QString& s : p.object->property(p.name.constData()).toStringList()) lines.push_back(s.toStdString());
      return true;
    case ELocalisedPropertyKind::entries: {
      TEntriesAdapter adapter;
      if (!find_entries_adapter(p.object, adapter)) return false;
      lines = adapter.read(p.object);
      return true;
    }
    case ELocalisedPropertyKind::show_hint:
      lines.emplace_back(p.object->property("toolTip").toString().isEmpty() ? "False" : "True");
      return true;
    case ELocalisedPropertyKind::font: {
      auto original = TOriginalItem::CreateFromValue(p.object->property(p.name.constData()), 0, 0);
      lines = original->as_array();
      return true;
    }
    default: return false;
  }
}

bool write_localised_property(QObject* instance, std::string_view path, const std::string& text,
                              const std::vector<std::string>& lines, bool text_is_html) {
  TLocalisedProperty p;
  // Read-only properties stop here, so the assertions below concern writable ones only.
  if (!resolve_localised_property(instance, path, p) || !p.writable) return false;
  QObject* object = p.object;
  switch (p.kind) {
    case ELocalisedPropertyKind::text: {
      const QString value = p.rich_text && !text_is_html ? rich_text_of_plain(text) : QString::fromStdString(text);
      return object->setProperty(p.name.constData(), value);
    }
    case ELocalisedPropertyKind::string_list: {
      QStringList list = object->property(p.name.constData()).toStringList();
      // Overlays line by line and keeps the count: with three items and two lines, the third item
      // keeps its text, and surplus lines are ignored.
      for (qsizetype i = 0; i < list.size() && static_cast<size_t>(i) < lines.size(); ++i)
        list[i] = QString::fromStdString(lines[static_cast<size_t>(i)]);
      return object->setProperty(p.name.constData(), list);
    }
    case ELocalisedPropertyKind::entries: {
      TEntriesAdapter adapter;
      if (!find_entries_adapter(object, adapter)) return false;
      // Starts from the current entries because `write` expects the same count back.
      std::vector<std::string> entries = adapter.read(object);
      for (size_t i = 0; i < entries.size() && i < lines.size(); ++i) entries[i] = lines[i];
      adapter.write(object, entries);
      return true;
    }
    case ELocalisedPropertyKind::font: {
      // Starts from the current font, so attributes without a line survive.
      QFont font = object->property(p.name.constData()).value<QFont>();
      apply_font_lines(font, lines);
      return object->setProperty(p.name.constData(), font);
    }
    case ELocalisedPropertyKind::object: ZUV_ASSERT(false, "ToDo: Handle specific object class"); break;
    default: ZUV_ASSERT(false, "ToDo: apply specific type");
  }
  return false;
}

}  // namespace zuv
