// The remote command shell: listeners whose connections each run a
// commander of their own after a password check, and the client that
// relays a local command's streams to such a listener.
//
// A listener runs any command for whoever is admitted, so: it binds the
// loopback address unless its argument names an address (address:port);
// it is not opened, and connections are not admitted, while no password is
// set; the password is compared in constant time and a wrong one is
// answered after a pause by closing the connection: the pause falls on the
// failing connection alone (1 s, doubling with each failure in a row up to
// 30 s), which holds its place meanwhile, so that a right password on
// another connection is answered at once and guessing costs a place a
// second.  At most 16 connections of a listener are served at once.  One
// more that comes when all are taken ends the oldest that is still in its
// password dialogue and past its grace (10 s from its arrival, time for a
// person to type; 1 s after a wrong password), so that peers that never
// send one lock nobody out while a flood of newcomers cannot end a login
// being typed.  When every dialogue is within its grace, the newcomer waits
// for its password in one of 16 spare places instead, where the oldest
// dialogue past its grace gives way in the same way; when those are all
// taken by connections that cannot be ended, or all 16 places are
// sessions, the newcomer is closed.  One peer address holds at most 4
// dialogues: its next newcomer ends that peer's own oldest dialogue past
// its grace, or is closed when there is none, so that a flood from one
// address ends no login from another.  Reaching it from another host goes
// through an ssh port forwarding to the loopback port; a listener bound to
// every address says so.  The client relays nothing before the listener
// admits it: a refused login fails its line, and a password it was not given
// is asked for only at a terminal.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "Atom.h"
#include "BootTime.h"
#include "Commander.h"
#include "CommanderBackdoor.h"
#include "CommanderOps.h"
#include "Convert.h"
#include "EnvironmentVariables.h"
#include "IO.h"
#include "NetworkName.h"
#include "NetworkStream.h"
#include "Process.h"
#include "ProcessProps.h"
#include "PXIO.h"
#include "Termination.h"
#include "WebRegistry.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace NetCommander {

namespace {

namespace NS = NetworkStream;
using Atom::ATOM;
using Commander::CommanderHandle;
using Commander::CommandResult;
using IO::STREAM;

ROPE R(const char *s) { return Rope::FromCString(s); }
ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }

// What a listener writes first: its password request, or, while no password
// is set, this line before it closes the connection.
constexpr char kPasswordRequest[] = "Password:";
constexpr char kNoPasswordSet[] = "No password is set for this listener; connection closed\n";

constexpr INT kMaxConnections = 16;
constexpr INT kSpareConnections = 16;  // dialogues beyond them while every one is within its grace
constexpr INT kGraceMs = 10000;        // a dialogue is not ended for a newcomer before
constexpr INT kDialoguesPerPeer = 4;   // dialogues at once from one peer address
constexpr INT kPasswordWaitMs = 60000;  // for the password line
constexpr INT kRefusalPauseMs = 1000;
constexpr INT kMaxRefusalPauseMs = 30000;
constexpr INT kMaxPasswordLine = 4096;
constexpr INT kPasswordPollMs = 200;  // how soon a connection waiting for its password sees it is ended
constexpr INT kHangUpPollMs = 250;    // how soon a command sees that its peer hung up
constexpr INT kAheadChunk = 16384;          // input a session's watcher takes in, by pieces of
constexpr INT kMaxTypedAhead = 1 << 20;     // and at most (the peer then waits until the session reads)
constexpr INT kGreetingWaitMs = 60000;  // the client's wait for a server's first words, without a password

// A connection of a listener, from its admission to its end.
struct ConnectionRep {
  BOOL authenticating;  // in the password dialogue (or its pause after a wrong password)
  BOOL evicted;         // to end: a newer connection took its place
  BOOL over;            // its session is ending: the hang-up watcher stops
  BOOL spare;           // in a spare place
  int64_t endableAt;    // from when (NowMs) a newcomer may end its dialogue
  CARD order;           // admissions before it
  ROPE peer;            // the peer's address, without its port
  ConnectionRep *next;
  static constexpr const char *kTypeString = "NetCommanderImpl.ConnectionRep";
};

struct ListenerEntry {
  NS::Listener listener;
  ATOM protocolFamily;
  ATOM transportClass;
  ROPE local;
  ROPE port;
  WebRegistry::Registration webRegistration;
  ConnectionRep *served;  // the connections served now
  ListenerEntry *next;
  static constexpr const char *kTypeString = "NetCommanderImpl.ListenerEntry";
};

ZM::MonitorLock lock;
ListenerEntry *listeners = nullptr;
ROPE lockPassword = nullptr;  // NIL: no connection is admitted
INT failuresInARow = 0;  // under lock; lengthen the pause after a wrong password
CARD admissions = 0;     // under lock

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A flat rope's text, else NIL.
ROPE FlatRope(REF v) {
  if (v == nullptr || !Rope::IsRope(v)) return nullptr;
  ROPE r = static_cast<ROPE>(v);
  return (r->header & 0x8000u) == 0 ? r : nullptr;
}

// Equal texts, in a time that depends only on the length of the guess.
BOOL SamePassword(ROPE guess, ROPE password) {
  INT g = Rope::Size(guess), p = Rope::Size(password);
  unsigned diff = unsigned(g != p);
  for (INT i = 0; i < g; i++) {
    unsigned char a = static_cast<unsigned char>(Rope::Fetch(guess, i));
    unsigned char b = p > 0 ? static_cast<unsigned char>(Rope::Fetch(password, i % p)) : 0;
    diff |= unsigned(a ^ b);
  }
  return diff == 0 && p > 0;
}

// ---- the CR filter: CR LF, LF CR, a lone CR and a lone LF are one line end;
// code 4 ends the input ----

// A piece of the input taken in ahead: text[start, end) is still unread.
struct AheadChunk {
  AheadChunk *next;
  INT start, end;
  CHAR *text;  // kAheadChunk characters, untraced
  static constexpr const char *kTypeString = "NetCommanderImpl.AheadChunk";
};

AheadChunk *NewAheadChunk() {
  auto *c = ZM::New<AheadChunk>();
  c->text = ZM::NewUntraced<CHAR>(kAheadChunk);
  return c;
}

struct CRFilterData {
  STREAM in;
  INT state;  // 0 other, 1 after a CR, 2 after a LF
  BOOL backedUp;
  CHAR savedChar;
  BOOL raiseAtEnd;
  // Set while the session reads the connection (it then sees the peer's end
  // itself), and left set when the read met the end.
  std::atomic<bool> reading;
  std::atomic<bool> hungUp;  // the peer ended the connection: no more input
  // Input that came while a command ran, taken in by the hang-up watcher so
  // that it sees whether the peer ended after it; read before `in`, oldest
  // piece first.  Under the module lock; only the watcher adds pieces, and
  // it fills only the last one.
  AheadChunk *aheadFirst, *aheadLast;
  INT aheadCount;  // unread characters in all pieces
  BOOL watching;   // the watcher is taking input in: the session waits
  static constexpr const char *kTypeString = "NetCommanderImpl.CRFilterData";
};
IO::StreamProcs crFilterProcs = nullptr, flushOutProcs = nullptr;

CRFilterData *CR(STREAM s) { return static_cast<CRFilterData *>(s->streamData); }

// The next character of the connection: what the watcher took in first.
CHAR RawChar(STREAM s, CRFilterData *d) {
  BOOL end = false;
  for (BOOL wait = true; wait;) {
    ZM::MonitorGuard g(lock);
    wait = false;
    if (d->hungUp) {
      end = true;
    } else if (d->aheadCount > 0) {
      AheadChunk *a = d->aheadFirst;
      while (a->start == a->end) a = d->aheadFirst = a->next;
      CHAR c = a->text[a->start++];
      d->aheadCount--;
      if (a->start == a->end) {
        if (a->next != nullptr) {
          d->aheadFirst = a->next;
        } else if (!d->watching) {
          a->start = a->end = 0;
        }
      }
      return c;
    } else if (d->watching) {
      wait = true;
      g.Release();
      Process::PauseMsec(5);
    } else {
      d->reading = true;
    }
  }
  // What the peer sent before it hung up is not run.
  if (end) ZM::Raise(IO::EndOfStream, IO::StreamArgs{s});
  return IO::GetChar(d->in);
}

INT AheadCount(CRFilterData *d) {
  ZM::MonitorGuard g(lock);
  return d->aheadCount;
}

CHAR CRGetChar(STREAM s) {
  CRFilterData *d = CR(s);
  if (d->backedUp) {
    d->backedUp = false;
    return d->savedChar;
  }
  for (;;) {
    CHAR c = RawChar(s, d);
    if (c == 4) {
      d->state = 0;
      if (d->raiseAtEnd) ZM::Raise(IO::EndOfStream, IO::StreamArgs{s});
      d->reading = false;
      return c;
    }
    d->reading = false;
    if (c == '\n') {
      if (d->state == 1) {
        d->state = 0;
        continue;
      }
      d->state = 2;
      return '\n';
    }
    if (c == '\r') {
      if (d->state == 2) {
        d->state = 0;
        continue;
      }
      d->state = 1;
      return '\n';
    }
    d->state = 0;
    return c;
  }
}

BOOL CREndOf(STREAM s) {
  CRFilterData *d = CR(s);
  if (d->backedUp) return d->savedChar == 4;
  if (AheadCount(d) == 0 && IO::EndOf(d->in)) return true;
  d->raiseAtEnd = false;
  ZM::Cleanup again([&] { d->raiseAtEnd = true; });
  CHAR c = 0;
  if (ZM::Catches(IO::EndOfStream, [&] { c = CRGetChar(s); })) return true;
  d->savedChar = c;
  d->backedUp = true;
  return c == 4;
}

INT CRCharsAvail(STREAM s, BOOL) {
  CRFilterData *d = CR(s);
  INT n = IO::CharsAvail(d->in, false), ahead = AheadCount(d);
  if (n == 2147483647 && ahead == 0) return n;
  if (n == 2147483647) n = 0;
  return n + ahead + (d->backedUp ? 1 : 0);
}

void CRBackup(STREAM s, CHAR c) {
  CRFilterData *d = CR(s);
  if (d->backedUp) IO::Backup(d->in, d->savedChar);
  d->savedChar = c;
  d->backedUp = true;
}

void CRReset(STREAM s) {
  CR(s)->backedUp = false;
  {
    ZM::MonitorGuard g(lock);
    CRFilterData *d = CR(s);
    if (d->aheadLast != nullptr) {
      d->aheadFirst = d->aheadLast;
      d->aheadLast->start = d->aheadLast->end;
    }
    d->aheadCount = 0;
  }
  IO::Reset(CR(s)->in);
}

void CRClose(STREAM s, BOOL abort) {
  CR(s)->backedUp = false;
  IO::Close(CR(s)->in, abort);
}

STREAM NewCRFilter(STREAM in) {
  auto *d = ZM::New<CRFilterData>();
  d->in = in;
  d->raiseAtEnd = true;
  return IO::CreateStream(crFilterProcs, d);
}

// ---- the flush-out stream: output goes soon where it looks like the end
// of a line or a prompt ----
struct FlushOutData {
  STREAM out;
  BOOL lastPromptChar;
  static constexpr const char *kTypeString = "NetCommanderImpl.FlushOutData";
};
FlushOutData *FO(STREAM s) { return static_cast<FlushOutData *>(s->streamData); }

BOOL PromptChar(CHAR c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 33 && u <= 64 && !(u >= 48 && u <= 57) && u != 44 && u != 59;
}

void FOUnsafePutBlock(STREAM s, Rope::UnsafeBlock b) {
  FlushOutData *d = FO(s);
  IO::UnsafePutBlock(d->out, b);
  if (b.count <= 0) return;
  const CHAR *text = b.base + b.startIndex;
  BOOL before = b.count == 1 ? d->lastPromptChar : PromptChar(text[b.count - 2]);
  CHAR last = text[b.count - 1];
  d->lastPromptChar = PromptChar(last);
  if (before && last == ' ') {
    NS::SendSoon(d->out, 250);
    return;
  }
  for (INT i = b.count - 1; i >= 0; i--) {
    CHAR c = text[i];
    if (c == '\n' || c == '\r' || c == ':' || c == '?') {
      NS::SendSoon(d->out, 250);
      return;
    }
  }
}
void FOFlush(STREAM s) { IO::Flush(FO(s)->out); }
void FOClose(STREAM s, BOOL abort) { IO::Close(FO(s)->out, abort); }
void FOEraseChar(STREAM s, CHAR c) {
  IO::EraseChar(FO(s)->out, c);
  FO(s)->lastPromptChar = PromptChar(c);
}

STREAM NewFlushOut(STREAM out) {
  auto *d = ZM::New<FlushOutData>();
  d->out = out;
  return IO::CreateStream(flushOutProcs, d);
}

// ---- serving a connection ----
void NetworkPrompt(CommanderHandle cmd) {
  ROPE format = FlatRope(CommanderOps::GetProp(cmd, A("Prompt")));
  if (format == nullptr) format = R("RMorva %l%% %l");
  IO::PutF(cmd->err, format, IO::rope(R("b")), IO::rope(R("B")));
  IO::Flush(cmd->err);
}

// Closes quietly.
void CloseQuietly(STREAM s) {
  ZM::Catch([&] { IO::Close(s); }, [](const ZM::Raised &r) {
    return r.Is(IO::Error) || r.Is(NS::Error) || r.Is(IO::EndOfStream) ? ZM::UnwindWith(0) : ZM::Reject();
  });
}

// The password line, read as IO.GetLineRope reads it; NIL when it runs
// beyond kMaxPasswordLine characters: a peer not admitted yet is never let
// fill the heap with one endless line.
ROPE GetPasswordLine(STREAM filter) {
  std::string line;
  BOOL any = false;
  ZM::Catch(
      [&] {
        for (;;) {
          CHAR c = IO::GetChar(filter);
          any = true;
          if (c == '\n' || c == '\r') return;
          if (INT(line.size()) >= kMaxPasswordLine) {
            any = false;
            return;
          }
          line += c;
        }
      },
      [&](const ZM::Raised &r) { return r.Is(IO::EndOfStream) && any ? ZM::UnwindWith(1) : ZM::Reject(); });
  if (!any) return nullptr;
  size_t i = 0;
  return Rope::FromProc(INT(line.size()), [&] { return line[i++]; });
}

// TRUE when the peer has ended the connection; what it sent meanwhile is
// dropped.
BOOL PeerGone(STREAM in) {
  BOOL gone = false;
  ZM::Catch(
      [&] {
        REFTEXT scrap = RefText::New(256);
        for (INT n; (n = IO::CharsAvail(in, false)) > 0;) {
          if (n == 2147483647) {
            gone = true;
            return;
          }
          if (IO::GetBlock(in, scrap, 0, std::min<INT>(n, 256)) <= 0) return;
        }
      },
      [&](const ZM::Raised &r) {
        if (!r.Is(IO::Error) && !r.Is(NS::Error) && !r.Is(IO::EndOfStream)) return ZM::Reject();
        gone = true;
        return ZM::UnwindWith(1);
      });
  return gone;
}

// The peer's address without its port: connections from one address share
// a bound on their password dialogues.
ROPE PeerAddress(STREAM in) {
  ROPE remote = nullptr;
  ZM::Catch([&] { remote = NS::GetStreamInfo(in).remote; },
            [](const ZM::Raised &r) { return r.Is(IO::Error) || r.Is(NS::Error) ? ZM::UnwindWith(0) : ZM::Reject(); });
  if (remote == nullptr) return R("");
  INT colon = Rope::FindBackward(remote, R(":"));
  return colon >= 0 ? Rope::Substr(remote, 0, colon) : remote;
}

// The password dialogue: TRUE when the connection is admitted.
BOOL Authentic(STREAM filter, STREAM in, STREAM out, ConnectionRep *self) {
  ROPE password;
  {
    ZM::MonitorGuard g(lock);
    password = lockPassword;
  }
  if (password == nullptr) {
    IO::PutRope(out, R(kNoPasswordSet));
    IO::Flush(out);
    return false;
  }
  IO::PutRope(out, R(kPasswordRequest));
  IO::Flush(out);
  // The read wakes every kPasswordPollMs to see whether the connection was
  // ended for a newer one or waited too long.
  NS::SetTimeout(in, kPasswordPollMs, true);
  INT waited = 0;
  ROPE line = nullptr;
  BOOL ended = ZM::Catch([&] { line = GetPasswordLine(filter); },
                         [&](const ZM::Raised &r) {
                           if (!r.Is(NS::Timeout)) return ZM::Reject();
                           waited += kPasswordPollMs;
                           BOOL evicted;
                           {
                             ZM::MonitorGuard g(lock);
                             evicted = self->evicted;
                           }
                           if (evicted || waited >= kPasswordWaitMs) return ZM::UnwindWith(1);
                           return ZM::Resume();
                         })
                   .Unwound();
  NS::SetTimeout(in, -1, false);
  if (ended) return false;
  if (line == nullptr || !SamePassword(line, password)) {
    INT pause = kRefusalPauseMs;
    {
      ZM::MonitorGuard g(lock);
      for (INT i = 0; i < failuresInARow && pause < kMaxRefusalPauseMs; i++) pause *= 2;
      failuresInARow++;
      self->endableAt = NowMs() + kRefusalPauseMs;
    }
    // The first second holds the place whatever the peer does; the rest of
    // the pause ends early when the peer has gone or a newcomer took the
    // place.
    Process::PauseMsec(kRefusalPauseMs);
    for (INT waited = kRefusalPauseMs; waited < std::min(pause, kMaxRefusalPauseMs); waited += kPasswordPollMs) {
      {
        ZM::MonitorGuard g(lock);
        if (self->evicted) break;
      }
      if (PeerGone(in)) break;
      Process::PauseMsec(kPasswordPollMs);
    }
    return false;
  }
  {
    ZM::MonitorGuard g(lock);
    failuresInARow = 0;
    self->authenticating = false;
  }
  ROPE user = FlatRope(ProcessProps::GetProp(A("USER")));
  if (user == nullptr) user = EnvironmentVariables::Get(R("USER"));
  IO::PutRope(out, Rope::Cat(R("User name is "), user, R("\n")));
  return true;
}

// A session's hang-up watcher: a peer that ends the connection while a
// command runs (nobody reads the connection) ends the command, as a
// terminal's hang-up does: the session's process is aborted and the
// session reads no more input.  It looks every kHangUpPollMs; input that
// the peer sent ahead (the client's code 4 at the end of its input, lines
// typed ahead) is taken in, up to kMaxTypedAhead characters, so that an end
// behind it is seen too.
void WatchHangUp(ConnectionRep *self, STREAM filter, STREAM in, PROCESS session) {
  CRFilterData *d = CR(filter);
  for (BOOL pause = true;;) {
    if (pause) Process::PauseMsec(kHangUpPollMs);
    pause = true;
    BOOL ended = false;
    AheadChunk *chunk;  // the piece filled; NIL: a new one, made once input comes
    INT room;
    {
      ZM::MonitorGuard g(lock);
      if (self->over) return;
      // While the session reads the connection it sees the end itself.
      if (d->reading) continue;
      // So much is waiting that the peer waits until the session reads on.
      if (d->aheadCount >= kMaxTypedAhead) continue;
      d->watching = true;
      chunk = d->aheadLast;
      if (chunk != nullptr && chunk->end == kAheadChunk) chunk = nullptr;
      room = std::min(chunk != nullptr ? kAheadChunk - chunk->end : kAheadChunk, kMaxTypedAhead - d->aheadCount);
    }
    // The connection is read outside the lock, the session waiting meanwhile.
    ZM::Cleanup watched([&] {
      ZM::MonitorGuard g(lock);
      d->watching = false;
    });
    INT taken = 0;
    ZM::Catch(
        [&] {
          for (;;) {
            INT n = IO::CharsAvail(in, false);
            if (n == 2147483647) {
              ended = NS::GetStreamState(in, false).state == NS::StreamState::endOfStream;
              return;
            }
            if (n <= 0 || taken >= room) return;
            if (chunk == nullptr) {
              AheadChunk *fresh = NewAheadChunk();
              ZM::MonitorGuard g(lock);
              (d->aheadLast != nullptr ? d->aheadLast->next : d->aheadFirst) = fresh;
              chunk = d->aheadLast = fresh;
            }
            INT got = IO::UnsafeGetBlock(in, {chunk->text, chunk->end + taken, std::min(n, room - taken)});
            if (got <= 0) return;
            taken += got;
          }
        },
        [&](const ZM::Raised &r) {
          if (!r.Is(IO::Error) && !r.Is(NS::Error) && !r.Is(IO::EndOfStream)) return ZM::Reject();
          ended = true;
          return ZM::UnwindWith(1);
        });
    ZM::MonitorGuard g(lock);
    if (taken > 0) chunk->end += taken;
    d->aheadCount += taken;
    // A full piece: more may be waiting behind it.
    if (taken == room) pause = false;
    if (!ended) continue;
    d->hungUp = true;
    Process::Abort(session);
    return;
  }
}

void CommanderWork(NS::Listener listener, STREAM in, STREAM out) {
  auto *entry = static_cast<ListenerEntry *>(NS::GetListenerInfo(listener).workerData);
  BOOL admitted = false;
  ConnectionRep *self = ZM::New<ConnectionRep>();
  self->peer = PeerAddress(in);
  {
    ZM::MonitorGuard g(lock);
    // A peer with kDialoguesPerPeer dialogues already ends its own oldest
    // past its grace, else this one is closed: a flood from one address
    // ends nobody else's.  Otherwise, all taken: the oldest connection still
    // in its password dialogue and past its grace ends (within
    // kPasswordPollMs) and this one takes its place; when every dialogue is
    // within its grace, a spare place is taken in the same way.  Connections
    // ended for newer ones no longer count.
    const int64_t now = NowMs();
    INT regular = 0, spare = 0, fromPeer = 0;
    BOOL graced = false;  // a dialogue of the places that cannot be ended yet
    ConnectionRep *oldest = nullptr, *oldestSpare = nullptr, *oldestOfPeer = nullptr;
    for (ConnectionRep *c = entry->served; c != nullptr; c = c->next) {
      if (c->evicted) continue;
      BOOL endable = c->authenticating && c->endableAt <= now;
      ConnectionRep *&o = c->spare ? oldestSpare : oldest;
      (c->spare ? spare : regular)++;
      if (endable && (o == nullptr || c->order < o->order)) o = c;
      if (!c->spare && c->authenticating && !endable) graced = true;
      if (c->authenticating && Rope::Equal(c->peer, self->peer)) {
        fromPeer++;
        if (endable && (oldestOfPeer == nullptr || c->order < oldestOfPeer->order)) oldestOfPeer = c;
      }
    }
    if (fromPeer >= kDialoguesPerPeer) {
      if (oldestOfPeer != nullptr) {
        oldestOfPeer->evicted = true;
        admitted = true;
        self->spare = oldestOfPeer->spare;
      }
    } else {
      if (regular >= kMaxConnections && oldest != nullptr) {
        oldest->evicted = true;
        regular--;
      }
      if (regular < kMaxConnections) {
        admitted = true;
      } else if (graced) {
        if (spare >= kSpareConnections && oldestSpare != nullptr) {
          oldestSpare->evicted = true;
          spare--;
        }
        if (spare < kSpareConnections) {
          admitted = true;
          self->spare = true;
        }
      }
    }
    self->endableAt = now + kGraceMs;
    if (admitted) {
      self->authenticating = true;
      self->order = admissions++;
      self->next = entry->served;
      entry->served = self;
    }
  }
  ZM::Cleanup close([&] {
    CloseQuietly(in);
    CloseQuietly(out);
  });
  if (!admitted) return;  // more than the listener serves at once
  ZM::Cleanup count([&] {
    ZM::MonitorGuard g(lock);
    for (ConnectionRep **pp = &entry->served; *pp != nullptr; pp = &(*pp)->next)
      if (*pp == self) {
        *pp = self->next;
        break;
      }
  });
  STREAM filter = NewCRFilter(in);
  ZM::Catch(
      [&] {
        if (!Authentic(filter, in, out, self)) return;
        PROCESS session = Process::GetCurrent();
        PROCESS watcher = ZM::Fork([self, filter, in, session] { WatchHangUp(self, filter, in, session); });
        ZM::Cleanup unwatch([&] {
          {
            ZM::MonitorGuard g(lock);
            self->over = true;
          }
          // An abort the watcher asked for and that came too late to end a
          // command is not for this clean-up's join.
          Process::CancelAbort(session);
          ZM::Catches(RuntimeError::InvalidProcess, [&] { Process::Abort(watcher); });
          ZM::Catches(RuntimeError::Aborted, [&] { ZM_Join(watcher); });
        });
        Atom::PropList props = Atom::PutPropOnList(nullptr, A("listener"), listener);
        ProcessProps::AddPropList(props, [&] {
          STREAM flushOut = NewFlushOut(out);
          CommanderHandle cmd = CommanderOps::CreateFromStreams(filter, flushOut, nullptr, nullptr);
          CommanderBackdoor::GetCommandToolData(cmd)->prompter = ZM::ProcOf<&NetworkPrompt>();
          CommanderOps::PutProp(cmd, A("Prompt"), Rope::Concat(entry->local, R(" %l%% %l")));
          CommanderOps::ReadEvalPrintLoop(cmd);
        });
      },
      [&](const ZM::Raised &r) {
        // The connection's own failures end it quietly.
        if (const IO::ErrorArgs *a = r.ArgsOf(IO::Error))
          return a->stream == in || a->stream == out || a->stream == filter ? ZM::UnwindWith(0) : ZM::Reject();
        if (r.Is(IO::EndOfStream) || r.Is(NS::Error)) return ZM::UnwindWith(0);
        return ZM::Reject();
      });
}

// ---- arguments ----
struct NetComArgs {
  ROPE address;
  ROPE password;
  BOOL passwordGiven;
  ATOM transportClass;
};

NetComArgs GetNetComArgs(CommanderHandle cmd) {
  NetComArgs a{nullptr, nullptr, false, nullptr};
  INT positional = 0;
  for (ROPE arg; (arg = CommanderOps::NextArgument(cmd)) != nullptr;) {
    if (Rope::Equal(arg, R("-lock"))) {
      a.password = CommanderOps::NextArgument(cmd);
      a.passwordGiven = true;
    } else if (Rope::Size(arg) > 0 && Rope::Fetch(arg, 0) == '-') {
      CommanderOps::Fail(IO::PutFR1(R("bad argument %g\n"), IO::rope(arg)));
    } else if (positional == 0) {
      a.address = arg;
      positional++;
    } else if (positional == 1) {
      a.transportClass = Atom::MakeAtom(arg);
      positional++;
    } else {
      CommanderOps::Fail(IO::PutFR1(R("Too many args %g\n"), IO::rope(arg)));
    }
  }
  if (a.transportClass == nullptr) a.transportClass = A("TCP");
  return a;
}

// Runs body; its NetworkName, NetworkStream and IO errors become the
// command's failure.
template <class F>
void AsCommandError(F body, const char *ioPrefix) {
  ROPE msg = nullptr;
  BOOL failed = false;
  ZM::Catch(body, [&](const ZM::Raised &r) {
    if (const NetworkName::ErrorArgs *a = r.ArgsOf(NetworkName::Error)) {
      msg = a->msg;
    } else if (const NS::ErrorArgs *a = r.ArgsOf(NS::Error)) {
      msg = a->msg;
    } else if (const IO::ErrorArgs *a = r.ArgsOf(IO::Error)) {
      msg = Rope::Concat(R(ioPrefix), NS::GetIOErrorDetails(a->stream).msg);
    } else {
      return ZM::Reject();
    }
    failed = true;
    return ZM::UnwindWith(0);
  });
  if (failed) CommanderOps::Fail(msg);
}

BOOL HasColon(ROPE r) { return Rope::Find(r, R(":")) >= 0; }

// Whether a listener's address (host:port, the host maybe empty) is every
// address of the machine.
BOOL EveryAddress(ROPE address) {
  INT colon = Rope::FindBackward(address, R(":"));
  ROPE host = colon >= 0 ? Rope::Substr(address, 0, colon) : address;
  BOOL every = false;
  ZM::Catch([&] { every = Convert::ArpaAddressFromRope(host) == 0; },
            [](const ZM::Raised &r) { return r.Is(Convert::Error) ? ZM::UnwindWith(0) : ZM::Reject(); });
  return every;
}

CommandResult NetCommanderOn(CommanderHandle cmd) {
  NetComArgs a = GetNetComArgs(cmd);
  ROPE password;
  {
    ZM::MonitorGuard g(lock);
    password = a.passwordGiven ? a.password : lockPassword;
  }
  if (Rope::Size(password) == 0)
    CommanderOps::Fail(R("NetCommanderOn: set a password first (-lock password, or NetCommanderLock)\n"));
  auto *entry = ZM::New<ListenerEntry>();
  BOOL everywhere = false;
  AsCommandError(
      [&] {
        ROPE local, bind;
        if (HasColon(a.address)) {
          // address:port binds that address.
          bind = NetworkName::AddressFromName(A("ARPA"), a.address, nullptr, NetworkName::hostAndPort, nullptr).text;
        } else {
          local = NetworkName::AddressFromName(A("ARPA"), nullptr, a.address, NetworkName::portOnly, nullptr).text;
          bind = Rope::Concat(R("127.0.0.1"), local);
        }
        NS::Listener l = NS::CreateListener(A("ARPA"), bind, a.transportClass, 0, &CommanderWork, entry);
        if (a.passwordGiven) {
          ZM::MonitorGuard g(lock);
          lockPassword = a.password;
        }
        NS::ListenerInfo info = NS::GetListenerInfo(l);
        entry->listener = l;
        entry->protocolFamily = info.protocolFamily;
        entry->transportClass = info.transportClass;
        entry->port =
            NetworkName::NameFromAddress(A("ARPA"), info.local, NetworkName::portOnly, nullptr).text;
        // On the loopback the local address reads as the port alone.  The
        // host names a socket on every address by an address of its own:
        // such a listener reads as what it is.
        everywhere = HasColon(a.address) && EveryAddress(bind);
        entry->local = !HasColon(a.address) ? Rope::Concat(R(":"), entry->port)
                       : everywhere         ? Rope::Concat(R("[0.0.0.0]:"), entry->port)
                                            : info.local;
      },
      "i/o error ... ");
  ROPE port = entry->port;
  INT colon = Rope::FindBackward(port, R(":"));
  ROPE portNumber = colon >= 0 ? Rope::Substr(port, colon + 1) : port;
  ROPE text = Rope::Cat(port, R(" NetCommander started "), Convert::RopeFromTimeRFC822(BootTime::Get(), true));
  entry->webRegistration = WebRegistry::RegisterService(A("telnet"), portNumber, nullptr, text, nullptr);
  {
    ZM::MonitorGuard g(lock);
    entry->next = listeners;
    listeners = entry;
  }
  IO::PutF(cmd->out, R("Connection command: NetCommander %g %g\n"), IO::rope(entry->local),
           IO::atom(entry->transportClass));
  if (everywhere)
    IO::PutRope(cmd->out, R("Warning: this listener takes connections on every address of this machine, not only "
                            "127.0.0.1: whoever reaches its port may try the password (an ssh port forwarding to "
                            "a loopback listener keeps it local)\n"));
  return {};
}

void Stop(REF) {
  for (;;) {
    ListenerEntry *e;
    {
      ZM::MonitorGuard g(lock);
      e = listeners;
      if (e == nullptr) return;
      listeners = e->next;
    }
    WebRegistry::Unregister(e->webRegistration);
    NS::DestroyListener(e->listener);
  }
}

CommandResult NetCommanderOff(CommanderHandle) {
  Stop(nullptr);
  return {};
}

CommandResult NetCommanderLock(CommanderHandle cmd) {
  ROPE p = CommanderOps::NextArgument(cmd);
  ZM::MonitorGuard g(lock);
  lockPassword = Rope::Size(p) > 0 ? p : nullptr;
  return {};
}

CommandResult NetCommanderListeners(CommanderHandle cmd) {
  ListenerEntry *e;
  {
    ZM::MonitorGuard g(lock);
    e = listeners;
  }
  for (; e != nullptr; e = e->next)
    IO::PutFL(cmd->out, R("%g %g (%g) %g\n"),
              {IO::rope(e->local), IO::atom(e->transportClass), IO::atom(e->protocolFamily), IO::refAny(e->listener)});
  return {};
}

CommandResult CommanderStopOnFailure(CommanderHandle cmd) {
  CommanderBackdoor::GetCommandToolData(cmd)->stopOnFailure = 1;
  return {};
}

// ---- the client ----
struct CopyCompletion {
  ZM::Condition cond;
  BOOL done;
  ROPE value;
  static constexpr const char *kTypeString = "NetCommanderImpl.CopyCompletion";
};

void Done(CopyCompletion *c, ROPE value) {
  if (c == nullptr) return;
  ZM::MonitorGuard g(lock);
  if (!c->done) {
    c->done = true;
    c->value = value;
  }
  c->cond.Broadcast();
}

// toRemote: at the end of the local input, code 4 goes to the remote shell,
// which ends and closes the connection; the relaying ends when the remote
// output ends, so the replies to the last lines arrive.
void CopyStream(STREAM from, STREAM to, CopyCompletion *c, BOOL toRemote) {
  REFTEXT buffer = RefText::New(256);
  ZM::Catch(
      [&] {
        for (;;) {
          {
            ZM::MonitorGuard g(lock);
            if (c->done) break;
          }
          ZM::Catch(
              [&] {
                INT n = IO::CharsAvail(from, false);
                if (n == 2147483647) {
                  // A count the stream cannot tell (the standard input): a
                  // block would wait for a terminal's next 256 characters,
                  // so the input goes on a character at a time, sent at
                  // each line end.
                  CHAR c = IO::GetChar(from);
                  IO::PutChar(to, c);
                  if (c == '\n') IO::Flush(to);
                  return;
                }
                if (n > 0) {
                  INT want = n < 256 ? n : 256;
                  INT got = IO::GetBlock(from, buffer, 0, want);
                  if (got > 0) IO::PutBlock(to, buffer, 0, got);
                  if (got == want) return;
                }
                IO::Flush(to);
                IO::PutChar(to, IO::GetChar(from));
              },
              [&](const ZM::Raised &r) {
                if (!r.Is(IO::Rubout)) return ZM::Reject();
                return ZM::UnwindWith(0);
              });
        }
        IO::Flush(to);
      },
      [&](const ZM::Raised &r) {
        if (r.Is(IO::EndOfStream)) {
          if (!toRemote) Done(c, R("EOF"));
          return ZM::UnwindWith(1);
        }
        if (const IO::ErrorArgs *a = r.ArgsOf(IO::Error)) {
          ROPE msg = NS::GetIOErrorDetails(a->stream).msg;
          Done(c, msg != nullptr ? msg : R("i/o error"));
          return ZM::UnwindWith(0);
        }
        if (const NS::ErrorArgs *a = r.ArgsOf(NS::Error)) {
          Done(c, a->msg);
          return ZM::UnwindWith(0);
        }
        return ZM::Reject();
      });
  ZM::Catch(
      [&] {
        if (toRemote) IO::PutChar(to, 4);
        IO::Flush(to);
      },
      [](const ZM::Raised &r) { return r.Is(IO::Error) || r.Is(NS::Error) ? ZM::UnwindWith(0) : ZM::Reject(); });
}

// The directory as one quoted argument of the shell.
ROPE Quoted(ROPE dir) {
  std::string s = "\"";
  for (INT i = 0; i < Rope::Size(dir); i++) {
    unsigned char c = static_cast<unsigned char>(Rope::Fetch(dir, i));
    if (c == '"' || c == '\\') {
      s += '\\';
      s += char(c);
    } else if (c < 32 || c >= 127) {
      char o[8];
      snprintf(o, sizeof o, "\\%03o", c);
      s += o;
    } else {
      s += char(c);
    }
  }
  s += "\"";
  return R(s.c_str());
}

// How a server opens the conversation.
enum class Greeting {
  asks,        // the password request
  noPassword,  // our listener's refusal while it has no password
  other,       // anything else, copied to the command's output
  ended        // the connection ended before a word
};

// Reads what the server writes first until it is one of a listener's
// openings or can be none (then it is copied to out).  waitMs bounds the
// wait for it (-1: none): a server that says nothing first is then talked
// to as before.
Greeting AwaitGreeting(STREAM remote, STREAM out, INT waitMs) {
  const std::string ask = kPasswordRequest, none = kNoPasswordSet;
  std::string seen;
  Greeting g = Greeting::other;
  NS::TimeoutInfo before = NS::GetTimeout(remote);
  if (waitMs >= 0) NS::SetTimeout(remote, waitMs, true);
  ZM::Cleanup restore([&] { NS::SetTimeout(remote, before.timeout, before.signalTimeout); });
  ZM::Catch(
      [&] {
        for (;;) {
          seen += IO::GetChar(remote);
          if (seen == ask) {
            g = Greeting::asks;
            return;
          }
          if (seen == none) {
            g = Greeting::noPassword;
            return;
          }
          if (ask.compare(0, seen.size(), seen) != 0 && none.compare(0, seen.size(), seen) != 0) return;
        }
      },
      [&](const ZM::Raised &r) {
        if (r.Is(NS::Timeout)) return ZM::UnwindWith(0);
        if (r.Is(IO::EndOfStream) || r.Is(IO::Error) || r.Is(NS::Error)) {
          if (seen.empty()) g = Greeting::ended;
          return ZM::UnwindWith(0);
        }
        return ZM::Reject();
      });
  if (g == Greeting::other && !seen.empty()) {
    IO::PutRope(out, R(seen.c_str()));
    IO::Flush(out);
  }
  return g;
}

// The password from the person at the terminal under in, not echoed; NIL
// at the end of the input.
ROPE AskPassword(STREAM in, STREAM out) {
  // The echo goes off before the request shows: what is typed once it is
  // seen is never echoed.
  BOOL silenced = PXIO::SetTerminalEcho(in, false);
  ZM::Cleanup echo([&] {
    if (!silenced) return;
    PXIO::SetTerminalEcho(in, true);
    IO::PutChar(out, '\n');
    IO::Flush(out);
  });
  IO::PutRope(out, R(kPasswordRequest));
  IO::Flush(out);
  ROPE line = nullptr;
  ZM::Catches(IO::EndOfStream, [&] { line = IO::GetLineRope(in); });
  return line;
}

// After the password: TRUE when the listener admitted the connection (its
// first character, copied to out), FALSE when it closed the connection.
BOOL Admitted(STREAM remote, STREAM out) {
  CHAR c = 0;
  BOOL closed = ZM::Catch([&] { c = IO::GetChar(remote); },
                          [](const ZM::Raised &r) {
                            return r.Is(IO::EndOfStream) || r.Is(IO::Error) || r.Is(NS::Error) ? ZM::UnwindWith(0)
                                                                                                : ZM::Reject();
                          })
                    .Unwound();
  if (closed) return false;
  IO::PutChar(out, c);
  return true;
}

CommandResult NetCommanderClient(CommanderHandle cmd) {
  auto *completion = ZM::New<CopyCompletion>();
  completion->cond.EnableAborts();
  NetComArgs a = GetNetComArgs(cmd);
  NS::StreamPair remote{};
  ROPE password = nullptr;
  AsCommandError(
      [&] {
        ROPE address =
            NetworkName::AddressFromName(A("ARPA"), a.address, nullptr, NetworkName::hostAndPort, nullptr).text;
        remote = NS::CreateStreams(A("ARPA"), address, a.transportClass, 15000, 0);
      },
      "");
  {
    ZM::MonitorGuard g(lock);
    password = a.passwordGiven ? a.password : lockPassword;
  }
  BOOL closed = false;
  auto closeUp = [&] {
    if (closed) return;
    closed = true;
    CloseQuietly(remote.in);
    CloseQuietly(remote.out);
  };
  ZM::Cleanup onUnwind([&] { closeUp(); });
  ROPE refusal = nullptr;
  AsCommandError(
      [&] {
        // The password goes only to a server that asks for it.  A refused
        // login fails the command before any local input is read.  Without a
        // password the wait for the server's first words is bounded (a
        // server that speaks only when spoken to is then talked to as ever).
        BOOL have = Rope::Size(password) > 0;
        switch (AwaitGreeting(remote.in, cmd->out, have ? -1 : kGreetingWaitMs)) {
          case Greeting::asks:
            if (!have) {
              // A script's next line is no password: only a person asked
              // at a terminal gives one here.
              if (!PXIO::IsTerminal(cmd->in)) {
                refusal = R("NetCommander: the listener asks for a password: give it with -lock password\n");
                return;
              }
              password = AskPassword(cmd->in, cmd->out);
              if (password == nullptr) {
                refusal = R("NetCommander: no password given\n");
                return;
              }
            }
            IO::PutRope(remote.out, Rope::Concat(password, R("\n")));
            IO::Flush(remote.out);
            if (!Admitted(remote.in, cmd->out)) {
              refusal = R("NetCommander: login refused: the listener did not take the password\n");
              return;
            }
            break;
          case Greeting::noPassword:
            refusal = R("NetCommander: login refused: no password is set for this listener\n");
            return;
          case Greeting::ended:
            refusal = R("NetCommander: login refused: the listener closed the connection at once\n");
            return;
          case Greeting::other:
            break;
        }
        ROPE wd = FlatRope(CommanderOps::GetProp(cmd, A("WorkingDirectory")));
        if (wd != nullptr) {
          IO::PutF1(remote.out, R("CD %g\n"), IO::rope(Quoted(wd)));
          IO::Flush(remote.out);
        }
      },
      "");
  if (refusal != nullptr) CommanderOps::Fail(refusal);
  STREAM in = cmd->in, out = cmd->out;
  PROCESS fromRemote = ZM::Fork([=] { CopyStream(remote.in, out, completion, false); });
  PROCESS toRemote = ZM::Fork([=] { CopyStream(in, remote.out, completion, true); });
  ROPE value = nullptr;
  BOOL aborted = ZM::Catches(RuntimeError::Aborted, [&] {
    ZM::MonitorGuard g(lock);
    while (!completion->done) completion->cond.Wait(lock);
    value = completion->value;
  });
  if (aborted) value = R("ABORTED");
  // A copier may have ended already.
  for (PROCESS p : {fromRemote, toRemote}) ZM::Catches(RuntimeError::InvalidProcess, [&] { Process::Abort(p); });
  closeUp();
  ZM_Join(fromRemote);
  ZM_Join(toRemote);
  if (aborted) ZM::Raise(RuntimeError::Aborted);
  if (Rope::Equal(value, R("EOF"))) return {nullptr, value};
  return {Commander::Failure(), value};
}

void Start() {
  Atom::ATOM klass = A("CRFilter");
  crFilterProcs = IO::CreateStreamProcs({.variety = IO::StreamVariety::input,
                                         .klass = klass,
                                         .getChar = &CRGetChar,
                                         .endOf = &CREndOf,
                                         .charsAvail = &CRCharsAvail,
                                         .backup = &CRBackup,
                                         .reset = &CRReset,
                                         .close = &CRClose});
  flushOutProcs = IO::CreateStreamProcs({.variety = IO::StreamVariety::output,
                                         .klass = A("FlushOut"),
                                         .unsafePutBlock = &FOUnsafePutBlock,
                                         .flush = &FOFlush,
                                         .close = &FOClose,
                                         .eraseChar = &FOEraseChar});
  Commander::Register(R("NetCommanderOn"), ZM::ProcOf<&NetCommanderOn>(),
                      R("Make a Commander listener.\nargs: port transportClass [-lock password]"), nullptr, true);
  Commander::Register(R("NetCommanderLock"), ZM::ProcOf<&NetCommanderLock>(),
                      R("Set a password for incoming connections.\nargs: password"), nullptr, true);
  Commander::Register(R("NetCommanderOff"), ZM::ProcOf<&NetCommanderOff>(), R("Destroy current Commander listeners"),
                      nullptr, true);
  Commander::Register(R("NetCommanderListeners"), ZM::ProcOf<&NetCommanderListeners>(),
                      R("List current Commander listeners"), nullptr, true);
  Commander::Register(R("NetCommander"), ZM::ProcOf<&NetCommanderClient>(),
                      R("Talk to a listener.\nargs: port transportClass [-lock password]"), nullptr, true);
  Commander::Register(R("CommanderStopOnFailure"), ZM::ProcOf<&CommanderStopOnFailure>(),
                      R("Commander stops after a command fails"), nullptr, true);
  Termination::CallBeforeQuitWorld(&Stop, nullptr);
}
ZM::LazyStart start{&Start};

}  // namespace

}  // namespace NetCommander

extern "C" void ZM_install_NetCommanderImpl() { ZM::DeclareProgram("NetCommanderImpl", {}); }
extern "C" void ZM_run_NetCommanderImpl() { NetCommander::start.Ensure(); }
