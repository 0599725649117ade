// Binary tokens and binary object sequences (read when the object format of
// the current save level is not 0), and the encoded number strings of the
// graphics operators.
//
// A sequence is read as it arrives, in one pass over its bytes: the entries
// of the top-level objects, then the element blocks of the arrays in the
// order they were met (breadth first, without gaps), then the texts of the
// strings and names in the order they were met (gaps skipped).  Arrays are
// made as their entries are read; strings and names get a placeholder string
// that the text pass fills in place.

#include <cstring>

#include "IO.h"
#include "LangBasics.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "PS2Scanner.h"
#include "RefText.h"
#include "ZMDeclare.h"

namespace PS2Scanner {

using namespace PS2Prelude;

// Scales the magnitude down by 2 to the power s, in steps of 256 and then 2, and puts the sign
// back at the end. FixPoint32(98304, 16) goes 98304, 384, 1.5.
REAL FixPoint32(INT v, CARD s) {
  // The unsigned subtraction gives the magnitude of the lowest INT too, where -v would overflow:
  // with s = 31 it yields 2147483648 and the result is -1.
  CARD mag = v < 0 ? 0u - static_cast<CARD>(v) : static_cast<CARD>(v);
  REAL r = static_cast<REAL>(mag);
  for (; s >= 8; s -= 8) r /= 256.0f;
  for (; s > 0; s--) r /= 2.0f;
  return v < 0 ? -r : r;
}

REAL FixPoint16(INT v, CARD s) {
  CARD mag = v < 0 ? 0u - static_cast<CARD>(v) : static_cast<CARD>(v);
  REAL r = static_cast<REAL>(mag);
  for (; s >= 4; s -= 4) r /= 16.0f;
  for (; s > 0; s--) r /= 2.0f;
  return v < 0 ? -r : r;
}

// The list comes and goes by value, so the caller has to store the result. Appending at the tail
// leaves earlier nodes in place, which lets Sequence::Read walk a list that is still growing.
ObjList AddToObjList(ObjList list, ObjNodeRep *node) {
  node->next = nullptr;
  if (list.tail == nullptr) {
    list.head = node;
  } else {
    list.tail->next = node;
  }
  list.tail = node;
  return list;
}

namespace {

[[noreturn]] void Syntax() { CommonError(syntaxerror); }

constexpr auto Text = &LangBasics::TextFromChars;

// Copies the bit pattern instead of converting the number: 0x3FC00000 becomes 1.5.
REAL RealFromBits(CARD bits) {
  REAL r;
  std::memcpy(&r, &bits, sizeof r);
  return r;
}

// The input of one token, counting the bytes it consumed.
struct Reader {
  BinaryInput &in;
  CARD consumed = 0;

  // Takes one byte from the string or the stream, and raises a syntax error at the end of either.
  // On a stream the buffered bytes go first; GetChar is asked when the buffer is used up.
  uint8_t Get() {
    consumed++;
    if (in.stream == nullptr) {
      if (in.pos >= in.length) Syntax();
      return in.bytes[in.pos++];
    }
    IO::STREAM s = in.stream;
    if (s->bufferIndex < s->bufferInputSize) return static_cast<uint8_t>(s->buffer->text[s->bufferIndex++]);
    if (IO::EndOf(s)) Syntax();
    return static_cast<uint8_t>(IO::GetChar(s));
  }
  // The two declarators are evaluated in order, so a is the first byte of the input. Bytes 1, 0
  // give 1 with low set and 256 without.
  CARD Get2(bool low) {
    CARD a = Get(), b = Get();
    return low ? (b << 8 | a) : (a << 8 | b);
  }
  CARD Get4(bool low) {
    CARD a = Get(), b = Get(), c = Get(), d = Get();
    return low ? (d << 24 | c << 16 | b << 8 | a) : (a << 24 | b << 16 | c << 8 | d);
  }
  // Reads n bytes into to, or discards them when to is null, which is how Skip works. Either way
  // consumed advances by n, as the offset checks of a sequence rely on it.
  void Bytes(uint8_t *to, CARD n) {
    if (in.stream == nullptr) {
      // Comparing with the bytes left avoids the sum pos + n, which could wrap. A short string is
      // used up before the error is raised.
      if (in.length - in.pos < n) {
        consumed += in.length - in.pos;
        in.pos = in.length;
        Syntax();
      }
      if (n > 0 && to != nullptr) std::memcpy(to, in.bytes + in.pos, n);
      in.pos += n;
      consumed += n;
      return;
    }
    IO::STREAM s = in.stream;
    CARD done = 0;
    while (done < n) {
      CARD avail = s->bufferInputSize > s->bufferIndex ? s->bufferInputSize - s->bufferIndex : 0;
      // With the buffer empty, one byte goes through Get, which handles the end of the stream; the
      // next round can again copy a block if bytes are buffered.
      if (avail == 0) {
        uint8_t b = Get();
        if (to != nullptr) to[done] = b;
        done++;
        continue;
      }
      CARD k = avail < n - done ? avail : n - done;
      if (to != nullptr) std::memcpy(to + done, s->buffer->text + s->bufferIndex, k);
      s->bufferIndex += k;
      consumed += k;
      done += k;
    }
  }
  void Skip(CARD n) { Bytes(nullptr, n); }
};

// A number of representation r (the byte-order bit removed): 4 or 2 bytes.
PS2Object Number(Reader &rd, CARD r, bool low, bool forToken137) {
  // Below 32, r is the scale of a 32-bit number and 0 means an integer; 32 to 47 do the same for
  // 16 bits with scale r - 32; 48 and 49 are IEEE reals. So r = 33 with bytes 0, 3 gives 3 / 2 =
  // 1.5.
  if (r < 32) {
    INT v = static_cast<INT>(rd.Get4(low));
    return r == 0 ? PI::ObjectFromInt(v) : PI::ObjectFromReal(FixPoint32(v, r));
  }
  if (r < 48) {
    // The step through int16_t extends the sign: 0xFFFF becomes -1, not 65535.
    INT v = static_cast<int16_t>(static_cast<uint16_t>(rd.Get2(low)));
    return r == 32 ? PI::ObjectFromInt(v) : PI::ObjectFromReal(FixPoint16(v, r - 32));
  }
  if (forToken137 || r > 49) Syntax();
  return PI::ObjectFromReal(RealFromBits(rd.Get4(low)));
}

// The system name table's entry; the checks of binary tokens 145 and 146 and
// of sequence names with index -1 (type 3 or 6).
PS2Object SystemName(PS2Root root, CARD index, CARD sequenceType) {
  PS2Object table = PI::DictGetTextNoError(root->systemDict, Text("systemnames"));
  if (IsNil(table) || TypeOf(table) != arrayType) PI::TypeCheck();
  // An evaluated name (type 6) demands unlimited access to the table, the other uses just read
  // access.
  CARD needed = sequenceType == 6 ? unlimited : readOnly;
  if (Access(table) < needed) PI::AccessCheck();
  // An index past the end is undefined for a literal or executable sequence name, but a rangecheck
  // for tokens 145 and 146 and for evaluated names.
  if (index >= Length(table)) {
    if (sequenceType == 3) PI::Undefined();
    PI::RangeCheck();
  }
  PS2Object name = PI::ArrayGet(table, index);
  if (TypeOf(name) == nullType) PI::Undefined();
  if (TypeOf(name) != nameType) PI::TypeCheck();
  return name;
}

PS2Object StringToken(PS2Root root, Reader &rd, CARD n) {
  PS2Object s = PI::StringCreate(root, n);
  if (n > 0) rd.Bytes(PI::StringBytes(s), n);
  return s;
}

// Binary token 149: a literal array of numbers.
PS2Object NumberArray(PS2Root root, Reader &rd) {
  // The high bit of the representation byte sets the byte order of the count as well as of the
  // numbers. In 149 160 2 0 1 0 2 0, 160 - 128 = 32 means 16-bit integers, low byte first, so the
  // count is 2 and the elements are 1 and 2.
  CARD r = rd.Get();
  bool low = r >= 128;
  if (low) r -= 128;
  CARD n = rd.Get2(low);
  PS2Object a = PI::ArrayCreate(root, n);
  for (CARD i = 0; i < n; i++) {
    PS2Object v = Number(rd, r, low, false);
    PI::ArrayPut(root, a, i, v);
  }
  return PI::CvLit(a);
}

// ---- binary object sequences ----

struct Sequence {
  PS2Root root;
  Reader &rd;
  bool low;
  INT area;  // A: the bytes after the header
  ObjList arrays, texts;

  // Read sets consumed to 0 after the header, so this position compares directly with the offsets
  // stored in entries.
  CARD P() const { return rd.consumed; }

  void Store(PS2Object parent, CARD index, PS2Object o) { PI::ArrayPut(root, parent, index, o); }

  // Keeps an object whose contents come later in the input. Parent and index let the text pass
  // replace a placeholder string by the name or value made from it.
  void Defer(ObjList &list, PS2Object object, CARD kind, CARD offset, PS2Object parent, CARD index) {
    ObjNodeRep *node = ZM::New<ObjNodeRep>();
    node->object = object;
    node->parent = parent;
    node->kind = kind;
    node->offset = offset;
    node->index = index;
    list = AddToObjList(list, node);
  }

  // The sum is taken in 64 bits: offset 0xFFFFFFFF with n = 1 would wrap to 0 in 32 bits and pass.
  bool Inside(CARD offset, CARD n) const {
    return static_cast<int64_t>(offset) + static_cast<int64_t>(n) <= static_cast<int64_t>(area);
  }

  // Reads one 8-byte entry and stores its object in the parent. Arrays and texts are also put on a
  // list, because their contents follow after the entries.
  void Entry(PS2Object parent, CARD index) {
    if (static_cast<int64_t>(P()) + 8 > static_cast<int64_t>(area)) Syntax();
    CARD t = rd.Get();
    if (rd.Get() != 0) Syntax();
    CARD length = rd.Get2(low);
    CARD value = rd.Get4(low);
    bool exec = (t & 128u) != 0;
    PS2Object o;
    ObjList *deferTo = nullptr;
    CARD kind = t & 127u;
    switch (t & 127u) {
      case 0:
      case 10:
        if (length != 0 || value != 0) Syntax();
        o = (t & 127u) == 0 ? nullObject : markObject;
        break;
      case 1:
        if (length != 0) Syntax();
        o = PI::ObjectFromInt(static_cast<INT>(value));
        break;
      case 4:
        if (length != 0) Syntax();
        o = PI::ObjectFromBool(value != 0);
        break;
      case 2:
        // A length of 0 marks an IEEE real, any other length is the scale of a fixed-point number:
        // length 16 with value 98304 gives 1.5.
        o = PI::ObjectFromReal(length == 0 ? RealFromBits(value) : FixPoint32(static_cast<INT>(value), length));
        break;
      case 3:
      case 6: {
        // The length of a name is signed. 0xFFFF is -1 and makes value an index into the system
        // name table; otherwise the text must have 1 to 32767 bytes.
        INT n = static_cast<int16_t>(static_cast<uint16_t>(length));
        if (n == -1) {
          o = SystemName(root, value, kind);
          if (kind == 6) {
            Store(parent, index, PI::Load(root, o));  // the value keeps its own attribute
            return;
          }
          break;
        }
        if (n <= 0 || !Inside(value, static_cast<CARD>(n))) Syntax();
        o = PI::StringCreate(root, static_cast<CARD>(n));
        deferTo = &texts;
        break;
      }
      case 5:
        if (!Inside(value, length)) Syntax();
        o = PI::StringCreate(root, length);
        deferTo = &texts;
        break;
      case 9:
        if (value % 8 != 0 || !Inside(value, 8 * length)) Syntax();
        o = PI::ArrayCreate(root, length);
        deferTo = &arrays;
        break;
      default:
        PI::Undefined();
    }
    // The attribute is set before the object is deferred, since the text pass reads it back from
    // the placeholder with IsExec.
    o = exec ? PI::CvX(o) : PI::CvLit(o);
    if (deferTo != nullptr) Defer(*deferTo, o, kind, value, parent, index);
    Store(parent, index, o);
  }

  PS2Object Read(uint8_t type) {
    low = type == 129 || type == 131;
    // A count byte of 0 announces the long header with a 2-byte count and a 4-byte total. 128 0 0
    // 1 0 0 0 16 means one object and 16 - 8 = 8 bytes of area.
    CARD count = rd.Get();
    CARD total, header;
    if (count != 0) {
      total = rd.Get2(low);
      header = 4;
    } else {
      count = rd.Get2(low);
      total = rd.Get4(low);
      header = 8;
    }
    // The total includes the header; a smaller one would make the subtraction below wrap.
    if (total < header) Syntax();
    area = static_cast<INT>(total - header > 0x7FFFFFFFu ? 0x7FFFFFFFu : total - header);
    rd.consumed = 0;  // offsets count from the first byte after the header
    PS2Object top = PI::ArrayCreate(root, count);
    for (CARD i = 0; i < count; i++) Entry(top, i);
    // Entry appends nested arrays to this same list while it is walked, which produces the
    // breadth-first order.
    for (ObjNodeRep *a = arrays.head; a != nullptr; a = a->next) {
      CARD n = Length(a->object);
      if (n == 0) continue;
      // Element blocks have to lie before the first text. The lowest text is the first one met, as
      // the text pass refuses to go backwards.
      if (texts.head != nullptr && a->offset >= texts.head->offset) Syntax();
      // With one top entry the reader stands at 8, so the first non-empty array must have offset
      // 8; if it holds two elements, the next block starts at 24.
      if (a->offset != P()) Syntax();
      for (CARD i = 0; i < n; i++) Entry(a->object, i);
    }
    for (ObjNodeRep *s = texts.head; s != nullptr; s = s->next) {
      // Texts may leave gaps but not overlap or step back, because the input is read once and
      // cannot be rewound.
      if (P() < s->offset) rd.Skip(s->offset - P());
      if (P() > s->offset) Syntax();
      CARD n = Length(s->object);
      if (n > 0) rd.Bytes(PI::StringBytes(s->object), n);
      // A string is finished here: the bytes were written into the storage its parent's element
      // already refers to.
      if (s->kind == 5) continue;
      PS2Object name = PI::NameFromString(root, s->object);
      if (s->kind == 6) {
        Store(s->parent, s->index, PI::Load(root, name));  // the value keeps its own attribute
      } else {
        Store(s->parent, s->index, IsExec(s->object) ? PI::CvX(name) : PI::CvLit(name));
      }
    }
    // The unused rest of the area belongs to the token and must be consumed, or the next token
    // would start inside it.
    if (static_cast<int64_t>(P()) < area) rd.Skip(static_cast<CARD>(area) - P());
    return PI::CvX(top);
  }
};

// The first byte has already been taken by the caller and selects the form; rd delivers what
// follows it. In the paired number and string codes the odd or even partner fixes the byte order.
PS2Object Dispatch(PS2Root root, uint8_t first, Reader &rd) {
  switch (first) {
    case 128:
    case 129:
    case 130:
    case 131: {
      Sequence seq{root, rd, false, 0, {}, {}};
      return seq.Read(first);
    }
    case 132:
    case 133: return PI::ObjectFromInt(static_cast<INT>(rd.Get4(first == 133)));
    case 134:
    case 135: return PI::ObjectFromInt(static_cast<int16_t>(static_cast<uint16_t>(rd.Get2(first == 135))));
    case 136: return PI::ObjectFromInt(static_cast<int8_t>(rd.Get()));
    case 137: {
      CARD r = rd.Get();
      bool low = r >= 128;
      return Number(rd, low ? r - 128 : r, low, true);
    }
    case 138:
    case 139: return PI::ObjectFromReal(RealFromBits(rd.Get4(first == 139)));
    case 140: return PI::ObjectFromReal(RealFromBits(rd.Get4(root->byteOrder)));
    case 141: return PI::ObjectFromBool(rd.Get() != 0);
    case 142: return StringToken(root, rd, rd.Get());
    case 143:
    case 144: return StringToken(root, rd, rd.Get2(first == 144));
    case 145:
    case 146: {
      PS2Object name = SystemName(root, rd.Get(), 0);
      return first == 145 ? PI::CvLit(name) : PI::CvX(name);
    }
    case 149: return NumberArray(root, rd);
    default: PI::InternalFailure();
  }
}

}  // namespace

// String input needs no handler, as Reader itself raises the syntax error at the end. For streams,
// I/O failures are turned into that error and everything else is passed on.
PS2Object TokenEncode(PS2Root root, uint8_t first, BinaryInput &in) {
  Reader rd{in};
  if (in.stream == nullptr) return Dispatch(root, first, rd);
  // A failing stream ends the token as a syntax error.
  ZM::Outcome<PS2Object> o = ZM::Catch([&] { return Dispatch(root, first, rd); },
                                       [&](const ZM::Raised &r) {
                                         if (r.Is(IO::Error) || r.Is(IO::EndOfStream)) {
                                           return ZM::UnwindWith(1);
                                         }
                                         return ZM::Reject();
                                       });
  if (!o.Completed()) Syntax();
  return o.Value();
}

// ---- number strings ----

NumberString CreateNumberString(PS2Object string) {
  // Checks just the 4-byte header. The representation is judged by NextNumber, and the count is
  // not compared with the length of the string.
  if (Length(string) < 4 || PI::StringGet(string, 0) != 149) PI::TypeCheck();
  NumberString ns{};
  ns.string = string;
  CARD r = PI::StringGet(string, 1);
  ns.lowFirst = r >= 128;
  ns.representation = ns.lowFirst ? r - 128 : r;
  CARD a = PI::StringGet(string, 2), b = PI::StringGet(string, 3);
  ns.count = ns.lowFirst ? (b << 8 | a) : (a << 8 | b);
  ns.position = 4;
  return ns;
}

// Decodes the number at position and moves on by its width, 2 or 4 bytes. It follows the same
// representations as Number, but returns integers as reals.
REAL NextNumber(NumberString &ns) {
  // The end of the numbers has its own exception, so a caller can tell it from a PostScript error.
  if (ns.count == 0) ZM::Raise(NumbersExhausted);
  ns.count--;
  CARD r = ns.representation;
  if (r > 49) PI::TypeCheck();
  CARD width = (r >= 32 && r < 48) ? 2 : 4;
  CARD v = 0;
  for (CARD i = 0; i < width; i++) {
    CARD byte = PI::StringGet(ns.string, ns.position + i);
    // Low order first puts byte i at bit 8 * i; otherwise the earlier bytes move up. Bytes 1, 0
    // give 1 or 256.
    v = ns.lowFirst ? v | byte << (8 * i) : (v << 8) | byte;
  }
  ns.position += width;
  if (r == 0) return static_cast<REAL>(static_cast<INT>(v));
  if (r < 32) return FixPoint32(static_cast<INT>(v), r);
  INT s16 = static_cast<int16_t>(static_cast<uint16_t>(v));
  if (r == 32) return static_cast<REAL>(s16);
  if (r < 48) return FixPoint16(s16, r - 32);
  return RealFromBits(v);
}

}  // namespace PS2Scanner

extern "C" void ZM_install_PS2BinaryTokenImpl() { ZM::DeclareProgram("PS2BinaryTokenImpl", {"PS2Scanner"}); }
extern "C" void ZM_run_PS2BinaryTokenImpl() {}
