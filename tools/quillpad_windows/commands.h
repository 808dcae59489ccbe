// The debug window's menu commands, as the WM_COMMAND identifiers its menu
// and its keyboard accelerators send. Shared by the resource script and the
// programs that drive the window in the Wine suite, so plain macros.
#pragma once

#define QUILLPAD_CLEAR 101          // File > Clear           Ctrl+L
#define QUILLPAD_SAVE_AS 102        // File > Save As...      Ctrl+S
#define QUILLPAD_EXIT 103           // File > Exit            Alt+F4
#define QUILLPAD_SELECT_ALL 201     // Edit > Select All      Ctrl+A
#define QUILLPAD_COPY 202           // Edit > Copy            Ctrl+C, Ctrl+Insert
#define QUILLPAD_ALWAYS_ON_TOP 301  // View > Always on Top   Ctrl+T

// Resource names of the menu bar and the accelerator table.
#define QUILLPAD_MENU 1
#define QUILLPAD_KEYS 1
