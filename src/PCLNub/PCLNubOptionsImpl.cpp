// The PCL nub's option table, one value per interpreter, and the .defaults
// commands that read and change it.
#include <cctype>

#include "PCLNub.h"
#include "CommanderOps.h"
#include "PCLNubPrivate.h"

namespace PCLNub {

namespace {

// Holds the option table, with one value slot per interpreter, and the commands that change it. A
// command argument goes through OptionLookup to find its row, through MakeValue to become a boxed
// value, and then into one slot or all four. Jobs take their settings from the table in
// SetDefaultsFromOptions, by way of typed getters that put a neutral value in place of a missing
// one. StartOptions must build the table before anything reads it, and the public functions that
// reach into it call Start() first. Equal values are shared objects where possible, because
// PutDefault compares slots by identity.
ROPE R(const char *s) { return Rope::FromCString(s); }

// Boxed values.  The shared ones are made once, so that four equal
// defaults are one and the same value.
struct BoolBox {
  BOOL b;
  static constexpr const char *kTypeString = "PCLNub.BoolBox";
};
// Unlike the other boxes, MakeValue makes a new one for each number, so two equal numbers set
// separately are different objects.
struct CardBox {
  CARD c;
  static constexpr const char *kTypeString = "PCLNub.CardBox";
};
struct ModeBox {
  OnOffDebug m;
  static constexpr const char *kTypeString = "PCLNub.ModeBox";
};
// Serves both as the value of an interpreter option and as the client data that tells SetDefaults
// which command was called.
struct IndexBox {
  CARD i;
  static constexpr const char *kTypeString = "PCLNub.IndexBox";
};

// Selects the conversion in MakeValue and the printing in ShowValue. A new kind needs a case in
// both, since ShowValue treats a kind it does not list as a rope.
enum class Kind : CARD { atom, trueFalse, boolean, onOffDebug, interpreter, card, directoryPath, filePath, rope };

struct OptionRow {
  ROPE name;
  Kind kind;
  ROPE help;
  REF values[kInterpreterCount];
  BOOL perInterpreter;
  BOOL global;
};

struct Shared {
  BoolBox *trueV, *falseV;
  ModeBox *modes[3];
  IndexBox *indexes[kInterpreterCount];
  CardBox *card0, *card1;
};

// Collected state lives in one collected record reached from a root the
// collector scans (a static pointer).
struct Table {
  Shared shared;
  // One row more than there are options: the searches and listings stop before kEndRow, which
  // doubles as the answer "no such option".
  OptionRow rows[kEndRow + 1];
  static constexpr const char *kTypeString = "PCLNub.OptionTable";
};
Table *table = nullptr;

const char *const kNames[kInterpreterCount] = {"PCL", "PCL5e", "PCL5c", "PCLtest"};
// Same order as kNames: an index found here is used to pick the name there.
const char *const kKindNames[kInterpreterCount] = {"pcl", "pcl5e", "pcl5c", "pcltest"};
// The order must be that of OnOffDebug, since ShowValue uses the mode's number as the index and
// BuildTable makes modes[i] from i.
const char *const kModeNames[3] = {"off", "on", "debug"};

BOOL EqualCI(ROPE a, const char *b) { return Rope::Equal(a, R(b), false); }

// The value made from an argument rope; NIL when it does not convert.
REF MakeValue(Kind k, ROPE a) {
  // A null result tells SetDefaults that the rope was not a value for this option, so it is not
  // consumed.
  Shared &s = table->shared;
  switch (k) {
    case Kind::atom:
      return Atom::MakeAtom(a);
    case Kind::trueFalse:
    case Kind::boolean:
      if (EqualCI(a, "true") || EqualCI(a, "on")) return s.trueV;
      if (EqualCI(a, "false") || EqualCI(a, "off")) return s.falseV;
      return nullptr;
    case Kind::onOffDebug:
      for (int i = 0; i < 3; i++)
        if (EqualCI(a, kModeNames[i])) return s.modes[i];
      return nullptr;
    case Kind::interpreter:
      // "none" gives the same box as "pcl", so it is also shown as "pcl".
      if (EqualCI(a, "none")) return s.indexes[0];
      for (CARD i = 0; i < kInterpreterCount; i++)
        if (EqualCI(a, kKindNames[i])) return s.indexes[i];
      return nullptr;
    case Kind::card: {
      CARD v = 0;
      // Reads leading digits and stops at the first other character: "12ab" gives 12 and "abc"
      // gives 0. This kind therefore never refuses an argument.
      for (INT i = 0, n = Rope::Length(a); i < n; i++) {
        CHAR c = Rope::Fetch(a, i);
        if (c < '0' || c > '9') break;
        v = v * 10 + CARD(c - '0');
      }
      auto *b = ZM::New<CardBox>();
      b->c = v;
      return b;
    }
    case Kind::directoryPath: {
      INT n = Rope::Length(a);
      // Paths of this kind end in a slash, so that a file name can be appended directly: "/a"
      // becomes "/a/", and an empty rope becomes "/".
      if (n > 0 && Rope::Fetch(a, n - 1) == '/') return a;
      return Rope::Concat(a, R("/"));
    }
    case Kind::filePath:
    case Kind::rope:
      return a;
  }
  return nullptr;
}

// The value of an option named without one: "-note" alone turns it on. Other kinds have no such
// value, and SetDefaults then ignores the option.
REF DefaultValue(Kind k) {
  if (k == Kind::trueFalse || k == Kind::boolean) return table->shared.trueV;
  return nullptr;
}

// A box of the wrong type is shown as the neutral value of its kind: false, off, pcl or 0. The
// last case casts without a test, so path and rope rows must hold nothing but ropes.
ROPE ShowValue(Kind k, REF v) {
  if (v == nullptr) return nullptr;
  switch (k) {
    case Kind::atom:
      return Atom::GetPName(static_cast<ATOM>(v));
    case Kind::trueFalse:
    case Kind::boolean:
      return R(ZM::IsType<BoolBox>(v) && static_cast<BoolBox *>(v)->b ? "true" : "false");
    case Kind::onOffDebug:
      return R(kModeNames[ZM::IsType<ModeBox>(v) ? CARD(static_cast<ModeBox *>(v)->m) : 0]);
    case Kind::interpreter:
      return R(kKindNames[ZM::IsType<IndexBox>(v) ? static_cast<IndexBox *>(v)->i : 0]);
    case Kind::card:
      return IO::PutFR1(R("%g"), IO::card(ZM::IsType<CardBox>(v) ? static_cast<CardBox *>(v)->c : 0));
    default:
      return static_cast<ROPE>(v);
  }
}

// v0 to v3 follow the interpreter order PCL, PCL5e, PCL5c, PCLtest. OptionLookup compares the name
// of each row before kEndRow, so BuildTable has to set every one of them.
void SetRow(Row r, const char *name, Kind kind, const char *help, REF v0, REF v1, REF v2, REF v3,
            BOOL perInterpreter, BOOL global) {
  OptionRow &o = table->rows[r];
  o.name = R(name);
  o.kind = kind;
  o.help = R(help);
  o.values[0] = v0;
  o.values[1] = v1;
  o.values[2] = v2;
  o.values[3] = v3;
  o.perInterpreter = perInterpreter;
  o.global = global;
}
// Puts the same object in all four slots, which lets PutDefault show the option on one line.
void SetRow1(Row r, const char *name, Kind kind, const char *help, REF v, BOOL perInterpreter = false,
             BOOL global = false) {
  SetRow(r, name, kind, help, v, v, v, v, perInterpreter, global);
}

const char kDebugHalftoneText[] =
    "[ [22 62 189 245 233 193 66 10] [54 110 141 181 201 145 114 78] [173 129 102 46 82 122 157 209] "
    "[225 165 38 6 26 94 217 249] [237 197 70 14 18 58 185 241] [205 149 118 74 50 106 137 177] "
    "[86 126 153 213 169 133 98 42] [30 90 221 253 229 161 34 2] ] 0 255 black brick";

void BuildTable() {
  // Assigned first because SetRow writes through this pointer; the shared boxes come next because
  // the rows refer to them.
  table = ZM::New<Table>();
  Shared &s = table->shared;
  s.trueV = ZM::New<BoolBox>();
  s.trueV->b = true;
  s.falseV = ZM::New<BoolBox>();
  s.falseV->b = false;
  for (int i = 0; i < 3; i++) {
    s.modes[i] = ZM::New<ModeBox>();
    s.modes[i]->m = OnOffDebug(i);
  }
  for (CARD i = 0; i < kInterpreterCount; i++) {
    s.indexes[i] = ZM::New<IndexBox>();
    s.indexes[i]->i = i;
  }
  s.card0 = ZM::New<CardBox>();
  s.card0->c = 0;
  s.card1 = ZM::New<CardBox>();
  s.card1->c = 1;
  REF T = s.trueV, F = s.falseV;
  ROPE hpnvm = R("hpnvm.init");
  SetRow1(kPrefer, "prefer", Kind::interpreter, "Default interpreter", s.indexes[0], false, true);
  SetRow1(kInit, "init", Kind::directoryPath, "PCL Initialization File directory", R("/usr/printing/pcl/init/"),
          true);
  SetRow(kKey, "key", Kind::atom, "The key by which the interpreter is selected.", Atom::MakeAtom(R("PCL")),
         Atom::MakeAtom(R("PCL5e")), Atom::MakeAtom(R("PCL5c")), Atom::MakeAtom(R("PCLtest")), true, false);
  // The values are in interpreter order: PCL and PCL5e start enabled, PCL5c and PCLtest disabled.
  SetRow(kEnabled, "enabled", Kind::boolean, "This interpreter is enabled for use on this system.", T, T, F, F,
         true, false);
  {
    SetRow(kDefaultProtocolVersion, "defaultProtocolVersion", Kind::card,
           "Protocol Version to use if not specified by interpreter.", s.card0, s.card0, s.card1, s.card1, false,
           false);
  }
  SetRow1(kDefaultProtocolSubversion, "defaultProtocolSubversion", Kind::card,
          "Protocol Subversion to use if not specified by interpreter.", s.card0);
  SetRow1(kBatch, "batch", Kind::trueFalse, "Reuse PCL Interpreters if possible", T);
  SetRow1(kMap, "map", Kind::filePath, "Shared memory file name", R("/var/db/mapFile"));
  SetRow(kNvmIn, "nvmIn", Kind::filePath, "PCL NVM parameters file input", nullptr, hpnvm, hpnvm, hpnvm, true,
         false);
  SetRow(kNvmOut, "nvmOut", Kind::filePath, "PCL NVM parameters file output", nullptr, R("/var/db/pcl/hpnvm.dat"),
         nullptr, nullptr, true, false);
  SetRow1(kRoot, "root", Kind::directoryPath, "PCL root directory", R("/usr/printing/pcl/"));
  SetRow(kTrans, "trans", Kind::filePath, "PCL Interpreter Name", nullptr, R("./hphost"), R("./qmpcl_it"),
         R("./pcltest/bin/pcl -pVers=2 -exitOnDone"), true, false);
  SetRow(kHcEnable, "hcEnable", Kind::trueFalse, "Enable Highlight Color", F, F, T, T, false, false);
  SetRow1(kNlspath, "nlspath", Kind::rope, "NLSPATH Environment Variable",
          R("/usr/printing/text/%L/LC_MESSAGES/%N:/usr/printing/text/en_US/LC_MESSAGES/%N:./%N"));
  SetRow1(kInherit, "inherit", Kind::boolean, "Inherit Glyphar parameters", T);
  SetRow1(kPv2Media, "pv2Media", Kind::trueFalse, "(Automatically selected)", F);
  SetRow1(kNote, "note", Kind::trueFalse, "Generate job notes for debugging", F);
  SetRow1(kAutoTab, "autoTab", Kind::trueFalse, "Automatically shift when using tabbed stock", F);
  SetRow1(kJobSep, "jobSep", Kind::boolean, "Enable embedded offsetting commands", T);
  SetRow1(kPassScreenFrequency, "passScreenFrequency", Kind::onOffDebug, "Control passing screen frequency",
          s.modes[1]);
  SetRow1(kDebugScreenFrequency, "debugScreenFrequency", Kind::rope, "Screen frequency when in debug mode",
          R("50.7"));
  SetRow1(kPassHalftone, "passHalftone", Kind::onOffDebug, "Control passing halftone", s.modes[1]);
  SetRow1(kDebugHalftone, "debugHalftone", Kind::rope, "Halftone value when in debug mode", R(kDebugHalftoneText));
  SetRow1(kFudgeCopies, "fudgeCopies", Kind::card,
          "Number of copies to generate within PCL Interpreter (DEBUG ONLY)", s.card1);
  SetRow1(kRandomFactor, "randomFactor", Kind::card, "Randomizing Factor for multi-pass DEBUGGING ONLY", s.card1);
  SetRow(kDefaultEmulation, "defaultEmulation", Kind::rope, "Default Emulation Level", nullptr, R("LaserJet4"),
         R("ColorLaserJet"), nullptr, true, false);
  SetRow1(kAllPortrait, "allPortrait", Kind::boolean, "Ensure Pages are Portrait to Interpreter", T);
  // Fills the extra row only; loops over the options run while the row is below kEndRow and do not
  // reach it.
  SetRow1(kEndRow, "*&$", Kind::rope, "THIS SHOULD NOT BE LISTED", R("unused"));
}

// Gives -1 for an unknown name. The cast holds because MakeValue returns either an IndexBox or
// null for this kind.
INT InterpreterFromName(ROPE r) {
  REF v = MakeValue(Kind::interpreter, r);
  return v == nullptr ? -1 : INT(static_cast<IndexBox *>(v)->i);
}

// Neither this nor StoreAll checks the row or index; callers pass a row OptionLookup found and an
// index below kInterpreterCount. The slot gets another object and the old box is not altered, so a
// value read earlier does not change.
void Store(Row row, CARD index, REF v) { table->rows[row].values[index] = v; }
void StoreAll(Row row, REF v) {
  for (CARD i = 0; i < kInterpreterCount; i++) table->rows[row].values[i] = v;
}

// The format carries the column width: "%-20g" sets the rope left-justified in 20 columns.
void PutLeft(IO::STREAM out, const char *format, ROPE r) { IO::PutF(out, R(format), IO::rope(r)); }

// ---- the commands ----
Commander::CommandResult SetDefaults(Commander::CommanderHandle cmd) {
  Start();
  IO::STREAM out = cmd->out;
  ROPE N = cmd->command;
  // The command's own name decides this: "PCL.defaults.silent" runs the same procedure without
  // confirmations. Ignored options are still reported.
  BOOL silent = Rope::Match(R("*silent*"), N, false);
  REF cd = cmd->procData != nullptr ? cmd->procData->clientData : nullptr;
  if (!ZM::IsType<IndexBox>(cd)) return {Commander::Failure(), R("Internal Error!")};
  CARD self = static_cast<IndexBox *>(cd)->i;
  CommanderOps::ParseListResult args = CommanderOps::ParseToList(cmd);
  BOOL oldEnabled[kInterpreterCount];
  // Taken before any change, so that the end of the command can tell which interpreters were
  // really switched.
  for (CARD i = 0; i < kInterpreterCount; i++) oldEnabled[i] = GetBool(kEnabled, i);
  BOOL affected[kEndRow] = {};
  // Without arguments nothing is changed, and marking every option makes the listing below show
  // them all.
  if (args.count == 0)
    for (BOOL &a : affected) a = true;
  for (List::LIST l = args.list; l != nullptr; l = l->rest) {
    ROPE arg = static_cast<ROPE>(l->first);
    LookupResult o = OptionLookup(arg);
    if (o.row == kEndRow) {
      IO::PutF(out, R("%g: An unknown option (%g) was ignored.\n"), IO::rope(N), IO::rope(arg));
      continue;
    }
    OptionRow &row = table->rows[o.row];
    REF v = nullptr;
    // The next argument is tried as a value only if it is not an option itself. In "-note -batch"
    // the second is a known option, so note gets its default, true; in "-note off" the second is
    // taken as the value.
    if (l->rest != nullptr && OptionLookup(static_cast<ROPE>(l->rest->first)).row == kEndRow) {
      v = MakeValue(row.kind, static_cast<ROPE>(l->rest->first));
      // Moves on only when the value converted. In "-note maybe" note becomes true, and "maybe" is
      // reported as unknown on the next round.
      if (v != nullptr) l = l->rest;
    }
    if (v == nullptr) v = DefaultValue(row.kind);
    if (v == nullptr) {
      IO::PutF(out, R("%g: No valid option was found for \"%g\", so it was ignored.\n"), IO::rope(N),
               IO::rope(arg));
      continue;
    }
    // A qualifier wins over the command used: "-PCL5e.note" within PCL.defaults has target 1, and
    // "-pcl.note" within PCL5e.defaults has target 0, the generic case.
    CARD target = o.qualifier >= 0 ? CARD(o.qualifier) : self;
    if (target != 0) {
      // A global option has one value for the system, so naming an interpreter does not limit it.
      if (row.global) {
        StoreAll(o.row, v);
        if (!silent)
          IO::PutF(out, R("%g: Option \"%g\" set for all interpreters.\n"), IO::rope(N), IO::rope(arg));
      } else {
        Store(o.row, target, v);
        if (!silent)
          IO::PutF(out, R("%g: Option \"%g\" set for %g.\n"), IO::rope(N), IO::rope(arg),
                   IO::rope(InterpreterName(target)));
      }
    } else if (row.perInterpreter) {
      Store(o.row, 0, v);
      IO::PutF(out,
               R("%g: Attempt to set generically an option (%g) that must be specified per interpreter was "
                 "ignored.\n"),
               IO::rope(N), IO::rope(arg));
    } else {
      StoreAll(o.row, v);
      if (!silent) IO::PutF(out, R("%g: Option \"%g\" set for all interpreters.\n"), IO::rope(N), IO::rope(arg));
    }
    // Reached only by options that were not skipped above; an option given twice is still listed
    // once.
    affected[o.row] = true;
  }
  if (args.count > 0 && affected[kEnabled]) {
    for (CARD i = 0; i < kInterpreterCount; i++) {
      BOOL now = GetBool(kEnabled, i);
      // Setting the option to the value it already had must not register the decomposer again.
      if (now == oldEnabled[i]) continue;
      RegisterDecomposer(i);
      if (!silent)
        IO::PutF(out, R("%g was %g.\n"), IO::rope(InterpreterName(i)), IO::rope(R(now ? "enabled" : "disabled")));
    }
  }
  if (!silent) {
    BOOL first = true;
    for (CARD r = 0; r < kEndRow; r++) {
      if (!affected[r]) continue;
      if (first) IO::PutF(out, R("%g: Current value of affected options:\n"), IO::rope(N));
      first = false;
      PutDefault(out, Row(r));
    }
  }
  return {};
}

// Put together when the command is registered. Passing 0 to PutHelp adds the "(Per Interpreter)"
// marks that the text refers to.
ROPE LongHelp() {
  IO::STREAM s = IO::ROS();
  IO::PutRope(s, R("Set defaults for all or selected PCL interpreters.\nUnless qualified, any default specified "
                   "will apply to all interpreters. Qualify any option by inserting the name of an interpreter "
                   "followed by a period to apply the value to that interpreter only. Options denoted as \"Per "
                   "Interpreter\" must be qualified. Enter the command with no parameters to see the current "
                   "settings.\n"));
  PutHelp(s, 0);
  return IO::RopeFromROS(s);
}

// All these commands share one procedure; only the index box given as client data tells them
// apart.
void RegisterDefaults(CARD index) {
  ROPE name = Rope::Concat(InterpreterName(index), R(".defaults"));
  Commander::CommandProc proc = ZM::ProcOf<&SetDefaults>();
  REF cd = table->shared.indexes[index];
  // The entry for index 0 is null because that command takes its text from LongHelp.
  static const char *const kHelp[kInterpreterCount] = {
      nullptr, "Set defaults for PCL5e interpreter only.\nTakes the same parameters as PCL.defaults.\n",
      "Set defaults for PCL5c interpreter only.\nTakes the same parameters as PCL.defaults.\n",
      "Set defaults for interpreter emulator only.\nTakes the same parameters as PCL.defaults.\n"};
  if (index == 0) {
    Commander::Register(name, proc, LongHelp(), cd, true);
    Commander::Register(R("PCL.defaults.silent"), proc,
                        IO::PutFR1(R("Same as %g, but without confirmation."), IO::rope(R("PCL.defaults"))), cd,
                        true);
  } else {
    Commander::Register(name, proc, R(kHelp[index]), cd, true);
  }
}

}  // namespace

// An index out of range gives the name of interpreter 0, so the array is never read past its end.
ROPE InterpreterName(CARD index) { return R(kNames[index < kInterpreterCount ? index : 0]); }

// Splits "-PCL5e.note" into qualifier 1 and row kNote; "-note" gives qualifier -1 and the same
// row. Row kEndRow means the argument is no option: it is null or empty, lacks the dash, or has an
// unknown qualifier or name. Names match without regard to case.
LookupResult OptionLookup(ROPE argument) {
  Start();
  LookupResult r{-1, kEndRow};
  if (argument == nullptr || Rope::Length(argument) < 1 || Rope::Fetch(argument, 0) != '-') return r;
  ROPE rest = Rope::Substr(argument, 1);
  INT dot = Rope::Find(rest, R("."));
  ROPE name = rest;
  if (dot >= 0) {
    INT q = InterpreterFromName(Rope::Substr(rest, 0, dot));
    if (q < 0) return r;
    r.qualifier = q;
    name = Rope::Substr(rest, dot + 1);
  }
  for (CARD i = 0; i < kEndRow; i++) {
    if (Rope::Equal(table->rows[i].name, name, false)) {
      r.row = Row(i);
      return r;
    }
  }
  // A known qualifier before an unknown name is dropped, so that every failure returns the same
  // pair.
  r.qualifier = -1;
  return r;
}

// Out-of-range rows and indexes give null, just as an unset slot does; the getters below turn that
// into their neutral value.
static REF ValueAt(Row row, CARD index) {
  Start();
  if (row >= kEndRow || index >= kInterpreterCount) return nullptr;
  return table->rows[row].values[index];
}
// Like the other getters, this checks the type of the value before casting. A row of another kind
// reads as unset, so a caller cannot tell a wrong row from a missing value.
ATOM GetAtom(Row row, CARD index) {
  REF v = ValueAt(row, index);
  return v != nullptr && ZM::IsType<Atom::AtomRec>(v) ? static_cast<ATOM>(v) : nullptr;
}
BOOL GetBool(Row row, CARD index) {
  REF v = ValueAt(row, index);
  return ZM::IsType<BoolBox>(v) && static_cast<BoolBox *>(v)->b;
}
CARD GetCard(Row row, CARD index) {
  REF v = ValueAt(row, index);
  return ZM::IsType<CardBox>(v) ? static_cast<CardBox *>(v)->c : 0;
}
ROPE GetRope(Row row, CARD index) {
  REF v = ValueAt(row, index);
  return v != nullptr && Rope::IsRope(v) ? static_cast<ROPE>(v) : nullptr;
}
OnOffDebug GetOnOffDebug(Row row, CARD index) {
  REF v = ValueAt(row, index);
  return ZM::IsType<ModeBox>(v) ? static_cast<ModeBox *>(v)->m : OnOffDebug::off;
}
CARD GetInterpreter(Row row, CARD index) {
  REF v = ValueAt(row, index);
  return ZM::IsType<IndexBox>(v) ? static_cast<IndexBox *>(v)->i : 0;
}

// Stores the shared boxes, so that PutDefault still recognises equal slots. An out-of-range row or
// index is ignored. Unlike SetDefaults, this does not register a decomposer again when kEnabled
// changes.
void SetBool(Row row, CARD index, BOOL value) {
  Start();
  if (row < kEndRow && index < kInterpreterCount)
    table->rows[row].values[index] = value ? table->shared.trueV : table->shared.falseV;
}

void PutDefault(IO::STREAM out, Row row) {
  Start();
  OptionRow &o = table->rows[row];
  // Compares objects, not contents: a number set once for all interpreters takes one line, but the
  // same number set for each in turn is listed separately.
  if (!o.perInterpreter && o.values[0] == o.values[1] && o.values[1] == o.values[2] &&
      o.values[2] == o.values[3]) {
    PutLeft(out, "  -%-20g", o.name);
    PutLeft(out, "  %-25g\n", ShowValue(o.kind, o.values[0]));
    return;
  }
  // Starts at 1: when the slots differ, or the option is per interpreter, PCL's own slot is not
  // shown.
  for (CARD i = 1; i < kInterpreterCount; i++) {
    PutLeft(out, "  -%-20g", Rope::Cat(InterpreterName(i), R("."), o.name));
    PutLeft(out, "  %-25g\n", ShowValue(o.kind, o.values[i]));
  }
}

void PutHelp(IO::STREAM out, CARD index) {
  Start();
  IO::PutF(out, R("Valid options for %g are:\n"), IO::rope(InterpreterName(index)));
  // Lists every option whatever the index; the index affects only the heading and the
  // per-interpreter marks.
  for (CARD r = 0; r < kEndRow; r++) {
    OptionRow &o = table->rows[r];
    PutLeft(out, "  -%-20g", o.name);
    PutLeft(out, "  %-25g", o.help);
    if (o.perInterpreter && index == 0) IO::PutRope(out, R(" (Per Interpreter)"));
    IO::PutRope(out, R("\n"));
  }
}

// Copies the current settings into the job. Later commands replace what the table's slots refer
// to, so a job that has begun keeps the values it got here.
void SetDefaultsFromOptions(PCLJob job) {
  // An index out of range falls back to the PCL column.
  CARD i = job->interpreterIndex < kInterpreterCount ? job->interpreterIndex : 0;
  job->key = GetAtom(kKey, i);
  job->interpreterKey = job->key;
  job->defaultProtocolVersion = GetCard(kDefaultProtocolVersion, i);
  job->defaultProtocolSubversion = GetCard(kDefaultProtocolSubversion, i);
  job->batch = GetBool(kBatch, i);
  job->map = GetRope(kMap, i);
  job->nvmIn = GetRope(kNvmIn, i);
  job->nvmOut = GetRope(kNvmOut, i);
  job->root = GetRope(kRoot, i);
  job->trans = GetRope(kTrans, i);
  job->hcEnable = GetBool(kHcEnable, i);
  job->nlspath = GetRope(kNlspath, i);
  job->inherit = GetBool(kInherit, i);
  job->pv2Media = GetBool(kPv2Media, i);
  job->note = GetBool(kNote, i);
  job->autoTabOption = GetBool(kAutoTab, i);
  job->jobSep = GetBool(kJobSep, i);
  job->passScreenFrequency = GetOnOffDebug(kPassScreenFrequency, i);
  job->debugScreenFrequency = GetRope(kDebugScreenFrequency, i);
  job->passHalftone = GetOnOffDebug(kPassHalftone, i);
  job->debugHalftone = GetRope(kDebugHalftone, i);
  job->fudgeCopies = GetCard(kFudgeCopies, i);
  job->randomFactor = GetCard(kRandomFactor, i);
  job->defaultEmulation = GetRope(kDefaultEmulation, i);
  job->allPortrait = GetBool(kAllPortrait, i);
}

// Builds the table and registers the commands; the decomposers follow.
void StartOptions() {
  // Must come first: the registrations below take their client data from the shared boxes, and the
  // help text is made from the rows.
  BuildTable();
  Commander::Register(R("PCL.kill"), ZM::ProcOf<&KillPCL>(), R("Gracefully cause PCL interpreter to exit"),
                      nullptr, true);
  for (CARD i = 0; i < kInterpreterCount; i++) {
    // For index 0 this builds the long help, where PutHelp calls Start() while this function is
    // still running; Start() has to bear that nested call.
    RegisterDefaults(i);
    RegisterDecomposer(i);
  }
  RegisterInitFileSaver();
}

}  // namespace PCLNub
