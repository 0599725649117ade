// Running the independent models and tools of the level 1 tests: a command
// with its standard input from a temporary file, the output lines back.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "TestTempDir.h"

namespace PSTest {

inline std::vector<std::string> RunLines(const std::string &command, const std::string &input) {
  TestTemp::Dir d("psmodel");
  std::string in = d / "in";
  {
    std::ofstream f(in, std::ios::binary);
    f << input;
  }
  std::vector<std::string> lines;
  FILE *p = popen((command + " < '" + in + "' 2>/dev/null").c_str(), "r");
  if (p == nullptr) return lines;
  std::string out;
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  size_t at = 0;
  for (size_t nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) lines.push_back(out.substr(at, nl - at));
  return lines;
}

inline bool Have(const char *tool) {
  return !RunLines(std::string("command -v ") + tool, "").empty();
}

inline std::string Model(const char *mode) { return std::string("python3 '") + PS_TEST_MODELS + "' " + mode; }

}  // namespace PSTest
