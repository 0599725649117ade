// The font initialisation of a new interpreter root, as both PostScript job
// handlers run it (header only): the programs a job opens with, their run
// (each as a file over its text, under stopped) with the failure that ends
// the job when one fails, and the test of a kept root's programs against a
// job's.  What stays with each level: its installation's init files, the
// interpreter's calls, and where a root keeps its programs.
#pragma once

#include <initializer_list>
#include <string>

#include "Atom.h"
#include "IO.h"
#include "List.h"
#include "Morva.h"
#include "PFS.h"
#include "ProcessProps.h"
#include "Rope.h"
#include "RuntimeError.h"

namespace FontInit {

// The size of a host file, -1 when it cannot be read.
inline INT FileBytes(const char *name) {
  INT bytes = -1;
  (void)ZM::Catch([&] { bytes = PFS::FileInfo(PFS::PathFromRope(Rope::FromCString(name))).bytes; },
                  [](const ZM::Raised &r) { return r.Is(PFS::Error) ? ZM::UnwindWith(1) : ZM::Reject(); });
  return bytes;
}

// The program that runs an init file under its own stopped.
inline ROPE FileProgram(const char *file) {
  return Rope::FromCString(("[ {(" + std::string(file) + ") run} stopped ] pop").c_str());
}

// The programs of a job opened now: the process property
// InitPostscriptFonts (a text, or a list of texts and ropes, as the print
// command's -init gives), else the installation's init files: the first
// always, each other one when it is there (a byte or more).  With loneRope
// a rope alone is a program too (level 1); without, it is no program and
// the init files run (level 2).
inline List::LIST Programs(std::initializer_list<const char *> files, BOOL loneRope) {
  List::LIST programs = nullptr;
  REF v = ProcessProps::GetProp(Atom::MakeAtom(Rope::FromCString("InitPostscriptFonts")));
  if (ZM::IsType<Rope::TEXT>(v)) return List::Cons(Rope::FromRefText(static_cast<Rope::TEXT *>(v)), nullptr);
  if (v != nullptr && ZM::IsType<List::Cell>(v)) {
    for (List::LIST l = static_cast<List::LIST>(v); l != nullptr; l = l->rest) {
      if (ZM::IsType<Rope::TEXT>(l->first))
        programs = List::Cons(Rope::FromRefText(static_cast<Rope::TEXT *>(l->first)), programs);
      else if (l->first != nullptr && Rope::IsRope(l->first))
        programs = List::Cons(l->first, programs);
    }
    return List::DReverse(programs);
  }
  if (loneRope && v != nullptr && Rope::IsRope(v)) return List::Cons(v, nullptr);
  BOOL first = true;
  for (const char *f : files) {
    if (first || FileBytes(f) >= 1) programs = List::Cons(FileProgram(f), programs);
    first = false;
  }
  return List::DReverse(programs);
}

// What a root is made with for a job: its programs, or the atom NoFontInit
// for a diagnostic job, which runs none.
inline REF ForJob(BOOL diagnostic, List::LIST programs) {
  return diagnostic ? static_cast<REF>(Atom::MakeAtom(Rope::FromCString("NoFontInit"))) : programs;
}

// Whether two roots' initialisations (ForJob's) are the same: the same
// programs, text for text, or the same atom.
inline BOOL Same(REF a, REF b) {
  if (!ZM::IsType<List::Cell>(a) || !ZM::IsType<List::Cell>(b)) return a == b;
  List::LIST x = static_cast<List::LIST>(a), y = static_cast<List::LIST>(b);
  for (; x != nullptr && y != nullptr; x = x->rest, y = y->rest)
    if (!Rope::Equal(static_cast<ROPE>(x->first), static_cast<ROPE>(y->first), true)) return false;
  return x == nullptr && y == nullptr;
}

// Runs one program in the root of in, a level's interpreter:
//   in.PushFile(text)  pushes an executable file reading text;
//   in.Exec(chars)     executes a PostScript text;
//   in.ExecBool(chars) executes one and pops its boolean (FALSE for anything else);
//   in.ExecChars(chars) executes one and pops its string's characters ("" for anything else).
// NIL when it ended normally, else its error by name, the job's failure.
// Nothing of it reaches an uncaught stop.
template <class Interp>
ROPE RunProgram(Interp &in, ROPE program) {
  in.PushFile(program);
  if (!in.ExecBool("stopped")) return nullptr;
  if (!in.ExecBool("{ $error /newerror get } stopped { false } if"))
    return Rope::FromCString("PostScript init failed: stop");
  const std::string name =
      in.ExecChars("{ $error /errorname get dup length string cvs } stopped { (unknown error) } if");
  const std::string command = in.ExecChars(
      "{ $error /command get dup type dup /nametype eq exch /stringtype eq or { dup length string cvs } "
      "{ 128 string cvs } ifelse } stopped { (unknown) } if");
  return IO::PutFR(Rope::FromCString("PostScript init failed: %g; OffendingCommand: %g"),
                   IO::rope(Rope::FromCString(name.c_str())), IO::rope(Rope::FromCString(command.c_str())));
}

// Runs programs in order: NIL when every one ran; else the failure of the
// first that failed (the rest are not run).
template <class Interp>
ROPE Run(Interp &in, List::LIST programs) {
  ROPE failure = nullptr;
  for (List::LIST l = programs; l != nullptr && failure == nullptr; l = l->rest)
    failure = RunProgram(in, static_cast<ROPE>(l->first));
  // An init file that failed inside its stopped (a missing file) leaves its
  // error recorded: the first job's plain stop or quit would report it.
  in.Exec("$error /newerror false put");
  return failure;
}

}  // namespace FontInit
