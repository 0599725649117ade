// The default font root, reached through the prefix map's entry for the
// font directory: each of the 35 standard face names gives a Type 1
// typeface made of the Debian font meant for it (the FontName read from
// that file by hand); a name it does not hold fails with the places looked in.
#include <fstream>
#include <sstream>
#include <string>

#include "ImagerError.h"
#include "ImagerFontTestSupport.h"
#include "ImagerType1Typeface.h"

namespace {

using namespace fonttest;

const std::string kUrw = "/usr/share/fonts/type1/urw-base35/";

// The FontName in the clear-text part of a Type 1 file.
std::string FontNameInFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::string head(8192, '\0');
  f.read(head.data(), head.size());
  size_t at = head.find("/FontName /");
  if (at == std::string::npos) return "";
  at += 11;
  return head.substr(at, head.find_first_of(" \r\n", at) - at);
}

TEST(DefaultFontRoot, StandardFacesComeFromTheDebianFonts) {
  if (!std::ifstream(kUrw + "NimbusMonoPS-Regular.t1")) GTEST_SKIP() << "no fonts-urw-base35";
  SetFontRoot("/imagerfonts/");
  ImagerTypeface::FlushTypefaceCaches();
  const char *const faces[][2] = {
      {"Courier", "NimbusMonoPS-Regular"}, {"Courier-Bold", "NimbusMonoPS-Bold"},
      {"Courier-Oblique", "NimbusMonoPS-Italic"}, {"Courier-BoldOblique", "NimbusMonoPS-BoldItalic"},
      {"Helvetica", "NimbusSans-Regular"}, {"Helvetica-Bold", "NimbusSans-Bold"},
      {"Helvetica-Oblique", "NimbusSans-Italic"}, {"Helvetica-BoldOblique", "NimbusSans-BoldItalic"},
      {"Helvetica-Narrow", "NimbusSansNarrow-Regular"}, {"Helvetica-Narrow-Bold", "NimbusSansNarrow-Bold"},
      {"Helvetica-Narrow-Oblique", "NimbusSansNarrow-Oblique"},
      {"Helvetica-Narrow-BoldOblique", "NimbusSansNarrow-BoldOblique"},
      {"Times-Roman", "NimbusRoman-Regular"}, {"Times-Bold", "NimbusRoman-Bold"},
      {"Times-Italic", "NimbusRoman-Italic"}, {"Times-BoldItalic", "NimbusRoman-BoldItalic"},
      {"AvantGarde-Book", "URWGothic-Book"}, {"AvantGarde-BookOblique", "URWGothic-BookOblique"},
      {"AvantGarde-Demi", "URWGothic-Demi"}, {"AvantGarde-DemiOblique", "URWGothic-DemiOblique"},
      {"Bookman-Light", "URWBookman-Light"}, {"Bookman-LightItalic", "URWBookman-LightItalic"},
      {"Bookman-Demi", "URWBookman-Demi"}, {"Bookman-DemiItalic", "URWBookman-DemiItalic"},
      {"NewCenturySchlbk-Roman", "C059-Roman"}, {"NewCenturySchlbk-Italic", "C059-Italic"},
      {"NewCenturySchlbk-Bold", "C059-Bold"}, {"NewCenturySchlbk-BoldItalic", "C059-BdIta"},
      {"Palatino-Roman", "P052-Roman"}, {"Palatino-Italic", "P052-Italic"},
      {"Palatino-Bold", "P052-Bold"}, {"Palatino-BoldItalic", "P052-BoldItalic"},
      {"Symbol", "StandardSymbolsPS"}, {"ZapfChancery-MediumItalic", "Z003-MediumItalic"},
      {"ZapfDingbats", "D050000L"}};
  static_assert(sizeof faces / sizeof faces[0] == 35);
  for (const auto &[face, file] : faces) {
    SCOPED_TRACE(face);
    std::string want = FontNameInFile(kUrw + file + ".t1");
    ASSERT_FALSE(want.empty()) << file;
    // Letter case of the face does not matter; the registry's prefix is "Zenth/PS/".
    Typeface t = ImagerTypeface::FindTypeface(R(std::string("Zenth/PS/") + face), 0, nullptr);
    ASSERT_EQ(A("Type1Font"), t->class_->flavor);
    auto *data = static_cast<ImagerType1Typeface::Type1TypefaceData>(t->data);
    EXPECT_EQ(want, S(Atom::GetPName(data->font->fontName)));
  }
}

TEST(DefaultFontRoot, AMissingFaceNamesTheFilesLookedFor) {
  SetFontRoot("/imagerfonts/");
  std::string text;
  ZM::Catch([&] { ImagerTypeface::FindTypeface(R("Zenth/ps/No-Such-Face"), 0, nullptr); },
            [&](const ZM::Raised &r) {
              if (const ImagerError::ErrorDesc *e = r.ArgsOf(ImagerError::Error)) {
                EXPECT_EQ(e->code, ImagerError::ErrorCode::fontNotFound);
                text = S(e->explanation);
                return ZM::UnwindWith(1);
              }
              return ZM::Reject();
            });
  EXPECT_EQ(0u, text.find("Unable to find substitute for font \"Zenth/ps/No-Such-Face\". Looked for the files "
                          "/imagerfonts/zenth/ps/no-such-face.{"))
      << text;
  // The host's place is the build's font root.
  EXPECT_NE(std::string::npos, text.find(std::string("(host files ") + RASTELLE_FONT_ROOT +
                                         "/zenth/ps/no-such-face.*)."))
      << text;
  EXPECT_NE(std::string::npos, text.find(",psf,")) << text;
}

}  // namespace
