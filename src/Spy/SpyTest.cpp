// The call-tree profiler and its commands: measurements of known call
// chains, threads and allocations read back from the spy log, the frame walk
// over hand-made frame chains, and the log tools (SpyPCFilter over a
// disassembly listing, SpyDUFilter checked against du).

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Commander.h"
#include "CommanderOps.h"
#include "IO.h"
#include "KRT_Exec.h"
#include "KRT_IL.h"
#include "KRT_Th.h"
#include "Process.h"
#include "ProfilingTimer.h"
#include "Spy.h"
#include "TestTempDir.h"
#include "ZM_TestPackages.h"

namespace {
void StartKernel() {
  KRT_IL_Setup();
  KRT_IL_Run();
  KRT_Exec_Setup();
}
}  // namespace

ZM_TEST_PACKAGES(ZM_TestPackage{"Kernel", nullptr, &StartKernel}, ZM_TEST_PACKAGE(SpyPackage),
                 ZM_TEST_PACKAGE(DisassembleSPARCImpl));

namespace {

// Reads this thread's own processor time, so waiting or being preempted does not advance it. Two
// readings can be compared only when the same thread took both.
double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The profiling ticks that landed on this thread.  The host's profiling
// timer is not dependable on a busy machine: with other processes sharing
// the processor it can deliver few ticks, or none, for a whole spin.  So a
// spin also counts its own ticks (through a client of the same dispatcher
// at the spy's rate) and goes on until enough of them came.
thread_local std::atomic<int> ticksOnThisThread{0};
// Runs while the profiling timer has interrupted the thread, so it does no more than one atomic
// addition. Relaxed order is enough because the counter is thread-local and is read back by the
// thread it counts for.
void CountTick(const ucontext_t *) { ticksOnThisThread.fetch_add(1, std::memory_order_relaxed); }
// Guards tickUsers together with the adding and removing of CountTick. Several threads can spin at
// once and share one client: the first spin adds it and the last one out removes it.
std::mutex tickUsersLock;
int tickUsers = 0;
// Spins that ended without their ticks: a measurement over such a spin
// says nothing about the spy, and its test is skipped.
std::atomic<int> starvedSpins{0};
// GTEST_SKIP returns from the function it stands in, so this is a macro and belongs directly in a
// test body. Pass the value starvedSpins had before the spin; an earlier test's starved spin then
// does not skip this one.
#define SKIP_IF_STARVED(before)                                                          \
  do {                                                                                   \
    if (starvedSpins.load() > (before))                                                  \
      GTEST_SKIP() << "the host's profiling timer delivered too few ticks during a spin"; \
  } while (0)

}  // namespace

// A known three-level call chain that spins in its innermost procedure for
// a time of this thread's processor, and until at least 10 profiling ticks
// have landed on this thread (within 20 s).  The spin is two instructions
// at addresses that are multiples of 4 (a 4-byte subtraction, then the
// branch), so that its samples fall on lines of a disassembly listing.
extern "C" __attribute__((noinline, used)) uint32_t SpyChainC(double seconds) {
  {
    // The lock is held across AddClient, so a second thread cannot find tickUsers at 1 and begin
    // its spin before the client is in place.
    std::lock_guard<std::mutex> g(tickUsersLock);
    if (tickUsers++ == 0) {
      EXPECT_EQ(ProfilingTimer::AddClient(&CountTick, 50), 0);
    }
  }
  // The tick counter is not reset between spins, so a spin measures the difference from this
  // starting value.
  int ticksBefore = ticksOnThisThread;
  double until = CpuSeconds() + seconds;
  time_t giveUp = time(nullptr) + 20;
  uint64_t x = 0;
  // The 20 s limit bounds just the wait for ticks, not the processor time. With seconds = 0.4 and
  // 6 ticks after 0.4 s, the loop goes on until the tenth tick or until giveUp passes.
  while (CpuSeconds() < until || (ticksOnThisThread - ticksBefore < 10 && time(nullptr) < giveUp)) {
    uint64_t n = 200000;
    // The alignment puts the subtraction on a multiple of 16 and the branch 4 bytes later. The asm
    // counts n down from 200000 to 0, so the next statement adds 1 to x per round. Being volatile,
    // the loop cannot be optimized away.
    asm volatile(".p2align 4\n1:\n\tsubq $1, %0\n\tjnz 1b" : "+r"(n) : : "cc");
    x += n + 1;
    Process::CheckForAbort();
  }
  // The loop may also have ended through giveUp, so the tick count is tested again before the spin
  // is called starved.
  if (ticksOnThisThread - ticksBefore < 10) starvedSpins++;
  {
    std::lock_guard<std::mutex> g(tickUsersLock);
    // Removing the client while another thread still spins would stop that thread's ticks, hence
    // the count.
    if (--tickUsers == 0) ProfilingTimer::RemoveClient(&CountTick);
  }
  return uint32_t(x);
}
// The addition after the call leaves work for this procedure, so the call cannot become a plain
// jump and the frame stays on the stack while SpyChainC spins. C linkage keeps the symbol name
// unmangled, which lets the tests search for it as plain text.
extern "C" __attribute__((noinline, used)) uint32_t SpyChainB(double seconds) { return SpyChainC(seconds) + 1; }
extern "C" __attribute__((noinline, used)) uint32_t SpyChainA(double seconds) { return SpyChainB(seconds) + 1; }

namespace {

ROPE R(const std::string &s) { return Rope::FromCString(s.c_str()); }
// A NIL rope gives an empty string, so a missing message and an empty one look alike to the tests.
std::string S(ROPE r) {
  std::string s;
  for (INT i = 0; r != nullptr && i < Rope::Size(r); i++) s.push_back(Rope::Fetch(r, i));
  return s;
}

struct Ran {
  std::string out, err;
  bool failed;
  std::string msg;
};
// Runs one command line with `in` as its standard input. Both output streams are collected in
// memory and read after the command has returned; `failed` comes from comparing the result with
// Commander::Failure().
Ran Command(const std::string &line, const std::string &in = "") {
  IO::STREAM out = IO::ROS(), err = IO::ROS();
  Commander::CommanderHandle cmd = CommanderOps::CreateFromStreams(IO::RIS(R(in)), out, err, nullptr);
  Commander::CommandResult r = CommanderOps::ExecuteCommand(cmd, R(line));
  return {S(IO::RopeFromROS(out)), S(IO::RopeFromROS(err)), r.result == Commander::Failure(), S(r.msg)};
}

Commander::CommandResult ChainCommand(Commander::CommanderHandle) {
  SpyChainA(0.4);
  return {};
}
// The tests that need the command call this themselves, so each of them can also be run alone.
void RegisterChain() { Commander::Register(R("SpyChain"), ZM::ProcOf<&ChainCommand>(), nullptr, nullptr, true); }

// A spy log read back: the trees after the ";" lines.
struct Node {
  // In a measurement, start + offset is the address the node stands for: (3 "c" 8000 192) is 3
  // samples at 8192. In a log made from du output, start is a number given to the name instead.
  uint64_t count = 0, start = 0, offset = 0;
  std::string desc;
  std::vector<Node> kids;
};
struct Log {
  std::vector<std::string> comments;
  std::vector<Node> trees;
};
// A recursive-descent reader for nodes of the form (count "desc" start offset kids...). The
// lambdas share the position i, and the reading functions skip leading blanks themselves.
// Malformed text throws, which fails the test that called it.
Log ParseLog(const std::string &text) {
  Log log;
  size_t i = 0;
  auto blanks = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\n' || text[i] == '\t')) i++;
  };
  auto number = [&] {
    blanks();
    uint64_t v = 0;
    size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') v = v * 10 + uint64_t(text[i++] - '0');
    // Without this check a missing number would pass as 0, because the digit loop simply would not
    // run.
    if (i == from) throw std::runtime_error("number expected at " + std::to_string(i));
    return v;
  };
  // A std::function rather than auto, since the lambda has to call itself for the kids.
  std::function<Node()> node = [&] {
    Node n;
    blanks();
    if (text[i++] != '(') throw std::runtime_error("( expected at " + std::to_string(i));
    n.count = number();
    blanks();
    if (text[i++] != '"') throw std::runtime_error("\" expected at " + std::to_string(i));
    while (text[i] != '"') {
      // The character after a backslash is taken as it stands, so an escaped quote does not end
      // the description.
      if (text[i] == '\\') i++;
      n.desc.push_back(text[i++]);
    }
    i++;
    n.start = number();
    n.offset = number();
    for (;;) {
      blanks();
      if (text[i] == ')') break;
      n.kids.push_back(node());
    }
    i++;
    return n;
  };
  for (;;) {
    blanks();
    if (i >= text.size()) break;
    if (text[i] == ';') {
      size_t e = text.find('\n', i);
      log.comments.push_back(text.substr(i, e - i));
      // A comment on the last line may lack a newline. Then find gives npos, substr takes the rest
      // of the text, and i moves to the end so that the outer loop stops.
      i = e == std::string::npos ? text.size() : e + 1;
      continue;
    }
    log.trees.push_back(node());
  }
  return log;
}
bool HasComment(const Log &l, const std::string &c) {
  for (const std::string &s : l.comments)
    if (s == c) return true;
  return false;
}
// Visits a node before its kids, and the root is included.
void Walk(const Node &n, const std::function<void(const Node &)> &f) {
  f(n);
  for (const Node &k : n.kids) Walk(k, f);
}
bool Mentions(const Node &root, const std::string &name) {
  bool found = false;
  Walk(root, [&](const Node &n) { found |= n.desc.find(name) != std::string::npos; });
  return found;
}

// Gives the form in which the log names a thread: at least 8 hexadecimal digits, so handle 0x7F00
// would be "T00007F00", while longer addresses are printed in full.
std::string ThreadName(const void *thread) {
  char b[40];
  snprintf(b, sizeof b, "T%08llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(thread)));
  return b;
}

// A file that cannot be opened reads as an empty string, which ParseLog turns into a log without
// trees. Callers therefore check the number of trees, or use at(0), which throws.
std::string ReadFile(const std::string &path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(Spy, StartAndStop) {
  EXPECT_EQ(Spy::Stop(), nullptr);
  ASSERT_TRUE(Spy::Start(false, 0, false, 100, INT32_MAX));
  // One spy runs at a time: a second Start returns false and leaves the first one running, so the
  // Stop below still gets a result.
  EXPECT_FALSE(Spy::Start(true, 1, true, 100, 3));
  Spy::SpyRef s = Spy::Stop();
  ASSERT_NE(s, nullptr);
  // The spy holds one node more than was asked for, and the root uses one before any sample
  // arrives: 100 requested gives nodeCount 101 and used 1.
  EXPECT_EQ(s->nodeCount, 101);
  EXPECT_EQ(s->used, 1);
  EXPECT_EQ(Spy::Stop(), nullptr);
  // A node count whose area would reach 2^28 bytes is refused.
  EXPECT_TRUE(ZM::Catches(Spy::CannotStart, [] { Spy::Start(false, 0, false, Spy::kNodeLimit, INT32_MAX); }));
  // A refused start must leave nothing running, otherwise the commands below would find a spy
  // already started.
  EXPECT_EQ(Spy::Stop(), nullptr);

  EXPECT_EQ(Command("SpyStop").msg, "Spy not running!");
  EXPECT_FALSE(Command("SpyStart -~t").failed);
  EXPECT_EQ(Command("SpyStart").msg, "Spy already running!");
  EXPECT_FALSE(Command("SpyStop").failed);
  const char *doc =
      "Start the spy.  Arguments:\n-a   \t=> watch allocations\n-w\t=> watch words allocated\n-t   \t=> watch "
      "thread switches (default)\n-s\t=> watch SIGNALs and ERRORs\n-n <n> => preallocate n spy tree nodes "
      "(default 10000)\n-d <n> => limit attention to hottest n frames";
  // An operand without a dash, an unknown switch, a missing number, a malformed number, and a bad
  // switch after a good one. They fail with the usage text, and the last SpyStop of this test
  // shows that no spy was left running.
  for (const char *bad : {"SpyStart a", "SpyStart -q", "SpyStart -n", "SpyStart -n zz", "SpyStart -d 5 -x"}) {
    Ran r = Command(bad);
    EXPECT_TRUE(r.failed) << bad;
    EXPECT_EQ(r.msg, doc) << bad;
  }
  Ran big = Command("SpyStart -n 11184809");
  EXPECT_TRUE(big.failed);
  EXPECT_EQ(big.msg, "Spy cannot allocate 11184809 tree nodes");
  EXPECT_EQ(Command("SpyStop").msg, "Spy not running!");
}

// The heaviest path of a timer measurement over the chain runs through its
// three procedures in order below this thread's node.
TEST(Spy, HeaviestPathHoldsTheChain) {
  int starved = starvedSpins.load();
  RegisterChain();
  TestTemp::Dir dir("spy");
  std::string file = dir.path() + "/chain.spy";
  ASSERT_FALSE(Command("SpyStart -t").failed);
  ASSERT_FALSE(Command("SpyChain").failed);
  Ran stop = Command("SpyStop " + file);
  // The skip comes after SpyStop on purpose: returning earlier would leave the spy running for the
  // tests that follow.
  SKIP_IF_STARVED(starved);
  ASSERT_FALSE(stop.failed) << stop.msg;
  EXPECT_EQ(stop.out, "");
  Log log = ParseLog(ReadFile(file));
  ASSERT_EQ(log.trees.size(), 1u);
  const Node &root = log.trees[0];
  EXPECT_GE(root.count, 5u);
  // rfind with position 0 can match just at the start, so this is a prefix test; the rest of the
  // line holds the varying start time.
  EXPECT_EQ(log.comments.at(0).rfind(";;; Spy\tstart:\t", 0), 0u);
  std::vector<std::string> path;
  const Node *n = &root;
  // Goes down to the child with the highest count at each level; on a tie the first one stays. The
  // root is not put on the path, so path[0] is the thread's node.
  while (!n->kids.empty()) {
    const Node *best = &n->kids[0];
    for (const Node &k : n->kids)
      if (k.count > best->count) best = &k;
    n = best;
    path.push_back(n->desc);
  }
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path[0], ThreadName(KRT_Th_CurrThread()));
  // `at` is not reset between names, so each search begins where the last one matched. That
  // enforces the order A, B, C while allowing other frames in between.
  size_t at = 0;
  for (const char *want : {"SpyChainA", "SpyChainB", "SpyChainC"}) {
    while (at < path.size() && path[at].find(want) == std::string::npos) at++;
    EXPECT_LT(at, path.size()) << want << " not on the heaviest path in order:\n" << ReadFile(file);
  }
}

// Which sources SpyStart's switches turn on: the timer shows the spinning
// procedure, allocation watching shows in the statistics.
TEST(Spy, StartSwitches) {
  int starved = starvedSpins.load();
  RegisterChain();
  // The timer is on by default, but naming another source alone, as in "-a", turns it off unless
  // -t is given too. In "-t~t" the later setting wins, and "-W" acts as -w. A null kindLine means
  // that neither statistics line may appear.
  struct Case {
    const char *args;
    bool timer;
    const char *kindLine;
  } cases[] = {{"", true, nullptr},
               {"-a -t", true, ";;;     \twatching allocations"},
               {"-a", false, ";;;     \twatching allocations"},
               {"-~t", false, nullptr},
               {"-t~t", false, nullptr},
               {"-W", false, ";;;     \twatching words allocated"}};
  for (const Case &c : cases) {
    ASSERT_FALSE(Command(std::string("SpyStart ") + c.args).failed) << c.args;
    Command("SpyChain");
    Ran stop = Command("SpyStop");
    SKIP_IF_STARVED(starved);
    ASSERT_FALSE(stop.failed) << c.args;
    Log log = ParseLog(stop.out);
    ASSERT_EQ(log.trees.size(), 1u) << c.args;
    EXPECT_EQ(Mentions(log.trees[0], "SpyChainC"), c.timer) << c.args << "\n" << stop.out;
    // Both lines are checked in each case, so a line for the wrong kind fails the test as well as
    // a missing one.
    for (const char *line : {";;;     \twatching allocations", ";;;     \twatching words allocated"})
      EXPECT_EQ(HasComment(log, line), c.kindLine != nullptr && std::string(line) == c.kindLine) << c.args;
  }
}

TEST(Spy, DepthOneKeepsThePCOnly) {
  int starved = starvedSpins.load();
  RegisterChain();
  // With a depth of 1 a sample leaves one node, its program counter, below the thread's node. The
  // loops below check that such nodes have no kids.
  ASSERT_FALSE(Command("SpyStart -d 1").failed);
  Command("SpyChain");
  Log log = ParseLog(Command("SpyStop").out);
  SKIP_IF_STARVED(starved);
  ASSERT_EQ(log.trees.size(), 1u);
  const Node &root = log.trees[0];
  ASSERT_FALSE(root.kids.empty());
  bool chain = false;
  for (const Node &thread : root.kids) {
    EXPECT_EQ(thread.desc[0], 'T');
    for (const Node &pc : thread.kids) {
      EXPECT_TRUE(pc.kids.empty()) << pc.desc;
      chain |= pc.desc.find("SpyChainC") != std::string::npos;
    }
  }
  EXPECT_TRUE(chain);
}

TEST(Spy, NodesRunOut) {
  int starved = starvedSpins.load();
  RegisterChain();
  // The root, a thread node and the three chain procedures alone need five nodes, so with four
  // some samples must find no room.
  ASSERT_FALSE(Command("SpyStart -n 4").failed);
  Command("SpyChain");
  Log log = ParseLog(Command("SpyStop").out);
  SKIP_IF_STARVED(starved);
  int nodes = 0;
  Walk(log.trees.at(0), [&](const Node &) { nodes++; });
  EXPECT_LE(nodes, 4);
  bool used = false, skipped = false;
  for (const std::string &c : log.comments) {
    int n = 0, of = 0;
    // A result of 2 means both numbers were read. The total is 5 for "-n 4", because the spy adds
    // one node to the number requested.
    if (sscanf(c.c_str(), ";;;     \tused %d tree nodes (of %d)", &n, &of) == 2) {
      used = true;
      EXPECT_LE(n, 4);
      EXPECT_EQ(of, 5);
    }
    // The number of samples varies, so the text before it and the text after it are matched
    // separately.
    skipped |= c.rfind(";;;      \tskipped ", 0) == 0 && c.find(" samples due to space limitations.") != std::string::npos;
  }
  EXPECT_TRUE(used);
  EXPECT_TRUE(skipped);
}

// Hand-made frame chains on this thread's stack: where the walk ends.
TEST(Spy, FrameWalkEnds) {
  uintptr_t lo = 0, hi = 0;
  int here = 0;
  ASSERT_NE(KRT_ThCurr_StackOf(&here, &lo, &hi), nullptr);
  // Room for five frames of 8 words. As in a real frame, the first word holds the caller's frame
  // address and the second the return address. The array lies on this thread's stack because the
  // walk compares frame addresses with the stack's bounds.
  alignas(16) uintptr_t f[40] = {};
  auto frame = [&](int i) { return reinterpret_cast<uintptr_t>(&f[8 * i]); };
  // The return address of frame 2 is recorded even when its saved frame pointer ends the walk,
  // hence 3 frames for the bad links. The valid link leads on through frames 3 and 4, which makes
  // 5. Callers lie at higher addresses, so a link that is equal or lower must stop the walk or it
  // could loop.
  struct Case {
    const char *name;
    uintptr_t third;  // the saved frame pointer of frame 2
    int frames;       // return addresses recorded
  } cases[] = {{"ends at 0", 0, 3},
               {"next frame above", frame(3), 5},
               {"next frame below the current one", frame(0), 3},
               {"next frame equal to the current one", frame(2), 3},
               {"next frame beyond the stack top", hi, 3},
               {"next frame not a multiple of 8", frame(3) + 4, 3}};
  for (const Case &c : cases) {
    for (int i = 0; i < 5; i++) {
      // The chain is rebuilt for each case, and then just the link of frame 2 is replaced. The
      // return addresses are distinct, for example 0x100020 for frame 2, so the recorded path
      // shows which frames were visited.
      f[8 * i] = i < 4 ? frame(i + 1) : 0;
      f[8 * i + 1] = 0x100000 + 16 * uintptr_t(i);
    }
    f[8 * 4] = 0;
    f[8 * 2] = c.third;
    ASSERT_TRUE(Spy::Start(false, 0, false, 100, INT32_MAX));
    // One sample with a weight of 2: the root and each node on its path must then have count 2.
    Spy::SampleFramesForTest(frame(0), 0x99999, 2);
    Spy::SpyRef s = Spy::Stop();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->root->count, 2u) << c.name;
    Spy::NodeRep *t = s->root->children;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->key, reinterpret_cast<uintptr_t>(KRT_Th_CurrThread()) + 3) << c.name;
    std::vector<uintptr_t> path;
    // A single sample makes a tree without branches, so following `children` visits the whole
    // path, and the sibling links left and right must be null.
    for (Spy::NodeRep *n = t->children; n != nullptr; n = n->children) {
      EXPECT_EQ(n->left, nullptr);
      EXPECT_EQ(n->right, nullptr);
      EXPECT_EQ(n->count, 2u);
      path.push_back(n->key);
    }
    // The tree runs from the outermost caller down to the program counter. For 3 frames the keys
    // are 0x100020, 0x100010, 0x100000 and then 0x99999.
    std::vector<uintptr_t> want;
    for (int i = c.frames - 1; i >= 0; i--) want.push_back(0x100000 + 16 * uintptr_t(i));
    want.push_back(0x99999);
    EXPECT_EQ(path, want) << c.name;
  }
}

struct Small {
  uintptr_t a[6];
};

TEST(Spy, AllocationsCounted) {
  // Kind 1 counts allocations and kind 2 counts 4-byte words, rounded up. Small has 48 bytes, so
  // 10000 of them are 10000 units for kind 1 and 120000 for kind 2.
  for (INT kind : {1, 2}) {
    ASSERT_TRUE(Spy::Start(false, kind, false, 10000, INT32_MAX));
    for (int i = 0; i < 10000; i++) ZM::New<Small>();
    Spy::SpyRef s = Spy::Stop();
    ASSERT_NE(s, nullptr);
    uint64_t units = kind == 1 ? 1 : (sizeof(Small) + 3) / 4;
    // Units that found no free node are in skippedUnits, so the two are added. The bound is a
    // minimum because other allocations made while the spy runs may be counted too.
    EXPECT_GE(s->root->count + s->skippedUnits, 10000u * units) << kind;
  }
}

TEST(Spy, RaisesCounted) {
  ASSERT_TRUE(Spy::Start(false, 0, true, 10000, INT32_MAX));
  for (int i = 0; i < 20; i++)
    EXPECT_TRUE(ZM::Catches(CommanderOps::CommandError, [] { CommanderOps::Fail(R("raised")); }));
  Spy::SpyRef s = Spy::Stop();
  ASSERT_NE(s, nullptr);
  EXPECT_GE(s->root->count, 20u);
}

// The PC sampler and the spy share the profiling timer: both get samples.
TEST(Spy, WithLeafyAtOnce) {
  int starved = starvedSpins.load();
  RegisterChain();
  ASSERT_EQ(Command("Leafy.start").msg, "Leafy sampling started.");
  ASSERT_FALSE(Command("SpyStart").failed);
  Command("SpyChain");
  Log log = ParseLog(Command("SpyStop").out);
  // The second run happens with the spy stopped and Leafy still sampling, so Leafy's total should
  // be at least the spy's count.
  Command("SpyChain");
  Ran leafy = Command("Leafy.stop -a");
  SKIP_IF_STARVED(starved);
  long total = 0;
  const char *at = strstr(leafy.out.c_str(), "   -- Total count: ");
  ASSERT_NE(at, nullptr) << leafy.out;
  total = atol(at + strlen("   -- Total count: "));
  EXPECT_GE(log.trees.at(0).count, 5u);
  EXPECT_GE(total, long(log.trees.at(0).count)) << leafy.out;
}

// Timer samples land on each thread that runs, and none after the stop.
TEST(Spy, EveryThreadThatRuns) {
  int starved = starvedSpins.load();
  ASSERT_TRUE(Spy::Start(true, 0, false, 10000, INT32_MAX));
  void *threads[2] = {};
  PROCESS p[2];
  for (int i = 0; i < 2; i++)
    p[i] = ZM::Fork([i, &threads] {
      threads[i] = Process::GetCurrent().thread;
      SpyChainA(0.4);
    });
  // The threads write through references to this test's locals, so they must be joined before
  // `threads` is read and before the test can return.
  for (PROCESS q : p) ZM_Join(q);
  Spy::SpyRef s = Spy::Stop();
  ASSERT_NE(s, nullptr);
  SKIP_IF_STARVED(starved);
  std::map<uintptr_t, uint64_t> byThread;
  // The root's children form a binary tree linked by left and right. The walk follows just those
  // links, not `children`, so it meets thread nodes and no frames.
  std::vector<Spy::NodeRep *> pending{s->root->children};
  while (!pending.empty()) {
    Spy::NodeRep *n = pending.back();
    pending.pop_back();
    if (n == nullptr) continue;
    byThread[n->key] = n->count;
    pending.push_back(n->left);
    pending.push_back(n->right);
  }
  // A thread's node has the thread's handle plus 3 as its key. A spin that was not starved saw at
  // least 10 ticks on its own thread, so 3 is a lenient minimum.
  for (void *t : threads) EXPECT_GE(byThread[reinterpret_cast<uintptr_t>(t) + 3], 3u) << t;
  uint64_t total = s->root->count;
  // This spin turns the profiling timer on again through its own client; the stopped spy's tree
  // must not grow from it.
  SpyChainC(0.2);
  EXPECT_EQ(s->root->count, total);
}

TEST(SpyStop, UnwritableFileWritesToTheOutput) {
  ASSERT_FALSE(Command("SpyStart -~t").failed);
  Ran r = Command("SpyStop /nonexistent-spy-dir/x.spy");
  EXPECT_FALSE(r.failed) << r.msg;
  EXPECT_EQ(r.err.rfind("PFS.Error[", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("] - writing to standard out instead\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.rfind(";;; Spy\tstart:\t", 0), 0u) << r.out;
  // With the timer off nothing was sampled, so the log ends in a bare root. The 11 characters are
  // that node and its newline.
  EXPECT_EQ(r.out.substr(r.out.size() - 11), "(0 \"\" 0 0)\n") << r.out;
}

// ---- SpyPCFilter ----

TEST(SpyPCFilter, CountsOnListingLines) {
  TestTemp::Dir dir("spypc");
  std::string log = dir.path() + "/a.spy";
  // The filter adds counts by start + offset, and the log is named twice below, so counts double:
  // "a.b" gives 4096 = 0x1000 and 14, "c" gives 8192 = 0x2000 and 6. "T1" at 0x1003 matches no
  // line. The temporary stream closes at the end of the statement, before the command reads the
  // file.
  std::ofstream(log) << ";;; Spy\n(10 \"\" 0 0 (10 \"T1\" 4099 0\n (7 \"a.b\" 4096 0) (3 \"c\" 8000 192) (2 \"far\" "
                        "140000000000000 1)))\n";
  std::string listing =
      "dis.start\n"
      "0x00001000: 9DE3BF98   save\n"
      "00002000: 01000000  nop\n"
      "0x00001004: 01000000  nop\n"
      "0x00007F544A44C001: 01000000  x\n"
      "short\n";
  Ran r = Command("SpyPCFilter " + log + " " + log, listing);
  ASSERT_FALSE(r.failed) << r.msg;
  EXPECT_EQ(r.out,
            "        dis.start\n"
            "     14 0x00001000: 9DE3BF98   save\n"
            "      6 00002000: 01000000  nop\n"
            "        0x00001004: 01000000  nop\n"
            "      4 0x00007F544A44C001: 01000000  x\n"
            "        short\n");
  struct Case {
    const char *log;
    const char *msg;
  } errors[] = {{"(1 \"x\" 2 3))", "Parse error near "},
                {"(1 \"x\" 2 3", "Parse error near "},
                {"(1 2 3 4)", "Parse error near "},
                {"(1 \"x\" 2)", "Parse error near "}};
  for (const Case &c : errors) {
    std::ofstream(log) << c.log;
    Ran bad = Command("SpyPCFilter " + log, "x\n");
    EXPECT_TRUE(bad.failed) << c.log;
    EXPECT_EQ(bad.msg.rfind(c.msg, 0), 0u) << c.log << ": " << bad.msg;
  }
  EXPECT_EQ(Command("SpyPCFilter").msg, "Prepend counts onto disassembled code.\n args: spy log name(s)");
  Ran missing = Command("SpyPCFilter " + dir.path() + "/none.spy");
  EXPECT_TRUE(missing.failed);
  EXPECT_NE(missing.msg.find("none.spy"), std::string::npos) << missing.msg;
  Ran notHex = Command("SpyPCFilter " + dir.path() + "/a.spy", "Commands: x\n");
  EXPECT_TRUE(notHex.failed);
}

// A real measurement over a listing of the sampled code: the line of the
// hottest sampled address carries that address's count.
TEST(SpyPCFilter, MeasurementOverAListing) {
  int starved = starvedSpins.load();
  RegisterChain();
  TestTemp::Dir dir("spypc");
  std::string file = dir.path() + "/chain.spy";
  ASSERT_FALSE(Command("SpyStart").failed);
  Command("SpyChain");
  ASSERT_FALSE(Command("SpyStop " + file).failed);
  SKIP_IF_STARVED(starved);
  Log log = ParseLog(ReadFile(file));
  // The same address can occur under several callers, so counts are summed per address, as the
  // filter does. The line is expected to carry this sum, not the count of the single hottest node.
  std::map<uint64_t, uint64_t> counts;
  Walk(log.trees.at(0), [&](const Node &n) { counts[n.start + n.offset] += n.count; });
  uint64_t hot = 0, most = 0;
  Walk(log.trees.at(0), [&](const Node &n) {
    uint64_t key = n.start + n.offset;
    if (n.kids.empty() && key % 4 == 0 && n.desc.find("SpyChainC") != std::string::npos && n.count > most) {
      most = n.count;
      hot = key;
    }
  });
  ASSERT_NE(hot, 0u);
  char start[40];
  snprintf(start, sizeof start, "0x%llX", static_cast<unsigned long long>(hot));
  Ran listing = Command(std::string("AbsDisassemble ") + start + " 8");
  ASSERT_FALSE(listing.failed) << listing.msg;
  Ran r = Command("SpyPCFilter " + file, listing.out);
  ASSERT_FALSE(r.failed) << r.msg;
  std::istringstream lines(r.out);
  std::string line;
  // The listing starts at the hot address, so its first instruction line is the one that carries
  // the count: 7 columns and a blank, with the address beginning at column 8.
  std::getline(lines, line);  // the procedure line
  std::getline(lines, line);
  char want[24];
  snprintf(want, sizeof want, "%7llu ", static_cast<unsigned long long>(counts[hot]));
  EXPECT_EQ(line.substr(0, 8), want) << r.out;
  char address[40];
  snprintf(address, sizeof address, "0x%016llX: ", static_cast<unsigned long long>(hot));
  EXPECT_EQ(line.substr(8, strlen(address)), address) << r.out;
}

// ---- SpyDUFilter ----

std::string Shell(const std::string &command) {
  // Collects the command's standard output up to its end; pclose runs when p goes out of scope.
  // The exit status and the error output are not looked at.
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE *)> p(popen(command.c_str(), "r"), &pclose);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p.get())) > 0) out.append(buf, n);
  return out;
}
// du prints the size, a tab and the path; stoull stops at the tab, and throws if there was no
// number.
uint64_t DuSize(const std::string &path) { return std::stoull(Shell("du -s '" + path + "'")); }

TEST(SpyDUFilter, DirectoryCountsEqualDu) {
  TestTemp::Dir dir("spydu");
  std::string top = dir.path() + "/top";
  // mkdir makes one level at a time, so parents come before their children, and the empty name
  // makes top itself. The names "a" and "x" recur in different directories for the check of equal
  // numbers below.
  for (const char *d : {"", "/a", "/a/deep", "/b", "/b/a", "/with space"}) mkdir((top + d).c_str(), 0700);
  int k = 1;
  for (const char *f : {"/x", "/a/x", "/a/deep/y", "/b/z", "/b/a/x", "/with space/q"})
    std::ofstream(top + f) << std::string(size_t(k++) * 5000, 'x');
  std::string du = Shell("du -a '" + top + "'");
  Ran r = Command("SpyDUFilter -", du);
  ASSERT_FALSE(r.failed) << r.msg;
  Log log = ParseLog(r.out);
  ASSERT_EQ(log.trees.size(), 1u) << r.out;
  EXPECT_EQ(log.trees[0].desc, "top");
  EXPECT_EQ(log.trees[0].count, DuSize(top));
  int dirs = 0;
  // Rebuilds each path from the descriptions on the way down, so a wrong name or nesting fails at
  // stat. A failed ASSERT leaves just this call of the lambda, not the test.
  std::function<void(const Node &, const std::string &)> check = [&](const Node &n, const std::string &path) {
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    if (S_ISDIR(st.st_mode)) {
      dirs++;
      EXPECT_EQ(n.count, DuSize(path)) << path;
    }
    for (const Node &c : n.kids) check(c, path + "/" + c.desc);
  };
  check(log.trees[0], top);
  // Six directories were made, top included; this catches a directory missing from the tree, which
  // the walk alone would not notice.
  EXPECT_EQ(dirs, 6);
  // Equal names get equal numbers.
  std::map<std::string, std::set<uint64_t>> ids;
  // The start field holds the number of the name, so a set of size 1 means that all nodes with
  // that name share one number.
  Walk(log.trees[0], [&](const Node &n) { ids[n.desc].insert(n.start); });
  EXPECT_EQ(ids["x"].size(), 1u);
  EXPECT_EQ(ids["a"].size(), 1u);
  EXPECT_NE(*ids["a"].begin(), *ids["x"].begin());

  // A file argument writes the log beside it.
  std::string in = dir.path() + "/du.txt";
  std::ofstream(in) << du;
  ASSERT_FALSE(Command("SpyDUFilter " + in).failed);
  EXPECT_EQ(ReadFile(in + ".spy"), r.out);
  EXPECT_EQ(Command("SpyDUFilter").msg, "Convert output of du command into a spy log");
  EXPECT_TRUE(Command("SpyDUFilter " + dir.path() + "/none.txt").failed);
}

}  // namespace
