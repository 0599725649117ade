// The TMB nub: the decomposer TMB, the concatenated input stream class and
// the command TMB.defaults.
#include "TMBNub.h"

#include "CommanderOps.h"
#include "PFS.h"
#include "ZMInterfaces.h"

namespace TMBNub {

namespace {

using DecomposerRegistry::Decomposer;
using DecomposerRegistry::DecomposerInstance;
using DecomposerRegistry::DecomposerJob;
using DecomposerRegistry::PageStatus;
using Rope::ROPE;

// Joins up to four input streams into one and uses such a stream to run PS over an initialisation
// file followed by the document. TMBOpen finds the file through GetInitName, puts the joined
// stream into the job and opens the inner instance, to which TMBPage and TMBClose pass their
// calls. The Cat procedures share a CatData record, whose current part moves on as parts run out
// and is chosen anew by CatSetIndex. The directory and the procedure records sit in one Settings
// object that Start makes, so Start has to run before a stream or an instance is created.
ROPE R(const char *s) { return Rope::FromCString(s); }
Atom::ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }

// ---- the concatenated stream ----
constexpr INT kParts = 4;
// Parts 0 to last are in use, and current is one of them. Part i covers lengths[i] bytes from
// starts[i]; both are measured once, when the stream is created.
struct CatData {
  IO::STREAM streams[kParts];
  INT starts[kParts];
  INT lengths[kParts];
  INT current;
  INT last;
  static constexpr const char *kTypeString = "TMBNub.CatData";
};

struct Settings {
  ROPE directory;
  Atom::ATOM psKey;
  IO::StreamProcs catProcs;
  DecomposerRegistry::DecomposerInstanceProcs instanceProcs;
  static constexpr const char *kTypeString = "TMBNub.Settings";
};
Settings *settings = nullptr;

CatData *Data(IO::STREAM self) {
  if (self == nullptr || !ZM::IsType<CatData>(self->streamData))
    IO::RaiseError(IO::Failure, self, R("not a concatenated stream"));
  return static_cast<CatData *>(self->streamData);
}

IO::STREAM Current(CatData *d) { return d->streams[d->current]; }

// Puts the next part at its recorded start, wherever it was left before. Callers test current
// against last first.
void NextStream(IO::STREAM self, CatData *d) {
  if (d->current >= d->last) IO::RaiseError(IO::Failure, self, R("no stream after the last"));
  d->current++;
  IO::SetIndex(Current(d), d->starts[d->current]);
}

// Passes over exhausted parts, never beyond the last.
void SkipExhausted(IO::STREAM self, CatData *d) {
  while (d->current < d->last && IO::EndOf(Current(d))) NextStream(self, d);
}

CHAR CatGetChar(IO::STREAM self) {
  CatData *d = Data(self);
  SkipExhausted(self, d);
  return IO::GetChar(Current(d));
}

// Fills the block across part borders. With parts of 10 and 20 bytes, index 8 and count 6, the
// first pass gives 2 bytes, NextStream follows, and the second pass gives 4.
INT CatGetBlock(IO::STREAM self, IO::REFTEXT block, INT start, INT count) {
  CatData *d = Data(self);
  INT total = 0;
  while (total < count) {
    INT asked = count - total;
    INT n = IO::GetBlock(Current(d), block, start + total, asked);
    total += n;
    if (total >= count) break;
    if (IO::EndOf(Current(d))) {
      if (d->current >= d->last) break;
      NextStream(self, d);
    } else if (n == 0) {
      // A part that gives nothing but is not at its end would keep this loop turning, so the short
      // count is returned.
      break;
    }
  }
  return total;
}

// The same walk as CatGetBlock over raw memory: the start moves on and the count shrinks by what
// was read, so the next part's bytes land right behind.
INT CatUnsafeGetBlock(IO::STREAM self, IO::UnsafeBlock block) {
  CatData *d = Data(self);
  INT total = 0;
  while (total < block.count) {
    INT n = IO::UnsafeGetBlock(Current(d), {block.base, block.startIndex + total, block.count - total});
    total += n;
    if (total >= block.count) break;
    if (IO::EndOf(Current(d))) {
      if (d->current >= d->last) break;
      NextStream(self, d);
    } else if (n == 0) {
      break;
    }
  }
  return total;
}

BOOL CatEndOf(IO::STREAM self) {
  CatData *d = Data(self);
  // Looks at the later parts without moving current, so asking changes no position; empty parts
  // count as ended.
  for (INT i = d->current; i <= d->last; i++)
    if (!IO::EndOf(d->streams[i])) return false;
  return true;
}

INT CatCharsAvail(IO::STREAM self, BOOL wait) {
  CatData *d = Data(self);
  // Otherwise an exhausted part would answer for the whole stream while the next one still has
  // characters.
  SkipExhausted(self, d);
  return IO::CharsAvail(Current(d), wait);
}

void CatBackup(IO::STREAM self, CHAR c) { IO::Backup(Current(Data(self)), c); }

void CatReset(IO::STREAM self) {
  CatData *d = Data(self);
  for (INT i = 0; i <= d->last; i++) {
    IO::Reset(d->streams[i]);
    IO::SetIndex(d->streams[i], d->starts[i]);
  }
}

// The parts are closed with the joined stream. The procedure record is swapped last, so later
// calls reach the closed-stream procedures and not the closed parts.
void CatClose(IO::STREAM self, BOOL) {
  CatData *d = Data(self);
  for (INT i = 0; i <= d->last; i++) IO::Close(d->streams[i], false);
  self->streamProcs = IOUtils::closedStreamProcs;
}

// Adds the lengths of the parts passed to the offset in the current one: lengths 10 and 20, with
// the second part 2 bytes past its start, give 12.
INT CatGetIndex(IO::STREAM self) {
  CatData *d = Data(self);
  INT index = 0;
  for (INT i = 0; i < d->current; i++) index += d->lengths[i];
  return index + IO::GetIndex(Current(d)) - d->starts[d->current];
}

void CatSetIndex(IO::STREAM self, INT index) {
  CatData *d = Data(self);
  if (index < 0) IO::RaiseError(IO::BadIndex, self);
  // CatEndOf also asks the parts behind the current one, so after a move backwards a part read to
  // its end earlier must not still stand there.
  for (INT i = 0; i <= d->last; i++) IO::SetIndex(d->streams[i], d->starts[i]);
  INT k = 0;
  // An index on a border goes to the later part, and empty parts are stepped over: lengths 0, 15,
  // 0, 2 and index 15 end in part 3 at offset 0. The last part takes any excess.
  while (index >= d->lengths[k] && k < d->last) {
    index -= d->lengths[k];
    k++;
  }
  d->current = k;
  IO::SetIndex(d->streams[k], d->starts[k] + index);
}

INT CatGetLength(IO::STREAM self) {
  CatData *d = Data(self);
  INT length = 0;
  for (INT i = 0; i <= d->last; i++) length += d->lengths[i];
  return length;
}

// ---- the decomposer ----
struct TMBData {
  DecomposerInstance inner;
  DecomposerJob job;
  Decomposer psDecomposer;
  static constexpr const char *kTypeString = "TMBNub.TMBData";
};

// Gives the first value of the attribute if it is a text. A missing job, procedure or value, or
// another kind of value, gives null.
ROPE FirstText(DecomposerJob job, const char *key) {
  if (job == nullptr || job->procs == nullptr || !job->procs->getAttr) return nullptr;
  DecomposerRegistry::ValSeq s = job->procs->getAttr(job, A(key));
  if (s == nullptr || s->count == 0 || s->elements[0] == nullptr ||
      s->elements[0]->tag != DecomposerRegistry::ValTag::text)
    return nullptr;
  return s->elements[0]->text;
}

void Feedback(DecomposerInstance inst, DecomposerJob job, CARD severity, ROPE message) {
  if (job != nullptr && job->procs != nullptr && job->procs->feedback)
    job->procs->feedback(inst, A("TMB"), severity, message);
}

// Takes the bare name, or the name followed by a slash, in either attribute and ignoring case:
// tmb/Invoice scores 0.97, TMBX scores 0.
REAL TMBGuess(Decomposer self, DecomposerJob job) {
  ROPE n = Atom::GetPName(self->name);
  ROPE pattern = Rope::Concat(n, R("/*"));
  for (const char *key : {"Disposition", "DocumentFormat"}) {
    ROPE v = FirstText(job, key);
    if (v != nullptr && (Rope::Equal(v, n, false) || Rope::Match(pattern, v, false))) return 0.97f;
  }
  return 0.0f;
}

// Each early return gives an instance without an inner one, for which TMBPage answers
// kNoMorePages.
DecomposerInstance TMBOpen(Decomposer self, DecomposerJob job) {
  DecomposerInstance inst = ZM::New<DecomposerRegistry::DecomposerInstanceRep>();
  inst->decomposer = self;
  inst->job = job;
  inst->pageCount = -1;
  inst->procs = settings->instanceProcs;
  TMBData *data = ZM::New<TMBData>();
  inst->data = data;
  if (job == nullptr || (job->flags & DecomposerRegistry::kJobPrepare) == 0) return inst;
  data->job = job;
  Decomposer ps = nullptr;
  Atom::ATOM psName = A("PS");
  for (List::LIST l = DecomposerRegistry::Enumerate(); l != nullptr && ps == nullptr; l = l->rest) {
    Decomposer d = static_cast<Decomposer>(l->first);
    if (d->name == psName) ps = d;
  }
  if (ps == nullptr) return inst;
  data->psDecomposer = ps;
  ROPE name = GetInitName(self->name, job);
  if (name == nullptr) name = R("DEFAULT");
  // Nothing is put between directory and name, so the directory must end in a slash, which
  // Defaults sees to: /usr/tmbc/mislib/ and letter give /usr/tmbc/mislib/letter.ini.
  ROPE file = IO::PutFR(R("%g%g.ini"), IO::rope(settings->directory), IO::rope(name));
  Feedback(inst, job, DecomposerRegistry::kNote, Rope::Concat(R("using init file "), file));
  IO::STREAM init = nullptr;
  // Only a PFS error becomes a null stream; other signals pass on to the caller.
  ZM::Catch([&] { init = PFS::StreamOpen(PFS::PathFromRope(file)); },
            [](const ZM::Raised &r) { return r.Is(PFS::Error) ? ZM::UnwindWith(1) : ZM::Reject(); });
  if (init == nullptr) {
    Feedback(inst, job, DecomposerRegistry::kError, Rope::Concat(R("Could not open init file named "), file));
    return inst;
  }
  // Has to come before PS is opened, since its open may already read the stream. The document
  // joins in at its present index.
  job->stream = CreateCatInputStream(init, job->stream);
  data->inner = ps->procs != nullptr && ps->procs->open ? ps->procs->open(ps, job) : nullptr;
  return inst;
}

PageStatus TMBPage(DecomposerInstance self, INT page, INT copy) {
  TMBData *data = self != nullptr && ZM::IsType<TMBData>(self->data) ? static_cast<TMBData *>(self->data) : nullptr;
  if (data == nullptr || data->inner == nullptr || data->inner->procs == nullptr || !data->inner->procs->page)
    return DecomposerRegistry::kNoMorePages;
  // Copied at each request, so that PS draws into the context the outer instance holds at that
  // moment.
  data->inner->context = self->context;
  return data->inner->procs->page(data->inner, page, copy);
}

void TMBClose(DecomposerInstance self) {
  if (self == nullptr || !ZM::IsType<TMBData>(self->data)) return;
  TMBData *data = static_cast<TMBData *>(self->data);
  DecomposerInstance inner = data->inner;
  // Cleared before the inner close, so a second TMBClose finds nothing to close.
  data->inner = nullptr;
  if (inner != nullptr && inner->procs != nullptr && inner->procs->close) inner->procs->close(inner);
}

void Nothing(DecomposerInstance) {}
DecomposerInstance NoClone(DecomposerInstance) { return nullptr; }
REF NoSpecial(DecomposerInstance, REF) { return nullptr; }
void NoClean(Decomposer) {}

// ---- TMB.defaults ----
Commander::CommandResult Defaults(Commander::CommanderHandle cmd) {
  CommanderOps::ParseListResult args = CommanderOps::ParseToList(cmd);
  // Changes gather in local copies and reach settings after the whole list is read, so a bad
  // argument leaves the old defaults in place.
  ROPE directory = settings->directory;
  Atom::ATOM key = settings->psKey;
  // Arguments come in pairs. The test for a missing value inside the loop also protects this
  // double step from a null rest.
  for (List::LIST l = args.list; l != nullptr; l = l->rest->rest) {
    ROPE sw = static_cast<ROPE>(l->first);
    if (l->rest == nullptr) return {Commander::Failure(), R("missing argument")};
    ROPE value = static_cast<ROPE>(l->rest->first);
    if (Rope::Equal(sw, R("-dir"), false)) {
      directory = value;
    } else if (Rope::Equal(sw, R("-pskey"), false)) {
      key = Atom::MakeAtom(value);
    } else {
      return {Commander::Failure(), R("invalid key")};
    }
  }
  INT n = Rope::Length(directory);
  if (n == 0 || Rope::Fetch(directory, n - 1) != '/') directory = Rope::Concat(directory, R("/"));
  // The line printed is itself a valid command, so running it again brings these values back.
  IO::PutRope(cmd->out, R("TMB.defaults"));
  IO::PutF(cmd->out, R(" -dir %g"), IO::rope(directory));
  IO::PutF(cmd->out, R(" -psKey %g"), IO::atom(key));
  IO::PutRope(cmd->out, R("\n"));
  settings->directory = directory;
  settings->psKey = key;
  return {};
}

void Start() {
  settings = ZM::New<Settings>();
  settings->directory = R("/usr/tmbc/mislib/");
  settings->psKey = A("PS2");
  IO::StreamProcsArgs a;
  a.variety = IO::StreamVariety::input;
  a.klass = A("Concatenated");
  a.getChar = &CatGetChar;
  a.getBlock = &CatGetBlock;
  a.unsafeGetBlock = &CatUnsafeGetBlock;
  a.endOf = &CatEndOf;
  a.charsAvail = &CatCharsAvail;
  a.backup = &CatBackup;
  a.reset = &CatReset;
  a.close = &CatClose;
  a.getIndex = &CatGetIndex;
  a.setIndex = &CatSetIndex;
  a.getLength = &CatGetLength;
  settings->catProcs = IO::CreateStreamProcs(a);
  auto *ip = ZM::New<DecomposerRegistry::DecomposerInstanceProcsRep>();
  ip->attributes = ZM::ProcOf<&Nothing>();
  ip->page = ZM::ProcOf<&TMBPage>();
  ip->close = ZM::ProcOf<&TMBClose>();
  ip->clone = ZM::ProcOf<&NoClone>();
  ip->special = ZM::ProcOf<&NoSpecial>();
  settings->instanceProcs = ip;
  auto *procs = ZM::New<DecomposerRegistry::DecomposerProcsRep>();
  procs->guess = ZM::ProcOf<&TMBGuess>();
  procs->open = ZM::ProcOf<&TMBOpen>();
  procs->clean = ZM::ProcOf<&NoClean>();
  auto *d = ZM::New<DecomposerRegistry::DecomposerRep>();
  d->name = A("TMB");
  d->description = R("Zenth Generic Format");
  d->procs = procs;
  DecomposerRegistry::Register(d);
  Commander::Register(R("TMB.defaults"), ZM::ProcOf<&Defaults>(),
                      R("Set TMBNub defaults\n-dir     directory for *.ini files\n-pskey   name of PS interpreter "
                        "(default PS)\n"),
                      nullptr, true);
}
ZM::LazyStart start{&Start};

}  // namespace

IO::STREAM CreateCatInputStream(IO::STREAM s1, IO::STREAM s2, IO::STREAM s3, IO::STREAM s4) {
  // The stream procedures exist only after Start, and a caller may arrive before the module has
  // been run.
  start.Ensure();
  if (s1 == nullptr) return IO::RIS(R(""));
  CatData *d = ZM::New<CatData>();
  IO::STREAM parts[kParts] = {s1, s2, s3, s4};
  INT last = 0;
  for (INT i = 0; i < kParts && parts[i] != nullptr; i++) {
    d->streams[i] = parts[i];
    // A document of 20 bytes standing at index 5 gets start 5 and length 15.
    d->starts[i] = IO::GetIndex(parts[i]);
    d->lengths[i] = IO::GetLength(parts[i]) - d->starts[i];
    last = i;
  }
  d->current = 0;
  d->last = last;
  return IO::CreateStream(settings->catProcs, d);
}

ROPE GetInitName(Atom::ATOM decomposerName, DecomposerJob job) {
  ROPE n = Atom::GetPName(decomposerName);
  INT len = Rope::Length(n);
  ROPE value = nullptr;
  // Disposition goes first, but a value without the decomposer's name in front is passed over: PS
  // there and TMBX as DocumentFormat give X.
  for (const char *key : {"Disposition", "DocumentFormat"}) {
    ROPE v = FirstText(job, key);
    if (v != nullptr && Rope::Length(v) >= len && Rope::Equal(Rope::Substr(v, 0, len), n, false)) {
      value = v;
      break;
    }
  }
  if (value == nullptr) return nullptr;
  IO::STREAM s = IO::ROS();
  for (INT i = len, end = Rope::Length(value); i < end; i++) {
    unsigned char c = static_cast<unsigned char>(Rope::Fetch(value, i));
    if (c == '!') break;
    // Each of these characters drops what was gathered, so the name is what follows the last of
    // them before an exclamation mark. In TMB/a b>c!d, a and b are gathered without the blank, >
    // drops them, and c remains.
    if (c == ')' || c == '/' || c == '>' || c == '\\' || c == ']') {
      s = IO::ROS();
    } else if (c > ' ' && c < 127) {
      IO::PutChar(s, CHAR(c));
    }
  }
  ROPE name = IO::RopeFromROS(s);
  // TMB or TMB/forms/ leaves nothing, and TMBOpen then uses DEFAULT.
  return Rope::IsEmpty(name) ? nullptr : name;
}

}  // namespace TMBNub

extern "C" void ZM_install_TMBNub() { ZM::DeclareProgram("TMBNub", {"TMBNub"}); }
extern "C" void ZM_run_TMBNub() { TMBNub::start.Ensure(); }
