// The character-code commands (NameFromZChar, NamesFromZChar, ZCharFromName,
// ZCharMapping) over the CharCodeConvert table, and two readers of Type 1
// font files: Type1FontEncoding prints a font's Encoding, Type1FontSlice
// writes a font definition for the level 1 start-up font file.

#include "CharCodeConvertCommands.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "CharCodeConvert.h"
#include "Commander.h"
#include "CommanderOps.h"
#include "Convert.h"
#include "PFS.h"
#include "RopeList.h"
#include "Type1Font.h"
#include "ZMDeclare.h"

namespace {

using CharCodeConvert::ZChar;
using Commander::CommanderHandle;
using Commander::CommandResult;

// In the overload for std::string below, the text passes through c_str(), so it ends at the first
// zero byte.
ROPE R(const char *s) { return Rope::FromCString(s); }
ROPE R(const std::string &s) { return Rope::FromCString(s.c_str()); }

const char *const kNameFromDoc = "Converts a Zenth Character Code to a character name (uninterpreted)";
const char *const kNamesFromDoc = "Lists all names for a Zenth Character Code (uninterpreted)";
const char *const kFromNameDoc =
    "Gives the Zenth Character Code for a given character name, in the form (sss|ccc), where sss is the (octal) "
    "set and ccc is the (octal) code";
const char *const kMappingDoc =
    "Displays the ZChar <=> name mapping; switches:\n -d => decimal\n -m => vask\n -c => c code\n -p => pscode";
const char *const kEncodingDoc = "Displays the Encoding vector for an Adobe type1 font file:\nType1FontEncoding fileName";
const char *const kSliceDoc = "Makes a slice for InitFonts.ps from a type1 font file:\nType1FontSlice fileName ...";

// Callers rely on this never coming back: they test an argument, call Fail without a return, and
// use the argument on the next line.
[[noreturn]] void Fail(const char *msg) { CommanderOps::Fail(R(msg)); }

// The code an argument names: "(sss|ccc)" with two octal numbers below 256,
// else a decimal number below 65536.  Anything else fails with doc.
ZChar ReadCode(CommanderHandle cmd, const char *doc) {
  ROPE a = CommanderOps::NextArgument(cmd, 1);
  if (a == nullptr) Fail(doc);
  // Stays -1 unless one of the two branches below finds a code in range. Text that raises
  // Convert::Error and a number out of range therefore end in the same Fail after the Catch.
  INT value = -1;
  ZM::Catch(
      [&] {
        // The length of 9 fixes the places of the digits: set in characters 1 to 3, code in 5 to
        // 7. "(041|101)" gives set 33 and code 65, so 33 * 256 + 65 = 8513. "(41|101)" has 8
        // characters and goes to the decimal branch.
        if (Rope::Length(a) == 9 && Rope::Match(R("(*|*)"), a, true)) {
          INT set = Convert::IntFromRope(Rope::Substr(a, 1, 3), 8);
          INT code = Convert::IntFromRope(Rope::Substr(a, 5, 3), 8);
          // Three octal digits can reach 777, which is 511. Without the bound on code, 400 (256)
          // would carry over into the next set.
          if (set >= 0 && set < 256 && code >= 0 && code < 256) value = set * 256 + code;
        } else {
          INT n = Convert::IntFromRope(a, 10);
          // The upper bound keeps the number within the two bytes, set and code, that PutCode
          // prints.
          if (n >= 0 && n < 65536) value = n;
        }
      },
      [](const ZM::Raised &r) { return r.Is(Convert::Error) ? ZM::UnwindWith(0) : ZM::Reject(); });
  if (value < 0) Fail(doc);
  return static_cast<ZChar>(value);
}

// Writes the form that ReadCode takes back: 8513 is 33 * 256 + 65 and prints as (041|101).
void PutCode(IO::STREAM s, ZChar code) {
  IO::PutF(s, R("(%03b|%03b)"), IO::card(code >> 8), IO::card(code & 0xFF));
}

// The names of a list in the reverse of its order.
std::vector<ATOM> Reversed(List::LIST names) {
  // The list can only be walked forwards, so its atoms are collected first and the copy is turned
  // round; the caller's list stays as it was. A null list gives an empty vector.
  std::vector<ATOM> v;
  for (List::LIST l = names; l != nullptr; l = l->rest) v.push_back(static_cast<ATOM>(l->first));
  std::reverse(v.begin(), v.end());
  return v;
}

CommandResult NameFromZCharCommand(CommanderHandle cmd) {
  ZChar code = ReadCode(cmd, kNameFromDoc);
  ATOM name = CharCodeConvert::NameFromZChar(code);
  // A code without a name is no failure here; it prints as .notdef.
  IO::PutRope(cmd->out, name != nullptr ? Atom::GetPName(name) : R(".notdef"));
  IO::PutChar(cmd->out, '\n');
  return {};
}

CommandResult NamesFromZCharCommand(CommanderHandle cmd) {
  ZChar code = ReadCode(cmd, kNamesFromDoc);
  // Puts the blanks between names only, so there is none at the end of the line. A code without
  // names prints an empty line.
  bool first = true;
  for (ATOM a : Reversed(CharCodeConvert::NamesFromZChar(code))) {
    if (!first) IO::PutChar(cmd->out, ' ');
    IO::PutRope(cmd->out, Atom::GetPName(a));
    first = false;
  }
  IO::PutChar(cmd->out, '\n');
  return {};
}

CommandResult ZCharFromNameCommand(CommanderHandle cmd) {
  ROPE a = CommanderOps::NextArgument(cmd, 0);
  if (a == nullptr) Fail(kFromNameDoc);
  ZChar code = 0;
  // Looking up a name can raise CodesExhausted, which is turned into a plain failure. The 0 in
  // code is then never printed, because Fail does not return.
  if (ZM::Catches(CharCodeConvert::CodesExhausted,
                  [&] { code = CharCodeConvert::ZCharFromName(Atom::MakeAtom(a)); }))
    Fail("Could not allocate from the Private Use area");
  PutCode(cmd->out, code);
  IO::PutChar(cmd->out, '\n');
  return {};
}

// One entry of the mapping, held so that printing can wait until the enumeration is over. Only the
// head of the name list is stored, not a copy of its cells.
struct CodeNames {
  ZChar code;
  List::LIST names;
};

CommandResult ZCharMappingCommand(CommanderHandle cmd) {
  CHAR mode = 0;
  for (ROPE a; (a = CommanderOps::NextArgument(cmd, 0)) != nullptr;) {
    // A mode already set means a second switch, which is refused even if it repeats the first. The
    // length is tested before the Fetch calls, so a shorter argument is never read past its end.
    if (mode != 0 || Rope::Length(a) != 2 || Rope::Fetch(a, 0) != '-') Fail(kMappingDoc);
    CHAR c = Rope::Lower(Rope::Fetch(a, 1));
    if (c != 'd' && c != 'm' && c != 'c' && c != 'p') Fail(kMappingDoc);
    mode = c;
  }
  // The table is copied out first: the enumeration's action must not write
  // on a stream that may block.
  std::vector<CodeNames> table;
  CharCodeConvert::Enumerate([&](ZChar code, List::LIST names) { table.push_back({code, names}); });
  IO::STREAM out = cmd->out;
  // No default case is needed: mode is 0 or one of the four letters let through above. The cases
  // 0, d, c and p print at once, while m first puts the table in code order.
  switch (mode) {
    case 0:
    case 'd':
      for (const CodeNames &e : table) {
        // The two modes differ only in how the code is written: 8513 appears as (041|101) without
        // a switch and as 8513 with -d.
        if (mode == 0) PutCode(out, e.code);
        else IO::PutF(out, R("%g"), IO::card(e.code));
        for (ATOM a : Reversed(e.names)) {
          IO::PutChar(out, ' ');
          IO::PutRope(out, Atom::GetPName(a));
        }
        IO::PutChar(out, '\n');
      }
      break;
    case 'c':
    case 'p': {
      RopeList::LORA texts = nullptr;
      // Builds "name", code for -c and /name code for -p, one text for each name, so a code with
      // three names gives three entries.
      ROPE format = R(mode == 'c' ? "\"%g\", %g" : "/%g %g");
      for (const CodeNames &e : table)
        for (List::LIST l = e.names; l != nullptr; l = l->rest)
          texts = RopeList::Cons(texts, IO::PutFR(format, IO::atom(static_cast<ATOM>(l->first)), IO::card(e.code)));
      // Whole texts are sorted. As each begins with the same mark followed by the name, the result
      // is in name order, and the order in which Cons stacked them does not show.
      texts = RopeList::Sort(texts, [](ROPE a, ROPE b) { return RopeList::Compare(a, b); });
      for (RopeList::LORA l = texts; l != nullptr; l = l->rest) {
        IO::PutRope(out, l->first);
        // For -c the comma goes between entries but not after the last, as in an initializer list.
        // For -p each entry is followed by a blank and the single newline comes after the loop, so
        // an empty table still prints that newline.
        if (mode == 'p') IO::PutChar(out, ' ');
        else IO::PutRope(out, R(l->rest != nullptr ? ",\n" : "\n"));
      }
      if (mode == 'p') IO::PutChar(out, '\n');
      break;
    }
    case 'm':
      // Entries with equal codes keep their order from the enumeration.
      std::stable_sort(table.begin(), table.end(),
                       [](const CodeNames &a, const CodeNames &b) { return a.code < b.code; });
      for (const CodeNames &e : table)
        for (ATOM a : Reversed(e.names))
          IO::PutFL(out, R("DefineName[Char.Make[%03BB, %03BB], \"%g\"];\n"),
                    {IO::card(e.code >> 8), IO::card(e.code & 0xFF), IO::atom(a)});
      break;
  }
  return {};
}

// The parsed font of a file.  A file-system error fails with its
// explanation; a font that does not parse (a fault the font reader finds,
// or the file ending inside the program) with the parse message.
Type1Font::Type1Data ParseFile(ROPE name) {
  IO::STREAM s = nullptr;
  ZM::Catch([&] { s = PFS::StreamOpen(PFS::PathFromRope(name)); },
            [](const ZM::Raised &r) {
              // Reports the file system's own explanation and leaves the command; any other signal
              // is passed on to the callers.
              if (const PFS::ErrorDesc *e = r.ArgsOf(PFS::Error)) CommanderOps::Fail(e->explanation);
              return ZM::Reject();
            });
  // Set up only once the open has succeeded, so there is a stream to close whichever way the rest
  // of the method is left.
  ZM::Cleanup close([&] { IO::Close(s); });
  Type1Font::Type1Data font = nullptr;
  BOOL bad = ZM::Catch([&] { font = Type1Font::ParseFont(s); },
                       [](const ZM::Raised &r) {
                         // Tested ahead of the parse faults, so that trouble with the file itself
                         // is not reported as a bad font.
                         if (const PFS::ErrorDesc *e = r.ArgsOf(PFS::Error)) CommanderOps::Fail(e->explanation);
                         return r.Is(Type1Font::Error) || r.Is(IO::EndOfStream) || r.Is(IO::Error)
                                    ? ZM::UnwindWith(0)
                                    : ZM::Reject();
                       })
                 .Unwound();
  // A null result is treated like a parse fault, so callers may use the returned font without a
  // test.
  if (bad || font == nullptr) Fail("File could not be parsed as a type1 font");
  return font;
}

CommandResult Type1FontEncodingCommand(CommanderHandle cmd) {
  ROPE name = CommanderOps::NextArgument(cmd, 0);
  if (name == nullptr) Fail(kEncodingDoc);
  Type1Font::Type1Data font = ParseFile(name);
  // The comparison is by identity with the shared StandardEncoding object, not name by name. The
  // line begins with %, a comment in PostScript, and the 256 names still follow it. A font without
  // an encoding prints just the newline.
  if (font->encoding != nullptr && font->encoding == Type1Font::StandardEncoding)
    IO::PutRope(cmd->out, R("% StandardEncoding\n"));
  if (font->encoding != nullptr)
    for (INT i = 0; i < 256; i++) {
      ATOM a = font->encoding->names[i];
      IO::PutRope(cmd->out, R(" /"));
      IO::PutRope(cmd->out, a != nullptr ? Atom::GetPName(a) : R(".notdef"));
    }
  IO::PutChar(cmd->out, '\n');
  return {};
}

// A text for "( )": backslash and both parentheses escaped, so that any
// text reads back as itself.
ROPE Escaped(ROPE r) {
  std::string s;
  for (INT i = 0, n = Rope::Size(r); i < n; i++) {
    CHAR c = Rope::Fetch(r, i);
    // The text a(b) becomes a\(b\). A backslash needs the same care, since PostScript would
    // otherwise join it to the character after it.
    if (c == '\\' || c == '(' || c == ')') s += '\\';
    s += c;
  }
  return R(s);
}

// Writes the lines of a slice, each indented by one space per open
// dictionary.
struct SliceWriter {
  IO::STREAM out;
  // Set by hand in WriteSlice whenever a dictionary is opened or closed; Indent only reads it.
  INT level = 0;
  void Indent() {
    for (INT i = 0; i < level; i++) IO::PutChar(out, ' ');
  }
  void Put(ROPE r) { IO::PutRope(out, r); }
  void Put(const char *s) { IO::PutRope(out, R(s)); }
  // A text entry; one the font lacks gets no line.
  void Text(const char *key, ROPE text) {
    // Only a null text is left out; an empty one is still written, as ( ) with nothing between.
    if (text == nullptr) return;
    Indent();
    Put("/");
    Put(key);
    Put(" (");
    Put(Escaped(text));
    Put(") ");
    Put("def\n");
  }
  // A number entry written only when it is a whole number.
  void WholeNumber(const char *key, REAL v) {
    // The finite and size tests must come before lround, whose result is unspecified for a value
    // that does not fit a long. -15.0 is written, while -15.5 and NaN give no line.
    if (!(std::isfinite(v) && std::fabs(v) < 2e9f && static_cast<REAL>(std::lround(v)) == v)) return;
    Indent();
    Put("/");
    Put(key);
    Put(" ");
    IO::PutF1(out, R("%g def\n"), IO::real(v));
  }
};

// The file name's last component up to its first ".", A-Z lowered.
ROPE ShortName(ROPE fileName) {
  ROPE s = PFSNames::ShortNameRope(PFS::PathFromRope(fileName));
  std::string r;
  for (INT i = 0, n = Rope::Size(s); i < n; i++) {
    CHAR c = Rope::Fetch(s, i);
    // Stops at the first dot, not the last: Foo.Bar.pfa gives foo.
    if (c == '.') break;
    r += (c >= 'A' && c <= 'Z') ? static_cast<CHAR>(c - 'A' + 'a') : c;
  }
  return R(r);
}

// Writes one font definition in PostScript. The file is parsed before the first Put, so a file
// that cannot be read or parsed leaves no half-written definition on the stream.
void WriteSlice(IO::STREAM out, ROPE fileName) {
  ROPE shortName = ShortName(fileName);
  Type1Font::Type1Data font = ParseFile(fileName);
  ROPE fontName = font->fontName != nullptr ? Atom::GetPName(font->fontName) : R("");
  SliceWriter w{out};
  // This name stays on the operand stack through the whole definition and is the key that
  // definefont takes in the last line.
  w.Put("/");
  w.Put(fontName);
  // In PostScript the number before dict is the capacity. The slice itself defines Encoding,
  // FontName, FontInfo and CharStrings in this dictionary.
  IO::PutF1(out, R(" %g dict begin\n"), IO::int_(11));
  w.level = 1;
  w.Indent();
  w.Put("/Encoding ");
  // A font without an encoding is given the standard one here, whereas Type1FontEncoding prints no
  // names for it.
  if (font->encoding == nullptr || font->encoding == Type1Font::StandardEncoding) {
    w.Put("StandardEncoding def\n");
  } else {
    w.Put("[");
    for (INT i = 0; i < 256; i++) {
      ATOM a = font->encoding->names[i];
      w.Put(" /");
      // The position in the array is the character code, so an empty slot must be filled or all
      // later names would move down.
      w.Put(a != nullptr ? Atom::GetPName(a) : R(".notdef"));
    }
    w.Put("] def\n");
  }
  w.Indent();
  w.Put("/FontName /");
  w.Put(fontName);
  w.Put(" def\n");
  w.Indent();
  // Nine is exactly the number of entries that can follow, from FullName to Notice. A level 1
  // dictionary does not grow, so a further entry needs a larger number.
  IO::PutF1(out, R("/FontInfo %g dict begin\n"), IO::int_(9));
  w.level = 2;
  w.Text("FullName", font->fullName);
  w.Text("FamilyName", font->familyName);
  w.WholeNumber("ItalicAngle", font->italicAngle);
  w.WholeNumber("UnderlinePosition", font->underlinePosition);
  w.Text("Weight", font->weight);
  w.WholeNumber("UnderlineThickness", font->underlineThickness);
  w.Indent();
  w.Put("/isFixedPitch ");
  w.Put(font->isFixedPitch ? "true" : "false");
  w.Put(" def\n");
  w.Text("version", font->version);
  w.Text("Notice", font->notice);
  w.Indent();
  // Leaves the finished dictionary on the operand stack, closes it, and lets def bind it to the
  // /FontInfo pushed when it was opened.
  w.Put("currentdict end def\n");
  w.level = 1;
  w.Indent();
  // The capacity has to be written ahead of the entries, so the count is asked for separately from
  // the enumeration below.
  IO::PutF1(out, R("/CharStrings %g dict begin\n"), IO::int_(font->charStringsLength(font)));
  w.level = 2;
  // The value stored for each glyph is its character code, not its outline; the CharString passed
  // in is left unused.
  font->charStringsForAll(font, [&](ATOM name, INT, Type1Font::CharString) {
    w.Indent();
    w.Put("/");
    w.Put(Atom::GetPName(name));
    IO::PutF1(out, R(" %g def\n"), IO::card(CharCodeConvert::ZCharFromName(name)));
  });
  w.Indent();
  w.Put("currentdict end def\n");
  w.level = 1;
  // For Foo.pfa this pushes (zenth/ps/foo) for defbasics. The slice does not define defbasics, so
  // the file that takes it in must do so beforehand.
  w.Put("  (zenth/ps/");
  w.Put(Escaped(shortName));
  w.Put(") defbasics\n");
  w.Indent();
  // definefont consumes the name and the dictionary and returns the font, which pop discards to
  // leave the stack as it was.
  w.Put("currentdict end definefont pop\n\n");
}

CommandResult Type1FontSliceCommand(CommanderHandle cmd) {
  ROPE name = CommanderOps::NextArgument(cmd, 0);
  if (name == nullptr) Fail(kSliceDoc);
  // Slices come out in argument order. A file that fails ends the command, and the slices before
  // it have already been written.
  for (; name != nullptr; name = CommanderOps::NextArgument(cmd, 0)) WriteSlice(cmd->out, name);
  return {};
}

// Registers each command with the same text that it fails with when its arguments are wrong.
void Start() {
  Commander::Register(R("NameFromZChar"), ZM::ProcOf<&NameFromZCharCommand>(), R(kNameFromDoc), nullptr, false);
  Commander::Register(R("NamesFromZChar"), ZM::ProcOf<&NamesFromZCharCommand>(), R(kNamesFromDoc), nullptr, false);
  Commander::Register(R("ZCharFromName"), ZM::ProcOf<&ZCharFromNameCommand>(), R(kFromNameDoc), nullptr, true);
  Commander::Register(R("ZCharMapping"), ZM::ProcOf<&ZCharMappingCommand>(), R(kMappingDoc), nullptr, true);
  Commander::Register(R("Type1FontEncoding"), ZM::ProcOf<&Type1FontEncodingCommand>(), R(kEncodingDoc), nullptr,
                      true);
  Commander::Register(R("Type1FontSlice"), ZM::ProcOf<&Type1FontSliceCommand>(), R(kSliceDoc), nullptr, true);
}
ZM::LazyStart start{&Start};

}  // namespace

// Only declares the program; the commands are registered in the run step, through start.
extern "C" void ZM_install_CharCodeConvertCommands() { ZM::DeclareProgram("CharCodeConvertCommands", {}); }
extern "C" void ZM_run_CharCodeConvertCommands() { start.Ensure(); }
