// The scan converter against ghostscript: random polygons (both rules) and
// curved paths are filled by both at 72 dpi with fill adjustment 0; nearly
// every pixel must agree, and every difference must lie on an edge of both
// images.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ImagerScanConverter.h"
#include "TestTempDir.h"

namespace {

using namespace ImagerScanConverter;

// Clip box, page and image share this size. The gs command line spells out 256 by itself and must
// change with it; ReadPbm also needs a multiple of 8, so that rows have no padding bits.
constexpr int kSize = 256;

struct Shape {
  // (s, f) points; kind per point: 0 move, 1 line, 2 first control of a curve.
  std::vector<VEC> pts;
  // Runs parallel to pts. The two points after a 2 carry a 3, which no loop reads, since each
  // takes all three points at once and skips ahead.
  std::vector<int> kinds;
  bool odd;
};

using Image = std::vector<char>;

Image Ours(const Shape &sh) {
  const SFBox clip{{0, 0}, {kSize, kSize}};
  DevicePath p = Create();
  SetBounds(p, clip);
  for (size_t i = 0; i < sh.pts.size(); i++) {
    if (sh.kinds[i] == 0) MoveTo(p, sh.pts[i]);
    else if (sh.kinds[i] == 1) LineTo(p, sh.pts[i]);
    else {
      CurveTo(p, sh.pts[i], sh.pts[i + 1], sh.pts[i + 2]);
      i += 2;
    }
  }
  Image img(kSize * kSize, 0);
  // Boxes are half-open and lie within the clip box, so the index stays inside img.
  ConvertToBoxes(p, sh.odd, clip, [&](SFBox b) {
    for (INT s = b.min.s; s < b.max.s; s++)
      for (INT f = b.min.f; f < b.max.f; f++) img[s * kSize + f] = 1;
  });
  Destroy(p);
  return img;
}

// Device (s, f) is PostScript (f, 256 - s) at 72 dpi.
std::string PostScript(const Shape &sh) {
  std::ostringstream o;
  // Nine significant digits tell any two 32-bit floats apart; the default six would write
  // 255.99609375 as 255.996 and move the corner.
  o.precision(9);
  // f runs along x, and s is turned over because PostScript's y grows upwards: (10, 20) is written
  // as 20 246.
  auto pt = [&](VEC v) { o << v.y << " " << (kSize - v.x) << " "; };
  o << "newpath\n";
  for (size_t i = 0; i < sh.pts.size(); i++) {
    if (sh.kinds[i] == 2) {
      pt(sh.pts[i]);
      pt(sh.pts[i + 1]);
      pt(sh.pts[i + 2]);
      o << "curveto\n";
      i += 2;
      continue;
    }
    pt(sh.pts[i]);
    o << (sh.kinds[i] == 0 ? "moveto\n" : "lineto\n");
  }
  // Each shape ends its own page, so page numbers follow the order of the shapes. Both fill
  // operators close an open trajectory, as the converter does when it finishes a path.
  o << (sh.odd ? "eofill" : "fill") << " showpage\n";
  return o.str();
}

bool ReadPbm(const std::string &path, Image *img) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string magic;
  in >> magic;
  int w = -1, h = -1;
  // -1 marks a size not yet read. Comment lines may stand between the header's fields, and a
  // failed read ends the loop.
  while (in && (w < 0 || h < 0)) {
    in >> std::ws;
    if (in.peek() == '#') {
      std::string line;
      std::getline(in, line);
      continue;
    }
    if (w < 0) in >> w;
    else in >> h;
  }
  // Exactly one whitespace byte separates the height from the pixels; leaving it would shift the
  // image by eight pixels.
  in.get();
  if (magic != "P4" || w != kSize || h != kSize) return false;
  std::vector<unsigned char> row(kSize / 8);
  img->assign(kSize * kSize, 0);
  for (int r = 0; r < kSize; r++) {
    if (!in.read(reinterpret_cast<char *>(row.data()), row.size())) return false;
    // Eight pixels to a byte, leftmost in the highest bit: column 10 is bit 5 of byte 1. A 1 is
    // black, that is, painted.
    for (int c = 0; c < kSize; c++) (*img)[r * kSize + c] = (row[c / 8] >> (7 - c % 8)) & 1;
  }
  return true;
}

// The outline as fine line pieces (curves sampled densely).
std::vector<std::pair<VEC, VEC>> Outline(const Shape &sh) {
  std::vector<std::pair<VEC, VEC>> segs;
  VEC start{}, cur{};
  for (size_t i = 0; i < sh.pts.size(); i++) {
    if (sh.kinds[i] == 0) {
      // A move closes the trajectory before it with a line back to its start, as filling does; the
      // last one is closed after the loop.
      if (i > 0) segs.push_back({cur, start});
      start = cur = sh.pts[i];
    } else if (sh.kinds[i] == 1) {
      segs.push_back({cur, sh.pts[i]});
      cur = sh.pts[i];
    } else {
      VEC a = cur, b = sh.pts[i], c = sh.pts[i + 1], e = sh.pts[i + 2];
      // Points of the cubic at 256 equal steps of t. At k = 256, m is 0, so the last piece ends on
      // the curve's end point.
      for (int k = 1; k <= 256; k++) {
        double t = k / 256.0, m = 1 - t;
        VEC q{REAL(m * m * m * a.x + 3 * m * m * t * b.x + 3 * m * t * t * c.x + t * t * t * e.x),
              REAL(m * m * m * a.y + 3 * m * m * t * b.y + 3 * m * t * t * c.y + t * t * t * e.y)};
        segs.push_back({cur, q});
        cur = q;
      }
      cur = e;
      i += 2;
    }
  }
  segs.push_back({cur, start});
  return segs;
}

// The pixel centre lies within one pixel of the outline.
bool NearOutline(const std::vector<std::pair<VEC, VEC>> &segs, int s, int f) {
  const double px = s + 0.5, py = f + 0.5;
  for (const auto &sg : segs) {
    double ax = sg.first.x, ay = sg.first.y, bx = sg.second.x, by = sg.second.y;
    double dx = bx - ax, dy = by - ay, len = dx * dx + dy * dy;
    // The nearest point of the piece, as a fraction of its length; len is the squared length. A
    // piece of no length counts as its start point, which avoids dividing by zero.
    double t = len > 0 ? ((px - ax) * dx + (py - ay) * dy) / len : 0;
    // Without the clamp the distance would be to the endless line through the piece.
    t = std::max(0.0, std::min(1.0, t));
    double ex = ax + t * dx - px, ey = ay + t * dy - py;
    if (ex * ex + ey * ey <= 1.0) return true;
  }
  return false;
}

// True when one of the up to eight neighbours has another value. Neighbours beyond the image are
// skipped, so its border alone is no edge.
bool OnEdge(const Image &img, int s, int f) {
  for (int ds = -1; ds <= 1; ds++)
    for (int df = -1; df <= 1; df++) {
      int t = s + ds, g = f + df;
      if (t < 0 || g < 0 || t >= kSize || g >= kSize) continue;
      if (img[t * kSize + g] != img[s * kSize + f]) return true;
    }
  return false;
}

TEST(ImagerScanConverterVsGhostscript, PolygonsAndCurves) {
  if (std::system("command -v gs > /dev/null 2>&1") != 0 && access("/usr/bin/gs", X_OK) != 0)
    GTEST_SKIP() << "ghostscript is not installed";
  std::mt19937 rng(77);
  std::vector<Shape> shapes;
  for (int i = 0; i < 500; i++) {
    Shape sh;
    const int n = 3 + rng() % 10;
    for (int k = 0; k < n; k++) {
      // Multiples of 1/256 from 0 to 256 inclusive, which a float holds exactly, so corners may
      // fall on the border or on pixel centres.
      sh.pts.push_back({REAL(rng() % (256 * 256 + 1)) / 256.0f, REAL(rng() % (256 * 256 + 1)) / 256.0f});
      sh.kinds.push_back(k == 0 ? 0 : 1);
    }
    // The same polygon is filled under both rules, which makes 1000 shapes of the 500 outlines.
    for (bool odd : {false, true}) {
      sh.odd = odd;
      shapes.push_back(sh);
    }
  }
  // A cubic stays within the hull of its control points, so these paths keep clear of the clip
  // box.
  std::uniform_real_distribution<float> u(8.0f, 248.0f);
  for (int i = 0; i < 200; i++) {
    Shape sh;
    sh.odd = i % 2;
    sh.pts.push_back({u(rng), u(rng)});
    sh.kinds.push_back(0);
    const int n = 1 + rng() % 4;
    for (int k = 0; k < n; k++) {
      for (int j = 0; j < 3; j++) {
        sh.pts.push_back({u(rng), u(rng)});
        sh.kinds.push_back(j == 0 ? 2 : 3);
      }
      if (rng() % 2) {
        sh.pts.push_back({u(rng), u(rng)});
        sh.kinds.push_back(1);
      }
    }
    shapes.push_back(sh);
  }
  const TestTemp::Dir dir("imager_gs_");
  ASSERT_TRUE(dir.ok());
  const std::string d = dir.path();
  {
    std::ofstream ps(d + "/in.ps");
    ps << "%!PS\n0 0 .setfilladjust2\n";
    for (const Shape &sh : shapes) ps << PostScript(sh);
  }
  // The exit status is not reliable inside the thread world: a marker file
  // appears once gs has finished.
  const std::string cmd = "gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pbmraw -r72 -dDEVICEWIDTHPOINTS=256 "
                          "-dDEVICEHEIGHTPOINTS=256 -dFIXEDMEDIA -sOutputFile=" + d + "/p%04d.pbm " + d +
                          "/in.ps > " + d + "/gs.log 2>&1; touch " + d + "/done";
  // The marker is made whether or not gs succeeded, so it only says that gs has ended; a missing
  // or short page shows up in ReadPbm.
  std::system(cmd.c_str());
  // Waits at most 1200 times 50 ms, one minute, and then goes on to the reading, which fails if
  // pages are missing.
  for (int i = 0; i < 1200 && access((d + "/done").c_str(), F_OK) != 0; i++) usleep(50000);
  long total = 0, differ = 0, offEdge = 0;
  for (size_t i = 0; i < shapes.size(); i++) {
    char name[64];
    // gs numbers pages from 1, so shape 0 is p0001.pbm. The 1200 pages fit the four digits.
    snprintf(name, sizeof name, "/p%04zu.pbm", i + 1);
    Image theirs;
    ASSERT_TRUE(ReadPbm(d + name, &theirs)) << name;
    Image ours = Ours(shapes[i]);
    for (int s = 0; s < kSize; s++)
      for (int f = 0; f < kSize; f++) {
        total++;
        if (ours[s * kSize + f] == theirs[s * kSize + f]) continue;
        differ++;
        // On an edge of both images, or (thin slivers and cusps, where one
        // image has no edge left) within a pixel of the true outline.
        if ((!OnEdge(ours, s, f) || !OnEdge(theirs, s, f)) && !NearOutline(Outline(shapes[i]), s, f)) {
          offEdge++;
          if (getenv("GS_DEBUG")) printf("shape %zu pixel %d,%d ours %d edge %d/%d\n", i, s, f, ours[s * kSize + f], OnEdge(ours, s, f), OnEdge(theirs, s, f));
        }
      }
  }
  std::system(("rm -rf " + d).c_str());
  // 1200 images of 65536 pixels are 78,643,200 in all, so up to 393,216 may differ. The next check
  // allows none of them away from an edge or outline.
  EXPECT_LE(double(differ), 0.005 * double(total)) << differ << " of " << total;
  EXPECT_EQ(offEdge, 0);
  printf("scan converter vs gs: %ld of %ld pixels differ\n", differ, total);
}

}  // namespace
