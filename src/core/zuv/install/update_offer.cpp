#include "core/zuv/install/update_offer.h"

#include <array>
#include <utility>

#include "core/text/format.h"
#include "core/text/utils_bytestring.h"
#include "core/text/utils_versions.h"

namespace zuv {

namespace {

using F = EUpdateFlavor;
constexpr std::array<F, 3> kFlavors{F::update_new_version, F::update_enginepack, F::update_langpack};

const char* flavor_name(F flavor) {
  switch (flavor) {
    case F::update_new_version: return "the program";
    case F::update_enginepack: return "the engine pack";
    case F::update_langpack: return "the language pack";
  }
  return "";
}

// What the request's "t" asks for.
bool asked_flavors(const TUpdateQuestion& question, EUpdateFlavors& asked) {
  const auto t = question.find("t");
  const std::string word = t == question.end() ? std::string("have_update") : t->second;
  if (word == "have_update") asked = {F::update_new_version, F::update_enginepack, F::update_langpack};
  else if (word == "have_version") asked = {F::update_new_version};
  else if (word == "have_engine") asked = {F::update_enginepack};
  else if (word == "have_lang") asked = {F::update_langpack};
  else return false;
  return true;
}

// The flavours the action words of an entry's scripts belong to.
EUpdateFlavors entry_flavors(const TInstallItem& item) {
  EUpdateFlavors flavors;
  for (const std::string* script : {&item.pre_action, &item.ok_action, &item.ko_action}) {
    size_t pos = 0;
    while (pos < script->size()) {
      const size_t end = std::min(script->find_first_of(" ,\t", pos), script->size());
      std::string word = script->substr(pos, end - pos);
      pos = end + 1;
      if (word.size() >= 2 && word.front() == '"' && word.back() == '"') word = word.substr(1, word.size() - 2);
      if (word == "txapply") flavors.include(F::update_langpack);
      if (word == "untar") flavors.include(F::update_enginepack);
      if (word == "auto_update" || word == "install" || word == "install_full" || word == "installer" ||
          word == "sfx")
        flavors.include(F::update_new_version);
    }
  }
  return flavors;
}

bool inside(const std::string& path, std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return path.starts_with(folder + "/");
}

// What the request says is installed of `flavor`; empty when it names none.
std::string installed_version(const TUpdateQuestion& question, F flavor) {
  const auto field = [&](const std::string& name) {
    const auto it = question.find(name);
    return it == question.end() ? std::string() : it->second;
  };
  switch (flavor) {
    case F::update_new_version: return field("FileVersion");
    case F::update_langpack: return field("translation_rev");
    case F::update_enginepack: {
      // The oldest of the engine's executables; one of unknown version makes
      // the engine's unknown.
      std::string lowest;
      for (const auto& [name, value] : question) {
        if (!name.ends_with("_v") || !question.contains(name.substr(0, name.size() - 2) + "_h")) continue;
        if (value.empty()) return {};
        if (lowest.empty() || compare_versions(value, lowest) < 0) lowest = value;
      }
      return lowest;
    }
  }
  return {};
}

}  // namespace

EUpdateFlavors offered_update_flavors(const std::string& update_flavor) {
  EUpdateFlavors flavors;
  if (update_flavor.find("version") != std::string::npos) flavors.include(F::update_new_version);
  if (update_flavor.find("engine") != std::string::npos) flavors.include(F::update_enginepack);
  if (update_flavor.find("lang") != std::string::npos) flavors.include(F::update_langpack);
  return flavors;
}

EOfferVerdict judge_update_offer(const TpostParams& answer, const std::vector<TInstallItem>& items,
                                 const TUpdateQuestion& question, const std::string& product, std::string& why,
                                 std::vector<TInstallItem>* taken) {
  why.clear();
  const auto refused = [&why](std::string text) {
    why = std::move(text);
    return EOfferVerdict::ov_refused;
  };
  const auto value = [&answer](const std::string& name) {
    std::string text;
    answer.ReadStrParam(name, text);
    return text;
  };

  // What the answer names of the request is what the request sent.
  for (const auto& [name, sent] : question) {
    std::string named;
    if (name == "rr_version" || !answer.ReadStrParam(name, named) || named == sent) continue;
    return refused(zuv::format("it answers another request (%s \"%s\", not \"%s\")", name, named, sent));
  }
  const std::string named_product = TRawByteStringHelper::Trim(value("product_name"));
  if (!product.empty() && !named_product.empty() && ascii_lower(named_product) != ascii_lower(product))
    return refused(zuv::format("it offers another product (%s)", named_product));

  EUpdateFlavors asked;
  if (!asked_flavors(question, asked)) return refused("the search asked for nothing it knows");
  const EUpdateFlavors offered = offered_update_flavors(value("update_flavor"));
  if (offered.empty()) return refused("it names nothing it offers");
  for (const F flavor : kFlavors)
    if (offered.contains(flavor) && !asked.contains(flavor))
      return refused(zuv::format("it offers %s, which the search did not ask for", std::string(flavor_name(flavor))));

  // Each entry belongs to an offered flavour; a lone flavour takes the
  // entries that name no action of any.
  F lone = F::update_new_version;
  int offered_count = 0;
  for (const F flavor : kFlavors)
    if (offered.contains(flavor)) lone = flavor, ++offered_count;
  const auto target_directory = question.find("target_directory");
  std::vector<std::pair<const TInstallItem*, EUpdateFlavors>> belonging;
  for (const TInstallItem& item : items) {
    EUpdateFlavors flavors = entry_flavors(item);
    for (const F flavor : kFlavors)
      if (flavors.contains(flavor) && !offered.contains(flavor))
        return refused(zuv::format("its entry \"%s\" belongs to %s, which it does not offer", item.target_path,
                                   std::string(flavor_name(flavor))));
    if (flavors.empty() && offered_count == 1) flavors.include(lone);
    if (flavors.contains(F::update_enginepack) && target_directory != question.end() &&
        !target_directory->second.empty() && !inside(item.target_path, target_directory->second))
      return refused(zuv::format("its engine pack entry \"%s\" lies outside the engine folder \"%s\"",
                                 item.target_path, target_directory->second));
    belonging.emplace_back(&item, flavors);
  }

  // Each flavour is judged on its own: taken when it brings something newer
  // than what is installed. The program's version is the answer's
  // "product_version"; an entry of the engine or the language pack names its
  // own "file_version", which only a lone flavour may leave to the answer's
  // "product_version".
  const std::string product_version = TRawByteStringHelper::Trim(value("product_version"));
  EUpdateFlavors newer;
  std::string left_out;
  const auto leave_out = [&left_out](std::string text) { left_out += (left_out.empty() ? "" : "; ") + text; };
  for (const F flavor : kFlavors) {
    if (!offered.contains(flavor)) continue;
    const std::string installed = installed_version(question, flavor);
    std::vector<std::string> versions;
    if (flavor == F::update_new_version) {
      versions.push_back(product_version);
    } else {
      for (const auto& [item, flavors] : belonging) {
        if (!flavors.contains(flavor)) continue;
        const std::string own = TRawByteStringHelper::Trim(item->file_version);
        if (own.empty() && offered_count > 1)
          return refused(zuv::format("its entry \"%s\" of %s names no file_version", item->target_path,
                                     std::string(flavor_name(flavor))));
        versions.push_back(own.empty() ? product_version : own);
      }
      if (versions.empty()) {
        leave_out(zuv::format("it lists nothing of %s", std::string(flavor_name(flavor))));
        continue;
      }
    }
    // Nothing installed (or too damaged to tell): any version.
    bool all_newer = true;
    for (const std::string& version : versions) {
      if (installed.empty() || (!version.empty() && compare_versions(version, installed) > 0)) continue;
      all_newer = false;
      leave_out(zuv::format("the version of %s offered (%s) is not newer than the one installed (%s)",
                            std::string(flavor_name(flavor)), version.empty() ? std::string("none named") : version,
                            installed));
      break;
    }
    if (all_newer) newer.include(flavor);
  }
  why = left_out;
  if (newer.empty()) return EOfferVerdict::ov_not_newer;
  if (taken) {
    // The entries of the flavours taken, and those of none; the first entry
    // carries the answer's own fields and stays, emptied of what it would
    // install of a flavour left out.
    taken->clear();
    for (size_t i = 0; i < belonging.size(); ++i) {
      const auto& [item, flavors] = belonging[i];
      bool keep = true;
      for (const F flavor : kFlavors)
        if (flavors.contains(flavor) && !newer.contains(flavor)) keep = false;
      if (keep) {
        taken->push_back(*item);
      } else if (i == 0) {
        TInstallItem header;
        header.id = item->id;
        header.rr_version = item->rr_version;
        header.release_note = item->release_note;
        taken->push_back(std::move(header));
      }
    }
  }
  return EOfferVerdict::ov_taken;
}

}  // namespace zuv
