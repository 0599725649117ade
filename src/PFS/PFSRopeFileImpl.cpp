// Rope files by name: a file's contents as a rope over a byte source that
// opens the file only when characters are needed, and reopens it by its
// unique id after the rope-file layer has closed it, so the rope keeps
// showing one version of the file.
#include "BrumeFileIO.h"
#include "PFS.h"
#include "RopeFile.h"
#include "ZMDeclare.h"

namespace PFS {

namespace {

struct RopeFileData {
  PATH fileName;  // what to open: the attached-to name, else the full name
  UniqueID uniqueID;
  ROPE nameText;
  ROPE createdText;
  OpenFile openFile;  // while the source is active
  static constexpr const char *kTypeString = "PFS.RopeFileData";
};

RopeFileData *DataOf(RopeFile::ByteSequenceObject s) { return ZM::Narrow<RopeFileData>(s->data); }

BOOL PFSEqual(RopeFile::ByteSequenceObject a, RopeFile::ByteSequenceObject b) {
  if (b == nullptr || !ZM::IsType<RopeFileData>(b->data)) return false;
  RopeFileData *x = DataOf(a), *y = DataOf(b);
  return a->length == b->length && x->uniqueID == y->uniqueID &&
         PFSNames::Compare(x->fileName, y->fileName, false) == PFSNames::Comparison::equal;
}

INT PFSDeactivate(RopeFile::ByteSequenceObject s, BOOL) {
  RopeFileData *d = DataOf(s);
  if (d->openFile == nullptr) return 2;
  OpenFile f = d->openFile;
  d->openFile = nullptr;
  return ZM::Catches(Error, [&] { Close(f); }) ? 1 : 0;
}

RopeFile::Description PFSDescribe(RopeFile::ByteSequenceObject s) {
  RopeFileData *d = DataOf(s);
  return {d->nameText, d->createdText, d->openFile != nullptr};
}

INT PFSMove(RopeFile::ByteSequenceObject s, Rope::UnsafeBlock block, INT start) {
  RopeFileData *d = DataOf(s);
  if (d->openFile == nullptr) d->openFile = Open(d->fileName, AccessOptions::read, d->uniqueID);
  return Read(d->openFile, start, block.count, block.base, block.startIndex);
}

}  // namespace

RopeOpenResult RopeOpen(PATH fileName, UniqueID wantedUniqueID, BOOL includeFormatting, BOOL flatten) {
  FileInfoRecord info = FileInfo(fileName, wantedUniqueID);
  ROPE text = RopeFromPath(info.fullFName);
  if (info.bytes < 0)
    PFSBackdoor::ProduceError(ErrorCode::ioError,
                              Rope::Concat(Rope::FromCString("File name is attached to an unknown file: "), text),
                              text);
  if (info.bytes > INT32_MAX)
    PFSBackdoor::ProduceError(ErrorCode::ioError,
                              Rope::Concat(Rope::FromCString("File too large to read as a rope (2 GB or more): "), text),
                              text);
  if (info.fileType == kDirectory)
    PFSBackdoor::ProduceError(ErrorCode::fileTypeMismatch,
                              Rope::Concat(Rope::FromCString("Cannot open a directory: "), text), text);
  RopeFileData *d = ZM::New<RopeFileData>();
  d->fileName = info.attachedTo != nullptr ? info.attachedTo : info.fullFName;
  d->uniqueID = info.uniqueID;
  d->nameText = text;
  d->createdText = IO::PutR1(IO::time(info.uniqueID.egmt));
  d->openFile = nullptr;
  RopeFile::ByteSequenceObject source = RopeFile::CreateByteSequenceObject(
      INT(info.bytes), d, ZM::ProcOf<&PFSEqual>(), ZM::ProcOf<&PFSDeactivate>(), ZM::ProcOf<&PFSDescribe>(),
      ZM::ProcOf<&PFSMove>());
  ROPE rope = RopeFile::FromByteSequenceObject(source, flatten && info.mutability == Mutability::mutable_);
  if (!includeFormatting) {
    BrumeFileIO::Parts parts = BrumeFileIO::GetParts(IO::RIS(rope), 0, 2147483647);
    if (parts.isFormatted) rope = Rope::Substr(rope, parts.textStart, parts.textLen);
  }
  return {rope, info.fullFName, info.uniqueID};
}

}  // namespace PFS

void ZM_install_PFSRopeFileImpl() { ZM::DeclareProgram("PFSRopeFileImpl", {"PFS"}); }
void ZM_run_PFSRopeFileImpl() {}
