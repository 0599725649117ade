// Environment lookup and processor identity.
#include <gtest/gtest.h>

#include "ZMEnviron.h"

namespace {

TEST(ZMEnviron, FindsTheExactNameAndItsIndex) {
  char *env[] = {(char *)"HOMEDIR=x", (char *)"HOME=/u", (char *)"EMPTY=", nullptr};
  char **saved = ZM_environ;
  ZM_environ = env;
  INT index = -1;
  EXPECT_STREQ("/u", ZM_findenv("HOME", &index));
  EXPECT_EQ(1, index);
  EXPECT_STREQ("/u", ZM_getenv("HOME=xyz"));
  EXPECT_STREQ("", ZM_getenv("EMPTY"));
  EXPECT_EQ(nullptr, ZM_getenv("HOM"));
  EXPECT_EQ(nullptr, ZM_getenv("MISSING"));
  EXPECT_EQ(0, ZM_setenv("MISSING", "1", 1));
  EXPECT_EQ(nullptr, ZM_getenv("MISSING"));
  ZM_environ = saved;
}

TEST(ZMEnviron, TakesTheHostEnvironmentAtStart) {
  setenv("ZM_ENVIRON_TEST", "42", 1);
  ZM_run_MorvaPreBasicsOther();
  EXPECT_STREQ("42", ZM_getenv("ZM_ENVIRON_TEST"));
}

TEST(ProcessorFace, TypesAndIdentifier) {
  ZM_run_ProcessorFaceImpl();
  for (int i = 0; i < 6; i++) EXPECT_EQ(i, ProcessorFace::processorID.bytes[i]);
  EXPECT_EQ(1, ProcessorFace::GetProcessorType());
  EXPECT_EQ(1, ZM_GetProcessorType());
  EXPECT_EQ(3, ProcessorFace::LastProcessorType());
  EXPECT_STREQ("sun4", ProcessorFace::GetProcessorTypeName(1));
  EXPECT_STREQ("unknown", ProcessorFace::GetProcessorTypeName(7));
  EXPECT_EQ(-1, ProcessorFace::ProcessorTypeFromName("unknown"));
  EXPECT_EQ(3, ProcessorFace::ProcessorTypeFromName("decstation"));
}

}  // namespace
