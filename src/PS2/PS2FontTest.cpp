// Fonts defined in the interpreter: Type 1 programs of fonts-urw-base35 run
// by an instance made by PS2::Create, their dictionaries, lazy scaled
// copies, the scaled-font cache, composite fonts cut by ScanString, the
// Font category and the fonts' end at restore; the Type 1 data read from a
// defined font against t1utils' t1disasm.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "Atom.h"
#include "CharCodeConvert.h"
#include "IO.h"
#include "ImagerError.h"
#include "ImagerFontTestSupport.h"
#include "ImagerSwitches.h"
#include "ImagerType1Typeface.h"
#include "ImagerTypeface.h"
#include "ImagerTransformation.h"
#include "PS2.h"
#include "PS2Debug.h"
#include "PS2FontPrivate.h"
#include "PS2GraphicsTypeface.h"
#include "PS2Graphics.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "PS2Restore.h"
#include "PS2TestGraphics.h"
#include "PS2TestRoot.h"
#include "PS2Type1Font.h"
#include "PSTestChecks.h"
#include "ProcessProps.h"
#include "RefText.h"
#include "SystemSwitch.h"
#include "TestTempDir.h"
#include "Type1Font.h"

namespace {

using namespace PS2Prelude;

const std::string kDir = "/usr/share/fonts/type1/urw-base35/";

Rope::REFTEXT Text(const char *s) {
  CARD n = static_cast<CARD>(std::strlen(s));
  Rope::REFTEXT t = RefText::New(static_cast<INT>(n));
  std::memcpy(t->text, s, n);
  t->length = static_cast<uint16_t>(n);
  return t;
}

std::string Sh(const std::string &cmd) { return PSCommonTest::ShellOutput(cmd); }

bool HaveFonts() { return access((kDir + "NimbusSans-Regular.t1").c_str(), R_OK) == 0; }

// An instance made as the job handler makes one, allowed to read the font
// directory.
struct Instance : PS2Test::Instance {
  Instance() {
    Start();
    PS2Object a = PI::ArrayCreate(root, 1);
    PI::ArrayPut(root, a, 0, PI::StringCreateFromChars(root, kDir.data(), static_cast<CARD>(kDir.size())));
    PI::DictPutText(root, root->systemDict, Text("readPrefixes"), a);
  }
  PS2Object Name(const char *s) { return PI::CvLit(PI::NameFromChars(root, s, static_cast<CARD>(std::strlen(s)))); }
  PS2Object Font(const char *key) { return FP::LookupFont(root, Name(key)); }
  void Def(const char *key, PS2Object value) { PI::DictPutText(root, root->userDict, Text(key), value); }
};

// A font program run in local VM, or in global VM.
std::string RunFont(Instance &in, const char *font, bool global = false) {
  std::string run = std::string("(") + font + ".t1) run";
  return in.Ps(global ? "true setglobal " + run + " false setglobal" : run);
}

TEST(PS2Fonts, AFontProgramDefinesItsFont) {
  if (!HaveFonts()) GTEST_SKIP() << "fonts-urw-base35 missing";
  Instance in;
  EXPECT_EQ("", RunFont(in, "NimbusSans-Regular"));
  EXPECT_EQ("true false true true true true\n",
            in.Ps("FontDirectory /NimbusSans-Regular get dup rcheck =print ( ) print dup wcheck =print ( ) print "
                  "dup /FID get type /fonttype eq =print ( ) print dup dup /$SELF$ get eq =print ( ) print "
                  "dup /FontName get /NimbusSans-Regular eq =print ( ) print "
                  "/NimbusSans-Regular findfont eq ="));
  EXPECT_EQ(1u, FP::DefinedFontCount(in.root));
  // The font's Imager font draws from the dictionary's own charstrings: A's
  // width 667 (t1disasm: "17 667 hsbw") under the font matrix.
  FP::FontRecord fid = FP::RecordOf(PI::DictGetText(in.Font("NimbusSans-Regular"), Text("FID")));
  ASSERT_NE(nullptr, fid);
  EXPECT_EQ(1u, fid->kind);
  EXPECT_NEAR(0.667f, ImagerFont::Escapement(fid->font, 0x41).x, 1e-5f);
  ImagerFont::Extents box = ImagerFont::BoundingBox(fid->font, 0x41);
  EXPECT_GT(box.rightExtent, 0.5f);
  EXPECT_GT(box.ascent, 0.7f);

  PS2Object f = in.Font("NimbusSans-Regular");
  ASSERT_EQ(dictType, TypeOf(f));
  FP::CacheStats before = FP::ScaleFontCacheStats(in.root);
  PS2Object a = FP::MakeFont(in.root, f, IT::Scale(12.0f));
  PS2Object b = FP::MakeFont(in.root, f, IT::Scale(12.0f));
  EXPECT_TRUE(Same(a, b));
  FP::CacheStats after = FP::ScaleFontCacheStats(in.root);
  EXPECT_EQ(2u, after.probes - before.probes);
  EXPECT_EQ(1u, after.hits - before.hits);
  // A font in local VM is copied at once.
  EXPECT_FALSE(FP::IsLazy(a));
  PS2Object fm = PI::DictGetText(a, Text("FontMatrix"));
  EXPECT_FLOAT_EQ(0.012f, RealValue(PI::ArrayGet(fm, 0)));
  EXPECT_TRUE(Same(f, PI::DictGetText(a, Text("OrigFont"))));
  EXPECT_TRUE(Same(a, PI::DictGetText(a, Text("$SELF$"))));
  EXPECT_FALSE(Same(PI::DictGetText(f, Text("FID")), PI::DictGetText(a, Text("FID"))));
  EXPECT_FLOAT_EQ(0.001f, RealValue(PI::ArrayGet(PI::DictGetText(f, Text("FontMatrix")), 0)));
}

// A Type 3 font's box is its FontBBox in glyph space under the font matrix:
// with the usual 0.001 matrix a box in 1000 units is one em, not a thousand.
TEST(PS2Fonts, Type3FontBoxIsTheFontBBoxUnderTheMatrix) {
  Instance in;
  ASSERT_EQ("", in.Ps("/T3 8 dict begin /FontType 3 def /FontMatrix [0.001 0 0 0.001 0 0] def "
                      "/FontBBox [-100 -200 1000 900] def /Encoding 256 array def "
                      "/BuildChar { pop pop } def currentdict end definefont pop"));
  FP::FontRecord fid = FP::RecordOf(PI::DictGetText(in.Font("T3"), Text("FID")));
  ASSERT_NE(nullptr, fid);
  PSCommonTest::ExpectSides(ImagerFont::FontBoundingBox(fid->font), 0.1f, 1.0f, 0.2f, 0.9f);
}

// The checks of definefont, each row on a fresh dictionary built from the
// defined font's parts.
TEST(PS2Fonts, DefinefontChecks) {
  if (!HaveFonts()) GTEST_SKIP() << "fonts-urw-base35 missing";
  Instance in;
  ASSERT_EQ("", RunFont(in, "NimbusSans-Regular"));
  // A plain Type 1 dictionary sharing the font's parts, less FID and $SELF$.
  in.Ps("/base FontDirectory /NimbusSans-Regular get def "
        "/plain { 20 dict base { 1 index /FID eq 2 index /$SELF$ eq or { pop pop } { 2 index 3 1 roll put } ifelse } "
        "forall } def /uplain { plain dup /UniqueID 4711 put } def");
  // Each row defines its own key: one font with the same UniqueID under a
  // key would be answered as the same font.
  struct Case {
    const char *text, *expect;
  } cases[] = {
      {"plain /X exch definefont /FontType get =", "1\n"},
      {"plain dup /FontBBox undef /X exch definefont", "Einvalidfont"},
      // Any FontBBox passes the checks; the Type 1 data wants four numbers.
      {"plain dup /FontBBox /anything put /X exch definefont", "Etypecheck"},
      {"plain dup /FontType 2 put /X exch definefont", "Einvalidfont"},
      {"plain dup /FontType 5 put /X exch definefont", "Einvalidfont"},
      {"plain dup /FontType 42 put /X exch definefont", "Einvalidfont"},
      {"plain dup /FontType 10 put /X exch definefont", "Einvalidfont"},
      {"plain dup /CharStrings 1 put /X exch definefont", "Etypecheck"},
      {"plain dup /FontType (1) put /X exch definefont", "Etypecheck"},
      {"plain dup /UniqueID 16777215 put /X exch definefont /UniqueID get =", "16777215\n"},
      {"plain dup /UniqueID 16777216 put /X exch definefont", "Erangecheck"},
      {"plain dup /UniqueID -1 put /X exch definefont", "Erangecheck"},
      {"plain dup /UniqueID 1.0 put /X exch definefont", "Etypecheck"},
      {"plain dup /XUID [1 2 (3)] put /X exch definefont", "Etypecheck"},
      {"plain dup /FontMatrix [1 2 3] put /X exch definefont", "Einvalidfont"},
      {"/X 3 definefont", "Etypecheck"},
      // Dictionaries that change the metrics or paint by stroking get a
      // wrapper typeface; its tables are checked when it is made, a Metrics
      // that is no dictionary is ignored.
      {"plain dup /PaintType 2 put /X exch definefont /PaintType get =", "2\n"},
      {"plain dup /PaintType (2) put /X exch definefont", "Etypecheck"},
      {"plain dup /PaintType 2 put dup /StrokeWidth (w) put /X exch definefont", "Etypecheck"},
      {"plain dup /Metrics 1 dict put /X exch definefont /Metrics known =", "true\n"},
      {"plain dup /Metrics << 65 5 >> put /X exch definefont", "Etypecheck"},
      {"plain dup /CDevProc { } put /X exch definefont /CDevProc known =", "true\n"},
      {"plain dup /Metrics2 << /A [1 2 3] >> put /X exch definefont", "Einvalidfont"},
      {"plain dup /Metrics2 << /A 5 >> put /X exch definefont", "Etypecheck"},
      {"plain dup /Metrics 5 put /X exch definefont /Metrics get =", "5\n"},
      {"<< /FontType 3 /FontMatrix [1 0 0 1 0 0] /Encoding [/a] /FontBBox [0 0 1 1] /BuildChar { } >> /X exch "
       "definefont /FontType get =",
       "3\n"},
      {"<< /FontType 3 /FontMatrix [1 0 0 1 0 0] /Encoding [/a] /FontBBox 7 /BuildChar { } >> /X exch definefont",
       "Etypecheck"},
      // A copy of a defined font is defined: definefont takes it as it is.
      {"base dup length dict copy dup /X exch definefont eq =", "true\n"},
      // The same font: the registered one is answered; another one replaces it.
      {"/S uplain definefont /S uplain definefont eq =", "true\n"},
      {"/W plain definefont /W plain definefont eq =", "false\n"},
      {"/T uplain dup /UniqueID 0 put definefont /T uplain dup /UniqueID 0 put definefont eq =", "false\n"},
      {"/U uplain definefont /U uplain dup /CharStrings base /CharStrings get dup length dict copy put definefont eq =",
       "false\n"},
      {"/V uplain definefont /V uplain dup /FontMatrix [0.001 0 0 0.001 0 0] put definefont eq =", "true\n"},
      {"/Y uplain definefont /Y uplain dup /XUID [1] put definefont eq =", "false\n"},
      // CIDFonts: only CIDFontType 1 gets past the checks (and FontType 10).
      {"<< /CIDFontType 1 /CIDSystemInfo 1 dict >> dup /C exch { definefont } stopped pop pop pop /FontType get =",
       "10\n"},
      {"<< /CIDFontType 0 /CIDSystemInfo 1 dict >> /C exch definefont", "Einvalidfont"},
      {"<< /CIDFontType 1 >> /C exch definefont", "Einvalidfont"},
  };
  int row = 0;
  for (const Case &c : cases) {
    std::string text = c.text;
    for (size_t at; (at = text.find("/X exch")) != std::string::npos;)
      text.replace(at, 7, "/X" + std::to_string(row) + " exch");
    row++;
    EXPECT_EQ(c.expect, in.Ps(text)) << text;
  }
  // The suspect-font note names the font and the missing key.
  BOOL *note = static_cast<BOOL *>(
      SystemSwitch::Find(Atom::MakeAtom(Rope::FromCString("PS2")), Atom::MakeAtom(Rope::FromCString("noteSuspectFont"))));
  ASSERT_NE(nullptr, note);
  *note = true;
  EXPECT_EQ("** SuspectFont: NimbusSans-Regular, no value for FontBBox\nEinvalidfont",
            in.Ps("plain dup /FontBBox undef /X exch definefont"));
  *note = false;
}

// Composite fonts: the defaults definefont adds and the scaling of their
// descendants.
TEST(PS2Fonts, CompositeDefinitionAndScaling) {
  if (!HaveFonts()) GTEST_SKIP() << "fonts-urw-base35 missing";
  Instance in;
  ASSERT_EQ("", RunFont(in, "NimbusSans-Regular"));
  in.Ps("/F FontDirectory /NimbusSans-Regular get def "
        "/t0 { /fm exch def << /FontType 0 /FontMatrix matrix /Encoding [0 1] /FDepVector [F F] /FMapType fm >> } def");
  struct Case {
    const char *text, *expect;
  } cases[] = {
      {"8 t0 /C8 exch definefont dup /ShiftOut get =print ( ) print dup /ShiftIn get =print ( ) print /PrefEnc get ==",
       "14 15 null\n"},
      {"3 t0 /C3 exch definefont /EscChar get =", "255\n"},
      {"2 t0 dup /FontBBox known = /C2 exch definefont /FontType get =", "false\n0\n"},
      {"6 t0 /C6 exch definefont", "Einvalidfont"},
      {"6 t0 dup /SubsVector <00> put /C6 exch definefont pop (ok) =", "ok\n"},
      {"6 t0 dup /SubsVector () put /C6 exch definefont", "Einvalidfont"},
      {"1 t0 /C1 exch definefont", "Einvalidfont"},
      {"10 t0 /C10 exch definefont", "Einvalidfont"},
      {"3 t0 dup /EscChar 256 put /C3 exch definefont", "Erangecheck"},
      {"8 t0 dup /ShiftIn -1 put /C8 exch definefont", "Erangecheck"},
      {"6 t0 dup /SubsVector <00 40 40> put /C6 exch definefont", "Erangecheck"},
      // A composite font with a matrix of its own scales its composite
      // descendants when it is defined.
      {"2 t0 /C2 exch definefont /N exch def << /FontType 0 /FontMatrix [2 0 0 2 0 0] /Encoding [0] /FMapType 2 "
       "/FDepVector [N] >> /D exch definefont dup /FDepVector get 0 get dup N ne =print ( ) print /FontMatrix get 0 get =",
       "true 2.0\n"},
      // Scaling descends into composite descendants: ten levels scale; a font
      // that holds itself is invalid (it once ran the thread's stack out).
      {"/N F def 1 1 10 { pop << /FontType 0 /FontMatrix matrix /Encoding [0] /FMapType 2 /FDepVector [N] >> "
       "/D exch definefont /N exch def } for N 10 scalefont pop (ok) =",
       "ok\n"},
      {"2 t0 /S exch definefont dup /FDepVector get 0 2 index put 10 scalefont", "Einvalidfont"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.expect, in.Ps(c.text)) << c.text;

  // A composite font in local VM scaled by the identity keeps its FDepVector;
  // scaled otherwise, it gets a new one.
  PS2Object c2 = in.Font("C2");
  ASSERT_EQ(dictType, TypeOf(c2));
  PS2Object same = FP::MakeFont(in.root, c2, IT::Scale(1.0f));
  EXPECT_TRUE(Same(PI::DictGetText(c2, Text("FDepVector")), PI::DictGetText(same, Text("FDepVector"))));
  PS2Object scaled = FP::MakeFont(in.root, c2, IT::Scale(3.0f));
  EXPECT_FALSE(Same(PI::DictGetText(c2, Text("FDepVector")), PI::DictGetText(scaled, Text("FDepVector"))));
}

// A reduce procedure that leaves things behind on its root and fails.
int reductions = 0;
PS2Object FailingReduce(FP::LazyFont rep) {
  reductions++;
  PS2Root r = rep->root;
  PI::Push(r, PI::ObjectFromInt(1));
  PI::Push(r, PI::ObjectFromInt(2));
  PI::Begin(r, PI::DictCreate(r, 1));
  PI::SetGlobal(r, false);
  PI::RangeCheck();
}
PS2Object reduceTarget;
PS2Object CountingReduce(FP::LazyFont) {
  reductions++;
  return reduceTarget;
}

PS2ErrorCode ErrorOf(Rope::ProcRef<void()> body) {
  PS2ErrorCode code = PS2Types::configurationerror;
  bool raised = false;
  ZM::Catch([&] { body(); },
            [&](const ZM::Raised &r) {
              const PS2ErrorCode *c = r.ArgsOf(PS2Types::Error);
              if (c == nullptr) return ZM::Reject();
              code = *c;
              raised = true;
              return ZM::UnwindWith(1);
            });
  EXPECT_TRUE(raised);
  return code;
}

TEST(PS2Fonts, LazyScaledCopiesOfGlobalFonts) {
  if (!HaveFonts()) GTEST_SKIP() << "fonts-urw-base35 missing";
  Instance in;
  ASSERT_EQ("", RunFont(in, "NimbusSans-Regular", true));
  PS2Object f = in.Font("NimbusSans-Regular");
  ASSERT_EQ(vmGlobal, VMClass(f));
  ASSERT_FALSE(FP::IsLazy(f));
  PS2Object s = FP::MakeFont(in.root, f, IT::Scale(12.0f));
  ASSERT_TRUE(FP::IsLazy(s));
  // FontMatrix and FID are the copy's own entries: reading them reduces
  // nothing.
  FP::LazyFont rep = FP::LazyRepOf(s);
  EXPECT_EQ(FP::kCopy, rep->state);
  EXPECT_FLOAT_EQ(0.012f, RealValue(PI::ArrayGet(FP::Get(s, Text("FontMatrix")), 0)));
  FP::FontRecord rec = FP::RecordOf(FP::Get(s, Text("FID")));
  ASSERT_NE(nullptr, rec);
  EXPECT_FLOAT_EQ(12.0f, rec->font->charToClient->a / FP::RecordOf(PI::DictGetText(f, Text("FID")))->font->charToClient->a);
  EXPECT_EQ(1, IntValue(FP::Get(s, Text("FontType"))));
  EXPECT_TRUE(FP::IsLazy(s));
  // Reading CharStrings through the language core materialises it.
  EXPECT_EQ(dictType, TypeOf(PI::DictGetText(s, Text("CharStrings"))));
  EXPECT_FALSE(FP::IsLazy(s));
  EXPECT_FLOAT_EQ(0.012f, RealValue(PI::ArrayGet(PI::DictGetText(s, Text("FontMatrix")), 0)));
  EXPECT_FLOAT_EQ(12.0f, RealValue(PI::ArrayGet(PI::DictGetText(s, Text("ScaleMatrix")), 0)));
  EXPECT_TRUE(Same(s, PI::DictGetText(s, Text("$SELF$"))));
  PS2Object orig = PI::DictGetText(s, Text("OrigFont"));
  EXPECT_TRUE(FP::IsLazy(orig));
  EXPECT_TRUE(Same(f, FP::LazyRepOf(orig)->result));
  EXPECT_EQ(readOnly, PI::DictAccess(s));
  EXPECT_EQ(PI::DictLength(f) + 2, PI::DictLength(s));
  EXPECT_FLOAT_EQ(0.001f, RealValue(PI::ArrayGet(PI::DictGetText(f, Text("FontMatrix")), 0)));
  // The cache answers the very object, materialised meanwhile.
  EXPECT_TRUE(Same(s, FP::MakeFont(in.root, f, IT::Scale(12.0f))));

  // The language core's dictionary operators over a fresh lazy copy each.
  struct Case {
    const char *text, *expect;
  } cases[] = {
      {"L /FontName get ==", "/NimbusSans-Regular\n"},
      {"L /CharStrings get /A known =", "true\n"},
      {"L /ScaleMatrix known =", "true\n"},
      {"L length =", "13\n"},
      {"L maxlength L length ge =", "true\n"},
      {"0 L { pop pop 1 add } forall =", "13\n"},
      {"L dup length dict copy /OrigFont known =", "true\n"},
      {"L begin FontName end ==", "/NimbusSans-Regular\n"},
      {"L begin /PaintType load end =", "0\n"},
      {"L begin /FontType where { pop (found) = } if end", "found\n"},
      {"L /Foo 1 put", "Einvalidaccess"},
      {"L /FontMatrix get 0 get 0.1 gt =", "true\n"},
  };
  REAL scale = 100.0f;
  for (const Case &c : cases) {
    // Another matrix each time, so that the cache hands out a fresh copy.
    PS2Object l = FP::MakeFont(in.root, f, IT::Scale(scale++));
    ASSERT_TRUE(FP::IsLazy(l)) << c.text;
    in.Def("L", l);
    EXPECT_EQ(c.expect, in.Ps(c.text)) << c.text;
  }
}

TEST(PS2Fonts, LazyEntriesAndReductions) {
  if (!HaveFonts()) GTEST_SKIP() << "fonts-urw-base35 missing";
  Instance in;
  ASSERT_EQ("", RunFont(in, "NimbusSans-Regular", true));
  PS2Object f = in.Font("NimbusSans-Regular");

  // Local entries answer without reducing; a nil entry hides the key until
  // the font is materialised; a key put twice keeps the second value.
  reductions = 0;
  FP::LocalEntry e = ZM::New<FP::LocalEntryRep>();
  e->key = Text("FontName");
  e->value = in.Name("Mine");
  reduceTarget = f;
  PS2Object lazy = FP::Create(in.root, Rope::FromCString("t"), FP::ReduceSpec{&CountingReduce, PS2Object{}, 0}, e);
  EXPECT_TRUE(Same(in.Name("Mine"), FP::Get(lazy, Text("FontName"))));
  FP::Put(in.root, lazy, Text("PaintType"), PS2Object{});
  EXPECT_TRUE(IsNil(FP::Get(lazy, Text("PaintType"))));
  FP::Put(in.root, lazy, Text("Extra"), PI::ObjectFromInt(1));
  FP::Put(in.root, lazy, Text("Extra"), PI::ObjectFromInt(2));
  EXPECT_EQ(0, reductions);
  EXPECT_EQ(2, IntValue(FP::Get(lazy, Text("Extra"))));
  CARD entries = 0;
  for (FP::LocalEntry x = FP::LazyRepOf(lazy)->entries; x != nullptr; x = x->next) entries++;
  EXPECT_EQ(3u, entries);
  EXPECT_EQ(dictType, TypeOf(FP::Get(lazy, Text("CharStrings"))));
  EXPECT_EQ(1, reductions);
  // Materialised, the primary shares the reduced dictionary: its own values
  // are there, the plain entries stored into it.
  EXPECT_EQ(0, IntValue(PI::DictGetText(lazy, Text("PaintType"))));
  EXPECT_EQ(2, IntValue(PI::DictGetText(lazy, Text("Extra"))));
  EXPECT_EQ(1, reductions);
  EXPECT_TRUE(Same(in.Name("Mine"), PI::DictGetText(f, Text("FontName"))));
  PI::DictPutText(in.root, f, Text("FontName"), in.Name("NimbusSans-Regular"));
  PI::DictRemove(in.root, f, in.Name("Extra"));

  // A failing reduction leaves the stacks and the allocation mode of its
  // root and of the caller as they were, and is tried again later.
  reductions = 0;
  PS2Object failing = FP::Create(in.root, Rope::FromCString("f"), FP::ReduceSpec{&FailingReduce, PS2Object{}, 0}, nullptr);
  PS2Root back = FP::LazyRepOf(failing)->root;
  CARD ops = back->opCount, dicts = back->dictCount, myOps = in.root->opCount, myDicts = in.root->dictCount;
  CARD mode = CurrentVMMode(back), myMode = CurrentVMMode(in.root);
  EXPECT_EQ(rangecheck, ErrorOf([&] { (void)FP::Get(failing, Text("CharStrings")); }));
  EXPECT_EQ(rangecheck, ErrorOf([&] { (void)PI::DictLength(failing); }));
  EXPECT_EQ(2, reductions);
  EXPECT_EQ(ops, back->opCount);
  EXPECT_EQ(dicts, back->dictCount);
  EXPECT_EQ(mode, CurrentVMMode(back));
  EXPECT_EQ(vmGlobal, mode);
  EXPECT_EQ(myOps, in.root->opCount);
  EXPECT_EQ(myDicts, in.root->dictCount);
  EXPECT_EQ(myMode, CurrentVMMode(in.root));
  EXPECT_TRUE(FP::IsLazy(failing));

  // A reduction that rewrites its primary for ever is no font.
  PS2Object endless = FP::Create(in.root, Rope::FromCString("e"),
                                 FP::ReduceSpec{[](FP::LazyFont) { return PS2Object{}; }, PS2Object{}, 0}, nullptr);
  EXPECT_EQ(invalidfont, ErrorOf([&] { (void)FP::Get(endless, Text("X")); }));

  // A copy's computed entry whose parent has no usable FID.
  reduceTarget = PS2Object{};
  PS2Object broken = FP::Create(in.root, Rope::FromCString("b"), FP::ReduceSpec{&CountingReduce, PS2Object{}, 0}, nullptr);
  FP::LocalPut(FP::LazyRepOf(broken), Text("FID"), FP::kPlain, PI::ObjectFromInt(3));
  FP::LocalPut(FP::LazyRepOf(broken), Text("FontType"), FP::kPlain, PI::ObjectFromInt(0));
  PS2Object sc = FP::MakeFont(in.root, broken, IT::Scale(2.0f));
  EXPECT_EQ(typecheck, ErrorOf([&] { (void)FP::Get(sc, Text("FID")); }));
}

// A composite font over lazy scaled copies keeps its own descendants'
// computed entries until they are read.
TEST(PS2Fonts, LazyCompositeCopies) {
  if (!HaveFonts()) GTEST_SKIP() << "fonts-urw-base35 missing";
  Instance in;
  ASSERT_EQ("", RunFont(in, "NimbusSans-Regular", true));
  ASSERT_EQ("", in.Ps("true setglobal /F FontDirectory /NimbusSans-Regular get def "
                      "/K << /FontType 0 /FontMatrix [2 0 0 2 0 0] /Encoding [0 1] /FMapType 2 "
                      "/FDepVector [F F] >> definefont pop false setglobal"));
  PS2Object k = in.Font("K");
  ASSERT_EQ(vmGlobal, VMClass(k));
  // With the font traces on, the computed entries report themselves.
  IO::STREAM spy = IO::ROS();
  IO::STREAM was = PS2Debug::SetWarningSpy(spy);
  PS2Debug::fontWarnings = true;
  PS2Object s = FP::MakeFont(in.root, k, IT::Scale(3.0f));
  ASSERT_TRUE(FP::IsLazy(s));
  FP::LazyFont rep = FP::LazyRepOf(s);
  auto kindOf = [&](const char *key) {
    for (FP::LocalEntry e = rep->entries; e != nullptr; e = e->next)
      if (std::strcmp(std::string(e->key->text, e->key->length).c_str(), key) == 0) return static_cast<INT>(e->kind);
    return -1;
  };
  EXPECT_EQ(static_cast<INT>(FP::kComputed), kindOf("FDepVector"));
  EXPECT_EQ(static_cast<INT>(FP::kComputed), kindOf("FontMatrix"));
  EXPECT_FLOAT_EQ(6.0f, RealValue(PI::ArrayGet(FP::Get(s, Text("FontMatrix")), 0)));
  EXPECT_EQ(static_cast<INT>(FP::kPlain), kindOf("FontMatrix"));
  EXPECT_EQ(static_cast<INT>(FP::kComputed), kindOf("FDepVector"));
  PS2Object fdep = FP::Get(s, Text("FDepVector"));
  EXPECT_TRUE(Same(PI::ArrayGet(fdep, 0), in.Font("NimbusSans-Regular")));
  EXPECT_TRUE(FP::IsLazy(s));
  EXPECT_EQ(dictType, TypeOf(PI::DictGetText(s, Text("OrigFont"))));
  PS2Debug::fontWarnings = false;
  PS2Debug::SetWarningSpy(was);
  std::string notes = PS2Test::S(IO::RopeFromROS(spy, false));
  for (const char *n : {"*lazyFontMatrix", "*lazyFDepVector", "^LiftFont", "scaleFontCache", "terminate {", "} terminate"})
    EXPECT_NE(std::string::npos, notes.find(n)) << n << "\n" << notes;
}

// ---- ScanString ----
using PS2Test::TestGraphics;

TEST(PS2Fonts, ScanStringCutsRuns) {
  if (!HaveFonts()) GTEST_SKIP() << "fonts-urw-base35 missing";
  Instance in;
  ASSERT_EQ("", RunFont(in, "NimbusSans-Regular"));
  // Three leaves told apart by the object: the font and two copies of it.
  ASSERT_EQ("", in.Ps("/F0 FontDirectory /NimbusSans-Regular get def /F1 F0 dup length dict copy def "
                      "/F2 F0 dup length dict copy def "
                      "/t0 { /fm exch def << /FontType 0 /FontMatrix matrix /Encoding [0 1 2 0] /FDepVector [F0 F1 F2] "
                      "/FMapType fm >> } def "
                      "/M2 2 t0 definefont pop /M4 4 t0 definefont pop /M5 5 t0 definefont pop "
                      "/M6 6 t0 dup /SubsVector <00 40 40> put definefont pop /M3 3 t0 definefont pop "
                      "/M8 8 t0 definefont pop"));
  std::map<const void *, std::string> names;
  for (const char *n : {"F0", "F1", "F2"})
    names[PI::DictOf(PI::DictGetText(in.root->userDict, Text(n)))] = n;
  PS2Graphics::GraphicsHandle h = TestGraphics::Make();
  auto scan = [&](const char *font, const std::string &bytes) {
    PS2Object f = in.Font(font);
    h->state->currentFont = f;
    std::string out;
    PS2Object s = PI::StringCreateFromChars(in.root, bytes.data(), static_cast<CARD>(bytes.size()));
    std::string error;
    ZM::Catch(
        [&] {
          FP::ScanString(
              h, s,
              [&](PS2Object run, INT base) {
                PS2Object cur = h->state->currentFont;
                auto it = names.find(PI::DictOf(cur));
                out += it != names.end() ? it->second : "?";
                char b[16];
                std::snprintf(b, sizeof b, "+%d:", base);
                out += b;
                for (CARD i = 0; i < Length(run); i++) {
                  std::snprintf(b, sizeof b, "%02X", PI::StringGet(run, i));
                  out += b;
                }
                out += " ";
              },
              [&](PS2Object, INT cid, PS2Object, INT offset) {
                out += "glyph " + std::to_string(cid) + "+" + std::to_string(offset) + " ";
              });
        },
        [&](const ZM::Raised &r) {
          const PS2ErrorCode *c = r.ArgsOf(PS2Types::Error);
          if (c == nullptr) return ZM::Reject();
          error = ErrorName(*c);
          return ZM::UnwindWith(1);
        });
    // The composite font is current again afterwards (after an error the
    // leaf stays).
    if (error.empty()) {
      EXPECT_TRUE(Same(f, h->state->currentFont)) << font;
    }
    return out + error;
  };
  struct Case {
    const char *font;
    std::string bytes;
    const char *expect;
  } cases[] = {
      {"M2", std::string("\x01\x41\x01\x42\x02\x43", 6), "F1+256:4142 F2+512:43 "},
      {"M2", std::string("\x01", 1), "rangecheck"},
      {"M4", "\xC1\x41\x42", "F1+128:41 F0+0:4142 "},
      {"M5", std::string("\x01\xC1", 2), "F0+384:41 "},
      {"M2", std::string("\x04\x41", 2), "rangecheck"},
      {"M5", std::string("\x00\xC1", 2), "F1+128:41 "},
      {"M6", "\x30\x50\x90", "F0+0:30 F1+256:10 F2+512:10 "},
      {"M3", "\x41\xFF\x01\x42\x43", "F0+0:41 F1+256:4243 "},
      {"M3", "\x41\xFF\x01", "rangecheck"},
      {"M8", "\x41\x0E\x42\x0F\x43", "F0+0:41 F1+256:42 F0+0:43 "},
      {"NimbusSans-Regular", "abc", "F0+0:616263 "},
      {"M2", "", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(c.expect, scan(c.font, c.bytes)) << c.font;
  // cshow's font extra stands for one character of its font.
  auto *extra = ZM::New<FP::FontExtraRep>();
  extra->font = in.Font("M2");
  extra->code = 0x41;
  extra->cid = 7;
  extra->offset = 3;
  h->state->fontExtra = reinterpret_cast<WORD>(extra);
  EXPECT_EQ("glyph 7+3 ", scan("M2", "A"));
  EXPECT_EQ("rangecheck", scan("M2", "AB"));
  EXPECT_EQ("F0+0:41 ", scan("NimbusSans-Regular", "A"));
  h->state->fontExtra = 0;
}

// ---- the Font category and restore ----
TEST(PS2Fonts, LocalFontsDieAtRestore) {
  if (!HaveFonts()) GTEST_SKIP() << "fonts-urw-base35 missing";
  Instance in;
  BOOL *note = static_cast<BOOL *>(
      SystemSwitch::Find(Atom::MakeAtom(Rope::FromCString("PS2")), Atom::MakeAtom(Rope::FromCString("noteDestroyFont"))));
  ASSERT_NE(nullptr, note);
  *note = true;
  // An outer level, so that the restores below keep global VM.
  ASSERT_EQ("", in.Ps("/Outer save def"));
  for (bool global : {false, true}) {
    SCOPED_TRACE(global ? "global" : "local");
    std::string mode = global ? "true" : "false";
    ASSERT_EQ("", in.Ps("/S save def " + mode + " setglobal (NimbusSans-Regular.t1) run false setglobal"));
    PS2Object f = FP::LookupFont(in.root, in.Name("NimbusSans-Regular"));
    ASSERT_EQ(dictType, TypeOf(f));
    FP::FontRecord rec = FP::RecordOf(PI::DictGetText(f, Text("FID")));
    ASSERT_NE(nullptr, rec);
    ImagerTypeface::Typeface t = rec->font->typeface;
    ASSERT_NE(nullptr, t->data);
    PS2Object scaled = FP::MakeFont(in.root, f, IT::Scale(5.0f));
    ASSERT_FALSE(IsNil(scaled));
    EXPECT_EQ(global ? "" : "** Note: Destroy font \n", in.Ps("S restore"));
    auto cached = [&] {
      auto *c = static_cast<PS2Restore::ScaleFontCacheRep *>(in.root->shared->scaleFontCache);
      for (auto *head : c->chains)
        for (auto *n = head; n != nullptr; n = n->next)
          if (Same(n->font, f)) return true;
      return false;
    };
    if (!global) {
      EXPECT_EQ(nullptr, rec->font);
      EXPECT_EQ(nullptr, t->data);
      EXPECT_FALSE(cached());
      EXPECT_EQ("false\n", in.Ps("FontDirectory /NimbusSans-Regular known ="));
    } else {
      EXPECT_NE(nullptr, rec->font);
      EXPECT_NE(nullptr, t->data);
      EXPECT_EQ("true\n", in.Ps("GlobalFontDirectory /NimbusSans-Regular known ="));
    }
  }
  *note = false;
}

// A font program defined again with the same contents draws with the typeface
// made the first time (whose cached glyph masks then serve it), brought back
// when a restore had destroyed it and kept while an equal font still uses
// it; programs that differ in a charstring or the encoding get their own.
TEST(PS2Fonts, EqualFontProgramsShareATypeface) {
  Instance in;
  // A small Type 1 program with plain charstrings: A a box 500 wide, I one
  // 278 wide.  /Face KEY CHARSTRINGS ENCODING defines it under KEY.
  ASSERT_EQ("", in.Ps("/Outer save def "
                      "/Glyphs { 3 dict dup begin /.notdef <8BF78E0D0E> def "
                      "/A <8BF8880DBD8B15F8248B058BF95005FC248B05090E> def "
                      "/I <8BF7AA0DDB8B15F70C8B058BF95005FB0C8B05090E> def end } bind def "
                      "/Codes { 256 array dup 0 1 255 { /.notdef put dup } for pop dup 65 /A put dup 73 /I put } bind def "
                      "/Face { 10 dict begin /FontType 1 def /FontMatrix [0.001 0 0 0.001 0 0] def "
                      "/FontBBox [0 0 1000 1000] def /PaintType 0 def /FontName /Face def "
                      "/Encoding exch def /CharStrings exch def "
                      "/Private 4 dict dup begin /lenIV -1 def /BlueValues [] def /password 5839 def "
                      "/Subrs 0 array def end def currentdict end definefont pop } bind def"));
  auto face = [&](const char *name) -> ImagerTypeface::Typeface {
    PS2Object f = FP::LookupFont(in.root, in.Name(name));
    if (TypeOf(f) != dictType) return nullptr;
    FP::FontRecord rec = FP::RecordOf(PI::DictGetText(f, Text("FID")));
    return rec != nullptr && rec->font != nullptr ? rec->font->typeface : nullptr;
  };
  auto width = [&](const char *name, ImagerTypeface::ZChar c) {
    PS2Object f = FP::LookupFont(in.root, in.Name(name));
    return ImagerFont::Escapement(FP::RecordOf(PI::DictGetText(f, Text("FID")))->font, c).x;
  };
  const std::string define = "/F Glyphs Codes Face";
  // Each "page" defines the font inside its own save.
  ASSERT_EQ("", in.Ps("/S save def " + define));
  ImagerTypeface::Typeface first = face("F");
  ASSERT_NE(nullptr, first);
  EXPECT_NEAR(0.5f, width("F", 0x41), 1e-5f);
  ASSERT_EQ("", in.Ps("S restore"));
  EXPECT_EQ(nullptr, first->data);
  ASSERT_EQ("", in.Ps("/S save def " + define));
  EXPECT_EQ(first, face("F"));
  EXPECT_NE(nullptr, first->data);
  EXPECT_NEAR(0.5f, width("F", 0x41), 1e-5f);

  // The same program again under a deeper save: restoring that one leaves
  // the typeface to the font of the outer level.
  ASSERT_EQ("", in.Ps("/T save def /G Glyphs Codes Face"));
  EXPECT_EQ(first, face("G"));
  ASSERT_EQ("", in.Ps("T restore"));
  EXPECT_NE(nullptr, first->data);
  EXPECT_NEAR(0.5f, width("F", 0x41), 1e-5f);

  // A program whose A is drawn by I's charstring, or whose code 65 names I.
  ASSERT_EQ("", in.Ps("/OtherA Glyphs dup /A 2 copy pop /I get put Codes Face "
                      "/OtherCode Glyphs Codes dup 65 /I put Face"));
  EXPECT_NE(first, face("OtherA"));
  EXPECT_NEAR(0.278f, width("OtherA", 0x41), 1e-5f);
  EXPECT_NE(first, face("OtherCode"));
  EXPECT_NE(face("OtherA"), face("OtherCode"));
  // Charstrings of one length that differ in their last bytes only.
  ASSERT_EQ("", in.Ps("/OtherNotdef Glyphs dup /.notdef <8BF7AA0D0E> put Codes Face"));
  EXPECT_NE(first, face("OtherNotdef"));
  EXPECT_NEAR(0.278f, width("OtherNotdef", 0), 1e-5f);
  EXPECT_NEAR(0.5f, width("F", 0x41), 1e-5f);
  ASSERT_EQ("", in.Ps("S restore"));

  // A copy with metrics of its own over the program's font, defined on each
  // page as the program is: its font is shared too, kept while an equal copy
  // in a deeper save goes, and answers its own widths.
  const std::string copy = define + " /M /F findfont dup length dict begin { 1 index /FID ne { def } { pop pop } ifelse } "
                                    "forall /Metrics 1 dict dup /A 300 put def /FontName /M def currentdict end "
                                    "definefont pop";
  ASSERT_EQ("", in.Ps("/S save def " + copy));
  ImagerTypeface::Typeface metrics = face("M");
  ASSERT_NE(nullptr, metrics);
  EXPECT_NE(first, metrics);
  EXPECT_NEAR(0.3f, width("M", 0x41), 1e-5f);
  ASSERT_EQ("", in.Ps("S restore"));
  EXPECT_EQ(nullptr, metrics->data);
  ASSERT_EQ("", in.Ps("/S save def " + copy));
  EXPECT_EQ(metrics, face("M"));
  ASSERT_EQ("", in.Ps("/T save def " + copy));
  EXPECT_EQ(metrics, face("M"));
  ASSERT_EQ("", in.Ps("T restore"));
  EXPECT_NE(nullptr, metrics->data);
  EXPECT_NEAR(0.3f, width("M", 0x41), 1e-5f);
  EXPECT_NEAR(0.5f, width("F", 0x41), 1e-5f);
  ASSERT_EQ("", in.Ps("S restore"));

  // Two copies with other metrics over the same font, defined page by page:
  // each answers its own widths, not those of the other.
  const std::string copies = define + " /F findfont [/M /N] { 1 index dup length dict begin "
                                      "{ 1 index /FID ne { def } { pop pop } ifelse } forall /FontName exch def "
                                      "/Metrics 2 dict dup /I 100 put dup /A FontName /M eq { 300 } { 400 } ifelse put def "
                                      "FontName currentdict end definefont pop } forall pop";
  for (int page = 0; page < 3; page++) {
    SCOPED_TRACE(page);
    ASSERT_EQ("", in.Ps("/S save def " + copies));
    EXPECT_NEAR(0.3f, width("M", 0x41), 1e-5f);
    EXPECT_NEAR(0.4f, width("N", 0x41), 1e-5f);
    EXPECT_NEAR(0.1f, width("N", 0x49), 1e-5f);
    ASSERT_EQ("", in.Ps("S restore"));
  }
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(PS2Fonts, FontCategoryAndDirectories) {
  if (!HaveFonts()) GTEST_SKIP() << "fonts-urw-base35 missing";
  Instance in;
  ASSERT_EQ("", RunFont(in, "NimbusSans-Regular", true));
  ASSERT_EQ("", RunFont(in, "NimbusMonoPS-Regular", true));
  ASSERT_EQ("", in.Ps("/N FontDirectory /NimbusSans-Regular get def /M FontDirectory /NimbusMonoPS-Regular get def "
                      "true setglobal /Courier M definefont pop false setglobal"));
  struct Case {
    const char *text, *expect;
  } cases[] = {
      {"FontDirectory LocalFontDirectory eq = true setglobal FontDirectory GlobalFontDirectory eq = false setglobal "
       "SharedFontDirectory GlobalFontDirectory eq =",
       "true\ntrue\ntrue\n"},
      {"FontDirectory wcheck = GlobalFontDirectory /NimbusMonoPS-Regular known =", "false\ntrue\n"},
      {"/Missing findfont /FontName get ==", "Note, substituting Courier for /Missing\n/NimbusMonoPS-Regular\n"},
      {"/Missing findfont pop /Missing /Font resourcestatus pop exch =print ( ) print =", "1 -1\n"},
      {"/Courier /Font resourcestatus pop exch =print ( ) print =", "0 -1\n"},
      {"/Nowhere /Font resourcestatus =", "false\n"},
      {"(String key) findfont pop", "Note, substituting Courier for (String key)\n"},
      {"true setglobal /MissingG findfont pop", "Note, substituting Courier for /MissingG\n"},
      {"(*) { } 5 string /Font resourceforall", "Erangecheck"},
      // undefinefont in local mode of a global font: gone from both
      // directories, still found through its global instance.
      {"true setglobal /G N definefont pop false setglobal /G undefinefont FontDirectory /G known =print ( ) print "
       "GlobalFontDirectory /G known =print ( ) print /G findfont /FontName get ==",
       "false false /NimbusSans-Regular\n"},
      {"/Absent undefinefont (ok) =", "ok\n"},
      {"/Y N dup length dict copy true setglobal definefont", "Einvalidaccess"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.expect, in.Ps(c.text + std::string(" false setglobal"))) << c.text;

  // resourceforall: defined fonts before loaded ones, each local VM first, a
  // key of both VMs once.
  ASSERT_EQ("", in.Ps("true setglobal /Both N definefont pop false setglobal /Both M definefont pop"));
  std::vector<std::string> all = Lines(in.Ps("(*) { = } 100 string /Font resourceforall"));
  std::vector<std::vector<std::string>> groups = {
      {"Both"},
      {"Courier", "NimbusMonoPS-Regular", "NimbusSans-Regular", "G"},
      {"Missing", "String key"},
      {"MissingG"},
  };
  size_t at = 0;
  for (auto &g : groups) {
    ASSERT_LE(at + g.size(), all.size());
    std::vector<std::string> part(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(at + g.size()));
    std::sort(part.begin(), part.end());
    std::sort(g.begin(), g.end());
    EXPECT_EQ(g, part);
    at += g.size();
  }
  EXPECT_EQ(at, all.size());
  std::vector<std::string> some = Lines(in.Ps("(N*) { = } 100 string /Font resourceforall"));
  std::sort(some.begin(), some.end());
  EXPECT_EQ((std::vector<std::string>{"NimbusMonoPS-Regular", "NimbusSans-Regular"}), some);
  EXPECT_EQ(2u, Lines(in.Ps("(*) { = exit } 100 string /Font resourceforall (after) =")).size());
}

// ---- Type 1 data against t1disasm ----
// The tokens of each charstring listing of t1disasm's text, by name, and the
// Private values.
struct Disassembly {
  std::map<std::string, std::string> charStrings;
  std::map<int, std::string> subrs;
  std::map<std::string, std::string> privateValues;
};

Disassembly Disassemble(const std::string &text) {
  Disassembly d;
  std::istringstream in(text);
  std::string line, name, body;
  int subr = -1;
  bool inChar = false, inPrivate = false;
  while (std::getline(in, line)) {
    if (!inChar && line.find("/Private") != std::string::npos) inPrivate = true;
    if (inPrivate && !inChar && line.size() > 1 && line[0] == '/') {
      size_t sp = line.find(' ');
      std::string key = line.substr(1, sp - 1);
      if (key == "BlueValues" || key == "StdHW" || key == "StdVW" || key == "lenIV")
        d.privateValues[key] = line.substr(sp + 1, line.rfind(" def") - sp - 1);
    }
    if (!inChar && line.size() > 3 && line[0] == '/' && line.substr(line.size() - 2) == " {") {
      name = line.substr(1, line.size() - 3);
      subr = -1;
      inChar = true;
      body.clear();
      inPrivate = false;
      continue;
    }
    if (!inChar && line.rfind("dup ", 0) == 0 && line.substr(line.size() - 2) == " {") {
      subr = std::stoi(line.substr(4));
      inChar = true;
      body.clear();
      continue;
    }
    if (inChar && line.size() > 1 && line[0] == '\t' && line[1] == '}') {
      if (subr >= 0) d.subrs[subr] = body;
      else d.charStrings[name] = body;
      inChar = false;
      continue;
    }
    if (inChar) {
      std::istringstream words(line);
      for (std::string w; words >> w;) body += w + " ";
    }
  }
  return d;
}

std::string Listing(Type1Font::CharString cs, INT lenIV) {
  std::string out;
  auto word = [&](ROPE r) { out += PS2Test::S(r) + " "; };
  Type1FontPrivate::DecodeCharString(
      cs.proc(cs.data), lenIV, [&](INT n) { out += std::to_string(n) + " "; },
      [&](CARD c) { word(Type1FontPrivate::Cmd1ToRope(c)); }, [&](CARD c) { word(Type1FontPrivate::Cmd2ToRope(c)); });
  return out;
}

std::string Reals(Type1Font::RealArray a) {
  std::string out = "[";
  for (INT i = 0; a != nullptr && i < a->count; i++) {
    char b[32];
    std::snprintf(b, sizeof b, "%s%g", i > 0 ? " " : "", a->values[i]);
    out += b;
  }
  return out + "]";
}

std::string One(REAL r) {
  char b[32];
  std::snprintf(b, sizeof b, "[%g]", r);
  return b;
}

TEST(PS2Fonts, Type1DataAgreesWithT1disasm) {
  if (!HaveFonts() || access("/usr/bin/t1disasm", X_OK) != 0) GTEST_SKIP() << "t1utils or fonts-urw-base35 missing";
  Instance in;
  std::istringstream files(Sh("cd " + kDir + " && ls *.t1"));
  int fonts = 0;
  for (std::string file; std::getline(files, file);) {
    SCOPED_TRACE(file);
    std::string font = file.substr(0, file.size() - 3);
    // t1disasm loses its way in the binary eexec part of two of the .t1
    // files; the package's .pfb of the same font disassembles whole.
    std::string pfb = "/usr/share/fonts/X11/Type1/" + font + ".pfb";
    Disassembly want = Disassemble(Sh("t1disasm " + (access(pfb.c_str(), R_OK) == 0 ? pfb : kDir + file)));
    ASSERT_GT(want.charStrings.size(), 100u);
    ASSERT_EQ("", in.Ps("/S save def (" + file + ") run"));
    PS2Object dict = PI::DictGetText(in.root->userDict, Text("S"));
    ASSERT_EQ(saveType, TypeOf(dict));
    PS2Object f = FP::LookupFont(in.root, in.Name(font.c_str()));
    ASSERT_EQ(dictType, TypeOf(f));
    Type1Font::Type1Data d = PS2Type1Font::PSInitType1Data(f);
    EXPECT_EQ(want.privateValues["BlueValues"], Reals(d->blueValues));
    EXPECT_EQ(want.privateValues["StdHW"], One(d->stdHW));
    EXPECT_EQ(want.privateValues["StdVW"], One(d->stdVW));
    EXPECT_EQ(want.privateValues.count("lenIV") ? std::stoi(want.privateValues["lenIV"]) : 4, d->lenIV);
    EXPECT_EQ(static_cast<INT>(want.charStrings.size()), d->charStringsLength(d));
    int seen = 0;
    d->charStringsForAll(d, [&](Atom::ATOM name, INT, Type1Font::CharString cs) {
      std::string n = PS2Test::S(Atom::GetPName(name));
      EXPECT_EQ(want.charStrings[n], Listing(cs, d->lenIV)) << n;
      seen++;
    });
    EXPECT_EQ(static_cast<int>(want.charStrings.size()), seen);
    for (const auto &[index, body] : want.subrs) EXPECT_EQ(body, Listing(d->subrsGet(d, static_cast<CARD>(index)), d->lenIV)) << index;
    // A missing glyph answers .notdef's charstring.
    Type1Font::CharString missing = d->charStringsGet(d, Atom::MakeAtom(Rope::FromCString("no-such-glyph")), 0);
    EXPECT_EQ(want.charStrings[".notdef"], Listing(missing, d->lenIV));
    ASSERT_EQ("", in.Ps("S restore"));
    fonts++;
  }
  EXPECT_EQ(35, fonts);
}

// The record's defaults and refusals, on small dictionaries.
TEST(PS2Fonts, Type1DataOfSmallDictionaries) {
  Instance in;
  auto data = [&](const std::string &extra) {
    std::string text = "/D << /FontType 1 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1 1] /Encoding [/A /B 3] "
                       "/Private << /Subrs [(ab)] >> /CharStrings << /.notdef (nd) /A (aa) >> >> def D begin " + extra + " def end";
    EXPECT_EQ("", in.Ps(text)) << extra;
    return PI::DictGetText(in.root->userDict, Text("D"));
  };
  Type1Font::Type1Data d = PS2Type1Font::PSInitType1Data(data("/Unused 0"));
  EXPECT_EQ("A", PS2Test::S(Atom::GetPName(d->encoding->names[0])));
  EXPECT_EQ(".notdef", PS2Test::S(Atom::GetPName(d->encoding->names[2])));
  EXPECT_EQ(".notdef", PS2Test::S(Atom::GetPName(d->encoding->names[255])));
  EXPECT_EQ(4, d->lenIV);
  EXPECT_FLOAT_EQ(0.039625f, d->blueScale);
  EXPECT_FLOAT_EQ(0.001f, d->fontMatrix->a);
  EXPECT_EQ(nullptr, d->version);
  Type1Font::CharString nd = d->charStringsGet(d, Atom::MakeAtom(Rope::FromCString("Z")), 0);
  Type1Font::CharStringBlock b = nd.proc(nd.data);
  EXPECT_EQ("nd", std::string(reinterpret_cast<const char *>(b.base) + b.start, static_cast<size_t>(b.count)));
  EXPECT_EQ(rangecheck, ErrorOf([&] { (void)d->subrsGet(d, 1); }));
  // A charstring object gives back the charstring it was made from.
  PS2Object o = PS2Type1Font::ObjectFromCharString(nd);
  Type1Font::CharString back = PS2Type1Font::CharStringFromObject(o);
  EXPECT_EQ(nd.data, back.data);
  EXPECT_EQ(nd.proc, back.proc);
  EXPECT_EQ(typecheck, ErrorOf([&] { (void)PS2Type1Font::CharStringFromObject(PI::ObjectFromInt(1)); }));

  d = PS2Type1Font::PSInitType1Data(data("/FontInfo << /Version (V) /version (v) >>"));
  EXPECT_EQ("V", PS2Test::S(d->version));
  d = PS2Type1Font::PSInitType1Data(data("/FontInfo << /version /v >>"));
  EXPECT_EQ("v", PS2Test::S(d->version));
  struct Case {
    const char *extra;
    PS2ErrorCode error;
  } cases[] = {
      {"/FontMatrix [1 0 0 1 0]", invalidfont},
      {"/FontBBox [0 0 1]", invalidfont},
      {"/FontBBox [0 0 1 (x)]", typecheck},
      {"/Encoding 3", typecheck},
      {"/Private 3", typecheck},
      {"/FontInfo 3", typecheck},
      {"/CharStrings [1]", typecheck},
      {"/PaintType 1.0", typecheck},
      {"/Private << /StdHW [] >>", rangecheck},
      {"/Private << /BlueValues [1 (x)] >>", typecheck},
  };
  for (const Case &c : cases) EXPECT_EQ(c.error, ErrorOf([&] { (void)PS2Type1Font::PSInitType1Data(data(c.extra)); })) << c.extra;
}

}  // namespace

namespace {

CARD OneBucket(PS2Object, ImagerTransformation::Transformation) { return 0; }

// With every scaling in one bucket of two, a third one replaces the entry
// found least recently.
TEST(PS2Fonts, ScaledFontCacheReplacesTheOldestOfABucket) {
  if (!HaveFonts()) GTEST_SKIP() << "fonts-urw-base35 missing";
  Instance in;
  ASSERT_EQ("", RunFont(in, "NimbusSans-Regular"));
  PS2Object f = in.Font("NimbusSans-Regular");
  FP::SetScaleFontHash(&OneBucket);
  PS2Object a = FP::MakeFont(in.root, f, IT::Scale(2.0f));
  PS2Object b = FP::MakeFont(in.root, f, IT::Scale(3.0f));
  EXPECT_TRUE(Same(a, FP::MakeFont(in.root, f, IT::Scale(2.0f))));
  PS2Object c = FP::MakeFont(in.root, f, IT::Scale(4.0f));
  EXPECT_TRUE(Same(a, FP::MakeFont(in.root, f, IT::Scale(2.0f))));
  EXPECT_TRUE(Same(c, FP::MakeFont(in.root, f, IT::Scale(4.0f))));
  EXPECT_FALSE(Same(b, FP::MakeFont(in.root, f, IT::Scale(3.0f))));
  FP::SetScaleFontHash(nullptr);
  auto *cache = static_cast<PS2Restore::ScaleFontCacheRep *>(in.root->shared->scaleFontCache);
  CARD chain = 0;
  for (auto *n = cache->chains[0]; n != nullptr; n = n->next) chain++;
  EXPECT_EQ(2u, chain);
}

// The codes of glyph names: 256 + the first Encoding index for FontType 3,
// the name's code for the others.
TEST(PS2Fonts, GlyphNameCodes) {
  Instance in;
  ASSERT_EQ("", in.Ps("/E [/a /b /a /.notdef /c] def /Big [ 300 { /x } repeat /far ] def /N [/a] def"));
  auto get = [&](const char *key) { return PI::DictGetText(in.root->userDict, Text(key)); };
  struct Case {
    INT fontType;
    const char *encoding, *name;
    INT code;  // negative: the error
  } cases[] = {
      {3, "E", "a", 256}, {3, "E", "b", 257}, {3, "E", "z", 259}, {3, "N", "z", -static_cast<INT>(invalidfont)},
      {3, "Big", "far", -static_cast<INT>(rangecheck)}, {1, "E", "A", 0x41}, {1, "E", "bar", 0x7C},
  };
  for (const Case &c : cases) {
    INT got = 0;
    ZM::Catch([&] { got = static_cast<INT>(PS2GraphicsTypeface::GetZChar(c.fontType, get(c.encoding), in.Name(c.name))); },
              [&](const ZM::Raised &r) {
                const PS2ErrorCode *e = r.ArgsOf(PS2Types::Error);
                if (e == nullptr) return ZM::Reject();
                got = -static_cast<INT>(*e);
                return ZM::UnwindWith(1);
              });
    EXPECT_EQ(c.code, got) << c.fontType << " " << c.name;
  }
}

// The Courier note is written once per key and job: the next job writes it
// again.
TEST(PS2Fonts, CourierNoteOncePerJob) {
  if (!HaveFonts()) GTEST_SKIP() << "fonts-urw-base35 missing";
  Instance in;
  ASSERT_EQ("", RunFont(in, "NimbusMonoPS-Regular", true));
  ASSERT_EQ("", in.Ps("true setglobal /Courier FontDirectory /NimbusMonoPS-Regular get definefont pop false setglobal"));
  auto job = [&](const char *text) {
    in.With([&] {
      (void)ZM::Catch([&] { PS2::DoStream(in.root, IO::RIS(Rope::FromCString(text)), PS2Graphics::CreateNullHandle()); },
                      [&](const ZM::Raised &r) { return r.Is(PS2::JobAborted) ? ZM::UnwindWith(0) : ZM::Reject(); });
    });
    return in.Output();
  };
  const char *text = "/Nowhere findfont /FontName get == /Nowhere findfont pop";
  EXPECT_EQ("Note, substituting Courier for /Nowhere\n/NimbusMonoPS-Regular\n", job(text));
  EXPECT_EQ("Note, substituting Courier for /Nowhere\n/NimbusMonoPS-Regular\n", job(text));
}

}  // namespace

namespace {

// Fonts tracked in a job are numbered from 1, and again in the next job.
TEST(PS2Fonts, TrackedFontsNumberedPerJob) {
  if (!HaveFonts()) GTEST_SKIP() << "fonts-urw-base35 missing";
  Instance in;
  IO::STREAM spy = IO::ROS();
  IO::STREAM was = PS2Debug::SetWarningSpy(spy);
  std::string notes;
  for (int j = 0; j < 2; j++) {
    in.With([&] {
      (void)ZM::Catch([&] {
        PS2::DoStream(in.root, IO::RIS(Rope::FromCString("(NimbusSans-Regular.t1) run")), PS2Graphics::CreateNullHandle());
      }, [&](const ZM::Raised &r) { return r.Is(PS2::JobAborted) ? ZM::UnwindWith(0) : ZM::Reject(); });
    });
  }
  PS2Debug::SetWarningSpy(was);
  for (const std::string &l : Lines(PS2Test::S(IO::RopeFromROS(spy, false))))
    if (l.find("TrackNewFont") != std::string::npos) notes += l + "\n";
  EXPECT_EQ(" {in TrackNewFont, add 1}\n {in TrackNewFont, current 1}\n"
            " {in TrackNewFont, add 1}\n {in TrackNewFont, current 1}\n",
            notes);
  EXPECT_EQ("", in.Output());
}

}  // namespace

// ---- the "zenth/ps/" typeface creator ----
namespace {


using fonttest::Flavor;

// A standard name found in the default font root (scripts/fonts.sh's
// zenth/ps/<Face> links) is a "PS2Type1Font" typeface, and the font
// findfont makes of it draws the outlines and widths of the font program
// run as PostScript.
TEST(PS2Fonts, StandardNameTypefaceDrawsAsTheFontProgram) {
  if (!HaveFonts()) GTEST_SKIP() << "fonts-urw-base35 missing";
  ImagerTypeface::Typeface t = nullptr;
  ASSERT_EQ(ImagerError::ErrorCode::ok, fonttest::FindTypefaceCode("zenth/ps/Times-Roman", &t));
  EXPECT_EQ("PS2Type1Font", Flavor(t));
  EXPECT_EQ("zenth/ps/Times-Roman", PS2Test::S(t->name));
  EXPECT_NE(ImagerTypeface::nullTime, t->created);

  // The same font program run as PostScript, its dictionary's data seen
  // through the Type 1 kind: every glyph's outline and width agree.
  Instance in;
  ASSERT_EQ("", RunFont(in, "NimbusRoman-Regular", true));
  PS2Object dict = in.Font("NimbusRoman-Regular");
  ASSERT_EQ(dictType, TypeOf(dict));
  REF program = ImagerType1Typeface::DataFromType1Data(PS2Type1Font::PSInitType1Data(dict));
  auto outline = [](REF data, ImagerTypeface::ZChar c) {
    std::ostringstream o;
    ImagerType1TypefacePrivate::CharOutline(
        data, c, [&](VEC p) { o << "m" << p.x << "," << p.y; }, [&](VEC p) { o << "l" << p.x << "," << p.y; },
        [&](VEC p, VEC q, VEC r) { o << "c" << p.x << "," << p.y << "," << q.x << "," << q.y << "," << r.x << "," << r.y; });
    VEC w = ImagerType1Typeface::GetCharData(data, c)->escapement;
    o << " w" << w.x << "," << w.y;
    return o.str();
  };
  int compared = 0;
  for (const char *g : {"H", "a", "g", "fi", "parenleft", "Aring", "space"}) {
    ImagerTypeface::ZChar c = CharCodeConvert::ZCharFromName(Atom::MakeAtom(Rope::FromCString(g)));
    std::string ours = outline(t->data, c), theirs = outline(program, c);
    EXPECT_EQ(theirs, ours) << g;
    compared += ours.size() > 10;
  }
  EXPECT_EQ(6, compared);  // the space has a width only
  EXPECT_EQ("1 Times-Roman true\n",
            in.Ps("/Times-Roman findfont dup /FontType get =print ( ) print dup /FontName get =print ( ) print "
                  "/CharStrings get /H known ="));
}

// Under a font root of the test's own: the prefix in any case, and nothing
// from a file that is not a Type 1 program, a directory, another prefix or
// a name that leaves zenth/ps/; findfont then substitutes Courier.
TEST(PS2Fonts, StandardNameCreatorRefusals) {
  if (!HaveFonts()) GTEST_SKIP() << "fonts-urw-base35 missing";
  std::string root = TestTemp::ProcessDir("rastelle-t1create-") + "/";
  ASSERT_GT(root.size(), 1u);
  std::string ps = root + "zenth/ps/";
  for (const std::string &d : {root + "zenth", ps, ps + "Dir", root + "zenth/pcl"}) ASSERT_EQ(0, mkdir(d.c_str(), 0700)) << d;
  ASSERT_EQ(0, symlink((kDir + "NimbusRoman-Regular.t1").c_str(), (ps + "Fixture-Face").c_str()));
  ASSERT_EQ(0, symlink((kDir + "NimbusRoman-Regular.t1").c_str(), (root + "zenth/pcl/Fixture-Face").c_str()));
  ASSERT_EQ(0, symlink((kDir + "NimbusMonoPS-Regular.t1").c_str(), (ps + "Courier").c_str()));
  std::ofstream(ps + "Broken") << "%!PS-AdobeFont-1.0: X\n/FontName /X def\n";  // cut short
  std::ofstream(ps + "Junk") << "not a font";
  // Faults of the parser (they ended the job uncaught once).
  std::ofstream(ps + "Octal") << "%!PS-AdobeFont-1.0: X\n/FontName /X def\n/Notice (\\777) def\n";
  std::ofstream(ps + "Long") << "%!PS-AdobeFont-1.0: X\n/FontName /X def\n/Notice (" << std::string(40000, 'x') << ") def\n";
  REF was = ImagerSwitches::values[5];
  ImagerSwitches::Set(5, Atom::MakeAtom(Rope::FromCString("fontdirectory")), Rope::FromCString(root.c_str()));
  ZM::Cleanup back([&] { ImagerSwitches::Set(5, Atom::MakeAtom(Rope::FromCString("fontdirectory")), was); });
  struct Case {
    const char *name;
    ImagerError::ErrorCode code;
  } cases[] = {
      {"ZENTH/PS/Fixture-Face", ImagerError::ErrorCode::ok},
      {"zenth/ps/Broken", ImagerError::ErrorCode::fontNotFound},
      {"zenth/ps/Junk", ImagerError::ErrorCode::fontNotFound},
      {"zenth/ps/Octal", ImagerError::ErrorCode::fontNotFound},
      {"zenth/ps/Long", ImagerError::ErrorCode::fontNotFound},
      {"zenth/ps/Dir", ImagerError::ErrorCode::fontNotFound},
      {"zenth/ps/Absent", ImagerError::ErrorCode::fontNotFound},
      {"zenth/pcl/Fixture-Face", ImagerError::ErrorCode::fontNotFound},
      {"zenth/ps/../pcl/Fixture-Face", ImagerError::ErrorCode::fontNotFound},
  };
  for (const Case &c : cases) {
    ImagerTypeface::Typeface t = nullptr;
    EXPECT_EQ(c.code, fonttest::FindTypefaceCode(c.name, &t)) << c.name;
    if (c.code == ImagerError::ErrorCode::ok) {
      EXPECT_EQ("PS2Type1Font", Flavor(t)) << c.name;
    }
  }
  Instance in;
  EXPECT_EQ("Note, substituting Courier for /Broken\n1\n", in.Ps("/Broken findfont /FontType get ="));
  EXPECT_EQ("Note, substituting Courier for /Dir\n", in.Ps("/Dir findfont pop"));
}

struct HeldWidthsRep {
  const VEC *r[2000];
  static constexpr const char *kTypeString = "PS2FontTest.HeldWidthsRep";
};

// The width memory of a user-defined typeface keeps the last width set and,
// from the second index on, a table that starts with that second one; the
// records are shared by every typeface that sets an equal width.
TEST(PS2Fonts, WidthMemoryAndSharedWidths) {
  namespace TF = PS2GraphicsTypeface;
  const VEC *a = TF::CanonSharedMetrics1(VEC{500.0f, 0.0f});
  const VEC *b = TF::CanonSharedMetrics1(VEC{600.0f, 0.0f});
  EXPECT_EQ(a, TF::CanonSharedMetrics1(VEC{500.0f, 0.0f}));
  EXPECT_NE(a, b);
  // (not set, not set) is one record.
  const VEC *none = TF::CanonSharedMetrics1(TF::NoEscape());
  EXPECT_EQ(none, TF::CanonSharedMetrics1(TF::NoEscape()));
  EXPECT_TRUE(TF::IsNotSet(*none));
  EXPECT_EQ(TF::CanonSharedMetrics2(VEC{0.0f, -1000.0f}, VEC{250.0f, 880.0f}),
            TF::CanonSharedMetrics2(VEC{0.0f, -1000.0f}, VEC{250.0f, 880.0f}));

  auto *d = ZM::New<TF::UserDefDataRep>();
  auto *e = ZM::New<TF::UserDefDataRep>();
  EXPECT_EQ(nullptr, TF::ProbeMetrics1Char(d, 65));
  TF::SetMetrics1Char(d, 65, a);
  EXPECT_EQ(a, TF::ProbeMetrics1Char(d, 65));
  TF::SetMetrics1Char(d, 65, b);
  EXPECT_EQ(b, TF::ProbeMetrics1Char(d, 65));
  TF::SetMetrics1Char(d, 66, a);
  EXPECT_EQ(a, TF::ProbeMetrics1Char(d, 66));
  EXPECT_EQ(nullptr, TF::ProbeMetrics1Char(d, 65)) << "the first width is not carried into the table";
  TF::SetMetrics1Char(d, 65, b);
  TF::SetMetrics1Char(d, 200, a);
  EXPECT_EQ(b, TF::ProbeMetrics1Char(d, 65));
  EXPECT_EQ(a, TF::ProbeMetrics1Char(d, 66));
  EXPECT_EQ(a, TF::ProbeMetrics1Char(d, 200));
  // Another typeface recording the same width holds the same record.
  TF::SetMetrics1Char(e, 7, TF::CanonSharedMetrics1(VEC{600.0f, 0.0f}));
  EXPECT_EQ(b, TF::ProbeMetrics1Char(e, 7));

  // Many widths through the 256 slots: each answer holds its value, and
  // records given out earlier stay as they were when later ones take their
  // slots.
  // Held in collected memory, as the typefaces' tables hold them.
  HeldWidthsRep *held = ZM::New<HeldWidthsRep>();
  const VEC **made = held->r;
  for (INT i = 0; i < 2000; i++) {
    const VEC w{static_cast<REAL>(i) * 0.5f, static_cast<REAL>(i % 7)};
    const VEC *r = TF::CanonSharedMetrics1(w);
    ASSERT_EQ(w.x, r->x);
    ASSERT_EQ(w.y, r->y);
    ASSERT_EQ(r, TF::CanonSharedMetrics1(w));
    made[i] = r;
  }
  for (INT i = 0; i < 2000; i++) {
    ASSERT_EQ(static_cast<REAL>(i) * 0.5f, made[i]->x);
    ASSERT_EQ(static_cast<REAL>(i % 7), made[i]->y);
  }
  EXPECT_EQ(500.0f, a->x);
}

}  // namespace
