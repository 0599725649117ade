// The colour tests' page: an instance with the language core whose graphics
// handle, for the length of a body, is a raster-class handle over a small
// 8-bit contone page (1 gray, 3 RGB or 4 CMYK layers), PostScript device
// space in points with y down; running PostScript text on it; reading its
// layers back.
#pragma once

#include <string>

#include "ImagerPixel.h"
#include "PS2Graphics.h"
#include "PS2Types.h"

namespace PS2ColorTest {

using PS2Graphics::GraphicsHandle;
using PS2Types::PS2Root;

struct Page {
  PS2Root root;
  GraphicsHandle h;
  ImagerPixel::PixelMap pixels;
  // The sample of layer under the point (x, y) of the default user space
  // (points; the page's scan lines run along x).
  INT At(int layer, INT x, INT y) const;
};

// The instance (made once per process, with the colour operators registered)
// bound to a fresh page of w x h points for the body.
void OnPage(int layers, Rope::ProcRef<void(const Page &page)> body, INT w = 40, INT h = 40, REAL dpi = 72);
inline void OnPage(int layers, Rope::ProcRef<void(PS2Root root, GraphicsHandle h)> body) {
  OnPage(layers, [&](const Page &p) { body(p.root, p.h); });
}
// Runs text on the instance; the name of the error that stopped it, or "".
std::string Run(PS2Root root, const std::string &text);
// The operand stack as one line (PS2TestCanon's form), and cleared.
std::string Stack(PS2Root root);
// The PostScript error code a body raised, -1 for none.
INT ErrorOf(Rope::ProcRef<void()> body);

}  // namespace PS2ColorTest
