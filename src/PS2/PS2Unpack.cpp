// Native replacements of a printer driver's image procedures: `unpack`, a
// run-length decoder reading hexadecimal data from the current file into
// bytestr, and `read8`, which expands unpack's bytes through the palette
// pal into RGB triples in rgbstr.  The native operators leave the same
// results (the string, DC, BC, pp, rgb_ind, the position in the file) and
// raise the same error at the same byte as the procedures.

#include "IO.h"
#include "PS2Debug.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "PS2Slick.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PS2SlickUnpack {

using namespace PS2Prelude;

namespace {

Rope::REFTEXT Txt(const char *t) { return Rope::ToRefText(Rope::FromCString(t)); }

// The driver's names, made when the replacement is made.
struct UnpackNamesRep {
  // Names, not the strings they stand for: each call looks the strings up afresh, so the driver
  // may redefine them between images. The unpack and read8 operators both carry such a record as
  // their client data.
  PS2Object DC, BC, s, bytestr, pp;
  static constexpr const char *kTypeString = "PS2SlickUnpack.UnpackNames";
};
using UnpackNames = UnpackNamesRep *;

// The templates: system operators as immediately evaluated names, so the
// parsed template holds the operators as the driver's bound procedures do.
constexpr const char *kUnpackMain = "{unpack}";
constexpr const char *kUnpack =
    "{/DC 0 //def /BC 0 //def"
    " {DC bytestr //length //ge {//exit} //if rn /BC //exch //def BC 127 //le"
    "  {/BC BC 1 //add //def DC 1 DC BC //add 1 //sub {bytestr //exch rn //put} //for}"
    "  {/BC BC 255 //xor 2 //add //def rn /pp //exch //def DC 1 DC BC //add 1 //sub {bytestr //exch pp //put} //for}"
    "  //ifelse /DC DC BC //add //def} //loop bytestr}";
// At the end of the data, pop drops the substring and exit leaves the innermost loop. That is the
// for loop while literal bytes are copied, but the outer loop while a length or repeat byte is
// read; the breaks in UnpackBuffer follow the same split.
constexpr const char *kRn = "{currentfile s readhexstring {0 get} {pop exit} ifelse}";
constexpr const char *kRead8Main = "{read8}";
constexpr const char *kRead8 =
    "{unpack /rgb_ind 0 //def"
    " {3 //mul pal //exch 3 //getinterval rgbstr //exch rgb_ind //exch //putinterval /rgb_ind rgb_ind 3 //add //def}"
    " //forall rgbstr}";

PS2Object Name(PS2Root root, const char *n) { return PI::NameFromText(root, Txt(n)); }

PS2Object LoadString(PS2Root root, PS2Object name) {
  PS2Object v = PI::Load(root, name);
  if (TypeOf(v) != stringType) PI::TypeCheck();
  // The native code goes straight to the bytes, past the operators' own access checks, so full
  // access is required here.
  if (Access(v) != unlimited) PI::AccessCheck();
  return v;
}

void Note(const char *label, ROPE text) { PS2Debug::NoteEvent(Rope::FromCString(label), text); }

// One byte of hexadecimal data through s, or -1 at the end of the data.
int ReadByte(PS2Root root, PS2Object file, PS2Object s) {
  // The byte passes through s as in the driver's procedure, so s is left holding the last one
  // read. -1 cannot be mistaken for data, which is 0 to 255.
  PI::ReadResult r = PI::ReadHexString(root, file, s);
  if (!r.ok) return -1;
  return PI::StringBytes(s)[0];
}

void DefInt(PS2Root root, PS2Object name, INT v) { PI::Def(root, name, PI::ObjectFromInt(v)); }

// Decodes runs until bytestr is full or the data ends. A length byte h up to 127 announces h + 1
// literal bytes; a larger one announces a single byte to be repeated (h ^ 255) + 2 times. Progress
// is kept in locals and written to DC, BC and pp at the end or in overrun.
PS2Object UnpackBuffer(PS2Root root, UnpackNames n) {
  PS2Object s = LoadString(root, n->s), bytestr = LoadString(root, n->bytestr);
  PS2Object file = root->currentFile;
  DefInt(root, n->DC, 0);
  DefInt(root, n->BC, 0);
  const CARD len = Length(bytestr);
  uint8_t *out = len == 0 ? nullptr : PI::StringBytes(bytestr);
  INT dc = 0, count = 0;
  // -1 until a repeat run has been read, so that pp is defined only if the procedure would have
  // defined it.
  int repeat = -1;
  // Ends the call with rangecheck and does not return, so the store after each call to it is never
  // reached past the end. start is dc as it was before the failing run, since the procedure
  // advances DC only after a whole run.
  auto overrun = [&](INT start) {
    Note("slick-unpack", IO::PutFR(Rope::FromCString("lit, bc: %g, len: %g, dc: %g"), IO::int_(count),
                                   IO::card(len), IO::int_(start)));
    // What the procedure had defined when its put failed.
    DefInt(root, n->DC, start);
    DefInt(root, n->BC, count);
    if (repeat >= 0) DefInt(root, n->pp, repeat);
    PI::RangeCheck();
  };
  while (static_cast<CARD>(dc) < len) {
    int h = ReadByte(root, file, s);
    if (h < 0) break;
    if (h <= 127) {
      count = h + 1;
      for (INT i = dc; i < dc + count; i++) {
        int b = ReadByte(root, file, s);
        // Leaves only the copying loop: dc still moves on by the full count, so a run of 10 cut
        // off after 3 bytes advances DC by 10.
        if (b < 0) break;
        // Tested after the read, because the procedure's put fails only once rn has fetched the
        // byte. With len 4 and length byte 5, four bytes are stored, the fifth is consumed, and
        // rangecheck leaves DC 0 and BC 6.
        if (static_cast<CARD>(i) >= len) overrun(dc);
        out[i] = static_cast<uint8_t>(b);
      }
    } else {
      // 255 gives 2 copies, 254 gives 3 and 128 gives 129.
      count = (h ^ 255) + 2;
      int p = ReadByte(root, file, s);
      // Leaves the outer loop: BC keeps this run's count, but DC is not advanced and pp keeps its
      // earlier value.
      if (p < 0) break;
      repeat = p;
      for (INT i = dc; i < dc + count; i++) {
        if (static_cast<CARD>(i) >= len) overrun(dc);
        out[i] = static_cast<uint8_t>(p);
      }
    }
    dc += count;
  }
  DefInt(root, n->DC, dc);
  DefInt(root, n->BC, count);
  if (repeat >= 0) DefInt(root, n->pp, repeat);
  return bytestr;
}

PS2Object Unpack(PS2Root root, REF data) {
  PI::Push(root, UnpackBuffer(root, static_cast<UnpackNames>(data)));
  return PS2Object{};
}

// Runs the unpack decoder, then replaces each byte c of bytestr by the three palette bytes from 3
// * c on. The whole of bytestr is expanded, as forall does, even where the data ended early and
// older bytes remain.
PS2Object Read8(PS2Root root, REF data) {
  auto *n = static_cast<UnpackNames>(data);
  bool noted = false;
  PS2Object result{};
  ZM::Catch(
      [&] {
        PS2Object pal = LoadString(root, Name(root, "pal")), rgbstr = LoadString(root, Name(root, "rgbstr"));
        PS2Object bytestr = UnpackBuffer(root, n);
        const uint8_t *in = Length(bytestr) == 0 ? nullptr : PI::StringBytes(bytestr);
        const uint8_t *p = Length(pal) == 0 ? nullptr : PI::StringBytes(pal);
        uint8_t *out = Length(rgbstr) == 0 ? nullptr : PI::StringBytes(rgbstr);
        CARD f = 0;
        for (CARD i = 0; i < Length(bytestr); i++) {
          CARD c = in[i];
          // Tests the last of the three bytes: a palette of 48 bytes allows c = 15, which ends at
          // 47, and rejects c = 16, which would end at 50.
          if (3 * c + 2 >= Length(pal)) {
            Note("slick-read8", Rope::FromCString("c3+2 >= pal.length"));
            // The procedure has defined rgb_ind for the triples already written when it fails, so
            // the same value is left here before the error.
            DefInt(root, Name(root, "rgb_ind"), static_cast<INT>(f));
            PI::RangeCheck();
          }
          if (f + 2 >= Length(rgbstr)) {
            Note("slick-read8", Rope::FromCString("ind+2 >= rgb.length"));
            DefInt(root, Name(root, "rgb_ind"), static_cast<INT>(f));
            PI::RangeCheck();
          }
          out[f] = p[3 * c];
          out[f + 1] = p[3 * c + 1];
          out[f + 2] = p[3 * c + 2];
          f += 3;
        }
        DefInt(root, Name(root, "rgb_ind"), static_cast<INT>(f));
        result = rgbstr;
      },
      [&](const ZM::Raised &r) {
        if (!noted && r.Is(PS2Types::Error)) {
          noted = true;
          bool range = *r.ArgsOf(PS2Types::Error) == rangecheck;
          Note("slick-read8", Rope::FromCString(range ? "rangecheck" : "??"));
        }
        // The handler only leaves a debug note; rejecting passes the error on to the program
        // unchanged.
        return ZM::Reject();
      });
  // Reached only when the expansion succeeded, so an error leaves no result on the operand stack.
  PI::Push(root, result);
  return PS2Object{};
}

UnpackNames MakeNames(PS2Root root) {
  UnpackNames n = ZM::New<UnpackNamesRep>();
  n->DC = Name(root, "DC");
  n->BC = Name(root, "BC");
  n->s = Name(root, "s");
  n->bytestr = Name(root, "bytestr");
  n->pp = Name(root, "pp");
  return n;
}

// Answers the native operator, or proc itself when the driver's strings do not fit.
PS2Object UnpackMaker(PS2Root root, SlickShapes::Pattern, PS2Object proc) {
  PS2Object answer = proc;
  ZM::Catch(
      [&] {
        PS2Object s = LoadString(root, Name(root, "s")), bytestr = LoadString(root, Name(root, "bytestr"));
        // ReadByte takes one byte for each call, which holds only for an s of length 1.
        if (Length(s) == 1 && Length(bytestr) > 0) {
          Note("PS2SlickUnpackImpl", Rope::FromCString("PSCRIPT unpack detected"));
          answer = PI::MakeOperPlus(Txt("slick-unpack"), ZM::ProcOf<&Unpack>(), MakeNames(root));
        }
      },
      [&](const ZM::Raised &r) { return r.Is(PS2Types::Error) ? ZM::UnwindWith(0) : ZM::Reject(); });
  // A PostScript error here, such as s being undefined, only means no replacement: answer is still
  // proc. Other signals pass through.
  return answer;
}

PS2Object Read8Maker(PS2Root root, SlickShapes::Pattern spec, PS2Object proc) {
  PS2Object u = UnpackMaker(root, spec, proc);
  // UnpackMaker declined, so read8 stays a procedure too; otherwise its names record is reused
  // below.
  if (TypeOf(u) != operPlusType) return proc;
  Note("PS2SlickUnpackImpl", Rope::FromCString("PSCRIPT read8 detected"));
  return PI::MakeOperPlus(Txt("slick-read8"), ZM::ProcOf<&Read8>(), static_cast<OperPlusRep *>(u.ref)->clientData);
}

using SlickShapes::Bind;

void Start() {
  SlickShapes::Binding tail = nullptr;
  const char *const ops[] = {"ifelse", "exit", "pop", "get", "readhexstring", "currentfile"};
  // These six are the operators kRn writes as plain names; binding each to its // form makes the
  // template match a procedure that holds the operators themselves.
  for (const char *op : ops) tail = Bind(op, (std::string("//") + op).c_str(), tail);
  tail = Bind("rn", kRn, tail);
  // The bindings form a chain: unpack builds on rn and the operators, and read8 on unpack's chain,
  // since its body calls unpack.
  SlickShapes::Binding unpackBindings = Bind("unpack", kUnpack, tail);
  SlickShapes::Pattern unpack = SlickShapes::NewPattern(kUnpackMain, unpackBindings);
  SlickShapes::Pattern read8 = SlickShapes::NewPattern(kRead8Main, Bind("read8", kRead8, unpackBindings));
  auto atom = [](const char *a) { return Atom::MakeAtom(Rope::FromCString(a)); };
  PS2Slick::Register(unpack, &UnpackMaker, {atom("colorimage"), atom("image"), atom("imagemask")});
  PS2Slick::Register(read8, &Read8Maker, {atom("colorimage"), atom("image")});
}
// Holds back the building and registering of the patterns until Ensure is called, which the
// module's run procedure does.
ZM::LazyStart start{&Start};

}  // namespace

}  // namespace PS2SlickUnpack

extern "C" void ZM_install_PS2SlickUnpackImpl() { ZM::DeclareProgram("PS2SlickUnpackImpl", {}); }
extern "C" void ZM_run_PS2SlickUnpackImpl() { PS2SlickUnpack::start.Ensure(); }
