#include "tools/step/watchers.h"

namespace step {

bool watchProgram(Session& session, const std::string& program) {
  if (program == "mmx_logic" || program == "mmx_arith") {
    watchMmxDemo(session);
    watchCpuid(session);
  } else if (program == "mmx_probe") {
    watchCpuid(session);
  } else if (program == "block_copy") {
    watchBlockCopy(session);
  } else if (program == "msg_proc") {
    watchProcedureCall(session);
  } else if (program == "frame_demo") {
    watchProgramFrame(session, true);
    watchServiceCalls(session);
  } else {
    watchServiceCalls(session);
  }
  const bool found = session.watching();
  // On 32-bit Windows every program links its frame into the thread's own
  // chain of handler records, at fs:0: shown at every program's start.
  const bool throughFs = found && chainInThreadBlock(session);
  if (throughFs && program != "frame_demo") watchProgramFrame(session, false);
  // Where WinMain's frame begins, for the values on the stack these show.
  if (found && (program == "msg_proc" || program == "frame_demo" || throughFs))
    watchMainFrame(session);
  return found;
}

bool showsServiceTrace(const std::string& program) {
  return program == "reg_edit" || program == "reg_query" || program == "reg_get";
}

void watchMainFrame(Session& session) {
  const Symbol* main = session.listing().routine("WinMain");
  if (main == nullptr) return;  // each watcher says what it misses
  session.stopAt(main->address, [&session] {
    // At its first instruction, the stack pointer points at its return address.
    session.frames = {{"WinMain", session.registers().sp}};
    session.step();
  });
}

}  // namespace step
