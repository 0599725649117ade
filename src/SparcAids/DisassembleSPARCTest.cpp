// The SPARC disassembler: single words against hand-checked texts, a loaded
// image's listing against the cross objdump's, names and addresses against
// the cross nm, and the commands' failures.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Commander.h"
#include "CommanderOps.h"
#include "DisassembleSPARC.h"
#include "IO.h"
#include "KRT_Exec.h"
#include "KRT_IL.h"
#include "SymbolAccess.h"
#include "TestTempDir.h"
#include "ZM_TestPackages.h"

namespace {
void StartKernel() {
  KRT_IL_Setup();
  KRT_IL_Run();
  KRT_Exec_Setup();
}
}  // namespace

ZM_TEST_PACKAGES(ZM_TestPackage{"Kernel", nullptr, &StartKernel}, ZM_TEST_PACKAGE(SymbolAccessLocalImpl),
                 ZM_TEST_PACKAGE(DisassembleSPARCImpl));

namespace {

using namespace DisassembleSPARC;

std::string S(ROPE r) {
  std::string s;
  for (INT i = 0; r != nullptr && i < Rope::Size(r); i++) s.push_back(Rope::Fetch(r, i));
  return s;
}
ROPE R(const std::string &s) { return Rope::FromCString(s.c_str()); }

std::string Instr(uint32_t pc, uint32_t word, Registers regs = nullptr) {
  return S(DisassembleInstr(R(""), pc, word, SymbolAccess::Local(), regs));
}

struct Ran {
  std::string out;
  bool failed;
  std::string msg;
};
Ran Command(const std::string &line) {
  IO::STREAM out = IO::ROS();
  Commander::CommanderHandle cmd = CommanderOps::CreateFromStreams(IO::RIS(R("")), out, IO::ROS(), nullptr);
  Commander::CommandResult r = CommanderOps::ExecuteCommand(cmd, R(line));
  return {S(IO::RopeFromROS(out)), r.result == Commander::Failure(), S(r.msg)};
}

// A listing text: the mnemonic, operands from column 25, a comment from 45.
std::string L(const std::string &mn, const std::string &ops, const char *comment = nullptr) {
  std::string t = mn;
  t += t.size() >= 25 ? std::string(" ") : std::string(25 - t.size(), ' ');
  t += ops;
  if (comment != nullptr) t += (t.size() >= 45 ? std::string(" ") : std::string(45 - t.size(), ' ')) + "! " + comment;
  return t;
}

// Words decoded alone (no symbols at these addresses, a fresh table each).
TEST(DisassembleSPARC, HandCheckedWords) {
  struct Case {
    uint32_t word;
    std::string text;
  } cases[] = {
      {0x01000000, L("sethi", "&hi(0x00000000),%g0")},
      {0x03048D15, L("sethi", "&hi(0x12345400),%g1", "0x12345400")},
      {0x90102005, L("or", "%g0,5,%o0", "0x00000005")},
      {0xD2023FF8, L("ld", "[%o0-8],%o1")},
      {0xD2020000, L("ld", "[%o0],%o1")},
      {0xD2002064, L("ld", "[100],%o1 !??")},  // a known address that cannot be read
      {0xD2022000, L("ld", "[%o0+0],%o1")},
      {0xD282014A, L("lda", "[%o0+%o2] 10,%o1")},
      {0xD2222004, L("st", "%o1,[%o0+4]")},
      {0x81A81000, L(".dw", "0x81A81000")},  // op3 53, opf 0x80: not a comparison
      {0x81A00A24, L(".dw", "0x81A00A24")},  // op3 52 with a comparison's opf
      {0x81A80A24, L("fcmps", "%f0,%f4")},
      {0x99A10948, L("fmuld", "%f4,%f8,%f12")},
      {0x91A00124, L("fabss", "%f4,%f8")},
      {0x00001234, L(".dw", "0x00001234")},  // op2 0
      {0x9C4A7FFF, L("huh11", "%o1,-1,%o6")},
      {0x91D02005, L("ta", "5")},
      {0x93D2600A, L("tne", "%o1+10")},
      {0x81C7E008, L("jmpl", "%i7,8,%g0")},
      {0xE1E00000, L("???", "0xE1E00000")},  // op3 60 of a load or store
      {0xC1022008, L("ldf", "[%o0+8],%f0")},
      {0x1FC00004, L("cbicc", "0xF,0x00001010")},
      {0x22800004, L("be,a", "0x00001010")},
      {0x10BFFFFF, L("ba", "0x00000FFC")},
      {0xFFFFFFFF, L("???", "0xFFFFFFFF")},
  };
  for (const Case &c : cases) EXPECT_EQ(Instr(0x1000, c.word), c.text) << std::hex << c.word;
}

// Values flow down a listing's shared table.
TEST(DisassembleSPARC, RegisterTracking) {
  Registers r = NewRegisters();
  struct Step {
    uint32_t word;
    std::string text;
  } steps[] = {
      {0x40000002, L("call", "0x00002008", "")},  // to pc + 8: %o7 := pc
      {0x9003E008, L("add", "%o7,8,%o0", "0x00002008")},
      {0x23200000, L("sethi", "&hi(0x80000000),%l1", "0x80000000")},
      {0xA53C601F, L("sra", "%l1,31,%l2", "0xFFFFFFFF")},
      {0xA12C6004, L("sll", "%l1,4,%l0", "0x00000000")},
      {0xA134A001, L("srl", "%l2,1,%l0", "0x7FFFFFFF")},
      {0xA0248011, L("sub", "%l2,%l1,%l0", "0x7FFFFFFF")},
      {0xA0A4A001, L("subcc", "%l2,1,%l0")},  // rd unknown after it
      {0xA2042001, L("add", "%l0,1,%l1")},
      {0x21000000, L("sethi", "&hi(0x00000000),%l0", "0x00000000")},
      {0xE2042010, L("ld", "[%l0+16],%l1 !??")},
  };
  uint32_t pc = 0x2000;
  for (const Step &s : steps) {
    EXPECT_EQ(Instr(pc, s.word, r), s.text) << std::hex << pc;
    pc += 4;
  }
  // Register arguments fill %i0 first.
  r->value[24] = 0x1234;
  r->known[24] = true;
  EXPECT_EQ(Instr(pc, 0x90062001, r), L("add", "%i0,1,%o0", "0x00001235"));
}

std::string Tool(std::vector<std::string> argv, const std::string &dir) {
  std::string out = dir + "/tool.out";
  std::vector<char *> v;
  for (std::string &a : argv) v.push_back(a.data());
  v.push_back(nullptr);
  KRT_Exec_Handle *h = KRT_Exec_Execve(nullptr, v[0], nullptr, "/dev/null", out.c_str(), 1, "/dev/null", v.data());
  if (h == nullptr) return "";
  int status = 0;
  KRT_Exec_Join(h, &status, nullptr, KRT_WAKE_FOREVER);
  std::ifstream f(out);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

struct Image {
  uintptr_t text = 0, data = 0;
  std::string linked;  // the same object linked at the loaded addresses
  bool ok = false;
};
// Assembles the listing source, loads its a.out form and links the object at
// the loaded addresses for the cross tools.
const Image &LoadedImage() {
  static Image img = [] {
    Image i;
    // Kept until the test main removes the process's temporaries: the image
    // lives as long as the program, and a static owner's destructor does not
    // run when the process ends by _exit.
    static const std::string dir = TestTemp::ProcessDir("dissparc");
    std::string o = dir + "/dis.o", aout = dir + "/dis.aout";
    Tool({"/usr/bin/sparc64-linux-gnu-as", "-W", "-32", "-Av8", "-o", o, SPARC_LISTING_SOURCE}, dir);
    Tool({"/usr/bin/python3", ELF2AOUT, o, aout}, dir);
    KRT_DataSource ds;
    if (KRT_IL_Lock(1, nullptr, KRT_WAKE_FOREVER) < 0) return i;
    KRT_Res r = KRT_DataSource_FromFileName(aout.c_str(), 0, 1, nullptr, &ds, nullptr, KRT_WAKE_FOREVER);
    if (r >= 0) r = KRT_IL_Load(ds, KRT_ILRdr_idSunADotOut, nullptr, nullptr, nullptr, nullptr, KRT_WAKE_FOREVER);
    if (r >= 0) r = KRT_IL_CommitLoads(nullptr, KRT_WAKE_FOREVER);
    if (r >= 0) {
      for (KRT_IL_LoadedSegment *s = KRT_IL_GetLastLoadedFile()->segments; s != nullptr; s = s->next) {
        if (s->index == KRT_IL_SegIndex_text) i.text = s->address;
        if (s->index == KRT_IL_SegIndex_data) i.data = s->address;
      }
    }
    KRT_IL_Unlock();
    char t[32], d[32];
    snprintf(t, sizeof t, "-Ttext=0x%lx", static_cast<unsigned long>(i.text));
    snprintf(d, sizeof d, "-Tdata=0x%lx", static_cast<unsigned long>(i.data));
    i.linked = dir + "/dis.out";
    Tool({"/usr/bin/sparc64-linux-gnu-ld", "-m", "elf32_sparc", t, d, "-e", "dis_start", o, "-o", i.linked},
         dir);
    i.ok = r >= 0 && i.text != 0 && access(i.linked.c_str(), R_OK) == 0;
    return i;
  }();
  return img;
}

bool HaveCrossTools() {
  for (const char *tool : {"/usr/bin/sparc64-linux-gnu-as", "/usr/bin/sparc64-linux-gnu-ld",
                           "/usr/bin/sparc64-linux-gnu-objdump", "/usr/bin/sparc64-linux-gnu-nm", "/usr/bin/python3"})
    if (access(tool, X_OK) != 0) return false;
  return true;
}

// Numbers in either form become decimal, blanks go, the stack and frame
// pointers take their plain names.
std::string Normal(std::string s) {
  s = std::regex_replace(s, std::regex(" "), "");
  s = std::regex_replace(s, std::regex("%sp"), "%o6");
  s = std::regex_replace(s, std::regex("%fp"), "%i6");
  s = std::regex_replace(s, std::regex("&hi\\("), "%hi(");
  s = std::regex_replace(s, std::regex("\\+-"), "-");
  s = std::regex_replace(s, std::regex("\\]\\((\\d+)\\)"), "]$1");
  std::string out;
  std::smatch m;
  while (std::regex_search(s, m, std::regex("0x([0-9A-Fa-f]+)"))) {
    out += m.prefix().str() + std::to_string(std::stoul(m[1].str(), nullptr, 16));
    s = m.suffix().str();
  }
  return out + s;
}

// objdump's line in this disassembler's terms: the synthetic forms it prints
// turned back into the instructions they stand for.  Empty: not comparable.
std::pair<std::string, std::string> Canonical(const std::string &mn, std::string ops) {
  if (std::regex_match(ops, std::regex("[0-9a-f]+"))) ops = "0x" + ops;  // a branch or call target
  ops = Normal(ops);
  size_t plus = ops.find('+');
  std::string a = plus == std::string::npos ? ops : ops.substr(0, plus);
  std::string b = plus == std::string::npos ? "0" : ops.substr(plus + 1);
  static const std::map<std::string, std::string> simple = {
      {"b", "ba"}, {"fb", "fba"}, {"unimp", ".dw"}};
  if (mn == "nop") return {"sethi", "%hi(0),%g0"};
  if (mn == "mov") return {"or", "%g0," + ops};
  if (mn == "clr") return {"or", "%g0,%g0," + ops};
  if (mn == "cmp") return {"subcc", ops + ",%g0"};
  if (mn == "tst") return {"orcc", "%g0," + ops + ",%g0"};
  if (mn == "ret") return {"jmpl", "%i7,8,%g0"};
  if (mn == "retl") return {"jmpl", "%o7,8,%g0"};
  if (mn == "restore" && ops.empty()) return {"restore", "%g0,%g0,%g0"};
  if (mn == "jmp") return {"jmpl", a + "," + b + ",%g0"};
  if (mn == "call" && ops[0] == '%') return {"jmpl", a + "," + b + ",%o7"};
  if (mn == "flush" || mn == "rett") return {mn == "flush" ? "iflush" : "rett", a + "," + b + ",%g0"};
  if (mn == "rd") {
    size_t c = ops.find(',');
    return {"rd" + ops.substr(1, c - 1), "%g0,%g0," + ops.substr(c + 1)};
  }
  if (mn == "wr") {
    size_t c = ops.rfind(',');
    std::string src = ops.substr(0, c);
    if (src.find(',') == std::string::npos) src += ",0";
    return {"wr" + ops.substr(c + 2), src + ",%g0"};
  }
  // Floating-point and coprocessor registers of loads and stores, and the
  // coprocessor forms, print differently; the hand-checked words cover them.
  if (std::regex_search(ops, std::regex("%(f|c)[0-9sq]")) && mn.rfind("f", 0) != 0) return {};
  if (mn.rfind("cb", 0) == 0 || mn.rfind("cpop", 0) == 0) return {};
  auto s = simple.find(mn);
  return {s == simple.end() ? mn : s->second, ops};
}

TEST(DisassembleSPARC, ListingAgreesWithCrossObjdump) {
  if (!HaveCrossTools()) GTEST_SKIP() << "the SPARC cross binutils are not installed (binutils-sparc64-linux-gnu)";
  const Image &img = LoadedImage();
  ASSERT_TRUE(img.ok);
  TestTemp::Dir dir("dissparcobj");
  std::istringstream dump(Tool({"/usr/bin/sparc64-linux-gnu-objdump", "-d", img.linked}, dir.path()));
  // objdump: address -> mnemonic and operands.
  std::map<uintptr_t, std::pair<std::string, std::string>> want;
  std::regex line("^ *([0-9a-f]+):\t(?:[0-9a-f]{2} ){4}\t([^ \t]+) *([^\t]*)");
  for (std::string l; std::getline(dump, l);) {
    std::smatch m;
    if (!std::regex_search(l, m, line)) continue;
    std::string ops = std::regex_replace(m[3].str(), std::regex(" *<.*>$"), "");
    want[std::stoul(m[1].str(), nullptr, 16)] = {m[2].str(), ops};
  }
  ASSERT_GT(want.size(), 150u);
  IO::STREAM out = IO::ROS();
  DisassembleProc(out, img.text, CARD(want.size() * 4), SymbolAccess::Local(), nullptr, nullptr);
  std::istringstream listing(S(IO::RopeFromROS(out)));
  size_t compared = 0;
  for (std::string l; std::getline(listing, l);) {
    if (l.size() < 21 || l.compare(0, 2, "0x") != 0) continue;
    uintptr_t a = std::stoul(l.substr(2, 8), nullptr, 16);
    std::string body = l.substr(21);
    // objdump leaves out the annotation of an unreadable load and a zero
    // immediate after a base register.
    body = std::regex_replace(body, std::regex(" !\\?\\?$"), "");
    body = std::regex_replace(body, std::regex("\\+0\\]"), "]");
    size_t bang = body.find("! ");
    if (bang != std::string::npos) body = body.substr(0, bang);
    while (!body.empty() && body.back() == ' ') body.pop_back();
    size_t sp = body.find(' ');
    std::string mn = body.substr(0, sp), ops = sp == std::string::npos ? "" : Normal(body.substr(sp));
    auto w = want.find(a);
    ASSERT_NE(w, want.end()) << l;
    std::pair<std::string, std::string> c = Canonical(w->second.first, w->second.second);
    if (c.first.empty()) continue;
    EXPECT_EQ(mn, c.first) << l << "\n objdump: " << w->second.first << " " << w->second.second;
    EXPECT_EQ(ops, c.second) << l << "\n objdump: " << w->second.first << " " << w->second.second;
    compared++;
  }
  EXPECT_GT(compared, 150u);
}

TEST(DisassembleSPARC, NamesAndAddressesAgreeWithCrossNm) {
  if (!HaveCrossTools()) GTEST_SKIP() << "the SPARC cross binutils are not installed (binutils-sparc64-linux-gnu)";
  const Image &img = LoadedImage();
  ASSERT_TRUE(img.ok);
  TestTemp::Dir dir("dissparcnm");
  std::istringstream nm(Tool({"/usr/bin/sparc64-linux-gnu-nm", img.linked}, dir.path()));
  int checked = 0;
  for (std::string l; std::getline(nm, l);) {
    std::istringstream f(l);
    std::string value, kind, name;
    if (!(f >> value >> kind >> name) || kind != "T") continue;
    char addr[32];
    snprintf(addr, sizeof addr, "0x%08lx", std::stoul(value, nullptr, 16));
    Ran pc = Command("PCFromSymbol " + name);
    EXPECT_FALSE(pc.failed) << pc.msg;
    EXPECT_EQ(pc.out, "dis." + name + "\n" + addr + "\n");
    // An address inside the procedure names its start.
    Ran sym = Command(std::string("SymbolFromPC ") + addr);
    EXPECT_EQ(sym.out, "dis." + name + "\n");
    Ran inside = Command("SymbolFromPC " + std::to_string(std::stoul(value, nullptr, 16) + 4));
    EXPECT_EQ(inside.out, "dis." + name + "\n");
    checked++;
  }
  EXPECT_EQ(checked, 2);
}

TEST(DisassembleSPARC, Commands) {
  if (!HaveCrossTools()) GTEST_SKIP() << "the SPARC cross binutils are not installed (binutils-sparc64-linux-gnu)";
  const Image &img = LoadedImage();
  ASSERT_TRUE(img.ok);
  char start[32];
  snprintf(start, sizeof start, "0x%lx", static_cast<unsigned long>(img.text));
  auto lines = [](const std::string &s) {
    int n = 0;
    for (char c : s) n += c == '\n';
    return n;
  };
  // A count of 0 or above 100000: 200 bytes and ". . .".
  for (const char *count : {"0", "100001"}) {
    Ran r = Command(std::string("AbsDisassemble ") + start + " " + count);
    EXPECT_FALSE(r.failed) << r.msg;
    EXPECT_EQ(lines(r.out), 1 + 50 + 1) << count;
    EXPECT_NE(r.out.find("\n. . .\n"), std::string::npos) << count;
  }
  Ran eight = Command(std::string("AbsDisassemble ") + start + " 8");
  EXPECT_EQ(eight.out.substr(0, eight.out.find('\n')), "dis.dis_start");
  EXPECT_EQ(lines(eight.out), 3);
  // The call at +4 names its target in the comment.
  EXPECT_NE(eight.out.find("! dis.dis_leaf\n"), std::string::npos) << eight.out;
  // Register arguments: %i0 set by the first one; a ninth exceeds the limit.
  std::string regs = std::string("AbsDisassemble ") + start + " 4 1 2 3 4 5 6 7 8";
  EXPECT_FALSE(Command(regs).failed);
  const char *absDoc = "<startPC> <nBytes> [i0 [i1 [i2 [i3 [i4 [i5 [i6 [i7]]]]]]]]--- Disassemble from anywhere in memory";
  struct Case {
    std::string line, msg;
  } cases[] = {
      {regs + " 9", absDoc},
      {"AbsDisassemble 12", absDoc},
      {"AbsDisassemble 0xzz 4", absDoc},
      {std::string("AbsDisassemble ") + start + " 4 1 x", "Syntax error in contents (x) of register i1"},
      {"Disassemble", "<cprocname>|<pc> [i0 [i1 [i2 [i3 [i4 [i5 [i6 [i7]]]]]]]]--- Disassemble from memory"},
      {"Disassemble nosuch.dis_thing", "undefined: nosuch.dis_thing"},
      {"SymbolFromPC 12x", "invalid pc: 12x"},
      {"SymbolFromPC", "Shows the c-procedure name for a given pc: SymbolFromPC <cprocname>|<pc>"},
      {"PCFromSymbol", "Shows the address for a given procedure: PCFromSymbol <cprocname>|<pc>"},
      {"AbsDisassemble 16 4", "<<< Address Fault at 0x00000010 >>>"},
  };
  for (const Case &c : cases) {
    Ran r = Command(c.line);
    EXPECT_TRUE(r.failed) << c.line;
    EXPECT_EQ(r.msg, c.msg) << c.line;
  }
  // Disassemble by name lists the procedure up to the next symbol's bracket.
  Ran leaf = Command("Disassemble dis_leaf");
  EXPECT_FALSE(leaf.failed) << leaf.msg;
  EXPECT_NE(leaf.out.find(": 81C3E008 jmpl %o7,8,%g0\n"), std::string::npos) << leaf.out;
}

}  // namespace
