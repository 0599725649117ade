// Helpers of the Interpress tests: masters from the test assembler, ropes of
// one or of many pieces, caught Imager errors and written bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "IO.h"
#include "Imager.h"
#include "IPInterpreter.h"
#include "ImagerError.h"
#include "Rope.h"
#include "RuntimeError.h"

namespace IPTest {

inline ROPE Flat(const std::string &s) {
  Rope::TEXT *t = Rope::NewText(static_cast<INT>(s.size()));
  if (!s.empty()) std::memcpy(t->text, s.data(), s.size());
  return Rope::AsRope(t);
}

// A rope that is a node, not a flat text: its bytes come from a fetch
// procedure (piece > 0: a concatenation of such nodes, piece bytes each).
inline CHAR FetchFromText(void *data, INT index) { return static_cast<Rope::TEXT *>(data)->text[index]; }
inline ROPE Node(const std::string &s) {
  Rope::TEXT *t = Rope::NewText(static_cast<INT>(s.size()));
  if (!s.empty()) std::memcpy(t->text, s.data(), s.size());
  return Rope::MakeRope(t, static_cast<INT>(s.size()), &FetchFromText);
}
inline ROPE Pieces(const std::string &s, size_t piece = 0) {
  if (piece == 0 || s.size() <= piece) return Node(s);
  ROPE r = nullptr;
  for (size_t i = 0; i < s.size(); i += piece) r = Rope::Concat(r, Node(s.substr(i, piece)));
  return Rope::IsNode(r) ? r : Node(s);  // short concatenations are copied flat
}
inline ROPE Big(const std::string &s) {
  ROPE r = nullptr;
  for (size_t i = 0; i < s.size(); i += 32000) r = Rope::Concat(r, Flat(s.substr(i, 32000)));
  return Rope::Balance(r);
}

inline std::string Str(ROPE r) {
  std::string s(static_cast<size_t>(Rope::Length(r)), '\0');
  if (!s.empty()) Rope::UnsafeMoveChars({s.data(), 0, static_cast<INT>(s.size())}, r, 0);
  return s;
}

// The bytes the test assembler makes of each source (one run for them all).
inline std::vector<std::string> AsmAll(const std::vector<std::string> &sources) {
  char path[] = "/tmp/ipasm-XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  FILE *in = fdopen(fd, "w");
  for (size_t i = 0; i < sources.size(); ++i) {
    if (i > 0) std::fputc('\n', in);
    std::fwrite(sources[i].data(), 1, sources[i].size(), in);
  }
  std::fclose(in);
  std::string cmd = std::string("python3 ") + IPASM + " --lines < " + path;
  FILE *p = popen(cmd.c_str(), "r");
  std::string hex;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) hex.append(buf, n);
  EXPECT_EQ(pclose(p), 0);
  std::remove(path);
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t end; (end = hex.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string bytes;
    for (size_t i = at; i + 1 < end; i += 2)
      bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    out.push_back(bytes);
  }
  EXPECT_EQ(out.size(), sources.size());
  out.resize(sources.size());
  return out;
}
inline std::string Asm(const std::string &src) { return AsmAll({src})[0]; }

inline std::string Hex(const std::string &s) {
  static const char *d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

// What an Imager.Error or a master error (an ErrorSignal of level 0)
// raised by body said (raised false when none).
struct Failure {
  bool raised = false;
  INT code = 0;
  std::string text;
  Atom::PropList props = nullptr;
};
inline Failure Fails(const std::function<void()> &body) {
  Failure f;
  ZM::Catch(body, [&](const ZM::Raised &r) {
    if (const IPInterpreter::ErrorReport *m = r.ArgsOf(IPInterpreter::ErrorSignal)) {
      if (m->level != 0) return ZM::Reject();
      f.raised = true;
      f.code = static_cast<INT>(m->code);
      f.text = Str(m->explanation);
      f.props = m->props;
      return ZM::UnwindWith(1);
    }
    const ImagerError::ErrorDesc *e = r.ArgsOf(ImagerError::Error);
    if (e == nullptr) return ZM::Reject();
    f.raised = true;
    f.code = static_cast<INT>(e->code);
    f.text = Str(e->explanation);
    f.props = e->props;
    return ZM::UnwindWith(1);
  });
  return f;
}
inline bool Faults(const ZM::Error &fault, const std::function<void()> &body) {
  return ZM::Catches(fault, body);
}

// The bytes body writes to a rope stream; with `kept`, what it wrote before
// an error too.
inline std::string Written(const std::function<void(IO::STREAM)> &body, Failure *failure = nullptr) {
  IO::STREAM s = IO::ROS();
  Failure f = Fails([&] { body(s); });
  if (failure != nullptr) *failure = f;
  else if (f.raised) ADD_FAILURE() << "raised " << f.text;
  return Str(IO::RopeFromROS(s));
}

// What a body left on the stack (bottom first) and the reports of running it
// on a state of its own over a small bitmap, each "level code explanation".
struct BodyRun {
  std::vector<IPInterpreter::Any> stack;
  std::string log;
};
inline BodyRun RunBody(const std::string &assembled) {
  using namespace IPInterpreter;
  State s = NewState(Flat(assembled));
  s->imager = ImagerBackdoor::BitmapContext(ImagerBackdoor::NewBitmap(16, 16));
  BodyRun r;
  auto record = [&](ErrorLevel level, ImagerError::ErrorCode code, ROPE explanation, Atom::PropList) {
    r.log += (r.log.empty() ? "" : "; ") + std::to_string(level) + " " + std::to_string(static_cast<INT>(code)) +
             " " + Str(explanation);
  };
  auto action = [&] {
    CallInlineBody(s, s->topFrame, s->topEnv, false);
    while (s->depth > 0) r.stack.insert(r.stack.begin(), PopAny(s));
  };
  s->index = 0;
  DoTopAction(s, Action(action), LogProc(record));
  return r;
}

}  // namespace IPTest
