// Procedure recognition: checkpure shapes, structural equality, slick with
// and without statusdict, callers admitted, and the native unpack and read8
// over in-line data (the documented cases; exec-slick-unpack.ps compares 1000
// random streams with Ghostscript running the procedures).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "PS2Slick.h"
#include "PS2TestCanon.h"
#include "PS2TestRoot.h"
#include "RefText.h"

namespace {

using namespace PS2Prelude;
using PS2Test::PsRun;

Rope::REFTEXT Text(const std::string &t) { return Rope::ToRefText(Rope::FromCString(t.c_str())); }

PS2Root Instance(bool withStatusdict = true) {
  PS2Root root = PS2Test::LanguageRoot({1000, 40, 250});
  if (withStatusdict) PI::DictPutText(root, root->systemDict, Text("statusdict"), PI::DictCreate(root, 10));
  return root;
}

TEST(PS2Slick, CheckpureShapes) {
  PS2Root root = Instance();
  struct {
    const char *program, *shape;
  } cases[] = {
      {"5", "a2 i0 i1 e"},
      {"{ dup mul exch dup mul add 1 exch sub } bind", "a2 i2 i1 e"},
      {"{ 2 mul 1 add } bind", "a2 i1 i1 e"},
      {"{ 1 2 add } bind", "a2 i0 i2 e"},
      {"{ }", "a2 i0 i0 e"},
      {"{ pop } bind", "a0 e"},
      {"[ 1 2 ]", "a0 e"},
      {"/add", "a0 e"},
      {"{ add }", "a0 e"},
      // The walk's peak: add alone ends one below where it started.
      {"{ add } bind", "a2 i2 i0 e"},
      {"{ 1 { 2 mul } bind exec } bind", "a0 e"},
      // A nested procedure counts as if it ran in place.
      {"{ 1 { 2 mul } } bind", "a2 i0 i1 e"},
      // A procedure that contains itself: not pure, and no crash.
      {"{ 1 2 } dup dup 0 exch put", "a0 e"},
  };
  for (const auto &c : cases) EXPECT_EQ(c.shape, PsRun(root, std::string(c.program) + " checkpure")) << c.program;
}

TEST(PS2Slick, Equality) {
  PS2Root root = Instance();
  PsRun(root, "/a { 1 /x y } def /b { 1 /x y } def /big { 0 1 /x y } def /c /big load 1 3 getinterval def");
  auto get = [&](const char *n) { return PI::DictGetText(root->userDict, Text(n)); };
  EXPECT_TRUE(PS2Slick::Equal(get("a"), get("b")));
  EXPECT_FALSE(PS2Slick::Equal(get("a"), get("c")));  // starts inside its body
  PsRun(root, "/l /a def /e { a } 0 get def /one 1 def /onef 1.0 def /la [ 1 ] def /lb [ 1 ] def");
  EXPECT_FALSE(PS2Slick::Equal(get("l"), get("e")));
  EXPECT_TRUE(PS2Slick::Equal(get("one"), get("onef")));
  EXPECT_FALSE(PS2Slick::Equal(get("la"), get("lb")));  // a literal array never matches
  EXPECT_FALSE(PS2Slick::Equal(get("a"), PS2Object{}));
  // slick answers an unknown procedure itself.
  EXPECT_EQ("btrue", PsRun(root, "{ 1 2 } dup slick eq"));
  EXPECT_EQ("Estackunderflow", PsRun(root, "slick"));
  EXPECT_EQ("Estackunderflow", PsRun(root, "checkpure"));
}

const char *kProlog =
    "/bytestr 10 string def /s 1 string def /pal <000000 102030 405060 708090> def /rgbstr 12 string def "
    "/rn {currentfile s readhexstring {0 get} {pop exit} ifelse} def "
    "/unpack {/DC 0 def /BC 0 def {DC bytestr length ge {exit} if rn /BC exch def BC 127 le "
    "{/BC BC 1 add def DC 1 DC BC add 1 sub {bytestr exch rn put} for} "
    "{/BC BC 255 xor 2 add def rn /pp exch def DC 1 DC BC add 1 sub {bytestr exch pp put} for} ifelse "
    "/DC DC BC add def} loop bytestr} bind def "
    "/read8 {unpack /rgb_ind 0 def {3 mul pal exch 3 getinterval rgbstr exch rgb_ind exch putinterval "
    "/rgb_ind rgb_ind 3 add def} forall rgbstr} bind def ";

TEST(PS2Slick, RecognitionNeedsStatusdictAndAnAdmittedCaller) {
  PS2Root root = Instance();
  PsRun(root, kProlog);
  EXPECT_EQ("oslick-unpack", PsRun(root, "{ unpack } slick"));
  EXPECT_EQ("oslick-read8", PsRun(root, "{ read8 } slick"));
  auto check = [&](const char *caller, const char *proc) {
    PsRun(root, std::string("/p ") + proc + " def");
    PS2Object p = PI::DictGetText(root->userDict, Text("p"));
    return TypeOf(PS2Slick::Check(root, p, Atom::MakeAtom(Rope::FromCString(caller))));
  };
  EXPECT_EQ(operPlusType, check("imagemask", "{ unpack }"));
  EXPECT_EQ(arrayType, check("imagemask", "{ read8 }"));
  EXPECT_EQ(operPlusType, check("image", "{ read8 }"));
  // currentfile redefined in userdict: names are looked up with systemdict on top.
  PsRun(root, "/currentfile { 1 } def");
  EXPECT_EQ(operPlusType, check("image", "{ unpack }"));
  PsRun(root, "userdict /currentfile undef");
  // One element different: not recognised.
  PsRun(root, "/unpack2 //unpack def /unpack { 1 } def");
  EXPECT_EQ(arrayType, check("image", "{ unpack }"));
  PsRun(root, "/unpack //unpack2 def");
  // Without statusdict nothing is recognised.
  PS2Root bare = Instance(false);
  PsRun(bare, kProlog);
  EXPECT_EQ("btrue", PsRun(bare, "{ unpack } dup slick eq"));
}

}  // namespace
