/*
 * Keeps flag pictures in memory under their ids and finds them by language. The ids come from the
 * locale database; the pictures come from the program's resources or a folder of PNG files.
 * Construction loads nothing, so lookups fail until update_flags has run, directly or through
 * set_flags_folder. The loaded set can be written back to the folder as PNG files with a resource
 * script.
 */
#include "core/qt/country_flags.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>

#include "core/files/atomic_file.h"
#include "core/text/format.h"
#include "core/text/international.h"
#include "core/files/path_utils.h"

namespace zuv {

namespace {

QString qtext(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The picture of a flag id: the program's resource, else the file in the folder.
QPixmap load_flag(const QString& id, const std::string& folder) {
  // A resource that exists but does not load falls through to the file. A null picture tells
  // update_flags to skip the id.
  QPixmap picture;
  const QString resource = QStringLiteral(":/flags/") + id;
  if (QFile::exists(resource) && picture.load(resource)) return picture;
  const std::string file = TPath::Combine(folder, id.toStdString() + ".png");
  if (TPath::FileExists(file) && picture.load(qtext(file))) return picture;
  return QPixmap();
}

}  // namespace

TFlagsImageList::TFlagsImageList(std::shared_ptr<IInternational> database)
    : Finternational(database ? std::move(database) : international()) {}

// An empty id and three special ones borrow another picture: "419" gives "mx", while an id such as
// "de" stays as it is.
std::string TFlagsImageList::flag_picture_id(std::string_view lang_flag_id) {
  if (lang_flag_id.empty() || lang_flag_id == "001") return "un";
  if (lang_flag_id == "029") return "ag";
  if (lang_flag_id == "419") return "mx";
  return std::string(lang_flag_id);
}

void TFlagsImageList::set_flags_folder(std::string_view folder) {
  // Setting the same folder again does not rescan it; call update_flags to pick up files added
  // since. A folder that does not exist is still remembered, and build_rc can create it.
  if (folder == Fflags_folder) return;
  Fflags_folder = folder;
  if (!Fflags_folder.empty() && TPath::DirExists(Fflags_folder)) update_flags();
}

int32_t TFlagsImageList::update_flags() {
  int32_t added = 0;
  for (const auto& locale : Finternational->AsArray()) {
    const QString id = qtext(flag_picture_id(locale->lang_flag_id()));
    // Locales may share an id, and the first picture loaded stays. A repeated call therefore adds
    // and counts only new ids, and tries again those that had no picture.
    if (Fflags.contains(id)) continue;
    const QPixmap picture = load_flag(id, Fflags_folder);
    if (picture.isNull()) continue;
    Fnames.append(id);
    Fflags.insert(id, picture);
    ++added;
  }
  return added;
}

// On false, `item` keeps its old value.
bool TFlagsImageList::FindFlag(std::string_view lang, QPixmap& item) const {
  std::shared_ptr<ILocale> locale;
  if (!Finternational->find(lang, locale, set_of<EIntlSearchCriterias>(sc_iso639_1, sc_iso639_2))) return false;
  const auto it = Fflags.constFind(qtext(locale->lang_flag_id()));
  if (it == Fflags.constEnd()) return false;
  item = it.value();
  return true;
}

// Writes one line per loaded flag, such as de RCDATA "de.png", and the PNG files that are missing;
// existing ones are left alone. The script is saved last, so a picture that fails leaves the
// script unwritten.
bool TFlagsImageList::build_rc() const {
  if (!Fflags_folder.empty() && !TPath::DirExists(Fflags_folder) && !TPath::ForceDirectories(Fflags_folder))
    return false;
  std::string script;
  for (const QString& id : Fnames) {
    const std::string name = id.toStdString();
    script += zuv::format("%s RCDATA \"%s.png\"", name, name) + "\n";
    const std::string file = TPath::Combine(Fflags_folder, name + ".png");
    if (TPath::FileExists(file)) continue;
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !Fflags.value(id).save(&buffer, "PNG")) return false;
    if (!TAtomicFileWriter::try_save(file, std::string_view(png.constData(), static_cast<size_t>(png.size()))).ok())
      return false;
  }
  return TAtomicFileWriter::try_save(TPath::Combine(Fflags_folder, "flags_list.rc"), script).ok();
}

// Copies the pictures and their order but not the folder or the database. A null source empties
// the list.
void TFlagsImageList::Assign(const TFlagsImageList* Source) {
  if (!Source) {
    Fnames.clear();
    Fflags.clear();
    return;
  }
  if (Source == this) return;
  Fnames = Source->Fnames;
  Fflags = Source->Fflags;
}

}  // namespace zuv
