// Stack traces (interface StackTrace): walks the frame-pointer chain of the
// calling thread or of another kernel thread, names each frame's procedure,
// module and loaded file through SymbolAccess, and calls a procedure per
// frame.  At a frame address fp, the word at fp is the caller's frame
// address and the word at fp + 8 the return address into the caller.
//
//     StackTrace::Trace(nullptr, [&](StackTrace::Frame f, StackTrace::FrameNames n) -> BOOL {
//       ...; return false;                       // TRUE ends the walk
//     });
//
// The shell commands "StackTrace", "ThreadsList" and "TLS" print traces and
// the kernel's threads (module StackTraceImpl); UncaughtErrorLoggerCommands
// appends a trace of every uncaught error to a log file.
#pragma once

#include <cstdint>

#include "List.h"
#include "Morva.h"
#include "Rope.h"

namespace StackTrace {

struct Frame {
  INT index;           // 0 for the innermost frame
  uintptr_t pc;        // the program counter in this frame
  uintptr_t callerSP;  // the caller's frame address (the word at sp); 0 at the outermost frame
  uintptr_t sp;        // this frame's frame address
};

struct FrameNamesRep {
  ROPE fileName;            // the loaded file of the procedure, "??" when unknown
  uintptr_t fileBase;       // 0
  uintptr_t moduleBase;     // 0
  List::LIST modules;       // one element: the module name (a ROPE) or NIL
  ROPE procName;            // the raw symbol name, "??" when unknown
  ROPE printName;           // the procedure's printed form (a C++ name without its parameters)
  ROPE fullName;            // with its parameters
  static constexpr const char *kTypeString = "StackTrace.FrameNamesRep";
};
using FrameNames = FrameNamesRep *;  // NIL: nothing known about the frame

using FrameProc = Rope::ProcRef<BOOL(const Frame &frame, FrameNames names)>;

struct ErrorArgs {
  ROPE msg;
};
inline ZM::ErrorOf<ErrorArgs> Error{"StackTrace.Error"};

// thread NIL (0): the calling thread; another kernel thread handle: that
// thread as the kernel saw it when it last gave up its processor (no frames
// when no thread has the handle).  "Address fault" when a frame cannot be read.
void Trace(void *thread, FrameProc proc);

// The names of a program counter (looked up at pc - 1 for return addresses).
FrameNames NamesOf(uintptr_t pc, bool returnAddress);

// The printed forms: a procedure's name (leading "_" and a "_P<digits>"
// suffix dropped) and a module's (cut at ".m2c.o", ".sx.o", ".o" or ".so").
ROPE ProcName(ROPE name);
ROPE ModuleName(ROPE name);

}  // namespace StackTrace

extern "C" void ZM_install_StackTraceImpl();
extern "C" void ZM_run_StackTraceImpl();
extern "C" void ZM_install_UncaughtErrorLoggerCommands();
extern "C" void ZM_run_UncaughtErrorLoggerCommands();
