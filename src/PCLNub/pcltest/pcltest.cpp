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
// "@pages N", "@keys TEXT" (added to every $PageDone), "@size F S" (the
// sizes the reply claims), "@stderr TEXT", "@nak", "@abort", "@garbage",
// "@never" for its DoPage requests, "@abortFirst" (only the first run of
// the source gives up), "@highlight" (on two-bit pages the squares are
// highlight samples, 1, and the frame black, 2); its pages show a frame and
// the page number as squares.
//
// Any other source is read as PCL raster graphics: the parameterized escape
// sequences (combined forms too), ESC E, ESC*t#R, ESC*r#A/B/C/F/S/T,
// ESC*b#M (modes 0, 2 and 3), ESC*b#W, ESC*b#Y, ESC*p#X/#Y (absolute and
// relative), ESC&u#D, the ESC&l page commands (passed over) and form feed.
// The logical page starts at the physical corner of the medium the JobStart
// request names (its height snapped to half inches), else of the bitmap.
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
#include <vector>
#include <cmath>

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
  bool isScript = false;
  int pages = -1;
  std::string keys, stderrText, pageMode, size;
  bool highlight = false;
};

// One raster row of a PCL page: its place in device dots and its bits.
struct Row {
  long y, x;
  int scale;  // device dots per raster dot
  std::vector<unsigned char> bits;
};
struct Page {
  std::vector<Row> rows;
};
std::vector<Page> pclPages;
long mediumHeightDots = 0;  // from the JobStart media, 0 when none
long resolution = 300;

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

// ---- PCL ----
struct Parser {
  const std::string &d;
  size_t i;
  Page page;
  bool marked = false;
  long unitsPerInch = 300;
  long cx = 0, cy = 0;  // the cursor in device dots
  long rasterRes = 75, rasterWidth = -1, rasterHeight = -1;
  bool inRaster = false;
  long leftMargin = 0;
  int mode = 0;
  long rowsDone = 0;
  std::vector<unsigned char> seed;

  explicit Parser(const std::string &data, size_t start) : d(data), i(start) {}

  int Scale() const { return rasterRes > 0 && resolution % rasterRes == 0 ? int(resolution / rasterRes) : 1; }
  long Dots(double v) const { return std::lround(v * double(resolution) / double(unitsPerInch)); }

  void Eject(bool always) {
    if (always || marked) pclPages.push_back(page);
    page = Page{};
    marked = false;
    cx = cy = 0;
  }
  void StartRaster(long how) {
    if (inRaster) return;
    inRaster = true;
    leftMargin = how == 1 ? cx : 0;
    seed.clear();
    rowsDone = 0;
  }
  void EndRaster() {
    inRaster = false;
    seed.clear();
  }
  void Transfer(const unsigned char *data, long n) {
    if (!inRaster) StartRaster(0);
    std::vector<unsigned char> row = mode == 3 ? seed : std::vector<unsigned char>();
    if (mode == 0) {
      row.assign(data, data + n);
    } else if (mode == 2) {
      for (long k = 0; k < n;) {
        int c = (signed char)data[k++];
        if (c >= 0) {
          for (int m = 0; m <= c && k < n; m++) row.push_back(data[k++]);
        } else if (c != -128 && k < n) {
          unsigned char b = data[k++];
          for (int m = 0; m < 1 - c; m++) row.push_back(b);
        }
      }
    } else if (mode == 3) {
      size_t at = 0;
      for (long k = 0; k < n;) {
        unsigned char c = data[k++];
        size_t count = (c >> 5) + 1, offset = c & 31;
        if (offset == 31)
          for (unsigned char e = 255; e == 255 && k < n;) offset += (e = data[k++]);
        at += offset;
        for (size_t m = 0; m < count && k < n; m++, at++) {
          if (row.size() <= at) row.resize(at + 1, 0);
          row[at] = data[k++];
        }
      }
    }
    seed = row;
    if (rasterHeight < 0 || rowsDone < rasterHeight) {
      if (rasterWidth >= 0 && long(row.size()) * 8 > rasterWidth) {
        row.resize(size_t((rasterWidth + 7) / 8));
        if (rasterWidth % 8) row.back() &= (unsigned char)(0xFF00 >> (rasterWidth % 8));
      }
      int sc = Scale();
      bool any = false;
      for (unsigned char b : row) any = any || b != 0;
      if (any) page.rows.push_back(Row{cy, leftMargin, sc, row});
      marked = true;
    }
    rowsDone++;
    cy += Scale();
  }
  void Skip(long rows) {
    if (!inRaster) StartRaster(0);
    seed.clear();
    rowsDone += rows;
    cy += rows * Scale();
  }

  // One parameterized sequence after ESC: the parameterized and group
  // characters, then value/parameter pairs, combined while the parameter
  // character is lower case.
  void Parameterized() {
    char p = d[i++];
    if (i >= d.size()) return;
    char g = d[i++];
    for (;;) {
      std::string value;
      while (i < d.size() && (d[i] == '+' || d[i] == '-' || d[i] == '.' || (d[i] >= '0' && d[i] <= '9')))
        value += d[i++];
      if (i >= d.size()) return;
      char c = d[i++];
      bool last = c >= '@' && c <= '^';
      char P = last ? c : char(c - 32);
      bool relative = !value.empty() && (value[0] == '+' || value[0] == '-');
      double v = value.empty() ? 0.0 : std::atof(value.c_str());
      Command(p, g, P, v, relative);
      if (last || c < '`' || c > '~') return;
    }
  }
  void Command(char p, char g, char c, double v, bool relative) {
    long n = long(v);
    if (p == '*' && g == 't' && c == 'R') rasterRes = n;
    else if (p == '*' && g == 'r' && c == 'A') StartRaster(n);
    else if (p == '*' && g == 'r' && (c == 'B' || c == 'C')) {
      EndRaster();
      if (c == 'C') mode = 0;
    } else if (p == '*' && g == 'r' && c == 'S') rasterWidth = n;
    else if (p == '*' && g == 'r' && c == 'T') rasterHeight = n;
    else if (p == '*' && g == 'b' && c == 'M') mode = n == 2 || n == 3 ? int(n) : 0;
    else if (p == '*' && g == 'b' && c == 'Y') Skip(n);
    else if (p == '*' && g == 'b' && c == 'W') {
      long len = n < 0 ? 0 : n;
      if (i + size_t(len) > d.size()) len = long(d.size() - i);
      Transfer(reinterpret_cast<const unsigned char *>(d.data() + i), len);
      i += size_t(len);
    } else if (p == '*' && g == 'p' && c == 'X') cx = relative ? cx + Dots(v) : Dots(v);
    else if (p == '*' && g == 'p' && c == 'Y') cy = relative ? cy + Dots(v) : Dots(v);
    else if (p == '&' && g == 'u' && c == 'D' && n > 0) unitsPerInch = n;
    // ESC&l (page size, orientation, margins, registration): passed over.
  }

  void Run() {
    while (i < d.size()) {
      unsigned char c = (unsigned char)d[i++];
      if (c == 12) {
        Eject(true);
      } else if (c == 27 && i < d.size()) {
        char n = d[i];
        if (n >= '!' && n <= '/') {
          Parameterized();
        } else {
          i++;
          if (n == 'E') {
            Eject(false);
            inRaster = false;
            mode = 0;
            unitsPerInch = 300;
            rasterWidth = rasterHeight = -1;
          }
        }
      }
    }
    Eject(false);
  }
};

void ReadPCL(const std::string &path, long offset) {
  pclPages.clear();
  std::ifstream f(path, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (offset < 0 || size_t(offset) > data.size()) offset = 0;
  Parser(data, size_t(offset)).Run();
}

std::string sourcePath;

void ReadScript(const std::string &path) {
  script = Script{};
  sourcePath = path;
  std::ifstream f(path);
  std::string line;
  if (!std::getline(f, line) || line.rfind("%!PCLTest-Zenth", 0) != 0) return;
  script.isScript = true;
  while (std::getline(f, line)) {
    if (line.rfind("@pages ", 0) == 0) script.pages = std::atoi(line.c_str() + 7);
    if (line.rfind("@keys ", 0) == 0) script.keys += " " + line.substr(6);
    if (line.rfind("@size ", 0) == 0) script.size = line.substr(6);
    if (line.rfind("@stderr ", 0) == 0) script.stderrText = line.substr(8);
    if (line == "@highlight") script.highlight = true;
    if (line == "@abortFirst") script.pageMode = std::ifstream(path + ".aborted") ? "" : "abortFirst";
    if (line == "@nak" || line == "@abort" || line == "@garbage" || line == "@never") script.pageMode = line.substr(1);
  }
}

// Fills the map file's bitmap: the PCL page's rows, or a frame one pixel
// wide and the page number as that many filled 8 x 8 squares along the top.
// Line s of the map is device x = s, sample f of it is y = f up from the
// bottom edge.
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
  auto set = [&](long s, long f, bool highlight = false) {
    if (s < 0 || s >= slow || f < 0 || f >= fast) return;
    long bit = s * bitsPerLine + f * bps + (highlight && bps == 2 ? 1 : 0);
    b[bit / 8] |= (unsigned char)(0x80 >> (bit % 8));
  };
  if (!script.isScript) {
    long height = mediumHeightDots > 0 ? mediumHeightDots : fast;
    if (page >= 1 && size_t(page) <= pclPages.size())
      for (const Row &r : pclPages[size_t(page) - 1].rows)
        for (size_t k = 0; k < r.bits.size() * 8; k++)
          if (r.bits[k / 8] & (0x80 >> (k % 8)))
            for (int a = 0; a < r.scale; a++)
              for (int b2 = 0; b2 < r.scale; b2++) set(r.x + long(k) * r.scale + a, height - 1 - (r.y + b2));
    munmap(p, bytes);
    return true;
  }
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
      for (long f = 16 + 16 * k; f < 24 + 16 * k; f++) set(s, f, script.highlight);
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
    } else if (name == "JobStart") {
      resolution = std::atol(Arg(args, "-res").c_str());
      if (resolution <= 0) resolution = 300;
      // -media "N WxH:...": the first medium's height, snapped to half inches.
      mediumHeightDots = 0;
      size_t m = args.find("-media \"");
      if (m != std::string::npos) {
        size_t b = args.find(' ', args.find(' ', m + 8) + 1);
        size_t x = b == std::string::npos ? b : args.find('x', b);
        if (x != std::string::npos) {
          double h = std::atof(args.c_str() + x + 1), snapped = 12.7 * std::round(h / 12.7);
          if (std::fabs(snapped - h) <= 0.5 && snapped > 0) h = snapped;
          mediumHeightDots = std::lround(h / 25.4 * double(resolution));
        }
      }
      Reply("$Ack ");
    } else if (name == "Source") {
      std::string path = Arg(args, "-sf");
      ReadScript(path);
      if (!script.isScript) ReadPCL(path, std::atol(Arg(args, "-off").c_str()));
      sourcePages = script.pages >= 0 ? script.pages : script.isScript ? opt.pages : int(pclPages.size());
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
      if (script.pageMode == "abortFirst") {
        // Only the first interpreter that reads the source gives up.
        std::ofstream(sourcePath + ".aborted");
        script.pageMode = "";
        Reply("$Abort scripted once");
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
      std::string size = script.size.empty() ? "-fast " + fast + " -slow " + slow : "-fast " +
          script.size.substr(0, script.size.find(' ')) + " -slow " + script.size.substr(script.size.find(' ') + 1);
      Reply("$PageDone -mx 1 -plex 1 " + size + script.keys);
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
