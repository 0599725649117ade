/*
 * Runs file-name texts through the slash and bracket syntaxes and compares the parsed structure,
 * the text written back and the errors raised with expected values. A parsed name carries its text
 * as a hint, so the round-trip tables check unparsing both on the name itself, where the hint
 * answers, and on a hintless copy or in the other syntax, where the components are walked. Other
 * tests cover the choice of syntax from a text's characters, tokens read from a stream, and the
 * mapping of error codes and groups to atoms and back.
 */
#include <gtest/gtest.h>

#include "Convert.h"
#include "PFSTestSupport.h"

using namespace PFSTest;
using PFSNames::Component;
using PFSNames::Version;
using PFSNames::VersionKind;

namespace {

// A copy without the unparsing hint, so unparsing walks the components.
PATH Fresh(PATH p) {
  // Both flags must be handed on: SubName defaults them to false, which would turn an absolute
  // directory into a relative file.
  return PFSNames::SubName(p, 0, Rope::MaxLen, PFSNames::IsAbsolute(p), PFSNames::IsADirectory(p));
}

// One text with its expected results. In structure, the first letter is A for absolute or R for
// relative, the second D for directory or F for file, and bars separate the components; an
// absolute name's first component is the file system, empty in "AF[|a|b]".
struct ParseCase {
  const char *text;
  const char *structure;  // Describe of the parsed name
  const char *slash;      // slash unparse of the components
  const char *bracket;    // bracket unparse of the components
};

TEST(PFSCanonicalNames, ParseAndUnparse) {
  const ParseCase cases[] = {
      {"/", "AD[]", "/", "["},
      {"/a/b", "AF[|a|b]", "/a/b", "[a]b"},
      {"/a/b/", "AD[|a|b]", "/a/b/", "[a]<b>"},
      {"a/b/", "RD[a|b]", "a/b/", "a>b>"},
      {"a//b", "RF[a||b]", "a//b", "a>>b"},
      {"-vux:", "AF[-vux]", "-vux:", ""},
      {"-vux:/", "AD[-vux]", "-vux:/", "["},
      {"-vux:/a/b", "AF[-vux|a|b]", "-vux:/a/b", "[a]b"},
      {"/s/d/f!3", "AF[|s|d|f!3]", "/s/d/f!3", "[s]<d>f!3"},
      {"x!", "RF[x]", "x", "x"},
      {"x!h", "RF[x!H]", "x!H", "x!H"},
      {"x!L/y!*", "RF[x!L|y!*]", "x!L/y!*", "x!L>y!*"},
      {"./x!N", "RF[.|x!N]", "./x", ".>x"},
      {"/a:/b", "AF[|a:|b]", "/a:/b", "[a:]b"},      // ":" only counts in the first component
      {"a\nb", "RF[a\nb]", "a\nb", "a\nb"},
      {"[s]d", "RF[[s]d]", "[s]d", "[s]d"},          // brackets are plain text here
      {"!7", "RF[!7]", "!7", "!7"},
  };
  for (const ParseCase &c : cases) {
    PATH p = Slash(c.text);
    EXPECT_EQ(Describe(p), c.structure) << c.text;
    EXPECT_EQ(Str(PFSCanonicalNames::UnparseName(p)), c.text) << c.text;  // the hint's text
    EXPECT_EQ(Str(PFSCanonicalNames::UnparseName(Fresh(p))), c.slash) << c.text;
    // No copy is needed here, since the hint belongs to the slash syntax and the bracket unparser
    // passes it over. The file-system name is lost on the way: "-vux:/a/b" gives "[a]b".
    EXPECT_EQ(Str(PFSMFSNames::UnparseName(p)), c.bracket) << c.text;
  }
  EXPECT_EQ(PFSCanonicalNames::ParseName(R("")), nullptr);
  EXPECT_EQ(PFSCanonicalNames::ParseName(nullptr), nullptr);
  EXPECT_EQ(Str(PFSCanonicalNames::UnparseName(nullptr)), "");
}

TEST(PFSCanonicalNames, HintGivesTheParsedTextBack) {
  Rope::ROPE text = R("/a/./b");
  PATH p = PFSCanonicalNames::ParseName(text);
  // Compares the ropes themselves, as the hint holds the very rope that was given to ParseName.
  EXPECT_EQ(PFSCanonicalNames::UnparseName(p), text);
  // a bracket-syntax hint is not used by the slash unparser
  PATH b = Bracket("[s]<d>f");
  EXPECT_EQ(Str(PFSCanonicalNames::UnparseName(b)), "/s/d/f");
  // components share the parsed rope's characters
  EXPECT_EQ(PFSNames::Fetch(p, 1).base, text);
}

struct ErrorCase {
  const char *text;
  bool slash;  // which syntax
};

TEST(PFSNameSyntaxes, SyntaxErrorsBecomePFSError) {
  const ErrorCase cases[] = {
      {"x!3y", true},  {"x!3y", false}, {"a/x!Q", true}, {"x!N", false},
      {"[a>b]", false}, {"[s]d]x", false}, {"a!*b/c", true}, {"x!!", true},
  };
  // The bracket cases fail on a misplaced separator or version: "[a>b]" meets ">" where the server
  // must end with "]", and "[s]d]x" meets "]" where only ">" may follow. In "x!3y" the version
  // stops at y, which is no separator.
  for (const ErrorCase &c : cases) {
    Failure f = CatchPFSError([&] { c.slash ? Slash(c.text) : Bracket(c.text); });
    ASSERT_TRUE(f.raised) << c.text;
    EXPECT_EQ(f.code, "invalidNameSyntax");
    EXPECT_EQ(f.group, PFS::ErrorGroup::user);
    EXPECT_EQ(f.info, nullptr);
    // The syntax's message begins with its own space, so it is joined directly to the text.
    EXPECT_EQ(f.explanation, std::string(c.text) + (c.slash ? " is syntactically invalid as a Unix-style file name"
                                                             : " is syntactically invalid as a Morva-style file name"));
  }
}

TEST(PFSNameSyntaxes, ComponentAndVersionParsers) {
  Rope::ROPE r = R("ab!12/c");
  PFSCanonicalNames::ComponentResult c = PFSCanonicalNames::ParseComponent(r, 0);
  EXPECT_EQ(Str(PFSNames::ComponentRope(c.component)), "ab");
  EXPECT_EQ(c.component.version.kind, VersionKind::numeric);
  EXPECT_EQ(c.component.version.number, 12u);
  // The version's digits stand at 3 and 4, so next is 5, the position of the "/", which is left
  // for the caller to check.
  EXPECT_EQ(c.next, 5);
  EXPECT_EQ(PFSCanonicalNames::ParseComponent(r, 6).next, 7);
  // Position 7 is the end of the rope, where a missing version is valid and gives none.
  EXPECT_EQ(PFSCanonicalNames::ParseVersion(r, 7).version.kind, VersionKind::none);
  EXPECT_EQ(PFSCanonicalNames::ParseVersion(R("a!n"), 1).version.kind, VersionKind::next);
  // called directly, the parsers raise their own error, not PFS::Error
  EXPECT_TRUE(ZM::Catches(PFSCanonicalNames::SyntaxError, [&] { PFSCanonicalNames::ParseVersion(r, 0); }));
  EXPECT_TRUE(ZM::Catches(PFSMFSNames::SyntaxError, [&] { PFSMFSNames::ParseVersion(R("a!n"), 1); }));
  // Starts at the d, past the "<", because skipping separators is the work of the whole-name
  // parser; it stops at the ">" in position 5.
  PFSMFSNames::ComponentResult m = PFSMFSNames::ParseComponent(R("[s]<d>f"), 4);
  EXPECT_EQ(Str(PFSNames::ComponentRope(m.component)), "d");
  EXPECT_EQ(m.next, 5);
  EXPECT_EQ(Str(PFSMFSNames::UnparseComponent(PFSNames::ConstructComponent(R("f"), 0, 1, {VersionKind::all, 0}))), "f!*");
}

TEST(PFSNameSyntaxes, VersionNumberLimits) {
  EXPECT_EQ(PFSNames::ShortName(Slash("x!4294967295")).version.number, 4294967295u);
  // One above the largest 32-bit number. The error arrives as Convert::Error because ParseName
  // translates syntax errors only.
  EXPECT_TRUE(ZM::Catches(Convert::Error, [] { Slash("x!4294967296"); }));
  // Raised at the tenth digit, long before the 64-bit accumulator could wrap.
  EXPECT_TRUE(ZM::Catches(Convert::Error, [] { Bracket("x!99999999999999999999"); }));
}

TEST(PFSMFSNames, ParseAndUnparse) {
  const ParseCase cases[] = {
      {"[s]<d>f!3", "AF[|s|d|f!3]", "/s/d/f!3", "[s]<d>f!3"},
      {"[s]d", "AF[|s|d]", "/s/d", "[s]d"},
      {"[s]<d>", "AD[|s|d]", "/s/d/", "[s]<d>"},
      {"[s]", "AD[|s]", "/s/", "[s]"},
      {"[s]d>e", "AF[|s|d|e]", "/s/d/e", "[s]<d>e"},
      {"a>b", "RF[a|b]", "a/b", "a>b"},
      {"a>b>", "RD[a|b]", "a/b/", "a>b>"},
      {"x!", "RF[x]", "x", "x"},
      {"x!l", "RF[x!L]", "x!L", "x!L"},
      {"a:b/c", "RF[a:b/c]", "a:b/c", "a:b/c"},  // ":" and "/" are plain text here
      {"[", "AF[]", "", ""},
  };
  for (const ParseCase &c : cases) {
    PATH p = Bracket(c.text);
    EXPECT_EQ(Describe(p), c.structure) << c.text;
    EXPECT_EQ(Str(PFSMFSNames::UnparseName(p)), c.text) << c.text;
    EXPECT_EQ(Str(PFSCanonicalNames::UnparseName(p)), c.slash) << c.text;
    // Without the hint the text is rebuilt in normal form, so "[s]d>e" comes back as "[s]<d>e" and
    // "x!l" as "x!L".
    EXPECT_EQ(Str(PFSMFSNames::UnparseName(Fresh(p))), c.bracket) << c.text;
  }
  EXPECT_EQ(PFSMFSNames::ParseName(R("")), nullptr);
}

TEST(PFSNameFormats, ChoosingTheSyntax) {
  EXPECT_EQ(PFS::PathFromRope(R("")), nullptr);
  EXPECT_EQ(PFS::PathFromRope(nullptr), nullptr);
  // With no slash in the text the bracket syntax is chosen, and it refuses "!N"; the "./" in the
  // next case is what brings in the slash syntax, which admits it.
  Failure f = CatchPFSError([] { PFS::PathFromRope(R("x!N")); });
  ASSERT_TRUE(f.raised);
  EXPECT_EQ(f.explanation, "x!N is syntactically invalid as a Morva-style file name");
  PATH n = PFS::PathFromRope(R("./x!N"));
  EXPECT_EQ(PFSNames::ShortName(n).version.kind, VersionKind::next);
  EXPECT_EQ(Describe(PFS::PathFromRope(R("[s]d/e"))), "AF[|s|d/e]");
  EXPECT_EQ(Describe(PFS::PathFromRope(R("/a>b"))), "AF[|a>b]");
  EXPECT_EQ(Describe(PFS::PathFromRope(R("a>b"))), "RF[a|b]");
  EXPECT_EQ(Describe(PFS::PathFromRope(R("a>b/c"))), "RF[a>b|c]");
  EXPECT_EQ(PFS::RopeFromPath(nullptr), nullptr);
  PATH p = PFS::PathFromRope(R("-vux:/a/b"));
  EXPECT_EQ(Str(PFS::RopeFromPath(p)), "-vux:/a/b");
  // The name was parsed from slash text, so asking for brackets walks the components and drops
  // "-vux".
  EXPECT_EQ(Str(PFS::RopeFromPath(p, PFS::NameFormat::brackets)), "[a]b");
}

TEST(PFSNameSyntaxes, NameFromStream) {
  // Leading blanks are skipped, and the newline is part of the first token because it is not a
  // separator. The second call reads c up to the end of the stream, and the third finds nothing
  // left.
  IO::STREAM s = IO::RIS(R(" \t a\nb c"));
  PATH p = PFSCanonicalNames::ParseNameFromStream(s);
  EXPECT_EQ(Describe(p), "RF[a\nb]");
  PATH q = PFSMFSNames::ParseNameFromStream(s);
  EXPECT_EQ(Describe(q), "RF[c]");
  EXPECT_TRUE(ZM::Catches(IO::EndOfStream, [&] { PFSCanonicalNames::ParseNameFromStream(s); }));
  // Longer than two of the token reader's 255-character pieces, so the name must be joined from
  // three; the " y" makes it end at a separator, not at the end of the stream.
  std::string longName(600, 'x');
  IO::STREAM l = IO::RIS(R((longName + " y").c_str()));
  EXPECT_EQ(Str(PFSNames::ShortNameRope(PFSCanonicalNames::ParseNameFromStream(l))), longName);
}

TEST(PFSError, CodeAndGroupTables) {
  using PFS::ErrorCode;
  using PFS::ErrorGroup;
  EXPECT_EQ(Str(Atom::GetPName(PFSBackdoor::AtomFromErrorCode(ErrorCode::accessDenied))), "accessDenied");
  // The casts pass bare numbers to the tables: 26 must be named unknown, and 40 further down must
  // fall in group bug.
  EXPECT_EQ(Str(Atom::GetPName(PFSBackdoor::AtomFromErrorCode(static_cast<ErrorCode>(26)))), "unknown");
  EXPECT_EQ(PFSBackdoor::ErrorCodeFromAtom(Atom::MakeAtom(R("unknownFile"))), ErrorCode::unknownFile);
  EXPECT_EQ(PFSBackdoor::ErrorCodeFromAtom(Atom::MakeAtom(R("noSuchCode"))), ErrorCode::unknown);
  EXPECT_EQ(PFS::GroupOfCode(ErrorCode::invalidPropertyStorage), ErrorGroup::environment);
  EXPECT_EQ(PFS::GroupOfCode(ErrorCode::outOfPropertySpace), ErrorGroup::client);
  EXPECT_EQ(PFS::GroupOfCode(ErrorCode::inconsistent), ErrorGroup::bug);
  EXPECT_EQ(PFS::GroupOfCode(static_cast<ErrorCode>(40)), ErrorGroup::bug);
  EXPECT_EQ(PFS::ErrorGroupFromAtom(Atom::MakeAtom(R("client"))), ErrorGroup::client);
  // An unrecognized group name falls back to user, whereas an unrecognized code name above falls
  // back to unknown.
  EXPECT_EQ(PFS::ErrorGroupFromAtom(Atom::MakeAtom(R("other"))), ErrorGroup::user);
  EXPECT_EQ(PFS::AtomFromErrorGroup(static_cast<ErrorGroup>(5)), nullptr);
  EXPECT_EQ(Str(Atom::GetPName(PFS::AtomFromErrorGroup(ErrorGroup::environment))), "environment");
}

}  // namespace
