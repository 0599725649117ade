// A 5100 x 6600 8-bit image streamed in default bands against the same
// samples drawn with DrawBufferedImage, on one device whose MaskBoxes copies
// the sampled colour's lines into an 8-bit page (goal: streaming within 1.5
// times).
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>


#include "AtomPackage.h"
#include "BenchWorld.h"
#include "IOPackage.h"
#include "ImagerColor.h"
#include "ImagerImageWorks.h"
#include "ImagerPackage.h"
#include "ProcessProps.h"
#include "RefTab.h"
#include "RopePackage.h"
#include "SafeStorage.h"
#include "SymTab.h"
#include "ZMEnviron.h"
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(ImagerPackage));

namespace {

using namespace ImagerDevice;
namespace T = ImagerTransformation;

constexpr INT kS = 6600, kF = 5100;

unsigned char *HostBytes(size_t n) { return static_cast<unsigned char *>(std::aligned_alloc(64, (n + 63) / 64 * 64)); }

unsigned char *imageBytes = nullptr;
SampleMap page = nullptr;
ImagerColor::Color current = nullptr;
Transformation currentViewToDevice = nullptr;
ImagerSample::SampleBuffer line = nullptr;

void SetColor(Device, REF color, Transformation viewToDevice) {
  current = static_cast<ImagerColor::Color>(color);
  currentViewToDevice = viewToDevice;
}

// Copies the array's samples line by line (the image lies on the device
// pixel for pixel, so a translation finds the array line of a device line).
void MaskBoxes(Device, SFBox, BoxGenerator boxes) {
  if (current == nullptr || current->tag != ImagerColor::ColorTag::sampled) return;
  auto *sc = static_cast<ImagerColor::SampledColor>(current);
  ImagerPixelArray::PixelArray pa = sc->pa;
  T::Transformation t = T::Cat(pa->m, sc->um, currentViewToDevice);
  const INT ds = INT(t->c), df = INT(t->f);
  T::Destroy(t);
  boxes([&](SFBox b) {
    const INT n = SF::SizeF(b);
    for (INT s = b.min.s; s < b.max.s; ++s) {
      ImagerPixelArray::GetSamples(pa, 0, s - ds, b.min.f - df, line, 0, n);
      ImagerSample::PutSamples(page, {s, b.min.f}, {0, 1}, line, 0, n);
    }
  });
}

Device TheDevice() {
  static Device d = [] {
    DeviceClass c = ZM::New<DeviceClassRep>();
    c->SetColor = ZM::ProcOf<&SetColor>();
    c->MaskBoxes = ZM::ProcOf<&MaskBoxes>();
    DeviceParm parm = MakeDeviceParm(c, kS, kF, 9, {600, 600}, 1, nullptr, nullptr, nullptr);
    Device dev = MakeDevice(c, parm, nullptr, nullptr);
    const SFBox all{{0, 0}, {kS, kF}};
    dev->clipper->clipBox = all;
    dev->clipper->clipMask = ImagerManhattan::CreateFromBox(all);
    // Host storage: maps this large would take counted pages.
    const size_t bytes = size_t(kS) * kF;
    page = ImagerSample::ObtainUnsafeDescriptor({kS, kF}, 8, kF * 8, {reinterpret_cast<ImagerSample::Word *>(HostBytes(bytes)), 0},
                                                nullptr, INT(bytes / 4), {0, 0}, {0, 0});
    imageBytes = HostBytes(bytes);
    std::mt19937 rng(9);
    for (size_t i = 0; i < bytes; ++i) imageBytes[i] = rng() & 0xFF;
    line = ImagerSample::NewSamples(kF);
    return dev;
  }();
  return d;
}

// A stream over the image bytes.
struct Bytes {
  size_t size, pos;
  const unsigned char *data;
  static constexpr const char *kTypeString = "ImageStreamBench.Bytes";
};
INT BytesGetBlock(IO::STREAM self, IO::UnsafeBlock block) {
  Bytes *b = static_cast<Bytes *>(self->streamData);
  const size_t n = std::min(size_t(block.count), b->size - b->pos);
  std::memcpy(block.base + block.startIndex, b->data + b->pos, n);
  b->pos += n;
  return INT(n);
}
IO::STREAM ImageStream() {
  static IO::StreamProcs procs = IO::CreateStreamProcs({.variety = IO::StreamVariety::input,
                                                        .unsafeGetBlock = &BytesGetBlock});
  Bytes *b = ZM::New<Bytes>();
  b->size = size_t(kS) * kF;
  b->data = imageBytes;
  return IO::CreateStream(procs, b);
}

void Buffered(benchmark::State &st) {
  Device d = TheDevice();
  SampleMap map = ImagerSample::ObtainUnsafeDescriptor({kS, kF}, 8, kF * 8,
                                                       {reinterpret_cast<ImagerSample::Word *>(imageBytes), 0},
                                                       nullptr, INT(size_t(kS) * kF / 4), {0, 0}, {0, 0});
  ImagerPixel::PixelMap pm = ImagerPixel::MakePixelMap(map);
  for (auto _ : st) {
    ImagerImageWorks::DrawBufferedImage(d, pm, {{0, 0}, {kS, kF}}, nullptr, T::Scale(1), nullptr);
    benchmark::ClobberMemory();
  }
}

void Streamed(benchmark::State &st) {
  Device d = TheDevice();
  for (auto _ : st) {
    ImagerImageWorks::StreamImage(d, kS, kF, 8, 1, 8, T::Scale(1), nullptr, nullptr,
                                  List::Cons(ImageStream(), nullptr));
    benchmark::ClobberMemory();
  }
}

}  // namespace

BENCHMARK(Buffered)->Unit(benchmark::kMillisecond);
BENCHMARK(Streamed)->Unit(benchmark::kMillisecond);

// Scratch maps of this size live in counted pages, which need the thread
// world: the benchmarks run inside one (Bench::RunInWorld).
namespace {
void Report(const Bench::Recorder &rec) {
  rec.Ratio("Streamed", "Buffered", 1.5);
  if (page != nullptr)
    std::printf("the page %s the image\n",
                std::memcmp(page->base.word, imageBytes, size_t(kS) * kF) == 0 ? "holds" : "DIFFERS FROM");
}
}  // namespace

int main(int argc, char **argv) { return Bench::RunInWorld(argc, argv, Report); }
