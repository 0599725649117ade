// Halftone properties: spot functions, screen frequencies, the device lock,
// and the text form.  What needs a context's device is in
// ImagerBrickUtilsContextImpl.cpp (the same module).
#include <cmath>
#include <string>
#include <vector>

#include "Convert.h"
#include "IO.h"
#include "ImagerBrickUtils.h"
#include "ImagerError.h"
#include "ImagerSwitches.h"
#include "Real.h"
#include "RealFns.h"
#include "RuntimeError.h"
#include "SafeStorage.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace ImagerBrickUtils {

namespace {

using ImagerSample::SampleMap;

// Start insists that Define hands back this same index, since the spot functions read
// ImagerSwitches::values with it.
constexpr INT kSpotSwitch = 7;  // h
// Limit on the thresholds of one element, all rows together.
constexpr INT kMaxSamples = 1000;

Atom::ATOM A(const char *s) { return Atom::MakeAtom(Rope::FromCString(s)); }

// The position in the table is the separation number, for reading and writing alike.
const char *const kToners[16] = {"black", "cyan", "magenta", "yellow", "t4",  "t5",  "t6",  "t7",
                                 "t8",    "t9",   "t10",     "t11",    "t12", "t13", "t14", "t15"};

// Filled by Start, so code that reads a field calls start.Ensure() first.
struct Atoms {
  Atom::ATOM screenFrequency, lock, TRUE_, zenth300, zenthhc;
} atoms;

void Start() {
  atoms.screenFrequency = A("ScreenFrequency");
  atoms.lock = A("HalftonePropertiesLock");
  atoms.TRUE_ = A("TRUE");
  atoms.zenth300 = A("zenth300spot");
  atoms.zenthhc = A("zenthhcspot");
  if (ImagerSwitches::Define(kSpotSwitch, A("halftonespot"),
                             Rope::FromCString("Preferred halftone spot for attached engine "
                                               "(zenth300spot, zenthhcspot, auto)"),
                             A("auto")) != kSpotSwitch)
    ZM_RaiseBoundsFault();
}
ZM::LazyStart start{&Start};

// Cosines a and b make g run from about 0 at the cell's centre to about 1 at its corners. The
// weight w is 1 where g = 0.5 and falls to 0 at both ends, so q, which weighs the axes unequally,
// counts mostly in the midtones. Without the offsets and with weight 0.45, (1, 0) and (0, 1) both
// have g = 0.5, but yield 0.475 and 0.525, so they rank apart. The small angles ax and by likewise
// part points that mirror each other, such as x and -x.
REAL Spot(REAL x, REAL y, REAL ax, REAL by, REAL weight) {
  const REAL a = RealFns::CosDeg(180.0f * x + ax);
  const REAL b = RealFns::CosDeg(180.0f * y + by);
  const REAL g = 0.5f - 0.25f * (a + b);
  const REAL q = 0.5f - 0.25f * (weight * a + (1.0f - weight) * b);
  const REAL h = 4.0f * g * (1.0f - g);
  const REAL w = h * h;
  return w * q + (1.0f - w) * g;
}
REAL Zenth300(REAL x, REAL y) { return Spot(x, y, 0.314156f, 0.271828f, 0.45f); }
REAL ZenthHC(REAL x, REAL y) { return Spot(x, y, 1.0f, -0.271828f, 0.495f); }

// ---------------------------------------------------------------- the text form

struct Token {
  std::string text;
  // At the end of the text this is the text's length, so errors about a missing token still have a
  // position.
  INT index;  // where it starts in the text
  BOOL present;
};

class Reader {
 public:
  // Scanning works on a copy in text_; the rope itself is kept for the error's Culprit property.
  explicit Reader(ROPE rope) : rope_(rope) {
    const INT n = Rope::Size(rope);
    text_.reserve(size_t(n));
    for (INT i = 0; i < n; ++i) text_.push_back(Rope::Fetch(rope, i));
  }

  Token Next() {
    while (pos_ < text_.size() && Separator(text_[pos_])) ++pos_;
    Token t{"", INT(pos_), pos_ < text_.size()};
    current_ = t.index;
    if (!t.present) return t;
    // A bracket is a token by itself even without blanks around it, so "[1 2]" reads like "[ 1 2
    // ]".
    if (text_[pos_] == '[' || text_[pos_] == ']') {
      t.text = text_[pos_++];
      return t;
    }
    while (pos_ < text_.size() && !Separator(text_[pos_]) && text_[pos_] != '[' && text_[pos_] != ']')
      t.text.push_back(text_[pos_++]);
    return t;
  }

  // Raises invalidEncoding with the whole input as Culprit and the offending token's start as
  // Index. The message goes in as an argument, not as the format, so a percent sign quoted from
  // the input stays plain text.
  [[noreturn]] void Fail(ROPE message, INT index) const {
    Atom::PropList props = Atom::PutPropOnList(nullptr, A("Culprit"), rope_);
    INT *where = ZM::New<INT>();
    *where = index;
    props = Atom::PutPropOnList(props, A("Index"), where);
    ROPE explanation =
        IO::PutFR1(Rope::FromCString("invalid halftone property encoding - %g"), IO::rope(message));
    ZM::Raise(ImagerError::Error, {ImagerError::ErrorCode::invalidEncoding, explanation, props});
  }
  [[noreturn]] void Fail(const char *message, INT index) const {
    Fail(Rope::FromCString(message), index);
  }

  // An integral number within [lo, hi].
  INT Number(const Token &t, int64_t lo, int64_t hi) const {
    const ROPE r = Rope::FromCString(t.text.c_str());
    double v = 0.0;
    BOOL ok = t.present && !t.text.empty();
    if (ok) {
      REAL real = 0.0f;
      // Only Convert::Error turns into a failed parse; other errors are rejected here and travel
      // on to the caller. Text refused as a real gets a second try as an integer below.
      ok = ZM::Catch([&] { real = Convert::RealFromRope(r); },
                     [](const ZM::Raised &e) {
                       return e.Is(Convert::Error) ? ZM::UnwindWith(1) : ZM::Reject();
                     })
               .Completed();
      v = real;
      if (!ok) {
        INT i = 0;
        ok = ZM::Catch([&] { i = Convert::IntFromRope(r, 8); },
                       [](const ZM::Raised &e) {
                         return e.Is(Convert::Error) ? ZM::UnwindWith(1) : ZM::Reject();
                       })
                 .Completed();
        v = i;
      }
    }
    if (!ok) Fail(Rope::Concat(Rope::FromCString("Number expected: "), r), t.index);
    // Does not return, since Fail raises. It takes a Value so that a number too large for INT can
    // still be shown as a real.
    auto outOfRange = [&](IO::Value value) {
      Fail(IO::PutFLR(Rope::FromCString("Value (%g) should be in range [%g .. %g]"),
                      {value, IO::int_(INT(lo)), IO::int_(INT(hi))}),
           t.index);
    };
    // Beyond INT the rounding cannot hold the value: out of range.
    if (!(std::fabs(v) < 2147483647.0)) outOfRange(IO::real(REAL(v)));
    const INT rounded = Real::Round(REAL(v));
    // Comparing back with v finds fractions: 2.0 rounds to 2 and passes, while 2.5 differs from
    // either neighbour and fails.
    if (double(rounded) != v)
      Fail(IO::PutFR(Rope::FromCString("%g (%g) should be integral."), IO::rope(Rope::FromCString("Value")),
                     IO::real(REAL(v))),
           t.index);
    if (rounded < lo || rounded > hi) outOfRange(IO::int_(rounded));
    return rounded;
  }

  INT Current() const { return current_; }

 private:
  static BOOL Separator(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ';';
  }
  ROPE rope_;
  std::string text_;
  size_t pos_ = 0;
  INT current_ = 0;
};

BOOL SameWord(const std::string &a, const char *b) {
  return Rope::Equal(Rope::FromCString(a.c_str()), Rope::FromCString(b), false);
}

// Reads one element whose outer "[" the caller has already consumed, up to and including the
// keyword. Errors raise, so a half-read element is never returned. The caller links the result
// through next.
HalftoneProperties ReadElement(Reader &in) {
  // The brick array.
  std::vector<INT> values, valueIndex;
  INT rowLength = 0;
  Token t = in.Next();
  // A "]" straight away is an empty array: no rows, and rowLength stays 0.
  if (!(t.present && t.text == "]")) {
    while (t.present && t.text == "[") {
      INT inRow = 0;
      // Ends at "]" or at the end of the text; the test of t.present after the loop tells the two
      // apart.
      for (t = in.Next(); t.present && t.text != "]"; t = in.Next()) {
        if (INT(values.size()) == kMaxSamples) in.Fail("too large", t.index);
        // maxSample comes later in the text, so the upper bound here is just INT's; the position
        // is kept for the check against maxSample below.
        values.push_back(in.Number(t, 0, 2147483647));
        valueIndex.push_back(t.index);
        ++inRow;
      }
      // The first row sets the length, and the running total is tested after each row. Rows of 2
      // and 3 give 5 values, 5 % 2 = 1, and fail; rows of 2 and 4 give 6 and are taken as three
      // rows of 2.
      if (rowLength == 0) rowLength = inRow;
      // An empty first row has no length to be a multiple of.
      if (rowLength == 0 || values.size() % size_t(rowLength) != 0) in.Fail("Malformed array", t.index);
      if (!t.present) in.Fail("Malformed array", t.index);
      t = in.Next();
    }
    if (!(t.present && t.text == "]")) in.Fail("Malformed array", t.index);
  }
  const INT phase = in.Number(in.Next(), 0, 65535);
  const INT maxSample = in.Number(in.Next(), 0, 65535);
  t = in.Next();
  INT separation = -1;
  // A missing token skips the loop, leaves separation at -1 and so fails below.
  for (INT i = 0; i < 16 && t.present; ++i)
    if (SameWord(t.text, kToners[i])) separation = i;
  if (separation < 0)
    in.Fail(Rope::Cat(Rope::FromCString("Expected toner name, but found \""),
                      Rope::FromCString(t.text.c_str()), Rope::FromCString("\"")),
            t.index);
  Atom::ATOM dotShape = nullptr;
  t = in.Next();
  // Any word other than the keyword is taken as a dot shape and gets "Dot" appended, so "round
  // brick" gives the name roundDot; the keyword must then follow.
  if (!(t.present && SameWord(t.text, "brick"))) {
    if (t.present)
      dotShape = Convert::AtomFromRope(Rope::Concat(Rope::FromCString(t.text.c_str()), Rope::FromCString("Dot")));
    t = in.Next();
    if (!(t.present && SameWord(t.text, "brick"))) in.Fail("Missing \"brick\" Keyword", t.index);
  }
  for (size_t k = 0; k < values.size(); ++k)
    if (values[k] > maxSample) in.Fail("Brick values should be IN [0..maxSample]", valueIndex[k]);
  // The test avoids dividing by zero for the empty array.
  const INT rows = rowLength == 0 ? 0 : INT(values.size()) / rowLength;
  // Values up to 255 fit 8 bits; from a maxSample of 256 on, samples take 32.
  SampleMap map = ImagerSample::NewSampleMap({{0, 0}, {rows, rowLength}}, maxSample <= 255 ? 8 : 32);
  // Values lie row after row: with rows of 2, the sample at (1, 0) is values[2].
  for (INT r = 0; r < rows; ++r)
    for (INT c = 0; c < rowLength; ++c)
      ImagerSample::Put(map, {r, c}, ImagerSample::Word(values[size_t(r) * rowLength + c]));
  ImagerBrick::Brick brick = ZM::New<ImagerBrick::BrickRep>();
  brick->maxSample = CARD(maxSample);
  brick->sampleMap = map;
  brick->phase = phase;
  HalftoneProperties e = ZM::New<HalftonePropertiesRep>();
  e->dotShape = dotShape;
  e->separation = separation;
  e->brick = brick;
  return e;
}

}  // namespace

// The switch overrides only when it names the other engine's spot; with "auto" this function and
// ZenthHCSpot each keep their own.
REAL Zenth300Spot(REAL x, REAL y) {
  start.Ensure();
  return ImagerSwitches::values[kSpotSwitch] == atoms.zenthhc ? ZenthHC(x, y) : Zenth300(x, y);
}
REAL ZenthHCSpot(REAL x, REAL y) {
  start.Ensure();
  return ImagerSwitches::values[kSpotSwitch] == atoms.zenth300 ? Zenth300(x, y) : ZenthHC(x, y);
}

// The property list holds references, so the number is put in a new REAL. Null props are ignored.
void NoteScreenFrequency(HalftoneProperties props, REAL frequency) {
  if (props == nullptr) return;
  start.Ensure();
  REAL *f = ZM::New<REAL>();
  *f = frequency;
  props->propList = Atom::PutPropOnList(props->propList, atoms.screenFrequency, f);
}

// Null props, no property and a property of another type all give 0.
REAL GetScreenFrequency(HalftoneProperties props) {
  if (props == nullptr) return 0.0f;
  start.Ensure();
  REF r = Atom::GetPropFromList(props->propList, atoms.screenFrequency);
  if (r != nullptr && ZM_GetReferentType(r) == ZM::TypeOf<REAL>()) return *static_cast<REAL *>(r);
  return 0.0f;
}

void SetDeviceHalftoneProperties(ImagerDevice::Device device, HalftoneProperties props) {
  start.Ensure();
  if (props == nullptr || !device->klass->SetHalftoneProperties) return;
  // The key's presence is the lock; its value is not looked at.
  if (Atom::GetPropFromList(device->parm->propList, atoms.lock) != nullptr) return;
  device->klass->SetHalftoneProperties(device, props);
}

HalftoneProperties GetHalftoneProperties(Imager::Context context) {
  REF r = Imager::GetProp(context, A("HalftoneProperties"));
  if (r != nullptr && ZM_GetReferentType(r) == ZM::TypeOf<HalftonePropertiesRep>())
    return static_cast<HalftoneProperties>(r);
  return nullptr;
}

// Elements are linked in text order, and text without a "[" gives null. Duplicate toners are not
// merged.
HalftoneProperties HalftonePropertiesFromRope(ROPE rope) {
  start.Ensure();
  Reader in(rope);
  HalftoneProperties first = nullptr, last = nullptr;
  for (Token t = in.Next(); t.present; t = in.Next()) {
    // Between elements, tokens other than "[" are skipped without an error.
    if (t.text != "[") continue;
    HalftoneProperties e = ReadElement(in);
    if (last == nullptr) first = e;
    else last->next = e;
    last = e;
  }
  return first;
}

// Writes the form that HalftonePropertiesFromRope reads. Properties such as the screen frequency
// are not written, and elements without samples are left out, so an element read from an empty
// array does not come back.
ROPE RopeFromHalftoneProperties(HalftoneProperties props) {
  std::string out;
  auto put = [&out](const std::string &token) {
    if (!out.empty()) out.push_back(' ');
    out += token;
  };
  for (HalftoneProperties e = props; e != nullptr; e = e->next) {
    const SampleMap map = e->brick != nullptr ? e->brick->sampleMap : nullptr;
    if (map == nullptr || SF::SizeS(map->box) == 0 || SF::SizeF(map->box) == 0) continue;
    const INT lines = SF::SizeS(map->box), width = SF::SizeF(map->box);
    // Holds one row and is refilled for each line.
    ImagerSample::SampleBuffer buffer = ImagerSample::NewSamples(width);
    put("[");
    for (INT i = 0; i < lines; ++i) {
      put("[");
      ImagerSample::GetTileSamples(map, e->brick->phase, {map->box.min.s + i, map->box.min.f}, buffer);
      for (INT k = 0; k < width; ++k) put(std::to_string(buffer->samples[k]));
      put("]");
    }
    put("]");
    put(std::to_string(e->brick->phase));
    put(std::to_string(e->brick->maxSample));
    // The mask keeps the index inside the 16 names: 17 would be written as cyan.
    put(kToners[e->separation & 15]);
    if (e->dotShape != nullptr) {
      ROPE name = Atom::GetPName(e->dotShape);
      const INT n = Rope::Size(name);
      // Drops the "Dot" that reading appends, so roundDot is written as round and read back as
      // roundDot.
      if (Rope::Match(Rope::FromCString("*Dot"), name)) name = Rope::Substr(name, 0, n - 3);
      std::string s;
      for (INT i = 0; i < Rope::Size(name); ++i) s.push_back(Rope::Fetch(name, i));
      put(s);
    }
    put("brick");
  }
  return Rope::FromCString(out.c_str());
}

}  // namespace ImagerBrickUtils

namespace ImagerBrickUtilsPrivate {

// Gives the module's other source file the same key that SetDeviceHalftoneProperties looks up.
Atom::ATOM LockAtom() {
  ImagerBrickUtils::start.Ensure();
  return ImagerBrickUtils::atoms.lock;
}
Atom::ATOM TrueAtom() {
  ImagerBrickUtils::start.Ensure();
  return ImagerBrickUtils::atoms.TRUE_;
}

// The caller uses m again for the next separation, so m must stay unchanged; the later steps alter
// n. Each "pre" step acts on a point before those already in n, hence the order here is the
// reverse of the order in which a point meets them. With 300 units per inch and frequency 50 a
// cell is 6 units; halving gives 3 per spot unit, and the side of 2 spans 6 again.
ImagerTransformation::Transformation CalcScreenToDevice(ImagerTransformation::Transformation m,
                                                        VEC unitsPerInch, REAL frequency,
                                                        REAL angle) {
  // Compares before dividing, which caps the cell at 1000 units and keeps a zero frequency from
  // dividing a positive v: 300 at frequency 0 gives 1000.
  auto cell = [frequency](REAL v) { return v > 1000.0f * frequency ? 1000.0f : v / frequency; };
  ImagerTransformation::Transformation n =
      ImagerTransformation::PreScale2(m, {cell(unitsPerInch.x), cell(unitsPerInch.y)});
  ImagerTransformation::ApplyPreScale(n, 0.5f);
  ImagerTransformation::ApplyPreRotate(n, angle);
  return n;
}

}  // namespace ImagerBrickUtilsPrivate

// One program is declared for both interfaces, including the functions defined in the context
// source file.
void ZM_install_ImagerBrickUtilsImpl() {
  ZM::DeclareProgram("ImagerBrickUtilsImpl", {"ImagerBrickUtils", "ImagerBrickUtilsPrivate"});
}
void ZM_run_ImagerBrickUtilsImpl() { ImagerBrickUtils::start.Ensure(); }
