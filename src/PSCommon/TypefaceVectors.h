// The vertical metrics a typeface class carries on its property list, as
// both PostScript levels' classes do: the procedures that give a
// character's first escapement (w1) and its vector (v) in character space,
// under the keys "Escapement1" and "Vector".  Header only; each level makes
// the keys once when it starts and turns the vectors into its own fonts'
// terms.
//
//     keys = TypefaceVectors::MakeKeys();
//     klass->propList = TypefaceVectors::PropList(keys, &Escapement1, &Vector);
//     TypefaceVectors::VectorProc p = TypefaceVectors::ClassProc(keys, klass, true);
#pragma once

#include "Atom.h"
#include "ImagerTypeface.h"
#include "Rope.h"
#include "Vector2.h"

namespace TypefaceVectors {

using VectorProc = VEC (*)(ImagerTypeface::Typeface t, ImagerTypeface::ZChar c);
struct ProcRep {
  VectorProc proc;
  static constexpr const char *kTypeString = "TypefaceVectors.ProcRep";
};
struct Keys {
  Atom::ATOM escapement1 = nullptr, vector = nullptr;
};

// A code's vertical metrics (a Metrics2 entry [w1x w1y vx vy], an ICF
// font's metrics entry): its first escapement w1 and its vector v.
struct VerticalRep {
  VEC w1, v;
  static constexpr const char *kTypeString = "TypefaceVectors.VerticalRep";
};
// A code's Metrics entry: the escapement, the shift of the glyph origin and
// the shifted glyph's extents, in character space; each level marks the
// words the entry does not give.
struct MetricsRep {
  VEC escapement, delta;
  ImagerTypeface::Extents extents;
  static constexpr const char *kTypeString = "TypefaceVectors.MetricsRep";
};

inline Keys MakeKeys() {
  return {Atom::MakeAtom(Rope::FromCString("Escapement1")), Atom::MakeAtom(Rope::FromCString("Vector"))};
}

// A property list holding escapement1 and vector.
inline Atom::PropList PropList(const Keys &k, VectorProc escapement1, VectorProc vector) {
  auto *e = ZM::New<ProcRep>();
  e->proc = escapement1;
  auto *v = ZM::New<ProcRep>();
  v->proc = vector;
  Atom::PropList l = Atom::PutPropOnList(nullptr, k.escapement1, e);
  return Atom::PutPropOnList(l, k.vector, v);
}

// The class's escapement1 or vector procedure; NIL for a class without
// one (or without a class).
inline VectorProc ClassProc(const Keys &k, ImagerTypeface::TypefaceClass c, bool escapement1) {
  if (c == nullptr) return nullptr;
  REF r = Atom::GetPropFromList(c->propList, escapement1 ? k.escapement1 : k.vector);
  return r != nullptr && ZM::IsType<ProcRep>(r) ? static_cast<ProcRep *>(r)->proc : nullptr;
}

}  // namespace TypefaceVectors
