// The form operators of every level 2 instance (module PS2FormAdjunct):
// rasterbitspersample, initpageform, writepageform and readpageform work on
// the raster of the page being drawn, found through the process property
// Context and that context's RasterSampleMap, PixelMap and MapBox.
//
// Form names are confined as FormPageJob says, an absolute one to
// systemdict's writePrefixes or readPrefixes, else the language core's
// switches of those names, else the job's own directory.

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

using FormPageJob::A;
using FormPageJob::Chars;
using FormPageJob::Page;
using FormPageJob::PageOf;

// ---- the page ----

// The page context of the running job; undefined without one.
Imager::Context PageContext() {
  Imager::Context c = FormPageJob::JobContext();
  if (c == nullptr) PI::Undefined();
  return c;
}

// ---- names ----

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

// The file-system name of a form (with the extension); undefinedfilename
// when the name may not be used.
std::string FormFileName(PS2Root root, const std::string &given, bool forWrite) {
  std::string name = FormPageJob::FormFileName(given, [&] { return Prefixes(root, forWrite); });
  if (name.empty()) PI::UndefinedFileName();
  return name;
}

void FileOperation(Rope::ProcRef<void()> body) {
  FormPageJob::Fault f = FormPageJob::FileOperation(body);
  if (f == FormPageJob::kBadFileName) PI::UndefinedFileName();
  if (f == FormPageJob::kIOFault) PI::IOError();
}

// ---- the operators ----

void RasterBitsPerSample(PS2Root root) { PI::PushInt(root, FormPageJob::RasterBitsPerSample()); }

void InitPageForm(PS2Root root) {
  const INT which = PI::PopInt(root);
  if (which < 0 || which > 2) PI::RangeCheck();
  FormPageJob::InitPage(PageOf(PageContext()), which);
}

void WritePageForm(PS2Root root) {
  PS2Object s = PS2OperandHelpers::PopReadableString(root);
  const std::string given = PS2OperandHelpers::Chars(s);
  Imager::Context c = PageContext();
  const std::string name = FormFileName(root, given, true);
  FileOperation([&] { FormPageJob::WritePage(c, name); });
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
    auto o = ZM::Catch([&] { in = FormPageJob::Open(name, PFS::AccessOptions::read); },
                       [&](const ZM::Raised &r) {
                         if (r.Is(PFS::Error)) return ZM::UnwindWith(1);
                         return ZM::Reject();
                       });
    if (o.Unwound()) {
      std::string other = FormPageJob::Alternative(name);
      if (other.empty()) PI::UndefinedFileName();
      // The other ending passes the same checks as the name given.
      in = FormPageJob::Open(FormFileName(root, FormPageJob::AlternativeGiven(given), false), PFS::AccessOptions::read);
    }
    ZM::Cleanup close([&] { IO::Close(in, true); });
    if (IO::GetLength(in) != 0)
      FormPageJob::WithBuffer(p, [&] { result = FormPage::ReadPage(in, p.map, mode, p.box, tumble); });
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
