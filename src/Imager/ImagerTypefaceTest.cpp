// The typeface registry over a temporary font root: the order creators are
// tried in, substitution with its candidate sequence and warning, the name
// table and Destroy, keys, confined font names; reversed and alternate
// metrics and destroyed typefaces.
#include <string>
#include <vector>

#include "ImagerFontTestSupport.h"
#include "Type1Font.h"
#include "Process.h"
#include "SymTab.h"

namespace {

using namespace fonttest;

// Creators that record the names they are asked for, then let the
// file-extension creator in their data answer.
std::vector<std::string> asked;

Typeface Recording(Creator self, ROPE name, BOOL flag) {
  asked.push_back(S(name));
  Creator inner = static_cast<Creator>(self->data);
  return inner->proc(inner, name, flag);
}

Creator RecordingCreator(const char *extension) {
  Creator c = ZM::New<CreatorRep>();
  c->proc = &Recording;
  c->data = ImagerTypeface::CreatorFromFileExtension(R(extension), &TestFromStream);
  return c;
}

// The registry is the process's: each test gets it back as it found it.
struct Registry : ::testing::Test {
  std::string root = MakeRoot();
  void SetUp() override {
    ImagerTypefacePrivate::SaveRegistry();
    SetFontRoot(root);
    asked.clear();
  }
  void TearDown() override { ImagerTypefacePrivate::RestoreRegistry(); }
};

TEST_F(Registry, SubstitutionCandidatesAliasesAndDestroy) {
  WriteFile(root + "zenth/zc1-1-1/modern.tst", "modern");
  ImagerTypeface::RegisterCreator(RecordingCreator("tst"), false);

  ROPE wanted = R("Zenth/ZC1-1-1/Helvetica-BoldOblique");
  Typeface t = nullptr;
  std::vector<INT> codes;
  std::vector<std::string> warnings =
      ResumingWarnings([&] { t = ImagerTypeface::FindTypeface(wanted, 1, nullptr); }, &codes);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(S(t->name), "Zenth/ZC1-1-1/Modern");
  EXPECT_EQ(S(static_cast<ROPE>(t->data)), "modern");

  std::vector<std::string> expected = {"Zenth/ZC1-1-1/Helvetica-BoldOblique"};
  const char *prefixes[] = {"Zenth/ZC1-3-3/", "Zenth/ZC1-1-1/", "Zenth/ZC1-2-2/", "Zenth/PS/"};
  for (const char *p : prefixes) expected.push_back(std::string(p) + "Helvetica-BoldOblique");
  // Helvetica twice (the second round from the failed-candidate table).
  for (const char *family : {"Helvetica", "Modern", "Optima"})
    for (const char *p : prefixes) expected.push_back(std::string(p) + family + "-bold-italic");
  expected.push_back("Zenth/ZC1-3-3/Modern");
  expected.push_back("Zenth/ZC1-1-1/Modern");
  EXPECT_EQ(asked, expected);

  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "Could not find font \"Zenth/ZC1-1-1/Helvetica-BoldOblique\"; substituting "
            "\"Zenth/ZC1-1-1/Modern\"");
  EXPECT_EQ(codes[0], static_cast<INT>(ImagerError::ErrorCode::fontSubstitution));
  EXPECT_EQ(ImagerTypefacePrivate::Lookup(wanted), t);
  EXPECT_EQ(ImagerTypefacePrivate::Lookup(R("ZENTH/zc1-1-1/MODERN")), t);

  // Answered from the name table, warning again; mode 2 stays quiet.
  asked.clear();
  Typeface again = nullptr;
  warnings = ResumingWarnings([&] { again = ImagerTypeface::FindTypeface(wanted, 1, nullptr); });
  EXPECT_EQ(again, t);
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(warnings.size(), 1u);
  warnings = ResumingWarnings([&] { again = ImagerTypeface::FindTypeface(wanted, 2, nullptr); });
  EXPECT_EQ(again, t);
  EXPECT_TRUE(warnings.empty());
  // The registered name in other letters is no substitution.
  warnings = ResumingWarnings([&] { again = ImagerTypeface::FindTypeface(R("ZENTH/zc1-1-1/Modern"), 1, nullptr); });
  EXPECT_EQ(again, t);
  EXPECT_TRUE(warnings.empty());

  // A third name for the same typeface, found through the name table.
  ROPE third = R("Zenth/ZC1-1-1/Helvetica-Bold");
  ResumingWarnings([&] { again = ImagerTypeface::FindTypeface(third, 1, nullptr); });
  EXPECT_EQ(again, t);
  EXPECT_EQ(List::Length(t->aliases), 3);

  ImagerTypeface::Destroy(t);
  for (ROPE n : {wanted, third, R("Zenth/ZC1-1-1/Modern")})
    EXPECT_EQ(ImagerTypefacePrivate::Lookup(n), nullptr) << S(n);
  EXPECT_EQ(S(t->name), "Zenth/ZC1-1-1/Modern");
  EXPECT_EQ(t->data, nullptr);
  EXPECT_EQ(S(Atom::GetPName(t->class_->flavor)), "Destroyed");
  EXPECT_EQ(t->class_->NextChar(t, nullChar), nullChar);
  EXPECT_EQ(t->class_->Correction(t, 'A'), CorrectionType::none);
  EXPECT_FALSE(t->class_->Contains(t, 'A'));
}

TEST_F(Registry, FailedCandidatesUntilFlushAndNamesOutsideTheScheme) {
  WriteFile(root + "zenth/zc1-3-3/modern.tst", "m");
  ImagerTypeface::RegisterCreator(RecordingCreator("tst"), false);
  ResumingWarnings([&] { ImagerTypeface::FindTypeface(R("Other/Face"), 1, nullptr); });
  // Outside "Zenth/ZC1*/*": the name, then the first substitution font.
  EXPECT_EQ(asked, (std::vector<std::string>{"Other/Face", "Zenth/ZC1-3-3/Modern"}));

  // A candidate that failed is not asked again until a flush.
  ImagerTypeface::SetSubstitutionFont(R("Zenth/Missing"));
  asked.clear();
  ResumingWarnings([&] { ImagerTypeface::FindTypeface(R("Other/Two"), 1, nullptr); });
  // Modern is answered from the name table: no creator is asked for it.
  EXPECT_EQ(asked, (std::vector<std::string>{"Other/Two", "Zenth/Missing"}));
  asked.clear();
  ResumingWarnings([&] { ImagerTypeface::FindTypeface(R("Other/Three"), 1, nullptr); });
  EXPECT_EQ(asked, (std::vector<std::string>{"Other/Three"}));  // Missing failed before
  ImagerTypeface::FlushTypefaceCaches();
  asked.clear();
  ResumingWarnings([&] { ImagerTypeface::FindTypeface(R("Other/Four"), 1, nullptr); });
  EXPECT_EQ(asked, (std::vector<std::string>{"Other/Four", "Zenth/Missing", "Zenth/ZC1-3-3/Modern"}));
}

TEST_F(Registry, NotFoundWithoutSubstitution) {
  ImagerTypeface::RegisterCreator(RecordingCreator("tst"), false);
  Caught c = CatchImagerError([&] { ImagerTypeface::FindTypeface(R("Zenth/ZC1-1-1/Nothing"), 0, nullptr); });
  EXPECT_EQ(c.code, static_cast<INT>(ImagerError::ErrorCode::fontNotFound));
  // The places looked in follow the sentence: the font files of the file kinds.
  EXPECT_EQ(0u, c.explanation.find("Unable to find substitute for font \"Zenth/ZC1-1-1/Nothing\". Looked for the files "))
      << c.explanation;
  EXPECT_NE(std::string::npos, c.explanation.find("/zenth/zc1-1-1/nothing.{fd,")) << c.explanation;
  EXPECT_EQ(asked, (std::vector<std::string>{"Zenth/ZC1-1-1/Nothing"}));
  // With substitution and nothing to substitute: the same error.
  c = CatchImagerError([&] { ImagerTypeface::FindTypeface(R("Zenth/ZC1-1-1/Nothing"), 1, nullptr); });
  EXPECT_EQ(c.code, static_cast<INT>(ImagerError::ErrorCode::fontNotFound));
}

TEST_F(Registry, FileNamesStayUnderTheRootWhoseLettersAreKept) {
  std::string capitalRoot = MakeRoot("FontRoot");
  SetFontRoot(capitalRoot);
  WriteFile(capitalRoot + "zenth/ps/times.tst", "times");
  WriteFile(capitalRoot + "../evil.tst", "outside");
  // An absolute name outside the root (in the temporary directory above it).
  const std::string absName = capitalRoot.substr(0, capitalRoot.size() - std::string("FontRoot/").size()) + "abs";
  WriteFile(absName + ".tst", "absolute");
  Creator c = ImagerTypeface::CreatorFromFileExtension(R("TST"), &TestFromStream);
  Typeface t = c->proc(c, R("Zenth/PS/Times"), false);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(S(t->name), "Zenth/PS/Times");
  EXPECT_NE(t->created, nullTime);
  ROPE longName = Rope::Concat(R(std::string(16384, 'a')), R(std::string(16384, 'a')));
  std::string nul = std::string("zenth/ps/times") + '\0' + "x";
  ROPE nulName = Rope::FromProc(static_cast<INT>(nul.size()), [i = 0, &nul]() mutable { return nul[i++]; });
  for (ROPE bad : {R("../evil"), R("zenth/../../evil"), R(absName), longName, nulName})
    EXPECT_EQ(c->proc(c, bad, false), nullptr) << S(bad).substr(0, 40);
  // A font file that exists but cannot be read: the stream's failure is an
  // ioError naming the file.
  mkdir((capitalRoot + "zenth/ps/folder.tst").c_str(), 0700);
  Caught io = CatchImagerError([&] { c->proc(c, R("Zenth/PS/Folder"), false); });
  EXPECT_EQ(io.code, static_cast<INT>(ImagerError::ErrorCode::ioError));
  EXPECT_EQ(io.explanation.rfind("Error while attempting to read file " + capitalRoot + "zenth/ps/folder.tst: ", 0), 0u)
      << io.explanation;
  // A bounds fault of the kind's reader (a hostile file: the Type 1 reader
  // meets an octal escape past 255) is a malformedFont naming the file.
  Creator faulty = ImagerTypeface::CreatorFromFileExtension(R("FLT"), [](IO::STREAM s) -> Typeface {
    Type1Font::ParseFont(s);
    return nullptr;
  });
  WriteFile(capitalRoot + "zenth/ps/bad.flt", "%!PS-AdobeFont-1.0: X\n/FontName /X def\n/Notice (\\777) def\n");
  Caught bad = CatchImagerError([&] { faulty->proc(faulty, R("Zenth/PS/Bad"), false); });
  EXPECT_EQ(bad.code, static_cast<INT>(ImagerError::ErrorCode::malformedFont));
  EXPECT_EQ(bad.explanation, "Malformed font file " + capitalRoot + "zenth/ps/bad.flt");
  // A name that fits but makes a file name too long to build is not found.
  EXPECT_EQ(c->proc(c, R(std::string(32767, 'a')), false), nullptr);
  EXPECT_EQ(c->proc(c, R(std::string(32767 - capitalRoot.size() - 8, 'a')), false), nullptr);
}

// Order of the lists: the before list newest first, the known list in
// preference order (one creator per extension), the after list oldest first.
Creator order[8];  // static storage: seen by the collector
int orderCount = 0;
std::vector<int> called;
Typeface Tagging(Creator self, ROPE, BOOL) {
  for (int i = 0; i < orderCount; i++)
    if (order[i] == self) called.push_back(i);
  return nullptr;
}

TEST_F(Registry, CreatorOrder) {
  orderCount = 0;
  called.clear();
  auto make = [](const char *ext) {
    Creator c = ext != nullptr ? ImagerTypeface::CreatorFromFileExtension(R(ext), &TestFromStream)
                               : ZM::New<CreatorRep>();
    c->proc = &Tagging;
    order[orderCount++] = c;
    return c;
  };
  Creator psf = make("psf"), fd1 = make("fd"), fd2 = make("FD"), b1 = make(nullptr),
          b2 = make("notknown"), a1 = make(nullptr), a2 = make("xyz"), gf = make("gf");
  ImagerTypeface::RegisterCreator(psf, false);
  ImagerTypeface::RegisterCreator(a1, false);
  ImagerTypeface::RegisterCreator(fd1, true);
  ImagerTypeface::RegisterCreator(b1, true);
  ImagerTypeface::RegisterCreator(fd2, false);
  ImagerTypeface::RegisterCreator(a2, false);
  ImagerTypeface::RegisterCreator(b2, true);
  ImagerTypeface::RegisterCreator(gf, true);
  CatchImagerError([&] { ImagerTypeface::FindTypeface(R("Nothing/Here"), 0, nullptr); });
  EXPECT_EQ(called, (std::vector<int>{4, 3, 2, 0, 7, 5, 6}));  // b2 b1 fd2 psf gf a1 a2
}

TEST_F(Registry, KeysSelectByFlavorAndDate) {
  WriteFile(root + "zenth/ps/times.tst", "times");
  ImagerTypeface::RegisterCreator(ImagerTypeface::CreatorFromFileExtension(R("tst"), &TestFromStream), false);
  Typeface t = ImagerTypeface::FindTypeface(R("Zenth/PS/Times"), 0, nullptr);
  ImagerTypeface::FlushTypefaceCaches();
  Key key = ZM::New<KeyRep>();
  key->created = t->created;
  key->flavor = A("tst");
  Typeface keyed = ImagerTypeface::FindTypeface(R("Zenth/PS/Times"), 0, key);
  EXPECT_NE(keyed, t);  // made again after the flush
  EXPECT_EQ(keyed->created, t->created);
  ImagerTypeface::FlushTypefaceCaches();
  for (Key bad : {ZM::New<KeyRep>(KeyRep{t->created + 1, A("tst")}), ZM::New<KeyRep>(KeyRep{t->created, A("fd")})})
    EXPECT_EQ(CatchImagerError([&] { ImagerTypeface::FindTypeface(R("Zenth/PS/Times"), 0, bad); }).code,
              static_cast<INT>(ImagerError::ErrorCode::fontNotFound));
}

TEST_F(Registry, RefTextNamesAndVariableMetricsHook) {
  WriteFile(root + "zenth/ps/times.tst", "times");
  WriteFile(root + "zenth/ps/times.vfm", "metrics");
  static std::string seen;
  ImagerTypefacePrivate::imposeVariableMetrics = [](Typeface, IO::STREAM s) {
    seen = S(IO::GetRope(s, 100, false));
  };
  ImagerTypeface::RegisterCreator(ImagerTypeface::CreatorFromFileExtension(R("tst"), &TestFromStream), false);
  Typeface t = ImagerTypeface::FindTypeface(Rope::ToRefText(R("Zenth/PS/Times")), 0, nullptr);
  EXPECT_EQ(S(t->name), "Zenth/PS/Times");
  EXPECT_EQ(seen, "metrics");
  ImagerTypefacePrivate::imposeVariableMetrics = nullptr;
}

TEST_F(Registry, EightThreadsFindingOneName) {
  WriteFile(root + "zenth/ps/times.tst", "times");
  ImagerTypeface::RegisterCreator(ImagerTypeface::CreatorFromFileExtension(R("tst"), &TestFromStream), false);
  PROCESS p[8];
  for (PROCESS &q : p) q = ZM::Fork([] { return ImagerTypeface::FindTypeface(R("Zenth/PS/Times"), 0, nullptr); });
  Typeface got[8];
  for (int i = 0; i < 8; i++) got[i] = static_cast<Typeface>(ZM_Join(p[i]));
  Typeface registered = ImagerTypefacePrivate::Lookup(R("Zenth/PS/Times"));
  ASSERT_NE(registered, nullptr);
  bool among = false;
  for (Typeface t : got) {
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(S(t->name), "Zenth/PS/Times");
    among = among || t == registered;
  }
  EXPECT_TRUE(among);
  EXPECT_EQ(List::Length(registered->aliases), 1);
  EXPECT_EQ(ImagerTypeface::FindTypeface(R("Zenth/PS/Times"), 0, nullptr), registered);
}

// Reversed and alternate metrics.

Typeface AltOf(Typeface self, ROPE key) {
  if (!Rope::Equal(key, R("Size10"), false)) return nullptr;
  Typeface a = NewTestTypeface();
  a->data = self;
  a->metricsKey = key;
  return a;
}

// A faulty kind whose enumeration never ends.
ZChar StuckNextChar(Typeface, ZChar c) { return c == nullChar ? 65 : 65; }

TEST(Metrics, ReversedTypefaces) {
  Typeface base = NewTestTypeface();
  Typeface r = ImagerTypeface::ReverseMetrics(base);
  EXPECT_EQ(ImagerTypeface::ReverseMetrics(base), r);
  EXPECT_EQ(S(r->metricsKey), "Backward Metrics");
  EXPECT_EQ(S(Atom::GetPName(r->class_->flavor)), "AlternateMetrics");
  EXPECT_EQ(r->created, nullTime);
  VEC e = r->class_->Escapement(r, 'A');
  EXPECT_EQ(e.x, -10);
  EXPECT_EQ(e.y, -1);
  Extents b = r->class_->BoundingBox(r, 'A');  // base (-1, 9, 2, 7) seen from (10, 1)
  EXPECT_EQ(b.leftExtent, 9);
  EXPECT_EQ(b.rightExtent, -1);
  EXPECT_EQ(b.descent, 3);
  EXPECT_EQ(b.ascent, 6);
  Extents f = r->class_->FontBoundingBox(r);
  EXPECT_EQ(f.leftExtent, 9);
  EXPECT_EQ(f.rightExtent, 0);  // every glyph right of the origin: never negative
  EXPECT_EQ(f.descent, 3);
  EXPECT_EQ(f.ascent, 6);
  EXPECT_TRUE(r->class_->Contains(r, 'A'));
  EXPECT_EQ(r->class_->Correction(r, ' '), CorrectionType::space);
  EXPECT_EQ(r->class_->Ligature(r, 'f', 'i'), nullChar);
  // Reversing a reversed typeface makes another one; no alternates of it.
  Typeface rr = ImagerTypeface::ReverseMetrics(r);
  EXPECT_NE(rr, r);
  EXPECT_EQ(rr->data, r);
  Caught c = CatchImagerError([&] { ImagerTypeface::SelectAlternateTypefaceMetrics(r, R("Size10")); });
  EXPECT_EQ(c.code, static_cast<INT>(ImagerError::ErrorCode::illegalAlternateMetrics));
  // The key in other letters finds the same entry.
  EXPECT_EQ(ImagerTypeface::SelectAlternateTypefaceMetrics(base, R("backward METRICS")), r);
  ImagerTypeface::FlushTypefaceCaches();
  EXPECT_NE(ImagerTypeface::ReverseMetrics(base), r);

  TypefaceClass stuck = ZM::New<TypefaceClassRep>(*TestClass());
  stuck->NextChar = &StuckNextChar;
  Typeface s = NewTestTypeface();
  s->class_ = stuck;
  Typeface rs = ImagerTypeface::ReverseMetrics(s);
  EXPECT_EQ(rs->class_->FontBoundingBox(rs).leftExtent, 9);  // returns
}

TEST(Metrics, AlternateMetrics) {
  TypefaceClass withAlt = ZM::New<TypefaceClassRep>(*TestClass());
  withAlt->AlternateMetrics = &AltOf;
  Typeface base = NewTestTypeface();
  base->class_ = withAlt;
  base->name = R("Zenth/VM/Face");
  Typeface a = ImagerTypeface::SelectAlternateTypefaceMetrics(base, R("Size10"));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->data, base);
  EXPECT_EQ(ImagerTypeface::SelectAlternateTypefaceMetrics(base, R("SIZE10")), a);
  Caught c = CatchImagerError([&] { ImagerTypeface::SelectAlternateTypefaceMetrics(base, R("Size12")); });
  EXPECT_EQ(c.code, static_cast<INT>(ImagerError::ErrorCode::illegalAlternateMetrics));
  EXPECT_EQ(c.explanation, "Attempt to select unknown alternate font metrics: Size12 for font Zenth/VM/Face");
  // A class without the slot has no alternates.
  c = CatchImagerError([&] { ImagerTypeface::SelectAlternateTypefaceMetrics(NewTestTypeface(), R("Size10")); });
  EXPECT_EQ(c.code, static_cast<INT>(ImagerError::ErrorCode::illegalAlternateMetrics));
}

}  // namespace
