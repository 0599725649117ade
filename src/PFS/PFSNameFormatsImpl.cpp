// Choosing the name syntax for text.
#include "PFSNameFormats.h"

#include "PFSCanonicalNames.h"
#include "PFSMFSNames.h"

namespace PFS {

PATH PathFromRope(Rope::ROPE name) {
  INT len = Rope::Size(name);
  if (len == 0) return nullptr;
  CHAR c = Rope::Fetch(name, 0);
  if (c == '[') return PFSMFSNames::ParseName(name);
  // The "[" test has to come first: "[s]d/e" contains a slash, yet it is read as server s and
  // component d/e, while "a>b/c" becomes the two components a>b and c.
  if (c == '/' || Rope::Find(name, Rope::FromCString("/")) >= 0)
    return PFSCanonicalNames::ParseName(name);
  return PFSMFSNames::ParseName(name);
}

Rope::ROPE RopeFromPath(PATH name, NameFormat format) {
  if (name == nullptr) return nullptr;
  return format == NameFormat::brackets ? PFSMFSNames::UnparseName(name)
                                        : PFSCanonicalNames::UnparseName(name);
}

}  // namespace PFS
