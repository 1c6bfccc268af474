/*
 * Converts between POSIX mode words and attribute sets, and renders such sets as text. Two tables
 * pair mode values with members; platform_set walks them from mode to set, platform_get from set
 * to mode. The helpers that deal in the nine permission bits loop over the first nine rows of
 * kPermissionBits, so the three special bits have to stay behind them in that table.
 */
#include "core/files/path_types.h"

namespace zuv {

namespace {

using A = TFileAttribute;

// The link member is not in this mask, so a set can hold a link together with faDirectory;
// attributes_is_real_directory tells that pair from a plain directory.
constexpr uint32_t kSpecialTypes = TFileAttributes::bit(A::faNamedPipe) |
                                   TFileAttributes::bit(A::faCharacterDevice) |
                                   TFileAttributes::bit(A::faBlockDevice) |
                                   TFileAttributes::bit(A::faSocket) |
                                   TFileAttributes::bit(A::faWhiteout);

// One table row. In kPermissionBits the mode is a single bit to test; in kTypes it is the complete
// type field and has to be compared as a whole, because the values overlap: 0060000 (block device)
// contains the bit of 0040000 (directory).
struct TModeBit {
  uint32_t mode;
  TFileAttribute member;
};

// Permission and special bits, one to one.
constexpr TModeBit kPermissionBits[] = {
    {0400, A::faOwnerRead},   {0200, A::faOwnerWrite},        {0100, A::faOwnerExecute},
    {040, A::faGroupRead},    {020, A::faGroupWrite},         {010, A::faGroupExecute},
    {04, A::faOthersRead},    {02, A::faOthersWrite},         {01, A::faOthersExecute},
    {04000, A::faUserIDExecution}, {02000, A::faGroupIDExecution}, {01000, A::faStickyBit},
};

// File types in the order in which a mode is written from a set.
constexpr TModeBit kTypes[] = {
    {0010000, A::faNamedPipe}, {0020000, A::faCharacterDevice}, {0040000, A::faDirectory},
    {0060000, A::faBlockDevice}, {0100000, A::faNormal},        {0120000, A::faSymLink},
    {0140000, A::faSocket},      {0160000, A::faWhiteout},
};

constexpr uint32_t kTypeMask = 0170000;

}  // namespace

void TFileAttributes::Set(TFileAttribute a, bool value) {
  if (!value) {
    bits &= ~bit(a);
    return;
  }
  // The cleared mask includes the new member itself, so its bit has to be set after this step.
  if (kSpecialTypes & bit(a)) bits &= ~(kSpecialTypes | bit(A::faNormal) | bit(A::faDirectory));
  bits |= bit(a);
}

void TFileAttributes::platform_set(uint32_t mode, const char* name) {
  bits = 0;
  const uint32_t type = mode & kTypeMask;
  // Stays faUnknown when no row matches, as for type 0. A mode of 0100644 has type 0100000 and
  // gives faNormal, then owner read and write, group read and others read.
  TFileAttribute member = A::faUnknown;
  for (const TModeBit& t : kTypes)
    if (t.mode == type) member = t.member;
  if (member == A::faWhiteout) member = A::faUnknown;  // read as unknown, written from faWhiteout
  bits |= bit(member);
  for (const TModeBit& p : kPermissionBits)
    if (mode & p.mode) bits |= bit(p.member);
  if (name && name[0] == '.' && name[1] != '\0' && name[1] != '.') bits |= bit(A::faHidden);
}

// Members without a table row (faHidden, faReadOnly, faUnknown) leave no trace in the mode, and a
// set without a type member yields type 0.
uint32_t TFileAttributes::platform_get() const {
  uint32_t mode = 0;
  for (const TModeBit& t : kTypes)
    if (Has(t.member)) {
      mode = t.mode;
      break;
    }
  for (const TModeBit& p : kPermissionBits)
    if (Has(p.member)) mode |= p.mode;
  return mode;
}

bool attributes_is_file(TFileAttributes a) { return a.Has(A::faNormal); }
bool attributes_is_directory(TFileAttributes a) { return a.Has(A::faDirectory); }
bool attributes_is_real_directory(TFileAttributes a) {
  return a.Has(A::faDirectory) && !a.Has(A::faSymLink);
}

uint32_t attributes_to_mode(TFileAttributes a) {
  uint32_t mode = 0;
  for (int i = 0; i < 9; ++i)
    if (a.Has(kPermissionBits[i].member)) mode |= kPermissionBits[i].mode;
  return mode;
}

void attributes_set_mode(TFileAttributes& a, uint32_t mode) {
  // No permission member belongs to the special types, so these Set calls leave the type members
  // alone.
  for (int i = 0; i < 9; ++i) a.Set(kPermissionBits[i].member, (mode & kPermissionBits[i].mode) != 0);
}

std::string attributes_mode_text(TFileAttributes a) {
  const uint32_t mode = attributes_to_mode(a);
  std::string text(3, '0');
  // Each digit is one group of three bits: 0754 gives 7, 5 and 4.
  text[0] = static_cast<char>('0' + ((mode >> 6) & 7));
  text[1] = static_cast<char>('0' + ((mode >> 3) & 7));
  text[2] = static_cast<char>('0' + (mode & 7));
  return text;
}

std::string attributes_to_string(TFileAttributes a) {
  std::string text;
  // Every word brings its own comma, so the mode digits can follow directly: a directory of mode
  // 0755 becomes "directory,pure,755".
  auto add = [&text](bool present, const char* name) {
    if (!present) return;
    text += name;
    text += ',';
  };
  add(a.Has(A::faUnknown), "invalid");
  add(a.Has(A::faNormal), "file");
  add(a.Has(A::faDirectory), "directory");
  add(a.Has(A::faDirectory) && !a.Has(A::faSymLink), "pure");
  add(a.Has(A::faNormal), "normal");
  add(a.Has(A::faHidden), "hidden");
  add(a.Has(A::faReadOnly), "readonly");
  add(a.Has(A::faSymLink), "symlink");
  add(a.Has(A::faNamedPipe), "named_pipe");
  add(a.Has(A::faCharacterDevice), "char_device");
  add(a.Has(A::faBlockDevice), "block_device");
  add(a.Has(A::faSocket), "socket");
  add(a.Has(A::faWhiteout), "whiteout");
  return text + attributes_mode_text(a);
}

}  // namespace zuv
