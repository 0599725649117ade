// The standard entries of the default prefix table.
#include "IO.h"
#include "PFSNameFormats.h"
#include "PFSPrefixMap.h"
#include "ZMEnviron.h"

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

}  // namespace

void ZM_run_PFSPrefixMapInit() {
  const char *env = ZM_getenv("QUILLMARK_8_0_ROOT");
  Rope::ROPE root = Lit(env != nullptr ? env : "/project/quillmark8.1");
  Enter("/imagerfonts", "-ux:/import/imagerfonts", root);
  for (const char *release : {"/release", "/Quillmark", "/morva", "/Quillmark8.1"})
    Enter(release, "-vux:%g/%g", root);
  Enter("/ux/", "-ux:/", root);
  Enter("/vux/", "-vux:/", root);
}
