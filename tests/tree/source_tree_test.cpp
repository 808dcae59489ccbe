// The rules of the source tree that no compiler checks:
//   - the programs' own folders (runtime/, diag/, probe/, demos/) include
//     only <windows.h>, <shlwapi.h>, the standard library and each other's
//     headers; hold no preprocessor conditional apart from the program
//     frame's; and their build files name no stand-in and no platform, which
//     platform/CMakeLists.txt alone chooses;
//   - the README's layout table names every folder of the tree, and every
//     folder it names is there.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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
std::vector<std::string> foldersInLayoutTable() {
  std::vector<std::string> folders;
  bool inSection = false;
  const std::regex folder("`([^`]+)/`");
  for (const std::string& line : linesOf(root / "README.md")) {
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
std::vector<std::string> treeFolders() {
  static const std::set<std::string> notTheTree = {".git", "build", "out"};
  static const std::set<std::string> dottedFolders = {".ci", ".github"};
  std::vector<std::string> folders;
  for (const auto& entry : fs::directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_directory() || notTheTree.count(name) != 0 ||
        (name[0] == '.' && dottedFolders.count(name) == 0))
      continue;
    folders.push_back(name);
    if (name == "platform" || name == "tools" || name == "tests" || name == "demos" ||
        name == "docs")
      for (const auto& inner : fs::directory_iterator(entry.path()))
        if (inner.is_directory()) folders.push_back(name + "/" + inner.path().filename().string());
  }
  std::sort(folders.begin(), folders.end());
  return folders;
}

TEST(ReadmeLayout, NamesEveryFolderOfTheTree) {
  const auto table = foldersInLayoutTable();
  ASSERT_FALSE(table.empty())
      << "README.md has no layout table under \"## How the source is laid out\"";
  std::ostringstream missing;
  for (const std::string& folder : treeFolders())
    if (!named(table, folder)) missing << folder << "/\n";
  EXPECT_EQ(missing.str(), "") << "folders of the tree the README's layout table does not name";
}

TEST(ReadmeLayout, NamesNoFolderThatIsNotThere) {
  std::ostringstream gone;
  for (const std::string& folder : foldersInLayoutTable())
    if (folder.find('<') == std::string::npos && !fs::is_directory(root / folder))
      gone << folder << "/\n";
  EXPECT_EQ(gone.str(), "") << "folders the README's layout table names that are not in the tree";
}

}  // namespace
