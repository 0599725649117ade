// Per-thread and inherited data of the host-library emulation, the data hooks
// of the thread area and the emulation's start-up steps.
#include "KRT_EmuData.h"

#include <cstring>

#include "KRT_Base.h"
#include "KRT_MM.h"
#include "KRT_Sig.h"
#include "KRT_ThData.h"
#include "KRT_ThPvt.h"

KRT_EmuData_IData KRT_EmuDataImpl_iData = {nullptr, 0, 0, 0};
void (*KRT_EmuData_atexitCleanup)() = nullptr;
void (*KRT_EmuData_stdioCleanup)() = nullptr;
void (*KRT_EmuData_alarmCleanup)() = nullptr;

namespace {
KRT_Th_ML rDataLock;  // the creation of per-thread records

constexpr int kIData = 0;
constexpr int kRData = 1;

// A new thread gets a copy of its creator's inherited record; both then share
// the environment array, and whichever changes it first copies it.
KRT_Res IDataCreateProc(KRT_Th_Handle *newThread) {
  KRT_Th_T creator = KRT_Th_CurrThread();
  KRT_EmuData_IData *from = creator ? static_cast<KRT_EmuData_IData *>(creator->emuData[kIData]) : nullptr;
  if (from == nullptr) {
    from = &KRT_EmuDataImpl_iData;
    if (creator) creator->emuData[kIData] = from;
  }
  from->owned = 0;
  auto *rec = static_cast<KRT_EmuData_IData *>(KRT_MM_Alloc(sizeof(KRT_EmuData_IData), 0, 1));
  if (rec == nullptr) return -ENOMEM;
  *rec = *from;
  newThread->emuData[kIData] = rec;
  newThread->emuData[kRData] = nullptr;
  return 0;
}

// At a thread's exit (on the thread itself, after its stack has been
// unwound): its at-exit procedures, then its stdio clean-up.  Called for a
// thread whose creation failed too, from its creator: then only the words
// are cleared.
void DataDestroyProc(KRT_Th_Handle *h) {
  if (h == KRT_Th_CurrThread() && h->emuData[kRData] != nullptr) {
    if (KRT_EmuData_atexitCleanup) KRT_EmuData_atexitCleanup();
    if (KRT_EmuData_stdioCleanup) KRT_EmuData_stdioCleanup();
    if (KRT_EmuData_alarmCleanup) KRT_EmuData_alarmCleanup();
  }
  h->emuData[kRData] = nullptr;
  h->emuData[kIData] = nullptr;
}
}  // namespace

KRT_EmuMaskAll::KRT_EmuMaskAll() : old(0), set(false) {
  if (KRT_ThCurr_GetSlotData() == nullptr) return;
  KRT_Th_SetSigMask(&KRT_sigset_t_readonlyFull, &old);
  set = true;
}

KRT_EmuMaskAll::~KRT_EmuMaskAll() noexcept(false) {
  if (set) KRT_Th_SetSigMask(&old, nullptr);
}

int KRT_Emu_ResToHost(KRT_Res r) {
  if (r >= 0) return r;
  KRT_ThErrno_Set(KRT_ERes_ToErr(r));
  return -1;
}

KRT_EmuData_RData *KRT_EmuData__RGet() {
  KRT_Th_T t = KRT_Th_CurrThread();
  if (t == nullptr) return nullptr;
  auto *r = static_cast<KRT_EmuData_RData *>(__atomic_load_n(&t->emuData[kRData], __ATOMIC_ACQUIRE));
  if (r != nullptr) return r;
  KRT_EmuMaskAll masked;
  KRT_Th_ML_Acquire(&rDataLock);
  r = static_cast<KRT_EmuData_RData *>(t->emuData[kRData]);
  if (r == nullptr) {
    r = static_cast<KRT_EmuData_RData *>(KRT_MM_Alloc(sizeof(KRT_EmuData_RData), 0, 1));
    if (r != nullptr) __atomic_store_n(&t->emuData[kRData], r, __ATOMIC_RELEASE);
  }
  KRT_Th_ML_Release(&rDataLock);
  return r;
}

KRT_EmuData_RData *KRT_EmuData_RGet() {
  KRT_Th_T t = KRT_Th_CurrThread();
  if (t == nullptr) return nullptr;
  auto *r = static_cast<KRT_EmuData_RData *>(__atomic_load_n(&t->emuData[kRData], __ATOMIC_ACQUIRE));
  return r != nullptr ? r : KRT_EmuData__RGet();
}

KRT_EmuData_RData *KRT_EmuData_RGetOf(KRT_Th_T thread) {
  return thread ? static_cast<KRT_EmuData_RData *>(__atomic_load_n(&thread->emuData[kRData], __ATOMIC_ACQUIRE))
                : nullptr;
}

KRT_EmuData_IData *KRT_EmuData_IGet() {
  KRT_Th_T t = KRT_Th_CurrThread();
  if (t == nullptr) return &KRT_EmuDataImpl_iData;
  auto *r = static_cast<KRT_EmuData_IData *>(t->emuData[kIData]);
  if (r == nullptr) {
    r = &KRT_EmuDataImpl_iData;
    t->emuData[kIData] = r;
  }
  return r;
}

void KRT_EmuStdio_InstallHooks();  // the stdio layer's hooks of the formatting engine
void KRT_EmuPunistd_AlarmCleanup();

KRT_Res KRT_Emu_Setup() {
  KRT_ThDataGlue_emuDataCreate = IDataCreateProc;
  KRT_ThDataGlue_emuDataDestroy = DataDestroyProc;
  KRT_EmuStdio_InstallHooks();
  KRT_EmuData_alarmCleanup = KRT_EmuPunistd_AlarmCleanup;
  return 0;
}

KRT_Res KRT_Emu_Run() { return 0; }
