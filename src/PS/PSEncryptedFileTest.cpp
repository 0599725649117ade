// The encrypted file streams: every font of fonts-urw-base35, binary and
// made hexadecimal by t1ascii, decrypted as a model of the published cipher
// decrypts it, with the CharStrings that t1disasm lists; the detection rows
// and the stream's position, backup and repositioning.

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "IO.h"
#include "PSDebug.h"
#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "PSTestRoot.h"
#include "PSTestShell.h"
#include "TestTempDir.h"
#include "Type1Cipher.h"

namespace {

using namespace PSPrelude;
using PSTest::Chars;
using PSTest::ErrorOf;

PSObject Str(Root root, const std::string &s) {
  return PI::StringCreateFromChars(root, s.data(), static_cast<CARD>(s.size()));
}

// Reads tokens up to the name eexec, then the whole decrypted rest.
std::string Decrypt(Root root, PSObject file) {
  for (;;) {
    PSObject o = PI::FileToken(root, file, false);
    if (TypeOf(o) == nullType) return "no eexec";
    if (TypeOf(o) == nameType && Chars(PI::NameRecord(o)->text) == "eexec") break;
  }
  PSObject e = PI::FileFromEncryptedFile(root, file);
  std::string plain;
  PSObject buf = PI::StringCreate(root, 65535);
  for (;;) {
    PI::ReadResult r = PI::ReadString(root, e, buf);
    plain += Chars(r.string);
    if (!r.full) break;
  }
  return plain;
}

// The names of the CharStrings of a decrypted font, in order, one a line:
// "/name len RD <len bytes> ND" entries up to the dictionary's end.
std::string CharStrings(const std::string &plain, size_t *declared) {
  size_t at = plain.find("/CharStrings");
  if (at == std::string::npos) return "";
  *declared = std::strtoul(plain.c_str() + at + 13, nullptr, 10);
  at = plain.find("begin", at);
  std::string names;
  while (at < plain.size()) {
    size_t slash = plain.find('/', at);
    size_t end = plain.find("end", at);
    if (slash == std::string::npos || end < slash) break;
    size_t sp = plain.find(' ', slash);
    if (sp == std::string::npos) break;
    char *after = nullptr;
    unsigned long n = std::strtoul(plain.c_str() + sp + 1, &after, 10);
    size_t op = static_cast<size_t>(after - plain.c_str());
    if (op == sp + 1 || op >= plain.size()) return names + "(unparsed)\n";
    size_t data = plain.find(' ', op + 1) + 1;  // after RD or -| and one space
    names += plain.substr(slash, sp - slash) + "\n";
    at = data + n;
  }
  return names;
}

std::string Encrypt(const std::string &plain, bool hex) {
  uint16_t r = Type1Cipher::kEexecKey;
  std::string out;
  for (unsigned char p : plain) {
    uint8_t c = static_cast<uint8_t>(p ^ (r >> 8));
    r = static_cast<uint16_t>((uint32_t{c} + r) * Type1Cipher::kMultiplier + Type1Cipher::kAddend);
    if (hex) {
      char b[3];
      std::snprintf(b, sizeof b, "%02x", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

TEST(PSEncryptedFile, FontsDecryptAsThePublishedCipherDoes) {
  const std::string dir = "/usr/share/fonts/type1/urw-base35/";
  if (!PSTest::Have("t1ascii") || !PSTest::Have("t1disasm")) GTEST_SKIP() << "no t1utils";
  std::vector<std::string> fonts;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 3 && n.substr(n.size() - 3) == ".t1") fonts.push_back(dir + n);
    }
    closedir(d);
  }
  if (fonts.empty()) GTEST_SKIP() << "no fonts-urw-base35";
  std::sort(fonts.begin(), fonts.end());
  Root root = PSTest::BareRoot();
  TestTemp::Dir tmp("psefis");
  // One shell for all the tools' work: each font made hexadecimal, and the
  // CharStrings t1disasm lists, into files of the temporary directory.
  std::string script;
  for (size_t k = 0; k < fonts.size(); k++) {
    std::string n = std::to_string(k);
    script += "t1ascii '" + fonts[k] + "' > '" + (tmp / ("hex" + n + ".pfa")) + "'; t1disasm '" + fonts[k] +
              "' | awk '/\\/CharStrings/{f=1;next} f && /^\\/[^ ]* \\{$/ {print $1}' > '" +
              (tmp / ("names" + n)) + "'\n";
  }
  PSTest::RunLines("sh", script);
  std::string pairs;
  int i = 0;
  for (size_t k = 0; k < fonts.size(); k++) {
    const std::string &font = fonts[k];
    std::string hexFont = tmp / ("hex" + std::to_string(k) + ".pfa");
    std::ifstream nf(tmp / ("names" + std::to_string(k)));
    std::stringstream ns;
    ns << nf.rdbuf();
    std::string expected = ns.str();
    std::string binaryNames;
    for (const std::string &path : {font, hexFont}) {
      PSObject f = PI::FileCreate(root, Str(root, path), 0);
      std::string plain = Decrypt(root, f);
      PI::CloseFile(f);
      size_t declared = 0;
      std::string names = CharStrings(plain, &declared);
      size_t count = static_cast<size_t>(std::count(names.begin(), names.end(), '\n'));
      if (path == font) {
        EXPECT_EQ(declared, count) << path;
        binaryNames = names;
        // t1disasm loses its way in a few charstrings of some fonts and dumps
        // the rest raw: what it lists is then a prefix of ours.
        if (static_cast<size_t>(std::count(expected.begin(), expected.end(), '\n')) < declared) {
          EXPECT_EQ(expected, names.substr(0, expected.size())) << path;
        } else {
          EXPECT_EQ(expected, names) << path;
        }
      } else if (count == declared) {
        EXPECT_EQ(binaryNames, names) << path;
      }
      // (t1ascii ends the hexadecimal section early in a few fonts, where the
      // binary section holds a line end and "0" followed by a zero byte; the
      // model below still checks what those hexadecimal files decrypt to.)
      std::string ours = tmp / ("plain" + std::to_string(i++));
      std::ofstream(ours, std::ios::binary) << plain;
      pairs += path + "\t" + ours + "\n";
    }
  }
  std::vector<std::string> model = PSTest::RunLines(PSTest::Model("eexec"), pairs);
  ASSERT_EQ(fonts.size() * 2, model.size());
  for (size_t k = 0; k < model.size(); k++) EXPECT_EQ("ok", model[k]) << k;
}

TEST(PSEncryptedFile, DetectionAndTheStream) {
  Root root = PSTest::BareRoot();
  const std::string plain = "1234Hello, eexec world";  // four lead bytes, then the text
  std::string hex = Encrypt(plain, true);
  std::string spaced;
  for (size_t i = 0; i < hex.size(); i++) spaced += hex.substr(i, 1) + (i % 7 == 3 ? " \n" : (i % 11 == 5 ? "z" : ""));
  std::string bin = Encrypt(plain, false);
  auto read = [&](const std::string &src) {
    PSObject f = PI::FileFromString(root, 0, Str(root, src)).file;
    PSObject e = PI::FileFromEncryptedFile(root, f);
    return Chars(PI::ReadString(root, e, PI::StringCreate(root, 100)).string);
  };
  struct Row {
    const char *what;
    std::string source, plain;
  } rows[] = {
      {"hex", hex, "Hello, eexec world"},
      {"hex with leading line ends", "\n\r\n  " + hex, "Hello, eexec world"},
      {"hex with spaces and other characters between digits", spaced, "Hello, eexec world"},
      {"binary", bin, "Hello, eexec world"},
      {"a line end after the first digit makes it binary", "8\n" + bin, ""},
      {"an odd last digit", hex + "4", "Hello, eexec world"},
  };
  for (const Row &r : rows) {
    std::string got = read(r.source);
    if (std::string(r.what).find("binary") != std::string::npos && r.plain.empty()) {
      // Binary from "8\n...": the two characters are cipher bytes too.
      EXPECT_EQ(plain.size() + 2 - 4, got.size()) << r.what;
    } else if (std::string(r.what) == "an odd last digit") {
      EXPECT_EQ(r.plain.size() + 1, got.size()) << r.what;
      EXPECT_EQ(r.plain, got.substr(0, r.plain.size())) << r.what;
    } else {
      EXPECT_EQ(r.plain, got) << r.what;
    }
  }
  // The odd digit is the high half of one last byte whose low half is 0.
  uint16_t key = Type1Cipher::kEexecKey;
  std::string cipher = Encrypt(plain, false);
  for (unsigned char c : cipher) Type1Cipher::Decrypt(key, c);
  EXPECT_EQ(static_cast<char>(Type1Cipher::Decrypt(key, 0x40)), read(hex + "4").back());

  // Hex whose last characters are no hex digits ends before them, also when
  // they come after a full buffer of 64 bytes: the scanner reads the last
  // token and then the end (it met an uncaught end of stream there once).
  PSObject t = PI::FileFromEncryptedFile(
      root, PI::FileFromString(root, 0, Str(root, Encrypt("1234" + std::string(61, ' ') + "abc", true) + "\nzz")).file);
  PSObject abc = PI::FileToken(root, t, false);
  ASSERT_EQ(nameType, TypeOf(abc));
  EXPECT_EQ("abc", Chars(PI::NameRecord(abc)->text));
  EXPECT_EQ(nullType, TypeOf(PI::FileToken(root, t, false)));

  // The position: the source's at creation, plus each byte delivered.
  PSObject f = PI::FileFromString(root, 0, Str(root, "eexec\r" + bin)).file;
  PI::FileToken(root, f, false);
  PSObject e = PI::FileFromEncryptedFile(root, f);
  IO::STREAM s = PI::FileBodyOf(e)->stream;
  INT at = IO::GetIndex(PI::FileBodyOf(f)->stream);
  EXPECT_EQ(static_cast<CARD>('H'), PI::Read(e));
  EXPECT_EQ(at + 1, IO::GetIndex(s));
  IO::Backup(s, 'H');
  EXPECT_EQ(static_cast<CARD>('H'), PI::Read(e));
  EXPECT_FALSE(ZM::Catch([&] { IO::Backup(s, 'q'); }, [](const ZM::Raised &r) {
                 return r.Is(IO::Error) ? ZM::UnwindWith(0) : ZM::Reject();
               }).Completed());
  EXPECT_FALSE(ZM::Catch([&] { IO::PutChar(s, 'x'); }, [](const ZM::Raised &r) {
                 return r.Is(IO::Error) ? ZM::UnwindWith(0) : ZM::Reject();
               }).Completed());
  // Repositioned, the stream is dead: reads fail.
  IO::SetIndex(s, 3);
  EXPECT_FALSE(ZM::Catch([&] { IO::GetChar(s); }, [](const ZM::Raised &r) {
                 return r.Is(IO::Error) ? ZM::UnwindWith(0) : ZM::Reject();
               }).Completed());
  // The spy echoes every decrypted byte, unprintable ones in octal.
  std::string spied = Encrypt("1234a\001b\n", false);
  uint16_t k4 = Type1Cipher::kEexecKey;
  for (int i = 0; i < 4; i++) Type1Cipher::Decrypt(k4, static_cast<uint8_t>(spied[i]));
  IO::STREAM spy = IO::ROS();
  PSDebug::SetDecryptionSpy(spy);
  read(spied);
  PSDebug::SetDecryptionSpy(nullptr);
  EXPECT_EQ("\n<<New encrypted file at pos 0, state " + std::to_string(k4) + ", binary>>\n" + "a\\001b\n",
            PSTest::S(IO::RopeFromROS(spy)));
}

}  // namespace
