// The graphics state's screens, transfer functions, black generation and
// undercolour removal with their device-ready forms: halftone bricks,
// sampled transfer tables and sampled colour-correction tables.  A state
// without a device (the null class) keeps the procedures alone.  Part of
// the module PS2GraphicsStateImpl.

#include <cmath>
#include <cstring>

#include "GStateCommon.h"
#include "ImagerBrick.h"
#include "ImagerBrickUtils.h"
#include "ImagerError.h"
#include "LangBasics.h"
#include "PS2GraphicsState.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "PS2Slick.h"
#include "RefText.h"
#include "ZMMonitor.h"

namespace PS2GraphicsState {

using namespace PS2Prelude;
using ImagerColor::SampleEncoding;

namespace {

// Installed through SetExecuteTransferProc. While it is null, identity transfers still work, but
// GetTransferEncoding raises an internal failure at the first procedure it has to sample.
ExecuteTransferProc executeTransfer = nullptr;
// Entry i is i / 255. One table serves each identity slot of the encodings and also supplies the
// inputs for sampling, so nothing may write to it after StartTables.
SampleEncoding identityTable = nullptr;
// The same 256 values as real objects, made once so that SampleCorrection can push them without
// building a number for each call.
PS2Object byteObjects[256];

constexpr auto Text = &LangBasics::TextFromChars;

// The entries are plain numbers and need no tracing by the collector. Callers must fill all 256
// before they hand the table on.
SampleEncoding NewTable() {
  return ZM::New<ImagerColor::SampleEncodingRep>(ImagerColor::SampleEncodingRep{256, ZM::NewUntraced<REAL>(256)});
}

void StartTables() {
  identityTable = NewTable();
  for (int i = 0; i < 256; i++) {
    identityTable->entry[i] = static_cast<REAL>(i) / 255.0f;
    byteObjects[i] = PI::ObjectFromReal(identityTable->entry[i]);
  }
}
// Both samplers call Ensure before they read identityTable or byteObjects, since the table pointer
// is null until StartTables has run.
ZM::LazyStart tables{&StartTables};

// Raises undefined when one of the low 30 bits of charMode is set; the top two bits do not count.
// The setters here call it before they change anything.
void Guard(GStateRep *s) {
  if ((s->charMode & 0x3FFFFFFFu) != 0) PS2InternalErrors::CommonError(undefined);
}

BOOL HasDevice(const GStateRep *s) { return s->gDevice != nullptr && s->gDevice->rasterData != nullptr; }

// ---- screens ----

BOOL SameScreen(ScreenComponent a, ScreenComponent b) {
  if (a == nullptr || b == nullptr) return a == b;
  if (a->kind != b->kind) return false;
  if (a->kind == 0) {
    if (a->frequency != b->frequency || a->angle != b->angle) return false;
    // Two spot functions are equal only if the new one is pure with two operands and one result.
    // Otherwise even the same object counts as a change, because running it again could give other
    // values.
    SlickShapes::FunctionShape shape = PS2Slick::CheckPure(b->object);
    return shape != nullptr && shape->operands == 2 && shape->results == 1 && PS2Slick::Equal(a->object, b->object);
  }
  return a->width == b->width && a->height == b->height && PI::StringEq(a->object, b->object);
}

BOOL SameScreens(const REF *old, const REF *now) {
  for (int i = 0; i < 4; i++)
    if (!SameScreen(static_cast<ScreenComponent>(old[i]), static_cast<ScreenComponent>(now[i]))) return false;
  return true;
}

// Each failure, from a missing root to an entry of the wrong type, ends in the empty object, so
// callers need just one IsNil test.
PS2Object StatusDict(PS2Root root) {
  if (root == nullptr || IsNil(root->systemDict)) return PS2Object{};
  PS2Object d = PI::DictGetTextNoError(root->systemDict, Text("statusdict"));
  return !IsNil(d) && TypeOf(d) == dictType ? d : PS2Object{};
}

BOOL HasImprovedSpot(ScreenComponent e) {
  PS2Object sd = StatusDict(e->root);
  if (IsNil(sd)) return false;
  PS2Object v = PI::DictGetTextNoError(sd, Text("improvedspot"));
  return !IsNil(v) && PI::Eq(v, e->object);
}

struct TRCClosure {
  PS2Root root;
  PS2Object op;
};
// A null root in the result means no correction, and ApplyTRCClosure then hands its argument back.
// Only operators are accepted; a procedure under this name is ignored.
TRCClosure GetTRCClosure(ScreenComponent e) {
  PS2Object sd = StatusDict(e->root);
  if (IsNil(sd)) return {nullptr, {}};
  PS2Object v = PI::DictGetTextNoError(sd, Text("internalcorrection"));
  if (IsNil(v) || (TypeOf(v) != operatorType && TypeOf(v) != operPlusType)) return {nullptr, {}};
  return {e->root, v};
}
REAL ApplyTRCClosure(const TRCClosure &c, REAL x) {
  if (c.root == nullptr) return x;
  PI::PushReal(c.root, x);
  PI::Execute(c.root, c.op, false);
  return PI::PopReal(c.root);
}

REAL AllowedRelativeError(GraphicsHandleRep *h) {
  Transformation d = PS2Graphics::DefaultMatrix(h);
  VEC sv = IT::SingularValues(d);
  IT::Destroy(d);
  // The limit is 400 device units per inch: 300 gives 300/72 = 4.17 and an error of 0.5, while 600
  // gives 8.33 and 1.11, which BrickTolerance then cuts to 0.99.
  return sv.x >= 400.0f / 72.0f ? 1.11f : 0.5f;
}

// The Imager's brick maker takes relative errors below 1 only (with 1 or
// more a side may round to nothing).
REAL BrickTolerance(REAL e) { return e < 0.99f ? e : 0.99f; }

[[noreturn]] void TooLarge() { PS2InternalErrors::CommonError(limitcheck); }

// The brick spec, a brick above the Imager's largest a limitcheck.
ImagerBrick::BrickSpec Spec(Transformation m, REAL tolerance, CARD minPixels) {
  VEC u = IT::TransformVec(m, {2.0f, 0.0f}), v = IT::TransformVec(m, {0.0f, 2.0f});
  double area = std::fabs(double(u.x) * double(v.y) - double(u.y) * double(v.x));
  // Written as a negated comparison so that a NaN area is refused as well. The area is that of the
  // transformed 2 by 2 rectangle, computed in double to keep large products from overflowing.
  if (!(area <= double(ImagerBrick::kMaxBrickSamples))) TooLarge();
  ImagerBrick::BrickSpec spec{};
  // Only ImagerError::Error becomes a limitcheck; other errors are rejected by the handler and
  // travel on to the caller.
  BOOL refused =
      ZM::Catch([&] { spec = ImagerBrick::BrickSpecFromTransformedRectangle(2.0f, 2.0f, m, tolerance, minPixels); },
                [](const ZM::Raised &r) { return r.Is(ImagerError::Error) ? ZM::UnwindWith(1) : ZM::Reject(); })
          .Unwound();
  if (refused) TooLarge();
  return spec;
}

ImagerBrick::Brick MakeBrick(GraphicsHandleRep *h, ScreenComponent e, BOOL improved) {
  REAL tolerance = BrickTolerance(AllowedRelativeError(h));
  Transformation m = ScreenToDevice(h, e->frequency, e->angle);
  // Spec can raise, and so can the PostScript code run for the correction and the spot function,
  // so the matrix is released by a cleanup and not by a last statement.
  ZM::Cleanup drop([&] { IT::Destroy(m); });
  ImagerBrick::BrickSpec spec = Spec(m, tolerance, improved ? 60u : 2u);
  TRCClosure c = GetTRCClosure(e);
  // The operator is asked first with -1, outside the range of ordinary samples, and an answer that
  // rounds to 1 switches the correction on.
  BOOL enabled = c.root != nullptr && std::lround(ApplyTRCClosure(c, -1.0f)) == 1;
  BOOL inner = false;
  auto filter = [&](REAL x, REAL y) -> REAL {
    REAL v = e->spot(e->root, e->object, x, y);
    // Captured by reference and read by the correction below: a spot function that yields only
    // values at or outside 0 and 1 gets no correction, even where the operator is enabled.
    if (v > 0.0f && v < 1.0f) inner = true;
    return -v;
  };
  auto correction = [&](REAL t) -> REAL { return inner && enabled ? ApplyTRCClosure(c, t) : t; };
  return ImagerBrick::BrickFromFilter(spec, filter, 255, correction);
}

ImagerBrick::Brick MakeThresholdBrick(GraphicsHandleRep *h, ScreenComponent e) {
  // The factors are half the sides because Spec works on a 2 by 2 rectangle: a side of 8 gives the
  // factor 4, and 4 times 2 is 8 again.
  Transformation m = IT::PreScale2(h->state->viewToDevice,
                                   {static_cast<REAL>(e->height) / 2.0f, static_cast<REAL>(e->width) / 2.0f});
  ZM::Cleanup drop([&] { IT::Destroy(m); });
  ImagerBrick::BrickSpec spec = Spec(m, BrickTolerance(1.0f), 2);
  auto filter = [&](REAL x, REAL y) -> REAL { return -e->threshold(e->object, e->width, x, y); };
  return ImagerBrick::BrickFromFilter(spec, filter, 255, nullptr);
}

ImagerBrickUtils::HalftoneProperties CreateHalftoneProperties(GraphicsHandleRep *h, const REF *screens) {
  static const INT separation[4] = {1, 2, 3, 0};
  ImagerBrickUtils::HalftoneProperties list = nullptr;
  for (int i = 0; i < 4; i++) {
    auto *e = static_cast<ScreenComponent>(screens[i]);
    // An empty slot gets no entry in the list.
    if (e == nullptr) continue;
    BOOL improved = false;
    ImagerBrick::Brick brick;
    if (e->kind == 0) {
      improved = HasImprovedSpot(e);
      brick = MakeBrick(h, e, improved);
    } else {
      brick = MakeThresholdBrick(h, e);
    }
    auto *p = ZM::New<ImagerBrickUtils::HalftonePropertiesRep>();
    p->separation = separation[i];
    p->brick = brick;
    // Entries are put in front, so the list runs against the slot order: with four screens its
    // head is slot 3, with separation 0.
    p->next = list;
    ImagerBrickUtils::NoteScreenFrequency(p, improved ? e->frequency : 0.0f);
    list = p;
  }
  return list;
}

// ---- transfers ----

BOOL IsIdentityProc(PS2Object o) {
  if (IsNil(o)) return true;
  CARD t = TypeOf(o);
  // An empty array or string counts only when executable; a literal one would be pushed as an
  // object and not leave the sample alone.
  return (t == arrayType || t == packedArrayType || t == stringType) && IsExec(o) && Length(o) == 0;
}

BOOL SamePair(const PSProcValue &a, const PSProcValue &b) { return Same(a.proc, b.proc) && a.root == b.root; }

TransferEncoding GetTransferEncoding(GraphicsHandleRep *h) {
  tables.Ensure();
  const PSProcValue *t = h->state->transfer;
  BOOL all = true;
  for (int i = 0; i < 4; i++) all = all && IsIdentityProc(t[i].proc);
  // Null stands for identity in all four slots, and callers compare against it.
  if (all) return nullptr;
  TransferEncoding e = ZM::New<TransferEncodingRep>();
  e->count = 4;
  for (int i = 0; i < 4; i++) {
    if (IsIdentityProc(t[i].proc)) {
      e->tables[i] = identityTable;
    } else if (i > 0 && SamePair(t[i], t[i - 1])) {
      // One procedure in all four slots runs 256 times and not 1024. Only the slot just before is
      // compared, so the order A, B, A samples A twice.
      e->tables[i] = e->tables[i - 1];
    } else {
      if (executeTransfer == nullptr) PI::InternalFailure();
      SampleEncoding s = NewTable();
      for (int j = 0; j < 256; j++) s->entry[j] = executeTransfer(identityTable->entry[j], t[i]);
      e->tables[i] = s;
    }
  }
  return e;
}

// Samples a colour-correction procedure into a copy-on-write table.
SampleEncoding SampleCorrection(PSProcValue pv, SampleEncoding old, REAL lo) {
  tables.Ensure();
  PS2Root root = pv.root;
  if (root == nullptr) PI::InternalFailure();
  SampleEncoding table = old;
  BOOL fresh = false;
  // An empty procedure (every job's default) leaves each sample as it is:
  // its table is made without running it 256 times.
  const BOOL empty = !IsNil(pv.proc) && IsIdentityProc(pv.proc);
  for (int i = 0; i < 256; i++) {
    PS2Object r = byteObjects[i];
    if (!empty) {
      // Pushes straight onto the operand stack while there is room and leaves a full stack to
      // PushObjectHard; the pop below mirrors this for an empty one.
      if (root->opCount < root->opStackSize) root->opStack[root->opCount++] = byteObjects[i];
      else PI::PushObjectHard(root, byteObjects[i]);
      PI::Execute(root, pv.proc, false);
      r = root->opCount > 0 ? root->opStack[--root->opCount] : PI::PopObjectHard(root);
    }
    REAL v;
    if (TypeOf(r) == integerType) v = static_cast<REAL>(IntValue(r));
    else if (TypeOf(r) == realType) v = RealValue(r);
    else PI::TypeCheck();
    // Limits the value to lo..1. A NaN fails the first comparison and becomes lo.
    v = v >= lo ? (v > 1.0f ? 1.0f : v) : lo;
    if (!fresh && table != nullptr && table->entry[i] == v) continue;
    if (!fresh) {
      SampleEncoding n = NewTable();
      if (table != nullptr) std::memcpy(n->entry, table->entry, sizeof(REAL) * static_cast<size_t>(i));
      table = n;
      fresh = true;
    }
    table->entry[i] = v;
  }
  return table;
}

}  // namespace

void SetExecuteTransferProc(ExecuteTransferProc proc) { executeTransfer = proc; }

Transformation ScreenToDevice(GraphicsHandleRep *h, REAL frequency, REAL angle) {
  Transformation d = PS2Graphics::DefaultMatrix(h);
  REAL s = std::fabs(d->a) + std::fabs(d->d);
  IT::Destroy(d);
  // The pre-steps act on a point in the reverse of their order here: the rectangle 0..2 is first
  // centred on the origin, then turned, then scaled, and viewToDevice comes last. The factor is 36
  // / frequency because the side is 2: at 60 it is 0.6, a side of 1.2, which is 72 / 60.
  Transformation m = IT::Scale(s);
  IT::ApplyPreScale(m, 36.0f / frequency);
  IT::ApplyPreRotate(m, angle);
  IT::ApplyPostConcat(m, h->state->viewToDevice);
  IT::ApplyPreTranslate(m, {-1.0f, -1.0f});
  return m;
}

void GStateSetScreen(GraphicsHandleRep *h, ScreenSet set) {
  GStateRep *s = h->state;
  Guard(s);
  if (SameScreens(s->screens, set.screens)) return;
  // Built before the screens are stored, because it can raise limitcheck or an error from the spot
  // function; the state then keeps its old screens and bricks.
  if (HasDevice(s)) s->halftoneProperties = CreateHalftoneProperties(h, set.screens);
  for (int i = 0; i < 4; i++) s->screens[i] = set.screens[i];
  Changed(s, kColorChanged | kScreenChanged);
}
ScreenSet GStateCurrentScreen(GraphicsHandleRep *h) {
  ScreenSet r;
  for (int i = 0; i < 4; i++) r.screens[i] = h->state->screens[i];
  return r;
}

void GStateSetTransfer(GraphicsHandleRep *h, TransferSet set) {
  GStateRep *s = h->state;
  Guard(s);
  // Must come before GetTransferEncoding, which reads the procedures from the state and not from
  // the argument.
  for (int i = 0; i < 4; i++) s->transfer[i] = set.procs[i];
  if (!HasDevice(s)) return;
  TransferEncoding e = GetTransferEncoding(h);
  // Compares pointers. An encoding is made anew whenever one procedure is not an identity, so only
  // identity after identity, null both times, leaves the change bits alone.
  if (e != s->transferEncoding) {
    s->transferEncoding = e;
    Changed(s, kColorChanged | kTransferChanged);
  }
}
TransferSet GStateCurrentTransfer(GraphicsHandleRep *h) {
  TransferSet r;
  for (int i = 0; i < 4; i++) r.procs[i] = h->state->transfer[i];
  return r;
}

void GStateSetBlackGeneration(GraphicsHandleRep *h, PSProcValue pv) {
  GStateRep *s = h->state;
  Guard(s);
  s->blackGeneration = pv;
  if (!HasDevice(s)) return;
  auto *old = static_cast<SampleEncoding>(s->blackGenerationTable);
  // Black generation is limited to 0..1, whereas undercolour removal below may go down to -1.
  SampleEncoding t = SampleCorrection(pv, old, 0.0f);
  if (t != old) {
    s->blackGenerationTable = t;
    Changed(s, kColorChanged);
  }
}
PSProcValue GStateCurrentBlackGeneration(GraphicsHandleRep *h) { return h->state->blackGeneration; }

void GStateSetUnderColorRemoval(GraphicsHandleRep *h, PSProcValue pv) {
  GStateRep *s = h->state;
  Guard(s);
  s->underColorRemoval = pv;
  if (!HasDevice(s)) return;
  auto *old = static_cast<SampleEncoding>(s->underColorRemovalTable);
  SampleEncoding t = SampleCorrection(pv, old, -1.0f);
  if (t != old) {
    s->underColorRemovalTable = t;
    Changed(s, kColorChanged);
  }
}
PSProcValue GStateCurrentUnderColorRemoval(GraphicsHandleRep *h) { return h->state->underColorRemoval; }

// Hands the encoding back without storing it or setting change bits; both are left to the caller.
TransferEncoding RebuildTransferEncoding(GraphicsHandleRep *h) {
  return HasDevice(h->state) ? GetTransferEncoding(h) : nullptr;
}

REAL ScreenAllowedRelativeError(GraphicsHandleRep *h) { return AllowedRelativeError(h); }

// Each name N in the slot list binds c->N to GStateN, so a slot added there needs a function of
// exactly that name or this does not compile.
void InstallColorWords(GClass c) {
#define FILL(N) c->N = &GState##N;
  GSTATE_COLOR_SLOTS(FILL)
#undef FILL
}

}  // namespace PS2GraphicsState
