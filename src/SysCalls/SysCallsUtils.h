// What the system-call bindings share: the abortable signal mask and the
// conversion of kernel results.
#pragma once

#include "KRT_StdDefs.h"
#include "Morva.h"

namespace SysCallsUtils {

// An empty kernel signal set: a call made with it blocks nothing, so an
// abort of the calling process interrupts it.
extern const KRT_sigset_t *const abortableMask;

// A kernel result unchanged, unless it is the interrupted result (-4): then
// the calling process's abort request is cancelled and Aborted is raised.
INT ConvertKRTERes(INT result);

}  // namespace SysCallsUtils
