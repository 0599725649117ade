// The Type 1 charstring interpreter of Type1FontImpl: numbers and commands
// decoded as they are decrypted from the stored block, the built-in
// other-subroutines (flex, hint replacement, blends), seac.  All state is in
// fixed arrays of the call; nothing is allocated per character.
#include <cstring>

#include "ProcessProps.h"
#include "SystemSwitch.h"
#include "Type1Font.h"

namespace Type1FontPrivate {

// Runs one glyph program and reports its path and hints through the client's callbacks. Execute
// sets up an Interp, and Run reads it byte by byte, pushing numbers and passing commands to
// Command or Escape, whose result tells Run whether to empty the operand stack. A subroutine call
// swaps the byte reader, while seac starts two nested Executes. Bounds and arithmetic faults met
// on the way leave Execute as Error unless debugging is on. DefineCharSwitches must run before the
// first Execute, because the switch lookups use the atoms it makes.
void DefineCharSwitches();

namespace {

Atom::ATOM groupAtom = nullptr, debugAtom = nullptr, debug15Atom = nullptr, stdOutAtom = nullptr;

bool SwitchOn(Atom::ATOM minor) {
  // Looked up afresh at each call, so a switch changed between characters takes effect at the next
  // one. The cell is read as a BOOL, which is what DefineCharSwitches allocates.
  REF v = SystemSwitch::Find(groupAtom, minor);
  return v != nullptr && *static_cast<const BOOL *>(v);
}

// The stack has one slot more than maxCount: Push and pop stop at 24 operands, while SetSlot and
// Blend may touch slot 24 above them.
constexpr INT stackSize = 25;
constexpr INT maxCount = 24;
constexpr INT maxDepth = 10;
constexpr INT flexPoints = 7;

// Only the member chosen by isInt counts. The distinction matters because subroutine numbers and
// seac codes must be integers, and a div result is a real even when whole.
struct Operand {
  bool isInt;
  INT i;
  REAL r;
};

// A position in a block together with the decryption key reached there. The key depends on the
// bytes already read, so the two must be saved and restored together; copying the struct does
// that.
struct CharReader {
  const uint8_t *base;
  INT pos, end;
  uint16_t key;
  bool encrypted;
};

// Slots at and above count keep their old values, and the code relies on it: callothersubr lowers
// count and pop raises it again to uncover what was left. Points held here, the side bearing point
// included, are absolute.
struct Interp {
  Type1Data font;
  const CharCallbacks *cb;
  VEC origin;
  bool inSeac;
  IO::STREAM trace;
  Operand stack[stackSize];
  INT count;
  VEC cur;
  CharResult result;
  CharReader rd;
  CharReader saved[maxDepth + 1];
  INT depth;
  bool flexActive;
  INT flexIndex;
  VEC flex[flexPoints];
  // An integer the next pop delivers in place of the slot's content; 0 means none.
  INT pending;
  INT elements;
  INT points;  // path points made so far
};

// Indexed by command byte; 32 entries suffice because bytes from 32 up start numbers. A null entry
// has no name, and Command rejects it, except 15, which it ignores.
const char *const cmd1Names[32] = {
    nullptr,    "hstem",  nullptr,    "vstem",    "vmoveto", "rlineto",   "hlineto",  "vlineto",
    "rrcurveto", "closepath", "callsubr", "return", "escape",  "hsbw",      "endchar",  nullptr,
    nullptr,    nullptr,  nullptr,    nullptr,    nullptr,   "rmoveto",   "hmoveto",  nullptr,
    nullptr,    nullptr,  nullptr,    nullptr,    nullptr,   nullptr,     "vhcurveto", "hvcurveto"};
const char *Cmd2Name(CARD b) {
  switch (b) {
    case 0: return "dotsection";
    case 1: return "vstem3";
    case 2: return "hstem3";
    case 6: return "seac";
    case 7: return "sbw";
    case 12: return "div";
    case 16: return "callothersubr";
    case 17: return "pop";
    case 33: return "setcurrentpoint";
    default: return nullptr;
  }
}

// Each block, subroutines included, starts again from the charstring key and has its own lenIV
// lead bytes. These are decrypted and dropped because the key must move over them. Only the value
// 255 selects plain bytes. A block shorter than lenIV ends up empty, without a fault.
void Begin(CharReader &rd, CharStringBlock b, INT lenIV) {
  if (b.start < 0 || b.count < 0) ZM_RaiseArithmeticFault();
  rd.base = b.base;
  rd.pos = b.start;
  rd.end = b.start + b.count;
  rd.key = charStringKey;
  rd.encrypted = lenIV != 255;
  if (rd.encrypted) {
    for (INT k = 0; k < lenIV && rd.pos < rd.end; k++) Decrypt1(&rd.key, rd.base[rd.pos++]);
  }
}

inline uint8_t Next(CharReader &rd) {
  if (rd.pos >= rd.end) ZM_RaiseBoundsFault();
  uint8_t c = rd.base[rd.pos++];
  return rd.encrypted ? Decrypt1(&rd.key, c) : c;
}

// The number that starts with byte v (v >= 32).
INT ReadNumber(CharReader &rd, uint8_t v) {
  // One byte covers -107 to 107: 32 gives -107, 139 gives 0.
  if (v <= 246) return static_cast<INT>(v) - 139;
  // Two bytes continue from there: 247, 0 gives 108 and 250, 255 gives 3 * 256 + 255 + 108 = 1131.
  // The next line mirrors this for -108 to -1131.
  if (v <= 250) return (static_cast<INT>(v) - 247) * 256 + Next(rd) + 108;
  if (v <= 254) return -(static_cast<INT>(v) - 251) * 256 - Next(rd) - 108;
  // Byte 255 is followed by four bytes, high byte first, in two's complement: FF FF FF FE gives
  // -2. Unsigned arithmetic keeps the shifts well defined.
  CARD n = 0;
  for (int k = 0; k < 4; k++) n = (n << 8) | Next(rd);
  return static_cast<INT>(n);
}

// Checks neither k nor count, so callers must keep k inside the stack. A command with too few
// operands reads whatever its slots last held, or 0 if they were never written.
REAL R(const Interp &s, INT k) {
  const Operand &o = s.stack[k];
  return o.isInt ? static_cast<REAL>(o.i) : o.r;
}
INT IntArg(const Interp &s, INT k) {
  const Operand &o = s.stack[k];
  if (!o.isInt) ZM::Raise(Error);
  return o.i;
}
void Push(Interp &s, Operand o) {
  if (s.count >= maxCount) ZM_RaiseBoundsFault();
  s.stack[s.count++] = o;
}
Operand Pop(Interp &s) {
  if (s.count <= 0) ZM_RaiseBoundsFault();
  return s.stack[--s.count];
}
void SetSlot(Interp &s, INT k, REAL v) {
  if (k < 0 || k >= stackSize) ZM_RaiseBoundsFault();
  s.stack[k] = Operand{false, 0, v};
}

void Trace(const Interp &s, const char *t) {
  if (s.trace != nullptr) IO::PutRope(s.trace, Rope::FromCString(t));
}
void TraceF(const Interp &s, const char *format, IO::Value v) {
  if (s.trace != nullptr) IO::PutF(s.trace, Rope::FromCString(format), v);
}

// Writes the decoded rest of the running charstring.
void PutCharString(IO::STREAM out, CharReader rd) {
  while (rd.pos < rd.end) {
    uint8_t v = Next(rd);
    if (v >= 32) {
      IO::PutF(out, Rope::FromCString("%g "), IO::int_(ReadNumber(rd, v)));
    } else if (v == 12) {
      if (rd.pos >= rd.end) return;
      IO::PutRope(out, Cmd2ToRope(Next(rd)));
      IO::PutChar(out, ' ');
    } else {
      IO::PutRope(out, Cmd1ToRope(v));
      IO::PutChar(out, ' ');
    }
  }
}

// Called before the callbacks, so points over the limit raise Error without reaching the client.
void AddPoints(Interp &s, INT n) {
  s.points += n;
  if (s.points > maxCharPoints) ZM::Raise(Error);
}
void MoveTo(Interp &s) {
  // During a flex the moves only carry the current point along for other-subroutine 2 to record;
  // passing them on would break the open path.
  if (s.flexActive) return;
  AddPoints(s, 1);
  s.cb->moveTo(s.cur);
}
void LineTo(Interp &s) {
  AddPoints(s, 1);
  s.cb->lineTo(s.cur);
}
void CurveTo(Interp &s, VEC d1, VEC d2, VEC d3) {
  AddPoints(s, 3);
  VEC p1 = Vector2::Add(s.cur, d1);
  VEC p2 = Vector2::Add(p1, d2);
  VEC p3 = Vector2::Add(p2, d3);
  s.cb->curveTo(p1, p2, p3);
  s.cur = p3;
}

CharResult Execute(Type1Data font, Atom::ATOM name, INT index, const CharCallbacks &cb, VEC origin,
                   bool inSeac);

void Seac(Interp &s) {
  // This also bounds the recursion of Execute at one level.
  if (s.inSeac) ZM::Raise(Error);  // a seac inside a seac part
  REAL asb = R(s, 0), adx = R(s, 1), ady = R(s, 2);
  INT bchar = IntArg(s, 3), achar = IntArg(s, 4);
  if (bchar < 0 || bchar > 255 || achar < 0 || achar > 255) ZM::Raise(Error);
  Atom::ATOM base = StdEncodingGet(s.font, bchar);
  Atom::ATOM accent = StdEncodingGet(s.font, achar);
  // The accent is placed from the composite's own side bearing, as the
  // reference rasterisers do; for the usual composite, whose side bearing is
  // the base character's, this is the base's side-bearing point.
  REAL compositeSbx = s.result.sideBearingPoint.x;
  CharResult b = Execute(s.font, base, 0, *s.cb, s.origin, true);
  // Sent between the parts so that the client can drop the base's stems before the accent declares
  // its own.
  if (s.cb->newHints) s.cb->newHints();
  // The accent's own hsbw adds its side bearing to this origin, hence the subtraction of asb. With
  // composite side bearing 50, asb 30 and adx 120 the origin is 140, and an accent with side
  // bearing 30 starts at 170 = 50 + 120.
  VEC accentOrigin{compositeSbx - asb + adx, s.origin.y + ady};
  Execute(s.font, accent, 0, *s.cb, accentOrigin, true);
  s.result = b;
}

// Replaces n operands by k weighted sums, left above count for k pops to uncover. The k base
// values come first, then masters - 1 differences for each. With n = 8 and k = 2 there are 4
// masters: value 0 uses differences in slots b + 2 to b + 4, value 1 those in b + 5 to b + 7. The
// base has an implied weight of 1, so weights are taken from index 1.
void Blend(Interp &s, INT n, INT k) {
  INT masters = n / k;
  INT b = s.count;
  RealArray w = s.font->weightVector;
  for (INT i = 0; i < k; i++) {
    if (b + i >= stackSize) ZM_RaiseBoundsFault();
    REAL v = R(s, b + i);
    INT j = b + k + (masters - 1) * i;
    for (INT m = 1; m < masters; m++) {
      if (w == nullptr || m >= w->count || j >= stackSize) ZM_RaiseBoundsFault();
      v = v + w->values[m] * R(s, j);
      j++;
    }
    SetSlot(s, b + i, v);
  }
}

// Runs the built-in other-subroutine named on the stack.
void CallOtherSubr(Interp &s) {
  Operand which = Pop(s);
  Operand nArgs = Pop(s);
  if (!which.isInt || !nArgs.isInt) ZM::Raise(Error);
  if (which.i < 0 || nArgs.i < 0 || nArgs.i > s.count) ZM_RaiseBoundsFault();
  // The arguments are dropped from the count but stay in their slots, so an unknown
  // other-subroutine simply hands them back to the pops that follow, first argument first.
  s.count -= nArgs.i;
  TraceF(s, "(%g) ", IO::int_(which.i));
  INT a = s.count;  // the first argument's slot
  switch (which.i) {
    case 0: {
      REAL h = R(s, a);
      AddPoints(s, 6);
      if (s.cb->flex) {
        // The argument is in hundredths: 50 is passed as 0.5.
        s.cb->flex(s.flex, h / 100.0f);
      } else {
        s.cb->curveTo(s.flex[1], s.flex[2], s.flex[3]);
        s.cb->curveTo(s.flex[4], s.flex[5], s.flex[6]);
      }
      // The two pops and setcurrentpoint after a flex fetch these values. The font's own end point
      // knows nothing of the origin, so using it would shift the rest of any glyph drawn away from
      // (0, 0), such as an accent.
      SetSlot(s, a, s.cur.x);
      SetSlot(s, a + 1, s.cur.y);
      s.flexActive = false;
      break;
    }
    case 1:
      s.flexActive = true;
      s.flexIndex = 0;
      break;
    case 2:
      if (s.flexIndex >= flexPoints) ZM_RaiseBoundsFault();
      s.flex[s.flexIndex++] = s.cur;
      break;
    case 3:
      // With a callback, the subroutine number given as argument stays in its slot, and the usual
      // pop and callsubr run the new hints. Without one, pop yields 3, by Type 1 convention a
      // subroutine that only returns, so those hints are skipped.
      if (s.cb->newHints) s.cb->newHints();
      else s.pending = 3;
      break;
    case 12: case 13: s.count = 0; break;
    case 14: Blend(s, nArgs.i, 1); break;
    case 15: Blend(s, nArgs.i, 2); break;
    case 16: Blend(s, nArgs.i, 3); break;
    case 17: Blend(s, nArgs.i, 4); break;
    case 18: Blend(s, nArgs.i, 6); break;
    default: break;
  }
}

void Dump15(Interp &s) {
  REF out = ProcessProps::GetProp(stdOutAtom);
  if (out == nullptr || !ZM::IsType<IO::StreamRep>(out)) return;
  IO::STREAM st = static_cast<IO::STREAM>(out);
  IO::PutF(st, Rope::FromCString("ExecChar15 %g"), IO::atom(s.font->fontName));
  IO::PutF(st, Rope::FromCString(" (%g)\n"), IO::rope(s.font->fullName));
  PutCharString(st, s.rd);
  IO::PutChar(st, '\n');
}

// Runs one escape command; TRUE when the stack count is kept.
bool Escape(Interp &s, uint8_t e, bool &ended) {
  if (const char *n = Cmd2Name(e)) {
    Trace(s, n);
    Trace(s, " ");
  } else {
    TraceF(s, "Cmd2.%g ", IO::card(e));
  }
  VEC sb = s.result.sideBearingPoint;
  switch (e) {
    case 0: return false;
    case 1:
      if (s.cb->vstem3)
        s.cb->vstem3(sb.x + R(s, 0), R(s, 1), sb.x + R(s, 2), R(s, 3), sb.x + R(s, 4), R(s, 5));
      return false;
    case 2:
      if (s.cb->hstem3)
        s.cb->hstem3(sb.y + R(s, 0), R(s, 1), sb.y + R(s, 2), R(s, 3), sb.y + R(s, 4), R(s, 5));
      return false;
    case 6:
      Seac(s);
      ended = true;
      return false;
    case 7:
      s.cur = Vector2::Add(s.origin, VEC{R(s, 0), R(s, 1)});
      s.result.sideBearingPoint = s.cur;
      s.result.width = VEC{R(s, 2), R(s, 3)};
      return false;
    case 12: {
      // The divisor is on top: 300 2 div leaves 150.
      Operand b = Pop(s);
      Operand a = Pop(s);
      REAL den = b.isInt ? static_cast<REAL>(b.i) : b.r;
      if (den == 0.0f) ZM::Raise(Error);  // no infinity reaches a path
      REAL q = (a.isInt ? static_cast<REAL>(a.i) : a.r) / den;
      Push(s, Operand{false, 0, q});
      TraceF(s, "%g ", IO::real(q));
      return true;
    }
    case 16: CallOtherSubr(s); return true;
    case 17:
      if (s.count + 1 > maxCount) ZM_RaiseBoundsFault();
      if (s.pending != 0) {
        s.stack[s.count] = Operand{true, s.pending, 0};
        s.pending = 0;
      }
      s.count++;
      return true;
    case 33:
      // Taken as absolute, without adding the origin, to match what the flex end leaves in the
      // slots.
      s.cur = VEC{R(s, 0), R(s, 1)};
      return false;
    default: ZM::Raise(Error);
  }
}

// Runs one command; TRUE when the stack count is kept.
bool Command(Interp &s, uint8_t v, bool &ended) {
  if (v == 12) return Escape(s, Next(s.rd), ended);
  if (cmd1Names[v] != nullptr) {
    Trace(s, cmd1Names[v]);
    Trace(s, " ");
  } else if (v != 15) {
    TraceF(s, "Cmd1.%g ", IO::card(v));
  }
  VEC sb = s.result.sideBearingPoint;
  switch (v) {
    case 1:
      if (s.cb->hstem) s.cb->hstem(sb.y + R(s, 0), R(s, 1));
      return false;
    case 3:
      if (s.cb->vstem) s.cb->vstem(sb.x + R(s, 0), R(s, 1));
      return false;
    case 4: s.cur.y += R(s, 0); MoveTo(s); return false;
    case 5: s.cur = Vector2::Add(s.cur, VEC{R(s, 0), R(s, 1)}); LineTo(s); return false;
    case 6: s.cur.x += R(s, 0); LineTo(s); return false;
    case 7: s.cur.y += R(s, 0); LineTo(s); return false;
    case 8:
      CurveTo(s, VEC{R(s, 0), R(s, 1)}, VEC{R(s, 2), R(s, 3)}, VEC{R(s, 4), R(s, 5)});
      return false;
    case 9:
      if (s.cb->closePath) s.cb->closePath();
      return false;
    case 10: {
      Operand n = Pop(s);
      if (!n.isInt) ZM::Raise(Error);
      if (n.i < 0 || s.depth >= maxDepth) ZM_RaiseBoundsFault();
      CharString cs = s.font->subrsGet(s.font, static_cast<CARD>(n.i));
      // The saved reader already stands after the callsubr byte, so return resumes there. Operands
      // stay on the stack as the subroutine's arguments.
      s.saved[s.depth++] = s.rd;
      Begin(s.rd, cs.proc(cs.data), s.font->lenIV);
      return true;
    }
    case 11:
      if (s.depth < 1) ZM_RaiseBoundsFault();
      s.rd = s.saved[--s.depth];
      return true;
    case 13:
      s.cur = Vector2::Add(s.origin, VEC{R(s, 0), 0});
      s.result.sideBearingPoint = s.cur;
      s.result.width = VEC{R(s, 1), 0};
      return false;
    case 14:
      Trace(s, "\n");
      ended = true;
      return false;
    case 15:
      if (SwitchOn(debug15Atom)) Dump15(s);
      return false;
    case 21: s.cur = Vector2::Add(s.cur, VEC{R(s, 0), R(s, 1)}); MoveTo(s); return false;
    case 22: s.cur.x += R(s, 0); MoveTo(s); return false;
    case 30:
      // Starts vertical and ends horizontal: from (0, 0), operands 10 20 30 40 give (0, 10), (20,
      // 40) and (60, 40). Case 31 swaps the axes.
      CurveTo(s, VEC{0, R(s, 0)}, VEC{R(s, 1), R(s, 2)}, VEC{R(s, 3), 0});
      return false;
    case 31:
      CurveTo(s, VEC{R(s, 0), 0}, VEC{R(s, 1), R(s, 2)}, VEC{0, R(s, 3)});
      return false;
    default: ZM::Raise(Error);
  }
}

void Run(Interp &s) {
  for (;;) {
    // Inside a subroutine this ends the whole character; the callers' remaining bytes are not run.
    if (s.rd.pos >= s.rd.end) return;  // a charstring without endchar or return
    // The depth limit alone does not bound the work, since ten levels that each call the next
    // twice already multiply it a thousandfold. An escape and its second byte count as one
    // element.
    if (++s.elements > maxCharElements) ZM::Raise(Error);
    uint8_t v = Next(s.rd);
    if (v >= 32) {
      INT n = ReadNumber(s.rd, v);
      Push(s, Operand{true, n, 0});
      TraceF(s, "%g ", IO::int_(n));
      continue;
    }
    bool ended = false;
    if (!Command(s, v, ended)) s.count = 0;
    if (ended) return;
  }
}

CharResult Execute(Type1Data font, Atom::ATOM name, INT index, const CharCallbacks &cb, VEC origin,
                   bool inSeac) {
  Interp s;
  memset(static_cast<void *>(&s), 0, sizeof s);
  s.font = font;
  s.cb = &cb;
  s.origin = origin;
  s.inSeac = inSeac;
  s.cur = origin;
  // Unwritten slots become integer zeros; the cleared memory alone would make them reals, which
  // IntArg refuses.
  for (Operand &o : s.stack) o = Operand{true, 0, 0};
  if (font->lenIV < 0) font->lenIV = 255;
  bool debug = SwitchOn(debugAtom);
  if (debug) {
    REF out = ProcessProps::GetProp(stdOutAtom);
    if (out != nullptr && ZM::IsType<IO::StreamRep>(out)) s.trace = static_cast<IO::STREAM>(out);
  }
  if (s.trace != nullptr) {
    if (name != nullptr) IO::PutF(s.trace, Rope::FromCString("ExecChar %g"), IO::atom(name));
    else IO::PutF(s.trace, Rope::FromCString("ExecChar %g"), IO::int_(index));
    IO::PutF(s.trace, Rope::FromCString(", from %g"), IO::atom(font->fontName));
    IO::PutF(s.trace, Rope::FromCString(" (%g)"), IO::rope(font->fullName));
  }
  ZM::Outcome<void> o = ZM::Catch(
      [&] {
        CharString cs = font->charStringsGet(font, name, index);
        CharStringBlock b = cs.proc(cs.data);
        if (s.trace != nullptr) {
          IO::PutF(s.trace, Rope::FromCString(", lenIV: %g"), IO::int_(font->lenIV));
          IO::PutF(s.trace, Rope::FromCString(", off: %g"), IO::int_(b.start));
          IO::PutF(s.trace, Rope::FromCString(", len: %g"), IO::int_(b.count));
        }
        Begin(s.rd, b, font->lenIV);
        if (s.trace != nullptr) {
          IO::PutRope(s.trace, Rope::FromCString("\nBegin "));
          PutCharString(s.trace, s.rd);
          IO::PutChar(s.trace, '\n');
        }
        Run(s);
      },
      [&](const ZM::Raised &r) {
        // Callbacks run inside this catch too, so a bounds or arithmetic fault raised by the
        // client's code also becomes Error. Other errors pass through as they are.
        if (!debug && (r.Is(RuntimeError::BoundsFault) || r.Is(RuntimeError::ArithmeticFault)))
          return ZM::UnwindWith(1);
        return ZM::Reject();
      });
  if (o.Unwound()) ZM::Raise(Error);
  return s.result;
}

}  // namespace

void DefineCharSwitches() {
  groupAtom = Atom::MakeAtom(Rope::FromCString("Type1Font"));
  debugAtom = Atom::MakeAtom(Rope::FromCString("debug"));
  debug15Atom = Atom::MakeAtom(Rope::FromCString("debug15"));
  stdOutAtom = Atom::MakeAtom(Rope::FromCString("StdOut"));
  BOOL *d = ZM::New<BOOL>();
  *d = false;
  SystemSwitch::Define(groupAtom, debugAtom, d, Rope::FromCString("intensive debugging of char strings"));
  BOOL *d15 = ZM::New<BOOL>();
  *d15 = false;
  SystemSwitch::Define(groupAtom, debug15Atom, d15,
                       Rope::FromCString("debug particular invalid command (15)"));
}

extern ZM::LazyStart moduleStart;

CharResult ExecuteChar(Type1Data font, Atom::ATOM name, INT index, const CharCallbacks &callbacks,
                       VEC origin) {
  // Must come before Execute, whose first switch lookup needs the module's atoms.
  moduleStart.Ensure();
  return Execute(font, name, index, callbacks, origin, false);
}

// Subroutine calls are reported, not followed. There is no catch here: a number or escape cut off
// by the block's end raises the bounds fault to the caller.
void DecodeCharString(CharStringBlock block, INT lenIV, NumberAction number, CommandAction command,
                      CommandAction escape) {
  CharReader rd;
  Begin(rd, block, lenIV);
  while (rd.pos < rd.end) {
    uint8_t v = Next(rd);
    if (v >= 32) {
      // Decoded even when number is NIL, because its further bytes would otherwise be taken for
      // commands.
      INT n = ReadNumber(rd, v);
      if (number) number(n);
    } else if (v == 12) {
      uint8_t e = Next(rd);
      if (escape) escape(e);
    } else if (command) {
      command(v);
    }
  }
}

ROPE Cmd1ToRope(CARD command) {
  if (command < 32 && cmd1Names[command] != nullptr) return Rope::FromCString(cmd1Names[command]);
  return IO::PutFR(Rope::FromCString("Cmd1.%g"), IO::card(command));
}

ROPE Cmd2ToRope(CARD escape) {
  if (const char *n = Cmd2Name(escape)) return Rope::FromCString(n);
  return IO::PutFR(Rope::FromCString("Cmd2.%g"), IO::card(escape));
}

}  // namespace Type1FontPrivate
