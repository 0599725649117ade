// Type 1 font programs under the font root as typefaces, the way both
// PostScript levels' creators of "zenth/ps/" fonts make them, and the
// vertical metrics of such typefaces from their Metrics2 entries.  Header
// only; each level keeps its own creator, class and checks of the file's
// place.
//
//     std::string rest = Type1FontFiles::PlainFontName(prefix, name);   // "" unless plain
//     Typeface t = Type1FontFiles::FromFile(path, klass, name);        // NIL: absent or malformed
#pragma once

#include <string>

#include "Atom.h"
#include "CharCodeConvert.h"
#include "IO.h"
#include "ImagerFont.h"
#include "ImagerSys.h"
#include "ImagerTransformation.h"
#include "ImagerType1Typeface.h"
#include "RefTab.h"
#include "Rope.h"
#include "RuntimeError.h"
#include "Type1Font.h"

namespace Type1FontFiles {

using ImagerTypeface::Typeface;
using ImagerTypeface::ZChar;

// The parsed program of a font made by FromFile (or any typeface of the
// "psf" kind); NIL for other fonts.
inline Type1Font::Type1Data DataOfFont(ImagerFont::Font font) {
  if (font == nullptr || font->typeface == nullptr) return nullptr;
  REF d = font->typeface->data;
  if (d == nullptr || !ZM::IsType<ImagerType1Typeface::Type1TypefaceDataRep>(d)) return nullptr;
  return static_cast<ImagerType1Typeface::Type1TypefaceData>(d)->font;
}

// One file-name component: not empty, ".", ".." or 256 bytes long, no "/"
// and no NUL.
inline bool Plain(const std::string &s) {
  if (s.empty() || s.size() >= 256 || s == "." || s == "..") return false;
  for (char c : s)
    if (c == '/' || c == '\0') return false;
  return true;
}

// The font name after the creator's prefix (compared without regard to
// case) when it is one plain file-name component; "" otherwise.
inline std::string PlainFontName(ROPE prefix, ROPE name) {
  INT np = Rope::Size(prefix), n = Rope::Size(name);
  if (n <= np) return std::string();
  for (INT i = 0; i < np; i++) {
    char a = Rope::Fetch(prefix, i), b = Rope::Fetch(name, i);
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return std::string();
  }
  std::string s;
  for (INT i = np; i < n; i++) s += Rope::Fetch(name, i);
  return Plain(s) ? s : std::string();
}

// The typeface of class klass over the Type 1 program in the file; NIL when
// the file cannot be opened or its data is not a Type 1 font (a program cut
// short, a read failure, e.g. of a directory, and the parser's bounds and
// arithmetic faults, e.g. an octal escape past 255, count as malformed).
inline Typeface FromFile(const std::string &path, ImagerTypeface::TypefaceClass klass, ROPE name) {
  IO::STREAM s = nullptr;
  ZM::Catch([&] { s = ImagerSys::OpenInputFile(Rope::FromCString(path.c_str())); },
            [&](const ZM::Raised &r) { return r.Is(ImagerSys::FileError) ? ZM::UnwindWith(1) : ZM::Reject(); });
  if (s == nullptr) return nullptr;
  Typeface t = nullptr;
  ZM::Cleanup close([&] { ZM::Catches(IO::Error, [&] { IO::Close(s, t == nullptr); }); });
  ZM::Catch(
      [&] {
        Type1Font::Type1Data data = Type1Font::ParseFont(s);
        INT created = static_cast<INT>(ImagerSys::StreamCreateDate(s));
        Typeface made = ZM::New<ImagerTypeface::TypefaceRep>();
        made->class_ = klass;
        made->data = ImagerType1Typeface::DataFromType1Data(data);
        made->name = name;
        made->created = created;
        t = made;
      },
      [&](const ZM::Raised &r) {
        if (r.Is(Type1Font::Error) || r.Is(IO::EndOfStream) || r.Is(IO::Error) || r.Is(RuntimeError::BoundsFault) ||
            r.Is(RuntimeError::ArithmeticFault))
          return ZM::UnwindWith(1);
        return ZM::Reject();
      });
  return t;
}

// The w1 (first pair) or v (second pair) vector of the program's Metrics2
// entry for the code's glyph name, through the FontMatrix; false without
// one.
inline bool Metrics2Vector(Typeface t, ZChar c, bool w1, VEC *out) {
  if (t == nullptr || !ZM::IsType<ImagerType1Typeface::Type1TypefaceDataRep>(t->data)) return false;
  Type1Font::Type1Data d = static_cast<ImagerType1Typeface::Type1TypefaceData>(t->data)->font;
  if (d == nullptr || d->metrics2 == nullptr) return false;
  Atom::ATOM name = CharCodeConvert::NameFromZChar(c);
  if (name == nullptr) return false;
  RefTab::FetchResult f = RefTab::Fetch(static_cast<RefTab::Ref>(d->metrics2), name);
  if (!f.found || f.val == nullptr) return false;
  const REAL *v = static_cast<const REAL *>(f.val);
  VEC r = w1 ? VEC{v[0], v[1]} : VEC{v[2], v[3]};
  *out = d->fontMatrix != nullptr ? ImagerTransformation::TransformVec(d->fontMatrix, r) : r;
  return true;
}

// The vertical escapement: Metrics2's w1, else the horizontal escapement.
inline VEC Escapement1(Typeface t, ZChar c) {
  VEC r{0, 0};
  return Metrics2Vector(t, c, true, &r) ? r : t->class_->Escapement(t, c);
}

// The vector from the horizontal to the vertical origin: Metrics2's v, else
// (0, 0).
inline VEC Vector(Typeface t, ZChar c) {
  VEC r{0, 0};
  return Metrics2Vector(t, c, false, &r) ? r : VEC{0, 0};
}

}  // namespace Type1FontFiles
