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
#include "ImagerSwitches.h"
#include "ImagerTypeface.h"
#include "PS.h"
#include "PSGraphics.h"
#include "PSInterpreter.h"
#include "PSTestRoot.h"
#include "ProcessProps.h"
#include "TestTempDir.h"

namespace {

using namespace PSTypes;
namespace PI = PSInterpreter;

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

std::string Shell(const std::string &cmd) {
  std::string s;
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) s.append(buf, n);
  pclose(p);
  return s;
}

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
  std::istringstream b(Shell("t1disasm " + kUrw + "NimbusRoman-Regular.t1 2>/dev/null"));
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
