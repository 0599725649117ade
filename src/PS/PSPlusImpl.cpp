// The diagnostic printer of level 1 objects and the post-initialisation
// registry.

#include "LangBasics.h"
#include "ObjectPrinter.h"
#include "PSInterpreter.h"
#include "PSPlus.h"
#include "PSPrelude.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PSPlus {

using namespace PSPrelude;

namespace {

// Prints objects through the ObjectPrinter templates and keeps one process-wide list of procedures
// to run on an instance. Printed gives the templates access to this interpreter's strings, names,
// arrays, files and dictionaries. PutObj and PutDict call each other for nested values, passing on
// limits reduced by Nested. PostInitRegister appends to the list that PostInitVisit walks from its
// head.
struct Entry {
  PostInitProc proc;
  REF data;
  Entry *next;
  static constexpr const char *kTypeString = "PSPlus.Entry";
};
ZM::MonitorLock lock;
LangBasics::AppendList<Entry> postInit;

}  // namespace

namespace {

using ObjectPrinter::Put;

// The level 1 objects for the printer.
struct Printed {
  static const uint8_t *StringBytes(const PSObject &o) { return PI::StringBytes(o); }
  static PSObject NameText(const PSObject &o) { return PI::NameRecord(o)->text; }
  // Anything but an arrayType object is read as a packed array, and i is not checked here, so the
  // caller must keep it within the length.
  static PSObject Element(const PSObject &o, CARD i) {
    return TypeOf(o) == arrayType ? PI::ArrayElements(o)[i] : PI::PackedElements(o)[i];
  }
  static void PutFile(IO::STREAM s, const PSObject &o) {
    FileRep *f = PI::FileBodyOf(o);
    if (f == nullptr) {
      Put(s, "?");
    } else if (o.word > 1) {
      // A file without a name, or with an empty one, prints nothing here.
      if (f->name != nullptr && f->name->length > 0)
        IO::PutF1(s, Rope::FromCString("(%g)"), IO::rope(Rope::FromRefText(f->name)));
    } else {
      Put(s, "??");
    }
  }
  static void PutDict(IO::STREAM s, const PSObject &o, CARD limits) {
    CARD dictDepth = ObjectPrinter::DictDepth(limits), width = ObjectPrinter::Width(limits);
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
        // Contents without read access are hidden, but an empty dictionary never gets this far and
        // prints as <<>>.
        Put(s, "??");
      } else {
        CARD k = 0;
        for (CARD i = 0, size = TableSize(b); i < size; i++) {
          const DictEntry &e = b->table->entries[i];
          if (IsNil(e.key) || TypeOf(e.key) == nullType) continue;
          k++;
          Put(s, " ");
          // Width counts objects and each entry takes two. With width 4, two entries print; at the
          // third, 6 > 4 writes "..." and ends the loop. Skipped slots do not count.
          if (2 * k > width) {
            Put(s, "...");
            break;
          }
          PutObj(s, e.key, ObjectPrinter::Nested(limits));
          Put(s, " ");
          PutObj(s, e.value, ObjectPrinter::Nested(limits));
        }
      }
      Put(s, " ");
    }
    Put(s, ">>");
  }
};

}  // namespace

void PutStringInnards(IO::STREAM s, PSObject string, INT budget) {
  ObjectPrinter::PutStringInnards<Printed>(s, string, budget);
}

void PutObj(IO::STREAM s, PSObject o, CARD limits) { ObjectPrinter::PutObj<Printed, OperatorRep, OperPlusRep>(s, o, limits); }

void PostInitRegister(PostInitProc proc, REF data) {
  Entry *e = ZM::New<Entry>();
  e->proc = proc;
  e->data = data;
  // The entry is filled before the lock is taken, so it is complete when it joins the list.
  ZM::MonitorGuard g(lock);
  postInit.Append(e);
}

void PostInitVisit(Root root) {
  // A null procedure may be registered; it keeps its place and is passed over.
  for (Entry *e = postInit.head; e != nullptr; e = e->next)
    if (e->proc) e->proc(root, e->data);
}

}  // namespace PSPlus

extern "C" void ZM_install_PSPlusImpl() { ZM::DeclareProgram("PSPlusImpl", {"PSPlus"}); }
extern "C" void ZM_run_PSPlusImpl() {}
