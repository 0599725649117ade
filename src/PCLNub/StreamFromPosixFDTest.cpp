// Descriptor streams over kernel pipes and over the sockets of a child run
// by the exec server.
#include <gtest/gtest.h>

#include <string>

#include "KRTXSysCalls.h"
#include "KRT_Exec.h"
#include "KRT_IO.h"
#include "PosixSysCalls.h"
#include "Rope.h"
#include "StreamFromPosixFD.h"

namespace {

using IO::STREAM;

struct Pipe {
  INT rd = -1, wr = -1;
};

// The global numbers must be taken before the pair is closed. The pair has to go, since a write
// end left open would keep readers from ever seeing end of file. The checks are EXPECT because
// ASSERT cannot be used in a function that returns a value.
Pipe MakePipe() {
  int32_t pair[2] = {-1, -1};
  EXPECT_GE(KRT_IO_Pipe(pair, nullptr, KRT_WAKE_FOREVER), 0);
  Pipe p;
  p.rd = KRT_IO_GlobalFDFromFD(pair[0]);
  p.wr = KRT_IO_GlobalFDFromFD(pair[1]);
  KRT_IO_Close(pair[0], nullptr, KRT_WAKE_FOREVER);
  KRT_IO_Close(pair[1], nullptr, KRT_WAKE_FOREVER);
  EXPECT_GE(p.rd, 0);
  EXPECT_GE(p.wr, 0);
  return p;
}

// Expects a single write to take the whole string, which holds for short strings in an empty pipe.
// A failed ASSERT leaves only this helper, not the calling test.
void WriteAll(INT fd, const std::string &s) {
  ASSERT_EQ(INT(s.size()), PosixSysCalls::Write(fd, s.data(), INT(s.size())));
}

std::string S(ROPE r) {
  std::string s;
  for (INT i = 0, n = Rope::Length(r); i < n; i++) s += Rope::Fetch(r, i);
  return s;
}

struct Caught {
  bool raised = false;
  IO::ErrorCode ec = IO::Null;
  std::string msg;
};

template <class F>
Caught CatchIOError(F body) {
  Caught c;
  ZM::Catch(body, [&](const ZM::Raised &r) {
    if (auto *a = r.ArgsOf(IO::Error)) {
      c.raised = true;
      c.ec = a->ec;
      if (a->msg != nullptr) c.msg = S(a->msg);
      return ZM::UnwindWith(1);
    }
    return ZM::Reject();
  });
  return c;
}

// Waits until `count` characters or the end of input have come, so tests that ask for more than
// was written must close the write end first.
INT ReadBlock(STREAM s, char *buf, INT count) { return IO::UnsafeGetBlock(s, Rope::UnsafeBlock{buf, 0, count}); }

TEST(StreamFromPosixFD, ClosedWriterGivesEndOfStream) {
  Pipe p = MakePipe();
  STREAM in = StreamFromPosixFD::InputFromFD(p.rd);
  PosixSysCalls::Close(p.wr);
  char buf[8];
  EXPECT_EQ(0, ReadBlock(in, buf, 8));
  EXPECT_TRUE(IO::EndOf(in));
  // Asked again to show that the end is lasting.
  EXPECT_EQ(0, ReadBlock(in, buf, 8));
  EXPECT_EQ(0, IO::CharsAvail(in, true));
  // A block get reports the end by a count of 0, while GetChar raises.
  EXPECT_TRUE(ZM::Catches(IO::EndOfStream, [&] { IO::GetChar(in); }));
  IO::Close(in);
}

TEST(StreamFromPosixFD, ShortReadAtEndOfInput) {
  Pipe p = MakePipe();
  STREAM in = StreamFromPosixFD::InputFromFD(p.rd);
  WriteAll(p.wr, "abcd");
  EXPECT_EQ(4, IO::CharsAvail(in, true));  // one fill: four buffered
  WriteAll(p.wr, "efg");
  PosixSysCalls::Close(p.wr);
  char buf[10];
  // Takes the 4 buffered characters, then needs two more fills: one brings 3, the next finds the
  // closed pipe.
  EXPECT_EQ(7, ReadBlock(in, buf, 10));
  EXPECT_EQ("abcdefg", std::string(buf, 7));
  EXPECT_TRUE(IO::EndOf(in));
  EXPECT_EQ(7, IO::GetIndex(in));
  EXPECT_EQ(7, IO::GetLength(in));
  IO::Close(in);
}

TEST(StreamFromPosixFD, BackupAndSetIndexStayInsideTheBuffer) {
  Pipe p = MakePipe();
  STREAM in = StreamFromPosixFD::InputFromFD(p.rd);
  // Nothing consumed yet: the index is 0.
  Caught c = CatchIOError([&] { IO::Backup(in, 'x'); });
  EXPECT_TRUE(c.raised);
  EXPECT_EQ(IO::BufferOverflow, c.ec);
  EXPECT_EQ("illegal backup", c.msg);

  WriteAll(p.wr, "hello");
  // This get fills the buffer with all five characters, so indexes 0 to 5 can be reached from here
  // on.
  EXPECT_EQ('h', IO::GetChar(in));
  EXPECT_EQ('e', IO::GetChar(in));
  c = CatchIOError([&] { IO::Backup(in, 'x'); });
  EXPECT_EQ(IO::IllegalBackup, c.ec);  // raised by the stream package's own fast path
  IO::Backup(in, 'e');
  EXPECT_EQ('e', IO::GetChar(in));

  EXPECT_EQ(2, IO::GetIndex(in));
  IO::SetIndex(in, 0);  // getIndex minus what was consumed from this buffer
  EXPECT_EQ('h', IO::GetChar(in));
  // 5 is the upper bound and is allowed, though no character is left there; 6 and -1 fall just
  // outside the range.
  IO::SetIndex(in, 5);
  EXPECT_TRUE(CatchIOError([&] { IO::SetIndex(in, 6); }).raised);
  c = CatchIOError([&] { IO::SetIndex(in, -1); });
  EXPECT_EQ(IO::BadIndex, c.ec);
  EXPECT_EQ("bad index (not in buffer)", c.msg);
  PosixSysCalls::Close(p.wr);
  IO::Close(in);
  c = CatchIOError([&] { IO::GetIndex(in); });
  EXPECT_EQ(IO::StreamClosed, c.ec);
  EXPECT_EQ("stream closed", c.msg);
  IO::Close(in);  // a second close does nothing
}

TEST(StreamFromPosixFD, OutputIsBufferedUntilFlush) {
  Pipe p = MakePipe();
  // A buffer of 4 makes the second put overflow it.
  STREAM out = StreamFromPosixFD::OutputToFD(p.wr, RefText::New(4));
  STREAM in = StreamFromPosixFD::InputFromFD(p.rd);
  IO::PutRope(out, Rope::FromCString("abc"));
  EXPECT_EQ(0, IO::CharsAvail(in, false));
  // "d" completes "abcd", which is written when "e" needs room; "efgh" then fills the buffer and
  // goes out with the flush.
  IO::PutRope(out, Rope::FromCString("defgh"));  // a full buffer goes out
  IO::Flush(out);
  IO::Close(out);
  char buf[16];
  EXPECT_EQ(8, ReadBlock(in, buf, 16));
  EXPECT_EQ("abcdefgh", std::string(buf, 8));
  IO::Close(in);
}

TEST(StreamFromPosixFD, GoneReaderDropsOutputSilently) {
  Pipe p = MakePipe();
  STREAM out = StreamFromPosixFD::OutputToFD(p.wr);
  PosixSysCalls::Close(p.rd);
  Caught c = CatchIOError([&] {
    IO::PutRope(out, Rope::FromCString("lost"));
    // With no reader left the write fails with EPIPE, which sets the end flag without raising. The
    // second put and flush then drop their text without a write.
    IO::Flush(out);
    IO::PutRope(out, Rope::FromCString("also lost"));
    IO::Flush(out);
  });
  EXPECT_FALSE(c.raised);
  IO::Close(out);
}

TEST(StreamFromPosixFD, DisconnectAndForeignStreams) {
  Pipe p = MakePipe();
  STREAM out = StreamFromPosixFD::OutputToFD(p.wr);
  // Far shorter than the default buffer, so no byte reaches the pipe before Disconnect.
  IO::PutRope(out, Rope::FromCString("dropped"));
  EXPECT_EQ(p.wr, StreamFromPosixFD::FDFromStream(out));
  EXPECT_EQ(p.wr, StreamFromPosixFD::Disconnect(out));
  EXPECT_EQ(-1, StreamFromPosixFD::Disconnect(out));
  // The descriptor still works and the buffered bytes never went out.
  WriteAll(p.wr, "kept");
  // Closed by hand, since the disconnected stream no longer does it; the read of 16 below needs it
  // to end.
  PosixSysCalls::Close(p.wr);
  STREAM in = StreamFromPosixFD::InputFromFD(p.rd);
  char buf[16];
  EXPECT_EQ(4, ReadBlock(in, buf, 16));
  EXPECT_EQ("kept", std::string(buf, 4));
  IO::Close(in);
  // A rope stream carries other data, so the type check turns it down.
  EXPECT_EQ(-1, StreamFromPosixFD::FDFromStream(IO::RIS(Rope::FromCString("x"))));
  EXPECT_EQ(-1, StreamFromPosixFD::Disconnect(IO::RIS(Rope::FromCString("x"))));
}

// The child's standard streams come back from the exec server as sockets.
TEST(StreamFromPosixFD, SocketsOfAChild) {
  ASSERT_EQ(0, KRT_Exec_Setup());
  // The script answers one line on standard output and one on standard error, so all three
  // descriptors are used. The strings are arrays because argv takes pointers to non-const char.
  char sh[] = "/bin/sh", c[] = "-c", cmd[] = "read x; echo \"got $x\"; echo err >&2";
  char *argv[] = {sh, c, cmd, nullptr};
  KRT_Exec_Handle *h =
      KRTXSysCallsExtras2::GoodExecve(nullptr, "/bin/sh", nullptr, nullptr, nullptr, true, nullptr, argv);
  ASSERT_NE(nullptr, h);
  KRTXSysCallsExtras2::ExecFDs fds = KRTXSysCallsExtras2::FDsFromExecHandle(h);
  ASSERT_GE(fds.in, 0);
  ASSERT_GE(fds.out, 0);
  ASSERT_GE(fds.err, 0);
  STREAM toChild = StreamFromPosixFD::OutputToFD(fds.in);
  STREAM fromChild = StreamFromPosixFD::InputFromFD(fds.out);
  STREAM errChild = StreamFromPosixFD::InputFromFD(fds.err);
  // The newline ends the shell's `read`, and the flush sends the line. Without either, the child
  // would go on waiting and so would the read below.
  IO::PutRope(toChild, Rope::FromCString("ping\n"));
  IO::Flush(toChild);
  char buf[64];
  // Asks for more than the 9 characters due, so it returns only when the child's output has ended.
  INT n = ReadBlock(fromChild, buf, 64);
  EXPECT_EQ("got ping\n", std::string(buf, size_t(n)));
  EXPECT_TRUE(IO::EndOf(fromChild));
  n = ReadBlock(errChild, buf, 64);
  EXPECT_EQ("err\n", std::string(buf, size_t(n)));
  IO::Close(toChild);
  IO::Close(fromChild);
  IO::Close(errChild);
  INT status = -1;
  EXPECT_GE(KRTXSysCalls::ExecJoin(h, &status, nullptr, 10000), 0);
  EXPECT_EQ(0, status);
}

}  // namespace
