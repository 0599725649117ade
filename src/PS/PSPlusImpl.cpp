// The diagnostic printer of level 1 objects and the post-initialisation
// registry.

#include "PSInterpreter.h"
#include "PSPlus.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PSPlus {

using namespace PSTypes;
namespace PI = PSInterpreter;

namespace {

void Put(IO::STREAM s, const char *t) { IO::PutRope(s, Rope::FromCString(t)); }

CARD Nested(CARD limits) {
  CARD a = limits >> 24, d = (limits >> 16) & 255u, w = limits & 0xFFFFu;
  return Limits(a > 0 ? a - 1 : 0, d > 0 ? d - 1 : 0, w / 2);
}

struct Entry {
  PostInitProc proc;
  REF data;
  Entry *next;
  static constexpr const char *kTypeString = "PSPlus.Entry";
};
ZM::MonitorLock lock;
Entry *head;
Entry *tail;

}  // namespace

void PutStringInnards(IO::STREAM s, PSObject string, INT budget) {
  CARD n = Length(string);
  const uint8_t *b = n == 0 ? nullptr : PI::StringBytes(string);
  for (CARD i = 0; i < n; i++) {
    if (budget <= 0) {
      Put(s, "...");
      return;
    }
    CARD c = b[i];
    if (c < 32 || c > 126) {
      IO::PutChar(s, '\\');
      IO::PutChar(s, static_cast<CHAR>('0' + c / 64));
      IO::PutChar(s, static_cast<CHAR>('0' + (c / 8) % 8));
      IO::PutChar(s, static_cast<CHAR>('0' + c % 8));
      budget -= 4;
    } else if (c == '(' || c == ')' || c == '\\') {
      IO::PutChar(s, '\\');
      IO::PutChar(s, static_cast<CHAR>(c));
      budget -= 2;
    } else {
      IO::PutChar(s, static_cast<CHAR>(c));
      budget -= 1;
    }
  }
}

void PutObj(IO::STREAM s, PSObject o, CARD limits) {
  CARD arrayDepth = limits >> 24, dictDepth = (limits >> 16) & 255u, width = limits & 0xFFFFu;
  INT budget = width > 32 ? static_cast<INT>(width) : 32;
  if (IsNil(o)) {
    Put(s, "NIL??");
    return;
  }
  switch (TypeOf(o)) {
    case nullType:
      Put(s, "null");
      return;
    case integerType:
      IO::PutF1(s, Rope::FromCString("%g"), IO::int_(IntValue(o)));
      return;
    case realType:
      IO::PutF1(s, Rope::FromCString("%g"), IO::real(RealValue(o)));
      return;
    case booleanType:
      Put(s, BoolValue(o) ? "true" : "false");
      return;
    case nameType:
      if (!IsExec(o)) Put(s, "/");
      PutStringInnards(s, PI::NameRecord(o)->text, budget);
      return;
    case operatorType:
    case operPlusType: {
      Put(s, "//");
      Rope::REFTEXT name = TypeOf(o) == operatorType ? static_cast<OperatorRep *>(o.ref)->name
                                                     : static_cast<OperPlusRep *>(o.ref)->name;
      if (name != nullptr) IO::PutRope(s, Rope::FromRefText(name));
      return;
    }
    case markType:
      Put(s, "--mark--");
      return;
    case saveType:
      IO::PutF1(s, Rope::FromCString("--save#%g--"), IO::card(o.word));
      return;
    case fontType:
      Put(s, "--font#--");
      return;
    case fileType: {
      Put(s, "--file");
      FileRep *f = PI::FileBodyOf(o);
      if (f == nullptr) {
        Put(s, "?");
      } else if (o.word > 1) {
        if (f->name != nullptr && f->name->length > 0)
          IO::PutF1(s, Rope::FromCString("(%g)"), IO::rope(Rope::FromRefText(f->name)));
      } else {
        Put(s, "??");
      }
      Put(s, "--");
      return;
    }
    case arrayType:
    case packedArrayType: {
      bool exec = IsExec(o);
      Put(s, exec ? "{" : "[");
      CARD n = Length(o);
      if (Access(o) < readOnly) {
        Put(s, " ??");
      } else if (n > 0) {
        if (arrayDepth == 0 || width == 0) {
          Put(s, " ...");
        } else {
          for (CARD i = 0; i < n; i++) {
            Put(s, " ");
            if (i >= width) {
              Put(s, "...");
              break;
            }
            PSObject e = TypeOf(o) == arrayType ? PI::ArrayElements(o)[i] : PI::PackedElements(o)[i];
            PutObj(s, e, Nested(limits));
          }
        }
      }
      Put(s, exec ? " }" : " ]");
      return;
    }
    case stringType:
      Put(s, "(");
      if (Access(o) >= readOnly) {
        PutStringInnards(s, o, budget);
      } else {
        Put(s, "??");
      }
      Put(s, ")");
      return;
    case dictType: {
      Dict d = PI::DictOf(o);
      if (d == nullptr || d->body == nullptr) {
        Put(s, "<<..lazy..>>");
        return;
      }
      DictBody b = d->body;
      Put(s, "<<");
      if (DictBodyLength(b) > 0) {
        if (dictDepth == 0 || width == 0) {
          Put(s, "...");
        } else if (DictBodyAccess(b) < readOnly) {
          Put(s, "??");
        } else {
          CARD k = 0;
          for (CARD i = 0, size = TableSize(b); i < size; i++) {
            const DictEntry &e = b->table->entries[i];
            if (IsNil(e.key) || TypeOf(e.key) == nullType) continue;
            k++;
            Put(s, " ");
            if (2 * k > width) {
              Put(s, "...");
              break;
            }
            PutObj(s, e.key, Nested(limits));
            Put(s, " ");
            PutObj(s, e.value, Nested(limits));
          }
        }
        Put(s, " ");
      }
      Put(s, ">>");
      return;
    }
    default:
      Put(s, "??");
      return;
  }
}

void PostInitRegister(PostInitProc proc, REF data) {
  Entry *e = ZM::New<Entry>();
  e->proc = proc;
  e->data = data;
  ZM::MonitorGuard g(lock);
  if (tail == nullptr) {
    head = e;
  } else {
    tail->next = e;
  }
  tail = e;
}

void PostInitVisit(Root root) {
  for (Entry *e = head; e != nullptr; e = e->next)
    if (e->proc) e->proc(root, e->data);
}

}  // namespace PSPlus

extern "C" void ZM_install_PSPlusImpl() { ZM::DeclareProgram("PSPlusImpl", {"PSPlus"}); }
extern "C" void ZM_run_PSPlusImpl() {}
