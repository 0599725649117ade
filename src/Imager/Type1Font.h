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
#include "Type1Cipher.h"
#include "ZMInterfaces.h"

namespace Type1Font {

using Rope::REFTEXT;

// Every syntax or format fault of the reader; no arguments.
inline ZM::Error Error{"Type1Font.Error"};

// The eexec and charstring keys.
constexpr uint16_t eexecKey = Type1Cipher::kEexecKey;
constexpr uint16_t charStringKey = Type1Cipher::kCharStringKey;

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

struct ParseResult {
  Type1Data font;
  BOOL failed;
};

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

// A character's work: the elements it runs (numbers and commands,
// subroutines included) and the path points it makes.  A charstring past
// either bound (a loop of subroutine calls, each adding points) is a faulty
// font, whatever the time and memory it would take; real glyphs stay far
// below both.
constexpr INT maxCharElements = 1 << 16;
constexpr INT maxCharPoints = 1 << 14;

using NumberAction = Rope::ProcRef<void(INT n)>;
using CommandAction = Rope::ProcRef<void(CARD command)>;

}  // namespace Type1Font

// The module's procedures.  Its own code calls them directly; clients call the
// interface Type1Font below, whose slots the module exports.
namespace Type1FontPrivate {

using namespace Type1Font;

// One step of decryption (Type1Cipher's): plain = cipher ^ (key >> 8),
// then the key moves on by the cipher byte.
inline uint8_t Decrypt1(uint16_t *key, uint8_t cipher) { return Type1Cipher::Decrypt(*key, cipher); }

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

// Parses a whole font program; errors pass to the caller.
Type1Data ParseFont(IO::STREAM stream);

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

// Runs the charstring font->charStringsGet(font, name, index).  A negative
// lenIV of the font is rewritten to 255 (unencrypted).
CharResult ExecuteChar(Type1Data font, Atom::ATOM name, INT index, const CharCallbacks &callbacks,
                       VEC origin);

// Decodes a charstring without running it: number for each number, command
// for each command byte, escape for the byte after each escape (12).
void DecodeCharString(CharStringBlock block, INT lenIV, NumberAction number, CommandAction command,
                      CommandAction escape);

// Command names ("rlineto", "seac"...); "Cmd1.%g" or "Cmd2.%g" for an
// unknown byte.
ROPE Cmd1ToRope(CARD command);

ROPE Cmd2ToRope(CARD escape);

}  // namespace Type1FontPrivate

// The reader's inner procedures and the parse's value readers are called
// directly.
namespace Type1Font {
using Type1FontPrivate::CreateReader;
using Type1FontPrivate::FreeReader;
using Type1FontPrivate::SkipToKeyword;
using Type1FontPrivate::GetInt;
using Type1FontPrivate::GetIntBeforeKeyword;
using Type1FontPrivate::GetIntAfterKeyword;
using Type1FontPrivate::IntFromText;
using Type1FontPrivate::RadixFromText;
using Type1FontPrivate::CardFromText;
using Type1FontPrivate::RealFromText;
using Type1FontPrivate::ClassOf;
using Type1FontPrivate::EncodingGet;
using Type1FontPrivate::StdEncodingGet;
using Type1FontPrivate::GetString;
using Type1FontPrivate::GetName;
using Type1FontPrivate::GetReal;
using Type1FontPrivate::GetBool;
using Type1FontPrivate::GetArray;
using Type1FontPrivate::Cmd1ToRope;
using Type1FontPrivate::Cmd2ToRope;
}  // namespace Type1Font

// Slot 6 is not exported by this module; slots 8 and 9 hold the addresses of
// the variables StandardEncoding and Error.
#define ZM_SLOTS_Type1Font(P)                                                                     \
  P(Decrypt1, uint8_t(uint16_t * key, uint8_t cipher))                                             \
  P(GetChar, CHAR(Type1Font::Reader reader))                                                       \
  P(PutBack, void(Type1Font::Reader reader, CHAR c))                                               \
  P(GetToken, Type1Font::Token(Type1Font::Reader reader))                                          \
  P(GetKeyword, Atom::ATOM(Type1Font::Reader reader))                                              \
  P(BeginEExec, void(Type1Font::Reader reader))                                                    \
  P(Slot6, void())                                                                                 \
  P(DecodeCharString, void(Type1Font::CharStringBlock block, INT lenIV, Type1Font::NumberAction number, \
                           Type1Font::CommandAction command, Type1Font::CommandAction escape))     \
  P(StandardEncodingVariable, void())                                                              \
  P(ErrorVariable, void())                                                                         \
  P(ExecuteChar, Type1Font::CharResult(Type1Font::Type1Data font, Atom::ATOM name, INT index,      \
                                       const Type1Font::CharCallbacks &callbacks, VEC origin))      \
  P(ParseFont, Type1Font::Type1Data(IO::STREAM stream))                                            \
  P(ParseT1Font, Type1Font::ParseResult(IO::STREAM stream))
ZM_INTERFACE(Type1Font, ZM_SLOTS_Type1Font)

#define ZM_SLOTS_Type1FontExtras(P) P(ParseT1Font, Type1Font::ParseResult(IO::STREAM stream))
ZM_INTERFACE(Type1FontExtras, ZM_SLOTS_Type1FontExtras)

namespace Type1Font {
// An importer's declaration of the procedure slots it may call (slots 8 and
// 9 are variables, slot 6 stays unbound).
inline void ImportProcedures() {
  ZM_InterfaceRecord *r =
      ZM::detail::ImportRecord(Interface::kName, Interface::kTypeString, Interface::kSlotCount, false);
  ZM::ImportSlot(r, Decrypt1);
  ZM::ImportSlot(r, GetChar);
  ZM::ImportSlot(r, PutBack);
  ZM::ImportSlot(r, GetToken);
  ZM::ImportSlot(r, GetKeyword);
  ZM::ImportSlot(r, BeginEExec);
  ZM::ImportSlot(r, DecodeCharString);
  ZM::ImportSlot(r, ExecuteChar);
  ZM::ImportSlot(r, ParseFont);
  ZM::ImportSlot(r, ParseT1Font);
}
}  // namespace Type1Font

void ZM_install_Type1FontImpl();
void ZM_run_Type1FontImpl();
