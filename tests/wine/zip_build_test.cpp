// The win64 ZIP as a Windows learner uses it: unpacked, a program changed
// (msg_proc's box given the error icon, as the ZIP's index.html suggests),
// and every program built again from the folder, both ways its index.html
// gives: the CMake project with the msys2-x64 presets, and one g++ line per
// program, run as the page writes them. Debian's cross compilers stand in for
// MSYS2's under MSYS2's own names (g++, windres, objdump, ...) on the PATH.
// Every program they make shows the boxes the shipped one shows, the changed
// one its new icon, and the ZIP's step.exe steps the program CMake made, with
// the listing CMake made beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/wine/program_boxes.h"
#include "tests/wine/wine_session.h"
#include "tests/windows/windows_builds.h"

namespace {

namespace fs = std::filesystem;

const std::string folderName = std::string("lowlevel-demos-") + PROJECT_VERSION + "-win64";

// Runs a shell command line; its output goes to `log`. True when it ended with 0.
bool shell(const std::string& line, const fs::path& log) {
  return std::system((line + " >>'" + log.string() + "' 2>&1").c_str()) == 0;
}

// A folder holding MSYS2's names for Debian's x86_64 cross tools.
fs::path crossToolsUnderMsys2Names(const fs::path& work, std::string& missing) {
  const fs::path folder = work / "msys2-names";
  fs::create_directories(folder);
  for (const char* tool :
       {"g++", "gcc", "windres", "ar", "ranlib", "nm", "objdump", "objcopy", "strip"}) {
    const fs::path cross = std::string("/usr/bin/x86_64-w64-mingw32-") + tool;
    if (!fs::exists(cross)) missing += " " + cross.string();
    fs::create_symlink(cross, folder / tool);
  }
  return folder;
}

// The lines of the page's code blocks that start with "g++ ", as the reader
// copies them (the page's HTML entities read back).
std::vector<std::string> compilerLines(const std::string& page) {
  std::vector<std::string> lines;
  std::istringstream text(page);
  for (std::string line; std::getline(text, line);) {
    const auto at = line.find("g++ ");
    if (at == std::string::npos) continue;
    line = line.substr(at);
    for (const auto& [entity, character] :
         std::vector<std::pair<std::string, std::string>>{{"&amp;", "&"},
                                                          {"&lt;", "<"},
                                                          {"&gt;", ">"},
                                                          {"&quot;", "\""},
                                                          {"</code>", ""},
                                                          {"</pre>", ""}})
      for (auto found = line.find(entity); found != std::string::npos; found = line.find(entity))
        line.replace(found, entity.size(), character);
    lines.push_back(line);
  }
  return lines;
}

// A file of this machine as a Windows program names it under Wine: on its
// drive Z:, which is the machine's root.
std::string windowsPath(const fs::path& file) {
  std::string path = "Z:" + file.string();
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

std::vector<wine_boxes::Box> changedBoxes(const std::string& program) {
  auto boxes = wine_boxes::expectedBoxes(program);
  if (program == "msg_proc") boxes[0].icon = "error";
  return boxes;
}

void expectTheBoxes(const fs::path& file, const std::string& program,
                    const std::vector<wine_boxes::Box>& expected) {
  SCOPED_TRACE(file.string());
  ASSERT_TRUE(fs::exists(file)) << "not made";
  wine_boxes::expectBoxes(wine::runProgramFile(file.string(), program, std::nullopt), expected);
}

TEST(UnpackedZip, ChangedAndBuiltWithItsCMakeProjectAndWithItsCompilerLines) {
  const fs::path zip = fs::path(windows_builds::root()) / "packages" / (folderName + ".zip");
  ASSERT_TRUE(fs::exists(zip)) << zip
                               << " is not there: make it first (cpack --preset windows-x64)";
  const fs::path work = fs::path(windows_builds::root()) / "wine-suite" / "unpacked-zip";
  fs::remove_all(work);
  fs::create_directories(work);
  const fs::path log = work / "build.log";
  ASSERT_TRUE(shell("cd '" + work.string() + "' && cmake -E tar xf '" + zip.string() + "'", log))
      << files::read(log);
  const fs::path folder = work / folderName;

  // The change the index suggests, in the unpacked sources.
  const fs::path source = folder / "demos" / "msg_proc" / "msg_proc.cpp";
  std::string text = files::read(source);
  const std::string from = "showBox(messageText, messageCaption, MB_OK);";
  ASSERT_NE(text.find(from), std::string::npos) << source;
  text.replace(text.find(from), from.size(),
               "showBox(messageText, messageCaption, MB_OK | MB_ICONERROR);");
  files::write(source, text);

  std::string missing;
  const fs::path tools = crossToolsUnderMsys2Names(work, missing);
  ASSERT_EQ(missing, "") << "the cross tools are not installed (g++-mingw-w64-x86-64)";
  const std::string inFolder =
      "cd '" + folder.string() + "' && PATH='" + tools.string() + "':\"$PATH\" ";

  // The CMake way: the index's commands, with the target system named, as
  // MSYS2's CMake knows it without being told.
  ASSERT_TRUE(shell(inFolder + "cmake --preset msys2-x64 -DCMAKE_SYSTEM_NAME=Windows", log))
      << files::read(log);
  ASSERT_TRUE(shell(inFolder + "cmake --build --preset msys2-x64", log)) << files::read(log);

  // The one-line way: each g++ line of the index, as it stands.
  const auto lines = compilerLines(files::read(folder / "index.html"));
  std::set<std::string> made;
  fs::create_directories(folder / "mine");
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(shell(inFolder + line, log)) << files::read(log);
    std::smatch output;
    if (std::regex_search(line, output, std::regex(" -o mine/([a-z_]+)\\.exe ")))
      made.insert(output[1]);
  }
  const auto programs = program_list::names();
  EXPECT_EQ(made, std::set<std::string>(programs.begin(), programs.end()))
      << "the index gives no line, or more than one, for some program";

  // The ZIP's step.exe steps the program CMake made, with the listing made
  // beside it: the changed style travels to MessageBoxA in R9D.
  const auto stepped =
      wine::runCommand(wine::windowsProgramCommand(
                           {(folder / "step.exe").string(),
                            windowsPath(folder / "build" / "msys2-x64" / "bin" / "msg_proc.exe")}),
                       "unpacked-zip-step");
  EXPECT_EQ(stepped.problem, "");
  ASSERT_TRUE(stepped.finished) << "step.exe did not end in time:\n" << stepped.output;
  EXPECT_EQ(stepped.exitCode, 0) << stepped.output;
  for (const char* line :
       {"== msg_proc, stepped through the Windows Debug API", "call showBox", "style in R8D = 0x10",
        "uType in R9D = 0x10", "msg_proc ended with exit code 0"})
    EXPECT_NE(stepped.output.find(line), std::string::npos) << line << " in:\n" << stepped.output;

  for (const std::string& program : programs) {
    SCOPED_TRACE(program);
    const auto shipped = wine_boxes::expectedBoxes(program);
    expectTheBoxes(folder / (program + ".exe"), program, shipped);
    expectTheBoxes(folder / "build" / "msys2-x64" / "bin" / (program + ".exe"), program,
                   changedBoxes(program));
    expectTheBoxes(folder / "mine" / (program + ".exe"), program, changedBoxes(program));
  }
}

}  // namespace
