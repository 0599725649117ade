// A null graphics handle that keeps a current and a root font, for tests of
// the font machinery (ScanString, composite fonts) without a raster class.
#pragma once

#include "PS2Graphics.h"
#include "PS2Types.h"
#include "SafeStorage.h"

namespace PS2Test {

struct TestGraphics {
  static void SetFont(PS2Graphics::GraphicsHandleRep *h, PS2Types::PS2Object font, BOOL root) {
    h->state->currentFont = font;
    if (root) h->state->rootFont = font;
  }
  static PS2Types::PS2Object CurrentFont(PS2Graphics::GraphicsHandleRep *h) { return h->state->currentFont; }
  static WORD CurrentFontExtra(PS2Graphics::GraphicsHandleRep *h) { return h->state->fontExtra; }
  static PS2Graphics::GraphicsHandle Make() {
    PS2Graphics::GraphicsHandle h = PS2Graphics::CreateNullHandle();
    auto *k = ZM::New<PS2Graphics::GClassRep>();
    *k = *h->klass;
    k->SetFont = &SetFont;
    k->CurrentFont = &CurrentFont;
    k->CurrentFontExtra = &CurrentFontExtra;
    h->klass = k;
    return h;
  }
};

}  // namespace PS2Test
