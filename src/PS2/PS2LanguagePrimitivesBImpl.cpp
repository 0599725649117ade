// The resource, parameter and VM operators: defineresource and the other
// resource operators (which find the category's implementation dictionary
// and run its procedure), the font and encoding shorthands, the system, user
// and device parameter operators, setvmthreshold, vmreclaim and
// serialnumber.

#include <cstring>

#include "PS2Interpreter.h"
#include "PS2OperandHelpers.h"
#include "PS2Prelude.h"
#include "PS2Private.h"
#include "RefText.h"
#include "SafeStorage.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PS2LanguagePrimitivesB {

using namespace PS2Prelude;

namespace {

using PS2OperandHelpers::Text;
PS2Object Name(PS2Root root, const char *s) {
  return PI::CvLit(PI::NameFromChars(root, s, static_cast<CARD>(std::strlen(s))));
}

// Executes an object the shortest way: operators by calling their
// procedures (an operator with a value goes on with what it returns).
void InnerExec(PS2Root root, PS2Object o) {
  for (;;) {
    if (TypeOf(o) == operatorType && IsExec(o)) {
      static_cast<OperatorRep *>(o.ref)->proc(root);
      return;
    }
    if (TypeOf(o) == operPlusType && IsExec(o)) {
      OperPlusRep *op = static_cast<OperPlusRep *>(o.ref);
      o = op->proc(root, op->clientData);
      if (IsNil(o)) return;
      continue;
    }
    PI::Execute(root, o, false);
    return;
  }
}

// Finds the category's implementation dictionary and runs its procedure
// named key, with the dictionary current.  Whatever way the procedure is
// left other than by returning, the operand and execution stacks are set
// back, the dictionary stack ended to its depth and the category pushed
// again, so that the error road finds the operator's operands.
void ResourceOp(PS2Root root, const char *key) {
  PS2Object category = PI::PopName(root);
  // An instance made without the resource machinery has no categories.
  if (TypeOf(root->categoryDict) != dictType) PI::Undefined();
  CARD ops = root->opCount, execs = root->execCount, dicts = root->dictCount;
  ZM::Cleanup repair([&] {
    root->opCount = ops;
    root->execCount = execs;
    if (root->dictCount > dicts) {
      root->dictCount = dicts;
      root->currentDict = root->dictStack[dicts - 1];
    }
    root->opStack[root->opCount++] = category;
  });
  PS2Object impl;
  if (PI::EqText(category, Text("Category"))) {
    impl = root->categoryDict;
  } else {
    PI::Push(root, category);
    PI::Push(root, Name(root, "Category"));
    InnerExec(root, PI::Load(root, Name(root, "findresource")));
    impl = PI::PopDict(root);
    if (PI::DictAccess(impl) < readOnly) PI::AccessCheck();
  }
  PI::Begin(root, impl);
  InnerExec(root, PI::DictGetText(impl, Text(key)));
  PI::End(root);
  repair.Dismiss();
}

void DefineResource(PS2Root root) { ResourceOp(root, "DefineResource"); }
void UndefineResource(PS2Root root) { ResourceOp(root, "UndefineResource"); }
void FindResource(PS2Root root) { ResourceOp(root, "FindResource"); }
void ResourceStatus(PS2Root root) { ResourceOp(root, "ResourceStatus"); }
void ResourceForAll(PS2Root root) { ResourceOp(root, "ResourceForAll"); }
void FindEncoding(PS2Root root) {
  PI::Push(root, Name(root, "Encoding"));
  ResourceOp(root, "FindResource");
}
void DefineFont(PS2Root root) {
  PI::Push(root, Name(root, "Font"));
  ResourceOp(root, "DefineResource");
}
void UndefineFont(PS2Root root) {
  PI::Push(root, Name(root, "Font"));
  ResourceOp(root, "UndefineResource");
}
void FindFont(PS2Root root) {
  PI::Push(root, Name(root, "Font"));
  ResourceOp(root, "FindResource");
}

PS2Object PopReadableDict(PS2Root root) {
  PS2Object d = PI::PopDict(root);
  if (PI::DictAccess(d) < readOnly) PI::AccessCheck();
  return d;
}
using PS2OperandHelpers::PopReadableString;

void SetSystemParams(PS2Root root) { PI::SetSystemParams(root, PopReadableDict(root)); }
void CurrentSystemParams(PS2Root root) { PI::Push(root, PI::CurrentSystemParams(root)); }
void SetUserParams(PS2Root root) { PI::SetUserParams(root, PopReadableDict(root)); }
void CurrentUserParams(PS2Root root) { PI::Push(root, PI::CurrentUserParams(root)); }
void UCacheStatus(PS2Root root) { PI::UCacheStatus(root); }
void SetUCacheParams(PS2Root root) { PI::SetUCacheParams(root); }
void SetDevParams(PS2Root root) {
  PS2Object dict = PopReadableDict(root);
  PS2Object device = PopReadableString(root);
  PI::SetDevParams(root, device, dict);
}
void CurrentDevParams(PS2Root root) { PI::Push(root, PI::CurrentDevParams(root, PopReadableString(root))); }

// The VM threshold is set when the instance is made and stays.
void SetVMThreshold(PS2Root root) {
  if (PI::PopInt(root) < -1) PI::RangeCheck();
}
void VMReclaim(PS2Root root) {
  INT n = PI::PopInt(root);
  if (n < -2 || n > 2) PI::RangeCheck();
  if (n > 0) SafeStorage::ReclaimCollectibleObjects();
}
void SerialNumber(PS2Root root) { PI::PushInt(root, 17); }

void InitializeLanguagePrimitivesB(PS2Root root) {
  struct Row {
    const char *name;
    PS2Types::OperatorProc proc;
  };
  const Row rows[] = {
      {"defineresource", ZM::ProcOf<&DefineResource>()},
      {"undefineresource", ZM::ProcOf<&UndefineResource>()},
      {"findresource", ZM::ProcOf<&FindResource>()},
      {"resourcestatus", ZM::ProcOf<&ResourceStatus>()},
      {"resourceforall", ZM::ProcOf<&ResourceForAll>()},
      {"findencoding", ZM::ProcOf<&FindEncoding>()},
      {"definefont", ZM::ProcOf<&DefineFont>()},
      {"undefinefont", ZM::ProcOf<&UndefineFont>()},
      {"findfont", ZM::ProcOf<&FindFont>()},
      {"setsystemparams", ZM::ProcOf<&SetSystemParams>()},
      {"currentsystemparams", ZM::ProcOf<&CurrentSystemParams>()},
      {"setuserparams", ZM::ProcOf<&SetUserParams>()},
      {"currentuserparams", ZM::ProcOf<&CurrentUserParams>()},
      {"ucachestatus", ZM::ProcOf<&UCacheStatus>()},
      {"setucacheparams", ZM::ProcOf<&SetUCacheParams>()},
      {"setdevparams", ZM::ProcOf<&SetDevParams>()},
      {"currentdevparams", ZM::ProcOf<&CurrentDevParams>()},
      {"setvmthreshold", ZM::ProcOf<&SetVMThreshold>()},
      {"vmreclaim", ZM::ProcOf<&VMReclaim>()},
      {"serialnumber", ZM::ProcOf<&SerialNumber>()},
  };
  for (const Row &r : rows) PI::RegisterOperator(root, Text(r.name), r.proc);
}

void Start() { PI::NoteInitialization(ZM::ProcOf<&InitializeLanguagePrimitivesB>()); }
ZM::LazyStart start{&Start};

}  // namespace

}  // namespace PS2LanguagePrimitivesB

extern "C" void ZM_install_PS2LanguagePrimitivesBImpl() { ZM::DeclareProgram("PS2LanguagePrimitivesBImpl", {}); }
extern "C" void ZM_run_PS2LanguagePrimitivesBImpl() { PS2LanguagePrimitivesB::start.Ensure(); }
