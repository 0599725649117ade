// IPAttributes: job attributes from a master's printing instructions, and
// the "IPAttrDebug" command.
#include "IPAttributes.h"

#include <cmath>

#include "Commander.h"
#include "IO.h"
#include "IPRegister.h"
#include "InterpressInterpreter.h"
#include "RefTab.h"
#include "ZMDeclare.h"

namespace IPAttributes {
namespace {

using namespace IPInterpreter;
using DecomposerRegistry::Val;
using DecomposerRegistry::ValTag;

// The name is kept in the record as well as being the table's key, so the enumeration can work
// from the record alone.
struct EntryRep {
  Atom::ATOM name;
  Conversion conversion;
  List::LIST path;
  static constexpr const char *kTypeString = "IPAttributes.EntryRep";
};

RefTab::Ref table;
IO::STREAM debugStream = nullptr;  // the trace's stream; NIL when it is off
Atom::ATOM printVectorKey, instructionsErrorKey;

ROPE R(const char *s) { return Rope::FromCString(s); }
Atom::ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }

ValSeq One(Val v) {
  ValSeq s = DecomposerRegistry::NewValSeq(1);
  s->elements[0] = v;
  return s;
}

ROPE TextOf(const Any &value) { return RopeFromVector(VectorFromAny(value)); }

// A REAL in metres as whole millimetres; NIL when it is no number of
// millimetres a cardinal holds (a hostile size counts as absent).
BOOL Millimetres(const PropFound &f, CARD &out) {
  if (!f.found) return false;
  // Computed in double: 0.2159 m becomes 215.9 and is rounded to 216.
  const double mm = double(RealFromAny(f.value)) * 1000.0;
  // The range is checked before the cast, because converting a value that does not fit has no
  // defined result. On a false return out is left as it was.
  if (!std::isfinite(mm) || mm < 0.0 || mm > 4294967295.0) return false;
  out = CARD(std::llround(mm));
  return true;
}

// Trace output; an IO error switches the trace off.
void Trace(Rope::ProcRef<void(IO::STREAM)> write) {
  // Works on a copy, since the handler below clears debugStream. Errors other than IO::Error are
  // passed on to the caller.
  IO::STREAM s = debugStream;
  if (s == nullptr) return;
  ZM::Catch([&] { write(s); },
            [&](const ZM::Raised &r) {
              if (r.Is(IO::Error)) {
                debugStream = nullptr;
                return ZM::UnwindWith(0);
              }
              return ZM::Reject();
            });
}

// Sequences call this again for their elements, so nested values print as nested brackets; a NIL
// sequence prints as "[]".
void PutAttributeValue(IO::STREAM s, Val v) {
  if (v == nullptr) {
    IO::PutRope(s, R("NIL"));
    return;
  }
  switch (v->tag) {
    case ValTag::card: IO::Put1(s, IO::card(v->card)); break;
    case ValTag::int_: IO::Put1(s, IO::int_(v->int_)); break;
    case ValTag::bool_: IO::Put1(s, IO::boolean(v->bool_)); break;
    case ValTag::real: IO::Put1(s, IO::real(v->real)); break;
    case ValTag::time: IO::Put1(s, IO::time(v->time)); break;
    case ValTag::text: IO::PutRope(s, v->text); break;
    case ValTag::seq:
      IO::PutRope(s, R("["));
      for (CARD i = 0; v->seq != nullptr && i < v->seq->count; ++i) {
        if (i > 0) IO::PutRope(s, R(", "));
        PutAttributeValue(s, v->seq->elements[i]);
      }
      IO::PutRope(s, R("]"));
      break;
    default: IO::Put1(s, IO::refAny(v)); break;
  }
}

// The separator also stands before the first value, because the values follow the attribute's name
// in the trace: "[Plex, 2]".
void PutValues(IO::STREAM s, ValSeq seq) {
  for (CARD i = 0; seq != nullptr && i < seq->count; ++i) {
    IO::PutRope(s, R(", "));
    PutAttributeValue(s, seq->elements[i]);
  }
}

void PrintAny(IO::STREAM s, const Any &x);

// Calls PrintAny for each element, which comes back here for a nested vector. Indexes start at the
// vector's lower bound, not at 0: the numbers 7 and 8 at lower bound 5 are read from 5 and 6 and
// print as "[2: 7, 8]".
void PrintVectorTo(IO::STREAM s, Vector v) {
  VectorShape shape = Shape(v);
  IO::PutF1(s, R("[%g: "), IO::int_(shape.size));
  for (INT i = 0; i < shape.size; ++i) {
    if (i > 0) IO::PutRope(s, R(", "));
    PrintAny(s, Get(v, shape.lowerBound + i));
  }
  IO::PutRope(s, R("]"));
}

void PrintAny(IO::STREAM s, const Any &x) {
  // Settled before Type is asked, as NIL is told apart by its kind and not by a type code.
  if (x.kind == Kind::nil) {
    IO::PutRope(s, R("null"));
    return;
  }
  switch (Type(x)) {
    case TypeCode::number: {
      const Number n = x.number;
      switch (n.tag) {
        case NumberTag::unset: IO::PutRope(s, R("zero")); break;
        case NumberTag::int_: IO::PutF1(s, R("%g"), IO::int_(n.value.integer)); break;
        case NumberTag::real: IO::PutF1(s, R("%g"), IO::real(n.value.real)); break;
        case NumberTag::rational:
          // A rational keeps its numerator in the integer field, so one third prints as "(1/3)".
          IO::PutF(s, R("(%g/%g)"), IO::int_(n.value.integer), IO::int_(n.denominator));
          break;
        default: IO::PutRope(s, R("unknown Number type")); break;
      }
      break;
    }
    // The cast relies on the type code just tested: the reference of an identifier is a rope.
    case TypeCode::identifier: IO::PutRope(s, static_cast<ROPE>(x.ref)); break;
    case TypeCode::vector: PrintVectorTo(s, VectorFromAny(x)); break;
    case TypeCode::operator_: {
      Operator op = OperatorFromAny(x);
      // An operator prints as the type atom of its class; a missing operator or class gives a NIL
      // atom instead of a bad access.
      IO::PutF1(s, R("%g"), IO::atom(op != nullptr && op->klass != nullptr ? op->klass->type : nullptr));
      break;
    }
    case TypeCode::transformation: IO::PutRope(s, R("transformation")); break;
    case TypeCode::color: IO::PutRope(s, R("color")); break;
    case TypeCode::trajectory: IO::PutRope(s, R("trajectory")); break;
    case TypeCode::outline: IO::PutRope(s, R("outline")); break;
    case TypeCode::font: IO::PutRope(s, R("font")); break;
    case TypeCode::clipper: IO::PutRope(s, R("clipper")); break;
    default: IO::PutRope(s, R("unknown")); break;
  }
}

// Cons puts an element in front, so the names are taken from last to first to leave the list in
// the order written.
List::LIST Path(std::initializer_list<const char *> names) {
  List::LIST l = nullptr;
  for (auto it = std::rbegin(names); it != std::rend(names); ++it) l = List::Cons(R(*it), l);
  return l;
}

// Each call switches the trace over. Turned on, it keeps the error stream of the command that did
// so, and writes there for every later job until the next call or until an IO error occurs.
Commander::CommandResult DebugCommand(Commander::CommanderHandle cmd) {
  if (debugStream != nullptr) {
    debugStream = nullptr;
    return {nullptr, R("off")};
  }
  debugStream = cmd->err;
  return {nullptr, R("on")};
}

void Start() {
  // The table has to exist before the first RegisterAttr below stores into it. RegisterAttr also
  // calls start.Ensure while this procedure is running, so LazyStart must accept that nested call.
  table = RefTab::Create(57, nullptr, nullptr);
  printVectorKey = A("PrintVector");
  instructionsErrorKey = A("PrintingInstructionsError");
  // Two names make two lookups: the first finds a vector, the second finds the value in it.
  RegisterAttr(A("SenderName"), &GenericString, Path({"standard/jobAttributes", "jobSender"}));
  RegisterAttr(A("RecipientName"), &GenericString, Path({"standard/jobAttributes", "jobRecipient"}));
  RegisterAttr(A("DocumentName"), &GenericString, Path({"docName"}));
  RegisterAttr(A("DocumentDate"), &GenericString, Path({"docCreationDate"}));
  RegisterAttr(A("Priority"), &GenericCard, Path({"standard/jobAttributes", "jobPriority"}));
  RegisterAttr(A("Plex"), &Plex, Path({"plex"}));
  RegisterAttr(A("Staple"), &Staple, Path({"finishing"}));
  // Both shifts use the same conversion and differ only in the path.
  RegisterAttr(A("ImageShiftHorizontal"), &ImageShift, Path({"xImageShift"}));
  RegisterAttr(A("ImageShiftVertical"), &ImageShift, Path({"yImageShift"}));
  RegisterAttr(A("AccountInfo"), &GenericString, Path({"jobAccountName"}));
  RegisterAttr(A("Media"), &Media, Path({"media"}));
  RegisterAttr(A("DocEndMessage"), &GenericString, Path({"docEndMessage"}));
  Commander::Register(R("IPAttrDebug"), ZM::ProcOf<&DebugCommand>(), nullptr, nullptr, true);
}
ZM::LazyStart start{&Start};

}  // namespace

void RegisterAttr(Atom::ATOM name, Conversion conversion, List::LIST path) {
  start.Ensure();
  EntryRep *e = ZM::New<EntryRep>();
  e->name = name;
  e->conversion = conversion;
  e->path = path;
  // The atom is the key, so registering a name again replaces its record. The path list is stored
  // without copying it, so a caller must not change it afterwards.
  RefTab::Store(table, name, e);
}

void MapRegisteredAttributes(Rope::ProcRef<void(Atom::ATOM name, Conversion conversion, List::LIST path)> action) {
  start.Ensure();
  RefTab::Pairs(table, [&](REF, REF v) {
    auto *e = static_cast<EntryRep *>(v);
    action(e->name, e->conversion, e->path);
    // False lets the enumeration go on to the next entry.
    return false;
  });
}

PropFound GetProp(Vector instructions, List::LIST path) {
  // This is also the answer for an empty path: not found.
  PropFound f{false, Any{}};
  Vector current = instructions;
  for (List::LIST l = path; l != nullptr; l = l->rest) {
    ROPE name = static_cast<ROPE>(l->first);
    Any key = Rope::Find(name, R("/")) >= 0 ? Any::Of(VectorFromName(name)) : Any::Of(name);
    f = IPInterpreter::GetProp(current, key);
    // Descends only after a hit that has more names behind it. If "standard/jobAttributes" is
    // missing, "jobSender" is looked up in the instructions themselves, and that last lookup alone
    // decides whether anything was found.
    if (f.found && l->rest != nullptr) current = VectorFromAny(f.value);
  }
  return f;
}

ValSeq GenericString(Atom::ATOM, Vector instructions, List::LIST path) {
  PropFound f = GetProp(instructions, path);
  if (!f.found) return nullptr;
  // Whatever is raised while the value is read as text is not handled here; IPAttr catches it for
  // each attribute.
  return One(DecomposerRegistry::MakeTextVal(TextOf(f.value)));
}

ValSeq GenericCard(Atom::ATOM, Vector instructions, List::LIST path) {
  PropFound f = GetProp(instructions, path);
  if (!f.found) return nullptr;
  return One(DecomposerRegistry::MakeCardVal(CardinalFromAny(f.value)));
}

namespace {
// Maps an identifier to a number by a list of spellings. A missing instruction, or one that is not
// an identifier, gives NIL and so no attribute.
ValSeq Choice(Vector instructions, List::LIST path,
              std::initializer_list<std::pair<std::initializer_list<const char *>, CARD>> choices) {
  PropFound f = GetProp(instructions, path);
  if (!f.found || Type(f.value) != TypeCode::identifier) return nullptr;
  ROPE id = static_cast<ROPE>(f.value.ref);
  for (const auto &c : choices)
    for (const char *name : c.first)
      if (Rope::Equal(id, R(name), false)) return One(DecomposerRegistry::MakeCardVal(c.second));
  // The instruction is there but its identifier is not in the list. That gives the largest
  // cardinal, which keeps it apart from a missing instruction.
  return One(DecomposerRegistry::MakeCardVal(4294967295u));
}
}  // namespace

ValSeq Plex(Atom::ATOM, Vector instructions, List::LIST path) {
  // The last two spellings mean the same choice, so both give 3.
  return Choice(instructions, path, {{{"simplex"}, 1}, {{"duplex"}, 2}, {{"tumbleDuplex", "duplexHeadToToe"}, 3}});
}

ValSeq Staple(Atom::ATOM, Vector instructions, List::LIST path) {
  // An explicit "none" gives the value 0, which is stored; a missing instruction stores nothing.
  return Choice(instructions, path, {{{"corner", "cornerStaple"}, 1}, {{"none", "finishingNone"}, 0}});
}

ValSeq ImageShift(Atom::ATOM, Vector instructions, List::LIST path) {
  PropFound f = GetProp(instructions, path);
  if (!f.found) return nullptr;
  Val v = ZM::New<DecomposerRegistry::ValRep>();
  v->tag = ValTag::real;
  // Scaled by 1000 like the sizes of Media, but kept as a REAL, so the sign and the fraction
  // survive: -0.0025 becomes -2.5.
  v->real = RealFromAny(f.value) * 1000.0f;
  return One(v);
}

// Gives one value for each medium in the vector, and each value is itself a sequence of five:
// width, height, name, colour and weight. An empty vector gives an empty sequence, not NIL.
ValSeq Media(Atom::ATOM, Vector instructions, List::LIST path) {
  PropFound f = GetProp(instructions, path);
  if (!f.found) return nullptr;
  Vector media = VectorFromAny(f.value);
  VectorShape shape = Shape(media);
  ValSeq out = DecomposerRegistry::NewValSeq(CARD(shape.size));
  for (INT i = 0; i < shape.size; ++i) {
    Vector m = VectorFromAny(Get(media, shape.lowerBound + i));
    auto prop = [&](const char *name) { return IPInterpreter::GetPropR(m, R(name)); };
    CARD x = 216, y = 279, weight = 0;
    // Each side falls back by itself: with no usable x and a y of 0.297, the size is 216 by 297.
    if (!Millimetres(prop("mediumXSize"), x)) x = 216;
    if (!Millimetres(prop("mediumYSize"), y)) y = 279;
    PropFound name = prop("mediumName"), color = prop("color"), w = prop("weight");
    if (w.found) {
      const REAL r = RealFromAny(w.value);
      // The upper bound is exclusive because a REAL cannot hold 4294967295 exactly; the nearest
      // value is 4294967296, which no longer fits a CARD. The fraction is cut off, so 75.9 gives
      // 75, and a weight out of range stays 0.
      if (std::isfinite(r) && r >= 0.0f && r < 4294967296.0f) weight = CARD(r);
    }
    // A missing name or colour becomes an empty text, so the sequence keeps all five places.
    auto text = [](const PropFound &p) { return p.found ? IdentifierFromAny(p.value) : R(""); };
    ValSeq five = DecomposerRegistry::NewValSeq(5);
    // Readers can tell the five values apart only by their position, so this order must not
    // change.
    five->elements[0] = DecomposerRegistry::MakeCardVal(x);
    five->elements[1] = DecomposerRegistry::MakeCardVal(y);
    five->elements[2] = DecomposerRegistry::MakeTextVal(text(name));
    five->elements[3] = DecomposerRegistry::MakeTextVal(text(color));
    five->elements[4] = DecomposerRegistry::MakeCardVal(weight);
    Val v = ZM::New<DecomposerRegistry::ValRep>();
    v->tag = ValTag::seq;
    v->seq = five;
    out->elements[i] = v;
  }
  return out;
}

ROPE PrintVector(Vector v) {
  IO::STREAM s = IO::ROS();
  PrintVectorTo(s, v);
  return IO::RopeFromROS(s);
}

// Runs each registered conversion on the master's instructions and hands the answers to the job's
// setAttr. The printing of the vector and each conversion are caught separately, so one bad
// instruction does not cost the job its other attributes.
void IPAttr(DecomposerInstance instance) {
  start.Ensure();
  InterpressInterpreter::Master master = IPRegister::MasterOf(instance);
  IPSkeleton::Skeleton skeleton = IPInstructions::GetMasterSkeleton(master);
  // Leaves before the page count is set, so without a skeleton the instance is not changed here.
  if (skeleton == nullptr) return;
  Vector instructions = skeleton->instructions->vector;
  instance->pageCount = master->pages;
  DecomposerRegistry::DecomposerJob job = instance->job;
  // Tests the job, its procedures and the feedback procedure in one place, so the calls below need
  // no test of their own.
  auto feedback = [&](Atom::ATOM key, CARD severity, ROPE text) {
    if (job != nullptr && job->procs != nullptr && job->procs->feedback)
      job->procs->feedback(instance, key, severity, text);
  };
  // This flag bit sends the printed vector to the job as feedback, whether or not the trace is on.
  const BOOL verbose = job != nullptr && (job->flags & 0x02u) != 0;
  ROPE printed = nullptr;
  // The vector is printed only when somebody wants it, since that reads every element and may
  // raise errors.
  if (verbose || debugStream != nullptr) {
    // Reports made while the vector is read (a compressed pixel vector of
    // bad data) are dropped here; a vector that cannot be read is not
    // printed.
    ZM::Catch([&] { printed = PrintVector(instructions); },
              [&](const ZM::Raised &r) {
                if (r.ArgsOf(ImagerError::Warning) != nullptr) return ZM::Resume();
                // A report with a level other than 0 lets the printing continue; level 0 ends it
                // and leaves printed NIL.
                if (const ErrorReport *e = r.ArgsOf(ErrorSignal)) return e->level != 0 ? ZM::Resume() : ZM::UnwindWith(0);
                if (r.ArgsOf(ImagerError::Error) != nullptr || r.Is(MasterErrorUnwind)) return ZM::UnwindWith(0);
                return ZM::Reject();
              });
  }
  if (printed != nullptr) {
    if (verbose) feedback(printVectorKey, 0, printed);
    Trace([&](IO::STREAM s) {
      IO::PutRope(s, printed);
      IO::PutRope(s, R("\n"));
    });
  }
  MapRegisteredAttributes([&](Atom::ATOM name, Conversion conversion, List::LIST path) {
    // Answer and failure are fresh for each attribute. If both are still NIL after the conversion,
    // the attribute is skipped without a message.
    ValSeq answer = nullptr;
    ROPE failure = nullptr;
    ZM::Catch([&] { answer = conversion(name, instructions, path); },
              [&](const ZM::Raised &r) {
                if (const ErrorReport *e = r.ArgsOf(ErrorSignal)) {
                  // The same rule as for printing: other levels resume the conversion, while level
                  // 0 ends it and its explanation becomes the failure text.
                  if (e->level != 0) return ZM::Resume();
                  failure = e->explanation;
                  return ZM::UnwindWith(0);
                }
                // No failure text is set here, so the attribute is passed over without feedback.
                if (r.Is(MasterErrorUnwind)) return ZM::UnwindWith(0);
                // A compressed pixel vector of bad data read as a value.
                if (r.ArgsOf(ImagerError::Warning) != nullptr) return ZM::Resume();
                if (const ImagerError::ErrorDesc *e = r.ArgsOf(ImagerError::Error)) {
                  // A text is needed even when the error brings none, because a NIL failure is
                  // taken below to mean that nothing failed.
                  failure = e->explanation != nullptr ? e->explanation : R("Imager error");
                  return ZM::UnwindWith(0);
                }
                return ZM::Reject();
              });
    if (failure != nullptr) {
      // The path is added name by name, so the message for SenderName ends in "while processing
      // printing instruction standard/jobAttributes jobSender".
      ROPE text = Rope::Concat(failure, R(" while processing printing instruction"));
      for (List::LIST l = path; l != nullptr; l = l->rest)
        text = Rope::Concat(text, Rope::Concat(R(" "), static_cast<ROPE>(l->first)));
      // Sent with severity 1, where the printed vector above goes out with 0.
      feedback(instructionsErrorKey, 1, text);
      Trace([&](IO::STREAM s) {
        IO::PutRope(s, text);
        IO::PutRope(s, R("\n"));
      });
      return;
    }
    // Without an answer setAttr is not called, so a value the job already has stays in force.
    if (answer == nullptr) return;
    // Must come before setAttr, because the trace asks the job for the old value to print it after
    // "was".
    Trace([&](IO::STREAM s) {
      IO::PutF1(s, R("[%g"), IO::atom(name));
      PutValues(s, answer);
      IO::PutRope(s, R("]"));
      if (job != nullptr && job->procs != nullptr && job->procs->getAttr) {
        if (ValSeq old = job->procs->getAttr(job, name)) {
          IO::PutRope(s, R(" was "));
          PutValues(s, old);
        }
      }
      IO::PutRope(s, R("\n"));
    });
    // Runs whether the trace is on or off, and also after the trace has failed with an IO error.
    if (job != nullptr && job->procs != nullptr && job->procs->setAttr) job->procs->setAttr(job, name, answer);
  });
}

}  // namespace IPAttributes

extern "C" void ZM_install_IPAttributesImpl() { ZM::DeclareProgram("IPAttributesImpl", {"IPAttributes"}); }
// Fills the table and registers the command at program start; callers that come earlier trigger
// the same start through Ensure.
extern "C" void ZM_run_IPAttributesImpl() { IPAttributes::start.Ensure(); }
