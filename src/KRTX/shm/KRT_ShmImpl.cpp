// Mapped memory and System V shared memory.  Each host call runs inside the
// library critical section (kind 1), which serialises it with every other use
// of the host library; failures become the negated errno.
#include "KRT_Shm.h"

#include <cerrno>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include "KRT_IL.h"
#include "KRT_IO.h"
#include "KRT_Sig.h"
#include "KRT_ThCrSec.h"
#include "KRT_VD.h"

namespace {

// The library critical section for the length of one host call.
struct InLib {
  InLib() { KRT_ThCrSec_EnterLib(nullptr); }
  ~InLib() noexcept(false) { KRT_ThCrSec_ExitLib(nullptr); }  // handlers may unwind
};

}  // namespace

KRT_Res KRT_Shm_Setup() { return 0; }
KRT_Res KRT_Shm_Run() { return 0; }

KRT_Res KRT_ShmBSD_GetPageSize() {
  InLib l;
  long ps = sysconf(_SC_PAGESIZE);
  return ps > 0 ? (KRT_Res)ps : -errno;
}
KRT_Res KRT_ShmSV_GetPageSize() { return KRT_ShmBSD_GetPageSize(); }

KRT_Res KRT_ShmBSD_MMap(void *addr, size_t len, int prot, int flags, int32_t fd, off_t offset,
                        void **mapped) {
  // A local number goes through the caller's slot to its global entry; any
  // number without an entry (a free slot, -1) maps host descriptor -1.
  int hfd = fd < 0 ? -1 : KRT_IOGblUFS_HostFDForFD(fd);
  // Mappings are made under the load-state lock, so that none appears
  // between the loader's map reads around a load.  A caller that holds the
  // lock already keeps it; without a loader the mapping is made as it is.
  KRT_sigset_t all = KRT_sigset_t_readonlyFull, old;
  KRT_Th_SetSigMask(&all, &old);
  KRT_Res locked = KRT_IL_Lock(0, &all, KRT_WAKE_FOREVER);
  void *p;
  KRT_Res r = 0;
  {
    InLib l;
    p = mmap(addr, len, prot, flags, hfd, offset);
    if (p == MAP_FAILED) r = -errno;
  }
  if (locked == 0) KRT_IL_Unlock();
  KRT_Th_SetSigMask(&old, nullptr);
  if (r < 0) return r;
  if (mapped) *mapped = p;
  return 0;
}

KRT_Res KRT_ShmBSD_MUnmap(void *addr, size_t len) {
  InLib l;
  return munmap(addr, len) == 0 ? 0 : -errno;
}

KRT_Res KRT_ShmBSD_MProtect(void *addr, size_t len, int prot) {
  InLib l;
  return mprotect(addr, len, prot) == 0 ? 0 : -errno;
}

KRT_Res KRT_ShmSV_ShmGet(key_t key, size_t size, int flags) {
  InLib l;
  int id = shmget(key, size, flags);
  return id >= 0 ? id : -errno;
}

KRT_Res KRT_ShmSV_ShmAt(int id, const void *addr, int flags, void **attached) {
  void *p;
  {
    InLib l;
    p = shmat(id, addr, flags);
    if (p == (void *)-1) return -errno;
  }
  if (attached) *attached = p;
  return 0;
}

KRT_Res KRT_ShmSV_ShmDt(const void *addr) {
  InLib l;
  int r = shmdt(addr);
  return r >= 0 ? r : -errno;
}

KRT_Res KRT_ShmSV_ShmCtl(int id, int cmd, void *buf) {
  // The host writes the status record into client memory, which may lie in
  // a write-protected page of the collected heap.
  bool lift = cmd == IPC_STAT && buf != nullptr;
  if (lift) KRT_VD_WriteProtectDisable(buf, sizeof(struct shmid_ds));
  int r;
  {
    InLib l;
    r = shmctl(id, cmd, static_cast<struct shmid_ds *>(buf));
    if (r < 0) r = -errno;
  }
  if (lift) KRT_VD_WriteProtectEnable(buf, sizeof(struct shmid_ds));
  return r;
}
