// The PCL line protocol: request lines, acknowledgements, page-done replies
// and the run of an initialisation file.
#include <climits>

#include "ImagerBrickUtils.h"
#include "ImagerColor.h"
#include "PCLNubPrivate.h"

namespace PCLNub {

namespace {

// Speaks the line protocol with the interpreter: numbered "$Name #n arguments" requests go out
// through one queue, and "$Ack", "$Note", "$PageDone" and similar lines come back through another.
// A job runs as JobStart, Source, then DoPage and its page reply until no page is imaged, and last
// JobStop; all but DoPage are followed by a wait for an acknowledgement, as DoInitJob shows. The
// first acknowledgement settles the protocol version, which decides what is sent and how page
// replies are read. The job carries plex, side and medium from page to page, because replies may
// leave them out.
ROPE R(const char *s) { return Rope::FromCString(s); }
ROPE Num(INT i) { return IO::PutFR1(R("%g"), IO::int_(i)); }

BOOL HasControlCharacter(ROPE r) {
  for (INT i = 0, n = Rope::Length(r); i < n; i++) {
    // Unsigned, so that bytes from 0x80 up pass: as a negative char 0xE9 would count as below
    // 0x20.
    unsigned char c = static_cast<unsigned char>(Rope::Fetch(r, i));
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Reads decimal digits at i; the value, and i past them.
INT ReadDigits(ROPE line, INT &i) {
  INT n = Rope::Length(line);
  int64_t v = 0;
  while (i < n) {
    CHAR c = Rope::Fetch(line, i);
    if (c < '0' || c > '9') break;
    // Stops growing once the limit is passed, so 64 bits suffice, but goes on consuming digits:
    // 99999999999 gives INT_MAX with i past the last 9.
    if (v < INT_MAX) v = v * 10 + (c - '0');
    i++;
  }
  return v > INT_MAX ? INT_MAX : INT(v);
}

// Null when the document or its getAttr is missing. First accepts that null and NumberOf accepts
// the null from First, so the calls chain without tests.
DecomposerRegistry::ValSeq Attribute(PCLJob job, const char *name) {
  DecomposerRegistry::DecomposerJob d = job->document;
  if (d == nullptr || d->procs == nullptr || !d->procs->getAttr) return nullptr;
  return d->procs->getAttr(d, Atom::MakeAtom(R(name)));
}

DecomposerRegistry::Val First(DecomposerRegistry::ValSeq s) {
  return s != nullptr && s->count > 0 ? s->elements[0] : nullptr;
}

// Leaves out untouched on FALSE, so the caller's preset acts as the default. A real loses its
// fraction: 215.9 gives 215.
BOOL NumberOf(DecomposerRegistry::Val v, INT &out) {
  if (v == nullptr) return false;
  switch (v->tag) {
    case DecomposerRegistry::ValTag::card: out = INT(v->card); return true;
    case DecomposerRegistry::ValTag::int_: out = v->int_; return true;
    case DecomposerRegistry::ValTag::real: out = INT(v->real); return true;
    default: return false;
  }
}

// A text inside the quoted media list: '"' and '\' escaped with '\'.
ROPE Escaped(ROPE r) {
  IO::STREAM s = IO::ROS();
  for (INT i = 0, n = Rope::Length(r); i < n; i++) {
    CHAR c = Rope::Fetch(r, i);
    // A"B goes out as A\"B, so the quote does not end the media list early.
    if (c == '"' || c == '\\') IO::PutChar(s, '\\');
    IO::PutChar(s, c);
  }
  return IO::RopeFromROS(s);
}

// One entry of 210, 297, 0, the text a and 1 gives -media "1  210x297:0:a:1:UR", with two blanks
// after the count. Without media the key is left out altogether.
void PutMedia(IO::STREAM s, PCLJob job) {
  DecomposerRegistry::ValSeq media = job->media;
  if (media == nullptr || media->count == 0) return;
  IO::PutF(s, R(" -media \"%g "), IO::card(media->count));
  for (CARD m = 0; m < media->count; m++) {
    DecomposerRegistry::Val v = media->elements[m];
    if (v == nullptr || v->tag != DecomposerRegistry::ValTag::seq) continue;
    IO::PutChar(s, ' ');
    DecomposerRegistry::ValSeq e = v->seq;
    if (e == nullptr || e->count != 5) continue;
    INT a = 0, b = 0;
    NumberOf(e->elements[0], a);
    NumberOf(e->elements[1], b);
    // Puts the shorter side first: 297x210 goes out as 210x297.
    if (job->allPortrait && b < a) std::swap(a, b);
    IO::PutF(s, R("%gx%g"), IO::int_(a), IO::int_(b));
    for (CARD k = 2; k < 5; k++) {
      // Written before the value is looked at, so a missing value leaves an empty field and the
      // later ones keep their places.
      IO::PutChar(s, ':');
      INT n = 0;
      DecomposerRegistry::Val x = e->elements[k];
      if (NumberOf(x, n)) {
        IO::PutF(s, R("%g"), IO::int_(n));
      } else if (x != nullptr && x->tag == DecomposerRegistry::ValTag::text) {
        IO::PutRope(s, Escaped(x->text));
      }
    }
    IO::PutRope(s, R(":UR"));
  }
  IO::PutChar(s, '"');
}

PageDone Finished(PageDone pd) {
  // The ordinary end: no page and no error bit, and job->failed stays as it is.
  pd.status = DecomposerRegistry::kNoMorePages;
  return pd;
}

// Ends the page loop through the status, which lacks kPageImaged, and records the failure in the
// job and with the document's feedback procedure.
PageDone Failed(PCLJob job, PageDone pd, ROPE message) {
  pd.message = message;
  pd.status = DecomposerRegistry::kNoMorePages | DecomposerRegistry::kPageError | DecomposerRegistry::kJobAborted;
  job->failed = true;
  Feedback(job, DecomposerRegistry::kError, message);
  return pd;
}

// INT_MIN is how GetInt reports an absent key. A key with no digits after it gives 0, and that
// counts as given.
BOOL Given(INT v) { return v != INT_MIN; }

// The text with its line ends and other control characters as blanks, so
// that it fits on one request line.
ROPE OneLine(ROPE r) {
  // SendRequest refuses a request that holds control characters, so a halftone text with line ends
  // would otherwise stop the whole JobStart.
  IO::STREAM s = IO::ROS();
  for (INT i = 0, n = Rope::Length(r); i < n; i++) {
    unsigned char c = static_cast<unsigned char>(Rope::Fetch(r, i));
    IO::PutChar(s, c < 0x20 || c == 0x7F ? ' ' : CHAR(c));
  }
  return IO::RopeFromROS(s);
}

// An integer property of the page context.
BOOL ContextInt(PCLJob job, const char *key, INT &out) {
  if (job->context == nullptr) return false;
  REF v = Imager::GetProp(job->context, Atom::MakeAtom(R(key)));
  // A property of another type counts as absent, and out keeps its value.
  if (v == nullptr || !ZM::IsType<INT>(v)) return false;
  out = *static_cast<INT *>(v);
  return true;
}

}  // namespace

// Keeps the first page of a job from inheriting plex, side or medium from the last page of the one
// before.
void ResetPageState(PCLJob job) {
  job->bin = 0;
  // A copyRun of 2 or more falls back to 1; 0 and 1 stay.
  if (job->copyRun >= 2) job->copyRun = 1;
  job->copyRunRequest = 0;
  job->jogCount = 0;
  // 0 is no plex that AcceptPageDone accepts, its range being 1 to 3, so 1 takes its place.
  INT plex = job->plexDefault != 0 ? INT(job->plexDefault) : 1;
  job->prevPlex = job->pre2Plex = plex;
  job->prevSide = job->pre2Side = 1;
  job->pre2MediumNonEmpty = 1;
}

// Rounds to the nearest step and clamps: 0.5 gives 127.5 + 0.5 = 128, and 1.2 gives 255.
CARD Clip255(REAL r) {
  if (r <= 0.0f) return 0;
  if (r >= 1.0f) return 255;
  return CARD(r * 255.0f + 0.5f);
}

BOOL RGBOf(REF color, ImagerColor::RGB &rgb) {
  // The type test must come first, since color is an untyped REF and the cast below checks
  // nothing.
  if (color == nullptr ||
      !(ZM::IsType<ImagerColor::OpConstantColorRep>(color) || ZM::IsType<ImagerColor::SpecialColorRep>(color)))
    return false;
  // A colour that cannot be turned into RGB gives FALSE; errors other than ImagerError::Error go
  // on to the caller.
  return ZM::Catch(
             [&] {
               rgb = ImagerColor::RGBFromColor(
                   ImagerColor::NarrowToOpConstantColor(static_cast<ImagerColor::Color>(color)));
             },
             [](const ZM::Raised &r) { return r.Is(ImagerError::Error) ? ZM::UnwindWith(1) : ZM::Reject(); })
      .Completed();
}

// Writes "255 0 0" for full red. The same form serves the notes and the -mc argument of JobStart.
void PutColor(IO::STREAM s, REF color) {
  ImagerColor::RGB rgb{};
  if (!RGBOf(color, rgb)) {
    IO::PutRope(s, R("NIL"));
    return;
  }
  IO::PutF(s, R("%g %g %g"), IO::card(Clip255(rgb.r)), IO::card(Clip255(rgb.g)), IO::card(Clip255(rgb.b)));
}

// Takes the entry for separation 0, or the first entry when there is none; an empty list gives 0.
REAL ExtractBlackScreenFrequency(ImagerBrickUtils::HalftoneProperties props) {
  ImagerBrickUtils::HalftoneProperties chosen = props;
  for (ImagerBrickUtils::HalftoneProperties p = props; p != nullptr; p = p->next)
    if (p->separation == 0) {
      chosen = p;
      break;
    }
  return chosen != nullptr ? ImagerBrickUtils::GetScreenFrequency(chosen) : 0.0f;
}

// Only queues the line; CopyIn writes it later. TRUE therefore does not mean that the program got
// it: a dead program shows in the Accept call that follows.
BOOL SendRequest(PCLJob job, ROPE name, ROPE arguments) {
  PCLInterpreter ip = job->interpreter;
  if (ip == nullptr) return false;
  if (HasControlCharacter(arguments)) {
    // A line end inside a value would let it speak for the system.
    job->failed = true;
    NoteLine(job, R("Request not sent, a value holds a control character: "), name);
    return false;
  }
  // The third request might read "$Source #3 -sf /tmp/a -off 0". A refused request uses up no
  // number, as the count rises only here.
  ROPE line = Rope::Cat(R("$"), name, R(" #"), Num(++ip->sequence), Rope::Concat(R(" "), arguments));
  AddLine(ip->requests, line);
  NoteLine(job, R("SendRequest: "), line);
  return true;
}

// Waits for "$Ack" and passes over "$Note" lines. Once the version is known, the rest of the
// acknowledgement is not looked at.
BOOL AcceptAck(PCLJob job) {
  // Two null replies are passed over and the third fails; a note refills the count. After a
  // time-out the queue has ended, so the further nulls come at once and the wait is not tripled.
  INT tolerated = 2;
  while (job->interpreter != nullptr) {
    PCLInterpreter ip = job->interpreter;
    ROPE line = RemoveLine(ip->replies, true);
    NoteLine(job, R("Accepting Ack: "), line);
    if (line != nullptr && Rope::Match(R("$Ack *"), line)) {
      if (ip->version >= 0) return true;
      // The search starts at 5, just past "$Ack ".
      INT pos = Rope::Find(line, R("-v"), 5, false);
      if (pos < 0) {
        NoteLine(job, R("Assuming protocol version from defaults."));
        // An acknowledgement that names no version is accepted, and the defaults then hold for the
        // life of this program.
        ip->version = INT(job->defaultProtocolVersion);
        ip->subversion = INT(job->defaultProtocolSubversion);
        return true;
      }
      // Skips to the first digit, so "-v1.1" and "-v 1.1" both give 1 and 1; with no digit at all
      // major is 0 and is refused below.
      INT i = pos + 2, n = Rope::Length(line);
      while (i < n && (Rope::Fetch(line, i) < '0' || Rope::Fetch(line, i) > '9')) i++;
      INT major = ReadDigits(line, i), minor = 0;
      if (i < n && Rope::Fetch(line, i) == '.') {
        i++;
        minor = ReadDigits(line, i);
      }
      // Only 1.0, 1.1 and 2.0 come out of this: 1.7 counts as 1.1 and 2.5 as 2.0. Any other major
      // number is refused and leaves the version at -1.
      if (major == 1) {
        ip->version = 1;
        ip->subversion = minor != 0 ? 1 : 0;
      } else if (major == 2) {
        ip->version = 2;
        ip->subversion = 0;
      } else {
        Feedback(job, DecomposerRegistry::kError, R("PCL Interpreter doesn't speak the right protocol!"));
        return false;
      }
      NoteLine(job, IO::PutFR(R("Protocol Version %g.%g"), IO::int_(ip->version), IO::int_(ip->subversion)));
      return true;
    }
    if (line != nullptr && Rope::Match(R("$Note *"), line)) {
      tolerated = 2;
      continue;
    }
    if (line == nullptr && tolerated > 0) {
      tolerated--;
      Process::CheckForAbort();
      continue;
    }
    // Reached by the third null or by a line that is neither kind; that line is gone from the
    // queue.
    NoteLine(job, R("Protocol Acknowledge Not Acquired."));
    return false;
  }
  return false;
}

// INT_MIN when the key is absent, 0 when no digit follows it, else the number: "-fast" in
// "$PageDone #4 -fast 2550 -slow 3300" gives 2550. The search starts at 10, just past "$PageDone
// ".
INT GetInt(ROPE key, ROPE line) {
  INT pos = Rope::Find(line, key, 10, false);
  if (pos < 0) return INT_MIN;
  INT i = pos + Rope::Length(key), n = Rope::Length(line);
  while (i < n && (Rope::Fetch(line, i) < '0' || Rope::Fetch(line, i) > '9')) i++;
  if (i >= n) return 0;
  return ReadDigits(line, i);
}

BOOL FindKey(ROPE key, ROPE line) { return Rope::Find(line, key, 10, false) >= 0; }

// Reads on until a reply settles the page. For "$PageDone" it fills in what the reply leaves out
// from the job's memory of earlier pages, then copies only values within range, so pd keeps its
// defaults elsewhere.
PageDone AcceptPageDone(PCLJob job) {
  PageDone pd;
  if (job->interpreter == nullptr) return pd;
  INT nils = 0;
  for (;;) {
    PCLInterpreter ip = job->interpreter;
    ROPE line = ip != nullptr ? RemoveLine(ip->replies, true) : nullptr;
    NoteLine(job, R("AcceptPageDone: "), line);
    if (line == nullptr) {
      // Three nulls are passed over and the fourth fails the job; a job without an interpreter
      // gets here too, as its line is null.
      if (++nils > 3) return Failed(job, pd, R("failed"));
      Process::CheckForAbort();
      continue;
    }
    if (Rope::Match(R("$Ack *"), line) || Rope::Match(R("$Note *"), line) || Rope::Match(R("$Feature *"), line)) {
      // These say nothing about the page, so the wait goes on, with a chance to abort in between.
      Process::CheckForAbort();
      continue;
    }
    // "$Nak" ends the pages just as "$EndSource" does and does not mark the job failed.
    if (Rope::Match(R("$EndSource*"), line) || Rope::Match(R("$Nak*"), line)) return Finished(pd);
    if (Rope::Match(R("$Abort *"), line)) return Failed(job, pd, line);
    if (!Rope::Match(R("$PageDone *"), line)) return Failed(job, pd, R("protocol failure"));

    INT mx = GetInt(R("-mx"), line), side = GetInt(R("-side"), line), plex = GetInt(R("-plex"), line);
    INT bin = GetInt(R("-bin"), line), fast = GetInt(R("-fast"), line), slow = GetInt(R("-slow"), line);
    INT cc = GetInt(R("-cc"), line);
    BOOL reset = FindKey(R("-reset"), line), offset = FindKey(R("-offset"), line), r180 = FindKey(R("-r180"), line);
    INT medium = mx;
    if (ip->version >= 2) {
      if (!(Given(fast) && fast > 0)) Feedback(job, DecomposerRegistry::kWarning, R("PCL Protocol Error: No Fast Scan Count"));
      if (!(Given(slow) && slow > 0)) Feedback(job, DecomposerRegistry::kWarning, R("PCL Protocol Error: No Slow Scan Count"));
      INT value = Given(plex) ? plex : 0;
      // From version 2 on -plex packs both values, plex in the low two bits and side in the next
      // two: 6 gives plex 2, side 1, and 10 gives plex 2, side 2. A -side key in the reply is
      // overwritten.
      plex = value % 4;
      side = (value / 4) % 4;
      if (plex == 0 || side == 0)
        NoteLine(job, IO::PutFR(R("Plex Simulation: -plex %g -side %g -previousPlex %g"), IO::int_(plex),
                                IO::int_(side), IO::int_(job->prevPlex)),
                 IO::PutFR1(R(" -previousSide %g "), IO::int_(job->prevSide)));
      if (plex == 0) plex = job->prevPlex;
      // Without a side, the page takes 1 if it or the page before has plex 1. Otherwise sides
      // alternate: 2 after 1, and 1 after 2 or 3.
      if (side == 0) side = plex == 1 || job->prevPlex == 1 ? 1 : job->prevSide == 1 ? 2 : 1;
      BOOL ok = plex >= 1 && plex <= 3 && side >= 1 && side <= 3;
      job->prevPlex = ok ? plex : 1;
      job->prevSide = ok ? side : 1;
      if (!(Given(medium) && medium > 0)) {
        Feedback(job, DecomposerRegistry::kWarning, R("PCL Protocol Error: No Media"));
        medium = 1;
      }
    } else {
      // Stricter than Given: below version 2 a 0 also counts as absent.
      auto given = [](INT v) { return v != INT_MIN && v > 0; };
      NoteLine(job, IO::PutFR(R("Emulation Input: -plex %g -pre2Plex %g -side %g"), IO::int_(plex),
                              IO::int_(job->pre2Plex), IO::int_(side)),
               IO::PutFR(R(" -pre2Side %g -mx %g -pre2MXNE %g"), IO::int_(job->pre2Side), IO::int_(medium),
                         IO::int_(job->pre2MediumNonEmpty)));
      if (!given(plex)) plex = job->pre2Plex;
      BOOL extra = given(medium) || given(bin) || given(cc) || offset;
      // Below version 2 the number is translated: 1 repeats the last side, 2 becomes 1, and 3
      // becomes 2, or stays 3 when the reply also names a medium, bin, copy count or offset.
      // Without a usable number the sides alternate, starting again at 1 for plex 1 or when one of
      // those extras is present.
      if (side == 1) {
        side = job->pre2Side;
      } else if (side == 2) {
        side = 1;
      } else if (side == 3) {
        side = extra ? 3 : 2;
      } else {
        side = plex == 1 || job->pre2Plex == 1 || extra ? 1 : job->pre2Side == 1 ? 2 : 1;
      }
      // A medium in the reply is remembered for later pages; without one, the medium that
      // SendDoPage worked out for this page applies.
      if (given(medium)) {
        job->pre2MediumNonEmpty = medium;
      } else {
        medium = job->pre2Medium;
      }
      // Stored only now, because the side above is worked out from the values of the page before.
      job->pre2Plex = plex;
      job->pre2Side = side;
      NoteLine(job, IO::PutFR(R("Emulation Output: -plex %g -pre2Plex %g -side %g"), IO::int_(plex),
                              IO::int_(job->pre2Plex), IO::int_(side)),
               IO::PutFR(R(" -pre2Side %g -mx %g -pre2MXNE %g"), IO::int_(job->pre2Side), IO::int_(medium),
                         IO::int_(job->pre2MediumNonEmpty)));
    }
    if (Given(medium) && medium >= 1) {
      // Replies count media from 1 and pd from 0: -mx 3 gives index 2.
      pd.mediumIndex = medium - 1;
    } else {
      Feedback(job, DecomposerRegistry::kWarning, R("PCL Protocol Error: Medium Invalid"));
    }
    if (plex >= 1 && plex <= 3) {
      pd.plex = plex;
    } else {
      Feedback(job, DecomposerRegistry::kWarning, R("PCL Protocol Error: Plex Invalid"));
    }
    if (side >= 1 && side <= 3) {
      pd.side = side;
    } else {
      Feedback(job, DecomposerRegistry::kWarning, R("PCL Protocol Error: Side Invalid"));
    }
    // From here on a missing or out-of-range value leaves the default in pd without a warning.
    if (Given(bin) && bin >= 0 && bin <= 2) pd.bin = CARD(bin);
    if (Given(fast) && fast > 0) pd.fast = fast;
    if (Given(slow) && slow > 0) pd.slow = slow;
    if (Given(cc) && cc >= 0 && cc <= 1000000) pd.copyRun = cc;
    pd.reset = reset;
    // An offset in the reply counts only when the job has jobSep on.
    pd.offset = offset && job->jobSep;
    pd.rotate180 = r180;
    pd.status = DecomposerRegistry::kPageImaged;
    return pd;
  }
}

void SendJobStart(PCLJob job) {
  INT n = 0;
  // NumberOf would also let an int or a real through; the tag test narrows this to card.
  if (NumberOf(First(Attribute(job, "Plex")), n) && First(Attribute(job, "Plex"))->tag ==
                                                         DecomposerRegistry::ValTag::card && n <= 3)
    job->plexDefault = CARD(n);
  DecomposerRegistry::Val dyn = First(Attribute(job, "PlexChangesDynamic"));
  if (dyn != nullptr && dyn->tag == DecomposerRegistry::ValTag::bool_ && !dyn->bool_) {
    // With dynamic changes ruled out, SendDoPage repeats this plex for each page that has no valid
    // PlexException.
    job->plex = job->plexDefault;
    NoteLine(job, IO::PutFR1(R("Job Plex Override:  %g"), IO::card(job->plex)));
  }
  // Must follow the Plex attribute, since the reset takes prevPlex and pre2Plex from plexDefault.
  ResetPageState(job);
  PCLInterpreter ip = job->interpreter;
  // Known from the acknowledgement of Start. Still at -1, only the resolution and the highlight
  // colour are sent.
  INT version = ip != nullptr ? ip->version : -1, subversion = ip != nullptr ? ip->subversion : 0;
  IO::STREAM s = IO::ROS();
  IO::PutF(s, R(" -res %g"), IO::card(job->resolution));
  if (job->highlightColor != nullptr) {
    IO::PutRope(s, R(" -mc "));
    PutColor(s, job->highlightColor);
    REF hcr = job->context != nullptr ? Imager::GetProp(job->context, Atom::MakeAtom(R("HighlightRendering"))) : nullptr;
    IO::PutF(s, R(" -hcr %g"), IO::rope(hcr != nullptr && Rope::IsRope(hcr) ? static_cast<ROPE>(hcr) : R("pictorial")));
  }
  if (version >= 1) {
    ImagerBrickUtils::HalftoneProperties props =
        job->context != nullptr ? ImagerBrickUtils::GetHalftoneProperties(job->context) : nullptr;
    // debug sends the option's own text as it stands, while on sends what the page context holds
    // and nothing when it holds none. The screen frequency below follows the same pattern.
    if (job->passHalftone == OnOffDebug::debug) {
      IO::PutF(s, R(" -halftone \"%g\""), IO::rope(job->debugHalftone));
    } else if (job->passHalftone == OnOffDebug::on && props != nullptr) {
      IO::PutF(s, R(" -halftone \"%g\""), IO::rope(OneLine(ImagerBrickUtils::RopeFromHalftoneProperties(props))));
    }
    if (job->passScreenFrequency == OnOffDebug::debug) {
      IO::PutF(s, R(" -screenFrequency %g"), IO::rope(job->debugScreenFrequency));
    } else if (job->passScreenFrequency == OnOffDebug::on && props != nullptr) {
      IO::PutF(s, R(" -screenFrequency %g"), IO::real(ExtractBlackScreenFrequency(props)));
    }
    // True from 1.1 on; a 1.0 program gets no -emulation.
    if (version > 1 || subversion > 0) {
      NoteLine(job, IO::PutFR1(R("Emulation:  %g"), IO::rope(job->defaultEmulation)));
      ROPE e = job->defaultEmulation;
      // The first match wins: a name with 4500, Color and LaserJet in it gives 3, one with only
      // the last two gives 2. Without a match the key is left out.
      if (Rope::Match(R("*4500*"), e)) {
        IO::PutRope(s, R(" -emulation 3"));
      } else if (Rope::Match(R("*Color*"), e)) {
        IO::PutRope(s, R(" -emulation 2"));
      } else if (Rope::Match(R("*LaserJet*"), e)) {
        IO::PutRope(s, R(" -emulation 1"));
      }
    }
  }
  if (version >= 2) {
    IO::PutF(s, R(" -plex %g"), IO::card(job->plexDefault));
    if (version == 2) IO::PutRope(s, R(" -sv 0"));
    PutMedia(s, job);
  }
  SendRequest(job, R("JobStart"), IO::RopeFromROS(s));
}

// FALSE when there is no interpreter or the path holds a control character; nothing is queued
// then, so no acknowledgement should be awaited.
BOOL SendSource(PCLJob job, ROPE unixPath, INT offset) {
  return SendRequest(job, R("Source"), IO::PutFR(R("-sf %g -off %g"), IO::rope(unixPath), IO::int_(offset)));
}

void SendDoPage(PCLJob job, INT page) {
  PCLInterpreter ip = job->interpreter;
  INT version = ip != nullptr ? ip->version : -1;
  CARD bps = job->highlightColor != nullptr ? 2 : 1;
  IO::STREAM s = IO::ROS();
  if (version >= 2) {
    IO::PutF(s, R("-pn %g -mf %g -bps %g"), IO::int_(page), IO::rope(job->mapName), IO::card(bps));
    IO::PutF(s, R(" -res %g -fast %g -slow %g"), IO::card(job->resolution), IO::card(job->fast),
             IO::card(job->slow));
    INT px = 0, mx = 0;
    // The page's own exception goes before the job's plex. With neither, the key is left out.
    if (ContextInt(job, "PlexException", px) && px >= 1 && px <= 3) {
      IO::PutF(s, R(" -plex %g"), IO::int_(px));
    } else if (job->plex != 0) {
      IO::PutF(s, R(" -plex %g"), IO::card(job->plex));
    }
    // An index outside the media list is ignored, and the key is left out.
    if (ContextInt(job, "PageException", mx) && mx >= 0 && job->media != nullptr && CARD(mx) < job->media->count)
      IO::PutF(s, R(" -mx %g"), IO::int_(mx));
  } else {
    IO::PutF(s, R("-pn %g -mf %g -fast %g"), IO::int_(page), IO::rope(job->mapName), IO::card(job->fast));
    IO::PutF(s, R(" -slow %g"), IO::card(job->slow));
    if (job->interpreterIndex != kPCL5e) IO::PutF(s, R(" -bps %g"), IO::card(bps));
    // For kPCL5e the orientation is UR even if the NVM values say landscape.
    IO::PutF(s, R(" -res %g -orient %g"), IO::card(job->resolution),
             IO::rope(R(job->interpreterIndex != kPCL5e && job->nvm != nullptr && job->nvm->landscape ? "RD" : "UR")));
    // Worked out in advance for AcceptPageDone, as a reply below version 2 may name no medium: the
    // last one named, or the page's exception where there is a valid one.
    job->pre2Medium = job->pre2MediumNonEmpty;
    INT mx = 0;
    if (ContextInt(job, "PageException", mx) && mx >= 0 && job->media != nullptr && CARD(mx) < job->media->count)
      job->pre2Medium = mx;
  }
  SendRequest(job, R("DoPage"), IO::RopeFromROS(s));
}

void SendJobStop(PCLJob job) { SendRequest(job, R("JobStop"), nullptr); }

// Does nothing unless a job is open, so StopInterpreter can call it without a test.
void CheckAndStopJob(PCLJob job) {
  if (!job->jobStarted) return;
  // Cleared before the request goes out, so an abort during the wait does not lead to a second
  // JobStop.
  job->jobStarted = false;
  SendJobStop(job);
  if (!AcceptAck(job)) job->failed = true;
}

// Runs the initialisation file as a job of its own. Its pages are asked for, since that makes the
// program work through the file, and then dropped.
void DoInitJob(PCLJob job, ROPE unixPath) {
  SendJobStart(job);
  job->failed = true;
  if (AcceptAck(job)) {
    if (SendSource(job, unixPath, 0) && AcceptAck(job)) {
      // Ends at the first reply without kPageImaged, be it the end of the source or a failure; the
      // limit bounds a file that goes on yielding pages.
      for (INT page = 1; page <= 998; page++) {
        SendDoPage(job, page);
        PageDone pd = AcceptPageDone(job);
        if ((pd.status & DecomposerRegistry::kPageImaged) == 0) break;
      }
    }
  }
  // Sent after a failure above too, so that the program is not left inside an open job when the
  // document's own JobStart comes.
  SendJobStop(job);
  AcceptAck(job);
  // Wipes out what Failed or SendRequest may have set: trouble with the initialisation file does
  // not count against the document.
  job->failed = false;
}

}  // namespace PCLNub
