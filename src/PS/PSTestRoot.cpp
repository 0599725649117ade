/*
 * Builds interpreter instances in three degrees of completeness and runs PostScript on them for
 * the tests. BareRoot fills the root record by hand, LanguageRoot adds operators and a stopping
 * errordict to such a root, and NewInstance goes through PS::Create under properties that choose
 * the start-up directory and output. Run and RunStopped both push an object and execute the
 * stopped operator found in systemdict, so they need a root where that operator has been
 * registered; BareRoot alone does not do so.
 */
#include "PSTestRoot.h"

#include "Atom.h"
#include "PS.h"
#include "PSInterpreter.h"
#include "PSPlus.h"
#include "PSPrelude.h"
#include "PSPrivate.h"
#include "ProcessProps.h"
#include "PSVM.h"
#include "RefText.h"

namespace PSTest {

using namespace PSPrelude;

using PSCommonTest::Slots;

Root BareRoot(RootSizes sizes, PSVM::VMrep vm) {
  Root root = ZM::New<RootRep>();
  root->instance = ZM::New<InstanceRep>();
  root->vm = vm;
  root->scratchText = RefText::New(1000);
  root->opItems = Slots<PSObject>(sizes.opStack);
  root->opLimit = sizes.opStack;
  root->dictItems = Slots<PSObject>(sizes.dictStack);
  root->dictLimit = sizes.dictStack;
  root->execItems = Slots<PSObject>(sizes.execStack);
  root->execLimit = sizes.execStack;
  root->execAux = ZM::NewUntraced<INT>(sizes.execStack);
  root->restoreLists = ZM::New<RestoreListsRep>();
  root->nameCache = PSVM::NEWnameCache(vm);
  root->version = 47.0f;
  SetJobPhase(root, 1);
  root->systemDict = PI::DictCreate(root, 320);
  root->userDict = PI::DictCreate(root, sizes.userDict);
  // The order matters: userdict ends up on top of systemdict, so name lookup meets a program's own
  // definitions first.
  PI::Begin(root, root->systemDict);
  PI::Begin(root, root->userDict);
  return root;
}

Root LanguageRoot(RootSizes sizes) {
  Root root = BareRoot(sizes);
  root->errorDict = PI::DictCreate(root, 41);
  PSPrivate::DoInitialization(root);
  PI::Register(root, PI::TextFromChars("null"), nullObject);
  PI::Register(root, PI::TextFromChars("true"), trueObject);
  PI::Register(root, PI::TextFromChars("false"), falseObject);
  PI::Register(root, PI::TextFromChars("systemdict"), root->systemDict);
  PI::Register(root, PI::TextFromChars("userdict"), root->userDict);
  PI::Register(root, PI::TextFromChars("errordict"), root->errorDict);
  // Nothing that reaches the file system.
  PI::Register(root, PI::TextFromChars("file"), nullObject);
  // Registered after DoInitialization, so null is the final value of the name whatever the
  // initialization put there.
  PI::Register(root, PI::TextFromChars("run"), nullObject);
  // One stop object serves for every error code, so an error ends the nearest stopped without
  // recording anything in $error.
  PSObject stop = PI::DictGetText(root->systemDict, PI::TextFromChars("stop"));
  for (CARD code = 0; code < kErrorCount; code++)
    PI::DictPutText(root, root->errorDict, PI::TextFromChars(ErrorName(code)), stop);
  // The filters, as instance creation makes them.
  PI::Register(root, PI::TextFromChars("FilterDict"), PI::DictSetAccess(root, PI::DictCreate(root, 20), readOnly));
  PSPlus::PostInitVisit(root);
  return root;
}

bool RunStopped(Root root, PSObject obj) {
  // stopped leaves true after a stop and false after a normal end. Only that boolean is popped;
  // results of the object stay below it on the operand stack.
  PI::Push(root, obj);
  PI::Execute(root, PI::DictGetText(root->systemDict, PI::TextFromChars("stopped")), false);
  return root->opCount > 0 && BoolValue(PI::Pop(root));
}

REF InitDirectory() { return PI::TextFromChars(PS_TEST_INIT_DIR); }

Root NewInstance(IO::STREAM out, REAL version, INT execLimit) {
  Root root = nullptr;
  Atom::PropList props = Atom::PutPropOnList(nullptr, Atom::MakeAtom(Rope::FromCString("PostscriptInitDirectory")),
                                             InitDirectory());
  if (out != nullptr) props = Atom::PutPropOnList(props, Atom::MakeAtom(Rope::FromCString("StdOut")), out);
  // The instance is made inside the callback, while the properties are in force; root is captured
  // by reference to bring it out.
  ProcessProps::AddPropList(props, [&] { root = PS::Create(version, 5000, 50, execLimit, 8000, 0, 0); });
  return root;
}

std::string Run(Root root, const std::string &program) {
  root->opCount = 0;
  PSObject text = PI::StringCreateFromChars(root, program.data(), static_cast<CARD>(program.size()));
  // The string must be executable, as a literal one would be pushed instead of run.
  PI::Push(root, PI::CvX(text));
  PSObject stopped = PI::DictGetText(root->systemDict, PI::TextFromChars("stopped"));
  INT code = ErrorOf([&] { PI::Execute(root, stopped, false); });
  if (code >= 0) return std::string("raised: ") + ErrorName(static_cast<CARD>(code));
  if (root->opCount == 0) return "?";
  if (BoolValue(PI::Pop(root))) {
    PSObject e = PI::DictGetText(root->systemDict, PI::TextFromChars("$error"));
    PSObject name = PI::DictGetText(e, PI::TextFromChars("errorname"));
    // Resets the flag, so a later program on the same root does not see this error as new.
    PI::DictPutText(root, e, PI::TextFromChars("newerror"), falseObject);
    return "error: " + S(PI::RopeFromName(name));
  }
  std::string out;
  // Index 0 is the bottom of the stack, so the program "1 2" answers "1 2". The objects are
  // printed but not popped, and callers may still take them from the root.
  for (CARD i = 0; i < root->opCount; i++) {
    IO::STREAM s = IO::ROS();
    PSPlus::PutObj(s, root->opItems[i], PSPlus::Limits(10, 10, 1000));
    if (i > 0) out += ' ';
    out += S(IO::RopeFromROS(s));
  }
  return out;
}

std::string Chars(const PSObject &s) {
  return Length(s) == 0 ? std::string() : std::string(reinterpret_cast<const char *>(PI::StringBytes(s)), Length(s));
}

}  // namespace PSTest
