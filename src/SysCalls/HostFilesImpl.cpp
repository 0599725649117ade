// Host file names for the interpreters' confinement and private directories
// (interface HostFiles).  Every host call that may block (a network file
// system may hang) gives up the processor through HostWait.

#include "HostFiles.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "HostLib.h"
#include "Termination.h"
#include "ZMMonitor.h"

namespace HostFiles {

// Strips components off the end of head until realpath succeeds, then puts them back. For
// /tmp/a/b/c with only /tmp/a present, tail becomes {c, b} and the result is the resolved /tmp/a
// followed by /b/c.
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
      // lstat looks at the link itself, so a dangling link counts as existing although realpath
      // fails on it.
      exists = !ok && lstat(head.c_str(), &st) == 0;
    }
    if (ok) {
      std::string out = resolved;
      for (size_t i = tail.size(); i > 0; i--) {
        // When only the root exists, resolved is already "/"; a second slash would spoil the
        // prefix comparison in Inside.
        if (out.back() != '/') out += '/';
        out += tail[i - 1];
      }
      return out;
    }
    if (exists || head == "/") return "";
    size_t slash = head.rfind('/');
    std::string last = head.substr(slash + 1);
    // Appended as plain text, ".." would survive in the result and could lead out of the directory
    // that Inside compares against.
    if (last == "." || last == "..") return "";
    if (!last.empty()) tail.push_back(last);
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
}

// The character after the prefix must be a slash, so /tmp/ab is not inside /tmp/a. A dir that ends
// in a slash, such as "/", has matched it already.
bool Inside(const std::string &file, const std::string &dir) {
  return !dir.empty() && file.size() > dir.size() && file.compare(0, dir.size(), dir) == 0 &&
         (dir.back() == '/' || file[dir.size()] == '/');
}

bool SameDirectory(const std::string &a, const std::string &b) {
  if (a.empty() || b.empty()) return false;
  struct stat sa, sb;
  bool ok;
  {
    HostWait wait;
    ok = stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0;
  }
  // One S_ISDIR test is enough: an equal device and inode mean the same file.
  return ok && S_ISDIR(sa.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Walks the path one component at a time as the kernel would, replacing each link by its text.
// With /a/b a link to c/d, done stays /a and the walk goes on with c, then d.
std::string ForeignLink(const std::string &host) {
  // The components still to walk, the next one last; done is the walked
  // part, which never holds a link (a link's text replaces it).
  std::vector<std::string> rest;
  auto push = [&rest](const std::string &text) {
    std::vector<std::string> names;
    for (size_t at = 0; at <= text.size();) {
      size_t slash = text.find('/', at);
      if (slash == std::string::npos) slash = text.size();
      if (slash > at) names.push_back(text.substr(at, slash - at));
      at = slash + 1;
    }
    // Inserted in reverse, because the walk takes names from the back; a link's text thus comes
    // before whatever followed the link.
    rest.insert(rest.end(), names.rbegin(), names.rend());
  };
  std::string done = !host.empty() && host[0] == '/' ? "" : ".";
  push(host);
  const uid_t self = geteuid();
  HostWait wait;
  for (int links = 0; !rest.empty();) {
    std::string name = rest.back();
    rest.pop_back();
    if (name == ".") continue;
    std::string at = done + "/" + name;
    struct stat st;
    if (lstat(at.c_str(), &st) != 0) return "";  // missing: nothing further to follow
    if (!S_ISLNK(st.st_mode)) {
      // A component that is no directory but has more after it makes the open fail, so no later
      // link can be reached.
      if (!rest.empty() && !S_ISDIR(st.st_mode)) return "";
      done = at;
      continue;
    }
    // Ownership is checked before the link is read, so the text of a foreign link is never
    // followed.
    if (st.st_uid != self && st.st_uid != 0) return at;
    // Also ends the walk on links that form a loop.
    if (++links > 40) return "";
    char text[PATH_MAX];
    ssize_t n = readlink(at.c_str(), text, sizeof text);
    // A completely filled buffer may hold a truncated text, so it is not used.
    if (n <= 0 || size_t(n) >= sizeof text) return "";
    std::string target(text, size_t(n));
    // An absolute target restarts from the root; a relative one continues from the directory that
    // holds the link.
    if (target[0] == '/') done = "";
    push(target);
  }
  return "";
}

namespace {

std::string PrivateBase() {
  const char *tmp = std::getenv("TMPDIR");
  std::string base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base;
}

// The process id in a private directory's name after its prefix; 0 when the
// name is not one MakePrivateDirectory makes.
pid_t MakerOf(const std::string &name, const std::string &prefix) {
  if (name.compare(0, prefix.size(), prefix) != 0) return 0;
  size_t i = prefix.size(), digits = 0;
  long long pid = 0;
  // At most ten digits are read, which cannot overflow long long; the range test below then
  // rejects what does not fit a pid. With prefix "job", job123-abcdefghij gives 123.
  for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && digits < 10; i++, digits++)
    pid = pid * 10 + (name[i] - '0');
  if (digits == 0 || i >= name.size() || name[i] != '-' || name.size() - i - 1 != 10) return 0;
  return pid > 0 && pid <= INT32_MAX ? pid_t(pid) : 0;
}

}  // namespace

std::string MakePrivateDirectory(const char *prefix) {
  std::string base = PrivateBase();
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  unsigned seed = static_cast<unsigned>(getpid()) * 2654435761u ^ static_cast<unsigned>(reinterpret_cast<uintptr_t>(&seed)) ^
                  static_cast<unsigned>(now.tv_nsec) ^ static_cast<unsigned>(now.tv_sec);
  for (int attempt = 0; attempt < 100; attempt++) {
    std::string d = base + "/" + prefix + std::to_string(getpid()) + "-";
    for (int i = 0; i < 10; i++) {
      seed = seed * 1103515245u + 12345u;
      // Takes the higher bits of the generator, as its low bits repeat after short periods.
      d += kDigits[(seed >> 16) % 36];
    }
    int r, err;
    {
      HostWait wait;
      r = mkdir(d.c_str(), 0700);
      // Saved before the HostWait ends, since its destructor may change errno.
      err = errno;
    }
    if (r == 0) return d;
    // Only a taken name is worth another try; any other error would meet the next name too.
    if (err != EEXIST) break;
  }
  return "";
}

// Collects the names first and removes afterwards, so that the base directory does not change
// while readdir walks it. The count is of the directories handed to RemoveFlatTree, whose failures
// are not reported.
int RemoveLeftoverDirectories(const char *prefix) {
  const std::string base = PrivateBase(), start = prefix;
  std::vector<std::string> gone;
  {
    HostWait wait;
    DIR *dir = opendir(base.c_str());
    if (dir == nullptr) return 0;
    while (struct dirent *e = readdir(dir)) {
      const std::string name = e->d_name;
      const pid_t maker = MakerOf(name, start);
      // The caller's own directories are in use and must stay.
      if (maker == 0 || maker == getpid()) continue;
      struct stat st;
      const std::string d = base + "/" + name;
      if (lstat(d.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
          (st.st_mode & 07777) != 0700)
        continue;
      // A process that still runs (or one of another user, which EPERM
      // answers) keeps its directory.
      if (kill(maker, 0) == 0 || errno != ESRCH) continue;
      gone.push_back(d);
    }
    closedir(dir);
  }
  for (const std::string &d : gone) RemoveFlatTree(d);
  return int(gone.size());
}

void RemoveFlatTree(const std::string &d) {
  HostWait wait;
  if (DIR *dir = opendir(d.c_str())) {
    while (struct dirent *e = readdir(dir)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      std::string f = d + "/" + n;
      // unlink removes a link itself, not its target. A subdirectory goes only if it is empty; a
      // filled one stays, and then the final rmdir fails as well.
      if (unlink(f.c_str()) != 0 && errno == EISDIR) rmdir(f.c_str());
    }
    closedir(dir);
  }
  rmdir(d.c_str());
}

namespace {

// The job directories made and not yet removed.  Host paths only: no
// collected object lives in the list.
ZM::MonitorLock jobLock;
// Guarded by jobLock and null until the first job directory is made. Being on the heap, the list
// is not destroyed by static destructors at exit.
std::vector<std::string> *jobDirs = nullptr;

// Needs no null test on jobDirs: it is registered only once the list exists.
void RemoveJobDirectories(REF) {
  ZM::MonitorGuard g(jobLock);
  for (const std::string &d : *jobDirs) RemoveFlatTree(d);
  jobDirs->clear();
}

}  // namespace

std::string MakeJobDirectory(const char *prefix) {
  // Held from the mkdir to the push_back, so that a quit on another thread waits and then finds
  // the new directory in the list.
  ZM::MonitorGuard g(jobLock);
  std::string d = MakePrivateDirectory(prefix);
  if (d.empty()) return d;
  if (jobDirs == nullptr) {
    jobDirs = new std::vector<std::string>;
    // Runs only when the list is first made, so the callback is registered once however many jobs
    // follow.
    Termination::CallBeforeQuitWorld(&RemoveJobDirectories, nullptr);
  }
  jobDirs->push_back(d);
  return d;
}

void RemoveJobDirectory(const std::string &dir) {
  ZM::MonitorGuard g(jobLock);
  if (jobDirs != nullptr)
    for (size_t i = 0; i < jobDirs->size(); i++)
      if ((*jobDirs)[i] == dir) {
        jobDirs->erase(jobDirs->begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
  // Still under jobLock, so it cannot overlap the removal at quit. A directory that is not listed
  // is removed all the same.
  RemoveFlatTree(dir);
}

}  // namespace HostFiles
