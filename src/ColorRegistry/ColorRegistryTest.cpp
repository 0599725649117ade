// The registry of special colours: what start registers, the colours'
// substitute chains and device tables, enumeration by family, the printer
// appearances and the display-to-printer tiles.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ColorRegistryProcs.h"
#include "ImagerColorPrivate.h"
#include "RuntimeError.h"
#include "SafeStorage.h"
#include "SymTab.h"

namespace {

using namespace ColorRegistryProcs;
using ImagerBrick::Brick;
using ImagerColor::SpecialColor;

ROPE R(const char *s) { return Rope::FromCString(s); }
Atom::ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }
// Copies the rope out one character at a time, so that text is compared by value and gtest can
// print it when a check fails.
std::string S(ROPE r) {
  std::string s;
  for (INT i = 0; i < Rope::Size(r); i++) s += Rope::Fetch(r, i);
  return s;
}

// Only the unnamed error is unwound here. Any other error is rejected and passes on to the caller,
// so a wrong kind of error is not mistaken for a plain false. The flag lives outside body because
// unwinding leaves body before its end.
bool Unnamed(std::function<void()> body) {
  bool raised = false;
  ZM::Catch([&] { body(); },
            [&](const ZM::Raised &r) {
              if (r.Is(RuntimeError::UnnamedError)) {
                raised = true;
                return ZM::UnwindWith(1);
              }
              return ZM::Reject();
            });
  return raised;
}

// The lookup ignores case, which the tests with upper-case and lower-case names rely on. The cast
// is not checked, so the name must be that of a special colour.
SpecialColor Named(const std::string &name) {
  return static_cast<SpecialColor>(ImagerColor::Find(R(name.c_str())));
}
// For distinct and layer colours only, whose data is a ColorData. The cast is unchecked, and the
// inverting stipple carries a StippleData instead, so it must not be passed here.
DeviceTable Table(SpecialColor c) { return static_cast<ColorData>(c->data)->table; }

// The rows of a one-bit map, as strings of 0 and 1.
std::vector<std::string> Rows(SampleMap m) {
  // The box is half-open, and string index 0 stands for box.min even where the box does not start
  // at 0. Any nonzero sample becomes '1', so deeper maps would lose their values here.
  std::vector<std::string> rows;
  for (INT s = m->box.min.s; s < m->box.max.s; s++) {
    std::string row;
    for (INT f = m->box.min.f; f < m->box.max.f; f++) row += ImagerSample::Get(m, {s, f}) ? '1' : '0';
    rows.push_back(row);
  }
  return rows;
}
std::string Bits16(CARD w) {
  std::string s;
  // Bit 15 comes first because it is the leftmost sample: 0x3333 gives "0011001100110011", which
  // compares directly with 16 characters of a row from Rows.
  for (int i = 15; i >= 0; i--) s += (w >> i) & 1 ? '1' : '0';
  return s;
}

TEST(ColorRegistry, NamesRegisteredAtStart) {
  // The index checks below depend on the order of this list: the stipple at 0, seven pairs of
  // distinct names at 1 to 14, the GM names from 15 and the Fennic names last. That makes 1 + 14 +
  // 17 + 23 = 55.
  std::vector<std::string> names = {"Zenth/Research/Stipple/Invert"};
  for (const char *d : {"Black", "Gray", "White", "Red", "Green", "Blue", "Yellow"}) {
    names.push_back(std::string("Zenth/Distinct/") + d);
    names.push_back(std::string("Zenth/Research/Distinct/") + d);
  }
  INT gm = 0, fennic = 0;
  EnumerateColors(A("GM"), [&](SpecialColor c) {
    names.push_back(S(c->name));
    gm++;
    return false;
  });
  EnumerateColors(A("Fennic"), [&](SpecialColor c) {
    names.push_back(S(c->name));
    fennic++;
    return false;
  });
  EXPECT_EQ(gm, 17);
  EXPECT_EQ(fennic, 23);
  EXPECT_EQ(names.size(), 55u);
  EXPECT_EQ(names[15], "Zenth/Research/Gridmoss/GM/UndefLayer");
  EXPECT_EQ(names.back(), "Zenth/Research/Gridmoss/Fennic/Cut2PushedOut");
  for (const std::string &n : names) {
    // The upper-case spelling must find the colour, and the colour must still carry its name as
    // registered: case is ignored in the lookup but kept in the name.
    std::string upper = n;
    for (char &ch : upper) ch = char(toupper(ch));
    ASSERT_NE(Named(upper), nullptr) << n;
    EXPECT_EQ(S(Named(upper)->name), n);
  }
  // The listing holds these, the solid colours and the highlight colour.
  IO::STREAM out = IO::ROS();
  PrintCurrentNames(out);
  const std::string text = S(IO::RopeFromROS(out));
  std::set<std::string> listed;
  // Each pass takes the text up to the next newline and restarts one past it. A last line without
  // a newline would not be inserted; the check on text.back() covers that. The set drops repeats,
  // so the 64 below counts distinct names: the 55 above and 9 more.
  for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    listed.insert(text.substr(at, nl - at));
  EXPECT_EQ(listed.size(), 64u);
  for (const std::string &n : names) EXPECT_TRUE(listed.count(n)) << n;
  EXPECT_TRUE(listed.count("Zenth/Highlight"));
  EXPECT_TRUE(listed.count("Zenth/Solid/Magenta"));
  EXPECT_EQ(text.back(), '\n');
}

TEST(ColorRegistry, DistinctColours) {
  SpecialColor plain = Named("Zenth/Distinct/Red"), research = Named("Zenth/Research/Distinct/Red");
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(research, nullptr);
  EXPECT_NE(plain, research);
  std::vector<SpecialColor> kept;
  EnumerateColors(A("Distinct"), [&](SpecialColor c) {
    kept.push_back(c);
    return false;
  });
  ASSERT_EQ(kept.size(), 7u);
  // Index 3 follows from the order Black, Gray, White, Red; kept[4] further down is Green for the
  // same reason.
  EXPECT_EQ(kept[3], research);  // the second set is the module's
  EXPECT_EQ(research->type, A("Distinct"));
  EXPECT_EQ(static_cast<ColorData>(research->data)->name, A("Red"));
  DeviceTable t = Table(research);
  // Both slots refer to one shared brick, while slots 2 and 3 each hold a reference to an INT with
  // the colour's index, 3 for Red.
  EXPECT_EQ(t->slot[0], t->slot[1]);
  EXPECT_EQ(*static_cast<INT *>(t->slot[2]), 3);
  EXPECT_EQ(*static_cast<INT *>(t->slot[3]), 3);
  // Slots 6 to 12 are empty only until a printer is initialised. This check holds in any test
  // order because PrinterColours puts the tables back through DeviceTablesScope.
  for (INT i = 4; i < kDeviceSlots; i++) EXPECT_EQ(t->slot[i], nullptr) << i;
  // Stipple 0x36E9: the inverse brick holds 0xC916.
  Brick inverse = static_cast<Brick>(t->slot[0]);
  EXPECT_EQ(inverse->maxSample, 1u);
  // Each hexadecimal digit of the word is one row, highest first, repeated across. C is 1100, so
  // row 0 starts 11001100, and 9 gives 1001 in row 1. The uninverted brick checked below starts
  // with the complement, 0011.
  EXPECT_EQ(Rows(inverse->sampleMap)[0].substr(0, 8), "11001100");
  EXPECT_EQ(Rows(inverse->sampleMap)[1].substr(0, 4), "1001");

  // $BitmapTile, then RGB.
  SpecialColor tile = static_cast<SpecialColor>(research->substitute);
  EXPECT_EQ(tile->type, A("BitmapTile"));
  EXPECT_EQ(S(tile->name), "Zenth/Research/Distinct/Red");
  List::LIST data = static_cast<List::LIST>(tile->data);
  // The tile's data is a list with the brick first and the function code second; both casts depend
  // on that order.
  Brick brick = static_cast<Brick>(data->first);
  EXPECT_EQ(*static_cast<INT *>(data->rest->first), 0);
  EXPECT_EQ(Rows(brick->sampleMap)[0].substr(0, 4), "0011");
  EXPECT_EQ(Rows(brick->sampleMap)[3].substr(0, 4), "1001");
  // The conversion starts from the special colour itself and gets its value from the RGB colour at
  // the end of the substitute chain, beyond the tile.
  ImagerColor::RGB rgb = ImagerColor::RGBFromColor(ImagerColor::NarrowToOpConstantColor(research));
  EXPECT_EQ(rgb.r, 1);
  EXPECT_EQ(rgb.g, 0);
  EXPECT_EQ(rgb.b, 0);
  ImagerColor::RGB green = ImagerColor::RGBFromColor(ImagerColor::NarrowToOpConstantColor(kept[4]));
  EXPECT_FLOAT_EQ(green.r, 0.25f);
  EXPECT_FLOAT_EQ(green.g, 0.8f);
  EXPECT_FLOAT_EQ(green.b, 0.33f);

  SpecialColor invert = Named("zenth/research/stipple/invert");
  ASSERT_NE(invert, nullptr);
  EXPECT_EQ(invert->type, A("Stipple"));
  EXPECT_EQ(static_cast<ImagerColor::StippleData>(invert->data)->word, 0xFFFFu);
  EXPECT_EQ(static_cast<ImagerColor::StippleData>(invert->data)->function, 6);
}

TEST(ColorRegistry, LayerColours) {
  SpecialColor sel = Named("Zenth/Research/Gridmoss/GM/Selection");
  ASSERT_NE(sel, nullptr);
  EXPECT_EQ(sel->type, A("Gridmoss"));
  EXPECT_EQ(static_cast<ColorData>(sel->data)->name, A("Selection"));
  SpecialColor tile = static_cast<SpecialColor>(sel->substitute);
  List::LIST data = static_cast<List::LIST>(tile->data);
  Brick brick = static_cast<Brick>(data->first);
  EXPECT_EQ(*static_cast<INT *>(data->rest->first), 0);  // replace
  const std::vector<std::string> rows = Rows(brick->sampleMap);
  ASSERT_EQ(rows.size(), 4u);
  const CARD want[4] = {0x3333, 0x3333, 0xCCCC, 0xCCCC};
  for (int i = 0; i < 4; i++) EXPECT_EQ(rows[i], Bits16(want[i]) + Bits16(want[i])) << i;
  ImagerColor::RGB rgb = ImagerColor::RGBFromColor(ImagerColor::NarrowToOpConstantColor(sel));
  // With components from 0 to 1, the sum reaches 3 only if all three are 1.
  EXPECT_EQ(rgb.r + rgb.g + rgb.b, 3.0f);  // white

  DeviceTable t = Table(sel);
  EXPECT_EQ(t->slot[2], nullptr);
  FunctionBrick eight = static_cast<FunctionBrick>(t->slot[3]);
  // The 8-bit display brick paints only the ones (4), although the tile in the same colour's
  // substitute chain replaces (0). The code belongs to each brick, not to the colour;
  // InitialColor's display brick below has 0.
  EXPECT_EQ(eight->function, 4);
  EXPECT_EQ(eight->maxSample, 255u);
  EXPECT_EQ(eight->sampleMap->bitsPerSample, 8);
  EXPECT_EQ(eight->sampleMap->box.max.f, 4);
  for (INT f = 0; f < 4; f++) EXPECT_EQ(ImagerSample::Get(eight->sampleMap, {1, f}), 255u);
  // Checker8(127, 4) of Fennic Cut2: a, b, a, b over b, a, b, a.
  FunctionBrick cut2 = static_cast<FunctionBrick>(Table(Named("Zenth/Research/Gridmoss/Fennic/Cut2"))->slot[3]);
  const CARD line0[4] = {127, 4, 127, 4}, line1[4] = {4, 127, 4, 127};
  for (INT f = 0; f < 4; f++) {
    EXPECT_EQ(ImagerSample::Get(cut2->sampleMap, {0, f}), line0[f]);
    EXPECT_EQ(ImagerSample::Get(cut2->sampleMap, {1, f}), line1[f]);
  }
  EXPECT_EQ(static_cast<FunctionBrick>(Table(Named("Zenth/Research/Gridmoss/GM/InitialColor"))->slot[3])->function,
            0);
  ImagerColor::RGB met2 = ImagerColor::RGBFromColor(
      ImagerColor::NarrowToOpConstantColor(Named("Zenth/Research/Gridmoss/Fennic/Met2")));
  EXPECT_NEAR(met2.r, 0.714, 1e-3);  // thousandths of the RGB colour
}

TEST(ColorRegistry, GMBricks) {
  const CARD p[4] = {0x8888, 0x4444, 0x2222, 0x1111};
  const struct {
    CARD maxSample;
    INT bits, width;
  } kinds[] = {{1, 1, 32}, {15, 4, 8}, {255, 8, 4}};
  // A 16-bit row held twice fills 32 bits, so bits times width is 32 for each kind: 1 x 32, 4 x 8
  // and 8 x 4.
  for (auto k : kinds) {
    FunctionBrick b = BrickFromGMBrick(p, k.maxSample, 4);
    EXPECT_EQ(b->sampleMap->bitsPerSample, k.bits);
    EXPECT_EQ(b->sampleMap->box.max.s, 4);
    EXPECT_EQ(b->sampleMap->box.max.f, k.width);
    EXPECT_EQ(b->maxSample, k.maxSample);
    EXPECT_EQ(b->phase, 0);
    EXPECT_EQ(b->function, 4);
  }
  FunctionBrick four = BrickFromGMBrick(p, 15, 0);
  // Row 0 is 0x8888, so a 4-bit sample of it is 8. Sample 7 of row 1 lies in the second copy of
  // 0x4444 and gives 4.
  EXPECT_EQ(ImagerSample::Get(four->sampleMap, {0, 0}), 8u);
  EXPECT_EQ(ImagerSample::Get(four->sampleMap, {1, 7}), 4u);
}

TEST(ColorRegistry, Enumeration) {
  const struct {
    // stopAtOnce counts the calls when each one is answered with true. A stop ends only its own
    // family part, so All still makes one call each for Distinct, GM and Fennic, which is 3. The
    // full counts add up the same way: 7 + 17 + 23 = 47.
    const char *family;
    INT all, stopAtOnce;
  } cases[] = {{"All", 47, 3}, {"Gridmoss", 40, 2}, {"Distinct", 7, 1}, {"GM", 17, 1}, {"Fennic", 23, 1}};
  for (auto c : cases) {
    INT n = 0;
    EnumerateColors(A(c.family), [&](SpecialColor) {
      n++;
      return false;
    });
    EXPECT_EQ(n, c.all) << c.family;
    n = 0;
    EnumerateColors(A(c.family), [&](SpecialColor) {
      n++;
      return true;
    });
    EXPECT_EQ(n, c.stopAtOnce) << c.family;
  }
  // A stop among the GM colours still offers the Fennic ones.
  std::vector<std::string> seen;
  EnumerateColors(A("Gridmoss"), [&](SpecialColor c) {
    seen.push_back(S(c->name));
    // True only on the second call, which is still a GM colour. The 2 GM names and all 23 Fennic
    // ones make 25, and index 2 is the first Fennic name.
    return seen.size() == 2;
  });
  ASSERT_EQ(seen.size(), 25u);
  EXPECT_EQ(seen[2], "Zenth/Research/Gridmoss/Fennic/NDif");
  EXPECT_TRUE(Unnamed([] { EnumerateColors(A("Solid"), [](SpecialColor) { return false; }); }));
  // Family names are matched with their case, unlike colour names and printer names: "all" is not
  // "All".
  EXPECT_TRUE(Unnamed([] { EnumerateColors(A("all"), [](SpecialColor) { return false; }); }));
}

TEST(ColorRegistry, PDFromDisplay) {
  auto display = [](CARD a, CARD b, CARD c, CARD d) {
    const CARD p[4] = {a, b, c, d};
    return BrickFromGMBrick(p, 1, 4)->sampleMap;
  };
  const struct {
    CARD p[4];
    INT scale;
    BOOL transposed;
    // The expected size is the smallest repeat times the scale, with the sides swapped when
    // transposed. 0x8000 in each row repeats after 1 row and 16 columns; at scale 2 and transposed
    // that is 32 lines of 2 samples.
    INT lines, samples;
  } sizes[] = {
      {{0, 0, 0, 0}, 1, false, 1, 1},
      {{0, 0, 0, 0}, 7, true, 7, 7},
      {{0x8888, 0x4444, 0x2222, 0x1111}, 10, false, 40, 40},
      {{0x4444, 0x1111, 0x4444, 0x1111}, 2, false, 4, 8},     // two rows, period 4
      {{0x3333, 0x3333, 0xCCCC, 0xCCCC}, 3, true, 12, 12},
      {{0x8000, 0x8000, 0x8000, 0x8000}, 2, true, 32, 2},     // one row, no repeat across
      {{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, 5, false, 5, 5},
  };
  for (const auto &c : sizes) {
    SampleMap t = PDFromDisplay(display(c.p[0], c.p[1], c.p[2], c.p[3]), c.scale, c.transposed);
    EXPECT_EQ(t->bitsPerSample, 1);
    EXPECT_EQ(t->box.max.s - t->box.min.s, c.lines) << std::hex << c.p[0];
    EXPECT_EQ(t->box.max.f - t->box.min.f, c.samples) << std::hex << c.p[0];
  }
  // 4444 0000 0000 0000: four rows of period 4, bit (0, 1) set.
  const std::vector<std::string> plain = Rows(PDFromDisplay(display(0x4444, 0, 0, 0), 2, false));
  const std::vector<std::string> turned = Rows(PDFromDisplay(display(0x4444, 0, 0, 0), 2, true));
  const std::vector<std::string> wantPlain = {"00110000", "00110000", "00000000", "00000000",
                                              "00000000", "00000000", "00000000", "00000000"};
  const std::vector<std::string> wantTurned = {"00000000", "00000000", "11000000", "11000000",
                                               "00000000", "00000000", "00000000", "00000000"};
  EXPECT_EQ(plain, wantPlain);
  EXPECT_EQ(turned, wantTurned);
  EXPECT_TRUE(Unnamed([&] { PDFromDisplay(display(0, 0, 0, 0), 0, false); }));
}

// The colours' device tables are the process's: what a printer's
// initialisation fills is emptied again for the tests after.
struct DeviceTablesScope {
  // Each table's address with a copy of its slots. The copy is shallow: it keeps the references,
  // not duplicates of the bricks and indices behind them.
  std::vector<std::pair<DeviceTable, DeviceTableRep>> saved;
  DeviceTablesScope() {
    EnumerateColors(A("All"), [&](SpecialColor c) {
      saved.push_back({Table(c), *Table(c)});
      return false;
    });
  }
  // Runs also when an ASSERT leaves the test early. It writes through the saved addresses, so the
  // colours keep the same table objects.
  ~DeviceTablesScope() {
    for (auto &[table, slots] : saved) *table = slots;
  }
};

TEST(ColorRegistry, PrinterColours) {
  // Must come before the first InitPrinterColors, or the saved copies would already hold filled
  // slots.
  DeviceTablesScope tables;
  SpecialColor black = Named("Zenth/Research/Distinct/Black");
  SpecialColor white = Named("Zenth/Research/Distinct/White");
  SpecialColor gray = Named("Zenth/Research/Distinct/Gray");

  // Colour printers: ink levels once, tiles of separations.
  InitPrinterColors(A("Alder"), A("Distinct"));
  InkLevels g = static_cast<InkLevels>(Table(gray)->slot[8]);
  ASSERT_NE(g, nullptr);
  EXPECT_FLOAT_EQ(g->level[0], 0.77f);
  EXPECT_FLOAT_EQ(g->level[3], 0);
  InitPrinterColors(A("alder"), A("Distinct"));
  // The same pointer, not just equal levels, shows that the second call left the slot alone. The
  // lower-case name also has to reach the same printer kind.
  EXPECT_EQ(Table(gray)->slot[8], g);  // filled once
  InitPrinterColors(A("redRowan"), A("Distinct"), R("ignored"));
  EXPECT_FLOAT_EQ(static_cast<InkLevels>(Table(gray)->slot[9])->level[3], 0.5f);

  InitPrinterColors(A("Alder"), A("Gridmoss"));
  auto tiles = [](const char *layer) {
    // For layer colours slot 8 holds a list of separation tiles, while for distinct colours the
    // same slot holds InkLevels. The cast must therefore follow the colour's family as well as the
    // slot.
    return static_cast<List::LIST>(Table(Named(std::string("Zenth/Research/Gridmoss/GM/") + layer))->slot[8]);
  };
  List::LIST outline = tiles("Outline");
  ASSERT_NE(outline, nullptr);
  EXPECT_EQ(outline->rest, nullptr);
  SeparationTile solid = static_cast<SeparationTile>(outline->first);
  EXPECT_EQ(solid->separation, 0);
  EXPECT_EQ(solid->sampleMap->box.max.s, 16);
  EXPECT_EQ(solid->sampleMap->box.max.f, 16);
  EXPECT_TRUE(ImagerSample::IsAll(solid->sampleMap, solid->sampleMap->box, 1));
  EXPECT_EQ(List::Length(tiles("ErrorLayer")), 4);
  List::LIST green = tiles("Green");
  ASSERT_EQ(List::Length(green), 2);
  SeparationTile yellow = static_cast<SeparationTile>(green->rest->first);
  EXPECT_EQ(yellow->separation, 3);
  // Color4(13, 9, 7, 6): row k is nibble k repeated; rows repeat every 4.
  const std::vector<std::string> rows = Rows(yellow->sampleMap);
  // 13 is 1101 in row 0; row 6 takes value 6 mod 4 = 2 of the four, which is 7, or 0111.
  EXPECT_EQ(rows[0], "1101110111011101");
  EXPECT_EQ(rows[6], "0111011101110111");
  // Color8: rows k and k + 8.
  const std::vector<std::string> undef = Rows(static_cast<SeparationTile>(tiles("UndefLayer")->first)->sampleMap);
  EXPECT_EQ(undef[6], "1111111111111111");
  EXPECT_EQ(undef[14], "1111111111111111");
  EXPECT_EQ(undef[0], "0001000000010000");
  EXPECT_EQ(tiles("Selection"), nullptr);  // white
  List::LIST firstFennic = static_cast<List::LIST>(Table(Named("Zenth/Research/Gridmoss/Fennic/NDif"))->slot[8]);
  InitPrinterColors(A("Alder"), A("Gridmoss"));
  EXPECT_EQ(Table(Named("Zenth/Research/Gridmoss/Fennic/NDif"))->slot[8], firstFennic);  // filled once

  // One-bit printers: distinct tiles from dot screens, once.
  InitPrinterColors(A("Maple"), A("Distinct"));
  Brick b = static_cast<Brick>(Table(black)->slot[11]);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->maxSample, 1u);
  EXPECT_TRUE(ImagerSample::IsAll(b->sampleMap, b->sampleMap->box, 1));
  Brick w = static_cast<Brick>(Table(white)->slot[11]);
  EXPECT_TRUE(ImagerSample::IsAll(w->sampleMap, w->sampleMap->box, 0));
  InitPrinterColors(A("maple"), A("Distinct"));
  EXPECT_EQ(Table(black)->slot[11], b);
  InitPrinterColors(A("Larch"), A("Distinct"));
  EXPECT_TRUE(ZM::IsType<ImagerBrick::BrickRep>(Table(black)->slot[6]));
  EXPECT_NE(Table(black)->slot[6], Table(black)->slot[11]);
  InitPrinterColors(A("Juniper"), A("Distinct"));
  // Slot 7 holds a FunctionBrick, where slots 6 and 11 hold a plain Brick for the same family;
  // casting by the wrong slot would misread the fields.
  FunctionBrick j = static_cast<FunctionBrick>(Table(gray)->slot[7]);
  EXPECT_EQ(j->function, 0);
  EXPECT_EQ(j->maxSample, 1u);
  // About half of the gray tile is set.
  INT ones = 0, all = 0;
  for (const std::string &row : Rows(j->sampleMap))
    for (char ch : row) {
      ones += ch == '1';
      all++;
    }
  EXPECT_NEAR(double(ones) / all, 0.5, 0.1);

  // One-bit printers: layer tiles from the display bricks, new on every call.
  InitPrinterColors(A("Maple"), A("Gridmoss"));
  SpecialColor sel = Named("Zenth/Research/Gridmoss/GM/Selection");
  FunctionBrick first = static_cast<FunctionBrick>(Table(sel)->slot[11]);
  ASSERT_NE(first, nullptr);
  // The printer tile replaces (0), though the 8-bit display brick of this colour has function 4.
  EXPECT_EQ(first->function, 0);
  EXPECT_EQ(first->sampleMap->box.max.s, 20);  // 4 rows x 5
  EXPECT_EQ(first->sampleMap->box.max.f, 20);  // period 4 x 5
  InitPrinterColors(A("Maple"), A("Gridmoss"));
  EXPECT_NE(Table(sel)->slot[11], first);

  // Unknown printers do nothing; known ones take two families only.
  InitPrinterColors(A("Oak"), A("Nothing"));
  EXPECT_TRUE(Unnamed([] { InitPrinterColors(A("Hazel"), A("GM")); }));
  // All is a family for EnumerateColors but not here, where only Distinct and Gridmoss are taken.
  EXPECT_TRUE(Unnamed([] { InitPrinterColors(A("Rowan"), A("All")); }));
}

}  // namespace
