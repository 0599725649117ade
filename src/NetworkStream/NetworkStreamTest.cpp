// The network-stream registry and its TCP transport on the loopback
// interface: registrations, raising and error details, send-soon, buffers,
// ends, attention, timeouts that handlers resume, handlers that use the
// stream that failed, and bulk transfers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "CommTimer.h"
#include "NetworkStream.h"
#include "NetworkStreamTestSupport.h"

namespace {

namespace NS = NetworkStream;
using NSTest::A;
using NSTest::R;
using NSTest::S;

// An error the body raised: which one, its codes, message and stream.
struct Caught {
  std::string what;  // "IO.Error", "IO.EndOfStream", "NetworkStream.Error", "" (none)
  IO::ErrorCode code = IO::Null;
  std::string codes, msg;
  IO::STREAM stream = nullptr;
};
template <class F>
Caught Catch(F body) {
  Caught c;
  // The handler runs before the body is unwound. If the body raises nothing, what stays empty,
  // which callers use to see that no error came.
  ZM::Catch(body, [&](const ZM::Raised &r) {
    if (const IO::ErrorArgs *a = r.ArgsOf(IO::Error)) {
      c.what = "IO.Error";
      c.code = a->ec;
      c.stream = a->stream;
      // Must be asked here in the handler, since the details are gone once the raise is over.
      NS::DetailsResult d = NS::GetIOErrorDetails(a->stream);
      c.codes = NSTest::CodesText(d.codes);
      c.msg = S(d.msg);
      return ZM::UnwindWith(0);
    }
    if (const IO::StreamArgs *a = r.ArgsOf(IO::EndOfStream)) {
      c.what = "IO.EndOfStream";
      c.stream = a->stream;
      return ZM::UnwindWith(0);
    }
    if (const NS::ErrorArgs *a = r.ArgsOf(NS::Error)) {
      c.what = "NetworkStream.Error";
      c.stream = a->stream;
      c.codes = NSTest::CodesText(a->codes);
      c.msg = S(a->msg);
      return ZM::UnwindWith(0);
    }
    // Other raises are passed on to the handlers further out, so an unexpected error is not
    // mistaken for none.
    return ZM::Reject();
  });
  return c;
}

// ---- the registry ----
NS::IndexDetails NoDetails(IO::STREAM) { return {0, 0, -1}; }
// The streams get no transport procedures of their own, so operations on them end in the
// registry's defaults.
NS::StreamPair FakeConnect(NS::Registration r, ROPE, INT, WORD) { return NS::CreateUninitializedStreams(r); }
NS::Registration Fake(ATOM pf, ATOM tc, BOOL withIndexDetails) {
  auto *r = ZM::New<NS::RegistrationRep>();
  r->protocolFamily = pf;
  r->transportClass = tc;
  r->createStreams = &FakeConnect;
  r->inputStreamProcs = IO::CreateStreamProcs({.variety = IO::StreamVariety::input, .klass = A("fake")});
  r->outputStreamProcs = IO::CreateStreamProcs({.variety = IO::StreamVariety::output, .klass = A("fake")});
  r->inputProcs = ZM::New<NS::NetworkStreamProcsRep>();
  r->outputProcs = ZM::New<NS::NetworkStreamProcsRep>();
  // Register refuses an entry without this procedure, and the tests use both cases.
  if (withIndexDetails) r->inputProcs->getIndexDetails = r->outputProcs->getIndexDetails = &NoDetails;
  return r;
}
// What the Pending callback answers to Register; a test sets it before each call, and null takes
// the entry out.
NS::Registration pending = nullptr;
NS::Registration Pending(REF) { return pending; }

std::string Registered() {
  std::string s;
  NS::Enumerate(nullptr, nullptr, [&](ATOM pf, ATOM tc) {
    s += NSTest::AtomName(pf) + "/" + NSTest::AtomName(tc) + " ";
    return BOOL(true);
  });
  return s;
}

TEST(NetworkStreamRegistry, RegistrationsAndLookups) {
  // The registry lists the newest entry first. The exact text holds because the test takes out
  // what it adds before it ends.
  EXPECT_EQ("ARPA/SPP ARPA/basicStream ARPA/TCP ", Registered());
  INT calls = 0;
  NS::Enumerate(nullptr, nullptr, [&](ATOM, ATOM tc) {
    calls++;
    EXPECT_EQ("SPP", NSTest::AtomName(tc));
    // Answering false stops the walk, so one call is counted although three classes are
    // registered.
    return BOOL(false);
  });
  EXPECT_EQ(1, calls);

  Caught c = Catch([] { NS::CreateStreams(A("ARPA"), R(":1"), A("noSuchClass"), 100, 0); });
  EXPECT_EQ("NetworkStream.Error", c.what);
  EXPECT_EQ("notRegistered", c.codes);
  EXPECT_EQ("specified transport not registered", c.msg);
  EXPECT_EQ(nullptr, c.stream);

  // A new registration is the newest: NIL family and class find it.
  ATOM pf = A("TestFamily"), tc = A("fake");
  pending = Fake(pf, tc, true);
  NS::Register(pf, tc, &Pending);
  EXPECT_EQ(0u, Registered().find("TestFamily/fake ARPA/SPP"));
  NS::StreamPair p = NS::CreateStreams(nullptr, R("x"), nullptr, 0, 0);
  EXPECT_EQ(pending, NS::DataOf(p.in)->registration);
  // The registry's defaults answer what the transport left out.
  EXPECT_EQ("TestFamily", NSTest::AtomName(NS::GetStreamInfo(p.out).protocolFamily));
  EXPECT_EQ(-1, NS::GetTimeout(p.in).timeout);
  NS::SetTimeout(p.in, -1, false);
  // A timeout of -1 and a wait of 0 ask for nothing special, so the defaults accept them on these
  // streams. The rows below show that 5 is refused, and that an input stream refuses even a wait
  // of 0.
  NS::WaitAck(p.out, 0, 0);
  struct Row {
    const char *codes, *msg;
    std::function<void()> op;
  } rows[] = {
      {"notImplemented SetTimeout", "SetTimeout not implemented", [&] { NS::SetTimeout(p.in, 5, false); }},
      {"notImplemented GetStreamState", "reset stream state not implemented", [&] { NS::GetStreamState(p.in, true); }},
      {"notImplemented GetStreamState", "GetStreamState not implemented for output stream",
       [&] { NS::GetStreamState(p.out, false); }},
      {"notImplemented SetSubStreamType", "SetSubStreamType not implemented", [&] { NS::SetSubStreamType(p.out, 1); }},
      {"notImplemented SendEndOfMessage", "SendEndOfMessage not implemented for input stream",
       [&] { NS::SendEndOfMessage(p.in); }},
      {"notImplemented SendAttention", "SendAttention not implemented", [&] { NS::SendAttention(p.out, 1); }},
      {"notImplemented WaitAck", "WaitAck not implemented", [&] { NS::WaitAck(p.out, 0, 5); }},
      {"notImplemented WaitAck", "WaitAck not implemented for input stream", [&] { NS::WaitAck(p.in, 0, 0); }},
      {"notImplemented SendSoon", "SendSoon not implemented for input stream", [&] { NS::SendSoon(p.in, 10); }},
  };
  for (const Row &r : rows) {
    // Each operation must fail with both the error code and the details, where the operation's
    // name is the second code.
    Caught e = Catch(r.op);
    EXPECT_EQ("IO.Error", e.what) << r.msg;
    EXPECT_EQ(IO::NotImplementedForThisStream, e.code) << r.msg;
    EXPECT_EQ(r.codes, e.codes) << r.msg;
    EXPECT_EQ(r.msg, e.msg);
  }

  // Registering the pair again replaces the entry in place; NIL removes it.
  NS::Registration first = pending;
  pending = Fake(pf, tc, true);
  NS::Register(pf, tc, &Pending);
  EXPECT_EQ(0u, Registered().find("TestFamily/fake ARPA/SPP"));
  p = NS::CreateStreams(pf, R("x"), tc, 0, 0);
  EXPECT_NE(first, NS::DataOf(p.in)->registration);
  pending = nullptr;
  NS::Register(pf, tc, &Pending);
  EXPECT_EQ("ARPA/SPP ARPA/basicStream ARPA/TCP ", Registered());

  // A registration without GetIndexDetails is refused.
  pending = Fake(pf, tc, false);
  c = Catch([&] { NS::Register(pf, tc, &Pending); });
  EXPECT_EQ("IO.Error", c.what);
  EXPECT_EQ(IO::Failure, c.code);
  EXPECT_EQ("getIndexDetails", c.codes);
  EXPECT_EQ("no input GetIndexDetails proc", c.msg);
  EXPECT_EQ("ARPA/SPP ARPA/basicStream ARPA/TCP ", Registered());
  // pending is still set from the case before, but a missing family is refused whatever the
  // callback would answer.
  c = Catch([&] { NS::Register(nullptr, tc, &Pending); });
  EXPECT_EQ("missing protocol family", c.msg);
}

// The details live as long as the raise.
TEST(NetworkStreamRegistry, ErrorDetailsLiveAsLongAsTheRaise) {
  NS::DetailsResult inside{};
  ZM::Catch([] { NS::RaiseIOError(IO::Failure, nullptr, NS::Codes({"timeout", "Read"}), R("read error")); },
            [&](const ZM::Raised &r) {
              if (!r.Is(IO::Error)) return ZM::Reject();
              // Copied out inside the handler; the same question after the catch gives null codes
              // and a null message.
              inside = NS::GetIOErrorDetails(nullptr);
              return ZM::UnwindWith(0);
            });
  EXPECT_EQ("timeout Read", NSTest::CodesText(inside.codes));
  EXPECT_EQ("read error", S(inside.msg));
  NS::DetailsResult after = NS::GetIOErrorDetails(nullptr);
  EXPECT_EQ(nullptr, after.codes);
  EXPECT_EQ(nullptr, after.msg);
  // The first code picks the error: endOfStream becomes IO.EndOfStream, and networkStreamError
  // becomes NetworkStream.Error and is itself left out of the codes, so "a b" remains.
  Caught c = Catch([] { NS::RaiseIOError(IO::Failure, nullptr, NS::Codes({"endOfStream"}), R("x")); });
  EXPECT_EQ("IO.EndOfStream", c.what);
  c = Catch([] { NS::RaiseIOError(IO::Failure, nullptr, NS::Codes({"networkStreamError", "a", "b"}), R("m")); });
  EXPECT_EQ("NetworkStream.Error", c.what);
  EXPECT_EQ("a b", c.codes);
}

// ---- the TCP transport ----
// A listener on the loopback whose worker hands each accepted pair over.
struct Accepted {
  // Guards both streams. They are set under one hold of the lock, so a waiter that sees in set can
  // use out as well.
  ZM::MonitorLock lock;
  ZM::Condition got;
  IO::STREAM in, out;
  static constexpr const char *kTypeString = "NetworkStreamTest.Accepted";
};
void HandOver(NS::Listener l, IO::STREAM in, IO::STREAM out) {
  // The record travels as the listener's workerData, so it must be in place before a client
  // connects.
  auto *a = static_cast<Accepted *>(NS::GetListenerInfo(l).workerData);
  ZM::MonitorGuard g(a->lock);
  a->in = in;
  a->out = out;
  // The worker ends here and leaves the streams open; the test that waited for them has to close
  // them.
  a->got.Broadcast();
}

struct Connection {
  NS::Listener listener = nullptr;
  NS::StreamPair client{}, server{};
  explicit Connection(const char *clientClass = "TCP", const char *listenerClass = "TCP") {
    auto *a = ZM::New<Accepted>();
    // Limits a single wait to 100 ms. With the 100 turns below, a connection that does not come is
    // given up after about 10 seconds, and server stays null for the test's ASSERT.
    a->got.SetTimeoutMsec(100);
    listener = NS::CreateListener(A("ARPA"), R("127.0.0.1:0"), A(listenerClass), 0, &HandOver, a);
    client = NS::CreateStreams(A("ARPA"), NS::GetListenerInfo(listener).local, A(clientClass), 5000, 0);
    ZM::MonitorGuard g(a->lock);
    // The worker may have broadcast before this process starts waiting, so the condition is tested
    // before each wait.
    for (int i = 0; i < 100 && a->in == nullptr; i++) a->got.Wait(a->lock);
    server = {a->in, a->out};
  }
  ~Connection() {
    // Streams set to null are skipped, which lets a test close them itself and clear the pair.
    // Errors from these last closes are caught, so they do not leave the destructor.
    for (IO::STREAM s : {client.in, client.out, server.in, server.out})
      if (s != nullptr) Catch([&] { IO::Close(s, true); });
    NS::DestroyListener(listener);
  }
};

TEST(NetworkStreamTCP, BuffersFlushAndClose) {
  Connection c;
  ASSERT_NE(nullptr, c.server.in);
  NS::StreamInfo info = NS::GetStreamInfo(c.client.out);
  EXPECT_EQ(S(NS::GetListenerInfo(c.listener).local), S(info.remote));
  EXPECT_EQ("TCP", NSTest::AtomName(info.transportClass));

  static char block[5000];
  for (size_t i = 0; i < sizeof block; i++) block[i] = char('a' + i % 26);
  // The buffer is empty, so two whole buffers, 4096 bytes, go directly to the socket and 904 stay
  // behind, as the next checks show.
  IO::UnsafePutBlock(c.client.out, {block, 0, 5000});
  NS::IndexDetails d = NS::GetIndexDetails(c.client.out);
  EXPECT_EQ(5000, d.index);
  EXPECT_EQ(4096, d.transported);
  EXPECT_EQ(-1, d.acknowledged);
  // A delay of 0 sends at once, which brings the transported count up to the index.
  NS::SendSoon(c.client.out, 0);
  EXPECT_EQ(5000, NS::GetIndexDetails(c.client.out).transported);
  char got[5000];
  // Gets the full 5000 although they were sent in two parts: a block read goes on until the count
  // is reached or the input ends.
  EXPECT_EQ(5000, IO::UnsafeGetBlock(c.server.in, {got, 0, 5000}));
  EXPECT_EQ(0, memcmp(got, block, 5000));
  EXPECT_EQ(5000, IO::GetIndex(c.server.in));

  // Closing flushes; closing with abort drops what is buffered.
  IO::PutRope(c.client.out, R("tail"));
  IO::Close(c.client.out);
  EXPECT_EQ("tail", S(IO::GetRope(c.server.in, 4)));
  IO::PutRope(c.server.out, R("lost"));
  IO::Close(c.server.out, true);
  Caught closed = Catch([&] { IO::PutChar(c.client.out, 'x'); });
  EXPECT_EQ("IO.Error", closed.what);
  EXPECT_EQ(IO::StreamClosed, closed.code);
  EXPECT_EQ("streamClosed", closed.codes);
  // The socket stays until the input is closed too; then the client's
  // input ends without the bytes dropped.
  Process::PauseMsec(100);
  // 0 and not the largest INT: the server's input stream still holds the socket, so no end has
  // arrived.
  EXPECT_EQ(0, IO::CharsAvail(c.client.in, false));
  IO::Close(c.server.in);
  NS::SetTimeout(c.client.in, 5000, false);
  // Reads up to the end of the stream and finds nothing, so "lost" was not sent.
  EXPECT_EQ("", S(IO::GetRope(c.client.in)));
  EXPECT_TRUE(IO::EndOf(c.client.in));
}

TEST(NetworkStreamTCP, ThePeersEnd) {
  Connection c;
  ASSERT_NE(nullptr, c.server.in);
  IO::PutRope(c.server.out, R("bye"));
  IO::Close(c.server.out);
  // The second close of the pair lets the socket go, and this is what the client sees as the end.
  IO::Close(c.server.in);
  EXPECT_EQ("bye", S(IO::GetRope(c.client.in, 3)));
  // With wait set, the call fills the buffer, meets the end and answers the largest INT. EndOf
  // below relies on this, as it does not read by itself.
  EXPECT_EQ(2147483647, IO::CharsAvail(c.client.in, true));
  EXPECT_TRUE(IO::EndOf(c.client.in));
  EXPECT_EQ("IO.EndOfStream", Catch([&] { IO::GetChar(c.client.in); }).what);
  EXPECT_EQ(NS::StreamState::endOfStream, NS::GetStreamState(c.client.in, false).state);
  // Writing to a peer that has gone: the first write may still be taken.
  Caught broken;
  // The peer's refusal arrives some time after the first write, so the test tries up to 50 times,
  // 20 ms apart, until a write fails.
  for (int i = 0; i < 50 && broken.what.empty(); i++) {
    broken = Catch([&] {
      IO::PutRope(c.client.out, R("data"));
      IO::Flush(c.client.out);
    });
    Process::PauseMsec(20);
  }
  // A broken pipe is raised without a stream, hence this error and not IO.Error.
  EXPECT_EQ("NetworkStream.Error", broken.what);
  EXPECT_EQ("brokenPipe Write", broken.codes);
  EXPECT_EQ("write error", broken.msg);
}

TEST(NetworkStreamTCP, ConnectFailures) {
  NS::Listener l = NS::CreateListener(A("ARPA"), R("127.0.0.1:0"), A("TCP"), 0, &HandOver, nullptr);
  ROPE at = NS::GetListenerInfo(l).local;
  // Leaves an address where nobody listens, which the connect below needs to be refused.
  NS::DestroyListener(l);
  NS::DestroyListener(l);  // a second destroy does nothing
  Caught c = Catch([&] { NS::CreateStreams(A("ARPA"), at, A("TCP"), 2000, 0); });
  EXPECT_EQ("NetworkStream.Error", c.what);
  EXPECT_EQ("PosixErrno141 connect", c.codes);
  EXPECT_EQ("can't connect", c.msg);
  EXPECT_EQ(nullptr, c.stream);
  // 300 does not fit in a byte of the address, so this fails in parsing and no socket is needed.
  c = Catch([&] { NS::CreateListener(A("ARPA"), R("300.1.1.1:0"), A("TCP"), 0, &HandOver, nullptr); });
  EXPECT_EQ("addressSyntax CreateListener", c.codes);
  EXPECT_EQ("can't create listener", c.msg);
}

TEST(NetworkStreamTCP, NotImplementedOperations) {
  Connection c;
  ASSERT_NE(nullptr, c.server.in);
  // A wait of 0 is accepted while 3 on the next line is refused; the sub-stream types 2 and 0
  // below behave likewise.
  NS::WaitAck(c.client.out, 0, 0);
  EXPECT_EQ("WaitAck not implemented", Catch([&] { NS::WaitAck(c.client.out, 0, 3); }).msg);
  EXPECT_EQ("SendEndOfMessage not implemented", Catch([&] { NS::SendEndOfMessage(c.client.out); }).msg);
  EXPECT_EQ("SetSubStreamType not implemented", Catch([&] { NS::SetSubStreamType(c.client.out, 2); }).msg);
  NS::SetSubStreamType(c.client.out, 0);
}

// Urgent data: a read stops at the mark; with reset it goes on past it.
TEST(NetworkStreamTCP, AttentionAtTheUrgentMark) {
  NS::Listener l = NS::CreateListener(A("ARPA"), R("127.0.0.1:0"), A("TCP"), 0, &HandOver, nullptr);
  auto *a = ZM::New<Accepted>();
  // Set after the listener was created with null data, but before the script is started, because
  // HandOver reads it as soon as a connection is accepted.
  l->workerData = a;
  a->got.SetTimeoutMsec(100);
  std::string port = std::to_string(NSTest::PortOf(NS::GetListenerInfo(l).local));
  // The script sends three bytes, one urgent byte and three more, then waits for a byte. That
  // keeps its socket open, so the reads below meet the mark and not the end.
  pid_t py = NSTest::Spawn(
      {"python3", "-c",
       "import socket,sys\n"
       "s=socket.create_connection(('127.0.0.1'," + port + "))\n"
       "s.sendall(b'abc'); s.send(b'!', socket.MSG_OOB); s.sendall(b'def')\n"
       "s.recv(1); s.close()\n"});
  ASSERT_GT(py, 0);
  {
    ZM::MonitorGuard g(a->lock);
    for (int i = 0; i < 100 && a->in == nullptr; i++) a->got.Wait(a->lock);
  }
  ASSERT_NE(nullptr, a->in);
  Process::PauseMsec(500);  // everything has arrived before the first read
  // Asks for 10 bytes and gets 3, since the read stops at the mark.
  EXPECT_EQ("abc", S(IO::GetRope(a->in, 10)));
  // A GetChar at the mark raises the same error as at the end; the stream's state is what tells
  // the two apart.
  EXPECT_EQ("IO.EndOfStream", Catch([&] { IO::GetChar(a->in); }).what);
  EXPECT_EQ(NS::StreamState::attention, NS::GetStreamState(a->in, true).state);
  // After the reset the urgent byte is read in line, in its place before "def".
  EXPECT_EQ("!def", S(IO::GetRope(a->in, 4)));
  // This is the byte the script waits for; once it arrives, the script closes and exits.
  IO::PutChar(a->out, 'k');
  IO::Flush(a->out);
  EXPECT_EQ(0, NSTest::WaitFor(py, 10000));
  IO::Close(a->in, true);
  IO::Close(a->out, true);
  NS::DestroyListener(l);
}

TEST(NetworkStreamTCP, ReceiveTimeouts) {
  Connection c;
  ASSERT_NE(nullptr, c.server.in);
  NS::SetTimeout(c.client.in, 100, false);
  EXPECT_EQ(100, NS::GetTimeout(c.client.in).timeout);
  // Signalling is off here, so the timeout comes as an IO.Error that ends the read.
  Caught t = Catch([&] { IO::GetChar(c.client.in); });
  EXPECT_EQ("IO.Error", t.what);
  EXPECT_EQ(IO::Failure, t.code);
  EXPECT_EQ("timeout Read", t.codes);
  EXPECT_EQ("read error", t.msg);

  // A resumed timeout waits again, with the buffer as it was: the byte the
  // handler had sent is the next one read.
  NS::SetTimeout(c.client.in, 100, true);
  INT signals = 0;
  CHAR got = 0;
  ZM::Catch([&] { got = IO::GetChar(c.client.in); },
            [&](const ZM::Raised &r) {
              if (!r.Is(NS::Timeout)) return ZM::Reject();
              // The first signal is resumed with nothing sent, which forces a second wait. The
              // byte goes out on the second signal.
              if (++signals == 2) {
                IO::PutChar(c.server.out, 'z');
                IO::Flush(c.server.out);
              }
              return ZM::Resume();
            });
  EXPECT_EQ('z', got);
  // More than two are allowed, as another timeout may pass before the byte arrives.
  EXPECT_GE(signals, 2);
  // Timeouts do not advance the index; just the one byte counts.
  EXPECT_EQ(1, IO::GetIndex(c.client.in));
}

// A send timeout that a handler resumes keeps the unsent bytes.
TEST(NetworkStreamTCP, ResumedSendTimeoutKeepsItsBytes) {
  Connection c;
  ASSERT_NE(nullptr, c.server.in);
  NS::SetTimeout(c.client.out, 100, true);
  static char block[8192];
  INT signals = 0;
  ZM::Catch(
      [&] {
        // Writes without end, as the peer reads nothing; the loop is left by the handler's
        // unwinding.
        for (;;) IO::UnsafePutBlock(c.client.out, {block, 0, INT(sizeof block)});
      },
      [&](const ZM::Raised &r) {
        if (!r.Is(NS::Timeout)) return ZM::Reject();
        // The first timeout is resumed, so the put goes on with the bytes not yet sent; the second
        // ends the loop.
        return ++signals == 1 ? ZM::Resume() : ZM::UnwindWith(0);
      });
  EXPECT_EQ(2, signals);
  // The index counts what the stream took, sent or still buffered. After a partial send of 5000 of
  // the 8192 bytes, 2048 of the remaining 3192 go directly and 1144 are buffered. If the reader's
  // total equals this number, no byte was lost or sent twice.
  INT written = IO::GetIndex(c.client.out);
  // Drain the peer in another process while the rest is flushed.
  NS::SetTimeout(c.server.in, 5000, false);
  // Has to run beside the close below, whose flush can finish only when the peer makes room in the
  // full socket.
  PROCESS reader = ZM::Fork([&] {
    INT total = 0;
    static char sink[65536];
    Catch([&] {
      for (;;) {
        INT n = IO::UnsafeGetBlock(c.server.in, {sink, 0, INT(sizeof sink)});
        if (n <= 0) break;
        total += n;
      }
    });
    return WORD(total);
  });
  // Replaces the 100 ms limit, so the flush in the close is not cut short by it.
  NS::SetTimeout(c.client.out, -1, false);
  IO::Close(c.client.out);
  // Closing the second stream ends the connection, and this ends the reader's loop.
  IO::Close(c.client.in);
  // Both are closed, so the destructor must not close them again.
  c.client = {};
  INT total = INT(WORD(ZM_Join(reader)));
  EXPECT_EQ(written, total);
}

// Handlers run before the failing procedure's frames are unwound; one may use
// the very stream that failed (an uncaught error's report written to the
// command's output) and must not find its monitor held.  A resumed timeout
// goes on waiting with the monitor held again.
TEST(NetworkStreamTCP, HandlersUseTheStreamThatFailed) {
  Connection c;
  ASSERT_NE(nullptr, c.server.in);
  // With both server streams closed, the client's reads come to an end and its writes break, which
  // the two cases need.
  IO::Close(c.server.out);
  IO::Close(c.server.in);
  c.server = {};
  struct Case {
    const char *name;
    std::function<void()> body;   // fails on the client's stream
    std::function<void()> inside; // what the handler does with that stream
    const char *what;             // the failure that reached the handler
  };
  std::vector<Case> cases = {
      {"end of input; its state asked again", [&] { for (;;) IO::GetChar(c.client.in); },
       [&] { EXPECT_TRUE(IO::EndOf(c.client.in)); }, "IO.EndOfStream"},
      {"broken pipe; a report written to the same output",
       [&] {
         // The first writes may still be taken, so the case goes on for up to 100 tries of 20 ms
         // until one fails.
         for (int i = 0; i < 100; i++) {
           IO::PutRope(c.client.out, R("data"));
           IO::Flush(c.client.out);
           Process::PauseMsec(20);
         }
       },
       [&] {
         // The report fails too, as the pipe stays broken. Its own Catch keeps that second error
         // out of the handler it runs in.
         Catch([&] {
           IO::PutRope(c.client.out, R("report"));
           IO::Flush(c.client.out);
         });
       },
       "NetworkStream.Error"},
  };
  for (const Case &k : cases) {
    std::string what;
    ZM::Catch(k.body, [&](const ZM::Raised &r) {
      if (r.IsUnwind()) return ZM::Reject();
      what = r.Is(IO::EndOfStream) ? "IO.EndOfStream" : r.Is(NS::Error) ? "NetworkStream.Error" : "other";
      k.inside();
      return ZM::UnwindWith(0);
    });
    EXPECT_EQ(k.what, what) << k.name;
  }

  Connection quiet;
  ASSERT_NE(nullptr, quiet.server.in);
  NS::SetTimeout(quiet.client.in, 100, true);
  INT signals = 0;
  CHAR got = 0;
  ZM::Catch([&] { got = IO::GetChar(quiet.client.in); },
            [&](const ZM::Raised &r) {
              if (!r.Is(NS::Timeout)) return ZM::Reject();
              // GetIndex enters the stream's monitor while GetChar is still waiting to be resumed.
              // It gives 0, because no byte has been delivered yet.
              EXPECT_EQ(0, IO::GetIndex(quiet.client.in));
              // The first resume shows that the read takes up waiting again; the byte sent at the
              // second signal lets it end.
              if (++signals == 2) {
                IO::PutChar(quiet.server.out, 'q');
                IO::Flush(quiet.server.out);
              }
              return ZM::Resume();
            });
  EXPECT_EQ('q', got);
  EXPECT_EQ(1, IO::GetIndex(quiet.client.in));
}

TEST(NetworkStreamTCP, SendSoon) {
  Connection c;
  ASSERT_NE(nullptr, c.server.in);
  IO::PutRope(c.client.out, R("abc"));
  NS::SendSoon(c.client.out, 500);
  INT t0 = CommTimer::Now();
  IO::PutRope(c.client.out, R("def"));
  // The shorter delay does not replace the first request: the checks expect the data after about
  // 500 ms, not 100.
  NS::SendSoon(c.client.out, 100);
  Process::PauseMsec(300);
  // On a slow machine the pause may run past the first delay, when the data may rightly have
  // arrived; the check is then left out.
  if (CommTimer::Now() - t0 < 450) {
    EXPECT_EQ(0, IO::CharsAvail(c.server.in, false));
  }
  NS::SetTimeout(c.server.in, 5000, false);
  EXPECT_EQ("abcdef", S(IO::GetRope(c.server.in, 6)));
  // t0 was taken after the first request was made, so the bound stays below the 500 ms asked for.
  EXPECT_GE(CommTimer::Now() - t0, 400);
  EXPECT_EQ(6, NS::GetIndexDetails(c.client.out).transported);
}

// 64 MiB each way at once through one connection, unchanged.
TEST(NetworkStreamTCP, BulkBothWays) {
  Connection c;
  ASSERT_NE(nullptr, c.server.in);
  constexpr INT kTotal = 64 << 20;
  // Fills the blocks with a sequence that depends on the seed. The two directions use seeds 1 and
  // 2, so bytes that were lost, swapped or sent the wrong way would not match.
  auto writer = [](IO::STREAM out, uint32_t seed) {
    std::vector<char> buffer(32768);
    char *block = buffer.data();
    constexpr size_t kBlock = 32768;
    uint32_t x = seed;
    for (INT sent = 0; sent < kTotal; sent += INT(kBlock)) {
      for (size_t i = 0; i < kBlock; i += 4) {
        x = x * 1664525u + 1013904223u;
        memcpy(block + i, &x, 4);
      }
      IO::UnsafePutBlock(out, {block, 0, INT(kBlock)});
    }
    IO::Flush(out);
    return WORD(0);
  };
  auto reader = [](IO::STREAM in, uint32_t seed) {
    std::vector<char> buffer(32768);
    char *block = buffer.data();
    uint32_t x = seed;
    INT got = 0, bad = 0;
    while (got < kTotal) {
      INT n = IO::UnsafeGetBlock(in, {block, 0, INT(buffer.size())});
      if (n <= 0) break;
      for (INT i = 0; i < n; i++) {
        // Reads may end in the middle of a 4-byte word, so x lives across blocks and steps by the
        // position in the whole stream. At position 6 the remainder is 2, and the byte compared is
        // x >> 16.
        if ((got + i) % 4 == 0) x = x * 1664525u + 1013904223u;
        if (block[i] != char(x >> (8 * ((got + i) % 4)))) bad++;
      }
      got += n;
    }
    // One wrong byte turns the result into -1; an early end gives a count below kTotal. Both fail
    // the comparison at the end.
    return WORD(bad == 0 ? got : -1);
  };
  IO::STREAM cOut = c.client.out, sOut = c.server.out, cIn = c.client.in, sIn = c.server.in;
  PROCESS w1 = ZM::Fork([=] { return writer(cOut, 1); });
  PROCESS w2 = ZM::Fork([=] { return writer(sOut, 2); });
  PROCESS r1 = ZM::Fork([=] { return reader(sIn, 1); });
  // The second reader runs in this process. Both readers must work while the writers do, since a
  // writer waits once the socket's buffers are full.
  INT back = INT(reader(cIn, 2));
  ZM_Join(w1);
  ZM_Join(w2);
  EXPECT_EQ(kTotal, INT(WORD(ZM_Join(r1))));
  EXPECT_EQ(kTotal, back);
}

// 64 MiB to socat (EXEC:cat) and back.
TEST(NetworkStreamTCP, BulkThroughSocat) {
  auto *a = ZM::New<Accepted>();
  a->got.SetTimeoutMsec(100);
  NS::Listener l = NS::CreateListener(A("ARPA"), R("127.0.0.1:0"), A("TCP"), 0, &HandOver, a);
  std::string port = std::to_string(NSTest::PortOf(NS::GetListenerInfo(l).local));
  pid_t socat = NSTest::Spawn({"socat", "-b65536", "TCP:127.0.0.1:" + port, "EXEC:cat"});
  ASSERT_GT(socat, 0);
  {
    ZM::MonitorGuard g(a->lock);
    for (int i = 0; i < 100 && a->in == nullptr; i++) a->got.Wait(a->lock);
  }
  ASSERT_NE(nullptr, a->in);
  constexpr INT kTotal = 64 << 20;
  IO::STREAM out = a->out;
  PROCESS w = ZM::Fork([=] {
    static char block[65536];
    for (INT sent = 0; sent < kTotal; sent += INT(sizeof block)) {
      // 31 * 65536 is a multiple of 256, so without the block number sent >> 16 the blocks would
      // be alike and a lost one would go unseen. The largest product, 67108863 * 31 = 2080374753,
      // still fits a 32-bit INT; a larger kTotal may not.
      for (size_t i = 0; i < sizeof block; i++) block[i] = char((sent + INT(i)) * 31 + (sent >> 16));
      IO::UnsafePutBlock(out, {block, 0, INT(sizeof block)});
    }
    // Sends what is still buffered. The connection stays up, because the input stream is open
    // until the end of the test.
    IO::Close(out);
    return WORD(0);
  });
  // The socket closes when both streams are closed: read what was sent.
  static char block[65536];
  INT got = 0, bad = 0;
  while (got < kTotal) {
    INT n = IO::UnsafeGetBlock(a->in, {block, 0, INT(sizeof block)});
    if (n <= 0) break;
    for (INT i = 0; i < n; i++) {
      // Recovers the writer's block from the position, whatever sizes the reads return: position
      // 65540 has base 65536, so block number 1.
      INT at = got + i, base = at & ~0xFFFF;
      if (block[i] != char(at * 31 + (base >> 16))) bad++;
    }
    got += n;
  }
  ZM_Join(w);
  EXPECT_EQ(kTotal, got);
  EXPECT_EQ(0, bad);
  // The second close of the pair; socat sees its input end and can exit, which the last line waits
  // for.
  IO::Close(a->in);
  NS::DestroyListener(l);
  EXPECT_EQ(0, NSTest::WaitFor(socat, 10000));
}

}  // namespace
