// The file operators: opening by name, closing, byte, string, hexadecimal
// and line transfers, status, run, the standard output, the object format
// with printobject and writeobject, delete and rename, filters, positions
// and file-name enumeration.
//
// Every name a job gives goes through the file-name check first: read names
// for reading; names that are written, deleted or renamed for writing (a
// deleted file is checked as a written one, so a job deletes only where it
// may write).

#include <cstring>
#include <string>

#include "BasicTime.h"
#include "IO.h"
#include "ImagerSys.h"
#include "PS2FileOps.h"
#include "PS2Interpreter.h"
#include "PS2OperandHelpers.h"
#include "PS2Prelude.h"
#include "PS2Private.h"
#include "PS2Restore.h"
#include "RefText.h"
#include "VM.h"
#include "WeakLinks.h"
#include "ZMDeclare.h"

namespace PS2Operators {

using namespace PS2Prelude;

namespace {

using PS2OperandHelpers::Text;

using PS2OperandHelpers::PopReadableString;
// Only a string with unlimited access passes; any narrower access value ends in AccessCheck. The
// buffers that the read operators fill and the scratch string of filenameforall come through here,
// since both are written into.
PS2Object PopWritableString(PS2Root root) {
  PS2Object s = PI::PopString(root);
  if (Access(s) != unlimited) PI::AccessCheck();
  return s;
}
using PS2OperandHelpers::Chars;
// Gives null both for a file without a record and for a record whose stream is gone, so callers
// need one test. The two position operators turn that null into ioerror.
IO::STREAM StreamOf(const PS2Object &file) {
  FileRep *rec = PI::FileRecord(file);
  return rec == nullptr ? nullptr : rec->stream;
}

// The open mode of an access string: only its first character counts.
INT ModeOf(const PS2Object &access) {
  // This test must come before the switch, which reads byte 0. An access string such as (r+) opens
  // as plain r, mode 0.
  if (Length(access) == 0) PI::InvalidFileAccess();
  switch (PI::StringBytes(access)[0]) {
    case 'r':
    case 'R': return 0;
    case 'w':
    case 'W': return 1;
    case 'a':
    case 'A': return 2;
    default: PI::InvalidFileAccess();
  }
}

// Operands come off in reverse order, the string and then the file; the filled string goes back
// with the success flag on top. PopFile gets 2 in the operators that read, 3 in those that write
// and 0 where either kind of file will do.
void DoReadString(PS2Root root, PI::ReadResult (*op)(PS2Root, PS2Object, PS2Object)) {
  PS2Object s = PopWritableString(root);
  PS2Object f = PI::PopFile(root, 2);
  PI::ReadResult r = op(root, f, s);
  PI::Push(root, r.string);
  PI::PushBool(root, r.ok);
}

void DoWriteString(PS2Root root, void (*op)(PS2Object, PS2Object)) {
  PS2Object s = PopReadableString(root);
  PS2Object f = PI::PopFile(root, 3);
  op(f, s);
}

// Runs op on a stream under the file-error protection: a stream or
// file-system failure is ioerror.
void Protected(Rope::ProcRef<void()> op) {
  // Set only after op has returned, so a failure that Protect absorbs leaves it false. The ioerror
  // is then raised outside the protection, which would otherwise catch it too.
  bool done = false;
  ImagerSysExtras::Protect([&] {
    op();
    done = true;
  });
  if (!done) PI::IOError();
}

// A file whose stream is gone (currentfile with no standard input).
PS2Object ClosedFile(PS2Root root) {
  PS2Object f = PI::FileFromStream(root, false, nullptr, nullptr, true);
  return PI::CvLit(f);
}

// The seconds from 1 January 1970 to a file time.
INT UnixSeconds(BasicTime::GMT t) { return BasicTime::Period(63158400, t); }

}  // namespace

// Each save level owns four bits, eight levels to a word, the lowest level in the highest bits.
// Level 10 lies in word 1 at shift 28 - 4 * 2 = 20. The old bits are cleared first, because or-ing
// 2 onto a stored 1 would give 3.
void SetObjectFormat(PS2Root root, CARD format) {
  CARD l = root->saveLevel;
  CARD shift = 28 - 4 * (l % 8);
  CARD &w = root->objectFormats[l / 8];
  w = (w & ~(15u << shift)) | (format & 15u) << shift;
}

// The access string is judged before the name, so a bad mode is reported even for a name that
// would be refused. Append counts as writing in the check. The name that the check answers is
// opened, not the one given, because a relative name may have been completed to a full path.
void FileOp(PS2Root root) {
  PS2Object access = PopReadableString(root);
  PS2Object name = PopReadableString(root);
  INT mode = ModeOf(access);
  PS2Object checked = PI::CheckFileName(root, name, mode != 0);
  PI::Push(root, PI::FileCreate(root, checked, mode));
}

void CloseFileOp(PS2Root root) {
  PS2Object f = PI::PopFile(root, 0);
  // A later restore leaves a file closed here alone.
  PS2Restore::DropFile(root, f);
  PI::CloseFile(f);
}

void ReadOp(PS2Root root) {
  PS2Object f = PI::PopFile(root, 2);
  // The end of the file is an ordinary answer here: EndOfFile is caught and only false is pushed.
  // Otherwise the byte is pushed with true above it.
  uint8_t byte = 0;
  if (ZM::Catches(PI::EndOfFile, [&] { byte = PI::Read(f); })) {
    PI::PushBool(root, false);
    return;
  }
  PI::PushInt(root, byte);
  PI::PushBool(root, true);
}

void WriteOp(PS2Root root) {
  INT v = PI::PopInt(root);
  PS2Object f = PI::PopFile(root, 3);
  // Values beyond a byte keep their low 8 bits: -1 writes 255 and 300 writes 44.
  PI::Write(f, static_cast<uint8_t>(v & 0xFF));  // no range check: 256 writes 0
}

void ReadHexStringOp(PS2Root root) { DoReadString(root, &PI::ReadHexString); }
void ReadStringOp(PS2Root root) { DoReadString(root, &PI::ReadString); }
void ReadLineOp(PS2Root root) { DoReadString(root, &PI::ReadLine); }
void WriteHexStringOp(PS2Root root) { DoWriteString(root, &PI::WriteHexString); }
void WriteStringOp(PS2Root root) { DoWriteString(root, &PI::WriteString); }

void BytesAvailableOp(PS2Root root) { PI::PushInt(root, PI::BytesAvailable(PI::PopFile(root, 0))); }
void FlushOp(PS2Root root) { PI::FlushFile(root->stdOut); }
void FlushFileOp(PS2Root root) { PI::FlushFile(PI::PopFile(root, 0)); }
// The pop still reports a missing operand or a wrong type; nothing else is done, so buffered input
// stays readable.
void ResetFileOp(PS2Root root) { PI::PopFile(root, 0); }

// A file answers with one boolean. A name answers with false alone, or with pages, bytes and two
// times under a true, so a caller must test the boolean before popping more.
void StatusOp(PS2Root root) {
  PS2Object o = PI::Pop(root);
  if (TypeOf(o) == fileType) {
    PI::PushBool(root, PI::Status(o));
    return;
  }
  if (TypeOf(o) != stringType) PI::TypeCheck();
  PS2Object checked{};
  // Only a language error is absorbed, which makes a refused name look the same as a missing one.
  // Everything else is rejected and goes on unwinding.
  ZM::Outcome<void> c = ZM::Catch([&] { checked = PI::CheckFileName(root, o, false); },
                                  [&](const ZM::Raised &r) { return r.Is(PS2Types::Error) ? ZM::UnwindWith(1) : ZM::Reject(); });
  if (!c.Completed()) {
    PI::PushBool(root, false);
    return;
  }
  std::string n = Chars(checked);
  // Strips a leading %os% in either case, as or-ing 0x20 turns O into o: %OS%/a becomes /a. A name
  // that still begins with % afterwards, such as %stdout, has no size or times to report.
  if (n.size() >= 4 && n[0] == '%' && (n[1] | 0x20) == 'o' && (n[2] | 0x20) == 's' && n[3] == '%') n = n.substr(4);
  if (n.empty() || n[0] == '%') {  // no file-system name
    PI::PushBool(root, false);
    return;
  }
  // The size starts at -1, so a result that was never filled in counts as no file.
  ImagerSysExtras::FileInfo info{-1, 0, 0};
  ZM::Outcome<void> g = ZM::Catch(
      [&] { info = ImagerSysExtras::GetInfo(PI::RopeFromString(PI::StringCreateFromChars(root, n.data(), static_cast<CARD>(n.size())))); },
      [&](const ZM::Raised &r) { return r.Is(ImagerSys::FileError) ? ZM::UnwindWith(1) : ZM::Reject(); });
  if (!g.Completed() || info.bytes < 0) {
    PI::PushBool(root, false);
    return;
  }
  CARD logPage = static_cast<CARD>(VM::LogBytesPerPage());
  // Rounds up to whole pages, in 64 bits so that the addition cannot overflow. With 4096-byte
  // pages, 1 byte gives 1 page, 4097 bytes give 2 and an empty file gives 0.
  int64_t pages = (int64_t{info.bytes} + (int64_t{1} << logPage) - 1) >> logPage;
  PI::PushInt(root, static_cast<INT>(pages));
  PI::PushInt(root, info.bytes);
  PI::PushInt(root, UnixSeconds(info.created));
  PI::PushInt(root, UnixSeconds(info.createdAgain));
  PI::PushBool(root, true);
}

void RunOp(PS2Root root) {
  PS2Object name = PopReadableString(root);
  PS2Object checked = PI::CheckFileName(root, name, false);
  PS2Object f = PI::FileCreate(root, checked, 0);
  // However the run ends (an error or a stop unwinding included), the file
  // is closed.
  ZM::Cleanup close([&] { PI::CloseFile(f); });
  // The executable object is only for the interpreter; f stays behind as the handle that the
  // cleanup closes. A refused or missing name raises before the cleanup exists, when there is
  // nothing to close.
  PI::Execute(root, PI::CvX(f), false);
}

void CurrentFileOp(PS2Root root) {
  PS2Object f = root->currentFile;
  // Both branches push a literal file, so the result is not executable.
  PI::Push(root, IsNil(f) ? ClosedFile(root) : PI::CvLit(f));
}

void PrintOp(PS2Root root) { PI::WriteString(root->stdOut, PopReadableString(root)); }
void EchoOp(PS2Root root) { PI::Echo(root, PI::PopBool(root)); }
void CurrentObjectFormatOp(PS2Root root) { PI::PushInt(root, static_cast<INT>(CurrentObjectFormat(root))); }

void SetObjectFormatOp(PS2Root root) {
  INT f = PI::PopInt(root);
  // Must precede the store, which keeps only four bits: 17 would otherwise be stored as 1.
  if (f < 0 || f > 4) PI::RangeCheck();
  SetObjectFormat(root, static_cast<CARD>(f));
}

void PrintObjectOp(PS2Root root) {
  INT tag = PI::PopInt(root);
  PS2Object o = PI::Pop(root);
  if (tag < 0 || tag > 255) PI::RangeCheck();
  PI::WriteObject(root, root->stdOut, o, static_cast<CARD>(tag));
}

void WriteObjectOp(PS2Root root) {
  INT tag = PI::PopInt(root);
  PS2Object o = PI::Pop(root);
  PS2Object f = PI::PopFile(root, 3);
  // The tag is checked after all three pops, so a missing operand or a file that cannot be written
  // is reported before a bad tag.
  if (tag < 0 || tag > 255) PI::RangeCheck();
  PI::WriteObject(root, f, o, static_cast<CARD>(tag));
}

void DeleteFileOp(PS2Root root) {
  PS2Object name = PopReadableString(root);
  PI::DeleteFile(PI::CheckFileName(root, name, true));
}

// The new name is on top. Both names are checked as written ones, and both checks finish before
// anything is renamed, so one refused name leaves the directory as it was.
void RenameFileOp(PS2Root root) {
  PS2Object to = PopReadableString(root);
  PS2Object from = PopReadableString(root);
  PS2Object checkedTo = PI::CheckFileName(root, to, true);
  PS2Object checkedFrom = PI::CheckFileName(root, from, true);
  PI::RenameFile(root, checkedFrom, checkedTo);
}

void FilterOp(PS2Root root) {
  PS2Object name = PI::Pop(root);
  // Looked up at every call, so a filter added to the dictionary later is found. A missing
  // dictionary, an unknown name and an entry that is not executable all end in undefined. The name
  // is already popped when the procedure runs, so it finds its own operands on top.
  PS2Object dict = PI::DictGetTextNoError(root->systemDict, Text("FilterDict"));
  PS2Object proc = TypeOf(dict) == dictType && !IsNil(dict) ? PI::DictGetNoError(dict, name) : PS2Object{};
  if (IsNil(proc) || !IsExec(proc)) PI::Undefined();
  PI::Execute(root, proc, false);
}

void FilePositionOp(PS2Root root) {
  PS2Object f = PI::PopFile(root, 0);
  IO::STREAM s = StreamOf(f);
  if (s == nullptr) PI::IOError();
  // Filled inside the protection and pushed after it, so a failure leaves no result on the stack.
  INT position = 0;
  Protected([&] { position = IO::GetIndex(s); });
  PI::PushInt(root, position);
}

void SetFilePositionOp(PS2Root root) {
  INT position = PI::PopInt(root);
  PS2Object f = PI::PopFile(root, 0);
  // Tested before the stream, so a negative position is a rangecheck even on a closed file.
  if (position < 0) PI::RangeCheck();
  IO::STREAM s = StreamOf(f);
  if (s == nullptr) PI::IOError();
  Protected([&] { IO::SetIndex(s, position); });
}

void FileNameForAllOp(PS2Root root) {
  PS2Object scratch = PopWritableString(root);
  PS2Object proc = PI::Pop(root);
  PS2Object tmpl = PopReadableString(root);
  PI::FileNameForAll(root, tmpl, proc, scratch);
}

}  // namespace PS2Operators

extern "C" void ZM_install_PS2FileOpsImpl() { ZM::DeclareProgram("PS2FileOpsImpl", {"PS2Operators"}); }
// Empty because the operators keep no state of their own that would need setting up.
extern "C" void ZM_run_PS2FileOpsImpl() {}
