// Fast one-bit mask bitmaps: the special scales (1:1 in the four
// orientations, 2:3 and 4:5 enlargements) resampled cell by cell with table
// driven bit operations, and the general scaler of upright and quarter-turned
// bitmaps with a scale of 1/2 to 4 on each axis.  The module registers
// FixedScale with ImagerFastBits when it starts; the standard MaskBitmap works
// call it first.
//
// Words here are bitmap words as they lie in memory (big-endian); cell
// procedures take word addresses and strides in bytes.
#pragma once

#include "ImagerDevice.h"
#include "ImagerFastBits.h"
#include "Scaled.h"

namespace ImagerFastBits1 {

using Word = uint32_t;
using ImagerDevice::Device;
using ImagerMaskBitmapAdjust::Adjust;
using ImagerSample::SampleMap;
using ImagerTransformation::Transformation;

// Reads one input cell at src, writes one output cell at dst; non-zero
// exactly when the input held a 1 bit.
using CellProc = Word (*)(const Word *src, INT srcBytesPerLine, Word *dst, INT dstBytesPerLine);
// A special-scale procedure; TRUE when the bitmap has been masked.
using SpecialProc = BOOL (*)(Device device, SampleMap bitmap, Transformation m, Adjust adjust);

struct SpecialEntryRep {
  Transformation m;
  SpecialProc proc;
  SpecialEntryRep *next;
  static constexpr const char *kTypeString = "ImagerFastBits1.SpecialEntryRep";
};
using SpecialEntry = SpecialEntryRep *;

// The procedure registered under "FixedScale" (data unused).
BOOL FixedScale(Device device, SampleMap bitmap, Transformation m, REF data);
SpecialEntry RegisterSpecialMaskBitmap(REAL scale, REAL rotation, SpecialProc proc);
// The entries of one form code, newest first.
SpecialEntry Entries(CARD form);

// The registered special procedures.
BOOL MB1to1(Device, SampleMap, Transformation, Adjust);
BOOL MB1to1L(Device, SampleMap, Transformation, Adjust);
BOOL MB1to1R(Device, SampleMap, Transformation, Adjust);
BOOL MB1to1I(Device, SampleMap, Transformation, Adjust);
BOOL FaxyMaskBitmap(Device, SampleMap, Transformation, Adjust);

// The cell driver: the visible part of the bitmap, cell by cell through
// cellProc (NIL: a translation), into one device-space bitmap.
void MaskBitmapHelp(Device device, SampleMap bitmap, Transformation m, INT cellS, INT cellF,
                    CellProc cellProc, Adjust adjust);

// 2 lines of 64 bits to 3 lines of 96; 4 lines of 128 bits to 5 of 160; a
// 32 x 32 block turned by half a turn.
Word ResampleCell2to3(const Word *src, INT srcBytesPerLine, Word *dst, INT dstBytesPerLine);
Word ResampleCell4to5(const Word *src, INT srcBytesPerLine, Word *dst, INT dstBytesPerLine);
Word BlockRotate180(const Word *src, INT srcBytesPerLine, Word *dst, INT dstBytesPerLine);

// Box arithmetic of axis-keeping transformations (components rounded by
// floor(x + 0.5)).
SFVec TransformVec(Transformation m, SFVec v);
SFBox TransformBox(Transformation m, SFBox box, REAL margin);
// The source box whose image covers box.
SFBox InverseTransformBox2(Transformation m, SFBox box);

// The bit tables, built at start and read-only after.  TransTab(l)[x] is the
// byte x scaled to l bits (0..32), right-justified.
const uint8_t *InvertTab();
const uint8_t *CountTab();
const Word *TransTab(INT l);
const uint8_t *ScaleCase();

// The general scaler.
BOOL GeneralMaskBitmap(Device device, SampleMap bitmap, Transformation m, Adjust adjust);
using InnerProc = Rope::ProcRef<void(SampleMap scaled)>;
BOOL GeneralMaskHelp(SampleMap bitmap, SFVec origin, SFVec size, InnerProc inner);
// One line of nWords source words into dst; the OR of the source words.
Word ScaleOneLine(const Word *src, Word *dst, INT nWords, Scaled::Value scale);
// The bits ScaleOneLine writes for nWords words.
INT ScaledLineBits(INT nWords, Scaled::Value scale);
void Combine2to3(const Word *first, Word *middle, const Word *second, INT n);
void Combine2to1(Word *dst, const Word *src, INT n);
void Combine3to2(Word *first, const Word *middle, Word *second, INT n);

// Counters: errors that passed out of FixedScale, crashes of the general
// scaler.
INT ErrorCount();
INT CrashCount();

// Debugging aids, called by nothing in normal operation.  Look arms a capture
// of up to 1000 bitmaps into array (1000 slots, collected) and resets the
// count; SaveIt appends a copy of map (and of m); BreakStore keeps a and b.
void Look(SampleMap *array);
void SaveIt(SampleMap map, Transformation m);
void SaveItRaw(Word *base, INT bytesPerLine, INT sSize, INT fSize);
void BreakStore(REF a, INT b);
INT SavedCount();

}  // namespace ImagerFastBits1

extern "C" void ZM_install_ImagerFastBits1Impl();
extern "C" void ZM_run_ImagerFastBits1Impl();
