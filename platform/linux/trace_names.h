// The Windows names of the constants the trace shows: each value is written
// as its name beside its number, "uType=MB_OK|MB_ICONINFORMATION (0x40)",
// "-> ERROR_BADDB (1009)".
#pragma once

#include <cstddef>
#include <cstdint>

// One name: it applies when the bits under `mask` equal `value`. A flag word
// is named part by part, in the table's order: a name that applies is written
// when it covers a bit no name before it took (combined rights that share
// bits, KEY_READ|KEY_WRITE, are each written); bits no name covers are added
// in hexadecimal.
struct NamedValue {
  std::uint64_t mask;
  std::uint64_t value;
  const char* name;
};

struct NameTable {
  const NamedValue* names;
  std::size_t count;
  bool decimal;  // the number beside the name in decimal (error codes, types)
};

extern const NameTable messageBoxStyles;     // MB_OK|MB_ICONWARNING
extern const NameTable messageBoxAnswers;    // IDOK
extern const NameTable windowMessages;       // WM_SETTEXT, EM_REPLACESEL
extern const NameTable errorCodes;           // ERROR_SUCCESS, ERROR_BADDB, ...
extern const NameTable registryTypes;        // REG_SZ, REG_DWORD, ...
extern const NameTable registryAccess;       // KEY_ALL_ACCESS|SYNCHRONIZE, KEY_READ, ...
extern const NameTable registrySetFlags;     // SHREGSET_HKLM, ...
extern const NameTable registryDeleteFlags;  // SHREGDEL_HKLM, ...
extern const NameTable predefinedKeys;       // HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER
extern const NameTable truthValues;          // FALSE, TRUE

// Writes into `out` (at most `room` bytes with its NUL) the names that apply
// to `value`, joined by "|", and the bits left over; an empty text when no
// name applies. Returns the length written.
std::size_t nameOf(std::uint64_t value, const NameTable& table, char* out, std::size_t room);
