/*
 * Exercises the kernel's memory wrappers against the real host, checking that successes give zero
 * or a value and failures a negated errno. One test maps anonymous memory and then a file through
 * a kernel descriptor; the other takes a System V segment from creation to removal. Each step uses
 * the address, descriptor or id produced by the one before, so the setup steps use ASSERT and end
 * the test on failure.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include "KRT_IO.h"
#include "KRT_Shm.h"
#include "TestTempDir.h"

TEST(KernelMappedMemory, AnonymousAndFileMappings) {
  void *p = nullptr;
  ASSERT_EQ(KRT_ShmBSD_MMap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1,
                            0, &p),
            0);
  // Touches the last of the 8192 bytes, proving the whole length is writable.
  static_cast<char *>(p)[8191] = 1;
  EXPECT_EQ(KRT_ShmBSD_MProtect(p, 8192, PROT_READ), 0);
  EXPECT_EQ(KRT_ShmBSD_MUnmap(p, 8192), 0);
  EXPECT_GT(KRT_ShmBSD_GetPageSize(), 0);

  // A kernel descriptor maps the file behind it.
  TestTemp::File file("krtshm");
  ASSERT_TRUE(file.ok());
  ASSERT_EQ(write(file.fd(), "mapped bytes", 12), 12);
  file.Close();
  KRT_Res fd = KRT_IO_Open(file.c_str(), O_RDONLY, 0, nullptr, -1);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(KRT_ShmBSD_MMap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd, 0, &p), 0);
  EXPECT_EQ(memcmp(p, "mapped bytes", 12), 0);
  KRT_ShmBSD_MUnmap(p, 4096);
  KRT_IO_Close(fd, nullptr, -1);

  // A free local slot maps host descriptor -1: a file mapping then fails.
  EXPECT_EQ(KRT_ShmBSD_MMap(nullptr, 4096, PROT_READ, MAP_PRIVATE, 9, 0, &p), -EBADF);
}

TEST(KernelSharedMemory, SegmentLifeCycle) {
  KRT_Res id = KRT_ShmSV_ShmGet(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
  // Hosts without this facility, or that forbid it, skip the test instead of failing it.
  if (id == -ENOSYS || id == -EPERM) GTEST_SKIP() << "no System V shared memory here";
  ASSERT_GE(id, 0);
  void *a = nullptr;
  ASSERT_EQ(KRT_ShmSV_ShmAt(id, nullptr, 0, &a), 0);
  strcpy(static_cast<char *>(a), "shared");
  struct shmid_ds ds;
  EXPECT_EQ(KRT_ShmSV_ShmCtl(id, IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.shm_segsz, 4096u);
  EXPECT_EQ(KRT_ShmSV_ShmDt(a), 0);
  // Removal comes after the detach, so no attachment delays the segment's destruction.
  EXPECT_EQ(KRT_ShmSV_ShmCtl(id, IPC_RMID, nullptr), 0);
  EXPECT_EQ(KRT_ShmSV_ShmAt(-1, nullptr, 0, &a), -EINVAL);
}
