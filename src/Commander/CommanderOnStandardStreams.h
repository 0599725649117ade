// The shell on the standard streams, installed and started last of all
// modules; its run forks the shell and waits for it to end.
#pragma once

extern "C" void ZM_install_CommanderOnStandardStreamsImpl();
extern "C" void ZM_run_CommanderOnStandardStreamsImpl();

namespace CommanderOnStandardStreams {
// How the last run of the shell ended, for the program's exit status.
enum class Outcome { allSucceeded, someFailed, streamsBroke };
// someFailed: a line failed or was abandoned (an uncaught error, an abort);
// streamsBroke: its standard output or input failed, so the rest of the
// input was not read.
Outcome LastOutcome();
}  // namespace CommanderOnStandardStreams
