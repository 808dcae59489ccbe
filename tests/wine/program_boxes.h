// What each program of the Windows builds must show under Wine (and on
// Windows): its message boxes, in order, as exact bytes, with their icons.
// One table for the suite's cases, for the programs a learner builds from the
// unpacked ZIP, and for the Windows driver.
#pragma once

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <string>
#include <vector>

#include "tests/wine/wine_session.h"

namespace wine_boxes {

struct Box {
  std::string caption;
  std::string text;
  std::string icon;
};

inline void expectBoxes(const wine::CaseResult& run, const std::vector<Box>& expected) {
  EXPECT_EQ(run.problem, "");
  ASSERT_TRUE(run.finished) << "the program did not end in time";
  EXPECT_EQ(run.exitCode, 0);
  ASSERT_EQ(run.boxes.size(), expected.size()) << "boxes shown";
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("box " + std::to_string(i + 1));
    EXPECT_EQ(run.boxes[i].caption, expected[i].caption);
    EXPECT_EQ(run.boxes[i].text, expected[i].text);
    EXPECT_EQ(run.boxes[i].icon, expected[i].icon);
    EXPECT_EQ(run.boxes[i].buttons, "OK");
  }
}

struct ProgramCase {
  std::string program;
  std::vector<Box> boxes;
};

inline void PrintTo(const ProgramCase& c, std::ostream* os) {
  *os << c.program;
}

inline const std::string phrase = "Esta frase tiene 38 bytes de longitud";
inline const Box unhandledFailure = {"TOV Exception Handler", "Unhandled exception error.",
                                     "warning"};
inline const Box inactiveWindow = {"Warning", "Debug Window is Inactive", "none"};
// The machine's product id where reg_query and reg_get read it: Wine's prefix
// holds a fixed one; a Windows build of the suite reads it as the programs do
// (empty when the value is not there, which the programs show as empty too).
inline std::string machineProductId() {
#ifdef _WIN32
  char value[256] = "";
  DWORD size = sizeof value;
  RegGetValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProductId",
               RRF_RT_REG_SZ, nullptr, value, &size);
  return value;
#else
  return "12345-oem-0000001-54321";
#endif
}
inline const std::string productId = machineProductId();

inline const ProgramCase programCases[] = {
    {"mmx_probe", {{"Resultado CPUID", "Instrucciones MMX soportadas.", "information"}}},
    {"msg_proc", {{"Mi funci\xF3n estatica", "Hola programadores TOV", "none"}}},
    // Without a debug window the MMX demos warn once and run to their end.
    {"mmx_logic", {inactiveWindow}},
    {"mmx_arith", {inactiveWindow}},
    // Its boxes come in order whether its registry calls succeed or not (Wine does not
    // carry them out).
    {"reg_edit",
     {{"R_317q - Resultado 1", "Creaci\xF3n y asignaci\xF3n finalizadas", "information"},
      {"R_317q - Resultado 2", "Eliminaci\xF3n de 1 VALOR terminada", "information"},
      {"R_317q - Resultado 3", "Eliminaci\xF3n de 1 SUBCLAVE terminada", "information"}}},
    {"reg_query",
     {{"ProductId", "El valor de [ProductId] es:  ''" + productId + "''", "information"}}},
    {"reg_get",
     {{"ProductId", "El valor de [ProductId] es:  ''" + productId + "''", "information"}}},
    {"block_copy",
     {{"ANTES de copiar...", "Origen :  ''" + phrase + "''\r\nDestino:  ''''", "information"},
      {"DESPU\xCBS de copiar...", "Origen :  ''" + phrase + "''\r\nDestino:  ''" + phrase + "''",
       "information"}}},
    // The extra: a failure raised three calls down ends in the frame's box.
    {"frame_demo", {unhandledFailure}},
};

// The boxes of one program of the table.
inline std::vector<Box> expectedBoxes(const std::string& program) {
  for (const ProgramCase& each : programCases)
    if (each.program == program) return each.boxes;
  ADD_FAILURE() << "no expected boxes for " << program;
  return {};
}

}  // namespace wine_boxes
