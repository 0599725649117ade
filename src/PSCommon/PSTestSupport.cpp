// The fragment table's file: a row a line, fields apart by tabs: the text,
// then the result at both levels, or level 1's and level 2's where they
// differ.  Lines that start with # and empty ones are comments.  In the text
// @NL@, @CR@, @FF@, @TAB@ and @xHH@ stand for LF, CR, FF, TAB and the byte HH.

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "PSTestSupport.h"

namespace PSCommonTest {

namespace {

std::string Unescape(const std::string &t, int line) {
  std::string s;
  for (size_t i = 0; i < t.size(); i++) {
    if (t[i] != '@') {
      s += t[i];
      continue;
    }
    size_t j = t.find('@', i + 1);
    if (j == std::string::npos) throw std::runtime_error("fragment line " + std::to_string(line) + ": lone @");
    std::string k = t.substr(i + 1, j - i - 1);
    if (k == "NL") s += '\n';
    else if (k == "CR") s += '\r';
    else if (k == "FF") s += '\f';
    else if (k == "TAB") s += '\t';
    else if (k.size() == 3 && k[0] == 'x') s += static_cast<char>(std::strtol(k.c_str() + 1, nullptr, 16));
    else throw std::runtime_error("fragment line " + std::to_string(line) + ": unknown @" + k + "@");
    i = j;
  }
  return s;
}

}  // namespace

std::string Escaped(const std::string &text) {
  std::string s;
  for (unsigned char c : text) {
    if (c >= 32 && c <= 126 && c != '(' && c != ')' && c != '\\') {
      s += static_cast<char>(c);
    } else {
      char b[8];
      std::snprintf(b, sizeof b, "\\%03o", c);
      s += b;
    }
  }
  return s;
}

std::vector<Fragment> Fragments() {
  std::ifstream in(PS_FRAGMENTS);
  if (!in) throw std::runtime_error(std::string("no fragment table at ") + PS_FRAGMENTS);
  std::vector<Fragment> rows;
  std::string l;
  for (int line = 1; std::getline(in, l); line++) {
    if (l.empty() || l[0] == '#') continue;
    std::vector<std::string> f;
    for (size_t start = 0;;) {
      size_t tab = l.find('\t', start);
      f.push_back(l.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    if (f.size() != 2 && f.size() != 3)
      throw std::runtime_error("fragment line " + std::to_string(line) + ": want 2 or 3 fields");
    rows.push_back({line, Unescape(f[0], line), f[1], f.size() == 3 ? f[2] : f[1]});
  }
  return rows;
}

}  // namespace PSCommonTest
