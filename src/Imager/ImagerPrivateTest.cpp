// The default procedures on a kind that takes them for every word they
// offer, over the state procedures (but the colour words) and recording
// words for the rest.

#include <gtest/gtest.h>

#include <string>

#include "ImagerContextTestSupport.h"

namespace {

using namespace ctxtest;
namespace B = ImagerBackdoor;
namespace P = ImagerPrivate;

// Checks the default procedures by comparing the text that recording words append to a shared log,
// or by looking at the context's state. The class under test is built from recording words, then
// state procedures, then defaults in the words set to NIL. Tests that need another mix start from
// the same record and change words before making a class. Because the log is shared, a test clears
// it before the calls it wants to compare.
ClassRep WithDefaults() {
  ClassRep k = Recording();
  ImagerState::FillClass(&k);
  // The colour words stay recorded, so that the colours the defaults set show in the log.
  const ClassRep r = Recording();
  k.SetGray = r.SetGray;
  k.SetSampledColor = r.SetSampledColor;
  k.SetSampledBlack = r.SetSampledBlack;
  k.ShowAndFixedXRel = nullptr;
  k.DrawBitmap = nullptr;
  k.DoIfVisible = nullptr;
  k.DoWithBuffer = nullptr;
  k.DrawObject = nullptr;
  for (auto w : {&ClassRep::GetBounds}) k.*w = nullptr;
  k.ViewReset = nullptr;
  k.ViewTranslateI = nullptr;
  k.ViewClip = nullptr;
  k.ViewClipRectangleI = nullptr;
  k.GetTransformation = nullptr;
  k.Transform = nullptr;
  k.MoveViewRectangle = nullptr;
  k.TestViewRectangle = nullptr;
  k.GetBufferColorOperator = nullptr;
  k.AccessBuffer = nullptr;
  k.SaveBuffer = nullptr;
  k.RestoreBuffer = nullptr;
  k.DiscardBuffer = nullptr;
  P::FillDefaults(&k);
  return k;
}

// Made once and shared by the tests, while each call below makes a new context, so no graphics
// state passes from one test to another.
Class defaults = nullptr;  // static storage: scanned by the collector
Context DefaultsContext() {
  if (defaults == nullptr) {
    ClassRep k = WithDefaults();
    defaults = CreateClass(&k, A("Defaults"));
  }
  return NewContext(defaults);
}

void ABC(CharAction a) {
  a('a');
  a('b');
  a('c');
}
void OneChar(CharAction a) { a('z'); }

TEST(ImagerPrivate, ShowAndFixedXRelMovesBetweenCharacters) {
  Context c = DefaultsContext();
  calls.clear();
  ShowAndFixedXRel(c, &OneChar, 3);
  // One character makes no move, so the current point stays at 0.
  EXPECT_EQ(calls, "Show(\"z\" F)");
  EXPECT_EQ(B::GetCP(c).x, 0);
  calls.clear();
  ShowAndFixedXRel(c, &ABC, 3);
  EXPECT_EQ(calls, "Show(\"a\" F);Show(\"b\" F);Show(\"c\" F)");
  // Two moves of 3 lie between three characters; the recording Show adds no movement of its own.
  EXPECT_EQ(B::GetCP(c).x, 6);
}

Rectangle Bounds(Context) { return {0, 0, 10, 10}; }
// Raises the same error code as the default, but from another address, so DoIfVisible has to call
// it and catch the error.
Rectangle Refuse(Context) {
  ImagerError::RaiseError(ImagerError::ErrorCode::unimplemented, "no bounds here");
}

TEST(ImagerPrivate, DoIfVisible) {
  ClassRep k = WithDefaults();
  Class bounded = CreateClass(&k, A("Bounded"));
  // The word is replaced in the finished class, so the record k can serve again for the next one.
  bounded->GetBounds = &Bounds;
  Class refusing = CreateClass(&k, A("Refusing"));
  refusing->GetBounds = &Refuse;
  // The first row makes the shared class if no earlier test has done so. Later rows read it
  // directly and rely on that order.
  const struct {
    const char *what;
    Class klass;
    Rectangle r;
    bool runs;
  } rows[] = {
      {"no bounds", defaults != nullptr ? defaults : DefaultsContext()->klass, {1, 1, 1, 1}, true},
      {"empty rectangle", defaults, {1, 1, 0, 1}, false},
      {"inside the bounds", bounded, {5, 5, 10, 10}, true},
      {"outside the bounds", bounded, {20, 0, 1, 1}, false},
      {"refusing bounds", refusing, {20, 0, 1, 1}, true},
      {"refusing bounds, empty", refusing, {20, 0, 1, 0}, false},
  };
  for (const auto &r : rows) {
    // A new context for each row, since the class is what differs.
    Context c = NewContext(r.klass);
    bool ran = false;
    DoIfVisible(c, r.r, [&] { ran = true; });
    EXPECT_EQ(ran, r.runs) << r.what;
  }
}

TEST(ImagerPrivate, DrawBitmapPaintsItsBoxWhiteThenItsOnes) {
  Context c = DefaultsContext();
  // 3 samples by 2 lines, which is why the rectangle in the log has width 2 (along s) and height 3
  // (along f).
  SampleMap bitmap = B::NewBitmap(3, 2);
  calls.clear();
  DrawBitmap(c, bitmap, {0, 0}, 6, {10, 20});
  EXPECT_EQ(calls, "SetGray(0);MaskRectangleI(0 0 2 3);SetGray(1);MaskBitmap(p [0 0] 6 (0 0))");
  // A leftover translation would show here, because the bitmap was placed at (10, 20).
  EXPECT_EQ(c->state->clientToDevice->c, 0);  // the transformation came back
  // DrawBits reaches it through DrawBitmap.
  static RasterOp::Word raster[4] = {};
  calls.clear();
  B::DrawBits(c, raster, 1, 0, 0, 4, 32, 0, 0);
  EXPECT_EQ(calls, "SetGray(0);MaskRectangleI(0 0 4 32);SetGray(1);MaskBitmap(p [0 0] 6 (0 0))");
}

TEST(ImagerPrivate, RefusalsAndAnswers) {
  Context c = DefaultsContext();
  // TransformPoint and SaveBuffer have defaults of their own that do not refuse; the texts show
  // that the error comes from GetTransformation and AccessBuffer beneath them.
  const struct {
    const char *what;
    std::function<void()> call;
    const char *text;
  } rows[] = {
      {"GetBounds", [&] { B::GetBounds(c); }, "GetBounds not implemented for this context"},
      {"ViewReset", [&] { B::ViewReset(c); }, "View operations not implemented for this context"},
      {"ViewTranslateI", [&] { B::ViewTranslateI(c, 1, 1); },
       "View operations not implemented for this context"},
      {"ViewClipRectangleI", [&] { B::ViewClipRectangleI(c, 0, 0, 1, 1, false); },
       "View operations not implemented for this context"},
      {"GetTransformation", [&] { B::GetTransformation(c, CoordSys::client, CoordSys::device); },
       "View operations not implemented for this context"},
      {"TransformPoint", [&] { B::TransformPoint(c, {0, 0}, CoordSys::client, CoordSys::view); },
       "View operations not implemented for this context"},
      {"MoveViewRectangle", [&] { B::MoveViewRectangle(c, 1, 1, 0, 0, 1, 1); },
       "View operations not implemented for this context"},
      {"AccessBuffer", [&] { B::AccessBufferRectangle(c, [](PixelMap) {}, {0, 0, 1, 1}); },
       "Buffer access not implemented for this context"},
      {"SaveBuffer", [&] { B::SaveBufferRectangle(c, A("b"), {0, 0, 1, 1}); },
       "Buffer access not implemented for this context"},
  };
  for (const auto &r : rows) {
    std::string text;
    // The helper gives back the code and also the message, so a refusal with the wrong wording
    // fails too.
    EXPECT_EQ(ErrorCode(r.call, &text), 103) << r.what;
    EXPECT_EQ(text, r.text) << r.what;
  }
  // These words answer where the others raise.
  EXPECT_EQ(B::TestViewRectangle(c, 0, 0, 0, 0), Visibility::part);
  EXPECT_EQ(B::GetBufferColorOperator(c), nullptr);
  B::DiscardBuffer(c, A("never"));  // nothing to forget
}

// A kind with a real one-layer buffer of 2 lines of 32 samples.
SampleMap buffer = nullptr;
// Ignores the path and hands out the whole buffer in one call. The buffer is a file variable
// because a class word is a plain procedure and can carry no captured data.
void Access(Context, AccessAction action, PathProc, BOOL) {
  action(ImagerPixel::MakePixelMap(buffer));
}
// RestoreBuffer asks for the bounds before it opens the buffer, so this kind needs them too.
Rectangle BufferBounds(Context) { return {0, 0, 2, 32}; }

TEST(ImagerPrivate, SavedBuffers) {
  buffer = B::NewBitmap(32, 2);
  ClassRep k = WithDefaults();
  // Both words are replaced after the defaults were filled in; the three words for saved buffers
  // stay the defaults.
  k.AccessBuffer = &Access;
  k.GetBounds = &BufferBounds;
  Context c = NewContext(CreateClass(&k, A("Buffered")));
  auto fill = [](RasterOp::Word w) { ImagerSample::Fill(buffer, buffer->box, w); };
  // One sample on the second line is enough, since fill writes the same value everywhere.
  auto at = [] { return ImagerSample::Get(buffer, {1, 5}); };
  ATOM id = A("id");
  fill(1);
  B::SaveBufferRectangle(c, id, {0, 0, 2, 32});
  // Wipes the buffer after the save. Had the save kept a reference to the live samples, the
  // restore would bring back 0 and not 1.
  fill(0);
  B::RestoreBuffer(c, id);
  EXPECT_EQ(at(), 1u);
  // Restoring again works until discarded; a second save replaces the first.
  fill(0);
  B::RestoreBuffer(c, id);
  EXPECT_EQ(at(), 1u);
  B::SaveBufferRectangle(c, id, {0, 0, 2, 32});  // ones
  fill(0);
  B::SaveBufferRectangle(c, id, {0, 0, 2, 32});  // zeros
  fill(1);
  B::RestoreBuffer(c, id);
  // The second save held zeros; if the first copy had survived in front of it, this would read 1.
  EXPECT_EQ(at(), 0u);
  B::RestoreBuffer(c, A("unknown"));  // copies nothing
  EXPECT_EQ(at(), 0u);
  B::DiscardBuffer(c, id);
  fill(1);
  B::RestoreBuffer(c, id);
  // The discarded copy held zeros, so 1 shows that nothing was put back.
  EXPECT_EQ(at(), 1u);
  // An enclosing DoSave drops the copy at its restore.
  fill(0);
  DoSave(c, [&] { B::SaveBufferRectangle(c, id, {0, 0, 2, 32}); });
  fill(1);
  B::RestoreBuffer(c, id);
  // The copy saved inside DoSave held zeros; reading 1 shows it was gone once the block ended.
  EXPECT_EQ(at(), 1u);
}

TEST(ImagerPrivate, DoWithBufferAndDrawObject) {
  Context c = DefaultsContext();
  calls.clear();
  bool ran = false;
  DoWithBuffer(c, [&] { ran = true; }, 1, 2, 3, 4, nullptr);
  EXPECT_TRUE(ran);
  // Without a background colour nothing is painted, and the clip goes to the state, which does not
  // log.
  EXPECT_EQ(calls, "");
  EXPECT_EQ(c->state->clipper, nullptr);  // the clip was inside a save
  static ImagerColor::Color background = reinterpret_cast<ImagerColor::Color>(A("bg"));
  DoWithBuffer(c, [] {}, 1, 2, 3, 4, background);
  // SetColor is a state procedure here and leaves no entry, so the rectangle stands alone.
  EXPECT_EQ(calls, "MaskRectangleI(1 2 3 4)");
  // The background colour was confined to its own save.
  EXPECT_EQ(c->state->color, nullptr);
  // Static because the draw procedure captures nothing and must reach it all the same.
  static VEC drawnAt;
  static ObjectRep object{[](Object, Context cc) { drawnAt = B::GetCP(cc); }, {0, 0, 5, 5}};
  SetXY(c, {1, 1});
  DrawObject(c, &object, {10.4f, 20.6f}, true);
  // The origin went to the rounded device point (10, 21).
  EXPECT_NEAR(drawnAt.x, 0.4f, 1e-5);
  EXPECT_NEAR(drawnAt.y, -0.4f, 1e-5);
  DrawObject(c, &object, {10.4f, 20.6f}, false);
  // Without rounding the origin falls exactly on the position, and the object starts at zero.
  EXPECT_NEAR(drawnAt.x, 0, 1e-5);
  // The point set to (1, 1) above has come back after both drawings.
  EXPECT_EQ(B::GetCP(c).x, 1);
  EXPECT_EQ(c->state->clipper, nullptr);
}

}  // namespace

namespace {

Imager::PixelArray maskedWith = nullptr;
// Keeps the array that arrives at MaskPixel for inspection after the call.
void KeepPixelArray(Context, PixelArray pa) { maskedWith = pa; }

TEST(ImagerPrivate, BitmapsAndPixelMapsBecomePixelArrays) {
  ClassRep k = WithDefaults();
  // These two words are recorded in the usual mix, so they are cleared and filled a second time.
  k.MaskBitmap = nullptr;
  k.DrawPixels = nullptr;
  P::FillDefaults(&k);
  k.MaskPixel = &KeepPixelArray;
  Context c = NewContext(CreateClass(&k, A("PixelKind")));
  // The box starts away from zero on purpose: 6 - 2 = 4 lines and 11 - 3 = 8 samples.
  SampleMap bitmap = ImagerSample::NewSampleMap(SFBox{{2, 3}, {6, 11}}, 1);
  ImagerSample::Put(bitmap, {2, 3}, 1);
  MaskBitmap(c, bitmap, {2, 3}, 13, {0, 0});
  ASSERT_NE(maskedWith, nullptr);
  EXPECT_EQ(maskedWith->sSize, 4);
  EXPECT_EQ(maskedWith->fSize, 8);
  // Pixel (0, 0) of the array is sample (2, 3) of the bitmap, the one set to 1.
  EXPECT_EQ(ImagerPixelArray::Get(maskedWith, 0, 0, 0), 1u);
  // DrawPixels: the whole array as its own colour, inside a save.
  calls.clear();
  DrawPixels(c, ImagerPixel::MakePixelMap(bitmap), nullptr, {0, 0}, 13, {5, 5});
  EXPECT_EQ(calls, "SetSampledColor(p nil nil);MaskRectangle([0 0 4 8])");
  EXPECT_EQ(c->state->clientToDevice->c, 0);
}

}  // namespace

namespace {

TEST(ImagerPrivate, ShowTextDecodesAndShowZRopeWantsAFlatText) {
  ClassRep k = WithDefaults();
  // Recorded in the usual mix; clearing it lets the default decode the text.
  k.ShowText = nullptr;
  P::FillDefaults(&k);
  Context c = NewContext(CreateClass(&k, A("TextKind")));
  ROPE hello = Rope::FromCString("hello");
  calls.clear();
  ShowText(c, reinterpret_cast<Rope::TEXT *>(hello), 1, 3, true);
  // Start 1 and length 3 of "hello"; the T is the xrel argument passed through.
  EXPECT_EQ(calls, "Show(\"ell\" T)");
  // Long enough for Concat to build a node and not copy both halves into one flat text; the
  // assertion below confirms it.
  std::string longText(4000, 'x');
  ROPE node = Rope::Concat(Rope::FromCString(("hello world" + longText).c_str()),
                           Rope::FromCString(longText.c_str()));
  ASSERT_NE(node->header & 0x8000u, 0u) << "a node";
  calls.clear();
  EXPECT_EQ(ErrorCode([&] { ShowZRope(c, node); }), 72);
  // The refusal comes before any character has been shown.
  EXPECT_EQ(calls, "");
  ShowZRope(c, Rope::Flatten(node), 4, 3);
  // Characters 4, 5 and 6 of "hello world": an o, the space and a w.
  EXPECT_EQ(calls, "Show(\"o w\" F)");
}

}  // namespace
