// Native replacements for a printer driver's image procedures: `unpack`,
// which decodes one row of run-length coded hexadecimal data from the
// current file into bytestr, and `read8`, which also expands the row's
// palette indexes to RGB through pal.  When an image operator is handed
// { unpack } (image, imagemask) or { read8 } (colorimage) while those names
// hold the driver's own procedures, recognition replaces the procedure by an
// operator with value that does the same work with the same results: the
// strings, DC, BC, pp and rgb_ind, and the same errors at the same point.
// The operators keep the names, not the strings, so later redefinitions are
// followed.

#include "PSSlickUnpack.h"

#include "Atom.h"
#include "List.h"
#include "PSDebug.h"
#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "PSPrivate.h"
#include "PSSlick.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PSSlickUnpackImpl {

namespace {

using namespace PSPrelude;

ROPE R(const char *s) { return Rope::FromCString(s); }

struct UnpackDataRep {
  PSObject dc, bc, s, bytestr, pp;
  static constexpr const char *kTypeString = "PSSlickUnpackImpl.UnpackDataRep";
};
using UnpackData = UnpackDataRep *;
struct Read8DataRep {
  UnpackData unpack;
  PSObject pal, rgbInd, rgbstr;
  static constexpr const char *kTypeString = "PSSlickUnpackImpl.Read8DataRep";
};
using Read8Data = Read8DataRep *;

// The driver's run-length procedure and its palette procedure, as its
// prolog defines them with the operators bound.
const char *const kUnpackText =
    "\n{ /DC 0 //def\n/BC 0 //def\n{ DC bytestr //length //ge { //exit } //if\nrn /BC //exch //def\nBC 127 //le\n"
    "{ /BC BC 1 //add //def\nDC 1 DC BC //add 1 //sub { bytestr //exch rn //put } //for\n}\n"
    "{ /BC BC 255 //xor 2 //add //def\nrn /pp //exch //def\nDC 1 DC BC //add 1 //sub { bytestr //exch pp //put } //for\n}\n"
    "//ifelse\n/DC DC BC //add //def\n}\n//loop\nbytestr\n}";
const char *const kRead8Text =
    "\n{ unpack\n/rgb_ind 0 //def\n{\n3 //mul pal //exch 3 //getinterval\nrgbstr //exch rgb_ind //exch //putinterval\n"
    "/rgb_ind rgb_ind 3 //add //def\n} //forall\nrgbstr\n}";

PSObject Name(Root root, const char *s) { return PI::NameFromChars(root, s, CARD(std::strlen(s))); }

// The name's value, a string with unlimited access.
PSObject LoadString(Root root, const PSObject &name) { return PI::StringFromObject(PI::Load(root, name), unlimited); }

// Any PostScript error declines.
template <class F>
bool Declines(F body) {
  return ZM::Catch(body, [](const ZM::Raised &r) { return r.Is(PSTypes::Error) ? ZM::UnwindWith(1) : ZM::Reject(); })
      .Unwound();
}

PSObject OperPlus(const char *name, OperPlusProc proc, REF value) {
  auto *rep = ZM::New<OperPlusRep>();
  rep->proc = proc;
  rep->name = PI::TextFromChars(name);
  rep->value = value;
  return MakeObject(MakeHeader(operPlusType, true), 0, rep);
}

// Notes the error on the warning spy and lets it go on.
template <class F>
void NotingErrors(const char *what, F body) {
  (void)ZM::Catch(body, [what](const ZM::Raised &r) {
    if (const ErrorCode *code = r.ArgsOf(PSTypes::Error))
      PSDebug::NoteEvent(R(what), R(*code == rangecheck ? "rangecheck" : "??"));
    return ZM::Reject();
  });
}

// DC, BC and pp are defined where the driver's procedure defines them, and
// the operands it would leave are left: the operands of a put past the end
// of bytestr when it raises, and the string and index of a literal run that
// the data cut short (its rn exits only the inner for loop).
void RunUnpack(Root root, UnpackData d) {
  PSPrivate::CalcCurrentFile(root);
  const PSObject f = root->currentFile;
  const PSObject s = LoadString(root, d->s);
  const PSObject bytestr = LoadString(root, d->bytestr);
  const CARD n = Length(bytestr);
  auto def = [&](const PSObject &name, CARD v) { PI::Def(root, name, PI::ObjectFromInt(INT(v))); };
  def(d->dc, 0);
  def(d->bc, 0);
  CARD dc = 0;
  auto read = [&](CARD &byte) {
    PI::ReadResult r = PI::ReadHexString(root, f, s);
    if (!r.full) return false;
    byte = PI::StringGet(s, 0);
    return true;
  };
  auto put = [&](CARD pos, CARD v) {
    if (pos >= n) {
      PI::Push(root, bytestr);
      PI::PushInt(root, INT(pos));
      PI::PushInt(root, INT(v));
      PI::RangeCheck();
    }
    PI::StringPut(root, bytestr, pos, v);
  };
  while (dc < n) {
    CARD b = 0, bc = 0;
    if (!read(b)) break;
    if (b > 127) {
      bc = 257 - b;
      def(d->bc, bc);
      CARD v = 0;
      if (!read(v)) break;
      def(d->pp, v);
      for (CARD i = 0; i < bc; i++) put(dc + i, v);
    } else {
      bc = b + 1;
      def(d->bc, bc);
      for (CARD i = 0; i < bc; i++) {
        CARD v = 0;
        if (!read(v)) {
          PI::Push(root, bytestr);
          PI::PushInt(root, INT(dc + i));
          break;
        }
        put(dc + i, v);
      }
    }
    dc += bc;
    def(d->dc, dc);
  }
  PI::Push(root, bytestr);
}

PSObject Unpack(Root root, REF value) {
  NotingErrors("slick unpack", [&] { RunUnpack(root, static_cast<UnpackData>(value)); });
  return PSObject{};
}

PSObject Read8(Root root, REF value) {
  auto *d = static_cast<Read8Data>(value);
  NotingErrors("slick Read8", [&] {
    RunUnpack(root, d->unpack);
    const PSObject row = PI::PopString(root, readOnly);
    const PSObject rgbstr = LoadString(root, d->rgbstr);
    const PSObject pal = LoadString(root, d->pal);
    const CARD palLength = Length(pal), rgbLength = Length(rgbstr);
    CARD o = 0;
    for (CARD i = 0, n = Length(row); i < n; i++) {
      const CARD v = 3 * CARD(PI::StringGet(row, i));
      if (v + 2 >= palLength) {
        PI::Def(root, d->rgbInd, PI::ObjectFromInt(INT(o)));
        PI::Push(root, pal);
        PI::PushInt(root, INT(v));
        PI::PushInt(root, 3);
        PI::RangeCheck();
      }
      // rgbstr may have been redefined shorter since the procedure was
      // replaced: putinterval's rangecheck and operands, never a store past
      // its end.
      if (o + 3 > rgbLength) {
        PI::Def(root, d->rgbInd, PI::ObjectFromInt(INT(o)));
        PI::Push(root, rgbstr);
        PI::PushInt(root, INT(o));
        PI::Push(root, PI::StringGetInterval(pal, INT(v), 3));
        PI::RangeCheck();
      }
      const uint8_t *p = PI::StringBytes(pal) + v;
      uint8_t *q = PI::StringBytes(rgbstr) + o;
      q[0] = p[0], q[1] = p[1], q[2] = p[2];
      o += 3;
    }
    PI::Def(root, d->rgbInd, PI::ObjectFromInt(INT(o)));
    PI::Push(root, rgbstr);
  });
  return PSObject{};
}

UnpackData MakeUnpackData(Root root) {
  UnpackData d = ZM::New<UnpackDataRep>();
  d->dc = Name(root, "DC"), d->bc = Name(root, "BC"), d->s = Name(root, "s");
  d->bytestr = Name(root, "bytestr"), d->pp = Name(root, "pp");
  return d;
}

PSObject UnpackMaker(Root root, SlickShapes::Pattern, PSObject procedure) {
  PSObject result = procedure;
  (void)Declines([&] {
    const PSObject s = LoadString(root, Name(root, "s"));
    const PSObject bytestr = LoadString(root, Name(root, "bytestr"));
    if (Length(s) != 1 || Length(bytestr) == 0) return;
    PSDebug::NoteEvent(R("PSSlickUnpackImpl"), R("PSCRIPT unpack detected"));
    result = OperPlus("slick-unpack", ZM::ProcOf<&Unpack>(), MakeUnpackData(root));
  });
  return result;
}

PSObject Read8Maker(Root root, SlickShapes::Pattern, PSObject procedure) {
  PSObject result = procedure;
  (void)Declines([&] {
    const PSObject s = LoadString(root, Name(root, "s"));
    const PSObject pal = LoadString(root, Name(root, "pal"));
    const PSObject bytestr = LoadString(root, Name(root, "bytestr"));
    const PSObject rgbstr = LoadString(root, Name(root, "rgbstr"));
    if (Length(rgbstr) < 3 * Length(bytestr) || Length(s) != 1 || Length(bytestr) == 0 || Length(pal) <= 5) return;
    const StringBody *body = PI::StringBodyOf(pal);
    if (PI::StringBodyOf(rgbstr) == body || PI::StringBodyOf(s) == body || PI::StringBodyOf(bytestr) == body) return;
    PSDebug::NoteEvent(R("PSSlickUnpackImpl"), R("PSCRIPT read8 detected"));
    Read8Data d = ZM::New<Read8DataRep>();
    d->unpack = MakeUnpackData(root);
    d->pal = Name(root, "pal"), d->rgbInd = Name(root, "rgb_ind"), d->rgbstr = Name(root, "rgbstr");
    result = OperPlus("slick-read-8", ZM::ProcOf<&Read8>(), d);
  });
  return result;
}

using SlickShapes::Bind;

SlickShapes::Binding UnpackBindings() {
  SlickShapes::Binding b = nullptr;
  // Built from the last binding to the first.
  for (const char *op : {"ifelse", "exit", "pop", "get", "readhexstring", "currentfile"}) {
    std::string t = std::string("//") + op;
    b = Bind(op, t.c_str(), b);
  }
  b = Bind("rn", "{ currentfile s readhexstring { 0 get } { pop exit } ifelse }", b);
  return Bind("unpack", kUnpackText, b);
}

List::LIST Kinds(std::initializer_list<const char *> names) {
  List::LIST l = nullptr;
  for (const char *n : names) l = List::Cons(Atom::MakeAtom(R(n)), l);
  return l;
}

void Start() {
  PSSlick::Register(SlickShapes::NewPattern("{ unpack }", UnpackBindings()), &UnpackMaker, Kinds({"image", "imagemask"}));
  PSSlick::Register(SlickShapes::NewPattern("{ read8 }", Bind("read8", kRead8Text, UnpackBindings())), &Read8Maker,
                    Kinds({"colorimage"}));
}
ZM::LazyStart start{&Start};

}  // namespace
}  // namespace PSSlickUnpackImpl

extern "C" void ZM_install_PSSlickUnpackImpl() { ZM::DeclareProgram("PSSlickUnpackImpl", {}); }
extern "C" void ZM_run_PSSlickUnpackImpl() { PSSlickUnpackImpl::start.Ensure(); }
