// "ImagerSwitches": examine or set the 26 Imager switches by letter.

#include "ImagerSwitchesCommands.h"

#include "Commander.h"
#include "CommanderOps.h"
#include "Convert.h"
#include "ImagerSwitches.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace {

using Commander::CommanderHandle;
using Commander::CommandResult;

ROPE R(const char *s) { return Rope::FromCString(s); }

const char *const kDoc = "Set or examine the values of Imager switches";

// Chooses the print form from the run-time type of the value; a type not tested for here is left
// to refAny.
IO::Value ValueOf(REF v) {
  if (v == nullptr) return IO::rope(R("NIL"));
  if (ZM::IsType<Atom::AtomRec>(v)) return IO::atom(static_cast<ATOM>(v));
  if (ZM::IsType<INT>(v)) return IO::int_(*static_cast<INT *>(v));
  if (ZM::IsType<CARD>(v)) return IO::card(*static_cast<CARD *>(v));
  if (ZM::IsType<REAL>(v)) return IO::real(*static_cast<REAL *>(v));
  if (Rope::IsRope(v)) return IO::rope(Convert::RopeFromRope(static_cast<ROPE>(v), true));
  return IO::refAny(v);
}

// Only builds a failure result and does not leave the caller, so each use must be returned.
CommandResult Fail(const char *msg) { return {Commander::Failure(), R(msg)}; }

CommandResult SwitchesCommand(CommanderHandle cmd) {
  ROPE a = CommanderOps::NextArgument(cmd, 1);
  if (a == nullptr) {
    for (INT i = 0; i < ImagerSwitches::kCount; i++) {
      ImagerSwitches::Description d = ImagerSwitches::Describe(i);
      // Letters without a defined switch are left out of the listing.
      if (d.key == nullptr) continue;
      IO::PutF(cmd->out, R("-%g"), IO::character(CHAR('a' + i)));
      IO::PutFL(cmd->out, R(" %g = %g (default %g) %g\n"),
                {IO::atom(d.key), ValueOf(d.value), ValueOf(d.defaultValue), IO::rope(d.doc)});
    }
    return {};
  }
  // Pairs are applied one by one as they are read. If a later pair is wrong the command fails, but
  // the switches set by the earlier pairs keep their new values.
  for (; a != nullptr; a = CommanderOps::NextArgument(cmd, 1)) {
    if (Rope::Length(a) != 2 || Rope::Fetch(a, 0) != '-') return Fail(kDoc);
    CHAR letter = Rope::Lower(Rope::Fetch(a, 1));
    // Signed, so that a character below 'a' shows as negative: for -1 the index is 49 - 97 = -48
    // and is refused. For -c it is 2.
    INT index = INT(letter) - INT('a');
    if (index < 0 || index >= ImagerSwitches::kCount) return Fail(kDoc);
    ImagerSwitches::Description d = ImagerSwitches::Describe(index);
    if (d.key == nullptr) return {Commander::Failure(), Rope::Concat(R("undefined switch: "), a)};
    ROPE text = CommanderOps::NextArgument(cmd, 1);
    if (text == nullptr) return Fail(kDoc);
    // The present value decides how the text is read, except that NIL and a quoted literal are
    // tried first and fit any switch. Setting NIL therefore loses the type: 7 gives a number while
    // the switch holds an INT, but an atom once it holds NIL.
    REF value = nullptr;
    BOOL wrong = false;
    BOOL bad = ZM::Catch(
                   [&] {
                     REF cur = d.value;
                     if (Rope::Equal(text, R("NIL"), true)) value = nullptr;
                     else if (Rope::Length(text) >= 2 && Rope::Fetch(text, 0) == '"') value = Convert::RopeFromLiteral(text);
                     else if (cur == nullptr || ZM::IsType<Atom::AtomRec>(cur)) value = Atom::MakeAtom(text);
                     else if (ZM::IsType<INT>(cur)) value = ZM::New<INT>(Convert::IntFromRope(text, 8));
                     else if (ZM::IsType<CARD>(cur)) value = ZM::New<CARD>(Convert::CardFromRope(text, 8));
                     else if (ZM::IsType<REAL>(cur)) value = ZM::New<REAL>(Convert::RealFromRope(text));
                     else wrong = true;
                   },
                   [](const ZM::Raised &r) { return r.Is(Convert::Error) ? ZM::UnwindWith(0) : ZM::Reject(); })
                   .Unwound();
    // Covers both text that does not convert and a present value of a type that cannot be entered
    // as text. It comes before Set, so the switch is unchanged.
    if (bad || wrong) return Fail("Wrong value type");
    ImagerSwitches::Set(index, d.key, value);
  }
  return {};
}

void Start() {
  Commander::Register(R("ImagerSwitches"), ZM::ProcOf<&SwitchesCommand>(), R(kDoc), nullptr, true);
}
// Holds Start until the run step below calls Ensure.
ZM::LazyStart start{&Start};

}  // namespace

extern "C" void ZM_install_ImagerSwitchesCommands() { ZM::DeclareProgram("ImagerSwitchesCommands", {}); }
extern "C" void ZM_run_ImagerSwitchesCommands() { start.Ensure(); }
