// ROPE: the system's immutable character string.  NIL (nullptr) is the empty
// rope.  A rope is a flat text (the characters in one collected object, laid
// out exactly as a REF TEXT) or a node that describes its characters in terms
// of other ropes: a substring, a concatenation, a replacement, or an object
// whose characters come from client procedures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "RopeSupport.h"

namespace Rope {

using INT = ::INT;
using CARD = ::CARD;
using CHAR = ::CHAR;
using BOOL = ::BOOL;

constexpr INT MaxLen = 2147483647;  // "to the end" for length arguments

// Three-way result of comparisons.
enum class Comparison : uint8_t { less = 0, equal = 1, greater = 2 };

// A borrowed procedure value: refers to a callable for the length of a call
// (never stored in the heap).  A null ProcRef is NIL.
template <class Sig>
class ProcRef;
template <class R, class... A>
class ProcRef<R(A...)> {
 public:
  ProcRef() = default;
  ProcRef(std::nullptr_t) {}
  ProcRef(R (*fn)(A...)) : fn_(fn), call_(fn != nullptr ? &CallFn : nullptr) {}
  template <class F, class = std::enable_if_t<
                         !std::is_same_v<std::decay_t<F>, ProcRef> &&
                         !std::is_function_v<std::remove_reference_t<F>> &&
                         !std::is_pointer_v<std::decay_t<F>> &&
                         std::is_invocable_r_v<R, F &, A...>>>
  ProcRef(F &&f)
      : obj_(const_cast<void *>(static_cast<const void *>(std::addressof(f)))),
        call_([](const ProcRef *self, A... a) -> R {
          return (*static_cast<std::remove_reference_t<F> *>(self->obj_))(
              std::forward<A>(a)...);
        }) {}
  R operator()(A... a) const { return call_(this, std::forward<A>(a)...); }
  explicit operator bool() const { return call_ != nullptr; }

 private:
  static R CallFn(const ProcRef *self, A... a) { return self->fn_(std::forward<A>(a)...); }
  void *obj_ = nullptr;
  R (*fn_)(A...) = nullptr;
  R (*call_)(const ProcRef *, A...) = nullptr;
};

// Every rope object starts with one 32-bit header word (bit 31 always 0):
//   flat text: bits 16..30 length, bit 15 = 0, bits 0..14 maxLength;
//   node:      bits 16..30 = 0, bit 15 = 1, bits 2..14 depth, bits 0..1 kind.
struct RopeRep {
  uint32_t header;
  static constexpr const char *kTypeString = "Rope.RopeRep";
};
// Ropes are immutable: only the procedure that allocates a rope object
// fills it.  (Not a pointer to const, so that a ROPE is a REF like others.)
using ROPE = RopeRep *;

// A counted text: the layout of a flat rope text and of a REF TEXT.  As one
// 32-bit word the header holds length in the upper and maxLength in the lower
// half.
struct TEXT {
  uint16_t maxLength;
  uint16_t length;
  char text[];
  static constexpr const char *kTypeString = "TEXT";  // the type of REF TEXT
};
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "TEXT's header word: length in the upper half");
static_assert(offsetof(TEXT, text) == 4, "TEXT: one header word, then the characters");
using REFTEXT = TEXT *;

inline ROPE AsRope(const TEXT *t) { return reinterpret_cast<ROPE>(const_cast<TEXT *>(t)); }

enum class NodeKind : uint32_t { substr = 0, concat = 1, replace = 2, object = 3 };

// Client procedures of an object rope; `data` is the node's client data.
using ActionType = ProcRef<BOOL(CHAR c)>;  // TRUE stops the walk
struct UnsafeBlock {
  char *base;
  INT startIndex;
  INT count;
};
using FetchType = CHAR (*)(void *data, INT index);
using MapType = BOOL (*)(void *data, INT start, INT len, ActionType action);
using MoveType = INT (*)(UnsafeBlock block, void *data, INT start);

struct SubstrNode {
  uint32_t header;
  INT size;
  ROPE base;
  INT start;
};
struct ConcatNode {
  uint32_t header;
  INT size;
  ROPE base;  // left part
  ROPE rest;  // right part
  INT pos;    // size of base
};
struct ReplaceNode {
  uint32_t header;
  INT size;
  ROPE base;
  ROPE replace;
  INT start;   // where the replacement begins
  INT oldPos;  // end of the replaced range in base
  INT newPos;  // end of the replacement in the result
};
struct ObjectNode {
  uint32_t header;
  INT size;
  void *base;
  FetchType fetch;
  MapType map;
  MoveType move;
};

inline bool IsNode(ROPE r) { return (r->header & 0x8000u) != 0; }
inline NodeKind KindOf(ROPE r) { return static_cast<NodeKind>(r->header & 3u); }
inline INT DepthOf(ROPE r) {
  return r == nullptr ? 0 : IsNode(r) ? static_cast<INT>((r->header >> 2) & 0x1FFFu) : 1;
}

// Errors: a node refers to NIL where a rope must be, or has no valid kind;
// VerifyStructure found an inconsistency.
inline ZM::Error NoRope{"Rope.NoRope"};
inline ZM::Error VerifyFailed{"Rope.VerifyFailed"};

using TranslatorType = ProcRef<CHAR(CHAR c)>;  // NIL is the identity
using PutCharType = ProcRef<void(CHAR c)>;
using PutRopeType = ProcRef<void(ROPE r)>;

struct PieceInfo {
  ROPE piece;  // a flat text or an object node, NIL outside the rope
  INT start;   // position in the piece
  INT len;     // characters from there that belong to the piece
};
struct StructureInfo {
  INT leaves;
  INT nodes;
  INT maxDepth;
};

// Construction.
ROPE Cat(ROPE r1 = nullptr, ROPE r2 = nullptr, ROPE r3 = nullptr, ROPE r4 = nullptr,
         ROPE r5 = nullptr);
ROPE Concat(ROPE base, ROPE rest);
ROPE Replace(ROPE base, INT start, INT len, ROPE with);
ROPE Substr(ROPE base, INT start = 0, INT len = MaxLen);
ROPE Flatten(ROPE base, INT start = 0, INT len = MaxLen);
ROPE FromProc(INT len, ProcRef<CHAR()> proc, INT maxPiece = 32767);
ROPE FromChars(ProcRef<void(PutCharType put)> generator);
ROPE FromRopes(ProcRef<void(PutRopeType put)> generator);
// A new flat text of exactly size characters to be filled by the caller
// (the empty rope's text for size 0).
TEXT *NewText(INT size);
ROPE FromRefText(const TEXT *text, INT start = 0, INT len = MaxLen);
REFTEXT ToRefText(ROPE base);
ROPE FromChar(CHAR c);
ROPE MakeRope(void *base, INT size, FetchType fetch, MapType map = nullptr,
              MoveType move = nullptr);
ROPE MakeConstantRope(CHAR c, INT size);
ROPE Balance(ROPE base, INT start = 0, INT len = MaxLen);
StructureInfo VerifyStructure(ROPE rope);

// Access.
INT Size(ROPE r);
INT Length(ROPE r);
BOOL IsEmpty(ROPE r);
CHAR Fetch(ROPE base, INT index);
BOOL Map(ROPE base, INT start, INT len, ActionType action);
PieceInfo ContainingPiece(ROPE rope, INT index);
INT AppendChars(REFTEXT buffer, ROPE rope, INT start = 0, INT len = MaxLen);
INT UnsafeMoveChars(UnsafeBlock block, ROPE rope, INT start);

// Comparison and search; case_ FALSE folds A..Z to a..z on both sides.
BOOL Equal(ROPE s1, ROPE s2, BOOL case_ = true);
Comparison Compare(ROPE s1, ROPE s2, BOOL case_ = true);
BOOL EqualSubstrs(ROPE s1, INT start1, INT len1, ROPE s2, INT start2, INT len2,
                  BOOL case_ = true);
Comparison CompareSubstrs(ROPE s1, INT start1, INT len1, ROPE s2, INT start2, INT len2,
                          BOOL case_ = true);
INT Run(ROPE s1, INT pos1, ROPE s2, INT pos2, BOOL case_ = true, INT len = MaxLen);
BOOL IsPrefix(ROPE prefix, ROPE subject, BOOL case_ = true);
INT Index(ROPE s1, INT pos1, ROPE s2, BOOL case_ = true);
INT Find(ROPE s1, ROPE s2, INT pos1 = 0, BOOL case_ = true);
INT FindBackward(ROPE s1, ROPE s2, INT pos1 = MaxLen, BOOL case_ = true);
BOOL Match(ROPE pattern, ROPE object, BOOL case_ = true);
INT SkipTo(ROPE s, INT pos, ROPE skip);
INT SkipOver(ROPE s, INT pos, ROPE skip);
ROPE Translate(ROPE base, INT start = 0, INT len = MaxLen, TranslatorType translator = nullptr);
CHAR Lower(CHAR c);
CHAR Upper(CHAR c);

// TRUE when ref is a rope object (NIL included); NarrowRope raises
// SafeStorage.NarrowFault for anything else.
inline BOOL IsRope(REF ref) { return ref == nullptr || ZM::IsType<RopeRep>(ref); }
inline ROPE NarrowRope(REF ref) {
  return static_cast<ROPE>(ZM_Narrow(ref, ZM::TypeOf<RopeRep>()));
}

// Host convenience: a flat rope of the bytes of a C string (NIL for NIL).
ROPE FromCString(const char *s);

}  // namespace Rope

using ROPE = Rope::ROPE;
using REFTEXT = Rope::REFTEXT;
