// Objects and narrowing, registration and the initialisation list, the
// registries, the spies and notes, the cache commands through the shell, the
// allocation mode, gstate objects and the null graphics class.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "CommanderOps.h"
#include "IO.h"
#include "PS2Debug.h"
#include "PS2Graphics.h"
#include "PS2Interpreter.h"
#include "PS2Plus.h"
#include "PS2Prelude.h"
#include "PS2RegistryBackdoor.h"
#include "PS2TestRoot.h"
#include "PS2VM.h"
#include "RefText.h"

namespace {

using namespace PS2Prelude;
using PS2Test::S;

using PS2Test::ErrorOf;

ROPE R(const char *s) { return Rope::FromCString(s); }

TEST(PS2Objects, NumbersAndLiteralExecutableCopies) {
  EXPECT_TRUE(Same(PI::ObjectFromInt(5), PI::ObjectFromInt(5)));
  EXPECT_EQ(-1, IntValue(PI::ObjectFromInt(-1)));
  PS2Object zero = PI::ObjectFromReal(0.0f), negZero = PI::ObjectFromReal(-0.0f);
  // The two zeros are equal as numbers; Same tells them apart, so the sign has to survive being
  // made into an object.
  EXPECT_FALSE(Same(zero, negZero));
  EXPECT_TRUE(std::signbit(RealValue(negZero)));
  EXPECT_EQ(undefinedresult, ErrorOf([] { PI::ObjectFromReal(INFINITY); }));
  EXPECT_EQ(undefinedresult, ErrorOf([] { PI::ObjectFromReal(-INFINITY); }));
  EXPECT_EQ(undefinedresult, ErrorOf([] { PI::ObjectFromReal(NAN); }));
  EXPECT_EQ(realType, TypeOf(zero));
  EXPECT_EQ(vmGlobal, VMClass(zero));

  PS2Root root = PS2Test::BareRoot();
  PS2Object a = PI::ArrayCreate(root, 2);
  PS2Object x = PI::CvX(a);
  EXPECT_TRUE(IsExec(x));
  EXPECT_TRUE(Same(a, PI::CvLit(x)));
  EXPECT_TRUE(Same(x, PI::CvX(x)));
  // Conversion changes the header and not the body: the element stored through the executable copy
  // is read back through the literal one.
  PI::ArrayPut(root, x, 1, PI::ObjectFromInt(9));
  EXPECT_EQ(9, IntValue(PI::ArrayGet(a, 1)));
  PS2Object xnull = PI::CvX(nullObject);
  EXPECT_TRUE(IsExec(xnull));
  EXPECT_EQ(nullType, TypeOf(xnull));
  EXPECT_TRUE(Same(nullObject, PI::CvLit(xnull)));
  EXPECT_TRUE(Same(trueObject, PI::CvLit(PI::CvX(trueObject))));
  EXPECT_TRUE(Same(markObject, PI::CvLit(PI::CvX(markObject))));
  // Files keep their class and access; names, numbers and the like become
  // global.
  PS2Object file = MakeObject(MakeHeader(fileType, vmLocal, true), 2, root);
  PS2Object litFile = PI::CvLit(file);
  EXPECT_EQ(vmLocal, VMClass(litFile));
  EXPECT_EQ(2u, litFile.word);
  EXPECT_FALSE(IsExec(litFile));
  PS2Object name = MakeObject(MakeHeader(nameType, vmLocal, true), 0, root);
  PS2Object litName = PI::CvLit(name);
  EXPECT_EQ(vmGlobal, VMClass(litName));
  EXPECT_EQ(name.ref, litName.ref);
  PS2Object strange = MakeObject(MakeHeader(packedArrayType, vmLocal), 0, nullptr);
  // A type that the conversion does not handle is an internal failure, not a PostScript error that
  // a program could catch.
  EXPECT_TRUE(ZM::Catches(PS2Types::InternalFailure, [&] { PI::CvX(strange); }));

  struct {
    CARD access;
    INT mode;
    // Here -1 means that the call completed. The cases show mode 1 taking access 1 and 2 but not
    // 3, mode 2 refusing access 1, and mode 3 refusing access 2.
    INT error;
  } files[] = {{1, 0, -1}, {1, 1, -1}, {2, 1, -1}, {3, 1, invalidaccess}, {2, 2, -1}, {1, 2, invalidaccess},
               {3, 3, -1}, {2, 3, invalidaccess}};
  for (auto &c : files) {
    PS2Object f = MakeObject(MakeHeader(fileType, vmLocal), c.access, root);
    EXPECT_EQ(c.error, ErrorOf([&] { PI::FileFromObject(f, c.mode); })) << c.access << " " << c.mode;
  }
  EXPECT_EQ(typecheck, ErrorOf([&] { PI::FileFromObject(a, 0); }));
  // A mode outside the known ones is the caller's mistake and raises an internal failure, unlike a
  // wrong access or type.
  EXPECT_TRUE(ZM::Catches(PS2Types::InternalFailure, [&] { PI::FileFromObject(file, 4); }));
  EXPECT_EQ(typecheck, ErrorOf([&] { PI::FontFromObject(a); }));
  EXPECT_EQ(typecheck, ErrorOf([&] { PI::GStateFromObject(a); }));
  EXPECT_STREQ("operatortype", PI::TypeName(5));
  EXPECT_STREQ("operatortype", PI::TypeName(6));
  EXPECT_STREQ("arraytype", PI::TypeName(11));
  EXPECT_STREQ("packedarraytype", PI::TypeName(12));
  EXPECT_STREQ("VMerror", PS2Types::ErrorName(27));
  EXPECT_STREQ("typecheck", PS2Types::ErrorName(19));
  // Code 28 lies past the named ones and answers null, so a caller must check before printing the
  // name.
  EXPECT_EQ(nullptr, PS2Types::ErrorName(28));
}

void Noop(PS2Root) {}
// The client data is a number carried in the pointer itself and is never followed; the 12 passed
// at registration comes back as the integer 12.
PS2Object Answer(PS2Root, REF data) { return PI::ObjectFromInt(static_cast<INT>(reinterpret_cast<WORD>(data))); }

// Points to the log of the running test. The procedures below write through it unchecked, so it
// has to be set before any of them can be called.
std::string *calls;
void InitA(PS2Root) { *calls += "A"; }
void InitB(PS2Root) { *calls += "B"; }
// Writes a small letter and its client data, so the log shows both the order of the calls and that
// each procedure got its own data.
void PostA(PS2Root, REF d) { *calls += "a" + std::to_string(reinterpret_cast<WORD>(d)); }
void PostB(PS2Root, REF d) { *calls += "b" + std::to_string(reinterpret_cast<WORD>(d)); }
void EventA(PS2Root, ATOM e, REF) { *calls += std::string("A:") + S(Atom::GetPName(e)) + " "; }
void EventB(PS2Root, ATOM e, REF) { *calls += std::string("B:") + S(Atom::GetPName(e)) + " "; }

// Must name each procedure the test registers; one left out would be called for later roots, when
// calls is null again.
void ForgetTheTestsProcedures() {
  PS2RegistryBackdoor::ForgetInitialization(ZM::ProcOf<&InitA>());
  PS2RegistryBackdoor::ForgetInitialization(ZM::ProcOf<&InitB>());
  PS2RegistryBackdoor::ForgetPostInit(ZM::ProcOf<&PostA>());
  PS2RegistryBackdoor::ForgetPostInit(ZM::ProcOf<&PostB>());
  PS2RegistryBackdoor::ForgetEvent(ZM::ProcOf<&EventA>());
  PS2RegistryBackdoor::ForgetEvent(ZM::ProcOf<&EventB>());
}

TEST(PS2Registration, OperatorsTheInitialisationListAndTheRegistries) {
  std::string log;
  calls = &log;
  PS2Root root = PS2Test::BareRoot();
  Rope::REFTEXT name = RefText::New(8);
  PS2Object op = PI::MakeOperator(name, ZM::ProcOf<&Noop>());
  EXPECT_EQ(kOperatorHeader, op.header);
  // The operator keeps the very name record it was given, not a copy of its text.
  EXPECT_EQ(name, static_cast<OperatorRep *>(op.ref)->name);
  PS2Object plus = PI::MakeOperPlus(name, ZM::ProcOf<&Answer>(), reinterpret_cast<REF>(WORD{12}));
  EXPECT_EQ(kOperPlusHeader, plus.header);
  auto *rec = static_cast<OperPlusRep *>(plus.ref);
  EXPECT_EQ(12, IntValue(rec->proc(root, rec->clientData)));

  // The lists already hold the language core's own operator tables and its
  // inline codes: visiting them calls none of this test's procedures.
  root->systemDict = PI::DictCreate(root, 300);
  PI::RunInitializations(root);
  PS2Plus::PostInitVisit(root);
  PS2Plus::EventVisit(root, Atom::MakeAtom(R("Create")));
  EXPECT_EQ("", log);
  // The lists are the process's: the test takes its entries out again, so
  // that instances made later in the process do not call them.
  ZM::Cleanup forget([] { ForgetTheTestsProcedures(); });
  PI::NoteInitialization(ZM::ProcOf<&InitA>());
  PI::NoteInitialization(ZM::ProcOf<&InitB>());
  PS2Plus::PostInitRegister(ZM::ProcOf<&PostA>(), reinterpret_cast<REF>(WORD{1}));
  PS2Plus::PostInitRegister(ZM::ProcOf<&PostB>(), reinterpret_cast<REF>(WORD{2}));
  PS2Plus::EventRegister(ZM::ProcOf<&EventA>(), nullptr);
  PS2Plus::EventRegister(ZM::ProcOf<&EventB>(), nullptr);
  for (int instance = 0; instance < 2; instance++) {
    PS2Root r = PS2Test::BareRoot();
    r->systemDict = PI::DictCreate(r, 300);
    PI::RunInitializations(r);
    PS2Plus::PostInitVisit(r);
    PS2Plus::EventVisit(r, Atom::MakeAtom(R("Setup")));
  }
  // Within an instance the calls come in the order of registration, initialisations first because
  // they are run first here. The second half equals the first, so a visit does not use up the
  // lists.
  EXPECT_EQ("ABa1b2A:Setup B:Setup ABa1b2A:Setup B:Setup ", log);

  // Any ref that is not null will do, since it is only stored and compared.
  REF procs = reinterpret_cast<REF>(root);
  EXPECT_EQ(nullptr, PI::AddMonitorProcs(root, procs));
  EXPECT_TRUE(root->attention.load());
  // The call answers the previous value, which lets a caller put it back; the attention flag is up
  // just while procedures are set.
  EXPECT_EQ(procs, PI::AddMonitorProcs(root, nullptr));
  EXPECT_FALSE(root->attention.load());

  // Once taken out, a new instance calls none of them; a second removal
  // finds nothing; what is registered afterwards still runs.
  ForgetTheTestsProcedures();
  log.clear();
  PS2Root later = PS2Test::BareRoot();
  later->systemDict = PI::DictCreate(later, 300);
  PI::RunInitializations(later);
  PS2Plus::PostInitVisit(later);
  PS2Plus::EventVisit(later, Atom::MakeAtom(R("Setup")));
  EXPECT_EQ("", log);
  // The log is about to go out of scope, so the pointer to it is dropped.
  calls = nullptr;
}

TEST(PS2Debug, NotesAndTheErrorSpy) {
  PS2Debug::NoteEvent(R("PS2ScannerImpl"), R("syntax error"));  // no spy: nothing
  IO::STREAM warn = IO::ROS();
  // The answer is the spy now in force and not the earlier one, so a caller cannot use it to
  // restore what was there before.
  EXPECT_EQ(warn, PS2Debug::SetWarningSpy(warn));
  EXPECT_EQ(warn, PS2Debug::GetWarningSpy());
  PS2Debug::NoteEvent(R("PS2ScannerImpl"), R("syntax error"));
  PS2Debug::NoteEvent(R("restore"), nullptr);
  EXPECT_EQ(" {in PS2ScannerImpl, syntax error}\n {restore}\n", S(IO::RopeFromROS(warn)));
  EXPECT_EQ(nullptr, PS2Debug::SetWarningSpy(nullptr));

  // No error spy: neither a line nor the signal.
  int signals = 0;
  // (A tool that watches errors catches the signal and resumes it.)
  auto count = [&](const ZM::Raised &r) {
    // Other signals are passed on; just the error signal is counted and resumed, so the noting
    // call can carry on.
    if (!r.Is(PS2Debug::GlobalErrorSignal)) return ZM::Reject();
    signals++;
    return ZM::Resume();
  };
  ZM::Catch([] { PS2Debug::GlobalErrorNote(R("why"), 3); }, count);
  EXPECT_EQ(0, signals);
  IO::STREAM err = IO::ROS();
  PS2Debug::SetErrorSpy(err);
  ZM::Catch([] { PS2Debug::GlobalErrorNote(nullptr, 3); }, count);
  EXPECT_EQ(1, signals);
  // Without a reason the signal is raised but no line is written. The false matters: the stream is
  // read here and goes on being used for the next note.
  EXPECT_EQ("", S(IO::RopeFromROS(err, false)));
  ZM::Catch([] { PS2Debug::GlobalErrorNote(R("bad \"token\""), 42); }, count);
  EXPECT_EQ(2, signals);
  // Quotes inside the data are escaped, so the end of the quoted text stays recognisable.
  EXPECT_EQ(" errorSpy (why: \"bad \\\"token\\\"\", data: 42)\n", S(IO::RopeFromROS(err)));
  // Spies are set without a root and outlive the test, so each one is taken off again.
  PS2Debug::SetErrorSpy(nullptr);
  IO::STREAM tok = IO::ROS();
  PS2Debug::SetTokenSpy(tok);
  EXPECT_EQ(tok, PS2Debug::GetTokenSpy());
  PS2Debug::SetTokenSpy(nullptr);
}

TEST(PS2Commands, TheCacheCommandsThroughTheShell) {
  const char *const expected =
      "smallCache entries: 0\nintCache entries: 0, probes: 0, misses: 0\n"
      "realCache entries: 0, probes: 0, misses: 0\n";
  CommanderOps::DoCommandRopeResult r = CommanderOps::DoCommandRope(R("PS2.ShowCaches"), nullptr, nullptr);
  EXPECT_EQ(expected, S(r.out));
  EXPECT_EQ(nullptr, r.result);
  for (const char *c : {"PS2.ClearCaches", "PS2.ClearStats"}) {
    r = CommanderOps::DoCommandRope(R(c), nullptr, nullptr);
    EXPECT_EQ("", S(r.out)) << c;
    EXPECT_EQ(nullptr, r.result) << c;
  }
  // Clearing empty caches must leave the report as it was, down to the counters.
  EXPECT_EQ(expected, S(CommanderOps::DoCommandRope(R("PS2.ShowCaches"), nullptr, nullptr).out));
}

int fontDirectoryCalls;
void CountFontDirectory(PS2Root) { fontDirectoryCalls++; }

// The font-directory hook is the process's: the font module's own is put
// back for the tests that follow.
struct FontDirectoryProcScope {
  ZM::Proc<void(PS2Root root)> saved;
  // Setting a hook answers the one before it, which is kept for the destructor.
  explicit FontDirectoryProcScope(ZM::Proc<void(PS2Root root)> proc) : saved(PI::SetFontDirectoryProc(proc)) {}
  ~FontDirectoryProcScope() { PI::SetFontDirectoryProc(saved); }
};

TEST(PS2Services, AllocationModeGStatesAndTheNullClass) {
  PS2Root root = PS2Test::BareRoot({}, PS2VM::VMcreate(0, 0));
  EXPECT_EQ(vmLocal, CurrentVMMode(root));
  FontDirectoryProcScope hook(ZM::ProcOf<&CountFontDirectory>());
  fontDirectoryCalls = 0;
  // The level is set by hand in place of seventeen saves, to reach the second word of the mode
  // table.
  root->saveLevel = 17;
  PI::SetGlobal(root, true);
  EXPECT_EQ(vmGlobal, CurrentVMMode(root));
  EXPECT_EQ(1, fontDirectoryCalls);
  // Each level has two bits, sixteen levels to a word, counted from the top: 17 = 16 + 1. The
  // leading 9 is 10 01, so level 16 stays local (10) and level 17 is global (01); the A digits are
  // untouched local pairs.
  EXPECT_EQ(0x9AAAAAAAu, root->vmModes[1]);  // level 17: the second pair of word 1
  // The mode belongs to the save level, so going back to level 16 brings back its own.
  root->saveLevel = 16;
  EXPECT_EQ(vmLocal, CurrentVMMode(root));
  root->saveLevel = 17;
  // Taken directly before the creation, so the difference counts the gstate alone.
  CARD before = root->vm->used;
  PS2Object g = PI::GStateCreate(root);
  EXPECT_EQ(268u, root->vm->used - before);
  EXPECT_EQ(gstateType, TypeOf(g));
  EXPECT_EQ(vmGlobal, VMClass(g));
  auto *gs = static_cast<PS2Graphics::GStateRep *>(g.ref);
  EXPECT_EQ(1, gs->lineCap);
  EXPECT_EQ(1.0f, gs->lineWidth);
  EXPECT_EQ(10.0f, gs->miterLimit);
  EXPECT_EQ(31, gs->gsaveDepthLimit);
  EXPECT_EQ(1500, gs->pathLimit);
  ASSERT_NE(nullptr, gs->ctm);
  ASSERT_NE(nullptr, gs->viewToDevice);
  // The matrices must be two separate ones; if shared, a change to one would also change the
  // other.
  EXPECT_NE(gs->ctm, gs->viewToDevice);
  EXPECT_EQ(1.0f, gs->ctm->a);
  EXPECT_EQ(0.0f, gs->ctm->b);
  PI::SetGlobal(root, false);
  // The hook can be cleared here because the scope object still holds the font module's own and
  // puts it back at the end.
  PI::SetFontDirectoryProc(nullptr);
  EXPECT_EQ(vmLocal, VMClass(PI::GStateCreate(root)));

  PS2Graphics::GraphicsHandle h = root->gh;
  EXPECT_EQ(2000, PS2Graphics::CacheStatus(h).values[6]);
  EXPECT_EQ(0, PS2Graphics::CurrentColorSpace(h).family);
  PS2Graphics::GSave(h, 3);
  EXPECT_EQ(3u, h->state->saveLevel);
  // Restoring to level 1 takes off the state that was saved with level 3.
  PS2Graphics::GRestoreAll(h, 1);
  EXPECT_EQ(1u, h->state->saveLevel);
  // The callback edits the parameters in place; the checks below show that entry 5 changed while
  // entry 0 kept its value.
  PS2Graphics::UpdateGCacheParams(h, [](REAL *p) { p[5] = 4000.0f; });
  EXPECT_EQ(4000.0f, h->maskCache->parameters[5]);
  EXPECT_EQ(1.0f, h->maskCache->parameters[0]);
  // The null class answers queries but raises undefined for painting and for measuring strings.
  EXPECT_EQ(undefined, ErrorOf([&] { PS2Graphics::Fill(h, false); }));
  EXPECT_EQ(undefined, ErrorOf([&] { (void)PS2Graphics::StringWidth(h, PS2Types::nullObject); }));
  // A copied class with one word replaced serves its handle only.
  PS2Graphics::GClass copy = ZM::New<PS2Graphics::GClassRep>();
  *copy = *h->klass;
  // The plus turns the lambda, which captures nothing, into the plain function pointer that the
  // table holds.
  copy->CacheStatus = +[](PS2Graphics::GraphicsHandleRep *) { return PS2Graphics::CacheStatusResult{{1, 2, 3, 4, 5, 6, 7}}; };
  PS2Graphics::GraphicsHandle other = PS2Graphics::CreateNullHandle();
  other->klass = copy;
  EXPECT_EQ(7, PS2Graphics::CacheStatus(other).values[6]);
  EXPECT_EQ(2000, PS2Graphics::CacheStatus(h).values[6]);
}

}  // namespace
