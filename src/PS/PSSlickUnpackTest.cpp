// The native unpack and read8: the driver's procedures as its prolog
// defines them, handed to image and colorimage on an instance with
// statusdict (recognition replaces them) and on one without (the
// PostScript runs), over one literal-and-repeat row and over random run-length rows
// and palettes: both leave the same bytestr, DC, BC, pp, rgb_ind and
// rgbstr, the same error and the same operands.  Procedures that differ
// from the driver's, or that go to the wrong operator, are not replaced.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "PSSlick.h"
#include "PSSlickUnpack.h"
#include "PSTestRoot.h"

namespace {

using namespace PSPrelude;

const char *const kProlog =
    "/rn { currentfile s readhexstring { 0 get } { pop exit } ifelse } def\n"
    "/unpack { /DC 0 def /BC 0 def { DC bytestr length ge { exit } if rn /BC exch def BC 127 le\n"
    "  { /BC BC 1 add def DC 1 DC BC add 1 sub { bytestr exch rn put } for }\n"
    "  { /BC BC 255 xor 2 add def rn /pp exch def DC 1 DC BC add 1 sub { bytestr exch pp put } for } ifelse\n"
    "  /DC DC BC add def } loop bytestr } bind def\n"
    "/read8 { unpack /rgb_ind 0 def { 3 mul pal exch 3 getinterval rgbstr exch rgb_ind exch putinterval\n"
    "  /rgb_ind rgb_ind 3 add def } forall rgbstr } bind def\n";

Root Instance(bool recognise) {
  static bool started = false;
  if (!started) {
    ZM_install_PSSlickUnpackImpl();
    ZM_run_PSSlickUnpackImpl();
    started = true;
  }
  Root root = PSTest::NewInstance();
  if (recognise)
    PI::DictPut(root, root->systemDict, PI::CvLit(PI::NameFromChars(root, "statusdict", 10)), PI::DictCreate(root, 3));
  return root;
}

// Runs the document as the current file, under stopped; then the state the
// procedures leave, after whatever the operand stack holds.
std::string RunDocument(Root root, const std::string &doc) {
  PSObject text = PI::StringCreateFromChars(root, doc.data(), CARD(doc.size()));
  PI::StringFile f = PI::FileFromString(root, 0, text);
  const bool stopped = PSTest::RunStopped(root, PI::CvX(f.file));
  // Run prints the whole operand stack: what the procedures left, and the
  // error name on top when they stopped.
  std::string left = PSTest::Run(root, stopped ? "$error /errorname get" : "");
  return (stopped ? "stopped " : "done ") + left + " | " +
         PSTest::Run(root, "clear bytestr DC BC /pp where { pop pp } { (-) } ifelse "
                           "/rgb_ind where { pop rgb_ind rgbstr } { (-) } ifelse");
}

PSObject Token(Root root, const std::string &text) {
  return PI::StringToken(root, PI::StringCreateFromChars(root, text.data(), CARD(text.size()))).token;
}

std::string Hex(const std::string &bytes) {
  static const char *d = "0123456789ABCDEF";
  std::string h;
  for (unsigned char c : bytes) h += d[c >> 4], h += d[c & 15];
  return h;
}

std::string Prolog(int n, const std::string &pal, int rgbLength) {
  std::string s = std::string(kProlog) + "/s 1 string def /bytestr " + std::to_string(n) + " string def\n";
  if (!pal.empty()) s += "/pal <" + Hex(pal) + "> def /rgbstr " + std::to_string(rgbLength) + " string def\n";
  return s;
}

TEST(PSSlickUnpack, TheRowOfTheDriver) {
  for (bool recognise : {true, false}) {
    Root root = Instance(recognise);
    EXPECT_EQ("done  | (ABCCC) 5 3 67 (-)",
              RunDocument(root, Prolog(5, "", 0) + "5 1 8 [1 0 0 1 0 0] { unpack } image\n01 41 42 FE 43\n"))
        << recognise;
  }
}

// The replacement happens only for the driver's procedure, under its own
// operators, with its strings as the natives need them: s of one byte, a
// bytestr that is not empty, an rgbstr at least three times bytestr's length
// and a palette longer than five bytes that shares no string with them.
TEST(PSSlickUnpack, WhatIsReplaced) {
  struct Case {
    std::string setup, proc;
    const char *kind;
    bool replaced;
  } const cases[] = {
      {Prolog(5, "", 0), "{ unpack }", "image", true},
      {Prolog(5, "", 0), "{ unpack }", "imagemask", true},
      {Prolog(5, "", 0), "{ unpack }", "colorimage", false},
      {Prolog(5, "", 0) + "/s 2 string def", "{ unpack }", "image", false},
      {Prolog(5, "", 0) + "/unpack { bytestr } def", "{ unpack }", "image", false},
      {Prolog(5, "", 0) + "/rn { 0 } def", "{ unpack }", "image", false},
      {Prolog(4, "abcdefgh", 12), "{ read8 }", "colorimage", true},
      {Prolog(4, "abcdefgh", 12), "{ read8 }", "image", false},
      {Prolog(4, "abcdefgh", 11), "{ read8 }", "colorimage", false},
      {Prolog(4, "abcde", 12), "{ read8 }", "colorimage", false},
      {Prolog(4, "abcdefgh", 12) + "/rgbstr pal def", "{ read8 }", "colorimage", false},
  };
  for (const Case &c : cases) {
    Root root = Instance(true);
    PSTest::Run(root, c.setup);
    PSObject proc = Token(root, c.proc);
    PSObject r = PSSlick::Check(root, proc, Atom::MakeAtom(Rope::FromCString(c.kind)));
    EXPECT_EQ(c.replaced, TypeOf(r) == operPlusType) << c.setup << " " << c.proc << " " << c.kind;
  }
}

// Random rows: literal and repeat runs, runs that pass the end of bytestr,
// data that end early; palettes with indexes past their end.
TEST(PSSlickUnpack, RandomRowsAgreeWithThePostScript) {
  std::mt19937 rng(2026);
  auto below = [&](int n) { return int(rng() % unsigned(n)); };
  for (int t = 0; t < 1000; t++) {
    const bool palette = t % 2 == 1;
    const int n = 1 + below(24), rows = 1 + below(3);
    std::string data;
    for (int row = 0; row < rows; row++) {
      int filled = 0;
      while (filled < n + (below(8) == 0 ? 3 : 0)) {
        if (below(2) == 0) {
          int count = 1 + below(std::min(128, n + 2));
          data += char(count - 1);
          for (int i = 0; i < count; i++) data += char(palette ? below(7) : below(256));
          filled += count;
        } else {
          int count = 2 + below(std::min(127, n + 2));
          data += char(257 - count);
          data += char(palette ? below(7) : below(256));
          filled += count;
        }
      }
    }
    if (below(5) == 0) data.resize(size_t(below(int(data.size()) + 1)));
    std::string pal;
    for (int i = 0; i < 3 * 6 + 1; i++) pal += char(below(256));
    std::string doc = Prolog(n, palette ? pal : "", 3 * n);
    doc += std::to_string(n) + " " + std::to_string(rows) + " 8 [1 0 0 1 0 0] " +
           (palette ? "{ read8 } false 3 colorimage\n" : "{ unpack } image\n") + Hex(data) + "\n";
    const std::string native = RunDocument(Instance(true), doc);
    const std::string driver = RunDocument(Instance(false), doc);
    ASSERT_EQ(driver, native) << doc;
  }
}

}  // namespace
