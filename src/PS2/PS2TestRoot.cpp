#include "PS2TestRoot.h"

#include "PS2Graphics.h"
#include "PS2Interpreter.h"
#include "RefText.h"

namespace PS2Test {

using namespace PS2Types;

namespace {
PS2Object *Slots(CARD n) {
  return static_cast<PS2Object *>(ZM_NewObject(sizeof(PS2Object) * n, ZM::TypeOf<PS2Object>()));
}
}  // namespace

PS2Root BareRoot(RootSizes sizes, PS2VM::VMrep vm) {
  PS2Root root = ZM::New<PS2RootRep>();
  root->shared = ZM::New<PS2RootSharedRep>();
  for (CARD &l : root->shared->cacheLimit) l = 2000;
  root->vm = vm;
  root->scratchText = RefText::New(256);
  root->opStack = Slots(sizes.opStack);
  root->opStackSize = sizes.opStack;
  root->dictStack = Slots(sizes.dictStack);
  root->dictStackSize = sizes.dictStack;
  root->execStack = Slots(sizes.execStack + 1);
  root->execStackSize = sizes.execStack;
  root->execAux = ZM::NewUntraced<INT>(sizes.execStack + 1);
  for (CARD &w : root->vmModes) w = 0xAAAAAAAAu;
  root->gh = PS2Graphics::CreateNullHandle();
  root->maskCache = root->gh->maskCache;
  root->version = 2015.0f;
  return root;
}

}  // namespace PS2Test
