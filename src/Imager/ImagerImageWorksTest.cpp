// Images through a test device whose MaskBoxes point-samples the current
// sampled colour into one 8-bit map per separation: a ppmpat picture drawn
// from a pixel map, an interleaved map and streams (one band and many
// overlapping bands) reproduces its samples, and at scale 2 and a quarter
// turn equals pamscale -nomix and pamflip -cw; the padded classes, cut
// streams, shapes that are refused, and the band arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <cstdio>
#include <string>
#include <vector>

#include "ImagerColor.h"
#include "ImagerImageWorks.h"
#include "ProcessProps.h"
#include "RuntimeError.h"
#include "ZMMonitor.h"

namespace T = ImagerTransformation;
namespace IW = ImagerImageWorks;
namespace IP = ImagerImageWorksPrivate;
using namespace ImagerDevice;

namespace {

// An RGB picture of 8-bit samples, used both as the source of a draw and as the expected result.
struct Picture {
  INT rows = 0, cols = 0;
  std::vector<uint8_t> rgb;  // rows x cols x 3
  uint8_t At(INT r, INT c, INT i) const { return rgb[(size_t(r) * cols + c) * 3 + i]; }
};

// Runs a shell command and reads the binary PPM it prints. When the command cannot run or prints
// something else, rgb stays empty; the tests assert the row count before they use the samples.
Picture Netpbm(const std::string &command) {
  Picture p;
  FILE *f = popen(command.c_str(), "r");
  if (f == nullptr) return p;
  int maxval = 0;
  if (std::fscanf(f, "P6 %d %d %d", &p.cols, &p.rows, &maxval) == 3 && maxval == 255) {
    // Exactly one whitespace byte separates the header from the samples. Left unread, it would
    // shift all of them by one byte.
    std::fgetc(f);
    p.rgb.resize(size_t(p.rows) * p.cols * 3);
    if (std::fread(p.rgb.data(), 1, p.rgb.size(), f) != p.rgb.size()) p.rgb.clear();
  }
  pclose(f);
  return p;
}

// The fixed seed matters: the tests run this command once for the source and again in a pipe for
// the expected picture, and the two must agree.
const char *kPicture = "ppmpat -poles -randomseed=3 600 400";

// ------------------------------------------------------------ the test device

SampleMap layers[3];
// What the device last saw, kept in globals because the class procedures receive no other state.
// MakeImageDevice resets these together with the layers, so only the device made last can be
// examined.
ImagerColor::Color current = nullptr;
Transformation currentViewToDevice = nullptr;
ImagerPixelArray::PixelArray lastArray = nullptr;
INT draws = 0;

// Only records the arguments; the painting happens in MaskBoxes. After a draw current should
// therefore be the module's black.
void SetColor(Device, REF color, Transformation viewToDevice) {
  current = static_cast<ImagerColor::Color>(color);
  currentViewToDevice = viewToDevice;
}

// Walks backwards from each device pixel to the array sample under its centre, which gives exact
// copies with no mixing of neighbours. Colours that are not sampled are ignored and not counted in
// draws.
void MaskBoxes(Device, SFBox, BoxGenerator boxes) {
  if (current == nullptr || current->tag != ImagerColor::ColorTag::sampled) return;
  auto *sc = static_cast<ImagerColor::SampledColor>(current);
  ImagerPixelArray::PixelArray pa = sc->pa;
  lastArray = pa;
  ++draws;
  // t leads from array indices to image, view and device coordinates, so its inverse turns a
  // device pixel into an array index.
  T::Transformation t = T::Cat(pa->m, sc->um, currentViewToDevice);
  boxes([&](SFBox b) {
    for (INT s = b.min.s; s < b.max.s; ++s)
      for (INT f = b.min.f; f < b.max.f; ++f) {
        const VEC a = T::InverseTransform(t, {REAL(s) + 0.5f, REAL(f) + 0.5f});
        const INT as = INT(std::floor(a.x)), af = INT(std::floor(a.y));
        // Pixels that fall outside the array keep what the layer held before.
        if (as < 0 || af < 0 || as >= pa->sSize || af >= pa->fSize) continue;
        for (INT i = 0; i < pa->samplesPerPixel && i < 3; ++i)
          ImagerSample::Put(layers[i], {s, f}, ImagerPixelArray::Get(pa, i, as, af));
      }
  });
  T::Destroy(t);
}

// Opens the clipper to the whole device and gives it fresh, cleared layers. Pixels that no draw
// touches therefore read as 0, which the cut-stream test depends on.
Device MakeImageDevice(INT sSize, INT fSize, Atom::PropList props = nullptr, INT bits = 8) {
  DeviceClass c = ZM::New<DeviceClassRep>();
  c->SetColor = ZM::ProcOf<&SetColor>();
  c->MaskBoxes = ZM::ProcOf<&MaskBoxes>();
  DeviceParm parm = MakeDeviceParm(c, sSize, fSize, 9, {72, 72}, 1, nullptr, nullptr, props);
  Device d = MakeDevice(c, parm, nullptr, nullptr);
  const SFBox all{{0, 0}, {sSize, fSize}};
  d->clipper->clipBox = all;
  d->clipper->clipMask = ImagerManhattan::CreateFromBox(all);
  for (SampleMap &l : layers) {
    l = ImagerSample::NewSampleMap(all, bits);
    ImagerSample::Clear(l);  // new storage need not be zero
  }
  current = nullptr;
  lastArray = nullptr;
  draws = 0;
  return d;
}

// Rows of the device that differ from the picture (shift: samples >> shift).
INT DifferingRows(const Picture &want, INT rows, INT shift = 0) {
  INT bad = 0;
  for (INT r = 0; r < rows; ++r) {
    BOOL same = true;
    for (INT c = 0; c < want.cols && same; ++c)
      for (INT i = 0; i < 3; ++i)
        if (ImagerSample::Get(layers[i], {r, c}) != ImagerSample::Word(want.At(r, c, i) >> shift))
          same = false;
    bad += !same;
  }
  return bad;
}

// ------------------------------------------------------------ in-memory streams

struct Bytes {
  INT size, pos;
  char *data;  // untraced block
  static constexpr const char *kTypeString = "ImagerImageWorksTest.Bytes";
};

// Returns fewer bytes than asked for near the end and 0 at the end, where BytesGetChar raises
// EndOfStream instead.
INT BytesGetBlock(IO::STREAM self, IO::UnsafeBlock block) {
  Bytes *b = static_cast<Bytes *>(self->streamData);
  const INT n = std::min(block.count, b->size - b->pos);
  std::memcpy(block.base + block.startIndex, b->data + b->pos, size_t(n));
  b->pos += n;
  return n;
}
CHAR BytesGetChar(IO::STREAM self) {
  Bytes *b = static_cast<Bytes *>(self->streamData);
  if (b->pos >= b->size) ZM::Raise(IO::EndOfStream, IO::StreamArgs{self});
  return b->data[b->pos++];
}
BOOL BytesEndOf(IO::STREAM self) {
  Bytes *b = static_cast<Bytes *>(self->streamData);
  return b->pos >= b->size;
}

IO::StreamProcs bytesProcs;
void MakeBytesProcs() {
  bytesProcs = IO::CreateStreamProcs({.variety = IO::StreamVariety::input,
                                      .getChar = &BytesGetChar,
                                      .unsafeGetBlock = &BytesGetBlock,
                                      .endOf = &BytesEndOf});
}
ZM::LazyStart bytesStart{&MakeBytesProcs};
// Copies the bytes, so the vector may go away. A limit below the vector's size makes a stream that
// ends early.
IO::STREAM StreamOf(const std::vector<uint8_t> &v, size_t limit = SIZE_MAX) {
  bytesStart.Ensure();
  IO::StreamProcs procs = bytesProcs;
  Bytes *b = ZM::New<Bytes>();
  b->size = INT(std::min(v.size(), limit));
  // The extra byte keeps the size above zero for an empty vector.
  b->data = static_cast<char *>(ZM_NewUntracedObject(v.size() + 1, ZM::TypeOf<Bytes>()));
  if (!v.empty()) std::memcpy(b->data, v.data(), v.size());
  return IO::CreateStream(procs, b);
}

// (An initializer list's array is on the stack, where the collector looks;
// a std::vector's is not.)
List::LIST ListOf(std::initializer_list<IO::STREAM> s) {
  List::LIST l = nullptr;
  // Cons adds at the front, so walking from the end keeps the streams in the order given, which is
  // the order of the separations.
  for (auto i = s.end(); i != s.begin();) l = List::Cons(*--i, l);
  return l;
}

// One byte per sample, line after line, with no padding; lines of whole bytes already meet the mod
// of 8 that the tests pass.
std::vector<uint8_t> Separation(const Picture &p, INT i, INT shift = 0) {
  std::vector<uint8_t> v;
  for (INT r = 0; r < p.rows; ++r)
    for (INT c = 0; c < p.cols; ++c) v.push_back(uint8_t(p.At(r, c, i) >> shift));
  return v;
}

// Packed 4-bit samples, pixel by pixel, each line padded to a byte.
std::vector<uint8_t> Interleaved4(const Picture &p) {
  std::vector<uint8_t> v;
  for (INT r = 0; r < p.rows; ++r) {
    std::vector<uint8_t> nib;
    for (INT c = 0; c < p.cols; ++c)
      for (INT i = 0; i < 3; ++i) nib.push_back(uint8_t(p.At(r, c, i) >> 4));
    // A line with an odd number of samples gets a zero nibble. The 600-pixel picture has 1800
    // samples per line and so needs none.
    if (nib.size() % 2) nib.push_back(0);
    // The earlier sample goes into the high half: 0xA followed by 0xB becomes 0xAB.
    for (size_t k = 0; k < nib.size(); k += 2) v.push_back(uint8_t(nib[k] << 4 | nib[k + 1]));
  }
  return v;
}

// An origin other than (0, 0) makes MakeBufferedPixelArray re-index the layers.
ImagerPixel::PixelMap PixelMapOf(const Picture &p, SFVec origin = {0, 0}) {
  SampleMap m[3];
  for (INT i = 0; i < 3; ++i) {
    m[i] = ImagerSample::NewSampleMap({origin, {origin.s + p.rows, origin.f + p.cols}}, 8);
    for (INT r = 0; r < p.rows; ++r)
      for (INT c = 0; c < p.cols; ++c) ImagerSample::Put(m[i], {origin.s + r, origin.f + c}, p.At(r, c, i));
  }
  return ImagerPixel::MakePixelMap(m[0], m[1], m[2]);
}

// The map is three times as wide as the picture, since its f counts samples: pixel c has its
// separations at 3c, 3c + 1 and 3c + 2.
SampleMap InterleavedMapOf(const Picture &p) {
  SampleMap m = ImagerSample::NewSampleMap({{0, 0}, {p.rows, 3 * p.cols}}, 8);
  for (INT r = 0; r < p.rows; ++r)
    for (INT c = 0; c < 3 * p.cols; ++c) ImagerSample::Put(m, {r, c}, p.rgb[size_t(r) * 3 * p.cols + c]);
  return m;
}

// Every route of one picture under m onto a device of the given size.
void ExpectAllRoutes(const Picture &source, const Picture &want, Transformation m, INT sSize,
                     INT fSize) {
  const SFBox box{{0, 0}, {source.rows, source.cols}};
  // bandSize is the switch value during the draw: 256 takes the picture in one band or few, 1
  // forces many overlapping bands.
  struct Route {
    const char *name;
    INT bandSize;
    std::function<void(Device)> draw;
  };
  const std::vector<Route> routes = {
      {"buffered", 256, [&](Device d) { IW::DrawBufferedImage(d, PixelMapOf(source), box, nullptr, m, nullptr); }},
      {"interleaved", 256,
       [&](Device d) { IW::DrawInterleavedImage(d, InterleavedMapOf(source), 3, box, nullptr, m, nullptr); }},
      {"streams", 256,
       [&](Device d) {
         IW::StreamImage(d, source.rows, source.cols, 8, 3, 8, m, nullptr, nullptr,
                         ListOf({StreamOf(Separation(source, 0)), StreamOf(Separation(source, 1)),
                                 StreamOf(Separation(source, 2))}));
       }},
      {"streams, many bands", 1,
       [&](Device d) {
         IW::StreamImage(d, source.rows, source.cols, 8, 3, 8, m, nullptr, nullptr,
                         ListOf({StreamOf(Separation(source, 0)), StreamOf(Separation(source, 1)),
                                 StreamOf(Separation(source, 2))}));
       }},
      {"interleaved stream", 256,
       [&](Device d) {
         IW::StreamImage(d, source.rows, source.cols, 8, 3, 8, m, nullptr, nullptr, ListOf({StreamOf(source.rgb)}));
       }},
      {"interleaved stream, many bands", 1,
       [&](Device d) {
         IW::StreamImage(d, source.rows, source.cols, 8, 3, 8, m, nullptr, nullptr, ListOf({StreamOf(source.rgb)}));
       }},
  };
  for (const Route &r : routes) {
    *IP::switches.bandSize = r.bandSize;
    // A new device for each route clears the layers, so a route cannot pass on the pixels its
    // predecessor drew.
    Device d = MakeImageDevice(sSize, fSize);
    r.draw(d);
    *IP::switches.bandSize = 256;
    EXPECT_EQ(DifferingRows(want, want.rows), 0) << r.name;
    EXPECT_EQ(current, IP::Black()) << r.name;  // left black after the draw
    // Shows that the small switch value really split the image. Without this check a single band
    // would pass the picture comparison too.
    if (r.bandSize == 1) {
      EXPECT_GT(draws, 10) << r.name;
    }
  }
}

TEST(ImageWorks, APictureDrawsExactlyByEveryRoute) {
  const Picture p = Netpbm(kPicture);
  ASSERT_EQ(p.rows, 400);
  ASSERT_EQ(p.cols, 600);
  ExpectAllRoutes(p, p, T::Scale(1.0f), 400, 600);
}

TEST(ImageWorks, ScaleTwoEqualsPamscale) {
  const Picture p = Netpbm(kPicture);
  const Picture want = Netpbm(std::string(kPicture) + " | pamscale -nomix 2");
  ASSERT_EQ(want.rows, 800);
  ExpectAllRoutes(p, want, T::Scale(2.0f), 800, 1200);
}

TEST(ImageWorks, AQuarterTurnEqualsPamflip) {
  const Picture p = Netpbm(kPicture);
  const Picture want = Netpbm(std::string(kPicture) + " | pamflip -cw");
  ASSERT_EQ(want.rows, 600);
  // Image line s becomes device column 400 - s, sample f device line f.
  ExpectAllRoutes(p, want, T::Create(0, 1, 0, -1, 0, 400), 600, 400);
}

TEST(ImageWorks, FourBitInterleavedStreamTakesTheOlderPath) {
  const Picture p = Netpbm(kPicture);
  for (INT bandSize : {256, 1}) {
    *IP::switches.bandSize = bandSize;
    MakeImageDevice(400, 600);
    Device d = MakeImageDevice(400, 600);
    IW::StreamImage(d, p.rows, p.cols, 4, 3, 8, T::Scale(1.0f), nullptr, nullptr,
                    ListOf({StreamOf(Interleaved4(p))}));
    *IP::switches.bandSize = 256;
    // The stream carries only the upper four bits of each sample, so the picture is shifted by 4
    // before it is compared.
    EXPECT_EQ(DifferingRows(p, p.rows, 4), 0) << bandSize;
  }
}

TEST(ImageWorks, AStreamCutMidBandRepeatsItsLastCompleteLine) {
  const Picture p = Netpbm(kPicture);
  *IP::switches.bandSize = 1;  // bands of 6 lines
  Device d = MakeImageDevice(400, 600);
  // 100 whole lines and half of the next one, in each of the three streams.
  const size_t cut = 100 * 600 + 300;
  IW::StreamImage(d, p.rows, p.cols, 8, 3, 8, T::Scale(1.0f), nullptr, nullptr,
                  ListOf({StreamOf(Separation(p, 0), cut), StreamOf(Separation(p, 1), cut),
                          StreamOf(Separation(p, 2), cut)}));
  *IP::switches.bandSize = 256;
  Picture top = p;
  top.rows = 100;
  EXPECT_EQ(DifferingRows(top, 100), 0);
  // The half line is not drawn, so it still has the zeros that MakeImageDevice stored.
  for (INT c = 0; c < 600; ++c) ASSERT_EQ(ImagerSample::Get(layers[0], {100, c}), 0u);
  // The last band's array holds line 99 in its margin below.
  ASSERT_NE(lastArray, nullptr);
  const INT below = lastArray->sSize - 1;
  // The array's shift is minus its margin, so the negated shift is the number of margin samples
  // before image sample 0.
  const INT pad = INT(-lastArray->m->f);
  for (INT c = 0; c < 600; c += 37)
    EXPECT_EQ(ImagerPixelArray::Get(lastArray, 1, below, c + pad), p.At(99, c, 1));
}

// A device that takes over every band's maps it is offered (kept on a list
// in static storage, which the collector scans).
struct KeptRep {
  // A map taken from a band, with the placement and line count of its array, so that its samples
  // can be traced back to image lines after the draw.
  ImagerPixel::PixelMap map;
  ImagerTransformation::Transformation m;
  INT sSize;
  static constexpr const char *kTypeString = "ImagerImageWorksTest.KeptRep";
};
List::LIST kept = nullptr;
// Whether KeepingMaskBoxes takes the maps it is offered or leaves them with their owner.
BOOL keep = false;

void KeepingMaskBoxes(Device d, SFBox bounds, BoxGenerator boxes) {
  // Paints first, so the device's picture is complete whether or not the map is taken afterwards.
  MaskBoxes(d, bounds, boxes);
  auto *sc = static_cast<ImagerColor::SampledColor>(current);
  ImagerPixelArray::PixelArray pa = sc->pa;
  const Atom::ATOM owner = Atom::MakeAtom(Rope::FromCString("Owner"));
  auto *map = static_cast<ImagerPixel::PixelMap>(
      Atom::GetPropFromList(pa->propList, Atom::MakeAtom(Rope::FromCString("PixelMap"))));
  // A map is on offer only while its Owner property is "Transfer". Setting it to "Device" below
  // claims the map.
  if (keep && map != nullptr &&
      Atom::GetPropFromList(map->propList, owner) == Atom::MakeAtom(Rope::FromCString("Transfer"))) {
    map->propList = Atom::PutPropOnList(map->propList, owner, Atom::MakeAtom(Rope::FromCString("Device")));
    KeptRep *k = ZM::New<KeptRep>();
    k->map = map;
    k->m = pa->m;
    k->sSize = pa->sSize;
    kept = List::Cons(k, kept);
  }
}

TEST(ImageWorks, DevicesMayTakeOverTheBandMaps) {
  const Picture p = Netpbm(kPicture);
  // Runs once with a device that takes the maps and once with one that declines. The picture must
  // come out the same.
  for (BOOL take : {true, false}) {
    Atom::PropList props =
        Atom::PutPropOnList(nullptr, Atom::MakeAtom(Rope::FromCString("TransferOwner")), Atom::MakeAtom(Rope::FromCString("yes")));
    Device d = MakeImageDevice(400, 600, props);
    // The class record is copied before MaskBoxes is replaced, so the other procedures stay as
    // MakeDevice set them up.
    DeviceClass k = ZM::New<DeviceClassRep>();
    *k = *d->klass;
    k->MaskBoxes = ZM::ProcOf<&KeepingMaskBoxes>();
    d->klass = k;
    // Cleared for each pass, so that the second one can show that nothing was taken.
    kept = nullptr;
    keep = take;
    *IP::switches.bandSize = 1;
    IW::StreamImage(d, p.rows, p.cols, 8, 3, 8, T::Scale(1.0f), nullptr, nullptr,
                    ListOf({StreamOf(Separation(p, 0)), StreamOf(Separation(p, 1)), StreamOf(Separation(p, 2))}));
    *IP::switches.bandSize = 256;
    EXPECT_EQ(DifferingRows(p, p.rows), 0) << take;
    if (!take) {
      EXPECT_EQ(kept, nullptr);
      continue;
    }
    EXPECT_GT(List::Length(kept), 10);
    // Every map kept still holds its band: none was given back and reused.
    for (List::LIST l = kept; l != nullptr; l = l->rest) {
      const KeptRep &band = *static_cast<KeptRep *>(l->first);
      const INT first = INT(band.m->c);  // image line of map line 0
      for (INT l = 0; l < band.sSize; ++l) {
        const INT line = std::clamp(first + l, 0, p.rows - 1);
        for (INT c = 0; c < p.cols; c += 53)
          ASSERT_EQ(ImagerSample::Get(band.map->layers[2], {l, c - INT(band.m->f)}), p.At(line, c, 2))
              << first << " " << l;
      }
    }
  }
}

TEST(ImageWorks, TheReportsGoToTheProcessStdOut) {
  // A 4 x 3 picture, one separation, in one band: no overlap, and its map
  // holds two lines and two samples of each edge past its far edges (for
  // samples of one pixel).
  std::vector<uint8_t> samples{10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42};
  // Collects the report in memory. The property list installs it as StdOut for the duration of the
  // call inside, where GetDebug finds it.
  IO::STREAM out = IO::ROS();
  Device d = MakeImageDevice(4, 3);
  *IP::switches.reportBands = true;
  ProcessProps::AddPropList(Atom::PutPropOnList(nullptr, Atom::MakeAtom(Rope::FromCString("StdOut")), out), [&] {
    IW::StreamImage(d, 4, 3, 8, 1, 8, T::Scale(1.0f), nullptr, nullptr, ListOf({StreamOf(samples)}));
  });
  *IP::switches.reportBands = false;
  std::string text;
  ROPE r = IO::RopeFromROS(out);
  for (INT i = 0; i < Rope::Size(r); ++i) text.push_back(Rope::Fetch(r, i));
  EXPECT_EQ(text,
            "SeparationStreamImage\n  s: 4, f: 3, bypsl: 3, bps: 8, spp: 1, bs: 4, opS: 0, opF: 0,\n"
            "  rBox: [[0, 0], [8, 7]],\n  p2d: [1.0, 0.0, 0.0, 0.0, 1.0, 0.0]\n bySep\n ...\n"
            "StreamImage band, box: [[0, 0], [4, 3]], tbox: [[0, 0], [8, 7]]\n");
}

// Lines of b-bit samples, most significant bit first, each padded to a byte.
std::vector<uint8_t> Pack(INT rows, INT cols, INT b, Rope::ProcRef<CARD(INT, INT)> value) {
  std::vector<uint8_t> v;
  for (INT r = 0; r < rows; ++r) {
    std::vector<bool> bits;
    for (INT c = 0; c < cols; ++c)
      for (INT k = b - 1; k >= 0; --k) bits.push_back((value(r, c) >> k) & 1);
    while (bits.size() % 8) bits.push_back(false);
    for (size_t i = 0; i < bits.size(); i += 8) {
      uint8_t byte = 0;
      for (size_t k = 0; k < 8; ++k) byte = uint8_t(byte << 1 | bits[i + k]);
      v.push_back(byte);
    }
  }
  return v;
}

TEST(ImageWorks, DepthsThatDoNotFillAWordKeepTheirMargins) {
  // b is the bits per sample and n the number of separations, each sent on its own stream.
  struct Case {
    INT b, n, fSize;
  } cases[] = {{3, 1, 300}, {1, 3, 900}, {12, 2, 100}, {24, 1, 40}};
  const INT rows = 50;
  for (const Case &c : cases) {
    // Gives a function that computes separation i's sample at any place, so the same formula feeds
    // the streams and checks the result. The mask keeps the value within b bits.
    auto value = [&](INT i) {
      return [i, c](INT r, INT f) { return CARD((r * 7 + f * 13 + i * 5) & ((1u << c.b) - 1)); };
    };
    List::LIST streams = nullptr;
    // Built from the last separation to the first, because Cons puts each stream in front.
    for (INT i = c.n; i-- > 0;) streams = List::Cons(StreamOf(Pack(rows, c.fSize, c.b, value(i))), streams);
    *IP::switches.bandSize = 1;  // several bands, with margins
    // Layers of 32 bits, since samples of 12 and 24 bits would not fit the default 8.
    Device d = MakeImageDevice(rows, c.fSize, nullptr, 32);
    IW::StreamImage(d, rows, c.fSize, c.b, c.n, 8, T::Scale(1.0f), nullptr, nullptr, streams);
    *IP::switches.bandSize = 256;
    EXPECT_GT(draws, 1) << c.b;
    INT bad = 0;
    for (INT i = 0; i < c.n; ++i)
      for (INT r = 0; r < rows; ++r)
        for (INT f = 0; f < c.fSize; ++f) bad += ImagerSample::Get(layers[i], {r, f}) != value(i)(r, f);
    EXPECT_EQ(bad, 0) << c.b;
    // The last band's margins repeat the edge samples of each line.
    ASSERT_NE(lastArray, nullptr);
    const INT padF = INT(-lastArray->m->f), first = INT(lastArray->m->c);
    EXPECT_GT(padF, 0);
    for (INT l = 0; l < lastArray->sSize; ++l) {
      const INT r = std::clamp(first + l, 0, rows - 1);
      // Samples 0 to padF - 1 are the left margin. The right one starts at padF + fSize, just
      // after the last image sample.
      for (INT k = 0; k < padF; ++k) {
        EXPECT_EQ(ImagerPixelArray::Get(lastArray, 0, l, k), value(0)(r, 0)) << c.b << " " << l;
        EXPECT_EQ(ImagerPixelArray::Get(lastArray, 0, l, padF + c.fSize + k), value(0)(r, c.fSize - 1))
            << c.b << " " << l;
      }
    }
  }
}

TEST(ImageWorks, ClassDetails) {
  // An empty box draws nothing, sets no colour and makes no array.
  Device d = MakeImageDevice(10, 10);
  Picture p;
  p.rows = 2;
  p.cols = 2;
  p.rgb.assign(12, 7);
  // This box has no lines and the next one has no samples, so both ways of being empty are tried.
  IW::DrawBufferedImage(d, PixelMapOf(p), {{1, 1}, {1, 2}}, nullptr, T::Scale(1.0f), nullptr);
  IW::DrawInterleavedImage(d, InterleavedMapOf(p), 3, {{0, 0}, {2, 0}}, nullptr, T::Scale(1.0f), nullptr);
  // Not even black was set: the functions return before they reach the device.
  EXPECT_EQ(current, nullptr);
  // Largest samples by depth.
  SampleMap one = ImagerSample::NewSampleMap({{0, 0}, {2, 2}}, 1), wide = ImagerSample::NewSampleMap({{0, 0}, {2, 2}}, 32);
  // One bit gives 1, and 32 bits must give the full word instead of a shift past the word's width.
  EXPECT_EQ(ImagerPixelArray::MaxSampleValue(IP::MakeBufferedPixelArray(ImagerPixel::MakePixelMap(one), 2), 0), 1u);
  EXPECT_EQ(ImagerPixelArray::MaxSampleValue(IP::MakeBufferedPixelArray(ImagerPixel::MakePixelMap(wide), 2), 0),
            0xFFFFFFFFu);
  // A pixel-map array's copy is immutable and keeps its samples when the source changes.
  ImagerSample::Fill(one, one->box, 1);
  ImagerPixelArray::PixelArray local = IP::LocalPixelMap(ImagerPixel::MakePixelMap(one), {2, 2}, T::Scale(1.0f));
  EXPECT_FALSE(local->immutable);
  ImagerPixelArray::PixelArray copy = ImagerPixelArray::Copy(local);
  EXPECT_TRUE(copy->immutable);
  // Cleared only after the copy was made. The copy must still read 1, while the local array looks
  // at the map itself and reads 0.
  ImagerSample::Clear(one);
  EXPECT_EQ(ImagerPixelArray::Get(copy, 0, 1, 1), 1u);
  EXPECT_EQ(ImagerPixelArray::Get(local, 0, 1, 1), 0u);
}

TEST(ImageWorks, AlwaysPadGivesOneBandAnOverlap) {
  const Picture p = Netpbm(kPicture);
  // Both passes use the default switch value, under which the 400 lines make one band. Only
  // alwaysPad differs, and the report must then show an overlap of 2 instead of 0.
  for (BOOL pad : {false, true}) {
    *IP::switches.alwaysPad = pad;
    *IP::switches.reportCalls = true;
    IO::STREAM out = IO::ROS();
    Device d = MakeImageDevice(400, 600);
    ProcessProps::AddPropList(Atom::PutPropOnList(nullptr, Atom::MakeAtom(Rope::FromCString("StdOut")), out), [&] {
      IW::StreamImage(d, p.rows, p.cols, 4, 3, 8, T::Scale(1.0f), nullptr, nullptr, ListOf({StreamOf(Interleaved4(p))}));
    });
    *IP::switches.alwaysPad = false;
    *IP::switches.reportCalls = false;
    // The margins must not change what is drawn.
    EXPECT_EQ(DifferingRows(p, p.rows, 4), 0) << pad;
    ROPE r = IO::RopeFromROS(out);
    std::string text;
    for (INT i = 0; i < Rope::Size(r); ++i) text.push_back(Rope::Fetch(r, i));
    EXPECT_NE(text.find(pad ? "bs: 400, opS: 2" : "bs: 400, opS: 0"), std::string::npos) << text;
  }
}

TEST(ImageWorks, ShapesOutsideTheThreeAreRefused) {
  Device d = MakeImageDevice(10, 10);
  std::vector<uint8_t> v(100);
  // Three streams for two samples per pixel fit neither one stream per separation nor a single
  // interleaved stream. The next case has a valid stream count but 33 bits per sample.
  EXPECT_TRUE(ZM::Catches(RuntimeError::UnnamedError, [&] {
    IW::StreamImage(d, 10, 10, 8, 2, 8, T::Scale(1.0f), nullptr, nullptr,
                    ListOf({StreamOf(v), StreamOf(v), StreamOf(v)}));
  }));
  EXPECT_TRUE(ZM::Catches(RuntimeError::UnnamedError, [&] {
    IW::StreamImage(d, 10, 10, 33, 1, 8, T::Scale(1.0f), nullptr, nullptr, ListOf({StreamOf(v)}));
  }));
  EXPECT_EQ(draws, 0);
  // Nothing to draw: nothing read.
  IO::STREAM s = StreamOf(v);
  IW::StreamImage(d, 0, 10, 8, 1, 8, T::Scale(1.0f), nullptr, nullptr, ListOf({s}));
  // An image without lines must leave the stream where it was, so that its holder can go on
  // reading from there.
  EXPECT_EQ(static_cast<Bytes *>(s->streamData)->pos, 0);
  EXPECT_EQ(current, nullptr);
}

TEST(ImageWorks, BandArithmetic) {
  // 2000 samples of one bit take 63 words of 32 bits, and 256 K words, or 262144, hold 4161 such
  // lines.
  EXPECT_EQ(IP::ChooseBandSize(100000, 2000, 1, 1), 4161);
  // The same band would hold 4161 lines, more than the image has, so the image's own 4000 lines
  // are the answer.
  EXPECT_EQ(IP::ChooseBandSize(4000, 2000, 1, 1), 4000);
  Device d = MakeImageDevice(10, 10);
  EXPECT_EQ(IP::ChooseOverlap(d, T::Scale(1.0f), 8, 100), 2);
  EXPECT_EQ(IP::ChooseOverlap(d, T::Scale(1.0f), 1, 100), 8);
  // A vanishing transformation stops at the band height.
  EXPECT_EQ(IP::ChooseOverlap(d, T::Scale(0.0f), 8, 50), 50);
  // The four bits 0101 are repeated eight times to fill the 32-bit word.
  EXPECT_EQ(IP::ReplicatePixel(0x5, 4), 0x55555555u);
  // A band line beyond 2^26 words is refused before anything is allocated.
  std::vector<uint8_t> none;
  EXPECT_TRUE(ZM::Catches(RuntimeError::ArithmeticFault, [&] {
    IW::StreamImage(d, 10, 0x7FFFFFF0, 32, 1, 8, T::Scale(1.0f), nullptr, nullptr, ListOf({StreamOf(none)}));
  }));
  EXPECT_TRUE(ZM::Catches(RuntimeError::ArithmeticFault, [&] {
    IW::StreamImage(d, 10, 10, 8, 1, 0, T::Scale(1.0f), nullptr, nullptr, ListOf({StreamOf(none)}));
  }));
}

TEST(ImageWorks, PaddedArraysRepeatTheirEdges) {
  Picture p;
  p.rows = 3;
  p.cols = 4;
  // The samples count up from 0, so the one at line r, pixel c, separation i is (4r + c) * 3 + i
  // and a misplaced read shows at once.
  for (INT i = 0; i < 36; ++i) p.rgb.push_back(uint8_t(i));
  // The origin (5, 7) sends the buffered array through the re-indexing path, while the interleaved
  // map starts at (0, 0). Both must give the same samples.
  ImagerPixelArray::PixelArray buffered = IP::MakeBufferedPixelArray(PixelMapOf(p, {5, 7}), 2);
  ImagerPixelArray::PixelArray interleaved = IP::MakeInterleavedPixelArray(InterleavedMapOf(p), 3, 2, nullptr);
  for (ImagerPixelArray::PixelArray pa : {buffered, interleaved}) {
    // 3 lines and 4 pixels, each with a margin of 2 on both sides.
    ASSERT_EQ(pa->sSize, 7);
    ASSERT_EQ(pa->fSize, 8);
    ImagerSample::SampleBuffer b = ImagerSample::NewSamples(8);
    for (INT s = 0; s < 7; ++s) {
      ImagerPixelArray::GetSamples(pa, 1, s, 0, b, 0, 8);
      const INT r = std::clamp(s - 2, 0, 2);
      for (INT f = 0; f < 8; ++f) EXPECT_EQ(b->samples[f], p.At(r, std::clamp(f - 2, 0, 3), 1)) << s << f;
    }
  }
  EXPECT_EQ(buffered->m->c, 3.0f);  // index (pad, pad) is the box's first sample
  EXPECT_EQ(buffered->m->f, 5.0f);
  EXPECT_EQ(ImagerPixelArray::MaxSampleValue(buffered, 0), 255u);
}

}  // namespace
