// step's command line, and the processors --cpu names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/step/instruction_text.h"
#include "tools/step/lines.h"

namespace step {

// The programs step knows how to watch.
extern const std::vector<std::string> programNames;

struct Options {
  bool help = false;
  bool interactive = false;
  Syntax syntax = Syntax::Intel;
  std::optional<std::uint32_t> cpuidEdx;  // --cpuid-edx VALUE
  std::string cpu;                        // --cpu NAME
  std::string program;                    // a name beside step, or a path
};

// Reads the arguments after the command's name. False on a mistake, with
// error saying what it is; the command then ends with exit code 2.
bool parseOptions(const std::vector<std::string>& arguments, Options& options, std::string& error);

// The usage lines, and with processors, --help's whole text.
std::string usage();
std::string help(const std::vector<Processor>& processors);

// step-processors.txt: one processor a line, NAME EAX EDX IN-WORDS, "#"
// beginning a comment. False when a line is not that, with error saying which.
bool parseProcessors(std::string_view text, std::vector<Processor>& processors, std::string& error);

// The program's file name, beside step or at a path: "mmx_arith" of
// "build/linux/bin/mmx_arith", "mmx_arith.exe"'s "mmx_arith".
std::string programNameOf(std::string_view program);

}  // namespace step
