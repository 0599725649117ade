// Virtual dirty bits: write-protect the pages of a range, mark a page dirty
// when a write to it faults, and let a reader collect and clear the marks.
// Kernel calls that let the host write into client memory lift the
// protection of that range around the host call.
#pragma once

#include <cstddef>
#include <cstdint>
#include "KRT_StdDefs.h"

extern volatile int KRT_VD_setupDone;

KRT_Res KRT_VD_Start(size_t lPageSize, void *start, size_t nBytes);
void KRT_VD_WriteProtectDisable(const void *addr, size_t len);
void KRT_VD_WriteProtectEnable(const void *addr, size_t len);
inline const void *KRT_VD_StackWriteProtectDisable(const void *addr, size_t) { return addr; }
inline const void *KRT_VD_StackWriteProtectEnable(const void *addr, size_t) { return addr; }
KRT_Res KRT_VD_InitWriteProtectDisabled(const void *addr, size_t len);
KRT_Res KRT_VD_Get(const void *addr, size_t len, uint8_t *bytes);
KRT_Res KRT_VD_Set(const void *addr, size_t len, uint8_t *bytes);
KRT_Res KRT_VD_Clear(const void *addr, size_t len, uint8_t *bytes);
void KRT_VD_EnsureBufferDirty(const uint8_t *start, const uint8_t *limit, uint8_t *buffer);
KRT_Res KRT_VD_Setup();
KRT_Res KRT_VD_Run();

// 1 when the fault at address was a dirty-bit fault and has been handled.
// certain: 1 for an access-rights segmentation fault, 0 for a bus error.
int KRT_VDImpl_ProtFaultHandlerProc(void *address, int certain);
// Dirty bits install this as KRT_SigGlue_protFaultProc (KRT_Base.h) when they
// start.
