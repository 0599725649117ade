// Pages mapped from the host for the page allocator.
#include "SystemVM.h"
#include "ZMDeclare.h"

#include <errno.h>
#include <sys/mman.h>

#include <atomic>

namespace {

std::atomic<bool> disabled{false};  // set once mapping proved impossible
std::atomic<int> lastUnmapResult{0};
// Stays -1 until the start has run, which is how a repeated start knows to return early.
std::atomic<INT> registered{-1};

}  // namespace

namespace SystemVM {

VM::Interval Allocate(VM::PageCount pages) {
  if (disabled.load()) return VM::Interval{0, 0};
  if (pages < 0) ZM_RaiseArithmeticFault();
  INT shift = VM::LogBytesPerPage();
  // Checked before the shift so that the byte count cannot overflow: with 4096-byte pages the
  // shift is 12 and the largest count let through is 2^51 - 1.
  if (pages > (INT64_MAX >> shift)) ZM_RaiseArithmeticFault();
  size_t bytes = (size_t)pages << shift;
  if (bytes == 0) return VM::Interval{0, 0};
  void *a = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (a == MAP_FAILED) {
    // Only these two errors end mapping for good; after another, such as ENOMEM, the next call
    // tries again.
    if (errno == ENOSYS || errno == ENODEV) disabled.store(true);
    return VM::Interval{0, 0};
  }
  return VM::Interval{(VM::PageNumber)((uintptr_t)a >> VM::LogUnitsPerPage()), pages};
}

bool Free(VM::Interval iv) {
  if (iv.page < 0 || iv.count < 0) ZM_RaiseArithmeticFault();
  int r = munmap((void *)((uintptr_t)iv.page << VM::LogUnitsPerPage()),
                 (size_t)iv.count << VM::LogBytesPerPage());
  int e = r == 0 ? 0 : errno;
  // Keeps the negated errno, since the answer below is also true for failures other than EINVAL
  // and the start must tell them apart.
  lastUnmapResult.store(r == 0 ? 0 : -e);
  return !(r != 0 && e == EINVAL);
}

INT Registered() { return registered.load(); }

}  // namespace SystemVM

void ZM_install_SystemVMImpl() { ZM::DeclareProgram("SystemVMImpl", {"SystemVM"}); }

void ZM_run_SystemVMImpl() {
  if (registered.load() >= 0) return;
  VM::Interval trial = SystemVM::Allocate(1);
  if (disabled.load()) {
    registered.store(0);
    return;
  }
  // A trial that got no pages but left mapping enabled has count 0, so only allocate is
  // registered.
  bool freed = trial.count == 1 && SystemVM::Free(trial) && lastUnmapResult.load() == 0;
  if (freed) {
    VMBackdoor::RegisterVMSupplier(&SystemVM::Allocate, &SystemVM::Free);
    registered.store(2);
  } else {
    VMBackdoor::RegisterVMSupplier(&SystemVM::Allocate, nullptr);
    registered.store(1);
  }
}
