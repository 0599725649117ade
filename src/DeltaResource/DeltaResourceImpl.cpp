// Resource usage around a procedure, and the commands "Delta" and
// "DeltaResource" (one procedure, uninterpreted: the rest of the line is
// the command line to measure).

#include "DeltaResource.h"

#include "BasicTime.h"
#include "Commander.h"
#include "CommanderOps.h"
#include "HostDependentSysCalls.h"
#include "IO.h"
#include "SafeStorageBackdoor.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace DeltaResource {

// Measures what a procedure costs by reading the host's usage counters, the clock and the
// collector's byte count on both sides of it. DeltaCommand reads its switches, runs the rest of
// the line inside TakeDelta, then prints the times and, if asked, the heap figures and
// PutCounters' groups. TimesBetween works on two readings alone, so it can be tried without
// running anything. GetRUsage answers all zeros when the host call returns a negative result.
RUsage GetRUsage() {
  RUsage r{};
  HostDependentSysCalls::RUsage h{};
  if (HostDependentSysCalls::GetRUsage(0, &h) >= 0)
    for (int i = 0; i < 18; i++) r.words[i] = h.words[i];
  return r;
}

void TimesBetween(const RUsage &before, const RUsage &after, Delta *d) {
  for (int k = 0; k < 2; k++) {
    // Pass 0 takes the user time from words 0 and 1, pass 1 the system time from words 2 and 3.
    INT s = after.words[2 * k] - before.words[2 * k];
    INT u = after.words[2 * k + 1] - before.words[2 * k + 1];
    REAL seconds = REAL(s) + 0.000001f * REAL(u);
    // Borrows a second to keep the microseconds in 0..999999. From 4 s 700000 to 6 s 200000, s is
    // 2 and u is -500000, which becomes 1 s 500000; the REAL above is 1.5 with or without the
    // borrow. One borrow is enough when both readings hold less than a million microseconds.
    if (u < 0) {
      u += 1000000;
      s -= 1;
    }
    if (k == 0) {
      d->user = seconds;
      d->userSeconds = s;
      d->userMicroseconds = u;
    } else {
      d->system = seconds;
      d->systemSeconds = s;
      d->systemMicroseconds = u;
    }
  }
}

Delta TakeDelta(Rope::ProcRef<void()> proc) {
  Delta d{};
  // The readings are nested: bytes outermost, then usage, then the clock next to the call. The
  // elapsed time thus leaves out the cost of the usage readings.
  uint64_t b = ZM_GCTotalByteCount();
  RUsage before = GetRUsage();
  BasicTime::Pulses t0 = BasicTime::GetClockPulses();
  proc();
  BasicTime::Pulses t1 = BasicTime::GetClockPulses();
  RUsage after = GetRUsage();
  d.bytesAllocated = ZM_GCTotalByteCount() - b;
  d.elapsed = BasicTime::PulsesToSeconds(BasicTime::Pulses(t1 - t0));
  TimesBetween(before, after, &d);
  // Words 0..3 are the times, so counter 0 is word 4 and counter 13 is word 17.
  for (int i = 0; i < 14; i++) d.counters[i] = after.words[4 + i] - before.words[4 + i];
  return d;
}

}  // namespace DeltaResource

namespace {

ROPE R(const char *s) { return Rope::FromCString(s); }

const char *const kDoc =
    "shows resource usage during the execution of the command line\n    -g   show extra GC stats\n    -v   show "
    "verbose system stats";

Commander::CommandResult DeltaCommand(Commander::CommanderHandle cmd) {
  ROPE line = cmd->commandLine != nullptr ? cmd->commandLine : R("");
  BOOL verbose = false, gc = false;
  INT i = 0, n = Rope::Size(line);
  while (i < n) {
    CHAR c = Rope::Fetch(line, i);
    if (c == ' ' || c == '\t') {
      i++;
      continue;
    }
    // The first character that is neither blank nor '-' starts the command to measure. In "-v Echo
    // -s hi" that is index 3, so "-s" is left for Echo.
    if (c != '-') break;
    // Each '-' starts again with switches turned on; a '~' reverses the sense for the letters
    // after it, up to the next '~'. "-v~g" gives verbose true and gc false. Other letters and
    // digits are passed over.
    BOOL sense = true;
    for (i++; i < n; i++) {
      CHAR g = Rope::Fetch(line, i);
      if (g == '~') sense = !sense;
      else if (g == 'v' || g == 'V') verbose = sense;
      else if (g == 'g' || g == 'G') gc = sense;
      else if ((g >= 'a' && g <= 'z') || (g >= 'A' && g <= 'Z') || (g >= '0' && g <= '9')) continue;
      else break;
    }
  }
  ROPE rest = Rope::Substr(line, i);
  uint64_t heap0 = ZM_GCHeapSize();
  INT objects0 = ZM_GCTotalObjectCount();
  REF result = nullptr;
  DeltaResource::Delta d = DeltaResource::TakeDelta([&] { result = CommanderOps::DoCommand(rest, cmd); });
  // Read before the report is written, so that printing does not count as the command's use.
  uint64_t heap1 = ZM_GCHeapSize();
  INT objects1 = ZM_GCTotalObjectCount();
  IO::STREAM out = cmd->out;
  IO::PutF1(out, R("Elapsed seconds: %5.3f"), IO::real(d.elapsed));
  IO::PutF1(out, R(", bytes allocated: %g"), IO::dcard(d.bytesAllocated));
  IO::PutF1(out, R(", utime: %5.3f"), IO::real(d.user));
  IO::PutF1(out, R(", stime: %5.3f\n"), IO::real(d.system));
  if (gc) {
    IO::PutF1(out, R("  GC heap size: %g"), IO::dcard(heap1));
    // The unsigned difference wraps when the heap shrinks; the cast makes it negative again, so
    // 100 after 300 prints as -200.
    if (heap1 != heap0) IO::PutF1(out, R(", heap size change: %g"), IO::dint(int64_t(heap1 - heap0)));
    if (objects1 != objects0) IO::PutF1(out, R(", objects allocated: %g"), IO::int_(objects1 - objects0));
    IO::PutRope(out, R("\n"));
  }
  if (verbose) DeltaResource::PutCounters(out, d);
  // The measured command's result is passed on as this command's own.
  return {result, nullptr};
}

}  // namespace

namespace DeltaResource {

void PutCounters(IO::STREAM out, const Delta &d) {
  {
    const INT *c = d.counters;  // maxrss ixrss idrss isrss minflt majflt nswap inblock outblock msgsnd msgrcv nsignals nvcsw nivcsw
    if (c[0] + c[1] + c[2] + c[3] != 0) {
      IO::PutRope(out, R("  "));
      if (c[0] != 0) IO::PutF1(out, R("maxrss: %g, "), IO::int_(c[0]));
      if (c[1] != 0) IO::PutF1(out, R("ixrss: %g, "), IO::int_(c[1]));
      // Written even when 0, because the fields before it end in a comma and the one after it
      // begins with one.
      IO::PutF1(out, R("idrss: %g"), IO::int_(c[2]));
      if (c[3] != 0) IO::PutF1(out, R(", isrss: %g"), IO::int_(c[3]));
      IO::PutRope(out, R("\n"));
    }
    if (c[4] + c[5] + c[6] != 0) {
      IO::PutF1(out, R("  minflt: %g"), IO::int_(c[4]));
      IO::PutF1(out, R(", majflt: %g"), IO::int_(c[5]));
      if (c[6] != 0) IO::PutF1(out, R(", nswap: %g"), IO::int_(c[6]));
      IO::PutRope(out, R("\n"));
    }
    if (c[7] + c[8] != 0) {
      IO::PutF1(out, R("  inblock: %g"), IO::int_(c[7]));
      IO::PutF1(out, R(", outblock: %g\n"), IO::int_(c[8]));
    }
    if (c[9] + c[10] != 0) {
      IO::PutF1(out, R("  msgsnd: %g"), IO::int_(c[9]));
      IO::PutF1(out, R(", msgrcv: %g\n"), IO::int_(c[10]));
    }
    if (c[11] + c[12] + c[13] != 0) {
      IO::PutF1(out, R("  nsignals: %g"), IO::int_(c[11]));
      IO::PutF1(out, R(", nvcsw: %g"), IO::int_(c[12]));
      IO::PutF1(out, R(", nivcsw: %g\n"), IO::int_(c[13]));
    }
  }
}

}  // namespace DeltaResource

namespace {

void Start() {
  // Both names get the same procedure, so the two commands behave alike.
  for (const char *name : {"Delta", "DeltaResource"})
    Commander::Register(R(name), ZM::ProcOf<&DeltaCommand>(), R(kDoc), nullptr, false);
}
ZM::LazyStart start{&Start};

}  // namespace

extern "C" void ZM_install_DeltaResourceImpl() { ZM::DeclareProgram("DeltaResourceImpl", {"DeltaResource"}); }
extern "C" void ZM_run_DeltaResourceImpl() { start.Ensure(); }
