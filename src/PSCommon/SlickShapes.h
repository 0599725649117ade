// What both PostScript levels' procedure recognisers (slick, checkpure)
// share: the patterns of the templates (a procedure's source text and the
// names whose values must match theirs), what counts as pure (the operators
// whose only effect is on the operand stack, with what each takes and
// leaves), the effect of pure parts run one after another, the shape record,
// the purity walk over an object and the operators slick and checkpure.
// Header only; each level keeps its registry, its matching and how its
// operators state their shapes.
//
//     SlickShapes::Pattern p = SlickShapes::NewPattern("{ unpack }", SlickShapes::Bind("unpack", text, nullptr));
//     int i = SlickShapes::PureIndex(name);       // kPure[i], or -1
//     SlickShapes::Sequence q;
//     q.Then(2, 1);                               // need, peak: what the parts take and leave at most
//     SlickShapes::FunctionShape s = SlickShapes::PureShape<PureLevel>(object, 0);
#pragma once

#include <algorithm>
#include <cstring>
#include <iterator>

#include "PSTypeCodes.h"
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

// How many operands below its start a procedure takes, and the greatest
// height above its start that it leaves after any step.
struct FunctionShapeRep {
  INT operands;
  INT results;
  static constexpr const char *kTypeString = "SlickShapes.FunctionShapeRep";
};
using FunctionShape = FunctionShapeRep *;

inline FunctionShape MakeFunctionShape(INT operands, INT results) {
  FunctionShape s = ZM::New<FunctionShapeRep>();
  s->operands = operands;
  s->results = results;
  return s;
}

// The shape of a pure object; NIL when it is not pure.  A number or a
// boolean leaves one result, an operator is as pure as the level says, an
// executable array is its elements run in order (none of them impure,
// nested less than kMaxDepth deep).  Level: the object type, the literals'
// shape, an operator's shape (NIL: not pure), an array's length and element.
//
//     struct PureLevel {
//       using Object = PSObject;
//       static FunctionShape Literal();
//       static FunctionShape Operator(const PSObject &o);    // an operator or operPlus object
//       static CARD Length(const PSObject &array);
//       static PSObject Element(const PSObject &array, CARD i);
//     };
template <class Level>
FunctionShape PureShape(const typename Level::Object &o, INT depth) {
  switch (PSTypeCodes::TypeOf(o)) {
    case PSTypeCodes::integerType:
    case PSTypeCodes::realType:
    case PSTypeCodes::booleanType:
      return Level::Literal();
    case PSTypeCodes::operatorType:
    case PSTypeCodes::operPlusType:
      return Level::Operator(o);
    case PSTypeCodes::arrayType:
    case PSTypeCodes::packedArrayType: {
      if (!PSTypeCodes::IsExec(o)) return nullptr;
      if (depth >= kMaxDepth) return nullptr;
      Sequence q;
      for (CARD i = 0, n = Level::Length(o); i < n; i++) {
        FunctionShape s = PureShape<Level>(Level::Element(o, i), depth + 1);
        if (s == nullptr) return nullptr;
        q.Then(s->operands, s->results);
      }
      return MakeFunctionShape(q.need, q.peak);
    }
    default:
      return nullptr;
  }
}

// The operators slick (the replacement Check finds for an object, for any
// caller) and checkpure (an array of the shape's operands and results, an
// empty one for an object that is not pure), over the level's L: PureShape's
// members and
//   L::Root, L::Pop(root), L::Push(root, object)
//   L::Check(root, object), L::CheckPure(object)
//   L::ShapeArray(root, shape)   the array checkpure answers for shape (NIL: empty)
template <class L>
struct Operators {
  static void Slick(typename L::Root root) {
    typename L::Object o = L::Pop(root);
    L::Push(root, L::Check(root, o));
  }
  static void CheckPure(typename L::Root root) {
    typename L::Object o = L::Pop(root);
    L::Push(root, L::ShapeArray(root, L::CheckPure(o)));
  }
};

}  // namespace SlickShapes
