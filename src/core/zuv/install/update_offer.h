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
//   is offered. An engine pack's entries lie in the request's
//   "target_directory" when it names one.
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

// The flavours an "update_flavor" text names (its words, case counts).
EUpdateFlavors offered_update_flavors(const std::string& update_flavor);

// Judges the signed "have_update" answer `answer` with its install list
// `items` against the request `question` of the product `product` (empty:
// any product); `why` says why it was refused or is not newer, or which
// flavours a taken answer leaves out. `taken`, when given, receives the
// list to install of a taken answer: the entries of the flavours taken and
// those of none, the first entry always (without what it would install when
// its flavour is left out).
EOfferVerdict judge_update_offer(const TpostParams& answer, const std::vector<TInstallItem>& items,
                                 const TUpdateQuestion& question, const std::string& product, std::string& why,
                                 std::vector<TInstallItem>* taken = nullptr);

}  // namespace zuv
