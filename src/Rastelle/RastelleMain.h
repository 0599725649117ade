// The print commands (module RastelleMain): "DummyPrint" and the four
// form-saving variants share one command procedure that walks its words left
// to right, keeping one JobParameters record for the whole line: a switch
// changes the record, any other word is a document printed at once with the
// record as it stands.  Each document is opened, its job ticket and PJL
// header skipped, a decomposer chosen from the registry and opened on it
// (MakeSequencer), its pages run, and the document ended (Bye).
//
// The decomposer talks back through the three callbacks of its
// DecomposerJob (SeqFeedback, SeqGetAttr, SeqSetAttr), which reach the
// command's JobAttributes through the job's data field.
#pragma once

#include "Commander.h"
#include "DecomposerRegistry.h"
#include "IO.h"
#include "Imager.h"
#include "ImagerColor.h"
#include "List.h"
#include "Morva.h"
#include "Prop.h"
#include "RastelleUtils.h"
#include "Rope.h"

namespace RastelleMain {

using DecomposerRegistry::DecomposerInstance;
using DecomposerRegistry::DecomposerJob;
using DecomposerRegistry::ValSeq;

struct PageWriterClassRep;  // RastellePageWriter.h

// What the page loop settles for a document and every page writer reads,
// read-only: the output mode, the resolution and scan mode of the pages,
// plex and media, the job properties, the context the pages are drawn in
// and the document.  Lengths in inches, resolutions in samples per inch.
struct WriterJobRep {
  REAL xResolution = 300.0f;
  REAL yResolution = 300.0f;
  INT plex = 0;       // 0 not given, 1 simplex, 2 duplex, 3 tumble
  CARD scanMode = 6;  // low four bits
  RastelleUtils::MediaList media = nullptr;
  ImagerColor::Color highlightColor = nullptr;
  REAL highlightRGB[3] = {0.0f, 0.0f, 0.0f};
  ImagerColor::ColorOperator colorOperator = nullptr;
  BOOL gray = false;
  BOOL cmyk7 = false;
  CARD contone = 0;  // 0..16
  Prop::PropList jobProperties = nullptr;
  Imager::Context context = nullptr;  // the opened job's, from the set-up to Bye
  IO::STREAM input = nullptr;
};

// What each output keeps of its switches and of its file: the switches
// fill it, the output's page writer (RastellePageWriter.h) gets it with the
// document's WriterJobRep, and nothing else looks at it.
// "-qdr" and "-tiff": a file a page, named by the prefix and a number.
struct PageFilesRep {
  ROPE qdrPrefix = nullptr;
  ROPE tiffPrefix = nullptr;
  INT pageNumberOffset = 0;  // "-pc": the number of the first page file less one
  INT fileNumber = 1;        // the number in the name of the next page file
  BOOL raw = false;          // "-raw": gray and colour samples uncompressed
  BOOL rgbOut = false;       // "-rgbOut": CMYK pages as RGB
  // The prefix's switch came after the last document that reached the page
  // loop: a switch that replaces it now leaves it unwritten.
  BOOL prefixPending = false;
};
// "-ps" and "-eps": the pages of the documents in one PostScript file.
struct PSOutputRep {
  IO::STREAM stream = nullptr;
  ROPE name = nullptr;  // the file stream replaces when it is closed
  BOOL eps = false;
  BOOL headerPending = true;
  INT pagesWritten = 0;        // pages in stream, for its trailer
  BOOL includeMedia = false;   // "-incMedia"
  BOOL raw = false;            // "-raw": no G4 or run-length coding
  BOOL rgbOut = false;         // "-rgbOut"
  ImagerColor::Color highlightOutputColor = nullptr;  // "-hco"
  BOOL highlightOutputAuto = false;
  REF lastPageSetup = nullptr;  // the media last written, over the command's documents
  INT lastPlexWritten = -1;
};
// "-ip": an Interpress master.
struct IPOutputRep {
  ROPE name = nullptr;    // the master the output creates when it opens
  REF master = nullptr;   // the open master (ImagerInterpress::Ref)
  REF page = nullptr;     // the master's page written next, its raster coded meanwhile (RastelleIPImpl)
  ImagerColor::Color highlightOutputColor = nullptr;  // "-hco"
  BOOL highlightOutputAuto = false;
};
struct OutputsRep {
  PageFilesRep files;
  PSOutputRep ps;
  IPOutputRep ip;
};

// What the page loop (RastellePageLoop.h) needs of a document: the switches
// of the page, its mode and its output, the opened job, the chosen writer and
// the outputs' records, the failure the document leaves.
struct PageJobRep : WriterJobRep {
  REAL heightInches = 0.0f;  // 0: from the media
  REAL widthInches = 0.0f;
  REAL pph = 10.0f;
  BOOL debug = false;
  BOOL mark = false;
  INT progress = 0;  // 0..2
  BOOL thicken = false;
  BOOL writesOutput = false;
  INT bufferMode = 0;  // 0..3
  CARD bufferSize = 0;
  BOOL pvpt = false;
  ROPE iotSetupText = nullptr;
  INT orientPolicy = 0;  // 0 automatic, 1 short edge, 2 long edge, 3 explicit scan mode
  DecomposerInstance sequencer = nullptr;
  OutputsRep outputs;
  INT firstPage = 1;
  INT lastPage = 100000;
  ROPE colorTablesName = nullptr;
  ROPE title = nullptr;
  RastelleUtils::AllocBase allocBase = nullptr;
  REAL xShift = 0.0f;
  REAL yShift = 0.0f;
  RastelleUtils::MediaList loadedMedia = nullptr;
  INT highlightRendering = 4;  // 0 pictorial .. 4 automatic
  BOOL rgb = false;
  BOOL cmyk = false;
  BOOL hash = false;
  BOOL wizard = false;
  BOOL doubleBuffer = false;
  BOOL bunt = false;
  BOOL profile = false;
  BOOL jobActive = false;
  ROPE deferredFailure = nullptr;  // the first page-write or document failure; fails the command at its end
  BOOL deferredFailureShown = false;  // that failure was printed where it happened: the command does not repeat it
  CARD antialias = 0;  // 0..16
  CARD plexPolicy = 0;
  INT halftoneQuality = 0;  // 0..4
  REAL screenFrequency = 0.0f;
  ROPE fileName = nullptr;
  Commander::CommanderHandle command = nullptr;
  IO::STREAM out = nullptr;
  ImagerPixel::PixelMap contonePixelMap = nullptr;
  List::LIST separationNames = nullptr;
  REF colorTableReader = nullptr;
  PageWriterClassRep *pageWriter = nullptr;  // the output of the document, chosen by the print command
  INT writerEnd = 0;                         // how the document ended, for the writer's close (WriterEnd)
  BOOL outputConsumed = false;  // a -ps or -ip output ended with the last document and none was given since
  REF jobClock = nullptr;       // the document's time limit (RastellePageLoop.h), NIL without one
};
using PageJob = PageJobRep *;

// One per command line: the page loop's record and the switches of the
// decomposer's choice and open (MakeSequencer).
struct JobParametersRep : PageJobRep {
  BOOL askAttributes = true;
  ROPE initDirectory = nullptr;
  ROPE psInitFile = nullptr;  // "/imagerfonts/zenth/ps/InitRomanFonts.ps"
  ROPE psInitText = nullptr;  // the text of the file "-init" named (NIL: no -init, psInitFile runs when it exists)
  ATOM forcedDecomposer = nullptr;
  ROPE format = nullptr;
  ROPE disposition = nullptr;
  ROPE backgroundForm = nullptr;
  INT cycleForms = 0;
  ROPE internal = nullptr;
  static constexpr const char *kTypeString = "RastelleMain.JobParametersRep";
};
using JobParameters = JobParametersRep *;

// The print command's record per document: the data of its DecomposerJob.
struct JobAttributesRep {
  Commander::CommanderHandle command;
  JobParameters parameters;
  IO::STREAM input;
  IO::STREAM out;
  ROPE title;
  ROPE disposition;
  ROPE backgroundForm;
  ROPE format;
  ROPE internal;
  INT cycleForms;
  INT plex;
  INT firstPage;
  INT lastPage;
  ValSeq requiredMedia;
  ValSeq loadedMediaSeq;
  List::LIST loadedMediaList;
  List::LIST requiredMediaList;
  static constexpr const char *kTypeString = "RastelleMain.JobAttributesRep";
};
using JobAttributes = JobAttributesRep *;

// The halftone properties of "-ht" and "-nht" (module-wide; NIL: the
// contexts' own dot screens).
REF ModuleHalftoneProperties();
// The switches "Rastelle" "maxJobPages", "maxJobFileBytes", "maxJobSeconds"
// and "maxJobFiles" (0: no limit).
struct JobLimits {
  INT pages, fileBytes, seconds, files;
};
JobLimits CurrentJobLimits();

// A record with the defaults, for the command handle cmd.
JobParameters NewJobParameters(Commander::CommanderHandle cmd);

// Walks the words of a command line over p: switches change p, every other
// word is handed to printFile, which answers NIL or the failure message.
// Answers NIL or the command's failure message.
using PrintFileProc = Rope::ProcRef<ROPE(JobParameters p, ROPE fileName)>;
ROPE WalkWords(JobParameters p, List::LIST words, PrintFileProc printFile);

// Chooses and opens the decomposer of p's open document; NIL on success
// (p->sequencer holds the opened job), else the failure message.
ROPE MakeSequencer(JobParameters p);

// The callbacks of every DecomposerJob the print commands make.
void SeqFeedback(DecomposerInstance instance, ATOM key, CARD severity, REF message);
ValSeq SeqGetAttr(DecomposerJob job, ATOM key);
void SeqSetAttr(DecomposerJob job, ATOM key, ValSeq value);

// Text forms of references and attribute values.
void PutRef(IO::STREAM stream, REF ref);
void ShowValueSeq(IO::STREAM stream, ValSeq seq);
void ShowValue(IO::STREAM stream, DecomposerRegistry::Val value);

}  // namespace RastelleMain

extern "C" void ZM_install_RastelleMain();
extern "C" void ZM_run_RastelleMain();
