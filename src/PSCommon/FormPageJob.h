// What both PostScript levels' page-form operators (rasterbitspersample,
// initpageform, writepageform, readpageform) share: the page of the running
// job (the process property Context and that context's RasterSampleMap,
// PixelMap and MapBox), the confinement of form names, and the file steps.
// Header only; each level pops its operands and raises its own errors.
//
// Form names come from documents.  A relative name (components that are not
// empty, "." or "..") names a file in the forms directory "/var/db/forms/";
// an absolute name is taken only when it lies in one of the directories the
// level permits the job.  Both are checked on the canonical host path with
// links resolved, so a link cannot lead out; ".pg" is appended.  Files are
// created by the file system's create, which puts a new file under the name
// and never writes through a link.
//
//     std::string name = FormPageJob::FormFileName(given, [&] { return Prefixes(root, true); });
//     if (name.empty()) ...undefinedfilename...
#pragma once

#include <string>
#include <vector>

#include "Atom.h"
#include "DecomposerPageOrientation.h"
#include "FormPage.h"
#include "HostConfinement.h"
#include "HostFiles.h"
#include "IO.h"
#include "Imager.h"
#include "ImagerDevice.h"
#include "ImagerPixel.h"
#include "ImagerRaster.h"
#include "ImagerSample.h"
#include "PFS.h"
#include "PFSNameFormats.h"
#include "ProcessProps.h"
#include "Rope.h"

namespace FormPageJob {

constexpr const char *kFormsDirectory = "/var/db/forms/";
constexpr const char *kExtension = ".pg";

inline Atom::ATOM A(const char *s) { return Atom::MakeAtom(Rope::FromCString(s)); }
inline std::string Chars(ROPE r) {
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

inline bool IsRasterMap(REF r) {
  return ZM::IsType<ImagerSample::SampleMapRep>(r) &&
         static_cast<ImagerSample::SampleMap>(r)->kind == ImagerSample::Kind::raster;
}

// The page context of the running job; NIL without one.
inline Imager::Context JobContext() {
  REF c = ProcessProps::GetProp(A("Context"));
  return ZM::IsType<Imager::ContextRep>(c) ? static_cast<Imager::Context>(c) : nullptr;
}

// rasterbitspersample: the bits per sample of the job's raster page, else 0.
inline INT RasterBitsPerSample() {
  Imager::Context c = JobContext();
  if (c == nullptr) return 0;
  REF m = Imager::GetProp(c, A("RasterSampleMap"));
  return IsRasterMap(m) ? static_cast<ImagerSample::SampleMap>(m)->bitsPerSample : 0;
}

inline Page PageOf(Imager::Context c) {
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
  // The job's page box, within the raster.
  SFBox page;
  if (first != nullptr) p.box = first->box;
  if (DecomposerPageOrientation::GetMapBox(c, page))
    p.box = first != nullptr && SF::Nonempty(SF::Intersect(page, first->box)) ? SF::Intersect(page, first->box) : page;
  if (first != nullptr) p.depth = first->bitsPerSample;
  return p;
}

// Runs op inside the device's buffer access when the device has one, so the
// device can bring its buffer up to date first.
inline void WithBuffer(const Page &p, Rope::ProcRef<void()> op) {
  ImagerDevice::Device d = ImagerRaster::GetDevice(p.context);
  if (d != nullptr && d->klass != nullptr && d->parm != nullptr && d->parm->canAccessBuffer && d->klass->AccessBuffer) {
    d->klass->AccessBuffer(d, p.box, [&](ImagerPixel::PixelMap) { op(); });
    return;
  }
  op();
}

// initpageform's fill of the page: which 0 .. 2 (checked by the caller).
inline void InitPage(const Page &p, INT which) {
  const uint8_t fill = (p.depth == 2 && which == 0) || (p.depth == 1 && which == 2) ? 255 : 0;
  WithBuffer(p, [&] { FormPage::InitPage(p.map, fill); });
}

// ---- names ----

using HostConfinement::Permitted;

inline bool GoodRelative(const std::string &n) {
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

// The file-system name of a form (with the extension); "" when the name may
// not be used.  prefixes() gives the directories an absolute name must lie in.
template <class P>
std::string FormFileName(const std::string &given, P prefixes) {
  std::string name;
  std::vector<std::string> dirs;
  if (given.empty() || given[0] != '/') {
    if (!GoodRelative(given)) return std::string();
    name = std::string(kFormsDirectory) + given + kExtension;
    dirs = {kFormsDirectory};
  } else {
    name = given + kExtension;
    dirs = prefixes();
  }
  return Permitted(name, dirs) ? name : std::string();
}

// The other ending of a highlight form name (".or.pg" and ".hc.pg"), or "".
inline std::string Alternative(const std::string &name) {
  auto ends = [&](const char *e) { return name.size() >= 6 && name.compare(name.size() - 6, 6, e) == 0; };
  if (ends(".or.pg")) return name.substr(0, name.size() - 6) + ".hc.pg";
  if (ends(".hc.pg")) return name.substr(0, name.size() - 6) + ".or.pg";
  return "";
}
// The given name of that other ending.
inline std::string AlternativeGiven(const std::string &given) {
  return given.substr(0, given.size() - 3) + (given.compare(given.size() - 3, 3, ".or") == 0 ? ".hc" : ".or");
}

// ---- files ----

enum Fault { kNoFault = 0, kBadFileName = 1, kIOFault = 2 };

// Runs body: a file-system error is kBadFileName (undefinedfilename), a
// stream error or a page the format cannot hold kIOFault (ioerror).
inline Fault FileOperation(Rope::ProcRef<void()> body) {
  auto o = ZM::Catch([&] { body(); },
                     [&](const ZM::Raised &r) {
                       if (r.Is(PFS::Error)) return ZM::UnwindWith(1);
                       if (r.Is(IO::Error) || r.Is(IO::EndOfStream) || r.Is(FormPage::Error)) return ZM::UnwindWith(2);
                       return ZM::Reject();
                     });
  if (o.Unwound() && o.Code() == 1) return kBadFileName;
  if (o.Unwound()) return kIOFault;
  return kNoFault;
}

inline IO::STREAM Open(const std::string &name, PFS::AccessOptions access) {
  return PFS::StreamOpen(PFS::PathFromRope(Rope::FromCString(name.c_str())), access);
}

// writepageform's file step: the page of context c into a new file name.
inline void WritePage(Imager::Context c, const std::string &name) {
  Page p = PageOf(c);
  IO::STREAM out = Open(name, PFS::AccessOptions::create);
  BOOL done = false;
  ZM::Cleanup close([&] {
    if (!done) IO::Close(out, true);
  });
  WithBuffer(p, [&] { FormPage::WritePage(out, p.map, nullptr, p.box); });
  done = true;
  IO::Close(out);
}

}  // namespace FormPageJob
