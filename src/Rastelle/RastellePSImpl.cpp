// PostScript page files: the header, one page of images, the trailer.

#include "RastellePS.h"
#include "RastellePageWriter.h"

#include <algorithm>
#include <cmath>

#include "Atom.h"
#include "IO.h"
#include "ImagerColor.h"
#include "ImagerSys.h"
#include "PFS.h"
#include "PXIO.h"
#include "Prop.h"
#include "RastelleColor.h"
#include "Rope.h"

namespace RastelleMain {

namespace {

using ImagerPixel::PixelMap;
using ImagerSample::SampleMap;
using RastelleUtils::PixelFormat;

ROPE R(const char *s) { return Rope::FromCString(s); }
// The text goes out as it stands, without format codes, so "%%EndSetup" here keeps both its
// percent signs. In a PutF format a percent sign has to be doubled: "%%%%Page:" gives "%%Page:".
void Put(IO::STREAM s, const char *text) { IO::PutRope(s, R(text)); }

// The media of the last page set-up written.
struct PageSetupRep {
  // Zero and NIL mean "not given", the same values PageSetup starts from, so a fresh record
  // differs only from media that say something.
  INT width = 0, height = 0;  // mm
  ROPE type = nullptr, color = nullptr;
  INT weight = 0;
  static constexpr const char *kTypeString = "RastelleMain.PageSetupRep";
};

// Only the width of the result is used, so each side of a sheet is converted by a call of its own.
// At 72 dots an inch a pixel is a point: 210 mm come to about 595.
INT PointsOfMM(INT mm) { return RastelleUtils::CvtToPixels(REAL(mm), 0.0f, 72.0f).width; }

// NIL is replaced before the comparison, so Equal gets a rope on both sides and two media
// properties that are both missing count as the same.
BOOL SameText(ROPE a, ROPE b) { return Rope::Equal(a != nullptr ? a : R(""), b != nullptr ? b : R(""), false); }

// Sets present when the key has a value at all, even one that is no rope (the result is then NIL),
// and never clears it. PageSetup can therefore pass one flag through several calls and learn
// whether any of them found something.
ROPE RopeProp(const WriterJobRep &job, const char *key, BOOL &present) {
  REF v = Prop::Get(job.jobProperties, Atom::MakeAtom(R(key)));
  if (v == nullptr) return nullptr;
  present = true;
  return Rope::IsRope(v) ? static_cast<ROPE>(v) : nullptr;
}

// A number as PostScript wants it: whole values without a fraction.
IO::Value Num(REAL v) {
  // The bound keeps the conversion to INT in range: as a float the constant rounds up to
  // 2147483648, and the strict comparison leaves that value out. So 612.0 is written as 612, while
  // 595.2, infinities and NaN go out as reals.
  if (v == std::floor(v) && std::fabs(v) < 2147483647.0f) return IO::int_(INT(v));
  return IO::real(v);
}

// A missing value or one of another type counts as 0, which PageSetup treats as "not given".
INT IntOf(REF v) { return v != nullptr && ZM::IsType<INT>(v) ? *static_cast<INT *>(v) : 0; }

// Writes a setpagedevice only when the media or the plex differ from what the last one said, as
// remembered in ps, so a run of pages on the same paper gets one request in front of its first
// page.
void PageSetup(const WriterJobRep &job, PSOutputRep &ps) {
  IO::STREAM s = ps.stream;
  BOOL present = false;
  INT width = 0, height = 0, weight = 0;
  REF size = Prop::Get(job.jobProperties, Atom::MakeAtom(R("PageSize")));
  if (size != nullptr) {
    present = true;
    if (ZM::IsType<List::Cell>(size)) {
      // The property is a list of width and height in millimetres. A list of one element leaves
      // the height 0, and then no /PageSize is written below.
      auto *l = static_cast<List::LIST>(size);
      width = IntOf(l->first);
      if (l->rest != nullptr) height = IntOf(l->rest->first);
    }
  }
  ROPE type = RopeProp(job, "MediaType", present);
  ROPE color = RopeProp(job, "MediaColor", present);
  REF w = Prop::Get(job.jobProperties, Atom::MakeAtom(R("MediaWeight")));
  if (w != nullptr) {
    present = true;
    weight = IntOf(w);
    if (weight < 0) weight = 0;
  }
  // A job with none of the four media properties gets no set-up at all, and what was remembered
  // stays as it is.
  if (!present) return;
  if (ps.lastPageSetup == nullptr || !ZM::IsType<PageSetupRep>(ps.lastPageSetup))
    ps.lastPageSetup = ZM::New<PageSetupRep>();
  auto *last = static_cast<PageSetupRep *>(ps.lastPageSetup);
  // Plex codes outside 1 to 3 ask for nothing. Of the valid ones, 1 gives Duplex and Tumble false,
  // 2 Duplex alone, and 3 both.
  const BOOL plexChanged = job.plex >= 1 && job.plex <= 3 && job.plex != ps.lastPlexWritten;
  const BOOL mediaChanged = width != last->width || height != last->height || !SameText(type, last->type) ||
                            !SameText(color, last->color) || weight != last->weight;
  if (!plexChanged && !mediaChanged) return;
  Put(s, "<<");
  if (mediaChanged) {
    if (width != 0 && height != 0) {
      IO::PutF(s, R(" /PageSize [%g"), IO::int_(PointsOfMM(width)));
      IO::PutF(s, R(" %g]"), IO::int_(PointsOfMM(height)));
    }
    IO::PutF(s, R(" /MediaType (%g)"), IO::rope(type));
    IO::PutF(s, R(" /MediaColor (%g)"), IO::rope(color));
    IO::PutF(s, R(" /MediaWeight %g"), IO::int_(weight));
    // What is remembered is what the job asked for, even if a zero side kept /PageSize out.
    // Without this the same media would be requested again on every page.
    last->width = width;
    last->height = height;
    last->type = type;
    last->color = color;
    last->weight = weight;
  }
  if (plexChanged) {
    IO::PutF(s, R(" /Duplex %g"), IO::rope(R(job.plex == 2 || job.plex == 3 ? "true" : "false")));
    IO::PutF(s, R(" /Tumble %g"), IO::rope(R(job.plex == 3 ? "true" : "false")));
    ps.lastPlexWritten = job.plex;
  }
  Put(s, " >> setpagedevice\n");
}

// The ink set for the output goes before the job's own colour. The palette in InitPS and the
// highlight plane in WritePS both ask here, so the two kinds of page agree.
ImagerColor::Color HighlightOut(const WriterJobRep &job, const PSOutputRep &ps) {
  return ps.highlightOutputColor != nullptr ? ps.highlightOutputColor : job.highlightColor;
}

// The matrix takes the unit square of the page to image samples. Width and Height are left as
// PostScript names, looked up in the image dictionary when the file runs. Code 13 is the usual
// page, lines left to right and from the top down; 9 runs from the bottom up; 2, 3, 6 and 7 have
// their lines running up or down the page. Only the low four bits count, and other codes give
// nullptr, which WritePS turns into BadScanMode.
const char *ImageMatrix(CARD scanMode) {
  switch (scanMode & 0xFu) {
    case 2: return "0 Height neg Width 0 0 Height";
    case 3: return "0 Height neg Width neg 0 Width Height";
    case 6: return "0 Height Width 0 0 0";
    case 7: return "0 Height Width neg 0 Width 0";
    case 8: return "Width neg 0 0 Height Width 0";
    case 9: return "Width 0 0 Height 0 0";
    case 12: return "Width neg 0 0 Height neg Width Height";
    case 13: return "Width 0 0 Height neg 0 Height";
    default: return nullptr;
  }
}

}  // namespace

void InitPS(const WriterJobRep &job, PSOutputRep &ps) {
  IO::STREAM s = ps.stream;
  if (ps.eps) {
    Put(s, "%!EPS\n");
  } else {
    Put(s, "%!PS-Adobe-3.0\n");
    Put(s, "%%Pages: (atend)\n");
    Put(s, "%%DocumentData: Binary\n");
    if (ps.includeMedia) {
      INT i = 1;
      for (List::LIST l = job.media; l != nullptr; l = l->rest, i++) {
        auto *m = static_cast<RastelleUtils::Medium>(l->first);
        RastelleUtils::SizePixels pt = RastelleUtils::CvtToPixels(REAL(m->width), REAL(m->height), 72.0f);
        // Only the first medium gets the keyword; the others follow on "%%+" continuation lines,
        // as the document structuring conventions want it.
        Put(s, i == 1 ? "%%DocumentMedia: " : "%%+ ");
        IO::PutF(s, R("media%g"), IO::int_(i));
        IO::PutF(s, R(" %g"), IO::int_(pt.width));
        IO::PutF(s, R(" %g"), IO::int_(pt.height));
        IO::PutF(s, R(" %g"), IO::card(m->weight));
        IO::PutF(s, R(" (%g)"), IO::rope(m->color));
        IO::PutF(s, R(" (%g)"), IO::rope(m->type));
        Put(s, "\n");
      }
    }
    Put(s, "%%EndComments\n");
    Put(s, "%%BeginSetup\n");
  }
  if (job.highlightColor != nullptr && job.gray) {
    const CARD e = RastelleUtils::ColortoRGB8(HighlightOut(job, ps));
    static const char hex[] = "0123456789abcdef";
    Put(s, "/spaceHC8 [/Indexed /DeviceRGB 255 <\n");
    // Each entry takes a blank and six hex digits, seven characters, and one more is kept for the
    // closing zero.
    char line[256 * 7 + 1];
    char *q = line;
    for (CARD index = 0; index < 256; index++) {
      // The colour sits in the upper 24 bits of the result, so the shift leaves six hex digits,
      // written from the highest down: 0xFF8000 becomes " ff8000".
      const CARD v = RastelleUtils::IndextoRGB8(index, e) >> 8;
      *q++ = ' ';
      for (INT d = 5; d >= 0; d--) *q++ = hex[(v >> (4 * d)) & 15u];
    }
    *q = 0;
    Put(s, line);
    Put(s, " >] def\n");
  }
  // Reads on in the file until four percent signs have come in a row, or the file ends. Each image
  // calls it once it is painted or has failed, to skip what is left of its data; WritePS puts the
  // signs after the data. Any other byte sets the count back to 0.
  Put(s, "/findPercs {\n");
  Put(s, "  /perc (%) 0 get def\n");
  Put(s, "  /percs 0 def\n");
  Put(s, "  { currentfile read\n");
  Put(s, "     {perc eq { /percs percs 1 add def percs 4 eq { exit } if } { /percs 0 def } ifelse }\n");
  Put(s, "     {exit} ifelse } loop\n");
  Put(s, "  } bind def\n");
  if (!ps.eps) Put(s, "%%EndSetup\n");
}

ROPE CheckPS(const PSOutputRep &ps, PixelMap pm, PixelFormat format, INT fastPixels) {
  // Raw data and deeper samples do not go through the G4 coder, so its limit on the line width
  // does not apply to them.
  if (ps.raw || RastelleUtils::BitsPerSampleOf(format) != 1) return nullptr;
  for (INT k = 0; k < pm->samplesPerPixel && k < 2; k++) {
    // Padding beyond fastPixels does not count, as PagePart cuts it off before the page is coded.
    // FitsPS passes the page's width for that; PagePS has already clipped its maps and leaves the
    // default.
    const INT w = std::min(pm->layers[k]->box.max.f - pm->layers[k]->box.min.f, fastPixels);
    if (w > RastelleUtils::kMaxG4Width)
      return IO::PutFR(R("page too wide for G4 (%g pixels a line, at most %g)"), IO::int_(w),
                       IO::int_(RastelleUtils::kMaxG4Width));
  }
  return nullptr;
}

void WritePS(const WriterJobRep &job, PSOutputRep &ps, PixelMap pm, PixelFormat format, INT page,
             RastelleUtils::Resolution res) {
  IO::STREAM s = ps.stream;
  const CARD kind0 = RastelleUtils::ColorKindOf(format);
  // One-bit pages of several maps (highlight planes, four-colour
  // separations) are one mask each, in its own ink.
  const INT planes = RastelleUtils::BitsPerSampleOf(format) == 1 ? pm->samplesPerPixel : 1;
  const BOOL indexed = kind0 == RastelleUtils::kHighlight && pm->samplesPerPixel == 1;
  // With -rgbOut the data of a CMYK contone page go out as RGB (three bytes
  // a pixel), and the image says so.
  const BOOL cmykAsRGB = kind0 == RastelleUtils::kCMYK && ps.rgbOut && planes == 1 && pm->samplesPerPixel == 4;
  const char *matrix = ImageMatrix(job.scanMode);
  // Raised before the first byte of the page goes out, so a bad code leaves no half-written page
  // in the file.
  if (matrix == nullptr) ZM::Raise(BadScanMode);
  if (!ps.eps) IO::PutF(s, R("%%%%Page: %g %g\n"), IO::int_(page), IO::int_(page));
  if (!ps.eps && ps.includeMedia) PageSetup(job, ps);
  // Planes are painted from the last to the first, so on a highlight page the colour goes down
  // first and the black plane 0 over it.
  for (INT plane = planes - 1; plane >= 0; plane--) {
    SampleMap map = pm->layers[plane];
    // S counts the lines (slow direction) and F the samples in a line (fast direction). They
    // become Height and Width of the image whatever way the page is turned; only the matrix and
    // the scale know about the scan mode.
    const INT S = map->box.max.s - map->box.min.s, F = map->box.max.f - map->box.min.f;
    const INT B = map->bitsPerSample, L = map->bitsPerLine;
    if (res.x == res.y) IO::PutF(s, R("%% res = %g\n"), Num(res.x));
    else IO::PutF(s, R("%% res = [%g, %g]\n"), Num(res.x), Num(res.y));
    IO::PutF(s, R("%% bps = %g\n"), IO::int_(B));
    IO::PutF(s, R("%% bpl = %g\n"), IO::int_(L));
    IO::PutF(s, R("%% size = [s: %g, f: %g]\n"), IO::int_(S), IO::int_(F));
    // The interpreter reads the whole procedure up to its closing brace before exec runs it. Only
    // then does the image read from currentfile, which by that time stands at the data behind
    // "exec".
    Put(s, "{ gsave mark\n");
    // An indexed page is imaged in the palette space, which takes no colour:
    // a "0 setgray" after it would set DeviceGray again, and the indices
    // would print as gray levels (white, index 0, as black).
    if (indexed) Put(s, "spaceHC8 setcolorspace\n");
    else switch (kind0) {
      case RastelleUtils::kMonochrome: Put(s, "0 setgray\n"); break;
      case RastelleUtils::kHighlight:
        if (plane == planes - 1) {
          if (ps.highlightOutputAuto) {
            Put(s,
                "statusdict /highlightcolor known { statusdict /highlightcolor get exec setrgbcolor "
                "currenthsbcolor pop pop 1.0 1.0 sethsbcolor } {1 0 0 setrgbcolor} ifelse\n");
          } else {
            ImagerColor::RGB rgb{0, 0, 0};
            if (ImagerColor::Color c = HighlightOut(job, ps))
              rgb = ImagerColor::RGBFromColor(ImagerColor::NarrowToOpConstantColor(c));
            IO::PutF(s, R("%4.3f "), IO::real(rgb.r));
            IO::PutF(s, R("%4.3f "), IO::real(rgb.g));
            IO::PutF(s, R("%4.3f "), IO::real(rgb.b));
            Put(s, "setrgbcolor\n");
          }
        } else {
          Put(s, "0 0 0 setrgbcolor\n");
        }
        break;
      // For a mask the operator sets the ink; for {image} it matters because it selects the colour
      // space, and with it how many components a pixel has: three here, four after setcmykcolor.
      case RastelleUtils::kRGB: Put(s, "0 0 0 setrgbcolor\n"); break;
      default:
        if (cmykAsRGB) {
          Put(s, "0 0 0 setrgbcolor\n");
        } else if (planes == 4) {
          // Each separation in its own colorant, overprinting the others.
          static const char *const inks[4] = {"/Cyan /DeviceCMYK {0 0 0}", "/Magenta /DeviceCMYK {0 exch 0 0}",
                                              "/Yellow /DeviceCMYK {0 0 3 -1 roll 0}",
                                              "/Black /DeviceCMYK {0 0 0 4 -1 roll}"};
          // The tint procedures put the one ink value in its place among C, M, Y and K: for
          // yellow, t becomes 0 0 t 0. The index is the plane number, so the maps have to come in
          // the order C, M, Y, K, which PagePS sees to with CMYKOrder. The overprint setting ends
          // with the grestore.
          Put(s, "[/Separation ");
          Put(s, inks[plane]);
          Put(s, "] setcolorspace 1 setcolor true setoverprint\n");
        } else {
          Put(s, "0 0 0 0 setcmykcolor\n");
        }
        break;
    }
    Put(s, "<< /ImageType 1\n");
    IO::PutF(s, R("  /Width %g\n"), IO::int_(F));
    IO::PutF(s, R("  /Height %g\n"), IO::int_(S));
    IO::PutF(s, R("  /BitsPerComponent %g\n"), IO::int_(B));
    // Uncompressed one-bit data keep 1 for black, where the G4 filter gives
    // 0 for black (BlackIs1 false): the mask paints the black samples of both.
    if (indexed) Put(s, "  /Decode [0 255]\n");
    else if (pm->samplesPerPixel == 3 || cmykAsRGB) Put(s, "  /Decode [0 1 0 1 0 1]\n");
    else if (pm->samplesPerPixel == 4 && B > 1) Put(s, "  /Decode [0 1 0 1 0 1 0 1]\n");
    else if (B == 1 && !ps.raw) Put(s, "  /Decode [0 1]\n");
    else Put(s, "  /Decode [1 0]\n");
    Put(s, "  /DataSource currentfile ");
    if (!ps.raw) {
      if (B == 1)
        IO::PutF(s, R("<</K -1 /Columns %g /Rows %g /BlackIs1 false /EndOfBlock true>> /CCITTFaxDecode filter"),
                 IO::int_(F), IO::int_(S));
      else
        Put(s, "/RunLengthDecode filter");
    }
    // The empty matrix only fills the entry. The real one is defined after begin has put the
    // dictionary on the stack, since its Width and Height are looked up there.
    Put(s, "\n  /ImageMatrix []\n>> dup begin /ImageMatrix [");
    Put(s, matrix);
    Put(s, "] def\n");
    REAL w, h;
    // In codes 2, 3, 6 and 7 the lines run up or down the page, so the number of lines gives the
    // page's width. With 2550 lines of 3300 samples at 300 dots an inch the page is 612 by 792
    // points, just as 3300 lines of 2550 samples are in code 13.
    if ((job.scanMode & 3u) >= 2) {
      w = REAL(S) * 72.0f / res.x;
      h = REAL(F) * 72.0f / res.y;
    } else {
      w = REAL(F) * 72.0f / res.x;
      h = REAL(S) * 72.0f / res.y;
    }
    IO::PutF(s, R("%g %g scale\n"), Num(w), Num(h));
    // A mask paints only the black samples and leaves the rest of the page alone, which is what
    // lets several planes lie over each other.
    Put(s, B == 1 ? "{imagemask}" : "{image}");
    // An error in the image is caught by stopped, and cleartomark drops whatever it left on the
    // stack. The end takes the dictionary off again, and findPercs then brings the file past the
    // data, so the next image or page still starts in the right place.
    Put(s, " stopped cleartomark end findPercs grestore } exec\n");
    if (B == 1) {
      if (ps.raw) RastelleUtils::WriteRawData(map, s);
      else RastelleUtils::WriteG4DataColumns(map, s, nullptr, F);
    } else {
      // The samples of an indexed page are already indices into spaceHC8, so they are handed on as
      // plain one-component data of the same depth, and the palette makes the colours at the
      // printer.
      const PixelFormat written =
          indexed ? RastelleUtils::MakePixelFormat(RastelleUtils::kMonochrome, RastelleUtils::SamplesPerPixelOf(format),
                                                   RastelleUtils::BitsPerSampleOf(format))
                  : format;
      RastelleUtils::WriteGrayData(pm, written, s, res, RastelleUtils::MakeTiffFlags(ps.raw, ps.rgbOut),
                                   {job.highlightRGB[0], job.highlightRGB[1], job.highlightRGB[2]});
      plane = 0;  // the whole pixel map went out as one image
    }
    // Eight signs are written where findPercs stops after four: the other four begin a PostScript
    // comment that runs to the end of the line.
    Put(s, "\n%%%%%%%%\n\n");
  }
  if (!ps.eps) Put(s, "showpage\n\n");
  // Counted last, so a page that broke off with an error is not in the number ClosePS writes in
  // the trailer.
  ps.pagesWritten++;
}

ROPE ClosePS(PSOutputRep &ps) {
  IO::STREAM file = ps.stream;
  if (file == nullptr) return nullptr;
  // Cleared before anything can fail, so a second ClosePS or a later AbandonPS finds no stream and
  // does nothing.
  ps.stream = nullptr;
  const INT pages = ps.pagesWritten;
  ps.pagesWritten = 0;
  // Closes the file as given up unless it is dismissed, which happens only after the trailer and
  // the ordinary Close have gone through without a file error.
  ZM::Cleanup closing([&] { IO::Close(file, true); });
  ROPE why = RastelleUtils::FileErrors([&] {
    if (pages > 0 && !ps.eps) IO::PutF(file, R("%%%%Pages: %g\n%%%%EOF\n"), IO::int_(pages));
    IO::Close(file);
  });
  if (why == nullptr) closing.Dismiss();
  return why;
}

void AbandonPS(PSOutputRep &ps) {
  IO::STREAM file = ps.stream;
  // Once the header is out the file is no longer this function's business, and ClosePS has to end
  // it.
  if (file == nullptr || !ps.headerPending) return;
  ps.stream = nullptr;
  ps.pagesWritten = 0;
  RastelleUtils::FileErrors([&] { IO::Close(file, true); });
}

namespace {

// The map without the padding of its lines: the image is the page, scaled
// to the page's own size.  The page's top left corner is the device's: when
// the fast direction runs up the page or leftwards (scan modes with bit 0
// clear), the page ends at the line's end and the padding comes first.
PixelMap PagePart(const WriterPage &page, CARD scanMode) {
  PixelMap pm = page.map;
  const BOOL atEnd = (scanMode & 1u) == 0;
  SampleMap l[4] = {};
  BOOL clipped = false;
  for (INT k = 0; k < pm->samplesPerPixel && k < 4; k++) {
    SampleMap m = pm->layers[k];
    // The cut assumes maps that start at (0, 0); a pixel map with any other origin goes back as it
    // came.
    if (m->box.min.s != 0 || m->box.min.f != 0) return pm;
    // With lines of 2560 samples for a page of 2550, code 12 skips the first 10 and keeps 10 to
    // 2560, while code 13 keeps 0 to 2550.
    const INT padding = atEnd && m->box.max.f > page.fastPixels ? m->box.max.f - page.fastPixels : 0;
    const SFBox box{{0, padding}, {page.slowPixels, padding + page.fastPixels}};
    clipped = clipped || m->box.max.s > box.max.s || m->box.max.f > box.max.f || padding != 0;
    // The part is moved back to the origin, so a map that lost samples in front starts at 0 again
    // like the others.
    l[k] = ImagerSample::ZeroOrigin(ImagerSample::Clip(m, box));
  }
  // When no map had anything to cut, the page's own pixel map is used and no new one is made.
  return clipped ? ImagerPixel::MakePixelMap(l[0], l[1], l[2], l[3]) : pm;
}

ROPE PagePS(const WriterJobRep &job, PSOutputRep &ps, const WriterPage &page) {
  // The work is done on a copy of the page record, so the caller's page keeps its own map.
  WriterPage part = page;
  part.map = PagePart(page, job.scanMode);
  PixelMap pm = CMYKOrder(part);
  // Checked before the header is written: a first page refused here leaves headerPending set, and
  // the file can still be given up without replacing an old one.
  if (ROPE m = CheckPS(ps, pm, page.format)) return IO::PutFR(R("** Error, PS write, %g\n"), IO::rope(m));
  ROPE why = RastelleUtils::FileErrors([&] {
    // The header waits for the first page that can be written. The flag is cleared only after
    // InitPS has returned, so a file error in the header leaves it pending.
    if (ps.headerPending) {
      InitPS(job, ps);
      ps.headerPending = false;
    }
    WritePS(job, ps, pm, page.format, page.number, page.resolution);
  });
  return why != nullptr ? IO::PutFR(R("** Error, PS write, %g\n"), IO::rope(why)) : nullptr;
}

// A page whose lines the output cannot code is refused before the buffers
// are made (the page's part of each map, as PagePS writes it).
ROPE FitsPS(const WriterJobRep &, const PSOutputRep &ps, const WriterPage &page) {
  ROPE m = CheckPS(ps, page.map, page.format, page.fastPixels);
  return m != nullptr ? IO::PutFR(R("** Error, PS write, %g\n"), IO::rope(m)) : nullptr;
}

ROPE ClosePSWriter(const WriterJobRep &, PSOutputRep &ps, WriterEnd end) {
  // A document that failed before its first page went out leaves no file
  // (an old one stays as it was), not an empty one.
  if (end == kWriterDocumentFailed && ps.headerPending) {
    AbandonPS(ps);
    return nullptr;
  }
  ROPE why = ClosePS(ps);
  return why != nullptr ? IO::PutFR(R("** Error, PS write, %g\n"), IO::rope(why)) : nullptr;
}

BOOL WantsPS(const WriterJobRep &, const PSOutputRep &ps) { return ps.stream != nullptr; }
// Another output takes the document: the file is given up unwritten (an
// old one stays as it was).
ROPE DropPS(const WriterJobRep &, PSOutputRep &ps) {
  // The name is returned only for a file that was given up. NIL means there was no file, or that
  // it held pages and was closed with its trailer.
  if (ps.stream == nullptr) return nullptr;
  if (!ps.headerPending) {
    (void)ClosePS(ps);  // a file that holds pages is ended whole
    return nullptr;
  }
  AbandonPS(ps);
  return ps.name;
}

}  // namespace

void RegisterPSWriter() {
  // Each slot is bound to the ps member of OutputsRep, so all five functions work on the same
  // PSOutputRep and see each other's headerPending and stream.
  RegisterPageWriter(
      CreatePageWriter({.page = OwnSlot<&OutputsRep::ps, &PagePS>,
                        .close = OwnSlot<&OutputsRep::ps, &ClosePSWriter>,
                        .wants = OwnSlot<&OutputsRep::ps, &WantsPS>,
                        .drop = OwnSlot<&OutputsRep::ps, &DropPS>,
                        .fits = OwnSlot<&OutputsRep::ps, &FitsPS>,
                        .name = "PostScript",
                        .endsWithDocument = true}));
}

}  // namespace RastelleMain
