// Recognising and writing the formatted-text layout, through stream
// operations only.
#include "BrumeFileIO.h"

#include "ZMDeclare.h"

namespace BrumeFileIO {

namespace {

constexpr CARD kLooksId = 0, kControlId = 40394, kFileId = 34199;
// A 2-byte id and three 4-byte numbers.
constexpr INT kTrailer = 14;

CARD Get16(IO::STREAM s) {
  // The high byte is read in its own statement because C++ does not fix the order of two reads
  // within one expression. The uint8_t casts keep bytes above 127 from extending their sign.
  CARD hi = CARD(uint8_t(IO::GetChar(s)));
  return (hi << 8) | CARD(uint8_t(IO::GetChar(s)));
}

// Two 16-bit halves, the low half first.
CARD Get32(IO::STREAM s) {
  CARD lo = Get16(s);
  return (Get16(s) << 16) | lo;
}

void Put16(IO::STREAM s, CARD v) {
  IO::PutChar(s, CHAR((v >> 8) & 0xFF));
  IO::PutChar(s, CHAR(v & 0xFF));
}

void Put32(IO::STREAM s, CARD v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// A stream that is not where a read or write should have left it.
void Expect(IO::STREAM s, INT index) {
  if (IO::GetIndex(s) != index) ZM_RaiseUnnamedError();
}

CARD IdAt(IO::STREAM s, INT index) {
  IO::SetIndex(s, index);
  return Get16(s);
}

BOOL ByteIsZero(IO::STREAM s, INT index) {
  IO::SetIndex(s, index);
  return IO::GetChar(s) == 0;
}

}  // namespace

// Works back from the trailer, checking each id and length; any mismatch answers the whole region
// as plain text.
Parts GetParts(IO::STREAM stream, INT start, INT len) {
  INT length = IO::GetLength(stream);
  if (start < 0 || length - start < 0) ZM_RaiseArithmeticFault();
  INT n = length - start;
  if (len < 0) len = 0;
  if (len < n) n = len;
  INT end = start + n;
  Parts plain{false, start, n, 0, 0, 0, 0};
  if (n < kTrailer) return plain;
  if (IdAt(stream, end - kTrailer) != kFileId) return plain;
  // IdAt left the index just after the id, so these follow in order: the bytes between control
  // data and trailer, the text length, and the total length.
  CARD x = Get32(stream), t = Get32(stream), total = Get32(stream);
  Expect(stream, end);
  // Compared as CARD before any conversion to INT, so a huge stored number cannot turn into a
  // negative offset.
  if (total != CARD(n) || x > CARD(n - kTrailer)) return plain;
  INT ctlEnd = end - kTrailer - INT(x);
  if (t > CARD(ctlEnd - start)) return plain;
  INT textEnd = start + INT(t);
  if (ctlEnd - textEnd < 6 || IdAt(stream, textEnd) != kLooksId) return plain;
  CARD k = Get32(stream);
  Expect(stream, textEnd + 6);
  // k counts the 6 bytes of id and length as well as the looks data, so it is at least 6.
  if (k < 6 || k > CARD(ctlEnd - textEnd)) return plain;
  INT ctlStart = textEnd + INT(k);
  if (ctlEnd - ctlStart < 6 || IdAt(stream, ctlStart) != kControlId) return plain;
  CARD c = Get32(stream);
  Expect(stream, ctlStart + 6);
  // The control length runs to the end of the region, trailer included.
  if (c != CARD(end - ctlStart)) return plain;
  // At most one zero byte is dropped as padding.
  INT textStop = textEnd > start && ByteIsZero(stream, textEnd - 1) ? textEnd - 1 : textEnd;
  INT looksStop = ctlStart > textEnd + 6 && ByteIsZero(stream, ctlStart - 1) ? ctlStart - 1 : ctlStart;
  return {true, start, textStop - start, textEnd + 6, looksStop - (textEnd + 6), ctlStart + 6,
          ctlEnd - (ctlStart + 6)};
}

INT PutParts(IO::STREAM stream, PartsProc proc) {
  IO::STREAM looks = IO::ROS(), control = IO::ROS();
  // Lengths are counted from here, so the layout may begin anywhere in the stream.
  INT p0 = IO::GetIndex(stream);
  proc(stream, looks, control);
  while ((IO::GetIndex(stream) - p0) % 2 != 0) IO::PutChar(stream, 0);
  // With the text "abc" and no formatting data, t is 4 after padding and the total is 4 + 26 = 30.
  INT t = IO::GetIndex(stream) - p0;
  while ((IO::GetLength(looks) + 6) % 2 != 0) IO::PutChar(looks, 0);
  INT l = IO::GetLength(looks);
  Put16(stream, kLooksId);
  Put32(stream, CARD(l + 6));
  IO::PutRope(stream, IO::RopeFromROS(looks, true));
  Expect(stream, p0 + t + l + 6);
  INT n = IO::GetLength(control);
  Put16(stream, kControlId);
  // 6 bytes of header and 14 of trailer go with the n bytes of data, as GetParts expects.
  Put32(stream, CARD(n + 20));
  IO::PutRope(stream, IO::RopeFromROS(control, true));
  Put16(stream, kFileId);
  // No bytes lie between the control data and the trailer.
  Put32(stream, 0);
  Put32(stream, CARD(t));
  Put32(stream, CARD(t + l + n + 26));
  Expect(stream, p0 + t + l + n + 26);
  return t;
}

}  // namespace BrumeFileIO

void ZM_install_BrumeFileIOImpl() { ZM::DeclareProgram("BrumeFileIOImpl", {"BrumeFileIO"}); }
void ZM_run_BrumeFileIOImpl() {}
