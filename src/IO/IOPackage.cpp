/*
 * Sets up the stream package in two passes, one declaring its programs to the ZM runtime and one
 * running their start steps, with the common implementation first in both.
 */
#include "IOPackage.h"

#include "BrumeFileIO.h"
#include "EchoStream.h"
#include "EditedStream.h"
#include "FanoutStream.h"
#include "IO.h"
#include "IOClasses.h"
#include "ZMDeclare.h"

void ZM_install_IOPackage() {
  ZM_install_IOCommonImpl();
  // The package's other modules have no install step of their own.
  ZM::DeclareProgram("IORopeStreamsImpl", {"IO"});
  ZM::DeclareProgram("IOScanImpl", {"IO"});
  ZM::DeclareProgram("IOPrintImpl", {"IO", "IOUtils"});
  ZM::DeclareProgram("IOConvertImpl", {"Convert", "ConvertExtras"});
  ZM::DeclareProgram("IODateAndTimeImpl", {"IO"});
  ZM::DeclareProgram("IOErrorFormattingImpl", {"IOErrorFormatting"});
  ZM_install_IOClassesImpl();
  ZM_install_IOPipeImpl();
  ZM_install_IOEditedStreamImpl();
  ZM_install_BrumeFileIOImpl();
  ZM_install_EchoStreamImpl();
  ZM_install_FanoutStreamImpl();
}

// IOScanImpl and IOErrorFormattingImpl are declared above but have no run call here. A module
// added to the package needs its declaration above, and a call here if it has a start step.
void ZM_run_IOPackage() {
  ZM_run_IOCommonImpl();
  ZM_run_IORopeStreamsImpl();
  ZM_run_IOPrintImpl();
  ZM_run_IOConvertImpl();
  ZM_run_IODateAndTimeImpl();
  ZM_run_IOClassesImpl();
  ZM_run_IOPipeImpl();
  ZM_run_IOEditedStreamImpl();
  ZM_run_BrumeFileIOImpl();
  ZM_run_EchoStreamImpl();
  ZM_run_FanoutStreamImpl();
}
