// Pixel arrays from encodings: PixelArrayFromEncoding of the data of each
// compressed sequence type gives the pixel array that a master of the test
// fixtures gives for the same sequence (caught at the context it is drawn
// on); a type without a procedure is Imager.Error 42; a decompression
// accelerator, once registered, is what the decoders and
// PixelArrayFromEncoding take.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "IPImager.h"
#include "IPTestSupport.h"
#include "ImagerContextTestSupport.h"
#include "ImagerPixelArray.h"
#include "ImagerSample.h"
#include "InterpressInterpreter.h"

using namespace IPTest;
using namespace IPInterpreter;
using ImagerPixelArray::PixelArray;

namespace {

PixelArray caught;
void CatchMask(Imager::Context, PixelArray pa) { caught = pa; }
void CatchColor(Imager::Context, PixelArray pa, ImagerTransformation::Transformation, ImagerColor::ColorOperator) {
  caught = pa;
}

// A context that keeps the pixel array a page masks or colours with.
Imager::Context CatchingContext() {
  Imager::ClassRep k = ctxtest::Recording();
  ImagerState::FillClass(&k);
  k.MaskPixel = &CatchMask;
  k.SetSampledColor = &CatchColor;
  return ctxtest::NewContext(Imager::CreateClass(&k, ctxtest::A("PixelCatching")));
}

struct Fixture {
  InterpressInterpreter::Master master;
  std::vector<std::pair<CARD, std::string>> sequences;  // type and data of each page's sequence
};

Fixture Encodings() {
  std::ifstream f(std::string(FIXTURES) + "/ip/encodings.ipsrc");
  std::stringstream text;
  text << f.rdbuf();
  std::string src = text.str();
  for (char &c : src)
    if (c == '\n') c = ' ';
  Fixture fx;
  std::regex seq("#([0-9]+)<([0-9a-f]+)>");
  for (auto it = std::sregex_iterator(src.begin(), src.end(), seq); it != std::sregex_iterator(); ++it) {
    std::string hex = (*it)[2], bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    fx.sequences.emplace_back(static_cast<CARD>(std::stoul((*it)[1])), bytes);
  }
  auto quiet = [](ErrorLevel, ImagerError::ErrorCode, ROPE, Atom::PropList) {};
  fx.master = InterpressInterpreter::FromRope(Flat(Asm(src)), LogProc(quiet), nullptr, nullptr, nullptr);
  return fx;
}

// The pixel array page gives when it is drawn.
PixelArray FromPage(const Fixture &fx, INT page) {
  caught = nullptr;
  auto quiet = [](ErrorLevel, ImagerError::ErrorCode, ROPE, Atom::PropList) {};
  InterpressInterpreter::DoPage(fx.master, page, CatchingContext(), LogProc(quiet), 1);
  return caught;
}

// Size, class, maxima and every sample of layer 0 (or the Imager error
// code reading them raises).
std::string Describe(PixelArray pa) {
  if (pa == nullptr) return "NIL";
  std::string d = Str(Atom::GetPName(ImagerPixelArray::GetClass(pa))) + " " + std::to_string(pa->sSize) + "x" +
                  std::to_string(pa->fSize) + "x" + std::to_string(pa->samplesPerPixel);
  for (INT i = 0; i < pa->samplesPerPixel; ++i) d += " max " + std::to_string(ImagerPixelArray::MaxSampleValue(pa, i));
  INT code = ctxtest::ErrorCode([&] {
    ImagerSample::SampleBuffer b = ImagerSample::NewSamples(pa->fSize);
    std::string samples = " :";
    for (INT s = 0; s < pa->sSize; ++s) {
      ImagerPixelArray::GetSamples(pa, 0, s, 0, b, 0, pa->fSize);
      for (INT f = 0; f < pa->fSize; ++f) samples += " " + std::to_string(b->samples[f]);
    }
    d += samples;
  });
  if (code >= 0) d += " error " + std::to_string(code);
  return d;
}

struct Args {
  CARD x, y, spp, max;
};
// The MAKEPIXELARRAY arguments of the fixture's pages, in order.
const Args kPages[] = {{3, 5, 1, 15}, {10, 32, 1, 1}, {10, 32, 1, 1}, {10, 32, 1, 1}};

PixelArray FromEncoding(const Fixture &fx, INT page) {
  const auto &[type, data] = fx.sequences[page - 1];
  const Args &a = kPages[page - 1];
  return IPImager::PixelArrayFromEncoding(type, Flat(data), a.x, a.y, a.spp, nullptr, a.max, false, nullptr);
}

TEST(IPPixelEncodings, EachEncodingAsTheMasterGivesIt) {
  Fixture fx = Encodings();
  ASSERT_NE(fx.master, nullptr);
  ASSERT_EQ(fx.master->pages, 4);
  ASSERT_EQ(fx.sequences.size(), 4u);
  const char *kinds[] = {"PackedPixel 3x5x1 max 15 : 1 2 3 4 5 15 0 7 8 9 10 11 12 13 14",
                         "ZenthCompressed 10x32x1 max 1 :", "ZenthAdaptive 10x32x1 max 1 error 102",
                         "ZenthCCITT4 10x32x1 max 1 :"};
  std::vector<std::string> got;
  for (INT page = 1; page <= 4; ++page) {
    SCOPED_TRACE("sequence type " + std::to_string(fx.sequences[page - 1].first));
    std::string master = Describe(FromPage(fx, page));
    EXPECT_EQ(Describe(FromEncoding(fx, page)), master);
    EXPECT_EQ(master.rfind(kinds[page - 1], 0), 0u) << master;
    got.push_back(master);
  }
  // The compressed and the CCITT-4 sequence code one picture (the latter
  // coded by libtiff).
  EXPECT_EQ(got[1].substr(got[1].find(':')), got[3].substr(got[3].find(':')));
}

TEST(IPPixelEncodings, UnknownSequenceTypes) {
  for (CARD type : {0u, 7u, 11u, 31u}) {
    std::string text;
    Atom::PropList props = nullptr;
    INT code = -1;
    ZM::Catch([&] { IPImager::PixelArrayFromEncoding(type, Flat("ab"), 1, 1, 1, nullptr, 1, false, nullptr); },
              [&](const ZM::Raised &r) {
                const ImagerError::ErrorDesc *e = r.ArgsOf(ImagerError::Error);
                if (e == nullptr) return ZM::Reject();
                code = static_cast<INT>(e->code);
                text = Str(e->explanation);
                props = e->props;
                return ZM::UnwindWith(0);
              });
    EXPECT_EQ(code, 42) << type;
    EXPECT_EQ(text, "invalid or unknown compressed sequence type");
    REF t = Atom::GetPropFromList(props, Atom::MakeAtom(Rope::FromCString("sequenceType")));
    ASSERT_TRUE(ZM::IsType<INT>(t)) << type;
    EXPECT_EQ(*static_cast<INT *>(t), static_cast<INT>(type));
    EXPECT_EQ(IPImager::MakeFastPixelArray(type, Flat("ab"), 1, 1, nullptr), nullptr);
  }
  // Sequence types are 0 .. 31.
  EXPECT_TRUE(ZM::Catches(RuntimeError::BoundsFault, [] { IPImager::RegisterDecompressionAccelerator(32, nullptr); }));
  EXPECT_TRUE(ZM::Catches(RuntimeError::BoundsFault, [] {
    IPImager::PixelArrayFromEncoding(32, Flat("ab"), 1, 1, 1, nullptr, 1, false, nullptr);
  }));
}

// The test accelerator: a pixel array of sSize x fSize samples, sample (s,
// f) = 1 on the diagonal, over a plain vector; it notes what it was asked.
std::string asked;
PixelArray Diagonal(CARD type, ROPE encoding, INT sSize, INT fSize, ImagerTransformation::Transformation) {
  asked += std::to_string(type) + " " + std::to_string(Rope::Size(encoding)) + " " + std::to_string(sSize) + "x" +
           std::to_string(fSize) + ";";
  Array a = NewArray(0, sSize * fSize);
  for (INT i = 0; i < sSize * fSize; ++i) a->elements[i] = Any::Of(Number::Int(i / fSize == i % fSize ? 1 : 0));
  return IPImager::MakePixelArray(CARD(sSize), CARD(fSize), 1, nullptr, 1, false, nullptr, VectorFromArray(a));
}

// Registered for the compressed, adaptive and CCITT-4 types, the
// accelerator's pixel array is what the master and PixelArrayFromEncoding
// give, and the adaptive vector's elements are read from it.
TEST(IPPixelEncodings, AnAcceleratorIsTakenWhenRegistered) {
  const CARD types[] = {10, 12, 13};
  for (CARD t : types) IPImager::RegisterDecompressionAccelerator(t, ZM::ProcOf<&Diagonal>());
  ZM::Cleanup drop([&] {
    for (CARD t : types) IPImager::RegisterDecompressionAccelerator(t, nullptr);
  });
  Fixture fx = Encodings();
  ASSERT_NE(fx.master, nullptr);
  std::string diagonal = "Interpress 10x32x1 max 1 :";
  for (INT s = 0; s < 10; ++s)
    for (INT f = 0; f < 32; ++f) diagonal += s == f ? " 1" : " 0";
  for (INT page = 2; page <= 4; ++page) {
    const auto &[type, data] = fx.sequences[page - 1];
    SCOPED_TRACE("sequence type " + std::to_string(type));
    asked.clear();
    EXPECT_EQ(Describe(FromPage(fx, page)), diagonal);
    EXPECT_EQ(Describe(FromEncoding(fx, page)), diagonal);
    std::string once = std::to_string(type) + " " + std::to_string(data.size()) + " 10x32;";
    EXPECT_EQ(asked, once + once);
  }
  // The elements of an adaptive vector.
  Vector v = IPInterpreter::FindSequenceDecompressor(12)(Flat(fx.sequences[2].second));
  EXPECT_EQ(GetInteger(v, 0), 1);
  EXPECT_EQ(GetInteger(v, 33), 1);
  EXPECT_EQ(GetInteger(v, 34), 0);
  // Taken out again, the decoders make their own.
  for (CARD t : types) IPImager::RegisterDecompressionAccelerator(t, nullptr);
  EXPECT_EQ(Describe(FromPage(fx, 4)).rfind("ZenthCCITT4 10x32x1", 0), 0u);
}

}  // namespace
