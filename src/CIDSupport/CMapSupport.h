// CMap tables: which byte sequences of a shown string are character codes
// (the code space) and what each code stands for (a CID, another code, a
// glyph name or a notdef CID), possibly in one of several component fonts.
//
//     CMapSupport::CMap m = CMapSupport::BeginCMap();
//     CMapSupport::AddCodeRange(m, {1, 0x00000000}, {1, 0x80000000});
//     CMapSupport::AddCIDTrans(m, {2, 0x81400000}, {2, 0x817E0000}, 633);
//     CMapSupport::Translation t = CMapSupport::Lookup(m, {2, 0x81410000});  // cid 634
//
// Entries are put at the head of their lists and never removed; a code takes
// the newest translation that contains it.  A CMap that uses another shares
// its tables (new entries go in front), so its own entries come first, then
// those of the CMap it uses, then the notdef ranges.  Failures raise Error
// with a message.
#pragma once

#include <atomic>

#include "ImagerTransformation.h"
#include "Morva.h"
#include "Rope.h"
#include "SimplePSParser.h"

namespace CMapSupport {

// A code: its length in bytes (1..4) and its bytes left-aligned in a word,
// the first byte in the top byte, unused low bytes 0.
struct Code {
  INT length;
  CARD bytes;
};

struct CodeRange {
  INT length;
  CARD lo, hi;  // left-aligned; hi's unused low bytes 255
};

enum class Kind : CARD { cid = 0, code = 1, glyph = 2, notDef = 3, incomplete = 4, invalid = 5 };

// The kind word holds the font number in its high and the kind in its low 16
// bits.  cid and notDef: value = the CID; code: value = the length of the
// destination, bytes = its bytes left-aligned (a destination of more than
// four bytes, as ToUnicode CMaps have, is the string in glyph, its first four
// bytes in bytes); glyph: glyph = a name or an array of names.
struct Translation {
  CARD kindWord;
  CARD value;
  CARD bytes;
  SimplePSParser::Object glyph;
};
inline Kind KindOf(const Translation &t) { return static_cast<Kind>(t.kindWord & 0xFFFF); }
inline CARD FontOf(const Translation &t) { return t.kindWord >> 16; }

struct EntryRep;
struct IndexRep;
// A translation entry (also a notdef node, and a code-space node with the
// translation unused).
struct EntryRep {
  CodeRange range;
  Translation translation;
  EntryRep *next;
  // The look-up index of this entry and the entries after it (made by a
  // look-up that walked a long chain); NIL until then.
  std::atomic<IndexRep *> index;
  static constexpr const char *kTypeString = "CMapSupport.EntryRep";
};

struct CMapTableRep {
  INT longest;  // the longest code length of any range added
  EntryRep *codeSpace;
  EntryRep *notDefs;
  EntryRep *chains[256];  // by the code's first byte
  static constexpr const char *kTypeString = "CMapSupport.CMapTableRep";
};

// An array of transformations (entries may be NIL) or of parser objects.
struct TransformationsRep {
  INT count;
  ImagerTransformation::Transformation items[];
  static constexpr const char *kTypeString = "CMapSupport.Transformations";
};
struct ObjectsRep {
  INT count;
  SimplePSParser::Object items[];
  static constexpr const char *kTypeString = "CMapSupport.Objects";
};
struct IntsRep {
  INT count;
  INT items[];
  static constexpr const char *kTypeString = "CMapSupport.Ints";
};

struct CMapRep;
using CMap = CMapRep *;
struct CMapRep {
  CMapTableRep *table;
  CMap usedCMap;
  SimplePSParser::Object name;
  REAL version;
  INT cmapType;
  SimplePSParser::Object systemInfo;
  IntsRep *xuid;
  INT uidOffset;
  INT wMode;
  INT componentCount;
  ObjectsRep *components;
  TransformationsRep *matrices;
  BOOL checkRanges;
  BOOL rearranged;
  CARD currentFont;
  INT currentMatrix;
  static constexpr const char *kTypeString = "CMapSupport.CMapRep";
};

struct ErrorArgs {
  ROPE message;
};
inline ZM::ErrorOf<ErrorArgs> Error{"CMapSupport.Error"};

// Fewer than this many entries walked from a chain's head before a look-up
// makes an index of the chain.
constexpr INT kIndexAfter = 32;

CMap BeginCMap();
void EndCMap(CMap cmap);
CMap BeginRearranged(SimplePSParser::Object name, ObjectsRep *components);
void EndRearranged(CMap cmap);
void AddCodeRange(CMap cmap, Code lo, Code hi);
void AddCIDTrans(CMap cmap, Code lo, Code hi, INT cid);
void AddCodeTrans(CMap cmap, Code lo, Code hi, Code dst);
// A destination string of any length (more than four bytes included).
void AddLongCodeTrans(CMap cmap, Code lo, Code hi, SimplePSParser::Object dst);
void AddGlyphTrans(CMap cmap, Code lo, Code hi, SimplePSParser::Object glyph);
void AddNotDef(CMap cmap, Code lo, Code hi, INT cid);
void UseCMap(CMap cmap, CMap used);
void UseFont(CMap cmap, CARD n);
void BeginUseMatrix(CMap cmap, CARD n);
void EndUseMatrix(CMap cmap, ImagerTransformation::Transformation m);
Translation Lookup(CMap cmap, Code code);
Translation LookupAlt(CMap cmap, Code code);

ObjectsRep *NewObjects(INT count);
IntsRep *NewInts(INT count);

}  // namespace CMapSupport

extern "C" void ZM_install_CMapSupportImpl();
extern "C" void ZM_run_CMapSupportImpl();
