// The typeface registry: creators by file extension, the name table, font
// substitution, destroyed and reversed-metrics typefaces, alternate metrics.
//
// One module monitor guards the creator lists, the alternate-metrics list and
// insertions into the name table.  Creators, the substitution and the class
// procedures run outside it; the creator lists are read without it (a node is
// linked only when complete, and a creator is replaced by one store).

#include "ImagerTypeface.h"

#include "ImagerError.h"
#include "ImagerSwitches.h"
#include "ImagerSys.h"
#include "RuntimeError.h"
#include "SymTab.h"
#include "ZMMonitor.h"

namespace ImagerTypefacePrivate {
// Finds a typeface for a font name, keeps it under that name, and falls back to other fonts when
// the caller allows it. FindTypeface looks in nameTable first; on a miss Create asks the creators
// of the three lists in turn and then Substitute, whose candidates come back through FindTypeface
// with substitution off. Typefaces with changed metrics are kept apart in altList, found by base
// typeface and metrics key. Start builds the tables, keys and classes the rest relies on, so the
// exported procedures call start.Ensure() before anything else.
void (*imposeVariableMetrics)(ImagerTypeface::Typeface typeface, IO::STREAM vfm) = nullptr;
ImagerTypeface::Typeface (*selectVariableMetrics)(ImagerTypeface::Typeface, ImagerTransformation::Transformation,
                                                  ImagerTransformation::Transformation, VEC) = nullptr;
}

namespace ImagerTypefaceImpl {

using ImagerError::ErrorCode;
using ImagerTypeface::Extents;
using ImagerTypeface::CorrectionType;
using ImagerTypeface::Creator;
using ImagerTypeface::CreatorRep;
using ImagerTypeface::CreateFromStreamProc;
using ImagerTypeface::FileExtensionRep;
using ImagerTypeface::Key;
using ImagerTypeface::kNoSubstitution;
using ImagerTypeface::kSubstituteAndWarn;
using ImagerTypeface::nullChar;
using ImagerTypeface::nullTime;
using ImagerTypeface::Typeface;
using ImagerTypeface::TypefaceClass;
using ImagerTypeface::TypefaceClassRep;
using ImagerTypeface::TypefaceRep;
using ImagerTypeface::ZChar;

namespace {

ZM::ModuleFrame frame;
ZM::MonitorLock lock;

ROPE R(const char *s) { return Rope::FromCString(s); }

// The preference list: extensions of the known list, in this order.
const char *const kPreference[] = {"fd",  "icfk", "psf-gq",     "psf",    "icffile", "fis", "ks",
                                   "strike", "cd", "cd-bitmaps", "cd-300", "ac",      "gf"};
constexpr INT kPreferenceCount = sizeof kPreference / sizeof kPreference[0];

struct CreatorNode {
  Creator creator;
  INT index;  // in the preference list; -1 for none
  CreatorNode *next;
  static constexpr const char *kTypeString = "ImagerTypeface.CreatorNode";
};
CreatorNode *beforeList;  // newest first
CreatorNode *knownList;   // in preference order
CreatorNode *afterList;   // oldest first

// Several names may lead to one typeface. Its aliases field lists the names it was entered under,
// which is how Destroy finds them again.
SymTab::Ref nameTable;    // font name -> Typeface, case ignored
SymTab::Ref failedTable;  // substitution candidates that failed

List::LIST substitutionFonts;  // of ROPE
const char *const kInitialSubstitutes[] = {
    "Zenth/ZC1-3-3/Modern", "Zenth/ZC1-1-1/Modern", "Zenth/PS/Helvetica",
    "Zenth/ZC1-2-2/Modern", "Zenth/ZC1-1-1/Optima", "Zenth/Quarlfonts/Modern-MRR"};
// Tried in this order for each face or family that Substitute considers.
const char *const kPrefixes[] = {"Zenth/ZC1-3-3/", "Zenth/ZC1-1-1/", "Zenth/ZC1-2-2/", "Zenth/PS/"};

using Patterns = std::initializer_list<const char *>;
const Patterns kSans = {"*helve*", "*univ*", "*sans*", "*frut*", "*modern*"};
const Patterns kSerif = {"*classic*", "*scotc*", "*serif*", "*time*", "*cent*", "*garam*"};
const Patterns kFixed = {"*terminal*", "*vemba*", "*printwheel*"};
// The hyphen ties the match to the style part: "Helvetica-Bold" counts as bold, a family called
// "Boldface" does not.
const Patterns kBold = {"*-*bol*"};
const Patterns kItalic = {"*-*ita*", "*-*obl*"};
// Chooses the family order that begins with Helvetica or Times; other faces begin with Modern or
// Classic.
const Patterns kPreferredFirst = {"*-*thin*", "*helve*", "*time*"};

// At most one entry exists for a typeface and key, because InsertAlt searches before it links.
struct AltEntry {
  Typeface typeface;
  ROPE key;
  Typeface alternate;
  AltEntry *next;
  static constexpr const char *kTypeString = "ImagerTypeface.AltEntry";
};
AltEntry *altList;

TypefaceClass reversedClass;
TypefaceClass destroyedClass;
ROPE backwardKey;
// Property under which an ioError carries the underlying file or stream error code.
Atom::ATOM codeKey;

constexpr INT kMaxNameLength = 32767;

// ---------------------------------------------------------------------------
// The two classes the registry makes.

ROPE BackwardMetrics() { return backwardKey; }

// Valid for typefaces of reversedClass alone; other classes keep their own things in data.
Typeface Base(Typeface self) { return static_cast<Typeface>(self->data); }

BOOL RevContains(Typeface self, ZChar c) {
  Typeface b = Base(self);
  return b->class_->Contains(b, c);
}
ZChar RevNextChar(Typeface self, ZChar c) {
  Typeface b = Base(self);
  return b->class_->NextChar(b, c);
}
// Text set with the reversed typeface advances the opposite way: an escapement of (10, 1) becomes
// (-10, -1).
VEC RevEscapement(Typeface self, ZChar c) {
  Typeface b = Base(self);
  return Vector2::Neg(b->class_->Escapement(b, c));
}
BOOL RevAmplified(Typeface self, ZChar c) {
  Typeface b = Base(self);
  return b->class_->Amplified(b, c);
}
CorrectionType RevCorrection(Typeface self, ZChar c) {
  Typeface b = Base(self);
  return b->class_->Correction(b, c);
}
// The glyph seen from the far end of its escapement.
Extents RevBoundingBox(Typeface self, ZChar c) {
  Typeface b = Base(self);
  VEC e = b->class_->Escapement(b, c);
  Extents x = b->class_->BoundingBox(b, c);
  // Extents are measured outward from the origin, so moving the origin by e adds to the left and
  // descent and takes from the right and ascent. With e = (10, 1) and base extents (-1, 9, 2, 7)
  // the result is (9, -1, 3, 6).
  return {x.leftExtent + e.x, x.rightExtent - e.x, x.descent + e.y, x.ascent - e.y};
}
Extents RevFontBoundingBox(Typeface self) {
  // Starting from zeros keeps the origin inside the box: if the right extent of every glyph is -1,
  // the font's right extent is 0.
  Extents r{0, 0, 0, 0};
  // The box is gathered glyph by glyph because each glyph shifts by its own escapement, so the
  // base font's box cannot simply be moved. The walk goes over the base, while RevBoundingBox
  // takes self and finds the base itself.
  ImagerTypefacePrivate::EachChar(Base(self), [&](ZChar c) {
    Extents x = RevBoundingBox(self, c);
    r.leftExtent = std::max(r.leftExtent, x.leftExtent);
    r.rightExtent = std::max(r.rightExtent, x.rightExtent);
    r.descent = std::max(r.descent, x.descent);
    r.ascent = std::max(r.ascent, x.ascent);
  });
  return r;
}
ZChar NoPair(Typeface, ZChar, ZChar) { return nullChar; }
VEC NoKern(Typeface, ZChar, ZChar) { return {0, 0}; }

// The Dead procedures leave self->data alone, which Destroy has set to null, so a client still
// holding a destroyed typeface can go on asking it questions.
BOOL DeadContains(Typeface, ZChar) { return false; }
// An enumeration starts from nullChar, so answering nullChar at once makes the character set
// empty.
ZChar DeadNextChar(Typeface, ZChar) { return nullChar; }
VEC DeadEscapement(Typeface, ZChar) { return {0, 0}; }
BOOL DeadAmplified(Typeface, ZChar) { return false; }
CorrectionType DeadCorrection(Typeface, ZChar) { return CorrectionType::none; }
Extents DeadBoundingBox(Typeface, ZChar) { return {0, 0, 0, 0}; }
Extents DeadFontBoundingBox(Typeface) { return {0, 0, 0, 0}; }
void DeadMask(Typeface, ZChar, Imager::Context) {}

// ---------------------------------------------------------------------------
// Module start.

void Start() {
  backwardKey = R("Backward Metrics");
  codeKey = Atom::MakeAtom(R("code"));
  nameTable = SymTab::Create(37, false);
  failedTable = SymTab::Create(17, false);
  // Cons adds at the front, so the array is walked backwards to keep its order: index 5 goes in
  // first and ends up last.
  for (INT i = sizeof kInitialSubstitutes / sizeof kInitialSubstitutes[0] - 1; i >= 0; i--)
    substitutionFonts = List::Cons(R(kInitialSubstitutes[i]), substitutionFonts);

  TypefaceClass r = ZM::New<TypefaceClassRep>();
  r->flavor = Atom::MakeAtom(R("AlternateMetrics"));
  r->Contains = &RevContains;
  r->NextChar = &RevNextChar;
  r->Escapement = &RevEscapement;
  r->Amplified = &RevAmplified;
  r->Correction = &RevCorrection;
  r->BoundingBox = &RevBoundingBox;
  r->FontBoundingBox = &RevFontBoundingBox;
  r->Ligature = &NoPair;
  r->NextLigature = &NoPair;
  r->Kern = &NoKern;
  r->NextKern = &NoPair;
  // Mask (the base character moved back by its escapement) joins with the
  // Imager context's SetXY and Trans.
  reversedClass = r;

  TypefaceClass d = ZM::New<TypefaceClassRep>();
  d->flavor = Atom::MakeAtom(R("Destroyed"));
  d->Contains = &DeadContains;
  d->NextChar = &DeadNextChar;
  d->Escapement = &DeadEscapement;
  d->Amplified = &DeadAmplified;
  d->Correction = &DeadCorrection;
  d->BoundingBox = &DeadBoundingBox;
  d->FontBoundingBox = &DeadFontBoundingBox;
  d->Ligature = &NoPair;
  d->NextLigature = &NoPair;
  d->Kern = &NoKern;
  d->NextKern = &NoPair;
  d->Mask = &DeadMask;
  destroyedClass = d;
}
// Body and the exported procedures share this one object. Running Start a second time would
// replace nameTable and lose the names registered so far.
ZM::LazyStart start{&Start};

void Body() { start.Ensure(); }

// ---------------------------------------------------------------------------
// Alternate metrics.

// Lock held.
AltEntry *FindAlt(Typeface t, ROPE key) {
  // Typefaces are compared by identity, keys without regard to case, so "SIZE10" finds the entry
  // made for "Size10".
  for (AltEntry *e = altList; e != nullptr; e = e->next)
    if (e->typeface == t && Rope::Equal(e->key, key, false)) return e;
  return nullptr;
}

// The lock is given up before the caller makes a missing alternate, so two threads may both miss
// here; InsertAlt settles which one stays.
Typeface LookupAlt(Typeface t, ROPE key) {
  ZM::MonitorGuard g(lock);
  AltEntry *e = FindAlt(t, key);
  return e != nullptr ? e->alternate : nullptr;
}

// The first insert wins.
Typeface InsertAlt(Typeface t, ROPE key, Typeface alternate) {
  ZM::MonitorGuard g(lock);
  // Searched again under the same lock as the insertion, since another thread may have added the
  // pair after LookupAlt missed. Callers must go on with the returned typeface, not the one they
  // passed in.
  if (AltEntry *e = FindAlt(t, key)) return e->alternate;
  AltEntry *e = ZM::New<AltEntry>();
  e->typeface = t;
  e->key = key;
  e->alternate = alternate;
  e->next = altList;
  altList = e;
  return alternate;
}

// Repeated calls give the same typeface until the caches are flushed. Reversing a reversed
// typeface wraps it once more and does not lead back to the base.
Typeface ReverseMetrics(Typeface typeface) {
  start.Ensure();
  if (Typeface found = LookupAlt(typeface, BackwardMetrics())) return found;
  Typeface r = ZM::New<TypefaceRep>();
  r->class_ = reversedClass;
  r->data = typeface;
  r->metricsKey = BackwardMetrics();
  r->created = nullTime;
  return InsertAlt(typeface, BackwardMetrics(), r);
}

Typeface SelectAlternateTypefaceMetrics(Typeface typeface, ROPE key) {
  start.Ensure();
  // A null metricsKey marks a typeface with its ordinary metrics. One that is already an alternate
  // goes straight to the error below.
  if (typeface->metricsKey == nullptr) {
    // This also finds what ReverseMetrics stored under "Backward Metrics", a key the class itself
    // need not know.
    if (Typeface found = LookupAlt(typeface, key)) return found;
    Typeface alt = typeface->class_->AlternateMetrics != nullptr
                       ? typeface->class_->AlternateMetrics(typeface, key)
                       : nullptr;
    // A null answer is not remembered, so an unknown key asks the class again on the next call.
    if (alt != nullptr) return InsertAlt(typeface, key, alt);
  }
  ZM::Raise(ImagerError::Error,
            ImagerError::ErrorDesc{ErrorCode::illegalAlternateMetrics,
                                   Rope::Cat(R("Attempt to select unknown alternate font metrics: "),
                                             key, R(" for font "), typeface->name),
                                   nullptr});
}

// ---------------------------------------------------------------------------
// Creators.

INT PreferenceIndex(ROPE extension) {
  // Letter case does not matter: "PSF" gives 3, "FD" gives 0, and "tst" gives -1.
  if (extension == nullptr) return -1;
  for (INT i = 0; i < kPreferenceCount; i++)
    if (Rope::Equal(extension, R(kPreference[i]), false)) return i;
  return -1;
}

// The type test tells file-extension creators from those that keep something else in data. Null
// makes callers treat the creator as having no extension.
FileExtensionRep *ExtensionData(Creator c) {
  return ZM::IsType<FileExtensionRep>(c->data) ? static_cast<FileExtensionRep *>(c->data) : nullptr;
}

// The before argument counts only for creators outside the preference list. An extension on that
// list takes its ranked place whatever before says.
void RegisterCreator(Creator creator, BOOL before) {
  start.Ensure();
  FileExtensionRep *x = ExtensionData(creator);
  INT index = PreferenceIndex(x != nullptr ? x->extension : nullptr);
  CreatorNode *n = ZM::New<CreatorNode>();
  n->creator = creator;
  n->index = index;
  ZM::MonitorGuard g(lock);
  if (index < 0) {
    if (before) {
      n->next = beforeList;
      beforeList = n;
    } else {
      // p stops at the last null link, so an empty list needs no case of its own.
      CreatorNode **p = &afterList;
      while (*p != nullptr) p = &(*p)->next;
      *p = n;
    }
    return;
  }
  CreatorNode **p = &knownList;
  for (; *p != nullptr; p = &(*p)->next) {
    // A node stands for one extension: registering "FD" after "fd" gives index 0 both times, so
    // the node stays in place and gets the new creator.
    if ((*p)->index == index) {
      (*p)->creator = creator;  // the older creator of the extension goes
      return;
    }
    if ((*p)->index > index) break;
  }
  // The new node must point to the rest of the list before *p is stored, because a reader without
  // the lock may follow *p at any moment. With fd (0) and gf (12) listed, psf (3) stops at gf and
  // goes between them.
  n->next = *p;
  *p = n;
}

// A font name from a document must stay below the font root: no ".."
// component, no NUL, no leading "/", and short enough to make a file name.
bool SafeFontName(ROPE name) {
  INT n = Rope::Size(name);
  if (n >= 32768) return false;
  if (n > 0 && Rope::Fetch(name, 0) == '/') return false;
  INT componentStart = 0;
  for (INT i = 0; i <= n; i++) {
    // A "/" is supplied past the end so that the last component is checked like the others. For
    // "a/.." the component starts at 2 and ends at i = 4, which gives the length 2 tested below.
    CHAR c = i < n ? Rope::Fetch(name, i) : '/';
    if (c == '\0') return false;
    if (c != '/') continue;
    // Only a component that is exactly ".." is refused; dots inside a longer component pass.
    if (i - componentStart == 2 && Rope::Fetch(name, componentStart) == '.' &&
        Rope::Fetch(name, componentStart + 1) == '.')
      return false;
    componentStart = i + 1;
  }
  return true;
}

ROPE Lower(ROPE r) { return Rope::Translate(r, 0, Rope::MaxLen, &Rope::Lower); }

// The font root, NIL when the switch holds no rope.
ROPE FontRoot() {
  // Read on each call, so a changed switch takes effect at the next lookup that reaches the files.
  REF v = ImagerSwitches::values[5];
  return v != nullptr && Rope::IsRope(v) ? static_cast<ROPE>(v) : nullptr;
}

// Opens a font file: NIL when it does not exist; any other failure of the
// file system is an ioError naming the file.
IO::STREAM OpenFontFile(ROPE fileName) {
  IO::STREAM s = nullptr;
  ImagerSys::FileErrorArgs why{};
  ZM::Outcome<void> o = ZM::Catch([&] { s = ImagerSys::OpenInputFile(fileName); },
                                  [&](const ZM::Raised &r) {
                                    if (const auto *e = r.ArgsOf(ImagerSys::FileError)) {
                                      // Copied out because the ioError is raised after the unwind,
                                      // outside this handler.
                                      why = *e;
                                      return ZM::UnwindWith(1);
                                    }
                                    return ZM::Reject();
                                  });
  if (o.Unwound())
    ZM::Raise(ImagerError::Error,
              ImagerError::ErrorDesc{
                  ErrorCode::ioError,
                  Rope::Cat(R("Error while attempting to open file "), fileName, R(": "),
                            why.explanation),
                  Atom::PutPropOnList(nullptr, codeKey, why.code)});
  return s;
}

// Hands the stream to the kind.  A failure of the stream itself (a font
// "file" that is a directory, a read error) becomes an ioError naming the
// file, a bounds or arithmetic fault of the kind's reader (a hostile file:
// an octal escape past 255 in a Type 1 program) a malformedFont naming it;
// the kind's own errors pass unchanged.
Typeface ReadFontFile(FileExtensionRep *x, IO::STREAM s, ROPE fileName) {
  Typeface t = nullptr;
  IO::ErrorArgs why{};
  bool fault = false;
  ZM::Outcome<void> o = ZM::Catch([&] { t = x->createFromStream(s); },
                                  [&](const ZM::Raised &r) {
                                    if (const IO::ErrorArgs *e = r.ArgsOf(IO::Error)) {
                                      why = *e;
                                      return ZM::UnwindWith(1);
                                    }
                                    if (r.Is(RuntimeError::BoundsFault) || r.Is(RuntimeError::ArithmeticFault)) {
                                      fault = true;
                                      return ZM::UnwindWith(1);
                                    }
                                    return ZM::Reject();
                                  });
  // A null t passes here as well; FileExtensionCreate hands it on as "not found".
  if (!o.Unwound()) return t;
  // A stream that has just failed may fail again in Close. That second error is swallowed so that
  // the one raised below is the one reported.
  ZM::Catches(IO::Error, [&] { IO::Close(s, true); });
  if (fault)
    ZM::Raise(ImagerError::Error,
              ImagerError::ErrorDesc{ErrorCode::malformedFont, Rope::Cat(R("Malformed font file "), fileName), nullptr});
  ZM::Raise(ImagerError::Error,
            ImagerError::ErrorDesc{
                ErrorCode::ioError,
                Rope::Cat(R("Error while attempting to read file "), fileName, R(": "), why.msg),
                Atom::PutPropOnList(nullptr, codeKey, IO::AtomFromErrorCode(why.ec))});
}

// Only the name and the extension are lower-cased: the root is the host's
// own directory name and keeps its letters.
Typeface FileExtensionCreate(Creator self, ROPE name, BOOL) {
  FileExtensionRep *x = ExtensionData(self);
  // Null means "not mine" and lets the next creator try; a raised error ends the whole search.
  if (x == nullptr || !SafeFontName(name)) return nullptr;
  ROPE dir = FontRoot();
  // No separator is added, so the root must end in one: root "/fonts/", name "Zenth/PS/Times" and
  // extension "TST" give "/fonts/zenth/ps/times.tst".
  ROPE base = Rope::Concat(dir, Lower(name));
  ROPE fileName = Rope::Cat(base, R("."), Lower(x->extension));
  if (Rope::Size(fileName) + 4 >= 32768) return nullptr;  // ".vfm" must fit as well
  IO::STREAM s = OpenFontFile(fileName);
  if (s == nullptr) return nullptr;
  // Taken while the stream is surely still open, as the kind may close it while reading. KeyHolds
  // later compares this date with the key's.
  INT created = ImagerSys::StreamCreateDate(s);
  Typeface t = ReadFontFile(x, s, fileName);
  if (t == nullptr) return nullptr;
  // This must be the name asked for, in its own letters: FindTypeface takes a different t->name as
  // the sign of a substitution.
  t->name = name;
  t->created = created;
  // Without a hook the ".vfm" file is not even looked for; with one, a missing ".vfm" leaves the
  // typeface as it was read.
  if (auto impose = ImagerTypefacePrivate::imposeVariableMetrics) {
    if (IO::STREAM v = OpenFontFile(Rope::Concat(base, R(".vfm")))) {
      // Closes the metrics stream even when the hook raises an error.
      ZM::Cleanup closing([&] { IO::Close(v, false); });
      impose(t, v);
    }
  }
  return t;
}

// Only makes the creator; it takes part in lookups after RegisterCreator.
Creator CreatorFromFileExtension(ROPE extension, CreateFromStreamProc createFromStream) {
  start.Ensure();
  FileExtensionRep *x = ZM::New<FileExtensionRep>();
  x->extension = extension;
  x->createFromStream = createFromStream;
  Creator c = ZM::New<CreatorRep>();
  c->proc = &FileExtensionCreate;
  c->data = x;
  return c;
}

// ---------------------------------------------------------------------------
// Lookup, creation and substitution.

bool Matches(const Patterns &patterns, ROPE object) {
  for (const char *p : patterns)
    if (Rope::Match(R(p), object, false)) return true;
  return false;
}

bool KeyHolds(Typeface t, Key key) {
  return key == nullptr || (t->created == key->created && t->class_->flavor == key->flavor);
}

// Goes through the before, known and after lists in that order; f returns true to end the walk.
template <class F>
void EachCreator(F f) {
  for (CreatorNode *list : {beforeList, knownList, afterList})
    for (CreatorNode *n = list; n != nullptr; n = n->next)
      if (f(n->creator)) return;
}

// Declared early because TryCandidate calls it, while it reaches TryCandidate through Create and
// Substitute.
Typeface FindTypeface(REF name, INT substitute, Key key);

// Try: a candidate that failed once fails at once until the table is emptied.
Typeface TryCandidate(ROPE candidate) {
  if (SymTab::Fetch(failedTable, candidate).found) return nullptr;
  Typeface t = nullptr;
  // kNoSubstitution keeps a candidate from starting a substitution of its own, which would
  // recurse. The null key means that a substitute need not meet the date or flavor of the original
  // request.
  ZM::Catch([&] { t = FindTypeface(candidate, kNoSubstitution, nullptr); },
            [&](const ZM::Raised &r) {
              const ImagerError::ErrorDesc *e = r.ArgsOf(ImagerError::Error);
              // Only fontNotFound counts as a failed candidate. An unreadable or malformed file
              // ends the search with its own error.
              if (e != nullptr && e->code == ErrorCode::fontNotFound) return ZM::UnwindWith(1);
              return ZM::Reject();
            });
  if (t == nullptr) SymTab::Insert(failedTable, candidate, candidate);
  return t;
}

Typeface Substitute(ROPE name) {
  if (Rope::Match(R("Zenth/ZC1*/*"), name, false)) {
    // Searching from index 8, the "1" of "ZC1", skips the slash at 5. In
    // "Zenth/ZC1-1-1/Helvetica-BoldOblique" the next slash is at 13, so face is
    // "Helvetica-BoldOblique".
    ROPE face = Rope::Substr(name, Rope::Index(name, 8, R("/")) + 1);
    // First round: the same face under each prefix. The requested name can come up again here,
    // because its first failure in Create is not entered in failedTable.
    for (const char *p : kPrefixes)
      if (Typeface t = TryCandidate(Rope::Concat(R(p), face))) return t;
    bool sans = Matches(kSans, face), serif = Matches(kSerif, face);
    bool first = Matches(kPreferredFirst, face);
    static const Patterns kSerifFirst = {"Times", "TimesRoman", "Classic", "Optima"};
    static const Patterns kSerifOther = {"Classic", "Times", "TimesRoman", "Optima"};
    static const Patterns kSansFirst = {"Helvetica", "Modern", "Optima"};
    static const Patterns kSansOther = {"Modern", "Helvetica", "Optima"};
    static const Patterns kFixedFamilies = {"Terminal", "PrintWheel", "Vemba", "Modern"};
    static const Patterns kOtherFamilies = {"Modern", "Optima"};
    // A face that matches both groups counts as sans. "Helvetica-BoldOblique" matches *helve* in
    // kSans and in kPreferredFirst, so it gets kSansFirst: Helvetica, Modern, Optima.
    const Patterns &families = serif && !sans ? (first ? kSerifFirst : kSerifOther)
                               : sans         ? (first ? kSansFirst : kSansOther)
                               : Matches(kFixed, face) ? kFixedFamilies
                                                       : kOtherFamilies;
    // The style is rebuilt in one spelling, so "BoldOblique" becomes "-bold-italic" and the second
    // round asks for names such as "Zenth/ZC1-3-3/Helvetica-bold-italic".
    ROPE style = Rope::Concat(Matches(kBold, face) ? R("-bold") : nullptr,
                              Matches(kItalic, face) ? R("-italic") : nullptr);
    ROPE baseFamily = Rope::Substr(face, 0, Rope::Index(face, 0, R("-")));
    auto tryFamily = [&](ROPE family) -> Typeface {
      for (const char *p : kPrefixes)
        if (Typeface t = TryCandidate(Rope::Cat(R(p), family, style))) return t;
      return nullptr;
    };
    if (Typeface t = tryFamily(baseFamily)) return t;
    // The base family may appear in this list again; its names are then refused from failedTable
    // without asking the creators.
    for (const char *f : families)
      if (Typeface t = tryFamily(R(f))) return t;
  }
  for (List::LIST l = substitutionFonts; l != nullptr; l = l->rest)
    if (Typeface t = TryCandidate(static_cast<ROPE>(l->first))) return t;
  return nullptr;
}

// Where the file kinds looked for a font: " Looked for the files
// ROOT/name.{ext,...} (host files HOST.*)." with the host's names when the
// prefix map or the thread's translation moved them.
ROPE PlacesLookedIn(ROPE name) {
  ROPE dir = FontRoot();
  if (dir == nullptr) return R(" No font directory is set (Imager switch f).");
  if (!SafeFontName(name)) return R(" The name does not lead below the font directory.");
  ROPE extensions = nullptr;
  EachCreator([&](Creator c) {
    if (FileExtensionRep *x = ExtensionData(c))
      extensions = Rope::Cat(extensions, extensions == nullptr ? nullptr : R(","), Lower(x->extension));
    // Returning false visits every creator, since the message is to list all the extensions.
    return false;
  });
  if (extensions == nullptr) return R(" No font file kind is registered.");
  // Must be built as in FileExtensionCreate, or the message would name files that were not tried.
  ROPE base = Rope::Concat(dir, Lower(name));
  ROPE places = Rope::Cat(R(" Looked for the files "), base, R(".{"), extensions, R("}"));
  ROPE host = ImagerSysExtras::HostFileName(base);
  if (host != nullptr && !Rope::Equal(host, base, true)) places = Rope::Cat(places, R(" (host files "), host, R(".*)"));
  return Rope::Concat(places, R("."));
}

Typeface Create(ROPE name, bool substitute, Key key) {
  Typeface result = nullptr;
  // With a key, the creators whose extension equals the flavor's name are asked first. A typeface
  // that does not fit the key is dropped and the walk goes on.
  if (key != nullptr) {
    ROPE flavorName = Atom::GetPName(key->flavor);
    EachCreator([&](Creator c) {
      FileExtensionRep *x = ExtensionData(c);
      if (x == nullptr || !Rope::Equal(x->extension, flavorName, false)) return false;
      Typeface t = c->proc(c, name, false);
      if (t != nullptr && KeyHolds(t, key)) result = t;
      return result != nullptr;
    });
  }
  if (result == nullptr) {
    // Asks every creator, including those passed over above, whose typefaces may still have the
    // key's flavor.
    EachCreator([&](Creator c) {
      Typeface t = c->proc(c, name, false);
      if (t != nullptr && KeyHolds(t, key)) result = t;
      return result != nullptr;
    });
  }
  if (result == nullptr && substitute) result = Substitute(name);
  if (result == nullptr)
    ZM::Raise(ImagerError::Error,
              ImagerError::ErrorDesc{ErrorCode::fontNotFound,
                                     Rope::Cat(R("Unable to find substitute for font \""), name,
                                               R("\"."), PlacesLookedIn(name)),
                                     nullptr});
  return result;
}

void Register(ROPE name, Typeface t) {
  if (name == nullptr) return;
  ZM::MonitorGuard g(lock);
  // Insert leaves an existing entry alone, so the first typeface under a name stays and the name
  // joins aliases only once. One hold of the lock keeps table and aliases in step.
  if (SymTab::Insert(nameTable, name, t)) t->aliases = List::Cons(name, t->aliases);
}

Typeface Registered(ROPE name) {
  SymTab::FetchResult f = SymTab::Fetch(nameTable, name);
  return f.found ? static_cast<Typeface>(f.val) : nullptr;
}

ROPE NameRope(REF name) {
  if (ZM::IsType<Rope::TEXT>(name))
    return Rope::FromRefText(static_cast<Rope::TEXT *>(name), 0, kMaxNameLength);
  return Rope::NarrowRope(name);
}

// The key matters only while a typeface is being created; a name already in the table is answered
// from there.
Typeface FindTypeface(REF nameRef, INT substitute, Key key) {
  start.Ensure();
  ROPE name = NameRope(nameRef);
  Typeface t = Registered(name);
  bool substituted;
  if (t != nullptr) {
    // A hit through an alias still counts as a substitution, so kSubstituteAndWarn warns again on
    // each such call. Case is ignored: the registered name in other letters gives no warning.
    substituted = !Rope::Equal(t->name, name, false);
  } else {
    t = Create(name, substitute != kNoSubstitution, key);
    substituted = !Rope::Equal(t->name, name, false);
    if (!substituted) {
      Register(t->name, t);
    } else {
      // TryCandidate has usually registered the substitute under its own name already; taking that
      // entry keeps both names on one typeface.
      if (Typeface already = t->name != nullptr ? Registered(t->name) : nullptr) t = already;
      else Register(t->name, t);
      // The wanted name becomes an alias, so the next request for it skips the search.
      Register(name, t);
    }
  }
  // Signalled after registration, so the table is filled even if a handler unwinds instead of
  // resuming.
  if (substitute == kSubstituteAndWarn && substituted)
    ZM::RaiseSignal(ImagerError::Warning,
                    ImagerError::ErrorDesc{ErrorCode::fontSubstitution,
                                           Rope::Cat(R("Could not find font \""), name,
                                                     R("\"; substituting \""), t->name, R("\"")),
                                           nullptr});
  return t;
}

// The caller holds the lock. An entry is removed only if it still leads to t, because after a
// flush the name may belong to a newer typeface.
void Unregister(ROPE name, Typeface t) {
  if (name == nullptr) return;
  SymTab::Update(nameTable, name, [&](BOOL found, REF val) -> SymTab::UpdateResult {
    if (found && val == t) return {SymTab::UpdateOperation::delete_, nullptr};
    return {SymTab::UpdateOperation::none, nullptr};
  });
}

// The character table and font box go too, so that fonts made earlier
// answer from the destroyed class for every code.
void Destroy(Typeface t) {
  start.Ensure();
  if (t == nullptr) return;
  // The class is changed before data is cleared, since the old class's procedures may rely on
  // data. The name is kept, so the typeface can still be identified.
  t->class_ = destroyedClass;
  t->data = nullptr;
  t->fontTree = nullptr;
  t->charBits = nullptr;
  t->fontBox = nullptr;
  ZM::MonitorGuard g(lock);
  Unregister(t->name, t);
  for (List::LIST l = t->aliases; l != nullptr; l = l->rest) Unregister(static_cast<ROPE>(l->first), t);
}

// Typefaces that clients hold go on working; later requests make new ones. Creators and
// substitution fonts stay.
void FlushTypefaceCaches() {
  start.Ensure();
  ZM::MonitorGuard g(lock);
  altList = nullptr;
  SymTab::Erase(nameTable);
  SymTab::Erase(failedTable);
}

void SetSubstitutionFont(ROPE name) {
  start.Ensure();
  // The newest font goes in front and is tried before the initial ones.
  substitutionFonts = List::Cons(name, substitutionFonts);
  // The new font may itself have failed earlier as a candidate; without this it would be refused
  // unasked.
  SymTab::Erase(failedTable);
}

// The registry as a test found it (static storage: the collector sees it).
CreatorNode *CopyNodes(CreatorNode *l) {
  // Nodes are copied because RegisterCreator changes them in place, which would otherwise alter
  // the saved lists too.
  CreatorNode *head = nullptr, **p = &head;
  for (; l != nullptr; l = l->next) {
    *p = ZM::New<CreatorNode>();
    (*p)->creator = l->creator;
    (*p)->index = l->index;
    p = &(*p)->next;
  }
  return head;
}
// Holds a single state: a second SaveRegistry overwrites the first.
struct SavedRegistry {
  CreatorNode *before, *known, *after;
  List::LIST substitutionFonts;
} saved;

}  // namespace
}  // namespace ImagerTypefaceImpl

namespace ImagerTypefacePrivate {
// Looks in the table only; no creator is asked and nothing is raised for an unknown name.
ImagerTypeface::Typeface Lookup(ROPE name) {
  ImagerTypefaceImpl::start.Ensure();
  return ImagerTypefaceImpl::Registered(name);
}

void SaveRegistry() {
  using namespace ImagerTypefaceImpl;
  start.Ensure();
  ZM::MonitorGuard g(lock);
  // The font list can be shared uncopied, as SetSubstitutionFont only puts new cells in front of
  // it.
  saved = {CopyNodes(beforeList), CopyNodes(knownList), CopyNodes(afterList), substitutionFonts};
}

void RestoreRegistry() {
  using namespace ImagerTypefaceImpl;
  start.Ensure();
  ZM::MonitorGuard g(lock);
  // Copied once more, so that later registrations leave the saved lists intact and they can be
  // restored again.
  beforeList = CopyNodes(saved.before);
  knownList = CopyNodes(saved.known);
  afterList = CopyNodes(saved.after);
  substitutionFonts = saved.substitutionFonts;
  // The caches are emptied, not brought back, since their typefaces may come from creators that
  // are no longer registered.
  altList = nullptr;
  SymTab::Erase(nameTable);
  SymTab::Erase(failedTable);
}
}  // namespace ImagerTypefacePrivate

void ZM_install_ImagerTypefaceImpl() {
  using namespace ImagerTypefaceImpl;
  ZM::Install m("ImagerTypefaceImpl", &frame, &Body);
  m.Export<ImagerTypeface::Interface>()
      .Proc<&FindTypeface>(ImagerTypeface::FindTypeface)
      .Proc<&SelectAlternateTypefaceMetrics>(ImagerTypeface::SelectAlternateTypefaceMetrics)
      .Proc<&ReverseMetrics>(ImagerTypeface::ReverseMetrics)
      .Proc<&RegisterCreator>(ImagerTypeface::RegisterCreator)
      .Proc<&CreatorFromFileExtension>(ImagerTypeface::CreatorFromFileExtension)
      .Proc<&FlushTypefaceCaches>(ImagerTypeface::FlushTypefaceCaches)
      .Proc<&SetSubstitutionFont>(ImagerTypeface::SetSubstitutionFont)
      .Proc<&Destroy>(ImagerTypeface::Destroy);
  m.Exports({"ImagerTypefacePrivate"});
}
void ZM_run_ImagerTypefaceImpl() { ZM_Start(&ImagerTypefaceImpl::frame); }
