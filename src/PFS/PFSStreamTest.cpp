// File streams, the formatted-text layout, copies, rope files and the
// prefix-map init file, checked against the host's tools (dd, cmp, stat,
// printf) in a scratch directory.
#include <dirent.h>
#include <fcntl.h>

#include <cstring>
#include <vector>

#include "BrumeFileIO.h"
#include "PFSFileTestSupport.h"
#include "PFSPackage.h"
#include "PFSPrefixMap.h"
#include "PosixSysCalls.h"
#include "RopeFile.h"
#include "ZMEnviron.h"

namespace {

using namespace PFSFileTest;
using PFSTest::CatchPFSError;
using PFSTest::Failure;

// Drives the PFS streams, copies, rope files and prefix-map init against real files, and takes the
// expected bytes, sizes and times from shell commands or direct host calls. The helpers below read
// a file range with dd, drain a stream or rope into a string, and count open descriptors. Each
// test makes its own files through the fixture, and steps within a test build on the file or
// stream position left by the step before, so their order matters. The prefix-map test also
// changes the environment, standard error and the process-wide map.
class FileStreams : public ScratchDir {};

std::string Dd(const std::string &file, long skip, long count) {
  return Sh("dd if=" + file + " bs=1 skip=" + std::to_string(skip) + " count=" + std::to_string(count) +
            " 2>/dev/null");
}

// Reads at most n bytes from the stream's current position and advances it. Near the end the
// result is shorter than n, and at the end it is empty.
std::string Block(IO::STREAM s, INT n) {
  Rope::REFTEXT t = Rope::NewText(n);
  INT got = IO::GetBlock(s, t, 0, n);
  return std::string(t->text, size_t(got));
}

// Everything the stream has left, through the block reader.
std::string Rest(IO::STREAM s) {
  std::string all;
  for (;;) {
    std::string b = Block(s, 30000);
    // Only an empty block ends the loop; a short one is kept and followed by another read.
    if (b.empty()) return all;
    all += b;
  }
}

long StatNumberOf(const std::string &path) { return std::stol(Sh("stat -c %s " + path)); }

// The count includes ".", ".." and the descriptor opendir itself uses, so only the difference
// between two calls means anything.
int OpenDescriptors() {
  int n = 0;
  DIR *d = opendir("/proc/self/fd");
  while (readdir(d) != nullptr) n++;
  closedir(d);
  return n;
}

std::string RopeText(Rope::ROPE r) {
  // The string gets its full size up front. A stream that gives fewer bytes than Rope::Size leaves
  // NULs at the end, and one that gives more lengthens the string, so a comparison fails either
  // way.
  std::string s(size_t(Rope::Size(r)), '\0');
  IO::STREAM in = IO::RIS(r);
  Rope::REFTEXT t = Rope::NewText(30000);
  size_t at = 0;
  for (;;) {
    INT n = IO::GetBlock(in, t, 0, 30000);
    if (n == 0) break;
    s.replace(at, size_t(n), t->text, size_t(n));
    at += size_t(n);
  }
  return s;
}

TEST_F(FileStreams, InputPiecesEqualTheHostsBytes) {
  WriteHost(F("r"), Bytes(50000, 7));
  IO::STREAM s = PFS::StreamOpen(P(F("r")));
  EXPECT_EQ(50000, IO::GetLength(s));
  IO::SetIndex(s, 100);
  EXPECT_EQ(Dd(F("r"), 100, 10000), Block(s, 10000));
  EXPECT_EQ(10100, IO::GetIndex(s));
  // No SetIndex comes before this, so it also checks that single characters and blocks share one
  // position.
  EXPECT_EQ(Dd(F("r"), 10100, 1), std::string(1, IO::GetChar(s)));
  // The pieces start and end on both sides of multiples of 8192 and also go backwards. The piece
  // at 49990 asks for 100 bytes where 10 are left, and dd gives the same 10.
  const std::pair<INT, INT> pieces[] = {{0, 1}, {8191, 2}, {8192, 8192}, {20000, 16385}, {49990, 100}, {3, 12000}};
  for (const auto &[at, n] : pieces) {
    IO::SetIndex(s, at);
    EXPECT_EQ(Dd(F("r"), at, n), Block(s, n)) << at;
  }
  IO::SetIndex(s, 50000);
  EXPECT_TRUE(IO::EndOf(s));
  EXPECT_TRUE(ZM::Catches(IO::EndOfStream, [&] { IO::GetChar(s); }));
  // Another writer extends the file: the stream at the end sees it.
  int fd = open(F("r").c_str(), O_WRONLY | O_APPEND);
  ASSERT_EQ(3, write(fd, "xyz", 3));
  close(fd);
  // The same stream has just raised EndOfStream at 50000, so that end must not be remembered once
  // the file has grown.
  EXPECT_FALSE(IO::EndOf(s));
  EXPECT_EQ("xyz", Block(s, 10));
  IO::SetIndex(s, 1);
  // Backup is given the character that stands before the index, here byte 0. At index 0 nothing
  // precedes, so the next Backup raises IO::Error.
  IO::Backup(s, Dd(F("r"), 0, 1)[0]);
  EXPECT_EQ(0, IO::GetIndex(s));
  EXPECT_TRUE(ZM::Catches(IO::Error, [&] { IO::Backup(s, 'q'); }));
  IO::Close(s);
  EXPECT_TRUE(ZM::Catches(IO::Error, [&] { IO::GetChar(s); }));
  EXPECT_EQ(PFS::FileState::closed, PFS::OpenFileFromStream(s)->state);

  WriteHost(F("empty"), "");
  IO::STREAM e = PFS::StreamOpen(P(F("empty")));
  EXPECT_EQ(0, IO::GetLength(e));
  EXPECT_TRUE(ZM::Catches(IO::EndOfStream, [&] { IO::GetChar(e); }));
  IO::Close(e);
}

TEST_F(FileStreams, OutputWritesSetsLengthsAndAppends) {
  IO::STREAM s = PFS::StreamOpen(P(F("w")), PFS::AccessOptions::create);
  std::string big = Bytes(20000, 3);
  IO::PutChar(s, 'A');
  IO::PutRope(s, R("bcd"));
  Rope::REFTEXT t = Rope::NewText(20000);
  std::memcpy(t->text, big.data(), big.size());
  // The memcpy fills only the characters, so the length has to be set by hand.
  t->length = 20000;
  IO::PutBlock(s, t, 0, 20000);
  IO::PutChar(s, 'Z');
  IO::Close(s);
  WriteHost(F("want"), "Abcd" + big + "Z");
  EXPECT_EQ("same\n", Sh("cmp " + F("w") + " " + F("want") + " && echo same"));

  IO::STREAM w = PFS::StreamOpen(P(F("w")), PFS::AccessOptions::write);
  IO::SetIndex(w, 100);
  // Cutting the file below the index pulls the index back to the new end, from 100 to 10. The
  // later growth to 200 leaves the index at 100.
  IO::SetLength(w, 10);
  EXPECT_EQ(10, IO::GetIndex(w));
  IO::PutChar(w, '!');
  IO::SetIndex(w, 100);
  IO::SetLength(w, 200);
  EXPECT_EQ(100, IO::GetIndex(w));
  IO::Close(w);
  // Ten old bytes and the "!" make 11, and growing to 200 adds 200 - 11 = 189 zero bytes. Nothing
  // of the old content beyond byte 10 may come back.
  std::string expect = ("Abcd" + big).substr(0, 10) + "!" + std::string(189, '\0');
  WriteHost(F("want"), expect);
  EXPECT_EQ("same\n", Sh("cmp " + F("w") + " " + F("want") + " && echo same"));

  IO::STREAM a = PFS::StreamOpen(P(F("w")), PFS::AccessOptions::append);
  EXPECT_EQ(200, IO::GetIndex(a));
  IO::PutRope(a, R("tail"));
  IO::Close(a);
  EXPECT_EQ(expect + "tail", ReadHost(F("w")));

  // An aborted close writes nothing of the buffer.
  IO::STREAM x = PFS::StreamOpen(P(F("w")), PFS::AccessOptions::write);
  IO::PutRope(x, R("lost"));
  IO::Close(x, true);
  EXPECT_EQ(expect + "tail", ReadHost(F("w")));
  // Dropping the buffer on request is no failure, so the stream carries no error.
  EXPECT_EQ(PFS::ErrorGroup::ok, PFS::ErrorFromStream(x).group);
  EXPECT_TRUE(ZM::Catches(IO::Error, [&] { PFS::OpenFileFromStream(IO::RIS(R("not a file"))); }));
}

TEST_F(FileStreams, FailuresKeepTheFileSystemsReason) {
  WriteHost(F("ro"), "ro");
  IO::STREAM s = PFS::StreamOpen(P("-uxro:" + F("ro")), PFS::AccessOptions::read);
  PFS::OpenFile f = PFS::OpenFileFromStream(s);
  // The stream is opened for writing over a file opened for reading, so the mismatch shows only
  // when bytes reach the host.
  IO::STREAM out = PFS::StreamFromOpenFile(f, PFS::AccessOptions::write);
  IO::PutRope(out, R("x"));
  // The single byte waits in the buffer, and SetLength has to send it out before it changes the
  // length. Were the length set first, the read-only view would answer accessDenied instead of the
  // host's EBADF.
  EXPECT_TRUE(ZM::Catches(IO::Error, [&] { IO::SetLength(out, 0); }));
  PFS::ErrorDesc why = PFS::ErrorFromStream(out);
  // The buffer goes out first, through a descriptor open for reading only.
  EXPECT_EQ(PFS::ErrorGroup::environment, why.group);
  EXPECT_EQ("ioError", Str(Atom::GetPName(why.code)));
  EXPECT_EQ("PFSUXImpl.UXWrite: Write failed for -uxro:" + F("ro") + " (EBADF)", Str(why.explanation));
}

TEST_F(FileStreams, FormattedTextLayout) {
  Sh("printf '\\000\\000\\000\\006\\000\\000\\235\\312\\000\\024\\000\\000\\205\\227"
     "\\000\\000\\000\\000\\000\\000\\000\\000\\000\\032\\000\\000' > " + F("small"));
  ASSERT_EQ("26\n", Sh("stat -c %s " + F("small")));
  // With these options a stream delivers every byte of a formatted file; without them it ends
  // where the text ends.
  PFS::StreamOptions whole{true, true};
  IO::STREAM s = PFS::StreamOpen(P(F("small")), PFS::AccessOptions::read, PFS::nullUniqueID, false, 0, {}, whole);
  BrumeFileIO::Parts p = BrumeFileIO::GetParts(s, 0, 26);
  EXPECT_TRUE(p.isFormatted);
  // The numbers are pairs of start and length: no text, looks at 0 to 6, and an empty control part
  // at 12.
  EXPECT_EQ((std::vector<INT>{0, 0, 6, 0, 12, 0}),
            (std::vector<INT>{p.textStart, p.textLen, p.looksStart, p.looksLen, p.controlStart, p.controlLen}));
  // The same file measured as 20 bytes instead of 26 does not pass as formatted, and all 20 bytes
  // count as text. A negative length counts as none.
  BrumeFileIO::Parts shorter = BrumeFileIO::GetParts(s, 0, 20);
  EXPECT_FALSE(shorter.isFormatted);
  EXPECT_EQ(20, shorter.textLen);
  EXPECT_EQ(0, BrumeFileIO::GetParts(s, 0, -5).textLen);
  IO::Close(s);

  IO::STREAM w = PFS::StreamOpen(P(F("doc")), PFS::AccessOptions::create);
  INT t = BrumeFileIO::PutParts(w, [](IO::STREAM text, IO::STREAM looks, IO::STREAM control) {
    IO::PutRope(text, R("abc"));
    IO::PutRope(looks, R("LOOKS"));
    IO::PutRope(control, R("CTL"));
  });
  // PutParts answers one more than the three characters written, while a plain stream on the file
  // has length 3.
  EXPECT_EQ(4, t);
  IO::Close(w);
  // The sum is 39. Its first term is the 4 that PutParts returned, and its last, 14, equals what
  // follows the control part in the 26-byte file above (26 - 12).
  EXPECT_EQ(4 + 6 + 6 + 6 + 3 + 14, StatNumberOf(F("doc")));
  IO::STREAM plain = PFS::StreamOpen(P(F("doc")));
  EXPECT_EQ(3, IO::GetLength(plain));
  EXPECT_EQ("abc", Rest(plain));
  // Setting the index past the end is accepted; only the read raises.
  IO::SetIndex(plain, 5);
  EXPECT_TRUE(ZM::Catches(IO::EndOfStream, [&] { IO::GetChar(plain); }));
  IO::Close(plain);
  IO::STREAM all = PFS::StreamOpen(P(F("doc")), PFS::AccessOptions::read, PFS::nullUniqueID, false, 0, {}, whole);
  EXPECT_EQ(ReadHost(F("doc")), Rest(all));
  IO::Close(all);
  EXPECT_EQ("abc", RopeText(PFS::RopeOpen(P(F("doc"))).rope));
  EXPECT_EQ(ReadHost(F("doc")), RopeText(PFS::RopeOpen(P(F("doc")), PFS::nullUniqueID, true).rope));

  // Appending to a formatted file is refused, whereas the empty file below counts as plain and
  // opens.
  Failure f = CatchPFSError([&] { PFS::StreamOpen(P(F("doc")), PFS::AccessOptions::append); });
  EXPECT_EQ("cantUpdateBrumeFile", f.code);
  EXPECT_EQ("Can't update Brume file", f.explanation);
  WriteHost(F("none"), "");
  IO::Close(PFS::StreamOpen(P(F("none")), PFS::AccessOptions::append));
}

TEST_F(FileStreams, CopyKeepsBytesAndTime) {
  WriteHost(F("a"), Bytes(1 << 20, 11));
  // All three execute bits are set (0751 & 0111 = 0111), so a copy that loses one of them fails
  // the check below.
  ASSERT_EQ(0, chmod(F("a").c_str(), 0751));
  // The time is set after the last write, which would otherwise replace it, and lies far in the
  // past, so that a copy stamped with the current time cannot match.
  Sh("touch -d 2001-02-03T04:05:06 " + F("a"));
  PFS::Copy(P(F("a")), P(F("b")));
  EXPECT_EQ("same\n", Sh("cmp " + F("a") + " " + F("b") + " && echo same"));
  EXPECT_EQ(Sh("stat -c %Y " + F("a")), Sh("stat -c %Y " + F("b")));
  // The new file takes on the execute bits of the file copied.
  EXPECT_EQ(0111u, std::stoul(Sh("stat -c %a " + F("b")), nullptr, 8) & 0111u);
  // Through the /ux/ prefix too, with a confirmation that sees the target.
  std::string seen;
  // The confirmation gets the target under the /ux/ name the caller gave, not its translation, and
  // must return true for the copy to go on.
  PFS::Copy(P("/ux" + F("a")), P("/ux" + F("c")), PFS::nullUniqueID, {}, [&](PATH n, PFS::UniqueID) -> BOOL {
    seen = T(n);
    return true;
  });
  EXPECT_EQ("/ux" + F("c"), seen);
  EXPECT_EQ("same\n", Sh("cmp " + F("a") + " " + F("c") + " && echo same"));
}

// Store from a stream that is not a file stream completes (there are no
// execute bits to take over); the host descriptor under a file stream.
TEST_F(FileStreams, StoreFromARopeAndTheDescriptorBackdoor) {
  PFS::Store(P(F("stored")), PFS::nullUniqueID, IO::RIS(R("from a rope")));
  EXPECT_EQ("from a rope", ReadHost(F("stored")));
  // Temporary names of the Unix view start with "fs.", so none may be left in the directory after
  // a Store.
  EXPECT_EQ(std::string::npos, Sh("ls -a " + d).find("fs."));
  IO::STREAM s = PFS::StreamOpen(P(F("stored")));
  INT fd = PFSBackdoor::FDFromOpenStream(s);
  char buf[4];
  // Nothing has been read through the stream yet, so the descriptor still stands at the first
  // byte.
  ASSERT_EQ(4, PosixSysCalls::Read(fd, buf, 4));
  EXPECT_EQ("from", std::string(buf, 4));
  IO::Close(s);
  EXPECT_TRUE(ZM::Catches(IO::Error, [] { PFSBackdoor::FDFromOpenStream(IO::RIS(R("x"))); }));
}

// Opens the whole file as a rope, formatted or not. The result record stays in this function's own
// frame, and only the rope and the name go to the caller.
__attribute__((noinline)) Rope::ROPE OpenRope(const std::string &name, PATH *fullName) {
  PFS::RopeOpenResult r = PFS::RopeOpen(P(name), PFS::nullUniqueID, true);
  *fullName = r.fullFName;
  return r.rope;
}

TEST_F(FileStreams, RopeFilesOpenLazilyAndReopenTheSameVersion) {
  std::string bytes = Bytes(1 << 20, 5);
  WriteHost(F("big"), bytes);
  ASSERT_EQ(0, symlink(F("big").c_str(), F("link").c_str()));
  int before = OpenDescriptors();
  PATH name = nullptr;
  Rope::ROPE r = OpenRope(F("big"), &name);
  EXPECT_EQ(before, OpenDescriptors());
  EXPECT_EQ(INT(bytes.size()), Rope::Size(r));
  // The first Fetch is what opens the file; until then the rope knows its size but holds no
  // descriptor.
  EXPECT_EQ(bytes[777777], Rope::Fetch(r, 777777));
  EXPECT_EQ(before + 1, OpenDescriptors());
  EXPECT_EQ(bytes, RopeText(r));
  RopeFile::Deactivate(r);
  EXPECT_EQ(before, OpenDescriptors());
  // After Deactivate has closed the descriptor, the next Fetch must open the file again and find
  // the same bytes.
  EXPECT_EQ(bytes[12345], Rope::Fetch(r, 12345));
  EXPECT_EQ(bytes, RopeText(r));

  Rope::ROPE viaLink = OpenRope(F("link"), &name);
  EXPECT_EQ(F("link"), T(name));
  EXPECT_EQ(bytes.substr(1000, 10), RopeText(Rope::Substr(viaLink, 1000, 10)));

  ASSERT_EQ(0, mkdir(F("dir").c_str(), 0755));
  EXPECT_EQ("fileTypeMismatch", CatchPFSError([&] { PFS::RopeOpen(P(F("dir"))); }).code);
  // The target is never created. The view lists such a link with size -1 rather than failing, and
  // the error from RopeOpen names the link, not its target.
  ASSERT_EQ(0, symlink(F("gone").c_str(), F("dangling").c_str()));
  Failure gone = CatchPFSError([&] { PFS::RopeOpen(P(F("dangling"))); });
  EXPECT_EQ("ioError", gone.code);
  EXPECT_EQ("File name is attached to an unknown file: " + F("dangling"), gone.explanation);
}

TEST_F(FileStreams, PrefixMapInitFileEntersItsPairsAndReportsBadOnes) {
  // The second pair has a malformed target and the last line holds only blanks. The third pair
  // shows that reading goes on after a bad one.
  WriteHost(F("map"), "\"/docs/\" \"-ux:" + d + "/srv/\"\n\"/bad/\" \"x!3y/\"\n\"/third/\" \"-ux:/t/\"\n  \n");
  setenv("MORVA_PREFIXMAP_INIT", F("map").c_str(), 1);
  // Each change of the variable is followed by this run before the map's init is run, so that the
  // init works with the new value.
  ZM_run_MorvaPreBasicsOther();
  // The report goes to the standard error; catch it in a file.
  fflush(stderr);
  // Keeps the real standard error under a spare descriptor. It has to be put back on 2 before the
  // spare is closed, or the process would lose it.
  int saved = dup(2);
  int err = open(F("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(err, 2);
  ZM_run_PFSPrefixMapInit();
  dup2(saved, 2);
  close(err);
  close(saved);
  unsetenv("MORVA_PREFIXMAP_INIT");
  ZM_run_MorvaPreBasicsOther();
  EXPECT_EQ("-ux:" + d + "/srv/a", T(PFSPrefixMap::Translate(P("/docs/a"))));
  EXPECT_EQ("-ux:/t/b", T(PFSPrefixMap::Translate(P("/third/b"))));
  // The bad pair was not entered, so the name falls to the entry for "/", which leads to "-ux:/".
  EXPECT_EQ("-ux:/bad/c", T(PFSPrefixMap::Translate(P("/bad/c"))));
  std::string report = ReadHost(F("err"));
  EXPECT_NE(std::string::npos, report.find(F("map"))) << report;
  EXPECT_NE(std::string::npos, report.find("\"x!3y/\"")) << report;

  // A missing file leaves the map as it was.
  PFSPrefixMap::Delete(P("/docs/"));
  // No file has this name. With /docs/ deleted above, /docs/a must now fall to the entry for "/",
  // while the /ux/ prefix still translates.
  setenv("MORVA_PREFIXMAP_INIT", F("nomap").c_str(), 1);
  ZM_run_MorvaPreBasicsOther();
  ZM_run_PFSPrefixMapInit();
  unsetenv("MORVA_PREFIXMAP_INIT");
  ZM_run_MorvaPreBasicsOther();
  EXPECT_EQ("-ux:/docs/a", T(PFSPrefixMap::Translate(P("/docs/a"))));
  EXPECT_EQ("-ux:/tmp/x", T(PFSPrefixMap::Translate(P("/ux/tmp/x"))));
}

}  // namespace
