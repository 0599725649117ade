/*
 * Builds interpreter instances for tests and runs PostScript on them. BareRoot allocates the
 * instance record, its stacks and a null graphics handle; LanguageRoot starts from that and adds
 * dictionaries, operators, error handlers and an empty input. RunStopped and LastErrorName find
 * "stopped" and "$error" in systemdict, so they need a root that has been filled in this way. In a
 * LanguageRoot an error reaches TestError, which records the command and raises Stop, and
 * "stopped" turns this into the boolean RunStopped pops. Instance takes the other route:
 * PS2::Create makes a full instance, and Ps runs program text in it and returns the printed
 * output.
 */
#include "LangBasics.h"
#include "PS2TestRoot.h"

#include <cstring>

#include "PS2FilterTestOps.h"
#include "PS2Graphics.h"
#include "IO.h"
#include "PS2.h"
#include "PS2Interpreter.h"
#include "PS2Plus.h"
#include "PS2Prelude.h"
#include "PS2Restore.h"
#include "PS2VM.h"
#include "RefText.h"

namespace PS2Test {

using namespace PS2Prelude;

using PSCommonTest::Slots;

PS2Root BareRoot(RootSizes sizes, PS2VM::VMrep vm) {
  PS2VM::ReserveHeap();  // as an instance's creation does
  PS2Root root = ZM::New<PS2RootRep>();
  root->shared = ZM::New<PS2RootSharedRep>();
  for (CARD &l : root->shared->cacheLimit) l = 2000;
  root->vm = vm;
  root->byteOrder = PS2Interpreter::HostLowOrderFirst();
  root->scratchText = RefText::New(256);
  root->opStack = Slots<PS2Object>(sizes.opStack);
  root->opStackSize = sizes.opStack;
  root->dictStack = Slots<PS2Object>(sizes.dictStack);
  root->dictStackSize = sizes.dictStack;
  // Entries run from 1 to execStackSize, so 250 entries take 251 slots; execAux gets the same
  // size, so one index serves both.
  root->execStack = Slots<PS2Object>(sizes.execStack + 1);
  root->execStackSize = sizes.execStack;
  root->execAux = ZM::NewUntraced<INT>(sizes.execStack + 1);
  // Two bits for each save level, all binary 10, so every level starts in local VM: for level 5
  // CurrentVMMode shifts word 0 right by 20 and gets 2.
  for (CARD &w : root->vmModes) w = 0xAAAAAAAAu;
  root->gh = PS2Graphics::CreateNullHandle();
  root->maskCache = root->gh->maskCache;
  root->version = 2015.0f;
  return root;
}

namespace {
constexpr auto Text = &LangBasics::TextFromChars;
// The one handler behind every error name: it expects the failing command on top of the operand
// stack.
void TestError(PS2Root root) {
  PS2Object command = PS2Interpreter::Pop(root);
  PS2Interpreter::DictPutText(root, PS2Interpreter::DictGetText(root->systemDict, Text("$error")), Text("command"),
                              command);
  ZM::Raise(PS2Interpreter::Stop);
}
// save and restore as the graphics operators will give them.
void SaveOp(PS2Root root) { PS2Interpreter::PushLevel(root, PS2Restore::Save(root)); }
void RestoreOp(PS2Root root) { PS2Restore::Restore(root, PS2Interpreter::PopLevel(root)); }
}  // namespace

PS2Root LanguageRoot(RootSizes sizes) {
  namespace PI = PS2Interpreter;
  PS2Root root = BareRoot(sizes);
  root->systemDict = PI::DictCreate(root, 400);
  root->globalDict = PI::DictCreate(root, 50);
  root->userDict = PI::DictCreate(root, 200);
  // The last one begun is on top, so definitions land in userdict.
  for (PS2Object d : {root->systemDict, root->globalDict, root->userDict}) PI::Begin(root, d);
  PI::RunInitializations(root);
  MakeFilterDict(root);
  PS2Plus::PostInitVisit(root);
  root->errorDict = PI::DictCreate(root, 40);
  PS2Object handler = PI::MakeOperator(Text(".testerror"), ZM::ProcOf<&TestError>());
  for (CARD c = 0; c < kErrorCount; c++)
    PI::DictPut(root, root->errorDict, PI::CvLit(PI::NameFromText(root, Text(ErrorName(c)))), handler);
  PI::DictPutText(root, root->systemDict, Text("errordict"), root->errorDict);
  // This must be in systemdict itself, where TestError and LastErrorName look it up.
  PI::DictPutText(root, root->systemDict, Text("$error"), PI::DictCreate(root, 10));
  PI::DictPutText(root, root->systemDict, Text("userdict"), root->userDict);
  PI::DictPutText(root, root->systemDict, Text("systemdict"), root->systemDict);
  PI::DictPutText(root, root->systemDict, Text("true"), trueObject);
  PI::DictPutText(root, root->systemDict, Text("false"), falseObject);
  PI::DictPutText(root, root->systemDict, Text("null"), nullObject);
  PI::RegisterOperator(root, Text("save"), ZM::ProcOf<&SaveOp>());
  PI::RegisterOperator(root, Text("restore"), ZM::ProcOf<&RestoreOp>());
  root->stdIn = PI::FileFromStream(root, false, IO::RIS(Rope::FromCString("")), Text("%stdin"), true);
  root->currentFile = root->stdIn;
  return root;
}

// A plain stop in obj gives true as well; whatever obj left on the operand stack stays there
// beneath the popped boolean.
bool RunStopped(PS2Root root, PS2Object obj) {
  PS2Interpreter::Push(root, obj);
  PS2Interpreter::Execute(root, PS2Interpreter::DictGetText(root->systemDict, Text("stopped")), false);
  return PS2Interpreter::PopBool(root);
}

std::string LastErrorName(PS2Root root) {
  PS2Object e = PS2Interpreter::DictGetText(root->systemDict, Text("$error"));
  PS2Object n = PS2Interpreter::DictGetTextNoError(e, Text("errorname"));
  // Without an errorname that is a name, the answer is the empty string, not an error.
  if (TypeOf(n) != nameType) return "";
  PS2Object t = PS2Interpreter::NameRecord(n)->text;
  return std::string(reinterpret_cast<const char *>(PS2Interpreter::StringBytes(t)), Length(t));
}

std::string Chars(const PS2Object &s) {
  return Length(s) == 0 ? std::string() : std::string(reinterpret_cast<const char *>(PS2Interpreter::StringBytes(s)), Length(s));
}

void Instance::Start() {
  With([&] { root = PS2::Create(2015.0f, 500, 100, 250, 200, 100, 0, 0); });
}

// The text "1 0 div" gives "Eundefinedresult". The braces in text must balance, and it must not
// end in a % comment, which would swallow the closing brace.
std::string Instance::Ps(const std::string &text) {
  std::string wrapped = "{ " + text + " } stopped { (E) print $error /errorname get =print } if";
  bool global = CurrentVMMode(root) == vmGlobal;
  PS2Interpreter::SetGlobal(root, true);
  PS2Object program = PS2::MakeExecString(root, wrapped.c_str());
  // Puts the old allocation mode back before the run, so only the program object is made under the
  // forced global mode.
  PS2Interpreter::SetGlobal(root, global);
  With([&] { (void)PS2::ProtectedExecute(root, program, "Test", true); });
  return Output();
}

}  // namespace PS2Test
