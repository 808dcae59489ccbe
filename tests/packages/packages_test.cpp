// The packages `cpack --preset <preset>` makes, each unpacked into a private
// folder: it holds exactly the eight programs, the debug window and the README
// (no test-only program); every .exe of a Windows ZIP is for that ZIP's
// machine; a program of a Linux package runs from where it was unpacked.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/windows/pe_file.h"
#include "tests/windows/windows_builds.h"

namespace {

namespace fs = std::filesystem;

const std::string version = PROJECT_VERSION;
const std::string packageDirectory = PACKAGE_DIRECTORY;

// Runs a command (words passed as they are, no shell); its standard output,
// and false in `ok` when it could not run or failed.
std::string output(const std::vector<std::string>& words, bool& ok,
                   const fs::path& directory = fs::current_path()) {
  int pipeEnds[2];
  ok = false;
  if (pipe(pipeEnds) != 0) return "";
  pid_t child = fork();
  if (child == 0) {
    dup2(pipeEnds[1], 1);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    if (chdir(directory.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    for (const auto& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(pipeEnds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return text;
}

// Every file below the folder, as paths relative to it.
std::set<std::string> filesBelow(const fs::path& root) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), root).string());
  return files;
}

// A folder of its own for one test, removed at its end.
struct Scratch {
  fs::path path;
  explicit Scratch(const std::string& name)
      : path(fs::temp_directory_path() /
             ("lowlevel-demos-package-" + name + "-" + std::to_string(getpid()))) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Scratch() { fs::remove_all(path); }
};

std::vector<std::string> shippedPrograms() {
  std::vector<std::string> all = windows_builds::allPrograms();
  all.push_back(windows_builds::debugWindow);
  return all;
}

struct WindowsZip {
  const char* system;  // win32, win64
  std::uint16_t machine;
};

void PrintTo(const WindowsZip& zip, std::ostream* os) {
  *os << zip.system;
}

class WindowsPackage : public ::testing::TestWithParam<WindowsZip> {};

TEST_P(WindowsPackage, HoldsTheProgramsForItsMachineAndTheReadme) {
  const std::string folder = "lowlevel-demos-" + version + "-" + GetParam().system;
  const fs::path zip = fs::path(packageDirectory) / (folder + ".zip");
  ASSERT_TRUE(fs::exists(zip)) << zip;

  Scratch scratch(GetParam().system);
  bool ok = false;
  output({"cmake", "-E", "tar", "xf", zip.string()}, ok, scratch.path);
  ASSERT_TRUE(ok) << "could not unpack " << zip;
  std::set<std::string> expected = {folder + "/README.txt"};
  for (const auto& program : shippedPrograms()) expected.insert(folder + "/" + program + ".exe");
  EXPECT_EQ(filesBelow(scratch.path), expected);

  for (const auto& program : shippedPrograms()) {
    SCOPED_TRACE(program);
    std::string error;
    auto file = pe::read((scratch.path / folder / (program + ".exe")).string(), error);
    ASSERT_TRUE(file.has_value()) << error;
    EXPECT_EQ(file->machine, GetParam().machine);
    EXPECT_EQ(file->subsystem, 2) << "not a Windows GUI program";
  }

  // The text is for Windows' own editor: every line ends in CR LF.
  std::ifstream readmeFile(scratch.path / folder / "README.txt", std::ios::binary);
  const std::string readme{std::istreambuf_iterator<char>(readmeFile),
                           std::istreambuf_iterator<char>()};
  EXPECT_NE(readme.find("Start quillpad.exe first"), std::string::npos);
  EXPECT_NE(readme.find("administrator"), std::string::npos);
  std::size_t lineEnds = 0, crLfs = 0;
  for (std::size_t i = 0; i < readme.size(); ++i)
    if (readme[i] == '\n') {
      ++lineEnds;
      if (i > 0 && readme[i - 1] == '\r') ++crLfs;
    }
  EXPECT_GT(lineEnds, 0u);
  EXPECT_EQ(crLfs, lineEnds) << "line ends without CR";
}

INSTANTIATE_TEST_SUITE_P(Zips, WindowsPackage,
                         ::testing::Values(WindowsZip{"win32", 0x014C},
                                           WindowsZip{"win64", 0x8664}),
                         [](const auto& info) { return std::string(info.param.system); });

// The Linux packages: what each lists, and a program run from the unpacked files.
struct LinuxPackage {
  const char* name;
  std::string file;
  std::vector<std::string> unpack;  // unpacks into the current folder
  std::string prefix;               // where bin/ lands in the unpacked tree
};

void PrintTo(const LinuxPackage& p, std::ostream* os) {
  *os << p.name;
}

std::vector<LinuxPackage> linuxPackages() {
  const std::string tarball = "lowlevel-demos-" + version + "-linux-x86_64";
  const std::string deb = "lowlevel-demos_" + version + "_amd64.deb";
  const std::string directory = packageDirectory + "/";
  return {
      {"tarball",
       directory + tarball + ".tar.gz",
       {"cmake", "-E", "tar", "xf", directory + tarball + ".tar.gz"},
       tarball + "/"},
      // As dpkg would install it, under a private root.
      {"deb", directory + deb, {"dpkg-deb", "-x", directory + deb, "."}, "usr/"},
  };
}

class LinuxPackages : public ::testing::TestWithParam<LinuxPackage> {};

TEST_P(LinuxPackages, InstallTheProgramsAndTheReadmeAndRunFromThere) {
  const LinuxPackage& p = GetParam();
  ASSERT_TRUE(fs::exists(p.file)) << p.file;
  Scratch scratch(p.name);
  bool ok = false;
  output(p.unpack, ok, scratch.path);
  ASSERT_TRUE(ok) << "could not unpack " << p.file;

  std::set<std::string> expected = {p.prefix + "share/doc/lowlevel-demos/README.md"};
  for (const auto& program : shippedPrograms()) expected.insert(p.prefix + "bin/" + program);
  EXPECT_EQ(filesBelow(scratch.path), expected);
  for (const auto& program : shippedPrograms())
    EXPECT_EQ(access((scratch.path / p.prefix / "bin" / program).c_str(), X_OK), 0) << program;

  const auto run = process::run((scratch.path / p.prefix / "bin/mmx_probe").string());
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.out.find("Resultado CPUID"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Instrucciones MMX soportadas."), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Packages, LinuxPackages, ::testing::ValuesIn(linuxPackages()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DebianPackage, NamesItselfWithTheProjectVersionAndItsLibraries) {
  const std::string deb = packageDirectory + "/lowlevel-demos_" + version + "_amd64.deb";
  ASSERT_TRUE(fs::exists(deb)) << deb;
  bool ok = false;
  const std::string fields =
      output({"dpkg-deb", "--showformat=${Package} ${Version} ${Architecture}\\n${Depends}\\n",
              "--show", deb},
             ok);
  ASSERT_TRUE(ok);
  std::istringstream in(fields);
  std::string identity, depends;
  std::getline(in, identity);
  std::getline(in, depends);
  EXPECT_EQ(identity, "lowlevel-demos " + version + " amd64");
  EXPECT_NE(depends.find("libc6"), std::string::npos) << depends;
}

}  // namespace
