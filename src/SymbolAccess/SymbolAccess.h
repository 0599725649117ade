// Symbols of the running program (interface SymbolAccess): which symbols lie
// at or around an address, which loaded file and segment hold it, which
// module a program counter belongs to, which symbols match a name pattern,
// and what word an address holds.  Every operation takes a handle and calls
// the handle's procedure of the same name; the local handle answers for this
// process (module SymbolAccessLocalImpl).
//
//     SymbolAccess::Handle h = SymbolAccess::Local();
//     SymbolAccess::Brackets b = SymbolAccess::GetAddressBrackets(h, pc);   // [lo, hi) holds pc
//     SymbolAccess::SymbolsResult s = SymbolAccess::GetSymbolsForAddress(h, b.lo);
//     ROPE module = SymbolAccess::GetModuleForAddress(h, pc);              // NIL when none
//
// A NIL msg means success; any other msg says why an answer may be
// incomplete (the answer is still given).  Addresses and words are this
// host's (64 bits).  Names are kept as the object file has them (C++ names
// mangled); PlainName gives the printed form.
#pragma once

#include <cstdint>

#include "Atom.h"
#include "Morva.h"
#include "Rope.h"

namespace SymbolAccess {

struct SymbolEntryRep {
  uintptr_t value;  // the address after relocation
  CHAR kind;        // the lister's kind letter, or the loader's segment initial
  ROPE name;        // as the file has it; may be empty
  INT fileNumber;
  ROPE plain;  // PlainName's answer, once asked (NIL until then)
  static constexpr const char *kTypeString = "SymbolAccess.SymbolEntryRep";
};
using SymbolEntry = SymbolEntryRep *;

struct SymbolCell {
  SymbolEntry first;
  SymbolCell *rest;
  static constexpr const char *kTypeString = "SymbolAccess.SymbolCell";
};
using SymbolList = SymbolCell *;

struct SegmentInfoRep {
  Atom::ATOM name;
  uintptr_t start, size;
  INT fileNumber;
  static constexpr const char *kTypeString = "SymbolAccess.SegmentInfoRep";
};
using SegmentInfo = SegmentInfoRep *;

struct FileInfoRep {
  INT fileNumber;
  Atom::ATOM format;
  ROPE name;
  uintptr_t base;  // the start of the file's first segment
  static constexpr const char *kTypeString = "SymbolAccess.FileInfoRep";
};
using FileInfo = FileInfoRep *;

struct UNameInfo {
  ROPE sysName, nodeName, release, version, machine, handleKind;
};
struct Brackets {
  uintptr_t lo, hi;
  ROPE msg;
};
struct SymbolsResult {
  SymbolList symbols;
  ROPE msg;
};
struct FetchWordResult {
  BOOL ok;
  uintptr_t word;
};

struct HandleRep;
using Handle = HandleRep *;
// The ten procedures of a handle, in this order.
struct ProcsRep {
  UNameInfo (*UName)(Handle h);
  Brackets (*GetAddressBrackets)(Handle h, uintptr_t address);
  SegmentInfo (*GetSegmentForAddress)(Handle h, uintptr_t address);
  SymbolsResult (*GetSymbolsForAddress)(Handle h, uintptr_t address);
  SymbolsResult (*FindMatchingSymbols)(Handle h, ROPE pattern);
  SymbolList (*LookupExternalName)(Handle h, ROPE name);
  ROPE (*GetModuleForAddress)(Handle h, uintptr_t address);
  FileInfo (*GetFileInfo)(Handle h, INT fileNumber);
  const void *(*GetInterfaceSlot)(Handle h, ROPE interfaceName, ROPE procName);
  FetchWordResult (*FetchWord)(Handle h, uintptr_t address);
  static constexpr const char *kTypeString = "SymbolAccess.ProcsRep";
};
struct HandleRep {
  REF data;  // NIL for the local handle
  ProcsRep *procs;
  static constexpr const char *kTypeString = "SymbolAccess.HandleRep";
};

// The local handle (the same one every time).
Handle Local();

inline UNameInfo UName(Handle h) { return h->procs->UName(h); }
inline Brackets GetAddressBrackets(Handle h, uintptr_t a) { return h->procs->GetAddressBrackets(h, a); }
inline SegmentInfo GetSegmentForAddress(Handle h, uintptr_t a) { return h->procs->GetSegmentForAddress(h, a); }
inline SymbolsResult GetSymbolsForAddress(Handle h, uintptr_t a) { return h->procs->GetSymbolsForAddress(h, a); }
inline SymbolsResult FindMatchingSymbols(Handle h, ROPE pattern) { return h->procs->FindMatchingSymbols(h, pattern); }
inline SymbolList LookupExternalName(Handle h, ROPE name) { return h->procs->LookupExternalName(h, name); }
inline ROPE GetModuleForAddress(Handle h, uintptr_t a) { return h->procs->GetModuleForAddress(h, a); }
inline FileInfo GetFileInfo(Handle h, INT fileNumber) { return h->procs->GetFileInfo(h, fileNumber); }
inline const void *GetInterfaceSlot(Handle h, ROPE interfaceName, ROPE procName) {
  return h->procs->GetInterfaceSlot(h, interfaceName, procName);
}
inline FetchWordResult FetchWord(Handle h, uintptr_t a) { return h->procs->FetchWord(h, a); }

// The printed form of a symbol's name: a C++ name demangled, without its
// parameter list; any other name as it is.
ROPE PlainName(SymbolEntry e);
// A C++ name demangled in full (with its parameter list); others as they are.
ROPE FullName(SymbolEntry e);
// The same for a bare name.
ROPE PlainNameOf(ROPE name);
ROPE FullNameOf(ROPE name);

}  // namespace SymbolAccess

extern "C" void ZM_install_SymbolAccessImpl();
extern "C" void ZM_run_SymbolAccessImpl();
extern "C" void ZM_install_SymbolAccessLocalImpl();
extern "C" void ZM_run_SymbolAccessLocalImpl();
