// The font machinery's shared procedures (interface PS2FontPrivate): lazy
// font dictionaries, font objects (FIDs), scaled fonts and their cache,
// composite fonts and show-string scanning, validation and definition of
// font dictionaries, and the Font category's registration of fonts.
//
// A lazy font dictionary is an ordinary dictionary object whose DictRep is
// of kind 1: its LazyFontRep holds a few local entries and a reduce
// procedure that makes the real dictionary.  Get and Put answer from the
// local entries and reduce when they must, but never replace the body;
// every dictionary operation of the language core materialises it in place
// (PS2Interpreter::DictBody), after which it is an ordinary dictionary.
//
//     PS2Object f = PS2FontPrivate::MakeFont(root, font, ImagerTransformation::Scale(12));
//     PS2Object fid = PS2FontPrivate::Get(f, Text("FID"));   // no reduction
#pragma once

#include "ImagerFont.h"
#include "ImagerTransformation.h"
#include "PS2Debug.h"
#include "PS2Graphics.h"
#include "PS2Interpreter.h"
#include "PS2Types.h"
#include "Type1Font.h"

namespace PS2FontPrivate {

using PS2Types::PS2Object;
using PS2Types::PS2Root;
using ImagerTransformation::Transformation;

// ---- font objects ----
// The record of a FID (a font object: type 9, global, literal): the
// encoding kind (0 own encoding, 1 StandardEncoding, 2 none), the Encoding
// array or nil, and the Imager font (NIL once the FID is dead).
struct FontRecordRep {
  CARD kind;
  PS2Object encoding;
  ImagerFont::Font font;
  static constexpr const char *kTypeString = "PS2FontPrivate.FontRecordRep";
};
using FontRecord = FontRecordRep *;
// The record of a font object, NIL for anything else.
FontRecord RecordOf(PS2Object fid);

// ---- lazy font dictionaries ----
struct LazyFontRep;
using LazyFont = LazyFontRep *;
// Answers the real dictionary, or nil after rewriting the representation
// (the caller then looks again).
using ReduceProc = PS2Object (*)(LazyFont rep);
using ComputeProc = PS2Object (*)(LazyFont rep);

enum : CARD { kPlain = 0, kComputed = 1 };
enum : CARD { kPrimary = 0, kCopy = 1 };

struct LocalEntryRep {
  Rope::REFTEXT key;
  CARD kind;
  PS2Object value;    // plain entries; nil stands for "no value here"
  ComputeProc proc;   // computed entries
  LocalEntryRep *next;
  static constexpr const char *kTypeString = "PS2FontPrivate.LocalEntryRep";
};
using LocalEntry = LocalEntryRep *;

struct LazyFontRep {
  ROPE name;           // for trace notes
  PS2Root root;        // the back-door root the reductions run against
  LocalEntry entries;  // newest first
  CARD state;          // kPrimary or kCopy
  // Primary:
  ReduceProc reduce;
  PS2Object result;
  WORD data;
  // Copy:
  LazyFontRep *parent;
  CARD rewrites;       // representations installed in place by reductions
  static constexpr const char *kTypeString = "PS2FontPrivate.LazyFontRep";
};

struct ReduceSpec {
  ReduceProc reduce;
  PS2Object result;
  WORD data;
};

// An evaluated entry (a key and its value), for PutAll.
struct EntryRep {
  Rope::REFTEXT key;
  PS2Object value;
  EntryRep *next;
  static constexpr const char *kTypeString = "PS2FontPrivate.EntryRep";
};
using Entry = EntryRep *;

PS2Object LocalGet(LazyFont rep, const Rope::TEXT *key);
void LocalPut(LazyFont rep, Rope::REFTEXT key, CARD kind, PS2Object value, ComputeProc proc = nullptr);
void LocalPutAll(LazyFont rep, LocalEntry entries);
PS2Object Create(PS2Root root, ROPE name, ReduceSpec spec, LocalEntry entries);
PS2Object Get(PS2Object dict, const Rope::TEXT *key);
PS2Object Get(PS2Object dict, const PS2Interpreter::HashedText &key);
void Put(PS2Root root, PS2Object dict, Rope::REFTEXT key, PS2Object value);
void PutAll(PS2Root root, PS2Object dict, Entry entries);
PS2Object Freeze(PS2Root root, ROPE name, ReduceProc reduce, WORD data);
// The representation of a lazy dictionary; NIL for a real one.
LazyFont LazyRepOf(PS2Object dict);
bool IsLazy(PS2Object dict);
// A new lazy dictionary object (global, literal, read-only) for rep.
PS2Object New(LazyFont rep);
LazyFont LocalCopy(LazyFont rep);
// The back-door root of an instance (its companion), in global mode.
PS2Root GetBackDoorRoot(PS2Root root);

// ---- font creation and scaling ----
PS2Object CreateFont(PS2Root root, PS2Object fontName, INT fontType, ReduceProc reduce, WORD data);
PS2Object MakeFont(PS2Root root, PS2Object font, Transformation m);
INT GetFontType(PS2Object font);
bool IsCIDFont(PS2Object font);
void Message(PS2Object font, ROPE text);
// Trace notes of the font machinery (the shell's PS2DebugWarn sets them).
inline bool TraceFonts() { return PS2Debug::fontWarnings.load(std::memory_order_relaxed); }

// The scaled-font cache of an instance (probes, hits, entries ever made).
struct CacheStats {
  CARD probes, hits, length;
};
CacheStats ScaleFontCacheStats(PS2Root root);
// A fresh, empty cache for an instance.
void NewScaleFontCache(PS2Root root);
// Tests replace the bucket hash (addresses differ between runs); NIL: the
// standard hash.
using ScaleFontHashProc = CARD (*)(PS2Object font, Transformation m);
void SetScaleFontHash(ScaleFontHashProc hash);
// Removes the cache entries whose font's FID is dead.
void PruneScaleFontCache(PS2Root root);

// ---- composite fonts ----
struct CompositeNodeRep;
using CompositeNode = CompositeNodeRep *;
struct Type0DataRep {
  PS2Root root;
  CompositeNode node;
  static constexpr const char *kTypeString = "PS2FontPrivate.Type0DataRep";
};
using Type0Data = Type0DataRep *;
Type0Data DataOfType0Font(PS2Root root, PS2Object font);
PS2Object CreateType0Font(PS2Root root, PS2Object font);
// Cuts a show string into runs of one leaf font each (run: the bytes and
// their code base) or single glyphs of CID-keyed leaves (glyph).
using RunProc = Rope::ProcRef<void(PS2Object string, INT codeBase)>;
using GlyphProc = Rope::ProcRef<void(PS2Object string, INT cid, PS2Object glyphName, INT codeBase)>;
// The font-extra record of the graphics state (made by cshow): the font, the
// one character code it stands for, and the glyph it shows.
struct FontExtraRep {
  PS2Object font;
  CARD code;
  PS2Object glyphName;
  INT cid;
  INT offset;
  static constexpr const char *kTypeString = "PS2FontPrivate.FontExtraRep";
};
// Consecutive CIDs of one CID-keyed leaf (made current), in order, for
// callers that show them all alike; without it each goes to the glyph
// procedure.
using CIDsProc = Rope::ProcRef<void(const INT *cids, CARD count)>;
void ScanString(PS2Graphics::GraphicsHandle h, PS2Object string, RunProc run, GlyphProc glyph,
                const CIDsProc *cids = nullptr);
// The descendants of a composite font scaled by m (composite ones through
// MakeFont), into target or a new array.
PS2Object ScaleFDepVector(PS2Root root, PS2Object fdep, Transformation m, PS2Object target = PS2Object{});

// ---- validation and definition ----
bool SameFont(PS2Object a, PS2Object b);
PS2Object NewFont(CARD kind, PS2Object encoding, ImagerFont::Font font);
PS2Object FontCreate(PS2Root root, ImagerFont::Font font, PS2Object dict);
PS2Object Validate(PS2Object dict, const char *key);
PS2Object MakeDefinedFont(PS2Root root, PS2Object dict);
bool ValidFontDict(PS2Root root, PS2Object dict);
bool DefinedFontDict(PS2Object dict);
void TranslateFontType(PS2Root root, PS2Object dict);

// ---- registration (the Font category) ----
extern const char *const fontNamePrefix;  // "zenth/ps/"
PS2Object AddNewFont(PS2Root root, PS2Object key, PS2Object font, bool defined);
// The registered font of a key, nil when none.
PS2Object LookupFont(PS2Root root, PS2Object key);
// Tracks a font made defined in local mode until its save level is restored.
void TrackNewFont(PS2Root root, PS2Object font);
// The number of fonts defined in an instance (MakeDefinedFont counts them,
// and so does the definition of a CIDFont through CountDefinedFont).
CARD DefinedFontCount(PS2Root root);
void CountDefinedFont(PS2Root root);

// ---- fonts found outside VM ----
// The lazy dictionary of an Imager font found under a name.
PS2Object CreateImagerFont(PS2Root root, PS2Object name, ImagerFont::Font font);
// Gives a primary lazy font the entries show needs and the reduce procedure.
void ImagerState(LazyFont rep, PS2Object fid, PS2Object fontMatrix, PS2Object paintType, ReduceProc reduce);
// The full dictionary of an Imager font shown under m, with the FID given.
PS2Object FontDictFromImagerFont(PS2Root root, ImagerFont::Font font, Transformation m, PS2Object fid);
void SetFontBBoxFromImagerFont(PS2Root root, PS2Object dict, ImagerFont::Font font, Transformation m);
PS2Object EncodingFromType1Data(PS2Root root, Type1Font::Type1Data data);
using MakeDictProc = Rope::ProcRef<PS2Object(PS2Root root, PS2Object name, ImagerFont::Font font)>;
// The font the Imager's name space holds under prefix and key (a plain
// name or string), made a dictionary by make; nil when there is none.
PS2Object FindType1Font(PS2Root root, const char *prefix, PS2Object key, MakeDictProc make, bool substitute);
PS2Object ZenthFontLookup(PS2Root root, const char *prefix, PS2Object key, bool substitute);
// Whether ZenthFontLookup finds a font (its errors, without making the dictionary).
bool ZenthFontExists(PS2Root root, const char *prefix, PS2Object key);
// The font a font file under the font root defines (the key's file, tried
// again in lower case); nil when there is none.
PS2Object PSFontLookup(PS2Root root, const char *prefix, PS2Object key);
// Gives a primary lazy font the entries of an Imager font found for name
// (answers nil), or answers the real dictionary of a font without Type 1
// data.
PS2Object ReduceToImagerState(LazyFont rep, PS2Object name, ImagerFont::Font font);
// A name unchanged, a string as the name of its bytes; nil for anything else.
PS2Object NameFromStringOrName(PS2Root root, PS2Object key);
// Whether root is a companion (back-door) root: its systemdict holds
// normal$systemdict.
bool IsBackDoorRoot(PS2Root root);
// The body of the lazy font operators: pops a name and pushes the font
// registered under it, or registers and pushes a new lazy font of fontType
// (negative: none) whose reduce procedure is reduce; message is its trace.
void FontLookup(PS2Root root, ReduceProc reduce, INT fontType, const char *message);
// Registers type1fontlookup, type0fontlookup and lazyfindfont in an instance.
void InitializeFontPrivate(PS2Root root);
// Registers, ahead of the file-extension kinds, the Imager typeface creator
// of the name space: "zenth/ps/" and a plain font name (prefix in any case)
// is the Type 1 program ROOT/zenth/ps/NAME, made a "PS2Type1Font" typeface.
void RegisterType1Creator();

// ---- small helpers ----
// [a b c d tx ty] as a transformation; NIL unless six numbers (typecheck
// for a non-number element).
Transformation MatrixFromArray(PS2Object array);
// The six-element array of a transformation in the current VM.
PS2Object ArrayFromMatrix(PS2Root root, Transformation m);

}  // namespace PS2FontPrivate
