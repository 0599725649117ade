/*
 * Converts between procedure descriptors and host code addresses. A hash table guarded by one lock
 * remembers the descriptor made for each address, so ToMorvaProc hands out the same one again;
 * FromMorvaProc reads the descriptor alone and does not use the table.
 */
#include "UXProcs.h"

#include "ZMMonitor.h"
#include "ZMDeclare.h"

namespace UXProcs {

namespace {

struct Entry {
  HostFunction fp;
  ZM_Proc proc;
  Entry *next;
  static constexpr const char *kTypeString = "UXProcs.Entry";
};
constexpr unsigned kBuckets = 17;
Entry *table[kBuckets];
ZM::MonitorLock lock;  // guards the table

// The shift drops two bits that are zero in every entered address: 0x1000 gives 1024 % 17 = 4.
Entry *&Bucket(HostFunction fp) { return table[(fp >> 2) % kBuckets]; }

ZM_Proc Lookup(HostFunction fp) {
  for (Entry *e = Bucket(fp); e != nullptr; e = e->next)
    if (e->fp == fp) return e->proc;
  return nullptr;
}

}  // namespace

HostFunction FromMorvaProc(ZM_Proc proc) {
  if (proc == nullptr) return 0;
  WORD kind = proc->kind.load();
  if (kind == ZM_PROC_NESTED) ZM_RaiseUnnamedError();
  // Above the named kinds, the word is itself the address of the start-trap record.
  if (kind > ZM_PROC_UNBOUND_TRAP)  // start-trapped: the procedure's own code
    return reinterpret_cast<ZM_StartTrapRecord *>(kind)->code;
  return proc->code.load();
}

ZM_Proc ToMorvaProc(HostFunction fp) {
  if (fp == 0) return nullptr;
  {
    ZM::MonitorGuard g(lock);
    if (ZM_Proc p = Lookup(fp)) return p;
  }
  if (fp % 4 != 0) ZM_RaiseUnnamedError();
  ZM_Proc made = ZM::New<ZM_ProcDescriptor>();
  made->code.store(fp);
  made->kind.store(ZM_PROC_ORDINARY);
  made->target.store(0);
  ZM::MonitorGuard g(lock);
  // Look again: the lock was free while made was built, so another thread may have entered fp, and
  // its descriptor must win.
  ZM_Proc p = Lookup(fp);
  if (p == nullptr) {
    Entry *e = ZM::New<Entry>();
    e->fp = fp;
    e->proc = made;
    e->next = Bucket(fp);
    Bucket(fp) = e;
    p = made;
  }
  return p;
}

}  // namespace UXProcs

void ZM_install_UXProcsImpl() { ZM::DeclareProgram("UXProcsImpl", {"UXProcs"}); }
void ZM_run_UXProcsImpl() {}
