// Running the independent models and tools of the level 1 tests: a command
// with its standard input from a temporary file, the output lines back.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestTempDir.h"

namespace PSTest {

// The output goes to a file and a marker file says the command has ended:
// the test world reaps children and may leave pipes non-blocking, so neither
// the pipe nor the exit status of the child is relied on.
inline std::vector<std::string> RunLines(const std::string &command, const std::string &input) {
  TestTemp::Dir d("psmodel");
  std::string in = d / "in", out = d / "out", done = d / "done";
  {
    std::ofstream f(in, std::ios::binary);
    f << input;
  }
  std::string line = "( (" + command + ") < '" + in + "' > '" + out + "' 2>/dev/null; touch '" + done + "' ) &";
  if (std::system(line.c_str()) == -1) {
    // The shell was started all the same when only the wait failed.
  }
  struct stat st;
  for (int i = 0; i < 120000 && stat(done.c_str(), &st) != 0; i++) usleep(1000);
  std::ifstream f(out, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string text = ss.str();
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) lines.push_back(text.substr(at, nl - at));
  return lines;
}

inline bool Have(const char *tool) {
  return !RunLines(std::string("command -v ") + tool, "").empty();
}

inline std::string Model(const char *mode) { return std::string("python3 '") + PS_TEST_MODELS + "' " + mode; }

}  // namespace PSTest
