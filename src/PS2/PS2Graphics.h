// The graphics handle of a level 2 interpreter and the class record its
// graphics calls dispatch through (interface PS2Graphics), with the
// graphics-state record that gstate objects refer to.  This package holds the
// calls the language core makes and the null class, which serves instances
// without a device; the graphics layer supplies the real classes.
#pragma once

#include "Atom.h"
#include "ImagerTransformation.h"
#include "PS2Types.h"

namespace PS2Graphics {

using PS2Types::PS2Object;

// The device-mask cache of an instance: six parameters (initially 1.0, 0.0,
// 1.0, 0.0, 0.0, 2000.0; the sixth the size limit in words) and the two
// counters that ucachestatus reports.
struct GraphicsMaskCacheRep {
  REAL parameters[6];
  INT stored;
  INT slots;
  INT sizeParameter;
  static constexpr const char *kTypeString = "PS2Graphics.GraphicsMaskCacheRep";
};
using GraphicsMaskCache = GraphicsMaskCacheRep *;

// The words of a graphics class record: word 0 is the class tag, words 1 to
// 113 procedures that take the handle first.  Clients copy and change the
// record word by word; the dispatchers read the word at every call.
constexpr CARD kClassWords = 114;
using GProc = void (*)();
struct GClassRep {
  Atom::ATOM tag;
  GProc words[kClassWords - 1];  // words[i - 1] is word i
  static constexpr const char *kTypeString = "PS2Graphics.GClassRep";
};
using GClass = GClassRep *;

struct GraphicsHandleRep {
  GClass klass;
  GStateRep *state;
  GraphicsMaskCache maskCache;
  REF props;  // Prop::PropList
  static constexpr const char *kTypeString = "PS2Graphics.GraphicsHandleRep";
};

// The record of a graphics state, fields in their order.
struct GStateRep {
  CARD changes;
  CARD charMode;
  CARD saveLevel;
  INT lineCap;
  INT lineJoin;
  REF colorOperator;
  INT colorSpaceFamily;
  PS2Object colorSpace;
  REF currentColor;
  PS2Object pattern;
  REF installedPattern;
  REAL lineWidth;
  REAL flatness;
  REAL miterLimit;
  PS2Object rootFont;
  PS2Object currentFont;
  WORD fontExtra;
  PS2Object dashArray;
  REAL dashOffset;
  REF screens[4];
  REF transfer[8];
  REF blackGeneration[2];
  REF underColorRemoval[2];
  BOOL strokeAdjust;
  BOOL overprint;
  PS2Object colorRendering;
  REF colorRenderingData;
  PS2Object halftone;
  REF pageDevice;
  INT showPageCount;
  WORD further[2];
  REF gDevice;
  REF currentPath;
  REAL bbox[4];
  BOOL bboxActive;
  BOOL transferRelative;
  REF clipList;
  ImagerTransformation::Transformation ctm;
  ImagerTransformation::Transformation viewToDevice;
  REF deviceColor;
  REF transferEncoding;
  REF blackGenerationTable;
  REF underColorRemovalTable;
  REF halftoneProperties;
  GStateRep *savedState;
  GStateRep *spareState;
  REF buildCharInfo;
  INT gsaveDepth;
  INT gsaveDepthLimit;
  WORD reserved;
  INT pathLimit;
  static constexpr const char *kTypeString = "PS2Graphics.GStateRep";
};

// Word numbers of the class record that the language core reaches.
enum : CARD {
  kGSaveWord = 1,
  kGRestoreAllWord = 3,
  kCopyGStateWord = 21,
  kCurrentColorSpaceWord = 31,
  kCacheStatusWord = 103,
  kSetCacheLimitWord = 107,
  kSetCacheParamsWord = 108,
  kCurrentCacheParamsWord = 109,
  kUpdateGCacheParamsWord = 112,
  kFlushGCacheWord = 113,
};

struct CacheStatusResult {
  INT values[7];
};
struct CacheParams {
  INT values[5];
};
struct ColorSpaceResult {
  INT family;
  PS2Object space;
};
using GSaveProc = void (*)(GraphicsHandleRep *h, INT level);
using GRestoreAllProc = BOOL (*)(GraphicsHandleRep *h, INT level);
using CopyGStateProc = void (*)(GraphicsHandleRep *h, PS2Object destination, PS2Object source);
using CurrentColorSpaceProc = ColorSpaceResult (*)(GraphicsHandleRep *h);
using CacheStatusProc = CacheStatusResult (*)(GraphicsHandleRep *h);
using SetCacheLimitProc = void (*)(GraphicsHandleRep *h, INT limit);
using SetCacheParamsProc = void (*)(GraphicsHandleRep *h, CacheParams params);
using CurrentCacheParamsProc = CacheParams (*)(GraphicsHandleRep *h);
using UpdateGCacheParamsProc = void (*)(GraphicsHandleRep *h, Rope::ProcRef<void(REAL *parameters)> update);
using FlushGCacheProc = void (*)(GraphicsHandleRep *h);

template <class P>
P Word(GraphicsHandle h, CARD word) {
  return reinterpret_cast<P>(h->klass->words[word - 1]);
}
inline GClass GetGClass(GraphicsHandle h) { return h->klass; }
inline void GSave(GraphicsHandle h, INT level) { Word<GSaveProc>(h, kGSaveWord)(h, level); }
inline void GRestoreAll(GraphicsHandle h, INT level) { Word<GRestoreAllProc>(h, kGRestoreAllWord)(h, level); }
inline void CopyGState(GraphicsHandle h, PS2Object d, PS2Object s) {
  Word<CopyGStateProc>(h, kCopyGStateWord)(h, d, s);
}
inline ColorSpaceResult CurrentColorSpace(GraphicsHandle h) {
  return Word<CurrentColorSpaceProc>(h, kCurrentColorSpaceWord)(h);
}
inline CacheStatusResult CacheStatus(GraphicsHandle h) { return Word<CacheStatusProc>(h, kCacheStatusWord)(h); }
inline void SetCacheLimit(GraphicsHandle h, INT limit) { Word<SetCacheLimitProc>(h, kSetCacheLimitWord)(h, limit); }
inline void SetCacheParams(GraphicsHandle h, CacheParams p) {
  Word<SetCacheParamsProc>(h, kSetCacheParamsWord)(h, p);
}
inline CacheParams CurrentCacheParams(GraphicsHandle h) {
  return Word<CurrentCacheParamsProc>(h, kCurrentCacheParamsWord)(h);
}
inline void UpdateGCacheParams(GraphicsHandle h, Rope::ProcRef<void(REAL *parameters)> update) {
  Word<UpdateGCacheParamsProc>(h, kUpdateGCacheParamsWord)(h, update);
}
inline void FlushGCache(GraphicsHandle h) { Word<FlushGCacheProc>(h, kFlushGCacheWord)(h); }

// The null class: no device.  GSave and GRestoreAll keep the save level of
// the state only, CacheStatus answers 2000 as its seventh value, the colour
// space is DeviceGray, the cache parameters are kept in the handle's state;
// every other word raises undefined.
GClass NullClass();
// A handle of the null class over a fresh state and mask cache.
GraphicsHandle CreateNullHandle();

}  // namespace PS2Graphics

namespace PS2GraphicsMask {
PS2Graphics::GraphicsMaskCache Create(INT n);
void Flush(PS2Graphics::GraphicsMaskCache cache);
void UpdateParameters(PS2Graphics::GraphicsMaskCache cache, Rope::ProcRef<void(REAL *parameters)> update);
}  // namespace PS2GraphicsMask
