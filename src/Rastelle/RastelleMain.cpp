// The print commands: switches into JobParameters, documents opened and
// handed to the decomposer the registry chooses, and the job callbacks.

#include "RastelleMain.h"
#include "RastelleServer.h"

#include "RastellePageBuffers.h"
#include "RastelleColor.h"
#include "RastellePS.h"
#include "RastellePageLoop.h"
#include "RastellePageWriter.h"

#include "CommanderOps.h"
#include "Convert.h"
#include "ImagerSys.h"
#include "PFS.h"
#include "PXIO.h"
#include "PosixSysCalls.h"
#include "ProcessProps.h"
#include "RefText.h"
#include "SymTab.h"
#include "UXStrings.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

#include <algorithm>

namespace RastelleMain {

namespace {

using Commander::CommanderHandle;
using Commander::CommandResult;
using DecomposerRegistry::Decomposer;
using DecomposerRegistry::Val;
using DecomposerRegistry::ValTag;

ROPE R(const char *s) { return Rope::FromCString(s); }
ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }
INT Len(ROPE r) { return Rope::Length(r); }

// Each value names one action in ApplySwitch, and several spellings may lead to it. The underlying
// type is INT because InitSwitchTab stores the values as INTs. kUnknown doubles as the answer for
// a word that is not in the table. A new switch takes a value here, a row in kSpellings and a
// branch in ApplySwitch; the help texts are written by hand and do not follow the table.
enum Case : INT {
  kUnknown = 0,
  kDebug, kMark, kProg, kProgPlus, kHash, kProfile, kWizard, kDoubleBuffer, kBunt, kNoAttributes, kFlush,
  kFirstPage, kLastPage, kPageCount, kTitle,
  kFormat, kDisposition, kBackground, kCycleForms, kInternal, kInit, kInitDir, kIotSetup,
  kResolution, kHeight, kWidth, kXShift, kYShift, kSef, kLef, kScan, kSimplex, kDuplex, kTumble, kPlexPolicy,
  kMedia, kLoaded, kIncMedia,
  kThick, kGray, kBinary, kCmyk7, kCmyk, kRgb, kRgbOut, kContone, kAntialias, kHc, kHco, kHcr, kHtq, kHt, kNht,
  kColorTables, kPph, kPvpt, kBigBuf, kDpBuf, kXBuf, kYBuf,
  kIp, kPs, kQdr, kTiff, kRaw,
};

struct Spelling {
  const char *word;
  Case c;
};
// Aliases share one Case, so ApplySwitch cannot tell "-res" from "-spi" by the case alone. Where
// the spelling matters, as with "-eps" against "-ps", it looks at the word kept in Walker::sw.
constexpr Spelling kSpellings[] = {
    {"-debug", kDebug}, {"-d", kDebug}, {"-mark", kMark}, {"-prog", kProg}, {"-prog+", kProgPlus},
    {"-progPlus", kProgPlus}, {"-hash", kHash}, {"-prof", kProfile}, {"-profile", kProfile},
    {"-wizard", kWizard}, {"-wiz", kWizard}, {"-doublebuffer", kDoubleBuffer}, {"-db", kDoubleBuffer},
    {"-bunt", kBunt}, {"-na", kNoAttributes}, {"-flush", kFlush}, {"-fp", kFirstPage}, {"-lp", kLastPage},
    {"-pc", kPageCount}, {"-pageCount", kPageCount}, {"-tiffCount", kPageCount}, {"-g4Count", kPageCount},
    {"-title", kTitle}, {"-format", kFormat}, {"-pdl", kFormat}, {"-disp", kDisposition},
    {"-bf", kBackground}, {"-background", kBackground}, {"-backgroundForm", kBackground},
    {"-cf", kCycleForms}, {"-cycle", kCycleForms}, {"-cycleForm", kCycleForms}, {"-internal", kInternal},
    {"-init", kInit}, {"-initDir", kInitDir}, {"-iotSetup", kIotSetup}, {"-res", kResolution},
    {"-spi", kResolution}, {"-height", kHeight}, {"-h", kHeight}, {"-width", kWidth}, {"-w", kWidth},
    {"-xs", kXShift}, {"-xshift", kXShift}, {"-ys", kYShift}, {"-yshift", kYShift}, {"-sef", kSef},
    {"-lef", kLef}, {"-scan", kScan}, {"-sm", kScan}, {"-orient", kScan}, {"-simplex", kSimplex},
    {"-1", kSimplex}, {"-duplex", kDuplex}, {"-2", kDuplex}, {"-tumble", kTumble}, {"-3", kTumble},
    {"-plexPolicy", kPlexPolicy}, {"-media", kMedia}, {"-m", kMedia}, {"-loaded", kLoaded}, {"-lm", kLoaded},
    {"-incMedia", kIncMedia}, {"-thick", kThick}, {"-gray", kGray}, {"-binary", kBinary}, {"-bin", kBinary},
    {"-cmyk7", kCmyk7}, {"-cmyk", kCmyk}, {"-rgb", kRgb}, {"-rgbOut", kRgbOut}, {"-contone", kContone},
    {"-aa", kAntialias}, {"-hc", kHc}, {"-hco", kHco}, {"-hcr", kHcr}, {"-htq", kHtq}, {"-ht", kHt},
    {"-nht", kNht}, {"-colorTables", kColorTables}, {"-ct", kColorTables}, {"-pph", kPph}, {"-pvpt", kPvpt},
    {"-bigBuf", kBigBuf}, {"-dpBuf", kDpBuf}, {"-xBuf", kXBuf}, {"-yBuf", kYBuf}, {"-out", kIp}, {"-ip", kIp},
    {"-outPS", kPs}, {"-ps", kPs}, {"-eps", kPs}, {"-qdr", kQdr}, {"-tiffPrefix", kTiff},
    {"-g4Prefix", kTiff}, {"-tiff", kTiff}, {"-raw", kRaw},
};

constexpr const char *kHelpDummyPrint =
    "{switch | filename}\n  -d        debug mode\n  -disp     D => force disposition D\n  -duplex   duplex "
    "printing\n  -flush    flush all caches\n  -format   F => force format F\n  -gray     use 4 bits/pixel gray "
    "at 1/4 resolution\n  -h        H => use H as the height in inches\n  -hash     print out hash code for each "
    "page\n  -hc       R G B => set highlight color\n  -hcr      M => set HC rendering {auto, pict, pre}\n  -init "
    "    F => use file F as the PS init file: PostScript whose definitions the PS "
    "documents after it see (e.g. -init mydefs.ps)\n  -ip       F => output compressed IP to file F\n  -lef      use long "
    "edge feed orientation\n  -m        M => add to media list\n  -pc       C => start output page numbering at "
    "C\n  -ps       F => output PS to file F\n  -sef      use short edge feed orientation\n  -simplex  simplex "
    "printing\n  -spi      S => use S as the resolution (samples/inch)\n  -thick    use thickening\n  -tiff     F "
    "=> set TIFF file prefix\n  -title    T => use title T for file/form\n  -tumble   tumble duplex printing\n  "
    "-w        W => use W as the width in inches\n  ";
// These commands run the same PrintCommand as DummyPrint, so they accept the whole switch table
// and not just what this text shows.
constexpr const char *kHelpSaveForm =
    "{switch | filename}\n  -title X  set the title for the next file to X\n  -sef  use short edge feed "
    "orientation\n  -lef  use long edge feed orientation\n  ";

// Null until StartMain has run. RopeToCase reads it without a test and relies on WalkWords having
// called mainStart.Ensure() first.
SymTab::Ref switchTab;
// Being outside JobParameters, the setting is not reset by NewJobParameters: what one command sets
// stays for the commands after it until another -ht or -nht. ModuleHalftoneProperties hands it
// out.
REF halftoneProperties;  // set by -ht and -nht, module-wide
// One callback record, shared by the DecomposerJobs that MakeSequencer builds. It carries no job
// state; the callbacks find their job through job->data.
DecomposerRegistry::DecomposerJobProcs jobProcs;
// The atoms are made once in StartMain and then compared by pointer in SeqGetAttr and SeqSetAttr,
// so those call mainStart.Ensure() before the first comparison.
ATOM initPostscriptFontsAtom, postscriptInitDirectoryAtom, pdlAtom;
ATOM dispositionAtom, documentFormatAtom, documentNameAtom, pdlInternalAtom, mediaAtom, backgroundFormAtom,
    cycleFormsAtom, pageRangeAtom, iotSpecificPSSetupAtom, maxSecondsAtom;

void StartMain();
// Entry points that need the atoms, the switch table or the registered writers call Ensure() on
// this first, so they work whichever of them is reached first.
ZM::LazyStart mainStart{&StartMain};

SymTab::Ref InitSwitchTab() {
  SymTab::Ref t = SymTab::Create(97, false);
  for (const Spelling &s : kSpellings) {
    // Each entry needs its own typed INT, since the table holds references and RopeToCase checks
    // the type before it reads the value.
    INT *c = ZM::New<INT>();
    *c = s.c;
    SymTab::Store(t, R(s.word), c);
  }
  return t;
}

// A word that is missing from the table yields kUnknown, which ApplySwitch reports and skips, so a
// mistyped switch does not end the command.
Case RopeToCase(ROPE word) {
  SymTab::FetchResult r = SymTab::Fetch(switchTab, word);
  return r.found && ZM::IsType<INT>(r.val) ? static_cast<Case>(*static_cast<INT *>(r.val)) : kUnknown;
}

// ---- reading switch arguments ----

// Raised inside the walk to fail the command with a message.
struct FailArgs {
  ROPE msg;
};
ZM::ErrorOf<FailArgs> walkFailed{"RastelleMain.WalkFailed"};
// Use this only below WalkWords, whose handler turns the raised message into the command's result.
// Since it never returns, callers such as ReadInitFile can end on it without a return value.
[[noreturn]] void Fail(ROPE msg) { ZM::Raise(walkFailed, FailArgs{msg}); }

// The cursor over the command's words. Switch arguments and document names come from the same
// list, so what a switch consumes here is no longer seen by WalkWords. In "-hc 1 0 0 doc.ps" the
// switch takes three words and leaves doc.ps to be printed.
struct Walker {
  JobParameters p;
  List::LIST words;
  ROPE sw;  // the switch word as typed

  // Names the switch as typed, not its Case: "-spi x" gives "bad argument to -spi".
  [[noreturn]] void Bad() { Fail(Rope::Concat(R("bad argument to "), sw)); }
  // Takes the next word whatever it looks like, even one with a leading dash: "-title -lef" sets
  // the title to "-lef" and does not change the orientation. At the end of the list the walk
  // fails.
  ROPE Word() {
    if (words == nullptr) Bad();
    ROPE w = static_cast<ROPE>(words->first);
    words = words->rest;
    return w;
  }
  // One body serves INT, CARD and REAL, with the result type taken from the converter. A
  // conversion error is caught first and only then turned into Bad(), so what leaves here is the
  // walk's own failure and not Convert::Error.
  template <class F>
  auto Number(F convert) {
    ROPE w = Word();
    decltype(convert(w)) v{};
    if (ZM::Catches(Convert::Error, [&] { v = convert(w); })) Bad();
    return v;
  }
  INT Int() { return Number([](ROPE w) { return Convert::IntFromRope(w); }); }
  CARD Card() { return Number([](ROPE w) { return Convert::CardFromRope(w); }); }
  REAL Real() { return Number([](ROPE w) { return Convert::RealFromRope(w); }); }
  REAL Length() {
    REAL v = Real();
    // The unit may be a word of its own, so OptionalUnits gets the words after the number and
    // hands back those it did not use. The cursor must be set to that rest, or a unit word would
    // be taken for a document name.
    RastelleUtils::UnitsResult u = RastelleUtils::OptionalUnits(v, words);
    words = u.rest;
    return u.inches;
  }
  // A page's width or height: 0 (the media's) or more.
  REAL Size() {
    REAL v = Length();
    // Written as a negated comparison so that a NaN is refused too; the test v < 0 would let it
    // through.
    if (!(v >= 0.0f)) Bad();
    return v;
  }
};

// A missing token and an unreadable one both count as 0, which Resolution's checks then turn into
// the 300 default instead of failing the walk.
REAL RealOrZero(ROPE t) {
  REAL v = 0.0f;
  if (t != nullptr) ZM::Catches(Convert::Error, [&] { v = Convert::RealFromRope(t); });
  return v;
}

// The comma is a token of its own while white space only separates: "300,600" reads as "300", ","
// and "600", and "300 600" as two tokens. Resolution therefore has to step over a comma between
// the numbers.
IO::CharClass ResBreak(CHAR c) {
  if (c == ',') return IO::CharClass::break_;
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return IO::CharClass::sepr;
  return IO::CharClass::other;
}

// Gives NIL at the end of the text, so "300," yields no second number and RealOrZero makes it 0.
ROPE NextToken(IO::STREAM s) {
  ROPE t = nullptr;
  ZM::Catches(IO::EndOfStream, [&] { t = IO::GetTokenRope(s, &ResBreak).token; });
  return t;
}

// Takes one number for both directions, or two in a single word, split by a comma or a space:
// "300,600" sets x to 300 and y to 600. An unreadable single number fails the walk, but an
// unreadable half of a pair only leads to the 300 default with a message.
void Resolution(Walker &w) {
  JobParameters p = w.p;
  ROPE arg = w.Word();
  if (Rope::Match(R("* *"), arg, true) || Rope::Match(R("*,*"), arg, true)) {
    IO::STREAM s = IO::RIS(arg);
    REAL sv = RealOrZero(NextToken(s));
    ROPE t = NextToken(s);
    if (t != nullptr && Rope::Equal(t, R(","), true)) t = NextToken(s);
    REAL fv = RealOrZero(t);
    // The two resolutions may differ by a factor of 16 at most. For x = 300 that allows y from
    // 18.75 to 4800, so "300,6000" is refused and both become 300.
    if (fv < sv / 16.0f || fv > sv * 16.0f) {
      IO::PutF(p->out, R("Unacceptable spi (%g), 300 used\n"), IO::rope(arg));
      p->xResolution = p->yResolution = 300.0f;
    } else {
      p->xResolution = sv;
      p->yResolution = fv;
    }
  } else {
    REAL v = 0.0f;
    if (ZM::Catches(Convert::Error, [&] { v = Convert::RealFromRope(arg); })) w.Bad();
    p->xResolution = p->yResolution = v;
  }
  // Only x is compared with 1..2400; for a pair, y is held by the ratio test above. A pair such as
  // "0,0" passes that ratio test, because 0 is neither below nor above 0, and is caught here.
  if (p->xResolution < 1.0f || p->xResolution > 2400.0f) {
    IO::PutF(p->out, R("Unacceptable spi (%g), 300 used\n"), IO::real(p->xResolution));
    p->xResolution = p->yResolution = 300.0f;
  }
}

CARD AtLeastOne(CARD v) { return v >= 2 ? v : 1; }

// Sets either contone or antialias and keeps the pair consistent: both are zero or neither is.
// Starting from 0 and 0, "-contone 4" gives contone 4 and antialias 1. A following "-aa 0" sets
// both back to 0.
void ContoneOrAa(Walker &w, BOOL contone) {
  JobParameters p = w.p;
  CARD n = w.Card();
  if (n >= 17)
    Fail(IO::PutFR(contone ? R("Invalid contone value (%g), must be in 0..16\n")
                           : R("Invalid aa value (%g), must be in 0..16\n"),
                   IO::card(n)));
  CARD &mine = contone ? p->contone : p->antialias;
  CARD &other = contone ? p->antialias : p->contone;
  mine = n;
  if (n != 0) {
    other = AtLeastOne(other);
  } else {
    other = 0;
    // A zero turns the colour and gray modes off along with both values; a non-zero value leaves
    // cmyk, rgb and gray as earlier switches set them.
    p->cmyk = p->rgb = p->gray = false;
  }
  // Done for zero and non-zero alike, so a -hc or -cmyk7 given before -contone or -aa is
  // cancelled. Whichever of them comes last wins.
  p->highlightColor = nullptr;
  p->cmyk7 = false;
}

// Three REALs that make a valid highlight colour, else a bad argument.
ImagerColor::Color HighlightTriple(Walker &w, REAL rgb[3]) {
  for (INT i = 0; i < 3; i++) rgb[i] = w.Real();
  // The array is already filled when the check fails, and for -hc it is p->highlightRGB itself.
  // That has no further effect on this walk, since Bad() ends it.
  if (!RastelleUtils::ValidHC(rgb[0], rgb[1], rgb[2])) w.Bad();
  return ImagerColor::ColorFromRGB({rgb[0], rgb[1], rgb[2]});
}

// The codes lie in 2..13 and so fit in four bits, which -scan relies on when it puts the code into
// the low bits of scanMode. An unknown word gives -1, a value that no valid code has.
INT ScanCode(ROPE word) {
  static constexpr struct {
    const char *name;
    INT code;
  } codes[] = {{"LU", 2}, {"LD", 3}, {"RU", 6}, {"RD", 7}, {"UL", 8}, {"UR", 9}, {"DL", 12}, {"DR", 13}};
  for (const auto &c : codes)
    if (Rope::Equal(word, R(c.name), false)) return c.code;
  return -1;
}

// Runs body; a PFS.Error or ImagerSys.FileError fails the walk with its
// explanation.
template <class Body>
void WithFileErrors(Body body) {
  ROPE msg = nullptr;
  // The handler only saves the explanation and unwinds; the failure is raised after the catch is
  // over. Errors of other kinds are rejected and travel on to outer handlers.
  BOOL failed = ZM::Catch(body,
                          [&](const ZM::Raised &r) {
                            if (auto *a = r.ArgsOf(PFS::Error)) {
                              msg = a->explanation;
                              return ZM::UnwindWith(0);
                            }
                            if (auto *a = r.ArgsOf(ImagerSys::FileError)) {
                              msg = a->explanation;
                              return ZM::UnwindWith(0);
                            }
                            return ZM::Reject();
                          })
                    .Unwound();
  if (failed) Fail(msg);
}

// The file type bits of a POSIX st_mode. The type is a value under the mask and not a set of
// flags: 0060000 for a block device contains the 0020000 bit of a character device. So mask with
// kTypeBits and compare the whole result.
constexpr INT kTypeBits = 0170000, kFIFO = 0010000, kCharDevice = 0020000, kBlockDevice = 0060000,
              kSocket = 0140000;

// The host file a name stands for, through links; FALSE when there is none.
BOOL HostStat(ROPE name, PosixSysCalls::StatBuf &st) {
  // A name with no host file behind it and a failed stat both give FALSE, and callers read st only
  // after TRUE.
  ROPE host = ImagerSysExtras::HostFileName(name);
  return host != nullptr && PosixSysCalls::Stat(UXStrings::Create(PXIO::ExpandName(host)), &st) >= 0;
}

// TRUE for a named pipe: its open waits in the host call for a writer, where not even a signal ends the
// program, and a pipe cannot be printed anyway (one already open is "Could not read" too).
BOOL IsNamedPipe(ROPE name) {
  PosixSysCalls::StatBuf st{};
  return HostStat(name, st) && (st.mode & kTypeBits) == kFIFO;
}

ROPE WhyNot(ROPE name);

// The text of the PostScript init file "-init" names (a file name, as a
// document's: relative to the working directory, the installation's
// prefixes apply), read once for the documents that follow; the command
// fails when it cannot be read.
ROPE ReadInitFile(ROPE name) {
  if (IsNamedPipe(name)) Fail(IO::PutFR1(R("Could not read the init file %g: a named pipe"), IO::rope(name)));
  IO::STREAM in = nullptr;
  ROPE text = nullptr, why = nullptr;
  const BOOL failed = ZM::Catch(
                          [&] {
                            in = ImagerSys::OpenInputFile(name);
                            if (in == nullptr) return;
                            // Registered right after the open, so the stream is closed even when
                            // GetRope raises.
                            ZM::Cleanup close([&] { IO::Close(in, true); });
                            text = IO::GetRope(in, Rope::MaxLen, false);
                          },
                          [&](const ZM::Raised &r) {
                            // Only a file error from the open and a stream error from the read are
                            // turned into a message; other errors go on to outer handlers.
                            if (auto *a = r.ArgsOf(ImagerSys::FileError)) why = a->explanation;
                            else if (auto *e = r.ArgsOf(IO::Error)) why = e->msg;
                            else return ZM::Reject();
                            return ZM::UnwindWith(0);
                          })
                          .Unwound();
  // The stream tells apart two cases that both leave text null: nothing was opened, or the file
  // held nothing. The second must give a non-null rope, because MakeSequencer takes a null
  // psInitText to mean that it should run psInitFile by name.
  if (!failed && in != nullptr) return text != nullptr ? text : R("\n");  // an empty file: an empty program
  // The plain words of WhyNot, such as "Permission denied", take precedence over the explanation
  // the error carried.
  if (ROPE w = WhyNot(name)) why = w;
  if (why == nullptr) Fail(IO::PutFR1(R("Could not read the init file %g"), IO::rope(name)));
  Fail(IO::PutFR(R("Could not read the init file %g: %g"), IO::rope(name), IO::rope(why)));
}

// Why a page output may not go to the named file: a pipe, a device or a
// socket (directly or through links) takes no output file; NIL for a plain
// file, a missing one or a directory (the file system says why not).
ROPE NotAnOutput(ROPE name) {
  PosixSysCalls::StatBuf st{};
  if (!HostStat(name, st)) return nullptr;
  const char *what = nullptr;
  switch (st.mode & kTypeBits) {
    case kFIFO: what = "a pipe"; break;
    case kCharDevice: case kBlockDevice: what = "a device"; break;
    case kSocket: what = "a socket"; break;
    default: return nullptr;
  }
  return IO::PutFR(R("Could not write %g: %g\n"), IO::rope(name), IO::rope(R(what)));
}

// TRUE when two names stand for the same host file.
BOOL SameHostFile(ROPE a, ROPE b) {
  // An inode number is unique only within its device, so both must match. Comparing them instead
  // of the names finds the same file behind links and different spellings. If either file is
  // missing the answer is FALSE.
  PosixSysCalls::StatBuf x{}, y{};
  return HostStat(a, x) && HostStat(b, y) && x.dev == y.dev && x.ino == y.ino;
}

// TRUE when the -ps output still to be written is the named document:
// printing it would replace the document it reads.  (The Interpress
// output checks the same when it creates its master.)
BOOL IsThePSOutput(JobParameters p, ROPE name) {
  const PSOutputRep &ps = p->outputs.ps;
  return ps.stream != nullptr && ps.name != nullptr && SameHostFile(ps.name, name);
}

// Changes the job parameters at once, so a switch affects the documents after it and not those
// before: in "-gray a.ps -binary b.ps" only a.ps is printed in gray. Where switches conflict the
// later one wins. A failure here raises out of the walk and leaves the changes already made in
// place.
void ApplySwitch(Walker &w, Case c) {
  JobParameters p = w.p;
  switch (c) {
    case kUnknown:
      IO::PutF(p->out, R("Ignoring invalid switch: %g\n"), IO::rope(w.sw));
      break;
    case kDebug: p->debug = true; break;
    case kMark: p->mark = true; break;
    case kProg: p->progress = 1; break;
    case kProgPlus: p->progress = 2; break;
    case kHash: p->hash = true; break;
    case kProfile: p->profile = true; break;
    case kWizard: p->wizard = true; break;
    case kDoubleBuffer: p->doubleBuffer = true; break;
    case kBunt: p->bunt = true; break;
    case kNoAttributes: p->askAttributes = false; break;
    case kFlush:
      for (List::LIST l = DecomposerRegistry::Enumerate(); l != nullptr; l = l->rest) {
        auto *d = static_cast<Decomposer>(l->first);
        // Both the procs record and its clean entry are optional for a decomposer.
        if (d->procs != nullptr && d->procs->clean) d->procs->clean(d);
      }
      Bye(p);
      RastelleUtils::FlushCaches();
      break;
    // Pages count from 1: page 0 is in no document (the PostScript decomposers would run the document
    // again and again looking for it, the text decomposer would spend page 1 on a blank page).
    case kFirstPage: p->firstPage = std::max<INT>(1, INT(w.Card())); break;
    case kLastPage: p->lastPage = INT(w.Card()); break;
    // Stores one less than the number asked for: "-pc 5" gives an offset of 4. -tiff and -qdr set
    // the offset back to 0, so -pc has an effect only when it follows the prefix switch.
    case kPageCount: p->outputs.files.pageNumberOffset = w.Int() - 1; break;
    case kTitle: p->title = w.Word(); break;
    case kFormat: p->format = w.Word(); break;
    case kDisposition: p->disposition = w.Word(); break;
    case kBackground:
      // Also forces the format, which MakeSequencer uses as the hint for choosing a decomposer.
      // The format stays set for later documents until another -format replaces it.
      p->backgroundForm = w.Word();
      p->format = R("UnderForm");
      break;
    case kCycleForms: p->cycleForms = w.Int(); break;
    case kInternal: p->internal = w.Word(); break;
    case kInit:
      p->psInitFile = w.Word();
      // Read when the switch is met, so a bad name fails the command before the documents that
      // follow are touched. In MakeSequencer this text takes precedence over the file name.
      p->psInitText = ReadInitFile(p->psInitFile);
      break;
    case kInitDir: p->initDirectory = w.Word(); break;
    case kIotSetup: {
      ROPE name = w.Word();
      p->iotSetupText = RastelleUtils::ReadRopeFile(name);
      if (p->iotSetupText == nullptr) Fail(Rope::Concat(R("could not read "), name));
      break;
    }
    case kResolution: Resolution(w); break;
    // Height and width go through Size() and refuse negative values; the shifts below use Length()
    // and may be negative.
    case kHeight: p->heightInches = w.Size(); break;
    case kWidth: p->widthInches = w.Size(); break;
    case kXShift: p->xShift = w.Length(); break;
    case kYShift: p->yShift = w.Length(); break;
    // orientPolicy is 1 for short edge feed, 2 for long edge feed and 3 for a scan mode named by
    // -scan. The last of the three switches decides.
    case kSef: p->orientPolicy = 1; break;
    case kLef: p->orientPolicy = 2; break;
    case kScan: {
      INT code = ScanCode(w.Word());
      if (code < 0) w.Bad();
      // Replaces only the low four bits and keeps those above: a scanMode of 0x23 with "RD", code
      // 7, becomes 0x27.
      p->scanMode = (p->scanMode & ~0xFu) | CARD(code);
      p->orientPolicy = 3;
      break;
    }
    case kSimplex: p->plex = 1; break;
    case kDuplex: p->plex = 2; break;
    case kTumble: p->plex = 3; break;
    case kPlexPolicy: p->plexPolicy = w.Card(); break;
    case kMedia:
    case kLoaded: {
      ROPE spec = w.Word();
      RastelleUtils::Medium m = RastelleUtils::ParseMedia(spec);
      if (m == nullptr) Fail(Rope::Concat(R("bad media spec "), spec));
      List::LIST &list = c == kMedia ? p->media : p->loadedMedia;
      // Added at the end, so the media stay in the order in which the switches were given.
      list = List::Append(list, List::Cons(m, nullptr));
      break;
    }
    case kIncMedia: p->outputs.ps.includeMedia = true; break;
    case kThick: p->thicken = true; break;
    case kGray:
      // Leaves contone, antialias and highlightColor alone, while -binary and -cmyk7 clear them.
      // It also takes back an earlier -rgbOut, as -cmyk7 does, so -rgbOut has to come after
      // either.
      p->gray = true;
      p->rgb = p->cmyk = p->cmyk7 = false;
      p->outputs.files.rgbOut = p->outputs.ps.rgbOut = false;
      break;
    case kBinary:
      p->gray = p->rgb = p->cmyk = p->cmyk7 = false;
      p->highlightColor = nullptr;
      p->contone = p->antialias = 0;
      break;
    case kCmyk7:
      p->cmyk7 = true;
      p->gray = p->rgb = p->cmyk = false;
      p->outputs.files.rgbOut = p->outputs.ps.rgbOut = false;
      p->highlightColor = nullptr;
      p->contone = p->antialias = 0;
      break;
    case kCmyk:
    case kRgb:
      (c == kCmyk ? p->cmyk : p->rgb) = true;
      (c == kCmyk ? p->rgb : p->cmyk) = false;
      p->gray = p->cmyk7 = false;
      p->highlightColor = nullptr;
      // Both are raised to 1 when they were 0, and larger values are kept: after "-contone 8" with
      // antialias 1, "-rgb" leaves 8 and 1. In the other order, "-rgb -contone 8" gives the same
      // values and keeps rgb.
      p->contone = AtLeastOne(p->contone);
      p->antialias = AtLeastOne(p->antialias);
      break;
    case kRgbOut: p->outputs.files.rgbOut = p->outputs.ps.rgbOut = true; break;
    case kContone: ContoneOrAa(w, true); break;
    case kAntialias: ContoneOrAa(w, false); break;
    case kHc:
      // The highlight colour excludes rgb, cmyk, cmyk7 and contone here, just as those switches
      // clear highlightColor in their own branches. The last one given decides.
      p->highlightColor = HighlightTriple(w, p->highlightRGB);
      p->rgb = p->cmyk = p->cmyk7 = false;
      p->contone = p->antialias = 0;
      break;
    case kHco: {
      // The colour of the highlight plane in PostScript and Interpress pages.
      ROPE first = w.words != nullptr ? static_cast<ROPE>(w.words->first) : nullptr;
      // The first word is only looked at, not taken, because it may be the red value that
      // HighlightTriple has to read. "auto" gives automatic with no colour, "track" gives neither,
      // and "1 0 0" gives a colour without automatic.
      BOOL automatic = false;
      ImagerColor::Color color = nullptr;
      if (first != nullptr && Rope::Match(R("auto*"), first, false)) {
        w.Word();
        automatic = true;
      } else if (first != nullptr && Rope::Match(R("track*"), first, false)) {
        w.Word();
      } else {
        REAL rgb[3];
        color = HighlightTriple(w, rgb);
      }
      p->outputs.ps.highlightOutputAuto = p->outputs.ip.highlightOutputAuto = automatic;
      p->outputs.ps.highlightOutputColor = p->outputs.ip.highlightOutputColor = color;
      break;
    }
    case kHcr: {
      // Stores 0 for pict, 1 for pre, 2 for colorTo, 3 for colorTab and 4 for auto. Only
      // "colorTab" must be the full word; the others match by their beginning. Anything else fails
      // the walk.
      ROPE m = w.Word();
      if (Rope::Match(R("pict*"), m, false)) p->highlightRendering = 0;
      else if (Rope::Match(R("pre*"), m, false)) p->highlightRendering = 1;
      else if (Rope::Match(R("colorTo*"), m, false)) p->highlightRendering = 2;
      else if (Rope::Equal(R("colorTab"), m, false)) p->highlightRendering = 3;
      else if (Rope::Match(R("auto*"), m, false)) p->highlightRendering = 4;
      else w.Bad();
      break;
    }
    case kHtq: {
      // Only the first letter counts. A word that begins with none of c, m, f or e gives quality 0
      // and, unlike with -hcr, is no error.
      ROPE q = w.Word();
      p->halftoneQuality = Rope::Match(R("c*"), q, false)   ? 1
                           : Rope::Match(R("m*"), q, false) ? 2
                           : Rope::Match(R("f*"), q, false) ? 3
                           : Rope::Match(R("e*"), q, false) ? 4
                                                            : 0;
      break;
    }
    case kHt: {
      halftoneProperties = RastelleUtils::ReadHalftones(w.Word());
      break;
    }
    case kNht: halftoneProperties = nullptr; break;
    case kColorTables: p->colorTablesName = w.Word(); break;
    case kPph: {
      REAL v = w.Real();
      // A value outside 0.1..1000 is replaced by 10 with a message, and the command goes on; only
      // a word that is not a number fails it.
      if (v < 0.1f || v > 1000.0f) {
        IO::PutF(p->out, R("Unacceptable pph (%g), 10.0 used\n"), IO::real(v));
        v = 10.0f;
      }
      p->pph = v;
      break;
    }
    case kPvpt: p->pvpt = true; break;
    // The four buffer switches choose modes 0 to 3 and the last one wins. Only modes 2 and 3 read
    // a size; -bigBuf and -dpBuf leave an earlier bufferSize in place.
    case kBigBuf: p->bufferMode = 0; break;
    case kDpBuf: p->bufferMode = 1; break;
    case kXBuf:
      p->bufferSize = w.Card();
      p->bufferMode = 2;
      break;
    case kYBuf:
      p->bufferSize = w.Card();
      p->bufferMode = 3;
      break;
    case kIp: {
      // The Interpress output creates the master when it opens.
      ROPE name = w.Word();
      // Tested at the switch, before the name is stored, so a pipe or a device ends the command
      // before the next document is opened.
      if (ROPE why = NotAnOutput(name)) Fail(why);
      // A name still set here counts as an output that no document went to, as it does at the end
      // of PrintCommand. Repeating the same name loses nothing and gives no warning.
      if (ROPE old = p->outputs.ip.name; old != nullptr && !Rope::Equal(old, name))
        WarnNotWritten(p->out, "Interpress", old, "%g replaces it", name);
      p->outputs.ip.name = name;
      // The switch gives the output afresh, so the mark that ChoosePageWriter sets when it drops
      // an output is taken back.
      p->outputConsumed = false;
      p->writesOutput = true;
      break;
    }
    case kPs: {
      ROPE name = w.Word();
      PSOutputRep &ps = p->outputs.ps;
      if (ROPE why = NotAnOutput(name)) Fail(why);
      // headerPending means that the stream is open but no document has gone to it yet. Such an
      // output is abandoned, with a warning if the name changes. This and the ClosePS below must
      // come before ps.name is replaced, since the warning and the old stream belong to the old
      // name.
      if (ps.stream != nullptr && ps.headerPending) {
        if (!Rope::Equal(ps.name, name)) WarnNotWritten(p->out, "PostScript", ps.name, "%g replaces it", name);
        AbandonPS(ps);
      }
      // An output that documents were printed to is finished here, so one command can fill
      // several: "-ps a.ps x -ps b.ps y". A failure to finish it ends the walk before the new one
      // is opened.
      if (ROPE why = ClosePS(ps)) Fail(why);
      ps.name = name;
      p->outputConsumed = false;
      ps.headerPending = true;
      if (Rope::Equal(w.sw, R("-eps"), false)) ps.eps = true;
      // Unlike the Interpress output, the PostScript stream is opened at the switch itself, so a
      // file that cannot be created fails the command here.
      WithFileErrors([&] {
        ps.stream = PFS::StreamOpen(PFS::PathFromRope(name), PFS::AccessOptions::create, PFS::nullUniqueID,
                                      false, 0, {}, {}, {4096, 2});
      });
      p->writesOutput = true;
      break;
    }
    case kQdr:
    case kTiff: {
      // One prefix at a time: a prefix that no document printed to yet and
      // that this switch replaces is not written.
      PageFilesRep &files = p->outputs.files;
      const BOOL qdr = c == kQdr;
      ROPE prefix = w.Word();
      // prefixPending stays true until ChoosePageWriter runs for a document. Once pages have gone
      // to the old prefix, replacing it needs no warning.
      if (files.prefixPending) {
        // A prefix of the same kind is reported only if it differs, one of the other kind whenever
        // it is set, because the assignments below clear it in any case.
        if (ROPE old = qdr ? files.qdrPrefix : files.tiffPrefix; old != nullptr && !Rope::Equal(old, prefix))
          WarnNotWritten(p->out, qdr ? "QDR" : "TIFF", old, "%g replaces it", prefix);
        if (ROPE other = qdr ? files.tiffPrefix : files.qdrPrefix)
          WarnNotWritten(p->out, qdr ? "TIFF" : "QDR", other, qdr ? "the QDR output %g replaces it"
                                                                  : "the TIFF output %g replaces it",
                         prefix);
      }
      files.qdrPrefix = qdr ? prefix : nullptr;
      files.tiffPrefix = qdr ? nullptr : prefix;
      files.prefixPending = true;
      // Numbering starts afresh for the new prefix, which also discards a -pc given before it.
      files.pageNumberOffset = 0;
      p->writesOutput = true;
      break;
    }
    case kRaw: p->outputs.files.raw = p->outputs.ps.raw = true; break;
  }
}

// ---- printing one file ----

// Why the named document could not be opened or read, in the words the
// user knows: a missing file, a directory, a file without permission, one
// too large for a stream, else the file system's own explanation.
ROPE WhyNot(ROPE name) {
  // Looks at the file's properties without opening it. NIL means that they show no reason, and
  // callers then fall back on their own wording. ReadInitFile and CouldNot call it after an
  // attempt has failed, to explain the failure.
  ROPE reason = nullptr;
  BOOL directory = false, large = false;
  ZM::Catch(
      [&] {
        PFS::FileInfoRecord info = PFS::FileInfo(PFS::PathFromRope(ImagerSys::TranslateName(name)));
        directory = info.fileType == PFS::kDirectory;
        // The limit is 2147483647 bytes, the largest value a signed 32-bit number holds, so a file
        // of 2147483648 bytes is the first that counts as too large.
        large = info.bytes > INT32_MAX;
      },
      [&](const ZM::Raised &r) {
        if (auto *e = r.ArgsOf(PFS::Error)) {
          const PFS::ErrorCode code = PFSBackdoor::ErrorCodeFromAtom(e->code);
          reason = code == PFS::ErrorCode::unknownFile    ? R("No such file or directory")
                   : code == PFS::ErrorCode::accessDenied ? R("Permission denied")
                                                          : e->explanation;
          return ZM::UnwindWith(0);
        }
        return ZM::Reject();
      });
  if (directory) return R("is a directory");
  if (large) return R("a file of 2 GB or more");
  return reason;
}

// The reason is added only when WhyNot finds one: "Could not open x: Permission denied", otherwise
// just "Could not open x".
ROPE CouldNot(const char *what, ROPE name) {
  ROPE why = WhyNot(name);
  if (why == nullptr) return IO::PutFR(R("Could not %g %g\n"), IO::rope(R(what)), IO::rope(name));
  return IO::PutFR(R("Could not %g %g: %g\n"), IO::rope(R(what)), IO::rope(name), IO::rope(why));
}

// Takes one document from its name to its last page: open the stream, let MakeSequencer find a
// decomposer, choose the page writer, run DoPages, then Bye. NIL means that the walk may go on to
// the next word; a message makes WalkWords fail the command. The checks on the name come before
// the open because a pipe would block it and a -ps output must not be read as its own source.
ROPE PrintOneFile(JobParameters p, ROPE name) {
  p->fileName = name;
  // The document's time limit counts from here: its opening and every page.
  StartJobClock(p);
  // Registered as soon as the clock runs, so it stops on each early return below and also when an
  // error passes through.
  ZM::Cleanup clockStops([&] { StopJobClock(p); });
  if (IsNamedPipe(name)) return IO::PutFR(R("Could not read %g: a named pipe\n"), IO::rope(name));
  if (IsThePSOutput(p, name)) return IO::PutFR(R("Could not open %g: it is the -ps output\n"), IO::rope(name));
  ROPE openError = nullptr;
  // The open can fail in two ways: FileError carries its own explanation, while a null stream
  // without an error is explained by CouldNot.
  ZM::Catch([&] { p->input = ImagerSys::OpenInputFile(name); },
            [&](const ZM::Raised &r) {
              if (auto *a = r.ArgsOf(ImagerSys::FileError)) {
                openError = a->explanation;
                return ZM::UnwindWith(0);
              }
              return ZM::Reject();
            });
  if (openError != nullptr) return openError;
  if (p->input == nullptr) return CouldNot("open", name);
  // A document that cannot be read (a directory, a failing device) ends
  // the command with a message instead of reaching the shell's debugger.
  ROPE msg = nullptr;
  // A copy of its own, so the handler below can compare the failing stream with the document's
  // even if p->input changes meanwhile.
  IO::STREAM input = p->input;
  BOOL empty = false;
  BOOL unreadable = ZM::Catch(
                        [&] {
                          // Asking for the end makes the first read, so an unreadable document
                          // shows up before any decomposer is asked. In that case empty stays
                          // false and unreadable decides.
                          empty = IO::EndOf(input);
                          if (!empty) msg = MakeSequencer(p);
                        },
                              [&](const ZM::Raised &r) {
                                auto *a = r.ArgsOf(IO::Error);
                                // Only an error on the document's own stream counts as unreadable.
                                // A stream error elsewhere, for instance on p->out, is passed on,
                                // or it would be blamed on the wrong file.
                                return a != nullptr && a->stream == input ? ZM::UnwindWith(0) : ZM::Reject();
                              })
                        .Unwound();
  if (unreadable) msg = CouldNot("read", name);
  if (empty && !unreadable) {
    // Nothing to print: no page, and no decomposer asked to make one.
    IO::PutF(p->out, R("%g is empty: no page printed\n"), IO::rope(name));
    // The field is cleared before the close, so the parameters no longer hold a closed stream. An
    // empty document is no failure, and the NIL below lets the walk go on.
    p->input = nullptr;
    ZM::Catches(IO::Error, [&] { IO::Close(input); });
    return nullptr;
  }
  if (msg != nullptr) {
    // A sequencer can exist although the document failed, for example when reading breaks while
    // its attributes are asked for. It is closed before the input it reads from, and each field is
    // cleared before its close so that nothing finds it there again.
    if (DecomposerInstance s = p->sequencer) {
      p->sequencer = nullptr;
      if (s->procs != nullptr && s->procs->close) s->procs->close(s);
    }
    IO::STREAM in = p->input;
    p->input = nullptr;
    ZM::Catches(IO::Error, [&] { IO::Close(in); });
    return msg;
  }
  p->pageWriter = ChoosePageWriter(p);
  // Set only once the sequencer and the writer are in place; the failing returns above never reach
  // it.
  p->jobActive = true;
  ROPE message = nullptr;
  BOOL noted = false, fatal = false;
  ROPE setupFailure = nullptr;
  // The job's page files are made durable together at its end, not one sync
  // a page.
  ZM::Catch([&] { PFSExtras::DoWithBatchedSync([&] { setupFailure = DoPages(p); }); },
            [&](const ZM::Raised &r) {
              // A file system error ends the page loop, but Bye below still runs, and this message
              // is preferred to the one DoPages returned.
              if (auto *a = r.ArgsOf(PFS::Error)) {
                message = a->explanation;
                return ZM::UnwindWith(0);
              }
              if (r.Is(RuntimeError::Uncaught) && !noted) {
                // Set before the report is written, so a job reports an uncaught error only once
                // even if this handler is entered again.
                noted = true;
                // An error nobody caught: write it, then let the shell's own
                // handlers have it.  A failure while writing ends the command.
                BOOL failed = ZM::Catch([&] { RastelleUtils::NoteError(p->out, R("UNCAUGHT"), 24); },
                                        [](const ZM::Raised &e) {
                                          return e.Is(RuntimeError::Uncaught) ? ZM::UnwindWith(0) : ZM::Reject();
                                        })
                                  .Unwound();
                if (failed) {
                  fatal = true;
                  return ZM::UnwindWith(1);
                }
              }
              return ZM::Reject();
            });
  if (fatal) return R("UNCAUGHT error");
  Bye(p);
  return message != nullptr ? message : setupFailure;
}

// Serves DummyPrint and the four Save commands, told apart only by their client data. It parses
// the words, fixes the decomposer if the client data names one, walks the words, and then settles
// the outputs left over. The returned message is the first failure of the walk, or else one that
// was deferred.
CommandResult PrintCommand(CommanderHandle cmd) {
  mainStart.Ensure();
  JobParameters p = NewJobParameters(cmd);
  List::LIST words = nullptr;
  ROPE syntax = nullptr;
  BOOL parsed = !ZM::Catch([&] { words = CommanderOps::ParseToList(cmd).list; },
                           [&](const ZM::Raised &r) {
                             if (auto *a = r.ArgsOf(CommanderOps::CommandError)) {
                               syntax = a->msg;
                               return ZM::UnwindWith(0);
                             }
                             return ZM::Reject();
                           })
                      .Unwound();
  if (!parsed) return {Commander::Failure(), syntax};
  REF clientData = cmd->procData != nullptr ? cmd->procData->clientData : nullptr;
  // Only the Save commands have an atom here. It must be the name of a registered decomposer.
  // Copying that name to the disposition is what makes MakeSequencer choose it, since a
  // disposition match ends its search at once.
  if (ZM::IsType<Atom::AtomRec>(clientData)) {
    auto *forced = static_cast<ATOM>(clientData);
    BOOL known = false;
    for (List::LIST l = DecomposerRegistry::Enumerate(); l != nullptr && !known; l = l->rest)
      known = static_cast<Decomposer>(l->first)->name == forced;
    if (!known) return {Commander::Failure(), R("Invalid client data")};
    p->writesOutput = true;
    p->forcedDecomposer = forced;
    p->disposition = Atom::GetPName(forced);
  }
  ROPE msg = WalkWords(p, words, [](JobParameters q, ROPE name) { return PrintOneFile(q, name); });
  // Only a walk that ended well is followed by these warnings; after a failure the message itself
  // is the answer.
  if (msg == nullptr) {
    // Outputs that no document printed to after their switches.
    PSOutputRep &ps = p->outputs.ps;
    if (ps.stream != nullptr && ps.headerPending)
      WarnNotWritten(p->out, "PostScript", ps.name, "no document printed to it");
    if (ROPE ip = p->outputs.ip.name) WarnNotWritten(p->out, "Interpress", ip, "no document printed to it");
    p->outputs.ip.name = nullptr;
    const PageFilesRep &files = p->outputs.files;
    if (files.prefixPending) {
      if (files.tiffPrefix != nullptr) WarnNotWritten(p->out, "TIFF", files.tiffPrefix, "no document printed to it");
      if (files.qdrPrefix != nullptr) WarnNotWritten(p->out, "QDR", files.qdrPrefix, "no document printed to it");
    }
  }
  // Runs after a failed walk as well, where the block above is skipped.
  AbandonPS(p->outputs.ps);
  // A deferred failure still makes the command fail, but its text is returned only if it has not
  // been shown yet. A failure of the walk comes first.
  if (msg == nullptr && p->deferredFailure != nullptr)
    return {Commander::Failure(), p->deferredFailureShown ? nullptr : p->deferredFailure};
  if (msg != nullptr) return {Commander::Failure(), msg};
  return {};
}

// ---- job callbacks ----

JobAttributes AttributesOf(DecomposerJob job) {
  // job->data is a general reference, so its type is checked before the cast. The callbacks give
  // up quietly when this is NIL.
  return job != nullptr && ZM::IsType<JobAttributesRep>(job->data) ? static_cast<JobAttributes>(job->data)
                                                                  : nullptr;
}

// A missing text becomes a missing sequence and not a sequence that holds an empty text, so a
// decomposer can tell an attribute that is not set.
ValSeq OneText(ROPE r) {
  if (r == nullptr) return nullptr;
  return DecomposerRegistry::MakeSeqVal1(DecomposerRegistry::MakeTextVal(r))->seq;
}

void PutRefInner(IO::STREAM s, REF ref, INT depth);

void StartMain() {
  (void)CurrentJobLimits();  // the switches exist from the start
  switchTab = InitSwitchTab();
  initPostscriptFontsAtom = A("InitPostscriptFonts");
  postscriptInitDirectoryAtom = A("PostscriptInitDirectory");
  pdlAtom = A("PDL");
  dispositionAtom = A("Disposition");
  documentFormatAtom = A("DocumentFormat");
  documentNameAtom = A("DocumentName");
  pdlInternalAtom = A("PDLInternal");
  mediaAtom = A("Media");
  backgroundFormAtom = A("BackgroundForm");
  cycleFormsAtom = A("CycleForms");
  pageRangeAtom = A("PageRange");
  maxSecondsAtom = A("MaxSeconds");
  iotSpecificPSSetupAtom = A("IOTSpecificPSSetup");
  jobProcs = ZM::New<DecomposerRegistry::DecomposerJobProcsRep>();
  jobProcs->feedback = ZM::ProcOf<&SeqFeedback>();
  jobProcs->getAttr = ZM::ProcOf<&SeqGetAttr>();
  jobProcs->setAttr = ZM::ProcOf<&SeqSetAttr>();
  auto print = ZM::ProcOf<&PrintCommand>();
  Commander::Register(R("DummyPrint"), print, R(kHelpDummyPrint), nullptr, true);
  // The command's own name, as an atom, is the client data from which PrintCommand takes the
  // decomposer.
  for (const char *name : {"SaveFormG4", "SaveMaskG4", "SaveFormBC", "SaveMaskBC"})
    Commander::Register(R(name), print, R(kHelpSaveForm), A(name), true);
  Commander::Register(R("Server"), ZM::ProcOf<&RastelleServer::ServerCommand>(), nullptr, nullptr, true);
  RegisterQDRWriter();
  RegisterTiffWriter();
  RegisterGrayTiffWriter();
  RegisterInterpressWriter();
  RegisterPSWriter();
}

}  // namespace

REF ModuleHalftoneProperties() { return halftoneProperties; }


// Brings contone and antialias into step before a writer is chosen. With rgb on and contone 0,
// both become 1, whatever antialias was. A 1 on one side with a 0 on the other is raised to 1 and
// 1, while contone 4 with antialias 0 is left alone.
void SettleOutputMode(PageJob p) {
  if (p->rgb && p->contone == 0) p->contone = p->antialias = 1;
  else if (p->antialias == 0 && p->contone == 1) p->antialias = 1;
  else if (p->antialias == 1 && p->contone == 0) p->contone = 1;
}

// The first writer that wants the job gets the pages. The second pass lets the others that also
// want it drop their outputs, since a document goes to a single writer. The mode is settled first
// because the writers' tests see the job's fields.
PageWriter ChoosePageWriter(PageJob p) {
  mainStart.Ensure();
  SettleOutputMode(p);
  const List::LIST writers = PageWriters();
  PageWriter chosen = nullptr;
  // A writer without a wants entry is never chosen.
  auto wanted = [&](PageWriter w) { return w->wants != nullptr && w->wants(*p, p->outputs); };
  for (List::LIST l = writers; l != nullptr && chosen == nullptr; l = l->rest)
    if (auto *w = static_cast<PageWriter>(l->first); wanted(w)) chosen = w;
  // The document's pages go to the page-file prefix there is.
  p->outputs.files.prefixPending = false;
  for (List::LIST l = writers; l != nullptr; l = l->rest) {
    auto *w = static_cast<PageWriter>(l->first);
    if (w == chosen || w->drop == nullptr || !wanted(w)) continue;
    // drop returns the name of the output given up, or NIL when there is nothing to warn about.
    if (ROPE file = w->drop(*p, p->outputs))
      WarnNotWritten(p->out, w->name, file, "the document's pages go to the %g output", chosen->name);
    // The output is spent: the next document has none unless a switch gives it again.
    if (w->endsWithDocument) p->outputConsumed = true;
  }
  return chosen;
}

JobParameters NewJobParameters(CommanderHandle cmd) {
  JobParameters p = ZM::New<JobParametersRep>();
  // The file to run when no -init is given; MakeSequencer wraps its name in PostScript that
  // carries on if the file cannot be run.
  p->psInitFile = R("/imagerfonts/zenth/ps/InitRomanFonts.ps");
  p->allocBase = RastelleUtils::NewAllocBase();
  p->command = cmd;
  // Without a command there is no output stream either, so a caller that passes NIL has to set
  // p->out itself before anything is written to it.
  p->out = cmd != nullptr ? cmd->out : nullptr;
  return p;
}

// Goes through the words from left to right: switches change p, other words go to printFile with p
// as it then stands. It returns NIL when the end is reached, otherwise the first failure's
// message, and the words after that failure are not looked at.
ROPE WalkWords(JobParameters p, List::LIST words, PrintFileProc printFile) {
  mainStart.Ensure();
  Walker w{p, words, nullptr};
  ROPE msg = nullptr;
  ZM::Catch(
      [&] {
        while (w.words != nullptr) {
          ROPE word = static_cast<ROPE>(w.words->first);
          // Moved on before the word is handled, so that Walker::Word() finds the first argument
          // and not the switch itself.
          w.words = w.words->rest;
          if (Len(word) == 0) continue;
          // A leading dash always means a switch, so a document whose name begins with one has to
          // be given with a path, as in "./-x".
          if (Rope::Match(R("-*"), word, true)) {
            w.sw = word;
            ApplySwitch(w, RopeToCase(word));
            continue;
          }
          if (ROPE m = printFile(p, word)) Fail(m);
        }
      },
      [&](const ZM::Raised &r) {
        if (auto *a = r.ArgsOf(walkFailed)) {
          msg = a->msg;
          return ZM::UnwindWith(0);
        }
        return ZM::Reject();
      });
  return msg;
}

// Builds the job record the decomposer works with, chooses a decomposer and opens it. On success
// p->sequencer is set and the result is NIL. The attributes copy most settings from p, so a
// decomposer sees them as they were for this document, while attrs->parameters still leads to the
// live ones.
ROPE MakeSequencer(JobParameters p) {
  mainStart.Ensure();
  JobAttributes attrs = ZM::New<JobAttributesRep>();
  attrs->command = p->command;
  attrs->parameters = p;
  attrs->input = p->input;
  attrs->out = p->out;
  attrs->title = p->title;
  attrs->disposition = p->disposition;
  attrs->backgroundForm = p->backgroundForm;
  attrs->format = p->format;
  attrs->internal = p->internal;
  attrs->cycleForms = p->cycleForms;
  attrs->plex = p->plex;
  attrs->firstPage = p->firstPage;
  attrs->lastPage = p->lastPage;
  DecomposerJob job = ZM::New<DecomposerRegistry::DecomposerJobRep>();
  job->stream = p->input;
  job->out = p->out;
  job->err = p->command != nullptr ? p->command->err : p->out;
  job->title = p->title;
  job->fileName = p->fileName;
  job->flags = DecomposerRegistry::kJobPrepare | (p->debug ? DecomposerRegistry::kJobDebug : 0u);
  job->procs = jobProcs;
  job->data = attrs;

  List::LIST decomposers = DecomposerRegistry::Enumerate();
  RastelleUtils::SkipJobTicket(p->input);
  // Both headers are skipped before the position is marked, so the guesses below start at the
  // document's own data. The ticket comes first, then the PJL lines.
  Prop::PropList pjl = RastelleUtils::SkipPJL(p->input);
  ROPE hint = p->format;
  // A -format switch outranks what the PJL header says; the header's PDL is used only when no
  // format was given.
  if (hint == nullptr) {
    REF pdl = Prop::Get(pjl, pdlAtom);
    if (ZM::IsType<Atom::AtomRec>(pdl)) {
      hint = Atom::GetPName(static_cast<ATOM>(pdl));
      attrs->format = hint;
    }
  }
  INT mark = IO::GetIndex(p->input);
  Decomposer chosen = nullptr;
  REAL best = 0.0f;
  // A disposition match wins outright and ends the search. A format match counts as 1.0 but lets
  // the search go on, because a disposition match may still follow. Otherwise the highest guess
  // above 0 wins and a tie keeps the earlier one: guesses of 0.4, 0.7 and 0.7 choose the second
  // decomposer.
  for (List::LIST l = decomposers; l != nullptr; l = l->rest) {
    auto *d = static_cast<Decomposer>(l->first);
    ROPE name = Atom::GetPName(d->name);
    if (RastelleUtils::MatchToSlash(p->disposition, name)) {
      chosen = d;
      break;
    }
    if (RastelleUtils::MatchToSlash(hint, name)) {
      chosen = d;
      best = 1.0f;
      continue;
    }
    if (d->procs != nullptr && d->procs->guess) {
      REAL score = d->procs->guess(d, job);
      if (score > best) {
        best = score;
        chosen = d;
      }
      // A guess may read from the document, so the position goes back after each one, whether it
      // won or not. The next guess and the final open then see the same beginning.
      IO::SetIndex(p->input, mark);
    }
  }
  if (chosen == nullptr) return IO::PutFR(R("No decomposer claims %g"), IO::rope(p->fileName));
  IO::PutF(p->out, R("File: %g (%g)\n"), IO::rope(p->fileName), IO::atom(chosen->name));
  // The PostScript decomposers run the init program when they make an
  // interpreter: the -init file's text, else the installation's init file
  // when there is one.  A list of the one rope: a file's text may be longer
  // than a TEXT holds.
  ROPE init = p->psInitText != nullptr ? p->psInitText
                                       : IO::PutFR1(R("[ {(%g) run} stopped ] pop"), IO::rope(p->psInitFile));
  // The init program travels as process properties that surround only the open call below, since
  // that is where the interpreter is made.
  List::AList props = List::PutAssoc(initPostscriptFontsAtom, List::Cons(init, nullptr), nullptr);
  if (Len(p->initDirectory) > 0) props = List::PutAssoc(postscriptInitDirectoryAtom, p->initDirectory, props);
  ProcessProps::AddPropList(props, [&] {
    p->sequencer = chosen->procs != nullptr && chosen->procs->open ? chosen->procs->open(chosen, job) : nullptr;
  });
  DecomposerInstance s = p->sequencer;
  if (s == nullptr) return IO::PutFR(R("No decomposer claims %g"), IO::rope(p->fileName));
  // Linked before the attributes are asked for, because SeqFeedback finds the job through the
  // instance and ignores an instance without one.
  s->decomposer = chosen;
  s->job = job;
  if (p->askAttributes && s->procs != nullptr && s->procs->attributes) s->procs->attributes(s);
  return nullptr;
}

// Writes a decomposer's message to the job's output. Without job attributes it is dropped, and
// notes appear only when the job has the debug flag that MakeSequencer took from -debug.
void SeqFeedback(DecomposerInstance instance, ATOM key, CARD severity, REF message) {
  JobAttributes a = instance != nullptr ? AttributesOf(instance->job) : nullptr;
  if (a == nullptr) return;
  BOOL debug = (instance->job->flags & DecomposerRegistry::kJobDebug) != 0;
  if (severity == DecomposerRegistry::kNote && !debug) return;
  ROPE msg = nullptr;
  // A rope and a TEXT are used as they are; anything else is first printed into a rope by PutRef.
  if (Rope::IsRope(message) && message != nullptr) {
    msg = static_cast<ROPE>(message);
  } else if (ZM::IsType<Rope::TEXT>(message)) {
    msg = Rope::FromRefText(static_cast<Rope::TEXT *>(message));
  } else {
    IO::STREAM s = IO::ROS();
    PutRef(s, message);
    msg = IO::RopeFromROS(s);
  }
  if (key != nullptr) msg = IO::PutFR(R("%g, %g"), IO::atom(key), IO::rope(msg));
  switch (severity) {
    case DecomposerRegistry::kNote:
      IO::PutF(a->out, R("Note: %g\n"), IO::rope(msg));
      break;
    case DecomposerRegistry::kWarning:
      if (debug)
        RastelleUtils::NoteError(a->out, msg, 24);
      else
        IO::PutF(a->out, R("Warning: %g\n"), IO::rope(msg));
      break;
    default:
      RastelleUtils::NoteError(a->out, msg, severity == DecomposerRegistry::kSevere || debug ? 24 : 0);
      break;
  }
}

// Answers a decomposer's question about its job. NIL covers an unknown key, a value that is not
// set and a job without attributes. Media is the one answer that comes from the decomposer itself,
// through SeqSetAttr.
ValSeq SeqGetAttr(DecomposerJob job, ATOM key) {
  mainStart.Ensure();
  JobAttributes a = AttributesOf(job);
  if (a == nullptr) return nullptr;
  if (key == dispositionAtom) return OneText(a->disposition);
  if (key == documentFormatAtom) return OneText(a->format);
  if (key == documentNameAtom) return OneText(a->title);
  if (key == pdlInternalAtom) return OneText(a->internal);
  if (key == mediaAtom) return a->requiredMedia;
  if (key == backgroundFormAtom) return OneText(a->backgroundForm);
  if (key == cycleFormsAtom) return DecomposerRegistry::MakeSeqVal1(DecomposerRegistry::MakeIntVal(a->cycleForms))->seq;
  // The job's time limit (Rastelle.maxJobSeconds), for a decomposer that
  // works before the page context that carries it as MaxSeconds exists.
  if (key == maxSecondsAtom) {
    const INT seconds = CurrentJobLimits().seconds;
    // A limit of 0 or less is reported as no attribute at all, not as a time of zero.
    return seconds > 0 ? DecomposerRegistry::MakeSeqVal1(DecomposerRegistry::MakeIntVal(seconds))->seq : nullptr;
  }
  // The range is one value that is itself a sequence of two, so "-fp 2 -lp 5" gives a sequence
  // holding the pair 2 and 5.
  if (key == pageRangeAtom)
    return DecomposerRegistry::MakeSeqVal1(DecomposerRegistry::MakeSeqVal2(
                                               DecomposerRegistry::MakeIntVal(a->firstPage),
                                               DecomposerRegistry::MakeIntVal(a->lastPage)))
        ->seq;
  return nullptr;
}

// Only Media is stored, for SeqGetAttr to return later. Other keys are just shown when debugging
// and otherwise have no effect.
void SeqSetAttr(DecomposerJob job, ATOM key, ValSeq value) {
  mainStart.Ensure();
  JobAttributes a = AttributesOf(job);
  if (a == nullptr || value == nullptr) return;
  IO::STREAM echo = a->parameters != nullptr && a->parameters->debug ? a->out : nullptr;
  if (key == mediaAtom) {
    a->requiredMedia = value;
    if (echo != nullptr) {
      IO::PutRope(echo, R("SetAttr $Media: "));
      RastelleUtils::ShowMediaSeq(echo, value);
      IO::PutRope(echo, R("\n"));
    }
    return;
  }
  if (echo != nullptr) {
    IO::PutF(echo, R("SetAttr $%g: "), IO::atom(key));
    ShowValueSeq(echo, value);
    IO::PutRope(echo, R("\n"));
  }
}

// A sequence of one is shown without braces, so the page range 2 to 5, a pair inside a sequence of
// one, comes out as "{2, 5 }". Nested sequences return here through ShowValue.
void ShowValueSeq(IO::STREAM stream, ValSeq seq) {
  if (seq == nullptr) {
    IO::PutRope(stream, R("NIL"));
  } else if (seq->count == 0) {
    IO::PutRope(stream, R("{}"));
  } else if (seq->count == 1) {
    ShowValue(stream, seq->elements[0]);
  } else {
    IO::PutRope(stream, R("{"));
    for (CARD i = 0; i < seq->count; i++) {
      if (i > 0) IO::PutRope(stream, R(", "));
      ShowValue(stream, seq->elements[i]);
    }
    IO::PutRope(stream, R(" }"));
  }
}

void ShowValue(IO::STREAM stream, Val v) {
  if (v == nullptr) {
    IO::PutRope(stream, R("NIL"));
    return;
  }
  switch (v->tag) {
    case ValTag::card: IO::PutF(stream, R("%g"), IO::card(v->card)); break;
    case ValTag::int_: IO::PutF(stream, R("%g"), IO::int_(v->int_)); break;
    case ValTag::bool_: IO::PutF(stream, R("%g"), IO::boolean(v->bool_)); break;
    case ValTag::real: IO::PutF(stream, R("%g"), IO::real(v->real)); break;
    case ValTag::text: IO::PutF(stream, R("%g"), IO::rope(v->text)); break;
    case ValTag::time: IO::PutF(stream, R("%g"), IO::time(v->time)); break;
    case ValTag::seq: ShowValueSeq(stream, v->seq); break;
    default: IO::PutRope(stream, R("??")); break;
  }
}

namespace {

// A null element makes the answer FALSE, so PutRefInner can print the elements of an accepted list
// without testing them.
BOOL IsRopeList(List::LIST l) {
  for (; l != nullptr; l = l->rest)
    if (l->first == nullptr || !Rope::IsRope(l->first)) return false;
  return true;
}

// Prints a value by its runtime type. Each list or property list passes depth - 1 to its elements,
// and below 0 only "..." stands for the contents. From the depth of 1 that PutRef gives, a number
// inside three nested lists prints as "(((...)))". This also bounds the recursion.
void PutRefInner(IO::STREAM s, REF ref, INT depth) {
  // NIL prints nothing, so a property without a value shows as its key and a colon.
  if (ref == nullptr) return;
  if (ZM::IsType<Prop::PropRep>(ref)) {
    IO::PutRope(s, R("<< "));
    if (depth < 0) {
      IO::PutRope(s, R("..."));
    } else {
      BOOL first = true;
      for (Prop::PropList l = static_cast<Prop::PropList>(ref); l != nullptr; l = l->next) {
        if (!first) IO::PutRope(s, R(", "));
        first = false;
        PutRefInner(s, l->key, depth - 1);
        IO::PutRope(s, R(": "));
        // The value under this key is only hinted at, as "..." or NIL, and never written out.
        if (l->key == iotSpecificPSSetupAtom)
          IO::PutRope(s, l->val == nullptr ? R("NIL") : R("..."));
        else
          PutRefInner(s, l->val, depth - 1);
      }
    }
    IO::PutRope(s, R(" >>"));
  } else if (ZM::IsType<ImagerTransformation::TransformationRep>(ref)) {
    auto *m = static_cast<ImagerTransformation::Transformation>(ref);
    IO::PutFL(s, R("Trans[%g, %g, %g, %g, %g, %g]"),
              {IO::real(m->a), IO::real(m->b), IO::real(m->c), IO::real(m->d), IO::real(m->e), IO::real(m->f)});
    // The integer pair is added only when it differs from c and f, which the line above has
    // already shown.
    if (REAL(m->tx) != m->c || REAL(m->ty) != m->f) IO::PutF(s, R("(%g, %g)"), IO::int_(m->tx), IO::int_(m->ty));
  } else if (ZM::IsType<REAL>(ref)) {
    IO::PutF(s, R("%g"), IO::real(*static_cast<REAL *>(ref)));
  } else if (ZM::IsType<INT>(ref)) {
    IO::PutF(s, R("%g"), IO::int_(*static_cast<INT *>(ref)));
  } else if (ZM::IsType<CARD>(ref)) {
    IO::PutF(s, R("%g"), IO::card(*static_cast<CARD *>(ref)));
  } else if (ZM::IsType<Atom::AtomRec>(ref)) {
    IO::PutF(s, R("%g"), IO::atom(static_cast<ATOM>(ref)));
  } else if (Rope::IsRope(ref)) {
    IO::PutRope(s, static_cast<ROPE>(ref));
  } else if (ZM::IsType<Rope::TEXT>(ref)) {
    IO::PutRope(s, Rope::FromRefText(static_cast<Rope::TEXT *>(ref)));
  } else if (ZM::IsType<List::Cell>(ref)) {
    auto *l = static_cast<List::LIST>(ref);
    // Tested before the depth, so a list of ropes is written in full at any level, each rope on a
    // new line and without brackets.
    if (IsRopeList(l)) {
      for (; l != nullptr; l = l->rest) {
        IO::PutRope(s, R("\n"));
        IO::PutRope(s, static_cast<ROPE>(l->first));
      }
      return;
    }
    IO::PutRope(s, R("("));
    if (depth < 0) {
      IO::PutRope(s, R("..."));
    } else {
      for (BOOL first = true; l != nullptr; l = l->rest, first = false) {
        if (!first) IO::PutRope(s, R(", "));
        PutRefInner(s, l->first, depth - 1);
      }
    }
    IO::PutRope(s, R(")"));
  } else {
    IO::PutF(s, R("%g"), IO::refAny(ref));
  }
}

}  // namespace

void PutRef(IO::STREAM stream, REF ref) {
  mainStart.Ensure();
  // The depth of 1 shows the value and one level of lists or properties inside it; a level further
  // down is cut to "...".
  PutRefInner(stream, ref, 1);
}

}  // namespace RastelleMain

extern "C" void ZM_install_RastelleMain() { ZM::DeclareProgram("RastelleMain", {"RastelleIntercept", "RastelleMain", "RastelleOneBitContext", "RastelleServer"}); }
extern "C" void ZM_run_RastelleMain() { RastelleMain::mainStart.Ensure(); }
