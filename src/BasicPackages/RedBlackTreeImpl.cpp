// Top-down red-black trees with one sentinel z for every empty subtree.
// z's children are a red leaf marker, so that on insertion the colour-flip
// test fires exactly where the new node is attached; while deleting, the
// marker is black so that z's children look black.
#include "RedBlackTree.h"
#include "ZMDeclare.h"

namespace RedBlackTree {

// State of one table's current contents. z and redLeaf belong to this table alone, since their
// links are compared by address and redLeaf changes colour during deletion.
struct Rep {
  INT count;
  GetKey getKey;
  Compare compare;
  Node redLeaf;
  Node z;
  static constexpr const char *kTypeString = "RedBlackTree.Rep";
};

namespace {

Node NewNode() { return ZM::New<NodeRec>(); }

// Builds a new sentinel pair and header and then installs them. Earlier nodes are not touched; the
// table just stops referring to them.
void Fresh(Table t, GetKey getKey, Compare compare) {
  Rep *rep = ZM::New<Rep>();
  rep->getKey = getKey;
  rep->compare = compare;
  rep->redLeaf = NewNode();
  rep->redLeaf->color = kRed;
  rep->z = NewNode();
  rep->z->color = kBlack;
  rep->z->left = rep->z->right = rep->redLeaf;
  Node h = NewNode();
  h->color = kBlack;
  h->left = nullptr;
  h->right = rep->z;
  t->rep = rep;
  t->header = h;
}

// Enters the table's monitor after checking its header.
class Entered {
 public:
  // The check runs under the monitor, since DestroyTable replaces rep and header while holding it.
  // On a bad header the monitor is released before the raise.
  explicit Entered(Table t) : guard_(t->lock) {
    if (t->header == nullptr || t->header->left != nullptr || t->rep == nullptr) {
      guard_.Release();
      ZM::Raise(BadTable);
    }
    rep = t->rep;
    z = rep->z;
    header = t->header;
  }
  void Release() { guard_.Release(); }
  Rep *rep;
  Node z, header;

 private:
  ZM::MonitorGuard guard_;
};

// Rejects a result outside the three orders, which the descents would otherwise take for "greater"
// or "not less".
Comparison Cmp(const Rep *rep, Key k, UserData d) {
  Comparison c = rep->compare(k, d);
  if (c != Comparison::less && c != Comparison::equal && c != Comparison::greater)
    ZM_RaiseUnnamedError();
  return c;
}

bool IsRed(Node n) { return n != nullptr && n->color == kRed; }

// The single or double rotation that brings x's branch up over g; answers
// the subtree's new top, which takes g's place under gg.
Node Balance(Node gg, Node g, Node p, Node x) {
  // Both sides are read before any link changes. Inserting 1, 2, 3 brings g = 1, p = 2 and x = 3
  // here: 2 moves up, 1 becomes its left child, and after the colour swap 2 is black and 1 red.
  const bool pLeft = g->left == p;
  const bool gRight = gg->right == g;
  Node t;
  if (pLeft && p->right == x) {
    p->right = x->left;
    x->left = p;
    t = x;
  } else if (!pLeft && p->left == x) {
    p->left = x->right;
    x->right = p;
    t = x;
  } else {
    t = p;
  }
  if (pLeft) {
    g->left = t->right;
    t->right = g;
  } else {
    g->right = t->left;
    t->left = g;
  }
  if (gRight)
    gg->right = t;
  else
    gg->left = t;
  INT c = g->color;
  g->color = t->color;
  t->color = c;
  return t;
}

// Returns false on a duplicate key.
bool InsertLocked(Entered &e, Node n, Key k) {
  // One descent that splits nodes with two red children on the way, so no second pass upward is
  // needed. x is the current node, with p, g and gg its parent, grandparent and great-grandparent.
  Rep *rep = e.rep;
  Node z = e.z;
  Node x = e.header->right, p = e.header, g = nullptr, gg = nullptr;
  // In an empty table no comparison is made, and "greater" puts the first node at the header's
  // right, where the root belongs.
  Comparison c = Comparison::greater;
  bool done = false, duplicate = false;
  for (;;) {
    // True for a black node with two red children and also for z, whose children are both redLeaf.
    // For z the new node takes its place, and the recolouring below then makes that node red.
    if (IsRed(x->left) && IsRed(x->right)) {
      if (x == z) {
        n->left = z;
        n->right = z;
        if (c == Comparison::less)
          p->left = n;
        else
          p->right = n;
        rep->count++;
        x = n;
        done = true;
      }
      x->left->color = kBlack;
      x->right->color = kBlack;
      x->color = kRed;
      // x has just turned red, so a red parent breaks the rule against two reds in a row; rotating
      // about g repairs it at once.
      if (IsRed(p)) {
        x = Balance(gg, g, p, x);
        g = x;
      }
    }
    if (done) break;
    gg = g;
    g = p;
    // After a rotation x is the subtree's new top, so the key is compared there again before going
    // down.
    c = Cmp(rep, k, x->data);
    p = x;
    if (c == Comparison::equal) {
      // Colour flips and rotations already made stay in place; they keep the order and the black
      // heights, so the tree remains valid without the new node.
      duplicate = true;
      break;
    }
    x = c == Comparison::less ? x->left : x->right;
  }
  // A flip at the root turns it red. Blackening it adds one to every path alike.
  e.header->right->color = kBlack;
  return !duplicate;
}

// Rotates q's child on side !dir up in q's place; answers that child.
Node Single(Node q, int dir) {
  // With dir 1 the left child rises and q becomes its right child; dir 0 is the mirror image. The
  // riser ends black and q red.
  Node save = dir ? q->left : q->right;
  if (dir) {
    q->left = save->right;
    save->right = q;
  } else {
    q->right = save->left;
    save->left = q;
  }
  q->color = kRed;
  save->color = kBlack;
  return save;
}

// First turns the inner grandchild up to be q's child, then rotates it into q's place.
Node Double(Node q, int dir) {
  if (dir)
    q->left = Single(q->left, 0);
  else
    q->right = Single(q->right, 1);
  return Single(q, dir);
}

// Direction 0 is left and 1 is right, so !dir names the sibling side. The result is a reference
// and can be assigned.
Node &Link(Node n, int dir) { return dir ? n->right : n->left; }

Node DeleteLocked(Entered &e, Key k) {
  Rep *rep = e.rep;
  Node z = e.z, header = e.header;
  if (header->right == z) return nullptr;
  rep->redLeaf->color = kBlack;
  // A single top-down pass that keeps the current node red (or one of its
  // children), so that the last node on the path can be unlinked.  On
  // equality the descent goes on to the right, toward the successor.
  Node q = header, p = nullptr, g = nullptr, found = nullptr;
  int dir = 1;
  while (Link(q, dir) != z && Link(q, dir) != nullptr) {
    int last = dir;
    // last is the side on which q hangs below p; dir becomes the side to take next.
    g = p;
    p = q;
    q = Link(q, dir);
    Comparison c = Cmp(rep, k, q->data);
    // The node is only remembered. The descent continues to its successor, which is easier to
    // unlink because one of its children is empty.
    if (c == Comparison::equal) found = q;
    dir = c == Comparison::less ? 0 : 1;
    // Work is needed only when both q and the next node are black; otherwise a red node is already
    // at hand for the next step.
    if (!IsRed(q) && !IsRed(Link(q, dir))) {
      // The child on the other side is red: rotating it above q turns q red, and p moves to that
      // child, now q's parent.
      if (IsRed(Link(q, !dir))) {
        Node t = Single(q, dir);
        Link(p, last) = t;
        p = t;
      } else {
        Node s = Link(p, !last);
        // The header's left link is nullptr, so at the root there is no sibling and nothing is
        // recoloured.
        if (s != z && s != nullptr) {
          // Neither q nor its sibling has a red child to lend, so p passes its red down to both of
          // them.
          if (!IsRed(s->left) && !IsRed(s->right)) {
            p->color = kBlack;
            s->color = kRed;
            q->color = kRed;
          } else {
            int dir2 = g->right == p ? 1 : 0;
            // The sibling has a red child. If it is the one nearer to q, a double rotation is
            // needed to bring it up; otherwise a single one is enough. Either way q can turn red
            // without changing black heights.
            Node t = IsRed(Link(s, last)) ? Double(p, last) : Single(p, last);
            Link(g, dir2) = t;
            q->color = kRed;
            t->color = kRed;
            t->left->color = kBlack;
            t->right->color = kBlack;
          }
        }
      }
    }
  }
  if (found != nullptr) {
    // q is the last real node on the path: found or its successor.
    Node child = q->left != z ? q->left : q->right;
    // This must come before found's links are copied: when found is q's parent, its right link is
    // changed here, and q would otherwise end up pointing to itself.
    Link(p, p->right == q ? 1 : 0) = child;
    if (q != found) {
      // Rotations may have given found another parent, so it is searched for again from the root.
      // q then takes over found's position and colour. Nodes are relinked rather than their data
      // swapped, so the caller receives the very node that held the datum.
      Node fp = header, n = header->right;
      while (n != found) {
        fp = n;
        n = Cmp(rep, k, n->data) == Comparison::less ? n->left : n->right;
      }
      Link(fp, fp->right == found ? 1 : 0) = q;
      q->left = found->left;
      q->right = found->right;
      q->color = found->color;
    }
    rep->count--;
  }
  header->right->color = kBlack;
  z->color = kBlack;
  // Insertion depends on this marker being red; with a black one it would not stop at z.
  rep->redLeaf->color = kRed;
  return found;
}

Node FindNode(const Entered &e, Key k) {
  Node x = e.header->right;
  while (x != e.z) {
    Comparison c = Cmp(e.rep, k, x->data);
    if (c == Comparison::equal) return x;
    x = c == Comparison::less ? x->left : x->right;
  }
  return nullptr;
}

// In order; TRUE when proc asked to stop.
bool WalkIncreasing(Node n, Node z, EachNode proc) {
  // Recursion is used only for the left subtree, and the right one continues the loop, so the
  // depth stays within the height of the tree.
  while (n != z) {
    if (WalkIncreasing(n->left, z, proc)) return true;
    if (proc(n->data)) return true;
    n = n->right;
  }
  return false;
}

bool WalkDecreasing(Node n, Node z, EachNode proc) {
  while (n != z) {
    if (WalkDecreasing(n->right, z, proc)) return true;
    if (proc(n->data)) return true;
    n = n->left;
  }
  return false;
}

// Carried through the in-order walk, so that each datum is compared with the key of the one before
// it.
struct CheckState {
  Rep *rep;
  Node z;
  bool first;
  Key prevKey;
};

// Black height of the subtree; raises BadTable at the first fault.
INT CheckSubtree(CheckState &st, Node n) {
  if (n == st.z) return 0;
  if (n == nullptr) ZM::Raise(BadTable);
  if (n->color == kRed && (IsRed(n->left) && n->left != st.z)) ZM::Raise(BadTable);
  if (n->color == kRed && (IsRed(n->right) && n->right != st.z)) ZM::Raise(BadTable);
  INT hl = CheckSubtree(st, n->left);
  Comparison c = st.rep->compare(st.prevKey, n->data);
  // The walk starts with the smallest datum's own key, so the first comparison must give equal and
  // later ones less. For 1, 2, 3 the comparisons are 1 with 1, 1 with 2, and 2 with 3.
  if (c != (st.first ? Comparison::equal : Comparison::less)) ZM::Raise(BadTable);
  st.first = false;
  st.prevKey = st.rep->getKey(n->data);
  INT hr = CheckSubtree(st, n->right);
  if (hl != hr) ZM::Raise(BadTable);
  return hl + (n->color == kBlack ? 1 : 0);
}

}  // namespace

Table Create(GetKey getKey, Compare compare) {
  Table t = ZM::New<TableRec>();
  Fresh(t, getKey, compare);
  return t;
}

void DestroyTable(Table table) {
  Entered e(table);
  Fresh(table, e.rep->getKey, e.rep->compare);
}

// A NIL table counts as empty.
INT Size(Table table) {
  if (table == nullptr) return 0;
  Entered e(table);
  return e.rep->count;
}

void Insert(Table table, UserData data, Key key) {
  Node n = NewNode();
  n->data = data;
  InsertNode(table, n, key);
}

// The caller's node becomes part of the tree itself, so it must not already be in a table. On a
// duplicate its links stay nullptr, and the monitor is released before the raise.
void InsertNode(Table table, Node node, Key key) {
  Entered e(table);
  node->color = kBlack;
  node->left = node->right = nullptr;
  if (!InsertLocked(e, node, key)) {
    e.Release();
    ZM::Raise(DuplicateKey);
  }
}

Node Delete(Table table, Key key) {
  Entered e(table);
  return DeleteLocked(e, key);
}

Node LookupNode(Table table, Key key) {
  Entered e(table);
  return FindNode(e, key);
}

UserData Lookup(Table table, Key key) {
  Entered e(table);
  Node n = FindNode(e, key);
  return n == nullptr ? nullptr : n->data;
}

UserData LookupNextLarger(Table table, Key key) {
  Entered e(table);
  UserData best = nullptr;
  for (Node x = e.header->right; x != e.z;) {
    // An equal datum sends the search right, so the answer is strictly larger: with 1, 3, 5 and
    // key 3 it is 5. The key itself need not be present.
    if (Cmp(e.rep, key, x->data) == Comparison::less) {
      best = x->data;
      x = x->left;
    } else {
      x = x->right;
    }
  }
  return best;
}

UserData LookupNextSmaller(Table table, Key key) {
  Entered e(table);
  UserData best = nullptr;
  for (Node x = e.header->right; x != e.z;) {
    // The mirror image: equality goes left, and best holds the largest datum below the key so far.
    if (Cmp(e.rep, key, x->data) == Comparison::greater) {
      best = x->data;
      x = x->right;
    } else {
      x = x->left;
    }
  }
  return best;
}

UserData LookupSmallest(Table table) {
  Entered e(table);
  Node x = e.header->right;
  if (x == e.z) return nullptr;
  while (x->left != e.z) x = x->left;
  return x->data;
}

UserData LookupLargest(Table table) {
  Entered e(table);
  Node x = e.header->right;
  if (x == e.z) return nullptr;
  while (x->right != e.z) x = x->right;
  return x->data;
}

Lookup3Result Lookup3(Table table, Key key) {
  Entered e(table);
  Node z = e.z;
  UserData leftCand = nullptr, rightCand = nullptr;
  for (Node x = e.header->right; x != z;) {
    Comparison c = Cmp(e.rep, key, x->data);
    if (c == Comparison::equal) {
      // The candidates from the path are the neighbours only when found has no subtree on that
      // side. Otherwise the rightmost node of the left subtree, or the leftmost of the right one,
      // lies closer to the key.
      Lookup3Result r{leftCand, x->data, rightCand};
      if (x->left != z) {
        Node m = x->left;
        while (m->right != z) m = m->right;
        r.leftData = m->data;
      }
      if (x->right != z) {
        Node m = x->right;
        while (m->left != z) m = m->left;
        r.rightData = m->data;
      }
      return r;
    }
    if (c == Comparison::less) {
      rightCand = x->data;
      x = x->left;
    } else {
      leftCand = x->data;
      x = x->right;
    }
  }
  // No datum equals the key, so the last turns right and left give the data on either side of it,
  // NIL where there is none.
  return {leftCand, nullptr, rightCand};
}

void EnumerateIncreasing(Table table, EachNode proc) {
  Entered e(table);
  WalkIncreasing(e.header->right, e.z, proc);
}

void EnumerateDecreasing(Table table, EachNode proc) {
  Entered e(table);
  WalkDecreasing(e.header->right, e.z, proc);
}

void CheckTable(Table table) {
  Entered e(table);
  Node z = e.z;
  if (z->left != e.rep->redLeaf || z->right != e.rep->redLeaf) ZM::Raise(BadTable);
  Node root = e.header->right;
  if (root == z) return;
  if (root->color != kBlack) ZM::Raise(BadTable);
  Node m = root;
  while (m->left != z) m = m->left;
  // The leftmost datum supplies the starting key that CheckSubtree expects to meet first.
  CheckState st{e.rep, z, true, e.rep->getKey(m->data)};
  CheckSubtree(st, root);
}

}  // namespace RedBlackTree

void ZM_install_RedBlackTreeImpl() { ZM::DeclareProgram("RedBlackTreeImpl", {"RedBlackTree"}); }
void ZM_run_RedBlackTreeImpl() {}
