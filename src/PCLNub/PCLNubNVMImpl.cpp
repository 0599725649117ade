// The interpreter's NVM parameter files (read for every job, written for a
// new interpreter) and the decomposer SavePCLInit, which stores a print
// job as a PCL initialisation file.
#include <cmath>

#include "ImagerMaskCache.h"
#include "PCLNubPrivate.h"
#include "PFS.h"
#include "RefText.h"

namespace PCLNub {

namespace {

// Reads the interpreter's parameter text into job->nvm, writes it back out for a new interpreter,
// and registers a decomposer that copies a job's stream into the init directory. ReadIConf fills
// the parameters from a file, the "Print" mask cache and the media; WriteIConf works from that
// same job->nvm, so it has to run after ReadIConf. The decomposer is entered through its guess,
// open and page procedures, and its one page call does the whole copy. Stream and file errors
// mostly pass through Quietly, which turns them into a result the caller can report.
ROPE R(const char *s) { return Rope::FromCString(s); }

// TRUE when the body ran to its end. The three listed errors unwind and give FALSE, any other goes
// on to an outer handler; what the body did before the error stays done.
template <class F>
BOOL Quietly(F body) {
  return ZM::Catch(body, [](const ZM::Raised &r) {
           if (r.Is(IO::Error) || r.Is(IO::EndOfStream) || r.Is(PFS::Error)) return ZM::UnwindWith(1);
           return ZM::Reject();
         })
      .Completed();
}

// The next white-space separated token; NIL at the end.
ROPE Token(IO::STREAM s) {
  IO::SkipWhitespace(s, false);
  // Tested after the skip, so that trailing white space counts as the end and not as an empty
  // token.
  if (IO::EndOf(s)) return nullptr;
  IO::STREAM t = IO::ROS();
  while (!IO::EndOf(s)) {
    CHAR c = IO::PeekChar(s);
    // The delimiter is only peeked at and stays in the stream: the rest of an unknown line then
    // still begins with the blank after its key.
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') break;
    IO::PutChar(t, IO::GetChar(s));
  }
  return IO::RopeFromROS(t);
}

// The number, clipped to what the field holds.
CARD Field(IO::STREAM s, CARD max) {
  INT v = IO::GetInt(s);
  // This test must come before the cast, which would turn -1 into a huge CARD and yield max. With
  // max 255, -5 gives 0 and 300 gives 255.
  if (v < 0) return 0;
  return CARD(v) > max ? max : CARD(v);
}

// Fills p in place, one keyword and value at a time; a repeated keyword overwrites the earlier
// value. An error caught by Quietly ends the reading there: fields already read stay, the others
// keep the values p came with.
void ReadParameters(IO::STREAM s, NVMParameters p) {
  Quietly([&] {
    for (ROPE key; (key = Token(s)) != nullptr;) {
      auto is = [&](const char *k) { return Rope::Equal(key, R(k)); };
      if (is("FONT_NUMBER")) p->FONT_NUMBER = Field(s, 255);
      else if (is("FONT_SOURCE")) p->FONT_SOURCE = Field(s, 255);
      else if (is("PCL_PITCH")) p->PCL_PITCH = Field(s, 65535);
      else if (is("POINT_SIZE")) p->POINT_SIZE = Field(s, 65535);
      else if (is("SYMSET")) p->SYMSET = Field(s, 65535);
      else if (is("VMI")) p->VMI = Field(s, 65535);
      else if (is("EDGE_TO_EDGE")) p->EDGE_TO_EDGE = IO::GetBool(s);
      else if (is("PAGE_ORIENTATION")) p->landscape = Rope::Equal(Token(s), R("LANDSCAPE"));
      else if (is("ENH_GRAPH")) p->ENH_GRAPH = IO::GetBool(s);
      else if (is("ENH_4WW")) p->ENH_4WW = IO::GetBool(s);
      else if (is("ENH_STROKES")) p->ENH_STROKES = Field(s, 255);
      else if (is("ENH_UDRF")) p->ENH_UDRF = Field(s, 255);
      else if (is("ENH_BF")) p->ENH_BF = IO::GetBool(s);
      else if (is("ENV_SAVE")) p->ENV_SAVE = IO::GetBool(s);
      else if (is("RESOLUTION")) p->RESOLUTION = Field(s, 65535);
      else if (is("RASTERIZER")) {
        // Any name but UFST gives 0, so GLYPHAR, which WriteIConf writes for that case, needs no
        // test of its own.
        p->RASTERIZER = Rope::Equal(Token(s), R("UFST")) ? 1 : 0;
        p->rasterizerParameters = IO::GetRopeLiteral(s);
        if (p->RASTERIZER != 1) {
          IO::SkipWhitespace(s, false);
          // The second literal is optional. Without the look at the quote, the keyword of the next
          // line would be taken for it; when it is absent the default stays.
          if (!IO::EndOf(s) && IO::PeekChar(s) == '"') p->rasterizerParameters2 = IO::GetRopeLiteral(s);
        }
      } else if (is("PERMANENT_FONTS")) p->PERMANENT_FONTS = IO::GetBool(s);
      else {
        // An unknown line is kept whole and in order: the rest still holds the blanks after the
        // key, so "FOO  12" is stored as "FOO  12" and WriteIConf can put it back.
        ROPE rest = IO::GetLineRope(s);
        p->extraLines = List::Append(p->extraLines, List::Cons(Rope::Concat(key, rest), nullptr));
      }
    }
  });
}

// Replaces the first parameter string by eight numbers from the cache, in the layout
// NewNVMParameters uses, with each s value before its f value. The second string is not touched,
// and without a cache or its parameters both stay as they were.
void InheritScalerParameters(PCLJob job, NVMParameters p) {
  ImagerMaskCache::MaskCache cache = ImagerMaskCache::GetNamedCache(Atom::MakeAtom(R("Print")));
  if (cache == nullptr) return;
  ImagerMaskCache::Parameters q = ImagerMaskCache::GetParameters(cache);
  if (q == nullptr) return;
  // Only the presence of the property counts; whatever non-null value it has gives 1 in the
  // string.
  BOOL sAlign = Atom::GetPropFromList(q->propList, Atom::MakeAtom(R("sHalfAlign"))) != nullptr;
  BOOL fAlign = Atom::GetPropFromList(q->propList, Atom::MakeAtom(R("fHalfAlign"))) != nullptr;
  IO::STREAM s = IO::ROS();
  IO::PutF(s, R("%g,%g,"), IO::real(q->sThicken), IO::real(q->fThicken));
  IO::PutF(s, R("%g,%g,"), IO::real(q->sMinThickness), IO::real(q->fMinThickness));
  IO::PutF(s, R("%g,%g,"), IO::int_(q->sHalfbit ? 1 : 0), IO::int_(q->fHalfbit ? 1 : 0));
  IO::PutF(s, R("%g,%g"), IO::int_(sAlign ? 1 : 0), IO::int_(fAlign ? 1 : 0));
  p->rasterizerParameters = IO::RopeFromROS(s);
  NoteLine(job, R("Inheriting font parmeters "), p->rasterizerParameters);
}

// Returns the number as it stands, without conversion. ok is cleared on failure but never set, so
// one flag can gather the outcome of several calls; the caller must start it as true.
REAL Millimetres(DecomposerRegistry::Val v, BOOL &ok) {
  if (v == nullptr) {
    ok = false;
    return 0.0f;
  }
  switch (v->tag) {
    case DecomposerRegistry::ValTag::card: return REAL(v->card);
    case DecomposerRegistry::ValTag::int_: return REAL(v->int_);
    case DecomposerRegistry::ValTag::real: return v->real;
    default: ok = false; return 0.0f;
  }
}

// Decides landscape by comparing the shape of the page with that of the bitmap, so job->fast and
// job->slow must be settled before. The page size comes from the first Media entry if that is
// usable, else from job->bounds.
void NoteOrientation(PCLJob job, NVMParameters p) {
  REAL first = job->bounds[2], second = job->bounds[3];
  DecomposerRegistry::DecomposerJob d = job->document;
  DecomposerRegistry::ValSeq media = nullptr;
  if (d != nullptr && d->procs != nullptr && d->procs->getAttr)
    media = d->procs->getAttr(d, Atom::MakeAtom(R("Media")));
  if (media != nullptr && media->count > 0 && media->elements[0] != nullptr &&
      media->elements[0]->tag == DecomposerRegistry::ValTag::seq && media->elements[0]->seq != nullptr &&
      media->elements[0]->seq->count >= 2) {
    BOOL ok = true;
    REAL a = Millimetres(media->elements[0]->seq->elements[0], ok);
    REAL b = Millimetres(media->elements[0]->seq->elements[1], ok);
    // A size that is no number, or is 1 mm or less either way, leaves the bounds in force.
    if (ok && a > 1.0f && b > 1.0f) {
      // Millimetres to pixels: at 300 per inch, 215.9 x 279.4 mm becomes 2550 x 3300.
      first = a * REAL(job->resolution) / 25.4f;
      second = b * REAL(job->resolution) / 25.4f;
    }
  }
  // Overrides a PAGE_ORIENTATION that ReadParameters may have found in the file.
  p->landscape = false;
  // Landscape when one shape has its first side longer and the other does not. A 2550 x 3300 page
  // with fast 3296 and slow 2550 gives false on both sides, hence portrait; with fast 2550 and
  // slow 3296 they differ, hence landscape. A square page stays portrait.
  if (first != second && ((second < first) != (job->fast < job->slow))) p->landscape = true;
  if (job->debugNotes || job->note) {
    NoteMedia(job);
    IO::STREAM s = IO::ROS();
    IO::PutF(s, R("Orientation Select for [h,w],[f,s] = [%g,%g],"), IO::int_(INT(std::lround(second))),
             IO::int_(INT(std::lround(first))));
    IO::PutF(s, R("[%g,%g] => %g"), IO::card(job->fast), IO::card(job->slow),
             IO::rope(R(p->landscape ? "landscape" : "portrait")));
    NoteLine(job, IO::RopeFromROS(s));
  }
}

}  // namespace

// The two strings hold eight comma-separated numbers each. Every other field starts as
// NVMParametersRep initialises it, and that is what remains for keywords a file does not give.
NVMParameters NewNVMParameters() {
  NVMParameters p = ZM::New<NVMParametersRep>();
  p->rasterizerParameters = R("0.4,0.4,2.0,2.0,1,1,1,1");
  p->rasterizerParameters2 = R("0.15,0.15,0.25,0.25,0,0,0,0");
  return p;
}

// Compares by value, except that style and extraLines take no part: two sets that differ only in
// unknown lines count as the same. Two nulls are equal, one null is not. A new parameter has to be
// added here too, or a change in it goes unnoticed.
BOOL SameParms(NVMParameters a, NVMParameters b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr) return false;
  return a->FONT_NUMBER == b->FONT_NUMBER && a->FONT_SOURCE == b->FONT_SOURCE && a->RESOLUTION == b->RESOLUTION &&
         a->PCL_PITCH == b->PCL_PITCH && a->POINT_SIZE == b->POINT_SIZE && a->SYMSET == b->SYMSET &&
         a->VMI == b->VMI && a->EDGE_TO_EDGE == b->EDGE_TO_EDGE && a->landscape == b->landscape &&
         a->ENH_GRAPH == b->ENH_GRAPH && a->ENH_4WW == b->ENH_4WW && a->ENH_STROKES == b->ENH_STROKES &&
         a->ENH_UDRF == b->ENH_UDRF && a->ENH_BF == b->ENH_BF && a->ENV_SAVE == b->ENV_SAVE &&
         a->RASTERIZER == b->RASTERIZER && Rope::Equal(a->rasterizerParameters, b->rasterizerParameters) &&
         Rope::Equal(a->rasterizerParameters2, b->rasterizerParameters2) &&
         a->PERMANENT_FONTS == b->PERMANENT_FONTS;
}

void ReadIConf(PCLJob job) {
  NVMParameters p = NewNVMParameters();
  // Without an input name job->nvm keeps what it had, and neither inheritance nor orientation is
  // applied.
  if (Rope::IsEmpty(job->nvmIn)) return;
  // Set before any file is opened, so the job has the default parameters even when no file is
  // found.
  job->nvm = p;
  p->style = 0;
  ROPE base = AddDefaultDirectoryPrefix(job, job->nvmIn);
  // The resolution is part of the name: "hpnvm.init" at 300 is looked for as "hpnvm.init.300".
  ROPE variant = IO::PutFR(R("%g.%g"), IO::rope(base), IO::card(job->resolution));
  if (IO::STREAM s = InputFile(variant)) {
    NoteLine(job, R("Reading dat-style NVM parameters from "), variant);
    ReadParameters(s, p);
    Quietly([&] { IO::Close(s); });
  } else {
    // Style 1 marks parameters that did not come from a variant file; WriteIConf then writes
    // nothing.
    p->style = 1;
    // The base file is opened only to choose the message; its contents are not parsed.
    if (IO::STREAM b = InputFile(base)) {
      NoteLine(job, R("Config-style NVM parameters not read from "), base);
      Quietly([&] { IO::Close(b); });
    } else {
      Feedback(job, DecomposerRegistry::kWarning,
               IO::PutFR(R("Count not find parameter file: %g, or variant: %g"), IO::rope(base), IO::rope(variant)));
    }
  }
  // Comes after the reading, because the file may set RASTERIZER; the inherited string then
  // replaces the file's first one.
  if (job->inherit && p->RASTERIZER == 0) InheritScalerParameters(job, p);
  if (job->pv2Media) NoteOrientation(job, p);
}

void WriteIConf(PCLJob job) {
  ROPE path = AddDefaultDirectoryPrefix(job, job->nvmOut);
  if (Rope::IsEmpty(job->nvmOut)) {
    NoteLine(job, R("not writing parameters to "), path);
    return;
  }
  NVMParameters p = job->nvm;
  if (p == nullptr || p->style != 0) return;
  NoteLine(job, R("writing parameters to "), path);
  auto b = [](BOOL v) { return IO::rope(R(v ? "TRUE" : "FALSE")); };
  IO::STREAM s = IO::ROS();
  IO::PutF(s, R("FONT_NUMBER  %g\n"), IO::card(p->FONT_NUMBER));
  IO::PutF(s, R("FONT_SOURCE  %g\n"), IO::card(p->FONT_SOURCE));
  IO::PutF(s, R("PCL_PITCH  %g\n"), IO::card(p->PCL_PITCH));
  IO::PutF(s, R("POINT_SIZE  %g\n"), IO::card(p->POINT_SIZE));
  IO::PutF(s, R("SYMSET  %g\n"), IO::card(p->SYMSET));
  IO::PutF(s, R("VMI  %g\n"), IO::card(p->VMI));
  IO::PutF(s, R("EDGE_TO_EDGE  %g\n"), b(p->EDGE_TO_EDGE));
  IO::PutF(s, R("PAGE_ORIENTATION  %g\n"), IO::rope(R(p->landscape ? "LANDSCAPE" : "PORTRAIT")));
  IO::PutF(s, R("ENH_GRAPH  %g\n"), b(p->ENH_GRAPH));
  IO::PutF(s, R("ENH_4WW  %g\n"), b(p->ENH_4WW));
  IO::PutF(s, R("ENH_STROKES  %g\n"), IO::card(p->ENH_STROKES));
  IO::PutF(s, R("ENH_UDRF  %g\n"), IO::card(p->ENH_UDRF));
  IO::PutF(s, R("ENH_BF  %g\n"), b(p->ENH_BF));
  IO::PutF(s, R("ENV_SAVE  %g\n"), b(p->ENV_SAVE));
  // Taken from the job and not from p, so the file states the resolution of this job even if the
  // file read gave another.
  IO::PutF(s, R("RESOLUTION  %g\n"), IO::card(job->resolution));
  if (p->RASTERIZER == 1) {
    IO::PutF(s, R("RASTERIZER  UFST  \"%g\" \n"), IO::rope(p->rasterizerParameters));
  } else {
    IO::PutF(s, R("RASTERIZER  GLYPHAR  \"%g\" \"%g\" \n"), IO::rope(p->rasterizerParameters),
             IO::rope(p->rasterizerParameters2));
  }
  IO::PutF(s, R("PERMANENT_FONTS  %g\n"), b(p->PERMANENT_FONTS));
  for (List::LIST l = p->extraLines; l != nullptr; l = l->rest)
    IO::PutF(s, R("%g\n"), IO::rope(static_cast<ROPE>(l->first)));
  // The text is complete before OutputFile runs, since that deletes the old file first; an error
  // while formatting leaves the old file in place.
  ROPE text = IO::RopeFromROS(s);
  if (job->debugNotes) NoteLine(job, text);
  if (!Quietly([&] {
        IO::STREAM out = OutputFile(path);
        IO::PutRope(out, text);
        IO::Close(out);
      }))
    Feedback(job, DecomposerRegistry::kWarning, Rope::Concat(R("Could not create parameter file: "), path));
}

// ---- SavePCLInit ----
namespace {

using DecomposerRegistry::Decomposer;
using DecomposerRegistry::DecomposerInstance;
using DecomposerRegistry::DecomposerJob;

// The first element of the attribute, if it is text. An absent or empty attribute, or a first
// element of another type, gives null; further elements are ignored.
ROPE FirstText(DecomposerJob job, const char *key) {
  if (job == nullptr || job->procs == nullptr || !job->procs->getAttr) return nullptr;
  DecomposerRegistry::ValSeq s = job->procs->getAttr(job, Atom::MakeAtom(R(key)));
  if (s == nullptr || s->count == 0 || s->elements[0] == nullptr ||
      s->elements[0]->tag != DecomposerRegistry::ValTag::text)
    return nullptr;
  return s->elements[0]->text;
}

// Ignores the page numbers and copies the whole job stream in one call. Each return says there are
// no more pages; a failed copy adds kPageError.
DecomposerRegistry::PageStatus IFSPage(DecomposerInstance self, INT, INT) {
  DecomposerRegistry::PageStatus finished = DecomposerRegistry::kNoMorePages;
  if (self == nullptr || self->data == nullptr || !Rope::IsRope(self->data)) return finished;
  ROPE name = static_cast<ROPE>(self->data);
  // Joined without a separator: the directory must end in a slash, which MakeValue sees to for
  // directoryPath options.
  ROPE file = Rope::Concat(GetRope(kInit, 0), name);
  IO::STREAM out = nullptr;
  ZM::Catch([&] { out = PFS::StreamOpen(PFS::PathFromRope(file), PFS::AccessOptions::create); },
            [](const ZM::Raised &r) { return r.Is(PFS::Error) ? ZM::UnwindWith(1) : ZM::Reject(); });
  if (out == nullptr) return finished;
  BOOL ok = Quietly([&] {
    REFTEXT block = RefText::New(4096);
    for (;;) {
      INT n = IO::GetBlock(self->job->stream, block, 0, 4096);
      if (n <= 0) break;
      IO::PutBlock(out, block, 0, n);
    }
    // Closed inside the guarded body, so that an error on closing counts as a failed copy and the
    // file is removed.
    IO::Close(out);
  });
  if (!ok) {
    // A half-copied file is no initialisation file.
    Quietly([&] { IO::Close(out, true); });
    Quietly([&] { PFS::Delete(PFS::PathFromRope(file)); });
    return finished | DecomposerRegistry::kPageError;
  }
  if (self->job->out != nullptr)
    Quietly([&] { IO::PutF(self->job->out, R("Stored PCL init file for %g\n"), IO::rope(name)); });
  return finished;
}

DecomposerInstance IFSOpen(Decomposer self, DecomposerJob job) {
  DecomposerInstance inst = ZM::New<DecomposerRegistry::DecomposerInstanceRep>();
  inst->decomposer = self;
  inst->job = job;
  inst->pageCount = -1;
  auto *procs = ZM::New<DecomposerRegistry::DecomposerInstanceProcsRep>();
  procs->attributes = ZM::ProcOf<&NothingFor>();
  procs->page = ZM::ProcOf<&IFSPage>();
  procs->close = ZM::ProcOf<&NothingFor>();
  procs->clone = ZM::ProcOf<&NoClone>();
  procs->special = ZM::ProcOf<&NoSpecial>();
  inst->procs = procs;
  // GetInitName is handed the instance, so its job is set first. The result is what IFSPage looks
  // for in data; if it is no rope, IFSPage ends without reading the stream.
  inst->data = GetInitName(inst);
  return inst;
}

}  // namespace

// A Disposition equal to the decomposer's name scores highest; next comes a DocumentFormat whose
// part before the first slash is that name, so "SavePCLInit/abc" gives 0.95. Case does not matter,
// and anything else scores 0.
REAL IFSGuessProc(Decomposer self, DecomposerJob job) {
  ROPE name = Atom::GetPName(self->name);
  ROPE disposition = FirstText(job, "Disposition");
  if (disposition != nullptr && Rope::Equal(disposition, name, false)) return 0.99f;
  ROPE format = FirstText(job, "DocumentFormat");
  if (format != nullptr) {
    INT slash = Rope::Find(format, R("/"));
    ROPE head = slash >= 0 ? Rope::Substr(format, 0, slash) : format;
    if (Rope::Equal(head, name, false)) return 0.95f;
  }
  return 0.0f;
}

void RegisterInitFileSaver() {
  auto *procs = ZM::New<DecomposerRegistry::DecomposerProcsRep>();
  procs->guess = ZM::ProcOf<&IFSGuessProc>();
  procs->open = ZM::ProcOf<&IFSOpen>();
  procs->clean = ZM::ProcOf<&NoClean>();
  auto *d = ZM::New<DecomposerRegistry::DecomposerRep>();
  // IFSGuessProc compares requests with this name, so changing it changes which jobs are taken.
  d->name = Atom::MakeAtom(R("SavePCLInit"));
  d->description = R("PCL5 init file saver");
  d->procs = procs;
  DecomposerRegistry::Register(d);
}

}  // namespace PCLNub
