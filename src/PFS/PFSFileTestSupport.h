// Helpers of the file-system tests that run in the module world started the
// way the client run starts it: a scratch directory, host commands as
// oracles, and names from text.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "PFS.h"
#include "PFSTestSupport.h"
#include "TestTempDir.h"

namespace PFSFileTest {

using PFSTest::R;
using PFSTest::Str;

// The standard output of a shell command.
inline std::string Sh(const std::string &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

inline std::string ReadHost(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteHost(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline bool Exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

inline PATH P(const std::string &s) { return PFS::PathFromRope(R(s.c_str())); }
inline std::string T(PATH p) { return Str(PFS::RopeFromPath(p)); }

inline std::string Bytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) {
    seed = seed * 1103515245u + 12345u;
    s[i] = char(seed >> 16);
  }
  return s;
}

// A fresh directory under /tmp whose path is all lower case, removed after
// the test.
class ScratchDir : public ::testing::Test {
 protected:
  std::string d;
  void SetUp() override {
    d = TestTemp::MakeDir("pfstest.", true);
    ASSERT_FALSE(d.empty());
  }
  void TearDown() override { TestTemp::RemoveTree(d); }
  std::string F(const std::string &name) const { return d + "/" + name; }
};

}  // namespace PFSFileTest
