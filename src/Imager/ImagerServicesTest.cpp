// The Imager's error codes, switches and system services: code atoms, switch
// definitions, the hash, the prime moduli (against coreutils factor) and the
// file procedures with per-thread name translation.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "ImagerError.h"
#include "ImagerSwitches.h"
#include "ImagerSys.h"
#include "ProcessProps.h"
#include "SymTab.h"
#include "TestTempDir.h"

namespace {

ROPE R(const char *s) { return Rope::FromCString(s); }
Atom::ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }
// Copies the characters out so that ropes compare by content; a plain comparison of two ROPE
// values compares the references.
std::string S(ROPE r) {
  std::string s;
  for (INT i = 0; i < Rope::Size(r); i++) s += Rope::Fetch(r, i);
  return s;
}

// Atoms of the same name are the same object, so comparing references is enough here. Codes
// without a name give nil, even far beyond the table as with 100000, and the count over 0 to 255
// catches a name added or dropped by accident.
TEST(ImagerError, CodeAtoms) {
  const struct {
    CARD code;
    const char *name;
  } named[] = {{0, "ok"}, {9, "numericalInstability"}, {73, "illegalTransformation"},
               {103, "unimplemented"}, {120, "squareEndOnStrokeOfZeroLength"},
               {160, "copySensitive"}};
  for (auto n : named) EXPECT_EQ(ImagerError::AtomFromErrorCode(n.code), A(n.name)) << n.code;
  for (CARD c : {11u, 29u, 52u, 78u, 86u, 104u, 125u, 141u, 255u, 100000u})
    EXPECT_EQ(ImagerError::AtomFromErrorCode(c), nullptr) << c;
  int codes = 0;
  for (CARD c = 0; c < 256; c++) codes += ImagerError::AtomFromErrorCode(c) != nullptr;
  EXPECT_EQ(codes, 67);
}

TEST(ImagerError, WarningResumesErrorUnwinds) {
  bool after = false;
  ZM::Catch(
      [&] {
        // The line after this one is reached only if the handler's resume makes RaiseSignal
        // return, which is what the flag proves.
        ZM::RaiseSignal(Imager::Warning,
                        ImagerError::ErrorDesc{ImagerError::ErrorCode::saveRestoreMismatch, R("x"), nullptr});
        after = true;
      },
      [&](const ZM::Raised &r) { return r.Is(Imager::Warning) ? ZM::Resume() : ZM::Reject(); });
  EXPECT_TRUE(after);
  EXPECT_TRUE(ZM::Catches(Imager::Error, [] {
    ImagerError::RaiseError(ImagerError::ErrorCode::bug, "nothing");
  }));
}

// Runs the body and returns the letter carried by the given error, or 0 if the body ends without
// raising it. Other signals are rejected and pass to the caller.
CHAR RaisedLetter(const ZM::ErrorOf<CHAR> &e, Rope::ProcRef<void()> body) {
  CHAR letter = 0;
  ZM::Catch([&] { body(); },
             [&](const ZM::Raised &r) {
               if (const CHAR *c = r.ArgsOf(e)) {
                 letter = *c;
                 return ZM::UnwindWith(1);
               }
               return ZM::Reject();
             });
  return letter;
}

TEST(ImagerSwitches, DefineDescribeSet) {
  using namespace ImagerSwitches;
  Atom::ATOM key = A("fontdirectory");
  ROPE dflt = R("/imagerfonts/");
  // The switch table is shared by the whole process, so whatever switch 5 held is kept for
  // restoring.
  const Description before = Describe(5);  // the module's own, put back below
  EXPECT_EQ(Define(5, key, R("Path for imager font lookup"), dflt), 5);
  Set(5, key, R("/elsewhere/"));
  EXPECT_EQ(S(static_cast<ROPE>(values[5])), "/elsewhere/");
  // Defining again with the same key is no conflict: it puts the default back in place of
  // "/elsewhere/" and replaces the description.
  EXPECT_EQ(Define(5, key, R("again"), dflt), 5);  // resets the value
  EXPECT_EQ(values[5], dflt);
  // The error names the switch by letter: 'f' is 'a' + 5, and 'z' below is 'a' + 25. Neither
  // refused call changes the value.
  EXPECT_EQ(RaisedLetter(KeyConflict, [&] { Define(5, A("other"), nullptr, nullptr); }), 'f');
  EXPECT_EQ(RaisedLetter(KeyMismatch, [&] { Set(5, A("wrong"), R("x")); }), 'f');
  EXPECT_EQ(values[5], dflt);
  Description d = Describe(5);
  EXPECT_EQ(d.key, key);
  EXPECT_EQ(d.defaultValue, dflt);
  EXPECT_EQ(S(d.doc), "again");
  if (before.key != nullptr) {
    // Define resets the value to the default, so the saved value has to be set after it.
    Define(5, before.key, before.doc, before.defaultValue);
    Set(5, before.key, before.value);
  }
  // Nothing undefines a switch: switch 25 is free until this test's first run.
  static bool defined25 = false;
  if (!defined25) {
    EXPECT_EQ(Describe(25).key, nullptr);
  }
  defined25 = true;
  // On a repeated run "z1" is already the key and is accepted again; it is "z2" that conflicts
  // each time.
  EXPECT_EQ(RaisedLetter(KeyConflict, [&] {
              Define(25, A("z1"), nullptr, nullptr);
              Define(25, A("z2"), nullptr, nullptr);
            }), 'z');
}

TEST(ImagerSys, RawHash) {
  const uint8_t abc[] = {0, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'};
  // An empty range hashes to 0, with or without a modulus.
  EXPECT_EQ(ImagerSys::RawHash(abc, 0, 0, 0), 0u);
  EXPECT_EQ(ImagerSys::RawHash(abc, 5, 0, 97), 0u);
  // Leading zero words add nothing: "abc" equals four zeros and "abc".
  EXPECT_EQ(ImagerSys::RawHash(abc, 0, 7, 0), ImagerSys::RawHash(abc, 4, 3, 0));
  EXPECT_NE(ImagerSys::RawHash(abc, 4, 3, 0), ImagerSys::RawHash(abc, 4, 2, 0));
  EXPECT_NE(ImagerSys::RawHash(abc, 4, 3, 0), 0x61626300u);  // mixed, not just added
  // An odd start offset; bytes 1 to 12 reach exactly to the last of the 13. A last argument of 0
  // means no reduction, and otherwise the result is the full hash modulo that number.
  CARD h = ImagerSys::RawHash(abc, 1, 12, 0);
  EXPECT_EQ(ImagerSys::RawHash(abc, 1, 12, 1009), h % 1009);
  EXPECT_TRUE(ZM::Catches(RuntimeError::ArithmeticFault, [&] { ImagerSys::RawHash(abc, -1, 3, 0); }));
  EXPECT_TRUE(ZM::Catches(RuntimeError::ArithmeticFault, [&] { ImagerSys::RawHash(abc, 0, -3, 0); }));
  // Only the low 32 bits are kept: 0x10000 times 0x10001 is 0x100010000, which leaves 0x10000. The
  // signed product below wraps in the same way.
  EXPECT_EQ(ImagerSys::LongMult(0x10000u, 0x10001u), 0x10000u);
  EXPECT_EQ(ImagerSys::Smul(-65536, 65537), -65536);
  EXPECT_TRUE(ImagerSys::checkForAbort);
}

TEST(ImagerSys, GoodModulusMatchesFactor) {
  const struct {
    CARD n, m;
  } fixed[] = {{0, 2}, {1, 2}, {2, 3}, {97, 97}, {100, 101}};
  // The answer is the first odd prime not below n, so 2 gives 3 and 100 gives 101; only 0 and 1
  // give 2.
  for (auto f : fixed) EXPECT_EQ(ImagerSys::GoodModulus(f.n), f.m) << f.n;
  // The fixed seed gives the same numbers on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::vector<CARD> ns, ms;
  for (int i = 0; i < 10000; i++) {
    CARD n = rng() % 2147483420u;
    ns.push_back(n);
    ms.push_back(ImagerSys::GoodModulus(n));
  }
  for (CARD n : {2147483420u, 2147483500u, 4294967295u}) {
    ns.push_back(n);
    ms.push_back(ImagerSys::GoodModulus(n));
  }
  // Every odd candidate from n up to the answer goes to factor: the answer
  // must be prime and every smaller candidate composite (downwards for the
  // top range).
  const TestTemp::Dir dir("imager_gm_");
  ASSERT_TRUE(dir.ok());
  std::string in = dir / "in", out = dir / "out";
  {
    // The inner block closes the stream, so the file is complete before factor reads it.
    std::ofstream f(in);
    for (size_t i = 0; i < ns.size(); i++) {
      if (ns[i] < 2147483420u) {
        // Even numbers are skipped as in the search itself: 100 starts at 101, while 97 starts at
        // 97.
        CARD start = ns[i] < 2 ? 2 : (ns[i] % 2 ? ns[i] : ns[i] + 1);
        if (ns[i] < 2) f << 2 << "\n";
        else for (CARD k = start; k <= ms[i]; k += 2) f << k << "\n";
      } else {
        // An answer above 2147483519, or an even one, is not written here and then fails the
        // lookup below.
        for (CARD k = 2147483519u; k >= ms[i]; k -= 2) f << k << "\n";
      }
    }
  }
  // The exit status is not reliable inside the thread world (children are
  // reaped elsewhere): the output appears by a rename once complete.
  std::system(("factor < " + in + " > " + out + ".part && mv " + out + ".part " + out).c_str());
  // Waits at most 600 times 50 ms, or 30 seconds.
  for (int i = 0; i < 600 && access(out.c_str(), R_OK) != 0; i++) usleep(50000);
  ASSERT_EQ(access(out.c_str(), R_OK), 0);
  std::map<CARD, bool> prime;
  std::ifstream f(out);
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream ls(line);
    std::string head;
    ls >> head;
    // A line reads like "15: 3 5"; the colon is cut from the head.
    CARD k = CARD(std::stoul(head.substr(0, head.size() - 1)));
    std::string a, b;
    ls >> a;
    // Prime means a single factor equal to the number itself: "97: 97" passes, while "15: 3 5" has
    // a second factor.
    prime[k] = !(ls >> b) && std::stoul(a) == k;
  }
  for (size_t i = 0; i < ns.size(); i++) {
    // Presence is tested first, because indexing the map would insert a missing number as not
    // prime.
    ASSERT_TRUE(prime.count(ms[i])) << ns[i];
    EXPECT_TRUE(prime[ms[i]]) << ns[i] << " -> " << ms[i];
    if (ns[i] >= 2 && ns[i] < 2147483420u) {
      for (CARD k = ns[i] % 2 ? ns[i] : ns[i] + 1; k < ms[i]; k += 2) {
        EXPECT_FALSE(prime[k]) << k;
      }
    }
  }
}

struct TempDir {
  TestTemp::Dir dir{"imager_sys_"};
  // Built from dir, so dir must be declared before it.
  std::string path = dir.path();
  std::string Write(const char *name, const char *text) {
    std::string p = path + "/" + name;
    // The temporary stream closes at the end of the statement, so the text is in the file when
    // Write returns.
    std::ofstream(p) << text;
    return p;
  }
};

TEST(ImagerSys, FileProcedures) {
  TempDir t;
  std::string a = t.Write("a.txt", "alpha"), b = t.Write("b.txt", "bravo!");
  // A missing input file gives nil and no error, unlike the output file that cannot be made below.
  EXPECT_EQ(ImagerSys::OpenInputFile(R((t.path + "/missing").c_str())), nullptr);
  EXPECT_EQ(ImagerSys::RopeFromFile(R((t.path + "/missing").c_str())), nullptr);
  EXPECT_EQ(S(ImagerSys::RopeFromFile(R(a.c_str()))), "alpha");
  IO::STREAM s = ImagerSys::OpenInputFile(R(a.c_str()));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(S(ImagerSys::StreamFileName(s)), a);
  EXPECT_NE(ImagerSys::StreamCreateDate(s), ImagerSys::nullDate);
  EXPECT_EQ(S(ImagerSys::RopeFromStream(s)), "alpha");
  // A file in place of a directory: the output cannot be made.
  std::string blocked = a + "/child";
  EXPECT_TRUE(ZM::Catches(ImagerSys::FileError, [&] { ImagerSys::OpenOutputFile(R(blocked.c_str())); }));
  IO::STREAM o = ImagerSys::OpenOutputFile(R((t.path + "/out.txt").c_str()));
  IO::PutRope(o, R("written"));
  // Closed before the file is read back, so that no text is left in a buffer.
  IO::Close(o);
  EXPECT_EQ(S(ImagerSys::RopeFromFile(R((t.path + "/out.txt").c_str()))), "written");
  ImagerSysExtras::FileInfo info = ImagerSysExtras::GetInfo(R(b.c_str()));
  EXPECT_EQ(info.bytes, 6);
  EXPECT_EQ(info.created, info.createdAgain);
  EXPECT_EQ(ImagerSysExtras::GetInfo(R((t.path + "/none").c_str())).bytes, -1);

  // Rope streams: the whole rope, from any position, and closed.
  IO::STREAM rs = IO::RIS(R("0123456789"));
  IO::SetIndex(rs, 5);
  EXPECT_EQ(S(ImagerSys::RopeFromStream(rs)), "0123456789");
  EXPECT_EQ(ImagerSys::StreamFileName(rs), nullptr);
  EXPECT_EQ(ImagerSys::StreamCreateDate(rs), ImagerSys::nullDate);

  // Per-thread name translation.
  SymTab::Ref table = SymTab::Create(17, true);
  SymTab::Store(table, R(a.c_str()), R(b.c_str()));
  // The value is a concatenation; a name with such an entry comes back untranslated.
  SymTab::Store(table, R("/not/flat"), Rope::Concat(R("/tmp/aaaaaaaaaaaaaaaaaaaa"), R("bbbbbbbbbbbbbbbbbbbb")));
  Atom::PropList props = Atom::PutPropOnList(nullptr, A("FileNameTranslation"), table);
  // The translation holds only while this body runs; after it the same name reads "alpha" again.
  ProcessProps::AddPropList(props, [&] {
    EXPECT_EQ(S(ImagerSys::RopeFromFile(R(a.c_str()))), "bravo!");
    EXPECT_EQ(S(ImagerSys::TranslateName(R("/not/flat"))), "/not/flat");
    // Six bytes are those of "bravo!"; "alpha" would give 5, so GetInfo translates names too.
    EXPECT_EQ(ImagerSysExtras::GetInfo(R(a.c_str())).bytes, 6);
  });
  EXPECT_EQ(S(ImagerSys::RopeFromFile(R(a.c_str()))), "alpha");

  // A relative name under a working directory.
  ROPE got = nullptr;
  ImagerSysExtras::DoInWDir([&] { got = ImagerSys::RopeFromFile(R("b.txt")); }, R(t.path.c_str()));
  EXPECT_EQ(S(got), "bravo!");
  EXPECT_EQ(ImagerSysExtras::Protect([] {}), nullptr);
  // Protect turns the error into a rope that says why, where the body above without an error gave
  // nil.
  ROPE why = ImagerSysExtras::Protect([&] { ImagerSys::OpenOutputFile(R(blocked.c_str())); });
  EXPECT_NE(why, nullptr);
}

}  // namespace
