// The instructions each program exists to show, read from the programs as
// each preset built them (binutils' objdump and nm, or their mingw-w64
// twins). The checks name no register the compiler chose, but they are exact
// about the instructions, their order and their operands' kinds: a program
// whose output is right for the wrong reason (a lane width, a library copy, a
// tail jump in place of a call) fails here.
//
// Which builds are read: MACHINE_CODE_BUILDS, a list of presets separated by
// blanks ("linux" when unset, as the Linux test run has it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>

#include "tests/machine_code/disassembly.h"
#include "tests/windows/windows_builds.h"

namespace {

using disassembly::Function;
using disassembly::Instruction;
using disassembly::Operand;
using disassembly::Program;

struct Build {
  std::string preset;
  std::string toolPrefix;
  bool windows32;
};

const Build knownBuilds[] = {{"linux", "", false},
                             {"windows-x86", "i686-w64-mingw32-", true},
                             {"windows-x64", "x86_64-w64-mingw32-", false}};

std::vector<Build> buildsRead() {
  const char* chosen = std::getenv("MACHINE_CODE_BUILDS");
  std::istringstream names(chosen != nullptr && *chosen != '\0' ? chosen : "linux");
  std::vector<Build> builds;
  for (std::string name; names >> name;) {
    auto known = std::find_if(std::begin(knownBuilds), std::end(knownBuilds),
                              [&](const Build& b) { return b.preset == name; });
    if (known == std::end(knownBuilds)) {
      // A misspelt build would otherwise be read by no test at all.
      std::fprintf(stderr, "MACHINE_CODE_BUILDS: no build named %s\n", name.c_str());
      std::exit(2);
    }
    builds.push_back(*known);
  }
  return builds;
}

std::string programFile(const Build& build, const std::string& program) {
  if (build.preset == "linux") return std::string(LINUX_PROGRAM_DIR) + "/" + program;
  return windows_builds::programPath(build.preset, program);
}

// Reads each program file once.
const Program& loadFile(const std::string& toolPrefix, const std::string& file) {
  static std::map<std::string, Program> read;
  auto found = read.find(file);
  if (found != read.end()) return found->second;
  std::string error;
  auto loaded = disassembly::load(toolPrefix, file, error);
  if (!loaded) {
    ADD_FAILURE() << error;
    loaded = Program{file, {}};
  }
  return read.emplace(file, *loaded).first->second;
}

const Program& load(const Build& build, const std::string& program) {
  return loadFile(build.toolPrefix, programFile(build, program));
}

const Function& function(const Program& program, const std::string& name) {
  static const Function missing{"(missing)", {}};
  const Function* f = program.find(name);
  if (f == nullptr) ADD_FAILURE() << program.file << " has no function " << name;
  return f != nullptr ? *f : missing;
}

bool namesRegister(const Operand& o, const std::string& prefix) {
  return o.kind == Operand::Kind::Register && o.reg.rfind(prefix, 0) == 0;
}

std::vector<std::string> shapes(const std::vector<Instruction>& code) {
  std::map<std::string, std::string> names;
  std::vector<std::string> out;
  for (const auto& i : code) out.push_back(disassembly::shape(i, names));
  return out;
}

// The instructions of a function that name an MMX register.
std::vector<Instruction> mmxInstructions(const Function& f) {
  std::vector<Instruction> out;
  for (const auto& i : f.code)
    if (std::any_of(i.operands.begin(), i.operands.end(),
                    [](const Operand& o) { return namesRegister(o, "mm"); }))
      out.push_back(i);
  return out;
}

// The name a call or jump goes to: its target, or the import slot it reads.
std::string destination(const Instruction& i) {
  if (i.operands.empty()) return "";
  const Operand& o = i.operands[0];
  if (o.kind == Operand::Kind::Target || o.kind == Operand::Kind::Memory)
    return disassembly::plainName(o.symbol);
  return "";
}

bool callsTo(const Function& f, const std::string& name) {
  return std::any_of(f.code.begin(), f.code.end(), [&](const Instruction& i) {
    return i.mnemonic == "call" && destination(i) == name;
  });
}

std::size_t indexOf(const std::vector<Instruction>& code,
                    const std::function<bool(const Instruction&)>& match, std::size_t from = 0) {
  for (std::size_t i = from; i < code.size(); ++i)
    if (match(code[i])) return i;
  return code.size();
}

struct ProgramCase {
  Build build;
  std::string program;
};

void PrintTo(const Build& b, std::ostream* os) {
  *os << b.preset;
}
void PrintTo(const ProgramCase& c, std::ostream* os) {
  *os << c.build.preset << "/" << c.program;
}

std::string caseName(const std::string& preset, const std::string& program = "") {
  std::string name = preset + (program.empty() ? "" : "_" + program);
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

class EachBuild : public ::testing::TestWithParam<Build> {};

// mmx_logic: the running value in MM0, each operation with a variable from
// memory as its source, each result stored into num2, in the documented order.
TEST_P(EachBuild, MmxLogicRunsTheFourLogicalInstructionsOnMm0InOrder) {
  const Function& body = function(load(GetParam(), "mmx_logic"), "WinMain");
  const std::vector<std::string> expected = {
      "movq [num1],%mm0",    "pand [konst1],%mm0", "movq %mm0,[num2]", "por [num1],%mm0",
      "movq %mm0,[num2]",    "pxor [konst1],%mm0", "movq %mm0,[num2]", "movq [num1],%mm0",
      "pandn [konst1],%mm0", "movq %mm0,[num2]"};
  auto mmx = mmxInstructions(body);
  EXPECT_EQ(shapes(mmx), expected) << disassembly::listing(mmx);
}

// mmx_arith: one running value, never reloaded from num2.
TEST_P(EachBuild, MmxArithRunsTheQuadwordAdditionSubtractionAndMultiplicationOnMm0InOrder) {
  const Function& body = function(load(GetParam(), "mmx_arith"), "WinMain");
  const std::vector<std::string> expected = {
      "movq [num1],%mm0", "paddq [konst1],%mm0",   "movq %mm0,[num2]", "psubq [konst2],%mm0",
      "movq %mm0,[num2]", "pmuludq [konst3],%mm0", "movq %mm0,[num2]"};
  auto mmx = mmxInstructions(body);
  EXPECT_EQ(shapes(mmx), expected) << disassembly::listing(mmx);
}

// copyBlocks: per pass two 8-byte loads into two SSE2 registers, then the two
// stores, source and destination advanced by 16 and a block counted off; the
// loop tests before its first pass; then REP MOVSB for the rest, ascending
// from where the blocks ended. No call of any kind.
TEST_P(EachBuild, CopyBlocksMovesSixteenBytesAPassThroughTwoSse2RegistersThenRepMovsb) {
  const Program& program = load(GetParam(), "block_copy");
  const Function& copy = function(program, "copyBlocks");
  const auto& code = copy.code;

  const std::size_t loopEnd = indexOf(code, [&](const Instruction& i) {
    return disassembly::isBranch(i) && i.mnemonic != "call" && !i.operands.empty() &&
           i.operands[0].kind == Operand::Kind::Target && destination(i) == "copyBlocks" &&
           static_cast<std::uint64_t>(i.operands[0].value) < i.address;
  });
  ASSERT_LT(loopEnd, code.size()) << "no loop in copyBlocks:\n" << disassembly::listing(code);
  const auto loopHead = static_cast<std::uint64_t>(code[loopEnd].operands[0].value);
  const std::size_t loopStart =
      indexOf(code, [&](const Instruction& i) { return i.address == loopHead; });
  ASSERT_LT(loopStart, loopEnd) << disassembly::listing(code);

  // The block count is tested before the first pass, with a jump past the loop.
  ASSERT_GE(loopStart, 2u) << disassembly::listing(code);
  std::vector<Instruction> loop(code.begin() + loopStart - 2, code.begin() + loopEnd + 2);
  const std::vector<std::string> expected = {
      "test g1,g1",       // blocks left?
      "je copyBlocks",    // none: straight to the single bytes
      "movq (g2),x1",     // the 8 bytes at source
      "movq 0x8(g2),x2",  // the 8 bytes after them, into a second register
      "movq x1,(g3)",     // both loads come before the two stores
      "movq x2,0x8(g3)",
      "add $0x10,g2",  // source and destination on by 16
      "add $0x10,g3",
      "dec g1",                                           // the block counted off
      "jne copyBlocks",  "rep movsb %ds:(g2),%es:(g3)"};  // the rest, one byte at a time, ascending
  EXPECT_EQ(shapes(loop), expected) << disassembly::listing(code);
  EXPECT_EQ(static_cast<std::uint64_t>(code[loopStart - 1].operands.at(0).value),
            code[loopEnd + 1].address)
      << "the test before the loop must lead to the single bytes";

  // The two counts: blocks = count >> 4, single bytes = count & 15.
  auto has = [&](const std::string& mnemonic, std::int64_t value) {
    return indexOf(code, [&](const Instruction& i) {
             return i.mnemonic == mnemonic && i.operands.size() == 2 &&
                    i.operands[0].kind == Operand::Kind::Immediate && i.operands[0].value == value;
           }) < code.size();
  };
  EXPECT_TRUE(has("shr", 4)) << "no count >> 4:\n" << disassembly::listing(code);
  EXPECT_TRUE(has("and", 15)) << "no count & 15:\n" << disassembly::listing(code);

  for (const auto& i : code) {
    EXPECT_NE(i.mnemonic, "call") << "copyBlocks calls out: " << i.text;
    if (disassembly::isBranch(i) && !i.operands.empty() && !i.operands[0].indirect) {
      EXPECT_EQ(disassembly::plainName(i.operands[0].symbol), "copyBlocks")
          << "copyBlocks leaves for another routine: " << i.text;
    }
  }
}

TEST_P(EachBuild, BlockCopyCopiesWithCopyBlocksAndNoLibraryCopy) {
  const Function& body = function(load(GetParam(), "block_copy"), "WinMain");
  EXPECT_TRUE(callsTo(body, "copyBlocks")) << disassembly::listing(body.code);
  for (const auto& i : body.code) {
    const std::string to = destination(i);
    EXPECT_TRUE(to.find("memcpy") == std::string::npos && to.find("memmove") == std::string::npos)
        << "a library copy: " << i.text;
  }
}

// msg_proc: showBox is a procedure of its own, called, with a frame, calling
// MessageBoxA and returning: not inlined, not a jump into MessageBoxA.
TEST_P(EachBuild, ShowBoxIsARealCallWithItsOwnFrame) {
  const Program& program = load(GetParam(), "msg_proc");
  EXPECT_TRUE(callsTo(function(program, "WinMain"), "showBox"))
      << disassembly::listing(function(program, "WinMain").code);

  const auto& code = function(program, "showBox").code;
  ASSERT_FALSE(code.empty());
  const std::string listing = disassembly::listing(code);
  std::map<std::string, std::string> names;
  EXPECT_EQ(disassembly::shape(code[0], names), "push g1") << listing;
  const std::string framePointer = code[0].operands.empty() ? "" : code[0].operands[0].reg;
  EXPECT_EQ(disassembly::registerFamily(framePointer), "rbp") << listing;

  const std::size_t frameSet = indexOf(code, [](const Instruction& i) {
    return i.mnemonic == "mov" && i.operands.size() == 2 &&
           disassembly::registerFamily(i.operands[0].reg) == "rsp" &&
           i.operands[0].kind == Operand::Kind::Register &&
           disassembly::registerFamily(i.operands[1].reg) == "rbp" &&
           i.operands[1].kind == Operand::Kind::Register;
  });
  const std::size_t call = indexOf(code, [](const Instruction& i) {
    return i.mnemonic == "call" && destination(i) == "MessageBoxA";
  });
  ASSERT_LT(call, code.size()) << "showBox does not call MessageBoxA:\n" << listing;
  EXPECT_LT(frameSet, call) << "no frame set up before the call:\n" << listing;

  const std::size_t ret = indexOf(
      code, [](const Instruction& i) { return i.mnemonic.rfind("ret", 0) == 0; }, call);
  ASSERT_LT(ret, code.size()) << "showBox does not return after the call:\n" << listing;
  const Instruction& before = code[ret - 1];
  const bool frameDropped =
      before.mnemonic == "leave" ||
      (before.mnemonic == "pop" && disassembly::registerFamily(before.operands.at(0).reg) == "rbp");
  EXPECT_TRUE(frameDropped) << "the frame is not taken down before the return:\n" << listing;
  for (const auto& i : code)
    EXPECT_FALSE(i.mnemonic == "jmp" && destination(i) == "MessageBoxA")
        << "a jump into MessageBoxA: " << i.text;
}

INSTANTIATE_TEST_SUITE_P(Builds, EachBuild, ::testing::ValuesIn(buildsRead()),
                         [](const auto& info) { return caseName(info.param.preset); });

// The MMX test in mmx_probe and in both MMX demos: CPUID leaf 1 (EAX = 1, EDX
// zeroed first), EDX returned, bit 23 tested; the demos ask before their
// first MMX instruction. Neither demo ever executes EMMS.
class MmxTest : public ::testing::TestWithParam<ProgramCase> {};

bool writes(const Instruction& i, const std::string& family) {
  return !i.operands.empty() && i.operands.back().kind == Operand::Kind::Register &&
         disassembly::registerFamily(i.operands.back().reg) == family;
}

TEST_P(MmxTest, AsksCpuidLeafOneForBit23OfEdx) {
  const Program& program = load(GetParam().build, GetParam().program);
  const auto& query = function(program, "cpuidFeatureFlags").code;
  const std::string listing = disassembly::listing(query);
  const std::size_t cpuid =
      indexOf(query, [](const Instruction& i) { return i.mnemonic == "cpuid"; });
  ASSERT_LT(cpuid, query.size()) << listing;
  EXPECT_EQ(indexOf(
                query, [](const Instruction& i) { return i.mnemonic == "cpuid"; }, cpuid + 1),
            query.size())
      << "more than one CPUID:\n"
      << listing;

  // The last writes of EAX and EDX before CPUID: leaf 1, and EDX cleared.
  std::string leaf = "(none)", edx = "(none)";
  for (std::size_t i = 0; i < cpuid; ++i) {
    std::map<std::string, std::string> names;
    if (writes(query[i], "rax")) leaf = disassembly::shape(query[i], names);
    names.clear();
    if (writes(query[i], "rdx")) edx = disassembly::shape(query[i], names);
  }
  EXPECT_EQ(leaf, "mov $0x1,g1") << listing;
  EXPECT_TRUE(edx == "xor g1,g1" || edx == "mov $0x0,g1") << edx << "\n" << listing;
  // What is returned (EAX) is EDX as CPUID left it.
  const std::size_t result = indexOf(
      query, [](const Instruction& i) { return writes(i, "rax"); }, cpuid + 1);
  ASSERT_LT(result, query.size()) << listing;
  EXPECT_EQ(query[result].mnemonic, "mov") << listing;
  EXPECT_EQ(disassembly::registerFamily(query[result].operands.at(0).reg), "rdx") << listing;

  // mmxSupported: bit 23 of that word and nothing else.
  const auto& test = function(program, "mmxSupported").code;
  const std::size_t asked = indexOf(test, [](const Instruction& i) {
    return i.mnemonic == "call" && destination(i) == "cpuidFeatureFlags";
  });
  ASSERT_LT(asked, test.size()) << disassembly::listing(test);
  std::vector<std::string> after;
  for (std::size_t i = asked + 1; i < test.size() && test[i].mnemonic.rfind("ret", 0) != 0; ++i) {
    std::map<std::string, std::string> names;
    if (writes(test[i], "rax") || test[i].mnemonic == "test" || test[i].mnemonic == "bt")
      after.push_back(disassembly::shape(test[i], names));
  }
  const std::vector<std::vector<std::string>> bit23 = {{"shr $0x17,g1", "and $0x1,g1"},
                                                       {"and $0x800000,g1"},
                                                       {"test $0x800000,g1"},
                                                       {"bt $0x17,g1"}};
  EXPECT_TRUE(std::any_of(bit23.begin(), bit23.end(),
                          [&](const auto& form) {
                            return std::search(after.begin(), after.end(), form.begin(),
                                               form.end()) != after.end();
                          }))
      << "no test of bit 23:\n"
      << disassembly::listing(test);

  const Function& body = function(program, "WinMain");
  const std::size_t gate = indexOf(body.code, [](const Instruction& i) {
    return i.mnemonic == "call" && destination(i) == "mmxSupported";
  });
  EXPECT_LT(gate, body.code.size()) << "the body does not ask mmxSupported";
  auto mmx = mmxInstructions(body);
  if (!mmx.empty() && gate < body.code.size()) {
    EXPECT_LT(body.code[gate].address, mmx.front().address) << "MMX before the test";
  }
}

TEST_P(MmxTest, NeverExecutesEmms) {
  const Program& program = load(GetParam().build, GetParam().program);
  for (const auto& f : program.functions)
    for (const auto& i : f.code)
      EXPECT_TRUE(i.mnemonic != "emms" && i.mnemonic != "femms") << f.name << ": " << i.text;
}

std::vector<ProgramCase> mmxCases() {
  std::vector<ProgramCase> cases;
  for (const auto& build : buildsRead())
    for (const char* program : {"mmx_probe", "mmx_logic", "mmx_arith"})
      cases.push_back({build, program});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Programs, MmxTest, ::testing::ValuesIn(mmxCases()), [](const auto& info) {
  return caseName(info.param.build.preset, info.param.program);
});

// The program frame on 32-bit Windows, in every program and in the frame's
// test programs: the frame is linked into the thread's handler chain through
// fs:0 only once it is filled in; a raise unlinks it (fs:0 takes the frame's
// link word) before it moves the stack pointer back to the frame and calls the
// resume address; the handler has the system's calling convention (it removes
// its four arguments) and answers ExceptionContinueSearch.
struct FrameFile {
  std::string name;
  std::string path;
};

void PrintTo(const FrameFile& f, std::ostream* os) {
  *os << f.name;
}

class X86ProgramFrame : public ::testing::TestWithParam<FrameFile> {
 protected:
  // The function's instructions as shapes that name registers consistently
  // across the whole of it (the names given are left in `names`), up to its
  // first return or to its end.
  std::vector<std::string> shapesOf(const std::string& name, bool toReturn,
                                    std::map<std::string, std::string>& names) {
    const Program& program = loadFile("i686-w64-mingw32-", GetParam().path);
    code_ = function(program, name).code;
    std::vector<std::string> out;
    for (const auto& i : code_) {
      out.push_back(disassembly::shape(i, names));
      if (toReturn && i.mnemonic.rfind("ret", 0) == 0) break;
    }
    return out;
  }
  std::vector<std::string> shapesToReturn(const std::string& name) {
    std::map<std::string, std::string> names;
    return shapesOf(name, true, names);
  }
  std::string listing() const { return disassembly::listing(code_); }
  std::vector<Instruction> code_;
};

std::size_t find(const std::vector<std::string>& shapes,
                 const std::function<bool(const std::string&)>& match, std::size_t from = 0) {
  for (std::size_t i = from; i < shapes.size(); ++i)
    if (match(shapes[i])) return i;
  return shapes.size();
}

bool startsWith(const std::string& text, const std::string& start) {
  return text.rfind(start, 0) == 0;
}
bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}
// "mov g3,(g2)" -> "g3"; "mov g3,(g2)" -> "(g2)"
std::string firstOperand(const std::string& shape) {
  std::size_t space = shape.find(' ');
  return shape.substr(space + 1, shape.find(',', space) - space - 1);
}
std::string lastOperand(const std::string& shape) {
  return shape.substr(shape.rfind(',') + 1);
}

TEST_P(X86ProgramFrame, TheHandlerAnswersContinueSearchAndRemovesItsFourArguments) {
  EXPECT_EQ(shapesToReturn("programFrameHandler"),
            (std::vector<std::string>{"mov $0x1,g1", "ret $0x10"}))
      << listing();
}

TEST_P(X86ProgramFrame, InstallationFillsTheFrameThenMakesItTheHeadOfTheChainAtFs0) {
  auto shapes = shapesToReturn("linkProgramFrame");
  const std::size_t read =
      find(shapes, [](const auto& s) { return startsWith(s, "mov %fs:0x0,"); });
  const std::size_t write = find(shapes, [](const auto& s) { return endsWith(s, ",%fs:0x0"); });
  ASSERT_LT(read, shapes.size()) << "the chain's head is not read from fs:0\n" << listing();
  ASSERT_LT(write, shapes.size()) << "the frame is not made the head at fs:0\n" << listing();
  ASSERT_LT(read, write) << listing();
  const std::string head = lastOperand(shapes[read]);
  const std::string frame = firstOperand(shapes[write]);

  // Before the frame becomes the head: its link word holds the old head and
  // its handler word the handler.
  const std::size_t link = find(
      shapes, [&](const auto& s) { return s == "mov " + head + ",(" + frame + ")"; }, read);
  const std::size_t handler = find(
      shapes, [&](const auto& s) { return s == "movl $programFrameHandler,0x4(" + frame + ")"; });
  EXPECT_LT(link, write) << "the old head is not kept in the frame's link word\n" << listing();
  EXPECT_LT(handler, write) << "the handler word is not filled first\n" << listing();
  EXPECT_EQ(
      find(
          shapes, [](const auto& s) { return s.find("%fs:") != std::string::npos; }, read + 1),
      write)
      << "fs:0 is touched once more in between\n"
      << listing();
}

TEST_P(X86ProgramFrame, ARaiseUnlinksTheFrameAtFs0BeforeItJumpsToTheResumeAddress) {
  // raiseFailure never returns: every instruction of it.
  std::map<std::string, std::string> names;
  auto shapes = shapesOf("raiseFailure", false, names);

  const std::size_t read =
      find(shapes, [](const auto& s) { return startsWith(s, "mov %fs:0x0,"); });
  const std::size_t compare =
      find(shapes, [](const auto& s) { return startsWith(s, "cmpl $programFrameHandler,0x4("); });
  const std::size_t unlink = find(shapes, [](const auto& s) { return endsWith(s, ",%fs:0x0"); });
  ASSERT_LT(read, shapes.size()) << "the chain's head is not read from fs:0\n" << listing();
  EXPECT_LT(read, compare) << "the frame is not looked for by its handler word\n" << listing();
  ASSERT_LT(unlink, shapes.size()) << "the frame is never unlinked at fs:0\n" << listing();

  // What fs:0 receives is the frame's link word.
  const std::string value = firstOperand(shapes[unlink]);
  std::size_t loaded = shapes.size();
  for (std::size_t i = 0; i < unlink; ++i)
    if (startsWith(shapes[i], "mov ") && lastOperand(shapes[i]) == value) loaded = i;
  ASSERT_LT(loaded, unlink) << listing();
  EXPECT_TRUE(startsWith(shapes[loaded], "mov (")) << "fs:0 receives " << shapes[loaded] << "\n"
                                                   << listing();

  // Then the stack pointer goes back to the frame and the resume address runs.
  const std::string stackPointer = names.count("rsp") ? names.at("rsp") : "(none)";
  const std::size_t stackSwitch = find(shapes, [&](const auto& s) {
    return startsWith(s, "mov ") && lastOperand(s) == stackPointer;
  });
  const std::size_t resume = find(
      shapes, [](const auto& s) { return startsWith(s, "call *g"); }, stackSwitch);
  EXPECT_LT(unlink, stackSwitch) << "the stack is abandoned before the frame is unlinked\n"
                                 << listing();
  EXPECT_LT(stackSwitch, resume) << "no call of the resume address after the stack switch\n"
                                 << listing();
}

std::vector<FrameFile> frameFiles() {
  std::vector<FrameFile> files;
  for (const auto& build : buildsRead()) {
    if (!build.windows32) continue;
    for (const auto& program : program_list::names())
      files.push_back({program, windows_builds::programPath(build.preset, program)});
    for (const char* program : {"raise_program", "fault_program"})
      files.push_back({program, windows_builds::testProgramPath(build.preset, program)});
  }
  return files;
}

INSTANTIATE_TEST_SUITE_P(Programs, X86ProgramFrame, ::testing::ValuesIn(frameFiles()),
                         [](const auto& info) { return info.param.name; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(X86ProgramFrame);

}  // namespace
