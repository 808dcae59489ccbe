// The instructions each program exists to show, and what the view says at
// each. A watcher finds its instructions in the program's listing (never at
// fixed addresses, so that a changed and rebuilt program still steps right),
// asks the session to stop there, and names what it looked for and did not
// find (Session::missed).
#pragma once

#include <string>

#include "tools/step/session.h"

namespace step {

// Sets the watchers of a program, by its name (mmx_logic, block_copy, ...);
// false when they found none of the instructions it exists to show.
bool watchProgram(Session& session, const std::string& program);

// Whether the program's service calls are shown with the stand-ins' trace of
// them (STANDIN_TRACE=1): the registry programs.
bool showsServiceTrace(const std::string& program);

// Each watcher (watch_*.cpp):
void watchMmxDemo(Session& session);        // loads, operations and stores on MM0
void watchCpuid(Session& session);          // CPUID and what mmxSupported makes of it
void watchBlockCopy(Session& session);      // copyBlocks' loads, stores and tail
void watchProcedureCall(Session& session);  // msg_proc's call of showBox
// The program frame linked at the program's start; with raise, also a raise
// through the chain (frame_demo).
void watchProgramFrame(Session& session, bool raise);
void watchServiceCalls(Session& session);  // the Windows services, one per step
void watchMainFrame(Session& session);     // where WinMain's frame begins

// Whether the handler chain's head is the first word of the thread's
// information block, fs:0 (32-bit Windows), rather than a word of the
// program's own.
bool chainInThreadBlock(Session& session);

}  // namespace step
