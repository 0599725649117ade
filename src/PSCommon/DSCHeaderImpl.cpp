// The structuring-comment scanner of both job handlers: the comments
// DSCReader's scanner hands over, a state machine over the header, body and
// trailer, and the splitters of values.  The program DSCHeaderImpl, which
// exports it.

#include "DSCHeader.h"

#include "DSCReader.h"

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ProcessProps.h"
#include "SymTab.h"
#include "ZMMonitor.h"

namespace DSCHeader {

namespace {

ROPE R(const char *s) { return Rope::FromCString(s); }
// The bytes as a rope (NULs kept), in pieces a flat text holds.
ROPE RS(const std::string &v) {
  // The test on r makes an empty string go round once, so that it too yields a rope over a text,
  // and the break then ends the loop. 70000 bytes become pieces of 32000, 32000 and 6000.
  ROPE r = nullptr;
  for (size_t at = 0; at < v.size() || r == nullptr; at += 32000) {
    size_t n = std::min(v.size() - at, size_t(32000));
    Rope::TEXT *t = Rope::NewText(INT(n));
    if (n > 0) std::memcpy(t->text, v.data() + at, n);
    r = r == nullptr ? Rope::FromRefText(t) : Rope::Concat(r, Rope::FromRefText(t));
    if (n == 0) break;
  }
  return r;
}

// Character classes; every other byte is 255 (ordinary).
enum : uint8_t { kLineEnd = 0, kBlank = 1, kPercent = 2, kBang = 3, kQuestion = 4, kPlus = 5, kColon = 6,
                 kOpen = 7, kClose = 8, kBackslash = 9, kOctal = 10, kOrdinary = 255 };
uint8_t classes[256];

// An entry of the keyword table.  The code packs the kind (bits 26-31), the
// requirement index (21-25) and the control code (0-20).
struct EntryRep {
  // Unsigned, because kind 46 in the top six bits sets bit 31 and a signed shift back would come
  // out negative. The keyword duplex packs kind 46, requirement index 3 and control 0.
  CARD code;
  ATOM atom;
  static constexpr const char *kTypeString = "DSCHeader.EntryRep";
};
using Entry = EntryRep *;
INT Kind(Entry e) { return INT(e->code >> 26); }
INT Req(Entry e) { return INT((e->code >> 21) & 31u); }
INT Control(Entry e) { return INT(e->code & 0x1FFFFFu); }

// Each code is one more than the keyword's place in InitKeyTab's controls array, so the two lists
// must keep the same order.
enum ControlCode : INT { kEndComments = 1, kContinue = 2, kBeginBinary = 3, kEndBinary = 4, kBeginData = 5,
                         kEndData = 6, kTrailer = 7, kEOF = 8 };

SymTab::Ref keywords = nullptr;
// Length of the longest keyword given to Def; a longer word is turned away without a table lookup.
INT longest = 0;
Entry otherEntry = nullptr;

void Def(const char *keyword, INT kind, INT req, INT control) {
  Entry e = ZM::New<EntryRep>();
  e->code = (CARD(kind) << 26) | (CARD(req) << 21) | CARD(control);
  e->atom = Atom::MakeAtom(R(keyword));
  SymTab::Store(keywords, R(keyword), e);
  INT n = INT(std::strlen(keyword));
  if (n > longest) longest = n;
}

// Kinds come from array positions: %%Title is general[13], so 1 + 13 gives kTitle, and
// %%Requirements is more[7], so 24 + 7 gives kRequirements. Inserting or reordering a name shifts
// the kinds behind it away from the enum in DSCHeader.h. Index 17 marks a keyword that is no
// requirement.
void InitKeyTab() {
  keywords = SymTab::Create(83, true);
  Def("%!", 0, 17, 0);
  Def("%!PS-Adobe-3.0", 0, 17, 0);
  static const char *const general[] = {
      "%%BoundingBox", "%%Copyright", "%%Creator", "%%CreationDate", "%%DocumentData", "%%Emulation",
      "%%Extensions", "%%For", "%%LanguageLevel", "%%Orientation", "%%Pages", "%%PageOrder", "%%Routing",
      "%%Title", "%%Version", "%%DocumentMedia", "%%DocumentNeededResources", "%%DocumentSuppliedResources",
      "%%DocumentPrinterRequired", "%%DocumentNeededFiles", "%%DocumentSuppliedFiles", "%%DocumentFonts"};
  for (INT i = 0; i < 22; i++) Def(general[i], 1 + i, 17, 0);
  static const char *const more[] = {
      "%%DocumentSuppliedFonts", "%%DocumentProcSets", "%%DocumentNeededProcSets", "%%DocumentSuppliedProcSets",
      "%%OperatorIntervention", "%%OperatorMessage", "%%ProofMode", "%%Requirements", "%%VMlocation", "%%VMusage",
      "%%BeginDocument", "%%EndDocument", "%%BeginFeature", "%%EndFeature", "%%CMYKCustomColor",
      "%%DocumentCustomColors", "%%DocumentProcessColors", "%%RGBCustomColor"};
  for (INT i = 0; i < 18; i++) Def(more[i], 24 + i, 17, 0);
  static const char *const reqs[] = {"collate", "color", "colorprinter", "duplex", "simplex", "faceup",
                                     "fax", "fold", "jog", "manualfeed", "numcopies", "punch",
                                     "punch3", "punch5", "resolution", "rollfed", "staple"};
  // Here i is the Requirement value that GetRequirements hands to its action, so reqs must follow
  // that enum's order.
  for (INT i = 0; i < 17; i++) Def(reqs[i], 46, i, 0);
  static const char *const controls[] = {"%%EndComments", "%%+", "%%BeginBinary", "%%EndBinary",
                                         "%%BeginData", "%%EndData", "%%Trailer", "%%EOF"};
  for (INT i = 0; i < 8; i++) Def(controls[i], 46, 17, 1 + i);
  // Not stored in the table: Handle puts this entry in place of a failed lookup.
  otherEntry = ZM::New<EntryRep>();
  otherEntry->code = (46u << 26) | (17u << 21);
  otherEntry->atom = Atom::MakeAtom(R("other"));
}

void InitClassTable() {
  // This loop fills the whole table and so must come first; the assignments after it overwrite
  // single slots.
  for (INT i = 0; i < 256; i++) classes[i] = DSCReader::IsHeaderEOL(i) ? kLineEnd : kOrdinary;
  classes[9] = classes[32] = kBlank;
  classes[uint8_t('%')] = kPercent;
  classes[uint8_t('!')] = kBang;
  classes[uint8_t('?')] = kQuestion;
  classes[uint8_t('+')] = kPlus;
  classes[uint8_t(':')] = kColon;
  classes[uint8_t('(')] = kOpen;
  classes[uint8_t(')')] = kClose;
  classes[uint8_t('\\')] = kBackslash;
  for (INT c = '0'; c <= '7'; c++) classes[c] = kOctal;
}

void Start() {
  InitClassTable();
  InitKeyTab();
}
// The four exported procedures call Ensure before they touch classes, keywords or longest. While
// longest is still 0, LookupText would find nothing.
ZM::LazyStart start{&Start};

Entry LookupText(const char *chars, INT n) {
  if (n < 1 || n > longest) return nullptr;
  std::string k(chars, size_t(n));
  SymTab::FetchResult r = SymTab::Fetch(keywords, R(k.c_str()));
  return r.found ? static_cast<Entry>(r.val) : nullptr;
}

// Nil unless the switch is TRUE and the StdOut property holds a stream. Callers ask once at their
// start, so flipping the switch during a scan does not affect that scan.
IO::STREAM DebugStream(REF debugSwitch) {
  if (debugSwitch == nullptr || !*static_cast<BOOL *>(debugSwitch)) return nullptr;
  REF s = ProcessProps::GetProp(Atom::MakeAtom(R("StdOut")));
  return ZM::IsType<IO::StreamRep>(s) ? static_cast<IO::STREAM>(s) : nullptr;
}

BOOL EqualIgnoreCase(const std::string &a, ROPE b) {
  return b != nullptr && Rope::Equal(RS(a), b, false);
}

static_assert(DSCReader::kMaxMore >= size_t(kMaxValueBytes), "a joined value is cut at kMaxValueBytes");

// One call of Scan: the comments DSCReader's scanner hands over (EOT, LF
// and CR end a line, %%+ lines joined, read failures pass through), through
// a state machine over the header, body and trailer.
struct Scanner : DSCReader::CommentScanner<Scanner> {
  static bool LineEnd(int c) { return DSCReader::IsHeaderEOL(c); }
  static constexpr bool kContinuation = true;
  static constexpr size_t kKeep = 512;

  Features features;
  List::LIST head = nullptr, tail = nullptr;
  INT scanStart = 0;
  // 0 before the "%!" line, 1 in the header, 2 in the body, 3 in the trailer. Action moves it
  // forward, never back.
  INT state = 0;
  // Stream index just after the last comment handled. A comment that starts elsewhere has
  // something other than a handled comment before it, which ends the header or the trailer.
  INT prevEnd = 0;
  // Nesting of %%BeginDocument in the body; a %%Trailer inside an embedded document is not this
  // document's own.
  INT depth = 0;
  ROPE lastFeature = nullptr;
  INT featureCount = 0;
  // The listed comment of each kind, indexed by kind 0 to 46. Requirement keywords, control
  // comments and unknown keywords share cell 46, so the header keeps just the first of them.
  Comment cells[47] = {};
  BOOL empty = false;  // the document has no "%!" line at its start
  IO::STREAM debug = nullptr;

  void Append(Comment c) {
    List::LIST cell = List::Cons(c, nullptr);
    if (tail == nullptr) head = cell;
    else tail->rest = cell;
    tail = cell;
  }
  Comment New(Entry e, const std::string &val, INT start) {
    Comment c = ZM::New<CommentRep>();
    c->kind = Kind(e);
    c->key = e->atom;
    c->val = RS(val);
    c->index = start;
    return c;
  }

  BOOL Wanted(const std::string &word) {
    for (List::LIST l : {features.wanted, features.alsoWanted})
      for (; l != nullptr; l = l->rest)
        if (EqualIgnoreCase(word, static_cast<ROPE>(l->first))) return true;
    return false;
  }

  void Action(Entry e, const std::string &val, INT startIndex, INT endIndex) {
    if (debug != nullptr) {
      IO::PutF(debug, R("GetComments.action[%g"), IO::atom(e->atom));
      IO::PutF(debug, R(", %g]\n"), IO::rope(RS(val)));
    }
    // Checked before the comment is looked at, so the first comment after a gap is already treated
    // as a body comment. In the trailer a gap ends the scan.
    if (state == 1 && startIndex != prevEnd) state = 2;
    else if (state == 3 && startIndex != prevEnd) {
      Stop();
      return;
    }
    const INT kind = Kind(e), control = Control(e);
    // Comes before the tests on state, so features are kept from header, body and trailer alike,
    // and several may be kept although they share one kind.
    if (kind == kBeginFeature && state >= 1) {
      size_t b = val.find_first_not_of(" \t");
      size_t w = b == std::string::npos ? val.size() : val.find_first_of(" \t", b);
      // The first word of the value: "*PageSize Letter" gives "*PageSize", and a blank value gives
      // an empty word.
      std::string word = b == std::string::npos ? std::string() : val.substr(b, (w == std::string::npos ? val.size() : w) - b);
      if (features.every) {
        // Past the limit further features are dropped, but the scan goes on so that the trailer is
        // still read.
        if (featureCount < kMaxFeatureComments) {
          Append(New(e, val, startIndex));
          featureCount++;
        }
      } else if (!(lastFeature != nullptr && EqualIgnoreCase(word, lastFeature)) && Wanted(word) &&
                 featureCount < kMaxFeatureComments) {
        Append(New(e, val, startIndex));
        lastFeature = RS(val);
        featureCount++;
      }
    } else if (state == 0) {
      // KeywordLength stops after '!', so "%!PS-Adobe-3.0" is looked up as "%!" and any version
      // passes. With scanStart 100 the line may begin at 110 but not at 111.
      if (kind != kHeader || startIndex > scanStart + 10) {
        empty = true;
        Stop();
        return;
      }
      Comment c = New(e, val, startIndex);
      Append(c);
      cells[kind] = c;
      state = 1;
    } else if (state == 1) {
      if (control == kEndComments) {
        // In the header the first comment of a kind wins and later ones are ignored.
        state = 2;
      } else if (cells[kind] == nullptr) {
        Comment c = New(e, val, startIndex);
        Append(c);
        cells[kind] = c;
      }
    } else if (state == 2) {
      // The body yields no list entries here; it is followed for nesting, for data sections, whose
      // bytes could look like comments, and for the %%Trailer that opens state 3.
      if (kind == kBeginDocument) depth++;
      else if (kind == kEndDocument) depth--;
      else if (control == kBeginBinary || control == kBeginData) SkipData(control == kBeginData, endIndex, val);
      else if (control == kTrailer && depth == 0) state = 3;
    } else {
      if (control == kEOF) {
        Stop();
        return;
      }
      // In the trailer the last comment of a kind wins. After "%%Pages: (atend)" in the header,
      // "%%Pages: 12" here changes the value and index of the same cell, which keeps its place in
      // the list.
      if (cells[kind] != nullptr) {
        cells[kind]->val = RS(val);
        cells[kind]->index = startIndex;
      } else {
        Comment c = New(e, val, startIndex);
        Append(c);
        cells[kind] = c;
      }
    }
    prevEnd = endIndex;
  }

  // The length of the line's keyword: up to a blank or ':', or through the
  // first '!'.
  static size_t KeywordLength(const std::string &line) {
    // "%%Title: x" gives 7, "%%+ more" gives 3 and "%!PS" gives 2.
    size_t k = 0;
    while (k < line.size() && classes[uint8_t(line[k])] != kBlank && line[k] != ':') {
      if (line[k++] == '!') break;
    }
    return k;
  }
  // A line whose keyword is too short or too long to be one is passed over.
  bool Opens(const DSCReader::Line &l) {
    // A line such as "% note" has a keyword of length 1. It does not reach Action, so prevEnd
    // stays behind and the next comment ends the header.
    const size_t k = KeywordLength(l.text);
    return k >= 2 && INT(k) <= longest;
  }
  bool Whole(const DSCReader::Line &) { return false; }
  // The keyword's entry and the value after it, colon and blanks; an unknown
  // keyword (or a %%+ line that continues nothing) is `other` with the whole
  // line for its value.
  void Handle(DSCReader::Line &l) {
    const std::string &line = l.text;
    const size_t k = KeywordLength(line);
    Entry e = LookupText(line.data(), INT(k));
    std::string val;
    if (e == nullptr || Control(e) == kContinue) {
      e = otherEntry;
      val = line;
    } else {
      // One colon is dropped, with blanks allowed on both sides: "%%Title : abc" gives "abc",
      // while "%%Title:: abc" gives ": abc".
      size_t v = k;
      while (v < line.size() && classes[uint8_t(line[v])] == kBlank) v++;
      if (v < line.size() && line[v] == ':') v++;
      while (v < line.size() && classes[uint8_t(line[v])] == kBlank) v++;
      val = line.substr(v);
    }
    // Continuation text is added before the cut, so the limit holds for the joined value.
    val += l.more;
    if (val.size() > size_t(kMaxValueBytes)) val.resize(size_t(kMaxValueBytes));
    Action(e, val, l.start, l.after);
  }
  void Plain(INT) {}
  void End(INT) {}
};

}  // namespace

List::LIST Scan(IO::STREAM stream, const Features &features, REF debugSwitch) {
  start.Ensure();
  Scanner sc;
  sc.s = stream;
  sc.failuresPass = true;
  sc.features = features;
  // Indexes are the stream's own, so a document may start partway into the stream.
  sc.scanStart = sc.pos = IO::GetIndex(stream);
  sc.debug = DebugStream(debugSwitch);
  sc.Run();
  sc.GiveBack();
  // Traced only when the scan was not ended by Stop.
  if (sc.debug != nullptr && !sc.stopped) {
    IO::PutF(sc.debug, R("  endIt pos %g"), IO::int_(sc.pos));
    IO::PutRope(sc.debug, R("\n"));
  }
  return sc.empty ? nullptr : sc.head;
}

void GetRequirements(ROPE value, RequirementAction action, REF debugSwitch) {
  start.Ensure();
  IO::STREAM debug = DebugStream(debugSwitch);
  std::string v;
  const INT n = Rope::Length(value);
  v.reserve(size_t(n));
  for (INT i = 0; i < n; i++) v += char(Rope::Fetch(value, i));
  // Answers FALSE for words it does not know, so that the loop below carries on with the next one.
  // Index 17 turns away the %% keywords, which sit in the same table.
  auto emit = [&](const std::string &key, ROPE option) -> BOOL {
    if (INT(key.size()) > longest) return false;
    Entry e = LookupText(key.data(), INT(key.size()));
    if (e == nullptr || Req(e) > 16) return false;
    if (debug != nullptr) {
      IO::PutF(debug, R("GetRequirements.action[%g"), IO::atom(e->atom));
      IO::PutF(debug, R(", %g]\n"), IO::rope(option));
    }
    return action(Req(e), e->atom, option);
  };
  size_t i = 0;
  const size_t len = v.size();
  // Past the end this reads as a line feed, which stops the word loop below at len without a
  // separate test.
  auto at = [&](size_t k) -> uint8_t { return k < len ? uint8_t(v[k]) : uint8_t(10); };
  while (i <= len) {
    while (i <= len && (classes[at(i)] == kBlank || classes[at(i)] == kLineEnd)) {
      if (i == len) return;
      i++;
    }
    if (i > len) return;
    size_t b = i;
    while (i <= len && classes[at(i)] != kBlank && classes[at(i)] != kLineEnd && at(i) != '(') i++;
    std::string key = v.substr(b, i - b);
    if (i < len && at(i) == '(') {
      // The option runs to the first ')', without nesting, or to the end if there is none.
      // "duplex(tumble) staple" gives duplex with "tumble", then staple with NIL.
      size_t o = ++i;
      while (i < len && at(i) != ')') i++;
      ROPE option = RS(v.substr(o, i - o));
      if (i < len) i++;
      if (emit(key, option)) return;
    } else {
      if (emit(key, nullptr)) return;
    }
  }
}

namespace {

// The texts and numbers of a %%DocumentMedia value.
struct MediaReader {
  std::string v;
  size_t i = 0;
  BOOL White(uint8_t c) { return classes[c] == kBlank || classes[c] == kLineEnd; }
  void SkipWhite() {
    while (i < v.size() && White(uint8_t(v[i]))) i++;
  }
  // Reads one field from i and leaves i behind it: a parenthesised text, or a bare word up to the
  // next blank or line end. A text that is not closed takes the rest of the value.
  ROPE GetText() {
    SkipWhite();
    std::string t;
    if (i < v.size() && v[i] == '(') {
      i++;
      INT nest = 1;
      while (i < v.size()) {
        char c = v[i++];
        if (c == '(') {
          nest++;
        } else if (c == ')') {
          // The outer ')' leaves before it is added, while inner pairs are kept: "(a(b)c)" gives
          // "a(b)c".
          if (--nest == 0) break;
        } else if (c == '\\' && i < v.size()) {
          char e = v[i++];
          switch (e) {
            case 'b': c = 8; break;
            case 'f': c = 12; break;
            case 'n': c = 10; break;
            case 'r': c = 13; break;
            case 't': c = 9; break;
            case 10:
            case 13:
              // An escaped CR LF pair counts as one line end; the continue skips the append, so
              // nothing is added to the text.
              if (e == 13 && i < v.size() && v[i] == 10) i++;
              continue;
            default:
              if (e >= '0' && e <= '7') {
                INT code = e - '0';
                // At most three octal digits in all: "\101" gives 65, and "\777" is 511, cut to
                // 255.
                for (INT k = 0; k < 2 && i < v.size() && v[i] >= '0' && v[i] <= '7'; k++) code = code * 8 + (v[i++] - '0');
                c = char(code & 255);
              } else {
                // Any other escaped character stands for itself, so "\(" and "\)" enter the text
                // without changing nest.
                c = e;
              }
          }
        }
        t += c;
      }
    } else {
      while (i < v.size() && !White(uint8_t(v[i]))) t += v[i++];
    }
    return RS(t);
  }
  REAL GetReal() {
    SkipWhite();
    size_t b = i;
    while (i < v.size() && !White(uint8_t(v[i]))) i++;
    std::string t = v.substr(b, i - b);
    if (t.empty()) return -1.0f;
    char *end = nullptr;
    double d = std::strtod(t.c_str(), &end);
    // The whole word must be a finite number: "612pt", "inf" and "nan" all give -1.
    if (end == nullptr || *end != 0 || !std::isfinite(d)) return -1.0f;
    return REAL(d);
  }
};

}  // namespace

void GetDocumentMedia(ROPE value, MediaAction action) {
  start.Ensure();
  MediaReader m;
  const INT n = Rope::Length(value);
  for (INT i = 0; i < n; i++) m.v += char(Rope::Fetch(value, i));
  m.v += " \n";
  for (;;) {
    // Done before the end test, so that trailing blanks do not produce one more medium with empty
    // fields.
    m.SkipWhite();
    if (m.i >= m.v.size()) return;
    ROPE name = m.GetText();
    // The fields share the cursor i, so they must be read in this order. Calls written directly as
    // action's arguments could run in another order.
    REAL w = m.GetReal(), h = m.GetReal(), weight = m.GetReal();
    ROPE colour = m.GetText(), type = m.GetText();
    if (action(name, w, h, weight, colour, type)) return;
  }
}

ROPE GetTextLine(ROPE value) {
  start.Ensure();
  MediaReader m;
  const INT n = Rope::Length(value);
  for (INT i = 0; i < n; i++) m.v += char(Rope::Fetch(value, i));
  size_t b = m.v.find_first_not_of(" \t"), e = m.v.find_last_not_of(" \t");
  // Covers an empty value as well as a blank one, and keeps the look at m.v[0] below within the
  // text.
  if (b == std::string::npos) return RS("");
  m.v = m.v.substr(b, e - b + 1);
  // Text without an opening parenthesis is returned with its backslashes untouched. Otherwise
  // whatever follows the matching ')' is dropped: "(Report) draft" gives "Report".
  if (m.v[0] != '(') return RS(m.v);
  return m.GetText();
}

}  // namespace DSCHeader

