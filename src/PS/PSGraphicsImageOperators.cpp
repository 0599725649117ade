// The image operators image, colorimage and imagemask of the graphics
// operator module: the image's geometry, depth, matrix and data source from
// the operands (or, for image and imagemask, from an image dictionary),
// every source made an input stream (after procedure recognition) and the
// image handed to the graphics class.

#include <cstring>

#include "ImagerTransformation.h"
#include "PSFilter.h"
#include "PSGraphicsOperators.h"
#include "PSGraphicsState.h"
#include "PSGraphicsSupport.h"
#include "PSInterpreter.h"
#include "PSInternalErrors.h"
#include "PSPrelude.h"
#include "PSSlick.h"

namespace PSGraphicsOperators {

namespace {

using namespace PSPrelude;

Atom::ATOM Kind(const char *name) { return Atom::MakeAtom(Rope::FromCString(name)); }

// The source as a stream: recognition may replace a procedure by a native
// one; a string, a file or a procedure is read through the filter framework
// (anything else is typecheck there).
IO::STREAM SourceStream(Root root, PSObject source, const char *kind) {
  PSObject s = PSSlick::Check(root, source, Kind(kind));
  return PSFilter::InputFilterFromObject(root, s, nullptr, nullptr);
}

// A key's value of the required type; missing or of another type: typecheck.
PSObject Entry(PSObject dict, const char *key, CARD type) {
  PSObject v = PI::DictGetTextNoError(dict, PI::TextFromChars(key));
  if (IsNil(v) || TypeOf(v) != type) PI::TypeCheck();
  return v;
}

// The transformation goes whichever way the call ends.
template <class F>
void WithMatrix(Root root, F body) {
  IT::Transformation m = PSGraphicsSupport::PopMatrix(root);
  ZM::Cleanup destroy([&] { IT::Destroy(m); });
  body(m);
}

// Runs body with the decode pair (d0, d1) folded into the gray transfer
// table of the handle's state record: entry i takes the entry that sample
// value d0 (255 - i) + d1 i would reach.  The table is put back whichever
// way body ends.  A handle without a state record has no table to fold into.
template <class F>
void WithDecodeInGrayTransfer(Root root, REAL d0, REAL d1, F body) {
  PSGraphicsState::GStateRep *s = PSGraphicsState::StateOf(G(root));
  if (s == nullptr || s->grayTransfer == nullptr) CommonError(unimplemented);
  REAL *table = s->grayTransfer;
  REAL saved[256];
  std::memcpy(saved, table, sizeof saved);
  for (INT i = 0; i < 256; i++) {
    REAL x = d0 * static_cast<REAL>(255 - i) + d1 * static_cast<REAL>(i) + 0.5f;
    INT j = x <= 0.0f ? 0 : x >= 255.0f ? 255 : static_cast<INT>(x);
    table[i] = saved[j];
  }
  ZM::Cleanup restore([&] { std::memcpy(table, saved, sizeof saved); });
  body();
}

bool IsVersion491(Root root) { return root->version == static_cast<REAL>(49.1); }

void CommonImage(Root root, bool mask) {
  PSObject top = PI::Pop(root);
  PSObject source = top;
  REAL d0 = 0.0f, d1 = 1.0f;
  if (TypeOf(top) == dictType) {
    PSObject dict = top;
    if (IntValue(Entry(dict, "ImageType", integerType)) != 1) PI::RangeCheck();
    PI::Push(root, Entry(dict, "Width", integerType));
    PI::Push(root, Entry(dict, "Height", integerType));
    PSObject decode = PI::DictGetTextNoError(dict, PI::TextFromChars("Decode"));
    if (IsNil(decode)) PI::TypeCheck();
    if (GenLen(decode) < 2) PI::RangeCheck();
    PSObject e0 = GenGet(decode, 0), e1 = GenGet(decode, 1);
    if (mask) {
      if (TypeOf(e0) != integerType || TypeOf(e1) != integerType) PI::TypeCheck();
      INT a = IntValue(e0), b = IntValue(e1);
      if (a == 0 && b == 1) {
        PI::PushBool(root, false);
      } else if (a == 1 && b == 0) {
        PI::PushBool(root, true);
      } else {
        CommonError(unimplemented);
      }
    } else {
      d0 = PI::RealFromObject(e0);
      d1 = PI::RealFromObject(e1);
      PI::Push(root, Entry(dict, "BitsPerComponent", integerType));
    }
    PI::Push(root, Entry(dict, "ImageMatrix", arrayType));
    source = PI::DictGetTextNoError(dict, PI::TextFromChars("DataSource"));
    if (IsNil(source)) PI::TypeCheck();
  }
  WithMatrix(root, [&](IT::Transformation m) {
    PSObject bitsOrPolarity = PI::Pop(root);
    INT height = PI::PopInt(root);
    INT width = PI::PopInt(root);
    if (height < 0 || width < 0) PI::RangeCheck();
    if (mask) {
      if (TypeOf(bitsOrPolarity) != booleanType) PI::TypeCheck();
      PSGraphics::ImageMask(G(root), width, height, BoolValue(bitsOrPolarity), m,
                            SourceStream(root, source, "imagemask"));
      return;
    }
    INT bits = PI::IntFromObject(bitsOrPolarity);
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 24) PI::RangeCheck();
    auto callImage = [&] { PSGraphics::Image(G(root), width, height, bits, m, SourceStream(root, source, "image")); };
    if (d0 == 0.0f && d1 == 1.0f) {
      callImage();
    } else {
      WithDecodeInGrayTransfer(root, d0, d1, callImage);
    }
  });
}

// A colorimage source: any object, but a procedure at version 0.0.
PSObject PopFilter(Root root) { return root->version != 0.0f ? PI::Pop(root) : PI::PopProc(root); }

void ColorImage(Root root, INT ncomp, bool multi) {
  IO::STREAM s[4] = {nullptr, nullptr, nullptr, nullptr};
  INT n = multi ? ncomp : 1;
  // The last component is on top.
  for (INT i = n - 1; i >= 0; i--) s[i] = SourceStream(root, PopFilter(root), "colorimage");
  WithMatrix(root, [&](IT::Transformation m) {
    INT bits = PI::PopInt(root);
    INT height = PI::PopInt(root);
    INT width = PI::PopInt(root);
    bool accepted = bits == 1 || bits == 2 || bits == 4 || bits == 8 || (bits == 24 && IsVersion491(root));
    if (height < 0 || width < 0 || !accepted) PI::RangeCheck();
    IO::STREAM source = n == 1 ? s[0]
                               : PSFilter::InputFilterFromInterleavedFilters(static_cast<CARD>(bits),
                                                                             static_cast<CARD>(width), s[0], s[1],
                                                                             s[2], s[3]);
    if (ncomp == 3) {
      PSGraphics::ColorImageRGB(G(root), width, height, bits, m, source);
    } else {
      PSGraphics::ColorImageCMYK(G(root), width, height, bits, m, source);
    }
  });
}

}  // namespace

void ImageOp(Root root) { CommonImage(root, false); }
void ImageMaskOp(Root root) { CommonImage(root, true); }

void ColorImageOp(Root root) {
  INT ncomp = PI::PopInt(root);
  bool multi = PI::PopBool(root);
  if (ncomp == 1) {
    CommonImage(root, false);
    return;
  }
  if (ncomp != 3 && ncomp != 4) PI::RangeCheck();
  ColorImage(root, ncomp, multi);
}

}  // namespace PSGraphicsOperators
