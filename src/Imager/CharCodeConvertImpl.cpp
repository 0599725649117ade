// The glyph-name tables: code -> entry and name -> the same entry, under
// one module monitor, filled with the built-in names on first use.

#include "CharCodeConvert.h"

#include <string>

#include "CardTab.h"
#include "RefTab.h"
#include "ZMMonitor.h"

namespace CharCodeConvertImpl {

using CharCodeConvert::ZChar;
using ImagerTypeface::nullChar;

namespace {

ZM::ModuleFrame frame;
ZM::MonitorLock lock;

// One entry is shared by both tables: codeTable holds it under its code, nameTable under each of
// its names. A change to names is therefore seen whichever way the entry is reached.
struct EntryRep {
  ZChar code;
  // The order matters: NameFromZChar takes the last element as the primary name, and DefineStep
  // chooses the end of the list at which a further name goes in.
  List::LIST names;  // of ATOM; the primary name is the last
  static constexpr const char *kTypeString = "CharCodeConvert.EntryRep";
};
using Entry = EntryRep *;

// The two tables and the counter are read and changed with lock held, except that Enumerate walks
// codeTable after releasing it.
CardTab::Ref codeTable;
RefTab::Ref nameTable;  // made on first use, with the built-in names
// The next code to try for an unknown name. It starts on codes that the last built-in row takes,
// 0xFE00 to 0xFE0C, so with no other definitions the first code handed out is 0xFE0D.
ZChar counter = 0xFE00;

// The built-in names, in increasing code order: each row gives the first
// code of a run of consecutive codes and their names; "first/second" gives
// a code two names, the second a funny one defined after the first.
struct Row {
  ZChar first;
  const char *names;
};
// A gap in the codes needs a new row, because codes are counted from the row's start: the first
// row runs from space at 0x20 to ampersand at 0x26, and as 0x27 has no name the next row starts at
// 0x28. Words are separated by spaces, and a row must not end in one, since the parser would then
// define an empty name.
const Row kBuiltIn[] = {
    {0x0020, "space exclam quotedbl numbersign currency percent ampersand"},
    {0x0028, "parenleft parenright asterisk plus comma"},
    {0x002E,
     "period slash zero one two three four five six seven eight nine colon semicolon less "
     "equal greater question at A B C D E F G H I J K L M N O P Q R S T U V W X Y Z "
     "bracketleft backslash bracketright asciicircum underscore"},
    {0x0061, "a b c d e f g h i j k l m n o p q r s t u v w x y z braceleft bar/a82 braceright asciitilde"},
    {0x00A1, "exclamdown cent sterling dollar yen"},
    {0x00A7, "section"},
    {0x00A9,
     "quoteleft/a97 quotedblleft/a99 guillemotleft arrowleft arrowup arrowright/a161 "
     "arrowdown degree plusminus twosuperior threesuperior multiply"},
    {0x00B6, "paragraph periodcentered divide quoteright/a98 quotedblright/a100 guillemotright"},
    {0x00BF, "questiondown"},
    {0x00C1, "grave acute circumflex tilde macron breve dotaccent dieresis"},
    {0x00CA, "ring cedilla"},
    {0x00CD, "hungarumlaut ogonek caron"},
    {0x00D1, "onesuperior registered copyright trademark"},
    {0x00E1, "AE Eth ordfeminine"},
    {0x00E6, "IJ"},
    {0x00E8, "Lslash Oslash OE ordmasculine Thorn"},
    {0x00F1, "ae"},
    {0x00F3, "eth"},
    {0x00F5, "dotlessi ij"},
    {0x00F8, "lslash oslash oe germandbls thorn"},
    {0x213E, "hyphen"},
    {0x2144, "ellipsis"},
    {0x214C, "a87 a88"},
    {0x2162, "notequal"},
    {0x2165, "lessequal greaterequal infinity therefore"},
    {0x216C, "minute second"},
    {0x217A, "a35"},
    {0x217C, "a71"},
    {0x21AE, "a9"},
    {0x2221, "center/a78 square stop/a73"},
    {0x2225, "a76"},
    {0x2227, "a77"},
    {0x2260, "arrowdblup arrowdbldown"},
    {0x22A6, "weierstrass"},
    {0x22A8, "Rfraktur Ifraktur"},
    {0x22BF, "radicalex"},
    {0x22DB, "bracketleftex bracketrightex arrowhorizex arrowvertex"},
    {0x22E0, "parenlefttp parenleftex parenleftbt"},
    {0x22E4, "parenrighttp parenrightex parenrightbt"},
    {0x237E, "overscore"},
    {0x23B2, "quotesinglbase"},
    {0x2641, "Alpha Beta"},
    {0x2644, "Gamma Delta Epsilon"},
    {0x2649, "Zeta Eta Theta Iota Kappa Lambda Mu Nu Xi Omicron Pi"},
    {0x2655, "Rho Sigma"},
    {0x2658, "Tau Upsilon Phi Chi Psi Omega"},
    {0x2661, "alpha beta"},
    {0x2664, "gamma delta epsilon"},
    {0x2669, "zeta eta theta iota kappa lambda mu nu xi omicron pi"},
    {0x2675, "rho sigma sigma1 tau upsilon phi chi psi omega"},
    {0xEC55, "a45"},
    {0xECB8,
     "a120 a121 a122 a123 a124 a125 a126 a127 a128 a129 a140 a141 a142 a143 a144 a145 a146 "
     "a147 a148 a149 a150 a151 a152 a153 a154 a155 a156 a157 a158 a159"},
    {0xECE6, "apple"},
    {0xED21, "a1 a2 a202 a3"},
    {0xED26, "a5 a119 a118 a117 a11 a12 a13 a14 a15 a16 a105 a17 a18 a20 a21 a22"},
    {0xED37, "a24 a25 a26 a27 a28 a6 a7 a8 a10 a29 a30 a31 a32 a33 a34 a36 a37 a38 a39 a40 a41 a42 a43 a44"},
    {0xED50,
     "a46 a47 a48 a49 a50 a51 a52 a53 a54 a55 a56 a57 a58 a59 a60 a61 a62 a63 a64 a65 a66 a67 "
     "a68 a69 a70 a72 a74 a203 a75 a204 a79 a81 a83 a84 a101 a102 a103 a104 a106 a107 a108 "
     "a130 a131 a132 a133 a134 a135"},
    {0xEDA1,
     "a136 a137 a138 a139 a160 a196 a165 a192 a166 a167 a168 a169 a170 a171 a173 a162 a174 "
     "a175 a176 a177 a178 a179 a193 a180 a199 a181 a200 a182 a201 a183 a184 a197 a185 a194 "
     "a198 a186 a195 a187 a188 a189 a190 a191"},
    {0xEDE7, "a93 a94 a95 a96"},
    {0xEDEC, "a89 a90"},
    {0xEDF1, "a206 a86"},
    {0xEDF5, "a205 a85"},
    {0xEE2D, "minus"},
    {0xEE73, "bracketlefttp bracketleftbt"},
    {0xEE76, "bracketrighttp bracketrightbt"},
    {0xEE7A, "notegraphic"},
    {0xEE7D, "asteriskmath similar"},
    {0xEEA4, "a172"},
    {0xEEB0, "tab return"},
    {0xEEB4, "dotmath merge/a164"},
    {0xEECC, "heart/a110 diamond/a111"},
    {0xEEE0, "bracerighttp braceex bracerightmid bracerightbt bracelefttp braceleftbt braceleftmid"},
    {0xEEED, "integraltp integralbt integralex"},
    {0xEF24, "endash emdash"},
    {0xEF27, "quotesingle quotedblbase"},
    {0xEF2A, "guilsinglleft guilsinglright"},
    {0xEF30, "dagger daggerdbl angleleft/a91 angleright/a92"},
    {0xEF41, "perthousand"},
    {0xEF4A, "element notelement suchthat arrowdblleft arrowdblboth arrowdblright"},
    {0xEF52, "arrowboth/a163"},
    {0xEF56, "intersection union reflexsuperset reflexsubset propersuperset propersubset"},
    {0xEF5F, "notsubset"},
    {0xEF61, "emptyset circleplus"},
    {0xEF64, "circlemultiply"},
    {0xEF66, "bullet"},
    {0xEF6A, "logicalnot brokenbar angle"},
    {0xEF70, "perpendicular proportional equivalence"},
    {0xEF75, "integral"},
    {0xEF78, "congruent approxequal summation product radical"},
    {0xEFA2, "florin"},
    {0xEFA7, "aleph"},
    {0xEFA9, "prescription"},
    {0xEFB4, "existential universal logicaland logicalor"},
    {0xEFB9, "gradient partialdiff"},
    {0xEFCB, "spade/a109"},
    {0xEFCD, "lozenge club/a112 a19 a23"},
    {0xEFFC, "a4"},
    {0xF024, "fi fl"},
    {0xF070, "onequarter onehalf threequarters"},
    {0xF0BD, "carriagereturn"},
    {0xF0CA, ".notdef"},
    {0xF121, "Agrave Aacute Acircumflex Atilde"},
    {0xF127, "Adieresis Aring"},
    {0xF12D, "Ccedilla"},
    {0xF130, "Egrave Eacute Ecircumflex"},
    {0xF135, "Edieresis"},
    {0xF13E, "Igrave Iacute Icircumflex"},
    {0xF143, "Idot Idieresis"},
    {0xF14C, "Ntilde"},
    {0xF14F, "Ograve Oacute Ocircumflex Otilde"},
    {0xF154, "Odieresis"},
    {0xF15B, "Scedilla Scaron"},
    {0xF15F, "Ugrave Uacute Ucircumflex"},
    {0xF165, "Udieresis"},
    {0xF16B, "Yacute"},
    {0xF16D, "Ydieresis"},
    {0xF170, "Zcaron"},
    {0xF1A1, "agrave aacute acircumflex atilde"},
    {0xF1A7, "adieresis aring"},
    {0xF1AD, "ccedilla"},
    {0xF1B0, "egrave eacute ecircumflex"},
    {0xF1B5, "edieresis"},
    {0xF1BE, "igrave iacute icircumflex"},
    {0xF1C4, "idieresis"},
    {0xF1CC, "ntilde"},
    {0xF1CF, "ograve oacute ocircumflex otilde"},
    {0xF1D4, "odieresis"},
    {0xF1DB, "scedilla scaron"},
    {0xF1DF, "ugrave uacute ucircumflex"},
    {0xF1E5, "udieresis"},
    {0xF1EB, "yacute"},
    {0xF1ED, "ydieresis"},
    {0xF1F0, "zcaron"},
    {0xFD30,
     "zerooldstyle oneoldstyle twooldstyle threeoldstyle fouroldstyle fiveoldstyle "
     "sixoldstyle sevenoldstyle eightoldstyle nineoldstyle"},
    {0xFD40, "Upsilon1"},
    {0xFD5C, "omega1 theta1"},
    {0xFD5F, "phi1"},
    {0xFDAF, "fraction"},
    {0xFDD6, "registersans copyrightsans trademarksans"},
    {0xFDF6, "registerserif copyrightserif trademarkserif"},
    {0xFE00, "LL Gcaron down indent left gcaron ll up dectab format lira graybox largebullet"},
};

// At least two characters, all after the first decimal digits.
bool Funny(Atom::ATOM name) {
  ROPE r = Atom::GetPName(name);
  INT n = Rope::Size(r);
  // A one-letter name such as "a" is an ordinary name, not a funny one.
  if (n < 2) return false;
  // The first character is not looked at. "a82" passes, while "sigma1" fails at its second
  // character although it ends in a digit.
  for (INT i = 1; i < n; i++) {
    CHAR c = Rope::Fetch(r, i);
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Null means that the code has no entry. Callers hold the lock and have run Initialise, without
// which codeTable is still null.
Entry EntryOfCode(ZChar code) {
  CardTab::FetchResult f = CardTab::Fetch(codeTable, code);
  return f.found ? static_cast<Entry>(f.val) : nullptr;
}

// Lock held.
bool DefineStep(ZChar code, Atom::ATOM name) {
  if (code == nullChar || name == nullptr) return false;
  if (Entry e = EntryOfCode(code)) {
    // Defining an existing pair again succeeds and leaves the order of the names alone.
    if (List::Memb(name, e->names)) return true;
    // The name goes into nameTable before the entry's list changes, so a name that is already
    // taken elsewhere is refused with nothing to undo.
    if (!RefTab::Insert(nameTable, name, e)) return false;
    // A single funny name gives way: the new name is appended and becomes primary, so (a87) with
    // dagger2 becomes (a87 dagger2). In other cases the new name goes in front and the primary one
    // stays last, so (bar) with a82 becomes (a82 bar).
    if (e->names != nullptr && e->names->rest == nullptr && Funny(static_cast<Atom::ATOM>(e->names->first)))
      e->names = List::Nconc1(e->names, name);
    else
      e->names = List::Cons(name, e->names);
    return true;
  }
  Entry e = ZM::New<EntryRep>();
  e->code = code;
  e->names = List::Cons(name, nullptr);
  // Here too the name is tried first. If it is taken, the new entry is simply abandoned and
  // codeTable never refers to it.
  if (!RefTab::Insert(nameTable, name, e)) return false;
  CardTab::Store(codeTable, code, e);
  return true;
}

// The characters run from begin up to but not including end. They are copied into a string first
// because a word inside a row is not followed by a terminating zero.
Atom::ATOM MakeName(const char *begin, const char *end) {
  return Atom::MakeAtom(Rope::FromCString(std::string(begin, end).c_str()));
}

// Lock held.
void Initialise() {
  // nameTable doubles as the mark that the tables are made. It is set before the rows are read, so
  // only the lock keeps another thread from seeing a half-filled table.
  if (nameTable != nullptr) return;
  codeTable = CardTab::Create(17);
  nameTable = RefTab::Create(17, nullptr, nullptr);
  for (const Row &row : kBuiltIn) {
    ZChar code = row.first;
    // Each pass takes one word and gives it the next code. In the row that starts at 0x61, "a"
    // gets 0x61, "z" 0x7A, "braceleft" 0x7B and "bar/a82" 0x7C.
    for (const char *p = row.names; *p != '\0';) {
      while (*p == ' ') p++;
      const char *q = p;
      while (*q != '\0' && *q != ' ' && *q != '/') q++;
      // The result is ignored, so a name listed under two codes would keep the first one without
      // any error.
      DefineStep(code, MakeName(p, q));
      // The part after the slash is defined under the same code and must come second: the part
      // before it is already the only name, and stays primary as long as it is not itself a funny
      // one.
      if (*q == '/') {
        const char *r = ++q;
        while (*q != '\0' && *q != ' ') q++;
        DefineStep(code, MakeName(r, q));
      }
      // The code moves on once for each word, not for each name, so "first/second" uses up a
      // single code.
      code++;
      p = q;
    }
  }
}

// The tables are made on first use, so that the module's start needs
// nothing of the tables' package.
void Start() {}
ZM::LazyStart moduleStart{&Start};
// The procedures that use the tables also ensure moduleStart themselves, so it makes no difference
// whether Body or the first call comes earlier.
void Body() { moduleStart.Ensure(); }

// Gives the primary name, or null for a code without an entry. Unlike ZCharFromName, it never adds
// anything to the tables beyond the built-in names.
Atom::ATOM NameFromZChar(ZChar code) {
  moduleStart.Ensure();
  ZM::MonitorGuard g(lock);
  Initialise();
  Entry e = EntryOfCode(code);
  if (e == nullptr || e->names == nullptr) return nullptr;
  // The primary name is the last, so the walk goes to the end: for 0x7C the list is (a82 bar) and
  // the result is bar.
  List::LIST l = e->names;
  while (l->rest != nullptr) l = l->rest;
  return static_cast<Atom::ATOM>(l->first);
}

List::LIST NamesFromZChar(ZChar code) {
  moduleStart.Ensure();
  ZM::MonitorGuard g(lock);
  Initialise();
  Entry e = EntryOfCode(code);
  // This is the entry's own list, not a copy, so a caller must not modify it. A later Define that
  // appends a name can also show up in a list returned earlier.
  return e != nullptr ? e->names : nullptr;
}

// The next code to offer: none ends in 0xFF, and after 0xFEFE the codes go
// on at 0x10100.
void Advance() {
  // 0xFEFE is followed by 0x10100, which passes over 0xFEFF and everything up to 0x100FF.
  if (counter == 0xFEFE) {
    counter = 0x10100;
    return;
  }
  counter++;
  // Steps over a code whose low byte is 0xFF: after 0x101FE the counter becomes 0x101FF and then
  // at once 0x10200.
  if ((counter & 0xFF) == 0xFF) counter++;
}

// More than a lookup: an unknown name is given a fresh code and entered in both tables, so asking
// again returns the same code. A null name gives nullChar and uses up no code.
ZChar ZCharFromName(Atom::ATOM name) {
  moduleStart.Ensure();
  if (name == nullptr) return nullChar;
  {
    ZM::MonitorGuard g(lock);
    Initialise();
    RefTab::FetchResult f = RefTab::Fetch(nameTable, name);
    if (f.found) return static_cast<Entry>(f.val)->code;
    // The limit is on taken codes met in a row within one call, not on codes handed out in total.
    // The counter keeps its progress between calls, so codes already passed are not tried again.
    for (int tries = 0; tries < 256; tries++) {
      ZChar c = counter;
      Advance();
      if (EntryOfCode(c) == nullptr) {
        // This cannot meet a conflict: under the same hold of the lock, the name was just found
        // missing from nameTable and the code from codeTable.
        DefineStep(c, name);
        return c;
      }
    }
  }
  // Reached only after the guard's block has ended, so the lock is free while the error is
  // handled.
  ZM::Raise(CharCodeConvert::CodesExhausted);
}

void Enumerate(CharCodeConvert::EnumerateAction action) {
  moduleStart.Ensure();
  {
    // The lock covers only the making of the tables and is released before the walk, so action can
    // call procedures of this module that take the lock.
    ZM::MonitorGuard g(lock);
    Initialise();
  }
  CardTab::Pairs(codeTable, [&](CARD, REF val) -> BOOL {
    Entry e = static_cast<Entry>(val);
    action(e->code, e->names);
    // False tells Pairs to go on, so action sees every entry.
    return false;
  });
}

void Define(ZChar code, Atom::ATOM name) {
  moduleStart.Ensure();
  // The outcome is carried out of the guarded block so that Conflict is raised with the lock
  // released. A handler may then call this module, for example to ask which code has the name.
  bool ok;
  {
    ZM::MonitorGuard g(lock);
    Initialise();
    ok = DefineStep(code, name);
  }
  if (!ok) ZM::Raise(CharCodeConvert::Conflict, CharCodeConvert::ConflictArgs{code, name});
}

// Leaves the tables as they are.
void Redefine(ZChar, List::LIST) {}

const ZM::Error *CodesExhaustedError() { return &CharCodeConvert::CodesExhausted; }
const ZM::ErrorOf<CharCodeConvert::ConflictArgs> *ConflictError() { return &CharCodeConvert::Conflict; }

}  // namespace
}  // namespace CharCodeConvertImpl

void ZM_install_CharCodeConvertImpl() {
  using namespace CharCodeConvertImpl;
  ZM::Install m("CharCodeConvertImpl", &frame, &Body);
  m.Export<CharCodeConvert::Interface>()
      .Proc<&NameFromZChar>(CharCodeConvert::NameFromZChar)
      .Proc<&NamesFromZChar>(CharCodeConvert::NamesFromZChar)
      .Proc<&ZCharFromName>(CharCodeConvert::ZCharFromName)
      .Proc<&CodesExhaustedError>(CharCodeConvert::CodesExhaustedError)
      .Proc<&Enumerate>(CharCodeConvert::Enumerate)
      .Proc<&Define>(CharCodeConvert::Define)
      .Proc<&Redefine>(CharCodeConvert::Redefine)
      .Proc<&ConflictError>(CharCodeConvert::ConflictError);
}
void ZM_run_CharCodeConvertImpl() { ZM_Start(&CharCodeConvertImpl::frame); }
