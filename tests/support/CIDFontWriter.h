// Test support: CIDFontType 0 files written from the charstrings of Type 1
// fonts (Debian's fonts-urw-base35), in the published CIDFont file layout:
// the PostScript header with one font dictionary per source font in its
// FDArray, then StartData and the binary data (CIDMap, subroutine maps,
// subroutines, charstrings).  Plain C++, no module-world code.
//
//     CIDFontWriter::Type1Glyphs a;
//     CIDFontWriter::ReadType1("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1", &a);
//     std::vector<CIDFontWriter::Glyph> cids = {{0, a.chars[0].second}, {0, ""}, ...};  // "" = no glyph
//     std::string file = CIDFontWriter::Write("Test-CID", {a}, cids, {});
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace CIDFontWriter {

// A Type 1 font's subroutines and charstrings, still encrypted with lenIV 4,
// and the hinting values copied into the CIDFont's Private dictionary.
struct Type1Glyphs {
  std::vector<std::string> subrs;
  std::vector<std::pair<std::string, std::string>> chars;  // glyph name, charstring
  std::string blueValues = "[]";
  std::string stdHW = "[50]";
};

inline std::string ReadFile(const std::string &path) {
  std::string out;
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}

inline void Decrypt(std::string &s, uint16_t key) {
  for (char &ch : s) {
    uint8_t c = static_cast<uint8_t>(ch);
    ch = static_cast<char>(c ^ (key >> 8));
    key = static_cast<uint16_t>((c + key) * 52845u + 22719u);
  }
}
inline void Encrypt(std::string &s, uint16_t key) {
  for (char &ch : s) {
    uint8_t c = static_cast<uint8_t>(static_cast<uint8_t>(ch) ^ (key >> 8));
    ch = static_cast<char>(c);
    key = static_cast<uint16_t>((c + key) * 52845u + 22719u);
  }
}

// The text between "key " and the next "def" (an array or number).
inline std::string ValueOf(const std::string &text, const char *key) {
  size_t k = text.find(key);
  if (k == std::string::npos) return "";
  size_t start = k + strlen(key);
  size_t end = text.find("def", start);
  return end == std::string::npos ? "" : text.substr(start, end - start);
}

// Reads the binary entries "<n> RD <n bytes>" that follow each occurrence of
// marker (dup for subroutines, a name for charstrings) in the decrypted
// private part.
inline bool ReadType1(const std::string &path, Type1Glyphs *out) {
  std::string file = ReadFile(path);
  size_t e = file.find("eexec");
  if (e == std::string::npos) return false;
  size_t p = e + 5;
  while (p < file.size() && (file[p] == '\r' || file[p] == '\n' || file[p] == ' ' || file[p] == '\t')) p++;
  std::string plain = file.substr(p);
  Decrypt(plain, 55665);
  plain = plain.substr(4);
  std::string bv = ValueOf(plain, "/BlueValues");
  if (!bv.empty()) out->blueValues = bv;
  std::string hw = ValueOf(plain, "/StdHW");
  if (!hw.empty()) out->stdHW = hw;
  // One binary entry at q ("<len> <RD> "), its bytes.
  auto entry = [&](size_t q, std::string *bytes) -> size_t {
    char *endp = nullptr;
    long len = strtol(plain.c_str() + q, &endp, 10);
    size_t r = static_cast<size_t>(endp - plain.c_str());
    while (r < plain.size() && plain[r] == ' ') r++;
    while (r < plain.size() && plain[r] != ' ') r++;  // RD or -|
    r++;
    if (len < 0 || r + static_cast<size_t>(len) > plain.size()) return std::string::npos;
    *bytes = plain.substr(r, static_cast<size_t>(len));
    return r + static_cast<size_t>(len);
  };
  size_t s = plain.find("/Subrs");
  size_t c = plain.find("/CharStrings");
  if (c == std::string::npos) return false;
  if (s != std::string::npos && s < c) {
    long count = strtol(plain.c_str() + s + 6, nullptr, 10);
    out->subrs.assign(static_cast<size_t>(count), std::string());
    size_t q = s;
    for (long i = 0; i < count; i++) {
      q = plain.find("dup ", q);
      if (q == std::string::npos || q > c) break;
      char *endp = nullptr;
      long index = strtol(plain.c_str() + q + 4, &endp, 10);
      std::string bytes;
      q = entry(static_cast<size_t>(endp - plain.c_str()), &bytes);
      if (q == std::string::npos) return false;
      if (index >= 0 && index < count) out->subrs[static_cast<size_t>(index)] = bytes;
    }
  }
  size_t q = plain.find("begin", c) + 5;
  for (;;) {
    size_t slash = plain.find('/', q);
    size_t end = plain.find("end", q);
    if (slash == std::string::npos || (end != std::string::npos && end < slash)) break;
    size_t nameEnd = plain.find(' ', slash);
    std::string name = plain.substr(slash + 1, nameEnd - slash - 1);
    std::string bytes;
    q = entry(nameEnd + 1, &bytes);
    if (q == std::string::npos) return false;
    out->chars.emplace_back(name, bytes);
  }
  return !out->chars.empty();
}

// A CID's glyph: its FDArray index and charstring (lenIV 4 encrypted);
// an empty charstring is no glyph.
struct Glyph {
  int fd;
  std::string charstring;
};

struct Options {
  bool hex = false;  // (Hex) StartData with the data as hexadecimal text
  int lenIV = 4;     // 4, or 255: charstrings and subroutines written decrypted
  int fdBytes = 1, gdBytes = 3, sdBytes = 3;
  int cidCountExtra = 0;    // added to the CIDCount written (beyond the map)
  int subrCountExtra = 0;   // added to each SubrCount written
  std::string extraEntries;  // more top-level entries (written last, so they win)
};

inline void PutNumber(std::string &out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; i--) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline std::string Write(const std::string &name, const std::vector<Type1Glyphs> &fds,
                         const std::vector<Glyph> &cids, const Options &o) {
  auto plainOf = [&](const std::string &cs) {
    if (o.lenIV != 255) return cs;
    std::string d = cs;
    Decrypt(d, 4330);
    return d.substr(d.size() >= 4 ? 4 : d.size());
  };
  // The data: CIDMap, then each font's subroutine map and subroutines, then
  // the charstrings.
  size_t n = cids.size();
  size_t mapBytes = (n + 1) * static_cast<size_t>(o.fdBytes + o.gdBytes);
  std::vector<size_t> subrMapOffset(fds.size());
  size_t pos = mapBytes;
  for (size_t f = 0; f < fds.size(); f++) {
    subrMapOffset[f] = pos;
    pos += (fds[f].subrs.size() + 1) * static_cast<size_t>(o.sdBytes);
  }
  std::string subrData, subrMaps;
  size_t dataPos = pos;
  for (size_t f = 0; f < fds.size(); f++) {
    for (const std::string &s : fds[f].subrs) {
      PutNumber(subrMaps, dataPos + subrData.size(), o.sdBytes);
      subrData += plainOf(s);
    }
    PutNumber(subrMaps, dataPos + subrData.size(), o.sdBytes);
  }
  size_t charPos = dataPos + subrData.size();
  std::string cidMap, charData;
  for (const Glyph &g : cids) {
    PutNumber(cidMap, static_cast<uint64_t>(g.fd), o.fdBytes);
    PutNumber(cidMap, charPos + charData.size(), o.gdBytes);
    if (!g.charstring.empty()) charData += plainOf(g.charstring);
  }
  PutNumber(cidMap, 0, o.fdBytes);
  PutNumber(cidMap, charPos + charData.size(), o.gdBytes);
  std::string data = cidMap + subrMaps + subrData + charData;

  std::string h;
  h += "%!PS-Adobe-3.0 Resource-CIDFont\n%%DocumentNeededResources: ProcSet (CIDInit)\n";
  h += "%%IncludeResource: ProcSet (CIDInit)\n%%BeginResource: CIDFont (" + name + ")\n";
  h += "%%Title: (" + name + " Adobe Identity 0)\n%%Version: 1.0\n";
  h += "/CIDInit /ProcSet findresource begin\n20 dict begin\n";
  h += "/CIDFontName /" + name + " def\n/CIDFontVersion 1.0 def\n/CIDFontType 0 def\n";
  h += "/CIDSystemInfo 3 dict dup begin\n  /Registry (Adobe) def\n  /Ordering (Identity) def\n"
       "  /Supplement 0 def\nend def\n";
  h += "/FontBBox [-200 -300 1300 1000] def\n/UIDBase 4000000 def\n";
  h += "/FontInfo 3 dict dup begin /isFixedPitch false def /FamilyName (" + name + ") def end def\n";
  h += "/CIDMapOffset 0 def\n/FDBytes " + std::to_string(o.fdBytes) + " def\n/GDBytes " +
       std::to_string(o.gdBytes) + " def\n/CIDCount " + std::to_string(n + static_cast<size_t>(o.cidCountExtra)) +
       " def\n";
  h += "/FDArray " + std::to_string(fds.size()) + " array\n";
  for (size_t f = 0; f < fds.size(); f++) {
    h += "dup " + std::to_string(f) + "\n%ADOBeginFontDict\n14 dict begin\n";
    h += "/FontName /" + name + "-" + std::to_string(f) + " def\n/FontType 1 def\n";
    h += "/FontMatrix [0.001 0 0 0.001 0 0] def\n/PaintType 0 def\n";
    h += "/Private 18 dict dup begin\n";
    h += "  /BlueValues " + fds[f].blueValues + " def\n  /StdHW " + fds[f].stdHW + " def\n";
    h += "  /SubrMapOffset " + std::to_string(subrMapOffset[f]) + " def\n";
    h += "  /SDBytes " + std::to_string(o.sdBytes) + " def\n";
    h += "  /SubrCount " + std::to_string(fds[f].subrs.size() + static_cast<size_t>(o.subrCountExtra)) + " def\n";
    h += "  /lenIV " + std::to_string(o.lenIV) + " def\n";
    h += "end def\ncurrentdict end\n%ADOEndFontDict\nput\n";
  }
  h += "def\n" + o.extraEntries + "\n";
  if (o.hex) {
    static const char *digits = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < data.size(); i++) {
      uint8_t b = static_cast<uint8_t>(data[i]);
      hex += digits[b >> 4];
      hex += digits[b & 15];
      if (i % 32 == 31) hex += '\n';
    }
    h += "%%BeginData: " + std::to_string(hex.size() + 24) + " ASCII Lines\n";
    h += "(Hex) " + std::to_string(data.size()) + " StartData\n" + hex + ">\n";
  } else {
    h += "%%BeginData: " + std::to_string(data.size() + 32) + " Binary Bytes\n";
    h += "(Binary) " + std::to_string(data.size()) + " StartData " + data;
  }
  h += "\n%%EndData\n%%EndResource\n%%EOF\n";
  return h;
}

}  // namespace CIDFontWriter
