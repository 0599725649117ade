// The colour tests' page (PS2ColorTestPage.h).

#include "PS2ColorTestPage.h"

#include "Atom.h"
#include "Imager.h"
#include "ImagerContone.h"
#include "ImagerSample.h"
#include "List.h"
#include "PS2ImagingContextConvert.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "PS2TestCanon.h"
#include "PS2TestRoot.h"

namespace PS2ColorTest {

using namespace PS2Prelude;

// Layers are numbered in the order in which OnPage names them, so Black is layer 3 on a CMYK page
// and layer 0 on a page of one layer.
INT Page::At(int layer, INT x, INT y) const {
  return static_cast<INT>(ImagerSample::Get(pixels->layers[layer], {x, y}));
}

namespace {
// Made by the first OnPage and kept for the process. Only its graphics handle is put back after a
// body, so definitions that a body makes can still be there for the next one.
PS2Root shared = nullptr;
REF A(const char *n) { return reinterpret_cast<REF>(Atom::MakeAtom(Rope::FromCString(n))); }
}  // namespace

// Builds the pixel map and its contone context, then runs the body inside the callback that
// supplies the graphics handle.
void OnPage(int layers, Rope::ProcRef<void(const Page &page)> body, INT w, INT h, REAL dpi) {
  if (shared == nullptr) shared = PS2Test::LanguageRoot();
  List::LIST names = layers == 4   ? List::Cons(A("Cyan"), List::Cons(A("Magenta"), List::Cons(A("Yellow"),
                                                                                  List::Cons(A("Black"), nullptr))))
                     : layers == 3 ? List::Cons(A("Red"), List::Cons(A("Green"), List::Cons(A("Blue"), nullptr)))
                                   : List::Cons(A("Black"), nullptr);
  SFBox box{{0, 0}, {h, w}};
  // The function gives every layer the same top sample, 255, which makes them 8-bit.
  ImagerPixel::PixelMap pm = ImagerPixel::NewPixelMap(layers, box, [](INT) -> CARD { return 255; });
  // Red, Green and Blue are light, so a blank page is 255 in all three.
  if (layers == 3)
    for (int k = 0; k < 3; k++) ImagerSample::Fill(pm->layers[k], box, 255);
  Imager::Context c = ImagerContone::Create({h, w}, 13, {dpi, dpi}, true, false, nullptr, true, nullptr);
  pm->propList = Atom::PutPropOnList(pm->propList, Atom::MakeAtom(Rope::FromCString("nonK")), ZM::New<BOOL>(false));
  ImagerContone::SetOutputBuffer(c, pm, names);
  PS2Root root = shared;
  PS2Graphics::GraphicsHandle saved = root->gh;
  // Registered before the handle is replaced, so that the old one returns even when the body
  // raises an error.
  ZM::Cleanup back([&] { root->gh = saved; });
  PS2ImagingContextConvert::WithPSGraphicsForImager(
      c,
      [&](PS2Graphics::GraphicsHandle g) {
        root->gh = g;
        body(Page{root, g, pm});
      },
      {nullptr, nullptr});
}

// The text becomes an executable string, so running it scans and executes it as a program.
std::string Run(PS2Root root, const std::string &text) {
  PS2Object prog = PS2Interpreter::CvX(
      PS2Interpreter::StringCreateFromChars(root, text.data(), static_cast<CARD>(text.size())));
  if (PS2Test::RunStopped(root, prog)) return PS2Test::LastErrorName(root);
  return "";
}

std::string Stack(PS2Root root) {
  std::string out;
  // From the bottom of the stack to the top, with a space between elements.
  for (CARD i = 0; i < root->opCount; i++) out += (i == 0 ? "" : " ") + PS2Test::Canon(root->opStack[i]);
  root->opCount = 0;
  return out;
}

INT ErrorOf(Rope::ProcRef<void()> body) { return PS2Test::ErrorOf([&] { body(); }); }

}  // namespace PS2ColorTest
