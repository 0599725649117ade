// Where the time-zone module looks for the host's zone: the directory of
// compiled zone files, the file that names the local zone, and the link to
// the local zone's file.  Settings of the installation; the defaults are
// the host's standard places.
#pragma once

#include "Rope.h"

namespace TimeZoneSettings {
constexpr const char *kDefaultZoneDirectory = "/usr/share/zoneinfo/";
constexpr const char *kDefaultZoneNameFile = "/etc/timezone";
constexpr const char *kDefaultLocalTimeFile = "/etc/localtime";

// NIL restores the default.  TZSet uses them the next time it runs.
void SetZoneDirectory(ROPE dir);  // ends with "/"
void SetZoneNameFile(ROPE path);
void SetLocalTimeFile(ROPE path);
ROPE ZoneDirectory();
}  // namespace TimeZoneSettings

extern "C" void ZM_install_TimeZoneImpl();
extern "C" void ZM_run_TimeZoneImpl();
