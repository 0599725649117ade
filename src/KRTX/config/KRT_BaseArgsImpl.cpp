#include "KRT_BaseArgs.h"

KRT_BaseArgs_Template KRT_Base_defaultArgsTemplates[] = {
    {"-gctrace", "", "print gc trace messages"},
    {"-gc_incremental", "", "use incremental garbage collector if possible"},
    {"-noexec", "", "don't start exec server process"},
    {"-nogc", "", "don't start garbage collector"},
    {"-nogc_incremental", "", "don't use incremental garbage collector (default)"},
    {"-gc_ignore_off_page", "", "ignore interior pointers past first 256 words of object"},
    {"-nogc_ignore_off_page", "", "all interior pointers from roots"},
    {"-debug_alloc", "", "use debugging allocator/collector"},
    {"-stack", "#bytes (102400)", "default stack bytes / thread"},
    {"-tick", "#msec (50)", "system timeslice interval"},
    {"-vp", "#VPs (0)", "# virtual processors (0 => default)"},
    {nullptr, nullptr, nullptr},
};
KRT_BaseArgs_Template *KRT_Base_krtArgsTemplates = KRT_Base_defaultArgsTemplates;
KRT_BaseArgs_Template KRT_Base_nullTemplates[] = {{nullptr, nullptr, nullptr}};
KRT_BaseArgs_Template KRT_CmdsMain_initialCommandsTemplates[] = {
    {"-initial_command", "command", "initial krt command to run"},
    {nullptr, nullptr, nullptr},
};
