// The master writer against our reader: scenes drawn on a writer context,
// read back and drawn on a bitmap, equal the direct drawing bit for bit
// (version 3), or the direct drawing of the writer's approximations
// (version 2); and the token listings of the writer's constructions.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "IPGridFont.h"
#include "IPTestSupport.h"
#include "ImagerColor.h"
#include "ImagerInterpress.h"
#include "ImagerPath.h"
#include "ImagerPixel.h"
#include "ImagerPixelArray.h"
#include "ImagerSample.h"
#include "ImagerTransformation.h"
#include "ImagerTypeface.h"
#include "InterpressInterpreter.h"

using namespace IPTest;
using namespace IPInterpreter;

namespace {

namespace P = ImagerPath;
namespace B = ImagerInterpressBackdoor;
using Draw = std::function<void(Imager::Context)>;
// The side of each square bitmap compared here. Bits reads exactly this many rows and columns, so
// a larger bitmap would be compared only in part and a smaller one read past its edge.
constexpr INT kSize = 120;

ROPE R(const char *s) { return Rope::FromCString(s); }
Atom::ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }

// Rows are laid end to end, one character a pixel, so pixel (x, y) stands at y * kSize + x.
// LongStringsAsVectorsOfCodes indexes the string that way.
std::string Bits(Imager::SampleMap map) {
  std::string out;
  for (INT y = 0; y < kSize; ++y)
    for (INT x = 0; x < kSize; ++x) out.push_back(ImagerSample::Get(map, {y, x}) != 0 ? '#' : '.');
  return out;
}

// The master the writer makes of one page drawn by draw.
std::string Master(const Draw &draw, const char *header = "Interpress/Zenth/3.0 ") {
  // Finish has to come after the page: it writes the closing END, and the bytes are returned once
  // the lambda has run.
  return Written([&](IO::STREAM s) {
    ImagerInterpress::Ref w = ImagerInterpress::CreateFromStream(s, R(header));
    ImagerInterpress::DoPage(w, [&](Imager::Context c) { draw(c); });
    ImagerInterpress::Finish(w);
  });
}

// Page 1 of the master drawn on a bitmap; reports go to log.
std::string ReadBack(const std::string &master, std::string &log) {
  // One log gathers the reports of both opening the master and drawing its page, so a caller
  // finding it empty knows that neither step reported anything.
  auto record = [&](ErrorLevel level, ImagerError::ErrorCode, ROPE explanation, Atom::PropList) {
    log += std::to_string(level) + " " + Str(explanation) + "; ";
  };
  InterpressInterpreter::Master m =
      InterpressInterpreter::FromRope(Big(master), LogProc(record), nullptr, nullptr, nullptr);
  EXPECT_NE(m, nullptr);
  Imager::SampleMap map = ImagerBackdoor::NewBitmap(kSize, kSize);
  // A master that couldn't be opened leaves the bitmap as it was made, so the test goes on to fail
  // on the comparison too rather than passing a null master to DoPage.
  if (m != nullptr) InterpressInterpreter::DoPage(m, 1, ImagerBackdoor::BitmapContext(map), LogProc(record), 1);
  return Bits(map);
}

std::string Direct(const Draw &draw) {
  Imager::SampleMap map = ImagerBackdoor::NewBitmap(kSize, kSize);
  draw(ImagerBackdoor::BitmapContext(map));
  return Bits(map);
}

P::Trajectory Zigzag() {
  return P::LineTo(P::LineTo(P::LineTo(P::MoveTo({15, 20}), {60, 40}), {25, 70}), {90, 90});
}
// Five points joined by four lines that cross each other, left open at (30, 100). The edge back to
// (60, 10) appears only when a caller closes the path, which is what tells a closed stroke from an
// open one.
P::Trajectory Star() {
  P::Trajectory t = P::MoveTo({60, 10});
  for (VEC p : {VEC{90, 100}, VEC{15, 45}, VEC{105, 45}, VEC{30, 100}}) t = P::LineTo(t, p);
  return t;
}
// The control points swing to opposite sides, so the curve bends twice.
// Version2DrawsItsApproximations holds points computed from these very numbers, and changing one
// here means recomputing them.
P::Trajectory Curve() { return P::CurveTo(P::MoveTo({10, 10}), {40, 110}, {80, -20}, {110, 100}); }

// A one-bit pixel array of w x h with a diagonal band and a frame.
ImagerPixelArray::PixelArray Mask(INT lines, INT width) {
  ImagerSample::SampleMap m = ImagerSample::NewSampleMap({{0, 0}, {lines, width}}, 1);
  // Only samples to be set are stored; the others rely on a new map starting at zero. The frame is
  // just the first line and the first sample of each line, so a flipped or shifted array doesn't
  // look like the right one.
  for (INT s = 0; s < lines; ++s)
    for (INT f = 0; f < width; ++f)
      if (s == 0 || f == 0 || (s + f) % 7 < 3) ImagerSample::Put(m, {s, f}, 1);
  return ImagerPixelArray::FromPixelMap(ImagerPixel::MakePixelMap(m), m->box, 6, true);
}

// An eight-bit gray ramp.
ImagerPixelArray::PixelArray Ramp(INT lines, INT width) {
  ImagerSample::SampleMap m = ImagerSample::NewSampleMap({{0, 0}, {lines, width}}, 8);
  for (INT s = 0; s < lines; ++s)
    for (INT f = 0; f < width; ++f) ImagerSample::Put(m, {s, f}, CARD((s * 7 + f * 3) % 256));
  return ImagerPixelArray::FromPixelMap(ImagerPixel::MakePixelMap(m), m->box, 6, true);
}

ImagerColor::ColorOperator GrayOp() {
  return ImagerColor::NewColorOperatorGrayLinear(0, 255, 0, nullptr);
}

struct Scene {
  const char *name;
  Draw draw;
};

// Each draw is called twice, once on a writer context and once on a bitmap context, so it must
// build or capture what it needs and leave nothing behind that changes the second call.
std::vector<Scene> Scenes() {
  std::vector<Scene> scenes = {
      {"rectangles",
       [](Imager::Context c) {
         Imager::MaskRectangle(c, {10, 10, 30, 20});
         Imager::MaskRectangleI(c, 50, 50, 20, 40);
       }},
      {"fills",
       [](Imager::Context c) {
         Imager::MaskFillTrajectory(c, Star(), false);
         Imager::MaskFillTrajectory(c, P::LineTo(P::LineTo(P::MoveTo({5, 100}), {40, 100}), {5, 115}), true);
       }},
      {"curves conics arcs",
       [](Imager::Context c) {
         Imager::MaskFillTrajectory(c, Curve(), false);
         Imager::MaskFillTrajectory(c, P::ConicTo(P::MoveTo({20, 60}), {60, 110}, {100, 60}, 0.7f), false);
         Imager::MaskFillTrajectory(c, P::ArcTo(P::MoveTo({30, 20}), {60, 5}, {90, 20}), false);
       }},
      {"closed stroke",
       [](Imager::Context c) {
         Imager::SetStrokeWidth(c, 3);
         Imager::MaskStrokeTrajectory(c, Star(), true);
       }},
      {"dashes",
       [](Imager::Context c) {
         Imager::SetStrokeWidth(c, 4);
         Imager::SetStrokeEnd(c, 1);
         REAL pattern[] = {9, 3, 2, 5};
         auto element = [&](INT i) { return pattern[i]; };
         Imager::MaskDashedStrokeTrajectory(c, Zigzag(), 4, Imager::PatternProc(element), 2, 0);
       }},
      {"clip",
       [](Imager::Context c) {
         Imager::ClipRectangle(c, {20, 30, 50, 40}, false);
         // The rectangle covers the whole bitmap, so the shape seen is that of the clip alone.
         Imager::MaskRectangle(c, {0, 0, 120, 120});
       }},
      {"transformations and saves",
       [](Imager::Context c) {
         // The rotation must end with the save. The second rectangle then lands, scaled by 2 and
         // 3, at x 10 to 30 and y 75 to 90; a transformation left over from the first would move
         // it.
         Imager::DoSave(c, [&] {
           Imager::ConcatT(c, ImagerTransformation::Concat(ImagerTransformation::Translate({60, 20}),
                                                           ImagerTransformation::Rotate(30)));
           Imager::MaskRectangle(c, {0, 0, 40, 10});
         });
         Imager::ConcatT(c, ImagerTransformation::Scale2({2, 3}));
         Imager::MaskRectangle(c, {5, 25, 10, 5});
       }},
      {"gray",
       [](Imager::Context c) {
         Imager::SetGray(c, 1);
         Imager::MaskRectangle(c, {0, 0, 120, 120});
         // The small square comes after the full page and in the opposite gray, so it shows as a
         // hole only if both the order and the colours survive.
         Imager::SetColor(c, Imager::MakeGray(0));
         Imager::MaskRectangle(c, {30, 30, 20, 20});
       }},
      {"mask pixels",
       [](Imager::Context c) {
         // The array is made once and passed twice, since it is the same object that the writer
         // can find again in its frame; two equal arrays would not test that.
         ImagerPixelArray::PixelArray pa = Mask(70, 45);
         Imager::ConcatT(c, ImagerTransformation::Translate({20, 30}));
         Imager::MaskPixel(c, pa);
         Imager::MaskPixel(c, pa);  // the second time from the frame
       }},
  };
  scenes.push_back({"sampled colour", [](Imager::Context c) {
                      Imager::DrawSampledColor(c, Ramp(100, 90), GrayOp(), nullptr, {10, 10});
                    }});
  // A page body longer than one flat text (32767 bytes) is read as a rope.
  scenes.push_back({"long page", [](Imager::Context c) {
                      // 100 and 97 have no common factor, so a position would recur only after
                      // 9700 rectangles and all 4000 differ. The quarter and half offsets make the
                      // coordinates fractions, not integers.
                      for (INT i = 0; i < 4000; ++i)
                        Imager::MaskRectangle(c, {REAL(i % 100) + 0.25f, REAL(i % 97) + 0.5f, 1.5f, 0.75f});
                    }});
  scenes.push_back({"sampled black", [](Imager::Context c) {
                      // The rectangle reaches beyond the 60 by 60 array, so the comparison also
                      // covers what happens outside its samples.
                      Imager::SetSampledBlack(c, Mask(60, 60), ImagerTransformation::Translate({5, 5}), true);
                      Imager::MaskRectangle(c, {0, 0, 100, 100});
                    }});
  return scenes;
}

TEST(IPWriter, ScenesReadBackEqualTheDirectDrawing) {
  for (const Scene &sc : Scenes()) {
    // The log is new for each scene, so a report counts against the scene that caused it.
    std::string log;
    std::string got = ReadBack(Master(sc.draw), log);
    std::string want = Direct(sc.draw);
    EXPECT_EQ(log, "") << sc.name;
    // Two blank bitmaps would be equal, so the direct drawing must have marked at least one pixel
    // for the comparison to mean anything.
    EXPECT_NE(want.find('#'), std::string::npos) << sc.name;
    // Compared as a truth value, so a failure prints the scene's name and not two strings of 14400
    // characters.
    EXPECT_TRUE(got == want) << sc.name;
  }
}

}  // namespace


namespace {

// What the context of a fragment writes for draw, after its header and BEGIN.
std::string Tokens(const Draw &draw, const char *header = "Interpress/Zenth/3.0 ", Failure *failure = nullptr) {
  // The fragment is not finished, so nothing follows the tokens of draw. With failure given, an
  // error raised by draw is handed back through it.
  std::string all = Written(
      [&](IO::STREAM s) {
        ImagerInterpress::Ref w = B::CreateFragmentFromStream(s, R(header));
        draw(w->context);
      },
      failure);
  // BEGIN takes two bytes. The header and BEGIN must already be written when draw fails, since
  // substr throws if the text is shorter than the bytes to skip.
  return Hex(all.substr(std::string(header).size() + 2));
}
std::string Of(const std::string &tokens) { return Hex(Asm(tokens)); }

// Three lines make a 10 by 5 box whose fourth side is left to the fill. Its horizontal and
// vertical sides come out as LINETOX and LINETOY, each with one coordinate.
P::Trajectory Box(REAL x, REAL y) {
  return P::LineTo(P::LineTo(P::LineTo(P::MoveTo({x, y}), {x + 10, y}), {x + 10, y + 5}), {x, y + 5});
}

TEST(IPWriter, TokenListings) {
  struct Case {
    const char *name;
    Draw draw;
    std::string tokens;
  } cases[] = {
      {"identity", [](Imager::Context c) { Imager::ConcatT(c, ImagerTransformation::Scale(1)); }, "1 SCALE CONCATT"},
      {"translation", [](Imager::Context c) { Imager::ConcatT(c, ImagerTransformation::Translate({10, 0})); },
       "10 0 TRANSLATE CONCATT"},
      {"scale and translation",
       [](Imager::Context c) {
         Imager::ConcatT(c, ImagerTransformation::PostTranslate(ImagerTransformation::Scale(2), {3, 4}));
       },
       "2 SCALE 3 4 TRANSLATE CONCAT CONCATT"},
      {"lines",
       [](Imager::Context c) {
         // Each line takes its shortest form. (0, 0) to (10, 0) keeps y and gives 10 LINETOX, on
         // to (10, 5) keeps x and gives 5 LINETOY, and (3, 4) changes both and needs LINETO. The 1
         // before MAKEOUTLINE counts the trajectories.
         Imager::MaskFillTrajectory(c, P::LineTo(P::LineTo(P::LineTo(P::MoveTo({0, 0}), {10, 0}), {10, 5}), {3, 4}));
       },
       "0 0 MOVETO 10 LINETOX 5 LINETOY 3 4 LINETO 1 MAKEOUTLINE MASKFILL"},
      {"two rectangles",
       [](Imager::Context c) {
         auto path = [](P::MoveToProc m, P::LineToProc l, P::CurveToProc cu, P::ConicToProc co, P::ArcToProc a) {
           P::MapTrajectory(Box(0, 0), m, l, cu, co, a);
           P::MapTrajectory(Box(20, 0), m, l, cu, co, a);
         };
         Imager::MaskFill(c, Imager::PathProc(path), false);
       },
       "0 0 MOVETO 10 LINETOX 5 LINETOY 0 LINETOX 20 0 MOVETO 30 LINETOX 5 LINETOY 20 LINETOX 2 MAKEOUTLINE MASKFILL"},
      {"character sets in a string",
       [](Imager::Context c) {
         // The high byte of a code is its character set. 0x2641 needs the escape FF 26 before its
         // low byte 41, and 0x42 needs FF 00 to return to set 0.
         auto s = [](ImagerFont::CharAction a) {
           a(0x41);
           a(0x2641);
           a(0x42);
         };
         Imager::Show(c, Imager::ZStringProc(s), false);
       },
       "\"A\\xFF\\x26\\x41\\xFF\\x00B\" SHOW"},
      {"a code 255",
       [](Imager::Context c) {
         // A byte FF in a string would read as the escape to another set, so the whole text goes
         // out as a vector: the byte 3 for the size of an element, then 000041 and 0000ff.
         auto s = [](ImagerFont::CharAction a) {
           a(0x41);
           a(0xFF);
         };
         Imager::Show(c, Imager::ZStringProc(s), true);
       },
       "#8<030000410000ff> SHOWANDXREL"},
      {"don't correct",
       [](Imager::Context c) {
         // The old values of variables 19, 0 and 1 stay on the stack while the body runs between
         // MARK and UNMARK0, and are put back in the reverse order, 1, 0, 19. Another order would
         // give a variable the value of its neighbour.
         Imager::DontCorrect(c, [&] { Imager::MaskRectangleI(c, 1, 2, 3, 4); }, true);
       },
       "19 IGET 0 19 ISET 0 IGET 1 IGET 0 MARK 1 2 3 4 MASKRECTANGLE UNMARK0 1 ISET 0 ISET 19 ISET"},
      {"relative move", [](Imager::Context c) { Imager::SetXYRel(c, {0, 0}); }, "0 SETXREL"},
      {"miter limit 0", [](Imager::Context c) { ImagerBackdoor::SetReal(c, ImagerBackdoor::miterLimit, 0); }, ""},
      {"save", [](Imager::Context c) { Imager::DoSaveAll(c, [&] { Imager::SetGray(c, 1); }); },
       "MAKESIMPLECO { 1 SETGRAY } DOSAVEALL"},
      {"font at 12",
       [](Imager::Context c) {
         auto *tf = ZM::New<ImagerTypeface::TypefaceRep>();
         tf->name = R("Zenth/PS/Times-Roman");
         auto *f = ZM::New<ImagerTypeface::FontRep>();
         f->typeface = tf;
         f->charToClient = ImagerTransformation::Scale(12);
         // The same font object is set twice: the first call builds it and stores it in frame
         // element 0, the second writes only 0 SETFONT.
         Imager::SetFont(c, f);
         Imager::SetFont(c, f);
       },
       "name:Zenth/PS/Times-Roman FINDFONT 12 SCALE MODIFYFONT 0 FSET 0 SETFONT 0 SETFONT"},
  };
  // All listings are assembled in one call and matched to their cases by index, so sources must
  // keep the order of cases.
  std::vector<std::string> sources;
  for (const Case &c : cases) sources.push_back(c.tokens);
  std::vector<std::string> want = AsmAll(sources);
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(Tokens(cases[i].draw), Hex(want[i])) << cases[i].name;
  // Version 2: a cubic is four lines ending at its end point.
  EXPECT_EQ(Tokens([](Imager::Context c) { Imager::MaskFillTrajectory(c, P::CurveTo(P::MoveTo({0, 0}), {0, 16}, {16, 16}, {16, 0})); },
                   "Interpress/Zenth/2.0 "),
            Of("0 0 MOVETO 5/2 9 LINETO 8 12 LINETO 27/2 9 LINETO 16 0 LINETO 1 MAKEOUTLINE MASKFILL"));
}

TEST(IPWriter, ColoursInVersion3) {
  // An RGB colour: its three values, 3 MAKEVEC, the operator (built once,
  // stored) from the frame, DO.
  std::string got = Tokens([](Imager::Context c) {
    Imager::SetColor(c, ImagerColor::ColorFromRGB({1, 0, 0}));
    Imager::SetColor(c, ImagerColor::ColorFromRGB({0, 1, 0}));
  });
  // The listing is checked at both ends, and in the middle only for FINDCOLORMODELOPERATOR DO, so
  // the exact construction of the operator is not fixed here. The components are written in
  // thousandths, 1 as 1000.
  std::string head = Of("1000 0 0 3 MAKEVEC");
  EXPECT_EQ(got.rfind(head, 0), 0u) << got;
  std::string tail = Of("0 FSET 0 FGET DO 13 ISET 0 1000 0 3 MAKEVEC 0 FGET DO 13 ISET");
  // Without this stop, a listing shorter than the tail would make the unsigned subtraction below
  // wrap round and substr throw.
  ASSERT_GE(got.size(), tail.size());
  EXPECT_EQ(got.substr(got.size() - tail.size()), tail);
  EXPECT_NE(got.find(Of("FINDCOLORMODELOPERATOR DO")), std::string::npos);
  // A gray colour of the gray operator.
  EXPECT_EQ(Tokens([](Imager::Context c) { Imager::SetColor(c, ImagerColor::ColorFromGray(0.25f)); }),
            Of("1/4 SETGRAY"));
}

TEST(IPWriter, FrameAndVectors) {
  // The 51st object goes into element 49, and the count stays 50.
  std::string want = "Interpress/Zenth/3.0 BEGIN {";
  // The element is the smaller of i and 49: id49 goes to element 49, and id50 goes there too,
  // taking its place.
  for (INT i = 0; i < 51; ++i) want += " /id" + std::to_string(i) + " " + std::to_string(std::min(i, INT(49))) + " FSET";
  std::string bytes = Written([&](IO::STREAM s) {
    ImagerInterpress::Ref w = ImagerInterpress::CreateFromStream(s, R("Interpress/Zenth/3.0 "));
    for (INT i = 0; i < 51; ++i) B::DeclareIdentifier(w, Atom::MakeAtom(R(("id" + std::to_string(i)).c_str())));
    B::DeclareIdentifier(w, Atom::MakeAtom(R("id50")));  // found: nothing written
    // id48 is still in element 48, untouched by the reuse of 49, so like id50 it writes nothing,
    // and the expected text ends at the 51 stores.
    B::DeclareIdentifier(w, Atom::MakeAtom(R("id48")));
    ImagerInterpress::Finish(w);
  });
  EXPECT_EQ(Hex(bytes), Of(want + " } END"));
  // PushVector: elements, a nested vector, and its two refusals.
  std::string v = Written([&](IO::STREAM s) {
    // A null header writes no header at all, so the bytes start at BEGIN. The count follows the
    // elements: the inner vector is 3 1 MAKEVEC and counts as one of the outer three.
    ImagerInterpress::Ref w = B::CreateFragmentFromStream(s, nullptr);
    B::PushVector(w, [](const B::VectorElements &put) {
      put.putInt(1);
      put.putInt(2);
      put.putVector([](const B::VectorElements &inner) { inner.putInt(3); });
    });
  });
  EXPECT_EQ(Hex(v), Of("BEGIN 1 2 3 1 MAKEVEC 3 MAKEVEC"));
  Failure inner, pages, after;
  Written([&](IO::STREAM s) {
    ImagerInterpress::Ref w = ImagerInterpress::CreateFromStream(s, nullptr);
    inner = Fails([&] { B::PushVector(w, [&](const B::VectorElements &) { B::PushVector(w, [](const B::VectorElements &) {}); }); });
    // A second writer is used because the first was interrupted inside its PushVector. The order
    // of the next calls matters: the first PushVector after a page is refused for the preamble,
    // and the one after that is refused as recursive.
    ImagerInterpress::Ref w2 = ImagerInterpress::CreateFromStream(s, nullptr);
    ImagerInterpress::DoPage(w2, [](Imager::Context) {});
    pages = Fails([&] { B::PushVector(w2, [](const B::VectorElements &) {}); });
    after = Fails([&] { B::PushVector(w2, [](const B::VectorElements &) {}); });
  });
  EXPECT_EQ(inner.code, 85);
  EXPECT_EQ(inner.text, "Cannot call PushVector recursively");
  EXPECT_EQ(pages.code, 85);
  EXPECT_EQ(pages.text, "Cannot add to preamble after pages have begun");
  EXPECT_EQ(after.text, "Cannot call PushVector recursively");
}

TEST(IPWriter, MasterShapes) {
  // With neither declarations nor pages, Finish still writes an empty preamble body.
  std::string complete = Written([](IO::STREAM s) { ImagerInterpress::Finish(ImagerInterpress::CreateFromStream(s, nullptr)); });
  EXPECT_EQ(Hex(complete), Of("BEGIN { } END"));
  std::string instructions = Written([](IO::STREAM s) {
    ImagerInterpress::Ref w = B::CreateFromStreamWithInstructions(s, R("Interpress/Zenth/3.0 "));
    // What is pushed between creation and the first page goes into the instructions body ahead of
    // BEGIN. The preamble after it is then empty, and the page scale of 2 becomes the SCALE
    // CONCATT that opens the page.
    B::PushInt(w, 3);
    ImagerInterpress::DoPage(w, [](Imager::Context) {}, 2.0f);
    ImagerInterpress::Finish(w);
  });
  EXPECT_EQ(Hex(instructions), Of("Interpress/Zenth/3.0 { 3 } BEGIN { } { 1 5 ISET 2 SCALE CONCATT } END"));
  std::string fragment = Written([](IO::STREAM s) {
    // A fragment has no preamble: its page follows BEGIN directly, where a full master has { }
    // first.
    ImagerInterpress::Ref w = B::CreateFragmentFromStream(s, nullptr);
    ImagerInterpress::DoPage(w, [](Imager::Context c) { Imager::MaskRectangleI(c, 0, 0, 1, 1); });
    ImagerInterpress::Finish(w);
  });
  EXPECT_EQ(Hex(fragment), Of("BEGIN { 0 0 1 1 MASKRECTANGLE } END"));
  // A one-bit line longer than a packed vector's 16-bit scan length is
  // refused, not written as a shorter one.
  Failure wide;
  // 70000 samples exceed 65535, the most that a 16-bit length holds.
  Tokens([](Imager::Context c) { Imager::MaskPixel(c, Mask(1, 70000)); }, "Interpress/Zenth/3.0 ", &wide);
  EXPECT_EQ(wide.code, 72);
  EXPECT_EQ(wide.text, "scan line too long for a packed pixel vector");
  // Refused words: code 103.
  for (auto draw : {Draw([](Imager::Context c) { ImagerBackdoor::SetT(c, nullptr); }),
                    Draw([](Imager::Context c) { ImagerBackdoor::GetCP(c, false); }),
                    Draw([](Imager::Context c) { Imager::ClipRectangle(c, {0, 0, 1, 1}, true); })}) {
    Failure f;
    Tokens(draw, "Interpress/Zenth/3.0 ", &f);
    EXPECT_EQ(f.code, 103);
  }
}

// Version 2 approximates: its drawing equals the direct drawing of the
// approximations.
TEST(IPWriter, Version2DrawsItsApproximations) {
  struct Case {
    const char *name;
    Draw written, approximation;
  } cases[] = {
      {"curve as four lines", [](Imager::Context c) { Imager::MaskFillTrajectory(c, Curve()); },
       [](Imager::Context c) {
         // The points are the cubic at t = 1/4, 1/2, 3/4 and 1. At 1/2, x is (10 + 3 * 40 + 3 * 80
         // + 110) / 8 = 60 and y is (10 + 3 * 110 - 3 * 20 + 100) / 8 = 47.5.
         Imager::MaskFillTrajectory(c, P::LineTo(P::LineTo(P::LineTo(P::LineTo(P::MoveTo({10, 10}), {34.0625f, 49.375f}),
                                                                     {60, 47.5f}), {85.9375f, 49.375f}), {110, 100}));
       }},
      {"no clip",
       [](Imager::Context c) {
         Imager::ClipRectangle(c, {20, 30, 50, 40}, false);
         Imager::MaskRectangle(c, {0, 0, 60, 60});
       },
       [](Imager::Context c) { Imager::MaskRectangle(c, {0, 0, 60, 60}); }},
      {"sampled colour as half gray",
       [](Imager::Context c) { Imager::DrawSampledColor(c, Ramp(100, 90), GrayOp(), nullptr, {10, 10}); },
       [](Imager::Context c) {
         Imager::SetGray(c, 0.5f);
         // The array's 100 lines give the first extent and its 90 samples a line the second;
         // Ramp(100, 90) and this rectangle must change together.
         Imager::MaskRectangle(c, {10, 10, 100, 90});
       }},
      {"closed stroke open",
       [](Imager::Context c) {
         Imager::SetStrokeWidth(c, 3);
         Imager::MaskStrokeTrajectory(c, Star(), true);
       },
       [](Imager::Context c) {
         Imager::SetStrokeWidth(c, 3);
         Imager::MaskStrokeTrajectory(c, Star(), false);
       }},
      {"dashes as strokes",
       [](Imager::Context c) {
         Imager::SetStrokeWidth(c, 4);
         REAL pattern[] = {9, 3, 2, 5};
         auto element = [&](INT i) { return pattern[i]; };
         Imager::MaskDashedStrokeTrajectory(c, Zigzag(), 4, Imager::PatternProc(element), 2, 0);
       },
       [](Imager::Context c) {
         Imager::SetStrokeWidth(c, 4);
         REAL pattern[] = {9, 3, 2, 5};
         auto element = [&](INT i) { return pattern[i]; };
         P::Trajectory z = Zigzag();
         auto path = [&](P::MoveToProc m, P::LineToProc l, P::CurveToProc cu, P::ConicToProc co, P::ArcToProc a) {
           P::MapTrajectory(z, m, l, cu, co, a);
         };
         auto dashes = [&](P::MoveToProc m, P::LineToProc l, P::CurveToProc cu, P::ConicToProc co, P::ArcToProc) {
           // Dashes takes the conic procedure before the curve procedure, the reverse of
           // MapTrajectory above, and no arc procedure. The pattern and the path are captured by
           // reference, which holds because MaskStroke is called before this lambda returns.
           ImagerStroke::Dashes(Imager::PathProc(path), 4, Imager::PatternProc(element), 2, 0, m, l, co, cu, false);
         };
         Imager::MaskStroke(c, Imager::PathProc(dashes), false);
       }},
  };
  for (const Case &c : cases) {
    std::string log;
    // Only the written drawing passes through a version-2 master; the approximation is drawn
    // straight on a bitmap, so the writer's own choices are never on both sides.
    std::string got = ReadBack(Master(c.written, "Interpress/Zenth/2.0 "), log);
    EXPECT_EQ(log, "") << c.name;
    std::string want = Direct(c.approximation);
    EXPECT_NE(want.find('#'), std::string::npos) << c.name;
    EXPECT_TRUE(got == want) << c.name;
  }
}

}  // namespace

namespace {

// An anonymous typeface goes into a version-3 master as a font description
// (its masks as composed operators, its metrics, the substitute); read back
// it shows the same glyphs.  A version-2 master refuses it.
TEST(IPWriter, AnonymousTypefaceAsAFontDescription) {
  for (REAL scale : {1.0f, 2.0f}) {
    Draw draw = [scale](Imager::Context c) {
      Imager::SetFont(c, GridFont(scale));
      Imager::SetXY(c, {5, 20});
      Imager::ShowRope(c, R("ABCDE"));
      Imager::SetXY(c, {5, 60});
      Imager::ShowRope(c, R("QRST"));
    };
    std::string log;
    std::string master = Master(draw);
    std::string got = ReadBack(master, log);
    EXPECT_EQ(log, "") << scale;
    std::string want = Direct(draw);
    EXPECT_NE(want.find('#'), std::string::npos);
    EXPECT_TRUE(got == want) << scale;
    // The operator and the identifier must be in the bytes themselves; equal bitmaps alone would
    // not show that the font went out as a description.
    EXPECT_NE(master.find(Asm("MAKEFONT")), std::string::npos);
    EXPECT_NE(master.find("characterMasks"), std::string::npos);
  }
  Failure f;
  Tokens([](Imager::Context c) { Imager::SetFont(c, GridFont(1)); }, "Interpress/Zenth/2.0 ", &f);
  EXPECT_EQ(f.code, 103);
  EXPECT_EQ(f.text, "Anonomous font for Interpress version prior to 3.0 not implemented");
}

// A shown string whose bytes outgrow a text (32767, what a reader holds of a
// string) goes out as a vector of codes, read back as drawn directly; codes
// outgrowing a long sequence (16777215 bytes) run on in continued sequences.
TEST(IPWriter, LongStringsAsVectorsOfCodes) {
  auto text = [](size_t n) {
    std::string t(n, 'A');
    for (size_t i = 0; i < n; ++i) t[i] = char('A' + i % 20);
    return t;
  };
  // The first 16 bytes after the header and BEGIN that showing n characters
  // writes.
  auto head = [&](size_t n) {
    std::string all = Written([&](IO::STREAM s) {
      ImagerInterpress::Ref w = B::CreateFragmentFromStream(s, nullptr);
      Imager::ShowRope(w->context, Big(text(n)));
    });
    return Hex(all.substr(2, 16));
  };
  // The three bytes after the first give the length. 00 7F FF is 32767, one byte a character; one
  // character more gives 01 80 01, which is 98305 = 3 * 32768 + 1, the extra byte being the
  // element size 3.
  EXPECT_EQ(head(32767), "E1 00 7F FF 41 42 43 44 45 46 47 48 49 4A 4B 4C");
  EXPECT_EQ(head(32768), "E8 01 80 01 03 00 00 41 00 00 42 00 00 43 00 00");
  // Read back: a tiny font's 40000 characters, then two large ones where
  // their escapements end.
  Draw draw = [&](Imager::Context c) {
    // 40000 characters at 1/8000 advance as far as five average ones at scale 1. The next string
    // is shown with no SetXY, so its place depends on the sum of all those escapements.
    Imager::SetFont(c, GridFont(1.0f / 8000));
    Imager::SetXY(c, {5, 20});
    Imager::ShowRope(c, Big(text(40000)));
    Imager::SetFont(c, GridFont(2));
    Imager::ShowRope(c, R("AB"));
  };
  std::string log;
  std::string master = Master(draw);
  EXPECT_NE(master.find("\xE8\x01\xD4\xC1\x03", 0, 5), std::string::npos);  // 3 x 40000 + 1 bytes
  std::string got = ReadBack(master, log);
  EXPECT_EQ(log, "");
  std::string want = Direct(draw);
  BOOL right = false;  // the two large characters lie past x = 64
  for (INT y = 0; y < kSize; ++y)
    for (INT x = 64; x < kSize; ++x) right = right || want[size_t(y * kSize + x)] == '#';
  EXPECT_TRUE(right);
  EXPECT_TRUE(got == want);
  // 5600000 characters: 16800001 bytes of codes in a large vector of 8 MiB
  // and two continued sequences, the codes in order.
  const INT n = 5600000;
  std::string all = Written([&](IO::STREAM s) {
    ImagerInterpress::Ref w = B::CreateFragmentFromStream(s, nullptr);
    auto string = [&](ImagerFont::CharAction a) {
      // Every third code is 255 and the others lie in set 0x26, so both bytes of a code vary and a
      // swapped or lost byte shows in the check below.
      for (INT i = 0; i < n; ++i) a(ImagerFont::ZChar(i % 3 == 0 ? 0xFF : 0x2600 + i % 200));
    };
    Imager::Show(w->context, Imager::ZStringProc(string), false);
  });
  std::vector<std::string> headers;
  std::string data;
  size_t at = 2;  // after BEGIN
  // A byte with its top three bits set opens a long sequence, followed by a three-byte length,
  // high byte first. The walk stops at the first other token, which must be SHOW.
  while (at < all.size() && (uint8_t(all[at]) & 0xE0) == 0xE0) {
    const size_t length = size_t(uint8_t(all[at + 1])) << 16 | size_t(uint8_t(all[at + 2])) << 8 | uint8_t(all[at + 3]);
    headers.push_back(Hex(all.substr(at, 4)));
    // The pieces are joined before any code is read, because a code can straddle two of them: the
    // first holds the size byte and 8388607 more, which is 2796202 codes and one byte of the next.
    data += all.substr(at + 4, length);
    at += 4 + length;
  }
  // Two pieces of 0x800000 bytes and one of 0x5901 make 16777216 + 22785 = 16800001. The first has
  // its own type, E8, and the rest are marked E7 as continuations.
  EXPECT_EQ(headers, (std::vector<std::string>{"E8 80 00 00", "E7 80 00 00", "E7 00 59 01"}));
  EXPECT_EQ(Hex(all.substr(at)), Of("SHOW"));
  // The loop below indexes data up to 3 * n, so a wrong size must end the test here.
  ASSERT_EQ(data.size(), size_t(3) * n + 1);
  EXPECT_EQ(data[0], 3);
  // Mismatches are counted and reported once, not as up to 5600000 separate failures.
  INT wrong = 0;
  for (INT i = 0; i < n; ++i) {
    const CARD c = i % 3 == 0 ? 0xFF : 0x2600 + i % 200;
    if (data[1 + 3 * i] != 0 || uint8_t(data[2 + 3 * i]) != c >> 8 || uint8_t(data[3 + 3 * i]) != (c & 0xFF)) ++wrong;
  }
  EXPECT_EQ(wrong, 0);
}

// "TrustedZenthEncodingTokens" is copied into the master only when it ends
// on a token boundary; a cut one gives the array's own construction.
TEST(IPWriter, TrustedTokensOnlyWhole) {
  ImagerPixelArray::PixelArray pa = Mask(3, 5);
  // Taken before the property is set, as this is what the two cut encodings must fall back to.
  const std::string own = Tokens([&](Imager::Context c) { Imager::MaskPixel(c, pa); });
  std::vector<std::string> tokens = AsmAll({"1 2 ADD", "1 2 ADD MASKPIXEL"});
  const Atom::ATOM key = A("TrustedZenthEncodingTokens");
  pa->propList = Atom::PutPropOnList(pa->propList, key, Flat(tokens[0]));
  // The tokens of 1 2 ADD make no pixel array, yet come out unchanged before MASKPIXEL: they are
  // copied, not evaluated.
  EXPECT_EQ(Tokens([&](Imager::Context c) { Imager::MaskPixel(c, pa); }), Hex(tokens[1]));
  // Dropping one byte leaves a cut token only because ADD takes more than one; ending the encoding
  // in a one-byte token would leave a whole shorter listing.
  pa->propList = Atom::PutPropOnList(pa->propList, key, Flat(tokens[0].substr(0, tokens[0].size() - 1)));
  EXPECT_EQ(Tokens([&](Imager::Context c) { Imager::MaskPixel(c, pa); }), own);
  // A sequence header cut inside its length, with two of the three length bytes. The size 3 is
  // given because the text holds a zero byte, at which a plain C string would end.
  pa->propList = Atom::PutPropOnList(pa->propList, key, Flat(std::string("\xE2\x00\x10", 3)));
  EXPECT_EQ(Tokens([&](Imager::Context c) { Imager::MaskPixel(c, pa); }), own);
}

}  // namespace
