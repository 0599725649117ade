// The form operators of every level 2 instance (module PS2FormAdjunct):
// rasterbitspersample, initpageform, writepageform and readpageform work on
// the raster of the page being drawn, found through the process property
// Context and that context's RasterSampleMap, PixelMap and MapBox.
//
// Form names come from documents.  A relative name (components that are not
// empty, "." or "..") names a file in the forms directory "/var/db/forms/";
// an absolute name is taken only when it lies in one of the job's permitted
// directories (systemdict's writePrefixes or readPrefixes, else the language
// core's switches of those names, else the job's own directory).  Both are
// checked on the canonical host path with links resolved, so a link cannot
// lead out; ".pg" is appended.  Files are created by the file system's create,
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
#include "PS2Interpreter.h"
#include "PS2OperandHelpers.h"
#include "PS2Plus.h"
#include "ProcessProps.h"
#include "SystemSwitch.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace {

namespace PI = PS2Interpreter;
using PS2Types::PS2Object;
using PS2Types::PS2Root;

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
  if (!ZM::IsType<Imager::ContextRep>(c)) PI::Undefined();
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

// The job's permitted directories for absolute names.
std::vector<std::string> Prefixes(PS2Root root, bool forWrite) {
  std::vector<std::string> out;
  const char *key = forWrite ? "writePrefixes" : "readPrefixes";
  PS2Object entry = PS2Types::IsNil(root->systemDict)
                        ? PS2Object{}
                        : PI::DictGetTextNoError(root->systemDict, PS2OperandHelpers::Text(key));
  if (PS2Types::TypeOf(entry) == PS2Types::arrayType && !PS2Types::IsNil(entry)) {
    for (CARD i = 0; i < PS2Types::Length(entry); i++) {
      PS2Object e = PI::ArrayGet(entry, i);
      if (PS2Types::TypeOf(e) == PS2Types::stringType) out.push_back(PS2OperandHelpers::Chars(e));
    }
    return out;
  }
  REF v = SystemSwitch::Find(A("PS2"), A(key));
  if (ZM::IsType<PI::FilePrefixesRep>(v)) {
    std::string list = Chars(static_cast<PI::FilePrefixesRep *>(v)->directories);
    for (size_t at = 0; at <= list.size();) {
      size_t colon = list.find(':', at);
      if (colon == std::string::npos) colon = list.size();
      if (colon > at) out.push_back(list.substr(at, colon - at));
      at = colon + 1;
    }
  }
  if (out.empty()) out.push_back(Chars(PI::PrivateFileDirectory(root)));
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
std::string FormFileName(PS2Root root, const std::string &given, bool forWrite) {
  std::string name;
  std::vector<std::string> dirs;
  if (given.empty() || given[0] != '/') {
    if (!GoodRelative(given)) PI::UndefinedFileName();
    name = std::string(kFormsDirectory) + given + kExtension;
    dirs = {kFormsDirectory};
  } else {
    name = given + kExtension;
    dirs = Prefixes(root, forWrite);
  }
  if (!Permitted(name, dirs)) PI::UndefinedFileName();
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
  if (o.Unwound() && o.Code() == 1) PI::UndefinedFileName();
  if (o.Unwound()) PI::IOError();
}

IO::STREAM Open(const std::string &name, PFS::AccessOptions access) {
  return PFS::StreamOpen(PFS::PathFromRope(R(name)), access);
}

// ---- the operators ----

void RasterBitsPerSample(PS2Root root) {
  INT bps = 0;
  REF c = ProcessProps::GetProp(A("Context"));
  if (ZM::IsType<Imager::ContextRep>(c)) {
    REF m = Imager::GetProp(static_cast<Imager::Context>(c), A("RasterSampleMap"));
    if (IsRasterMap(m)) bps = static_cast<ImagerSample::SampleMap>(m)->bitsPerSample;
  }
  PI::PushInt(root, bps);
}

void InitPageForm(PS2Root root) {
  const INT which = PI::PopInt(root);
  if (which < 0 || which > 2) PI::RangeCheck();
  Page p = PageOf(PageContext());
  const uint8_t fill = (p.depth == 2 && which == 0) || (p.depth == 1 && which == 2) ? 255 : 0;
  WithBuffer(p, [&] { FormPage::InitPage(p.map, fill); });
}

void WritePageForm(PS2Root root) {
  PS2Object s = PS2OperandHelpers::PopReadableString(root);
  const std::string given = PS2OperandHelpers::Chars(s);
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

void ReadPageForm(PS2Root root) {
  const INT mode = PI::PopInt(root);
  PS2Object s = PS2OperandHelpers::PopReadableString(root);
  if (mode < 0 || mode > 3) PI::RangeCheck();
  const std::string given = PS2OperandHelpers::Chars(s);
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
      std::string other = Alternative(name);
      if (other.empty()) PI::UndefinedFileName();
      // The other ending passes the same checks as the name given.
      std::string otherGiven = given.substr(0, given.size() - 3) + (given.compare(given.size() - 3, 3, ".or") == 0 ? ".hc" : ".or");
      in = Open(FormFileName(root, otherGiven, false), PFS::AccessOptions::read);
    }
    ZM::Cleanup close([&] { IO::Close(in, true); });
    if (IO::GetLength(in) != 0) WithBuffer(p, [&] { result = FormPage::ReadPage(in, p.map, mode, p.box, tumble); });
  });
  if (result != 0) PI::IOError();
}

void PostInit(PS2Root root, REF) {
  PI::RegisterOperator(root, PS2OperandHelpers::Text("rasterbitspersample"), ZM::ProcOf<&RasterBitsPerSample>());
  PI::RegisterOperator(root, PS2OperandHelpers::Text("initpageform"), ZM::ProcOf<&InitPageForm>());
  PI::RegisterOperator(root, PS2OperandHelpers::Text("writepageform"), ZM::ProcOf<&WritePageForm>());
  PI::RegisterOperator(root, PS2OperandHelpers::Text("readpageform"), ZM::ProcOf<&ReadPageForm>());
}

void Start() { PS2Plus::PostInitRegister(ZM::ProcOf<&PostInit>(), nullptr); }
ZM::LazyStart start{&Start};

}  // namespace

extern "C" void ZM_install_PS2FormAdjunct() { ZM::DeclareProgram("PS2FormAdjunct", {}); }
extern "C" void ZM_run_PS2FormAdjunct() { start.Ensure(); }
