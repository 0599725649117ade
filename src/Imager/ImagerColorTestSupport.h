// Helpers of the colour tests: ropes and atoms from C strings, a catch
// phrase that records which error a body raised, a pixel map's samples and
// the registered translation accelerators by name, and a guard that gives
// the accelerator list back.
#pragma once

#include <string>
#include <vector>

#include "ImagerColor.h"
#include "ImagerColorPrivate.h"
#include "ImagerColorTranslateWorks.h"
#include "ImagerError.h"
#include "ImagerPixel.h"
#include "ImagerSample.h"
#include "RuntimeError.h"

namespace ImagerColorTest {

inline ROPE R(const char *s) { return Rope::FromCString(s); }
inline Atom::ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }
inline std::string S(ROPE r) {
  std::string s;
  for (INT i = 0; i < Rope::Size(r); i++) s += Rope::Fetch(r, i);
  return s;
}

struct Caught {
  bool imagerError = false;
  bool bounds = false;
  bool unnamed = false;
  bool arithmetic = false;
  bool narrow = false;
  INT code = -1;
  std::string explanation;
  Atom::PropList props = nullptr;
};

inline Caught Try(Rope::ProcRef<void()> body) {
  Caught c;
  ZM::Catch([&] { body(); },
            [&](const ZM::Raised &r) {
              if (const ImagerError::ErrorDesc *d = r.ArgsOf(ImagerError::Error)) {
                c.imagerError = true;
                c.code = INT(d->code);
                c.explanation = S(d->explanation);
                c.props = d->props;
                return ZM::UnwindWith(1);
              }
              if (r.Is(RuntimeError::BoundsFault)) {
                c.bounds = true;
                return ZM::UnwindWith(1);
              }
              if (r.Is(RuntimeError::UnnamedError)) {
                c.unnamed = true;
                return ZM::UnwindWith(1);
              }
              if (r.Is(RuntimeError::NarrowFault)) {
                c.narrow = true;
                return ZM::UnwindWith(1);
              }
              if (r.Is(RuntimeError::ArithmeticFault)) {
                c.arithmetic = true;
                return ZM::UnwindWith(1);
              }
              return ZM::Reject();
            });
  return c;
}

// Every sample of the map, layer by layer, each layer in (s, f) order.
inline std::vector<CARD> Samples(ImagerPixel::PixelMap map) {
  std::vector<CARD> v;
  for (INT i = 0; i < map->samplesPerPixel; i++)
    for (INT s = map->box.min.s; s < map->box.max.s; s++)
      for (INT f = map->box.min.f; f < map->box.max.f; f++)
        v.push_back(ImagerSample::Get(map->layers[i], SFVec{s, f}));
  return v;
}

// The registered accelerator of that name, or nullptr.
inline ImagerColorTranslateWorks::Accelerator FindAccelerator(const char *name) {
  for (ImagerColorTranslateWorks::AcceleratorList l = ImagerColorTranslateWorks::GetAccelerators(); l != nullptr;
       l = l->rest)
    if (S(static_cast<ROPE>(l->first->name)) == name) return l->first;
  return nullptr;
}

// The accelerator list is the process's: a test that unregisters or adds
// routes would leave them so for the tests after it.  A test that holds one
// of these (on its stack, where the collector sees the list) gets the list
// back at its end.
struct KeepAccelerators {
  ImagerColorTranslateWorks::AcceleratorList kept = ImagerColorTranslateWorks::GetAccelerators();
  ~KeepAccelerators() {
    ImagerColorTranslateWorks::UnregisterAccelerators();
    for (ImagerColorTranslateWorks::AcceleratorList l = kept; l != nullptr; l = l->rest)
      ImagerColorTranslateWorks::RegisterAccelerator(l->first);
  }
};

}  // namespace ImagerColorTest
