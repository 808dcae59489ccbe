// The packages `cpack --preset <preset>` makes, each unpacked into a private
// folder: it holds exactly the eight programs, the debug window, the README,
// the pages as HTML with their pictures and the source of the programs' own
// folders (no test-only program); every link of a page leads to a file the
// package holds; every .exe of a Windows ZIP is for that ZIP's machine; a
// program of a Linux package runs from where it was unpacked.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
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
const fs::path sourceDirectory = SOURCE_DIR;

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

std::string contentsOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a learner reads, as paths in the package's documentation folder: the
// pages as HTML (and on Linux as Markdown too) with their pictures, and the
// source of the programs' own folders (on Linux also our declarations of the
// Windows services, which the programs there are built against).
std::set<std::string> learnerFiles(bool linux) {
  std::set<std::string> files = {"README.html"};
  if (linux) files.insert("README.md");
  for (const auto& entry : fs::directory_iterator(sourceDirectory / "docs")) {
    const fs::path name = entry.path().filename();
    if (name.extension() != ".md") continue;
    files.insert("docs/" + name.stem().string() + ".html");
    if (linux) files.insert("docs/" + name.string());
  }
  std::vector<std::string> folders = {"docs/pictures", "runtime", "diag", "probe", "demos", "res"};
  if (linux) folders.push_back("platform/include");
  for (const auto& folder : folders)
    for (const auto& entry : fs::recursive_directory_iterator(sourceDirectory / folder))
      if (entry.is_regular_file())
        files.insert(fs::relative(entry.path(), sourceDirectory).string());
  return files;
}

bool leavesThePackage(const std::string& target) {
  static const std::regex address("^[A-Za-z][A-Za-z0-9+.-]*:");
  return std::regex_search(target, address);
}

// Every link and picture of the pages below root that leads nowhere in the
// package, one line each ("docs/a.html: b.html#c"): a relative target must
// be a file the package holds, and a place named in an HTML page must be
// there. Links of the HTML pages must lead to HTML, not to the Markdown.
std::string brokenLinks(const fs::path& root) {
  static const std::regex htmlTarget("(?:href|src)=\"([^\"]*)\"");
  static const std::regex markdownTarget("\\]\\(([^)\\s]+)\\)");
  std::ostringstream broken;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const fs::path page = entry.path();
    const bool html = page.extension() == ".html";
    if (!entry.is_regular_file() || (!html && page.extension() != ".md")) continue;
    const std::string text = contentsOf(page);
    const std::string shown = fs::relative(page, root).string();
    for (std::sregex_iterator at(text.begin(), text.end(), html ? htmlTarget : markdownTarget), end;
         at != end; ++at) {
      const std::string target = (*at)[1];
      if (leavesThePackage(target)) continue;
      const std::size_t hash = target.find('#');
      const std::string path = target.substr(0, hash);
      const std::string place = hash == std::string::npos ? "" : target.substr(hash + 1);
      const fs::path file = path.empty() ? page : (page.parent_path() / path).lexically_normal();
      const std::string inside = fs::relative(file, root).string();
      if (!fs::is_regular_file(file) || inside.rfind("..", 0) == 0)
        broken << shown << ": " << target << " (no such file in the package)\n";
      else if (html && file.extension() == ".md")
        broken << shown << ": " << target << " (a page's Markdown, not its HTML)\n";
      else if (html && !place.empty() && file.extension() == ".html" &&
               contentsOf(file).find("id=\"" + place + "\"") == std::string::npos)
        broken << shown << ": " << target << " (no such place on that page)\n";
    }
  }
  return broken.str();
}

// What one set holds and the other does not, one name a line, "" when they
// are equal: a readable account of a package's files against the expected.
std::string differences(const std::set<std::string>& held, const std::set<std::string>& expected) {
  std::ostringstream out;
  for (const auto& file : expected)
    if (held.count(file) == 0) out << "missing: " << file << "\n";
  for (const auto& file : held)
    if (expected.count(file) == 0) out << "not expected: " << file << "\n";
  return out.str();
}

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
  for (const auto& file : learnerFiles(false)) expected.insert(folder + "/" + file);
  EXPECT_EQ(differences(filesBelow(scratch.path), expected), "");
  EXPECT_EQ(brokenLinks(scratch.path / folder), "");

  for (const auto& program : shippedPrograms()) {
    SCOPED_TRACE(program);
    std::string error;
    auto file = pe::read((scratch.path / folder / (program + ".exe")).string(), error);
    ASSERT_TRUE(file.has_value()) << error;
    EXPECT_EQ(file->machine, GetParam().machine);
    EXPECT_EQ(file->subsystem, 2) << "not a Windows GUI program";
  }

  // The text is for Windows' own editor: every line ends in CR LF.
  const std::string readme = contentsOf(scratch.path / folder / "README.txt");
  EXPECT_NE(readme.find("Start quillpad.exe first"), std::string::npos);
  EXPECT_NE(readme.find("Open README.html"), std::string::npos) << "where to start";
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
  std::string prefix;               // where bin/ and share/ land in the unpacked tree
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

TEST_P(LinuxPackages, InstallTheProgramsThePagesAndTheSourceAndRunFromThere) {
  const LinuxPackage& p = GetParam();
  ASSERT_TRUE(fs::exists(p.file)) << p.file;
  Scratch scratch(p.name);
  bool ok = false;
  output(p.unpack, ok, scratch.path);
  ASSERT_TRUE(ok) << "could not unpack " << p.file;

  const std::string documentation = p.prefix + "share/doc/lowlevel-demos/";
  std::set<std::string> expected;
  for (const auto& program : shippedPrograms()) expected.insert(p.prefix + "bin/" + program);
  for (const auto& file : learnerFiles(true)) expected.insert(documentation + file);
  EXPECT_EQ(differences(filesBelow(scratch.path), expected), "");
  EXPECT_EQ(brokenLinks(scratch.path / documentation), "");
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
