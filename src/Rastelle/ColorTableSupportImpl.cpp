// Colour tables: reading, scaling and composing the curves of a table set,
// the reader's cache, the split of end jumps into post tables.

#include "ColorTableSupport.h"

#include <cmath>

#include "Atom.h"
#include "Convert.h"
#include "PFS.h"
#include "PFSError.h"
#include "Real.h"
#include "SystemSwitch.h"
#include "ZMDeclare.h"

namespace ColorTableSupport {

namespace {

ROPE R(const char *s) { return Rope::FromCString(s); }

constexpr REAL kOneOver255 = 1.0f / 255.0f;
REAL *scaleTRC = nullptr;    // switch values, read at every load
REAL *scaleUCRBG = nullptr;

void Start() {
  ATOM group = Atom::MakeAtom(R("ColorTables"));
  scaleTRC = ZM::New<REAL>(1.0f);
  scaleUCRBG = ZM::New<REAL>(1.0f);
  SystemSwitch::Define(group, Atom::MakeAtom(R("scaleTRC")), scaleTRC, R("used to scale TRC data"));
  SystemSwitch::Define(group, Atom::MakeAtom(R("scaleUCRBG")), scaleUCRBG, R("used to scale UCR-BG data"));
}
ZM::LazyStart start{&Start};

BOOL Empty(ROPE r) { return r == nullptr || Rope::Length(r) == 0; }

// One name of a directory: no "/", not "." or "..".
BOOL OneName(ROPE r) {
  return !Empty(r) && Rope::Find(r, R("/")) < 0 && !Rope::Equal(r, R(".")) && !Rope::Equal(r, R(".."));
}

ROPE PathOf(ROPE dir, ROPE set, const char *file) {
  return IO::PutFR(R("%g/%g/%g"), IO::rope(dir), IO::rope(set), IO::rope(R(file)));
}

TimeStamp GetFileDate(ROPE path) {
  TimeStamp t = kNullTimeStamp;
  ZM::Catch(
      [&] {
        PFS::FileInfoRecord info = PFS::FileInfo(PFS::PathFromRope(path));
        t = {INT(info.uniqueID.egmt), info.uniqueID.refine[0]};
      },
      [&](const ZM::Raised &r) { return r.Is(PFS::Error) || r.Is(IO::Error) ? ZM::UnwindWith(0) : ZM::Reject(); });
  return t;
}

IO::STREAM OpenStream(ROPE path) {
  IO::STREAM s = nullptr;
  ZM::Catch([&] { s = PFS::StreamOpen(PFS::PathFromRope(path)); },
            [&](const ZM::Raised &r) { return r.Is(PFS::Error) || r.Is(IO::Error) ? ZM::UnwindWith(0) : ZM::Reject(); });
  return s;
}

REAL ScaleAndClip(REAL v) {
  if (v < 0.0f) return 0.0f;
  if (v > 255.0f) return 1.0f;
  return v * kOneOver255;
}
REAL Clip(REAL v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }

LookupTable Ramp() {
  REAL e[256];
  for (INT j = 0; j < 256; j++) e[j] = REAL(j) * kOneOver255;
  return ImagerDeviceColor::MakeLookupTable(256, e);
}

// 256 rows into tables first..last (stepping towards last); the stream is
// closed after the last row.
void ReadTab(IO::STREAM s, LookupTableArray a, INT first, INT last, BOOL complement) {
  const INT step = first < last ? 1 : -1;
  for (INT n = 0; n < 256; n++) {
    IO::SkipWhitespace(s, true);
    const INT entry = complement ? 255 - n : n;
    for (INT t = first;; t += step) {
      REAL v = IO::GetReal(s);
      if (complement) v = 255.0f - v;
      a->table[t]->entry[entry] = ScaleAndClip(v);
      if (t == last) break;
    }
  }
  IO::Close(s);
}

// dst := dst o src (a value passes through src, then through the old dst).
void ComposeTab(LookupTable dst, LookupTable src) {
  for (INT i = 0; i < 256; i++) src->entry[i] = ImagerDeviceColor::LookupReal(dst, src->entry[i]);
  for (INT i = 0; i < 256; i++) dst->entry[i] = src->entry[i];
}

void Compose(LookupTableArray t, LookupTableArray e) {
  for (INT i = 0; i < 4; i++) ComposeTab(t->table[i], e->table[i]);
}

void Scale(LookupTableArray t, INT from, INT to, REAL factor) {
  if (factor == 1.0f) return;
  for (INT i = from; i <= to; i++)
    for (INT j = 0; j < t->table[i]->n; j++) t->table[i]->entry[j] *= factor;
}

}  // namespace

LookupTableArray NewLookupTableArray() {
  LookupTableArray a = ZM::New<LookupTableArrayRep>();
  for (LookupTable &t : a->table) t = Ramp();
  return a;
}

LookupTableArray CopyLookupTableArray(LookupTableArray a) {
  if (a == nullptr) return nullptr;
  LookupTableArray c = ZM::New<LookupTableArrayRep>();
  for (INT i = 0; i < 6; i++)
    if (LookupTable t = a->table[i]) c->table[i] = ImagerDeviceColor::MakeLookupTable(t->n, t->entry);
  return c;
}

Reader NewReader() { return ZM::New<ReaderRep>(); }

void TryColorTable(Reader reader, ROPE name, ROPE user) {
  start.Ensure();
  if (Empty(name)) return;
  ROPE dir = Empty(reader->directory) ? R("/var/db/colortables") : reader->directory;
  ROPE path = PathOf(dir, name, "INFO");
  const BOOL nameOk = OneName(name);
  const TimeStamp date = nameOk ? GetFileDate(path) : kNullTimeStamp;
  if (Empty(user)) user = nullptr;
  TimeStamp userDate = kNullTimeStamp;
  if (user != nullptr && OneName(user)) userDate = GetFileDate(PathOf(dir, user, "INFO"));
  reader->status = 0;
  reader->message = nullptr;
  reader->messageFile = nullptr;
  if (reader->tables != nullptr && Rope::Equal(name, reader->tableName) && date == reader->infoDate &&
      Rope::Equal(user != nullptr ? user : R(""), reader->userTRCName != nullptr ? reader->userTRCName : R("")) &&
      userDate == reader->userTRCDate)
    return;
  reader->tables = nullptr;
  reader->infoDate = kNullTimeStamp;
  reader->userTRCDate = kNullTimeStamp;
  if (!nameOk) return;
  IO::STREAM info = OpenStream(path);
  if (info == nullptr) return;
  ROPE msg = nullptr;
  BOOL failed = false;
  ZM::Catch(
      [&] {
        ROPE text = IO::GetRope(info, 8192);
        IO::Close(info);
        path = PathOf(dir, name, "SYSTEMTRC");
        IO::STREAM s = OpenStream(path);
        if (s == nullptr) return;
        LookupTableArray t = NewLookupTableArray(), e = NewLookupTableArray();
        ReadTab(s, t, 0, 3, reader->complement);
        path = PathOf(dir, name, "UCR-BG");
        if ((s = OpenStream(path)) != nullptr) {
          msg = R("invalid UCR-BG");
          ReadTab(s, t, 5, 4, false);
        }
        Scale(t, 0, 3, *scaleTRC);
        Scale(t, 4, 5, *scaleUCRBG);
        path = PathOf(dir, name, "EMU");
        if ((s = OpenStream(path)) == nullptr) {
          reader->status = 1;
          msg = R("missing EMU");
          failed = true;
          return;
        }
        // A bad EMU file is reported as "invalid EMU", not under the message
        // of the file before it.
        msg = R("invalid EMU");
        ReadTab(s, e, 0, 3, reader->complement);
        Compose(t, e);
        if (user != nullptr) {
          msg = R("invalid user TRC");
          path = PathOf(dir, user, "USERTRC");
          s = OneName(user) ? OpenStream(path) : nullptr;
          if (s != nullptr) {
            ReadTab(s, e, 0, 3, reader->complement);
            Compose(t, e);
          } else {
            reader->status = 1;
            reader->message = R("requested user TRC not found, ignoring");
            reader->messageFile = path;
            user = nullptr;
            userDate = kNullTimeStamp;
          }
        }
        reader->tables = t;
        reader->info = text;
        reader->infoDate = date;
        reader->tableName = name;
        reader->userTRCName = user;
        reader->userTRCDate = userDate;
        reader->loadCount++;
      },
      [&](const ZM::Raised &r) {
        if (r.Is(IO::EndOfStream) || r.Is(IO::Error) || r.Is(Convert::Error)) {
          reader->status = 2;
          if (msg == nullptr) msg = R("invalid table");
          failed = true;
          return ZM::UnwindWith(0);
        }
        return ZM::Reject();
      });
  if (failed) {
    reader->message = msg;
    reader->messageFile = path;
  }
}

// When the system default neither loads nor says why, the requested set's
// report stands: it says why nothing was loaded.
void ReadColorTables(Reader reader) {
  TryColorTable(reader, reader->tableName, reader->userTRCName);
  if (reader->tables != nullptr) return;
  const INT status = reader->status;
  const ROPE message = reader->message, messageFile = reader->messageFile;
  TryColorTable(reader, R("SystemDefault"), reader->userTRCName);
  if (reader->tables == nullptr && reader->message == nullptr) {
    reader->status = status;
    reader->message = message;
    reader->messageFile = messageFile;
  }
}

void MakePostTables(Reader reader) {
  if (reader->tables == nullptr) return;
  LookupTableArray P = reader->tables;
  LookupTableArray post = nullptr;
  for (INT i = 0; i < 4; i++) {
    LookupTable c = P->table[i];
    if (c == nullptr || c->n <= 4) continue;
    const INT m = c->n - 1;
    const REAL startV = Clip(2.0f * c->entry[1] - c->entry[2]);
    const REAL endV = Clip(2.0f * c->entry[m - 1] - c->entry[m - 2]);
    const REAL e = 1.0f / REAL(m);
    if (!(std::fabs(startV - c->entry[0]) > e || std::fabs(endV - c->entry[m]) > e)) continue;
    REAL lo = 1.0f, hi = 0.0f;
    for (INT k = 0; k <= m; k++) {
      if (c->entry[k] < lo) lo = c->entry[k];
      if (c->entry[k] > hi) hi = c->entry[k];
    }
    if (post == nullptr) {
      post = NewLookupTableArray();
      reader->postTables = post;
      reader->unsplitTables = P;
      reader->tables = CopyLookupTableArray(P);
    }
    LookupTable copy = reader->tables->table[i];
    copy->entry[0] = startV;
    copy->entry[m] = endV;
    LookupTable pt = post->table[i];
    for (INT k = 0; k <= m && k < pt->n; k++) {
      const REAL u = pt->entry[k];
      if (startV < endV) {
        if (u <= startV) pt->entry[k] = lo;
        if (u >= endV) pt->entry[k] = hi;
      } else {
        if (u >= startV) pt->entry[k] = hi;
        if (u <= endV) pt->entry[k] = lo;
      }
    }
  }
}

void ShowPostTables(Reader reader, IO::STREAM out) {
  if (reader->tables == nullptr) return;
  auto line = [&](const char *heading, INT i, Rope::ProcRef<REAL(INT j)> value, INT n) {
    IO::PutF(out, R(heading), IO::int_(i));
    const INT c = n - 1;
    const INT at[7] = {0, 1, 2, c / 2, n - 3, n - 2, n - 1};
    for (INT k = 0; k < 7; k++) {
      if (k == 3 || k == 4) IO::PutRope(out, R(" ..."));
      IO::PutF(out, R(" %4.3f"), IO::real(value(at[k])));
    }
    IO::PutRope(out, R("\n"));
  };
  for (INT i = 0; i < 4; i++) {
    LookupTable t = reader->tables->table[i];
    if (t == nullptr) continue;
    const INT n = t->n, c = n - 1;
    if (reader->unsplitTables != nullptr && reader->unsplitTables->table[i] != nullptr) {
      LookupTable u = reader->unsplitTables->table[i];
      line("  %g old: ", i, [&](INT j) { return u->entry[j]; }, u->n);
    }
    line("  %g tab: ", i, [&](INT j) { return t->entry[j]; }, n);
    if (reader->postTables != nullptr && reader->postTables->table[i] != nullptr) {
      LookupTable p = reader->postTables->table[i];
      line("  %g post:", i, [&](INT j) { return p->entry[j]; }, p->n);
      line("  %g comp:", i,
           [&](INT j) {
             INT k = Real::Round(t->entry[j] * REAL(c));
             if (k < 0) k = 0;
             if (k > c) k = c;
             if (k >= p->n) k = p->n - 1;
             return p->entry[k];
           },
           n);
    }
  }
}

}  // namespace ColorTableSupport

extern "C" void ZM_install_ColorTableSupportImpl() {
  ZM::DeclareProgram("ColorTableSupportImpl", {"ColorTableSupport"});
}
extern "C" void ZM_run_ColorTableSupportImpl() { ColorTableSupport::start.Ensure(); }
