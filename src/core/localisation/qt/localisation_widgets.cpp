/*
 * Lets the property adapter read and write the texts of three widget kinds as plain string
 * vectors. Each registration joins a type test, a reader and a writer; reader and writer use their
 * cast unchecked, so the test must have accepted the object first. Entries are matched by position
 * alone.
 */
#include "core/localisation/qt/localisation_widgets.h"

#include <QComboBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSignalBlocker>

#include <mutex>

#include "core/localisation/localisation_properties.h"

namespace zuv {

namespace {

template <class W>
std::function<bool(QObject*)> is_a() {
  // Subclasses of W pass too; a null object gives false.
  return [](QObject* object) { return qobject_cast<W*>(object) != nullptr; };
}

}  // namespace

void install_widget_localisation() {
  static std::once_flag once;
  std::call_once(once, [] {
    register_entries_adapter(TEntriesAdapter{
        is_a<QComboBox>(),
        [](QObject* object) {
          auto* combo = qobject_cast<QComboBox*>(object);
          std::vector<std::string> entries;
          for (int i = 0; i < combo->count(); ++i) entries.push_back(combo->itemText(i).toStdString());
          return entries;
        },
        [](QObject* object, const std::vector<std::string>& entries) {
          auto* combo = qobject_cast<QComboBox*>(object);
          // Changing the current item's text would otherwise emit currentTextChanged, as if the
          // selection had changed.
          const QSignalBlocker quiet(combo);
          // The shorter side sets the limit: with 3 items and 2 entries, the third item keeps its
          // text. Renaming in place keeps the selection and item data.
          for (int i = 0; i < combo->count() && static_cast<size_t>(i) < entries.size(); ++i)
            combo->setItemText(i, QString::fromStdString(entries[static_cast<size_t>(i)]));
        }});
    register_entries_adapter(TEntriesAdapter{
        is_a<QListWidget>(),
        [](QObject* object) {
          auto* list = qobject_cast<QListWidget*>(object);
          std::vector<std::string> entries;
          for (int i = 0; i < list->count(); ++i) entries.push_back(list->item(i)->text().toStdString());
          return entries;
        },
        [](QObject* object, const std::vector<std::string>& entries) {
          auto* list = qobject_cast<QListWidget*>(object);
          const QSignalBlocker quiet(list);
          for (int i = 0; i < list->count() && static_cast<size_t>(i) < entries.size(); ++i)
            list->item(i)->setText(QString::fromStdString(entries[static_cast<size_t>(i)]));
        }});
    register_entries_adapter(TEntriesAdapter{
        is_a<QPlainTextEdit>(),
        [](QObject* object) {
          const QString text = qobject_cast<QPlainTextEdit*>(object)->toPlainText();
          std::vector<std::string> lines;
          // Splitting an empty text would yield one empty line instead of none.
          if (text.isEmpty()) return lines;
          for (const QString& line : text.split(QLatin1Char('\n'))) lines.push_back(line.toStdString());
          return lines;
        },
        [](QObject* object, const std::vector<std::string>& lines) {
          QStringList text;
          for (const std::string& line : lines) text.push_back(QString::fromStdString(line));
          // Unlike the item loops, this replaces the whole text, so the line count may change,
          // undo history is lost and textChanged is emitted.
          qobject_cast<QPlainTextEdit*>(object)->setPlainText(text.join(QLatin1Char('\n')));
        }});
  });
}

}  // namespace zuv
