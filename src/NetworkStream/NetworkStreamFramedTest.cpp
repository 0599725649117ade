// The framed transport against a plain TCP peer that writes and reads the
// chunks itself: chunk sizes, end of message and substream changes on both
// sides, header errors, close, and a Python decoder of the bytes written.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "NetworkStream.h"
#include "NetworkStreamTestSupport.h"
#include "TestTempDir.h"

namespace {

namespace NS = NetworkStream;
using NSTest::A;
using NSTest::R;
using NSTest::S;

struct Accepted {
  ZM::MonitorLock lock;
  ZM::Condition got;
  IO::STREAM in, out;
  static constexpr const char *kTypeString = "NetworkStreamFramedTest.Accepted";
};
void HandOver(NS::Listener l, IO::STREAM in, IO::STREAM out) {
  auto *a = static_cast<Accepted *>(NS::GetListenerInfo(l).workerData);
  ZM::MonitorGuard g(a->lock);
  a->in = in;
  a->out = out;
  a->got.Broadcast();
}

// A framed end and a plain TCP end of one connection.
struct Link {
  NS::Listener listener = nullptr;
  NS::StreamPair framed{}, raw{};
  // framedListens: the framed end is the accepted one.
  explicit Link(bool framedListens) {
    auto *a = ZM::New<Accepted>();
    a->got.SetTimeoutMsec(100);
    listener = NS::CreateListener(A("ARPA"), R("127.0.0.1:0"), A(framedListens ? "SPP" : "TCP"), 0, &HandOver, a);
    NS::StreamPair client =
        NS::CreateStreams(A("ARPA"), NS::GetListenerInfo(listener).local, A(framedListens ? "TCP" : "SPP"), 5000, 0);
    ZM::MonitorGuard g(a->lock);
    for (int i = 0; i < 100 && a->in == nullptr; i++) a->got.Wait(a->lock);
    NS::StreamPair server{a->in, a->out};
    framed = framedListens ? server : client;
    raw = framedListens ? client : server;
    NS::SetTimeout(raw.in, 5000, false);
  }
  ~Link() {
    for (IO::STREAM s : {framed.in, framed.out, raw.in, raw.out})
      if (s != nullptr) ZM::Catch([&] { IO::Close(s, true); }, [](const ZM::Raised &r) {
          return r.Is(IO::Error) ? ZM::UnwindWith(0) : ZM::Reject();
        });
    NS::DestroyListener(listener);
  }
  // One chunk from the raw end: "length/type/eom/attention".
  std::string ChunkHeader() {
    unsigned char h[8];
    if (IO::UnsafeGetBlock(raw.in, {reinterpret_cast<CHAR *>(h), 0, 8}) != 8) return "short";
    char text[64];
    snprintf(text, sizeof text, "%d/%d/%d/%d", h[0] << 8 | h[1], h[2] << 8 | h[3], h[4] << 8 | h[5], h[6] << 8 | h[7]);
    return text;
  }
  std::string Chunk() {
    std::string h = ChunkHeader();
    INT n = std::stoi(h);
    return h + ":" + S(IO::GetRope(raw.in, n));
  }
  void PutChunk(const std::string &data, int type, int eom, int attn = 0) {
    unsigned char h[8] = {uint8_t(data.size() >> 8), uint8_t(data.size()), uint8_t(type >> 8), uint8_t(type),
                          uint8_t(eom >> 8), uint8_t(eom), 0, uint8_t(attn)};
    IO::UnsafePutBlock(raw.out, {reinterpret_cast<CHAR *>(h), 0, 8});
    IO::PutRope(raw.out, R(data));
    IO::Flush(raw.out);
  }
};

std::string Repeat(char c, size_t n) { return std::string(n, c); }

TEST(NetworkStreamFramed, ChunksWritten) {
  Link l(false);
  ASSERT_NE(nullptr, l.raw.in);
  EXPECT_EQ("SPP", NSTest::AtomName(NS::GetStreamInfo(l.framed.out).transportClass));
  IO::PutRope(l.framed.out, R(Repeat('a', 1000)));
  IO::Flush(l.framed.out);
  EXPECT_EQ("504/0/0/0:" + Repeat('a', 504), l.Chunk());
  EXPECT_EQ("496/0/0/0:" + Repeat('a', 496), l.Chunk());
  EXPECT_EQ(1000, IO::GetIndex(l.framed.out));

  // A 2000-byte block: 504 fill the buffer, two chunks go straight from the
  // block, 488 wait for the flush.
  std::string block = Repeat('b', 2000);
  IO::UnsafePutBlock(l.framed.out, {const_cast<CHAR *>(block.data()), 0, 2000});
  NS::IndexDetails d = NS::GetIndexDetails(l.framed.out);
  EXPECT_EQ(3000, d.index);
  IO::Flush(l.framed.out);
  for (int i = 0; i < 3; i++) EXPECT_EQ("504/0/0/0:" + Repeat('b', 504), l.Chunk());
  EXPECT_EQ("488/0/0/0:" + Repeat('b', 488), l.Chunk());

  // End of message with nothing buffered: an empty chunk, sent at once.
  NS::SendEndOfMessage(l.framed.out);
  EXPECT_EQ("0/0/1/0:", l.Chunk());
  // A substream change writes an empty chunk of the old type.
  NS::SetSubStreamType(l.framed.out, 5);
  EXPECT_EQ("0/0/0/0:", l.Chunk());
  IO::PutRope(l.framed.out, R("typed"));
  NS::SendEndOfMessage(l.framed.out);
  EXPECT_EQ("5/5/1/0:typed", l.Chunk());

  // Closing without abort pushes the buffered bytes first.
  IO::PutRope(l.framed.out, R(Repeat('c', 300)));
  IO::Close(l.framed.out);
  l.framed.out = nullptr;
  EXPECT_EQ("300/5/0/0:" + Repeat('c', 300), l.Chunk());
}

TEST(NetworkStreamFramed, MessagesAndTypesRead) {
  Link l(true);
  ASSERT_NE(nullptr, l.framed.in);
  l.PutChunk("hel", 0, 0);
  l.PutChunk("lo", 0, 1);
  l.PutChunk("", 0, 0);
  l.PutChunk("next", 0, 0);
  l.PutChunk("seven", 7, 1);
  EXPECT_EQ("hello", S(IO::GetRope(l.framed.in, 5)));
  EXPECT_EQ(5, IO::GetIndex(l.framed.in));  // data bytes only
  EXPECT_TRUE(IO::EndOf(l.framed.in));
  EXPECT_EQ(2147483647, IO::CharsAvail(l.framed.in, false));
  EXPECT_TRUE(ZM::Catches(IO::EndOfStream, [&] { IO::GetChar(l.framed.in); }));
  NS::StateInfo st = NS::GetStreamState(l.framed.in, false);
  EXPECT_EQ(NS::StreamState::endOfMessage, st.state);
  EXPECT_EQ(NS::StreamState::endOfMessage, NS::GetStreamState(l.framed.in, true).state);
  EXPECT_EQ("next", S(IO::GetRope(l.framed.in, 4)));
  EXPECT_TRUE(ZM::Catches(IO::EndOfStream, [&] { IO::GetChar(l.framed.in); }));
  st = NS::GetStreamState(l.framed.in, true);
  EXPECT_EQ(NS::StreamState::subStreamTypeChange, st.state);
  EXPECT_EQ(7, st.subStreamType);
  EXPECT_EQ("seven", S(IO::GetRope(l.framed.in, 5)));
  EXPECT_EQ(NS::StreamState::endOfMessage, NS::GetStreamState(l.framed.in, true).state);
  EXPECT_EQ(14, NS::GetIndexDetails(l.framed.in).index);

  // A header whose end-of-message field is 2.
  l.PutChunk("x", 7, 2);
  std::string codes, msg;
  ZM::Catch([&] { IO::GetChar(l.framed.in); },
            [&](const ZM::Raised &r) {
              const IO::ErrorArgs *a = r.ArgsOf(IO::Error);
              if (a == nullptr) return ZM::Reject();
              NS::DetailsResult d = NS::GetIOErrorDetails(a->stream);
              codes = NSTest::CodesText(d.codes);
              msg = S(d.msg);
              return ZM::UnwindWith(0);
            });
  EXPECT_EQ("hdrErr", codes);
  EXPECT_EQ("hdr eom err", msg);
  // Timeouts are those of the stream below.
  NS::SetTimeout(l.framed.in, 250, false);
  EXPECT_EQ(250, NS::GetTimeout(l.framed.in).timeout);
}

// The bytes a framed writer sends, decoded by an independent reader of the
// chunk format, give back the messages written.
TEST(NetworkStreamFramed, PythonDecodesTheChunks) {
  Link l(false);
  ASSERT_NE(nullptr, l.raw.in);
  IO::PutRope(l.framed.out, R("first message"));
  NS::SendEndOfMessage(l.framed.out);
  NS::SetSubStreamType(l.framed.out, 3);
  IO::PutRope(l.framed.out, R(Repeat('z', 1200)));
  NS::SendEndOfMessage(l.framed.out);
  IO::PutRope(l.framed.out, R("tail"));
  IO::Close(l.framed.out);
  l.framed.out = nullptr;
  IO::Close(l.framed.in);
  l.framed.in = nullptr;
  ROPE bytes = IO::GetRope(l.raw.in);
  TestTemp::File f("framed", ".bin");
  ASSERT_TRUE(f.ok());
  std::string data = S(bytes);
  ASSERT_EQ(ssize_t(data.size()), write(f.fd(), data.data(), data.size()));
  f.Close();
  TestTemp::File outFile("framed", ".txt");
  outFile.Close();
  std::string script =
      "import struct,sys\n"
      "d=open(sys.argv[1],'rb').read(); i=0; msg=b''; out=[]\n"
      "while i<len(d):\n"
      "  n,t,e,a=struct.unpack('>HHHH',d[i:i+8]); i+=8; msg+=d[i:i+n]; i+=n\n"
      "  if e: out.append('%d:%s' % (t, msg.decode())); msg=b''\n"
      "  last=t\n"
      "if msg: out.append('%d:%s...' % (last, msg.decode()))\n"
      "open(sys.argv[2],'w').write('\\n'.join(out))\n";
  pid_t py = NSTest::Spawn({"python3", "-c", script, f.c_str(), outFile.c_str()});
  ASSERT_GT(py, 0);
  ASSERT_EQ(0, NSTest::WaitFor(py, 10000));
  std::ifstream in(outFile.c_str());
  std::string decoded((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ("0:first message\n3:" + Repeat('z', 1200) + "\n3:tail...", decoded);
}

}  // namespace
