// The interpreters' file confinement over host paths: a file-system name is
// permitted when its link-resolved host path lies under one of the permitted
// directories' (HostFiles::Canonical and HostFiles::Inside).
#pragma once

#include <string>
#include <vector>

#include "HostFiles.h"
#include "PFS.h"
#include "Rope.h"
#include "RuntimeError.h"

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

}  // namespace HostConfinement
