// Starts the packages a test binary names (ZM_TestPackages.h) from the
// client-run order.
#include "ZM_TestPackages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The binary's table (weak: a binary without one starts nothing), and the
// installation's commit (weak: a binary below the installation support has
// nothing to commit).
extern const ZM_TestPackage ZM_testPackages[] __attribute__((weak));
extern const size_t ZM_testPackageCount __attribute__((weak));
extern "C" void ZM_CommitInstallation() __attribute__((weak));

namespace {

// Set once the module runtime runs in a thread world.
bool inWorld = false;

// Host memory only: names and flags, no collected pointers.
std::vector<bool> &Done() {
  static std::vector<bool> done(ZM_testOrderCount, false);
  return done;
}

[[noreturn]] void Fail(const char *what, const char *name) {
  std::fprintf(stderr, "test start-up: %s %s\n", what, name);
  std::abort();
}

const char *DepsOf(const std::string &package) {
  for (size_t i = 0; i < ZM_testPackageGraphCount; i++)
    if (package == ZM_testPackageGraph[i].package) return ZM_testPackageGraph[i].deps;
  return nullptr;
}

// The package and every package below it that the binary links.
std::vector<std::string> Below(const char *package) {
  std::vector<std::string> all{package};
  for (size_t i = 0; i < all.size(); i++) {
    const char *deps = DepsOf(all[i]);
    if (deps == nullptr) continue;
    for (const char *p = deps; *p != 0;) {
      while (*p == ' ') p++;
      const char *e = p;
      while (*e != 0 && *e != ' ') e++;
      std::string d(p, e);
      if (!d.empty() && DepsOf(d) != nullptr) {
        bool seen = false;
        for (const std::string &a : all) seen = seen || a == d;
        if (!seen) all.push_back(d);
      }
      p = e;
    }
  }
  return all;
}

void Step(void (*install)(), void (*run)()) {
  if (install != nullptr) install();
  if (ZM_CommitInstallation != nullptr) ZM_CommitInstallation();
  if (run != nullptr) run();
}

// The named unit and the units below it that come before it in the order.
void StartUnit(const char *name) {
  size_t top = 0;
  while (top < ZM_testOrderCount && std::strcmp(ZM_testOrder[top].name, name) != 0) top++;
  if (top == ZM_testOrderCount) Fail("no unit of the client-run order in a linked package named", name);
  std::vector<std::string> below = Below(ZM_testOrder[top].package);
  for (size_t i = 0; i <= top; i++) {
    const ZM_TestOrderUnit &u = ZM_testOrder[i];
    if (Done()[i] || !(u.kind == ZM_TestUnitKind::Start || (u.kind == ZM_TestUnitKind::World && inWorld)))
      continue;
    bool wanted = false;
    for (const std::string &b : below) wanted = wanted || b == u.package;
    if (!wanted) continue;
    Done()[i] = true;
    Step(u.install, u.run);
  }
}

}  // namespace

void ZM_StartTestRuntime() {
  inWorld = true;
  for (size_t i = 0; i < ZM_testOrderCount; i++) {
    const ZM_TestOrderUnit &u = ZM_testOrder[i];
    if (u.kind != ZM_TestUnitKind::Runtime || Done()[i]) continue;
    Done()[i] = true;
    if (u.install != nullptr) u.install();
    if (u.run != nullptr) u.run();
  }
}

void ZM_StartTestPackages() {
  if (&ZM_testPackageCount == nullptr) return;
  for (size_t i = 0; i < ZM_testPackageCount; i++) {
    const ZM_TestPackage &p = ZM_testPackages[i];
    if (p.install == nullptr && p.run == nullptr) {
      StartUnit(p.name);
    } else {
      Step(p.install, p.run);
    }
  }
}
