// Test main for the thread area: the tests run inside a thread world with
// KRT_TEST_VPS extra VPs and a 20 ms tick.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "KRT_Sig.h"
#include "KRT_Th.h"

#ifndef KRT_TEST_VPS
#define KRT_TEST_VPS 1
#endif

// A test's body for a process of its own, run instead of the tests when
// KRT_TH_TEST_CHILD is set (for faults that end the process).
void *(*krtTestChild)(void *) = nullptr;

namespace {
int result = 1;
void *RunTests(void *) {
  if (KRT_Sig_Run() < 0) return nullptr;
  result = RUN_ALL_TESTS();
  return nullptr;
}
}  // namespace

// Made by hand on purpose: the shared world main (tests/support) brings up
// the descriptor tables and the I/O daemon, which sit above the thread area;
// these tests link the threads and signals alone.
int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  if (KRT_Th_Setup(KRT_TEST_VPS, 262144) < 0) return 2;
  if (KRT_Sig_Setup(20) < 0) return 2;
  bool child = getenv("KRT_TH_TEST_CHILD") != nullptr && krtTestChild != nullptr;
  if (KRT_Th_Start(child ? krtTestChild : RunTests, nullptr, KRT_Th_START_RETURN) < 0) return 2;
  fflush(stdout);
  fflush(stderr);
  _exit(result);
}
