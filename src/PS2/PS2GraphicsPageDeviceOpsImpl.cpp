// The page device data: the fixed key table, merging requests, copies, the
// dictionary currentpagedevice shows, the getters by key index, the media
// enumerations, the page device procedures and the notify procedure.

#include "LangBasics.h"
#include "PS2GraphicsPageDeviceOps.h"

#include <atomic>
#include <cstring>

#include "PS2Graphics.h"
#include "PS2GraphicsState.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "RefText.h"
#include "ZMDeclare.h"

namespace PS2GraphicsPageDeviceOps {

using namespace PS2Prelude;
using namespace PS2GraphicsPageDevice;

namespace {

// The kind steers Convert when a request is merged and becomes the tag of the value record, which
// the typed getters compare.
struct Key {
  const char *text;
  PageDeviceValueKind kind;
};

// The key table: the position of an entry is its PageDeviceEntryIndex.
constexpr Key kKeys[kEndOfTable + 1] = {
    {"", kNoKind},
    {"StartRun", kObjectKind},
    {"EndOfSet", kObjectKind},
    {"EndOfRun", kObjectKind},
    {"Finishing1", kBooleanKind},
    {"Finishing2", kBooleanKind},
    {"OutputBin", kIntegerKind},
    {"BarCodeAction", kIntegerKind},
    {"BarCodeData", kIntegerKind},
    {"MediaPosition", kIntegerKind},
    {"PageSize", kPairKind},
    {"MediaColor", kTextKind},
    {"MediaWeight", kRealKind},
    {"MediaType", kTextKind},
    {"ManualFeed", kBooleanKind},
    {"ImagingBBox", kBoxKind},
    {"OutputType", kTextKind},
    {"NumCopies", kIntegerKind},
    {"Collate", kBooleanKind},
    {"Duplex", kBooleanKind},
    {"Tumble", kBooleanKind},
    {"OutputFaceUp", kBooleanKind},
    {"Jog", kIntegerKind},
    {"Separations", kBooleanKind},
    {"HWResolution", kPairKind},
    {"Margins", kPairKind},
    {"NegativePrint", kBooleanKind},
    {"MirrorPrint", kBooleanKind},
    {"Orientation", kIntegerKind},
    {"CutMedia", kIntegerKind},
    {"AdvanceMedia", kIntegerKind},
    {"AdvanceDistance", kIntegerKind},
    {"Bind", kBooleanKind},
    {"BindDetails", kObjectKind},
    {"Booklet", kBooleanKind},
    {"Fold", kIntegerKind},
    {"ImageShift", kPairKind},
    {"OutputDevice", kObjectKind},
    {"OutputPage", kBooleanKind},
    {"SeparationColorNames", kObjectKind},
    {"SeparationOrder", kObjectKind},
    {"Signature", kBooleanKind},
    {"SlipSheet", kIntegerKind},
    {"Staple", kIntegerKind},
    {"StapleDetails", kObjectKind},
    {"Trim", kIntegerKind},
    {"Install", kProcedureKind},
    {"BeginPage", kProcedureKind},
    {"EndPage", kProcedureKind},
    {"PolicyReport", kProcedureKind},
    {"PolicyNotFound", kIntegerKind},
    {"", kNoKind},
};
// The array takes its size from kEndOfTable, so this guards the end of the enumeration. It does
// not notice two rows swapped, and then texts and indices would disagree; rows and enumeration
// must be changed together.
static_assert(sizeof kKeys / sizeof kKeys[0] == 52, "the key table has 52 entries");

// The key texts as REF TEXTs, made once at module start.
Rope::REFTEXT keyTexts[kEndOfTable + 1];

constexpr auto Text = &LangBasics::TextFromChars;

// The notify procedure an instance holds, as one record swapped whole.
struct NotifyRep {
  // A record is filled before it is put in the instance's cell and not changed afterwards; a new
  // procedure means a new record.
  PageDeviceNotifyProc proc;
  static constexpr const char *kTypeString = "PS2GraphicsPageDeviceOps.NotifyRep";
};

// ---- value records ----

PageDeviceValueRep *NewValue(CARD tag) {
  // Sets only the tag; the makers below fill the field that goes with it, which for a pair is
  // reals[0] and reals[1] and for a box all four reals.
  PageDeviceValueRep *v = ZM::New<PageDeviceValueRep>();
  v->tag = tag;
  return v;
}
PageDeviceValue IntValueOf(INT i) {
  PageDeviceValueRep *v = NewValue(kIntegerKind);
  v->integer = i;
  return v;
}
PageDeviceValue BoolValueOf(BOOL b) {
  PageDeviceValueRep *v = NewValue(kBooleanKind);
  v->boolean = b;
  return v;
}
PageDeviceValue RealValueOf(REAL r) {
  PageDeviceValueRep *v = NewValue(kRealKind);
  v->reals[0] = r;
  return v;
}
PageDeviceValue PairValueOf(REAL x, REAL y) {
  PageDeviceValueRep *v = NewValue(kPairKind);
  v->reals[0] = x;
  v->reals[1] = y;
  return v;
}
PageDeviceValue ObjectValueOf(CARD tag, PS2Object o) {
  PageDeviceValueRep *v = NewValue(tag);
  v->object = o;
  return v;
}
// The text is allocated anew, so a change to one page device's text cannot show in another. NIL
// stays NIL, apart from an empty text, which becomes a new empty one.
Rope::REFTEXT CopyText(Rope::REFTEXT t) {
  if (t == nullptr) return nullptr;
  Rope::REFTEXT c = RefText::New(t->length);
  if (t->length > 0) std::memcpy(c->text, t->text, t->length);
  c->length = t->length;
  return c;
}
PageDeviceValue TextValueOf(Rope::REFTEXT t) {
  PageDeviceValueRep *v = NewValue(kTextKind);
  v->text = t;
  return v;
}
// A new record of the same kind and payload; texts copied.
PageDeviceValue CopyValue(PageDeviceValue v) {
  if (v == nullptr) return nullptr;
  // The member-wise copy brings along the numbers, the object and the tag, but also the pointer to
  // the source's text, which the next line replaces. A composite PostScript object still shares
  // its contents with the original.
  PageDeviceValueRep *c = ZM::New<PageDeviceValueRep>(*v);
  c->text = CopyText(v->text);
  return c;
}

// ---- conversions of request values ----

bool Readable(const PS2Object &o) { return Access(o) >= readOnly; }

// The type is tested first because the access that follows is read from the dictionary itself, not
// from the object as for arrays and strings.
PS2Object CheckDict(PS2Object o) {
  if (TypeOf(o) != dictType) PI::TypeCheck();
  if (PI::DictAccess(o) < readOnly) PI::AccessCheck();
  return o;
}
PS2Object CheckArray(PS2Object o) {
  if (TypeOf(o) != arrayType) PI::TypeCheck();
  if (!Readable(o)) PI::AccessCheck();
  return o;
}
// Integers are widened, so [612 792] and [612.0 792.0] give the same page size.
REAL NumberOf(PS2Object o) {
  if (TypeOf(o) == integerType) return static_cast<REAL>(IntValue(o));
  if (TypeOf(o) != realType) PI::TypeCheck();
  return RealValue(o);
}
// n elements of a readable array: null 0.0, an integer or a real.
void Reals(PS2Object o, CARD n, REAL *out) {
  CheckArray(o);
  // A longer array is accepted and its surplus ignored; a shorter one is a rangecheck before an
  // element is read.
  if (Length(o) < n) PI::RangeCheck();
  for (CARD i = 0; i < n; i++) {
    PS2Object e = PI::ArrayGet(o, i);
    out[i] = TypeOf(e) == nullType ? 0.0f : NumberOf(e);
  }
}
Rope::REFTEXT TextOf(PS2Object o) {
  if (TypeOf(o) != stringType) PI::TypeCheck();
  if (!Readable(o)) PI::AccessCheck();
  return PI::TextFromString(o);
}

// The value record of o as a value of kind.
PageDeviceValue Convert(PageDeviceValueKind kind, PS2Object o) {
  // Turns a request's object into a record tagged with the key's kind, or raises typecheck. Object
  // and procedure values are kept as they stand, without a look at their type, but under separate
  // tags, so GetObject does not answer for "Install", "BeginPage" or "EndPage".
  switch (kind) {
    case kObjectKind:
    case kProcedureKind:
      return ObjectValueOf(kind, o);
    case kIntegerKind:
      if (TypeOf(o) != integerType) PI::TypeCheck();
      return IntValueOf(IntValue(o));
    case kBooleanKind:
      if (TypeOf(o) != booleanType) PI::TypeCheck();
      return BoolValueOf(BoolValue(o));
    case kRealKind:
      return RealValueOf(NumberOf(o));
    case kPairKind: {
      REAL r[2];
      Reals(o, 2, r);
      return PairValueOf(r[0], r[1]);
    }
    case kBoxKind: {
      // The numbers are gathered in a local array first, so an error in the middle leaves no
      // half-filled record behind.
      REAL r[4];
      Reals(o, 4, r);
      PageDeviceValueRep *v = NewValue(kBoxKind);
      std::memcpy(v->reals, r, sizeof r);
      return v;
    }
    case kTextKind:
      return TextValueOf(TextOf(o));
    case kNoKind:
      break;
  }
  // Reached for kNoKind, the kind of the empty rows 0 and 51; the keys 1 to 48 that MergeDict
  // walks have a real kind.
  PI::InternalFailure();
}

// Answers a nil object when the key is absent, which callers tell apart from a null stored by the
// program. Relies on keyTexts, so Start must have run.
PS2Object Get(PS2Object dict, INT index) { return PI::DictGetTextNoError(dict, keyTexts[index]); }

// The largest page side the device takes, in points (200 inches).
constexpr REAL kMaxPageSide = 14400.0f;

// A page size (a request's or a medium's): each side above 0 and up to the
// device's largest, else rangecheck.  A side of 0 (or null) is no page.
PageDeviceValue PageSizeOf(PS2Object o) {
  // The range test is written as a negated "inside" so that a NaN, for which both comparisons are
  // false, is refused too. [612 792] passes; [null 792] becomes 0 and 792 and is a rangecheck.
  PageDeviceValue v = Convert(kPairKind, o);
  for (INT i = 0; i < 2; i++)
    if (!(v->reals[i] > 0.0f && v->reals[i] <= kMaxPageSide)) PI::RangeCheck();
  return v;
}

// The resolutions a device takes, in dots per inch: those the print command
// takes for its raster.
constexpr REAL kMinResolution = 1.0f, kMaxResolution = 2400.0f;

// A request's value for entry i, converted by its kind; the page size, the
// resolution and the copy count are also checked against what the device
// can use (rangecheck).
PageDeviceValue EntryOf(INT i, PS2Object o) {
  // The page size goes through the same check as a medium's, so a request and a medium obey one
  // rule.
  if (i == kPageSize) return PageSizeOf(o);
  PageDeviceValue v = Convert(kKeys[i].kind, o);
  // Both directions are checked on their own: [600 2400] passes, [600 0] is a rangecheck.
  if (i == kHWResolution) {
    for (INT k = 0; k < 2; k++)
      if (!(v->reals[k] >= kMinResolution && v->reals[k] <= kMaxResolution)) PI::RangeCheck();
  } else if (i == kNumCopies) {
    // Convert has already made sure that o is an integer, so its value can be read directly. A
    // count of 0 is accepted.
    if (IntValue(o) < 0) PI::RangeCheck();
  }
  return v;
}

// ---- media attributes ----

PrioritySeq NewPriority(CARD n) {
  // The header and n positions share one allocation, so for n = 3 the size is that of the header
  // plus three INTs. With n = 0 the result is an empty sequence, not NIL.
  auto *p = static_cast<PrioritySeq>(
      ZM_NewUntracedObject(sizeof(PrioritySeqRep) + sizeof(INT) * n, ZM::TypeOf<PrioritySeqRep>()));
  p->count = n;
  return p;
}
// Keeps NIL and empty apart: AttributesDict shows an empty sequence as an empty "Priority" array
// and leaves the key out for NIL.
PrioritySeq CopyPriority(PrioritySeq p) {
  if (p == nullptr) return nullptr;
  PrioritySeq c = NewPriority(p->count);
  if (p->count > 0) std::memcpy(c->positions, p->positions, sizeof(INT) * p->count);
  return c;
}

// Merges one attributes dictionary into a: the priority is replaced as a whole, while media are
// added by position and positions the request does not mention remain.
void MergeAttribute(PS2Root root, MediaAttributes a, PS2Object dict) {
  (void)root;
  PS2Object priority = PI::DictGetTextNoError(dict, Text("Priority"));
  if (!IsNil(priority)) {
    CheckArray(priority);
    const CARD n = Length(priority);
    // The new sequence is attached only after its last element is checked, so a typecheck halfway
    // leaves the earlier priority in place.
    PrioritySeq p = NewPriority(n);
    for (CARD i = 0; i < n; i++) {
      PS2Object e = PI::ArrayGet(priority, i);
      if (TypeOf(e) != integerType) PI::TypeCheck();
      p->positions[i] = IntValue(e);
    }
    a->priority = p;
  } else {
    // A request without "Priority" drops the earlier order rather than keeping it; the empty
    // sequence makes Choose take the first matching medium.
    a->priority = NewPriority(0);
  }
  PI::DictForAll(dict, [&](PS2Object key, PS2Object value) {
    // Skips "Priority" and other keys that are not integers; only integer keys name media
    // positions.
    if (TypeOf(key) != integerType) return;
    if (IntValue(key) < 0) PI::RangeCheck();
    CheckDict(value);
    // A fresh entry takes the place of the earlier one at this position, so attributes are not
    // inherited: if position 0 had a colour and the request gives it only a page size, the colour
    // is gone.
    MediaEntry e = ZM::New<MediaEntryRep>();
    e->position = IntValue(key);
    PS2Object v = Get(value, kPageSize);
    if (!IsNil(v)) e->slots[kPageSize] = PageSizeOf(v);
    v = Get(value, kMediaColor);
    if (!IsNil(v)) e->slots[kMediaColor] = Convert(kTextKind, v);
    v = Get(value, kMediaWeight);
    if (!IsNil(v)) e->slots[kMediaWeight] = Convert(kRealKind, v);
    v = Get(value, kMediaType);
    if (!IsNil(v)) e->slots[kMediaType] = Convert(kTextKind, v);
    v = PI::DictGetTextNoError(value, Text("MatchAll"));
    // "MatchAll" is no key of the key table and so has a field of its own beside the slots.
    if (!IsNil(v)) e->matchAll = Convert(kBooleanKind, v);
    // The table is made with the first medium, which is why the readers accept attributes with a
    // NIL table.
    if (a->table == nullptr) a->table = CardTab::Create(17);
    (void)CardTab::Store(a->table, static_cast<CARD>(e->position), e);
  });
}

// The media entries of a, in increasing position.
struct MediaListRep {
  CARD count;
  MediaEntry entries[];
  static constexpr const char *kTypeString = "PS2GraphicsPageDeviceOps.MediaListRep";
};
// Lists the media by position so that the enumerations and the shown dictionary do not depend on
// the table's order. The result is NIL when there is no table, and callers test for that.
MediaListRep *SortedEntries(MediaAttributes a) {
  if (a == nullptr || a->table == nullptr) return nullptr;
  const CARD n = static_cast<CARD>(CardTab::GetSize(a->table));
  auto *l = static_cast<MediaListRep *>(
      ZM_NewObject(sizeof(MediaListRep) + sizeof(MediaEntry) * n, ZM::TypeOf<MediaListRep>()));
  l->count = 0;
  (void)CardTab::Pairs(a->table, [&](CARD, REF val) -> BOOL {
    // The list has room for n entries, so the walk stops by answering true once they are filled.
    if (l->count >= n) return true;
    if (!ZM::IsType<MediaEntryRep>(val)) return false;
    MediaEntry e = static_cast<MediaEntry>(val);
    CARD i = l->count++;
    // An insertion sort step: with 0 and 4 in the list, position 2 moves 4 up one place and takes
    // its slot.
    while (i > 0 && l->entries[i - 1]->position > e->position) {
      l->entries[i] = l->entries[i - 1];
      i--;
    }
    l->entries[i] = e;
    return false;
  });
  return l;
}

MediaAttributes CopyAttributes(MediaAttributes a) {
  if (a == nullptr) return nullptr;
  MediaAttributes c = ZM::New<MediaAttributesRep>();
  c->priority = CopyPriority(a->priority);
  if (a->table != nullptr) {
    // The copied table still points at the source's entries. The loop below stores a new entry at
    // each of these positions, so the two page devices end up with separate media.
    c->table = CardTab::Copy(a->table);
    MediaListRep *l = SortedEntries(a);
    for (CARD i = 0; l != nullptr && i < l->count; i++) {
      MediaEntry e = l->entries[i];
      MediaEntry n = ZM::New<MediaEntryRep>();
      n->position = e->position;
      n->matchAll = CopyValue(e->matchAll);
      // Page size, colour, weight and type lie within 1 to 16 and have one of these three tags, so
      // what MergeAttribute stores is carried over.
      for (INT k = 1; k <= 16; k++) {
        PageDeviceValue v = e->slots[k];
        if (v != nullptr && (v->tag == kRealKind || v->tag == kPairKind || v->tag == kTextKind))
          n->slots[k] = CopyValue(v);
      }
      (void)CardTab::Store(c->table, static_cast<CARD>(n->position), n);
    }
  }
  return c;
}

// ---- dictionaries ----

PS2Object Name(PS2Root root, INT index) { return PI::NameFromText(root, keyTexts[index]); }

PS2Object RealArray(PS2Root root, const REAL *r, CARD n) {
  PS2Object a = PI::ArrayCreate(root, n);
  for (CARD i = 0; i < n; i++) PI::ArrayPut(root, a, i, PI::ObjectFromReal(r[i]));
  return a;
}

// Pairs and boxes become new arrays on each call, so a program writing to such an array does not
// reach the record. An unset entry is shown as the null object.
PS2Object ObjectOfValue(PS2Root root, PageDeviceValue v) {
  if (v == nullptr) return nullObject;
  switch (v->tag) {
    case kObjectKind:
    case kProcedureKind:
      return v->object;
    case kIntegerKind:
      return PI::ObjectFromInt(v->integer);
    case kBooleanKind:
      return PI::ObjectFromBool(v->boolean);
    case kRealKind:
      return PI::ObjectFromReal(v->reals[0]);
    case kPairKind:
      return RealArray(root, v->reals, 2);
    case kBoxKind:
      return RealArray(root, v->reals, 4);
    case kTextKind:
      return PI::StringCreateFromText(root, v->text);
    default:
      return nullObject;
  }
}

PS2Object AttributesDict(PS2Root root, MediaAttributes a) {
  PS2Object d = PI::DictCreate(root, 3);
  if (a->priority != nullptr) {
    PS2Object p = PI::ArrayCreate(root, a->priority->count);
    for (CARD i = 0; i < a->priority->count; i++)
      PI::ArrayPut(root, p, i, PI::ObjectFromInt(a->priority->positions[i]));
    PI::DictPutText(root, d, Text("Priority"), p);
  }
  MediaListRep *l = SortedEntries(a);
  for (CARD i = 0; l != nullptr && i < l->count; i++) {
    MediaEntry e = l->entries[i];
    PS2Object m = PI::DictCreate(root, 5);
    if (e->matchAll != nullptr) PI::DictPutText(root, m, Text("MatchAll"), PI::ObjectFromBool(e->matchAll->boolean));
    // Takes the same slots and tags as CopyAttributes, so a duplicate shows the same media as its
    // source.
    for (INT k = 1; k <= 16; k++) {
      PageDeviceValue v = e->slots[k];
      if (v != nullptr && (v->tag == kRealKind || v->tag == kPairKind || v->tag == kTextKind))
        PI::DictPut(root, m, Name(root, k), ObjectOfValue(root, v));
    }
    PI::DictPut(root, d, PI::ObjectFromInt(e->position), m);
  }
  return d;
}

// The common gate of the getters: NIL data, an index outside 1 to 48, an unset entry and a tag of
// another kind give NIL, which the getters report as not present.
PageDeviceValue Entry(PageDeviceData data, INT index, CARD tag) {
  if (data == nullptr || index < 1 || index > kStoredEntries) return nullptr;
  PageDeviceValue v = data->entries[index];
  return v != nullptr && v->tag == tag ? v : nullptr;
}

// Runs proc (the entry's object) in the interpreter.
void Run(PS2Root root, PageDeviceValue proc) { PI::Execute(root, proc->object, false); }

// Fills the key texts that Get and Name read, so entry points that reach those functions call
// start.Ensure() first. It also hands Duplicate to the graphics state as its way of copying a page
// device.
void Start() {
  for (INT i = 0; i <= kEndOfTable; i++) keyTexts[i] = Text(kKeys[i].text);
  PS2GraphicsState::SetPageDeviceCopyProc(&Duplicate);
}
ZM::LazyStart start{&Start};

}  // namespace

const char *KeyText(INT index) { return index >= 0 && index <= kEndOfTable ? kKeys[index].text : ""; }
PageDeviceValueKind KeyKind(INT index) { return index >= 0 && index <= kEndOfTable ? kKeys[index].kind : kNoKind; }

PS2Object NameFromEntryIndex(PS2Root root, INT index) {
  start.Ensure();
  // Keys 1 to 9 get no name although they are in the table; ConfigurationError then leaves
  // errorinfo as it was.
  if (index < kPageSize || index > kPolicyNotFound) return PS2Object{};
  return Name(root, index);
}

PageDeviceEntryIndex EntryIndexFromName(PS2Object key) {
  const uint8_t *bytes = nullptr;
  CARD n = 0;
  if (TypeOf(key) == nameType) {
    PS2Object s = PI::NameRecord(key)->text;
    bytes = PI::StringBytes(s);
    n = Length(s);
  } else if (TypeOf(key) == stringType) {
    bytes = PI::StringBytes(key);
    n = Length(key);
  } else {
    return kNoEntry;
  }
  // Together with the loop's start at 1 and end at 50, this keeps an empty key from matching the
  // empty texts at 0 and 51.
  if (n == 0) return kNoEntry;
  for (INT i = 1; i <= kPolicyNotFound; i++) {
    const char *t = kKeys[i].text;
    // The length is compared before the bytes, so a key that is only a prefix, such as "Bind" of
    // "BindDetails", finds its own row.
    if (std::strlen(t) == n && std::memcmp(t, bytes, n) == 0) return static_cast<PageDeviceEntryIndex>(i);
  }
  return kNoEntry;
}

PageDeviceData CreatePageDeviceData(PS2Root root, PS2Object dict) {
  PageDeviceData data = ZM::New<PageDeviceDataRep>();
  if (!IsNil(dict)) MergeDict(root, data, dict);
  return data;
}

// Changes data directly and may stop halfway on an error, so the setpagedevice operator passes a
// duplicate and the installed device stays as it was.
void MergeDict(PS2Root root, PageDeviceData data, PS2Object dict) {
  start.Ensure();
  PS2Object policies = PI::DictGetTextNoError(dict, Text("Policies"));
  if (!IsNil(policies)) {
    CheckDict(policies);
    if (data->policies == nullptr) data->policies = ZM::New<PoliciesRep>();
    Policies p = data->policies;
    PI::DictForAll(policies, [&](PS2Object key, PS2Object value) {
      if (TypeOf(key) != nameType) PI::TypeCheck();
      const INT index = EntryIndexFromName(key);
      // A policy for an unknown key is ignored before its value is looked at, so even a value of
      // the wrong type raises no error there.
      if (index == kNoEntry) return;
      // "PolicyReport" holds a procedure and would fail the integer test below, so it is taken out
      // first and kept in its own field.
      if (index == kPolicyReport) {
        p->policyReport = ObjectValueOf(kProcedureKind, value);
        return;
      }
      if (TypeOf(value) != integerType) PI::TypeCheck();
      // Stores a new record instead of changing the present one, because Duplicate lets two page
      // devices share their policy records.
      p->policies[index] = IntValueOf(IntValue(value));
    });
  }
  const char *attributeKeys[2] = {"InputAttributes", "OutputAttributes"};
  for (int k = 0; k < 2; k++) {
    PS2Object a = PI::DictGetTextNoError(dict, Text(attributeKeys[k]));
    if (IsNil(a)) continue;
    CheckDict(a);
    // A reference to the field itself, so that the record created on first use is attached to
    // data.
    MediaAttributes &m = k == 0 ? data->inputAttributes : data->outputAttributes;
    if (m == nullptr) m = ZM::New<MediaAttributesRep>();
    MergeAttribute(root, m, a);
  }
  for (INT i = 1; i <= kStoredEntries; i++) {
    PS2Object v = Get(dict, i);
    // Absent and null both leave the present entry alone: a request of null for "MediaColor" keeps
    // the colour set before.
    if (IsNil(v) || TypeOf(v) == nullType) continue;
    data->entries[i] = EntryOf(i, v);
  }
}

PageDeviceData Duplicate(PageDeviceData data) {
  if (data == nullptr) return nullptr;
  PageDeviceData c = ZM::New<PageDeviceDataRep>();
  for (INT i = 1; i <= kStoredEntries; i++) c->entries[i] = CopyValue(data->entries[i]);
  if (data->policies != nullptr) {
    // Copies the array of policies but not the integer records it points to; these are shared,
    // which holds only as long as they are replaced and not modified. The report procedure gets
    // its own record.
    c->policies = ZM::New<PoliciesRep>(*data->policies);
    c->policies->policyReport = CopyValue(data->policies->policyReport);
  }
  c->inputAttributes = CopyAttributes(data->inputAttributes);
  c->outputAttributes = CopyAttributes(data->outputAttributes);
  return c;
}

PS2Object MakeDict(PS2Root root, PageDeviceData data) {
  start.Ensure();
  // At most 51 entries follow, the 48 keys and three sub-dictionaries, so the dictionary need not
  // grow.
  PS2Object d = PI::DictCreate(root, 59);
  for (INT i = 1; i <= kStoredEntries; i++)
    PI::DictPut(root, d, Name(root, i), ObjectOfValue(root, data != nullptr ? data->entries[i] : nullptr));
  if (data == nullptr) return d;
  if (data->policies != nullptr) {
    PS2Object p = PI::DictCreate(root, 10);
    for (INT i = 1; i <= 16; i++) {
      PageDeviceValue v = data->policies->policies[i];
      if (v != nullptr && v->tag == kIntegerKind) PI::DictPut(root, p, Name(root, i), PI::ObjectFromInt(v->integer));
    }
    // The report procedure lies outside the policies array, so it is added separately.
    if (data->policies->policyReport != nullptr)
      PI::DictPut(root, p, Name(root, kPolicyReport), data->policies->policyReport->object);
    PI::DictPutText(root, d, Text("Policies"), p);
  }
  if (data->inputAttributes != nullptr)
    PI::DictPutText(root, d, Text("InputAttributes"), AttributesDict(root, data->inputAttributes));
  if (data->outputAttributes != nullptr)
    PI::DictPutText(root, d, Text("OutputAttributes"), AttributesDict(root, data->outputAttributes));
  return d;
}

PolicyAnswer GetFromPolicies(PageDeviceData data, INT index) {
  // NIL data is told apart by noData; an index out of range, missing policies and an unset key
  // share the other negative answer. ApplyPolicy tests found alone.
  if (data == nullptr) return {0, false, true};
  if (index < 1 || index > kPolicyNotFound || data->policies == nullptr) return {0, false, false};
  PageDeviceValue v = data->policies->policies[index];
  if (v != nullptr && v->tag == kIntegerKind) return {v->integer, true, false};
  return {0, false, false};
}

namespace {
struct MediaFields {
  BOOL sizeKnown = false;
  REAL width = 0.0f, height = 0.0f;
  Rope::REFTEXT color = nullptr, type = nullptr, outputType = nullptr;
  BOOL weightKnown = false;
  REAL weight = 0.0f;
  BOOL matchAllKnown = false, matchAll = false;
};
// Flattens an entry for the enumerations. A field that is unset or has another tag keeps its
// default, and SelectMedium relies on this: a missing weight arrives as 0 and so matches any
// requested weight.
MediaFields FieldsOf(MediaEntry e) {
  MediaFields f;
  auto of = [&](INT k, CARD tag) {
    PageDeviceValue v = e->slots[k];
    return v != nullptr && v->tag == tag ? v : nullptr;
  };
  if (PageDeviceValue v = of(kPageSize, kPairKind)) {
    f.sizeKnown = true;
    f.width = v->reals[0];
    f.height = v->reals[1];
  }
  if (PageDeviceValue v = of(kMediaColor, kTextKind)) f.color = v->text;
  if (PageDeviceValue v = of(kMediaType, kTextKind)) f.type = v->text;
  if (PageDeviceValue v = of(kOutputType, kTextKind)) f.outputType = v->text;
  if (PageDeviceValue v = of(kMediaWeight, kRealKind)) {
    f.weightKnown = true;
    f.weight = v->reals[0];
  }
  if (e->matchAll != nullptr && e->matchAll->tag == kBooleanKind) {
    f.matchAllKnown = true;
    f.matchAll = e->matchAll->boolean;
  }
  return f;
}
}  // namespace

void EnumerateInputAttribute(PageDeviceData data, InputAttributeProc proc) {
  // The sorted list is complete before the first call, so proc sees the media as they were when
  // the enumeration began.
  MediaListRep *l = data != nullptr ? SortedEntries(data->inputAttributes) : nullptr;
  for (CARD i = 0; l != nullptr && i < l->count; i++) {
    MediaFields f = FieldsOf(l->entries[i]);
    proc(l->entries[i]->position, f.sizeKnown, f.width, f.height, f.color, f.type, f.weightKnown, f.weight,
         f.matchAllKnown, f.matchAll);
  }
}

void EnumerateInputPriority(PageDeviceData data, Rope::ProcRef<void(INT position)> proc) {
  if (data == nullptr || data->inputAttributes == nullptr || data->inputAttributes->priority == nullptr) return;
  PrioritySeq p = data->inputAttributes->priority;
  // Positions come in the order the program gave, duplicates included, and need not belong to a
  // medium.
  for (CARD i = 0; i < p->count; i++) proc(p->positions[i]);
}

void EnumerateOutputAttribute(PageDeviceData data, OutputAttributeProc proc) {
  MediaListRep *l = data != nullptr ? SortedEntries(data->outputAttributes) : nullptr;
  for (CARD i = 0; l != nullptr && i < l->count; i++) {
    MediaFields f = FieldsOf(l->entries[i]);
    proc(l->entries[i]->position, f.outputType, f.sizeKnown, f.width, f.height, f.color, f.type, f.weightKnown,
         f.weight, f.matchAllKnown, f.matchAll);
  }
}

IntAnswer GetInt(PageDeviceData data, INT index) {
  PageDeviceValue v = Entry(data, index, kIntegerKind);
  return v != nullptr ? IntAnswer{v->integer, true} : IntAnswer{0, false};
}
BoolAnswer GetBool(PageDeviceData data, INT index) {
  PageDeviceValue v = Entry(data, index, kBooleanKind);
  return v != nullptr ? BoolAnswer{v->boolean, true} : BoolAnswer{false, false};
}
RealAnswer GetReal(PageDeviceData data, INT index) {
  PageDeviceValue v = Entry(data, index, kRealKind);
  return v != nullptr ? RealAnswer{v->reals[0], true} : RealAnswer{0.0f, false};
}
PairAnswer GetPair(PageDeviceData data, INT index) {
  PageDeviceValue v = Entry(data, index, kPairKind);
  return v != nullptr ? PairAnswer{v->reals[0], v->reals[1], true} : PairAnswer{0.0f, 0.0f, false};
}
Rope::REFTEXT GetText(PageDeviceData data, INT index) {
  PageDeviceValue v = Entry(data, index, kTextKind);
  return v != nullptr ? v->text : nullptr;
}
PS2Object GetObject(PageDeviceData data, INT index) {
  // Tested here because Entry would quietly answer NIL for such an index.
  if (index < 1 || index > kStoredEntries) ZM_RaiseBoundsFault();
  PageDeviceValue v = Entry(data, index, kObjectKind);
  return v != nullptr ? v->object : PS2Object{};
}
void PutPair(PageDeviceData data, INT index, REAL x, REAL y) {
  if (data == nullptr || index < 1 || index > kStoredEntries) return;
  // Puts a new record in place instead of writing into the old one, so a pointer to the earlier
  // record keeps its values.
  data->entries[index] = PairValueOf(x, y);
}
void PutNull(PageDeviceData data, INT index) {
  if (data == nullptr || index < 1 || index > kStoredEntries) return;
  data->entries[index] = nullptr;
}

namespace {
// The page device's procedures are the job's own code: a job ended by
// force, or one that the program's end unwinds (a signal), runs none of
// them again: the clean-up's restore calls EndPage, which may never return.
bool RunsJobProcedures(PS2Root root) { return !root->jobAbandoned && !ZM_WorldExiting() && !ZM_ThreadExiting(); }
}  // namespace

void ExecuteBeginPage(PS2Root root, PageDeviceData data, INT count) {
  PageDeviceValue p = Entry(data, kBeginPage, kProcedureKind);
  // Decided before the count is pushed, so a page device without the procedure leaves the operand
  // stack untouched.
  if (p == nullptr || !RunsJobProcedures(root)) return;
  PI::PushInt(root, count);
  Run(root, p);
}

BOOL ExecuteEndPage(PS2Root root, PageDeviceData data, INT count, INT reason) {
  PageDeviceValue p = Entry(data, kEndPage, kProcedureKind);
  if (p == nullptr || !RunsJobProcedures(root)) return false;
  // The count goes below the reason; the procedure finds the reason on top of the stack.
  PI::PushInt(root, count);
  PI::PushInt(root, reason);
  Run(root, p);
  // The procedure must leave a boolean on top. An empty stack is left to Pop, and another type is
  // a typecheck.
  PS2Object r = PI::Pop(root);
  if (TypeOf(r) != booleanType) PI::TypeCheck();
  return BoolValue(r);
}

void ExecutePolicyReport(PS2Root root, PageDeviceData data, PS2Object report) {
  if (data == nullptr || data->policies == nullptr) return;
  // The report procedure belongs to the policies and its index 49 lies beyond the stored entries,
  // so Entry cannot fetch it and its checks are repeated here.
  PageDeviceValue p = data->policies->policyReport;
  if (p == nullptr || p->tag != kProcedureKind || !RunsJobProcedures(root)) return;
  PI::Push(root, report);
  Run(root, p);
}

void ExecuteInstall(PS2Root root, PageDeviceData data) {
  PageDeviceValue p = Entry(data, kInstall, kProcedureKind);
  if (p != nullptr && RunsJobProcedures(root)) Run(root, p);
}

// The instance's cell, read and swapped with atomic operations.
std::atomic_ref<REF> NotifyCell(PS2Root root) { return std::atomic_ref<REF>(root->pageDeviceNotify); }

void Notify(PS2Root root, PageDeviceData data, PS2Object request) {
  if (root == nullptr || data == nullptr) return;
  // The acquire load pairs with the release half of the exchange in SetPageDeviceNotifyProc, so a
  // record seen here is seen with its procedure and client datum filled in.
  auto *n = static_cast<NotifyRep *>(NotifyCell(root).load(std::memory_order_acquire));
  if (n == nullptr || !n->proc.proc) return;
  n->proc.proc(data, request, n->proc.clientData);
}

PageDeviceNotifyProc SetPageDeviceNotifyProc(PS2Root root, PageDeviceNotifyProc proc) {
  if (root == nullptr) return PageDeviceNotifyProc{nullptr, nullptr};
  // A NIL procedure leaves n NIL, and the exchange then empties the cell.
  NotifyRep *n = nullptr;
  if (proc.proc) {
    n = ZM::New<NotifyRep>();
    n->proc = proc;
  }
  // One exchange both installs the new record and yields the old, so two concurrent callers cannot
  // be given the same predecessor. The procedure and its client datum travel in one record and
  // cannot be seen mixed.
  auto *old = static_cast<NotifyRep *>(NotifyCell(root).exchange(n, std::memory_order_acq_rel));
  return old != nullptr ? old->proc : PageDeviceNotifyProc{nullptr, nullptr};
}

}  // namespace PS2GraphicsPageDeviceOps

extern "C" void ZM_install_PS2GraphicsPageDeviceOpsImpl() {
  ZM::DeclareProgram("PS2GraphicsPageDeviceOpsImpl", {"PS2GraphicsPageDeviceOps", "PS2GraphicsPageDevice"});
}
extern "C" void ZM_run_PS2GraphicsPageDeviceOpsImpl() { PS2GraphicsPageDeviceOps::start.Ensure(); }
