// The file system's client interface (PFS): every file the system reads or
// writes is named by a PATH and reached through these procedures.
//
// A name is made absolute against the calling process's working directory
// (the process property WorkingDirectory), "." and ".." are resolved, the
// prefix map translates it, and the file system that its first component
// names (found through PFSClass) does the work.  Names that a file system
// reports back are translated back through the same prefix, so a client sees
// names in its own terms.
//
//     PFS::OpenFile f = PFS::Open(PFS::PathFromRope(R("/tmp/x")));
//     char buf[100];
//     INT n = PFS::Read(f, 0, 100, buf, 0);
//     PFS::Close(f);
//
// Every failure is PFS::Error.  An open file that is dropped without Close is
// closed by finalization with abort TRUE (a file being created is abandoned).
#pragma once

#include "BasicTime.h"
#include "IO.h"
#include "PFSError.h"
#include "PFSNameFormats.h"
#include "PFSNames.h"

namespace PFSClass {
struct FileSystemHandleRep;
using FileSystemHandle = FileSystemHandleRep *;
}  // namespace PFSClass

namespace PFS {

using Rope::ROPE;

// One state of a file: word 0 the time its content was made (the Unix views
// take the modification time); the other words refine it (always 0 here).
struct UniqueID {
  BasicTime::GMT egmt;
  INT refine[3];
};
inline bool operator==(const UniqueID &a, const UniqueID &b) {
  return a.egmt == b.egmt && a.refine[0] == b.refine[0] && a.refine[1] == b.refine[1] &&
         a.refine[2] == b.refine[2];
}
inline bool operator!=(const UniqueID &a, const UniqueID &b) { return !(a == b); }
// A wanted unique id that is null asks for no check.
constexpr UniqueID nullUniqueID{2147483647, {0, 0, 0}};
inline bool IsNull(const UniqueID &u) { return u == nullUniqueID; }

enum class AccessOptions : CARD { read = 0, write = 1, create = 2, append = 3 };

struct CreateOptions {
  INT keep = 0;            // 1 keeps no earlier content of the file
  BOOL resetMode = false;  // default permissions plus the old execute bits
  INT spare[3] = {0, 0, 0};
};

enum class Mutability : CARD { immutable = 0, mutable_ = 1 };

enum : INT { kOrdinaryFile = 0, kDirectory = 1 };

// The information about a file (the record FileInfo and GetInfo answer).
struct FileInfoRecord {
  PATH fullFName;   // the full name with the file's version
  PATH attachedTo;  // NIL for an ordinary file
  UniqueID uniqueID;
  int64_t bytes;  // -1: unknown (a dangling link)
  Mutability mutability;
  INT fileType;
};

enum class FileState : CARD { closed = 0, open = 1 };

struct OpenFileObject {
  PFSClass::FileSystemHandle fs;
  PATH fullFName;  // the client's absolute name with the opened version
  PATH attachedTo;
  UniqueID uniqueID;
  INT bytes;
  Mutability mutability;
  INT fileType;
  AccessOptions access;
  FileState state;
  REF data;  // the view's own per-file data
  static constexpr const char *kTypeString = "PFS.OpenFileObject";
};
using OpenFile = OpenFileObject *;

// Procedures clients pass (used only during the call).
using NameConfirmProc = Rope::ProcRef<BOOL(PATH fullName, UniqueID uniqueID)>;
using InfoProc = Rope::ProcRef<BOOL(PATH fullName, PATH attachedTo, UniqueID uniqueID, int64_t bytes,
                                    Mutability mutability, INT fileType)>;
using NameProc = Rope::ProcRef<BOOL(PATH fullName)>;
using RetrieveProc = Rope::ProcRef<IO::STREAM(PATH fullName, INT bytes, UniqueID uniqueID)>;
using StoreProc = Rope::ProcRef<BOOL(PATH fullName)>;
using PropProc = Rope::ProcRef<BOOL(ROPE propertyName, ROPE propertyValue)>;
using Inner = Rope::ProcRef<void()>;

// Five words that no view of this system accepts.
struct Attributes {
  INT words[5];
};

// ---- working directory ----
// Runs inner with the process property WorkingDirectory bound to wDir (in
// the slash syntax); calls nest.
void DoInWDir(PATH wDir, Inner inner);
// The property's value when it is a non-empty rope, else the default
// working directory ($PWD + "/", or "/").
PATH GetWDir();
// short made absolute against wDir (NIL: GetWDir()), "." and ".." resolved.
PATH AbsoluteName(PATH shortName, PATH wDir = nullptr);

// ---- operations on names ----
FileInfoRecord FileInfo(PATH name, UniqueID wantedUniqueID = nullUniqueID);
void EnumerateForInfo(PATH pattern, InfoProc proc, PATH lbound = nullptr, PATH hbound = nullptr);
void EnumerateForNames(PATH pattern, NameProc proc, PATH lbound = nullptr, PATH hbound = nullptr);
// The full name of the file, else of name.ext for the first extension that
// exists (in the caller's terms); NIL when none.
PATH FileLookup(PATH name, List::LIST extensions = nullptr);
PATH FileSearch(PATH name, List::LIST searchRules = nullptr);
OpenFile Open(PATH name, AccessOptions access = AccessOptions::read,
              UniqueID wantedUniqueID = nullUniqueID, BOOL checkFileType = false, INT fileType = 0,
              CreateOptions createOptions = {});
void Retrieve(PATH name, UniqueID wantedUniqueID, RetrieveProc proc, BOOL checkFileType = false,
              INT fileType = 0);
void Store(PATH name, UniqueID wantedUniqueID, IO::STREAM stream, StoreProc proc = nullptr,
           CreateOptions createOptions = {});
PATH Attach(PATH newName, PATH attachedTo, BOOL flag1 = false,
            UniqueID wantedUniqueID = nullUniqueID, BOOL flag2 = false);
void Delete(PATH name, UniqueID wantedUniqueID = nullUniqueID, NameConfirmProc proc = nullptr);
void Rename(PATH from, PATH to, UniqueID wantedUniqueID = nullUniqueID,
            CreateOptions createOptions = {}, NameConfirmProc proc = nullptr);
void Copy(PATH from, PATH to, UniqueID wantedUniqueID = nullUniqueID,
          CreateOptions createOptions = {}, NameConfirmProc proc = nullptr);
// The host path of the name, NIL when it has none.
ROPE PFSNameToUnixName(PATH name);
BOOL CaseSensitive(PATH name);

// ---- operations on open files ----
ATOM GetClass(OpenFile file);
struct NameResult {
  PATH fullFName;
  PATH attachedTo;
};
NameResult GetName(OpenFile file);
FileInfoRecord GetInfo(OpenFile file);
void SetAttributes(OpenFile file, Attributes attributes);
void SetByteCountAndUniqueID(OpenFile file, INT bytes, UniqueID uniqueID = nullUniqueID);
INT Read(OpenFile file, INT filePosition, INT nBytes, void *to, INT toStart = 0);
INT Write(OpenFile file, INT filePosition, INT nBytes, const void *from, INT fromStart = 0);
void Close(OpenFile file);
void SetClientProperty(OpenFile file, ROPE propertyName, ROPE propertyValue);
ROPE GetClientProperty(OpenFile file, ROPE propertyName);
void EnumerateClientProperties(OpenFile file, PropProc proc);

// ---- file streams ----
// closeFileOnClose: closing the stream closes the open file; includeFormatting:
// read a formatted-text file whole, and allow it to be opened for writing.
struct StreamOptions {
  BOOL closeFileOnClose = true;
  BOOL includeFormatting = false;
};
// Accepted and ignored: every file stream has one 8192-character buffer.
struct StreamBufferParms {
  INT bufferSize = 4096;
  INT bufferCount = 2;
};
IO::STREAM StreamOpen(PATH fileName, AccessOptions access = AccessOptions::read,
                      UniqueID wantedUniqueID = nullUniqueID, BOOL checkFileType = false,
                      INT fileType = 0, CreateOptions createOptions = {},
                      StreamOptions streamOptions = {}, StreamBufferParms streamBufferParms = {});
// Read gives an input stream; write, create and append an output stream.
IO::STREAM StreamFromOpenFile(OpenFile openFile, AccessOptions accessRights = AccessOptions::read,
                              StreamOptions streamOptions = {},
                              StreamBufferParms streamBufferParms = {});
// The open file under a file stream (also once closed); IO.Error
// NotImplementedForThisStream for other streams.
OpenFile OpenFileFromStream(IO::STREAM stream);
// The last PFS.Error the stream caught (all zero before any).
ErrorDesc ErrorFromStream(IO::STREAM stream);

// ---- rope files ----
struct RopeOpenResult {
  ROPE rope;
  PATH fullFName;
  UniqueID uniqueID;
};
// The file's contents as a rope whose characters are read when used.
RopeOpenResult RopeOpen(PATH fileName, UniqueID wantedUniqueID = nullUniqueID,
                        BOOL includeFormatting = false, BOOL flatten = false);

// The atom of the process property that holds the working directory.
ATOM WorkingDirectoryAtom();

}  // namespace PFS

namespace PFSExtras {
// Marks the file closed, then closes it in its view (abort: abandon it).
void NewClose(PFS::OpenFile file, BOOL abort);
// Runs inner with the syncs of written files batched: in this process, while
// inner runs, closing a file written in a Unix view does not wait for its
// data to reach the disk; every file written is synced when inner ends, or
// earlier when the batch holds kMaxHeld of them (a failure, reported after
// a normal end, raises PFS.Error).  A job that writes a file per page makes
// its pages durable together, at its end, each file's write-out started
// when it was closed.
void DoWithBatchedSync(Rope::ProcRef<void()> inner);
// Starts the syncs of the files the current batch holds (if any) in the
// background, where a caller has other work before inner ends; the batch's
// end waits for them and reports their failure.
void StartSyncs();
// The files a batch holds open before it syncs them.
constexpr INT kMaxHeld = 32;

// The bytes a set of file streams may add to their files, together (a job's
// private directory): a write that takes a stream's file beyond the most it
// held through that stream takes the growth from left; a write that finds
// too little left fails with IO.Error [Failure] and the explanation why,
// and writes nothing.
// A budget may also count the files made: filesLeft more names in all, a
// name counted once however often it is written (names: a SymTab of the
// host names counted).
struct WriteBudgetRep {
  int64_t left;
  ROPE why;
  int64_t filesLeft;
  ROPE filesWhy;
  REF names;
  static constexpr const char *kTypeString = "PFSExtras.WriteBudgetRep";
};
using WriteBudget = WriteBudgetRep *;
// Puts a stream opened for writing under the budget (NIL: none).
void SetWriteBudget(IO::STREAM stream, WriteBudget budget);
// A budget of a job's private directory: limit bytes and files new files
// in all (0: no limit of that kind).
WriteBudget NewJobDirectoryBudget(INT limit, INT files = 0);
// Whether the stream is a file stream whose file lies in the host directory.
BOOL FileWithin(IO::STREAM stream, ROPE hostDirectory);
// Puts a file stream opened for writing under the budget when its file lies
// in the host directory; any other stream is left as it is.  FALSE, and the
// stream is left alone, when the stream's file has a name not counted yet
// and the budget has no file left: the caller abandons the stream and fails
// with budget->filesWhy.
BOOL BudgetWithin(IO::STREAM stream, ROPE hostDirectory, WriteBudget budget);
// A name that a rename makes (a PFS path): when it lies in the host
// directory, whether the budget has counted it or has a file left for it
// (FALSE: the caller fails with budget->filesWhy); counts it when count.
BOOL BudgetName(PATH name, ROPE hostDirectory, WriteBudget budget, BOOL count);
// Whether the explanation of a failed open tells that the process has no
// file descriptor left (EMFILE, ENFILE), and what a job's error says then.
BOOL OutOfDescriptors(ROPE explanation);
ROPE OutOfDescriptorsWhy();
}  // namespace PFSExtras

namespace PFSBackdoor {
// The events operations record once some client has asked for one.
enum EventKind : INT {
  retrieveBegins = 0, retrieveDone = 1, storeBegins = 2, storeDone = 3, deleteBegins = 4,
  deleteDone = 5, renameBegins = 6, renameDone = 7, copyBegins = 8, copyDone = 9, fileInfoRead = 10,
  fileOpened = 11, fileClosedAfterWriting = 12,
};
struct EventRep {
  INT kind;
  PATH name;
  EventRep *next;
  static constexpr const char *kTypeString = "PFSBackdoor.Event";
};
using Event = EventRep *;
// The event after event (NIL: after the newest, which starts the recording);
// waits until there is one.  The wait can be aborted.
Event NextEvent(Event event);
// The host descriptor under a file stream of a Unix view (its position is
// then unknown to the view); PFS.Error notImplemented for other files.
INT FDFromOpenStream(IO::STREAM stream);
}  // namespace PFSBackdoor

namespace PFSFDBackdoor {
INT PFDFromOpenStream(IO::STREAM stream);
}  // namespace PFSFDBackdoor

// The module starts of the client interface (PFSImpl).
void ZM_install_PFSImpl();
void ZM_run_PFSImpl();
void ZM_install_PFSStreamImpl();
void ZM_run_PFSStreamImpl();
void ZM_install_PFSRopeFileImpl();
void ZM_run_PFSRopeFileImpl();
