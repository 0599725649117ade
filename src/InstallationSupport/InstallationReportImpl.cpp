// The text of installation problems.

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "InstallationState.h"

namespace {

struct Out {
  InstallationReport::Sink sink;
  void *datum;
  void Put(const char *s) const {
    if (s) sink(datum, s, std::strlen(s));
  }
  void PutCard(CARD v) const {
    char b[16];
    std::snprintf(b, sizeof b, "%u", v);
    Put(b);
  }
};

const char *ProgramName(WORD p) {
  if (p == 0) return nullptr;
  return InstallationScopes::QualifiedName({ZM_OBJ_PROGRAM, reinterpret_cast<ZM_ProgramRep *>(p)});
}

void WriteStdout(void *, const char *bytes, size_t n) {
  while (n > 0) {
    ssize_t k = ::write(1, bytes, n);
    if (k <= 0) return;
    bytes += k;
    n -= (size_t)k;
  }
}

InstallationReport::Sink problemSink = nullptr;
void *problemDatum = nullptr;

}  // namespace

void InstallationReport::PutProblems(Sink sink, void *datum, const ZM_Problem *list) {
  Out o{sink, datum};
  const ZM_Problem *prev = nullptr;
  for (const ZM_Problem *p = list; p != nullptr; prev = p, p = p->next) {
    bool header = prev == nullptr || prev->interface != p->interface || prev->slot != p->slot;
    const char *iname = p->interface ? p->interface->name : "";
    switch (p->kind) {
      case ZM_PROBLEM_UNBOUND_IMPORT:
      case ZM_PROBLEM_MULTIPLE_EXPORTS:
      case ZM_PROBLEM_REEXPORT:
        if (header) {
          o.Put(p->kind == ZM_PROBLEM_UNBOUND_IMPORT    ? "\n   Unbound imports from "
                : p->kind == ZM_PROBLEM_MULTIPLE_EXPORTS ? "\n   Multiple exports: "
                                                         : "\n   Re-export: ");
          o.Put(iname);
          o.Put("[");
          o.PutCard(p->slot);
          o.Put(p->kind == ZM_PROBLEM_UNBOUND_IMPORT ? "]; importer(s):" : "] exported from");
        }
        o.Put("\n      ");
        o.Put(ProgramName(p->a));
        break;
      case ZM_PROBLEM_VERSION_MISMATCH:
        o.Put("\n   Interface version mismatch:  ");
        o.Put(iname);
        break;
      case ZM_PROBLEM_TYPE_CLASH:
        o.Put("\n   Type clash exporting ");
        o.Put(reinterpret_cast<const char *>(p->a));
        o.Put(" from ");
        o.Put(ProgramName(p->b));
        o.Put(" (already exported by ");
        o.Put(ProgramName(p->c));
        o.Put(").");
        break;
      default:
        break;
    }
  }
}

void InstallationSupportPrivate::SetProblemSink(InstallationReport::Sink out, void *datum) {
  problemSink = out;
  problemDatum = datum;
}

void InstallationSupportPrivate::DefaultProblemPrinter(const ZM_Problem *list) {
  if (list == nullptr) return;
  InstallationReport::Sink sink = problemSink ? problemSink : &WriteStdout;
  void *datum = problemSink ? problemDatum : nullptr;
  sink(datum, "Problems during installation:\n", 30);
  InstallationReport::PutProblems(sink, datum, list);
  sink(datum, "\n", 1);
}
