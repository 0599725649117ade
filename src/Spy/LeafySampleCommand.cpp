// Module LeafySampleCommand: the PC-sampling profiler (LeafyImpl.cpp) and
// commands that go with the profilers: "Spin"
// keeps a processor busy for a number of seconds, "dladdr" shows what the
// host's dynamic linker knows about code addresses (64-bit on this host).

#include <dlfcn.h>

#include <gc/gc.h>

#include <cstdint>
#include <cstring>

#include "BasicTime.h"
#include "Commander.h"
#include "CommanderOps.h"
#include "IO.h"
#include "KRT_ThCrSec.h"
#include "Process.h"
#include "SpyCommands.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace {

using Commander::CommanderHandle;
using Commander::CommandResult;

// Two shell commands are made available here, next to the ones Leafy::Start registers. The run
// step calls start.Ensure, which leads to Start, and from then on the commander calls SpinCommand
// or ProbeAddr with the command's handle. SpinCommand alternates batches of Nothing with clock
// reads and abort checks. ProbeAddr turns each address argument into a number, has Lookup ask the
// linker about it and prints the answer through Text.
ROPE R(const char *s) { return Rope::FromCString(s); }

// The spin's work: an opaque step the compiler cannot fold (unsigned, so the
// running sum wraps instead of overflowing).
__attribute__((noinline)) uint32_t Nothing(uint32_t x) {
  asm volatile("" : "+r"(x));
  return x;
}

CommandResult SpinCommand(CommanderHandle cmd) {
  // The clock is read before the arguments are parsed, so parsing counts towards the requested
  // time.
  BasicTime::Pulses start = BasicTime::GetClockPulses();
  CommanderOps::ArgumentVector argv = nullptr;
  ROPE parseError = nullptr;
  // A CommandError leaves argv null and its message in parseError, which the next test turns into
  // the command's failure; other errors are rejected here.
  ZM::Catch([&] { argv = CommanderOps::Parse(cmd); },
            [&](const ZM::Raised &r) {
              if (const CommanderOps::CommandErrorArgs *a = r.ArgsOf(CommanderOps::CommandError)) {
                parseError = a->msg;
                return ZM::UnwindWith(1);
              }
              return ZM::Reject();
            });
  if (argv == nullptr) return {Commander::Failure(), parseError};
  // Element 0 is not the operand, so size 2 means exactly one argument.
  if (argv->size != 2) return {nullptr, R("Usage: Spin <seconds>")};
  ROPE a = argv->elements[1];
  uint64_t seconds = 0;
  for (INT i = 0; i < Rope::Size(a); i++) {
    CHAR c = Rope::Fetch(a, i);
    if (c < '0' || c > '9') return {Commander::Failure(), R("Illegal syntax for number")};
    seconds = seconds * 10 + uint64_t(c - '0');
    // Testing after each digit keeps the sum small however long the argument is: at most 2147 * 10
    // + 9 before a return. The largest accepted value gives 2147000000 microseconds, still below
    // 2^31.
    if (seconds > 2147) return {Commander::Failure(), R("Can't spin accurately for that long")};
  }
  BasicTime::Pulses spin = BasicTime::MicrosecondsToPulses(CARD(seconds * 1000000u));
  uint32_t sink = 0;
  while (BasicTime::Pulses(BasicTime::GetClockPulses() - start) < spin) {
    // The clock and the abort request are looked at once per batch, so the spin can run over by
    // about one batch.
    for (uint32_t i = 0; i < 100000; i++) sink = Nothing(sink + i);
    Process::CheckForAbort();
  }
  return {};
}

// The host's answer for one address (the linker's lock is held meanwhile:
// no collection may stop this thread).
Dl_info Lookup(uintptr_t address) {
  Dl_info info;
  memset(&info, 0, sizeof info);
  GC_disable();
  KRT_ThCrSec_EnterLib(nullptr);
  if (dladdr(reinterpret_cast<void *>(address), &info) == 0) memset(&info, 0, sizeof info);
  KRT_ThCrSec_ExitLib(nullptr);
  GC_enable();
  return info;
}

ROPE Text(const char *s) {
  if (s == nullptr || s[0] == '\0') return R("??");
  char buf[256];
  // strncpy writes no terminator when the name has 255 bytes or more, hence the explicit one;
  // longer names are cut.
  strncpy(buf, s, 255);
  buf[255] = '\0';
  return R(buf);
}

CommandResult ProbeAddr(CommanderHandle cmd) {
  // The base holds until the next switch: "-d 10 -x 10" looks up 10, then 16.
  uint64_t base = 16;
  for (List::LIST l = CommanderOps::ParseToList(cmd).list; l != nullptr; l = l->rest) {
    ROPE a = static_cast<ROPE>(l->first);
    if (Rope::Equal(a, R("-d"), false)) {
      base = 10;
      continue;
    }
    if (Rope::Equal(a, R("-x"), false) || Rope::Equal(a, R("-h"), false)) {
      base = 16;
      continue;
    }
    uint64_t v = 0;
    for (INT i = 0; i < Rope::Size(a); i++) {
      CHAR c = Rope::Fetch(a, i);
      uint64_t d;
      if (c >= '0' && c <= '9') d = uint64_t(c - '0');
      else if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) {
        if (base == 10) continue;
        // Setting bit 0x20 folds upper case to lower, so 'F' and 'f' both give 15.
        d = uint64_t((c | 0x20) - 'a' + 10);
      } else {
        return {Commander::Failure(), IO::PutFR1(R("Illegal syntax for address (%g)"), IO::rope(a))};
      }
      v = v * base + d;  // modulo 2^64
    }
    Dl_info info = Lookup(uintptr_t(v));
    IO::PutF1(cmd->out, R("  %x: "), IO::dcard(v));
    IO::PutRope(cmd->out, Text(info.dli_fname));
    IO::PutChar(cmd->out, '.');
    IO::PutRope(cmd->out, Text(info.dli_sname));
    IO::PutF1(cmd->out, R(" %x"), IO::dcard(uint64_t(reinterpret_cast<uintptr_t>(info.dli_fbase))));
    IO::PutF1(cmd->out, R(" %x"), IO::dcard(uint64_t(reinterpret_cast<uintptr_t>(info.dli_saddr))));
    IO::PutChar(cmd->out, '\n');
  }
  return {};
}

void Start() {
  Leafy::Start();
  Commander::Register(R("Spin"), ZM::ProcOf<&SpinCommand>(), R("spin for a given number of seconds"), nullptr, true);
  Commander::Register(R("dladdr"), ZM::ProcOf<&ProbeAddr>(), R("invoke dladdr for a given address"), nullptr, true);
}
ZM::LazyStart start{&Start};

}  // namespace

extern "C" void ZM_install_LeafySampleCommand() {
  ZM::DeclareProgram("LeafySampleCommand", {"Leafy", "ProfilingTimer"});
}
extern "C" void ZM_run_LeafySampleCommand() { start.Ensure(); }
