// Thin kernel wrappers over the host's memory mapping and System V shared
// memory: the host calls run inside the library critical section, take
// kernel descriptor numbers, and answer in the kernel's result convention.
// Protection, flag, key and command values are the host's.
#pragma once

#include <cstddef>
#include <sys/types.h>

#include "KRT_StdDefs.h"

constexpr int KRT_ShmBSD_v_IMPL = 1;
constexpr int KRT_ShmSV_v_IMPL = 1;

KRT_Res KRT_Shm_Setup();
KRT_Res KRT_Shm_Run();

KRT_Res KRT_ShmBSD_GetPageSize();
KRT_Res KRT_ShmSV_GetPageSize();
// fd is a kernel descriptor (a local or global number), or -1 for an
// anonymous mapping; an unknown number maps host descriptor -1.
KRT_Res KRT_ShmBSD_MMap(void *addr, size_t len, int prot, int flags, int32_t fd, off_t offset,
                        void **mapped);
KRT_Res KRT_ShmBSD_MUnmap(void *addr, size_t len);
KRT_Res KRT_ShmBSD_MProtect(void *addr, size_t len, int prot);

KRT_Res KRT_ShmSV_ShmGet(key_t key, size_t size, int flags);
KRT_Res KRT_ShmSV_ShmAt(int id, const void *addr, int flags, void **attached);
KRT_Res KRT_ShmSV_ShmDt(const void *addr);
KRT_Res KRT_ShmSV_ShmCtl(int id, int cmd, void *buf);
