// Read access to a whole file as one block of memory, mapped on first use
// and kept until a flush or the handle's finalization.
//
//     FileMapper::Handle h = FileMapper::CreateHandle(Rope::FromCString("/x/y.cid"), false);
//     FileMapper::WithHandle(h, [&] {
//       FileMapper::Span s = FileMapper::SpanOf(h);   // empty when the file could not be mapped
//       if (s.Has(offset, 4)) use(s.base + offset);
//     });
//
// The file is opened, measured on that descriptor and mapped read-only
// (private); a missing, unreadable or empty file leaves the handle unmapped
// without an error.  The mapping is taken as the file was when mapped: a file
// that shrinks while mapped is outside what this package guards (reading the
// lost pages faults as it would for any mapping).
#pragma once

#include <cstdint>

#include "Morva.h"
#include "Rope.h"
#include "ZMMonitor.h"

namespace FileMapper {

// The handle is its own monitor.  Clients read base and length between
// Enter and Exit; only this module writes the record.
struct HandleRep {
  ZM::MonitorLock lock;
  ROPE name;  // may be NIL: nothing is ever mapped
  BOOL writable;
  INT useCount;        // Enter calls not yet matched by Exit while mapped
  const uint8_t *base; // NIL when not mapped
  CARD length;         // the file's size at mapping time
  static constexpr const char *kTypeString = "FileMapper.HandleRep";
};
using Handle = HandleRep *;

// The bytes of a mapping, read only through bounds-checked offsets.
struct Span {
  const uint8_t *base;
  CARD length;
  // n bytes from offset lie inside the mapping (false for an empty span).
  bool Has(int64_t offset, int64_t n) const {
    return base != nullptr && offset >= 0 && n >= 0 && offset <= static_cast<int64_t>(length) &&
           n <= static_cast<int64_t>(length) - offset;
  }
  // The n-byte big-endian number at offset (n 0..4), or -1 outside.
  int64_t BigEndian(int64_t offset, INT n) const {
    if (n < 0 || n > 4 || !Has(offset, n)) return -1;
    int64_t v = 0;
    for (INT i = 0; i < n; i++) v = (v << 8) | base[offset + i];
    return v;
  }
};

// A new unmapped handle, under finalization; nothing is opened yet.
Handle CreateHandle(ROPE name, BOOL writable);
// Maps the file when it is not mapped, and counts one more user when it is.
void Enter(Handle h);
// One use fewer (never below 0); the mapping stays.
void Exit(Handle h);
// Unmaps when nobody is inside; otherwise nothing.
void Flush(Handle h);
// The handle's current mapping (empty when unmapped).
Span SpanOf(Handle h);

// Enter, the action, Exit (also when the action is left by an unwinding).
template <class F>
void WithHandle(Handle h, F &&action) {
  Enter(h);
  ZM::Cleanup exit([h] { Exit(h); });
  action();
}

}  // namespace FileMapper

extern "C" void ZM_install_FileMapperImpl();
extern "C" void ZM_run_FileMapperImpl();
