// Test support: FD font description files from a description.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace FDWriter {

using Matrix = std::array<float, 6>;  // a, b, c, d, e, f: x' = a x + b y + c, y' = d x + e y + f

// Byte sink that the encoders append to in call order. No field carries a tag or padding, so a
// reader can find a value only by its position, and the calls in Write must keep their order.
struct Out {
  std::vector<uint8_t> b;
  void Byte(uint32_t v) { b.push_back(uint8_t(v)); }
  void Card32(uint32_t v) {
    for (int k = 3; k >= 0; k--) Byte(v >> (8 * k));
  }
  // Base-128 with the most significant group first; 0x80 is set on every byte but the last. 300
  // splits into groups 44 and 2 and comes out as 0x82 0x2C. The do-while makes 0 still produce one
  // byte.
  void Count(uint64_t n) {
    std::vector<uint8_t> groups;
    do {
      groups.push_back(uint8_t(n & 0x7F));
      n >>= 7;
    } while (n);
    for (size_t i = groups.size(); i-- > 1;) Byte(0x80 | groups[i]);
    Byte(groups[0]);
  }
  // Folds the sign into the low bit so small magnitudes stay short: 0, -1, 1, -2 become 0, 1, 2,
  // 3.
  void Integer(int64_t v) { Count(v >= 0 ? uint64_t(2 * v) : uint64_t(-2 * v - 1)); }
  void Real(float v) {
    int e = 0;
    const double f = std::frexp(double(v), &e);
    // A float has at most 24 significant bits, so scaling the fraction by 2^24 gives an exact
    // integer; 1.0 is written as 8388608 and -23.
    Integer(int64_t(std::ldexp(f, 24))), Integer(e - 24);
  }
  void Ident(const std::string &s) {
    Count(s.size());
    for (char c : s) Byte(uint8_t(c));
  }
  void Transformation(const std::optional<Matrix> &m) {
    if (!m) return Count(0);
    Count(6);
    for (float v : *m) Real(v);
  }
};

struct Cell {
  uint32_t created;
  std::string name, flavor;
};
struct InfoRun {
  int offset = 0, flags = 0, cellT = 0;
  // Since 255 in the first slot selects the overflow form, an ordinary entry cannot start with it.
  std::vector<std::array<int, 6>> entries;  // {255, overflow index, ...} for an overflow entry
};
struct Verbose {
  float extents[4];
  float escapement[2];
};
struct Run {
  int first, last;
  std::vector<std::pair<int, int>> pairs;  // per variant: cell, info run
};
struct Font {
  float extents[4] = {0, 1, 0, 1};
  std::vector<float> tables[5];
  std::vector<std::optional<Matrix>> variants;
  std::vector<Cell> cells;
  std::vector<std::optional<Matrix>> cellT;
  std::vector<InfoRun> infoRuns;
  std::vector<Verbose> overflow;
  // The map iterates in ascending key order, so groups are written sorted however they were
  // inserted.
  std::map<int, std::vector<Run>> groups;  // by high byte
};

inline std::vector<uint8_t> Write(const Font &f) {
  Out o;
  o.Card32(0x19FD6A03);
  for (float v : f.extents) o.Real(v);
  for (const auto &t : f.tables) {
    o.Count(t.size());
    for (float v : t) o.Real(v);
  }
  o.Count(f.variants.size());
  for (const auto &m : f.variants) o.Transformation(m);
  o.Count(f.cells.size());
  for (const Cell &c : f.cells) o.Card32(c.created), o.Ident(c.name), o.Ident(c.flavor);
  o.Count(f.cellT.size());
  for (const auto &m : f.cellT) o.Transformation(m);
  o.Count(f.infoRuns.size());
  for (const InfoRun &r : f.infoRuns) {
    o.Integer(r.offset), o.Byte(uint32_t(r.flags)), o.Count(uint64_t(r.cellT)), o.Count(r.entries.size());
    for (const auto &e : r.entries) {
      if (e[0] == 255) {
        o.Byte(255), o.Count(uint64_t(e[1]));
      } else {
        for (int v : e) o.Byte(uint32_t(v));
      }
    }
  }
  o.Count(f.overflow.size());
  for (const Verbose &v : f.overflow) {
    for (float x : v.extents) o.Real(x);
    o.Real(v.escapement[0]), o.Real(v.escapement[1]);
    o.Count(0);
  }
  o.Count(0);
  o.Count(f.groups.size());
  for (const auto &[high, runs] : f.groups) {
    o.Count(uint64_t(high)), o.Count(runs.size());
    for (const Run &r : runs) {
      o.Byte(uint32_t(r.first)), o.Byte(uint32_t(r.last));
      // No pair count is written, so each run needs exactly one pair per element of variants.
      for (auto [cell, info] : r.pairs) o.Count(uint64_t(cell)), o.Count(uint64_t(info));
    }
  }
  return o.b;
}

}  // namespace FDWriter
