// A disassembler of SPARC V8 machine code in the running program's memory
// (interface DisassembleSPARC, module DisassembleSPARCImpl): listings of
// loaded SPARC images with their register values and call targets as
// comments, and translation between code addresses and procedure names.
// Instruction words are read big-endian (the loaded images keep the file's
// byte order); SPARC arithmetic and targets are 32-bit.
//
//     DisassembleSPARC::DisassembleProc(out, pc, 64, SymbolAccess::Local(), nullptr, nullptr);
//
// The shell commands: "Disassemble", "AbsDisassemble", "SymbolFromPC" and
// "PCFromSymbol".
#pragma once

#include <cstdint>

#include "IO.h"
#include "Morva.h"
#include "Rope.h"
#include "SymbolAccess.h"

namespace DisassembleSPARC {

// The values a listing knows of the 32 integer registers, shared by all its
// instructions in address order.
struct RegistersRep {
  uint32_t value[32];
  BOOL known[32];
  static constexpr const char *kTypeString = "DisassembleSPARC.RegistersRep";
};
using Registers = RegistersRep *;
Registers NewRegisters();  // every entry unknown

struct SymbolDescription {
  uintptr_t value;
  ROPE name;
  CHAR kind;
  uintptr_t start;
  intptr_t size;  // upper address bracket minus the value
  INT fileNumber;
};

struct AddressFaultArgs {
  uintptr_t address;
};
inline ZM::ErrorOf<AddressFaultArgs> AddressFault{"DisassembleSPARC.AddressFault"};
struct UndefinedSymbolArgs {
  ROPE msg;
};
inline ZM::ErrorOf<UndefinedSymbolArgs> UndefinedSymbol{"DisassembleSPARC.UndefinedSymbol"};

// A listing of nBytes bytes from startPC (200 bytes and ". . ." when nBytes
// is 0 or above 100000); registers and stop may be NIL.  AddressFault ends it.
void DisassembleProc(IO::STREAM out, uintptr_t startPC, CARD nBytes, SymbolAccess::Handle h, Registers regs,
                     const BOOL *stop);
// text followed by the assembly text of the word at pc; registers may be NIL.
// Never raises AddressFault.
ROPE DisassembleInstr(ROPE text, uint32_t pc, uint32_t word, SymbolAccess::Handle h, Registers regs);
// A procedure name, "module.procedure" or a code address (digits, "0x" for
// hexadecimal) resolved to its symbol; UndefinedSymbol when none.
SymbolDescription FindSym(ROPE name, SymbolAccess::Handle h);
// The size of the procedure holding the description's start, or -1.
INT EstSize(SymbolAccess::Handle h, const SymbolDescription &d);
// "0x..." hexadecimal, else decimal; Convert.Error passes through.
CARD CardFromRope(ROPE r);

}  // namespace DisassembleSPARC

extern "C" void ZM_install_DisassembleSPARCImpl();
extern "C" void ZM_run_DisassembleSPARCImpl();
