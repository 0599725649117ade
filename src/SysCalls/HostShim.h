// Plain host procedures behind the system calls: host names, system
// information and the time of day.  Buffers are the caller's; every result
// is >= 0 or a negated host error number unless said otherwise.
#pragma once

#include "PosixSysCalls.h"

extern "C" {
// The host's node name, always NUL-terminated within length bytes (a longer
// name is cut); 0, or -1 when it cannot be had or length < 1.
INT Host_Shim_GetHostName(char *buffer, INT length);
// Commands: 7 the hardware serial (decimal text), 9 the domain name.  The
// text is NUL-terminated within size; answers the size the whole text needs
// (with its NUL).  A NULL buffer or size < 1 gives the negated EFAULT; an
// unknown command the negated EINVAL.
INT Host_Shim_sysinfo(INT command, char *buffer, INT size);
INT Host_Shim_GetDomainName(char *buffer, INT size);
INT Host_Shim_sysinfo_SI_HW_SERIAL(char *buffer, INT size);
INT Host_Shim_GetTimeOfDay(PosixSysCalls::TimeVal *tv, PosixSysCalls::TimeZone *tz);
void HS_sys_time_TimeZoneFromHost(PosixSysCalls::TimeZone *zone);
void HS_sys_time_TimeZoneToHost(PosixSysCalls::TimeZone *zone);
}

constexpr INT Host_Shim_SI_HW_SERIAL = 7;
constexpr INT Host_Shim_SI_SRPC_DOMAIN = 9;
