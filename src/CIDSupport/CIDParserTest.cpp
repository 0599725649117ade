// The resource file reader: CMap files (written here, and every CMap of
// poppler-data against an independent reading of its text), the
// evaluator's operators and errors, and the CIDFont dictionary reader.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "CIDParser.h"
#include "IO.h"
#include "TestTempDir.h"

namespace {

using namespace CIDParser;
using CMapSupport::Code;

// Reads the rope one character at a time, so a result can be compared with a literal. A nil rope
// gives the empty string, which looks the same here as an empty rope.
std::string Str(ROPE r) {
  std::string out;
  for (INT i = 0; r != nullptr && i < Rope::Length(r); i++) out += Rope::Fetch(r, i);
  return out;
}

// The stream reads from a rope in memory, so a handle made from it has no file. Tests that need a
// CIDFont's glyph data cannot use this path, while the dictionary and offset tests can.
IO::STREAM StreamOf(const std::string &text) {
  return IO::RIS(Rope::FromChars([&](Rope::PutCharType put) {
    for (char c : text) put(c);
  }));
}

// Parse's result, or "error: <message>".
std::string ParseText(const std::string &text, Handle *out = nullptr) {
  // The handle is passed out before Parse runs, so a caller can still look at h->cmap or
  // h->cidFont when the text ends in an error.
  Handle h = FromStream(StreamOf(text));
  if (out != nullptr) *out = h;
  std::string result;
  // Parse's number is the kind of resource found: 1 for a CIDFont, 2 for a CMap, 0 for neither.
  // The handler unwinds for the reader's own Error and rejects anything else, so a foreign error
  // is not turned into a result string.
  ZM::Catch([&] { result = std::to_string(Parse(h)); },
            [&](const ZM::Raised &r) {
              if (const ErrorArgs *a = r.ArgsOf(Error)) {
                result = "error: " + Str(a->message);
                return ZM::UnwindWith(1);
              }
              return ZM::Reject();
            });
  return result;
}

// Builds a code from 1 to 4 bytes of hex, left-justified in 32 bits as Lookup takes it. "8140"
// gives length 2 and 0x81400000; "41" gives length 1 and 0x41000000. The length matters too: "41"
// and "4100" have the same value but are different codes.
Code C(const std::string &hex) {
  INT n = static_cast<INT>(hex.size()) / 2;
  CARD v = static_cast<CARD>(strtoul(hex.c_str(), nullptr, 16));
  return Code{n, n == 4 ? v : v << (8 * (4 - n))};
}

std::string Hex(const uint8_t *b, CARD n) {
  std::string out;
  // Two hex digits and the terminating NUL need three of these four bytes.
  char t[4];
  for (CARD i = 0; i < n; i++) {
    snprintf(t, sizeof t, "%02x", b[i]);
    out += t;
  }
  return out;
}

// The form cmap_predict.py prints.
std::string Show(const CMapSupport::Translation &t) {
  // There is no default case, so the "?" after the switch is what a kind outside the enumerators
  // prints. The spelling has to match the oracle's character for character, because the
  // poppler-data test compares whole strings.
  switch (CMapSupport::KindOf(t)) {
    case CMapSupport::Kind::cid: return "cid " + std::to_string(t.value);
    case CMapSupport::Kind::notDef: return "notdef " + std::to_string(t.value);
    case CMapSupport::Kind::code: {
      // For a code, value is the number of bytes. When glyph is set it holds the bytes as a
      // string, which leaves room for more than four, such as the six of f8600030002f.
      if (t.glyph != nullptr) return "code " + std::to_string(t.value) + ":" +
                                     Hex(SimplePSParser::Bytes(t.glyph), SimplePSParser::Length(t.glyph));
      // Without a glyph string the bytes are packed left-justified in t.bytes: 0x00610000 with
      // value 2 prints as "code 2:0061". value must not exceed 4 here, since Hex reads that many
      // bytes of b.
      uint8_t b[4] = {static_cast<uint8_t>(t.bytes >> 24), static_cast<uint8_t>(t.bytes >> 16),
                      static_cast<uint8_t>(t.bytes >> 8), static_cast<uint8_t>(t.bytes)};
      return "code " + std::to_string(t.value) + ":" + Hex(b, t.value);
    }
    case CMapSupport::Kind::glyph: {
      SimplePSParser::Object g = t.glyph;
      return "glyph " + (g != nullptr ? Str(SimplePSParser::RopeOf(g)) : std::string("NIL"));
    }
    case CMapSupport::Kind::incomplete: return "incomplete";
    case CMapSupport::Kind::invalid: return "invalid";
  }
  return "?";
}

// A complete CMap with both code lengths: one byte from 00 to 80, two bytes from 8140 to 9ffc. It
// has one entry each of the range, single and notdef kinds, so a lookup shows which of them
// answered.
const char *const kMinimal =
    "%!PS-Adobe-3.0 Resource-CMap\n"
    "/CIDInit /ProcSet findresource begin\n"
    "12 dict begin\n"
    "begincmap\n"
    "/CIDSystemInfo 3 dict dup begin /Registry (Adobe) def /Ordering (Japan1) def /Supplement 2 def end def\n"
    "/CMapName /Test-H def /CMapVersion 10.001 def /CMapType 1 def /XUID [1 10 25343] def /WMode 0 def\n"
    "2 begincodespacerange <00> <80> <8140> <9ffc> endcodespacerange\n"
    "1 begincidrange <8140> <817e> 633 endcidrange\n"
    "1 begincidchar <41> 34 endcidchar\n"
    "1 beginnotdefrange <00> <1f> 1 endnotdefrange\n"
    "endcmap\n"
    "CMapName currentdict /CMap defineresource pop\n"
    "end\nend\n";

TEST(CIDParser, MinimalCMapFile) {
  Handle h = nullptr;
  // The 2 says a CMap was read. These are ASSERTs because the following lines dereference what
  // they check.
  ASSERT_EQ("2", ParseText(kMinimal, &h));
  CMapSupport::CMap m = h->cmap;
  ASSERT_NE(nullptr, m);
  // The range starts at 8140 with CID 633, and 8141 is one further on, hence 634.
  EXPECT_EQ("cid 634", Show(CMapSupport::Lookup(m, C("8141"))));
  EXPECT_EQ("cid 34", Show(CMapSupport::Lookup(m, C("41"))));
  // A notdef range does not count upwards: 05 lies five codes into <00> <1f> and still gives 1,
  // not 6.
  EXPECT_EQ("notdef 1", Show(CMapSupport::Lookup(m, C("05"))));
  EXPECT_EQ("Test-H", Str(SimplePSParser::RopeOf(m->name)));
  EXPECT_EQ(1, m->cmapType);
  EXPECT_FLOAT_EQ(10.001f, m->version);
  ASSERT_NE(nullptr, m->xuid);
  EXPECT_EQ(3, m->xuid->count);
  EXPECT_EQ(25343, m->xuid->items[2]);
  // defineresource leaves the CMap reachable from the resource dictionary, under Implementation,
  // as an object of kind other. Its ref must be the very record in h->cmap, not a second one.
  Object impl = SimplePSParser::DictGetChars(ResourceDictOf(h), "Implementation");
  ASSERT_TRUE(SimplePSParser::Is(impl, SimplePSParser::Kind::other));
  EXPECT_EQ(m, impl->ref);
  // A syntax error after endcmap still leaves the CMap.
  EXPECT_EQ("2", ParseText(std::string(kMinimal) + " ) "));
  // Not a CMap, not a CIDFont.
  EXPECT_EQ("0", ParseText("1 2 pop pop"));
}

// Messages mostly have the form kind, colon, blank, detail. The detail may be empty, so "missing:
// " ends in a blank that the comparison needs. A few, such as "invalid range" and "readOnly Dict",
// come without a kind.
TEST(CIDParser, EvaluationErrors) {
  // Leaves the text inside begincmap with CIDInit's operators in scope. The cases that omit
  // begincmap show that the same operators then report a bad state.
  const std::string cmapStart = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap ";
  // Several cases sit just past a limit: a five-byte code where four is the most, CID 65536 where
  // 65535 is the last, 256 put into a string of bytes, an eighth nested dictionary. Others tell
  // the kinds apart for one operator: get gives rangeCheck for index 5 of a two-element array,
  // missing for an absent key and typeCheck for a number.
  const struct {
    std::string text, result;
  } cases[] = {
      {"/Foo /ProcSet findresource", "error: missing: "},
      {cmapStart + "/Other usecmap", "error: missing: "},
      {cmapStart + "3 begincidrange <00> <7F> 1 endcidrange", "error: other: bad state"},
      {cmapStart + "1 begincidrange <0000000000> <00> 1 endcidrange", "error: rangeCheck: "},
      {cmapStart + "1 begincidchar <41> 65536 endcidchar", "error: rangeCheck: "},
      {cmapStart + "1 begincidchar 41 5 endcidchar", "error: typeCheck: "},
      {cmapStart + "1 begincidrange <42> <41> 1 endcidrange", "error: invalid range"},
      {cmapStart + "begincmap", "error: other: bad state"},
      {"/CIDInit /ProcSet findresource begin 1 begincidchar", "error: other: bad state"},
      {"/a 1 def", "error: readOnly Dict"},
      {"1 dict begin 1 dict begin 1 dict begin 1 dict begin 1 dict begin 1 dict begin 1 dict begin "
       "1 dict begin",
       "error: other: dictionary stack overflow"},
      // end is found only while a dictionary holding it is on the stack.
      {"end end", "error: missing: "},
      {"pop", "error: other: stack underflow"},
      {"undefinedname", "error: missing: "},
      {"-1 array", "error: rangeCheck: "},
      {"(x) array", "error: typeCheck: "},
      {"[1 2] 5 get", "error: rangeCheck: "},
      {"1 dict /k get", "error: missing: "},
      {"1 1 get", "error: typeCheck: "},
      {"(ab) 0 256 put", "error: rangeCheck: "},
      {"/CIDInit /ProcSet findresource begin (Binary) 100 StartData", "error: missing: CIDCount"},
      {"/CIDInit /ProcSet findresource begin (Ascii85) 100 StartData", "error: rangeCheck: "},
      {"10 dict begin /isFixedPitch false def /a true def /b null def currentdict end pop", "0"},
      {"/CIDInit /ProcSet findresource begin /R [/a /b] beginrearrangedfont 1 beginusematrix [1 0 0 1 0 0] endusematrix endrearrangedfont",
       "error: other: unimplemented"},
      {"/CIDInit /ProcSet findresource begin endusematrix", "error: other: bad state"},
  };
  // EXPECT rather than ASSERT, so one wrong case does not hide the later ones; the text is printed
  // because the message alone does not identify the case.
  for (const auto &c : cases) EXPECT_EQ(c.result, ParseText(c.text)) << c.text;
}

// Covers the three ways a bf entry names its target: a code string, a glyph name, and an array
// with one target for each code of the range.
TEST(CIDParser, TwoByteCodesAndBFEntries) {
  // In the first range the target's last byte counts up with the code, so 0051 is ...2e plus 1. In
  // the second, 0060 and 0061 take /x and /y from the array by position.
  const std::string text =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap "
      "1 begincodespacerange <0000> <ffff> endcodespacerange "
      "2 beginbfchar <0041> <0061> <0042> /B endbfchar "
      "2 beginbfrange <0050> <0052> <f8600030002e> <0060> <0061> [/x /y] endbfrange "
      "endcmap end end";
  Handle h = nullptr;
  ASSERT_EQ("2", ParseText(text, &h));
  CMapSupport::CMap m = h->cmap;
  EXPECT_EQ("code 2:0061", Show(CMapSupport::Lookup(m, C("0041"))));
  EXPECT_EQ("glyph B", Show(CMapSupport::Lookup(m, C("0042"))));
  // Six bytes do not fit the packed four-byte form, so this also exercises the glyph-string branch
  // of Show.
  EXPECT_EQ("code 6:f8600030002f", Show(CMapSupport::Lookup(m, C("0051"))));
  EXPECT_EQ("glyph y", Show(CMapSupport::Lookup(m, C("0061"))));
  // Two-byte codes: a one-byte code string is a two-byte code, and a CID may
  // be given as a code.
  Handle t = FromStream(StreamOf(
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange <00> <ff> "
      "endcodespacerange 1 begincidchar <41> <0102> endcidchar endcmap end end"));
  // Must be set before Parse, since it changes how the code strings are read while the entries are
  // being stored.
  t->twoByteCodes = true;
  ASSERT_EQ(2, Parse(t));
  // <41> is stored as the two-byte code 4100, a zero byte being added on the right. The target
  // <0102> is read as a number: 1 * 256 + 2 = 258.
  EXPECT_EQ("cid 258", Show(CMapSupport::Lookup(t->cmap, Code{2, 0x41000000})));
}

// usecmap through the loader of a directory: a chain, a cycle and a name
// that would leave the directory.
TEST(CIDParser, UseCMapThroughTheLoader) {
  TestTemp::Dir dir("cidcmap");
  ASSERT_TRUE(dir.ok());
  // Each file is called <name>.cmap, the form in which the loader looks a CMap up. The body goes
  // between begincmap and endcmap, so usecmap is legal in it.
  auto write = [&](const std::string &name, const std::string &body) {
    FILE *f = fopen((dir / (name + ".cmap")).c_str(), "w");
    fputs(("/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /" + name + " def " + body +
           " endcmap CMapName currentdict /CMap defineresource pop end end\n")
              .c_str(),
          f);
    fclose(f);
  };
  write("L0", "1 begincodespacerange <00> <ff> endcodespacerange 1 begincidrange <00> <ff> 100 endcidrange");
  // Each CMap builds on the one before and overrides one code: L3 maps 03 to 3, where L0 alone
  // would give 100 + 3 = 103. A wrong order of inheritance would therefore show in the result.
  for (int i = 1; i <= 6; i++)
    write("L" + std::to_string(i), "/L" + std::to_string(i - 1) + " usecmap 1 begincidchar <0" +
                                       std::to_string(i) + "> " + std::to_string(i) + " endcidchar");
  // The pair is stopped by the nesting limit and not by a test for cycles, which is why the
  // expected message is the same as for the long chain.
  write("Cyc1", "/Cyc2 usecmap");
  write("Cyc2", "/Cyc1 usecmap");
  // This file exists and is a readable CMap, so the error for Escape comes from its name being
  // refused and not from the file being absent.
  write(".L0", "");
  write("Escape", "/.L0 usecmap");
  // The root carries its own trailing slash.
  ROPE root = Rope::FromCString((dir.path() + "/").c_str());
  auto load = [&](const char *name) -> std::string {
    std::string result;
    ZM::Catch(
        [&] {
          CMapSupport::CMap m = LoadCMapFromDirectory(root, SimplePSParser::NameFromChars(name, false), 0);
          // Asks for two codes: 03, which a link of the chain overrides, and 10, which nothing but
          // L0 maps. For L5 that gives 3 and 100 + 16 = 116.
          result = m == nullptr ? "none" : Show(CMapSupport::Lookup(m, C("03"))) + " " +
                                               Show(CMapSupport::Lookup(m, C("10")));
        },
        [&](const ZM::Raised &r) {
          if (const ErrorArgs *a = r.ArgsOf(Error)) {
            result = "error: " + Str(a->message);
            return ZM::UnwindWith(1);
          }
          return ZM::Reject();
        });
    return result;
  };
  EXPECT_EQ("cid 3 cid 116", load("L5"));  // five levels below
  // One level more than L5 is too many. The limit is thus pinned from both sides.
  EXPECT_EQ("error: other: usecmap nested too deeply", load("L6"));
  EXPECT_EQ("error: other: usecmap nested too deeply", load("Cyc1"));
  EXPECT_EQ("error: missing: ", load("Escape"));
  // A CMap that is asked for directly and does not exist gives nil, whereas usecmap of an unknown
  // name raises missing.
  EXPECT_EQ("none", load("Absent"));
}

std::vector<std::string> PopplerCMaps() {
  std::vector<std::string> files;
  // Where dpkg or the package is absent the command prints nothing to the pipe, so the list stays
  // empty and the test that uses it is skipped.
  FILE *p = popen("dpkg -L poppler-data 2>/dev/null", "r");
  if (p == nullptr) return files;
  char line[4096];
  while (fgets(line, sizeof line, p) != nullptr) {
    std::string s = line;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    if (s.find("/cMap/") == std::string::npos) continue;
    if (access(s.c_str(), R_OK) == 0 && opendir(s.c_str()) == nullptr) files.push_back(s);
  }
  pclose(p);
  return files;
}

// Every CMap of poppler-data is read, and both ends of each of its entries
// map as cmap_predict.py reads the text.
TEST(CIDParser, PopplerCMapsMapAsTheirTextSays) {
  std::vector<std::string> files = PopplerCMaps();
  // A skip, not a failure: a machine without the package has nothing to compare.
  if (files.size() < 100) GTEST_SKIP() << "poppler-data is not installed";
  TestTemp::Dir dir("cidpoppler");
  ASSERT_TRUE(dir.ok());
  std::vector<std::string> names;
  for (const std::string &f : files) {
    // The CMaps lie in one directory per character collection. Linking them by their last path
    // component puts them all in one place, where usecmap finds its base by name alone.
    std::string name = f.substr(f.rfind('/') + 1);
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;  // listed twice
    ASSERT_EQ(0, symlink(f.c_str(), (dir / (name + ".cmap")).c_str())) << f;
    names.push_back(name);
  }
  // The oracle runs beside our reading, into a file (the runtime reaps
  // children itself: the exit status is not relied on, the last line is END).
  std::string command = "python3 " RASTELLE_SOURCE "/tests/support/cmap_predict.py " + dir.path();
  for (const std::string &n : names) command += " " + n;
  std::string predicted = dir / "predicted.txt";
  FILE *p = popen((command + " > " + predicted).c_str(), "r");
  ASSERT_NE(nullptr, p);
  ROPE root = Rope::FromCString((dir.path() + "/").c_str());
  // The CMaps in collected memory (a std::map is not scanned), found by name.
  CMapSupport::ObjectsRep *keep = CMapSupport::NewObjects(static_cast<INT>(names.size()));
  std::map<std::string, INT> index;
  for (const std::string &n : names) {
    CMapSupport::CMap m = LoadCMapFromDirectory(root, SimplePSParser::NameFromChars(n.c_str(), false), 0);
    ASSERT_NE(nullptr, m) << n;
    // Taken before index[n] is assigned, because the assignment makes the map grow. The size at
    // this point is the next free slot of keep.
    INT i = static_cast<INT>(index.size());
    keep->items[i] = SimplePSParser::OtherObject(m);
    index[n] = i;
  }
  // at throws for a name that was never loaded, where operator[] would insert slot 0 and compare
  // against the wrong CMap.
  auto cmap = [&](const std::string &name) { return static_cast<CMapSupport::CMap>(keep->items[index.at(name)]->ref); };
  auto look = [&](const char *name, const char *hex) { return Show(CMapSupport::Lookup(cmap(name), C(hex))); };
  // A few answers are fixed by hand, independently of the oracle. 81 is a lead byte still waiting
  // for its second, hence incomplete; 8120 has a second byte outside the code space, hence
  // invalid; Identity-H returns the code itself, 0x1234 = 4660.
  EXPECT_EQ("cid 633", look("90ms-RKSJ-H", "8140"));
  EXPECT_EQ("cid 843", look("90ms-RKSJ-H", "82a0"));
  EXPECT_EQ("incomplete", look("90ms-RKSJ-H", "81"));
  EXPECT_EQ("invalid", look("90ms-RKSJ-H", "8120"));
  EXPECT_EQ("cid 7887", look("90ms-RKSJ-V", "8141"));
  EXPECT_EQ("cid 4660", look("Identity-H", "1234"));
  // Comes before the file is opened: reading earlier could meet a file the oracle is still
  // writing.
  pclose(p);
  FILE *in = fopen(predicted.c_str(), "r");
  ASSERT_NE(nullptr, in);
  char line[8192];
  long lines = 0, bad = 0;
  bool ended = false;
  while (fgets(line, sizeof line, in) != nullptr) {
    if (strcmp(line, "END\n") == 0) ended = true;
    char name[256], code[64];
    int used = 0;
    // %n is not counted in sscanf's result, so a full line gives 2. The END line has a single
    // word, gives 1 and is passed over. The widths 255 and 63 leave room for the NUL.
    if (sscanf(line, "%255s %63s %n", name, code, &used) != 2) continue;
    // The prediction contains blanks, as in "cid 633", so it is taken as the rest of the line from
    // offset used and not as another %s.
    std::string expected = line + used;
    if (!expected.empty() && expected.back() == '\n') expected.pop_back();
    lines++;
    std::string ours = Show(CMapSupport::Lookup(cmap(name), C(code)));
    // bad is increased for each mismatch but just the first ten are printed; one systematic
    // mistake could otherwise print hundreds of thousands of lines.
    if (ours != expected && bad++ < 10) ADD_FAILURE() << name << " <" << code << ">: " << ours << " vs " << expected;
  }
  fclose(in);
  EXPECT_TRUE(ended);
  EXPECT_EQ(0, bad);
  // Guards against passing on next to nothing: an oracle that printed few lines and then END would
  // otherwise satisfy the checks above.
  EXPECT_GT(lines, 500000);
}

// ---- the CIDFont dictionary reader ----

const char *const kFontDict =
    "/CIDFontName /Test def /CIDCount 100 def /FontBBox [0 -120 1000 880] def "
    "/FDArray 1 array dup 0 3 dict dup begin /Private 2 dict def end put def ";

// StartData is what makes the reader turn the dictionary into a CIDFont, so the entries are
// followed by it with a data length of 0. Errors about entries therefore appear at that point and
// not at the def.
std::string ReadFont(const std::string &entries, CIDSupport::CIDFont *out = nullptr) {
  Handle h = nullptr;
  std::string r = ParseText("/CIDInit /ProcSet findresource begin 20 dict begin " + entries + " (Binary) 0 StartData ", &h);
  if (out != nullptr) *out = h->cidFont;
  return r;
}

TEST(CIDParser, CIDFontDictionaryDefaults) {
  CIDSupport::CIDFont f = nullptr;
  ASSERT_EQ("1", ReadFont(kFontDict, &f));
  ASSERT_NE(nullptr, f);
  EXPECT_EQ("Test", Str(f->name));
  // One byte of FDArray index and three of offset are assumed when FDBytes and GDBytes are absent,
  // which makes a CIDMap entry four bytes wide.
  EXPECT_EQ(1, f->data->fdBytes);
  EXPECT_EQ(3, f->data->gdBytes);
  EXPECT_EQ(0, f->data->cidMapOffset);
  EXPECT_EQ(0, f->data->cidFontType);
  EXPECT_EQ(100, f->data->cidCount);
  EXPECT_EQ(-120.0f, f->fontBBox[1]);
  EXPECT_EQ(nullptr, f->data->file);  // no file behind a rope stream
  ASSERT_EQ(1, f->data->subFonts->count);
  CIDSupport::SubFont s = f->data->subFonts->items[0];
  EXPECT_EQ(4, s->lenIV);
  // A sub-font dictionary without FontMatrix gets the identity; the scale by 0.001 belongs to the
  // container font.
  EXPECT_TRUE(ImagerTransformation::Equal(s->type1Data->fontMatrix, ImagerTransformation::Scale(1.0f)));
  EXPECT_FLOAT_EQ(0.039625f, s->type1Data->blueScale);
  // The data begins after the one blank that ends StartData.
  Handle h = nullptr;
  const char *start = "/CIDInit /ProcSet findresource begin 20 dict begin ";
  // The data bytes avoid zero because the literal is a C string and would end there.
  ParseText(std::string(start) + kFontDict + "(Binary) 4 StartData \x01\x02\x03\x04", &h);
  // Counts the text up to and including the blank after StartData. The offset must point at byte
  // 01; one less would take the blank as data and shift the whole CIDMap.
  EXPECT_EQ(static_cast<INT>(strlen(start) + strlen(kFontDict) + strlen("(Binary) 4 StartData ")),
            h->cidFont->data->dataOffset);
}

// The detail of these messages names the entry at fault, which separates an absent entry (missing)
// from one of the wrong type (typeCheck) or with an unacceptable value (rangeCheck).
TEST(CIDParser, CIDFontDictionaryEntries) {
  const std::string base = "/CIDFontName /Test def /FontBBox [0 0 1 1] def ";
  const std::string fd = "/FDArray 1 array dup 0 3 dict dup begin /Private 2 dict def end put def ";
  // A number may be wrapped in an array, so [2] passes for CIDFontType, but an empty array or nine
  // levels of nesting does not. Names are matched by exact spelling: 5 is refused for CDevproc
  // while CDevProc is ignored. An FDArray element left null is accepted.
  const struct {
    std::string entries, result;
  } cases[] = {
      {base + fd, "error: missing: CIDCount"},
      {base + fd + "/CIDCount [100] def", "error: typeCheck: CIDCount"},
      {base + fd + "/CIDCount 1 def /CIDFontType [2] def", "1"},
      {base + fd + "/CIDCount 1 def /CIDFontType [[[[[[[[[2]]]]]]]]] def", "error: typeCheck: CIDFontType"},
      {base + fd + "/CIDCount 1 def /CIDFontType [] def", "error: typeCheck: CIDFontType"},
      {base + "/CIDCount 1 def /FDArray 5 def", "error: typeCheck: FDArray"},
      {base + "/CIDCount 1 def", "error: missing: FDArray"},
      {"/CIDFontName /T def /CIDCount 1 def /FontBBox [0 0 1 1 1] def " + fd, "error: rangeCheck: FontBBox"},
      {"/CIDFontName /T def /CIDCount 1 def /FontBBox [0 0 1 (x)] def " + fd, "error: rangeCheck: FontBBox"},
      {base + fd + "/CIDCount 1 def /FDBytes 5 def", "error: rangeCheck: FDBytes"},
      {base + fd + "/CIDCount 1 def /CIDSystemInfo 3 dict dup begin /Registry (A) def end def",
       "error: missing: Ordering"},
      {base + fd + "/CIDCount 1 def /XUID [1 (x)] def", "error: rangeCheck: XUID"},
      {base + fd + "/CIDCount 1 def /CDevproc 5 def", "error: typeCheck: CDevproc"},
      {base + fd + "/CIDCount 1 def /CDevProc 5 def", "1"},
      {base + fd + "/CIDCount 1 def /FontInfo 5 def", "error: typeCheck: FontInfo"},
      {base + "/CIDCount 1 def /FDArray 1 array dup 0 3 dict put def", "error: missing: Private"},
      {base + "/CIDCount 1 def /FDArray 1 array dup 0 3 dict dup begin /Private 1 def end put def", "error: typeCheck: Private"},
      {base + "/CIDCount 1 def /FDArray 1 array dup 0 3 dict dup begin /Private 2 dict def /FontMatrix 1 def end put def",
       "error: typeCheck: FontMatrix"},
      {base + "/CIDCount 1 def /FDArray 1 array dup 0 3 dict dup begin /Private 2 dict def /FontName 1 def end put def",
       "error: typeCheck: FontName"},
      {base + "/CIDCount 1 def /FDArray 2 array dup 1 3 dict dup begin /Private 2 dict def end put def", "1"},
  };
  for (const auto &c : cases) EXPECT_EQ(c.result, ReadFont(c.entries)) << c.entries;
}

// An lenIV of -1 falls back to 4, while 0 and 255 are kept as given. stdVW takes StdHW when StdVW
// is absent, so StdHW 50 alone gives 50, and StdVW 60 beside it gives 60. Either may be a number
// or an array.
TEST(CIDParser, PrivateDictionaryValues) {
  const struct {
    const char *priv;
    INT lenIV;
    REAL stdVW;
  } cases[] = {
      {"", 4, 0.0f}, {"/lenIV -1 def", 4, 0.0f}, {"/lenIV 0 def", 0, 0.0f}, {"/lenIV 255 def", 255, 0.0f},
      {"/StdHW [50] def", 4, 50.0f}, {"/StdHW 50 def /StdVW 60 def", 4, 60.0f},
  };
  for (const auto &c : cases) {
    CIDSupport::CIDFont f = nullptr;
    // Just element 1 of the two-element FDArray is filled, so the sub-font's index differs from 0
    // and the empty slot can be checked as well.
    std::string entries = std::string("/CIDFontName /T def /CIDCount 1 def /FontBBox [0 0 1 1] def "
                                      "/FDArray 2 array dup 1 3 dict dup begin /FontName (F) def /Private 5 dict dup begin ") +
                          c.priv + " end def end put def";
    ASSERT_EQ("1", ReadFont(entries, &f)) << c.priv;
    // The unfilled element keeps its place as nil. Closing the gap would make the FDArray indices
    // in the CIDMap select the wrong sub-font.
    EXPECT_EQ(nullptr, f->data->subFonts->items[0]);
    CIDSupport::SubFont s = f->data->subFonts->items[1];
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(1, s->fdIndex);
    EXPECT_EQ(c.lenIV, s->lenIV) << c.priv;
    EXPECT_EQ(c.stdVW, s->type1Data->stdVW) << c.priv;
  }
}

}  // namespace
