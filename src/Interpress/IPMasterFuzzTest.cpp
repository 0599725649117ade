// The entry of the masters' fuzz target (IPMasterFuzz.cpp, linked here into
// an ordinary test in the thread world): a unit the interpreter handles, with
// or without a master error, returns 0 and is no finding, in each of the four
// ways the first byte chooses.  A finding ends this process as it ends the
// fuzzer's (libFuzzer's fork mode then stops at the unit).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

extern "C" [[noreturn]] void FuzzWorldFinding(const char *what) {
  std::fprintf(stderr, "finding: the unit raised %s\n", what);
  std::fflush(stderr);
  _exit(71);
}

namespace {

// The masters as tests/support/ipasm.py makes them (written out here: a
// helper process in this world would race its host thread for the exit).
const char kHead[] = "Interpress/Zenth/3.0 ";
struct Master {
  const char *source;
  std::string_view tokens;
} constexpr kMasters[] = {
    {"BEGIN { } { 1 1 10 10 MASKRECTANGLE } END", std::string_view("\xa0\x66\xa0\x6a\xa0\x6b\xa0\x6a\x0f\xa1\x0f\xa1\x0f\xaa\x0f\xaa\xa1\x9a\xa0\x6b\xa0\x67", 22)},
    // The 44-byte master whose instructions are a pixel vector longer than
    // any array: a master error while it is opened.
    {"{ #13<10000002ff> } BEGIN { } { } END", std::string_view("\xa0\x6a\xcd\x05\x10\x00\x00\x02\xff\xa0\x6b\xa0\x66\xa0\x6a\xa0\x6b\xa0\x6a\xa0\x6b\xa0\x67", 23)},
    // A master error on the page, and a skeleton that fails.
    {"BEGIN { } { 1 0 DIV } END", std::string_view("\xa0\x66\xa0\x6a\xa0\x6b\xa0\x6a\x0f\xa1\x0f\xa0\xa0\xcc\xa0\x6b\xa0\x67", 18)},
    {"BEGIN { } { } ", std::string_view("\xa0\x66\xa0\x6a\xa0\x6b\xa0\x6a\xa0\x6b", 10)},
};

TEST(IPMasterFuzz, HandledUnitsReturnZero) {
  ASSERT_EQ(std::string(kHead).size() + kMasters[1].tokens.size(), 44u);
  for (const Master &m : kMasters) {
    for (uint8_t how = 0; how < 4; ++how) {
      std::string unit = std::string(1, static_cast<char>(how)) + kHead + std::string(m.tokens);
      EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(unit.data()), unit.size()), 0)
          << m.source << ", first byte " << int{how};
    }
  }
  // Not a master at all, and the empty unit.
  const uint8_t junk[] = {0, '%', '!', 'P', 'S'};
  EXPECT_EQ(LLVMFuzzerTestOneInput(junk, sizeof junk), 0);
  EXPECT_EQ(LLVMFuzzerTestOneInput(junk, 0), 0);
}

}  // namespace
