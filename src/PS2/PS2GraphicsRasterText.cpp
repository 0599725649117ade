// Text on the raster class: the font part of the raster data (the current
// font at the device transformation), and show, its width variants, cshow,
// kshow, glyphshow and stringwidth.  The common show makes one device Show
// per string with the point in 16.16 fixed point (textCP); characters the
// device cannot take from its mask cache come back through HardChar, which
// shows them one at a time at the state's current point.

#include <cmath>

#include "CharCodeConvert.h"
#include "ImagerFont.h"
#include "ImagerFontWorks.h"
#include "ImagerMaskCache.h"
#include "ImagerTransformation.h"
#include "PS2FontPrivate.h"
#include "PS2GraphicsRaster.h"
#include "PS2GraphicsState.h"
#include "PS2GraphicsTypeface.h"
#include "PS2InternalErrors.h"
#include "PS2Interpreter.h"
#include "PS2OperandHelpers.h"
#include "Scaled.h"

namespace PS2GraphicsRaster {

namespace IT = ImagerTransformation;
namespace FP = PS2FontPrivate;
namespace PI = PS2Interpreter;
namespace MC = ImagerMaskCache;
using namespace PS2Types;
using ImagerTypeface::ZChar;
using PS2OperandHelpers::Text;

thread_local PS2Root textRoot = nullptr;

namespace {

constexpr REAL kScaledLimit = 16382.0f;

[[noreturn]] void Fail(PS2ErrorCode code) { PS2InternalErrors::CommonError(code); }

// StdEncodingToZChar: the code of each byte of StandardEncoding.
struct StdTable {
  ZChar codes[256];
  StdTable() {
    for (INT i = 0; i < 256; i++) codes[i] = 32;
    for (INT i = 33; i <= 126; i++) codes[i] = static_cast<ZChar>(i);
    for (INT i = 193; i <= 207; i++)
      if (i != 201 && i != 204) codes[i] = static_cast<ZChar>(i);
    static const CARD pairs[][2] = {
        {36, 0xA4},    {39, 0xB9},    {45, 0x213E},  {96, 0xA9},    {161, 0xA1},   {162, 0xA2},
        {163, 0xA3},   {164, 0xFDAF}, {165, 0xA5},   {166, 0xEFA2}, {167, 0xA7},   {168, 0x24},
        {169, 0xEF27}, {170, 0xAA},   {171, 0xAB},   {172, 0xEF2A}, {173, 0xEF2B}, {174, 0xF024},
        {175, 0xF025}, {177, 0xEF24}, {178, 0xEF30}, {179, 0xEF31}, {180, 0xB7},   {182, 0xB6},
        {183, 0xEF66}, {184, 0x23B2}, {185, 0xEF28}, {186, 0xBA},   {187, 0xBB},   {188, 0x2144},
        {189, 0xEF41}, {191, 0xBF},   {208, 0xEF25}, {225, 0xE1},   {227, 0xE3},   {232, 0xE8},
        {233, 0xE9},   {234, 0xEA},   {235, 0xEB},   {241, 0xF1},   {245, 0xF5},   {248, 0xF8},
        {249, 0xF9},   {250, 0xFA},   {251, 0xFB},
    };
    for (const auto &p : pairs) codes[p[0]] = static_cast<ZChar>(p[1]);
  }
};
const StdTable stdTable;

RasterData DataOf(GraphicsHandleRep *h) { return static_cast<RasterData>(h->state->gDevice->rasterData); }

ZChar NameToZChar(PS2Object name) { return CharCodeConvert::ZCharFromName(PI::AtomFromName(name)); }

ZChar DecodeCharString(PS2Object encoding, CARD index) {
  PS2Object e = PI::ArrayGet(encoding, index);
  return TypeOf(e) == nameType ? NameToZChar(e) : 32;
}

ZChar DecodeChar(RasterData d, CARD byte) {
  switch (d->encodingKind) {
    case 0: return DecodeCharString(d->encoding, byte);
    case 1: return stdTable.codes[byte & 0xFF];
    case 2: return byte + 256;
    default: return 32;
  }
}

BOOL Fits(REAL x, REAL y) { return std::fabs(x) < kScaledLimit && std::fabs(y) < kScaledLimit; }

void FloatCP(TextCPRep *cp) {
  if (!cp->scaledValid) return;
  cp->x = Scaled::Float(cp->scaledX);
  cp->y = Scaled::Float(cp->scaledY);
  cp->scaledValid = false;
}

void TryScaledCP(TextCPRep *cp) {
  if (cp->scaledValid || !Fits(cp->x, cp->y)) return;
  cp->scaledX = Scaled::FromReal(cp->x);
  cp->scaledY = Scaled::FromReal(cp->y);
  cp->scaledValid = true;
}

VEC RealifyCP(TextCPRep *cp) {
  FloatCP(cp);
  return VEC{cp->x, cp->y};
}

// Adds a device-space offset, in 16.16 while the sum stays below the limit.
void BumpCP(TextCPRep *cp, Scaled::Value dx, Scaled::Value dy) {
  if (cp->scaledValid) {
    int64_t x = int64_t{cp->scaledX} + dx, y = int64_t{cp->scaledY} + dy;
    constexpr int64_t kLimit = int64_t{16382} << 16;
    if (x < kLimit && x > -kLimit && y < kLimit && y > -kLimit) {
      cp->scaledX = static_cast<Scaled::Value>(x);
      cp->scaledY = static_cast<Scaled::Value>(y);
      return;
    }
  }
  FloatCP(cp);
  cp->x += Scaled::Float(dx);
  cp->y += Scaled::Float(dy);
  TryScaledCP(cp);
}

void BumpCPReal(TextCPRep *cp, VEC d) {
  if (d.x == 0.0f && d.y == 0.0f) return;
  if (cp->scaledValid && Fits(d.x, d.y)) {
    BumpCP(cp, Scaled::FromReal(d.x), Scaled::FromReal(d.y));
    return;
  }
  FloatCP(cp);
  cp->x += d.x;
  cp->y += d.y;
  TryScaledCP(cp);
}

void FlushState(GraphicsHandleRep *h) {
  TextCPRep *cp = DataOf(h)->textCP;
  FloatCP(cp);
  PS2GraphicsState::DeviceMoveTo(h, VEC{cp->x, cp->y});
}

void TryFastState(GraphicsHandleRep *h) {
  TextCPRep *cp = DataOf(h)->textCP;
  VEC p = PS2GraphicsState::DeviceCurrentPoint(h);
  if (cp->scaledValid && cp->x == p.x && cp->y == p.y) return;
  cp->x = p.x;
  cp->y = p.y;
  cp->scaledValid = false;
  TryScaledCP(cp);
  // The REAL pair is kept as the comparison point of the next call.
  if (cp->scaledValid) {
    cp->x = p.x;
    cp->y = p.y;
  }
}

void ZeroBuildWidths(GStateRep *s) {
  if (s->buildCharInfo == nullptr) s->buildCharInfo = ZM::New<PS2Graphics::BuildCharInfoRep>();
  s->buildCharInfo->words[4] = 0;
  s->buildCharInfo->words[5] = 0;
}

BOOL CharPathMode(GStateRep *s) { return (s->charMode >> 30) == 2; }

BOOL NoImage(RasterData d) { return d->device == nullptr; }

MC::MaskCache FontCacheOf(RasterData d) {
  if (d->device == nullptr || d->device->parm == nullptr) return nullptr;
  REF c = d->device->parm->fontCache;
  return c != nullptr ? static_cast<MC::MaskCache>(c) : nullptr;
}

// One character of a built-in typeface at the text point: its mask drawn
// there (unless noImage), then the point moved by its escapement.
void BasicShowChar(GraphicsHandleRep *h, ZChar code, TextCPRep *cp, BOOL noImage) {
  GStateRep *s = GetValidState(h, kAllValid);
  RasterData d = DataOf(h);
  auto *font = static_cast<ImagerFont::Font>(d->fontAtom);
  VEC p = RealifyCP(cp);
  VEC esc{0.0f, 0.0f};
  ZM::Catch(
      [&] {
        if (!noImage && !CharPathMode(s) && d->device != nullptr && Fits(p.x, p.y)) {
          MC::MaskCache cache = FontCacheOf(d);
          MC::CharMask m = cache != nullptr ? MC::Fetch(cache, font, code) : nullptr;
          if (m == nullptr) {
            MC::Parameters params = cache != nullptr ? MC::GetParameters(cache) : nullptr;
            m = ImagerFontWorks::CaptureChar(font, code, params, false);
            if (cache != nullptr) MC::Store(cache, m);
          }
          ImagerState::CPRep at{true, Scaled::FromReal(p.x), Scaled::FromReal(p.y), p.x, p.y};
          (void)d->device->works->MaskCharMask(d->device, m, &at);
        }
        esc = ImagerFont::Escapement(font, code);
      },
      [&](const ZM::Raised &r) {
        if (r.ArgsOf(ImagerError::Error) != nullptr) return ZM::UnwindWith(1);
        return ZM::Reject();
      });
  if (!std::isfinite(esc.x) || !std::isfinite(esc.y)) Fail(invalidfont);
  cp->scaledValid = false;
  cp->x = p.x + esc.x;
  cp->y = p.y + esc.y;
  PS2GraphicsState::DeviceMoveTo(h, VEC{cp->x, cp->y});
}

void DoHardChar(GraphicsHandleRep *h, ZChar code, BOOL noImage) {
  (void)GetValidState(h, kAllValid);
  TextCPRep *cp = DataOf(h)->textCP;
  FloatCP(cp);
  FlushState(h);
  BasicShowChar(h, code, cp, noImage);
  (void)GetValidState(h, kAllValid);
  TryFastState(h);
}

using CodesProc = Rope::ProcRef<void(ImagerFont::CharAction action)>;

// The codes through the device's Show (or, in charpath mode, one by one).
void DeviceShow(GraphicsHandleRep *h, CodesProc codes, ImagerDevice::HardCharProc hardChar,
                ImagerDevice::HardMetricsProc hardMetrics, INT easyMetrics, BOOL noImage) {
  RasterData d = DataOf(h);
  GStateRep *s = h->state;
  if (CharPathMode(s) || d->device == nullptr) {
    codes(ImagerFont::CharAction(hardChar));
    return;
  }
  d->device->works->Show(d->device, static_cast<ImagerFont::Font>(d->fontAtom), ImagerFont::StringProc(codes), d->textCP,
                         hardChar, hardMetrics, easyMetrics, noImage);
}

// The width-adjustment record of one awidthshow.
struct Offsets {
  VEC c, a;          // user space
  VEC dc, da;        // device space
  BOOL init = false;
  INT ch;
  CARD byte = 0;
  void Init(GStateRep *s) {
    if (init) return;
    dc = IT::TransformVec(s->ctm, c);
    da = IT::TransformVec(s->ctm, a);
    init = true;
  }
};

void PSGlyphShow(GraphicsHandleRep *h, PS2Object name, INT code);

void PSHorizontalAWidthShow(GraphicsHandleRep *h, VEC c, INT ch, VEC a, PS2Object string) {
  GStateRep *s = GetValidState(h, kAllValid);
  RasterData d = DataOf(h);
  if (IsNil(s->currentFont)) Fail(invalidfont);
  Offsets off{c, a, {}, {}, false, ch};
  INT easy = 0;
  if (a.x != 0.0f || a.y != 0.0f) {
    easy = 2;
  } else if (c.x != 0.0f || c.y != 0.0f) {
    easy = ch >= 0 && ch <= 254 &&
                   ImagerFont::Correction(static_cast<ImagerFont::Font>(d->fontAtom), DecodeChar(d, static_cast<CARD>(ch))) ==
                       ImagerTypeface::CorrectionType::space
               ? 1
               : 2;
  }
  BOOL noImage = NoImage(d);
  TryFastState(h);
  auto codes = [&](ImagerFont::CharAction action) {
    CARD n = Length(string);
    for (CARD i = 0; i < n; i++) {
      CARD b = PI::StringGet(string, i);
      Validate(h->state, kAllValid);
      off.byte = b;
      action(DecodeChar(DataOf(h), b));
    }
  };
  auto addOffsets = [&](TextCPRep *cp) {
    off.Init(h->state);
    BumpCPReal(cp, off.da);
    if (static_cast<INT>(off.byte) == off.ch) BumpCPReal(cp, off.dc);
  };
  auto hardChar = [&](ZChar code) {
    DoHardChar(h, code, noImage);
    addOffsets(DataOf(h)->textCP);
  };
  auto hardMetrics = [&](MC::CharMask m) {
    TextCPRep *cp = DataOf(h)->textCP;
    BumpCP(cp, m->escapementX, m->escapementY);
    addOffsets(cp);
  };
  DeviceShow(h, CodesProc(codes), ImagerDevice::HardCharProc(hardChar), ImagerDevice::HardMetricsProc(hardMetrics),
             easy, noImage);
  FlushState(h);
}

void PSAWidthShow(GraphicsHandleRep *h, VEC c, INT ch, VEC a, PS2Object string) {
  GStateRep *s = GetValidState(h, kAllValid);
  RasterData d = DataOf(h);
  ZeroBuildWidths(s);
  if (d->composite || s->fontExtra != 0 || d->vertical) {
    Offsets off{c, a, {}, {}, false, ch};
    auto run = [&](PS2Object r, INT codeBase) { PSHorizontalAWidthShow(h, c, ch - codeBase, a, r); };
    auto glyph = [&](PS2Object, INT cid, PS2Object name, INT) {
      PSGlyphShow(h, name, cid);
      (void)GetValidState(h, kAllValid);
      TryFastState(h);
      off.Init(h->state);
      TextCPRep *cp = DataOf(h)->textCP;
      BumpCPReal(cp, off.da);
      if (IsNil(name) && cid == ch) BumpCPReal(cp, off.dc);
      FlushState(h);
    };
    FP::ScanString(h, string, FP::RunProc(run), FP::GlyphProc(glyph));
    return;
  }
  PSHorizontalAWidthShow(h, c, ch, a, string);
}

void PSRasterShow(GraphicsHandleRep *h, PS2Object string) {
  GStateRep *s = GetValidState(h, kAllValid);
  RasterData d = DataOf(h);
  if (d->vertical || d->composite || s->fontExtra != 0) {
    PSAWidthShow(h, VEC{0, 0}, 32, VEC{0, 0}, string);
    return;
  }
  ZeroBuildWidths(s);
  BOOL noImage = NoImage(d);
  TryFastState(h);
  auto codes = [&](ImagerFont::CharAction action) {
    CARD n = Length(string);
    for (CARD i = 0; i < n; i++) {
      Validate(h->state, kAllValid);
      action(DecodeChar(DataOf(h), PI::StringGet(string, i)));
    }
  };
  auto hardChar = [&](ZChar code) { DoHardChar(h, code, noImage); };
  auto hardMetrics = [&](MC::CharMask m) { BumpCP(DataOf(h)->textCP, m->escapementX, m->escapementY); };
  DeviceShow(h, CodesProc(codes), ImagerDevice::HardCharProc(hardChar), ImagerDevice::HardMetricsProc(hardMetrics),
             d->metricsKind, noImage);
  FlushState(h);
}

void PSWidthShow(GraphicsHandleRep *h, VEC c, INT ch, PS2Object string) { PSAWidthShow(h, c, ch, VEC{0, 0}, string); }
void PSAShow(GraphicsHandleRep *h, VEC a, PS2Object string) { PSAWidthShow(h, VEC{0, 0}, 32, a, string); }

void PSGlyphShow(GraphicsHandleRep *h, PS2Object name, INT code) {
  GStateRep *s = GetValidState(h, kAllValid);
  RasterData d = DataOf(h);
  if (IsNil(s->currentFont)) Fail(invalidfont);
  if (!IsNil(name) && d->composite) Fail(invalidfont);
  TryFastState(h);
  ZeroBuildWidths(s);
  ZChar z = static_cast<ZChar>(code);
  if (!IsNil(name)) z = PS2GraphicsTypeface::GetZChar(d->fontType, d->encoding, name);
  BOOL noImage = NoImage(d);
  auto codes = [&](ImagerFont::CharAction action) { action(z); };
  auto hardChar = [&](ZChar c) { DoHardChar(h, c, noImage); };
  auto hardMetrics = [&](MC::CharMask m) { BumpCP(DataOf(h)->textCP, m->escapementX, m->escapementY); };
  DeviceShow(h, CodesProc(codes), ImagerDevice::HardCharProc(hardChar), ImagerDevice::HardMetricsProc(hardMetrics), 2,
             noImage);
  FlushState(h);
}

// The code and the width (user space) of each character, handed to action;
// the current font is put back after each.
void EachCharWidth(GraphicsHandleRep *h, PS2Object string,
                   Rope::ProcRef<void(CARD byte, VEC width)> action) {
  auto width = [&](ZChar code) {
    GetValidState(h, kAllValid);
    ImagerFont::Font f = GetDeviceFont(h);
    return DataOf(h)->vertical ? PS2GraphicsTypeface::Escapement1(f, code) : ImagerFont::Escapement(f, code);
  };
  auto run = [&](PS2Object r, INT) {
    CARD n = Length(r);
    for (CARD i = 0; i < n; i++) {
      CARD b = PI::StringGet(r, i);
      GetValidState(h, kAllValid);
      VEC w = width(DecodeChar(DataOf(h), b));
      PS2Object f = PS2Graphics::CurrentFont(h);
      action(b, w);
      PS2Graphics::SetFont(h, f, false);
    }
  };
  auto glyph = [&](PS2Object r, INT cid, PS2Object name, INT offset) {
    GetValidState(h, kAllValid);
    RasterData d = DataOf(h);
    ZChar z = !IsNil(name) ? PS2GraphicsTypeface::GetZChar(d->fontType, d->encoding, name) : static_cast<ZChar>(cid);
    VEC w = width(z);
    PS2Object f = PS2Graphics::CurrentFont(h);
    WORD old = PS2Graphics::CurrentFontExtra(h);
    auto *extra = ZM::New<FP::FontExtraRep>();
    CARD last = Length(r) > 0 ? PI::StringGet(r, Length(r) - 1) : 0;
    extra->font = f;
    extra->code = last;
    extra->glyphName = name;
    extra->cid = cid;
    extra->offset = offset;
    // The graphics state keeps the record as a plain word; the module keeps
    // it reachable while the procedure runs.
    static thread_local FP::FontExtraRep *keep = nullptr;
    FP::FontExtraRep *before = keep;
    keep = extra;
    ZM::Cleanup revert([&] {
      keep = before;
      PS2Graphics::SetFontExtra(h, old);
    });
    PS2Graphics::SetFontExtra(h, reinterpret_cast<WORD>(extra));
    action(last, w);
    PS2Graphics::SetFont(h, f, false);
  };
  FP::ScanString(h, string, FP::RunProc(run), FP::GlyphProc(glyph));
}

void PSRasterCShow(GraphicsHandleRep *h, PS2Object proc, PS2Object string) {
  PS2Root root = textRoot;
  if (root == nullptr) Fail(undefined);
  auto action = [&](CARD byte, VEC w) {
    PI::PushInt(root, static_cast<INT>(byte));
    PI::PushReal(root, w.x);
    PI::PushReal(root, w.y);
    PI::Execute(root, proc, false);
  };
  EachCharWidth(h, string, Rope::ProcRef<void(CARD, VEC)>(action));
}

void PSRasterKShow(GraphicsHandleRep *h, PS2Object proc, PS2Object string) {
  PS2Root root = textRoot;
  if (root == nullptr) Fail(undefined);
  CARD n = Length(string);
  for (CARD i = 0; i < n; i++) {
    PS2Graphics::Show(h, PI::StringGetInterval(string, static_cast<INT>(i), 1));
    if (i + 1 < n) {
      PI::PushInt(root, PI::StringGet(string, i));
      PI::PushInt(root, PI::StringGet(string, i + 1));
      PI::Execute(root, proc, false);
    }
  }
}

VEC SlowStringWidth(GraphicsHandleRep *h, PS2Object string) {
  INT level = textRoot != nullptr ? static_cast<INT>(textRoot->saveLevel) : 0;
  TextCPRep saved = *DataOf(h)->textCP;
  Transformation ctm = IT::Copy(h->state->ctm);
  VEC end{};
  PS2Graphics::GSave(h, level);
  BOOL restored = false;
  ZM::Cleanup restore([&] {
    if (!restored) PS2Graphics::GRestore(h, level);
    *DataOf(h)->textCP = saved;
  });
  GStateRep *s = GetValidState(h, kAllValid);
  const VEC origin{10000.0f, 10000.0f};
  PS2GraphicsState::DeviceMoveTo(h, origin);
  TextCPRep *cp = DataOf(h)->textCP;
  cp->x = origin.x;
  cp->y = origin.y;
  cp->scaledValid = false;
  TryScaledCP(cp);
  // Measure only: the device is told not to image.
  RasterData d = DataOf(h);
  ImagerDevice::Device device = d->device;
  auto codes = [&](ImagerFont::CharAction action) {
    CARD n = Length(string);
    for (CARD i = 0; i < n; i++) {
      Validate(h->state, kAllValid);
      action(DecodeChar(DataOf(h), PI::StringGet(string, i)));
    }
  };
  auto hardChar = [&](ZChar code) { DoHardChar(h, code, true); };
  auto hardMetrics = [&](MC::CharMask m) { BumpCP(DataOf(h)->textCP, m->escapementX, m->escapementY); };
  if (CharPathMode(s) || device == nullptr) {
    codes(ImagerFont::CharAction(hardChar));
  } else {
    device->works->Show(device, static_cast<ImagerFont::Font>(d->fontAtom), ImagerFont::StringProc(codes), cp,
                        ImagerDevice::HardCharProc(hardChar), ImagerDevice::HardMetricsProc(hardMetrics),
                        d->metricsKind, true);
  }
  FloatCP(cp);
  end = VEC{cp->x - origin.x, cp->y - origin.y};
  restored = true;
  PS2Graphics::GRestore(h, level);
  return IT::InverseTransformVec(ctm, end);
}

VEC PSRasterStringWidth(GraphicsHandleRep *h, PS2Object string) {
  GStateRep *s = GetValidState(h, kAllValid);
  RasterData d = DataOf(h);
  if (d->vertical || d->composite || s->fontExtra != 0) {
    // Every character measured through cshow's walk.
    VEC total{0.0f, 0.0f};
    auto add = [&](CARD, VEC w) {
      total.x += w.x;
      total.y += w.y;
    };
    EachCharWidth(h, string, Rope::ProcRef<void(CARD, VEC)>(add));
    return total;
  }
  ZeroBuildWidths(s);
  return SlowStringWidth(h, string);
}

}  // namespace

void ValidateFont(GStateRep *state, RasterData data) {
  PS2Object font = state->currentFont;
  if (font.header == 0 || TypeOf(font) == nullType) Fail(invalidfont);
  PS2Object fid = PI::FontFromObject(FP::Get(font, Text("FID")));
  FP::FontRecord r = FP::RecordOf(fid);
  if (r == nullptr || r->font == nullptr) Fail(invalidfont);
  ImagerFont::Font imagerFont = r->font;
  Transformation t = imagerFont->charToClient;
  if (data->fontTransformation == nullptr || !IT::Equal(data->fontTransformation, t)) {
    if (IT::Singular(state->ctm)) Fail(undefinedresult);
    if (data->fontToDevice != nullptr) IT::Destroy(data->fontToDevice);
    data->fontToDevice = IT::Copy(state->ctm);
    IT::ApplyTranslateTo(data->fontToDevice, VEC{0.0f, 0.0f});
    IT::ApplyPreConcat(data->fontToDevice, t);
    data->fontTransformation = t;
    if (IT::Singular(t)) Fail(undefinedresult);
  }
  data->encodingKind = static_cast<INT>(r->kind);
  data->encoding = r->encoding;
  data->fontAtom = ImagerTypeface::MakeFont(imagerFont->typeface, data->fontToDevice);
  data->fontType = FP::GetFontType(font);
  data->composite = data->fontType == 0;
  data->metrics = PS2Object{};
  data->metricsKind = 0;
  data->paintType = 0;
  if (!data->composite) {
    PS2Object m = FP::Get(font, Text("Metrics"));
    if (!IsNil(m)) {
      if (TypeOf(m) != dictType) PI::TypeCheck();
      data->metrics = m;
      data->metricsKind = 2;
    }
    PS2Object pt = FP::Get(font, Text("PaintType"));
    if (!IsNil(pt)) {
      if (TypeOf(pt) != integerType) PI::TypeCheck();
      data->paintType = IntValue(pt);
    }
  }
  BOOL vertical = false;
  if (!IsNil(state->rootFont) && TypeOf(state->rootFont) == dictType) {
    PS2Object w = FP::Get(state->rootFont, Text("WMode"));
    if (!IsNil(w)) {
      if (TypeOf(w) != integerType) PI::TypeCheck();
      vertical = IntValue(w) == 1;
    }
  }
  data->vertical = vertical;
  data->valid |= kFontValid;
}

ImagerFont::Font GetDeviceFont(GraphicsHandle h) {
  if (h == nullptr || h->state == nullptr) Fail(invalidfont);
  PS2Object fid = PI::FontFromObject(FP::Get(h->state->currentFont, Text("FID")));
  FP::FontRecord r = FP::RecordOf(fid);
  if (r == nullptr) Fail(invalidfont);
  return r->font;
}

void InstallTextWords(GClass c) {
  c->show = &PSRasterShow;
  c->aShow = &PSAShow;
  c->widthShow = &PSWidthShow;
  c->aWidthShow = &PSAWidthShow;
  c->kShow = &PSRasterKShow;
  c->cShow = &PSRasterCShow;
  c->glyphShow = &PSGlyphShow;
  c->stringWidth = &PSRasterStringWidth;
}

}  // namespace PS2GraphicsRaster
