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

// --- the load-state listing -------------------------------------------------------

namespace {

const char *SlotName(const ZM_InterfaceRecord *r, CARD slot, char *buf, size_t n) {
  if (r->slotTable != nullptr && (INT)slot < r->slotTable->count) {
    const ZM_SlotEntry &e = r->slotTable->entries[slot];
    if (e.pendingKind == ZM_PENDING_NONE && e.pending != nullptr) return static_cast<const char *>(e.pending);
  }
  std::snprintf(buf, n, "#%u", slot);
  return buf;
}

void PutProgram(const Out &o, const ZM_ProgramRep *p) {
  o.Put("  ");
  o.Put(p->name);
  o.Put(":");
  for (const ZM_DeclaredInterface *d = p->declared; d != nullptr; d = d->next) {
    o.Put(" ");
    o.Put(d->name);
  }
  // Record exports, oldest first, grouped by record: Name[Slot Slot].
  size_t k = 0;
  for (const ZM_ExportCell *c = p->exports; c != nullptr; c = c->next) k++;
  if (k == 0) return;
  const ZM_ExportCell **v = static_cast<const ZM_ExportCell **>(ZM_NewObject(sizeof(void *) * k, 0));
  size_t i = k;
  for (const ZM_ExportCell *c = p->exports; c != nullptr; c = c->next) v[--i] = c;
  for (size_t a = 0; a < k; a++) {
    if (v[a] == nullptr) continue;
    const ZM_InterfaceRecord *r = v[a]->record;
    o.Put(" ");
    o.Put(r->name);
    o.Put("[");
    bool first = true;
    for (size_t b = a; b < k; b++) {
      if (v[b] == nullptr || v[b]->record != r) continue;
      char buf[16];
      if (!first) o.Put(" ");
      o.Put(SlotName(r, v[b]->slot, buf, sizeof buf));
      first = false;
      v[b] = nullptr;
    }
    o.Put("]");
  }
}

}  // namespace

void InstallationReport::PutLoadState(Sink sink, void *datum) {
  Out o{sink, datum};
  VaskLoadState::ProgramCell *programs;
  InstallationState::PackageCell *packages;
  {
    InstallationState::State &s = InstallationState::S();
    ZM::MonitorGuard g(s.monitor);
    programs = s.allPrograms;
    packages = s.packages;
  }
  // Both lists oldest first.
  size_t k = 0, np = 0;
  for (auto *c = programs; c != nullptr; c = c->next) k++;
  for (auto *c = packages; c != nullptr; c = c->next) np++;
  auto **v = static_cast<ZM_ProgramRep **>(ZM_NewObject(sizeof(void *) * (k + 1), 0));
  auto **pk = static_cast<const char **>(ZM_NewObject(sizeof(void *) * (np + 1), 0));
  size_t i = k;
  for (auto *c = programs; c != nullptr; c = c->next) v[--i] = c->program;
  i = np;
  for (auto *c = packages; c != nullptr; c = c->next) pk[--i] = c->name;
  // Package names are shared by the programs that name them (one copy each).
  for (size_t a = 0; a <= np; a++) {
    const char *pkg = a < np ? pk[a] : nullptr;
    bool header = false;
    for (size_t b = 0; b < k; b++) {
      if (v[b] == nullptr || v[b]->package != pkg) continue;
      if (!header) {
        o.Put(pkg != nullptr ? "Package " : "Package (none)");
        o.Put(pkg);
        o.Put("\n");
        header = true;
      }
      PutProgram(o, v[b]);
      o.Put("\n");
      v[b] = nullptr;
    }
    if (!header && pkg != nullptr) {
      o.Put("Package ");
      o.Put(pkg);
      o.Put("\n");
    }
  }
}

extern "C" void ZM_install_InstallationReportImpl() {
  ZM::DeclareProgram("InstallationReportImpl", {"InstallationReport", "InstallationSupportPrivate"});
}
