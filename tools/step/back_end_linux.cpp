// The Linux back end: the program as a child traced with ptrace.
//
//   fork, then in the child PTRACE_TRACEME and exec: the kernel stops the
//   child at the exec, before its first instruction, and from then on every
//   signal it gets stops it first and is reported to us by waitpid.
//   A breakpoint is one byte: int3 (0xCC) written over the first byte of an
//   instruction with PTRACE_POKETEXT. Running it raises SIGTRAP with the
//   instruction pointer one past it: we put it back, and the original byte.
//   A single step is one flag: PTRACE_SINGLESTEP sets the trap flag (TF) for
//   one instruction, after which the processor traps again.
//   The registers are the child's saved context: PTRACE_GETREGS for the
//   general ones, PTRACE_GETFPREGS for the FXSAVE image (MM0, the XMM
//   registers).
#include <fcntl.h>
#include <signal.h>
#include <sys/personality.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tools/step/back_end.h"
#include "tools/step/breakpoints.h"

namespace step {

namespace {

// The one program this step runs, for the signal handler below.
volatile pid_t traced = 0;

// Ctrl-C, a hang-up or a termination ends the program and the view at once:
// the program is killed and reaped, then the view ends by the same signal,
// so that whoever ran it sees it was stopped (never an exit code of 0).
void endBoth(int signal) {
  if (traced > 0) {
    kill(traced, SIGKILL);
    int status;
    while (waitpid(traced, &status, 0) > 0 && !WIFEXITED(status) && !WIFSIGNALED(status)) {
    }
  }
  ::signal(signal, SIG_DFL);
  raise(signal);
}

std::runtime_error failure(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

class TracedProgram final : public Debuggee {
 public:
  explicit TracedProgram(const Start& start)
      : path_(start.path),
        breakpoints_([this](Address at) { return readByte(at); },
                     [this](Address at, std::uint8_t byte) { writeByte(at, byte); }) {
    // A pipe closed by a successful exec; a failed one writes its errno into it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) throw failure("pipe");
    pid_ = fork();
    if (pid_ < 0) throw failure("fork");
    if (pid_ == 0) {
      close(report[0]);
      runChild(start, report[1]);
    }
    close(report[1]);
    int status;
    if (waitpid(pid_, &status, 0) != pid_) throw failure("waitpid");
    int childErrno = 0;
    const bool failed = read(report[0], &childErrno, sizeof childErrno) == sizeof childErrno;
    close(report[0]);
    if (failed || !WIFSTOPPED(status)) {
      waitpid(pid_, &status, 0);
      errno = childErrno;
      throw failure("cannot run " + path_);
    }
    traced = pid_;
    // If the view itself dies, even by SIGKILL, the kernel kills the program.
    ptrace(PTRACE_SETOPTIONS, pid_, nullptr, PTRACE_O_EXITKILL);
    struct sigaction action = {};
    action.sa_handler = endBoth;
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(signal, &action, nullptr);
  }

  ~TracedProgram() override {
    if (!ended_) {
      kill(pid_, SIGKILL);
      int status;
      waitpid(pid_, &status, 0);
    }
    traced = 0;
  }

  std::string interfaceName() const override { return "ptrace"; }

  // A Linux thread has no block of handler records: the program keeps its
  // chain's head in a word of its own (handlerChainHead).
  std::optional<Address> threadBlock() override { return std::nullopt; }

  Address loadAddress() override {
    // The program file's first byte: the start of its mapping at file offset 0.
    char exe[PATH_MAX];
    const ssize_t length =
        readlink(("/proc/" + std::to_string(pid_) + "/exe").c_str(), exe, sizeof exe - 1);
    if (length < 0) throw failure("readlink /proc/PID/exe");
    const std::string file(exe, length);
    std::ifstream maps("/proc/" + std::to_string(pid_) + "/maps");
    for (std::string line; std::getline(maps, line);) {
      // start-end perms offset device inode path
      std::istringstream fields(line);
      std::string range, permissions, offset, device, inode, path;
      fields >> range >> permissions >> offset >> device >> inode >> path;
      if (path == file && std::strtoull(offset.c_str(), nullptr, 16) == 0)
        return std::strtoull(range.c_str(), nullptr, 16);
    }
    throw std::runtime_error("no mapping of " + file + " in /proc/" + std::to_string(pid_) +
                             "/maps");
  }

  void setBreakpoint(Address address) override { breakpoints_.set(address); }
  void clearBreakpoint(Address address) override { breakpoints_.clear(address); }

  Stop resume() override {
    // From a breakpoint's address, its own instruction runs first, by a step.
    if (breakpoints_.has(registers().ip)) {
      const Stop stepped = singleStep();
      if (stepped.kind == Stop::Ended) return stepped;
    }
    int signal = 0;
    for (;;) {
      ptrace(PTRACE_CONT, pid_, nullptr, signal);
      const int status = wait();
      if (ended(status)) return end(status);
      signal = WSTOPSIG(status);
      if (signal == SIGTRAP) {
        // Our int3 ran: the instruction pointer is one past it.
        user_regs_struct regs = generalRegisters();
        if (breakpoints_.has(regs.rip - 1)) {
          regs.rip -= 1;
          ptrace(PTRACE_SETREGS, pid_, nullptr, &regs);
          return Stop(Stop::Breakpoint);
        }
      }
      // Any other signal is the program's own: given back to it as we go on.
      signal = passedOn(signal);
    }
  }

  Stop singleStep() override {
    // Under a breakpoint the original byte goes back for the step.
    const Address here = registers().ip;
    const bool lifted = breakpoints_.lift(here);
    int signal = 0;
    int status;
    for (;;) {
      ptrace(PTRACE_SINGLESTEP, pid_, nullptr, signal);
      status = wait();
      if (ended(status) || WSTOPSIG(status) == SIGTRAP) break;
      signal = passedOn(WSTOPSIG(status));  // the program's own, delivered as it steps
    }
    if (ended(status)) return end(status);
    if (lifted) breakpoints_.rearm(here);
    return Stop(Stop::Stepped);
  }

  std::vector<std::uint8_t> readMemory(Address address, std::size_t size) override {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t done = 0; done < size; done += sizeof(long)) {
      errno = 0;
      const long word = ptrace(PTRACE_PEEKDATA, pid_, address + done, nullptr);
      if (errno != 0) {
        std::ostringstream what;
        what << "cannot read the program's memory at 0x" << std::hex << address + done;
        throw failure(what.str());
      }
      std::memcpy(bytes.data() + done, &word, std::min(sizeof word, size - done));
    }
    // Where our int3 lies, the program has its own byte.
    breakpoints_.patchSavedBytes(address, bytes.data(), size);
    return bytes;
  }

  Registers registers() override {
    const user_regs_struct regs = generalRegisters();
    return Registers{regs.rax, regs.rbx, regs.rcx, regs.rdx, regs.rsi, regs.rdi,
                     regs.rbp, regs.rsp, regs.r8,  regs.r9,  regs.r10, regs.r11,
                     regs.r12, regs.r13, regs.r14, regs.r15, regs.rip, regs.eflags};
  }

  void setRegisters(const Registers& r) override {
    user_regs_struct regs = generalRegisters();
    regs.rax = r.ax, regs.rbx = r.bx, regs.rcx = r.cx, regs.rdx = r.dx;
    regs.rsi = r.si, regs.rdi = r.di, regs.rbp = r.bp, regs.rsp = r.sp;
    regs.r8 = r.r8, regs.r9 = r.r9, regs.r10 = r.r10, regs.r11 = r.r11;
    regs.r12 = r.r12, regs.r13 = r.r13, regs.r14 = r.r14, regs.r15 = r.r15;
    regs.rip = r.ip, regs.eflags = r.flags;
    if (ptrace(PTRACE_SETREGS, pid_, nullptr, &regs) != 0) throw failure("PTRACE_SETREGS");
  }

  FxsaveImage fxsave() override {
    // user_fpregs_struct is the FXSAVE image, field for field.
    static_assert(sizeof(user_fpregs_struct) == sizeof(FxsaveImage));
    user_fpregs_struct fpregs;
    if (ptrace(PTRACE_GETFPREGS, pid_, nullptr, &fpregs) != 0) throw failure("PTRACE_GETFPREGS");
    FxsaveImage image;
    std::memcpy(image.data(), &fpregs, image.size());
    return image;
  }

 private:
  [[noreturn]] static void runChild(const Start& start, int report) {
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    // No address randomisation, as in a debugger: a run's addresses are the
    // same from one run to the next, and change only when the program does.
    personality(personality(0xffffffff) | ADDR_NO_RANDOMIZE);
    if (!start.terminalInput) {
      const int empty = open("/dev/null", O_RDONLY);
      dup2(empty, 0);
    }
    // The program's messages come in their place among the view's lines.
    dup2(1, 2);
    for (const auto& [name, value] : start.environment) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> arguments = {const_cast<char*>(start.path.c_str())};
    for (const std::string& argument : start.arguments)
      arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    execv(start.path.c_str(), arguments.data());
    const int error = errno;
    if (write(report, &error, sizeof error) < 0) {
    }
    _exit(127);
  }

  int wait() {
    int status;
    while (waitpid(pid_, &status, 0) < 0)
      if (errno != EINTR) throw failure("waitpid");
    return status;
  }

  static bool ended(int status) { return WIFEXITED(status) || WIFSIGNALED(status); }

  // A signal the program got, as it is given back to it. Not a terminal's
  // stop (Ctrl-Z): that stops the view itself, and the program, traced,
  // waits for it; passed on, it would stop the program again at every
  // resume.
  static int passedOn(int signal) {
    const bool stop =
        signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU || signal == SIGSTOP;
    return stop ? 0 : signal;
  }

  Stop end(int status) {
    ended_ = true;
    traced = 0;
    Stop stop(Stop::Ended);
    stop.exited = WIFEXITED(status);
    if (stop.exited) {
      stop.exitCode = WEXITSTATUS(status);
    } else {
      const char* name = sigabbrev_np(WTERMSIG(status));
      stop.what = "signal " +
                  (name != nullptr ? "SIG" + std::string(name) : std::to_string(WTERMSIG(status)));
    }
    return stop;
  }

  user_regs_struct generalRegisters() {
    user_regs_struct regs;
    if (ptrace(PTRACE_GETREGS, pid_, nullptr, &regs) != 0) throw failure("PTRACE_GETREGS");
    return regs;
  }

  // One byte of the program's code. ptrace reads a word at a time: the word
  // at the address, whose first byte is the address's (x86 is little-endian).
  std::uint8_t readByte(Address address) {
    errno = 0;
    const long word = ptrace(PTRACE_PEEKTEXT, pid_, address, nullptr);
    if (errno != 0) throw failure("PTRACE_PEEKTEXT");
    std::uint8_t byte;
    std::memcpy(&byte, &word, 1);
    return byte;
  }

  // Writes one byte of the program's code. ptrace writes a whole word: the
  // word is read, and written back with its first byte changed.
  void writeByte(Address address, std::uint8_t byte) {
    errno = 0;
    long word = ptrace(PTRACE_PEEKTEXT, pid_, address, nullptr);
    if (errno != 0) throw failure("PTRACE_PEEKTEXT");
    std::memcpy(&word, &byte, 1);
    if (ptrace(PTRACE_POKETEXT, pid_, address, word) != 0) throw failure("PTRACE_POKETEXT");
  }

  std::string path_;
  pid_t pid_ = -1;
  bool ended_ = false;
  Breakpoints breakpoints_;
};

}  // namespace

std::unique_ptr<Debuggee> startProgram(const Start& start) {
  return std::make_unique<TracedProgram>(start);
}

std::string stepFolder() {
  char exe[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (length < 0) return ".";
  const std::string path(exe, length);
  return path.substr(0, path.rfind('/'));
}

}  // namespace step
