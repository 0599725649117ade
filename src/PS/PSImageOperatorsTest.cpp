// The image operators on the null class: operand and dictionary forms, the
// checks and their order, the sources read exactly as far as the image
// needs, colorimage's components and versions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IO.h"
#include "PSGraphics.h"
#include "PSGraphicsState.h"
#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "PSTestRoot.h"

namespace {

using namespace PSPrelude;

struct Row {
  const char *program;
  const char *stack;
  const char *words;  // the class's word calls, one line each
};

// Runs each row on a fresh instance of the version, its null class's
// transcript recorded.  withState gives the null handle a graphics state
// record, whose gray transfer table another decode pair is folded into.
void RunRows(REAL version, const std::vector<Row> &rows, bool withState = false) {
  for (const Row &r : rows) {
    IO::STREAM t = IO::ROS();
    Root root = PSTest::NewInstance(nullptr, version);
    auto *h = static_cast<PG::Graphics>(root->gh);
    if (withState) h->state = GS::CreateGState(nullptr, {nullptr, nullptr});
    PG::SetNullTranscript(h, t);
    EXPECT_EQ(r.stack, PSTest::Run(root, r.program)) << r.program;
    EXPECT_EQ(r.words, PSTest::S(IO::RopeFromROS(t))) << r.program;
  }
}

const char *const kM = " [1 0 0 1 0 0] ";

TEST(PSImageOperators, OperandAndDictionaryForms) {
  std::string m = kM;
  std::string img = "<< /ImageType 1 /Width 8 /Height 2 /BitsPerComponent 1 /ImageMatrix" + m;
  std::string mask = "<< /ImageType 1 /Width 8 /Height 2 /ImageMatrix" + m;
  std::vector<std::string> keep;  // the programs' texts live through the rows
  auto P = [&](const std::string &s) { return keep.emplace_back(s).c_str(); };
  keep.reserve(64);
  RunRows(47.0f, {
      {P("8 2 1" + m + "<ffff> image"), "", "Image 8 2 1 [1 0 0 1 0 0] stream\n"},
      {P("1 1 24" + m + "<ffffff> image"), "", "Image 1 1 24 [1 0 0 1 0 0] stream\n"},
      {P("1 1 3" + m + "<ff> image"), "error: rangecheck", ""},
      {P("1 1 8.0" + m + "<ff> image"), "error: typecheck", ""},
      {P(img + "/Decode [0 1] /DataSource <ffff> >> image"), "", "Image 8 2 1 [1 0 0 1 0 0] stream\n"},
      {P(img + "/Decode [0 1] >> image"), "error: typecheck", ""},
      {"<< /ImageType 2 >> image", "error: rangecheck", ""},
      {P(img + "/Decode [0] /DataSource <ffff> >> image"), "error: rangecheck", ""},
      // Another decode pair needs a state record's gray table: the null
      // handle alone has none.
      {P(img + "/Decode [0.2 0.8] /DataSource <ffff> >> image"), "error: unimplemented", ""},
      {P(mask + "/Decode [1 0] /DataSource <ffff> >> imagemask"), "", "ImageMask 8 2 TRUE [1 0 0 1 0 0] stream\n"},
      {P(mask + "/Decode [0 1] /DataSource <ffff> >> imagemask"), "", "ImageMask 8 2 FALSE [1 0 0 1 0 0] stream\n"},
      {P(mask + "/Decode [0 0.5] /DataSource <ffff> >> imagemask"), "error: typecheck", ""},
      {P(mask + "/Decode [0 2] /DataSource <ffff> >> imagemask"), "error: unimplemented", ""},
      {P("8 2 1" + m + "<ffff> imagemask"), "error: typecheck", ""},
      {P("8 2 true [1 0 0] <ffff> imagemask"), "error: rangecheck", ""},
      {P("8 2 true" + m + "5 imagemask"), "error: typecheck", ""},
  });
  // With a state record another decode pair paints through its table.
  RunRows(47.0f, {
      {P(img + "/Decode [1 0] /DataSource <ffff> >> image"), "", "Image 8 2 1 [1 0 0 1 0 0] stream\n"},
      {P(img + "/Decode [0.2 0.8] /DataSource <ffff> >> image"), "", "Image 8 2 1 [1 0 0 1 0 0] stream\n"},
  }, true);
}

// The gray table while a decode image runs, and after it.
std::vector<REAL> during;
void Snap(Root root) {
  const REAL *t = static_cast<PG::Graphics>(root->gh)->state->grayTransfer;
  during.assign(t, t + 256);
}

TEST(PSImageOperators, DecodeFoldsIntoTheGrayTransferTable) {
  Root root = PSTest::NewInstance(nullptr);
  auto *h = static_cast<PG::Graphics>(root->gh);
  h->state = GS::CreateGState(nullptr, {nullptr, nullptr});
  PSInterpreter::RegisterOperator(root, PSInterpreter::TextFromChars("snap"), ZM::ProcOf<&Snap>());
  // A table that is not its own reverse: entry i holds (i / 255)^2.
  REAL *table = h->state->grayTransfer;
  std::vector<REAL> before(256);
  for (INT i = 0; i < 256; i++) before[i] = table[i] = static_cast<REAL>(i * i) / 65025.0f;
  std::string img = "<< /ImageType 1 /Width 8 /Height 1 /BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0] ";
  struct Case {
    const char *decode, *source, *stack;
    std::vector<std::pair<INT, INT>> taken;  // entry i holds the saved entry j
  } cases[] = {
      {"[1 0]", "{ snap <0102030405060708> }", "", {{0, 255}, {1, 254}, {128, 127}, {255, 0}}},
      {"[0.2 0.8]", "{ snap <0102030405060708> }", "", {{0, 51}, {128, 128}, {255, 204}}},
      {"[0 0.5]", "{ snap <0102030405060708> }", "", {{0, 0}, {1, 1}, {2, 1}, {255, 128}}},
      {"[-1 2]", "{ snap <0102030405060708> }", "", {{0, 0}, {85, 0}, {86, 3}, {170, 255}, {255, 255}}},
      // An error of the data procedure inside the image.
      {"[1 0]", "{ snap nosuchname }", "error: undefined", {{0, 255}, {255, 0}}},
  };
  for (const Case &c : cases) {
    during.clear();
    EXPECT_EQ(c.stack, PSTest::Run(root, img + "/Decode " + c.decode + " /DataSource " + c.source + " >> image"))
        << c.decode;
    ASSERT_EQ(256u, during.size()) << c.decode;
    for (auto [i, j] : c.taken) EXPECT_EQ(before[j], during[i]) << c.decode << " entry " << i;
    EXPECT_EQ(table, h->state->grayTransfer);
    EXPECT_EQ(before, std::vector<REAL>(table, table + 256)) << c.decode << " " << c.source;
  }
}

TEST(PSImageOperators, SourcesAreReadAsFarAsTheImageNeeds) {
  std::string m = kM;
  std::vector<std::string> keep;
  keep.reserve(16);
  auto P = [&](const std::string &s) { return keep.emplace_back(s).c_str(); };
  RunRows(47.0f, {
      // 8 x 3 of one bit: three bytes, one a call.
      {P("/n 0 def 8 3 true" + m + "{ /n n 1 add def <ff> } imagemask n"), "3",
       "ImageMask 8 3 TRUE [1 0 0 1 0 0] stream\n"},
      // A negative size is rangecheck before the source is touched.
      {P("/n 0 def -1 3 true" + m + "{ /n n 1 add def <ff> } imagemask"), "error: rangecheck", ""},
      // The operands are back on the stack after the error; n is still 0.
      {P("/n 0 def { -1 3 8" + m + "{ /n n 1 add def <ff> } image } stopped pop n"),
       "-1 3 8 [ 1 0 0 1 0 0 ] { /n n 1 add def (\\377) } 0", ""},
      // An error of the data procedure goes on out of the operator.
      {P("8 1 8" + m + "{ 1 0 idiv } image"), "error: undefinedresult", "Image 8 1 8 [1 0 0 1 0 0] stream\n"},
  });
}

TEST(PSImageOperators, ColorImage) {
  std::string m = kM;
  std::vector<std::string> keep;
  keep.reserve(16);
  auto P = [&](const std::string &s) { return keep.emplace_back(s).c_str(); };
  RunRows(47.0f, {
      {P("2 1 8" + m + "<ffff> false 1 colorimage count"), "0", "Image 2 1 8 [1 0 0 1 0 0] stream\n"},
      {P("2 1 8" + m + "<ffff> false 2 colorimage"), "error: rangecheck", ""},
      {P("2 1 8" + m + "<ffffff> false 3 colorimage"), "", "ColorImageRGB 2 1 8 [1 0 0 1 0 0] stream\n"},
      {P("2 1 24" + m + "<ffffff> false 3 colorimage"), "error: rangecheck", ""},
      // Four sources interleaved: each gives its component of every pixel.
      {P("/c [0 0 0 0] def 2 1 8" + m +
         "{ c 0 c 0 get 1 add put <0102> } { c 1 c 1 get 1 add put <0304> } "
         "{ c 2 c 2 get 1 add put <0506> } { c 3 c 3 get 1 add put <0708> } true 4 colorimage c aload pop"),
       "1 1 1 1", "ColorImageCMYK 2 1 8 [1 0 0 1 0 0] stream\n"},
      {P("2 1 8" + m + "<ffff> <ffff> true 3 colorimage"), "error: typecheck", ""},
  });
  RunRows(49.1f, {{P("1 1 24" + m + "<ffffff> false 3 colorimage"), "", "ColorImageRGB 1 1 24 [1 0 0 1 0 0] stream\n"}});
  // At version 0.0 a colorimage source must be a procedure.
  RunRows(0.0f, {
      {P("1 1 8" + m + "<ffffff> false 3 colorimage"), "error: typecheck", ""},
      {P("1 1 8" + m + "{ <ffffff> } false 3 colorimage"), "", "ColorImageRGB 1 1 8 [1 0 0 1 0 0] stream\n"},
  });
}

}  // namespace
