// This machine's name and address in a network protocol family, from
// providers that network modules register, and its processor identity as
// text (interfaces ThisMachine and ThisMachineRegistry).
#pragma once

#include "Atom.h"
#include "Rope.h"
#include "ZMInterfaces.h"

namespace ThisMachineRegistry {
// A provider for one protocol family.
struct Procs {
  ATOM type;                  // the family
  ZM::Proc<ROPE()> name;      // this machine's name in it
  ZM::Proc<ROPE()> address;   // and its address
  static constexpr const char *kTypeString = "ThisMachineRegistry.Procs";
};
struct ProcsList {
  Procs *first;
  ProcsList *rest;
  static constexpr const char *kTypeString = "ThisMachineRegistry.ProcsList";
};
// Newest registration first; a later one for a family hides an earlier one.
void RegisterThisMachineProcs(Procs *procs);
ProcsList *GetThisMachineProcs();
}  // namespace ThisMachineRegistry

namespace ThisMachine {
// The newest provider's answer for the family ("Ruxo" is looked up as
// "ruxo", "Quern" as "quern", NIL and "Arpa" as "ip"); NIL without provider.
ROPE Name(ATOM family);
ROPE Address(ATOM family);
// The processor identity in octal (NIL or "Octal"), decimal groups
// ("Decimal", "ProductSoftware") or hexadecimal ("Hex"); any other format
// raises RuntimeError.UnnamedError.
ROPE ProcessorID(ATOM format);
// The text form of a 48-bit number (six bytes, most significant first):
// format 0 octal digits and "B", 1 hexadecimal digits and "H" (a leading
// letter gets a "0"), 2 decimal digits in hyphenated groups of three.
ROPE FormatHostNumber(const uint8_t bytes[6], INT format);
}  // namespace ThisMachine

extern "C" void ZM_install_MiscRegistryImpl();
extern "C" void ZM_run_MiscRegistryImpl();
