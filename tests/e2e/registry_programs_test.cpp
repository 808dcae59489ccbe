// reg_edit, reg_query and reg_get run as processes against a private registry
// folder, the way a user runs them, with the hive files looked at between the
// boxes.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/registry_format.h"
#include "tests/support/case_names.h"
#include "tests/support/private_registry.h"
#include "tests/support/process.h"

namespace {

// Cases print as their labels in test listings.
template <typename Case>
requires requires(const Case& c) {
  // Limits the template to types with a label member. ReadOnlyCase and ReaderCase are printed
  // through it; a type without a label does not match and falls back to GoogleTest's own printing.
  c.label;
}
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.label;
}

std::string program(const std::string& name) {
  return std::string(PROGRAM_DIR) + "/" + name;
}

const char* const currentVersion = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
// A direct subkey of currentVersion. reg_edit creates it and deletes it again within one run, so
// it must be absent before and after.
const char* const ejemplos = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Ejemplos";

// The three stage boxes are compared one at a time when a test steps through reg_edit, and joined
// in this order when it runs through unattended.
const char* const stageBox1 =
    R"(┌─ R_317q - Resultado 1 ───────────────────┐
│                                          │
│  (i)  Creación y asignación finalizadas  │
│                                          │
│                  [ OK ]                  │
└──────────────────────────────────────────┘
)";
const char* const stageBox2 =
    R"(┌─ R_317q - Resultado 2 ──────────────────┐
│                                         │
│  (i)  Eliminación de 1 VALOR terminada  │
│                                         │
│                 [ OK ]                  │
└─────────────────────────────────────────┘
)";
const char* const stageBox3 =
    R"(┌─ R_317q - Resultado 3 ─────────────────────┐
│                                            │
│  (i)  Eliminación de 1 SUBCLAVE terminada  │
│                                            │
│                   [ OK ]                   │
└────────────────────────────────────────────┘
)";

// The key while stage box 1 is shown, as the hive file shows it.
const char* const ejemplosSection =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Ejemplos]\n"
    "\"Texto 1\"=hex(1):48,6f,6c,61,20,70,72,6f,67,72,61,6d,61,64,6f,72,65,73\n"
    "\"Texto 2\"=hex(1):54,4f,56,20,65,73,20,6d,69,20,66,61,76,6f,72,69,74,6f\n"
    "\"N\xC3\xBAmero 1\"=dword:01020304\n";

// GoogleTest builds a new fixture for each test, so every test starts with a registry folder of
// its own and cannot see the keys or damage left by another.
class RegistryPrograms : public ::testing::Test {
 protected:
  // Reads and parses the file again on each call, so the result is the state on disk at that
  // moment; a Key kept from an earlier call does not follow later changes.
  registry::Key machine() { return parsedHive(folder.machineHive(), "HKEY_LOCAL_MACHINE"); }

  // The values of the key, as (name, type, data), or nothing when it is absent.
  std::optional<std::vector<registry::Value>> valuesOf(const char* path) {
    // The tree needs a local variable of its own, because findKey returns a pointer into it. The
    // values are copied out before it goes away.
    registry::Key root = machine();
    registry::Key* key = registry::findKey(root, path);
    // An absent key gives nullopt, which differs from a key that exists with no values and gives
    // an empty list.
    if (key == nullptr) return std::nullopt;
    return key->values;
  }

  // A first run of a reader lays down the fresh machine hive.
  std::string freshMachineHive() {
    // The outcome is ignored: the run matters for the file it leaves. The bytes returned are the
    // baseline that later comparisons use, so this has to come before a test changes the hive or
    // its permissions.
    process::run(program("reg_get"));
    return readFile(folder.machineHive());
  }

  PrivateRegistry folder;
};

// Names and data are compared as raw bytes in Windows-1252, not in the UTF-8 of the hive file. The
// data is a std::string with its own length, so a NUL inside or at the end of it counts.
bool sameValue(const registry::Value& value, const char* name, std::uint32_t type,
               const std::string& data) {
  return value.name == name && value.type == type && value.data == data;
}

TEST_F(RegistryPrograms, RegEditShowsEachStageOfTheKeyInTheHiveFile) {
  const std::string before = freshMachineHive();
  // An empty baseline would make the later comparison with it meaningless, so the test stops.
  ASSERT_NE(before, "");
  EXPECT_FALSE(valuesOf(ejemplos).has_value());

  auto child = process::start(program("reg_edit"));
  // Once the bottom corner has arrived, the program is waiting at box 1 with its first stage done.
  // The hive can then be read without racing against it.
  std::string seen = process::readUntil(child, "┘\n", 10000);
  ASSERT_EQ(seen, stageBox1);
  EXPECT_TRUE(process::staysQuiet(child, 200));
  auto values = valuesOf(ejemplos);
  ASSERT_TRUE(values.has_value());
  ASSERT_EQ(values->size(), 3u);
  EXPECT_TRUE(sameValue((*values)[0], "Texto 1", 1, "Hola programadores"));
  EXPECT_TRUE(sameValue((*values)[1], "Texto 2", 1, "TOV es mi favorito"));
  // The file shows dword:01020304, the parsed data holds the four bytes in little-endian order,
  // lowest first: 04 03 02 01. In the name, 0xFA is the Windows-1252 form of the two UTF-8 bytes
  // C3 BA in the file.
  EXPECT_TRUE(sameValue((*values)[2], "N\xFAmero 1", 4, "\x04\x03\x02\x01"));
  // The parsed values could be right while the layout is not, so the text of the section is looked
  // for too. The strings were stored without a closing NUL and stand there as hex(1) lists, not in
  // quotes.
  EXPECT_NE(readFile(folder.machineHive()).find(ejemplosSection), std::string::npos)
      << readFile(folder.machineHive());

  process::writeInput(child, "\n");
  // Read into a string of its own, so that box 2 is compared alone; the pieces are joined again
  // for finish.
  std::string second = process::readUntil(child, "┘\n", 10000);
  ASSERT_EQ(second, stageBox2);
  values = valuesOf(ejemplos);
  ASSERT_TRUE(values.has_value());
  ASSERT_EQ(values->size(), 2u);
  EXPECT_TRUE(sameValue((*values)[0], "Texto 1", 1, "Hola programadores"));
  // With \"Texto 2\" deleted, the number moves up from index 2 to index 1 and the order of the
  // remaining values is kept.
  EXPECT_TRUE(sameValue((*values)[1], "N\xFAmero 1", 4, "\x04\x03\x02\x01"));

  process::writeInput(child, "\n");
  std::string third = process::readUntil(child, "┘\n", 10000);
  ASSERT_EQ(third, stageBox3);
  EXPECT_FALSE(valuesOf(ejemplos).has_value());
  // Compared byte for byte while box 3 is still open: creating and deleting the key must leave the
  // rest of the file exactly as it was, with no empty section behind.
  EXPECT_EQ(readFile(folder.machineHive()), before);

  auto outcome = process::finish(child, seen + second + third);
  ASSERT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.out, std::string(stageBox1) + stageBox2 + stageBox3);
}

TEST_F(RegistryPrograms, RegEditRemovesAnEarlierKeyWithAllItHeld) {
  const std::string before = freshMachineHive();
  // The earlier key is appended to the baseline, so removing it must give back the baseline. It
  // holds a value reg_edit also writes, one it does not, a default value, and a grandchild whose
  // parent Hija has no section of its own. A deletion that stopped at one level would leave
  // something behind.
  std::string withEarlierKey = before +
                               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\"
                               "Ejemplos]\n"
                               "\"Texto 1\"=\"viejo\"\n"
                               "\"Otro valor\"=dword:00000005\n"
                               "@=\"por defecto\"\n\n"
                               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\"
                               "Ejemplos\\Hija\\Nieta]\n"
                               "\"Dato\"=hex:01\n\n";
  writeFile(folder.machineHive(), withEarlierKey);

  auto outcome = process::run(program("reg_edit"));
  ASSERT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.out, std::string(stageBox1) + stageBox2 + stageBox3);
  EXPECT_FALSE(valuesOf(ejemplos).has_value());
  EXPECT_EQ(readFile(folder.machineHive()), before) << "the rest of the hive changed";
}

TEST_F(RegistryPrograms, RegEditWithItsOutputGoneStillDeletesItsKey) {
  const std::string before = freshMachineHive();
  // The second round also takes the reader of standard error away, which the trace writes to. Both
  // rounds use the same hive, so the first must have restored it for the second to pass.
  for (std::vector<int> gone : {std::vector<int>{1}, std::vector<int>{1, 2}}) {
    auto outcome = process::run(program("reg_edit"),
                                {.environment = {{"STANDIN_TRACE", "1"}}, .readerGone = gone});
    ASSERT_TRUE(outcome.exited) << "ended by signal " << outcome.signal;
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_FALSE(valuesOf(ejemplos).has_value()) << "the key was left in the hive";
    EXPECT_EQ(readFile(folder.machineHive()), before);
  }
}

// Permission bits put on the hive file and on its folder. The label also goes into the printed
// case.
struct ReadOnlyCase {
  const char* label;
  mode_t fileMode;
  mode_t folderMode;
};

class RegEditReadOnly : public RegistryPrograms,
                        public ::testing::WithParamInterface<ReadOnlyCase> {};

// The tests run as root in CI: write bits decide for root too.
TEST_P(RegEditReadOnly, ShowsItsThreeBoxesAndLeavesTheHiveAsItWas) {
  const ReadOnlyCase& c = GetParam();
  const std::string before = freshMachineHive();
  // The permissions change only after the fresh hive has been laid down, since creating it needs a
  // writable folder.
  chmod(folder.machineHive().c_str(), c.fileMode);
  chmod(folder.folder().c_str(), c.folderMode);
  // The names in the folder are recorded so that a lock or a half-written new hive left by the
  // refused change would show up.
  const auto files = filesIn(folder.folder());

  auto outcome = process::run(program("reg_edit"), {.environment = {{"STANDIN_TRACE", "1"}}});

  ASSERT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.out, std::string(stageBox1) + stageBox2 + stageBox3);
  EXPECT_EQ(readFile(folder.machineHive()), before);
  EXPECT_EQ(filesIn(folder.folder()), files);
  // The create was refused, saying once on standard error why, and the
  // writes went to the zero handle.
  const std::string why =
      "registry: " + (c.folderMode == 0555 ? folder.folder() : folder.machineHive()) + ": ";
  // The reason must directly follow the traced line of the create call, which ties it to that call
  // and not to a later one. The path in it is the folder when the folder has no write bits,
  // otherwise the hive file.
  EXPECT_NE(outcome.err.find("dwFlags=SHREGSET_HKLM (0x4))\n" + why), std::string::npos)
      << outcome.err;
  EXPECT_NE(outcome.err.find("read-only"), std::string::npos) << outcome.err;
  // The first and the last occurrence are at the same place, so the message was printed once even
  // though several calls were refused.
  EXPECT_EQ(outcome.err.find("registry: "), outcome.err.rfind("registry: ")) << outcome.err;
  EXPECT_NE(outcome.err.find("  -> ERROR_ACCESS_DENIED (5)\n"), std::string::npos) << outcome.err;
  // The create gave back no key, and the program goes on to write with that NULL handle. This
  // shows that later calls are still made and have to cope with it.
  EXPECT_NE(outcome.err.find("SHRegWriteUSValueA(hUSKey=NULL, pszValue=\"Texto 1\""),
            std::string::npos)
      << outcome.err;
}

// In the \"file\" case the folder stays writable, and Linux would then allow the hive to be
// replaced by a rename whatever its own mode is. The refusal therefore has to come from looking at
// the file's write bits.
INSTANTIATE_TEST_SUITE_P(Hives, RegEditReadOnly,
                         ::testing::Values(ReadOnlyCase{"file", 0444, 0755},
                                           ReadOnlyCase{"folder", 0644, 0555}),
                         caseName);

// ---- reg_query and reg_get ----

struct ReaderCase {
  const char* label;
  // Pasted as a whole line under the section header, so an empty string leaves the key present but
  // without the value.
  std::string machineValue;  // the "ProductId"= line under HKEY_LOCAL_MACHINE, or ""
  std::string userValue;     // the same under HKEY_CURRENT_USER, or ""
  std::string shown;         // Windows-1252
};

// Has to stand before readerCases: globals of one file are initialised from top to bottom, and the
// table copies this string.
const std::string twoHundred(200, 'y');

// The value under HKEY_CURRENT_USER must not be used, neither in place of a machine value nor when
// there is none. dword:00434241 is stored as 41 42 43 00, which reads as the text ABC with its
// NUL. In the last case 200 letters and the closing NUL make 201 bytes, one more than fits, and
// nothing is shown.
const ReaderCase readerCases[] = {
    {"machine value", "\"ProductId\"=\"12345-678-9012345-67890\"",
     "\"ProductId\"=\"99999-999-9999999-99999\"", "12345-678-9012345-67890"},
    {"only the user has one", "", "\"ProductId\"=\"99999-999-9999999-99999\"", ""},
    {"accents", "\"ProductId\"=\"Versi\xC3\xB3n\"", "", "Versi\xF3n"},
    {"dword", "\"ProductId\"=dword:00434241", "", "ABC"},
    // 200 bytes without a NUL fill the buffer: shown whole, and nothing past it.
    {"200 bytes without NUL",
     "\"ProductId\"=hex(1):" +
         [] {
           std::string list;
           // Builds 79,79,... with no comma before the first item; 0x79 is the letter y, so the
           // list matches twoHundred.
           for (int i = 0; i < 200; ++i) list += i ? ",79" : "79";
           return list;
         }(),
     "", twoHundred},
    {"too long for the buffer", "\"ProductId\"=\"" + std::string(200, 'z') + "\"", "", ""},
};

class Readers : public RegistryPrograms, public ::testing::WithParamInterface<ReaderCase> {};

TEST_P(Readers, BothShowTheMachineValueInTheSameBox) {
  const ReaderCase& c = GetParam();
  // Both hives are written before a program starts, so the readers meet these files and not fresh
  // ones. The user hive often holds a different value, which would give away a reader that looked
  // there.
  writeFile(folder.machineHive(), "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\" +
                                      std::string(currentVersion) + "]\n" + c.machineValue + "\n");
  writeFile(folder.userHive(), "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\" +
                                   std::string(currentVersion) + "]\n" + c.userValue + "\n");
  const std::string machineBefore = readFile(folder.machineHive());

  // The trace is on because it shows the text passed to MessageBoxA byte by byte, before it is
  // converted and framed for the box.
  auto query = process::run(program("reg_query"), {.environment = {{"STANDIN_TRACE", "1"}}});
  auto get = process::run(program("reg_get"), {.environment = {{"STANDIN_TRACE", "1"}}});

  for (const auto* outcome : {&query, &get}) {
    ASSERT_TRUE(outcome->exited);
    EXPECT_EQ(outcome->exitCode, 0);
    std::string escaped;
    // Repeats the trace's way of writing text: bytes from 0x20 to 0x7E stay as they are and others
    // become \xHH, so 0xF3 turns into \xF3. The loop variable must be unsigned, or 0xF3 would be
    // negative and print as FFFFFFF3. Quotes and backslashes get no special treatment, so a new
    // case should not contain them.
    for (unsigned char ch : c.shown) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", ch);
      escaped += ch >= 0x20 && ch < 0x7F ? std::string(1, static_cast<char>(ch)) : hex;
    }
    EXPECT_NE(outcome->err.find(
                  "MessageBoxA(hWnd=NULL, lpText=\"El valor de [ProductId] es:  ''" + escaped +
                  "''\", lpCaption=\"ProductId\", uType=MB_OK|MB_ICONINFORMATION (0x40))"),
              std::string::npos)
        << outcome->err;
  }
  // Since the outputs are equal, checking the caption in one of them covers both programs.
  EXPECT_EQ(query.out, get.out);
  EXPECT_NE(query.out.find("┌─ ProductId ─"), std::string::npos) << query.out;
  EXPECT_EQ(readFile(folder.machineHive()), machineBefore) << "a reader wrote to the hive";
}

INSTANTIATE_TEST_SUITE_P(States, Readers, ::testing::ValuesIn(readerCases), caseName);

TEST_F(RegistryPrograms, OnAFreshMachineTheReadersShowTheDerivedProductId) {
  // This first run creates the hive and the second one reads it. Equal outputs therefore also show
  // that the value was stored and not made up anew for each run.
  auto query = process::run(program("reg_query"));
  auto get = process::run(program("reg_get"), {.environment = {{"STANDIN_TRACE", "1"}}});
  ASSERT_TRUE(query.exited && get.exited);
  EXPECT_EQ(query.exitCode, 0);
  EXPECT_EQ(query.out, get.out);

  auto values = valuesOf(currentVersion);
  ASSERT_TRUE(values.has_value());
  std::string id;
  for (const auto& value : *values)
    if (value.name == "ProductId") id = value.data;
  // 5 + 3 + 7 + 5 digits and three dashes make 23 characters, and the NUL makes 24. The assertion
  // also protects pop_back, which is undefined on an empty string.
  ASSERT_EQ(id.size(), 24u);
  id.pop_back();  // its NUL
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9]{5}-[0-9]{3}-[0-9]{7}-[0-9]{5}"))) << id;
  // The closing frame is part of the searched text, so the box must be exactly as wide as this
  // line needs.
  EXPECT_NE(query.out.find("│  (i)  El valor de [ProductId] es:  ''" + id + "''  │\n"),
            std::string::npos)
      << query.out;
  // The trace shows what the read handed over.
  EXPECT_NE(get.err.find("  -> ERROR_SUCCESS (0): *pdwType=REG_SZ (1), *pcbData=24, *pvData=hex:"),
            std::string::npos)
      << get.err;
}

TEST_F(RegistryPrograms, ABrokenHiveIsNamedAndLeftAlone) {
  const std::string broken =
      "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\"a\"=oops\n";
  writeFile(folder.machineHive(), broken);
  // reg_edit is in the list because it would write the hive: it must not replace a file it could
  // not parse. All three run on the same file, so damage done by one would reach the final
  // comparison.
  for (const char* name : {"reg_query", "reg_get", "reg_edit"}) {
    auto outcome = process::run(program(name));
    ASSERT_TRUE(outcome.exited) << name;
    EXPECT_EQ(outcome.exitCode, 0) << name;
    EXPECT_NE(outcome.err.find(folder.machineHive() + ":4: "), std::string::npos)
        << name << ": " << outcome.err;
  }
  auto query = process::run(program("reg_query"));
  EXPECT_NE(query.out.find("El valor de [ProductId] es:  ''''"), std::string::npos) << query.out;
  EXPECT_EQ(readFile(folder.machineHive()), broken);
}

// ---- files the registry cannot use ----

// Each program says on standard error, in one line, which file it cannot use
// and why, still shows its boxes, exits with 0 and writes nothing.
struct UnusableCase {
  // A case is a fault to set up, the text its message must contain, and the programs that are
  // expected to report it.
  const char* label;
  // Puts the fault in place in the registry folder; returns the path the
  // message must name, and changes the registry folder the programs use
  // where the fault is in the folder itself.
  std::string (*arrange)(const std::string& folder, std::string& registryFolder);
  // Searched for anywhere in the message, so a fragment is enough; for system errors it is the
  // strerror text.
  std::string reason;  // in the message
  std::vector<std::string> programs;
};

// An ordinary function wins over the PrintTo template when both fit equally well, so this type is
// printed through here.
void PrintTo(const UnusableCase& c, std::ostream* os) {
  *os << c.label;
}

// Defined before unusableCases, which copies it while the globals are being initialised.
const std::vector<std::string> allThree = {"reg_edit", "reg_query", "reg_get"};

// A hive file of the wrong kind or size is refused the same way whichever
// program calls: those cases are in registry_files_test, with the answer of
// each call. Here, the faults of the folder and of the files beside the hive.
const UnusableCase unusableCases[] = {
    {"registry_folder_below_a_file",
     [](const std::string& folder, std::string& registryFolder) {
       // A path that runs through a regular file fails with ENOTDIR, whoever the user is, so the
       // case also holds for root.
       writeFile(folder + "/file", "");
       registryFolder = folder + "/file/registry";
       return registryFolder;
     },
     std::strerror(ENOTDIR), allThree},
    {"registry_folder_is_a_regular_file",
     [](const std::string& folder, std::string& registryFolder) {
       registryFolder = folder + "/hostname";
       writeFile(registryFolder, "equipo\n");
       return registryFolder;
     },
     "the registry folder is a regular file, not a folder",
     {"reg_edit"}},
    {"registry_folder_path_too_long",
     [](const std::string& folder, std::string& registryFolder) {
       // Linux file systems commonly limit one name to 255 bytes; 300 characters go past that and
       // give ENAMETOOLONG.
       registryFolder = folder + "/" + std::string(300, 'x');
       return registryFolder;
     },
     std::strerror(ENAMETOOLONG), allThree},
    {"lock_is_a_folder_with_files",
     [](const std::string& folder, std::string&) {
       const std::string lock = folder + "/registry.lock";
       // The earlier run may have left a lock file of this name, and mkdir would fail on it. The
       // file put inside then matters: an empty folder would simply be cleared away, a filled one
       // cannot be.
       std::remove(lock.c_str());
       mkdir(lock.c_str(), 0755);
       writeFile(lock + "/file", "");
       return lock;
     },
     "removed",
     {"reg_edit"}},
    {"leftover_new_hive_is_a_folder_with_files",
     [](const std::string& folder, std::string&) {
       // This is the name under which the new hive is put beside the old one during a change. A
       // filled folder there blocks the change, so the message must name it and not the hive.
       const std::string leftover = folder + "/HKEY_LOCAL_MACHINE.reg.new";
       mkdir(leftover.c_str(), 0755);
       writeFile(leftover + "/file", "");
       return leftover;
     },
     "removed",
     {"reg_edit"}},
};

class UnusableFile : public RegistryPrograms, public ::testing::WithParamInterface<UnusableCase> {};

TEST_P(UnusableFile, IsNamedWithTheReasonAndTheBoxesStillCome) {
  const UnusableCase& c = GetParam();
  // The hive is laid down in the intact folder first; only then does arrange put the fault in
  // place. The other order could leave no hive to compare with.
  const std::string before = freshMachineHive();
  // Starts as the fixture's own folder and stays so unless the case changes it through the
  // reference.
  std::string registryFolder = folder.folder();
  const std::string named = c.arrange(folder.folder(), registryFolder);
  struct stat hive;
  // Recorded after arrange, so that only what the programs do is measured. The inode number
  // reveals a hive replaced by a new file with the same bytes, which a comparison of contents
  // would miss.
  ASSERT_EQ(lstat(folder.machineHive().c_str(), &hive), 0);

  for (const std::string& name : c.programs) {
    SCOPED_TRACE(name);
    // The folder is passed explicitly because a case may have moved it. The limit at the end of
    // the call turns a program that hangs on the fault into a failure that names the signal.
    auto outcome = process::run(program(name),
                                {.environment = {{"STANDIN_REGISTRY_DIR", registryFolder}}}, 10);
    ASSERT_TRUE(outcome.exited) << "ended by signal " << outcome.signal << " (did it wait?)";
    EXPECT_EQ(outcome.exitCode, 0);
    if (name == "reg_edit")
      EXPECT_EQ(outcome.out, std::string(stageBox1) + stageBox2 + stageBox3);
    else
      EXPECT_NE(outcome.out.find("El valor de [ProductId] es:  ''''"), std::string::npos)
          << outcome.out;
    // The path named, or a file in the folder named.
    EXPECT_EQ(outcome.err.rfind("registry: " + named, 0), 0u) << outcome.err;
    // The first newline is also the last character, so there is exactly one line. Empty output
    // would pass this line, as both sides become npos, but not the check of the beginning above.
    EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << "one line: " << outcome.err;
    EXPECT_NE(outcome.err.find(c.reason), std::string::npos) << outcome.err;
  }
  struct stat after;
  ASSERT_EQ(lstat(folder.machineHive().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, hive.st_ino) << "the hive was replaced";
  EXPECT_EQ(after.st_mode, hive.st_mode);
  // The bytes are compared only while the hive is a regular file of the baseline's size; for a
  // case that put something else there, inode and mode have to do.
  if (S_ISREG(hive.st_mode) && hive.st_size == static_cast<off_t>(before.size())) {
    EXPECT_EQ(readFile(folder.machineHive()), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, UnusableFile, ::testing::ValuesIn(unusableCases), caseName);

TEST_F(RegistryPrograms, EmptyFoldersLeftInTheWayOfAChangeAreCleared) {
  const std::string before = freshMachineHive();
  // Both obstacles are empty here, in contrast to the filled folders above, so reg_edit must clear
  // them without a message and carry out its change. The lock file has to go first to make room
  // for a folder.
  mkdir((folder.folder() + "/HKEY_LOCAL_MACHINE.reg.new").c_str(), 0755);
  std::remove((folder.folder() + "/registry.lock").c_str());
  mkdir((folder.folder() + "/registry.lock").c_str(), 0755);
  auto outcome = process::run(program("reg_edit"));
  ASSERT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(readFile(folder.machineHive()), before);
  // The leftover .new must be gone and a lock may remain. Only names are compared, not whether
  // registry.lock is a file again.
  EXPECT_EQ(filesIn(folder.folder()),
            (std::set<std::string>{"HKEY_LOCAL_MACHINE.reg", "registry.lock"}));
}

// ---- a lock held for good, and a hive too large for the memory left ----

// A writer stopped with Ctrl-Z in the middle of a change keeps the registry's
// lock: the next reg_edit waits for it a bounded time, once, then fails its
// changes, names the lock file and what holds it, and still shows its boxes.
TEST_F(RegistryPrograms, ALockHeldByAStoppedWriterFailsTheChangesAfterABoundedWait) {
  const std::string before = freshMachineHive();
  const std::string lock = folder.folder() + "/registry.lock";
  // The lock needs a second process that can be stopped while the test goes on, so a fork of the
  // test itself takes it.
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // _exit leaves the child without running the exit handlers or flushing the output buffers
    // copied from the test process, which would print its text twice.
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
    // A stopped process keeps its descriptors open, and with them the flock.
    raise(SIGSTOP);
    _exit(0);
  }
  int status = 0;
  // WUNTRACED makes waitpid return when the child stops, not only when it ends. The child stops
  // after flock succeeded, so from here on the lock is certainly held; a child that failed has
  // exited and fails the next check.
  ASSERT_EQ(waitpid(holder, &status, WUNTRACED), holder);
  ASSERT_TRUE(WIFSTOPPED(status)) << "the holder did not take the lock";

  const long long start = process::nowMilliseconds();
  // The limit of 25 seconds lies above the 20000 ms allowed below, so a program that waits too
  // long can still finish and be reported by its time.
  auto outcome = process::run(program("reg_edit"), {}, 25);
  const long long took = process::nowMilliseconds() - start;
  // SIGKILL also ends a stopped process. This comes before the assertions, since a failing one
  // would leave the test and the holder would stay behind with the lock; the waitpid after it
  // clears the zombie.
  kill(holder, SIGKILL);
  waitpid(holder, &status, 0);

  ASSERT_TRUE(outcome.exited) << "ended by signal " << outcome.signal << " (did it wait for good?)";
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.out, std::string(stageBox1) + stageBox2 + stageBox3);
  EXPECT_EQ(outcome.err.rfind("registry: " + lock + ": ", 0), 0u) << outcome.err;
  EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << "one line: " << outcome.err;
  EXPECT_NE(outcome.err.find("(process " + std::to_string(holder) + " ("), std::string::npos)
      << outcome.err;
  EXPECT_NE(outcome.err.find(", stopped)"), std::string::npos) << outcome.err;
  // The program makes several changes, and waiting the full time for each would add up beyond this
  // bound.
  EXPECT_LT(took, 20000) << "each of its changes waited";
  EXPECT_EQ(readFile(folder.machineHive()), before);
}

// A hive of the largest size a hive may have, of more than a million keys,
// does not fit in 128 MiB of address space: each call on it fails as on a
// hive that cannot be read, and the program goes on.
class OutOfMemory : public RegistryPrograms, public ::testing::WithParamInterface<const char*> {};

TEST_P(OutOfMemory, AHiveThatDoesNotFitFailsItsCallsAndTheProgramGoesOn) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer reserves far more address space than that for its shadow memory, so the
  // program would end before reaching its own code.
  GTEST_SKIP() << "AddressSanitizer cannot start in 128 MiB of address space";
#endif
  const std::string name = GetParam();
  std::string hive = "Windows Registry Editor Version 5.00\n\n";
  // 64 MiB less 4096 bytes, which is 67104768. Reserving it at once spares the string from growing
  // by copying.
  const std::size_t size = (64u << 20) - 4096;
  hive.reserve(size);
  char line[64];
  // Each section takes 54 bytes, so about 1.24 million of them fit and seven digits are enough to
  // keep the names distinct. The loop stops while a whole line buffer still fits, so the size is
  // not exceeded.
  for (int i = 0; hive.size() + sizeof line < size; ++i) {
    std::snprintf(line, sizeof line, "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Hermanas\\Clave %07d]\n\n", i);
    hive += line;
  }
  writeFile(folder.machineHive(), hive);

  // ulimit -v counts in KiB, so 131072 is 128 MiB. Setting it in a shell keeps the limit away from
  // the test process, which holds the large hive itself. exec replaces the shell, so the exit code
  // or signal is the program's own, and passing the path as $0 avoids quoting it.
  auto outcome = process::run(
      "/bin/sh", {.arguments = {"-c", "ulimit -v 131072 && exec \"$0\"", program(name)}}, 60);

  ASSERT_TRUE(outcome.exited) << "ended by signal " << outcome.signal;
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  if (name == "reg_edit")
    EXPECT_EQ(outcome.out, std::string(stageBox1) + stageBox2 + stageBox3);
  else
    EXPECT_NE(outcome.out.find("El valor de [ProductId] es:  ''''"), std::string::npos)
        << outcome.out;
  EXPECT_EQ(outcome.err, "registry: " + folder.machineHive() +
                             ": there is not enough memory to read the hive; the file is left as "
                             "it is and calls on this hive fail\n");
  // A plain comparison inside EXPECT_TRUE, because EXPECT_EQ would print both texts of about 64
  // MiB on a failure.
  EXPECT_TRUE(readFile(folder.machineHive()) == hive) << "the hive was changed";
}

// One program that only reads and one that also tries to change the hive, since both must leave
// the file alone.
INSTANTIATE_TEST_SUITE_P(Programs, OutOfMemory, ::testing::Values("reg_query", "reg_edit"));

// ---- several programs at once, and programs killed while writing ----

TEST_F(RegistryPrograms, RunsAtOnceLeaveAWholeHiveWithoutTheKey) {
  const std::string before = freshMachineHive();
  for (int round = 0; round < 3; ++round) {
    std::vector<process::Child> children;
    // All six are started before any of them gets input, so their changes to the same key overlap.
    // The three newlines then close the three boxes of each.
    for (int i = 0; i < 6; ++i) children.push_back(process::start(program("reg_edit")));
    for (auto& child : children) process::writeInput(child, "\n\n\n");
    for (auto& child : children) {
      auto outcome = process::finish(child, "");
      ASSERT_TRUE(outcome.exited);
      EXPECT_EQ(outcome.exitCode, 0);
      // The boxes do not depend on what the others did to the key in the meantime, so each program
      // must show the full sequence.
      EXPECT_EQ(outcome.out, std::string(stageBox1) + stageBox2 + stageBox3);
    }
    EXPECT_FALSE(valuesOf(ejemplos).has_value());
    // Whatever the order of the six, the last deletion must bring back the baseline; a change lost
    // or written over by another program would show here. The next round starts from the same
    // file.
    EXPECT_EQ(readFile(folder.machineHive()), before);
  }
}

TEST_F(RegistryPrograms, ProgramsKilledAtAnyMomentLeaveAHiveThatParses) {
  freshMachineHive();
  // A fixed seed gives the same list of delays in each run, although the point at which a kill
  // lands still varies with the scheduling.
  std::mt19937 random(20240613);
  std::uniform_int_distribution<int> delay(0, 4000);
  for (int i = 0; i < 30; ++i) {
    auto child = process::start(program("reg_edit"));
    process::writeInput(child, "\n\n\n");
    // Between 0 and 4000 microseconds, so the kills are spread over the start of the program and
    // its work on the hive.
    usleep(delay(random));
    kill(child.pid, SIGKILL);
    // Waits for the killed child before the hive is read, so that nothing is still writing to it
    // and no zombie is left. How it ended is not of interest.
    process::finish(child, "", 10);
    registry::Key root{"HKEY_LOCAL_MACHINE", {}, {}};
    registry::ParseError error;
    // Parsed here directly and not through machine(), so that the failing line and the reason can
    // be reported with the number of the kill.
    ASSERT_TRUE(registry::parseHive(readFile(folder.machineHive()), root, error))
        << "after kill " << i << ", line " << error.line << ": " << error.reason;
    // A hive cut down to nothing might still parse, so a key from the fresh hive must be there as
    // well. Ejemplos is not checked, because a kill between creating and deleting may rightly
    // leave it.
    ASSERT_NE(registry::findKey(root, currentVersion), nullptr);
  }
  // A whole run afterwards finds a usable hive and leaves no key behind.
  auto outcome = process::run(program("reg_edit"));
  EXPECT_EQ(outcome.exitCode, 0);
  // Whatever the killed programs left beside the hive, the next run must get past it without a
  // message.
  EXPECT_EQ(outcome.err, "");
  EXPECT_FALSE(valuesOf(ejemplos).has_value());
}

}  // namespace
