// Between the files of module SaveFormRegister (the five decomposers of
// saved forms: SaveFormBC, SaveMaskBC, SaveFormG4, SaveMaskG4 and
// UnderForm) and its tests: the job's state, the file helpers, the planes
// and the PostScript files of a stored page, and the overlay.
#pragma once

#include "BasicTime.h"
#include "CCITTFaxCompress.h"
#include "DecomposerRegistry.h"
#include "IO.h"
#include "Imager.h"
#include "List.h"
#include "ImagerPixel.h"
#include "ImagerSample.h"
#include "Morva.h"
#include "Rope.h"

namespace SaveFormRegister {

using DecomposerRegistry::Decomposer;
using DecomposerRegistry::DecomposerInstance;
using DecomposerRegistry::DecomposerJob;
using DecomposerRegistry::PageStatus;
using ImagerPixel::PixelMap;
using ImagerSample::SampleMap;
using Rope::ROPE;

struct SaveFormStateRep;
using SaveFormState = SaveFormStateRep *;
using StateProc = void (*)(SaveFormState state);

// The module settings (SaveForm.defaults).
struct Settings {
  INT debug = 0;
  INT version = 2;
  ROPE prefix = nullptr;  // the forms directory, a system name
  INT minFree = 2097152;
};
Settings &CurrentSettings();

constexpr INT kTiffHeaderArea = 300;
// The most pages a form description may count; a larger count is a damaged
// or forged description.
constexpr INT kMaxFormPages = 100000;

struct SaveFormStateRep {
  DecomposerInstance inner;
  Decomposer innerDecomposer;
  DecomposerJob job;
  Imager::Context context;
  SampleMap sampleMap;
  PixelMap pixelMap;
  REF target;  // what a pass fills, the savers write and the overlay reads
  INT pageWidth, pageHeight;
  SFBox pageBox;
  INT orientation;
  ROPE formName;
  INT pageNumber;
  INT cycleForms;
  BOOL mask;
  INT loPage, hiPage;
  REAL resolutionX, resolutionY;
  // The resolution the overlay's form was saved at (0 0: not known), and
  // whether the overlay refused it for a page of another.
  REAL formResolutionX, formResolutionY;
  BOOL resolutionRefused;
  INT bitsIndex;
  INT pass;
  uint8_t fill;
  Atom::ATOM decomposerName;
  StateProc savePage, writeForm;
  const char *const *suffixes;  // NIL-terminated
  ROPE backgroundForm;
  ROPE prefix;
  BasicTime::GMT openTime;
  INT minFree;
  INT lastPage;
  CCITTFaxCompress::FaxCoder *encoder;
  uint8_t *lineBuffer;
  INT lineBufferBytes;
  CARD status;
  INT passes;
  static constexpr const char *kTypeString = "SaveFormRegister.SaveFormStateRep";
};

// Messages through the job's feedback (nothing without an inner instance).
void Comment(SaveFormState s, ROPE text);
void Warning(SaveFormState s, ROPE text);
void Error(SaveFormState s, ROPE text);

// Files under the forms directory: name (a form or page name) + suffix.
ROPE FullName(SaveFormState s, ROPE name, const char *suffix);
IO::STREAM OutputFile(SaveFormState s, ROPE name, const char *suffix);
IO::STREAM InputFile(SaveFormState s, ROPE name, const char *suffix);
void DeleteFile(SaveFormState s, ROPE name, const char *suffix);
INT FileSize(SaveFormState s, ROPE name, const char *suffix);

// The device box of the page (sMin, fMin, sMax, fMax).
SFBox GetBox(SaveFormState s, BOOL ignoreAdjust);
// Runs action inside the device's buffer access when it has one.
void MapAccess(SaveFormState s, SFBox box, Rope::ProcRef<void()> action);

// The first line of a form's description: the capturing decomposer, the
// stored form name (pruned to one component) and the page count (INT first
// when not a number of at most kMaxFormPages), then the suffixes of the
// second line on; FALSE without a readable file.
struct Description {
  ROPE decomposer, formName;
  INT pages;
  List::LIST suffixes;  // of ROPE
  REAL resolutionX, resolutionY;  // the pages' (0 0: a description without them)
};
BOOL ReadDescription(SaveFormState s, ROPE name, Description &d);
void DeleteForm(SaveFormState s);

// The last path component of a name, without characters outside 33..126,
// parentheses, braces and "~", cut at "!"; "$$$" when nothing is left.
ROPE PruneName(ROPE r);

// The files of a stored page (SaveFormFiles.cpp).
void SavePageBC(SaveFormState s);
void SavePageG4(SaveFormState s);
// NIL unless the page's planes are G4 ones with lines longer than the coder
// takes: then the message that ends the capture.
ROPE G4PlaneRefusal(SaveFormState s);
void WriteFormBC(SaveFormState s);
void WriteFormG4(SaveFormState s);
BOOL AnyVals(SaveFormState s, INT value);
ROPE MakeKey(SaveFormState s);
INT ScanModeToOrientation(INT scanMode);
INT RotOrient90(INT code);
INT RotOrient180(INT code);
void StartFiles();

// The overlay (SaveFormUnder.cpp).
void DoUnderPage();
// The form page under document page n of a form of c pages, with the
// attribute CycleForms y; 0 for none.
INT UnderFormPage(INT n, INT c, INT y);

}  // namespace SaveFormRegister

extern "C" void ZM_install_SaveFormRegister();
extern "C" void ZM_run_SaveFormRegister();
