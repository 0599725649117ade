// psrun -stack FILE...: makes a level 1 interpreter instance (PS.Create,
// 47.0) for each PostScript file, runs the file in it under stopped and
// prints the operand stack bottom first with the object printer, objects
// separated by one space, "error: NAME" when an error stopped it, or
// "stopped" for a stop without an error; one
// line per file.  What the files print goes to standard output as it is,
// as they print it.
// -init DIR (before -stack) names the directory of the start-up file
// Init.ps (by default the tests' own, tests/ps1).
//
// psrun [-init DIR] FILE...: job mode: each file runs as a job (PS.DoStream)
// on an instance over the compiled-in start-up files (or DIR's) with a null
// graphics handle; what the jobs print goes to standard output, and
// "aborted" follows a job that ended abnormally.
//
// psrun [-init DIR] -page PREFIX [-r DPI] [-size W H] [-gray] FILE...: runs
// each file as a job (PS.DoStream) on a handle that WithPSGraphicsForImager
// makes over a raster context of the print command's one-bit mode (or 8-bit
// gray), W x H points (612 x 792) at DPI (300); each page eject writes
// PREFIX.pNNNN.pbm (or .pgm) upright, and a file that ejects no page writes
// the page as the job left it.  The start-up file is the compiled-in one
// unless -init names a directory.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <cmath>
#include <vector>

#include "AsynchronousEventsPrivate.h"
#include "Atom.h"
#include "IO.h"
#include "ImagerContone.h"
#include "ImagerPrintContext.h"
#include "ImagerRaster.h"
#include "ImagingContextConvert.h"
#include "KRT_Base.h"
#include "KRT_IO.h"
#include "KRT_Sig.h"
#include "KRT_Th.h"
#include "PFS.h"
#include "PS.h"
#include "PSGraphics.h"
#include "PSInterpreter.h"
#include "PSPlus.h"
#include "ProcessProps.h"
#include "RefText.h"
#include "Termination.h"
#include "TestStdOut.h"

void KRT_TestWorld_Start();

namespace {

using namespace PSTypes;
namespace PI = PSInterpreter;

int argCount;
char **args;
int result = 2;

std::string S(ROPE r) {
  std::string s;
  for (INT i = 0, n = Rope::Size(r); i < n; i++) s += Rope::Fetch(r, i);
  return s;
}

std::string Printed(PSObject o) {
  IO::STREAM s = IO::ROS();
  PSPlus::PutObj(s, o, PSPlus::Limits(10, 10, 1000));
  return S(IO::RopeFromROS(s));
}

std::string RunFile(Root root, const char *file) {
  IO::STREAM s = PFS::StreamOpen(PFS::PathFromRope(Rope::FromCString(file)));
  PSObject f = PI::CvX(PI::FileFromStream(root, 0, s, PI::TextFromChars(file), false));
  PI::Push(root, f);
  PSObject stopped = PI::DictGetText(root->systemDict, PI::TextFromChars("stopped"));
  PI::Execute(root, stopped, false);
  PI::FlushFile(root->stdOut);
  if (root->opCount > 0 && BoolValue(PI::Pop(root))) {
    // A stop without an error leaves no error name.
    PSObject e = PI::DictGetText(root->systemDict, PI::TextFromChars("$error"));
    PSObject name = PI::DictGetTextNoError(e, PI::TextFromChars("errorname"));
    return TypeOf(name) == nameType ? "error: " + S(PI::RopeFromName(name)) : std::string("stopped");
  }
  std::string line;
  for (CARD k = 0; k < root->opCount; k++) line += (k == 0 ? "" : " ") + Printed(root->opItems[k]);
  return line;
}

// Job mode: one instance, each file a job; 0 when every job ended normally.
int RunJobs(int first, const char *init) {
  int status = 0;
  IO::STREAM out = TestStdOut::Stream();
  Atom::PropList props = Atom::PutPropOnList(nullptr, Atom::MakeAtom(Rope::FromCString("StdOut")), out);
  if (init != nullptr)
    props = Atom::PutPropOnList(props, Atom::MakeAtom(Rope::FromCString("PostscriptInitDirectory")),
                                PI::TextFromChars(init));
  auto flushOut = [&] { std::fflush(stdout); };
  ZM::Catch(
      [&] {
        ProcessProps::AddPropList(props, [&] {
          Root root = PS::Create();
          for (int i = first; i < argCount; i++) {
            IO::STREAM s = nullptr;
            if (ZM::Catches(PFS::Error, [&] { s = PFS::StreamOpen(PFS::PathFromRope(Rope::FromCString(args[i]))); })) {
              std::printf("cannot open %s\n", args[i]);
              status = 1;
              continue;
            }
            PS::SetStdIO(root, out, nullptr);
            bool aborted = ZM::Catches(PS::JobAborted, [&] { PS::DoStream(root, s, PSGraphics::CreateNullHandle()); });
            PI::FlushFile(root->stdOut);
            flushOut();
            if (aborted) {
              std::printf("aborted\n");
              status = 1;
            }
          }
        });
      },
      [&](const ZM::Raised &r) {
        if (r.IsUnwind()) return ZM::Reject();
        flushOut();
        std::printf("raised\n");
        status = 1;
        return ZM::UnwindWith(1);
      });
  std::fflush(stdout);
  return status;
}

// ---- the page mode ----

struct PageMode {
  bool on = false;
  std::string prefix;
  float dpi = 300.0f;
  float width = 612.0f, height = 792.0f;
  bool gray = false;
  int pages = 0, ejects = 0;
  ImagerSample::SampleMap page = nullptr;
  ImagerPixel::PixelMap pixels = nullptr;
};
PageMode pageMode;

bool WritePage() {
  char name[32];
  std::snprintf(name, sizeof name, ".p%04d.%s", ++pageMode.pages, pageMode.gray ? "pgm" : "pbm");
  FILE *f = std::fopen((pageMode.prefix + name).c_str(), "wb");
  if (f == nullptr) return false;
  if (pageMode.gray) {
    ImagerSample::SampleMap l0 = pageMode.pixels->layers[0];
    const INT s = l0->box.max.s - l0->box.min.s, fs = l0->box.max.f - l0->box.min.f;
    std::fprintf(f, "P5\n%d %d\n255\n", fs, s);
    std::vector<uint8_t> row(static_cast<size_t>(fs));
    for (INT r = 0; r < s; r++) {
      for (INT x = 0; x < fs; x++) row[size_t(x)] = uint8_t(255 - INT(ImagerSample::Get(l0, {r, x})));
      std::fwrite(row.data(), 1, row.size(), f);
    }
  } else {
    ImagerSample::SampleMap m = pageMode.page;
    const INT s = m->box.max.s - m->box.min.s, fs = m->box.max.f - m->box.min.f;
    std::fprintf(f, "P4\n%d %d\n", fs, s);
    const auto *bytes = reinterpret_cast<const uint8_t *>(m->base.word);
    for (INT r = 0; r < s; r++) std::fwrite(bytes + size_t(r) * size_t(m->bitsPerLine / 8), 1, size_t(fs + 7) / 8, f);
  }
  return std::fclose(f) == 0;
}

void Eject(BOOL, REF) {
  pageMode.ejects++;
  (void)WritePage();
}

// The default matrix of the page: PostScript points, the origin at the
// bottom left, y up (the one-bit context's client units are metres, the
// contone one's pixels).
void SetPageDefault(PSGraphics::Graphics h) {
  ImagerTransformation::Transformation m = PSGraphics::CurrentMatrix(h);
  ImagerTransformation::ApplyPreScale(m, pageMode.gray ? pageMode.dpi / 72.0f : 0.0254f / 72.0f);
  PSGraphics::PutProp(h, reinterpret_cast<REF>(ImagingContextConvert::DefaultCTMAtom()), m);
  PSGraphics::InitGraphics(h);
}

// Runs body on a handle over a fresh page.
void WithPage(Rope::ProcRef<void(PSGraphics::Graphics h)> body) {
  const INT fSize = static_cast<INT>(std::lround(pageMode.width * pageMode.dpi / 72.0f));
  const INT sSize = static_cast<INT>(std::lround(pageMode.height * pageMode.dpi / 72.0f));
  Imager::Context c = nullptr;
  if (!pageMode.gray) {
    pageMode.page = ImagerSample::NewSampleMap({{0, 0}, {sSize, fSize}}, 1);
    c = ImagerPrintContext::Create(sSize, fSize, 13, {pageMode.dpi, pageMode.dpi}, 0,
                                   ImagerPrintContext::MakeHalftoneProperties(0, 10.0f, 0x8000), 0, false,
                                   nullptr, nullptr);
    ImagerPrintContext::SetBitmap(c, pageMode.page);
    ImagerPrintContext::SetSeparation(c, 0);
  } else {
    auto A = [](const char *n) { return reinterpret_cast<REF>(Atom::MakeAtom(Rope::FromCString(n))); };
    SFBox box{{0, 0}, {sSize, fSize}};
    pageMode.pixels = ImagerPixel::NewPixelMap(1, box, [](INT) -> CARD { return 255; });
    c = ImagerContone::Create({sSize, fSize}, 13, {pageMode.dpi, pageMode.dpi}, true, false, nullptr, true, nullptr);
    pageMode.pixels->propList = Atom::PutPropOnList(pageMode.pixels->propList, A("nonK"), ZM::New<BOOL>(false));
    ImagerContone::SetOutputBuffer(c, pageMode.pixels, List::Cons(A("Black"), nullptr));
  }
  const int before = pageMode.ejects;
  ImagingContextConvert::WithPSGraphicsForImager(
      c,
      [&](PSGraphics::Graphics h) {
        SetPageDefault(h);
        ZM::Cleanup last([&] {
          if (pageMode.ejects == before) (void)WritePage();
        });
        body(h);
      },
      {&Eject, nullptr});
}

int RunPages(int first) {
  int status = 0;
  for (int i = first; i < argCount; i++) {
    IO::STREAM s = nullptr;
    bool missing = ZM::Catch([&] { s = PFS::StreamOpen(PFS::PathFromRope(Rope::FromCString(args[i]))); },
                             [](const ZM::Raised &r) {
                               if (r.IsUnwind()) return ZM::Reject();
                               return r.Is(PFS::Error) ? ZM::UnwindWith(1) : ZM::Reject();
                             })
                       .Unwound();
    if (missing) {
      std::printf("cannot open %s\n", args[i]);
      status = 1;
      continue;
    }
    IO::STREAM out = TestStdOut::Stream();
    bool failed = ZM::Catch(
                      [&] {
                        Atom::PropList props = Atom::PutPropOnList(
                            nullptr, reinterpret_cast<REF>(Atom::MakeAtom(Rope::FromCString("StdOut"))), out);
                        ProcessProps::AddPropList(props, [&] {
                          Root root = PS::Create();
                          WithPage([&](PSGraphics::Graphics h) { PS::DoStream(root, s, h); });
                        });
                      },
                      [&](const ZM::Raised &r) {
                        if (r.IsUnwind()) return ZM::Reject();
                        return ZM::UnwindWith(1);
                      })
                      .Unwound();
    if (failed) {
      std::printf("%s: job failed\n", args[i]);
      status = 1;
    }
    std::fflush(stdout);
  }
  return status;
}

void *Main(void *) {
  KRT_Base_appSetupDone = 1;
  if (KRT_Sig_Run() < 0 || KRT_IO_Run() < 0) return nullptr;
  for (int h : {1, 2}) {
    const int fl = fcntl(h, F_GETFL);
    if (fl >= 0) fcntl(h, F_SETFL, fl & ~O_NONBLOCK);
  }
  KRT_TestWorld_Start();
  // SIGTERM and SIGINT end the program at once, also during an endless job.
  Termination::CallBeforeQuitWorld(
      [](REF) {
        std::fflush(stdout);
        _exit(255);
      },
      nullptr);
  AsynchronousEventsPrivate::QuitWorldOnInterrupts();
  int first = 1;
  std::string init = PSRUN_INIT_DIR;
  bool initGiven = false;
  if (argCount >= first + 2 && std::string(args[first]) == "-init") {
    init = args[first + 1];
    if (!init.empty() && init.back() != '/') init += '/';
    first += 2;
    initGiven = true;
  }
  if (argCount >= first + 2 && std::string(args[first]) == "-page") {
    pageMode.on = true;
    pageMode.prefix = args[first + 1];
    int i = first + 2;
    bool bad = false;
    for (; i < argCount && args[i][0] == '-'; i++) {
      const std::string o = args[i];
      if (o == "-r" && i + 1 < argCount) {
        pageMode.dpi = std::strtof(args[++i], nullptr);
      } else if (o == "-size" && i + 2 < argCount) {
        pageMode.width = std::strtof(args[++i], nullptr);
        pageMode.height = std::strtof(args[++i], nullptr);
      } else if (o == "-gray") {
        pageMode.gray = true;
      } else {
        bad = true;
      }
    }
    if (bad || !(pageMode.dpi > 0 && pageMode.dpi <= 2400 && pageMode.width > 0 && pageMode.height > 0 &&
                 pageMode.width * pageMode.dpi / 72.0f <= 65536 && pageMode.height * pageMode.dpi / 72.0f <= 65536)) {
      std::printf("usage: psrun [-init DIR] -page PREFIX [-r DPI] [-size W H] [-gray] FILE...\n");
      return nullptr;
    }
    if (initGiven) {
      ProcessProps::AddPropList(
          Atom::PutPropOnList(nullptr, reinterpret_cast<REF>(Atom::MakeAtom(Rope::FromCString("PostscriptInitDirectory"))),
                              PI::TextFromChars(init.c_str())),
          [&] { result = RunPages(i); });
    } else {
      result = RunPages(i);
    }
    return nullptr;
  }
  if (argCount >= first + 1 && std::string(args[first]) != "-stack") {
    result = RunJobs(first, initGiven ? init.c_str() : nullptr);
    return nullptr;
  }
  if (argCount < first + 1) {
    std::printf("usage: psrun [-init DIR] -stack FILE...  |  psrun [-init DIR] FILE...\n");
    std::printf("       psrun [-init DIR] -page PREFIX [-r DPI] [-size W H] [-gray] FILE...\n");
    return nullptr;
  }
  result = 0;
  for (int i = first + 1; i < argCount; i++) {
    std::string line;
    IO::STREAM out = TestStdOut::Stream();
    bool failed = ZM::Catch(
                      [&] {
                        Atom::PropList props = Atom::PutPropOnList(
                            nullptr, reinterpret_cast<REF>(Atom::MakeAtom(Rope::FromCString("PostscriptInitDirectory"))),
                            PI::TextFromChars(init.c_str()));
                        props = Atom::PutPropOnList(props, reinterpret_cast<REF>(Atom::MakeAtom(Rope::FromCString("StdOut"))), out);
                        ProcessProps::AddPropList(props, [&] {
                          Root root = PS::Create();
                          line = RunFile(root, args[i]);
                        });
                      },
                      [&](const ZM::Raised &r) {
                        if (r.IsUnwind()) return ZM::Reject();
                        if (r.Is(PFS::Error)) {
                          line = std::string("cannot open ") + args[i];
                        } else {
                          line = "raised";
                        }
                        return ZM::UnwindWith(1);
                      })
                      .Unwound();
    if (failed) result = 1;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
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
