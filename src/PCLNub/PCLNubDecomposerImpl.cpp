// The PCL decomposers: guessing, opening and closing a document, and the
// page procedure that drives the interpreter up to a page and draws the
// bitmap it left in the map file.
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "BasicTime.h"
#include "CommanderOps.h"
#include "DecomposerPageOrientation.h"
#include "ImagerRaster.h"
#include "PCLNubPrivate.h"
#include "PFS.h"

namespace PCLNub {

namespace {

using DecomposerRegistry::Decomposer;
using DecomposerRegistry::DecomposerInstance;
using DecomposerRegistry::DecomposerJob;
using DecomposerRegistry::PageStatus;
using DecomposerRegistry::Val;
using DecomposerRegistry::ValSeq;
using DecomposerRegistry::ValTag;

ROPE R(const char *s) { return Rope::FromCString(s); }
ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }

constexpr PageStatus kFinished = DecomposerRegistry::kNoMorePages;
// The value carries kNoMorePages together with the error bits, so a failed page also ends the
// document. PCLPageProc returns it where no reply from the interpreter can supply a status.
constexpr PageStatus kFailure =
    DecomposerRegistry::kNoMorePages | DecomposerRegistry::kPageError | DecomposerRegistry::kJobAborted;

// Counted in characters. PCLGuessProc cuts from the front, so 5000 characters of messages keep
// those from index 904 on.
constexpr INT kPendingGuessLimit = 4096;

struct DecomposerState {
  // Indexed by interpreter number. RegisterDecomposer fills a slot, and PCLOpenProc reads it to
  // replace the generic entry with the one it chose; a null slot leaves the instance's decomposer
  // as it was.
  Decomposer registered[kInterpreterCount];  // the last record registered per interpreter
  ROPE pendingGuess;                         // messages of the guesses, for the next open
  DecomposerRegistry::DecomposerInstanceProcs instanceProcs;
  DecomposerRegistry::DecomposerProcs procs;
  static constexpr const char *kTypeString = "PCLNub.DecomposerState";
};
DecomposerState *ds = nullptr;

// Creates the shared state on first use, so registering, guessing and opening can come in any
// order and still see the same record.
DecomposerState *State() {
  if (ds == nullptr) ds = ZM::New<DecomposerState>();
  return ds;
}

// Yields nullptr when there is no job, no procs or no getAttr, which lets callers treat a missing
// document like a missing attribute.
ValSeq Attr(DecomposerJob job, const char *key) {
  if (job == nullptr || job->procs == nullptr || !job->procs->getAttr) return nullptr;
  return job->procs->getAttr(job, A(key));
}

Val First(ValSeq s) { return s != nullptr && s->count > 0 ? s->elements[0] : nullptr; }

// Writes out only when it returns true. For a null value or another tag the caller's variable
// keeps what it held.
BOOL Number(Val v, REAL &out) {
  if (v == nullptr) return false;
  switch (v->tag) {
    case ValTag::card: out = REAL(v->card); return true;
    case ValTag::int_: out = REAL(v->int_); return true;
    case ValTag::real: out = v->real; return true;
    default: return false;
  }
}

// The interpreter a decomposer name selects: by the key option, then by the
// interpreter's own name; the generic entry for any other.
CARD IndexOfName(ATOM name) {
  // All keys are tried before any interpreter name, so a configured key wins over a name that
  // happens to match a lower index.
  for (CARD i = 0; i < kInterpreterCount; i++)
    if (GetAtom(kKey, i) == name) return i;
  ROPE n = Atom::GetPName(name);
  for (CARD i = 0; i < kInterpreterCount; i++)
    if (Rope::Equal(n, InterpreterName(i), false)) return i;
  return kPCL;
}

// An interpreter named by an ATOM (or a rope, as an environment variable
// gives it) the way the interpreter option kind spells it; -1 for none.
INT InterpreterOf(REF v) {
  ROPE n = nullptr;
  if (v != nullptr && ZM::IsType<Atom::AtomRec>(v)) n = Atom::GetPName(static_cast<ATOM>(v));
  else if (v != nullptr && Rope::IsRope(v)) n = static_cast<ROPE>(v);
  if (n == nullptr) return -1;
  // The search starts at 1, so entry 0 is never an answer. Callers test the result with > 0, which
  // rules out both that entry and the -1 for no match.
  for (CARD i = 1; i < kInterpreterCount; i++)
    if (Rope::Equal(n, InterpreterName(i), false)) return INT(i);
  return -1;
}

INT SystemDefaultLevel() { return InterpreterOf(CommanderOps::GetProp(nullptr, A("DefaultPCLLanguageLevel"))); }

// Accepts a boxed REAL or INT. A missing property or another type reads as 0, which DrawPage takes
// as no shift.
REAL ContextReal(Imager::Context c, const char *key) {
  REF v = Imager::GetProp(c, A(key));
  if (v == nullptr) return 0.0f;
  if (ZM::IsType<REAL>(v)) return *static_cast<REAL *>(v);
  if (ZM::IsType<INT>(v)) return REAL(*static_cast<INT *>(v));
  return 0.0f;
}

template <class T>
REF Box(T v) {
  return ZM::New<T>(v);
}

void ReportError(DecomposerInstance inst) {
  DecomposerJob job = inst != nullptr ? inst->job : nullptr;
  if (job != nullptr && job->procs != nullptr && job->procs->feedback)
    job->procs->feedback(inst, A("PCL"), DecomposerRegistry::kError, R("PCL Interpreter error."));
}

// ---- guessing ----
REAL ScorePCL5(DecomposerJob job, CARD index, IO::STREAM msgs) {
  IO::STREAM s = job != nullptr ? job->stream : nullptr;
  if (s == nullptr) return 0.0f;
  BOOL escape = false, other = false;
  ZM::Catch(
      [&] {
        INT mark = IO::GetIndex(s);
        // The same stream is offered to other guesses and later to the open, so its position is
        // put back however the scan ends.
        ZM::Cleanup back([&] { IO::SetIndex(s, mark); });
        while (!IO::EndOf(s)) {
          unsigned char c = static_cast<unsigned char>(IO::GetChar(s));
          if (c == 27) {
            escape = true;
            break;
          }
          if (c > 32) {
            other = true;
            break;
          }
        }
      },
      [](const ZM::Raised &r) { return r.Is(IO::Error) || r.Is(IO::EndOfStream) ? ZM::UnwindWith(1) : ZM::Reject(); });
  // A document without an escape is no PCL, however blank it is.
  if (other || !escape) return 0.0f;
  IO::PutRope(msgs, R("[DL:"));
  INT level = -1;
  // The level is settled in the same order PCLOpenProc uses for a generic request: internal
  // preference, then an enabled system default, then kPCL5c if enabled, else kPCL5e. Keep the two
  // in step, or the guess may favour one interpreter while the open picks another.
  INT prefer = INT(GetInterpreter(kPrefer, 0));
  if (prefer > 0) {
    level = prefer;
    IO::PutRope(msgs, R("internal..."));
  } else {
    INT sys = SystemDefaultLevel();
    if (sys > 0 && !GetBool(kEnabled, CARD(sys))) {
      IO::PutRope(msgs, R("sysdef notena..."));
      sys = -1;
    }
    if (sys > 0) {
      level = sys;
      IO::PutRope(msgs, R("sysdef..."));
    } else {
      IO::PutRope(msgs, R("sysdef notspec.."));
      level = GetBool(kEnabled, kPCL5c) ? kPCL5c : kPCL5e;
    }
  }
  IO::PutRope(msgs, R("].."));
  // Each enabled interpreter claims the document, but the one matching the chosen level bids 0.9
  // against 0.85 and so comes out ahead of its siblings.
  return level == INT(index) ? 0.9f : 0.85f;
}

// Scores one decomposer in a fixed order: the generic entry always bids 0, a nonzero score from
// IFSGuessProc stands as it is, and the content is looked at only for an enabled interpreter. The
// messages collect in the shared state for the next open to log.
REAL PCLGuessProc(Decomposer self, DecomposerJob job) {
  DecomposerState *st = State();
  REAL base = IFSGuessProc(self, job);
  // A name that matches no interpreter also comes back as kPCL, and so scores 0 below.
  CARD index = IndexOfName(self->name);
  IO::STREAM msgs = IO::ROS();
  if (st->pendingGuess != nullptr) IO::PutRope(msgs, st->pendingGuess);
  IO::PutF(msgs, R("<%g called for guessing..."), IO::atom(self->name));
  REAL score = 0.0f;
  if (index == kPCL) {
    score = 0.0f;
  } else if (base != 0.0f) {
    score = base;
  } else if (GetBool(kEnabled, index)) {
    IO::PutRope(msgs, R("is enabled..."));
    if (index == kPCLtest) {
      IO::STREAM s = job != nullptr ? job->stream : nullptr;
      if (s != nullptr)
        ZM::Catch(
            [&] {
              INT mark = IO::GetIndex(s);
              ZM::Cleanup back([&] { IO::SetIndex(s, mark); });
              char bytes[40];
              // The block may be shorter than 40 bytes, so the rope is built from the n bytes
              // reported and not from the whole buffer.
              INT n = IO::UnsafeGetBlock(s, {bytes, 0, 40});
              IO::STREAM t = IO::ROS();
              for (INT i = 0; i < n; i++) IO::PutChar(t, bytes[i]);
              ROPE head = IO::RopeFromROS(t);
              if (Rope::Match(R("%!PCLTest-Zenth*"), head, false)) score = 1.0f;
            },
            [](const ZM::Raised &r) {
              return r.Is(IO::Error) || r.Is(IO::EndOfStream) ? ZM::UnwindWith(1) : ZM::Reject();
            });
    } else {
      score = ScorePCL5(job, index, msgs);
    }
  }
  IO::PutF(msgs, R("guessing probability: %g>"), IO::real(score));
  // Only an open consumes the messages: without PCL documents they would
  // grow with every guess, so the newest part is kept.
  ROPE all = IO::RopeFromROS(msgs);
  INT n = Rope::Length(all);
  st->pendingGuess = n > kPendingGuessLimit ? Rope::Substr(all, n - kPendingGuessLimit) : all;
  return score;
}

// ---- opening and closing ----
void SkipNonsense(IO::STREAM s) {
  ZM::Catch(
      [&] {
        if (IO::EndOf(s)) return;
        CHAR c = IO::PeekChar(s);
        if (c == 0 || c == 4 || c == 26) IO::GetChar(s);
      },
      [](const ZM::Raised &r) { return r.Is(IO::Error) || r.Is(IO::EndOfStream) ? ZM::UnwindWith(1) : ZM::Reject(); });
}

// Opens in one of two depths. Without kJobPrepare the instance has just a job record and its
// flags, enough for PCLAttributesProc; with it, an interpreter is assigned, the generic request is
// resolved to a concrete interpreter and the options are loaded. The program itself is started
// later, by the first page request.
DecomposerInstance PCLOpenProc(Decomposer self, DecomposerJob document) {
  DecomposerState *st = State();
  PCLJob job = NewJob();
  DecomposerInstance inst = ZM::New<DecomposerRegistry::DecomposerInstanceRep>();
  inst->decomposer = self;
  inst->job = document;
  inst->pageCount = -1;
  inst->procs = st->instanceProcs;
  // The instance and the job point at each other. The attribute, page and close procedures get the
  // job back from inst->data after checking its type.
  inst->data = job;
  job->instance = inst;
  job->document = document;
  job->interpreterKey = self->name;
  CARD flags = document != nullptr ? document->flags : 0;
  job->prepared = (flags & DecomposerRegistry::kJobPrepare) != 0;
  job->debugNotes = (flags & DecomposerRegistry::kJobDebug) != 0;
  job->interpreterIndex = IndexOfName(self->name);
  // The messages are taken and cleared before the prepare test, so every open uses them up and the
  // next one starts with an empty record.
  NoteLine(job, R("Pending Guess Messages: "), st->pendingGuess);
  st->pendingGuess = nullptr;
  if (!job->prepared) return inst;
  // No null test is needed on document here: a null document gives flags 0, so prepared is false
  // and the procedure has already returned.
  if (document->stream != nullptr) {
    SkipNonsense(document->stream);
    // Taken after the skipped byte, so StartSource tells the interpreter to begin at the real
    // data.
    job->dataStart = IO::GetIndex(document->stream);
  }
  job->initName = GetInitName(inst);
  AssignInterpreter(job);
  NoteLine(job, R("h.0.a July 18, 2001"));
  CARD index = job->interpreterIndex;
  const char *message = "Using specified or guessed interpreter";
  if (index == kPCL) {
    INT prefer = INT(GetInterpreter(kPrefer, 0));
    // A positive preference sets sys to -1, so the system default is neither looked up nor warned
    // about. Otherwise a disabled default is also turned into -1 after the warning and falls
    // through to the last branch, which takes kPCL5c or kPCL5e.
    INT sys = prefer > 0 ? -1 : SystemDefaultLevel();
    if (prefer > 0) {
      index = CARD(prefer);
      message = "Generic PCL request converted to internal default";
    } else if (sys > 0 && !GetBool(kEnabled, CARD(sys))) {
      Feedback(job, DecomposerRegistry::kWarning,
               R("The interpreter for the default PCL Language Level is not enabled on this machine. Default "
                 "ignored."));
      sys = -1;
    }
    if (prefer <= 0 && sys > 0) {
      index = CARD(sys);
      message = "Generic PCL request converted to system option";
    } else if (prefer <= 0) {
      index = GetBool(kEnabled, kPCL5c) ? kPCL5c : kPCL5e;
      message = "Generic PCL request backstopping to";
    }
  }
  // The resolved index must be in the job before SetDefaultsFromOptions, which is handed nothing
  // but the job.
  job->interpreterIndex = index;
  SetDefaultsFromOptions(job);
  NoteLine(job, IO::PutFR(R("%g:  %g."), IO::rope(R(message)), IO::atom(job->key)));
  // A generic request now belongs to the concrete decomposer. If that interpreter has no
  // registered record, the decomposer that was opened stays.
  if (st->registered[index] != nullptr) inst->decomposer = st->registered[index];
  return inst;
}

// Prepares the job's options so that a document can be asked for attributes without a full open.
// An instance whose data is not a PCL job is ignored.
void PCLAttributesProc(DecomposerInstance inst) {
  if (inst == nullptr || !ZM::IsType<PCLJobRep>(inst->data)) return;
  PCLJob job = static_cast<PCLJob>(inst->data);
  // An opened document keeps the interpreter its open chose (the caller may
  // have put the generic entry back as the instance's decomposer).
  if (!job->prepared && inst->decomposer != nullptr) job->interpreterIndex = IndexOfName(inst->decomposer->name);
  SetDefaultsFromOptions(job);
  DecomposerJob d = inst->job;
  if (d != nullptr && d->procs != nullptr && d->procs->setAttr && !job->hcEnable)
    d->procs->setAttr(d, A("HighlightColor"), MakeSeq1(DecomposerRegistry::MakeCardVal(1)));
}

// Winds down in order: end the job, stop the program, release the interpreter, then hand over the
// log. The log comes last so that notes made by the earlier steps are in it.
void PCLCloseProc(DecomposerInstance inst) {
  if (inst == nullptr || !ZM::IsType<PCLJobRep>(inst->data)) return;
  PCLJob job = static_cast<PCLJob>(inst->data);
  // An unprepared open was never assigned an interpreter, so there is nothing to release.
  if (!job->prepared) return;
  NoteLine(job, R("Closing Document"));
  CheckAndStopJob(job);
  // A batch job that did not fail skips this stop; a failed one does not, so a program in a bad
  // state is not kept.
  if (!job->batch || job->failed) StopInterpreter(job);
  UnassignInterpreter(job);
  DecomposerJob d = job->document;
  if (d != nullptr && d->out != nullptr && job->log != nullptr)
    ZM::Catch([&] { IO::PutRope(d->out, IO::RopeFromROS(job->log)); },
              [](const ZM::Raised &r) { return r.Is(IO::Error) ? ZM::UnwindWith(1) : ZM::Reject(); });
  // The record is overwritten in place, so inst->data still points at a valid job. This has to
  // follow the log output, because it replaces job->log and job->document.
  PCLJobRep fresh = *NewJob();
  *job = fresh;
}

// ---- the page procedure ----
void NoteDraw(PCLJob job, const PageDone &pd, BOOL back, REAL x, REAL y, REAL mw, REAL mh, INT fast, INT slow,
              REAL sx, REAL sy) {
  DecomposerPageOrientation::Specs specs = DecomposerPageOrientation::GetSpecs(job->context);
  // A page with a highlight colour has two bits per sample, a plain one a single bit. The logged
  // fastBits is therefore twice fast in the first case.
  INT bps = job->highlightColor != nullptr ? 2 : 1;
  INT bpl = BitsPerLine(job, fast);
  IO::STREAM s = IO::ROS();
  IO::PutRope(s, R("Draw bitmap: "));
  IO::PutF(s, R(", plex: %g"), IO::int_(pd.plex));
  IO::PutF(s, R(", side: %g"), IO::int_(back ? 1 : 0));
  IO::PutF(s, R(", xmm: %2.1f"), IO::real(x));
  IO::PutF(s, R(", ymm: %2.1f"), IO::real(y));
  IO::PutF(s, R(", xmmPotentiallySwapped: %2.1f"), IO::real(mw));
  IO::PutF(s, R(", ymmPotentiallySwapped: %2.1f"), IO::real(mh));
  IO::PutF(s, R(", bps: %g"), IO::int_(bps));
  IO::PutF(s, R(", fastBits: %g"), IO::int_(fast * bps));
  IO::PutF(s, R(", bpl: %g"), IO::int_(bpl));
  IO::PutF(s, R(", scanlines: %g"), IO::int_(slow));
  // The product is formed in 64 bits: 60000 lines of 40000 bits are 2,400,000,000 bits, beyond a
  // 32-bit INT, while the resulting 75,000,000 words fit.
  IO::PutF(s, R(", words: %g"), IO::int_(INT(int64_t(slow) * bpl / 32)));
  IO::PutF(s, R(", box fast: %g"), IO::int_(fast));
  IO::PutF(s, R(", box slow: %g"), IO::int_(slow));
  if (specs.adjustXmm != 0.0f || specs.adjustYmm != 0.0f) {
    IO::PutF(s, R(", adjx: %g"), IO::real(specs.adjustXmm));
    IO::PutF(s, R(", adjy: %g"), IO::real(specs.adjustYmm));
  }
  if (sx != 0.0f || sy != 0.0f) {
    IO::PutF(s, R(", shiftx: %g"), IO::real(sx));
    IO::PutF(s, R(", shifty: %g"), IO::real(sy));
  }
  IO::PutRope(s, R(", sm: "));
  PutScanMode(s, 6);
  IO::PutRope(s, R(", dsm: "));
  ImagerDevice::Device device = ImagerRaster::GetDevice(job->context);
  PutScanMode(s, device != nullptr && device->parm != nullptr ? device->parm->scanMode : 0);
  NoteLine(job, IO::RopeFromROS(s));
}

// Both branches use scan mode 6 and the origin, so all placement has to be in the context already.
// With a highlight colour the samples go through the context's colour operator, and its absence
// raises IO::Failure.
void LocalDrawBitmap(PCLJob job, Imager::Context c) {
  if (job->highlightColor != nullptr) {
    Imager::ColorOperator op = ImagerBackdoor::GetBufferColorOperator(c);
    if (op == nullptr) IO::RaiseError(IO::Failure, nullptr, R("unsupported highlight case"));
    Imager::DrawPixels(c, ImagerPixel::MakePixelMap(job->sampleMap), op, SFVec{0, 0}, 6, VEC{0, 0});
  } else {
    Imager::DrawBitmap(c, job->sampleMap, SFVec{0, 0}, 6, VEC{0, 0});
  }
}

// Draws the page the reply describes.
void DrawPage(PCLJob job, const PageDone &pd, REAL seconds, BOOL debug) {
  Imager::Context context = job->context;
  // Plex 1 is never a back, whatever side the reply gives. Plex 1 with side 2 counts as a front
  // with code 4; plex 2 with side 3 is a back with code 3.
  BOOL back = pd.plex != 1 && (pd.side == 2 || pd.side == 3);
  INT sideCode = pd.plex == 1 ? 4 : pd.side == 3 ? 3 : pd.side == 2 ? 2 : 0;
  DecomposerPageOrientation::Specs specs = DecomposerPageOrientation::GetSpecs(context);
  // Millimetres per pixel. PCLPageProc has made sure the resolution is not 0. At 600 pixels per
  // inch this is about 0.0423, so bounds 5100 pixels wide give 215.9 mm.
  REAL mm = 25.4f / REAL(job->resolution);
  REAL x = job->bounds[2] * mm, y = job->bounds[3] * mm;
  ROPE typeName = nullptr;
  if (job->media != nullptr && job->media->count > 0) {
    // A medium index outside the list falls back to the first entry.
    CARD i = pd.mediumIndex >= 0 && CARD(pd.mediumIndex) < job->media->count ? CARD(pd.mediumIndex) : 0;
    Val e = job->media->elements[i];
    if (e != nullptr && e->tag == ValTag::seq && e->seq != nullptr) {
      REAL a = 0, b = 0;
      // The two numbers are read into a and b first, so an entry with one bad value leaves the
      // size from the bounds whole instead of mixing the two.
      if (e->seq->count >= 2 && Number(e->seq->elements[0], a) && Number(e->seq->elements[1], b)) {
        x = a;
        y = b;
      }
      if (e->seq->count >= 3 && e->seq->elements[2] != nullptr && e->seq->elements[2]->tag == ValTag::text)
        typeName = e->seq->elements[2]->text;
    }
  }
  InchTweak(x, y);
  REAL mw = x, mh = y;
  // Turns a landscape medium upright: 279.4 by 215.9 becomes mw 215.9 and mh 279.4. x and y keep
  // the original order for the tab test below and the debug note.
  if (job->allPortrait && y < x) std::swap(mw, mh);
  REAL sx = ContextReal(context, back ? "ShiftXBack" : "ShiftXFront");
  REAL sy = ContextReal(context, back ? "ShiftYBack" : "ShiftYFront");
  // mw differs from x only after the swap above, so this applies to media turned upright. A 279.4
  // by 228.6 tab sheet moves its front by a further 50.8 mm.
  if (job->autoTab && !back && typeName != nullptr && Rope::Match(R("*tab*"), typeName, false) && x - mw > 2.0f)
    sx += x - mw;
  specs.defaultXmm = mw;
  specs.defaultYmm = mh;
  specs.setPlex(pd.plex == 1 ? DecomposerPageOrientation::kSimplex : DecomposerPageOrientation::kDuplex);
  specs.setSide(back ? DecomposerPageOrientation::kBack : DecomposerPageOrientation::kFront);
  // The shift is applied by TranslateT further down, so the specs carry none; leaving one here
  // could move the page twice.
  specs.shiftXmm = specs.shiftYmm = 0.0f;
  DecomposerPageOrientation::SetSpecs(context, specs);
  Imager::Context mc = DecomposerPageOrientation::ContextForMedium(context, {A("PCL"), mm, 0}, mw, mh,
                                                                   job->mediumContext);
  // Without a placement for the medium the page is drawn in device pixels.
  if (mc == nullptr) mc = context;
  job->mediumContext = mc;
  // The bitmap size: the reply's, when its bitmap fits the mapping.
  INT fast = pd.fast > 0 ? pd.fast : INT(job->fast), slow = pd.slow > 0 ? pd.slow : INT(job->slow);
  // PageSampleMap lays the samples over the mapped file, so a larger bitmap would reach past its
  // end. 6600 lines of 5120 bits need 4,224,000 bytes. The product is 64-bit so that an absurd
  // size from the reply cannot wrap and pass the test.
  if (int64_t(slow) * BitsPerLine(job, fast) / 8 > MappedBytes()) {
    Feedback(job, DecomposerRegistry::kWarning,
             IO::PutFR(R("PCL Protocol Error: a bitmap of %g by %g does not fit the map file"), IO::int_(fast),
                       IO::int_(slow)));
    fast = INT(job->fast);
    slow = INT(job->slow);
  }
  PageSampleMap(job, fast, slow);
  if (pd.rotate180) {
    // Two-bit samples are turned in the map itself, while a plain bitmap is turned by the
    // transformation and its storage stays untouched.
    if (job->highlightColor != nullptr) {
      NoteLine(job, R("Rotating 180 degrees in place\n"));
      RotateInPlace(job->sampleMap, fast);
    } else {
      NoteLine(job, IO::PutFR(R("Rotating 180 degrees, translating [%g, %g]"), IO::real(-mw / mm),
                              IO::real(-mh / mm)));
      Imager::RotateT(mc, 180.0f);
      // A half turn about the origin puts the page on the negative side of both axes; moving by
      // the page size brings it back. Dividing by mm turns millimetres into pixels, the context's
      // unit: 215.9 mm at 600 per inch is 5100.
      Imager::TranslateT(mc, VEC{-mw / mm, -mh / mm});
    }
  }
  // The back of a sheet is seen mirrored, so one axis of its shift changes sign: x for plex 2, y
  // for any other duplex. With plex 2, a ShiftXBack of 3 mm is applied as -3 mm.
  if (back) {
    if (pd.plex == 2) sx = -sx;
    else sy = -sy;
  }
  NoteLine(job, IO::PutFR(R("Shifting [%g, %g]"), IO::real(sx), IO::real(sy)));
  Imager::TranslateT(mc, VEC{sx / mm, sy / mm});
  if (debug) NoteDraw(job, pd, back, x, y, mw, mh, fast, slow, sx, sy);
  LocalDrawBitmap(job, mc);
  if (seconds > 0.0f) Imager::PutProp(context, A("AdjustDecomp"), Box<REAL>(seconds));
  Imager::PutProp(context, A("Plex"), Box<INT>(pd.plex));
  Imager::PutProp(context, A("Side"), Box<INT>(sideCode));
  // Cleared first, since the code below sets them only in some cases and a value from an earlier
  // page would otherwise be taken for this one.
  Imager::PutProp(context, A("JogNow"), nullptr);
  Imager::PutProp(context, A("StartRun"), nullptr);
  Imager::PutProp(context, A("MultiSet"), nullptr);
  // Finishing settings belong to a sheet, so a back that follows its front leaves them alone. They
  // are set for a front, for side 3, and for a back that follows another back.
  if (!(back && !job->previousBackSide && pd.side != 3)) {
    // Counts requests and looks at parity: two offsets before a sheet cancel out, three act like
    // one. An even count is kept, which does not change the parity of later sums.
    if (job->jogCount % 2 == 1) {
      Imager::PutProp(context, A("JogNow"), Box<BOOL>(true));
      job->jogCount = 0;
    }
    if (job->copyRunRequest > 0) {
      // A first request for one copy is the normal state and starts no run. A request for 3 starts
      // a run and is used up; a later request for 1 then differs from copyRun 3 and starts
      // another. A request above 1 starts a run even if copyRun already has that value.
      if (job->copyRunRequest == 1 && job->copyRun == 0) job->copyRun = 1;
      if (job->copyRunRequest != 1 || job->copyRunRequest != job->copyRun) {
        NoteLine(job, IO::PutFR(R("Copy run start [previous: %g, current: %g]"), IO::int_(job->copyRun),
                                IO::int_(job->copyRunRequest)));
        job->copyRun = job->copyRunRequest;
        job->copyRunRequest = 0;
        Imager::PutProp(context, A("StartRun"), Box<INT>(job->copyRun));
        Imager::PutProp(context, A("MultiSet"), Box<BOOL>(true));
      }
    }
    Imager::PutProp(context, A("OutputBin"), job->bin != 0 ? Box<CARD>(job->bin) : nullptr);
    // The property counts from 1, so reply index 0 is stored as 1 and an index of -1 as 0.
    Imager::PutProp(context, A("MediaIndex"), Box<INT>(pd.mediumIndex + 1));
  }
  job->previousBackSide = back;
}

// Starts the interpreter and the document's source; TRUE when it runs.  A
// program that cannot be run at all is why the document cannot be printed
// (job->cannotStart), not an error for the shell.
BOOL StartSource(PCLJob job) {
  BOOL started = false;
  ZM::Catch([&] { started = StartInterpreter(job); },
            [&](const ZM::Raised &r) {
              const IO::ErrorArgs *e = r.ArgsOf(IO::Error);
              // Only an IO::Error that belongs to no stream is taken as a program that cannot be
              // run. Errors on a stream and all other errors pass on to the caller.
              if (e == nullptr || e->stream != nullptr) return ZM::Reject();
              job->cannotStart = e->msg != nullptr ? e->msg : R("the PCL interpreter could not be run");
              return ZM::UnwindWith(0);
            });
  if (!started || job->failed) return false;
  DecomposerJob d = job->document;
  ROPE fileName = d != nullptr ? d->fileName : nullptr;
  ROPE unix = nullptr;
  // A name PFS cannot convert is not fatal: the document's file name is then sent as it stands,
  // with a note in the log.
  ZM::Catch([&] { unix = PFS::PFSNameToUnixName(PFS::PathFromRope(fileName)); },
            [](const ZM::Raised &r) { return r.Is(PFS::Error) ? ZM::UnwindWith(1) : ZM::Reject(); });
  if (unix == nullptr) {
    unix = fileName;
    NoteLine(job, R("no source file? "), fileName);
  }
  INT n = Rope::Length(unix);
  // Trailing characters outside '!' to '~' are cut, so "job.pcl" followed by a blank and a line
  // feed is sent as "job.pcl". Blanks inside the name stay.
  while (n > 0) {
    CHAR c = Rope::Fetch(unix, n - 1);
    if (c >= '!' && c <= '~') break;
    n--;
  }
  unix = Rope::Substr(unix, 0, n);
  PCLInterpreter ip = job->interpreter;
  if (ip != nullptr && ip->version < 2) {
    Feedback(job, DecomposerRegistry::kWarning, R("Old version of PCL--Results may not be as expected."));
    // Asks for one restart. Marking the job failed makes this return false, and PCLPageProc stops
    // the interpreter and comes back on its next pass. pv2Media is then true, so the second try
    // goes on with the old program. The option is also set for this interpreter index, not just
    // for the job.
    if (!job->pv2Media) {
      job->pv2Media = true;
      SetBool(kPv2Media, job->interpreterIndex, true);
      NoteLine(job, R("Restarting interpreter with pv2Media TRUE."));
      job->failed = true;
    }
  }
  if (job->failed) return false;
  // The exchange is strictly paired: job start and its acknowledgement, then the source and its
  // acknowledgement. jobStarted becomes true between the two, so it is already set if sending the
  // source fails.
  SendJobStart(job);
  if (!AcceptAck(job)) return false;
  job->jobStarted = true;
  return SendSource(job, unix, job->dataStart) && AcceptAck(job);
}

// Brings the interpreter to the wanted page and draws the last bitmap it delivers. Each pass
// either returns or changes the state (start, reset, retry, next copy) and goes round again.
PageStatus PCLPageProc(DecomposerInstance inst, INT page, INT) {
  if (inst == nullptr || !ZM::IsType<PCLJobRep>(inst->data)) {
    ReportError(inst);
    return kFailure;
  }
  PCLJob job = static_cast<PCLJob>(inst->data);
  BOOL debug = job->debugNotes || job->note;
  Imager::Context context = inst->context;
  if (context == nullptr) {
    ReportError(inst);
    return kFailure;
  }
  if (job->resolution == 0) {
    ImagerDevice::Device device = ImagerRaster::GetDevice(context);
    REAL rx = 0, ry = 0;
    if (device != nullptr && device->parm != nullptr) {
      rx = device->parm->surfaceUnitsPerInch.x * REAL(device->parm->surfaceUnitsPerPixel);
      ry = device->parm->surfaceUnitsPerInch.y * REAL(device->parm->surfaceUnitsPerPixel);
    }
    // The limits keep lround's result within INT. x may fall to 0 but y not below 1, so a missing
    // device gives 0 and 1, which differ and lead to the error. 600 by 600 is accepted, 600 by
    // 1200 refused.
    INT x = INT(std::lround(std::fmin(std::fmax(rx, 0.0f), 1000000.0f)));
    INT y = INT(std::lround(std::fmin(std::fmax(ry, 1.0f), 1000000.0f)));
    if (x == y && x != 0) {
      job->resolution = CARD(x);
    } else {
      Feedback(job, DecomposerRegistry::kError,
               IO::PutFR(R("Unsupported resolution x:%g y:%g"), IO::int_(x), IO::int_(y)));
      return kFailure;
    }
  }
  // Makes one unit of the context one pixel: 25.4 / 1000 / 600 is about 0.0000423 metres. It must
  // come before GetBounds, because DrawPage treats the stored bounds as pixels.
  Imager::ScaleT(context, 25.4f / 1000.0f / REAL(job->resolution));
  job->context = context;
  Imager::Rectangle b = ImagerBackdoor::GetBounds(context);
  job->bounds[0] = b.x;
  job->bounds[1] = b.y;
  job->bounds[2] = b.w;
  job->bounds[3] = b.h;
  // Both sizes are 0 until they are chosen, so this runs for the first page and later pages keep
  // the same size and media list.
  if (job->slow == 0 && job->fast == 0) {
    ChooseBitmapSize(job);
    job->media = Attr(job->document, "Media");
  }
  PageStatus status = 0;
  // The limit stops an interpreter that keeps failing from being restarted forever. The longest
  // regular path needs three passes: find the end, map the page to the next copy and reset, then
  // start again and draw.
  for (INT pass = 1; pass <= 4; pass++) {
    // 0 means the source has not been sent yet, or must be sent again from its beginning.
    if (job->lastRequestedPage == 0) {
      if (!StartSource(job)) {
        StopInterpreter(job);
        if (job->cannotStart != nullptr) {
          Feedback(job, DecomposerRegistry::kError, job->cannotStart);
          return kFailure;
        }
        continue;
      }
    }
    PageDone pd;
    REAL seconds = 0.0f;
    INT wanted = page;
    // Further copies are made by running the source again. With pageCount 3, fudgeCopies 2 and
    // randomFactor 1, page 5 becomes 4 % 3 + 1 = 2. With randomFactor 2, pages 4, 5 and 6 come out
    // as 1, 3 and 2. Pages beyond 6 are left as they are and run into the end of the document.
    if (job->pageCount > 0 && job->pageCount < wanted && job->fudgeCopies != 1 &&
        int64_t(job->pageCount) * job->fudgeCopies >= wanted) {
      NoteLine(job, IO::PutFR1(R("Page requested: %g"), IO::int_(wanted)));
      wanted = INT((int64_t(job->randomFactor) * (wanted - 1)) % job->pageCount) + 1;
      NoteLine(job, IO::PutFR1(R("Page acquiring: %g"), IO::int_(wanted)));
    }
    // Pages are requested in rising order, so a page already passed, say 3 after 5, is reached by
    // starting the source over on the next pass.
    if (job->lastRequestedPage >= wanted) {
      NoteLine(job, IO::PutFR(R("Resetting interpreter, need page %g, next page %g"), IO::int_(wanted),
                              IO::int_(job->lastRequestedPage + 1)));
      job->lastRequestedPage = 0;
      ResetPageState(job);
      CheckAndStopJob(job);
      continue;
    }
    BOOL endOfSource = false, retry = false;
    // Pages before the wanted one are interpreted but not drawn. Their offset, bin and copy run
    // requests still add up in the job, so that the drawn page gets the right finishing.
    while (job->lastRequestedPage < wanted) {
      job->lastRequestedPage++;
      if (debug)
        NoteLine(job, IO::PutFR1(R("page: %g"), IO::int_(wanted)),
                 IO::PutFR1(R(", lastReqPage: %g"), IO::int_(job->lastRequestedPage)));
      BasicTime::Pulses start = BasicTime::GetClockPulses();
      SendDoPage(job, job->lastRequestedPage);
      pd = AcceptPageDone(job);
      // Adds up the time for skipped pages too; DrawPage passes the total on as AdjustDecomp.
      seconds += BasicTime::PulsesToSeconds(BasicTime::GetClockPulses() - start);
      if ((pd.status & DecomposerRegistry::kPageError) != 0) {
        // An error on the very first page gets one fresh start with a new interpreter process. The
        // flag stays set, so a second failure is reported like any other.
        if (job->lastRequestedPage == 1 && !job->firstPageRetried) {
          job->firstPageRetried = true;
          NoteLine(job, R("retry of failed first page"));
          job->lastRequestedPage = 0;
          ResetPageState(job);
          CheckAndStopJob(job);
          StopInterpreter(job);
          retry = true;
          break;
        }
        Feedback(job, DecomposerRegistry::kError, pd.message != nullptr ? pd.message : R("failed"));
        // With the imaged bit gone, a page in error takes the end-of-source path below and its
        // bitmap is never drawn.
        pd.status &= ~DecomposerRegistry::kPageImaged;
      }
      if ((pd.status & DecomposerRegistry::kPageImaged) == 0) {
        endOfSource = true;
        break;
      }
      // Handled before the other fields of the same reply, so a bin or copy run that comes along
      // with a reset still takes effect.
      if (pd.reset) {
        job->copyRunRequest = 1;
        job->bin = 0;
      }
      if (pd.offset) job->jogCount++;
      if (pd.copyRun > 0) job->copyRunRequest = pd.copyRun;
      if (pd.bin != 0) job->bin = pd.bin;
    }
    if (retry) continue;
    if (endOfSource) {
      // The last request brought no page, so it is taken back and the counter again names the last
      // page delivered.
      job->lastRequestedPage--;
      ResetPageState(job);
      status = pd.status | kFinished;
      BOOL known = job->pageCount >= 0;
      // The first end reached fixes the page count: none found for page 4 gives 3. That first time
      // the document ends only with a single copy or an error; otherwise the next pass maps the
      // page into the following copy.
      if (!known) job->pageCount = page - 1;
      if (known || job->fudgeCopies == 1 || (status & DecomposerRegistry::kPageError) != 0) {
        NoteLine(job, R("End of Document"));
        NoteContextProps(job);
        return status;
      }
      NoteLine(job, R("Fudging Next Copy"));
      continue;
    }
    DrawPage(job, pd, seconds, debug);
    NoteContextProps(job);
    return pd.status;
  }
  // Reached when four passes have brought neither a page nor an end.
  ReportError(inst);
  return kFailure;
}

// Reverses each byte's samples: bits for one bit per sample, 2-bit pairs for two.
struct ReverseTable {
  unsigned char t[256];
  explicit ReverseTable(INT bps) {
    for (INT i = 0; i < 256; i++) {
      unsigned char r = 0;
      for (INT k = 0; k < 8; k += bps) {
        unsigned char sample = (unsigned char)((i >> k) & ((1 << bps) - 1));
        // The sample at bit k goes to the mirrored place. With one bit, 0x01 becomes 0x80. With
        // two bits, 0x1B (samples 0, 1, 2, 3) becomes 0xE4 (3, 2, 1, 0); the bits inside a pair
        // keep their order.
        r = (unsigned char)(r | (sample << (8 - bps - k)));
      }
      t[i] = r;
    }
  }
};

}  // namespace

// Turns the image by swapping lines from both ends toward the middle and reversing the samples
// within each. It writes straight into the map's storage, so calling it twice restores the
// samples.
void RotateInPlace(ImagerSample::SampleMap map, INT fast) {
  INT bps = map->bitsPerSample;
  if (bps != 1 && bps != 2) IO::RaiseError(IO::Failure, nullptr, R("RotateInPlace: unsupported sample size"));
  static const ReverseTable one(1), two(2);
  const unsigned char *table = (bps == 1 ? one : two).t;
  // The storage as bytes, line after line (samples are big-endian bit
  // streams, so bytes are in sample order); lines may be padded.
  if (map->kind != ImagerSample::Kind::raster || map->base.bit % 8 != 0 || map->bitsPerLine % 8 != 0)
    IO::RaiseError(IO::Failure, nullptr, R("RotateInPlace: not a byte-aligned raster"));
  unsigned char *bytes = reinterpret_cast<unsigned char *>(map->base.word) + map->base.bit / 8;
  INT slow = map->box.max.s - map->box.min.s;
  INT lineBytes = INT(map->bitsPerLine / 8);
  if (slow <= 0 || lineBytes <= 0 || fast <= 0 || int64_t(fast) * bps > map->bitsPerLine) return;
  // Only the line's fast samples turn; the padding after them stays where
  // it is, so the image keeps its place.
  INT bits = fast * bps, pad = lineBytes * 8 - bits;
  std::vector<unsigned char> a(size_t(lineBytes) + 1), b(size_t(lineBytes) + 1);
  auto reversed = [&](const unsigned char *src, unsigned char *dst) {
    // The whole source line is reversed into a before dst is written, so the shift below never
    // reads bytes it has already overwritten.
    for (INT i = 0; i < lineBytes; i++) a[size_t(i)] = table[src[lineBytes - 1 - i]];
    a[size_t(lineBytes)] = 0;
    // The reversed line starts with the padding: shift it out to the left.
    INT byteShift = pad / 8, bitShift = pad % 8;
    for (INT i = 0; i < lineBytes; i++) {
      INT j = i + byteShift;
      // Each output byte joins the low bits of one byte with the high bits of the next. For ten
      // samples with just the first set, 0x80 0x00 reverses to 0x00 0x01 and shifts to 0x00 0x40,
      // which is the tenth sample.
      unsigned v = j < lineBytes ? unsigned(a[size_t(j)]) << bitShift : 0;
      if (bitShift != 0 && j + 1 < lineBytes) v |= unsigned(a[size_t(j) + 1]) >> (8 - bitShift);
      dst[i] = (unsigned char)v;
    }
    // Clear what lies past the samples.
    for (INT k = bits; k < lineBytes * 8; k++) dst[k / 8] &= (unsigned char)~(0x80u >> (k % 8));
  };
  for (INT top = 0, bottom = slow - 1; top <= bottom; top++, bottom--) {
    unsigned char *t = bytes + int64_t(top) * lineBytes, *u = bytes + int64_t(bottom) * lineBytes;
    // The top line is saved reversed in b before the bottom line is written over it. With an odd
    // number of lines the middle one meets itself and is simply copied back.
    reversed(t, b.data());
    if (top != bottom) {
      reversed(u, t);
      std::memcpy(u, b.data(), size_t(lineBytes));
    } else {
      std::memcpy(t, b.data(), size_t(lineBytes));
    }
  }
}

// Snaps a size to multiples of half an inch (12.7 mm) when both sides are within 0.5 mm. 216 by
// 279 becomes 215.9 by 279.4; 210 by 297 stays, being 5.9 mm off in width. The test against 0
// keeps a tiny size from collapsing to nothing.
void InchTweak(REAL &x, REAL &y) {
  REAL nx = 12.7f * std::round(x / 12.7f), ny = 12.7f * std::round(y / 12.7f);
  if (std::fabs(nx - x) <= 0.5f && std::fabs(ny - y) <= 0.5f && nx != 0.0f && ny != 0.0f) {
    x = nx;
    y = ny;
  }
}

void NothingFor(DecomposerInstance) {}
DecomposerInstance NoClone(DecomposerInstance) { return nullptr; }
REF NoSpecial(DecomposerInstance, REF) { return nullptr; }
void NoClean(Decomposer) {}

ValSeq MakeSeq1(Val v) {
  ValSeq s = DecomposerRegistry::NewValSeq(1);
  s->elements[0] = v;
  return s;
}

// Looks at the first element alone; an empty list or a first value that is not text gives nullptr.
ROPE GetAttrRope(DecomposerJob job, ATOM key) {
  if (job == nullptr || job->procs == nullptr || !job->procs->getAttr) return nullptr;
  Val v = First(job->procs->getAttr(job, key));
  return v != nullptr && v->tag == ValTag::text ? v->text : nullptr;
}

// Reduces the text from start on to a plain lower-case name. A closing bracket or slash discards
// what came before, so the last path part remains; '!' ends the name, and other characters such as
// blanks are dropped. "/usr/My File-2.PCL!3" gives "myfile-2.pcl".
ROPE PruneName(ROPE r, INT start) {
  IO::STREAM s = IO::ROS();
  INT length = 0;
  for (INT i = start, n = Rope::Length(r); i < n; i++) {
    CHAR c = Rope::Fetch(r, i);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      IO::PutChar(s, Rope::Lower(c));
      length++;
    } else if (c >= '0' && c <= '9') {
      IO::PutChar(s, c);
      length++;
    } else if (c == '.' || c == '-') {
      // A dot or hyphen is taken only after another character, so the result never begins with
      // one; trailing ones are trimmed at the end. If nothing is left the result is nullptr, not
      // an empty rope.
      if (length > 0) {
        IO::PutChar(s, c);
        length++;
      }
    } else if (c == ')' || c == '/' || c == '>' || c == '\\' || c == ']') {
      s = IO::ROS();
      length = 0;
    } else if (c == '!') {
      break;
    }
  }
  ROPE result = IO::RopeFromROS(s);
  INT n = Rope::Length(result);
  while (n > 0 && (Rope::Fetch(result, n - 1) == '.' || Rope::Fetch(result, n - 1) == '-')) n--;
  return n == 0 ? nullptr : Rope::Substr(result, 0, n);
}

ROPE GetInitName(DecomposerInstance inst) {
  ROPE name = inst != nullptr && inst->decomposer != nullptr ? Atom::GetPName(inst->decomposer->name) : nullptr;
  INT n = Rope::Length(name);
  DecomposerJob job = inst != nullptr ? inst->job : nullptr;
  for (const char *key : {"Disposition", "DocumentFormat"}) {
    ROPE v = GetAttrRope(job, A(key));
    // The value must begin with the decomposer's name, and what follows becomes the init name: for
    // a decomposer named PCL, "PCL/Forms" gives "forms". If nothing usable follows, the next key
    // is tried, and "default" is the last resort.
    if (v != nullptr && n > 0 && Rope::Length(v) >= n && Rope::Equal(Rope::Substr(v, 0, n), name, false))
      if (ROPE p = PruneName(v, n)) return p;
  }
  return R("default");
}

void PutScanMode(IO::STREAM s, INT scanMode) {
  static const char *const names[4] = {"left", "right", "up", "down"};
  // The mode packs two directions of two bits each, slow in the upper pair and fast in the lower.
  // Mode 6 prints as "[s: right, f: up]". The masks keep the index inside names for any value.
  IO::PutF(s, R("[s: %g, f: %g]"), IO::rope(R(names[(scanMode >> 2) & 3])), IO::rope(R(names[scanMode & 3])));
}

void NoteMedia(PCLJob job) {
  ValSeq media = Attr(job->document, "Media");
  IO::STREAM s = IO::ROS();
  if (media == nullptr || media->count == 0) {
    IO::PutRope(s, R("no media"));
  } else {
    IO::PutF(s, R("media.len = %g"), IO::card(media->count));
    for (CARD i = 0; i < media->count; i++) {
      IO::PutRope(s, R(", "));
      Val e = media->elements[i];
      if (e == nullptr || e->tag != ValTag::seq || e->seq == nullptr) {
        IO::PutRope(s, R("media seq element not a sequence"));
        continue;
      }
      // Entries without exactly five values are marked in the log but still printed. The first two
      // values are joined by "x" and later ones by ":".
      if (e->seq->count != 5) IO::PutRope(s, R("!!!! "));
      for (CARD k = 0; k < e->seq->count; k++) {
        if (k == 1) IO::PutRope(s, R("x"));
        if (k > 1) IO::PutRope(s, R(":"));
        Val v = e->seq->elements[k];
        REAL r = 0;
        if (v == nullptr) IO::PutRope(s, R("NIL??"));
        else if (v->tag == ValTag::text) IO::PutRope(s, v->text);
        else if (Number(v, r)) IO::PutF(s, R("%g"), IO::real(r));
        else IO::PutRope(s, R("????"));
      }
    }
  }
  NoteLine(job, IO::RopeFromROS(s));
}

// Logs the properties DrawPage and others left on the context, when notes are wanted. The values
// are untyped references, so each is tested for its type before the cast; an unknown type prints
// as "?".
void NoteContextProps(PCLJob job) {
  if (job->context == nullptr || !(job->debugNotes || job->note)) return;
  IO::STREAM s = IO::ROS();
  IO::PutRope(s, R("Page Parameters: "));
  BOOL first = true;
  for (const char *key : {"PageException", "PlexException", "HighlightRendering", "AdjustDecomp", "Plex", "Side",
                          "JogNow", "StartRun", "MultiSet", "OutputBin", "MediaIndex"}) {
    REF v = Imager::GetProp(job->context, A(key));
    if (v == nullptr) continue;
    if (!first) IO::PutRope(s, R(", "));
    first = false;
    IO::PutF(s, R("%g: "), IO::rope(R(key)));
    if (ZM::IsType<INT>(v)) IO::PutF(s, R("%g"), IO::int_(*static_cast<INT *>(v)));
    else if (ZM::IsType<CARD>(v)) IO::PutF(s, R("%g"), IO::card(*static_cast<CARD *>(v)));
    else if (ZM::IsType<REAL>(v)) IO::PutF(s, R("%g"), IO::real(*static_cast<REAL *>(v)));
    else if (ZM::IsType<BOOL>(v)) IO::PutRope(s, R(*static_cast<BOOL *>(v) ? "TRUE" : "FALSE"));
    else if (Rope::IsRope(v)) IO::PutRope(s, static_cast<ROPE>(v));
    else IO::PutRope(s, R("?"));
  }
  NoteLine(job, IO::RopeFromROS(s));
}

// Brings the registry in line with the enabled option: a disabled interpreter is taken out, an
// enabled one gets a new record that also goes into the slot PCLOpenProc reads.
void RegisterDecomposer(CARD index) {
  DecomposerState *st = State();
  // The procedure records are built once and shared by all the decomposers. procs is set last, so
  // once it is non-null instanceProcs is filled as well.
  if (st->procs == nullptr) {
    auto *ip = ZM::New<DecomposerRegistry::DecomposerInstanceProcsRep>();
    ip->attributes = ZM::ProcOf<&PCLAttributesProc>();
    ip->page = ZM::ProcOf<&PCLPageProc>();
    ip->close = ZM::ProcOf<&PCLCloseProc>();
    ip->clone = ZM::ProcOf<&NoClone>();
    ip->special = ZM::ProcOf<&NoSpecial>();
    st->instanceProcs = ip;
    auto *procs = ZM::New<DecomposerRegistry::DecomposerProcsRep>();
    procs->guess = ZM::ProcOf<&PCLGuessProc>();
    procs->open = ZM::ProcOf<&PCLOpenProc>();
    procs->clean = ZM::ProcOf<&NoClean>();
    st->procs = procs;
  }
  ATOM key = GetAtom(kKey, index);
  if (!GetBool(kEnabled, index)) {
    if (key != nullptr) DecomposerRegistry::UnRegister(DecomposerRegistry::Lookup(key));
    return;
  }
  auto *d = ZM::New<DecomposerRegistry::DecomposerRep>();
  d->name = key;
  d->description = R("PCL5 decomposer");
  d->procs = st->procs;
  DecomposerRegistry::Register(d);
  st->registered[index] = d;
}

}  // namespace PCLNub
