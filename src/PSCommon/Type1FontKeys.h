// The keys of a Type 1 font dictionary that both PostScript interpreters
// read into a Type1Data record the same way: the record's defaults, the
// FontInfo keys and the Private keys.  Header only: each interpreter passes
// its own dictionary objects and its readers of them, which raise the
// interpreter's own errors.  Keys are read in the order below, so a
// dictionary with several faults fails on the same key at both levels.
//
//     constexpr Type1FontKeys::Readers<PSObject> kKeys{&TextOr, &RealOr, ...};
//     Type1FontKeys::ReadPrivate(kKeys, d, priv);
#pragma once

#include "Atom.h"
#include "Rope.h"
#include "Type1Font.h"

namespace Type1FontKeys {

// How an interpreter reads a key of one of its dictionaries (D: the type of
// the dictionary parameter).
template <class D>
struct Readers {
  ROPE (*text)(D dict, const char *key);  // a string or a name as a rope, else nullptr
  REAL (*real)(D dict, const char *key, REAL dflt);
  INT (*integer)(D dict, const char *key, INT dflt);
  BOOL (*boolean)(D dict, const char *key, BOOL dflt);
  Type1Font::RealArray (*sequence)(D dict, const char *key);  // nullptr when absent
  REAL (*first)(D dict, const char *key);                     // an array's first number, 0 when absent
};

// The values a record has before any key is read.
inline void SetDefaults(Type1Font::Type1Data d) {
  d->fontName = Atom::MakeAtom(Rope::FromCString(""));
  d->blueScale = 0.039625f;
  d->blueShift = 7.0f;
  d->blueFuzz = 1.0f;
  d->lenIV = 4;
}

template <class D, class Dict>
void ReadFontInfo(const Readers<D> &k, Type1Font::Type1Data d, const Dict &info) {
  d->version = k.text(info, "Version");
  if (d->version == nullptr) d->version = k.text(info, "version");
  d->fullName = k.text(info, "FullName");
  d->familyName = k.text(info, "FamilyName");
  d->weight = k.text(info, "Weight");
  d->italicAngle = k.real(info, "ItalicAngle", 0.0f);
  d->isFixedPitch = k.boolean(info, "isFixedPitch", false);
  d->underlinePosition = k.real(info, "UnderlinePosition", 0.0f);
  d->underlineThickness = k.real(info, "UnderlineThickness", 0.0f);
}

// BlueScale, BlueShift and BlueFuzz default to what the record holds.
template <class D, class Dict>
void ReadPrivate(const Readers<D> &k, Type1Font::Type1Data d, const Dict &priv) {
  d->blueValues = k.sequence(priv, "BlueValues");
  d->otherBlues = k.sequence(priv, "OtherBlues");
  d->familyBlues = k.sequence(priv, "FamilyBlues");
  d->familyOtherBlues = k.sequence(priv, "FamilyOtherBlues");
  d->blueScale = k.real(priv, "BlueScale", d->blueScale);
  d->blueShift = k.real(priv, "BlueShift", d->blueShift);
  d->blueFuzz = k.real(priv, "BlueFuzz", d->blueFuzz);
  d->stdHW = k.first(priv, "StdHW");
  d->stdVW = k.first(priv, "StdVW");
  d->stemSnapH = k.sequence(priv, "StemSnapH");
  d->stemSnapV = k.sequence(priv, "StemSnapV");
  d->forceBold = k.boolean(priv, "ForceBold", false);
  d->languageGroup = k.integer(priv, "LanguageGroup", 0);
  d->password = k.integer(priv, "password", 0);
  d->lenIV = k.integer(priv, "lenIV", 4);
  d->rndStemUp = k.boolean(priv, "RndStemUp", false);
}

}  // namespace Type1FontKeys
