// The REF printer: printers per type code and fallbacks, the print control
// on the process property list, the raw dump of heap objects, the %g and %h
// directives for REF ANY values, and the shell commands "RefPrint" and
// "RefTypeName".

#include <gc/gc.h>

#include <cstdint>
#include <set>

#include "Atom.h"
#include "CardTab.h"
#include "Commander.h"
#include "CommanderOps.h"
#include "Convert.h"
#include "IO.h"
#include "List.h"
#include "ProcessProps.h"
#include "RefPrint.h"
#include "RefPrintBackdoor.h"
#include "RefPrintExtras.h"
#include "RefTab.h"
#include "RefText.h"
#include "SafeStorageBackdoor.h"
#include "SymbolAccess.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace {

using RefPrint::PrintProc;
using RefPrintBackdoor::Control;
using RefPrintBackdoor::ControlRep;

ROPE R(const char *s) { return Rope::FromCString(s); }

constexpr INT kMaxRope = 32767;

extern ZM::LazyStart start;  // the module's start, at the end of this file

struct ProcBox {
  PrintProc proc;
  static constexpr const char *kTypeString = "RefPrintImpl.ProcBox";
};

ZM::MonitorLock lock;  // the registrations and the note procedure
CardTab::Ref printers;   // type code -> ProcBox
CardTab::Ref typeNames;  // type code -> ROPE
List::LIST fallbacks;    // ProcBoxes, the newest first
void (*noteRef)(REF ref);
Atom::ATOM controlKey;
IOUtils::PFCodeProc previousG, previousH;

void PutL(IO::STREAM s, const char *looks) { IO::PutF1(s, R("%l"), IO::rope(R(looks))); }
IO::Value Address(const void *p) { return IO::dcard(uint64_t(reinterpret_cast<uintptr_t>(p))); }

// The start of the heap object whose referent ref is, or NIL.
void *HeapObjectOf(const void *ref) {
  void *base = SafeStorageBackdoor::ObjectBase(ref);
  if (base == nullptr || static_cast<const char *>(ref) != static_cast<char *>(base) + ZM_REF_HEADER_BYTES)
    return nullptr;
  return base;
}

Control NewControl(INT depth, INT width, BOOL brief, PrintProc desperate) {
  Control c = ZM::New<ControlRep>();
  c->visited = RefTab::Create(17, nullptr, nullptr);
  c->depthLimit = depth;
  c->widthLimit = width;
  c->brief = brief;
  c->desperate = desperate;
  ZM::MonitorGuard g(lock);
  c->noteRef = noteRef;
  return c;
}

// Runs inner with c on the process property list (unless it is there).
template <class F>
void WithControl(Control c, F &&inner) {
  if (ProcessProps::GetProp(controlKey) == c) {
    inner();
    return;
  }
  ProcessProps::AddPropList(List::PutAssoc(controlKey, c, nullptr), inner);
}

// ---- the printers ----
BOOL ATOMPrinter(IO::STREAM s, REF ref) {
  IO::PutF1(s, R("$%g"), IO::rope(Atom::GetPName(static_cast<Atom::ATOM>(ref))));
  return true;
}

BOOL REFLongNumberPrinter(IO::STREAM s, REF ref) {
  IO::PutF1(s, R("lc[%08xH]"), IO::card(*static_cast<CARD *>(ref)));
  return true;
}

BOOL ROPEPrinter(IO::STREAM s, REF ref) {
  ROPE r = static_cast<ROPE>(ref);
  INT width = RefPrintBackdoor::GetWidthLimit();
  IO::PutChar(s, '"');
  for (INT i = 0; i < Rope::Size(r); i++) {
    if (i == width) {
      IO::PutRope(s, R("..."));
      break;
    }
    CHAR c = Rope::Fetch(r, i);
    if (c == '"' || c == '\\') IO::PutChar(s, '\\');
    IO::PutChar(s, c);
  }
  IO::PutChar(s, '"');
  return true;
}

// The layout of a text: length, maximum, then every position up to the
// maximum, the unused part after a looks switch.
void PutTextLayout(IO::STREAM s, INT length, INT maxLength, const char *chars) {
  INT width = RefPrintBackdoor::GetWidthLimit();
  IO::PutF(s, R("%g,(%g)["), IO::int_(length), IO::int_(maxLength));
  for (INT i = 0; i < maxLength; i++) {
    if (i == width) {
      IO::PutRope(s, R("..."));
      break;
    }
    if (i == length) PutL(s, "y");
    if (chars[i] != '\0') IO::PutF1(s, R("'%q"), IO::character(chars[i]));
    else IO::PutRope(s, R("0C"));
    if (i + 1 < maxLength) IO::PutChar(s, ',');
  }
  IO::PutF1(s, R("%l]"), IO::rope(R("Y")));
}

BOOL REFTEXTPrinter(IO::STREAM s, REF ref) {
  if (!ZM::IsType<Rope::TEXT>(ref)) return false;
  auto *t = static_cast<Rope::TEXT *>(ref);
  PutTextLayout(s, t->length, t->maxLength, t->text);
  return true;
}

// Lists of REF ANY.  A circular list ends when a cell printed before comes
// again ("..*"), a long one after widthLimit elements ("...").
BOOL LORAPrinter(IO::STREAM s, REF ref) {
  if (!ZM::IsType<List::Cell>(ref)) return false;
  INT width = RefPrintBackdoor::GetWidthLimit();
  std::set<uintptr_t> seen;  // cell addresses only, for the comparison
  IO::PutRope(s, R("LIST["));
  INT n = 0;
  for (List::LIST l = static_cast<List::LIST>(ref); l != nullptr; l = l->rest, n++) {
    if (n > 0) IO::PutRope(s, R(", "));
    if (!seen.insert(reinterpret_cast<uintptr_t>(l)).second) {
      IO::PutRope(s, R("..*"));
      break;
    }
    if (n == width) {
      IO::PutRope(s, R("..."));
      break;
    }
    RefPrint::PrintREF(s, l->first);
  }
  IO::PutChar(s, ']');
  return true;
}

BOOL IODesperateProc(IO::STREAM s, REF ref) {
  IO::PutF(s, R("REF (%l%016x%l)^="), IO::rope(R("b")), Address(ref), IO::rope(R("B")));
  IO::PutRope(s, RefPrintExtras::RegisteredTypeNameFromType(SafeStorage::GetCanonicalReferentType(ref)).name);
  return true;
}

void NewAndImprovedPrintRefAny(IO::STREAM s, REF ref, INT, INT, BOOL) {
  RefPrintExtras::PrintREFExtended(s, ref, -1, -1, true, &IODesperateProc);
}

// ---- the g and h directives ----
INT ParseNumber(ROPE f, INT &i) {
  INT v = -1;
  while (i < Rope::Size(f) && Rope::Fetch(f, i) >= '0' && Rope::Fetch(f, i) <= '9') {
    INT d = Rope::Fetch(f, i) - '0';
    if (v >= (2147483647 - d) / 10) return 2147483647;
    v = (v < 0 ? 0 : v) * 10 + d;
    i++;
  }
  return v;
}

void DirectiveProc(IO::STREAM s, IO::Value v, IOUtils::FormatRef f, CHAR c) {
  IOUtils::PFCodeProc previous = c == 'g' ? previousG : previousH;
  if (previous == nullptr) {
    IO::PutRope(s, R("*****"));
    return;
  }
  if (v.kind != IO::ValueKind::refAny) {
    previous(s, v, f, c);
    return;
  }
  INT i = f.index;
  if (i < Rope::Size(f.format) && (Rope::Fetch(f.format, i) == '0' || Rope::Fetch(f.format, i) == '-')) i++;
  INT width = ParseNumber(f.format, i), precision = -1;
  if (width != 2147483647 && i < Rope::Size(f.format) && Rope::Fetch(f.format, i) == '.') {
    i++;
    precision = ParseNumber(f.format, i);
  }
  IO::STREAM tos = IO::TOS();
  RefPrintExtras::PrintREFExtended(tos, v.refAny, precision, width, c == 'g', c == 'g' ? &IODesperateProc : nullptr);
  previous(s, IO::text(IO::TextFromTOS(tos)), f, c);
  IO::Close(tos);
}

}  // namespace

namespace RefPrintBackdoor {

Control GetControl() {
  start.Ensure();
  REF p = ProcessProps::GetProp(controlKey);
  if (p != nullptr && ZM::IsType<ControlRep>(p)) {
    Control c = static_cast<Control>(p);
    if (c->visited == nullptr) c->visited = RefTab::Create(17, nullptr, nullptr);
    if (c->noteRef == nullptr) {
      ZM::MonitorGuard g(lock);
      c->noteRef = noteRef;
    }
    return c;
  }
  INT depth = 2;
  if (p != nullptr && Rope::IsRope(p)) {
    ZM::Catch([&] { depth = INT(Convert::CardFromRope(static_cast<ROPE>(p), 10)); },
              [](const ZM::Raised &r) { return r.Is(Convert::Error) ? ZM::UnwindWith(1) : ZM::Reject(); });
  }
  return NewControl(depth, 120, false, &DesperatePrintReferent);
}

INT GetWidthLimit() {
  REF p = ProcessProps::GetProp(controlKey);
  return p != nullptr && ZM::IsType<ControlRep>(p) ? static_cast<Control>(p)->widthLimit : 2147483647;
}

void PrintWord(IO::STREAM s, uintptr_t word, BOOL noHeapTest) {
  if ((!noHeapTest && word != 0 && HeapObjectOf(reinterpret_cast<void *>(word)) != nullptr) || CompiledLiteral(word))
    RefPrint::PrintREF(s, reinterpret_cast<REF>(word));
  else
    IO::PutF1(s, R("%016x"), IO::dcard(uint64_t(word)));
}

BOOL DesperatePrintReferent(IO::STREAM s, REF ref) {
  void *base = HeapObjectOf(ref);
  if (base == nullptr) return false;
  size_t words = (SafeStorageBackdoor::ObjectSize(base) - ZM_REF_HEADER_BYTES) / sizeof(uintptr_t);
  size_t width = size_t(GetWidthLimit());
  const uintptr_t *w = static_cast<const uintptr_t *>(ref);
  for (size_t i = 0; i < words && i < width; i++) {
    if (i > 0) IO::PutChar(s, ' ');
    PrintWord(s, w[i], false);
  }
  return true;
}

BOOL CompiledLiteral(uintptr_t word) {
  if (word == 0 || word % sizeof(uintptr_t) != 0) return false;
  SymbolAccess::Handle h = SymbolAccess::Local();
  SymbolAccess::FetchWordResult type = SymbolAccess::FetchWord(h, word - sizeof(uintptr_t));
  if (!type.ok) return false;
  bool text = type.word == uintptr_t(ZM::TypeOf<Rope::TEXT>());
  bool rope = type.word == uintptr_t(ZM::TypeOf<Rope::RopeRep>());
  if (!text && !rope) return false;
  if (SymbolAccess::GetModuleForAddress(h, word) == nullptr) return false;
  if (rope) {
    SymbolAccess::FetchWordResult head = SymbolAccess::FetchWord(h, word);
    return head.ok && (head.word & 0x8000u) == 0;  // a flat text
  }
  return true;
}

void RegisterNoteRefProc(void (*proc)(REF ref)) {
  start.Ensure();
  ZM::MonitorGuard g(lock);
  noteRef = proc;
}

}  // namespace RefPrintBackdoor

namespace RefPrint {

void Register(PrintProc proc, ZM_TypeIndex type) {
  start.Ensure();
  ProcBox *b = ZM::New<ProcBox>();
  b->proc = proc;
  ZM::MonitorGuard g(lock);
  CardTab::Store(printers, CARD(type), b);
}

void RegisterFallback(PrintProc proc) {
  start.Ensure();
  ProcBox *b = ZM::New<ProcBox>();
  b->proc = proc;
  ZM::MonitorGuard g(lock);
  fallbacks = List::Cons(b, fallbacks);
}

void UnRegister(PrintProc proc) {
  start.Ensure();
  ZM::MonitorGuard g(lock);
  // The part of the list behind the last removed cell is shared; the part before it copied.
  List::LIST lastRemoved = nullptr;
  for (List::LIST l = fallbacks; l != nullptr; l = l->rest)
    if (static_cast<ProcBox *>(l->first)->proc == proc) lastRemoved = l;
  if (lastRemoved != nullptr) {
    List::LIST head = nullptr, tail = nullptr;
    for (List::LIST l = fallbacks; l != lastRemoved; l = l->rest) {
      if (static_cast<ProcBox *>(l->first)->proc == proc) continue;
      List::LIST c = List::Cons(l->first, nullptr);
      if (tail == nullptr) head = c;
      else tail->rest = c;
      tail = c;
    }
    if (tail == nullptr) head = lastRemoved->rest;
    else tail->rest = lastRemoved->rest;
    fallbacks = head;
  }
  std::set<CARD> doomed;
  CardTab::Pairs(printers, [&](CARD key, REF val) -> BOOL {
    if (static_cast<ProcBox *>(val)->proc == proc) doomed.insert(key);
    return false;
  });
  for (CARD k : doomed) CardTab::Delete(printers, k);
}

BOOL PrintReferent(IO::STREAM s, REF ref) {
  start.Ensure();
  CardTab::FetchResult f = CardTab::Fetch(printers, CARD(SafeStorage::GetCanonicalReferentType(ref)));
  if (f.found) return static_cast<ProcBox *>(f.val)->proc(s, ref);
  List::LIST fb;
  {
    ZM::MonitorGuard g(lock);
    fb = fallbacks;
  }
  for (; fb != nullptr; fb = fb->rest)
    if (static_cast<ProcBox *>(fb->first)->proc(s, ref)) return true;
  Control c = RefPrintBackdoor::GetControl();
  return c->desperate != nullptr ? c->desperate(s, ref) : false;
}

BOOL PrintREF(IO::STREAM s, REF ref) {
  start.Ensure();
  if (ref == nullptr) {
    IO::PutRope(s, R("NIL"));
    return true;
  }
  Control c = RefPrintBackdoor::GetControl();
  BOOL result = true;
  WithControl(c, [&] {
    // Prints the referent one level deeper, unless it was expanded before.
    auto expand = [&] {
      if (RefTab::Fetch(c->visited, ref).found) {
        IO::PutRope(s, R("..*"));
        return;
      }
      RefTab::Store(c->visited, ref, Atom::MakeAtom(R("TRUE")));
      c->depthLimit--;
      ZM::Cleanup restore([&] { c->depthLimit++; });
      result = PrintReferent(s, ref);
    };
    ZM::Catch(
        [&] {
          if (ZM::IsType<Atom::AtomRec>(ref)) {
            result = PrintReferent(s, ref);
            return;
          }
          if (c->brief) {
            IO::PutChar(s, '[');
            if (c->depthLimit == 0) IO::PutRope(s, R("..."));
            else expand();
            IO::PutChar(s, ']');
            return;
          }
          IO::PutF(s, R("(%l%016x%l)^="), IO::rope(R("b")), Address(ref), IO::rope(R("B")));
          IO::PutRope(s, RefPrintExtras::RegisteredTypeNameFromType(SafeStorage::GetCanonicalReferentType(ref)).name);
          IO::PutChar(s, '[');
          if (RefTab::Fetch(c->visited, ref).found) {
            IO::PutRope(s, R("..*"));
          } else {
            if (c->noteRef != nullptr) c->noteRef(ref);
            if (c->depthLimit < 1) IO::PutRope(s, R("..."));
            else expand();
          }
          IO::PutChar(s, ']');
        },
        [&](const ZM::Raised &r) {
          if (!r.Is(RuntimeError::Uncaught)) return ZM::Reject();
          result = false;
          return ZM::UnwindWith(1);
        });
  });
  return result;
}

}  // namespace RefPrint

namespace RefPrintExtras {

void PrintREFExtended(IO::STREAM s, REF ref, INT depthLimit, INT widthLimit, BOOL brief, PrintProc desperate) {
  start.Ensure();
  Control c = NewControl(depthLimit < 0 ? 2 : depthLimit, widthLimit < 0 ? 120 : widthLimit, brief,
                         desperate != nullptr ? desperate : &RefPrintBackdoor::DesperatePrintReferent);
  bool failed = ZM::Catch([&] { ProcessProps::AddPropList(List::PutAssoc(controlKey, c, nullptr), [&] { RefPrint::PrintREF(s, ref); }); },
                          [](const ZM::Raised &r) { return r.Is(RuntimeError::Uncaught) ? ZM::UnwindWith(1) : ZM::Reject(); })
                    .Unwound();
  if (failed) IO::PutRope(s, R("*RefPrint Failure*"));
}

ROPE RopeFromRefAny(REF ref, INT depthLimit, INT widthLimit, BOOL brief) {
  IO::STREAM ros = IO::ROS();
  PrintREFExtended(ros, ref, depthLimit, widthLimit, brief, &IODesperateProc);
  ROPE r = IO::RopeFromROS(ros);
  return Rope::Size(r) > kMaxRope ? Rope::Flatten(Rope::Substr(r, 0, kMaxRope)) : r;
}

Rope::TEXT *AppendRefAny(Rope::TEXT *text, REF ref, INT depthLimit, INT widthLimit, BOOL brief) {
  return RefText::AppendRope(text, RopeFromRefAny(ref, depthLimit, widthLimit, brief));
}

TypeName RegisteredTypeNameFromType(ZM_TypeIndex type) {
  start.Ensure();
  CardTab::FetchResult f = CardTab::Fetch(typeNames, CARD(type));
  if (f.found) {
    if (!Rope::IsRope(f.val)) return {true, R("???")};
    return {true, Rope::Flatten(static_cast<ROPE>(f.val))};
  }
  return {false, Rope::Flatten(Rope::Concat(R("TC"), Convert::RopeFromCard(CARD(type))))};
}

void RegisterWithTypeName(PrintProc proc, ZM_TypeIndex type, ROPE name) {
  start.Ensure();
  if (name != nullptr) {
    ZM::MonitorGuard g(lock);
    CardTab::Store(typeNames, CARD(type), name);
  }
  if (proc != nullptr) RefPrint::Register(proc, type);
}

}  // namespace RefPrintExtras

namespace {

const char *const kRefPrintDoc = "args: [ -d depthLimit ] [ -w widthLimit ] [ -b (brief) ] address\nPrint the referent of a REF";
const char *const kRefTypeNameDoc = "args: [type-code]\nPrint the RefPrint registered type name given a type code";

// A decimal number of up to 64 bits; false when the text is none.
bool Decimal(ROPE a, uint64_t *out) {
  if (a == nullptr || Rope::Size(a) == 0) return false;
  uint64_t v = 0;
  for (INT i = 0; i < Rope::Size(a); i++) {
    CHAR c = Rope::Fetch(a, i);
    if (c < '0' || c > '9') return false;
    uint64_t d = uint64_t(c - '0');
    if (v > (~uint64_t(0) - d) / 10) return false;
    v = v * 10 + d;
  }
  *out = v;
  return true;
}

Commander::CommandResult RefPrintCommand(Commander::CommanderHandle cmd) {
  Control c = RefPrintBackdoor::GetControl();
  ROPE a = CommanderOps::NextArgument(cmd);
  for (; a != nullptr && Rope::Size(a) > 0 && Rope::Fetch(a, 0) == '-'; a = CommanderOps::NextArgument(cmd)) {
    for (INT i = 1; i < Rope::Size(a); i++) {
      CHAR l = Rope::Lower(Rope::Fetch(a, i));
      uint64_t n = 0;
      if (l == 'b') {
        c->brief = true;
      } else if (l == 'd' || l == 'w') {
        if (!Decimal(CommanderOps::NextArgument(cmd), &n) || n > 2147483647u) CommanderOps::Fail(R(kRefPrintDoc));
        (l == 'd' ? c->depthLimit : c->widthLimit) = INT(n);
      } else {
        CommanderOps::Fail(R(kRefPrintDoc));
      }
    }
  }
  uint64_t address = 0;
  if (!Decimal(a, &address)) CommanderOps::Fail(R(kRefPrintDoc));
  PutL(cmd->out, "f");
  bool unwound = true;
  ZM::Cleanup end([&] {
    if (unwound) IO::PutF1(cmd->out, R("%l\n"), IO::rope(R("FSBY")));
  });
  WithControl(c, [&] { RefPrintBackdoor::PrintWord(cmd->out, uintptr_t(address), false); });
  unwound = false;
  IO::PutF1(cmd->out, R("%l\n"), IO::rope(R("F")));
  return {};
}

Commander::CommandResult RefTypeNameCommand(Commander::CommanderHandle cmd) {
  ROPE a = CommanderOps::NextArgument(cmd);
  if (a != nullptr) {
    uint64_t code = 0;
    if (!Decimal(a, &code) || code > 2147483647u) CommanderOps::Fail(R(kRefTypeNameDoc));
    IO::PutF(cmd->out, R("TypeCode %g=%g\n"), IO::int_(INT(code)),
             IO::rope(RefPrintExtras::RegisteredTypeNameFromType(ZM_TypeIndex(code)).name));
    return {};
  }
  CardTab::Pairs(typeNames, [&](CARD key, REF) -> BOOL {
    IO::PutF(cmd->out, R("TypeCode %g=%g\n"), IO::int_(INT(key)),
             IO::rope(RefPrintExtras::RegisteredTypeNameFromType(ZM_TypeIndex(key)).name));
    return false;
  });
  return {};
}

void Start() {
  controlKey = Atom::MakeAtom(R("RefPrintControl"));
  printers = CardTab::Create(17);
  typeNames = CardTab::Create(17);
  RefPrintExtras::RegisterWithTypeName(&ATOMPrinter, ZM::TypeOf<Atom::AtomRec>(), R("ATOM"));
  RefPrintExtras::RegisterWithTypeName(&REFTEXTPrinter, ZM::TypeOf<Rope::TEXT>(), R("TEXT"));
  RefPrintExtras::RegisterWithTypeName(&ROPEPrinter, ZM::TypeOf<Rope::RopeRep>(), R("Rope.RopeRep"));
  RefPrintExtras::RegisterWithTypeName(&REFLongNumberPrinter, ZM::TypeOf<CARD>(), R("Basics.Word32"));
  RefPrint::RegisterFallback(&LORAPrinter);
  IOUtils::RegisterPrintRefAny(&NewAndImprovedPrintRefAny);
  previousG = IOUtils::SetDefaultPFCodeProc('g', &DirectiveProc);
  previousH = IOUtils::SetDefaultPFCodeProc('h', &DirectiveProc);
  Commander::Register(R("RefPrint"), ZM::ProcOf<&RefPrintCommand>(), R(kRefPrintDoc), nullptr, true);
  Commander::Register(R("RefTypeName"), ZM::ProcOf<&RefTypeNameCommand>(), R(kRefTypeNameDoc), nullptr, true);
}
ZM::LazyStart start{&Start};

}  // namespace

extern "C" void ZM_install_RefPrintImpl() {
  ZM::DeclareProgram("RefPrintImpl", {"RefPrint", "RefPrintBackdoor", "RefPrintExtras"});
}
extern "C" void ZM_run_RefPrintImpl() { start.Ensure(); }
