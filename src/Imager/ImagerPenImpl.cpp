// Pens: the lattice construction of a digitised half ellipse, its
// completion by symmetry, the transformed-circle pens and the pen cache.

#include "ImagerPen.h"

#include <algorithm>
#include <cmath>

#include "RealFns.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace ImagerPen {
namespace {

// One vertex of the half polygon being built: position (half device units),
// the normal components u, v of the edges at the node, the support value c of
// the edge that leaves it and the lattice length of the edge that arrives.
struct Node {
  REAL x, y, u, v;
  INT c, len;
  Node *next;
  static constexpr const char *kTypeString = "ImagerPen.Node";
};

// Minus 2 to the 20th. It fills slots at the open ends of the general half polygon, where there is
// no edge to describe: the length of an edge into the first node and the support value of one out
// of the last.
constexpr INT H = -1048576;
// Caps both the free list and the nodes inserted for one pen; on reaching it, refinement stops.
constexpr INT kNodeLimit = 1000;
constexpr int kCacheSize = 5;

ZM::MonitorLock lock;  // guards the cache and the node free list
Node *freeNodes;
INT freeCount;
Pen cache[kCacheSize];  // most recently used first
int cacheCount;
Pen nullPen;
// These wide limits hold only while Start makes the null pen, which needs axes of 0.
REAL minAxis = 0, maxAxis = 1e30f;
bool caching = false;

Node *NewNode(REAL x, REAL y, REAL u, REAL v, INT c, INT len) {
  Node *n = nullptr;
  {
    ZM::MonitorGuard g(lock);
    if (freeNodes != nullptr) {
      n = freeNodes;
      freeNodes = n->next;
      freeCount--;
    }
  }
  // Allocation happens outside the lock. The assignment below overwrites the whole node, so a
  // recycled one keeps no old link.
  if (n == nullptr) n = ZM::New<Node>();
  *n = Node{x, y, u, v, c, len, nullptr};
  return n;
}

// Follows next to the end, so a caller freeing a single node must clear its next first or the rest
// of the polygon goes with it.
void FreeNodes(Node *list) {
  ZM::MonitorGuard g(lock);
  while (list != nullptr) {
    Node *n = list->next;
    if (freeCount < kNodeLimit) {
      list->next = freeNodes;
      freeNodes = list;
      freeCount++;
    } else {
      list->next = nullptr;
    }
    list = n;
  }
}

inline REAL RoundR(REAL x) { return std::floor(x + 0.5f); }
// Halves round upward: 2.5 gives 3 and -2.5 gives -2.
inline INT RoundI(REAL x) { return static_cast<INT>(std::floor(x + 0.5f)); }

// Axes are clamped to the limits; a NaN counts as below the minimum.
REAL Nice(REAL a) {
  if (!(a >= minAxis)) return minAxis;
  if (a > maxAxis) return maxAxis;
  return a;
}

// The half polygon: a list whose last point is the negation of the first.
Node *MakeHalfEllipse(REAL a, REAL b, REAL theta) {
  // A full axis in device units is the same number as a semi-axis in half units, so a and b serve
  // directly as radii here.
  const REAL ct = RealFns::CosDeg(theta), st = RealFns::SinDeg(theta);
  // When the major axis is at least 500 times the minor, the starting outline is returned without
  // cutting its corners.
  const bool thin = std::fabs(2 * a) >= std::fabs(1000 * b);
  // A circle or an axis-aligned ellipse mirrors in the x axis, so only the quarter below that axis
  // is built and the rest reflected.
  const bool symmetric = !thin && (a == b || st == 0.0f || ct == 0.0f);
  INT alpha, beta, gamma;
  if (st == 0.0f || a == b) {
    alpha = 0;
    beta = RoundI(b);
    gamma = RoundI(a);
  } else if (ct != 0.0f) {
    // l and m are half the height and half the width of the tilted ellipse, and alpha is the x of
    // its highest point. Axes 10 and 4 at 45 degrees give l = m = 7.62, so beta and gamma are 8
    // and alpha is 6.
    const REAL l = RealFns::SqRt((a * st) * (a * st) + (b * ct) * (b * ct));
    const REAL m = RealFns::SqRt((a * ct) * (a * ct) + (b * st) * (b * st));
    alpha = RoundI(a * (a * st / l) * ct - b * (b * ct / l) * st);
    beta = RoundI(l);
    gamma = RoundI(m);
  } else {
    alpha = 0;
    beta = RoundI(a);
    gamma = RoundI(b);
  }
  if (beta == 0) beta = 1;
  if (gamma == 0) gamma = 1;
  // Keeping alpha strictly inside gamma leaves the bottom and top edges, alpha + gamma and gamma -
  // alpha long, at least one unit each.
  if (std::abs(alpha) >= gamma) alpha = alpha > 0 ? gamma - 1 : 1 - gamma;
  const REAL A = REAL(alpha), B = REAL(beta), G = REAL(gamma), HR = REAL(H);
  Node *P = NewNode(-A, -B, 0, HR, beta, H);
  Node *Q = NewNode(G, -B, 1, -1, gamma, alpha + gamma);
  P->next = Q;
  if (symmetric) {
    Q->next = NewNode(G, 0, 0, 0, beta, beta);
  } else {
    Node *R = NewNode(G, B, 0, 0, beta, 2 * beta);
    Q->next = R;
    R->next = NewNode(A, B, HR, 1, H, gamma - alpha);
  }
  if (thin) return P;

  Node *p = P, *q = Q, *r = Q->next;
  INT inserted = 0;
  for (;;) {
    // The sum of the two adjoining normals is the direction in which the corner q is tested. delta
    // is the ellipse's rounded extent that way, and d is how far the corner sticks out beyond it.
    const REAL u = p->u + q->u, v = q->v + r->v;
    const REAL ex = a * (u * ct + v * st), ey = b * (v * ct - u * st);
    const INT delta = RoundI(std::max({RealFns::SqRt(ex * ex + ey * ey), std::fabs(u), std::fabs(v)}));
    if (inserted >= kNodeLimit) break;
    const INT d = p->c + q->c - delta;
    if (d < 1) {
      p = q;
    } else {
      const INT w = std::min(d, r->len);
      // The cut leaves part of the arriving edge, so the corner becomes two nodes. For a circle of
      // diameter 2, corner (2, -2) has delta = round(2.83) = 3 and d = 2 + 2 - 3 = 1, and is
      // replaced by (1, -2) and (2, -1). p stays put, so the new node is tested next.
      if (w < q->len) {
        Node *s = NewNode(q->x + REAL(w) * q->v, q->y - REAL(w) * p->u, u, q->v, p->c + q->c - w,
                          q->len - w);
        p->next = s;
        s->next = q;
        q->v = v;
        q->x = q->x - REAL(w) * r->v;
        q->y = q->y + REAL(w) * q->u;
        q->len = w;
        r->len -= w;
        inserted++;
      } else {
        // The cut uses up the whole arriving edge: q slides along the next edge instead, and the
        // edge from p takes the new normal and support value.
        const INT w1 = q->len;
        p->c = p->c + q->c - w1;
        p->u = u;
        q->v = v;
        q->x = q->x - REAL(w1) * r->v;
        q->y = q->y + REAL(w1) * q->u;
        r->len -= w1;
      }
    }
    // On to the next triple, dropping edges of no length.
    bool done = false;
    for (;;) {
      q = p->next;
      if (q == nullptr) {
        done = true;
        break;
      }
      if (q->len == 0) {
        // q coincides with p, so p takes over the edge that leaves q.
        p->next = q->next;
        p->c = q->c;
        p->u = q->u;
        q->next = nullptr;
        FreeNodes(q);
        continue;
      }
      r = q->next;
      if (r == nullptr) {
        done = true;
        break;
      }
      if (r->len == 0) {
        p->next = r;
        q->next = nullptr;
        FreeNodes(q);
        // The length stored in r is still 0 although the edge into it no longer is. p must move on
        // to r, or the next pass would read that 0 and drop r as well.
        p = r;
        continue;
      }
      break;
    }
    if (done) break;
  }

  if (symmetric) {
    // Reflect the quarter: mirror points of P up to p (or the node before
    // the axis), in reverse order, after p.
    Node *s = nullptr;
    for (Node *k = P;;) {
      Node *m = NewNode(k->x, -k->y, 0, 0, 0, 0);
      m->next = s;
      s = m;
      if (k == p) break;
      k = k->next;
      if (k == nullptr || k->y == 0.0f) break;
    }
    // The node on the axis lies in the middle of the vertical edge between p and its mirror image,
    // so it is not a vertex.
    if (p->next != nullptr) {
      Node *axis = p->next;
      p->next = axis->next;
      axis->next = nullptr;
      FreeNodes(axis);
    }
    Node *rest = p->next;
    p->next = s;
    FreeNodes(rest);
    const REAL top = -P->y;
    while (p != nullptr && p->y != top) p = p->next;
    // q is the left end of a flat top edge, or null when the top is a single point.
    q = p != nullptr ? p->next : nullptr;
  }
  Node *head = P;
  // With a flat bottom, P at x = 0 is only the middle of an edge. A circle of diameter 5 begins
  // (0, -5), (1, -5): P goes, (1, -5) becomes the head, and the last point moves from (0, 5) to
  // (-1, 5), keeping it the negation of the first.
  if (q != nullptr && P->x == 0.0f) {
    head = P->next;
    P->next = nullptr;
    FreeNodes(P);
    q->x = -head->x;
  }
  if (q != nullptr && q->next != nullptr) {
    Node *rest = q->next;
    q->next = nullptr;
    FreeNodes(rest);
  }
  return head;
}

Pen CheckCache(REAL a, REAL b, REAL theta) {
  ZM::MonitorGuard g(lock);
  for (int i = 0; i < cacheCount; i++) {
    Pen p = cache[i];
    // The comparison is exact, on clamped axes. A circle matches at any angle.
    if (p->majorAxis == a && p->minorAxis == b && (p->angle == theta || a == b)) {
      for (int j = i; j > 0; j--) cache[j] = cache[j - 1];
      cache[0] = p;
      return p;
    }
  }
  return nullptr;
}

void EnterCache(Pen p) {
  ZM::MonitorGuard g(lock);
  if (cacheCount < kCacheSize) cacheCount++;
  // Shifting from the back lets the oldest entry fall off once the cache is full.
  for (int j = cacheCount - 1; j > 0; j--) cache[j] = cache[j - 1];
  cache[0] = p;
}

void Start() {
  // This must precede the limits below, which would raise the zero axes to 0.0625. With caching
  // still off, the pen stays out of the cache.
  nullPen = MakeEllipse(0, 0, 0);
  minAxis = 0.0625f;
  maxAxis = 333333.0f;
  caching = true;
}
ZM::LazyStart lazyStart{&Start};

// Chooses s so that g * s is the larger of lo and w * g + t, never negative. With g = 2, w = 3, t
// = 1 and lo = 0, s is 3.5 and the device width 7.
REAL ScaleFactor(REAL p, REAL q, REAL w, REAL t, REAL lo) {
  const REAL g = RealFns::SqRt(p * p + q * q);
  if (g == 0.0f) return w;
  return std::max(std::max(lo / g, 0.0f), w + t / g);
}

}  // namespace

Pen MakeEllipse(REAL majorAxis, REAL minorAxis, REAL theta) {
  lazyStart.Ensure();
  const REAL a = Nice(majorAxis), b = Nice(minorAxis);
  if (caching) {
    if (Pen hit = CheckCache(a, b, theta)) return hit;
  }
  Node *list = MakeHalfEllipse(a, b, theta);
  INT k = 0;
  for (Node *n = list; n != nullptr; n = n->next) k++;
  // The last point repeats the first negated, so k points give k - 1 distinct vertices and as many
  // opposites: 3 points make a pen of 4.
  const INT n = 2 * (k - 1);
  Pen pen = static_cast<Pen>(
      ZM_NewUntracedObject(sizeof(PenRep) + sizeof(VEC) * size_t(n), ZM::TypeOf<PenRep>()));
  pen->majorAxis = a;
  pen->minorAxis = b;
  pen->angle = theta;
  pen->size = n;
  INT i = 0;
  REAL bx = 0, by = 0;
  for (Node *x = list; x != nullptr && i < k - 1; x = x->next, i++) {
    pen->vertices[i] = {0.5f * x->x, 0.5f * x->y};
    pen->vertices[k - 1 + i] = {-pen->vertices[i].x, -pen->vertices[i].y};
    bx = std::max(bx, std::fabs(pen->vertices[i].x));
    by = std::max(by, std::fabs(pen->vertices[i].y));
  }
  pen->bounds = {bx, by};
  // Dropping the first lattice point can leave the list starting above the
  // lowest edge: start again at the right end of the lowest edge.
  INT low = 0;
  for (INT j = 1; j < n; j++) {
    const VEC &c = pen->vertices[j], &l = pen->vertices[low];
    if (c.y < l.y || (c.y == l.y && c.x > l.x)) low = j;
  }
  // A rotation keeps opposite vertices n/2 apart. It is skipped when the first vertex already lies
  // at the lowest y.
  if (pen->vertices[low].y < pen->vertices[0].y) std::rotate(pen->vertices, pen->vertices + low, pen->vertices + n);
  if (caching) EnterCache(pen);
  FreeNodes(list);
  return pen;
}

Pen MakeTransformedCircle(REAL strokeWidth, ImagerTransformation::Transformation m, VEC thickening) {
  return ImagerPenExtras::MakeThickenedTransformedCircle(strokeWidth, m, thickening, {0, 0});
}

}  // namespace ImagerPen

namespace ImagerPenExtras {

ImagerPen::Pen MakeThickenedTransformedCircle(REAL w, ImagerTransformation::Transformation m,
                                              VEC thickening, VEC minimum) {
  using namespace ImagerPen;
  // Start sets nullPen, so it must have run before the early return below.
  lazyStart.Ensure();
  if (w == 0.0f && thickening.x < 0.5f && thickening.y < 0.5f && minimum.x < 0.5f &&
      minimum.y < 0.5f)
    return nullPen;
  const REAL a = m ? m->a : 1, b = m ? m->b : 0, d = m ? m->d : 0, e = m ? m->e : 1;
  const REAL sx = ScaleFactor(a, b, w, thickening.x, minimum.x);
  const REAL sy = ScaleFactor(d, e, w, thickening.y, minimum.y);
  ImagerTransformation::Transformation t = ImagerTransformation::PostScale2(m, {sx, sy});
  ImagerTransformation::FactoredTransformation f{};
  // An inexact factoring is resumed, so its approximate result is used; other errors pass through.
  ZM::Catch([&] { f = ImagerTransformation::Factor(t); },
            [&](const ZM::Raised &r) {
              return r.Is(ImagerTransformation::InexactFactor) ? ZM::Resume() : ZM::Reject();
            });
  REAL major = std::fabs(f.s.x), minor = std::fabs(f.s.y), angle = f.r2;
  if (major < minor) {
    std::swap(major, minor);
    angle += 90;
  }
  // Axes that differ by no more than one part in 65536 count as a circle. The angle becomes 0, so
  // the axes now mean x and y and each is raised to its own minimum; minor may then exceed major.
  if (major >= (major - minor) * 65536.0f) {
    angle = 0;
    const REAL mj = major;
    major = mj < minimum.x ? minimum.x : mj;
    minor = mj < minimum.y ? minimum.y : mj;
  }
  // An ellipse looks the same after a half turn, so the angle is brought into (-90, 90], 135
  // becoming -45, and equal shapes can match in the cache. An infinite angle would never leave the
  // loops.
  if (std::isfinite(angle)) {
    while (angle <= -90) angle += 180;
    while (angle > 90) angle -= 180;
  }
  ImagerTransformation::Destroy(t);
  return MakeEllipse(major, minor, angle);
}

}  // namespace ImagerPenExtras

void ZM_install_ImagerPenImpl() { ZM::DeclareProgram("ImagerPenImpl", {"ImagerPen", "ImagerPenExtras"}); }
void ZM_run_ImagerPenImpl() { ImagerPen::lazyStart.Ensure(); }
