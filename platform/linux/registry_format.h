// The hive file: the registry export format Windows users know, in UTF-8.
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion]
//   "ProductId"="71194-562-5432317-82212"
//   "DevicePath"=hex(2):25,53,79,73,74,65,6d,52,6f,6f,74,25,5c,69,6e,66,00
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Ejemplos]
//   "Texto 1"=hex(1):48,6f,6c,61,20,70,72,6f,67,72,61,6d,61,64,6f,72,65,73
//   "Número 1"=dword:01020304
//
// Every value keeps its exact type and bytes: the plain forms are used only
// where they say exactly that — "text" for a REG_SZ that is one line of text
// with its single terminating NUL, dword: for a REG_DWORD of four bytes, hex:
// for REG_BINARY — and hex(type): holds everything else byte for byte (a text
// without its NUL, a text with control characters, every other type). @ stands
// for a key's default value. The bytes under hex(type): are the bytes as the
// programs wrote them (Windows-1252), names and "text" data are converted to
// UTF-8. Long hex lists are continued on the next line after a backslash;
// lines starting with ';' are comments.
#pragma once

#include <string>
#include <string_view>

#include "platform/linux/registry_tree.h"

namespace registry {

struct ParseError {
  int line;  // 1 for the first line
  std::string reason;
};

// How a hive file writes what the tree does not hold: its line ends and a
// byte-order mark. A new file has LF line ends and no mark.
struct FileStyle {
  bool crlf = false;
  bool byteOrderMark = false;
};

// Reads a hive file into root, whose name is the hive's ("HKEY_LOCAL_MACHINE"):
// every [key] line must lie under it. On a fault, false with the line and
// what is wrong there; root is then incomplete. Names longer than Windows
// allows (registry_tree.h) are such a fault.
bool parseHive(std::string_view text, Key& root, ParseError& error);

// The style of a hive file's text.
FileStyle styleOf(std::string_view text);

// The file text of a hive; the second form writes it into out, whose room
// is used again (a program rewriting a large hive several times then does not
// take fresh memory for each).
std::string formatHive(const Key& root, FileStyle style = {});
void formatHive(const Key& root, FileStyle style, std::string& out);

}  // namespace registry
