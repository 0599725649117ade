// The pattern and form operators of the interpreter.  execform paints a
// form under its own gsave, matrix and clip, through the instance's forms
// cache (the records of the form dictionaries seen, and the lock count that
// the page operators read as "FormsCacheLock"); a form whose capture gives
// no copy is painted directly from then on.  makepattern turns a
// pattern dictionary and a matrix into a pattern instance, a read-only
// local copy of the dictionary whose Implementation array holds what the
// pattern colour code needs to paint one cell later (a graphics state with
// the pattern matrix in force and the clip set to the cell's box, the paint
// procedure, the pattern matrix, the box and the steps).  The cell itself is
// painted when the pattern is first used as a colour.

#include <cmath>
#include <cstring>

#include "IO.h"
#include "LangBasics.h"
#include "ProcessProps.h"
#include "ImagerTransformation.h"
#include "NewImagerDeviceMemory.h"
#include "PS2ExecFormFiles.h"
#include "PS2ExecFormRaster.h"
#include "ImagerColor.h"
#include "PS2Debug.h"
#include "PS2GraphicsRaster.h"
#include "PS2Graphics.h"
#include "PS2GraphicsSupport.h"
#include "PS2InternalErrors.h"
#include "PS2Interpreter.h"
#include "Commander.h"
#include "CommanderOps.h"
#include "PS2Plus.h"
#include "PS2Prelude.h"
#include "SystemSwitch.h"
#include "Atom.h"
#include "RefText.h"
#include "ZMDeclare.h"

namespace PS2ExecForm {

using namespace PS2Prelude;
using ImagerTransformation::Transformation;

namespace {

[[noreturn]] void Fail(PS2ErrorCode code) { PS2InternalErrors::CommonError(code); }

constexpr auto Text = &LangBasics::TextFromChars;

BOOL IsNumber(const PS2Object &o) { return TypeOf(o) == integerType || TypeOf(o) == realType; }
// Integers are widened to reals; an object of another type raises typecheck.
REAL Number(const PS2Object &o) {
  if (TypeOf(o) == integerType) return static_cast<REAL>(IntValue(o));
  if (TypeOf(o) != realType) Fail(typecheck);
  return RealValue(o);
}
// A real is refused even when its value is whole, so a PaintType of 1.0 raises typecheck.
INT Integer(PS2Object dict, const char *key) {
  const PS2Object o = PI::DictGetText(dict, Text(key));
  if (TypeOf(o) != integerType) Fail(typecheck);
  return IntValue(o);
}
REAL NumberEntry(PS2Object dict, const char *key) {
  const PS2Object o = PI::DictGetText(dict, Text(key));
  if (!IsNumber(o)) Fail(typecheck);
  return Number(o);
}

// The integer that marks an Implementation array as made by makepattern.
constexpr INT kImplementationMark = 12345;

// Reads and checks the operands and entries first, then builds the instance under a gsave. Wrong
// types and missing access are reported while the entries are read, and bad values in one
// rangecheck after them. The caller's dictionary is not changed; the Implementation entry goes
// into the copy.
void MakePatternOp(PS2Root root) {
  Transformation m = PS2GraphicsSupport::PopMatrix(root);
  // Errors leave by unwinding, so the matrix is freed by a cleanup instead of at the end.
  ZM::Cleanup dropM([&] { IT::Destroy(m); });
  const PS2Object dict = PI::Pop(root);
  if (TypeOf(dict) != dictType) Fail(typecheck);
  if (PI::DictAccess(dict) < readOnly) Fail(invalidaccess);
  const INT paintType = Integer(dict, "PaintType");
  const INT tilingType = Integer(dict, "TilingType");
  const PS2Object bbox = PI::DictGetText(dict, Text("BBox"));
  if (TypeOf(bbox) != arrayType) Fail(typecheck);
  if (Access(bbox) < readOnly) Fail(invalidaccess);
  // Checked before the loop below reads four elements. A box with more than four is refused
  // further down, with the other range errors.
  if (Length(bbox) < 4) Fail(rangecheck);
  REAL b[4];
  for (CARD i = 0; i < 4; i++) b[i] = Number(PI::ArrayGet(bbox, i));
  const REAL xStep = NumberEntry(dict, "XStep");
  const REAL yStep = NumberEntry(dict, "YStep");
  const PS2Object paintProc = PI::DictGetText(dict, Text("PaintProc"));
  if (TypeOf(paintProc) != arrayType) Fail(typecheck);
  if (Access(paintProc) == noAccess) Fail(invalidaccess);
  const INT patternType = Integer(dict, "PatternType");
  const BOOL global = CurrentVMMode(root) == vmGlobal;
  const PS2Object gstate = PI::GStateCreate(root);
  // The box tests are written as negations so that a NaN fails them too. [0 0 10 10] passes, while
  // [0 0 0 10] has no width and is refused. The steps may be negative but not zero.
  if (patternType != 1 || (paintType != 1 && paintType != 2) || tilingType < 1 || tilingType > 3 ||
      Length(bbox) != 4 || !(b[0] < b[2]) || !(b[1] < b[3]) || xStep == 0.0f || yStep == 0.0f)
    Fail(rangecheck);
  PG::GraphicsHandle h = root->gh;
  if (h == nullptr) PI::InternalFailure();
  PG::GSave(h, static_cast<INT>(root->saveLevel));
  PS2GraphicsSupport::ProtectGState(root, [&] {
    PI::SetGlobal(root, false);
    // Has spare room for the Implementation entry added below.
    const PS2Object copy = PI::DictCreate(root, PI::DictLength(dict) + 2);
    PI::DictCopy(root, copy, dict);
    // Comes before the rectangle is drawn, so the BBox is taken in pattern space. The matrix read
    // back on the next line is the product of both and is what the instance keeps.
    PG::Concat(h, m);
    Transformation pm = PG::CurrentMatrix(h);
    ZM::Cleanup dropPm([&] { IT::Destroy(pm); });
    PG::NewPath(h);
    // Drops the caller's clip first; otherwise the cell would stay cut by the clip that was in
    // force when the pattern was made.
    PG::InitClip(h);
    PG::DrawRectangle(h, b[0], b[1], b[2] - b[0], b[3] - b[1]);
    PG::Clip(h, false);
    PG::NewPath(h);
    // Taken after the matrix and the clip are set and the path is emptied, because the graphics
    // state object keeps what is in force now.
    PG::CurrentGState(h, gstate);
    // The slots are read by index, so their order is fixed: 0 the mark, 1 the graphics state, 2
    // the paint procedure, 3 the matrix, 4 to 7 the box, 8 and 9 the steps, and 10 starts as null.
    const PS2Object impl = PI::ArrayCreate(root, 11);
    PI::ArrayPut(root, impl, 0, PI::ObjectFromInt(kImplementationMark));
    PI::ArrayPut(root, impl, 1, gstate);
    PI::ArrayPut(root, impl, 2, paintProc);
    PI::ArrayPut(root, impl, 3, PS2GraphicsSupport::ArrayFromMatrix(root, PI::ArrayCreate(root, 6), pm));
    for (CARD i = 0; i < 4; i++) PI::ArrayPut(root, impl, 4 + i, PI::ObjectFromReal(b[i]));
    PI::ArrayPut(root, impl, 8, PI::ObjectFromReal(xStep));
    PI::ArrayPut(root, impl, 9, PI::ObjectFromReal(yStep));
    PI::ArrayPut(root, impl, 10, nullObject);
    PI::DictPutText(root, copy, Text("Implementation"), impl);
    // Has to follow the store of Implementation, which needs a writable dictionary.
    const PS2Object instance = PI::DictSetAccess(root, copy, readOnly);
    PI::SetGlobal(root, global);
    PI::Push(root, instance);
  });
}


// ---- execform ----

// The switches of group "PS2ExecForm", read at each use.
struct Switches {
  // The fields point at the registered cells, so code reads the present value by dereferencing
  // them. DefineSwitches must have filled them before an operator runs.
  ROPE *formPrefix;
  BOOL *debug, *verbose, *check, *debugIce, *clipping, *dummy;
  INT *maxTotalVersions, *maxTotalForms, *maxTotalCost;
  BOOL *clipPaint, *permissivePageDevice, *useRasterForm;
  INT *policy1;
} sw;

// One form dictionary seen by execform; failed once its capture gave
// nothing (it is then painted directly until pruned).
// One captured copy: valid for states that differ from the snapshot by a
// translation only.
struct FormVersionRep {
  // The state under which the copy was captured, with the form's matrix already applied but not
  // yet the clip to its BBox.
  PS2Object gstate;
  // Either an icicle or a raster form; the code tells them apart by their type.
  REF form;
  // id and age both start as the clock's value when the copy is made. id then stays as the copy's
  // label in the debug output, while age is raised at each replay.
  INT cost, id, age;
  FormVersionRep *next;
  static constexpr const char *kTypeString = "PS2ExecForm.FormVersionRep";
};
struct FormRecordRep {
  // Compared with Same to find the record for a form, so the record belongs to the dictionary and
  // not to a resource name.
  PS2Object dict;
  BOOL failed;
  // The clock's value when the record was made or last had a replay.
  INT age;
  FormVersionRep *versions;
  FormRecordRep *next;
  static constexpr const char *kTypeString = "PS2ExecForm.FormRecordRep";
};
// The debug stream: StdOut of the process when the debug switch is set.
IO::STREAM GetDebug();

// Counts of this process (for the statistics line of the debug switch and
// for tests): copies made and replayed.
INT captures = 0, hits = 0;

struct FormsCacheRep {
  // A cell of its own, shared through the property list, so that the page operators can see the
  // count without knowing this type.
  INT *lock;
  // Counts captures and replays rather than time. It orders the versions by use, and the smallest
  // age is evicted first.
  INT clock;
  // The sum of the costs of the linked versions. Code that links or unlinks a version must change
  // this sum and the versions count along with it.
  INT totalCost;
  INT forms;
  INT versions;
  FormRecordRep *head;
  static constexpr const char *kTypeString = "PS2ExecForm.FormsCacheRep";
};

REF Key(const char *name) { return reinterpret_cast<REF>(Atom::MakeAtom(Rope::FromCString(name))); }

// Finds the cache in the instance's property list, or makes an empty one on first use and after
// DestroyFormsCache has removed it.
FormsCacheRep *GetFormsCache(PS2Root root) {
  auto list = static_cast<Atom::PropList>(root->shared->props);
  REF v = Atom::GetPropFromList(list, Key("FormsCache"));
  if (v != nullptr && ZM::IsType<FormsCacheRep>(v)) return static_cast<FormsCacheRep *>(v);
  FormsCacheRep *c = ZM::New<FormsCacheRep>();
  REF lock = Atom::GetPropFromList(list, Key("FormsCacheLock"));
  // An existing lock cell is taken over, so whoever holds its address keeps seeing the count after
  // the cache has been made anew.
  c->lock = lock != nullptr && ZM::IsType<INT>(lock) ? static_cast<INT *>(lock) : ZM::New<INT>(0);
  list = Atom::PutPropOnList(list, Key("FormsCache"), c);
  list = Atom::PutPropOnList(list, Key("FormsCacheLock"), c->lock);
  // Adding a property can change the head of the list, so the result has to be stored back.
  root->shared->props = list;
  return c;
}

namespace MEM = NewImagerDeviceMemory;

void DestroyForm(FormVersionRep *x) {
  if (IO::STREAM d = GetDebug()) IO::PutF1(d, Rope::FromCString("execform, destroy %g\n"), IO::int_(x->id));
  // Only an icicle is destroyed explicitly; for a raster form the reference is just dropped. The
  // node itself stays readable, and callers still follow its next field after this call.
  if (x->form != nullptr && ZM::IsType<MEM::IcicleRep>(x->form)) MEM::IcicleDestroy(static_cast<MEM::Icicle>(x->form));
  x->form = nullptr;
  x->gstate = PS2Object{};
}
// Icicles are charged by their size in words and raster forms by RasterFormCost; both count
// against maxTotalCost. Other objects cost 0.
INT GetFormCost(REF form) {
  if (form != nullptr && ZM::IsType<MEM::IcicleRep>(form)) return MEM::IcicleWords(static_cast<MEM::Icicle>(form));
  if (IsRasterForm(form)) return RasterFormCost(static_cast<RasterForm>(form));
  return 0;
}

// The version of least age, other than the one holding excluded, unlinked.
FormVersionRep *PruneFormCache(FormsCacheRep *c, REF excluded) {
  // Holds the address of the link that leads to the best version so far, so the first version of a
  // record and a later one are unlinked in the same way. Among ages 5, 3 and 9 the version of age
  // 3 goes. The counts are corrected here, but the caller must still call DestroyForm. NIL means
  // that nothing but the excluded copy is left.
  FormVersionRep **best = nullptr;
  for (FormRecordRep *r = c->head; r != nullptr; r = r->next)
    for (FormVersionRep **at = &r->versions; *at != nullptr; at = &(*at)->next)
      if ((*at)->form != excluded && (best == nullptr || (*at)->age < (*best)->age)) best = at;
  if (best == nullptr) return nullptr;
  FormVersionRep *x = *best;
  *best = x->next;
  c->versions--;
  c->totalCost -= x->cost;
  return x;
}

void DestroyFormsCache(PS2Root root) {
  auto list = static_cast<Atom::PropList>(root->shared->props);
  REF v = Atom::GetPropFromList(list, Key("FormsCache"));
  if (v == nullptr || !ZM::IsType<FormsCacheRep>(v)) return;
  auto *c = static_cast<FormsCacheRep *>(v);
  for (FormRecordRep *r = c->head; r != nullptr; r = r->next)
    for (FormVersionRep *x = r->versions; x != nullptr; x = x->next) DestroyForm(x);
  // The counts are cleared together with the list, so code that still holds this cache sees an
  // empty one. The lock's property is not removed.
  c->head = nullptr;
  c->forms = c->versions = c->totalCost = 0;
  root->shared->props = Atom::RemPropFromList(list, Key("FormsCache"));
}

PS2Object CheckedArray(PS2Object dict, const char *key) {
  const PS2Object a = PI::DictGetText(dict, Text(key));
  if (TypeOf(a) != arrayType) Fail(typecheck);
  if (Access(a) < readOnly) Fail(invalidaccess);
  return a;
}
PS2Object PaintProcOf(PS2Object dict) {
  const PS2Object p = PI::DictGetText(dict, Text("PaintProc"));
  if (TypeOf(p) != arrayType) Fail(typecheck);
  // An execute-only procedure is accepted, unlike the arrays of CheckedArray, because it is run
  // and not read.
  if (Access(p) == noAccess) Fail(invalidaccess);
  return p;
}
FormBox BBoxOf(PS2Object dict) {
  const PS2Object b = CheckedArray(dict, "BBox");
  // Elements after the fourth are ignored, and the order of the corners is not checked here.
  if (Length(b) < 4) Fail(rangecheck);
  return {Number(PI::ArrayGet(b, 0)), Number(PI::ArrayGet(b, 1)), Number(PI::ArrayGet(b, 2)), Number(PI::ArrayGet(b, 3))};
}
INT FormCacheValue(PS2Object dict) {
  const PS2Object v = PI::DictGetTextNoError(dict, Text("FormCache"));
  return TypeOf(v) == integerType ? IntValue(v) : 0;
}

// The paint procedure under the form's own gsave, matrix and clip.  With
// around, around runs under the gsave and matrix and is handed the rest
// (the BBox clip and the procedure), so that a capture sees the clip of
// the caller in force when it begins.
void DoPaintProc(PS2Root root, PS2Object dict, Rope::ProcRef<void(Rope::ProcRef<void()> paint)> around) {
  PG::GraphicsHandle h = root->gh;
  if (h == nullptr) PI::InternalFailure();
  // The state is put back however the procedure is left (a stop unwinds
  // past the catch of PostScript errors).
  const INT level = static_cast<INT>(root->saveLevel);
  PG::GSave(h, level);
  // Registered right after the gsave, so errors from the Matrix and BBox entries read below also
  // restore the state.
  ZM::Cleanup back([&] { PG::GRestore(h, level); });
  Transformation m = PS2GraphicsSupport::MatrixFromArray(root, CheckedArray(dict, "Matrix"));
  {
    ZM::Cleanup drop([&] { IT::Destroy(m); });
    PG::Concat(h, m);
  }
  const FormBox b = BBoxOf(dict);
  // The paint procedure must not start with the caller's path, which would also become part of the
  // clip rectangle.
  PG::NewPath(h);
  auto paint = [&] {
    if (*sw.clipPaint) {
      // Drawn after the form's matrix is in force, so the box is in form space. The path is
      // emptied again because the rectangle would otherwise be left for the paint procedure.
      PG::DrawRectangle(h, b.llx, b.lly, b.urx - b.llx, b.ury - b.lly);
      PG::Clip(h, false);
      PG::NewPath(h);
    }
    const PS2Object proc = PaintProcOf(dict);
    // The paint procedure expects its form dictionary as the operand on top of the stack.
    PI::Push(root, dict);
    PI::Execute(root, proc, false);
  };
  if (around) around(paint);
  else paint();
}

void PruneStaleForms(FormsCacheRep *cache) {
  // Only records without versions can go, failed ones included, and only when their age lies
  // behind the clock, which spares a record just made or just replayed. If none qualifies the loop
  // ends above the limit, so maxTotalForms is a target and not a hard bound.
  while (cache->forms > *sw.maxTotalForms) {
    FormRecordRep **victim = nullptr;
    for (FormRecordRep **at = &cache->head; *at != nullptr; at = &(*at)->next)
      if ((*at)->versions == nullptr && (*at)->age < cache->clock && (victim == nullptr || (*at)->age < (*victim)->age))
        victim = at;
    if (victim == nullptr) break;
    *victim = (*victim)->next;
    cache->forms--;
  }
}

// Links a new copy to its record and then brings the cache back under its limits. The caller still
// has to play the copy, so it must survive the eviction.
void MakeEntry(FormsCacheRep *cache, FormRecordRep *record, REF copy, PS2Object snapshot) {
  const INT cost = GetFormCost(copy);
  // Raised before the version is stamped, so the new copy has the greatest age and is the last
  // choice for a later eviction.
  cache->clock++;
  cache->versions++;
  FormVersionRep *x = ZM::New<FormVersionRep>();
  x->gstate = snapshot;
  x->form = copy;
  x->cost = cost;
  x->id = x->age = cache->clock;
  x->next = record->versions;
  record->versions = x;
  cache->totalCost += cost;
  if (IO::STREAM d = GetDebug()) IO::PutF(d, Rope::FromCString("execform, form %g made, cost %g\n"), IO::int_(cache->clock), IO::int_(cost));
  // Records without versions go first, so that evicting versions does not
  // thrash while more records than maxTotalForms are kept.
  PruneStaleForms(cache);
  while (cache->totalCost > *sw.maxTotalCost || cache->versions > *sw.maxTotalVersions ||
         cache->forms > *sw.maxTotalForms) {
    // With the default limit of 8000000, a cache at 7500000 that gains a copy of cost 1000000
    // stands at 8500000, and the oldest versions go until it fits. The new copy is excluded, so a
    // single copy larger than the limit stays and the loop ends when nothing else is left.
    FormVersionRep *victim = PruneFormCache(cache, copy);
    if (victim == nullptr) break;
    DestroyForm(victim);
  }
}

// The record stays in the list as a note that this form gives no copy, so DoExecForm paints it
// directly without another capture. Its older versions can no longer be reached and are released
// here.
void MarkFailed(FormsCacheRep *cache, FormRecordRep *record) {
  record->failed = true;
  if (record->versions != nullptr)
    if (IO::STREAM d = GetDebug()) IO::PutRope(d, Rope::FromCString("destroy old versions\n"));
  // Reading next after DestroyForm works because that call clears the node's form and state but
  // not its link.
  for (FormVersionRep *x = record->versions; x != nullptr; x = x->next) {
    cache->versions--;
    cache->totalCost -= x->cost;
    DestroyForm(x);
  }
  record->versions = nullptr;
}

// Replays an icicle under gsave at the device translation (dx, dy).
void PlayIcicle(PS2Root root, REF icicle, REAL dx, REAL dy) {
  PG::GraphicsHandle h = root->gh;
  if (*sw.debugIce)
    if (IO::STREAM d = GetDebug()) MEM::SetPageDebug(static_cast<MEM::Icicle>(icicle), d);
  const INT level = static_cast<INT>(root->saveLevel);
  PG::GSave(h, level);
  // Restores the caller's state even when the replay raises an error.
  ZM::Cleanup back([&] { PG::GRestore(h, level); });
  PG::DoForm(h, 0, [&] { return PG::FormRecording{icicle, {dx, dy}}; });
}

// A nonnull result means both that the switch is on and that the process has an output stream, so
// callers test the result alone. The switch is read at each call and can change between two lines
// of a trace.
IO::STREAM GetDebug() {
  if (!*sw.debug) return nullptr;
  REF v = ProcessProps::GetProp(Atom::MakeAtom(Rope::FromCString("StdOut")));
  return ZM::IsType<IO::StreamRep>(v) ? static_cast<IO::STREAM>(v) : nullptr;
}

// ---- diagnostics ----

void ShowTrans(IO::STREAM d, const char *label, Transformation m) {
  IO::PutRope(d, Rope::FromCString(label));
  PS2Debug::PutTransformation(d, m);
}

// The device's clip and the state's transformations.
void ShowClipStuff(PG::GraphicsHandle h, IO::STREAM d) {
  // The device and its clipper may be missing; the parts that need them are then left out.
  ImagerDevice::Device dev = PS2GraphicsRaster::GetDevice(h);
  if (dev != nullptr && dev->clipper != nullptr) {
    IO::PutRope(d, Rope::FromCString("\n  clipBox: "));
    PS2Debug::PutDeviceBox(d, dev->clipper->clipBox);
    IO::PutF1(d, Rope::FromCString(", clipMask: %g boxes"), IO::int_(ImagerManhattan::CountBoxes(dev->clipper->clipMask)));
    ShowTrans(d, "\n  clipperToDevice: ", dev->clipTransformation);
  }
  ShowTrans(d, "\n  ctm: ", PG::CurrentMatrix(h));
  if (h->state != nullptr) ShowTrans(d, "\n  v2d: ", h->state->viewToDevice);
  if (dev != nullptr) PS2Debug::PutClipList(d, dev->clipList);
  IO::PutRope(d, Rope::FromCString("\n"));
}

void DiagTransformation(IO::STREAM d, Transformation m) {
  if (m == nullptr) return IO::PutRope(d, Rope::FromCString("NIL"));
  IO::PutF(d, Rope::FromCString("[a: %g, b: %g, c: %g"), IO::real(m->a), IO::real(m->b), IO::real(m->c));
  IO::PutF(d, Rope::FromCString(", d: %g, e: %g, f: %g]"), IO::real(m->d), IO::real(m->e), IO::real(m->f));
}
IO::Value Address(const void *p) { return IO::dcard(uint64_t(reinterpret_cast<uintptr_t>(p))); }

void DiagColor(IO::STREAM d, const char *label, ImagerColor::Color c) {
  namespace IC = ImagerColor;
  IO::PutRope(d, Rope::FromCString(label));
  if (c == nullptr) return IO::PutRope(d, Rope::FromCString("NIL"));
  if (ZM::IsType<IC::OpConstantColorRep>(c)) {
    auto *o = static_cast<IC::OpConstantColor>(c);
    IO::PutF1(d, Rope::FromCString("op[op: %x"), Address(o->colorOperator));
    for (INT i = 0; i < o->n; i++) IO::PutF1(d, Rope::FromCString(", %g"), IO::real(o->pixel[i]));
    return IO::PutRope(d, Rope::FromCString("]"));
  }
  if (ZM::IsType<IC::SpecialColorRep>(c)) {
    auto *o = static_cast<IC::SpecialColor>(c);
    IO::PutRope(d, Rope::FromCString("special["));
    if (o->name != nullptr) IO::PutRope(d, o->name);
    return IO::PutRope(d, Rope::FromCString("]"));
  }
  // Sampled colours and sampled black share the pixel array and the matrix printed first. They
  // differ in the last item, the clear flag for black and the colour operator for the other.
  if (ZM::IsType<IC::SampledColorRep>(c) || ZM::IsType<IC::SampledBlackRep>(c)) {
    const BOOL black = ZM::IsType<IC::SampledBlackRep>(c);
    auto *pa = black ? static_cast<IC::SampledBlack>(c)->pa : static_cast<IC::SampledColor>(c)->pa;
    auto *um = black ? static_cast<IC::SampledBlack>(c)->um : static_cast<IC::SampledColor>(c)->um;
    IO::PutF1(d, Rope::FromCString(black ? "sampledBlack[pa: %x" : "sampled[pa: %x"), Address(pa));
    IO::PutRope(d, Rope::FromCString(", um: "));
    DiagTransformation(d, um);
    if (black) IO::PutF1(d, Rope::FromCString(", clear: %g]"), IO::rope(Rope::FromCString(static_cast<IC::SampledBlack>(c)->clear ? "TRUE" : "FALSE")));
    else IO::PutF1(d, Rope::FromCString(", op: %x]"), Address(static_cast<IC::SampledColor>(c)->colorOperator));
    return;
  }
  IO::PutRope(d, Rope::FromCString("??"));
}

// Compares the raw bytes of the representation, not what the objects contain. The result goes into
// the debug text only; whether a copy is replayed is decided by TranslateOnly and WholePixels.
BOOL SameObject(const PS2Object &a, const PS2Object &b) { return std::memcmp(&a, &b, sizeof a) == 0; }
BOOL SameProc(const PG::PSProcValue &a, const PG::PSProcValue &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The first component in which the current state differs from the
// snapshot; "matrix" or "color" when none of them does.
const char *DiagTranslateOnly(const PG::GStateRep *n, const PG::GStateRep *o) {
  // n is the present state and o the snapshot. The tests stop at the first difference, so further
  // ones are not reported.
  if (n->lineCap != o->lineCap) return "lineCap";
  if (n->lineJoin != o->lineJoin) return "lineJoin";
  if (n->lineWidth != o->lineWidth) return "lineWidth";
  if (n->flatness != o->flatness) return "flatness";
  if (n->miterLimit != o->miterLimit) return "miterLimit";
  if (!SameObject(n->dashArray, o->dashArray) || n->dashOffset != o->dashOffset) return "dash";
  for (int i = 0; i < 4; i++)
    if (n->screens[i] != o->screens[i]) return "screens";
  for (int i = 0; i < 4; i++)
    if (!SameProc(n->transfer[i], o->transfer[i])) return "transfers";
  if (!SameProc(n->blackGeneration, o->blackGeneration)) return "blackGeneration";
  if (!SameProc(n->underColorRemoval, o->underColorRemoval)) return "underColor";
  if (n->strokeAdjust != o->strokeAdjust) return "strokeAdjust";
  if (n->overprint != o->overprint) return "overPrint";
  if (!SameObject(n->colorRendering, o->colorRendering) || n->colorRenderingData != o->colorRenderingData)
    return "colorRendering";
  if (!SameObject(n->halftone, o->halftone) || n->halftoneProperties != o->halftoneProperties) return "halftone";
  if (n->pageDevice != o->pageDevice) return "pageDevice";
  return n->deviceColor == o->deviceColor ? "matrix" : "color";
}

// Allows 1/256 of a pixel, about 0.0039, for rounding in the matrix arithmetic: 12.003 counts as
// whole and 12.01 does not.
BOOL WholePixels(REAL v) { return std::fabs(double(v) - std::nearbyint(double(v))) <= 1.0 / 256.0; }

// Looks for a copy to replay, else tries to capture one, else paints directly. It runs with the
// cache lock raised by ExecFormOp, so forms inside this form do not come through here and the
// cache's lists are not changed by a nested call.
void DoExecForm(PS2Root root, FormsCacheRep *cache, PS2Object dict) {
  (void)PaintProcOf(dict);
  // Converted only for its checks and freed at once. Paint procedure, matrix and box are tested
  // before the record list is touched, so a dictionary that fails here leaves no record behind.
  Transformation m = PS2GraphicsSupport::MatrixFromArray(root, CheckedArray(dict, "Matrix"));
  IT::Destroy(m);
  const FormBox box = BBoxOf(dict);
  INT v = FormCacheValue(dict);
  // Under policy 1 a form with FormCache 1 is handled like one without the entry: it may still be
  // captured by the device class, but no raster form is made for it.
  if (v == 1 && *sw.policy1 == 1) v = 0;
  if (IO::STREAM d = GetDebug()) {
    IO::PutRope(d, Rope::FromCString("enter execform "));
    if (*cache->lock != 0) IO::PutF1(d, Rope::FromCString("lock %g "), IO::int_(*cache->lock));
    if (v != 0) IO::PutF1(d, Rope::FromCString("fcInt %g "), IO::int_(v));
    PS2Plus::PutObj(d, dict, 0x2000020u);
    ShowClipStuff(root->gh, d);
  }
  // A cleanup, so the closing line of the trace appears for each way out, errors included.
  ZM::Cleanup exitLine([&] {
    if (IO::STREAM d = GetDebug())
      IO::PutF(d, Rope::FromCString("execform, exit (cost %g, forms %g, versions %g)\n"), IO::int_(cache->totalCost),
               IO::int_(cache->forms), IO::int_(cache->versions));
  });
  FormRecordRep *record = cache->head;
  while (record != nullptr && !Same(record->dict, dict)) record = record->next;
  if (record == nullptr) {
    record = ZM::New<FormRecordRep>();
    record->dict = dict;
    // An age equal to the clock keeps PruneStaleForms from dropping this record before the clock
    // moves on.
    record->age = cache->clock;
    record->next = cache->head;
    cache->head = record;
    cache->forms++;
  }
  if (record->failed) {
    DoPaintProc(root, dict, nullptr);
    return;
  }
  PG::GraphicsHandle h = root->gh;
  if (h == nullptr) PI::InternalFailure();
  // A version whose snapshot differs from the current state by a
  // translation only (and shares its page device) is replayed.
  FormVersionRep *found = nullptr;
  REAL dx = 0.0f, dy = 0.0f;
  // A class that cannot compare states or replay a recording skips the search, and the form goes
  // on to the capture.
  if (h->klass->TranslateOnly != nullptr && h->klass->DoForm != nullptr) {
    Transformation fm = PS2GraphicsSupport::MatrixFromArray(root, CheckedArray(dict, "Matrix"));
    ZM::Cleanup drop([&] { IT::Destroy(fm); });
    for (FormVersionRep *x = record->versions; x != nullptr && found == nullptr; x = x->next) {
      // The form's matrix is handed over because the snapshot was taken with it applied, while the
      // current state does not have it yet.
      const PG::TranslateOnlyResult t = PG::TranslateOnly(h, x->gstate, fm, false);
      // A copy is replayed at whole device pixels: a translation with a
      // fraction of a pixel would move edges by one pixel against the
      // direct drawing, so it gets a version of its own.
      const BOOL ok = t.translationOnly && WholePixels(t.dx) && WholePixels(t.dy);
      if (IO::STREAM d = GetDebug()) {
        const auto *o = TypeOf(x->gstate) == gstateType ? static_cast<const PG::GStateRep *>(x->gstate.ref) : nullptr;
        const char *why = ok ? "found" : o != nullptr ? DiagTranslateOnly(h->state, o) : "matrix";
        IO::PutRope(d, Rope::FromCString(why));
        IO::PutF(d, Rope::FromCString(", id: %g, cost: %g, age: %g"), IO::int_(x->id), IO::int_(x->cost), IO::int_(x->age));
        IO::PutF1(d, Rope::FromCString(", why: %g"), IO::rope(Rope::FromCString(why)));
        if (std::strcmp(why, "color") == 0) {
          DiagColor(d, ", o.color: ", o->deviceColor);
          DiagColor(d, ", n.color: ", h->state->deviceColor);
        }
        IO::PutRope(d, Rope::FromCString("\n"));
        if (*sw.debugIce && ZM::IsType<MEM::IcicleRep>(x->form)) MEM::SetPageDebug(static_cast<MEM::Icicle>(x->form), d);
      }
      if (ok) {
        found = x;
        dx = t.dx;
        dy = t.dy;
      }
    }
  }
  if (found != nullptr) {
    cache->clock++;
    // Both ages are raised, so that a form in use is spared when versions or records are pruned.
    found->age = record->age = cache->clock;
  }
  const PS2Object formType = PI::DictGetText(dict, Text("FormType"));
  if (TypeOf(formType) != integerType) Fail(typecheck);
  if (IntValue(formType) != 1) Fail(rangecheck);
  // Copies are found by dictionary, so a later change to its entries would not show in a replay;
  // read-only access prevents such a change.
  dict = PI::DictSetAccess(root, dict, readOnly);
  if (found != nullptr) {
    hits++;
    // A raster form is placed from the current state and the box; the offsets found above are used
    // for icicles alone.
    if (IsRasterForm(found->form)) DoRasterForm(root, static_cast<RasterForm>(found->form), box);
    else PlayIcicle(root, found->form, dx, dy);
    PruneStaleForms(cache);
    return;
  }
  // The capture: the class records what the paint procedure draws, or
  // answers NIL when it records nothing.
  REF copy = nullptr;
  PS2Object snapshot{};
  DoPaintProc(root, dict, [&](Rope::ProcRef<void()> paintProc) {
    // Taken after the form's gsave and matrix but before the BBox clip, which is part of
    // paintProc. Later calls are compared with this state.
    snapshot = PI::GStateCreate(root);
    PG::CurrentGState(h, snapshot);
    if (IO::STREAM d = GetDebug()) {
      IO::PutF1(d, Rope::FromCString("execform, call to MakeForm (FormCache %g)\n"), IO::int_(v));
      IO::PutF(d, Rope::FromCString("  lx: %g, ly: %g, ux: %g"), IO::real(box.llx), IO::real(box.lly), IO::real(box.urx));
      IO::PutF1(d, Rope::FromCString(", uy: %g"), IO::real(box.ury));
      Transformation ctm = PG::CurrentMatrix(h);
      ShowTrans(d, "\n  ctm: ", ctm);
      ShowTrans(d, "\n  v2d: ", h->state->viewToDevice);
      Transformation m = IT::Concat(ctm, h->state->viewToDevice);
      ShowTrans(d, "\n  m: ", m);
      IT::Destroy(m);
      IO::PutRope(d, Rope::FromCString("\n"));
    }
    auto traced = [&] {
      if (IO::STREAM d = GetDebug()) IO::PutRope(d, Rope::FromCString("execform, innerGet\n"));
      paintProc();
    };
    Rope::ProcRef<void()> paint(traced);
    // A raster form is painted on the page as it is captured.
    if (*sw.useRasterForm && (v == 1 || v == 2)) copy = MakeRasterForm(root, box, paint);
    // Reached with NIL when raster forms are off, when FormCache does not ask for one, or when
    // MakeRasterForm gave none. The device class then tries its own recording.
    if (copy == nullptr) copy = PG::MakeForm(h, PG::Box{box.llx, box.lly, box.urx, box.ury}, *sw.maxTotalCost, paint);
    // Undoes what the paint procedure changed in the graphics state during the capture.
    PG::SetGState(h, snapshot, false);
  });
  if (copy == nullptr) {
    // The form is marked before it is painted, so later calls take the short way at the top even
    // if this painting ends in an error.
    MarkFailed(cache, record);
    if (IO::STREAM d = GetDebug()) IO::PutRope(d, Rope::FromCString("execform, eval proc (no capture)\n"));
    DoPaintProc(root, dict, nullptr);
    PruneStaleForms(cache);
    return;
  }
  MakeEntry(cache, record, copy, snapshot);
  captures++;
  // Capturing an icicle puts nothing on the page, so it is played once now, without an offset
  // because the position is the one it was captured at. A raster form has already been painted.
  if (!IsRasterForm(copy)) PlayIcicle(root, copy, 0.0f, 0.0f);
  PruneStaleForms(cache);
}

void ExecFormOp(PS2Root root) {
  const PS2Object dict = PI::Pop(root);
  if (TypeOf(dict) != dictType) Fail(typecheck);
  if (PI::DictAccess(dict) < readOnly) Fail(invalidaccess);
  FormsCacheRep *cache = GetFormsCache(root);
  const INT v = FormCacheValue(dict);
  // The cache is used when dummy is off, the lock is zero and the form is not one with FormCache 1
  // under policy 0. While a form is captured the lock is 1, so an execform inside its paint
  // procedure paints directly and becomes part of the outer copy.
  if (!*sw.dummy && *cache->lock == 0 && !(*sw.policy1 == 0 && v == 1)) {
    // The cleanup puts back the saved value instead of counting down, so the lock returns to 0
    // here even after an error in the paint procedure.
    const INT saved = *cache->lock;
    *cache->lock = saved + 1;
    ZM::Cleanup back([&] { *cache->lock = saved; });
    DoExecForm(root, cache, dict);
    return;
  }
  if (IO::STREAM d = GetDebug()) {
    IO::PutRope(d, Rope::FromCString("dummy execform "));
    PS2Plus::PutObj(d, dict, 0x2000020u);
    if (root->gh != nullptr) ShowClipStuff(root->gh, d);
  }
  DoPaintProc(root, dict, nullptr);
}

void Observer(PS2Root root, Atom::ATOM event, REF) {
  // Atoms with the same text are the same object, so comparing the pointers is enough.
  if (event == Atom::MakeAtom(Rope::FromCString("Cleanup"))) DestroyFormsCache(root);
  // A job that replaced the Form category's procedures starts the next
  // job with the native ones.
  if (event == Atom::MakeAtom(Rope::FromCString("ExecJob"))) RedefineFormResource(root);
}

// PS2.execform -[no]debug | -[no]dummy: sets the two switches; other
// arguments are ignored.
Commander::CommandResult ExecFormCommand(Commander::CommanderHandle cmd) {
  // The loop ends at a NIL or an empty argument, so arguments after an empty one are not read.
  for (ROPE a = CommanderOps::NextArgument(cmd); a != nullptr && Rope::Length(a) > 0;
       a = CommanderOps::NextArgument(cmd)) {
    if (Rope::Equal(a, Rope::FromCString("-debug"), false)) *sw.debug = true;
    else if (Rope::Equal(a, Rope::FromCString("-nodebug"), false)) *sw.debug = false;
    else if (Rope::Equal(a, Rope::FromCString("-dummy"), false)) *sw.dummy = true;
    else if (Rope::Equal(a, Rope::FromCString("-nodummy"), false)) *sw.dummy = false;
  }
  return {};
}

// Creates the cells with their defaults, registers them under the group PS2ExecForm and keeps
// their addresses in sw. A new switch needs both a field in Switches and a definition here, or its
// pointer stays null.
void DefineSwitches() {
  const Atom::ATOM group = Atom::MakeAtom(Rope::FromCString("PS2ExecForm"));
  auto b = [&](const char *name, BOOL value, const char *doc) {
    BOOL *cell = ZM::New<BOOL>(value);
    SystemSwitch::Define(group, Atom::MakeAtom(Rope::FromCString(name)), cell, Rope::FromCString(doc));
    return cell;
  };
  auto i = [&](const char *name, INT value, const char *doc) {
    INT *cell = ZM::New<INT>(value);
    SystemSwitch::Define(group, Atom::MakeAtom(Rope::FromCString(name)), cell, Rope::FromCString(doc));
    return cell;
  };
  sw.formPrefix = ZM::New<ROPE>();
  *sw.formPrefix = Rope::FromCString("/var/db/forms/ovl/");
  SystemSwitch::Define(group, Atom::MakeAtom(Rope::FromCString("formPrefix")), sw.formPrefix,
                       Rope::FromCString("form prefix for FormCache = 2"));
  // Shares the cell itself, so a later change of formPrefix reaches the resource procedures
  // without another call.
  SetFormPrefixCell(sw.formPrefix);
  sw.debug = b("debug", false, "enables debugging");
  sw.verbose = b("verbose", false, "enables verbosity");
  sw.check = b("check", false, "enables extra checking");
  sw.debugIce = b("debugIce", false, "enables debug output for Icicles");
  sw.clipping = b("clipping", true, "enables clipping (default true to get Adobe spec)");
  sw.dummy = b("dummy", false, "enables dummy mode (no caching)");
  // The three limits are enforced by MakeEntry after a capture; maxTotalCost is also handed to
  // MakeForm as the bound for one recording.
  sw.maxTotalVersions = i("maxTotalVersions", 100, "maxTotalVersions");
  sw.maxTotalForms = i("maxTotalForms", 40, "maxTotalForms");
  sw.maxTotalCost = i("maxTotalCost", 8000000, "maxTotalCost");
  sw.clipPaint = b("clipPaint", true, "clipPaint");
  sw.permissivePageDevice = b("permissivePageDevice", false, "permissivePageDevice");
  sw.useRasterForm = b("useRasterForm", false, "useRasterForm");
  sw.policy1 = i("policy1", 1, "FormCache = 1 policy; 0: dummy, 1: simple, 2: image, 3: image+fast");
  // Static because SetRasterSwitches receives its address, which must remain valid after this
  // function returns.
  static RasterSwitches raster;
  // Copies the cell pointers, so it has to come after the assignments above.
  raster = {sw.check, sw.verbose, sw.clipping, sw.policy1, &GetDebug};
  SetRasterSwitches(&raster);
}

void Initialize(PS2Root root) {
  PI::RegisterOperator(root, Text("execform"), ZM::ProcOf<&ExecFormOp>());
  PI::RegisterOperator(root, Text("makepattern"), ZM::ProcOf<&MakePatternOp>());
}

void Start() {
  // Must come first: the command, the observer and the operators registered below dereference the
  // cells that it creates.
  DefineSwitches();
  Commander::Register(Rope::FromCString("PS2.execform"), ZM::ProcOf<&ExecFormCommand>(),
                      Rope::FromCString("-[no]debug | -[no]dummy"), nullptr, true);
  PS2Plus::EventRegister(ZM::ProcOf<&Observer>(), nullptr);
  PI::NoteInitialization(ZM::ProcOf<&Initialize>());
}
// Start does its work when Ensure is called from the run entry point below, not when this object
// is constructed.
ZM::LazyStart start{&Start};

}  // namespace
}  // namespace PS2ExecForm

extern "C" void ZM_install_PS2ExecFormImpl() { ZM::DeclareProgram("PS2ExecFormImpl", {"PS2ExecForm"}); }
extern "C" void ZM_run_PS2ExecFormImpl() { PS2ExecForm::start.Ensure(); }
