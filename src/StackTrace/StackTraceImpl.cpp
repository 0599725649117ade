// Stack walks along the frame-pointer chain, frame names through the local
// symbol access, and the shell commands "StackTrace", "ThreadsList" and
// "TLS".  Every word of a stack is read through the kernel (a read of the
// own process that answers an error instead of faulting), so a chain that
// runs into garbage ends in StackTrace.Error ["Address fault"].

#include <sys/uio.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "Commander.h"
#include "CommanderOps.h"
#include "Convert.h"
#include "IO.h"
#include "KRT_Sig.h"
#include "KRT_Th.h"
#include "KRT_ThCtl.h"
#include "PosixTrap.h"
#include "Process.h"
#include "StackTrace.h"
#include "SymbolAccess.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace StackTrace {

namespace {

ROPE R(const char *s) { return Rope::FromCString(s); }

// Another thread's trace holds at most this many frames, however deep its stack is. The fixed size
// lets SnapshotOne fill the array without allocating.
constexpr INT kSnapshotPairs = 100;
constexpr INT kMaxOwnFrames = 100000;  // a chain longer than any stack: a loop

// Gives false for a null or misaligned address, and for a read the kernel refuses or cuts short.
// The two early refusals leave *word as it was, so callers that go on after a failure set their
// word to 0 first and take 0 as "nothing there".
bool ReadWord(uintptr_t address, uintptr_t *word) {
  if (address % sizeof(uintptr_t) != 0 || address == 0) return false;
  struct iovec local{word, sizeof *word}, remote{reinterpret_cast<void *>(address), sizeof *word};
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == ssize_t(sizeof *word);
}

[[noreturn]] void AddressFault() { ZM::Raise(Error, ErrorArgs{R("Address fault")}); }

// For the walk of the caller's own stack, where an unreadable word ends the trace with an error.
// The callbacks run over other threads use ReadWord instead, so a bad stack there costs only that
// thread's data and raises nothing in mid-enumeration.
uintptr_t MustRead(uintptr_t address) {
  uintptr_t w = 0;
  if (!ReadWord(address, &w)) AddressFault();
  return w;
}

// The frame at sp, whose pc is given.
Frame MakeFrame(INT index, uintptr_t pc, uintptr_t sp) {
  // The word at sp is the caller's saved frame pointer, so it becomes callerSP. An sp of 0 is not
  // read at all: it gives callerSP 0, which the walk in Trace takes as the end of the chain.
  return {index, pc, sp == 0 ? 0 : MustRead(sp), sp};
}

// Frame 0: the frame of the procedure that called Capture, with the return
// address into it as its pc.
__attribute__((noinline)) Frame Capture() {
  // Must stay out of line: frame address 0 is then Capture's own frame. The word at fp is the
  // caller's frame pointer and the word at fp + 8 the return address into the caller. Inlined, the
  // same two reads would skip one procedure.
  auto fp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  return MakeFrame(0, MustRead(fp + 8), MustRead(fp));
}

struct Pair {
  uintptr_t pc, sp;
};
// Filled by SnapshotOne and read by Trace. The pairs run from the innermost frame outwards, and
// the first one with sp 0 marks the end, so the memory has to be zeroed before the gathering.
struct Snapshot {
  KRT_Th_T wanted;
  Pair pairs[kSnapshotPairs];
};
// Called for each thread in turn. It passes over the others with 0 and answers 1 once the wanted
// one is recorded. Only stack words are copied here; names are looked up by Trace after the
// enumeration.
KRT_Res SnapshotOne(KRT_Th_T thread, void *datum) {
  auto *s = static_cast<Snapshot *>(datum);
  if (thread != s->wanted) return 0;
  KRT_ThCtl_Info info{};
  KRT_ThCtl_GetInfo(thread, &info);
  uintptr_t low = uintptr_t(info.sp), top = uintptr_t(info.stackTop);
  // The thread's frames end at its host loop's; above lie the host
  // library's, whose chains are not to be followed.
  uintptr_t lo = 0, base = 0;
  // The limit is lowered only when the stack is a known one and its base lies above the saved sp.
  // Otherwise stackTop remains the limit.
  if (KRT_ThCurr_StackOf(reinterpret_cast<const void *>(low), &lo, &base) != nullptr && base > low) top = base;
  // The saved frame is the kernel's switch; its caller is frame 0.
  uintptr_t sp = 0, pc = 0;
  // If either word is unreadable, pairs[0] stays zero and Trace reports no frame for this thread.
  if (ReadWord(low + 8, &pc) && ReadWord(low, &sp)) s->pairs[0] = {pc, sp};
  // Each link must lie above the one before it and below top, so a looped or overwritten chain
  // ends here. With sp 0x1100 and top 0x2000, a next link of 0x1180 is recorded, while 0x1080 or
  // 0x2000 stops the loop.
  for (INT i = 1; i < kSnapshotPairs && sp >= low && sp < top; i++) {
    uintptr_t nextPc = 0, nextSp = 0;
    if (!ReadWord(sp + 8, &nextPc) || !ReadWord(sp, &nextSp) || nextSp <= sp || nextSp >= top) break;
    s->pairs[i] = {nextPc, nextSp};
    sp = nextSp;
  }
  return 1;
}

}  // namespace

FrameNames NamesOf(uintptr_t pc, bool returnAddress) {
  SymbolAccess::Handle h = SymbolAccess::Local();
  // A return address points after the call, and a call that ends its procedure leaves it at the
  // start of the next one. For a 5-byte call at 0x100b the pc is 0x1010; looking up 0x100f names
  // the procedure that made the call.
  uintptr_t at = returnAddress && pc > 0 ? pc - 1 : pc;
  SymbolAccess::Brackets b = SymbolAccess::GetAddressBrackets(h, at);
  if (b.lo == 0) return nullptr;
  SymbolAccess::SymbolList syms = SymbolAccess::GetSymbolsForAddress(h, b.lo).symbols;
  ROPE module = SymbolAccess::GetModuleForAddress(h, b.lo);
  FrameNames n = ZM::New<FrameNamesRep>();
  n->modules = List::Cons(module, nullptr);
  n->procName = R("??");
  n->fileName = R("??");
  if (syms != nullptr) {
    n->procName = syms->first->name;
    n->printName = ProcName(syms->first->name);
    n->fullName = SymbolAccess::FullName(syms->first);
    if (SymbolAccess::FileInfo fi = SymbolAccess::GetFileInfo(h, syms->first->fileNumber)) n->fileName = fi->name;
  }
  if (n->printName == nullptr) n->printName = ProcName(n->procName);
  if (n->fullName == nullptr) n->fullName = n->procName;
  return n;
}

// Calls proc for each frame, innermost first, until proc answers true or the chain ends. Null or
// the current thread is walked live; another thread is walked from a snapshot. The thread value is
// only compared with those enumerated and not followed, so an id that matches none yields no
// frames and no error.
void Trace(void *thread, FrameProc proc) {
  bool fault = ZM::Catch(
                   [&] {
                     if (thread == nullptr || thread == KRT_Th_CurrThread()) {
                       Process::Yield();
                       Frame f = Capture();
                       // The walk ends at the thread's host loop: above it lie
                       // the host library's frames, whose saved words are no
                       // frame chain (a last frame "end" at a pc of nowhere).
                       uintptr_t lo = 0, base = 0;
                       // base stays 0 when the stack is not a known one, and the walk then has no
                       // upper limit but the chain itself.
                       KRT_ThCurr_StackOf(reinterpret_cast<const void *>(f.sp), &lo, &base);
                       for (INT n = 0; n < kMaxOwnFrames; n++) {
                         // proc comes before the end test, so the outermost frame is reported too.
                         if (proc(f, NamesOf(f.pc, true))) return;
                         // A caller's frame must lie at a higher address than its callee's. A link
                         // that is 0, does not climb, or reaches base ends the walk without an
                         // error; only an unreadable word raises.
                         if (f.callerSP == 0 || f.callerSP <= f.sp || (base != 0 && f.callerSP >= base)) return;
                         // The return address saved at f.sp + 8 is the pc within the next frame,
                         // whose sp is f.callerSP. With f.sp 0x7000 and callerSP 0x7040, the pc is
                         // read from 0x7008 and the next callerSP from 0x7040.
                         f = MakeFrame(f.index + 1, MustRead(f.sp + 8), f.callerSP);
                       }
                       return;
                     }
                     // calloc's zeroes are what end the loop over the pairs below. The snapshot
                     // belongs to this block, and release frees it also when proc stops the trace
                     // early.
                     Snapshot *s = static_cast<Snapshot *>(calloc(1, sizeof(Snapshot)));
                     ZM::Cleanup release([&] { free(s); });
                     s->wanted = static_cast<KRT_Th_T>(thread);
                     KRT_ThCtl_ApplyToAllOtherThreads(&SnapshotOne, s);
                     for (INT i = 0; i < kSnapshotPairs && s->pairs[i].sp != 0; i++) {
                       uintptr_t caller = 0;
                       // A failed read leaves caller 0, and the frame is reported all the same.
                       // The loop goes by the recorded pairs and not by this word, so a change in
                       // the running thread cannot lead it astray.
                       ReadWord(s->pairs[i].sp, &caller);  // the thread may run again meanwhile
                       Frame f{i, s->pairs[i].pc, caller, s->pairs[i].sp};
                       if (proc(f, NamesOf(f.pc, true))) return;
                     }
                   },
                   [](const ZM::Raised &r) {
                     return r.Is(VMError::AddressFault) ? ZM::UnwindWith(1) : ZM::Reject();
                   })
                   .Unwound();
  // Raised once the catch is over, so clients see StackTrace.Error for an address fault met by the
  // walk or by proc. Other errors are rejected above and pass on as they are.
  if (fault) AddressFault();
}

// Turns a linker name into the name to print. "_Foo_P120" loses its first underscore and then the
// suffix "_P120", which leaves "Foo"; "__x_P7" gives "_x", since one underscore at most is taken
// off.
ROPE ProcName(ROPE name) {
  if (name == nullptr || Rope::Size(name) == 0) return R(">>NullProcedureName<<");
  if (Rope::Size(name) >= 2 && Rope::Fetch(name, 0) == '_' && Rope::Fetch(name, 1) == 'Z') {
    ROPE plain = SymbolAccess::PlainNameOf(name);
    // The ropes are compared by identity: getting the same rope back means there was no plainer
    // name, and the underscore rules below then apply.
    if (plain != name) return plain;
  }
  if (Rope::Size(name) >= 2 && Rope::Fetch(name, 0) == '_') name = Rope::Flatten(Rope::Substr(name, 1));
  INT under = Rope::FindBackward(name, R("_"));
  // Only the last underscore counts, and it must be followed by P and then by nothing but digits.
  // "Foo_P" therefore becomes "Foo", while "Foo_Px1" and "Foo_P1_Bar" are returned whole.
  if (under < 0 || under + 1 >= Rope::Size(name) || Rope::Fetch(name, under + 1) != 'P') return name;
  for (INT i = under + 2; i < Rope::Size(name); i++)
    if (Rope::Fetch(name, i) < '0' || Rope::Fetch(name, i) > '9') return name;
  return Rope::Flatten(Rope::Substr(name, 0, under));
}

ROPE ModuleName(ROPE name) {
  if (name == nullptr) return R("");
  // The longer suffixes must come before ".o", or "a.m2c.o" would give "a.m2c" and not "a". The
  // first match anywhere in the name cuts it, so "libz.so.1" gives "libz".
  for (const char *suffix : {".m2c.o", ".sx.o", ".o", ".so"}) {
    INT at = Rope::Find(name, R(suffix));
    if (at >= 0) return Rope::Flatten(Rope::Substr(name, 0, at));
  }
  return name;
}

}  // namespace StackTrace

namespace {

using namespace StackTrace;
using Commander::CommanderHandle;
using Commander::CommandResult;

const char *const kStackTraceDoc =
    "Print a stack trace of the current thread.\n\t-frames <n>\n\t\tPrint <n> frames; default is 20.\n\t-prefix\n\t"
    "    Start printing at the top of the stack; default starts with signaller's frame\n\t-allFrames\n\t\tPrint all "
    "of the frames\n\t-pc\n\t\tPrint the module-relative program counter for each frame\n\t-fullPc\n\t\tPrint the "
    "absolute, file-, and module-relative program counter\n\t-sp\n\t\tPrint the stack pointer for each frame\n\t"
    "-args\n\t    Print the arguments to each frame (may print too many or too few)\n\t-fullProcNames\n\t\tPrint "
    "complete prcedure names; default strips \"_\" and \"_P999\"\n\t-allDotONames\n\t\tPrint all guess at module "
    "name; default prints best guess\n\t-loadedFile\n\t\tPrint the file loaded for each frame\n\t-verbose\n\t\tTurn "
    "on all printing options\n\t<n>\n\t\tTrace thread <n>\n\t-<n>\n\t\tDon't trace thread <n>";
const char *const kThreadsDoc =
    "List threads.\n\tf\n\t\tList threads in scheduler state `free'\n\try, rn, m, or c\n\t\tList threads in "
    "scheduler state `ready', `run', `waitingML', or `waitingCV'\n\to\n\t\tList threads in unexpected scheduler "
    "states\n\tb\n\t\tList only valid thread indices, no other state info\n\tsp\n\t\tList stack pointer of hottest "
    "frame\n\tpc\n\t\tList PC of hottest frame\n\tptrs\n\t\tList stack pointer and PC of hottest frame\n\t<n>\n\t\t"
    "List thread n";

// The runtime's frames the trace looks for, by their printed names.
enum class Role { signaller, decodeTrap };
struct Known {
  const char *name;
  Role role;
};
const Known kKnownFrames[] = {
    {"SignalHandler", Role::signaller}, {"Raise", Role::signaller},          // the old host's names
    {"ZM_RaiseError", Role::signaller}, {"ZM_RaiseSignal", Role::signaller},  // this runtime's raisers
    {"DecodeTrap", Role::decodeTrap},   {"ZM_HandleTrap", Role::decodeTrap},  // the host-trap handler
};
// Expects the short printed name, without underscore or "_P" suffix, since that is how the table
// spells its entries. A null name, from an unreadable frame, has no role.
bool HasRole(ROPE printed, Role role) {
  if (printed == nullptr) return false;
  for (const Known &k : kKnownFrames)
    if (k.role == role && Rope::Equal(printed, R(k.name), true)) return true;
  return false;
}
// The catch-phrase entry: ZM_Enable (C and C++ names alike).
bool IsEnable(FrameNames n) {
  ROPE name = n->printName;
  INT i = 0;
  while (i < Rope::Size(name) && Rope::Fetch(name, i) == '_') i++;
  // A match right at i means the name begins with ZM_Enable after its underscores; whatever
  // follows is ignored. For "_ZM_Enable", i is 1 and the text is found at 1.
  return Rope::Find(name, R("ZM_Enable"), i) == i;
}

IO::Value Hex(uintptr_t w) { return IO::dcard(uint64_t(w)); }

// A thread id: decimal, or hexadecimal after "0x".
bool ParseThreadId(ROPE a, uintptr_t *id) {
  INT n = Rope::Size(a), i = 0;
  uint64_t base = 10, v = 0;
  if (n > 2 && Rope::Fetch(a, 0) == '0' && (Rope::Fetch(a, 1) == 'x' || Rope::Fetch(a, 1) == 'X')) {
    base = 16;
    i = 2;
  }
  if (i >= n) return false;
  for (; i < n; i++) {
    CHAR c = Rope::Lower(Rope::Fetch(a, i));
    uint64_t d;
    if (c >= '0' && c <= '9') d = uint64_t(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') d = uint64_t(c - 'a' + 10);
    else return false;
    // Tests for overflow before it can happen. For 18446744073709551616 the last step has v =
    // 1844674407370955161 and d = 6; the limit is 1844674407370955160, so it is refused. The same
    // number ending in 5 still fits.
    if (v > (~uint64_t(0) - d) / base) return false;
    v = v * base + d;
  }
  *id = uintptr_t(v);
  return true;
}

bool Is(ROPE a, const char *s) { return Rope::Equal(a, R(s), false); }

struct Options {
  INT frames = 20;
  bool prefix = false, pc = false, fullPc = false, sp = false, args = false, fullProcNames = false,
       allDotONames = false, loadedFile = false;
  // 0 becomes a null thread for Trace, which means the current one.
  uintptr_t thread = 0;
};

// Keeps the state of one trace between frames. started says whether printing has begun, and
// framesLeft counts down to 0 or is -1 for no limit. The three indices let the command tell
// afterwards whether frames were left out.
struct Printer {
  IO::STREAM out = nullptr;
  Options o;
  bool started = false, decodeTrapSeen = false;
  INT framesLeft = 20, firstPrinted = 0, lastPrinted = 0, lastSeen = 0;

  // Answers false on every path, even when nothing more is to be printed. The walk thus runs to
  // the end of the stack, and lastSeen ends as the index of its outermost frame.
  BOOL Frame(const StackTrace::Frame &f, FrameNames n) {
    // Roles are looked up by the short form even when full names are printed, so -fullProcNames
    // does not change where the trace starts.
    ROPE form = n != nullptr ? n->printName : nullptr;
    ROPE printed = n == nullptr ? nullptr : o.fullProcNames ? n->fullName : form;
    lastSeen = f.index;
    if (!started) {
      if (!HasRole(form, Role::signaller)) return false;
      started = true;
      firstPrinted = f.index;
      IO::PutRope(out, R("[some frames omitted; use \"-allFrames\"  or \"-prefix\" to see them]\n"));
    }
    if (framesLeft == 0) return false;
    // Set only for frames that are printed: a trap handler beyond the frame limit does not bring
    // out the MemFaultInfo line.
    if (HasRole(form, Role::decodeTrap)) decodeTrapSeen = true;
    lastPrinted = f.index;
    if (framesLeft > 0) framesLeft--;
    IO::PutF1(out, R("%g: "), IO::int_(f.index));
    if (n == nullptr) {
      IO::PutRope(out, R(">>>unreadable frame<<<"));
    } else if (IsEnable(n)) {
      // Carries its own newline and returns, so a catch-phrase entry shows no file, pc or words
      // even with -verbose. It still counts against the frame limit.
      IO::PutRope(out, R(">>>Enable Clause<<<\n"));
      return false;
    } else if (o.allDotONames) {
      ROPE joined = nullptr;
      for (List::LIST l = n->modules; l != nullptr; l = l->rest) {
        if (joined != nullptr) joined = Rope::Concat(joined, R(" or "));
        joined = Rope::Concat(joined != nullptr ? joined : R(""), l->first != nullptr ? static_cast<ROPE>(l->first) : R(""));
      }
      IO::PutF(out, R("%g (from %g)"), IO::rope(printed), IO::rope(joined != nullptr ? joined : R("")));
    } else {
      ROPE last = nullptr;
      for (List::LIST l = n->modules; l != nullptr; l = l->rest) last = static_cast<ROPE>(l->first);
      IO::PutF(out, R("%g.%g"), IO::rope(ModuleName(last)), IO::rope(printed));
    }
    bool fileShown = false;
    if (o.loadedFile && n != nullptr) {
      if (Rope::Size(n->fileName) == 0) IO::PutRope(out, R("\n    >>loaded file unknown<<"));
      else IO::PutF1(out, R("\n    in %g"), IO::rope(n->fileName));
      fileShown = true;
    }
    if (o.pc || o.sp) {
      IO::PutRope(out, R(fileShown ? "\n    (" : " ("));
      if (o.pc) {
        IO::PutRope(out, R("pc: "));
        uintptr_t fileBase = n != nullptr ? n->fileBase : 0, moduleBase = n != nullptr ? n->moduleBase : 0;
        // Absolute, file-relative and module-relative, in that order. A pc of 0x5010 with file
        // base 0x5000 and module base 0x5008 gives 5010, 10 and 8 in hexadecimal. An unreadable
        // frame has both bases 0 and shows the same number three times.
        if (o.fullPc || n == nullptr) IO::PutF(out, R("0x%x/0x%x/"), Hex(f.pc), Hex(f.pc - fileBase));
        IO::PutF1(out, R("0x%x"), Hex(f.pc - moduleBase));
        if (o.sp) IO::PutRope(out, R(", "));
      }
      if (o.sp) IO::PutF1(out, R("sp: 0x%x"), Hex(f.sp));
      IO::PutChar(out, ')');
    }
    IO::PutChar(out, '\n');
    if (o.args) {
      uintptr_t w[16] = {};
      // The result is not looked at: a word that cannot be read prints as 0 and does not end the
      // trace.
      for (int k = 0; k < 16; k++) ReadWord(f.sp + 8 * uintptr_t(k), &w[k]);
      const char *blocks[2] = {"i", "l"};
      for (int b = 0; b < 2; b++) {
        // The i block is the upper eight words and is printed first; the l block is the lower
        // eight. So i2 is w[10], at f.sp + 80, while l0 is the saved frame pointer and l1 the
        // return address.
        int first = b == 0 ? 8 : 0;
        for (int row = 0; row < 2; row++) {
          for (int c = 0; c < 4; c++) {
            int k = row * 4 + c;
            IO::PutF(out, R(c == 0 ? "     %g%g: 0x%016x" : c == 3 ? "     %g%g: 0x%016x" : "    %g%g: 0x%016x"),
                     IO::rope(R(blocks[b])), IO::int_(k), Hex(w[first + k]));
          }
          IO::PutChar(out, '\n');
        }
      }
    }
    return false;
  }
};

// Reads the arguments into Options, lets Trace feed each frame to a Printer, then adds the closing
// lines from what the Printer remembers. Arguments may come in any order; of several thread ids
// the last one counts, and -allFrames overrides -frames.
CommandResult StackTraceCommand(CommanderHandle cmd) {
  Options o;
  bool allFrames = false;
  for (ROPE a; (a = CommanderOps::NextArgument(cmd)) != nullptr;) {
    if (Is(a, "-frames")) {
      ROPE v = CommanderOps::NextArgument(cmd);
      INT n = 0;
      // A missing value is caught before the conversion. Convert::Error, as for "5x", also makes
      // the value bad, while other errors pass on.
      bool bad = v == nullptr ||
                 ZM::Catch([&] { n = Convert::IntFromRope(v, 10); },
                           [](const ZM::Raised &r) { return r.Is(Convert::Error) ? ZM::UnwindWith(1) : ZM::Reject(); })
                     .Unwound();
      if (bad || n <= 0) CommanderOps::Fail(R("-frames argument must be a positive integer"));
      o.frames = n;
    } else if (Is(a, "-prefix")) {
      o.prefix = true;
    } else if (Is(a, "-allFrames")) {
      o.prefix = allFrames = true;
    } else if (Is(a, "-pc")) {
      o.pc = true;
    } else if (Is(a, "-fullPc")) {
      o.fullPc = true;
    } else if (Is(a, "-sp")) {
      o.sp = true;
    } else if (Is(a, "-args")) {
      o.args = true;
    } else if (Is(a, "-fullProcNames")) {
      o.fullProcNames = true;
    } else if (Is(a, "-allDotONames")) {
      o.allDotONames = true;
    } else if (Is(a, "-loadedFile")) {
      o.loadedFile = true;
    } else if (Is(a, "-verbose")) {
      o.fullPc = o.pc = o.sp = o.args = o.prefix = allFrames = o.loadedFile = o.fullProcNames = o.allDotONames = true;
    } else if (!ParseThreadId(a, &o.thread)) {
      IO::PutF1(cmd->err, R("Expecting thread id, found \"%q\".\n"), IO::rope(a));
      CommanderOps::Fail(R(""));
    }
  }
  Printer p;
  p.out = cmd->out;
  p.o = o;
  // Without -prefix or -allFrames nothing is printed until a signaller's frame turns up, so a
  // trace with no raise under way prints no frames at all.
  p.started = o.prefix;
  p.framesLeft = allFrames ? -1 : o.frames;
  bool failed = false;
  ROPE why = nullptr;
  ZM::Catch([&] { Trace(reinterpret_cast<void *>(o.thread), [&](const Frame &f, FrameNames n) { return p.Frame(f, n); }); },
            [&](const ZM::Raised &r) {
              if (const ErrorArgs *e = r.ArgsOf(StackTrace::Error)) {
                failed = true;
                // The message is kept and the command fails only after the catch is over. Frames
                // printed before the fault stay in the output.
                why = e->msg;
                return ZM::UnwindWith(1);
              }
              return ZM::Reject();
            });
  if (failed) CommanderOps::Fail(IO::PutFR1(R("StackTrace failed: %g\n"), IO::rope(why)));
  // Equal when the outermost frame was printed, and also when there was no frame, as both are then
  // 0. Otherwise the count suggested below reaches the end from the same start: first printed 12
  // and last seen 39 give 28.
  if (p.lastSeen == p.lastPrinted) {
    IO::PutRope(cmd->out, R("[end of stack]\n"));
  } else {
    IO::PutF1(cmd->out, R("[some frames omitted; use \"-allFrames\" or \"-frames %g\" to see them]\n"),
              IO::int_(p.lastSeen - p.firstPrinted + 1));
  }
  if (p.decodeTrapSeen) {
    uintptr_t addr = KRT_Th_GetThreadMemFaultAddress(), pc = KRT_Th_GetThreadMemFaultPC();
    IO::PutF1(cmd->out, R("MemFaultInfo, addr: %0x"), Hex(addr));
    IO::PutF1(cmd->out, R(", pc: %0x"), Hex(pc));
    // This pc is the faulting instruction itself and no return address, so it is looked up as it
    // is. One step back from a procedure's first instruction would name its neighbour.
    if (FrameNames n = NamesOf(pc, false)) {
      ROPE last = nullptr;
      for (List::LIST l = n->modules; l != nullptr; l = l->rest) last = static_cast<ROPE>(l->first);
      IO::PutRope(cmd->out, R(", "));
      IO::PutF(cmd->out, R("%g.%g"), IO::rope(ModuleName(last)), IO::rope(n->printName));
    }
    IO::PutChar(cmd->out, '\n');
  }
  return {};
}

// ---- the thread list ----
struct ThreadInfo {
  KRT_Th_T id;
  // Indexes both selected and kNames in ThreadsCommand, so CategoryOf and those two arrays must
  // keep the same order.
  INT category;
  uintptr_t pc, sp;
};
struct Gather {
  ThreadInfo *records;
  INT capacity, count;
};
INT CategoryOf(intptr_t state) {
  switch (state) {
    case 4: return 1;
    case 1: return 2;
    case 2: return 4;
    case 3: return 5;
    default: return 0;
  }
}
KRT_Res GatherOne(KRT_Th_T t, void *datum) {
  auto *g = static_cast<Gather *>(datum);
  if (g->count < g->capacity) {
    KRT_ThCtl_Info info{};
    KRT_ThCtl_GetInfo(t, &info);
    uintptr_t pc = 0;
    ReadWord(uintptr_t(info.sp) + 8, &pc);
    g->records[g->count] = {t, CategoryOf(info.state), pc, uintptr_t(info.sp)};
  }
  // Counts on past the capacity without storing, so that the caller learns how much room the next
  // attempt needs.
  g->count++;
  return 0;
}

CommandResult ThreadsCommand(CommanderHandle cmd) {
  static const char *const kNames[6] = {"o", "f", "ry", "rn", "m", "c"};
  bool selected[6] = {true, false, true, true, true, true};
  bool cleared = false, bare = false, showSp = false, showPc = false, anyArgs = false, anySelection = false;
  std::vector<uintptr_t> ids;
  // The first category or id wipes the default selection, and later ones add to it. "ry m" thus
  // selects both; without the cleared flag, m would wipe ry again.
  auto clear = [&] {
    if (!cleared) {
      for (bool &s : selected) s = false;
      cleared = true;
    }
  };
  for (ROPE a; (a = CommanderOps::NextArgument(cmd)) != nullptr;) {
    anyArgs = true;
    INT cat = -1;
    for (INT c = 0; c < 6; c++)
      if (Rope::Equal(a, R(kNames[c]), true)) cat = c;
    uintptr_t id = 0;
    if (cat >= 0) {
      clear();
      selected[cat] = true;
      anySelection = true;
    } else if (Rope::Equal(a, R("b"), true)) {
      bare = true;
    } else if (Rope::Equal(a, R("sp"), true)) {
      showSp = true;
    } else if (Rope::Equal(a, R("pc"), true)) {
      showPc = true;
    } else if (Rope::Equal(a, R("ptrs"), true)) {
      showSp = showPc = true;
    } else if (ParseThreadId(a, &id)) {
      clear();
      anySelection = true;
      ids.push_back(id);
    } else {
      IO::PutF1(cmd->err, R("Expecting thread id, found \"%q\".\n"), IO::rope(a));
      return {Commander::Failure(), R("Usage: TLS [ f | ry | rn | m | c | o | me | b | sp | pc | ptrs | <n> ] ...")};
    }
  }
  // Arguments that only choose the layout, such as "sp", select every category including the free
  // threads. With no arguments the default stands, which leaves the free ones out.
  if (anyArgs && !anySelection)
    for (bool &s : selected) s = true;
  // The records are made before the gathering, which runs with the
  // scheduler held: one more than counted when they were too few.
  Gather g{nullptr, 40, 0};
  std::vector<ThreadInfo> store;
  bool done = false;
  for (int attempt = 0; attempt < 3 && !done; attempt++) {
    store.assign(size_t(g.capacity), ThreadInfo{});
    // Taken anew on each attempt, since assign may move the storage. With 55 threads the first
    // attempt counts 55 against 40, and the second has room for 56.
    g.records = store.data();
    g.count = 0;
    if (KRT_ThCtl_ApplyToAllOtherThreads(&GatherOne, &g) != 0) continue;
    if (g.count <= g.capacity) done = true;
    else g.capacity = g.count + 1;
  }
  IO::PutF1(cmd->out, R("%l"), IO::rope(R("f")));
  // If no attempt succeeded, no thread is listed and the command still ends normally.
  if (done) {
    for (INT i = 0; i < g.count; i++) {
      const ThreadInfo &t = store[size_t(i)];
      bool listed = selected[t.category];
      // An id lists its thread whatever its category, in addition to the categories chosen.
      for (uintptr_t id : ids) listed |= id == reinterpret_cast<uintptr_t>(t.id);
      if (!listed) continue;
      IO::PutF1(cmd->out, R("0x%016X"), Hex(reinterpret_cast<uintptr_t>(t.id)));
      if (bare) {
        IO::PutChar(cmd->out, '\t');
        continue;
      }
      IO::PutF1(cmd->out, R(":%g"), IO::rope(R(kNames[t.category])));
      if (showSp) IO::PutF1(cmd->out, R(",sp:0x%016x"), Hex(t.sp));
      if (showPc) IO::PutF1(cmd->out, R(",pc:0x%016x"), Hex(t.pc));
      IO::PutChar(cmd->out, '\t');
    }
  }
  IO::PutF1(cmd->out, R("%l\n"), IO::rope(R("F")));
  return {};
}

void Start() {
  Commander::Register(R("StackTrace"), ZM::ProcOf<&StackTraceCommand>(), R(kStackTraceDoc), nullptr, true);
  Commander::Register(R("ThreadsList"), ZM::ProcOf<&ThreadsCommand>(), R(kThreadsDoc), nullptr, true);
  Commander::Register(R("TLS"), ZM::ProcOf<&ThreadsCommand>(), R(kThreadsDoc), nullptr, true);
}
ZM::LazyStart start{&Start};

}  // namespace

extern "C" void ZM_install_StackTraceImpl() { ZM::DeclareProgram("StackTraceImpl", {"StackTrace"}); }
// Registers the commands through Start; the install step above only declares the program.
extern "C" void ZM_run_StackTraceImpl() { start.Ensure(); }
