// IncrementalLoad over the kernel's loader: loading files by name with and
// without reuse, the open error, and lookups of the program's own symbols.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "IncrementalLoad.h"
#include "InstallationComforts.h"
#include "KRT_IL.h"
#include "RopePackage.h"
#include "TestOnce.h"
#include "UXStrings.h"
#include "ZM_TestPackages.h"

namespace {
void StartLoader() {
  KRT_IL_Setup();
  KRT_IL_Run();
}
}  // namespace

ZM_TEST_PACKAGES(ZM_TestPackage{"Loader", nullptr, &StartLoader}, ZM_TEST_PACKAGE(InstallationComfortsPackage));

// A procedure of this program, found through the program's exported symbols.
extern "C" __attribute__((noinline, used)) int IncrementalLoadTestProbe(int x) { return x + 1; }

namespace {

std::string Str(ROPE r) { return r ? UXStrings::Create(r) : ""; }

struct Locked {
  Locked() { EXPECT_EQ(IncrementalLoad::LockIncrementalLoadState(true), nullptr); }
  ~Locked() { IncrementalLoad::UnlockIncrementalLoadState(); }
};

int CountFiles() {
  int n = 0;
  for (IncrementalLoad::FileEntry f = IncrementalLoad::GetNextFileEntry(nullptr, false, nullptr); f;
       f = IncrementalLoad::GetNextFileEntry(f, false, nullptr))
    n++;
  return n;
}

}  // namespace

TEST(IncrementalLoad, AMissingFileIsAnOpenErrorAndLoadsNothing) {
  Locked l;
  int before = CountFiles();
  IncrementalLoad::LoadResult r =
      IncrementalLoad::IncrementalLoadFile(Rope::FromCString("/nonexistent/lib.so"), 0, false);
  ASSERT_NE(r.error, nullptr);
  EXPECT_FALSE(r.error->fatal);
  EXPECT_EQ(r.error->errorNumber, ENOENT);
  EXPECT_EQ(Str(r.error->message), "Can't open file");
  EXPECT_EQ(r.file, nullptr);
  EXPECT_TRUE(r.loaded);
  EXPECT_EQ(CountFiles(), before);
}

TEST(IncrementalLoad, ReuseFindsTheFileLoadedBefore) {
  TEST_ONCE_PER_PROCESS();  // the library stays loaded
  Locked l;
  ROPE lib = Rope::FromCString(KRT_IL_DEMO_LIB);
  IncrementalLoad::LoadResult a = IncrementalLoad::IncrementalLoadFile(lib, 0, true);
  ASSERT_EQ(a.error, nullptr) << Str(a.error->message);
  EXPECT_TRUE(a.loaded);
  // Newer files may stand for memory that appeared meanwhile; the library's
  // own file carries its name.
  ROPE name = nullptr;
  for (IncrementalLoad::FileEntry f = IncrementalLoad::GetPrevFileEntry(nullptr, true, &name); f != a.file;
       f = IncrementalLoad::GetPrevFileEntry(f, true, &name))
    ASSERT_NE(f, nullptr);
  EXPECT_EQ(Str(name), KRT_IL_DEMO_LIB);
  IncrementalLoad::LoadResult b = IncrementalLoad::IncrementalLoadFile(lib, 0, true);
  EXPECT_EQ(b.error, nullptr);
  EXPECT_EQ(b.file, a.file);
  EXPECT_FALSE(b.loaded);
  IncrementalLoad::SymEntry add = IncrementalLoad::LookupSymEntry(Rope::FromCString("demo_add"), true, true, a.file);
  ASSERT_NE(add, nullptr);
  auto fn = reinterpret_cast<int (*)(int, int)>(IncrementalLoad::SymAddress(add));
  EXPECT_EQ(fn(40, 2), 42);
  // A file that does not load: the error record carries the loader's text.
  IncrementalLoad::LoadResult c = IncrementalLoad::IncrementalLoadFile(Rope::FromCString("/etc/hostname"), 0, false);
  ASSERT_NE(c.error, nullptr);
  EXPECT_EQ(c.error->errorNumber, -EINVAL);
  EXPECT_NE(Str(c.error->message).find("(file format error)"), std::string::npos) << Str(c.error->message);
}

TEST(IncrementalLoad, TheProgramsOwnProceduresAreFoundByName) {
  Locked l;
  IncrementalLoad::SymEntry e =
      IncrementalLoad::LookupSymEntry(Rope::FromCString("IncrementalLoadTestProbe"), true, true, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(IncrementalLoad::SymAddress(e), reinterpret_cast<uintptr_t>(&IncrementalLoadTestProbe));
  EXPECT_EQ(IncrementalLoad::LookupSymEntry(Rope::FromCString("no_such_procedure_here"), false, false, nullptr),
            nullptr);
  EXPECT_EQ(Loader::BCDBuildTime(), 1049310000);
  EXPECT_EQ(IncrementalLoad::LockCount(), IncrementalLoad::UnlockCount() + 1);
}

namespace {
void StartInstallation() {
  ZM_BeginInstallation();
  ZM_install_InstallationSupportPackage();
  ZM_CommitInstallation();
  ZM_run_InstallationSupportPackage();
}
}  // namespace

TEST(InstallationComforts, InterfacesAndProceduresAreFoundByName) {
  StartInstallation();
  ZM_InterfaceRecord *r = InstallationComforts::InterfaceFromConfig(Rope::FromCString("VaskLoadState"), nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->name, "VaskLoadState");
  EXPECT_EQ(InstallationComforts::InterfaceFromConfig(Rope::FromCString("NoSuchInterface"), nullptr), nullptr);
  const void *p = ZM_ProcFromNamedInterface("VaskLoadState", "GlobalConfig", nullptr);
  EXPECT_EQ(p, reinterpret_cast<const void *>(r->slots[VaskLoadState::Interface::GlobalConfig].load()));
  EXPECT_EQ(ZM_ProcFromNamedInterface("VaskLoadState", "NoSuchProc", nullptr), nullptr);
  EXPECT_NE(InstallationComforts::ChildConfigFromConfig(Rope::FromCString("InstallationSupportPackage"), nullptr),
            nullptr);
  // A value outside every module's frame has no module.
  int local = 0;
  EXPECT_EQ(Str(InstallationComforts::ModuleName(&local)), "???");
}
