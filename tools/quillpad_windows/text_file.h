// What Save As writes: the control's text as the bytes the demos sent it,
// every line end as CR LF.
#pragma once

#include <windows.h>

#include <string>

// The rich-edit control's whole text in the system's ANSI code page (the one
// the control decoded the demos' bytes with, Windows-1252 on Western
// European and American systems), each stored line end given back as CR LF.
std::string controlText(HWND edit);

// Writes the bytes to the file, replacing it; false with GetLastError() set
// when it could not be written completely.
bool writeTextFile(const char* path, const std::string& bytes);
