// The raster class's images, font cache figures and null device, run
// through instances whose handle draws on a device that records the
// rectangles and bitmaps it is asked to mask and the colour of each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ImagerColor.h"
#include "ImagerDevice.h"
#include "ImagerMaskCache.h"
#include "ImagerSample.h"
#include "PS.h"
#include "PSGraphics.h"
#include "PSGraphicsRaster.h"
#include "PSGraphicsRasterColorImage.h"
#include "PSGraphicsState.h"
#include "PSG4Filter.h"
#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "PSTestRoot.h"

namespace {

using namespace PSPrelude;
using ImagerDevice::Device;
using ImagerTransformation::Transformation;

// ---- a recording device ----

std::string record, lastColor;

void RecordColor(Device, REF color, Transformation) {
  const ImagerColor::HSV v =
      ImagerColor::HSVFromColor(ImagerColor::NarrowToOpConstantColor(static_cast<ImagerColor::Color>(color)));
  lastColor = v.v >= 0.99f ? "W" : v.v <= 0.01f ? "B" : "G";
}
void NoBoxes(Device, SFBox, ImagerSample::BoxGenerator) {}
void Add(const std::string &s) { record += (record.empty() ? "" : " ") + s; }
void RecordRectangle(Device, ImagerTransformation::Rectangle r, Transformation) {
  Add(lastColor + ":rect(" + std::to_string(INT(r.w)) + "x" + std::to_string(INT(r.h)) + ")");
}
// Small maps with their samples (rows separated by "/"), large ones by size.
void RecordBitmap(Device, ImagerSample::SampleMap map, Transformation) {
  const SFBox b = map->box;
  const INT rows = b.max.s - b.min.s, cols = b.max.f - b.min.f;
  std::string s = lastColor + ":bits(" + std::to_string(rows) + "x" + std::to_string(cols);
  if (rows <= 4 && cols <= 16) {
    s += ",line " + std::to_string(map->bitsPerLine) + ":";
    for (INT r = 0; r < rows; r++) {
      if (r > 0) s += "/";
      for (INT f = 0; f < cols; f++) s += ImagerSample::Get(map, {b.min.s + r, b.min.f + f}) != 0 ? '1' : '0';
    }
  }
  Add(s + ")");
}

// A handle of the raster class on a 3300 x 2550 device at 300 units per
// inch that records what it masks; with a font cache when cache is given.
PG::Graphics RecordingHandle(ImagerMaskCache::MaskCache cache = nullptr) {
  auto *k = ZM::New<ImagerDevice::DeviceClassRep>();
  k->SetColor = ZM::ProcOf<&RecordColor>();
  k->MaskBoxes = ZM::ProcOf<&NoBoxes>();
  ImagerDevice::DeviceParm parm = ImagerDevice::MakeDeviceParm(
      k, 3300, 2550, static_cast<ImagerTransformation::ScanMode>(13), {300, 300}, 1, cache, nullptr, nullptr);
  PG::Graphics h = GR::Create(GR::CreateGClass(nullptr), k, parm, nullptr, {nullptr, nullptr});
  Device d = GR::GetDevice(h);
  auto *w = ZM::New<ImagerDevice::WorksClassRep>();
  *w = *d->works;
  w->MaskRectangle = ZM::ProcOf<&RecordRectangle>();
  w->MaskBitmap = ZM::ProcOf<&RecordBitmap>();
  d->works = w;
  record.clear();
  lastColor = "?";
  return h;
}

Root InstanceOn(PG::Graphics h) {
  Root root = PSTest::NewInstance(nullptr);
  root->gh = h;
  return root;
}

struct Row {
  const char *program;
  const char *stack;
  const char *drawn;
};

// ---- one-bit images and masks ----

// The operands after a mark, the operator under stopped, then the error's
// name and how often the source was called.
#define SINGULAR(operands, op) \
  "/n 0 def mark " operands " {" op "} stopped pop cleartomark $error /errorname get n"

TEST(PSGraphicsImage, ImageRows) {
  const std::vector<Row> rows = {
      // The darker colour masks the 1 bits after inversion: sample 0 black.
      {"1 1 1 [1 0 0 1 0 0] {<00>} image", "", "W:rect(1x1) B:bits(1x1,line 32:1)"},
      {"1 1 1 [1 0 0 1 0 0] {<80>} image", "", "W:rect(1x1) B:bits(1x1,line 32:0)"},
      // A decreasing transfer: the bits as they are, sample 1 black.
      {"{1 exch sub} settransfer 1 1 1 [1 0 0 1 0 0] {<80>} image", "", "W:rect(1x1) B:bits(1x1,line 32:1)"},
      // Ten-sample rows of two bytes read one by one into 32-bit lines.
      {"10 3 1 [1 0 0 1 0 0] {<FFC0 0000 AA80>} image", "",
       "W:rect(3x10) B:bits(3x10,line 32:0000000000/1111111111/0101010101)"},
      // Rows of four bytes in one block.
      {"32 2 1 [1 0 0 1 0 0] {<FFFFFFFF 00000000>} image", "", "W:rect(2x32) B:bits(2x32)"},
      // A source that ends after 2.5 rows draws 2.
      {"/k 0 def 16 4 1 [1 0 0 1 0 0] {/k k 1 add def k 1 eq {<FFFF 0000 AA>} {()} ifelse} image", "",
       "W:rect(2x16) B:bits(2x16,line 32:0000000000000000/1111111111111111)"},
      {"/n 0 def 0 5 1 [1 0 0 1 0 0] {/n n 1 add def <00>} image n", "0", ""},
      {"/n 0 def 5 0 1 [1 0 0 1 0 0] {/n n 1 add def <00>} image n", "0", ""},
      {"/n 0 def 5 0 true [1 0 0 1 0 0] {/n n 1 add def <00>} imagemask n", "0", ""},
      {"500001 1 1 [1 0 0 1 0 0] {<00>} image", "error: rangecheck", ""},
      {"1 500001 false [1 0 0 1 0 0] {<00>} imagemask", "error: rangecheck", ""},
      // A singular matrix reads nothing, at every depth.
      {SINGULAR("1 1 1 [0 0 0 0 0 0] {/n n 1 add def <00>}", "image"), "/undefinedresult 0", ""},
      {SINGULAR("1 1 true [0 0 0 0 0 0] {/n n 1 add def <00>}", "imagemask"), "/undefinedresult 0", ""},
      {SINGULAR("1 1 8 [0 0 0 0 0 0] {/n n 1 add def <00>}", "image"), "/undefinedresult 0", ""},
      {SINGULAR("1 1 8 [0 0 0 0 0 0] {/n n 1 add def <000000>} false 3", "colorimage"), "/undefinedresult 0", ""},
      // imagemask paints the 1 bits (true) or the 0 bits in the current colour.
      {"0.5 setgray 1 2 true [1 0 0 1 0 0] {<80 00>} imagemask", "", "G:bits(2x1,line 32:1/0)"},
      {"0.5 setgray 1 2 false [1 0 0 1 0 0] {<80 00>} imagemask", "", "G:bits(2x1,line 32:0/1)"},
  };
  for (const Row &r : rows) {
    Root root = InstanceOn(RecordingHandle());
    EXPECT_EQ(r.stack, PSTest::Run(root, r.program)) << r.program;
    EXPECT_EQ(r.drawn, record) << r.program;
  }
}

std::string ChunkRows() {
  std::string s;
  size_t at = 0;
  while ((at = record.find("B:bits(", at)) != std::string::npos) {
    at += 7;
    s += (s.empty() ? "" : " ") + record.substr(at, record.find('x', at) - at);
  }
  return s;
}

TEST(PSGraphicsImage, Chunks) {
  EXPECT_EQ(832, GR::RowsPerChunk(2550, 3300, 2097152));
  EXPECT_EQ(32, GR::RowsPerChunk(2550, 3300, 65536));
  EXPECT_EQ(5, GR::RowsPerChunk(1, 5, 65536));
  EXPECT_EQ(32, GR::RowsPerChunk(500000, 500000, 65536));
  const char *page = "/s 3190 string def 2550 3300 1 [1 0 0 1 0 0] {s} image";
  PG::Graphics h = RecordingHandle();
  EXPECT_EQ("", PSTest::Run(InstanceOn(h), page));
  EXPECT_EQ("832 832 832 804", ChunkRows());
  // "DoImageBitsPerChunk" as an INT below the least chunk, and as a CARD
  // above the largest.
  auto key = reinterpret_cast<REF>(Atom::MakeAtom(Rope::FromCString("DoImageBitsPerChunk")));
  h = RecordingHandle();
  PG::PutProp(h, key, ZM::New<INT>(1000));
  EXPECT_EQ("", PSTest::Run(InstanceOn(h), page));
  std::string want;
  for (INT i = 0; i < 103; i++) want += "32 ";
  EXPECT_EQ(want + "4", ChunkRows());
  h = RecordingHandle();
  PG::PutProp(h, key, ZM::New<CARD>(4000000000u));
  EXPECT_EQ("", PSTest::Run(InstanceOn(h), page));
  EXPECT_EQ("3300", ChunkRows());
}

// A data procedure that fails after two chunks leaves nothing borrowed: the
// next images of the same size draw every chunk.
TEST(PSGraphicsImage, FailingSourceGivesTheMapBack) {
  PG::Graphics h = RecordingHandle();
  Root root = InstanceOn(h);
  EXPECT_EQ("true", PSTest::Run(root, "/s 3190 string def /k 0 def "
                                      "{2550 3300 1 [1 0 0 1 0 0] {/k k 1 add def k 170 gt {nosuchname} if s} image}"
                                      " stopped"));
  EXPECT_EQ("832 832", ChunkRows());
  for (INT i = 0; i < 3; i++) {
    record.clear();
    EXPECT_EQ("", PSTest::Run(root, "2550 3300 1 [1 0 0 1 0 0] {s} image"));
    EXPECT_EQ("832 832 832 804", ChunkRows());
  }
}

// A fax image decoded straight into the map whose coded source fails in the
// second chunk: the decoder's line buffer is its filter's own again, and
// reading the filter afterwards (which cannot start again over a procedure)
// fails by name.  All-white G4 rows are one bit each, so <FF> is eight rows.
TEST(PSGraphicsImage, FailingFaxSourceGivesTheDecoderBack) {
  PG::Graphics h = RecordingHandle();
  Root root = InstanceOn(h);
  EXPECT_EQ("", PSTest::Run(root, "/k 0 def /piece 64 string def 0 1 63 {piece exch 255 put} for "
                                  "/f {/k k 1 add def k 3 eq {nosuchname} if piece} "
                                  "<< /K -1 /Columns 2550 >> /CCITTFaxDecode filter def"));
  PSObject f = PSInterpreter::DictGetText(root->userDict, PSInterpreter::TextFromChars("f"));
  PSG4Filter::G4FilterParams *st = PSG4Filter::UntouchedFilter(PSInterpreter::FileBodyOf(f)->stream);
  ASSERT_NE(nullptr, st);
  ImagerSample::SampleMap own = st->decoder->lineBuffer;
  EXPECT_EQ("true", PSTest::Run(root, "{2550 3300 1 [1 0 0 1 0 0] f image} stopped"));
  EXPECT_EQ("832", ChunkRows());
  EXPECT_EQ(own, st->decoder->lineBuffer);
  EXPECT_EQ("error: ioerror", PSTest::Run(root, "clear f 319 string readstring"));
}

TEST(PSGraphicsImage, NotWhileDrawingACharacter) {
  PG::Graphics h = RecordingHandle();
  h->state->flags |= 1;  // a cache device level
  Transformation m = ImagerTransformation::Scale(1.0f);
  EXPECT_EQ(INT(undefined), PSTest::ErrorOf([&] { PG::Image(h, 1, 1, 1, m, nullptr); }));
  EXPECT_EQ("", record);
}

// ---- colour images ----

TEST(PSGraphicsImage, PixelEncodings) {
  Root root = InstanceOn(RecordingHandle());
  auto h = static_cast<PG::Graphics>(root->gh);
  // Identity tables: 8 bits map 0 and 255 to the table's ends, 1 bit too.
  ImagerColor::PixelEncoding e = PSGraphicsRasterColorImage::GetPixelEncoding(h, 3, 8, false);
  EXPECT_EQ(3, e->n);
  EXPECT_EQ(256, e->channel[0]->n);
  EXPECT_FLOAT_EQ(0.0f, e->channel[0]->entry[0]);
  EXPECT_FLOAT_EQ(1.0f, e->channel[2]->entry[255]);
  e = PSGraphicsRasterColorImage::GetPixelEncoding(h, 3, 1, false);
  EXPECT_EQ(2, e->channel[1]->n);
  EXPECT_FLOAT_EQ(0.0f, e->channel[1]->entry[0]);
  EXPECT_FLOAT_EQ(1.0f, e->channel[1]->entry[1]);
  // CMYK reads each table at the complement of the sample: a red table
  // that is 1 only at entry 0 shows at cyan sample 15.
  EXPECT_EQ("", PSTest::Run(root, "{0 eq {1} {0} ifelse} {} {} {} setcolortransfer"));
  e = PSGraphicsRasterColorImage::GetPixelEncoding(h, 4, 4, true);
  EXPECT_EQ(4, e->n);
  EXPECT_FLOAT_EQ(1.0f, e->channel[0]->entry[15]);
  EXPECT_FLOAT_EQ(0.0f, e->channel[0]->entry[0]);
}

// ---- font cache figures ----

TEST(PSGraphicsImage, CacheRows) {
  const std::vector<Row> rows = {
      {"cachestatus", "65535 65535 0 0 0 65535 8000", ""},
      {"1000 setcachelimit cachestatus", "65535 65535 0 0 0 65535 1000", ""},
      {"1001 setcachelimit cachestatus", "65535 65535 0 0 0 65535 1004", ""},
      {"0 setcachelimit cachestatus", "65535 65535 0 0 0 65535 0", ""},
      {"2147483647 setcachelimit cachestatus", "65535 65535 0 0 0 65535 2147483647", ""},
      {"currentcacheparams ]", "[ 8000 8000 ]", ""},
      {"mark 1250 12500 setcacheparams currentcacheparams ]", "[ 1252 12500 ]", ""},
      {"mark setcacheparams currentcacheparams ]", "[ 1252 12500 ]", ""},
      {"mark 4000 setcacheparams currentcacheparams ]", "[ 1252 4000 ]", ""},
      {"mark -1 setcacheparams", "error: rangecheck", ""},
      // The null device shares the page's cache.
      {"1000 setcachelimit nulldevice cachestatus", "65535 65535 0 0 0 65535 1000", ""},
  };
  for (const Row &r : rows) {
    ImagerMaskCache::MaskCache cache = ImagerMaskCache::Create(ImagerMaskCache::DefaultParameters());
    EXPECT_EQ(r.stack, PSTest::Run(InstanceOn(RecordingHandle(cache)), r.program)) << r.program;
  }
  ImagerMaskCache::MaskCache cache = ImagerMaskCache::Create(ImagerMaskCache::DefaultParameters());
  PG::Graphics h = RecordingHandle(cache);
  GR::FontSetCacheLimit(h, 1000);
  EXPECT_FLOAT_EQ(0.0f, ImagerMaskCache::GetParameters(cache)->uncacheableCost[0]);
  EXPECT_FLOAT_EQ(250.0f, ImagerMaskCache::GetParameters(cache)->uncacheableCost[1]);
  GR::FontSetCacheLimit(h, 1);
  EXPECT_FLOAT_EQ(1.0f, ImagerMaskCache::GetParameters(cache)->uncacheableCost[1]);
  GR::FontSetCacheParams(h, PG::CacheParams{{1250, 12500, 0, 0, 0}});
  EXPECT_FLOAT_EQ(313.0f, ImagerMaskCache::GetParameters(cache)->runsCost[1]);
  EXPECT_FLOAT_EQ(0.0f, ImagerMaskCache::GetParameters(cache)->runsCost[0]);
  EXPECT_FLOAT_EQ(3125.0f, ImagerMaskCache::GetParameters(cache)->uncacheableCost[1]);
  // Without a font cache: the fixed figures, a limit of 0, nothing set.
  for (const char *p : {"cachestatus", "5000 setcachelimit cachestatus"})
    EXPECT_EQ("65535 65535 0 0 0 65535 0", PSTest::Run(InstanceOn(RecordingHandle()), p)) << p;
  EXPECT_EQ("[ 0 0 ]", PSTest::Run(InstanceOn(RecordingHandle()), "mark 10 20 setcacheparams currentcacheparams ]"));
}

// ---- the null device ----

TEST(PSGraphicsImage, NullDevice) {
  GR::FreeNullDevice(nullptr);
  Root root = InstanceOn(RecordingHandle());
  EXPECT_EQ("[ 1.0 0.0 0.0 1.0 0.0 0.0 ]", PSTest::Run(root, "gsave nulldevice matrix currentmatrix grestore"));
  EXPECT_EQ(1, GR::NullDevicePoolSize());
  GR::FreeNullDevice(nullptr);
  EXPECT_EQ("", PSTest::Run(root, "gsave nulldevice gsave nulldevice gsave nulldevice grestore grestore grestore"));
  EXPECT_EQ(2, GR::NullDevicePoolSize());
  // A second nulldevice at one level gives the first back before taking one.
  GR::FreeNullDevice(nullptr);
  EXPECT_EQ("", PSTest::Run(root, "gsave nulldevice nulldevice grestore"));
  EXPECT_EQ(2, GR::NullDevicePoolSize());
  // Nothing reaches the page while the null device is current; afterwards
  // the page is drawn on again.
  record.clear();
  EXPECT_EQ("", PSTest::Run(root, "gsave nulldevice 0 0 moveto 100 0 lineto 100 100 lineto fill "
                                  "2 2 1 [1 0 0 1 0 0] {<00 00>} image 1 1 true [1 0 0 1 0 0] {<80>} imagemask "
                                  "2 2 8 [1 0 0 1 0 0] {<00 00>} image 1 1 8 [1 0 0 1 0 0] {<000000>} false 3 colorimage "
                                  "grestore"));
  EXPECT_EQ("", record);
  EXPECT_EQ("", PSTest::Run(root, "1 1 true [1 0 0 1 0 0] {<80>} imagemask"));
  EXPECT_EQ("B:bits(1x1,line 32:1)", record);
}

}  // namespace
