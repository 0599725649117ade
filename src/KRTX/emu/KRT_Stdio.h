// The host-library emulation's stdio layer and its formatting engine.
#pragma once

#include <cstdarg>
#include <cstddef>
#include "KRT_StdDefs.h"

int KRT_vsnprintf(char *buf, size_t size, const char *format, va_list args);
int KRT_snprintf(char *buf, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
