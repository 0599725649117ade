// Free-form dates and times: IO::GetUnpackedTime.
//
// The text is cut into tokens (words, numbers and runs of separators) read
// only as the parser asks for them.  Every character read goes into a text
// buffer whose position 0 holds an end marker, so a token is its position in
// that buffer.  At the end every character from the first token not used on
// is put back with IO::Backup.
#include <vector>

#include "IO.h"

namespace IO {

namespace {

// Lies outside the letters, digits and separators, so it can mark the end both in the text buffer
// and in Token::ch. A stream may still hold this code as a real character, which realStop_ keeps
// track of.
constexpr CHAR kStop = CHAR(128);
// Counts the marker at position 0 as well, so at most 32766 characters of the stream are held.
constexpr INT kMaxText = 32767;

enum class Kind : uint8_t { sep, number, word };

// Holds a position and not a copy of the text, so it stays valid when the buffer grows. A run of
// separators makes one token whose pos is the first character of the run.
struct Token {
  INT pos;
  Kind kind;
  INT len;  // characters of a number or word
  CHAR ch;  // the separator held (' ', one of + , - . / :, or kStop)
};

char Lower(CHAR c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
bool IsDigit(CHAR c) { return c >= '0' && c <= '9'; }
bool IsLetter(CHAR c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// The separator a character stands for (tab reads as a space); kStop for
// anything that is neither a separator, a digit nor a letter.
CHAR SeparatorOf(CHAR c) {
  switch (c) {
    case ' ': case '\t': return ' ';
    case '+': case ',': case '-': case '.': case '/': case ':': return c;
    default: return kStop;
  }
}

// Names in these tables are lower case because WordIs lowers just the text it compares. The index
// of a month name is the month number stored in the result, from 0.
const char *const kWeekdays[7] = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
const char *const kMonths[12] = {"january", "february", "march",     "april",   "may",      "june",
                                 "july",    "august",   "september", "october", "november", "december"};
const char *const kRoman[12] = {"i", "ii", "iii", "iv", "v", "vi", "vii", "viii", "ix", "x", "xi", "xii"};
// February has 29 here because the day may be checked before the year is settled; Date rules out
// 29 February in other years at its end.
const INT kMonthDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Military zone letters from 12 hours east to 12 hours west.
const char kMilitary[] = "yxwvutsrqponzabcdefghiklm";
// First letters of three-letter zone names and their minutes west.
const char kZoneLetters[] = "aecmpyhb";
// Runs in step with kZoneLetters: e is at index 1, so it means 300 minutes west. The two must be
// changed together.
const INT kZoneWest[8] = {240, 300, 360, 420, 480, 540, 600, 660};

bool Leap(INT y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// A recursive parser over token indexes. Each grammar method takes the index to start at, sets end
// to the first token it did not use, and returns false after noting a position with Fail. Nothing
// is raised until Parse has put the unused text back.
class Parser {
 public:
  // Token 0 and buffer position 0 are both the end marker, so real tokens and characters count
  // from 1 and toks_.back() exists from the start.
  explicit Parser(STREAM s) : s_(s) {
    buf_ = RefText::ObtainScratch(100);
    buf_->length = 0;
    buf_ = RefText::AppendChar(buf_, kStop);
    toks_.reserve(20);
    toks_.push_back({0, Kind::sep, 0, kStop});
  }

  // The text buffer goes back to its pool however the parse ends.
  ~Parser() noexcept(false) { RefText::ReleaseScratch(buf_); }  // enters the pool's monitor
  // A copy would hand the same scratch buffer back to the pool twice.
  Parser(const Parser &) = delete;
  Parser &operator=(const Parser &) = delete;

  BasicTime::Unpacked Parse();

 private:
  // ---- tokens ----
  const Token &Tok(size_t i) {
    while (i >= toks_.size() && !done_) Step();
    // Once the text has ended the last token is a stop, so looking ahead beyond it yields that
    // stop and needs no check. The reference points into the vector, and a later call may add
    // tokens and move them; that is why callers keep copies.
    return i < toks_.size() ? toks_[i] : toks_.back();
  }
  CHAR Text(INT pos) const { return buf_->text[pos]; }

  // Reads characters until a token has been added or the text has ended.
  void Step() {
    bool inToken = false;
    Token cur{0, Kind::number, 0, 0};
    for (;;) {
      if (buf_->length >= kMaxText) {
        // No room to keep the character: the parse ends here, as a syntax error.
        overflowPos_ = buf_->length;
        // The unfinished token goes in first, so that the stop is last, as Tok relies on.
        if (inToken) toks_.push_back(cur);
        toks_.push_back({buf_->length, Kind::sep, 0, kStop});
        done_ = true;
        return;
      }
      INT pos = buf_->length;
      bool atEnd = EndOf(s_);
      // The end of the stream also gets a place in the buffer, so the stop token has a position of
      // its own. PutBack must then leave that place out.
      CHAR c = atEnd ? kStop : GetChar(s_);
      buf_ = RefText::AppendChar(buf_, c);
      if (!atEnd && c == kStop) realStop_ = true;
      if (IsDigit(c) || IsLetter(c)) {
        Kind k = IsDigit(c) ? Kind::number : Kind::word;
        if (!inToken) {
          cur = {pos, k, 1, 0};
          inToken = true;
          continue;
        }
        if (cur.kind == k) {
          cur.len++;
          continue;
        }
        // A letter after a digit or a digit after a letter starts the next token.
        buf_->length--;
        Backup(s_, c);
        toks_.push_back(cur);
        return;
      }
      CHAR sep = atEnd ? kStop : SeparatorOf(c);
      if (inToken) {
        toks_.push_back(cur);
        toks_.push_back({pos, Kind::sep, 0, sep});
        if (sep == kStop) done_ = true;
        return;
      }
      // Skipped blanks stay in the buffer, so they can be put back too. Ending here adds no token,
      // and Tok then falls back to the marker at index 0.
      if (toks_.size() == 1) {
        // Before the first token: blanks are passed over, anything else ends the text.
        if (sep == ' ') continue;
        done_ = true;
        return;
      }
      Token &last = toks_.back();
      if (last.kind != Kind::sep) {
        toks_.push_back({pos, Kind::sep, 0, sep});
        if (sep == kStop) done_ = true;
        return;
      }
      // A blank gives way to the separator that follows it, so " - " is one dash and a blank after
      // the dash changes nothing. The kind of a separator may therefore still change when the next
      // token is read. On a second real separator the token turns into a stop but keeps its pos,
      // so the whole run is put back.
      if (last.ch == ' ') {
        last.ch = sep;
      } else if (sep != ' ') {
        last.ch = kStop;  // two separators in a row end the text
      }
      if (last.ch == kStop) {
        done_ = true;
        return;
      }
    }
  }

  static bool IsSep(const Token &t) { return t.kind == Kind::sep; }
  static bool IsStop(const Token &t) { return t.kind == Kind::sep && t.ch == kStop; }
  static bool IsBlankOrComma(const Token &t) { return t.kind == Kind::sep && (t.ch == ' ' || t.ch == ','); }

  // ---- failures ----
  bool Fail(INT pos) {
    // The latest failure wins. One noted by an alternative that was merely tried does no harm,
    // since Parse reads the position just when the whole parse has failed.
    failPos_ = pos;
    return false;
  }
  // The value of n digits from pos.
  bool Digits(INT pos, INT n, INT &v) {
    v = 0;
    for (INT j = 0; j < n; j++) {
      // Tested before multiplying so that v cannot overflow: 214748363 * 10 + 9 is 2147483639,
      // which still fits in an INT. The failure is put at the digit that was not taken in.
      if (v > 214748363) return Fail(pos + j);
      v = v * 10 + (Text(pos + j) - '0');
    }
    return true;
  }
  bool NumberIn(const Token &t, INT lo, INT hi, INT &v) {
    if (!Digits(t.pos, t.len, v)) return false;
    // A number out of range fails behind its last digit, so it counts as read and is not put back.
    if (v < lo || v > hi) return Fail(t.pos + t.len);
    return true;
  }
  bool WordIs(const Token &t, const char *name, bool prefix) {
    INT n = 0;
    while (name[n] != 0) n++;
    // With prefix set the text may be shorter than the name, so "sept" matches september, but it
    // may not be longer.
    if (t.len > n || (!prefix && t.len != n)) return false;
    for (INT j = 0; j < t.len; j++)
      if (Lower(Text(t.pos + j)) != name[j]) return false;
    return true;
  }
  CHAR Letter(const Token &t, INT j) { return Lower(Text(t.pos + j)); }

  bool Year(const Token &t, INT &year) {
    INT v;
    if (!Digits(t.pos, t.len, v)) return false;
    // Two-digit years fall in 1968 to 2036: 68 gives 1968 and 36 gives 2036, while 37 to 67 are
    // refused. It goes by value, not by the number of digits.
    if (v >= 68 && v <= 99) year = 1900 + v;
    else if (v >= 0 && v <= 36) year = 2000 + v;
    else if (v >= 1968 && v <= 2036) year = v;
    else return Fail(t.pos + t.len);
    return true;
  }
  // The month a word names, or -1.
  INT Month(const Token &t) {
    CHAR f = Letter(t, 0);
    // No English month name starts with i, v or x, so such a word is Roman or nothing. Roman
    // numerals must match in full, or "vi" would also match vii.
    if (f == 'i' || f == 'v' || f == 'x') {
      for (INT m = 0; m < 12; m++)
        if (WordIs(t, kRoman[m], false)) return m;
      return -1;
    }
    // Two letters would not tell june from july or march from may.
    if (t.len < 3) return -1;
    for (INT m = 0; m < 12; m++)
      if (WordIs(t, kMonths[m], true)) return m;
    return -1;
  }
  bool AmPm(const Token &t) {
    return t.kind == Kind::word && t.len == 2 && Letter(t, 1) == 'm' && (Letter(t, 0) == 'a' || Letter(t, 0) == 'p');
  }
  bool ApplyAmPm(const Token &t) {
    // The word makes sense with hours 1 to 12. The remainder handles twelve: 12 am is 0, 12 pm is
    // 12 and 3 pm is 15.
    if (u_.hour < 1 || u_.hour > 12) return Fail(t.pos);
    u_.hour = u_.hour % 12 + (Letter(t, 0) == 'p' ? 12 : 0);
    return true;
  }

  bool Date(size_t s, size_t &end);
  bool Time(size_t s, size_t &end);
  bool Zone(size_t s, size_t &end);
  bool ZoneWord(const Token &t, INT &west, bool &daylight);
  // Date stores fields as it goes, so a failed try has to restore them. The tokens stay in toks_,
  // and another rule can start again from the same index without touching the stream.
  bool TryDate(size_t s, size_t &end) {
    BasicTime::Unpacked saved = u_;
    if (Date(s, end)) return true;
    u_.year = saved.year, u_.month = saved.month, u_.day = saved.day;
    return false;
  }
  bool TryTime(size_t s, size_t &end) {
    if (Time(s, end)) return true;
    // Time may have stored an hour or a minute before it failed.
    u_.hour = u_.minute = u_.second = 0;  // a time was looked for
    return false;
  }
  void PutBack(INT from);

  STREAM s_;
  REFTEXT buf_ = nullptr;
  std::vector<Token> toks_;
  bool done_ = false;
  bool realStop_ = false;  // the text ended at a character with the code 128
  INT overflowPos_ = -1;
  INT failPos_ = 0;
  BasicTime::Unpacked u_;
};

// Reads three parts, each pair with or without a separator between them, so "5Jan90" works as well
// as "5 Jan 90". The indexes s, m and k are those of the parts.
bool Parser::Date(size_t s, size_t &end) {
  const Token t0 = Tok(s);
  if (IsSep(t0)) return Fail(t0.pos);
  size_t m = s + 1;
  if (IsSep(Tok(m))) {
    if (IsStop(Tok(m))) return Fail(Tok(m).pos);
    m++;
  }
  size_t k = m + 1;
  if (IsSep(Tok(k))) {
    if (IsStop(Tok(k))) return Fail(Tok(k).pos);
    k++;
  }
  const Token t2 = Tok(k);
  // The last part is a number in all accepted orders; a month word comes first or in the middle.
  if (t2.kind != Kind::number) return Fail(t2.pos);
  const Token t1 = Tok(m);
  if (t0.kind == Kind::word) {
    if (!Year(t2, u_.year)) return false;
    INT month = Month(t0);
    if (month < 0) return Fail(t0.pos);
    u_.month = month;
    if (t1.kind != Kind::number) return Fail(t1.pos);
    if (!NumberIn(t1, 1, kMonthDays[month], u_.day)) return false;
  } else if (t1.kind == Kind::word) {
    INT month = Month(t1);
    if (month < 0) return Fail(t1.pos);
    u_.month = month;
    INT v;
    // With the month in the middle, the first number is the day if it fits that month, and
    // otherwise the year. So "10 Jan 5" is day 10 of 2005, and "1990 Jan 5" is day 5 of 1990.
    if (Digits(t0.pos, t0.len, v) && v >= 1 && v <= kMonthDays[month]) {
      u_.day = v;
      if (!Year(t2, u_.year)) return false;
    } else {
      if (!Year(t0, u_.year)) return false;
      if (!NumberIn(t2, 1, kMonthDays[month], u_.day)) return false;
    }
  } else {
    INT year, v;
    if (Year(t2, year)) {
      u_.year = year;
      // A first number of 1 to 12 is taken as the month, so 3/4/90 is the fourth of March. In
      // 25/12/90 it cannot be one, and the day comes first.
      if (Digits(t0.pos, t0.len, v) && v >= 1 && v <= 12) {
        u_.month = v - 1;
        if (!NumberIn(t1, 1, kMonthDays[u_.month], u_.day)) return false;
      } else {
        if (!NumberIn(t1, 1, 12, v)) return false;
        u_.month = v - 1;
        if (!NumberIn(t0, 1, kMonthDays[u_.month], u_.day)) return false;
      }
    } else {
      if (!Year(t0, u_.year)) return false;
      if (!NumberIn(t1, 1, 12, v)) return false;
      u_.month = v - 1;
      if (!NumberIn(t2, 1, kMonthDays[u_.month], u_.day)) return false;
    }
  }
  end = k + 1;
  // Must wait until the year is known. The failure is placed after the date, so a 29 February that
  // does not exist counts as read.
  if (u_.month == 1 && u_.day == 29 && !Leap(u_.year)) return Fail(Tok(end).pos);
  return true;
}

bool Parser::Time(size_t s, size_t &end) {
  u_.hour = u_.minute = u_.second = 0;
  const Token t = Tok(s);
  // No text at all is accepted as midnight and uses no token, so a date can stand alone.
  if (IsStop(t)) {
    end = s;
    return true;
  }
  if (t.kind != Kind::number) return Fail(t.pos);
  // One or two digits are an hour, four add the minutes and six the seconds, as in 093015. Three
  // or five could not be split clearly.
  if (t.len != 1 && t.len != 2 && t.len != 4 && t.len != 6) return Fail(t.pos);
  size_t i = s + 1;
  INT hourDigits = t.len == 1 ? 1 : 2;
  INT v;
  if (!Digits(t.pos, hourDigits, v)) return false;
  if (v > 23) return Fail(t.pos + t.len);
  u_.hour = v;
  INT minPos, minDigits;
  if (t.len >= 4) {
    minPos = t.pos + 2;
    minDigits = t.len - 2;
  } else {
    const Token a = Tok(i);
    // An hour on its own is not a time; it needs minutes or am/pm after it.
    if (IsStop(a)) return Fail(a.pos);
    if (IsSep(a)) {
      i++;
    } else if (AmPm(a)) {
      if (!ApplyAmPm(a)) return false;
      end = i + 1;
      return true;
    } else {
      return Fail(a.pos);
    }
    const Token b = Tok(i);
    if (b.kind == Kind::number) {
      if (b.len != 2 && b.len != 4) return Fail(b.pos);
      minPos = b.pos;
      minDigits = b.len;
      i++;
    } else if (AmPm(b)) {
      if (!ApplyAmPm(b)) return false;
      end = i + 1;
      return true;
    } else {
      return Fail(b.pos);
    }
  }
  INT after = minPos + minDigits;
  if (!Digits(minPos, 2, v)) return false;
  if (v > 59) return Fail(after);
  u_.minute = v;
  if (minDigits == 4) {
    if (!Digits(minPos + 2, 2, v)) return false;
    if (v > 59) return Fail(after);
    u_.second = v;
  } else if (IsSep(Tok(i)) && Tok(i).ch == ':') {
    const Token sec = Tok(i + 1);
    if (sec.kind != Kind::number) return Fail(sec.pos);
    if (!NumberIn(sec, 0, 59, u_.second)) return false;
    i += 2;
  }
  const Token e = Tok(i);
  if (IsStop(e)) {
    end = i;
  } else if (IsSep(e)) {
    // The separator is used up just when am or pm follows it. Otherwise end stays in front of it,
    // since Zone needs to see the sign.
    const Token w = Tok(i + 1);
    if (AmPm(w)) {
      if (!ApplyAmPm(w)) return false;
      end = i + 2;
    } else {
      end = i;
    }
  } else if (AmPm(e)) {
    if (!ApplyAmPm(e)) return false;
    end = i + 1;
  } else {
    end = i;
  }
  return true;
}

// Gives minutes west of Greenwich, negative to the east. An unknown word returns false without
// noting a failure, as it may be text that follows the time.
bool Parser::ZoneWord(const Token &t, INT &west, bool &daylight) {
  if (t.len == 1) {
    CHAR c = Letter(t, 0);
    for (INT j = 0; kMilitary[j] != 0; j++)
      if (kMilitary[j] == c) {
        // The letter z is at index 12 and gives 0; a, one further on, gives 60 and y, at index 0,
        // gives -720.
        west = (j - 12) * 60;
        return true;
      }
    return false;
  }
  if (t.len == 2) {
    if (Letter(t, 0) == 'u' && Letter(t, 1) == 't') {
      west = 0;
      return true;
    }
    return false;
  }
  if (t.len != 3 || Letter(t, 2) != 't') return false;
  CHAR f = Letter(t, 0), x = Letter(t, 1);
  // Daylight time leaves the offset alone: pdt gives 480 minutes, the same as pst, and sets the
  // flag.
  if (x == 'd') daylight = true;
  if (f == 'b' && x == 's') west = -60;
  else if (f == 'g' && x != 'd') west = 0;
  else if (f == 'j') west = -540;
  else if (f == 'm' && x == 'e') west = -60;
  else if (f == 'n' && x != 'd') west = 210;
  else {
    for (INT j = 0; kZoneLetters[j] != 0; j++)
      if (kZoneLetters[j] == f) {
        west = kZoneWest[j];
        return true;
      }
    // The flag was set before the zone was known, so it is cleared for a word that turns out to be
    // none.
    daylight = false;
    return false;
  }
  return true;
}

bool Parser::Zone(size_t s, size_t &end) {
  bool daylight = false;
  bool set = false;
  // A missing zone is no error: no token is used, and the zone and dst fields keep the values they
  // had.
  end = s;
  const Token t = Tok(s);
  if (t.kind == Kind::word) {
    INT west;
    if (ZoneWord(t, west, daylight)) {
      // The zone is stored as minutes west plus 720, which keeps it from going below zero: pst is
      // 720 + 480 = 1200.
      u_.zone = 720 + west;
      set = true;
      end = s + 1;
    }
  } else if (t.kind == Kind::sep && (t.ch == ' ' || t.ch == '+' || t.ch == '-')) {
    const Token n = Tok(s + 1);
    if (n.kind == Kind::number && t.ch != ' ') {
      if (n.len > 4) return Fail(n.pos + n.len);
      INT hours, minutes = 0;
      // With one or three digits the hour has a single digit, so 530 is 5:30, the same as 0530.
      INT hourDigits = (n.len == 1 || n.len == 3) ? 1 : 2;
      if (!Digits(n.pos, hourDigits, hours)) return false;
      if (hours > 23) return Fail(n.pos + n.len);
      if (n.len >= 3) {
        if (!Digits(n.pos + hourDigits, 2, minutes)) return false;
        if (minutes > 59) return Fail(n.pos + n.len);
      }
      INT total = hours * 60 + minutes;
      // Offsets beyond twelve hours are still read and used up, but store the unspecified zone.
      // Within the limit east subtracts: +0530 is 330 minutes and gives 390.
      if (total > 720) u_.zone = BasicTime::kUnspecifiedZone;
      else u_.zone = t.ch == '-' ? 720 + total : 720 - total;
      set = true;
      end = s + 2;
    } else if (n.kind == Kind::word) {
      // A dash may join a zone name to the time, but a plus before a word is an error. After a
      // blank an unknown word is just left unread.
      if (t.ch == '+') return Fail(n.pos);
      INT west;
      if (ZoneWord(n, west, daylight)) {
        u_.zone = 720 + west;
        set = true;
        end = s + 2;
      } else if (t.ch == '-') {
        return Fail(n.pos);
      }
    }
  }
  if (set) u_.dst = daylight ? BasicTime::kDSTYes : BasicTime::kDSTNo;
  return true;
}

// Puts back every character from position from to the end, last first.  The
// end of the stream is no character; a code 128 that ended the text stays
// read unless characters before it go back too (they cannot pass it).
void Parser::PutBack(INT from) {
  INT last = INT(buf_->length) - 1;
  // Position 0 holds the marker, which did not come from the stream.
  if (from < 1) from = 1;
  if (last >= from && Text(last) == kStop && (!realStop_ || last == from)) last--;
  for (INT i = last; i >= from; i--) Backup(s_, Text(i));
}

BasicTime::Unpacked Parser::Parse() {
  size_t s = 1;
  const Token w = Tok(s);
  // A weekday is skipped without being compared with the date. Two letters are enough to tell the
  // seven names apart.
  if (w.kind == Kind::word && w.len >= 2) {
    for (const char *day : kWeekdays)
      if (WordIs(w, day, true)) {
        s++;
        if (IsBlankOrComma(Tok(s))) s++;
        break;
      }
  }
  bool ok = true;
  size_t end;
  if (TryDate(s, end)) {
    s = end;
    size_t t = s + (IsBlankOrComma(Tok(s)) ? 1 : 0);
    // A time after the date is optional: if none is found, s stays behind the date and the rest is
    // put back.
    if (TryTime(t, end)) {
      s = end;
      ok = Zone(s, end);
      s = end;
    }
  } else {
    // With no date in front a time is required, so its failure is final and its position is the
    // one reported. A date may still follow the time and zone.
    ok = Time(s, end);
    if (ok) {
      s = end;
      ok = Zone(s, end);
      s = end;
    }
    if (ok) {
      size_t t = s + (IsBlankOrComma(Tok(s)) ? 1 : 0);
      if (TryDate(t, end)) s = end;
    }
  }
  // Text that filled the buffer is refused even if the tokens read so far made a valid time.
  if (ok && overflowPos_ >= 0) {
    ok = false;
    failPos_ = overflowPos_;
  }
  // Must come before the raise, so that a handler finds the stream at the place of the error. On
  // success the separator in front of the first unused token goes back too.
  PutBack(ok ? Tok(s).pos : failPos_);
  if (!ok) RaiseError(SyntaxError, s_);
  return u_;
}

}  // namespace

BasicTime::Unpacked GetUnpackedTime(STREAM stream) {
  Parser p(stream);
  return p.Parse();
}

}  // namespace IO

void ZM_run_IODateAndTimeImpl() {}
