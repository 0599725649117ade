// Job attributes from a master's printing instructions: a master written
// by the writer with instructions, opened by the decomposer, and its
// attributes as the job's store procedure receives them; the trace command.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "Commander.h"
#include "IPAttributes.h"
#include "IPRegister.h"
#include "ImagerInterpress.h"
#include "ImagerSys.h"
#include "Rope.h"
#include "TestTempDir.h"

namespace {

using namespace DecomposerRegistry;
namespace B = ImagerInterpressBackdoor;

ROPE R(const char *s) { return Rope::FromCString(s); }
Atom::ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }

// The string gets its full size first because UnsafeMoveChars writes straight into its buffer. An
// empty rope skips the move and gives an empty string.
std::string Str(ROPE r) {
  std::string s(static_cast<size_t>(Rope::Length(r)), '\0');
  if (!s.empty()) Rope::UnsafeMoveChars({s.data(), 0, static_cast<INT>(s.size())}, r, 0);
  return s;
}

// Calls itself for nested sequences, so one medium reads as [216 279 "letter" "" 0]. Reals are cut
// to three decimals, which lets a float that is nearly 2 compare equal to "2.000". A tag without a
// case gives "?", and nil gives "NIL".
std::string Show(Val v) {
  if (v == nullptr) return "NIL";
  switch (v->tag) {
    case ValTag::card: return std::to_string(v->card);
    case ValTag::real: {
      char b[32];
      snprintf(b, sizeof b, "%.3f", double(v->real));
      return b;
    }
    case ValTag::text: return "\"" + Str(v->text) + "\"";
    case ValTag::seq: {
      std::string s = "[";
      for (CARD i = 0; i < v->seq->count; ++i) s += (i > 0 ? " " : "") + Show(v->seq->elements[i]);
      return s + "]";
    }
    default: return "?";
  }
}

// Held in a function static because SetAttr is handed over as a plain function and has no other
// way to reach the test. Attributes clears it for each master.
std::map<std::string, std::string> &Stored() {
  static std::map<std::string, std::string> stored;
  return stored;
}
// The outermost sequence is joined without brackets, so a lone 3 is stored as "3" and two media as
// "[...] [...]". A second value for the same key replaces the first.
void SetAttr(DecomposerJob, ATOM key, ValSeq value) {
  std::string s;
  for (CARD i = 0; i < value->count; ++i) s += (i > 0 ? " " : "") + Show(value->elements[i]);
  Stored()[Str(Atom::GetPName(key))] = s;
}
std::string &Reports() {
  static std::string reports;
  return reports;
}
// Adds one line a report, key then severity then message, as in "PrintingInstructionsError 1 ...".
// The cast is unchecked, so the message has to be a rope.
void Feedback(DecomposerInstance, ATOM key, CARD severity, REF message) {
  Reports() += Str(Atom::GetPName(key)) + " " + std::to_string(severity) + " " + Str(static_cast<ROPE>(message)) + "\n";
}

// The attributes of a master whose instructions the generator writes.
std::map<std::string, std::string> Attributes(const char *name, B::VectorGenerator instructions) {
  TestTemp::Dir temp(name);
  std::string file = temp / "m.ip";
  ImagerInterpress::Ref w = B::CreateWithInstructions(R(file.c_str()));
  B::PushVector(w, instructions);
  ImagerInterpress::DoPage(w, [](Imager::Context c) { Imager::MaskRectangleI(c, 0, 0, 1, 1); });
  // Closed before the decomposer opens the same file, so that it reads a finished master.
  ImagerInterpress::Close(w);
  Decomposer ip = Lookup(A("IP"));
  EXPECT_NE(ip, nullptr);
  DecomposerJobProcs procs = ZM::New<DecomposerJobProcsRep>();
  procs->setAttr = ZM::ProcOf<&SetAttr>();
  procs->feedback = ZM::ProcOf<&Feedback>();
  DecomposerJob job = ZM::New<DecomposerJobRep>();
  job->stream = ImagerSys::OpenInputFile(R(file.c_str()));
  job->flags = kJobPrepare;
  job->procs = procs;
  DecomposerInstance inst = ip->procs->open(ip, job);
  EXPECT_NE(inst, nullptr);
  // Cleared after open and before attributes, so what the tests compare comes from the attributes
  // call onwards; a report made while opening is dropped.
  Stored().clear();
  Reports().clear();
  if (inst != nullptr) {
    inst->procs->attributes(inst);
    EXPECT_EQ(inst->pageCount, 1);
    inst->procs->close(inst);
  }
  IO::Close(job->stream);
  return Stored();
}

// Writes one medium as a vector of names and values, sizes in metres. A height of zero or less
// leaves mediumYSize out altogether, which is how the tests ask for a medium without one.
void Medium(const B::VectorElements &put, REAL x, REAL y, const char *name) {
  put.putVector([&](const B::VectorElements &m) {
    m.putIdentifier(A("mediumXSize"));
    m.putReal(x);
    if (y > 0.0f) {
      m.putIdentifier(A("mediumYSize"));
      m.putReal(y);
    }
    m.putIdentifier(A("mediumName"));
    m.putIdentifier(A(name));
  });
}

TEST(IPAttributes, FromTheInstructionsOfAWrittenMaster) {
  auto attrs = Attributes("ipattrs", [](const B::VectorElements &put) {
    put.putIdentifier(A("docName"));
    put.putString(R("Report"));
    put.putIdentifier(A("plex"));
    put.putIdentifier(A("tumbleDuplex"));
    put.putIdentifier(A("media"));
    put.putVector([](const B::VectorElements &media) {
      Medium(media, 0.2159f, 0.2794f, "letter");
      // The missing height is expected as 279, the same as the letter medium above it, giving [210
      // 279 "a4" "" 0].
      Medium(media, 0.210f, 0.0f, "a4");  // no mediumYSize
    });
    // The shift goes in as metres and is expected in millimetres: 0.002 becomes 2.000.
    put.putIdentifier(A("xImageShift"));
    put.putReal(0.002f);
    // Both halves of this pair are vectors: the first is the name, the next one its value, with
    // jobSender inside it.
    put.putVector([](const B::VectorElements &name) {  // the universal name standard/jobAttributes
      name.putIdentifier(A("standard"));
      name.putIdentifier(A("jobAttributes"));
    });
    put.putVector([](const B::VectorElements &job) {
      job.putIdentifier(A("jobSender"));
      job.putString(R("Alice"));
    });
  });
  EXPECT_EQ(attrs["DocumentName"], "\"Report\"");
  EXPECT_EQ(attrs["Plex"], "3");
  EXPECT_EQ(attrs["Media"], "[216 279 \"letter\" \"\" 0] [210 279 \"a4\" \"\" 0]");
  EXPECT_EQ(attrs["ImageShiftHorizontal"], "2.000");
  EXPECT_EQ(attrs["SenderName"], "\"Alice\"");
  // Uses count, since indexing the map would insert an empty entry and hide the difference between
  // absent and empty.
  EXPECT_EQ(attrs.count("RecipientName"), 0u);
  EXPECT_EQ(Reports(), "");
}

TEST(IPAttributes, HostileAndOddInstructions) {
  // A size no cardinal holds counts as absent; a name in another case still
  // names the plex; jobSender at the top level is found too; a docName that
  // is no string is reported and skipped.
  auto attrs = Attributes("ipodd", [](const B::VectorElements &put) {
    put.putIdentifier(A("plex"));
    put.putIdentifier(A("Tumbleduplex"));
    put.putIdentifier(A("finishing"));
    put.putIdentifier(A("quadStaple"));
    put.putIdentifier(A("media"));
    // The negative height makes Medium omit mediumYSize, and the width is far beyond 32 bits, so
    // both sizes are expected at the defaults, 216 and 279.
    put.putVector([](const B::VectorElements &media) { Medium(media, 1.0e30f, -5.0f, "huge"); });
    put.putIdentifier(A("jobSender"));
    put.putString(R("Bob"));
    put.putIdentifier(A("docName"));
    put.putInt(7);
  });
  EXPECT_EQ(attrs["Plex"], "3");
  // This is 2^32 - 1, so the value has to be held and printed unsigned.
  EXPECT_EQ(attrs["Staple"], "4294967295");
  EXPECT_EQ(attrs["Media"], "[216 279 \"huge\" \"\" 0]");
  EXPECT_EQ(attrs["SenderName"], "\"Bob\"");
  EXPECT_EQ(attrs.count("DocumentName"), 0u);
  EXPECT_NE(Reports().find("PrintingInstructionsError 1 "), std::string::npos) << Reports();
  EXPECT_NE(Reports().find(" while processing printing instruction docName"), std::string::npos) << Reports();
}

TEST(IPAttributes, DebugCommandTogglesTheTrace) {
  // The command is a toggle: the first call must answer "on" and the second "off", so the test
  // leaves the trace off for those that follow.
  Commander::CommandRegistration reg = Commander::Lookup(R("IPAttrDebug"));
  ASSERT_NE(reg, nullptr);
  Commander::CommanderHandle cmd = ZM::New<Commander::CommanderHandleRep>();
  cmd->err = IO::ROS();
  EXPECT_EQ(Str(reg->proc(cmd).msg), "on");
  Attributes("iptrace", [](const B::VectorElements &put) {
    put.putIdentifier(A("docName"));
    put.putString(R("T"));
  });
  EXPECT_EQ(Str(reg->proc(cmd).msg), "off");
  // The trace is read from the error stream of the command that switched it on, not from the job's
  // feedback.
  std::string trace = Str(IO::RopeFromROS(cmd->err));
  EXPECT_NE(trace.find("[DocumentName, T]"), std::string::npos) << trace;
  // A search backwards from position 0 can match only at the very start, so this tests the first
  // character.
  EXPECT_EQ(trace.rfind("[", 0), 0u) << trace;  // the instructions vector first
}

}  // namespace
