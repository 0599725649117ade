// Host traps as ERRORs and SIGNALs of the faulting process.
//
// A memory fault (SIGSEGV, SIGBUS) becomes the ERROR VMError::AddressFault
// with the fault address, an interrupt becomes Aborted, any other trap the
// SIGNAL PosixSignal::SystemSignal with its signal number.  So a catch phrase
// around code that may fault takes the fault like any ERROR:
//
//     if (ZM::Catches(VMError::AddressFault, [&] { v = *p; })) ...
//
// A fault is raised on the faulting thread's own stack, never inside the host
// signal handler: the kernel's handler records it and redirects the thread,
// which then takes the trap as if the faulting instruction had called the
// kernel, and the shared signal action below raises the ERROR there.  Only a
// trap whose faulting instruction lies in the program's own code is turned
// into an ERROR: the raise unwinds through the faulting frame (all code is
// built with -fnon-call-exceptions).  A trap inside a shared library (the C
// library, the collector holding its lock) is a panic, and so is one inside
// the kernel's system critical section.  A fault in a thread's guard region
// is a stack overflow: the kernel opens the guard and the overflow is
// reported by a notifier process.
// Integer division is checked explicitly by module code, never by trap.
#pragma once

#include <cstdint>

#include "RuntimeError.h"

namespace VMError {
struct AddressArgs {
  void *address;
};
inline ZM::ErrorOf<AddressArgs> AddressFault{"VM.AddressFault"};
inline ZM::Error WriteProtectFault{"VM.WriteProtectFault"};
}  // namespace VMError

namespace PosixSignal {
// {signal number, the trap record's second word, 0, 0}
struct SystemSignalArgs {
  int32_t signal;
  uintptr_t code;
  uintptr_t zero[2];
};
inline ZM::SignalOf<SystemSignalArgs> SystemSignal{"SystemSignal"};
}  // namespace PosixSignal

// Kernel signal numbers the trap path uses.
constexpr int ZM_KSIG_FPE = 3;
constexpr int ZM_KSIG_ILL = 5;
constexpr int ZM_KSIG_INT = 6;
constexpr int ZM_KSIG_SEGV = 10;  // host SIGSEGV and SIGBUS
constexpr int ZM_KSIG_ABORT = 20;

// The record handed to the trap handler: {kernel signal, 0, 0, fault address}.
struct ZM_TrapRecord {
  int32_t signal;
  uintptr_t word1, word2;
  void *address;
};
// Codes: 2 resumable signal, 3 not resumable, 1023 stack overflow.
typedef void (*ZM_TrapHandlerProc)(void *thread, int32_t code, ZM_TrapRecord *record, void *datum);
void ZM_RegisterHandler(ZM_TrapHandlerProc proc, void *datum);

// The kernel-signal action of every forked process.
void ZM_SharedSigHandlerForEverything(int sig, void *code, void *datum);
// The same for a trap with a known fault address.
void ZM_HandleTrap(int kernelSig, void *address, bool resumable);

// Prepares the trap path (idempotent).  In the thread world the kernel's fault
// handlers serve; a process without them (a host thread outside the world)
// gets handlers that redirect the faulting thread the same way, where the
// fault enters ZM_HandleTrap.
void ZM_InstallHostTraps();
// True when pc lies in the program's own code (not in a shared library).
bool ZM_IsOwnCode(const void *pc);

// The start of the trap-to-error module: the system signal, the handler and
// the explanations.
extern "C" void ZM_run_PosixTrapToVaskErrorImpl();
