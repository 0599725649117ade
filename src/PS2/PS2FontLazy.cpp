// Lazy font dictionaries, font objects and scaled fonts (a file of the module
// PS2FontPrimitivesImpl).
//
// A lazy dictionary's DictRep is of kind 1 with its LazyFontRep as lazy
// data and Terminate as the materialise procedure.  A primary knows how to
// make the real dictionary (its reduce procedure); a copy (a scaled font)
// adds local entries to its parent.  Reductions run against the instance's
// companion root in global mode, its stack depths and mode put back on
// every way out.

#include <array>
#include <cstring>

#include "FontDictValues.h"
#include "ImagerFont.h"
#include "PS2Debug.h"
#include "PS2FontPrivate.h"
#include "PS2InternalErrors.h"
#include "PS2Interpreter.h"
#include "PS2OperandHelpers.h"
#include "PS2Plus.h"
#include "PS2Prelude.h"
#include "PS2Resource.h"
#include "PS2Restore.h"
#include "PS2.h"
#include "RefText.h"

namespace PS2FontPrivate {

using namespace PS2Prelude;
using PS2OperandHelpers::Text;

namespace {

[[noreturn]] void Fail(PS2ErrorCode code) { PS2InternalErrors::CommonError(code); }

// Reductions that answer nil rewrite their primary; one that keeps doing so
// is no font.
constexpr CARD kMaxRewrites = 8;
// The largest dictionary a copy may materialise into.
constexpr CARD kMaxSlots = 65536;

bool KeyEqual(const Rope::TEXT *a, const Rope::TEXT *b) {
  return a->length == b->length && std::memcmp(a->text, b->text, a->length) == 0;
}

void Note(ROPE where, ROPE what) { PS2Debug::NoteEvent(where, what); }
ROPE R(const char *s) { return Rope::FromCString(s); }
// Text is counted, not zero-terminated, so it passes through a std::string to gain the terminating
// zero that FromCString reads up to.
ROPE RopeOfText(const Rope::TEXT *t) {
  std::string s(t->text, t->length);
  return Rope::FromCString(s.c_str());
}

// Reduce procedure of a primary that already has its real dictionary. Reduce installs it once a
// reduction has succeeded, so a later Terminate gets the same dictionary back instead of building
// a second one; LiftFont starts out with it.
PS2Object LiftReduce(LazyFont rep) {
  if (TraceFonts()) Note(R("*liftReduce"), rep->name);
  return rep->result;
}

// The value of the first entry with key, memoising a computed one.
bool Find(LazyFont rep, const Rope::TEXT *key, PS2Object *value) {
  for (LocalEntry e = rep->entries; e != nullptr; e = e->next) {
    if (!KeyEqual(e->key, key)) continue;
    if (e->kind == kPlain) {
      *value = e->value;
    } else if (e->kind == kComputed) {
      *value = e->proc(rep);
      // The entry is overwritten in place as a plain one, so the procedure is not run again for
      // this rep. A nil answer is kept the same way.
      LocalPut(rep, e->key, kPlain, *value);
    } else {
      // An entry is either plain or computed; another kind means the rep itself is damaged, which
      // is an internal failure and not a PostScript error.
      ZM::Raise(PS2Types::InternalFailure);
    }
    // A nil value still counts as found: LocalGet then answers nil and does not ask the parent.
    return true;
  }
  return false;
}

// Works out the entries of one rep as plain key and value pairs for writing into a real
// dictionary. Unlike Find, it does not store computed values back in the rep. Each pair is put at
// the head, so the list comes out in reverse order.
Entry EvalEntryList(LazyFont rep) {
  Entry out = nullptr;
  for (LocalEntry e = rep->entries; e != nullptr; e = e->next) {
    PS2Object v{};
    if (e->kind == kPlain) v = e->value;
    else if (e->kind == kComputed) v = e->proc(rep);
    else continue;
    // Nil means there is nothing to store, so the key is left out and the value copied from the
    // real dictionary below stays visible.
    if (IsNil(v)) continue;
    Entry n = ZM::New<EntryRep>();
    n->key = e->key;
    n->value = v;
    n->next = out;
    out = n;
  }
  return out;
}

// Runs the primary's reduce procedure on its root: the root's operand and
// dictionary stacks and its allocation mode come back as they were, also
// when the reduction fails.
PS2Object RunReduce(LazyFont p) {
  PS2Root r = p->root;
  CARD ops = r->opCount, dicts = r->dictCount;
  bool global = CurrentVMMode(r) == vmGlobal;
  // Set up before the reduce procedure runs, so it also acts when that procedure raises. Operands
  // are cut back to the old depth, dictionaries are ended one by one, and the mode is set only
  // when it really changed.
  ZM::Cleanup back([&] {
    if (r->opCount > ops) r->opCount = ops;
    while (r->dictCount > dicts) PI::End(r);
    if ((CurrentVMMode(r) == vmGlobal) != global) PI::SetGlobal(r, global);
  });
  return p->reduce(p);
}

// Reduces the primary of rep: its real dictionary, or nil when the
// reduction rewrote it.
PS2Object Reduce(LazyFont rep) {
  LazyFont p = rep;
  while (p != nullptr && p->state == kCopy) p = p->parent;
  // Copies have no reduce procedure of their own, so the walk above goes up to the primary. A
  // chain that does not end in one answers nil.
  if (p == nullptr || p->state != kPrimary) return PS2Object{};
  if (p->reduce == nullptr) Fail(invalidfont);
  PS2Object r = RunReduce(p);
  // Nil is not a failure: the procedure changed the primary in place, as Type0FontLookupReduce
  // does, and the caller has to ask again. TerminateRep and LocalGet both loop for this reason.
  if (IsNil(r)) {
    // The count is raised before the test, so eight rewrites pass and the ninth raises
    // invalidfont. Type0FontLookupReduce does not carry over the other font's count, so this one
    // keeps growing along a chain of rewrites and ends it.
    if (++p->rewrites > kMaxRewrites) Fail(invalidfont);
    return r;
  }
  if (TypeOf(r) != dictType) PI::TypeCheck();
  // The expensive procedure has done its work; a later reduction answers the stored dictionary.
  p->reduce = &LiftReduce;
  // Entries put on the primary before it was reduced override what the reduction produced. They
  // must be merged before the list is dropped below, or they would be lost.
  PutAll(p->root, r, EvalEntryList(p));
  (void)PI::DictMaxLength(r);
  // Once result is set, LocalGet reads the real dictionary directly and no longer looks at the
  // primary's entries.
  p->result = r;
  p->entries = nullptr;
  return r;
}

// The worked-out entries of one copy in a chain of copies. TerminateRep puts each new one at the
// head while walking towards the primary, so the finished list starts with the copy nearest the
// primary and ends with the font that was asked for.
struct EntryListRep {
  Entry list;
  EntryListRep *next;
  static constexpr const char *kTypeString = "PS2FontPrivate.EntryListRep";
};

// Builds the real dictionary of rep. For a copy it gathers the entries of every copy on the way
// up, reduces the primary, then lays the entries over a fresh copy of the primary's dictionary.
// Scaled fonts of one primary thus share its reduction but not their final dictionary.
PS2Object TerminateRep(LazyFont rep) {
  bool copy = rep->state == kCopy;
  EntryListRep *lists = nullptr;
  CARD pairs = 0;
  LazyFont cur = rep;
  while (cur->state == kCopy) {
    auto *l = ZM::New<EntryListRep>();
    l->list = EvalEntryList(cur);
    // A key present in several copies is counted each time, so pairs is an upper bound for the
    // slots needed.
    for (Entry e = l->list; e != nullptr; e = e->next) pairs++;
    l->next = lists;
    lists = l;
    cur = cur->parent;
  }
  if (cur->state != kPrimary) ZM::Raise(PS2Types::InternalFailure);
  // Nil means the primary was rewritten, so Reduce is tried again. The loop ends because Reduce
  // raises invalidfont after kMaxRewrites rewrites.
  PS2Object r{};
  while (IsNil(r)) r = Reduce(cur);
  // A primary hands out its own dictionary. A copy must go on, since writing its entries there
  // would change the font for every other copy.
  if (!copy) return r;
  // A scaled font that is not composite has five entries (FontMatrix, FID, ScaleMatrix, OrigFont
  // and $SELF$), so over a dictionary with a maximum length of 20 it gets 20 + 2 + 5 = 27 slots.
  CARD n = PI::DictMaxLength(r) + 2 + pairs;
  if (n > kMaxSlots) Fail(limitcheck);
  PS2Object d = PI::DictCreate(cur->root, n);
  // The two bits at 29 and 30 hold the VM class. They are cleared and set to vmLocal; the other
  // header bits stay. This changes the object d, not the dictionary it refers to.
  d.header = (d.header & ~(3u << 29)) | (vmLocal << 29);
  // The primary's contents go in first so that the entries below can override them. The lists then
  // run from the nearest copy to the outermost, so for a font scaled twice the FontMatrix of the
  // second scaling is written last and stands.
  PI::DictCopy(cur->root, d, r);
  for (EntryListRep *l = lists; l != nullptr; l = l->next) PutAll(cur->root, d, l->list);
  return d;
}

// Called to materialise a lazy dictionary; it answers only the table of the real one and does not
// itself alter the DictRep. A dictionary that is not lazy answers the body it has.
DictTable Terminate(PS2Object dict) {
  LazyFont rep = LazyRepOf(dict);
  if (rep == nullptr) return PI::DictOf(dict)->body;
  if (TraceFonts()) Message(dict, R("terminate {"));
  PS2Object d = TerminateRep(rep);
  DictTable t = PI::DictBody(d);
  if (TraceFonts()) Note(R("} terminate"), rep->name);
  return t;
}

// ---- computed entries of scaled composite copies ----
PS2Object ArrayEntry(LazyFont rep, const char *key) {
  // The lookup goes through LocalGet, so it may climb to the parents and reduce the primary. A
  // missing entry ends in typecheck like any other value that is not an array.
  PS2Object v = LocalGet(rep, Text(key));
  if (TypeOf(v) != arrayType) PI::TypeCheck();
  return v;
}
Transformation MatrixEntry(LazyFont rep, const char *key) {
  Transformation m = MatrixFromArray(ArrayEntry(rep, key));
  if (m == nullptr) PI::TypeCheck();
  return m;
}
// The computed entries below read their parent's values, so they make sense in a copy only.
// Anything else is an internal failure.
LazyFont CopyOnly(LazyFont rep) {
  if (rep->state != kCopy || rep->parent == nullptr) ZM::Raise(PS2Types::InternalFailure);
  return rep;
}
// The parent's FontMatrix followed by this copy's $Matrix. The parent may be a scaled copy too,
// whose own computed entry then runs first: 0.001 scaled by 12 and then by 2 gives 0.012 and then
// 0.024.
PS2Object LazyFontMatrix(LazyFont rep) {
  CopyOnly(rep);
  if (TraceFonts()) Note(R("*lazyFontMatrix"), rep->name);
  Transformation m = IT::Concat(MatrixEntry(rep->parent, "FontMatrix"), MatrixEntry(rep, "$Matrix"));
  PS2Object a{};
  // The array is made in global mode because the dictionary that will hold it is a global object,
  // see New.
  PS2Resource::InMode(rep->root, true, [&] { a = ArrayFromMatrix(rep->root, m); });
  return a;
}
// The parent's font modified by this copy's $Matrix alone: matrices from further up are already in
// the parent's FID. A record without an Imager font can't be scaled and raises invalidfont.
PS2Object LazyFID(LazyFont rep) {
  CopyOnly(rep);
  if (TraceFonts()) Note(R("*lazyFID"), rep->name);
  PS2Object fid = LocalGet(rep->parent, PS2_KEY_TEXT("FID"));
  FontRecord r = RecordOf(fid);
  if (r == nullptr) PI::TypeCheck();
  if (r->font == nullptr) Fail(invalidfont);
  return NewFont(r->kind, r->encoding, ImagerFont::Modify(r->font, MatrixEntry(rep, "$Matrix")));
}
// Scales the descendants of a composite font. It is a computed entry, so making a scaled copy
// doesn't touch the descendants until FDepVector is asked for or the copy is materialised.
PS2Object LazyFDepVector(LazyFont rep) {
  CopyOnly(rep);
  if (TraceFonts()) Note(R("*lazyFDepVector"), rep->name);
  PS2Object fdep = ArrayEntry(rep->parent, "FDepVector");
  Transformation m = MatrixEntry(rep, "$Matrix");
  PS2Object a{};
  PS2Resource::InMode(rep->root, true, [&] { a = ScaleFDepVector(rep->root, fdep, m); });
  return a;
}

// ---- the scaled-font cache ----
ScaleFontHashProc hashProc = nullptr;

// Mixes the dictionary's address with the bit patterns of the matrix elements a and b. Fonts
// differing only in the other elements share a chain and are told apart by the comparison in
// FetchScaleFont. The shifts bring high bits down, since Bucket keeps the low six: 0x00010000
// would land in bucket 0, but becomes 0x00010001, then 0x00010101, and lands in bucket 1.
CARD StandardHash(PS2Object font, Transformation m) {
  CARD h = static_cast<CARD>(reinterpret_cast<uintptr_t>(font.ref));
  CARD a, b;
  std::memcpy(&a, &m->a, 4);
  std::memcpy(&b, &m->b, 4);
  h = h + a + ~b;
  h += h >> 16;
  h += h >> 8;
  return h;
}
// The mask is applied to the answer of an installed hash as well, so the index stays within 0 to
// 63 whatever that procedure returns.
CARD Bucket(PS2Object font, Transformation m) { return (hashProc != nullptr ? hashProc(font, m) : StandardHash(font, m)) & 63u; }

// Null when the root has no shared part, no cache, or something of another type in its place.
// Callers take null as "no caching" and carry on.
PS2Restore::ScaleFontCacheRep *CacheOf(PS2Root k) {
  REF c = k->shared != nullptr ? k->shared->scaleFontCache : nullptr;
  return c != nullptr && ZM::IsType<PS2Restore::ScaleFontCacheRep>(c) ? static_cast<PS2Restore::ScaleFontCacheRep *>(c)
                                                                      : nullptr;
}

PS2Object FetchScaleFont(PS2Root k, PS2Object font, Transformation m) {
  // For a lazy font this lookup can already run the reduction, and so can raise its errors, even
  // when there is no cache.
  PS2Object fid = Get(font, PS2_KEY_TEXT("FID"));
  PS2Restore::ScaleFontCacheRep *c = CacheOf(k);
  if (c == nullptr) return PS2Object{};
  c->lookups++;
  if (IsNil(fid)) return PS2Object{};
  for (PS2Restore::ScaleFontNodeRep *n = c->chains[Bucket(font, m)]; n != nullptr; n = n->next) {
    if (IT::Equal(static_cast<Transformation>(n->key), m) && SameFont(n->font, font)) {
      // The hit counter doubles as the clock: the entry is stamped with the new count, so a larger
      // stamp means a more recent use.
      n->useStamp = ++c->uses;
      return n->scaled;
    }
  }
  return PS2Object{};
}

// Keeps at most two fonts in a chain. With fewer than two a node is added at the head; otherwise
// the one with the smaller stamp is overwritten where it stands, so of stamps 5 and 9 the entry
// stamped 5 gives way.
void StoreScaleFont(PS2Root k, PS2Object font, Transformation m, PS2Object scaled) {
  PS2Restore::ScaleFontCacheRep *c = CacheOf(k);
  if (c == nullptr) return;
  PS2Restore::ScaleFontNodeRep *&head = c->chains[Bucket(font, m)];
  CARD count = 0;
  PS2Restore::ScaleFontNodeRep *oldest = nullptr;
  for (PS2Restore::ScaleFontNodeRep *n = head; n != nullptr; n = n->next) {
    count++;
    if (oldest == nullptr || n->useStamp < oldest->useStamp) oldest = n;
  }
  PS2Restore::ScaleFontNodeRep *e = oldest;
  if (count < 2) {
    e = ZM::New<PS2Restore::ScaleFontNodeRep>();
    e->next = head;
    head = e;
    // Counts nodes added; overwriting an old node leaves it alone.
    c->count++;
  }
  e->font = font;
  // The key is a copy of its own, so a later in-place change to the caller's matrix can't alter
  // what the entry stands for.
  e->key = IT::Copy(m);
  e->scaled = scaled;
  e->useStamp = c->uses;
  e->level = k->saveLevel;
}

// CIDFontName wins over FontName when both are usable. A value that is neither a name nor a string
// is passed over, and nil means no name at all.
PS2Object FontNameOf(PS2Object font) {
  PS2Object n = Get(font, PS2_KEY_TEXT("FontName"));
  PS2Object c = Get(font, PS2_KEY_TEXT("CIDFontName"));
  if (TypeOf(c) == nameType || TypeOf(c) == stringType) return c;
  if (TypeOf(n) == nameType || TypeOf(n) == stringType) return n;
  return PS2Object{};
}
ROPE TextOf(PS2Object o) {
  if (TypeOf(o) == nameType) return PI::RopeFromName(o);
  if (TypeOf(o) == stringType) return PI::RopeFromString(o);
  return nullptr;
}

// makefont of a real font: a full copy at once.
PS2Object DoMakeFont(PS2Root k, PS2Object s, Transformation m) {
  PS2Object d{};
  // The copy and all it holds are allocated in the VM the source lives in: global for a font that
  // isn't local, local otherwise.
  PS2Resource::InMode(k, VMClass(s) != vmLocal, [&] {
    INT ft = GetFontType(s);
    PS2Object fid = Validate(s, "FID");
    FontRecord rec = RecordOf(fid);
    if (rec == nullptr || rec->font == nullptr) Fail(invalidfont);
    // Up to six keys are put below, and some may be new to the dictionary. A source with 20
    // entries gets 27 slots, which is enough even if none of the six was there.
    CARD n = PI::DictLength(s) + 7;
    if (n > kMaxSlots) Fail(limitcheck);
    d = PI::DictCreate(k, n);
    // Copying comes first, so the puts that follow replace the source's FID, FontMatrix and the
    // rest instead of being replaced by them.
    PI::DictCopy(k, d, s);
    PI::DictPutText(k, d, PS2_KEY_TEXT("FID"), FontCreate(k, ImagerFont::Modify(rec->font, m), s));
    // The copied $SELF$ would still refer to the source font.
    PI::DictPutText(k, d, PS2_KEY_TEXT("$SELF$"), d);
    PS2Object sfm = Validate(s, "FontMatrix");
    if (TypeOf(sfm) != arrayType) PI::TypeCheck();
    Transformation fm = MatrixFromArray(sfm);
    if (fm == nullptr) PI::TypeCheck();
    // ApplyPostConcat changes its first argument in place, so it is given a private copy.
    fm = IT::Copy(fm);
    IT::ApplyPostConcat(fm, m);
    PI::DictPutText(k, d, PS2_KEY_TEXT("FontMatrix"), ArrayFromMatrix(k, fm));
    PI::DictPutText(k, d, PS2_KEY_TEXT("ScaleMatrix"), ArrayFromMatrix(k, m));
    PI::DictPutText(k, d, PS2_KEY_TEXT("OrigFont"), s);
    // Only a composite font has descendants to scale, and with the identity matrix the FDepVector
    // taken over by DictCopy is already right.
    if (ft == 0 && !IT::Equal(m, IT::Scale(1.0f))) {
      PS2Object fdep = Validate(s, "FDepVector");
      if (TypeOf(fdep) != arrayType) PI::TypeCheck();
      PI::DictPutText(k, d, PS2_KEY_TEXT("FDepVector"), PI::ArraySetAccess(ScaleFDepVector(k, fdep, m), readOnly));
    }
  });
  return d;
}

// A lazy primary whose result is the real font already.
PS2Object LiftFont(PS2Root root, PS2Object font) {
  // A lazy font passes through as it is. For a real one the result is set from the start, so
  // LocalGet reads the font itself and no reduction is needed. The name with "%" is used in trace
  // notes.
  if (IsLazy(font)) return font;
  PS2Object n = PI::DictGetTextNoError(font, PS2_KEY_TEXT("FontName"));
  ROPE name = Rope::Concat(R("%"), TypeOf(n) == nameType ? PI::RopeFromName(n) : R("??"));
  PS2Object lifted = Create(root, name, ReduceSpec{&LiftReduce, font, 0}, nullptr);
  if (TraceFonts()) Message(lifted, R("^LiftFont"));
  return lifted;
}

// ---- the lazy font operators: a font made by name, found when first
// looked into ----

// The font of the Imager's name space (substituted when absent).
PS2Object Type1FontLookupReduce(LazyFont rep) {
  if (TraceFonts()) Note(R("*type1fontlookupReduce"), rep->name);
  PS2Object name = LocalGet(rep, PS2_KEY_TEXT("FontName"));
  // Set by the callback, so it tells whether a font was reached at all. The result can't tell
  // that, because nil also means that the primary was rewritten.
  bool found = false;
  auto make = [&](PS2Root, PS2Object n, ImagerFont::Font font) {
    found = true;
    return ReduceToImagerState(rep, n, font);
  };
  PS2Object r = FindType1Font(rep->root, fontNamePrefix, name, make, true);
  if (!found) Fail(invalidfont);
  return r;
}

// The font a font file defines; an unreduced lazy font found there becomes
// this one.
PS2Object Type0FontLookupReduce(LazyFont rep) {
  if (TraceFonts()) Note(R("*type0fontlookupReduce"), rep->name);
  PS2Object name = LocalGet(rep, PS2_KEY_TEXT("FontName"));
  PS2Object font = PSFontLookup(rep->root, fontNamePrefix, name);
  if (IsNil(font)) Fail(invalidfont);
  LazyFont other = LazyRepOf(font);
  // Only another primary that has not been reduced yet can be taken over. Copies, fonts already
  // reduced and this font itself go on to MakeDefinedFont.
  if (other != nullptr && other != rep && other->state == kPrimary && IsNil(other->result)) {
    // This rep takes on the other font's identity, entry list and reduce procedure, and nil asks
    // the caller to reduce again with them. The entry list is shared, not copied.
    rep->name = other->name;
    rep->root = other->root;
    rep->entries = other->entries;
    rep->state = other->state;
    rep->reduce = other->reduce;
    rep->result = other->result;
    rep->data = other->data;
    return PS2Object{};
  }
  return MakeDefinedFont(rep->root, font);
}

// What findfont of the back-door root answers for the name.
PS2Object FindFontReduce(LazyFont rep) {
  PS2Root r = rep->root;
  PS2Object name = LocalGet(rep, PS2_KEY_TEXT("FontName"));
  // findfont needs an operand, so a missing name is pushed as null.
  PI::Push(r, IsNil(name) ? nullObject : name);
  // The word is run as program text in the back-door root, so it is that root's findfont that
  // answers. RunReduce clears what it may leave on the stacks.
  PI::Execute(r, PI::CvX(PI::StringCreateFromChars(r, "findfont", 8)), false);
  PS2Object font = PI::Pop(r);
  if (TypeOf(font) != dictType) PI::TypeCheck();
  if (TraceFonts()) Message(font, R("*findfontReduce"));
  return font;
}

void Type1FontLookupOp(PS2Root root) { FontLookup(root, &Type1FontLookupReduce, 1, "^^type1fontlookup"); }
void Type0FontLookupOp(PS2Root root) { FontLookup(root, &Type0FontLookupReduce, 0, "^^type0fontlookup"); }
void LazyFindFontOp(PS2Root root) { FontLookup(root, &FindFontReduce, -1, "^^lazyfindfont"); }

}  // namespace

void InitializeFontPrivate(PS2Root root) {
  PI::RegisterOperator(root, Text("type1fontlookup"), ZM::ProcOf<&Type1FontLookupOp>());
  PI::RegisterOperator(root, Text("type0fontlookup"), ZM::ProcOf<&Type0FontLookupOp>());
  PI::RegisterOperator(root, Text("lazyfindfont"), ZM::ProcOf<&LazyFindFontOp>());
}

// ---- font objects ----
FontRecord RecordOf(PS2Object fid) {
  // Null for anything but a font object with a record of the right type, so each caller can choose
  // its own error.
  if (TypeOf(fid) != fontType || fid.ref == nullptr || !ZM::IsType<FontRecordRep>(fid.ref)) return nullptr;
  return static_cast<FontRecord>(fid.ref);
}

// The encoding may be nil, as for a Type 9 font in MakeFont, but otherwise must be an array. The
// font object is marked global whatever the current mode.
PS2Object NewFont(CARD kind, PS2Object encoding, ImagerFont::Font font) {
  if (!IsNil(encoding) && TypeOf(encoding) != arrayType) PI::TypeCheck();
  FontRecord r = ZM::New<FontRecordRep>();
  r->kind = kind;
  r->encoding = encoding;
  r->font = font;
  return MakeObject(MakeHeader(fontType, vmGlobal), 0, r);
}

Transformation MatrixFromArray(PS2Object array) {
  if (TypeOf(array) != arrayType) PI::TypeCheck();
  // A wrong length answers null, while an element that isn't a number raises typecheck. Callers
  // have to test for null.
  if (Length(array) != 6) return nullptr;
  REAL v[6];
  for (CARD i = 0; i < 6; i++) {
    PS2Object e = PI::ArrayGet(array, i);
    if (TypeOf(e) == integerType) v[i] = static_cast<REAL>(IntValue(e));
    else if (TypeOf(e) == realType) v[i] = RealValue(e);
    else PI::TypeCheck();
  }
  // PostScript lists a matrix by columns, Transformation by rows, so the elements are reordered:
  // [1 0 0 1 30 40] becomes Create(1, 0, 30, 0, 1, 40).
  return IT::Create(v[0], v[2], v[4], v[1], v[3], v[5]);
}

// Makes the array in the root's current mode, so callers that need it in global VM wrap the call
// in InMode. All six elements are stored as reals.
PS2Object ArrayFromMatrix(PS2Root root, Transformation m) {
  std::array<REAL, 6> v = FontDictValues::Matrix(m);
  PS2Object a = PI::ArrayCreate(root, 6);
  for (CARD i = 0; i < 6; i++) PI::ArrayPut(root, a, i, PI::ObjectFromReal(v[i]));
  return a;
}

// ---- lazy dictionaries ----
LazyFont LazyRepOf(PS2Object dict) {
  if (TypeOf(dict) != dictType) return nullptr;
  Dict d = PI::DictOf(dict);
  if (d == nullptr) ZM::Raise(PS2Types::InternalFailure);
  // The low 24 bits of word0 are the kind: 0 is an ordinary dictionary, 1 a lazy one. A lazy kind
  // without its LazyFontRep, or any other kind, is an internal failure.
  CARD kind = d->word0 & 0x00FFFFFFu;
  if (kind == 0) return nullptr;
  if (kind != 1 || d->lazyData == nullptr || !ZM::IsType<LazyFontRep>(d->lazyData)) ZM::Raise(PS2Types::InternalFailure);
  return static_cast<LazyFont>(d->lazyData);
}

bool IsLazy(PS2Object dict) { return LazyRepOf(dict) != nullptr; }

// Wraps a rep in a dictionary object. The low 24 bits of word0 are 1, which is what LazyRepOf
// tests. The rep is shared, so entries put on it afterwards show through the dictionary; MakeFont
// depends on that.
PS2Object New(LazyFont rep) {
  Dict d = ZM::New<DictRep>();
  d->word0 = 0x02000001u;
  d->lazyData = rep;
  d->materialise = ZM::ProcOf<&Terminate>();
  return MakeObject(MakeHeader(dictType, vmGlobal), 0, d);
}

// A copy starts without entries and finds everything through its parent. It becomes a dictionary
// only when passed to New. The "@" builds up, so a font scaled twice is traced as "@@" and its
// name.
LazyFont LocalCopy(LazyFont rep) {
  LazyFont c = ZM::New<LazyFontRep>();
  c->name = Rope::Concat(R("@"), rep->name);
  c->root = rep->root;
  c->state = kCopy;
  c->parent = rep;
  return c;
}

PS2Root GetBackDoorRoot(PS2Root root) {
  PS2Root r = nullptr;
  PS2::WithSimilarRoot(root, [&](PS2Root c) { r = c; });
  // The companion root is left in global mode, since what a reduction makes is held by global font
  // objects. RunReduce takes this mode as the one to return to.
  if (CurrentVMMode(r) != vmGlobal) PI::SetGlobal(r, true);
  return r;
}

// Looks a key up without materialising the font. A copy tries its own entries and moves to its
// parent; a primary tries its result, then its entries, and is reduced only if both fail. After
// that the loop looks again, at the new result or at the rewritten entries.
PS2Object LocalGet(LazyFont rep, const Rope::TEXT *key) {
  LazyFont cur = rep;
  for (;;) {
    PS2Object v{};
    if (cur->state == kPrimary) {
      if (!IsNil(cur->result)) return PI::DictGetTextNoError(cur->result, key);
      if (Find(cur, key, &v)) return v;
      (void)Reduce(cur);
    } else if (cur->state == kCopy) {
      if (Find(cur, key, &v)) return v;
      cur = cur->parent;
    } else {
      ZM::Raise(PS2Types::InternalFailure);
    }
  }
}

// Replaces the entry with this key in place, or adds one at the head, so LocalPut never creates a
// duplicate. The procedure is replaced with the value, so a plain put also ends a computed entry.
void LocalPut(LazyFont rep, Rope::REFTEXT key, CARD kind, PS2Object value, ComputeProc proc) {
  bool replaced = false;
  for (LocalEntry e = rep->entries; e != nullptr && !replaced; e = e->next) {
    if (!KeyEqual(e->key, key)) continue;
    e->kind = kind;
    e->value = value;
    e->proc = proc;
    replaced = true;
  }
  if (!replaced) {
    LocalEntry e = ZM::New<LocalEntryRep>();
    e->key = key;
    e->kind = kind;
    e->value = value;
    e->proc = proc;
    e->next = rep->entries;
    rep->entries = e;
  }
  if (TraceFonts())
    Note(rep->name, Rope::Concat(R(replaced ? "> put: !" : "> put: "),
                                 Rope::Concat(R(kind == kComputed ? "~" : ""), RopeOfText(key))));
}

void LocalPutAll(LazyFont rep, LocalEntry entries) {
  for (LocalEntry e = entries; e != nullptr; e = e->next) LocalPut(rep, e->key, e->kind, e->value, e->proc);
}

// Makes a lazy primary bound to the companion root, where its reduction will run. The entry list
// is taken over, not copied, and later puts change it.
PS2Object Create(PS2Root root, ROPE name, ReduceSpec spec, LocalEntry entries) {
  LazyFont rep = ZM::New<LazyFontRep>();
  rep->name = name;
  rep->root = GetBackDoorRoot(root);
  rep->entries = entries;
  rep->state = kPrimary;
  rep->reduce = spec.reduce;
  rep->result = spec.result;
  rep->data = spec.data;
  return New(rep);
}

// Nil for an absent key instead of an error. For a lazy dictionary the lookup may run a reduction.
PS2Object Get(PS2Object dict, const Rope::TEXT *key) {
  LazyFont rep = LazyRepOf(dict);
  return rep == nullptr ? PI::DictGetTextNoError(dict, key) : LocalGet(rep, key);
}
PS2Object Get(PS2Object dict, const PI::HashedText &key) {
  LazyFont rep = LazyRepOf(dict);
  return rep == nullptr ? PI::DictGetTextNoError(dict, key) : LocalGet(rep, key.text);
}

// Nil means different things here: a lazy dictionary stores it, which hides the parent's value
// from LocalGet, while a real dictionary is left unchanged.
void Put(PS2Root root, PS2Object dict, Rope::REFTEXT key, PS2Object value) {
  LazyFont rep = LazyRepOf(dict);
  if (rep != nullptr) {
    LocalPut(rep, key, kPlain, value);
  } else if (!IsNil(value)) {
    PI::DictPutText(root, dict, key, value);
  }
}

void PutAll(PS2Root root, PS2Object dict, Entry entries) {
  for (Entry e = entries; e != nullptr; e = e->next) Put(root, dict, e->key, e->value);
}

// A lazy dictionary without local entries, so the first lookup of any key runs the reduce
// procedure.
PS2Object Freeze(PS2Root root, ROPE name, ReduceProc reduce, WORD data) {
  return Create(root, name, ReduceSpec{reduce, PS2Object{}, data}, nullptr);
}

// ---- fonts ----
PS2Object CreateFont(PS2Root root, PS2Object fontName, INT fontType, ReduceProc reduce, WORD data) {
  // Name and type are known before the font is found, so asking for them does not run the reduce
  // procedure. A negative type is left out, and asking for FontType then does reduce the font.
  LocalEntry entries = ZM::New<LocalEntryRep>();
  entries->key = Text("FontName");
  entries->kind = kPlain;
  entries->value = fontName;
  if (fontType >= 0) {
    LocalEntry t = ZM::New<LocalEntryRep>();
    t->key = Text("FontType");
    t->kind = kPlain;
    t->value = PI::ObjectFromInt(fontType);
    t->next = entries;
    entries = t;
  }
  ROPE name = TypeOf(fontName) == nameType ? PI::RopeFromName(fontName) : R("??");
  return Create(root, name, ReduceSpec{reduce, PS2Object{}, data}, entries);
}

INT GetFontType(PS2Object font) {
  PS2Object t = Get(font, PS2_KEY_TEXT("FontType"));
  if (TypeOf(t) != integerType) PI::TypeCheck();
  return IntValue(t);
}

// True for CIDFontType 0 only; other types and a missing key answer false.
bool IsCIDFont(PS2Object font) {
  PS2Object t = Get(font, PS2_KEY_TEXT("CIDFontType"));
  return TypeOf(t) == integerType && IntValue(t) == 0;
}

// A real dictionary is noted whatever the trace setting, so the callers in this module test
// TraceFonts first. The two arguments of Note change places between the two cases.
void Message(PS2Object font, ROPE text) {
  LazyFont rep = LazyRepOf(font);
  if (rep == nullptr) {
    ROPE n = TextOf(FontNameOf(font));
    Note(n != nullptr ? n : R("??"), text);
  } else if (TraceFonts()) {
    Note(text, rep->name);
  }
}

PS2Object MakeFont(PS2Root root, PS2Object font, Transformation m) {
  LazyFont fr = LazyRepOf(font);
  // A lazy font is scaled on its own root, so its copies and cache entries belong there and not to
  // the caller's root.
  PS2Root k = fr != nullptr ? fr->root : root;
  PS2Object hit = FetchScaleFont(k, font, m);
  if (!IsNil(hit)) return hit;
  if (TraceFonts()) {
    IO::STREAM s = IO::ROS();
    IO::PutFL(s, R("matrix [%g, %g, %g, %g, %g, %g]"), {IO::real(m->a), IO::real(m->b), IO::real(m->c),
                                                       IO::real(m->d), IO::real(m->e), IO::real(m->f)});
    Note(R("MakeFont"), IO::RopeFromROS(s, true));
  }
  PS2Object s = font;
  // A real font in global VM is lifted, so scaling it makes a small copy on top. A local one stays
  // real and is copied in full by DoMakeFont.
  if (VMClass(font) == vmGlobal && fr == nullptr) s = LiftFont(root, font);
  LazyFont sr = LazyRepOf(s);
  PS2Object result{};
  if (sr == nullptr) {
    result = DoMakeFont(k, s, m);
    if (TraceFonts()) Message(result, R("^DoMakeFont"));
  } else {
    LazyFont c = LocalCopy(sr);
    INT ft = GetFontType(s);
    // The dictionary is made before its entries because $SELF$ has to hold it. It shares c, so the
    // puts below reach it.
    result = New(c);
    PS2Object mArray{};
    PS2Resource::InMode(k, true, [&] {
      mArray = ArrayFromMatrix(k, m);
      // A composite font keeps just its matrix and works out the rest on demand. For other fonts
      // matrix and FID are computed now, so a bad FontMatrix or FID raises here and not at some
      // later lookup.
      if (ft == 0) {
        LocalPut(c, Text("$Matrix"), kPlain, mArray);
        LocalPut(c, Text("FontMatrix"), kComputed, PS2Object{}, &LazyFontMatrix);
        LocalPut(c, Text("FID"), kComputed, PS2Object{}, &LazyFID);
        LocalPut(c, Text("FDepVector"), kComputed, PS2Object{}, &LazyFDepVector);
      } else {
        PS2Object sfm = Get(s, PS2_KEY_TEXT("FontMatrix"));
        if (TypeOf(sfm) != arrayType) PI::TypeCheck();
        Transformation fm = MatrixFromArray(sfm);
        if (fm == nullptr) PI::TypeCheck();
        LocalPut(c, Text("FontMatrix"), kPlain, ArrayFromMatrix(k, IT::Concat(fm, m)));
        FontRecord rec = RecordOf(Get(s, PS2_KEY_TEXT("FID")));
        if (rec == nullptr) PI::TypeCheck();
        if (rec->font == nullptr) Fail(invalidfont);
        ImagerFont::Font scaled = ImagerFont::Modify(rec->font, m);
        LocalPut(c, Text("FID"), kPlain,
                 ft == 9 ? NewFont(2, PS2Object{}, scaled) : NewFont(rec->kind, rec->encoding, scaled));
      }
    });
    Put(k, result, Text("ScaleMatrix"), mArray);
    // This is the lifted font when the argument was a real global one, not the dictionary the
    // caller passed.
    Put(k, result, Text("OrigFont"), s);
    Put(k, result, Text("$SELF$"), result);
    if (TraceFonts()) Message(result, R("^Copy"));
  }
  // Stored under the font as it was passed in, not under the lifted s, so the next call with the
  // same dictionary finds it before lifting again.
  StoreScaleFont(k, font, m, result);
  if (TraceFonts() && CacheOf(k) != nullptr) {
    PS2Restore::ScaleFontCacheRep *c = CacheOf(k);
    IO::STREAM t = IO::ROS();
    ROPE name = TextOf(FontNameOf(s));
    if (name != nullptr) IO::PutF1(t, R("name: %g"), IO::rope(name));
    IO::PutRope(t, R(", fid: "));
    PS2Plus::PutObj(t, Get(s, PS2_KEY_TEXT("FID")), PS2Plus::MakeLimits(1, 1, 32));
    // The rate is hits over lookups, so 3 hits in 12 lookups print 25.0; without lookups it is 0,
    // which avoids a division by zero.
    IO::PutFL(t, R("\n  len: %g, probes: %g, hits: %g, hit%%: %4.1f"),
              {IO::int_(static_cast<INT>(c->count)), IO::int_(static_cast<INT>(c->lookups)),
               IO::int_(static_cast<INT>(c->uses)),
               IO::real(c->lookups == 0 ? 0.0f : 100.0f * static_cast<REAL>(c->uses) / static_cast<REAL>(c->lookups))});
    Note(R("scaleFontCache"), IO::RopeFromROS(t, true));
  }
  return result;
}

CacheStats ScaleFontCacheStats(PS2Root root) {
  PS2Restore::ScaleFontCacheRep *c = CacheOf(root);
  return c == nullptr ? CacheStats{0, 0, 0} : CacheStats{c->lookups, c->uses, c->count};
}

// Also empties an existing cache, by putting a new one in its place.
void NewScaleFontCache(PS2Root root) {
  if (root->shared != nullptr) root->shared->scaleFontCache = ZM::New<PS2Restore::ScaleFontCacheRep>();
}

// Null brings StandardHash back. The procedure is shared by all roots. Entries stored earlier stay
// in the chains the former hash chose, so set it while the caches are empty.
void SetScaleFontHash(ScaleFontHashProc hash) { hashProc = hash; }

void PruneScaleFontCache(PS2Root root) {
  PS2Restore::ScaleFontCacheRep *c = CacheOf(root);
  if (c == nullptr) return;
  // A font is dead when its FID record has lost its Imager font. Lazy fonts are kept without
  // looking, since a lookup could reduce them just to decide whether to drop them.
  auto dead = [](PS2Object dict) {
    if (IsNil(dict) || IsLazy(dict)) return false;
    FontRecord r = RecordOf(PI::DictGetTextNoError(dict, PS2_KEY_TEXT("FID")));
    return r != nullptr && r->font == nullptr;
  };
  for (PS2Restore::ScaleFontNodeRep *&head : c->chains) {
    // p points at the link and not at the node, so the first node of a chain is unlinked like any
    // other. After a removal p stays, because the link now holds the next node to test.
    PS2Restore::ScaleFontNodeRep **p = &head;
    while (*p != nullptr) {
      if (dead((*p)->font)) *p = (*p)->next;
      else p = &(*p)->next;
    }
  }
}

}  // namespace PS2FontPrivate
