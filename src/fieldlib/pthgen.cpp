// The source path: built from the source particle's crossings of every field boundary and its
// present state, evaluated at any arc length, the observer's frame transforms, and the path as
// runs of constant curvature.
//
// Between two points the path is the arc on which the tangent turns uniformly from the first
// point's heading to the second's (a straight piece when they are equal, a parabola-like piece
// when the turn is tiny). The positions are integrated outward from the present point, so the
// path is exact through the present position and tangent to every crossing's heading.
#include <algorithm>
#include <cmath>

#include "beamline/particles.hpp"
#include "beamline/track.hpp"
#include "fieldlib/internal.hpp"
#include "run/cmplib.hpp"

namespace qv::fieldlib {

namespace {

constexpr double SMALL_TURN = 2.45e-8;  ///< below this turn [rad] a segment is nearly straight
/// Below this |sin(turn)| the end tangents of an arc are too near (anti)parallel to span it: the
/// arc form divides by sin(turn) and loses about eps R / |sin(turn)| of the position (3e-8 m on a
/// 2 m circle at 1e-8). The arc is then described from its start tangent and the sense of its
/// turn, a form exact for any turn; at this bound the arc form keeps within 100 eps R.
constexpr double HALF_TURN_SIN = 1.0e-2;
constexpr double PRESENT_SLACK = 1.0e-9;  ///< a crossing this near in arc length is the present

constexpr std::size_t bp_x = 0, bp_y = 1, bp_z = 2, bp_phi = 4, bp_theta = 5, bp_ct = 6;

double* hist_point(std::size_t i) { return pthwrk.BP.data() + NHIS * i; }

std::size_t idx(int i) { return static_cast<std::size_t>(i); }

/// The second vector of segment i: its end tangent, or for a half turn the start tangent turned
/// a quarter in the sense of the turn.
Vec2 second_vector(int i) {
  if (!pthcom.LHALF[idx(i)]) return pthcom.DIR2[idx(i + 1)];
  const Vec2& a = pthcom.DIR2[idx(i)];
  const double sense = pthcom.SEG[idx(i)][seg_isin] < 0.0 ? -1.0 : 1.0;
  return {-sense * a[1], sense * a[0]};
}

/// Bucket of arc length s over the path's span (clamped to the table).
int bucket(double s) {
  const auto& P = pthcom;
  const double span = P.SPT[idx(P.NPTS - 1)] - P.SPT[0];
  const auto k = static_cast<int>(99.0 * (s - P.SPT[0]) / span);
  return std::clamp(k, 0, NBUCK - 1);
}

/// Two arcs of one sense whose curvatures differ by no more than this fraction of the larger
/// are one stretch: each curvature, a change of heading over a length, is known only to the
/// rounding of those (1e-6 and more on a piece of a few nanometres, kilometres from where the
/// bunch started). A junction of arcs that is no mesh point costs about 2e-2 of the local force
/// per unit of relative change of curvature, so one below this bound costs 2e-6.
constexpr double SAME_ARC = 1e-4;

/// The curvature changes between segments i and j (the straight extensions before and after
/// the path being segments -1 and NPTS - 1): between straight and curved, and when arcs is set
/// between two arcs of other curvature or sense.
bool curvature_changes(int i, int j, bool arcs) {
  const auto& P = pthcom;
  auto curved = [&](int k) { return k >= 0 && k < P.NPTS - 1 && !P.LSTRAI[idx(k)]; };
  if (curved(i) != curved(j)) return true;
  if (!arcs || !curved(i)) return false;
  const double a = P.SEG[idx(i)][seg_curv];
  const double b = P.SEG[idx(j)][seg_curv];
  return P.LLEFT[idx(i)] != P.LLEFT[idx(j)] || std::abs(a - b) > SAME_ARC * std::max(a, b);
}

/// The magnet edges among the path's points: wherever the curvature changes, the integrand of
/// the retarded field jumps. The present state, when it is a point of its own (inserted, -1
/// when a crossing serves), lies inside one region of the beamline: the arcs either side of it
/// are one magnet's, whatever their curvatures (a dipole's edge kicks and the tracking's
/// accuracy set them apart by more than the rounding), and it is an edge only between straight
/// and curved.
void build_edges(int inserted) {
  auto& P = pthcom;
  P.NEDGE = 0;
  for (int j = 0; j < P.NPTS; ++j)
    if (curvature_changes(j - 1, j, j != inserted)) P.SEDGE[idx(P.NEDGE++)] = P.SPT[idx(j)];
}

void build_buckets() {
  auto& P = pthcom;
  P.IPBUCK.fill(0);
  for (int i = 1; i < P.NPTS; ++i)
    P.IPBUCK[idx(std::min(bucket(P.SPT[idx(i - 1)]) + 1, NBUCK - 1))] = i;
  for (std::size_t m = 1; m < NBUCK - 1; ++m) P.IPBUCK[m] = std::max(P.IPBUCK[m], P.IPBUCK[m - 1]);
  P.IPBUCK[NBUCK - 1] = P.NPTS - 1;
}

/// The segment that holds s, strictly inside the path's span.
int segment_of(double s) {
  const auto& P = pthcom;
  const int last = P.NPTS - 1;
  int j = P.IPBUCK[idx(bucket(s))];
  while (j < last && P.SPT[idx(j)] <= s) ++j;
  const int i = j - 1;
  if (i < 0 || s < P.SPT[idx(i)] || s > P.SPT[idx(j)])
    run::run_ends("path: there is something wrong");
  return i;
}

/// The source in the plane (its vertical motion dropped), the particle whose crossings the path
/// goes through, into XXP.
const double* planar_source(const double* x) {
  auto& xxp = pthwrk.XXP;
  xxp = {
      x[beamline::ix_x], x[beamline::ix_y], 0.0, x[beamline::ix_p], x[beamline::ix_phi], 0.0, 0.0};
  return xxp.data();
}

}  // namespace

void setpth(const double* x, const int* ip, int nfb, double ct) {
  const double* xxp = planar_source(x);
  beamline::fbpts(xxp, ip[beamline::ip_region], ct, pthwrk.BP);
  build_path(xxp, std::span<const double>(pthwrk.BP).first(NHIS * idx(nfb)), nfb, ct);
}

PathFault path_fault(const double* x, const int* ip, double ct) {
  // The arc lengths of the path are beta times the times of its points: they grow along it only
  // for a positive speed.
  const double p = x[beamline::ix_p];
  if (!(p > 0.0 && std::isfinite(p))) return PathFault::momentum;
  const double* xxp = planar_source(x);
  switch (beamline::crossing_history(xxp, ip[beamline::ip_region], ct, pthwrk.BP)) {
    case beamline::History::found:
      return PathFault::none;
    case beamline::History::misses_ahead:
      return PathFault::misses_ahead;
    case beamline::History::misses_behind:
      return PathFault::misses_behind;
  }
  return PathFault::none;
}

void build_path(const double* x, std::span<const double> hist, int n, double ct) {
  auto& P = pthcom;
  // The source now: the frame's origin and orientation.
  const double px = x[beamline::ix_x];
  const double py = x[beamline::ix_y];
  const double p = x[beamline::ix_p];
  const double phi = x[beamline::ix_phi];
  P.X0 = px;
  P.Y0 = py;
  P.A0 = phi;
  const double ca = std::cos(phi);
  const double sa = std::sin(phi);
  P.ROT = {{{ca, sa}, {-sa, ca}}};
  P.GAMSRC = std::sqrt(p * p + 1.0);
  const double beta = p / P.GAMSRC;
  P.BETAC = CLIGHT * beta;
  P.T0 = ct / CLIGHT;

  if (hist.data() != pthwrk.BP.data()) std::copy(hist.begin(), hist.end(), pthwrk.BP.begin());

  // Shortest step between consecutive crossings; crossings at one place (a section of zero
  // length) do not count.
  double sstep = 1e300;
  for (int i = 1; i < n; ++i) {
    const double d = hist_point(idx(i))[bp_ct] - hist_point(idx(i - 1))[bp_ct];
    if (d > 0.0) sstep = std::min(sstep, beta * d);
  }

  // The present point: the nearest crossing when it lies within the slack, else the present
  // state inserted in time order.
  int inear = 0;
  for (int i = 1; i < n; ++i)
    if (std::abs(ct - hist_point(idx(i))[bp_ct]) < std::abs(ct - hist_point(idx(inear))[bp_ct]))
      inear = i;
  int npts = n;
  if (n > 0 && beta * std::abs(ct - hist_point(idx(inear))[bp_ct]) < PRESENT_SLACK) {
    P.ICUR = inear;
  } else {
    int j = n - 1;
    for (; j >= 0 && hist_point(idx(j))[bp_ct] > ct; --j)
      std::copy_n(hist_point(idx(j)), NHIS, hist_point(idx(j + 1)));
    double* h = hist_point(idx(j + 1));
    h[bp_x] = px;
    h[bp_y] = py;
    h[bp_z] = 0.0;
    h[3] = p;
    h[bp_phi] = phi;
    h[bp_theta] = 0.0;
    h[bp_ct] = ct;
    P.ICUR = j + 1;
    npts = n + 1;
  }

  // Into the source frame: position, heading, arc length. A point at the arc length of the one
  // kept before it (a section of zero length) is dropped; the present point is always kept.
  int kept = 0;
  int icur = P.ICUR;
  for (int i = 0; i < npts; ++i) {
    double* h = hist_point(idx(i));
    const double s = beta * h[bp_ct] - beta * ct;
    if (kept > 0 && s <= P.SPT[idx(kept - 1)]) {
      if (i != P.ICUR) continue;
      --kept;  // the present point replaces the one kept before it
    }
    if (i == P.ICUR) icur = kept;
    const double dx = h[bp_x] - P.X0;
    const double dy = h[bp_y] - P.Y0;
    double* hk = hist_point(idx(kept));
    hk[bp_x] = ca * dx + sa * dy;
    hk[bp_y] = -sa * dx + ca * dy;
    hk[bp_phi] = h[bp_phi] - P.A0;
    hk[bp_z] = 0.0;
    hk[bp_theta] = 0.0;
    P.SPT[idx(kept)] = s;
    P.DIR2[idx(kept)] = {std::cos(hk[bp_phi]), std::sin(hk[bp_phi])};
    ++kept;
  }
  P.NPTS = kept;
  P.ICUR = icur;

  // Segments: curvature from the change of heading over the length.
  for (int i = 0; i + 1 < P.NPTS; ++i) {
    const double len = P.SPT[idx(i + 1)] - P.SPT[idx(i)];
    const double turn = hist_point(idx(i + 1))[bp_phi] - hist_point(idx(i))[bp_phi];
    const double curv = std::abs(turn) / len;
    Segment& g = P.SEG[idx(i)];
    g = {P.SPT[idx(i)], P.SPT[idx(i + 1)], curv, 0.0};
    P.LSTRAI[idx(i)] = curv == 0.0;
    P.LSMALL[idx(i)] = !P.LSTRAI[idx(i)] && curv * len < SMALL_TURN;
    P.LHALF[idx(i)] = false;
    P.LLEFT[idx(i)] = turn > 0.0;
    P.ARCCOT[idx(i)] = {0.0, 0.0};
    if (P.LSTRAI[idx(i)] || P.LSMALL[idx(i)]) continue;
    const double sn = std::sin(curv * len);
    if (std::abs(sn) < HALF_TURN_SIN) {
      P.LHALF[idx(i)] = true;
      g[seg_isin] = turn;
    } else {
      g[seg_isin] = 1.0 / sn;
      P.ARCCOT[idx(i)] = {std::cos(curv * len) / sn, 1.0 / curv};
    }
  }

  // Positions, outward from the present point.
  PthCoef c{};
  const double* hc = hist_point(idx(P.ICUR));
  P.POS2[idx(P.ICUR)] = {hc[bp_x], hc[bp_y]};
  for (int i = P.ICUR + 1; i < P.NPTS; ++i) {
    const int g = i - 1;
    pthcof(P.SPT[idx(i)], P.SEG[idx(g)], c, P.LSTRAI[idx(g)], P.LSMALL[idx(g)], P.LHALF[idx(g)]);
    const Vec2& a = P.DIR2[idx(g)];
    const Vec2 b = second_vector(g);
    const Vec2& r = P.POS2[idx(g)];
    P.POS2[idx(i)] = {r[0] + c[0] * a[0] + c[1] * b[0], r[1] + c[0] * a[1] + c[1] * b[1]};
  }
  for (int i = P.ICUR - 1; i >= 0; --i) {
    pthcof(P.SPT[idx(i)], P.SEG[idx(i)], c, P.LSTRAI[idx(i)], P.LSMALL[idx(i)], P.LHALF[idx(i)]);
    const Vec2& a = P.DIR2[idx(i)];
    const Vec2 b = second_vector(i);
    const Vec2& r = P.POS2[idx(i + 1)];
    P.POS2[idx(i)] = {r[0] + c[2] * a[0] + c[3] * b[0], r[1] + c[2] * a[1] + c[3] * b[1]};
  }

  build_buckets();
  build_edges(npts == n + 1 ? P.ICUR : -1);

  // The search range, the shortest step and the outer radius for the field settings. A path
  // too short to hold an integration radius gets an outer radius of 1 m.
  const double first = P.SPT[0];
  const double now = P.SPT[idx(P.ICUR)];
  const double half = (P.SPT[idx(P.NPTS - 1)] - first) / 2.0;
  finit("Slow", std::min(first, now) - 1.0);
  finit("Shigh", now + 1.0);
  finit("sstpma", sstep);
  finit("Rintma", half > acclim.Rintmi ? half : 1.0);
}

void pthcof(double s, const Segment& seg, PthCoef& c, bool straight, bool small, bool half) {
  const double sa = seg[seg_sa];
  const double sb = seg[seg_sb];
  const double d1 = s - sa;
  const double d2 = sb - s;
  const double len = sb - sa;
  if (straight) {
    c = {s - sa, 0.0, 0.0, s - sb, 1.0, 0.0, 0.0, 0.0};
    return;
  }
  if (small) {
    c = {(len - d1 / 2.0) * d1 / len,
         d1 * d1 / (2.0 * len),
         -d2 * d2 / (2.0 * len),
         (d2 / 2.0 - len) * d2 / len,
         1.0 - d1 / len,
         d1 / len,
         -1.0 / len,
         1.0 / len};
    return;
  }
  const double k = seg[seg_curv];
  if (half) {
    // Start tangent a and the normal n toward the turn: t(s) = cos(k d1) a + sin(k d1) n. The
    // offsets from either end in forms that keep their relative accuracy near that end:
    // 1 - cos(k d1) without cancellation, and sin(k d1) - sin(k L), cos(k L) - cos(k d1) as
    // products with sin(k d2 / 2).
    const double s1 = std::sin(k * d1);
    const double c1 = std::cos(k * d1);
    const double omc = c1 >= 0.0 ? s1 * s1 / (1.0 + c1) : 1.0 - c1;
    const double h2 = 2.0 * std::sin(k * d2 / 2.0);
    const double mid = k * (len + d1) / 2.0;
    c = {s1 / k,  omc / k, -h2 * std::cos(mid) / k, -h2 * std::sin(mid) / k, c1, s1,
         -k * s1, k * c1};
    return;
  }
  const double S = seg[seg_isin];
  const double h1 = std::sin(k * d1 / 2.0);
  const double h2 = std::sin(k * d2 / 2.0);
  c = {2.0 * h1 * std::sin(k * (len - d1 / 2.0)) * S / k,
       2.0 * h1 * h1 * S / k,
       -2.0 * h2 * h2 * S / k,
       -2.0 * h2 * std::sin(k * (len - d2 / 2.0)) * S / k,
       std::sin(k * d2) * S,
       std::sin(k * d1) * S,
       -k * std::cos(k * d2) * S,
       k * std::cos(k * d1) * S};
}

void path(double s, int /*level*/, pthpnt& p) {
  const auto& P = pthcom;
  p.t = s / P.BETAC;
  p.gamma = P.GAMSRC;
  const int last = P.NPTS - 1;
  auto along = [&](int i, double ds, const Vec2& d) {
    p.r = {P.POS2[idx(i)][0] + ds * d[0], P.POS2[idx(i)][1] + ds * d[1], 0.0};
  };
  if (s <= P.SPT[0]) {
    along(0, s - P.SPT[0], P.DIR2[0]);
    p.e = {P.DIR2[0][0], P.DIR2[0][1], 0.0};
    p.k = {0.0, 0.0, 0.0};
    return;
  }
  if (s >= P.SPT[idx(last)]) {
    along(last, s - P.SPT[idx(last)], P.DIR2[idx(last)]);
    p.e = {P.DIR2[idx(last)][0], P.DIR2[idx(last)][1], 0.0};
    p.k = {0.0, 0.0, 0.0};
    return;
  }
  const int i = segment_of(s);
  const int j = i + 1;
  const Vec2& a = P.DIR2[idx(i)];
  const bool before = i < P.ICUR;  // place the segment from its end nearer the present point
  if (P.LSTRAI[idx(i)]) {
    if (before)
      along(j, s - P.SPT[idx(j)], a);
    else
      along(i, s - P.SPT[idx(i)], a);
    p.e = {a[0], a[1], 0.0};
    p.k = {0.0, 0.0, 0.0};
    return;
  }
  const Vec2 b = second_vector(i);
  // The position from the segment's end nearer the present point, the tangent and its
  // derivative, as combinations of a and b.
  double ca = 0.0;
  double cb = 0.0;
  double ea = 0.0;
  double eb = 0.0;
  double ka = 0.0;
  double kb = 0.0;
  const Segment& g = P.SEG[idx(i)];
  if (P.LSMALL[idx(i)] || P.LHALF[idx(i)]) {
    PthCoef c{};
    pthcof(s, g, c, false, P.LSMALL[idx(i)], P.LHALF[idx(i)]);
    ca = before ? c[2] : c[0];
    cb = before ? c[3] : c[1];
    ea = c[4];
    eb = c[5];
    ka = c[6];
    kb = c[7];
  } else {
    // An arc: the sine and cosine of the turn x from that end, the other end's by the angle
    // addition with the segment's turn, and 1 - cos x without cancellation (the coefficients
    // of pthcof with one sine and cosine instead of four sines and two of each).
    const double k = g[seg_curv];
    const double S = g[seg_isin];
    const double cot = P.ARCCOT[idx(i)][0];
    const double rk = P.ARCCOT[idx(i)][1];
    const double x = before ? k * (g[seg_sb] - s) : k * (s - g[seg_sa]);
    const double sx = std::sin(x);
    const double cx = std::cos(x);
    const double omc = cx >= 0.0 ? sx * sx / (1.0 + cx) : 1.0 - cx;
    const double near = sx * S;               // sin(k d) S of the turn d from the near end
    const double far = cx - cot * sx;         // sin(k (L - d)) S, from the far end
    const double knear = k * cx * S;          // k cos(k d) S
    const double kfar = k * (cot * cx + sx);  // k cos(k (L - d)) S
    if (before) {
      ca = -omc * S * rk;
      cb = (cot * omc - sx) * rk;
      ea = near;
      eb = far;
      ka = -knear;
      kb = kfar;
    } else {
      ca = (sx - cot * omc) * rk;
      cb = omc * S * rk;
      ea = far;
      eb = near;
      ka = -kfar;
      kb = knear;
    }
  }
  const Vec2& r = before ? P.POS2[idx(j)] : P.POS2[idx(i)];
  p.r = {r[0] + ca * a[0] + cb * b[0], r[1] + ca * a[1] + cb * b[1], 0.0};
  p.e = {ea * a[0] + eb * b[0], ea * a[1] + eb * b[1], 0.0};
  p.k = {ka * a[0] + kb * b[0], ka * a[1] + kb * b[1], 0.0};
}

std::span<const double> pthedges() {
  return std::span<const double>(pthcom.SEDGE).first(idx(pthcom.NEDGE));
}

int straight_piece(double s) {
  const auto& P = pthcom;
  const int last = P.NPTS - 1;
  if (s <= P.SPT[0]) return -1;
  if (s >= P.SPT[idx(last)]) return last;
  const int i = segment_of(s);
  return P.LSTRAI[idx(i)] ? i : -2;
}

bool straight_anchor(double s, Vec3& ra, double& sa) {
  const auto& P = pthcom;
  const int i = straight_piece(s);
  if (i == -2) return false;
  // The point path places the piece from: the end nearer the present point.
  const int k = i < 0 ? 0 : i == P.NPTS - 1 ? i : i < P.ICUR ? i + 1 : i;
  ra = {P.POS2[idx(k)][0], P.POS2[idx(k)][1], 0.0};
  sa = P.SPT[idx(k)];
  return true;
}

void pthtr1(double x, double y, double z, double phi, double theta, double ct, Vec3& pos, Vec3& dir,
            double& t) {
  const auto& P = pthcom;
  t = ct / CLIGHT - P.T0;
  const double dx = x - P.X0;
  const double dy = y - P.Y0;
  pos = {P.ROT[0][0] * dx + P.ROT[0][1] * dy, P.ROT[1][0] * dx + P.ROT[1][1] * dy, z};
  const double a = phi - P.A0;
  if (theta == 0.0) {
    dir = {std::cos(a), std::sin(a), 0.0};
  } else {
    const double cth = std::cos(theta);
    dir = {std::cos(a) * cth, std::sin(a) * cth, std::sin(theta)};
  }
}

void pthtr2(fldvec& w) {
  const auto& P = pthcom;
  // The inverse (transpose) of the lab-to-source rotation.
  const double w1 = w[0];
  const double w2 = w[1];
  w[0] = P.ROT[0][0] * w1 + P.ROT[1][0] * w2;
  w[1] = P.ROT[0][1] * w1 + P.ROT[1][1] * w2;
}

void pthchg(std::span<chgpnt> out, int& count) {
  const auto& P = pthcom;
  const double beta = P.BETAC / CLIGHT;
  std::size_t n = 0;
  if (P.SPT[0] < 0.0) {
    out[n++] = {(P.SPT[0] - 10.0) / beta, P.POS2[0][0] - 10.0 * P.DIR2[0][0],
                P.POS2[0][1] - 10.0 * P.DIR2[0][1], 0.0};
  }
  auto point = [&](int i, double curv, bool turns_left) {
    return chgpnt{P.SPT[idx(i)] / beta, P.POS2[idx(i)][0], P.POS2[idx(i)][1], curv, turns_left};
  };
  // A run of curvature ends where the curvature changes, and where an arc turns the other way.
  int pending = 0;
  double current = 0.0;
  bool left = false;
  for (int i = 1; i < P.NPTS; ++i) {
    const double curv = P.SEG[idx(i - 1)][seg_curv];
    const bool turns_back = curv != 0.0 && current != 0.0 && P.LLEFT[idx(i - 1)] != left;
    if (turns_back || std::abs(curv - current) > 1e-12 * std::max(current, curv)) {
      current = curv;
      left = P.LLEFT[idx(i - 1)];
      out[n++] = point(pending, curv, left);
    }
    pending = i;
  }
  out[n] = point(pending, 0.0, false);
  if (current != 0.0) ++n;
  count = static_cast<int>(n);
}

}  // namespace qv::fieldlib
