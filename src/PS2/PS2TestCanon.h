// Stacks in one canonical form, printed both by the test instance and by
// Ghostscript (the same form from a PostScript procedure), so that snippets
// can be compared between the two.
#pragma once

#include <string>
#include <vector>

#include "PS2Types.h"
#include "Rope.h"

namespace PS2Test {

std::string Hex(const std::string &s);
// A real as %.6g, -0 as 0.
std::string Real6(double v);
// n, i<int>, r<real>, btrue/bfalse, m, x/l<hex name>, o<operator>, s<hex>, d,
// a/p/k<length> <elements> e (literal, executable, packed array).
std::string Canon(PS2Types::PS2Object o);
// Runs text inside stopped: the stack in canonical form, or "E" and the
// error's name; the stack is left empty.
std::string PsRun(PS2Types::PS2Root root, const std::string &text);
bool HaveGs();
// Every text through one Ghostscript process (file access allowed when
// noSafer): one canonical line per text, reals rounded as ours are (single
// precision, %.6g).  Empty when Ghostscript could not be run.
std::vector<std::string> GsRun(const std::vector<std::string> &texts, bool noSafer);

// The filter tests' instance: a language instance with the operator .sink,
// which pops a string and appends its bytes to SinkBytes().
std::string &SinkBytes();
void SinkOp(PS2Types::PS2Root root);
PS2Types::PS2Root SinkInstance();
// A REF TEXT holding t (names for the dictionary and registration calls).
Rope::REFTEXT Text(const std::string &t);

}  // namespace PS2Test
