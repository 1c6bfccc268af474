// One thing the update service lists for download and installation, and the
// list's byte form as the install engine receives it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/text/type_descriptors.h"

namespace zuv {

struct TInstallItem {
  int32_t rr_version = 0;
  // Entry 0: the search's session cookie ("PHPSESSID=..."); others: "id".
  std::string id;
  std::string release_note;
  std::string file_name;
  std::string file_version;
  std::string file_hash;  // SHA-1 in hexadecimal
  std::string download_link;
  int64_t file_size = 0;
  int64_t target_size = 0;
  std::string target_path;
  std::string pre_action;
  std::string ok_action;
  std::string ko_action;
  bool approx_size = false;
  double release_date = 0;
  std::string release_flav;
};
ZUV_DESCRIBE_RECORD(TInstallItem, "install_engine.interfaces", rr_version, id, release_note, file_name, file_version,
                    file_hash, download_link, file_size, target_size, target_path, pre_action, ok_action, ko_action,
                    approx_size, release_date, release_flav)

struct TInstallItemList {
  std::vector<TInstallItem> items;
};
ZUV_DESCRIBE_RECORD(TInstallItemList, "install_engine.interfaces", items)

// The list as record-storage bytes ("RECH", UTF-8 strings, body digest).
std::vector<uint8_t> encode_install_items(const std::vector<TInstallItem>& items);
// Raises the storage's errors for damaged bytes.
std::vector<TInstallItem> decode_install_items(const std::vector<uint8_t>& bytes);

}  // namespace zuv
