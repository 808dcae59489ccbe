/*
 * Turns the command line into Options, reads the table of processors, and writes the usage and
 * help texts. parseOptions takes the words one at a time, then checks what only the whole line can
 * show, such as two options that exclude each other. It accepts a program by comparing
 * programNameOf's result with programNames, the same list that help prints. Both parsers report a
 * mistake by returning false with a message in error, and stop at the first one.
 */
#include "tools/step/options.h"

#include <sstream>

#include "program_list.h"
#include "tools/step/notation.h"

namespace step {

// The collection's programs, as programs.txt lists them.
const std::vector<std::string> programNames = program_list::names();

namespace {

std::string quoted(std::string_view text) {
  std::string said = "\"";
  said += text;
  return said += '"';
}

}  // namespace

bool parseOptions(const std::vector<std::string>& arguments, Options& options, std::string& error) {
  // Starts from the defaults, so nothing from an earlier call remains. After a failure, options
  // holds whatever was read before the mistake.
  options = Options{};
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string word = arguments[i];
    // --option VALUE or --option=VALUE
    std::optional<std::string> value;
    // Splits at the first "=", so "--cpu=a=b" has the value "a=b". Words without "--" stay whole,
    // which lets a program's path contain "=".
    if (word.starts_with("--") && word.find('=') != std::string::npos) {
      value = word.substr(word.find('=') + 1);
      word = word.substr(0, word.find('='));
    }
    // Uses the value after "=" if there was one, else the next argument. Advancing i keeps the
    // loop from reading that argument again as a word of its own. The argument is taken whatever
    // it looks like: "--cpu --help" asks for a processor named "--help".
    auto takeValue = [&]() -> bool {
      if (value) return true;
      if (i + 1 >= arguments.size()) {
        error = word + " takes a value";
        return false;
      }
      value = arguments[++i];
      return true;
    };
    if (word == "-h" || word == "--help") {
      options.help = true;
    } else if (word == "--interactive" && !value) {
      options.interactive = true;
    } else if (word == "--syntax") {
      if (!takeValue()) return false;
      if (*value == "intel") {
        options.syntax = Syntax::Intel;
      } else if (*value == "att") {
        options.syntax = Syntax::Att;
      } else {
        error = "--syntax takes intel or att (the order instructions are written in); not " +
                quoted(*value);
        return false;
      }
    } else if (word == "--cpuid-edx") {
      if (!takeValue()) return false;
      const auto number = parseNumber(*value);
      // The range is checked before the cast, which would otherwise turn 0x1_0000_0000 into 0
      // without a word.
      if (!number || *number > 0xFFFFFFFF) {
        error =
            "--cpuid-edx takes a 32-bit number (0 to 0xFFFF_FFFF): " + std::string(numberForms) +
            "; not " + quoted(*value);
        return false;
      }
      options.cpuidEdx = static_cast<std::uint32_t>(*number);
    } else if (word == "--cpu") {
      if (!takeValue()) return false;
      options.cpu = *value;
      // An empty cpu stands for an option not given, here and in main.cpp, so "--cpu=" has to be
      // refused or it would be ignored.
      if (options.cpu.empty()) {
        error = "--cpu takes the name of a processor; not \"\"";
        return false;
      }
    } else if (word.starts_with("-") && word.size() > 1) {
      error = "no option " + word;
      return false;
    } else if (!options.program.empty()) {
      error = "one program at a time: " + options.program + " or " + word;
      return false;
    } else {
      options.program = word;
    }
  }
  // Help needs no program, so it returns before the checks of the whole line. A mistake met in the
  // loop still fails, even after --help.
  if (options.help) return true;
  if (options.cpuidEdx && !options.cpu.empty()) {
    error = "give --cpuid-edx or --cpu, not both";
    return false;
  }
  if (options.program.empty()) {
    error = "name the program to step";
    return false;
  }
  // Compares the bare name, so a path passes when its last part names a listed program. Whether
  // the file exists is not looked at here.
  bool known = false;
  for (const std::string& name : programNames)
    known = known || programNameOf(options.program) == name;
  if (!known) {
    error = "no program named " + quoted(options.program) + "; the programs:";
    for (const std::string& name : programNames) error += " " + name;
    return false;
  }
  return true;
}

// Cuts at the last slash of either kind on every platform: "bin\mmx_arith.exe" and "bin/mmx_arith"
// both give "mmx_arith". A name that is just ".exe" is kept, and a path ending in a slash gives an
// empty name.
std::string programNameOf(std::string_view program) {
  const auto slash = program.find_last_of("/\\");
  std::string name(slash == std::string_view::npos ? program : program.substr(slash + 1));
  if (name.size() > 4 && name.ends_with(".exe")) name.erase(name.size() - 4);
  return name;
}

std::string usage() {
  return "usage: step [--interactive] [--syntax intel|att] [--cpuid-edx VALUE | --cpu NAME] "
         "PROGRAM\n";
}

// The processors come from the caller, and with none the list under --cpu is simply empty.
std::string help(const std::vector<Processor>& processors) {
  std::ostringstream text;
  text << usage() << "\n"
       << "Runs one of the collection's programs and stops at each instruction it exists to\n"
          "show, with one line per instruction: the instruction as the processor runs it, its\n"
          "operands' values, and the register or memory it changes, before -> after, in\n"
          "hexadecimal digits in groups of four.\n\n"
          "  PROGRAM            a program beside step, or the path of one:\n                    ";
  for (const std::string& name : programNames) text << " " << name;
  text << "\n"
#if defined(_WIN32)
          "  --interactive      taken for the same command lines as on Linux: on Windows\n"
          "                     every message box is a window and waits for you\n"
#else
          "  --interactive      message boxes wait for you (by default the program's standard\n"
          "                     input is empty, and every box answers itself)\n"
#endif
          "  --syntax intel|att the order instructions are written in: intel (the default, as\n"
          "                     the program pages) or att (as the programs' inline assembly)\n"
          "  --cpuid-edx VALUE  replace EDX right after CPUID with VALUE, e.g. 0 to watch the\n"
          "                     program on a processor without MMX. VALUE is decimal without\n"
          "                     leading zeros (8388608) or hexadecimal after 0x or 0X\n"
          "                     (0x0080_0000, 0X800000), digits grouped by single \"_\" if you\n"
          "                     like\n"
          "  --cpu NAME         give CPUID the answer of a named processor instead of this\n"
          "                     one's, so that the view shows the same anywhere:\n";
  for (const Processor& processor : processors) {
    std::string name = processor.name;
    // Pads names to 16 characters so that the descriptions line up; longer names are kept whole.
    if (name.size() < 16) name.append(16 - name.size(), ' ');
    text << "                       " << name << " " << processor.inWords << "\n";
  }
  text << "\nThe program's listing, PROGRAM.lst beside it, is made when the program is built.\n";
  return text.str();
}

// Replaces what processors held. On a bad line, the entries read before it stay in the vector. For
// example, "x 1 0x10 two words # note" gives name "x", eax 1, edx 16 and inWords "two words".
bool parseProcessors(std::string_view text, std::vector<Processor>& processors,
                     std::string& error) {
  processors.clear();
  std::istringstream in{std::string(text)};
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    // Without a "#", find returns npos and substr keeps the whole line.
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string name, eax, edx;
    // Blank lines and pure comments are skipped but already counted, so the number in an error
    // matches the file's own lines.
    if (!(words >> name)) continue;
    // A missing field leaves its string empty; parseNumber refuses that, so short lines need no
    // check of their own.
    words >> eax >> edx;
    std::string inWords;
    std::getline(words >> std::ws, inWords);
    // Removes blanks left before a comment, and the "\r" that getline keeps from a file with
    // Windows line ends.
    while (!inWords.empty() && (inWords.back() == ' ' || inWords.back() == '\r'))
      inWords.pop_back();
    const auto eaxValue = parseNumber(eax);
    const auto edxValue = parseNumber(edx);
    if (!eaxValue || !edxValue || *eaxValue > 0xFFFFFFFF || *edxValue > 0xFFFFFFFF ||
        inWords.empty()) {
      error = "line " + std::to_string(number) + " is not NAME EAX EDX WORDS";
      return false;
    }
    processors.push_back({name, static_cast<std::uint32_t>(*eaxValue),
                          static_cast<std::uint32_t>(*edxValue), inWords});
  }
  return true;
}

}  // namespace step
