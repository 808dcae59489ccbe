/*
 * Turns a number into names of Windows constants by walking a table and comparing masked bits.
 * Entries with the mask whole match one complete value, while the style, access and set-flag
 * tables match groups of bits, so several names can apply to one number. table() wraps each array
 * with its length and the choice of decimal or hexadecimal. nameOf does the search, and the order
 * of the entries decides which names are written.
 */
#include "platform/linux/trace_names.h"

#include <windows.h>
#include <shlwapi.h>

#include <cstdint>

#include "platform/common/output.h"

namespace {

constexpr std::uint64_t whole = ~std::uint64_t{0};

std::uint64_t word(HKEY key) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key));
}

// Styles: the buttons in the low four bits, the icon in the next four.
const NamedValue styles[] = {
    {MB_TYPEMASK, MB_OK, "MB_OK"},
    {MB_ICONMASK, MB_ICONERROR, "MB_ICONERROR"},
    {MB_ICONMASK, MB_ICONWARNING, "MB_ICONWARNING"},
    {MB_ICONMASK, MB_ICONINFORMATION, "MB_ICONINFORMATION"},
};
const NamedValue answers[] = {{whole, IDOK, "IDOK"}};
const NamedValue messages[] = {
    {whole, WM_SETTEXT, "WM_SETTEXT"},
    {whole, EM_REPLACESEL, "EM_REPLACESEL"},
};
const NamedValue errors[] = {
    {whole, ERROR_SUCCESS, "ERROR_SUCCESS"},
    {whole, ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND"},
    {whole, ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED"},
    {whole, ERROR_INVALID_HANDLE, "ERROR_INVALID_HANDLE"},
    {whole, ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER"},
    {whole, ERROR_MORE_DATA, "ERROR_MORE_DATA"},
    {whole, ERROR_REGISTRY_QUOTA_LIMIT, "ERROR_REGISTRY_QUOTA_LIMIT"},
    {whole, ERROR_BADDB, "ERROR_BADDB"},
    {whole, ERROR_CANTREAD, "ERROR_CANTREAD"},
    {whole, ERROR_CANTWRITE, "ERROR_CANTWRITE"},
    {whole, ERROR_KEY_DELETED, "ERROR_KEY_DELETED"},
};
const NamedValue types[] = {
    {whole, REG_NONE, "REG_NONE"},           {whole, REG_SZ, "REG_SZ"},
    {whole, REG_EXPAND_SZ, "REG_EXPAND_SZ"}, {whole, REG_BINARY, "REG_BINARY"},
    {whole, REG_DWORD, "REG_DWORD"},         {whole, REG_DWORD_BIG_ENDIAN, "REG_DWORD_BIG_ENDIAN"},
    {whole, REG_LINK, "REG_LINK"},           {whole, REG_MULTI_SZ, "REG_MULTI_SZ"},
    {whole, REG_QWORD, "REG_QWORD"},
};
// The combined rights first, so that a mask that holds one is named by it.
const NamedValue access[] = {
    {KEY_ALL_ACCESS, KEY_ALL_ACCESS, "KEY_ALL_ACCESS"},
    {KEY_READ, KEY_READ, "KEY_READ"},
    {KEY_WRITE, KEY_WRITE, "KEY_WRITE"},
    {KEY_QUERY_VALUE, KEY_QUERY_VALUE, "KEY_QUERY_VALUE"},
    {KEY_SET_VALUE, KEY_SET_VALUE, "KEY_SET_VALUE"},
    {KEY_CREATE_SUB_KEY, KEY_CREATE_SUB_KEY, "KEY_CREATE_SUB_KEY"},
    {KEY_ENUMERATE_SUB_KEYS, KEY_ENUMERATE_SUB_KEYS, "KEY_ENUMERATE_SUB_KEYS"},
    {KEY_NOTIFY, KEY_NOTIFY, "KEY_NOTIFY"},
    {KEY_CREATE_LINK, KEY_CREATE_LINK, "KEY_CREATE_LINK"},
    {SYNCHRONIZE, SYNCHRONIZE, "SYNCHRONIZE"},
};
// SHREGSET_DEFAULT combines SHREGSET_FORCE_HKCU and SHREGSET_HKLM, so it stands first: once it has
// matched, those two add no new bit and are left out.
const NamedValue setFlags[] = {
    {SHREGSET_DEFAULT, SHREGSET_DEFAULT, "SHREGSET_DEFAULT"},
    {SHREGSET_HKCU, SHREGSET_HKCU, "SHREGSET_HKCU"},
    {SHREGSET_FORCE_HKCU, SHREGSET_FORCE_HKCU, "SHREGSET_FORCE_HKCU"},
    {SHREGSET_HKLM, SHREGSET_HKLM, "SHREGSET_HKLM"},
    {SHREGSET_FORCE_HKLM, SHREGSET_FORCE_HKLM, "SHREGSET_FORCE_HKLM"},
};
// These are compared as complete values, so SHREGDEL_BOTH gets its own name instead of being split
// into its two parts, and SHREGDEL_DEFAULT matches nothing but 0.
const NamedValue deleteFlags[] = {
    {whole, SHREGDEL_DEFAULT, "SHREGDEL_DEFAULT"},
    {whole, SHREGDEL_HKCU, "SHREGDEL_HKCU"},
    {whole, SHREGDEL_HKLM, "SHREGDEL_HKLM"},
    {whole, SHREGDEL_BOTH, "SHREGDEL_BOTH"},
};
const NamedValue keys[] = {
    {whole, word(HKEY_CURRENT_USER), "HKEY_CURRENT_USER"},
    {whole, word(HKEY_LOCAL_MACHINE), "HKEY_LOCAL_MACHINE"},
};
const NamedValue truths[] = {{whole, FALSE, "FALSE"}, {whole, TRUE, "TRUE"}};

template <std::size_t count>
constexpr NameTable table(const NamedValue (&names)[count], bool decimal) {
  return NameTable{names, count, decimal};
}

// Cuts text that does not fit and keeps a byte for the NUL; at must be below room. With at 5 and
// room 8, "ABC" loses its C and the result is 7, the place of the NUL.
std::size_t append(char* out, std::size_t at, std::size_t room, const char* text) {
  for (; *text != '\0' && at + 1 < room; ++text) out[at++] = *text;
  out[at] = '\0';
  return at;
}

}  // namespace

const NameTable messageBoxStyles = table(styles, false);
const NameTable messageBoxAnswers = table(answers, true);
const NameTable windowMessages = table(messages, false);
const NameTable errorCodes = table(errors, true);
const NameTable registryTypes = table(types, true);
const NameTable registryAccess = table(access, false);
const NameTable registrySetFlags = table(setFlags, false);
const NameTable registryDeleteFlags = table(deleteFlags, false);
const NameTable predefinedKeys = table(keys, false);
const NameTable truthValues = table(truths, true);

// For 0x2001F in registryAccess, KEY_READ takes 0x20019, KEY_WRITE still adds 0x6, and
// KEY_QUERY_VALUE after them adds nothing, giving KEY_READ|KEY_WRITE. The buffer needs room for at
// least the NUL.
std::size_t nameOf(std::uint64_t value, const NameTable& table, char* out, std::size_t room) {
  std::size_t at = 0;
  out[0] = '\0';
  std::uint64_t named = 0;  // the bits a name has taken
  for (std::size_t i = 0; i < table.count; ++i) {
    const NamedValue& entry = table.names[i];
    // A name that adds nothing to the names before it is left out; one that
    // shares bits with them but adds some of its own is written beside them,
    // as KEY_READ|KEY_WRITE shares the standard rights of both.
    if ((entry.mask & ~named) == 0 || (value & entry.mask) != entry.value) continue;
    if (at > 0) at = append(out, at, room, "|");
    at = append(out, at, room, entry.name);
    // The whole mask counts as named, zero bits too: MB_OK takes the low four bits although its
    // value is 0.
    named |= entry.mask;
  }
  const std::uint64_t rest = value & ~named;
  // Style 0x41 has no name for its low 1, so it becomes MB_ICONINFORMATION|0x1. When no name
  // applied nothing is added, and the result 0 lets putNamed show the number alone.
  if (at > 0 && rest != 0) {
    // Holds "0x", the 16 digits of a 64-bit number and the NUL.
    char hex[19] = "0x";
    hex[2 + hexDigits(rest, hex + 2)] = '\0';
    at = append(out, at, room, "|");
    at = append(out, at, room, hex);
  }
  return at;
}
