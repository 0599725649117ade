// Host error numbers as the module world's own codes and ATOMs.
//
// Code 0 is no error; 101..156 stand for the host errors named in the table
// (E2BIG .. EWOULDBLOCK); a code from 10000 up stands for the host error
// number code - 10000, which has no name here.  The codes are this system's
// own (k + the name, since the names are the host's macros): each named code means the host error of that name, whatever number
// the host gives it.
#pragma once

#include "Atom.h"
#include "Morva.h"

namespace PosixErrno {

using Errno = CARD;

enum : Errno {
  None = 0,
  kE2BIG = 101, kEACCES, kEAGAIN, kEBADF, kEBUSY, kECHILD, kEDEADLK, kEDOM, kEEXIST, kEFAULT, kEFBIG, kEINTR, kEINVAL,
  kEIO, kEISDIR, kEMFILE, kEMLINK, kENAMETOOLONG, kENFILE, kENODEV, kENOENT, kENOEXEC, kENOLCK, kENOMEM, kENOSPC, kENOSYS,
  kENOTDIR, kENOTEMPTY, kENOTTY, kENXIO, kEPERM, kEPIPE, kERANGE, kEROFS, kESPIPE, kESRCH, kEXDEV, kECANCELED, kECOMM,
  kECONNABORTED, kECONNREFUSED, kEDESTADDRREQ, kEHOSTDOWN, kEHOSTUNREACH, kELOOP, kEBADMSG, kEMSGSIZE, kENETDOWN,
  kENETUNREACH, kENONET, kENOPROTOOPT, kENOSTR, kENOTBLK, kESTALE, kETIMEDOUT, kEWOULDBLOCK,
  FirstNamed = kE2BIG, LastNamed = kEWOULDBLOCK,
  Unnamed = 10000,  // + the host error number
};

// 0 for a result >= 0; else the first code whose host error is -res; the
// kernel's timed-out result (-1025) gives ETIMEDOUT; any other r gives
// 10000 - r.
Errno ErrnoFromRes(INT res);
// The negated host error of a named code; 10000 - code for unnamed ones;
// the negated EINVAL for every other code.  A code that is negative as a
// signed number raises ArithmeticFault.
INT ResFromErrno(Errno code);
// NIL for 0; the name of a named code; "EHOSTnnnn" (code - 10000) otherwise.
Atom::ATOM AtomFromErrno(Errno code);
// 0 for NIL; a name's code; for any other atom 10000 plus the decimal digits
// found from position 5 on when its name matches "EHOST*".
Errno ErrnoFromAtom(Atom::ATOM atom);

// The host's number for a named code (0 for others).  For the host layer.
int HostErrnoFromErrno(Errno code);

}  // namespace PosixErrno

void ZM_install_PosixErrnoImpl();
void ZM_run_PosixErrnoImpl();
