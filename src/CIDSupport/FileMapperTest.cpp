// Mapped files: lazy mapping, use counts, flush, files that are missing,
// empty or change size between mappings, and the bounds-checked span.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "FileMapper.h"
#include "TestTempDir.h"

namespace {

void Write(const std::string &path, const std::string &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

TEST(FileMapper, MapsLazilyAndCountsUses) {
  TestTemp::Dir dir("filemapper");
  std::string path = dir / "data";
  FileMapper::Handle h = FileMapper::CreateHandle(Rope::FromCString(path.c_str()), false);
  // Missing: nothing mapped, and the unmatched Exit leaves the count at 0.
  FileMapper::Enter(h);
  EXPECT_EQ(nullptr, h->base);
  FileMapper::Exit(h);
  EXPECT_EQ(0, h->useCount);
  // Empty: never mapped.
  Write(path, "");
  FileMapper::Enter(h);
  EXPECT_EQ(nullptr, h->base);
  FileMapper::Exit(h);
  Write(path, "abcdef");
  FileMapper::Enter(h);
  ASSERT_NE(nullptr, h->base);
  EXPECT_EQ(6u, h->length);
  EXPECT_EQ('c', h->base[2]);
  FileMapper::Enter(h);
  FileMapper::Exit(h);
  EXPECT_EQ(1, h->useCount);
  FileMapper::Flush(h);  // a user is inside
  EXPECT_NE(nullptr, h->base);
  FileMapper::Exit(h);
  FileMapper::Flush(h);
  EXPECT_EQ(nullptr, h->base);
  // Mapped afresh at the file's new size.
  Write(path, "abcdefghij");
  FileMapper::WithHandle(h, [&] {
    EXPECT_EQ(10u, h->length);
    EXPECT_EQ(1, h->useCount);
  });
  EXPECT_EQ(0, h->useCount);
  EXPECT_NE(nullptr, h->base);  // kept after the use
  FileMapper::Handle none = FileMapper::CreateHandle(nullptr, false);
  FileMapper::Enter(none);
  EXPECT_EQ(nullptr, none->base);
}

TEST(FileMapper, SpanChecksEveryRead) {
  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  FileMapper::Span s{bytes, 5};
  const struct {
    int64_t offset, n;
    bool has;
  } cases[] = {{0, 5, true}, {5, 0, true}, {4, 1, true}, {4, 2, false}, {-1, 1, false},
               {6, 0, false}, {0, -1, false}, {INT64_MAX, 1, false}, {1, INT64_MAX, false}};
  for (const auto &c : cases) EXPECT_EQ(c.has, s.Has(c.offset, c.n)) << c.offset << " " << c.n;
  EXPECT_EQ(0x010203, s.BigEndian(0, 3));
  EXPECT_EQ(0, s.BigEndian(2, 0));
  EXPECT_EQ(-1, s.BigEndian(3, 3));
  EXPECT_EQ(-1, s.BigEndian(0, 5));
  EXPECT_FALSE((FileMapper::Span{nullptr, 0}).Has(0, 0));
}

}  // namespace
