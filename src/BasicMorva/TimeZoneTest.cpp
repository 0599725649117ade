/*
 * Checks the time-zone module in two ways: against outside oracles (the host's date command, a
 * stored table and python3's zoneinfo) and against small zone files built byte by byte. The
 * fixture points TimeZoneSettings at a private directory and restores the defaults afterwards. The
 * settings and TZ are shared by the whole process and take effect when TZSet runs, so a test of
 * the local zone first changes the settings and then calls SetTZ. Tests that name a zone go
 * through TimeZone::Find and need no SetTZ.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BasicTimeExtras2.h"
#include "Random.h"
#include "TestTempDir.h"
#include "TimeZone.h"
#include "TimeZoneSettings.h"
#include "ZMEnviron.h"
#include "AtomPackage.h"
#include "BasicTimePackage.h"
#include "RopePackage.h"
#include "ZM_TestPackages.h"

// The packages this test binary starts, with everything below them.
ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(BasicTimePackage));

namespace {

using namespace BasicTime;

std::string Str(ROPE r) {
  std::string s;
  for (INT i = 0; i < Rope::Size(r); i++) s += Rope::Fetch(r, i);
  return s;
}
ROPE R(const std::string &s) { return Rope::FromCString(s.c_str()); }

// Sets or clears TZ in the environment the runtime reads, and re-reads the zone.
void SetTZ(const char *tz) {
  if (tz != nullptr)
    setenv("TZ", tz, 1);
  else
    unsetenv("TZ");
  // TZSet comes last because it works out the local zone from what was set before it.
  ZM_run_MorvaPreBasicsOther();
  TimeZone::TZSet();
}

// Answers what the command printed. The exit status is not looked at, so callers judge by the
// text; a pipe that cannot be opened gives an empty string.
std::string RunCommand(const std::string &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// A private directory with synthetic zone files.
class TimeZoneFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = TestTemp::MakeDir("h7zone");
    // A fatal failure in SetUp keeps the test body from running; with an empty dir_, Write would
    // form paths directly under the root.
    ASSERT_FALSE(dir_.empty());
  }
  // The defaults go back before SetTZ(nullptr), so that the zone it computes no longer depends on
  // the directory removed last.
  void TearDown() override {
    TimeZoneSettings::SetZoneDirectory(nullptr);
    TimeZoneSettings::SetZoneNameFile(nullptr);
    TimeZoneSettings::SetLocalTimeFile(nullptr);
    SetTZ(nullptr);
    TestTemp::RemoveTree(dir_);
  }
  // A first-block-only zone file: transitions, types {offset, dst, abbr}.
  struct Type {
    int32_t offset;
    int dst;
    std::string abbr;
  };
  // times and idx must have equal length, since only the size of times goes into the header. No
  // transitions at all is valid: type 0 then holds for all time.
  std::string ZoneFile(const std::vector<int32_t> &times, const std::vector<uint8_t> &idx,
                       const std::vector<Type> &types) {
    std::string chars;
    std::vector<int> abbrAt;
    for (const Type &t : types) {
      // The offset of this abbreviation within chars: PST, PDT and FAR, each closed by a NUL,
      // start at 0, 4 and 8. It is stored in one byte below, so the text must stay short.
      abbrAt.push_back(int(chars.size()));
      chars += t.abbr;
      chars += '\0';
    }
    std::string f = "TZif";
    f.append(16, '\0');
    // Most significant byte first, as the format demands. The counts start at byte 20, after the
    // magic and 16 zero bytes; the transition count fills bytes 32 to 35 and the header ends at
    // 44.
    auto put32 = [&](uint32_t v) {
      for (int s = 24; s >= 0; s -= 8) f += char((v >> s) & 0xFF);
    };
    put32(0), put32(0), put32(0), put32(uint32_t(times.size())), put32(uint32_t(types.size())),
        put32(uint32_t(chars.size()));
    for (int32_t t : times) put32(uint32_t(t));
    for (uint8_t i : idx) f += char(i);
    // A type record takes six bytes: four of offset, one daylight flag, one abbreviation index.
    for (size_t i = 0; i < types.size(); i++) {
      put32(uint32_t(types[i].offset));
      f += char(types[i].dst);
      f += char(abbrAt[i]);
    }
    f += chars;
    return f;
  }
  void Write(const std::string &name, const std::string &content) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << content;
  }
  std::string dir_;
};

// The local zone with TZ set, against the host's date command.
TEST(TimeZone, LocalZoneFromTZAgreesWithDate) {
  struct Case {
    const char *tz;
    int64_t host;
    // zone is 720 minus the standard offset east in minutes, without the daylight hour: Berlin
    // gives 720 - 60 = 660 in summer and winter, New York 720 + 300 = 1020 even under EDT.
    INT hour, minute, zone, dst;
    const char *name;
  } cases[] = {
      {"Europe/Berlin", 1719835200, 14, 0, 660, kDSTYes, "CEST"},
      {"Europe/Berlin", 1704110400, 13, 0, 660, kDSTNo, "CET"},
      {"Australia/Sydney", 1705320000, 23, 0, 120, kDSTYes, "AEDT"},
      {"Australia/Sydney", 1719835200, 22, 0, 120, kDSTNo, "AEST"},
      {"UTC", 1719835200, 12, 0, 720, kDSTNo, "UTC"},
      {":America/New_York", 1719835200, 8, 0, 1020, kDSTYes, "EDT"},
  };
  for (const Case &c : cases) {
    SetTZ(c.tz);
    GMT g = GMT(c.host + kHostEpochOffset);
    BasicTimeExtras2::UnpackedWithName w = BasicTimeExtras2::UnpackForZone(g, nullptr);
    EXPECT_EQ(w.u.hour, c.hour) << c.tz;
    EXPECT_EQ(w.u.minute, c.minute) << c.tz;
    EXPECT_EQ(w.u.zone, c.zone) << c.tz;
    EXPECT_EQ(w.u.dst, c.dst) << c.tz;
    EXPECT_EQ(Str(BootSupport::AtomName(w.name)), c.name) << c.tz;
    // Unpack without rules must use the same local zone, and Pack must undo it exactly.
    EXPECT_EQ(Unpack(g).hour, c.hour);
    EXPECT_EQ(Pack(Unpack(g)), g);
    std::string tz = c.tz[0] == ':' ? c.tz + 1 : c.tz;
    std::string date = RunCommand("TZ=" + tz + " date -d @" + std::to_string(c.host) + " '+%H %M %Z' 2>/dev/null");
    // Without a usable date command the output is empty and only the tabulated values are checked.
    if (!date.empty()) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%02d %02d %s\n", c.hour, c.minute, c.name);
      EXPECT_EQ(date, buf) << c.tz;
    }
  }
}

// Compares lines "zone hostSeconds year month day hour minute second weekday
// yearDay dstSeconds zone name" (as python3's zoneinfo gives them) with
// UnpackForZone; answers the number of lines compared.
int CompareWithOracle(std::istream &lines) {
  int compared = 0;
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    std::string zoneName, name;
    int64_t t;
    // Months and days of the year count from 0, and weekday 0 is Monday.
    INT y, mo, d, h, mi, s, wd, yd, dst, zone;
    EXPECT_TRUE(in >> zoneName >> t >> y >> mo >> d >> h >> mi >> s >> wd >> yd >> dst >> zone >> name)
        << line;
    TimeZone::Rules rules = TimeZone::Find(R(zoneName));
    EXPECT_NE(rules, nullptr) << zoneName;
    // Stopping here also leaves the count short, so the caller's check of the total fails too.
    if (rules == nullptr) return compared;
    BasicTimeExtras2::UnpackedWithName w =
        BasicTimeExtras2::UnpackForZone(GMT(t + kHostEpochOffset), rules);
    const BasicTime::Unpacked &u = w.u;
    EXPECT_TRUE(u.year == y && u.month == mo && u.day == d && u.hour == h && u.minute == mi &&
                u.second == s && u.weekday == wd && u.yearDay == yd &&
                u.dst == (dst != 0 ? kDSTYes : kDSTNo) &&
                Str(BootSupport::AtomName(w.name)) == name)
        << line << "\n got " << u.year << " " << u.month << " " << u.day << " " << u.hour << " "
        << u.minute << " " << u.second << " " << u.weekday << " " << u.yearDay << " " << u.dst
        << " " << Str(BootSupport::AtomName(w.name));
    // The zone word assumes a daylight shift of one hour.
    if (dst == 0 || dst == 3600) {
      // Lord Howe shifts by 1800 seconds: at 660 minutes east in summer, taking off a full hour
      // gives 720 - 600 = 120, while the oracle's standard offset of 630 gives 90. Such lines are
      // left out.
      EXPECT_EQ(u.zone, zone) << line;
    }
    // Lines whose fields differ count as well; the total only shows whether the input was
    // complete.
    compared++;
  }
  return compared;
}

// Instants of 1975..2023 in a dozen zones, tabulated with python3's zoneinfo.
TEST(TimeZone, TabulatedInstantsAgreeWithZoneinfo) {
  std::ifstream table(TIMEZONE_ORACLE_TABLE);
  ASSERT_TRUE(table.good()) << TIMEZONE_ORACLE_TABLE;
  // The exact count keeps an emptied or shortened table from passing unnoticed.
  EXPECT_EQ(CompareWithOracle(table), 300);
}

// Random instants over the whole range of GMT, against python3's zoneinfo
// run now on the host's zone files.
TEST(TimeZone, RandomInstantsAgreeWithZoneinfo) {
  if (RunCommand("python3 -c 'import zoneinfo; print(1)' 2>/dev/null") != "1\n")
    GTEST_SKIP() << "python3 with zoneinfo is not available";
  const char *zones[] = {"Europe/Berlin",    "Australia/Sydney", "America/New_York",
                         "America/Sao_Paulo", "Asia/Kolkata",    "Pacific/Auckland",
                         "America/St_Johns", "Australia/Lord_Howe", "Asia/Kathmandu",
                         "Africa/Cairo",     "Europe/London",    "UTC"};
  Random::RandomStream rs = Random::Create(0, 4242);
  TestTemp::File oracle("h7oracle");
  ASSERT_TRUE(oracle.ok());
  oracle.Close();
  const std::string tmpl = oracle.path();
  {
    // The inner block closes the stream, so the lines are on disk before python3 reads them.
    std::ofstream in(tmpl);
    for (int i = 0; i < 400; i++)
      in << zones[i % int(sizeof zones / sizeof zones[0])] << ' '
         << Random::ChooseInt(rs, 0, 2084325000) << '\n';
  }
  // The script is passed to the shell in single quotes and so must contain none itself. Its print
  // order has to match the order in which CompareWithOracle reads the fields.
  const char *script =
      "import sys, zoneinfo, datetime\n"
      "for line in open(sys.argv[1]):\n"
      "    z, t = line.split()\n"
      "    d = datetime.datetime.fromtimestamp(int(t), zoneinfo.ZoneInfo(z))\n"
      "    dst = int(d.dst().total_seconds())\n"
      "    std = int((d.utcoffset() - d.dst()).total_seconds()) // 60\n"
      "    print(z, t, d.year, d.month - 1, d.day, d.hour, d.minute, d.second, d.weekday(),\n"
      "          d.timetuple().tm_yday - 1, dst, 720 - std, d.tzname())\n";
  std::istringstream out(RunCommand(std::string("python3 -c '") + script + "' " + tmpl));
  // If the script breaks off midway, fewer than 400 lines arrive and this fails.
  EXPECT_EQ(CompareWithOracle(out), 400);
}

TEST_F(TimeZoneFiles, SyntheticZonesOffsetsAndTransitions) {
  // Type 0 before the first transition; a summer type of -7 hours with the
  // daylight flag; 13 hours east wraps to 660 minutes west.
  Write("TestZone", ZoneFile({1000000, 2000000}, {1, 2},
                              {{-28800, 0, "PST"}, {-25200, 1, "PDT"}, {46800, 0, "FAR"}}));
  TimeZoneSettings::SetZoneDirectory(R(dir_ + "/"));
  TimeZone::Rules r = TimeZone::Find(R("TestZone"));
  ASSERT_NE(r, nullptr);
  // A transition takes effect at its own second: 999999 is still PST, 1000000 is PDT. PST gives
  // 720 + 480 = 1200; PDT gives 720 + 420 = 1140, plus 60 for the daylight flag, again 1200; FAR
  // gives 720 - 780 = -60, which wraps by 1440 to 1380.
  struct Case {
    int64_t t;
    INT zone;
    BOOL dst;
    const char *name;
  } cases[] = {
      {0, 1200, false, "PST"},         {999999, 1200, false, "PST"},
      {1000000, 1200, true, "PDT"},    {1999999, 1200, true, "PDT"},
      {2000000, 1380, false, "FAR"},   {2100000000, 1380, false, "FAR"},
  };
  for (const Case &c : cases) {
    TimeZone::ZoneAnswer a = TimeZone::ZoneForTime(r, c.t);
    EXPECT_EQ(a.zone, c.zone) << c.t;
    EXPECT_EQ(a.dst, c.dst) << c.t;
    EXPECT_EQ(Str(BootSupport::AtomName(a.name)), c.name) << c.t;
  }
  // An absolute name is read as it stands; a type index beyond the types is GMT.
  Write("bad-index", ZoneFile({0}, {7}, {{3600, 0, "X"}}));
  TimeZone::Rules b = TimeZone::Find(R(dir_ + "/bad-index"));
  ASSERT_NE(b, nullptr);
  TimeZone::ZoneAnswer a = TimeZone::ZoneForTime(b, 5);
  EXPECT_EQ(a.zone, 720);
  EXPECT_EQ(a.name, nullptr);
  // Before the first transition type 0 applies, so the bad index is not reached: 720 - 60 = 660.
  EXPECT_EQ(TimeZone::ZoneForTime(b, -5).zone, 660);
}

TEST_F(TimeZoneFiles, RejectedFilesAndFallbacks) {
  // 54 bytes: a header of 44, one type record of 6 and "ONE" with its NUL.
  std::string good = ZoneFile({}, {}, {{3600, 0, "ONE"}});
  // One byte less than a whole header.
  Write("short", good.substr(0, 43));
  std::string lying = good;
  lying[35] = 9;  // nine transitions that are not there
  Write("lying", lying);
  std::string huge = good;
  huge[32] = huge[33] = huge[34] = huge[35] = char(0xFF);  // counts beyond any file
  Write("huge", huge);
  Write("truncated", good.substr(0, good.size() - 1));
  TimeZoneSettings::SetZoneDirectory(R(dir_ + "/"));
  // "missing" has no file, and "." names the directory itself.
  for (const char *n : {"short", "lying", "huge", "truncated", "missing", "."})
    EXPECT_EQ(TimeZone::Find(R(n)), nullptr) << n;
  EXPECT_EQ(TimeZone::Find(nullptr), nullptr);

  // TZ names a rejected file: the local-time link, then posixrules, then GMT.
  Write("two", ZoneFile({}, {}, {{7200, 0, "TWO"}}));
  Write("posixrules", ZoneFile({}, {}, {{10800, 0, "PXR"}}));
  TimeZoneSettings::SetLocalTimeFile(R(dir_ + "/two"));
  SetTZ("short");
  // 63158400 is 731 whole days, midnight in GMT, so the hour shows which file was used: 7200
  // seconds east gives 2, the 10800 of posixrules gives 3, and GMT gives 0.
  EXPECT_EQ(Unpack(63158400).hour, 2);
  TimeZoneSettings::SetLocalTimeFile(R(dir_ + "/missing"));
  // TZ is unchanged, but the new local-time path counts only after another TZSet.
  SetTZ("short");
  EXPECT_EQ(Unpack(63158400).hour, 3);
  unlink((dir_ + "/posixrules").c_str());
  SetTZ("short");
  EXPECT_EQ(Unpack(63158400).hour, 0);
  EXPECT_EQ(Unpack(63158400).zone, 720);
}

TEST_F(TimeZoneFiles, ZoneNameFromFileWhenTZUnset) {
  std::system(("mkdir -p " + dir_ + "/Europe").c_str());
  Write("Europe/Berlin", ZoneFile({}, {}, {{3600, 0, "CET"}}));
  TimeZoneSettings::SetZoneDirectory(R(dir_ + "/"));
  // Keeps the host's own local time out of the result, so a name that is not found ends at GMT.
  TimeZoneSettings::SetLocalTimeFile(R(dir_ + "/missing"));
  struct Case {
    const char *content;
    INT hour;
  } cases[] = {
      {"# comment\n\t  TZ=Europe/Berlin # the office\nTZ=UTC\n", 1},
      {"Europe/Berlin\n", 1},   // a file that holds just the name
      {"LANG=C\nTZ=\n", 0},     // an empty value: GMT
      {"", 0},
  };
  for (const Case &c : cases) {
    Write("init", c.content);
    TimeZoneSettings::SetZoneNameFile(R(dir_ + "/init"));
    SetTZ(nullptr);
    EXPECT_EQ(Unpack(63158400).hour, c.hour) << c.content;
  }
}

}  // namespace
