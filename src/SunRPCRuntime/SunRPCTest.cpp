// The external data representation and message headers through local
// handles, the flavour table and the short flavour.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "RefText.h"
#include "SunRPC.h"
#include "SunRPCAuth.h"
#include "SunRPCOnUDP.h"
#include "SunRPCTestSupport.h"

namespace {

using namespace SunRPCTest;
using SunRPC::Handle;

// The result is a copy in a std::string, so it stays valid after the writer is destroyed or
// rewound.
std::string Written(Handle w) { return Str(SunRPCOnUDP::TextFromWriter(w)); }

TEST(SunRPCXDR, Encodings) {
  struct Row {
    const char *what;
    // A plain function pointer suffices because the lambdas below capture nothing.
    void (*put)(Handle);
    const char *hex;
  };
  // Every item fills whole 4-byte words, high byte first. "hello" becomes the count 00000005, its
  // five bytes and three zero bytes, 12 bytes in all; "abcd" needs no padding.
  const Row rows[] = {
      {"NIL rope", [](Handle h) { SunRPC::PutRope(h, nullptr); }, "00000000"},
      {"empty text", [](Handle h) { SunRPC::PutRefText(h, Bytes("")); }, "00000000"},
      {"5-byte text", [](Handle h) { SunRPC::PutRefText(h, Bytes("hello")); }, "0000000568656c6c6f000000"},
      {"rope", [](Handle h) { SunRPC::PutRope(h, Rope::FromCString("abcd")); }, "0000000461626364"},
      {"bool", [](Handle h) { SunRPC::PutBool(h, true); }, "00000001"},
      {"int64 -2", [](Handle h) { SunRPC::PutInt64(h, -2); }, "fffffffffffffffe"},
      {"card64", [](Handle h) { SunRPC::PutCard64(h, 0x0102030405060708ull); }, "0102030405060708"},
      {"real 1", [](Handle h) { SunRPC::PutReal(h, 1.0f); }, "3f800000"},
      {"dreal 1", [](Handle h) { SunRPC::PutDReal(h, 1.0); }, "3ff0000000000000"},
      {"auth", [](Handle h) { SunRPC::PutAuth(h, 1, Bytes("ab")); }, "000000010000000261620000"},
  };
  for (const Row &r : rows) {
    Handle w = SunRPCOnUDP::OpenWriter(64);
    r.put(w);
    EXPECT_EQ(r.hex, Hex(Written(w))) << r.what;
    w->procs->destroy(w);
  }
}

// Random records of ints, hypers, reals, strings and opaques encode to the
// bytes libtirpc's xdrmem stream writes for them (an rpcgen-built encoder,
// tests/rpc/peers), and those bytes decode back to the records.
struct Record {
  int32_t i;
  CARD u;
  int64_t h;
  uint64_t uh;
  // Reals are kept as raw bits, so the comparison after decoding is exact and tells -0 from 0.
  uint32_t fbits;
  uint64_t dbits;
  BOOL b;
  // s travels as a string and holds no zero byte; o is opaque and may hold any byte.
  std::string s, o;
};
// The order of the puts is the record's layout on the wire. GetRecord, the line printed for the
// peer and the peer's own encoder must keep to the same order.
void PutRecord(Handle w, const Record &r) {
  w->procs->putF(w, CARD(r.i));
  w->procs->putF(w, r.u);
  SunRPC::PutInt64(w, r.h);
  SunRPC::PutCard64(w, r.uh);
  REAL f;
  // Copying the bits, where a cast would convert the integer's value, gives exactly the real that
  // fbits describes.
  std::memcpy(&f, &r.fbits, 4);
  SunRPC::PutReal(w, f);
  DREAL d;
  std::memcpy(&d, &r.dbits, 8);
  SunRPC::PutDReal(w, d);
  SunRPC::PutBool(w, r.b);
  SunRPC::PutRope(w, Rope::FromRefText(Bytes(r.s), 0, Rope::MaxLen));
  SunRPC::PutRefText(w, Bytes(r.o));
}
// Each get moves the handle's position on, so the reads stand in separate statements in
// PutRecord's order.
Record GetRecord(Handle h) {
  Record r;
  r.i = int32_t(h->procs->getF(h));
  r.u = h->procs->getF(h);
  r.h = SunRPC::GetInt64(h);
  r.uh = SunRPC::GetCard64(h);
  REAL f = SunRPC::GetReal(h);
  std::memcpy(&r.fbits, &f, 4);
  DREAL d = SunRPC::GetDReal(h);
  std::memcpy(&r.dbits, &d, 8);
  r.b = SunRPC::GetBool(h);
  Rope::ROPE s = SunRPC::GetRope(h);
  for (INT k = 0; k < Rope::Size(s); k++) r.s += Rope::Fetch(s, k);
  r.o = Str(SunRPC::GetRefText(h));
  return r;
}
// An empty text is written as "-" so that its field does not vanish from the space-separated line.
std::string TextHex(const std::string &t) { return t.empty() ? "-" : Hex(t); }
std::string Unhex(const std::string &h) {
  std::string t;
  for (size_t k = 0; k + 1 < h.size(); k += 2) t += char(std::stoi(h.substr(k, 2), nullptr, 16));
  return t;
}

TEST(SunRPCXDR, MatchesLibtirpc) {
  std::string peers = PeerDir();
  if (peers.empty()) GTEST_SKIP() << "the libtirpc peers were not built (rpcgen, libtirpc-dev)";
  // The fixed seed yields the same records on every run, so a record number in a failure can be
  // reproduced.
  std::mt19937_64 rng(20261228);
  auto text = [&](BOOL noZero) {
    // About one text in 200 may be as long as 8192 bytes, the longest that can be read back; the
    // others have 0 to 40, which covers each padding length.
    size_t n = rng() % 200 == 0 ? rng() % 8193 : rng() % 41;
    std::string t(n, '\0');
    // With noZero the bytes run from 1 to 255, since a zero byte would end a C string early on the
    // peer's side.
    for (char &c : t) c = char(noZero ? 1 + rng() % 255 : rng() % 256);
    return t;
  };
  auto finite = [](uint64_t bits, int expShift, uint64_t expMask) {
    // An exponent of all ones has its lowest bit flipped: 7f800000, infinity, becomes 7f000000, a
    // finite number. The bits of a NaN need not survive being passed as a floating value.
    if (((bits >> expShift) & expMask) == expMask) bits ^= uint64_t(1) << expShift;  // no NaN or infinity
    return bits;
  };
  std::vector<Record> records(10000);
  // The process id keeps test processes that run at the same time from sharing the file.
  std::string in = "/tmp/sunrpc-xdr-" + std::to_string(getpid());
  {
    // The enclosing block closes the stream, and so flushes it, before the peer reads the file.
    std::ofstream f(in);
    for (Record &r : records) {
      r.i = int32_t(rng());
      r.u = CARD(rng());
      r.h = int64_t(rng());
      r.uh = rng();
      r.fbits = uint32_t(finite(uint32_t(rng()), 23, 0xFF));
      r.dbits = finite(rng(), 52, 0x7FF);
      r.b = rng() % 2;
      r.s = text(true);
      r.o = text(false);
      char nums[160];
      // The reals go out as hexadecimal integers, so no decimal rounding comes between the two
      // encoders.
      std::snprintf(nums, sizeof nums, "%d %u %lld %llu %x %llx %d ", r.i, r.u, (long long)r.h,
                    (unsigned long long)r.uh, r.fbits, (unsigned long long)r.dbits, r.b ? 1 : 0);
      f << nums << TextHex(r.s) << " " << TextHex(r.o) << "\n";
    }
  }
  HostRun run = RunHost(peers + "/sunrpc_peer_xdr_records < " + in, 60000);
  // Removed ahead of the assertion, which would return from the test and leave the file behind.
  unlink(in.c_str());
  ASSERT_EQ(0, run.status) << run.out.substr(0, 400);
  std::istringstream lines(run.out);
  std::string line;
  size_t n = 0, differ = 0;
  for (const Record &r : records) {
    ASSERT_TRUE(std::getline(lines, line)) << "record " << n;
    ASSERT_NE("error", line) << "record " << n;
    // Room for the largest record: 40 bytes of numbers, two 4-byte counts and two texts of 8192
    // bytes make 16432, and the writer holds 16640.
    Handle w = SunRPCOnUDP::OpenWriter(2 * 8192 + 256);
    PutRecord(w, r);
    std::string ours = Written(w);
    w->procs->destroy(w);
    // The counter moves only on a mismatch and is shared with the decoding check below. At most
    // three differences are printed between them, but the total still counts the rest.
    if (Hex(ours) != line && differ++ < 3) ADD_FAILURE() << "record " << n << ": ours " << Hex(ours) << " theirs " << line;
    // The reader gets the peer's bytes, not ours, so decoding is tested even where the encodings
    // differ.
    Handle h = SunRPCOnUDP::OpenReader(Bytes(Unhex(line)));
    Record back = GetRecord(h);
    EXPECT_EQ(0u, h->procs->bytesRemaining(h));
    h->procs->destroy(h);
    BOOL same = back.i == r.i && back.u == r.u && back.h == r.h && back.uh == r.uh && back.fbits == r.fbits &&
                back.dbits == r.dbits && back.b == r.b && back.s == r.s && back.o == r.o;
    if (!same && differ++ < 3) ADD_FAILURE() << "record " << n << " decodes differently";
    n++;
  }
  EXPECT_EQ(0u, differ);
  EXPECT_EQ(10000u, n);
}

TEST(SunRPCXDR, Decodings) {
  // A 5-byte text is read back with the position on the next word.
  Handle h = SunRPCOnUDP::OpenReader(Bytes(std::string("\0\0\0\5hello\0\0\0\0\0\0\7", 16)));
  EXPECT_EQ("hello", Str(SunRPC::GetRefText(h)));
  // The count, five letters and three padding bytes take 12 of the 16 bytes, leaving one word.
  EXPECT_EQ(4u, h->procs->bytesRemaining(h));
  EXPECT_TRUE(SunRPC::GetBool(h));  // any nonzero word
  h->procs->destroy(h);
  // The length is given explicitly because the literal contains zero bytes, at which a C string
  // would end.
  h = SunRPCOnUDP::OpenReader(Bytes(std::string("\xff\xff\xff\xff\xff\xff\xff\xfe\x3f\xf0\0\0\0\0\0\0", 16)));
  EXPECT_EQ(-2, SunRPC::GetInt64(h));
  EXPECT_EQ(1.0, SunRPC::GetDReal(h));
  h->procs->destroy(h);
  // 8192 is the longest text read; 8193 is refused after the count.
  std::string big(4 + 8192, 'x');
  // The count word is 00002000, which is 8192.
  big[0] = big[1] = 0, big[2] = 0x20, big[3] = 0;
  h = SunRPCOnUDP::OpenReader(Bytes(big));
  EXPECT_EQ(8192, Rope::Size(SunRPC::GetRope(h)));
  h->procs->destroy(h);
  big[3] = 1;
  // 8193 bytes pad to 8196, so four more bytes make the datagram complete and the refusal can come
  // only from the limit.
  big += "xxxx";
  h = SunRPCOnUDP::OpenReader(Bytes(big));
  EXPECT_EQ("outOfBufferSpace", CodeOf([&] { SunRPC::GetRefText(h); }));
  EXPECT_EQ(INT(big.size()) - 4, INT(h->procs->bytesRemaining(h)));
  h->procs->destroy(h);
  // An empty text read into a scratch text.
  h = SunRPCOnUDP::OpenReader(Bytes(std::string(4, '\0')));
  Rope::REFTEXT t = SunRPC::GetEphemeralRefText(h, nullptr);
  EXPECT_EQ(0, t->length);
  // No scratch text was passed in, so the one returned has to be released here.
  RefText::ReleaseScratch(t);
  h->procs->destroy(h);
}

TEST(SunRPCXDR, AuthBodyLimitAndHeaders) {
  Handle w = SunRPCOnUDP::OpenWriter(2048);
  SunRPC::PutAuth(w, 1, Bytes(std::string(500, 'a')));
  // Flavour and count take 4 bytes each, and 500 needs no padding.
  EXPECT_EQ(508u, Written(w).size());
  // TextFromWriter gives the writer's own text, so setting its length to zero rewinds the writer
  // for the next check.
  SunRPCOnUDP::TextFromWriter(w)->length = 0;
  EXPECT_EQ("UnnamedError", CodeOf([&] { SunRPC::PutAuth(w, 1, Bytes(std::string(501, 'a'))); }));
  EXPECT_EQ("00000001", Hex(Written(w)));  // only the flavour went out
  // Calls carry xid 1 then 2; the header and the null credentials.
  SunRPCAuth::Conversation c = SunRPCAuth::Initiate(0, 0, 0, 0);
  SunRPC::StartCall(w, c, 100000, 2, 3);
  // The words are xid 1, call 0, RPC version 2, program 100000 (186a0), version 2 and procedure 3,
  // then a zero flavour and zero length for both credentials and verifier. The earlier output is
  // gone because StartCall begins the text anew.
  EXPECT_EQ("000000010000000000000002000186a0000000020000000300000000000000000000000000000000", Hex(Written(w)));
  SunRPC::StartCall(w, c, 100000, 2, 3);
  EXPECT_EQ("00000002", Hex(Written(w)).substr(0, 8));
  // Replies: accepted with the verifier, rejected with the status.
  w->xid = 9;
  // With no verifier to send, the accepted reply carries flavour 0 and length 0 in its place.
  w->auth = nullptr;
  SunRPC::StartReply(w);
  EXPECT_EQ("0000000900000001000000000000000000000000" "00000000", Hex(Written(w)));
  SunRPC::StartRejectReply(w, 1);
  EXPECT_EQ("00000009000000010000000100000001", Hex(Written(w)));
  w->procs->destroy(w);
}

TEST(SunRPCLocalHandles, ReadersAndWriters) {
  Handle r = SunRPCOnUDP::OpenReader(Bytes("abcdef"));
  EXPECT_EQ(0x61626364u, r->procs->getF(r));
  EXPECT_EQ(2u, r->procs->bytesRemaining(r));
  // Two bytes are left and a word needs four, so the read raises an error.
  EXPECT_EQ("outOfData", CodeOf([&] { r->procs->getF(r); }));
  EXPECT_EQ("wrongFlavor", CodeOf([&] { SunRPCOnUDP::TextFromWriter(r); }));
  EXPECT_EQ("wrongFlavor", CodeOf([&] { r->procs->sendCallAndReceiveReply(r, 100, 0); }));
  EXPECT_EQ("wrongFlavor", CodeOf([&] { r->procs->putF(r, 1); }));
  r->procs->destroy(r);
  // The freed reader comes back as a writer.
  Handle w = SunRPCOnUDP::OpenWriter(8);
  // Destroyed handles are reused, so an old pointer may soon name a handle of another flavour and
  // must not be used after destroy.
  EXPECT_EQ(r, w);
  EXPECT_EQ("writer", Name(SunRPC::GetFlavor(w)));
  w->procs->putF(w, 1);
  w->procs->putF(w, 2);
  // Two words fill the 8 bytes; the refused third leaves the text as it was.
  EXPECT_EQ("outOfBufferSpace", CodeOf([&] { w->procs->putF(w, 3); }));
  EXPECT_EQ("0000000100000002", Hex(Written(w)));
  EXPECT_EQ("wrongFlavor", CodeOf([&] { w->procs->receiveAnotherReply(w, 100); }));
  w->procs->destroy(w);
}

// Random records written by us must read back the same.
TEST(SunRPCXDR, RandomRecordsRoundTrip) {
  uint64_t seed = 12345;
  // The generator relies on unsigned arithmetic wrapping at 64 bits.
  auto next = [&] { return seed = seed * 6364136223846793005ull + 1442695040888963407ull; };
  for (int rec = 0; rec < 2000; rec++) {
    int32_t i = int32_t(next() >> 32);
    int64_t hyper = int64_t(next());
    // The shift leaves 53 bits, which a double holds exactly. The quotient is always finite, so
    // comparing with EXPECT_EQ is sound.
    double d = double(int64_t(next() >> 11)) / 7.0;
    std::string s(size_t(next() % 40), 'q');
    for (char &c : s) c = char(next() >> 56);
    Handle w = SunRPCOnUDP::OpenWriter(256);
    w->procs->putF(w, CARD(i));
    SunRPC::PutInt64(w, hyper);
    SunRPC::PutDReal(w, d);
    SunRPC::PutRefText(w, Bytes(s));
    Rope::REFTEXT text = SunRPCOnUDP::TextFromWriter(w);
    ASSERT_EQ(0, text->length % 4);
    Handle r = SunRPCOnUDP::OpenReader(text);
    EXPECT_EQ(i, int32_t(r->procs->getF(r)));
    EXPECT_EQ(hyper, SunRPC::GetInt64(r));
    EXPECT_EQ(d, SunRPC::GetDReal(r));
    EXPECT_EQ(s, Str(SunRPC::GetRefText(r)));
    EXPECT_EQ(0u, r->procs->bytesRemaining(r));
    // The reader goes first, as it was opened on the text that came from the writer.
    r->procs->destroy(r);
    w->procs->destroy(w);
  }
}

SunRPCAuth::AuthenticateResult Accept(CARD, const Rope::TEXT *, CARD, const Rope::TEXT *, REF) {
  return {0, 0, nullptr, nullptr};
}
SunRPCAuth::Conversation NoConversation(CARD, CARD, CARD, CARD, REF) { return nullptr; }

TEST(SunRPCAuth, FlavorTable) {
  EXPECT_EQ("flavorOutOfRange", CodeOf([] { SunRPCAuth::Initiate(5, 0, 0, 0); }));
  EXPECT_EQ("flavorNotRegistered", CodeOf([] { SunRPCAuth::Initiate(1, 0, 0, 0); }));
  // Unlike Initiate, Authenticate reports an out-of-range flavour by result 1 with null fields and
  // raises nothing.
  SunRPCAuth::AuthenticateResult r = SunRPCAuth::Authenticate(7, nullptr, 0, nullptr);
  EXPECT_EQ(1u, r.result);
  EXPECT_EQ(nullptr, r.replyVerifier);
  EXPECT_EQ(nullptr, r.conversation);
  r = SunRPCAuth::Authenticate(0, nullptr, 0, nullptr);
  EXPECT_EQ(0u, r.result);
  // Flavour 0 needs no registration here, and its verifier is an empty text, not null.
  EXPECT_EQ(0, r.replyVerifier->length);
  SunRPCAuth::Register(3, &NoConversation, &Accept, nullptr, nullptr);
  EXPECT_EQ(0u, SunRPCAuth::Authenticate(3, nullptr, 0, nullptr).result);
  // Registering again replaces the entry. Without an initiate procedure the flavour counts as
  // unregistered, even though Accept is still passed, and later tests find it so.
  SunRPCAuth::Register(3, nullptr, &Accept, nullptr, nullptr);
  EXPECT_EQ(1u, SunRPCAuth::Authenticate(3, nullptr, 0, nullptr).result);
  EXPECT_EQ("flavorNotRegistered", CodeOf([] { SunRPCAuth::Initiate(3, 0, 0, 0); }));
  EXPECT_EQ("flavorOutOfRange", CodeOf([] { SunRPCAuth::Register(5, &NoConversation, &Accept, nullptr, nullptr); }));
}

// Reads bytes 4 to 7, high byte first, so the text must have at least 8. The unsigned bytes
// prevent sign extension.
CARD Stamp(const Rope::TEXT *t) {
  const auto *b = reinterpret_cast<const unsigned char *>(t->text + 4);
  return CARD(b[0]) << 24 | CARD(b[1]) << 16 | CARD(b[2]) << 8 | b[3];
}

TEST(SunRPCAuth, ShortFlavor) {
  SunRPCAuth::RegisterShort();
  EXPECT_EQ("shortInitiateIsIllegal", CodeOf([] { SunRPCAuth::Initiate(2, 0, 0, 0); }));
  Rope::REFTEXT a = SunRPCAuth::CreateShort(nullptr);
  Rope::REFTEXT b = SunRPCAuth::CreateShort(nullptr);
  ASSERT_EQ(8, a->length);
  EXPECT_EQ(Stamp(a) + 1, Stamp(b));  // made in the same second
  EXPECT_EQ(0u, SunRPCAuth::Authenticate(2, a, 0, nullptr).result);
  // Five bytes cannot match an 8-byte short credential, so the answer is a refusal, not an error.
  EXPECT_EQ(1u, SunRPCAuth::Authenticate(2, Bytes("short"), 0, nullptr).result);
  SunRPCAuth::DestroyShort(b);
  EXPECT_EQ(1u, SunRPCAuth::Authenticate(2, b, 0, nullptr).result);
  EXPECT_EQ(120, SunRPCAuthBackdoor::ShortLifetime(a));
  // A sweep takes the given time off the lifetime: 120 less 100 leaves 20, and a further 20 brings
  // it to zero, where the entry is dropped and the lifetime reads -1.
  SunRPCAuthBackdoor::SweepFlavors(100);
  EXPECT_EQ(20, SunRPCAuthBackdoor::ShortLifetime(a));
  SunRPCAuthBackdoor::SweepFlavors(20);
  EXPECT_EQ(-1, SunRPCAuthBackdoor::ShortLifetime(a));
  // The flavour table outlives the test, so flavour 2 is taken out again.
  SunRPCAuth::Register(2, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace
