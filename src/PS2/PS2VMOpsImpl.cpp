// The VM, job and user-object operators: vmstatus, the allocation mode,
// gcheck, startjob and the user-object table in userdict.

#include "PS2VMOps.h"

#include <cstring>

#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "PS2Private.h"
#include "RefText.h"
#include "ZMDeclare.h"

namespace PS2Operators {

using namespace PS2Prelude;

namespace {

// The length is narrowed to 16 bits, so a name must be shorter than 65536 bytes.
const Rope::TEXT *Key(const char *s) {
  CARD n = static_cast<CARD>(std::strlen(s));
  Rope::REFTEXT t = RefText::New(static_cast<INT>(n));
  std::memcpy(t->text, s, n);
  t->length = static_cast<uint16_t>(n);
  return t;
}

constexpr CARD kMaxUserObjects = 65535;

// UserObjects as the operators that read it need it: present, an array
// with unlimited access.
PS2Object UserObjects(PS2Root root) {
  PS2Object a = PI::DictGetText(root->userDict, Key("UserObjects"));
  if (TypeOf(a) != arrayType) PI::TypeCheck();
  if (Access(a) != unlimited) PI::AccessCheck();
  return a;
}

CARD UserIndex(INT index, const PS2Object &table) {
  if (index < 0 || static_cast<CARD>(index) >= Length(table)) PI::RangeCheck();
  return static_cast<CARD>(index);
}

// An array of n elements made in local VM, whatever the allocation mode.
PS2Object LocalArray(PS2Root root, CARD n) {
  bool global = CurrentVMMode(root) == vmGlobal;
  if (!global) return PI::ArrayCreate(root, n);
  PI::SetGlobal(root, false);
  // The guard puts global mode back when the function returns, after the array has been made. A
  // table in global VM could not hold local composites, which PostScript refuses to store there.
  ZM::Cleanup back([&] { PI::SetGlobal(root, true); });
  return PI::ArrayCreate(root, n);
}

}  // namespace

void VMStatusOp(PS2Root root) {
  PI::VMStatusResult s = PI::VMStatus(root);
  PI::PushInt(root, static_cast<INT>(s.level));
  PI::PushInt(root, static_cast<INT>(s.used));
  PI::PushInt(root, static_cast<INT>(s.maximum));
}

void CurrentGlobalOp(PS2Root root) { PI::PushBool(root, CurrentVMMode(root) == vmGlobal); }

void SetGlobalOp(PS2Root root) { PI::SetGlobal(root, PI::PopBool(root)); }

// Simple objects are global; only composites carry the local class.
void GCheckOp(PS2Root root) { PI::PushBool(root, VMClass(PI::Pop(root)) != vmLocal); }

void StartJobOp(PS2Root root) {
  // Twenty bytes hold any INT in decimal with its sign, so an integer password can be compared as
  // text: 123 matches a stored (123).
  PS2Object scratch = PI::StringCreate(root, 20);
  PS2Object password = PI::Pop(root);
  PS2Object text;
  if (TypeOf(password) == integerType) {
    text = PI::StringFromInt(root, scratch, IntValue(password), 10);
  } else if (TypeOf(password) == stringType) {
    if (Access(password) < readOnly) PI::AccessCheck();
    text = password;
  } else {
    PI::TypeCheck();
  }
  // Popped before the password is judged, so a refused startjob still consumes both operands and
  // leaves only false.
  bool persistent = PI::PopBool(root);
  const PS2Object &wanted = root->startJobPassword;
  bool accepted = IsNil(wanted) || TypeOf(wanted) != stringType || Length(wanted) == 0 ||
                  (Length(wanted) == Length(text) &&
                   (Length(text) == 0 || std::memcmp(PI::StringBytes(wanted), PI::StringBytes(text), Length(text)) == 0));
  if (accepted) {
    // serverdict as the start-up files made it: read-only to a job, and no
    // job's own dictionary of that name counts.
    PS2Object serverDict = root->serverDict;
    // userdict is consulted only when the instance holds no serverdict of its own; the dictionary
    // found there must have unlimited access, so one made readonly gives invalidaccess.
    if (IsNil(serverDict)) {
      serverDict = PI::DictGetText(root->userDict, Key("serverdict"));
      if (TypeOf(serverDict) == dictType && PI::DictAccess(serverDict) != unlimited) PI::AccessCheck();
    }
    if (TypeOf(serverDict) != dictType) PI::TypeCheck();
    PS2Object startNewJob = PI::DictGetText(serverDict, Key("startnewjob"));
    if (TypeOf(startNewJob) != booleanType) PI::TypeCheck();
    CARD level = root->saveLevel;
    // With startnewjob false, levels 0 to 2 start a job; with it true, only 0 and 1 do. The raise
    // leaves the operator with persistent as its argument, so nothing is pushed. Level 3, or level
    // 2 with startnewjob true, falls through to false.
    if (level <= 2 && (!BoolValue(startNewJob) || level < 2))
      ZM::Raise(StartJobRequest, PI::ObjectFromBool(persistent));
  } else {
    PS2Private::PasswordRefused(root);
  }
  PI::PushBool(root, false);
}

void DefineUserObjectOp(PS2Root root) {
  PS2Object o = PI::Pop(root);
  INT index = PI::PopInt(root);
  PS2Object table = PI::DictGetTextNoError(root->userDict, Key("UserObjects"));
  if (index < 0 || static_cast<CARD>(index) > kMaxUserObjects) PI::RangeCheck();
  CARD i = static_cast<CARD>(index);
  if (!IsNil(table)) {
    if (TypeOf(table) != arrayType) PI::TypeCheck();
    if (Access(table) != unlimited) PI::AccessCheck();
  } else {
    table = LocalArray(root, i + 1 > 10 ? i + 1 : 10);
    PI::DictPutText(root, root->userDict, Key("UserObjects"), table);
  }
  if (i >= Length(table)) {
    // Growth is by at least 10 elements, so that consecutive indices do not copy the table each
    // time: length 26 with index 26 gives 36, length 10 with index 25 gives 26.
    CARD n = Length(table) + 10 > i + 1 ? Length(table) + 10 : i + 1;
    if (n > kMaxUserObjects) PI::LimitCheck();
    PS2Object grown = LocalArray(root, n);
    PI::ArrayPutInterval(root, grown, 0, table);
    table = grown;
    // The grown array replaces the old one in userdict; without this the put below would go into
    // an array no later lookup finds.
    PI::DictPutText(root, root->userDict, Key("UserObjects"), table);
  }
  PI::ArrayPut(root, table, i, o);
}

void UndefineUserObjectOp(PS2Root root) {
  INT index = PI::PopInt(root);
  PS2Object table = UserObjects(root);
  // The slot is overwritten with null and the table keeps its length, so a later execuserobject of
  // that index finds null instead of raising rangecheck.
  PI::ArrayPut(root, table, UserIndex(index, table), nullObject);
}

void ExecUserObjectOp(PS2Root root) {
  INT index = PI::PopInt(root);
  PS2Object table = UserObjects(root);
  PI::Execute(root, PI::ArrayGet(table, UserIndex(index, table)), false);
}

}  // namespace PS2Operators
