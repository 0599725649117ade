// REF literals: the text, rope and atom literals of a module are made once,
// at install, from counted strings held in the module.  A registry maps a
// literal's type to the creator that turns the bytes into the value.  The
// packages of a type register its creator in their run steps (ropes and REF
// TEXT: ConvertUnsafeImpl; atoms: AtomImpl).
#pragma once

#include "MorvaTypes.h"
#include "RuntimeError.h"
#include "SafeStorage.h"

namespace RegisterRefLiteral {

// A literal of a type without a creator.
struct ErrorArgs {
  ZM_TypeIndex type;
  const ZM_CountedString *literal;
};
inline ZM::ErrorOf<ErrorArgs> Error{"RegisterRefLiteral.Error"};

// A creator turns the literal's bytes (NIL allowed) into the value.
typedef REF (*Creator)(const ZM_CountedString *literal);

void RegisterType(Creator creator, ZM_TypeIndex type);
REF Create(ZM_TypeIndex type, const ZM_CountedString *literal);

}  // namespace RegisterRefLiteral

// The entries install steps call.
REF ZM_GetRefLiteral(ZM_TypeIndex type, const ZM_CountedString *literal);
void ZM_RegisterRefLiteralCreator(RegisterRefLiteral::Creator creator, ZM_TypeIndex type);

extern "C" void ZM_install_RegisterRefLiteralImpl();
extern "C" void ZM_run_RegisterRefLiteralImpl();
