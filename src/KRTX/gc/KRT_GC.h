// The collector's start: the first step of the collector glue, taken before
// the thread world starts.  The full glue (the memory-manager record and its
// switches) builds on this seam.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include "KRT_StdDefs.h"

// Moves the collector's stop-the-world signals to two real-time signals (so
// that they never meet the kernel's signals), initialises the collector and
// lets threads register themselves.  Marking runs on two threads (the
// collecting one and one helper; one alone where the runtime assumes one
// processor, KRT_Base_Processors; the environment's GC_MARKERS overrides)
// and the heap starts at 16 MB (GC_INITIAL_HEAP_SIZE overrides).  Safe to call
// more than once; only the first call acts.
void KRT_GC_StartCollector();
// Under a finite address-space limit (RLIMIT_AS) the collected heap is
// capped at the limit less what the host needs: the address space in use
// outside the heap (measured again at every collection and every change of
// the heap) and room for what the host may still take once the heap is at
// its cap.  The collector keeps every bit of address space it ever took, so
// a heap grown to the limit would leave the host heap and new threads
// nothing for good.  The cap in bytes, 0 when there is none.
size_t KRT_GC_HeapCap();
// Measures the cap again now (after a mapping of the host was made or given
// back); nothing without a cap.
void KRT_GC_MeasureHeapCap();

// The two host signals the collector uses to stop and restart threads; valid
// after KRT_GC_StartCollector.  Loops over "every host signal" leave these
// alone.
int KRT_GC_SuspendSignal();
int KRT_GC_RestartSignal();
// 1 when hostSig belongs to the collector or to the host thread library.
int KRT_GC_IsReservedHostSignal(int hostSig);

// In a build with the leak checker (address-checked builds): collects, makes
// every object the collector still reaches a root of the leak checker (its
// heap is none, so host blocks that only collected objects point to would
// count as lost) and runs the check; 1 when it reported leaks.  Processes
// that end by _exit call it first.  Elsewhere, when the check is off
// (detect_leaks=0), and in a child forked from the process that started the
// collector (its other threads are gone there), 0 and nothing happens.
int KRT_GC_CheckLeaks();
// The process that started the collector (0 before that).
extern pid_t KRT_GC_startPid;

// ---- the collector glue ----
// The collector's memory-manager records: identifiers 17 and 42.
struct KRT_MM_Procs;
extern KRT_MM_Procs GC_Rep;
extern KRT_MM_Procs GC_DebugRep;
extern KRT_MM_Procs *GC_old_allocator;
extern int GC_use_debug;
extern unsigned KRT_GC_warn_blacklisted_msgs;
// Installs GC_DebugRep (with GC_use_debug) or GC_Rep as the kernel's memory
// manager, keeping the previous record in GC_old_allocator.  Blocks the
// previous (host-heap) allocator handed out that may hold pointers become
// roots of the collector, so objects they reference stay alive.
void GC_krt_install();
// Set-up and run steps of the kernel's start-up.  The run step reads
// "-nogc", "-gctrace", "-debug_alloc", "-gc_ignore_off_page" and
// "-gc_incremental".
KRT_Res KRT_GC_Setup();
KRT_Res KRT_GC_Run();
// The collector's warning filter: while the collector runs quiet, the first
// ten warnings that begin with "N" (needless black-listing notes) are dropped.
void KRT_GC_warn_proc(char *message, unsigned long argument);
// Called once the collector has turned on incremental mode, which catches
// write faults on the heap with handlers of its own; the signal area fills it
// so that its fault handlers stay in front and pass those faults on.
extern void (*KRT_GCGlue_incrementalStarted)();
// Called once the collector is the kernel's memory manager; the loader fills
// it so that its first lock exports the running program then.
extern void (*KRT_GCGlue_collectorStarted)();
