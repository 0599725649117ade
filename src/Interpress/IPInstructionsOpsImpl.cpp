// IPInstructionsOps: building and merging printing-instruction vectors.
#include "IPInstructionsOps.h"

#include <cmath>
#include <initializer_list>
#include <string>

#include "ImagerError.h"
#include "ZMDeclare.h"

namespace IPInstructionsOps {
namespace {

using namespace IPInterpreter;
using ImagerError::ErrorCode;

constexpr INT kAll = 10000000;

Any Id(const char *name) { return Any::Of(Rope::FromCString(name)); }
Any Int(INT n) { return Any::Of(Number::Int(n)); }

Vector Vec(std::initializer_list<Any> items) {
  Array a = NewArray(0, static_cast<INT>(items.size()));
  INT i = 0;
  for (const Any &x : items) a->elements[i++] = x;
  return VectorFromArray(a);
}

void Warn(ROPE explanation) { MasterWarning(ErrorCode::invalidInstructionProperty, explanation); }
void WarnC(const char *explanation) { Warn(Rope::FromCString(explanation)); }

bool IsId(const Any &x) { return x.kind == Kind::rope; }
bool IsNum(const Any &x) { return x.kind == Kind::number; }
bool IsVec(const Any &x) { return x.kind == Kind::vector; }

bool LegalPlex(const Any &x) {
  if (!IsId(x)) return false;
  ROPE r = static_cast<ROPE>(x.ref);
  for (const char *name : {"simplex", "duplex", "tumbleDuplex", "duplexHeadToToe"})
    if (Rope::Equal(r, Rope::FromCString(name), false)) return true;
  return false;
}

// A run vector: lower bound 0, even length, counts cardinals summing to at
// most the largest cardinal; here also each count at least 1 and each value
// accepted by ok.
template <typename Ok>
bool ValidRunOf(const Any &x, Ok ok) {
  if (!IsVec(x)) return false;
  Vector v = static_cast<Vector>(x.ref);
  VectorShape sh = Shape(v);
  if (sh.lowerBound != 0 || sh.size % 2 != 0) return false;
  int64_t sum = 0;
  for (INT j = 0; j < sh.size; j += 2) {
    // A count that is no cardinal makes the run invalid (and replaced), so
    // a bad count never ends the master.
    Any c = Get(v, j);
    if (!IsNum(c)) return false;
    REAL count = RealFromAny(c);
    if (!(count >= 1 && count <= kMaxCardinal && count == std::floor(count))) return false;
    sum += static_cast<int64_t>(count);
    if (sum > kMaxCardinal || !ok(Get(v, j + 1))) return false;
  }
  return true;
}

bool Numbers(const Any &x) {
  return ValidRunOf(x, [](const Any &y) { return IsNum(y); });
}

// A mapping: a vector of entries, each a vector of two vectors of numbers.
bool ValidMapping(const Any &x) {
  if (!IsVec(x)) return false;
  Vector v = static_cast<Vector>(x.ref);
  VectorShape sh = Shape(v);
  for (INT i = 0; i < sh.size; ++i) {
    Any e = Get(v, sh.lowerBound + i);
    if (!IsVec(e)) return false;
    Vector entry = static_cast<Vector>(e.ref);
    VectorShape es = Shape(entry);
    if (es.size != 2) return false;
    for (INT k = 0; k < 2; ++k) {
      Any name = Get(entry, es.lowerBound + k);
      if (!IsVec(name)) return false;
      Vector n = static_cast<Vector>(name.ref);
      VectorShape ns = Shape(n);
      for (INT c = 0; c < ns.size; ++c)
        if (!IsNum(Get(n, ns.lowerBound + c))) return false;
    }
  }
  return true;
}

// Each repair or kept value as a one-property vector, merged over what is
// there in the order it was made.
struct Pile {
  Vector v;
  void Assert(const char *key, const Any &value) { v = MergeProp(v, Vec({Id(key), value})); }
};

PropFound Find(Vector v, const char *key) { return GetPropR(v, Rope::FromCString(key)); }

const char *const kKeptFromMaster[] = {"docComment", "breakPageFont", "docCreationDate", "docCreator", "docName",
                                       "docEndMessage", "docStartMessage", "insertFileNames", "pageSelect",
                                       "onSimplex"};
const char *const kChecked[] = {"plex", "xImageShift", "copySelect", "copyName", "mediaSelect", "onSimplex",
                                "pageSelect"};

bool PageRuns(const Any &x) {
  return ValidRunOf(x, [](const Any &y) { return Numbers(y); });
}

}  // namespace

Vector HardDefaults() {
  return Vec({
      Id("media"), Any::Of(Vec({Any::Of(Vec({Id("mediumName"), Id("defaultMedium")}))})),
      Id("plex"), Id("simplex"),
      Id("xImageShift"), Any::Of(Number::Real(0.0)),
      Id("copySelect"), Any::Of(Vec({Int(1), Int(1)})),
      Id("copyName"), Any::Of(Vec({Int(kAll), Any::Of(VectorFromRope(Rope::FromCString("null")))})),
      Id("mediaSelect"), Any::Of(Vec({Int(kAll), Any::Of(Vec({Int(kAll), Int(0)}))})),
      Id("onSimplex"), Any::Of(Vec({Int(kAll), Int(1)})),
      Id("pageSelect"), Any::Of(Vec({Int(kAll), Any::Of(Vec({Int(kAll), Int(1)}))})),
      Id("breakPageFont"), Any::Of(Vec({Id("Zenth"), Id("ZC1-3-3"), Id("Classic")})),
      Id("breakPageType"), Id("verbose"),
      Id("finishing"), Id("none"),
      Id("outputPosition"), Any::Of(Vec({Int(kAll), Int(0)})),
      Id("set"), Id("professionalGraphics"),
  });
}

void PushProcs::pIdentifier(ROPE rope) const { PushIdentifier(s, Rope::Flatten(rope)); }
void PushProcs::pInteger(INT n) const { PushCardinal(s, n); }
void PushProcs::pRational(INT numerator, INT denominator) const {
  PushNum(s, Number::Rational(numerator, denominator));
}
void PushProcs::pReal(REAL r) const { PushReal(s, r); }
void PushProcs::pString(ROPE rope) const { PushVector(s, VectorFromRope(rope)); }
void PushProcs::makeV(INT n) const { PushVector(s, MakeVec(n, [this] { return PopAny(s); })); }

namespace {

const char *const kProvided[] = {
    "insertFileMapping", "media", "plex", "xImageShift", "copySelect", "copyName", "mediaSelect", "onSimplex",
    "pageSelect", "breakPageFont", "breakPageType", "docComment", "docCreationDate", "docCreator", "docName",
    "docEndMessage", "docStartMessage", "finishing", "outputPosition", "set", "environmentNames",
    "insertFileNames", "pixelArrayTransformationUses", "other"};

Vector Provided(State s, Vector base, InstructionsProvider provider, BOOL isDefault) {
  if (provider == nullptr || provider->proc == nullptr) return base;
  Mark(s, 0);
  PushProcs push{s};
  for (const char *key : kProvided) provider->proc(provider->data, isDefault, Rope::FromCString(key), push);
  INT n = Count(s);
  Vector pairs = n > 0 ? MakeVec(n, [s] { return PopAny(s); }) : nullptr;
  Unmark(s, 0);
  return pairs != nullptr ? MergeProp(base, pairs) : base;
}

}  // namespace

Vector GetDefaultInstructions(State s, InstructionsProvider provider) {
  return Provided(s, HardDefaults(), provider, true);
}
Vector GetExternalInstructions(State s, InstructionsProvider provider) {
  return Provided(s, ZeroVec(0), provider, false);
}

Vector DoInstructions(State s, LogProc log) {
  Vector result = nullptr;
  auto action = [&] {
    Mark(s, 0);
    ExecuteInlineBody(s);
    Vector v = Count(s) == 1 ? PopVector(s) : nullptr;
    Unmark(s, Count(s));
    result = v;
  };
  // A body whose UNMARK0s take the marks it runs under ends in a master error
  // that no mark recovers; it has been reported, and the master's own
  // instructions are dropped.
  if (ZM::Catches(MasterErrorUnwind, [&] { DoTopAction(s, Action(action), log); })) return nullptr;
  return result;
}

namespace {

// What the checks make of one key of the merged instructions: kept, or
// replaced by value, with the warning when there is one.
struct Repair {
  bool replace = false;
  ROPE warning = nullptr;
  Any value{};
};

Repair Check(const char *key, Vector merged, Vector defaults) {
  PropFound f = Find(merged, key);
  PropFound d = Find(defaults, key);
  Any fallback = d.found ? d.value : Find(HardDefaults(), key).value;
  if (!f.found) return {true, Rope::FromCString(key), Find(HardDefaults(), key).value};
  const std::string k = key;
  if (k == "plex") {
    if (LegalPlex(f.value)) return {};
    ROPE warning = IsId(f.value)
                       ? Rope::Concat(Rope::FromCString("Illegal value for plex "), static_cast<ROPE>(f.value.ref))
                       : nullptr;
    return {true, warning, fallback};
  }
  if (k == "xImageShift") {
    if (!IsNum(f.value)) return {true, nullptr, fallback};
    REAL x = RealFromAny(f.value);
    if (!(x < 0)) return {};
    return {true, Rope::FromCString(key), fallback};
  }
  bool ok = false;
  if (k == "copySelect") {
    ok = ValidRunOf(f.value, [](const Any &y) {
      return IsNum(y) && (RealFromAny(y) == 0 || RealFromAny(y) == 1);
    });
  } else if (k == "copyName") {
    ok = ValidRunOf(f.value, [](const Any &y) { return IsId(y) || IsVec(y); });
  } else if (k == "onSimplex") {
    ok = ValidRunOf(f.value, [](const Any &y) {
      if (!IsNum(y)) return false;
      REAL r = RealFromAny(y);
      return r >= 0 && r <= kMaxCardinal && r == std::floor(r);
    });
  } else {
    ok = PageRuns(f.value);
  }
  if (ok) return {};
  return {true, Rope::FromCString(key), fallback};
}

// Walks every property of v: one that is no property vector (of odd length,
// or longer than any array, such as a pixel vector of a few bytes) is the
// master error here, not in a later lookup.
void CheckProperties(Vector v) {
  MapProp(v, PropAction([](Vector, INT) { return false; }));
}

constexpr size_t kCheckedCount = sizeof kChecked / sizeof kChecked[0];

}  // namespace

Vector AddInstructionsDefaults(State s, Vector defaults, Vector external, LogProc log) {
  Vector content = s != nullptr ? DoInstructions(s, log) : nullptr;
  if (content == nullptr) content = ZeroVec(0);
  Pile m{nullptr};
  Repair repairs[kCheckedCount];
  // Every lookup that reads the body's result is done here, warnings held
  // back until all of them are through.
  auto withContent = [&] {
    CheckProperties(content);
    m = Pile{MergeProp(MergeProp(defaults, content), external)};
    for (const char *key : kKeptFromMaster) {
      PropFound f = Find(content, key);
      if (f.found) m.Assert(key, f.value);
    }
    Vector merged = m.v;
    for (size_t i = 0; i < kCheckedCount; ++i) repairs[i] = Check(kChecked[i], merged, defaults);
  };
  // A result that cannot be read as instructions (no property vector, a
  // pixel vector whose size changes as it is read or that decodes in
  // error, a value that a check cannot read) is a master error, reported,
  // and the master's own instructions are dropped.
  bool done = s == nullptr;
  if (done) withContent();
  else DoTopAction(s, Action([&] {
    withContent();
    done = true;
  }), log);
  if (!done) {
    content = ZeroVec(0);
    withContent();
  }
  for (size_t i = 0; i < kCheckedCount; ++i) {
    if (repairs[i].warning != nullptr) Warn(repairs[i].warning);
    if (repairs[i].replace) m.Assert(kChecked[i], repairs[i].value);
  }
  return m.v;
}

Vector MergeContentInstructions(State s, Vector external, Vector current, LogProc log) {
  Vector content = s != nullptr ? DoInstructions(s, log) : ZeroVec(0);
  if (content == nullptr) MasterErrorC(ErrorCode::invalidInstructionProperty, "instructionsVector is NIL");
  CheckProperties(content);
  Pile m{MergeProp(MergeProp(external, current), content)};
  PropFound f = Find(content, "contentPageSelect");
  if (f.found && !Find(external, "pageSelect").found && !Numbers(f.value)) {
    WarnC("contentPageSelect");
    m.Assert("contentPageSelect", Find(HardDefaults(), "pageSelect").value);
  }
  f = Find(content, "contentPlex");
  if (f.found) {
    PropFound plex = Find(external, "plex");
    if (plex.found) {
      m.Assert("contentPlex", plex.value);
    } else if (!LegalPlex(f.value)) {
      WarnC("contentPlex");
      m.Assert("contentPlex", Id("simplex"));
    }
  }
  for (const char *key : {"pageMediaSelect", "pageOnSimplex"}) {
    f = Find(content, key);
    if (!f.found) continue;
    PropFound c = Find(current, key);
    if (c.found) {
      m.Assert(key, c.value);
      continue;
    }
    const bool media = key[4] == 'M';
    if (IsNum(f.value)) {
      REAL r = RealFromAny(f.value);
      if (r >= (media ? 1 : 0) && r <= kMaxCardinal && r == std::floor(r)) continue;
    }
    WarnC(key);
    m.Assert(key, Int(1));
  }
  f = Find(content, "contentOutputPosition");
  if (f.found) {
    PropFound out = Find(external, "outputPosition");
    if (out.found) {
      m.Assert("contentOutputPosition", out.value);
    } else if (!Numbers(f.value)) {
      WarnC("contentOutputPosition");
      m.Assert("contentOutputPosition", Any::Of(Vec({Int(kAll), Int(1)})));
    }
  }
  f = Find(content, "contentInsertFileMapping");
  if (f.found) {
    PropFound c = Find(current, "contentInsertFileMapping");
    bool currentOk = c.found && ValidMapping(c.value);
    if (ValidMapping(f.value)) {
      if (currentOk) {
        // The node's entries first: a lookup takes the first hit.
        Vector mine = static_cast<Vector>(f.value.ref), outer = static_cast<Vector>(c.value.ref);
        VectorShape a = Shape(mine), b = Shape(outer);
        Array both = NewArray(0, a.size + b.size);
        for (INT i = 0; i < a.size; ++i) both->elements[i] = Get(mine, a.lowerBound + i);
        for (INT i = 0; i < b.size; ++i) both->elements[a.size + i] = Get(outer, b.lowerBound + i);
        m.Assert("contentInsertFileMapping", Any::Of(VectorFromArray(both)));
      }
    } else if (currentOk) {
      m.Assert("contentInsertFileMapping", c.value);
    } else {
      Any none = Any::Of(VectorFromRope(Rope::FromCString("mumbleFratz")));
      m.Assert("contentInsertFileMapping", Any::Of(Vec({Any::Of(Vec({none, none}))})));
    }
  }
  return m.v;
}

}  // namespace IPInstructionsOps

extern "C" void ZM_install_IPInstructionsOpsImpl() {
  ZM::DeclareProgram("IPInstructionsOpsImpl", {"IPInstructionsOps"});
}
extern "C" void ZM_run_IPInstructionsOpsImpl() {}
