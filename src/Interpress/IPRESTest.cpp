// Raster encoding files: the tokens of a record, random records written and
// read back, the reader's refusals, and ShowRES.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "IPTestSupport.h"
#include "ImagerColor.h"
#include "ImagerColorPrivate.h"
#include "ImagerPixel.h"
#include "ImagerSample.h"
#include "RasterEncodingStandardIO.h"

using namespace IPTest;

namespace {

namespace RES = RasterEncodingStandardIO;
ROPE R(const char *s) { return Rope::FromCString(s); }
Atom::ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }

// The lambda spells out RES::Put because a bare Put would name this helper, whose first argument
// is the record and not the stream.
std::string Put(RES::Ref res, Failure *failure = nullptr) {
  return Written([&](IO::STREAM s) { RES::Put(s, res); }, failure);
}

// Each call builds a fresh record, so a test can change its own without touching another's. Mask,
// image, colour operator and properties are left as the constructor sets them.
RES::Ref Record() {
  RES::Ref r = ZM::New<RES::RESRep>();
  r->imageScale = {1, 1};
  r->xDimension = 100;
  r->yDimension = 50;
  return r;
}

TEST(RES, RecordIsItsTokensAndReadsBack) {
  std::string bytes = Put(Record());
  // The tokens in order: 1 1 2 MAKEVEC is the scale as a vector of two, 100 50 the dimensions,
  // then a 0 each for the absent mask, image and colour operator, 0 MAKEVEC the empty property
  // vector, and the last 0 is lastValue.
  EXPECT_EQ(Hex(bytes), Hex("Interpress/Zenth/2.1/RasterEncoding/1.0 " +
                            Asm("BEGIN 1 1 2 MAKEVEC 100 50 0 0 0 0 MAKEVEC 0 END")));
  RES::Ref back = RES::FromContents(Flat(bytes));
  // The blank after 1.0 is part of the header, so it has to come back with it.
  EXPECT_EQ(Str(back->header), "Interpress/Zenth/2.1/RasterEncoding/1.0 ");
  EXPECT_EQ(back->imageScale.x, 1.0f);
  EXPECT_EQ(back->imageScale.y, 1.0f);
  EXPECT_EQ(back->xDimension, 100);
  EXPECT_EQ(back->yDimension, 50);
  EXPECT_EQ(back->mask, nullptr);
  EXPECT_EQ(back->image, nullptr);
  EXPECT_EQ(back->colorOperator, nullptr);
  EXPECT_EQ(back->properties, nullptr);
  EXPECT_EQ(back->lastValue, 0u);
  // One property: an atom key and a REF INT value.
  RES::Ref p = Record();
  // A key and its value are two elements of one vector: in /width 3 2 MAKEVEC the 3 is the value
  // and the 2 is the count of elements, not of properties.
  p->properties = Prop::Put(nullptr, A("width"), ZM::New<INT>(3));
  EXPECT_EQ(Hex(Put(p)), Hex("Interpress/Zenth/2.1/RasterEncoding/1.0 " +
                             Asm("BEGIN 1 1 2 MAKEVEC 100 50 0 0 0 /width 3 2 MAKEVEC 0 END")));
}

TEST(RES, ReaderRefusals) {
  const std::string head = "Interpress/Zenth/2.1/RasterEncoding/1.0 ";
  // The rows are also addressed by position: the loop over 6, 7, 8 and 9 below takes the stack
  // underflow and the three "Wrong type" cases. A row inserted before them shifts those indices,
  // so add new ones at the end.
  struct Case {
    std::string contents;
    INT code;
    const char *text;
  } cases[] = {
      {"Interplay/Zenth/2.1 " + Asm("BEGIN END"), 45, "Header does not begin with \"Interpress/\"."},
      {head + Asm("7 BEGIN END"), 44, "Missing BEGIN"},
      {head + Asm("BEGIN } END"), 44, "} before { in inserted file"},
      {head + Asm("BEGIN { } 1 2"), 44, "not a valid inserted file"},
      {head + Asm("BEGIN { END"), 44, "Mismatched { }"},
      {head + Asm("BEGIN 5 100 50 0 0 0 0 MAKEVEC 0 END"), 70, "imageScale must be of type Vector"},
      // A master error among the values is the reader's error.
      {head + Asm("BEGIN 1 1 2 MAKEVEC 100 50 0 0 0 0 MAKEVEC POP POP POP POP POP POP POP POP POP END"), 81,
       "Stack underflow"},
      {head + Asm("BEGIN 1 1 2 MAKEVEC /wide 50 0 0 0 0 MAKEVEC 0 END"), 70,
       "Wrong type (expected number, found identifier)"},
      // Samples that are no numbers, in the mask and in the image: the
      // reader's error (they were read first when the record was drawn).
      {head + Asm("BEGIN 1 1 2 MAKEVEC 2 2 2 2 1 1 1 1 SCALE 1 /a 0 1 4 MAKEVEC MAKEPIXELARRAY 0 0 0 MAKEVEC 0 END"),
       70, "Wrong type (expected number, found identifier)"},
      {head + Asm("BEGIN 1 1 2 MAKEVEC 2 2 0 2 2 1 255 1 1 SCALE 1 2 3 1 MAKEVEC 4 4 MAKEVEC MAKEPIXELARRAY "
                  "0 0 MAKEVEC 0 END"),
       70, "Wrong type (expected number, found vector)"},
  };
  for (const Case &c : cases) {
    // The whole message is compared, not just the code, because several cases share a code: five
    // of them expect 44 and differ only in text.
    Failure f = Fails([&] { RES::FromContents(Flat(c.contents)); });
    EXPECT_TRUE(f.raised) << c.text;
    EXPECT_EQ(f.code, c.code) << c.text;
    EXPECT_EQ(f.text, c.text);
  }
  // It is raised as Imager.Error, not as the master's report (which no
  // caller of the reader catches).
  for (int i : {6, 7, 8, 9}) {
    bool imagerError = false;
    // ArgsOf gives null unless the signal raised is the one named. Both signals unwind here, so a
    // report that arrives as ErrorSignal ends in a failed expectation with the case's text instead
    // of leaving the test; anything else is rejected.
    ZM::Catch([&] { RES::FromContents(Flat(cases[i].contents)); },
              [&](const ZM::Raised &r) {
                imagerError = r.ArgsOf(ImagerError::Error) != nullptr;
                return imagerError || r.ArgsOf(IPInterpreter::ErrorSignal) != nullptr ? ZM::UnwindWith(1)
                                                                                       : ZM::Reject();
              });
    EXPECT_TRUE(imagerError) << cases[i].text;
  }
  // A lower-case header is kept as written; a nested BEGIN .. END does not
  // end the scan.
  RES::Ref r = RES::FromContents(
      Flat("interpress/zenth/2.1/rasterencoding/1.0 " + Asm("BEGIN 1 1 2 MAKEVEC 100 50 0 0 0 0 MAKEVEC 9 END")));
  EXPECT_EQ(Str(r->header), "interpress/zenth/2.1/rasterencoding/1.0 ");
  EXPECT_EQ(r->lastValue, 9u);
  // A value the writer has no form for.
  RES::Ref bad = Record();
  // The writer has to refuse a BOOL value, and Put hands the error back through its failure
  // argument so that the code and text can be checked.
  bad->properties = Prop::Put(nullptr, A("flag"), ZM::New<BOOL>(true));
  Failure f;
  Put(bad, &f);
  EXPECT_EQ(f.code, 70);
  // Searching backward from position 0 can match only at the start, so this tests for a prefix and
  // leaves the rest of the message open.
  EXPECT_EQ(f.text.rfind("Unknown type for object: ", 0), 0u) << f.text;
}

// Two digits make one byte, so "a0660" gives 0xA0 and 0x66 and the odd last digit is dropped. Zero
// bytes are kept, since the result is a std::string with its own length. A pair that does not
// start with a hex digit makes std::stoi throw.
std::string Unhex(const char *hex) {
  std::string out;
  for (const char *p = hex; p[0] != 0 && p[1] != 0; p += 2) out.push_back(char(std::stoi(std::string(p, 2), nullptr, 16)));
  return out;
}

// Malformed files found by fuzzing: a negative last value is the reader's
// error, and a long property list is read in time linear in its length.
TEST(RES, MalformedFilesAreTheReadersErrors) {
  struct Case {
    const char *hex;
    bool fails;
  } cases[] = {
      {"496e74657270726573732f5a20a0660fa10fa10fa2a11b10040fd20fa00fa00fa00f1b0da0a067", true},
      {"496e74657270726573732f5a606520a066cd10706c6578000000000074680f9c73700f72655b72732f5a6520a0cd1a1000ffffffff"
       "ffffffffffffff9696969696ffffffffffffff070fa7a067",
       false},
  };
  for (const Case &c : cases) {
    bool imagerError = false;
    std::string other;
    ZM::Catch([&] { RES::FromContents(Flat(Unhex(c.hex))); },
              [&](const ZM::Raised &r) {
                // A warning is resumed so that reading carries on to its real outcome; unwinding
                // here would end the read early and hide a later error.
                if (r.ArgsOf(ImagerError::Warning) != nullptr) return ZM::Resume();
                if (r.ArgsOf(ImagerError::Error) != nullptr) imagerError = true;
                else other = r.signal->name;
                // Unwinding on every signal but a warning lets the loop go on to the next file,
                // with the outcome kept in imagerError or in the name of the other signal.
                return ZM::UnwindWith(1);
              });
    EXPECT_EQ(other, "") << c.hex;
    EXPECT_EQ(imagerError, c.fails) << c.hex;
  }
  Failure f = Fails([&] {
    RES::FromContents(Flat("Interpress/Zenth/2.1/RasterEncoding/1.0 " +
                           Asm("BEGIN 1 1 2 MAKEVEC 100 50 0 0 0 0 MAKEVEC -1 END")));
  });
  EXPECT_EQ(f.code, 67);
  EXPECT_EQ(f.text, "Number is not a Cardinal");
  // Repeated keys and a repeated value: the list that putting the pairs from
  // the last to the first makes.
  RES::Ref r = RES::FromContents(Flat("Interpress/Zenth/2.1/RasterEncoding/1.0 " +
                                      Asm("BEGIN 1 1 2 MAKEVEC 100 50 0 0 0 /a /x /b /y /a /z /c /w /b /y 10 MAKEVEC "
                                          "0 END")));
  // Putting from the last pair: b=y, c=w and a=z each go to the front, the second b=y changes
  // nothing, and a=x replaces z in place. The list is then a, c, b, and for a repeated key the
  // pair written first wins.
  std::string got;
  Prop::Map(r->properties, [&](REF key, REF val) {
    got += Str(Atom::GetPName(static_cast<Atom::ATOM>(key))) + "=" +
           Str(Atom::GetPName(static_cast<Atom::ATOM>(val))) + " ";
    // False keeps the walk going; the three pairs expected below depend on it.
    return false;
  });
  EXPECT_EQ(got, "a=x c=w b=y ");
}

// A mask that is not one one-bit sample per pixel, shown as sampled black:
// the Imager error MaskPixel gives such a mask, not the colour's unnamed
// error (the first file was found by fuzzing).
TEST(RES, SampledBlackOfAMaskOfMoreBitsIsAnImagerError) {
  const std::string head = "Interpress/Zenth/2.1/RasterEncoding/1.0 ";
  // The two assembled masks break the rule in different ways. The first is 2 by 2 with one sample
  // a pixel but a maximum of 255; the second has a maximum of 1 but two samples a pixel, hence 2 *
  // 2 * 2 = 8 samples.
  const std::string files[] = {
      Unhex("496e74657270726573732f5a656e74682f322e312f5261738a9a8dba919c909b696e672f312e3020a0660fa00fa00fa2a11b0f"
            "a00fa00fa40fa40fa10fa80fa10fa1a0a4109f0fa0109f0fa0109f0fa0109f0fa0109f0fa0109f0fa0109f0fa0109f0fa00fb0"
            "a11ba1c20fa00fa00fa0a11b0fa0a067"),
      head + Asm("BEGIN 1 1 2 MAKEVEC 2 2 2 2 1 255 1 1 SCALE 0 64 128 255 4 MAKEVEC MAKEPIXELARRAY 0 0 0 MAKEVEC "
                 "0 END"),
      head + Asm("BEGIN 1 1 2 MAKEVEC 2 2 2 2 2 1 1 1 SCALE 0 1 1 0 1 1 0 0 8 MAKEVEC MAKEPIXELARRAY 0 0 0 MAKEVEC "
                 "0 END"),
  };
  for (const std::string &file : files) {
    RES::Ref r = RES::FromContents(Flat(file));
    // The file itself must read without error and yield a mask; the refusal is expected only when
    // the mask is used.
    ASSERT_NE(r->mask, nullptr) << Hex(file);
    for (BOOL clear : {false, true}) {
      Imager::Context c = ImagerBackdoor::BitmapContext(ImagerBackdoor::NewBitmap(8, 8));
      std::string other;
      INT code = 0;
      ZM::Catch([&] { ImagerRES::SetSampledBlackRES(c, r, clear); },
                [&](const ZM::Raised &e) {
                  if (e.ArgsOf(ImagerError::Warning) != nullptr) return ZM::Resume();
                  if (const ImagerError::ErrorDesc *d = e.ArgsOf(ImagerError::Error)) code = INT(d->code);
                  else other = e.signal->name;
                  return ZM::UnwindWith(1);
                });
      EXPECT_EQ(other, "") << Hex(file);
      EXPECT_EQ(code, 74) << Hex(file);
      // MaskRES must refuse the same mask with the same code, which ties the two ways of using it
      // together.
      EXPECT_EQ(Fails([&] { ImagerRES::MaskRES(c, r); }).code, 74) << Hex(file);
    }
  }
  // A one-bit mask is the sampled black.
  RES::Ref one = RES::FromContents(
      Flat(head + Asm("BEGIN 1 1 2 MAKEVEC 2 2 2 2 1 1 1 1 SCALE 0 1 1 0 4 MAKEVEC MAKEPIXELARRAY 0 0 0 MAKEVEC 0 END")));
  Imager::Context c = ImagerBackdoor::BitmapContext(ImagerBackdoor::NewBitmap(8, 8));
  // The counterpart of the loop above: one sample a pixel with a maximum of 1 must raise nothing,
  // so a check that refused every mask would fail here.
  EXPECT_FALSE(Fails([&] { ImagerRES::SetSampledBlackRES(c, one, false); }).raised);
}

// Gives 1 to 20 lines of 1 to 40 samples, so never an empty array. Samples run from 0 to 2^bits -
// 1: 0 or 1 for one bit, up to 255 for eight. The shift needs bits below 32.
ImagerPixelArray::PixelArray RandomArray(std::mt19937 &rng, INT bits) {
  const INT lines = 1 + INT(rng() % 20), width = 1 + INT(rng() % 40);
  ImagerSample::SampleMap m = ImagerSample::NewSampleMap({{0, 0}, {lines, width}}, bits);
  for (INT s = 0; s < lines; ++s)
    for (INT f = 0; f < width; ++f) ImagerSample::Put(m, {s, f}, CARD(rng() % (1u << bits)));
  return ImagerPixelArray::FromPixelMap(ImagerPixel::MakePixelMap(m), m->box, 6, true);
}

// An ASSERT returns from this function only, so the calling test carries on after a failure; i,
// the record's number, tells which one it was. The sizes are compared before the samples so that
// no index goes outside b. Only layer 0 is read.
void ExpectSameSamples(ImagerPixelArray::PixelArray a, ImagerPixelArray::PixelArray b, int i) {
  ASSERT_NE(b, nullptr) << i;
  ASSERT_EQ(a->sSize, b->sSize) << i;
  ASSERT_EQ(a->fSize, b->fSize) << i;
  for (INT s = 0; s < a->sSize; ++s)
    for (INT f = 0; f < a->fSize; ++f)
      ASSERT_EQ(ImagerPixelArray::Get(a, 0, s, f), ImagerPixelArray::Get(b, 0, s, f)) << i << " " << s << "," << f;
}

TEST(RES, RandomRecordsRoundTrip) {
  // The fixed seed makes the same hundred records on each run, so a failing number can be
  // reproduced. Adding or reordering calls of rng changes the records after that point.
  std::mt19937 rng(129);
  ImagerColor::ColorOperator gray = ImagerColor::NewColorOperatorGrayLinear(0, 255, 0, nullptr);
  for (int i = 0; i < 100; ++i) {
    RES::Ref r = ZM::New<RES::RESRep>();
    // Eighths and quarters are exact in binary, as 999 / 8 = 124.875, which lets the scales be
    // compared for equality after the trip through the file.
    r->imageScale = {REAL(rng() % 1000) / 8.0f, REAL(rng() % 1000) / 4.0f};
    if (rng() % 2 != 0) {
      r->xDimension = INT(rng() % 5000);
      r->yDimension = INT(rng() % 5000);
    }
    if (rng() % 2 != 0) r->mask = RandomArray(rng, 1);
    if (rng() % 2 != 0) {
      r->image = RandomArray(rng, 8);
      // The operator is set only together with an image, which is why a record without an image is
      // expected to come back with neither checked beyond a null operator.
      r->colorOperator = gray;
    }
    r->lastValue = CARD(rng() % 100000);
    const INT n = INT(rng() % 4);
    for (INT k = 0; k < n; ++k) {
      // The casts to REF give the branches a common type, which a conditional expression needs
      // when its operands are unrelated pointers.
      REF value = k == 0   ? REF(ZM::New<INT>(INT(rng() % 1000)))
                  : k == 1 ? REF(R("a string"))
                  : k == 2 ? REF(ZM::New<REAL>(0.5f))
                           : REF(List::Cons(A("x"), List::Cons(ZM::New<INT>(7), nullptr)));
      r->properties = Prop::Put(r->properties, A(("key" + std::to_string(k)).c_str()), value);
    }
    RES::Ref back = RES::FromContents(Big(Put(r)));
    EXPECT_EQ(back->imageScale.x, r->imageScale.x) << i;
    EXPECT_EQ(back->imageScale.y, r->imageScale.y) << i;
    // The random dimensions are 0 or more, so -1 marks a record whose dimensions were not set;
    // what the reader gives for those is not compared.
    if (r->xDimension != -1) {
      EXPECT_EQ(back->xDimension, r->xDimension) << i;
      EXPECT_EQ(back->yDimension, r->yDimension) << i;
    }
    EXPECT_EQ(back->lastValue, r->lastValue) << i;
    if (r->mask != nullptr) ExpectSameSamples(r->mask, back->mask, i);
    else EXPECT_EQ(back->mask, nullptr) << i;
    if (r->image != nullptr) {
      ExpectSameSamples(r->image, back->image, i);
      ASSERT_NE(back->colorOperator, nullptr) << i;
      // Only the type of the operator is checked, not that it maps samples to the same grays.
      EXPECT_TRUE(ZM::IsType<ImagerColor::ColorOperatorRep>(back->colorOperator)) << i;
    } else {
      EXPECT_EQ(back->colorOperator, nullptr) << i;
    }
    for (INT k = 0; k < n; ++k) {
      // Looking up by key leaves the order of the properties unchecked; the key atom is made again
      // from the same name.
      REF v = Prop::Get(back->properties, A(("key" + std::to_string(k)).c_str()));
      ASSERT_NE(v, nullptr) << i << " " << k;
      if (k == 0) {
        EXPECT_EQ(*static_cast<INT *>(v), *static_cast<INT *>(Prop::Get(r->properties, A("key0"))));
      } else if (k == 1) {
        EXPECT_EQ(Str(static_cast<ROPE>(v)), "a string");
      } else if (k == 2) {
        EXPECT_EQ(*static_cast<REAL *>(v), 0.5f);
      } else {
        auto *l = static_cast<List::LIST>(v);
        EXPECT_EQ(l->first, A("x"));
        EXPECT_EQ(*static_cast<INT *>(l->rest->first), 7);
      }
    }
  }
}

TEST(RES, ShowRESIsTheMaskInTheColour) {
  std::mt19937 rng(7);
  RES::Ref r = ZM::New<RES::RESRep>();
  r->imageScale = {0, 0};
  r->mask = RandomArray(rng, 1);
  // The record goes through the writer and reader first, so both drawings below use the mask as
  // read from a file.
  r = RES::FromContents(Big(Put(r)));
  Imager::SampleMap shown = ImagerBackdoor::NewBitmap(64, 64), masked = ImagerBackdoor::NewBitmap(64, 64);
  ImagerRES::ShowRES(ImagerBackdoor::BitmapContext(shown), r, true);
  Imager::MaskPixel(ImagerBackdoor::BitmapContext(masked), r->mask);
  EXPECT_TRUE(ImagerSample::Equal(shown, masked));
  // Two blank bitmaps would also be equal, so this makes sure that something was drawn.
  EXPECT_FALSE(ImagerSample::IsAll(shown, shown->box, 0));
}

}  // namespace
