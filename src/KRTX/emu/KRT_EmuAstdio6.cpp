#include "KRT_Stdio.h"
#include <cstdio>

int KRT_vsnprintf(char *buf, size_t size, const char *format, va_list args) {
  return vsnprintf(buf, size, format, args);
}
int KRT_snprintf(char *buf, size_t size, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = KRT_vsnprintf(buf, size, format, ap);
  va_end(ap);
  return n;
}
