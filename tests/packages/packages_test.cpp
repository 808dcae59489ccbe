// The packages `cpack --preset <preset>` makes, each unpacked into a private
// folder: it holds exactly the eight programs, the debug window, the README,
// the pages as HTML with their pictures and the source of the programs' own
// folders (no test-only program); every link of a page leads to a file the
// package holds; every .exe of a Windows ZIP is for that ZIP's machine. The
// Linux packages start their programs through the one command they put in
// bin/, which runs nothing but them, and carry a manual page for it and for
// each program that says what the program's page says; the Debian package
// has its description, changelog and copyright file, and lintian finds no
// error in it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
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
// package's own index and the pages as HTML with their stylesheet (on Linux
// the README and the pages as Markdown too) with their pictures, and the
// source of the programs' own folders (on Linux also our declarations of the
// Windows services, which the programs there are built against).
std::set<std::string> learnerFiles(bool linux) {
  std::set<std::string> files = {"index.html", "pages.css"};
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
  std::vector<std::string> all = program_list::names();
  all.push_back(windows_builds::debugWindow);
  return all;
}

// The Linux packages' commands: the programs, the viewer and the stepping
// view, step.
const std::string stepper = "step";

std::vector<std::string> linuxCommands() {
  std::vector<std::string> all = shippedPrograms();
  all.push_back(stepper);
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
  // The stepping view beside the programs, with what it reads: the named
  // processors and each program's listing.
  expected.insert(folder + "/" + stepper + ".exe");
  expected.insert(folder + "/step-processors.txt");
  for (const auto& program : program_list::names())
    expected.insert(folder + "/" + program + ".lst");
  // What building the programs from the folder needs beside their sources,
  // the list of the programs among them.
  for (const char* file :
       {"CMakeLists.txt", "CMakePresets.json", "cmake/programs.cmake", "cmake/program_list.cmake",
        "programs.txt", "tools/step/make_listing.cmake"})
    expected.insert(folder + "/" + file);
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
  {
    std::string error;
    auto step = pe::read((scratch.path / folder / (stepper + ".exe")).string(), error);
    ASSERT_TRUE(step.has_value()) << error;
    EXPECT_EQ(step->machine, GetParam().machine) << "step.exe debugs programs of its own machine";
    EXPECT_EQ(step->subsystem, 3) << "step.exe is not a console program";
  }
  // Each listing names the program it was made for (by its file's name).
  for (const auto& program : program_list::names()) {
    const std::string listing = contentsOf(scratch.path / folder / (program + ".lst"));
    EXPECT_NE(listing.find("\nprogram " + program + ".exe\n"), std::string::npos)
        << program << ".lst";
  }

  // The index starts from what the folder holds, then how to run, step,
  // change and build the programs there, with the presets of the ZIP's
  // machine; nothing of a checkout of the source tree.
  const std::string index = contentsOf(scratch.path / folder / "index.html");
  const std::string preset = GetParam().machine == 0x8664 ? "msys2-x64" : "msys2-x86";
  const std::vector<std::string> inOrder = {"id=\"what-is-in-this-folder\"",
                                            "id=\"the-programs\"",
                                            "quillpad.exe",
                                            "step.exe mmx_arith.exe",
                                            "id=\"changing-a-program\"",
                                            "cmake --preset " + preset,
                                            "g++ -std=c++20"};
  std::size_t at = 0;
  for (const std::string& part : inOrder) {
    const auto found = index.find(part, at);
    EXPECT_NE(found, std::string::npos)
        << "index.html: no \"" << part << "\" after the parts before it";
    if (found != std::string::npos) at = found;
  }
  for (const char* checkout : {"scripts/", "Quick start", "git clone", "&lt;the project"})
    EXPECT_EQ(index.find(checkout), std::string::npos) << "index.html names " << checkout;
  const std::string presets = contentsOf(scratch.path / folder / "CMakePresets.json");
  EXPECT_NE(presets.find("\"" + preset + "\""), std::string::npos) << presets;
  EXPECT_EQ(presets.find("\"linux\""), std::string::npos) << "only MSYS2's presets: " << presets;

  // The text is for Windows' own editor: every line ends in CR LF.
  const std::string readme = contentsOf(scratch.path / folder / "README.txt");
  EXPECT_NE(readme.find("Start quillpad.exe first"), std::string::npos);
  EXPECT_NE(readme.find("Open index.html"), std::string::npos) << "where to start";
  EXPECT_EQ(readme.find("whole source tree"), std::string::npos) << "the folder is enough";
  EXPECT_NE(readme.find("administrator"), std::string::npos);
  EXPECT_NE(readme.find("step.exe mmx_arith.exe"), std::string::npos) << "how to run step.exe";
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

// The Linux packages, laid out alike (the .deb under /usr): the programs in
// lib/lowlevel-demos/, started by the one command bin/lowlevel-demos; a
// manual page for it and for each program; the copyright file and the
// changelog beside the pages.
struct LinuxPackage {
  const char* name;
  std::string file;
  std::vector<std::string> unpack;  // unpacks into the current folder
  std::string prefix;               // where bin/, lib/ and share/ land in the unpacked tree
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

const std::string launcher = "lowlevel-demos";
const std::string programFolder = "lib/lowlevel-demos/";
const std::string documentation = "share/doc/lowlevel-demos/";

std::string manPageOf(const std::string& program) {
  return "share/man/man1/" + (program == launcher ? launcher : launcher + "-" + program) + ".1.gz";
}

// Each test unpacks its package into a folder of its own.
class LinuxPackages : public ::testing::TestWithParam<LinuxPackage> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(GetParam().file)) << GetParam().file;
    // The test's name, "Case/package", as one word of the folder's name.
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(test.begin(), test.end(), '/', '-');
    scratch = std::make_unique<Scratch>(test);
    bool ok = false;
    output(GetParam().unpack, ok, scratch->path);
    ASSERT_TRUE(ok) << "could not unpack " << GetParam().file;
  }

  // The unpacked tree's top: bin/, lib/, share/.
  fs::path top() const { return scratch->path / GetParam().prefix; }

  process::Outcome runLauncher(const std::vector<std::string>& arguments) const {
    process::Options options;
    options.arguments = arguments;
    return process::run((top() / "bin" / launcher).string(), options);
  }

  std::unique_ptr<Scratch> scratch;
};

TEST_P(LinuxPackages, HoldTheProgramsTheLauncherTheManualPagesThePagesAndTheSource) {
  std::set<std::string> expected = {"bin/" + launcher, manPageOf(launcher),
                                    documentation + "copyright", documentation + "changelog.gz",
                                    programFolder + "step-processors.txt"};
  for (const auto& program : linuxCommands()) {
    expected.insert(programFolder + program);
    expected.insert(manPageOf(program));
  }
  // What step reads beside each program: its listing.
  for (const auto& program : program_list::names())
    expected.insert(programFolder + program + ".lst");
  for (const auto& file : learnerFiles(true)) expected.insert(documentation + file);
  std::set<std::string> held;
  for (const auto& file : filesBelow(scratch->path))
    held.insert(file.substr(GetParam().prefix.size()));
  EXPECT_EQ(differences(held, expected), "");
  EXPECT_EQ(brokenLinks(top() / documentation), "");
  // The index starts from the installed command, not from a checkout.
  const std::string index = contentsOf(top() / documentation / "index.html");
  for (const char* part : {"lowlevel-demos quillpad", "lowlevel-demos step mmx_arith"})
    EXPECT_NE(index.find(part), std::string::npos) << "index.html: no " << part;
  for (const char* checkout : {"scripts/demo.sh", "Quick start", "git clone", ".exe"})
    EXPECT_EQ(index.find(checkout), std::string::npos) << "index.html names " << checkout;

  EXPECT_EQ(access((top() / "bin" / launcher).c_str(), X_OK), 0);
  for (const auto& program : linuxCommands())
    EXPECT_EQ(access((top() / programFolder / program).c_str(), X_OK), 0) << program;
}

// Runs mmx_probe through the launcher, straight from the unpacked tree and
// through a link to the launcher elsewhere (as a learner's ~/bin may hold).
TEST_P(LinuxPackages, LauncherRunsAProgramFromWhereThePackageWasUnpacked) {
  const fs::path link = scratch->path / "elsewhere" / launcher;
  fs::create_directories(link.parent_path());
  fs::create_symlink(top() / "bin" / launcher, link);
  for (const fs::path& command : {top() / "bin" / launcher, link}) {
    SCOPED_TRACE(command);
    process::Options options;
    options.arguments = {"mmx_probe"};
    const auto run = process::run(command.string(), options);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("Resultado CPUID"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Instrucciones MMX soportadas."), std::string::npos) << run.out;
  }

  // What follows the program's name is the program's: quillpad's options.
  const auto help = runLauncher({"quillpad", "--help"});
  EXPECT_EQ(help.exitCode, 0) << help.err;
  EXPECT_EQ(help.out.rfind("usage: quillpad", 0), 0u) << help.out;
}

// The stepping view from the package: step steps the packaged programs,
// stripped as they are, with the listings and processors beside them.
TEST_P(LinuxPackages, LauncherRunsTheSteppingViewOnThePackagedPrograms) {
  const auto view = runLauncher({"step", "--cpu", "core-i7-6500u", "mmx_probe"});
  EXPECT_TRUE(view.exited);
  EXPECT_EQ(view.exitCode, 0) << view.out << view.err;
  EXPECT_NE(view.out.find("== mmx_probe, stepped through ptrace"), std::string::npos) << view.out;
  EXPECT_NE(view.out.find("EDX 0000_0000 -> BFEB_FBFF (the answer of an Intel Core i7-6500U"),
            std::string::npos)
      << view.out;
  EXPECT_NE(view.out.find("mmx_probe ended with exit code 0"), std::string::npos) << view.out;
  // The packaged program is stripped (no symbol table): its listing, made
  // before, matched it by its code.
  EXPECT_EQ(contentsOf(top() / programFolder / "mmx_probe").find(".symtab"), std::string::npos);
}

// The launcher's list, without arguments: program name -> what it shows.
std::map<std::string, std::string> listedPrograms(const std::string& listing) {
  static const std::regex line("^  (\\S+) +(.+)$");
  std::map<std::string, std::string> listed;
  std::istringstream in(listing);
  for (std::string text; std::getline(in, text);) {
    std::smatch match;
    if (std::regex_match(text, match, line)) listed[match[1]] = match[2];
  }
  return listed;
}

TEST_P(LinuxPackages, LauncherListsEveryProgramAndRunsNothingElse) {
  const auto listing = runLauncher({});
  EXPECT_EQ(listing.exitCode, 0) << listing.err;
  std::set<std::string> listed;
  for (const auto& [name, summary] : listedPrograms(listing.out)) listed.insert(name);
  const std::vector<std::string> programs = linuxCommands();
  const std::set<std::string> shipped(programs.begin(), programs.end());
  EXPECT_EQ(listed, shipped) << listing.out;
  EXPECT_NE(listing.out.find((top() / documentation).lexically_normal().string()),
            std::string::npos)
      << "where the pages are\n"
      << listing.out;

  // A program that is not the package's, in the programs' own folder: it
  // notes in a file of its own when it runs. No name but the list's may
  // start it, nor any path, however it reaches the folder.
  const fs::path stranger = top() / programFolder / "stranger";
  const fs::path ran = scratch->path / "stranger-ran";
  {
    std::ofstream script(stranger);
    script << "#!/bin/sh\n: > '" << ran.string() << "'\n";
  }
  fs::permissions(stranger, fs::perms::owner_all);
  const std::vector<std::string> refused = {
      "stranger",
      stranger.string(),
      "../lowlevel-demos/stranger",
      "./stranger",
      "mmx_probe/../stranger",
      (top() / programFolder / "mmx_probe").string(),
      "./mmx_probe",
      "mmx_probe/",
      "MMX_PROBE",
      "mmx_probe ",
      "mmx*",
      "",
  };
  for (const auto& name : refused) {
    SCOPED_TRACE("\"" + name + "\"");
    const auto run = runLauncher({name});
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "") << "something ran";
    EXPECT_NE(run.err.find("there is no program named"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(ran)) << "the stranger ran";
    fs::remove(ran);
  }
}

// Text without its layout: runs of white space (a no-break space too) as one
// space, and an ellipsis as the three dots a manual page writes for it.
std::string words(const std::string& text) {
  static const std::regex space("(\\s|\xC2\xA0)+");
  static const std::regex ellipsis("\xE2\x80\xA6");
  return std::regex_replace(std::regex_replace(text, space, " "), ellipsis, "...");
}

// A page or a manual page as plain text, by pandoc; "" when it could not.
std::string plainText(const std::string& text, const std::string& from) {
  Scratch scratch("plain-" + from);
  const fs::path file = scratch.path / "in";
  std::ofstream(file, std::ios::binary) << text;
  bool ok = false;
  std::string plain =
      output({"pandoc", "--from", from, "--to", "plain", "--wrap=none", file.string()}, ok);
  return ok ? plain : "";
}

std::string gunzip(const fs::path& file, bool& ok) {
  return output({"gzip", "--decompress", "--stdout", file.string()}, ok);
}

// What a program's manual page takes from its page: a section of the page
// (its heading), or the parts marked "<!-- man page: PART -->".
struct ManSource {
  std::string program;
  std::string page;
  std::string section;  // or
  std::string part;
};

const std::vector<ManSource> manSources = {
    {"mmx_logic", "docs/mmx_logic.md", "What it shows", ""},
    {"mmx_arith", "docs/mmx_arith.md", "What it shows", ""},
    {"mmx_probe", "docs/mmx_probe.md", "What it shows", ""},
    {"reg_edit", "docs/reg_edit.md", "What it shows", ""},
    {"reg_query", "docs/reg_query.md", "What it shows", ""},
    {"reg_get", "docs/reg_get.md", "What it shows", ""},
    {"block_copy", "docs/block_copy.md", "What it shows", ""},
    {"msg_proc", "docs/msg_proc.md", "What it shows", ""},
    {"frame_demo", "docs/program-frame.md", "", "frame_demo"},
    {"quillpad", "docs/debug-windows.md", "", "quillpad"},
    {"quillpad", "docs/debug-windows.md", "", "quillpad options"},
    {"quillpad", "docs/debug-windows.md", "", "quillpad files"},
    {"step", "README.md", "", "step"},
    {"step", "README.md", "", "step options"},
    {"step", "README.md", "", "step listing"},
};

// The Markdown of that section or those parts, read from the page here with
// expressions of the test's own.
std::string pageMarkdown(const ManSource& source) {
  const std::string page = contentsOf(sourceDirectory / source.page);
  std::string taken;
  if (!source.section.empty()) {
    const std::string heading = "\n## " + source.section + "\n";
    const std::size_t start = page.find(heading);
    if (start == std::string::npos) return "";
    const std::size_t end = page.find("\n## ", start + heading.size());
    return page.substr(start + heading.size(),
                       end == std::string::npos ? end : end - start - heading.size());
  }
  const std::string begin = "<!-- man page: " + source.part + " -->\n";
  for (std::size_t at = page.find(begin); at != std::string::npos; at = page.find(begin, at + 1)) {
    const std::size_t end = page.find("<!-- end of man page -->", at);
    if (end == std::string::npos) return "";
    taken += page.substr(at + begin.size(), end - at - begin.size()) + "\n";
  }
  return taken;
}

// Every manual page, compressed as Debian wants (gzip -9n): it names the
// program by the command that runs it, its NAME line says what the
// launcher's list says, every path it names is in the package, and a
// program's page says what the program's own page says where it takes it
// from (every paragraph; tables and examples are laid out anew).
TEST_P(LinuxPackages, ManualPagesSayWhatThePagesAndTheLauncherSay) {
  const auto listed = listedPrograms(runLauncher({}).out);
  std::vector<std::string> pages = linuxCommands();
  pages.push_back(launcher);
  static const std::regex packagePath("/usr/(?:share/doc|lib)/lowlevel-demos/[^\\s,;:)]*");
  for (const auto& program : pages) {
    SCOPED_TRACE(program);
    const fs::path file = top() / manPageOf(program);
    const std::string packed = contentsOf(file);
    ASSERT_GE(packed.size(), 10u);
    EXPECT_EQ(packed.substr(0, 3), "\x1F\x8B\x08") << "not gzip";
    EXPECT_EQ(packed[3] & 0x08, 0) << "gzip holds a file name (gzip -n leaves it out)";
    EXPECT_EQ(packed.substr(4, 4), std::string(4, '\0'))
        << "gzip holds a time (gzip -n leaves it out)";
    EXPECT_EQ(packed[8], '\x02') << "not compressed with gzip -9";

    bool ok = false;
    const std::string roff = gunzip(file, ok);
    ASSERT_TRUE(ok);
    const std::string text = words(plainText(roff, "man"));
    ASSERT_NE(text, " ") << "pandoc could not read it";
    if (program == launcher) {
      EXPECT_NE(text.find("NAME lowlevel-demos - "), std::string::npos) << text;
      for (const auto& [name, summary] : listed)
        EXPECT_NE(text.find("lowlevel-demos " + name + " " + summary), std::string::npos)
            << name << " as the launcher lists it\n"
            << text;
    } else {
      ASSERT_EQ(listed.count(program), 1u);
      EXPECT_NE(text.find("NAME lowlevel-demos-" + program + " - " + listed.at(program) + " "),
                std::string::npos)
          << text;
      EXPECT_NE(text.find("SYNOPSIS lowlevel-demos " + program), std::string::npos) << text;
    }

    for (std::sregex_iterator at(text.begin(), text.end(), packagePath), end; at != end; ++at) {
      std::string path = at->str();
      while (!path.empty() && path.back() == '.') path.pop_back();
      EXPECT_TRUE(fs::exists(top() / path.substr(std::string("/usr/").size()))) << path;
    }

    for (const auto& source : manSources) {
      if (source.program != program) continue;
      const std::string markdown = pageMarkdown(source);
      ASSERT_NE(markdown, "") << source.page << ": " << source.section << source.part;
      std::istringstream paragraphs(plainText(markdown, "gfm"));
      std::string paragraph, line;
      auto check = [&] {
        // A table or an example is indented: laid out anew, it is left out.
        if (!paragraph.empty() && paragraph[0] != ' ') {
          EXPECT_NE(text.find(words(paragraph)), std::string::npos)
              << "from " << source.page << ":\n"
              << paragraph << "\nnot in the manual page:\n"
              << text;
        }
        paragraph.clear();
      };
      while (std::getline(paragraphs, line)) {
        if (line.empty())
          check();
        else
          paragraph += (paragraph.empty() ? "" : "\n") + line;
      }
      check();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Packages, LinuxPackages, ::testing::ValuesIn(linuxPackages()),
                         [](const auto& info) { return std::string(info.param.name); });

const std::string debFile = packageDirectory + "/lowlevel-demos_" + version + "_amd64.deb";

std::string debField(const std::string& field) {
  bool ok = false;
  std::string value = output({"dpkg-deb", "--field", debFile, field}, ok);
  return ok ? value : "";
}

TEST(DebianPackage, NamesItselfWithTheProjectVersionAndItsLibraries) {
  ASSERT_TRUE(fs::exists(debFile)) << debFile;
  bool ok = false;
  const std::string fields =
      output({"dpkg-deb", "--showformat=${Package} ${Version} ${Architecture}\\n${Depends}\\n",
              "--show", debFile},
             ok);
  ASSERT_TRUE(ok);
  std::istringstream in(fields);
  std::string identity, depends;
  std::getline(in, identity);
  std::getline(in, depends);
  EXPECT_EQ(identity, "lowlevel-demos " + version + " amd64");
  EXPECT_NE(depends.find("libc6"), std::string::npos) << depends;
}

// The synopsis is short, without a leading article or a full stop, and the
// extended description is packaging/description.txt as written (CPack has
// mangled quotes in it before).
TEST(DebianPackage, DescribesItselfInASynopsisAndTheCommittedText) {
  ASSERT_TRUE(fs::exists(debFile)) << debFile;
  std::istringstream description(debField("Description"));
  std::string synopsis, line, extended;
  std::getline(description, synopsis);
  while (std::getline(description, line)) {
    ASSERT_EQ(line.rfind(" ", 0), 0u) << "a line of the extended description starts with a space";
    extended += (line == " ." ? "" : line.substr(1)) + "\n";
  }
  EXPECT_FALSE(synopsis.empty());
  EXPECT_LT(synopsis.size(), 80u) << synopsis;
  EXPECT_NE(synopsis.back(), '.') << synopsis;
  static const std::regex article("^(a|an|the) ", std::regex::icase);
  EXPECT_FALSE(std::regex_search(synopsis, article)) << synopsis;
  EXPECT_EQ(extended, contentsOf(sourceDirectory / "packaging/description.txt"));
}

// The changelog's newest entry is this version: one who raises the version
// in CMakeLists.txt writes its entry in packaging/changelog.
TEST(DebianPackage, ChangelogsNewestEntryIsThisVersion) {
  Scratch scratch("changelog");
  bool ok = false;
  output({"dpkg-deb", "-x", debFile, "."}, ok, scratch.path);
  ASSERT_TRUE(ok) << "could not unpack " << debFile;
  const std::string changelog =
      gunzip(scratch.path / "usr/share/doc/lowlevel-demos/changelog.gz", ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(changelog.substr(0, changelog.find('\n')),
            "lowlevel-demos (" + version + ") unstable; urgency=medium");
}

// lintian, Debian's package checker (apt-get install lintian), finds no
// error in the package.
TEST(DebianPackage, LintianFindsNoErrors) {
  ASSERT_TRUE(fs::exists(debFile)) << debFile;
  bool found = false;
  output({"sh", "-c", "command -v lintian"}, found);
  ASSERT_TRUE(found) << "lintian is not installed (apt-get install lintian)";
  bool ok = false;
  const std::string report = output({"lintian", "--fail-on", "error", debFile}, ok);
  EXPECT_TRUE(ok) << "lintian:\n" << report;
  // A warning does not fail the case, but is to be mended or explained in
  // docs/building.md: it is shown.
  if (ok && !report.empty()) std::cout << "lintian:\n" << report;
}

}  // namespace
