// The debug spies of the level 2 interpreter and its event notes.

#include <atomic>

#include "IO.h"
#include "Imager.h"
#include "ImagerPath.h"
#include "ImagerTransformation.h"
#include "PS2Debug.h"
#include "PS2Interpreter.h"
#include "PS2Plus.h"
#include "PS2Types.h"
#include "Process.h"
#include "ProcessProps.h"
#include "ZMDeclare.h"

namespace PS2Debug {

namespace {
// Read and written without a lock: a change takes effect at the next read.
std::atomic<IO::STREAM> tokenSpy{nullptr};
std::atomic<IO::STREAM> errorSpy{nullptr};
std::atomic<IO::STREAM> warningSpy{nullptr};
std::atomic<IO::STREAM> decryptionSpy{nullptr};

// The release store pairs with the acquire loads of the getters: a thread that sees the new stream
// pointer also sees the stream's contents as they were when it was set. The result is the new spy,
// not the one it replaces.
IO::STREAM Set(std::atomic<IO::STREAM> &spy, IO::STREAM s) {
  spy.store(s, std::memory_order_release);
  return s;
}
}  // namespace

IO::STREAM GetTokenSpy() { return tokenSpy.load(std::memory_order_acquire); }
IO::STREAM SetTokenSpy(IO::STREAM s) { return Set(tokenSpy, s); }
IO::STREAM GetErrorSpy() { return errorSpy.load(std::memory_order_acquire); }
IO::STREAM SetErrorSpy(IO::STREAM s) { return Set(errorSpy, s); }
IO::STREAM GetWarningSpy() { return warningSpy.load(std::memory_order_acquire); }
IO::STREAM SetWarningSpy(IO::STREAM s) { return Set(warningSpy, s); }
IO::STREAM GetDecryptionSpy() { return decryptionSpy.load(std::memory_order_acquire); }
IO::STREAM SetDecryptionSpy(IO::STREAM s) { return Set(decryptionSpy, s); }

void NoteEvent(ROPE where, ROPE what) {
  // The spy is loaded once and kept, so a note in progress is finished on the same stream even if
  // another thread clears the spy between the test and the print.
  IO::STREAM spy = GetWarningSpy();
  if (spy == nullptr) return;
  if (what == nullptr) {
    IO::PutF1(spy, Rope::FromCString(" {%g}\n"), IO::rope(where));
  } else {
    IO::PutF(spy, Rope::FromCString(" {in %g, %g}\n"), IO::rope(where), IO::rope(what));
  }
}

IO::STREAM StdOutStream() {
  // The property may be missing or hold something that is not a stream, so its type is tested
  // before the cast; both cases answer nullptr.
  REF v = ProcessProps::GetProp(Atom::MakeAtom(Rope::FromCString("StdOut")));
  return ZM::IsType<IO::StreamRep>(v) ? static_cast<IO::STREAM>(v) : nullptr;
}

void PutDeviceBox(IO::STREAM s, SFBox b) {
  // The box goes out in two calls, the second supplying the last number and the closing brackets:
  // a box from (0,0) to (10,20) prints as "[[0,0],[10,20]]".
  IO::PutF(s, Rope::FromCString("[[%g,%g],[%g"), IO::int_(b.min.s), IO::int_(b.min.f), IO::int_(b.max.s));
  IO::PutF1(s, Rope::FromCString(",%g]]"), IO::int_(b.max.f));
}

void PutTransformation(IO::STREAM s, ImagerTransformation::TransformationRep *m) {
  if (m == nullptr) return IO::PutRope(s, Rope::FromCString("NIL"));
  IO::PutF(s, Rope::FromCString("[%g, %g, %g"), IO::real(m->a), IO::real(m->b), IO::real(m->c));
  IO::PutF(s, Rope::FromCString(", %g, %g, %g]"), IO::real(m->d), IO::real(m->e), IO::real(m->f));
}

void PutClipList(IO::STREAM s, REF clipList) {
  auto xy = [&](Vector2::VEC p, const char *after) {
    IO::PutF(s, Rope::FromCString("%g %g "), IO::real(p.x), IO::real(p.y));
    IO::PutRope(s, Rope::FromCString(after));
  };
  // The cast is not checked, so clipList must be nullptr or the head of a list of clipper items.
  // An empty list prints nothing.
  for (auto *i = static_cast<ImagerBackdoor::ClipperItemRep *>(clipList); i != nullptr; i = i->rest) {
    IO::PutRope(s, Rope::FromCString("\n  clientClipper: "));
    if (i->oddWrap) IO::PutRope(s, Rope::FromCString("oddWrap "));
    if (i->exclude) IO::PutRope(s, Rope::FromCString("exclude "));
    // An item without an outline still shows its heading and flags; only the path text is left
    // out.
    if (i->outline == nullptr) continue;
    // Lines print as moves, as the reports have always printed them.
    ImagerPath::MapOutline(
        i->outline, [&](Vector2::VEC p) { xy(p, "moveto "); }, [&](Vector2::VEC p) { xy(p, "moveto "); },
        [&](Vector2::VEC p1, Vector2::VEC p2, Vector2::VEC p3) {
          // Points come before their operator, as in PostScript, so all but the last are printed
          // with an empty suffix: a curve reads "x1 y1 x2 y2 x3 y3 curveto ".
          xy(p1, "");
          xy(p2, "");
          xy(p3, "curveto ");
        },
        [&](Vector2::VEC p1, Vector2::VEC p2, REAL r) {
          xy(p1, "");
          xy(p2, "");
          IO::PutF1(s, Rope::FromCString("%g conicto "), IO::real(r));
        },
        [&](Vector2::VEC p1, Vector2::VEC p2) {
          xy(p1, "");
          xy(p2, "arc ");
        });
  }
}

void GlobalErrorNote(ROPE why, INT data) {
  IO::STREAM spy = GetErrorSpy();
  // Without an error spy the call does nothing at all: no signal is raised, and the caller goes on
  // with its own error handling.
  if (spy == nullptr) return;
  if (why != nullptr) {
    IO::PutF(spy, Rope::FromCString(" errorSpy (why: \"%q\", data: %g)\n"), IO::rope(why), IO::int_(data));
    Process::CheckForAbort();
  }
  ZM::RaiseSignal(GlobalErrorSignal);
}

namespace {

const char *ModeName(CARD mode) {
  static const char *names[] = {"*system", "*global", "*local", "*vm??"};
  // The mask keeps the index inside the four names; mode 3 is the one shown as unknown.
  return names[mode & 3u];
}

void PutEntry(IO::STREAM s, const PS2Types::PS2Object &o) {
  IO::PutRope(s, Rope::FromCString(ModeName(PS2Types::VMClass(o))));
  IO::PutChar(s, ' ');
  if (PS2Types::TypeOf(o) == PS2Types::dictType && ZM::IsType<PS2Types::DictRep>(o.ref))
    IO::PutF(s, Rope::FromCString("#%g "), IO::card(static_cast<PS2Types::Dict>(o.ref)->word0 >> 26));
  PS2Plus::PutObj(s, o, 0x2000020u);
  IO::PutChar(s, '\n');
}

}  // namespace

// Every check comes before the first character is printed, so a state that cannot be reported
// leaves the stream untouched.
void PutStackTop(IO::STREAM s, REF state) {
  if (!ZM::IsType<PS2Types::PS2RootRep>(state)) return;
  auto *root = static_cast<PS2Types::PS2Root>(state);
  // The execution stack is read as 1-based here: the count is also the index of the top entry,
  // while the operand and dictionary stacks below are indexed from 0.
  CARD e = root->execCount;
  if (e == 0 || e > root->execStackSize) return;
  const PS2Types::PS2Object &top = root->execStack[e];
  CARD type = PS2Types::TypeOf(top);
  if (PS2Types::IsNil(top) || (type != PS2Types::operatorType && type != PS2Types::operPlusType)) return;
  // For a running operator this slot serves as its operand count, so the operands printed below
  // are entries n - 1 and n - 2, which is why fewer than two ends the report.
  INT n = root->execAux[e];
  if (n < 2) return;
  // The lookup must not raise, since this report is made for an interpreter already stopped by an
  // error. A dictionary under this name makes the heading say Lazy; anything else, absence
  // included, says Normal.
  PS2Types::PS2Object lazy =
      PS2Interpreter::LoadNoError(root, PS2Interpreter::NameFromChars(root, "normal$systemdict", 17));
  CARD level = root->saveLevel;
  // Each word packs sixteen 2-bit modes, the lowest level in the highest bits: level 17 is word 1,
  // shifted right by 28. Levels from 64 on lie past the packed words and show as mode 3.
  CARD mode = level < 64 ? (root->vmModes[level / 16] >> (30 - 2 * (level % 16))) & 3u : 3u;
  auto R = [](const char *c) { return Rope::FromCString(c); };
  IO::PutRope(s, R(PS2Types::TypeOf(lazy) == PS2Types::dictType ? "-- Lazy" : "-- Normal"));
  IO::PutF(s, R(", level: %g, vm: %g\n"), IO::card(level), IO::rope(R(ModeName(mode))));
  IO::PutF(s, R("-- ecount: %g\n"), IO::card(e));
  // The limit is written as i + 4 > e because e - 4 would wrap for a short stack of unsigned
  // count. With e = 10 it prints entries 10 to 7.
  for (CARD i = e; i >= 1 && i + 4 > e; i--) PutEntry(s, root->execStack[i]);
  IO::PutF(s, R("-- ocount: %g\n"), IO::int_(n));
  for (INT i = n - 1; i >= n - 2; i--)
    if (CARD(i) < root->opStackSize) PutEntry(s, root->opStack[i]);
  CARD d = root->dictCount;
  IO::PutF(s, R("-- dcount: %g\n"), IO::card(d));
  // At most eight, innermost first: a count of 10 prints slots 9 down to 2. The size test stands
  // in the loop condition, so a count beyond the stack's size prints no entries.
  for (CARD i = d; i >= 1 && i + 8 > d && i <= root->dictStackSize; i--) PutEntry(s, root->dictStack[i - 1]);
}

}  // namespace PS2Debug

extern "C" void ZM_install_PS2DebugImpl() { ZM::DeclareProgram("PS2DebugImpl", {"PS2Debug"}); }
extern "C" void ZM_run_PS2DebugImpl() {}
