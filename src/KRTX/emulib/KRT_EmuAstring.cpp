// strtok with per-thread state, strdup, strerror.
#include <cstring>

#include "KRT_Emu.h"
#include "KRT_MM.h"
#include "KRT_ThCrSec.h"
#include "KRT_ThData.h"

// Splits strings into tokens and makes error texts without keeping state in shared static buffers.
// The token position and the last error text sit in the record that KRT_EmuData_RGet returns for
// the calling thread; if there is none, the call sets ENOMEM and returns null. KRT_strerror
// searches this table first, then the host, and hands out a fresh copy made by KRT_strdup.
const KRT_ErrListEntry KRT_krtErrList[1] = {{1025, "KRT timeout"}};

// Writes terminators into the caller's string. With "a,,b" and ",", the first call returns "a" and
// leaves strtokNext on the second comma; a call with null skips that comma and returns "b"; the
// next finds strtokNext null and returns null.
char *KRT_strtok(char *string, const char *delimiters) {
  KRT_EmuData_RData *r = KRT_EmuData_RGet();
  if (r == nullptr) {
    KRT_ThErrno_Set(ENOMEM);
    return nullptr;
  }
  char *p = string ? string : r->strtokNext;
  if (string) r->strtokStart = string;
  if (p == nullptr) return nullptr;
  p += strspn(p, delimiters);
  if (*p == '\0') {
    r->strtokNext = nullptr;
    return nullptr;
  }
  char *end = p + strcspn(p, delimiters);
  if (*end != '\0') {
    *end = '\0';
    r->strtokNext = end + 1;
  } else {
    r->strtokNext = nullptr;
  }
  return p;
}

char *KRT_strdup(const char *s) {
  if (s == nullptr) return nullptr;
  size_t n = strlen(s) + 1;
  char *c = static_cast<char *>(KRT_MM_Alloc(n, 1, 0));
  if (c) memcpy(c, s, n);
  return c;
}

const char *KRT_StrError3(int n, const KRT_ErrListEntry *list, int count) {
  for (int i = 0; i < count; i++)
    if (list[i].code == n) return list[i].text;
  return nullptr;
}

// The kernel's own codes come first: the host's library has a text for every
// number ("Unknown error 1025"), so it would never let them through.
const char *KRT_strerror(int n) {
  if (n == 0) return "ok";
  KRT_EmuData_RData *r = KRT_EmuData_RGet();
  if (r == nullptr) {
    KRT_ThErrno_Set(ENOMEM);
    return nullptr;
  }
  int a = n < 0 ? -n : n;
  char text[256];
  const char *k = KRT_StrError3(a, KRT_krtErrList, 1);
  if (k != nullptr) {
    snprintf(text, sizeof text, "%s", k);
  } else {
    // The host may build its text in a static buffer, so it is copied into text before the section
    // is left.
    KRT_ThCrSec_EnterLib(nullptr);
    char *h = strerror(a);
    snprintf(text, sizeof text, "%s", h ? h : "");
    KRT_ThCrSec_ExitLib(nullptr);
    if (h == nullptr) snprintf(text, sizeof text, "Unknown error %d", a);
  }
  char *c = KRT_strdup(text);
  if (c == nullptr) return "(no memory for msg)";
  r->strerrorText = c;
  return c;
}
