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
    watchProgramFrame(session);
    watchServiceCalls(session);
  } else {
    watchServiceCalls(session);
  }
  const bool found = session.watching();
  // Where WinMain's frame begins, for the values on the stack these two show.
  if (found && (program == "msg_proc" || program == "frame_demo")) watchMainFrame(session);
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
