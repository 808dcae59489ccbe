// Every program of both Windows builds, and the debug window quillpad.exe,
// read from its file: a GUI-subsystem executable for its machine that imports
// only system libraries and carries the application icon (one group
// "ICON_APP", language 1033, one 32x32 image in 16 colours).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "tests/windows/pe_file.h"
#include "tests/windows/windows_builds.h"
#include "tools/step/listing.h"

namespace {

struct Build {
  const char* preset;
  std::uint16_t machine;
};

const Build builds[] = {{"windows-x86", 0x014C}, {"windows-x64", 0x8664}};

// The system libraries a program may import; msvcrt.dll is the C run-time
// every Windows has. The debug window also shows the common Save As dialog.
const std::vector<std::string> systemLibraries = {"kernel32.dll", "user32.dll", "shlwapi.dll",
                                                  "msvcrt.dll"};
const std::vector<std::string> debugWindowLibraries = {"kernel32.dll", "user32.dll", "msvcrt.dll",
                                                       "comdlg32.dll"};

std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::uint32_t little(const std::vector<std::uint8_t>& data, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | data.at(at + i);
  return value;
}

struct Target {
  Build build;
  std::string program;
};

void PrintTo(const Target& t, std::ostream* os) {
  *os << t.build.preset << "/" << t.program;
}

class WindowsProgram : public ::testing::TestWithParam<Target> {};

TEST_P(WindowsProgram, IsAStandaloneGuiExecutableWithTheApplicationIcon) {
  const Target& t = GetParam();
  std::string error;
  auto file = pe::read(windows_builds::programPath(t.build.preset, t.program), error);
  ASSERT_TRUE(file.has_value()) << error;

  EXPECT_EQ(file->machine, t.build.machine);
  EXPECT_EQ(file->subsystem, 2) << "not a Windows GUI program";

  const auto& allowed =
      t.program == windows_builds::debugWindow ? debugWindowLibraries : systemLibraries;
  for (const auto& library : file->importedLibraries) {
    bool system = std::find(allowed.begin(), allowed.end(), lowercase(library)) != allowed.end();
    EXPECT_TRUE(system) << "imports " << library;
  }

  std::vector<const pe::Resource*> groups;
  for (const auto& r : file->resources)
    if (r.type == 14) groups.push_back(&r);
  ASSERT_EQ(groups.size(), 1u) << "icon groups";
  const pe::Resource& group = *groups[0];
  EXPECT_EQ(group.name, "ICON_APP");
  EXPECT_EQ(group.language, 1033u);
  ASSERT_EQ(group.data.size(), 6u + 14u) << "a group of exactly one image";
  EXPECT_EQ(little(group.data, 2, 2), 1u) << "group type: icon";
  EXPECT_EQ(little(group.data, 4, 2), 1u) << "images in the group";
  EXPECT_EQ(group.data[6], 32) << "width";
  EXPECT_EQ(group.data[7], 32) << "height";
  EXPECT_EQ(group.data[8], 16) << "colours";
  EXPECT_EQ(little(group.data, 12, 2), 4u) << "bits a pixel";

  const std::string imageName = "#" + std::to_string(little(group.data, 18, 2));
  auto image =
      std::find_if(file->resources.begin(), file->resources.end(),
                   [&](const pe::Resource& r) { return r.type == 3 && r.name == imageName; });
  ASSERT_NE(image, file->resources.end()) << "the group's image " << imageName;
  EXPECT_EQ(little(image->data, 4, 4), 32u) << "image width";
  EXPECT_EQ(little(image->data, 8, 4), 64u) << "image height (colour and mask rows)";
  EXPECT_EQ(little(image->data, 14, 2), 4u) << "image bits a pixel";
}

// 32-bit Windows calls a registered handler only when the program file allows
// it: the "no SEH" bit of DllCharacteristics clear, and, where the file has a
// SafeSEH table, the handler listed in it. Without either, a processor fault
// would pass the program frame by without asking it.
struct X86File {
  std::string name;
  std::string path;
};

void PrintTo(const X86File& f, std::ostream* os) {
  *os << f.name;
}

class X86ProgramFile : public ::testing::TestWithParam<X86File> {};

TEST_P(X86ProgramFile, LetsTheSystemCallTheProgramFramesHandler) {
  std::string error;
  auto file = pe::read(GetParam().path, error);
  ASSERT_TRUE(file.has_value()) << error;
  EXPECT_EQ(file->dllCharacteristics & pe::noSeh, 0)
      << "DllCharacteristics 0x" << std::hex << file->dllCharacteristics << " declares no SEH";

  auto handler = std::find_if(file->symbols.begin(), file->symbols.end(), [](const pe::Symbol& s) {
    return s.name.find("programFrameHandler") != std::string::npos;
  });
  ASSERT_NE(handler, file->symbols.end()) << "no symbol of programFrameHandler in the file";
  if (file->safeSehHandlers) {
    const auto& table = *file->safeSehHandlers;
    EXPECT_NE(std::find(table.begin(), table.end(), handler->rva), table.end())
        << "the SafeSEH table leaves out programFrameHandler (RVA 0x" << std::hex << handler->rva
        << ")";
  }
}

std::vector<X86File> x86Files() {
  std::vector<X86File> all;
  for (const auto& program : program_list::names())
    all.push_back({program, windows_builds::programPath("windows-x86", program)});
  for (const char* program : {"raise_program", "fault_program"})
    all.push_back({program, windows_builds::testProgramPath("windows-x86", program)});
  return all;
}

INSTANTIATE_TEST_SUITE_P(Programs, X86ProgramFile, ::testing::ValuesIn(x86Files()),
                         [](const auto& info) { return info.param.name; });

std::vector<Target> targets() {
  std::vector<Target> all;
  for (const auto& build : builds) {
    for (const auto& program : program_list::names()) all.push_back(Target{build, program});
    all.push_back(Target{build, windows_builds::debugWindow});
  }
  return all;
}

// The stepping view's listing the build wrote beside each program
// (tools/step/make_listing.cmake, with the mingw-w64 objdump and nm): it is
// that program's, by name, build and code; it names WinMain in both syntaxes,
// and the services by their import slots.
struct Listed {
  std::string build;  // as step names it
  std::string preset;
  std::string program;
};

void PrintTo(const Listed& l, std::ostream* os) {
  *os << l.preset << "/" << l.program;
}

class WindowsListing : public ::testing::TestWithParam<Listed> {};

std::string bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

TEST_P(WindowsListing, IsItsProgramsAndNamesItsRoutinesAndImports) {
  const Listed& l = GetParam();
  const std::string program = windows_builds::programPath(l.preset, l.program);
  const std::string listingFile = program.substr(0, program.size() - 4) + ".lst";
  std::string error;
  const step::Listing listing = step::Listing::parse(bytesOf(listingFile), error);
  ASSERT_EQ(error, "") << listingFile;
  EXPECT_EQ(step::mismatch(listing, l.program + ".exe", bytesOf(program), l.build), "");
  const step::Symbol* main = listing.routine("WinMain");
  ASSERT_NE(main, nullptr) << "no WinMain in " << listingFile;
  EXPECT_FALSE(listing.instructionsOf(*main).empty());
  EXPECT_NE(listing.instructionsOf(*main).front()->att, "") << "no AT&T text";
  bool exitProcess = false;
  for (const step::Symbol& symbol : listing.symbols())
    exitProcess =
        exitProcess || (symbol.kind == step::Symbol::Import && symbol.name == "ExitProcess");
  EXPECT_TRUE(exitProcess) << "no import slot of ExitProcess in " << listingFile;
  EXPECT_EQ(listing.imageBase, l.preset == "windows-x86" ? 0x400000u : 0x140000000u);
}

std::vector<Listed> listed() {
  std::vector<Listed> all;
  for (const auto& program : program_list::names()) {
    all.push_back({"Windows x86", "windows-x86", program});
    all.push_back({"Windows x64", "windows-x64", program});
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Programs, WindowsListing, ::testing::ValuesIn(listed()),
                         [](const auto& info) {
                           std::string name = info.param.preset + "_" + info.param.program;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

INSTANTIATE_TEST_SUITE_P(Builds, WindowsProgram, ::testing::ValuesIn(targets()),
                         [](const auto& info) {
                           std::string name =
                               std::string(info.param.build.preset) + "_" + info.param.program;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
