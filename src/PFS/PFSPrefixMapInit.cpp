// The standard entries of the default prefix table.
#include "IO.h"
#include "PFS.h"
#include "PFSNameFormats.h"
#include "PFSPackage.h"
#include "PFSPrefixMap.h"
#include "PXIO.h"
#include "ZMDeclare.h"
#include "ZMEnviron.h"

#ifndef RASTELLE_FONT_ROOT
#define RASTELLE_FONT_ROOT "/import/imagerfonts"
#endif

namespace {

Rope::ROPE Lit(const char *s) { return Rope::FromCString(s); }

// A translation with %g directives gets the release root and the word
// "release" (two directives) or the root alone (one).
Rope::ROPE Formatted(Rope::ROPE translation, Rope::ROPE root) {
  if (Rope::Match(Lit("*%g*%g*"), translation, true))
    translation = IO::PutFR(translation, IO::rope(root), IO::rope(Lit("release")));
  if (Rope::Match(Lit("*%g*"), translation, true)) translation = IO::PutFR1(translation, IO::rope(root));
  return translation;
}

void Enter(const char *prefix, const char *translation, Rope::ROPE root) {
  PFSPrefixMap::Insert(PFS::PathFromRope(Lit(prefix)), PFS::PathFromRope(Formatted(Lit(translation), root)));
}

// The name in text, or NIL (after a report on the standard error) when it is
// not a valid name.
PATH ParsedOrReported(Rope::ROPE text, Rope::ROPE fileName) {
  PATH p = nullptr;
  PFS::ErrorDesc why{};
  ZM::Outcome<void> o = ZM::Catch([&] { p = PFS::PathFromRope(text); },
                                  [&](const ZM::Raised &r) {
                                    if (const PFS::ErrorDesc *d = r.ArgsOf(PFS::Error)) {
                                      why = *d;
                                      return ZM::UnwindWith(1);
                                    }
                                    return ZM::Reject();
                                  });
  if (o.Completed()) return p;
  IO::STREAM err = PXIO::CreateStandardStream(2);
  IO::PutF(err, Lit("Prefix map file %g: \"%q\" is not a valid name (%g); its pair is skipped.\n"),
           IO::rope(fileName), IO::rope(text), IO::rope(why.explanation));
  IO::Flush(err);
  return nullptr;
}

ZM_Answer StreamTrouble(const ZM::Raised &r) {
  if (r.Is(PFS::Error) || r.Is(IO::Error) || r.Is(IO::EndOfStream)) return ZM::UnwindWith(1);
  return ZM::Reject();
}

// The pairs of double-quoted texts in the file named by
// MORVA_PREFIXMAP_INIT, prefix first, entered in file order.  A file that
// cannot be opened is ignored; reading ends at the end of the file or at the
// first thing that is not a text.
void ReadInitFile() {
  const char *env = ZM_getenv("MORVA_PREFIXMAP_INIT");
  if (env == nullptr || *env == 0) return;
  Rope::ROPE fileName = Lit(env);
  IO::STREAM s = nullptr;
  ZM::Catch(
      [&] {
        s = PFS::StreamOpen(PFS::PathFromRope(fileName), PFS::AccessOptions::read, PFS::nullUniqueID,
                            false, 0, {}, PFS::StreamOptions{true, false}, PFS::StreamBufferParms{4096, 2});
      },
      StreamTrouble);
  if (s == nullptr) return;
  ZM::Cleanup close([&] { ZM::Catch([&] { IO::Close(s); }, StreamTrouble); });
  ZM::Catch(
      [&] {
        while (!IO::EndOf(s)) {
          Rope::ROPE prefixText = IO::GetRopeLiteral(s);
          Rope::ROPE translationText = IO::GetRopeLiteral(s);
          PATH prefix = ParsedOrReported(prefixText, fileName);
          PATH translation = ParsedOrReported(translationText, fileName);
          if (prefix != nullptr && translation != nullptr) PFSPrefixMap::Insert(prefix, translation);
        }
      },
      [&](const ZM::Raised &r) {
        if (r.Is(IO::EndOfStream) || r.Is(IO::Error)) return ZM::UnwindWith(1);
        return ZM::Reject();
      });
}

}  // namespace

void ZM_install_PFSPrefixMapInit() { ZM::DeclareProgram("PFSPrefixMapInit", {}); }

void ZM_run_PFSPrefixMapInit() {
  const char *env = ZM_getenv("QUILLMARK_8_0_ROOT");
  Rope::ROPE root = Lit(env != nullptr ? env : "/project/quillmark8.1");
  // The font directory is the build's font root (scripts/fonts.sh): the
  // standard faces, found in Debian's fonts where they are installed.
  Enter("/imagerfonts", "-ux:" RASTELLE_FONT_ROOT, root);
  for (const char *release : {"/release", "/Quillmark", "/morva", "/Quillmark8.1"})
    Enter(release, "-vux:%g/%g", root);
  Enter("/ux/", "-ux:/", root);
  Enter("/vux/", "-vux:/", root);
  ReadInitFile();
}
