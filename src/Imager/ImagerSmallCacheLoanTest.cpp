// Giving back a borrowed small cache enters the mask cache's monitor, where a
// signal pending for the thread is taken.  Run on two VPs, so that the signal
// reaches the borrower while it runs and is first taken in the give-back at
// the end of the loan's scope: the error must leave the scope as the scope's
// own (before, it left a destructor that could not raise, and the process
// ended in a panic).
#include <gtest/gtest.h>

#include <atomic>

#include "ImagerMaskCache.h"
#include "KRT_Sig.h"
#include "KRT_Th.h"
#include "PosixTrap.h"
#include "Process.h"
#include "RuntimeError.h"

namespace {

namespace MC = ImagerMaskCache;

TEST(SmallCacheLoan, ASignalTakenInTheGiveBackLeavesTheScope) {
  ASSERT_GE(KRT_ThVP_GetNumVPs(), 2);
  // A cache of the run's own (in static storage, which the collector sees):
  // the small cache the signal keeps from coming back stays lent out until
  // the cache loses patience.
  static MC::MaskCache cache;
  cache = MC::Create(MC::DefaultParameters());
  struct State {
    std::atomic<bool> lent{false}, go{false}, unwound{false}, after{false};
  } *st = new State;
  PROCESS p = ZM::Fork([st] {
    st->unwound = ZM::Catch(
                      [&] {
                        {
                          MC::SmallCacheLoan loan(cache);
                          st->lent = loan.Get() != nullptr;
                          // No kernel call here: the signal stays pending.
                          while (!st->go.load()) __builtin_ia32_pause();
                        }
                        st->after = true;
                      },
                      [&](const ZM::Raised &r) {
                        return r.ArgsOf(PosixSignal::SystemSignal) ? ZM::UnwindWith(0) : ZM::Reject();
                      })
                      .Unwound();
    return 1;
  });
  Process::PauseMsec(50);
  KRT_sigset_t usr1 = 1u << KRT_Sig_USR1;
  ASSERT_GE(KRT_Th_T_SendSigs(static_cast<KRT_Th_T>(p.thread), &usr1), 0);
  st->go = true;
  EXPECT_EQ((void *)1, ZM_Join(p));
  EXPECT_TRUE(st->lent.load());
  EXPECT_TRUE(st->unwound.load());
  EXPECT_FALSE(st->after.load());
}

}  // namespace
