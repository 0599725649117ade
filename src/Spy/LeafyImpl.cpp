// The PC-sampling profiler of module LeafySampleCommand: the commands
// "Leafy", "Leafy.start" and "Leafy.stop".  At the clock-tick rate the
// profiling-signal dispatcher (ProfilingTimer.h) calls this profiler, which
// stores the interrupted program counter into the current one of two
// untraced host buffers; a watcher process switches buffers, then hands
// every sampled address of the filled one to the registered clients.  The one client, the
// resource watcher, chains the addresses into sample buffers while a command
// runs, together with the resource usage of the same period; the report
// counts them per module and per procedure.

#include <dlfcn.h>
#include <ucontext.h>
#include <unistd.h>

#include <gc/gc.h>

#include "KRT_Base.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Atom.h"
#include "BasicTime.h"
#include "Commander.h"
#include "CommanderOps.h"
#include "DeltaResource.h"
#include "IO.h"
#include "KRT_ThCrSec.h"
#include "Process.h"
#include "ProfilingTimer.h"
#include "SpyCommands.h"
#include "SymbolAccess.h"
#include "ZMMonitor.h"

namespace Leafy {
namespace {

using Commander::CommanderHandle;
using Commander::CommandResult;

// Samples program counters while a command runs and prints them by module and procedure. The
// signal handler and ProfileWatcher share the host buffers through atomics, while client threads
// and the watcher meet under one monitor, where two flags tell a waiter when a full round of
// delivery has passed. A start registers the client and waits until it is active; a stop waits for
// a last delivery before it ends the watcher, and then the sample chain can be read.
// OutputFromSamples consumes that chain and puts its buffers back on the free list.
ROPE R(const char *s) { return Rope::FromCString(s); }
ROPE R(const std::string &s) { return Rope::FromCString(s.c_str()); }

constexpr int kHostSlots = 2000;
constexpr int kSlots = 2000;
constexpr REAL kDefaultThreshold = 1.0f, kVerboseFactor = 0.5f, kProcFactor = 0.1f;

// ---- the host side: the profiling signal and its two buffers ----
uintptr_t *hostBuf[2];  // kHostSlots + 1 words each, untraced
// Slots claimed in each buffer. The count may run past kHostSlots, since a sample that finds the
// buffer full still raises it before being dropped; ClearHost sets it back to zero.
std::atomic<int> hostCount[2];
std::atomic<int> hostCurrent{-1};  // -1: not sampling

// Runs in signal context, so it works with atomics, takes no lock and allocates nothing. The
// fetch_add gives handlers that run at once on several threads a slot each.
void OnProfSignal(const ucontext_t *uc) {
  int b = hostCurrent.load(std::memory_order_acquire);
  if (b < 0) return;
  int i = hostCount[b].fetch_add(1, std::memory_order_relaxed);
  if (i >= kHostSlots) return;
  uintptr_t pc = uintptr_t(uc->uc_mcontext.gregs[REG_RIP]);
  // A zero word marks the end of the samples for the watcher, so a program counter of 0 is stored
  // as 1; otherwise it would hide the samples behind it.
  reinterpret_cast<std::atomic<uintptr_t> *>(&hostBuf[b][i])->store(pc == 0 ? 1 : pc, std::memory_order_relaxed);
}

long Hertz() {
  long hz = sysconf(_SC_CLK_TCK);
  return hz > 0 ? hz : 100;
}
long Processors() { return std::clamp(long(KRT_Base_Processors()), 1L, 256L); }

void ClearHost(int b) {
  for (int i = 0; i <= kHostSlots; i++) reinterpret_cast<std::atomic<uintptr_t> *>(&hostBuf[b][i])->store(0);
  hostCount[b].store(0);
}

// Starts sampling into buffer b (or switches to it); a negative result: refused.
int LocalStartProfil(int b) {
  ClearHost(b);
  bool first = hostCurrent.load() < 0;
  // The buffer is cleared before it is published. The release store pairs with the handler's
  // acquire load, so a handler that sees b also sees the zeroed slots and count.
  hostCurrent.store(b, std::memory_order_release);
  if (!first) return 0;
  if (ProfilingTimer::AddClient(&OnProfSignal, Hertz()) != 0) {
    // Back to -1, so that a later start counts as the first one again and retries AddClient.
    hostCurrent.store(-1);
    return -1;
  }
  return 0;
}
void LocalStopProfil() {
  ProfilingTimer::RemoveClient(&OnProfSignal);
  hostCurrent.store(-1, std::memory_order_release);
}

// ---- registrations and the watcher ----
using ClientProc = void (*)(uintptr_t address, REF data);
// One client of the sampler. The watcher moves the state from 0 to 1 and from 2 to 3, at the end
// of a round; StopProfilingInternal moves it from 1 to 2. A client thread waits for the watcher's
// step by asking for rounds.
struct RegistrationRep {
  std::atomic<int> state;  // 0 new, 1 active, 2 stopping, 3 stopped
  ClientProc proc;
  REF data;
  RegistrationRep *next;
  static constexpr const char *kTypeString = "Leafy.RegistrationRep";
};
using Registration = RegistrationRep *;

// Belongs to a single run of the watcher process. Client threads keep a pointer to it, so they can
// still read how that run ended after FinishWatcher has cleared the global.
struct WatcherCell {
  std::atomic<int> state;  // 0 starting, 1 sampling, 2 stop requested, 3 finished
  static constexpr const char *kTypeString = "Leafy.WatcherCell";
};

ZM::MonitorLock lock;
// The watcher sleeps on dumpRequest and client threads on dumpDone. ProfileWatcher sets both
// timeouts before its first round.
ZM::Condition dumpRequest, dumpDone;
Registration registrations = nullptr;
WatcherCell *watcher = nullptr;
bool dumpRequested = false, dumpInProgress = false;

// Sample buffers: next, count, kSlots addresses.
struct SamplesRep {
  SamplesRep *next;
  INT count;
  uintptr_t slots[kSlots];
  static constexpr const char *kTypeString = "Leafy.SamplesRep";
};
using Samples = SamplesRep *;
// Buffers ready for reuse, linked through next and guarded by the monitor.
Samples freeList = nullptr;

Samples AllocSamplesLocked() {
  Samples s = freeList;
  if (s != nullptr) {
    freeList = s->next;
  } else {
    s = ZM::New<SamplesRep>();
  }
  s->next = nullptr;
  s->count = 0;
  // A reused buffer still holds old addresses. The report stops at a zero slot, so the whole array
  // starts out zero.
  memset(s->slots, 0, sizeof s->slots);
  return s;
}
Samples AllocSamples() {
  ZM::MonitorGuard g(lock);
  return AllocSamplesLocked();
}
void FreeSamples(Samples s) {
  ZM::MonitorGuard g(lock);
  while (s != nullptr) {
    Samples next = s->next;
    s->next = freeList;
    freeList = s;
    s = next;
  }
}

// Monitor held: lets the watcher finish a whole round after the request.
void InternalDumpAndWait() {
  // If a round is already running, dumpInProgress keeps the caller waiting through it, and
  // dumpRequested through the start of the next. The wait therefore ends after a round that began
  // later than the request.
  dumpRequested = true;
  dumpRequest.Broadcast();
  while (dumpRequested || dumpInProgress) dumpDone.Wait(lock);
}

// Closes one round and opens the next. The wait is skipped when a request is already pending;
// otherwise a request or the timeout ends it, and the timeout is what keeps the buffers switching
// when no client asks.
void FinishDumpAndWait() {
  ZM::MonitorGuard g(lock);
  dumpInProgress = false;
  dumpDone.Broadcast();
  if (!dumpRequested) dumpRequest.Wait(lock);
  dumpRequested = false;
  dumpInProgress = true;
}

// Both flags are cleared so that threads in InternalDumpAndWait leave their loop even though no
// further round will come. State 3 is set before the broadcast, so they find it when they wake.
void FinishWatcher(WatcherCell *cell) {
  ZM::MonitorGuard g(lock);
  dumpRequested = false;
  dumpInProgress = false;
  cell->state.store(3);
  dumpDone.Broadcast();
  if (watcher == cell) watcher = nullptr;
}

void ProfileWatcher(WatcherCell *cell) {
  long hz = Hertz(), n = Processors();
  // Round length in milliseconds, in integer arithmetic. With 4 processors at 100 ticks a second
  // it is (2000 / 100) / 2 = 10; with 1 processor it is 5 / 2 = 2. The max below keeps a result of
  // 0 from becoming the timeout.
  long ms = ((n * 1000 / 2) / hz) / 2;
  dumpRequest.SetTimeoutMsec(uint32_t(std::max(ms, 1L)));
  dumpDone.SetTimeoutMsec(1000);
  int filling = 0;
  if (LocalStartProfil(filling) < 0) {
    FinishWatcher(cell);
    return;
  }
  cell->state.store(1);
  while (cell->state.load() == 1) {
    FinishDumpAndWait();
    int other = 1 - filling;
    // Sampling moves to the other buffer first, so new samples go there while the filled one is
    // read. This loop runs without the monitor, which AcceptSamples needs when it allocates a
    // buffer.
    LocalStartProfil(other);
    uintptr_t *filled = hostBuf[filling];
    for (int i = 0; i < kHostSlots; i++) {
      uintptr_t a = reinterpret_cast<std::atomic<uintptr_t> *>(&filled[i])->load(std::memory_order_relaxed);
      if (a == 0) break;
      for (Registration r = registrations; r != nullptr; r = r->next) {
        // A registration in state 0 is passed over, as this buffer may hold samples from before it
        // was made. A stopping one, state 2, still receives them.
        int s = r->state.load();
        if ((s == 1 || s == 2) && r->proc != nullptr) r->proc(a, r->data);
      }
    }
    for (Registration r = registrations; r != nullptr; r = r->next) {
      int s = r->state.load();
      // States advance after the whole buffer has been handed out. A stopping client has thus had
      // its last addresses before state 3 lets StopProfilingInternal go on.
      if (s == 0) r->state.store(1);
      else if (s == 2) r->state.store(3);
    }
    filling = other;
  }
  LocalStopProfil();
  FinishWatcher(cell);
}

// Monitor held.
Registration StartProfilingInternal(ClientProc proc, REF data) {
  if (proc == nullptr) return nullptr;
  Registration r = ZM::New<RegistrationRep>();
  r->state.store(0);
  r->proc = proc;
  r->data = data;
  r->next = registrations;
  registrations = r;
  if (watcher == nullptr) {
    WatcherCell *cell = ZM::New<WatcherCell>();
    cell->state.store(0);
    watcher = cell;
    Process::Detach(ZM::Fork([cell] { ProfileWatcher(cell); }));
  }
  WatcherCell *cell = watcher;
  while (r->state.load() == 0) {
    InternalDumpAndWait();
    if (watcher != cell || cell->state.load() != 1) {
      // The watcher could not sample: unlink the registration again.
      for (Registration *p = &registrations; *p != nullptr; p = &(*p)->next)
        if (*p == r) {
          *p = r->next;
          break;
        }
      return nullptr;
    }
  }
  return r;
}

// Monitor held.
void StopProfilingInternal(Registration r) {
  WatcherCell *cell = watcher;
  if (r == nullptr || r->state.load() != 1 || cell == nullptr) return;
  // A watcher that has ended will not move the state to 3, so the loop also tests the cell.
  r->state.store(2);
  while (r->state.load() == 2 && cell->state.load() <= 1) InternalDumpAndWait();
  r->proc = nullptr;
  for (Registration *p = &registrations; *p != nullptr; p = &(*p)->next)
    if (*p == r) {
      *p = r->next;
      break;
    }
  if (cell->state.load() == 1) cell->state.store(2);
  // State 2 ends the watcher's loop, but it may be asleep, so each pass wakes it. With at most
  // four waits, each limited by the 1000 ms timeout, a slow watcher delays the caller for a few
  // seconds rather than forever.
  for (int k = 0; k < 4 && cell->state.load() <= 2; k++) {
    dumpRequest.Broadcast();
    dumpDone.Wait(lock);
  }
}

// ---- the resource watcher ----
struct ResourceRep {
  Registration registration;
  int state;  // 0 starting, 1 sampling, 2 stop requested, 3 done, 4 could not start
  ZM::Condition cond;
  DeltaResource::Delta delta;
  Samples head;
  static constexpr const char *kTypeString = "Leafy.ResourceRep";
};
using Resource = ResourceRep *;
Resource current = nullptr;

// The head keeps its address, because the registration points at it. When it reaches 1999 entries
// its contents move to a new buffer linked right behind it, so the chain runs head, newest full
// buffer, older ones. After 2000 samples the head holds 1 and the buffer behind it 1999.
void AcceptSamples(uintptr_t address, REF data) {
  Samples head = static_cast<Samples>(data);
  head->slots[head->count++] = address;
  if (head->count == kSlots - 1) {
    Samples copy = AllocSamples();
    *copy = *head;
    head->next = copy;
    memset(head->slots, 0, sizeof head->slots);
    head->count = 0;
  }
}

// Runs in its own process for one sampling period and answers through w->state: 1 or 4 once the
// start is decided, 3 when the delta is ready. The head is allocated before the monitor is
// entered, since AllocSamples enters it itself.
void ResourceWatcher(Resource w) {
  w->head = AllocSamples();
  {
    ZM::MonitorGuard g(lock);
    w->registration = StartProfilingInternal(&AcceptSamples, w->head);
    if (w->registration == nullptr) {
      w->state = 4;
      w->cond.Broadcast();
      // The buffer goes onto the free list by hand, because FreeSamples would enter the monitor
      // that is already held here.
      Samples h = w->head;
      w->head = nullptr;
      h->next = freeList;
      freeList = h;
      return;
    }
    w->state = 1;
    w->cond.Broadcast();
  }
  // The wait for the stop request is the body being measured, so the delta spans the time from the
  // successful start until StopResourceWatcher changes the state.
  DeltaResource::Delta d = DeltaResource::TakeDelta([w] {
    ZM::MonitorGuard g(lock);
    while (w->state == 1) w->cond.Wait(lock);
  });
  ZM::MonitorGuard g(lock);
  w->delta = d;
  w->state = 3;
  w->cond.Broadcast();
}

// Null means that a period is already running. A failed start still returns the resource, with
// state 4, so callers have to test the state as well as the pointer.
Resource StartResourceWatcher() {
  ZM::MonitorGuard g(lock);
  if (current != nullptr) return nullptr;
  Resource w = ZM::New<ResourceRep>();
  w->state = 0;
  w->cond.SetTimeoutMsec(1000);
  current = w;
  Process::Detach(ZM::Fork([w] { ResourceWatcher(w); }));
  while (w->state == 0) w->cond.Wait(lock);
  if (w->state == 4) current = nullptr;  // a later start may try again
  return w;
}

Resource StopResourceWatcher() {
  ZM::MonitorGuard g(lock);
  Resource w = current;
  if (w == nullptr) return nullptr;
  // Profiling stops before the delta is requested, so the last samples have been chained onto the
  // head by the time the resource is returned.
  StopProfilingInternal(w->registration);
  current = nullptr;
  w->state = 2;
  w->cond.Broadcast();
  while (w->state != 3) w->cond.Wait(lock);
  return w;
}

// ---- the report ----
struct Proc {
  uintptr_t lo, hi;
  ROPE name;
  INT count;
};
struct Module {
  std::string name;
  INT count;
  std::vector<Proc> procs;
};

std::string Str(ROPE r) {
  std::string s;
  for (INT i = 0; r != nullptr && i < Rope::Size(r); i++) s.push_back(Rope::Fetch(r, i));
  return s;
}

// The name dladdr yields belongs to the loader, so it is copied into buf before the library
// section is left. At most 255 characters are taken and buf starts zeroed, so the copy stays
// terminated. The rope is made after collection is enabled again.
ROPE DlFile(uintptr_t address) {
  Dl_info info;
  memset(&info, 0, sizeof info);
  GC_disable();
  KRT_ThCrSec_EnterLib(nullptr);
  int ok = dladdr(reinterpret_cast<void *>(address), &info);
  char buf[256] = {0};
  if (ok != 0 && info.dli_fname != nullptr) strncpy(buf, info.dli_fname, 255);
  KRT_ThCrSec_ExitLib(nullptr);
  GC_enable();
  return buf[0] != '\0' ? R(buf) : nullptr;
}

// The module of a sample: the module the symbol access names, else the
// loaded file and segment holding it, else the host object dladdr names.
ROPE GetModName(SymbolAccess::Handle h, uintptr_t lo, uintptr_t address) {
  if (ROPE m = SymbolAccess::GetModuleForAddress(h, lo); m != nullptr) return m;
  if (SymbolAccess::SegmentInfo s = SymbolAccess::GetSegmentForAddress(h, address); s != nullptr)
    if (SymbolAccess::FileInfo f = SymbolAccess::GetFileInfo(h, s->fileNumber); f != nullptr)
      return IO::PutFR(R("%g.%g"), IO::rope(f->name), IO::atom(s->name));
  if (ROPE f = DlFile(address); f != nullptr) return f;
  return IO::PutFR1(R("mod?%x"), IO::dcard(address));
}

ROPE DlName(uintptr_t address) {
  Dl_info info;
  memset(&info, 0, sizeof info);
  GC_disable();
  KRT_ThCrSec_EnterLib(nullptr);
  int ok = dladdr(reinterpret_cast<void *>(address), &info);
  char buf[256] = {0};
  if (ok != 0 && info.dli_sname != nullptr) strncpy(buf, info.dli_sname, 255);
  KRT_ThCrSec_ExitLib(nullptr);
  GC_enable();
  return buf[0] != '\0' ? SymbolAccess::PlainNameOf(R(buf)) : nullptr;
}

// Takes the first symbol at the bracket's start other than _edata, the linker's mark for the end
// of initialised data. Without one it falls back to dladdr's name, and last to a text holding the
// address.
ROPE GetProcName(SymbolAccess::Handle h, uintptr_t lo, uintptr_t address) {
  for (SymbolAccess::SymbolList s = SymbolAccess::GetSymbolsForAddress(h, lo).symbols; s != nullptr; s = s->rest)
    if (!Rope::Equal(s->first->name, R("_edata"), true)) return SymbolAccess::PlainName(s->first);
  if (ROPE n = DlName(address); n != nullptr) return n;
  return IO::PutFR1(R("proc?%x"), IO::dcard(address));
}

void ShowPercent(IO::STREAM out, INT count, REAL percent, const char *suffix) {
  IO::PutF1(out, R("%g "), IO::int_(count));
  IO::PutF1(out, R("(%4.2f%%)"), IO::real(percent));
  if (suffix != nullptr) IO::PutRope(out, R(suffix));
}

}  // namespace

void OutputFromSamples(IO::STREAM out, SamplesRep *chain, ROPE text, const DeltaResource::Delta &d, REAL threshold);

namespace {

// Reads leading switch groups and stores in rest the index where the remaining text begins. A '~'
// inverts just the letter after it, and unknown letters are ignored. "-v -~a ls" sets v, clears a,
// gives 0.5 and leaves rest at 7, the "l". When both are set, a wins with 0.
REAL ThresholdFromSwitches(const std::string &line, size_t *rest) {
  bool a = false, v = false;
  size_t i = 0;
  for (;;) {
    while (i < line.size() && line[i] == ' ') i++;
    if (i >= line.size() || line[i] != '-') break;
    bool sense = true;
    for (i++; i < line.size() && line[i] != ' '; i++) {
      char c = char(line[i] | 0x20);
      if (line[i] == '~') {
        sense = !sense;
        continue;
      }
      if (c == 'a') a = sense;
      else if (c == 'v') v = sense;
      sense = true;
    }
  }
  *rest = i;
  REAL x = kDefaultThreshold;
  if (v) x = kDefaultThreshold * kVerboseFactor;
  if (a) x = 0.0f;
  return x;
}

Atom::ATOM leafyAtom, startAtom, stopAtom;

// Serves all three commands; the atom registered as client data tells them apart. Plain Leafy
// starts a period, runs the rest of its line as a command, then stops and reports.
CommandResult LeafyCommand(CommanderHandle cmd) {
  Atom::ATOM which = static_cast<Atom::ATOM>(cmd->procData->clientData);
  std::string line = Str(cmd->commandLine);
  size_t rest = 0;
  REAL x = ThresholdFromSwitches(line, &rest);
  ROPE commandLine = R(line.substr(rest));
  if (which == startAtom) {
    Resource w = StartResourceWatcher();
    if (w == nullptr) return {nullptr, R("Leafy sampling already running.")};
    if (w->state == 4) return {nullptr, R("-- OOPS! Resource watcher not started!")};
    return {nullptr, R("Leafy sampling started.")};
  }
  if (which == stopAtom) {
    Resource w = StopResourceWatcher();
    if (w == nullptr) return {nullptr, R("Leafy sampling not running.")};
    OutputFromSamples(cmd->out, w->head, nullptr, w->delta, x);
    return {};
  }
  Resource w = StartResourceWatcher();
  if (w == nullptr) return {Commander::Failure(), R("Leafy sampling already running.")};
  if (w->state == 4) return {Commander::Failure(), R("-- OOPS! Resource watcher not started!")};
  REF result = nullptr;
  bool aborted = false;
  // An abort of the command is held back here, so that sampling is stopped and the report printed
  // before it is raised again below. Other errors are rejected by the filter.
  ZM::Catch([&] { result = CommanderOps::DoCommand(commandLine, cmd); },
            [&](const ZM::Raised &e) {
              if (!e.Is(RuntimeError::Aborted)) return ZM::Reject();
              aborted = true;
              return ZM::UnwindWith(1);
            });
  Resource s = StopResourceWatcher();
  // This happens when the command run above contained a Leafy.stop, which has already taken the
  // current resource.
  if (s == nullptr) return {Commander::Failure(), R("Leafy sampling not running.")};
  if (s->state == 4) return {Commander::Failure(), R("-- OOPS! Resource watcher invalid!")};
  if (s->head == nullptr) return {Commander::Failure(), R("-- OOPS! Bogus registration!")};
  OutputFromSamples(cmd->out, s->head, commandLine, s->delta, x);
  if (aborted) ZM::Raise(RuntimeError::Aborted);
  return {result, nullptr};
}

}  // namespace

// Frees the chain, so a caller must not use it afterwards, and must not hold the monitor, which
// FreeSamples enters. A threshold of 0 turns hiding off.
void OutputFromSamples(IO::STREAM out, SamplesRep *chain, ROPE text, const DeltaResource::Delta &d, REAL x) {
  SymbolAccess::Handle h = SymbolAccess::Local();
  std::vector<Module> modules;
  INT total = 0, procsWithCounts = 0;
  for (Samples b = chain; b != nullptr; b = b->next) {
    for (INT i = 0; i < b->count && b->slots[i] != 0; i++) {
      uintptr_t a = b->slots[i];
      total++;
      SymbolAccess::Brackets br = SymbolAccess::GetAddressBrackets(h, a);
      std::string name = Str(GetModName(h, br.lo, a));
      auto m = std::find_if(modules.begin(), modules.end(), [&](const Module &e) { return e.name == name; });
      if (m == modules.end()) {
        modules.push_back({name, 0, {}});
        // push_back may move the vector's storage, so the iterator is taken afresh.
        m = modules.end() - 1;
      }
      m->count++;
      auto p = std::find_if(m->procs.begin(), m->procs.end(), [&](const Proc &e) { return e.lo <= a && a < e.hi; });
      if (p != m->procs.end()) {
        p->count++;
      } else {
        m->procs.push_back({br.lo, br.hi, GetProcName(h, br.lo, a), 1});
        procsWithCounts++;
      }
    }
  }
  FreeSamples(chain);
  // Percent per sample: with 200 samples it is 0.5, so a count of 3 shows as 1.50%. An empty chain
  // gives 0 instead of a division by zero.
  REAL scale = total > 0 ? 100.0f / REAL(total) : 0.0f;
  // Stable sorting keeps modules with equal counts in the order in which they were first sampled.
  std::stable_sort(modules.begin(), modules.end(), [](const Module &a, const Module &b) { return a.count > b.count; });
  for (Module &m : modules)
    std::stable_sort(m.procs.begin(), m.procs.end(), [](const Proc &a, const Proc &b) { return a.count > b.count; });
  IO::PutF1(out, R("-- Leafy output on %g\n"), IO::time(BasicTime::Now()));
  IO::PutF1(out, R("   -- %g"), IO::rope(text));
  IO::PutF1(out, R("   -- Elapsed seconds: %5.3f"), IO::real(d.elapsed));
  IO::PutF1(out, R(", utime: %5.3f"), IO::real(d.user));
  IO::PutF1(out, R(", stime: %5.3f\n"), IO::real(d.system));
  IO::PutF1(out, R("   -- Bytes allocated: %g"), IO::dcard(d.bytesAllocated));
  IO::PutF1(out, R(", samples/sec: %g"), IO::int_(INT(Hertz())));
  IO::PutF1(out, R(", processors: %g\n"), IO::int_(INT(Processors())));
  IO::PutF1(out, R("   -- Total count: %g"), IO::int_(total));
  IO::PutF1(out, R(", modules with counts: %g"), IO::int_(INT(modules.size())));
  IO::PutF1(out, R(", procs with counts: %g\n"), IO::int_(procsWithCounts));
  bool filtering = x > 0;
  REAL procX = x * kProcFactor;
  INT modsHidden = 0, countsHidden = 0;
  for (const Module &m : modules) {
    REAL pct = REAL(m.count) * scale;
    // A single sample is hidden whatever its share: with 20 samples in all, a count of 1 is 5% and
    // still drops out at the default threshold of 1%.
    if (filtering && (pct < x || m.count < 2)) {
      modsHidden++;
      countsHidden += m.count;
      continue;
    }
    ShowPercent(out, m.count, pct, ": ");
    IO::PutRope(out, R(m.name + "\n"));
    INT skipped = 0, skippedCounts = 0;
    for (size_t k = 0; k < m.procs.size(); k++) {
      const Proc &p = m.procs[k];
      REAL pp = REAL(p.count) * scale;
      // Counts fall along the list, so once one procedure is skipped the rest are too. A small one
      // in last place with none skipped before it is printed, so a skip line stands for at least
      // two procedures.
      if (filtering && (pp < procX || p.count < 2) && (skipped > 0 || k + 1 < m.procs.size())) {
        skipped++;
        skippedCounts += p.count;
        continue;
      }
      IO::PutRope(out, R("    "));
      ShowPercent(out, p.count, pp, ": ");
      IO::PutRope(out, p.name);
      IO::PutRope(out, R("\n"));
    }
    if (skipped > 0) {
      IO::PutF1(out, R("    -- procs skipped: %g, counts skipped: "), IO::int_(skipped));
      ShowPercent(out, skippedCounts, REAL(skippedCounts) * scale, "\n");
    }
  }
  if (modsHidden > 0) {
    IO::PutF1(out, R("-- Modules not shown: %g, counts not shown: "), IO::int_(modsHidden));
    ShowPercent(out, countsHidden, REAL(countsHidden) * scale, "\n");
  }
}

// Produces a report from given addresses without the timer or the watcher, using the same
// AcceptSamples chain. The resource figures come from an empty delta.
void ReportOf(IO::STREAM out, const uintptr_t *addresses, size_t n, REAL threshold) {
  Samples head = AllocSamples();
  for (size_t i = 0; i < n; i++) AcceptSamples(addresses[i], head);
  OutputFromSamples(out, head, R("test"), DeltaResource::Delta{}, threshold);
}

// Returns the buffer counts of a chain after n consecutive addresses, head first, with a final -1
// if a full buffer is out of order. For n = 4000 the buffers spill at 1999 and 3998, giving 2,
// 1999, 1999; for n = 1999 the result is 0, 1999.
std::vector<INT> ChainAfter(size_t n) {
  Samples head = AllocSamples();
  for (size_t i = 0; i < n; i++) AcceptSamples(0x1000 + i, head);
  std::vector<INT> counts;
  bool newestFirst = true;
  for (Samples b = head; b != nullptr; b = b->next) {
    counts.push_back(b->count);
    // Every buffer behind the head holds its addresses in arrival order.
    for (INT i = 1; b != head && i < b->count; i++) newestFirst &= b->slots[i] == b->slots[i - 1] + 1;
  }
  if (!newestFirst) counts.push_back(-1);
  FreeSamples(head);
  return counts;
}

REAL ThresholdOf(const char *line) {
  size_t rest = 0;
  return ThresholdFromSwitches(line, &rest);
}

void Start() {
  // The buffers exist before the commands are registered, so sampling started by a command finds
  // them in place. ClearHost writes the extra word as well.
  for (int b = 0; b < 2; b++) hostBuf[b] = ZM::NewUntraced<uintptr_t>(kHostSlots + 1);
  leafyAtom = Atom::MakeAtom(R("Leafy"));
  startAtom = Atom::MakeAtom(R("Start"));
  stopAtom = Atom::MakeAtom(R("Stop"));
  Commander::Register(R("Leafy"), ZM::ProcOf<&LeafyCommand>(),
                      R("takes a leafy sample of the command (-a: all, -v: verbose)"), leafyAtom, false);
  Commander::Register(R("Leafy.start"), ZM::ProcOf<&LeafyCommand>(), R("start leafy sampling"), startAtom, true);
  Commander::Register(R("Leafy.stop"), ZM::ProcOf<&LeafyCommand>(),
                      R("stop leafy sampling & print results (-a: all, -v: verbose)"), stopAtom, true);
}

}  // namespace Leafy
