// The debug spies of the level 2 interpreter and its event notes.

#include <atomic>

#include "IO.h"
#include "Imager.h"
#include "ImagerPath.h"
#include "ImagerTransformation.h"
#include "PS2Debug.h"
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
  IO::STREAM spy = GetWarningSpy();
  if (spy == nullptr) return;
  if (what == nullptr) {
    IO::PutF1(spy, Rope::FromCString(" {%g}\n"), IO::rope(where));
  } else {
    IO::PutF(spy, Rope::FromCString(" {in %g, %g}\n"), IO::rope(where), IO::rope(what));
  }
}

IO::STREAM StdOutStream() {
  REF v = ProcessProps::GetProp(Atom::MakeAtom(Rope::FromCString("StdOut")));
  return ZM::IsType<IO::StreamRep>(v) ? static_cast<IO::STREAM>(v) : nullptr;
}

void PutDeviceBox(IO::STREAM s, SFBox b) {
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
  for (auto *i = static_cast<ImagerBackdoor::ClipperItemRep *>(clipList); i != nullptr; i = i->rest) {
    IO::PutRope(s, Rope::FromCString("\n  clientClipper: "));
    if (i->oddWrap) IO::PutRope(s, Rope::FromCString("oddWrap "));
    if (i->exclude) IO::PutRope(s, Rope::FromCString("exclude "));
    if (i->outline == nullptr) continue;
    // Lines print as moves, as the reports have always printed them.
    ImagerPath::MapOutline(
        i->outline, [&](Vector2::VEC p) { xy(p, "moveto "); }, [&](Vector2::VEC p) { xy(p, "moveto "); },
        [&](Vector2::VEC p1, Vector2::VEC p2, Vector2::VEC p3) {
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
  if (spy == nullptr) return;
  if (why != nullptr) {
    IO::PutF(spy, Rope::FromCString(" errorSpy (why: \"%q\", data: %g)\n"), IO::rope(why), IO::int_(data));
    Process::CheckForAbort();
  }
  ZM::RaiseSignal(GlobalErrorSignal);
}

}  // namespace PS2Debug

extern "C" void ZM_install_PS2DebugImpl() { ZM::DeclareProgram("PS2DebugImpl", {"PS2Debug"}); }
extern "C" void ZM_run_PS2DebugImpl() {}
