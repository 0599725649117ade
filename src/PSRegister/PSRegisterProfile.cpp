// The operator profile of a level 1 job: statusdict's profileOp runs a
// procedure under an execution monitor that counts executed objects by type
// and operators by name, traces each object with its operands, and reports
// the current file's position as it moves; the counts are printed on the
// job's standard output on request and when the pass ends.

#include <cstring>

#include "PSInterpreter.h"
#include "PSPlus.h"
#include "PSPrivate.h"
#include "PSRegisterPrivate.h"
#include "RefTab.h"

namespace PSRegister {

namespace {

namespace PI = PSInterpreter;
using PSTypes::TypeOf;

// SimpleProfile does nothing while kActive is clear, whatever the other flags say, so an all-zero
// ProfileWords stands for an idle profile.
constexpr CARD kActive = 1u << 31, kSource = 1u << 30, kTrace = 1u << 29, kCount = 1u;

// One record is reached two ways: the operators table finds it to raise the count, and the entries
// list gives Print its order.
struct EntryRep {
  ROPE name;
  INT count;
  static constexpr const char *kTypeString = "PSRegister.ProfileEntryRep";
};
using Entry = EntryRep *;

// One job's profile.  Saved and put back as a whole around profileOp.
struct ProfileWords {
  INT typeCounts[PSTypes::kTypeCount];
  // The key is the body's address, not the name, so two operators of the same name with different
  // bodies are counted apart.
  RefTab::Ref operators;  // operator body -> Entry
  List::LIST entries;     // newest first
  IO::STREAM sourceStream;
  // Last index seen in sourceStream, or -1 once the stream failed to give one; it is then not
  // asked again until the current stream changes.
  INT sourcePosition;
  INT execCount;
  INT preOp;
  CARD flags;
};
// The executor's monitor holds this record's address in its data field. The words inside are
// replaced by assignment, so the monitor stays valid while profileOp swaps them.
struct ProfileDataRep {
  ProfileWords w;
  static constexpr const char *kTypeString = "PSRegister.ProfileDataRep";
};
using ProfileData = ProfileDataRep *;

ProfileData ProfileOf(PSJobData job) { return static_cast<ProfileData>(job->profile); }

// The stream under a file object, its buffer flushed first; NIL otherwise.
IO::STREAM StreamForFile(PSObject file) {
  if (TypeOf(file) != PSTypes::fileType || file.ref == nullptr) return nullptr;
  // The profile writes to the stream beneath the file, so what the program left in the file's
  // buffer has to go out first to keep the output in order.
  PI::FlushBuffer(file);
  return PI::FileBodyOf(file)->stream;
}

constexpr CARD kPrintLimits = PSPlus::Limits(4, 2, 40);

// Shows the top n operands, deepest first: with opCount 5 and n 2, items 3 and 4. The subtraction
// is unsigned, so n must not exceed opCount.
void ShowOperands(Root root, CARD n, IO::STREAM out) {
  for (CARD i = root->opCount - n; i < root->opCount; i++) {
    PSPlus::PutObj(out, root->opItems[i], kPrintLimits);
    IO::PutChar(out, ' ');
  }
}

ROPE OperatorName(const PSObject &o) {
  const Rope::TEXT *t = nullptr;
  if (TypeOf(o) == PSTypes::operatorType && o.ref != nullptr) t = static_cast<PSTypes::OperatorRep *>(o.ref)->name;
  if (TypeOf(o) == PSTypes::operPlusType && o.ref != nullptr) t = static_cast<PSTypes::OperPlusRep *>(o.ref)->name;
  return t != nullptr ? Rope::FromRefText(t) : R("?");
}

// The executor's monitor: sees every object before it runs.
PSObject SimpleProfile(Root root, PSObject obj) {
  auto *m = static_cast<PSPrivate::MonitorProcsRep *>(root->monitorProcs);
  auto *p = static_cast<ProfileData>(m->data);
  if (p == nullptr || (p->w.flags & kActive) == 0) return obj;
  const CARD type = TypeOf(obj);
  const bool isOperator = type == PSTypes::operatorType || type == PSTypes::operPlusType;
  if ((p->w.flags & kCount) != 0) {
    p->w.execCount++;
    if (type < PSTypes::kTypeCount) p->w.typeCounts[type]++;
    if (isOperator && obj.ref != nullptr) {
      if (p->w.operators == nullptr) p->w.operators = RefTab::Create(101, nullptr, nullptr);
      RefTab::FetchResult r = RefTab::Fetch(p->w.operators, obj.ref);
      if (r.found) {
        static_cast<Entry>(r.val)->count++;
      } else {
        Entry e = ZM::New<EntryRep>();
        e->name = OperatorName(obj);
        e->count = 1;
        RefTab::Store(p->w.operators, obj.ref, e);
        p->w.entries = List::Cons(e, p->w.entries);
      }
    }
  }
  // With no output stream the counts and the source position are still kept; only the text is
  // dropped.
  IO::STREAM out = StreamForFile(root->stdOut);
  if ((p->w.flags & kSource) != 0) {
    PSPrivate::CalcCurrentFile(root);
    IO::STREAM s = StreamForFile(root->currentFile);
    // A new stream starts at position 0, so its first report comes with the first index other than
    // 0.
    if (s != p->w.sourceStream) {
      p->w.sourceStream = s;
      p->w.sourcePosition = 0;
    }
    if (s != nullptr && p->w.sourcePosition >= 0) {
      // An IO::Error leaves index at -1, which is stored below and stops further queries on this
      // stream; other errors pass on. Indexes 0, 12, 12, 30 give two reports, 12 and 30.
      INT index = -1;
      (void)ZM::Catch([&] { index = IO::GetIndex(s); },
                      [](const ZM::Raised &r) { return r.Is(IO::Error) ? ZM::UnwindWith(1) : ZM::Reject(); });
      if (index >= 0 && index != p->w.sourcePosition && out != nullptr)
        IO::PutF(out, R("-- source: %g\n"), IO::int_(index));
      p->w.sourcePosition = index;
    }
  }
  if ((p->w.flags & kTrace) != 0 && out != nullptr) {
    IO::PutRope(out, R("-- trace: "));
    if (isOperator && p->w.preOp > 0) {
      // A PreOp of 3 with two operands on the stack shows two; a PreOp of 500 with 300 on the
      // stack shows 100.
      CARD n = std::min<CARD>(std::min<CARD>(CARD(p->w.preOp), 100), root->opCount);
      ShowOperands(root, n, out);
    }
    PSPlus::PutObj(out, obj, kPrintLimits);
    if (type == PSTypes::nameType && PSTypes::IsExec(obj)) {
      PSObject v = PI::LoadNoError(root, obj);
      switch (TypeOf(v)) {
        case PSTypes::nullType:
          if (PSTypes::IsNil(v)) {
            IO::PutRope(out, R(" = ??"));
            break;
          }
          [[fallthrough]];
        case PSTypes::integerType:
        case PSTypes::realType:
        case PSTypes::booleanType:
        case PSTypes::nameType:
        case PSTypes::markType:
        case PSTypes::saveType:
          IO::PutRope(out, R(" = "));
          PSPlus::PutObj(out, v, kPrintLimits);
          break;
        default: break;
      }
    }
    IO::PutChar(out, '\n');
  }
  return obj;
}

// Flags, preOp and the source position stay, so an active profile goes on counting from zero. The
// table is emptied along with the list, since an entry found only in the table would be counted
// but not listed.
void Clear(ProfileData p) {
  p->w.entries = nullptr;
  p->w.execCount = 0;
  std::memset(p->w.typeCounts, 0, sizeof p->w.typeCounts);
  if (p->w.operators != nullptr) RefTab::Erase(p->w.operators);
}

const char *const kTypeNames[PSTypes::kTypeCount] = {"null", "int",  "real",  "bool",  "name",
                                                      "oper", "",     "mark",  "save",  "font",
                                                      "file", "array", "packedarray", "string", "dict"};

// The larger count compares as less and so sorts first; equal counts go by name.
Rope::Comparison CompareCounts(REF a, REF b) {
  auto *x = static_cast<Entry>(a), *y = static_cast<Entry>(b);
  if (x->count != y->count) return x->count > y->count ? Rope::Comparison::less : Rope::Comparison::greater;
  return Rope::Compare(x->name, y->name, false);
}

void Print(Root root, ProfileData p) {
  IO::STREAM out = root != nullptr ? StreamForFile(root->stdOut) : nullptr;
  // execCount rises only under kCount, so a profile that merely traced prints no table here.
  if (p->w.execCount == 0 || out == nullptr) return;
  IO::PutF(out, R("\n-- Operator profile.  execCount: %g"), IO::int_(p->w.execCount));
  INT printed = 0;
  for (CARD t = 0; t < PSTypes::kTypeCount; t++) {
    if (t == PSTypes::operPlusType) continue;
    // Both operator types appear as one figure: 5 of operatorType and 2 of operPlusType print as
    // 7.
    INT n = p->w.typeCounts[t] + (t == PSTypes::operatorType ? p->w.typeCounts[PSTypes::operPlusType] : 0);
    if (n == 0) continue;
    IO::PutRope(out, R(printed % 4 == 0 ? "\n  -- " : ", "));
    IO::PutRope(out, R(kTypeNames[t]));
    IO::PutF(out, R(": %g"), IO::int_(n));
    printed++;
  }
  IO::PutChar(out, '\n');
  List::LIST sorted = List::Sort(p->w.entries, &CompareCounts);
  p->w.entries = nullptr;
  INT last = -1;
  for (List::LIST l = sorted; l != nullptr; l = l->rest) {
    auto *e = static_cast<Entry>(l->first);
    // Operators with equal counts share a line: exch 9, add 7 and dup 7 give one line for 9 and
    // one for 7 with add, dup.
    if (l != sorted && e->count == last) {
      IO::PutF(out, R(", %g"), IO::rope(e->name));
    } else {
      if (l != sorted) IO::PutChar(out, '\n');
      IO::PutF(out, R("  %g: %g"), IO::int_(e->count), IO::rope(e->name));
    }
    last = e->count;
  }
  IO::PutChar(out, '\n');
}

// Takes the options dictionary from the top of the stack, then the procedure beneath it. An option
// that is absent or not a boolean counts as false, and a PreOp that is not an integer as 0.
PSObject AmbushProfileOper(Root root, REF value) {
  auto *job = static_cast<PSJobData>(value);
  if (root == nullptr || !ZM::IsType<PSJobDataRep>(job)) return PSObject{};
  PSObject dict = PI::PopDict(root, PSTypes::readOnly);
  auto flag = [&](const char *key) {
    PSObject v = PI::DictGetTextNoError(dict, PI::TextFromChars(key));
    return TypeOf(v) == PSTypes::booleanType && PSTypes::BoolValue(v);
  };
  const bool source = flag("Source"), persist = flag("Persist"), inherit = flag("Inherit"), clear = flag("Clear"),
             print = flag("Print"), count = flag("Count"), trace = flag("Trace"), none = flag("None");
  PSObject pre = PI::DictGetTextNoError(dict, PI::TextFromChars("PreOp"));
  const INT preOp = TypeOf(pre) == PSTypes::integerType ? PSTypes::IntValue(pre) : 0;
  // Without an earlier profile this stays all zero, so putting it back leaves the new monitor
  // installed but idle.
  ProfileWords saved{};
  if (ProfileOf(job) != nullptr) saved = ProfileOf(job)->w;
  else AlterProfile(job, 0);
  ProfileData p = ProfileOf(job);
  // With Inherit the procedure adds to the counts so far. None without Inherit leaves the flags
  // zero, so the procedure runs unprofiled.
  if (!inherit) p->w = ProfileWords{};
  if (!none) {
    p->w.flags = kActive | (source ? kSource : 0) | (trace ? kTrace : 0) | (count ? kCount : 0);
    p->w.preOp = preOp;
  }
  PSObject proc = PI::Pop(root);
  // An error out of the procedure puts the profile back before it goes on.
  {
    bool done = false;
    // The cleanup also runs on a normal return, where done keeps the new counts for the printing
    // below.
    ZM::Cleanup back([&] {
      if (!done) p->w = saved;
    });
    PSPlus::HardExecute(root, proc, false);
    done = true;
  }
  // Printing comes before clearing, and both before the saved words return, or the procedure's
  // counts would be gone. Persist leaves the new words in force.
  if (print) AlterProfile(job, 2);
  if (clear) AlterProfile(job, 1);
  if (none) p->w.flags &= ~kActive;
  if (!persist) p->w = saved;
  return PSObject{};
}

}  // namespace

void AlterProfile(PSJobData job, INT action) {
  ProfileData p = ProfileOf(job);
  switch (action) {
    case 0:
      // Starting twice is harmless: an existing profile keeps its counts and its monitor.
      if (p == nullptr && job->root != nullptr) {
        p = ZM::New<ProfileDataRep>();
        auto *m = ZM::New<PSPrivate::MonitorProcsRep>();
        m->proc = ZM::ProcOf<&SimpleProfile>();
        m->data = p;
        (void)PI::AddMonitorProcs(job->root, m);
        job->profile = p;
      }
      break;
    case 1:
      if (p != nullptr) Clear(p);
      break;
    case 2:
      if (p != nullptr) Print(job->root, p);
      break;
    case 3:
      if (p != nullptr) {
        Clear(p);
        if (job->root != nullptr) {
          auto *m = static_cast<PSPrivate::MonitorProcsRep *>(job->root->monitorProcs);
          // The root's monitor may by now be another, such as the one InterruptRoot sets, and
          // removing that would lose the interruption. ReleaseRoot keeps a root only when no
          // monitor is left on it.
          if (ZM::IsType<PSPrivate::MonitorProcsRep>(m) && m->data == p) (void)PI::AddMonitorProcs(job->root, nullptr);
        }
        job->profile = nullptr;
      }
      break;
    default: break;
  }
}

void AmbushProfile(Root root, PSJobData job, PSObject statusDict) {
  auto *rep = ZM::New<PSTypes::OperPlusRep>();
  rep->proc = ZM::ProcOf<&AmbushProfileOper>();
  rep->name = PI::TextFromChars("profileOp");
  // AmbushProfileOper gets the job back through this value and checks its type before use.
  rep->value = job;
  PI::DictPutText(root, statusDict, PI::TextFromChars("profileOp"),
                  PSTypes::MakeObject(PSTypes::MakeHeader(PSTypes::operPlusType, true), 0, rep));
}

}  // namespace PSRegister
