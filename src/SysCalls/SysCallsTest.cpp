// The system calls through their module-world entry points, checked against
// the host itself.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/ipc.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "KRT_Exec.h"
#include "AsynchronousEvents.h"
#include "AsynchronousEventsPrivate.h"
#include "HostDependentSysCalls.h"
#include "HostFiles.h"
#include "HostLib.h"
#include "HostShim.h"
#include "KRTXSysCalls.h"
#include "KRT_IO.h"
#include "PosixErrno.h"
#include "PosixSignal.h"
#include "PosixSysCalls.h"
#include "Process.h"
#include "AtomPackage.h"
#include "BasicTimePackage.h"
#include "ProcessProps.h"
#include "RopePackage.h"
#include "SysCallsPackage.h"
#include "TestTempDir.h"
#include "ZMEnviron.h"
#include "ZM_TestPackages.h"

// The packages this test binary starts, with everything below them.
ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(SysCallsPackage));

namespace {

// Copies the print name character by character into a std::string, so that it can be compared with
// literals and printed in failure messages.
std::string Name(Atom::ATOM a) {
  ROPE r = Atom::GetPName(a);
  std::string s;
  for (INT i = 0; i < Rope::Size(r); i++) s += Rope::Fetch(r, i);
  return s;
}
// Equal names give the same ATOM, so the tests can compare atoms as pointers.
Atom::ATOM A(const char *s) { return Atom::MakeAtom(Rope::FromCString(s)); }

// Polls up to 500 times with a 10 ms pause, about five seconds, and then tries once more. Pausing
// lets other processes run, and the limit makes a lost event a failed check instead of a hang.
template <class C>
bool WaitUntil(C cond) {
  for (int i = 0; i < 500; i++) {
    if (cond()) return true;
    Process::PauseMsec(10);
  }
  return cond();
}

// A private directory for one test, removed afterwards.
class TempDir : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = TestTemp::MakeDir("syscalls-test-");
    // With an empty dir_, Path("f") would be "/f", so the test must not go on and create files at
    // the root.
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { TestTemp::RemoveTree(dir_); }
  std::string Path(const char *leaf) const { return dir_ + "/" + leaf; }
  std::string dir_;
};

TEST(PosixErrno, ResultsCodesAndAtoms) {
  using namespace PosixErrno;
  EXPECT_EQ(kENOENT, ErrnoFromRes(-ENOENT));
  // ENOENT is the row at index 20 of the table, and the named codes start at 101, so the code is
  // 121.
  EXPECT_EQ(121u, ErrnoFromRes(-ENOENT));
  EXPECT_EQ(A("ENOENT"), AtomFromErrno(ErrnoFromRes(-ENOENT)));
  EXPECT_EQ(kEAGAIN, ErrnoFromRes(-EAGAIN));  // the first name of the host's number
  EXPECT_EQ(kETIMEDOUT, ErrnoFromRes(-1025));
  EXPECT_EQ(kETIMEDOUT, ErrnoFromRes(-ETIMEDOUT));
  EXPECT_EQ(10200u, ErrnoFromRes(-200));
  EXPECT_EQ(0u, ErrnoFromRes(0));
  // Positive results are counts or descriptors, so they are no error, just like 0.
  EXPECT_EQ(0u, ErrnoFromRes(7));
  EXPECT_EQ(-EINVAL, ResFromErrno(0));
  // 57 lies below the first named code and has no host number to give back.
  EXPECT_EQ(-EINVAL, ResFromErrno(57));
  EXPECT_EQ(-200, ResFromErrno(10200));
  EXPECT_EQ(-ENOENT, ResFromErrno(kENOENT));
  EXPECT_EQ(-EINTR, ResFromErrno(kEINTR));
  // The top bit makes the code negative as an INT, which raises instead of being mapped.
  EXPECT_TRUE(ZM::Catches(RuntimeError::ArithmeticFault, [] { ResFromErrno(0x80000000u); }));
  EXPECT_EQ(nullptr, AtomFromErrno(0));
  EXPECT_EQ(A("EHOST0007"), AtomFromErrno(10007));
  EXPECT_EQ(10007u, ErrnoFromAtom(A("EHOST0007")));
  // Only the digits 1 and 2 count, read together as 12.
  EXPECT_EQ(10012u, ErrnoFromAtom(A("EHOSTX1Y2")));
  // A foreign name yields no digits, which leaves the bare offset.
  EXPECT_EQ(10000u, ErrnoFromAtom(A("FOO")));
  EXPECT_EQ(0u, ErrnoFromAtom(nullptr));
}

TEST(PosixErrno, EveryNameRoundTripsThroughTheHost) {
  using namespace PosixErrno;
  for (Errno c = FirstNamed; c <= LastNamed; c++) {
    Atom::ATOM a = AtomFromErrno(c);
    ASSERT_NE(nullptr, a);
    // The way through the atom is exact even for EWOULDBLOCK, since its name is its own; only the
    // way through the number can merge two codes.
    EXPECT_EQ(c, ErrnoFromAtom(a)) << Name(a);
    // Back through the host's number: only EWOULDBLOCK shares its number
    // (with EAGAIN, which comes first).
    EXPECT_EQ(c == kEWOULDBLOCK ? kEAGAIN : c, ErrnoFromRes(ResFromErrno(c))) << Name(a);
  }
  EXPECT_EQ("ENOENT", Name(AtomFromErrno(kENOENT)));
  EXPECT_EQ("EWOULDBLOCK", Name(AtomFromErrno(kEWOULDBLOCK)));
}

TEST(PosixSignal, NumbersAndNames) {
  using namespace PosixSignal;
  EXPECT_EQ(0, HostSIGFromSignal(0));
  // The expected value is the kernel's number for the signal, which need not be the host's
  // SIGUSR1.
  EXPECT_EQ(12, HostSIGFromSignal(kSIGUSR1));
  EXPECT_EQ(21, HostSIGFromSignal(1021));
  // 25 falls into the gap between the last named signal, 19, and 1000, where no number has a
  // meaning.
  EXPECT_TRUE(ZM::Catches(RuntimeError::UnnamedError, [] { HostSIGFromSignal(25); }));
  EXPECT_EQ(1021u, SignalFromHostSIG(21));
  EXPECT_EQ(kSIGTERM, SignalFromHostSIG(11));
  EXPECT_EQ(0u, SignalFromHostSIG(0));
  EXPECT_EQ(A("SIGHOST0021"), AtomFromSignal(1021));
  EXPECT_EQ(A("SIGINT"), AtomFromSignal(kSIGINT));
  EXPECT_EQ(kSIGTTOU, SignalFromAtom(A("SIGTTOU")));
  EXPECT_EQ(1021u, SignalFromAtom(A("SIGHOST0021")));
  // As with errors, a name without the prefix gives the offset alone.
  EXPECT_EQ(1000u, SignalFromAtom(A("BAR")));
}

TEST(PosixSysCalls, ModeAndFlagTranslation) {
  using namespace PosixSysCalls;
  // 0x3FF is 0x1FF plus 0x200, and the 0x200 bit is not part of the module encoding.
  EXPECT_EQ(0x1FF, SysModeFromMode(0x3FF));
  EXPECT_EQ(0xDFF, SysModeFromMode(0xDFF));
  // The bits of 0xF000 lie outside both masks and disappear.
  EXPECT_EQ(0x1FF, SysModeFromMode(0xF1FF));
  // Both access bits are set, and read-write wins.
  EXPECT_EQ(O_RDWR, HostFlagsFromFlags(3));
  // 0x109 is create 0x100, append 0x8 and write-only 0x1.
  EXPECT_EQ(O_WRONLY | O_APPEND | O_CREAT, HostFlagsFromFlags(0x109));
  EXPECT_EQ(O_WRONLY | O_CREAT | O_TRUNC, HostFlagsFromFlags(0x301));
  // 0x10 is not a module flag and is ignored, not refused.
  EXPECT_EQ(O_RDONLY, HostFlagsFromFlags(0x10));
  // 0x100 is "create" here whatever the host calls its 0x100.
  EXPECT_EQ(O_CREAT, HostFlagsFromFlags(0x100));
  // 0x480 is exclusive 0x400 and non-blocking 0x80; with neither access bit set the mode is
  // read-only.
  EXPECT_EQ(O_RDONLY | O_EXCL | O_NONBLOCK, HostFlagsFromFlags(0x480));
  EXPECT_EQ(0x109, FlagsFromHostFlags(O_WRONLY | O_APPEND | O_CREAT));
  EXPECT_EQ(O_RDONLY | O_NOFOLLOW, HostFlagsFromFlags(kNoFollow));
  EXPECT_EQ(kNoFollow, FlagsFromHostFlags(O_RDONLY | O_NOFOLLOW));
}

using PosixSysCallsFiles = TempDir;

// The access mode the host descriptor behind a kernel descriptor was opened with.
int HostAccess(INT fd) { return fcntl(KRT_IOGblUFS_HostFDForFD(fd), F_GETFL) & O_ACCMODE; }

TEST_F(PosixSysCallsFiles, OpenWriteReadStatAndErrors) {
  using namespace PosixSysCalls;
  std::string p = Path("f");
  // 0x301 creates, truncates and opens write-only; the mode 0x1A4 is octal 0644, which FStat has
  // to report below.
  INT fd = Open(p.c_str(), 0x301, 0x1A4);
  ASSERT_GE(fd, KRT_IO_lfdLim) << "a global descriptor";
  EXPECT_EQ(3, Write(fd, "abc", 3));
  EXPECT_EQ(O_WRONLY, HostAccess(fd));
  StatBuf st{};
  EXPECT_EQ(0, FStat(fd, &st));
  EXPECT_EQ(3, st.size);
  EXPECT_EQ(0x1A4, st.mode & 0777);
  EXPECT_EQ(0, Close(fd));
  // The descriptor is already gone, so a second close is an error and not a silent success.
  EXPECT_EQ(-EBADF, Close(fd));

  fd = Open(p.c_str(), 3, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(O_RDWR, HostAccess(fd));
  // Reading starts at offset 1 of "abc", so only two of the eight bytes asked for arrive; the
  // zeroed buffer terminates them for the string comparison.
  EXPECT_EQ(1, LSeek(fd, 1, 0));
  char buf[8] = {};
  EXPECT_EQ(2, Read(fd, buf, sizeof buf));
  EXPECT_STREQ("bc", buf);
  // Offset 0 from the current position moves nothing and reports where the read ended.
  EXPECT_EQ(3, LSeek(fd, 0, 1));
  // 3 - 5 would be position -2, which the host refuses.
  EXPECT_EQ(-EINVAL, LSeek(fd, -5, 1));
  EXPECT_EQ(0, Close(fd));

  // The create bit has no effect on a file that exists, so the mode of 0 is never applied.
  fd = Open(p.c_str(), 0x109, 0);  // append
  ASSERT_GE(fd, 0);
  EXPECT_EQ(O_APPEND, fcntl(KRT_IOGblUFS_HostFDForFD(fd), F_GETFL) & O_APPEND);
  EXPECT_EQ(0, FCntl(fd, 4, kAppend));
  // The get command also reports the access mode, so the answer is masked down to the two flags of
  // interest.
  EXPECT_EQ(kAppend, FCntl(fd, 3, 0) & (kAppend | kNonBlocking));
  EXPECT_EQ(2, Write(fd, "de", 2));
  EXPECT_EQ(0, Close(fd));
  EXPECT_EQ(0, Stat(p.c_str(), &st));
  // Three bytes from the first write and two appended; had the second write started at offset 0,
  // the size would still be 3.
  EXPECT_EQ(5, st.size);

  EXPECT_EQ(-ENOENT, Open(Path("missing").c_str(), 0, 0));
  // 0x501 is exclusive 0x400, create 0x100 and write-only 0x1, and the file is already there.
  EXPECT_EQ(-EEXIST, Open(p.c_str(), 0x501, 0));  // create exclusively
  EXPECT_EQ(-ENOENT, Stat(Path("missing").c_str(), &st));

  // Mode bits: 0x200 is dropped, set-user-id and set-group-id pass.
  EXPECT_EQ(0, ChMod(p.c_str(), 0x3FF));
  struct stat hs;
  ASSERT_EQ(0, stat(p.c_str(), &hs));
  EXPECT_EQ(0777u, hs.st_mode & 07777);
  EXPECT_EQ(0, ChMod(p.c_str(), 0xDFF));
  ASSERT_EQ(0, stat(p.c_str(), &hs));
  // 0xDFF is octal 6777: all permission bits with set-user-id and set-group-id.
  EXPECT_EQ(06777u, hs.st_mode & 07777);

  // Words 1 and 2 ask for read and write permission; the first word is a filler that Access skips.
  AccessRequest rw{{0, 1, 1, 0, 0}};
  EXPECT_EQ(0, Access(p.c_str(), &rw));
  EXPECT_EQ(-ENOENT, Access(Path("missing").c_str(), nullptr));

  // From here on the file is known as "g", and p no longer names anything.
  EXPECT_EQ(0, Rename(p.c_str(), Path("g").c_str()));
  EXPECT_EQ(0, Link(Path("g").c_str(), Path("h").c_str()));
  // The link text is relative and is read from the link's own directory, so "g" is enough.
  EXPECT_EQ(0, KRTXSysCalls::SymLink("g", Path("s").c_str()));
  // LStat describes the link itself; Stat would follow it and report the regular file.
  EXPECT_EQ(0, KRTXSysCalls::LStat(Path("s").c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.mode));
  char link[16] = {};
  // The answer is the length of the text "g", without a terminator.
  EXPECT_EQ(1, KRTXSysCalls::ReadLink(Path("s").c_str(), link, sizeof link));
  EXPECT_EQ(0, Unlink(Path("h").c_str()));
  EXPECT_EQ(-ENOENT, Unlink(Path("h").c_str()));
  EXPECT_EQ(0, MkDir(Path("d").c_str(), 0x1ED));
  EXPECT_EQ(-EEXIST, MkDir(Path("d").c_str(), 0x1ED));
  EXPECT_EQ(0, RmDir(Path("d").c_str()));
}

struct Seen {
  std::set<std::string> names;
  // Counted from 1, so the default of -1 is never reached and the enumeration runs to its end.
  int stopAt = -1;  // answer 7 at this entry
  int calls = 0;
};
INT Collect(const char *name, REF datum) {
  auto *s = static_cast<Seen *>(datum);
  s->names.insert(name);
  // The counter goes up before the comparison, so stopAt = 2 answers 7 at the second entry and
  // calls is then 2.
  return ++s->calls == s->stopAt ? 7 : 0;
}

TEST_F(PosixSysCallsFiles, DirectoryEnumeration) {
  for (const char *leaf : {"a", "b", "c"}) close(open(Path(leaf).c_str(), O_CREAT | O_WRONLY, 0644));
  Seen all;
  EXPECT_EQ(0, PosixDirEnum::EnumDir(dir_.c_str(), &Collect, &all));
  // A set is compared because a directory lists its entries in no promised order.
  EXPECT_EQ((std::set<std::string>{".", "..", "a", "b", "c"}), all.names);
  Seen two;
  two.stopAt = 2;
  // The callback's 7 must come back as the result, and the call count shows that no entry was
  // visited after it.
  EXPECT_EQ(7, PosixDirEnum::EnumDir(dir_.c_str(), &Collect, &two));
  EXPECT_EQ(2, two.calls);
  Seen none;
  EXPECT_EQ(-ENOENT, PosixDirEnum::EnumDir(Path("missing").c_str(), &Collect, &none));
  EXPECT_EQ(-ENOTDIR, PosixDirEnum::EnumDir(Path("a").c_str(), &Collect, &none));
  // Both failures happen before the first entry, so the callback is never reached.
  EXPECT_EQ(0, none.calls);
}

TEST_F(PosixSysCallsFiles, FileSystemStatistics) {
  StatFS::Statistics s = StatFS::Get(Path("missing").c_str());
  EXPECT_EQ(-ENOENT, s.result);
  // The OR of the words is 0 only if each of them is, which checks them all at once.
  EXPECT_EQ(0u, s.blockSize | s.fragmentSize | s.totalBlocks | s.freeBlocks | s.availableBlocks |
                    s.totalFiles | s.freeFiles);
  s = StatFS::Get(dir_.c_str());
  EXPECT_EQ(0, s.result);
  EXPECT_GT(s.blockSize, 0u);
  EXPECT_GE(s.totalBlocks, s.freeBlocks);
}

// Two jobs' directories: private, each its own, and one removed with its
// files leaves the other.
TEST(HostFiles, JobDirectoriesAreRemovedOneByOne) {
  // The same prefix is used twice on purpose: the names must still differ.
  const std::string a = HostFiles::MakeJobDirectory("sysjob."), b = HostFiles::MakeJobDirectory("sysjob.");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
  EXPECT_EQ("sysjob.", a.substr(a.rfind('/') + 1, 7));
  struct stat st;
  ASSERT_EQ(0, stat(a.c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(0700u, st.st_mode & 07777u);
  // The file makes the directory non-empty, so its removal has to delete the contents too.
  int fd = open((a + "/f").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  HostFiles::RemoveJobDirectory(a);
  // lstat does not follow links, so even a dangling link left under the name would count as not
  // removed.
  EXPECT_NE(0, lstat(a.c_str(), &st));
  EXPECT_EQ(0, stat(b.c_str(), &st));
  HostFiles::RemoveJobDirectory(b);
  EXPECT_NE(0, lstat(b.c_str(), &st));
}

// The first link of another user that an open of the name would follow:
// in any component, reached through the texts of the user's own links (a
// relative text read from the link's directory), past "..", in a relative
// name; root's links and the user's own are followed, a missing component
// ends the walk.
TEST(HostFiles, ForeignLinkOnTheWay) {
  // Giving a link to another user takes lchown with root's rights, so without them the cases
  // cannot be built.
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's link needs root";
  const std::string d = HostFiles::MakeJobDirectory("sysfl.");
  ASSERT_FALSE(d.empty());
  ASSERT_EQ(0, mkdir((d + "/real").c_str(), 0755));
  ASSERT_EQ(0, mkdir((d + "/real/sub").c_str(), 0755));
  // lchown changes the owner of the link itself; chown would follow it and change the target.
  // Names are given relative to d, while the text is stored as it stands.
  auto link = [&](const std::string &text, const std::string &name, uid_t owner) {
    ASSERT_EQ(0, symlink(text.c_str(), (d + "/" + name).c_str()));
    ASSERT_EQ(0, lchown((d + "/" + name).c_str(), owner, owner));
  };
  link(d + "/real", "theirs", 65534);
  link("theirs/sub", "mine", geteuid());  // own link whose text passes theirs
  link(d + "/real", "roots", 0);
  link("sub/../sub", "real/loop", 65534);
  // An empty want means that no foreign link is on the way; otherwise it is the path of the first
  // one, spelled as the walk reached it.
  const struct {
    std::string name, want;
  } cases[] = {
      {d + "/theirs/out", d + "/theirs"},
      {d + "/theirs", d + "/theirs"},
      {d + "/mine/out", d + "/theirs"},
      {d + "/real/sub/../../theirs/sub/out", d + "/real/sub/../../theirs"},
      {d + "/roots/sub/out", ""},
      {d + "/real/sub/out", ""},
      {d + "/missing/theirs/out", ""},
      {d + "/roots/loop", d + "/real/loop"},  // the walked name: root's link read
  };
  for (const auto &c : cases) EXPECT_EQ(c.want, HostFiles::ForeignLink(c.name)) << c.name;
  char cwd[4096];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
  ASSERT_EQ(0, chdir(d.c_str()));
  // For a relative name the answer starts with "./", the directory the walk begins in.
  EXPECT_EQ("./theirs", HostFiles::ForeignLink("theirs/out"));
  EXPECT_EQ("", HostFiles::ForeignLink("real/out"));
  // The working directory belongs to the whole program, so it is restored for later tests and
  // before d is removed.
  ASSERT_EQ(0, chdir(cwd));
  HostFiles::RemoveFlatTree(d + "/real");
  HostFiles::RemoveJobDirectory(d);
}

TEST(HostShim, HostNameIsAlwaysTerminated) {
  struct utsname u;
  ASSERT_EQ(0, uname(&u));
  char big[256];
  // Filling the buffer with 'x' makes a missing terminator visible, since no stray zero can stand
  // in for it.
  std::memset(big, 'x', sizeof big);
  EXPECT_EQ(0, PosixSysCalls::GetHostName(big, sizeof big));
  EXPECT_STREQ(u.nodename, big);
  size_t n = std::strlen(u.nodename);
  if (n >= 2) {
    // Three bytes hold two characters and the NUL, and the cut is still reported as success.
    char small[3];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(0, Host_Shim_GetHostName(small, sizeof small));
    EXPECT_EQ(std::string(u.nodename, 2), std::string(small));
    char exact[256];
    std::memset(exact, 'x', sizeof exact);
    // A length of exactly n has no room for the terminator, so the last character of the name
    // gives way to it.
    EXPECT_EQ(0, Host_Shim_GetHostName(exact, INT(n)));
    EXPECT_EQ(0, exact[n - 1]);
    EXPECT_EQ(std::string(u.nodename, n - 1), std::string(exact));
  }
  EXPECT_EQ(-1, Host_Shim_GetHostName(big, 0));
}

TEST(HostShim, SysInfoHostIdAndTime) {
  char serial[32];
  // A null buffer and a zero length are both answered with -EFAULT, while an unknown command is
  // -EINVAL.
  EXPECT_EQ(-EFAULT, Host_Shim_sysinfo(Host_Shim_SI_HW_SERIAL, nullptr, 32));
  EXPECT_EQ(-EFAULT, Host_Shim_sysinfo(Host_Shim_SI_HW_SERIAL, serial, 0));
  EXPECT_EQ(-EINVAL, Host_Shim_sysinfo(99, serial, sizeof serial));
  INT need = Host_Shim_sysinfo_SI_HW_SERIAL(serial, sizeof serial);
  ASSERT_GT(need, 1);
  // gethostid returns a long that may be sign-extended; cutting it to 32 unsigned bits gives the
  // decimal text the shim writes.
  EXPECT_EQ(std::to_string((unsigned long)(uint32_t)gethostid()), serial);
  // The same 32 bits read as an INT, so a host id with its top bit set is expected to be negative.
  EXPECT_EQ(INT(CARD(uint32_t(gethostid()))), PosixSysCalls::GetHostID());
  char cut[3];
  // Three bytes leave room for two digits and the terminator.
  Host_Shim_sysinfo_SI_HW_SERIAL(cut, sizeof cut);
  EXPECT_EQ(2u, std::strlen(cut));

  PosixSysCalls::TimeVal tv{};
  PosixSysCalls::TimeZone tz{-1, -1};
  EXPECT_EQ(0, PosixSysCalls::GetTimeOfDay(&tv, &tz));
  // The clock is read twice, so the seconds may differ slightly; two seconds of slack keep the
  // check stable.
  EXPECT_LE(std::abs(long(tv.seconds) - long(time(nullptr))), 2);
  EXPECT_GE(tz.minutesWest, -14 * 60);
  EXPECT_LE(tz.minutesWest, 14 * 60);
  EXPECT_EQ(0, PosixSysCalls::GetTimeOfDay(nullptr, nullptr));
  HS_sys_time_TimeZoneToHost(&tz);
  // The OR is 0 only if both fields have been cleared.
  EXPECT_EQ(0, tz.minutesWest | tz.dstFlag);
}

TEST(PosixSysCalls, IdentityAndNames) {
  EXPECT_EQ(INT(getpid()), PosixSysCalls::GetPID());
  EXPECT_EQ(INT(getuid()), PosixSysCalls::GetUID());
  EXPECT_EQ(INT(sysconf(_SC_PAGESIZE)), PosixSysCalls::SysConf(_SC_PAGESIZE));
  PosixSysCalls::UNameRecord r{};
  EXPECT_EQ(0, PosixSysCalls::UName(&r));
  struct utsname u;
  uname(&u);
  EXPECT_STREQ(u.sysname, r.sysname);
  EXPECT_STREQ(u.machine, r.machine);
  // Signal 0 delivers nothing and succeeds because the process exists.
  EXPECT_EQ(0, PosixSysCalls::Kill(getpid(), 0));
  // The number is refused during translation, so no signal reaches this process.
  EXPECT_TRUE(ZM::Catches(RuntimeError::UnnamedError, [] { PosixSysCalls::Kill(getpid(), 25); }));
}

// A pipe between two global descriptors.
struct Pipe {
  INT rd, wr;
  Pipe() {
    int32_t pair[2];
    // A constructor cannot use the ASSERT macros, which return a value-less statement, so failures
    // are only recorded here.
    EXPECT_EQ(0, KRT_IO_Pipe(pair, nullptr, KRT_WAKE_FOREVER));
    // The pipe is used by forked processes, so both ends are made global and the original
    // descriptors closed; one left open would keep an extra end of the pipe alive.
    rd = KRT_IO_GlobalFDFromFD(pair[0]);
    wr = KRT_IO_GlobalFDFromFD(pair[1]);
    PosixSysCalls::Close(pair[0]);
    PosixSysCalls::Close(pair[1]);
  }
  ~Pipe() {
    PosixSysCalls::Close(rd);
    PosixSysCalls::Close(wr);
  }
};

TEST(KRTXSysCalls, ReadTimesOutAndWaitsWithoutLimit) {
  Pipe p;
  char c = 0;
  // Nothing has been written, so the limit of 1 runs out and the runtime's timeout result comes
  // back, not a host error.
  EXPECT_EQ(-1025, KRTXSysCalls::Read(p.rd, &c, 1, 1));
  CARD ready = 0;
  // An empty pipe has room, so its write end is ready at once.
  EXPECT_EQ(0, KRTXSysCalls::WaitReady(p.wr, KRTXSysCalls::kReadyOutput, &ready, 0));
  EXPECT_EQ(KRTXSysCalls::kReadyOutput, ready & KRTXSysCalls::kReadyOutput);
  PROCESS writer = ZM::Fork([&] {
    // The delay gives the reader time to block first, so the read without a limit is really woken
    // by the write.
    Process::PauseMsec(50);
    return KRTXSysCalls::Write(p.wr, "z", 1, 0);
  });
  EXPECT_EQ(1, KRTXSysCalls::Read(p.rd, &c, 1, 0));
  EXPECT_EQ('z', c);
  // The join answers the process's return value as a pointer, here the one byte that was written.
  EXPECT_EQ((void *)1, ZM_Join(writer));
}

TEST(KRTXSysCalls, AbortInterruptsABlockedRead) {
  Pipe p;
  // 0 is not started, 1 about to read, 2 ended by Aborted and 3 ended in another way.
  std::atomic<int> state{0};
  bool pendingAfter = true;
  PROCESS reader = ZM::Fork([&] {
    char c;
    state = 1;
    bool aborted = ZM::Catches(RuntimeError::Aborted, [&] { KRTXSysCalls::Read(p.rd, &c, 1, 0); });
    pendingAfter = Process::AbortPending();
    state = aborted ? 2 : 3;
  });
  ASSERT_TRUE(WaitUntil([&] { return state.load() == 1; }));
  // State 1 is set just before the read, so the pause lets the process get into the call before it
  // is aborted.
  Process::PauseMsec(30);
  Process::Abort(reader);
  ZM_Join(reader);
  EXPECT_EQ(2, state.load());
  // Raising Aborted has used up the abort, so none may be pending afterwards. The plain bool can
  // be read here because the join comes first.
  EXPECT_FALSE(pendingAfter);
}

// A write is made with the caller's own mask: an abort waits for it.
TEST(PosixSysCalls, AbortDoesNotInterruptAWrite) {
  Pipe p;
  constexpr INT kBytes = 256 * 1024;  // more than the pipe holds
  std::atomic<int> state{0};
  INT written = 0;
  bool pending = false;
  PROCESS writer = ZM::Fork([&] {
    // Static storage keeps 256 KiB off the stack of the forked process.
    static char data[kBytes];
    state = 1;
    bool aborted = ZM::Catches(RuntimeError::Aborted, [&] { written = PosixSysCalls::Write(p.wr, data, kBytes); });
    // Read before CancelAbort, which would clear the very state the test wants to see.
    pending = Process::AbortPending();
    Process::CancelAbort(Process::GetCurrent());
    state = aborted ? 3 : 2;
  });
  ASSERT_TRUE(WaitUntil([&] { return state.load() == 1; }));
  Process::PauseMsec(30);
  Process::Abort(writer);
  // The pipe is still full at this point, so the abort meets a blocked write; draining begins only
  // afterwards.
  Process::PauseMsec(30);
  static char sinkBuf[65536];
  INT total = 0;
  while (total < kBytes) {
    // The limit of 2000 turns a writer that stopped early into a failed check instead of an
    // endless read.
    INT r = KRTXSysCalls::Read(p.rd, sinkBuf, sizeof sinkBuf, 2000);
    ASSERT_GT(r, 0);
    total += r;
  }
  ZM_Join(writer);
  EXPECT_EQ(2, state.load());
  EXPECT_EQ(kBytes, written);
  // The abort was held back and not lost: the write finished in full and the abort is still
  // pending.
  EXPECT_TRUE(pending);
}

// ---- sockets ----
sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  // Port and address are stored in network byte order; port 0 asks the host to pick a free one.
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A socket on 127.0.0.1 with a port the host picks.
struct InetSocket {
  INT fd;
  sockaddr_in name{};
  explicit InetSocket(INT type) {
    fd = KRTXSysCalls::CreateSocket(AF_INET, type, 0);
    EXPECT_GE(fd, 0);
    sockaddr_in a = Loopback(0);
    EXPECT_EQ(0, KRTXSysCalls::Bind(fd, &a, sizeof a));
    // The name is read back after the bind, because only then is the chosen port known.
    EXPECT_EQ(0, KRTXSysCalls::GetSocketName(fd, &name));
  }
  ~InetSocket() { PosixSysCalls::Close(fd); }
};

TEST(KRTXSysCalls, TcpListenerAndClientInTwoProcesses) {
  InetSocket ls(SOCK_STREAM);
  INT one = 1;
  EXPECT_EQ(0, KRTXSysCalls::SetSocketOption(ls.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one));
  // A negative option length is refused, though the option itself is valid.
  EXPECT_EQ(-EINVAL, KRTXSysCalls::SetSocketOption(ls.fd, SOL_SOCKET, SO_REUSEADDR, &one, -1));
  ASSERT_EQ(0, KRTXSysCalls::Listen(ls.fd, 4));
  EXPECT_EQ(htonl(INADDR_LOOPBACK), ls.name.sin_addr.s_addr);
  ASSERT_NE(0, ls.name.sin_port);
  sockaddr_in clientSeen{};
  INT seenLen = sizeof clientSeen;
  // The process serves a single connection and returns the accepted descriptor, or the negative
  // error, through the join.
  PROCESS server = ZM::Fork([&]() -> INT {
    INT c = KRTXSysCalls::Accept(ls.fd, &clientSeen, &seenLen);
    if (c < 0) return c;
    char buf[8] = {};
    // TCP may deliver the four bytes in pieces; MSG_WAITALL makes the call wait for all of them.
    INT n = KRTXSysCalls::Recv(c, buf, 4, MSG_WAITALL, 5000);
    if (n == 4 && std::memcmp(buf, "ping", 4) == 0) KRTXSysCalls::Send(c, "pong", 4, 0, 0);
    return c;  // a global descriptor: still open when this process has ended
  });
  INT c = KRTXSysCalls::CreateSocket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(c, 0);
  sockaddr_in peer{};
  EXPECT_EQ(-ENOTCONN, KRTXSysCalls::GetPeerName(c, &peer));
  // The socket is already listening, so the connection can be queued even if the server has not
  // yet reached Accept.
  EXPECT_EQ(0, KRTXSysCalls::Connect(c, &ls.name, sizeof ls.name));
  EXPECT_EQ(4, KRTXSysCalls::Send(c, "ping", 4, 0, 0));
  char back[8] = {};
  EXPECT_EQ(4, KRTXSysCalls::Recv(c, back, sizeof back, 0, 5000));
  EXPECT_STREQ("pong", back);
  INT accepted = INT(intptr_t(ZM_Join(server)));
  ASSERT_GE(accepted, KRT_IO_lfdLim);  // global
  EXPECT_EQ(0, KRTXSysCalls::GetPeerName(c, &peer));
  EXPECT_EQ(0, std::memcmp(&peer, &ls.name, sizeof peer));
  sockaddr_in mine{}, theirs{};
  EXPECT_EQ(0, KRTXSysCalls::GetSocketName(c, &mine));
  EXPECT_EQ(0, KRTXSysCalls::GetPeerName(accepted, &theirs));
  EXPECT_EQ(16, seenLen);
  // The client's own port, as each side sees it: its local name, the peer name of the accepted
  // socket and the address Accept stored must agree.
  EXPECT_EQ(mine.sin_port, theirs.sin_port);
  EXPECT_EQ(mine.sin_port, clientSeen.sin_port);
  // Nothing more to read: the timeout; after the peer's shutdown, end of file.
  EXPECT_EQ(-1025, KRTXSysCalls::Recv(c, back, sizeof back, 0, 20));
  EXPECT_EQ(0, KRTXSysCalls::Shutdown(accepted, SHUT_WR));
  // End of file is 0, which keeps it apart from the timeout result checked above.
  EXPECT_EQ(0, KRTXSysCalls::Recv(c, back, sizeof back, 0, 5000));
  EXPECT_EQ(-EINVAL, KRTXSysCalls::Recv(c, back, -1, 0, 0));
  EXPECT_EQ(0, PosixSysCalls::Close(accepted));
  EXPECT_EQ(0, PosixSysCalls::Close(c));
}

TEST(KRTXSysCalls, ConnectToAClosedPortIsRefused) {
  sockaddr_in gone;
  {
    // The inner block closes the socket at its end, which leaves a port number that nobody listens
    // on.
    InetSocket s(SOCK_STREAM);  // bound, never listening, then closed
    gone = s.name;
  }
  INT c = KRTXSysCalls::CreateSocket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(c, 0);
  EXPECT_EQ(-ECONNREFUSED, KRTXSysCalls::Connect(c, &gone, sizeof gone));
  EXPECT_EQ(0, PosixSysCalls::Close(c));
  // The same call on a closed descriptor fails for the descriptor, before the port matters.
  EXPECT_EQ(-EBADF, KRTXSysCalls::Connect(c, &gone, sizeof gone));
  EXPECT_EQ(-EAFNOSUPPORT, KRTXSysCalls::CreateSocket(12345, SOCK_STREAM, 0));
}

TEST(KRTXSysCalls, UdpSendToAndRecvFrom) {
  InetSocket a(SOCK_DGRAM), b(SOCK_DGRAM);
  // The receiver is already bound, so the datagram waits in its queue and no second process is
  // needed.
  EXPECT_EQ(5, KRTXSysCalls::SendTo(a.fd, "hello", 5, 0, &b.name, sizeof b.name, 0));
  char buf[16] = {};
  sockaddr_in from{};
  INT fromLen = sizeof from;
  EXPECT_EQ(5, KRTXSysCalls::RecvFrom(b.fd, buf, sizeof buf, 0, &from, &fromLen, 5000));
  EXPECT_EQ(std::string("hello"), std::string(buf, 5));
  EXPECT_EQ(16, fromLen);
  // The sender's address must equal the name a was given at its bind.
  EXPECT_EQ(0, std::memcmp(&from, &a.name, sizeof from));
  EXPECT_EQ(-1025, KRTXSysCalls::RecvFrom(b.fd, buf, sizeof buf, 0, &from, &fromLen, 20));
}

// A peer whose address is not a 16-byte IPv4 address.
TEST(KRTXSysCalls, PeerNameOfAnotherLengthIsInvalid) {
  INT a = KRTXSysCalls::CreateSocket(AF_UNIX, SOCK_DGRAM, 0);
  INT b = KRTXSysCalls::CreateSocket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  sockaddr_un un{};
  un.sun_family = AF_UNIX;
  // Writing starts at sun_path + 1 and leaves a leading NUL, which on Linux makes an abstract name
  // with no file to remove. The process id keeps parallel runs apart.
  std::snprintf(un.sun_path + 1, sizeof un.sun_path - 1, "syscalls-test-%d", int(getpid()));
  // An abstract name is delimited by its length, so the leading NUL is counted and the trailing
  // one is not.
  INT len = INT(offsetof(sockaddr_un, sun_path) + 1 + std::strlen(un.sun_path + 1));
  ASSERT_EQ(0, KRTXSysCalls::Bind(a, &un, len));
  ASSERT_EQ(0, KRTXSysCalls::Connect(b, &un, len));
  char peer[16];
  EXPECT_EQ(-EINVAL, KRTXSysCalls::GetPeerName(b, peer));
  // The refused peer query leaves the connection usable.
  EXPECT_EQ(3, KRTXSysCalls::Send(b, "abc", 3, 0, 0));
  char got[4] = {};
  EXPECT_EQ(3, KRTXSysCalls::Recv(a, got, sizeof got, 0, 5000));
  PosixSysCalls::Close(a);
  PosixSysCalls::Close(b);
}

TEST(KRTXSysCalls, AbortInterruptsABlockedRecv) {
  InetSocket s(SOCK_DGRAM);
  std::atomic<int> state{0};
  PROCESS reader = ZM::Fork([&] {
    char c;
    state = 1;
    bool aborted = ZM::Catches(RuntimeError::Aborted, [&] { KRTXSysCalls::Recv(s.fd, &c, 1, 0, 0); });
    state = aborted ? 2 : 3;
  });
  ASSERT_TRUE(WaitUntil([&] { return state.load() == 1; }));
  // As with the pipe, the pause covers the gap between setting the state and blocking in Recv.
  Process::PauseMsec(30);
  Process::Abort(reader);
  ZM_Join(reader);
  EXPECT_EQ(2, state.load());
}

TEST(HostDependentSysCalls, ArgumentsAndFlags) {
  using namespace HostDependentSysCalls;
  // A negative length raises an exception instead of being answered as an error result.
  EXPECT_TRUE(ZM::Catches(RuntimeError::ArithmeticFault, [] { MMap(nullptr, -1, 3, 2, -1, 0); }));
  EXPECT_TRUE(ZM::Catches(RuntimeError::UnnamedError, [] { ShmCtl(0, 3, nullptr); }));
  EXPECT_TRUE(ZM::Catches(RuntimeError::UnnamedError, [] { GetDirEnts(); }));
  EXPECT_EQ(IPC_CREAT | IPC_EXCL | 0x1A4, ShmGetHostFlags(true, true, 0x1A4));
  RUsage ru;
  // With every byte 0xFF each word reads as -1, so the check for a value of at least 0 shows that
  // the word was really written.
  std::memset(&ru, 0xFF, sizeof ru);
  EXPECT_EQ(0, GetRUsage(0, &ru));
  EXPECT_GE(ru.words[4], 0);  // maximum resident set size
  // Pages mapped from "/dev/zero", as the system VM takes them.
  INT zero = PosixSysCalls::Open("/dev/zero", 2, 0);
  ASSERT_GE(zero, 0);
  MapResult m = MMap(nullptr, 8192, 3, 2, zero, 0);
  ASSERT_EQ(0, m.result);
  // Writing the last of the 8192 bytes shows that the whole length is mapped, and the first byte
  // still reads as zero.
  static_cast<char *>(m.address)[8191] = 1;
  EXPECT_EQ(0, static_cast<char *>(m.address)[0]);
  EXPECT_EQ(0, MUnMap(m.address, 8192));
  EXPECT_EQ(0, PosixSysCalls::Close(zero));
  // 9999 is not an open descriptor, and the failure arrives in the result field.
  EXPECT_EQ(-EBADF, MMap(nullptr, 4096, 3, 2, 9999, 0).result);
}

// Only names the host's own files answer: nothing leaves the machine.
TEST(HostDependentSysCalls, HostLookups) {
  using namespace HostDependentSysCalls;
  HostEntry e = GetHostByName("localhost");
  ASSERT_EQ(0, e.result);
  EXPECT_NE(nullptr, e.name);
  EXPECT_GT(e.addressLength, 0);
  ASSERT_NE(nullptr, e.addresses);
  ASSERT_NE(nullptr, e.addresses[0]);
  // The first address byte is 127, the IPv4 loopback network.
  EXPECT_EQ(0x7F, static_cast<unsigned char>(e.addresses[0][0]));
  char domain[256];
  EXPECT_EQ(0, GetDomainName(domain, sizeof domain));
}

// A process blocked in a host call under HostWait has given its processor
// away: on this binary's one processor another process runs meanwhile (under
// HostLib it could not).
TEST(HostDependentSysCalls, ABlockingHostCallLetsOtherProcessesRun) {
  static std::atomic<int> inside{0};
  // The variable is static because the lambda captures nothing, so a repeated run has to reset it.
  inside = 0;
  PROCESS sleeper = ZM::Fork([] {
    HostWait wait;
    inside = 1;
    struct timespec ts{0, 300 * 1000 * 1000};
    nanosleep(&ts, nullptr);
    inside = 2;
  });
  while (inside.load() == 0) Process::Yield();
  int ranMeanwhile = 0;
  // The count can rise only while the sleeper is inside nanosleep, since inside is 1 exactly
  // around that call.
  while (inside.load() == 1) {
    ranMeanwhile++;
    Process::Yield();
  }
  ZM_Join(sleeper);
  EXPECT_GT(ranMeanwhile, 0);
}

// ---- asynchronous events ----

struct Catcher {
  std::atomic<int> seen{0};
  // ready is set once the handler is in place, so a signal sent after it is seen cannot miss the
  // handler. stop ends the loop.
  std::atomic<bool> ready{false}, stop{false};
};

// A process that watches event and records the signal number of every
// SystemSignal it is resumed from.
PROCESS Watch(Catcher *c, CARD event) {
  return ZM::Fork([c, event] {
    // Registered from inside the new process, because interest belongs to the process that asks
    // for it.
    AsynchronousEvents::RegisterInterest(event, true);
    ZM::Catch(
        [&] {
          // Set inside the guarded body and not before it, since a signal arriving earlier would
          // find no handler.
          c->ready = true;
          while (!c->stop) Process::PauseMsec(5);
        },
        [&](const ZM::Raised &r) {
          if (auto *a = r.ArgsOf(PosixSignal::SystemSignal)) {
            c->seen = a->signal;
            // Resuming continues the interrupted loop, so one watcher can take several signals;
            // other exceptions are rejected.
            return ZM::Resume();
          }
          return ZM::Reject();
        });
  });
}

TEST(AsynchronousEvents, ExternalSignalReachesOnlyTheRegisteredProcess) {
  Catcher usr1, usr2;
  PROCESS p1 = Watch(&usr1, PosixSignal::kSIGUSR1);
  PROCESS p2 = Watch(&usr2, PosixSignal::kSIGUSR2);
  ASSERT_TRUE(WaitUntil([&] { return usr1.ready && usr2.ready; }));
  ASSERT_EQ(0, kill(getpid(), SIGUSR1));
  EXPECT_TRUE(WaitUntil([&] { return usr1.seen.load() != 0; }));
  EXPECT_EQ(int(PosixSignal::kSIGUSR1), usr1.seen.load());
  // Gives a misdirected signal time to arrive before the other watcher is checked for none.
  Process::PauseMsec(50);
  EXPECT_EQ(0, usr2.seen.load());
  usr1.stop = usr2.stop = true;
  ZM_Join(p1);
  ZM_Join(p2);
}

TEST(AsynchronousEvents, UnwatchableEventRaisesAndLeavesTheMonitorFree) {
  std::atomic<int> outcome{0};
  PROCESS p = ZM::Fork([&] {
    bool raised = ZM::Catches(RuntimeError::UnnamedError,
                              [] { AsynchronousEvents::RegisterInterest(PosixSignal::kSIGFPE, true); });
    AsynchronousEvents::RegisterInterest(PosixSignal::kSIGUSR2, false);  // never registered: no effect
    // If the failed registration had kept the monitor locked, this call would block and the join
    // below would never return.
    AsynchronousEvents::RegisterInterest(PosixSignal::kSIGHUP, true);   // the monitor is free
    AsynchronousEvents::RegisterInterest(PosixSignal::kSIGHUP, false);
    outcome = raised ? 1 : 2;
  });
  ZM_Join(p);
  EXPECT_EQ(1, outcome.load());
}

TEST(AsynchronousEvents, WatcherEndsWhenNoRegisteredThreadIsLeft) {
  // The process ends without withdrawing its interest, so its entry outlives it.
  PROCESS p = ZM::Fork([] { AsynchronousEvents::RegisterInterest(PosixSignal::kSIGUSR2, true); });
  ZM_Join(p);
  EXPECT_TRUE(AsynchronousEventsPrivate::WatcherRunning());
  EXPECT_GE(AsynchronousEventsPrivate::InterestCount(), 1);
  // The next interrupt finds the thread ended and drops its entry; with no
  // entry left the watcher ends, and a later registration starts another.
  ASSERT_EQ(0, kill(getpid(), SIGUSR2));
  EXPECT_TRUE(WaitUntil([] { return !AsynchronousEventsPrivate::WatcherRunning(); }));
  EXPECT_EQ(0, AsynchronousEventsPrivate::InterestCount());
  Catcher c;
  PROCESS w = Watch(&c, PosixSignal::kSIGUSR2);
  ASSERT_TRUE(WaitUntil([&] { return c.ready.load(); }));
  EXPECT_TRUE(AsynchronousEventsPrivate::WatcherRunning());
  ASSERT_EQ(0, kill(getpid(), SIGUSR2));
  EXPECT_TRUE(WaitUntil([&] { return c.seen.load() != 0; }));
  EXPECT_EQ(int(PosixSignal::kSIGUSR2), c.seen.load());
  c.stop = true;
  ZM_Join(w);
}

// Run in a child of its own (SYSCALLS_TEST_CHILD=term): SIGTERM ends the
// program once events are watched.
TEST(AsynchronousEventsChild, TermEndsTheProgram) {
  const char *child = std::getenv("SYSCALLS_TEST_CHILD");
  // In an ordinary run the variable is not set and the test skips itself, as it would otherwise
  // end the whole test program.
  if (child == nullptr || std::strcmp(child, "term") != 0) GTEST_SKIP() << "runs as a child of SigTermQuits";
  AsynchronousEvents::RegisterInterest(PosixSignal::kSIGUSR1, true);
  Process::PauseMsec(20);
  kill(getpid(), SIGTERM);
  // The signal should end the program during this pause; getting past it prints the text and the
  // status that the parent test rejects.
  Process::PauseMsec(5000);
  std::fprintf(stderr, "still running\n");
  _exit(3);
}

TEST(AsynchronousEvents, SigTermQuitsTheWorld) {
  // The kernel reaps the children of this process, so a shell runs the child
  // and reports its exit status.
  int out[2];
  ASSERT_EQ(0, pipe(out));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Output and errors both go into the pipe, so the parent can search the messages as well as
    // the status line.
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    setenv("SYSCALLS_TEST_CHILD", "term", 1);
    char exe[4096];
    // readlink does not terminate its result, so one byte is kept free and the NUL is set at the
    // length it returns.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[n > 0 ? n : 0] = 0;
    // The filter picks only the child test, and the shell prints its exit status as text, which
    // the parent reads from the pipe instead of waiting for the child.
    std::string cmd = std::string("'") + exe + "' --gtest_filter=AsynchronousEventsChild.* </dev/null; echo \"exit=$?\"";
    execl("/bin/sh", "sh", "-c", cmd.c_str(), (char *)nullptr);
    // Reached only if the shell could not be started; _exit avoids running the parent's exit
    // handlers in the copy.
    _exit(127);
  }
  // The parent must give up its write end, or the read loop below would never see end of file.
  close(out[1]);
  std::string text;
  char buf[512];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, size_t(n));
  close(out[0]);
  EXPECT_NE(std::string::npos, text.find("exit=255")) << text;
  EXPECT_NE(std::string::npos, text.find("SIGTERM")) << text;
  EXPECT_EQ(std::string::npos, text.find("still running")) << text;
}

// Host programs through the exec server.
class ExecCalls : public ::testing::Test {
 protected:
  // The exec server is set up once, before the first test of the suite uses it.
  static void SetUpTestSuite() { ASSERT_EQ(KRT_Exec_Setup(), 0); }
};

TEST_F(ExecCalls, SpawnAnswersTheWaitStatus) {
  // A wait status carries the exit code in its second byte: 3 becomes 0x0300.
  EXPECT_EQ(KRTXSysCalls::Spawn("exit 3", nullptr, nullptr, nullptr), 0x0300);
  // The command succeeds only if the shell was started in /tmp, so status 0 proves the directory
  // change.
  EXPECT_EQ(KRTXSysCalls::CDSpawn("test \"$(pwd)\" = /tmp", "/tmp", nullptr, nullptr, nullptr), 0);
}

TEST_F(ExecCalls, ExecveStreamsAndJoin) {
  // Mutable arrays are used because argv holds char pointers without const; the list ends with a
  // null pointer.
  char echo[] = "echo", word[] = "through";
  char *argv[] = {echo, word, nullptr};
  KRT_Exec_Handle *h =
      KRTXSysCalls::Execve(nullptr, "/bin/echo", environ, "/dev/null", nullptr, false, nullptr, argv);
  ASSERT_NE(h, nullptr);
  KRTXSysCallsExtras2::ExecFDs fds = KRTXSysCallsExtras2::FDsFromExecHandle(h);
  ASSERT_GE(fds.out, KRT_IO_lfdLim);  // a global descriptor now
  std::string got;
  char buf[64];
  for (;;) {
    INT n = KRTXSysCalls::Read(fds.out, buf, sizeof buf, 0);  // 0: no time limit
    // 0 is end of file, after the program has closed its output, and a negative result also ends
    // the loop.
    if (n <= 0) break;
    got.append(buf, (size_t)n);
  }
  EXPECT_EQ(got, "through\n");
  INT status = -1;
  // Joined after the output has been read to its end, so the program cannot be stuck on a full
  // pipe.
  EXPECT_EQ(KRTXSysCalls::ExecJoin(h, &status, nullptr, 0), 0);
  EXPECT_EQ(status, 0);
  // The join does not take over the output descriptor, so it is closed here.
  KRT_IO_Close(fds.out, nullptr, KRT_WAKE_FOREVER);
}

}  // namespace
