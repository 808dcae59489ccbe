// The hive files of the Linux registry stand-in: every kind of value survives
// the trip to the file and back, a file that does not parse is never touched,
// a read-only hive stays as it was, and writers running at once or dying in
// the middle of a write never tear a hive.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlwapi.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <vector>
#include <string>

#include "platform/linux/registry_files.h"
#include "platform/linux/registry_format.h"
#include "tests/support/case_names.h"
#include "tests/support/private_registry.h"

// The link wraps rename (-Wl,--wrap=rename): a writer of the test can die
// the moment its new hive is written in full and not yet in place.
bool dieBeforeRename = false;

// Linking with --wrap=rename sends the program's undefined references to rename to __wrap_rename,
// and makes __real_rename the name of the C library's own function. Both need C linkage, since the
// linker matches the plain, unmangled names.
extern "C" int __real_rename(const char* from, const char* to);
extern "C" int __wrap_rename(const char* from, const char* to) {
  // SIGKILL cannot be caught or ignored, so no destructor, exit handler or cleanup of the
  // temporary file runs, just as in a sudden death of the process.
  if (dieBeforeRename) kill(getpid(), SIGKILL);
  return __real_rename(from, to);
}

namespace {

// Cases print as their labels in test listings.
template <typename Case>
requires requires(const Case& c) {
  // The constraint keeps this template to types with a label; other parameter types still print
  // the way GoogleTest prints them.
  c.label;
}
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the same namespace
// as the case structs.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.label;
}

// The path is relative to a hive's root. The shell calls take it together with a root key or a
// flag, and registry::findKey takes it below a parsed root, so one constant serves both.
const std::string keyPath = "SOFTWARE\\Prueba";
// The source text is UTF-8, so the á takes two bytes here (C3 A1), while the programs get one
// Windows-1252 byte (E1). Read through the API, the value is therefore "m\xE1quina" and a NUL,
// eight bytes.
const std::string machineSeed = R"(Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\Prueba]
"Texto"="máquina"

)";

// Waits for a forked child at most a few seconds; a child still running is killed.
int waitForChild(pid_t child, int seconds = 60) {
  // Holds the raw wait status, which callers must take apart with WIFEXITED, WEXITSTATUS,
  // WIFSIGNALED or WTERMSIG; it is not an exit code.
  int status = 0;
  // Polls about a hundred times a second without blocking, so the limit is counted in rounds of 10
  // ms: 10 seconds are 1,000 rounds. The sleeps may run longer than asked, which makes the limit a
  // lower bound.
  for (int waited = 0; waited < seconds * 100; ++waited) {
    if (waitpid(child, &status, WNOHANG) == child) return status;
    usleep(10000);
  }
  // The blocking waitpid reaps the killed child, so no zombie is left, and its status then reports
  // a signal. Callers that ask for a normal exit fail as well, besides the failure added here.
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  ADD_FAILURE() << "a child process did not end in time";
  return status;
}

// Works on the machine hive, whether the key is there already or has to be made. It checks with
// EXPECT_EQ because the ASSERT macros return without a value and do not compile in a function that
// returns one.
HUSKEY createKey() {
  HUSKEY handle = nullptr;
  EXPECT_EQ(SHRegCreateUSKeyA(keyPath.c_str(), KEY_ALL_ACCESS, nullptr, &handle, SHREGSET_HKLM),
            ERROR_SUCCESS);
  return handle;
}

// ---- every kind of value, through the file and back ----

struct RoundTripCase {
  const char* label;
  // Also the key under which the value is looked up again, so it must be given in the programs'
  // encoding even where the file shows UTF-8.
  std::string name;  // Windows-1252, as the programs pass it
  DWORD type;
  // A std::string and not a char pointer, because the bytes may contain NULs and the size passed
  // to the API is taken from it.
  std::string data;
  const char* line;  // how the file shows it (UTF-8), or nullptr where it is long
};

// Data with a NUL in it is built with an explicit length, since a string made from a bare literal
// ends at the first NUL. The table pins down when text is shown in quotes: it must end in a NUL
// and have no other NUL or line break inside. "Hola" plus NUL is quoted, while a, NUL, b, NUL
// becomes hex(1):61,00,62,00. A REG_DWORD of four bytes is shown as a number, lowest byte first in
// memory: 04 03 02 01 is dword:01020304; three bytes fall back to hex(4).
const RoundTripCase roundTripCases[] = {
    {"text", "Cadena", REG_SZ, std::string("Hola\0", 5), R"("Cadena"="Hola")"},
    // Without its NUL, a text is no plain "text": the bytes stand as they are.
    {"text without NUL", "Sin NUL", REG_SZ, "Hola", R"("Sin NUL"=hex(1):48,6f,6c,61)"},
    {"no bytes at all", "Vac\xEDo", REG_SZ, "", "\"Vac\xC3\xADo\"=hex(1):"},
    {"empty text", "Solo NUL", REG_SZ, std::string(1, '\0'), R"("Solo NUL"="")"},
    {"NUL inside", "NUL dentro", REG_SZ, std::string("a\0b\0", 4),
     R"("NUL dentro"=hex(1):61,00,62,00)"},
    {"line break", "Salto", REG_SZ, std::string("a\r\nb\0", 5), R"("Salto"=hex(1):61,0d,0a,62,00)"},
    {"Windows-1252", "Acentos", REG_SZ, std::string("N\xFAmero \x80 \x81\0", 11),
     "\"Acentos\"=\"N\xC3\xBAmero \xE2\x82\xAC \xC2\x81\""},
    {"quotes and backslashes", "Comillas \"y\" \\barras\\", REG_SZ,
     std::string("C:\\dir \"x\"\0", 11), R"("Comillas \"y\" \\barras\\"="C:\\dir \"x\"")"},
    {"default value", "", REG_SZ, std::string("por defecto\0", 12), R"(@="por defecto")"},
    {"a value named @", "@", REG_SZ, std::string("x\0", 2), R"("@"="x")"},
    {"dword", "N\xFAmero 1", REG_DWORD, "\x04\x03\x02\x01", "\"N\xC3\xBAmero 1\"=dword:01020304"},
    {"short dword", "Corto", REG_DWORD, "\x01\x02\x03", R"("Corto"=hex(4):01,02,03)"},
    {"binary", "Binario", REG_BINARY, std::string("\x00\xff\x10", 3), R"("Binario"=hex:00,ff,10)"},
    {"empty binary", "Binario vacio", REG_BINARY, "", R"("Binario vacio"=hex:)"},
    {"expandable text", "Expandible", REG_EXPAND_SZ, std::string("%PATH%\0", 7),
     R"("Expandible"=hex(2):25,50,41,54,48,25,00)"},
    {"text list", "Varias", REG_MULTI_SZ, std::string("a\0b\0\0", 5),
     R"("Varias"=hex(7):61,00,62,00,00)"},
    {"qword", "Qword", REG_QWORD, std::string("\x01\0\0\0\0\0\0\x80", 8),
     R"("Qword"=hex(b):01,00,00,00,00,00,00,80)"},
    {"none", "Ninguno", REG_NONE, "", R"("Ninguno"=hex(0):)"},
    {"big-endian dword", "Big endian", REG_DWORD_BIG_ENDIAN, "\x01\x02\x03\x04",
     R"("Big endian"=hex(5):01,02,03,04)"},
    {"unknown type", "Tipo raro", 0x12345678, "\xAA", R"("Tipo raro"=hex(12345678):aa)"},
    {"long binary", "Largo", REG_BINARY, std::string(300, '\x5A'), nullptr},
    {"longest value name", std::string(16383, 'n'), REG_DWORD, "\x01\x00\x00\x00", nullptr},
    {"long text", "Texto largo", REG_SZ, std::string(5000, 't') + '\0', nullptr},
};

// Adds nothing to its base; TEST_P needs a fixture class of this name to bind the parameter type
// to.
class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Writes through a key handle, looks at the raw file, then reads back by path without the handle,
// so the value has to come out of the registry itself. The private registry must exist before the
// first call, since it is what gives the test hives of its own.
TEST_P(RoundTrip, KeepsTheExactTypeAndBytes) {
  const RoundTripCase& c = GetParam();
  PrivateRegistry folder;
  HUSKEY handle = createKey();
  ASSERT_EQ(SHRegWriteUSValueA(handle, c.name.c_str(), c.type, c.data.data(),
                               static_cast<DWORD>(c.data.size()), SHREGSET_FORCE_HKLM),
            ERROR_SUCCESS);

  const std::string file = readFile(folder.machineHive());
  if (c.line != nullptr) {
    // The line breaks on both sides make this a match of a whole line: a value with extra bytes at
    // its end, or one that goes on over a second line, does not pass.
    EXPECT_NE(file.find(std::string("\n") + c.line + "\n"), std::string::npos) << file;
  }

  // The buffer has eight bytes to spare, filled with '#', so a size reported too large brings '#'
  // characters into the comparison below. It also keeps the buffer from being empty when the data
  // is.
  std::string data(c.data.size() + 8, '#');
  // 0xEEEE is the type of no case in the table, so a call that forgets to set the type is noticed.
  DWORD size = static_cast<DWORD>(data.size()), type = 0xEEEE;
  ASSERT_EQ(SHRegGetUSValueA(keyPath.c_str(), c.name.c_str(), &type, data.data(), &size, TRUE,
                             nullptr, 0),
            ERROR_SUCCESS);
  EXPECT_EQ(type, c.type);
  // Compares just the bytes the call says it returned; size is the buffer's room going in and the
  // data's length coming out.
  EXPECT_EQ(data.substr(0, size), c.data);

  // Reading the file and writing it again gives the same file.
  registry::Key root{"HKEY_LOCAL_MACHINE", {}, {}};
  // The root carries the hive's full name because the parser checks the [key] lines against it: a
  // key of HKEY_CURRENT_USER in this file would be an error.
  registry::ParseError error;
  ASSERT_TRUE(registry::parseHive(file, root, error)) << error.line << ": " << error.reason;
  EXPECT_EQ(registry::formatHive(root), file);
}

INSTANTIATE_TEST_SUITE_P(Values, RoundTrip, ::testing::ValuesIn(roundTripCases), caseName);

TEST(HiveFormat, ReadsWhatAUserWritesByHand) {
  // CR LF line ends, a byte-order mark, comments, blanks around '=' and the
  // bytes, a continued hex list, upper-case digits, a key named twice.
  const std::string text =
      "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
      "\r\n"
      "; a comment\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\r\n"
      "\"x\" = dword:FF\r\n"
      "\"y\"=hex(3): 01 , 02,\\\r\n"
      "    03\r\n"
      "[hkey_local_machine\\software\\a]\r\n"
      "\"z\"=\"\xC3\xB3\"\r\n";
  // Starts with no subkeys and no values, so whatever the checks below find has come from the
  // text.
  registry::Key root{"HKEY_LOCAL_MACHINE", {}, {}};
  registry::ParseError error;
  ASSERT_TRUE(registry::parseHive(text, root, error)) << error.line << ": " << error.reason;
  registry::Key* key = registry::findKey(root, "SOFTWARE\\A");
  ASSERT_NE(key, nullptr);
  // Both [key] lines name the same key, as letter case does not count, so the values of the second
  // are added after those of the first: x, y, then z.
  ASSERT_EQ(key->values.size(), 3u);
  // Fewer than eight digits are taken as a number, not as bytes: FF is 255, stored lowest byte
  // first as FF 00 00 00.
  EXPECT_EQ(key->values[0].data, std::string("\xFF\0\0\0", 4));
  // hex(3) spells out the type that plain hex: stands for, REG_BINARY.
  EXPECT_EQ(key->values[1].type, 3u);
  EXPECT_EQ(key->values[1].data, "\x01\x02\x03");
  // The two UTF-8 bytes C3 B3 become the single byte F3, and the closing NUL, which quoted text in
  // the file does not show, is added.
  EXPECT_EQ(key->values[2].data, std::string("\xF3\0", 2));
  // The spellings SOFTWARE and software lead to one subkey; two here would mean that the second
  // section had started a tree of its own.
  EXPECT_EQ(root.subkeys.size(), 1u);
}

// A file edited by hand keeps its line ends and byte-order mark through a
// write; its comments do not survive it (the tree does not hold them).
struct StyleCase {
  const char* label;
  const char* lineEnd;
  bool byteOrderMark;
};

const StyleCase styleCases[] = {
    {"LF", "\n", false},
    {"CR LF", "\r\n", false},
    {"CR LF and a byte-order mark", "\r\n", true},
    {"LF and a byte-order mark", "\n", true},
};

// Uses the machine hive alone; the cases differ in the bytes around the lines and not in the lines
// themselves.
class WrittenBack : public ::testing::TestWithParam<StyleCase> {};

TEST_P(WrittenBack, KeepsTheLineEndsAndTheByteOrderMark) {
  const StyleCase& c = GetParam();
  PrivateRegistry folder;
  // The mark goes in once, ahead of the header, and the loop then ends every line the same way.
  // The last, empty entry gives the blank line that closes the section.
  std::string seed = c.byteOrderMark ? "\xEF\xBB\xBF" : "";
  for (const char* line :
       {"Windows Registry Editor Version 5.00", "", "; a comment",
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Prueba]", "\"Texto\"=\"m\xC3\xA1quina\"", ""})
    seed += std::string(line) + c.lineEnd;
  writeFile(folder.machineHive(), seed);

  HUSKEY handle = createKey();
  // A hundred bytes are enough to make the hex list wrap, so the line ends inside a continued
  // value are tested too. The temporary string lives until the call has returned.
  ASSERT_EQ(SHRegWriteUSValueA(handle, "Binario", REG_BINARY, std::string(100, '\x11').data(), 100,
                               SHREGSET_FORCE_HKLM),
            ERROR_SUCCESS);

  const std::string file = readFile(folder.machineHive());
  // rfind with position 0 can match only at the start, so it serves as a test for a prefix.
  // Comparing it with the case's flag checks both directions: a mark that is lost and one that is
  // added.
  EXPECT_EQ(file.rfind("\xEF\xBB\xBF", 0) == 0, c.byteOrderMark) << file;
  const bool crlf = std::string(c.lineEnd) == "\r\n";
  std::size_t lineEnds = 0;
  // Looks at each line feed and asks whether a carriage return stands before it. Comparing with
  // crlf, and not just counting pairs, makes a file with mixed line ends fail in both styles.
  for (std::size_t at = file.find('\n'); at != std::string::npos; at = file.find('\n', at + 1)) {
    ++lineEnds;
    EXPECT_EQ(at > 0 && file[at - 1] == '\r', crlf) << "line end " << lineEnds << " of\n" << file;
  }
  // Laid out as the seeds are, the file has a header, a blank line, a key line, two values and a
  // closing blank line: six line ends if the hex list stayed on one line. More than six shows that
  // it wrapped.
  EXPECT_GT(lineEnds, 6u) << "the hex list goes on over several lines";
  EXPECT_EQ(file.find("; a comment"), std::string::npos) << "comments do not survive a write";

  // Parsing the result as well shows that the kept style did not harm the content: the old text
  // and the hundred bytes are both still there.
  registry::Key root = parsedHive(folder.machineHive(), "HKEY_LOCAL_MACHINE");
  registry::Key* key = registry::findKey(root, keyPath);
  ASSERT_NE(key, nullptr);
  ASSERT_EQ(key->values.size(), 2u);
  EXPECT_EQ(key->values[0].data, std::string("m\xE1quina\0", 8));
  EXPECT_EQ(key->values[1].data, std::string(100, '\x11'));
}

INSTANTIATE_TEST_SUITE_P(Styles, WrittenBack, ::testing::ValuesIn(styleCases), caseName);

// A hive file changed behind the program's back is read as it is now, even
// when it is as long as before (the program remembers the last text it read
// and must notice any byte that differs).
struct EditCase {
  const char* label;
  // Replaces the whole file, so it has to be a complete hive with its own header.
  std::string edited;  // the file after the program first read it
  const char* value;   // "Texto" then, as the programs see it
};

// Some entries are built from machineSeed, which must stay defined above: objects at namespace
// scope are initialised in the order of their definitions within a file. The first two edits keep
// the size unchanged, one by turning an a into a b and the other by putting a blank in place of
// the last line feed, so a comparison of sizes alone would miss them.
const EditCase editCases[] = {
    {"same length, one byte", R"(Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\Prueba]
"Texto"="máquinb"

)",
     "m\xE1quinb"},
    {"same length, last byte", machineSeed.substr(0, machineSeed.size() - 1) + " ", "m\xE1quina"},
    {"longer", machineSeed + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Otra]\n\n", "m\xE1quina"},
    {"shorter", R"(Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\Prueba]
"Texto"="m"
)",
     "m"},
};

class EditedBehindItsBack : public ::testing::TestWithParam<EditCase> {};

TEST_P(EditedBehindItsBack, IsReadAsItIsNow) {
  const EditCase& c = GetParam();
  PrivateRegistry folder;
  writeFile(folder.machineHive(), machineSeed);
  // Reads by path, without a handle. The buffer starts as zeros and the result is cut at the first
  // NUL, so the expected strings are written without one.
  auto read = [&](const char* value) {
    char data[16] = {};
    DWORD size = sizeof data;
    EXPECT_EQ(SHRegGetUSValueA(keyPath.c_str(), value, nullptr, data, &size, TRUE, nullptr, 0),
              ERROR_SUCCESS);
    return std::string(data);
  };
  // This first read has to happen: it is what makes the program remember the old text, and without
  // it the edit below would simply be the first thing it reads.
  EXPECT_EQ(read("Texto"), "m\xE1quina");
  writeFile(folder.machineHive(), c.edited);  // in place, as an editor may
  EXPECT_EQ(read("Texto"), c.value);
  // A change goes to the file as it is now.
  HUSKEY handle = createKey();
  // The write has to start from the edited file. Were it made to the tree remembered from the
  // first read, it would put the old "Texto" back and drop the key that the longer edit adds.
  ASSERT_EQ(SHRegWriteUSValueA(handle, "Nuevo", REG_SZ, "n", 2, SHREGSET_FORCE_HKLM),
            ERROR_SUCCESS);
  registry::Key root = parsedHive(folder.machineHive(), "HKEY_LOCAL_MACHINE");
  registry::Key* key = registry::findKey(root, keyPath);
  ASSERT_NE(key, nullptr);
  ASSERT_NE(registry::findValue(*key, "Texto"), nullptr);
  // The stored data includes the closing NUL, which the string returned by read() does not have.
  EXPECT_EQ(registry::findValue(*key, "Texto")->data, std::string(c.value) + '\0');
  EXPECT_NE(registry::findValue(*key, "Nuevo"), nullptr);
  // One check for all the cases: the extra key must be there exactly when the edited text names
  // it.
  EXPECT_EQ(registry::findKey(root, "SOFTWARE\\Otra") != nullptr,
            c.edited.find("Otra") != std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Edits, EditedBehindItsBack, ::testing::ValuesIn(editCases), caseName);

// Deleting among many siblings leaves gaps that are closed up later: whatever
// the order of the deletes, the rest is found, keeps its order, and is
// written as if the deleted ones had never been there.
struct DeleteCase {
  const char* label;
  int count;               // siblings, and values of one key
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  bool (*deleted)(int i);  // which ones are deleted
  bool fromTheLast;        // deleted from the last one back
};

// The counts of 10 and 100 try the same pattern with few gaps and with many. "All but every tenth"
// keeps 3, 13, 23 and so on up to 93, so long runs of deleted siblings lie between the ones that
// stay.
const DeleteCase deleteCases[] = {
    {"a few, every other one", 10, [](int i) { return i % 2 == 0; }, false},
    {"many, every other one", 100, [](int i) { return i % 2 == 0; }, false},
    {"many, all but every tenth", 100, [](int i) { return i % 10 != 3; }, false},
    {"many, all from the first", 100, [](int) { return true; }, false},
    {"many, all from the last", 100, [](int) { return true; }, true},
};

class ManyDeletes : public ::testing::TestWithParam<DeleteCase> {};

TEST_P(ManyDeletes, LeaveTheRestFoundInOrderAndWrittenWithoutThem) {
  const DeleteCase& c = GetParam();
  auto name = [](int i) { return "Clave " + std::to_string(i); };
  registry::Key root{"HKEY_LOCAL_MACHINE", {}, {}};
  registry::Key& parent = registry::createKey(root, "SOFTWARE\\Hermanas");
  for (int i = 0; i < c.count; ++i) {
    // The child under each sibling lets the later lookup go through the sibling's name to
    // something below it, which shows that its subtree is still attached to the right name.
    registry::createSubkey(registry::createSubkey(parent, name(i)), "Hija");
    // The value has the same name as the subkey, so a delete of one must not touch the other. Its
    // four bytes repeat the index, for example 0a 0a 0a 0a for 10, so data that slid over to a
    // neighbour would show.
    registry::setValue(parent, name(i), REG_DWORD, std::string(4, static_cast<char>(i)));
  }
  // The model to compare with: a second tree that receives just the survivors, in the same order,
  // and in which nothing is ever deleted. It therefore has no gaps at all.
  registry::Key expected{"HKEY_LOCAL_MACHINE", {}, {}};
  registry::Key& kept = registry::createKey(expected, "SOFTWARE\\Hermanas");
  for (int i = 0; i < c.count; ++i) {
    if (c.deleted(i)) continue;
    registry::createSubkey(registry::createSubkey(kept, name(i)), "Hija");
    registry::setValue(kept, name(i), REG_DWORD, std::string(4, static_cast<char>(i)));
  }

  for (int step = 0; step < c.count; ++step) {
    // Counts down when the deletes go from the end: with 100 siblings, step 0 deletes number 99
    // and step 99 deletes number 0.
    const int i = c.fromTheLast ? c.count - 1 - step : step;
    if (!c.deleted(i)) continue;
    ASSERT_TRUE(registry::deleteKey(parent, name(i))) << name(i);
    ASSERT_TRUE(registry::deleteValue(parent, name(i))) << name(i);
    // A gap that has not been closed up must already count as absent, so the second delete of the
    // same name finds nothing.
    EXPECT_FALSE(registry::deleteKey(parent, name(i))) << "deleted twice: " << name(i);
  }
  for (int i = 0; i < c.count; ++i) {
    // Runs over deleted and kept names alike, and compares "not found" with "deleted", so it
    // catches both a survivor that was lost and a deleted key that can still be reached.
    EXPECT_EQ(registry::findKey(parent, name(i) + "\\Hija") == nullptr, c.deleted(i)) << name(i);
    registry::Value* value = registry::findValue(parent, name(i));
    EXPECT_EQ(value == nullptr, c.deleted(i)) << name(i);
    if (value != nullptr) {
      EXPECT_EQ(value->data, std::string(4, static_cast<char>(i)));
    }
  }
  // Comparing the written text covers what the lookups cannot: the order of the siblings and any
  // trace of a gap in the output.
  EXPECT_EQ(registry::formatHive(root), registry::formatHive(expected));

  // A name deleted before can be made again, and comes last.
  registry::createSubkey(parent, name(0));
  // The new value has another type than the one deleted, so old data showing through would change
  // the text.
  registry::setValue(parent, name(0), REG_SZ, std::string("x\0", 2));
  if (c.deleted(0)) {
    // The model never held this name, so both calls append at the end. That is the place the
    // remade key and value must take in the other tree, and not the gap they left.
    registry::createSubkey(kept, name(0));
    registry::setValue(kept, name(0), REG_SZ, std::string("x\0", 2));
  } else {
    registry::setValue(kept, name(0), REG_SZ, std::string("x\0", 2));
  }
  EXPECT_EQ(registry::formatHive(root), registry::formatHive(expected));
}

INSTANTIATE_TEST_SUITE_P(Orders, ManyDeletes, ::testing::ValuesIn(deleteCases), caseName);

// ---- a file that does not parse ----

struct BrokenCase {
  const char* label;
  std::string text;
  // The line the error message must name, counted from 1.
  int line;
};

const std::string header = "Windows Registry Editor Version 5.00\n\n";
const std::string section = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Prueba]\n";

// The [key] line of a key the given number of levels below the root.
std::string keyLevelsDeep(std::size_t levels) {
  // Two levels give [HKEY_LOCAL_MACHINE\a\a]; the root itself is not counted as a level.
  std::string line = "[HKEY_LOCAL_MACHINE";
  for (std::size_t i = 0; i < levels; ++i) line += "\\a";
  return line + "]\n";
}

const BrokenCase brokenCases[] = {
    {"another header", "REGEDIT4\n\n" + section, 1},
    {"empty file", "", 1},
    {"value before any key", header + "\"a\"=\"b\"\n" + section, 3},
    {"key of the other hive", header + "[HKEY_CURRENT_USER\\SOFTWARE]\n", 3},
    {"empty key name", header + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\\\Prueba]\n", 3},
    {"unclosed key line", header + "[HKEY_LOCAL_MACHINE\\SOFTWARE\n", 3},
    {"bad hex digit", header + section + "\"a\"=hex:1g\n", 4},
    {"three-digit byte", header + section + "\"a\"=hex:100\n", 4},
    {"unterminated text", header + section + "\"a\"=\"b\n", 4},
    {"unknown escape", header + section + "\"a\"=\"b\\n\"\n", 4},
    {"no equals sign", header + section + "\"a\" \"b\"\n", 4},
    {"unknown data form", header + section + "\"a\"=qword:1\n", 4},
    {"dword too long", header + section + "\"a\"=dword:123456789\n", 4},
    {"not UTF-8", header + section + "\"a\"=\"\xFF\"\n", 4},
    {"not Windows-1252", header + section + "\"a\"=\"\xC4\x80\"\n", 4},
    {"ends inside a value", header + section + "\"a\"=hex:01,\\\n", 4},
    {"a stray line", header + section + "\"a\"=\"b\"\nhola\n", 5},
    // Found by fuzzing the reader: 20,000 levels overflowed the stack.
    {"key deeper than a registry tree goes", header + section + keyLevelsDeep(513), 4},
    {"key far deeper", header + keyLevelsDeep(20000), 3},
    // Names longer than Windows allows: 255 characters for a key name, 16,383
    // for a value name.
    {"key name too long",
     header + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\" + std::string(256, 'k') + "]\n", 3},
    {"value name too long", header + section + "\"" + std::string(16384, 'v') + "\"=dword:1\n", 4},
};

class BrokenHive : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenHive, FailsEveryCallNamesTheLineAndIsNeverOverwritten) {
  const BrokenCase& c = GetParam();
  PrivateRegistry folder;
  writeFile(folder.machineHive(), c.text);

  // Zero is ERROR_SUCCESS, so a call that was somehow skipped would fail the checks below instead
  // of passing them.
  LSTATUS get = 0, create = 0, remove = 0;
  HUSKEY handle = nullptr;
  // The results go into locals and are checked once the capture has ended; the captured text then
  // holds the messages of all three calls: a read, a create and a delete.
  std::string errors = standardErrorOf([&] {
    char data[8];
    DWORD size = sizeof data;
    get = SHRegGetUSValueA(keyPath.c_str(), "a", nullptr, data, &size, TRUE, nullptr, 0);
    create = SHRegCreateUSKeyA(keyPath.c_str(), KEY_ALL_ACCESS, nullptr, &handle, SHREGSET_HKLM);
    remove = SHDeleteKeyA(HKEY_LOCAL_MACHINE, keyPath.c_str());
  });
  EXPECT_EQ(get, ERROR_BADDB);
  EXPECT_EQ(create, ERROR_BADDB);
  EXPECT_EQ(remove, ERROR_BADDB);
  EXPECT_EQ(handle, nullptr);
  EXPECT_NE(errors.find(folder.machineHive() + ":" + std::to_string(c.line) + ": "),
            std::string::npos)
      << errors;
  // Even the calls that would change the hive must leave it byte for byte, since a hive that
  // cannot be read in full cannot be written back without losing what the user has in it.
  EXPECT_EQ(readFile(folder.machineHive()), c.text);
}

INSTANTIATE_TEST_SUITE_P(Files, BrokenHive, ::testing::ValuesIn(brokenCases), caseName);

TEST(HiveFormat, AKeyAsDeepAsARegistryTreeGoesReadsAndWritesBack) {
  // 512 levels is the deepest key accepted, and the table of broken files has 513, so the two
  // tests hold the limit from both sides.
  const std::string text = header + keyLevelsDeep(512) + "\"x\"=dword:00000001\n\n";
  registry::Key root{"HKEY_LOCAL_MACHINE", {}, {}};
  registry::ParseError error;
  ASSERT_TRUE(registry::parseHive(text, root, error)) << error.line << ": " << error.reason;
  const std::string written = registry::formatHive(root);
  registry::Key again{"HKEY_LOCAL_MACHINE", {}, {}};
  // What the writer makes must be within the reader's own limit, or a hive could be saved that
  // cannot be opened again.
  ASSERT_TRUE(registry::parseHive(written, again, error)) << error.line << ": " << error.reason;
  EXPECT_EQ(registry::formatHive(again), written);
  // One "a" and 511 more make 512 names, the same depth as the key line above.
  std::string path = "a";
  for (int i = 1; i < 512; ++i) path += "\\a";
  registry::Key* deepest = registry::findKey(again, path);
  ASSERT_NE(deepest, nullptr);
  EXPECT_EQ(deepest->values.size(), 1u);
}

// A plain TEST can share its name with the fixture class above, because instantiated suites are
// registered with their prefix, here as Files/BrokenHive.
TEST(BrokenHive, ABrokenUserHiveLeavesTheMachineHiveUsable) {
  PrivateRegistry folder;
  writeFile(folder.machineHive(), machineSeed);
  writeFile(folder.userHive(), "nonsense\n");
  // The returned text is dropped; the capture just keeps the expected complaint about the user
  // hive out of the test's output.
  standardErrorOf([&] {
    char data[16];
    DWORD size = sizeof data;
    // TRUE tells the call to pass over the user hive, so the broken file does not matter to it.
    EXPECT_EQ(SHRegGetUSValueA(keyPath.c_str(), "Texto", nullptr, data, &size, TRUE, nullptr, 0),
              ERROR_SUCCESS);
    // The first call has overwritten size with the length of its data, so it has to be set to the
    // buffer's room again.
    size = sizeof data;
    // FALSE asks the user hive first. Its error has to come back as it is: falling through to the
    // machine hive would hide the broken file behind a value that looks right.
    EXPECT_EQ(SHRegGetUSValueA(keyPath.c_str(), "Texto", nullptr, data, &size, FALSE, nullptr, 0),
              ERROR_BADDB);
  });
  EXPECT_EQ(readFile(folder.userHive()), "nonsense\n");
}

// ---- a hive the user may not write (this holds for root too) ----

struct ReadOnlyCase {
  const char* label;
  mode_t fileMode;
  mode_t folderMode;
};

// Replacing a file by rename needs write permission on the folder and not on the file, so a hive
// of mode 0444 in a writable folder is refused only if its own mode is looked at. In the second
// case it is the other way round: the file could be written, but no new one can be put beside it.
const ReadOnlyCase readOnlyCases[] = {
    {"file without write bits", 0444, 0755},
    {"folder without write bits", 0644, 0555},
};

class ReadOnlyHive : public ::testing::TestWithParam<ReadOnlyCase> {};

TEST_P(ReadOnlyHive, RefusesEveryChangeAndStaysByteForByte) {
  const ReadOnlyCase& c = GetParam();
  PrivateRegistry folder;
  writeFile(folder.machineHive(), machineSeed);
  // A handle opened while the hive could still be written.
  HUSKEY earlier = createKey();
  chmod(folder.machineHive().c_str(), c.fileMode);
  chmod(folder.folder().c_str(), c.folderMode);
  // Taken after the first handle was opened, so files made by that call are part of the picture,
  // and anything the refused calls add will show.
  const auto filesBefore = filesIn(folder.folder());

  HUSKEY handle = nullptr;
  EXPECT_EQ(SHRegCreateUSKeyA("SOFTWARE\\Prueba\\Ejemplos", KEY_ALL_ACCESS, nullptr, &handle,
                              SHREGSET_HKLM),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(handle, nullptr);
  // The key exists, so it is the access asked for that is refused, already at the opening and not
  // at a later write.
  EXPECT_EQ(SHRegOpenUSKeyA(keyPath.c_str(), KEY_ALL_ACCESS, nullptr, &handle, TRUE),
            ERROR_ACCESS_DENIED);
  // The handle was granted full access earlier, so the permission has to be looked at again when
  // the change is made.
  EXPECT_EQ(SHRegWriteUSValueA(earlier, "Otro", REG_SZ, "x", 2, SHREGSET_FORCE_HKLM),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(SHRegDeleteUSValueA(earlier, "Texto", SHREGDEL_HKLM), ERROR_ACCESS_DENIED);
  EXPECT_EQ(SHDeleteKeyA(HKEY_LOCAL_MACHINE, keyPath.c_str()), ERROR_ACCESS_DENIED);
  // A missing key is reported as missing even in a read-only hive: there would be nothing to
  // change.
  EXPECT_EQ(SHDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nada"), ERROR_FILE_NOT_FOUND);

  // Reading goes on as before.
  ASSERT_EQ(SHRegOpenUSKeyA(keyPath.c_str(), KEY_READ, nullptr, &handle, TRUE), ERROR_SUCCESS);
  char data[16];
  DWORD size = sizeof data;
  EXPECT_EQ(SHRegQueryUSValueA(handle, "Texto", nullptr, data, &size, FALSE, nullptr, 0),
            ERROR_SUCCESS);
  EXPECT_EQ(std::string(data, size), std::string("m\xE1quina\0", 8));

  EXPECT_EQ(readFile(folder.machineHive()), machineSeed);
  // No lock file and no half-written hive may appear, although five changes were attempted.
  EXPECT_EQ(filesIn(folder.folder()), filesBefore);
  struct stat status;
  ASSERT_EQ(stat(folder.machineHive().c_str(), &status), 0);
  // The mask removes the file type from st_mode and leaves the permission bits, which must still
  // be those set above.
  EXPECT_EQ(status.st_mode & 07777, c.fileMode);
}

INSTANTIATE_TEST_SUITE_P(Hives, ReadOnlyHive, ::testing::ValuesIn(readOnlyCases), caseName);

TEST(ReadOnlyHive, AFreshMachineInAReadOnlyFolderIsReadButNotWritten) {
  PrivateRegistry folder;
  chmod(folder.folder().c_str(), 0555);
  char id[32] = {};
  DWORD size = sizeof id;
  // There is no hive file at all here, yet the value is found: what a fresh machine holds is
  // supplied without first being saved.
  EXPECT_EQ(SHRegGetUSValueA("SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProductId", nullptr,
                             id, &size, TRUE, nullptr, 0),
            ERROR_SUCCESS);
  EXPECT_EQ(size, 24u);
  EXPECT_TRUE(filesIn(folder.folder()).empty());
}

TEST(ReadOnlyHive, TheCheckChangesNothingOnDisk) {
  PrivateRegistry base;
  // Two levels that do not exist, so the check has to decide about a folder that would still have
  // to be made, together with its parent.
  const std::string folder = base.folder() + "/not/yet";
  // Points the registry at the nested folder; the 1 replaces any value the variable already has.
  setenv("STANDIN_REGISTRY_DIR", folder.c_str(), 1);
  // A folder that is missing but can be made counts as writable. Otherwise the first change on a
  // new machine would be refused.
  EXPECT_FALSE(registry::hiveReadOnly(registry::Hive::LocalMachine));
  EXPECT_FALSE(registry::hiveReadOnly(registry::Hive::CurrentUser));
  EXPECT_TRUE(filesIn(base.folder()).empty()) << "the check made folders";

  // Making the folder is a step of the first change.
  HUSKEY handle = nullptr;
  EXPECT_EQ(SHRegCreateUSKeyA(keyPath.c_str(), KEY_ALL_ACCESS, nullptr, &handle, SHREGSET_HKCU),
            ERROR_SUCCESS);
  EXPECT_TRUE(fileExists(folder + "/HKEY_CURRENT_USER.reg"));
}

// ---- files the registry cannot use ----

// The lines of standard error that name the registry.
std::vector<std::string> registryLines(const std::string& errors) {
  std::vector<std::string> lines;
  // The search starts again at the end of the line just taken, so a line that contains "registry:
  // " twice is counted once. If the last line has no line feed, end is npos, substr takes the
  // rest, and the next search finds nothing and ends the loop.
  for (std::size_t at = 0; (at = errors.find("registry: ", at)) != std::string::npos;) {
    std::size_t end = errors.find('\n', at);
    lines.push_back(errors.substr(at, end - at));
    at = end;
  }
  return lines;
}

// Runs calls in a child process with its standard error captured, so that a
// call that waits forever fails the test instead of holding it. ok: the
// child ended within ten seconds and calls returned true.
struct ChildRun {
  bool ok;
  std::string errors;
};

// The calls run on a copy of the process, so their result comes back only as the returned bool and
// the text on standard error. Variables they set, and GoogleTest failures they record, stay in the
// child.
template <typename Calls>
ChildRun runInChild(Calls calls) {
  int errors[2];
  if (pipe(errors) != 0) return {false, "no pipe"};
  pid_t child = fork();
  if (child == 0) {
    dup2(errors[1], 2);
    // _exit leaves without running exit handlers or flushing buffers copied from the parent, so
    // the test program's own output is not written twice.
    _exit(calls() ? 0 : 1);
  }
  // The parent has to close its copy of the writing end, or the read loop below would never see
  // the end of the pipe.
  close(errors[1]);
  // The pipe is read only after the child has ended. The calls may therefore write no more than a
  // pipe holds, or the child would block and be killed at the limit; the few lines expected here
  // are far below that.
  const int status = waitForChild(child, 10);
  // A child killed by a signal, the one from the time limit included, did not exit normally and so
  // counts as not ok.
  ChildRun run{WIFEXITED(status) && WEXITSTATUS(status) == 0, ""};
  char buffer[4096];
  for (ssize_t n; (n = read(errors[0], buffer, sizeof buffer)) > 0;) run.errors.append(buffer, n);
  close(errors[0]);
  return run;
}

TEST(HiveSize, AFileLargerThanAHiveMayBeIsRefusedUnread) {
  PrivateRegistry folder;
  writeFile(folder.machineHive(), "");
  // Sparse: it takes no room on the disk.
  ASSERT_EQ(truncate(folder.machineHive().c_str(), registry::largestHive + 1), 0);
  LSTATUS get = 0, create = 0;
  std::string errors = standardErrorOf([&] {
    char data[8];
    DWORD size = sizeof data;
    get = SHRegGetUSValueA(keyPath.c_str(), "a", nullptr, data, &size, TRUE, nullptr, 0);
    HUSKEY handle = nullptr;
    create = SHRegCreateUSKeyA(keyPath.c_str(), KEY_ALL_ACCESS, nullptr, &handle, SHREGSET_HKLM);
  });
  EXPECT_EQ(get, registry::quotaExceeded);
  EXPECT_EQ(create, registry::quotaExceeded);
  const auto lines = registryLines(errors);
  // Two calls failed but one line was printed: the complaint about a file is not repeated for each
  // call.
  ASSERT_EQ(lines.size(), 1u) << errors;
  EXPECT_EQ(lines[0].rfind("registry: " + folder.machineHive() + ": ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("larger than 64 MiB"), std::string::npos) << lines[0];
  struct stat status;
  ASSERT_EQ(stat(folder.machineHive().c_str(), &status), 0);
  // The size is unchanged, so the refused create did not replace the file with a small new hive.
  EXPECT_EQ(static_cast<std::size_t>(status.st_size), registry::largestHive + 1);
}

TEST(HiveSize, AChangeThatWouldMakeTheHiveTooLargeIsRefused) {
  PrivateRegistry folder;
  writeFile(folder.machineHive(), machineSeed);
  HUSKEY handle = createKey();
  // Each byte is three in the file ("5a,").
  const std::string huge(registry::largestHive / 3 + 1024, '\x5A');
  LSTATUS written = 0;
  std::string errors = standardErrorOf([&] {
    written = SHRegWriteUSValueA(handle, "Enorme", REG_BINARY, huge.data(),
                                 static_cast<DWORD>(huge.size()), SHREGSET_FORCE_HKLM);
  });
  EXPECT_EQ(written, registry::quotaExceeded);
  EXPECT_NE(errors.find("registry: " + folder.machineHive() + ": "), std::string::npos) << errors;
  EXPECT_EQ(readFile(folder.machineHive()), machineSeed);
  // Nothing may be left aside either: the refusal leaves no temporary file for a later writer to
  // find.
  EXPECT_FALSE(fileExists(folder.machineHive() + ".new"));
}

// Something other than a regular file in a hive's place: refused at once
// (a FIFO is never opened for a wait), named with what it is.
struct WrongKindCase {
  const char* label;
  void (*make)(const std::string& path);
  // The words the message must contain. For a link they describe what it leads to, not the link.
  const char* kind;
};

// A FIFO opened for reading normally waits until someone opens it for writing, and /dev/zero never
// comes to an end, so reading either as if it were a hive would hang or go on without limit.
const WrongKindCase wrongKindCases[] = {
    {"folder", [](const std::string& path) { mkdir(path.c_str(), 0755); }, "a folder"},
    {"FIFO", [](const std::string& path) { mkfifo(path.c_str(), 0644); }, "a FIFO"},
    {"socket",
     [](const std::string& path) {
       int s = socket(AF_UNIX, SOCK_STREAM, 0);
       sockaddr_un address{};
       // Cleared first, because copy() adds no NUL of its own; it is held to one byte less than
       // the field, so the path stays terminated.
       address.sun_family = AF_UNIX;
       path.copy(address.sun_path, sizeof address.sun_path - 1);
       bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
       // The entry that bind made in the folder stays after the socket is closed, and that entry
       // is what the test needs.
       close(s);
     },
     "a socket"},
    {"link to a device", [](const std::string& path) { symlink("/dev/zero", path.c_str()); },
     "a character device"},
};

class WrongKindOfHive : public ::testing::TestWithParam<WrongKindCase> {};

TEST_P(WrongKindOfHive, IsRefusedAtOnceWithItsNameAndKind) {
  const WrongKindCase& c = GetParam();
  PrivateRegistry folder;
  c.make(folder.machineHive());
  struct stat before;
  // lstat looks at the entry itself, so for the link the inode and mode are those of the link and
  // not of the device.
  ASSERT_EQ(lstat(folder.machineHive().c_str(), &before), 0);

  const ChildRun run = runInChild([] {
    char data[8];
    DWORD size = sizeof data;
    HUSKEY handle = nullptr;
    // The three calls are joined by &&, so the first one with another result ends the chain and
    // makes the child report failure. A call that hangs is ended by the time limit of runInChild.
    return SHRegGetUSValueA(keyPath.c_str(), "a", nullptr, data, &size, TRUE, nullptr, 0) ==
               ERROR_CANTREAD &&
           SHRegCreateUSKeyA(keyPath.c_str(), KEY_ALL_ACCESS, nullptr, &handle, SHREGSET_HKLM) ==
               ERROR_CANTREAD &&
           SHDeleteKeyA(HKEY_LOCAL_MACHINE, keyPath.c_str()) == ERROR_CANTREAD;
  });
  EXPECT_TRUE(run.ok) << "refused at once, every call with ERROR_CANTREAD";
  const auto lines = registryLines(run.errors);
  // Three refused calls, but one line for the file.
  ASSERT_EQ(lines.size(), 1u) << run.errors;
  EXPECT_EQ(lines[0].rfind("registry: " + folder.machineHive() + ": ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(c.kind), std::string::npos) << lines[0];
  struct stat after;
  ASSERT_EQ(lstat(folder.machineHive().c_str(), &after), 0);
  // A hive put in place by rename would have an inode of its own, so the same number means that
  // the entry was left alone.
  EXPECT_EQ(after.st_ino, before.st_ino) << "the hive's place was replaced";
  EXPECT_EQ(after.st_mode, before.st_mode);
}

INSTANTIATE_TEST_SUITE_P(Kinds, WrongKindOfHive, ::testing::ValuesIn(wrongKindCases), caseName);

TEST(WriteFailure, NamesTheFileAndTheSystemsReasonAndLeavesTheHive) {
  PrivateRegistry folder;
  writeFile(folder.machineHive(), machineSeed);
  const ChildRun run = runInChild([] {
    // Files of at most 64 bytes: the new hive cannot be written in full, as
    // on a full disk.
    signal(SIGXFSZ, SIG_IGN);
    // The limit and the ignored signal belong to the child and end with it. With SIGXFSZ ignored,
    // a write past the limit fails with EFBIG instead of ending the process. The limit must stay
    // below the length of the hive that the delete would write, whose header and blank line alone
    // take 38 bytes.
    rlimit limit{64, 64};
    setrlimit(RLIMIT_FSIZE, &limit);
    return SHDeleteKeyA(HKEY_LOCAL_MACHINE, keyPath.c_str()) == ERROR_CANTWRITE;
  });
  EXPECT_TRUE(run.ok) << "the delete failed with ERROR_CANTWRITE";
  const auto lines = registryLines(run.errors);
  ASSERT_EQ(lines.size(), 1u) << run.errors;
  // The message names the .new file and not the hive, because that is the file whose writing
  // failed.
  EXPECT_EQ(lines[0].rfind("registry: " + folder.machineHive() + ".new: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(std::strerror(EFBIG)), std::string::npos) << lines[0];
  EXPECT_EQ(readFile(folder.machineHive()), machineSeed);
  // A writer that fails but lives on removes its own leftover, unlike one that is killed, as a
  // later test shows.
  EXPECT_FALSE(fileExists(folder.machineHive() + ".new"));
}

// ---- a hive that is a symbolic link ----

TEST(LinkedHive, IsReplacedWhereTheLinkLeadsKeepingTheLinkModeAndOwner) {
  PrivateRegistry folder;
  const std::string elsewhere = folder.folder() + "/elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
  const std::string target = elsewhere + "/maquina.reg";
  writeFile(target, machineSeed);
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  // Giving a file to another owner takes root's rights, so the owner is tested only then; the mode
  // is tested in any case.
  const bool asRoot = geteuid() == 0;
  if (asRoot) {
    ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
  }
  // A relative link is resolved from the folder it lies in and not from the working directory, so
  // the hive's writer has to do the same to find the target.
  ASSERT_EQ(symlink("elsewhere/maquina.reg", folder.machineHive().c_str()), 0);

  HUSKEY handle = createKey();
  ASSERT_EQ(SHRegWriteUSValueA(handle, "Otro", REG_SZ, "x", 2, SHREGSET_FORCE_HKLM), ERROR_SUCCESS);

  char link[256] = {};
  // readlink fails on anything that is not a link, so a positive length already shows that the
  // link is still there. It adds no NUL, which is why the buffer starts as zeros and one byte is
  // held back.
  ASSERT_GT(readlink(folder.machineHive().c_str(), link, sizeof link - 1), 0)
      << "the link was replaced by a file";
  EXPECT_STREQ(link, "elsewhere/maquina.reg");
  registry::Key root = parsedHive(target, "HKEY_LOCAL_MACHINE");
  registry::Key* key = registry::findKey(root, keyPath);
  ASSERT_NE(key, nullptr);
  EXPECT_NE(registry::findValue(*key, "Otro"), nullptr) << readFile(target);
  struct stat status;
  ASSERT_EQ(stat(target.c_str(), &status), 0);
  // The hive is replaced by a new file, so the mode has to be carried over on purpose; 0640 is
  // tighter than what a new file usually gets.
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  if (asRoot) {
    EXPECT_EQ(status.st_uid, 65534u);
    EXPECT_EQ(status.st_gid, 65534u);
  }
  // No temporary file stays beside the target. The next check asks the same of the link's folder,
  // where the lock file is kept even though the hive lies elsewhere.
  EXPECT_EQ(filesIn(elsewhere), std::set<std::string>{"maquina.reg"});
  EXPECT_EQ(filesIn(folder.folder()),
            (std::set<std::string>{"HKEY_LOCAL_MACHINE.reg", "elsewhere", "registry.lock"}));
}

// ---- writers at once, and a writer that dies ----

TEST(Writers, WritingAtOnceLosesNoChange) {
  PrivateRegistry folder;
  writeFile(folder.machineHive(), machineSeed);
  // Four writers with 20 values each make 80 changes to one file, each of which reads the hive,
  // adds to it and writes it back.
  constexpr int writers = 4, valuesEach = 20;
  pid_t children[writers];
  for (int w = 0; w < writers; ++w) {
    children[w] = fork();
    ASSERT_GE(children[w], 0);
    if (children[w] == 0) {
      // Opened after the fork, so each writer works with a handle of its own, not one inherited
      // from the parent.
      HUSKEY handle = nullptr;
      bool fine = SHRegCreateUSKeyA(keyPath.c_str(), KEY_ALL_ACCESS, nullptr, &handle,
                                    SHREGSET_HKLM) == ERROR_SUCCESS;
      for (int i = 0; i < valuesEach && fine; ++i) {
        // Names such as w2-7 differ between writers, so no value overwrites another and the final
        // count shows every loss.
        std::string name = "w" + std::to_string(w) + "-" + std::to_string(i);
        fine = SHRegWriteUSValueA(handle, name.c_str(), REG_SZ, "x", 2, SHREGSET_HKLM) ==
               ERROR_SUCCESS;
      }
      _exit(fine ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = waitForChild(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  registry::Key root = parsedHive(folder.machineHive(), "HKEY_LOCAL_MACHINE");
  registry::Key* key = registry::findKey(root, keyPath);
  ASSERT_NE(key, nullptr);
  // The 1 is the "Texto" of the seed, which gives 81. Without a lock held from the reading to the
  // rename, two writers could start from the same hive and the later one would drop the other's
  // value.
  EXPECT_EQ(key->values.size(), 1u + writers * valuesEach);
}

TEST(Writers, AWriterKilledBeforeItsRenameLeavesTheOldHive) {
  PrivateRegistry folder;
  writeFile(folder.machineHive(), machineSeed);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Set after the fork, so it holds for the child's memory alone; the parent's own delete
    // further down goes through its rename as usual.
    dieBeforeRename = true;
    SHDeleteKeyA(HKEY_LOCAL_MACHINE, keyPath.c_str());
    _exit(0);  // not reached: the write stops the process
  }
  int status = waitForChild(child);
  // A normal exit here would mean that the delete never got as far as the rename, and the checks
  // below would prove nothing.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_EQ(readFile(folder.machineHive()), machineSeed);
  // Shows when the child died: the new hive was already on disk, yet the old one was still in
  // place.
  EXPECT_TRUE(fileExists(folder.machineHive() + ".new")) << "the new hive was written aside";

  // The next writer clears the leftover and lands.
  EXPECT_EQ(SHDeleteKeyA(HKEY_LOCAL_MACHINE, keyPath.c_str()), ERROR_SUCCESS);
  // The delete has gone through although the dead writer never released anything, so its lock
  // ended with it. The lock file itself stays; it is the .new file that must be gone.
  EXPECT_EQ(filesIn(folder.folder()),
            (std::set<std::string>{"HKEY_LOCAL_MACHINE.reg", "registry.lock"}));
  registry::Key root = parsedHive(folder.machineHive(), "HKEY_LOCAL_MACHINE");
  EXPECT_EQ(registry::findKey(root, keyPath), nullptr);
}

}  // namespace
