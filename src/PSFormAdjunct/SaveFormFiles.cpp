// What a capture stores for each page: the raster planes (form page files
// for the BC wrappers, G4 TIFF planes for the G4 ones) and two PostScript
// files, the paint procedure alone and a Form resource whose paint
// procedure images the planes.
#include <cstring>

#include "FormPage.h"
#include "ImagerDevice.h"
#include "ImagerRaster.h"
#include "ProcessProps.h"
#include "RuntimeError.h"
#include "SaveFormRegisterPrivate.h"
#include "SimpleTiffWriter.h"

namespace SaveFormRegister {

namespace {

ROPE R(const char *s) { return Rope::FromCString(s); }

// Two-bit samples to one-bit marks: entry i (four samples, the first in the
// top two bits) has bit 3 set when the first sample is the table's value,
// bit 2 for the second, and so on.
uint8_t *tab2to1[4];  // by sample value 0, 1, 2

// Each table turns one byte of four samples into four marks. For value 2, byte 0x98 holds samples
// 2, 1, 2, 0; the first and third match, so bits 8 and 2 are set and the entry is 0x0A.
uint8_t *Make2to1Tab(CARD value) {
  uint8_t *t = ZM::NewUntraced<uint8_t>(256);
  for (CARD i = 0; i < 256; i++) {
    CARD bits = 0;
    for (CARD k = 0; k < 4; k++)
      if (((i >> (6 - 2 * k)) & 3u) == value) bits |= 8u >> k;
    t[i] = uint8_t(bits);
  }
  return t;
}

// The storage of a raster map: whole lines from its first sample.
struct Storage {
  const uint8_t *base;
  int64_t bytes;
  INT stride;  // bytes a line
};
// The byte count stays 0 when lines do not start on a byte or are not whole bytes long. AnyVals
// then finds no samples, and WritePlaneG4 raises if the map has lines.
Storage StorageOf(SampleMap m) {
  const INT lines = m->box.max.s - m->box.min.s;
  Storage st{reinterpret_cast<const uint8_t *>(m->base.word), 0, m->bitsPerLine / 8};
  if (lines > 0 && m->bitsPerLine > 0 && m->base.bit == 0 && m->bitsPerLine % 8 == 0)
    st.bytes = int64_t(lines) * st.stride;
  return st;
}

inline uint64_t Load64(const uint8_t *p) {
  // Copying the bytes allows a load from an address that is not a multiple of eight, which a map's
  // storage may start at.
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Once the document's own decomposer is open its job is the one to use; before that, or when none
// was found, the state's own job stands in.
DecomposerJob JobOf(SaveFormState s) { return s->inner != nullptr ? s->inner->job : s->job; }

IO::STREAM MessageStream(SaveFormState s) {
  DecomposerJob job = JobOf(s);
  return job != nullptr ? job->out : nullptr;
}

// If body raises, the stream is closed with true as second argument and the raise is passed on, so
// callers still see it. The IsUnwind test keeps an unwind from closing the stream here as well.
// The plain close is for a body that returned.
void CloseStream(IO::STREAM out, Rope::ProcRef<void()> body) {
  ZM::Catch([&] { body(); },
            [&](const ZM::Raised &r) {
              if (!r.IsUnwind()) IO::Close(out, true);
              return ZM::Reject();
            });
  IO::Close(out);
}

// The column count of a G4 plane: the pixels of a line rounded up to 32.
INT G4Columns(SampleMap m) {
  const INT pixels = m->bitsPerLine / m->bitsPerSample;
  // A line of 5088 bits at two bits a sample has 2544 pixels; (2544 + 31) / 32 is 80, so the plane
  // gets 2560 columns.
  return (pixels + 31) / 32 * 32;
}

class StreamSink final : public CCITTFax::ByteSink {
 public:
  explicit StreamSink(IO::STREAM s) : s_(s) {}
  void PutBlock(const uint8_t *bytes, size_t count) override {
    // The stream's block type takes a non-const pointer, hence the cast; the bytes are handed over
    // for output. Empty blocks are passed over.
    if (count > 0) IO::UnsafePutBlock(s_, {reinterpret_cast<char *>(const_cast<uint8_t *>(bytes)), 0, INT(count)});
  }

 private:
  IO::STREAM s_;
};

// Writes the pixels whose sample equals value as marks of one G4 plane. The body leaves room for
// the TIFF header, codes line by line, and fills in the header last, when the length is known.
void WritePlaneG4(SaveFormState s, const char *suffix, CARD value, BOOL always) {
  // This test comes before OutputFile so that a plane without marks leaves no file. The PostScript
  // from WriteProcG4 copes with that: doPlane passes over a file it cannot open.
  if (!always && !AnyVals(s, INT(value))) return;
  SampleMap m = s->sampleMap;
  const INT bps = m->bitsPerSample;
  if (bps != 1 && bps != 2) ZM::Raise(RuntimeError::BoundsFault);
  const Storage st = StorageOf(m);
  // A map with no lines is let through and gives a plane of zero rows; a map with lines but
  // unusable storage is refused before a file is created.
  if (st.bytes == 0 && m->box.max.s > m->box.min.s) ZM::Raise(RuntimeError::BoundsFault);
  const INT lines = m->box.max.s - m->box.min.s;
  const INT columns = G4Columns(m);
  const INT lineBytes = columns / 8;
  ROPE key = MakeKey(s);
  IO::STREAM out = OutputFile(s, key, suffix);
  CloseStream(out, [&] {
    // The encoder and the line buffer stay in the state for the next planes and pages, and are
    // made anew when the column count changes or the buffer is too short.
    if (s->encoder == nullptr || INT(s->encoder->width) != columns) s->encoder = CCITTFaxCompress::Create(CARD(columns));
    if (s->lineBuffer == nullptr || s->lineBufferBytes < lineBytes + 8) {
      s->lineBuffer = ZM::NewUntraced<uint8_t>(size_t(lineBytes) + 8);
      s->lineBufferBytes = lineBytes + 8;
    }
    // G4 codes each line against the one above it, so an encoder that has just coded another plane
    // must start afresh here.
    CCITTFaxCompress::Reset(s->encoder);
    static const char zeros[kTiffHeaderArea] = {};
    // Zeros hold the header's place, because its strip length and orientation are known only after
    // the lines are coded. The coded data therefore starts at kTiffHeaderArea.
    IO::UnsafePutBlock(out, {const_cast<char *>(zeros), 0, kTiffHeaderArea});
    StreamSink sink(out);
    uint8_t *line = s->lineBuffer;
    // The value must be 0, 1 or 2 for two-bit samples: StartFiles fills no table for 3, and
    // SavePageG4 passes none but these three.
    const uint8_t *tab = bps == 2 ? tab2to1[value & 3u] : nullptr;
    for (INT y = 0; y < lines; y++) {
      const uint8_t *src = st.base + int64_t(y) * st.stride;
      const uint8_t *coded = line;
      // One-bit samples looked for as 1 are marks already, so the raster line is coded in place
      // when it is long enough. A 318-byte line for 2544 pixels is short of the 320 bytes the
      // encoder's columns need, and is copied with two zero bytes added.
      if (bps == 1 && value == 1) {
        if (st.stride >= lineBytes) {
          coded = src;
        } else {
          std::memcpy(line, src, size_t(st.stride));
          std::memset(line + st.stride, 0, size_t(lineBytes - st.stride));
        }
      } else if (bps == 1) {
        // The whole words of the line, complemented: white samples marked.
        const INT words = st.stride / 4;
        for (INT i = 0; i < words * 4; i++) line[i] = uint8_t(~src[i]);
        // What follows the complemented words is cleared, through the buffer's eight spare bytes;
        // padding that went through the complement would come out as white marks.
        std::memset(line + words * 4, 0, size_t(lineBytes + 8 - words * 4));
      } else {
        // Two source bytes of four samples make one plane byte of eight marks: table entries 0x0A
        // and 0x03 give 0xA3. Source bytes beyond the stride count as no marks.
        for (INT i = 0; i < lineBytes; i++) {
          const INT a = 2 * i, b = 2 * i + 1;
          const uint8_t hi = a < st.stride ? tab[src[a]] : 0, lo = b < st.stride ? tab[src[b]] : 0;
          line[i] = uint8_t((hi << 4) | (lo & 0x0F));
        }
      }
      CCITTFaxCompress::LineToTrans(s->encoder, coded);
      CCITTFaxCompress::TransToG4Code(s->encoder, false);
      CCITTFaxCompress::Drain(s->encoder, &sink);
    }
    // Ending the code can leave more bytes in the encoder, so it is drained once more. This must
    // come before the header, whose length is taken from the stream's position.
    CCITTFaxCompress::Terminate(s->encoder, -1);
    CCITTFaxCompress::Drain(s->encoder, &sink);
    INT orientation = s->orientation;
    ImagerDevice::Device d = s->context != nullptr ? ImagerRaster::GetDevice(s->context) : nullptr;
    if (CurrentSettings().version == 2 && s->pageWidth != 0 && s->pageHeight != 0 && d != nullptr &&
        d->parm != nullptr) {
      const INT sSize = d->parm->sSize, fSize = d->parm->fSize;
      INT dx = fSize, dy = sSize, rot = 0;
      // Bit 2 of the scan mode is set in modes 2, 3, 6 and 7, those that ScanModeToOrientation
      // gives the codes 5 to 8; for them the two raster sizes change places.
      if ((d->parm->scanMode & 2) != 0) {
        dx = sSize;
        dy = fSize;
      }
      // The code is turned when raster and page differ in shape. With mode 13 (code 1), fSize
      // 3300, sSize 2550 and a 612 by 792 page, 3300 < 2550 is false and 612 < 792 is true, so
      // code 1 becomes 8, and since sSize < fSize, 8 becomes 6.
      if ((dx < dy) != (s->pageWidth < s->pageHeight)) {
        orientation = RotOrient90(orientation);
        rot = 90;
        if (sSize < fSize) {
          orientation = RotOrient180(orientation);
          rot = 270;
        }
      }
      if (CurrentSettings().debug > 0 && MessageStream(s) != nullptr) {
        IO::STREAM msg = MessageStream(s);
        IO::PutF(msg, R("Reflect  mx %g"), IO::int_(s->pageWidth));
        IO::PutF(msg, R(" my %g"), IO::int_(s->pageHeight));
        IO::PutF(msg, R(" f %g"), IO::int_(fSize));
        IO::PutF(msg, R(" s %g"), IO::int_(sSize));
        IO::PutF(msg, R(" dx %g"), IO::int_(dx));
        IO::PutF(msg, R(" dy %g"), IO::int_(dy));
        IO::PutF(msg, R(" rot %g"), IO::int_(rot));
        IO::PutRope(msg, R("\n"));
      }
    }
    // The length argument is worked out before the call, while the stream still stands at the end
    // of the coded data.
    SimpleTiffWriter::WriteTiffHeader(out, kTiffHeaderArea, IO::GetIndex(out) - kTiffHeaderArea, orientation, columns,
                                      lines, s->resolutionX, s->resolutionY, 2, 0, 4, 0);
  });
}

void WritePlaneBC(SaveFormState s, const char *suffix) {
  IO::STREAM out = OutputFile(s, MakeKey(s), suffix);
  CloseStream(out, [&] { FormPage::WritePage(out, s->target, nullptr, GetBox(s, true)); });
}

// ---- PostScript ----

void PutKeyAndDate(SaveFormState s, IO::STREAM out, ROPE key) {
  // These characters go out through PutRope because PutF would take the percent signs as formats.
  // The second one makes the rest of the line a PostScript comment.
  IO::PutRope(out, R("%!\n% "));
  IO::PutF(out, R("%g "), IO::atom(s->decomposerName));
  IO::PutRope(out, key);
  IO::PutF(out, R(" (%g)\n"), IO::time(s->openTime));
}

// Leaves the dictionary open after /PaintProc: the caller must write a procedure next and then the
// closing part, which WriteForm does with its tail.
void PutFormPrep(IO::STREAM out, ROPE key) {
  IO::PutRope(out, R("/"));
  IO::PutRope(out, key);
  IO::PutRope(out, R("\n<< /FormType 1"));
  IO::PutRope(out, R(" /Matrix [1 0 0 1 0 0 ]"));
  IO::PutRope(out, R(" /BBox [ 0 0 "));
  // A form's contents are clipped to its BBox, so the box is made far larger than a page.
  IO::PutF(out, R("%g "), IO::real(1000000.0f));
  IO::PutF(out, R("%g ]\n"), IO::real(1000000.0f));
  IO::PutRope(out, R("   /PaintProc "));
}

void WriteProcBC(SaveFormState s, IO::STREAM out, ROPE key) {
  IO::PutRope(out, R("{ "));
  switch (s->bitsIndex) {
    case 0:
      IO::PutF(out, R("(%g.or) 1 readpageform "), IO::rope(key));
      // FileSize gives -1 for a missing file, so the second plane is named only if the second pass
      // stored one. An allowWhitePlane entry in statusdict can switch it off; no entry counts as
      // true.
      if (!s->mask && FileSize(s, key, ".and.pg") > 0)
        IO::PutF(out,
                 R("statusdict /allowWhitePlane known { statusdict /allowWhitePlane get } { true } ifelse { (%g.and) "
                   "2 readpageform } if "),
                 IO::rope(key));
      break;
    case 1: IO::PutF(out, s->mask ? R("(%g.hc) 1 readpageform ") : R("(%g.hc) 0 readpageform "), IO::rope(key)); break;
    case 7: IO::PutF(out, s->mask ? R("(%g.bc) 1 readpageform ") : R("(%g.bc) 0 readpageform "), IO::rope(key)); break;
    default: break;
  }
  IO::PutRope(out, R(" } "));
}

void Line(IO::STREAM out, const char *text) { IO::PutRope(out, R(text)); }

void WriteProcG4(SaveFormState s, IO::STREAM out, ROPE path) {
  ImagerDevice::Device d = s->context != nullptr ? ImagerRaster::GetDevice(s->context) : nullptr;
  const INT F = G4Columns(s->sampleMap);
  const INT S = d != nullptr && d->parm != nullptr ? d->parm->sSize : s->sampleMap->box.max.s - s->sampleMap->box.min.s;
  // The columns beyond the page box, from rounding and from a box narrower than the raster. With
  // 2560 columns and a box from 0 to 2544, P is 16.
  const INT P = F + s->pageBox.min.f - s->pageBox.max.f;
  const REAL X = s->resolutionX, Y = s->resolutionY;
  // The closing "end restore" undoes the dictionary, the scale and the colours set in between, so
  // the form leaves the page's graphics state as it found it.
  Line(out, "{ save 16 dict begin\n");
  if (CurrentSettings().version == 2) {
    IO::PutF(out, R("/imF %g def\n"), IO::int_(F));
    IO::PutF(out, R("/imP %g def\n"), IO::int_(P));
    IO::PutF(out, R("/imS %g def\n"), IO::int_(S));
    Line(out, "/imFltS imF imS lt def\n");
    IO::PutF(out, R("/imResX %g def\n"), IO::real(X));
    IO::PutF(out, R("/imResY %g def\n"), IO::real(Y));
    Line(out, "/pgSize currentpagedevice /PageSize get def\n");
    Line(out, "72 imResX div 72 imResY div scale\n");
    // Worked out when the form is painted, from the page device of that moment. For a 612 by 792
    // page and a raster of 2560 by 3300 both tests are true, "ne" gives false, and the matrix is [
    // -1 0 0 1 imF 0 ].
    Line(out, "/imMat pgSize 0 get pgSize 1 get lt imFltS ne\n");
    Line(out, "{ [ 0 1 1 0 imP 0 ] }\n");
    Line(out, "{ imFltS { [ -1 0 0 1 imF 0 ] } { [ 1 0 0 -1 imP imS ] } ifelse }\n");
    Line(out, "ifelse def\n");
    Line(out, "/doPlane { /imKey exch def /imFile exch def\n");
    Line(out, "statusdict imKey known {statusdict imKey get} {true} ifelse {\n");
    // If the file cannot be opened, the error comes before the def, so imFile is still the name
    // string and the type test below leaves the plane out. The mark clears whatever the attempt
    // left on the stack.
    Line(out, "mark {imFile (r) file /imFile exch def} stopped cleartomark\n");
    Line(out, "imFile type /filetype eq {\n");
    // Skips the TIFF header. The offset must equal kTiffHeaderArea, where WritePlaneG4 starts the
    // coded data.
    Line(out, "imFile 300 setfileposition\n");
    Line(out, "imF imS true imMat imFile\n");
    Line(out, "<< /K -1 /Columns imF /Rows imS /BlackIs1 true >> /CCITTFaxDecode filter\n");
    Line(out, "imagemask\n");
    Line(out, "imFile closefile\n");
    Line(out, "} if } if } bind def\n");
  } else {
    const INT mode = d != nullptr && d->parm != nullptr ? d->parm->scanMode : 0;
    INT rot;
    switch (mode) {
      case 8: rot = 180; break;
      case 13: rot = 0; break;
      case 3: rot = 270; break;
      case 6: rot = 90; break;
      // Any other mode raises, and so does a missing device, which counts as mode 0. CloseStream
      // then closes the stream that was being written.
      default: ZM::Raise(RuntimeError::BoundsFault);
    }
    IO::PutF(out, R("/g4rows %g def\n"), IO::int_(S));
    IO::PutF(out, R("/g4rowsMid %g def\n"), IO::int_(S / 2));
    IO::PutF(out, R("/g4cols %g def\n"), IO::int_(F));
    IO::PutF(out, R("/g4colsMid %g def\n"), IO::int_(F / 2 + P));
    if (rot != 0) IO::PutF(out, R("/g4rot %g def\n"), IO::int_(rot));
    IO::PutF(out, R("/g4resX %g def\n"), IO::real(X));
    IO::PutF(out, R("/g4resY %g def\n"), IO::real(Y));
    Line(out, "/doPlane { /g4key exch def /g4file exch def \n");
    Line(out, "statusdict g4key known {statusdict g4key get} {true} ifelse {\n");
    Line(out, "mark {g4file (r) file /g4file exch def} stopped cleartomark \n");
    Line(out, "g4file type /filetype eq {\n");
    IO::PutF(out, R("g4file %g setfileposition\n"), IO::int_(kTiffHeaderArea));
    Line(out, "g4cols g4rows true [g4cols 0 0 g4rows neg g4colsMid g4rowsMid]\n");
    Line(out, "g4file << /K -1 /Columns g4cols /Rows g4rows /BlackIs1 true >> /CCITTFaxDecode filter imagemask\n");
    Line(out, "g4file closefile\n");
    Line(out, "} if } if } bind def\n");
    // Half the raster's size in points, 36 being half of 72: 3300 rows at 300 an inch give 396.
    // The image matrix puts the raster's middle at this origin, so the rotation turns it about its
    // centre.
    Line(out, "g4rows g4resY div 36.0 mul g4cols g4resX div 36.0 mul translate\n");
    if (rot != 0) Line(out, "g4rot rotate\n");
    Line(out, "g4cols g4resX div 72.0 mul g4rows g4resY div 72.0 mul scale\n");
  }
  // White is painted first and black last. Masks have no white plane.
  if (!s->mask) IO::PutF(out, R("1 setgray (%g.w.tif) /allowWhitePlane doPlane\n"), IO::rope(path));
  if (s->bitsIndex == 1) {
    Line(out, "1.0 0.0 0.0 setrgbcolor\n");
    // On two-bit devices the highlight takes the device's own colour but keeps just its hue, with
    // saturation and brightness set to full; elsewhere it stays red.
    Line(out,
         "rasterbitspersample 2 eq { statusdict /highlightcolor get exec setrgbcolor\n  currenthsbcolor pop pop 1.0 "
         "1.0 sethsbcolor } if\n");
    IO::PutF(out, R("(%g.h.tif) /allowHighlightPlane doPlane\n"), IO::rope(path));
  }
  IO::PutF(out, R("0 setgray (%g.b.tif) /allowBlackPlane doPlane\n"), IO::rope(path));
  Line(out, "end restore } ");
}

using ProcWriter = void (*)(SaveFormState, IO::STREAM, ROPE);

// Runs the same procedure writer twice, so the two files cannot differ in how they paint. The
// argument is the bare key for BC and the full path for G4.
void WriteForm(SaveFormState s, ProcWriter proc, ROPE procArg, const char *tail) {
  ROPE key = MakeKey(s);
  IO::STREAM ps = OutputFile(s, key, ".ps");
  CloseStream(ps, [&] {
    PutKeyAndDate(s, ps, key);
    proc(s, ps, procArg);
    IO::PutRope(ps, R("\n"));
  });
  IO::STREAM form = OutputFile(s, key, ".form.ps");
  CloseStream(form, [&] {
    PutKeyAndDate(s, form, key);
    PutFormPrep(form, key);
    proc(s, form, procArg);
    IO::PutRope(form, R(tail));
  });
  if (IO::STREAM msg = MessageStream(s)) IO::PutF(msg, R("Saved form %g\n"), IO::rope(key));
}

}  // namespace

// Pages are numbered from the start of the page range: with loPage 5, page 7 is index 3 and the
// key ends in ".p0003". DeleteForm builds the same names, so the two formats must stay alike.
ROPE MakeKey(SaveFormState s) {
  const INT index = s->loPage < 2 ? s->pageNumber : s->pageNumber + 1 - s->loPage;
  if (index <= 0) return s->formName;
  return IO::PutFR(R("%g.p%04g"), IO::rope(s->formName), IO::int_(index));
}

BOOL AnyVals(SaveFormState s, INT value) {
  SampleMap m = s->sampleMap;
  if (m == nullptr) return false;
  const Storage st = StorageOf(m);
  const INT bps = m->bitsPerSample;
  if (bps != 1 && bps != 2) return false;
  constexpr uint64_t kLow = 0x5555555555555555ull;
  auto any = [&](auto test) -> BOOL {
    int64_t i = 0;
    for (; i + 8 <= st.bytes; i += 8)
      if (test(Load64(st.base + i))) return true;
    if (i < st.bytes) {
      // The tail, padded with the bits of the page's last word as loaded.
      uint8_t tail[8];
      std::memcpy(tail, st.base + i, size_t(st.bytes - i));
      // Repeating the last byte adds no sample value that the tail lacks. Zeros here would make a
      // test for 0 succeed on a page that has none.
      for (int64_t k = st.bytes - i; k < 8; k++) tail[k] = tail[k - 1];
      return test(Load64(tail));
    }
    return false;
  };
  if (bps == 1) {
    if (value == 1) return any([](uint64_t w) { return w != 0; });
    // For one-bit samples any value but 1 is treated as a search for 0.
    return any([](uint64_t w) { return w != ~0ull; });
  }
  switch (value) {
    // Each pair is folded onto its low bit: 0 stays 0 and the other values give 1, so a missing
    // low bit means a sample of 0.
    case 0: return any([&](uint64_t w) { return ((w | (w >> 1)) & kLow) != kLow; });
    // For 1 and 2 a single bit of each pair is tested, so a sample of 3 counts too. The answer may
    // be true without the exact value, but it is not false when the value is there.
    case 1: return any([&](uint64_t w) { return (w & kLow) != 0; });
    case 2: return any([&](uint64_t w) { return (w & (kLow << 1)) != 0; });
    case 3: return any([&](uint64_t w) { return (w & (w >> 1) & kLow) != 0; });
    default: return false;
  }
}

// Gives the TIFF orientation code, 1 to 8, for a scan mode, and 0 for a mode not listed. The
// rotation tables below pass 0 through unchanged.
INT ScanModeToOrientation(INT scanMode) {
  switch (scanMode) {
    case 2: return 7;
    case 3: return 6;
    case 6: return 8;
    case 7: return 5;
    case 8: return 3;
    case 9: return 4;
    case 12: return 2;
    case 13: return 1;
    default: return 0;
  }
}

INT RotOrient90(INT code) {
  // Applied twice, this table gives RotOrient180: 1 goes to 8 and then 3. A change to one table
  // must keep that.
  static const INT t[9] = {0, 8, 5, 6, 7, 4, 1, 2, 3};
  return code >= 1 && code <= 8 ? t[code] : code;
}

INT RotOrient180(INT code) {
  static const INT t[9] = {0, 3, 4, 1, 2, 7, 8, 5, 6};
  return code >= 1 && code <= 8 ? t[code] : code;
}

void SavePageBC(SaveFormState s) {
  switch (s->bitsIndex) {
    case 0: {
      const BOOL first = s->pass == 0;
      const char *suffix = first ? ".or.pg" : ".and.pg";
      // A mask makes a single pass and would not reach the second plane, so one left under this
      // key by an earlier capture is removed here.
      if (first && s->mask) DeleteFile(s, MakeKey(s), ".and.pg");
      if (AnyVals(s, first ? 1 : 0)) WritePlaneBC(s, suffix);
      else DeleteFile(s, MakeKey(s), suffix);
      break;
    }
    case 1: WritePlaneBC(s, ".hc.pg"); break;
    case 7: WritePlaneBC(s, ".bc.pg"); break;
    default: break;
  }
}

// Null means the page may be stored. DoSavePage asks before each page is written, so that a raster
// too wide for the encoder ends in a message.
ROPE G4PlaneRefusal(SaveFormState s) {
  if (s->savePage != &SavePageG4 || s->sampleMap == nullptr) return nullptr;
  // The plane's line: the buffer's, padded to whole words (the page's own
  // line is not known here).
  const INT columns = G4Columns(s->sampleMap);
  if (columns <= INT(CCITTFaxCompress::kMaxWidth)) return nullptr;
  return IO::PutFR(R("page too wide for G4 (%g pixels a line, at most %g), form not saved"), IO::int_(columns),
                   IO::int_(INT(CCITTFaxCompress::kMaxWidth)));
}

void SavePageG4(SaveFormState s) {
  switch (s->bitsIndex) {
    case 0:
      if (s->pass == 0) WritePlaneG4(s, ".b.tif", 1, true);
      else WritePlaneG4(s, ".w.tif", 0, false);
      break;
    case 1:
      // At two bits one pass is enough, as each sample value has its own plane. The black plane is
      // stored even when blank; the other two only if AnyVals finds something.
      WritePlaneG4(s, ".b.tif", 2, true);
      WritePlaneG4(s, ".h.tif", 1, false);
      if (!s->mask) WritePlaneG4(s, ".w.tif", 0, false);
      break;
    default: break;
  }
}

void WriteFormBC(SaveFormState s) { WriteForm(s, &WriteProcBC, MakeKey(s), " >> /Form defineresource\n"); }

void WriteFormG4(SaveFormState s) {
  // The planes are opened by the PostScript "file" operator, so the full path goes into the
  // procedure.
  WriteForm(s, &WriteProcG4, FullName(s, MakeKey(s), nullptr), "   >> /Form defineresource\n");
}

// Must have run before the first two-bit plane is written; Start calls it before it registers the
// decomposers.
void StartFiles() {
  for (CARD v = 0; v < 3; v++) tab2to1[v] = Make2to1Tab(v);
}

}  // namespace SaveFormRegister
