/*
 * Renders PostScript results as comparable text from two independent sides. PsRun executes a
 * snippet in a test instance and prints the remaining stack through Canon, while GsRun writes a
 * PostScript program whose canon procedure prints the same notation and then normalizes the reals
 * it reads back. The C++ and PostScript printers must therefore change together, or equal results
 * will compare as different. The sink functions are separate: they collect the bytes a snippet
 * emits in one string for the whole process.
 */
#include "PS2TestCanon.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "PS2Private.h"
#include "PS2TestRoot.h"
#include "RefText.h"
#include "TestTempDir.h"

namespace PS2Test {

using namespace PS2Prelude;

namespace {
std::string Bytes(PS2Object s) {
  return Length(s) == 0 ? std::string() : std::string(reinterpret_cast<const char *>(PI::StringBytes(s)), Length(s));
}
// The object must be of operatorType or operPlusType; every other type would be cast to the wrong
// record.
std::string OperatorName(const PS2Object &o) {
  Rope::REFTEXT n = TypeOf(o) == operatorType ? static_cast<OperatorRep *>(o.ref)->name
                                              : static_cast<OperPlusRep *>(o.ref)->name;
  return std::string(n->text, n->length);
}
}  // namespace

std::string Hex(const std::string &s) {
  static const char *d = "0123456789abcdef";
  std::string h;
  // The unsigned type keeps bytes above 127 from giving a negative index: 0xE9 becomes e9.
  for (unsigned char c : s) {
    h += d[c >> 4];
    h += d[c & 15];
  }
  return h;
}
std::string Real6(double v) {
  char b[40];
  // Negative zero compares equal to 0 and so takes the literal 0.0, losing its sign.
  std::snprintf(b, sizeof b, "%.6g", v == 0 ? 0.0 : v);
  return b;
}
std::string Canon(PS2Object o) {
  switch (TypeOf(o)) {
    case nullType: return "n";
    case integerType: return "i" + std::to_string(IntValue(o));
    case realType: return "r" + Real6(RealValue(o));
    case booleanType: return BoolValue(o) ? "btrue" : "bfalse";
    case markType: return "m";
    // Names are printed in hex so that one holding a space still forms a single word; GsRun splits
    // its lines at white space.
    case nameType: return std::string(IsExec(o) ? "x" : "l") + Hex(Bytes(PI::NameRecord(o)->text));
    case operatorType:
    case operPlusType: return "o" + OperatorName(o);
    case stringType: return "s" + Hex(Bytes(o));
    case dictType: return "d";
    case arrayType: {
      // Packed is tested before executable, so an executable packed array prints as k, as on the
      // PostScript side. The closing e delimits nesting: {1 [2]} gives p2 i1 a1 i2 e e.
      std::string s = std::string(IsPacked(o) ? "k" : IsExec(o) ? "p" : "a") + std::to_string(Length(o));
      for (CARD i = 0; i < Length(o); i++) s += " " + Canon(PI::ArrayGet(o, i));
      return s + " e";
    }
    default: return "?";
  }
}

std::string PsRun(PS2Root root, const std::string &text) {
  // Leftovers from an earlier run would otherwise appear in this result.
  root->opCount = 0;
  PS2Object prog = PI::CvX(PI::StringCreateFromChars(root, text.data(), static_cast<CARD>(text.size())));
  if (PS2Test::RunStopped(root, prog)) {
    root->opCount = 0;
    return "E" + PS2Test::LastErrorName(root);
  }
  std::string out;
  for (CARD i = 0; i < root->opCount; i++) out += (i == 0 ? "" : " ") + Canon(root->opStack[i]);
  root->opCount = 0;
  return out;
}

bool HaveGs() { return access("/usr/bin/gs", X_OK) == 0; }

std::vector<std::string> GsRun(const std::vector<std::string> &texts, bool noSafer) {
  const TestTemp::Dir dir("ps2comp");
  if (!dir.ok()) return {};
  std::string ps = dir / "t.ps", out = dir / "out.txt";
  {
    std::ofstream p(ps);
    // Prints a character code as one character: roll brings the code above the string and index,
    // put stores it, and the duplicate reference is printed.
    p << "/=only-char { ( ) dup 0 4 -1 roll put print } bind def\n";
    p << "/hex { { dup -4 bitshift (0123456789abcdef) exch get =only-char 15 and (0123456789abcdef) exch get "
         "=only-char } forall } bind def\n";
    // Names and operators go through a 100-byte string, so cvs raises rangecheck for longer ones.
    p << "/canon { dup type /integertype eq { (i) print =only } { dup type /realtype eq { (r) print =only } "
         "{ dup type /booleantype eq { (b) print =only } { dup type /marktype eq { pop (m) print } "
         "{ dup type /nulltype eq { pop (n) print } { dup type /operatortype eq { (o) print 100 string cvs print } "
         "{ dup type /nametype eq { dup xcheck { (x) } { (l) } ifelse print 100 string cvs hex } "
         "{ dup type /stringtype eq { (s) print hex } { dup type /dicttype eq { pop (d) print } "
         "{ dup type /packedarraytype eq { (k) print dup length =only { ( ) print canon } forall ( e) print } "
         "{ dup type /arraytype eq { dup xcheck { (p) } { (a) } ifelse print dup length =only "
         "{ ( ) print canon } forall ( e) print } { pop (?) print } ifelse } ifelse } ifelse } ifelse } ifelse "
         "} ifelse } ifelse } ifelse } ifelse } ifelse } ifelse } def\n";
    // Runs one snippet under stopped and ends its output with a newline, so that each snippet has
    // a line of its own. The stack is cleared either way, keeping cases independent.
    p << "/case { cvx stopped { clear (E) print $error /errorname get =only } { count array astore "
         "{ ( ) print canon } forall } ifelse (\\n) print clear } def\n";
    // Passing the snippet as a hex string means its parentheses and backslashes need no escaping.
    for (const std::string &t : texts) p << "<" << Hex(t) << "> case\n";
  }
  std::string cmd = std::string("gs -q -dNODISPLAY -dBATCH -dNOPAUSE ") + (noSafer ? "-dNOSAFER " : "") + ps + " > " + out + " 2>/dev/null";
  FILE *pipe = popen(cmd.c_str(), "r");
  if (pipe != nullptr) pclose(pipe);
  std::ifstream in(out);
  std::vector<std::string> lines;
  // If the process ends early, fewer lines than texts come back; if it never ran, the result is
  // empty.
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string w, canon;
    while (words >> w) {
      // Only reals begin with r. Reparsing through float gives them Canon's spelling: r1000000.0
      // becomes r1e+06.
      if (w[0] == 'r') w = "r" + Real6(static_cast<float>(std::strtod(w.c_str() + 1, nullptr)));
      canon += (canon.empty() ? "" : " ") + w;
    }
    lines.push_back(canon);
  }
  return lines;
}

// Shared by all instances and never cleared here, so a test must empty it before relying on its
// contents.
std::string &SinkBytes() {
  static std::string bytes;
  return bytes;
}

void SinkOp(PS2Types::PS2Root root) {
  PS2Types::PS2Object s = PS2Interpreter::PopString(root);
  if (Length(s) > 0) SinkBytes().append(reinterpret_cast<const char *>(PS2Interpreter::StringBytes(s)), Length(s));
}

// The length field has 16 bits, so t must be no longer than 65535 bytes.
Rope::REFTEXT Text(const std::string &t) {
  Rope::REFTEXT x = RefText::New(static_cast<INT>(t.size()));
  if (!t.empty()) std::memcpy(x->text, t.data(), t.size());
  x->length = static_cast<uint16_t>(t.size());
  return x;
}

PS2Types::PS2Root SinkInstance() {
  PS2Types::PS2Root root = LanguageRoot({1000, 40, 250});
  PS2Interpreter::RegisterOperator(root, Text(".sink"), ZM::ProcOf<&SinkOp>());
  return root;
}

}  // namespace PS2Test
