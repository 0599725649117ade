// File-system classes (interface PFSClass): the registry of classes by
// flavor, the handles of named file systems and their cache, and the class
// record of file procedures every view fills.
//
// A flavor X serves the file systems whose names end in "-X" (letter case
// ignored): "-ux" is served by flavor UX with the empty server part.  A
// look-up that finds no file system is remembered as a down handle, so that
// further look-ups of the name fail from the cache until the sweeper has
// counted 60 seconds down.
#pragma once

#include "ZMInterfaces.h"
#include "PFS.h"

namespace PFSClass {

using PFS::CreateOptions;
using PFS::Mutability;
using PFS::OpenFile;
using PFS::UniqueID;
using Rope::ROPE;

struct ValidateResult {
  BOOL obsolete;
  ROPE downMsg;  // not NIL: the file system is down
};

struct MaintenanceProcsRep {
  // Called by the sweeper with the whole seconds since its previous pass.
  void (*sweep)(FileSystemHandle h, INT seconds);
  ValidateResult (*validate)(FileSystemHandle h);
  static constexpr const char *kTypeString = "PFSClass.MaintenanceProcs";
};
using MaintenanceProcs = MaintenanceProcsRep *;

// What the FileInfo slot answers.
struct FileInfoResult {
  PFSNames::Version version;
  PATH attachedTo;
  int64_t bytes;
  UniqueID uniqueID;
  Mutability mutability;
  INT fileType;
};

// The 22 file procedures of a class.  "name" is the name within the file
// system (the translated name with an empty first component); names handed
// back are in the class's own terms.  attach and caseSensitive may be NIL.
struct FileSystemProcsRep {
  void (*del)(FileSystemHandle h, PATH name, UniqueID wantedUniqueID, PFS::NameConfirmProc confirm);
  void (*enumerateForInfo)(FileSystemHandle h, PATH pattern, PFS::InfoProc proc, PATH lbound,
                           PATH hbound);
  void (*enumerateForNames)(FileSystemHandle h, PATH pattern, PFS::NameProc proc, PATH lbound,
                            PATH hbound);
  FileInfoResult (*fileInfo)(FileSystemHandle h, PATH name, UniqueID wantedUniqueID);
  PATH (*lookupName)(FileSystemHandle h, PATH name);
  BOOL (*rename)(FileSystemHandle h, PATH from, UniqueID wantedUniqueID, PATH to,
                 CreateOptions createOptions, PFS::NameConfirmProc confirm);
  BOOL (*copy)(FileSystemHandle h, PATH from, UniqueID wantedUniqueID, PATH to,
               CreateOptions createOptions, PFS::NameConfirmProc confirm);
  void (*setAttributes)(FileSystemHandle h, OpenFile file, PFS::Attributes attributes);
  void (*setByteCountAndUniqueID)(FileSystemHandle h, OpenFile file, INT bytes, UniqueID uniqueID);
  void (*setClientProperty)(FileSystemHandle h, OpenFile file, ROPE propertyName,
                            ROPE propertyValue);
  ROPE (*getClientProperty)(FileSystemHandle h, OpenFile file, ROPE propertyName);
  void (*enumerateClientProperties)(FileSystemHandle h, OpenFile file, PFS::PropProc proc);
  INT (*read)(FileSystemHandle h, OpenFile file, INT filePosition, INT nBytes, void *to,
              INT toStart);
  INT (*write)(FileSystemHandle h, OpenFile file, INT filePosition, INT nBytes, const void *from,
               INT fromStart);
  OpenFile (*open)(FileSystemHandle h, PATH name, UniqueID wantedUniqueID, PFS::AccessOptions access,
                   BOOL checkFileType, INT fileType, CreateOptions createOptions);
  void (*close)(FileSystemHandle h, OpenFile file, BOOL abort);
  void (*store)(FileSystemHandle h, PATH name, UniqueID wantedUniqueID, IO::STREAM stream,
                PFS::StoreProc proc, CreateOptions createOptions);
  void (*retrieve)(FileSystemHandle h, PATH name, UniqueID wantedUniqueID, PFS::RetrieveProc proc,
                   BOOL checkFileType, INT fileType);
  PATH (*attach)(FileSystemHandle h, PATH name, PATH attachedTo, BOOL flag1, UniqueID wantedUniqueID,
                 BOOL flag2);
  PFS::FileInfoRecord (*getInfo)(FileSystemHandle h, OpenFile file);
  ROPE (*pfsNameToPosixName)(FileSystemHandle h, PATH name);
  BOOL (*caseSensitive)(FileSystemHandle h, PATH name);
  static constexpr const char *kTypeString = "PFSClass.FileSystemProcs";
};
using FileSystemProcs = FileSystemProcsRep *;

struct FileSystemHandleRep {
  ATOM flavor;  // DOWN for a down handle
  ROPE name;    // the file-system name it is cached under
  MaintenanceProcs maintenanceProcs;
  FileSystemProcs procs;  // NIL in a down handle
  REF data;               // the class's own data (a DownRecord in a down handle)
  static constexpr const char *kTypeString = "PFSClass.FileSystemHandle";
};

// The data of a down handle.
struct DownRecord {
  INT ttl;  // seconds left before the handle is obsolete
  ATOM reason;
  ROPE msg;
  static constexpr const char *kTypeString = "PFSClass.DownRecord";
};

// A class's answer for a server: no handle when it does not serve it, a
// downMsg when the server exists but is down.
struct GetHandleResult {
  FileSystemHandle handle;
  ROPE downMsg;
};
using GetHandleProc = ZM::Proc<GetHandleResult(ROPE server, BOOL flag)>;

struct ErrorArgs {
  ATOM reason;  // serverNotKnown, serverNotAvailable or fsNotAvailable
  ROPE msg;
};
inline ZM::ErrorOf<ErrorArgs> Error{"PFSClass.Error"};

// Replaces any registration of flavor; NIL getHandle removes it.
void Register(ATOM flavor, GetHandleProc getHandle);
FileSystemHandle GetFS(ROPE fsName);
void ClearCachedServer(ROPE fsName);

}  // namespace PFSClass

// For tests: the sweeper's clock, a nudge that makes it look at the clock at
// once, and the number of passes it has made.
namespace PFSClassBackdoor {
void SetClock(BasicTime::Pulses (*clock)());
void PokeSweeper();
INT SweeperPasses();
}  // namespace PFSClassBackdoor

void ZM_install_PFSClassImpl();
void ZM_run_PFSClassImpl();
