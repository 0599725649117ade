// Mutated pixel sequences inside masters: packed, compressed and CCITT-4
// sequences made valid by their encoders and then damaged (bytes flipped,
// cut short, lengthened, header fields changed, runs zeroed or repeated)
// are read through SHAPE, GET, MAKEPIXELARRAY and MASKPIXEL.  Every run ends
// with reported warnings or errors or none, never a fault; the runtime's
// faults would escape the body's recovery and fail the test.  The count per
// kind is IP_MUTATIONS (default 10000); scripts/sanitize.sh runs it under
// AddressSanitizer and UndefinedBehaviorSanitizer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "CCITTFaxCompress.h"
#include "IPTestSupport.h"
#include "ZenthCompress.h"

using namespace IPTest;
using namespace IPInterpreter;

namespace {

constexpr INT kLines = 12, kWidth = 40;

std::vector<uint8_t> Picture(std::mt19937 &rng) {
  std::vector<uint8_t> rows(size_t(kLines) * (kWidth + 7) / 8, 0);
  int kind = int(rng() % 4);
  for (INT s = 0; s < kLines; ++s)
    for (INT f = 0; f < kWidth; ++f) {
      bool b = kind == 0 ? rng() % 3 == 0 : kind == 1 ? (f / 5 + s) % 2 : kind == 2 ? s % 4 == 1 : false;
      if (b) rows[size_t(s) * ((kWidth + 7) / 8) + f / 8] |= uint8_t(0x80 >> (f % 8));
    }
  return rows;
}

class Sink final : public CCITTFax::ByteSink {
 public:
  std::string bytes;
  void PutBlock(const uint8_t *b, size_t n) override { bytes.append(reinterpret_cast<const char *>(b), n); }
};

std::string Packed(const std::vector<uint8_t> &rows) {
  std::string out = {0, 1, 0, char(kWidth)};
  for (INT s = 0; s < kLines; ++s) {
    std::string line(8, '\0');  // 40 bits padded to 64
    for (INT k = 0; k < 5; ++k) line[k] = char(rows[size_t(s) * 5 + k]);
    out += line;
  }
  return out;
}

std::string Compressed(const std::vector<uint8_t> &rows) {
  std::vector<std::vector<uint32_t>> pic(kLines, std::vector<uint32_t>(2, 0));
  for (INT s = 0; s < kLines; ++s)
    for (INT f = 0; f < kWidth; ++f)
      if ((rows[size_t(s) * 5 + f / 8] >> (7 - f % 8)) & 1) pic[s][f >> 5] |= 0x80000000u >> (f & 31);
  std::vector<uint32_t> zeros(2, 0);
  INT next = 0;
  auto source = [&]() -> ZenthCompress::Lines {
    if (next >= kLines) return {nullptr, nullptr};
    ++next;
    return {pic[next - 1].data(), next == 1 ? zeros.data() : pic[next - 2].data()};
  };
  return Str(ZenthCompress::CompressPlateToRope(kWidth, ZenthCompress::LineSource(source)).data);
}

std::string CCITT4(const std::vector<uint8_t> &rows) {
  CCITTFaxCompress::FaxCoder *c = CCITTFaxCompress::Create(kWidth);
  Sink sink;
  CCITTFaxCompress::DoPage(c, &sink, rows.data(), 5, kLines, -1, false, true, false, false);
  return std::string{0, char(kWidth), 0, 1} + sink.bytes;
}

std::string Mutate(std::string s, std::mt19937 &rng) {
  int edits = 1 + int(rng() % 4);
  for (int e = 0; e < edits; ++e) {
    size_t n = s.size();
    switch (rng() % 7) {
      case 0:  // flip bits
        if (n > 0) s[rng() % n] ^= char(1 << (rng() % 8));
        break;
      case 1:  // cut short
        s.resize(n > 0 ? rng() % n : 0);
        break;
      case 2:  // lengthen with random bytes
        for (int k = int(rng() % 40); k > 0; --k) s.push_back(char(rng()));
        break;
      case 3:  // a header field: any 16-bit value, often an edge
        if (n >= 4) {
          static const unsigned kEdges[] = {0, 1, 2, 7, 8, 9, 31, 32, 33, 0x7FFF, 0x8000, 0xFFFF};
          unsigned v = rng() % 2 ? kEdges[rng() % 12] : unsigned(rng() & 0xFFFF);
          size_t at = 2 * (rng() % 2);
          s[at] = char(v >> 8);
          s[at + 1] = char(v);
        }
        break;
      case 4:  // a run of zeros or ones
        if (n > 4) {
          size_t at = 4 + rng() % (n - 4), len = 1 + rng() % 12;
          char fill = rng() % 2 ? 0 : char(0xFF);
          for (size_t k = at; k < n && k < at + len; ++k) s[k] = fill;
        }
        break;
      case 5:  // a range repeated
        if (n > 4) {
          size_t at = 4 + rng() % (n - 4), len = 1 + rng() % 16;
          s.insert(at, s.substr(at, len));
        }
        break;
      default:  // a random byte
        if (n > 0) s[rng() % n] = char(rng());
        break;
    }
  }
  return s;
}

// The sequence token of a type: the long form, three length bytes.
std::string Token(int type, const std::string &data) {
  size_t n = data.size();
  return std::string{char(0xE0 + type), char(n >> 16), char(n >> 8), char(n)} + data;
}

TEST(IPPixelMutations, MutatedSequencesAreReported) {
  const char *env = std::getenv("IP_MUTATIONS");
  const int count = env != nullptr ? std::atoi(env) : 10000;
  // The body around a marker that the sequence replaces.
  std::string body = Asm("{ 12 40 1 1 1 1 SCALE #6\"MARKER\" DUP SHAPE POP POP DUP 100 GET POP DUP 479 GET POP "
                         "MAKEPIXELARRAY MASKPIXEL }");
  const std::string marker = std::string{char(0xC6), 6} + "MARKER";
  size_t at = body.find(marker);
  ASSERT_NE(at, std::string::npos);
  std::mt19937 rng(96);
  struct Kind {
    int type;
    std::string (*make)(const std::vector<uint8_t> &);
  };
  const Kind kinds[] = {{9, &Packed}, {10, &Compressed}, {13, &CCITT4}};
  for (const Kind &k : kinds) {
    int reported = 0, clean = 0;
    for (int i = 0; i < count; ++i) {
      std::vector<uint8_t> rows = Picture(rng);
      std::string seq = i == 0 ? k.make(rows) : Mutate(k.make(rows), rng);
      std::string master = body.substr(0, at) + Token(k.type, seq) + body.substr(at + marker.size());
      BodyRun r = RunBody(master);
      if (i == 0) {
        EXPECT_EQ(r.log, "") << k.type;  // the unmutated sequence draws without a report
      }
      (r.log.empty() ? clean : reported)++;
    }
    SCOPED_TRACE(k.type);
    EXPECT_GT(reported, count / 10);
    EXPECT_GT(clean, 0);
  }
}

}  // namespace
