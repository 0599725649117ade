// The font environment: a walk of the font directory tree for the files
// that match a pattern with a font file extension.

#include "ImagerFontEnvironment.h"

#include "ImagerSwitches.h"
#include "PFS.h"
#include "PFSError.h"
#include "PFSNameFormats.h"
#include "PFSNames.h"
#include "Process.h"

namespace ImagerFontEnvironmentImpl {

namespace {

ZM::ModuleFrame frame;

ROPE R(const char *s) { return Rope::FromCString(s); }

// The registry's preference list, then "t0" and "ps".
const char *const kExtensions[] = {"*.fd",     "*.icfk",       "*.psf-gq", "*.psf", "*.icffile",
                                   "*.fis",    "*.ks",         "*.strike", "*.cd",  "*.cd-bitmaps",
                                   "*.cd-300", "*.ac",         "*.gf",     "*.t0",  "*.ps"};

ROPE magicLine;

void Start() { magicLine = R("%  ok to list this file"); }
ZM::LazyStart moduleStart{&Start};
void Body() { moduleStart.Ensure(); }

ROPE *MagicLine() {
  moduleStart.Ensure();
  return &magicLine;
}

// Reads the leading comment lines: TRUE at the marker line, FALSE at the
// first line that is no comment, at the end or on a stream error.
BOOL ShowMeMagicLineFound(IO::STREAM stream) {
  moduleStart.Ensure();
  BOOL found = false;
  ZM::Catch(
      [&] {
        for (;;) {
          ROPE line = IO::GetLineRope(stream);
          if (Rope::Size(line) == 0) continue;
          if (Rope::Fetch(line, 0) != '%') return;
          if (Rope::Equal(line, magicLine, true)) {
            found = true;
            return;
          }
        }
      },
      [&](const ZM::Raised &r) {
        if (r.Is(IO::EndOfStream) || r.Is(IO::Error)) return ZM::UnwindWith(1);
        return ZM::Reject();
      });
  return found;
}

bool MarkedPostScript(PFSNames::PATH name) {
  IO::STREAM s = nullptr;
  bool opened = !ZM::Catches(PFS::Error, [&] { s = PFS::StreamOpen(name); });
  if (!opened || s == nullptr) return false;
  ZM::Cleanup closing([&] { IO::Close(s, false); });
  return ShowMeMagicLineFound(s);
}

ROPE FontRoot() {
  REF v = ImagerSwitches::values[5];
  return v != nullptr && Rope::IsRope(v) ? static_cast<ROPE>(v) : R("/imagerfonts/");
}

INT CountSlashes(ROPE r) {
  INT n = 0;
  for (INT i = 0; i < Rope::Size(r); i++) n += Rope::Fetch(r, i) == '/';
  return n;
}

ROPE Lower(ROPE r) { return Rope::Translate(r, 0, Rope::MaxLen, &Rope::Lower); }

struct Walk {
  ROPE root;
  INT rootComponents;
  ROPE pattern;
  bool anyDepth;  // the pattern has "**"
  INT depthLimit;
  ROPE full;
  ImagerFontEnvironment::FontAction action;
  bool stopped = false;

  void Enumerate(PFSNames::PATH search) {
    PFS::EnumerateForInfo(search, [&](PFSNames::PATH f, PFSNames::PATH, PFS::UniqueID, int64_t, PFS::Mutability,
                                      INT fileType) -> BOOL {
      Visit(f, fileType);
      return !stopped;
    });
  }

  // Depth counts the components below the root's parent, so that a root
  // anywhere in the host's tree lists the same levels.
  INT Depth(PFSNames::PATH f) const { return PFSNames::ComponentCount(f) - rootComponents + 1; }

  void Visit(PFSNames::PATH f, INT fileType) {
    PFSNames::PATH name = PFSNames::StripVersionNumber(f);
    Process::CheckForAbort();
    if (fileType == PFS::kDirectory) {
      ROPE own = PFSNames::ShortNameRope(name);
      if (Depth(f) < depthLimit &&
          (anyDepth || !(Rope::Equal(own, R("internal")) || Rope::Equal(own, R("SOURCE"))))) {
        ROPE dir = PFS::RopeFromPath(name);
        INT n = Rope::Size(dir);
        Enumerate(PFS::PathFromRope(
            Rope::Concat(dir, n > 0 && Rope::Fetch(dir, n - 1) == '/' ? R("*") : R("/*"))));
      }
      return;
    }
    if (fileType != PFS::kOrdinaryFile) return;
    ROPE r = PFS::RopeFromPath(name);
    if (!Rope::Match(full, r, false)) return;
    for (const char *ext : kExtensions) {
      ROPE p = R(ext);
      if (!Rope::Match(p, r, true)) continue;
      if (Rope::Equal(p, R("*.ps")) && !MarkedPostScript(name)) continue;
      INT extLength = Rope::Size(p) - 1;
      ROPE stem = Rope::Substr(r, 0, Rope::Size(r) - extLength);
      ROPE fontName = Rope::Substr(stem, Rope::Size(root));
      if (action(fontName, Atom::MakeAtom(p, 2))) stopped = true;
      return;
    }
  }
};

void Enumerate(ROPE pattern, ImagerFontEnvironment::FontAction action) {
  moduleStart.Ensure();
  Walk w;
  w.root = FontRoot();
  w.pattern = pattern;
  w.action = action;
  PFSNames::PATH p = PFS::PathFromRope(pattern);
  ROPE dir = Lower(PFS::RopeFromPath(PFSNames::Directory(p)));
  // The registry opens font files by lower-cased names, and the host's
  // names compare with case: the last component is lowered as well.
  ROPE shortName = Lower(PFSNames::ShortNameRope(p));
  PFSNames::PATH search = nullptr;
  if (ZM::Catches(PFS::Error, [&] {
        search = PFS::PathFromRope(Rope::Cat(w.root, dir, shortName, R("*")));
      }))
    return;
  w.anyDepth = Rope::Find(pattern, R("**")) >= 0;
  w.depthLimit = std::max<INT>(w.anyDepth ? 6 : 3, 1 + CountSlashes(pattern)) + 2;
  w.full = Rope::Cat(w.root, pattern, R(".*"));
  w.rootComponents = PFSNames::ComponentCount(PFS::PathFromRope(w.root));
  w.Enumerate(search);
}

}  // namespace
}  // namespace ImagerFontEnvironmentImpl

void ZM_install_ImagerFontEnvironmentImpl() {
  using namespace ImagerFontEnvironmentImpl;
  ZM::Install m("ImagerFontEnvironmentImpl", &frame, &Body);
  m.Export<ImagerFontEnvironment::Interface>().Proc<&Enumerate>(ImagerFontEnvironment::Enumerate);
  m.Export<ImagerFontEnvironmentExtras::Interface>()
      .Proc<&MagicLine>(ImagerFontEnvironmentExtras::MagicLine)
      .Proc<&ShowMeMagicLineFound>(ImagerFontEnvironmentExtras::ShowMeMagicLineFound);
}
void ZM_run_ImagerFontEnvironmentImpl() { ZM_Start(&ImagerFontEnvironmentImpl::frame); }
