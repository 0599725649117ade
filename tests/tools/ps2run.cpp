// ps2run FILE...: makes one interpreter instance (PS2.Create, 2015.0) and
// runs each PostScript file in it as a job (PS2.DoStream on a graphics handle
// of the null class); what the jobs print goes to standard output, and a job
// that ends abnormally adds "JobAborted" or "JobError".
//
// ps2run -page PREFIX [-r DPI] [-size W H] [-gray | -rgb | -cmyk] [-cache] FILE...:
// runs each file as a job on a graphics handle of the raster class over a
// page of W x H points (612 x 792) at DPI (300), made as the print command
// makes its pages: one-bit (the print context, grays halftoned with the
// job's screens), or 8-bit contone gray, RGB or CMYK.  Before each
// file the job handler's initial page device request is issued (its page
// size W x H, the one medium of "InputAttributes" that size).  Each ejected
// page, or the page as the job left it when it ejected none, is written
// upright as PREFIX.pNNNN.pbm, .pgm (gray) or .ppm (RGB, and CMYK as the
// complements of C + K, M + K and Y + K); a page ejected in K > 1 copies as
// PREFIX.pNNNN.cK.pbm (and so on), one asked in 0 copies not at all; with
// the PREFIX /dev/null every page is made and discarded at its eject.  -cache
// gives a one-bit page a font cache of its own (glyphs of procedures cached,
// characters kept as bitmaps unless runs are much smaller, as on printed
// pages).
//
// -counts (a page option) prints after each file "cacheDevices N, widths M":
// the cache devices of glyph procedures and the shared width records made
// while it ran.
//
// Before any of these, and among the page options, -set GROUP.NAME=VALUE
// (repeatable) sets system switches as the shell's "SystemSwitch" command
// does, and -fonts DIR makes DIR the font root (the Imager switch
// fontdirectory; without it, the default font root).
//
// ps2run -stack FILE...: runs each file in a bare instance (the language
// core's operators, a test errordict whose handlers record the error and
// stop), then prints the operand stack bottom first with the object printer,
// objects separated by one space, or "error: NAME".  One line per file;
// tests/ps/putobj.ps makes Ghostscript print the same form.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>
#include <string>

#include "KRT_Base.h"
#include "KRT_IO.h"
#include "KRT_Sig.h"
#include "KRT_Th.h"

#include "IO.h"
#include "PFS.h"
#include "ProcessProps.h"
#include "Atom.h"
#include "Termination.h"
#include "AsynchronousEventsPrivate.h"
#include "ImagerSys.h"
#include "PS2.h"
#include "ImagerContone.h"
#include "ImagerMaskCache.h"
#include "ImagerPixel.h"
#include "ImagerPrintContext.h"
#include "ImagerRaster.h"
#include "ImagerSample.h"
#include "ImagerTransformation.h"
#include "PS2Graphics.h"
#include "PS2GraphicsRaster.h"
#include "PS2GraphicsTypeface.h"
#include "PS2ImagingContextConvert.h"
#include "PS2Interpreter.h"
#include "PS2Plus.h"
#include "PS2TestRoot.h"
#include "RefText.h"
#include "SafeStorage.h"
#include "Commander.h"
#include "ImagerSwitches.h"
#include "SystemSwitchCommands.h"
#include "TestStdOut.h"

void KRT_TestWorld_Start();

namespace {

using namespace PS2Types;
using ImagerTransformation::Transformation;
namespace PI = PS2Interpreter;

int argCount;
char **args;
int result = 2;

std::string Printed(PS2Object o) {
  IO::STREAM s = IO::ROS();
  PS2Plus::PutObj(s, o, PS2Plus::MakeLimits(10, 10, 1000));
  return PS2Test::S(IO::RopeFromROS(s));
}

// The page mode's settings and pages.
struct PageMode {
  bool on = false;
  std::string prefix;
  REAL dpi = 300.0f;
  REAL width = 612.0f, height = 792.0f;
  int pages = 0;   // page files written
  int ejects = 0;  // pages ejected (EndPage said so), 0 copies included
  int form = 0;  // 0 one-bit, 1 gray, 3 RGB, 4 CMYK
  bool fontCache = false;
  bool counts = false;
  ImagerSample::SampleMap page = nullptr;
  ImagerPixel::PixelMap pixels = nullptr;
};
PageMode pageMode;

// The name of the next page file: .pNNNN, .cK when K > 1 copies, the form's
// extension.
std::string NextPageName(INT copies) {
  char name[48];
  const char *ext = pageMode.form == 0 ? "pbm" : pageMode.form == 1 ? "pgm" : "ppm";
  if (copies > 1) {
    std::snprintf(name, sizeof name, ".p%04d.c%d.%s", ++pageMode.pages, copies, ext);
  } else {
    std::snprintf(name, sizeof name, ".p%04d.%s", ++pageMode.pages, ext);
  }
  return pageMode.prefix + name;
}

bool WriteContone(INT copies) {
  ImagerPixel::PixelMap pm = pageMode.pixels;
  ImagerSample::SampleMap l0 = pm->layers[0];
  const INT s = l0->box.max.s - l0->box.min.s, fs = l0->box.max.f - l0->box.min.f;
  FILE *f = std::fopen(NextPageName(copies).c_str(), "wb");
  if (f == nullptr) return false;
  std::fprintf(f, "P%d\n%d %d\n255\n", pageMode.form == 1 ? 5 : 6, fs, s);
  std::vector<uint8_t> row;
  for (INT r = 0; r < s; r++) {
    row.clear();
    for (INT x = 0; x < fs; x++) {
      auto at = [&](int layer) { return INT(ImagerSample::Get(pm->layers[layer], {r, x})); };
      if (pageMode.form == 1) {
        row.push_back(uint8_t(255 - at(0)));
      } else if (pageMode.form == 3) {
        for (int k = 0; k < 3; k++) row.push_back(uint8_t(at(k)));
      } else {
        const INT kk = at(3);
        for (int k = 0; k < 3; k++) row.push_back(uint8_t(255 - std::min<INT>(255, at(k) + kk)));
      }
    }
    std::fwrite(row.data(), 1, row.size(), f);
  }
  return std::fclose(f) == 0;
}

bool WritePage(INT copies) {
  if (pageMode.form != 0) return WriteContone(copies);
  ImagerSample::SampleMap m = pageMode.page;
  FILE *f = std::fopen(NextPageName(copies).c_str(), "wb");
  if (f == nullptr) return false;
  const INT s = m->box.max.s - m->box.min.s, fs = m->box.max.f - m->box.min.f;
  std::fprintf(f, "P4\n%d %d\n", fs, s);
  const auto *bytes = reinterpret_cast<const uint8_t *>(m->base.word);
  for (INT r = 0; r < s; r++) std::fwrite(bytes + size_t(r) * size_t(m->bitsPerLine / 8), 1, size_t(fs + 7) / 8, f);
  return std::fclose(f) == 0;
}

// The page-eject action: a page the page device's EndPage let through,
// written once in its copy count.
void Eject(BOOL, REF, INT copies, BOOL transmit) {
  if (!transmit) return;
  pageMode.ejects++;
  if (copies > 0 && pageMode.prefix != "/dev/null") (void)WritePage(copies);
}

// The job handler's first page device request, for a page of W x H points
// at DPI.
std::string InitialRequest() {
  char size[96];
  std::snprintf(size, sizeof size, "[%g %g]", double(pageMode.width), double(pageMode.height));
  char res[64];
  std::snprintf(res, sizeof res, "[%g %g]", double(pageMode.dpi), double(pageMode.dpi));
  return std::string("<< /BeginPage { pop } /Duplex false /Collate true /StartRun null /EndOfRun null ") +
         "/EndOfSet null /Finishing1 false /Finishing2 false /EndPage { exch pop 2 ne } /HWResolution " + res +
         " /ImagingBBox null /InputAttributes << /Priority [0] 0 << /PageSize " + size + " >> >> /Install { } " +
         "/Jog 0 /ManualFeed false /MediaColor null /MediaType null /MediaWeight null /NumCopies null " +
         "/OutputType null /MediaPosition -1 /Orientation 0 /OutputBin -1 /OutputDevice (Printer) " +
         "/OutputPage true /OutputAttributes << >> /PageSize " + size +
         " /Policies << /PolicyNotFound 1 /PolicyReport { pop } >> /SeparationColorNames [ ] " +
         "/SeparationOrder [ ] /Separations false /Staple 0 " +
         "/StapleDetails << /Type 1 /StapleLocation (SinglePortrait) >> /Tumble null /ManualFeedTimeout 0 >> " +
         "setpagedevice";
}

// Issues the initial request on the handle and sets the page up, as the
// job handler does before a document.
void InitPageDevice(PS2Root root, PS2Graphics::GraphicsHandle h) {
  root->gh = h;
  PS2Graphics::SetPageDevice(h, nullptr);
  PS2::ProtectedExecuteText(root, InitialRequest().c_str(), "InitPageDevice");
  PS2Graphics::InitPage(h);
}

// The default matrix the print command's job handler gives: PostScript
// points, the origin at the bottom left of the page, y up.
Transformation PageDefaultMatrix(PS2Graphics::GraphicsHandleRep *h) {
  auto *ctm = static_cast<Transformation>(Atom::GetPropFromList(static_cast<Atom::PropList>(h->props),
                                                                PS2ImagingContextConvert::DefaultCTMAtom()));
  Transformation m = ImagerTransformation::Copy(ctm);
  // The one-bit print context's client units are metres, the contone ones' pixels.
  ImagerTransformation::ApplyPreScale(m, pageMode.form == 0 ? 0.0254f / 72.0f : pageMode.dpi / 72.0f);
  return m;
}

// Runs body on a handle over a fresh page.
void WithPage(Rope::ProcRef<void(PS2Graphics::GraphicsHandle h)> body) {
  if (!pageMode.on) {
    body(PS2Graphics::CreateNullHandle());
    return;
  }
  const INT fSize = static_cast<INT>(std::lround(pageMode.width * pageMode.dpi / 72.0f));
  const INT sSize = static_cast<INT>(std::lround(pageMode.height * pageMode.dpi / 72.0f));
  Imager::Context c = nullptr;
  if (pageMode.form == 0) {
    // The print command's one-bit context: grays are halftoned with the
    // job's screens (the state hands its bricks to the device), toner 0.
    pageMode.page = ImagerSample::NewSampleMap({{0, 0}, {sSize, fSize}}, 1);
    c = ImagerPrintContext::Create(sSize, fSize, 13, {pageMode.dpi, pageMode.dpi}, 0,
                                   ImagerPrintContext::MakeHalftoneProperties(0, 10.0f, 0x8000), 0, false,
                                   nullptr, nullptr);
    ImagerDevice::Device device = ImagerRaster::GetDevice(c);
    if (pageMode.fontCache) {
      // The print context's trade-offs: characters kept as bitmaps (words
      // + 0) unless runs (2 x runs + 3) are smaller, as on printed pages.
      ImagerMaskCache::ParametersValue p = ImagerMaskCache::DefaultParameters();
      p.rasterCost[0] = 1.0f, p.rasterCost[1] = 0.0f, p.runsCost[0] = 2.0f, p.runsCost[1] = 3.0f;
      device->parm->fontCache = ImagerMaskCache::Create(p);
    } else {
      device->parm->fontCache = nullptr;
    }
    ImagerPrintContext::SetBitmap(c, pageMode.page);
    ImagerPrintContext::SetSeparation(c, 0);
  } else {
    auto A = [](const char *n) { return reinterpret_cast<REF>(Atom::MakeAtom(Rope::FromCString(n))); };
    const int layers = pageMode.form;
    List::LIST names = layers == 4   ? List::Cons(A("Cyan"), List::Cons(A("Magenta"), List::Cons(A("Yellow"),
                                                                                    List::Cons(A("Black"), nullptr))))
                       : layers == 3 ? List::Cons(A("Red"), List::Cons(A("Green"), List::Cons(A("Blue"), nullptr)))
                                     : List::Cons(A("Black"), nullptr);
    SFBox box{{0, 0}, {sSize, fSize}};
    pageMode.pixels = ImagerPixel::NewPixelMap(layers, box, [](INT) -> CARD { return 255; });
    if (layers == 3)
      for (int k = 0; k < 3; k++) ImagerSample::Fill(pageMode.pixels->layers[k], box, 255);
    c = ImagerContone::Create({sSize, fSize}, 13, {pageMode.dpi, pageMode.dpi}, true, false, nullptr, true, nullptr);
    pageMode.pixels->propList =
        Atom::PutPropOnList(pageMode.pixels->propList, A("nonK"), ZM::New<BOOL>(false));
    ImagerContone::SetOutputBuffer(c, pageMode.pixels, names);
  }
  const int before = pageMode.ejects;
  PS2ImagingContextConvert::WithPSGraphicsForImager(
      c,
      [&](PS2Graphics::GraphicsHandle h) {
        PS2Graphics::GClass k = ZM::New<PS2Graphics::GClassRep>();
        *k = *h->klass;
        k->DefaultMatrix = &PageDefaultMatrix;
        h->klass = k;
        PS2Graphics::InitGraphics(h);
        ZM::Cleanup last([&] {
          if (pageMode.ejects == before && pageMode.prefix != "/dev/null") (void)WritePage(1);
        });
        body(h);
      },
      {&Eject, nullptr});
}

// Sets the switches that setting (GROUP.NAME=VALUE) names; false after
// printing why it is bad.
bool SetSwitch(const std::string &setting, INT &matched) {
  const size_t eq = setting.find('=');
  ROPE failure = nullptr;
  (void)ZM::Catch(
      [&] {
        matched = SystemSwitchCommands::Assign(Rope::FromCString(setting.substr(0, eq).c_str()),
                                               Rope::FromCString(setting.substr(eq + 1).c_str()));
      },
      [&](const ZM::Raised &r) {
        if (auto *a = r.ArgsOf(CommanderOps::CommandError)) return (failure = a->msg, ZM::UnwindWith(1));
        return ZM::Reject();
      });
  if (failure != nullptr) std::printf("-set %s: %s\n", setting.c_str(), PS2Test::S(failure).c_str());
  return failure == nullptr;
}

// Settings that named no switch yet: most modules define theirs when they
// start, which making the instance does; they are set again then.
std::vector<std::string> laterSwitches;

// Sets laterSwitches once the instance is made; false after printing why
// one is bad or still names no switch.
bool SetLaterSwitches() {
  for (const std::string &v : laterSwitches) {
    INT matched = 0;
    if (!SetSwitch(v, matched)) return false;
    if (matched == 0) {
      std::printf("-set %s: no such switch\n", v.c_str());
      return false;
    }
  }
  laterSwitches.clear();
  return true;
}

void RunJobs(int first) {
  // What the jobs write goes to standard output as they write it, binary
  // bytes and NULs included.
  IO::STREAM out = TestStdOut::Stream();
  ProcessProps::AddPropList(Atom::PutPropOnList(nullptr, reinterpret_cast<REF>(Atom::MakeAtom(Rope::FromCString("StdOut"))), out), [&] {
    auto show = [&] { std::fflush(stdout); };
    PS2Root root = nullptr;
    ZM::Outcome<void> made = ZM::Catch([&] { root = PS2::Create(2015.0f, 65534, 100, 250, 200, 100, 0, 0); },
                                       [](const ZM::Raised &r) { return r.Is(PS2::JobError) ? ZM::UnwindWith(1) : ZM::Reject(); });
    show();
    if (made.Unwound()) {
      std::printf("JobError\n");
      result = 1;
      return;
    }
    if (!SetLaterSwitches()) {
      result = 2;
      return;
    }
    for (int i = first; i < argCount; i++) {
      const char *what = nullptr;
      const INT devices = PS2GraphicsRaster::CacheDevicesMade();
      const INT widths = PS2GraphicsTypeface::SharedWidthsMade();
      (void)ZM::Catch(
          [&] {
            // A buffered stream of the file system (4096 x 2), as documents
            // are meant to be opened; ImagerSys::OpenInputFile's stream makes
            // a host read of every character.
            IO::STREAM s = PFS::StreamOpen(PFS::PathFromRope(Rope::FromCString(args[i])), PFS::AccessOptions::read,
                                           PFS::nullUniqueID, false, 0, {}, {}, PFS::StreamBufferParms{4096, 2});
            WithPage([&](PS2Graphics::GraphicsHandle h) {
              if (pageMode.on) InitPageDevice(root, h);
              PS2::DoStream(root, s, h);
            });
          },
          [&](const ZM::Raised &r) {
            if (r.Is(PFS::Error)) return (what = "cannot open", ZM::UnwindWith(1));
            if (r.Is(PS2::JobAborted)) return (what = "JobAborted", ZM::UnwindWith(1));
            if (r.Is(PS2::JobError)) return (what = "JobError", ZM::UnwindWith(1));
            if (r.Is(SafeStorage::AllocationFailure)) return (what = "VMerror", ZM::UnwindWith(1));
            return ZM::Reject();
          });
      show();
      if (pageMode.counts)
        std::printf("cacheDevices %d, widths %d\n", PS2GraphicsRaster::CacheDevicesMade() - devices,
                    PS2GraphicsTypeface::SharedWidthsMade() - widths);
      if (what != nullptr) {
        if (std::string(what) == "cannot open") {
          std::printf("cannot open %s\n", args[i]);
          result = 1;
        } else {
          std::printf("%s\n", what);
        }
      }
      std::fflush(stdout);
    }
  });
}

// -set GROUP.NAME=VALUE and -fonts DIR at args[i]: answers the number of
// arguments taken (0 when args[i] is neither), or -1 after printing why the
// option is bad.
int SwitchOption(int i) {
  const std::string o = args[i];
  if ((o != "-set" && o != "-fonts") || i + 1 >= argCount) return 0;
  const std::string v = args[i + 1];
  if (o == "-fonts") {
    struct stat st{};
    if (v.empty() || stat(v.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      std::printf("-fonts %s: not a directory\n", v.c_str());
      return -1;
    }
    // The switch is defined when ImagerSys starts, which sets it to its
    // default; start it first.
    (void)ImagerSys::TranslateName(Rope::FromCString("fontdirectory"));
    ImagerSwitches::Set(5, Atom::MakeAtom(Rope::FromCString("fontdirectory")),
                        Rope::FromCString((v.back() == '/' ? v : v + "/").c_str()));
    return 2;
  }
  if (v.find('=') == std::string::npos) {
    std::printf("-set %s: not GROUP.NAME=VALUE\n", v.c_str());
    return -1;
  }
  INT matched = 0;
  if (!SetSwitch(v, matched)) return -1;
  if (matched == 0) laterSwitches.push_back(v);
  return 2;
}

void *Main(void *) {
  KRT_Base_appSetupDone = 1;
  if (KRT_Sig_Run() < 0 || KRT_IO_Run() < 0) return nullptr;
  for (int h : {1, 2}) {
    const int fl = fcntl(h, F_GETFL);
    if (fl >= 0) fcntl(h, F_SETFL, fl & ~O_NONBLOCK);
  }
  KRT_TestWorld_Start();
  // SIGTERM and SIGINT end the program, as they end the product's, also
  // during an endless job: at once, once the quit procedures registered
  // later (the jobs' private directories) have run.
  Termination::CallBeforeQuitWorld(
      [](REF) {
        std::fflush(stdout);
        _exit(255);
      },
      nullptr);
  AsynchronousEventsPrivate::QuitWorldOnInterrupts();
  result = 0;
  int first = 1;
  for (int n; first < argCount && (n = SwitchOption(first)) != 0; first += n)
    if (n < 0) {
      result = 2;
      return nullptr;
    }
  if (argCount >= first + 2 && std::string(args[first]) == "-page") {
    pageMode.on = true;
    pageMode.prefix = args[first + 1];
    int i = first + 2;
    for (; i < argCount && args[i][0] == '-'; i++) {
      std::string o = args[i];
      if (const int n = SwitchOption(i); n != 0) {
        if (n < 0) {
          result = 2;
          return nullptr;
        }
        i += n - 1;
      } else if (o == "-r" && i + 1 < argCount) {
        pageMode.dpi = std::stof(args[++i]);
      } else if (o == "-cache") {
        pageMode.fontCache = true;
      } else if (o == "-counts") {
        pageMode.counts = true;
      } else if (o == "-gray" || o == "-rgb" || o == "-cmyk") {
        pageMode.form = o == "-gray" ? 1 : o == "-rgb" ? 3 : 4;
      } else if (o == "-size" && i + 2 < argCount) {
        pageMode.width = std::stof(args[++i]);
        pageMode.height = std::stof(args[++i]);
      } else {
        std::printf("unknown option %s\n", o.c_str());
        result = 2;
        return nullptr;
      }
    }
    if (!(pageMode.dpi > 0 && pageMode.dpi <= 2400 && pageMode.width > 0 && pageMode.height > 0 &&
          pageMode.width * pageMode.dpi / 72.0f <= 65536 && pageMode.height * pageMode.dpi / 72.0f <= 65536)) {
      std::printf("page too large or empty\n");
      result = 2;
      return nullptr;
    }
    RunJobs(i);
    return nullptr;
  }
  if (argCount < first + 1 || std::string(args[first]) != "-stack") {
    RunJobs(first);
    return nullptr;
  }
  for (int i = first + 1; i < argCount; i++) {
    PS2Root root = PS2Test::LanguageRoot();
    if (!SetLaterSwitches()) {
      result = 2;
      break;
    }
    std::string line;
    bool opened = !ZM::Catch([&] {
                     IO::STREAM s = PFS::StreamOpen(PFS::PathFromRope(Rope::FromCString(args[i])));
                     Rope::REFTEXT name = RefText::New(static_cast<INT>(std::string(args[i]).size()));
                     std::memcpy(name->text, args[i], std::string(args[i]).size());
                     name->length = static_cast<uint16_t>(std::string(args[i]).size());
                     PS2Object f = PI::CvX(PI::FileFromStream(root, false, s, name, false));
                     if (PS2Test::RunStopped(root, f)) {
                       line = "error: " + PS2Test::LastErrorName(root);
                     } else {
                       for (CARD k = 0; k < root->opCount; k++) line += (k == 0 ? "" : " ") + Printed(root->opStack[k]);
                     }
                   },
                   [](const ZM::Raised &r) { return r.Is(PFS::Error) ? ZM::UnwindWith(1) : ZM::Reject(); })
                    .Unwound();
    if (!opened) {
      line = std::string("cannot open ") + args[i];
      result = 1;
    }
    std::printf("%s\n", line.c_str());
  }
  std::fflush(stdout);
  return nullptr;
}

}  // namespace

int main(int argc, char **argv) {
  argCount = argc;
  args = argv;
  KRT_IOGblUFS_Setup();
  KRT_Base_CaptureWorkingDirectory();
  if (KRT_Th_Setup(1, 262144) < 0) return 2;
  if (KRT_Sig_Setup(20) < 0) return 2;
  if (KRT_IO_Setup() < 0) return 2;
  if (KRT_Th_Start(Main, nullptr, KRT_Th_START_RETURN) < 0) return 2;
  std::fflush(stdout);
  std::fflush(stderr);
  KRT_IOGblUFS_RestoreStdBlocking();
  _exit(result);
}
