// The call-tree profiler (module SpyImpl, interface Spy; see Spy.h).
// Samples come from the profiling-signal dispatcher on whatever thread the
// timer interrupts, and from allocating or raising threads, so sampling
// never waits: a sample takes one of two areas with a test-and-set lock, or
// is counted as missed when both are busy, and takes its tree nodes from the
// area's preallocated array.  Start and Stop run under the module's monitor.

#include "Spy.h"

#include <ucontext.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "Convert.h"
#include "KRT_Th.h"
#include "Process.h"
#include "ProfilingTimer.h"
#include "RuntimeError.h"
#include "SafeStorage.h"
#include "SymbolAccess.h"
#include "ZMMonitor.h"

namespace Spy {
namespace {

ROPE R(const char *s) { return Rope::FromCString(s); }
std::string S(ROPE r) {
  std::string s;
  for (INT i = 0; r != nullptr && i < Rope::Size(r); i++) s.push_back(Rope::Fetch(r, i));
  return s;
}

constexpr long kTicksPerSecond = 50;
constexpr INT kLargestInt = INT32_MAX;

ZM::MonitorLock lock;
bool running = false;
std::atomic<SpyRef> slot[2];
// The areas' test-and-set locks: both held while stopped.
std::atomic<bool> slotLock[2] = {true, true};
std::atomic<uint64_t> contention{0};
// Debugging counters that nothing reads.
std::atomic<uint64_t> badPCs{0}, badSPs{0};
std::atomic<uintptr_t> lastBadPC{0}, lastBadSP{0}, lastBadPreviousSP{0};

// ---- the areas ----

NodeRep *GetAvail(SpyRef s) {
  if (s->used >= s->available) return nullptr;
  NodeRep *n = &Nodes(s)[s->next++];
  *n = NodeRep{};
  s->used++;
  return n;
}
// n is the node GetAvail gave last.
void FreeAvail(SpyRef s, NodeRep *n) {
  if (s->next > 0 && n == &Nodes(s)[s->next - 1]) {
    s->next--;
    s->used--;
  }
}

// Top-down splay of t for key (unsigned comparisons); the closest node
// becomes the root.
NodeRep *Splay(NodeRep *t, uintptr_t key) {
  if (t == nullptr) return nullptr;
  NodeRep header{};
  NodeRep *l = &header, *r = &header;
  for (;;) {
    if (key < t->key) {
      if (t->left == nullptr) break;
      if (key < t->left->key) {
        NodeRep *y = t->left;
        t->left = y->right;
        y->right = t;
        t = y;
        if (t->left == nullptr) break;
      }
      r->left = t;
      r = t;
      t = t->left;
    } else if (key > t->key) {
      if (t->right == nullptr) break;
      if (key > t->right->key) {
        NodeRep *y = t->right;
        t->right = y->left;
        y->left = t;
        t = y;
        if (t->right == nullptr) break;
      }
      l->right = t;
      l = t;
      t = t->right;
    } else {
      break;
    }
  }
  l->right = t->left;
  r->left = t->right;
  t->left = header.right;
  t->right = header.left;
  return t;
}

// The child of parent with key, made when there is none; NIL without a
// parent or a free node.
NodeRep *Insert(SpyRef s, NodeRep *parent, uintptr_t key) {
  NodeRep *fresh = GetAvail(s);
  if (parent == nullptr || fresh == nullptr) return nullptr;
  NodeRep *t = Splay(parent->children, key);
  if (t != nullptr && t->key == key) {
    FreeAvail(s, fresh);
    parent->children = t;
    return t;
  }
  fresh->key = key;
  if (t != nullptr) {
    if (key < t->key) {
      fresh->left = t->left;
      fresh->right = t;
      t->left = nullptr;
    } else {
      fresh->right = t->right;
      fresh->left = t;
      t->right = nullptr;
    }
  }
  parent->children = fresh;
  return fresh;
}

SpyRef NewArea(INT nodes, INT kind, INT depth) {
  INT n = nodes + 1;
  size_t bytes = sizeof(SpyRep) + size_t(n) * sizeof(NodeRep);
  auto *s = static_cast<SpyRef>(ZM_NewUntracedObject(bytes, ZM::TypeOf<SpyRep>()));
  s->nodeCount = n;
  s->used = 0;
  s->next = 0;
  s->available = nodes + 1;
  s->root = GetAvail(s);  // key 0, count 0, no children
  s->available = nodes;
  s->start = BasicTime::Now();
  s->stop = kLargestInt;
  s->kind = kind;
  s->depth = depth;
  return s;
}

// ---- sampling ----

int ObtainSpy() {
  for (int i = 0; i < 2; i++)
    if (!slotLock[i].exchange(true, std::memory_order_acquire)) {
      if (slot[i].load(std::memory_order_relaxed) != nullptr) return i;
      slotLock[i].store(false, std::memory_order_release);
    }
  return -1;
}
void ReleaseSpy(int i) { slotLock[i].store(false, std::memory_order_release); }

// A frame pointer the walk may follow: not 0, at least 8192, a multiple of
// 8, inside the thread's stack [lo, hi) with room for its two words, and
// above the previous frame when there is one.
bool ValidSP(uintptr_t sp, uintptr_t previous, uintptr_t lo, uintptr_t hi) {
  if (sp == 0) return false;
  if (sp < 8192 || sp % 8 != 0 || sp < lo || sp > hi - 16 || (previous != 0 && sp <= previous)) {
    badSPs.fetch_add(1, std::memory_order_relaxed);
    lastBadSP.store(sp, std::memory_order_relaxed);
    lastBadPreviousSP.store(previous, std::memory_order_relaxed);
    return false;
  }
  return true;
}

// Adds one stack to the area: the frame chain from fp ([fp] the caller's
// frame, [fp + 8] the return address), within the stack of the thread that
// holds address sp, below the interrupted pc when there is one.
void SampleStack(SpyRef s, uintptr_t sp, uintptr_t fp, INT skip, INT units, bool hasPC, uintptr_t pc) {
  if (s->root == nullptr) return;
  uintptr_t lo = 0, hi = 0;
  KRT_Th_T thread = KRT_ThCurr_StackOf(reinterpret_cast<const void *>(sp), &lo, &hi);
  uintptr_t threadKey = reinterpret_cast<uintptr_t>(thread) + 3;
  int64_t limit = s->depth;
  if (s->depth <= kStackSlots) limit += skip;
  INT k = 0;
  if (hasPC) s->stack[k++] = pc;
  if (hi != 0 && ValidSP(fp, 0, sp > lo ? sp : lo, hi)) {
    while (k < kStackSlots) {
      if (--limit <= 0) {
        s->stack[k++] = 0;
        break;
      }
      const uintptr_t *frame = reinterpret_cast<const uintptr_t *>(fp);
      uintptr_t ra = frame[1];
      s->stack[k++] = ra;
      if (ra < 8192) {
        badPCs.fetch_add(1, std::memory_order_relaxed);
        lastBadPC.store(ra, std::memory_order_relaxed);
      }
      uintptr_t next = frame[0];
      if (!ValidSP(next, fp, lo, hi)) break;
      fp = next;
    }
  }
  if (k > 0 && s->stack[k - 1] == 0) k--;
  if (s->used < s->available) {
    s->root->count += uint64_t(units);
    NodeRep *t = Insert(s, s->root, threadKey);
    if (t == nullptr) return;
    t->count += uint64_t(units);
    for (INT i = k - 1; i >= skip; i--) {
      t = Insert(s, t, s->stack[i]);
      if (t == nullptr) return;
      t->count += uint64_t(units);
    }
  } else {
    s->skipped++;
    s->skippedUnits += uint64_t(units);
  }
}

void SampleContext(uintptr_t sp, uintptr_t fp, uintptr_t pc, INT units) {
  int i = ObtainSpy();
  if (i < 0) {
    contention.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  SampleStack(slot[i].load(std::memory_order_relaxed), sp, fp, 0, units, true, pc);
  ReleaseSpy(i);
}

void OnTick(const ucontext_t *uc) {
  SampleContext(uintptr_t(uc->uc_mcontext.gregs[REG_RSP]), uintptr_t(uc->uc_mcontext.gregs[REG_RBP]),
                uintptr_t(uc->uc_mcontext.gregs[REG_RIP]), 1);
}

void CountAllocations(ZM_TypeIndex, size_t, bool, void *) { SampleMyStack(1, 1); }
void CountWordsAllocated(ZM_TypeIndex, size_t bytes, bool, void *) { SampleMyStack(1, INT((bytes + 3) / 4)); }
void ExamineNavel() { SampleMyStack(3, 1); }

// ---- merging ----

// The children of a record in increasing key order.
std::vector<NodeRep *> Children(NodeRep *r) {
  std::vector<NodeRep *> out, pending;
  NodeRep *t = r->children;
  while (t != nullptr || !pending.empty()) {
    while (t != nullptr) {
      pending.push_back(t);
      t = t->left;
    }
    t = pending.back();
    pending.pop_back();
    out.push_back(t);
    t = t->right;
  }
  return out;
}

// Adds q's tree (of another area) into p's, in area s; children for which no
// node is left are dropped.
void MergeTrees(SpyRef s, NodeRep *p, NodeRep *q) {
  std::vector<std::pair<NodeRep *, NodeRep *>> work{{p, q}};
  while (!work.empty()) {
    auto [to, from] = work.back();
    work.pop_back();
    to->count += from->count;
    for (NodeRep *c : Children(from))
      if (NodeRep *r = Insert(s, to, c->key); r != nullptr) work.push_back({r, c});
  }
}

SpyRef MergeSpy(SpyRef a, SpyRef b) {
  if (a == nullptr) return b;
  if (b == nullptr) return a;
  if (b->available - b->used > a->available - a->used) std::swap(a, b);
  MergeTrees(a, a->root, b->root);
  a->skipped += b->skipped;
  a->skippedUnits += b->skippedUnits;
  return a;
}

// ---- writing ----

void PutPCInfo(IO::STREAM out, uintptr_t key, bool isThread, uintptr_t *offset) {
  std::string text;
  *offset = 0;
  if (isThread) {
    char buf[32];
    snprintf(buf, sizeof buf, "T%08llX", static_cast<unsigned long long>(key - 3));
    text = buf;
  } else {
    SymbolAccess::Handle h = SymbolAccess::Local();
    uintptr_t lo = SymbolAccess::GetAddressBrackets(h, key).lo;
    ROPE name = nullptr;
    for (SymbolAccess::SymbolList l = SymbolAccess::GetSymbolsForAddress(h, lo).symbols; l != nullptr; l = l->rest)
      if (!Rope::Equal(l->first->name, R("_edata"), true)) {
        name = SymbolAccess::PlainName(l->first);
        break;
      }
    if (ROPE m = SymbolAccess::GetModuleForAddress(h, lo); m != nullptr)
      text = S(m) + ".";
    if (name != nullptr) text += S(name);
    *offset = key - lo;
  }
  IO::PutRope(out, Convert::RopeFromRope(R(text.c_str()), true));
}

void PutRecord(IO::STREAM out, NodeRep *r, bool isThread) {
  IO::Put1(out, IO::dcard(r->count));
  IO::PutChar(out, ' ');
  uintptr_t offset = 0;
  PutPCInfo(out, r->key, isThread, &offset);
  IO::PutChar(out, ' ');
  IO::Put1(out, IO::dcard(r->key - offset));
  IO::PutChar(out, ' ');
  IO::Put1(out, IO::dcard(offset));
}

void WriteStats(IO::STREAM out, SpyRef s) {
  IO::PutF1(out, R(";;; Spy\tstart:\t%g\n"), IO::time(s->start));
  IO::PutF1(out, R(";;;     \tstop:\t%g\n"), IO::time(s->stop));
  if (s->kind == 1) IO::PutRope(out, R(";;;     \twatching allocations\n"));
  if (s->kind == 2) IO::PutRope(out, R(";;;     \twatching words allocated\n"));
  IO::PutF1(out, R(";;;     \tran for %g s\n"), IO::int_(BasicTime::Period(s->start, s->stop)));
  IO::PutF1(out, R(";;;     \tused %g tree nodes "), IO::int_(s->used));
  IO::PutF1(out, R("(of %g)\n"), IO::int_(s->nodeCount));
  if (s->missed != 0) IO::PutF1(out, R(";;;      \tmissed %g samples due to contention.\n"), IO::dcard(s->missed));
  if (s->skipped != 0) {
    IO::PutF1(out, R(";;;      \tskipped %g samples due to space limitations"), IO::dcard(s->skipped));
    if (s->skippedUnits != s->skipped) IO::PutF1(out, R(" (%g units)"), IO::dcard(s->skippedUnits));
    IO::PutRope(out, R(".\n"));
  }
}

// The tree: a chain of only children on one line, the children of a
// branching record each on a line of its own, indented by the nesting depth
// (at most 1024 blanks).  The records one level below the root are threads.
void Inner(IO::STREAM out, NodeRep *root) {
  struct Frame {
    std::vector<NodeRep *> kids;
    size_t next;
    int opens;
    int level;  // of the chain's last record
  };
  auto open = [&](NodeRep *r, int level) {
    IO::PutChar(out, '(');
    PutRecord(out, r, level == 1);
    int opens = 1;
    while (r->children != nullptr && r->children->left == nullptr && r->children->right == nullptr) {
      r = r->children;
      level++;
      IO::PutRope(out, R(" ("));
      PutRecord(out, r, level == 1);
      opens++;
    }
    return Frame{Children(r), 0, opens, level};
  };
  std::vector<Frame> stack;
  stack.push_back(open(root, 0));
  std::string blanks;
  while (!stack.empty()) {
    Frame &f = stack.back();
    if (f.next < f.kids.size()) {
      NodeRep *child = f.kids[f.next++];
      int level = f.level + 1;
      blanks.assign(std::min<size_t>(stack.size(), 1024), ' ');
      IO::PutChar(out, '\n');
      IO::PutRope(out, R(blanks.c_str()));
      stack.push_back(open(child, level));
    } else {
      for (int i = 0; i < f.opens; i++) IO::PutChar(out, ')');
      stack.pop_back();
    }
  }
}

bool TakeSlot(int i) {
  for (int attempt = 0; attempt < 100; attempt++) {
    if (!slotLock[i].exchange(true, std::memory_order_acquire)) return true;
    if (attempt % 16 == 0) Process::Pause(1);
    else Process::Yield();
  }
  return false;
}

}  // namespace

BOOL Start(BOOL watchTime, INT kind, BOOL watchSignals, INT nodes, INT depth) {
  ZM::MonitorGuard g(lock);
  if (running) return false;
  if (nodes < 0 || nodes >= kNodeLimit)
    ZM::Raise(CannotStart, CannotStartArgs{IO::PutFR1(R("Spy cannot allocate %g tree nodes"), IO::int_(nodes))});
  // Both locks are held while stopped.
  SpyRef a = NewArea(nodes, kind, depth), b = NewArea(nodes, kind, depth);
  slot[0].store(a, std::memory_order_relaxed);
  slot[1].store(b, std::memory_order_relaxed);
  contention.store(0);
  if (watchTime) {
    int e = ProfilingTimer::AddClient(&OnTick, kTicksPerSecond);
    if (e != 0) {
      slot[0].store(nullptr);
      slot[1].store(nullptr);
      ZM::Raise(CannotStart,
                CannotStartArgs{Rope::Concat(R("Spy cannot start the profiling timer: "), R(strerror(e)))});
    }
  }
  if (kind == 1) SafeStorage::SetAllocationHook(&CountAllocations, nullptr);
  if (kind == 2) SafeStorage::SetAllocationHook(&CountWordsAllocated, nullptr);
  if (watchSignals) SignalStatistics::RegisterSignalSpy(&ExamineNavel);
  running = true;
  slotLock[0].store(false, std::memory_order_release);
  slotLock[1].store(false, std::memory_order_release);
  return true;
}

__attribute__((noinline)) void SampleMyStack(INT skip, INT units) {
  int i = ObtainSpy();
  if (i < 0) {
    contention.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  uintptr_t fp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  SampleStack(slot[i].load(std::memory_order_relaxed), fp, fp, skip, units, false, 0);
  ReleaseSpy(i);
}

SpyRef Stop() {
  ZM::MonitorGuard g(lock);
  if (!running) return nullptr;
  ProfilingTimer::RemoveClient(&OnTick);
  SafeStorage::SetAllocationHook(nullptr, nullptr);
  SignalStatistics::RegisterSignalSpy(nullptr);
  SpyRef merged = nullptr;
  bool gaveUp = false;
  for (int i = 0; i < 2 && !gaveUp; i++) {
    if (!TakeSlot(i)) {
      gaveUp = true;
      break;
    }
    merged = MergeSpy(merged, slot[i].load());
  }
  running = false;
  if (gaveUp) return nullptr;
  merged->stop = BasicTime::Now();
  merged->missed = contention.load();
  slot[0].store(nullptr);
  slot[1].store(nullptr);
  return merged;
}

void WriteTree(IO::STREAM out, SpyRef s) {
  if (s == nullptr) return;
  WriteStats(out, s);
  Inner(out, s->root);
}

__attribute__((noinline)) void SampleFramesForTest(uintptr_t fp, uintptr_t pc, INT units) {
  int i = ObtainSpy();
  if (i < 0) return;
  uintptr_t sp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  SampleStack(slot[i].load(std::memory_order_relaxed), sp, fp, 0, units, true, pc);
  ReleaseSpy(i);
}

}  // namespace Spy
