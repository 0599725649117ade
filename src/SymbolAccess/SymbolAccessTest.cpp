// The local symbol access against the host's own tools: nm and addr2line
// on the test program and on a shared object it loads, relocated by the
// load bias that /proc/self/maps shows.

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ClientRun.h"
#include "IO.h"
#include "KRT_Exec.h"
#include "KRT_IL.h"
#include "SymbolAccess.h"
#include "SymbolAccessLocalPrivate.h"
#include "TestTempDir.h"
#include "ZM_TestPackages.h"

namespace {
// The kernel's loader and exec server, as the program's start sets them up.
void StartKernel() {
  KRT_IL_Setup();
  KRT_IL_Run();
  KRT_Exec_Setup();
}
}  // namespace

ZM_TEST_PACKAGES(ZM_TestPackage{"Kernel", nullptr, &StartKernel}, ZM_TEST_PACKAGE(SymbolAccessLocalImpl));

namespace {

using namespace SymbolAccess;

std::string S(ROPE r) {
  std::string s;
  for (INT i = 0; r != nullptr && i < Rope::Size(r); i++) s.push_back(Rope::Fetch(r, i));
  return s;
}
ROPE R(const std::string &s) { return Rope::FromCString(s.c_str()); }

// Runs a host program through the exec server; its standard output.
std::string Run(std::vector<std::string> argv) {
  TestTemp::Dir dir("symtest");
  std::string out = dir.path() + "/out";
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

std::string RunTool(std::vector<std::string> argv) { return Run(std::move(argv)); }

std::string Self() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// The load bias of a file: the start of its mapping at offset 0.
uintptr_t BiasOf(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long lo, hi, off, ino;
    unsigned maj, min;
    if (sscanf(line.c_str(), "%lx-%lx %*s %lx %x:%x %lu", &lo, &hi, &off, &maj, &min, &ino) == 6 && off == 0 &&
        ino == st.st_ino)
      return lo;
  }
  return 0;
}

struct NmSym {
  uintptr_t value;
  char kind;
  std::string name;
};
std::vector<NmSym> Nm(const std::string &path, bool demangle) {
  std::vector<std::string> argv = {"/usr/bin/nm", "-p"};
  if (demangle) argv.push_back("-C");
  argv.push_back(path);
  std::istringstream in(Run(argv));
  std::vector<NmSym> v;
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 20 || line[16] != ' ' || line[18] != ' ' || !isxdigit((unsigned char)line[0])) continue;
    v.push_back({uintptr_t(std::stoull(line.substr(0, 16), nullptr, 16)), line[17], line.substr(19)});
  }
  return v;
}

bool IsFunction(const NmSym &s) { return s.kind == 'T' || s.kind == 't'; }

// Checks n functions of a file: the symbols at each address, the brackets of
// an address inside, and addr2line's function name.
void CheckFunctions(const std::string &path, size_t n, const std::string &mustContain) {
  uintptr_t bias = BiasOf(path);
  ASSERT_NE(bias, 0u) << path;
  std::vector<NmSym> raw = Nm(path, false), dem = Nm(path, true);
  ASSERT_EQ(raw.size(), dem.size());
  ASSERT_FALSE(raw.empty());
  std::set<uintptr_t> kept;
  for (const NmSym &s : raw)
    if (SymbolAccessLocalPrivate::KeptKind(s.kind) && s.value != 0) kept.insert(s.value);
  std::map<uintptr_t, int> count;
  for (const NmSym &s : raw)
    if (SymbolAccessLocalPrivate::KeptKind(s.kind)) count[s.value]++;
  size_t checked = 0;
  Handle h = Local();
  std::vector<std::string> a2lArgs = {"/usr/bin/addr2line", "-f", "-C", "-e", path}, a2lWant;
  for (size_t i = 0; i < raw.size() && checked < n; i++) {
    const NmSym &s = raw[i], &d = dem[i];
    if (!IsFunction(s) || s.value == 0 || d.name.find(mustContain) == std::string::npos) continue;
    if (d.name.find_first_of("<{[") != std::string::npos || d.name.find("operator") != std::string::npos) continue;
    auto next = kept.upper_bound(s.value);
    if (next == kept.end() || *next - s.value < 2) continue;
    uintptr_t a = s.value + bias;
    SymbolsResult syms = GetSymbolsForAddress(h, a);
    EXPECT_EQ(syms.msg, nullptr) << S(syms.msg);
    bool named = false;
    int entries = 0;
    for (SymbolList l = syms.symbols; l != nullptr; l = l->rest, entries++)
      named |= S(FullName(l->first)) == d.name && S(l->first->name) == s.name;
    EXPECT_TRUE(named) << d.name;
    EXPECT_EQ(entries, count[s.value]) << d.name;
    Brackets b = GetAddressBrackets(h, a + 1);
    EXPECT_EQ(b.lo, a) << d.name;
    EXPECT_EQ(b.hi, *next + bias) << d.name;
    char rel[32];
    snprintf(rel, sizeof rel, "0x%lx", (unsigned long)s.value);
    a2lArgs.push_back(rel);
    a2lWant.push_back(d.name);
    // The printed form is the name without its parameter list.
    for (SymbolList l = syms.symbols; l != nullptr; l = l->rest) {
      std::string plain = S(PlainName(l->first)), full = S(FullName(l->first));
      EXPECT_EQ(full.compare(0, plain.size(), plain), 0) << full;
      if (plain != full) {  // C names print as they are
        EXPECT_EQ(full[plain.size()], '(') << full;
      }
    }
    checked++;
  }
  EXPECT_EQ(checked, n);
  // addr2line: two lines per address, the function's name first.
  std::istringstream a2l(Run(a2lArgs));
  for (const std::string &want : a2lWant) {
    std::string fn, where;
    std::getline(a2l, fn);
    std::getline(a2l, where);
    EXPECT_EQ(fn, want);
  }
}

TEST(SymbolAccess, ProgramFunctionsAgreeWithNmAndAddr2line) { CheckFunctions(Self(), 50, "::"); }

KRT_Res LoadFile(const char *path) {
  KRT_DataSource ds;
  KRT_Res r = KRT_IL_Lock(1, nullptr, KRT_WAKE_FOREVER);
  if (r < 0) return r;
  r = KRT_DataSource_FromFileName(path, 0, 1, nullptr, &ds, nullptr, KRT_WAKE_FOREVER);
  if (r >= 0) r = KRT_IL_Load(ds, 0, nullptr, nullptr, nullptr, nullptr, KRT_WAKE_FOREVER);
  if (r >= 0) r = KRT_IL_CommitLoads(nullptr, KRT_WAKE_FOREVER);
  else KRT_IL_AbortLoads(nullptr, KRT_WAKE_FOREVER);
  KRT_IL_Unlock();
  return r;
}

TEST(SymbolAccess, SharedObjectFunctionsAgreeWithNmAndAddr2line) {
  // Loaded once for the process: a run again (--gtest_repeat) finds its
  // symbols read already, and only the first run sees the read.
  static bool loaded = false;
  const bool firstRun = !loaded;
  if (!loaded) {
    ASSERT_GE(LoadFile(SYMBOL_TEST_LIB), 0);
  }
  loaded = true;
  IO::STREAM trace = IO::ROS();
  SymbolAccessLocalPrivate::SetTraceStream(trace);
  CheckFunctions(SYMBOL_TEST_LIB, 20, "SymbolTestLib");
  SymbolAccessLocalPrivate::SetTraceStream(nullptr);
  // The object's symbols were read once: the first address between the
  // program's symbols and another file's went to the loader's walk.
  std::string t = S(IO::RopeFromROS(trace));
  size_t first = t.find(" GetSymbolsViaNM[");
  if (firstRun) {
    EXPECT_NE(first, std::string::npos) << t;
    EXPECT_NE(t.find(std::string("Starting /usr/bin/nm -p ") + SYMBOL_TEST_LIB), std::string::npos) << t;
  }
  EXPECT_EQ(t.find(" GetSymbolsViaNM[", first == std::string::npos ? 0 : first + 1), std::string::npos) << t;
  // Its file information names the file.
  SymbolsResult s = FindMatchingSymbols(Local(), R("SymbolTestLibFunction07"));
  ASSERT_NE(s.symbols, nullptr);
  FileInfo fi = GetFileInfo(Local(), s.symbols->first->fileNumber);
  ASSERT_NE(fi, nullptr);
  EXPECT_EQ(S(fi->name), SYMBOL_TEST_LIB);
  EXPECT_EQ(S(Atom::GetPName(fi->format)), "dlopenSunELF");
  EXPECT_EQ(fi->base, BiasOf(SYMBOL_TEST_LIB));
}

TEST(SymbolAccess, ListerLinesInEitherRadix) {
  struct Case {
    const char *text;
    INT radix;
    const char *want;  // "number kind name;" per entry
  } cases[] = {
      {"0000000000001a2f T Foo\n", 16, "6703 T Foo;"},
      {"0000000000001A2F t bar baz\n", 16, "6703 t bar;"},
      {"1234 D data\n", 10, "1234 D data;"},
      {"12a4 D data\n", 10, ""},         // a letter the radix refuses
      {"12a4 D data\n", 16, "4772 D data;"},
      {"T atStart\n", 16, "0 T atStart;"},  // a line starting with the kind
      {"  10 T* star\n", 16, "16 T star;"},
      {"                 U undefined\n\n\t\n", 16, "0 U undefined;"},
      {"20 TT two\n10 t last", 16, "16 t last;"},  // no newline at the end
      {"#comment line\n30 T x\n", 16, "48 T x;"},
  };
  for (const Case &c : cases) {
    std::string got;
    auto deliver = [&](uint64_t n, CHAR k, const std::string &name) {
      got += std::to_string(n) + " " + k + " " + name + ";";
    };
    SymbolAccessLocalPrivate::ListerParser p(c.radix, deliver);
    // Fed in pieces, as the reads of the pipe come.
    std::string t = c.text;
    p.Feed(t.data(), t.size() / 2);
    p.Feed(t.data() + t.size() / 2, t.size() - t.size() / 2);
    p.End();
    EXPECT_EQ(got, c.want) << c.text;
  }
}

SymbolEntry Entry(uintptr_t value, const char *name, INT file) {
  SymbolEntry e = ZM::New<SymbolEntryRep>();
  e->value = value;
  e->kind = 'T';
  e->name = R(name);
  e->fileNumber = file;
  return e;
}

TEST(SymbolAccess, TwinsEmptyNamesAndPatterns) {
  // Entries of a file number no loaded file has, at values no segment holds,
  // named unlike the symbols of the images the other tests load.
  // The index is the process's: entered once, also when run again.
  constexpr uintptr_t kBase = 0x7e0000000000;
  static bool inserted = false;
  if (!inserted) {
    inserted = true;
    SymbolAccessLocalPrivate::Insert(Entry(kBase, "twintestTwinA", 4000));
    SymbolAccessLocalPrivate::Insert(Entry(kBase, "twintestTwinB", 4000));
    SymbolAccessLocalPrivate::Insert(Entry(kBase + 64, "", 4000));
    SymbolAccessLocalPrivate::Insert(Entry(kBase + 128, "twintestLast", 4000));
  }
  Handle h = Local();
  SymbolsResult twins = GetSymbolsForAddress(h, kBase);
  ASSERT_NE(twins.symbols, nullptr);
  ASSERT_NE(twins.symbols->rest, nullptr);
  EXPECT_EQ(S(twins.symbols->first->name), "twintestTwinB");  // the last inserted first
  EXPECT_EQ(S(twins.symbols->rest->first->name), "twintestTwinA");
  SymbolsResult empty = GetSymbolsForAddress(h, kBase + 64);
  ASSERT_NE(empty.symbols, nullptr);
  EXPECT_EQ(Rope::Size(empty.symbols->first->name), 0);
  Brackets b = GetAddressBrackets(h, kBase + 70);
  EXPECT_EQ(b.lo, kBase + 64);
  EXPECT_EQ(b.hi, kBase + 128);
  EXPECT_EQ(b.msg, nullptr);
  struct Case {
    const char *pattern;
    size_t count;
  } cases[] = {{"twintestTwinA", 1}, {"twintestTwin*", 2}, {"twintest*", 3}, {"twintestTwin", 0}, {"*estLas*", 1}};
  for (const Case &c : cases) {
    size_t n = 0;
    for (SymbolList l = FindMatchingSymbols(h, R(c.pattern)).symbols; l != nullptr; l = l->rest) n++;
    EXPECT_EQ(n, c.count) << c.pattern;
  }
  // "*" gives every named symbol, and never the empty name.
  size_t all = 0;
  bool anyEmpty = false;
  for (SymbolList l = FindMatchingSymbols(h, R("*")).symbols; l != nullptr; l = l->rest) {
    all++;
    anyEmpty |= Rope::Size(l->first->name) == 0;
  }
  EXPECT_GT(all, 1000u);
  EXPECT_FALSE(anyEmpty);
}

TEST(SymbolAccess, AddressesOutsideEverything) {
  Handle h = Local();
  ASSERT_NE(GetSymbolsForAddress(h, reinterpret_cast<uintptr_t>(&ZM_run_SymbolAccessLocalImpl)).symbols, nullptr);
  EXPECT_EQ(GetSegmentForAddress(h, 16), nullptr);
  EXPECT_EQ(GetModuleForAddress(h, 16), nullptr);
  EXPECT_EQ(GetModuleForAddress(h, 0), nullptr);
  Brackets b = GetAddressBrackets(h, 16);
  EXPECT_EQ(b.lo, 0u);
  EXPECT_GT(b.hi, 16u);
  EXPECT_NE(GetSymbolsForAddress(h, b.hi).symbols, nullptr);  // the least known symbol
  EXPECT_EQ(GetSymbolsForAddress(h, 16).symbols, nullptr);
}

TEST(SymbolAccess, FetchWord) {
  Handle h = Local();
  static uintptr_t word = 0x1122334455667788u;
  FetchWordResult r = FetchWord(h, reinterpret_cast<uintptr_t>(&word));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.word, word);
  r = FetchWord(h, reinterpret_cast<uintptr_t>(&word) + 4);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.word, 0u);
  void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  r = FetchWord(h, reinterpret_cast<uintptr_t>(page));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.word, 0u);
  munmap(page, 4096);
  r = FetchWord(h, reinterpret_cast<uintptr_t>(page));
  EXPECT_FALSE(r.ok);
}

TEST(SymbolAccess, UNameAndInterfaceSlots) {
  UNameInfo u = UName(Local());
  EXPECT_EQ(S(u.sysName), "Linux");
  EXPECT_EQ(S(u.handleKind), "local");
  EXPECT_EQ(S(u.machine), "x86_64");
  EXPECT_EQ(GetInterfaceSlot(Local(), R("NoSuchInterface"), R("Nothing")), nullptr);
  EXPECT_EQ(Local(), Local());
}

// Every unit of the client-run order that is built has its run entry among
// the matches of "ZM_run_*" (C and C++ linkage alike); the pending ones are
// empty procedures of the order's own.
TEST(SymbolAccess, RunEntriesOfEveryUnit) {
  Handle h = Local();
  std::set<std::string> names;
  for (SymbolList l = FindMatchingSymbols(h, R("ZM_run_*")).symbols; l != nullptr; l = l->rest)
    names.insert(S(PlainName(l->first)));
  size_t built = 0;
  for (size_t i = 0; i < ClientRun::kOrderCount; i++) {
    const ClientRun::Unit &u = ClientRun::kOrder[i];
    SymbolsResult at = GetSymbolsForAddress(h, reinterpret_cast<uintptr_t>(u.run));
    ASSERT_NE(at.symbols, nullptr) << u.name;
    std::string plain = S(PlainName(at.symbols->first));
    if (plain == std::string("(anonymous namespace)::ZM_run_") + u.name) continue;  // pending
    EXPECT_EQ(plain, std::string("ZM_run_") + u.name);
    EXPECT_TRUE(names.count(std::string("ZM_run_") + u.name)) << u.name;
    built++;
  }
  EXPECT_GE(built, 50u);
}

// A procedure of each of 30 modules answers its module: the last function
// before a module's install entry belongs to that module.
TEST(SymbolAccess, ModuleOfAFunctionOfEachModule) {
  std::string self = Self();
  uintptr_t bias = BiasOf(self);
  std::vector<NmSym> raw = Nm(self, false), dem = Nm(self, true);
  std::vector<std::pair<uintptr_t, std::string>> funcs;  // value, demangled name
  for (size_t i = 0; i < raw.size(); i++)
    if (IsFunction(raw[i])) funcs.push_back({raw[i].value, dem[i].name});
  std::sort(funcs.begin(), funcs.end());
  Handle h = Local();
  size_t checked = 0;
  for (size_t i = 1; i < funcs.size() && checked < 30; i++) {
    const std::string &n = funcs[i].second;
    if (n.rfind("ZM_install_", 0) != 0) continue;
    const std::string &prev = funcs[i - 1].second;
    if (prev.find("ZM_") != std::string::npos || prev.find('<') != std::string::npos) continue;
    std::string module = n.substr(11);
    uintptr_t a = funcs[i - 1].first + bias;
    for (int again = 0; again < 2; again++) {  // the second through the module cache
      EXPECT_EQ(S(GetModuleForAddress(h, a)), module) << prev;
      EXPECT_EQ(S(GetModuleForAddress(h, a + 1)), module) << prev;
    }
    checked++;
  }
  EXPECT_EQ(checked, 30u);
}

TEST(SymbolAccess, LookupExternalNameAsksTheLoader) {
  // The host linker's answer for the program, found in the C library.
  SymbolList l = LookupExternalName(Local(), R("malloc"));
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->first->value, reinterpret_cast<uintptr_t>(&malloc));
  EXPECT_EQ(l->first->kind, 'T');
  EXPECT_EQ(S(l->first->name), "malloc");
  EXPECT_EQ(LookupExternalName(Local(), R("symtestNoSuchName")), nullptr);
}


// A SPARC a.out image the test loads: its symbols are those the loader
// entered for it, which are the cross tools' nm symbols at the loaded
// segments (globals as they are, a local label with a ".").
TEST(SymbolAccess, SparcImageSymbolsAgreeWithItsNm) {
  for (const char *tool : {"/usr/bin/sparc64-linux-gnu-as", "/usr/bin/sparc64-linux-gnu-nm", "/usr/bin/python3"})
    if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed (binutils-sparc64-linux-gnu)";
  TestTemp::Dir dir("symsparc");
  std::string elf = dir.path() + "/symbols.elf", aout = dir.path() + "/symbols.aout";
  RunTool({"/usr/bin/sparc64-linux-gnu-as", "-32", "-o", elf, SYMBOL_SPARC_SOURCE});
  RunTool({"/usr/bin/python3", SYMBOL_FIXTURES "/elf2aout.py", elf, aout});
  ASSERT_EQ(access(aout.c_str(), R_OK), 0);
  KRT_DataSource ds;
  ASSERT_GE(KRT_IL_Lock(1, nullptr, KRT_WAKE_FOREVER), 0);
  KRT_Res r = KRT_DataSource_FromFileName(aout.c_str(), 0, 1, nullptr, &ds, nullptr, KRT_WAKE_FOREVER);
  if (r >= 0) r = KRT_IL_Load(ds, KRT_ILRdr_idSunADotOut, nullptr, nullptr, nullptr, nullptr, KRT_WAKE_FOREVER);
  if (r >= 0) r = KRT_IL_CommitLoads(nullptr, KRT_WAKE_FOREVER);
  KRT_IL_LoadedFile *f = KRT_IL_GetLastLoadedFile();
  uintptr_t text = 0, data = 0;
  for (KRT_IL_LoadedSegment *s = f->segments; s != nullptr; s = s->next) {
    if (s->index == KRT_IL_SegIndex_text) text = s->address;
    if (s->index == KRT_IL_SegIndex_data) data = s->address;
  }
  INT file = f->seqNum;
  KRT_IL_Unlock();
  ASSERT_GE(r, 0);
  ASSERT_NE(text, 0u);
  Handle h = Local();
  size_t checked = 0;
  std::istringstream in(RunTool({"/usr/bin/sparc64-linux-gnu-nm", elf}));
  for (std::string line; std::getline(in, line);) {
    std::istringstream l(line);
    std::string value, kind, name;
    if (!(l >> value >> kind >> name)) continue;
    uintptr_t base = kind == "T" || kind == "t" ? text : kind == "D" || kind == "d" ? data : 0;
    if (base == 0) continue;
    std::string want = kind == "t" ? "." + name : name;
    uintptr_t a = base + std::stoul(value, nullptr, 16);
    bool found = false;
    for (SymbolList s = GetSymbolsForAddress(h, a).symbols; s != nullptr; s = s->rest)
      found |= S(s->first->name) == want && s->first->fileNumber == file &&
               s->first->kind == (kind == "D" || kind == "d" ? 'D' : 'T');
    EXPECT_TRUE(found) << line;
    checked++;
  }
  EXPECT_EQ(checked, 4u);
  FileInfo fi = GetFileInfo(h, file);
  ASSERT_NE(fi, nullptr);
  EXPECT_EQ(S(Atom::GetPName(fi->format)), "sunADotOut");
  EXPECT_EQ(GetModuleForAddress(h, text), nullptr);  // no module entries in it
}

}  // namespace
