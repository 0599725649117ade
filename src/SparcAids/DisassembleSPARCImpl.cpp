// The SPARC V8 disassembler: constant name tables, one instruction word to
// assembly text with the register values the listing knows as comments, the
// listing of a range of memory, name and address resolution through the
// symbol access, and the four shell commands.

#include "DisassembleSPARC.h"

#include <array>
#include <cstdio>
#include <functional>
#include <string>

#include "Commander.h"
#include "CommanderOps.h"
#include "Convert.h"
#include "Process.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace DisassembleSPARC {
namespace {

using SymbolAccess::Handle;

// Turns SPARC instruction words into assembly text and carries known register values from one word
// to the next, so that a listing can show constants and targets as comments. The shell commands
// parse their arguments, resolve a name or address to a symbol, and hand a start and size to the
// listing loop, which fetches each word and appends its text to the line. Register state is shared
// and changed in place, so words must be passed in address order. Text is built in std::string and
// converted to ropes at the interface. Errors raised on the way become command failure messages in
// one wrapper.
ROPE R(const char *s) { return Rope::FromCString(s); }
ROPE R(const std::string &s) { return Rope::FromCString(s.c_str()); }
std::string S(ROPE r) {
  std::string s;
  // NIL stands for the empty rope and is not passed to Rope::Size.
  INT n = r == nullptr ? 0 : Rope::Size(r);
  s.reserve(size_t(n));
  for (INT i = 0; i < n; i++) s.push_back(Rope::Fetch(r, i));
  return s;
}

// ---- name tables ----
constexpr std::array<const char *, 64> kLoadStore = {
    "ld",   "ldub",  "lduh",  "ldd",   "st",   "stb",   "sth",   "std",   "???",  "ldsb",  "ldsh",
    "???",  "???",   "ldstub", "???",  "swap", "lda",   "lduba", "lduha", "ldda", "sta",   "stba",
    "stha", "stda",  "???",   "ldsba", "ldsha", "???",  "???",   "ldstuba", "???", "swapa", "ldf",
    "ldfsr", "???",  "lddf",  "stf",   "stfsr", "stdfq", "stdf", "???",   "???",  "???",   "???",
    "???",  "???",   "???",   "???",   "ldc",  "ldcsr", "???",   "lddc",  "stc",  "stcsr", "stdcq",
    "stdc", "???",   "???",   "???",   "???",  "???",   "???",   "???",   "???"};
// Indexed by op3. The huh entries mark codes without a mnemonic and carry their index in octal:
// huh11 is entry 9, huh54 is entry 44. Entries 52, 53 and 58 are not reached from Instr, which
// handles those codes first.
constexpr std::array<const char *, 64> kArith = {
    "add",    "and",    "or",       "xor",      "sub",    "andn",  "orn",   "xnor",   "addx",   "huh11", "umul",
    "smul",   "subx",   "huh15",    "udiv",     "sdiv",   "addcc", "andcc", "orcc",   "xorcc",  "subcc", "andncc",
    "orncc",  "xnorcc", "addxcc",   "huh31",    "umulcc", "smulcc", "subxcc", "huh35", "udivcc", "sdivcc",
    "taddcc", "tsubcc", "taddcctv", "tsubcctv", "mulscc", "sll",   "srl",   "sra",    "rdy",    "rdpsr", "rdwim",
    "rdtbr",  "huh54",  "huh55",    "huh56",    "huh57",  "wry",   "wrpsr", "wrwim",  "wrtbr",  "FPop1", "FPop2",
    "CPop1",  "CPop2",  "jmpl",     "rett",     "ticc",   "iflush", "save", "restore", "huh76", "huh77"};
// Indexed by the 4-bit condition; entry c + 8 is the opposite of entry c, as be (1) and bne (9).
constexpr std::array<const char *, 16> kBranch = {"bn", "be",  "ble", "bl",  "bleu", "bcs", "bneg", "bvs",
                                                  "ba", "bne", "bg",  "bge", "bgu",  "bcc", "bpos", "bvc"};
constexpr std::array<const char *, 16> kTrap = {"tn", "te",  "tle", "tl",  "tleu", "tcs", "tneg", "tvs",
                                                "ta", "tne", "tg",  "tge", "tgu",  "tcc", "tpos", "tvc"};
constexpr std::array<const char *, 16> kFBranch = {"fbn", "fbne", "fblg", "fbul", "fbl",   "fbug", "fbg",   "fbu",
                                                   "fba", "fbe",  "fbue", "fbge", "fbuge", "fble", "fbule", "fbo"};
constexpr std::array<const char *, 16> kCopCond = {"0", "1", "2",   "3",   "4",   "5",   "6",   "7",
                                                   "8", "9", "0xA", "0xB", "0xC", "0xD", "0xE", "0xF"};
// The order is the register numbering that the rest of the code relies on: 15 is %o7, where a call
// leaves its address, and 24 to 31 are %i0 to %i7, which the commands preset.
constexpr std::array<const char *, 32> kRegs = {
    "%g0", "%g1", "%g2", "%g3", "%g4", "%g5", "%g6", "%g7", "%o0", "%o1", "%o2", "%o3", "%o4", "%o5", "%o6", "%o7",
    "%l0", "%l1", "%l2", "%l3", "%l4", "%l5", "%l6", "%l7", "%i0", "%i1", "%i2", "%i3", "%i4", "%i5", "%i6", "%i7"};

// One opcode and its mnemonic; the sparse list is spread into a directly indexed table below.
struct FpEntry {
  unsigned opf;
  const char *name;
};
constexpr FpEntry kFpList[] = {
    {0x01, "fmovs"},   {0x05, "fnegs"},   {0x09, "fabss"},   {0x21, "fints"},   {0x22, "fintd"},  {0x23, "fintq"},
    {0x25, "fintrzs"}, {0x26, "fintrzd"}, {0x27, "fintrzq"}, {0x29, "fsqrts"},  {0x2a, "fsqrtd"}, {0x2b, "fsqrtq"},
    {0x41, "fadds"},   {0x42, "faddd"},   {0x43, "faddq"},   {0x45, "fsubs"},   {0x46, "fsubd"},  {0x47, "fsubq"},
    {0x49, "fmuls"},   {0x4a, "fmuld"},   {0x4b, "fmulq"},   {0x4d, "fdivs"},   {0x4e, "fdivd"},  {0x4f, "fdivq"},
    {0x51, "fcmps"},   {0x52, "fcmpd"},   {0x53, "fcmpq"},   {0x55, "fcmpes"},  {0x56, "fcmped"}, {0x57, "fcmpeq"},
    {0x61, "frems"},   {0x62, "fremd"},   {0x63, "fremq"},   {0x65, "fquos"},   {0x66, "fquod"},  {0x67, "fquoq"},
    {0x69, "fsmuld"},  {0x6e, "fdmulq"},  {0x84, "fscales"}, {0x88, "fscaled"}, {0x8c, "fscaleq"}, {0xc1, "fstoir"},
    {0xc2, "fdtoir"},  {0xc3, "fqtoir"},  {0xc4, "fitos"},   {0xc6, "fdtos"},   {0xc7, "fqtos"},  {0xc8, "fitod"},
    {0xc9, "fstod"},   {0xcb, "fqtod"},   {0xcc, "fitoq"},   {0xcd, "fstoq"},   {0xce, "fdtoq"},  {0xd1, "fstoi"},
    {0xd2, "fdtoi"},   {0xd3, "fqtoi"},   {0xe1, "fclasss"}, {0xe2, "fclassd"}, {0xe3, "fclassq"}, {0xf1, "feqpos"},
    {0xf2, "feqpod"},  {0xf3, "feqpoq"}};
// Codes missing from the list stay nullptr, which Instr takes as the sign to print the raw word.
// Each opf must be below 256, the size of the table.
constexpr std::array<const char *, 256> MakeFpTable() {
  std::array<const char *, 256> t{};
  for (const FpEntry &e : kFpList) t[e.opf] = e.name;
  return t;
}
constexpr std::array<const char *, 256> kFp = MakeFpTable();

constexpr std::array<const char *, 32> kFRegs = {
    "%f0",  "%f1",  "%f2",  "%f3",  "%f4",  "%f5",  "%f6",  "%f7",  "%f8",  "%f9",  "%f10",
    "%f11", "%f12", "%f13", "%f14", "%f15", "%f16", "%f17", "%f18", "%f19", "%f20", "%f21",
    "%f22", "%f23", "%f24", "%f25", "%f26", "%f27", "%f28", "%f29", "%f30", "%f31"};

// ---- memory ----
// The big-endian 32-bit word at a (a multiple of 4), through the handle's
// host-word reads.
bool Fetch32(Handle h, uintptr_t a, uint32_t *word) {
  // Rounds down to the host word holding a. With 8-byte words, 0x1004 gives base 0x1000 and offset
  // 4, so bytes 4 to 7 are used. Because a is a multiple of 4, off + 3 stays inside the array.
  uintptr_t base = a & ~uintptr_t(sizeof(uintptr_t) - 1);
  SymbolAccess::FetchWordResult r = SymbolAccess::FetchWord(h, base);
  if (!r.ok) return false;
  unsigned char bytes[sizeof(uintptr_t)];
  // Taking the low byte first restores memory order on a little-endian host; the bytes are then
  // joined big-endian.
  for (size_t k = 0; k < sizeof(uintptr_t); k++) bytes[k] = static_cast<unsigned char>(r.word >> (8 * k));
  size_t off = size_t(a - base);
  *word = uint32_t(bytes[off]) << 24 | uint32_t(bytes[off + 1]) << 16 | uint32_t(bytes[off + 2]) << 8 |
          uint32_t(bytes[off + 3]);
  return true;
}
// A misaligned address and an unreadable one both raise AddressFault with the address, so a caller
// that gets a value back has a real word.
uint32_t ReadWord(Handle h, uintptr_t a) {
  uint32_t w = 0;
  if (a % 4 != 0 || !Fetch32(h, a, &w)) ZM::Raise(AddressFault, AddressFaultArgs{a});
  return w;
}

// ---- procedure descriptions ----
std::string Base(const std::string &fileName) {
  // Only the first 200 characters are considered. "/a/b/Foo.c" gives "Foo".
  std::string name = fileName.substr(0, 200);
  size_t slash = name.rfind('/');
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  // The search begins one past the start, so a leading dot stays part of the name: ".x.c" gives
  // ".x".
  size_t dot = name.find('.', start + 1);
  return name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
}

// Appends "module.procedure" (or "file.procedure") of the procedure holding
// address; answers the offset of address in it (0 when none is known).
uintptr_t PutPCInfo(std::string &text, Handle h, uintptr_t address) {
  // The lower bracket is the start of the enclosing procedure, which is where its symbol is looked
  // up.
  uintptr_t lo = SymbolAccess::GetAddressBrackets(h, address).lo;
  SymbolAccess::SymbolList s = SymbolAccess::GetSymbolsForAddress(h, lo).symbols;
  // Leaves text unchanged. The answer 0 also means an address exactly at the symbol, so callers
  // print an offset only when it is not 0.
  if (s == nullptr) return 0;
  SymbolAccess::SymbolEntry e = s->first;
  ROPE module = SymbolAccess::GetModuleForAddress(h, lo);
  if (module != nullptr) {
    text += S(module) + ".";
  } else if (SymbolAccess::FileInfo fi = SymbolAccess::GetFileInfo(h, e->fileNumber); fi != nullptr) {
    text += Base(S(fi->name)) + ".";
  }
  text += S(SymbolAccess::PlainName(e));
  return address - e->value;
}

// ---- one instruction ----
struct Writer {
  // The caller's whole line, not just this instruction; columns are therefore counted from the
  // start of that line.
  std::string &t;
  // The separator owed before the next operand: 1 comma, 2 operand column, 3 comment column, 4
  // blank, 5 plus, 0 nothing. Each item sets it and the next one pays it, so no separator trails
  // at the end.
  int state = 0;
  // Columns count from 1, so padding stops at col - 1 characters. After the 21 characters of
  // "0x00002000: 01000000 ", "add" makes 24 and gets one blank to reach 25; "addcc" makes 26 and
  // still gets one blank, so that the operand never touches it.
  void TabTo(size_t col) {
    if (t.size() >= col - 1) t += ' ';
    else t.append(col - 1 - t.size(), ' ');
  }
  void Sep() {
    switch (state) {
      case 1: t += ','; break;
      case 2: TabTo(26); break;
      case 3: TabTo(46); t += "! "; break;
      case 4: t += ' '; break;
      case 5: t += '+'; break;
      default: break;
    }
    // Cleared once written, so that a following item does not repeat it.
    state = 0;
  }
  void Op(const char *m) { t += m; state = 2; }
  // Neither writes nor changes the pending separator, which lets ",a" or a bracket join what
  // stands before it.
  void Text(const char *s) { t += s; }
  void Lit(const char *s) { Sep(); t += s; state = 1; }
  void Hex(uint32_t v) {
    Sep();
    char buf[16];
    snprintf(buf, sizeof buf, "0x%08X", v);
    t += buf;
    state = 1;
  }
  void Decimal(int32_t v) { Sep(); t += std::to_string(v); state = 1; }
};

// Decodes the bit fields of one word on demand. The fields overlap, so which of them mean
// something depends on op and op3; callers must test those first.
struct Fields {
  uint32_t w;
  unsigned op() const { return w >> 30; }
  unsigned op2() const { return (w >> 22) & 7; }
  unsigned a() const { return (w >> 29) & 1; }
  unsigned cond() const { return (w >> 25) & 15; }
  unsigned rd() const { return (w >> 25) & 31; }
  unsigned op3() const { return (w >> 19) & 63; }
  unsigned rs1() const { return (w >> 14) & 31; }
  unsigned i() const { return (w >> 13) & 1; }
  unsigned asi() const { return (w >> 5) & 255; }
  // Moving bit 12 into the sign position and shifting back extends the sign: 0x1FFF becomes -1 and
  // 0x0FFF stays 4095.
  int32_t simm13() const { return int32_t(w << 19) >> 19; }
  unsigned rs2() const { return w & 31; }
  // Nine bits, so the value can reach 511 and must be checked before it indexes the 256-entry
  // table.
  unsigned opf() const { return (w >> 5) & 511; }
  int32_t disp22() const { return int32_t(w << 10) >> 10; }
  uint32_t imm22() const { return w & 0x3fffff; }
  uint32_t disp30() const { return w & 0x3fffffff; }
};

void Source2(Writer &o, const Fields &f) {
  if (f.i() == 0) {
    o.Lit(kRegs[f.rs2()]);
    // Nonzero bits between the i bit and rs2 are shown as an extra decimal after a blank.
    if (f.asi() != 0) {
      o.state = 4;
      o.Decimal(int32_t(f.asi()));
    }
  } else {
    o.Decimal(f.simm13());
  }
}

void Eaddr(Writer &o, const Fields &f, bool brackets) {
  // The separator has to come out before the bracket; the state is then 0 and the first register
  // follows "[" directly.
  o.Sep();
  if (brackets) o.Text("[");
  if (f.rs1() != 0) {
    o.Lit(kRegs[f.rs1()]);
    o.state = 5;
  }
  if (f.i() == 1) {
    // A negative number brings its own sign, so the plus is dropped: "[%o6-8]" but "[%o6+8]".
    if (f.simm13() < 0) o.state = 0;
    o.Decimal(f.simm13());
  } else if (f.rs1() == 0 || f.rs2() != 0) {
    // An index of %g0 adds nothing and is left out, unless the base is %g0 too; then "[%g0]" is
    // printed so that the brackets are not empty.
    o.Lit(kRegs[f.rs2()]);
  }
  if (brackets) o.Text("]");
  if (f.i() == 0 && f.asi() != 0) {
    o.state = 4;
    o.Decimal(int32_t(f.asi()));
  }
  o.state = 1;
}

// Computes the address only when every register in it is known, and leaves *v alone otherwise.
// Unsigned addition wraps at 32 bits, so 0x2000 with offset -8 gives 0x1FF8.
bool EaddrVal(const RegistersRep &r, const Fields &f, uint32_t *v) {
  if (!r.known[f.rs1()]) return false;
  if (f.i() == 1) {
    *v = r.value[f.rs1()] + uint32_t(f.simm13());
    return true;
  }
  if (!r.known[f.rs2()] || f.asi() != 0) return false;
  *v = r.value[f.rs1()] + r.value[f.rs2()];
  return true;
}

bool IsIn(unsigned v, std::initializer_list<unsigned> set) {
  for (unsigned s : set)
    if (s == v) return true;
  return false;
}

void Instr(std::string &text, uint32_t pc, uint32_t word, Handle h, RegistersRep &regs) {
  Writer o{text};
  Fields f{word};
  // %g0 reads as zero whatever an earlier instruction or the caller left in entry 0.
  regs.value[0] = 0;
  regs.known[0] = true;
  // The target's name is only noted here and written after the switch, so that it follows all
  // operands as a comment.
  bool describe = false;
  uintptr_t describeAddr = 0;
  // The register whose value becomes the comment; -1 is none.
  int show = -1;
  auto unknown = [&](unsigned r) { regs.known[r] = false; };
  switch (f.op()) {
    case 0:
      if (f.op2() == 2 || f.op2() == 6 || f.op2() == 7) {
        // The displacement counts words. At pc 0x2000 a displacement of -2 gives 0x1FF8, the
        // unsigned product and sum wrapping as needed.
        uint32_t target = pc + uint32_t(f.disp22()) * 4u;
        if (f.op2() == 7) o.Op("cbicc");
        else o.Op(f.op2() == 2 ? kBranch[f.cond()] : kFBranch[f.cond()]);
        // Joins the mnemonic as a suffix, with the operand column still pending.
        if (f.a()) o.Text(",a");
        if (f.op2() == 7) o.Lit(kCopCond[f.cond()]);
        o.Hex(target);
      } else if (f.op2() == 4) {
        // The immediate fills the upper 22 bits and the low ten become zero: 0x48D15 gives
        // 0x12345400.
        uint32_t v = f.imm22() << 10;
        o.Op("sethi");
        // Paying the separator first lets the number follow "&hi(" directly; Hex then leaves a
        // comma pending for the register.
        o.Sep();
        o.Text("&hi(");
        o.Hex(v);
        o.Text(")");
        o.Lit(kRegs[f.rd()]);
        regs.value[f.rd()] = v;
        // With rd 0 this overwrites entry 0, which the next call resets; the test show > 0 at the
        // end suppresses a comment for it.
        regs.known[f.rd()] = true;
        show = int(f.rd());
      } else {
        o.Op(".dw");
        o.Hex(word);
      }
      break;
    case 1: {
      // Thirty bits times 4 span the whole 32-bit space, so no sign extension is needed.
      uint32_t target = pc + f.disp30() * 4u;
      o.Op("call");
      o.Hex(target);
      o.state = 3;
      o.Sep();
      uintptr_t off = PutPCInfo(text, h, target);
      if (off != 0) {
        o.state = 5;
        o.Hex(uint32_t(off));
      }
      // A call to pc + 8 lands just behind its own delay slot, which is how code learns its own
      // address; %o7 then holds pc and later additions to it can be worked out.
      if (target == pc + 8) {
        regs.value[15] = pc;
        regs.known[15] = true;
      }
      return;
    }
    case 2:
      if (f.op3() == 52 || f.op3() == 53) {
        unsigned opf = f.opf();
        // Codes 0x50 to 0x57 are the compares and belong under op3 53, the others under 52. A code
        // paired with the wrong op3 is printed as data, like one without a name.
        bool cmp = opf >= 0x50 && opf <= 0x57;
        const char *m = opf < 256 ? kFp[opf] : nullptr;
        if (m == nullptr || (f.op3() == 53) != cmp) {
          o.Op(".dw");
          o.Hex(word);
        } else {
          o.Op(m);
          // Codes in this range take two sources; outside it only rs2 is an operand.
          if (opf >= 0x40 && opf <= 0x8f) o.Lit(kFRegs[f.rs1()]);
          o.Lit(kFRegs[f.rs2()]);
          // Compares set condition codes and have no destination register to print.
          if (f.op3() == 52) o.Lit(kFRegs[f.rd()]);
        }
      } else if (f.op3() == 58) {
        o.Op(kTrap[f.cond()]);
        Eaddr(o, f, false);
      } else {
        o.Op(kArith[f.op3()]);
        o.Lit(kRegs[f.rs1()]);
        Source2(o, f);
        o.Lit(kRegs[f.rd()]);
        unsigned op3 = f.op3();
        // The operations whose results are computed: add, or, sub, the three shifts and jmpl. Any
        // other one makes rd unknown, so that a stale value is not carried on.
        if (IsIn(op3, {0, 2, 4, 37, 38, 39, 56})) {
          if (f.i() == 0 && f.asi() != 0) unknown(f.rs2());
          bool known2 = f.i() == 1 || regs.known[f.rs2()];
          uint32_t b = f.i() == 1 ? uint32_t(f.simm13()) : regs.value[f.rs2()];
          if (regs.known[f.rs1()] && known2) {
            // Both operands are copied before rd is written, because rd may be one of them; the
            // jmpl target below still needs the old values.
            uint32_t a = regs.value[f.rs1()], v = 0;
            switch (op3) {
              case 0: v = a + b; break;
              case 2: v = a | b; break;
              case 4: v = a - b; break;
              // Only the low five bits of the count matter, so 34 shifts by 2; the remainder also
              // keeps the C++ shift in its defined range.
              case 37: v = a << (b % 32); break;
              case 38: v = a >> (b % 32); break;
              // The signed cast makes the shift copy the sign: 0x80000000 by 4 gives 0xF8000000.
              case 39: v = uint32_t(int32_t(a) >> (b % 32)); break;
              // What is left is jmpl, which puts its own address into rd.
              default: v = pc; break;
            }
            regs.value[f.rd()] = v;
            regs.known[f.rd()] = true;
            // Undoes the write above when rd is %g0.
            regs.value[0] = 0;
            regs.known[0] = true;
            if (op3 == 56) {
              // For a jump the procedure reached is more useful than the link value, so the target
              // is described and rd is not shown.
              describe = true;
              describeAddr = a + b;
            } else {
              show = int(f.rd());
            }
          } else {
            unknown(f.rd());
          }
        } else {
          unknown(f.rd());
        }
      }
      break;
    default: {
      unsigned op3 = f.op3();
      o.Op(kLoadStore[op3]);
      if (IsIn(op3, {0, 1, 2, 3, 9, 10, 13, 15, 16, 17, 18, 19, 25, 26, 29, 31})) {
        Eaddr(o, f, true);
        o.Lit(kRegs[f.rd()]);
        uint32_t addr = 0;
        // Only the plain word load is evaluated. This has to precede the next line, since rd may
        // also be the base, as in "ld [%o0+4],%o0".
        bool known = op3 == 0 && EaddrVal(regs, f, &addr);
        unknown(f.rd());
        // Fetch32 requires a multiple of 4.
        if (known && addr % 4 == 0) {
          uint32_t v = 0;
          // Reads the memory as it is at the time of listing, so the value shown is the present
          // content of that address.
          if (Fetch32(h, addr, &v)) {
            regs.value[f.rd()] = v;
            regs.known[f.rd()] = true;
          } else {
            // Marks an address that was computed but could not be read; rd stays unknown.
            text += " !??";
          }
        }
        regs.value[0] = 0;
        regs.known[0] = true;
        show = int(f.rd());
      } else if (IsIn(op3, {4, 5, 6, 7, 20, 21, 22, 23})) {
        // Stores name the source register before the address, the reverse of loads.
        o.Lit(kRegs[f.rd()]);
        Eaddr(o, f, true);
      } else if (IsIn(op3, {32, 33, 35, 48, 49, 51})) {
        Eaddr(o, f, true);
        o.Lit(kFRegs[f.rd()]);
      } else if (IsIn(op3, {36, 37, 38, 39, 52, 53, 54, 55})) {
        o.Lit(kFRegs[f.rd()]);
        Eaddr(o, f, true);
      } else {
        o.Hex(word);
      }
    }
  }
  if (describe) {
    o.state = 3;
    o.Sep();
    uintptr_t off = PutPCInfo(text, h, describeAddr);
    if (off != 0) {
      o.state = 5;
      o.Hex(uint32_t(off));
    }
  }
  // Excludes both -1 and %g0, whose value is constant.
  if (show > 0 && regs.known[show]) {
    o.state = 3;
    o.Hex(regs.value[show]);
  }
}

// Eight digits when the address fits in 32 bits, otherwise sixteen, so that addresses within
// either range line up.
std::string HexAddress(uintptr_t a) {
  char buf[32];
  if (a <= 0xffffffffu) snprintf(buf, sizeof buf, "0x%08X", unsigned(a));
  else snprintf(buf, sizeof buf, "0x%016llX", static_cast<unsigned long long>(a));
  return buf;
}

// Answers nullptr when no symbol belongs to a; FindSym then goes on to its search by name.
SymbolAccess::SymbolEntry FirstAt(Handle h, uintptr_t a) {
  SymbolAccess::SymbolList s = SymbolAccess::GetSymbolsForAddress(h, a).symbols;
  return s == nullptr ? nullptr : s->first;
}

[[noreturn]] void Undefined(const char *what, ROPE name) {
  ZM::Raise(UndefinedSymbol, UndefinedSymbolArgs{Rope::Concat(R(what), name)});
}

}  // namespace

Registers NewRegisters() {
  Registers r = ZM::NewUntraced<RegistersRep>();
  for (int k = 0; k < 32; k++) {
    r->value[k] = 0;
    r->known[k] = false;
  }
  return r;
}

// Appends to text, whose length counts towards the operand and comment columns. With NIL registers
// each call starts from nothing known; to carry values along, pass the same registers for
// successive words.
ROPE DisassembleInstr(ROPE text, uint32_t pc, uint32_t word, Handle h, Registers regs) {
  if (regs == nullptr) regs = NewRegisters();
  std::string t = S(text);
  Instr(t, pc, word, h, *regs);
  return R(t);
}

void DisassembleProc(IO::STREAM out, uintptr_t startPC, CARD nBytes, Handle h, Registers regs, const BOOL *stop) {
  if (regs == nullptr) regs = NewRegisters();
  IO::PutF1(out, R("%L"), IO::rope(R("f")));
  std::string head;
  PutPCInfo(head, h, startPC);
  IO::PutRope(out, R(head + "\n"));
  // The limits are inclusive. Any other size lists 200 bytes, and the difference from nBytes later
  // triggers the ". . ." line.
  CARD n = nBytes >= 1 && nBytes <= 100000 ? nBytes : 200;
  bool stopped = false;
  std::string line;
  // Works in whole words, so a size of 6 lists two of them, at offsets 0 and 4.
  for (CARD done = 0; done < n; done += 4) {
    uintptr_t a = startPC + done;
    uint32_t word = ReadWord(h, a);
    char buf[16];
    snprintf(buf, sizeof buf, ": %08X ", word);
    line = HexAddress(a) + buf;
    // Targets are computed from the low 32 bits of the address, while the line itself begins with
    // the full one.
    Instr(line, uint32_t(a), word, h, *regs);
    line += '\n';
    IO::PutRope(out, R(line));
    Process::CheckForAbort();
    // Tested after the line is written, so at least one instruction appears even if *stop is
    // already true.
    if (stop != nullptr && *stop) {
      stopped = true;
      break;
    }
  }
  // Being stopped takes precedence over the note that the size was replaced.
  if (stopped) IO::PutRope(out, R("(stopped)\n"));
  else if (n != nBytes) IO::PutRope(out, R(". . .\n"));
  IO::PutF1(out, R("%L"), IO::rope(R("F")));
}

CARD CardFromRope(ROPE r) {
  if (Rope::Match(R("0x*"), r, false)) {
    CARD v = 0;
    // The prefix is cut off before conversion, so the handler adds 2 to the error index to make it
    // point into r again: 1 among the digits is 3 in "0x1G".
    ZM::Catch([&] { v = Convert::CardFromRope(Rope::Substr(r, 2), 16); },
              [&](const ZM::Raised &e) -> ZM_Answer {
                if (const Convert::ErrorArgs *a = e.ArgsOf(Convert::Error))
                  ZM::Raise(Convert::Error, Convert::ErrorArgs{a->reason, a->index + 2});
                return ZM::Reject();
              });
    return v;
  }
  return Convert::CardFromRope(r, 10);
}

SymbolDescription FindSym(ROPE name, Handle h) {
  SymbolAccess::SymbolEntry found = nullptr;
  std::string n = S(name);
  // A leading digit decides that the rope is an address; names with a dot and plain names are
  // tried otherwise.
  if (!n.empty() && n[0] >= '0' && n[0] <= '9') {
    CARD pc = 0;
    ZM::Catch([&] { pc = CardFromRope(name); },
              [&](const ZM::Raised &e) -> ZM_Answer {
                // Callers of FindSym thus see a malformed number as UndefinedSymbol, with the text
                // they passed in.
                if (e.Is(Convert::Error)) Undefined("invalid pc: ", name);
                return ZM::Reject();
              });
    // Any address inside a procedure resolves to the symbol at its start.
    found = FirstAt(h, SymbolAccess::GetAddressBrackets(h, pc).lo);
  } else if (size_t dot = n.find('.'); dot != std::string::npos) {
    // Splits at the first dot, so "A.b.c" asks for "b.c" in "A".
    ROPE module = R(n.substr(0, dot)), proc = R(n.substr(dot + 1));
    // On this host a procedure value is its code address.
    if (const void *p = SymbolAccess::GetInterfaceSlot(h, module, proc); p != nullptr) {
      found = FirstAt(h, reinterpret_cast<uintptr_t>(p));
    } else {
      // The first pass looks for the bare procedure name, the second for the name with a leading
      // underscore. A match from the first is kept unless the second finds one with a higher file
      // number.
      for (int pass = 0; pass < 2; pass++) {
        std::string key = (pass == 0 ? "" : "_") + n.substr(dot + 1);
        for (SymbolAccess::SymbolList s = SymbolAccess::FindMatchingSymbols(h, R(key + "*")).symbols; s != nullptr;
             s = s->rest) {
          SymbolAccess::SymbolEntry e = s->first;
          // The highest file number wins; on a tie the symbol found first stays.
          if (found != nullptr && e->fileNumber <= found->fileNumber) continue;
          ROPE m = SymbolAccess::GetModuleForAddress(h, e->value);
          if (m == nullptr || !Rope::Match(module, m, true)) continue;
          std::string en = S(e->name);
          // Starting at 1 skips a leading underscore. "_Foo_P12" is cut to "_Foo" and compared
          // with the key, which rejects longer names such as "_Foobar" that the pattern lets
          // through.
          size_t us = en.find('_', 1);
          if (en.substr(0, us) == key) found = e;
        }
      }
    }
  }
  // Last resort for all three forms, matching the whole text against symbol names without regard
  // to module.
  if (found == nullptr) {
    for (SymbolAccess::SymbolList s = SymbolAccess::FindMatchingSymbols(h, name).symbols; s != nullptr; s = s->rest)
      if (found == nullptr || s->first->fileNumber > found->fileNumber) found = s->first;
  }
  if (found == nullptr) Undefined("undefined: ", name);
  // The upper bracket bounds the size: a symbol at 0x2000 with upper bracket 0x2040 gets 64.
  uintptr_t hi = SymbolAccess::GetAddressBrackets(h, found->value).hi;
  return {found->value, found->name, found->kind, found->value, intptr_t(hi - found->value), found->fileNumber};
}

INT EstSize(Handle h, const SymbolDescription &d) {
  SymbolAccess::Brackets b = SymbolAccess::GetAddressBrackets(h, d.start);
  // Equal brackets mean that no extent is known.
  return b.hi == b.lo ? -1 : INT(b.hi - b.lo);
}

namespace {

using Commander::CommanderHandle;
using Commander::CommandResult;

// Each of these texts serves both as the registered help and as the failure message for wrong
// arguments.
const char *const kDisDoc = "<cprocname>|<pc> [i0 [i1 [i2 [i3 [i4 [i5 [i6 [i7]]]]]]]]--- Disassemble from memory";
const char *const kAbsDoc =
    "<startPC> <nBytes> [i0 [i1 [i2 [i3 [i4 [i5 [i6 [i7]]]]]]]]--- Disassemble from anywhere in memory";
const char *const kSymDoc = "Shows the c-procedure name for a given pc: SymbolFromPC <cprocname>|<pc>";
const char *const kPCDoc = "Shows the address for a given procedure: PCFromSymbol <cprocname>|<pc>";

// Runs body; the disassembler's errors become the command's failure message.
CommandResult Guarded(const std::function<void()> &body) {
  // NIL at the end means that body finished; only the handler sets it.
  ROPE msg = nullptr;
  ZM::Catch(body, [&](const ZM::Raised &e) {
    if (const AddressFaultArgs *a = e.ArgsOf(AddressFault)) {
      msg = R(HexAddress(a->address));
      msg = Rope::Concat(Rope::Concat(R("<<< Address Fault at "), msg), R(" >>>"));
    } else if (const UndefinedSymbolArgs *u = e.ArgsOf(UndefinedSymbol)) {
      msg = u->msg;
    } else if (const CommanderOps::CommandErrorArgs *c = e.ArgsOf(CommanderOps::CommandError)) {
      msg = c->msg;
    } else {
      // Unfamiliar errors are passed on to outer handlers and not turned into a message.
      return ZM::Reject();
    }
    return ZM::UnwindWith(1);
  });
  if (msg != nullptr) return {Commander::Failure(), msg};
  return {};
}

// Loads the arguments from index first on into %i0 upwards. The callers' limits on argv->size (10
// with first 2, 11 with first 3) leave at most eight values, so 24 + k never exceeds 31.
void SetRegisters(Registers regs, CommanderOps::ArgumentVector argv, INT first) {
  for (INT k = 0; first + k < argv->size; k++) {
    ROPE a = argv->elements[first + k];
    CARD v = 0;
    ZM::Catch([&] { v = CardFromRope(a); },
              [&](const ZM::Raised &e) -> ZM_Answer {
                if (e.Is(Convert::Error))
                  CommanderOps::Fail(IO::PutFR(R("Syntax error in contents (%g) of register i%g"), IO::rope(a),
                                               IO::int_(k)));
                return ZM::Reject();
              });
    regs->value[24 + k] = v;
    regs->known[24 + k] = true;
  }
}

CommandResult DisassembleCommand(CommanderHandle cmd) {
  return Guarded([&] {
    CommanderOps::ArgumentVector argv = CommanderOps::Parse(cmd);
    // Element 0 is not an argument; this admits the procedure and up to eight register values.
    if (argv->size < 2 || argv->size > 10) CommanderOps::Fail(R(kDisDoc));
    Handle h = SymbolAccess::Local();
    SymbolDescription d = FindSym(argv->elements[1], h);
    INT size = EstSize(h, d);
    Registers regs = NewRegisters();
    SetRegisters(regs, argv, 2);
    // An unknown size of -1 becomes a huge unsigned number, which DisassembleProc replaces by 200
    // bytes.
    DisassembleProc(cmd->out, d.start, CARD(size), h, regs, nullptr);
  });
}

// A host address: "0x" and up to 16 hexadecimal digits, or decimal.
uintptr_t AddressFromRope(ROPE r) {
  if (!Rope::Match(R("0x*"), r, false)) return CardFromRope(r);
  INT n = Rope::Size(r);
  // One to sixteen digits after the prefix, so the 64-bit accumulation below cannot overflow.
  if (n < 3 || n > 18) ZM::Raise(Convert::Error, Convert::ErrorArgs{Convert::syntax, 2});
  uint64_t v = 0;
  for (INT i = 2; i < n; i++) {
    // Setting this bit folds capital letters to small ones and leaves digits as they are: "0xfF"
    // gives 15 * 16 + 15 = 255.
    CHAR c = CHAR(Rope::Fetch(r, i) | 0x20);
    if (c >= '0' && c <= '9') v = v * 16 + uint64_t(c - '0');
    else if (c >= 'a' && c <= 'f') v = v * 16 + uint64_t(c - 'a' + 10);
    else ZM::Raise(Convert::Error, Convert::ErrorArgs{Convert::syntax, i});
  }
  return uintptr_t(v);
}

CommandResult AbsDisassembleCommand(CommanderHandle cmd) {
  return Guarded([&] {
    CommanderOps::ArgumentVector argv = CommanderOps::Parse(cmd);
    if (argv->size < 3 || argv->size > 11) CommanderOps::Fail(R(kAbsDoc));
    uintptr_t start = 0;
    CARD count = 0;
    ZM::Catch(
        [&] {
          // Both numbers are converted under one handler, so an error in either shows the usage
          // text.
          start = AddressFromRope(argv->elements[1]);
          count = CardFromRope(argv->elements[2]);
        },
        [&](const ZM::Raised &e) -> ZM_Answer {
          if (e.Is(Convert::Error)) CommanderOps::Fail(R(kAbsDoc));
          return ZM::Reject();
        });
    Registers regs = NewRegisters();
    SetRegisters(regs, argv, 3);
    DisassembleProc(cmd->out, start, count, SymbolAccess::Local(), regs, nullptr);
  });
}

// Body of the two lookup commands. Both print the name of the resolved symbol; withPC adds its
// address and selects the help text.
CommandResult SymbolCommand(CommanderHandle cmd, bool withPC) {
  return Guarded([&] {
    ROPE a = CommanderOps::NextArgument(cmd);
    if (a == nullptr) CommanderOps::Fail(R(withPC ? kPCDoc : kSymDoc));
    Handle h = SymbolAccess::Local();
    SymbolDescription d = FindSym(a, h);
    std::string text;
    // The offset is ignored, since FindSym has already moved to the start of the symbol.
    PutPCInfo(text, h, d.start);
    IO::PutRope(cmd->out, R(text + "\n"));
    if (withPC) {
      char buf[32];
      snprintf(buf, sizeof buf, "0x%08llx\n", static_cast<unsigned long long>(d.start));
      IO::PutRope(cmd->out, R(buf));
    }
  });
}
CommandResult SymbolFromPCCommand(CommanderHandle cmd) { return SymbolCommand(cmd, false); }
CommandResult PCFromSymbolCommand(CommanderHandle cmd) { return SymbolCommand(cmd, true); }

// Registration is kept apart from loading and runs through the LazyStart object below.
void Start() {
  Commander::Register(R("Disassemble"), ZM::ProcOf<&DisassembleCommand>(), R(kDisDoc), nullptr, true);
  Commander::Register(R("AbsDisassemble"), ZM::ProcOf<&AbsDisassembleCommand>(), R(kAbsDoc), nullptr, true);
  Commander::Register(R("SymbolFromPC"), ZM::ProcOf<&SymbolFromPCCommand>(), R(kSymDoc), nullptr, true);
  Commander::Register(R("PCFromSymbol"), ZM::ProcOf<&PCFromSymbolCommand>(), R(kPCDoc), nullptr, true);
}
ZM::LazyStart start{&Start};

}  // namespace
}  // namespace DisassembleSPARC

extern "C" void ZM_install_DisassembleSPARCImpl() { ZM::DeclareProgram("DisassembleSPARCImpl", {"DisassembleSPARC"}); }
// Ensure is what makes the shell commands available; the install step only declares the program.
extern "C" void ZM_run_DisassembleSPARCImpl() { DisassembleSPARC::start.Ensure(); }
