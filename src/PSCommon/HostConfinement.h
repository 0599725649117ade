// The interpreters' file confinement over host paths: a file-system name is
// permitted when its link-resolved host path lies under one of the permitted
// directories' (HostFiles::Canonical and HostFiles::Inside).  Also the process
// property FileNameTranslation and the ":" lists of the prefix switches.
#pragma once

#include <string>
#include <vector>

#include "Atom.h"
#include "HostFiles.h"
#include "PFS.h"
#include "ProcessProps.h"
#include "Rope.h"
#include "RuntimeError.h"
#include "SymTab.h"

namespace HostConfinement {

// The host path of a file-system name; "" when it has none.
inline std::string HostPath(const std::string &name) {
  std::string host;
  ZM::Catch(
      [&] {
        size_t i = 0;  // every byte of the name, a NUL too
        PFSNames::PATH p =
            PFS::PathFromRope(Rope::FromProc(static_cast<INT>(name.size()), [&]() -> CHAR { return name[i++]; }));
        if (p == nullptr) return;
        Rope::ROPE h = PFS::PFSNameToUnixName(p);
        if (h == nullptr) return;
        for (INT i = 0, n = Rope::Size(h); i < n; i++) host += Rope::Fetch(h, i);
      },
      [&](const ZM::Raised &r) {
        if (r.Is(PFS::Error)) return ZM::UnwindWith(1);
        return ZM::Reject();
      });
  return host;
}

// True when name (a file-system name) lies in one of dirs once both are
// canonical host paths.
inline bool Permitted(const std::string &name, const std::vector<std::string> &dirs) {
  std::string file = HostFiles::Canonical(HostPath(name));
  if (file.empty()) return false;
  for (const std::string &d : dirs)
    if (HostFiles::Inside(file, HostFiles::Canonical(HostPath(d)))) return true;
  return false;
}

// The replacement of the process property FileNameTranslation, when it maps
// key (a file name) to a flat text.
inline bool Translated(Rope::ROPE key, std::string &out) {
  REF v = ProcessProps::GetProp(Atom::MakeAtom(Rope::FromCString("FileNameTranslation")));
  if (!ZM::IsType<SymTab::SymTabRep>(v)) return false;
  SymTab::FetchResult r = SymTab::Fetch(static_cast<SymTab::Ref>(v), key);
  if (!r.found || !ZM::IsType<Rope::TEXT>(r.val)) return false;
  const Rope::TEXT *t = static_cast<const Rope::TEXT *>(r.val);
  out.assign(t->text, t->length);
  return true;
}

// Appends the directories of a ":"-separated list to out (empty ones left
// out).
inline void AppendDirectories(const std::string &list, std::vector<std::string> &out) {
  size_t at = 0;
  while (at <= list.size()) {
    size_t colon = list.find(':', at);
    if (colon == std::string::npos) colon = list.size();
    if (colon > at) out.push_back(list.substr(at, colon - at));
    at = colon + 1;
  }
}

}  // namespace HostConfinement
