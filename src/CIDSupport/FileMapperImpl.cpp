// Mapped files: one handle per file, mapped lazily under the handle's
// monitor (open, the size of that descriptor, mmap, close), unmapped by
// Flush or by the module's finalization call queue.
#include "FileMapper.h"

#include "FinalizeOps.h"
#include "HostDependentSysCalls.h"
#include "PosixSysCalls.h"
#include "UXStrings.h"
#include "ZMDeclare.h"

namespace FileMapper {
namespace {

FinalizeOps::CallQueue callQueue = nullptr;

void Unmap(Handle h) {
  HostDependentSysCalls::MUnMap(const_cast<uint8_t *>(h->base), static_cast<INT>(h->length));
  h->base = nullptr;
  h->length = 0;
}

void Finalizer(Finalize::Handle, REF object) {
  if (!ZM::IsType<HandleRep>(object)) return;
  Handle h = static_cast<Handle>(object);
  h->useCount = 0;
  if (h->base != nullptr) Unmap(h);
}

void Start() { callQueue = FinalizeOps::CreateCallQueue(&Finalizer, 3); }
ZM::LazyStart start{&Start};

}  // namespace

Handle CreateHandle(ROPE name, BOOL writable) {
  start.Ensure();
  Handle h = ZM::New<HandleRep>();
  h->name = name;
  h->writable = writable;
  FinalizeOps::EnableFinalization(h, callQueue);
  return h;
}

void Enter(Handle h) {
  ZM::MonitorGuard g(h->lock);
  if (h->base != nullptr) {
    h->useCount++;
    return;
  }
  if (h->name == nullptr) return;
  INT fd = PosixSysCalls::Open(UXStrings::Create(h->name),
                               h->writable ? PosixSysCalls::kReadWrite : PosixSysCalls::kRead, 0);
  if (fd < 0) return;
  ZM::Cleanup close([fd] { PosixSysCalls::Close(fd); });
  // The size of the file opened, not of whatever the name means by now.
  PosixSysCalls::StatBuf st{};
  if (PosixSysCalls::FStat(fd, &st) < 0 || st.size <= 0 || st.size > INT32_MAX) return;
  HostDependentSysCalls::MapResult m =
      HostDependentSysCalls::MMap(nullptr, INT(st.size), h->writable ? 1 | 2 : 1, h->writable ? 1 : 2, fd, 0);
  if (m.result < 0 || m.address == nullptr) return;
  h->base = static_cast<const uint8_t *>(m.address);
  h->length = static_cast<CARD>(st.size);
  h->useCount = 1;
}

void Exit(Handle h) {
  ZM::MonitorGuard g(h->lock);
  if (h->useCount > 0) h->useCount--;
}

void Flush(Handle h) {
  ZM::MonitorGuard g(h->lock);
  if (h->useCount == 0 && h->base != nullptr) Unmap(h);
}

Span SpanOf(Handle h) { return Span{h->base, h->base != nullptr ? h->length : 0}; }

}  // namespace FileMapper

void ZM_install_FileMapperImpl() { ZM::DeclareProgram("FileMapperImpl", {"FileMapper"}); }
// The call queue is made with the first handle.
void ZM_run_FileMapperImpl() {}
