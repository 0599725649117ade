// Streams on host file descriptors: the standard input, output and error
// streams of the process and streams on named files.
//
// Every failure of a host call is IO::Error [Failure] with a fixed message;
// a read interrupted by an abort becomes Aborted.  Names are made absolute
// against the process's working directory (the process property
// "WorkingDirectory", which ends in "/", else $PWD) before they reach the
// host.
#pragma once

#include "BasicTime.h"
#include "IO.h"

namespace PXIO {

// The stream's data: the kernel descriptor, the file name (NIL for the
// standard streams), and the reset flag of the standard input.
struct StreamData {
  INT fd;
  ROPE name;
  BOOL reset;
  static constexpr const char *kTypeString = "PXIOImpl.StreamData";
};
using OpenFile = StreamData *;

// 0: input on the standard input; 1 and 2: output on the standard output and
// error; any other: NIL.
IO::STREAM CreateStandardStream(INT which);
// access 0 read, 1 append (created when missing), 2 write (created or
// truncated); mode is the module world's mode (PosixSysCalls.h).  The stream
// carries the properties "FileName" (the name as given) and "FD" (a REF INT).
IO::STREAM CreateFileStream(ROPE name, INT access, INT mode = 0x1B6);
OpenFile OpenFileFromStream(IO::STREAM stream);
// The file's modification time.
BasicTime::GMT GetCreateTime(OpenFile file);
ROPE GetName(OpenFile file);
void Delete(ROPE name);

// The standard output and error streams are buffered: writes out what they
// hold (also done before each read of the standard input and at exit).
void FlushStandardOutput();

// TRUE when stream is one of this module's streams on a terminal.
BOOL IsTerminal(IO::STREAM stream);
// Turns the echo of the terminal under stream on or off (for a password);
// TRUE when it changed it, so that the caller turns it back.
BOOL SetTerminalEcho(IO::STREAM stream, BOOL on);

// The absolute form of a name, as opened.
ROPE ExpandName(ROPE name);
// The working directory of a process that has none of its own, ending in
// "/": $PWD while it names the directory the host resolves relative names
// against (a shell's name for it, its links kept), else that directory's
// own name (getcwd's).
ROPE GetDefaultWDir();

}  // namespace PXIO

namespace StandardStreams {
IO::STREAM CreateStandardInputStream();
IO::STREAM CreateStandardOutputStream();
}  // namespace StandardStreams

extern "C" void ZM_install_PXIOImpl();
extern "C" void ZM_run_PXIOImpl();
