// The page writers' class records and their registry by name.

#include "RastellePageWriter.h"

#include <cstring>

#include "List.h"
#include "ZMMonitor.h"

namespace RastelleMain {

namespace {

ROPE NoOpen(const WriterJobRep &, OutputsRep &, const PageGeometry &) { return nullptr; }
// Raises instead of returning a message, so a record made without a page slot cannot pass for one
// that wrote its pages.
ROPE NoPage(const WriterJobRep &, OutputsRep &, const WriterPage &) {
  ZM::Raise(PageWriterError, "a page writer without a page slot");
}
ROPE NoClose(const WriterJobRep &, OutputsRep &, WriterEnd) { return nullptr; }
ROPE AllFit(const WriterJobRep &, OutputsRep &, const WriterPage &) { return nullptr; }

// Held wherever registry is read or changed below, since the list is altered in place.
ZM::MonitorLock registryLock;
List::LIST registry = nullptr;  // LIST OF PageWriter, in registration order

}  // namespace

ImagerPixel::PixelMap CMYKOrder(const WriterPage &page) {
  ImagerPixel::PixelMap pm = page.map;
  if (RastelleUtils::ColorKindOf(page.format) != RastelleUtils::kCMYK || pm->samplesPerPixel != 4) return pm;
  const INT *k = page.cmykLayer;
  if (k[0] == 0 && k[1] == 1 && k[2] == 2 && k[3] == 3) return pm;
  // With black kept first, cmykLayer {1, 2, 3, 0} gives layers 1, 2, 3 and then 0. The new map is
  // built on the page's own sample maps.
  return ImagerPixel::MakePixelMap(pm->layers[k[0]], pm->layers[k[1]], pm->layers[k[2]], pm->layers[k[3]]);
}

void WarnNotWritten(IO::STREAM out, const char *output, ROPE file, const char *why, ROPE what) {
  IO::PutF(out, Rope::FromCString("** Warning, the %g output %g is not written: "), IO::rope(Rope::FromCString(output)),
           IO::rope(file));
  // The reason is itself the format here, so a percent sign in it is read as a directive; output
  // and file went in as arguments above.
  IO::PutF(out, Rope::Concat(Rope::FromCString(why), Rope::FromCString("\n")),
           what != nullptr ? IO::rope(what) : IO::Value{});
}

void WarnNotWritten(IO::STREAM out, const char *output, ROPE file, const char *why, const char *what) {
  WarnNotWritten(out, output, file, why, what != nullptr ? Rope::FromCString(what) : nullptr);
}

// wants and drop stay NIL when not given, so a caller has to test those two first; the other four
// slots can be called at once.
PageWriter CreatePageWriter(const PageWriterClassRep &slots) {
  PageWriter w = ZM::New<PageWriterClassRep>(slots);
  if (w->open == nullptr) w->open = &NoOpen;
  if (w->page == nullptr) w->page = &NoPage;
  if (w->close == nullptr) w->close = &NoClose;
  if (w->fits == nullptr) w->fits = &AllFit;
  return w;
}

void RegisterPageWriter(PageWriter w) {
  ZM::MonitorGuard g(registryLock);
  // end points at the link, not the cell, so one loop serves replacing, appending and the empty
  // list. Names are compared with strcmp, so w->name must be set.
  List::LIST *end = &registry;
  for (; *end != nullptr; end = &(*end)->rest)
    if (std::strcmp(static_cast<PageWriter>((*end)->first)->name, w->name) == 0) {
      (*end)->first = w;
      return;
    }
  *end = List::Cons(w, nullptr);
}

// The cells are new but the records are shared: a caller can walk the result without the lock, and
// later registrations do not alter it.
List::LIST PageWriters() {
  ZM::MonitorGuard g(registryLock);
  List::LIST copy = nullptr, *end = &copy;
  for (List::LIST l = registry; l != nullptr; l = l->rest, end = &(*end)->rest) *end = List::Cons(l->first, nullptr);
  return copy;
}

PageWriter LookupPageWriter(const char *name) {
  {
    ZM::MonitorGuard g(registryLock);
    for (List::LIST l = registry; l != nullptr; l = l->rest) {
      auto *w = static_cast<PageWriter>(l->first);
      if (std::strcmp(w->name, name) == 0) return w;
    }
  }
  ZM::Raise(PageWriterError, name);  // raised outside the monitor
}

}  // namespace RastelleMain
