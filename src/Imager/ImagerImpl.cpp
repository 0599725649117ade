// The entry points of Imager and ImagerBackdoor that do work of their own:
// DoSave and DoSaveAll, the property list across Save and Restore, ShowZRope,
// MaskBits and DrawBits, and the refusal of an empty class word.

#include "Imager.h"

#include <cstdint>

#include "ImagerBitmapContext.h"
#include "ImagerColor.h"
#include "ImagerColorPrivate.h"
#include "RuntimeError.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace Imager {

namespace {

// Key under which Save files a context's property list inside that same list, so that Restore can
// find it again. It is null until Start has run.
ATOM savedPropList = nullptr;

// Stipple functions: replace, and exclusive or.
constexpr INT kStippleReplace = 0;
constexpr INT kStippleXor = 6;
constexpr CARD kAllBits = ~CARD(0);

// Gray here counts ink: 1.0 is black and 0.0 is white. MakeGray, Save, Restore and MakeStipple
// call start.Ensure() before they read what is set here.
void Start() {
  savedPropList = Atom::MakeAtom(Rope::FromCString("SavedPropList"));
  black = ImagerColor::ColorFromGray(1.0);
  white = ImagerColor::ColorFromGray(0.0);
  ImagerBackdoor::invert = ImagerColorPrivate::ColorFromStipple(kAllBits, kStippleXor);
}
ZM::LazyStart start{&Start};

}  // namespace

// Static storage: scanned by the collector.
Color black = nullptr;
Color white = nullptr;

Color MakeGray(REAL f) {
  start.Ensure();
  // Out-of-range grays are clamped to the shared colors: 1.5 gives black and -0.2 gives white, and
  // neither makes a new color.
  if (f >= 1.0) return black;
  if (f <= 0.0) return white;
  return ImagerColor::ColorFromGray(f);
}

namespace detail {
void Unimplemented() {
  ImagerError::RaiseError(ImagerError::ErrorCode::unimplemented, "Not implemented for this context");
}
}  // namespace detail

// The template is copied field by field, so the new class shares whatever the template's fields
// refer to. The property list is then cleared, so that properties of the template do not show up
// on the new class.
Class CreateClass(const ClassRep *template_, ATOM type) {
  Class k = ZM::New<ClassRep>();
  if (template_ != nullptr) *k = *template_;
  k->type = type;
  k->propList = nullptr;
  return k;
}

void DoSave(Context c, Action action) {
  REF ref = ImagerBackdoor::Save(c, false);
  // Set up only once Save has returned, because Restore needs the ref that Save yields.
  ZM::Cleanup restore([&] { ImagerBackdoor::Restore(c, ref); });
  action();
}

void DoSaveAll(Context c, Action action) {
  REF ref = ImagerBackdoor::Save(c, true);
  ZM::Cleanup restore([&] { ImagerBackdoor::Restore(c, ref); });
  action();
}

// The sampled color is set after the translation but before m is concatenated, because
// SetSampledColor takes m as an argument of its own. The two ConcatT calls then bring the context
// to the array's sample coordinates, where the mask is simply sSize by fSize: a 100 by 200 array
// masks the rectangle from (0, 0) to (100, 200). DoSave undoes the changes to the transformation
// and the color.
void DrawSampledColor(Context c, PixelArray pa, ColorOperator op, Transformation m, VEC position) {
  DoSave(c, [&] {
    TranslateT(c, position);
    SetSampledColor(c, pa, m, op);
    ConcatT(c, m);
    ConcatT(c, pa->m);
    MaskRectangle(c, Rectangle{0.0f, 0.0f, REAL(pa->sSize), REAL(pa->fSize)});
  });
}

void ShowZRope(Context c, ROPE text, INT start, INT len, BOOL xrel) {
  detail::Poll();
  if (text == nullptr) return;
  if ((text->header & 0x8000u) != 0)  // a node, not one flat text
    ImagerError::RaiseError(ImagerError::ErrorCode::illegalArguments,
                            "ShowZRope needs a flat text");
  // This lambda refers to text, start and len in the present frame, so Show has to take its
  // characters before it returns.
  auto s = [&](CharAction action) {
    Rope::Map(text, start, len, [&](CHAR ch) {
      // Going through unsigned char keeps codes above 127 positive: the byte 0xE9 becomes 233, not
      // -23.
      action(ZChar(static_cast<unsigned char>(ch)));
      return false;
    });
  };
  detail::Call<&ClassRep::Show>(c, ZStringProc(s), xrel);
}

}  // namespace Imager

namespace ImagerBackdoor {

REF Save(Context c, BOOL all) {
  Imager::detail::Poll();
  Imager::start.Ensure();
  // The list is filed before the class's own Save runs. An empty list is not recorded.
  if (c->propList != nullptr) Imager::PutProp(c, Imager::savedPropList, c->propList);
  return Call<&Imager::ClassRep::Save>(c, all);
}

void Restore(Context c, REF ref) {
  Imager::start.Ensure();
  // The class restores its state first; the property list is looked up afterwards, in whatever
  // list the context then has.
  Call<&Imager::ClassRep::Restore>(c, ref);
  if (c->propList != nullptr)
    c->propList = ZM::Narrow<Prop::PropRep>(Imager::GetProp(c, Imager::savedPropList));
}

namespace {

// The descriptor of the client's raster; the sizes are checked in 64 bits
// before anything is mapped.
Imager::SampleMap Describe(RasterOp::Word *base, INT wordsPerLine, INT sMin, INT fMin, INT sSize,
                           INT fSize) {
  int64_t bitsPerLine = int64_t{32} * wordsPerLine;
  // Counts words from base to the end of the last line used, so the lines before sMin are
  // included: sMin 10, sSize 20 and 4 words per line give 120. A negative sMin can make the count
  // negative, which the test below rejects.
  int64_t words = (int64_t{sMin} + sSize) * int64_t{wordsPerLine};
  if (wordsPerLine < 0 || sSize < 0 || fSize < 0 || bitsPerLine > INT32_MAX || words < 0 ||
      words > INT32_MAX)
    ZM_RaiseArithmeticFault();
  return ImagerSample::ObtainUnsafeDescriptor(SFVec{sSize, fSize}, 1, INT(bitsPerLine),
                                              RasterOp::BitAddress{base, 0}, nullptr, INT(words),
                                              SFVec{sMin, fMin}, SFVec{0, 0});
}

}  // namespace

void MaskBits(Context c, RasterOp::Word *base, INT wordsPerLine, INT sMin, INT fMin, INT sSize,
              INT fSize, INT tx, INT ty) {
  Imager::SampleMap map = Describe(base, wordsPerLine, sMin, fMin, sSize, fSize);
  // The descriptor points into the caller's raster, which must stay in place until this release.
  ZM::Cleanup release([&] { ImagerSample::ReleaseDescriptor(map); });
  Imager::MaskBitmap(c, map, SFVec{0, 0}, 13, VEC{REAL(tx), REAL(ty)});
}

Context BitmapContext(Imager::SampleMap bitmap) {
  SFBox box = bitmap->box;
  // With the minimum at zero, the size passed to Create equals the maximum of the box, and context
  // and bitmap coordinates agree.
  if (box.min.s != 0 || box.min.f != 0)
    ImagerError::RaiseError(ImagerError::ErrorCode::bounds,
                            "The lower bounds on the bitmap for BitmapContext must be zero");
  static Atom::ATOM fontCache = nullptr;  // static storage: scanned by the collector
  // Made on the first call and then shared by the contexts created here.
  if (fontCache == nullptr) fontCache = Atom::MakeAtom(Rope::FromCString("Bitmap"));
  Context c = ImagerBitmapContext::Create(SFVec{box.max.s - box.min.s, box.max.f - box.min.f}, 13,
                                          VEC{72.0f, 72.0f}, 1, true, fontCache);
  ImagerBitmapContext::SetBitmap(c, bitmap);
  return c;
}

void DrawBits(Context c, RasterOp::Word *base, INT wordsPerLine, INT sMin, INT fMin, INT sSize,
              INT fSize, INT tx, INT ty) {
  Imager::SampleMap map = Describe(base, wordsPerLine, sMin, fMin, sSize, fSize);
  ZM::Cleanup release([&] { ImagerSample::ReleaseDescriptor(map); });
  Imager::DrawBitmap(c, map, SFVec{0, 0}, 13, VEC{REAL(tx), REAL(ty)});
}

}  // namespace ImagerBackdoor

namespace ImagerBackdoor {

Imager::Color invert = nullptr;

Imager::Color MakeStipple(CARD stipple, BOOL xorMode) {
  Imager::start.Ensure();
  // The full pattern in exclusive or yields the shared invert color, so callers can compare it by
  // pointer.
  if (xorMode && stipple == Imager::kAllBits) return invert;
  return ImagerColorPrivate::ColorFromStipple(stipple, xorMode ? Imager::kStippleXor : Imager::kStippleReplace);
}

}  // namespace ImagerBackdoor

void ZM_install_ImagerImpl() { ZM::DeclareProgram("ImagerImpl", {"Imager", "ImagerBackdoor"}); }
void ZM_run_ImagerImpl() { Imager::start.Ensure(); }
