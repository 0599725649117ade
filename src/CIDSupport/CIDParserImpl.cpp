// The CIDFont and CMap resource file reader: the evaluator over the simple
// parser's tokens, its operators, and the CIDFont dictionary reader.
#include "CIDParser.h"

#include <cstring>

#include "PFS.h"
#include "ZMDeclare.h"

namespace CIDParser {

using SimplePSParser::Kind;

// The order carries meaning. Start fills its two dictionaries from the ranges opDef to opBind and
// opStartData to opEndRearrangedFont, and EndBlock finds the begin operator of a block as its own
// code minus one. A new operator must go into the right range, at the same place in opNames, with
// an end directly after its begin.
enum Op : INT {
  opNone = 0, opDef, opBegin, opEnd, opArray, opDict, opCurrentDict, opGet, opPut, opDup, opExch, opPop,
  opFindResource, opDefineResource, opReadOnly, opBind, opStartData, opUseCMap, opUseFont, opBeginUseMatrix,
  opEndUseMatrix, opBeginCodeSpaceRange, opEndCodeSpaceRange, opBeginCMap, opEndCMap, opBeginBFChar,
  opEndBFChar, opBeginBFRange, opEndBFRange, opBeginCIDChar, opEndCIDChar, opBeginCIDRange, opEndCIDRange,
  opBeginNotDefChar, opEndNotDefChar, opBeginNotDefRange, opEndNotDefRange, opBeginRearrangedFont,
  opEndRearrangedFont, opLast,
};

// Indexed by Op. The size comes from opLast, so one name too many does not compile, but one too
// few leaves a null pointer at the end and shifts the names after the gap.
const char *const opNames[opLast + 1] = {
    "none", "def", "begin", "end", "array", "dict", "currentdict", "get", "put", "dup", "exch", "pop",
    "findresource", "defineresource", "readonly", "bind", "StartData", "usecmap", "usefont", "beginusematrix",
    "endusematrix", "begincodespacerange", "endcodespacerange", "begincmap", "endcmap", "beginbfchar",
    "endbfchar", "beginbfrange", "endbfrange", "begincidchar", "endcidchar", "begincidrange", "endcidrange",
    "beginnotdefchar", "endnotdefchar", "beginnotdefrange", "endnotdefrange", "beginrearrangedfont",
    "endrearrangedfont", "last",
};

// The state of one reading, reset by Parse. The live operands are the slots below count, with room
// the allocated size; the live dictionaries are the slots below dictCount, the current one last.
struct EvalStateRep {
  Handle handle;
  // begincmap goes from 0 to 3 and endcmap from 3 to 4; StartData sets 6. Parse derives its result
  // from the final value.
  INT phase;  // 0 start, 1 rearranged font, 2 after it, 3 in begincmap, 4 CMap done, 6 CIDFont done
  CMapSupport::CMap cmap;
  INT dataOffset;
  // The begin operator last executed and the number of groups it announced, kept until the end
  // operator compares them with what lies on the stack.
  INT pendingOp, pendingCount;
  INT count, room;
  Object *operands;
  INT dictCount;
  Object dicts[8];
  // The dictionary that was current at endcmap or StartData, handed out by ResourceDictOf.
  Object resourceDict;
  static constexpr const char *kTypeString = "CIDParser.EvalStateRep";
};

namespace {

ZM::ModuleFrame frame;
Object systemDict = nullptr;
Object procSet = nullptr;
Object nameCIDInit = nullptr, nameProcSet = nullptr, nameCMap = nullptr;

// Has no members: it only supplies the type under which Push allocates the operand array.
struct OperandBlock {
  static constexpr const char *kTypeString = "CIDParser.Operands";
};

[[noreturn]] void KeyError(INT code, const char *key) {
  ZM::Raise(Error, {code, key != nullptr ? Rope::FromCString(key) : nullptr, false});
}
[[noreturn]] void Other(const char *message) { KeyError(other, message); }
[[noreturn]] void TypeCheck() { KeyError(typeCheck, nullptr); }
[[noreturn]] void RangeCheck() { KeyError(rangeCheck, nullptr); }
[[noreturn]] void BadState() { Other("bad state"); }

// Both bounds are included: opDef to opBind makes entries for the codes 1 to 15. The value stored
// under a name is an operator object whose integer is the code that Execute switches on.
Object MakeCodeDict(INT first, INT last) {
  Object d = SimplePSParser::DictCreate(static_cast<CARD>(last - first + 3));
  for (INT code = first; code <= last; code++) {
    Object name = SimplePSParser::NameFromChars(opNames[code], true);
    SimplePSParser::DictPut(d, name, SimplePSParser::OperatorObject(code, name));
  }
  return d;
}

void Start() {
  systemDict = MakeCodeDict(opDef, opBind);
  // The reader's own constants: font tools write /isFixedPitch false def.
  SimplePSParser::DictPut(systemDict, SimplePSParser::NameFromChars("true", true), SimplePSParser::true_);
  SimplePSParser::DictPut(systemDict, SimplePSParser::NameFromChars("false", true), SimplePSParser::false_);
  SimplePSParser::DictPut(systemDict, SimplePSParser::NameFromChars("null", true), SimplePSParser::null);
  // Set after the last entry is in. Every parse starts with this same dictionary as the current
  // one, so a def before the first begin would otherwise reach into later parses.
  static_cast<SimplePSParser::DictTableRep *>(systemDict->ref)->readOnly = true;
  procSet = MakeCodeDict(opStartData, opEndRearrangedFont);
  static_cast<SimplePSParser::DictTableRep *>(procSet->ref)->readOnly = true;
  // Made once for two uses: findresource compares its operands with the first two, and usecmap
  // passes nameCMap as the category to the findResource callback.
  nameCIDInit = SimplePSParser::NameFromChars("CIDInit", false);
  nameProcSet = SimplePSParser::NameFromChars("ProcSet", false);
  nameCMap = SimplePSParser::NameFromChars("CMap", false);
}
// Parse and findresource use the objects above without a null test. That holds because FromStream,
// which creates the evaluator state, calls Ensure first.
ZM::LazyStart start{&Start};
// Made on first use: the start of the program allocates nothing for CID
// fonts, which few jobs use.
void Body() {}

// ---- the operand stack ----

void Push(EvalStateRep *s, Object o) {
  // The room grows from 0 to 64 and then by half: 96, 144, 216. The limit applies to the new size,
  // so the overflow is raised when the next step would pass 1048576 slots, with the old stack
  // still intact.
  if (s->count >= s->room) {
    INT more = s->room < 64 ? 64 : s->room + s->room / 2;
    if (more > 1048576) Other("stack overflow");
    Object *fresh = static_cast<Object *>(
        ZM_NewObject(sizeof(Object) * static_cast<size_t>(more), ZM::TypeOf<OperandBlock>()));
    // The test keeps the first push from handing memcpy the null operands pointer.
    if (s->count > 0) memcpy(static_cast<void *>(fresh), s->operands, sizeof(Object) * static_cast<size_t>(s->count));
    s->operands = fresh;
    s->room = more;
  }
  s->operands[s->count++] = o;
}

void Need(EvalStateRep *s, INT n) {
  if (s->count < n) Other("stack underflow");
}
Object Pop(EvalStateRep *s) {
  Need(s, 1);
  return s->operands[--s->count];
}
// There is no bounds check, so Need must have run for at least fromTop + 1 entries; 0 is the top.
Object Top(EvalStateRep *s, INT fromTop) { return s->operands[s->count - 1 - fromTop]; }
// Popped entries stay in their slots until overwritten, so that a failed
// operator's operands can be put back by resetting the count.
void Cut(EvalStateRep *s, INT n) { s->count -= n; }

// The end operator can remove the bottom systemDict as well, so an empty dictionary stack is
// possible and has to be caught here.
Object CurrentDict(EvalStateRep *s) {
  if (s->dictCount == 0) Other("no current directory");
  return s->dicts[s->dictCount - 1];
}

INT IntOperand(Object o) {
  if (!SimplePSParser::Is(o, Kind::integer)) TypeCheck();
  return o->i;
}

// ---- codes and CIDs of the CMap operators ----

CMapSupport::Code CodeOperand(Handle h, Object o) {
  if (!SimplePSParser::Is(o, Kind::string)) TypeCheck();
  CARD n = SimplePSParser::Length(o);
  if (n < 1 || n > (h->twoByteCodes ? 2u : 4u)) RangeCheck();
  const uint8_t *b = SimplePSParser::Bytes(o);
  CARD v = 0;
  // The bytes are aligned to the left of 32 bits: <8140> becomes 0x81400000 with length 2. The
  // length must travel along, since <81> and <8100> give the same value.
  for (CARD i = 0; i < n; i++) v |= CARD{b[i]} << (24 - 8 * i);
  return CMapSupport::Code{h->twoByteCodes ? 2 : static_cast<INT>(n), v};
}

// A bf destination: a string of 1 to 32767 bytes (ToUnicode CMaps map a code
// to several UTF-16 units).
Object DestinationOperand(Object o) {
  // Only the length is checked; the callers have already tested for a string.
  if (SimplePSParser::Length(o) < 1 || SimplePSParser::Length(o) > 32767) RangeCheck();
  return o;
}

INT CIDOperand(Handle h, Object o) {
  if (SimplePSParser::Is(o, Kind::integer)) {
    if (o->i < 0 || o->i > 65535) RangeCheck();
    return o->i;
  }
  // With two-byte codes a CID may also be written as a string. CodeOperand leaves it in the upper
  // half, so <0102> arrives as 0x01020000 and the shift gives 258.
  if (h->twoByteCodes && SimplePSParser::Is(o, Kind::string)) return static_cast<INT>(CodeOperand(h, o).bytes >> 16);
  TypeCheck();
}

void BeginBlock(EvalStateRep *s, INT op) {
  // All checks come before the Pop and the two assignments, so a refused begin operator leaves
  // both the stack and the pending block as they were.
  INT n = IntOperand(Top(s, 0));
  if (n < 0) RangeCheck();
  if (s->cmap == nullptr) BadState();
  Pop(s);
  s->pendingOp = op;
  s->pendingCount = n;
}

// The groups of an end operator, lowest first; then cut from the stack.
template <class F>
void EndBlock(EvalStateRep *s, INT op, INT group, F each) {
  // op - 1 is the matching begin operator by the order of Op, so an endcidrange after begincidchar
  // is refused.
  if (s->cmap == nullptr || s->pendingOp != op - 1) BadState();
  // The count comes from the file and can be close to the largest INT, so the product is formed in
  // 64 bits and compared with the stack before it is narrowed. 100 CID ranges need 100 * 3 = 300
  // operands.
  int64_t need = int64_t{s->pendingCount} * group;
  if (need > s->count) BadState();
  INT n = static_cast<INT>(need);
  // base points into the operand block, which Push may replace, so the callback must not push.
  // Entries below base are left alone.
  Object *base = s->operands + (s->count - n);
  for (INT i = 0; i < n; i += group) each(base + i);
  // The cut waits until every group is through. If a callback raises, the operands are still on
  // the stack, but groups handled before it have already gone into the CMap.
  Cut(s, n);
}

// ---- usecmap ----

CMapSupport::CMap FindUsedCMap(EvalStateRep *s, Object name) {
  Handle h = s->handle;
  Object found = nullptr;
  // The callback takes precedence: when findResource is set, the loader is not tried even if the
  // callback finds nothing.
  if (h->findResource != nullptr) {
    found = h->findResource(h, nameCMap, name);
  } else if (h->cmapLoader != nullptr) {
    // The loader stores the depth it is given in the handle it opens, so a CMap file that names
    // itself in usecmap ends in this error instead of recursing without end.
    if (h->depth + 1 > kMaxUseDepth) Other("usecmap nested too deeply");
    CMapSupport::CMap m = h->cmapLoader(h->loaderData, name, h->depth + 1);
    // Wrapped as an object so that the tests below serve the results of both sources.
    if (m != nullptr) found = SimplePSParser::OtherObject(m);
  }
  if (found == nullptr) KeyError(missing, nullptr);
  if (SimplePSParser::Is(found, Kind::dict)) {
    // A dictionary is taken for the resource of a finished CMap: EndCMapOp stores the CMap under
    // this key.
    Object impl = SimplePSParser::DictGetChars(found, "Implementation");
    if (!SimplePSParser::Is(impl, Kind::other) || !ZM::IsType<CMapSupport::CMapRep>(impl->ref)) RangeCheck();
    return static_cast<CMapSupport::CMap>(impl->ref);
  }
  if (SimplePSParser::Is(found, Kind::other) && ZM::IsType<CMapSupport::CMapRep>(found->ref))
    return static_cast<CMapSupport::CMap>(found->ref);
  TypeCheck();
}

// ---- endcmap and StartData ----

void EndCMapOp(EvalStateRep *s) {
  // The attributes are read from the dictionary current now, so endcmap has to come before the end
  // that closes the CMap dictionary.
  Object d = CurrentDict(s);
  // Requiring phase 3 also refuses a second endcmap, since the first one moves on to 4.
  if (s->cmap == nullptr || s->phase != 3) BadState();
  CMapSupport::CMap m = s->cmap;
  Object name = SimplePSParser::DictGetChars(d, "CMapName");
  if (name != nullptr) {
    if (!SimplePSParser::Is(name, Kind::name)) KeyError(typeCheck, "CMapName");
    m->name = name;
  }
  m->cmapType = IntFromEntry(d, "CMapType", 0);
  m->version = RealFromEntry(d, "CMapVersion", 0.0f);
  m->uidOffset = IntFromEntry(d, "UIDOffset", 0);
  m->wMode = IntFromEntry(d, "WMode", 0);
  Object info = SimplePSParser::DictGetChars(d, "CIDSystemInfo");
  m->systemInfo = info;
  // An array holds one system info per component. For any other kind the count stays as BeginCMap
  // left it.
  if (SimplePSParser::Is(info, Kind::array)) m->componentCount = static_cast<INT>(SimplePSParser::Length(info));
  m->xuid = GetXUID(d, "XUID");
  s->phase = 4;
  s->resourceDict = d;
  s->handle->cmap = m;
  // Ties the CMap to its dictionary, so that a later usecmap that gets this dictionary from
  // findResource can reach it.
  SimplePSParser::DictPut(d, SimplePSParser::NameFromChars("Implementation", false), SimplePSParser::OtherObject(m));
  CMapSupport::EndCMap(m);
}

ROPE FullName(ROPE fileName) {
  auto p = PFS::PathFromRope(fileName);
  PFS::FileInfoRecord info = PFS::FileInfo(p);
  // Falls back to the path as given when the file information has no full name.
  return PFS::PFSNameToUnixName(info.fullFName != nullptr ? info.fullFName : p);
}

void StartDataOp(EvalStateRep *s) {
  // The operands are the format string and, on top, the data length, as in (Binary) 1000
  // StartData. The length must be an integer, but its value is not used here.
  Need(s, 2);
  if (!SimplePSParser::Is(Top(s, 0), Kind::integer)) TypeCheck();
  Handle h = s->handle;
  if (h->parser == nullptr || h->stream == nullptr) Other("no stream?");
  Object format = Top(s, 1);
  if (!SimplePSParser::Is(format, Kind::string)) TypeCheck();
  if (!SimplePSParser::StringEqChars(format, "Binary") && !SimplePSParser::StringEqChars(format, "Hex")) RangeCheck();
  // The data begins after the one blank that ends the StartData token.
  s->dataOffset = IO::GetIndex(h->stream) + 1;
  Object d = CurrentDict(s);
  // Cut before the dictionary is read; if an entry then raises, SimpleEval resets the count and
  // both operands are back.
  Cut(s, 2);
  s->resourceDict = d;
  CIDSupport::CIDFont f = CIDFromDict(s, d);
  if (f == nullptr) Other("CIDFromDict returned NIL?");
  h->cidFont = f;
  // fileName is null for a stream that is no file, and the font then gets no file handle from
  // here.
  if (h->fileName != nullptr && f->data != nullptr) {
    ROPE host = FullName(h->fileName);
    if (host != nullptr) f->data->file = FileMapper::CreateHandle(host, false);
  }
  f->data->hexData = SimplePSParser::StringEqChars(format, "Hex");
  s->phase = 6;
}

// ---- the evaluator ----

void Execute(EvalStateRep *s, INT code) {
  // The cases follow one pattern: Need, then checks through Top, then the work, and the operands
  // are removed near the end. Keep that order in a new case, so that a refused operator has
  // changed as little as possible.
  Handle h = s->handle;
  switch (code) {
    case opDef: {
      Object d = CurrentDict(s);
      Need(s, 2);
      // The key lies below the value: /WMode 1 def stores 1 under WMode in the current dictionary.
      SimplePSParser::DictPut(d, Top(s, 1), Top(s, 0));
      Cut(s, 2);
      return;
    }
    case opBegin: {
      Need(s, 1);
      if (!SimplePSParser::Is(Top(s, 0), Kind::dict)) TypeCheck();
      if (s->dictCount >= 8) Other("dictionary stack overflow");
      s->dicts[s->dictCount++] = Pop(s);
      return;
    }
    case opEnd:
      if (s->dictCount == 0) Other("dictionary stack underflow");
      // The slot is cleared so that the stack no longer refers to the closed dictionary.
      s->dicts[--s->dictCount] = nullptr;
      return;
    case opArray: {
      Need(s, 1);
      INT n = IntOperand(Top(s, 0));
      if (n < 0 || n > 65535) RangeCheck();
      Pop(s);
      Push(s, SimplePSParser::ArrayCreate(static_cast<CARD>(n)));
      return;
    }
    case opDict: {
      Need(s, 1);
      INT n = IntOperand(Top(s, 0));
      if (n < 0 || n > 65527) RangeCheck();
      Pop(s);
      Push(s, SimplePSParser::DictCreate(static_cast<CARD>(n)));
      return;
    }
    case opCurrentDict: Push(s, CurrentDict(s)); return;
    case opGet: {
      Need(s, 2);
      Object c = Top(s, 1), k = Top(s, 0);
      Object v = nullptr;
      if (SimplePSParser::Is(c, Kind::array)) {
        INT i = IntOperand(k);
        if (i < 0 || static_cast<CARD>(i) >= SimplePSParser::Length(c)) RangeCheck();
        v = SimplePSParser::Elements(c)[i];
      } else if (SimplePSParser::Is(c, Kind::dict)) {
        // DictGet reports an absent key as nullptr, which becomes an error here, because a null
        // pointer must not get onto the operand stack.
        v = SimplePSParser::DictGet(c, k);
        if (v == nullptr) KeyError(missing, nullptr);
      } else {
        TypeCheck();
      }
      Cut(s, 2);
      Push(s, v);
      return;
    }
    case opPut: {
      Need(s, 3);
      Object c = Top(s, 2), k = Top(s, 1), v = Top(s, 0);
      if (SimplePSParser::Is(c, Kind::array)) {
        INT i = IntOperand(k);
        if (i < 0 || static_cast<CARD>(i) >= SimplePSParser::Length(c)) RangeCheck();
        SimplePSParser::Elements(c)[i] = v;
      } else if (SimplePSParser::Is(c, Kind::string)) {
        INT b = IntOperand(v);
        if (b < 0 || b > 255) RangeCheck();
        INT i = IntOperand(k);
        if (i < 0 || static_cast<CARD>(i) >= SimplePSParser::Length(c)) RangeCheck();
        // Writes into the bytes of the string object itself, so whatever else refers to that
        // object sees the change.
        const_cast<uint8_t *>(SimplePSParser::Bytes(c))[i] = static_cast<uint8_t>(b);
      } else if (SimplePSParser::Is(c, Kind::dict)) {
        SimplePSParser::DictPut(c, k, v);
      } else {
        TypeCheck();
      }
      Cut(s, 3);
      return;
    }
    case opDup: Need(s, 1); Push(s, Top(s, 0)); return;
    case opExch: {
      Need(s, 2);
      Object a = s->operands[s->count - 1];
      s->operands[s->count - 1] = s->operands[s->count - 2];
      s->operands[s->count - 2] = a;
      return;
    }
    case opPop: Pop(s); return;
    case opFindResource: {
      Need(s, 2);
      Object category = Top(s, 0), key = Top(s, 1);
      Object r = nullptr;
      // CIDInit is answered from here without asking the callback. /CIDInit /ProcSet findresource
      // begin brings the CMap operators and StartData into reach; before that their names are not
      // found, as systemDict holds only the general ones.
      if (SimplePSParser::Eq(category, nameProcSet) && SimplePSParser::Eq(key, nameCIDInit)) r = procSet;
      else if (h->findResource != nullptr) r = h->findResource(h, category, key);
      if (r == nullptr) KeyError(missing, nullptr);
      Cut(s, 2);
      Push(s, r);
      return;
    }
    case opDefineResource: {
      Need(s, 3);
      Object category = Top(s, 0), instance = Top(s, 1), key = Top(s, 2);
      // The stack holds key, instance and category, with the category on top. Without a callback
      // nothing is registered and the instance itself is the result, so that the file can go on
      // and pop it.
      Object r = h->defineResource != nullptr ? h->defineResource(h, category, key, instance) : instance;
      if (r == nullptr) KeyError(missing, nullptr);
      Cut(s, 3);
      Push(s, r);
      return;
    }
    case opReadOnly:
    // Neither has an effect here: the operand must exist and stays where it is.
    case opBind: Need(s, 1); return;
    case opStartData: StartDataOp(s); return;
    case opUseCMap: {
      Need(s, 1);
      Object name = Top(s, 0);
      if (!SimplePSParser::Is(name, Kind::name) || s->cmap == nullptr) TypeCheck();
      // Finding the CMap may read another file through the loader. The name stays on the stack
      // until both steps have succeeded.
      CMapSupport::CMap used = FindUsedCMap(s, name);
      CMapSupport::UseCMap(s->cmap, used);
      Pop(s);
      return;
    }
    case opUseFont: {
      Need(s, 1);
      Object n = Top(s, 0);
      if (!SimplePSParser::Is(n, Kind::integer) || s->cmap == nullptr) TypeCheck();
      CMapSupport::UseFont(s->cmap, static_cast<CARD>(n->i));
      Pop(s);
      return;
    }
    case opBeginUseMatrix: {
      if (s->phase != 1) BadState();
      Need(s, 1);
      Object n = Top(s, 0);
      if (!SimplePSParser::Is(n, Kind::integer) || s->cmap == nullptr) TypeCheck();
      CMapSupport::BeginUseMatrix(s->cmap, static_cast<CARD>(n->i));
      Pop(s);
      return;
    }
    case opEndUseMatrix: {
      if (s->phase != 1) BadState();
      Need(s, 1);
      Object m = Top(s, 0);
      if (!SimplePSParser::Is(m, Kind::array) || s->cmap == nullptr) TypeCheck();
      CMapSupport::EndUseMatrix(s->cmap, MatrixFromArray(m, nullptr));
      Pop(s);
      return;
    }
    case opBeginCMap:
      if (s->phase != 0) BadState();
      s->phase = 3;
      s->cmap = CMapSupport::BeginCMap();
      // Copied once at this point, so the handle's checkRanges must be set before Parse is called.
      s->cmap->checkRanges = h->checkRanges;
      return;
    case opEndCMap: EndCMapOp(s); return;
    case opBeginCodeSpaceRange:
    case opBeginBFChar:
    case opBeginBFRange:
    case opBeginCIDChar:
    case opBeginCIDRange:
    case opBeginNotDefChar:
    case opBeginNotDefRange: Need(s, 1); BeginBlock(s, code); return;
    case opEndCodeSpaceRange:
      EndBlock(s, code, 2,
               [&](Object *g) { CMapSupport::AddCodeRange(s->cmap, CodeOperand(h, g[0]), CodeOperand(h, g[1])); });
      return;
    case opEndBFChar:
      EndBlock(s, code, 2, [&](Object *g) {
        CMapSupport::Code c = CodeOperand(h, g[0]);
        // A single character is entered as a range whose two ends are equal. The kind of the
        // destination selects the table: a string is a code sequence, a name is a glyph.
        if (SimplePSParser::Is(g[1], Kind::string)) CMapSupport::AddLongCodeTrans(s->cmap, c, c, DestinationOperand(g[1]));
        else if (SimplePSParser::Is(g[1], Kind::name)) CMapSupport::AddGlyphTrans(s->cmap, c, c, g[1]);
        else TypeCheck();
      });
      return;
    case opEndBFRange:
      EndBlock(s, code, 3, [&](Object *g) {
        CMapSupport::Code lo = CodeOperand(h, g[0]), hi = CodeOperand(h, g[1]);
        Object dst = g[2];
        if (SimplePSParser::Is(dst, Kind::name)) {
          CMapSupport::AddGlyphTrans(s->cmap, lo, hi, dst);
        } else if (SimplePSParser::Is(dst, Kind::array)) {
          CARD n = SimplePSParser::Length(dst);
          // The names are checked and copied into an array of their own, so a later put into the
          // file's array does not change the CMap. A string among them is a typeCheck.
          Object names = SimplePSParser::ArrayCreate(n);
          for (CARD i = 0; i < n; i++) {
            Object e = SimplePSParser::Elements(dst)[i];
            if (!SimplePSParser::Is(e, Kind::name)) TypeCheck();
            SimplePSParser::Elements(names)[i] = e;
          }
          CMapSupport::AddGlyphTrans(s->cmap, lo, hi, names);
        } else if (SimplePSParser::Is(dst, Kind::string)) {
          CMapSupport::AddLongCodeTrans(s->cmap, lo, hi, DestinationOperand(dst));
        } else {
          TypeCheck();
        }
      });
      return;
    case opEndCIDChar:
      EndBlock(s, code, 2, [&](Object *g) {
        CMapSupport::Code c = CodeOperand(h, g[0]);
        CMapSupport::AddCIDTrans(s->cmap, c, c, CIDOperand(h, g[1]));
      });
      return;
    case opEndCIDRange:
      EndBlock(s, code, 3, [&](Object *g) {
        // For <20> <7e> 1 the call gets both ends of the range and the CID 1, which by the CMap
        // format belongs to the first code, <20>.
        CMapSupport::AddCIDTrans(s->cmap, CodeOperand(h, g[0]), CodeOperand(h, g[1]), CIDOperand(h, g[2]));
      });
      return;
    case opEndNotDefChar:
      EndBlock(s, code, 2, [&](Object *g) {
        CMapSupport::Code c = CodeOperand(h, g[0]);
        CMapSupport::AddNotDef(s->cmap, c, c, CIDOperand(h, g[1]));
      });
      return;
    case opEndNotDefRange:
      EndBlock(s, code, 3, [&](Object *g) {
        CMapSupport::AddNotDef(s->cmap, CodeOperand(h, g[0]), CodeOperand(h, g[1]), CIDOperand(h, g[2]));
      });
      return;
    case opBeginRearrangedFont: {
      if (s->cmap != nullptr || s->phase != 0) BadState();
      Need(s, 2);
      Object components = Top(s, 0), name = Top(s, 1);
      if (!SimplePSParser::Is(components, Kind::array) || !SimplePSParser::Is(name, Kind::name)) TypeCheck();
      INT n = static_cast<INT>(SimplePSParser::Length(components));
      CMapSupport::ObjectsRep *copy = CMapSupport::NewObjects(n);
      // The CMap gets its own list of the components, independent of the file's array.
      for (INT i = 0; i < n; i++) copy->items[i] = SimplePSParser::Elements(components)[i];
      s->cmap = CMapSupport::BeginRearranged(name, copy);
      s->phase = 1;
      Cut(s, 2);
      return;
    }
    case opEndRearrangedFont:
      CurrentDict(s);
      if (s->phase != 1) BadState();
      CMapSupport::EndRearranged(s->cmap);
      s->phase = 2;
      Other("unimplemented");
    default: Other("unimplemented");
  }
}

Object Load(EvalStateRep *s, Object name) {
  // Searches from the current dictionary down to the bottom, so an entry of the file hides an
  // operator of the same name.
  for (INT i = s->dictCount; i-- > 0;)
    if (Object v = SimplePSParser::DictGet(s->dicts[i], name)) return v;
  return nullptr;
}

void SimpleEval(EvalStateRep *s, Object token) {
  if (token == nullptr) return;
  if (!SimplePSParser::IsExecutable(token) || !SimplePSParser::Is(token, Kind::name)) {
    // A null token is dropped, whereas the name null is looked up in systemDict and pushes the
    // null object.
    if (SimplePSParser::Is(token, Kind::null)) return;
    Push(s, token);
    return;
  }
  Object v = Load(s, token);
  if (v == nullptr) KeyError(missing, nullptr);
  // Only operators are executed; any other value found under a name is pushed as data.
  if (!SimplePSParser::Is(v, Kind::operator_)) {
    Push(s, v);
    return;
  }
  // Example: with 5 operands StartData cuts 2 and then fails on an entry, and the count goes from
  // 3 back to 5. This relies on Cut and Pop leaving the slots untouched.
  INT before = s->count;
  ZM::Cleanup restore([&] {
    // The operands of a failed operator are on the stack again.
    if (s->count < before) s->count = before;
  });
  Execute(s, v->i);
  // Without this the operands of a successful operator would come back too.
  restore.Dismiss();
}

// The comment procedure: up to and including the first CR or LF.
Object DoComment(SimplePSParser::Handle p) {
  while (!IO::EndOf(p->stream)) {
    CHAR c = IO::GetChar(p->stream);
    // With a CR LF pair reading stops after the CR, and the LF stays in the stream.
    if (c == '\r' || c == '\n') break;
  }
  return nullptr;
}

ROPE Str(const char *s) { return Rope::FromCString(s); }

}  // namespace

CIDSupport::CIDFont CIDFromDict(EvalStateRep *state, Object dict) { return CIDFromDictAt(dict, state->dataOffset); }

// Gives the prefix that Parse puts before a message not yet composed.
const char *CodeName(INT code) {
  switch (code) {
    case ok: return "ok";
    case missing: return "missing";
    case typeCheck: return "typeCheck";
    case rangeCheck: return "rangeCheck";
    case other: return "other";
    default: return "??";
  }
}

Handle FromStream(IO::STREAM stream) {
  // Must precede Parse, which takes systemDict for granted.
  start.Ensure();
  Handle h = ZM::New<HandleRep>();
  h->stream = stream;
  ZM::Catch(
      [&] {
        PFS::OpenFile f = PFS::OpenFileFromStream(stream);
        h->fileName = PFS::RopeFromPath(PFS::GetName(f).fullFName);
      },
      [&](const ZM::Raised &r) {
        // The name is optional: on these errors fileName stays null and the handle is still made.
        // Any other error is rejected here and goes on to the caller.
        if (r.Is(PFS::Error)) return ZM::UnwindWith(1);
        // A stream that is no file stream has no name either.
        if (const IO::ErrorArgs *a = r.ArgsOf(IO::Error))
          if (a->ec == IO::ErrorCode::NotImplementedForThisStream) return ZM::UnwindWith(1);
        return ZM::Reject();
      });
  h->parser = SimplePSParser::Create(stream);
  EvalStateRep *s = ZM::New<EvalStateRep>();
  // Handle and state refer to each other; Close cuts both links.
  s->handle = h;
  h->evalState = s;
  return h;
}

Handle FromFile(ROPE name) {
  // An error in opening goes to the caller; LoadCMapFromDirectory relies on that to recognize an
  // absent file.
  IO::STREAM st = PFS::StreamOpen(PFS::PathFromRope(name), PFS::AccessOptions::read, PFS::nullUniqueID, false, 0,
                                  {}, {}, PFS::StreamBufferParms{4096, 2});
  return FromStream(st);
}

void Close(Handle h) {
  if (h == nullptr || h->stream == nullptr) return;
  IO::STREAM st = h->stream;
  // Cleared before the stream is closed, so a second Close returns at once. The cmap and cidFont
  // fields stay usable, but ResourceDictOf gives nullptr afterwards, so fetch the dictionary
  // first.
  h->stream = nullptr;
  if (h->evalState != nullptr) h->evalState->handle = nullptr;
  h->evalState = nullptr;
  IO::Close(st, false);
}

// Returns 1 for a CIDFont, 2 for a CMap and 0 for neither, which includes a null or closed handle.
// Errors in evaluating a token are raised, not returned.
INT Parse(Handle h) {
  if (h == nullptr || h->stream == nullptr || h->evalState == nullptr) return 0;
  EvalStateRep *s = h->evalState;
  s->phase = 0;
  s->dataOffset = 0;
  s->pendingOp = 0;
  s->pendingCount = 0;
  // Drops the references of an earlier run; the operand block itself is kept for reuse.
  for (INT i = 0; i < s->count; i++) s->operands[i] = nullptr;
  s->count = 0;
  for (Object &d : s->dicts) d = nullptr;
  s->dicts[0] = systemDict;
  s->dictCount = 1;
  h->parser->clientData = s;
  h->parser->commentProc = &DoComment;
  for (;;) {
    // Stands outside the Catch below, so an error raised by the tokenizer reaches the caller in
    // its own form, without the rewriting that evaluation errors get.
    Object token = SimplePSParser::GetToken(h->parser);
    if (token == nullptr) break;
    if (h->debug != nullptr) {
      IO::PutRope(h->debug, Str("debug: "));
      SimplePSParser::PutObj(h->debug, token, (2u << 24) | 32);
      IO::PutF(h->debug, Str(" @%g\n"), IO::int_(IO::GetIndex(h->stream)));
    }
    ROPE message = nullptr;
    ZM::Outcome<void> o = ZM::Catch([&] { SimpleEval(s, token); },
                                    [&](const ZM::Raised &r) {
                                      if (const SimplePSParser::ErrorArgs *a = r.ArgsOf(SimplePSParser::Error)) {
                                        message = a->message;
                                        return ZM::UnwindWith(1);
                                      }
                                      if (const CMapSupport::ErrorArgs *a = r.ArgsOf(CMapSupport::Error)) {
                                        message = a->message;
                                        return ZM::UnwindWith(1);
                                      }
                                      if (const ErrorArgs *a = r.ArgsOf(Error)) {
                                        // A composed message comes from a nested Parse, as when
                                        // usecmap loads another file. It is passed on as it is, so
                                        // the prefix appears once: "missing: CIDCount", not
                                        // "other: missing: CIDCount".
                                        message = a->composed ? a->message
                                                              : Rope::Cat(Str(CodeName(a->code)), Str(": "), a->message);
                                        return ZM::UnwindWith(1);
                                      }
                                      return ZM::Reject();
                                    });
    if (o.Unwound()) {
      if (h->debug != nullptr)
        IO::PutF(h->debug, Str("%g @%g\n"), IO::rope(message), IO::int_(IO::GetIndex(h->stream)));
      // Whatever the kind of the first error, callers see the code other with the finished text;
      // the original code survives only as its name in the message.
      ZM::Raise(Error, {other, message, true});
    }
    if (s->phase == 6) break;  // the binary data is never tokenized
  }
  // After endcmap the loop runs on to the end of the stream, so the operators that follow, such as
  // defineresource, are still executed.
  if (s->phase == 4) return 2;
  if (s->phase == 6) return 1;
  return 0;
}

Object ResourceDictOf(Handle h) { return h->evalState != nullptr ? h->evalState->resourceDict : nullptr; }

CMapSupport::CMap LoadCMapFromDirectory(REF loaderData, Object name, INT depth) {
  // loaderData is the directory as a rope, or null; an object of another type yields no CMap.
  if (!ZM::IsType<Rope::RopeRep>(loaderData) && loaderData != nullptr) return nullptr;
  Object chars = SimplePSParser::NameString(name);
  CARD n = SimplePSParser::Length(chars);
  const uint8_t *b = SimplePSParser::Bytes(chars);
  // The name comes from the file being read and becomes part of a path. Empty names, a leading
  // dot, slashes and zero bytes are refused, so the path stays in the directory itself.
  if (n == 0 || b[0] == '.') return nullptr;
  for (CARD i = 0; i < n; i++)
    if (b[i] == '/' || b[i] == 0) return nullptr;
  // No separator is added, so the directory must end with its own: "cmaps/" and H give
  // "cmaps/H.cmap".
  ROPE path = Rope::Cat(static_cast<ROPE>(loaderData), RopeFromString(chars), Str(".cmap"));
  Handle h = nullptr;
  bool opened = ZM::Catch([&] { h = FromFile(path); },
                          [](const ZM::Raised &r) { return r.Is(PFS::Error) ? ZM::UnwindWith(1) : ZM::Reject(); })
                    .Completed();
  // A file that cannot be opened is not an error here; FindUsedCMap turns the nullptr into
  // missing.
  if (!opened) return nullptr;
  // Closes the file on every way out, also when Parse raises.
  ZM::Cleanup close([&] { Close(h); });
  // The new handle gets the same loader and directory, so that a usecmap inside this file is
  // resolved in the same way, one level deeper.
  h->cmapLoader = &LoadCMapFromDirectory;
  h->loaderData = loaderData;
  h->depth = depth;
  // A file that holds a CIDFont, or no finished CMap, counts as not found. The result is taken
  // before the cleanup closes the handle.
  return Parse(h) == 2 ? h->cmap : nullptr;
}

}  // namespace CIDParser

void ZM_install_CIDParserImpl() {
  using namespace CIDParser;
  ZM::Install m("CIDParserImpl", &frame, &Body);
  m.Exports({"CIDParser"});
}
void ZM_run_CIDParserImpl() { ZM_Start(&CIDParser::frame); }
