// Temporary directories and files for tests and benchmarks, made under
// $TMPDIR (or /tmp) and always removed again:
//   TestTemp::Dir d("ps2filter");        a fresh directory, removed with d
//   TestTemp::File f("krtvd", ".ps");    a fresh file (open on f.fd()), removed with f
//   TestTemp::ProcessDir("fonttest")     a fresh directory kept until the
//                                        test program ends (for roots that
//                                        outlive one test: font caches,
//                                        per-process fixtures)
//   TestTemp::RemoveAtExit(path)         the same for a path made elsewhere
// What is kept until the end is removed by RemoveProcessTemps: the test mains
// call it when the tests have run (their processes may end by _exit, which
// skips atexit and static destructors), and an atexit handler calls it for
// every other main. Only the process that made an entry removes it, so a
// forked child that exits leaves its parent's directories alone.
// Removal walks the tree itself (nftw, remove); no shell is involved.
#pragma once

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

namespace TestTemp {

// The directory temporaries go in: $TMPDIR when it is an absolute path, else /tmp.
inline std::string Base() {
  const char *t = std::getenv("TMPDIR");
  return t != nullptr && t[0] == '/' ? std::string(t) : std::string("/tmp");
}

inline int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) {
  std::remove(path);
  return 0;
}

// Gives the owner access to every directory below (a test may have taken it
// away), so that the removal can read and empty them.
inline int OpenUpEntry(const char *path, const struct stat *st, int type, struct FTW *);
inline void OpenUp(const std::string &path) { nftw(path.c_str(), &OpenUpEntry, 16, FTW_PHYS); }
inline int OpenUpEntry(const char *path, const struct stat *st, int type, struct FTW *) {
  if (type == FTW_D && (st->st_mode & S_IRWXU) != S_IRWXU) chmod(path, (st->st_mode & 07777) | S_IRWXU);
  if (type == FTW_DNR) {
    chmod(path, (st->st_mode & 07777) | S_IRWXU);
    OpenUp(path);
  }
  return 0;
}

// Removes path and, for a directory, everything below it; symbolic links are
// removed, not followed. A missing path is no error.
inline void RemoveTree(const std::string &path) {
  if (path.empty()) return;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    std::remove(path.c_str());
    return;
  }
  OpenUp(path);
  nftw(path.c_str(), &RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// A fresh directory Base()/<prefix>XXXXXX; empty when it could not be made.
// With lower, the whole path is in lower case (for file systems and tests that
// fold names): the six letters are drawn from a-z, and /tmp stands for a
// $TMPDIR that has capitals.
inline std::string MakeDir(const char *prefix, bool lower = false) {
  if (!lower) {
    std::string t = Base() + "/" + prefix + "XXXXXX";
    if (mkdtemp(t.data()) == nullptr) return "";
    return t;
  }
  std::string base = Base();
  for (char c : base)
    if (c >= 'A' && c <= 'Z') base = "/tmp";
  std::string p = prefix;
  for (char &c : p)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  static std::atomic<unsigned> counter{0};
  unsigned seed = unsigned(getpid()) * 2654435761u ^ unsigned(time(nullptr)) ^ (counter++ * 40503u);
  for (int attempt = 0; attempt < 1000; attempt++) {
    std::string t = base + "/" + p;
    for (int i = 0; i < 6; i++) {
      seed = seed * 1103515245u + 12345u;
      t += char('a' + (seed >> 16) % 26);
    }
    if (mkdir(t.c_str(), 0700) == 0) return t;
    if (errno != EEXIST) return "";
  }
  return "";
}

// The paths removed at the end of the program: a list that only grows, pushed
// without a lock (tests add to it from any thread).
struct Entry {
  Entry *next;
  pid_t owner;
  std::string path;
};
inline std::atomic<Entry *> processList{nullptr};
inline std::atomic<bool> atExitSet{false};

inline void RemoveProcessTemps() {
  Entry *e = processList.exchange(nullptr);
  while (e != nullptr) {
    Entry *next = e->next;
    if (e->owner == getpid()) RemoveTree(e->path);
    delete e;
    e = next;
  }
}

inline void RemoveProcessTempsAtExit() { RemoveProcessTemps(); }

inline void RemoveAtExit(const std::string &path) {
  if (path.empty()) return;
  if (!atExitSet.exchange(true)) std::atexit(&RemoveProcessTempsAtExit);
  Entry *e = new Entry{nullptr, getpid(), path};
  e->next = processList.load();
  while (!processList.compare_exchange_weak(e->next, e)) {
  }
}

// A fresh directory kept until the program ends; empty when it could not be made.
inline std::string ProcessDir(const char *prefix, bool lower = false) {
  std::string d = MakeDir(prefix, lower);
  RemoveAtExit(d);
  return d;
}

// Owns a fresh directory and removes it, with its contents, when it goes.
class Dir {
 public:
  explicit Dir(const char *prefix, bool lower = false) : path_(MakeDir(prefix, lower)) {}
  Dir(Dir &&o) noexcept : path_(std::exchange(o.path_, std::string())) {}
  Dir &operator=(Dir &&o) noexcept {
    if (this != &o) {
      RemoveTree(path_);
      path_ = std::exchange(o.path_, std::string());
    }
    return *this;
  }
  Dir(const Dir &) = delete;
  Dir &operator=(const Dir &) = delete;
  ~Dir() { RemoveTree(path_); }

  bool ok() const { return !path_.empty(); }
  const std::string &path() const { return path_; }
  const char *c_str() const { return path_.c_str(); }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Owns a fresh file Base()/<prefix>XXXXXX<suffix>, open for reading and
// writing on fd() until Close(); the file is removed when the owner goes.
class File {
 public:
  explicit File(const char *prefix, const char *suffix = "") {
    std::string t = Base() + "/" + prefix + "XXXXXX" + suffix;
    fd_ = mkstemps(t.data(), int(std::strlen(suffix)));
    if (fd_ >= 0) path_ = t;
  }
  File(const File &) = delete;
  File &operator=(const File &) = delete;
  ~File() {
    Close();
    if (!path_.empty()) std::remove(path_.c_str());
  }

  bool ok() const { return !path_.empty(); }
  int fd() const { return fd_; }
  // Hands the descriptor over (to fdopen, say): the owner no longer closes it.
  int ReleaseFd() { return std::exchange(fd_, -1); }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  const std::string &path() const { return path_; }
  const char *c_str() const { return path_.c_str(); }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace TestTemp
