// The contone print context: device class, colour translation with its
// caches, ink limiting and the toner saver, the mask procedures that write
// device samples, the module's switches, commands and statistics.

#include "ImagerContone.h"

#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Commander.h"
#include "CommanderOps.h"
#include "Convert.h"
#include "EventBuffer.h"
#include "ImagerColorTranslateWorks.h"
#include "ImagerDeviceColor.h"
#include "ImagerError.h"
#include "ImagerMaskCache.h"
#include "ImagerPixelArray.h"
#include "ImagerRaster.h"
#include "ProcessProps.h"
#include "RuntimeError.h"
#include "SystemSwitch.h"
#include "TransposeBytes.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace ImagerContone {
namespace {

namespace S = ImagerSample;
namespace CP = ImagerColorPrivate;
namespace DC = ImagerDeviceColor;
namespace T = ImagerTransformation;
using CP::ColorTransform;
using ImagerColor::Color;
using ImagerColor::ColorOperator;
using ImagerColor::ColorPoint;
using ImagerDevice::Device;
using ImagerPixelArray::PixelArray;

// The ropes and atoms made here come from C string literals; the helpers keep the many names below
// short. A() yields an atom, and this code compares atoms by identity.
ROPE R(const char *s) { return Rope::FromCString(s); }
ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }

// ---- switches -------------------------------------------------------------

struct Switches {
  // Each switch is a pointer to its own cell, allocated in Start and handed to
  // SystemSwitch::Define as well, so a value set from outside is seen at the next read. The
  // pointers are null until Start has run, which is why Create, SetOutputBuffer and LimitPixel
  // call start.Ensure() first.
  BOOL *tryFastTransform, *keepStats, *warnOnLimit, *warnOnLimitRGB, *forceBufferChange;
  INT *usePrevLineCopy, *inkLimitMethod;
  BOOL *sampleColorRotate;
  INT *inkLimitValue, *threshNonK, *hasNonKcalls, *hasNonKfalse, *hasNonKaccess, *hasNonKconst, *hasNonKnote;
  BOOL *noteNonK, *alwaysNonK, *maskBitmap;
  REAL *tonerSaver;
};
Switches sw;

// The ink limit in force. The cap at 1024 matches the last index of invTab; since four bytes sum
// to at most 1020, a limit of 1020 or more changes no pixel.
INT Limit() { return *sw.inkLimitValue < 1024 ? *sw.inkLimitValue : 1024; }

// ---- statistics and limited counts -----------------------------------------

const char *const kStatNames[11] = {"rs",         "bb",        "bb1",       "bb2",        "bb3",       "generalTrans",
                                    "fastRGBpa",  "fastRGBpm", "fastCMYKpa", "fastCMYKpm", "other"};
// Counters indexed as in kStatNames: 0 for resampled boxes, 1 to 4 for constant boxes, 5 for the
// general translation, 6 to 9 for the fast translators.
StatsCounter stats[11];
// How often limiting acted: entry 0 for method 1, entry 1 for the first step of methods 2 and 3,
// entries 2 and 3 for the second step of those methods. The "limited" command prints the counts
// and clears them.
CARD limitedCounts[16];
// Reciprocals scaled by 2^18, entry n holding 262144 / (n + 1), filled in Start. LimitPixel23
// multiplies by an entry and shifts right by 18 instead of dividing for each ink.
CARD invTab[1025];

// Adds one event of size a, usually an area in pixels. The sum is unsigned and may wrap; a new sum
// smaller than the old one shows the wrap, which is counted so that the total can still be judged.
void BumpStats(INT i, CARD a) {
  stats[i].count++;
  CARD before = stats[i].sum;
  stats[i].sum = before + a;
  if (stats[i].sum < before) stats[i].overflow++;
}

// ---- ink limiting ------------------------------------------------------------

void LimitPixel0(INT, INT &, INT &, INT &, INT &) {}

// Takes a third of the excess, rounded up, from each of C, M and Y and leaves K alone. With limit
// 512 and 200, 200, 200, 100 the sum is 700, d is (188 + 2) / 3 = 63, and the result 137, 137,
// 137, 100 sums to 511. An ink smaller than d stops at 0 and its remaining share is not moved to
// the other inks.
void LimitPixel1(INT limit, INT &c, INT &m, INT &y, INT &k) {
  const INT s = c + m + y + k;
  if (s <= limit) return;
  const INT d = (s - limit + 2) / 3;
  c = c > d ? c - d : 0;
  m = m > d ? m - d : 0;
  y = y > d ? y - d : 0;
  limitedCounts[0]++;
}

// Trades colour for black: each of C, M and Y loses d and K gains d, so the sum falls by 2d. With
// limit 512 and 200, 200, 200, 100 the excess is 188, d is 94, and the result 106, 106, 106, 194
// sums to exactly 512. The last argument says which counter records a second step.
void LimitPixel23(INT limit, INT &c, INT &m, INT &y, INT &k, INT counter) {
  const INT s = c + m + y + k;
  if (s <= limit) return;
  const INT d = (s - limit + 1) / 2;
  c = d < c ? c - d : 0;
  m = d < m ? m - d : 0;
  y = d < y ? y - d : 0;
  k = k + d < 255 ? k + d : 255;
  limitedCounts[1]++;
  const INT s2 = c + m + y + k;
  // An ink that stopped at 0 gave up less than d, so the sum can still be too high; C, M and Y are
  // then scaled to fit beside K. With limit 400, the inks 0, 255, 255, 0 become 0, 200, 200, 55,
  // sum 455; r is 345 * 574 = 198030 and each 200 becomes 151, for a sum of 357. The divisor
  // includes K and one extra, so the result lands below the limit.
  if (s2 > limit) {
    const int64_t r = int64_t(limit - k) * int64_t(invTab[s2 > 1024 ? 1024 : s2]);
    c = INT((int64_t(c) * r) >> 18);
    m = INT((int64_t(m) * r) >> 18);
    y = INT((int64_t(y) * r) >> 18);
    limitedCounts[counter]++;
  }
}
// Methods 2 and 3 compute the same result and differ in the counter that their second step bumps.
void LimitPixel2(INT limit, INT &c, INT &m, INT &y, INT &k) { LimitPixel23(limit, c, m, y, k, 2); }
void LimitPixel3(INT limit, INT &c, INT &m, INT &y, INT &k) { LimitPixel23(limit, c, m, y, k, 3); }

using LimitProc = void (*)(INT limit, INT &c, INT &m, INT &y, INT &k);
// Filled in Start, one procedure per inkLimitMethod value. Index it through & 3, as the users
// below do, so that any value of the switch selects one of the four entries.
LimitProc limitMethods[4];

// Limits one pixel in place with the method and limit in force at this moment. Both switches are
// read at each call, so a change takes effect at the next pixel that comes here.
void ApplyLimit(INT &c, INT &m, INT &y, INT &k) { limitMethods[*sw.inkLimitMethod & 3](Limit(), c, m, y, k); }

// Rounds to the nearest byte, halves upward: 127.5 gives 128. The test is written as a negation so
// that a NaN, which fails every comparison, also yields 0 instead of reaching lround.
INT Byte(REAL v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return INT(std::lround(v));
}

// ---- events ---------------------------------------------------------------------

ATOM eventBufferKey = nullptr, subjectAtom = nullptr, noteNonKAtom = nullptr, limitColorPointAtom = nullptr;

// The event buffer of the current process, NIL when it has none.
EventBuffer::Manager CurrentEventBuffer() {
  REF v = ProcessProps::GetProp(eventBufferKey);
  return ZM::IsType<EventBuffer::ManagerRep>(v) ? static_cast<EventBuffer::Manager>(v) : nullptr;
}

// Shared by NoteNonK and LimitColorPoint. Atoms and rope are passed as bare words, with the same
// subject in each event, so the kind atom is what tells the two sorts apart.
void AddEvent(EventBuffer::Manager m, ATOM kind, ROPE text) {
  EventBuffer::AddEvent(m, reinterpret_cast<WORD>(subjectAtom), reinterpret_cast<WORD>(kind),
                        reinterpret_cast<WORD>(text));
}

// The point (CMYK, 0..255) limited in place; it is integral afterwards.
// in and out receive the values before and after.
void LimitPoint(ColorPoint p, INT in[4], INT out[4]) {
  // The count is checked before any channel is touched. Rounding to bytes happens whether or not
  // the limit is reached: a C of 127.6 leaves as 128 even under method 0.
  if (p->count < 4) ZM_RaiseBoundsFault();
  for (INT i = 0; i < 4; i++) in[i] = out[i] = Byte((*p)[i]);
  ApplyLimit(out[0], out[1], out[2], out[3]);
  for (INT i = 0; i < 4; i++) (*p)[i] = REAL(out[i]);
}

// ---- colour transforms ---------------------------------------------------------

// One colour operator's lookup tables: kind 1 (one input sample) maps a
// sample value straight to each output channel.
struct OpInfoRep {
  // Chosen in MakeOpInfo and tested by TranslateColor, FastTranslate and HasNonK. With kind 0 the
  // tables below are not filled, and the general translation does the work.
  INT kind;  // 0 none, 1 one input channel, 2 RGB input, 3 CMYK input
  BOOL rgbToCMYK;  // kind 2 into four channels: black generation and undercolour removal
  ColorOperator op;
  // allIdent is true when each table entry built equals its index and serves the event text. limit
  // says that results of this operator may exceed the ink limit and must be checked; FindOpInfo
  // copies it into the transform's data.
  BOOL allIdent, limit;
  // Indexed by channel, then by input sample. When rgbToCMYK is set, the second index is the
  // complement of the RGB sample instead, that is the ink before correction, and the values are C,
  // M and Y.
  uint8_t table[4][256];
  // Black generation and undercolour removal as bytes, indexed by the smallest of the three inks.
  // Without the corresponding control table all entries are 0.
  uint8_t bg[256], ucr[256];
  // Where present, the post table has already been applied to the entries of table, so only
  // results of the general translation need it afterwards.
  uint8_t *post[4];  // per output channel a post-correction table (untraced), or NIL
  BOOL hasPost;
  OpInfoRep *next;
  static constexpr const char *kTypeString = "ImagerContone.OpInfoRep";
};
using OpInfo = OpInfoRep *;

// What hangs on each colour transform of this module: the operator tables built for it and the
// state its procedure reads while it converts a point.
struct TransformDataRep {
  OpInfo opInfos;  // most recent first, at most six
  // inkLimit describes the operator last looked up by FindOpInfo, not the transform as such, and
  // CMYKTransform obeys it. Convert points of an operator only after FindOpInfo has run for it.
  BOOL inkLimit, tonerSaverOn;
  uint8_t tonerTable[256];
  DC::DeviceColorControl control;
  static constexpr const char *kTypeString = "ImagerContone.ContoneTransformData";
};
using TransformData = TransformDataRep *;

// A colour transform without this module's record raises here. GetColorTransform calls this for
// each transform it returns, so one made by a TransformMaker has to carry a TransformDataRep too.
TransformData DataOf(ColorTransform t) {
  if (t == nullptr || !ZM::IsType<TransformDataRep>(t->data)) ZM_RaiseUnnamedError();
  return static_cast<TransformData>(t->data);
}

bool IsIdentity(const uint8_t *t) {
  for (INT i = 0; i < 256; i++)
    if (t[i] != i) return false;
  return true;
}
bool IsZero(const uint8_t *t) {
  for (INT i = 0; i < 256; i++)
    if (t[i] != 0) return false;
  return true;
}

// The description of an OpInfo in events: its operator, flags, translators
// and the tables that change anything.
void DiagInfo(IO::STREAM s, OpInfo info, INT n) {
  IO::PutRope(s, R("\n  "));
  IO::PutF1(s, R(" name %g"), IO::rope(info->op->class_->name));
  IO::PutF1(s, R(" spp %g"), IO::int_(info->op->samplesPerPixelIn));
  if (info->allIdent) IO::PutRope(s, R(" allIdent"));
  if (info->limit) IO::PutRope(s, R(" limit"));
  if (info->kind != 0) IO::PutRope(s, R(" pa"));
  if ((info->kind == 1 && n == 4) || info->rgbToCMYK || info->kind == 3) IO::PutRope(s, R(" pm"));
  if (info->rgbToCMYK && !IsZero(info->bg) && !IsIdentity(info->bg)) IO::PutRope(s, R(" bg"));
  if (info->rgbToCMYK && !IsZero(info->ucr) && !IsIdentity(info->ucr)) IO::PutRope(s, R(" ucr"));
  // Tables of kind 0 hold nothing meaningful, so they are looked at only for the other kinds; a
  // channel is listed when its table differs from the identity.
  if (info->kind != 0)
    for (INT i = 0; i < 4 && i < n; i++)
      if (!IsIdentity(info->table[i])) IO::PutF1(s, R(" t%g"), IO::int_(i));
}

// Ink limiting of a CMYK point; with warn, a change is recorded in the
// process's event buffer.
void LimitColorPoint(ColorTransform t, ColorPoint p, BOOL warn) {
  // The point is limited in any case; warn governs only the event. The comparison uses the values
  // after rounding to bytes, so rounding alone reports nothing.
  INT in[4], out[4];
  LimitPoint(p, in, out);
  if (!warn || (in[0] == out[0] && in[1] == out[1] && in[2] == out[2] && in[3] == out[3])) return;
  EventBuffer::Manager m = CurrentEventBuffer();
  if (m == nullptr) return;
  IO::STREAM s = IO::ROS();
  static const char *const before[5] = {" c %g", " m %g", " y %g", " k %g", " sum %g"};
  static const char *const after[5] = {" nc %g", " nm %g", " ny %g", " nk %g", " nsum %g"};
  for (INT i = 0; i < 4; i++) IO::PutF1(s, R(before[i]), IO::int_(in[i]));
  IO::PutF1(s, R(before[4]), IO::int_(in[0] + in[1] + in[2] + in[3]));
  IO::PutRope(s, R(";"));
  for (INT i = 0; i < 4; i++) IO::PutF1(s, R(after[i]), IO::int_(out[i]));
  IO::PutF1(s, R(after[4]), IO::int_(out[0] + out[1] + out[2] + out[3]));
  // FindOpInfo keeps the operator in use at the head of the list, so the first entry describes the
  // operator whose colour was limited.
  if (t != nullptr && ZM::IsType<TransformDataRep>(t->data) && static_cast<TransformData>(t->data)->opInfos != nullptr)
    DiagInfo(s, static_cast<TransformData>(t->data)->opInfos, t->rangeMax->count);
  AddEvent(m, limitColorPointAtom, IO::RopeFromROS(s));
}

// Raises before a transform reads or writes a channel that is not there. Points longer than needed
// are accepted.
void CheckIn(ColorPoint in, ColorPoint out, INT nIn, INT nOut) {
  if (in->count < nIn || out->count < nOut) ZM_RaiseBoundsFault();
}

// Lightness to black ink: the device's correction yields a lightness in the output range, and the
// ink is its complement. With a maximum of 255, a corrected 200 becomes 55.
void KTransform(ColorTransform self, ColorPoint in, ColorPoint out) {
  if (self->domain != ImagerColor::kY) ZM_RaiseUnnamedError();
  CheckIn(in, out, 1, 1);
  const REAL max = (*self->rangeMax)[0];
  DC::YFromY(DataOf(self)->control, (*in)[0], max, out);
  (*out)[0] = max - (*out)[0];
}

// As KTransform but without the final complement, since an intensity device wants light, not ink.
void IntensityTransform(ColorTransform self, ColorPoint in, ColorPoint out) {
  if (self->domain != ImagerColor::kY) ZM_RaiseUnnamedError();
  CheckIn(in, out, 1, 1);
  DC::YFromY(DataOf(self)->control, (*in)[0], (*self->rangeMax)[0], out);
}

void RGBTransform(ColorTransform self, ColorPoint in, ColorPoint out) {
  const REAL max = (*self->rangeMax)[0];
  DC::DeviceColorControl control = DataOf(self)->control;
  if (self->domain == ImagerColor::kRGB) {
    CheckIn(in, out, 3, 3);
    DC::RGBFromRGB(control, (*in)[0], (*in)[1], (*in)[2], max, out);
  } else if (self->domain == ImagerColor::kY) {
    // A gray colour on an RGB device is corrected once and the value copied to the other two
    // channels, so gray stays neutral here whatever the device control does per channel.
    CheckIn(in, out, 1, 3);
    DC::YFromY(control, (*in)[0], max, out);
    (*out)[1] = (*out)[2] = (*out)[0];
  } else {
    ZM_RaiseUnnamedError();
  }
}

REAL Clamp(REAL v, REAL max) { return v < 0.0f ? 0.0f : v > max ? max : v; }

void CMYKTransform(ColorTransform self, ColorPoint in, ColorPoint out) {
  const REAL max = (*self->rangeMax)[0];
  TransformData data = DataOf(self);
  DC::DeviceColorControl control = data->control;
  // True when nothing would alter the simple complement: no control, or an identity control that
  // has neither black generation nor undercolour removal. The null test must stay first, as the
  // rest reads through the pointer.
  const bool plain = control == nullptr || (control->identity && control->table[DC::kBlackGeneration] == nullptr &&
                                            control->table[DC::kUndercolorRemoval] == nullptr);
  if (self->domain == ImagerColor::kY) {
    CheckIn(in, out, 1, 4);
    DC::CMYKFromY(control, (*in)[0], max, out);
  } else if (self->domain == ImagerColor::kRGB) {
    CheckIn(in, out, 3, 4);
    if (plain) {
      // The naive conversion: input 0.2 with a maximum of 255 gives (1 - 0.2) * 255 = 204 of ink.
      // Black stays 0, and the gamut flag is cleared because this branch does not go through the
      // device colour code.
      for (INT i = 0; i < 3; i++) (*out)[i] = Clamp((1.0f - (*in)[i]) * max, max);
      (*out)[3] = 0.0f;
      out->outOfGamut = false;
    } else {
      DC::CMYKFromRGB(control, (*in)[0], (*in)[1], (*in)[2], max, out);
    }
  } else if (self->domain == CP::CMYKProcessSpace()) {
    CheckIn(in, out, 4, 4);
    // Black generation and undercolour removal concern RGB input, so an identity control is enough
    // here for a plain copy. CMYK process values run from 0 to 255 already, hence the divisions by
    // 255 for the device colour call below.
    if (control == nullptr || control->identity) {
      for (INT i = 0; i < 4; i++) (*out)[i] = Clamp((*in)[i], max);
    } else {
      DC::CMYKFromCMYK(control, (*in)[0] / 255.0f, (*in)[1] / 255.0f, (*in)[2] / 255.0f, (*in)[3] / 255.0f, max,
                       out);
    }
  } else {
    ZM_RaiseUnnamedError();
  }
  // Runs last, on finished device inks. MakeOpInfo switches inkLimit off while it builds tables
  // from this procedure, so that table entries are not limited one by one.
  if (data->inkLimit) LimitColorPoint(self, out, *sw.warnOnLimit);
}

// The colour transforms of one context, as a list of three in order of use: current, previous and
// older, each known by its colour space. They hold for one output form, set of maxima and control
// stamp.
struct ColorStateRep {
  // Shared with the transforms as their rangeMax. A change of buffer allocates a new point instead
  // of overwriting this one, so a transform made earlier keeps its own range.
  ColorPoint maxima;
  OutputForm outputForm;
  DC::DeviceColorControl control;
  CARD controlStamp;
  TransformMaker transformMaker;
  ColorTransform current;
  // The colour space of the transform below it, or -1 when there is none, which matches no colour
  // space in a lookup.
  INT previousSpace;
  ColorTransform previous;
  INT olderSpace;
  ColorTransform older;
  static constexpr const char *kTypeString = "ImagerContone.ContoneColorState";
};
using ColorState = ColorStateRep *;

// One constant colour already converted. Colour and transform are compared by identity, and a
// stamp of 0 marks a free entry; otherwise the stamp is the cache clock at the last use.
struct CacheEntry {
  Color color;
  ColorTransform transform;
  CARD samples[4];
  uint8_t bytes[4];
  // Remembers that the colour counts as non-black, so that a cache hit can set the flag of a page
  // that did not exist when the entry was made.
  BOOL nonK;
  CARD stamp;
};

struct ContoneDataRep {
  INT colorKind;  // 0 none, 1 constant, 2 sampled, 3 sampled black
  BOOL interpolate, rememberFullFill, fastDestination;
  // The page being painted; NIL between Create and the first SetOutputBuffer, during which the
  // mask procedures return without painting.
  PixelMap outputBuffer;
  ColorState colorState;
  T::Transformation sampleToDevice;
  Color currentColor;
  // The current constant colour at full sample width, for layers reached through S::Put and
  // S::FillBoxes. constantBytes holds the same values cut to bytes, for the direct path.
  CARD constantSamples[4];
  uint8_t constantBytes[4];
  // fullFillValid promises that the whole buffer holds fullFillBytes, which lets ByteBoxes skip
  // repeated fills. Anything else that writes to the buffer must clear it, or a later fill would
  // wrongly be skipped. cmykBytes says that the buffer has four plain 8-bit layers.
  BOOL fullFillValid, cmykBytes;
  // Points to the page's own flag if the buffer carries one, else to a private cell. It is valid
  // after CheckWellBehaved, which Create and SetOutputBuffer both call.
  BOOL *nonK;
  uint8_t fullFillBytes[4];
  PixelMap sampledMap;
  PixelMap sampledBlackMap;  // a clear one has a last layer: 1 where the black's bitmap is 1
  BOOL sampledBlackClear;
  // A cell also placed on the device's property list, through which others can find the current
  // sampled colour in device samples. NIL unless the buffer is four 8-bit layers.
  Color *sampledColorCell;
  ColorOperator bufferColorOperator;
  CacheEntry constantCache[8];
  CARD cacheClock;
  // Both stay 0 unless CheckWellBehaved accepts the buffer. A non-zero bitsPerLine is the test for
  // using separationBase and writing bytes directly.
  INT bitsPerSample, bitsPerLine;
  uint8_t *separationBase[4];
  static constexpr const char *kTypeString = "ImagerContone.ContoneData";
};
using ContoneData = ContoneDataRep *;

// Module state.
ImagerDevice::DeviceClass deviceClass = nullptr;
Imager::Class contextClass = nullptr;
// Exchanges the two coordinates. It goes in front of a pixel array's transformation when the
// samples have been transposed.
T::Transformation swapTransformation = nullptr;
ColorOperator grayOperator = nullptr, cmykOperator = nullptr, bufferOperator = nullptr;
// Indexed by OutputForm: the colour spaces a transform for that form can take as input, the
// preferred one first.
ImagerColor::ColorSpaceList preferences[4];
uint8_t zeroTable[256], identityTable[256];
ATOM sampledColorKey = nullptr;
ATOM ownerKey = nullptr, ownerAtom = nullptr, postTablesKey = nullptr, tonerSaverKey = nullptr, nonKKey = nullptr;
ZM::MonitorLock ownerLock;  // the "Owner" marking of pixel maps

// Returns NIL for a device of another class, unlike DataOf, which raises. The callers decide what
// a foreign device means.
ContoneData DataOfDevice(Device d) {
  if (d == nullptr || !ZM::IsType<ContoneDataRep>(d->data)) return nullptr;
  return static_cast<ContoneData>(d->data);
}

// ---- op infos (lookup tables for one-sample operators) -----------------------------

REAL EncodedSample(ColorOperator op, INT channel, INT i) {
  // Turns a raw sample into the value the operator sees: through the operator's pixel encoding
  // when it has one, unchanged otherwise.
  ImagerColor::PixelEncoding pe = CP::GetPixelEncoding(op);
  return pe == nullptr ? REAL(i) : CP::ApplyPixelEncoding(pe, channel, REAL(i));
}

// The RGB-linear operator of 255 levels (sample 255 white, 0 black).
bool RGBLinear255(ColorOperator op) {
  if (!Rope::Equal(op->class_->name, R("Zenth/RGBLinear"), false) || CP::GetPixelEncoding(op) != nullptr) return false;
  if (op->class_->getCreateData == nullptr) return false;
  ImagerColor::Structure d = op->class_->getCreateData(op);
  return CP::SSize(d) >= 2 && CP::SGetReal(d, 0) == 255.0f && CP::SGetReal(d, 1) == 0.0f;
}

// Builds the tables for RGB into CMYK: one correction table per channel plus black and undercolour
// by the smallest ink. It then finds out whether any combination can pass the ink limit, so that
// the common case can run without checks.
void SetupRGBToCMYK(TransformData data, OpInfo info, ColorOperator op, ColorTransform transform) {
  info->kind = 2;
  info->rgbToCMYK = true;
  DC::DeviceColorControl control = data->control;
  for (INT i = 0; i < 256; i++) {
    DC::LookupTable u = control != nullptr ? control->table[DC::kUndercolorRemoval] : nullptr;
    DC::LookupTable g = control != nullptr ? control->table[DC::kBlackGeneration] : nullptr;
    info->ucr[i] = u == nullptr ? 0 : uint8_t(Byte(255.0f * DC::LookupReal(u, REAL(i) / 255.0f)));
    info->bg[i] = g == nullptr ? 0 : uint8_t(Byte(255.0f * DC::LookupReal(g, REAL(i) / 255.0f)));
  }
  ColorPoint rgb = CP::MakeColorPoint(3, 0.0f), dev = CP::MakeColorPoint(3, 0.0f);
  info->allIdent = true;
  for (INT j = 0; j < 256; j++) {
    // All three inputs get the same sample j, so one call serves three tables. This relies on each
    // output channel depending on its own input alone, which is why MakeOpInfo admits only certain
    // operators here.
    op->class_->apply(op, [&](INT) -> REAL { return REAL(j); }, ImagerColor::kRGB, rgb);
    DC::RGBFromRGB(control, (*rgb)[0], (*rgb)[1], (*rgb)[2], 255.0f, dev);
    for (INT k = 0; k < 3; k++) {
      uint8_t b = uint8_t(Byte(255.0f - (*dev)[k]));
      if (info->post[k] != nullptr) b = info->post[k][b];
      // Stored under the complement of the sample. Sample 200 with no correction gives ink 55 at
      // index 55, so an operator without effect yields identity tables, and white, sample 255,
      // sits at index 0 with no ink.
      info->table[k][255 - j] = b;
      if (b != 255 - j) info->allIdent = false;
    }
  }
  // The black table is the identity; for RGB input the black comes from bg by way of
  // RGBLoopTables.
  for (INT i = 0; i < 256; i++) info->table[3][i] = uint8_t(i);
  CP::DestroyColorPoint(rgb);
  CP::DestroyColorPoint(dev);
  (void)transform;
  info->limit = false;
  const INT limit = Limit();
  // The limit is checked on a grid; with warnOnLimitRGB every point over it
  // is reported as an Imager warning.
  const bool warn = *sw.warnOnLimitRGB;
  // Steps of 16 give 4096 points instead of 16 million. Without warnings the scan ends at the
  // first hit: with identity tables, no black generation and limit 512 that is c 48, m 240, y 240
  // with sum 528.
  for (INT c = 0; c < 256 && (warn || !info->limit); c += 16)
    for (INT m = 0; m < 256 && (warn || !info->limit); m += 16)
      for (INT y = 0; y < 256 && (warn || !info->limit); y += 16) {
        const INT C = info->table[0][c], M = info->table[1][m], Y = info->table[2][y];
        // The smallest ink is the gray part common to all three. It selects how much black is
        // added and how much is taken from each colour, so the sum gains K and loses three times
        // U.
        const INT x = C < M ? (C < Y ? C : Y) : (M < Y ? M : Y);
        const INT K = info->bg[x], U = info->ucr[x], sum = C + M + Y + K - 3 * U;
        if (sum <= limit) continue;
        info->limit = true;
        if (!warn) continue;
        const INT values[11] = {sum, limit, c, m, y, C - U, M - U, Y - U, K, x, U};
        static const char *const parts[11] = {"sum: %g", ", limit: %g", ", r: %g", ", g: %g", ", b: %g", ", c: %g",
                                              ", m: %g", ", y: %g", ", k: %g", ", x: %g", ", u: %g"};
        IO::STREAM s = IO::ROS();
        for (INT i = 0; i < 11; i++) IO::PutF1(s, R(parts[i]), IO::int_(values[i]));
        ZM::RaiseSignal(ImagerError::Warning, ImagerError::ErrorDesc{ImagerError::ErrorCode::ok, IO::RopeFromROS(s), nullptr});
      }
}

// Classifies an operator for one transform and fills its lookup tables, along with the transform's
// toner table. It does not link the result into the list; FindOpInfo does that, and also publishes
// the limit flag.
OpInfo MakeOpInfo(TransformData data, ColorOperator op, ColorTransform transform) {
  auto *info = ZM::New<OpInfoRep>();
  info->op = op;
  const INT n = transform->rangeMax->count;
  data->tonerSaverOn = false;
  // Limiting and toner saving by these tables make sense only for 8-bit CMYK inks reached from
  // CMYK input, so a single maximum other than 255 switches both off.
  bool limitable = n == 4 && transform->domain == CP::CMYKProcessSpace();
  for (INT i = 0; i < n && limitable; i++)
    if ((*transform->rangeMax)[i] != 255.0f) limitable = false;
  // On from the start for such transforms, so that an operator which ends without tables is still
  // limited pixel by pixel.
  info->limit = limitable;
  // Post tables: given in lightness, applied to ink except on RGB pages.
  DC::DeviceColorControl control = data->control;
  REF posts = control != nullptr ? Atom::GetPropFromList(control->propList, postTablesKey) : nullptr;
  if (ZM::IsType<DC::PostTablesRep>(posts))
    for (INT i = 0; i < 4; i++) {
      DC::LookupTable table = static_cast<DC::PostTables>(posts)->table[i];
      if (table == nullptr) continue;
      uint8_t *post = ZM::NewUntraced<uint8_t>(256);
      for (INT j = 0; j < 256; j++) {
        const INT v = Byte(255.0f * DC::LookupReal(table, REAL(j) / 255.0f));
        // Post tables are given in lightness. On a three-channel page they apply as they stand;
        // otherwise both index and value are complemented. A table that maps lightness 200 to 180
        // thus maps ink 55 to 75.
        if (n == 3) post[j] = uint8_t(v);
        else post[255 - j] = uint8_t(255 - v);
      }
      info->post[i] = post;
      info->hasPost = true;
    }
  ImagerColor::PixelEncoding pe = CP::GetPixelEncoding(op);
  // An encoding without tables, or a first table above 256 entries: no table path.
  if (pe != nullptr && (pe->n == 0 || (pe->channel[0] != nullptr && pe->channel[0]->n > 256))) return info;
  // The toner saver lightens every ink of 8-bit CMYK from CMYK colours by the
  // fraction: the switch, else the device colour control's "TonerSaver".
  REAL t = *sw.tonerSaver;
  // A switch of exactly 0 means "not set" and lets the device's own property decide; a non-zero
  // switch wins over that property.
  if (t == 0.0f && control != nullptr) {
    REF saver = Atom::GetPropFromList(control->propList, tonerSaverKey);
    if (ZM::IsType<REAL>(saver)) t = *static_cast<REAL *>(saver);
  }
  // Keeps the fraction between 0 and 1, so the table can lighten but not darken. At 0.25, ink 200
  // becomes 200 - 50 = 150.
  t = t < 0.0f ? 0.0f : t > 1.0f ? 1.0f : t;
  if (limitable && t != 0.0f) {
    for (INT i = 0; i < 256; i++) data->tonerTable[i] = uint8_t(Byte(REAL(i) - t * REAL(i)));
    data->tonerSaverOn = true;
  }
  // Operators with one sample per pixel and no hints can be tabulated completely, 256 entries for
  // each output channel. Two output channels fit none of the output forms and are left out.
  const bool oneIn = op->samplesPerPixelIn == 1 && op->hints == nullptr && n >= 1 && n <= 4 && n != 2;
  const ROPE name = op->class_->name;
  const bool psRGB = Rope::Equal(name, R("PS/RGB"), false);
  const bool linearRGB = Rope::Equal(name, R("Zenth/RGBLinear"), false);
  if (!oneIn && n == 3 && transform->domain == ImagerColor::kRGB && (psRGB || linearRGB)) {
    info->kind = 2;
  } else if (!oneIn && n == 4 && transform->domain == ImagerColor::kRGB && (psRGB || RGBLinear255(op))) {
    // RGB into CMYK mixes the channels through the smallest ink, which per-channel tables alone
    // cannot express, so it has its own setup and skips the loop below.
    SetupRGBToCMYK(data, info, op, transform);
    return info;
  } else if (!oneIn && n == 4 && transform->domain == CP::CMYKProcessSpace() &&
             (Rope::Equal(name, R("PS/CMYK"), false) || op == cmykOperator)) {
    info->kind = 3;
  }
  if (oneIn || info->kind != 0) {
    if (oneIn) info->kind = 1;
    const BOOL savedLimit = data->inkLimit;
    // The transform procedure would otherwise limit the sample points themselves. A table entry
    // belongs to one channel and is combined with other pixels' channels later, so the limit must
    // wait until a whole pixel is known. The saved flag is put back after the loop.
    data->inkLimit = false;
    ColorPoint in = CP::MakeColorPoint(CP::ColorSpaceDimension(transform->domain), 0.0f);
    ColorPoint out = CP::MakeColorPoint(n, 0.0f);
    info->allIdent = true;
    for (INT i = 0; i < 256; i++) {
      // The same sample goes to every input channel. For kind 1 there is just one; for kinds 2 and
      // 3 each output follows its own channel, so a single pass fills all the tables.
      op->class_->apply(op, [&](INT ch) -> REAL { return EncodedSample(op, ch, i); }, transform->domain, in);
      transform->proc(transform, in, out);
      INT sum = 0;
      for (INT j = 0; j < n; j++) {
        INT b = Byte((*out)[j]);
        // The post table is folded into the entry, so the fast loops apply both corrections with
        // one lookup.
        if (j < 4 && info->post[j] != nullptr) b = info->post[j][b];
        info->table[j][i] = uint8_t(b);
        if (b != i) info->allIdent = false;
        sum += b;
      }
      if (limitable && sum > Limit()) info->limit = true;
    }
    CP::DestroyColorPoint(in);
    CP::DestroyColorPoint(out);
    data->inkLimit = savedLimit;
  }
  return info;
}

// Finds the operator's tables, or builds them, and moves them to the front of the list. Each call
// also sets the transform's inkLimit to suit the operator, so the call matters even when its
// result is not used.
OpInfo FindOpInfo(TransformData data, ColorOperator op, ColorTransform transform) {
  OpInfo prev = nullptr, hit = data->opInfos;
  INT count = 0;
  // Operators are matched by identity; an equal operator at another address gets tables of its
  // own.
  for (; hit != nullptr && hit->op != op; prev = hit, hit = hit->next) count++;
  if (hit != nullptr) {
    if (prev != nullptr) {
      prev->next = hit->next;
      hit->next = data->opInfos;
      data->opInfos = hit;
    }
  } else {
    // Four steps from the head reach the fifth entry, and whatever follows it is dropped; with the
    // new entry in front the list holds six at most. Cutting before MakeOpInfo leaves the list
    // well formed if that call raises.
    OpInfo l = data->opInfos;
    for (INT i = 1; l != nullptr && i < 5; i++) l = l->next;
    if (l != nullptr) l->next = nullptr;
    hit = MakeOpInfo(data, op, transform);
    hit->next = data->opInfos;
    data->opInfos = hit;
  }
  // Needed on a hit as well: the flag may still describe another operator used with the same
  // transform.
  data->inkLimit = hit->limit;
  return hit;
}

// The version number of a device colour control, 0 when there is none. A different stamp means
// that transforms built from the control are out of date.
CARD StampOf(DC::DeviceColorControl c) { return c != nullptr ? CARD(c->stamp) : 0; }

// Makes a transform from the given colour space to the current output form. A client's
// TransformMaker takes precedence and is told only the space and the number of output channels: 4,
// 3 or 1.
ColorTransform NewTransform(ColorState state, ImagerColor::ColorSpace space) {
  if (state->transformMaker != nullptr) {
    const INT dim = state->outputForm == kCMYK ? 4 : state->outputForm == kRGB ? 3 : 1;
    return state->transformMaker->proc(state->transformMaker, space, dim);
  }
  auto *t = ZM::New<CP::ColorTransformRep>();
  t->domain = space;
  t->rangeMax = state->maxima;
  switch (state->outputForm) {
    case kGray: t->proc = &KTransform; break;
    case kIntensity: t->proc = &IntensityTransform; break;
    case kCMYK: t->proc = &CMYKTransform; break;
    case kRGB: t->proc = &RGBTransform; break;
    default: ZM_RaiseUnnamedError();
  }
  auto *d = ZM::New<TransformDataRep>();
  d->control = state->control;
  t->data = d;
  return t;
}

// Returns the transform for an operator, already prepared for it by FindOpInfo. It looks through
// the three remembered transforms first, since building one anew also loses the operator tables
// attached to it.
ColorTransform GetColorTransform(ColorState state, ColorOperator op) {
  const ImagerColor::ColorSpace space = CP::ChooseColorSpace(op, preferences[state->outputForm & 3]);
  const CARD stamp = StampOf(state->control);
  ColorTransform chosen = nullptr;
  // Remembered transforms count only while the control's stamp is unchanged. After a change
  // nothing is chosen here, and the code below starts a new list.
  if (state->current != nullptr && state->controlStamp == stamp && ZM::IsType<TransformDataRep>(state->current->data)) {
    if (space == state->current->domain) {
      chosen = state->current;
    } else if (INT(space) == state->previousSpace && state->previous != nullptr) {
      // Swaps the two most recent entries, so a page that alternates between two colour spaces,
      // such as gray text and RGB pictures, keeps both transforms with their tables.
      chosen = state->previous;
      state->previous = state->current;
      state->previousSpace = INT(state->current->domain);
      state->current = chosen;
    } else if (INT(space) == state->olderSpace && state->older != nullptr) {
      chosen = state->older;
    }
  }
  // A new transform and one found in third place both move to the front. With current CMYK,
  // previous RGB and older gray, a request for gray leaves current gray, previous CMYK and older
  // RGB.
  if (chosen == nullptr || chosen == state->older) {
    if (chosen == nullptr) chosen = NewTransform(state, space);
    // The stamp moved, so the other remembered transforms are built on old control data and are
    // dropped together with their spaces.
    if (stamp != state->controlStamp) {
      state->controlStamp = stamp;
      state->previous = state->older = nullptr;
      state->previousSpace = state->olderSpace = -1;
    } else if (state->current != nullptr) {
      state->older = state->previous;
      state->olderSpace = state->previousSpace;
      state->previous = state->current;
      state->previousSpace = INT(state->current->domain);
    }
    state->current = chosen;
  }
  // Called for its effect: it builds the operator's tables if need be and sets the ink limit flag
  // that the transform procedure reads.
  FindOpInfo(DataOf(chosen), op, chosen);
  return chosen;
}

// ---- pixel maps ------------------------------------------------------------------

// Maps this module translates or copies into are made of scratch sample
// maps and marked as the contone's own ("Owner"); they go back to the
// scratch pool when the colour changes.  A map someone else owns, or no
// one, is never given back.
PixelMap OwnedMap(S::SampleMap l[5]) {
  // Absent layers are null in the array of five. The "Owner" mark put on here is what later allows
  // ReleasePixelMap to take the layers back.
  PixelMap map = ImagerPixel::MakePixelMap(l[0], l[1], l[2], l[3], l[4]);
  map->propList = Atom::PutPropOnList(map->propList, ownerKey, ownerAtom);
  return map;
}

// Makes n layers of 8-bit samples with the box starting at 0, 0. The map carries the mark of this
// module, so ReleasePixelMap is the way to dispose of it. Negative sizes raise before any scratch
// map is taken.
PixelMap NewPixelMap(INT n, INT sSize, INT fSize) {
  if (sSize < 0 || fSize < 0) ZM_RaiseArithmeticFault();
  S::SampleMap l[5] = {};
  for (INT i = 0; i < n && i < 5; i++) l[i] = S::ObtainScratchMap({{0, 0}, {sSize, fSize}}, 8, 0);
  return OwnedMap(l);
}

// Marks a map from the general translator as this module's own, but leaves any existing owner in
// place. Check and marking happen under one lock, so two threads cannot both find the map unowned.
void ClaimPixelMap(PixelMap map) {
  ZM::MonitorGuard g(ownerLock);
  if (Atom::GetPropFromList(map->propList, ownerKey) == nullptr)
    map->propList = Atom::PutPropOnList(map->propList, ownerKey, ownerAtom);
}

// Gives the layers back and then removes the mark, which makes a second call harmless, as does a
// NIL map. The layer pointers are cleared first so that nobody reaches a scratch map through this
// pixel map after it has been lent out again.
void ReleasePixelMap(PixelMap map) {
  if (map == nullptr) return;
  ZM::MonitorGuard g(ownerLock);
  if (Atom::GetPropFromList(map->propList, ownerKey) != ownerAtom) return;
  for (INT i = 0; i < map->samplesPerPixel; i++)
    if (map->layers[i] != nullptr) {
      S::ReleaseScratchMap(map->layers[i]);
      map->layers[i] = nullptr;
    }
  map->propList = Atom::RemPropFromList(map->propList, ownerKey);
}

// The address of the first sample as a byte. It is exact only when the bit offset is a multiple of
// 8; callers check that or use maps known to satisfy it.
inline uint8_t *Bytes(S::SampleMap m) { return reinterpret_cast<uint8_t *>(m->base.word) + m->base.bit / 8; }

// True for layers that the byte loops can walk directly: 8-bit raster samples that start on a word
// and whose rows are whole 32-bit words.
bool Raster8(S::SampleMap m) {
  return m != nullptr && m->kind == S::Kind::raster && m->bitsPerSample == 8 && m->base.bit == 0 &&
         m->bitsPerLine % 32 == 0;
}

PixelMap PixelMapFromPixelArray(PixelArray pa) {
  REF p = Atom::GetPropFromList(pa->propList, A("PixelMap"));
  // The array's own map is returned as it is, not copied, so it may belong to someone else.
  // ContoneSetColor therefore compares maps by identity before it releases one.
  if (p != nullptr && ZM::IsType<ImagerPixel::PixelMapRep>(p)) return static_cast<PixelMap>(p);
  PixelMap map = NewPixelMap(pa->samplesPerPixel, pa->sSize, pa->fSize);
  for (INT i = 0; i < pa->samplesPerPixel; i++)
    ImagerPixelArray::Transfer(pa, i, 0, 0, map->layers[i], {0, 0}, {pa->sSize, pa->fSize}, 0);
  return map;
}

// Replaces samples in place, so the map must not be shared with anyone who needs the old values.
// Layers that are not rasters are skipped, while a raster with other than whole-byte samples
// raises.
void MapBytes(PixelMap map, const uint8_t *table, INT layers) {
  for (INT i = 0; i < layers && i < map->samplesPerPixel; i++) {
    S::SampleMap m = map->layers[i];
    if (m == nullptr || m->kind != S::Kind::raster) continue;
    if (m->base.bit % 8 != 0 || m->bitsPerSample != 8) ZM_RaiseUnnamedError();
    const INT w = m->box.max.f - m->box.min.f, h = m->box.max.s - m->box.min.s;
    uint8_t *row = Bytes(m);
    for (INT s = 0; s < h; s++, row += m->bitsPerLine / 8)
      for (INT f = 0; f < w; f++) row[f] = table[row[f]];
  }
}

// Each of the first n separations through its post table, where it has one.
void ApplyPostCorrection(PixelMap map, OpInfo info, INT n) {
  // The counterpart of MapBytes for the case where each layer has a table of its own; layers
  // without a post table stay as they are.
  for (INT i = 0; i < n && i < 4 && i < map->samplesPerPixel; i++) {
    if (info->post[i] == nullptr) continue;
    S::SampleMap m = map->layers[i];
    if (m == nullptr || m->kind != S::Kind::raster) continue;
    if (m->base.bit % 8 != 0 || m->bitsPerSample != 8) ZM_RaiseUnnamedError();
    const INT w = m->box.max.f - m->box.min.f, h = m->box.max.s - m->box.min.s;
    uint8_t *row = Bytes(m);
    for (INT s = 0; s < h; s++, row += m->bitsPerLine / 8)
      for (INT f = 0; f < w; f++) row[f] = info->post[i][row[f]];
  }
}

// Source lines: rows of n 8-bit layers, either read from the pixel array or
// straight from its pixel map.  fill(s, rows[]) gives line s of each layer.
using LineSource = Rope::ProcRef<void(INT s, const uint8_t *const *rows)>;

void ForLinesOfArray(PixelArray pa, INT n, Rope::ProcRef<void(INT s, const uint8_t *const *rows)> each) {
  // One set of byte rows is reused for every line, so the pointers given to each are good only
  // during that call. There are four row pointers, which bounds n.
  std::vector<uint8_t> lines(size_t(n) * size_t(pa->fSize));
  const uint8_t *rows[4];
  for (INT i = 0; i < n; i++) rows[i] = lines.data() + size_t(i) * size_t(pa->fSize);
  ImagerPixel::DoWithScratchPixels(n, pa->fSize, [&](ImagerPixel::PixelBuffer px) {
    for (INT s = 0; s < pa->sSize; s++) {
      ImagerPixelArray::GetPixels(pa, s, 0, px, 0, pa->fSize);
      for (INT i = 0; i < n; i++) {
        uint8_t *o = lines.data() + size_t(i) * size_t(pa->fSize);
        const S::Word *in = px->layers[i]->samples;
        // Samples arrive one per word and are narrowed to bytes. Nothing is lost, because
        // TranslateColor tries the fast paths only when the largest sample value is 255 in every
        // channel.
        for (INT f = 0; f < pa->fSize; f++) o[f] = uint8_t(in[f]);
      }
      each(s, rows);
    }
  });
}

// NIL unless every layer of the array's own pixel map is plain 8-bit.
PixelMap SourceMap(PixelArray pa, INT n) {
  REF p = Atom::GetPropFromList(pa->propList, A("PixelMap"));
  if (p == nullptr || !ZM::IsType<ImagerPixel::PixelMapRep>(p)) return nullptr;
  auto *m = static_cast<PixelMap>(p);
  if (m->samplesPerPixel < n) return nullptr;
  for (INT i = 0; i < n; i++)
    if (!Raster8(m->layers[i])) return nullptr;
  return m;
}

// Passes pointers straight into the map, without copying, so the rows must not be written. Row
// offsets are computed in 64 bits, as large maps could overflow a 32-bit product.
void ForLinesOfMap(PixelMap m, INT n, INT sSize, Rope::ProcRef<void(INT s, const uint8_t *const *rows)> each) {
  const uint8_t *rows[4];
  for (INT s = 0; s < sSize; s++) {
    for (INT i = 0; i < n; i++) rows[i] = Bytes(m->layers[i]) + int64_t(s) * (m->layers[i]->bitsPerLine / 8);
    each(s, rows);
  }
}

inline uint8_t *OutRow(PixelMap out, INT i, INT s) {
  return Bytes(out->layers[i]) + int64_t(s) * (out->layers[i]->bitsPerLine / 8);
}

// CMYK through the four channel tables, ink limited where needed; runs of
// equal input pixels reuse the last result.
void Loop4Dto4D(OpInfo info, PixelMap out, INT s, INT w, const uint8_t *const *in) {
  uint8_t *o[4];
  for (INT i = 0; i < 4; i++) o[i] = OutRow(out, i, s);
  const INT limit = Limit();
  const bool lim = info->limit;
  CARD last = 0xFFFFFFFFu;
  uint8_t r[4] = {};
  for (INT f = 0; f < w; f++) {
    const CARD key = CARD(in[0][f]) << 24 | CARD(in[1][f]) << 16 | CARD(in[2][f]) << 8 | in[3][f];
    if (key != last) {
      last = key;
      // Each ink comes from its own table. The sum is compared here so that the call through the
      // method table is made only for pixels over the limit.
      INT c = info->table[0][in[0][f]], m = info->table[1][in[1][f]], y = info->table[2][in[2][f]],
          k = info->table[3][in[3][f]];
      if (lim && c + m + y + k > limit) ApplyLimit(c, m, y, k);
      r[0] = uint8_t(c), r[1] = uint8_t(m), r[2] = uint8_t(y), r[3] = uint8_t(k);
    }
    o[0][f] = r[0], o[1][f] = r[1], o[2][f] = r[2], o[3][f] = r[3];
  }
}

// The tables of FastRGBLoop rearranged for one translation: black and the
// undercolour-reduced white by the largest of R, G and B, and each channel
// table over v - R from -256 on, all indexes below 0 giving entry 0.
struct RGBLoopTables {
  // Indexed by the largest of R, G and B. As 255 minus the largest sample is the smallest ink,
  // this holds bg of that ink.
  uint8_t k[256];
  uint16_t v[256];  // 256 + 255 - ucr[255 - max]
  uint8_t t[3][512];
  // Without black generation and undercolour removal each ink depends on one
  // input only: C = table0[255 - R] and so on, and K = 0.
  bool separable;
  uint8_t reversed[3][256];  // table j at 255 - i
  uint8_t reversedKind[3];   // of each reversed table: kTable, kSame or kComplement
};

// What a 256-byte table does, so that a row through it can be copied or
// complemented a word at a time.
constexpr uint8_t kTable = 0, kSame = 1, kComplement = 2;
uint8_t KindOfTable(const uint8_t *t) {
  bool same = true, complement = true;
  for (INT i = 0; i < 256; i++) {
    same = same && t[i] == i;
    complement = complement && t[i] == 255 - i;
  }
  return same ? kSame : complement ? kComplement : kTable;
}

// Prepares the tables once per picture so that the pixel loop needs no subtraction from 255 and no
// test for negative ink.
void MakeRGBLoopTables(OpInfo info, RGBLoopTables &lt) {
  for (INT mx = 0; mx < 256; mx++) {
    lt.k[mx] = info->bg[255 - mx];
    // The index into t becomes 256 + (255 - R) - ucr. For R 200, G 180, B 100 and ucr[55] = 40, v
    // is 471 and C is found at 271, which is table entry 55 - 40 = 15. The index runs from 1 to
    // 511, so 512 entries are enough.
    lt.v[mx] = uint16_t(256 + 255 - info->ucr[255 - mx]);
  }
  lt.separable = true;
  for (INT i = 0; i < 256; i++)
    if (info->bg[i] != 0 || info->ucr[i] != 0) lt.separable = false;
  for (INT j = 0; j < 3; j++) {
    // The lower half stands for inks that undercolour removal pushed below 0. It repeats entry 0,
    // which clamps without a branch.
    std::memset(lt.t[j], info->table[j][0], 256);
    std::memcpy(lt.t[j] + 256, info->table[j], 256);
    // Indexed by the sample itself rather than its complement, so that a whole row can be mapped
    // directly. An identity table turns into a complement here, which MapRowOfKind can do without
    // any lookup.
    for (INT i = 0; i < 256; i++) lt.reversed[j][i] = info->table[j][255 - i];
    lt.reversedKind[j] = KindOfTable(lt.reversed[j]);
  }
}

// A row of bytes through one table, eight at a time: one load and one
// store of a word per eight pixels instead of one per pixel.  Each byte of
// the word maps on its own, so the order of bytes in a word does not matter.
void MapRow(const uint8_t *t, const uint8_t *r, uint8_t *d, INT w) {
  INT f = 0;
  for (; f + 8 <= w; f += 8) {
    // memcpy reads and writes the word at any alignment; the rows need not start on a multiple of
    // eight.
    uint64_t x;
    std::memcpy(&x, r + f, 8);
    const uint64_t y = uint64_t(t[x & 255]) | uint64_t(t[(x >> 8) & 255]) << 8 |
                       uint64_t(t[(x >> 16) & 255]) << 16 | uint64_t(t[(x >> 24) & 255]) << 24 |
                       uint64_t(t[(x >> 32) & 255]) << 32 | uint64_t(t[(x >> 40) & 255]) << 40 |
                       uint64_t(t[(x >> 48) & 255]) << 48 | uint64_t(t[x >> 56]) << 56;
    std::memcpy(d + f, &y, 8);
  }
  // The last pixels, fewer than eight, or the whole row when it is shorter than that.
  for (; f < w; f++) d[f] = t[r[f]];
}

// MapRow for a table of the given kind.
void MapRowOfKind(uint8_t kind, const uint8_t *t, const uint8_t *r, uint8_t *d, INT w) {
  if (kind == kSame) {
    std::memcpy(d, r, size_t(w));
  } else if (kind == kComplement) {
    // The three loops share f, and each goes on where the one before stopped. With SSE2, a row of
    // 29 pixels takes one step of 16, one of 8 and five single bytes.
    INT f = 0;
#if defined(__SSE2__)
    const __m128i ones = _mm_set1_epi8(-1);
    for (; f + 16 <= w; f += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r + f));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(d + f), _mm_xor_si128(x, ones));
    }
#endif
    for (; f + 8 <= w; f += 8) {
      uint64_t x;
      std::memcpy(&x, r + f, 8);
      // For a byte, inverting all bits equals 255 minus the value, 200 giving 55, and no carry
      // passes between bytes. That is why one operation on the whole word is correct.
      x = ~x;
      std::memcpy(d + f, &x, 8);
    }
    for (; f < w; f++) d[f] = uint8_t(255 - r[f]);
  } else {
    MapRow(t, r, d, w);
  }
}

// The shift that puts pixel i of eight into its byte of a stored word.
constexpr INT LaneShift(INT i) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return 8 * i;
#else
  return 56 - 8 * i;
#endif
}

// RGB to CMYK with black generation and undercolour removal.  Every pixel
// is looked up (the tables make that as cheap as comparing it with the
// previous one, and there is no branch on short runs to mispredict); a run
// of equal pixels reuses the ink-limited result, so the limit, with its
// counters, runs once per run as before.
template <bool Lim>
void RGBLoopLine(const RGBLoopTables &lt, LimitProc method, INT limit, uint8_t *const *o, INT w,
                 const uint8_t *const *in) {
  uint8_t *o0 = o[0], *o1 = o[1], *o2 = o[2], *o3 = o[3];
  const uint8_t *r0 = in[0], *r1 = in[1], *r2 = in[2];
  // A key made from R, G and B uses 24 bits, so this start value equals no pixel and the first
  // pixel over the limit is always computed.
  CARD last = 0xFFFFFFFFu;
  INT lc = 0, lm = 0, ly = 0, lk = 0;  // the last limited result
  INT f = 0;
  // Without limiting, pixels do not depend on their neighbours and can go eight at a time. With
  // limiting, the loop below handles the row one pixel at a time.
  if (!Lim) {
    // Eight pixels a step, each ink gathered into a word and stored once.
    for (; f + 8 <= w; f += 8) {
      uint64_t wc = 0, wm = 0, wy = 0, wk = 0;
#pragma GCC unroll 8
      for (INT i = 0; i < 8; i++) {
        const INT R0 = r0[f + i], G0 = r1[f + i], B0 = r2[f + i];
        const INT rg = R0 > G0 ? R0 : G0;
        const INT mx = rg > B0 ? rg : B0;
        const INT v = lt.v[mx];
        wc |= uint64_t(lt.t[0][v - R0]) << LaneShift(i);
        wm |= uint64_t(lt.t[1][v - G0]) << LaneShift(i);
        wy |= uint64_t(lt.t[2][v - B0]) << LaneShift(i);
        wk |= uint64_t(lt.k[mx]) << LaneShift(i);
      }
      std::memcpy(o0 + f, &wc, 8);
      std::memcpy(o1 + f, &wm, 8);
      std::memcpy(o2 + f, &wy, 8);
      std::memcpy(o3 + f, &wk, 8);
    }
  }
  for (; f < w; f++) {
    const INT R0 = r0[f], G0 = r1[f], B0 = r2[f];
    const INT rg = R0 > G0 ? R0 : G0;
    const INT mx = rg > B0 ? rg : B0;
    const INT v = lt.v[mx];
    INT k = lt.k[mx];
    INT c = lt.t[0][v - R0], m = lt.t[1][v - G0], y = lt.t[2][v - B0];
    if (Lim) {
      if (c + m + y + k > limit) {
        // The limiter runs once for a run of equal pixels and its result is repeated, so the
        // entries of limitedCounts count runs and not pixels.
        const CARD key = CARD(R0) << 16 | CARD(G0) << 8 | CARD(B0);
        if (key != last) {
          lc = c, lm = m, ly = y, lk = k;
          method(limit, lc, lm, ly, lk);
          last = key;
        }
        c = lc, m = lm, y = ly, k = lk;
      } else {
        // A pixel within the limit ends the run. If the earlier colour comes back after it, that
        // colour is limited and counted again.
        last = 0xFFFFFFFFu;
      }
    }
    o0[f] = uint8_t(c), o1[f] = uint8_t(m), o2[f] = uint8_t(y), o3[f] = uint8_t(k);
  }
}

void FastRGBLoop(OpInfo info, const RGBLoopTables &lt, PixelMap out, INT s, INT w, const uint8_t *const *in) {
  uint8_t *o[4] = {OutRow(out, 0, s), OutRow(out, 1, s), OutRow(out, 2, s), OutRow(out, 3, s)};
  // Method 0 leaves every pixel as it is.
  const LimitProc method = limitMethods[*sw.inkLimitMethod & 3];
  // Limiting needs whole pixels, so it must be tested before the separable shortcut. Method 0 is
  // recognised by its address, which lets the unchecked loops run while limiting is switched off.
  if (info->limit && method != &LimitPixel0) {
    RGBLoopLine<true>(lt, method, Limit(), o, w, in);
  } else if (lt.separable) {
    // With no black generation or undercolour removal each ink depends on one input row, so the
    // three rows are mapped independently and black is simply cleared.
    for (INT j = 0; j < 3; j++) MapRowOfKind(lt.reversedKind[j], lt.reversed[j], in[j], o[j], w);
    std::memset(o[3], 0, size_t(w));
  } else {
    RGBLoopLine<false>(lt, method, Limit(), o, w, in);
  }
}

// The fast translators of kinds 2 and 3; NIL when none applies.
PixelMap FastTranslate(OpInfo info, PixelArray pa) {
  // Picks a translator by kind and number of input samples. Each prefers to read the array's own
  // pixel map directly and otherwise fetches the array line by line. The resulting map belongs to
  // this module.
  const INT w = pa->fSize;
  if (info->kind == 3 && pa->samplesPerPixel == 4) {
    PixelMap out = NewPixelMap(4, pa->sSize, w);
    if (PixelMap src = SourceMap(pa, 4)) {
      // Counted as fastCMYKpm when read from a map and as fastCMYKpa when read from the array; the
      // RGB pair below is counted in the same way. These counts do not depend on keepStats.
      ForLinesOfMap(src, 4, pa->sSize, [&](INT s, const uint8_t *const *rows) { Loop4Dto4D(info, out, s, w, rows); });
      BumpStats(9, CARD(pa->sSize) * CARD(w));
    } else {
      ForLinesOfArray(pa, 4, [&](INT s, const uint8_t *const *rows) { Loop4Dto4D(info, out, s, w, rows); });
      BumpStats(8, CARD(pa->sSize) * CARD(w));
    }
    return out;
  }
  if (info->kind == 2 && info->rgbToCMYK && pa->samplesPerPixel == 3) {
    PixelMap out = NewPixelMap(4, pa->sSize, w);
    RGBLoopTables lt;
    // Built once for the picture and used for every line. The tables follow info, so they must not
    // outlive this translation.
    MakeRGBLoopTables(info, lt);
    if (PixelMap src = SourceMap(pa, 3)) {
      ForLinesOfMap(src, 3, pa->sSize,
                    [&](INT s, const uint8_t *const *rows) { FastRGBLoop(info, lt, out, s, w, rows); });
      BumpStats(7, CARD(pa->sSize) * CARD(w));
    } else {
      ForLinesOfArray(pa, 3, [&](INT s, const uint8_t *const *rows) { FastRGBLoop(info, lt, out, s, w, rows); });
      BumpStats(6, CARD(pa->sSize) * CARD(w));
    }
    return out;
  }
  if (info->kind == 2 && pa->samplesPerPixel == 3) {
    // RGB into RGB: three independent tables, no black and no ink limit.
    PixelMap out = NewPixelMap(3, pa->sSize, w);
    ForLinesOfArray(pa, 3, [&](INT s, const uint8_t *const *rows) {
      for (INT k = 0; k < 3; k++) {
        uint8_t *o = OutRow(out, k, s);
        for (INT f = 0; f < w; f++) o[f] = info->table[k][rows[k][f]];
      }
    });
    return out;
  }
  return nullptr;
}

// A sampled colour translated into device samples.
PixelMap TranslateColor(ColorOperator op, ColorTransform transform, PixelArray pa) {
  // Tries the fastest way first: a single table lookup, then the loops of FastTranslate, and
  // finally the general CP::Translate. The result is marked as this module's own unless it already
  // has an owner.
  TransformData data = DataOf(transform);
  PixelMap result = nullptr;
  // The tables are indexed by a byte and give a byte, so every input and output range must be
  // exactly 0 to 255, with at most four output channels to fit the table array.
  bool all255 = transform->rangeMax->count <= 4;
  for (INT i = 0; i < transform->rangeMax->count && all255; i++)
    if ((*transform->rangeMax)[i] != 255.0f) all255 = false;
  for (INT i = 0; i < pa->samplesPerPixel && all255; i++)
    if (ImagerPixelArray::MaxSampleValue(pa, i) != 255) all255 = false;
  if (*sw.tryFastTransform && all255 && op->samplesPerPixelIn == pa->samplesPerPixel) {
    OpInfo info = FindOpInfo(data, op, transform);
    if (info->kind == 1) {
      const INT n = transform->rangeMax->count;
      result = NewPixelMap(n, pa->sSize, pa->fSize);
      ImagerPixel::DoWithScratchPixels(1, pa->fSize, [&](ImagerPixel::PixelBuffer px) {
        for (INT s = 0; s < pa->sSize; s++) {
          ImagerPixelArray::GetPixels(pa, s, 0, px, 0, pa->fSize);
          const S::Word *in = px->layers[0]->samples;
          for (INT j = 0; j < n; j++) {
            uint8_t *o = Bytes(result->layers[j]) + int64_t(s) * (result->layers[j]->bitsPerLine / 8);
            const uint8_t *t = info->table[j];
            // One input sample per pixel fans out to n output layers, each through its own table;
            // no limit is tested here.
            for (INT f = 0; f < pa->fSize; f++) o[f] = t[in[f] & 255u];
          }
        }
      });
    } else {
      result = FastTranslate(info, pa);
    }
    if (result == nullptr && info->hasPost) {
      // No table translator: the general translation, post-corrected.
      result = CP::Translate(op, transform, pa);
      // The general translator knows nothing of the post tables, so they are applied to its
      // result. In the fast paths they are already contained in the tables.
      ApplyPostCorrection(result, info, transform->rangeMax->count);
      ClaimPixelMap(result);
    }
  }
  if (result == nullptr) {
    result = CP::Translate(op, transform, pa);
    BumpStats(5, CARD(pa->sSize) * CARD(pa->fSize));
    ClaimPixelMap(result);
  }
  // The last step, whichever way the result was made, so ink limiting has already seen the full
  // inks. It rewrites the result in place.
  if (data->tonerSaverOn) MapBytes(result, data->tonerTable, result->samplesPerPixel);
  return result;
}

// ---- non-black tracking -------------------------------------------------------------

// With the switch noteNonK, why the page's flag changed goes to the
// process's event buffer.
void NoteNonK(ContoneData d, Color color, const char *reason) {
  // Returns before building any text when the switch is off or the process has no event buffer.
  if (!*sw.noteNonK) return;
  EventBuffer::Manager m = CurrentEventBuffer();
  if (m == nullptr) return;
  IO::STREAM s = IO::ROS();
  if (color != nullptr) switch (color->tag) {
      case ImagerColor::ColorTag::constant:
        if (static_cast<ImagerColor::ConstantColor>(color)->ctag == ImagerColor::ConstantTag::special) {
          IO::PutRope(s, R(" (special)"));
        } else {
          auto *c = static_cast<ImagerColor::OpConstantColor>(color);
          const ImagerColor::RGB rgb = ImagerColor::RGBFromColor(c);
          IO::PutF(s, R(" (constant %g %g %g)"), IO::real(rgb.r), IO::real(rgb.g), IO::real(rgb.b));
          // The device samples belong to this colour only if it has just been converted. On a hit
          // in the constant cache currentColor is still NIL, and the samples are left out of the
          // text.
          if (color == d->currentColor) {
            IO::PutF1(s, R(" [%g"), IO::int_(INT(d->constantSamples[0])));
            for (INT k = 1; k < 4; k++) IO::PutF1(s, R(" %g"), IO::int_(INT(d->constantSamples[k])));
            IO::PutRope(s, R("]"));
          }
          if (c->colorOperator != nullptr && c->colorOperator->class_->name != nullptr)
            IO::PutF1(s, R(", %g"), IO::rope(c->colorOperator->class_->name));
        }
        break;
      case ImagerColor::ColorTag::sampled:
      case ImagerColor::ColorTag::sampledBlack: IO::PutRope(s, R(" (sampled black)")); break;
    }
  IO::PutF1(s, R(" %g"), IO::rope(R(reason)));
  AddEvent(m, noteNonKAtom, IO::RopeFromROS(s));
}

// The flag moves from false to true here and is not set back, so each page gets at most one note
// from this procedure. For buffers that are not four 8-bit layers it does nothing.
void SetNonK(ContoneData d, Color color, const char *reason) {
  if (d->cmykBytes && !*d->nonK) {
    *d->nonK = true;
    NoteNonK(d, color, reason);
  }
}

// Answers whether an operator may put down C, M or Y. It returns true whenever it cannot prove
// otherwise, including for operators without a one-sample table, so an error can only cost speed,
// not colour.
BOOL HasNonK(ContoneData d, ColorTransform transform, ColorOperator op) {
  if (!d->cmykBytes || *d->nonK || !ZM::IsType<TransformDataRep>(transform->data)) return true;
  (*sw.hasNonKcalls)++;
  OpInfo info = FindOpInfo(DataOf(transform), op, transform);
  if (info->kind != 1) return true;
  const INT thresh = *sw.threshNonK & 255;
  // Looks at C, M and Y only; black may take any value. One entry above threshNonK is enough, even
  // if the picture at hand does not use that sample.
  for (INT j = 0; j < 3; j++)
    for (INT i = 0; i < 256; i++)
      if (info->table[j][i] > thresh) return true;
  (*sw.hasNonKfalse)++;
  return false;
}

// ---- the well-behaved description ----------------------------------------------------

bool FastDest(PixelMap pm) {
  // Requires raster layers whose sample size is a power of two and whose rows are whole 32-bit
  // words. In the bit test, 8 & 7 is 0 and passes, while 12 & 11 is 8 and fails.
  for (INT i = 0; i < pm->samplesPerPixel; i++) {
    S::SampleMap m = pm->layers[i];
    if (m == nullptr || m->kind != S::Kind::raster) return false;
    const INT b = m->bitsPerSample;
    if ((b & (b - 1)) != 0 || m->bitsPerLine % 32 != 0) return false;
  }
  return true;
}

bool RangeMaxOK(ColorPoint maxima, PixelMap pm) {
  // Reads the layers without a null test, so it must come after FastDest has accepted the map, as
  // in SetOutputBuffer. The expected maximum is 255 for 8 bits; 32 bits and more are treated apart
  // from the shift.
  if (maxima == nullptr || maxima->count != pm->samplesPerPixel) return false;
  for (INT i = 0; i < pm->samplesPerPixel; i++) {
    const INT b = pm->layers[i]->bitsPerSample;
    if ((*maxima)[i] != REAL(b >= 32 ? 4294967295.0 : double((int64_t(1) << b) - 1))) return false;
  }
  return true;
}

// Decides whether the buffer can be written as plain bytes and records the layer addresses if so.
// It starts from "no" and sets bitsPerLine only at the end, so a layer that fails halfway leaves
// no partial description behind.
void CheckWellBehaved(ContoneData d) {
  for (auto &b : d->separationBase) b = nullptr;
  d->bitsPerSample = d->bitsPerLine = 0;
  d->cmykBytes = false;
  // A fresh cell for each buffer, so that a flag set for one page does not show on the next, and
  // so that nonK can be read without a null test.
  d->nonK = ZM::New<BOOL>(false);
  PixelMap pm = d->outputBuffer;
  if (pm == nullptr || pm->samplesPerPixel > 4) return;
  INT bpl = 0;
  for (INT i = 0; i < pm->samplesPerPixel; i++) {
    S::SampleMap m = pm->layers[i];
    // All layers must share the map's box and have one row length, because a single offset is
    // later used for every separation.
    if (m == nullptr || m->kind != S::Kind::raster || m->bitsPerSample != 8 || m->base.bit != 0 ||
        !SF::Eq(m->box.min, pm->box.min) || !SF::Eq(m->box.max, pm->box.max) || (i > 0 && m->bitsPerLine != bpl)) {
      for (auto &b : d->separationBase) b = nullptr;
      return;
    }
    bpl = m->bitsPerLine;
    d->separationBase[i] = Bytes(m);
  }
  if (bpl % 32 != 0) {
    for (auto &b : d->separationBase) b = nullptr;
    return;
  }
  d->bitsPerSample = 8;
  d->bitsPerLine = bpl;
  if (pm->samplesPerPixel == 4) {
    // From here on colours must have exactly four channels, the ink limit applies to constants,
    // and non-black tracking is active.
    d->cmykBytes = true;
    // The page's own flag, shared with whoever put it on the buffer.
    REF flag = Atom::GetPropFromList(pm->propList, nonKKey);
    if (ZM::IsType<BOOL>(flag)) {
      d->nonK = static_cast<BOOL *>(flag);
      NoteNonK(d, nullptr, *d->nonK ? "init nonK=true" : "init nonK=false");
    }
  }
}

// ---- SetColor ----------------------------------------------------------------------------

bool IsOrtho(T::Transformation m) { return m->form == 2 || (m->form >= 7 && m->form <= 10); }

// Rows become columns: the new map has the two sizes exchanged. The source goes back to the
// scratch pool only if it is this module's own, so a map that belongs to a pixel array survives.
PixelMap TransposePixelMap(PixelMap map) {
  const INT sSize = map->box.max.s - map->box.min.s, fSize = map->box.max.f - map->box.min.f;
  PixelMap out = NewPixelMap(map->samplesPerPixel, fSize, sSize);
  for (INT i = 0; i < map->samplesPerPixel; i++) {
    S::SampleMap src = map->layers[i], dst = out->layers[i];
    if (src->kind != S::Kind::raster || src->base.bit != 0) ZM_RaiseUnnamedError();
    TransposeBytes::Transpose(Bytes(src), src->bitsPerLine / 8, Bytes(dst), dst->bitsPerLine / 8, fSize, sSize);
  }
  ReleasePixelMap(map);
  return out;
}

// Raw bitmaps are accepted only for a constant colour on a fast buffer, since MaskOneBit paints
// just that. As the flags depend on the colour, they are set again at the end of each SetColor.
void SetFlags(Device device, ContoneData d) {
  uint8_t flags = ImagerDevice::boxesAnyOrder | ImagerDevice::bitmapsAsChars;
  if (d->fastDestination && d->colorKind == 1) flags |= ImagerDevice::useRawBitmaps;
  if (*sw.maskBitmap && (flags & ImagerDevice::useRawBitmaps)) flags |= ImagerDevice::useMaskBitmap;
  device->state->flags = flags;
}

// Converts a constant colour into device samples, or takes them from a cache of eight entries. The
// stored samples are final, after ink limiting and the toner saver, so a hit needs only the copy
// and the non-black flag.
void SetConstant(ContoneData d, ImagerColor::OpConstantColor color) {
  ColorTransform transform = GetColorTransform(d->colorState, color->colorOperator);
  CARD clock = d->cacheClock + 1;
  // Stamp 0 is reserved for free entries. When the clock wraps, the cache is emptied, as old
  // stamps would otherwise look newer than new ones.
  if (clock == 0) {
    clock = 1;
    for (CacheEntry &e : d->constantCache) e = CacheEntry{};
  }
  d->cacheClock = clock;
  for (CacheEntry &e : d->constantCache) {
    if (e.stamp != 0 && e.color == color && e.transform == transform) {
      std::memcpy(d->constantSamples, e.samples, sizeof e.samples);
      std::memcpy(d->constantBytes, e.bytes, sizeof e.bytes);
      // The page may have changed since the entry was made, so its flag is set again here.
      if (e.nonK) SetNonK(d, color, "SetColor.cache");
      e.stamp = clock;
      d->colorKind = 1;
      return;
    }
  }
  ColorPoint p = CP::ColorPointFromColor(color, transform);
  d->currentColor = color;
  if (d->cmykBytes) {
    if (p->count != 4) ZM_RaiseUnnamedError();
    // The limit is applied to constants on CMYK pages whichever colour space they came from. It
    // needs four channels, which the test above ensures.
    LimitColorPoint(transform, p, *sw.warnOnLimit);
  }
  for (INT k = 0; k < 4; k++) {
    CARD v = 0;
    // Channels that the colour does not have become 0, so all four entries are defined and can be
    // compared or cached as a block.
    if (k < p->count) {
      const REAL max = k < transform->rangeMax->count ? (*transform->rangeMax)[k] : 255.0f;
      // Clamped to the channel's range before rounding, because a negative value could not be
      // converted to the unsigned sample.
      const REAL c = (*p)[k] < 0.0f ? 0.0f : (*p)[k] > max ? max : (*p)[k];
      v = CARD(std::lround(double(c)));
    }
    d->constantSamples[k] = v;
    d->constantBytes[k] = uint8_t(v);
  }
  BOOL nonK = false;
  if (d->cmykBytes) {
    // Tested before the toner saver lightens the inks, so a faint colour still counts as non-black
    // even if it ends at 0.
    const INT th = *sw.threshNonK & 255;
    if (d->constantBytes[0] > th || d->constantBytes[1] > th || d->constantBytes[2] > th) {
      *sw.hasNonKnote = INT((CARD(d->constantBytes[0]) << 24) | (CARD(d->constantBytes[1]) << 16) |
                            (CARD(d->constantBytes[2]) << 8) | d->constantBytes[3]);
      (*sw.hasNonKconst)++;
      nonK = true;
      SetNonK(d, color, "SetColor.constant");
    }
    TransformData td = DataOf(transform);
    if (td->tonerSaverOn)
      for (INT k = 0; k < 4; k++) d->constantSamples[k] = d->constantBytes[k] = td->tonerTable[d->constantBytes[k]];
  }
  CP::DestroyColorPoint(p);
  CacheEntry *slot = nullptr;
  // Takes a free entry if there is one, otherwise the entry with the smallest stamp, that is the
  // one unused for longest.
  for (CacheEntry &e : d->constantCache)
    if (e.stamp == 0) {
      slot = &e;
      break;
    }
  if (slot == nullptr) {
    slot = &d->constantCache[0];
    for (CacheEntry &e : d->constantCache)
      if (e.stamp < slot->stamp) slot = &e;
  }
  slot->color = color;
  slot->transform = transform;
  std::memcpy(slot->samples, d->constantSamples, sizeof slot->samples);
  std::memcpy(slot->bytes, d->constantBytes, sizeof slot->bytes);
  slot->nonK = nonK;
  slot->stamp = clock;
  d->colorKind = 1;
}

void ContoneSetColor(Device device, REF colorRef, T::Transformation viewToDevice) {
  ContoneData d = DataOfDevice(device);
  auto *color = static_cast<Color>(colorRef);
  // Kind 0 until the new colour is complete. If anything below raises, the mask procedures find no
  // colour and paint nothing instead of using released maps.
  d->colorKind = 0;
  d->currentColor = nullptr;
  // The last sampled colour's maps go back, unless the new colour is drawn
  // from one of them (a colour taken from the sampled-colour cell).
  REF reused = nullptr;
  if (colorRef != nullptr && static_cast<Color>(colorRef)->tag == ImagerColor::ColorTag::sampled)
    reused = Atom::GetPropFromList(static_cast<ImagerColor::SampledColor>(colorRef)->pa->propList, A("PixelMap"));
  if (d->sampledMap != reused) ReleasePixelMap(d->sampledMap);
  ReleasePixelMap(d->sampledBlackMap);
  d->sampledMap = d->sampledBlackMap = nullptr;
  // The cell is emptied at once, so that nobody finds the former sampled colour, whose samples may
  // just have been released.
  if (d->sampledColorCell != nullptr) *d->sampledColorCell = nullptr;
  if (*sw.alwaysNonK) SetNonK(d, color, "alwaysNonK");
  if (color == nullptr) ZM_RaiseUnnamedError();
  switch (color->tag) {
    case ImagerColor::ColorTag::constant: {
      auto *cc = static_cast<ImagerColor::ConstantColor>(color);
      if (cc->ctag == ImagerColor::ConstantTag::special) {
        auto *sc = static_cast<ImagerColor::SpecialColor>(color);
        if (sc->substitute == nullptr)
          ImagerError::RaiseError(ImagerError::ErrorCode::unknownSpecialColor,
                                  "Unknown special color has no substitute value");
        // A special colour is drawn as its substitute. The inner call does all the work including
        // the flags, hence the return.
        ContoneSetColor(device, sc->substitute, viewToDevice);
        return;
      }
      SetConstant(d, static_cast<ImagerColor::OpConstantColor>(color));
      break;
    }
    case ImagerColor::ColorTag::sampled: {
      auto *sc = static_cast<ImagerColor::SampledColor>(color);
      PixelArray pa = sc->pa;
      // The complete path from sample coordinates through the colour's own transformation and the
      // view to device pixels.
      T::Transformation m = T::Cat(pa->m, sc->um, viewToDevice);
      PixelMap map;
      // Such a colour already holds device CMYK, so its samples are used without conversion, ink
      // limit or toner saver; applying those twice would change the picture. The page is marked
      // non-black without looking at the samples.
      if (sc->colorOperator == d->bufferColorOperator && d->bufferColorOperator != nullptr) {
        map = PixelMapFromPixelArray(pa);
        SetNonK(d, color, "SetColor.fastColorOperator");
      } else {
        ColorTransform transform = GetColorTransform(d->colorState, sc->colorOperator);
        map = TranslateColor(sc->colorOperator, transform, pa);
        // The flag is tested first because HasNonK looks at up to 768 table entries. Once a page
        // is marked there is nothing left to find out.
        if (!*d->nonK && HasNonK(d, transform, sc->colorOperator)) SetNonK(d, color, "SetColor.sampled");
      }
      T::Transformation paM = pa->m;
      if (*sw.sampleColorRotate && d->bitsPerSample == 8 && IsOrtho(m)) {
        map = TransposePixelMap(map);
        // The transposed samples and the coordinate swap cancel each other, so the picture stays
        // in place. The full transformation has to be formed again from the new paM.
        paM = T::Concat(swapTransformation, pa->m);
        m = T::Cat(paM, sc->um, viewToDevice);
      }
      d->sampleToDevice = m;
      if (d->sampledColorCell != nullptr) {
        Color now = color;
        // The original colour can stand in the cell only if its array already refers to this very
        // map in the same orientation. Otherwise a new colour is made around the translated map.
        if (paM != pa->m || map != Atom::GetPropFromList(pa->propList, A("PixelMap"))) {
          PixelArray npa = ImagerPixelArray::FromPixelMap(map, map->box, 0, true);
          npa->m = paM;
          // With the map attached to the array, setting this colour again finds the map directly,
          // and the comparison at the start of this procedure recognises it and keeps it alive.
          npa->propList = Atom::PutPropOnList(npa->propList, A("PixelMap"), map);
          now = ImagerColor::MakeSampledColor(npa, sc->um, d->bufferColorOperator);
        }
        *d->sampledColorCell = now;
      }
      d->sampledMap = map;
      d->colorKind = 2;
      break;
    }
    case ImagerColor::ColorTag::sampledBlack: {
      auto *sb = static_cast<ImagerColor::SampledBlack>(color);
      // Sampled black is translated like a gray picture of one sample per pixel, so it can use the
      // single-table path.
      ColorTransform transform = GetColorTransform(d->colorState, grayOperator);
      PixelMap map = TranslateColor(grayOperator, transform, sb->pa);
      if (sb->clear) {
        // The black's own bitmap as a last layer: only its 1s are painted.
        S::SampleMap bits = S::ObtainScratchMap(map->box, 8, 0);
        // The untranslated samples of the array are copied; LocalResample and SampledBoxes read
        // this layer as a yes or no for each pixel.
        ImagerPixelArray::Transfer(sb->pa, 0, 0, 0, bits, {0, 0}, {sb->pa->sSize, sb->pa->fSize}, 0);
        S::SampleMap l[5] = {};
        for (INT i = 0; i < map->samplesPerPixel && i < 4; i++) l[i] = map->layers[i];
        // The bitmap follows the colour layers directly, at index 4 for CMYK, which is why maps
        // here have room for five layers.
        l[map->samplesPerPixel < 4 ? map->samplesPerPixel : 4] = bits;
        // The translated layers move into the new map, which owns them all.
        for (INT i = 0; i < map->samplesPerPixel; i++) map->layers[i] = nullptr;
        map = OwnedMap(l);
      }
      d->sampledBlackMap = map;
      d->sampledBlackClear = sb->clear;
      d->colorKind = 3;
      d->sampleToDevice = T::Cat(sb->pa->m, sb->um, viewToDevice);
      if (!*d->nonK && HasNonK(d, transform, grayOperator)) SetNonK(d, color, "SetColor.sampledBlack");
      break;
    }
  }
  SetFlags(device, d);
}

// ---- masks ----------------------------------------------------------------------------------

void ByteBoxes(ContoneData d, SFBox box) {
  // Fills one box with the constant bytes in every separation. It relies on the layout checked by
  // CheckWellBehaved and does no clipping, so the box must lie inside the buffer.
  PixelMap pm = d->outputBuffer;
  const INT w = box.max.f - box.min.f, h = box.max.s - box.min.s;
  if (w <= 0 || h <= 0) return;
  if (pm->samplesPerPixel > 4) ZM_RaiseBoundsFault();
  // When the whole buffer already holds this colour, any box inside it would change nothing.
  // Another colour ends that state, since the page will then be mixed.
  if (d->fullFillValid) {
    if (std::memcmp(d->fullFillBytes, d->constantBytes, 4) == 0) return;
    d->fullFillValid = false;
  }
  const int64_t B = d->bitsPerLine / 8;
  // The offset of the box's first byte, the same for every layer. With rows of 200 bytes, a box 10
  // lines down and 5 pixels in starts at 2005.
  const int64_t o = int64_t(box.min.s - pm->box.min.s) * B + (box.min.f - pm->box.min.f);
  const bool keep = *sw.keepStats;
  const CARD area = CARD(w) * CARD(h);
  if (keep) BumpStats(1, area);
  // A box as wide as the stored row, with no padding between rows, is one contiguous block and is
  // cleared with a single memset per layer.
  if (box.min.f == pm->box.min.f && w == B) {
    if (keep) BumpStats(2, area);
    for (INT i = 0; i < pm->samplesPerPixel; i++)
      std::memset(d->separationBase[i] + o, d->constantBytes[i], size_t(w) * size_t(h));
    // The whole page was filled in one go, typically when it is erased. This is remembered only if
    // the creator asked for it, since writes made around this module would not be noticed.
    if (box.min.s == pm->box.min.s && box.max.s == pm->box.max.s) {
      d->fullFillValid = d->rememberFullFill;
      std::memcpy(d->fullFillBytes, d->constantBytes, 4);
    }
    return;
  }
  // Boxes wider than 64 pixels are counted apart from the narrower ones.
  if (keep) BumpStats(w > 64 ? 4 : 3, area);
  for (INT i = 0; i < pm->samplesPerPixel; i++) {
    uint8_t *p = d->separationBase[i] + o;
    const uint8_t v = d->constantBytes[i];
    // For up to three pixels per row the plain loop avoids a call to memset on every line.
    if (w < 4) {
      for (INT r = 0; r < h; r++, p += B)
        for (INT f = 0; f < w; f++) p[f] = v;
    } else {
      for (INT r = 0; r < h; r++, p += B) std::memset(p, v, size_t(w));
    }
  }
}

// 32.32 of r reduced modulo size: a line of thousands of pixels over samples
// of thousands of pixels stays on the pixels under the samples (16 fraction
// bits drifted by tens of pixels).
constexpr int64_t kOne = int64_t{1} << 32;
// Floor makes negative positions wrap as well: r = -0.25 with size 100 gives 99.75. The result
// lies from 0 up to, but not including, size * 2^32.
int64_t ScaledMod(double r, INT size) {
  if (size == 0) return 0;
  const int64_t period = int64_t(size) * kOne;
  double q = r - double(size) * std::floor(r / double(size));
  int64_t v = int64_t(std::floor(q * 4294967296.0 + 0.5));
  // Rounding can lift a value just below size to the full period, which would address one sample
  // past the end, so it wraps to 0.
  if (v >= period) v -= period;
  if (v < 0) v += period;
  return v;
}

// Point sampling of an 8-bit sampled map into a well-behaved buffer; FALSE
// when it does not apply.  mask: the map's last layer says where to paint.
bool LocalResample(ContoneData d, PixelMap map, T::Transformation m, BOOL interpolate, S::BoxGenerator boxes,
                   bool mask) {
  PixelMap pm = d->outputBuffer;
  // The mask layer is not painted, so it does not count when layers are matched with the
  // separations of the buffer.
  const INT layers = map->samplesPerPixel - (mask ? 1 : 0);
  // A bitsPerLine of 0 means that the buffer cannot be written as bytes. Returning false before
  // anything is painted lets SampledBoxes use the general resampler.
  if (d->bitsPerLine == 0 || layers < 1 || layers > 4 || layers != pm->samplesPerPixel) return false;
  // One row length for all layers, the mask included, so that a single source offset serves them
  // all.
  const INT srcBpl = map->layers[0]->bitsPerLine;
  for (INT i = 0; i < map->samplesPerPixel; i++)
    if (!Raster8(map->layers[i]) || map->layers[i]->bitsPerLine != srcBpl) return false;
  if (T::Singular(m)) return false;
  const INT sSize = map->box.max.s - map->box.min.s, fSize = map->box.max.f - map->box.min.f;
  if (sSize >= 32768 || fSize >= 32768) ZM_RaiseBoundsFault();
  // There is nothing to paint from an empty picture, and returning true keeps the caller from
  // trying the general way.
  if (sSize == 0 || fSize == 0) return true;
  T::Transformation inv = T::Invert(m);
  // Seen backwards from the device: how far the source position moves for one pixel along a line
  // and for one line down. x is the slow and y the fast coordinate.
  const VEC vf = T::TransformVec(inv, VEC{0.0f, 1.0f}), vs = T::TransformVec(inv, VEC{1.0f, 0.0f});
  // Steps are reduced modulo the picture size, like positions, so after each step one subtraction
  // at most brings the position back into range.
  const int64_t dsPerF = ScaledMod(vf.x, sSize), dfPerF = ScaledMod(vf.y, fSize);
  const int64_t dsPerS = ScaledMod(vs.x, sSize), dfPerS = ScaledMod(vs.y, fSize);
  // The tests for the shortcuts keep to 16 fraction bits, rounded.
  auto fraction16 = [](int64_t v) { return ((v + (kOne >> 17)) >> 16) & 0xFFFF; };
  auto frac = [&](int64_t v) { return fraction16(v) != 0; };
  const int64_t sPeriod = int64_t(sSize) * kOne, fPeriod = int64_t(fSize) * kOne;
  const int64_t B = d->bitsPerLine / 8, SB = srcBpl / 8;
  auto origin = [&](INT s, INT f, int64_t &S0, int64_t &F0) {
    // The source position of device pixel (s, f)'s centre.
    const double a = inv->a, b = inv->b, c = inv->c, dd = inv->d, e = inv->e, ff = inv->f;
    // The halves address the centre of the device pixel. Every row of a box starts from this
    // formula and not from the row before, so rounding errors do not add up down the page.
    const double x = a * (s + 0.5) + b * (f + 0.5) + c, y = dd * (s + 0.5) + e * (f + 0.5) + ff;
    S0 = ScaledMod(x - map->box.min.s, sSize);
    F0 = ScaledMod(y - map->box.min.f, fSize);
  };
  if (interpolate) {
    int64_t S0, F0;
    origin(0, 0, S0, F0);
    // In 16 fraction bits one half is 32768; eight units either way are allowed for rounding.
    auto half = [&](int64_t v) {
      const int64_t fr = fraction16(v);
      return fr >= 32760 && fr <= 32776;
    };
    // Interpolation equals plain sampling only if every device pixel falls on the centre of a
    // source pixel, that is with whole steps and a start at one half. Anything else goes to the
    // general resampler.
    if (!half(S0) || !half(F0) || frac(dsPerF) || frac(dfPerF) || frac(dsPerS) || frac(dfPerS)) return false;
  }
  const uint8_t *src[5];
  for (INT i = 0; i < map->samplesPerPixel; i++) src[i] = Bytes(map->layers[i]);
  const bool keep = *sw.keepStats;
  // Steps within 2^-17 of (0, 1) are unit steps, as their 16-bit rounding was.
  auto near = [](int64_t v, int64_t to, int64_t period) {
    // The distance is measured around the period, so a step of almost a full period counts as
    // close to 0.
    const int64_t d = std::llabs(v - to) % period;
    return std::min(d, period - d) < (kOne >> 17);
  };
  // The source position advances one pixel along its line and stays on that line. With a width of
  // 1 the step of one equals the period itself, so that case is left to the general loop.
  const bool unitStep = fSize > 1 && near(dsPerF, 0, sPeriod) && near(dfPerF, kOne, fPeriod);
  boxes([&](SFBox box) {
    const INT w = box.max.f - box.min.f;
    if (w <= 0) return;
    if (keep) BumpStats(0, CARD(sSize) * CARD(fSize));
    for (INT s = box.min.s; s < box.max.s; s++) {
      int64_t S0, F0;
      origin(s, box.min.f, S0, F0);
      const int64_t rowOff = int64_t(s - pm->box.min.s) * B + (box.min.f - pm->box.min.f);
      for (INT i = layers - 1; i >= 0; i--) {
        uint8_t *dst = d->separationBase[i] + rowOff;
        const uint8_t *sp = src[i];
        const uint8_t *mp = mask ? src[layers] : nullptr;
        if (unitStep && mp == nullptr) {
          // One source line, one source byte per device pixel: copied in
          // runs up to the end of the source line, from where it repeats.
          const uint8_t *line = sp + (S0 >> 32) * SB;
          // With 100 source pixels per line, a start at 70 and a box 250 wide, the runs are 30,
          // 100, 100 and 20 bytes. After the first run each one begins at column 0.
          INT f = 0, at = INT(F0 >> 32);
          while (f < w) {
            const INT n = w - f < fSize - at ? w - f : fSize - at;
            std::memcpy(dst + f, line + at, size_t(n));
            f += n;
            at = 0;
          }
          continue;
        }
        int64_t Sv = S0, Fv = F0;
        for (INT f = 0; f < w; f++) {
          // The upper 32 bits of each position are the whole line and pixel numbers; the fractions
          // only decide when the next sample is reached.
          const int64_t at = (Sv >> 32) * SB + (Fv >> 32);
          if (mp == nullptr || mp[at] != 0) dst[f] = sp[at];
          Sv += dsPerF;
          // One subtraction is enough, because both position and step are smaller than the period.
          if (Sv >= sPeriod) Sv -= sPeriod;
          Fv += dfPerF;
          if (Fv >= fPeriod) Fv -= fPeriod;
        }
      }
    }
  });
  return true;
}

void SampledBoxes(ContoneData d, PixelMap map, bool mask, SFBox bounds, S::BoxGenerator boxes) {
  // The picture overwrites the page, so a remembered full fill no longer holds. This comes before
  // either way of painting.
  d->fullFillValid = false;
  if (LocalResample(d, map, d->sampleToDevice, d->interpolate, boxes, mask)) return;
  PixelMap out = d->outputBuffer;
  const INT layers = out->samplesPerPixel;
  // The general way, for buffers, scales or interpolation that LocalResample declined. The
  // callback receives runs of finished pixels with the device position of the first.
  ImagerPixel::Resample(map, d->sampleToDevice, d->interpolate, boxes, bounds,
                        [&](ImagerPixel::PixelBuffer px, SFVec min) {
                          if (!mask) {
                            ImagerPixel::PutPixels(out, min, {0, 1}, px, 0, px->length, 0);
                            return;
                          }
                          const S::Word *bits = px->layers[map->samplesPerPixel - 1]->samples;
                          for (INT f = 0; f < px->length; f++) {
                            // Pixels where the bitmap is 0 keep what is on the page, so the run is
                            // written sample by sample and not as a whole.
                            if (bits[f] == 0) continue;
                            for (INT i = 0; i < layers; i++)
                              S::Put(out->layers[i], {min.s, min.f + f}, px->layers[i]->samples[f]);
                          }
                        });
}

// Paints boxes with the current colour, whichever sort it is. Colour kind 0, left by a SetColor
// that did not finish, paints nothing.
void ContoneMaskBoxes(Device device, SFBox bounds, S::BoxGenerator boxes) {
  ContoneData d = DataOfDevice(device);
  if (d == nullptr || d->outputBuffer == nullptr) return;
  switch (d->colorKind) {
    case 1:
      // Byte layers are filled directly and can use the memory of the last full fill; other sample
      // sizes go through S::FillBoxes with full-width samples, after which that memory is void.
      if (d->bitsPerLine != 0) {
        boxes([&](SFBox b) { ByteBoxes(d, b); });
      } else {
        d->fullFillValid = false;
        for (INT i = 0; i < d->outputBuffer->samplesPerPixel; i++)
          S::FillBoxes(d->outputBuffer->layers[i], boxes, d->constantSamples[i], 0);
      }
      break;
    case 2: SampledBoxes(d, d->sampledMap, false, bounds, boxes); break;
    case 3: SampledBoxes(d, d->sampledBlackMap, d->sampledBlackClear, bounds, boxes); break;
    default: break;
  }
}

// The constant colour wherever a one-bit mask (rows bitsPerLine apart,
// first bit at base) has a 1; box is where the mask lies on the page.
void MaskOneBit(ContoneData d, SFBox box, const S::Word *base, INT bitsPerLine) {
  // The mask's first bit belongs to box.min, and the code does not clip, so the box must lie
  // within the buffer.
  PixelMap pm = d->outputBuffer;
  const INT h = box.max.s - box.min.s, w = box.max.f - box.min.f;
  if (h <= 0 || w <= 0) return;
  const uint8_t *mask = reinterpret_cast<const uint8_t *>(base);
  const int64_t MB = bitsPerLine / 8;
  for (INT i = 0; i < pm->samplesPerPixel; i++) {
    // All layers are checked before the first pixel is written, so a raise leaves the page
    // untouched.
    S::SampleMap sep = pm->layers[i];
    if (sep->kind != S::Kind::raster || sep->base.bit != 0) ZM_RaiseUnnamedError();
  }
  for (INT r = 0; r < h; r++) {
    const uint8_t *mrow = mask + int64_t(r) * MB;
    const INT s = box.min.s + r;
    for (INT f = 0; f < w; f++) {
      // The leftmost pixel is the highest bit of its byte. Pixel 10 lies in byte 1 under the mask
      // 0x80 >> 2 = 0x20.
      if ((mrow[f >> 3] & (0x80u >> (f & 7))) == 0) continue;
      const INT col = box.min.f + f;
      if (d->bitsPerLine != 0) {
        const int64_t at = int64_t(s - pm->box.min.s) * (d->bitsPerLine / 8) + (col - pm->box.min.f);
        for (INT i = 0; i < pm->samplesPerPixel; i++) d->separationBase[i][at] = d->constantBytes[i];
      } else {
        for (INT i = 0; i < pm->samplesPerPixel; i++) S::Put(pm->layers[i], {s, col}, d->constantSamples[i]);
      }
    }
  }
}

void ContoneMaskRawBitmaps(Device device, S::RawBitmaps list) {
  ContoneData d = DataOfDevice(device);
  // Callers must respect the flags that SetFlags gives out: for sampled colours there are no
  // constant bytes to paint with, so the call raises.
  if ((device->state->flags & ImagerDevice::useRawBitmaps) == 0) ZM_RaiseUnnamedError();
  if (d == nullptr || d->outputBuffer == nullptr) return;
  // Cleared once for the whole list, as each bitmap may change the page.
  d->fullFillValid = false;
  for (S::RawBitmaps r = list; r != nullptr; r = r->next) MaskOneBit(d, r->box, r->base, r->bitsPerLine);
}

// Collects the parts of the bitmap selected by the boxes in a scratch map covering bounds and
// paints it as a single raw bitmap. It thus needs the raw-bitmap flag as well.
void ContoneMaskBitmap(Device device, S::SampleMap bitmap, SFVec delta, SFBox bounds, S::BoxGenerator boxes) {
  ContoneData d = DataOfDevice(device);
  if (d == nullptr) return;
  S::SampleMap scratch = S::ObtainScratchMap(bounds, bitmap->bitsPerSample);
  // The boxes may leave parts of bounds uncovered; those must be 0 or they would be painted.
  S::Clear(scratch);
  S::TransferBoxes(scratch, bitmap, delta, boxes, 4);
  // The zero-initialised record ends the list after this one bitmap. It lives on the stack, and
  // the scratch map goes back only after the painting is done.
  S::RawBitmapRep raw{};
  raw.box = bounds;
  raw.bitsPerLine = scratch->bitsPerLine;
  raw.base = scratch->base.word;
  raw.ref = scratch;
  ContoneMaskRawBitmaps(device, &raw);
  S::ReleaseScratchMap(scratch);
}

// NIL unless the buffer is four 8-bit layers. Colours made with the operator returned are painted
// without conversion, as ContoneSetColor recognises it by identity.
REF ContoneGetBufferColorOperator(Device device) {
  ContoneData d = DataOfDevice(device);
  return d != nullptr ? d->bufferColorOperator : nullptr;
}

void ContoneAccessBuffer(Device device, SFBox box, ImagerDevice::AccessAction action) {
  ContoneData d = DataOfDevice(device);
  if (d == nullptr || d->outputBuffer == nullptr) return;
  PixelMap pm = d->outputBuffer;
  S::SampleMap l[5] = {};
  // The view shares the buffer's samples but is clipped to the box, so the action can write to the
  // page there directly.
  for (INT i = 0; i < pm->samplesPerPixel && i < 5; i++) l[i] = S::Clip(pm->layers[i], box);
  PixelMap view = ImagerPixel::MakePixelMap(l[0], l[1], l[2], l[3], l[4]);
  view->propList = pm->propList;
  action(view);
  // What the action did is unknown, so the page must count as coloured. hasNonKaccess counts how
  // often an access was the cause.
  if (!*d->nonK) {
    (*sw.hasNonKaccess)++;
    SetNonK(d, nullptr, "access buffer");
  }
  d->fullFillValid = false;
  // The view is emptied after use, so an action that kept it no longer reaches the page through
  // it. The buffer's own map is not affected.
  for (INT i = 0; i < view->samplesPerPixel; i++) view->layers[i] = nullptr;
  view->propList = nullptr;
  view->box = SFBox{{0, 0}, {0, 0}};
}

// ---- commands ----------------------------------------------------------------------------------

const char *const kParamDoc = "Examine or set this parameter\nNo args to examine, or \":= <value>\" to set";

// Accepts the several assignment signs that a user may type between the parameter's name and its
// value.
bool IsAssign(ROPE a) {
  static const char *const marks[] = {"_", ":=", "="};
  for (const char *m : marks)
    if (Rope::Equal(a, R(m), true)) return true;
  return Rope::Length(a) == 1 && CARD(uint8_t(Rope::Fetch(a, 0))) == 0xACu;
}

Commander::CommandResult Fail(ROPE msg) { return {Commander::Failure(), msg}; }

// One procedure behind several commands; the atom registered as client data tells which cell is
// meant. Without arguments it prints the value, with an assignment it checks and stores it first.
Commander::CommandResult ParamCommand(Commander::CommanderHandle cmd) {
  ATOM which = static_cast<ATOM>(cmd->procData->clientData);
  ROPE a = CommanderOps::NextArgument(cmd);
  bool given = false;
  CARD value = 0;
  if (a != nullptr) {
    if (!IsAssign(a)) return Fail(R(kParamDoc));
    ROPE v = CommanderOps::NextArgument(cmd);
    if (v == nullptr) return Fail(R(kParamDoc));
    // Text that is not a decimal number raises Convert::Error, which becomes a usage message.
    // Other errors are passed on.
    bool bad = ZM::Catch([&] { value = Convert::CardFromRope(v, 10); },
                         [](const ZM::Raised &r) { return r.Is(Convert::Error) ? ZM::UnwindWith(0) : ZM::Reject(); })
                   .Unwound();
    if (bad) return Fail(R(kParamDoc));
    given = true;
  }
  INT *cell = nullptr;
  CARD lo = 0, hi = 0;
  if (which == A("limited")) {
    bool first = true;
    for (INT i = 0; i < 16; i++) {
      // Counters still at zero are left out, and reading clears them all, so each call shows what
      // happened since the one before.
      if (limitedCounts[i] == 0) continue;
      IO::PutRope(cmd->out, R(first ? "limited counts, " : ", "));
      first = false;
      IO::PutF(cmd->out, R("%g: "), IO::int_(i));
      IO::PutF(cmd->out, R("%g"), IO::card(limitedCounts[i]));
    }
    IO::PutRope(cmd->out, R("\n"));
    for (CARD &c : limitedCounts) c = 0;
    return {};
  }
  // The limit must lie from 382 to 1024. The lower bound keeps limit - k positive in LimitPixel23,
  // since k is 255 at most.
  if (which == A("inkLimit")) cell = sw.inkLimitValue, lo = 382, hi = 1024;
  else if (which == A("inkLimitMethod")) cell = sw.inkLimitMethod, lo = 0, hi = 3;
  else cell = sw.usePrevLineCopy, lo = 0, hi = 2147483647u;
  if (given) {
    // A value out of range is refused and the cell keeps its old value.
    if (value < lo || value > hi)
      return Fail(IO::PutFR(R("value must be in the range [%g..%g]"), IO::card(lo), IO::card(hi)));
    *cell = INT(value);
  }
  IO::PutF(cmd->out, R("ImagerContoneImpl.%g = %g\n"), IO::atom(which), IO::int_(*cell));
  return {};
}

// The same pattern for the two Boolean switches, with "true" and "false" as values; an empty
// argument counts as none.
Commander::CommandResult BoolCommand(Commander::CommanderHandle cmd) {
  ATOM which = static_cast<ATOM>(cmd->procData->clientData);
  BOOL *cell = which == A("keepStats") ? sw.keepStats : sw.tryFastTransform;
  ROPE a = CommanderOps::NextArgument(cmd);
  if (a != nullptr && Rope::Length(a) > 0) {
    if (!IsAssign(a)) return Fail(R(kParamDoc));
    ROPE v = CommanderOps::NextArgument(cmd);
    if (v != nullptr && Rope::Equal(v, R("true"), false)) *cell = true;
    else if (v != nullptr && Rope::Equal(v, R("false"), false)) *cell = false;
    else return Fail(R(kParamDoc));
  }
  IO::PutF(cmd->out, R("ImagerContoneImpl.%g = %g\n"), IO::atom(which), IO::rope(R(*cell ? "TRUE" : "FALSE")));
  return {};
}

// Prints count, sum and, if there were any, wraps for each counter in use, then resets all of
// them.
Commander::CommandResult StatsCommand(Commander::CommanderHandle cmd) {
  IO::PutRope(cmd->out, R("Stats"));
  for (INT i = 0; i < 11; i++) {
    if (stats[i].count == 0) continue;
    IO::PutF(cmd->out, R("\n  %g: "), IO::rope(R(kStatNames[i])));
    IO::PutF(cmd->out, R("%g"), IO::card(stats[i].count));
    IO::PutF(cmd->out, R(", %g"), IO::card(stats[i].sum));
    if (stats[i].overflow != 0) IO::PutF(cmd->out, R(", %g"), IO::card(stats[i].overflow));
  }
  IO::PutRope(cmd->out, R("\n"));
  for (StatsCounter &s : stats) s = StatsCounter{};
  return {};
}

Commander::CommandResult TestInkLimitCommand(Commander::CommanderHandle cmd) {
  INT v[4];
  // A missing or unreadable argument counts as 0 and a larger one is cut to 255, so the test
  // always has four byte values.
  for (INT &x : v) {
    ROPE a = CommanderOps::NextArgument(cmd);
    CARD c = 0;
    if (a != nullptr)
      ZM::Catch([&] { c = Convert::CardFromRope(a, 10); },
                [](const ZM::Raised &r) { return r.Is(Convert::Error) ? ZM::UnwindWith(0) : ZM::Reject(); });
    x = c > 255 ? 255 : INT(c);
  }
  INT o[4];
  const INT limit = Limit();
  // Runs the same procedures as real painting, so the trial also shows up in limitedCounts.
  LimitPixel(*sw.inkLimitMethod & 3, limit, v, o);
  IO::STREAM out = cmd->out;
  IO::PutF(out, R("lim = %g"), IO::int_(limit));
  IO::PutF(out, R(", <%g"), IO::int_(v[0]));
  IO::PutF(out, R(", %g"), IO::int_(v[1]));
  IO::PutF(out, R(", %g"), IO::int_(v[2]));
  IO::PutF(out, R(", %g>"), IO::int_(v[3]));
  IO::PutF(out, R(" (%g)"), IO::int_(v[0] + v[1] + v[2] + v[3]));
  IO::PutF(out, R(" -> <%g"), IO::int_(o[0]));
  IO::PutF(out, R(", %g"), IO::int_(o[1]));
  IO::PutF(out, R(", %g"), IO::int_(o[2]));
  IO::PutF(out, R(", %g>"), IO::int_(o[3]));
  IO::PutF(out, R(" (%g)"), IO::int_(o[0] + o[1] + o[2] + o[3]));
  IO::PutRope(out, R("\n"));
  return {};
}

// ---- module start ----------------------------------------------------------------------------

void Start() {
  // Sets up all module state: operators, device class, tables, atoms and switches. The switch
  // cells must exist before the definitions further down, which pass their addresses on.
  swapTransformation = T::Create(0, 1, 0, 1, 0, 0);
  grayOperator = ImagerColor::NewColorOperatorGrayLinear(0.0f, 1.0f, 0, nullptr);
  contextClass = ImagerRaster::CreateClass(A("Contone"));
  auto *k = ZM::New<ImagerDevice::DeviceClassRep>();
  k->SetColor = ZM::ProcOf<&ContoneSetColor>();
  k->MaskBoxes = ZM::ProcOf<&ContoneMaskBoxes>();
  k->MaskBitmap = ZM::ProcOf<&ContoneMaskBitmap>();
  k->MaskRawBitmaps = ZM::ProcOf<&ContoneMaskRawBitmaps>();
  k->GetBufferColorOperator = ZM::ProcOf<&ContoneGetBufferColorOperator>();
  k->AccessBuffer = ZM::ProcOf<&ContoneAccessBuffer>();
  deviceClass = k;
  preferences[kGray] = CP::SpaceList({ImagerColor::kY});
  preferences[kIntensity] = CP::SpaceList({ImagerColor::kY});
  preferences[kCMYK] = CP::SpaceList({CP::CMYKProcessSpace(), ImagerColor::kRGB, ImagerColor::kY});
  preferences[kRGB] = CP::SpaceList({ImagerColor::kRGB, ImagerColor::kY});
  for (INT i = 0; i < 256; i++) {
    zeroTable[i] = 0;
    identityTable[i] = uint8_t(i);
  }
  limitMethods[0] = &LimitPixel0;
  limitMethods[1] = &LimitPixel1;
  limitMethods[2] = &LimitPixel2;
  limitMethods[3] = &LimitPixel3;
  // The n + 1 avoids a division by zero at 0 and makes each reciprocal slightly small, so scaled
  // inks are rounded down and stay under the limit.
  for (INT n = 0; n <= 1024; n++) invTab[n] = CARD(262144 / (n + 1));
  cmykOperator = ImagerColor::NewColorOperatorCMYK(255);
  // A distinct copy: colours made with it hold device CMYK samples already.
  bufferOperator = ZM::New<ImagerColor::ColorOperatorRep>(*cmykOperator);
  sampledColorKey = A("CurrentSampledColor");
  ownerKey = A("Owner");
  ownerAtom = A("ImagerContone");
  postTablesKey = A("PostTables");
  tonerSaverKey = A("TonerSaver");
  nonKKey = A("nonK");
  eventBufferKey = A("EventBuffer");
  subjectAtom = A("ImagerContone");
  noteNonKAtom = A("NoteNonK");
  limitColorPointAtom = A("LimitColorPoint");
  sw.tryFastTransform = ZM::New<BOOL>(true);
  sw.keepStats = ZM::New<BOOL>(false);
  sw.warnOnLimit = ZM::New<BOOL>(false);
  sw.warnOnLimitRGB = ZM::New<BOOL>(false);
  sw.forceBufferChange = ZM::New<BOOL>(false);
  sw.usePrevLineCopy = ZM::New<INT>(4);
  // Method 0 changes nothing, so pixels are not limited until another method is chosen.
  sw.inkLimitMethod = ZM::New<INT>(0);
  sw.sampleColorRotate = ZM::New<BOOL>(true);
  sw.inkLimitValue = ZM::New<INT>(512);
  sw.threshNonK = ZM::New<INT>(0);
  sw.hasNonKcalls = ZM::New<INT>(0);
  sw.hasNonKfalse = ZM::New<INT>(0);
  sw.hasNonKaccess = ZM::New<INT>(0);
  sw.hasNonKconst = ZM::New<INT>(0);
  sw.hasNonKnote = ZM::New<INT>(0);
  sw.noteNonK = ZM::New<BOOL>(false);
  sw.alwaysNonK = ZM::New<BOOL>(false);
  sw.maskBitmap = ZM::New<BOOL>(true);
  sw.tonerSaver = ZM::New<REAL>(0.0f);
  const ATOM group = A("ImagerContone");
  struct Def {
    const char *name;
    REF cell;
    const char *doc;
  };
  const Def defs[] = {
      {"tryFastTransform", sw.tryFastTransform, "governs use of fast color transforms"},
      {"keepStats", sw.keepStats, "governs use of internal stats"},
      {"warnOnLimit", sw.warnOnLimit, "when TRUE, warns when ink limit is exceeded"},
      {"warnOnLimitRGB", sw.warnOnLimitRGB, "when TRUE, warns when ink limit is exceeded for RGB setup"},
      {"forceBufferChange", sw.forceBufferChange, "when TRUE, forces a new stamp every time the output buffer is set"},
      {"usePrevLineCopy", sw.usePrevLineCopy, "number of fast bytes required to trigger prev line copy"},
      {"inkLimitMethod", sw.inkLimitMethod, "index of method used to limit ink values"},
      {"sampleColorRotate", sw.sampleColorRotate, "enables post-rotation of sampled colors to improve speed"},
      {"inkLimitValue", sw.inkLimitValue, "value used for the ink limit"},
      {"threshNonK", sw.threshNonK, "threshold for CMY to enable black only"},
      {"hasNonKcalls", sw.hasNonKcalls, "hasNonKcalls"},
      {"hasNonKfalse", sw.hasNonKfalse, "hasNonKfalse"},
      {"hasNonKaccess", sw.hasNonKaccess, "hasNonKaccess"},
      {"hasNonKconst", sw.hasNonKconst, "hasNonKconst"},
      {"hasNonKnote", sw.hasNonKnote, "hasNonKnote"},
      {"noteNonK", sw.noteNonK, "noteNonK"},
      {"alwaysNonK", sw.alwaysNonK, "alwaysNonK"},
      {"maskBitmap", sw.maskBitmap, "maskBitmap"},
      {"tonerSaver", sw.tonerSaver, "tonerSaver"},
  };
  // Each switch is registered with the cell that the code itself reads, so no copying back is
  // needed.
  for (const Def &def : defs) SystemSwitch::Define(group, A(def.name), def.cell, R(def.doc));
  auto reg = [](const char *name, Commander::CommandProc proc, const char *doc, const char *data) {
    Commander::Register(R(name), proc, doc != nullptr ? R(doc) : nullptr, data != nullptr ? A(data) : nullptr, true);
  };
  reg("ImagerContoneImpl.tryFastTransform", ZM::ProcOf<&BoolCommand>(), kParamDoc, "tryFastTransform");
  reg("ImagerContoneImpl.limited", ZM::ProcOf<&ParamCommand>(), kParamDoc, "limited");
  reg("ImagerContoneImpl.inkLimit", ZM::ProcOf<&ParamCommand>(), kParamDoc, "inkLimit");
  reg("ImagerContoneImpl.inkLimitMethod", ZM::ProcOf<&ParamCommand>(), kParamDoc, "inkLimitMethod");
  reg("ImagerContoneImpl.usePrevLineCopy", ZM::ProcOf<&ParamCommand>(), kParamDoc, "usePrevLineCopy");
  reg("ImagerContoneImpl.keepStats", ZM::ProcOf<&BoolCommand>(), kParamDoc, "keepStats");
  reg("ImagerContoneImpl.Stats", ZM::ProcOf<&StatsCommand>(), nullptr, nullptr);
  reg("ImagerContoneImpl.TestInkLimit", ZM::ProcOf<&TestInkLimitCommand>(),
      "performs the current ink limit algorithm for one CMYK value (each in [0..255]) and reports the result",
      nullptr);
}
// Holds Start back until first needed. The exported procedures that use its tables or switches
// call Ensure themselves.
ZM::LazyStart start{&Start};

}  // namespace

// Limits one pixel outside any context. The inputs are copied first, so in and out may be the same
// array. The method is reduced to 0 to 3, while the limit is used as given.
void LimitPixel(INT method, INT limit, const INT in[4], INT out[4]) {
  start.Ensure();
  INT c = in[0], m = in[1], y = in[2], k = in[3];
  limitMethods[method & 3](limit, c, m, y, k);
  out[0] = c;
  out[1] = m;
  out[2] = y;
  out[3] = k;
}

BOOL IsContoneDevice(Device device) { return DataOfDevice(device) != nullptr; }
StatsCounter GetStats(INT i) { return stats[i]; }

// Order matters: a CMYK list also contains Black, so the full set must be recognised before Black
// alone is taken as gray. A list that fits none of the forms raises.
OutputForm SpecFromList(List::LIST components) {
  auto has = [&](const char *name) {
    const ATOM a = A(name);
    for (List::LIST l = components; l != nullptr; l = l->rest)
      if (l->first == a) return true;
    return false;
  };
  if (has("Cyan") && has("Magenta") && has("Yellow") && has("Black")) return kCMYK;
  if (has("Red") && has("Green") && has("Blue")) return kRGB;
  if (has("Black") || has("Gray")) return kGray;
  if (has("Intensity")) return kIntensity;
  ImagerError::RaiseError(ImagerError::ErrorCode::notImplemented, "unsupported output form",
                          Atom::PutPropOnList(nullptr, A("components"), components));
}

// Makes a context without a page. It cannot paint until SetOutputBuffer supplies the samples and
// with them the output form, maxima and clip box.
Imager::Context Create(SFVec size, ImagerTransformation::ScanMode scanMode, VEC surfaceUnitsPerInch,
                       BOOL pixelUnits, BOOL interpolate, ATOM fontCacheName, BOOL rememberFullFill,
                       TransformMaker transformMaker) {
  start.Ensure();
  auto *state = ZM::New<ColorStateRep>();
  state->maxima = CP::MakeColorPoint(1, 255.0f);
  state->controlStamp = 2147483647u;
  // No colour space has the number -1, so lookups fail until a transform is stored.
  state->previousSpace = state->olderSpace = -1;
  auto *d = ZM::New<ContoneDataRep>();
  d->colorState = state;
  ImagerMaskCache::MaskCache cache = ImagerMaskCache::GetNamedCache(fontCacheName != nullptr ? fontCacheName
                                                                                             : A("Contone"));
  if (size.s < 0 || size.f < 0) ZM_RaiseArithmeticFault();
  ImagerDevice::DeviceParm parm = ImagerDevice::MakeDeviceParm(deviceClass, size.s, size.f, scanMode,
                                                               surfaceUnitsPerInch, 1, cache, nullptr, nullptr);
  Imager::Context context = ImagerRaster::Create(contextClass, deviceClass, parm, d, pixelUnits);
  Device device = ImagerRaster::GetDevice(context);
  // The control belongs to the device, which exists only once the context has been made, so the
  // state is completed here.
  state->control = DC::GetDeviceColorControl(device);
  state->controlStamp = StampOf(state->control);
  state->transformMaker = transformMaker;
  d->interpolate = interpolate;
  d->rememberFullFill = rememberFullFill;
  // An empty clip box keeps everything off the page while there is no buffer.
  ImagerRaster::SetDeviceClipBox(context, SFBox{{0, 0}, {0, 0}});
  // Run even without a buffer, because it supplies the nonK cell that others read without a null
  // test.
  CheckWellBehaved(d);
  return context;
}

// Attaches a page to the context. If its layout matches the last one, the colour transforms and
// converted constants are kept; otherwise they start afresh. Either way the layer addresses are
// determined anew.
void SetOutputBuffer(Imager::Context context, PixelMap pixelMap, List::LIST components) {
  start.Ensure();
  Device device = ImagerRaster::GetDevice(context);
  ContoneData d = DataOfDevice(device);
  if (d == nullptr || pixelMap == nullptr) ZM_RaiseUnnamedError();
  // Raises for an unsupported list of components before any state has been changed.
  const OutputForm form = SpecFromList(components);
  const bool fast = FastDest(pixelMap);
  DC::DeviceColorControl control = DC::GetDeviceColorControl(device);
  ColorState st = d->colorState;
  // The tables are reusable only if output form, control, stamp and sample ranges all agree.
  // FastDest comes before RangeMaxOK in this chain, as it has already ruled out null layers.
  const bool keep = !*sw.forceBufferChange && form == st->outputForm && fast && control == st->control &&
                    StampOf(control) == st->controlStamp && RangeMaxOK(st->maxima, pixelMap);
  if (!keep) {
    const INT n = pixelMap->samplesPerPixel;
    // A new point and not a change in place, as transforms made earlier still refer to the old
    // one.
    st->maxima = CP::MakeColorPoint(n > 0 ? n : 1, 255.0f);
    for (INT i = 0; i < n; i++) {
      const INT b = pixelMap->layers[i]->bitsPerSample;
      (*st->maxima)[i] = REAL(b >= 32 ? 4294967295.0 : double((int64_t(1) << b) - 1));
    }
    st->outputForm = form;
    st->control = control;
    st->controlStamp = StampOf(control);
    // These transforms were made for the old form and ranges. The constant cache must go with
    // them, since its entries are tied to a transform.
    st->current = st->previous = st->older = nullptr;
    st->previousSpace = st->olderSpace = -1;
    for (CacheEntry &e : d->constantCache) e = CacheEntry{};
    d->fastDestination = fast;
  }
  d->outputBuffer = pixelMap;
  // Nothing is known about the contents of a new page, even when its layout is unchanged.
  d->fullFillValid = false;
  CheckWellBehaved(d);
  if (d->cmykBytes) {
    // The cell is made once and kept from page to page, so whoever fetched it from the property
    // list continues to see the current colour.
    if (d->sampledColorCell == nullptr) {
      d->sampledColorCell = ZM::New<Color>(nullptr);
      device->parm->propList = Atom::PutPropOnList(device->parm->propList, sampledColorKey, d->sampledColorCell);
    }
    d->bufferColorOperator = bufferOperator;
  } else {
    // Other layouts have no device operator for sampled colours, so ContoneSetColor neither
    // publishes one nor takes samples as they are.
    d->sampledColorCell = nullptr;
    d->bufferColorOperator = nullptr;
  }
  // The clip box follows the buffer, which is what lets the mask procedures compute offsets
  // without clipping.
  ImagerRaster::SetDeviceClipBox(context, pixelMap->box);
  // Starts the page with a colour set for this buffer, so that samples converted for the former
  // one are not carried over.
  Imager::SetGray(context, 1.0f);
}

}  // namespace ImagerContone

extern "C" void ZM_install_ImagerContoneImpl() { ZM::DeclareProgram("ImagerContoneImpl", {"ImagerContone"}); }
extern "C" void ZM_run_ImagerContoneImpl() { ImagerContone::start.Ensure(); }
