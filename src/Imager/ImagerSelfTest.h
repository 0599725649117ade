// The start-up self test: a fixed series of sample fills and bitmap-context
// drawings into a 200 x 1280 one-bit bitmap, each step's 16-bit checksum
// compared with a recorded table.  A mismatch raises SelfTestMismatch; a
// handler that resumes it lets the test go on in record mode, writing the
// checksums of this build into the table from the failing step on.
#pragma once

#include "ImagerSample.h"
#include "RuntimeError.h"

namespace ImagerSelfTest {

inline ZM::Signal SelfTestMismatch{"ImagerSelfTest.SelfTestMismatch"};

constexpr INT kSteps = 31;  // index 0 is the cleared bitmap

// Runs the test (the module's start does this once).
void Run();
// The expected checksums, indexes 0 .. 30; changeable, for tests.
CARD *Table();
BOOL RecordMode();
void SetRecordMode(BOOL on);
// The bitmap at the first mismatch and its step, NIL and -1 when none.
ImagerSample::SampleMap MismatchBitmap();
INT MismatchIndex();
// The committed table.
const CARD *Recorded();

}  // namespace ImagerSelfTest

extern "C" void ZM_install_ImagerSelfTestImpl();
extern "C" void ZM_run_ImagerSelfTestImpl();
