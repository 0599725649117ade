// The stream core: fast paths, standard procedures, the closed class and
// the backup layer, on small classes made here.
#include <gtest/gtest.h>

#include <string>

#include "IO.h"
#include "IOPackage.h"
#include "PreDebug.h"
#include "AtomPackage.h"
#include "BasicTimePackage.h"
#include "PXIO.h"
#include "ProcessProps.h"
#include "RopePackage.h"
#include "SubStream.h"
#include "SysCallsPackage.h"
#include "ZMEnviron.h"
#include "ZM_TestPackages.h"

// The packages this test binary starts, with everything below them.
ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(PXIOImpl), ZM_TEST_PACKAGE(SubStreamImpl));

namespace {

using IO::STREAM;

// Atoms made from equal text compare equal, which is why the tests below can check names with a
// plain EXPECT_EQ on A(...).
Atom::ATOM A(const char *s) { return Atom::MakeAtom(Rope::FromCString(s)); }

// Input from a host string, one character per class call (no inline buffer).
struct Source {
  // The text ends at its zero character and is only pointed at, so the caller's string must
  // outlive the stream and stay unchanged while it is read.
  const char *text;
  INT pos;
  // Raised by the two reading procedures but not by SourceEndOf, so a test can show that a read
  // was served without asking the class.
  INT calls;
  static constexpr const char *kTypeString = "IOTest.Source";
};
Source *SourceOf(STREAM s) { return static_cast<Source *>(s->streamData); }
CHAR SourceGetChar(STREAM s) {
  Source *d = SourceOf(s);
  d->calls++;
  // The end is raised without moving pos, so a further read finds the same zero character and
  // raises again.
  if (d->text[d->pos] == 0) ZM::Raise(IO::EndOfStream, IO::StreamArgs{s});
  return d->text[d->pos++];
}
// Copies until count is reached or the text runs out. A short count, down to 0, is the only sign
// of the end here; nothing is raised.
INT SourceUnsafeGetBlock(STREAM s, IO::UnsafeBlock b) {
  Source *d = SourceOf(s);
  d->calls++;
  INT n = 0;
  while (n < b.count && d->text[d->pos] != 0) b.base[b.startIndex + n++] = d->text[d->pos++];
  return n;
}
BOOL SourceEndOf(STREAM s) { return SourceOf(s)->text[SourceOf(s)->pos] == 0; }

// Output collected into a std::string outside the heap.
std::string sink;
int sinkCalls;
void SinkPutChar(STREAM, CHAR c) {
  sinkCalls++;
  sink += c;
}
// Globals, because the class procedures are plain functions and Output hands them no stream data.
int resets, flushes;
void SinkReset(STREAM) { resets++; }
void SinkFlush(STREAM) { flushes++; }

class Streams : public testing::Test {
 protected:
  void SetUp() override {
    // The sink and the counters outlive the fixture object of a single test, so they are emptied
    // here before each one.
    sink.clear();
    sinkCalls = resets = flushes = 0;
  }
  STREAM Input(const char *text, bool unsafeOnly = false) {
    Source *d = ZM::New<Source>();
    d->text = text;
    // With unsafeOnly the class has neither getChar nor endOf, which forces the core to build both
    // from block reads. Otherwise it is the reverse: there is no block procedure, and blocks must
    // be gathered from single characters.
    IO::StreamProcs p = unsafeOnly ? IO::CreateStreamProcs({.variety = IO::StreamVariety::input, .klass = A("U"),
                                                            .unsafeGetBlock = &SourceUnsafeGetBlock})
                                   : IO::CreateStreamProcs({.variety = IO::StreamVariety::input, .klass = A("C"),
                                                            .getChar = &SourceGetChar, .endOf = &SourceEndOf});
    return IO::CreateStream(p, d);
  }
  STREAM Output(STREAM backing = nullptr) {
    IO::StreamProcs p = IO::CreateStreamProcs({.variety = IO::StreamVariety::output, .klass = A("Sink"),
                                               .putChar = &SinkPutChar, .flush = &SinkFlush,
                                               .reset = &SinkReset});
    return IO::CreateStream(p, nullptr, backing);
  }
  // A stream whose inline buffer holds text, with no class procedures.
  STREAM Buffered(const char *text) {
    // The class below the buffer is at its end from the start, so every character a test reads
    // from this stream must have come from the buffer.
    STREAM s = Input("");
    // The copying loop makes no check against this size, so the text has to fit in it.
    s->buffer = RefText::New(32);
    for (const char *c = text; *c; c++) s->buffer->text[s->buffer->length++] = *c;
    // Marks the copied characters as input that can be read; the length of the buffer text alone
    // does not do this.
    s->bufferInputSize = s->buffer->length;
    return s;
  }
  static std::string Str(Rope::REFTEXT t, INT from = 0) { return std::string(t->text + from, t->length - from); }
};

TEST_F(Streams, BlockReadsFromCharacterOnlyClass) {
  STREAM s = Input("hello");
  Rope::REFTEXT t = RefText::New(16);
  // The request for 100 is larger than both the text and the input. The read stops at the fifth
  // character and returns the short count.
  EXPECT_EQ(5, IO::GetBlock(s, t, 0, 100));
  EXPECT_EQ("hello", Str(t));
  // At the end a block read returns 0, where a character read would raise EndOfStream.
  EXPECT_EQ(0, IO::GetBlock(s, t, 0, 100));
  EXPECT_TRUE(IO::EndOf(s));
}

TEST_F(Streams, BlockReadIsClippedToTheText) {
  STREAM s = Input("abcdefghijklmnop");
  Rope::REFTEXT t = RefText::New(10);
  // The room is read back rather than taken to be 10, so the test also holds if New gives more
  // than was asked. With exactly 10, the read at index 4 delivers 6 characters and leaves the
  // length at 10.
  INT max = t->maxLength;
  EXPECT_EQ(max - 4, IO::GetBlock(s, t, 4, 100));
  EXPECT_EQ(max, t->length);
}

TEST_F(Streams, UnsafeOnlyClassGivesCharactersAndEnd) {
  STREAM s = Input("xy", true);
  EXPECT_EQ('x', IO::GetChar(s));
  EXPECT_EQ('y', IO::GetChar(s));
  // The class only returns a count of 0 here; the core has to turn that into EndOfStream.
  EXPECT_TRUE(ZM::Catches(IO::EndOfStream, [&] { IO::GetChar(s); }));
}

TEST_F(Streams, DefaultsWithoutBackingStream) {
  STREAM s = Output();
  // The largest 32-bit INT is the answer for a class that has no charsAvail procedure.
  EXPECT_EQ(2147483647, IO::CharsAvail(s));
  IO::EraseChar(s, 'x');
  // Without an eraseChar procedure the core writes a backslash and the erased character through
  // putChar.
  EXPECT_EQ("\\x", sink);
  IO::ErrorCode ec = IO::Null;
  // The handler keeps the error code and unwinds for IO::Error, and rejects everything else, so an
  // unexpected error is not mistaken for the one under test.
  ZM::Catch([&] { IO::GetIndex(s); },
             [&](const ZM::Raised &r) {
               if (auto *a = r.ArgsOf(IO::Error)) {
                 ec = a->ec;
                 return ZM::UnwindWith(1);
               }
               return ZM::Reject();
             });
  EXPECT_EQ(IO::NotImplementedForThisStream, ec);
  // With a backing stream, what the class lacks goes there.
  STREAM outer = IO::CreateStream(IO::CreateStreamProcs({.klass = A("Filter")}), nullptr, Output());
  // The filter class has no putChar, so the character goes to its backing stream and lands in the
  // same sink, after what the first stream wrote.
  IO::PutChar(outer, 'q');
  EXPECT_EQ("\\xq", sink);
}

TEST_F(Streams, PutBlockCountRule) {
  Rope::REFTEXT t = RefText::New(10);
  for (char c : std::string("abc")) t->text[t->length++] = c;
  // These two characters lie beyond length, which stays 3, but within maxLength. They show whether
  // PutBlock was limited by the one or by the other.
  t->text[3] = 'd';
  t->text[4] = 'e';
  STREAM s = Output();
  IO::PutBlock(s, t, 0, 5);  // fits in maxLength: used as it is
  EXPECT_EQ("abcde", sink);
  sink.clear();
  IO::PutBlock(s, t, 0, 20);  // beyond maxLength: cut to the length
  EXPECT_EQ("abc", sink);
  sink.clear();
  // The request passes maxLength, so the count becomes the length less the start, 3 - 5 = -2.
  IO::PutBlock(s, t, 5, 100);  // a negative count writes nothing
  EXPECT_EQ("", sink);
}

TEST_F(Streams, FastPathsBackupAndPeek) {
  STREAM s = Buffered("ab");
  EXPECT_EQ('a', IO::PeekChar(s));
  EXPECT_EQ('a', IO::PeekChar(s));
  EXPECT_EQ('a', IO::GetChar(s));
  // The character is the one just read, so the buffer can step back over it without help from the
  // class, which has no backup procedure.
  IO::Backup(s, 'a');
  EXPECT_EQ('a', IO::GetChar(s));
  // The last character read was 'a', so backing up 'z' is refused. The position must not move, as
  // the next read still gives 'b'.
  EXPECT_TRUE(ZM::Catches(IO::Error, [&] { IO::Backup(s, 'z'); }));
  EXPECT_EQ('b', IO::GetChar(s));
  EXPECT_EQ(0, SourceOf(s)->calls);  // all served inline
}

TEST_F(Streams, BackupLayerOnAClassThatCannotStepBack) {
  STREAM s = Input("ab");
  IO::StreamProcs cls = s->streamProcs;
  EXPECT_EQ('a', IO::GetChar(s));
  // With no inline buffer and no backup procedure in the class, the core puts a layer on the
  // stream itself. The handle s stays the same while its class procedures are replaced, hence the
  // saved cls to compare with.
  IO::Backup(s, 'a');
  EXPECT_EQ(A("BackedUp"), IO::GetInfo(s).klass);
  // A pending character counts as input even where the class below is at its end.
  EXPECT_FALSE(IO::EndOf(s));
  EXPECT_EQ('a', IO::GetChar(s));
  EXPECT_EQ(cls, s->streamProcs);  // the layer removed itself
  EXPECT_EQ('b', IO::PeekChar(s));
  Rope::REFTEXT t = RefText::New(8);
  // The peeked character must still be delivered by the block read, and the input ends after it,
  // so the count is 1.
  EXPECT_EQ(1, IO::GetBlock(s, t, 0, 8));
  EXPECT_EQ("b", Str(t));
}

TEST_F(Streams, GetTextShortOfInput) {
  STREAM s = Input("four");
  Rope::REFTEXT t = RefText::New(16);
  // Only 4 of the 10 characters exist. The error is raised, yet what was read up to then stays in
  // the text.
  EXPECT_TRUE(ZM::Catches(IO::EndOfStream, [&] { IO::GetText(s, 10, t); }));
  EXPECT_EQ("four", Str(t));
}

TEST_F(Streams, CloseMakesTheStreamClosed) {
  STREAM backing = Output();
  // The filter has a putChar of its own but no reset, flush or close, so those go on to the
  // backing stream.
  STREAM s = IO::CreateStream(IO::CreateStreamProcs({.klass = A("Filter"), .putChar = &SinkPutChar}), nullptr,
                              backing);
  IOUtils::StoreData(s, A("Key"), A("Value"));
  IO::Close(s, true);  // abort: reset instead of flush, the backing stream closed with abort
  EXPECT_EQ(2, resets);  // forwarded by the filter, then the backing stream's own close
  EXPECT_EQ(0, flushes);
  EXPECT_EQ(A("Closed"), IO::GetInfo(backing).klass);
  EXPECT_EQ(IO::StreamVariety::inputOutput, IO::GetInfo(s).variety);
  EXPECT_EQ(A("Closed"), IO::GetInfo(s).klass);
  // Closing also drops the property list, so the value stored above is gone.
  EXPECT_EQ(nullptr, IOUtils::LookupData(s, A("Key")));
  // A second Close and a Reset on a closed stream do nothing and raise nothing, while reading from
  // it raises StreamClosed.
  IO::Close(s);
  IO::Reset(s);
  IO::ErrorCode ec = IO::Null;
  ZM::Catch([&] { IO::GetChar(s); },
             [&](const ZM::Raised &r) {
               if (auto *a = r.ArgsOf(IO::Error)) {
                 ec = a->ec;
                 return ZM::UnwindWith(1);
               }
               return ZM::Reject();
             });
  EXPECT_EQ(IO::StreamClosed, ec);
  STREAM plain = Output();
  IO::Close(plain);
  // The count was still 0 after the aborted close, so this one flush belongs to the ordinary close
  // of the plain stream.
  EXPECT_EQ(1, flushes);
}

TEST_F(Streams, WordsMostSignificantFirst) {
  STREAM in = Buffered("\x01\x02");
  // The first byte is the high one: 1 * 256 + 2 = 258.
  EXPECT_EQ(258u, IO::GetHWord(in));
  STREAM out = Output();
  // The top byte has its high bit set, so a sign extension on the way out or back would change the
  // value. No byte may be zero, because Source takes zero as the end of its text.
  IO::PutFWord(out, 0x81020304u);
  EXPECT_EQ(std::string("\x81\x02\x03\x04"), sink);
  STREAM back = Input(sink.c_str());
  EXPECT_EQ(0x81020304u, IO::GetFWord(back));
}

TEST_F(Streams, BackupLayerStacksGrowsAndResets) {
  STREAM s = Input("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
  IO::StreamProcs cls = s->streamProcs;
  IOUtils::StoreData(s, A("Mine"), A("kept"));
  std::string read;
  for (int i = 0; i < 40; i++) read += IO::GetChar(s);
  // Backed up from the last character to the first, so that the one pushed last, 'a', is read
  // first and the original order returns.
  for (int i = 39; i >= 0; i--) IO::Backup(s, read[i]);  // beyond the first capacity of 8
  // Properties stored before the layer was put on are still found through the same handle.
  EXPECT_EQ(A("kept"), IOUtils::LookupData(s, A("Mine")));
  std::string again;
  for (int i = 0; i < 40; i++) again += IO::GetChar(s);
  EXPECT_EQ(read, again);
  EXPECT_EQ(cls, s->streamProcs);
  // The first 40 characters are a to z and A to N, so the class itself continues with 'O'; it was
  // never moved back.
  EXPECT_EQ('O', IO::GetChar(s));
  // the last one backed up comes back first
  IO::Backup(s, 'O');
  IO::Backup(s, 'N');
  EXPECT_EQ('N', IO::GetChar(s));
  EXPECT_EQ('O', IO::GetChar(s));
  EXPECT_EQ('P', IO::GetChar(s));
  IO::Backup(s, 'P');
  // Source has no reset procedure, so its position stays after 'P'. The pending 'P' is lost and
  // 'Q' comes next.
  IO::Reset(s);  // drops what is pending and resets the stream below
  EXPECT_EQ(cls, s->streamProcs);
  EXPECT_EQ('Q', IO::GetChar(s));
  EXPECT_EQ(A("kept"), IOUtils::LookupData(s, A("Mine")));
}

TEST_F(Streams, AmbushAndUnAmbushInPlace) {
  STREAM s = Output();
  IOUtils::StoreData(s, A("K"), A("V"));
  IO::StreamProcs layer = IO::CreateStreamProcs({.variety = IO::StreamVariety::output, .klass = A("Layer")});
  // What s was moves into another record, which becomes its backing stream, so every holder of s
  // now goes through the layer.
  IOUtils::AmbushStream(s, layer, nullptr, s);  // reusing self: a new record
  ASSERT_NE(nullptr, s->backingStream);
  EXPECT_NE(s, s->backingStream);
  // The property list stays with s and is not shared with the record below it.
  EXPECT_EQ(nullptr, s->backingStream->propList);
  EXPECT_EQ(A("Layer"), IO::GetInfo(s).klass);
  IO::PutChar(s, 'z');  // forwarded to what s was
  EXPECT_EQ("z", sink);
  IOUtils::UnAmbushStream(s);
  EXPECT_EQ(A("Sink"), IO::GetInfo(s).klass);
  EXPECT_EQ(A("V"), IOUtils::LookupData(s, A("K")));
  IOUtils::UnAmbushStream(s);  // no backing stream: nothing changes
  EXPECT_EQ(A("Sink"), IO::GetInfo(s).klass);
}

TEST(IOErrorCodes, ExplanationOfAnUncaughtError) {
  EXPECT_STREQ("IO.Error", PreDebug::Explain(&IO::Error, nullptr));
  IO::ErrorArgs closed{IO::StreamClosed, nullptr, nullptr, nullptr};
  // The code is printed as a number. With no message the space after the bracket remains, so it
  // belongs to the expected text.
  EXPECT_STREQ("IO.Error (ec: 2) ", PreDebug::Explain(&IO::Error, &closed));
  IO::ErrorArgs failed{IO::Failure, nullptr, nullptr, Rope::FromCString("close failed")};
  EXPECT_STREQ("IO.Error (ec: 3) close failed", PreDebug::Explain(&IO::Error, &failed));
  // This name is printed without the "IO." that the name of IO::Error has.
  EXPECT_STREQ("EndOfStream", PreDebug::Explain(&IO::EndOfStream, nullptr));
}

TEST(IOErrorCodes, AtomsOfCodes) {
  EXPECT_EQ(A("StreamClosed"), IO::AtomFromErrorCode(IO::StreamClosed));
  // Not every code has an atom; for these, and for a number outside the list, the answer is NIL.
  EXPECT_EQ(nullptr, IO::AtomFromErrorCode(IO::NumberOverflow));
  EXPECT_EQ(nullptr, IO::AtomFromErrorCode(IO::PFWrongValueKind));
  EXPECT_EQ(nullptr, IO::AtomFromErrorCode(IO::ErrorCode(15)));
  EXPECT_EQ(IO::Failure, IO::ErrorCodeFromAtom(A("Failure")));
  // An atom that names no code, and NIL as well, give 255 instead of raising an error.
  EXPECT_EQ(IO::ErrorCode(255), IO::ErrorCodeFromAtom(A("Nonsense")));
  EXPECT_EQ(IO::ErrorCode(255), IO::ErrorCodeFromAtom(nullptr));
}

}  // namespace
