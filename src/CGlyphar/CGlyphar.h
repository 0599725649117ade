// The scaler's door to the module world.  Every call into the scaler core
// goes through here, under one monitor: the core keeps process-wide state and
// is not reentrant.  The core's memory comes from Alloc and Free (zeroed,
// marked and counted blocks that live until freed), and WithFirewallMemory
// lends zeroed scratch memory that core code may write into.
//
//     CGlyphar::FontResult r = CGlyphar::CreateFont(&spec);      // r.err < 0: the core refused
//     INT err = CGlyphar::InitRasterize(r.font, &m, &params, ctx, 0);
//     INT bytes = CGlyphar::GetRasterSize(ctx, code);
//
// Code already running inside a core call (an outline sink) uses
// InternalGetMask, which takes no lock.
#pragma once

#include "Atom.h"
#include "GQCore.h"
#include "Morva.h"
#include "Rope.h"
#include "RuntimeError.h"

namespace CGlyphar {

using Font = GQ::Font *;
using Context = GQ::Context *;

// Raised when the host mathematics library reports an error inside a core call.
inline ZM::Error Error{"CGlyphar.Error"};

// The allocation statistics, in the order the statistics command prints them.
struct Stats {
  CARD numReq, bytesReq, numFre, bytesFre, maxSize, hwm, badFre;
};

// A sink record starts with its procedure; the record is the procedure's data.
struct OutlineSinkRep {
  GQ::ElementSink proc;
};
struct HintsSinkRep {
  GQ::HintsSink proc;
};

struct FontResult {
  Font font;
  INT err;
};
struct CharsResult {
  CARD *chars;  // a collected sequence of `count` codes; NIL on error
  INT count;
  INT err;
};
struct PropsResult {
  CARD counts;  // (A << 8) | B
  GQ::FontProps *props;
  INT err;
};
struct HintsResult {
  INT unitsPerEm;
  INT err;
};

FontResult CreateFont(GQ::FontSpec *spec);
INT GetMask(Font font, CARD c, OutlineSinkRep *sink);
INT InternalGetMask(Font font, CARD c, OutlineSinkRep *sink);
INT GetCharDesc(Font font, CARD c, GQ::CharDesc *out);
INT GetMetrics(Font font, CARD c, GQ::CharMetrics *out, INT metricSet);
CharsResult EnumerateChars(Font font);
struct NumPropsResult {
  CARD counts;
  INT err;
};
NumPropsResult GetNumFontProps(Font font);
PropsResult GetFontProps(Font font);
HintsResult GetFontHints(Font font, GQ::FontHints *out, INT size);
INT GetCharHints(Font font, CARD c, HintsSinkRep *sink);
INT InitRasterize(Font font, const GQ::Matrix *matrix, GQ::RasterParams *params, Context ctx,
                  INT metricSet);
INT GetRasterSize(Context ctx, CARD c);
// The one cached rasterize context of the process (any collected record the
// kinds keep); Obtain empties the slot.
REF ObtainRasterizeContext();
void ReleaseRasterizeContext(REF ctx);
INT Rasterize(Context ctx, GQ::RasterInfo *info, int64_t bytes);
// The atom of the first 100 characters of a NUL-terminated name.
Atom::ATOM AtomFromUnixString(const char *s);
// proc(address, bytes) receives zeroed memory valid until it returns.
void WithFirewallMemory(INT bytes, Rope::ProcRef<void(void *address, INT bytes)> proc);
// Scaler memory blocks (called from inside core calls: no lock taken).
void *Alloc(size_t bytes);
void Free(void *block);
INT MemObjectBytes(const void *block);

Stats GetStats();
// TRUE while a core call made through this interface runs.
BOOL InUse();

}  // namespace CGlyphar

extern "C" void ZM_install_CGlypharImpl();
extern "C" void ZM_run_CGlypharImpl();
// The host mathematics library's error hook.
extern "C" void SVID_libm_err();
