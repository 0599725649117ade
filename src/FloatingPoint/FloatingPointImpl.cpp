// The floating-point state: one word that stays 0.
#include "FloatingPointCommon.h"

CARD FloatingPointPrivate::state = 0;

CARD FloatingPointPrivate::SetState(CARD) { return state; }

namespace FloatingPointCommon {

CARD SupportedExceptionErrors() { return FloatingPointPrivate::state != 0 ? 0x38 : 0; }
CARD SupportedStickyFlags() { return 0; }
CARD GetStickyFlags() { return 0; }
CARD SetStickyFlags(CARD) { return 0; }

}  // namespace FloatingPointCommon
