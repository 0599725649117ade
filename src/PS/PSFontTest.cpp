// The level 1 font operators on the null graphics class (definefont's checks
// and defaults, the encoding kinds, the scale-font cache, the cache
// operators), composite font string scanning over fonts made in the test,
// and the show procedures built on it, seen through the class transcript.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <string>
#include <vector>

#include "Atom.h"
#include "IO.h"
#include "PS.h"
#include "PSDebug.h"
#include "PSFont.h"
#include "PSGraphics.h"
#include "PSGraphicsPrivate.h"
#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "PSTestRoot.h"
#include "ProcessProps.h"
#include "TestTempDir.h"

namespace {

using namespace PSPrelude;

// Runs short PostScript programs on a fresh interpreter and checks the resulting stack text, error
// name or class transcript against expected strings. An Instance joins an interpreter root to a
// null graphics handle, and definitions made by one program stay visible to the next one run on
// it. The text helpers build font dictionaries as PostScript source; fonts reach the code through
// definefont or, in the string scanning rows, as plain dictionaries read from userDict. The show
// tests swap in a class whose show slots hold the default procedures, so one operator breaks into
// Show and MoveTo lines. The last test feeds one generated program to gs and to this interpreter
// and compares the outputs.
struct Instance {
  Root root;
  PG::Graphics h;
  IO::STREAM transcript = IO::ROS();
  explicit Instance(PG::GClass klass = nullptr) {
    Atom::PropList props = Atom::PutPropOnList(nullptr, Atom::MakeAtom(Rope::FromCString("StdOut")), IO::ROS());
    // The root is created inside the callback so that the StdOut property is in force while
    // PS::Create runs.
    ProcessProps::AddPropList(props, [&] { root = PS::Create(); });
    h = PG::CreateNullHandle();
    if (klass != nullptr) h->klass = klass;
    root->gh = h;
  }
  std::string Run(const std::string &program) { return PSTest::Run(root, program); }
  // The transcript of the program's class calls.
  std::string Calls(const std::string &program) {
    // A new stream for each call keeps lines from earlier programs out of the result.
    transcript = IO::ROS();
    PG::SetNullTranscript(h, transcript);
    std::string r = Run(program);
    // Recording stops before the text is read, so a later plain Run adds nothing to this stream.
    PG::SetNullTranscript(h, nullptr);
    std::string t = PSTest::S(IO::RopeFromROS(transcript));
    // Whatever Run returned, stack text or error, follows the class calls after "=> "; a program
    // that leaves nothing yields the bare transcript.
    return r.empty() ? t : t + "=> " + r;
  }
};

// A Type 3 font named N (FontName), with the given Encoding text.
std::string Type3(const std::string &name, const std::string &encoding = "StandardEncoding") {
  // The text leaves an unregistered dictionary on the stack, so a caller can add readonly,
  // definefont or def after it. The encoding is pasted in as source and runs while the dictionary
  // is open.
  return "10 dict dup begin /FontType 3 def /FontName /" + name + " def /FontMatrix [0.001 0 0 0.001 0 0] def "
         "/FontBBox [0 0 1000 1000] def /Encoding " + encoding + " def /BuildChar { pop pop } def end";
}

TEST(PSFonts, DefineFontChecksAndDefaults) {
  Instance in;
  IO::STREAM errors = IO::ROS();
  // The error spy is shared beyond this Instance, so the previous one is kept and put back after
  // the single program that needs it.
  IO::STREAM was = PSDebug::GetErrorSpy();
  PSDebug::SetErrorSpy(errors);
  EXPECT_EQ("error: invalidfont",
            in.Run("/F 10 dict dup begin /FontType 42 def /FontMatrix [1 0 0 1 0 0] def /Encoding StandardEncoding def "
                   "/FontBBox [0 0 1 1] def end definefont"));
  PSDebug::SetErrorSpy(was);
  EXPECT_NE(std::string::npos, PSTest::S(IO::RopeFromROS(errors)).find("definefont:  Unsupported FontType"));
  // The text stops right after /FMapType, so each row supplies the number, any further entries and
  // the closing end.
  const std::string composite = "10 dict dup begin /FontType 0 def /FDepVector [] def /Encoding [] def "
                                "/FontMatrix [1 0 0 1 0 0] def /FMapType ";
  // All rows run on one Instance. The (x) show row expects invalidfont because no row before it
  // sets a current font, so a setfont added above it would change its result.
  struct Case {
    std::string program, result;
  } cases[] = {
      {"currentfont", "null"},
      {"/C " + composite + "3 def end definefont dup /EscChar get exch /PrefEnc get", "255 null"},
      {"/C " + composite + "8 def end definefont dup /ShiftOut get exch /ShiftIn get", "14 15"},
      {"/C " + composite + "6 def end definefont", "error: invalidfont"},
      {"/T 5 dict dup begin /FontType 3 def end definefont", "error: invalidfont"},
      {"/T 5 dict dup begin /FontType 3 def /BuildChar {} def end definefont", "error: invalidfont"},
      {"/T " + Type3("T") + " readonly definefont", "error: invalidaccess"},
      {"/T " + Type3("T") + " definefont dup /FID get type exch wcheck", "fonttype false"},
      {"/T " + Type3("T") + " definefont /U exch definefont pop FontDirectory /U get FontDirectory /T get eq", "true"},
      {"-1 setcachelimit", "error: rangecheck"},
      {"mark 1 2 3 setcacheparams count", "0"},
      {"(x) show", "error: invalidfont"},
      // A composite font that holds itself: scaling it once ran the thread's
      // stack out.
      {"/T " + Type3("T") + " definefont /t exch def /S 10 dict dup begin /FontType 0 def /FDepVector [t] def "
       "/Encoding [0] def /FontMatrix [1 0 0 1 0 0] def /FMapType 2 def end definefont "
       "dup /FDepVector get 0 2 index put 10 scalefont",
       "error: invalidfont"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.result, in.Run(c.program)) << c.program;
  EXPECT_EQ("SetCacheParams 1250 5000 0 0 0\n", in.Calls("mark 5000 setcacheparams"));
  // Setting the same limit twice must reach the class once, hence a single transcript line.
  EXPECT_EQ("SetCacheLimit 500\n", in.Calls("500 setcachelimit 500 setcachelimit"));
}

TEST(PSFonts, EncodingKinds) {
  Instance in;
  // The kind depends on both the font type and the identity of the encoding array.
  // StandardEncoding itself gives 1 in a Type 1 font and 2 in a Type 3 font, while a copy with
  // equal elements gives 0.
  struct Case {
    std::string encoding;
    const char *type;
    CARD kind;
  } cases[] = {
      {"StandardEncoding", "1", 1},
      {"StandardEncoding 256 array copy", "1", 0},
      {"StandardEncoding", "3", 2},
  };
  for (const Case &c : cases) {
    // The dictionary carries the entries of both font types, so the same text serves every row
    // with only FontType and Encoding changing.
    std::string font = "12 dict dup begin /FontType " + std::string(c.type) + " def /FontMatrix [1 0 0 1 0 0] def "
                       "/FontBBox [0 0 1 1] def /Encoding " + c.encoding + " def /CharStrings 1 dict def /Private 1 dict def /PaintType 0 def "
                       "/BuildChar {} def end /K exch definefont";
    ASSERT_EQ("", in.Run(font + " pop"));
    // Each row defines its font under K again, so the lookup finds the one just made.
    PSObject f = PI::DictGetText(PI::DictGetText(in.root->systemDict, PI::TextFromChars("FontDirectory")),
                                 PI::TextFromChars("K"));
    EXPECT_EQ(c.kind, PSFont::FontBodyOf(PSFont::DictGetFID(f))->encodingKind) << c.encoding << " " << c.type;
  }
}

TEST(PSFonts, ScaleFontCache) {
  const std::string fonts = "/f /T " + Type3("T") + " definefont def /g /G " + Type3("G") + " definefont def";
  Instance in;
  ASSERT_EQ("", in.Run(fonts));
  // eq on dictionaries compares identity, so true means the cached dictionary came back. The
  // second pair shows that the source font is part of the key, not the scale alone.
  EXPECT_EQ("true false", in.Run("f 12 scalefont f 12 scalefont eq f 12 scalefont g 12 scalefont eq"));
  EXPECT_EQ("true true", in.Run("f [2 0 0 2 0 0] makefont dup /ScaleMatrix get 0 get 2 eq exch /OrigFont get f eq"));
  auto *cache = static_cast<PSFont::ScaleFontCacheRep *>(in.root->instance->scaleFontCache);
  CARD before = cache->count;
  // Both scales are new, so they add entries after the save; restore has to remove them, or the
  // cache would keep fonts whose storage is gone.
  EXPECT_EQ("", in.Run("save f 40 scalefont pop g 41 scalefont pop restore"));
  EXPECT_EQ(before, cache->count);
  // 16 entries; a hit keeps the first; the 17th scale evicts the least
  // recently used one.
  Instance fresh;
  ASSERT_EQ("", fresh.Run(fonts));
  // Scales 1 to 16 fill the cache. Asking for 1 again hits and makes it the most recent, so 2 is
  // now the oldest and 17 evicts it. Scale 1 still equals a, but scale 2 is built anew and differs
  // from b.
  EXPECT_EQ("true true false",
            fresh.Run("/a f 1 scalefont def /b f 2 scalefont def 3 1 16 { f exch scalefont pop } for "
                      "f 1 scalefont a eq f 17 scalefont pop f 1 scalefont a eq f 2 scalefont b eq"));
}

// ---- composite fonts ----

// Runs ScanString over the bytes with the composite font F current:
// "name:base:bytes" per run.
std::string Runs(Instance &in, const std::string &bytes) {
  PSObject f = PI::DictGetText(in.root->userDict, PI::TextFromChars("F"));
  // The font is set through the class directly, since F is a plain dictionary that never went
  // through definefont.
  in.h->klass->SetFont(in.h, f, true);
  PSObject s = PI::StringCreateFromChars(in.root, bytes.data(), static_cast<CARD>(bytes.size()));
  std::string out;
  INT code = PSTest::ErrorOf([&] {
    PSGraphicsPrivate::ScanString(in.h, s, [&](PSObject run, INT base) {
      // During the callback the current font is the base font chosen for the run, which is how its
      // name is found.
      PSObject cur = in.h->klass->CurrentFont(in.h);
      out += PSTest::S(PI::RopeFromName(PI::DictGetText(cur, PI::TextFromChars("FontName")))) + ":" +
             std::to_string(base) + ":";
      for (CARD i = 0; i < Length(run); i++) out += std::to_string(PI::StringBytes(run)[i]) + (i + 1 < Length(run) ? "," : "");
      out += " ";
    });
  });
  // ErrorOf gives a negative code when nothing was raised. An error returns here, dropping any
  // runs already collected.
  if (code >= 0) return std::string("error ") + ErrorName(static_cast<CARD>(code));
  // After a complete scan the composite font must be current again, not the last base font.
  EXPECT_EQ(f.ref, in.h->klass->CurrentFont(in.h).ref);
  return out;
}

const char kBases[] = "/A {FONT} def /B {FONT} def /C {FONT} def /D {FONT} def ";

std::string Bases() {
  std::string s = kBases;
  for (const char *n : {"A", "B", "C", "D"}) {
    // Each pass replaces the first placeholder left, so A to D land in the order of kBases; 6 is
    // the length of "{FONT}".
    size_t at = s.find("{FONT}");
    s.replace(at, 6, Type3(n));
  }
  return s;
}

std::string Composite(const std::string &name, int map, const std::string &deps, const std::string &extra = "") {
  // The names in deps are executed while the array is built, so those fonts must be defined
  // earlier in the same or a previous program.
  return "/" + name + " 10 dict dup begin /FontType 0 def /FontName /" + name + " def /FMapType " + std::to_string(map) +
         " def /Encoding [0 1 2 3] def /FDepVector [" + deps + "] def /FontMatrix [1 0 0 1 0 0] def " + extra + " end def ";
}

TEST(PSComposite, ScanStringRows) {
  Instance in;
  ASSERT_EQ("", in.Run(Bases()));
  // The base is the font number times the code range. With FMapType 4, byte 129 has its high bit
  // set, giving font 1, code 1 and base 128. With SubsVector <01 0100 0080>, 0x0180 is 384; less
  // 256 and 128 it is code 0 of font 2. Neighbouring characters of one font join into a run.
  // Explicit lengths keep zero bytes in the strings. The five-level row has all six bytes it
  // needs, so its rangecheck comes from the depth.
  struct Case {
    std::string fonts;  // defines F
    std::string bytes;
    std::string runs;
  } cases[] = {
      {Composite("F", 2, "A B C D"), std::string("\1a\1b", 4), "B:256:97,98 "},
      {Composite("F", 2, "A B C D"), std::string("\1a\2b", 4), "B:256:97 C:512:98 "},
      {Composite("F", 4, "A B C D"), std::string("\201\1", 2), "B:128:1 A:0:1 "},
      {Composite("F", 5, "A B C D"), std::string("\0\201", 2), "B:128:1 "},
      {Composite("F", 3, "A B C D", "/EscChar 255 def"), "A\377\2B", "A:0:65 C:512:66 "},
      {Composite("E", 3, "A B C D", "/EscChar 255 def") + Composite("F", 3, "A E C D", "/EscChar 255 def"),
       "\377\1a\377\377\2b", "A:0:97 C:512:98 "},
      {Composite("F", 6, "A B C D", "/SubsVector <01 0100 0080> def"), std::string("\1\5\1\200", 4),
       "B:256:5 C:512:0 "},
      {Composite("F", 2, "A B C D"), std::string("\1a\1", 3), "error rangecheck"},
      {Composite("F", 6, "A B C D", "/SubsVector <01 0100 00> def"), std::string("\1\5", 2), "error rangecheck"},
      {Composite("L1", 2, "A B") + Composite("L2", 2, "L1 L1") + Composite("L3", 2, "L2 L2") + Composite("L4", 2, "L3 L3") +
           Composite("F", 2, "L4 L4"),
       std::string("\0\0\0\0\0\0", 6), "error rangecheck"},
      {Composite("L1", 2, "A B") + Composite("L2", 2, "L1 L1") + Composite("F", 2, "L2 L2"), std::string("\1\1\1a", 4),
       "B:256:97 "},
      {Composite("E", 3, "A B", "/EscChar 255 def") + Composite("F", 2, "E E"), std::string("\0\0", 2), "error invalidfont"},
      {Composite("F", 2, "A B C D"), "", ""},
  };
  for (const Case &c : cases) {
    ASSERT_EQ("", in.Run(c.fonts + " /F F def")) << c.fonts;
    EXPECT_EQ(c.runs, Runs(in, c.bytes)) << c.fonts;
  }
}

// The show procedures built on the class's Show, MoveTo and StringWidth.
PG::GClass DefaultShows() {
  // Working on a copy leaves the null class itself unchanged for the other tests.
  PG::GClass k = PG::CopyClass(PG::NullClass());
  k->AWidthShow = &PSGraphicsPrivate::DefaultAWidthShow;
  k->KShow = &PSGraphicsPrivate::DefaultKShow;
  k->CShow = &PSGraphicsPrivate::DefaultCShow;
  k->AShow = &PSGraphicsPrivate::DefaultAShow;
  k->WidthShow = &PSGraphicsPrivate::DefaultWidthShow;
  return k;
}

// The Show lines and the moves of a transcript.
std::string ShowsAndMoves(const std::string &t) {
  std::string out;
  size_t at = 0;
  while (at < t.size()) {
    size_t eol = t.find('\n', at);
    // Without a final newline eol is npos, so substr takes the rest of the text and the loop then
    // ends.
    std::string line = t.substr(at, eol - at);
    if (line.rfind("Show ", 0) == 0 || line.rfind("MoveTo ", 0) == 0) out += line + "\n";
    at = eol == std::string::npos ? t.size() : eol + 1;
  }
  return out;
}

TEST(PSComposite, DefaultShowProcedures) {
  Instance in(DefaultShows());
  // Glyph widths count as zero in the expected moves, so only the operators' extras advance the
  // point: widthshow adds 5 at the space (character 32), and ashow goes from (0, 0) to (6, 1) to
  // (12, 2).
  ASSERT_EQ("", in.Run("/T " + Type3("T") + " definefont setfont 0 0 moveto"));
  EXPECT_EQ("Show (a)\nMoveTo (0, 0)\nShow ( )\nMoveTo (5, 0)\nShow (b)\nMoveTo (5, 0)\n",
            ShowsAndMoves(in.Calls("5 0 32 (a b) widthshow")));
  EXPECT_EQ("MoveTo (0, 0)\nShow (a)\nMoveTo (6, 1)\nShow (b)\nMoveTo (12, 2)\n", ShowsAndMoves(in.Calls("0 0 moveto 6 1 (ab) ashow")));
  // kshow calls its procedure between characters, so a single character never runs it; three
  // characters give two calls.
  EXPECT_EQ("Show (x)\n", ShowsAndMoves(in.Calls("{ 2 array astore == } (x) kshow")));
  EXPECT_EQ("[ 120 121 ]\n[ 121 122 ]\n",
            [&] {
              IO::STREAM out = IO::ROS();
              PS::SetStdIO(in.root, out, nullptr);
              in.Run("{ 2 array astore == } (xyz) kshow");
              PI::FlushFile(in.root->stdOut);
              return PSTest::S(IO::RopeFromROS(out));
            }());
  // cshow of a composite string hands each base byte with the base font current.
  ASSERT_EQ("", in.Run(Bases() + Composite("F", 2, "A B C D") + " F setfont"));
  IO::STREAM out = IO::ROS();
  PS::SetStdIO(in.root, out, nullptr);
  // The procedure drops the two width numbers and prints the code beneath them. <0161 0262>
  // selects B with 97, then C with 98, and the last line printed shows that F is restored.
  in.Run("{ pop pop = currentfont /FontName get = } <0161 0262> cshow currentfont /FontName get =");
  PI::FlushFile(in.root->stdOut);
  EXPECT_EQ("97\nB\n98\nC\nF\n", PSTest::S(IO::RopeFromROS(out)));
}

// cshow over composite fonts of each FMapType (2 to 6) made of Type 3 base
// fonts: the (code, base font) sequence of 200 random strings each equals
// gs's running the same file.
TEST(PSComposite, CShowAgainstGhostscript) {
  if (access("/usr/bin/gs", X_OK) != 0) GTEST_SKIP() << "needs gs";
  std::string ps =
      "/mk { 10 dict begin /FontType 3 def /FontName exch def /FontMatrix [0.001 0 0 0.001 0 0] def"
      " /FontBBox [0 0 1000 1000] def /Encoding StandardEncoding def /BuildChar { pop pop 0 0 setcharwidth } def"
      " currentdict end } def\n"
      "/A /A mk definefont pop /B /B mk definefont pop /C /C mk definefont pop /D /D mk definefont pop\n"
      "/comp { 10 dict begin /FontType 0 def /FMapType exch def /Encoding [0 1 2 3] def"
      " /FDepVector [/A findfont /B findfont /C findfont /D findfont] def /FontMatrix [1 0 0 1 0 0] def"
      " currentdict end } def\n"
      "/M2 2 comp definefont pop /M3 3 comp dup /EscChar 255 put definefont pop /M4 4 comp definefont pop"
      " /M5 5 comp definefont pop /M6 6 comp dup /SubsVector <01 0100 0080> put definefont pop\n"
      "/p { pop pop =string cvs print ( ) print currentfont /FontName get = } def\n";
  unsigned seed = 7;
  auto next = [&](unsigned n) {
    // A fixed seed and unsigned wraparound give the same strings on every run; the shift drops the
    // low bits, which repeat quickly in this kind of generator.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  for (int map = 2; map <= 6; map++) {
    ps += "/M" + std::to_string(map) + " findfont setfont\n";
    for (int k = 0; k < 200; k++) {
      std::string hex;
      auto byte = [&](unsigned b) {
        char t[4];
        std::snprintf(t, sizeof t, "%02x", b);
        hex += t;
      };
      int chars = 1 + static_cast<int>(next(6));
      for (int c = 0; c < chars; c++) {
        switch (map) {
          case 2: byte(next(4)); byte(next(256)); break;
          case 3:
            if (next(3) == 0) {
              byte(255);
              byte(next(4));
            }
            // The code stays in 0 to 254, since a 255 here would be read as the escape byte.
            byte(next(255));
            break;
          case 4: byte(next(256)); break;
          // The first byte is 0 or 1, so the 16-bit value is at most 511 and its font number, the
          // value divided by 128, stays within 0 to 3.
          case 5: byte(next(2)); byte(next(256)); break;
          case 6: byte(next(2)); byte(next(256)); break;
        }
      }
      ps += "{ p } <" + hex + "> cshow\n";
    }
  }
  const TestTemp::Dir dir("ps1cshow");
  ASSERT_TRUE(dir.ok());
  std::string file = dir / "cshow.ps";
  { std::ofstream(file) << ps; }
  std::string theirs;
  // Merging stderr into the pipe makes any gs complaint show up as a differing line.
  FILE *p = popen(("gs -q -dNODISPLAY -dBATCH -dNOPAUSE " + file + " 2>&1").c_str(), "r");
  ASSERT_NE(nullptr, p);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) theirs.append(buf, n);
  pclose(p);
  Instance in(DefaultShows());
  IO::STREAM out = IO::ROS();
  PS::SetStdIO(in.root, out, nullptr);
  EXPECT_EQ("", in.Run(ps));
  PI::FlushFile(in.root->stdOut);
  std::string ours = PSTest::S(IO::RopeFromROS(out));
  // This guards against two nearly empty outputs agreeing: 1000 strings of at least one character
  // each must print well over 2000 bytes.
  EXPECT_GT(ours.size(), 2000u);
  // The first line that differs, with its number.
  std::istringstream a(theirs), b(ours);
  std::string x, y;
  int line = 0;
  bool more = true;
  while (more) {
    line++;
    // Both streams are read on every pass, so an output that ends early is reported as <end>
    // against the other's line. The loop stops at the first difference, because one lost line
    // would make all later ones differ.
    bool gx = static_cast<bool>(std::getline(a, x)), gy = static_cast<bool>(std::getline(b, y));
    more = gx || gy;
    if (more && !(gx && gy && x == y)) {
      ADD_FAILURE() << "line " << line << ": gs \"" << (gx ? x : "<end>") << "\", ours \"" << (gy ? y : "<end>") << "\"";
      break;
    }
  }
}

}  // namespace
