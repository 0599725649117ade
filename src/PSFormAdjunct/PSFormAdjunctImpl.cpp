// The form operators of every level 1 instance (module PSFormAdjunct):
// rasterbitspersample, initpageform, writepageform and readpageform work on
// the raster of the page being drawn, found through the process property
// Context and that context's RasterSampleMap, PixelMap and MapBox; execform
// paints a form dictionary; an instance whose systemdict has no
// defineresource gets a small defineresource, findresource, resourcestatus
// and resourceforall for forms, fonts, encodings and other categories.
//
// Form names are confined as FormPageJob says, an absolute one to
// systemdict's writePrefixes or readPrefixes, else the job's own directory;
// findresource of a form runs only a form description file under the forms
// directory.

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "Atom.h"
#include "DecomposerPageOrientation.h"
#include "FormPage.h"
#include "FormPageJob.h"
#include "HostFiles.h"
#include "HostLib.h"
#include "IO.h"
#include "ImagerDevice.h"
#include "ImagerRaster.h"
#include "PFS.h"
#include "PFSNameFormats.h"
#include "PS.h"
#include "ImagerSys.h"
#include "PSGraphics.h"
#include "PSInternalErrors.h"
#include "PSInterpreter.h"
#include "PSPlus.h"
#include "PSTypes.h"
#include "ProcessProps.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace {

namespace PI = PSInterpreter;
using PSTypes::PSObject;
using PSTypes::Root;
using ImagerTransformation::Transformation;

// Raises the error and does not come back, so a function such as Number can end on it without
// returning a value.
[[noreturn]] void Fail(PSTypes::ErrorCode code) { PSInternalErrors::CommonError(code); }
const Rope::TEXT *T(const char *s) { return PI::TextFromChars(s); }
std::string StringChars(const PSObject &s) {
  return std::string(reinterpret_cast<const char *>(PI::StringBytes(s)), PSTypes::Length(s));
}

using FormPageJob::A;
using FormPageJob::Chars;
using FormPageJob::GoodRelative;
using FormPageJob::kFormsDirectory;
using FormPageJob::Page;
using FormPageJob::PageOf;
ROPE R(const std::string &s) { return Rope::FromCString(s.c_str()); }

// ---- the page ----

// The page context of the running job; undefined without one.
Imager::Context PageContext() {
  Imager::Context c = FormPageJob::JobContext();
  if (c == nullptr) Fail(PSTypes::undefined);
  return c;
}

// ---- names ----

// The job's permitted directories for absolute names: systemdict's
// writePrefixes or readPrefixes, else the job's own directory.
std::vector<std::string> Prefixes(Root root, bool forWrite) {
  // An array under the key replaces the default even when it is empty or holds no strings: the
  // list is then returned empty, and the job's own directory is not added.
  std::vector<std::string> out;
  PSObject entry = PI::DictGetTextNoError(root->systemDict, T(forWrite ? "writePrefixes" : "readPrefixes"));
  if (PSTypes::TypeOf(entry) == PSTypes::arrayType && !PSTypes::IsNil(entry)) {
    for (CARD i = 0; i < PSTypes::Length(entry); i++) {
      PSObject e = PI::ArrayGetHard(entry, i);
      // Elements of other types are skipped rather than raising typecheck.
      if (PSTypes::TypeOf(e) == PSTypes::stringType) out.push_back(StringChars(e));
    }
    return out;
  }
  out.push_back(Chars(PS::PrivateFileDirectory(root)));
  return out;
}

// The file-system name of a form (with the extension); undefinedfilename
// when the name may not be used.
std::string FormFileName(Root root, const std::string &given, bool forWrite) {
  // The prefixes go in as a closure, so systemdict is read when FormPageJob::FormFileName calls
  // for them. An empty result is its refusal of the name.
  std::string name = FormPageJob::FormFileName(given, [&] { return Prefixes(root, forWrite); });
  if (name.empty()) Fail(PSTypes::undefinedfilename);
  return name;
}

// Runs body and turns the fault it reports into a PostScript error. Fail is called after
// FormPageJob::FileOperation has returned, so the cleanups inside body, such as closing a stream,
// have run by then.
void FileOperation(Rope::ProcRef<void()> body) {
  FormPageJob::Fault f = FormPageJob::FileOperation(body);
  if (f == FormPageJob::kBadFileName) Fail(PSTypes::undefinedfilename);
  if (f == FormPageJob::kIOFault) Fail(PSTypes::ioerror);
}

// ---- the operators ----

void RasterBitsPerSample(Root root) { PI::PushInt(root, FormPageJob::RasterBitsPerSample()); }

void InitPageForm(Root root) {
  const INT which = PI::PopInt(root);
  // The operand is checked before the page is looked for, so 3 gives rangecheck even when no page
  // context exists.
  if (which < 0 || which > 2) PI::RangeCheck();
  Page p = PageOf(PageContext());
  // A context can come without a map, and InitPage is not called then.
  if (p.map == nullptr) Fail(PSTypes::undefined);
  FormPageJob::InitPage(p, which);
}

void WritePageForm(Root root) {
  PSObject s = PI::PopString(root, PSTypes::readOnly);
  const std::string given = StringChars(s);
  Imager::Context c = PageContext();
  // The name is settled before FileOperation starts, so a refused one raises undefinedfilename
  // with nothing opened.
  const std::string name = FormFileName(root, given, true);
  FileOperation([&] { FormPageJob::WritePage(c, name); });
}

// Takes the name and, above it on the stack, the mode. Both are popped before the mode's range is
// tested, so a wrong type for the name is reported ahead of a mode such as 4.
void ReadPageForm(Root root) {
  const INT mode = PI::PopInt(root);
  PSObject s = PI::PopString(root, PSTypes::readOnly);
  if (mode < 0 || mode > 3) PI::RangeCheck();
  const std::string given = StringChars(s);
  Imager::Context c = PageContext();
  Page p = PageOf(c);
  const std::string name = FormFileName(root, given, false);
  // Carries ReadPage's outcome out of the closure. It stays 0 on the early returns below, which is
  // how a missing form ends without an error.
  INT result = 0;
  FileOperation([&] {
    DecomposerPageOrientation::Specs specs = DecomposerPageOrientation::GetSpecs(c);
    // Both conditions must hold: side 1 with plex 1 leaves tumble false.
    const BOOL tumble = specs.side() == 1 && specs.plex() == 2;
    IO::STREAM in = nullptr;
    // A PFS::Error from the first open is caught here and leads to the second ending. Anything
    // else is rejected and travels on to the enclosing FileOperation.
    auto o = ZM::Catch([&] { in = FormPageJob::Open(name, PFS::AccessOptions::read); },
                       [&](const ZM::Raised &r) {
                         if (r.Is(PFS::Error)) return ZM::UnwindWith(1);
                         return ZM::Reject();
                       });
    if (o.Unwound()) {
      // A missing form reads nothing; a highlight form may be under the
      // other ending (which passes the same checks).
      std::string other = FormPageJob::Alternative(name);
      if (other.empty()) return;
      // The value in other just tells whether a second ending exists. The name that is opened is
      // built again from the operand's own text, so that it goes through FormFileName and the read
      // prefixes like the first.
      const std::string otherName = FormFileName(root, FormPageJob::AlternativeGiven(given), false);
      auto o2 = ZM::Catch([&] { in = FormPageJob::Open(otherName, PFS::AccessOptions::read); },
                          [&](const ZM::Raised &r) { return r.Is(PFS::Error) ? ZM::UnwindWith(1) : ZM::Reject(); });
      if (o2.Unwound()) return;
    }
    // Set up after one of the two opens has succeeded, so there is a stream to close, both at the
    // normal end and when ReadPage raises.
    ZM::Cleanup close([&] { IO::Close(in, true); });
    // An empty file is treated like a missing one: ReadPage is not called and result stays 0.
    if (IO::GetLength(in) != 0)
      FormPageJob::WithBuffer(p, [&] { result = FormPage::ReadPage(in, p.map, mode, p.box, tumble); });
  });
  // Raised here, outside the closure, once the stream has been closed.
  if (result != 0) Fail(PSTypes::ioerror);
}

// ---- execform ----

REAL Number(const PSObject &o) {
  if (PSTypes::TypeOf(o) == PSTypes::integerType) return REAL(PSTypes::IntValue(o));
  if (PSTypes::TypeOf(o) == PSTypes::realType) return PSTypes::RealValue(o);
  Fail(PSTypes::typecheck);
}

// Reads exactly n numbers from an ordinary or a packed array, each kind through its own getter. A
// wrong length gives typecheck, as a wrong type does: a Matrix of five numbers fails before any
// element is read.
std::vector<REAL> Numbers(const PSObject &a, CARD n) {
  const CARD t = PSTypes::TypeOf(a);
  if ((t != PSTypes::arrayType && t != PSTypes::packedArrayType) || PSTypes::Length(a) != n) Fail(PSTypes::typecheck);
  std::vector<REAL> out;
  for (CARD i = 0; i < n; i++) out.push_back(Number(t == PSTypes::arrayType ? PI::ArrayGetHard(a, i) : PI::PackedArrayGetHard(a, i)));
  return out;
}

// Paints the form inside a gsave and grestore pair. Matrix is applied before BBox, so the box is
// taken in the form's own coordinates, and the path is emptied before the procedure runs. A Matrix
// or BBox that is absent or null is skipped.
void ExecForm(Root root) {
  PSObject form = PI::PopDict(root, PSTypes::readOnly);
  PSObject bbox = PI::DictGetTextNoError(form, T("BBox"));
  PSObject matrix = PI::DictGetTextNoError(form, T("Matrix"));
  PSObject impl = PI::DictGetTextNoError(form, T("Implementation"));
  PSObject paint = PI::DictGetTextNoError(form, T("PaintProc"));
  PSGraphics::Graphics h = PSGraphics::GraphicsOf(root);
  PSGraphics::GSave(h, INT(root->saveLevel));
  if (!PSTypes::IsNil(matrix) && PSTypes::TypeOf(matrix) != PSTypes::nullType) {
    std::vector<REAL> m = Numbers(matrix, 6);
    // The array is [a b c d tx ty] while Create takes the x row first, hence the order 0 2 4 1 3
    // 5. For example [2 0 0 3 10 20] is passed as 2, 0, 10, 0, 3, 20, which takes the point (1, 1)
    // to (12, 23).
    Transformation t = ImagerTransformation::Create(m[0], m[2], m[4], m[1], m[3], m[5]);
    PSGraphics::Concat(h, t);
    ImagerTransformation::Destroy(t);
  }
  if (!PSTypes::IsNil(bbox) && PSTypes::TypeOf(bbox) != PSTypes::nullType) {
    std::vector<REAL> b = Numbers(bbox, 4);
    // Starts afresh so that the caller's current path does not become part of the clip. A BBox of
    // [0 0 100 50] then gives the corners (0, 0), (100, 0), (100, 50) and (0, 50).
    PSGraphics::NewPath(h);
    PSGraphics::MoveTo(h, VEC{b[0], b[1]});
    PSGraphics::LineTo(h, VEC{b[2], b[1]});
    PSGraphics::LineTo(h, VEC{b[2], b[3]});
    PSGraphics::LineTo(h, VEC{b[0], b[3]});
    PSGraphics::ClosePath(h);
    PSGraphics::Clip(h, false);
  }
  // Without this the paint procedure would begin with the BBox rectangle, or with the caller's
  // path when there is no BBox, as its current path.
  PSGraphics::NewPath(h);
  // Implementation is preferred, but just when it is an operPlusType object; any other value falls
  // through to PaintProc. Either one finds the form dictionary on top of the operand stack.
  if (PSTypes::TypeOf(impl) == PSTypes::operPlusType) {
    PI::Push(root, form);
    PSPlus::HardExecute(root, impl, false);
  } else if (!PSTypes::IsNil(paint) && PSTypes::TypeOf(paint) != PSTypes::nullType) {
    PI::Push(root, form);
    PSPlus::HardExecute(root, paint, false);
  } else {
    Fail(PSTypes::undefined);
  }
  PSGraphics::GRestore(h, INT(root->saveLevel));
}

// ---- the resource operators of instances without their own ----

std::string NameText(const PSObject &o) {
  if (PSTypes::TypeOf(o) == PSTypes::nameType) return Chars(PI::RopeFromName(o));
  if (PSTypes::TypeOf(o) == PSTypes::stringType) return StringChars(o);
  return "";
}

// Matches a name or a string with exactly these characters: /Font and (Font) both match, /font
// does not. Other types are turned away before their text is compared.
bool IsCategory(const PSObject &c, const char *name) {
  const CARD t = PSTypes::TypeOf(c);
  return (t == PSTypes::nameType || t == PSTypes::stringType) && NameText(c) == name;
}

PSObject UserEntry(Root root, const char *key) { return PI::DictGetTextNoError(root->userDict, T(key)); }
bool IsDict(const PSObject &o) { return PSTypes::TypeOf(o) == PSTypes::dictType && !PSTypes::IsNil(o); }

// Takes the operator straight from systemdict, so a definition of the same name in userdict is not
// picked up. Its operands must already be on the stack.
void ExecSystem(Root root, const char *name) { PSPlus::HardExecute(root, PI::DictGetText(root->systemDict, T(name)), false); }

// The dictionary of one category inside userdict's Resources, which PostInit creates. With make
// false the result may be nil or something other than a dictionary, so the caller has to test it
// with IsDict; with make true such an entry is replaced by a new dictionary.
PSObject CategoryDict(Root root, const PSObject &category, bool make) {
  PSObject resources = UserEntry(root, "Resources");
  if (!IsDict(resources)) Fail(PSTypes::undefined);
  PSObject d = PI::DictGetNoError(resources, category);
  if (IsDict(d) || !make) return d;
  d = PI::DictCreate(root, 57);
  PI::DictPut(root, resources, category, d);
  return d;
}

// Takes key, instance and category, the category on top. Once that is popped, the key and instance
// lie as definefont expects them, so the Font case can hand over directly.
void DefineResource(Root root) {
  PSObject category = PI::Pop(root);
  if (IsCategory(category, "Font")) return ExecSystem(root, "definefont");
  if (IsCategory(category, "Encoding")) {
    // defineencoding leaves nothing: the instance is pushed after it, as every other category does.
    ExecSystem(root, "readonly");
    PSObject instance = PI::Pop(root);
    PSObject key = PI::Pop(root);
    PI::Push(root, key);
    PI::Push(root, instance);
    ExecSystem(root, "defineencoding");
    PI::Push(root, instance);
    return;
  }
  if (IsCategory(category, "Form")) {
    PSObject instance = PI::PopDict(root, PSTypes::readOnly);
    PSObject key = PI::Pop(root);
    PSObject dir = UserEntry(root, "FormDirectory");
    if (!IsDict(dir)) Fail(PSTypes::undefined);
    // The object returned with the reduced access is the one stored and pushed, not the operand as
    // it was given.
    instance = PI::DictSetAccess(root, instance, PSTypes::readOnly);
    PI::DictPut(root, dir, key, instance);
    PI::Push(root, instance);
    return;
  }
  ExecSystem(root, "readonly");
  PSObject instance = PI::Pop(root);
  PSObject key = PI::Pop(root);
  // The first instance of a category creates that category's dictionary.
  PI::DictPut(root, CategoryDict(root, category, true), key, instance);
  PI::Push(root, instance);
}

// A form described by a file of the forms directory: the key's characters
// (a relative name of plain components) and ".form.ps".
bool RunFormDescription(Root root, const std::string &key) {
  // A key of 256 characters still passes, one of 257 does not; the test comes before the path is
  // put together.
  if (key.size() > 256 || !GoodRelative(key)) return false;
  IO::STREAM s = nullptr;
  auto o = ZM::Catch([&] { s = ImagerSys::OpenInputFile(R(std::string(kFormsDirectory) + key + ".form.ps")); },
                     [](const ZM::Raised &r) {
                       // An unwind already under way is passed on before the error kinds are
                       // tested, so it is not mistaken for a failed open.
                       if (r.IsUnwind()) return ZM::Reject();
                       return r.Is(PFS::Error) || r.Is(IO::Error) ? ZM::UnwindWith(1) : ZM::Reject();
                     });
  if (o.Unwound() || s == nullptr) return false;
  // Made executable so that HardExecute runs the file's contents instead of treating the file
  // object as data.
  PSObject f = PI::CvX(PI::FileFromStream(root, 0, s, Rope::ToRefText(R(key)), false));
  PSPlus::HardExecute(root, f, false);
  return true;
}

void FindResource(Root root) {
  PSObject category = PI::Pop(root);
  if (IsCategory(category, "Font")) return ExecSystem(root, "findfont");
  if (IsCategory(category, "Encoding")) return ExecSystem(root, "findencoding");
  if (IsCategory(category, "Form")) {
    PSObject key = PI::Pop(root);
    // Reads FormDirectory anew on each call, because the description file run between the two
    // calls may have changed it. An entry that is not a dictionary counts as absent.
    auto look = [&]() -> PSObject {
      PSObject dir = UserEntry(root, "FormDirectory");
      if (!IsDict(dir)) return PSObject{};
      PSObject f = PI::DictGetNoError(dir, key);
      return IsDict(f) ? f : PSObject{};
    };
    PSObject f = look();
    // The file is tried just when the directory lacks the form: for the key /Logo that is
    // Logo.form.ps under kFormsDirectory.
    if (PSTypes::IsNil(f) && RunFormDescription(root, NameText(key))) f = look();
    if (PSTypes::IsNil(f)) Fail(PSTypes::undefined);
    PI::Push(root, f);
    return;
  }
  PSObject key = PI::Pop(root);
  // Asks without making, so that looking up an unknown category leaves no empty dictionary behind
  // in Resources.
  PSObject d = CategoryDict(root, category, false);
  if (!IsDict(d)) Fail(PSTypes::undefined);
  PSObject v = PI::DictGetNoError(d, key);
  if (PSTypes::IsNil(v)) Fail(PSTypes::undefined);
  PI::Push(root, v);
}

// Pushes two integers and true for a known instance, but false alone otherwise, so the caller must
// read the boolean first. Form description files are not looked for: a form that has yet to be run
// from its file reports false.
void ResourceStatus(Root root) {
  PSObject category = PI::Pop(root);
  PSObject key = PI::Pop(root);
  PSObject dir = IsCategory(category, "Font")       ? PI::DictGetTextNoError(root->systemDict, T("FontDirectory"))
                 : IsCategory(category, "Encoding") ? UserEntry(root, "EncodingDirectory")
                 : IsCategory(category, "Form")     ? UserEntry(root, "FormDirectory")
                                                    : PSObject{};
  // Reached for the other categories, and also when the directory chosen above does not exist; an
  // Encoding is then sought in Resources as well.
  if (PSTypes::IsNil(dir)) {
    PSObject resources = UserEntry(root, "Resources");
    if (IsDict(resources)) dir = PI::DictGetNoError(resources, category);
  }
  if (IsDict(dir) && !PSTypes::IsNil(PI::DictGetNoError(dir, key))) {
    PI::PushInt(root, 0);
    PI::PushInt(root, -1);
    PI::PushBool(root, true);
  } else {
    PI::PushBool(root, false);
  }
}

void ResourceForAll(Root root) {
  for (INT i = 0; i < 4; i++) (void)PI::Pop(root);
}

void PostInit(Root root, REF) {
  PI::RegisterOperator(root, T("rasterbitspersample"), ZM::ProcOf<&RasterBitsPerSample>());
  PI::RegisterOperator(root, T("initpageform"), ZM::ProcOf<&InitPageForm>());
  PI::RegisterOperator(root, T("writepageform"), ZM::ProcOf<&WritePageForm>());
  PI::RegisterOperator(root, T("readpageform"), ZM::ProcOf<&ReadPageForm>());
  PI::RegisterOperator(root, T("execform"), ZM::ProcOf<&ExecForm>());
  // This one name decides for the whole group: where systemdict already has defineresource, the
  // four resource operators below are not registered and no Resources dictionary is made.
  if (!PSTypes::IsNil(PI::DictGetTextNoError(root->systemDict, T("defineresource")))) return;
  PI::RegisterOperator(root, T("defineresource"), ZM::ProcOf<&DefineResource>());
  PI::RegisterOperator(root, T("findresource"), ZM::ProcOf<&FindResource>());
  PI::RegisterOperator(root, T("resourcestatus"), ZM::ProcOf<&ResourceStatus>());
  PI::RegisterOperator(root, T("resourceforall"), ZM::ProcOf<&ResourceForAll>());
  // CategoryDict raises undefined without this dictionary.
  PI::DictPutText(root, root->userDict, T("Resources"), PI::DictCreate(root, 57));
}

// Registers PostInit and adds no operators itself; they are added when PostInit is called with an
// instance's root.
void Start() { PSPlus::PostInitRegister(ZM::ProcOf<&PostInit>(), nullptr); }
ZM::LazyStart start{&Start};

}  // namespace

extern "C" void ZM_install_PSFormAdjunct() { ZM::DeclareProgram("PSFormAdjunct", {}); }
// Ensure is what brings Start to run; declaring the program above does not register PostInit.
extern "C" void ZM_run_PSFormAdjunct() { start.Ensure(); }
