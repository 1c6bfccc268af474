#include "core/text/registry_helper.h"

#include <algorithm>
#include <array>

namespace zuv {

namespace {

// Being noreturn lets the value-returning methods below consist of this call alone, without a
// return statement. The unreachable marker promises that the assertion does not come back; if
// ZUV_ASSERT ever returned, the behaviour would be undefined.
[[noreturn]] void todo() { ZUV_ASSERT(false, "ToDo"); __builtin_unreachable(); }

// The view points at a string literal, so it stays valid for the whole run.
struct TRootKeyName {
  std::string_view name;
  uint64_t key;
};

// Each root has a short and a long spelling, compared with case. The array size must equal the
// number of rows: a row too few would leave an entry with an empty name and key 0, which an empty
// path would match.
constexpr std::array<TRootKeyName, 14> kRootKeys{{
    {"HKCR", HKEY_CLASSES_ROOT},
    {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {"HKCU", HKEY_CURRENT_USER},
    {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {"HKLM", HKEY_LOCAL_MACHINE},
    {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {"HKUS", HKEY_USERS},
    {"HKEY_USERS", HKEY_USERS},
    {"HKPD", HKEY_PERFORMANCE_DATA},
    {"HKEY_PERFORMANCE_DATA", HKEY_PERFORMANCE_DATA},
    {"HKCC", HKEY_CURRENT_CONFIG},
    {"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
    {"HKDD", HKEY_DYN_DATA},
    {"HKEY_DYN_DATA", HKEY_DYN_DATA},
}};

}  // namespace

// The caller must set root_key beforehand, because it is written only when the path begins with a
// known root. The other two outputs are always overwritten.
void split_registry_path(std::string_view path, uint64_t& root_key, std::string& key_path,
                         std::string& value_name) {
  // Only one leading backslash is dropped; a second one would keep the root name from matching.
  if (!path.empty() && path[0] == '\\') path.remove_prefix(1);
  for (const TRootKeyName& r : kRootKeys) {
    if (path.substr(0, r.name.size()) != r.name) continue;
    // The name must be a whole path component: "HKCUX\A" begins with "HKCU" but goes on with "X",
    // so it names no root and stays part of the key path.
    if (path.size() > r.name.size() && path[r.name.size()] != '\\') continue;
    root_key = r.key;
    // Removes the root and the backslash after it. For a bare "HKCU" that would be 5 characters of
    // 4, and remove_prefix past the end is undefined, hence the minimum.
    path.remove_prefix(std::min(path.size(), r.name.size() + 1));
    break;
  }
  // The key path keeps its final backslash here: "HKCU\Software\" gives "Software\" and no value
  // name. A path that was only a root is empty by now and gives two empty strings.
  if (path.empty() || path.back() == '\\') {
    key_path = std::string(path);
    value_name.clear();
    return;
  }
  // The path is not empty and does not end in a backslash, so the value name cannot be empty. In
  // "Software\Maker\Value" the last separator is at 14: the key path is the first 14 characters
  // and the name starts at 15.
  const size_t sep = path.rfind('\\');
  if (sep == std::string_view::npos) {
    key_path.clear();
    value_name = std::string(path);
  } else {
    key_path = std::string(path.substr(0, sep));
    value_name = std::string(path.substr(sep + 1));
  }
}

TRegistryForPosix::TRegistryForPosix() { todo(); }
// The argument is not stored, so FAccess keeps its initial 0.
TRegistryForPosix::TRegistryForPosix(uint32_t) {}

bool TRegistryForPosix::CreateKey(std::string_view) { todo(); }
bool TRegistryForPosix::DeleteKey(std::string_view) { todo(); }
bool TRegistryForPosix::DeleteValue(std::string_view) { todo(); }
int32_t TRegistryForPosix::GetData(std::string_view, void*, int32_t, TRegDataType&) { todo(); }
std::string TRegistryForPosix::GetDataAsString(std::string_view, bool) { todo(); }
bool TRegistryForPosix::GetDataInfo(std::string_view, TRegDataInfo&) { todo(); }
int32_t TRegistryForPosix::GetDataSize(std::string_view) { todo(); }
TRegDataType TRegistryForPosix::GetDataType(std::string_view) { todo(); }
bool TRegistryForPosix::GetKeyInfo(TRegKeyInfo&) { todo(); }
bool TRegistryForPosix::HasSubKeys() { todo(); }
bool TRegistryForPosix::KeyExists(std::string_view) { todo(); }
bool TRegistryForPosix::OpenKey(std::string_view, bool) { todo(); }
bool TRegistryForPosix::OpenKeyReadOnly(std::string_view) { todo(); }
double TRegistryForPosix::ReadCurrency(std::string_view) { todo(); }
int32_t TRegistryForPosix::ReadBinaryData(std::string_view, void*, int32_t) { todo(); }
bool TRegistryForPosix::ReadBool(std::string_view) { todo(); }
TDateTime TRegistryForPosix::ReadDate(std::string_view) { todo(); }
TDateTime TRegistryForPosix::ReadDateTime(std::string_view) { todo(); }
double TRegistryForPosix::ReadFloat(std::string_view) { todo(); }
int32_t TRegistryForPosix::ReadInteger(std::string_view) { todo(); }
std::string TRegistryForPosix::ReadString(std::string_view) { todo(); }
TDateTime TRegistryForPosix::ReadTime(std::string_view) { todo(); }
bool TRegistryForPosix::ValueExists(std::string_view) { todo(); }
std::string TRegistryForPosix::GetStoragePath() { todo(); }
std::string TRegistryForPosix::CurrentPath() { todo(); }
std::string TRegistryForPosix::CurrentKeyName() { todo(); }
std::string TRegistryForPosix::StorageName() { todo(); }

// T is deduced from the caller's variable, and the reader's result is assigned to it. The value is
// left untouched when the key does not open or the name does not exist, so a caller can preset a
// default. The definition can stay in this source file because the template is private and the
// methods that use it are here.
template <class T, class Reader>
bool TRegistryForPosix::try_read(uint64_t root_key, std::string_view path, std::string_view name, T& value,
                                 Reader read) {
  SetRootKey(root_key);
  // Nothing was opened on this path, so it leaves without CloseKey; past this point both outcomes
  // go through the close below.
  if (!OpenKeyReadOnly(path)) return false;
  bool done = false;
  if (ValueExists(name)) {
    value = read(name);
    done = true;
  }
  CloseKey();
  return done;
}

bool TRegistryForPosix::TryReadCurrency(uint64_t root_key, std::string_view path, std::string_view name,
                                        double& value) {
  // The lambda runs inside try_read while the key is open, so capturing this is enough and
  // ReadCurrency needs only the value's name. The other typed readers work the same way.
  return try_read(root_key, path, name, value, [this](std::string_view n) { return ReadCurrency(n); });
}

bool TRegistryForPosix::TryReadBinaryData(uint64_t root_key, std::string_view path, std::string_view name,
                                          std::vector<uint8_t>& value) {
  return try_read(root_key, path, name, value, [this](std::string_view n) {
    // The buffer is first made as large as the reported size, then cut to the count that
    // ReadBinaryData returns, so the result holds no unread tail.
    std::vector<uint8_t> data(static_cast<size_t>(GetDataSize(n)));
    data.resize(static_cast<size_t>(ReadBinaryData(n, data.data(), static_cast<int32_t>(data.size()))));
    return data;
  });
}

bool TRegistryForPosix::TryReadBool(uint64_t root_key, std::string_view path, std::string_view name, bool& value) {
  return try_read(root_key, path, name, value, [this](std::string_view n) { return ReadBool(n); });
}

bool TRegistryForPosix::TryReadDate(uint64_t root_key, std::string_view path, std::string_view name,
                                    TDateTime& value) {
  return try_read(root_key, path, name, value, [this](std::string_view n) { return ReadDate(n); });
}

bool TRegistryForPosix::TryReadDateTime(uint64_t root_key, std::string_view path, std::string_view name,
                                        TDateTime& value) {
  return try_read(root_key, path, name, value, [this](std::string_view n) { return ReadDateTime(n); });
}

bool TRegistryForPosix::TryReadFloat(uint64_t root_key, std::string_view path, std::string_view name,
                                     double& value) {
  return try_read(root_key, path, name, value, [this](std::string_view n) { return ReadFloat(n); });
}

bool TRegistryForPosix::TryReadInteger(uint64_t root_key, std::string_view path, std::string_view name,
                                       int32_t& value) {
  return try_read(root_key, path, name, value, [this](std::string_view n) { return ReadInteger(n); });
}

bool TRegistryForPosix::TryReadString(uint64_t root_key, std::string_view path, std::string_view name,
                                      std::string& value) {
  return try_read(root_key, path, name, value, [this](std::string_view n) { return ReadString(n); });
}

bool TRegistryForPosix::TryReadTime(uint64_t root_key, std::string_view path, std::string_view name,
                                    TDateTime& value) {
  return try_read(root_key, path, name, value, [this](std::string_view n) { return ReadTime(n); });
}

bool TRegistryForPosix::TryWriteInteger(uint64_t root_key, std::string_view path, std::string_view name,
                                        int32_t value) {
  SetRootKey(root_key);
  // Passing true asks for the key to be created when missing, unlike the readers, which open it
  // read-only.
  if (!OpenKey(path, true)) return false;
  WriteInteger(name, value);
  CloseKey();
  // This tells that the key was opened; WriteInteger has no result that could be passed on.
  return true;
}

bool TRegistryForPosix::TryOpenAndReadString(std::string_view path, std::string& value) {
  // Preset with the object's own root, which stays in force when the path names none.
  uint64_t root = FRootKey;
  std::string key, name;
  split_registry_path(path, root, key, name);
  return TryReadString(root, key, name, value);
}

bool TRegistryForPosix::TryOpenAndReadInteger(std::string_view path, int32_t& value) {
  uint64_t root = FRootKey;
  std::string key, name;
  split_registry_path(path, root, key, name);
  return TryReadInteger(root, key, name, value);
}

}  // namespace zuv
