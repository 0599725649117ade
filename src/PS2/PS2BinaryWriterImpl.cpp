// The binary object sequence writer (printobject, writeobject): one object
// and everything it holds as a sequence with the 4-byte header, laid out as
// the reader reads it back: the top-level entry, then the element blocks of
// the arrays breadth first, then the texts of the strings and names in the
// order their entries come.
//
// Two passes over explicit lists.  The first visits every object once per
// occurrence (shared arrays and repeated texts are written again each time),
// computes the offsets and makes every check, so that a refused object
// writes nothing; an array that holds itself is visited until the total
// passes the limit.  The second writes the bytes.

#include <string>

#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "PS2Scanner.h"
#include "ZMDeclare.h"

namespace PS2Interpreter {

using namespace PS2Prelude;
using PS2Scanner::ObjList;
using PS2Scanner::ObjNodeRep;

namespace {

constexpr CARD kMaxTotal = 65535;

struct Writer {
  bool low = false;
  CARD total = 4;      // the header counts
  CARD nextBlock = 8;  // the top-level entry takes offset 0
  CARD nextText = 0;
  ObjList arrays, texts;

  void Add(ObjList &list, PS2Object o, CARD kind, CARD offset) {
    ObjNodeRep *node = ZM::New<ObjNodeRep>();
    node->object = o;
    node->kind = kind;
    node->offset = offset;
    list = PS2Scanner::AddToObjList(list, node);
  }
  void Grow(CARD n) {
    if (n > kMaxTotal - total) LimitCheck();
    total += n;
  }
  void Visit(const PS2Object &o) {
    Grow(8);
    switch (TypeOf(o)) {
      case arrayType:
        if (Access(o) < readOnly) AccessCheck();
        Add(arrays, o, 9, nextBlock);
        nextBlock += 8 * Length(o);
        break;
      case stringType:
        if (Access(o) < readOnly) AccessCheck();
        Add(texts, o, 5, nextText);
        nextText += Length(o);
        Grow(Length(o));
        break;
      case nameType:
        Add(texts, o, 3, nextText);
        nextText += NameLength(o);
        Grow(NameLength(o));
        break;
      case nullType:
      case integerType:
      case realType:
      case booleanType:
      case markType: break;
      default: TypeCheck();
    }
  }

  std::string out;
  ObjNodeRep *arrayAt = nullptr, *textAt = nullptr;
  void Put2(CARD v) {
    uint8_t a = static_cast<uint8_t>(v >> 8), b = static_cast<uint8_t>(v);
    out += static_cast<char>(low ? b : a);
    out += static_cast<char>(low ? a : b);
  }
  void Put4(CARD v) {
    for (int i = 0; i < 4; i++) out += static_cast<char>(low ? v >> (8 * i) : v >> (24 - 8 * i));
  }
  void Entry(const PS2Object &o, CARD tag, CARD area) {
    CARD code = 0, length = 0, value = 0;
    switch (TypeOf(o)) {
      case nullType: code = 0; break;
      case integerType:
        code = 1;
        value = o.word;
        break;
      case realType:
        code = 2;
        value = o.word;  // the IEEE bits, also for the native formats
        break;
      case booleanType:
        code = 4;
        value = BoolValue(o) ? 1 : 0;
        break;
      case markType: code = 10; break;
      case arrayType:
        code = 9;
        length = Length(o);
        value = arrayAt->offset;
        arrayAt = arrayAt->next;
        break;
      case stringType:
      case nameType:
        code = TypeOf(o) == stringType ? 5 : 3;
        length = code == 5 ? Length(o) : NameLength(o);
        value = area + textAt->offset;
        textAt = textAt->next;
        break;
      default: InternalFailure();
    }
    out += static_cast<char>(code | (IsExec(o) ? 128u : 0u));
    out += static_cast<char>(tag);
    Put2(length);
    Put4(value);
  }
};

}  // namespace

void WriteObject(PS2Root root, PS2Object file, PS2Object object, CARD tag) {
  CARD format = CurrentObjectFormat(root);
  if (format == 0) Undefined();
  if (format > 4) InternalFailure();
  if (tag > 255) RangeCheck();
  Writer w;
  w.low = format == 2 || format == 4;
  w.Visit(object);
  for (ObjNodeRep *a = w.arrays.head; a != nullptr; a = a->next) {
    const PS2Object *e = Length(a->object) == 0 ? nullptr : ArrayElements(a->object);
    for (CARD i = 0; i < Length(a->object); i++) w.Visit(e[i]);
  }
  CARD area = w.nextBlock;

  w.out.reserve(w.total);
  w.out += static_cast<char>(127 + format);
  w.out += static_cast<char>(1);
  w.Put2(w.total);
  w.arrayAt = w.arrays.head;
  w.textAt = w.texts.head;
  w.Entry(object, tag, area);
  for (ObjNodeRep *a = w.arrays.head; a != nullptr; a = a->next) {
    const PS2Object *e = Length(a->object) == 0 ? nullptr : ArrayElements(a->object);
    for (CARD i = 0; i < Length(a->object); i++) w.Entry(e[i], 0, area);
  }
  for (ObjNodeRep *t = w.texts.head; t != nullptr; t = t->next) {
    PS2Object s = t->kind == 5 ? t->object : NameRecord(t->object)->text;
    if (Length(s) > 0) w.out.append(reinterpret_cast<const char *>(StringBytes(s)), Length(s));
  }
  for (char c : w.out) Write(file, static_cast<uint8_t>(c));
}

}  // namespace PS2Interpreter

extern "C" void ZM_install_PS2BinaryWriterImpl() { ZM::DeclareProgram("PS2BinaryWriterImpl", {"PS2Interpreter"}); }
extern "C" void ZM_run_PS2BinaryWriterImpl() {}
