// Declarations of the Windows services that the programs call, for the Linux build.
//
// On Windows the programs include the system's own <windows.h>. On Linux this
// header takes its place: it declares only the types, constants and functions
// that the programs and the stand-ins use, with the Windows names, argument
// order and values, and the stand-in layer (platform/linux) or the recording
// layer used by the tests (platform/recording) supplies the functions. The
// stand-ins' share is the constants they answer with or name in their trace
// (error codes, registry types and access rights). A program reads the same
// whichever header it gets.
#pragma once

#include <cstdint>

// Calling conventions: they matter on 32-bit x86 only, and on x86-64 every
// function follows the one convention of the platform.
#define WINAPI
#define NTAPI
#define WINAPIV

typedef int BOOL;
typedef unsigned char BYTE;
typedef std::uint32_t DWORD;
typedef unsigned int UINT;
typedef void* PVOID;
typedef char* LPSTR;
typedef const char* LPCSTR;
// Pointer-sized message arguments and results (UINT_PTR and LONG_PTR there).
typedef std::uintptr_t WPARAM;
typedef std::intptr_t LPARAM;
typedef std::intptr_t LRESULT;
typedef std::int32_t LSTATUS;
typedef DWORD REGSAM;

typedef struct HWND__* HWND;
typedef struct HINSTANCE__* HINSTANCE;
typedef struct HKEY__* HKEY;

#define FALSE 0
#define TRUE 1

// Message boxes: the one button and the icon kinds the programs use.
#define MB_OK 0x00000000u
#define MB_ICONERROR 0x00000010u
#define MB_ICONWARNING 0x00000030u
#define MB_ICONINFORMATION 0x00000040u
#define MB_ICONMASK 0x000000F0u
#define MB_TYPEMASK 0x0000000Fu
#define IDOK 1

// Window messages sent to the debug window's edit control.
#define WM_SETTEXT 0x000Cu
#define EM_REPLACESEL 0x00C2u

// Result codes.
#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_MORE_DATA 234L
#define ERROR_REGISTRY_QUOTA_LIMIT 613L
#define ERROR_BADDB 1009L
#define ERROR_CANTREAD 1012L
#define ERROR_CANTWRITE 1013L
#define ERROR_KEY_DELETED 1018L

// Registry roots (32-bit numbers widened with their sign), value types and
// access rights.
#define HKEY_CURRENT_USER ((HKEY)(std::uintptr_t)(std::int32_t)0x80000001)
#define HKEY_LOCAL_MACHINE ((HKEY)(std::uintptr_t)(std::int32_t)0x80000002)
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_DWORD_BIG_ENDIAN 5u
#define REG_LINK 6u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u
#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_CREATE_LINK 0x0020u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_ALL_ACCESS 0xF003Fu
#define DELETE 0x00010000u
#define WRITE_DAC 0x00040000u
#define WRITE_OWNER 0x00080000u
#define SYNCHRONIZE 0x00100000u

// Structured exception handling: what a handler is given and the one answer
// the program frame's handler gives.
typedef enum _EXCEPTION_DISPOSITION { ExceptionContinueSearch = 1 } EXCEPTION_DISPOSITION;
typedef struct _EXCEPTION_RECORD EXCEPTION_RECORD;
typedef struct _CONTEXT CONTEXT;
typedef EXCEPTION_DISPOSITION NTAPI EXCEPTION_ROUTINE(EXCEPTION_RECORD* ExceptionRecord,
                                                      PVOID EstablisherFrame,
                                                      CONTEXT* ContextRecord,
                                                      PVOID DispatcherContext);
typedef EXCEPTION_ROUTINE* PEXCEPTION_ROUTINE;

extern "C" {

// USER32
int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);
int WINAPIV wsprintfA(LPSTR lpOut, LPCSTR lpFmt, ...);
HWND WINAPI FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName);
HWND WINAPI FindWindowExA(HWND hWndParent, HWND hWndChildAfter, LPCSTR lpszClass,
                          LPCSTR lpszWindow);
LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

// KERNEL32
[[noreturn]] void WINAPI ExitProcess(UINT uExitCode);
int WINAPI lstrlenA(LPCSTR lpString);

}  // extern "C"

// Every program's entry point, called by the stand-in layer's start-up code.
int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nShowCmd);
