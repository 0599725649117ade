// The provider registry behind ThisMachine, and the processor identity as text.

#include <cstring>

#include "MiscRegistry.h"
#include "ZMMonitor.h"
#include "ZMEnviron.h"
#include "ZMDeclare.h"

namespace {

struct Atoms {
  ATOM decimal, productSoftware, hex, octal, ruxoUpper, ruxo, quernUpper, quern, arpa, ip;
};
Atoms atoms;
bool atomsMade = false;

ZM::MonitorLock lock;  // guards the provider list
ThisMachineRegistry::ProcsList *providers;

ATOM A(const char *s) { return Atom::MakeAtom(Rope::FromCString(s)); }

void MakeAtoms() {
  if (atomsMade) return;
  atoms = {A("Decimal"), A("ProductSoftware"), A("Hex"), A("Octal"), A("Ruxo"),
           A("ruxo"),    A("Quern"),           A("quern"), A("Arpa"), A("ip")};
  atomsMade = true;
}

ThisMachineRegistry::Procs *FindProvider(ATOM family) {
  MakeAtoms();
  ATOM key = family;
  if (family == atoms.ruxoUpper) {
    key = atoms.ruxo;
  } else if (family == atoms.quernUpper) {
    key = atoms.quern;
  } else if (family == nullptr || family == atoms.arpa) {
    key = atoms.ip;
  }
  ZM::MonitorGuard g(lock);
  for (auto *l = providers; l != nullptr; l = l->rest)
    if (l->first->type == key) return l->first;
  return nullptr;
}

// Divides the six bytes by base in place; answers the remainder.
INT DivRem(uint8_t b[6], INT base) {
  INT rem = 0;
  for (int i = 0; i < 6; i++) {
    INT v = rem * 256 + b[i];
    b[i] = (uint8_t)(v / base);
    rem = v % base;
  }
  return rem;
}
bool IsZero(const uint8_t b[6]) {
  for (int i = 0; i < 6; i++)
    if (b[i]) return false;
  return true;
}

}  // namespace

namespace ThisMachineRegistry {
void RegisterThisMachineProcs(Procs *procs) {
  auto *cell = ZM::New<ProcsList>();
  cell->first = procs;
  ZM::MonitorGuard g(lock);
  cell->rest = providers;
  providers = cell;
}
ProcsList *GetThisMachineProcs() {
  ZM::MonitorGuard g(lock);
  return providers;
}
}  // namespace ThisMachineRegistry

namespace ThisMachine {

ROPE Name(ATOM family) {
  ThisMachineRegistry::Procs *p = FindProvider(family);
  return p && p->name ? p->name() : nullptr;
}
ROPE Address(ATOM family) {
  ThisMachineRegistry::Procs *p = FindProvider(family);
  return p && p->address ? p->address() : nullptr;
}

ROPE FormatHostNumber(const uint8_t bytes[6], INT format) {
  static const char kDigits[] = "0123456789ABCDEF";
  uint8_t b[6];
  std::memcpy(b, bytes, 6);
  char buf[32];
  int i = sizeof buf;
  buf[--i] = 0;
  switch (format) {
    case 0:
      buf[--i] = 'B';
      do buf[--i] = kDigits[DivRem(b, 8)];
      while (!IsZero(b));
      break;
    case 1: {
      buf[--i] = 'H';
      INT d;
      do {
        d = DivRem(b, 16);
        buf[--i] = kDigits[d];
      } while (!IsZero(b) || d > 9);
      if (d > 9) buf[--i] = '0';
      break;
    }
    default: {
      bool dash = false;
      for (int count = 1;; count++) {
        buf[--i] = kDigits[DivRem(b, 10)];
        if (IsZero(b) && dash) break;
        if (count % 3 == 0) {
          buf[--i] = '-';
          dash = true;
        }
      }
      break;
    }
  }
  return Rope::FromCString(buf + i);
}

ROPE ProcessorID(ATOM format) {
  MakeAtoms();
  INT code;
  if (format == nullptr || format == atoms.octal) {
    code = 0;
  } else if (format == atoms.decimal || format == atoms.productSoftware) {
    code = 2;
  } else if (format == atoms.hex) {
    code = 1;
  } else {
    ZM_RaiseUnnamedError();
  }
  ROPE r = FormatHostNumber(ProcessorFace::processorID.bytes, code);
  if (code == 0) r = Rope::Substr(r, 0, Rope::Size(r) - 1);
  return r;
}

}  // namespace ThisMachine

extern "C" void ZM_install_MiscRegistryImpl() {
  ZM::DeclareProgram("MiscRegistryImpl", {"ThisMachine", "ThisMachineRegistry"});
}
extern "C" void ZM_run_MiscRegistryImpl() {
  MakeAtoms();
}
