// The worked example of docs/ARCHITECTURE.md ("Classes"), kept compiling and
// passing here.  In the tree the parts live in Sink.h, SinkImpl.cpp (the
// class record, the registry and the standard versions), a module of each
// kind (here CountingSinkImpl and the UpperCase wrapper), and SinkTest.cpp.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "SafeStorage.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

// ---- Sink.h: the interface and its class record ------------------------------
namespace Sink {

struct SinkRep;
using Ref = SinkRep *;
typedef void (*PutProc)(Ref self, CHAR c);
typedef INT (*CountProc)(Ref self);
typedef void (*CloseProc)(Ref self);

// A class: the procedure slots in their order, then what the class is.  A
// kind leaves out (NIL) what it does not supply; CreateClass fills those
// slots with the standard versions.
struct SinkClassRep {
  PutProc put = nullptr;
  CountProc count = nullptr;  // NIL: the characters put so far
  CloseProc close = nullptr;  // NIL: nothing to release
  const char *name = nullptr;
  static constexpr const char *kTypeString = "Sink.SinkClassRep";
};
using Class = SinkClassRep *;

// An object points to its class; a wrapper replaces the class in place and
// keeps the one it replaced.
struct SinkRep {
  Class klass;
  REF data;
  INT written;
  Class wrapped;  // the class a wrapper replaced, or NIL
  static constexpr const char *kTypeString = "Sink.SinkRep";
};

inline ZM::ErrorOf<const char *> UnknownClass{"Sink.UnknownClass"};

Class CreateClass(const SinkClassRep &slots);
// The registry of classes by name, filled by the kinds' run steps.
void Register(Class c);
Class Lookup(const char *name);  // UnknownClass when none is registered
Ref Create(Class c, REF data);
// Replaces s's class by wrapper, which calls on to the class it replaced.
void Wrap(Ref s, Class wrapper);

// Calls go through the slots; these inline, so a call costs one indirect jump.
inline void Put(Ref s, CHAR c) { s->klass->put(s, c); }
inline INT Count(Ref s) { return s->klass->count(s); }
inline void Close(Ref s) { s->klass->close(s); }

}  // namespace Sink

extern "C" void ZM_install_SinkImpl();
extern "C" void ZM_run_SinkImpl();
extern "C" void ZM_install_CountingSinkImpl();
extern "C" void ZM_run_CountingSinkImpl();

// ---- SinkImpl.cpp: standard versions and the registry ------------------------
namespace {

INT StandardCount(Sink::Ref s) { return s->written; }
void StandardClose(Sink::Ref) {}

struct Entry {
  Sink::Class klass;
  Entry *next;
};
ZM::MonitorLock registryLock;
Entry *registry;  // newest first

}  // namespace

namespace Sink {

Class CreateClass(const SinkClassRep &slots) {
  Class c = ZM::New<SinkClassRep>(slots);
  if (c->count == nullptr) c->count = &StandardCount;
  if (c->close == nullptr) c->close = &StandardClose;
  return c;
}

void Register(Class c) {
  ZM::MonitorGuard g(registryLock);
  Entry *e = ZM::New<Entry>();
  e->klass = c;
  e->next = registry;
  registry = e;
}

Class Lookup(const char *name) {
  {
    ZM::MonitorGuard g(registryLock);
    for (Entry *e = registry; e != nullptr; e = e->next)
      if (std::strcmp(e->klass->name, name) == 0) return e->klass;
  }
  ZM::Raise(UnknownClass, name);  // raised outside the monitor
}

Ref Create(Class c, REF data) {
  Ref s = ZM::New<SinkRep>();
  s->klass = c;
  s->data = data;
  return s;
}

void Wrap(Ref s, Class wrapper) {
  s->wrapped = s->klass;
  s->klass = wrapper;
}

}  // namespace Sink

extern "C" void ZM_install_SinkImpl() { ZM::DeclareProgram("SinkImpl", {"Sink"}); }
extern "C" void ZM_run_SinkImpl() {}

// ---- CountingSinkImpl.cpp: one kind, and a wrapper ---------------------------
namespace {

struct Text {
  char bytes[64];
  INT length;
  static constexpr const char *kTypeString = "CountingSink.Text";
};

void CountingPut(Sink::Ref s, CHAR c) {
  auto *t = static_cast<Text *>(s->data);
  if (t->length < 63) t->bytes[t->length++] = c;
  s->written++;
}
void CountingClose(Sink::Ref s) { static_cast<Text *>(s->data)->bytes[0] = '#'; }

// The wrapper: upper-cases, then calls the class it replaced.
void UpperPut(Sink::Ref s, CHAR c) {
  s->wrapped->put(s, (c >= 'a' && c <= 'z') ? CHAR(c - 'a' + 'A') : c);
}
INT UpperCount(Sink::Ref s) { return s->wrapped->count(s); }
void UpperClose(Sink::Ref s) { s->wrapped->close(s); }

void StartCounting() {
  Sink::Register(Sink::CreateClass({.put = &CountingPut, .close = &CountingClose, .name = "Counting"}));
  Sink::Register(
      Sink::CreateClass({.put = &UpperPut, .count = &UpperCount, .close = &UpperClose, .name = "UpperCase"}));
}
ZM::LazyStart countingStart{&StartCounting};

}  // namespace

extern "C" void ZM_install_CountingSinkImpl() { ZM::DeclareProgram("CountingSinkImpl", {}); }
extern "C" void ZM_run_CountingSinkImpl() { countingStart.Ensure(); }  // registers, in the run step

// ---- SinkTest.cpp -------------------------------------------------------------
namespace {

TEST(ClassGuide, KindsAreFoundByNameAndWrappersReplaceTheClassInPlace) {
  ZM_StartCollector();
  ZM_install_SinkImpl();
  ZM_install_CountingSinkImpl();
  ZM_run_SinkImpl();
  ZM_run_CountingSinkImpl();
  ZM_run_CountingSinkImpl();  // a second run step registers nothing twice

  auto *text = ZM::New<Text>();
  Sink::Ref s = Sink::Create(Sink::Lookup("Counting"), text);
  Sink::Put(s, 'a');
  Sink::Wrap(s, Sink::Lookup("UpperCase"));
  Sink::Put(s, 'b');
  Sink::Put(s, '!');
  EXPECT_EQ(std::string(text->bytes, size_t(text->length)), "aB!");
  EXPECT_EQ(Sink::Count(s), 3);  // the standard version, reached through the wrapper
  Sink::Close(s);
  EXPECT_EQ(text->bytes[0], '#');
  EXPECT_TRUE(ZM::Catches(Sink::UnknownClass, [] { Sink::Lookup("Nonesuch"); }));
  INT kinds = 0;
  for (Entry *e = registry; e != nullptr; e = e->next) kinds++;
  EXPECT_EQ(kinds, 2);
}

}  // namespace
