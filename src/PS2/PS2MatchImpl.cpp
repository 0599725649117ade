// File-name templates: the matcher ("*" any run, "?" one character, a
// backslash makes the next character ordinary), the split of a template into
// a device part and a file part, the enumeration of file-system names for a
// template and the body of filenameforall.
//
// The matcher keeps one backtrack point, at the last star met: when the rest
// fails, that star takes one more name character.  Earlier stars never need
// to take more (whatever they could take, the last one can), so the work is
// bounded by the template's length times the name's.
//
// Enumeration is confined like every other file access of a job: the
// template is checked as a name for reading, and only names inside the
// permitted directories are handed to the procedure.  A relative template is
// enumerated in the directory relative names are opened in and hands out
// relative names.

#include <cstring>
#include <string>
#include <vector>

#include "PFS.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "PS2Private.h"
#include "ZMDeclare.h"

namespace PS2Interpreter {

using namespace PS2Prelude;

bool MatchChars(const char *tmpl, size_t t, const char *name, size_t n) {
  size_t ti = 0, ni = 0;
  size_t starT = SIZE_MAX, starN = 0;  // after the last star: template and name positions
  while (ni < n) {
    if (ti < t) {
      char c = tmpl[ti];
      if (c == '*') {
        starT = ++ti;
        starN = ni;
        continue;
      }
      if (c == '?') {
        ti++;
        ni++;
        continue;
      }
      size_t next = ti + 1;
      if (c == '\\') {
        if (next >= t) return false;  // a lone backslash at the end matches nothing
        c = tmpl[next++];
      }
      if (name[ni] == c) {
        ti = next;
        ni++;
        continue;
      }
    }
    if (starT == SIZE_MAX) return false;
    ti = starT;
    ni = ++starN;
  }
  while (ti < t && tmpl[ti] == '*') ti++;
  return ti == t;
}

namespace {

std::string Chars(ROPE r) {
  std::string s;
  s.reserve(static_cast<size_t>(Rope::Size(r)));
  Rope::Map(r, 0, Rope::MaxLen, [&](CHAR c) -> BOOL {
    s += c;
    return false;
  });
  return s;
}
std::string Chars(const PS2Object &string) {
  CARD n = Length(string);
  return n == 0 ? std::string() : std::string(reinterpret_cast<const char *>(StringBytes(string)), n);
}
ROPE RopeOf(const std::string &s) {
  size_t i = 0;
  return Rope::FromProc(static_cast<INT>(s.size()), [&]() -> CHAR { return s[i++]; });
}

struct Split {
  bool names;          // false: the template names nothing
  std::string device;  // "" or "%os%"
  std::string file;
};

Split MatchDeviceName(const std::string &t) {
  if (t.empty()) RangeCheck();
  if (t[0] != '%') return {true, "", t};
  size_t close = t.find('%', 1);
  std::string device = close == std::string::npos ? t : t.substr(0, close + 1);
  std::string file = close == std::string::npos ? "" : t.substr(close + 1);
  if (device == "%os%" || MatchChars(device.data(), device.size(), "%os%", 4)) return {true, "%os%", file};
  return {false, "", ""};
}

// The file system's pattern for a file part: "?" and an escaped character
// become "*".
std::string EnumerationPattern(const std::string &file) {
  std::string p;
  for (size_t i = 0; i < file.size(); i++) {
    char c = file[i];
    if (c == '\\') {
      i++;
      p += '*';
    } else {
      p += c == '?' ? '*' : c;
    }
  }
  return p;
}

// Every name the file system yields for the pattern, collected before any is
// handed out (the procedure may itself use the file system).
std::vector<std::string> NamesFor(const std::string &pattern) {
  std::vector<std::string> names;
  ZM::Catch(
      [&] {
        PFS::EnumerateForNames(PFS::PathFromRope(RopeOf(pattern)), [&](PATH path) -> BOOL {
          names.push_back(Chars(PFS::RopeFromPath(path)));
          return true;
        });
      },
      [&](const ZM::Raised &r) { return r.Is(PFS::Error) ? ZM::UnwindWith(1) : ZM::Reject(); });
  return names;
}

// True when name passes the read check (a permitted directory while a job
// runs).
bool Readable(PS2Root root, const std::string &name) {
  PS2Object s = StringCreateFromChars(root, name.data(), static_cast<CARD>(name.size()));
  ZM::Outcome<void> o = ZM::Catch([&] { CheckFileName(root, s, false); },
                                  [&](const ZM::Raised &r) { return r.Is(PS2Types::Error) ? ZM::UnwindWith(1) : ZM::Reject(); });
  return o.Completed();
}

// The file part checked for reading; prefix is what the check put in front
// of a relative name.
struct Checked {
  std::string file;
  std::string prefix;
};
Checked CheckTemplate(PS2Root root, const std::string &file) {
  PS2Object s = StringCreateFromChars(root, file.data(), static_cast<CARD>(file.size()));
  std::string checked = Chars(CheckFileName(root, s, false));
  if (checked.size() > file.size() && checked.compare(checked.size() - file.size(), file.size(), file) == 0)
    return {file, checked.substr(0, checked.size() - file.size())};
  if (file[0] == '/') return {file, ""};
  // A relative name left as it is: relative to the working directory, whose
  // name the enumerated names then start with.
  std::string wdir = Chars(PFS::RopeFromPath(PFS::GetWDir()));
  if (wdir.empty() || wdir.back() != '/') wdir += '/';
  return {file, wdir};
}

}  // namespace

bool Match(ROPE tmpl, ROPE name) {
  std::string t = Chars(tmpl), n = Chars(name);
  return MatchChars(t.data(), t.size(), n.data(), n.size());
}

void EnumerateFileNames(PS2Root root, PS2Object tmpl, Rope::ProcRef<void(PATH path)> proc) {
  Split split = MatchDeviceName(Chars(tmpl));
  if (!split.names || split.file.empty()) return;
  Checked c = CheckTemplate(root, split.file);
  for (const std::string &n : NamesFor(c.prefix + EnumerationPattern(c.file))) {
    if (!Readable(root, n)) continue;
    proc(PFS::PathFromRope(RopeOf(n)));
  }
}

void FileNameForAll(PS2Root root, PS2Object tmpl, PS2Object proc, PS2Object scratch) {
  Split split = MatchDeviceName(Chars(tmpl));
  if (!split.names || split.file.empty()) return;
  Checked c = CheckTemplate(root, split.file);
  std::vector<std::string> names = NamesFor(c.prefix + EnumerationPattern(c.file));
  size_t next = 0;
  PS2Private::ExecuteProtect(
      root,
      [&] {
        while (next < names.size()) {
          const std::string &full = names[next++];
          if (full.size() >= 262144) continue;
          if (full.compare(0, c.prefix.size(), c.prefix) != 0) continue;
          std::string n = full.substr(c.prefix.size());
          if (!MatchChars(c.file.data(), c.file.size(), n.data(), n.size())) continue;
          if (!Readable(root, full)) continue;
          std::string out = split.device + n;
          CARD room = Length(scratch);
          CARD k = out.size() < room ? static_cast<CARD>(out.size()) : room;
          for (CARD i = 0; i < k; i++) StringPut(root, scratch, i, static_cast<uint8_t>(out[i]));
          if (out.size() > room) RangeCheck();
          Push(root, StringGetInterval(scratch, 0, static_cast<INT>(k)));
          PS2Private::InnerExecute(root, proc, false);
        }
      },
      true);
}

}  // namespace PS2Interpreter

extern "C" void ZM_install_PS2MatchImpl() { ZM::DeclareProgram("PS2MatchImpl", {"PS2Interpreter"}); }
extern "C" void ZM_run_PS2MatchImpl() {}
