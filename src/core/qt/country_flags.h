// TFlagsImageList: one flag picture per language flag id of the locale
// database, loaded from the program's Qt resources (":/flags/<id>") or from
// "<id>.png" files in a flags folder, and the flag of a language.
//
// Flag ids are the locales' lang_flag_id with "" and "001" shown as "un",
// "029" as "ag" and "419" as "mx" (flag_picture_id). FindFlag looks ids up as
// the locale gives them, without these replacements.
//
// The list holds QPixmaps: it lives on the GUI thread, like any picture, and
// needs a QGuiApplication.
#pragma once

#include <QHash>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/text/core_interfaces.h"

namespace zuv {

class TFlagsImageList {
public:
  // Over the process-wide locale database unless another one is given.
  explicit TFlagsImageList(std::shared_ptr<IInternational> database = nullptr);

  // The folder of flag files. Setting another folder that exists loads its
  // flags (update_flags); a folder that does not exist is only stored.
  const std::string& flags_folder() const { return Fflags_folder; }
  void set_flags_folder(std::string_view folder);

  // Adds the flag of every locale not held yet whose picture can be loaded;
  // the number added.
  int32_t update_flags();
  // The flag of a language (found by its ISO 639 code); false when the
  // language or its flag is not there.
  bool FindFlag(std::string_view lang, QPixmap& item) const;
  // Writes every flag missing from the flags folder as "<id>.png" and the
  // resource list "flags_list.rc" (lines `<id> RCDATA "<id>.png"`); the folder
  // is created when needed (an empty folder is the current one). False when
  // the folder cannot be created or a file cannot be written.
  bool build_rc() const;
  // Makes the flags those of `Source`, in its order (nullptr: none).
  void Assign(const TFlagsImageList* Source);

  // The flag ids held, in the order added.
  const QStringList& names() const { return Fnames; }
  // The picture of a flag id; a null pixmap when the list has none.
  QPixmap picture(const QString& id) const { return Fflags.value(id); }

  // The picture id of a language flag id.
  static std::string flag_picture_id(std::string_view lang_flag_id);

private:
  std::shared_ptr<IInternational> Finternational;
  std::string Fflags_folder;
  QStringList Fnames;               // flag ids in the order added
  QHash<QString, QPixmap> Fflags;   // flag id → picture at scale 1
};

}  // namespace zuv
