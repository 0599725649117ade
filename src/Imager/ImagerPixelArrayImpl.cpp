// Pixel arrays: the checked client operations, the class completion, and
// the built-in classes over pixel maps, extracted layers and joined arrays.
#include "ImagerPixelArray.h"

#include <algorithm>

#include "ImagerSys.h"
#include "RuntimeError.h"
#include "SafeStorage.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace ImagerPixelArray {

using namespace ImagerPixelArrayPrivate;

namespace {

// The built-in class records stay null until Start has run, so the operations that build arrays
// with them call start.Ensure() first. PMCopy can use pixelMapClass without it, because it is
// reached through a class that Start has made.
PixelArrayClass pixelMapClass = nullptr, extractedClass = nullptr, joinedClass = nullptr, windowClass = nullptr;
Atom::ATOM pixelMapAtom = nullptr, incompatibleJoin = nullptr;

// Layers run from 0 to samplesPerPixel - 1, so an array with no layers faults on every index.
void CheckLayer(PixelArray pa, INT i) {
  if (i < 0 || i >= pa->samplesPerPixel) ZM_RaiseBoundsFault();
}

// ---------------------------------------------------------- defaults
Word GetViaGetSamples(PixelArray pa, INT i, INT s, INT f) {
  Word v = 0;
  auto read = [&](SampleBuffer b) {
    pa->klass->GetSamples(pa, i, s, f, b, 0, 1);
    v = b->samples[0];
  };
  ImagerSample::DoWithScratchSamples(1, read);
  return v;
}
Word GetViaTransfer(PixelArray pa, INT i, INT s, INT f) {
  Word v = 0;
  // A transfer of a 1 x 1 rectangle fetches the single sample; the 32-bit scratch map leaves room
  // for wide samples.
  auto read = [&](SampleMap m) {
    pa->klass->Transfer(pa, i, s, f, m, {0, 0}, {1, 1}, 0);
    v = ImagerSample::Get(m, {0, 0});
  };
  ImagerSample::DoWithScratchMap({{0, 0}, {1, 1}}, 32, read);
  return v;
}
// Makes one class Get per sample and repeats no checks, since the public GetSamples has already
// tested the whole run. A count of zero stores nothing.
void GetSamplesViaGet(PixelArray pa, INT i, INT s, INT f, SampleBuffer b, INT start, INT count) {
  for (INT k = 0; k < count; ++k) b->samples[start + k] = pa->klass->Get(pa, i, s, f + k);
}
void GetSamplesViaTransfer(PixelArray pa, INT i, INT s, INT f, SampleBuffer b, INT start,
                           INT count) {
  // An empty run ends here, before a scratch map without columns would be asked for.
  if (count <= 0) return;
  auto read = [&](SampleMap m) {
    pa->klass->Transfer(pa, i, s, f, m, {0, 0}, {1, count}, 0);
    // The scratch map is a single line of count samples, read back along f by the step {0, 1} into
    // the caller's slots from start on.
    ImagerSample::GetSamples(m, {0, 0}, {0, 1}, b, start, count);
  };
  ImagerSample::DoWithScratchMap({{0, 0}, {1, count}}, 32, read);
}
void TransferViaGet(PixelArray pa, INT i, INT s, INT f, SampleMap dst, SFVec dstMin, SFVec size,
                    Function function) {
  // Destination (dstMin.s + r, dstMin.f + c) receives source (s + r, f + c). The public Transfer
  // has already cut size to the rest of the array, so the class Get needs no check here.
  for (INT r = 0; r < size.s; ++r)
    for (INT c = 0; c < size.f; ++c)
      ImagerSample::Put(dst, {dstMin.s + r, dstMin.f + c}, pa->klass->Get(pa, i, s + r, f + c),
                        function);
}
void TransferViaGetSamples(PixelArray pa, INT i, INT s, INT f, SampleMap dst, SFVec dstMin,
                           SFVec size, Function function) {
  // The public Transfer turns a request with no overlap into size {0, 0}, which ends here without
  // taking a scratch buffer.
  if (size.s <= 0 || size.f <= 0) return;
  auto lines = [&](SampleBuffer b) {
    // The same buffer serves each row in turn, so the extra storage is one row of size.f samples
    // whatever the height.
    for (INT r = 0; r < size.s; ++r) {
      pa->klass->GetSamples(pa, i, s + r, f, b, 0, size.f);
      ImagerSample::PutSamples(dst, {dstMin.s + r, dstMin.f}, {0, 1}, b, 0, size.f, function);
    }
  };
  ImagerSample::DoWithScratchSamples(size.f, lines);
}

// ---------------------------------------------------------- pixel maps
ImagerPixel::PixelMap MapOf(PixelArray pa) { return static_cast<ImagerPixel::PixelMap>(pa->data); }
CARD PMMax(PixelArray pa, INT i) {
  // The maximum follows from the layer's sample width: 8 bits give (1 << 8) - 1 = 255. A width of
  // 32 raises a bounds fault before the shift is reached.
  const INT bits = MapOf(pa)->layers[i]->bitsPerSample;
  if (bits >= 32) ZM_RaiseBoundsFault();
  return (CARD(1) << bits) - 1;
}
Word PMGet(PixelArray pa, INT i, INT s, INT f) {
  // s and f index the layer directly, which needs layer boxes that begin at {0, 0}; FromPixelMap
  // re-indexes maps for which this does not hold.
  return ImagerSample::Get(MapOf(pa)->layers[i], {s, f});
}
void PMGetSamples(PixelArray pa, INT i, INT s, INT f, SampleBuffer b, INT start, INT count) {
  ImagerSample::GetSamples(MapOf(pa)->layers[i], {s, f}, {0, 1}, b, start, count);
}
void PMTransfer(PixelArray pa, INT i, INT s, INT f, SampleMap dst, SFVec dstMin, SFVec size,
                Function function) {
  // BasicTransfer takes the destination corner before the source corner, the reverse of this
  // procedure's own parameter order.
  ImagerSample::BasicTransfer(dst, MapOf(pa)->layers[i], dstMin, {s, f}, size, function);
}
// Copies the samples layer by layer, so later writes to the old map do not reach the result, which
// is marked immutable. The transformation is shared with the old array, and the property list is
// not carried over.
PixelArray PMCopy(PixelArray pa) {
  ImagerPixel::PixelMap old = MapOf(pa);
  // Entries beyond the layer count stay null, which is how MakePixelMap finds the number of
  // layers. It takes at most five maps, hence the other branch for larger counts.
  SampleMap layers[5] = {};
  ImagerPixel::PixelMap copy;
  if (old->samplesPerPixel <= 5) {
    for (INT i = 0; i < old->samplesPerPixel; ++i)
      layers[i] = ImagerSample::Copy(old->layers[i], {0, 0}, ImagerSample::kEverything);
    copy = ImagerPixel::MakePixelMap(layers[0], layers[1], layers[2], layers[3], layers[4]);
  } else {
    auto max = [&](INT i) -> CARD { return PMMax(pa, i); };
    // NewPixelMap supplies a record with enough layer slots; the sample maps it creates are
    // replaced by the copies just below.
    copy = ImagerPixel::NewPixelMap(old->samplesPerPixel, old->box, max);
    for (INT i = 0; i < old->samplesPerPixel; ++i)
      copy->layers[i] = ImagerSample::Copy(old->layers[i], {0, 0}, ImagerSample::kEverything);
  }
  return New(pixelMapClass, copy, true, pa->samplesPerPixel, pa->sSize, pa->fSize, pa->m);
}

// ---------------------------------------------------------- extracted layers
struct ExtractedRep {
  // An extracted array is a base plus a table that renames layers: with layers = {2, 0}, layer 0
  // of the result reads layer 2 of the base.
  PixelArray base;
  INT n;
  // The n entries follow the record in the same allocation. Extract fills them and checks each
  // against the base's layer count.
  INT layers[];
  static constexpr const char *kTypeString = "ImagerPixelArray.ExtractedRep";
};
ExtractedRep *ExOf(PixelArray pa) { return static_cast<ExtractedRep *>(pa->data); }
// The extracted operations go through the base's public functions, so the renamed layer and the
// position are checked again, this time against the base.
CARD ExMax(PixelArray pa, INT i) { return MaxSampleValue(ExOf(pa)->base, ExOf(pa)->layers[i]); }
Word ExGet(PixelArray pa, INT i, INT s, INT f) {
  return ImagerPixelArray::Get(ExOf(pa)->base, ExOf(pa)->layers[i], s, f);
}
void ExGetSamples(PixelArray pa, INT i, INT s, INT f, SampleBuffer b, INT start, INT count) {
  ImagerPixelArray::GetSamples(ExOf(pa)->base, ExOf(pa)->layers[i], s, f, b, start, count);
}
void ExTransfer(PixelArray pa, INT i, INT s, INT f, SampleMap dst, SFVec dstMin, SFVec size,
                Function function) {
  ImagerPixelArray::Transfer(ExOf(pa)->base, ExOf(pa)->layers[i], s, f, dst, dstMin, size,
                             function);
}

// ---------------------------------------------------------- windows
struct WindowRep {
  PixelArray base;
  // Added to window positions to give base positions: with min {2, 3}, window sample (1, 1) is
  // base sample (3, 4). Layer numbers are the same in both.
  SFVec min;
  static constexpr const char *kTypeString = "ImagerPixelArray.WindowRep";
};
WindowRep *WiOf(PixelArray pa) { return static_cast<WindowRep *>(pa->data); }
CARD WiMax(PixelArray pa, INT i) { return MaxSampleValue(WiOf(pa)->base, i); }
Word WiGet(PixelArray pa, INT i, INT s, INT f) {
  const WindowRep *w = WiOf(pa);
  return ImagerPixelArray::Get(w->base, i, s + w->min.s, f + w->min.f);
}
void WiGetSamples(PixelArray pa, INT i, INT s, INT f, SampleBuffer b, INT start, INT count) {
  const WindowRep *w = WiOf(pa);
  ImagerPixelArray::GetSamples(w->base, i, s + w->min.s, f + w->min.f, b, start, count);
}
void WiTransfer(PixelArray pa, INT i, INT s, INT f, SampleMap dst, SFVec dstMin, SFVec size, Function function) {
  const WindowRep *w = WiOf(pa);
  ImagerPixelArray::Transfer(w->base, i, s + w->min.s, f + w->min.f, dst, dstMin, size, function);
}

// ---------------------------------------------------------- joined arrays
// The member holding layer i, and i within it.
PixelArray Member(PixelArray pa, INT &i) {
  // Subtracts the layer counts of the members passed over, leaving in i the layer within the
  // member returned. With members of 1, 3 and 2 layers, i = 4 becomes 3, then 0, and the third
  // member is returned. A member without layers is passed over.
  for (List::LIST l = static_cast<List::LIST>(pa->data); l != nullptr; l = l->rest) {
    PixelArray m = static_cast<PixelArray>(l->first);
    if (i < m->samplesPerPixel) return m;
    i -= m->samplesPerPixel;
  }
  // Join sets samplesPerPixel to the sum over this list and the public operations check i against
  // it, so the end is reached only if the list or a member's count has changed since.
  ZM_RaiseUnnamedError();
}
CARD JoMax(PixelArray pa, INT i) {
  // Member rewrites i, so it needs a statement of its own: within the argument list of the next
  // call the order of evaluation would be unspecified.
  PixelArray m = Member(pa, i);
  return MaxSampleValue(m, i);
}
Word JoGet(PixelArray pa, INT i, INT s, INT f) {
  PixelArray m = Member(pa, i);
  return ImagerPixelArray::Get(m, i, s, f);
}
void JoGetSamples(PixelArray pa, INT i, INT s, INT f, SampleBuffer b, INT start, INT count) {
  PixelArray m = Member(pa, i);
  ImagerPixelArray::GetSamples(m, i, s, f, b, start, count);
}
void JoTransfer(PixelArray pa, INT i, INT s, INT f, SampleMap dst, SFVec dstMin, SFVec size,
                Function function) {
  PixelArray m = Member(pa, i);
  ImagerPixelArray::Transfer(m, i, s, f, dst, dstMin, size, function);
}

Atom::ATOM A(const char *s) { return Atom::MakeAtom(Rope::FromCString(s)); }

void Start() {
  // The atom must exist before NewClass stores it in the pixel map class; FromPixelMap also uses
  // it as a property key.
  pixelMapAtom = A("PixelMap");
  incompatibleJoin = A("incompatibleJoin");
  pixelMapClass = NewClass(pixelMapAtom, &PMMax, &PMGet, &PMGetSamples, &PMTransfer, &PMCopy);
  // A null copy procedure here and in the next two classes sends Copy through its general path,
  // which writes the samples into a new pixel map.
  extractedClass = NewClass(A("Extracted"), &ExMax, &ExGet, &ExGetSamples, &ExTransfer, nullptr);
  joinedClass = NewClass(A("Joined"), &JoMax, &JoGet, &JoGetSamples, &JoTransfer, nullptr);
  windowClass = NewClass(A("Window"), &WiMax, &WiGet, &WiGetSamples, &WiTransfer, nullptr);
}
ZM::LazyStart start{&Start};

// Does not return, so Join can treat the arrays as matching after its checks. The code is the same
// for both mismatches; the explanation tells them apart.
[[noreturn]] void JoinError(const char *why) {
  ZM::Raise(Error, ErrorArgs{incompatibleJoin, Rope::FromCString(why)});
}

}  // namespace

// ---------------------------------------------------------- client operations

Atom::ATOM GetClass(PixelArray pa) { return pa->klass->type; }

CARD MaxSampleValue(PixelArray pa, INT i) {
  CheckLayer(pa, i);
  return pa->klass->MaxSampleValue(pa, i);
}

Word Get(PixelArray pa, INT i, INT s, INT f) {
  CheckLayer(pa, i);
  // A bad position raises an arithmetic fault, a bad layer a bounds fault. The class procedures
  // and their defaults rely on this test and do not repeat it.
  if (s < 0 || f < 0 || s >= pa->sSize || f >= pa->fSize) ZM_RaiseArithmeticFault();
  return pa->klass->Get(pa, i, s, f);
}

void GetSamples(PixelArray pa, INT i, INT s, INT f, SampleBuffer buffer, INT start, INT count) {
  // start may equal the buffer's length; the room is then zero and so is the largest possible
  // count.
  if (start < 0 || start > buffer->length) ZM_RaiseBoundsFault();
  // The count is cut to the buffer before it is compared with the array, so an oversized count
  // means "fill the buffer". With length 4 and start 1, a count of 100 becomes 3.
  count = std::min(count, buffer->length - start);
  CheckLayer(pa, i);
  // Unlike Transfer, a run past the end of the line faults instead of being cut. The sum is taken
  // in 64 bits because f + count could overflow an INT. f may equal fSize when count is zero.
  if (s < 0 || f < 0 || count < 0 || s >= pa->sSize || f > pa->fSize ||
      int64_t(f) + count > pa->fSize)
    ZM_RaiseArithmeticFault();
  // Every reader of an array's lines (translations, bands) polls here.
  ImagerSys::PollWork(1 + count / 32);
  pa->klass->GetSamples(pa, i, s, f, buffer, start, count);
}

void GetPixels(PixelArray pa, INT s, INT f, ImagerPixel::PixelBuffer pixels, INT start,
               INT count) {
  for (INT i = 0; i < pa->samplesPerPixel; ++i) {
    // The fault comes when the first missing buffer layer is reached, by which time the earlier
    // layers have been filled. Surplus buffer layers are left alone.
    if (i >= pixels->samplesPerPixel) ZM_RaiseBoundsFault();
    GetSamples(pa, i, s, f, pixels->layers[i], start, count);
  }
}

void Transfer(PixelArray pa, INT i, INT s, INT f, SampleMap dst, SFVec dstMin, SFVec size,
              Function function) {
  CheckLayer(pa, i);
  // A start exactly at the array's far edge is accepted and transfers nothing; one beyond it
  // faults.
  if (s < 0 || f < 0 || s > pa->sSize || f > pa->fSize) ZM_RaiseArithmeticFault();
  // The size is cut to the destination's room and then to the rest of the array, so callers can
  // pass 0x7FFFFFFF to mean "as much as fits".
  size = SF::Min(size, SF::Sub(dst->box.max, dstMin));
  size = SF::Min(size, {pa->sSize - s, pa->fSize - f});
  // A dstMin past the destination's far edge makes the room negative; raising it to zero gives the
  // class an empty rectangle.
  size = SF::Max(size, {0, 0});
  pa->klass->Transfer(pa, i, s, f, dst, dstMin, size, function);
}

PixelArray Copy(PixelArray pa) {
  start.Ensure();
  // An immutable array serves as its own copy, so the result can be the argument itself.
  if (pa->immutable) return pa;
  if (pa->klass->Copy != nullptr) return pa->klass->Copy(pa);
  const SFBox box{{0, 0}, {pa->sSize, pa->fSize}};
  auto bits = [&](INT i) -> CARD {
    // The bit length of the maximum, not rounded to a power of two.
    CARD max = MaxSampleValue(pa, i), n = 0;
    // Counts the bits needed for the maximum: 255 gives 8 and 256 gives 9. A maximum of 0 gives 0,
    // which is raised to 1 where the map is made.
    while (max != 0) {
      ++n;
      max >>= 1;
    }
    return n;
  };
  // The constant 0 asks for the smallest layers, since the loop below replaces them with maps of
  // the right depth.
  ImagerPixel::PixelMap map = ImagerPixel::NewPixelMap(pa->samplesPerPixel, box,
                                                       [](INT) -> CARD { return 0; });
  for (INT i = 0; i < pa->samplesPerPixel; ++i) {
    map->layers[i] = ImagerSample::NewSampleMap(box, std::max<INT>(1, INT(bits(i))), 0);
    Transfer(pa, i, 0, 0, map->layers[i], {0, 0}, {0x7FFFFFFF, 0x7FFFFFFF}, 0);
  }
  return New(pixelMapClass, map, true, pa->samplesPerPixel, pa->sSize, pa->fSize, pa->m);
}

PixelArray Extract(PixelArray pa, INT n, Rope::ProcRef<INT(INT)> select) {
  start.Ensure();
  // Must come before the allocation: converted to size_t, a negative n would become a huge size.
  // Zero is accepted and gives an array with no layers.
  if (n < 0) ZM_RaiseBoundsFault();
  auto *ex = static_cast<ExtractedRep *>(ZM_NewObject(sizeof(ExtractedRep) + sizeof(INT) * size_t(n),
                                                     ZM::TypeOf<ExtractedRep>()));
  ex->base = pa;
  ex->n = n;
  for (INT j = 0; j < n; ++j) {
    // select is called once for each result layer, in rising order, and may name a base layer more
    // than once.
    const INT l = select(j);
    CheckLayer(pa, l);
    ex->layers[j] = l;
  }
  return New(extractedClass, ex, pa->immutable, n, pa->sSize, pa->fSize, pa->m);
}

PixelArray Window(PixelArray pa, SFBox box) {
  start.Ensure();
  // Beyond lying inside the array, the box must not be empty, so a window has at least one line
  // and one column.
  if (box.min.s < 0 || box.min.f < 0 || box.max.s > pa->sSize || box.max.f > pa->fSize || SF::Empty(box))
    ZM_RaiseBoundsFault();
  WindowRep *w = ZM::New<WindowRep>();
  w->base = pa;
  w->min = box.min;
  // Window position (0, 0) lies at box.min in the base, so this translation comes before the
  // base's own transformation in the product. A base without a transformation leaves the
  // translation alone as the window's.
  Transformation m = ImagerTransformation::Translate({REAL(box.min.s), REAL(box.min.f)});
  if (pa->m != nullptr) {
    Transformation to = m;
    m = ImagerTransformation::Concat(to, pa->m);
    // The translation was just a factor of the product and is no longer needed; pa->m stays, as
    // the base still uses it.
    ImagerTransformation::Destroy(to);
  }
  return New(windowClass, w, pa->immutable, pa->samplesPerPixel, SF::SizeS(box), SF::SizeF(box), m);
}

PixelArray Join(List::LIST arrays) {
  start.Ensure();
  BOOL immutable = true;
  int64_t spp = 0;
  INT sSize = 0, fSize = 0;
  Transformation m = nullptr;
  // A flag is used because a null m cannot mark the first member: a member's transformation may
  // itself be null.
  BOOL first = true;
  for (List::LIST l = arrays; l != nullptr; l = l->rest) {
    PixelArray pa = static_cast<PixelArray>(l->first);
    if (first) {
      sSize = pa->sSize;
      fSize = pa->fSize;
      m = pa->m;
      first = false;
    } else {
      if (pa->sSize != sSize || pa->fSize != fSize) JoinError("Sizes do not match");
      if (!ImagerTransformation::Equal(pa->m, m)) JoinError("Transformations do not match");
    }
    // One mutable member makes the join mutable. An empty list keeps the starting values:
    // immutable, no layers, size 0 x 0 and a null transformation.
    immutable = immutable && pa->immutable;
    // Summed in 64 bits and tested after each member, so the narrowing to INT below loses nothing.
    spp += pa->samplesPerPixel;
    if (spp > 0x7FFFFFFF) ZM_RaiseArithmeticFault();
  }
  // The caller's list itself becomes the data, so it must stay unchanged for as long as the join
  // is in use.
  return New(joinedClass, arrays, immutable, INT(spp), sSize, fSize, m);
}

PixelArray Join3(PixelArray a, PixelArray b, PixelArray c) {
  List::LIST l = nullptr;
  // Cells are put on the front, so going through c, b, a yields the list a, b, c.
  for (PixelArray p : {c, b, a}) {
    List::LIST cell = ZM::New<List::Cell>();
    cell->first = p;
    cell->rest = l;
    l = cell;
  }
  return Join(l);
}

PixelArray FromPixelMap(ImagerPixel::PixelMap map, SFBox box,
                        ImagerTransformation::ScanMode scanMode, BOOL immutable) {
  start.Ensure();
  if (!SF::Inside(box, map->box)) ZM_RaiseBoundsFault();
  const SFVec size = SF::Size(box);
  const SFBox zero{{0, 0}, size};
  Transformation m = ImagerTransformation::SFToXY(scanMode, size.s, size.f);
  // The map is used as it stands when each layer's box is exactly the zero-based box. A map
  // without layers also counts as the same.
  BOOL same = true;
  for (INT i = 0; i < map->samplesPerPixel; ++i)
    if (!SF::Eq(map->layers[i]->box.min, zero.min) || !SF::Eq(map->layers[i]->box.max, zero.max))
      same = false;
  ImagerPixel::PixelMap use = map;
  if (!same) {
    use = ImagerPixel::NewPixelMap(map->samplesPerPixel, zero, [](INT) -> CARD { return 0; });
    // Shifting by -box.min brings the box's corner to the origin without copying samples. For box
    // {1, 2} to {3, 5}, map sample (1, 2) becomes (0, 0) in a 2 x 3 layer.
    for (INT i = 0; i < map->samplesPerPixel; ++i)
      use->layers[i] = ImagerSample::ReIndex(map->layers[i], SF::Neg(box.min), zero);
  }
  // immutable is the caller's promise. The storage is shared with map, so a later write to the map
  // still shows through an array marked immutable.
  PixelArray pa = New(pixelMapClass, use, immutable, map->samplesPerPixel, size.s, size.f, m);
  // The property holds the map actually in use, which is the re-indexed one when the box was
  // moved.
  pa->propList = Atom::PutPropOnList(pa->propList, pixelMapAtom, use);
  return pa;
}

}  // namespace ImagerPixelArray

namespace ImagerPixelArrayPrivate {

// Completes a class from whichever access procedures are given. A default is chosen only when the
// procedure it calls was supplied, so defaults cannot call one another in a circle. With none
// given, the three entries stay null.
PixelArrayClass NewClass(Atom::ATOM type, MaxSampleValueProc maxSampleValue, GetProc get,
                         GetSamplesProc getSamples, TransferProc transfer, CopyProc copy) {
  PixelArrayClass c = ZM::New<PixelArrayClassRep>();
  c->type = type;
  c->MaxSampleValue = maxSampleValue;
  c->Copy = copy;
  // GetSamples is preferred to Transfer as the source, since it needs a one-sample buffer rather
  // than a scratch map.
  c->Get = get != nullptr          ? get
           : getSamples != nullptr ? &GetViaGetSamples
           : transfer != nullptr   ? &GetViaTransfer
                                   : nullptr;
  // One Transfer for the whole run is preferred to a separate Get for each sample.
  c->GetSamples = getSamples != nullptr ? getSamples
                  : transfer != nullptr ? &GetSamplesViaTransfer
                  : get != nullptr      ? &GetSamplesViaGet
                                        : nullptr;
  // Line-wise GetSamples is preferred to Get, which would be called once for each sample of the
  // rectangle.
  c->Transfer = transfer != nullptr     ? transfer
                : getSamples != nullptr ? &TransferViaGetSamples
                : get != nullptr        ? &TransferViaGet
                                        : nullptr;
  return c;
}

// Stores its arguments without checking them, so callers must pass sizes and a layer count that
// agree with data. The property list is not set here; FromPixelMap adds to it afterwards.
PixelArray New(PixelArrayClass klass, REF data, BOOL immutable, INT spp, INT sSize, INT fSize,
               Transformation m) {
  PixelArray pa = ZM::New<PixelArrayRep>();
  pa->immutable = immutable;
  pa->samplesPerPixel = spp;
  pa->sSize = sSize;
  pa->fSize = fSize;
  pa->m = m;
  pa->klass = klass;
  pa->data = data;
  return pa;
}

}  // namespace ImagerPixelArrayPrivate

void ZM_install_ImagerPixelArrayImpl() {
  ZM::DeclareProgram("ImagerPixelArrayImpl", {"ImagerPixelArray", "ImagerPixelArrayPrivate"});
}
// Runs Start now, so later Ensure calls find the classes made.
void ZM_run_ImagerPixelArrayImpl() { ImagerPixelArray::start.Ensure(); }
