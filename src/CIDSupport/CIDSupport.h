// CID-keyed typefaces: a CIDFont of CIDFontType 0 as an Imager typeface
// whose character codes are CIDs.  Its glyph programs are Type 1
// charstrings in the binary data of the CIDFont file, fetched through the
// file's mapping; each glyph belongs to one FDArray entry (a sub-font with
// its own hinting values and subroutines).  A container typeface
// ("CIDContainer") forwards each CID to the Type 1 sub-typeface
// ("CIDSubFont1") of its FDArray entry.
//
//     ImagerTypeface::Font f = CIDSupport::FontFromCID(cidFont, nullptr);  // 0.001 scale
//
// Every CIDMap, subroutine map and charstring read lies inside the mapping:
// entries or data outside it, unsupported widths and empty glyphs are
// absent (Contains FALSE, zero metrics, nothing drawn).
#pragma once

#include "CMapSupport.h"
#include "FileMapper.h"
#include "ImagerTypeface.h"
#include "Morva.h"
#include "Rope.h"
#include "SimplePSParser.h"
#include "Type1Font.h"

namespace CIDSupport {

struct SubFontRep;
using SubFont = SubFontRep *;
struct CIDFontRep;
using CIDFont = CIDFontRep *;

struct SubFontsRep {
  INT count;
  SubFont items[];
  static constexpr const char *kTypeString = "CIDSupport.SubFonts";
};
struct FontsRep {
  INT count;
  ImagerTypeface::Font items[];
  static constexpr const char *kTypeString = "CIDSupport.Fonts";
};

struct CIDDataRep {
  SimplePSParser::Object fontDict;
  FileMapper::Handle file;  // NIL: no glyphs
  SubFontsRep *subFonts;    // one per FDArray entry (NIL entries: not a dictionary)
  SimplePSParser::Object cdevProc;
  INT cidFontType;
  ROPE registry, ordering;
  INT supplement;
  INT uidBase;
  CMapSupport::IntsRep *xuid;
  REAL cidFontVersion;
  INT cidCount;      // CIDs 0 .. cidCount-1
  INT dataOffset;    // file offset of the binary data
  INT cidMapOffset;  // relative to dataOffset
  INT fdBytes;
  INT gdBytes;
  // (Hex) data: the bytes after StartData are hexadecimal text, decoded once
  // on first use into decoded (pointer-free), to which the offsets refer.
  BOOL hexData;
  const uint8_t *decoded;
  CARD decodedLength;
  static constexpr const char *kTypeString = "CIDSupport.CIDDataRep";
};
using CIDData = CIDDataRep *;

struct CIDFontRep {
  ROPE name;
  ImagerTransformation::Transformation fontMatrix;  // NIL: a scale by 0.001
  CMapSupport::CMap cmap;                           // its use matrices apply to the sub-fonts
  FontsRep *subFontFonts;                           // cached sub-typeface fonts
  REAL fontBBox[4];
  CIDData data;
  static constexpr const char *kTypeString = "CIDSupport.CIDFontRep";
};

struct SubFontRep {
  Type1Font::Type1Data type1Data;
  CIDFont cidFont;
  INT fdIndex;
  INT subrMapOffset;  // relative to dataOffset
  INT sdBytes;
  INT subrCount;
  INT lenIV;  // 0..255; 255: not encrypted
  static constexpr const char *kTypeString = "CIDSupport.SubFontRep";
};

using Block = Type1Font::CharStringBlock;
// Called with the mapping held: copy what is needed before returning.
using CharStringAction = Rope::ProcRef<void(INT fdIndex, Block block)>;
using SubrAction = Rope::ProcRef<void(Block block)>;

ImagerTypeface::Font FontFromCID(CIDFont cidFont, CMapSupport::CMap cmap);
CIDFont CIDFromFont(ImagerTypeface::Font font);
CIDFont ComposeFont(ROPE name, CMapSupport::CMap cmap, FontsRep *subFontFonts);
SubFont NewSubFont(CIDFont cidFont);
// Raises ImagerError.Error malformedFont when the record's arrays disagree.
void SetSubFont(SubFont subFont);
ImagerTypeface::Font GetSubFont(ImagerTypeface::Font font, INT index);
SubFont SubFontDataFromFont(ImagerTypeface::Font font);
void FindCharString(CIDFont cidFont, INT cid, CharStringAction action);
void FindSubr(CIDFont cidFont, INT fdIndex, INT subrNumber, SubrAction action);
// The charstring decrypted (lenIV 255: as it is) into a text of its own;
// data NIL when the block is too long or shorter than lenIV.
Type1Font::CharString CharStringFromBlock(Block block, INT lenIV);

FontsRep *NewFonts(INT count);
SubFontsRep *NewSubFonts(INT count);

}  // namespace CIDSupport

extern "C" void ZM_install_CIDSupportImpl();
extern "C" void ZM_run_CIDSupportImpl();
