#include "tools/quillpad_windows/text_file.h"

#include <richedit.h>

std::string controlText(HWND edit) {
  // A rich-edit control keeps a line end as one CR; asked with GT_USECRLF it
  // gives each back as CR LF, and its precise length counts them that way.
  GETTEXTLENGTHEX length{GTL_USECRLF | GTL_PRECISE | GTL_NUMBYTES, CP_ACP};
  const LRESULT size = SendMessageA(edit, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&length), 0);
  if (size <= 0) return {};
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  GETTEXTEX request{};
  request.cb = static_cast<DWORD>(text.size());
  request.flags = GT_USECRLF;
  request.codepage = CP_ACP;
  const LRESULT copied = SendMessageA(edit, EM_GETTEXTEX, reinterpret_cast<WPARAM>(&request),
                                      reinterpret_cast<LPARAM>(text.data()));
  text.resize(copied > 0 ? static_cast<std::size_t>(copied) : 0);
  return text;
}

bool writeTextFile(const char* path, const std::string& bytes) {
  HANDLE file =
      CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool complete =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
      written == bytes.size();
  const DWORD error = GetLastError();
  const bool closed = CloseHandle(file);
  if (!complete) SetLastError(error);
  return complete && closed;
}
