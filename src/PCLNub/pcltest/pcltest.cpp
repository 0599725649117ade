// A stand-in PCL interpreter for tests.  It speaks the nub's line protocol
// on its standard streams and fills the map file of each page with a test
// pattern; its arguments and a script in the source file make it misbehave
// on purpose.
//
// Arguments:
//   -pVers=V          the version its first acknowledgement carries (none:
//                     no "-v" at all)
//   -exitOnDone       exit after acknowledging Stop
//   -dieAfter=REQ     exit right after acknowledging request REQ
//   -silentOn=REQ     never answer request REQ (and keep reading)
//   -garbageOn=REQ    answer request REQ with a line that is no reply
//   -nakOn=REQ        answer REQ with $Nak, -abortOn=REQ with $Abort
//   -delayMs=N        wait N ms before every reply
//   -stderr=TEXT      write TEXT to standard error at Start
//   -pages=N          pages of every source (default 1)
// A source file whose first line is "%!PCLTest-Zenth" may carry lines
// "@pages N", "@keys TEXT" (added to every $PageDone), "@stderr TEXT",
// "@nak", "@abort", "@garbage", "@never" for its DoPage requests.
//
// It ends on end of input, and after two minutes in any case, so that no
// test leaves it behind.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

namespace {

struct Options {
  std::string vers = "none";
  bool exitOnDone = false;
  std::string dieAfter, silentOn, garbageOn, nakOn, abortOn;
  int delayMs = 0;
  std::string stderrText;
  int pages = 1;
};

struct Script {
  int pages = -1;
  std::string keys, stderrText, pageMode;
};

Options opt;
Script script;
int sourcePages = 1;

void Reply(const std::string &line) {
  if (opt.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(opt.delayMs));
  std::cout << line << "\n" << std::flush;
}

// The value of "-key V" in args; "" when absent.
std::string Arg(const std::string &args, const std::string &key) {
  size_t p = args.find(key + " ");
  if (p == std::string::npos) return "";
  p += key.size() + 1;
  size_t e = args.find(' ', p);
  return args.substr(p, e == std::string::npos ? std::string::npos : e - p);
}

void ReadScript(const std::string &path) {
  script = Script{};
  std::ifstream f(path);
  std::string line;
  if (!std::getline(f, line) || line.rfind("%!PCLTest-Zenth", 0) != 0) return;
  while (std::getline(f, line)) {
    if (line.rfind("@pages ", 0) == 0) script.pages = std::atoi(line.c_str() + 7);
    if (line.rfind("@keys ", 0) == 0) script.keys += " " + line.substr(6);
    if (line.rfind("@stderr ", 0) == 0) script.stderrText = line.substr(8);
    if (line == "@nak" || line == "@abort" || line == "@garbage" || line == "@never") script.pageMode = line.substr(1);
  }
}

// Fills the map file's bitmap: a frame one pixel wide and the page number
// as that many filled 8 x 8 squares along the top.
bool FillPage(const std::string &map, long fast, long slow, long bps, int page) {
  long bitsPerLine = ((fast + 31) / 32) * 32 * bps;
  size_t bytes = size_t(slow * bitsPerLine / 8);
  if (bytes == 0) return true;
  int fd = open(map.c_str(), O_RDWR);
  if (fd < 0) return false;
  void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (p == MAP_FAILED) return false;
  unsigned char *b = static_cast<unsigned char *>(p);
  std::memset(b, 0, bytes);
  auto set = [&](long s, long f) {
    if (s < 0 || s >= slow || f < 0 || f >= fast) return;
    long bit = s * bitsPerLine + f * bps;
    b[bit / 8] |= (unsigned char)(0x80 >> (bit % 8));
  };
  for (long s = 0; s < slow; s++) {
    set(s, 0);
    set(s, fast - 1);
  }
  for (long f = 0; f < fast; f++) {
    set(0, f);
    set(slow - 1, f);
  }
  for (int k = 0; k < page; k++)
    for (long s = 16; s < 24; s++)
      for (long f = 16 + 16 * k; f < 24 + 16 * k; f++) set(s, f);
  munmap(p, bytes);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  alarm(120);
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto val = [&](const char *k) { return a.substr(std::strlen(k)); };
    if (a.rfind("-pVers=", 0) == 0) opt.vers = val("-pVers=");
    else if (a == "-exitOnDone") opt.exitOnDone = true;
    else if (a.rfind("-dieAfter=", 0) == 0) opt.dieAfter = val("-dieAfter=");
    else if (a.rfind("-silentOn=", 0) == 0) opt.silentOn = val("-silentOn=");
    else if (a.rfind("-garbageOn=", 0) == 0) opt.garbageOn = val("-garbageOn=");
    else if (a.rfind("-nakOn=", 0) == 0) opt.nakOn = val("-nakOn=");
    else if (a.rfind("-abortOn=", 0) == 0) opt.abortOn = val("-abortOn=");
    else if (a.rfind("-delayMs=", 0) == 0) opt.delayMs = std::atoi(val("-delayMs=").c_str());
    else if (a.rfind("-stderr=", 0) == 0) opt.stderrText = val("-stderr=");
    else if (a.rfind("-pages=", 0) == 0) opt.pages = std::atoi(val("-pages=").c_str());
  }
  std::string line;
  bool acked = false;
  while (std::getline(std::cin, line)) {
    // "$Name #N args"
    if (line.empty() || line[0] != '$') continue;
    size_t sp = line.find(' ');
    std::string name = line.substr(1, sp == std::string::npos ? std::string::npos : sp - 1);
    std::string args;
    if (sp != std::string::npos) {
      size_t sp2 = line.find(' ', sp + 1);
      if (sp2 != std::string::npos) args = line.substr(sp2 + 1);
    }
    if (name == opt.silentOn) continue;
    if (name == opt.garbageOn) {
      Reply("$Bogus reply to " + name);
      continue;
    }
    if (name == opt.nakOn) {
      Reply("$Nak");
      continue;
    }
    if (name == opt.abortOn) {
      Reply("$Abort stand-in gave up on " + name);
      continue;
    }
    if (name == "Start") {
      if (!opt.stderrText.empty()) std::cerr << opt.stderrText << "\n" << std::flush;
      Reply(!acked && opt.vers != "none" ? "$Ack -v" + opt.vers : "$Ack ");
      acked = true;
    } else if (name == "Source") {
      ReadScript(Arg(args, "-sf"));
      sourcePages = script.pages >= 0 ? script.pages : opt.pages;
      if (!script.stderrText.empty()) std::cerr << script.stderrText << "\n" << std::flush;
      Reply("$Ack ");
    } else if (name == "DoPage") {
      if (script.pageMode == "never") continue;
      if (script.pageMode == "garbage") {
        Reply("garbage");
        Reply("$Garbage");
        continue;
      }
      if (script.pageMode == "nak") {
        Reply("$Nak");
        continue;
      }
      if (script.pageMode == "abort") {
        Reply("$Abort scripted");
        continue;
      }
      int page = std::atoi(Arg(args, "-pn").c_str());
      if (page > sourcePages) {
        Reply("$EndSource");
        continue;
      }
      std::string fast = Arg(args, "-fast"), slow = Arg(args, "-slow");
      std::string bps = Arg(args, "-bps");
      if (!FillPage(Arg(args, "-mf"), std::atol(fast.c_str()), std::atol(slow.c_str()),
                    bps.empty() ? 1 : std::atol(bps.c_str()), page)) {
        Reply("$Abort cannot write the map file");
        continue;
      }
      Reply("$PageDone -mx 1 -plex 1 -fast " + fast + " -slow " + slow + script.keys);
    } else if (name == "Stop") {
      Reply("$Ack ");
      if (opt.exitOnDone) return 0;
    } else {
      Reply("$Ack ");
    }
    if (name == opt.dieAfter) return 3;
  }
  return 0;
}
