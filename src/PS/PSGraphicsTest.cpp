// The level 1 graphics dispatch, the null class and the graphics, colour and
// recognition operators, run through instances made by PS::Create.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "IO.h"
#include "PS.h"
#include "PSGraphics.h"
#include "PSGraphicsColorPrivate.h"
#include "PSGraphicsPrivate.h"
#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "PSSlick.h"
#include "PSTestRoot.h"

namespace {

using namespace PSPrelude;

// ---- dispatch ----

// The words in their order, as the class record's contract lists them.
const char *const kWords[84] = {
    "GSave", "GRestore", "GRestoreAll", "InitGraphics", "SetInt", "GetInt", "SetReal", "GetReal", "SetDash",
    "CurrentDash", "SetGray", "CurrentGray", "SetBlackGeneration", "CurrentBlackGeneration", "SetUnderColorRemoval",
    "CurrentUnderColorRemoval", "SetHSBColor", "CurrentHSBColor", "SetRGBColor", "CurrentRGBColor", "SetCMYKColor",
    "CurrentCMYKColor", "SetScreen", "CurrentScreen", "SetColorScreen", "CurrentColorScreen", "SetTransfer",
    "CurrentTransfer", "SetColorTransfer", "CurrentColorTransfer", "DefaultMatrix", "SetMatrix", "CurrentMatrix",
    "Concat", "NewPath", "CurrentPoint", "MoveTo", "RMoveTo", "LineTo", "RLineTo", "Arc", "ArcTo", "CurveTo",
    "RCurveTo", "ClosePath", "FlattenPath", "ReversePath", "StrokePath", "CharPath", "ClipPath", "PathBBox",
    "PathForAll", "InitClip", "Clip", "ErasePage", "Fill", "Stroke", "Image", "ColorImageRGB", "ColorImageCMYK",
    "ImageMask", "ShowPage", "CopyPage", "BandDevice", "FrameDevice", "NullDevice", "RenderBands", "SetFont",
    "CurrentFont", "RootFont", "Show", "AShow", "WidthShow", "AWidthShow", "KShow", "CShow", "StringWidth",
    "CacheStatus", "SetCacheDevice", "SetCacheDevice2", "SetCharWidth", "SetCacheLimit", "SetCacheParams",
    "CurrentCacheParams"};

// Word numbers start at 1 while kWords starts at index 0, so word n is checked against kWords[n -
// 1]: word 5 is kWords[4], SetInt. Renumbering a word means changing the class record, this table
// and the numbers in the dispatch cases together.
TEST(PSGraphics, WordNumbers) {
  std::set<std::string> seen;
  for (CARD n = 1; n <= 84; n++) {
    // An assertion rather than an expectation, because the set insertion below builds a
    // std::string from the name, which must not be done from a null pointer.
    ASSERT_NE(nullptr, PG::WordName(n)) << n;
    EXPECT_STREQ(kWords[n - 1], PG::WordName(n)) << n;
    // The second member of insert's result is false when the name was already in the set, so two
    // words sharing one name fail here.
    EXPECT_TRUE(seen.insert(PG::WordName(n)).second) << PG::WordName(n);
  }
  // The numbers on either side of the range, 0 and 85, answer null instead of a name.
  EXPECT_EQ(nullptr, PG::WordName(0));
  EXPECT_EQ(nullptr, PG::WordName(85));
  // Spot checks that the Word constants agree with the same numbering: near the start, in the
  // middle and at the very end. A word added or dropped before one of them shifts it and fails
  // here.
  EXPECT_EQ(5u, PG::Word::SetInt);
  EXPECT_EQ(63u, PG::Word::CopyPage);
  EXPECT_EQ(84u, PG::Word::CurrentCacheParams);
}

// A class whose every word records its number and the first INT or REAL
// after the handle (selector) and the next one (value).
std::vector<CARD> calls;
// Holds the INT, REAL and BOOL arguments of the recorded calls in parameter order, without the
// handle, all widened to double so that one vector can be compared with the expected list. Arc
// with radius 1, angles 2 and 3 and true is recorded as 1, 2, 3, 1.
std::vector<double> arguments;

// Left without a body so that only the specialisation for function pointers can be used; a class
// slot of another type would stop the compilation instead of being recorded wrongly.
template <CARD N, class F>
struct Recorder;
// Takes the result and parameter types apart from the slot's pointer type, so that Proc has
// exactly the signature the slot needs. N makes a separate function for each word, even where two
// words have the same signature; that is how a call knows its own number.
template <CARD N, class R, class... A>
struct Recorder<N, R (*)(A...)> {
  static void Note(double) {}
  template <class T, class... More>
  static void Note(double, T, More...) {}
  // Notes the word number, then the arguments, then answers a value-initialised result: null for a
  // pointer, 0 for a number. The 0 matters for CurrentLineCap and CurrentLineJoin, which raise an
  // error when the class answers a number outside their encoding.
  static R Proc(A... a) {
    calls.push_back(N);
    Collect(a...);
    // Decided at compile time, so words that answer nothing have no return statement at all.
    if constexpr (!std::is_void_v<R>) return R{};
  }
  template <class T, class... More>
  static void Collect(T, More... more) {
    // The first argument is the handle; it is dropped here so that only what the dispatcher passed
    // along with it is recorded.
    CollectArgs(more...);
  }
  // Ends the recursion when no arguments are left, and is called at once for words that take
  // nothing but the handle.
  static void CollectArgs() {}
  template <class T, class... More>
  static void CollectArgs(T v, More... more) {
    // The types must match exactly. Structures, objects and pointers are passed over, and since
    // the test is made at compile time the cast is never instantiated for them. This is why the
    // SetDash case expects an empty list although it passes an offset: the offset sits inside a
    // Dash.
    if constexpr (std::is_same_v<T, INT> || std::is_same_v<T, REAL> || std::is_same_v<T, BOOL>)
      arguments.push_back(static_cast<double>(v));
    CollectArgs(more...);
  }
};

// Starts from a class record whose words raise undefined and overwrites the slots that the word
// list names. The REC macro uses only the number and the name of each list entry; the signature
// comes from the PG::Proc member of the same name.
PG::GClass RecordingClass() {
  PG::GClass c = PG::UndefinedClass("Recording");
#define REC(n, name, R, P) c->name = &Recorder<n, PG::Proc::name>::Proc;
  PS_GCLASS_WORDS(REC)
#undef REC
  return c;
}

// One dispatcher call with what the recording class must have seen. The argument list is compared
// as a whole, so an extra, missing or reordered number fails. The lambdas capture nothing and
// therefore convert to the plain function pointer, taking the handle as their parameter.
struct DispatchCase {
  const char *dispatcher;
  CARD word;
  std::vector<double> args;
  void (*call)(PG::Graphics h);
};

// Calls each listed dispatcher on a handle whose class only records, then compares the word number
// and numeric arguments. The handle needs nothing but its class, because the recorders do not look
// at it.
TEST(PSGraphics, DispatchersReachTheirWords) {
  PG::Graphics h = ZM::New<PG::GraphicsRep>();
  h->klass = RecordingClass();
  PSObject o = nullObject;
  (void)o;
  // Several dispatchers share a word and differ in the selector they put first. Line width, miter
  // limit and flatness go through SetReal (7) with 0, 1 and 2; cap and join go through SetInt (5)
  // with 0 and 1. SetLineWidth of 2.5 thus records 0, 2.5. SetFont shows an argument added by the
  // dispatcher itself: the caller gives only the font, yet the word receives a 1.
  const std::vector<DispatchCase> cases = {
      {"GSave", 1, {7}, [](PG::Graphics g) { PG::GSave(g, 7); }},
      {"GRestore", 2, {7}, [](PG::Graphics g) { PG::GRestore(g, 7); }},
      {"GRestoreAll", 3, {7}, [](PG::Graphics g) { PG::GRestoreAll(g, 7); }},
      {"InitGraphics", 4, {}, [](PG::Graphics g) { PG::InitGraphics(g); }},
      {"SetLineWidth", 7, {0, 2.5}, [](PG::Graphics g) { PG::SetLineWidth(g, 2.5f); }},
      {"CurrentLineWidth", 8, {0}, [](PG::Graphics g) { (void)PG::CurrentLineWidth(g); }},
      {"SetLineCap", 5, {0, 2}, [](PG::Graphics g) { PG::SetLineCap(g, 2); }},
      {"CurrentLineCap", 6, {0}, [](PG::Graphics g) { (void)PG::CurrentLineCap(g); }},
      {"SetLineJoin", 5, {1, 2}, [](PG::Graphics g) { PG::SetLineJoin(g, 2); }},
      {"CurrentLineJoin", 6, {1}, [](PG::Graphics g) { (void)PG::CurrentLineJoin(g); }},
      {"SetMiterLimit", 7, {1, 3}, [](PG::Graphics g) { PG::SetMiterLimit(g, 3.0f); }},
      {"CurrentMiterLimit", 8, {1}, [](PG::Graphics g) { (void)PG::CurrentMiterLimit(g); }},
      {"SetDash", 9, {}, [](PG::Graphics g) { PG::SetDash(g, PG::Dash{nullObject, 0}); }},
      {"CurrentDash", 10, {}, [](PG::Graphics g) { (void)PG::CurrentDash(g); }},
      {"SetFlat", 7, {2, 4}, [](PG::Graphics g) { PG::SetFlat(g, 4.0f); }},
      {"CurrentFlat", 8, {2}, [](PG::Graphics g) { (void)PG::CurrentFlat(g); }},
      {"SetGray", 11, {0.5}, [](PG::Graphics g) { PG::SetGray(g, 0.5f); }},
      {"CurrentGray", 12, {}, [](PG::Graphics g) { (void)PG::CurrentGray(g); }},
      {"SetBlackGeneration", 13, {}, [](PG::Graphics g) { PG::SetBlackGeneration(g, nullptr); }},
      {"CurrentBlackGeneration", 14, {}, [](PG::Graphics g) { (void)PG::CurrentBlackGeneration(g); }},
      {"SetUnderColorRemoval", 15, {}, [](PG::Graphics g) { PG::SetUnderColorRemoval(g, nullptr); }},
      {"CurrentUnderColorRemoval", 16, {}, [](PG::Graphics g) { (void)PG::CurrentUnderColorRemoval(g); }},
      {"SetHSBColor", 17, {}, [](PG::Graphics g) { PG::SetHSBColor(g, {0, 0, 0}); }},
      {"CurrentHSBColor", 18, {}, [](PG::Graphics g) { (void)PG::CurrentHSBColor(g); }},
      {"SetRGBColor", 19, {}, [](PG::Graphics g) { PG::SetRGBColor(g, {0, 0, 0}); }},
      {"CurrentRGBColor", 20, {}, [](PG::Graphics g) { (void)PG::CurrentRGBColor(g); }},
      {"SetCMYKColor", 21, {}, [](PG::Graphics g) { PG::SetCMYKColor(g, {0, 0, 0, 0}); }},
      {"CurrentCMYKColor", 22, {}, [](PG::Graphics g) { (void)PG::CurrentCMYKColor(g); }},
      {"SetScreen", 23, {}, [](PG::Graphics g) { PG::SetScreen(g, {}, {}); }},
      {"CurrentScreen", 24, {}, [](PG::Graphics g) { (void)PG::CurrentScreen(g); }},
      {"SetColorScreen", 25, {}, [](PG::Graphics g) { PG::SetColorScreen(g, {}, {}); }},
      {"CurrentColorScreen", 26, {}, [](PG::Graphics g) { (void)PG::CurrentColorScreen(g); }},
      {"SetTransfer", 27, {}, [](PG::Graphics g) { PG::SetTransfer(g, nullObject, {}); }},
      {"CurrentTransfer", 28, {}, [](PG::Graphics g) { (void)PG::CurrentTransfer(g); }},
      {"SetColorTransfer", 29, {}, [](PG::Graphics g) { PG::SetColorTransfer(g, {}, {}, {}, {}); }},
      {"CurrentColorTransfer", 30, {}, [](PG::Graphics g) { (void)PG::CurrentColorTransfer(g); }},
      {"DefaultMatrix", 31, {}, [](PG::Graphics g) { (void)PG::DefaultMatrix(g); }},
      {"SetMatrix", 32, {}, [](PG::Graphics g) { PG::SetMatrix(g, nullptr); }},
      {"CurrentMatrix", 33, {}, [](PG::Graphics g) { (void)PG::CurrentMatrix(g); }},
      {"Concat", 34, {}, [](PG::Graphics g) { PG::Concat(g, nullptr); }},
      {"NewPath", 35, {}, [](PG::Graphics g) { PG::NewPath(g); }},
      {"CurrentPoint", 36, {}, [](PG::Graphics g) { (void)PG::CurrentPoint(g); }},
      {"MoveTo", 37, {}, [](PG::Graphics g) { PG::MoveTo(g, {1, 2}); }},
      {"RMoveTo", 38, {}, [](PG::Graphics g) { PG::RMoveTo(g, {1, 2}); }},
      {"LineTo", 39, {}, [](PG::Graphics g) { PG::LineTo(g, {1, 2}); }},
      {"RLineTo", 40, {}, [](PG::Graphics g) { PG::RLineTo(g, {1, 2}); }},
      {"Arc", 41, {1, 2, 3, 1}, [](PG::Graphics g) { PG::Arc(g, {0, 0}, 1, 2, 3, true); }},
      {"ArcTo", 42, {5}, [](PG::Graphics g) { (void)PG::ArcTo(g, {0, 0}, {1, 1}, 5); }},
      {"CurveTo", 43, {}, [](PG::Graphics g) { PG::CurveTo(g, {}, {}, {}); }},
      {"RCurveTo", 44, {}, [](PG::Graphics g) { PG::RCurveTo(g, {}, {}, {}); }},
      {"ClosePath", 45, {}, [](PG::Graphics g) { PG::ClosePath(g); }},
      {"FlattenPath", 46, {}, [](PG::Graphics g) { PG::FlattenPath(g); }},
      {"ReversePath", 47, {}, [](PG::Graphics g) { PG::ReversePath(g); }},
      {"StrokePath", 48, {}, [](PG::Graphics g) { PG::StrokePath(g); }},
      {"CharPath", 49, {1}, [](PG::Graphics g) { PG::CharPath(g, nullObject, true); }},
      {"ClipPath", 50, {}, [](PG::Graphics g) { PG::ClipPath(g); }},
      {"PathBBox", 51, {}, [](PG::Graphics g) { (void)PG::PathBBox(g); }},
      {"PathForAll", 52, {}, [](PG::Graphics g) { PG::PathForAll(g, nullptr, nullptr, nullptr, nullptr); }},
      {"InitClip", 53, {}, [](PG::Graphics g) { PG::InitClip(g); }},
      {"Clip", 54, {1}, [](PG::Graphics g) { PG::Clip(g, true); }},
      {"ErasePage", 55, {}, [](PG::Graphics g) { PG::ErasePage(g); }},
      {"Fill", 56, {1}, [](PG::Graphics g) { PG::Fill(g, true); }},
      {"Stroke", 57, {}, [](PG::Graphics g) { PG::Stroke(g); }},
      {"Image", 58, {3, 4, 8}, [](PG::Graphics g) { PG::Image(g, 3, 4, 8, nullptr, nullptr); }},
      {"ColorImageRGB", 59, {3, 4, 8}, [](PG::Graphics g) { PG::ColorImageRGB(g, 3, 4, 8, nullptr, nullptr); }},
      {"ColorImageCMYK", 60, {3, 4, 8}, [](PG::Graphics g) { PG::ColorImageCMYK(g, 3, 4, 8, nullptr, nullptr); }},
      {"ImageMask", 61, {3, 4, 1}, [](PG::Graphics g) { PG::ImageMask(g, 3, 4, true, nullptr, nullptr); }},
      {"ShowPage", 62, {2}, [](PG::Graphics g) { PG::ShowPage(g, 2); }},
      {"CopyPage", 63, {2, 0}, [](PG::Graphics g) { PG::CopyPage(g, 2, false); }},
      {"BandDevice", 64, {3, 4}, [](PG::Graphics g) { PG::BandDevice(g, nullptr, 3, 4, nullptr); }},
      {"FrameDevice", 65, {3, 4}, [](PG::Graphics g) { PG::FrameDevice(g, nullptr, 3, 4, nullptr); }},
      {"NullDevice", 66, {}, [](PG::Graphics g) { PG::NullDevice(g); }},
      {"RenderBands", 67, {}, [](PG::Graphics g) { PG::RenderBands(g, nullptr); }},
      {"SetFont", 68, {1}, [](PG::Graphics g) { PG::SetFont(g, nullObject); }},
      {"CurrentFont", 69, {}, [](PG::Graphics g) { (void)PG::CurrentFont(g); }},
      {"Show", 71, {}, [](PG::Graphics g) { PG::Show(g, nullObject); }},
      {"AShow", 72, {}, [](PG::Graphics g) { PG::AShow(g, {}, nullObject); }},
      {"WidthShow", 73, {32}, [](PG::Graphics g) { PG::WidthShow(g, {}, 32, nullObject); }},
      {"AWidthShow", 74, {32}, [](PG::Graphics g) { PG::AWidthShow(g, {}, 32, {}, nullObject); }},
      {"KShow", 75, {}, [](PG::Graphics g) { PG::KShow(g, nullptr, nullObject); }},
      {"StringWidth", 77, {}, [](PG::Graphics g) { (void)PG::StringWidth(g, nullObject); }},
      {"CacheStatus", 78, {}, [](PG::Graphics g) { (void)PG::CacheStatus(g); }},
      {"SetCacheDevice", 79, {}, [](PG::Graphics g) { PG::SetCacheDevice(g, {}, {}); }},
      {"SetCharWidth", 81, {}, [](PG::Graphics g) { PG::SetCharWidth(g, {}); }},
      {"SetCacheLimit", 82, {9}, [](PG::Graphics g) { PG::SetCacheLimit(g, 9); }},
      {"SetCacheParams", 83, {}, [](PG::Graphics g) { PG::SetCacheParams(g, {}); }},
      {"CurrentCacheParams", 84, {}, [](PG::Graphics g) { (void)PG::CurrentCacheParams(g); }},
  };
  // A set, because words 5 to 8 are reached by more than one dispatcher: the 87 cases come down to
  // 81 different words.
  std::set<CARD> reached;
  for (const DispatchCase &c : cases) {
    // Both records are shared by all the cases, so they are emptied first; otherwise the count and
    // the list would include the calls before.
    calls.clear();
    arguments.clear();
    c.call(h);
    // Must stop the test on failure, since the next checks read calls[0]. Exactly one call also
    // means that no dispatcher listed here reaches a second word.
    ASSERT_EQ(1u, calls.size()) << c.dispatcher;
    EXPECT_EQ(c.word, calls[0]) << c.dispatcher;
    EXPECT_EQ(c.args, arguments) << c.dispatcher;
    reached.insert(calls[0]);
  }
  // Every word but RootFont, CShow and SetCacheDevice2 has a dispatcher.
  EXPECT_EQ(81u, reached.size());
  // The counts are unsigned and each is 0 or 1, so a sum of 0 means that none of the three was
  // reached.
  EXPECT_EQ(0u, reached.count(70) + reached.count(76) + reached.count(80));
}

// The dispatchers read the word from the handle's record at every call.
TEST(PSGraphics, ShowPageFollowsAReplacedCopyPage) {
  // Replaces one word in a copy of the null class and leaves ShowPage as it was. The expected text
  // shows the inherited ShowPage reaching the new CopyPage through the handle and going on
  // afterwards with ErasePage and InitGraphics.
  PG::Graphics h = PG::CreateNullHandle();
  IO::STREAM t = IO::ROS();
  PG::SetNullTranscript(h, t);
  // The null class record is shared by the null handles, so the change is made in a copy; writing
  // into h->klass directly would alter the other handles as well.
  PG::GClass copy = PG::CopyClass(h->klass);
  // The unary plus turns the lambda into a plain function pointer, which cannot carry the stream
  // with it. The stream is therefore looked up in the handle's properties, under the handle itself
  // as the key.
  copy->CopyPage = +[](PG::Graphics g, INT copies, BOOL erase) {
    IO::PutRope(static_cast<IO::STREAM>(PG::GetProp(g, g)), Rope::FromCString(erase ? "mine TRUE\n" : "mine FALSE\n"));
    (void)copies;
  };
  h->klass = copy;
  // Has to come before ShowPage, because the replaced word fetches its stream from this property
  // when it runs.
  PG::PutProp(h, h, t);
  PG::ShowPage(h, 2);
  EXPECT_EQ("ShowPage 2\nmine TRUE\nErasePage\nInitGraphics\n", PSTest::S(IO::RopeFromROS(t)));
  // Replacing a word does not rename the class: the handle still reports the null class's name.
  EXPECT_STREQ("PSNullTemplate", reinterpret_cast<const char *>(PG::GetGClass(h)->text));
}

// The encoding of caps and joins is 0 to 2. The class is made to answer 3 and then -1, the nearest
// values outside on either side, and the dispatcher must raise InternalError instead of passing
// the number on.
TEST(PSGraphics, CapAndJoinAnswersOutsideTheEncoding) {
  PG::Graphics h = ZM::New<PG::GraphicsRep>();
  h->klass = PG::UndefinedClass("Three");
  h->klass->GetInt = +[](PG::Graphics, INT) -> INT { return 3; };
  bool internal = false;
  (void)ZM::Catch([&] { (void)PG::CurrentLineCap(h); },
                  [&](const ZM::Raised &r) {
                    // The handler runs with the raised error and decides what becomes of it:
                    // InternalError is noted and unwound to the Catch, while another error is
                    // rejected here and so is not mistaken for the expected one.
                    internal = r.Is(PSTypes::InternalError);
                    return internal ? ZM::UnwindWith(0) : ZM::Reject();
                  });
  EXPECT_TRUE(internal);
  h->klass->GetInt = +[](PG::Graphics, INT) -> INT { return -1; };
  // Reset so that the second check cannot pass on the result of the first.
  internal = false;
  (void)ZM::Catch([&] { (void)PG::CurrentLineJoin(h); },
                  [&](const ZM::Raised &r) {
                    internal = r.Is(PSTypes::InternalError);
                    return internal ? ZM::UnwindWith(0) : ZM::Reject();
                  });
  EXPECT_TRUE(internal);
  // A word the class leaves unset raises undefined.
  EXPECT_EQ(static_cast<INT>(undefined), PSTest::ErrorOf([&] { PG::NewPath(h); }));
}

// ---- the operator table ----

TEST(PSGraphics, OperatorTable) {
  // Names looked up in systemdict. Each must be bound to an operator object that also carries the
  // same name itself, so an entry stored under another operator's name is found out.
  const char *const table[] = {
      "gsave", "grestore", "grestoreall", "initgraphics", "setlinewidth", "currentlinewidth", "setlinecap",
      "currentlinecap", "setlinejoin", "currentlinejoin", "setmiterlimit", "currentmiterlimit", "setdash",
      "currentdash", "setflat", "currentflat", "setgray", "currentgray", "sethsbcolor", "currenthsbcolor",
      "setrgbcolor", "currentrgbcolor", "setscreen", "currentscreen", "settransfer", "currenttransfer", "matrix",
      "initmatrix", "identmatrix", "defaultmatrix", "currentmatrix", "setmatrix", "translate", "scale", "rotate",
      "concat", "concatmatrix", "transform", "dtransform", "itransform", "idtransform", "invertmatrix", "newpath",
      "currentpoint", "moveto", "rmoveto", "lineto", "rlineto", "arc", "arcn", "arcto", "curveto", "rcurveto",
      "closepath", "flattenpath", "reversepath", "strokepath", "clippath", "pathbbox", "pathforall", "initclip",
      "clip", "eoclip", "erasepage", "fill", "eofill", "stroke", "image", "colorimage", "imagemask", "showpage",
      "copypage", "nulldevice", "setpagedevice", "currentpagedevice",
      // the colour operators and recognition
      "setblackgeneration", "currentblackgeneration", "setundercolorremoval", "currentundercolorremoval",
      "setcmykcolor", "currentcmykcolor", "setcolorscreen", "currentcolorscreen", "setcolortransfer",
      "currentcolortransfer", "slick", "checkpure"};
  // Guards this list rather than the interpreter: a name dropped from it by mistake would
  // otherwise just go untested.
  EXPECT_EQ(75u + 12u, sizeof table / sizeof table[0]);
  Root root = PSTest::NewInstance();
  for (const char *name : table) {
    PSObject v = PI::DictGetTextNoError(root->systemDict, PI::TextFromChars(name));
    // The cast below is valid only for an operator object, so a wrong type ends the test here.
    ASSERT_EQ(operatorType, TypeOf(v)) << name;
    // The operator's name has an explicit length, so the string is built from a start and an end
    // instead of relying on a closing zero.
    Rope::REFTEXT n = static_cast<OperatorRep *>(v.ref)->name;
    EXPECT_EQ(std::string(name), std::string(n->text, n->text + n->length));
  }
  // The class has words for these three devices, but no operators of these names are in
  // systemdict. The lookup that raises no error answers nil for them.
  for (const char *name : {"banddevice", "framedevice", "renderbands"})
    EXPECT_TRUE(IsNil(PI::DictGetTextNoError(root->systemDict, PI::TextFromChars(name)))) << name;
  // Every new instance has a null handle of its own.
  ASSERT_NE(nullptr, root->gh);
  // The class record is common to all fresh instances while the handle is not, so state set
  // through one instance's handle stays out of another's.
  EXPECT_EQ(PG::NullClass(), static_cast<PG::Graphics>(root->gh)->klass);
  EXPECT_NE(root->gh, PSTest::NewInstance()->gh);
}

// ---- the operators on the null class ----

struct Row {
  const char *program;
  // The whole operand stack as text, bottom first and separated by spaces. Reals show a decimal
  // point and integers do not, so a row also checks the type of a result. An empty stack is the
  // empty string, and a program that fails gives error: and the error name instead.
  const char *stack;
};
// Each row on a new instance of the version.
void RunRows(REAL version, const std::vector<Row> &rows) {
  // Graphics state, definitions and leftover operands all live in the instance, so a new one for
  // each row keeps the rows independent of their order.
  for (const Row &r : rows)
    EXPECT_EQ(r.stack, PSTest::Run(PSTest::NewInstance(nullptr, version), r.program)) << r.program;
}

// Sets a value and reads it back, which shows both what is refused and what is silently adjusted:
// a flatness of 0.1 comes back as 0.2 and 500 as 100, while a miter limit of 0.5 is rangecheck. A
// dash array may hold 11 elements but not 12, and 31 nested gsaves fit where the 32nd is
// limitcheck.
TEST(PSGraphics, StateOperatorRows) {
  // In the save rows the save object lies under the line width that is read, so exch brings it to
  // the top for restore. They show that grestore and grestoreall inside a save go back to the
  // state at the save but do not remove it: the width is 1.0 again and the later restore still
  // works.
  RunRows(47.0f,
          {
              {"-2 setlinewidth currentlinewidth", "2.0"},
              {"0 setlinecap currentlinecap 1 setlinecap currentlinecap 2 setlinecap currentlinecap", "0 1 2"},
              {"2.0 setlinecap", "error: typecheck"},
              {"3 setlinecap", "error: rangecheck"},
              {"-1 setlinejoin", "error: rangecheck"},
              {"0 setlinejoin currentlinejoin 1 setlinejoin currentlinejoin 2 setlinejoin currentlinejoin", "0 1 2"},
              {"0.5 setmiterlimit", "error: rangecheck"},
              {"3 setmiterlimit currentmiterlimit", "3.0"},
              {"[] 0 setdash currentdash", "[ ] 0.0"},
              {"[3 1] 2 setdash currentdash", "[ 3 1 ] 2.0"},
              {"[0 0] 0 setdash", "error: rangecheck"},
              {"[1 -1] 0 setdash", "error: rangecheck"},
              {"[1 2 3 4 5 6 7 8 9 10 11] 0 setdash currentdash pop length", "11"},
              {"[1 2 3 4 5 6 7 8 9 10 11 12] 0 setdash", "error: limitcheck"},
              {"[1 (a)] 0 setdash", "error: typecheck"},
              {"0.1 setflat currentflat 500 setflat currentflat 3 setflat currentflat", "0.2 100.0 3.0"},
              {"1.5 setgray currentgray -1 setgray currentgray 0.25 setgray currentgray", "1.0 0.0 0.25"},
              {"0.1 0.2 0.3 setrgbcolor currentrgbcolor", "0.1 0.2 0.3"},
              {"0.1 0.2 2 setrgbcolor currentrgbcolor", "0.1 0.2 1.0"},
              {"0.5 0.5 0.5 sethsbcolor currenthsbcolor", "0.5 0.5 0.5"},
              {"0 0 {} setscreen", "error: undefinedresult"},
              {"60 45 { pop } setscreen currentscreen", "60.0 45.0 { pop }"},
              {"60 45 5 setscreen", "error: typecheck"},
              {"{ 1 exch sub } settransfer currenttransfer", "{ 1 exch sub }"},
              {"gsave 5 setlinewidth grestore currentlinewidth", "1.0"},
              {"grestore grestore currentlinewidth", "1.0"},
              {"31 { gsave } repeat count", "0"},
              {"32 { gsave } repeat", "error: limitcheck"},
              {"gsave 2 setlinewidth gsave 3 setlinewidth grestoreall currentlinewidth", "1.0"},
              {"save 2 setlinewidth gsave 3 setlinewidth grestoreall currentlinewidth exch restore", "1.0"},
              {"save 2 setlinewidth grestore grestore currentlinewidth exch restore", "1.0"},
              {"save 5 setlinewidth grestore currentlinewidth exch restore", "1.0"},
              {"save gsave 5 setlinewidth restore currentlinewidth", "1.0"},
              {"/#copies 2 def showpage /#copies 0 def copypage", ""},
              {"/#copies -1 def showpage", "error: rangecheck"},
              {"/#copies (2) def copypage", "error: typecheck"},
              {"currentpagedevice length", "0"},
              {"<< /PageSize [1 2] >> 3 setlinewidth setpagedevice currentlinewidth", "1.0"},
              {"5 setpagedevice", "error: typecheck"},
              {"banddevice", "error: undefined"},
              {"framedevice", "error: undefined"},
              {"renderbands", "error: undefined"},
              {"1 2 moveto 0.5 setgray erasepage currentpoint currentgray", "1.0 2.0 0.5"},
          });
  // With version 0.0 the colour operators refuse a component outside 0 to 1 instead of clamping
  // it. The same 1.5 setgray that gives 1.0 above is rangecheck here, while 0.5 passes under both.
  RunRows(0.0f, {
                      {"1.5 setgray", "error: rangecheck"},
                      {"0.5 setgray currentgray", "0.5"},
                      {"0.1 0.2 -1 setrgbcolor", "error: rangecheck"},
                  });
}

// Covers the operators in their two forms, on the current matrix and on a matrix operand. Results
// that are matrices come back in the array supplied by the program, which is why an array made
// readonly is invalidaccess.
TEST(PSGraphics, MatrixRows) {
  // With [1 2 3 4 5 6] the point 1 1 goes to 1 + 3 + 5 = 9 and 2 + 4 + 6 = 12, and as a distance,
  // without the translation, to 4 and 6. concatmatrix applies its first operand first, so a shift
  // of 1 followed by a shift of 5 gives 6. Under [2 0 0 2 7 7] itransform takes 1 to (1 - 7) / 2 =
  // -3. A singular matrix fails only where an inverse is needed: transform with all zeros still
  // answers 0 0.
  RunRows(47.0f,
          {
              {"matrix", "[ 1.0 0.0 0.0 1.0 0.0 0.0 ]"},
              {"1 2 [1 0 0 1 0 0] translate matrix currentmatrix", "[ 1.0 0.0 0.0 1.0 1.0 2.0 ] [ 1.0 0.0 0.0 1.0 0.0 0.0 ]"},
              {"1 2 translate 3 4 scale matrix currentmatrix", "[ 3.0 0.0 0.0 4.0 1.0 2.0 ]"},
              {"[1 2 3 4 5 6] setmatrix 1 1 transform", "9.0 12.0"},
              {"90 matrix rotate", "[ 0.0 1.0 -1.0 0.0 0.0 0.0 ]"},
              {"[2 0 0 2 1 1] [1 0 0 1 5 5] matrix concatmatrix", "[ 2.0 0.0 0.0 2.0 6.0 6.0 ]"},
              {"[2 0 0 4 1 1] matrix invertmatrix", "[ 0.5 0.0 0.0 0.25 -0.5 -0.25 ]"},
              {"[0 0 0 0 0 0] [1 0 0 1 0 0] invertmatrix", "error: undefinedresult"},
              {"1 1 [0 0 0 0 0 0] itransform", "error: undefinedresult"},
              {"1 1 [0 0 0 0 0 0] idtransform", "error: undefinedresult"},
              {"1 1 [0 0 0 0 0 0] transform", "0.0 0.0"},
              {"1 1 [1 2 3 4 5 6] dtransform", "4.0 6.0"},
              {"1 1 [1 2 3 4 5 6] transform 9 12 [1 2 3 4 5 6] itransform 4 6 [1 2 3 4 5 6] idtransform",
               "9.0 12.0 1.0 1.0 1.0 1.0"},
              {"[2 0 0 2 7 7] setmatrix 1 1 dtransform 1 1 idtransform 1 1 itransform", "2.0 2.0 0.5 0.5 -3.0 -3.0"},
              {"1 1 [1 0 0 1 0] dtransform", "error: rangecheck"},
              {"1 1 [1 0 0 1 0 (a)] itransform", "error: typecheck"},
              {"[1 0 0 1 0] setmatrix", "error: rangecheck"},
              {"[1 0 0 1 0 (a)] setmatrix", "error: typecheck"},
              {"1 2 [1 0 0 1 0] translate", "error: rangecheck"},
              {"[1 0 0 1 0 0] readonly identmatrix", "error: invalidaccess"},
              {"translate", "error: stackunderflow"},
              {"2 2 scale initmatrix matrix currentmatrix", "[ 1.0 0.0 0.0 1.0 0.0 0.0 ]"},
              {"matrix defaultmatrix", "[ 1.0 0.0 0.0 1.0 0.0 0.0 ]"},
          });
  // 38.0 is the boundary itself and still counts as the older behaviour, so the five-element
  // arrays that were rangecheck at 47.0 are typecheck here.
  RunRows(38.0f, {
                                                   {"[1 0 0 1 0] setmatrix", "error: typecheck"},
                                                   {"1 2 [1 0 0 1 0] translate", "error: typecheck"},
                                               });
}

// Paths are checked through currentpoint, pathbbox and pathforall. In the long pathforall row each
// procedure rolls a letter below its coordinates, 3 1 roll for two numbers and 7 1 roll for six,
// so the stack reads as a list of tagged segments.
TEST(PSGraphics, PathRows) {
  // Points already in the path keep their place when the matrix changes: after 2 2 scale, 10 20
  // reads back as 5 10. The direction of an arc shows in its box: from 0 to 90 arc stays within 0
  // to 1, while arcn goes the long way round and reaches -1 on both axes. arc from 90 to -270
  // sweeps nothing, since -270 + 360 is 90, and leaves a single point. Angles as large as 1e30 and
  // an endless lineto loop end in limitcheck.
  RunRows(47.0f,
          {
              {"currentpoint", "error: nocurrentpoint"},
              {"1 1 lineto", "error: nocurrentpoint"},
              {"pathbbox", "error: nocurrentpoint"},
              {"10 20 moveto 5 5 rlineto currentpoint", "15.0 25.0"},
              {"10 20 moveto 2 2 scale currentpoint", "5.0 10.0"},
              {"0 0 moveto 10 0 lineto 10 10 20 10 20 20 curveto pathbbox", "0.0 0.0 20.0 20.0"},
              {"{ } { } { } { } pathforall count", "0"},
              {"0 0 moveto 1 2 lineto 3 4 5 6 7 8 curveto closepath"
               " { (m) 3 1 roll } { (l) 3 1 roll } { (c) 7 1 roll } { (z) } pathforall",
               "(m) 0.0 0.0 (l) 1.0 2.0 (c) 3.0 4.0 5.0 6.0 7.0 8.0 (z)"},
              {"0 0 moveto 1 1 lineto 2 2 lineto { } { exit } { } { } pathforall count", "0.0 0.0 1.0 1.0 4"},
              {"0 0 moveto { } { } { } pathforall", "error: stackunderflow"},
              {"0 0 moveto { 1 0 div } { } { } { } pathforall", "error: undefinedresult"},
              {"0 0 moveto 1 1 lineto 2 2 scale { } { } { } { } pathforall", "0.0 0.0 0.5 0.5"},
              {"0 0 moveto 4 0 4 4 1 arcto", "3.0 0.0 4.0 1.0"},
              {"0 0 1 0 90 arc currentpoint", "0.0 1.0"},
              {"0 0 1 0 90 arcn currentpoint", "0.0 1.0"},
              {"0 0 1 0 90 arc pathbbox", "0.0 0.0 1.0 1.0"},
              {"0 0 1 90 -270 arc currentpoint { } { } { } { } pathforall", "0.0 1.0 0.0 1.0"},
              {"0 0 1 0 1e30 arc", "error: limitcheck"},
              {"0 0 1 1e30 0 arcn currentpoint count", "error: limitcheck"},
              {"0 0 moveto 1 0 2 0 1 arcto", "1.0 0.0 1.0 0.0"},
              {"0 0 moveto { 1 1 lineto } loop", "error: limitcheck"},
              {"0 0 1 0 90 arcn pathbbox", "-1.0 -1.0 1.0 1.0"},
              {"0 0 moveto 1 0 lineto 1 1 lineto reversepath { } { } { } { } pathforall",
               "1.0 1.0 1.0 0.0 0.0 0.0"},
              {"0 0 moveto 1 1 lineto fill currentpoint", "error: nocurrentpoint"},
              {"0 0 moveto 1 1 lineto clip newpath clippath pathbbox", "0.0 0.0 1.0 1.0"},
          });
}

// Procedures come back as they were given and are not replaced by their results. The names a, b, c
// and d in the setcolorscreen and setcolortransfer rows are undefined, so those rows would fail if
// the operators ran them.
TEST(PSGraphics, ColorOperatorRows) {
  RunRows(47.0f,
          {
              {"1.5 -0.2 0.3 0.4 setcmykcolor currentcmykcolor", "1.0 0.0 0.3 0.4"},
              {"{ pop 2 } settransfer currenttransfer", "{ pop 2 }"},
              {"{ pop -0.5 } setblackgeneration currentblackgeneration", "{ pop -0.5 }"},
              {"{ pop 0 } setundercolorremoval currentundercolorremoval", "{ pop 0 }"},
              {"5 setblackgeneration", "error: typecheck"},
              {"1 1 {a} 2 2 {b} 3 3 {c} 0 4 {d} setcolorscreen", "error: undefinedresult"},
              {"1 1 {a} 2 2 {b} 3 3 {c} 4 4 {d} setcolorscreen currentcolorscreen",
               "1.0 1.0 { a } 2.0 2.0 { b } 3.0 3.0 { c } 4.0 4.0 { d }"},
              {"{a} {b} {c} {d} setcolortransfer currentcolortransfer", "{ a } { b } { c } { d }"},
              {"{a} {b} {c} setcolortransfer", "error: stackunderflow"},
          });
  RunRows(0.0f, {
                                                  {"1.5 -0.2 0.3 0.4 setcmykcolor", "error: rangecheck"},
                                              });
}

// The undefinedresult of a zero gray frequency comes after popping only the
// gray group.
TEST(PSGraphics, ColorScreenPopsOnlyTheGrayGroup) {
  // Calls the operator's C++ procedure directly so that the operand stack can be examined just as
  // the failure left it. Twelve operands go on, the three of the gray group come off, and nine
  // remain.
  Root root = PSTest::NewInstance();
  ASSERT_EQ("1 1 { a } 2 2 { b } 3 3 { c } 0 4 { d }", PSTest::Run(root, "1 1 {a} 2 2 {b} 3 3 {c} 0 4 {d}"));
  PSObject op = PI::DictGetText(root->systemDict, PI::TextFromChars("setcolorscreen"));
  EXPECT_EQ(static_cast<INT>(undefinedresult),
            PSTest::ErrorOf([&] { static_cast<OperatorRep *>(op.ref)->proc(root); }));
  EXPECT_EQ(9u, root->opCount);
}

// The functions handed to the class run the procedures on the instance.
TEST(PSGraphics, FunctionsRunTheProcedures) {
  // Replaces the setting words by ones that keep the function they are given, then calls that
  // function from C++ and compares the number with what the PostScript procedure computes.
  Root root = PSTest::NewInstance();
  PG::Graphics h = static_cast<PG::Graphics>(root->gh);
  PG::GClass copy = PG::CopyClass(h->klass);
  // Static because the replacements below must be plain function pointers: a lambda without
  // captures can reach static variables but not locals.
  static PG::TransferFunction transfer;
  static PG::TransferSetting colour[4];
  static PG::SpotFunction spot;
  static PG::ColorSpots spots;
  copy->SetTransfer = +[](PG::Graphics, PSObject, PG::TransferFunction f) { transfer = f; };
  copy->SetColorTransfer = +[](PG::Graphics, PG::TransferSetting r, PG::TransferSetting g, PG::TransferSetting b,
                               PG::TransferSetting k) { colour[0] = r, colour[1] = g, colour[2] = b, colour[3] = k; };
  copy->SetScreen = +[](PG::Graphics, PG::Screen, PG::SpotFunction f) { spot = f; };
  copy->SetColorScreen = +[](PG::Graphics, PG::ColorScreens, PG::ColorSpots f) { spots = f; };
  h->klass = copy;
  ASSERT_EQ("", PSTest::Run(root, "{ pop 2 } settransfer"));
  // The procedure answers 2 and the caller receives 1.0, so on this version the transfer result is
  // clamped to the range 0 to 1. The next one, 0.25 times 2, is already in range and arrives as
  // 0.5.
  EXPECT_EQ(1.0f, PG::CallTransfer(transfer, 0.5f));
  ASSERT_EQ("", PSTest::Run(root, "{ 2 mul } settransfer"));
  EXPECT_EQ(0.5f, PG::CallTransfer(transfer, 0.25f));
  ASSERT_EQ("", PSTest::Run(root, "{ 1 } { 2 } { 0.25 } { 3 mul } setcolortransfer"));
  EXPECT_EQ(1.0f, PG::CallTransfer(colour[0].function, 0.0f));
  // Index 2 is the blue setting and index 3 the gray one, in the order the operator's operands
  // were written; the gray procedure gives 3 times 0.25.
  EXPECT_EQ(0.25f, PG::CallTransfer(colour[2].function, 0.0f));
  EXPECT_EQ(0.75f, PG::CallTransfer(colour[3].function, 0.25f));
  ASSERT_EQ("", PSTest::Run(root, "60 45 { add } setscreen"));
  EXPECT_EQ(0.75f, PG::CallSpot(spot, 0.5f, 0.25f));
  ASSERT_EQ("", PSTest::Run(root, "1 1 { add } 2 2 { sub } 3 3 { mul } 4 4 { pop pop 7 } setcolorscreen"));
  // spots[1] is the sub of the second group, 0.5 - 0.25, so x is pushed before y. The 7 of the
  // fourth group arrives unchanged, which shows that spot results are not clamped as transfer
  // results are.
  EXPECT_EQ(0.25f, PG::CallSpot(spots.spots[1], 0.5f, 0.25f));
  EXPECT_EQ(7.0f, PG::CallSpot(spots.spots[3], 0.5f, 0.25f));
  // Procedures such as { 1 } do not pop their input, so an empty stack here means that the calls
  // themselves leave nothing behind.
  EXPECT_EQ(0u, root->opCount);
  ASSERT_EQ("", PSTest::Run(root, "{ pop -0.5 } setblackgeneration"));
  PG::ProcRecord bg = PG::CurrentBlackGeneration(h);
  // Black generation keeps a negative result, where a transfer result would be clamped at 0.
  // Without a procedure record the answer is 0.
  EXPECT_EQ(-0.5f, PSGraphicsColorPrivate::CalculateBlackGeneration(0.3f, bg));
  EXPECT_EQ(0.0f, PSGraphicsColorPrivate::CalculateBlackGeneration(0.3f, nullptr));

  // On a strict instance a transfer result out of range is rangecheck, a
  // black generation result within -1..1 passes.
  Root strict = PSTest::NewInstance(nullptr, 0.0f);
  PG::Graphics hs = static_cast<PG::Graphics>(strict->gh);
  // Both handles now share the copied record, so the settransfer run on the strict instance
  // overwrites the static transfer; the call that follows therefore runs on the strict instance.
  hs->klass = copy;
  ASSERT_EQ("", PSTest::Run(strict, "{ pop 2 } settransfer { pop -0.5 } setblackgeneration"));
  EXPECT_EQ(static_cast<INT>(rangecheck), PSTest::ErrorOf([&] { (void)PG::CallTransfer(transfer, 0.5f); }));
  // The call that failed may have left operands on the stack. They are dropped by hand so that the
  // next checks start from an empty one.
  strict->opCount = 0;
  EXPECT_EQ(-0.5f, PSGraphicsColorPrivate::CalculateBlackGeneration(0.3f, PG::CurrentBlackGeneration(hs)));
  ASSERT_EQ("", PSTest::Run(strict, "{ pop -2 } setblackgeneration"));
  EXPECT_EQ(static_cast<INT>(rangecheck), PSTest::ErrorOf([&] {
              (void)PSGraphicsColorPrivate::CalculateBlackGeneration(0.3f, PG::CurrentBlackGeneration(hs));
            }));
}

// setscreen binds the instance in the handle's properties while the class's
// SetScreen runs, and only then.
TEST(PSGraphics, SetScreenBindsTheRoot) {
  Root root = PSTest::NewInstance();
  PG::Graphics h = static_cast<PG::Graphics>(root->gh);
  PG::GClass copy = PG::CopyClass(h->klass);
  // Kept outside the replaced word because the binding can be observed only while that word is
  // running; by the time Run returns, the property is gone.
  static REF seen;
  copy->SetScreen = +[](PG::Graphics g, PG::Screen, PG::SpotFunction) {
    seen = PG::GetProp(g, Atom::MakeAtom(Rope::FromCString("psrootforsetscreen")));
  };
  h->klass = copy;
  ASSERT_EQ("", PSTest::Run(root, "60 45 { pop } setscreen"));
  EXPECT_EQ(static_cast<REF>(root), seen);
  EXPECT_EQ(nullptr, PG::GetProp(h, Atom::MakeAtom(Rope::FromCString("psrootforsetscreen"))));
}

// The image words of the null class read exactly the samples of the image:
// rows of width x samples x bits, each padded to whole bytes.
TEST(PSGraphics, NullImageWordsDropTheirSamples) {
  // Every GetChar reads one marker byte after the image's own data, so each letter proves exactly
  // how many bytes were taken. Image of 3 by 2 at 4 bits has rows of 12 bits, padded to 2 bytes;
  // two rows take abcd and leave e.
  PG::Graphics h = PG::CreateNullHandle();
  PG::SetNullTranscript(h, IO::ROS());
  IO::STREAM s = IO::RIS(Rope::FromCString("abcdefghijklmnopq"));
  PG::Image(h, 3, 2, 4, nullptr, s);
  EXPECT_EQ('e', IO::GetChar(s));
  // One pixel of three 8-bit samples takes f, g and h.
  PG::ColorImageRGB(h, 1, 1, 8, nullptr, s);
  EXPECT_EQ('i', IO::GetChar(s));
  // The samples of a row are packed together before padding: 3 pixels of 4 samples at 2 bits are
  // 24 bits, just 3 bytes, j to l. Padding each pixel or colour separately would not change this
  // image, but padding each sample would.
  PG::ColorImageCMYK(h, 3, 1, 2, nullptr, s);
  EXPECT_EQ('m', IO::GetChar(s));
  // A mask has one bit for each pixel, so 9 pixels need 2 bytes, n and o.
  PG::ImageMask(h, 9, 1, true, nullptr, s);
  EXPECT_EQ('p', IO::GetChar(s));
  // A width of 0 gives rows of 0 bytes, so nothing is read even with five rows and the final q is
  // still there.
  PG::Image(h, 0, 5, 8, nullptr, s);
  EXPECT_FALSE(IO::EndOf(s));
  // More than the source holds ends at its end.
  PG::Image(h, 100, 100, 8, nullptr, s);
  EXPECT_TRUE(IO::EndOf(s));
}

// ---- the transcript ----

TEST(PSGraphics, Transcript) {
  // One stream serves the instance, the null class's transcript and the eject action, so that
  // their lines stand in the order in which they happened and the comparison covers that order
  // too.
  IO::STREAM t = IO::ROS();
  Root root = PSTest::NewInstance(t);
  PG::Graphics h = static_cast<PG::Graphics>(root->gh);
  PG::SetNullTranscript(h, t);
  // The action is a plain function with a data pointer beside it; the stream travels as that data
  // because the lambda captures nothing.
  PG::SetNullEject(h, PG::EjectAction{+[](BOOL erase, REF data) {
                                        IO::PutRope(static_cast<IO::STREAM>(data),
                                                    Rope::FromCString(erase ? "eject TRUE\n" : "eject FALSE\n"));
                                      },
                                      t});
  // The file name is appended directly, so the directory setting has to end with its separator.
  std::ifstream program(std::string(PS_TEST_INIT_DIR) + "graphics-transcript.ps");
  std::ifstream golden(std::string(PS_TEST_INIT_DIR) + "graphics-transcript.golden");
  // An unreadable file would give an empty text, so its absence is reported here rather than as a
  // puzzling difference further down.
  ASSERT_TRUE(program && golden);
  std::stringstream p, g;
  p << program.rdbuf();
  g << golden.rdbuf();
  std::string stack = PSTest::Run(root, p.str());
  // Added after the run, so the golden text ends with the final operand stack, or the error if the
  // program stopped early.
  IO::PutRope(t, Rope::FromCString(("stack: " + stack + "\n").c_str()));
  EXPECT_EQ(g.str(), PSTest::S(IO::RopeFromROS(t)));
}

// ---- recognition ----

TEST(PSGraphics, CheckPureRows) {
  RunRows(47.0f,
          {
              {"{ 1 add } bind checkpure", "[ 1 1 ]"},
              {"{ 1 add } checkpure", "[ ]"},
              {"3 checkpure", "[ 0 1 ]"},
              {"(abc) checkpure", "[ ]"},
              {"{ exch dup mul exch dup mul add } bind checkpure", "[ 2 1 ]"},
              {"{ dup mul } bind checkpure", "[ 1 1 ]"},
              {"{ add } bind checkpure", "[ 2 0 ]"},
              {"{ } checkpure", "[ 0 0 ]"},
              {"{ 1 { 2 } } checkpure", "[ 0 2 ]"},
              {"[ 1 ] checkpure", "[ ]"},
              {"{ 1 add } bind cvlit checkpure", "[ ]"},
              {"true setpacking { 1 add } bind false setpacking checkpure", "[ 1 1 ]"},
              {"/p [ 0 ] cvx def /p load 0 /p load put /p load checkpure", "[ ]"},
              {"checkpure", "error: stackunderflow"},
              // Without statusdict nothing is recognised: slick answers its operand.
              {"{ 1 add } dup slick eq", "true"},
              {"slick", "error: stackunderflow"},
          });
}

// Scans the text and answers its first token as an object. A text in braces is one token, so the
// result is the procedure itself, neither run nor bound.
PSObject Token(Root root, const char *text) {
  PI::StringTokenResult r =
      PI::StringToken(root, PI::StringCreateFromChars(root, text, static_cast<CARD>(std::strlen(text))));
  return r.token;
}

// Compares procedures by content, including whether each part is literal or executable: a and /a
// differ. Both arrays must be executable as well, for even two literal arrays with the same
// elements do not match.
TEST(PSGraphics, Equal) {
  Root root = PSTest::NewInstance();
  PSObject a = Token(root, "{ a 1 (x) }");
  EXPECT_TRUE(PSSlick::Equal(a, Token(root, "{ a 1 (x) }")));
  EXPECT_FALSE(PSSlick::Equal(a, Token(root, "{ a 1 (y) }")));
  EXPECT_FALSE(PSSlick::Equal(a, Token(root, "{ /a 1 (x) }")));
  EXPECT_FALSE(PSSlick::Equal(a, PI::CvLit(Token(root, "{ a 1 (x) }"))));
  EXPECT_FALSE(PSSlick::Equal(PI::CvLit(a), PI::CvLit(Token(root, "{ a 1 (x) }"))));
  // A packed array of the same elements, either side.
  (void)PSTest::Run(root, "true setpacking");
  // Packing is decided when the braces are scanned, so the token has to be made while setpacking
  // is true. The type check that follows ensures the comparison really is between a packed and an
  // ordinary array.
  PSObject packed = Token(root, "{ a 1 (x) }");
  (void)PSTest::Run(root, "false setpacking");
  ASSERT_EQ(packedArrayType, TypeOf(packed));
  EXPECT_TRUE(PSSlick::Equal(a, packed));
  EXPECT_TRUE(PSSlick::Equal(packed, a));
  // A window of a longer array that does not start at 0 never matches.
  PSObject longer = Token(root, "{ b a 1 (x) }");
  // Elements 1 to 3 are a 1 (x), the same as in the first procedure, and CvX makes the window
  // executable. Only its starting offset is left as a reason for the mismatch.
  PSObject window = PI::CvX(PI::ArrayGetInterval(longer, 1, 3));
  EXPECT_FALSE(PSSlick::Equal(a, window));
  EXPECT_FALSE(PSSlick::Equal(window, a));
}

// Makers for the registry test: one declines, one replaces.
PSObject Declines(Root, SlickShapes::Pattern, PSObject procedure) { return procedure; }
// Answering anything other than the procedure received counts as a replacement. The integer 42
// cannot be confused with a procedure.
PSObject Replaces(Root, SlickShapes::Pattern, PSObject) { return PI::ObjectFromInt(42); }
// A different number from the other maker's, so that a wrong match shows which entry was used.
PSObject Replaces7(Root, SlickShapes::Pattern, PSObject) { return PI::ObjectFromInt(7); }

// Checks what must hold before an entry applies: statusdict exists, the procedure matches the
// template, the bound names have the expected values, and the kind is allowed.
TEST(PSGraphics, Registry) {
  Root root = PSTest::NewInstance();
  (void)PSTest::Run(root, "/frob { 1 2 } def");
  auto pattern = [](const char *proc, SlickShapes::Binding b) {
    SlickShapes::Pattern p = ZM::New<SlickShapes::PatternRep>();
    p->procedure = PSSlick::Make(proc);
    p->bindings = b;
    return p;
  };
  Atom::ATOM image = Atom::MakeAtom(Rope::FromCString("image"));
  Atom::ATOM other = Atom::MakeAtom(Rope::FromCString("colorimage"));
  // A binding requires that a name used in the procedure has a given value when the check is made.
  // Here frob must be { 1 2 }, which agrees with the definition made at the start of the test.
  SlickShapes::Binding frob = ZM::New<SlickShapes::BindingRep>();
  frob->name = PI::TextFromChars("frob");
  frob->value = PSSlick::Make("{ 1 2 }");
  // Registered oldest first: the replacing entry, then a declining one for
  // the same procedure, then one whose binding does not hold.
  PSSlick::Register(pattern("{ frob //add }", frob), &Replaces, List::Cons(image, nullptr));
  PSSlick::Register(pattern("{ frob //add }", nullptr), &Declines, List::Cons(nullptr, nullptr));
  SlickShapes::Binding wrong = ZM::New<SlickShapes::BindingRep>();
  // The same name with the value { 3 }, which disagrees with the definition of frob, so this entry
  // must not be used although its template matches.
  wrong->name = PI::TextFromChars("frob");
  wrong->value = PSSlick::Make("{ 3 }");
  PSSlick::Register(pattern("{ frob //add }", wrong), &Replaces7, nullptr);
  PSObject proc = Token(root, "{ frob add }");
  PSObject b = Token(root, "{ frob add }");
  // Puts the operator itself in place of the name add and leaves frob a name, which is exactly the
  // form of the template. The untouched proc keeps both as names and serves as the counterexample.
  PI::ArrayPut(root, b, 1, PI::DictGetText(root->systemDict, PI::TextFromChars("add")));
  // Without statusdict nothing is recognised.
  EXPECT_TRUE(Same(b, PSSlick::Check(root, b, image)));
  // Must follow the check above, which depends on statusdict being absent.
  PI::DictPut(root, root->systemDict, PI::CvLit(PI::NameFromChars(root, "statusdict", 10)), PI::DictCreate(root, 3));
  // Taken before the checks that recognise something, to be compared at the end.
  CARD dictCount = root->dictCount;
  // add must be the operator itself (//add in the template).
  EXPECT_TRUE(Same(proc, PSSlick::Check(root, proc, image)));
  // Getting 42 shows two things: the maker that declines did not settle the matter, or b would
  // come back, and the entry with the wrong binding was not used, or the answer would be 7.
  PSObject r = PSSlick::Check(root, b, image);
  EXPECT_EQ(integerType, TypeOf(r));
  EXPECT_EQ(42, IntValue(r));
  // A kind outside the allow list skips the entry; NIL kinds try them all.
  EXPECT_TRUE(Same(b, PSSlick::Check(root, b, other)));
  EXPECT_EQ(42, IntValue(PSSlick::Check(root, b, nullptr)));
  // The same recognition through the operator. dup keeps the procedure on the stack, since put
  // consumes the copy it changes.
  EXPECT_EQ("42", PSTest::Run(root, "{ frob add } dup 1 /add load put slick"));
  // The dictionary stack is as it was.
  EXPECT_EQ(dictCount, root->dictCount);
}

// The replacement drops its input and gives 0.25, whatever the input is. The procedure it stands
// for, { 99 pop }, leaves its input as it was, so the two can be told apart by any input other
// than 0.25.
PSObject QuarterTransfer(Root root, SlickShapes::Pattern, PSObject) { return Token(root, "{ pop 0.25 }"); }

// The operators hand their procedures to recognition under their own names:
// the class keeps the procedure as given, the function runs the
// replacement.
TEST(PSGraphics, RecognitionReplacesWhatRuns) {
  Root root = PSTest::NewInstance();
  // Recognition does nothing on an instance without statusdict, so it is defined before the
  // operators run.
  PI::DictPut(root, root->systemDict, PI::CvLit(PI::NameFromChars(root, "statusdict", 10)), PI::DictCreate(root, 3));
  SlickShapes::Pattern p = ZM::New<SlickShapes::PatternRep>();
  // Registration takes no instance, so an entry is not tied to this test's root. The template is
  // therefore a shape that the other tests do not pass to the operators.
  p->procedure = PSSlick::Make("{ 99 pop }");
  List::LIST kinds = nullptr;
  for (const char *k : {"settransfer", "setcolortransfer", "setblackgeneration"})
    kinds = List::Cons(Atom::MakeAtom(Rope::FromCString(k)), kinds);
  PSSlick::Register(p, &QuarterTransfer, kinds);
  PG::Graphics h = static_cast<PG::Graphics>(root->gh);
  PG::GClass copy = PG::CopyClass(h->klass);
  static PG::TransferFunction transfer;
  static PG::TransferSetting colour[4];
  // Keeps the function for the test, then hands the setting on to the null class so that
  // currenttransfer can still answer it. It goes through NullClass because the handle's own class
  // now holds this very function and would call it again without end.
  copy->SetTransfer = +[](PG::Graphics g, PSObject proc, PG::TransferFunction f) {
    transfer = f;
    PG::NullClass()->SetTransfer(g, proc, f);
  };
  copy->SetColorTransfer = +[](PG::Graphics, PG::TransferSetting r, PG::TransferSetting g, PG::TransferSetting b,
                               PG::TransferSetting k) { colour[0] = r, colour[1] = g, colour[2] = b, colour[3] = k; };
  h->klass = copy;
  // Reads back the procedure as the program wrote it, while the next line shows that the function
  // runs the replacement: 0.25 instead of the 0.5 that { 99 pop } would pass through.
  EXPECT_EQ("{ 99 pop }", PSTest::Run(root, "{ 99 pop } settransfer currenttransfer"));
  EXPECT_EQ(0.25f, PG::CallTransfer(transfer, 0.5f));
  // Each of the four procedures is recognised on its own: red is replaced and gives 0.25, while
  // green does not match and still gives 1.
  ASSERT_EQ("", PSTest::Run(root, "{ 99 pop } { 1 } { 99 pop } { 1 } setcolortransfer"));
  EXPECT_EQ(0.25f, PG::CallTransfer(colour[0].function, 0.5f));
  EXPECT_EQ(1.0f, PG::CallTransfer(colour[1].function, 0.5f));
  ASSERT_EQ("", PSTest::Run(root, "{ 99 pop } setblackgeneration"));
  EXPECT_EQ(0.25f, PSGraphicsColorPrivate::CalculateBlackGeneration(0.5f, PG::CurrentBlackGeneration(h)));
  // setscreen is not in the entry's allow list: its procedure runs as given.
  static PG::SpotFunction spot;
  // The handle already points to this record, so a word set now takes effect at the next call.
  copy->SetScreen = +[](PG::Graphics, PG::Screen, PG::SpotFunction f) { spot = f; };
  ASSERT_EQ("", PSTest::Run(root, "60 45 { 99 pop } setscreen"));
  // { 99 pop } leaves both coordinates in place and the top one, y, is the result: 0.75. The
  // replacement would have given 0.25.
  EXPECT_EQ(0.75f, PG::CallSpot(spot, 0.5f, 0.75f));
}

}  // namespace
