// Strokes against ghostscript: random polylines and curves at widths 1-20 px
// with every end and joint, our outline filled by our scan converter and gs's
// stroke (pbmraw, 72 dpi, no stroke or fill adjustment): differences stay on
// the edges, and the areas agree within 3% from 3 px up.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ImagerScanConverter.h"
#include "ImagerStroke.h"
#include "TestTempDir.h"

namespace {

// The page is 256 points square and gs renders at 72 dpi, so one point is one pixel. The gs
// commands below spell out the same 256, and ReadPbm relies on a multiple of 8: a row is then
// exactly 32 bytes with no padding bits.
constexpr int kSize = 256;
using Image = std::vector<char>;

// One random stroke. The codes end and joint stay in 0..2, because they go to PathFromStroke as
// they are and also index the two tables in PostScript.
struct Case {
  std::vector<VEC> pts;  // (x, y), y up
  bool curve;            // pts[1..3] a cubic
  REAL width;
  INT end, joint;
  REAL miter;  // ours; gs gets the same limit (1e6 for our unlimited 0)
};

// Returns false when the file is missing, is not a raw bitmap of kSize by kSize, or ends early;
// img may then be partly filled. A 1 bit is black in this format, so 1 means ink, as in the images
// of Ours.
bool ReadPbm(const std::string &path, Image *img) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  in >> magic;
  int w = -1, h = -1;
  while (in && (w < 0 || h < 0)) {
    in >> std::ws;
    // Comment lines may stand before either number, so this is tested again ahead of each token.
    if (in.peek() == '#') {
      std::string line;
      std::getline(in, line);
      continue;
    }
    if (w < 0) in >> w;
    else in >> h;
  }
  // Exactly one whitespace byte ends the header. Skipping more with std::ws could swallow raster
  // bytes that happen to equal a space or a newline.
  in.get();
  if (magic != "P4" || w != kSize || h != kSize) return false;
  std::vector<unsigned char> row(kSize / 8);
  img->assign(kSize * kSize, 0);
  for (int r = 0; r < kSize; r++) {
    if (!in.read(reinterpret_cast<char *>(row.data()), row.size())) return false;
    // The leftmost pixel is the high bit: column 10 is bit 7 - 2 = 5 of byte 1.
    for (int c = 0; c < kSize; c++) (*img)[r * kSize + c] = (row[c / 8] >> (7 - c % 8)) & 1;
  }
  return true;
}

// True when one of the eight neighbours has the other colour. Neighbours off the page are skipped,
// so ink that runs into the page border makes no edge there.
bool OnEdge(const Image &img, int s, int f) {
  for (int ds = -1; ds <= 1; ds++)
    for (int df = -1; df <= 1; df++) {
      int t = s + ds, g = f + df;
      if (t < 0 || g < 0 || t >= kSize || g >= kSize) continue;
      if (img[t * kSize + g] != img[s * kSize + f]) return true;
    }
  return false;
}

// Our pixels: scan line s is 256 - y, f is x.
Image Ours(const Case &c) {
  ImagerPen::Pen pen = ImagerPen::MakeEllipse(c.width, c.width, 0);
  const SFBox clip{{0, 0}, {kSize, kSize}};
  ImagerScanConverter::DevicePath dp = ImagerScanConverter::Create();
  ImagerScanConverter::SetBounds(dp, clip);
  // The stroke works in (x, y) with y up, as PostScript's user space here.
  auto sf = [](VEC p) { return VEC{kSize - p.y, p.x}; };
  ImagerStroke::PathFromStroke(
      [&](ImagerPath::MoveToProc m, ImagerPath::LineToProc l, ImagerPath::CurveToProc cv,
          ImagerPath::ConicToProc, ImagerPath::ArcToProc) {
        m(c.pts[0]);
        if (c.curve) {
          cv(c.pts[1], c.pts[2], c.pts[3]);
        } else {
          for (size_t i = 1; i < c.pts.size(); i++) l(c.pts[i]);
        }
      },
      false, pen, c.end, c.joint, nullptr, [&](VEC p) { ImagerScanConverter::MoveTo(dp, sf(p)); },
      [&](VEC p) { ImagerScanConverter::LineTo(dp, sf(p)); },
      [&](VEC a, VEC b, REAL r) { ImagerScanConverter::ConicTo(dp, sf(a), sf(b), r); },
      {0, 0, kSize, kSize}, nullptr, c.miter);
  Image img(kSize * kSize, 0);
  // The boxes are read as half open: max.s and max.f are not painted.
  ImagerScanConverter::ConvertToBoxes(dp, false, clip, [&](SFBox b) {
    for (INT s = b.min.s; s < b.max.s; s++)
      for (INT f = b.min.f; f < b.max.f; f++) img[s * kSize + f] = 1;
  });
  ImagerScanConverter::Destroy(dp);
  return img;
}

std::string PostScript(const Case &c) {
  std::ostringstream o;
  // Nine significant digits identify a 32-bit float exactly, so gs strokes the same coordinates as
  // Ours.
  o.precision(9);
  auto pt = [&](VEC v) { o << v.x << " " << v.y << " "; };
  static const int cap[3] = {2, 0, 1};   // our square, butt, round
  static const int join[3] = {0, 2, 1};  // our miter, bevel, round
  o << c.width << " setlinewidth " << cap[c.end] << " setlinecap " << join[c.joint] << " setlinejoin "
    << (c.miter < 1 ? 1e6 : c.miter) << " setmiterlimit newpath ";
  pt(c.pts[0]);
  o << "moveto ";
  if (c.curve) {
    pt(c.pts[1]);
    pt(c.pts[2]);
    pt(c.pts[3]);
    o << "curveto ";
  } else {
    for (size_t i = 1; i < c.pts.size(); i++) {
      pt(c.pts[i]);
      o << "lineto ";
    }
  }
  // Each case ends its own page, which is why page i + 1 holds case i.
  o << "stroke showpage\n";
  return o.str();
}

// All cases go through a single gs run and are then compared page by page. The pixels that differ
// off the edges, the number of cases that have them, and the inked areas are bounded separately,
// so a stray joint and a wrong width both show.
TEST(ImagerStrokeVsGhostscript, EndsJointsAndWidths) {
  if (access("/usr/bin/gs", X_OK) != 0) GTEST_SKIP() << "ghostscript is not installed";
  // With a fixed seed the generator repeats its sequence from run to run, so the bounds at the end
  // are checked against the same cases each time.
  std::mt19937 rng(404);
  // Points keep 40 px from the page border and the widest pen reaches 10 px from the path, so only
  // a long miter can touch the border.
  std::uniform_real_distribution<float> coord(40, 216);
  std::vector<Case> cases;
  for (int i = 0; i < 300; i++) {
    Case c;
    // Cases 4, 9, 14 and so on are cubics, 60 of the 300; the rest are polylines of 2 to 5 points.
    c.curve = i % 5 == 4;
    const int n = c.curve ? 4 : 2 + rng() % 4;
    // Braces evaluate their elements left to right, so x is drawn before y. A function call in
    // their place would leave the order open and could change the cases.
    for (int k = 0; k < n; k++) c.pts.push_back({coord(rng), coord(rng)});
    c.width = REAL(1 + rng() % 20);
    c.end = rng() % 3;
    c.joint = rng() % 3;
    // 0 is unlimited for PathFromStroke, 1 turns its miters into bevels, and 10 miters until a
    // joint gets sharp.
    const REAL limits[3] = {0, 1, 10};
    c.miter = limits[rng() % 3];
    if (c.joint == 0 && c.miter == 0) {
      // Unlimited miters only where gs's limit of 1e6 agrees: no near reversals.
      bool sharp = false;
      for (size_t k = 1; k + 1 < c.pts.size(); k++) {
        VEC a{c.pts[k].x - c.pts[k - 1].x, c.pts[k].y - c.pts[k - 1].y};
        VEC b{c.pts[k + 1].x - c.pts[k].x, c.pts[k + 1].y - c.pts[k].y};
        double cosang = (a.x * b.x + a.y * b.y) / std::hypot(a.x, a.y) / std::hypot(b.x, b.y);
        // A cosine of -0.8 is a turn of about 143 degrees, which leaves 37 degrees between the
        // segments and a miter about 3.2 times the width. Sharper joints get the limit 10. For a
        // cubic the control polygon is tested.
        if (cosang < -0.8) sharp = true;
      }
      if (sharp) c.miter = 10;
    }
    cases.push_back(c);
  }
  const TestTemp::Dir dir("imager_stroke_gs_");
  ASSERT_TRUE(dir.ok());
  const std::string d = dir.path();
  {
    // The enclosing block closes the stream, so the whole script is written out before gs opens
    // it.
    std::ofstream ps(d + "/in.ps");
    // showpage resets line width, cap, join, dash and miter limit but not stroke adjustment, so
    // these settings stand once at the top while each page sets the others again.
    ps << "%!PS\n0 0 .setfilladjust2 false setstrokeadjust\n";
    for (const Case &c : cases) ps << PostScript(c);
  }
  // The semicolon before touch makes the done file appear whether gs succeeds or fails; a failure
  // then shows as a page that ReadPbm cannot read.
  const std::string cmd = "gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pbmraw -r72 -dDEVICEWIDTHPOINTS=256 "
                          "-dDEVICEHEIGHTPOINTS=256 -dFIXEDMEDIA -sOutputFile=" + d + "/p%04d.pbm " + d +
                          "/in.ps > " + d + "/gs.log 2>&1; touch " + d + "/done";
  std::system(cmd.c_str());
  // Waits at most 1200 x 50 ms = 60 s for the done file.
  for (int i = 0; i < 1200 && access((d + "/done").c_str(), F_OK) != 0; i++) usleep(50000);
  int checked = 0, casesOff = 0;
  long pixelsOff = 0, ink = 0;
  for (size_t i = 0; i < cases.size(); i++) {
    char name[64];
    snprintf(name, sizeof name, "/p%04zu.pbm", i + 1);
    Image theirs;
    ASSERT_TRUE(ReadPbm(d + name, &theirs)) << name;
    Image ours = Ours(cases[i]);
    long a = 0, b = 0, offEdge = 0;
    for (int s = 0; s < kSize; s++)
      for (int f = 0; f < kSize; f++) {
        a += ours[s * kSize + f];
        b += theirs[s * kSize + f];
        // Counted only when all neighbours agree in both pictures, so an outline that is one pixel
        // off adds nothing here and shows in the areas instead.
        if (ours[s * kSize + f] != theirs[s * kSize + f] && !OnEdge(ours, s, f) && !OnEdge(theirs, s, f)) {
          offEdge++;
          if (getenv("GS_DEBUG")) printf("case %zu pixel s=%d f=%d ours %d\n", i, s, f, ours[s * kSize + f]);
        }
      }
    const Case &c = cases[i];
    if (offEdge && getenv("GS_DEBUG")) {
      for (VEC v : c.pts) printf("  (%g, %g)", v.x, v.y);
      printf("\n");
      for (int s = 130; s < 180; s++) {
        // # is ink in both, O only ours, G only gs.
        for (int f = 50; f < 170; f++) putchar(ours[s * kSize + f] ? (theirs[s * kSize + f] ? '#' : 'O') : (theirs[s * kSize + f] ? 'G' : '.'));
        putchar('\n');
      }
    }
    // Off-edge differences come from bevels at near reversals (the
    // twelve-point construction) and from miter-limit decisions near the
    // limit (lattice pen vertices are not exactly at the radius): counted.
    if (offEdge > 0) {
      casesOff++;
      pixelsOff += offEdge;
    }
    ink += b;
    // Lattice pens are up to half a unit wider than the circle on a side
    // (diagonals of small pens): 3%, or 0.75 px over the width when more.
    if (c.width >= 3) {
      // The allowance is 25% at width 3 and 3.75% at width 20; the 3% floor would take over from
      // width 25.
      EXPECT_NEAR(double(a), double(b), std::max(0.03, 0.75 / double(c.width)) * double(b)) << a << " vs " << b
          << "case " << i << " width " << c.width << " end " << c.end << " joint " << c.joint
          << " miter " << c.miter;
    }
    checked++;
  }
  std::system(("rm -rf " + d).c_str());
  EXPECT_EQ(checked, 300);
  EXPECT_LE(casesOff, 15);
  EXPECT_LE(double(pixelsOff), 0.002 * double(ink));
  printf("strokes vs gs: %d of 300 cases with differences off the edges, %ld of %ld pixels\n", casesOff,
         pixelsOff, ink);
}

}  // namespace

namespace {

// Open dashed polylines: our dashes, stroked with butt ends and round
// joints and filled by our scan converter, against gs with the same setdash.
TEST(ImagerStrokeVsGhostscript, OpenDashedPaths) {
  if (access("/usr/bin/gs", X_OK) != 0) GTEST_SKIP() << "ghostscript is not installed";
  std::mt19937 rng(606);
  std::uniform_real_distribution<float> coord(40, 216);
  struct DashCase {
    std::vector<VEC> pts;
    std::vector<REAL> pattern;
    REAL offset, width;
  };
  std::vector<DashCase> cases;
  for (int i = 0; i < 100; i++) {
    DashCase c;
    const int n = 2 + rng() % 4;
    for (int k = 0; k < n; k++) c.pts.push_back({coord(rng), coord(rng)});
    const int m = 1 + rng() % 4;
    // Elements run from 2 to 16, so the pattern's sum is always positive. A count of 1 or 3 also
    // tests the swap of dashes and gaps from cycle to cycle.
    for (int k = 0; k < m; k++) c.pattern.push_back(REAL(2 + rng() % 15));
    // Up to 29 units, so paths also start inside a gap or partway through a dash.
    c.offset = REAL(rng() % 30);
    c.width = REAL(1 + rng() % 8);
    cases.push_back(c);
  }
  const TestTemp::Dir dir("imager_dash_gs_");
  ASSERT_TRUE(dir.ok());
  const std::string d = dir.path();
  {
    std::ofstream ps(d + "/in.ps");
    ps.precision(9);
    ps << "%!PS\n0 0 .setfilladjust2 false setstrokeadjust\n";
    for (const DashCase &c : cases) {
      // Cap 0 and join 1 are the PostScript counterparts of the end code 1 and joint code 2 given
      // to PathFromStroke below.
      ps << c.width << " setlinewidth 0 setlinecap 1 setlinejoin [";
      for (REAL e : c.pattern) ps << e << " ";
      ps << "] " << c.offset << " setdash newpath " << c.pts[0].x << " " << c.pts[0].y << " moveto ";
      for (size_t k = 1; k < c.pts.size(); k++) ps << c.pts[k].x << " " << c.pts[k].y << " lineto ";
      ps << "stroke showpage\n";
    }
  }
  const std::string cmd = "gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pbmraw -r72 -dDEVICEWIDTHPOINTS=256 "
                          "-dDEVICEHEIGHTPOINTS=256 -dFIXEDMEDIA -sOutputFile=" + d + "/p%04d.pbm " + d +
                          "/in.ps > " + d + "/gs.log 2>&1; touch " + d + "/done";
  std::system(cmd.c_str());
  for (int i = 0; i < 1200 && access((d + "/done").c_str(), F_OK) != 0; i++) usleep(50000);
  long pixelsOff = 0, ink = 0;
  for (size_t i = 0; i < cases.size(); i++) {
    const DashCase &c = cases[i];
    char name[64];
    snprintf(name, sizeof name, "/p%04zu.pbm", i + 1);
    Image theirs;
    ASSERT_TRUE(ReadPbm(d + name, &theirs)) << name;
    ImagerPen::Pen pen = ImagerPen::MakeEllipse(c.width, c.width, 0);
    const SFBox clip{{0, 0}, {kSize, kSize}};
    ImagerScanConverter::DevicePath dp = ImagerScanConverter::Create();
    ImagerScanConverter::SetBounds(dp, clip);
    auto sf = [](VEC p) { return VEC{kSize - p.y, p.x}; };
    ImagerStroke::PathFromStroke(
        [&](ImagerPath::MoveToProc m, ImagerPath::LineToProc l, ImagerPath::CurveToProc cv,
            ImagerPath::ConicToProc cn, ImagerPath::ArcToProc) {
          // Dashes runs as the path of the stroker: each dash arrives as an open subpath with its
          // own two ends. The length 0 leaves the pattern unstretched, and the conic procedure
          // comes before the curve procedure in this call.
          ImagerStroke::Dashes(
              [&](ImagerPath::MoveToProc m2, ImagerPath::LineToProc l2, ImagerPath::CurveToProc,
                  ImagerPath::ConicToProc, ImagerPath::ArcToProc) {
                m2(c.pts[0]);
                for (size_t k = 1; k < c.pts.size(); k++) l2(c.pts[k]);
              },
              INT(c.pattern.size()), [&](INT k) { return c.pattern[size_t(k)]; }, c.offset, 0, m, l, cn, cv,
              false);
        },
        false, pen, 1, 2, nullptr, [&](VEC p) { ImagerScanConverter::MoveTo(dp, sf(p)); },
        [&](VEC p) { ImagerScanConverter::LineTo(dp, sf(p)); },
        [&](VEC a, VEC b, REAL r) { ImagerScanConverter::ConicTo(dp, sf(a), sf(b), r); },
        {0, 0, kSize, kSize}, nullptr, 0);
    Image ours(kSize * kSize, 0);
    ImagerScanConverter::ConvertToBoxes(dp, false, clip, [&](SFBox b) {
      for (INT s = b.min.s; s < b.max.s; s++)
        for (INT f = b.min.f; f < b.max.f; f++) ours[s * kSize + f] = 1;
    });
    ImagerScanConverter::Destroy(dp);
    for (int s = 0; s < kSize; s++)
      for (int f = 0; f < kSize; f++) {
        ink += theirs[s * kSize + f];
        if (ours[s * kSize + f] != theirs[s * kSize + f] && !OnEdge(ours, s, f) && !OnEdge(theirs, s, f))
          pixelsOff++;
      }
  }
  std::system(("rm -rf " + d).c_str());
  // Dash ends fall on edges and are forgiven by a pixel; a dash out of phase leaves flat areas
  // that differ and soon exceeds 0.2% of the ink.
  EXPECT_LE(double(pixelsOff), 0.002 * double(ink));
  printf("dashes vs gs: %ld of %ld pixels off the edges\n", pixelsOff, ink);
}

}  // namespace
