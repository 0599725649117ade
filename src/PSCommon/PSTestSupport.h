// What the tests of both PostScript interpreters share: the error a call
// raised, the output of an instance caught on a rope stream, the table of
// language fragments each level runs with the expected result of every row,
// and the table of small documents both structuring comment scanners read.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "Atom.h"
#include "IO.h"
#include "PSTypeCodes.h"
#include "ProcessProps.h"
#include "Rope.h"
#include "RuntimeError.h"
#include "SafeStorage.h"

namespace PSCommonTest {

// -1 when body completed, else the code the level's error signal carried.
template <class Signal, class F>
INT ErrorCodeOf(const Signal &error, F &&body) {
  INT code = -1;
  ZM::Outcome<void> o = ZM::Catch([&] { body(); },
                                  [&](const ZM::Raised &r) {
                                    if (const auto *c = r.ArgsOf(error)) {
                                      code = static_cast<INT>(*c);
                                      return ZM::UnwindWith(0);
                                    }
                                    return ZM::Reject();
                                  });
  return o.Completed() ? -1 : code;
}

// The integers on the operand stack, bottom first, through the level's
// StackLevel (OperandStack.h: L::Items; IntValue beside L::Object).
template <class L>
std::vector<INT> OperandInts(typename L::Root root) {
  std::vector<INT> v;
  for (CARD i = 0; i < root->opCount; i++) v.push_back(IntValue(L::Items(root)[i]));
  return v;
}

// A bare test instance's stack of n object slots of the level's type O,
// traced by the collector.
template <class O>
O *Slots(CARD n) {
  return static_cast<O *>(ZM_NewObject(sizeof(O) * n, ZM::TypeOf<O>()));
}

inline std::string S(ROPE r) {
  std::string s;
  for (INT i = 0, n = Rope::Size(r); i < n; i++) s += Rope::Fetch(r, i);
  return s;
}

// An instance's standard output on a rope stream: With runs body with the
// process property StdOut naming it; Output answers what came since the
// last call.
struct CapturedOutput {
  IO::STREAM out = IO::ROS();
  size_t shown = 0;
  template <class F>
  void With(F body) {
    ProcessProps::AddPropList(
        Atom::PutPropOnList(nullptr, reinterpret_cast<REF>(Atom::MakeAtom(Rope::FromCString("StdOut"))), out),
        [&] { body(); });
  }
  std::string Output() {
    std::string all = S(IO::RopeFromROS(out, false));
    std::string s = all.substr(shown);
    shown = all.size();
    return s;
  }
};

// ---- the fragment table ----

// One row: the text, read from a file, and the operand stack it leaves as
// Render writes it ("error: NAME" where an error stopped it), the same at
// both levels unless level1 and level2 differ.
struct Fragment {
  int line;  // in the table file
  std::string text;
  std::string level1, level2;
};
// The rows of the table file (PS_FRAGMENTS, the build's path to it).
std::vector<Fragment> Fragments();

// The bytes outside 32..126, the parentheses and the backslash as a
// backslash and three octal digits.
std::string Escaped(const std::string &text);

// The objects a fragment leaves, one rendering for both levels: integers
// as they are, reals as r:%.9g, booleans, /literal and executable names,
// strings as (...), x(...) when executable, names and strings Escaped,
// arrays [...] and procedures {...}, mark, null, dict, operators
// --name--, other types ?N.  The level gives its object model through V:
//   static CARD Type(const O &); static bool Exec(const O &);
//   static INT Int(const O &); static REAL Real(const O &);
//   static std::string Text(const O &)  (a name's or a string's characters,
//                                        an operator's name);
//   static CARD Length(const O &); static O Element(const O &, CARD i).
template <class V, class O>
std::string Render(const O &o, int depth = 0) {
  enum { tNull = 0, tInt = 1, tReal = 2, tBool = 3, tName = 4, tOperator = 5, tMark = 7, tArray = 11, tPacked = 12,
         tString = 13, tDict = 14 };
  const CARD type = V::Type(o);
  switch (type) {
    case tNull: return "null";
    case tInt: return std::to_string(V::Int(o));
    case tReal: {
      char b[40];
      std::snprintf(b, sizeof b, "r:%.9g", static_cast<double>(V::Real(o)));
      return b;
    }
    case tBool: return V::Int(o) != 0 ? "true" : "false";
    case tName: return (V::Exec(o) ? "" : "/") + Escaped(V::Text(o));
    case tOperator: return "--" + V::Text(o) + "--";
    case tMark: return "mark";
    case tDict: return "dict";
    case tString: return (V::Exec(o) ? "x(" : "(") + Escaped(V::Text(o)) + ")";
    case tArray:
    case tPacked: {
      const bool exec = V::Exec(o);
      std::string s = exec ? "{" : "[";
      if (depth > 8) return s + "...";
      for (CARD i = 0, n = V::Length(o); i < n; i++) {
        if (i > 0) s += ' ';
        s += Render<V>(V::Element(o, i), depth + 1);
      }
      return s + (exec ? "}" : "]");
    }
    default: return "?" + std::to_string(type);
  }
}

namespace detail {
// The length of o from its own types' namespace (the view's Length hides it).
template <class O>
CARD LengthOf(const O &o) {
  return Length(o);
}
}  // namespace detail

// The members of a level's view for Render that both object models answer
// alike: the object's type, executable bit, integer or boolean, real and
// length from the functions of its types' namespace (TypeOf, IsExec,
// IntValue, BoolValue, RealValue, Length), and an operator's name from its
// record Op.  The level adds Text and Element.
template <class O, class Op>
struct ObjectView {
  static CARD Type(const O &o) { return TypeOf(o); }
  static bool Exec(const O &o) { return IsExec(o); }
  static INT Int(const O &o) { return TypeOf(o) == PSTypeCodes::booleanType ? BoolValue(o) : IntValue(o); }
  static REAL Real(const O &o) { return RealValue(o); }
  static CARD Length(const O &o) { return detail::LengthOf(o); }
  static std::string OperatorName(const O &o) {
    Rope::REFTEXT t = static_cast<Op *>(o.ref)->name;
    return t == nullptr ? std::string() : std::string(t->text, t->length);
  }
};

// ---- documents as bytes, and the programs the tests compare with ----

// The bytes as a rope, NULs and all.
ROPE RopeOf(const std::string &bytes);
// bytes[start, start + length), or "<outside>" when that is not inside.
std::string Part(const std::string &bytes, CARD start, CARD length);
// The file's bytes ("" when it cannot be read).
std::string Slurp(const std::string &path);
// Runs cmd through the shell, its error output discarded.
void Sh(const std::string &cmd);
// What cmd, run through the shell, writes on its standard output (its error
// output goes where the command line sends it); "" when it cannot start.
std::string ShellOutput(const std::string &cmd);
// The names of the J standard encoding as literals: " /c00 /c01 ... /cFF".
std::string JStandardNames();
// The bytes of the one page a page selection (psselect's output) holds:
// from the end of its %%Page: line to the start of its %%Trailer line; the
// count of %%Page: lines into pageComments when given.  embeddedOwnComments:
// the comments between %%BeginDocument and %%EndDocument are not counted.
std::string SelectedPage(const std::string &ps, size_t *pageComments, bool embeddedOwnComments);

// ---- the structuring comment table ----

// A document's structure as a line: "not conforming, kind K", or the
// version, kind, prologue, pages by ordinal ("-" for one no page has) and
// trailer, each part Escaped in parentheses.
std::string DSCStructureLine(REAL version, CARD kind, const std::vector<std::string> &pages,
                             const std::string &prologue, const std::string &trailer);

// One row: a small document and the structure each level's scanner finds,
// the same unless level1 and level2 differ.
struct DSCRow {
  const char *what;
  std::string text;
  std::string level1, level2;
};
const std::vector<DSCRow> &DSCRows();

// The structure a level's scan (PS::DSCProgram, PS2::DSCDocument) found in
// text; ranges outside it are "<outside>".
template <class Doc>
std::string DescribeDSC(const std::string &text, Doc d) {
  if (d == nullptr || d->pages == nullptr || d->pages->range == nullptr) return "no document";
  auto part = [&](CARD start, CARD length) { return Part(text, start, length); };
  if (d->version == 0.0f) {
    if (d->pages->count != 0) return "not conforming, with pages";
    return DSCStructureLine(0.0f, d->kind, {}, "", "");
  }
  std::vector<std::string> pages;
  for (CARD n = 1; n <= d->pages->count; n++) {
    const auto &r = d->pages->range[n];
    pages.push_back(r.start == 0 && r.length == 0 ? "-" : part(r.start, r.length));
  }
  return DSCStructureLine(d->version, d->kind, pages, part(d->prologueStart, d->prologueLength),
                          part(d->trailerStart, d->trailerLength));
}

}  // namespace PSCommonTest
