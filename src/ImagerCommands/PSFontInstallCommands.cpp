// Type 1 font installation: PSFontDeSegment strips the segment headers of a
// PC font file; PSFontInstall and PSFontISDInstall write each font given
// into a directory under its FontName (lower-cased with ".psf", or exactly
// as it is), reading a font whose binary segment does not parse once more
// with that segment in hexadecimal.

#include "PSFontInstall.h"

#include <string>
#include <vector>

#include "Atom.h"
#include "Commander.h"
#include "CommanderOps.h"
#include "Type1Font.h"
#include "ZMDeclare.h"

namespace PSFontInstall {

namespace {

using Commander::CommanderHandle;
using Commander::CommandResult;

// Both overloads stop at the first NUL byte, so they suit messages and checked names; font data
// with binary segments has to stay a ROPE throughout.
ROPE R(const char *s) { return Rope::FromCString(s); }
ROPE R(const std::string &s) { return Rope::FromCString(s.c_str()); }

const char *const kDeSegmentDoc =
    "Strip segmenting information from a segmented file off of an IBM PC floppy\nargs: outname _ inname";
const char *const kInstallDoc =
    "Install type1 fonts, possibly removing IBM-PC segmentation information\nargs: dstdir srcfile1 srcfile2 ...";

// The cast to uint8_t keeps bytes from 0x80 up positive. Without it a signed character would widen
// to a huge CARD, and both the marker test and the length arithmetic in DeSegmentRope would go
// wrong.
CARD Byte(ROPE text, INT i) { return static_cast<uint8_t>(Rope::Fetch(text, i)); }

// The whole file as a rope; the stream is closed on every way out.
ROPE ReadFile(PFSNames::PATH name) {
  IO::STREAM s = PFS::StreamOpen(name);
  ZM::Cleanup close([&] { IO::Close(s); });
  return IO::GetRope(s);
}

// The text of a file-system or stream error, else NIL.
ROPE FileErrorText(const ZM::Raised &r) {
  if (const PFS::ErrorDesc *e = r.ArgsOf(PFS::Error)) return e->explanation != nullptr ? e->explanation : R("");
  if (const IO::ErrorArgs *e = r.ArgsOf(IO::Error)) return e->msg != nullptr ? e->msg : R("stream error");
  return nullptr;
}

// The parsed font of a text, NIL when it does not parse.
Type1Font::Type1Data TryParse(ROPE text) {
  Type1Font::Type1Data font = nullptr;
  // Only parse and stream errors unwind, which leaves font NIL; anything else is passed on to
  // outer handlers. InstallOne relies on the NIL to try its second pass.
  ZM::Catch([&] { font = Type1Font::ParseFont(IO::RIS(text)); },
            [](const ZM::Raised &r) {
              return r.Is(Type1Font::Error) || r.Is(IO::EndOfStream) || r.Is(IO::Error) ? ZM::UnwindWith(0)
                                                                                           : ZM::Reject();
            });
  return font;
}

// A FontName usable as the name of a file in the destination directory:
// one component, no "/", no NUL, not beginning with "." (so neither "."
// nor ".."), and read by the file system as one relative component.
bool PlainComponent(ROPE name) {
  INT n = name != nullptr ? Rope::Size(name) : 0;
  if (n == 0 || Rope::Fetch(name, 0) == '.') return false;
  for (INT i = 0; i < n; i++) {
    CHAR c = Rope::Fetch(name, i);
    if (c == '/' || c == '\0') return false;
  }
  bool ok = false;
  // The character tests above don't know the file system's own name syntax, so the parsed path has
  // the last word. A name that raises PFS::Error here leaves ok false and counts as refused.
  ZM::Catches(PFS::Error, [&] {
    PFSNames::PATH p = PFS::PathFromRope(name);
    ok = !PFSNames::IsAbsolute(p) && PFSNames::ComponentCount(p) == 1;
  });
  return ok;
}

// Only the ASCII letters A to Z change, whatever the locale: "NimbusSans-Bold" becomes
// "nimbussans-bold". The result passes through a C string, so r must hold no NUL; the callers run
// PlainComponent first.
ROPE LowerAZ(ROPE r) {
  std::string s;
  for (INT i = 0, n = Rope::Size(r); i < n; i++) {
    CHAR c = Rope::Fetch(r, i);
    s += (c >= 'A' && c <= 'Z') ? static_cast<CHAR>(c - 'A' + 'a') : c;
  }
  return R(s);
}

// Creates fileName in directory and writes the pieces into it; answers
// the file's full name.
ROPE WriteFile(PFSNames::PATH directory, ROPE fileName, std::initializer_list<ROPE> pieces) {
  // Stays NIL unless the whole write succeeds, which InstallOne uses as its test for failure.
  ROPE full = nullptr;
  PFS::DoInWDir(directory, [&] {
    IO::STREAM s = PFS::StreamOpen(PFS::PathFromRope(fileName), PFS::AccessOptions::create);
    BOOL done = false;
    // done turns true only after the last step, so leaving early through an error closes the
    // stream with its second argument TRUE, and a completed write closes it with FALSE. The full
    // name is read beforehand, while the stream is still open.
    ZM::Cleanup close([&] { IO::Close(s, !done); });
    for (ROPE p : pieces)
      if (p != nullptr) IO::PutRope(s, p);
    full = PFS::RopeFromPath(PFS::OpenFileFromStream(s)->fullFName);
    done = true;
  });
  return full;
}

void Complain(IO::STREAM s, ROPE msg, ROPE source) {
  if (s == nullptr) return;
  IO::PutRope(s, R("*** "));
  IO::PutRope(s, msg);
  IO::PutRope(s, R(": ("));
  IO::PutRope(s, source);
  IO::PutRope(s, R(")\n"));
}

void Listing(IO::STREAM s, ROPE fullName, Type1Font::Type1Data font) {
  if (s == nullptr) return;
  IO::PutRope(s, fullName);
  IO::PutRope(s, R("\n  /* "));
  if (font->notice != nullptr) IO::PutRope(s, font->notice);
  IO::PutRope(s, R(" */\n"));
}

// DeSegmentRope with the two signals noted as the install commands'
// warnings.
ROPE DeSegmentNoting(ROPE text, BOOL hexBinary, std::vector<const char *> *warnings) {
  ROPE d = nullptr;
  // Resuming lets DeSegmentRope carry on after each signal, so a damaged file still yields the
  // payload that could be read. A signal can come more than once per text, and each one adds a
  // warning.
  ZM::Catch([&] { d = DeSegmentRope(text, hexBinary, nullptr); },
            [&](const ZM::Raised &r) {
              if (r.Is(BadFormat)) {
                warnings->push_back("Warning: Questionable segmentation info");
                return ZM::Resume();
              }
              if (r.Is(ExtraBytes)) {
                warnings->push_back("Warning: Extra bytes in file - will be ignored");
                return ZM::Resume();
              }
              return ZM::Reject();
            });
  return d;
}

CommandResult DeSegmentCommand(CommanderHandle cmd) {
  ROPE out = CommanderOps::NextArgument(cmd, 0);
  ROPE underscore = CommanderOps::NextArgument(cmd, 0);
  ROPE in = CommanderOps::NextArgument(cmd, 0);
  ROPE option = CommanderOps::NextArgument(cmd, 0);
  // The underscore is a required argument of its own, as in "out.ps _ in.pfb"; "-h", when given,
  // comes after the input name and asks for hexadecimal binary segments.
  if (out == nullptr || underscore == nullptr || !Rope::Equal(underscore, R("_"), true) || in == nullptr)
    CommanderOps::Fail(R(kDeSegmentDoc));
  BOOL hex = option != nullptr && Rope::Equal(option, R("-h"), false);
  const char *signalled = nullptr;
  ZM::Catch(
      [&] {
        // Reading and stripping finish before the output is opened. The handler unwinds on the
        // first segmentation signal instead of resuming, so in that case no output file has been
        // created.
        ROPE text = ReadFile(PFS::PathFromRope(in));
        ROPE d = DeSegmentRope(text, hex, cmd->err);
        IO::STREAM s = PFS::StreamOpen(PFS::PathFromRope(out), PFS::AccessOptions::create);
        BOOL done = false;
        ZM::Cleanup close([&] { IO::Close(s, !done); });
        IO::PutRope(s, d);
        done = true;
      },
      [&](const ZM::Raised &r) {
        if (ROPE e = FileErrorText(r)) CommanderOps::Fail(e);
        if (r.Is(BadFormat)) signalled = "\nBadFormat raised\n";
        else if (r.Is(ExtraBytes)) signalled = "\nExtra bytes in file - will be ignored\n";
        else return ZM::Reject();
        return ZM::UnwindWith(0);
      });
  // The failure is raised here, after the catch has unwound, and not inside the handler.
  if (signalled != nullptr) CommanderOps::Fail(R(signalled));
  return {};
}

// Installs one source file; false (after its complaint) when it failed.
bool InstallOne(CommanderHandle cmd, PFSNames::PATH dst, ROPE source, bool psfNames) {
  ROPE text = nullptr;
  ROPE error = nullptr;
  ZM::Catch([&] { text = ReadFile(PFS::PathFromRope(source)); },
            [&](const ZM::Raised &r) {
              error = FileErrorText(r);
              return error != nullptr ? ZM::UnwindWith(0) : ZM::Reject();
            });
  if (text == nullptr) {
    Complain(cmd->err, error, source);
    return false;
  }
  Type1Font::Type1Data font = nullptr;
  ROPE d = nullptr;
  std::vector<const char *> warnings;
  // The first pass keeps binary segments as raw bytes, the second turns them into hexadecimal and
  // runs only when the first did not parse. Clearing the warnings on each pass means the same
  // segment fault is reported once, and d and font always belong to the same pass.
  for (BOOL hex : {false, true}) {
    warnings.clear();
    d = DeSegmentNoting(text, hex, &warnings);
    font = TryParse(d);
    if (font != nullptr) break;
  }
  for (const char *w : warnings) Complain(cmd->err, R(w), source);
  if (font == nullptr) {
    Complain(cmd->err, R("Unparsable Type1 font"), source);
    return false;
  }
  ROPE fontName = font->fontName != nullptr ? Atom::GetPName(font->fontName) : nullptr;
  // The name comes from inside the font file, so this test must stand before any use of it as a
  // path; "/../evil", for one, is refused for its slash.
  if (!PlainComponent(fontName)) {
    Complain(cmd->err, R("FontName is not a plain file name"), source);
    return false;
  }
  ROPE fileName = psfNames ? Rope::Concat(LowerAZ(fontName), R(".psf")) : fontName;
  ROPE full = nullptr;
  ZM::Catch([&] { full = WriteFile(dst, fileName, {d}); },
            [&](const ZM::Raised &r) {
              error = FileErrorText(r);
              return error != nullptr ? ZM::UnwindWith(0) : ZM::Reject();
            });
  if (full == nullptr) {
    Complain(cmd->err, error, source);
    return false;
  }
  Listing(cmd->out, full, font);
  return true;
}

CommandResult InstallCommand(CommanderHandle cmd) {
  ROPE dstdir = CommanderOps::NextArgument(cmd, 0);
  if (dstdir == nullptr) CommanderOps::Fail(R(kInstallDoc));
  // The two install commands share this procedure. A non-NIL clientData, set in Start for
  // PSFontInstall, selects lower-cased ".psf" names; its value is not looked at.
  bool psfNames = cmd->procData != nullptr && cmd->procData->clientData != nullptr;
  PFSNames::PATH dst = nullptr;
  // The destination is made absolute once, before any source is handled, and a bad one fails the
  // whole command.
  ZM::Catch([&] { dst = PFS::AbsoluteName(PFS::PathFromRope(dstdir)); },
            [](const ZM::Raised &r) {
              if (ROPE e = FileErrorText(r)) CommanderOps::Fail(e);
              return ZM::Reject();
            });
  ROPE failed = nullptr;
  INT sources = 0;
  for (ROPE source; (source = CommanderOps::NextArgument(cmd, 0)) != nullptr; sources++)
    if (!InstallOne(cmd, dst, source, psfNames)) failed = failed == nullptr ? source : Rope::Cat(failed, R(" "), source);
  if (sources == 0) CommanderOps::Fail(R(kInstallDoc));
  // Every file was tried; the command fails when any of them was not
  // installed.
  if (failed != nullptr) return {Commander::Failure(), Rope::Concat(R("Not installed: "), failed)};
  return {};
}

void Start() {
  Commander::Register(R("PSFontDeSegment"), ZM::ProcOf<&DeSegmentCommand>(), R(kDeSegmentDoc), nullptr, true);
  Commander::Register(R("PSFontInstall"), ZM::ProcOf<&InstallCommand>(), R(kInstallDoc), Atom::MakeAtom(R("psf")),
                      true);
  Commander::Register(R("PSFontISDInstall"), ZM::ProcOf<&InstallCommand>(), R(kInstallDoc), nullptr, true);
}
ZM::LazyStart start{&Start};

}  // namespace

ROPE DeSegmentRope(ROPE text, BOOL hexBinary, IO::STREAM trace) {
  INT n = Rope::Size(text);
  // The size test comes first because Byte(text, 0) needs at least one byte, and the loop below
  // reads two at once.
  if (n <= 1 || Byte(text, 0) != 0x80) return text;
  static const char kHex[] = "0123456789ABCDEF";
  IO::STREAM result = IO::ROS();
  INT pos = 0;
  for (;;) {
    CARD marker = Byte(text, pos), type = Byte(text, pos + 1);
    if (trace != nullptr)
      IO::PutFL(trace, R("%g: %02xH %02xH "), {IO::int_(pos), IO::card(marker), IO::card(type)});
    if (marker != 0x80) ZM::RaiseSignal(BadFormat);
    // The end-of-file segment is just marker and type with no length, so this test must come
    // before the six-byte header check; otherwise a proper ending of two bytes would raise
    // BadFormat.
    if (type == 3) break;
    if (type != 1 && type != 2) ZM::RaiseSignal(BadFormat);
    // With fewer than six bytes left there is no complete length to read, so even a resumed signal
    // ends the work with what has been gathered.
    if (n - pos < 6) {
      ZM::RaiseSignal(BadFormat);
      return IO::RopeFromROS(result);
    }
    // The length is stored low byte first: 03 00 00 00 is 3, and 00 02 00 00 is 512.
    CARD len = Byte(text, pos + 2) | Byte(text, pos + 3) << 8 | Byte(text, pos + 4) << 16 | Byte(text, pos + 5) << 24;
    if (trace != nullptr) IO::PutF1(trace, R("%g\n"), IO::card(len));
    // The first test rejects lengths too large for the later conversion to INT, the second those
    // past the data. A segment claiming 9 bytes with 2 left is cut to 2 once the signal is
    // resumed, so start + count never passes n.
    if (len > 0x3FFFFFFFu || len > static_cast<CARD>(n - pos - 6)) {
      ZM::RaiseSignal(BadFormat);
      len = static_cast<CARD>(n - pos - 6);
    }
    INT start = pos + 6, count = static_cast<INT>(len);
    if (type == 2 && hexBinary) {
      // High half first, two digits a byte: 01 FE becomes "01FE". No line breaks are added.
      for (INT i = 0; i < count; i++) {
        CARD b = Byte(text, start + i);
        IO::PutChar(result, kHex[b >> 4]);
        IO::PutChar(result, kHex[b & 15]);
      }
    } else {
      IO::PutRope(result, text, start, count);
    }
    pos = start + count;
    // Another turn needs two bytes at pos. Stopping here keeps Byte(text, pos + 1) inside the
    // text, and it lets a text end after its last payload without an end-of-file segment.
    if (pos >= n - 1) return IO::RopeFromROS(result);
  }
  // pos still points at the end marker. In a 13-byte text with that marker at 7, 7 + 2 is not 13,
  // so the four bytes behind it raise ExtraBytes; resumed, they are left out.
  if (pos + 2 != n) ZM::RaiseSignal(ExtraBytes);
  return IO::RopeFromROS(result);
}

InstallResult InstallOnePSFont(PFSNames::PATH source, PFSNames::PATH destination, ROPE header, IO::STREAM log) {
  InstallResult answer{false, false, -1, nullptr};
  if (destination == nullptr) return {false, true, -1, nullptr};
  ROPE sourceName = PFS::RopeFromPath(source);
  ROPE error = nullptr;
  ZM::Catch(
      [&] {
        ROPE text = ReadFile(source);
        std::vector<const char *> warnings;
        ROPE d = DeSegmentNoting(text, false, &warnings);
        // This parse reports failure through p.failed, and p.font is still read afterwards for
        // whatever was found, unlike TryParse, which gives no font at all.
        Type1Font::ParseResult p = Type1Font::ParseT1Font(IO::RIS(d));
        bool complete = !p.failed;
        bool ps = false;
        if (complete) {
          answer.fontType = p.font->fontType;
          if (p.font->fontType == 1) {
            ps = true;
          } else {
            // Any complete font that is not Type 1 is read again from the original text, not from
            // d, whose segment headers are already gone. From here d and p both describe the
            // hexadecimal form, which is the one written.
            d = DeSegmentNoting(text, true, &warnings);
            p = Type1Font::ParseT1Font(IO::RIS(d));
            complete = !p.failed;
            if (complete) {
              answer.fontType = p.font->fontType;
              if (p.font->fontType == 1 || p.font->fontType == 3) {
                ps = true;
              } else {
                for (const char *w : warnings) Complain(log, R(w), sourceName);
                // A complete font of some other type is not installed; its Notice is handed back
                // in name so that the caller can say what it was.
                answer = {false, false, p.font->fontType, p.font->notice};
                return;
              }
            }
          }
        }
        for (const char *w : warnings) Complain(log, R(w), sourceName);
        answer.flag = complete;
        if (!complete && p.font->fontName == nullptr) {
          answer = {false, true, p.font->fontType, nullptr};
          return;
        }
        ROPE fontName = Atom::GetPName(p.font->fontName);
        // Returning here keeps the flag and fontType already stored, so a refused name is answered
        // with installed false but the parse results intact.
        if (!PlainComponent(fontName)) {
          Complain(log, R("FontName is not a plain file name"), sourceName);
          return;
        }
        // WriteFile skips NIL pieces, so without a header neither it nor its newline is written.
        // The ".psf" form never gets the header.
        ROPE full = ps ? WriteFile(destination, Rope::Concat(fontName, R(".ps")),
                                   {header, header != nullptr ? R("\n") : nullptr, d})
                       : WriteFile(destination, Rope::Concat(LowerAZ(fontName), R(".psf")), {d});
        Listing(log, full, p.font);
        // Set only after WriteFile has returned; a write error unwinds past this line and leaves
        // installed false.
        answer.installed = true;
        answer.name = complete ? full : nullptr;
      },
      [&](const ZM::Raised &r) {
        // Unwinding keeps the answer as far as it was filled in: an unreadable source gives
        // installed false, flag false and fontType -1, with the error text going to the log.
        error = FileErrorText(r);
        return error != nullptr ? ZM::UnwindWith(0) : ZM::Reject();
      });
  if (error != nullptr) Complain(log, error, sourceName);
  return answer;
}

}  // namespace PSFontInstall

extern "C" void ZM_install_PSFontInstallCommands() { ZM::DeclareProgram("PSFontInstallCommands", {"PSFontInstall"}); }
// Registration happens through the LazyStart object, whose Ensure triggers Start.
extern "C" void ZM_run_PSFontInstallCommands() { PSFontInstall::start.Ensure(); }
