// The VM, job and user-object operators: startjob's password and level
// rules, the user-object table, the allocation mode, gcheck and vmstatus,
// and snippets against Ghostscript.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "PS2.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "PS2Private.h"
#include "PS2Restore.h"
#include "PS2TestCanon.h"
#include "PS2TestRoot.h"
#include "PasswordPause.h"

namespace {

using namespace PS2Prelude;
using PS2Test::PsRun;

// The text in the instance: "J" and the signal's boolean when startjob asks
// for a new job, else what PsRun answers.
std::string RunJob(PS2Root root, const std::string &text) {
  std::string out;
  ZM::Outcome<void> o = ZM::Catch([&] { out = PsRun(root, text); },
                                  [&](const ZM::Raised &r) {
                                    if (const PS2Object *b = r.ArgsOf(PS2Types::StartJobRequest)) {
                                      out = std::string("J") + (BoolValue(*b) ? "true" : "false");
                                      return ZM::UnwindWith(0);
                                    }
                                    return ZM::Reject();
                                  });
  (void)o;
  return out;
}

// A fresh instance at the given save level with serverdict's startnewjob.
PS2Root JobRoot(CARD level, const char *startNewJob, const char *password = "") {
  PS2Root root = PS2Test::LanguageRoot();
  PsRun(root, std::string("userdict /serverdict 3 dict dup /startnewjob ") + startNewJob + " put put");
  if (*password != 0) root->startJobPassword = PI::StringCreateFromChars(root, password, static_cast<CARD>(std::strlen(password)));
  for (CARD i = 0; i < level; i++) PS2Restore::Save(root);
  return root;
}

TEST(PS2VMOps, StartJobByLevelPasswordAndStartNewJob) {
  struct Case {
    CARD level;
    const char *startNewJob, *password, *text, *expect;
  } cases[] = {
      {2, "false", "", "true 0 startjob", "Jtrue"},
      {3, "false", "", "true 0 startjob", "bfalse"},
      {2, "false", "", "false (any) startjob", "Jfalse"},
      {0, "false", "", "false 0 startjob", "Jfalse"},
      {2, "true", "", "true 0 startjob", "bfalse"},
      {1, "true", "", "true 0 startjob", "Jtrue"},
      {1, "false", "secret", "1 true (wrong) startjob", "i1 bfalse"},  // both operands consumed
      {1, "false", "secret", "true (secret) startjob", "Jtrue"},
      {1, "false", "123", "true 123 startjob", "Jtrue"},
      {1, "false", "-123", "true -123 startjob", "Jtrue"},
      {1, "false", "123", "true 1234 startjob", "bfalse"},
      {1, "false", "", "true /x startjob", "Etypecheck"},
      {1, "false", "", "0 0 startjob", "Etypecheck"},
      {1, "false", "", "true (a) noaccess startjob", "Einvalidaccess"},
      {1, "false", "", "0 startjob", "Estackunderflow"},
      {1, "0", "", "true 0 startjob", "Etypecheck"},
      {1, "false", "", "userdict /serverdict undef true 0 startjob", "Eundefined"},
      {1, "false", "", "userdict /serverdict 5 put true 0 startjob", "Etypecheck"},
      {1, "false", "", "serverdict readonly pop true 0 startjob", "Einvalidaccess"},
      {1, "false", "", "serverdict /startnewjob undef true 0 startjob", "Eundefined"},
  };
  for (const Case &c : cases) {
    PS2Root root = JobRoot(c.level, c.startNewJob, c.password);
    EXPECT_EQ(c.expect, RunJob(root, c.text)) << c.text << " at level " << c.level;
  }
}

// The pause after a wrong password: the attention flag rising (a time
// limit, a cancel) ends it at once; a flag already up when it began (a
// monitor) does not, and the pause lasts its second.
TEST(PS2VMOps, PasswordPauseEndsWhenAttentionRises) {
  std::atomic<bool> flag{false};
  int polls = 0;
  PasswordPause::AfterWrongPassword(flag, [&] {
    polls++;
    flag.store(true);
  });
  EXPECT_EQ(1, polls);
  polls = 0;
  auto start = std::chrono::steady_clock::now();
  PasswordPause::AfterWrongPassword(flag, [&] { polls++; });
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(ms, 900);
  EXPECT_GE(polls, 2);
}

// A level 2 job whose time-out passes during the pause: the pause notes
// it, so the executor raises timeout at the next object.
TEST(PS2VMOps, PasswordPauseNotesTheJobTimeout) {
  PS2Root root = PS2Test::LanguageRoot();
  PS2::SetJobPhase(root, 2);
  PS2Private::ArmJobTimeout(root, 1);
  root->jobDeadline = KRT_Th_MsecSinceBoot() - 1;
  PS2Private::PasswordRefused(root);
  EXPECT_NE(0u, root->flags.load() & PS2Types::kTimeoutFlag);
  EXPECT_FALSE(root->jobTimeoutArmed);
  PS2Private::DisarmJobTimeout(root);
  PS2::SetJobPhase(root, 0);
}

TEST(PS2VMOps, UserObjects) {
  PS2Root root = PS2Test::LanguageRoot();
  EXPECT_EQ("Eundefined", PsRun(root, "0 execuserobject"));
  EXPECT_EQ("Eundefined", PsRun(root, "0 undefineuserobject"));
  EXPECT_EQ("i10 s78", PsRun(root, "0 (x) defineuserobject userdict /UserObjects get length 0 execuserobject"));
  EXPECT_EQ("i26", PsRun(root, "25 (y) defineuserobject userdict /UserObjects get length"));
  EXPECT_EQ("i36", PsRun(root, "26 1 defineuserobject userdict /UserObjects get length"));  // at least 10 more
  EXPECT_EQ("s79", PsRun(root, "25 execuserobject"));
  EXPECT_EQ("Erangecheck", PsRun(root, "70000 (z) defineuserobject"));
  EXPECT_EQ("Erangecheck", PsRun(root, "-1 (z) defineuserobject"));
  EXPECT_EQ("Erangecheck", PsRun(root, "36 undefineuserobject"));
  EXPECT_EQ("Erangecheck", PsRun(root, "-1 execuserobject"));
  EXPECT_EQ("n", PsRun(root, "25 undefineuserobject 25 execuserobject"));
  EXPECT_EQ("i3", PsRun(root, "3 { 1 2 add } defineuserobject 3 execuserobject"));  // executed
  EXPECT_EQ("Etypecheck", PsRun(root, "(a) 1 defineuserobject"));
  EXPECT_EQ("Estackunderflow", PsRun(root, "1 defineuserobject"));
  // The table is made in local VM, also in global mode, and follows restore.
  PS2Root g = PS2Test::LanguageRoot();
  EXPECT_EQ("btrue bfalse", PsRun(g, "true setglobal 0 1 defineuserobject currentglobal false setglobal "
                                      "userdict /UserObjects get gcheck"));
  EXPECT_EQ("bfalse", PsRun(g, "save 70 (q) defineuserobject restore userdict /UserObjects get length 70 gt"));
  EXPECT_EQ("Einvalidaccess", PsRun(g, "userdict /UserObjects get readonly userdict exch /UserObjects exch put "
                                       "0 execuserobject"));
  EXPECT_EQ("Einvalidaccess", PsRun(g, "0 2 defineuserobject"));
  EXPECT_EQ("Etypecheck", PsRun(g, "userdict /UserObjects 5 put 0 execuserobject"));
}

TEST(PS2VMOps, AllocationModeGcheckAndVmstatus) {
  PS2Root root = PS2Test::LanguageRoot();
  EXPECT_EQ("btrue btrue bfalse", PsRun(root, "true setglobal currentshared (s) gcheck false setshared (t) scheck"));
  EXPECT_EQ("btrue btrue btrue", PsRun(root, "5 gcheck /n gcheck null gcheck"));
  // A save object is a local composite (Ghostscript answers true).
  EXPECT_EQ("bfalse", PsRun(root, "save dup gcheck exch restore"));
  EXPECT_EQ("Etypecheck", PsRun(root, "1 setglobal"));
  EXPECT_EQ("Estackunderflow", PsRun(root, "gcheck"));
  EXPECT_EQ("i0 btrue btrue", PsRun(root, "vmstatus type /integertype eq exch type /integertype eq"));
  EXPECT_EQ("i2", PsRun(root, "save save vmstatus pop pop 3 1 roll pop pop"));
  PS2Root g = PS2Test::LanguageRoot();
  // The mode is kept per save level.
  EXPECT_EQ("btrue bfalse", PsRun(g, "save true setglobal currentglobal exch restore currentglobal"));
}

TEST(PS2VMOps, SnippetsAgreeWithGhostscript) {
  if (!PS2Test::HaveGs()) GTEST_SKIP() << "no gs";
  std::vector<std::string> texts = {
      "currentglobal",
      "currentshared",
      "true setglobal currentglobal false setglobal currentglobal",
      "(a) gcheck",
      "[1] gcheck",
      "1 dict gcheck",
      "5 gcheck",
      "/n gcheck",
      "null gcheck",
      "true setglobal (a) gcheck [1] scheck 1 dict gcheck false setglobal",
      "true setglobal currentshared false setshared currentshared",
      "(a) scheck",
      "3.5 scheck",
      "mark gcheck",
      "1 setglobal",
      "(x) setglobal",
      "gcheck",
      "setglobal",
      "vmstatus type exch type 3 -1 roll pop",
      "true setglobal 1 array false setglobal gcheck",
      "true setglobal [ (a) ] false setglobal 0 get gcheck",
  };
  std::vector<std::string> gs = PS2Test::GsRun(texts, false);
  ASSERT_EQ(texts.size(), gs.size());
  PS2Root root = PS2Test::LanguageRoot();
  for (size_t i = 0; i < texts.size(); i++) {
    EXPECT_EQ(gs[i], PsRun(root, texts[i])) << texts[i];
    PsRun(root, "false setglobal");
  }
}

}  // namespace
