// The Imager's contact points with the rest of the system: the abort check of
// every entry point, a fast 32-bit hash of byte blocks and a prime modulus
// for hash tables, 32-bit products, and file procedures that open files
// after an optional per-thread renaming of their names (the process property
// "FileNameTranslation": a SymTab from names to flat ropes).
//
// The file procedures open exactly the (translated) name given; confining
// names that a document supplies is the calling interpreter's job.
#pragma once

#include "Atom.h"
#include "BasicTime.h"
#include "IO.h"
#include "Morva.h"
#include "Rope.h"

namespace ImagerSys {

// TRUE from the module's start: entry points call ReallyCheckForAbort.
extern BOOL checkForAbort;
// Raises the runtime's Aborted when the calling thread has an abort pending.
void ReallyCheckForAbort();
inline void CheckForAbort() {
  if (checkForAbort) ReallyCheckForAbort();
}

// The painting loops whose work a document controls (a stroke's pieces and
// dashes, the segments and lines of a scan conversion, the lines of an
// image) count their work on the thread's counter and poll once it runs
// out: a kernel safe point (the signal watcher and the page loop get the
// processor beside one long operation), the abort check, and the checks
// that the thread's interpreter has put in place (its time limits and
// interrupts), which raise their own errors.  A unit is some nanoseconds of
// work: a segment, one edge's step over a line, some 32 samples; a poll
// comes every few tenths of a millisecond and costs a tenth of a
// microsecond.  Callers poll where what they hold is consistent: what the
// poll raises unwinds through them.
constexpr INT kWorkPerPoll = 32768;
inline thread_local INT workLeft = kWorkPerPoll;
[[gnu::noinline]] void PollWorkNow();
inline void PollWork(INT units) {
  if ((workLeft -= units) < 0) [[unlikely]] PollWorkNow();
}

// An interpreter's check of the work polls on this thread while the scope
// lasts (innermost first; a scope lives on the stack of the code that runs
// the interpreter, and data is what its check reads, held there too).
class WorkCheck {
 public:
  using Proc = void (*)(void *data);
  WorkCheck(Proc proc, void *data) : proc_(proc), data_(data), outer_(innermost) { innermost = this; }
  ~WorkCheck() { innermost = outer_; }
  WorkCheck(const WorkCheck &) = delete;
  WorkCheck &operator=(const WorkCheck &) = delete;

 private:
  friend void PollWorkNow();
  Proc proc_;
  void *data_;
  WorkCheck *outer_;
  static inline thread_local WorkCheck *innermost = nullptr;
};

// The hash of count bytes at base + start (big-endian words, mixed through a
// fixed table); the value MOD modulus, or the raw value when modulus is 0.
// A negative start or count raises the arithmetic fault.
CARD RawHash(const void *base, INT start, INT count, CARD modulus);
// The smallest odd prime not below n (2 for n < 2); for n >= 2147483420 the
// largest prime not above 2147483519.
CARD GoodModulus(CARD n);
// The low 32 bits of the product; no overflow check.
inline CARD LongMult(CARD a, CARD b) { return a * b; }
inline INT Smul(INT a, INT b) {
  return static_cast<INT>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

struct FileErrorArgs {
  Atom::ATOM code;  // the file system's error code
  ROPE explanation;
};
inline ZM::ErrorOf<FileErrorArgs> FileError{"ImagerSys.FileError"};

// The name after the calling thread's translation.
ROPE TranslateName(ROPE name);
// NIL for a missing or unreadable file; other failures raise FileError.
IO::STREAM OpenInputFile(ROPE name);
// The whole file as a rope; NIL for a missing file.
ROPE RopeFromFile(ROPE name);
// The whole contents of a stream as a rope, closing rope and file streams;
// any other stream gives a rope read lazily from it and stays open.
ROPE RopeFromStream(IO::STREAM stream);
// The file name under a file stream; NIL for other streams.
ROPE StreamFileName(IO::STREAM stream);
// The date of the file under a file stream; nullDate for other streams.
constexpr BasicTime::GMT nullDate = 2147483647;
BasicTime::GMT StreamCreateDate(IO::STREAM stream);
// Creates the file (the file system's create: the old one kept as "~" until
// the stream closes); every failure raises FileError.
IO::STREAM OpenOutputFile(ROPE name);

}  // namespace ImagerSys

namespace ImagerSysExtras {

using Action = Rope::ProcRef<void()>;
// Runs action, with wDir as the working directory when it is not NIL.
void DoInWDir(Action action, ROPE wDir);
// Runs action; NIL when it completes, the explanation when it raises a file
// or stream error (PFS.Error, IO.Error, ImagerSys.FileError).
ROPE Protect(Action action);
struct FileInfo {
  INT bytes;
  BasicTime::GMT created;
  BasicTime::GMT createdAgain;
};
// The host file that the translated name opens (through the prefix map);
// NIL for a name that is not a valid file name.
ROPE HostFileName(ROPE name);
// Size and date of the file with the translated name; [-1, null, null] when
// it cannot be found.
FileInfo GetInfo(ROPE name);

}  // namespace ImagerSysExtras

void ZM_install_ImagerSysImpl();
void ZM_run_ImagerSysImpl();
