// The dispatcher's side of SymbolAccess (the operations themselves are
// inline calls through the handle's procedures): the printed forms of
// symbol names.  C++ names are kept mangled in the tables and demangled
// when printed.

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "SymbolAccess.h"
#include "ZMDeclare.h"

namespace SymbolAccess {

namespace {

std::string ToString(ROPE r) {
  std::string s;
  INT n = Rope::Size(r);
  s.reserve(size_t(n));
  for (INT i = 0; i < n; i++) s.push_back(Rope::Fetch(r, i));
  return s;
}

ROPE FromString(const std::string &s) {
  return Rope::FromCString(s.size() > 32767 ? s.substr(0, 32767).c_str() : s.c_str());
}

// The demangled name, or "" when name is no C++ name.
std::string Demangle(const std::string &name) {
  if (name.size() < 2 || name[0] != '_' || name[1] != 'Z') return std::string();
  int status = 0;
  char *d = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  if (d == nullptr || status != 0) {
    free(d);
    return std::string();
  }
  std::string out(d);
  free(d);
  return out;
}

// Cuts the parameter list (and the qualifiers after it) off a demangled
// name; the compiler's " [clone .cold]" marks after it stay.
std::string WithoutParameters(std::string d) {
  std::string clones;
  while (d.size() > 8 && d.back() == ']') {
    size_t open = d.rfind(" [clone ");
    if (open == std::string::npos) break;
    clones.insert(0, d.substr(open));
    d.erase(open);
  }
  size_t close = d.rfind(')');
  if (close == std::string::npos) return d + clones;
  if (close == std::string::npos) return d;
  std::string tail = d.substr(close + 1);
  for (const char *q : {" const", " volatile", " &&", " &", " noexcept"})
    for (size_t p; (p = tail.find(q)) != std::string::npos;) tail.erase(p, strlen(q));
  if (!tail.empty()) return d + clones;
  int depth = 0;
  for (size_t i = close + 1; i-- > 0;) {
    if (d[i] == ')') depth++;
    else if (d[i] == '(' && --depth == 0) return (i == 0 ? d : d.substr(0, i)) + clones;
  }
  return d + clones;
}

}  // namespace

ROPE PlainNameOf(ROPE name) {
  if (name == nullptr) return nullptr;
  std::string d = Demangle(ToString(name));
  return d.empty() ? name : FromString(WithoutParameters(d));
}

ROPE FullNameOf(ROPE name) {
  if (name == nullptr) return nullptr;
  std::string d = Demangle(ToString(name));
  return d.empty() ? name : FromString(d);
}

ROPE PlainName(SymbolEntry e) {
  if (e->plain == nullptr) e->plain = PlainNameOf(e->name);
  return e->plain;
}

ROPE FullName(SymbolEntry e) { return FullNameOf(e->name); }

}  // namespace SymbolAccess

extern "C" void ZM_install_SymbolAccessImpl() { ZM::DeclareProgram("SymbolAccessImpl", {"SymbolAccess"}); }
extern "C" void ZM_run_SymbolAccessImpl() {}
