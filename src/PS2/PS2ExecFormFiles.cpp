// The Form resource category: five native procedures stored into the
// category's dictionary before every job.  Instances are kept like the
// generic ones ([defined by defineresource, read-only copy] in the "Form"
// directories of global and local VM); a form defined with FormCache 2 also
// gets its Source copied into the forms directory (the PS2ExecForm switch
// formPrefix) as NAME.src, beside a description NAME.frm that findresource
// runs in later jobs.  Only plain names ([A-Za-z0-9._-], no leading dot,
// under 128 bytes) become file names.  Both files are written under a
// temporary name and renamed into place.  Part of the module
// PS2ExecFormImpl.

#include "PS2ExecFormFiles.h"

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "BasicTime.h"
#include "IO.h"
#include "PFS.h"
#include "PS2GraphicsSupport.h"
#include "PS2InternalErrors.h"
#include "PS2Interpreter.h"
#include "PS2OperandHelpers.h"
#include "PS2Prelude.h"
#include "PS2Private.h"
#include "RefText.h"

namespace PS2ExecForm {

using namespace PS2Prelude;

namespace {

using PS2InternalErrors::CommonError;
using PS2OperandHelpers::Chars;
using PS2OperandHelpers::Text;

// Points at the switch's own cell instead of holding a copy of the text, so a changed switch is
// seen by the next Prefix call. It stays null until SetFormPrefixCell runs.
ROPE *prefixCell = nullptr;

// The most a Source copy may hold.
constexpr size_t kMaxSource = size_t(16) << 20;

// An unset cell or a NIL rope gives an empty prefix, and the callers then build bare names such as
// NAME.src.
std::string Prefix() {
  std::string p;
  if (prefixCell != nullptr && *prefixCell != nullptr)
    for (INT i = 0, n = Rope::Size(*prefixCell); i < n; i++) p += Rope::Fetch(*prefixCell, i);
  return p;
}
// The text passes as a C string, so it ends at its first NUL byte. Names that passed PlainName
// hold none.
ROPE RopeOf(const std::string &s) { return Rope::FromCString(s.c_str()); }
// A text of at most 65535 characters.
Rope::REFTEXT Block(const char *chars, size_t n) {
  // The length field has 16 bits and would wrap for a larger n, so the callers stay within it:
  // PutChars passes at most 8192 characters and RunFormFile cuts the path at 65535.
  Rope::REFTEXT t = RefText::New(INT(n));
  std::memcpy(t->text, chars, n);
  t->length = uint16_t(n);
  return t;
}
// Cuts the text into pieces that Block can hold: 20000 characters go out as 8192, 8192 and 3616.
// An empty text writes nothing.
void PutChars(IO::STREAM s, const std::string &chars) {
  for (size_t at = 0; at < chars.size(); at += 8192)
    IO::PutBlock(s, Block(chars.data() + at, std::min<size_t>(8192, chars.size() - at)));
}

bool GlobalMode(PS2Root root) { return CurrentVMMode(root) == vmGlobal; }

// The text of a name or string; false for other objects.
bool TextOf(PS2Object o, std::string *t) {
  // When the answer is false, *t is left as it was, so a caller must test the result before using
  // the text.
  if (TypeOf(o) == nameType) *t = Chars(PI::NameRecord(o)->text);
  else if (TypeOf(o) == stringType) *t = Chars(o);
  else return false;
  return true;
}

// This check decides what may become part of a path. Without a slash the name stays inside the
// forms directory, and the leading dot rule refuses "." and "..". Since '#' and '!' are refused
// too, no form name can collide with the "#new" temporary names or look like a version suffix. The
// longest name accepted has 127 characters.
bool PlainName(const std::string &t) {
  if (t.empty() || t.size() >= 128 || t[0] == '.') return false;
  for (unsigned char c : t)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-'))
      return false;
  return true;
}

// The "Form" directory of global or local VM.
PS2Object FormDict(PS2Root root, bool global) {
  // A missing or unusable directory raises an error here, so callers need no test of the result.
  // Full access is asked even for a lookup, because the same function serves the callers that
  // store and remove entries.
  PS2Object d = PI::DictGetText(global ? root->systemResourceDict : root->localResourceDict, Text("Form"));
  if (TypeOf(d) != dictType) PI::TypeCheck();
  if (PI::DictAccess(d) != unlimited) PI::AccessCheck();
  return d;
}

// In local mode a local instance hides a global one with the same key; in global mode local VM is
// not looked at. An entry that is not an array comes back as a nil object, like a missing one,
// which is why callers test IsNil and then the length.
PS2Object LookupFormArray(PS2Root root, PS2Object key) {
  PS2Object v{};
  if (!GlobalMode(root)) v = PI::DictGetNoError(FormDict(root, false), key);
  if (IsNil(v)) v = PI::DictGetNoError(FormDict(root, true), key);
  return TypeOf(v) == arrayType ? v : PS2Object{};
}

// ---- the description file ----

void PutEscaped(std::string &out, const std::string &s) {
  // Three octal digits are written even for small codes, so that a digit that follows in the text
  // is not taken into the escape: a newline gives \012, and byte 7 followed by "1" gives \0071.
  // The result is printable ASCII, whatever bytes the text holds.
  out += '(';
  for (unsigned char c : s) {
    if (c == '\\' || c == '(' || c == ')') {
      out += '\\';
      out += char(c);
    } else if (c < 32 || c > 126) {
      char b[8];
      std::snprintf(b, sizeof b, "\\%03o", c);
      out += b;
    } else {
      out += char(c);
    }
  }
  out += ')';
}

// The caller must have checked the type with IsNumber, since whatever is not an integer is read as
// a real. Nine significant digits bring a single-precision value back unchanged.
void PutNumber(std::string &out, PS2Object o) {
  char b[32];
  if (TypeOf(o) == integerType) std::snprintf(b, sizeof b, "%d", int(IntValue(o)));
  else std::snprintf(b, sizeof b, "%.9g", double(RealValue(o)));
  out += b;
}

// Infinities and NaN are refused because printf would write them as words, which PostScript does
// not read as numbers.
bool IsNumber(PS2Object o) { return TypeOf(o) == integerType || (TypeOf(o) == realType && std::isfinite(RealValue(o))); }

// An array of n numbers written as "[a b ...]"; typecheck otherwise.
void PutNumbers(std::string &out, PS2Object a, CARD n) {
  // A wrong length raises rangecheck and an unreadable array invalidaccess; typecheck is for a
  // non-array or for an element that is not a finite number. On an error out may already hold part
  // of the array, so the caller has to discard it.
  if (TypeOf(a) != arrayType) PI::TypeCheck();
  if (Access(a) < readOnly) PI::AccessCheck();
  if (Length(a) != n) PI::RangeCheck();
  out += '[';
  for (CARD i = 0; i < n; i++) {
    PS2Object e = PI::ArrayGet(a, i);
    if (!IsNumber(e)) PI::TypeCheck();
    if (i > 0) out += ' ';
    PutNumber(out, e);
  }
  out += ']';
}

// A value read back as itself: numbers, booleans, names and strings (whole,
// escaped), arrays of those two levels deep; anything else as null.
void PutValue(std::string &out, PS2Object o, int depth) {
  // A case that wrote its value returns; a case that leaves by break reaches the null at the end.
  // The depth starts at 0 and arrays are opened at 0 and 1 only, so [[[1]]] comes out as "[ [ null
  // ] ]". The limit also ends the recursion for an array that contains itself.
  switch (TypeOf(o)) {
    case integerType:
    case realType:
      if (IsNumber(o)) PutNumber(out, o);
      else out += "null";
      return;
    case booleanType: out += BoolValue(o) ? "true" : "false"; return;
    case nameType: {
      const std::string t = Chars(PI::NameRecord(o)->text);
      // The name goes out as an escaped string turned back by cvn, because the slash form cannot
      // carry characters such as spaces or brackets.
      PutEscaped(out, t);
      out += IsExec(o) ? " cvn cvx" : " cvn";
      return;
    }
    case stringType:
      if (Access(o) < readOnly) break;
      PutEscaped(out, Chars(o));
      return;
    case arrayType:
      if (depth >= 2 || Access(o) < readOnly) break;
      out += IsExec(o) ? "{" : "[";
      for (CARD i = 0; i < Length(o); i++) {
        out += ' ';
        PutValue(out, PI::ArrayGet(o, i), depth + 1);
      }
      out += IsExec(o) ? " }" : " ]";
      return;
    default: break;
  }
  out += "null";
}

// Raises the file error of a failure of the file system: a file that
// cannot be made is an undefined file name, a failure while writing an
// ioerror.
template <class F>
void FileSystem(PS2ErrorCode code, F body) {
  // Only errors of the file system and of streams are turned into the PostScript error given by
  // code. Others are rejected by the handler and travel on unchanged. CommonError is called after
  // the catch has ended, so its own error is not caught here.
  const bool failed =
      ZM::Catch([&] { body(); },
                [](const ZM::Raised &r) { return r.Is(PFS::Error) || r.Is(IO::Error) ? ZM::UnwindWith(1) : ZM::Reject(); })
          .Unwound();
  if (failed) CommonError(code);
}

// The stream of a file of the forms directory; NIL when it cannot be
// opened.
IO::STREAM OpenFormFile(const std::string &path) {
  // The caller picks the PostScript error for a NIL result: FormRunSource raises
  // undefinedfilename, FormFindResource undefined. An error of another kind passes through.
  IO::STREAM s = nullptr;
  (void)ZM::Catch([&] { s = PFS::StreamOpen(PFS::PathFromRope(RopeOf(path))); },
                  [](const ZM::Raised &r) { return r.Is(PFS::Error) || r.Is(IO::Error) ? ZM::UnwindWith(1) : ZM::Reject(); });
  return s;
}

// Runs a file of the forms directory (closed however the run ends).
void RunFormFile(PS2Root root, IO::STREAM s, const std::string &path) {
  PS2Object file = PI::FileFromStream(root, false, s, Block(path.data(), std::min<size_t>(path.size(), 65535)), false);
  // Registered before the file is executed, so that an error or a stop inside it still closes the
  // stream.
  ZM::Cleanup close([&] { PI::CloseFile(file); });
  PI::Execute(root, PI::CvX(file), false);
}

// Whether p names a NAME.src file of the forms directory.
bool IsFormSource(const std::string &p) {
  const std::string prefix = Prefix();
  // The size test comes first because the subtraction in substr would wrap for a shorter path; it
  // also demands at least one character of name. With the prefix "/f/", "/f/logo.src" has 11
  // characters, more than 3 + 4, and the middle 4, "logo", are tested as a plain name.
  // "/f/a/b.src" fails on the slash.
  return p.size() > prefix.size() + 4 && p.compare(0, prefix.size(), prefix) == 0 &&
         p.compare(p.size() - 4, 4, ".src") == 0 && PlainName(p.substr(prefix.size(), p.size() - prefix.size() - 4));
}

// string FormRunSource: runs a form's copied source.  A job's file
// permissions do not cover the forms directory, so its own NAME.src files
// are opened directly; any other string is run as run runs it.
void FormRunSource(PS2Root root) {
  PS2Object path = PI::PopString(root);
  if (Access(path) < readOnly) PI::AccessCheck();
  const std::string p = Chars(path);
  if (IsFormSource(p)) {
    IO::STREAM s = OpenFormFile(p);
    if (s == nullptr) CommonError(undefinedfilename);
    RunFormFile(root, s, p);
    return;
  }
  // The string goes back on the stack as the operand of run, which is executed by name and so
  // applies its own file checks.
  PI::Push(root, path);
  PI::Execute(root, PI::CvX(PI::NameFromChars(root, "run", 3)), false);
}

// { /Source get FormRunSource }
PS2Object SourcePaintProc(PS2Root root) {
  // Relies on the form dictionary being on the operand stack when a paint procedure starts:
  // "/Source get" replaces it by the path, which FormRunSource pops. The third element is the
  // operator object itself and not a name, so it works without being defined in a dictionary.
  PS2Object proc = PI::ArrayCreate(root, 3);
  PI::ArrayPut(root, proc, 0, PI::CvLit(PI::NameFromChars(root, "Source", 6)));
  PI::ArrayPut(root, proc, 1, PI::CvX(PI::NameFromChars(root, "get", 3)));
  PI::ArrayPut(root, proc, 2, PI::MakeOperator(Text("FormRunSource"), ZM::ProcOf<&FormRunSource>()));
  return PI::ArraySetAccess(PI::CvX(proc), readOnly);
}

// Expects a copy that is still writable, since its Source and PaintProc are replaced at the end.
// An error leaves by raising, and AddNewForm has not yet entered the form in the category at that
// point.
void WriteFormFiles(PS2Root root, PS2Object copy) {
  std::string name;
  if (!TextOf(PI::DictGetText(copy, Text("FormName")), &name) || !PlainName(name)) PI::RangeCheck();
  // The description is made first: every check is done before a file is
  // written.
  const std::string prefix = Prefix(), src = prefix + name + ".src", frm = prefix + name + ".frm";
  std::string d = "%!Kerv-Form-QLS\n";
  {
    IO::STREAM line = IO::ROS();
    IO::PutF1(line, Rope::FromCString("%% written %g\n<<"), IO::time(INT(BasicTime::Now())));
    ROPE r = IO::RopeFromROS(line);
    for (INT i = 0, n = Rope::Size(r); i < n; i++) d += Rope::Fetch(r, i);
  }
  d += "\n  /FormType 1\n  /FormCache 2\n  /FormName ";
  PutEscaped(d, name);
  d += "\n  /BBox ";
  PutNumbers(d, PI::DictGetText(copy, Text("BBox")), 4);
  d += "\n  /Matrix ";
  PS2Object matrix = PI::DictGetTextNoError(copy, Text("Matrix"));
  // A form without a Matrix is described with the identity, so the description always has the
  // entry that execform asks for.
  if (IsNil(matrix)) {
    d += "[1 0 0 1 0 0]";
  } else {
    // The transformation is built only so that the conversion can raise its errors for a bad
    // array, and it is freed at once; the numbers written come from the array itself.
    ImagerTransformation::Destroy(PS2GraphicsSupport::MatrixFromArray(root, matrix));
    PutNumbers(d, matrix, 6);
  }
  PS2Object rendering = PI::DictGetTextNoError(copy, Text("Rendering"));
  if (!IsNil(rendering)) {
    d += "\n  /Rendering ";
    PutValue(d, rendering, 0);
  }
  // The description names the final path, not the temporary one, because it is read after the
  // renames. Its plain run is replaced by SourcePaintProc when AddNewForm loads it.
  d += "\n  /PaintProc { /Source get run }\n  /Source ";
  PutEscaped(d, src);
  d += "\n  >>\n";

  PS2Object source = PI::DictGetText(copy, Text("Source"));
  if (TypeOf(source) != stringType) PI::TypeCheck();
  if (Access(source) < readOnly) PI::AccessCheck();
  // Opened before the temporary files are created, so an error raised here leaves the forms
  // directory untouched.
  PS2Object in = PI::FileCreate(root, PI::CheckFileName(root, source, false), 0);
  ZM::Cleanup closeIn([&] { PI::CloseFile(in); });
  // Written under names no plain form name gives, then renamed into place.
  const std::string srcNew = src + "#new", frmNew = frm + "#new";
  // Stays false until both renames are through. On an earlier exit, drop deletes the temporary
  // files; it is declared before the streams are opened and so runs after their abort cleanups
  // have closed them. File system errors of the delete are swallowed, since one of the files may
  // not exist yet, as when copying the source fails before frmNew is opened.
  BOOL done = false;
  ZM::Cleanup drop([&] {
    if (done) return;
    for (const std::string &f : {srcNew, frmNew})
      (void)ZM::Catch([&] { PFS::Delete(PFS::PathFromRope(RopeOf(f))); },
                      [](const ZM::Raised &r) { return r.Is(PFS::Error) ? ZM::UnwindWith(1) : ZM::Reject(); });
  });
  auto open = [&](const std::string &f) {
    IO::STREAM s = nullptr;
    FileSystem(undefinedfilename, [&] {
      s = PFS::StreamOpen(PFS::PathFromRope(RopeOf(f)), PFS::AccessOptions::create, PFS::nullUniqueID, false, 0,
                          PFS::CreateOptions{1}, {}, PFS::StreamBufferParms{4096, 2});
    });
    return s;
  };
  IO::STREAM out = open(srcNew);
  {
    BOOL closed = false;
    // The aborting close swallows its errors, because the error that is already on its way out is
    // the one to report.
    ZM::Cleanup abort([&] {
      if (!closed) (void)ZM::Catch([&] { IO::Close(out, true); }, [](const ZM::Raised &) { return ZM::UnwindWith(1); });
    });
    PS2Object buffer = PI::StringCreate(root, 8192);
    size_t total = 0;
    for (;;) {
      const PI::ReadResult r = PI::ReadString(root, in, buffer);
      const CARD n = Length(r.string);
      // Counted before the chunk is written. The limit is 16777216 bytes, that is 2048 full
      // chunks; a source of just that size passes and one more byte raises limitcheck.
      total += n;
      if (total > kMaxSource) PI::LimitCheck();
      if (n > 0) {
        const std::string chunk = Chars(r.string);
        FileSystem(ioerror, [&] { PutChars(out, chunk); });
      }
      // Tested after the write, because the last read can bring a partial chunk together with the
      // end of the file.
      if (!r.ok) break;
    }
    // Set before the close, so that a close that fails is not followed by a second one from the
    // cleanup.
    closed = true;
    FileSystem(ioerror, [&] { IO::Close(out); });
  }
  IO::STREAM f = open(frmNew);
  {
    BOOL closed = false;
    ZM::Cleanup abort([&] {
      if (!closed) (void)ZM::Catch([&] { IO::Close(f, true); }, [](const ZM::Raised &) { return ZM::UnwindWith(1); });
    });
    FileSystem(ioerror, [&] { PutChars(f, d); });
    closed = true;
    FileSystem(ioerror, [&] { IO::Close(f); });
  }
  FileSystem(ioerror, [&] {
    // The source is put in place first, so a new description does not appear before the source it
    // names.
    PFS::Rename(PFS::PathFromRope(RopeOf(srcNew)), PFS::PathFromRope(RopeOf(src)));
    PFS::Rename(PFS::PathFromRope(RopeOf(frmNew)), PFS::PathFromRope(RopeOf(frm)));
  });
  done = true;
  // The copy paints from the copied source from now on.
  PI::DictPutText(root, copy, Text("Source"),
                  PI::StringSetAccess(PI::StringCreateFromChars(root, src.data(), CARD(src.size())), readOnly));
  PI::DictPutText(root, copy, Text("PaintProc"), SourcePaintProc(root));
}

// Serves both ways in: defined is true for defineresource and false for a description that
// findresource has run. The flag is kept in slot 0 of the entry, where FormResourceStatus and
// FormResourceForAll read it. The result is the read-only copy, not the caller's dictionary.
PS2Object AddNewForm(PS2Root root, PS2Object key, PS2Object dict, bool defined) {
  PS2Object cache = PI::DictGetTextNoError(dict, Text("FormCache"));
  // A missing FormCache, or one that is not an integer, counts as 0.
  const INT fc = TypeOf(cache) == integerType ? IntValue(cache) : 0;
  if (fc < 0 || fc > 2) PI::RangeCheck();
  PS2Object entry = PI::ArrayCreate(root, 2);
  PS2Object target = FormDict(root, false);
  // Leaves room for Source and PaintProc, which may be new entries: 5 entries in a dictionary of
  // capacity 5 give 7, while a capacity of 20 stays 20.
  PS2Object copy = PI::DictCreate(root, std::max<CARD>(PI::DictMaxLength(dict), PI::DictLength(dict) + 2));
  PI::DictCopy(root, copy, dict);
  // Comes before the copy is made read-only and before the entry is stored, so a failed write
  // leaves the category as it was.
  if (fc == 2 && defined) WriteFormFiles(root, copy);
  if (!defined) {
    // A description file's { /Source get run } would meet the job's file
    // permissions: its own source file is run directly instead.
    PS2Object source = PI::DictGetTextNoError(copy, Text("Source"));
    if (TypeOf(source) == stringType && Access(source) >= readOnly && IsFormSource(Chars(source)))
      PI::DictPutText(root, copy, Text("PaintProc"), SourcePaintProc(root));
  }
  copy = PI::DictSetAccess(root, copy, readOnly);
  if (GlobalMode(root)) {
    // A global directory must not refer to a dictionary in local VM.
    if (VMClass(copy) == vmLocal) PI::AccessCheck();
    // An older local instance of the same key would otherwise hide the new global one from lookups
    // in local mode.
    PI::DictRemove(root, target, key);
    target = FormDict(root, true);
  }
  PI::ArrayPut(root, entry, 0, PI::ObjectFromBool(defined));
  PI::ArrayPut(root, entry, 1, copy);
  PI::DictPut(root, target, key, PI::ArraySetAccess(entry, readOnly));
  return copy;
}

PS2Object PopReadableDict(PS2Root root) {
  PS2Object d = PI::Pop(root);
  if (TypeOf(d) != dictType) PI::TypeCheck();
  if (PI::DictAccess(d) < readOnly) PI::AccessCheck();
  return d;
}

void FormDefineResource(PS2Root root) {
  // The instance lies above the key, so it is popped first.
  PS2Object instance = PopReadableDict(root);
  PS2Object key = PI::Pop(root);
  PI::Push(root, AddNewForm(root, key, instance, true));
}

void FormUndefineResource(PS2Root root) {
  PS2Object key = PI::Pop(root);
  // In global mode the key goes from both directories. In local mode only the local entry goes,
  // and a global instance it was hiding becomes visible again. Files in the forms directory stay,
  // so findresource can still load the form from there.
  if (GlobalMode(root)) PI::DictRemove(root, FormDict(root, true), key);
  PI::DictRemove(root, FormDict(root, false), key);
}

void FormFindResource(PS2Root root) {
  PS2Object key = PI::Pop(root);
  PS2Object entry = LookupFormArray(root, key);
  if (!IsNil(entry) && Length(entry) == 2) {
    PS2Object d = PI::ArrayGet(entry, 1);
    if (TypeOf(d) != dictType) PI::TypeCheck();
    if (PI::DictAccess(d) < readOnly) PI::AccessCheck();
    PI::Push(root, d);
    return;
  }
  std::string name;
  // A key that cannot be a file name is undefined at this point, before the file system is asked.
  if (!TextOf(key, &name) || !PlainName(name)) PI::Undefined();
  const std::string path = Prefix() + name + ".frm";
  IO::STREAM s = OpenFormFile(path);
  if (s == nullptr) PI::Undefined();
  RunFormFile(root, s, path);
  // The description leaves its dictionary on the operand stack. Storing it lets the next lookup
  // find the form in VM without reading the file again.
  PI::Push(root, AddNewForm(root, key, PopReadableDict(root), false));
}

void FormResourceStatus(PS2Root root) {
  PS2Object key = PI::Pop(root);
  PS2Object entry = LookupFormArray(root, key);
  if (!IsNil(entry) && Length(entry) == 2) {
    PS2Object d = PI::ArrayGet(entry, 1), defined = PI::ArrayGet(entry, 0);
    if (TypeOf(d) != dictType || TypeOf(defined) != booleanType) PI::TypeCheck();
    if (PI::DictAccess(d) < readOnly) PI::AccessCheck();
    // Status 0 stands for a form made by defineresource and 1 for one loaded from its description;
    // the -1 pushed next is given in place of a size.
    PI::PushInt(root, BoolValue(defined) ? 0 : 1);
    PI::PushInt(root, -1);
    PI::PushBool(root, true);
    return;
  }
  std::string name;
  INT bytes = -1;
  if (TextOf(key, &name) && PlainName(name))
    (void)ZM::Catch(
        [&] {
          // The size is that of the copied source, not of the description. A missing file raises
          // PFS::Error, which leaves bytes at -1, and a size beyond the integer range is cut:
          // 3000000000 becomes 2147483647.
          PFS::FileInfoRecord info = PFS::FileInfo(PFS::PathFromRope(RopeOf(Prefix() + name + ".src")));
          if (info.fileType == PFS::kOrdinaryFile) bytes = info.bytes > INT32_MAX ? INT32_MAX : INT(info.bytes);
        },
        [](const ZM::Raised &r) { return r.Is(PFS::Error) ? ZM::UnwindWith(1) : ZM::Reject(); });
  if (bytes < 0) {
    PI::PushBool(root, false);
    return;
  }
  PI::PushInt(root, 2);
  PI::PushInt(root, bytes);
  PI::PushBool(root, true);
}

void FormResourceForAll(PS2Root root) {
  PS2Object scratch = PI::PopString(root);
  // The scratch string is written for each name, so it needs full access; the template is only
  // read.
  if (Access(scratch) != unlimited) PI::AccessCheck();
  PS2Object proc = PI::PopProc(root);
  PS2Object tmpl = PI::PopString(root);
  if (Access(tmpl) < readOnly) PI::AccessCheck();
  PS2Object local = FormDict(root, false), global = FormDict(root, true);
  const std::string pattern = Chars(tmpl);
  auto matches = [&](const std::string &t) { return PI::MatchChars(pattern.data(), pattern.size(), t.data(), t.size()); };
  // The texts are taken first (defined instances, then loaded ones, local
  // before global; then the files of the forms directory), then handed out.
  std::vector<std::string> texts;
  for (int pass = 0; pass < 4; pass++) {
    // Pass 0 takes defined local forms, 1 defined global, 2 loaded local and 3 loaded global.
    const bool definedPass = pass < 2, globalPass = (pass & 1) != 0;
    PI::DictForAll(globalPass ? global : local, [&](PS2Object key, PS2Object entry) {
      if (TypeOf(entry) != arrayType) PI::TypeCheck();
      if (Access(entry) < readOnly) PI::AccessCheck();
      PS2Object flag = PI::ArrayGet(entry, 0);
      if (TypeOf(flag) != booleanType) PI::TypeCheck();
      if (BoolValue(flag) != definedPass) return;
      // A global form hidden by a local one with the same key is left out, so the key is not
      // handed out twice from the directories.
      if (globalPass && !IsNil(PI::DictGetNoError(local, key))) return;
      std::string t;
      if (TextOf(key, &t) && matches(t)) texts.push_back(t);
    });
  }
  const std::string prefix = Prefix();
  (void)ZM::Catch(
      [&] {
        PFS::EnumerateForInfo(PFS::PathFromRope(RopeOf(prefix + "*.src")),
                              [&](PFSNames::PATH fullName, PFSNames::PATH, PFS::UniqueID, int64_t bytes, PFS::Mutability,
                                  INT) -> BOOL {
                                if (bytes <= 0) return true;
                                ROPE full = PFS::RopeFromPath(fullName);
                                std::string t;
                                for (INT i = 0, n = Rope::Size(full); i < n; i++) t += Rope::Fetch(full, i);
                                // A version suffix (!N) is not part of the name.
                                const size_t bang = t.rfind('!');
                                // Turns "logo.src!3" into "logo.src", from which the lines below
                                // make "logo". A '!' with a slash after it belongs to a directory
                                // name and is kept.
                                if (bang != std::string::npos && t.find('/', bang) == std::string::npos) t.resize(bang);
                                if (t.compare(0, prefix.size(), prefix) == 0) t = t.substr(prefix.size());
                                if (t.size() >= 4 && t.compare(t.size() - 4, 4, ".src") == 0) t.resize(t.size() - 4);
                                if (matches(t)) texts.push_back(t);
                                return true;
                              });
      },
      [](const ZM::Raised &r) { return r.Is(PFS::Error) ? ZM::UnwindWith(1) : ZM::Reject(); });
  // The category's dictionary is taken off the dictionary stack while the caller's procedure runs,
  // so that its names are not found there, and is put back afterwards.
  PS2Object impl = root->currentDict;
  PI::End(root);
  size_t next = 0;
  PS2Private::ExecuteProtect(
      root,
      [&] {
        while (next < texts.size()) {
          // The index lives outside the body and moves on before the procedure runs, so a body
          // entered again would continue with the next name.
          const std::string &t = texts[next++];
          if (t.size() > Length(scratch)) PI::RangeCheck();
          // The names share the start of one scratch string: "logo" arrives as a substring of
          // length 4, and the next name overwrites it. A procedure that wants to keep a name must
          // copy it.
          PS2Object part = PI::StringGetInterval(scratch, 0, static_cast<INT>(t.size()));
          for (size_t i = 0; i < t.size(); i++) PI::StringPut(root, part, static_cast<CARD>(i), static_cast<uint8_t>(t[i]));
          PI::Push(root, part);
          PS2Private::InnerExecute(root, proc, false);
        }
      },
      true);
  PI::Begin(root, impl);
}

// key is the entry in the category's dictionary, name the operator's own name.
void DefMethod(PS2Root root, PS2Object dict, PS2Types::OperatorProc proc, const char *key, const char *name) {
  PI::DictPutText(root, dict, Text(key), PI::MakeOperator(Text(name), proc));
}

}  // namespace

// Keeps the pointer, so the cell must outlive its use here.
void SetFormPrefixCell(ROPE *cell) { prefixCell = cell; }

void RedefineFormResource(PS2Root root) {
  if (TypeOf(root->categoryDict) != dictType) return;
  PS2Object instances = PI::DictGetTextNoError(root->categoryDict, Text("Instances"));
  if (TypeOf(instances) != dictType) return;
  PS2Object form = PI::DictGetTextNoError(instances, Text("Form"));
  if (TypeOf(form) != dictType) return;
  const bool was = GlobalMode(root);
  // The operators and names stored below go into the category's dictionary, so they are made in
  // global mode; the cleanup restores the caller's mode even when a store raises an error.
  PI::SetGlobal(root, true);
  ZM::Cleanup back([&] { PI::SetGlobal(root, was); });
  DefMethod(root, form, ZM::ProcOf<&FormDefineResource>(), "DefineResource", "FormDefineResource");
  DefMethod(root, form, ZM::ProcOf<&FormUndefineResource>(), "UndefineResource", "FormUndefineResource");
  DefMethod(root, form, ZM::ProcOf<&FormFindResource>(), "FindResource", "FormFindResource");
  DefMethod(root, form, ZM::ProcOf<&FormResourceStatus>(), "ResourceStatus", "FormResourceStatus");
  DefMethod(root, form, ZM::ProcOf<&FormResourceForAll>(), "ResourceForAll", "FormResourceForAll");
  PI::DictPutText(root, form, Text("InstanceType"), PI::CvLit(PI::NameFromChars(root, "dicttype", 8)));
}

}  // namespace PS2ExecForm
