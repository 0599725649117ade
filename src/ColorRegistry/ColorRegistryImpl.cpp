// The registry of special colours: registration at start, enumeration by
// family, the per-printer appearances, and the listing of the names.

#include "ColorRegistryProcs.h"

#include "Commander.h"
#include "ImagerColorPrivate.h"
#include "List.h"
#include "Real.h"
#include "RuntimeError.h"
#include "SymTab.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace ColorRegistryProcs {
namespace {

using ImagerBrick::Brick;
using ImagerBrick::BrickRep;
using ImagerColor::ConstantColor;
using ImagerColor::SpecialColorRep;

ROPE R(const char *s) { return Rope::FromCString(s); }
// Atoms are compared by pointer throughout this code (family == aDistinct), so each name used in a
// comparison is made into an atom once, in Start, and kept.
Atom::ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }

// ---------------------------------------------------------------- the tables

struct DistinctDef {
  // The name serves twice: as the last part of the registered name, and as the atom stored in the
  // colour's data.
  const char *name;
  CARD stipple;
  REAL r, g, b;
  REAL pixelsPerDot, degrees, shape, level;  // one-bit printers
  REAL inkA[4], inkB[4];                     // colour printers: cyan, magenta, yellow, black
};
// The row number is itself data: RegisterDistinct stores it in device slots 2 and 3, so Red is 3
// there. Reordering the rows changes those values, and the literal 7 in the loops and arrays has
// to follow the table's length.
constexpr DistinctDef kDistinct[7] = {
    {"Black", 0xFFFF, 0, 0, 0, 1.0f, 45, 0.45f, 1.0f, {1, 1, 1, 1}, {1, 1, 1, 1}},
    {"Gray", 0x55AA, 0.5f, 0.5f, 0.5f, 1.0f, 45, 0.45f, 0.5f, {0.77f, 0.54f, 0.52f, 0}, {0, 0, 0, 0.5f}},
    {"White", 0x0000, 1, 1, 1, 1.0f, 45, 0.45f, 0.0f, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {"Red", 0x36E9, 1, 0, 0, 2.0f, 135, 0.0f, 0.65f, {0, 1, 1, 0}, {0, 1, 1, 0}},
    {"Green", 0x85A1, 0.25f, 0.8f, 0.33f, 2.0f, 45, 0.0f, 0.35f, {0.75f, 0, 1, 0}, {0.5f, 0, 1, 0}},
    {"Blue", 0xEBB5, 0.1f, 0.3f, 0.85f, 2.0f, 45, 0.5f, 0.8f, {1, 0.4f, 0, 0}, {1, 0.25f, 0, 0}},
    {"Yellow", 0x8241, 1, 1, 0, 2.0f, 45, 0.5f, 0.2f, {0, 0, 1, 0}, {0, 0, 1, 0}},
};

// Checker8(a, b): lines of the colour-map indices a, b, a, b and b, a, b, a.
#define C8(a, b) {(b) + 256 * (a), (a) + 256 * (b), (b) + 256 * (a), (a) + 256 * (b)}

// One layer as the display shows it. The printer forms are derived from bits and from r, g, b,
// apart from the few that AlderGMTiles spells out.
struct LayerDef {
  const char *name;
  REAL r, g, b;
  CARD bits[4];  // the one-bit display pattern
  INT function;  // of the one-bit brick
  // Each word holds two 8-bit samples, the left one in the high byte: 0x00FF is index 0 followed
  // by index 255.
  CARD eight[4];  // the 8-bit display pattern
  INT eightFunction;
};

// AlderGMTiles picks its special cases by position in this table, so a row inserted or moved here
// must be matched by new case numbers there.
constexpr LayerDef kGM[17] = {
    {"UndefLayer", 1, 0.75f, 1, {0x0000, 0x0000, 0x0000, 0x0000}, 4, C8(0, 0), 4},
    {"ShadeLayer", 1, 0.75f, 1, {0x0101, 0x0000, 0x0000, 0x0000}, 4, {0x00FF, 0x0000, 0x00FF, 0x0000}, 4},
    {"ErrorLayer", 0.5f, 0.5f, 0.5f, {0x0101, 0x0000, 0x0101, 0x0000}, 4, {0x0000, 0x00FF, 0x0000, 0x0000}, 4},
    {"BackGround", 1, 1, 1, {0x0101, 0x0000, 0x0000, 0x0000}, 4, {0x0008, 0x0000, 0x0800, 0x0000}, 4},
    {"Outline", 0, 0, 0, {0x8888, 0x4444, 0x2222, 0x1111}, 4, C8(124, 124), 4},
    {"Selection", 1, 1, 1, {0x3333, 0x3333, 0xCCCC, 0xCCCC}, 0, C8(255, 255), 4},
    {"Comment", 0, 0, 0, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, 4, C8(127, 127), 4},
    {"Blue", 0, 1, 1, {0x8888, 0x2222, 0x0000, 0x0000}, 4, C8(4, 4), 4},
    {"Red", 1, 0, 0, {0x8888, 0x4444, 0x2222, 0x1111}, 4, C8(16, 16), 4},
    {"Green", 0, 1, 0, {0x4444, 0x1111, 0x4444, 0x1111}, 4, C8(1, 1), 4},
    {"Yellow", 0.929f, 0.929f, 0.476f, {0x4444, 0x0000, 0x0000, 0x0000}, 4, C8(32, 32), 4},
    {"Gray", 0.5f, 0.5f, 0.5f, {0xCCCC, 0x3333, 0xCCCC, 0x3333}, 4, {0xFFF9, 0xFFF9, 0xFFF9, 0xFFF9}, 4},
    {"InitialColor", 1, 1, 1, {0x0000, 0x0000, 0x0000, 0x0000}, 0, C8(0, 0), 0},
    {"NullColor", 1, 1, 1, {0x0000, 0x0000, 0x0000, 0x0000}, 4, C8(0, 0), 4},
    {"CommentPushedOut", 0, 0, 0, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, 4, C8(127, 0), 4},
    {"Gate", 1, 1, 0, {0xCCCC, 0x5555, 0x6666, 0x1111}, 4, C8(17, 17), 4},
    {"GatePushedOut", 1, 1, 0, {0xC0C0, 0x0505, 0x6060, 0x0101}, 4, C8(17, 0), 4},
};

// At 23 rows this is the longest layer table, and it sets the size of the local brick arrays in
// RegisterLayers. Its first row also matters to InitColorPrinter, which uses that layer's slot as
// its mark for finished work.
constexpr LayerDef kFennic[23] = {
    {"NDif", 0, 1, 0, {0x4444, 0x1111, 0x4444, 0x1111}, 4, C8(1, 1), 4},
    {"PDif", 0, 1, 0, {0x5555, 0x1111, 0x4444, 0x1111}, 4, C8(2, 2), 4},
    {"PWel", 1, 0.75f, 1, {0x2222, 0x0000, 0x0000, 0x0000}, 4, C8(64, 64), 4},
    {"NWel", 0.929f, 0.929f, 0.476f, {0x4444, 0x0000, 0x0000, 0x0000}, 4, C8(32, 32), 4},
    {"PWelCont", 0, 1, 0.5f, {0x0000, 0x1111, 0x4444, 0x1111}, 4, C8(1, 4), 4},
    {"NWelCont", 0, 1, 0.5f, {0x2222, 0x1111, 0x4444, 0x1111}, 4, C8(2, 4), 4},
    {"Pol", 1, 0, 0, {0x8888, 0x4444, 0x2222, 0x1111}, 4, C8(16, 16), 4},
    {"Met", 0, 1, 1, {0x8888, 0x2222, 0x0000, 0x0000}, 4, C8(4, 4), 4},
    {"Met2", 0.714f, 0, 0.714f, {0x8888, 0x8888, 0x2222, 0x2222}, 4, C8(8, 8), 4},
    {"Ovg", 0.5f, 0.5f, 0.5f, {0x4444, 0xEEEE, 0x4444, 0x0000}, 4, C8(4, 8), 4},
    {"Cut", 0, 0, 0, {0x7777, 0xBBBB, 0x7777, 0xBBBB}, 4, C8(127, 127), 4},
    {"Cut2", 0, 0, 0, {0x3333, 0xEEEE, 0x3333, 0xEEEE}, 4, C8(127, 4), 4},
    {"Imp", 1, 0.75f, 1, {0x2222, 0x0000, 0x2222, 0x0000}, 4, {0x000E, 0x000E, 0x0000, 0x0000}, 4},
    {"Bur", 1, 0.75f, 1, {0x4444, 0xEEEE, 0x4444, 0x0000}, 4, C8(127, 0), 4},
    {"Bond", 1, 1, 0, {0x2222, 0x0000, 0x2222, 0x0000}, 4, {0x000E, 0x000E, 0x0000, 0x0000}, 4},
    {"NDifPushedOut", 0, 1, 0, {0x4040, 0x0101, 0x4040, 0x0101}, 4, C8(1, 0), 4},
    {"PDifPushedOut", 0, 1, 0, {0x5050, 0x0101, 0x4040, 0x0101}, 4, C8(2, 0), 4},
    {"MetPushedOut", 0, 1, 1, {0x8080, 0x0202, 0x0000, 0x0000}, 4, C8(4, 0), 4},
    {"Met2PushedOut", 0.714f, 0, 0.714f, {0x8080, 0x0808, 0x2020, 0x0202}, 4, C8(8, 0), 4},
    {"PolPushedOut", 1, 0, 0, {0x8080, 0x0404, 0x2020, 0x0101}, 4, C8(16, 0), 4},
    {"NWelPushedOut", 0.929f, 0.929f, 0.476f, {0x4040, 0x0000, 0x0000, 0x0000}, 4, C8(32, 0), 4},
    {"CutPushedOut", 0, 0, 0, {0x7070, 0x0B0B, 0x7070, 0x0B0B}, 4, C8(127, 0), 4},
    {"Cut2PushedOut", 0, 0, 0, {0x3030, 0x0E0E, 0x3030, 0x0E0E}, 4, C8(127, 0), 4},
};
#undef C8

// Printer kinds: the device-table slot, the atoms that name it, and what the
// kind does with each family.
enum class Device { oneBit, colorA, colorB };
// The two scales, rotate, value and transposed are read only for one-bit printers. The colour
// printers carry zeros there, and a gridmossScale of 0 would raise an error if it ever reached
// PDFromDisplay.
struct PrinterDef {
  INT slot;
  const char *atoms[3];
  Device device;
  REAL distinctScale;
  BOOL rotate;
  // The form in which InitDistinctBW stores its result: a fresh copy of the brick record, a
  // function brick, or the brick itself.
  enum class Value { copy, functionBrick, brick } value;
  INT gridmossScale;
  BOOL transposed;
};
// Slots 6 to 12 follow the display slots 0 to 3 that registration fills. printerAtoms is indexed
// in parallel with this table.
const PrinterDef kPrinters[7] = {
    {6, {"Larch", "larch", nullptr}, Device::oneBit, 11.312f, false, PrinterDef::Value::copy, 10, false},
    {7, {"Juniper", "juniper", nullptr}, Device::oneBit, 4.419f, true, PrinterDef::Value::functionBrick, 4, true},
    {8, {"Alder", "alder", nullptr}, Device::colorA, 0, false, PrinterDef::Value::brick, 0, false},
    {9, {"RedRowan", "redrowan", "redRowan"}, Device::colorB, 0, false, PrinterDef::Value::brick, 0, false},
    {10, {"Hazel", "hazel", nullptr}, Device::oneBit, 5.656f, true, PrinterDef::Value::brick, 4, true},
    {11, {"Maple", "maple", nullptr}, Device::oneBit, 6.0f, false, PrinterDef::Value::brick, 5, false},
    {12, {"Rowan", "rowan", nullptr}, Device::oneBit, 4.0f, false, PrinterDef::Value::brick, 2, false},
};

// ---------------------------------------------------------------- state

Atom::ATOM aDistinct, aGridmoss, aGM, aFennic, aAll, aBitmapTile;
// Null where a printer has fewer than three names. InitPrinterColors skips the nulls, so a null
// printer matches no row.
Atom::ATOM printerAtoms[7][3];
// RegisterDistinct runs twice and stores into this array both times, so after start it holds the
// colours of the second run, those under Zenth/Research/Distinct/. InitPrinterColors fills the
// tables of these.
SpecialColor distinct[7];
SpecialColor gm[17];
SpecialColor fennic[23];

// Slots start out null because null means "not built yet" to the tests in InitPrinterColors and
// InitColorPrinter.
DeviceTable NewTable() {
  DeviceTable t = ZM::New<DeviceTableRep>();
  for (REF &r : t->slot) r = nullptr;
  return t;
}
// Valid only for colours whose data is a ColorDataRep, that is, those in distinct, gm and fennic.
// A BitmapTile substitute carries a list in the same field, and the unchecked cast would misread
// it.
DeviceTable TableOf(SpecialColor c) { return static_cast<ColorData>(c->data)->table; }

// Boxes an integer so that it can sit in a list or a device slot, both of which hold REFs.
REF RefInt(INT v) { return ZM::New<INT>(v); }

// Both tags must be set for the record to be recognised as a special constant colour. The
// substitute is the colour carried along for use in place of this one, here a BitmapTile.
SpecialColor NewSpecial(Atom::ATOM type, ROPE name, REF data, ConstantColor substitute) {
  SpecialColor c = ZM::New<SpecialColorRep>();
  c->tag = ImagerColor::ColorTag::constant;
  c->ctag = ImagerColor::ConstantTag::special;
  c->type = type;
  c->name = name;
  c->data = data;
  c->substitute = substitute;
  return c;
}

// The $BitmapTile substitute: (Brick, Function) over the RGB colour.
SpecialColor BitmapTile(ROPE name, Brick brick, INT function, REAL r, REAL g, REAL b) {
  // InitGridmossBW takes this list apart by position, brick first and boxed function second, so
  // the order and the types are a contract between the two.
  List::LIST data = List::Cons(brick, List::Cons(RefInt(function), nullptr));
  return NewSpecial(aBitmapTile, name, data, ImagerColor::ColorFromRGB({r, g, b}));
}

Brick NewBrick(CARD maxSample, SampleMap map, INT phase) {
  return ZM::New<BrickRep>(BrickRep{maxSample, map, phase});
}

// ---------------------------------------------------------------- registration

void RegisterStipple() {
  SpecialColor c = static_cast<SpecialColor>(ImagerColorPrivate::ColorFromStipple(0xFFFF, 6));
  c->name = R("Zenth/Research/Stipple/Invert");
  ImagerColorPrivate::RegisterNamedColor(c);
}

// A null prefix counts as empty: Red becomes Zenth/Distinct/Red, or Zenth/Research/Distinct/Red
// with "Research/". Each call makes new colours with tables of their own.
void RegisterDistinct(const char *prefix) {
  for (INT i = 0; i < 7; i++) {
    const DistinctDef &d = kDistinct[i];
    ROPE name = Rope::Concat(R("Zenth/"), Rope::Concat(R(prefix ? prefix : ""), Rope::Concat(R("Distinct/"), R(d.name))));
    SampleMap tile = ImagerSample::TileFromStipple(d.stipple, 1, 0, 1, nullptr);
    SpecialColor substitute = BitmapTile(name, NewBrick(1, tile, 0), 0, d.r, d.g, d.b);
    DeviceTable table = NewTable();
    // Flipping all 16 bits swaps set and clear dots: Gray's 0x55AA becomes 0xAA55, and Black's
    // 0xFFFF becomes 0. Slots 0 and 1 share this one brick.
    Brick inverse = NewBrick(1, ImagerSample::TileFromStipple(d.stipple ^ 0xFFFF, 1, 0, 1, nullptr), 0);
    table->slot[0] = table->slot[1] = inverse;
    // Slots 2 and 3 hold the row number instead of a brick, both pointing at the same boxed
    // integer.
    table->slot[2] = table->slot[3] = RefInt(i);
    ColorData data = ZM::New<ColorDataRep>(ColorDataRep{A(d.name), table});
    distinct[i] = NewSpecial(aDistinct, name, data, substitute);
    ImagerColorPrivate::RegisterNamedColor(distinct[i]);
  }
}

// n may not exceed 23, the size of the local arrays, and into must have room for n colours.
void RegisterLayers(const LayerDef *defs, INT n, const char *prefix, SpecialColor *into) {
  // The display bricks first: one-bit and 8-bit (no 4-bit bricks are defined).
  FunctionBrick oneBit[23], eightBit[23];
  for (INT i = 0; i < n; i++) {
    oneBit[i] = BrickFromGMBrick(defs[i].bits, 1, defs[i].function);
    eightBit[i] = BrickFromGMBrick(defs[i].eight, 255, defs[i].eightFunction);
  }
  for (INT i = 0; i < n; i++) {
    const LayerDef &d = defs[i];
    ROPE name = Rope::Concat(R(prefix), R(d.name));
    FunctionBrick fb = oneBit[i];
    // The substitute gets a brick record of its own but shares the sample map with oneBit[i], so
    // that map must not be altered afterwards.
    SpecialColor substitute = BitmapTile(name, NewBrick(fb->maxSample, fb->sampleMap, fb->phase), fb->function, d.r,
                                         d.g, d.b);
    DeviceTable table = NewTable();
    // The 8-bit brick is the only slot filled at registration. The one-bit pattern is reached
    // through the substitute, and the printer slots stay null until InitPrinterColors.
    table->slot[3] = eightBit[i];
    ColorData data = ZM::New<ColorDataRep>(ColorDataRep{A(d.name), table});
    into[i] = NewSpecial(aGridmoss, name, data, substitute);
    ImagerColorPrivate::RegisterNamedColor(into[i]);
  }
}

void DoRegistration() {
  RegisterStipple();
  RegisterDistinct(nullptr);
  RegisterDistinct("Research/");
  RegisterLayers(kGM, 17, "Zenth/Research/Gridmoss/GM/", gm);
  RegisterLayers(kFennic, 23, "Zenth/Research/Gridmoss/Fennic/", fennic);
}

// ---------------------------------------------------------------- one-bit printers

// The tile box of a brick: 16 x 16 when the brick repeats within it.
struct GoodShape {
  SFBox box;
  INT phase;
};
GoodShape GetGoodShape(Brick brick) {
  const INT sSize = brick->sampleMap->box.max.s - brick->sampleMap->box.min.s;
  const INT fSize = brick->sampleMap->box.max.f - brick->sampleMap->box.min.f;
  // This must come before the phase loop and the remainders: with an fSize of 0 the loop would
  // never end for a negative phase, and 16 % fSize would divide by zero.
  if (sSize <= 0 || fSize <= 0) ZM_RaiseUnnamedError();
  // A negative phase is raised by whole brick widths, which leaves the tiling unchanged: -3 with a
  // width of 8 becomes 5.
  INT phase = brick->phase;
  while (phase < 0) phase += fSize;
  // Going down 16 lines passes 16 / sSize bricks, each shifting the pattern by phase, and the
  // total shift has to be a multiple of 16 for a square tile with phase 0. A brick of 4 lines by 8
  // with phase 4 shifts by 16 and fits; with phase 2 it shifts by 8 and keeps its own box and
  // phase.
  if (16 % sSize == 0 && 16 % fSize == 0 && (phase * (16 / sSize)) % 16 == 0) return {{{0, 0}, {16, 16}}, 0};
  return {brick->sampleMap->box, phase};
}

// Turns a dot screen of many levels into a one-bit tile by comparing each sample with a threshold
// taken from the colour's level. The printer's scale enlarges the dots, and rotate adds 90 degrees
// to the screen angle.
Brick DistinctBWTile(const DistinctDef &d, REAL scale, BOOL rotate) {
  Brick brick = ImagerBrick::BrickFromDotScreen(d.pixelsPerDot * scale, rotate ? d.degrees + 90 : d.degrees, d.shape,
                                                0.05f, 16, 255, nullptr, nullptr);
  const GoodShape shape = GetGoodShape(brick);
  // The + 1 lets level 1 cover every sample. With a maxSample of 255, Black at 1.0 gives 256, so
  // all samples fall below it and are set; Gray at 0.5 gives 128; White at 0 sets none, as no
  // unsigned sample is below 0.
  const CARD threshold = CARD(Real::Round(d.level * REAL(brick->maxSample + 1)));
  SampleMap map = ImagerSample::ObtainScratchMap(shape.box, 1);
  ImagerSample::Clear(map);
  const INT width = shape.box.max.f - shape.box.min.f;
  ImagerSample::DoWithScratchSamples(width, [&](ImagerSample::SampleBuffer buffer) {
    for (INT j = shape.box.min.s; j < shape.box.max.s; j++) {
      // The brick is read as an endless tiling, so the box may be larger than the brick, as when a
      // 4 by 8 brick fills 16 by 16.
      ImagerSample::GetTileSamples(brick->sampleMap, brick->phase, {j, shape.box.min.f}, buffer);
      for (INT k = 0; k < width; k++) buffer->samples[k] = buffer->samples[k] < threshold ? 1 : 0;
      ImagerSample::PutSamples(map, {j, shape.box.min.f}, {0, 1}, buffer, 0, width);
    }
  });
  // The phase belongs to the chosen box: 0 for the square tile, the brick's own otherwise. Using
  // brick->phase here would shift the square tile.
  return NewBrick(1, map, shape.phase);
}

void InitDistinctBW(const PrinterDef &p) {
  for (INT i = 0; i < 7; i++) {
    Brick tile = DistinctBWTile(kDistinct[i], p.distinctScale, p.rotate);
    REF value = tile;
    switch (p.value) {
      case PrinterDef::Value::copy:
        // Copies only the brick record; the copy still points at the same sample map.
        value = ZM::New<BrickRep>(*tile);
        break;
      case PrinterDef::Value::functionBrick:
        // The leading 0 is the function, since the fields run function, maxSample, sampleMap,
        // phase.
        value = ZM::New<FunctionBrickRep>(FunctionBrickRep{0, tile->maxSample, tile->sampleMap, tile->phase});
        break;
      case PrinterDef::Value::brick:
        break;
    }
    TableOf(distinct[i])->slot[p.slot] = value;
  }
}

// Works from the display pattern kept in each layer's substitute, so registration must have run
// first. Every call builds new tiles and replaces what the slot held.
void InitGridmossBW(const PrinterDef &p) {
  for (SpecialColor *family : {gm, fennic}) {
    const INT n = family == gm ? 17 : 23;
    for (INT i = 0; i < n; i++) {
      // The substitute was made by BitmapTile, so its data is the list (brick, boxed function),
      // which the next two lines read in that order.
      List::LIST data = static_cast<List::LIST>(static_cast<SpecialColor>(family[i]->substitute)->data);
      Brick display = static_cast<Brick>(data->first);
      const INT function = *static_cast<INT *>(data->rest->first);
      SampleMap tile = PDFromDisplay(display->sampleMap, p.gridmossScale, p.transposed);
      TableOf(family[i])->slot[p.slot] = ZM::New<FunctionBrickRep>(FunctionBrickRep{function, 1, tile, 0});
    }
  }
}

// ---------------------------------------------------------------- colour printers

// A pattern of a separation tile: a 4 x 4 stipple, an 8 x 8 pattern of
// bytes, or 16 rows of 16 bits.
struct Pattern {
  enum Kind { stipple4, eight, sixteen } kind;
  // How much is used depends on kind: stipple4 packs four rows of 4 bits into rows[0], eight uses
  // the low byte of rows[0] to rows[7], and sixteen uses the low 16 bits of all of them.
  CARD rows[16];
};
Pattern Color1() { return {Pattern::stipple4, {0xFFFF}}; }
// Each argument is one row of 4 bits, 0 to 15, top row first: Color4(6, 12, 9, 3) gives 0x6C93. A
// larger value would carry into the row above.
Pattern Color4(CARD a, CARD b, CARD c, CARD d) { return {Pattern::stipple4, {a * 4096 + b * 256 + c * 16 + d}}; }
Pattern Color8(CARD b0, CARD b1, CARD b2, CARD b3, CARD b4, CARD b5, CARD b6, CARD b7) {
  return {Pattern::eight, {b0, b1, b2, b3, b4, b5, b6, b7}};
}

// Spreads any kind of pattern over 16 rows of 16 bits, with bit 15 leftmost, so that
// PatternToPDBrick has a single form to handle.
void ToTexture(const Pattern &p, CARD texture[16]) {
  switch (p.kind) {
    case Pattern::stipple4:
      // Multiplying by 0x1111 repeats 4 bits across the row. For 0x6C93, k = 0 takes the 6 and
      // writes 0x6666 to rows 0, 4, 8 and 12; k = 1 writes 0xCCCC to rows 1, 5, 9 and 13.
      for (INT k = 0; k < 4; k++)
        for (INT r = k; r < 16; r += 4) texture[r] = ((p.rows[0] >> (12 - 4 * k)) & 0xF) * 0x1111;
      return;
    case Pattern::eight:
      // Multiplying by 0x0101 doubles the byte, so 32 becomes 0x2020, and the eight rows are
      // repeated in the lower half.
      for (INT k = 0; k < 8; k++) texture[k] = texture[k + 8] = (p.rows[k] & 0xFF) * 0x0101;
      return;
    case Pattern::sixteen:
      for (INT k = 0; k < 16; k++) texture[k] = p.rows[k] & 0xFFFF;
      return;
  }
  // Reached only if kind holds none of the three values, since each case returns. The texture is
  // then a line down the right edge and one along the bottom.
  for (INT k = 0; k < 15; k++) texture[k] = 0x0001;
  texture[15] = 0xFFFF;
}

Brick PatternToPDBrick(const Pattern &p) {
  CARD texture[16];
  ToTexture(p, texture);
  SampleMap map = ImagerSample::NewSampleMap({{0, 0}, {16, 16}}, 1, 16);
  // Bit 15 goes to f = 0, matching the leftmost-first order of ToTexture.
  for (INT i = 0; i < 16; i++)
    for (INT f = 0; f < 16; f++) ImagerSample::Put(map, {i, f}, (texture[i] >> (15 - f)) & 1);
  return NewBrick(1, map, 0);
}

struct Separation {
  // 0 is black, 1 cyan, 2 magenta and 3 yellow. This differs from inkA and inkB, where black comes
  // last.
  INT separation;
  Pattern pattern;
};
// Keeps the order of the arguments by appending through tail, which points at the link to fill
// next. No separations give a null list.
List::LIST Tiles(std::initializer_list<Separation> separations) {
  List::LIST head = nullptr, *tail = &head;
  for (const Separation &s : separations) {
    Brick b = PatternToPDBrick(s.pattern);
    *tail = List::Cons(ZM::New<SeparationTileRep>(SeparationTileRep{s.separation, b->maxSample, b->sampleMap, b->phase}),
                       nullptr);
    tail = &(*tail)->rest;
  }
  return head;
}

// Layers without rows of their own: the layer's display pattern in every
// separation that inks at least a quarter of its colour (black taking the
// common part of cyan, magenta and yellow); white layers get none.
List::LIST DerivedTiles(const LayerDef &d) {
  // Indexed by separation number, so black comes first. It starts as 0 and is set on the next line
  // from the other three.
  REAL ink[4] = {0, 1 - d.r, 1 - d.g, 1 - d.b};
  ink[0] = std::min(ink[1], std::min(ink[2], ink[3]));
  // Black has to be taken out after the minimum is known. A grey of 0.5 has 0.5 of each ink, which
  // becomes 0.5 black and nothing else; (0.929, 0.929, 0.476) leaves about 0.07 black and 0.45
  // yellow, so only yellow gets a tile.
  for (INT i = 1; i < 4; i++) ink[i] -= ink[0];
  Pattern display{Pattern::sixteen, {}};
  // The display pattern has four rows, repeated four times to fill the sixteen.
  for (INT k = 0; k < 16; k++) display.rows[k] = d.bits[k % 4];
  List::LIST head = nullptr;
  // Counting down while adding at the front leaves the list in rising order, black first. The test
  // includes equality: a green of 0.75 leaves exactly 0.25 magenta, which still gets a tile.
  for (INT s = 3; s >= 0; s--)
    if (ink[s] >= 0.25f) head = List::Cons(Tiles({{s, display}})->first, head);
  return head;
}

// The rows the Alder's builder gives the GM layers itself.
List::LIST AlderGMTiles(INT i) {
  // A cross, made of one full row and one column, which ErrorLayer prints in all four separations.
  const Pattern p = Color8(32, 32, 255, 32, 32, 32, 32, 32);
  // The cases are row numbers of kGM; layers not listed fall through to the derived tiles.
  switch (i) {
    case 0:  // UndefLayer
      return Tiles({{2, Color8(16, 16, 16, 16, 16, 16, 255, 16)}});
    case 1:  // ShadeLayer
      return Tiles({{1, Color8(64, 64, 64, 64, 255, 64, 64, 64)}});
    case 2:  // ErrorLayer
      return Tiles({{0, p}, {2, p}, {1, p}, {3, p}});
    case 4:  // Outline
      return Tiles({{0, Color1()}});
    case 7:  // Blue
      return Tiles({{1, Color4(6, 12, 9, 3)}});
    case 9:  // Green
      return Tiles({{1, Color4(12, 9, 3, 6)}, {3, Color4(13, 9, 7, 6)}});
    case 11:  // Gray
      return Tiles({{0, Color4(3, 12, 3, 12)}});
    default:
      return DerivedTiles(kGM[i]);
  }
}

// Fills one printer's slot for a whole family, once: a non-null slot in the family's first colour
// means the work is done. Any family other than aDistinct is taken as gridmoss, the caller having
// ruled out the rest.
void InitColorPrinter(const PrinterDef &p, Atom::ATOM family) {
  if (family == aDistinct) {
    if (TableOf(distinct[0])->slot[p.slot] != nullptr) return;
    for (INT i = 0; i < 7; i++) {
      const REAL *levels = p.device == Device::colorA ? kDistinct[i].inkA : kDistinct[i].inkB;
      InkLevels v = ZM::New<InkLevelsRep>();
      for (INT k = 0; k < 4; k++) v->level[k] = levels[k];
      TableOf(distinct[i])->slot[p.slot] = v;
    }
    return;
  }
  // fennic[0] can serve as the mark for both layer arrays because its colour (0, 1, 0) always
  // yields tiles, cyan and yellow. A white layer such as BackGround gets a null list, so as the
  // mark it would make each call repeat the work.
  if (TableOf(fennic[0])->slot[p.slot] != nullptr) return;
  for (INT i = 0; i < 17; i++)
    TableOf(gm[i])->slot[p.slot] = p.device == Device::colorA ? AlderGMTiles(i) : DerivedTiles(kGM[i]);
  for (INT i = 0; i < 23; i++) TableOf(fennic[i])->slot[p.slot] = DerivedTiles(kFennic[i]);
}

// ---------------------------------------------------------------- the command

Commander::CommandResult PrintRegisteredColorsCommand(Commander::CommanderHandle cmd) {
  IO::PutRope(cmd->out, R("Registered Colors:\n"));
  PrintCurrentNames(cmd->out);
  return {nullptr, R("-- Done --")};
}

// The atoms must exist before DoRegistration, which puts aDistinct, aGridmoss and aBitmapTile into
// the colours it makes; a colour registered earlier would carry a null type.
void Start() {
  aDistinct = A("Distinct");
  aGridmoss = A("Gridmoss");
  aGM = A("GM");
  aFennic = A("Fennic");
  aAll = A("All");
  aBitmapTile = A("BitmapTile");
  for (INT k = 0; k < 7; k++)
    for (INT j = 0; j < 3; j++) printerAtoms[k][j] = kPrinters[k].atoms[j] ? A(kPrinters[k].atoms[j]) : nullptr;
  DoRegistration();
  Commander::Register(R("PrintRegisteredColors"), ZM::ProcOf<&PrintRegisteredColorsCommand>(),
                      R("Print the list of registered colors."), nullptr, true);
}
// EnumerateColors, InitPrinterColors and the module's run call all go through Ensure, so the
// tables are filled whichever of them comes first.
ZM::LazyStart start{&Start};

// Goes through the colours in table order and stops at the first for which proc returns true.
BOOL Offer(SpecialColor *colors, INT n, ColorAction proc) {
  for (INT i = 0; i < n; i++)
    if (proc(colors[i])) return true;
  return false;
}

}  // namespace

// Makes a brick of four lines, each 32 bits wide. The samples are 1, 4 or 8 bits for a maxSample
// of 1, 15 or anything else, which gives 32, 8 or 4 samples to a line.
FunctionBrick BrickFromGMBrick(const CARD pattern[4], CARD maxSample, INT function) {
  const INT bits = maxSample == 1 ? 1 : maxSample == 15 ? 4 : 8;
  const INT width = 32 / bits;
  SampleMap map = ImagerSample::NewSampleMap({{0, 0}, {4, width}}, bits);
  for (INT s = 0; s < 4; s++) {
    // The 16-bit row is doubled to fill 32 bits, and samples are then cut from the high end:
    // 0x00FF at 8 bits becomes 0x00FF00FF and yields 0, 255, 0, 255.
    const CARD line = ((pattern[s] & 0xFFFF) << 16) | (pattern[s] & 0xFFFF);
    for (INT f = 0; f < width; f++)
      ImagerSample::Put(map, {s, f}, (line >> (32 - bits * (f + 1))) & ((1u << bits) - 1));
  }
  return ZM::New<FunctionBrickRep>(FunctionBrickRep{function, maxSample, map, 0});
}

// Reduces a display pattern to its smallest repeating part and enlarges each dot to a square of
// scale by scale. The display map must hold at least 4 lines of 16 one-bit samples; the columns
// beyond 16 are not read, being a repeat in the bricks made here.
SampleMap PDFromDisplay(SampleMap display, INT scale, BOOL transposed) {
  if (scale < 1) ZM_RaiseUnnamedError();
  CARD row[4];
  for (INT s = 0; s < 4; s++) {
    row[s] = 0;
    // Shifting left as it goes puts the leftmost sample in bit 15, which the width test and the
    // fill loop both rely on.
    for (INT f = 0; f < 16; f++)
      row[s] = (row[s] << 1) | (ImagerSample::Get(display, {display->box.min.s + s, display->box.min.f + f}) & 1);
  }
  // 1 if all four rows agree, 2 if they alternate, 4 otherwise: 0x4444, 0x1111, 0x4444, 0x1111
  // needs only 2.
  const INT rows = (row[0] == row[1] && row[1] == row[2] && row[2] == row[3]) ? 1
                   : (row[2] == row[0] && row[3] == row[1])                   ? 2
                                                                              : 4;
  INT width = 16;
  for (;;) {
    if (width == 1) break;
    // The width is halved as long as both halves agree in every kept row. 0x4444 goes from 16 to 8
    // to 4 and stops there, as 0100 splits into 01 and 00. An empty or solid pattern goes down to
    // 1.
    const INT half = width / 2;
    const CARD mask = (1u << half) - 1;
    BOOL same = true;
    for (INT r = 0; r < rows && same; r++) {
      const CARD w = row[r] >> (16 - width);  // the leftmost width bits
      same = ((w >> half) & mask) == (w & mask);
    }
    if (!same) break;
    width = half;
  }
  // Two rows of width 4 at scale 4 make a tile of 8 lines by 16 samples, or 16 by 8 when
  // transposed. The corner computed in the fill loop has to swap its coordinates in the same way.
  const SFVec size = transposed ? SFVec{width * scale, rows * scale} : SFVec{rows * scale, width * scale};
  SampleMap tile = ImagerSample::NewSampleMap({{0, 0}, size}, 1);
  ImagerSample::Clear(tile);
  for (INT r = 0; r < rows; r++)
    for (INT c = 0; c < width; c++) {
      // Clear dots can be skipped because the whole tile was cleared beforehand.
      if (((row[r] >> (15 - c)) & 1) == 0) continue;
      const SFVec at = transposed ? SFVec{c * scale, r * scale} : SFVec{r * scale, c * scale};
      ImagerSample::Fill(tile, {at, {at.s + scale, at.f + scale}}, 1);
    }
  return tile;
}

// aGridmoss covers the GM layers and then the Fennic ones, and aAll puts the distinct colours
// before both. Any other atom raises an error.
void EnumerateColors(Atom::ATOM family, ColorAction proc) {
  start.Ensure();
  if (family == aDistinct) {
    Offer(distinct, 7, proc);
  } else if (family == aGM) {
    Offer(gm, 17, proc);
  } else if (family == aFennic) {
    Offer(fennic, 23, proc);
  } else if (family == aGridmoss) {
    Offer(gm, 17, proc);
    Offer(fennic, 23, proc);
  } else if (family == aAll) {
    Offer(distinct, 7, proc);
    Offer(gm, 17, proc);
    Offer(fennic, 23, proc);
  } else {
    ZM_RaiseUnnamedError();
  }
}

// Builds the printer's form of a family on request. The third argument is not used.
void InitPrinterColors(Atom::ATOM printer, Atom::ATOM family, REF) {
  start.Ensure();
  const PrinterDef *p = nullptr;
  for (INT k = 0; k < 7 && p == nullptr; k++)
    for (INT j = 0; j < 3; j++)
      if (printerAtoms[k][j] != nullptr && printerAtoms[k][j] == printer) p = &kPrinters[k];
  // An unknown printer is ignored, and this comes before the family check, so a wrong family
  // raises an error only for a known printer. aGM, aFennic and aAll are not accepted here, though
  // EnumerateColors takes them.
  if (p == nullptr) return;
  if (family != aDistinct && family != aGridmoss) ZM_RaiseUnnamedError();
  if (p->device != Device::oneBit) {
    InitColorPrinter(*p, family);
  } else if (family == aDistinct) {
    // The first colour's slot stands for all seven, since InitDistinctBW fills them together.
    if (TableOf(distinct[0])->slot[p->slot] == nullptr) InitDistinctBW(*p);
  } else {
    InitGridmossBW(*p);
  }
}

// Reads the shared table of named colours, not the arrays here, so colours registered by other
// modules are listed too.
void PrintCurrentNames(IO::STREAM out) {
  SymTab::Pairs(ImagerColorPrivate::NamedColors(), [&](ROPE key, REF) -> BOOL {
    IO::PutRope(out, key);
    IO::PutChar(out, '\n');
    return false;
  });
}

}  // namespace ColorRegistryProcs

// Only declares the module; the registration itself waits for the run call below or for the first
// use.
extern "C" void ZM_install_ColorRegistryImpl() {
  ZM::DeclareProgram("ColorRegistryImpl", {"ColorRegistryProcs"});
}
extern "C" void ZM_run_ColorRegistryImpl() { ColorRegistryProcs::start.Ensure(); }
