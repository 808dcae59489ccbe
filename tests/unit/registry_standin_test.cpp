// The Linux registry stand-in on its own: each SHLWAPI function against a
// private pair of hive files, with the hive files read back after the call.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlwapi.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

#include "platform/linux/registry_files.h"
#include "platform/linux/registry_machine.h"
#include "tests/support/case_names.h"
#include "tests/support/private_registry.h"

using registry::Key;

namespace {

// Hive files as a user would write them (UTF-8).
const std::string machineSeed = R"(Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\Prueba]
"Texto"="máquina"
"Solo HKLM"=dword:00000007

[HKEY_LOCAL_MACHINE\SOFTWARE\Prueba\Hija]
"Dato"=hex:01,02

[HKEY_LOCAL_MACHINE\SOFTWARE\Vecina]
"Queda"="s"

)";

// Both seeds hold SOFTWARE\Prueba with a value "Texto" but different text, so the data a read
// returns tells which hive answered. SOFTWARE\SoloUsuario is in this hive alone and "Solo HKLM" in
// the machine's alone, which gives the cases where just one hive can answer.
const std::string userSeed = R"(Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\SOFTWARE\Prueba]
"Texto"="usuario"

[HKEY_CURRENT_USER\SOFTWARE\SoloUsuario]
"Valor"="u"

)";

// The explicit length keeps the closing NUL in the string. The á is two bytes in the UTF-8 hive
// file but the single byte E1 here, so the value counts 8 bytes: seven letters and the NUL.
const std::string machineText("m\xE1quina\0", 8);  // as the programs see it: Windows-1252
// Also 8 bytes, as long as machineText, so a size cannot tell the two hives apart and the tests
// have to compare the bytes.
const std::string userText("usuario\0", 8);
// The dword 7 of "Solo HKLM" as its four little-endian bytes. Without the length the string would
// end at the first zero byte and hold one byte.
const std::string seven("\x07\0\0\0", 4);

// A marker put in a handle variable before a call that may fail. It is not null, so a call that
// clears the handle on failure is noticed as well as one that stores something. It is compared,
// not used as a real handle.
HUSKEY const untouchedHandle = reinterpret_cast<HUSKEY>(std::uintptr_t{0x77});

// Cases print as their names in test listings.
template <typename Case>
requires requires(const Case& c) {
  c.name;
}
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// the case structs. The constraint keeps it away from parameter types that have no name member.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// The value at path and name in a hive, if it is there.
std::optional<registry::Value> valueAt(Key root, const char* path, const char* name) {
  // root is this function's own copy of the tree and goes away on return, so the value found is
  // handed back as a copy and not as a pointer.
  Key* key = registry::findKey(root, path);
  if (key == nullptr) return std::nullopt;
  registry::Value* value = registry::findValue(*key, name);
  if (value == nullptr) return std::nullopt;
  return *value;
}

bool keyAt(Key root, const char* path) {
  return registry::findKey(root, path) != nullptr;
}

// GoogleTest builds a new fixture object for each test, so every test based on it starts from the
// two seed hives and changes made by one test do not reach the next. Tests call the SHLWAPI
// functions, then look at the files through machine() and user() or compare their raw text with
// the seeds.
class RegistryStandIn : public ::testing::Test {
 protected:
  // The seeds must be on disk before the first registry call of the test. folder is a member and
  // so already constructed when this runs.
  void SetUp() override {
    writeFile(folder.machineHive(), machineSeed);
    writeFile(folder.userHive(), userSeed);
  }
  // The hive file is parsed again at every call, so the result shows what the last registry call
  // left on disk. A Key kept from before a call does not follow later changes.
  Key machine() { return parsedHive(folder.machineHive(), "HKEY_LOCAL_MACHINE"); }
  Key user() { return parsedHive(folder.userHive(), "HKEY_CURRENT_USER"); }

  // Opens a key that the test expects to be there. The check is an EXPECT because an ASSERT cannot
  // return from a function that gives back a value; after a failed open the test goes on with
  // whatever the handle then holds, which starts as null.
  HUSKEY open(const char* path, BOOL ignoreUser, REGSAM access = KEY_ALL_ACCESS) {
    HUSKEY handle = nullptr;
    EXPECT_EQ(SHRegOpenUSKeyA(path, access, nullptr, &handle, ignoreUser), ERROR_SUCCESS) << path;
    return handle;
  }

  PrivateRegistry folder;
};

// ---- SHRegCreateUSKeyA ----

// A path of the given number of levels, each named "n".
std::string levels(std::size_t count) {
  // The first level is there from the start and the loop adds the other count - 1, so levels(3) is
  // n\n\n. The smallest count that makes sense is 1.
  std::string path = "n";
  for (std::size_t i = 1; i < count; ++i) path += "\\n";
  return path;
}
// These two strings must be defined above createCases and live as long as the program: the table's
// rows keep their c_str() pointers, and objects at namespace scope in one file are initialized in
// the order they are written.
const std::string deepestPath = levels(512);
const std::string tooDeepPath = levels(513);

// One create call and what must be on disk after it. For a refused call both flags are false, so a
// key stored in spite of the error fails the case.
struct CreateCase {
  const char* name;
  const char* path;
  DWORD flags;
  LSTATUS expected;
  // Looked up by the whole path, so for a path of several new levels it also shows that the
  // parents were made.
  bool inMachine;  // the key is then under HKEY_LOCAL_MACHINE
  bool inUser;
};

// The path is the same in the first rows so that the flags alone decide the result:
// SHREGSET_DEFAULT makes the key in both hives, and flags that name no hive are refused. The
// control character is a line feed inside one name.
const CreateCase createCases[] = {
    {"HKLM", "SOFTWARE\\Nueva", SHREGSET_HKLM, ERROR_SUCCESS, true, false},
    {"force HKLM", "SOFTWARE\\Nueva", SHREGSET_FORCE_HKLM, ERROR_SUCCESS, true, false},
    {"HKCU", "SOFTWARE\\Nueva", SHREGSET_HKCU, ERROR_SUCCESS, false, true},
    {"default flags", "SOFTWARE\\Nueva", SHREGSET_DEFAULT, ERROR_SUCCESS, true, true},
    {"no hive", "SOFTWARE\\Nueva", 0, ERROR_INVALID_PARAMETER, false, false},
    {"parents made too", "SOFTWARE\\Nueva\\Mas\\Honda", SHREGSET_HKLM, ERROR_SUCCESS, true, false},
    {"control character in a name", "SOFTWARE\\Nue\nva", SHREGSET_HKLM, ERROR_INVALID_PARAMETER,
     false, false},
    // As deep as a registry tree goes, and one level more: a key the hive
    // file could not hold.
    {"512 levels deep", deepestPath.c_str(), SHREGSET_HKLM, ERROR_SUCCESS, true, false},
    {"513 levels deep", tooDeepPath.c_str(), SHREGSET_HKLM, ERROR_INVALID_PARAMETER, false, false},
};

// The base fixture is a plain Test, so the case parameter is added through WithParamInterface;
// TestWithParam would bring in Test a second time. The other parameterized fixtures below are
// built the same way.
class Create : public RegistryStandIn, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(Create, MakesTheKeyInTheHivesTheFlagsName) {
  const CreateCase& c = GetParam();
  // Starting from the marker lets both outcomes be checked: success must replace it with a handle
  // that is not null, and a refusal must leave it as it was.
  HUSKEY handle = untouchedHandle;
  EXPECT_EQ(SHRegCreateUSKeyA(c.path, KEY_ALL_ACCESS, nullptr, &handle, c.flags), c.expected);
  if (c.expected == ERROR_SUCCESS) {
    EXPECT_NE(handle, nullptr);
    EXPECT_NE(handle, untouchedHandle);
    EXPECT_EQ(SHRegCloseUSKey(handle), ERROR_SUCCESS);
  } else {
    EXPECT_EQ(handle, untouchedHandle);
  }
  EXPECT_EQ(keyAt(machine(), c.path), c.inMachine);
  EXPECT_EQ(keyAt(user(), c.path), c.inUser);
}

INSTANTIATE_TEST_SUITE_P(Cases, Create, ::testing::ValuesIn(createCases), caseName);

// Key names match without regard to case, so creating software\PRUEBA finds SOFTWARE\Prueba.
// Comparing the raw file text also shows that no second key was added, and the query shows that
// the handle leads to the old key with its values.
TEST_F(RegistryStandIn, CreatingAKeyThatIsThereInAnotherCaseOpensIt) {
  HUSKEY handle = nullptr;
  ASSERT_EQ(SHRegCreateUSKeyA("software\\PRUEBA", KEY_ALL_ACCESS, nullptr, &handle, SHREGSET_HKLM),
            ERROR_SUCCESS);
  EXPECT_EQ(readFile(folder.machineHive()), machineSeed) << "the hive was rewritten";
  DWORD type = 0, size = 4, data = 0;
  EXPECT_EQ(SHRegQueryUSValueA(handle, "Solo HKLM", &type, &data, &size, TRUE, nullptr, 0),
            ERROR_SUCCESS);
  EXPECT_EQ(data, 7u);
}

// The depth limit applies to the whole path from the hive's root and not to the relative part: 500
// + 13 = 513 levels are refused, 500 + 12 = 512 are accepted.
TEST_F(RegistryStandIn, AKeyCreatedRelativeToAnotherCountsAllItsLevels) {
  HUSKEY parent = nullptr, child = untouchedHandle;
  ASSERT_EQ(SHRegCreateUSKeyA(levels(500).c_str(), KEY_ALL_ACCESS, nullptr, &parent, SHREGSET_HKLM),
            ERROR_SUCCESS);
  // Taken after the parent was made, because that call has already changed the file from its seed.
  // The refused create must leave this text byte for byte.
  const std::string hive = readFile(folder.machineHive());
  EXPECT_EQ(SHRegCreateUSKeyA(levels(13).c_str(), KEY_ALL_ACCESS, parent, &child, SHREGSET_HKLM),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(child, untouchedHandle);
  EXPECT_EQ(readFile(folder.machineHive()), hive);
  EXPECT_EQ(SHRegCreateUSKeyA(levels(12).c_str(), KEY_ALL_ACCESS, parent, &child, SHREGSET_HKLM),
            ERROR_SUCCESS);
  // Since every level is named n, 500 levels with 12 below them spell the same path as
  // deepestPath, so the key can be looked up from the root.
  EXPECT_TRUE(keyAt(machine(), deepestPath.c_str()));
  EXPECT_EQ(SHRegCloseUSKey(child), ERROR_SUCCESS);
  EXPECT_EQ(SHRegCloseUSKey(parent), ERROR_SUCCESS);
}

// With nowhere to store the handle the call must be refused before the key is made, or the caller
// would get an error and a changed hive together.
TEST_F(RegistryStandIn, CreateWithoutAPlaceForTheHandleChangesNothing) {
  EXPECT_EQ(SHRegCreateUSKeyA("SOFTWARE\\Nueva", KEY_ALL_ACCESS, nullptr, nullptr, SHREGSET_HKLM),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(readFile(folder.machineHive()), machineSeed);
}

// ---- SHRegOpenUSKeyA ----

struct OpenCase {
  const char* name;
  const char* path;
  // TRUE limits the open to the machine hive. With FALSE a key that is in just one of the hives is
  // enough, as SoloUsuario shows.
  BOOL ignoreUser;
  LSTATUS expected;
};

const OpenCase openCases[] = {
    {"machine key", "SOFTWARE\\Prueba", TRUE, ERROR_SUCCESS},
    {"user-only key, user ignored", "SOFTWARE\\SoloUsuario", TRUE, ERROR_FILE_NOT_FOUND},
    {"user-only key", "SOFTWARE\\SoloUsuario", FALSE, ERROR_SUCCESS},
    {"missing key", "SOFTWARE\\Nada", FALSE, ERROR_FILE_NOT_FOUND},
    {"names in another case", "software\\prueba\\HIJA", TRUE, ERROR_SUCCESS},
    {"doubled backslash", "SOFTWARE\\\\Prueba\\", TRUE, ERROR_SUCCESS},
};

class Open : public RegistryStandIn, public ::testing::WithParamInterface<OpenCase> {};

// Opening must not write, whether it succeeds or not, so both hive files are compared with their
// seeds in every case.
TEST_P(Open, FindsTheKeyInTheHivesAskedFor) {
  const OpenCase& c = GetParam();
  HUSKEY handle = untouchedHandle;
  EXPECT_EQ(SHRegOpenUSKeyA(c.path, KEY_READ, nullptr, &handle, c.ignoreUser), c.expected);
  if (c.expected == ERROR_SUCCESS)
    EXPECT_EQ(SHRegCloseUSKey(handle), ERROR_SUCCESS);
  else
    EXPECT_EQ(handle, untouchedHandle);
  EXPECT_EQ(readFile(folder.machineHive()), machineSeed);
  EXPECT_EQ(readFile(folder.userHive()), userSeed);
}

INSTANTIATE_TEST_SUITE_P(Cases, Open, ::testing::ValuesIn(openCases), caseName);

TEST_F(RegistryStandIn, OpenRelativeToAnOpenKey) {
  HUSKEY parent = open("SOFTWARE\\Prueba", TRUE);
  HUSKEY child = nullptr;
  // The path is taken below the parent's key, so "Hija" means SOFTWARE\Prueba\Hija. From the
  // hive's root there is no key of that name.
  ASSERT_EQ(SHRegOpenUSKeyA("Hija", KEY_READ, parent, &child, TRUE), ERROR_SUCCESS);
  BYTE data[4] = {};
  DWORD size = sizeof data;
  EXPECT_EQ(SHRegQueryUSValueA(child, "Dato", nullptr, data, &size, TRUE, nullptr, 0),
            ERROR_SUCCESS);
  // The size goes in as the 4 bytes of the buffer and comes out as the 2 bytes stored, 01 and 02.
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(data[1], 2);
}

// ---- SHRegQueryUSValueA: which hive answers ----

struct QueryCase {
  const char* name;
  BOOL openIgnoresUser;
  const char* value;
  BOOL queryIgnoresUser;
  LSTATUS expected;
  DWORD type;
  std::string data;
};

const QueryCase queryCases[] = {
    // The programs' way: a handle for HKEY_LOCAL_MACHINE alone reaches only it.
    {"machine handle", TRUE, "Texto", FALSE, ERROR_SUCCESS, REG_SZ, machineText},
    {"both hives, user first", FALSE, "Texto", FALSE, ERROR_SUCCESS, REG_SZ, userText},
    {"both hives, user ignored", FALSE, "Texto", TRUE, ERROR_SUCCESS, REG_SZ, machineText},
    {"only the machine has it", FALSE, "Solo HKLM", FALSE, ERROR_SUCCESS, REG_DWORD, seven},
    {"name in another case", TRUE, "sOLO hklm", FALSE, ERROR_SUCCESS, REG_DWORD, seven},
    {"missing value", FALSE, "Nada", FALSE, ERROR_FILE_NOT_FOUND, 0, ""},
};

class Query : public RegistryStandIn, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(Query, ReadsTheValueFromTheHiveTheFlagsChoose) {
  const QueryCase& c = GetParam();
  HUSKEY handle = open("SOFTWARE\\Prueba", c.openIgnoresUser, KEY_READ);
  // A marker for the type, as the # bytes are for the buffer and the full buffer length for the
  // size. A failed query must leave all three as they were.
  DWORD type = 0xEEEE;
  char data[32];
  std::memset(data, '#', sizeof data);
  DWORD size = sizeof data;
  EXPECT_EQ(SHRegQueryUSValueA(handle, c.value, &type, data, &size, c.queryIgnoresUser, nullptr, 0),
            c.expected);
  if (c.expected == ERROR_SUCCESS) {
    EXPECT_EQ(type, c.type);
    // The string is built from the size the call returned, so a wrong size fails here as well as
    // wrong bytes.
    EXPECT_EQ(std::string(data, size), c.data);
  } else {
    EXPECT_EQ(type, 0xEEEEu);
    EXPECT_EQ(size, sizeof data);
    EXPECT_EQ(data[0], '#');
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Query, ::testing::ValuesIn(queryCases), caseName);

// ---- SHRegQueryUSValueA and SHRegGetUSValueA: the caller's buffer ----

struct BufferCase {
  const char* name;
  const char* value;
  bool withData;   // a buffer is passed
  // For a call that succeeds or finds the buffer too small, sizeAfter is the length of the data
  // and not what was offered; for a missing value without default the word stays as it was.
  DWORD sizeWord;  // what the caller offers
  bool withDefault;
  LSTATUS expected;
  DWORD sizeAfter;
  std::string dataAfter;  // the whole 12-byte buffer afterwards
  // 0xEEEE, the value the tests start with, stands for a type that was not written.
  DWORD typeAfter;
};

const std::string untouched(12, '#');

// Texto needs 8 bytes. Offering 7 gives ERROR_MORE_DATA, yet the size and type are still reported;
// passing no buffer reports the same but counts as success. A default for a missing value is
// copied with its NUL, 4 bytes for "def", and leaves the type alone because no stored value
// supplied one.
const BufferCase bufferCases[] = {
    {"exact fit", "Texto", true, 8, false, ERROR_SUCCESS, 8, machineText + "####", REG_SZ},
    {"roomy buffer", "Texto", true, 12, false, ERROR_SUCCESS, 8, machineText + "####", REG_SZ},
    // Too small: the size needed, and not one byte written.
    {"one byte short", "Texto", true, 7, false, ERROR_MORE_DATA, 8, untouched, REG_SZ},
    {"size only", "Texto", false, 0, false, ERROR_SUCCESS, 8, untouched, REG_SZ},
    {"default data for a missing value", "Nada", true, 12, true, ERROR_SUCCESS, 4,
     std::string("def\0########", 12), 0xEEEE},
    {"missing value without default", "Nada", true, 12, false, ERROR_FILE_NOT_FOUND, 12, untouched,
     0xEEEE},
};

class Buffer : public RegistryStandIn, public ::testing::WithParamInterface<BufferCase> {};

// The # bytes fill the whole buffer and all 12 are compared, so with a stored value of 8 bytes the
// last four must still be #.
TEST_P(Buffer, QueryHonoursTheSizeWordAndNeverWritesPastIt) {
  const BufferCase& c = GetParam();
  HUSKEY handle = open("SOFTWARE\\Prueba", TRUE, KEY_READ);
  char data[12];
  std::memset(data, '#', sizeof data);
  DWORD size = c.sizeWord, type = 0xEEEE;
  char defaultData[] = "def";
  EXPECT_EQ(SHRegQueryUSValueA(handle, c.value, &type, c.withData ? data : nullptr, &size, TRUE,
                               c.withDefault ? defaultData : nullptr, c.withDefault ? 4 : 0),
            c.expected);
  EXPECT_EQ(size, c.sizeAfter);
  EXPECT_EQ(std::string(data, sizeof data), c.dataAfter);
  EXPECT_EQ(type, c.typeAfter);
}

// The same rows read by path without a handle. TRUE ignores the user's hive here too, so the text
// expected for Texto is the machine's.
TEST_P(Buffer, GetHonoursTheSizeWordAndNeverWritesPastIt) {
  const BufferCase& c = GetParam();
  char data[12];
  std::memset(data, '#', sizeof data);
  DWORD size = c.sizeWord, type = 0xEEEE;
  char defaultData[] = "def";
  EXPECT_EQ(SHRegGetUSValueA("SOFTWARE\\Prueba", c.value, &type, c.withData ? data : nullptr, &size,
                             TRUE, c.withDefault ? defaultData : nullptr, c.withDefault ? 4 : 0),
            c.expected);
  EXPECT_EQ(size, c.sizeAfter);
  EXPECT_EQ(std::string(data, sizeof data), c.dataAfter);
  EXPECT_EQ(type, c.typeAfter);
}

INSTANTIATE_TEST_SUITE_P(Cases, Buffer, ::testing::ValuesIn(bufferCases), caseName);

// Without a size the call cannot know how much the buffer holds, so it must refuse and leave the
// buffer alone. The optional type is null as well, so that the missing size is what both calls are
// refused for.
TEST_F(RegistryStandIn, ABufferWithoutASizeWordIsRefused) {
  HUSKEY handle = open("SOFTWARE\\Prueba", TRUE, KEY_READ);
  char data[12] = "untouched";
  EXPECT_EQ(SHRegQueryUSValueA(handle, "Texto", nullptr, data, nullptr, TRUE, nullptr, 0),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SHRegGetUSValueA("SOFTWARE\\Prueba", "Texto", nullptr, data, nullptr, TRUE, nullptr, 0),
            ERROR_INVALID_PARAMETER);
  EXPECT_STREQ(data, "untouched");
}

// ---- SHRegGetUSValueA: which hive answers ----

struct GetCase {
  const char* name;
  const char* path;
  const char* value;
  // TRUE asks the machine hive alone. With FALSE the user's value comes first, and a key that only
  // the user has can be read.
  BOOL ignoreUser;
  LSTATUS expected;
  std::string data;
};

const GetCase getCases[] = {
    {"user ignored", "SOFTWARE\\Prueba", "Texto", TRUE, ERROR_SUCCESS, machineText},
    {"user first", "SOFTWARE\\Prueba", "Texto", FALSE, ERROR_SUCCESS, userText},
    {"user-only key, user ignored", "SOFTWARE\\SoloUsuario", "Valor", TRUE, ERROR_FILE_NOT_FOUND,
     ""},
    {"user-only key", "SOFTWARE\\SoloUsuario", "Valor", FALSE, ERROR_SUCCESS,
     std::string("u\0", 2)},
    {"path and name in another case", "software\\PRUEBA", "TEXTO", TRUE, ERROR_SUCCESS,
     machineText},
    {"missing key", "SOFTWARE\\Nada", "Texto", FALSE, ERROR_FILE_NOT_FOUND, ""},
};

class Get : public RegistryStandIn, public ::testing::WithParamInterface<GetCase> {};

TEST_P(Get, ReadsByPathFromTheHiveTheFlagChooses) {
  const GetCase& c = GetParam();
  char data[16] = {};
  DWORD size = sizeof data;
  EXPECT_EQ(SHRegGetUSValueA(c.path, c.value, nullptr, data, &size, c.ignoreUser, nullptr, 0),
            c.expected);
  if (c.expected == ERROR_SUCCESS) {
    // Without an expected success the data is not compared, so the empty strings in the table are
    // placeholders. The comparison includes the closing NUL, which the size counts.
    EXPECT_EQ(std::string(data, size), c.data);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Get, ::testing::ValuesIn(getCases), caseName);

// ---- SHRegWriteUSValueA ----

struct WriteCase {
  // The expected data covers both hives in every row, so a write that reaches a hive the flags did
  // not name fails the case too.
  const char* name;
  const char* value;
  DWORD flags;
  LSTATUS expected;
  // Afterwards, under SOFTWARE\Prueba: the value's name as stored and its
  // data in each hive ("" when it is not there).
  const char* storedName;
  // A write keeps the name's stored spelling: forcing "TEXTO" must change the data of "Texto" and
  // not add a second value beside it.
  std::string machineData;
  std::string userData;
};

// Five bytes must come back as five: the registry is to store what it was given and not add a NUL
// to a text that lacks one.
const std::string written("nuevo", 5);  // a text without its NUL, as reg_edit writes

// Keeping an existing value still returns ERROR_SUCCESS, so a caller cannot tell from the result
// whether its data was stored. With both hives named, "Otro" is new in each and is written to
// each.
const WriteCase writeCases[] = {
    {"new value", "Otro", SHREGSET_HKLM, ERROR_SUCCESS, "Otro", written, ""},
    // SHREGSET_HKLM writes only a value that is not there yet.
    {"existing value kept", "Texto", SHREGSET_HKLM, ERROR_SUCCESS, "Texto", machineText, userText},
    {"existing value forced", "Texto", SHREGSET_FORCE_HKLM, ERROR_SUCCESS, "Texto", written,
     userText},
    {"forced, name in another case", "TEXTO", SHREGSET_FORCE_HKLM, ERROR_SUCCESS, "Texto", written,
     userText},
    {"to the user's hive", "Otro", SHREGSET_FORCE_HKCU, ERROR_SUCCESS, "Otro", "", written},
    {"to both", "Otro", SHREGSET_HKCU | SHREGSET_HKLM, ERROR_SUCCESS, "Otro", written, written},
    {"no hive", "Otro", 0, ERROR_INVALID_PARAMETER, "Otro", "", ""},
};

class Write : public RegistryStandIn, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(Write, StoresTheExactBytesWhereTheFlagsSay) {
  const WriteCase& c = GetParam();
  HUSKEY handle = nullptr;
  // The key is already in the machine hive, so this opens it for writing. The rows that name the
  // user's hive write through this same handle, although it was created with SHREGSET_HKLM.
  ASSERT_EQ(SHRegCreateUSKeyA("SOFTWARE\\Prueba", KEY_ALL_ACCESS, nullptr, &handle, SHREGSET_HKLM),
            ERROR_SUCCESS);
  EXPECT_EQ(SHRegWriteUSValueA(handle, c.value, REG_SZ, written.data(), 5, c.flags), c.expected);

  // Looked up by the name the case wrote, which may differ in case from the stored one; the
  // spelling is checked apart, on the value that was found.
  auto inMachine = valueAt(machine(), "SOFTWARE\\Prueba", c.value);
  auto inUser = valueAt(user(), "SOFTWARE\\Prueba", c.value);
  // A value that is not there counts as empty data, which is how the table writes its absence.
  EXPECT_EQ(inMachine ? inMachine->data : "", c.machineData);
  EXPECT_EQ(inUser ? inUser->data : "", c.userData);
  if (inMachine) {
    EXPECT_EQ(inMachine->name, c.storedName);
  }
  // Nothing else changed.
  EXPECT_TRUE(valueAt(machine(), "SOFTWARE\\Prueba", "Solo HKLM").has_value());
  EXPECT_TRUE(valueAt(machine(), "SOFTWARE\\Vecina", "Queda").has_value());
}

INSTANTIATE_TEST_SUITE_P(Cases, Write, ::testing::ValuesIn(writeCases), caseName);

// The access given at the open decides: a force flag does not get past a handle opened with
// KEY_READ. The raw comparison shows that neither refused call rewrote the file.
TEST_F(RegistryStandIn, AKeyOpenedForReadingCannotBeWritten) {
  HUSKEY handle = open("SOFTWARE\\Prueba", TRUE, KEY_READ);
  EXPECT_EQ(SHRegWriteUSValueA(handle, "Otro", REG_SZ, "x", 2, SHREGSET_FORCE_HKLM),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(SHRegDeleteUSValueA(handle, "Texto", SHREGDEL_HKLM), ERROR_ACCESS_DENIED);
  EXPECT_EQ(readFile(folder.machineHive()), machineSeed);
}

// ---- SHRegDeleteUSValueA ----

struct DeleteValueCase {
  const char* name;
  BOOL openIgnoresUser;  // the handle stands for HKEY_LOCAL_MACHINE alone
  const char* value;
  // Held as a plain DWORD so that a row can carry a value outside the SHREGDEL names, such as 0x2;
  // the test casts it for the call.
  DWORD flags;
  LSTATUS expected;
  // This and leftInUser speak of "Texto" whatever value the row deletes, so the row for "Nada"
  // expects both to be left.
  bool leftInMachine;
  bool leftInUser;
};

// SHREGDEL_DEFAULT deletes one value, not two: the user's if the handle reaches it, otherwise the
// machine's. SHREGDEL_BOTH through a machine handle succeeds with the machine's value alone, while
// SHREGDEL_HKCU has nothing it can reach and reports ERROR_FILE_NOT_FOUND.
const DeleteValueCase deleteValueCases[] = {
    {"HKLM only", FALSE, "Texto", SHREGDEL_HKLM, ERROR_SUCCESS, false, true},
    {"HKCU only", FALSE, "Texto", SHREGDEL_HKCU, ERROR_SUCCESS, true, false},
    {"default: the user's first", FALSE, "Texto", SHREGDEL_DEFAULT, ERROR_SUCCESS, true, false},
    {"both", FALSE, "Texto", SHREGDEL_BOTH, ERROR_SUCCESS, false, false},
    {"name in another case", FALSE, "tExTo", SHREGDEL_HKLM, ERROR_SUCCESS, false, true},
    {"missing value", FALSE, "Nada", SHREGDEL_BOTH, ERROR_FILE_NOT_FOUND, true, true},
    {"unknown flag", FALSE, "Texto", 0x2, ERROR_INVALID_PARAMETER, true, true},
    // A handle opened ignoring HKEY_CURRENT_USER reaches only HKEY_LOCAL_MACHINE,
    // for deleting as for reading.
    {"HKCU through a machine handle", TRUE, "Texto", SHREGDEL_HKCU, ERROR_FILE_NOT_FOUND, true,
     true},
    {"default through a machine handle", TRUE, "Texto", SHREGDEL_DEFAULT, ERROR_SUCCESS, false,
     true},
    {"both through a machine handle", TRUE, "Texto", SHREGDEL_BOTH, ERROR_SUCCESS, false, true},
};

class DeleteValue : public RegistryStandIn,
                    public ::testing::WithParamInterface<DeleteValueCase> {};

TEST_P(DeleteValue, RemovesTheValueFromTheHivesTheFlagsName) {
  const DeleteValueCase& c = GetParam();
  HUSKEY handle = open("SOFTWARE\\Prueba", c.openIgnoresUser);
  EXPECT_EQ(SHRegDeleteUSValueA(handle, c.value, static_cast<SHREGDEL_FLAGS>(c.flags)), c.expected);
  EXPECT_EQ(valueAt(machine(), "SOFTWARE\\Prueba", "Texto").has_value(), c.leftInMachine);
  EXPECT_EQ(valueAt(user(), "SOFTWARE\\Prueba", "Texto").has_value(), c.leftInUser);
  // The neighbouring value in the same key must survive, which a delete of the whole key would not
  // allow.
  EXPECT_TRUE(valueAt(machine(), "SOFTWARE\\Prueba", "Solo HKLM").has_value());
}

INSTANTIATE_TEST_SUITE_P(Cases, DeleteValue, ::testing::ValuesIn(deleteValueCases), caseName);

// ---- SHDeleteKeyA ----

struct DeleteKeyCase {
  const char* name;
  // SHDeleteKeyA works on the one hive this names, so the key at the same path in the other hive
  // must stay.
  HKEY root;
  const char* path;
  LSTATUS expected;
  bool machineKeyLeft;  // HKEY_LOCAL_MACHINE\SOFTWARE\Prueba afterwards
  bool userKeyLeft;     // HKEY_CURRENT_USER\SOFTWARE\Prueba afterwards
};

// An empty path names the hive's root, which is refused rather than emptied. The last root is
// built by sign extension: 0x80000000 is negative as a 32-bit integer, so widening it to a 64-bit
// pointer gives 0xFFFFFFFF80000000.
const DeleteKeyCase deleteKeyCases[] = {
    {"machine key", HKEY_LOCAL_MACHINE, "SOFTWARE\\Prueba", ERROR_SUCCESS, false, true},
    {"user key", HKEY_CURRENT_USER, "SOFTWARE\\Prueba", ERROR_SUCCESS, true, false},
    {"path in another case", HKEY_LOCAL_MACHINE, "software\\pRUEBA", ERROR_SUCCESS, false, true},
    {"missing key", HKEY_LOCAL_MACHINE, "SOFTWARE\\Nada", ERROR_FILE_NOT_FOUND, true, true},
    {"the hive's root", HKEY_LOCAL_MACHINE, "", ERROR_ACCESS_DENIED, true, true},
    {"another root", reinterpret_cast<HKEY>(static_cast<std::intptr_t>(std::int32_t(0x80000000))),
     "SOFTWARE\\Prueba", ERROR_INVALID_HANDLE, true, true},
};

class DeleteKey : public RegistryStandIn, public ::testing::WithParamInterface<DeleteKeyCase> {};

TEST_P(DeleteKey, RemovesTheKeyWithEverythingBelowIt) {
  const DeleteKeyCase& c = GetParam();
  EXPECT_EQ(SHDeleteKeyA(c.root, c.path), c.expected);
  EXPECT_EQ(keyAt(machine(), "SOFTWARE\\Prueba"), c.machineKeyLeft);
  // The child shares the parent's fate: in the rows where the key stays, this shows that what lies
  // below it was left whole too.
  EXPECT_EQ(keyAt(machine(), "SOFTWARE\\Prueba\\Hija"), c.machineKeyLeft);
  EXPECT_EQ(keyAt(user(), "SOFTWARE\\Prueba"), c.userKeyLeft);
  EXPECT_TRUE(valueAt(machine(), "SOFTWARE\\Vecina", "Queda").has_value());
  EXPECT_TRUE(keyAt(user(), "SOFTWARE\\SoloUsuario"));
}

INSTANTIATE_TEST_SUITE_P(Cases, DeleteKey, ::testing::ValuesIn(deleteKeyCases), caseName);

// Deleting a key does not close the handles to it. A later write must report ERROR_KEY_DELETED and
// not bring the key back, even with a force flag, and the handle must still be closed by its
// owner.
TEST_F(RegistryStandIn, AHandleToADeletedKeyNoLongerWrites) {
  HUSKEY handle = open("SOFTWARE\\Prueba", TRUE);
  ASSERT_EQ(SHDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Prueba"), ERROR_SUCCESS);
  EXPECT_EQ(SHRegWriteUSValueA(handle, "Otro", REG_SZ, "x", 2, SHREGSET_FORCE_HKLM),
            ERROR_KEY_DELETED);
  EXPECT_FALSE(keyAt(machine(), "SOFTWARE\\Prueba"));
  EXPECT_EQ(SHRegCloseUSKey(handle), ERROR_SUCCESS);
}

// ---- the longest names Windows allows ----

struct NameLimitCase {
  const char* name;
  std::string keyName;    // created below SOFTWARE
  std::string valueName;  // written into it
  LSTATUS create;
  LSTATUS write;  // when the create succeeded
};

// The limits are tried on both sides: 255 and 256 characters for a key name, 16383 and 16384 for a
// value name. Where the create is refused the write column is a placeholder, because the test
// returns before it writes.
const NameLimitCase nameLimitCases[] = {
    {"longest key name", std::string(255, 'k'), "v", ERROR_SUCCESS, ERROR_SUCCESS},
    {"key name one too long", std::string(256, 'k'), "v", ERROR_INVALID_PARAMETER, 0},
    {"key name of 1000", std::string(1000, 'k'), "v", ERROR_INVALID_PARAMETER, 0},
    {"longest value name", "k", std::string(16383, 'v'), ERROR_SUCCESS, ERROR_SUCCESS},
    {"value name one too long", "k", std::string(16384, 'v'), ERROR_SUCCESS,
     ERROR_INVALID_PARAMETER},
};

class NameLimit : public RegistryStandIn, public ::testing::WithParamInterface<NameLimitCase> {};

TEST_P(NameLimit, NamesBeyondTheLimitsAreRefusedAndNeverStored) {
  const NameLimitCase& c = GetParam();
  const std::string path = "SOFTWARE\\" + c.keyName;
  HUSKEY handle = untouchedHandle;
  EXPECT_EQ(SHRegCreateUSKeyA(path.c_str(), KEY_ALL_ACCESS, nullptr, &handle, SHREGSET_HKLM),
            c.create);
  EXPECT_EQ(keyAt(machine(), path.c_str()), c.create == ERROR_SUCCESS);
  if (c.create != ERROR_SUCCESS) {
    EXPECT_EQ(handle, untouchedHandle);
    EXPECT_EQ(readFile(folder.machineHive()), machineSeed);
    // Nor is such a key looked for: the name itself is refused.
    char data[8];
    DWORD size = sizeof data;
    EXPECT_EQ(SHRegOpenUSKeyA(path.c_str(), KEY_READ, nullptr, &handle, TRUE),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(SHRegGetUSValueA(path.c_str(), "v", nullptr, data, &size, TRUE, nullptr, 0),
              ERROR_INVALID_PARAMETER);
    // The refused create gave no handle, so there is nothing to write to or read from.
    return;
  }
  EXPECT_EQ(SHRegWriteUSValueA(handle, c.valueName.c_str(), REG_DWORD, "\x01\0\0\0", 4,
                               SHREGSET_FORCE_HKLM),
            c.write);
  EXPECT_EQ(valueAt(machine(), path.c_str(), c.valueName.c_str()).has_value(),
            c.write == ERROR_SUCCESS);
  // A value of a name too long cannot be there to read or delete.
  DWORD data = 0, size = sizeof data;
  // A value name that is too long is an invalid parameter when written but simply not found when
  // read or deleted. Key names differ: the open and the read by path above refuse them as invalid.
  const LSTATUS found = c.write == ERROR_SUCCESS ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  EXPECT_EQ(
      SHRegQueryUSValueA(handle, c.valueName.c_str(), nullptr, &data, &size, TRUE, nullptr, 0),
      found);
  // The delete comes last because in the row that succeeds it removes the value that the query
  // before it has to find.
  EXPECT_EQ(SHRegDeleteUSValueA(handle, c.valueName.c_str(), SHREGDEL_HKLM), found);
}

INSTANTIATE_TEST_SUITE_P(Cases, NameLimit, ::testing::ValuesIn(nameLimitCases), caseName);

// ---- handles that are not open ----

struct BadHandleCase {
  const char* name;
  // Takes a handle that is really open and returns the one to test. Only the closed case uses its
  // argument; the others ignore it.
  HUSKEY (*make)(HUSKEY open);
};

const BadHandleCase badHandleCases[] = {
    {"null", [](HUSKEY) { return HUSKEY{}; }},
    {"made up", [](HUSKEY) { return reinterpret_cast<HUSKEY>(std::uintptr_t{0x12344}); }},
    {"closed",
     [](HUSKEY open) {
       // The same number was a valid handle a moment ago, so this checks that closing really ends
       // it and that a stale handle is told from an open one.
       SHRegCloseUSKey(open);
       return open;
     }},
};

class BadHandle : public RegistryStandIn, public ::testing::WithParamInterface<BadHandleCase> {};

// Arguments other than the handle are ones that would work with an open one, so the handle alone
// explains the error. Output variables and both hive files must come through unchanged.
TEST_P(BadHandle, FailsEveryCallWithoutTouchingAnything) {
  HUSKEY handle = GetParam().make(open("SOFTWARE\\Prueba", FALSE));
  EXPECT_EQ(SHRegWriteUSValueA(handle, "Otro", REG_SZ, "x", 2, SHREGSET_FORCE_HKLM),
            ERROR_INVALID_HANDLE);
  EXPECT_EQ(SHRegDeleteUSValueA(handle, "Texto", SHREGDEL_BOTH), ERROR_INVALID_HANDLE);
  DWORD type = 0xEEEE, size = 8;
  char data[8] = "#######";
  EXPECT_EQ(SHRegQueryUSValueA(handle, "Texto", &type, data, &size, FALSE, nullptr, 0),
            ERROR_INVALID_HANDLE);
  EXPECT_EQ(type, 0xEEEEu);
  EXPECT_EQ(size, 8u);
  EXPECT_STREQ(data, "#######");
  if (handle != nullptr) {  // a null relative key means a path from the hive's root
    HUSKEY child = untouchedHandle;
    EXPECT_EQ(SHRegOpenUSKeyA("Hija", KEY_READ, handle, &child, FALSE), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SHRegCreateUSKeyA("Nueva", KEY_ALL_ACCESS, handle, &child, SHREGSET_HKLM),
              ERROR_INVALID_HANDLE);
    EXPECT_EQ(child, untouchedHandle);
  }
  // For the closed case this is a second close of the same handle, which must be reported as an
  // error like the rest.
  EXPECT_EQ(SHRegCloseUSKey(handle), ERROR_INVALID_HANDLE);
  EXPECT_EQ(readFile(folder.machineHive()), machineSeed);
  EXPECT_EQ(readFile(folder.userHive()), userSeed);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadHandle, ::testing::ValuesIn(badHandleCases), caseName);

// ---- a fresh machine ----

TEST(FreshMachine, TheFirstUseWritesAMachineHiveWithItsProductId) {
  // No seeds are written here, unlike in the RegistryStandIn fixture, so the read below is the
  // first use of a folder without hive files.
  PrivateRegistry folder;
  char id[32] = {};
  DWORD size = sizeof id, type = 0;
  ASSERT_EQ(SHRegGetUSValueA("SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProductId", &type, id,
                             &size, TRUE, nullptr, 0),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  // Groups of 5, 3, 7 and 5 digits with three hyphens make 23 characters, and the NUL is the 24th.
  EXPECT_EQ(size, 24u);
  EXPECT_EQ(std::string(id), registry::machineProductId());
  // The hive is on disk now, as a user can edit it.
  auto onDisk = valueAt(parsedHive(folder.machineHive(), "HKEY_LOCAL_MACHINE"),
                        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProductId");
  // An ASSERT, because the next line reads through the optional and must not run when it is empty.
  ASSERT_TRUE(onDisk.has_value());
  // id was cut at its NUL when it became a string, so the NUL is added again to match the stored
  // bytes.
  EXPECT_EQ(onDisk->data, std::string(id) + '\0');
  EXPECT_FALSE(fileExists(folder.userHive())) << "nothing was written for the user";
}

struct MachineIdCase {
  const char* machineId;
  const char* productId;
};

// The expected ids were worked out apart from the code: the id as a 128-bit
// number modulo 10^20, in groups of 5, 3, 7 and 5 digits.
const MachineIdCase machineIdCases[] = {
    {"3d1219c7c4c5404aaa1f6d2a48adfda4\n", "95029-876-6759311-43588"},
    {"00000000000000000000000000000001", "00000-000-0000000-00001"},
    {"ffffffffffffffffffffffffffffffff\n", "63374-607-4317682-11455"},
    {"0123456789ABCDEF0123456789abcdef", "29049-582-3544065-59215"},
    {"", "00000-000-0000000-00000"},
    {"3d1219c7c4c5404aaa1f6d2a48adfda", "00000-000-0000000-00000"},    // 31 digits
    {"3d1219c7c4c5404aaa1f6d2a48adfdag", "00000-000-0000000-00000"},   // not hexadecimal
    {"3d1219c7c4c5404aaa1f6d2a48adfda41", "00000-000-0000000-00000"},  // 33 digits
};

// The remainder is padded with zeros to 20 digits before it is split, so an id of 1 gives
// 00000-000-0000000-00001. The largest id is 2^128 - 1, whose last 20 digits 63374607431768211455
// become 63374-607-4317682-11455. Capitals and a final line feed are accepted; text that is not 32
// hexadecimal digits gives zeros throughout.
TEST(ProductId, IsTheMachineIdModulo10To20InWindowsGroups) {
  for (const auto& c : machineIdCases)
    EXPECT_EQ(registry::productIdFromMachineId(c.machineId), c.productId) << c.machineId;
}

// The steps build on one another: each removes or spoils the source that won before, so the next
// one in line must answer. The order is STANDIN_REGISTRY_DIR, XDG_DATA_HOME, HOME, and last the
// user's home in the password database.
TEST(Folder, FollowsTheSettingThenTheDataHome) {
  PrivateRegistry folder;  // restores STANDIN_REGISTRY_DIR's absence afterwards
  EXPECT_EQ(registry::registryFolder(), folder.folder());
  unsetenv("STANDIN_REGISTRY_DIR");
  // Copied into strings because a pointer from getenv may no longer be valid once the variable is
  // changed. An unset XDG_DATA_HOME and an empty one both become "".
  std::string savedData = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
  std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("XDG_DATA_HOME", "/srv/datos", 1);
  EXPECT_EQ(registry::registryFolder(), "/srv/datos/lowlevel-demos/registry");
  unsetenv("XDG_DATA_HOME");
  setenv("HOME", "/home/ana", 1);
  EXPECT_EQ(registry::registryFolder(), "/home/ana/.local/share/lowlevel-demos/registry");
  // Relative paths are passed over: neither puts the registry under the
  // folder the program was started in.
  setenv("XDG_DATA_HOME", "datos", 1);
  EXPECT_EQ(registry::registryFolder(), "/home/ana/.local/share/lowlevel-demos/registry");
  const passwd* user = getpwuid(getuid());
  ASSERT_NE(user, nullptr);
  // XDG_DATA_HOME still holds the relative "datos" here, so with HOME relative or empty as well,
  // both are passed over and the folder comes from the password entry.
  for (const char* home : {"ana", "./ana", ""}) {
    setenv("HOME", home, 1);
    EXPECT_EQ(registry::registryFolder(),
              std::string(user->pw_dir) + "/.local/share/lowlevel-demos/registry")
        << "HOME=" << home;
  }
  // The environment belongs to the whole process, so later tests would otherwise see these values.
  // An empty saved value means there was nothing useful to put back, and the variable is removed.
  if (savedData.empty())
    unsetenv("XDG_DATA_HOME");
  else
    setenv("XDG_DATA_HOME", savedData.c_str(), 1);
  setenv("HOME", savedHome.c_str(), 1);
}

}  // namespace
