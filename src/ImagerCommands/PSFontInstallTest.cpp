// InstallOnePSFont over real and broken font files: a Type 1 font written
// as FontName.ps after the header, a FontName that would leave the
// destination refused, an unreadable source and a file that is no font
// answered as such; DeSegmentRope's signals resumed with the payload
// clipped.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "IO.h"
#include "PFS.h"
#include "PSFontInstall.h"
#include "TestTempDir.h"
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(PSFontInstallCommands));

namespace {

const std::string kFonts = "/usr/share/fonts/type1/urw-base35/";

ROPE R(const std::string &s) { return Rope::FromCString(s.c_str()); }
std::string S(ROPE r) {
  std::string s;
  for (INT i = 0, n = Rope::Size(r); i < n; i++) s += Rope::Fetch(r, i);
  return s;
}
std::string Contents(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}
PFSNames::PATH P(const std::string &s) { return PFS::PathFromRope(R(s)); }
// A rope of any bytes (NUL included).
ROPE Bytes(const std::string &s) {
  IO::STREAM o = IO::ROS();
  for (char c : s) IO::PutChar(o, c);
  return IO::RopeFromROS(o);
}

TEST(PSFontInstall, InstallOnePSFont) {
  if (Contents(kFonts + "NimbusSans-Regular.t1").empty()) GTEST_SKIP() << "fonts-urw-base35 missing";
  std::string dir = TestTemp::ProcessDir("psfontinstall-");
  ASSERT_FALSE(dir.empty());
  std::string font = Contents(kFonts + "NimbusSans-Bold.t1");
  std::string evil = font;
  size_t at = evil.find("/FontName /NimbusSans-Bold ");
  ASSERT_NE(std::string::npos, at);
  evil.replace(at, 27, "/FontName /../evil ");
  std::ofstream(dir + "/evil.t1", std::ios::binary) << evil;
  std::ofstream(dir + "/junk", std::ios::binary) << "no font here\n";
  IO::STREAM log = IO::ROS();
  struct Case {
    std::string source;
    bool destination;
    PSFontInstall::InstallResult want;
    std::string file, logged;
  } cases[] = {
      {kFonts + "NimbusSans-Bold.t1", false, {false, true, -1, nullptr}, "", ""},
      {kFonts + "NimbusSans-Bold.t1", true, {true, true, 1, nullptr}, "NimbusSans-Bold.ps", "NimbusSans-Bold.ps\n  /* "},
      {dir + "/evil.t1", true, {false, true, 1, nullptr}, "", "*** FontName is not a plain file name: ("},
      {dir + "/none.t1", true, {false, false, -1, nullptr}, "", "ENOENT"},
      {dir + "/junk", true, {false, true, -1, nullptr}, "", ""},
  };
  for (const Case &c : cases) {
    log = IO::ROS();
    PSFontInstall::InstallResult r =
        PSFontInstall::InstallOnePSFont(P(c.source), c.destination ? P(dir + "/") : nullptr, R("%header"), log);
    std::string logged = S(IO::RopeFromROS(log));
    EXPECT_EQ(c.want.installed, r.installed) << c.source;
    EXPECT_EQ(c.want.flag, r.flag) << c.source;
    if (c.want.fontType != -1 || !c.want.installed) {
      EXPECT_EQ(c.want.fontType, r.fontType) << c.source;
    }
    if (!c.file.empty()) {
      EXPECT_EQ(dir + "/" + c.file, S(r.name)) << c.source;
      EXPECT_EQ("%header\n" + font, Contents(dir + "/" + c.file));
    }
    EXPECT_NE(std::string::npos, logged.find(c.logged)) << c.source << ": " << logged;
  }
  // Nothing was written outside the directory.
  EXPECT_TRUE(Contents(dir + "/../evil.ps").empty());
}

TEST(PSFontInstall, DeSegmentRopeSignalsAndClips) {
  // A text segment, a binary one whose length runs past the end, then no
  // end-of-file segment: BadFormat once a call, resumed, and the binary part
  // clipped to what is there.
  std::string seg = std::string("\x80\x01\x03\x00\x00\x00", 6) + "abc" + std::string("\x80\x02\x09\x00\x00\x00", 6) +
                    std::string("\x01\xFE", 2);
  int bad = 0, extra = 0;
  ROPE plain = nullptr, hex = nullptr;
  ZM::Catch(
      [&] {
        plain = PSFontInstall::DeSegmentRope(Bytes(seg), false, nullptr);
        hex = PSFontInstall::DeSegmentRope(Bytes(seg), true, nullptr);
      },
      [&](const ZM::Raised &r) {
        if (r.Is(PSFontInstall::BadFormat)) bad++;
        else if (r.Is(PSFontInstall::ExtraBytes)) extra++;
        else return ZM::Reject();
        return ZM::Resume();
      });
  EXPECT_EQ(std::string("abc\x01\xFE", 5), S(plain));
  EXPECT_EQ("abc01FE", S(hex));
  EXPECT_EQ(2, bad);
  EXPECT_EQ(0, extra);
  // An end-of-file segment before the text's end: extra bytes.
  std::string early = std::string("\x80\x01\x01\x00\x00\x00", 6) + "x" + std::string("\x80\x03", 2) + "tail";
  ZM::Catch([&] { plain = PSFontInstall::DeSegmentRope(Bytes(early), false, nullptr); },
            [&](const ZM::Raised &r) {
              if (!r.Is(PSFontInstall::ExtraBytes)) return ZM::Reject();
              extra++;
              return ZM::Resume();
            });
  EXPECT_EQ("x", S(plain));
  EXPECT_EQ(1, extra);
  // A text that is not segmented comes back as it is.
  ROPE t = R("%!PS-AdobeFont-1.0");
  EXPECT_EQ(t, PSFontInstall::DeSegmentRope(t, true, nullptr));
}

}  // namespace
