// Names of the user, the machine and the system's releases, and directory
// names built from them.

#include <cstdio>

#include "EnvironmentVariables.h"
#include "PosixSysCalls.h"
#include "SystemNames.h"
#include "SystemVersion.h"
#include "UXStrings.h"
#include "ZMMonitor.h"
#include "ZMDeclare.h"

namespace {

ZM::MonitorLock lock;  // guards the caches
ROPE userName, homeDir, machineName, configName;
ROPE releaseNames[3];

ROPE R(const char *s) { return Rope::FromCString(s); }

ROPE Pair(INT major, INT minor) {
  char b[32];
  std::snprintf(b, sizeof b, "%d.%d", major, minor);
  return R(b);
}

// A cache filled once under the module monitor; NIL stays empty.
template <class Fill>
ROPE Cached(ROPE &cache, Fill fill) {
  ZM::MonitorGuard g(lock);
  if (cache == nullptr) cache = fill();
  return cache;
}

// The part of r before the first character of breaks, in lower case.
ROPE UpTo(ROPE r, const char *breaks) {
  INT n = Rope::Size(r), i = 0;
  for (; i < n; i++) {
    CHAR c = Rope::Fetch(r, i);
    bool hit = false;
    for (const char *b = breaks; *b; b++) hit = hit || c == *b;
    if (hit) break;
  }
  return Rope::Translate(r, 0, i, &Rope::Lower);
}

bool Empty(ROPE r) { return Rope::Size(r) == 0; }

// "/" [home ".morva" "/"] [base "/"] [sub "/"]
ROPE BuildName(ROPE base, ROPE sub, bool underHome) {
  ROPE r = nullptr;
  if (underHome) {
    ROPE home = SystemNames::SimpleHomeDirectory();
    if (home == nullptr) ZM_RaiseUnnamedError();
    r = Rope::Concat(home, R(".morva"));
  }
  r = Rope::Concat(r, R("/"));
  if (!Empty(base)) r = Rope::Cat(r, base, R("/"));
  if (!Empty(sub)) r = Rope::Cat(r, sub, R("/"));
  return Rope::Flatten(r);
}

ROPE DirBuilder(ROPE base, ROPE sub, INT kind, INT index) {
  switch (kind) {
    case 0:
      base = SystemNames::ReleaseDir(base, index);
      break;
    case 1:
      sub = SystemNames::ReleaseSubDir(sub, index);
      break;
    case 2:
      break;
    default:
      ZM_RaiseUnnamedError();
  }
  return BuildName(base, sub, false);
}

ROPE CheckedRelease(INT index) {
  if (index < 0 || index > 2) ZM_RaiseBoundsFault();
  if (releaseNames[0] == nullptr) {
    SystemVersion::Version *v = SystemVersion::GetVersion();
    SystemNamesPrivate::SetReleaseNames(v->major, v->minor);
  }
  return releaseNames[index];
}

}  // namespace

namespace SystemNamesPrivate {
void SetReleaseNames(INT major, INT minor) {
  if (major < 0 || minor < 0) ZM_RaiseArithmeticFault();
  releaseNames[0] = Pair(major, minor);
  releaseNames[1] = minor > 0 ? Pair(major, minor - 1) : Pair(10, 1);
  releaseNames[2] = Pair(major, minor + 1);
}
}  // namespace SystemNamesPrivate

namespace SystemNames {

ROPE UserName() {
  return Cached(userName, [] { return EnvironmentVariables::Get(R("USER")); });
}

ROPE SimpleHomeDirectory() {
  return Cached(homeDir, [] {
    ROPE h = EnvironmentVariables::Get(R("HOME"));
    // An unset HOME fails here with BoundsFault (the fetch of index -1).
    if (Rope::Fetch(h, Rope::Size(h) - 1) != '/') h = Rope::Concat(h, R("/"));
    return Rope::Flatten(h);
  });
}

ROPE MachineName() {
  return Cached(machineName, [] { return SystemNamesExtras::UName().nodename; });
}

ROPE ReleaseName(INT index) { return CheckedRelease(index); }

ROPE ReleaseDir(ROPE root, INT index) {
  return Rope::Flatten(Rope::Concat(root ? root : R("Morva"), CheckedRelease(index)));
}

ROPE ReleaseSubDir(ROPE name, INT index) {
  ROPE rel = CheckedRelease(index);
  if (Empty(name)) return rel;
  return Rope::Flatten(Rope::Cat(rel, R("/"), name));
}

ROPE MachineLocalDir(ROPE subDir, INT kind, INT index) {
  return DirBuilder(R("tmp"), subDir, kind, index);
}

ROPE MorvaDir(ROPE subDir, INT index, ROPE root) {
  return DirBuilder(root ? root : R("Morva"), subDir, 0, index);
}

ROPE UserMorvaDir(ROPE subDir, INT kind, INT index) {
  if (kind != 0 && kind != 2) ZM_RaiseUnnamedError();
  ROPE base = kind == 0 ? ReleaseDir(nullptr, index) : nullptr;
  return BuildName(base, subDir, true);
}

}  // namespace SystemNames

namespace SystemNamesExtras {

UNameResult UName() {
  PosixSysCalls::UNameRecord u{};
  if (PosixSysCalls::UName(&u) < 0) return {};
  return {UXStrings::ToRope(u.sysname), UXStrings::ToRope(u.nodename),
          UXStrings::ToRope(u.release), UXStrings::ToRope(u.version),
          UXStrings::ToRope(u.machine)};
}

ROPE MakeConfigurationName(ROPE sysname, ROPE release, ROPE, ROPE machine, BOOL first,
                           BOOL second) {
  ROPE tag = nullptr;
  if (Rope::Match(R("sun4*"), machine)) {
    tag = nullptr;
  } else if (Rope::Match(R("sun3*"), machine)) {
    tag = R("m68k");
  } else if (Rope::Match(R("*86*"), machine)) {
    tag = R("ix86");
  }
  ROPE r = Rope::Cat(UpTo(sysname, "/\\"), UpTo(release, "/.-_"), tag);
  if (second) r = Rope::Concat(r, R("g"));
  if (first) r = Rope::Concat(r, R("d"));
  return Rope::Flatten(r);
}

ROPE ConfigurationName() {
  return Cached(configName, [] {
    UNameResult u = UName();
    return MakeConfigurationName(u.sysname, u.release, u.version, u.machine, false, false);
  });
}

}  // namespace SystemNamesExtras

extern "C" void ZM_install_SystemNamesImpl() {
  ZM::DeclareProgram("SystemNamesImpl", {"SystemNames", "SystemNamesExtras", "SystemNamesPrivate"});
}
extern "C" void ZM_run_SystemNamesImpl() {
  SystemVersion::Version *v = SystemVersion::GetVersion();
  SystemNamesPrivate::SetReleaseNames(v->major, v->minor);
}
