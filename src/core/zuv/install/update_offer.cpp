#include "core/zuv/install/update_offer.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "core/notifications/notif_actions.h"
#include "core/text/format.h"
#include "core/zuv/install/installer_actions.h"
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

// The names of an absolute path, empty ones dropped; false for a path that
// is not absolute or has a "." or ".." part.
bool path_parts(std::string_view path, std::vector<std::string_view>& parts) {
  parts.clear();
  if (path.empty() || path.front() != '/') return false;
  size_t pos = 1;
  while (pos <= path.size()) {
    const size_t end = std::min(path.find('/', pos), path.size());
    const std::string_view part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part == "." || part == "..") return false;
    if (!part.empty()) parts.push_back(part);
  }
  return true;
}

// The folders an "untar" of the entry's scripts unpacks into, as the action
// reads its word and the one after it.
std::vector<std::string> untar_destinations(const TInstallItem& item) {
  std::vector<std::string> folders;
  for (const std::string* script : {&item.pre_action, &item.ok_action, &item.ko_action}) {
    const std::vector<std::string> words = split_action_words(*script);
    for (size_t i = 0; i < words.size(); ++i)
      if (words[i] == "untar") folders.push_back(untar_destination(item, i + 1 < words.size() ? words[i + 1] : ""));
  }
  return folders;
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
  size_t pos = 0;
  while (pos < update_flavor.size()) {
    const size_t end = std::min(update_flavor.find_first_of(" ,;\t", pos), update_flavor.size());
    const std::string_view word = std::string_view(update_flavor).substr(pos, end - pos);
    pos = end + 1;
    if (word == "version") flavors.include(F::update_new_version);
    if (word == "engine") flavors.include(F::update_enginepack);
    if (word == "lang") flavors.include(F::update_langpack);
  }
  return flavors;
}

EUpdateFlavors install_entry_flavors(const TInstallItem& item) { return entry_flavors(item); }

TResult path_in_folder(const std::string& path, const std::string& folder, EPathRole role) {
  std::vector<std::string_view> parts, folder_parts;
  if (!path_parts(path, parts)) return TResult::failure("is no absolute path without \".\" or \"..\" parts");
  if (!path_parts(folder, folder_parts))
    return TResult::failure(zuv::format("cannot lie in \"%s\", no absolute path without \".\" or \"..\" parts",
                                        folder));
  const bool same = parts.size() == folder_parts.size();
  if (parts.size() < folder_parts.size() || (same && role == EPathRole::pr_file) ||
      !std::equal(folder_parts.begin(), folder_parts.end(), parts.begin()))
    return TResult::failure(zuv::format("lies outside \"%s\"", folder));
  // Below the folder, nothing on the way is a link or anything but a folder
  // (the last name may be a file's, or a link that a file replaces; a folder
  // to write in may not be a link either).
  std::string walked;
  for (const std::string_view part : folder_parts) walked += "/" + std::string(part);
  for (size_t i = folder_parts.size(); i < parts.size(); ++i) {
    walked += "/" + std::string(parts[i]);
    const bool last = i + 1 == parts.size();
    struct stat st {};
    if (::lstat(walked.c_str(), &st) != 0) break;  // what does not exist yet is made below
    if (S_ISLNK(st.st_mode) && (!last || role == EPathRole::pr_folder))
      return TResult::failure(zuv::format("passes through the link \"%s\"", walked));
    if (!last && !S_ISDIR(st.st_mode)) return TResult::failure(zuv::format("passes through \"%s\", no folder", walked));
  }
  return TResult::success();
}

EOfferVerdict judge_update_offer(const TpostParams& answer, const std::vector<TInstallItem>& items,
                                 const TUpdateQuestion& question, const std::string& product, std::string& why,
                                 std::vector<TInstallItem>* taken, const std::string& translations_folder,
                                 std::vector<std::vector<std::string>>* taken_folders) {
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
  if (named_product.empty()) return refused("it names no product");
  if (!product.empty() && ascii_lower(named_product) != ascii_lower(product))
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
  // The folders of the flavours that have one: every entry of the engine
  // pack, and every folder it unpacks into, lies in the engine folder; every
  // entry of the language pack in the translations folder.
  const auto target_directory = question.find("target_directory");
  const std::string engine_folder = target_directory == question.end() ? std::string() : target_directory->second;
  const auto outside = [&](const TInstallItem& item, F flavor) -> std::string {
    const bool engine = flavor == F::update_enginepack;
    const std::string& folder = engine ? engine_folder : translations_folder;
    const std::string pack = engine ? "engine pack" : "language pack";
    const std::string folder_name = engine ? "the engine folder" : "the translations folder";
    if (folder.empty())
      return zuv::format("its %s entry \"%s\" has no folder to lie in: %s is not known", pack, item.target_path,
                         folder_name);
    if (const TResult in = path_in_folder(item.target_path, folder, EPathRole::pr_file); !in.ok())
      return zuv::format("its %s entry \"%s\" lies outside %s \"%s\": it %s", pack, item.target_path, folder_name,
                         folder, in.reason());
    if (engine)
      for (const std::string& destination : untar_destinations(item))
        if (const TResult in = path_in_folder(destination, folder, EPathRole::pr_folder); !in.ok())
          return zuv::format("its %s entry \"%s\" unpacks into \"%s\", outside %s \"%s\": it %s", pack,
                             item.target_path, destination, folder_name, folder, in.reason());
    return {};
  };
  std::vector<std::pair<const TInstallItem*, EUpdateFlavors>> belonging;
  for (const TInstallItem& item : items) {
    EUpdateFlavors flavors = entry_flavors(item);
    for (const F flavor : kFlavors)
      if (flavors.contains(flavor) && !offered.contains(flavor))
        return refused(zuv::format("its entry \"%s\" belongs to %s, which it does not offer", item.target_path,
                                   std::string(flavor_name(flavor))));
    if (flavors.empty() && offered_count == 1) flavors.include(lone);
    // The first entry carries the answer's own fields: with no target and
    // nothing to unpack it installs nothing.
    const bool installs =
        !item.target_path.empty() || !item.download_link.empty() || !untar_destinations(item).empty();
    for (const F flavor : {F::update_enginepack, F::update_langpack})
      if (flavors.contains(flavor) && installs)
        if (std::string why_outside = outside(item, flavor); !why_outside.empty()) return refused(why_outside);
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
    if (taken_folders) taken_folders->clear();
    for (size_t i = 0; i < belonging.size(); ++i) {
      const auto& [item, flavors] = belonging[i];
      bool keep = true;
      for (const F flavor : kFlavors)
        if (flavors.contains(flavor) && !newer.contains(flavor)) keep = false;
      if (keep) {
        taken->push_back(*item);
        if (taken_folders) {
          std::vector<std::string> folders;
          if (flavors.contains(F::update_enginepack)) folders.push_back(engine_folder);
          if (flavors.contains(F::update_langpack)) folders.push_back(translations_folder);
          taken_folders->push_back(std::move(folders));
        }
      } else if (i == 0) {
        TInstallItem header;
        header.id = item->id;
        header.rr_version = item->rr_version;
        header.release_note = item->release_note;
        taken->push_back(std::move(header));
        if (taken_folders) taken_folders->emplace_back();
      }
    }
  }
  return EOfferVerdict::ov_taken;
}

}  // namespace zuv
