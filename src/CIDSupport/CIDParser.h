// The reader of CIDFont and CMap resource files, without the PostScript
// interpreter: tokens of the simple parser evaluated by a small stack
// machine that knows the operators such files use (dictionary and array
// basics, findresource/defineresource for the CIDInit procedure set, the
// CMap construction operators, StartData).
//
//     CIDParser::Handle h = CIDParser::FromFile(Rope::FromCString("/fonts/x.cmap"));
//     INT kind = CIDParser::Parse(h);  // 2 a CMap (h->cmap), 1 a CIDFont (h->cidFont), 0 neither
//     CIDParser::Close(h);
//
// A CMap that uses another gets it from the handle's findResource procedure
// or, without one, from its CMap loader (LoadCMapFromDirectory reads
// <dir>/<Name>.cmap), at most five levels deep.  Evaluation errors raise
// Error with code 4 ("other") and a composed message; syntax errors of the
// text end Parse quietly with what was complete by then.  A CIDFont's glyph
// data stays in the file, read later through its own mapped-file handle.
#pragma once

#include "CIDSupport.h"
#include "CMapSupport.h"
#include "IO.h"
#include "ImagerTransformation.h"
#include "Morva.h"
#include "Rope.h"
#include "SimplePSParser.h"

namespace CIDParser {

using SimplePSParser::Object;

enum ErrorCode : INT { ok = 0, missing = 1, typeCheck = 2, rangeCheck = 3, other = 4 };
struct ErrorArgs {
  INT code;
  ROPE message;     // the key or message concerned (NIL: none)
  BOOL composed;    // raised by Parse: the message is whole (a used CMap's error passes unchanged)
};
inline ZM::ErrorOf<ErrorArgs> Error{"CIDParser.Error"};
// "ok", "missing", "typeCheck", "rangeCheck", "other"; "??" for others.
const char *CodeName(INT code);

struct HandleRep;
using Handle = HandleRep *;
using FindResourceProc = Object (*)(Handle h, Object category, Object key);
using DefineResourceProc = Object (*)(Handle h, Object category, Object key, Object instance);
// The CMap a usecmap names, read at the given depth (1 for the CMaps a top
// file uses); NIL when there is none.
using CMapLoader = CMapSupport::CMap (*)(REF loaderData, Object name, INT depth);

struct EvalStateRep;
struct HandleRep {
  IO::STREAM stream;  // NIL after Close
  IO::STREAM debug;   // when set, every token and the final error are written to it
  ROPE fileName;      // full name of the file behind stream, for the CIDFont data
  SimplePSParser::Handle parser;
  BOOL twoByteCodes;
  BOOL checkRanges;
  CIDSupport::CIDFont cidFont;
  CMapSupport::CMap cmap;
  FindResourceProc findResource;
  DefineResourceProc defineResource;
  EvalStateRep *evalState;
  CMapLoader cmapLoader;
  REF loaderData;
  INT depth;  // of this file in a usecmap chain (0: the top)
  static constexpr const char *kTypeString = "CIDParser.HandleRep";
};

// Deeper usecmap chains than this are refused.
constexpr INT kMaxUseDepth = 5;

Handle FromFile(ROPE name);
Handle FromStream(IO::STREAM stream);
void Close(Handle h);
INT Parse(Handle h);
// The dictionary current when endcmap or StartData ran (NIL before).
Object ResourceDictOf(Handle h);

// A loader over a directory of CMap files named <Name>.cmap; loaderData is
// the directory as a ROPE ending in "/".  Names holding "/" or starting with
// "." find nothing.
CMapSupport::CMap LoadCMapFromDirectory(REF loaderData, Object name, INT depth);

// ---- the CIDFont dictionary reader and its entry readers ----

CIDSupport::CIDFont CIDFromDict(EvalStateRep *state, Object dict);
// The same for a dictionary whose binary data starts at dataOffset.
CIDSupport::CIDFont CIDFromDictAt(Object dict, INT dataOffset);
INT IntFromEntry(Object dict, const char *key, INT dflt);
REAL RealFromEntry(Object dict, const char *key, REAL dflt);
Type1Font::RealArray RealArrayFromEntry(Object dict, const char *key, Type1Font::RealArray dflt);
REAL RealFromObject(Object o, const char *key);
ImagerTransformation::Transformation MatrixFromArray(Object array, const char *key);
CMapSupport::IntsRep *GetXUID(Object dict, const char *key);
ROPE RopeFromString(Object s);

}  // namespace CIDParser

extern "C" void ZM_install_CIDParserImpl();
extern "C" void ZM_run_CIDParserImpl();
