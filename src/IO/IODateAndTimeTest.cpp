// Free-form date and time parsing, the time readers and the file-date form,
// checked by tables and against the host's `date`.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Convert.h"
#include "ConvertExtras.h"
#include "IO.h"
#include "TestTempDir.h"
#include "TimeZone.h"
#include "ZMEnviron.h"
#include "ZMMonitor.h"

namespace {

using BasicTime::Unpacked;
using IO::STREAM;

// The lambda counts through s by reference, so it relies on FromProc asking for the characters in
// order and before R returns. The length comes from s.size(), not from a terminating zero.
ROPE R(const std::string &s) {
  size_t i = 0;
  return Rope::FromProc(INT(s.size()), [&]() -> CHAR { return s[i++]; });
}
std::string Str(ROPE r) {
  std::string s;
  for (INT i = 0; i < Rope::Size(r); i++) s += Rope::Fetch(r, i);
  return s;
}

// Input from a rope one character per class call: no inline buffer, so
// putting characters back goes through the backup layer.
struct Plain {
  ROPE text;
  INT pos;
  static constexpr const char *kTypeString = "IODateAndTimeTest.Plain";
};
Plain *PlainOf(STREAM s) { return static_cast<Plain *>(s->streamData); }
// Reading past the last character raises EndOfStream with the stream as its argument, the same
// signal that EditedGetChar and other readers test for. pos moves only on a successful read.
CHAR PlainGetChar(STREAM s) {
  Plain *p = PlainOf(s);
  if (p->pos >= Rope::Size(p->text)) ZM::Raise(IO::EndOfStream, IO::StreamArgs{s});
  return Rope::Fetch(p->text, p->pos++);
}
BOOL PlainEndOf(STREAM s) { return PlainOf(s)->pos >= Rope::Size(PlainOf(s)->text); }
IO::StreamProcs plainProcs;
void MakePlainProcs() {
  plainProcs = IO::CreateStreamProcs({.variety = IO::StreamVariety::input,
                                      .klass = Atom::MakeAtom(Rope::FromCString("Plain")),
                                      .getChar = &PlainGetChar, .endOf = &PlainEndOf});
}
ZM::LazyStart plainStart{&MakePlainProcs};
// The class record is built on the first call, since plainProcs is empty until MakePlainProcs has
// run. Ensure must therefore come before CreateStream.
STREAM PlainStream(ROPE r) {
  plainStart.Ensure();
  Plain *p = ZM::New<Plain>();
  p->text = r;
  return IO::CreateStream(plainProcs, p);
}

// Turns the unpacked fields into one string, so that a single comparison covers them all and a
// failure shows every field side by side. Months print as stored, with January as 0.
std::string Fields(const Unpacked &u) {
  char b[96];
  std::snprintf(b, sizeof b, "%d/%d/%d %d:%d:%d z%d d%d", u.year, u.month, u.day, u.hour, u.minute, u.second,
                u.zone, u.dst);
  return b;
}
// The expected side of a comparison, formatted by the same Fields as the actual one. The defaults
// 1441 and 2 are what the parser leaves when the text names no zone. A zone given in the text
// counts minutes west from 720 at Greenwich: -0800 is 720 + 480 = 1200 and +0530 is 720 - 330 =
// 390. For dst, 0 goes with a summer name such as EDT, whose zone is still the standard 1020, and
// 1 with the others.
std::string F(INT y, INT mo, INT d, INT h, INT mi, INT s, INT zone = 1441, INT dst = 2) {
  Unpacked u;
  u.year = y, u.month = mo, u.day = d, u.hour = h, u.minute = mi, u.second = s, u.zone = zone, u.dst = dst;
  return Fields(u);
}
const std::string kSyntax = "SyntaxError";
// Not given, except the time of day that was looked for.
const std::string kNothing = F(0, 12, 0, 0, 0, 0);

// What GetUnpackedTime answers (fields or the error) and what it leaves in
// the stream.
std::string Parse(STREAM s, std::string *rest) {
  std::string out;
  // Only a SyntaxError raised for this very stream becomes a result. Another code, or an error
  // naming a different stream, is rejected and travels on, so it cannot pass for an expected
  // syntax error.
  ZM::Outcome<Unpacked> o = ZM::Catch([&] { return IO::GetUnpackedTime(s); }, [&](const ZM::Raised &r) {
    const IO::ErrorArgs *a = r.ArgsOf(IO::Error);
    if (a != nullptr && a->ec == IO::SyntaxError && a->stream == s) return ZM::UnwindWith(0);
    return ZM::Reject();
  });
  out = o.Unwound() ? kSyntax : Fields(o.Value());
  *rest = Str(IO::GetRope(s));
  return out;
}

struct Case {
  std::string text;
  std::string expect;
  std::string rest;  // left in the stream
};

TEST(DateAndTime, GetUnpackedTimeTable) {
  // The last row feeds 40000 blanks before the time. It expects the parser to give up after
  // consuming 32766 characters, which leaves 40000 - 32766 = 7234 blanks and the time unread.
  const std::string long1(40000, ' ');
  // Rows pair near misses on both sides of a rule. Year 36 gives 2036, 37 is refused and 68 gives
  // 1968. 12/25/90 is read month first, while 13/5/90 takes 13 as the day because it cannot be a
  // month. The third column matters as much as the second: an unknown word after a complete time
  // goes back with its blank, whereas some errors leave the stream at the offending place, as
  // "-12-25" shows.
  const Case cases[] = {
      {"Mon, 5 Jan 90 10:30:00 -0800", F(1990, 0, 5, 10, 30, 0, 1200, 1), ""},
      {"January 5, 1990 10:30 pm PST", F(1990, 0, 5, 22, 30, 0, 1200, 1), ""},
      {"Janu 5 1990", F(1990, 0, 5, 0, 0, 0), ""},
      {"Ja 5 1990", kSyntax, "Ja 5 1990"},
      {"12/25/90", F(1990, 11, 25, 0, 0, 0), ""},
      {"1/5/90", F(1990, 0, 5, 0, 0, 0), ""},
      {"13/5/90", F(1990, 4, 13, 0, 0, 0), ""},
      {"25.12.90", F(1990, 11, 25, 0, 0, 0), ""},
      {"5 Jan 90", F(1990, 0, 5, 0, 0, 0), ""},
      {"90 Jan 5", F(1990, 0, 5, 0, 0, 0), ""},
      {"1990 Jan 5", F(1990, 0, 5, 0, 0, 0), ""},
      {"V-5-90", F(1990, 4, 5, 0, 0, 0), ""},
      {"XII-25-99", F(1999, 11, 25, 0, 0, 0), ""},
      {"IIII-5-90", kSyntax, "IIII-5-90"},
      {"1990-12-25", kSyntax, "-12-25"},
      {"Jan 1 68", F(1968, 0, 1, 0, 0, 0), ""},
      {"Jan 1 99", F(1999, 0, 1, 0, 0, 0), ""},
      {"Jan 1 00", F(2000, 0, 1, 0, 0, 0), ""},
      {"Jan 1 36", F(2036, 0, 1, 0, 0, 0), ""},
      {"Jan 1 37", kSyntax, "Jan 1 37"},
      {"Feb 29 1992", F(1992, 1, 29, 0, 0, 0), ""},
      {"Feb 29 1991", kSyntax, "Feb 29 1991"},
      {"Feb 29 2000", F(2000, 1, 29, 0, 0, 0), ""},
      {"Apr 31 1991", kSyntax, "Apr 31 1991"},
      {"Dec 25", kSyntax, "Dec 25"},
      {"5 Jan 1990", F(1990, 0, 5, 0, 0, 0), ""},
      {"5 Jan 1990 foo", F(1990, 0, 5, 0, 0, 0), " foo"},
      {"10:30", F(0, 12, 0, 10, 30, 0), ""},
      {"10", kSyntax, ""},
      {"10am", F(0, 12, 0, 10, 0, 0), ""},
      {"10 am", F(0, 12, 0, 10, 0, 0), ""},
      {"12 am", F(0, 12, 0, 0, 0, 0), ""},
      {"12 pm", F(0, 12, 0, 12, 0, 0), ""},
      {"13 pm", kSyntax, "pm"},
      {"1030", F(0, 12, 0, 10, 30, 0), ""},
      {"103045", F(0, 12, 0, 10, 30, 45), ""},
      {"10:3045", F(0, 12, 0, 10, 30, 45), ""},
      {"10:30:61", kSyntax, ""},
      {"24:00", kSyntax, ":00"},
      {"10:30 EDT", F(0, 12, 0, 10, 30, 0, 1020, 0), ""},
      {"10:30 +0530", F(0, 12, 0, 10, 30, 0, 390, 1), ""},
      {"10:30 -1300", F(0, 12, 0, 10, 30, 0, 1441, 1), ""},
      {"10:30 +05300", kSyntax, ""},
      {"10:30 XYZ", F(0, 12, 0, 10, 30, 0), " XYZ"},
      {"10:30-XYZ", kSyntax, "XYZ"},
      {"10:30 +EST", kSyntax, "EST"},
      {"10:30 M", F(0, 12, 0, 10, 30, 0, 1440, 1), ""},
      {"10:30 Y", F(0, 12, 0, 10, 30, 0, 0, 1), ""},
      {"10:30 Z", F(0, 12, 0, 10, 30, 0, 720, 1), ""},
      {"10:30 J", F(0, 12, 0, 10, 30, 0), " J"},
      {"10:30 jst", F(0, 12, 0, 10, 30, 0, 180, 1), ""},
      {"10:30 BST", F(0, 12, 0, 10, 30, 0, 660, 1), ""},
      {"10:30\tut", F(0, 12, 0, 10, 30, 0, 720, 1), ""},
      {"10:30 5-Jan-90", F(2005, 9, 30, 0, 0, 0), "-Jan-90"},  // "10:30 5" reads as a date first
      {"10:30 PST 5-Jan-90", F(1990, 0, 5, 10, 30, 0, 1200, 1), ""},
      {"10:30 PST, 5 Jan 90 and more", F(1990, 0, 5, 10, 30, 0, 1200, 1), " and more"},
      {"Tuesday 12/25/90 1:05:07 am", F(1990, 11, 25, 1, 5, 7), ""},
      {"  5 Jan 90, 10:30", F(1990, 0, 5, 10, 30, 0), ""},
      {"", kNothing, ""},
      {",x", kNothing, ",x"},
      {"10:30\x80rest", F(0, 12, 0, 10, 30, 0), "rest"},
      {"10:30 XYZ\x80more", F(0, 12, 0, 10, 30, 0), " XYZ\x80more"},
      {"5 Jan 90 10:30 -- next", F(1990, 0, 5, 10, 30, 0), " -- next"},
      {"99999999999 Jan 5", kSyntax, "99999999999 Jan 5"},
      {"10:30:99999999999", kSyntax, "99"},  // too many digits: the fault is at the tenth
      {long1 + "10:30", kSyntax, std::string(40000 - 32766, ' ') + "10:30"},
  };
  for (const Case &c : cases) {
    // Each text is parsed twice, from a rope stream and from the unbuffered Plain class. Both must
    // give the same fields and the same remainder, so putting characters back is tested with and
    // without an inline buffer.
    for (int plain = 0; plain < 2; plain++) {
      STREAM s = plain ? PlainStream(R(c.text)) : IO::RIS(R(c.text));
      std::string rest;
      std::string got = Parse(s, &rest);
      // Keeps the last 60 characters of a long text, so a failure of the row with 40000 blanks
      // prints a readable label that still contains the time.
      std::string label = c.text.size() > 60 ? c.text.substr(c.text.size() - 60) : c.text;
      EXPECT_EQ(c.expect, got) << "'" << label << "'" << (plain ? " (plain stream)" : "");
      EXPECT_EQ(c.rest, rest) << "'" << label << "'" << (plain ? " (plain stream)" : "");
    }
  }
}

// Checks that the stream's index agrees with what was put back. "10:30 XYZ" ends at 5, since the
// blank and the word are returned, and "Ja 5 1990" fails with the index back at 0.
TEST(DateAndTime, StreamIndexAfterTheCall) {
  struct IndexCase {
    const char *text;
    INT index;
  };
  const IndexCase cases[] = {
      {"Mon, 5 Jan 90 10:30:00 -0800", 28}, {"10:30 XYZ", 5}, {"Ja 5 1990", 0},
      {"1990-12-25", 4},                    {"10:30-XYZ", 6}, {"5 Jan 1990 foo", 10},
  };
  for (const IndexCase &c : cases) {
    STREAM s = IO::RIS(R(c.text));
    // Some of these texts fail and some succeed. The error is swallowed because the index is the
    // thing under test in both cases.
    ZM::Catches(IO::Error, [&] { IO::GetUnpackedTime(s); });
    EXPECT_EQ(c.index, IO::GetIndex(s)) << c.text;
  }
}

// Runs one of the two Convert parsers and makes its result comparable as text: the packed time as
// a number, the unpacked fields through Fields, or the reason and index of a Convert::Error. Other
// errors are passed on.
std::string ConvertOutcome(ROPE text, bool packed) {
  std::string out;
  ZM::Catch(
      [&] {
        if (packed) out = std::to_string(Convert::TimeFromRope(text));
        else out = Fields(Convert::UnpackedTimeFromRope(text));
      },
      [&](const ZM::Raised &r) {
        if (const Convert::ErrorArgs *a = r.ArgsOf(Convert::Error)) {
          out = "Convert.Error " + std::to_string(a->reason) + " at " + std::to_string(a->index);
          return ZM::UnwindWith(0);
        }
        return ZM::Reject();
      });
  return out;
}

TEST(DateAndTime, ConvertParsersMapErrors) {
  EXPECT_EQ("0", ConvertOutcome(R("1 Jan 1968 00:00:00 GMT"), true));
  // The sum is host seconds plus the shift between the epochs. 10:30 at -0800 is 18:30 Greenwich
  // time on 5 January 1990, which is 631564200 seconds after the start of 1970. 1968 and 1969 have
  // 366 + 365 = 731 days, or 63158400 seconds.
  EXPECT_EQ(std::to_string(631564200 + 63158400), ConvertOutcome(R("Fri, 5 Jan 90 10:30:00 -0800"), true));
  EXPECT_EQ("Convert.Error 0 at 0", ConvertOutcome(R("Ja 5 1990"), true));
  EXPECT_EQ("Convert.Error 0 at 4", ConvertOutcome(R("1990-12-25"), true));
  EXPECT_EQ("Convert.Error 1 at 5", ConvertOutcome(R("10:30"), true));  // no date: no time to pack
  // The same text that cannot be packed for want of a date is a valid unpacked result, with year 0
  // and month 12 standing for the missing parts.
  EXPECT_EQ(F(0, 12, 0, 10, 30, 0), ConvertOutcome(R("10:30"), false));
  EXPECT_EQ("Convert.Error 0 at 0", ConvertOutcome(R("Ja 5 1990"), false));
}

// ---- against the host's date ----

constexpr INT kHostEpoch = BasicTime::kHostEpochOffset;

// Runs `date` with one input per line (-f) and answers its output lines.
std::vector<std::string> DateLines(const std::string &env, const std::vector<std::string> &inputs,
                                   const std::string &args) {
  TestTemp::File file("hio-date-");
  EXPECT_TRUE(file.ok());
  std::string all;
  for (const std::string &in : inputs) all += in + "\n";
  EXPECT_EQ(ssize_t(all.size()), write(file.fd(), all.data(), all.size()));
  // The text must be in the file before the command starts, because `date` opens it by path.
  file.Close();
  std::string cmd = "env LC_ALL=C " + env + " date -f " + file.path() + " " + args;
  std::vector<std::string> out;
  FILE *p = popen(cmd.c_str(), "r");
  EXPECT_NE(p, nullptr);
  char line[256];
  while (p != nullptr && std::fgets(line, sizeof line, p) != nullptr) {
    std::string l = line;
    // fgets keeps the newline, which would spoil comparisons with the ropes. A line longer than
    // 255 characters would be split into two entries, so formats must stay short.
    if (!l.empty() && l.back() == '\n') l.pop_back();
    out.push_back(l);
  }
  if (p != nullptr) pclose(p);
  // An input that `date` refuses yields no line on standard output and shifts the later answers.
  // The count check reveals this, and callers assert on the sizes before they index.
  EXPECT_EQ(inputs.size(), out.size()) << cmd;
  return out;
}

// Sets the zone the runtime uses by default (and the one `date` is given).
void SetTZ(const char *tz) {
  if (tz != nullptr) setenv("TZ", tz, 1);
  else unsetenv("TZ");
  ZM_run_MorvaPreBasicsOther();
  TimeZone::TZSet();
}

// Indexed by tm_mon, from 0 for January. The full names also serve for the short form, cut to
// three letters by "%.3s".
const char *const kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};
const char *const kDayShort[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Random instants well inside the representable years.
std::vector<BasicTime::GMT> Instants(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<INT> d(BasicTime::firstGMT + 3 * 86400, BasicTime::lastGMT - 3 * 86400);
  std::vector<BasicTime::GMT> v;
  for (size_t i = 0; i < n; i++) v.push_back(d(gen));
  return v;
}

// Splits host seconds into calendar fields without looking at TZ. Callers add a zone's offset
// first, so the fields come out as that zone's local time.
struct tm Civil(int64_t hostSeconds) {
  time_t t = time_t(hostSeconds);
  struct tm tm {};
  gmtime_r(&t, &tm);
  return tm;
}

// Writes random instants as text in two styles and lets both `date` and TimeFromRope read them
// back. Even entries have a numeric offset and a 24-hour clock, odd ones a zone name and am or pm.
TEST(DateAndTime, TimeFromRopeAgreesWithDate) {
  struct Named {
    const char *name;
    INT eastMinutes;
  };
  const Named named[] = {{"EST", -300}, {"EDT", -240}, {"CST", -360}, {"PDT", -420}, {"GMT", 0}};
  const INT offsets[] = {-480, -300, 0, 60, 330, -570, 720, -660, 345};
  std::vector<BasicTime::GMT> times = Instants(240, 18);
  std::vector<std::string> texts;
  for (size_t i = 0; i < times.size(); i++) {
    char b[96];
    int64_t host = int64_t(times[i]) - kHostEpoch;
    if (i % 2 == 0) {
      // Dividing by 2 matters because i is even here: i / 2 runs 0, 1, 2 and so reaches every one
      // of the nine offsets in turn.
      INT east = offsets[i / 2 % (sizeof offsets / sizeof offsets[0])];
      struct tm tm = Civil(host + east * 60);
      // The sign is printed separately, so the parts must come from the magnitude. -570 becomes 9
      // and 30 and prints as -0930; dividing the negative number would put a minus sign into both
      // parts.
      INT mag = east < 0 ? -east : east;
      std::snprintf(b, sizeof b, "%s, %02d %.3s %04d %02d:%02d:%02d %c%02d%02d", kDayShort[tm.tm_wday],
                    tm.tm_mday, kMonthNames[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec,
                    east < 0 ? '-' : '+', mag / 60, mag % 60);
    } else {
      const Named &z = named[i / 2 % 5];
      struct tm tm = Civil(host + z.eastMinutes * 60);
      // On a 12-hour clock, hours 0 and 12 are both written as 12 and told apart by am and pm.
      // Hour 13 becomes 1 pm.
      int h12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
      std::snprintf(b, sizeof b, "%s %d, %04d %d:%02d:%02d %s %s", kMonthNames[tm.tm_mon], tm.tm_mday,
                    tm.tm_year + 1900, h12, tm.tm_min, tm.tm_sec, tm.tm_hour < 12 ? "am" : "pm", z.name);
    }
    texts.push_back(b);
  }
  // TZ=UTC has no influence on the instants, since each text carries its own zone.
  std::vector<std::string> secs = DateLines("TZ=UTC", texts, "+%s");
  ASSERT_EQ(texts.size(), secs.size());
  for (size_t i = 0; i < texts.size(); i++) {
    int64_t expect = std::stoll(secs[i]) + kHostEpoch;
    EXPECT_EQ(expect, Convert::TimeFromRope(R(texts[i]))) << texts[i];
    // Without this check, a mistake in building the text could go unnoticed, as `date` and the
    // parser would agree on the same wrong instant.
    EXPECT_EQ(expect, times[i]) << texts[i];  // the text itself names the instant
  }
}

TEST(DateAndTime, FileDateAgreesWithDate) {
  std::vector<BasicTime::GMT> times = Instants(1000, 3);
  std::vector<std::string> at;
  // A leading @ tells `date` that the line holds seconds since the host's epoch, hence the
  // subtraction.
  for (BasicTime::GMT t : times) at.push_back("@" + std::to_string(int64_t(t) - kHostEpoch));

  std::vector<std::string> gmt = DateLines("TZ=UTC", at, "-u '+%d-%b-%Y %H:%M:%S GMT'");
  // The runtime and `date` must be given the same zone here, because passing false to
  // RopeFromFileDate asks for local time.
  SetTZ("America/Los_Angeles");
  std::vector<std::string> la = DateLines("TZ=America/Los_Angeles", at, "'+%d-%b-%Y %H:%M:%S %Z'");
  ASSERT_EQ(times.size(), gmt.size());
  ASSERT_EQ(times.size(), la.size());
  for (size_t i = 0; i < times.size(); i++) {
    EXPECT_EQ(gmt[i], Str(ConvertExtras::RopeFromFileDate(times[i], true))) << times[i];
    // Instants from summer and winter both occur, so this compares the choice between PST and PDT
    // as well as the clock time.
    EXPECT_EQ(la[i], Str(ConvertExtras::RopeFromFileDate(times[i], false))) << times[i];
  }
  // Berlin's names (CET, CEST) are not the system's own: Greenwich time.
  SetTZ("Europe/Berlin");
  for (size_t i = 0; i < times.size(); i++)
    EXPECT_EQ(gmt[i], Str(ConvertExtras::RopeFromFileDate(times[i], false))) << times[i];
  // Leaves TZ unset, so that tests run later in this process do not inherit Berlin.
  SetTZ(nullptr);
}

TEST(DateAndTime, RFC822RoundTripAgreesWithDate) {
  std::vector<BasicTime::GMT> times = Instants(1000, 822);
  std::vector<std::string> at;
  for (BasicTime::GMT t : times) at.push_back("@" + std::to_string(int64_t(t) - kHostEpoch));
  struct Zone {
    const char *tz;
    // How `date` must print the zone to match the runtime: New York has names that the runtime
    // writes, such as EST, whereas Berlin's offset is written in digits.
    const char *zoneFormat;
  };
  for (const Zone &z : {Zone{"America/New_York", "%Z"}, Zone{"Europe/Berlin", "%z"}}) {
    SetTZ(z.tz);
    std::vector<std::string> want =
        DateLines(std::string("TZ=") + z.tz, at, std::string("'+%a, %d %b %y %H:%M:%S ") + z.zoneFormat + "'");
    ASSERT_EQ(times.size(), want.size());
    for (size_t i = 0; i < times.size(); i++) {
      ROPE text = Convert::RopeFromTimeRFC822(times[i], true, true, false);
      EXPECT_EQ(want[i], Str(text)) << z.tz << " " << times[i];
      // The text has a two-digit year, yet the round trip must return the exact second. This works
      // because the two-digit years the parser accepts each stand for one year, from 68 as 1968 to
      // 36 as 2036.
      EXPECT_EQ(times[i], Convert::TimeFromRope(text)) << z.tz << " " << Str(text);
    }
  }
  SetTZ(nullptr);
}

}  // namespace
