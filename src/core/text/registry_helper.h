// A system registry's key/value interface. There is no system registry on
// this platform: opening, reading and testing stop with the assertion "ToDo",
// writing does nothing. Only the splitting of registry paths works.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/exceptions.h"
#include "core/text/utils_highres_time.h"  // TDateTime

namespace zuv {

class ERegistryException : public EZuvException {
public:
  using EZuvException::EZuvException;
};

enum class TRegDataType : uint8_t { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

enum class ERegistyDataType : uint8_t {
  dt_none,
  dt_string,
  dt_expand_string,
  dt_binary,
  dt_dword,
  dt_dword_be,
  dt_link,
  dt_multi_string,
  dt_reslist,
  dt_resdesc,
  dt_resreqlist,
  dt_qword,
  dt_keypath,
};

enum class ERegistryStorageType : uint8_t { rst_valuefile_bin, rst_valuefile_txt, rst_regedit_5, rst_registry };

// The root keys.
inline constexpr uint64_t HKEY_CLASSES_ROOT = 0xFFFFFFFF80000000ull;
inline constexpr uint64_t HKEY_CURRENT_USER = 0xFFFFFFFF80000001ull;
inline constexpr uint64_t HKEY_LOCAL_MACHINE = 0xFFFFFFFF80000002ull;
inline constexpr uint64_t HKEY_USERS = 0xFFFFFFFF80000003ull;
inline constexpr uint64_t HKEY_PERFORMANCE_DATA = 0xFFFFFFFF80000004ull;
inline constexpr uint64_t HKEY_CURRENT_CONFIG = 0xFFFFFFFF80000005ull;
inline constexpr uint64_t HKEY_DYN_DATA = 0xFFFFFFFF80000006ull;

struct TRegDataInfo {
  TRegDataType RegData = TRegDataType::rdUnknown;
  int32_t DataSize = 0;
};

struct TRegKeyInfo {
  int32_t NumSubKeys = 0;
  int32_t MaxSubKeyLen = 0;
  int32_t NumValues = 0;
  int32_t MaxValueLen = 0;
  int32_t MaxDataLen = 0;
  TDateTime FileTime = 0;
};

// Splits "\HKCU\Software\Maker\Value" into the root key (left as it was when
// the path names none), the key path ("Software\Maker") and the value name
// ("Value"); a path ending with "\" has no value name.
void split_registry_path(std::string_view path, uint64_t& root_key, std::string& key_path,
                         std::string& value_name);

class TRegistryForPosix {
public:
  // Stops with "ToDo".
  TRegistryForPosix();
  // Does nothing.
  explicit TRegistryForPosix(uint32_t access);
  virtual ~TRegistryForPosix() = default;

  // --- Stop with "ToDo".
  bool CreateKey(std::string_view key);
  bool DeleteKey(std::string_view key);
  bool DeleteValue(std::string_view name);
  int32_t GetData(std::string_view name, void* buffer, int32_t buf_size, TRegDataType& reg_data);
  std::string GetDataAsString(std::string_view name, bool check_type = false);
  bool GetDataInfo(std::string_view value_name, TRegDataInfo& value);
  int32_t GetDataSize(std::string_view value_name);
  TRegDataType GetDataType(std::string_view value_name);
  bool GetKeyInfo(TRegKeyInfo& value);
  bool HasSubKeys();
  bool KeyExists(std::string_view key);
  bool OpenKey(std::string_view key, bool can_create);
  bool OpenKeyReadOnly(std::string_view key);
  double ReadCurrency(std::string_view name);
  int32_t ReadBinaryData(std::string_view name, void* buffer, int32_t buf_size);
  bool ReadBool(std::string_view name);
  TDateTime ReadDate(std::string_view name);
  TDateTime ReadDateTime(std::string_view name);
  double ReadFloat(std::string_view name);
  int32_t ReadInteger(std::string_view name);
  std::string ReadString(std::string_view name);
  TDateTime ReadTime(std::string_view name);
  bool ValueExists(std::string_view name);
  std::string GetStoragePath();
  std::string CurrentPath();
  std::string CurrentKeyName();
  std::string StorageName();

  // --- Do nothing.
  void CloseKey() {}
  void GetKeyNames(std::vector<std::string>& /*strings*/) {}
  void GetValueNames(std::vector<std::string>& /*strings*/) {}
  void RenameValue(std::string_view /*old_name*/, std::string_view /*new_name*/) {}
  void WriteCurrency(std::string_view /*name*/, double /*value*/) {}
  void WriteBinaryData(std::string_view /*name*/, const void* /*buffer*/, int32_t /*buf_size*/) {}
  void WriteBool(std::string_view /*name*/, bool /*value*/) {}
  void WriteDate(std::string_view /*name*/, TDateTime /*value*/) {}
  void WriteDateTime(std::string_view /*name*/, TDateTime /*value*/) {}
  void WriteFloat(std::string_view /*name*/, double /*value*/) {}
  void WriteInteger(std::string_view /*name*/, int32_t /*value*/) {}
  void WriteString(std::string_view /*name*/, std::string_view /*value*/) {}
  void WriteExpandString(std::string_view /*name*/, std::string_view /*value*/) {}
  void WriteTime(std::string_view /*name*/, TDateTime /*value*/) {}
  void SetRootKey(uint64_t /*value*/) {}

  // --- Try helpers: set the root key, open the key read-only, read the value
  // when it exists, close; true when it was read. They stop with "ToDo" at
  // the opening.
  bool TryReadCurrency(uint64_t root_key, std::string_view path, std::string_view name, double& value);
  bool TryReadBinaryData(uint64_t root_key, std::string_view path, std::string_view name,
                         std::vector<uint8_t>& value);
  bool TryReadBool(uint64_t root_key, std::string_view path, std::string_view name, bool& value);
  bool TryReadDate(uint64_t root_key, std::string_view path, std::string_view name, TDateTime& value);
  bool TryReadDateTime(uint64_t root_key, std::string_view path, std::string_view name, TDateTime& value);
  bool TryReadFloat(uint64_t root_key, std::string_view path, std::string_view name, double& value);
  bool TryReadInteger(uint64_t root_key, std::string_view path, std::string_view name, int32_t& value);
  bool TryReadString(uint64_t root_key, std::string_view path, std::string_view name, std::string& value);
  bool TryReadTime(uint64_t root_key, std::string_view path, std::string_view name, TDateTime& value);
  // Opens the key (creating it) and writes the value.
  bool TryWriteInteger(uint64_t root_key, std::string_view path, std::string_view name, int32_t value);
  // A full registry path ("HKCU\Software\Maker\Value"), split first.
  bool TryOpenAndReadString(std::string_view path, std::string& value);
  bool TryOpenAndReadInteger(std::string_view path, int32_t& value);

private:
  template <class T, class Reader>
  bool try_read(uint64_t root_key, std::string_view path, std::string_view name, T& value, Reader read);

  bool FLazyWrite = false;
  std::string FCurrentKey;
  uint32_t FAccess = 0;
  int32_t FLastError = 0;
  uint64_t FRootKey = 0;
};

}  // namespace zuv
