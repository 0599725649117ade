// The document prescan (what the structuring comments say about the job,
// reported as job attributes) and the page of the EPS decomposer.

#include <cmath>
#include <cstdlib>
#include <string>

#include "DecomposerPageOrientation.h"
#include "ImagerRaster.h"
#include "PS2Header.h"
#include "PS2Interpreter.h"
#include "PS2RegisterPrivate.h"
#include "ProcessProps.h"
#include "Prop.h"

namespace PS2Register {

namespace {

using DecomposerRegistry::ValTag;

// Consing puts each name in front, so the list grows backwards; the reversal at the end gives the
// order in which the names were written.
List::LIST Ropes(std::initializer_list<const char *> names) {
  List::LIST l = nullptr;
  for (const char *n : names) l = List::Cons(R(n), l);
  return List::DReverse(l);
}

// NaN, negative values and values of 2^31 or more all become 0, because the comparison fails for
// each of them. The upper bound also keeps the result of lround within 32 bits.
Val ClipVal(REAL x) {
  return DecomposerRegistry::MakeCardVal(x > 0.0f && x < 2147483648.0f ? CARD(std::lround(x)) : 0u);
}

ValSeq MakeSeq1(Val v) {
  ValSeq s = DecomposerRegistry::NewValSeq(1);
  s->elements[0] = v;
  return s;
}

// Counts first, since the sequence is allocated at its full length. The elements are cast without
// a check, so the list may hold nothing but Val.
ValSeq MakeSeqL(List::LIST l) {
  CARD n = 0;
  for (List::LIST k = l; k != nullptr; k = k->rest) n++;
  ValSeq s = DecomposerRegistry::NewValSeq(n);
  CARD i = 0;
  for (List::LIST k = l; k != nullptr; k = k->rest) s->elements[i++] = static_cast<Val>(k->first);
  return s;
}

// '$' and the currency sign (164) trade places.
ROPE ZCCFromAscii(ROPE r) {
  // The exchange is its own inverse: applying it twice gives the first text back.
  return Rope::Translate(r, 0, Rope::MaxLen, [](CHAR c) -> CHAR {
    if (uint8_t(c) == 36) return CHAR(164);
    if (uint8_t(c) == 164) return CHAR(36);
    return c;
  });
}

// The whole text must be a number: "2" gives 2, but "2x" gives dflt because the conversion stops
// before the end. A number too long for strtoll comes back as its largest or smallest value, which
// the INT range check then turns into dflt.
INT CvtInt(ROPE r, INT dflt) {
  std::string s;
  for (INT i = 0; i < Rope::Length(r); i++) s += char(Rope::Fetch(r, i));
  if (s.empty()) return dflt;
  char *end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, 10);
  if (end == nullptr || *end != 0 || v < INT32_MIN || v > INT32_MAX) return dflt;
  return INT(v);
}

// NIL gives an empty string, so callers can compare the result without testing for it first.
std::string Lower(ROPE r) {
  std::string s;
  for (INT i = 0; r != nullptr && i < Rope::Length(r); i++) s += char(Rope::Lower(Rope::Fetch(r, i)));
  return s;
}

}  // namespace

// Collects everything in one pass over the comments and reports it only afterwards, because later
// comments can overrule earlier ones. With a null setAttr nothing is reported and just the header
// and bounding box are left in the job state, which is what GetEPSBoundingBox needs.
void DoPreScan(DecomposerInstance instance, Rope::ProcRef<void(ATOM key, ValSeq value)> *setAttr) {
  JobState state = StateOf(instance);
  IO::STREAM s = instance->job != nullptr ? instance->job->stream : nullptr;
  if (s == nullptr) return;
  // Built at the first scan and kept for later ones. A feature handled in the kBeginFeature case
  // below has its name in one of these two lists.
  static List::LIST features = nullptr, mediaFeatures = nullptr;
  if (features == nullptr) {
    features = Ropes({"*HighlightPrintingColor", "*HighlightMappingColor", "*MismatchedHighlightPrintingColor",
                      "*HighlightMappingAlgorithm", "*StapleWhen", "*Duplex", "*Resolution", "*Collate"});
    mediaFeatures = Ropes({"*MediaColor", "*MediaType", "*PageSize", "*PageRegion"});
  }
  const INT index = IO::GetIndex(s);
  List::LIST comments = nullptr;
  {
    // Puts the stream back even when the scan raises an error. The EPS path of DoDoc depends on
    // this: it runs the stream from where it stands, whereas the other path seeks to startIndex
    // itself.
    ZM::Cleanup back([&] { IO::SetIndex(s, index); });
    comments = PS2Header::Scan(s, features, mediaFeatures);
  }
  if (Switches().showComments) {
    REF out = ProcessProps::GetProp(Atoms().stdOut);
    if (ZM::IsType<IO::StreamRep>(out)) {
      auto *o = static_cast<IO::STREAM>(out);
      for (List::LIST l = comments; l != nullptr; l = l->rest) {
        auto *c = static_cast<PS2Header::Comment>(l->first);
        IO::PutF(o, R("-- key: %g"), IO::atom(c->key));
        IO::PutF(o, R(", val: %g"), IO::rope(c->val));
        IO::PutF(o, R(", index: %g"), IO::int_(c->index));
        IO::PutRope(o, R("\n"));
      }
    }
  }
  ROPE header = nullptr, box = nullptr, name = nullptr;
  // 0 means "not said yet" for these four. The tests against 0 below let the first usable
  // statement win, and a value still 0 at the end is not reported.
  INT plex = 0, copies = 0, resolution = 0, order = 0;
  BOOL staple = false, documentMediaSeen = false, featureMedia = false, collateSeen = false, collateTrue = false;
  ROPE highlight[4] = {};  // rendering, colour, map colour, mismatch action
  ROPE featureColour = nullptr, featureType = nullptr;
  REAL featureW = 0.0f, featureH = 0.0f;
  List::LIST media = nullptr;
  // Takes a size in points and adds a sequence of width and height in millimetres, type, colour
  // and weight. Sizes that are not finite, are under one point or exceed kMaxMediaPoints are
  // dropped without a message. For example 612 by 792 points becomes 215.9 by 279.4, stored as 216
  // by 279.
  auto addMedium = [&](ROPE, REAL w, REAL h, REAL weight, ROPE colour, ROPE type) -> BOOL {
    if (!(std::isfinite(w) && std::isfinite(h) && w >= 1.0f && h >= 1.0f && w <= kMaxMediaPoints &&
          h <= kMaxMediaPoints))
      return false;
    ValSeq m = DecomposerRegistry::NewValSeq(5);
    m->elements[0] = ClipVal(w * 25.4f / 72.0f);
    m->elements[1] = ClipVal(h * 25.4f / 72.0f);
    m->elements[2] = DecomposerRegistry::MakeTextVal(type != nullptr ? type : R(""));
    m->elements[3] = DecomposerRegistry::MakeTextVal(colour != nullptr ? colour : R(""));
    m->elements[4] = ClipVal(weight);
    Val v = ZM::New<DecomposerRegistry::ValRep>();
    v->tag = ValTag::seq;
    v->seq = m;
    // The list grows from the front; it is reversed after the loop, so the media are reported in
    // the order they were found.
    media = List::Cons(v, media);
    return false;
  };
  for (List::LIST l = comments; l != nullptr; l = l->rest) {
    auto *c = static_cast<PS2Header::Comment>(l->first);
    switch (c->kind) {
      case PS2Header::kHeader: header = c->val; break;
      case PS2Header::kBoundingBox: box = c->val; break;
      case PS2Header::kTitle:
        // The first title wins, while for the header and the bounding box above the last one does.
        if (name == nullptr) name = ZCCFromAscii(c->val);
        break;
      case PS2Header::kPageOrder:
        if (order == 0) {
          std::string v = Lower(c->val);
          // An unknown word leaves order at 0, so a later page order comment can still decide it.
          if (v == "ascend" || v == "special") order = 1;
          else if (v == "descend") order = 2;
        }
        break;
      case PS2Header::kDocumentMedia:
        PS2Header::GetDocumentMedia(c->val, addMedium);
        documentMediaSeen = true;
        // A document media comment outranks the media features wherever it stands: it cancels
        // those already seen, and documentMediaSeen keeps later ones from setting the flag again.
        featureMedia = false;
        break;
      case PS2Header::kRequirements:
        PS2Header::GetRequirements(c->val, [&](INT req, ATOM, ROPE option) -> BOOL {
          switch (req) {
            case PS2Header::kDuplex:
              // The plex codes are 1 for simplex, 2 for duplex and 3 for duplex with tumble. The
              // *Duplex feature below uses the same codes and the same variable, so whichever
              // comes first in the document wins.
              if (plex == 0) plex = option != nullptr && Rope::Equal(option, R("tumble")) ? 3 : 2;
              break;
            case PS2Header::kSimplex:
              if (plex == 0) plex = 1;
              break;
            case PS2Header::kNumCopies:
              if (copies == 0 && option != nullptr) copies = CvtInt(option, 0);
              // An unreadable option gives 0, which leaves the field open for a later comment.
              // Negative numbers are held back by the test before reporting.
              break;
            case PS2Header::kResolution:
              if (resolution == 0 && option != nullptr) resolution = CvtInt(option, 0);
              break;
            case PS2Header::kStaple: staple = true; break;
            default: break;
          }
          return false;
        });
        break;
      case PS2Header::kBeginFeature: {
        std::string v;
        for (INT i = 0; i < Rope::Length(c->val); i++) v += char(Rope::Fetch(c->val, i));
        size_t a = v.find_first_not_of(" \t");
        // A feature comment with nothing but blanks has no key, and this break leaves the switch
        // case.
        if (a == std::string::npos) break;
        // Splits off the first two words and ignores the rest: "*PageSize Letter" gives the key
        // "*PageSize" and the option "Letter". A key that stands alone gets an empty option.
        size_t b = v.find_first_of(" \t", a);
        std::string key = v.substr(a, b == std::string::npos ? std::string::npos : b - a);
        std::string option;
        if (b != std::string::npos) {
          size_t o = v.find_first_not_of(" \t", b);
          if (o != std::string::npos) {
            size_t e = v.find_first_of(" \t", o);
            option = v.substr(o, e == std::string::npos ? std::string::npos : e - o);
          }
        }
        // The lower-case copies serve for comparing; optRope keeps the spelling of the document
        // for values that are reported.
        std::string k = Lower(R(key.c_str())), opt = Lower(R(option.c_str()));
        ROPE optRope = R(option.c_str());
        // "None" in any case gives NIL, which also erases a value set by an earlier feature, so
        // the attribute is then not reported.
        auto text = [&]() -> ROPE { return opt == "none" ? nullptr : optRope; };
        if (k == "*highlightmappingalgorithm") highlight[0] = text();
        else if (k == "*highlightprintingcolor") highlight[1] = text();
        else if (k == "*highlightmappingcolor") highlight[2] = text();
        else if (k == "*mismatchedhighlightprintingcolor") highlight[3] = text();
        else if (k == "*staplewhen") {
          // The last statement wins here, so "none" also withdraws a staple request made by an
          // earlier requirements comment. Other options change nothing.
          if (opt == "none") staple = false;
          else if (opt == "endofjob" || opt == "endofset") staple = true;
        } else if (k == "*duplex") {
          if (plex == 0) {
            if (opt == "none") plex = 1;
            else if (opt == "duplexnotumble" || opt == "duplex") plex = 2;
            else if (opt == "duplextumble") plex = 3;
          }
        } else if (k == "*mediacolor" || k == "*mediatype" || k == "*pagesize" || k == "*pageregion") {
          if (k == "*mediacolor") featureColour = optRope;
          else if (k == "*mediatype") featureType = opt == "plain" ? R("") : optRope;
          else {
            MediaSize m;
            // An unknown size name leaves the size of an earlier feature in place.
            if (FindMediaSize(optRope, m)) {
              featureW = REAL(m.width);
              featureH = REAL(m.height);
            }
          }
          if (!documentMediaSeen) featureMedia = true;
        } else if (k == "*resolution") {
          if (resolution == 0) {
            INT r = 0;
            // Reads just the leading digits, so "600dpi" gives 600 where CvtInt would refuse the
            // text. The bound keeps r below 100000 and the multiplication from overflowing.
            for (char ch : option) {
              if (ch < '0' || ch > '9' || r * 10 + (ch - '0') >= 100000) break;
              r = r * 10 + (ch - '0');
            }
            resolution = r;
          }
        } else if (k == "*collate") {
          collateSeen = true;
          if (opt == "true") collateTrue = true;
        }
        break;
      }
      default: break;
    }
  }
  // The features together describe a single medium, so it can be made only after all of them are
  // read. A colour or type without a known size gives none.
  if (featureMedia && featureW > 0.0f && featureH > 0.0f) addMedium(nullptr, featureW, featureH, 0.0f, featureColour, featureType);
  media = List::DReverse(media);
  if (setAttr != nullptr) {
    auto &set = *setAttr;
    auto text = [&](const char *key, ROPE t) {
      if (t != nullptr) set(A(key), MakeSeq1(DecomposerRegistry::MakeTextVal(t)));
    };
    // Unlike text, this reports whatever it is given; the conditions at its calls keep out the
    // values nobody stated.
    auto card = [&](const char *key, INT n) { set(A(key), MakeSeq1(DecomposerRegistry::MakeCardVal(CARD(n)))); };
    text("DocumentName", name);
    if (plex != 0) card("Plex", plex);
    if (staple) card("Staple", 1);
    if (order != 0) card("PageOrder", order);
    if (resolution > 0) card("Resolution", resolution);
    if (copies > 0) card("CopyCount", copies);
    if (media != nullptr) set(A("Media"), MakeSeqL(media));
    text("HighlightColorRendering", highlight[0]);
    text("HighlightColor", highlight[1]);
    text("MapColor", highlight[2]);
    text("HighlightColorMismatchAction", highlight[3]);
    text("PSHeaderKeyword", header);
    text("PSBoundingBox", box);
    // Reported only if the document has a *Collate feature, and with the sense turned round:
    // "*Collate True" gives Uncollated false. If no such feature had the option "true", it gives
    // true.
    if (collateSeen) set(A("Uncollated"), MakeSeq1(DecomposerRegistry::MakeBoolVal(!collateTrue)));
  }
  // An instance opened without kJobPrepare has no job state; its attributes are still reported
  // above.
  if (state != nullptr) {
    state->header = header != nullptr ? header : R("");
    state->boundingBox = box != nullptr ? box : R("");
    // Set even when neither comment was found, so that GetEPSBoundingBox does not scan again. A
    // scan that raises an error never gets here.
    state->prescanned = true;
  }
}

namespace {

struct Box {
  INT llx, lly, urx, ury;
};

void EPSWarning(DecomposerInstance instance, ROPE what) {
  Feedback(instance, Atoms().imagerWarning, DecomposerRegistry::kWarning,
           IO::PutFR(R("[code: 45] Missing, unknown, or invalid header for encapsulated PostScript (%g)"),
                     IO::rope(what)));
}

// Returns the box in points, or four zeros after a warning when it can't be read. EPSPage does not
// tell the two apart: with zeros it clips to a rectangle without area.
Box GetEPSBoundingBox(DecomposerInstance instance) {
  Box box{0, 0, 0, 0};
  JobState state = StateOf(instance);
  if (state == nullptr) return box;
  // Needed when the attributes were not asked for before the page. If this scan fails too, the
  // strings may still be NIL, which is why they are tested below.
  if (!state->prescanned) (void)Protect(instance, [&] { DoPreScan(instance, nullptr); });
  ROPE header = state->header != nullptr ? state->header : R("");
  if (!Rope::Equal(header, R("PS-Adobe-3.0 EPSF-3.0"))) {
    // Other EPSF headers, such as "PS-Adobe-2.0 EPSF-1.2", pass silently unless pickyEPSFHeader is
    // on. The warning does not stop the page.
    const BOOL known = Rope::Match(R("* EPSF-*"), header, false) || Rope::Match(R("EPSF-*"), header, false);
    if (!known || Switches().pickyEPSFHeader) EPSWarning(instance, header);
  }
  // Four integers; a box that is empty or larger than a medium is unreadable.
  std::string t;
  ROPE b = state->boundingBox != nullptr ? state->boundingBox : R("");
  for (INT i = 0; i < Rope::Length(b); i++) t += char(Rope::Fetch(b, i));
  int64_t v[4];
  const char *p = t.c_str();
  BOOL ok = true;
  for (int k = 0; k < 4 && ok; k++) {
    char *end = nullptr;
    while (*p == ' ' || *p == '\t') p++;
    long long x = std::strtoll(p, &end, 10);
    // Each number must end at a blank, a line end or the end of the text, so "612.5" is refused at
    // its point, and "(atend)" for having no digits. Text after the fourth number is not looked
    // at.
    if (end == p || (*end != 0 && *end != ' ' && *end != '\t' && *end != '\r' && *end != '\n')) ok = false;
    v[k] = x;
    p = end;
  }
  if (ok) {
    const int64_t w = v[2] - v[0], h = v[3] - v[1];
    ok = w > 0 && h > 0 && w <= int64_t(kMaxMediaPoints) && h <= int64_t(kMaxMediaPoints) &&
         v[0] >= -int64_t(kMaxMediaPoints) && v[1] >= -int64_t(kMaxMediaPoints) && v[2] <= 2 * int64_t(kMaxMediaPoints) &&
         v[3] <= 2 * int64_t(kMaxMediaPoints);
  }
  if (!ok) {
    EPSWarning(instance, b);
    return box;
  }
  return Box{INT(v[0]), INT(v[1]), INT(v[2]), INT(v[3])};
}

// The context's client space becomes the points of the print command's
// medium placed on the device as a PostScript page is placed (the medium
// registered against the device area: a page whose raster lines are padded
// to whole words sits on the page, not on the padding).  Without a raster
// device, points from the context's own origin.
void PlaceOnPage(Imager::Context context) {
  namespace IT = ImagerTransformation;
  namespace DPO = DecomposerPageOrientation;
  ImagerDeviceInterchange::InterchangeState is = ImagerRaster::GetInterchangeState(context);
  // Starts out with null pointers, so a null clientToView afterwards tells that no transforms were
  // calculated.
  DPO::PageTransforms t{};
  if (is != nullptr && is->device != nullptr)
    t = DPO::CalcTransforms(is->device->parm, is->surfaceToDevice, DPO::GetSpecs(context),
                            {A("EPS"), 25.4f / 72.0f, 0}, 0.0f, 0.0f);
  if (t.clientToView == nullptr) {
    // One point is 0.0254 / 72 metres, the same scale that Page applies to its context.
    Imager::ScaleT(context, 0.0254f / 72.0f);
    return;
  }
  // From points to the view, then to the device. Following this with the inverse of the context's
  // own client-to-device mapping gives points to client, so after the ConcatT the context maps
  // points to exactly this place on the device.
  IT::Transformation pointsToDevice = IT::Concat(t.clientToView, t.viewToDevice);
  IT::Transformation clientToDevice =
      ImagerBackdoor::GetTransformation(context, ImagerBackdoor::CoordSys::client, ImagerBackdoor::CoordSys::device);
  IT::Transformation deviceToClient = IT::Invert(clientToDevice);
  IT::Transformation pointsToClient = IT::Concat(pointsToDevice, deviceToClient);
  Imager::ConcatT(context, pointsToClient);
  for (IT::Transformation m : {t.clientToView, t.viewToDevice, pointsToDevice, clientToDevice, deviceToClient,
                               pointsToClient})
    IT::Destroy(m);
}

}  // namespace

// Runs the document on the calling thread, without the job thread and handshake that Page uses.
// The file has one page, so any other number is answered with kNoMorePages.
PageStatus EPSPage(DecomposerInstance instance, INT page, INT) {
  if (page != 1) return DecomposerRegistry::kNoMorePages | DecomposerRegistry::kPageLookedFor;
  Imager::Context context = instance->context;
  JobState state = StateOf(instance);
  if (state == nullptr) return DecomposerRegistry::kPageError;
  // ObtainRoot's font failure was reported at the open, so no second message is given.
  if (state->initFailure != nullptr) return DecomposerRegistry::kPageError | DecomposerRegistry::kNoMorePages;
  Box box = GetEPSBoundingBox(instance);
  PlaceOnPage(context);
  // Must follow PlaceOnPage, as the box is in points. A box of 100 200 400 500 moves by (-100,
  // -200), and the clip rectangle at (100, 200), 300 wide and 300 high, then starts at the origin
  // of the medium. DoDoc takes its default transformation from the context placed here.
  Imager::TranslateT(context, VEC{-REAL(box.llx), -REAL(box.lly)});
  Imager::ClipRectangle(context, Imager::Rectangle{REAL(box.llx), REAL(box.lly), REAL(box.urx - box.llx),
                                                   REAL(box.ury - box.lly)},
                        false);
  // ResetRun does not clear kThicken, so a value left from an earlier run has to go here.
  state->pageFlags &= ~kThicken;
  state->startRun = state->endRun = state->endSet = 0;
  Note(instance, "EPSPageBegin", nullptr);
  ResetRun(state);
  const BOOL failed = Protect(instance, [&] { DoDoc(instance, true); });
  // Must come after DoDoc, since ResetRun has cleared the status before it; ReleaseRoot and the
  // result below both read this bit.
  if (failed) state->status |= DecomposerRegistry::kPageError;
  Note(instance, "EPSPageEnd", nullptr);
  ReleaseRoot(instance, (state->status & DecomposerRegistry::kPageError) != 0);
  if ((state->status & (DecomposerRegistry::kJobAborted | DecomposerRegistry::kPageError)) != 0) return state->status;
  // A fixed value rather than state->status, in which DoDoc has cleared kPageImaged.
  return 0x13u;
}


// ---- context properties as PostScript objects ----

namespace {

namespace PI = PS2Interpreter;

// Copies by length, so a zero character inside the rope survives; callers pass on data and size,
// not a C string.
std::string PropChars(ROPE r) {
  std::string s;
  const INT n = Rope::Length(r);
  s.reserve(size_t(n));
  for (INT i = 0; i < n; i++) s += char(Rope::Fetch(r, i));
  return s;
}

// An integer object of the points of a length in millimetres (a type check
// and 0 for anything but a number).
PS2Object Cvt2Pts(PS2Object o) {
  if (PS2Types::TypeOf(o) == PS2Types::integerType) return PI::ObjectFromInt(Cvt2PtsInt(REAL(PS2Types::IntValue(o))));
  if (PS2Types::TypeOf(o) == PS2Types::realType) {
    const REAL mm = PS2Types::RealValue(o);
    // A length no medium has is not turned into an integer that wraps.
    if (std::isfinite(mm) && std::fabs(mm) < 1.0e6f) return PI::ObjectFromInt(Cvt2PtsInt(mm));
  }
  // Also reached by reals that are not finite or are a million millimetres or more in size.
  PI::TypeCheck();
  return PI::ObjectFromInt(0);
}

}  // namespace

// Converts a property value by its runtime type, going into lists and property lists. NIL and
// types without a PostScript counterpart both give the null object, which PutPropsToDict takes as
// the sign to skip a key.
PS2Object PropToObject(PS2Root root, REF value, BOOL readOnly) {
  if (value == nullptr) return PS2Types::nullObject;
  if (ZM::IsType<BOOL>(value)) return PI::ObjectFromBool(*static_cast<BOOL *>(value));
  if (ZM::IsType<INT>(value)) return PI::ObjectFromInt(*static_cast<INT *>(value));
  if (ZM::IsType<REAL>(value)) return PI::ObjectFromReal(*static_cast<REAL *>(value));
  if (ZM::IsType<Atom::AtomRec>(value)) {
    std::string s = PropChars(Atom::GetPName(static_cast<ATOM>(value)));
    return PI::NameFromChars(root, s.data(), CARD(s.size()));
  }
  if (Rope::IsRope(value) || ZM::IsType<Rope::TEXT>(value)) {
    std::string s = PropChars(Rope::IsRope(value) ? static_cast<ROPE>(value) : Rope::FromRefText(static_cast<Rope::TEXT *>(value)));
    PS2Object str = PI::StringCreateFromChars(root, s.data(), CARD(s.size()));
    return readOnly ? PI::StringSetAccess(str, PS2Types::readOnly) : str;
  }
  if (ZM::IsType<List::Cell>(value)) {
    CARD n = 0;
    // A list longer than 65535 elements is cut off there. The second loop runs on the same count,
    // so it never steps past the end of the list.
    for (List::LIST l = static_cast<List::LIST>(value); l != nullptr && n < 65535; l = l->rest) n++;
    PS2Object a = PI::ArrayCreate(root, n);
    CARD i = 0;
    for (List::LIST l = static_cast<List::LIST>(value); i < n; l = l->rest)
      PI::ArrayPut(root, a, i++, PropToObject(root, l->first, readOnly));
    return readOnly ? PI::ArraySetAccess(a, PS2Types::readOnly) : a;
  }
  if (ZM::IsType<Prop::PropRep>(value)) {
    CARD n = 0;
    for (Prop::PropList p = static_cast<Prop::PropList>(value); p != nullptr; p = p->next) n++;
    // An empty property list still gets a dictionary with room for one entry.
    PS2Object d = PI::DictCreate(root, n > 0 ? n : 1);
    PutPropsToDict(root, d, static_cast<Prop::PropList>(value));
    return readOnly ? PI::DictSetAccess(root, d, PS2Types::readOnly) : d;
  }
  return PS2Types::nullObject;
}

namespace {

// Arrays and dictionaries nested deeper than this (a composite object that
// holds itself) give NIL there.
constexpr INT kMaxPropDepth = 64;

// The reverse of PropToObject: names become atoms and strings become ropes, so the two stay
// distinct in both directions. Empty arrays and dictionaries give NIL, just as null objects do.
REF ObjectToPropAt(PS2Object o, INT depth) {
  switch (PS2Types::TypeOf(o)) {
    case PS2Types::integerType: {
      INT *r = ZM::New<INT>();
      *r = PS2Types::IntValue(o);
      return r;
    }
    case PS2Types::realType: {
      REAL *r = ZM::New<REAL>();
      *r = PS2Types::RealValue(o);
      return r;
    }
    case PS2Types::booleanType: {
      BOOL *r = ZM::New<BOOL>();
      *r = PS2Types::BoolValue(o);
      return r;
    }
    case PS2Types::nameType: return Atom::MakeAtom(PI::RopeFromName(o));
    case PS2Types::stringType: return PI::RopeFromString(o);
    case PS2Types::arrayType: {
      if (depth >= kMaxPropDepth) return nullptr;
      // tail points at the link to fill next, so elements are appended in order without a
      // reversal.
      List::LIST head = nullptr, *tail = &head;
      for (CARD i = 0, n = PS2Types::Length(o); i < n; i++) {
        *tail = List::Cons(ObjectToPropAt(PI::ArrayGet(o, i), depth + 1), nullptr);
        tail = &(*tail)->rest;
      }
      return head;
    }
    case PS2Types::dictType: {
      if (depth >= kMaxPropDepth) return nullptr;
      Prop::PropList head = nullptr, *tail = &head;
      PI::DictForAll(o, [&](PS2Object key, PS2Object value) {
        REF k = ObjectToPropAt(key, depth + 1);
        // An entry whose key converts to NIL is left out; one whose value does is kept with a NIL
        // value.
        if (k == nullptr) return;
        auto *p = ZM::New<Prop::PropRep>();
        p->key = k;
        p->val = ObjectToPropAt(value, depth + 1);
        *tail = p;
        tail = &p->next;
      });
      return head;
    }
    default: return nullptr;
  }
}

}  // namespace

REF ObjectToProp(PS2Object object) { return ObjectToPropAt(object, 0); }

void PutPropsToDict(PS2Root root, PS2Object dict, Prop::PropList list) {
  ATOM pageSize = A("PageSize");
  (void)Prop::Map(list, [&](REF key, REF val) -> BOOL {
    PS2Object k = PropToObject(root, key, false);
    // A pair whose key is nothing PostScript can name is passed over.
    if (PS2Types::TypeOf(k) == PS2Types::nullType) return false;
    PS2Object v = PropToObject(root, val, false);
    // Page sizes are kept in whole millimetres as properties and in points in the dictionary. 216
    // by 279 gives 612 by 791, and Cvt2PtsInt corrects the 791 to 792. Arrays of another length
    // are stored unconverted.
    if (key == pageSize && PS2Types::TypeOf(v) == PS2Types::arrayType && PS2Types::Length(v) == 2) {
      PI::ArrayPut(root, v, 0, Cvt2Pts(PI::ArrayGet(v, 0)));
      PI::ArrayPut(root, v, 1, Cvt2Pts(PI::ArrayGet(v, 1)));
    }
    PI::DictPut(root, dict, k, v);
    return false;
  });
}

}  // namespace PS2Register
