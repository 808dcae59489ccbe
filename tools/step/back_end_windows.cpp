// The Windows back end: the program as a process debugged through the
// system's Debug API (kernel32), as every Windows debugger does it.
//
//   CreateProcessA with DEBUG_ONLY_THIS_PROCESS makes us the program's
//   debugger: the system reports each event of the program to us (its start,
//   each DLL it loads, each exception, its end) and holds the program still
//   until we answer with ContinueDebugEvent. The loader itself stops it once,
//   at a breakpoint of its own, before the program's first instruction.
//   A breakpoint is one byte: int3 (0xCC) written over the first byte of an
//   instruction with WriteProcessMemory. Running it raises
//   EXCEPTION_BREAKPOINT: we put the instruction pointer back on it, and the
//   original byte.
//   A single step is one flag: the trap flag (TF, bit 8 of EFlags) set in the
//   thread's context. After one instruction the processor clears it and
//   raises EXCEPTION_SINGLE_STEP.
//   The registers are the thread's saved context, GetThreadContext: the
//   general ones, and the FXSAVE image (MM0, the XMM registers), which the
//   x64 CONTEXT holds in FltSave and the x86 CONTEXT in ExtendedRegisters.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

#include "tools/step/back_end.h"
#include "tools/step/breakpoints.h"

namespace step {

namespace {

// The exit code Windows gives a console program ended by Ctrl-C.
const DWORD endedByCtrlC = 0xC000013A;  // STATUS_CONTROL_C_EXIT
const DWORD trapFlag = 0x100;           // TF, bit 8 of EFlags

// The one program this step runs, for the console control handler below.
HANDLE volatile debugged = nullptr;
// The console's code page before the view set UTF-8, given back at its end.
UINT consolePageBefore = 0;

// The view writes UTF-8 (its texts quote Windows-1252 bytes as the boxes
// show them); a console shows it as such once told so.
void useUtf8Console() {
  consolePageBefore = GetConsoleOutputCP();
  if (consolePageBefore != 0) SetConsoleOutputCP(CP_UTF8);
}

void restoreConsole() {
  if (consolePageBefore != 0) SetConsoleOutputCP(consolePageBefore);
}

// Ctrl-C, Ctrl-Break or the console window closed (or the user logging off)
// end the program and the view at once, so that whoever ran it sees it was
// stopped: never an exit code of 0. The system calls this in a thread of its
// own while the view may wait for the program: the view ends itself with
// TerminateProcess, which waits for nothing. (The program would end with the
// view anyway, by the kill-on-exit of its debugger; it is ended here first.)
BOOL WINAPI endBoth(DWORD) {
  HANDLE program = debugged;
  if (program != nullptr) TerminateProcess(program, endedByCtrlC);
  restoreConsole();
  TerminateProcess(GetCurrentProcess(), endedByCtrlC);
  return TRUE;
}

std::runtime_error failure(const std::string& what) {
  const DWORD error = GetLastError();
  char text[256] = "";
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                 text, sizeof text, nullptr);
  std::string said = text;
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == '.'))
    said.pop_back();
  return std::runtime_error(what + ": " + (said.empty() ? "error " + std::to_string(error) : said));
}

class DebuggedProgram final : public Debuggee {
 public:
  explicit DebuggedProgram(const Start& start)
      : breakpoints_([this](Address at) { return readByte(at); },
                     [this](Address at, std::uint8_t byte) { writeByte(at, byte); }) {
    // The program inherits the view's environment, with what the view adds.
    for (const auto& [name, value] : start.environment)
      SetEnvironmentVariableA(name.c_str(), value.c_str());
    std::string commandLine = "\"" + start.path + "\"";
    for (const std::string& argument : start.arguments) commandLine += " \"" + argument + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created = {};
    if (!CreateProcessA(start.path.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr, &startup, &created))
      throw failure("cannot run " + start.path);
    CloseHandle(created.hThread);  // the debug events hand us the thread's own handle
    process_ = created.hProcess;
    debugged = process_;
    // The program never outlives the view: if the view ends, however it
    // ends, the system ends the program with it. (This is the default; it is
    // said here because the view counts on it.)
    DebugSetProcessKillOnExit(TRUE);
    SetConsoleCtrlHandler(endBoth, TRUE);
    useUtf8Console();

    // Up to the loader's own breakpoint: the program's DLLs are loaded and
    // its own code has not run. The program stays stopped there.
    try {
      runToTheLoadersBreakpoint(start.path);
    } catch (...) {
      TerminateProcess(process_, 1);
      debugged = nullptr;
      restoreConsole();
      throw;
    }
  }

  void runToTheLoadersBreakpoint(const std::string& path) {
    for (;;) {
      waitForEvent();
      if (event_.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) {
        ended_ = true;
        throw std::runtime_error(path + " ended before its first instruction, with exit code " +
                                 std::to_string(event_.u.ExitProcess.dwExitCode));
      }
      if (event_.dwDebugEventCode != EXCEPTION_DEBUG_EVENT) continue;
      if (isBreakpoint(event_.u.Exception.ExceptionRecord.ExceptionCode)) {
        thread_ = event_.dwThreadId;
        break;
      }
      answer_ = DBG_EXCEPTION_NOT_HANDLED;  // the program's own
    }
  }

  ~DebuggedProgram() override {
    if (!ended_) {
      TerminateProcess(process_, 1);
      // The last events up to its end, answered, so that the system lets it go.
      while (pending_ || !ended_) {
        if (pending_) ContinueDebugEvent(event_.dwProcessId, event_.dwThreadId, DBG_CONTINUE);
        pending_ = false;
        if (!WaitForDebugEvent(&event_, 10000)) break;
        pending_ = true;
        ended_ = event_.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT;
        closeFileOf(event_);
      }
      if (pending_) ContinueDebugEvent(event_.dwProcessId, event_.dwThreadId, DBG_CONTINUE);
    }
    debugged = nullptr;
    SetConsoleCtrlHandler(endBoth, FALSE);
    restoreConsole();
  }

  std::string interfaceName() const override { return "the Windows Debug API"; }

  Address loadAddress() override { return imageBase_; }

  std::optional<Address> threadBlock() override {
    const auto thread = threads_.find(thread_);
    if (thread == threads_.end()) return std::nullopt;
    return thread->second.block;
  }

  void setBreakpoint(Address address) override { breakpoints_.set(address); }
  void clearBreakpoint(Address address) override { breakpoints_.clear(address); }

  Stop resume() override {
    // From a breakpoint's address, its own instruction runs first, by a step.
    if (breakpoints_.has(registers().ip)) {
      const Stop stepped = singleStep();
      if (stepped.kind == Stop::Ended) return stepped;
    }
    for (;;) {
      waitForEvent();
      if (event_.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) return end();
      if (event_.dwDebugEventCode != EXCEPTION_DEBUG_EVENT) continue;
      const EXCEPTION_RECORD& exception = event_.u.Exception.ExceptionRecord;
      const auto address = reinterpret_cast<Address>(exception.ExceptionAddress);
      if (isBreakpoint(exception.ExceptionCode) && breakpoints_.has(address)) {
        // Our int3 ran: the instruction pointer goes back onto it.
        thread_ = event_.dwThreadId;
        Registers here = registers();
        here.ip = address;
        setRegisters(here);
        return Stop(Stop::Breakpoint);
      }
      answerNotOurs(exception);
    }
  }

  Stop singleStep() override {
    // Under a breakpoint the original byte goes back for the step.
    const Address here = registers().ip;
    const bool lifted = breakpoints_.lift(here);
    CONTEXT context = threadContext(CONTEXT_CONTROL);
    context.EFlags |= trapFlag;
    setThreadContext(context);
    const DWORD stepping = thread_;
    for (;;) {
      waitForEvent();
      if (event_.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) return end();
      if (event_.dwDebugEventCode != EXCEPTION_DEBUG_EVENT) continue;
      const EXCEPTION_RECORD& exception = event_.u.Exception.ExceptionRecord;
      if (event_.dwThreadId == stepping && exception.ExceptionCode == EXCEPTION_SINGLE_STEP) break;
      answerNotOurs(exception);  // the program's own, delivered as it steps
    }
    if (lifted) breakpoints_.rearm(here);
    return Stop(Stop::Stepped);
  }

  std::vector<std::uint8_t> readMemory(Address address, std::size_t size) override {
    std::vector<std::uint8_t> bytes(size);
    SIZE_T read = 0;
    if (!ReadProcessMemory(process_, reinterpret_cast<LPCVOID>(address), bytes.data(), size,
                           &read) ||
        read != size) {
      char at[32];
      std::snprintf(at, sizeof at, "0x%llx", static_cast<unsigned long long>(address));
      throw failure(std::string("cannot read the program's memory at ") + at);
    }
    // Where our int3 lies, the program has its own byte.
    breakpoints_.patchSavedBytes(address, bytes.data(), size);
    return bytes;
  }

  Registers registers() override {
    const CONTEXT c = threadContext(CONTEXT_FULL);
    Registers r;
#if defined(_WIN64)
    r = Registers{c.Rax, c.Rbx, c.Rcx, c.Rdx, c.Rsi, c.Rdi, c.Rbp, c.Rsp, c.R8,
                  c.R9,  c.R10, c.R11, c.R12, c.R13, c.R14, c.R15, c.Rip, c.EFlags};
#else
    r.ax = c.Eax, r.bx = c.Ebx, r.cx = c.Ecx, r.dx = c.Edx;
    r.si = c.Esi, r.di = c.Edi, r.bp = c.Ebp, r.sp = c.Esp;
    r.ip = c.Eip, r.flags = c.EFlags;
#endif
    return r;
  }

  void setRegisters(const Registers& r) override {
    CONTEXT c = threadContext(CONTEXT_FULL);
#if defined(_WIN64)
    c.Rax = r.ax, c.Rbx = r.bx, c.Rcx = r.cx, c.Rdx = r.dx;
    c.Rsi = r.si, c.Rdi = r.di, c.Rbp = r.bp, c.Rsp = r.sp;
    c.R8 = r.r8, c.R9 = r.r9, c.R10 = r.r10, c.R11 = r.r11;
    c.R12 = r.r12, c.R13 = r.r13, c.R14 = r.r14, c.R15 = r.r15;
    c.Rip = r.ip, c.EFlags = static_cast<DWORD>(r.flags);
#else
    c.Eax = static_cast<DWORD>(r.ax), c.Ebx = static_cast<DWORD>(r.bx);
    c.Ecx = static_cast<DWORD>(r.cx), c.Edx = static_cast<DWORD>(r.dx);
    c.Esi = static_cast<DWORD>(r.si), c.Edi = static_cast<DWORD>(r.di);
    c.Ebp = static_cast<DWORD>(r.bp), c.Esp = static_cast<DWORD>(r.sp);
    c.Eip = static_cast<DWORD>(r.ip), c.EFlags = static_cast<DWORD>(r.flags);
#endif
    setThreadContext(c);
  }

  FxsaveImage fxsave() override {
    FxsaveImage image;
#if defined(_WIN64)
    // x64: the x87, MMX and SSE registers are the FXSAVE image in FltSave.
    const CONTEXT c = threadContext(CONTEXT_FLOATING_POINT);
    static_assert(sizeof c.FltSave == sizeof image);
    std::memcpy(image.data(), &c.FltSave, image.size());
#else
    // x86: the FXSAVE image is the context's "extended registers" (its
    // FLOATING_SAVE_AREA is the older FSAVE form, without the XMM registers).
    const CONTEXT c = threadContext(CONTEXT_EXTENDED_REGISTERS);
    static_assert(sizeof c.ExtendedRegisters == sizeof image);
    std::memcpy(image.data(), c.ExtendedRegisters, image.size());
#endif
    return image;
  }

 private:
  // A thread of the program: its handle, and its thread information block.
  struct Thread {
    HANDLE handle;
    Address block;
  };

  // The loader's own breakpoint, and every int3: EXCEPTION_BREAKPOINT. (A
  // 64-bit debugger of a 32-bit program also sees the 32-bit loader's, with
  // a code of its own.)
  static bool isBreakpoint(DWORD code) {
    const DWORD x86LoaderBreakpoint = 0x4000001F;  // STATUS_WX86_BREAKPOINT
    return code == EXCEPTION_BREAKPOINT || code == x86LoaderBreakpoint;
  }

  // Waits for the program's next debug event, after answering the one it is
  // held at (the system holds the whole program until then).
  void waitForEvent() {
    if (pending_) ContinueDebugEvent(event_.dwProcessId, event_.dwThreadId, answer_);
    pending_ = false;
    answer_ = DBG_CONTINUE;
    if (!WaitForDebugEvent(&event_, INFINITE)) throw failure("WaitForDebugEvent");
    pending_ = true;
    keepTrack(event_);
  }

  // What each event tells: the program's image base, its threads and their
  // blocks. The files the system opened for us are closed.
  void keepTrack(const DEBUG_EVENT& event) {
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT: {
        const CREATE_PROCESS_DEBUG_INFO& info = event.u.CreateProcessInfo;
        imageBase_ = reinterpret_cast<Address>(info.lpBaseOfImage);
        threads_[event.dwThreadId] = {info.hThread,
                                      reinterpret_cast<Address>(info.lpThreadLocalBase)};
        break;
      }
      case CREATE_THREAD_DEBUG_EVENT: {
        const CREATE_THREAD_DEBUG_INFO& info = event.u.CreateThread;
        threads_[event.dwThreadId] = {info.hThread,
                                      reinterpret_cast<Address>(info.lpThreadLocalBase)};
        break;
      }
      case EXIT_THREAD_DEBUG_EVENT:
        threads_.erase(event.dwThreadId);
        break;
      default:
        break;
    }
    closeFileOf(event);
  }

  static void closeFileOf(const DEBUG_EVENT& event) {
    if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT && event.u.CreateProcessInfo.hFile)
      CloseHandle(event.u.CreateProcessInfo.hFile);
    if (event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT && event.u.LoadDll.hFile)
      CloseHandle(event.u.LoadDll.hFile);
  }

  // An exception that is not our breakpoint or our step is the program's
  // own: handed back to it, as if no debugger were there, to its own
  // handlers and then to the system's. One more single step is ours, late
  // (a trap flag we set): it is taken.
  void answerNotOurs(const EXCEPTION_RECORD& exception) {
    if (exception.ExceptionCode == EXCEPTION_SINGLE_STEP) return;
    answer_ = DBG_EXCEPTION_NOT_HANDLED;
    // Handed back a second time, no handler of the program took it: the
    // system ends the program with the exception's code as its exit code.
    if (event_.u.Exception.dwFirstChance == 0) unhandled_ = exception.ExceptionCode;
  }

  Stop end() {
    ended_ = true;
    debugged = nullptr;
    Stop stop(Stop::Ended);
    const DWORD code = event_.u.ExitProcess.dwExitCode;
    stop.exitCode = static_cast<int>(code);
    stop.exited = !(unhandled_ != 0 && code == unhandled_);
    if (!stop.exited) {
      char what[64];
      std::snprintf(what, sizeof what, "the unhandled exception 0x%08lX",
                    static_cast<unsigned long>(code));
      stop.what = what;
    }
    // Answered, so that the system lets the process go.
    ContinueDebugEvent(event_.dwProcessId, event_.dwThreadId, DBG_CONTINUE);
    pending_ = false;
    return stop;
  }

  HANDLE threadHandle() const {
    const auto thread = threads_.find(thread_);
    if (thread == threads_.end()) throw std::runtime_error("the program's thread is gone");
    return thread->second.handle;
  }

  CONTEXT threadContext(DWORD parts) const {
    CONTEXT context = {};
    context.ContextFlags = parts;
    if (!GetThreadContext(threadHandle(), &context)) throw failure("GetThreadContext");
    return context;
  }

  void setThreadContext(const CONTEXT& context) const {
    if (!SetThreadContext(threadHandle(), &context)) throw failure("SetThreadContext");
  }

  // One byte of the program's code.
  std::uint8_t readByte(Address address) {
    std::uint8_t byte = 0;
    if (!ReadProcessMemory(process_, reinterpret_cast<LPCVOID>(address), &byte, 1, nullptr))
      throw failure("ReadProcessMemory");
    return byte;
  }

  // Writes one byte of the program's code. Code pages are not writable: the
  // page is made so for the one byte, and the processor told that the code
  // changed.
  void writeByte(Address address, std::uint8_t byte) {
    void* at = reinterpret_cast<void*>(address);
    DWORD protection = 0;
    if (!VirtualProtectEx(process_, at, 1, PAGE_EXECUTE_READWRITE, &protection))
      throw failure("VirtualProtectEx");
    const BOOL written = WriteProcessMemory(process_, at, &byte, 1, nullptr);
    VirtualProtectEx(process_, at, 1, protection, &protection);
    if (!written) throw failure("WriteProcessMemory");
    FlushInstructionCache(process_, at, 1);
  }

  HANDLE process_ = nullptr;  // closed by the system with the process's last event
  Address imageBase_ = 0;
  std::map<DWORD, Thread> threads_;
  DWORD thread_ = 0;  // the thread that stopped last: the registers are its
  DEBUG_EVENT event_ = {};
  bool pending_ = false;         // the program is held at event_, not yet answered
  DWORD answer_ = DBG_CONTINUE;  // how event_ is answered
  DWORD unhandled_ = 0;          // an exception no handler of the program took
  bool ended_ = false;
  Breakpoints breakpoints_;
};

}  // namespace

std::unique_ptr<Debuggee> startProgram(const Start& start) {
  return std::make_unique<DebuggedProgram>(start);
}

std::string stepFolder() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  if (length == 0 || length >= sizeof path) return ".";
  const std::string file(path, length);
  const auto separator = file.find_last_of("\\/");
  return separator == std::string::npos ? "." : file.substr(0, separator);
}

}  // namespace step
