// The channel to the external debug window: a top-level window of class
// "Quillpad" with a rich-edit child of class "RichEdit20A", started by the
// user. The programs look it up afresh for every operation and send its child
// window messages; they never start it and read nothing back.
//
// When the window is missing at the very first lookup of the process, the
// user is told once ("Debug Window is Inactive"); from then on a missing
// window makes the output vanish silently, and a window that appears later
// receives the later lines.
#pragma once

#include <windows.h>

#include <cstdint>

// The channel keeps two variables of its own for the life of the process,
// both zero at its start: `warned`, 0 until the first lookup and 1 from then
// on, so the warning is shown at most once; and `editHandle`, the edit child
// found by the latest lookup that found the window (null when that window had
// no such child), which a lookup that finds no window leaves as it was.

// Looks the window and its edit child up; returns the child, or null when
// there is nowhere to send. Shows the one-time warning.
HWND locate();

// Empties the window's text.
void clear();

// Inserts the NUL-terminated text and then CR LF at the edit control's caret.
void sendLine(const char* text);

// The programs' unit of output: label, then the value in hexadecimal when
// value is not null, then suffix when it is not null, sent as one line.
// label and suffix are texts with the line-buffer header (HeaderedText in
// diag/line_buffer.h), value is read when the line is built. The line is built
// in a 5,000-byte stack area of its own. The x87/MMX state is saved on entry
// and restored on exit, so a value held in an MMX register survives the call.
void debugLine(const char* label, const std::uint64_t* value = nullptr,
               const char* suffix = nullptr);
