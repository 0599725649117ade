// The process colour mathematics, called through an interface record so that
// a replacement bound to it takes over (the colour module both exports and
// imports it).
#pragma once

#include "ImagerColor.h"
#include "List.h"
#include "ZMInterfaces.h"

// signalNames: a LIST of ConstantColor, one per sample.
#define ZM_SLOTS_ImagerTestProbe(P)                                                                 \
  P(DoApplyProcess, void(REAL sZero, REAL sMax, ImagerColor::SignalType signalType,                \
                         List::LIST signalNames, ImagerColor::PixelProc pixelIn,                     \
                         ImagerColor::ColorSpace colorSpace, ImagerColor::ColorPoint out))
ZM_INTERFACE(ImagerTestProbe, ZM_SLOTS_ImagerTestProbe)
