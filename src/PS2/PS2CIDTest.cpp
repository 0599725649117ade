// CMaps made by PostScript programs against the resource-file reader: every
// CMap file of poppler-data is run as a program through the CIDInit
// procedure set of an instance made with the switch "PS2" "enableCID" on, and
// read by CIDParser; both tables must translate the ends of every range
// either of them holds (code space, translations, notdef ranges) alike.
// Four tests, a quarter of the files each.  Also ScanString of CMap-mapped
// fonts: what the glyph, run and CID-list procedures receive.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "Atom.h"
#include "CIDParser.h"
#include "CMapSupport.h"
#include "IO.h"
#include "LangBasics.h"
#include "PS2.h"
#include "PS2FontPrivate.h"
#include "PS2Graphics.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "PS2TestGraphics.h"
#include "PS2TestRoot.h"
#include "ProcessProps.h"
#include "RefText.h"
#include "SimplePSParser.h"
#include "SystemSwitch.h"

namespace {

using namespace PS2Prelude;
namespace SP = SimplePSParser;

const std::string kCMaps = "/usr/share/poppler/cMap/";

constexpr auto Text = &LangBasics::TextFromChars;

// Every CMap file (name, path) under poppler-data's cMap directory, sorted.
std::vector<std::pair<std::string, std::string>> CMapFiles() {
  std::vector<std::pair<std::string, std::string>> out;
  auto scan = [&](const std::string &dir, auto &self, int depth) -> void {
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return;
    while (dirent *e = readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      std::string p = dir + n;
      struct stat st{};
      if (stat(p.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode) && depth == 0) self(p + "/", self, 1);
      else if (S_ISREG(st.st_mode)) out.emplace_back(n, p);
    }
    closedir(d);
  };
  scan(kCMaps, scan, 0);
  std::sort(out.begin(), out.end());
  return out;
}

// A directory of links <Name>.cmap to every CMap file, as the font root
// holds them; removed with what it holds when the test ends.
struct LinkDir {
  std::string dir;
  LinkDir() {
    char t[] = "/tmp/ps2cidXXXXXX";
    if (mkdtemp(t) == nullptr) return;
    dir = std::string(t) + "/";
    for (const auto &f : CMapFiles()) (void)symlink(f.second.c_str(), (dir + f.first + ".cmap").c_str());
  }
  ~LinkDir() {
    if (dir.empty()) return;
    for (const auto &f : CMapFiles()) (void)unlink((dir + f.first + ".cmap").c_str());
    (void)rmdir(dir.c_str());
  }
};

void SetSwitch(const char *name, REF value, bool isRope) {
  REF cell = SystemSwitch::Find(Atom::MakeAtom(Rope::FromCString("PS2")), Atom::MakeAtom(Rope::FromCString(name)));
  ASSERT_NE(cell, nullptr) << name;
  if (isRope) *static_cast<ROPE *>(cell) = static_cast<ROPE>(value);
  else *static_cast<BOOL *>(cell) = value != nullptr;
}

struct Instance : PS2Test::Instance {
  explicit Instance(const std::string &links, const std::string &reads = kCMaps) {
    SetSwitch("enableCID", reinterpret_cast<REF>(1), false);
    SetSwitch("cmapPrefix", Rope::FromCString(links.c_str()), true);
    Start();
    SetSwitch("enableCID", nullptr, false);
    PS2Object a = PI::ArrayCreate(root, 1);
    PI::ArrayPut(root, a, 0, PI::StringCreateFromChars(root, reads.data(), static_cast<CARD>(reads.size())));
    PI::DictPutText(root, root->systemDict, Text("readPrefixes"), a);
  }
  std::string Ps(const std::string &text) {
    std::string wrapped = "{ " + text + " } stopped { (E) print $error /errorname get =print } if";
    PI::SetGlobal(root, true);
    PS2Object program = PS2::MakeExecString(root, wrapped.c_str());
    PI::SetGlobal(root, false);
    With([&] { (void)PS2::ProtectedExecute(root, program, "Test", true); });
    return Output();
  }
};

// The CMap tables of a CMap dictionary.
CMapSupport::CMap TablesOf(PS2Object dict) {
  if (TypeOf(dict) != dictType) return nullptr;
  PS2Object impl = PI::DictGetTextNoError(dict, Text(".Implementation"));
  if (TypeOf(impl) != operPlusType) return nullptr;
  REF r = static_cast<OperPlusRep *>(impl.ref)->clientData;
  return r != nullptr && ZM::IsType<CMapSupport::CMapRep>(r) ? static_cast<CMapSupport::CMap>(r) : nullptr;
}

// Every range end of a CMap's lists.
void Ends(CMapSupport::CMap m, std::set<std::pair<INT, CARD>> *codes) {
  auto add = [&](const CMapSupport::EntryRep *e) {
    for (; e != nullptr; e = e->next) {
      codes->insert({e->range.length, e->range.lo});
      // hi's unused low bytes are 255: the code itself has them 0.
      CARD mask = e->range.length >= 4 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> (8 * e->range.length));
      codes->insert({e->range.length, e->range.hi & mask});
    }
  };
  add(m->table->codeSpace);
  add(m->table->notDefs);
  for (const CMapSupport::EntryRep *c : m->table->chains) add(c);
}

std::string Describe(const CMapSupport::Translation &t) {
  char b[64];
  std::snprintf(b, sizeof b, "%08X %u %08X", t.kindWord, t.value, t.bytes);
  std::string s = b;
  SP::Object g = t.glyph;
  if (SP::Is(g, SP::Kind::name)) g = SP::NameString(g);
  if (SP::Is(g, SP::Kind::string)) s += " " + std::string(reinterpret_cast<const char *>(SP::Bytes(g)), SP::Length(g));
  if (SP::Is(g, SP::Kind::array)) s += " [" + std::to_string(SP::Length(g)) + "]";
  return s;
}

void CompareQuarter(int quarter) {
  auto files = CMapFiles();
  if (files.empty()) GTEST_SKIP() << "poppler-data missing";
  LinkDir links;
  ASSERT_FALSE(links.dir.empty());
  Instance in(links.dir);
  CIDParser::Handle h = nullptr;
  int compared = 0;
  for (size_t i = static_cast<size_t>(quarter); i < files.size(); i += 4) {
    const std::string &name = files[i].first, &path = files[i].second;
    // The program defines the CMap under its name; the reader reads the
    // same file, used CMaps from the same directory.
    std::string err = in.Ps("(" + path + ") run");
    ASSERT_EQ("", err) << name;
    ASSERT_EQ("", in.Ps("/" + name + " /CMap findresource /found exch def"));
    PS2Object dict = PI::DictGetText(in.root->userDict, Text("found"));
    CMapSupport::CMap mine = TablesOf(dict);
    ASSERT_NE(mine, nullptr) << name;
    h = CIDParser::FromFile(Rope::FromCString(path.c_str()));
    h->cmapLoader = &CIDParser::LoadCMapFromDirectory;
    h->loaderData = Rope::FromCString(links.dir.c_str());
    ASSERT_EQ(2, CIDParser::Parse(h)) << name;
    CMapSupport::CMap theirs = h->cmap;
    CIDParser::Close(h);
    std::set<std::pair<INT, CARD>> codes;
    Ends(mine, &codes);
    Ends(theirs, &codes);
    int bad = 0;
    for (const auto &c : codes) {
      CMapSupport::Code code{c.first, c.second};
      std::string a = Describe(CMapSupport::Lookup(mine, code)), b = Describe(CMapSupport::Lookup(theirs, code));
      if (a != b && bad++ < 3) ADD_FAILURE() << name << " code " << c.first << ":" << std::hex << c.second << " program " << a << ", reader " << b;
    }
    EXPECT_EQ(mine->wMode, theirs->wMode) << name;
    EXPECT_EQ(mine->cmapType, theirs->cmapType) << name;
    compared++;
    in.Ps("/found null def");
  }
  EXPECT_GT(compared, 0);
}

TEST(PS2CIDCMaps, ProgramAndReaderAgreeQuarter0) { CompareQuarter(0); }
TEST(PS2CIDCMaps, ProgramAndReaderAgreeQuarter1) { CompareQuarter(1); }
TEST(PS2CIDCMaps, ProgramAndReaderAgreeQuarter2) { CompareQuarter(2); }
TEST(PS2CIDCMaps, ProgramAndReaderAgreeQuarter3) { CompareQuarter(3); }

// ---- ScanString of CMap-mapped fonts ----
using PS2Test::TestGraphics;

TEST(PS2CIDScan, CMapCodesToGlyphsRunsAndCIDLists) {
  const std::string urw = "/usr/share/fonts/type1/urw-base35/";
  if (access((urw + "NimbusSans-Regular.t1").c_str(), R_OK) != 0) GTEST_SKIP() << "fonts-urw-base35 missing";
  LinkDir links;
  Instance in(links.dir, urw);
  // Two leaves (a font and a copy, told apart by their FontName), a CMap of
  // one- and two-byte codes in two fonts, a code translation and a notdef
  // range; the composite font scaled by 2.
  ASSERT_EQ("", in.Ps("(" + urw + "NimbusSans-Regular.t1) run "
                      "/L0 /NimbusSans-Regular findfont def /L1 L0 dup length dict copy dup /FontName /L1 put def "
                      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap "
                      "/CIDSystemInfo 3 dict dup begin /Registry (A) def /Ordering (B) def /Supplement 0 def end def "
                      "/CMapName /Scan def "
                      "2 begincodespacerange <00> <7f> <8000> <ffff> endcodespacerange "
                      "1 begincidrange <41> <5a> 100 endcidrange 1 beginnotdefrange <00> <1f> 7 endnotdefrange "
                      "1 usefont 1 begincidchar <8140> 633 endcidchar "
                      "1 beginbfchar <20> <61> endbfchar "
                      "endcmap CMapName currentdict /CMap defineresource pop end end "
                      "/S /S /Scan [L0 L1] composefont def /S2 S 2 scalefont def"));
  PS2Graphics::GraphicsHandle h = TestGraphics::Make();
  auto leafName = [&]() -> std::string {
    PS2Object n = PI::DictGetTextNoError(h->state->currentFont, Text("FontName"));
    return TypeOf(n) == nameType ? PS2Test::S(PI::RopeFromName(n)) : "?";
  };
  auto scan = [&](const char *font, const std::string &bytes, bool lists) {
    h->state->currentFont = PI::DictGetText(in.root->userDict, Text(font));
    PS2Object top = h->state->currentFont;
    std::string out, error;
    PS2Object s = PI::StringCreateFromChars(in.root, bytes.data(), static_cast<CARD>(bytes.size()));
    auto cidList = [&](const INT *cids, CARD n) {
      out += leafName() + " [";
      for (CARD i = 0; i < n; i++) out += (i ? " " : "") + std::to_string(cids[i]);
      out += "] ";
    };
    PS2FontPrivate::CIDsProc cidsProc(cidList);
    ZM::Catch(
        [&] {
          PS2FontPrivate::ScanString(
              h, s,
              [&](PS2Object run, INT base) {
                out += leafName() + " run+" + std::to_string(base) + ":";
                for (CARD i = 0; i < Length(run); i++) out += static_cast<char>(PI::StringGet(run, i));
                out += " ";
              },
              [&](PS2Object code, INT cid, PS2Object, INT base) {
                out += leafName() + " cid " + std::to_string(cid) + "+" + std::to_string(base) + "/" +
                       std::to_string(Length(code)) + " ";
              },
              lists ? &cidsProc : nullptr);
        },
        [&](const ZM::Raised &r) {
          const PS2ErrorCode *c = r.ArgsOf(PS2Types::Error);
          if (c == nullptr) return ZM::Reject();
          error = ErrorName(*c);
          return ZM::UnwindWith(1);
        });
    if (error.empty()) {
      EXPECT_TRUE(Same(top, h->state->currentFont)) << bytes;
    }
    return out + error;
  };
  struct Case {
    const char *font;
    std::string bytes;
    bool lists;
    const char *expect;
  } cases[] = {
      {"S", "AB", false, "NimbusSans-Regular cid 100+0/1 NimbusSans-Regular cid 101+0/1 "},
      // A two-byte code in font 1: the code base is the font number shifted by 16.
      {"S", "\x81\x40", false, "L1 cid 633+65536/2 "},
      {"S", "AB\x81\x40Z", true, "NimbusSans-Regular [100 101] L1 [633] NimbusSans-Regular [125] "},
      // A code translation (in font 1, after usefont) is a run; notdef and
      // invalid codes are CIDs.
      {"S", "A B", true, "NimbusSans-Regular [100] L1 run+256:a NimbusSans-Regular [101] "},
      {"S", std::string("\x05\x7f", 2), false, "NimbusSans-Regular cid 7+0/1 NimbusSans-Regular cid 0+0/1 "},
      // A code cut off by the end: what came before is handed over first.
      {"S", "AB\x81", true, "NimbusSans-Regular [100 101] rangecheck"},
      {"S2", "A", false, "NimbusSans-Regular cid 100+0/1 "},
      {"S", "", true, ""},
  };
  for (const Case &c : cases) EXPECT_EQ(c.expect, scan(c.font, c.bytes, c.lists)) << c.bytes;
}

}  // namespace
