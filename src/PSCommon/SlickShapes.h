// What both PostScript levels' procedure recognisers (slick, checkpure)
// share: the patterns of the templates (a procedure's source text and the
// names whose values must match theirs), what counts as pure (the operators
// whose only effect is on the operand stack, with what each takes and
// leaves) and the effect of pure parts run one after another.  Header only;
// each level keeps its registry, its matching and its shape records.
//
//     SlickShapes::Pattern p = SlickShapes::NewPattern("{ unpack }", SlickShapes::Bind("unpack", text, nullptr));
//     int i = SlickShapes::PureIndex(name);       // kPure[i], or -1
//     SlickShapes::Sequence q;
//     q.Then(2, 1);                               // need, peak: what the parts take and leave at most
#pragma once

#include <algorithm>
#include <cstring>
#include <iterator>

#include "Rope.h"
#include "SafeStorage.h"

namespace SlickShapes {

// The source text of one value template.  A template is made once and
// kept, so a level may find what it parsed the text to by the record.
struct ValueTemplateRep {
  Rope::REFTEXT text;
  static constexpr const char *kTypeString = "SlickShapes.ValueTemplateRep";
};
using ValueTemplate = ValueTemplateRep *;
// The name, looked up at a check, must have a value that matches value.
struct BindingRep {
  Rope::REFTEXT name;
  ValueTemplate value;
  BindingRep *next;  // tails may be shared
  static constexpr const char *kTypeString = "SlickShapes.BindingRep";
};
using Binding = BindingRep *;
// A procedure matches when it matches procedure and every binding holds.
struct PatternRep {
  ValueTemplate procedure;
  Binding bindings;
  static constexpr const char *kTypeString = "SlickShapes.PatternRep";
};
using Pattern = PatternRep *;

inline ValueTemplate Make(const char *text) {
  ValueTemplate v = ZM::New<ValueTemplateRep>();
  v->text = Rope::ToRefText(Rope::FromCString(text));
  return v;
}
inline Binding Bind(const char *name, const char *text, Binding next) {
  Binding b = ZM::New<BindingRep>();
  b->name = Rope::ToRefText(Rope::FromCString(name));
  b->value = Make(text);
  b->next = next;
  return b;
}
inline Pattern NewPattern(const char *procedure, Binding bindings) {
  Pattern p = ZM::New<PatternRep>();
  p->procedure = Make(procedure);
  p->bindings = bindings;
  return p;
}

struct PureOperator {
  const char *name;
  INT operands, results;
};
inline constexpr PureOperator kPure[] = {{"add", 2, 1}, {"sub", 2, 1}, {"mul", 2, 1}, {"div", 2, 1}, {"mod", 2, 1},
                                         {"dup", 1, 2}, {"exch", 2, 2}, {"sin", 1, 1}, {"cos", 1, 1}};
inline constexpr int kPureCount = static_cast<int>(std::size(kPure));

// A procedure nested this deep is not pure (one that holds itself would
// recurse without end).
inline constexpr INT kMaxDepth = 32;

// The index in kPure of the operator of that name; -1 for any other.
inline int PureIndex(const Rope::TEXT *name) {
  if (name == nullptr) return -1;
  for (int i = 0; i < kPureCount; i++) {
    size_t n = std::strlen(kPure[i].name);
    if (static_cast<size_t>(name->length) == n && std::memcmp(name->text, kPure[i].name, n) == 0) return i;
  }
  return -1;
}

// The stack effect of parts run in order: need, the operands they take
// from below the sequence's start; peak, the most they leave above it.
struct Sequence {
  INT need = 0, depth = 0, peak = 0;
  void Then(INT operands, INT results) {
    need = std::max(need, operands - depth);
    depth = depth - operands + results;
    peak = std::max(peak, depth);
  }
};

}  // namespace SlickShapes
