// What an offer of the update service must be for the program or the
// install engine to take it.
//
// An answer echoes nothing of the request it answers: a signed answer made
// for another computer, another product or another search would verify as
// well as the right one. It is bound to the request by what it names:
// - every field of the request that the answer names as well holds the value
//   the request sent ("rr_version" aside: the answer's is its entries' own);
// - the product it names ("product_name") is this one (case ignored);
// - it offers at least one flavour ("update_flavor": "version", "engine",
//   "lang"), and only flavours the request asked for ("t": "have_update"
//   any, "have_version" the program, "have_engine" the engine pack,
//   "have_lang" the language pack; a request without "t" asks for any);
// - every entry belongs to an offered flavour by its action words:
//   "txapply" to the language pack, "untar" to the engine pack,
//   "auto_update", "install", "install_full", "installer" and "sfx" to the
//   program; an entry that names none of them belongs to whichever flavour
//   is offered;
// - it names its product ("product_name") and each flavour by its exact word;
// - every entry of the engine pack, and every folder an "untar" of its
//   scripts unpacks into, lies in the engine folder (the request's
//   "target_directory"), and every entry of the language pack in the
//   translations folder (path_in_folder: compared name by name, no "." or
//   ".." part, no link on the way); a flavour whose folder is not known has
//   no entry to install.
// Then each flavour it offers is taken when it brings something newer than
// what the request says is installed: the program's "FileVersion" against
// the answer's "product_version"; the engine pack, the lowest version of the
// engine's executables ("<name>_v" beside "<name>_h"), and the language
// pack, its "translation_rev", against each of their entries'
// "file_version" (an answer that offers one flavour alone may leave it to
// its "product_version"; one that offers more must name it, or is refused).
// An engine or language pack offered without an entry brings nothing. A
// flavour of which the request names no installed version (nothing is
// installed, or what is there is too damaged to tell its version) takes any
// version, the same one included. The answer is taken when one flavour is;
// the others are left out.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/platform/result.h"
#include "core/zuv/install/install_item.h"
#include "core/zuv/install/update_interfaces.h"
#include "core/zuv/install/zuv_online_params.h"

namespace zuv {

// The fields of a request to the update service as it sent them, by name.
using TUpdateQuestion = std::map<std::string, std::string>;

enum class EOfferVerdict : uint8_t {
  ov_taken,      // the offer answers the request and brings something newer
  ov_not_newer,  // it answers the request, but nothing it offers is newer
  ov_refused,    // it does not answer the request
};

// The flavours an "update_flavor" text names: its words (split at blanks,
// commas and semicolons) "version", "engine" and "lang", case counting.
EUpdateFlavors offered_update_flavors(const std::string& update_flavor);

// The flavours the action words of an entry's scripts belong to (none for
// an entry that names no such word).
EUpdateFlavors install_entry_flavors(const TInstallItem& item);

// What a path names for path_in_folder: a file (below the folder; its own
// name may be a link, which the file replaces), a folder to write in (the
// folder itself or below; not a link), or either.
enum class EPathRole : uint8_t { pr_file, pr_folder, pr_either };

// Whether `path` lies in `folder`: both absolute without "." or ".." parts,
// the path's names those of the folder and more (or none more, for a folder),
// and nothing that exists on the way below the folder a link or a file. A
// success, or why not ("lies outside ...", "passes through the link ...").
TResult path_in_folder(const std::string& path, const std::string& folder, EPathRole role);

// Judges the signed "have_update" answer `answer` with its install list
// `items` against the request `question` of the product `product` (empty:
// any product the answer names); `why` says why it was refused or is not
// newer, or which flavours a taken answer leaves out. `translations_folder`
// is where language packs go (empty: nowhere). `taken`, when given,
// receives the list to install of a taken answer: the entries of the
// flavours taken and those of none, the first entry always (without what it
// would install when its flavour is left out); `taken_folders`, when given,
// the folders each of those entries must lie in (the engine folder for one
// of the engine pack, the translations folder for one of the language pack;
// none for the others).
EOfferVerdict judge_update_offer(const TpostParams& answer, const std::vector<TInstallItem>& items,
                                 const TUpdateQuestion& question, const std::string& product, std::string& why,
                                 std::vector<TInstallItem>* taken = nullptr,
                                 const std::string& translations_folder = std::string(),
                                 std::vector<std::vector<std::string>>* taken_folders = nullptr);

}  // namespace zuv
