#include "PSTestRoot.h"

#include "PSInterpreter.h"
#include "PSVM.h"
#include "RefText.h"

namespace PSTest {

using namespace PSTypes;
namespace PI = PSInterpreter;

namespace {
PSObject *Slots(CARD n) {
  return static_cast<PSObject *>(ZM_NewObject(sizeof(PSObject) * n, ZM::TypeOf<PSObject>()));
}
}  // namespace

Root BareRoot(RootSizes sizes, PSVM::VMrep vm) {
  Root root = ZM::New<RootRep>();
  root->instance = ZM::New<InstanceRep>();
  root->vm = vm;
  root->scratchText = RefText::New(1000);
  root->opItems = Slots(sizes.opStack);
  root->opLimit = sizes.opStack;
  root->dictItems = Slots(sizes.dictStack);
  root->dictLimit = sizes.dictStack;
  root->execItems = Slots(sizes.execStack);
  root->execLimit = sizes.execStack;
  root->execAux = ZM::NewUntraced<INT>(sizes.execStack);
  root->restoreLists = ZM::New<RestoreListsRep>();
  root->nameCache = PSVM::NEWnameCache(vm);
  root->version = 47.0f;
  SetJobPhase(root, 1);
  root->systemDict = PI::DictCreate(root, 320);
  root->userDict = PI::DictCreate(root, sizes.userDict);
  PI::Begin(root, root->systemDict);
  PI::Begin(root, root->userDict);
  return root;
}

std::string Chars(const PSObject &s) {
  return Length(s) == 0 ? std::string() : std::string(reinterpret_cast<const char *>(PI::StringBytes(s)), Length(s));
}

}  // namespace PSTest
