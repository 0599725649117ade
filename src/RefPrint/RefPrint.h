// The REF printer (interface RefPrint): prints the referent of any REF in a
// readable form, through printers registered per type code, fallbacks, and
// a raw dump of the object's words for the rest; nested REFs are followed
// to a depth limit, and a REF already expanded in one print prints as
// "..*".  The module (RefPrintImpl) also takes over the %g and %h
// directives of formatted printing for REF ANY values.
//
//     RefPrint::Register(&PrintMine, ZM::TypeOf<Mine>());   // (stream, ref) -> TRUE when printed
//     RefPrint::PrintREF(stream, ref);                       // under the current print control
#pragma once

#include "IO.h"
#include "Morva.h"

namespace RefPrint {

// TRUE when it printed the referent, FALSE when it declines.
using PrintProc = BOOL (*)(IO::STREAM stream, REF ref);

void Register(PrintProc proc, ZM_TypeIndex type);
void RegisterFallback(PrintProc proc);
// Removes proc from the fallbacks and every type entry it prints.
void UnRegister(PrintProc proc);
BOOL PrintReferent(IO::STREAM stream, REF ref);
BOOL PrintREF(IO::STREAM stream, REF ref);

}  // namespace RefPrint

extern "C" void ZM_install_RefPrintImpl();
extern "C" void ZM_run_RefPrintImpl();
