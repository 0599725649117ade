// The master writer: drawing done through an Imager context of the writer's
// own class becomes the tokens of an Interpress master.  A client makes a
// writer on a file or a stream, may declare fonts, colours, colour operators,
// pixel arrays and identifiers for the preamble, then writes pages:
//
//     Ref w = ImagerInterpress::Create(R("page.ip"));   // "Interpress/Zenth/3.0 "
//     ImagerInterpress::DoPage(w, [&](Imager::Context c) { Imager::MaskRectangle(c, r); });
//     ImagerInterpress::Close(w);
//
// Objects a page needs (fonts, colours, pixel arrays, colour operators) are
// built in the master once and kept in the Interpress frame (50 elements,
// compared by identity).  Version-2 masters (any header not matching
// "Interpress/Zenth/3.*") approximate: curves as lines, no clips, sampled
// colours as a middle gray, closed and dashed strokes as open strokes.
// Errors are Imager.Error with a code and an explanation.
#pragma once

#include "IO.h"
#include "Imager.h"
#include "ImagerColor.h"
#include "ImagerFont.h"
#include "ImagerPixelArray.h"
#include "ImagerTransformation.h"
#include "Morva.h"
#include "Rope.h"

namespace ImagerInterpress {

struct WriterStateRep;
using WriterState = WriterStateRep *;

struct InterpressWriterRep {
  INT pageCount;          // 0 before a complete master's first page; a fragment starts at FIRST(INT)
  BOOL withInstructions;  // made with a printing-instructions body
  BOOL preambleStarted;   // with instructions: `}` BEGIN `{` written
  Imager::Context context;
  WriterState state;
  static constexpr const char *kTypeString = "ImagerInterpress.InterpressWriterRep";
};
using Ref = InterpressWriterRep *;

using PageAction = Rope::ProcRef<void(Imager::Context context)>;

// The most samples a line of a packed pixel vector holds (its header gives
// the count in 16 bits).  A pixel array that goes out packed (one bit a
// sample without a compressed form, which holds lines of at most 32760, or
// several samples a pixel interleaved) with longer lines is refused with
// code illegalArguments.  Pixel vectors, large vectors and the codes of a
// long string whose data outgrow a long sequence (16777215 bytes) run on in
// continued sequences of 8 MiB.
constexpr INT kMaxPackedScanLength = 65535;

// header NIL: "Interpress/Zenth/3.0 ".  A file that cannot be opened raises
// code 6 (ioError).
Ref Create(ROPE fileName, ROPE header = nullptr);
// A complete master on stream; header NIL writes no header (version 2).
Ref CreateFromStream(IO::STREAM stream, ROPE header);
void DeclareFont(Ref self, ImagerFont::Font font);
void DeclareColor(Ref self, ImagerColor::Color color);
void DeclarePixelArray(Ref self, ImagerPixelArray::PixelArray pa);
void DeclareColorOperator(Ref self, ImagerColor::ColorOperator op);
void DoPage(Ref self, PageAction action, REAL scale = 1.0f);
// Finish, then close the stream.
void Close(Ref self);
// Gives the master up unfinished: its stream is closed with abort, so a
// file being created is abandoned and the file it was to replace stays.
void Abandon(Ref self);
// Closes an unfinished preamble and writes END; the stream stays open.
void Finish(Ref self);
// Leaves the font's description vector (masks, metrics, the substitute
// character) at the current place, whatever its typeface's name: written
// alone into a preamble it makes a font file ("fis") that FINDFONT reads.
// Version 3 only (code 103 otherwise).
void PushFontDescription(WriterState state, ImagerFont::Font font);

}  // namespace ImagerInterpress

namespace ImagerInterpressBackdoor {

using ImagerInterpress::Ref;

// The eight element procedures of a vector being written; each call adds one
// element.
struct VectorElements;
using VectorGenerator = Rope::ProcRef<void(const VectorElements &put)>;
struct VectorElements {
  Rope::ProcRef<void(Atom::ATOM atom)> putIdentifier;
  Rope::ProcRef<void(ROPE rope)> putString;
  Rope::ProcRef<void(INT n)> putInt;
  Rope::ProcRef<void(REAL r)> putReal;
  Rope::ProcRef<void(INT numerator, INT denominator)> putRational;
  Rope::ProcRef<void(ImagerTransformation::Transformation m)> putTransformation;
  Rope::ProcRef<void(VectorGenerator generator)> putVector;
  Rope::ProcRef<void(ImagerInterpress::PageAction action)> putImageOp;
};

// Begins a page and answers the writer's context.
Imager::Context GetContext(Ref self);
// Ends the page; begins the next unless last (other is ignored).
void NewPage(Ref self, REF other, BOOL last);
// A fragment: header, BEGIN, whatever is pushed, END (no preamble braces).
Ref CreateFragmentFromStream(IO::STREAM stream, ROPE header);
void DeclareIdentifier(Ref self, Atom::ATOM atom);
Ref CreateWithInstructions(ROPE fileName, ROPE header = nullptr);
Ref CreateFromStreamWithInstructions(IO::STREAM stream, ROPE header);
void StartPreamble(Ref self);
void PushInt(Ref self, INT n);
void PushReal(Ref self, REAL r);
void PushRational(Ref self, INT numerator, INT denominator);
void PushIdentifier(Ref self, Atom::ATOM atom);
void PushString(Ref self, ROPE rope);
// Code 85 (invalidOperationSequence) inside another PushVector or after
// pages have begun.
void PushVector(Ref self, VectorGenerator generator);
void PushMakeVec(Ref self, INT n);
void PushPixelArray(Ref self, ImagerPixelArray::PixelArray pa);
void PushColorOperator(Ref self, ImagerColor::ColorOperator op);
IO::STREAM StreamFromRef(Ref self);

// Writes the transformation's construction (rotations, scales, translation,
// CONCATs; the identity as 1 SCALE).
void PutTransformation(IO::STREAM stream, ImagerTransformation::Transformation m);

}  // namespace ImagerInterpressBackdoor

extern "C" void ZM_install_ImagerInterpressImpl();
extern "C" void ZM_run_ImagerInterpressImpl();
