// Type 1 font programs: the reader (character classes, the table-driven
// lexer, number conversion, the keyword scanner) and eexec decryption.
//
//     Type1Font::Reader r = Type1Font::CreateReader(stream);
//     Atom::ATOM k = Type1Font::GetKeyword(r);     // next name at bracket depth 0
//     Type1Font::BeginEExec(r);                    // after "eexec": decrypt from here on
//     Type1Font::Token t = Type1Font::GetToken(r);  // t.text valid until the next token
//     Type1Font::FreeReader(r);
//
// Syntax and format faults raise Type1Font::Error; the data model's limits
// raise the runtime's bounds and arithmetic faults; end of input inside a
// token raises IO::EndOfStream from the stream.
#pragma once

#include "Atom.h"
#include "IO.h"
#include "ImagerPath.h"
#include "ImagerTransformation.h"
#include "Morva.h"
#include "RefText.h"
#include "Rope.h"

namespace Type1Font {

using Rope::REFTEXT;

// Every syntax or format fault of the reader; no arguments.
inline ZM::Error Error{"Type1Font.Error"};

// The published eexec and charstring key constants.
constexpr uint16_t eexecKey = 55665;
constexpr uint16_t charStringKey = 4330;
constexpr uint16_t decryptC1 = 52845;
constexpr uint16_t decryptC2 = 22719;

enum class TokenKind : CARD { nil = 0, int_ = 1, radix = 2, real = 3, string = 4, name = 5, special = 6 };

struct Token {
  TokenKind kind;
  REFTEXT text;  // the reader's scratch text: valid until the next token
  BOOL literal;
};

enum class Mode : CARD { plain = 0, binary = 1, hex = 2 };

struct ReaderRep {
  IO::STREAM stream;
  REFTEXT text;
  Mode mode;
  uint16_t *key;  // made by BeginEExec
  BOOL putBack;
  CHAR putBackChar;
  static constexpr const char *kTypeString = "Type1Font.ReaderRep";
};
using Reader = ReaderRep *;

// One step of decryption: plain = cipher ^ (key >> 8), then the key moves on
// by the cipher byte.
inline uint8_t Decrypt1(uint16_t *key, uint8_t cipher) {
  uint8_t plain = static_cast<uint8_t>(cipher ^ (*key >> 8));
  *key = static_cast<uint16_t>((cipher + *key) * decryptC1 + decryptC2);
  return plain;
}

Reader CreateReader(IO::STREAM stream);
// Gives the scratch text back; the reader must not be used afterwards.
void FreeReader(Reader reader);

// The next byte: the put-back byte, else the stream's next byte, decrypted
// in the binary and hex modes.
CHAR GetChar(Reader reader);
// One byte of put-back; a second before it is read raises the runtime's
// unnamed error.
void PutBack(Reader reader, CHAR c);
Token GetToken(Reader reader);
// The next name token at bracket depth 0 as an atom; NIL when the first
// other token there is not a name.
Atom::ATOM GetKeyword(Reader reader);
// Switches the reader to decryption and consumes the four lead bytes.
void BeginEExec(Reader reader);

// Reads keywords until one equal to keyword (IO::EndOfStream when none).
void SkipToKeyword(Reader reader, Atom::ATOM keyword);
// The next token as an INT (int or radix token), else Type1Font::Error.
INT GetInt(Reader reader);
// The last int or radix value met at depth 0 before the name keyword (0 if
// none).
INT GetIntBeforeKeyword(Reader reader, Atom::ATOM keyword);
INT GetIntAfterKeyword(Reader reader, Atom::ATOM keyword);

// Number conversion of token texts.
INT IntFromText(const Rope::TEXT *text);
INT RadixFromText(const Rope::TEXT *text);
CARD CardFromText(const Rope::TEXT *text, INT start, INT base);
REAL RealFromText(const Rope::TEXT *text);

// The character class of a byte (0..21).
INT ClassOf(CHAR c);

// ---- the parsed font ----

// The bytes of a charstring, still under charstring encryption.
struct CharStringBlock {
  const uint8_t *base;
  INT start;
  INT count;
};
using CharStringProc = CharStringBlock (*)(REF data);
struct CharString {
  REF data;
  CharStringProc proc;
};

// Counted arrays: the count, then the values.
struct RealArrayRep {
  INT count;
  REAL values[];
  static constexpr const char *kTypeString = "Type1Font.RealArray";
};
using RealArray = RealArrayRep *;
struct EncodingRep {
  Atom::ATOM names[256];  // NIL: no name
  static constexpr const char *kTypeString = "Type1Font.Encoding";
};
using Encoding = EncodingRep *;
// The font matrix: x' = a*x + b*y + c, y' = d*x + e*y + f.
using Matrix = ImagerTransformation::Transformation;

struct Type1DataRep;
using Type1Data = Type1DataRep *;
using CharStringAction = Rope::ProcRef<void(Atom::ATOM name, INT index, CharString cs)>;

struct Type1DataRep {
  REF charStrings;
  INT (*charStringsLength)(Type1Data font);
  void (*charStringsForAll)(Type1Data font, CharStringAction action);
  BOOL (*charStringsKnown)(Type1Data font, Atom::ATOM name, INT index);
  CharString (*charStringsGet)(Type1Data font, Atom::ATOM name, INT index);
  CharString (*subrsGet)(Type1Data font, CARD index);
  Atom::ATOM fontName;
  ROPE version, notice, fullName, familyName, weight;
  REAL italicAngle;
  BOOL isFixedPitch;
  REAL underlinePosition, underlineThickness;
  Encoding encoding;
  Matrix fontMatrix;
  REAL fontBBox[4];
  RealArray weightVector;
  INT paintType, fontType, uniqueID;
  REAL strokeWidth;
  REF metrics2;  // RefTab: glyph name -> four REALs
  RealArray blueValues, otherBlues, familyBlues, familyOtherBlues;
  REAL blueScale, blueShift, blueFuzz, stdHW, stdVW;
  RealArray stemSnapH, stemSnapV;
  BOOL forceBold;
  INT languageGroup, password, lenIV;
  BOOL rndStemUp, cidKeyed;
  static constexpr const char *kTypeString = "Type1Font.Type1DataRep";
};

// The published standard encoding; shared, never to be changed.
extern Encoding StandardEncoding;

// Parses a whole font program; errors pass to the caller.
Type1Data ParseFont(IO::STREAM stream);
struct ParseResult {
  Type1Data font;
  BOOL failed;
};
// The same under a catch of Type1Font::Error, IO::Error and
// IO::EndOfStream: then the record as far as it was filled, failed TRUE.
ParseResult ParseT1Font(IO::STREAM stream);

// The glyph name of a code in the font's encoding or the standard one;
// ".notdef" where there is none.
Atom::ATOM EncodingGet(Type1Data font, INT code);
Atom::ATOM StdEncodingGet(Type1Data font, INT code);

// Value readers of the parse.
ROPE GetString(Reader reader);
Atom::ATOM GetName(Reader reader);
REAL GetReal(Reader reader);
BOOL GetBool(Reader reader);
RealArray GetArray(Reader reader);


// ---- the charstring interpreter ----
//
//     Type1Font::CharResult r = Type1Font::ExecuteChar(font, name, 0, {.moveTo = m, .lineTo = l,
//                                                      .curveTo = c}, {0, 0});
//
// All points handed to the callbacks are absolute (origin included); hint
// positions too.  NIL callbacks drop their events, but moveTo, lineTo and
// curveTo must be given.  Faults of the charstring raise Type1Font::Error;
// with the switch Type1Font.debug on, the runtime's bounds and arithmetic
// faults pass unchanged.

// The seven recorded points of a flex (0 the reference point, 1..6 the two
// curves' points) and its height in device pixels.
using FlexProc = Rope::ProcRef<void(const VEC *points, REAL height)>;
using StemProc = Rope::ProcRef<void(REAL pos, REAL width)>;
using Stem3Proc = Rope::ProcRef<void(REAL p0, REAL w0, REAL p1, REAL w1, REAL p2, REAL w2)>;
using NewHintsProc = Rope::ProcRef<void()>;

struct CharCallbacks {
  ImagerPath::MoveToProc moveTo;
  ImagerPath::LineToProc lineTo;
  ImagerPath::CurveToProc curveTo;
  FlexProc flex;  // NIL: a flex arrives as two curves
  ImagerPath::CloseProc closePath;
  StemProc hstem;
  Stem3Proc hstem3;
  StemProc vstem;
  Stem3Proc vstem3;
  NewHintsProc newHints;
};

struct CharResult {
  VEC sideBearingPoint;
  VEC width;
};

// Elements run per character (numbers and commands, subroutines included)
// before the character is given up as a fault.
constexpr INT maxCharElements = 1 << 20;

// Runs the charstring font->charStringsGet(font, name, index).  A negative
// lenIV of the font is rewritten to 255 (unencrypted).
CharResult ExecuteChar(Type1Data font, Atom::ATOM name, INT index, const CharCallbacks &callbacks,
                       VEC origin);

using NumberAction = Rope::ProcRef<void(INT n)>;
using CommandAction = Rope::ProcRef<void(CARD command)>;
// Decodes a charstring without running it: number for each number, command
// for each command byte, escape for the byte after each escape (12).
void DecodeCharString(CharStringBlock block, INT lenIV, NumberAction number, CommandAction command,
                      CommandAction escape);

// Command names ("rlineto", "seac"...); "Cmd1.%g" or "Cmd2.%g" for an
// unknown byte.
ROPE Cmd1ToRope(CARD command);
ROPE Cmd2ToRope(CARD escape);

}  // namespace Type1Font

void ZM_install_Type1FontImpl();
void ZM_run_Type1FontImpl();
