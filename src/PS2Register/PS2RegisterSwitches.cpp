// The job handler's configuration surface: its switches in the group
// PS2Register (cells the switch registry and the SystemSwitch command see,
// read again at each use), the commands PS2.defaults, PS2.prefix.read and
// PS2.prefix.write, and the operator profile behind statusdict's profileOp.

#include <algorithm>
#include <vector>

#include "Commander.h"
#include "CommanderOps.h"
#include "Convert.h"
#include "IO.h"
#include "PS2Interpreter.h"
#include "PS2OperandHelpers.h"
#include "PS2Plus.h"
#include "PS2Private.h"
#include "PS2RegisterPrivate.h"
#include "RefTab.h"
#include "SystemSwitch.h"

namespace PS2Register {

namespace {

namespace PI = PS2Interpreter;
using PS2Types::PS2Object;

// ---- switches ----

struct CellsRep {
  // Each pointer is to a cell that the switch registry also holds, so a value changed from outside
  // is seen at the next read through it.
  BOOL *plexSim, *showTrack, *showPutProp, *showComments, *testPriorityChanged;
  INT *flushCode, *userFontsTrigger, *defaultDSize, *defaultESize, *defaultOSize, *defaultUSize;
  BOOL *pickyEPSFHeader;
  static constexpr const char *kTypeString = "PS2Register.CellsRep";
};
// Null until DefineSwitchesAndCommands has filled in a whole record. RefreshSwitches tests for
// that; SetDefaults does not, so its command may only be registered once this is set.
CellsRep *cells = nullptr;
// The prefix lists of PS2.prefix.read and PS2.prefix.write (NIL: the
// defaults of InitialTrack).
List::LIST readPrefixes = nullptr, writePrefixes = nullptr;

// Allocates the cell with its default and registers that same address. The caller must keep the
// returned pointer, as no copy of the value is taken here.
BOOL *Bool(const char *name, BOOL value, const char *doc) {
  BOOL *cell = ZM::New<BOOL>(value);
  SystemSwitch::Define(A("PS2Register"), A(name), cell, R(doc));
  return cell;
}
INT *Int(const char *name, INT value, const char *doc) {
  INT *cell = ZM::New<INT>(value);
  SystemSwitch::Define(A("PS2Register"), A(name), cell, R(doc));
  return cell;
}

// ---- PS2.defaults and the prefix lists ----

Commander::CommandResult Fail(const char *msg) { return {Commander::Failure(), R(msg)}; }

// Works on a copy of the four sizes and stores them only after every argument has passed, so a
// failing command changes nothing. Without arguments it just prints the present values.
Commander::CommandResult SetDefaults(Commander::CommanderHandle cmd) {
  INT values[4] = {*cells->defaultDSize, *cells->defaultESize, *cells->defaultOSize, *cells->defaultUSize};
  // Arguments come in pairs of key and value. With "-d 2000 -e" the first pass puts 2000 in
  // values[0], the second finds no value after -e and fails, and the 2000 is dropped with the
  // copy. The same test keeps the step to l->rest->rest from following a null link.
  for (List::LIST l = CommanderOps::ParseToList(cmd).list; l != nullptr; l = l->rest->rest) {
    if (l->rest == nullptr) return Fail("missing argument");
    ROPE key = static_cast<ROPE>(l->first);
    INT value = 0;
    // Only a conversion error is turned into a command failure; any other error is rejected here
    // and goes on to outer handlers.
    auto o = ZM::Catch([&] { value = Convert::IntFromRope(static_cast<ROPE>(l->rest->first)); },
                       [](const ZM::Raised &r) { return r.Is(Convert::Error) ? ZM::UnwindWith(1) : ZM::Reject(); });
    if (o.Unwound()) return Fail("invalid integer");
    static const char *const keys[4] = {"-d", "-e", "-o", "-u"};
    // The index found here also selects the entry of values, so keys and values must keep the same
    // order. 4 means that no key matched.
    INT k = 0;
    while (k < 4 && !Rope::Equal(key, R(keys[k]), true)) k++;
    if (k == 4) return Fail("invalid key");
    // The sizes a new root can be made with.
    if (value < 1 || value > (k == 3 ? 65536 : 1000000)) return Fail("invalid integer");
    values[k] = value;
  }
  *cells->defaultDSize = values[0];
  *cells->defaultESize = values[1];
  *cells->defaultOSize = values[2];
  *cells->defaultUSize = values[3];
  IO::PutF(cmd->out, R("PS2.defaults -d %g -e %g"), IO::int_(values[0]), IO::int_(values[1]));
  IO::PutF(cmd->out, R(" -o %g -u %g\n"), IO::int_(values[2]), IO::int_(values[3]));
  return {};
}

// Serves both prefix commands, told apart by the atom given at registration. The new list replaces
// the earlier one as a whole, and an empty one brings back the defaults.
Commander::CommandResult SetPrefixList(Commander::CommanderHandle cmd) {
  List::LIST l = CommanderOps::ParseToList(cmd).list;
  if (cmd->procData->clientData == A("Read")) readPrefixes = l;
  else writePrefixes = l;
  return {};
}

// ---- the operator profile ----

constexpr CARD kOn = 1u << 31, kSource = 1u << 30, kTrace = 1u << 29, kCountBits = (1u << 29) - 1;

struct CountRep {
  ROPE name;
  INT count;
  static constexpr const char *kTypeString = "PS2Register.CountRep";
};

// The complete state of a profile apart from its root, kept together so that profileOp can save
// and restore it by one assignment. Such a copy is shallow: it shares the table and the count
// records with the original.
struct Words {
  INT types[16];
  RefTab::Ref table;
  List::LIST counts;
  IO::STREAM lastStream;
  INT lastPosition;
  INT execCount;
  INT preOp;
  CARD flags;
};

struct ProfileRep {
  Words w;
  PS2Types::PS2Root root;
  static constexpr const char *kTypeString = "PS2Register.ProfileRep";
};

// The profiles of the roots that have one (a root's monitor procedure finds
// its profile here).
ZM::MonitorLock profileLock;
// Maps a root to its ProfileRep. It is created with the first profile and used only under
// profileLock.
RefTab::Ref profiles = nullptr;

// The lock covers the lookup alone; callers read and change the returned profile without it. Null
// means the root has no profile.
ProfileRep *ProfileOf(PS2Types::PS2Root root) {
  ZM::MonitorGuard g(profileLock);
  if (profiles == nullptr) return nullptr;
  RefTab::FetchResult r = RefTab::Fetch(profiles, root);
  return r.found ? static_cast<ProfileRep *>(r.val) : nullptr;
}

// Null when standard output is not a file object or has no file record; the callers then print
// nothing.
IO::STREAM StdOut(PS2Types::PS2Root root) {
  if (PS2Types::TypeOf(root->stdOut) != PS2Types::fileType) return nullptr;
  PS2Types::FileRep *f = PI::FileRecord(root->stdOut);
  return f != nullptr ? f->stream : nullptr;
}

IO::STREAM StreamForFile(PS2Object o) {
  if (PS2Types::TypeOf(o) != PS2Types::fileType || o.ref == nullptr) return nullptr;
  return PI::FileRecord(o)->stream;
}

// The object must be one of the two operator types with a non-null ref, since whatever is not
// operatorType is cast to OperPlusRep.
ROPE OperatorName(PS2Object o) {
  Rope::REFTEXT t = PS2Types::TypeOf(o) == PS2Types::operatorType ? static_cast<PS2Types::OperatorRep *>(o.ref)->name
                                                                  : static_cast<PS2Types::OperPlusRep *>(o.ref)->name;
  return t != nullptr ? Rope::FromRefText(t) : R("??");
}

// Prints the top n operands, deepest first. With opCount 5 and n 2 it shows entries 3 and 4, so
// the top of the stack comes last. n must not exceed opCount, or the unsigned index wraps around.
void ShowOperands(PS2Types::PS2Root root, INT n, IO::STREAM out) {
  for (INT i = n; i > 0; i--) {
    PS2Plus::PutObj(out, root->opStack[root->opCount - CARD(i)], 0x1000020u);
    IO::PutRope(out, R(" "));
  }
}

// The monitor procedure that AlterProfile installs for action 0. It only observes: the object is
// returned unchanged on every path.
PS2Object SimpleProfile(PS2Types::PS2Root root, PS2Object o) {
  ProfileRep *p = ProfileOf(root);
  // A profile can exist while switched off; the procedure then stays installed but records
  // nothing.
  if (p == nullptr || (p->w.flags & kOn) == 0) return o;
  const CARD type = PS2Types::TypeOf(o);
  const bool oper = type == PS2Types::operatorType || type == PS2Types::operPlusType;
  if (p->w.flags & kCountBits) {
    // Created on first use, because profileOp may have reset the state to an empty Words with no
    // table.
    if (p->w.table == nullptr) p->w.table = RefTab::Create(101, nullptr, nullptr);
    p->w.execCount++;
    // The mask keeps the index within the 16 entries.
    p->w.types[type & 15]++;
    if (oper && o.ref != nullptr) {
      // Operators are told apart by the record they refer to, not by their name.
      RefTab::FetchResult r = RefTab::Fetch(p->w.table, o.ref);
      if (r.found) {
        static_cast<CountRep *>(r.val)->count++;
      } else {
        CountRep *c = ZM::New<CountRep>();
        c->name = OperatorName(o);
        c->count = 1;
        RefTab::Store(p->w.table, o.ref, c);
        // The same record is in both the table and the list: the table finds it quickly for
        // counting, the list lets the report walk over all of them.
        p->w.counts = List::Cons(c, p->w.counts);
      }
    }
  }
  IO::STREAM out = StdOut(root);
  if ((p->w.flags & kSource) && out != nullptr) {
    IO::STREAM s = StreamForFile(root->currentFile);
    // A stream that last gave -1, being at its end or failing to tell its index, is not asked
    // again until another stream becomes current.
    if (s != nullptr && (s != p->w.lastStream || p->w.lastPosition >= 0)) {
      INT at = -1;
      ZM::Catch([&] { at = IO::EndOf(s) ? -1 : IO::GetIndex(s); },
                [](const ZM::Raised &r) { return r.Is(IO::Error) ? ZM::UnwindWith(1) : ZM::Reject(); });
      if (at >= 0 && at != p->w.lastPosition) IO::PutF(out, R("-- source: %g\n"), IO::int_(at));
      p->w.lastStream = s;
      p->w.lastPosition = at;
    }
  }
  if ((p->w.flags & kTrace) && out != nullptr) {
    IO::PutRope(out, R("-- trace: "));
    // The count is bounded by the stack depth, as ShowOperands requires: with PreOp 3 and two
    // operands on the stack, two are shown.
    if (oper && p->w.preOp > 0) ShowOperands(root, std::min({p->w.preOp, INT(100), INT(root->opCount)}), out);
    PS2Plus::PutObj(out, o, 0x1000020u);
    // An executable name is traced with the value it has now. By the type names in action 2,
    // values of type null to name, mark and save are printed; others, such as arrays and
    // dictionaries, add nothing to the line.
    if (type == PS2Types::nameType && PS2Types::IsExec(o)) {
      PS2Object v = PI::LoadNoError(root, o);
      const CARD vt = PS2Types::TypeOf(v);
      if (PS2Types::IsNil(v) && vt == PS2Types::nullType) {
        IO::PutRope(out, R(" = ??"));
      } else if (vt <= 4 || vt == 7 || vt == 8) {
        IO::PutRope(out, R(" = "));
        PS2Plus::PutObj(out, v, 0x1010020u);
      }
    }
    IO::PutRope(out, R("\n"));
  }
  return o;
}

// Falling count, then the name without regard to case.
bool Before(const CountRep *a, const CountRep *b) {
  if (a->count != b->count) return a->count > b->count;
  return Rope::Compare(a->name, b->name, false) == Rope::Comparison::less;
}

// Action 0 makes a profile if there is none, 1 clears its counts, 2 prints them, and any other
// value removes the profile. All but 0 do nothing for a root without one.
void AlterProfile(PS2Types::PS2Root root, INT action) {
  ProfileRep *p = ProfileOf(root);
  switch (action) {
    case 0:
      if (p == nullptr) {
        p = ZM::New<ProfileRep>();
        p->root = root;
        {
          // The profile is stored before the monitor procedure is added, so that SimpleProfile
          // finds it from its first call.
          ZM::MonitorGuard g(profileLock);
          if (profiles == nullptr) profiles = RefTab::Create(17, nullptr, nullptr);
          RefTab::Store(profiles, root, p);
        }
        auto *m = ZM::New<PS2Private::MonitorProcsRep>();
        m->proc = ZM::ProcOf<&SimpleProfile>();
        PI::AddMonitorProcs(root, m);
      }
      return;
    case 1:
      if (p == nullptr) return;
      p->w.counts = nullptr;
      p->w.execCount = 0;
      std::fill(std::begin(p->w.types), std::end(p->w.types), 0);
      // The table is emptied together with the list. An operator still found in it would only have
      // its old record counted up, and that record would not be in the new list.
      if (p->w.table != nullptr) RefTab::Erase(p->w.table);
      return;
    case 2: {
      IO::STREAM out = StdOut(root);
      if (p == nullptr || p->w.execCount == 0 || out == nullptr) return;
      static const char *const names[16] = {"null", "int",    "real",  "bool", "name",   "oper",        "??",     "mark",
                                            "save", "font",   "file",  "array", "packedarray", "string", "dict", "??"};
      IO::PutF(out, R("\n-- Operator profile.  execCount: %g"), IO::int_(p->w.execCount));
      INT shown = 0;
      for (INT t = 0; t < 16; t++) {
        if (t == 6) continue;
        // Type 6 has no entry of its own but is added to "oper": with 7 of type 5 and 2 of type 6
        // the report says "oper: 9".
        const INT n = p->w.types[t] + (t == 5 ? p->w.types[6] : 0);
        if (n == 0) continue;
        // Starts a new line after every four entries printed; types with a zero count are skipped
        // and do not use up a place.
        IO::PutRope(out, R(shown % 4 == 0 ? "\n  -- " : ", "));
        IO::PutRope(out, R(names[t]));
        IO::PutF(out, R(": %g"), IO::int_(n));
        shown++;
      }
      IO::PutRope(out, R("\n"));
      std::vector<CountRep *> counts;
      for (List::LIST l = p->w.counts; l != nullptr; l = l->rest) counts.push_back(static_cast<CountRep *>(l->first));
      std::stable_sort(counts.begin(), counts.end(), Before);
      for (size_t i = 0; i < counts.size(); i++) {
        // Sorting has put equal counts side by side, so each distinct count gets one line. Counts
        // of moveto 5, add 3 and dup 3 give "5: moveto" and then "3: add, dup".
        if (i == 0 || counts[i]->count != counts[i - 1]->count) {
          if (i > 0) IO::PutRope(out, R("\n"));
          IO::PutF(out, R("  %g: %g"), IO::int_(counts[i]->count), IO::rope(counts[i]->name));
        } else {
          IO::PutF(out, R(", %g"), IO::rope(counts[i]->name));
        }
      }
      if (!counts.empty()) IO::PutRope(out, R("\n"));
      p->w.counts = nullptr;
      return;
    }
    default:
      if (p == nullptr) return;
      AlterProfile(root, 1);
      PI::AddMonitorProcs(root, nullptr);
      {
        ZM::MonitorGuard g(profileLock);
        // The table exists here, since p was found in it.
        RefTab::Delete(profiles, root);
      }
      return;
  }
}

// An entry that is not a boolean reads as false, so /Count 1 does not turn counting on.
BOOL Flag(PS2Object dict, const char *key) {
  PS2Object v = PI::DictGetTextNoError(dict, PS2OperandHelpers::Text(key));
  return PS2Types::TypeOf(v) == PS2Types::booleanType && PS2Types::BoolValue(v);
}

}  // namespace

// profileOp: proc dict profileOp -
PS2Object AmbushProfileOper(PS2Types::PS2Root root, REF) {
  // The dictionary is on top of the stack and the procedure below it. All options are read before
  // the procedure runs, so it cannot alter them by changing the dictionary.
  PS2Object dict = PI::PopDict(root);
  const BOOL source = Flag(dict, "Source"), persist = Flag(dict, "Persist"), inherit = Flag(dict, "Inherit"),
             clear = Flag(dict, "Clear"), print = Flag(dict, "Print"), count = Flag(dict, "Count"),
             trace = Flag(dict, "Trace"), none = Flag(dict, "None");
  PS2Object pre = PI::DictGetTextNoError(dict, PS2OperandHelpers::Text("PreOp"));
  const INT preOp = PS2Types::TypeOf(pre) == PS2Types::integerType ? PS2Types::IntValue(pre) : 0;
  PS2Object proc = PI::Pop(root);
  ProfileRep *p = ProfileOf(root);
  // Stays all zero when the root had no profile. Its kOn bit is then clear, which later marks the
  // profile made below for removal.
  Words saved{};
  if (p != nullptr) {
    saved = p->w;
  } else {
    AlterProfile(root, 0);
    p = ProfileOf(root);
  }
  // With Inherit the counts so far are continued; otherwise the procedure starts from an empty
  // state.
  if (!inherit) p->w = Words{};
  if (!none) {
    // One low bit is enough to turn counting on, as SimpleProfile tests the count bits only for
    // being nonzero.
    p->w.flags = kOn | (source ? kSource : 0) | (trace ? kTrace : 0) | (count ? 1u : 0);
    p->w.preOp = preOp;
  }
  {
    BOOL done = false;
    // If the procedure is left by an error, done is still false and the earlier state is put back.
    // After a normal return the steps below decide what is kept.
    ZM::Cleanup restore([&] {
      if (!done) p->w = saved;
    });
    PI::Execute(root, proc, false);
    done = true;
  }
  // Printing must come before clearing, which sets execCount to zero and would leave nothing to
  // report.
  if (print) AlterProfile(root, 2);
  if (clear) AlterProfile(root, 1);
  if (none) p->w.flags &= ~kOn;
  if (!persist) {
    p->w = saved;
    // A profile made for this call and not kept is removed.
    if ((saved.flags & kOn) == 0) AlterProfile(root, 3);
  }
  return PS2Object{};
}

// Takes a snapshot of the cells into s. Before the switches are defined s is left as it was,
// prefix lists included.
void RefreshSwitches(SwitchesRep &s) {
  if (cells == nullptr) return;
  s.plexSim = *cells->plexSim;
  s.showTrack = *cells->showTrack;
  s.showPutProp = *cells->showPutProp;
  s.showComments = *cells->showComments;
  s.testPriorityChanged = *cells->testPriorityChanged;
  s.flushCode = *cells->flushCode;
  s.userFontsTrigger = *cells->userFontsTrigger;
  s.defaultDSize = *cells->defaultDSize;
  s.defaultESize = *cells->defaultESize;
  s.defaultOSize = *cells->defaultOSize;
  s.defaultUSize = *cells->defaultUSize;
  s.pickyEPSFHeader = *cells->pickyEPSFHeader;
  s.readPrefixes = readPrefixes;
  s.writePrefixes = writePrefixes;
}

void DefineSwitchesAndCommands() {
  CellsRep *c = ZM::New<CellsRep>();
  c->plexSim = Bool("plexSim", false, "enable simplex printing emulation");
  c->showTrack = Bool("showTrack", false, "show TrackContext calls");
  c->showPutProp = Bool("showPutProp", false, "show Imager.PutProp calls");
  c->showComments = Bool("showComments", false, "show DSC comments");
  c->testPriorityChanged = Bool("testPriorityChanged", true, "testPriorityChanged");
  c->flushCode = Int("flushCode", 1, "governs font cache flushing");
  c->userFontsTrigger = Int("userFontsTrigger", 40, "do a shallow flush when this many fonts have been defined");
  c->defaultDSize = Int("defaultDSize", 1200, "default size of dict stack");
  c->defaultESize = Int("defaultESize", 1200, "default size of exec stack");
  // The operand stack size is also its limit: by default the most the language
  // core allows, as documents written by other programs need thousands.
  c->defaultOSize = Int("defaultOSize", 65534, "default size of operand stack");
  c->defaultUSize = Int("defaultUSize", 1200, "default limit of user paths");
  c->pickyEPSFHeader = Bool("pickyEPSFHeader", false, "warn if EPSF header is not EPSF version 3.0 conformant");
  // Set only when every pointer is filled in, and before the commands are registered, because
  // SetDefaults dereferences it at once.
  cells = c;
  Commander::Register(R("PS2.prefix.read"), ZM::ProcOf<&SetPrefixList>(), R("Set PS2 read prefixes"), A("Read"), true);
  Commander::Register(R("PS2.prefix.write"), ZM::ProcOf<&SetPrefixList>(), R("Set PS2 write prefixes"), A("Write"),
                      true);
  Commander::Register(R("PS2.defaults"), ZM::ProcOf<&SetDefaults>(),
                      R("Set PS2 defaults\n-d dict stack limit\n-e exec stack limit\n-o operand stack limit\n-u "
                        "initial user dict size\n"),
                      nullptr, true);
}

void AlterProfileOf(PS2Types::PS2Root root, INT action) { AlterProfile(root, action); }

void StartJobProfile(PS2Types::PS2Root root) {
  AlterProfile(root, 0);
  // Counts only: earlier source and trace flags are overwritten, while counts of an existing
  // profile are kept, since action 0 leaves it alone.
  if (ProfileRep *p = ProfileOf(root)) p->w.flags = kOn | 1u;
}

}  // namespace PS2Register
