// The charstring interpreter: crafted charstrings for each command and
// fault, fonts assembled with t1asm checked against FreeType's outlines, and
// every glyph of the installed Type 1 fonts against FreeType's unscaled
// outline and t1disasm's listing.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include "FreeTypeOutlineTestSupport.h"
#include "TestByteStream.h"
#include "IO.h"
#include "RefTab.h"
#include "SystemSwitch.h"
#include "TestTempDir.h"
#include "Type1Font.h"

namespace {

using Type1Font::CharCallbacks;
using Type1Font::CharResult;
using Type1Font::Type1Data;

Atom::ATOM A(const char *s) { return Atom::MakeAtom(Rope::FromCString(s)); }
std::string Str(ROPE r) {
  std::string out;
  for (INT i = 0; i < Rope::Length(r); i++) out += Rope::Fetch(r, i);
  return out;
}

using TestByteStream::StreamOf;

// An unopenable file and an empty one both give an empty string, which the callers below take as
// failure.
std::string ReadFile(const std::string &path) {
  std::string out;
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}
// The assertion needs a void function and leaves only this one when the file cannot be opened; the
// caller goes on.
void WriteFile(const std::string &path, const std::string &s) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  fwrite(s.data(), 1, s.size(), f);
  fclose(f);
}
// Runs a shell command; its output goes to a file, which is read back (the
// runtime reaps children itself, so exit statuses are not relied on).
std::string RunToFile(const std::string &cmd, const std::string &out) {
  // Removes the output of an earlier run, which would otherwise be read back as fresh if the
  // command could not be started.
  unlink(out.c_str());
  // The command's output goes to the file and not through the pipe, so nothing is read here;
  // pclose is called to wait for the command before the file is read.
  FILE *p = popen((cmd + " > " + out + " 2>/dev/null").c_str(), "r");
  if (p != nullptr) pclose(p);
  return ReadFile(out);
}
bool HaveTool(const char *name) {
  // Looks in these three directories and not along the PATH; a tool installed elsewhere counts as
  // absent, and the tests that need it are skipped.
  for (const char *dir : {"/usr/bin", "/bin", "/usr/local/bin"})
    if (access((std::string(dir) + "/" + name).c_str(), X_OK) == 0) return true;
  return false;
}
std::string TempDir() {
  static std::string dir;
  // The directory is asked for on the first call and its name kept, so that all the tests of one
  // process share it.
  if (dir.empty()) {
    dir = TestTemp::ProcessDir("t1char");
  }
  return dir;
}

// Turns the way body ends into a number the tests can compare: 0 when it returns, 1 for the
// reader's own error, 3 for a bounds fault, 4 for an arithmetic fault. Other exceptions are not
// handled here.
int Outcome(const std::function<void()> &body) {
  return static_cast<int>(ZM::Catch(
                              [&] {
                                body();
                                return 0;
                              },
                              [&](const ZM::Raised &r) {
                                if (r.Is(Type1Font::Error)) return ZM::UnwindWith(1);
                                if (r.Is(RuntimeError::BoundsFault)) return ZM::UnwindWith(3);
                                if (r.Is(RuntimeError::ArithmeticFault)) return ZM::UnwindWith(4);
                                return ZM::Reject();
                              })
                              .Code());
}

// ---- outlines as FreeType builds them ----

using FreeTypeOutline::Diff;
using FreeTypeOutline::Outline;
using FreeTypeOutline::Pt;
using FreeTypeOutline::Round;

// The builder over the interpreter's callbacks, noting each call.
struct Collector : FreeTypeOutline::Builder {
  // One letter per callback in the order of the calls. It shows what the finished outline cannot,
  // for example whether a flex came as two curves or through its own callback.
  std::vector<std::string> events;
  // This and the three members after it capture this, so a Collector must stay where it is and
  // outlive the callbacks made from it; a copy's functions would still write to the original.
  std::function<void(VEC)> moveTo = [this](VEC p) {
    MoveTo(p);
    events.push_back("M");
  };
  std::function<void(VEC)> lineTo = [this](VEC p) {
    LineTo(p);
    events.push_back("L");
  };
  std::function<void(VEC, VEC, VEC)> curveTo = [this](VEC a, VEC b, VEC c) {
    CurveTo(a, b, c);
    events.push_back("C");
  };
  std::function<void()> closePath = [this] {
    Close();
    events.push_back("Z");
  };
  CharCallbacks Callbacks() {
    // The braces leave the hint, flex and newHints callbacks empty, so the interpreter takes its
    // default course for them; a test that wants one sets it on the returned record.
    CharCallbacks cb{};
    cb.moveTo = moveTo;
    cb.lineTo = lineTo;
    cb.curveTo = curveTo;
    cb.closePath = closePath;
    return cb;
  }
};

// Runs one glyph at the origin and gives back its finished outline. A fault passes through to the
// caller before *res is written, which is why the fault tests wrap this call in Outcome.
Outline Ours(Type1Data f, Atom::ATOM name, CharResult *res = nullptr) {
  Collector c;
  CharCallbacks cb = c.Callbacks();
  CharResult r = Type1Font::ExecuteChar(f, name, 0, cb, VEC{0, 0});
  if (res != nullptr) *res = r;
  return c.Finish();
}

// FreeType's unscaled outline of a named glyph, with its advance; false when
// it cannot load it.
bool Theirs(FT_Face face, const char *glyph, Outline *out, long *advance = nullptr) {
  FT_UInt gi = FT_Get_Name_Index(face, glyph);
  // FreeType answers index 0 both for an unknown name and for the glyph at index 0, so .notdef is
  // let through by its name and other names are refused.
  if (gi == 0 && strcmp(glyph, ".notdef") != 0) return false;
  return FreeTypeOutline::Load(face, gi, out, advance);
}

// ---- crafted charstrings, unencrypted, in a cleartext font ----

// The charstring bytes of a program written as numbers and command names.
std::string Encode(const std::string &program) {
  // Each blank-separated word becomes a raw byte (#n), a command looked up here, or a number in
  // the shortest of the four number forms. A b2 of -1 marks a one-byte command; otherwise b1 is
  // the escape byte 12 and b2 follows it.
  static const struct {
    const char *name;
    int b1, b2;
  } cmds[] = {{"hstem", 1, -1},   {"vstem", 3, -1},      {"vmoveto", 4, -1},     {"rlineto", 5, -1},
              {"hlineto", 6, -1}, {"vlineto", 7, -1},    {"rrcurveto", 8, -1},   {"closepath", 9, -1},
              {"callsubr", 10, -1}, {"return", 11, -1},  {"hsbw", 13, -1},       {"endchar", 14, -1},
              {"rmoveto", 21, -1}, {"hmoveto", 22, -1},  {"vhcurveto", 30, -1},  {"hvcurveto", 31, -1},
              {"dotsection", 12, 0}, {"vstem3", 12, 1},  {"hstem3", 12, 2},      {"seac", 12, 6},
              {"sbw", 12, 7},     {"div", 12, 12},       {"callothersubr", 12, 16}, {"pop", 12, 17},
              {"setcurrentpoint", 12, 33}};
  std::string out;
  size_t pos = 0;
  while (pos < program.size()) {
    while (pos < program.size() && program[pos] == ' ') pos++;
    size_t end = program.find(' ', pos);
    if (end == std::string::npos) end = program.size();
    std::string w = program.substr(pos, end - pos);
    pos = end;
    if (w.empty()) continue;
    // Raw bytes let a test write what the names cannot express: undefined commands, a lone escape
    // byte, or a number cut short.
    if (w[0] == '#') {  // a raw byte
      out += static_cast<char>(std::stoi(w.substr(1)));
      continue;
    }
    bool found = false;
    for (const auto &c : cmds) {
      if (w == c.name) {
        out += static_cast<char>(c.b1);
        if (c.b2 >= 0) out += static_cast<char>(c.b2);
        found = true;
      }
    }
    if (found) continue;
    // A misspelt command name ends up here, where stol throws, so a typing error in a test program
    // cannot pass silently.
    long v = std::stol(w);
    // One byte holds -107 to 107 as 32 to 246: 0 becomes 139.
    if (v >= -107 && v <= 107) {
      out += static_cast<char>(v + 139);
    } else if (v >= 108 && v <= 1131) {
      // Two bytes hold 108 to 1131: 108 gives 247 0, and 1131 gives 1023 above the base, so 250
      // 255.
      out += static_cast<char>((v - 108) / 256 + 247);
      out += static_cast<char>((v - 108) % 256);
    } else if (v >= -1131 && v <= -108) {
      // The mirror image for negative numbers: -108 gives 251 0 and -1131 gives 254 255.
      out += static_cast<char>((-v - 108) / 256 + 251);
      out += static_cast<char>((-v - 108) % 256);
    } else {
      // Everything else takes the byte 255 and four bytes, high byte first: 1132 is 255 0 0 4 108.
      // The cast to unsigned makes the shifts of a negative number plain two's complement.
      out += static_cast<char>(255);
      for (int k = 3; k >= 0; k--) out += static_cast<char>((static_cast<uint32_t>(v) >> (8 * k)) & 0xFF);
    }
  }
  return out;
}

// The name is borrowed, not owned: the characters it points to must stay in place until the font
// has been built and the last lookup by that name is done.
struct Glyph {
  const char *name;
  std::string program;
};
// A cleartext font (lenIV -1) with the given subroutines and glyphs.
Type1Data CraftedFont(const std::vector<std::string> &subrs, const std::vector<Glyph> &glyphs) {
  // There is no eexec section, so the reader stays in plain mode, and the negative lenIV tells it
  // that the charstrings are not encrypted either. What Encode gives is thus what the interpreter
  // runs.
  std::string s =
      "%!FontType1-1.0: Crafted\n/FontName /Crafted def /FontType 1 def\n"
      "/FontMatrix [0.001 0 0 0.001 0 0] def /Encoding StandardEncoding def\n"
      "dup /Private 8 dict dup begin /lenIV -1 def\n/Subrs " +
      std::to_string(subrs.size()) + " array\n";
  for (size_t i = 0; i < subrs.size(); i++) {
    std::string b = Encode(subrs[i]);
    // The count is that of the encoded bytes, and exactly one blank follows RD: the lexer takes
    // that blank as the end of the name, and the next byte is the first of the charstring. The
    // bytes may hold any value, since they are counted and not scanned.
    s += "dup " + std::to_string(i) + " " + std::to_string(b.size()) + " RD " + b + " NP\n";
  }
  s += "/CharStrings " + std::to_string(glyphs.size()) + " dict dup begin\n";
  for (const Glyph &g : glyphs) {
    std::string b = Encode(g.program);
    s += std::string("/") + g.name + " " + std::to_string(b.size()) + " RD " + b + " ND\n";
  }
  // The reader stops at this name and not at the count given with the dictionary.
  s += "end\n";
  return Type1Font::ParseFont(StreamOf(s));
}

// The position in the list is the subroutine number the programs call: 0 ends a flex, 1 starts it,
// 2 adds a flex point, 3 does nothing and 4 replaces hints. Before callothersubr stand the
// arguments, their count and the number, so "3 0" means three arguments for number 0.
const std::vector<std::string> standardSubrs = {
    "3 0 callothersubr pop pop setcurrentpoint return", "0 1 callothersubr return",
    "0 2 callothersubr return", "return", "3 1 3 callothersubr pop callsubr return"};

// The standard flex sequence from (x0, y0): a reference point and six curve
// points, each a relative move followed by othersubr 2.
const char *const flexProgram =
    "0 100 hsbw 0 0 rmoveto 100 0 rlineto 1 callsubr 50 10 rmoveto 2 callsubr -30 -10 rmoveto 2 callsubr "
    "20 10 rmoveto 2 callsubr 30 0 rmoveto 2 callsubr 30 0 rmoveto 2 callsubr 20 -10 rmoveto 2 callsubr "
    "30 0 rmoveto 2 callsubr 50 250 0 0 callsubr 0 -100 rlineto closepath endchar";

TEST(Type1Char, SideBearingAndWidth) {
  Type1Data f = CraftedFont(standardSubrs, {{"A", "50 500 hsbw endchar"},
                                            {"B", "10 20 600 30 sbw endchar"},
                                            {"C", "10 10 rmoveto"},
                                            {".notdef", "0 250 hsbw endchar"}});
  CharResult r;
  Ours(f, A("A"), &r);
  EXPECT_EQ(50.0f, r.sideBearingPoint.x);
  EXPECT_EQ(0.0f, r.sideBearingPoint.y);
  EXPECT_EQ(500.0f, r.width.x);
  EXPECT_EQ(0.0f, r.width.y);
  // Here sbw sets both coordinates, the side bearing (10, 20) and the width (600, 30), where hsbw
  // above left each y at zero.
  Ours(f, A("B"), &r);
  EXPECT_EQ(10.0f, r.sideBearingPoint.x);
  EXPECT_EQ(20.0f, r.sideBearingPoint.y);
  EXPECT_EQ(600.0f, r.width.x);
  EXPECT_EQ(30.0f, r.width.y);
  Ours(f, A("C"), &r);  // neither: zeros, and no endchar is needed
  EXPECT_EQ(0.0f, r.width.x);
  EXPECT_EQ(0.0f, r.sideBearingPoint.x);
  Ours(f, A("Z"), &r);  // a name the font lacks runs .notdef
  EXPECT_EQ(250.0f, r.width.x);
  // The origin is added to every point and to the side-bearing point.
  Collector c;
  CharCallbacks cb = c.Callbacks();
  // The side bearing x of 50 moves with the origin to 1050, and its y of 0 to 2000.
  r = Type1Font::ExecuteChar(f, A("A"), 0, cb, VEC{1000, 2000});
  EXPECT_EQ(1050.0f, r.sideBearingPoint.x);
  EXPECT_EQ(2000.0f, r.sideBearingPoint.y);
}

// One program walks through the path and hint commands, and the log must match call by call, so a
// wrong operand order or a wrong current point shows at the first entry that differs.
TEST(Type1Char, PathCommandsAndHints) {
  Type1Data f = CraftedFont(
      standardSubrs,
      {{"A", "10 500 hsbw 5 20 hstem 7 30 vstem 1 2 3 4 5 6 hstem3 1 2 3 4 5 6 vstem3 "
             "100 200 rmoveto 10 hlineto 20 vlineto -10 -20 rlineto closepath 30 hmoveto 40 vmoveto "
             "1 2 3 4 5 6 rrcurveto 1 2 3 4 vhcurveto 1 2 3 4 hvcurveto dotsection #15 endchar"}});
  // Each point is one entry of a letter and rounded coordinates. A curve takes three entries, the
  // second and third led by a blank.
  std::vector<std::string> log;
  auto p = [&](const char *k, VEC v) { log.push_back(std::string(k) + std::to_string(Round(v.x)) + "," + std::to_string(Round(v.y))); };
  std::function<void(VEC)> mv = [&](VEC v) { p("M", v); };
  std::function<void(VEC)> ln = [&](VEC v) { p("L", v); };
  std::function<void(VEC, VEC, VEC)> cu = [&](VEC a, VEC b, VEC c) {
    p("C", a);
    p(" ", b);
    p(" ", c);
  };
  std::function<void()> cl = [&] { log.push_back("Z"); };
  // A stem's position and thickness go through a VEC only so that p can format them.
  std::function<void(REAL, REAL)> hs = [&](REAL y, REAL d) { p("H", VEC{y, d}); };
  std::function<void(REAL, REAL)> vs = [&](REAL x, REAL d) { p("V", VEC{x, d}); };
  // Only the three positions of a triple stem are logged; the thicknesses are ignored. The
  // operands 1 2 3 4 5 6 therefore show as 1, 3 and 5.
  std::function<void(REAL, REAL, REAL, REAL, REAL, REAL)> hs3 = [&](REAL a, REAL, REAL b, REAL, REAL c, REAL) {
    p("H3", VEC{a, b});
    p(" ", VEC{c, 0});
  };
  std::function<void(REAL, REAL, REAL, REAL, REAL, REAL)> vs3 = [&](REAL a, REAL, REAL b, REAL, REAL c, REAL) {
    p("V3", VEC{a, b});
    p(" ", VEC{c, 0});
  };
  CharCallbacks cb{};
  cb.moveTo = mv;
  cb.lineTo = ln;
  cb.curveTo = cu;
  cb.closePath = cl;
  cb.hstem = hs;
  cb.vstem = vs;
  cb.hstem3 = hs3;
  cb.vstem3 = vs3;
  // The current point starts at (10, 0) from hsbw, so the first move ends at (110, 200). closepath
  // leaves it where the last line ended, again (110, 200), and "30 hmoveto" then goes to (140,
  // 200). Both moves in a row are reported. dotsection and the raw command 15 are accepted and
  // leave nothing in the log.
  Type1Font::ExecuteChar(f, A("A"), 0, cb, VEC{0, 0});
  std::vector<std::string> want = {
      "H5,20",  "V17,30", "H31,3", " 5,0", "V311,13", " 15,0",  // hints from the side-bearing point
      "M110,200", "L120,200", "L120,220", "L110,200", "Z", "M140,200", "M140,240",
      "C141,242", " 144,246", " 149,252",                    // rrcurveto
      "C149,253", " 151,256", " 155,256",                    // vhcurveto
      "C156,256", " 158,259", " 158,263"};                   // hvcurveto
  EXPECT_EQ(want, log);
}

TEST(Type1Char, StackSubroutinesAndDiv) {
  // Subroutine 2 draws with operands its caller pushed, and subroutine 4 has no return. Their
  // numbers are their places in this list.
  Type1Data f = CraftedFont(
      {"return", "return", "rlineto return", "return", "10 10 rlineto"},
      {{"A", "0 100 hsbw 0 0 rmoveto 30 40 2 callsubr 7 2 div 0 rlineto endchar"},
       {"B", "0 100 hsbw 0 0 rmoveto 1 2 3 rlineto endchar"},   // operands read from the bottom
       {"C", "0 100 hsbw 0 0 rmoveto 5 3 callsubr 6 rlineto"},  // operands below the number stay
       {"D", "0 100 hsbw 0 0 rmoveto 4 callsubr 50 50 rlineto"},  // a subroutine without return ends it
       {"E", "0 100 hsbw 0 0 rmoveto 8 9 rlineto endchar 50 50 rlineto"}});
  Collector c;
  CharCallbacks cb = c.Callbacks();
  // callsubr takes only the 2 from the top of the stack, so 30 and 40 are still there for the
  // rlineto inside the subroutine. Then 7 2 div leaves 3.5 as the x of the next line.
  Type1Font::ExecuteChar(f, A("A"), 0, cb, VEC{0, 0});
  Outline o = c.Finish();
  ASSERT_EQ(1u, o.size());
  ASSERT_EQ(3u, o[0].size());
  EXPECT_EQ((Pt{30, 40, true}), o[0][1]);
  EXPECT_EQ((Pt{34, 40, true}), o[0][2]);  // 30 + 3.5, rounded
  EXPECT_EQ((Outline{{{0, 0, true}, {1, 2, true}}}), Ours(f, A("B")));
  EXPECT_EQ((Outline{{{0, 0, true}, {5, 6, true}}}), Ours(f, A("C")));
  EXPECT_EQ((Outline{{{0, 0, true}, {10, 10, true}}}), Ours(f, A("D")));
  // What follows endchar must not run, or a third point would appear at (58, 59).
  EXPECT_EQ((Outline{{{0, 0, true}, {8, 9, true}}}), Ours(f, A("E")));
}

TEST(Type1Char, StandardFlexGivesTwoCurves) {
  // From (100, 0) the flex moves give the reference point (150, 10), then (120, 0), (140, 10),
  // (170, 10), (200, 10), (220, 0) and (250, 0). The last six are two curves that meet at (170,
  // 10).
  Type1Data f = CraftedFont(standardSubrs, {{"A", flexProgram}});
  Collector c;
  CharCallbacks cb = c.Callbacks();
  Type1Font::ExecuteChar(f, A("A"), 0, cb, VEC{0, 0});
  // The moves between the start and the end of the flex must not be reported as moves, so only one
  // "M" is expected. The reference point does not enter the outline.
  EXPECT_EQ((std::vector<std::string>{"M", "L", "C", "C", "L", "Z"}), c.events);
  Outline o = c.Finish();
  ASSERT_EQ(1u, o.size());
  // The current point ends at the seventh point: (250, 0), then down.
  ASSERT_EQ(9u, o[0].size());
  EXPECT_EQ((Pt{120, 0, false}), o[0][2]);
  EXPECT_EQ((Pt{170, 10, true}), o[0][4]);
  EXPECT_EQ((Pt{250, 0, true}), o[0][7]);
  EXPECT_EQ((Pt{250, -100, true}), o[0][8]);
  // With a flex callback: the seven points and the height.
  std::vector<VEC> pts;
  REAL height = 0;
  std::function<void(const VEC *, REAL)> flex = [&](const VEC *p, REAL h) {
    // Copied during the call, so the checks below do not depend on how long the pointer stays
    // good.
    pts.assign(p, p + 7);
    height = h;
  };
  Collector c2;
  CharCallbacks cb2 = c2.Callbacks();
  cb2.flex = flex;
  Type1Font::ExecuteChar(f, A("A"), 0, cb2, VEC{0, 0});
  // With the callback set, the two curves are gone and nothing stands in their place in the log.
  // The line after the flex still starts from (250, 0), its end.
  EXPECT_EQ((std::vector<std::string>{"M", "L", "L", "Z"}), c2.events);
  ASSERT_EQ(7u, pts.size());
  EXPECT_EQ(150.0f, pts[0].x);
  EXPECT_EQ(140.0f, pts[2].x);
  EXPECT_EQ(10.0f, pts[2].y);
  EXPECT_EQ(250.0f, pts[6].x);
  // The flex height is written as 50, in hundredths of a unit, and arrives as 0.5.
  EXPECT_EQ(0.5f, height);
}

TEST(Type1Char, HintReplacement) {
  std::vector<std::string> subrs = standardSubrs;
  subrs.push_back("0 77 hstem return");  // 5: the new hints
  // The sequence offers subroutine 5 to othersubr 3, and whatever number pop then brings back is
  // the one callsubr runs.
  Type1Data f = CraftedFont(subrs, {{"A", "0 100 hsbw 0 10 hstem 5 1 3 callothersubr pop callsubr endchar"}});
  std::vector<std::string> log;
  std::function<void(VEC)> mv = [](VEC) {};
  std::function<void(VEC)> ln = [](VEC) {};
  std::function<void(VEC, VEC, VEC)> cu = [](VEC, VEC, VEC) {};
  // Only the thickness is logged, since both stems start at 0 and their positions would not tell
  // them apart.
  std::function<void(REAL, REAL)> hs = [&](REAL, REAL d) { log.push_back("H" + std::to_string(Round(d))); };
  std::function<void()> nh = [&] { log.push_back("new"); };
  CharCallbacks cb{};
  cb.moveTo = mv;
  cb.lineTo = ln;
  cb.curveTo = cu;
  cb.hstem = hs;
  cb.newHints = nh;
  // The callback is told first that the old hints are void; then pop gives back 5, and that
  // subroutine declares the stem of 77.
  Type1Font::ExecuteChar(f, A("A"), 0, cb, VEC{0, 0});
  EXPECT_EQ((std::vector<std::string>{"H10", "new", "H77"}), log);
  // Without the callback the pop yields 3, whose subroutine does nothing.
  log.clear();
  cb.newHints = nullptr;
  Type1Font::ExecuteChar(f, A("A"), 0, cb, VEC{0, 0});
  EXPECT_EQ((std::vector<std::string>{"H10"}), log);
}

TEST(Type1Char, BlendUsesTheWeightVector) {
  // Glyph A blends one value from two masters: 100 for the first and a difference of 40 for the
  // second. Glyph B blends two values, with both base values first and the differences after them.
  Type1Data f = CraftedFont(standardSubrs,
                            {{"A", "0 100 hsbw 0 0 rmoveto 100 40 2 14 callothersubr pop 0 rlineto endchar"},
                             {"B", "0 100 hsbw 0 0 rmoveto 10 20 1 2 4 15 callothersubr pop pop rlineto endchar"}});
  EXPECT_EQ(1, Outcome([&] { Ours(f, A("A")); }));  // no weight vector: a fault
  // The record ends in an array of open length, so room for the two weights is added to its size
  // by hand, and count must agree with it.
  Type1Font::RealArray w = static_cast<Type1Font::RealArray>(
      ZM_NewUntracedObject(sizeof(Type1Font::RealArrayRep) + 2 * sizeof(REAL), ZM::TypeOf<Type1Font::RealArrayRep>()));
  w->count = 2;
  w->values[0] = 0.25f;
  w->values[1] = 0.75f;
  // The parser shown to these tests fills in no weight vector, so it is attached to the record
  // directly. The first weight does not enter the sum, because the other masters are given as
  // differences: 0.25 * 100 + 0.75 * 140 is the same 130.
  f->weightVector = w;
  EXPECT_EQ((Outline{{{0, 0, true}, {130, 0, true}}}), Ours(f, A("A")));  // 100 + 0.75 * 40
  // k = 2 with two masters: (10 + 0.75 * 1, 20 + 0.75 * 2).
  EXPECT_EQ((Outline{{{0, 0, true}, {11, 22, true}}}), Ours(f, A("B")));
}

TEST(Type1Char, FaultsRaiseTheReadersError) {
  std::string many;
  // One operand more than the stack of 24 can take.
  for (int i = 0; i < 25; i++) many += "1 ";
  // Subroutines 1..9 each call the next five times: 5^9 calls, ten deep.
  std::vector<std::string> subrs = {"return"};
  // The subroutines name each other by number, and a number is the place at which the string was
  // pushed. Adding one in the middle shifts the ones after it and breaks the calls between them.
  for (int level = 1; level <= 9; level++) {
    std::string call = std::to_string(level + 1) + " callsubr ";
    subrs.push_back(call + call + call + call + call + "return");
  }
  subrs.push_back("return");  // 10
  subrs.push_back("return");  // 11
  subrs.push_back("12 callsubr return");  // 12: calls itself
  // 13..20 each add a point and call the next four times, 21 adds one: 4^8
  // points from a few bytes, under the element count that stopped a tree
  // without points.  22..28 likewise with a curve at each of 4^7 leaves: the
  // points run out before the elements.
  for (int level = 13; level <= 20; level++) {
    std::string call = std::to_string(level + 1) + " callsubr ";
    // Level 13 runs once and level 20 runs 4^7 times, so levels 13 to 20 add 21845 points and
    // subroutine 21 another 65536.
    subrs.push_back("0 1 rlineto " + call + call + call + call + "return");
  }
  subrs.push_back("1 0 rlineto return");  // 21
  for (int level = 22; level <= 28; level++) {
    std::string call = std::to_string(level + 1) + " callsubr ";
    // Subroutine 29 is reached 4^7 = 16384 times, and each curve brings three points, 49152 in
    // all.
    subrs.push_back(call + call + call + call + "return");
  }
  subrs.push_back("1 1 1 1 1 1 rrcurveto return");  // 29
  struct Case {
    const char *what;
    std::string program;
  } cases[] = {
      {"25th operand", many + "endchar"},
      {"11th nested subroutine", "12 callsubr"},
      {"return at depth 0", "return"},
      {"exponential subroutine tree", "0 0 rmoveto 1 callsubr endchar"},
      {"subroutine tree of line points", "0 100 hsbw 0 0 rmoveto 13 callsubr closepath endchar"},
      {"subroutine tree of curve points", "0 100 hsbw 0 0 rmoveto 22 callsubr closepath endchar"},
      {"div by zero", "7 0 div endchar"},
      {"subroutine number not an integer", "7 2 div callsubr"},
      {"subroutine number beyond the Subrs", "99 callsubr"},
      {"negative subroutine number", "-1 callsubr"},
      {"callsubr on an empty stack", "callsubr"},
      {"callothersubr below the bottom", "5 1 callothersubr"},
      {"eighth flex point", "0 1 callothersubr 0 2 callothersubr 0 2 callothersubr 0 2 callothersubr "
                            "0 2 callothersubr 0 2 callothersubr 0 2 callothersubr 0 2 callothersubr "
                            "0 2 callothersubr"},
      {"number past the end", "#255 #0 #0"},
      {"seac code out of range", "0 0 0 65 300 seac"},
      {"nested seac", "0 0 0 65 194 seac"},
      {"escape at the end", "#12"},
  };
  std::vector<Glyph> glyphs;
  std::vector<std::string> names;
  // All the names are made before the next loop takes their addresses. Adding to the vector may
  // move its strings, and a pointer taken earlier would then be left dangling.
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) names.push_back("g" + std::to_string(i));
  for (size_t i = 0; i < names.size(); i++) glyphs.push_back({names[i].c_str(), cases[i].program});
  glyphs.push_back({"A", "0 0 0 65 194 seac"});  // A as its own base
  glyphs.push_back({"acute", "0 100 hsbw endchar"});
  // Command bytes with no meaning to the interpreter. 15 is missing from the list because it is
  // accepted and ignored, as the path test shows.
  for (int b : {2, 16, 17, 18, 19, 20, 23, 24, 25, 26, 27, 28, 29}) {
    static std::deque<std::string> keep;  // the glyphs point into its strings: they must not move
    keep.push_back("u" + std::to_string(b));
    glyphs.push_back({keep.back().c_str(), "0 100 hsbw #" + std::to_string(b)});
  }
  // The same for the second byte after the escape 12. The first letter of the names, u or e, is
  // how the loop below finds both groups.
  for (int e : {3, 4, 5, 8, 9, 10, 11, 13, 14, 15, 18, 19, 25, 32}) {
    static std::deque<std::string> keep2;
    keep2.push_back("e" + std::to_string(e));
    glyphs.push_back({keep2.back().c_str(), "0 100 hsbw #12 #" + std::to_string(e)});
  }
  Type1Data f = CraftedFont(subrs, glyphs);
  for (size_t i = 0; i < names.size(); i++) {
    SCOPED_TRACE(cases[i].what);
    // The answer must be 1 for each case, whether the interpreter raised the reader's error itself
    // or met a bounds or arithmetic fault on the way and turned it into that error.
    EXPECT_EQ(1, Outcome([&] { Ours(f, A(names[i].c_str())); }));
  }
  EXPECT_EQ(1, Outcome([&] { Ours(f, A("A")); }));
  for (const Glyph &g : glyphs) {
    if (g.name[0] != 'u' && g.name[0] != 'e') continue;
    SCOPED_TRACE(g.name);
    EXPECT_EQ(1, Outcome([&] { Ours(f, A(g.name)); }));
  }
  // With the debug switch on, the runtime's faults pass unchanged; the
  // trace goes nowhere without a "StdOut" stream.
  BOOL *on = ZM::New<BOOL>();
  *on = true;
  SystemSwitch::Define(A("Type1Font"), A("debug"), on, Rope::FromCString("intensive debugging of char strings"));
  // g0 is the program with 25 operands: its overflow is a bounds fault underneath, which shows as
  // 3 only while the switch is on.
  EXPECT_EQ(3, Outcome([&] { Ours(f, A("g0")); }));
  EXPECT_EQ(1, Outcome([&] { Ours(f, A("g4")); }));  // div by zero is the reader's error itself
  *on = false;
  // The same glyph gives 1 again once the flag behind the pointer is cleared. It is left off so
  // that later fault checks in this process see the converted error.
  EXPECT_EQ(1, Outcome([&] { Ours(f, A("g0")); }));
}

TEST(Type1Char, SwitchesAreDefinedAtStart) {
  // Any entry point that ensures the module's start would do; without it the switches might not be
  // there when this test runs alone.
  Type1Font::ClassOf('a');  // starts the module
  for (const char *s : {"debug", "debug15"}) {
    REF v = SystemSwitch::Find(A("Type1Font"), A(s));
    ASSERT_NE(nullptr, v) << s;
  }
}

TEST(Type1Char, NegativeLenIVIsRewritten) {
  Type1Data f = CraftedFont(standardSubrs, {{"A", "0 100 hsbw 0 0 rmoveto 5 5 rlineto endchar"}});
  // The parser has already turned the -1 in the font text into 255, its mark for charstrings that
  // are not encrypted.
  EXPECT_EQ(255, f->lenIV);
  f->lenIV = -1;  // as a record made elsewhere may hold
  EXPECT_EQ((Outline{{{0, 0, true}, {5, 5, true}}}), Ours(f, A("A")));
  // Checks the field and not only the outline: the run is expected to store 255 back into the font
  // record.
  EXPECT_EQ(255, f->lenIV);
}

TEST(Type1Char, DecodeCharStringAndNames) {
  // The numbers stand on both sides of each change of form: 107 and 108 for one and two bytes,
  // 1131 and 1132 for two and five, and the same below zero.
  std::string b = Encode("-1131 -108 -107 0 107 108 1131 1132 -1132 100000 hsbw seac #15");
  Type1Font::CharStringBlock block{reinterpret_cast<const uint8_t *>(b.data()), 0, static_cast<INT>(b.size())};
  std::string out;
  std::function<void(INT)> num = [&](INT n) { out += std::to_string(n) + " "; };
  std::function<void(CARD)> cmd = [&](CARD c) { out += Str(Type1Font::Cmd1ToRope(c)) + " "; };
  std::function<void(CARD)> esc = [&](CARD c) { out += Str(Type1Font::Cmd2ToRope(c)) + " "; };
  Type1Font::DecodeCharString(block, 255, num, cmd, esc);
  // Decoding must give back the very words that were encoded, in order; the raw byte 15 has no
  // name and shows as its number.
  EXPECT_EQ("-1131 -108 -107 0 107 108 1131 1132 -1132 100000 hsbw seac Cmd1.15 ", out);
  // Called directly, the decoder lets the runtime's faults through: a negative start gives an
  // arithmetic fault here, and a block that ends inside a number gives a bounds fault below. Only
  // running a glyph turns them into the reader's error.
  EXPECT_EQ(4, Outcome([&] {
              Type1Font::DecodeCharString({block.base, -1, 3}, 255, num, cmd, esc);
            }));
  EXPECT_EQ(3, Outcome([&] {
              Type1Font::DecodeCharString({block.base, 0, 1}, 255, num, cmd, esc);  // -1131 needs two bytes
            }));
  EXPECT_EQ("Cmd2.40", Str(Type1Font::Cmd2ToRope(40)));
}

// ---- fonts assembled by t1asm, against FreeType ----

std::string RawFont(const std::string &subrs, const std::string &chars, int nChars) {
  // Text in the form t1asm reads, with charstrings written as words between braces. No lenIV is
  // named, so the default of 4 applies. The ND after subrs closes the array that RawSubrs opens,
  // so subrs must be given without it.
  return "%!PS-AdobeFont-1.0: Crafted 001.000\n"
         "11 dict begin\n/FontInfo 2 dict dup begin /FullName (Crafted) readonly def end readonly def\n"
         "/FontName /Crafted def\n/Encoding StandardEncoding def\n/PaintType 0 def\n/FontType 1 def\n"
         "/FontMatrix [0.001 0 0 0.001 0 0] readonly def\n/FontBBox {-100 -300 1100 1000} readonly def\n"
         "currentdict end\ncurrentfile eexec\n"
         "dup /Private 8 dict dup begin\n/RD{string currentfile exch readstring pop}executeonly def\n"
         "/ND{noaccess def}executeonly def\n/NP{noaccess put}executeonly def\n/BlueValues [] def\n"
         "/MinFeature{16 16} def\n/password 5839 def\n" +
         subrs + "ND\n2 index /CharStrings " + std::to_string(nChars) + " dict dup begin\n" + chars +
         "end\nend\nreadonly put\nnoaccess put\ndup /FontName get exch definefont pop\nmark currentfile closefile\n";
}
std::string RawSubrs(const std::vector<std::string> &subrs) {
  std::string s = "/Subrs " + std::to_string(subrs.size()) + " array\n";
  for (size_t i = 0; i < subrs.size(); i++) s += "dup " + std::to_string(i) + " {\n\t" + subrs[i] + "\n\t} NP\n";
  return s;
}
std::string RawChar(const char *name, const std::string &program) {
  return std::string("/") + name + " {\n\t" + program + "\n\t} ND\n";
}

class AssembledFonts : public testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so no test here needs to look for the tool
    // itself.
    if (!HaveTool("t1asm")) GTEST_SKIP() << "t1asm is not installed";
  }
  std::string Assemble(const std::string &raw, const char *name) {
    std::string in = TempDir() + "/" + name + ".raw", out = TempDir() + "/" + name + ".pfa";
    WriteFile(in, raw);
    // The font text is read back only to see that something was written; the tests open the file
    // by its path. An empty answer means that the assembly failed.
    std::string font = RunToFile("t1asm -a " + in, out);
    return font.empty() ? "" : out;
  }
};

TEST_F(AssembledFonts, SeacAndFlexAgreeWithFreeType) {
  // The composite's side bearing (30) differs from its base's (20); lenIV 4.
  std::string chars = RawChar(".notdef", "0 500 hsbw endchar") +
                      RawChar("A", "20 600 hsbw 0 0 rmoveto 500 0 rlineto -250 700 rlineto closepath endchar") +
                      RawChar("acute", "40 300 hsbw 0 750 rmoveto 200 0 rlineto 0 100 rlineto closepath endchar") +
                      RawChar("Aacute", "30 650 hsbw 25 140 60 65 194 seac") +
                      RawChar("Agrave", "20 600 hsbw 40 150 10 65 194 seac") + RawChar("F", flexProgram);
  std::string path = Assemble(RawFont(RawSubrs(standardSubrs), chars, 6), "seacflex");
  ASSERT_FALSE(path.empty());
  Type1Data f = Type1Font::ParseFont(StreamOf(ReadFile(path)));
  EXPECT_EQ(4, f->lenIV);
  FT_Face face = nullptr;
  ASSERT_EQ(0, FT_New_Face(FreeTypeOutline::Library(), path.c_str(), 0, &face));
  for (const char *g : {"A", "acute", "Aacute", "Agrave", "F"}) {
    SCOPED_TRACE(g);
    Outline theirs;
    long advance = 0;
    ASSERT_TRUE(Theirs(face, g, &theirs, &advance));
    CharResult r;
    Outline ours = Ours(f, A(g), &r);
    EXPECT_EQ("", Diff(ours, theirs));
    // FreeType keeps a composite's own width; here it is the base's.
    if (strcmp(g, "Aacute") != 0) {
      // Agrave is a composite too, but it declares 600, the width of its base A, so the comparison
      // holds for it.
      EXPECT_EQ(advance, Round(r.width.x));
    }
  }
  // The composite answers its base's side bearing and width.
  CharResult r;
  Ours(f, A("Aacute"), &r);
  // The composite's own hsbw says 30 and 650; the answer must be the 20 and 600 of A.
  EXPECT_EQ(20.0f, r.sideBearingPoint.x);
  EXPECT_EQ(600.0f, r.width.x);
  FT_Done_Face(face);
}

// ---- the installed fonts ----

const char *const fontDir = "/usr/share/fonts/type1/urw-base35";

// A missing directory gives an empty list, on which the tests skip. The names are sorted because
// readdir promises no order, and failures should come in the same order on each run.
std::vector<std::string> FontFiles() {
  std::vector<std::string> files;
  DIR *d = opendir(fontDir);
  if (d == nullptr) return files;
  while (dirent *e = readdir(d)) {
    std::string name = e->d_name;
    if (name.size() > 3 && name.substr(name.size() - 3) == ".t1") files.push_back(name);
  }
  closedir(d);
  std::sort(files.begin(), files.end());
  return files;
}

TEST(Type1CharRealFonts, EveryGlyphEqualsFreeTypesUnscaledOutline) {
  std::vector<std::string> files = FontFiles();
  if (files.empty()) GTEST_SKIP() << "no Type 1 fonts installed";
  int glyphs = 0;
  for (const std::string &name : files) {
    SCOPED_TRACE(name);
    std::string path = std::string(fontDir) + "/" + name;
    Type1Data f = Type1Font::ParseFont(StreamOf(ReadFile(path)));
    FT_Face face = nullptr;
    ASSERT_EQ(0, FT_New_Face(FreeTypeOutline::Library(), path.c_str(), 0, &face));
    int bad = 0;
    // Goes through the font's own table of charstrings, so a glyph that FreeType lacks is reported
    // and not passed over. The return after such a report leaves only the current glyph.
    f->charStringsForAll(f, [&](Atom::ATOM g, INT, Type1Font::CharString) {
      std::string gname = Str(Atom::GetPName(g));
      Outline theirs;
      long advance = 0;
      if (!Theirs(face, gname.c_str(), &theirs, &advance)) {
        ADD_FAILURE() << gname << ": FreeType cannot load it";
        return;
      }
      CharResult r;
      Outline ours = Ours(f, g, &r);
      std::string d = Diff(ours, theirs);
      // At most five mismatches per font are printed. The count goes up only on a mismatch, and
      // the first one already fails the test.
      if ((!d.empty() || advance != Round(r.width.x)) && bad++ < 5)
        ADD_FAILURE() << gname << ": " << d << " advance " << advance << " vs " << r.width.x;
      glyphs++;
    });
    FT_Done_Face(face);
  }
  // Guards against a pass for the wrong reason, such as fonts that parse into nearly empty tables.
  EXPECT_GT(glyphs, 10000);
}

// t1disasm's listing of every charstring and subroutine: the lines between
// "{" and "}" of each entry, words joined by blanks.
std::vector<std::pair<std::string, std::string>> Disassembly(const std::string &text) {
  // A scan by lines with one flag for being inside an entry. The lines "dup 3 {", "return" and "}
  // NP" give the pair "dup 3" and "return".
  std::vector<std::pair<std::string, std::string>> out;
  size_t pos = 0;
  std::string key, body;
  bool in = false;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    if (!in) {
      // Only lines that end in " {" and begin with a slash or "dup " open an entry, which passes
      // over other lines of the listing that contain braces.
      if (line.size() > 2 && line.substr(line.size() - 2) == " {" &&
          (line[0] == '/' || line.rfind("dup ", 0) == 0)) {
        key = line.substr(0, line.size() - 2);
        body.clear();
        in = true;
      }
      continue;
    }
    size_t s = line.find_first_not_of("\t ");
    if (s != std::string::npos && line[s] == '}') {
      out.emplace_back(key, body);
      in = false;
      continue;
    }
    if (s == std::string::npos) continue;
    // Indentation is dropped and one blank put between lines, the same spacing the test builds
    // from the decoder's calls.
    if (!body.empty()) body += " ";
    body += line.substr(s);
  }
  return out;
}

TEST(Type1CharRealFonts, DecodeCharStringEqualsTheDisassembly) {
  if (!HaveTool("t1disasm")) GTEST_SKIP() << "t1disasm is not installed";
  std::vector<std::string> files = FontFiles();
  if (files.empty()) GTEST_SKIP() << "no Type 1 fonts installed";
  for (const char *name : {"NimbusSans-Regular.t1", "NimbusRoman-Italic.t1", "StandardSymbolsPS.t1"}) {
    SCOPED_TRACE(name);
    std::string path = std::string(fontDir) + "/" + name;
    std::string listing = RunToFile("t1disasm " + path, TempDir() + "/listing.txt");
    ASSERT_FALSE(listing.empty());
    Type1Data f = Type1Font::ParseFont(StreamOf(ReadFile(path)));
    int compared = 0;
    for (const auto &[key, body] : Disassembly(listing)) {
      Type1Font::CharString cs{};
      // A key beginning with a slash is a glyph, looked up by the name after it; in the others the
      // number starts after the four characters of "dup ".
      if (key[0] == '/') cs = f->charStringsGet(f, A(key.c_str() + 1), 0);
      else cs = f->subrsGet(f, static_cast<CARD>(atoi(key.c_str() + 4)));
      std::string ours;
      auto word = [&](const std::string &w) {
        if (!ours.empty()) ours += " ";
        ours += w;
      };
      std::function<void(INT)> num = [&](INT n) { word(std::to_string(n)); };
      std::function<void(CARD)> cmd = [&](CARD c) { word(Str(Type1Font::Cmd1ToRope(c))); };
      std::function<void(CARD)> esc = [&](CARD c) { word(Str(Type1Font::Cmd2ToRope(c))); };
      // The stored bytes are still encrypted as charstrings, so lenIV goes along for the decoder
      // to remove that layer.
      Type1Font::DecodeCharString(cs.proc(cs.data), f->lenIV, num, cmd, esc);
      EXPECT_EQ(body, ours) << key;
      compared++;
    }
    // An empty or misread listing would compare nothing and pass, so a least number of entries is
    // asked for.
    EXPECT_GT(compared, 100);
  }
}

}  // namespace
