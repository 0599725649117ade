// The LZWDecode filter over the byte coders' LZW decoder: its parameters
// from the dictionary (EarlyChange, and the TIFF or PNG predictor's
// Predictor, Columns, Colors, BitsPerComponent), and the report of an
// undefined code under the "PS2" "debugLZW" switch.

#include "ByteCoders.h"
#include "PS2Filter.h"
#include "PS2FilterPrivate.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "SystemSwitch.h"

namespace PS2FilterPrivate {

using namespace PS2Prelude;
using namespace PS2Filter;
namespace BC = ByteCoders;

namespace {

// The filter's state: the decoder, and where an undefined code is
// reported (the instance's standard output when a dictionary was given).
struct LZWFilterRep {
  BC::LZWDecoder coder;
  IO::STREAM diag;
  static constexpr const char *kTypeString = "PS2Filter.LZWFilter";
};

struct {
  Atom::ATOM group, debugLZW;
  INT *cell;
} sw;

bool DebugOn() {
  REF v = SystemSwitch::Find(sw.group, sw.debugLZW);
  return v != nullptr && *static_cast<const INT *>(v) != 0;
}

void InvalidCode(LZWFilterRep *f) {
  BC::LZWDecoder r = f->coder;
  if (f->diag == nullptr || r->badCode == 0 || !DebugOn()) return;
  IO::STREAM o = f->diag;
  const struct {
    const char *f;
    CARD v;
  } parts[] = {{"** LZW Error, code %g", r->badCode}, {", tablePos %g", r->tablePos}, {", loPos %g", r->loPos},
               {", hiPos %g", r->hiPos},             {", mod %g", r->mod},           {", adj %g", r->adj},
               {", codeBits %g", r->codeBits},       {", acc %g", r->acc},           {", accBits %g", r->accBits},
               {", index %g", r->badIndex}};
  for (const auto &p : parts) IO::PutF1(o, Rope::FromCString(p.f), IO::card(p.v));
  IO::PutChar(o, '\n');
}

void LZWFillBuffer(IO::STREAM s, CARD) {
  InputFilterData d = InputData(s);
  s->bufferInputSize = s->bufferIndex = 0;
  if (d == nullptr || !ZM::IsType<LZWFilterRep>(d->state)) return;
  auto *f = static_cast<LZWFilterRep *>(d->state);
  if (f->coder->bad) {
    d->error = d->eod = true;
    PI::IOError();
  }
  if (d->eod) return;
  BC::Decoded r = BC::LZWDecode(f->coder, d->source, BufferBytes(s), Capacity(s));
  if (r.bad) {
    InvalidCode(f);
    d->error = d->eod = true;
    Delivered(s, d, r.count);
    PI::IOError();
  }
  d->eod = r.end;
  Delivered(s, d, r.count);
}

INT IntParam(PS2Object dict, const char *key, INT dflt) {
  PS2Object v = PI::DictGetTextNoError(dict, Rope::ToRefText(Rope::FromCString(key)));
  if (IsNil(v)) return dflt;
  if (TypeOf(v) != integerType) PI::TypeCheck();
  return IntValue(v);
}

}  // namespace

bool FreeLZWState(REF state) {
  if (!ZM::IsType<LZWFilterRep>(state)) return false;
  auto *f = static_cast<LZWFilterRep *>(state);
  if (f->coder != nullptr) BC::ReleaseLZWDecoder(f->coder);
  f->coder = nullptr;
  f->diag = nullptr;
  return true;
}

void StartLZW() {
  sw.group = Atom::MakeAtom(Rope::FromCString("PS2"));
  sw.debugLZW = Atom::MakeAtom(Rope::FromCString("debugLZW"));
  sw.cell = ZM::New<INT>();
  SystemSwitch::Define(sw.group, sw.debugLZW, sw.cell, Rope::FromCString("debug LZW filter errors"));
}

void opLZWDecode(PS2Root root) {
  PS2Object top = PI::Pop(root);
  PS2Object dict{}, source = top;
  if (TypeOf(top) == dictType) {
    dict = top;
    source = PI::Pop(root);
  }
  IO::STREAM s = InputFilterFromObject(root, source, &LZWFillBuffer, nullptr);
  PS2Object file = FilterFile(root, s, false, "LZW decode filter");
  BC::LZWParams p;
  IO::STREAM diag = nullptr;
  if (!IsNil(dict)) {
    // Each parameter is read and checked in turn: the first bad one decides
    // the error.
    INT early = IntParam(dict, "EarlyChange", 1);
    if (early != 0 && early != 1) PI::RangeCheck();
    p.earlyChange = static_cast<CARD>(early);
    INT columns = IntParam(dict, "Columns", 1);
    if (columns < 1) PI::RangeCheck();
    p.columns = static_cast<CARD>(columns);
    INT bpc = IntParam(dict, "BitsPerComponent", 8);
    if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8) PI::RangeCheck();
    p.bitsPerComponent = static_cast<CARD>(bpc);
    INT colors = IntParam(dict, "Colors", 1);
    if (colors < 1) PI::RangeCheck();
    p.colors = static_cast<CARD>(colors);
    INT predictor = IntParam(dict, "Predictor", 1);
    if (predictor != 0 && predictor != 1 && predictor != 2 && !(predictor >= 10 && predictor <= 15))
      PI::RangeCheck();
    p.predictor = static_cast<CARD>(predictor);
    FileRep *out = PI::FileRecord(root->stdOut);
    if (TypeOf(root->stdOut) == fileType && out != nullptr) diag = out->stream;
  }
  // NIL: a predictor's row does not fit a buffer.
  BC::LZWDecoder coder = BC::NewLZWDecoder(p);
  if (coder == nullptr) PI::RangeCheck();
  LZWFilterRep *f = ZM::New<LZWFilterRep>();
  f->coder = coder;
  f->diag = diag;
  InputData(s)->state = f;
  PI::Push(root, file);
}

}  // namespace PS2FilterPrivate
