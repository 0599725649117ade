// The form operators of every level 1 instance (module PSFormAdjunct):
// rasterbitspersample, initpageform, writepageform and readpageform work on
// the raster of the page being drawn, found through the process property
// Context and that context's RasterSampleMap, PixelMap and MapBox; execform
// paints a form dictionary; an instance whose systemdict has no
// defineresource gets a small defineresource, findresource, resourcestatus
// and resourceforall for forms, fonts, encodings and other categories.
//
// Form names come from documents.  A relative name (components that are not
// empty, "." or "..") names a file in the forms directory "/var/db/forms/";
// an absolute name is taken only when it lies in one of the job's permitted
// directories (systemdict's writePrefixes or readPrefixes, else the language
// core's switches of those names, else the job's own directory).  Both are
// checked on the canonical host path with links resolved, so a link cannot
// lead out; ".pg" is appended.  findresource of a form runs only a form
// description file under the forms directory.  Files are created by the file system's create,
// which puts a new file under the name and never writes through a link.

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "Atom.h"
#include "DecomposerPageOrientation.h"
#include "FormPage.h"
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

[[noreturn]] void Fail(PSTypes::ErrorCode code) { PSInternalErrors::CommonError(code); }
const Rope::TEXT *T(const char *s) { return PI::TextFromChars(s); }
std::string StringChars(const PSObject &s) {
  return std::string(reinterpret_cast<const char *>(PI::StringBytes(s)), PSTypes::Length(s));
}

constexpr const char *kFormsDirectory = "/var/db/forms/";
constexpr const char *kExtension = ".pg";

Atom::ATOM A(const char *s) { return Atom::MakeAtom(Rope::FromCString(s)); }
ROPE R(const std::string &s) { return Rope::FromCString(s.c_str()); }

std::string Chars(ROPE r) {
  std::string s;
  for (INT i = 0, n = Rope::Length(r); i < n; i++) s += Rope::Fetch(r, i);
  return s;
}

// ---- the page ----

struct Page {
  Imager::Context context;
  REF map;  // a raster SampleMap, a PixelMap or NIL
  SFBox box;
  INT depth;
};

bool IsRasterMap(REF r) {
  return ZM::IsType<ImagerSample::SampleMapRep>(r) &&
         static_cast<ImagerSample::SampleMap>(r)->kind == ImagerSample::Kind::raster;
}

// The page context of the running job; undefined without one.
Imager::Context PageContext() {
  REF c = ProcessProps::GetProp(A("Context"));
  if (!ZM::IsType<Imager::ContextRep>(c)) Fail(PSTypes::undefined);
  return static_cast<Imager::Context>(c);
}

Page PageOf(Imager::Context c) {
  Page p{c, nullptr, SFBox{}, 0};
  REF r = Imager::GetProp(c, A("RasterSampleMap"));
  ImagerSample::SampleMap first = nullptr;
  if (IsRasterMap(r)) {
    p.map = r;
    first = static_cast<ImagerSample::SampleMap>(r);
  } else {
    REF pm = Imager::GetProp(c, A("PixelMap"));
    if (ZM::IsType<ImagerPixel::PixelMapRep>(pm)) {
      p.map = pm;
      auto *m = static_cast<ImagerPixel::PixelMap>(pm);
      if (m->samplesPerPixel > 0) first = m->layers[0];
    }
  }
  REF box = Imager::GetProp(c, A("MapBox"));
  if (ZM::IsType<SFBox>(box)) p.box = *static_cast<SFBox *>(box);
  else if (first != nullptr) p.box = first->box;
  if (first != nullptr) p.depth = first->bitsPerSample;
  return p;
}

// Runs op inside the device's buffer access when the device has one, so the
// device can bring its buffer up to date first.
void WithBuffer(const Page &p, Rope::ProcRef<void()> op) {
  ImagerDevice::Device d = ImagerRaster::GetDevice(p.context);
  if (d != nullptr && d->klass != nullptr && d->parm != nullptr && d->parm->canAccessBuffer && d->klass->AccessBuffer) {
    d->klass->AccessBuffer(d, p.box, [&](ImagerPixel::PixelMap) { op(); });
    return;
  }
  op();
}

// ---- names ----

// The host path of a file-system name; "" when it has none.
std::string HostPath(const std::string &name) {
  std::string host;
  ZM::Catch(
      [&] {
        PFSNames::PATH p = PFS::PathFromRope(R(name));
        if (p == nullptr) return;
        ROPE h = PFS::PFSNameToUnixName(p);
        if (h != nullptr) host = Chars(h);
      },
      [&](const ZM::Raised &r) {
        if (r.Is(PFS::Error)) return ZM::UnwindWith(1);
        return ZM::Reject();
      });
  return host;
}

// The job's permitted directories for absolute names: systemdict's
// writePrefixes or readPrefixes, else the job's own directory.
std::vector<std::string> Prefixes(Root root, bool forWrite) {
  std::vector<std::string> out;
  PSObject entry = PI::DictGetTextNoError(root->systemDict, T(forWrite ? "writePrefixes" : "readPrefixes"));
  if (PSTypes::TypeOf(entry) == PSTypes::arrayType && !PSTypes::IsNil(entry)) {
    for (CARD i = 0; i < PSTypes::Length(entry); i++) {
      PSObject e = PI::ArrayGetHard(entry, i);
      if (PSTypes::TypeOf(e) == PSTypes::stringType) out.push_back(StringChars(e));
    }
    return out;
  }
  out.push_back(Chars(PS::PrivateFileDirectory(root)));
  return out;
}

// True when name (a file-system name) lies in one of dirs once both are
// canonical.
bool Permitted(const std::string &name, const std::vector<std::string> &dirs) {
  std::string file = HostFiles::Canonical(HostPath(name));
  if (file.empty()) return false;
  for (const std::string &d : dirs)
    if (HostFiles::Inside(file, HostFiles::Canonical(HostPath(d)))) return true;
  return false;
}

bool GoodRelative(const std::string &n) {
  if (n.empty()) return false;
  for (size_t at = 0; at <= n.size();) {
    size_t slash = n.find('/', at);
    if (slash == std::string::npos) slash = n.size();
    std::string c = n.substr(at, slash - at);
    if (c.empty() || c == "." || c == "..") return false;
    at = slash + 1;
  }
  return true;
}

// The file-system name of a form (with the extension); undefinedfilename
// when the name may not be used.
std::string FormFileName(Root root, const std::string &given, bool forWrite) {
  std::string name;
  std::vector<std::string> dirs;
  if (given.empty() || given[0] != '/') {
    if (!GoodRelative(given)) Fail(PSTypes::undefinedfilename);
    name = std::string(kFormsDirectory) + given + kExtension;
    dirs = {kFormsDirectory};
  } else {
    name = given + kExtension;
    dirs = Prefixes(root, forWrite);
  }
  if (!Permitted(name, dirs)) Fail(PSTypes::undefinedfilename);
  return name;
}

// Runs body; a file-system error gives undefinedfilename, a stream error or a
// page the format cannot hold ioerror.
void FileOperation(Rope::ProcRef<void()> body) {
  auto o = ZM::Catch([&] { body(); },
                     [&](const ZM::Raised &r) {
                       if (r.Is(PFS::Error)) return ZM::UnwindWith(1);
                       if (r.Is(IO::Error) || r.Is(IO::EndOfStream) || r.Is(FormPage::Error)) return ZM::UnwindWith(2);
                       return ZM::Reject();
                     });
  if (o.Unwound() && o.Code() == 1) Fail(PSTypes::undefinedfilename);
  if (o.Unwound()) Fail(PSTypes::ioerror);
}

IO::STREAM Open(const std::string &name, PFS::AccessOptions access) {
  return PFS::StreamOpen(PFS::PathFromRope(R(name)), access);
}

// ---- the operators ----

void RasterBitsPerSample(Root root) {
  INT bps = 0;
  REF c = ProcessProps::GetProp(A("Context"));
  if (ZM::IsType<Imager::ContextRep>(c)) {
    REF m = Imager::GetProp(static_cast<Imager::Context>(c), A("RasterSampleMap"));
    if (IsRasterMap(m)) bps = static_cast<ImagerSample::SampleMap>(m)->bitsPerSample;
  }
  PI::PushInt(root, bps);
}

void InitPageForm(Root root) {
  const INT which = PI::PopInt(root);
  if (which < 0 || which > 2) PI::RangeCheck();
  Page p = PageOf(PageContext());
  if (p.map == nullptr) Fail(PSTypes::undefined);
  const uint8_t fill = (p.depth == 2 && which == 0) || (p.depth == 1 && which == 2) ? 255 : 0;
  WithBuffer(p, [&] { FormPage::InitPage(p.map, fill); });
}

void WritePageForm(Root root) {
  PSObject s = PI::PopString(root, PSTypes::readOnly);
  const std::string given = StringChars(s);
  Imager::Context c = PageContext();
  const std::string name = FormFileName(root, given, true);
  FileOperation([&] {
    Page p = PageOf(c);
    IO::STREAM out = Open(name, PFS::AccessOptions::create);
    BOOL done = false;
    ZM::Cleanup close([&] {
      if (!done) IO::Close(out, true);
    });
    WithBuffer(p, [&] { FormPage::WritePage(out, p.map, nullptr, p.box); });
    done = true;
    IO::Close(out);
  });
}

// The other ending of a highlight form name (".or.pg" and ".hc.pg"), or "".
std::string Alternative(const std::string &name) {
  auto ends = [&](const char *e) { return name.size() >= 6 && name.compare(name.size() - 6, 6, e) == 0; };
  if (ends(".or.pg")) return name.substr(0, name.size() - 6) + ".hc.pg";
  if (ends(".hc.pg")) return name.substr(0, name.size() - 6) + ".or.pg";
  return "";
}

void ReadPageForm(Root root) {
  const INT mode = PI::PopInt(root);
  PSObject s = PI::PopString(root, PSTypes::readOnly);
  if (mode < 0 || mode > 3) PI::RangeCheck();
  const std::string given = StringChars(s);
  Imager::Context c = PageContext();
  Page p = PageOf(c);
  const std::string name = FormFileName(root, given, false);
  INT result = 0;
  FileOperation([&] {
    DecomposerPageOrientation::Specs specs = DecomposerPageOrientation::GetSpecs(c);
    const BOOL tumble = specs.side() == 1 && specs.plex() == 2;
    IO::STREAM in = nullptr;
    auto o = ZM::Catch([&] { in = Open(name, PFS::AccessOptions::read); },
                       [&](const ZM::Raised &r) {
                         if (r.Is(PFS::Error)) return ZM::UnwindWith(1);
                         return ZM::Reject();
                       });
    if (o.Unwound()) {
      // A missing form reads nothing; a highlight form may be under the
      // other ending (which passes the same checks).
      std::string other = Alternative(name);
      if (other.empty()) return;
      std::string otherGiven = given.substr(0, given.size() - 3) + (given.compare(given.size() - 3, 3, ".or") == 0 ? ".hc" : ".or");
      const std::string otherName = FormFileName(root, otherGiven, false);
      auto o2 = ZM::Catch([&] { in = Open(otherName, PFS::AccessOptions::read); },
                          [&](const ZM::Raised &r) { return r.Is(PFS::Error) ? ZM::UnwindWith(1) : ZM::Reject(); });
      if (o2.Unwound()) return;
    }
    ZM::Cleanup close([&] { IO::Close(in, true); });
    if (IO::GetLength(in) != 0) WithBuffer(p, [&] { result = FormPage::ReadPage(in, p.map, mode, p.box, tumble); });
  });
  if (result != 0) Fail(PSTypes::ioerror);
}

// ---- execform ----

REAL Number(const PSObject &o) {
  if (PSTypes::TypeOf(o) == PSTypes::integerType) return REAL(PSTypes::IntValue(o));
  if (PSTypes::TypeOf(o) == PSTypes::realType) return PSTypes::RealValue(o);
  Fail(PSTypes::typecheck);
}

std::vector<REAL> Numbers(const PSObject &a, CARD n) {
  const CARD t = PSTypes::TypeOf(a);
  if ((t != PSTypes::arrayType && t != PSTypes::packedArrayType) || PSTypes::Length(a) != n) Fail(PSTypes::typecheck);
  std::vector<REAL> out;
  for (CARD i = 0; i < n; i++) out.push_back(Number(t == PSTypes::arrayType ? PI::ArrayGetHard(a, i) : PI::PackedArrayGetHard(a, i)));
  return out;
}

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
    Transformation t = ImagerTransformation::Create(m[0], m[2], m[4], m[1], m[3], m[5]);
    PSGraphics::Concat(h, t);
    ImagerTransformation::Destroy(t);
  }
  if (!PSTypes::IsNil(bbox) && PSTypes::TypeOf(bbox) != PSTypes::nullType) {
    std::vector<REAL> b = Numbers(bbox, 4);
    PSGraphics::NewPath(h);
    PSGraphics::MoveTo(h, VEC{b[0], b[1]});
    PSGraphics::LineTo(h, VEC{b[2], b[1]});
    PSGraphics::LineTo(h, VEC{b[2], b[3]});
    PSGraphics::LineTo(h, VEC{b[0], b[3]});
    PSGraphics::ClosePath(h);
    PSGraphics::Clip(h, false);
  }
  PSGraphics::NewPath(h);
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

bool IsCategory(const PSObject &c, const char *name) {
  const CARD t = PSTypes::TypeOf(c);
  return (t == PSTypes::nameType || t == PSTypes::stringType) && NameText(c) == name;
}

PSObject UserEntry(Root root, const char *key) { return PI::DictGetTextNoError(root->userDict, T(key)); }
bool IsDict(const PSObject &o) { return PSTypes::TypeOf(o) == PSTypes::dictType && !PSTypes::IsNil(o); }

void ExecSystem(Root root, const char *name) { PSPlus::HardExecute(root, PI::DictGetText(root->systemDict, T(name)), false); }

PSObject CategoryDict(Root root, const PSObject &category, bool make) {
  PSObject resources = UserEntry(root, "Resources");
  if (!IsDict(resources)) Fail(PSTypes::undefined);
  PSObject d = PI::DictGetNoError(resources, category);
  if (IsDict(d) || !make) return d;
  d = PI::DictCreate(root, 57);
  PI::DictPut(root, resources, category, d);
  return d;
}

void DefineResource(Root root) {
  PSObject category = PI::Pop(root);
  if (IsCategory(category, "Font")) return ExecSystem(root, "definefont");
  if (IsCategory(category, "Encoding")) return ExecSystem(root, "defineencoding");
  if (IsCategory(category, "Form")) {
    PSObject instance = PI::PopDict(root, PSTypes::readOnly);
    PSObject key = PI::Pop(root);
    PSObject dir = UserEntry(root, "FormDirectory");
    if (!IsDict(dir)) Fail(PSTypes::undefined);
    instance = PI::DictSetAccess(root, instance, PSTypes::readOnly);
    PI::DictPut(root, dir, key, instance);
    PI::Push(root, instance);
    return;
  }
  ExecSystem(root, "readonly");
  PSObject instance = PI::Pop(root);
  PSObject key = PI::Pop(root);
  PI::DictPut(root, CategoryDict(root, category, true), key, instance);
  PI::Push(root, instance);
}

// A form described by a file of the forms directory: the key's characters
// (a relative name of plain components) and ".form.ps".
bool RunFormDescription(Root root, const std::string &key) {
  if (key.size() > 256 || !GoodRelative(key)) return false;
  IO::STREAM s = nullptr;
  auto o = ZM::Catch([&] { s = ImagerSys::OpenInputFile(R(std::string(kFormsDirectory) + key + ".form.ps")); },
                     [](const ZM::Raised &r) {
                       if (r.IsUnwind()) return ZM::Reject();
                       return r.Is(PFS::Error) || r.Is(IO::Error) ? ZM::UnwindWith(1) : ZM::Reject();
                     });
  if (o.Unwound() || s == nullptr) return false;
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
    auto look = [&]() -> PSObject {
      PSObject dir = UserEntry(root, "FormDirectory");
      if (!IsDict(dir)) return PSObject{};
      PSObject f = PI::DictGetNoError(dir, key);
      return IsDict(f) ? f : PSObject{};
    };
    PSObject f = look();
    if (PSTypes::IsNil(f) && RunFormDescription(root, NameText(key))) f = look();
    if (PSTypes::IsNil(f)) Fail(PSTypes::undefined);
    PI::Push(root, f);
    return;
  }
  PSObject key = PI::Pop(root);
  PSObject d = CategoryDict(root, category, false);
  if (!IsDict(d)) Fail(PSTypes::undefined);
  PSObject v = PI::DictGetNoError(d, key);
  if (PSTypes::IsNil(v)) Fail(PSTypes::undefined);
  PI::Push(root, v);
}

void ResourceStatus(Root root) {
  PSObject category = PI::Pop(root);
  PSObject key = PI::Pop(root);
  PSObject dir = IsCategory(category, "Font")       ? PI::DictGetTextNoError(root->systemDict, T("FontDirectory"))
                 : IsCategory(category, "Encoding") ? UserEntry(root, "EncodingDirectory")
                 : IsCategory(category, "Form")     ? UserEntry(root, "FormDirectory")
                                                    : PSObject{};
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
  if (!PSTypes::IsNil(PI::DictGetTextNoError(root->systemDict, T("defineresource")))) return;
  PI::RegisterOperator(root, T("defineresource"), ZM::ProcOf<&DefineResource>());
  PI::RegisterOperator(root, T("findresource"), ZM::ProcOf<&FindResource>());
  PI::RegisterOperator(root, T("resourcestatus"), ZM::ProcOf<&ResourceStatus>());
  PI::RegisterOperator(root, T("resourceforall"), ZM::ProcOf<&ResourceForAll>());
  PI::DictPutText(root, root->userDict, T("Resources"), PI::DictCreate(root, 57));
}

void Start() { PSPlus::PostInitRegister(ZM::ProcOf<&PostInit>(), nullptr); }
ZM::LazyStart start{&Start};

}  // namespace

extern "C" void ZM_install_PSFormAdjunct() { ZM::DeclareProgram("PSFormAdjunct", {}); }
extern "C" void ZM_run_PSFormAdjunct() { start.Ensure(); }
