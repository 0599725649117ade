// Composite fonts (a file of the module PS2FontPrimitivesImpl): the decoding
// tree of a Type 0 font, made once with its typeface; the preparation of a
// Type 0 font at definition; and ScanString, which cuts a show string into
// runs of bytes that one leaf font shows under one transformation.

#include <cstring>

#include "CMapSupport.h"
#include "ImagerFont.h"
#include "IO.h"
#include "PS2Debug.h"
#include "PS2FontPrivate.h"
#include "PS2Graphics.h"
#include "PS2InternalErrors.h"
#include "PS2Interpreter.h"
#include "PS2OperandHelpers.h"
#include "PS2Prelude.h"
#include "PS2Resource.h"

namespace PS2FontPrivate {

using namespace PS2Prelude;
using PS2OperandHelpers::Text;

// The tree built here holds only how codes are cut up, and Scan walks a string against it together
// with the font dictionaries being shown. Modal fonts (FMapType 3, 7 and 8) sit on a stack in Scan
// and keep their choice until an escape byte changes it, while the others are decoded anew for
// each code by NonModal and CMapCode. Decoded characters gather in a pending run, or as pending
// CIDs, and go to the callbacks when the font, matrix or base changes or the string ends. Each
// hand-over relies on the graphics font having been set for it first, and ScanString puts the
// original font back at the end.
enum : CARD { kLeaf = 0, kComposite = 1 };

// The SubsVector ranges: count codes of width bytes each, most significant
// byte first.
struct RangesRep {
  // From 1 to 256, as it is one more than a byte.
  CARD width;
  CARD count;
  uint8_t bytes[];
  static constexpr const char *kTypeString = "PS2FontPrivate.RangesRep";
};
struct ChildrenRep {
  CARD count;
  CompositeNodeRep *items[];
  static constexpr const char *kTypeString = "PS2FontPrivate.ChildrenRep";
};
// A leaf uses only tag and font. A composite uses the rest, with param1, param2 and ranges filled
// in according to fmapType.
struct CompositeNodeRep {
  CARD tag;
  PS2Object font;  // leaves
  INT fmapType;
  PS2Object encoding;
  ChildrenRep *children;
  // False for FMapType 3, 7 and 8, whose nodes are pushed on the stack of Scan.
  bool nonModal;
  CARD kind;
  CARD param1, param2;  // EscChar; ShiftIn and ShiftOut
  RangesRep *ranges;    // SubsVector
  static constexpr const char *kTypeString = "PS2FontPrivate.CompositeNodeRep";
};

namespace {

[[noreturn]] void Fail(PS2ErrorCode code) { PS2InternalErrors::CommonError(code); }

PS2Object ReadableArray(PS2Object o) {
  if (TypeOf(o) != arrayType) PI::TypeCheck();
  if (Access(o) < readOnly) PI::AccessCheck();
  return o;
}
PS2Object ReadableDict(PS2Object o) {
  if (TypeOf(o) != dictType) PI::TypeCheck();
  if (PI::DictAccess(o) < readOnly) PI::AccessCheck();
  return o;
}
INT IntOf(PS2Object o) {
  if (TypeOf(o) != integerType) PI::TypeCheck();
  return IntValue(o);
}
// The range 0 to 255 matters because the value is later compared with single bytes of the string.
CARD ByteParam(PS2Object dict, const char *key) {
  INT v = IntOf(Validate(dict, key));
  if (v < 0 || v > 255) Fail(rangecheck);
  return static_cast<CARD>(v);
}

// The first byte is the range width less one and the rest must be whole ranges. The bytes 1, 1, 0,
// 2, 0 give width 2 and count (5 - 1) / 2 = 2. The ranges are copied, so a later change to the
// string does not reach the tree.
RangesRep *SubsVectorData(PS2Object dict) {
  PS2Object s = Validate(dict, "SubsVector");
  if (TypeOf(s) != stringType) PI::TypeCheck();
  if (Access(s) < readOnly) PI::AccessCheck();
  CARD n = Length(s);
  if (n == 0) Fail(invalidfont);
  const uint8_t *b = PI::StringBytes(s);
  CARD width = 1 + b[0];
  if ((n - 1) % width != 0) Fail(rangecheck);
  CARD count = (n - 1) / width;
  auto *r = static_cast<RangesRep *>(ZM_NewUntracedObject(sizeof(RangesRep) + n, ZM::TypeOf<RangesRep>()));
  r->width = width;
  r->count = count;
  std::memcpy(r->bytes, b + 1, n - 1);
  return r;
}

// Null means that there is no usable tree: CompositeFontFromDict then treats the font as a leaf,
// and ScanString raises invalidfont. The type is tested before the cast because other kinds of
// typeface keep other data in the same field.
Type0Data GetType0Data(PS2Object font) {
  FontRecord r = RecordOf(Get(font, PS2_KEY_TEXT("FID")));
  if (r == nullptr || r->font == nullptr) return nullptr;
  REF d = r->font->typeface != nullptr ? r->font->typeface->data : nullptr;
  return d != nullptr && ZM::IsType<Type0DataRep>(d) ? static_cast<Type0Data>(d) : nullptr;
}

// The CMap tables of a CMap-mapped font: its "CMap" dictionary's
// ".Implementation"; NIL when it has none.
CMapSupport::CMap GetCMapData(PS2Object font) {
  auto none = [](const char *why) -> CMapSupport::CMap {
    if (PS2Debug::GetWarningSpy() != nullptr) PS2Debug::NoteEvent(Rope::FromCString("GetCMapData"), Rope::FromCString(why));
    return nullptr;
  };
  PS2Object d = Get(font, PS2_KEY_TEXT("CMap"));
  if (TypeOf(d) != dictType) return none("no CMap entry");
  PS2Object impl = PI::DictGetTextNoError(d, PS2_KEY_TEXT(".Implementation"));
  if (TypeOf(impl) != operPlusType || impl.ref == nullptr) return none("bad impl");
  // The client data is an untyped reference, so its type is checked before it is taken for a CMap.
  REF r = static_cast<OperPlusRep *>(impl.ref)->clientData;
  if (r == nullptr || !ZM::IsType<CMapSupport::CMapRep>(r)) return none("bad op.ref.data");
  return static_cast<CMapSupport::CMap>(r);
}

// A note of ScanString (with the warning spy set).
bool Noting() { return PS2Debug::GetWarningSpy() != nullptr; }
void ScanNote(ROPE text) { PS2Debug::NoteEvent(Rope::FromCString("ScanString"), text); }

// Does not set nonModal, so users of a node test the tag before that flag.
CompositeNode Leaf(PS2Object font) {
  CompositeNode n = ZM::New<CompositeNodeRep>();
  n->tag = kLeaf;
  n->font = font;
  return n;
}

// Does not recurse: a Type 0 descendant brings the node already built with its own typeface, and
// the subtree is shared. Any other descendant becomes a leaf. The order of FDepVector is kept,
// since Encoding values index it.
CompositeNode CompositeFontFromDict(PS2Object dict) {
  PS2Object enc = ReadableArray(Validate(dict, "Encoding"));
  PS2Object fmapObject = PI::DictGetText(dict, PS2_KEY_TEXT("FMapType"));
  INT fmap = IntOf(fmapObject);
  if (fmap < 2 || fmap > 9) Fail(invalidfont);
  CompositeNode n = ZM::New<CompositeNodeRep>();
  n->tag = kComposite;
  n->fmapType = fmap;
  n->encoding = enc;
  // Indexed by FMapType. The entries for 0 and 1 are fillers, as the range test above has turned
  // those values away.
  static const CARD kinds[10] = {0, 0, 0, 0, 1, 2, 3, 1, 2, 4};
  n->kind = kinds[fmap];
  n->nonModal = fmap != 3 && fmap != 7 && fmap != 8;
  if (fmap == 3 || fmap == 7) n->param1 = ByteParam(dict, "EscChar");
  if (fmap == 8) {
    n->param1 = ByteParam(dict, "ShiftIn");
    n->param2 = ByteParam(dict, "ShiftOut");
  }
  if (fmap == 6) {
    n->ranges = SubsVectorData(dict);
    n->param1 = n->ranges->width;
    // The ranges give font numbers 0 to count, the last for codes beyond all ranges, so three
    // ranges need at least four Encoding entries.
    if (n->ranges->count >= Length(enc)) Fail(rangecheck);
  }
  PS2Object fdep = ReadableArray(Validate(dict, "FDepVector"));
  CARD count = Length(fdep);
  auto *ch = static_cast<ChildrenRep *>(
      ZM_NewObject(sizeof(ChildrenRep) + sizeof(CompositeNodeRep *) * count, ZM::TypeOf<ChildrenRep>()));
  ch->count = count;
  for (CARD i = 0; i < count; i++) {
    PS2Object e = ReadableDict(PI::ArrayGet(fdep, i));
    Type0Data d = nullptr;
    PS2Object ft = Get(e, PS2_KEY_TEXT("FontType"));
    if (TypeOf(ft) == integerType && IntValue(ft) == 0) d = GetType0Data(e);
    ch->items[i] = d != nullptr ? d->node : Leaf(e);
  }
  n->children = ch;
  return n;
}

// ---- the scan ----
struct ModalEntry {
  // The node says how to decode and the font supplies the FDepVector and FontMatrix, so the two
  // must be carried together.
  CompositeNode node;
  PS2Object font;
};

// The state of one ScanString call. At most one of the pending run and the pending CIDs is
// non-empty: AddChar shows the CIDs before it adds, and CMapCode shows the run before it looks
// anything up. That keeps the output in string order.
struct Scan {
  PS2Graphics::GraphicsHandle h;
  PS2Root root;
  const uint8_t *bytes;
  CARD n, at = 0;
  // Shared by the pending run and by single codes. CMapCode may overwrite it only because it has
  // shown the run first.
  PS2Object scratch;
  // The outermost modal font is at index 0 and its escape byte rules the whole stack.
  ModalEntry stack[5];
  CARD depth = 0;
  // The pending run.
  CARD runCount = 0;
  PS2Object runFont;
  Transformation runMatrix = nullptr;
  INT runBase = 0;
  // The current decoding position.
  CompositeNode cur = nullptr;
  PS2Object curFont;
  // Added to by neither case of the scan; it is the modal font number times 256, passed along as
  // the base of a leaf's characters.
  INT codeBase = 0;
  RunProc run;
  GlyphProc glyph;
  // The CMap-mapped font of the last code: its node, font, CMap and matrix,
  // and the leaf font made current for font number leafFontNum.
  CompositeNode cmapNode = nullptr;
  PS2Object cmapFont;
  CMapSupport::CMap cmapCMap = nullptr;
  Transformation cmapMatrix = nullptr;
  // The value -1 matches no valid font number and so forces the leaf to be made for the next code.
  INT leafFontNum = -1;
  PS2Object leafFont;
  // CIDs for cidsProc, not yet handed over.
  static constexpr CARD kPendingCIDs = 256;
  const CIDsProc *cidsProc = nullptr;
  INT pendingCIDs[kPendingCIDs];
  CARD cidCount = 0;

  // A string that ends in the middle of a code ends here with rangecheck.
  uint8_t Next() {
    if (at >= n) Fail(rangecheck);
    return bytes[at++];
  }
  // With an empty stack no byte is an escape. Under FMapType 8 both shift bytes count as escapes.
  bool IsESC(CARD c) const {
    if (depth == 0) return false;
    CompositeNode b = stack[0].node;
    if (b->fmapType == 8) return c == b->param1 || c == b->param2;
    return c == b->param1;
  }
  // The child font number fontNum selects below (node, font).
  void Child(CompositeNode node, PS2Object font, INT fontNum, CompositeNode *childNode, PS2Object *childFont) {
    // Encoding comes from the node but FDepVector from the font passed in, so the result is the
    // descendant of the font being shown. The index has to fit both that vector and the children
    // of the node, as the two can differ in length.
    if (fontNum < 0 || static_cast<CARD>(fontNum) >= Length(node->encoding)) Fail(rangecheck);
    INT index = IntOf(PI::ArrayGet(node->encoding, static_cast<CARD>(fontNum)));
    PS2Object fdep = ReadableArray(Get(font, PS2_KEY_TEXT("FDepVector")));
    if (index < 0 || static_cast<CARD>(index) >= Length(fdep) || static_cast<CARD>(index) >= node->children->count)
      Fail(rangecheck);
    *childFont = ReadableDict(PI::ArrayGet(fdep, static_cast<CARD>(index)));
    *childNode = node->children->items[index];
  }
  void Push(CompositeNode node, PS2Object font) {
    if (depth >= 5) Fail(invalidfont);
    // Only escape mappings may stand below another modal font.
    if (depth > 0 && node->fmapType != 3) Fail(invalidfont);
    stack[depth++] = {node, font};
  }
  // Goes down from (node, font) to a leaf or a non-modal composite through
  // font number 0 of modal fonts, unless c is an escape byte.
  void Descend(CompositeNode node, PS2Object font, CARD c) {
    for (;;) {
      if (node->tag == kLeaf || node->nonModal) {
        cur = node;
        curFont = font;
        return;
      }
      // The push comes before the escape test because IsESC looks at the stack: for the outermost
      // font, its escape byte counts only once it is there. When c is an escape, cur stays null
      // and the loop in ScanString applies c to this new top.
      Push(node, font);
      if (IsESC(c)) {
        cur = nullptr;
        return;
      }
      codeBase = 0;
      CompositeNode next;
      PS2Object nextFont;
      Child(node, font, 0, &next, &nextFont);
      node = next;
      font = nextFont;
    }
  }
  Transformation MatrixOf(PS2Object font) {
    PS2Object fm = Get(font, PS2_KEY_TEXT("FontMatrix"));
    if (TypeOf(fm) != arrayType) PI::TypeCheck();
    Transformation m = MatrixFromArray(fm);
    if (m == nullptr) PI::TypeCheck();
    return m;
  }
  // Sets the font that the run callback relies on, scaled by the parent's matrix unless that is
  // the identity, when no new font is made.
  void ShowRun() {
    if (runCount == 0) return;
    PS2Object f = runFont;
    if (!IT::Equal(runMatrix, IT::Scale(1.0f))) f = MakeFont(root, f, runMatrix);
    PS2Graphics::SetFont(h, f, false);
    CARD count = runCount;
    // Cleared before the callback, so the run is no longer pending while it is being shown.
    runCount = 0;
    run(PI::StringGetInterval(scratch, 0, static_cast<INT>(count)), runBase);
  }
  // A run grows only while leaf, base and matrix stay the same, because the callback gets one font
  // and one base for all its bytes. Two characters of the same leaf reached through font numbers 0
  // and 1 have bases 0 and 256 and so go out as two runs.
  void AddChar(CARD c, PS2Object leaf, Transformation m, INT base) {
    ShowCIDs();
    if (runCount > 0 && (!Same(leaf, runFont) || base != runBase || !IT::Equal(m, runMatrix))) ShowRun();
    // Cannot pass the end of scratch: each character added has used up at least one byte of the
    // string, and scratch is at least that long.
    PI::StringBytes(scratch)[runCount++] = static_cast<uint8_t>(c);
    runFont = leaf;
    runMatrix = m;
    runBase = base;
  }
  // A CMap-mapped code starting with byte c: looked up in the CMap, its
  // leaf font made current, and the code shown as a run (a code
  // translation) or as one glyph.
  // The CIDs gathered for the leaf made current last.
  void ShowCIDs() {
    if (cidCount == 0) return;
    CARD n = cidCount;
    cidCount = 0;
    (*cidsProc)(pendingCIDs, n);
  }
  // Reads one to four bytes until the CMap knows the code, then makes the leaf current and shows
  // the code at once or, for a plain CID with cidsProc set, gathers it. Gathered CIDs belong to
  // the leaf font now set, so each path that changes the font or shows something else calls
  // ShowCIDs first.
  void CMapCode(CompositeNode node, PS2Object font, CARD c) {
    ShowRun();
    // The CMap, the font's matrix and the leaf last made current are kept
    // for the codes after this one.
    if (node != cmapNode || !Same(font, cmapFont)) {
      ShowCIDs();
      cmapCMap = GetCMapData(font);
      if (cmapCMap == nullptr) Fail(invalidfont);
      cmapMatrix = MatrixOf(font);
      cmapNode = node;
      cmapFont = font;
      // The cached leaf was made with the previous font's matrix and must not be taken for this
      // one.
      leafFontNum = -1;
    }
    CMapSupport::CMap cmap = cmapCMap;
    uint8_t code[4] = {static_cast<uint8_t>(c), 0, 0, 0};
    INT length = 1;
    CMapSupport::Translation t{};
    for (;;) {
      // The bytes are packed from the high end, so the code 0x81 0x40 is looked up as 0x81400000
      // with length 2.
      CARD bytes = (CARD{code[0]} << 24) | (CARD{code[1]} << 16) | (CARD{code[2]} << 8) | code[3];
      t = CMapSupport::Lookup(cmap, CMapSupport::Code{length, bytes});
      if (CMapSupport::KindOf(t) != CMapSupport::Kind::incomplete) break;
      // What is gathered is shown before anything can fail.
      ShowCIDs();
      if (length >= 4) Fail(invalidfont);
      code[length++] = Next();
    }
    INT fontNum = static_cast<INT>(CMapSupport::FontOf(t));
    INT cid = 0;
    PS2Object glyphName{};
    bool isCode = false;
    switch (CMapSupport::KindOf(t)) {
      case CMapSupport::Kind::cid:
      case CMapSupport::Kind::notDef:
        cid = static_cast<INT>(t.value);
        break;
      case CMapSupport::Kind::code:
        isCode = true;
        break;
      case CMapSupport::Kind::glyph:
        ShowCIDs();
        glyphName = GlyphName(t);
        break;
      case CMapSupport::Kind::invalid:
        // An invalid code still shows something: font number 0 with CID 0, for the bytes read so
        // far.
        fontNum = 0;
        break;
      default:
        ShowCIDs();
        Fail(invalidfont);
    }
    // Puts the font number above the bytes of the code: font 2 with a two-byte code gives 2 << 16
    // = 131072. The shift is done in 64 bits because a four-byte code shifts by 32.
    INT base = static_cast<INT>(static_cast<uint64_t>(fontNum) << (8 * length));
    if (Noting()) {
      IO::STREAM s = IO::ROS();
      IO::PutF(s, Rope::FromCString("fontN %g nOffset %g "), IO::int_(fontNum), IO::int_(base));
      if (!IsNil(glyphName)) IO::PutF1(s, Rope::FromCString("name %g"), IO::rope(PI::RopeFromName(glyphName)));
      else IO::PutF1(s, Rope::FromCString("cid %g"), IO::int_(cid));
      ScanNote(IO::RopeFromROS(s, true));
    }
    bool cidOnly = !isCode && IsNil(glyphName);
    if (!cidOnly || cidsProc == nullptr) ShowCIDs();
    // The graphics font is compared as well as the number, because a run shown since the last code
    // may have set another font.
    if (fontNum != leafFontNum || !Same(PS2Graphics::CurrentFont(h), leafFont)) {
      ShowCIDs();
      CompositeNode child;
      PS2Object childFont;
      Child(node, font, fontNum, &child, &childFont);
      if (child->tag != kLeaf) Fail(invalidfont);
      // The matrix is that of the composite font, joined with the CMap's own matrix for this font
      // number where it has one.
      Transformation m = cmapMatrix;
      if (cmap->matrices != nullptr && fontNum < cmap->matrices->count && cmap->matrices->items[fontNum] != nullptr)
        m = IT::Concat(m, cmap->matrices->items[fontNum]);
      leafFont = MakeFont(root, childFont, m);
      leafFontNum = fontNum;
      PS2Graphics::SetFont(h, leafFont, false);
    }
    if (isCode) {
      // The value is the length of the code here, held to four, and its bytes come from the high
      // end: bytes 0x41420000 with value 2 give 0x41, 0x42.
      CARD n = t.value < 4 ? t.value : 4;
      for (CARD i = 0; i < n; i++) PI::StringBytes(scratch)[i] = static_cast<uint8_t>(t.bytes >> (24 - 8 * i));
      run(PI::StringGetInterval(scratch, 0, static_cast<INT>(n)), base);
      return;
    }
    if (cidOnly && cidsProc != nullptr) {
      pendingCIDs[cidCount++] = cid;
      // Emptied as soon as it is full, so the store above always has room.
      if (cidCount == kPendingCIDs) ShowCIDs();
      return;
    }
    // The glyph callback gets the bytes as they stood in the string, beside the CID or name they
    // led to.
    for (INT i = 0; i < length; i++) PI::StringBytes(scratch)[i] = code[i];
    glyph(PI::StringGetInterval(scratch, 0, length), cid, glyphName, base);
  }
  // The interpreter's name for a glyph translation's name.
  PS2Object GlyphName(const CMapSupport::Translation &t) {
    SimplePSParser::Object g = t.glyph;
    if (!SimplePSParser::Is(g, SimplePSParser::Kind::name)) {
      if (Noting()) ScanNote(Rope::FromCString("LR.glyph"));
      Fail(unimplemented);
    }
    SimplePSParser::Object s = SimplePSParser::NameString(g);
    return PI::CvLit(PI::NameFromChars(root, reinterpret_cast<const char *>(SimplePSParser::Bytes(s)),
                                       SimplePSParser::Length(s)));
  }
  // A SubsVector code: its font number and character.
  void SubsDecode(CompositeNode node, CARD c, INT *fontNum, CARD *ch) {
    RangesRep *r = node->ranges;
    uint8_t code[256];
    code[0] = static_cast<uint8_t>(c);
    for (CARD i = 1; i < r->width; i++) code[i] = Next();
    CARD k = 0;
    for (; k < r->count; k++) {
      const uint8_t *range = r->bytes + k * r->width;
      // Comparing bytes is the same as comparing numbers here, as both are most significant byte
      // first and equally long.
      if (std::memcmp(code, range, r->width) < 0) break;
      // Long subtraction from the last byte up: 0x0205 less 0x0110 gives 5 - 16 = -11, stored as
      // 245 with a borrow, then 2 - 1 - 1 = 0, so 0x00F5.
      CARD borrow = 0;
      for (CARD i = r->width; i-- > 0;) {
        INT d = static_cast<INT>(code[i]) - static_cast<INT>(range[i]) - static_cast<INT>(borrow);
        borrow = d < 0 ? 1 : 0;
        code[i] = static_cast<uint8_t>(d + (borrow ? 256 : 0));
      }
    }
    // The remainder has to fit one byte, since it becomes a character code.
    for (CARD i = 0; i + 1 < r->width; i++)
      if (code[i] != 0) Fail(rangecheck);
    *fontNum = static_cast<INT>(k);
    *ch = code[r->width - 1];
  }
  // Follows nested non-modal fonts down to a leaf, the character from one level serving as the
  // first byte of the next. The level counts on from the modal stack: with nothing on it, four
  // non-modal levels are allowed and a fifth is rangecheck.
  void NonModal(CARD c) {
    CompositeNode node = cur;
    PS2Object font = curFont;
    CARD level = depth + 1;
    CARD v = c;
    for (;;) {
      if (level >= 5) Fail(rangecheck);
      INT fontNum = 0;
      CARD ch = 0;
      switch (node->fmapType) {
        case 2:
          fontNum = static_cast<INT>(v);
          ch = Next();
          break;
        case 4:
          // One byte holds both parts: 0x85 is font 1, character 5.
          fontNum = static_cast<INT>(v >> 7);
          ch = v & 127u;
          break;
        case 5: {
          // Nine bits of font number and seven of character: the bytes 1 and 0x85 make 389, which
          // is font 3, character 5.
          CARD w = v * 256 + Next();
          fontNum = static_cast<INT>(w >> 7);
          ch = w & 127u;
          break;
        }
        case 6:
          SubsDecode(node, v, &fontNum, &ch);
          break;
        case 9:
          CMapCode(node, font, v);
          return;
        default:
          Fail(invalidfont);
      }
      CompositeNode child;
      PS2Object childFont;
      Child(node, font, fontNum, &child, &childFont);
      // Matches the size of the character part, so that base plus character gives distinct numbers
      // for distinct fonts: 128 for seven-bit characters, otherwise 256.
      INT base = fontNum * (node->fmapType == 4 || node->fmapType == 5 ? 128 : 256);
      if (child->tag == kLeaf) {
        AddChar(ch, childFont, MatrixOf(font), base);
        return;
      }
      // A modal font may not stand below a non-modal one.
      if (!child->nonModal) Fail(invalidfont);
      node = child;
      font = childFont;
      level++;
      v = ch;
    }
  }
};

}  // namespace

Type0Data DataOfType0Font(PS2Root root, PS2Object font) {
  Type0Data d = ZM::New<Type0DataRep>();
  d->root = root;
  d->node = CompositeFontFromDict(font);
  return d;
}

// Pushes the FontMatrix down into nested Type 0 fonts, because a leaf is shown with the matrix of
// its direct parent only. Plain descendants are left as they are. The caller's dictionary is not
// changed: it comes back itself for an identity matrix, and otherwise a copy does.
PS2Object CreateType0Font(PS2Root root, PS2Object font) {
  PS2Object fmArray = Validate(font, "FontMatrix");
  if (TypeOf(fmArray) != arrayType) PI::TypeCheck();
  Transformation fm = MatrixFromArray(fmArray);
  if (fm == nullptr) Fail(invalidfont);
  if (IT::Equal(fm, IT::Scale(1.0f))) return font;
  PS2Object copy{};
  // The copy and its arrays are made in the same kind of VM as the font, since a global object may
  // not refer to local ones.
  PS2Resource::InMode(root, VMClass(font) != vmLocal, [&] {
    PS2Object fdep = Validate(font, "FDepVector");
    if (TypeOf(fdep) != arrayType) PI::TypeCheck();
    PS2Object scaled = ScaleFDepVector(root, fdep, fm);
    copy = PI::DictCreate(root, PI::DictMaxLength(font));
    PI::DictCopy(root, copy, font);
    PI::DictPutText(root, copy, PS2_KEY_TEXT("FDepVector"), PI::ArraySetAccess(scaled, readOnly));
  });
  return copy;
}

// Composite fonts scaled inside one another: far more than show descends
// (five), and few enough for the thread's stack.  A font that holds itself
// in its FDepVector reaches it at once.
constexpr CARD kMaxScaleDepth = 32;
// Kept outside the calls because the nesting runs through MakeFont, whose arguments carry no
// depth.
thread_local CARD scaleDepth = 0;

// Only Type 0 elements are scaled. Each element is read before the same index is written, so
// target may be fdep itself; a given target must hold at least as many elements.
PS2Object ScaleFDepVector(PS2Root root, PS2Object fdep, Transformation m, PS2Object target) {
  struct Level {
    Level() { scaleDepth++; }
    ~Level() { scaleDepth--; }
  } level;
  if (scaleDepth > kMaxScaleDepth) Fail(invalidfont);
  CARD n = Length(fdep);
  PS2Object out = IsNil(target) ? PI::ArrayCreate(root, n) : target;
  for (CARD i = 0; i < n; i++) {
    PS2Object e = ReadableDict(PI::ArrayGet(fdep, i));
    if (GetFontType(e) == 0) e = MakeFont(root, e, m);
    PI::ArrayPut(root, out, i, e);
  }
  return out;
}

// Handles three cases in turn: a font with an extra for one glyph, a font that is not composite,
// and a Type 0 font decoded through Scan.
void ScanString(PS2Graphics::GraphicsHandle h, PS2Object string, RunProc run, GlyphProc glyph, const CIDsProc *cids) {
  PS2Object f = PS2Graphics::CurrentFont(h);
  INT type = GetFontType(f);
  WORD extra = PS2Graphics::CurrentFontExtra(h);
  REF x = reinterpret_cast<REF>(extra);
  if (x != nullptr && ZM::IsType<FontExtraRep>(x) && Same(static_cast<FontExtraRep *>(x)->font, f)) {
    auto *fx = static_cast<FontExtraRep *>(x);
    // The extra describes one glyph that is already chosen, so the string must be exactly its one
    // code.
    if (Length(string) != 1 || PI::StringGet(string, 0) != fx->code) Fail(rangecheck);
    if (Noting()) {
      IO::STREAM s = IO::ROS();
      IO::PutF(s, Rope::FromCString("EXTRA, cid %g name \"%q\" offset %g"), IO::int_(fx->cid),
               IO::rope(TypeOf(fx->glyphName) == nameType ? PI::RopeFromName(fx->glyphName) : Rope::FromCString("")),
               IO::int_(fx->offset));
      ScanNote(IO::RopeFromROS(s, true));
    }
    glyph(string, fx->cid, fx->glyphName, fx->offset);
    return;
  }
  CARD n = Length(string);
  // Leaves before the font type is judged, so an empty string does not raise invalidfont.
  if (n == 0) return;
  if (type != 0) {
    if (type == 9) Fail(invalidfont);
    run(string, 0);
    return;
  }
  Type0Data data = GetType0Data(f);
  if (data == nullptr) Fail(invalidfont);
  Scan s{};
  s.h = h;
  s.root = data->root;
  s.bytes = PI::StringBytes(string);
  s.n = n;
  // At least four bytes, because a CMap can turn a one-byte string into a code of up to four.
  s.scratch = PI::StringCreate(data->root, n > 4 ? n : 4);
  s.run = run;
  s.glyph = glyph;
  s.cidsProc = cids;
  s.Descend(data->node, f, 0);
  while (s.at < s.n) {
    CARD c = s.Next();
    // Repeats because the byte after a font number may itself be an escape.
    while (s.IsESC(c)) {
      ModalEntry top = s.stack[s.depth - 1];
      INT fontNum = 0;
      if (top.node->fmapType == 3) {
        CARD b = s.Next();
        // A doubled escape leaves the inner font, and the second byte then acts as the escape of
        // the font below. With two levels stacked, the byte after the pair selects from the outer
        // one.
        if (s.IsESC(b)) {
          s.depth--;
          c = b;
          continue;
        }
        fontNum = static_cast<INT>(b);
      } else if (top.node->fmapType == 7) {
        CARD b = s.Next();
        // A second escape reaches the upper 256 fonts: escape, escape, 3 selects font number 259.
        fontNum = s.IsESC(b) ? 256 + static_cast<INT>(s.Next()) : static_cast<INT>(b);
      } else {
        fontNum = c == top.node->param1 ? 0 : 1;
      }
      CompositeNode child;
      PS2Object childFont;
      s.Child(top.node, top.font, fontNum, &child, &childFont);
      // Set before Descend, which resets it to 0 when it goes on through a nested modal font. Font
      // number 2 gives 512.
      s.codeBase = fontNum * 256;
      // Read before Descend, which must know whether this byte is an escape. A string that stops
      // right after the font number is therefore a rangecheck.
      c = s.Next();
      s.Descend(child, childFont, c);
    }
    if (s.cur == nullptr) continue;
    if (s.cur->tag == kLeaf) {
      PS2Object top = s.depth > 0 ? s.stack[s.depth - 1].font : f;
      s.AddChar(c, s.curFont, s.MatrixOf(top), s.codeBase);
    } else {
      s.NonModal(c);
    }
  }
  // At most one of these two has anything to show, so their order does not affect the output.
  s.ShowCIDs();
  s.ShowRun();
  PS2Graphics::SetFont(h, f, true);
}

}  // namespace PS2FontPrivate
