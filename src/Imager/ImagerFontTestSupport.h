// Shared pieces of the font tests: a temporary font root (the fontdirectory
// switch set to it), a small in-memory typeface kind that counts its calls,
// and helpers to catch the Imager's errors and warnings.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ImagerError.h"
#include "ImagerSwitches.h"
#include "ImagerTypeface.h"
#include "TestTempDir.h"
#include "ZMMonitor.h"

namespace fonttest {

using namespace ImagerTypeface;

inline ROPE R(const char *s) { return Rope::FromCString(s); }
inline ROPE R(const std::string &s) { return Rope::FromCString(s.c_str()); }
inline Atom::ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }
inline std::string S(ROPE r) {
  std::string s;
  for (INT i = 0; i < Rope::Size(r); i++) s += Rope::Fetch(r, i);
  return s;
}

// A fresh directory under the system's temporary directory; dirName may
// carry capitals (the root keeps its letters). The typeface registry may read
// below it at any later time, so it stays until the test program ends.
inline std::string MakeRoot(const char *dirName = "fonts") {
  std::string t = TestTemp::ProcessDir("rastelle-fonttest-");
  if (t.empty()) ADD_FAILURE() << "mkdtemp";
  std::string root = t + "/" + dirName;
  mkdir(root.c_str(), 0700);
  return root + "/";
}

inline void WriteFile(const std::string &path, const std::string &contents) {
  for (size_t i = 1; i < path.size(); i++)
    if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0700);
  std::ofstream(path) << contents;
}

inline void SetFontRoot(const std::string &root) {
  ImagerSwitches::Set(5, A("fontdirectory"), R(root));
}

// The typeface of that name without substitution into *found (NIL when
// none), and the code of the Imager error the lookup raised (ok when none).
inline ImagerError::ErrorCode FindTypefaceCode(const std::string &name, Typeface *found) {
  ImagerError::ErrorCode code = ImagerError::ErrorCode::ok;
  *found = nullptr;
  ZM::Catch([&] { *found = FindTypeface(R(name), kNoSubstitution, nullptr); },
            [&](const ZM::Raised &r) {
              const ImagerError::ErrorDesc *e = r.ArgsOf(ImagerError::Error);
              if (e == nullptr) return ZM::Reject();
              code = e->code;
              return ZM::UnwindWith(1);
            });
  return code;
}

// The flavor of a typeface's class; "nil" for no typeface.
inline std::string Flavor(Typeface t) { return t == nullptr ? "nil" : S(Atom::GetPName(t->class_->flavor)); }

// The codes the typeface's NextChar walks from nullChar, at most `most` of
// them (so a walk that does not end shows as `most` codes).
inline std::vector<ZChar> Codes(Typeface t, size_t most) {
  std::vector<ZChar> codes;
  for (ZChar c = t->class_->NextChar(t, nullChar); c != nullChar && codes.size() < most; c = t->class_->NextChar(t, c))
    codes.push_back(c);
  return codes;
}

// The test kind: contains 'A'..'Z', the space and code 300 (in that
// order of codes: 32, 65..90, 300).  Each letter is 10 wide and its box
// lies right of the origin; the space is a correction space.
inline std::atomic<int> containsCalls{0};
inline std::atomic<int> amplifiedCalls{0};
inline std::atomic<int> correctionCalls{0};

inline bool TestHas(ZChar c) { return c == 32 || (c >= 65 && c <= 90) || c == 300; }
inline BOOL TestContains(Typeface, ZChar c) {
  containsCalls++;
  return TestHas(c);
}
inline ZChar TestNextChar(Typeface, ZChar c) {
  if (c == nullChar) return 32;
  if (c < 65) return 65;
  if (c < 90) return c + 1;
  if (c < 300) return 300;
  return nullChar;
}
inline VEC TestEscapement(Typeface, ZChar c) { return c == 32 ? VEC{5, 0} : VEC{10, 1}; }
inline BOOL TestAmplified(Typeface, ZChar c) {
  amplifiedCalls++;
  return c == 32;
}
inline CorrectionType TestCorrection(Typeface, ZChar c) {
  correctionCalls++;
  return c == 32 ? CorrectionType::space : TestHas(c) ? CorrectionType::mask : CorrectionType::none;
}
inline Extents TestBoundingBox(Typeface, ZChar c) {
  if (c == 32) return {0, 0, 0, 0};
  return {-1, 9, 2, 7};  // x from 1 to 9, y from -2 to 7
}
inline Extents TestFontBoundingBox(Typeface) { return {-1, 9, 2, 7}; }
inline ZChar TestLigature(Typeface, ZChar c, ZChar s) { return c == 'f' && s == 'i' ? 0xF024 : nullChar; }
inline ZChar TestNone(Typeface, ZChar, ZChar) { return nullChar; }
inline VEC TestKern(Typeface, ZChar c, ZChar s) { return c == 'A' && s == 'V' ? VEC{-2, 0} : VEC{0, 0}; }
inline void TestMask(Typeface, ZChar, Imager::Context) {}

// The test kind's class, made once through a lazy start.  Not a
// function-local static: its guard is a host lock, and a process waiting on
// it keeps its virtual processor while the maker may be parked on the atom
// monitor (eight processes finding their first typeface hung that way).
inline TypefaceClass testClass;
inline void MakeTestClass() {
  TypefaceClass k = ZM::New<TypefaceClassRep>();
  k->flavor = A("tst");
  k->Contains = &TestContains;
  k->NextChar = &TestNextChar;
  k->Escapement = &TestEscapement;
  k->Amplified = &TestAmplified;
  k->Correction = &TestCorrection;
  k->BoundingBox = &TestBoundingBox;
  k->FontBoundingBox = &TestFontBoundingBox;
  k->Ligature = &TestLigature;
  k->NextLigature = &TestNone;
  k->Kern = &TestKern;
  k->NextKern = &TestNone;
  k->Mask = &TestMask;
  testClass = k;
}
inline ZM::LazyStart testClassStart{&MakeTestClass};
inline TypefaceClass TestClass() {
  testClassStart.Ensure();
  return testClass;
}

inline Typeface NewTestTypeface() {
  Typeface t = ZM::New<TypefaceRep>();
  t->class_ = TestClass();
  t->created = nullTime;
  return t;
}

// createFromStream of the test kind: the file's contents become the data.
inline Typeface TestFromStream(IO::STREAM s) {
  Typeface t = NewTestTypeface();
  t->data = IO::GetRope(s, 1000, false);
  IO::Close(s, false);
  return t;
}

// The code and explanation of an Imager error raised by body; code -1
// when none was raised.
struct Caught {
  INT code = -1;
  std::string explanation;
  Atom::PropList props = nullptr;
};
template <class F>
Caught CatchImagerError(F body) {
  Caught c;
  ZM::Catch([&] { body(); },
            [&](const ZM::Raised &r) {
              if (const ImagerError::ErrorDesc *e = r.ArgsOf(ImagerError::Error)) {
                c.code = static_cast<INT>(e->code);
                c.explanation = S(e->explanation);
                c.props = e->props;
                return ZM::UnwindWith(1);
              }
              return ZM::Reject();
            });
  return c;
}

// Runs body, resuming every Imager warning; answers the warnings' texts.
template <class F>
std::vector<std::string> ResumingWarnings(F body, std::vector<INT> *codes = nullptr) {
  std::vector<std::string> texts;
  ZM::Catch([&] { body(); },
            [&](const ZM::Raised &r) {
              if (const ImagerError::ErrorDesc *e = r.ArgsOf(ImagerError::Warning)) {
                texts.push_back(S(e->explanation));
                if (codes != nullptr) codes->push_back(static_cast<INT>(e->code));
                return ZM::Resume();
              }
              return ZM::Reject();
            });
  return texts;
}

// The typeface registry is the process's: a test that registers creators
// holds one of these and leaves the registry as it found it.
struct KeepTypefaceRegistry {
  KeepTypefaceRegistry() { ImagerTypefacePrivate::SaveRegistry(); }
  ~KeepTypefaceRegistry() { ImagerTypefacePrivate::RestoreRegistry(); }
};

}  // namespace fonttest
