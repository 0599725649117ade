// Building, flattening and printing the decoding trees.

#include "G4DecodingTrees.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "CCITTFaxTables.h"
#include "Morva.h"
#include "ZMMonitor.h"

namespace G4DecodingTrees {

Counters gCounters;

namespace {

// Optimize widens a table while the nodes reached, times this number, still cover its entries, so
// a larger value gives wider tables and fewer steps per code at the price of memory.
constexpr INT kDensity = 16;

// Held while the trees are built, so that two first callers can't both build them; once gRoots is
// set, GetRoots returns without taking it.
ZM::MonitorLock gLock;
Roots *gRoots = nullptr;  // in scanned static storage

// Indexed by State, so the order must follow the enumerators.
const char *const kStateNames[kStateCount] = {
    "white", "black", "hwhite", "hblack", "hhwhite", "hhblack", "unc",   "uncb1", "uncb2", "uncb3",
    "uncb4", "uncb5", "uncw1",  "uncw2",  "uncw3",   "uncw4",   "uncw5", "eoi",   "??"};
const char *const kActionNames[7] = {"null", "utest", "emit", "scan", "pass", "one", "zeros"};

Table *NewTable(INT width) {
  Table *t = ZM::New<Table>();
  t->kind = 0;
  t->width = width;
  t->count = 1 << width;
  // Add takes a null node in a fresh table to be a free slot, so the entries have to start out
  // zeroed.
  t->entries = static_cast<Entry *>(ZM_NewObject(sizeof(Entry) * t->count, ZM::TypeOf<Entry>()));
  return t;
}

Leaf *NewLeaf(INT next, INT action, INT value) {
  Leaf *l = ZM::New<Leaf>();
  l->kind = 1;
  l->nextState = next;
  l->action = action;
  l->value = value;
  return l;
}

// code: '0'/'1' characters.
void Add(Roots *r, INT state, const std::string &code, INT next, INT action, INT value) {
  Leaf *leaf = NewLeaf(next, action, value);
  // An empty code makes the leaf itself the root: such a state takes its action without consuming
  // a bit.
  if (code.empty()) {
    r->root[state] = leaf;
    return;
  }
  Node *n = r->root[state];
  for (size_t i = 0; i < code.size(); i++) {
    // A leaf on the way means that a shorter code is a prefix of this one, so the set could not be
    // decoded without ambiguity.
    if (n->kind != 0) ZM::Raise(RuntimeError::NarrowFault);
    Table *t = static_cast<Table *>(n);
    Entry &e = t->entries[code[i] - '0'];
    if (i + 1 == code.size()) {
      // The slot is taken either by the same code or by the table of longer codes that begin with
      // this one.
      if (e.node != nullptr) ZM::Raise(RuntimeError::NarrowFault);
      e = Entry{0, leaf};
      return;
    }
    if (e.node == nullptr) e = Entry{0, NewTable(1)};
    n = e.node;
  }
}

// Keeps leading zeros, which are part of a code: Bits(5, 4) gives "0101".
std::string Bits(uint32_t code, uint32_t len) {
  std::string s;
  for (uint32_t i = len; i-- > 0;) s += ((code >> i) & 1) ? '1' : '0';
  return s;
}

void AddTable(Roots *r) {
  using CCITTFaxTables::GetCodeTab;
  // The offsets pair with the codes by index, so "011" scans with 1 and "010" with -1. Each of
  // these codes also switches the colour state.
  static const INT kVd[7] = {0, 1, 2, 3, -1, -2, -3};
  static const char *const kVc[7] = {"1", "011", "000011", "0000011", "010", "000010", "0000010"};
  for (int i = 0; i < 7; i++) {
    Add(r, kWhite, kVc[i], kBlack, kScan, kVd[i]);
    Add(r, kBlack, kVc[i], kWhite, kScan, kVd[i]);
  }
  // Horizontal mode takes two runs and then returns to the colour it began with: kWhite, kHWhite,
  // kHHBlack, kWhite, or kBlack, kHBlack, kHHWhite, kBlack.
  Add(r, kWhite, "001", kHWhite, kNull, 0);
  Add(r, kBlack, "001", kHBlack, kNull, 0);
  Add(r, kWhite, "0001", kWhite, kPass, 0);
  Add(r, kWhite, "000000", kUnc, kUtest, 0);
  Add(r, kBlack, "0001", kBlack, kPass, 0);
  Add(r, kBlack, "000000", kUnc, kUtest, 0);
  const uint16_t *wt = GetCodeTab(0, 0), *bt = GetCodeTab(1, 0);
  const uint16_t *wm = GetCodeTab(0, 1), *bm = GetCodeTab(1, 1);
  for (INT j = 0; j < 64; j++) {
    // A table word holds the code above its low four bits and the length in them: 0x358 unpacks to
    // code 0x35 of length 8, "00110101".
    std::string c = Bits(wt[j] >> 4, wt[j] & 0xF);
    Add(r, kHWhite, c, kHHBlack, kEmit, j);
    Add(r, kHHWhite, c, kBlack, kEmit, j);
  }
  for (INT j = 0; j < 64; j++) {
    std::string c = Bits(bt[j] >> 4, bt[j] & 0xF);
    Add(r, kHHBlack, c, kWhite, kEmit, j);
    Add(r, kHBlack, c, kHHWhite, kEmit, j);
  }
  // Make-up codes leave the state as it is, so more codes of the same run can follow; only a
  // terminating code moves on. A run of 200 is 192 (j = 3) and then the terminating code for 8.
  for (INT j = 1; j <= 27; j++) {
    std::string c = Bits(wm[j] >> 4, wm[j] & 0xF);
    Add(r, kHWhite, c, kHWhite, kNull, 64 * j);
    Add(r, kHHWhite, c, kHHWhite, kNull, 64 * j);
  }
  for (INT j = 1; j <= 27; j++) {
    std::string c = Bits(bm[j] >> 4, bm[j] & 0xF);
    Add(r, kHBlack, c, kHBlack, kNull, 64 * j);
    Add(r, kHHBlack, c, kHHBlack, kNull, 64 * j);
  }
  // The long make-up codes, 1792 to 2560, are the same for both colours, so the white table serves
  // all four run states.
  for (INT j = 28; j <= 40; j++) {
    std::string c = Bits(wm[j] >> 4, wm[j] & 0xF);
    for (INT s : {kHWhite, kHHWhite, kHBlack, kHHBlack}) Add(r, s, c, s, kNull, 64 * j);
  }
  Add(r, kUnc, "1", kUnc, kOne, 1);
  Add(r, kUnc, "01", kUnc, kOne, 2);
  Add(r, kUnc, "001", kUnc, kOne, 3);
  Add(r, kUnc, "0001", kUnc, kOne, 4);
  Add(r, kUnc, "00001", kUnc, kOne, 5);
  Add(r, kUnc, "000001", kUnc, kZeros, 5);
  // The tag bit is used directly as the next state, which relies on kWhite being 0 and kBlack 1.
  // With n = 2 and tag 1 the code is eight zeros, "1" and "1": two zeros, then on to kBlack.
  for (INT t = 0; t < 2; t++) {
    std::string tag(1, static_cast<char>('0' + t));
    Add(r, kUnc, "0000001" + tag, t, kZeros, 0);
    for (INT n = 1; n <= 4; n++) Add(r, kUnc, std::string(n + 6, '0') + "1" + tag, t, kZeros, n);
  }
  for (INT n = 1; n <= 5; n++) {
    Add(r, kUncB1 + n - 1, "", kUnc, kOne, n);
    Add(r, kUncW1 + n - 1, "", kUnc, kZeros, n);
  }
}

// The node reached from n by the n-bit path bits (first bit most significant)
// through width-1 tables; *depth is how many bits it took (less than nBits when
// a leaf or NIL came first).
Node *Walk(Node *n, uint32_t bits, INT nBits, INT *depth) {
  INT d = 0;
  while (d < nBits && n != nullptr && n->kind == 0) {
    Table *t = static_cast<Table *>(n);
    n = t->entries[(bits >> (nBits - 1 - d)) & 1].node;
    d++;
  }
  *depth = d;
  return n;
}

// Distinct nodes reached by n bits.
INT Reached(Node *node, INT n) {
  // NIL adds nothing and a leaf counts once however early it comes, so the sum measures how well a
  // table of n bits would be filled.
  if (node == nullptr) return 0;
  if (node->kind != 0 || n == 0) return 1;
  Table *t = static_cast<Table *>(node);
  return Reached(t->entries[0].node, n - 1) + Reached(t->entries[1].node, n - 1);
}

Node *Optimize(Node *node) {
  if (node == nullptr || node->kind != 0) return node;
  // Ends because the count stops growing while the table size doubles. With four leaves and no
  // deeper nodes, 4 * 16 = 64 allows 64 entries, so d stops at 6. A tree without codes stays at
  // one bit.
  INT d = 1;
  while (Reached(node, d + 1) * kDensity >= (1 << (d + 1))) d++;
  Table *t = NewTable(d);
  for (INT i = 0; i < t->count;) {
    INT depth;
    Node *n = Walk(node, static_cast<uint32_t>(i), d, &depth);
    if (n == nullptr) {
      t->entries[i++] = Entry{0, nullptr};
      continue;
    }
    // A short code fills every entry that begins with it. With d = 4, the leaf of "1" is met at i
    // = 8 with depth 1, so r = 3 and entries 8 to 15 each hand back three bits.
    if (n->kind != 0 && depth < d) {
      INT r = d - depth;
      for (INT k = 0; k < (1 << r); k++) t->entries[i + k] = Entry{r, n};
      i += 1 << r;
      continue;
    }
    // All d bits are used here; a table left at this depth becomes a nested lookup, while a leaf
    // comes back unchanged.
    t->entries[i++] = Entry{0, Optimize(n)};
  }
  return t;
}

// NIL met early covers all paths below it: Walk answers NIL for each, as wanted.

Roots *Build() {
  Roots *r = ZM::New<Roots>();
  // Add needs a table to descend from. kEoi and kNone get no codes, so any bits looked up there
  // find NIL.
  for (INT s = 0; s < kStateCount; s++) r->root[s] = NewTable(1);
  AddTable(r);
  for (INT s = 0; s < kStateCount; s++) r->root[s] = Optimize(r->root[s]);
  return r;
}

// fmt must hold exactly one %ld; text beyond 63 characters is cut off.
void Put(CCITTFax::ByteSink *out, const char *fmt, long v) {
  char text[64];
  std::snprintf(text, sizeof text, fmt, v);
  out->PutText(text);
}

void Newline(CCITTFax::ByteSink *out, INT level) {
  out->PutText("\n");
  for (INT i = 0; i < level; i++) out->PutText("  ");
}

void PrintTree(CCITTFax::ByteSink *out, Node *n, INT level) {
  if (n == nullptr) {
    out->PutText("(NIL)");
    return;
  }
  if (n->kind != 0) {
    Leaf *l = static_cast<Leaf *>(n);
    if (l->hits != 0) Put(out, "[%ld] ", l->hits);
    l->hits = 0;
    out->PutText("(");
    out->PutText(ActionName(l->action));
    Put(out, " %ld ", l->value);
    out->PutText(StateName(l->nextState));
    out->PutText(")");
    return;
  }
  Table *t = static_cast<Table *>(n);
  Newline(out, level);
  if (t->hits != 0) Put(out, "[%ld] ", t->hits);
  t->hits = 0;
  Put(out, "(case (peek %ld)", t->width);
  for (INT i = 0; i < t->count;) {
    INT j = i;
    // Joins the entries that a short code was spread over. The leaf of "1" in a table of width 4
    // prints as #b1000..#b1111 with accept 1, the width less the unconsumed bits.
    while (j + 1 < t->count && t->entries[j + 1].unconsumed == t->entries[i].unconsumed &&
           t->entries[j + 1].node == t->entries[i].node)
      j++;
    Newline(out, level + 1);
    out->PutText("((#b");
    out->PutText(Bits(static_cast<uint32_t>(i), static_cast<uint32_t>(t->width)).c_str());
    if (j > i) {
      out->PutText("..#b");
      out->PutText(Bits(static_cast<uint32_t>(j), static_cast<uint32_t>(t->width)).c_str());
    }
    out->PutText(") ");
    const Entry &e = t->entries[i];
    if (e.node == nullptr) {
      out->PutText("NIL");
    } else {
      Put(out, "(accept %ld) ", t->width - e.unconsumed);
      PrintTree(out, e.node, level + 2);
    }
    out->PutText(")");
    i = j + 1;
  }
  out->PutText(")");
}

}  // namespace

const char *StateName(INT state) {
  return state >= 0 && state < kStateCount ? kStateNames[state] : "??";
}

const char *ActionName(INT action) { return action >= 0 && action < 7 ? kActionNames[action] : "??"; }

Roots *GetRoots() {
  // The acquire load pairs with the release store below, so a thread that sees the pointer also
  // sees the finished tables behind it.
  Roots *r = __atomic_load_n(&gRoots, __ATOMIC_ACQUIRE);
  if (r != nullptr) return r;
  ZM::MonitorGuard g(gLock);
  // Tested again under the lock, since another thread may have built the trees during the wait.
  // The store follows a completed Build, so if Build raises, gRoots stays null and a later call
  // tries again.
  if (gRoots == nullptr) __atomic_store_n(&gRoots, Build(), __ATOMIC_RELEASE);
  return gRoots;
}

void DumpRoots(CCITTFax::ByteSink *out, BOOL reset) {
  if (out == nullptr) return;
  // Builds the trees if no decoder has needed them yet, so a dump works at any time.
  Roots *r = GetRoots();
  Counters &c = gCounters;
  if (c.makePureCalls != 0) Put(out, "makePureCalls: %ld\n", c.makePureCalls);
  if (c.advanceCalls != 0 || c.resetCalls != 0 || c.orBltCalls != 0 || c.moveLineCalls != 0) {
    Put(out, "advanceCalls: %ld\n", c.advanceCalls);
    Put(out, "resetCalls: %ld\n", c.resetCalls);
    Put(out, "orBltCalls: %ld\n", c.orBltCalls);
    Put(out, "moveLineCalls: %ld\n", c.moveLineCalls);
    if (reset) c.advanceCalls = c.resetCalls = c.orBltCalls = c.moveLineCalls = 0;
  }
  out->PutText("\n(case state");
  for (INT s = 0; s < kStateCount; s++) {
    if (r->root[s] == nullptr) continue;
    out->PutText("\n    ((");
    out->PutText(StateName(s));
    out->PutText(") ");
    PrintTree(out, r->root[s], 2);
    out->PutText(")");
  }
  out->PutText(")\n");
}

}  // namespace G4DecodingTrees
