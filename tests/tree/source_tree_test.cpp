// The rules of the source tree that no compiler checks:
//   - the programs' own folders (runtime/, diag/, probe/, demos/) include
//     only <windows.h>, <shlwapi.h>, the standard library and each other's
//     headers; hold no preprocessor conditional apart from the program
//     frame's; and their build files name no stand-in and no platform, which
//     platform/CMakeLists.txt alone chooses;
//   - the README's layout table names every folder of the tree, and every
//     folder it names is there;
//   - scripts/ holds only the commands the README names, and scripts/lib/
//     only what they source.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const fs::path root = SOURCE_DIR;

const char* const programFolders[] = {"runtime", "diag", "probe", "demos"};

// The program frame: the one place in the programs' folders that tells the
// platforms apart.
const std::set<std::string> frameFiles = {"runtime/program_frame.h", "runtime/program_frame.cpp"};

std::string fromRoot(const fs::path& path) {
  return fs::relative(path, root).generic_string();
}

std::vector<std::string> linesOf(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every file below the programs' folders whose name matches `pattern`.
std::vector<fs::path> programFiles(const std::regex& pattern) {
  std::vector<fs::path> files;
  for (const char* folder : programFolders)
    for (const auto& entry : fs::recursive_directory_iterator(root / folder))
      if (entry.is_regular_file() && std::regex_match(entry.path().filename().string(), pattern))
        files.push_back(entry.path());
  return files;
}

const std::regex sourceName(R"(.*\.(c|cc|cpp|cxx|h|hh|hpp|inc|ipp|rc|s|S)$)");

// What an #include may name: the two service headers; a standard library
// header, whose names alone have neither an extension nor a folder; or a
// header of the programs' folders, by its path from the root.
bool allowedInclude(const std::string& target) {
  static const std::regex allowed(
      R"(<windows\.h>|<shlwapi\.h>|<[a-z_0-9]+>|"(runtime|diag|probe|demos)/[^"]+")");
  return std::regex_match(target, allowed);
}

TEST(ProgramFolders, IncludeOnlyTheServicesTheStandardLibraryAndEachOther) {
  const std::regex include(R"(^\s*#\s*include\s*(\S+).*)");
  std::ostringstream problems;
  for (const fs::path& file : programFiles(sourceName)) {
    const auto lines = linesOf(file);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::smatch match;
      if (std::regex_match(lines[i], match, include) && !allowedInclude(match[1]))
        problems << fromRoot(file) << ":" << i + 1 << ": includes " << match[1] << "\n";
    }
  }
  EXPECT_EQ(problems.str(), "")
      << "The programs' folders include only <windows.h>, <shlwapi.h>, the standard library and "
         "each other's headers (by their path from the root); whatever else a program needs is "
         "a service of platform/.";
}

TEST(ProgramFolders, HoldNoConditionalButTheProgramFrames) {
  const std::regex conditional(R"(^\s*#\s*(if|ifdef|ifndef|elif|elifdef|elifndef)\b.*)");
  std::ostringstream problems;
  for (const fs::path& file : programFiles(sourceName)) {
    if (frameFiles.count(fromRoot(file)) != 0) continue;
    const auto lines = linesOf(file);
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (std::regex_match(lines[i], conditional))
        problems << fromRoot(file) << ":" << i + 1 << ": " << lines[i] << "\n";
  }
  EXPECT_EQ(problems.str(), "")
      << "A program reads the same on every platform: only the program frame "
         "(runtime/program_frame.*) tells the platforms apart.";
}

TEST(ProgramFolders, BuildFilesNameNoStandInAndNoPlatform) {
  const std::regex platformWord(
      R"(\b(LINUX_STANDINS|WIN32|UNIX|CMAKE_SYSTEM_NAME|linux_standins|linux_registry|)"
      R"(linux_startup|linux_io|recording|user32|kernel32|shlwapi|processor_cpuid)\b)");
  std::ostringstream problems;
  for (const fs::path& file : programFiles(std::regex("CMakeLists\\.txt"))) {
    const auto lines = linesOf(file);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string code = lines[i].substr(0, lines[i].find('#'));
      std::smatch match;
      // The real processor query is defined beside the test that calls it.
      if (std::regex_search(code, match, platformWord) &&
          !(match[1] == "processor_cpuid" && fromRoot(file) == "probe/CMakeLists.txt"))
        problems << fromRoot(file) << ":" << i + 1 << ": names " << match[1] << "\n";
    }
  }
  EXPECT_EQ(problems.str(), "")
      << "A program links the families of services it calls (windows_services, "
         "registry_services, processor_query); platform/CMakeLists.txt alone chooses what "
         "answers them.";
}

// ---- the README's layout table ----

// The folders the table names: every `folder/` in the first column of the
// rows under "## How the source is laid out".
std::vector<std::string> foldersInLayoutTable(const fs::path& tree) {
  std::vector<std::string> folders;
  bool inSection = false;
  const std::regex folder("`([^`]+)/`");
  for (const std::string& line : linesOf(tree / "README.md")) {
    if (line.rfind("## ", 0) == 0) inSection = line == "## How the source is laid out";
    if (!inSection || line.rfind("| `", 0) != 0) continue;
    const std::string firstCell = line.substr(0, line.find('|', 1));
    for (std::sregex_iterator at(firstCell.begin(), firstCell.end(), folder), end; at != end; ++at)
      folders.push_back((*at)[1]);
  }
  return folders;
}

// A folder is named by its own row, or by the rows of the folders in it.
bool named(const std::vector<std::string>& table, const std::string& folder) {
  for (const std::string& entry : table) {
    if (entry == folder || entry.rfind(folder + "/", 0) == 0) return true;
    // `demos/<program>/` stands for every program's folder.
    const std::size_t open = entry.find('<');
    if (open != std::string::npos && folder.rfind(entry.substr(0, open), 0) == 0 &&
        folder.find('/', open) == std::string::npos)
      return true;
  }
  return false;
}

// The tree's folders: those at the top, and those one level below the
// folders that hold several kinds of thing. Build trees and tools' hidden
// folders are not the tree's.
std::vector<std::string> treeFolders(const fs::path& tree) {
  static const std::set<std::string> notTheTree = {".git", "build", "out"};
  static const std::set<std::string> dottedFolders = {".ci", ".github"};
  static const std::set<std::string> ofSeveralKinds = {"platform", "tools", "tests",
                                                       "demos",    "docs",  "scripts"};
  std::vector<std::string> folders;
  for (const auto& entry : fs::directory_iterator(tree)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_directory() || notTheTree.count(name) != 0 ||
        (name[0] == '.' && dottedFolders.count(name) == 0))
      continue;
    folders.push_back(name);
    if (ofSeveralKinds.count(name) != 0)
      for (const auto& inner : fs::directory_iterator(entry.path()))
        if (inner.is_directory()) folders.push_back(name + "/" + inner.path().filename().string());
  }
  std::sort(folders.begin(), folders.end());
  return folders;
}

// The folders of the tree the table does not name, one a line.
std::string foldersNotInTable(const fs::path& tree) {
  const auto table = foldersInLayoutTable(tree);
  std::ostringstream missing;
  for (const std::string& folder : treeFolders(tree))
    if (!named(table, folder)) missing << folder << "/\n";
  return missing.str();
}

// The folders the table names that are not in the tree, one a line.
std::string tableFoldersNotThere(const fs::path& tree) {
  std::ostringstream gone;
  for (const std::string& folder : foldersInLayoutTable(tree))
    if (folder.find('<') == std::string::npos && !fs::is_directory(tree / folder))
      gone << folder << "/\n";
  return gone.str();
}

// ---- scripts/: the commands a person types, and what they source ----

std::string textOf(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The files in scripts/ that the README does not name as a command
// (scripts/NAME, as it is typed from the tree's root), one a line.
std::string scriptsNotNamedAsCommands(const fs::path& tree) {
  const std::string readme = textOf(tree / "README.md");
  std::vector<std::string> unnamed;
  for (const auto& entry : fs::directory_iterator(tree / "scripts")) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && readme.find("scripts/" + name) == std::string::npos)
      unnamed.push_back("scripts/" + name + "\n");
  }
  std::sort(unnamed.begin(), unnamed.end());
  std::string said;
  for (const std::string& line : unnamed) said += line;
  return said;
}

// The files in scripts/lib/ that no command sources, one a line: what is
// there is only sourced, so a file nothing sources is left over.
std::string librariesNotSourced(const fs::path& tree) {
  std::string commands;
  for (const auto& entry : fs::directory_iterator(tree / "scripts"))
    if (entry.is_regular_file()) commands += textOf(entry.path());
  for (const auto& entry : fs::directory_iterator(tree / "scripts/lib"))
    if (entry.is_regular_file()) commands += textOf(entry.path());
  std::vector<std::string> unsourced;
  for (const auto& entry : fs::directory_iterator(tree / "scripts/lib")) {
    const std::string name = entry.path().filename().string();
    if (commands.find("source scripts/lib/" + name) == std::string::npos)
      unsourced.push_back("scripts/lib/" + name + "\n");
  }
  std::sort(unsourced.begin(), unsourced.end());
  std::string said;
  for (const std::string& line : unsourced) said += line;
  return said;
}

TEST(ReadmeLayout, NamesEveryFolderOfTheTree) {
  ASSERT_FALSE(foldersInLayoutTable(root).empty())
      << "README.md has no layout table under \"## How the source is laid out\"";
  EXPECT_EQ(foldersNotInTable(root), "")
      << "folders of the tree the README's layout table does not name";
}

TEST(ReadmeLayout, NamesNoFolderThatIsNotThere) {
  EXPECT_EQ(tableFoldersNotThere(root), "")
      << "folders the README's layout table names that are not in the tree";
}

TEST(ScriptsFolder, HoldsOnlyCommandsTheReadmeNames) {
  EXPECT_EQ(scriptsNotNamedAsCommands(root), "")
      << "scripts/ holds the commands a person types, each named in the README; what they "
         "only source goes to scripts/lib/, a tool's code to tools/, the tests' machinery to "
         "tests/";
}

TEST(ScriptsFolder, LibraryHoldsOnlyWhatTheCommandsSource) {
  EXPECT_EQ(librariesNotSourced(root), "") << "files in scripts/lib/ that no command sources";
}

// The checks above on a small tree of their own, where each fault is there:
// a folder the table does not know, a folder it names that is gone, a script
// the README does not name, a library nothing sources.
class TreeRulesOnAFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    tree = fs::temp_directory_path() /
           ("source_tree_fixture_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(tree);
    fs::create_directories(tree / "scripts/lib");
    fs::create_directories(tree / "tools/viewer");
    write("README.md",
          "Run `scripts/run.sh`.\n\n## How the source is laid out\n\n| folder | what |\n"
          "|---|---|\n| `scripts/` | commands |\n| `scripts/lib/` | what they source |\n"
          "| `tools/viewer/` | a tool |\n| `tools/gone/` | a tool no longer there |\n");
    write("scripts/run.sh", "source scripts/lib/used.sh\n");
    write("scripts/lib/used.sh", "\n");
  }
  void TearDown() override { fs::remove_all(tree); }
  void write(const std::string& file, const std::string& text) {
    std::ofstream(tree / file) << text;
  }
  fs::path tree;
};

TEST_F(TreeRulesOnAFixture, AKnownTreePasses) {
  fs::create_directories(tree / "tools/gone");
  EXPECT_EQ(foldersNotInTable(tree), "");
  EXPECT_EQ(tableFoldersNotThere(tree), "");
  EXPECT_EQ(scriptsNotNamedAsCommands(tree), "");
  EXPECT_EQ(librariesNotSourced(tree), "");
}

TEST_F(TreeRulesOnAFixture, EachFaultIsNamed) {
  fs::create_directories(tree / "stray");
  fs::create_directories(tree / "tools/unlisted");
  write("scripts/helper.sh", "\n");
  write("scripts/lib/left_over.sh", "\n");
  EXPECT_EQ(foldersNotInTable(tree), "stray/\ntools/unlisted/\n");
  EXPECT_EQ(tableFoldersNotThere(tree), "tools/gone/\n");
  EXPECT_EQ(scriptsNotNamedAsCommands(tree), "scripts/helper.sh\n");
  EXPECT_EQ(librariesNotSourced(tree), "scripts/lib/left_over.sh\n");
}

}  // namespace
