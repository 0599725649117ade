// Font lookup with the default font root (fonts-urw-base35 behind the
// Imager's "Zenth/ps/" names) against t1disasm's CharStrings and the .afm's
// FontBBox, substitution by Courier, names that may not become file names,
// and PostScript font files under a temporary font root.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "Atom.h"
#include "IO.h"
#include "CharCodeConvert.h"
#include "ImagerError.h"
#include "ImagerFontTestSupport.h"
#include "ImagerSwitches.h"
#include "ImagerTransformation.h"
#include "ImagerType1Typeface.h"
#include "ImagerTypeface.h"
#include "PS.h"
#include "PSFont.h"
#include "PSGraphics.h"
#include "PSGraphicsTypeface.h"
#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "PSTestRoot.h"
#include "RefTab.h"
#include "Type1Font.h"
#include "ProcessProps.h"
#include "TestTempDir.h"

namespace {

using namespace PSPrelude;

const std::string kUrw = "/usr/share/fonts/type1/urw-base35/";

Root NewRoot(IO::STREAM out) {
  Root root = nullptr;
  Atom::PropList props = Atom::PutPropOnList(nullptr, Atom::MakeAtom(Rope::FromCString("StdOut")), out);
  ProcessProps::AddPropList(props, [&] { root = PS::Create(); });
  root->gh = PSGraphics::CreateNullHandle();
  PS::SetStdIO(root, out, nullptr);
  return root;
}

std::string Output(Root root, IO::STREAM out) {
  PI::FlushFile(root->stdOut);
  return PSTest::S(IO::RopeFromROS(out));
}

using PSCommonTest::ShellOutput;

TEST(PSFontLookup, TimesRomanFromTheDefaultFontRoot) {
  if (access((kUrw + "NimbusRoman-Regular.t1").c_str(), R_OK) != 0 || access("/usr/bin/t1disasm", X_OK) != 0)
    GTEST_SKIP() << "needs fonts-urw-base35 and t1utils";
  IO::STREAM out = IO::ROS();
  Root root = NewRoot(out);
  ASSERT_EQ("1 true", PSTest::Run(root, "/Times-Roman findfont dup /FontType get exch /FID known"));
  // The CharStrings names are the font file's.
  IO::STREAM names = IO::ROS();
  PS::SetStdIO(root, names, nullptr);
  ASSERT_EQ("", PSTest::Run(root, "/Times-Roman findfont /CharStrings get { pop = } forall"));
  std::set<std::string> ours;
  std::istringstream a(Output(root, names));
  for (std::string l; std::getline(a, l);) ours.insert(l);
  std::set<std::string> theirs;
  std::istringstream b(ShellOutput("t1disasm " + kUrw + "NimbusRoman-Regular.t1 2>/dev/null"));
  bool inCharStrings = false;
  for (std::string l; std::getline(b, l);) {
    if (l.find("/CharStrings") != std::string::npos) inCharStrings = true;
    if (inCharStrings && l.size() > 1 && l[0] == '/' && l.find(" {") != std::string::npos) theirs.insert(l.substr(1, l.find(' ') - 1));
  }
  ASSERT_GT(theirs.size(), 100u);
  EXPECT_EQ(theirs, ours);
  // The FontBBox is the .afm's.
  std::ifstream afm(kUrw + "NimbusRoman-Regular.afm");
  double bb[4] = {0, 0, 0, 0};
  for (std::string l; std::getline(afm, l);)
    if (l.rfind("FontBBox ", 0) == 0) std::sscanf(l.c_str(), "FontBBox %lf %lf %lf %lf", &bb[0], &bb[1], &bb[2], &bb[3]);
  IO::STREAM box = IO::ROS();
  PS::SetStdIO(root, box, nullptr);
  ASSERT_EQ("", PSTest::Run(root, "/Times-Roman findfont /FontBBox get { = } forall"));
  std::istringstream c(Output(root, box));
  for (double want : bb) {
    std::string l;
    ASSERT_TRUE(static_cast<bool>(std::getline(c, l)));
    EXPECT_NEAR(want, std::strtod(l.c_str(), nullptr), 0.01) << l;
  }
}

TEST(PSFontLookup, SubstitutionAndNames) {
  if (access((kUrw + "NimbusMonoPS-Regular.t1").c_str(), R_OK) != 0) GTEST_SKIP() << "needs fonts-urw-base35";
  IO::STREAM out = IO::ROS();
  Root root = NewRoot(out);
  struct Case {
    const char *program, *result;
  } cases[] = {
      {"(zenth/ps/) () false zenthfontlookup", "false"},
      {"(zenth/ps/) (../x) false zenthfontlookup", "false"},
      {"(zenth/ps/) (a/b) psfontlookup", "false"},
      {"(zenth/ps/) (..) psfontlookup", "false"},
      {"(zenth/ps/) 5 psfontlookup", "error: typecheck"},
      {"/NoSuchFont findfont /FontName get /NoSuchFont findfont /FontName get", "/Courier /Courier"},
      {"(../x) findfont /FontName get (a/b) findfont /FontName get", "/Courier /Courier"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.result, PSTest::Run(root, c.program)) << c.program;
  std::string printed = Output(root, out);
  const std::string note = "Font NoSuchFont not found, substituting Courier\n";
  EXPECT_EQ(printed.find(note), printed.rfind(note)) << printed;
  EXPECT_NE(std::string::npos, printed.find(note)) << printed;
}

TEST(PSFontLookup, FontFilesUnderATemporaryFontRoot) {
  const TestTemp::Dir dir("ps1fontroot");
  ASSERT_TRUE(dir.ok());
  std::string rootDir = dir.path() + "/";
  ASSERT_EQ(0, mkdir((rootDir + "zenth").c_str(), 0700));
  ASSERT_EQ(0, mkdir((rootDir + "zenth/ps").c_str(), 0700));
  {
    std::ofstream(rootDir + "zenth/ps/times-roman.ps")
        << "/Times-Roman 10 dict dup begin /FontType 3 def /FontMatrix [0.001 0 0 0.001 0 0] def"
           " /FontBBox [0 0 1 1] def /Encoding StandardEncoding def /BuildChar { pop pop } def"
           " /FontName /FromFile def end definefont\n";
    std::ofstream(rootDir + "zenth/ps/Popped.ps")
        << "/Popped 10 dict dup begin /FontType 3 def /FontMatrix [0.001 0 0 0.001 0 0] def"
           " /FontBBox [0 0 1 1] def /Encoding StandardEncoding def /BuildChar { pop pop } def"
           " end definefont pop\n";
  }
  Atom::ATOM key = Atom::MakeAtom(Rope::FromCString("fontdirectory"));
  REF was = ImagerSwitches::values[5];
  ImagerSwitches::Set(5, key, Rope::FromCString(rootDir.c_str()));
  ZM::Cleanup back([&] { ImagerSwitches::Set(5, key, was); });
  Root root = NewRoot(IO::ROS());
  EXPECT_EQ("/FromFile", PSTest::Run(root, "(zenth/ps/) /Times-Roman psfontlookup /FontName get"));
  EXPECT_EQ("true", PSTest::Run(root, "(zenth/ps/) /Popped psfontlookup FontDirectory /Popped get eq"));
}

}  // namespace

namespace {

TEST(PSFontLookup, LazyFindFont) {
  if (access((kUrw + "NimbusMonoPS-Regular.t1").c_str(), R_OK) != 0) GTEST_SKIP() << "needs fonts-urw-base35";
  Root root = NewRoot(IO::ROS());
  EXPECT_EQ("true true", PSTest::Run(root, "/Courier lazyfindfont dup /Courier lazyfindfont eq exch length 8 gt"));
  EXPECT_EQ("error: typecheck", PSTest::Run(root, "5 lazyfindfont"));
  // A key already in the directory is taken as it is.
  EXPECT_EQ("true", PSTest::Run(root, "/Helvetica findfont /Helvetica lazyfindfont eq"));
}

}  // namespace

namespace {

Dict BodyOf(PSObject d) { return PI::DictOf(d); }
bool Built(PSObject d) { return BodyOf(d)->body != nullptr; }

// A Type 1 font found through the Imager is a lazy base font: its font
// object, type and paint type are known, and it is shown with, before its
// dictionary is built; looking into it builds it around that font object.
TEST(PSLazyBaseFont, AnsweredFromTheRecordUntilLookedInto) {
  if (access((kUrw + "NimbusRoman-Regular.t1").c_str(), R_OK) != 0) GTEST_SKIP() << "needs fonts-urw-base35";
  Root root = NewRoot(IO::ROS());
  ASSERT_EQ("dicttype", PSTest::Run(root, "/Times-Roman findfont type"));
  ASSERT_EQ("", PSTest::Run(root, "/TR /Times-Roman findfont def"));
  PSObject tr = PI::DictGetText(root->userDict, PI::TextFromChars("TR"));
  PSFont::LazyBaseFontRep *rec = PSFont::GetLazyBaseFont(tr);
  ASSERT_NE(nullptr, rec);
  EXPECT_FALSE(rec->isCopy);
  EXPECT_EQ(1, PSFont::DictGetFontType(tr));
  EXPECT_EQ(0, PSFont::DictGetPaintType(tr));
  EXPECT_EQ(0, PSFont::DictGetWMode(tr));
  EXPECT_TRUE(IsNil(PSFont::DictGetMetrics(tr)));
  PSObject fid = PSFont::DictGetFID(tr);
  EXPECT_EQ(fontType, TypeOf(fid));
  EXPECT_NE(nullptr, PSFont::FontBodyOf(fid)->imagerFont);
  // definefont, the font directory, access checks and setfont do not build it.
  EXPECT_EQ("true false true", PSTest::Run(root, "TR FontDirectory /Times-Roman get eq TR wcheck TR rcheck"));
  EXPECT_EQ("", PSTest::Run(root, "TR setfont"));
  EXPECT_FALSE(Built(tr));
  // Looking into it builds it, FID the record's font object, read only;
  // its FontInfo and CharStrings wait until they are looked into.
  EXPECT_EQ("1 /Times-Roman false", PSTest::Run(root, "TR /FontType get TR /FontName get TR wcheck"));
  EXPECT_TRUE(Built(tr));
  EXPECT_EQ(nullptr, PSFont::GetLazyBaseFont(tr));
  EXPECT_TRUE(Same(fid, PSFont::DictGetFID(tr)));
  PSObject info = PI::DictGetText(tr, PI::TextFromChars("FontInfo"));
  PSObject chars = PI::DictGetText(tr, PI::TextFromChars("CharStrings"));
  EXPECT_FALSE(Built(info));
  EXPECT_FALSE(Built(chars));
  EXPECT_EQ("false false", PSTest::Run(root, "TR /FontInfo get wcheck TR /CharStrings get wcheck"));
  EXPECT_EQ("(Nimbus Roman Regular) true", PSTest::Run(root, "TR /FontInfo get /FullName get TR /CharStrings get /A known"));
  EXPECT_EQ("false false", PSTest::Run(root, "TR /FontInfo get wcheck TR /CharStrings get wcheck"));
  EXPECT_TRUE(Built(info));
  EXPECT_TRUE(Built(chars));
  // A scaled copy of it.
  EXPECT_EQ("[ 0.012 0.0 0.0 0.012 0.0 0.0 ]", PSTest::Run(root, "TR 12 scalefont /FontMatrix get"));
}

// The descendants of a composite font that are still lazy stay so when it
// is scaled: lazy copies over their font objects under the matrix, built
// (from the base font, under the matrix) only when looked into.
TEST(PSLazyBaseFont, CompositeDescendantsStayLazy) {
  if (access((kUrw + "NimbusRoman-Regular.t1").c_str(), R_OK) != 0) GTEST_SKIP() << "needs fonts-urw-base35";
  Root root = NewRoot(IO::ROS());
  ASSERT_EQ("", PSTest::Run(root,
                            "/C 10 dict dup begin /FontType 0 def /FMapType 2 def /FontMatrix [1 0 0 1 0 0] def "
                            "/Encoding [0 1] def /FDepVector [/Times-Roman findfont /Courier findfont] def end "
                            "definefont pop /S /C findfont 10 scalefont def"));
  PSObject s = PI::DictGetText(root->userDict, PI::TextFromChars("S"));
  PSObject deps = PI::DictGetText(s, PI::TextFromChars("FDepVector"));
  for (CARD i = 0; i < 2; i++) {
    PSObject dep = PI::ArrayGet(deps, i);
    PSFont::LazyBaseFontRep *rec = PSFont::GetLazyBaseFont(dep);
    ASSERT_NE(nullptr, rec) << i;
    EXPECT_TRUE(rec->isCopy);
    EXPECT_EQ(1, PSFont::DictGetFontType(dep));
    PSFont::LazyBaseFontRep *base = PSFont::GetLazyBaseFont(rec->source);
    ASSERT_NE(nullptr, base);
    // The copy's Imager font is the base's under the scale.
    ImagerTransformation::Transformation b = PSFont::FontBodyOf(base->fid)->imagerFont->charToClient;
    ImagerTransformation::Transformation c = PSFont::FontBodyOf(rec->fid)->imagerFont->charToClient;
    EXPECT_FLOAT_EQ(b->a * 10, c->a);
    EXPECT_FLOAT_EQ(b->e * 10, c->e);
  }
  EXPECT_EQ("[ 0.01 0.0 0.0 0.01 0.0 0.0 ] /Courier",
            PSTest::Run(root, "S /FDepVector get 0 get /FontMatrix get S /FDepVector get 1 get /FontName get"));
  EXPECT_EQ(nullptr, PSFont::GetLazyBaseFont(PI::ArrayGet(deps, 0)));
  // The base font was built on the way; scaling the composite again
  // gives its cached copy.
  EXPECT_EQ("true", PSTest::Run(root, "/C findfont 10 scalefont S eq"));
}

// A back-door instance makes lazy base fonts only at save level 0.
TEST(PSLazyBaseFont, BackDoorInstanceAboveLevelZero) {
  if (access((kUrw + "NimbusRoman-Regular.t1").c_str(), R_OK) != 0) GTEST_SKIP() << "needs fonts-urw-base35";
  Root root = NewRoot(IO::ROS());
  PSObject sd = root->systemDict;
  PI::DictPutText(root, sd, PI::TextFromChars("normal$systemdict"), sd);
  EXPECT_EQ("true", PSTest::Run(root, "(zenth/ps/) (Times-Roman) false zenthfontlookup type /dicttype eq"));
  EXPECT_EQ("error: invalidaccess", PSTest::Run(root, "save (zenth/ps/) (Times-Roman) false zenthfontlookup"));
}

}  // namespace

namespace {

using fonttest::Flavor;
using fonttest::FindTypefaceCode;

// "zenth/ps/NAME" typefaces from the font root's Type 1 files zenth/ps/NAME:
// the class "PSType1Font" with its vertical metrics; files that do not
// parse, lie outside the root once their links are resolved, or names that
// are not one plain component are left to the other creators.
TEST(PSType1Create, TypefacesFromTheFontRootsFiles) {
  const std::string sans = kUrw + "NimbusSans-Regular.t1";
  if (access(sans.c_str(), R_OK) != 0) GTEST_SKIP() << "needs fonts-urw-base35";
  const TestTemp::Dir dir("ps1type1create");
  ASSERT_TRUE(dir.ok());
  std::string rootDir = dir.path() + "/";
  ASSERT_EQ(0, mkdir((rootDir + "zenth").c_str(), 0700));
  ASSERT_EQ(0, mkdir((rootDir + "zenth/ps").c_str(), 0700));
  {
    std::ifstream in(sans, std::ios::binary);
    std::ofstream(rootDir + "zenth/ps/T1CSans", std::ios::binary) << in.rdbuf();
    std::ofstream(rootDir + "zenth/ps/T1CBroken") << "%!PS-AdobeFont-1.0: T1CBroken\n/FontName /T1CBroken def\n";
  }
  ASSERT_EQ(0, symlink(sans.c_str(), (rootDir + "zenth/ps/T1COutside").c_str()));
  Atom::ATOM key = Atom::MakeAtom(Rope::FromCString("fontdirectory"));
  REF was = ImagerSwitches::values[5];
  ImagerSwitches::Set(5, key, Rope::FromCString(rootDir.c_str()));
  ZM::Cleanup back([&] { ImagerSwitches::Set(5, key, was); });

  ImagerTypeface::Typeface t = nullptr;
  ASSERT_EQ(ImagerError::ErrorCode::ok, FindTypefaceCode("zenth/ps/T1CSans", &t));
  EXPECT_EQ("PSType1Font", Flavor(t));
  EXPECT_NE(ImagerTypeface::nullTime, t->created);
  ImagerTypeface::Typeface upper = nullptr;
  ASSERT_EQ(ImagerError::ErrorCode::ok, FindTypefaceCode("ZENTH/PS/T1CSans", &upper));  // the prefix in any case
  EXPECT_EQ("PSType1Font", Flavor(upper));
  for (const char *name : {"zenth/ps/T1CBroken", "zenth/ps/T1COutside", "zenth/ps/../ps/T1CSans", "zenth/ps/T1CMissing"}) {
    ImagerTypeface::Typeface other = nullptr;
    ImagerError::ErrorCode code = FindTypefaceCode(name, &other);
    EXPECT_TRUE(code != ImagerError::ErrorCode::ok || Flavor(other) != "PSType1Font") << name;
  }

  // Vertical metrics: without Metrics2 the ordinary escapement and (0, 0);
  // with an entry its vectors through the FontMatrix.
  ImagerTypeface::ZChar a = CharCodeConvert::ZCharFromName(Atom::MakeAtom(Rope::FromCString("A")));
  VEC e = PSFont::PSType1Escapement1(t, a), v = PSFont::PSType1Vector(t, a);
  VEC ordinary = t->class_->Escapement(t, a);
  EXPECT_FLOAT_EQ(ordinary.x, e.x);
  EXPECT_FLOAT_EQ(ordinary.y, e.y);
  EXPECT_NEAR(0.667, ordinary.x, 1e-6);
  EXPECT_EQ(0.0f, v.x);
  EXPECT_EQ(0.0f, v.y);
  Type1Font::Type1Data d = static_cast<ImagerType1Typeface::Type1TypefaceData>(t->data)->font;
  RefTab::Ref metrics2 = RefTab::Create(17, nullptr, nullptr);
  REAL *w = static_cast<REAL *>(ZM_NewUntracedObject(4 * sizeof(REAL), ZM::TypeOf<REAL>()));
  w[0] = 0, w[1] = -1000, w[2] = 333.5f, w[3] = 880;
  RefTab::Store(metrics2, Atom::MakeAtom(Rope::FromCString("A")), w);
  d->metrics2 = metrics2;
  e = PSFont::PSType1Escapement1(t, a);
  v = PSFont::PSType1Vector(t, a);
  EXPECT_NEAR(0.0, e.x, 1e-6);
  EXPECT_NEAR(-1.0, e.y, 1e-6);
  EXPECT_NEAR(0.3335, v.x, 1e-6);
  EXPECT_NEAR(0.88, v.y, 1e-6);
  // The class's vertical writing is these procedures, under the font's
  // transformation.
  ImagerTransformation::Transformation ten = ImagerTransformation::Scale(10.0f);
  ImagerTypeface::Font font = ImagerTypeface::MakeFont(t, ten);
  VEC fe = PSGraphicsTypeface::Escapement1(font, a), fv = PSGraphicsTypeface::Vector(font, a);
  EXPECT_NEAR(-10.0, fe.y, 1e-5);
  EXPECT_NEAR(3.335, fv.x, 1e-5);
  EXPECT_NEAR(8.8, fv.y, 1e-5);
  ImagerTypeface::ZChar b = CharCodeConvert::ZCharFromName(Atom::MakeAtom(Rope::FromCString("B")));
  EXPECT_EQ(0.0f, PSFont::PSType1Vector(t, b).y);  // no entry
  d->metrics2 = nullptr;

  // Through findfont: a lazy base font over that typeface.
  Root root = NewRoot(IO::ROS());
  EXPECT_EQ("1 /T1CSans true", PSTest::Run(root, "/T1CSans findfont dup /FontType get exch dup /FontName get exch "
                                                 "/CharStrings get /Aring known"));
}

}  // namespace
