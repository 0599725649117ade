// Host file names for the interpreters' confinement and private directories
// (interface HostFiles).  Every host call that may block (a network file
// system may hang) gives up the processor through HostWait.

#include "HostFiles.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "HostLib.h"

namespace HostFiles {

std::string Canonical(const std::string &host) {
  if (host.empty() || host[0] != '/') return "";
  std::string head = host;
  std::vector<std::string> tail;
  for (;;) {
    while (head.size() > 1 && head.back() == '/') head.pop_back();
    char resolved[PATH_MAX];
    bool ok, exists;
    {
      HostWait wait;
      ok = realpath(head.c_str(), resolved) != nullptr;
      struct stat st;
      exists = !ok && lstat(head.c_str(), &st) == 0;
    }
    if (ok) {
      std::string out = resolved;
      for (size_t i = tail.size(); i > 0; i--) {
        if (out.back() != '/') out += '/';
        out += tail[i - 1];
      }
      return out;
    }
    if (exists || head == "/") return "";
    size_t slash = head.rfind('/');
    std::string last = head.substr(slash + 1);
    if (last == "." || last == "..") return "";
    if (!last.empty()) tail.push_back(last);
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
}

bool Inside(const std::string &file, const std::string &dir) {
  return !dir.empty() && file.size() > dir.size() && file.compare(0, dir.size(), dir) == 0 &&
         (dir.back() == '/' || file[dir.size()] == '/');
}

std::string MakePrivateDirectory(const char *prefix) {
  const char *tmp = std::getenv("TMPDIR");
  std::string base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  unsigned seed = static_cast<unsigned>(getpid()) * 2654435761u ^ static_cast<unsigned>(reinterpret_cast<uintptr_t>(&seed)) ^
                  static_cast<unsigned>(now.tv_nsec) ^ static_cast<unsigned>(now.tv_sec);
  for (int attempt = 0; attempt < 100; attempt++) {
    std::string d = base + "/" + prefix;
    for (int i = 0; i < 10; i++) {
      seed = seed * 1103515245u + 12345u;
      d += kDigits[(seed >> 16) % 36];
    }
    int r, err;
    {
      HostWait wait;
      r = mkdir(d.c_str(), 0700);
      err = errno;
    }
    if (r == 0) return d;
    if (err != EEXIST) break;
  }
  return "";
}

void RemoveFlatTree(const std::string &d) {
  HostWait wait;
  if (DIR *dir = opendir(d.c_str())) {
    while (struct dirent *e = readdir(dir)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      std::string f = d + "/" + n;
      if (unlink(f.c_str()) != 0 && errno == EISDIR) rmdir(f.c_str());
    }
    closedir(dir);
  }
  rmdir(d.c_str());
}

}  // namespace HostFiles
