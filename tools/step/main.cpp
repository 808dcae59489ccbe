// step: the stepping view. Runs one of the collection's programs under the
// platform's own debugging interface and stops at each instruction it exists
// to show, with one line per instruction (README.md, "Watching the
// instructions").
//
//   step [--interactive] [--syntax intel|att] [--cpuid-edx VALUE | --cpu NAME] PROGRAM
//
// Exit codes: 0 when the view ran to the program's end and showed all it
// looked for; 1 when the program could not be stepped, its listing is not
// its own, the program ended by a signal, or the view missed something the
// program exists to show (it says what); 2 for a mistake on the command line.
// Ended by a signal (Ctrl-C), the view ends by that signal, and so does the
// program.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tools/step/back_end.h"
#include "tools/step/listing.h"
#include "tools/step/notation.h"
#include "tools/step/options.h"
#include "tools/step/session.h"
#include "tools/step/watchers.h"

namespace {

using namespace step;

bool readFile(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  bytes = all.str();
  return true;
}

int refuse(const std::string& why) {
  std::fprintf(stderr, "step: %s\n", why.c_str());
  return 1;
}

#if defined(_WIN32)
const char* const programSuffix = ".exe";
#else
const char* const programSuffix = "";
#endif

int run(const std::vector<std::string>& arguments) {
  Options options;
  std::string error;
  if (!parseOptions(arguments, options, error)) {
    std::fprintf(stderr, "step: %s\n%s(step --help says more)\n", error.c_str(), usage().c_str());
    return 2;
  }

  // The named processors, beside step.
  const std::string folder = stepFolder();
  const std::string processorsFile = folder + "/step-processors.txt";
  std::vector<Processor> processors;
  std::string text;
  if (readFile(processorsFile, text) && !parseProcessors(text, processors, error))
    return refuse(processorsFile + ": " + error);
  if (options.help) {
    std::fputs(help(processors).c_str(), stdout);
    return 0;
  }
  Settings settings;
  settings.syntax = options.syntax;
  settings.cpuidEdx = options.cpuidEdx;
  if (!options.cpu.empty()) {
    for (const Processor& processor : processors)
      if (processor.name == options.cpu) settings.processor = &processor;
    if (settings.processor == nullptr) {
      std::string names;
      for (const Processor& processor : processors) names += " " + processor.name;
      if (names.empty()) names = " none, for " + processorsFile + " is missing";
      std::fprintf(stderr, "step: no processor named %s; --cpu takes one of:%s\n%s",
                   options.cpu.c_str(), names.c_str(), usage().c_str());
      return 2;
    }
  }
  if (const char* host = std::getenv("STEP_HOST_CPUID_EDX"); host != nullptr && *host != '\0') {
    const auto value = parseNumber(host);
    if (!value || *value > 0xFFFFFFFF) return refuse("STEP_HOST_CPUID_EDX is no 32-bit number");
    settings.hostCpuidEdx = static_cast<std::uint32_t>(*value);
  }

  // The program, beside step or at the path given, and its listing beside it.
  const std::string name = programNameOf(options.program);
  const bool path = options.program.find_first_of("/\\") != std::string::npos;
  std::string program = path ? options.program : folder + "/" + name + programSuffix;
  std::string listingFile = program;
  if (listingFile.ends_with(".exe")) listingFile.erase(listingFile.size() - 4);
  listingFile += ".lst";
  std::string programBytes, listingText;
  if (!readFile(program, programBytes)) return refuse("there is no program " + program);
  if (!readFile(listingFile, listingText))
    return refuse("there is no listing " + listingFile + " beside " + program +
                  ": the build makes it with the program (cmake --build --preset PRESET "
                  "--target " +
                  name + ")");
  Listing listing = Listing::parse(listingText, error);
  if (!error.empty()) return refuse(listingFile + " cannot be read: " + error);
  const std::string fileName = program.substr(program.find_last_of("/\\") + 1);
  if (const std::string why = mismatch(listing, fileName, programBytes, STEP_BUILD); !why.empty())
    return refuse(listingFile + " is not the listing of " + program + ": " + why +
                  ". Build the program again, and its listing is made afresh with it.");

  Start start;
  start.path = program;
  start.terminalInput = options.interactive;
  if (showsServiceTrace(name)) start.environment.push_back({"STANDIN_TRACE", "1"});
  const auto debuggee = startProgram(start);
  listing.relocate(static_cast<std::int64_t>(debuggee->loadAddress() - listing.imageBase));

  Session session(*debuggee, listing, settings);
  session.say("== " + name + ", stepped through " + debuggee->interfaceName() +
              ": the instructions it exists to show");
  if (!watchProgram(session, name)) {
    session.say("step: found none of the instructions " + name + " exists to show");
    for (const std::string& what : session.misses()) session.say("step: not found: " + what);
    return 1;
  }
  session.runToTheEnd();
  const Stop& end = session.end();
  if (end.exited)
    session.say(name + " ended with exit code " + std::to_string(end.exitCode));
  else
    session.say(name + " ended by " + end.what);
  if (!session.misses().empty()) {
    session.say("step: the view missed what " + name + " exists to show:");
    for (const std::string& what : session.misses()) session.say("  " + what);
    return 1;
  }
  return end.exited ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& failure) {
    std::fflush(stdout);
    std::fprintf(stderr, "step: %s\n", failure.what());
    return 1;
  }
}
