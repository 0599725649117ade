// For a test that changes its process for good: modules installed under
// fixed names, a run step taken, a name registered where nothing removes it.
// The first run in a process runs it; a run again in the same process
// (--gtest_repeat) is skipped, as the state it starts from is gone.
#pragma once

#include <gtest/gtest.h>

#define TEST_ONCE_PER_PROCESS()                                                        \
  do {                                                                                 \
    static bool ranOnce_ = false;                                                      \
    if (ranOnce_) GTEST_SKIP() << "changes the process for good: runs once per process"; \
    ranOnce_ = true;                                                                   \
  } while (0)
