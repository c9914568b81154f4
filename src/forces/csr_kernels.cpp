#include "forces/csr_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv::forces {

namespace {

/// Smallest squared distance of a straight's line from the observer that the straight's
/// integration variable takes [m^2]. A straight whose extension passes exactly through the
/// observer would otherwise give ln(0); below this floor the variable only shifts by a constant,
/// so the result equals that of a line passing at a vanishing distance.
constexpr double rho2_floor = 1e-40;

/// Integer part (toward zero) of v, held inside the int range; 0 for NaN.
int trunc_int(double v) {
  constexpr double big = static_cast<double>(std::numeric_limits<int>::max() / 2);
  if (std::isnan(v)) return 0;
  return static_cast<int>(std::trunc(std::clamp(v, -big, big)));
}

/// Where lag(zeta) = b between a < c, lag increasing: halve the interval, keeping the half whose
/// upper end has lag >= b, while it is at least 0.01 sigma long; the midpoint of the last one.
template <class Lag>
double bisect(const Lag& lag, double b, double a, double c, double sigma) {
  const double tol = 0.01 * sigma;
  // The cap only guards against a tolerance below the spacing of doubles at a and c.
  for (int it = 0; it < 400 && c - a >= tol; ++it) {
    const double m = 0.5 * (a + c);
    if (lag(m) >= b)
      c = m;
    else
      a = m;
  }
  return 0.5 * (a + c);
}

/// The samples j1..j2 (from 1) of a deposit whose profile reaches about 5 sigma from the node,
/// X at sample j being x0s + j g; none when j1 > j2.
void esum_support(double x0s, double g, int n, int& j1, int& j2) {
  if (g < 0.0) {
    j1 = std::max(1, trunc_int((5.0 - x0s) / g));
    j2 = std::min(n, trunc_int((-5.0 - x0s) / g) + 1);
  } else {
    j1 = std::max(1, trunc_int((-5.0 - x0s) / g));
    j2 = std::min(n, trunc_int((5.0 - x0s) / g) + 1);
  }
}

/// Composite Simpson's rule along increasing nodes of the integration variable; each node's and
/// midpoint's weight goes onto the samples at its lag. The end weight of a step is carried into
/// the first deposit of the next, so every inner node is deposited once.
class SimpsonDeposit {
 public:
  SimpsonDeposit(std::span<double> wakarr, int n)
      : deposit_(wakarr[we_hv] > 0.0 ? esum_chain : esum),
        sigma_(wakarr[we_sigma]),
        y1_(-wakarr[we_xfirst]),
        yn_(-wakarr[we_xlast]),
        n_(n),
        samples_(wakarr.subspan(we_head, static_cast<std::size_t>(n))) {}

  /// The first node: integration variable t, integrand k, lag x.
  void start(double t, double k, double x) {
    t_ = t;
    k_ = k;
    x_ = x;
    carry_ = 0.0;
  }
  /// One step to the node (t, k, x) with the midpoint's integrand km and lag xm.
  void step(double km, double xm, double t, double k, double x) {
    const double h = (t - t_) / 6.0;
    deposit_(h * k_ + carry_, x_, sigma_, y1_, yn_, n_, samples_);
    deposit_(4.0 * h * km, xm, sigma_, y1_, yn_, n_, samples_);
    carry_ = h * k;
    t_ = t;
    k_ = k;
    x_ = x;
  }
  /// Deposits the carried weight at the last node.
  void finish() { deposit_(carry_, x_, sigma_, y1_, yn_, n_, samples_); }
  /// Integration variable of the last node.
  [[nodiscard]] double t() const { return t_; }

 private:
  /// The deposit: exact exponentials in free space (whose wake may not change by a bit),
  /// the ratio recurrence for the image bunches of shielding plates.
  decltype(&esum) deposit_;
  double sigma_, y1_, yn_;
  int n_;
  std::span<double> samples_;
  double t_ = 0.0, k_ = 0.0, x_ = 0.0, carry_ = 0.0;
};

double dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }

}  // namespace

void kernel(double zeta, Vec2 p, double d, Vec2 t, double beta, double g2, double& k1, double& k2,
            double& k3, bool vertical, double hv) {
  if (d <= 1e-100) {
    k1 = 0.0;
    k2 = 0.0;
    return;
  }
  const double h = -dot(p, t) / d;
  k3 = 1.0 - beta * h;
  const double x = zeta + beta * d;
  // The field the same source would give moving straight along the observer's line, at the same
  // lag: it is subtracted here, so that a straight orbit gives no wake.
  const double tau = vertical ? k3 * g2 / std::sqrt(x * x + hv * hv * g2) : k3 * g2 / (-x);
  const double f = beta * (h - beta * (1.0 - t.x) + p.x / d) - g2;
  k1 = f / d + tau;
  k2 = f + d * tau;
}

void esum(double weight, double x0, double sigma, double y1, double yn, int n,
          std::span<double> samples) {
  const auto value = [&](double X) { return -(weight * sigma) * X * std::exp(-0.5 * X * X); };
  if (n == 1) {
    samples[0] += value((y1 + x0) / sigma);
    return;
  }
  const double dy = (yn - y1) / (n - 1);
  const double g = dy / sigma;
  if (g == 0.0) {
    const double v = value((y1 + x0) / sigma);
    for (int j = 0; j < n; ++j) samples[static_cast<std::size_t>(j)] += v;
    return;
  }
  // X at the sample j (from 1) is X0 + j g.
  int j1 = 0;
  int j2 = 0;
  esum_support((y1 - dy + x0) / sigma, g, n, j1, j2);
  for (int j = j1; j <= j2; ++j)
    samples[static_cast<std::size_t>(j - 1)] += value((y1 + (j - 1) * dy + x0) / sigma);
}

void esum_chain(double weight, double x0, double sigma, double y1, double yn, int n,
                std::span<double> samples) {
  const double dy = n == 1 ? 0.0 : (yn - y1) / (n - 1);
  const double g = dy / sigma;
  // The rounding of a chain grows with the square of its length: chains of more than 50 samples
  // (grids finer than 0.1 sigma) take the exponentials one by one.
  if (!(std::abs(g) >= 0.1)) {
    esum(weight, x0, sigma, y1, yn, n, samples);
    return;
  }
  int j1 = 0;
  int j2 = 0;
  esum_support((y1 - dy + x0) / sigma, g, n, j1, j2);
  if (j1 > j2) return;
  // exp(-X^2/2) from one sample to the next is multiplied by r = exp(-X g - g^2/2), and r by
  // exp(-g^2) (to the previous sample: by exp(X g - g^2/2), and that by exp(-g^2) as well). Two
  // chains run from the sample nearest the centre X = 0 outward, side by side: four
  // exponentials per deposit instead of one per sample, and the rounding of the products grows
  // where the profile falls off.
  const auto xat = [&](int j) { return (y1 + (j - 1) * dy + x0) / sigma; };
  const int jc =
      static_cast<int>(std::lround(std::clamp(1.0 - (y1 + x0) / dy, 1.0 * j1, 1.0 * j2)));
  const double xc = xat(jc);
  const double rr = std::exp(-g * g);
  double eu = std::exp(-0.5 * xc * xc);  // upward chain from jc
  double ru = std::exp(-xc * g - 0.5 * g * g);
  double rd = std::exp(xc * g - 0.5 * g * g);  // downward chain from jc - 1
  double ed = eu * rd;
  rd *= rr;
  const double c = -(weight * sigma);
  const auto add = [&](int j, double e) {
    samples[static_cast<std::size_t>(j - 1)] += c * (xc + (j - jc) * g) * e;
  };
  const int both = std::min(j2 - jc, jc - 1 - j1);
  int k = 0;
  for (; k <= both; ++k) {
    add(jc + k, eu);
    add(jc - 1 - k, ed);
    eu *= ru;
    ru *= rr;
    ed *= rd;
    rd *= rr;
  }
  for (int j = jc + k; j <= j2; ++j) {
    add(j, eu);
    eu *= ru;
    ru *= rr;
  }
  for (int j = jc - 1 - k; j >= j1; --j) {
    add(j, ed);
    ed *= rd;
    rd *= rr;
  }
}

void thisac(WalkState& st, double d, double r, bool& cont, double beta, int n, double lo, double hi,
            double ds, std::span<double> wakarr) {
  const double sigma = wakarr[we_sigma];
  const double gamma = wakarr[we_gamma];
  const double g2 = 1.0 / (gamma * gamma);

  // The start of the arc on the observer's circle.
  st.zeta = -d;
  const double sh = std::sin(st.zeta / (2.0 * r));
  st.B = {r * std::sin(st.zeta / r), -2.0 * r * sh * sh};
  st.A = {std::cos(d / r), std::sin(d / r)};

  // On the circle the distance is the chord.
  const auto lag = [&](double z) { return z + beta * std::abs(2.0 * r * std::sin(z / (2.0 * r))); };
  const double xd = lag(-d);
  cont = xd > lo;
  if (hi <= xd) return;
  const double zhi = hi >= 0.0 ? 0.0 : bisect(lag, hi, -d, 0.0, sigma);
  const double zlo = cont ? -d : bisect(lag, lo, -d, zhi + 0.01 * sigma, sigma);
  if (zhi <= zlo) return;

  // Nodes equally spaced in u = zeta^3/(24 R^2), the lag of the ultrarelativistic limit.
  const double r24 = 24.0 * r * r;
  const double ulo = zlo * zlo * zlo / r24;
  const double uhi = zhi * zhi * zhi / r24;
  const int steps = trunc_int((uhi - ulo) / ds) + 1;
  const double b2r = beta * beta / r;
  const double c4 = 4.0 * r * r * g2;
  const double c12 = 12.0 * r * r * g2;
  const auto integrand = [&](double z) {
    return b2r * std::sin(z / (2.0 * r)) * (1.0 - c4 / (z * z + c12));
  };

  SimpsonDeposit simpson(wakarr, n);
  simpson.start(zlo, integrand(zlo), lag(zlo));
  for (int i = 1; i <= steps; ++i) {
    const double u = ulo + i * (uhi - ulo) / steps;
    const double z = -std::pow(r24 * std::abs(u), 1.0 / 3.0);
    const double zm = 0.5 * (simpson.t() + z);
    simpson.step(integrand(zm), lag(zm), z, integrand(z), lag(z));
  }
  simpson.finish();
}

void arc(WalkState& st, double len, double r, bool& cont, double beta, int n, double lo, double hi,
         double ds, std::span<double> wakarr) {
  const double sigma = wakarr[we_sigma];
  const double gamma = wakarr[we_gamma];
  const double g2 = 1.0 / (gamma * gamma);
  const double hv = wakarr[we_hv];
  const bool vertical = hv > 0.0;

  const double z0 = st.zeta;
  const Vec2 b0 = st.B;
  const double tx = st.A.x;
  const double ty = st.A.y;
  const double ang0 = std::atan2(ty, tx);
  const auto pos = [&](double z) -> Vec2 {
    const double th = (z - z0) / r;
    const double c = 1.0 - std::cos(th);
    const double s = std::sin(th);
    return {b0.x + r * ty * c + r * tx * s, b0.y - r * tx * c + r * ty * s};
  };
  const auto dir = [&](double z) -> Vec2 {
    const double a = ang0 - (z - z0) / r;
    return {std::cos(a), std::sin(a)};
  };
  const auto dist = [&](Vec2 p) { return std::sqrt(p.x * p.x + p.y * p.y + hv * hv); };
  const auto lag = [&](double z) { return z + beta * dist(pos(z)); };

  const double z1 = z0 - len;
  st = {z1, pos(z1), dir(z1)};
  const double x1 = lag(z1);
  cont = x1 > lo;
  if (x1 >= hi) return;
  const double zhi = lag(z0) <= hi ? z0 : bisect(lag, hi, z1, z0, sigma);
  const double zlo = cont ? z1 : bisect(lag, lo, z1, zhi + 0.01 * sigma, sigma);
  if (zlo >= zhi) return;

  double k1 = 0.0;
  double k2 = 0.0;
  double k3 = 1.0;
  // Integrand k1 at z, its lag into x; k3 holds the lag rate there.
  const auto eval = [&](double z, double& x) {
    const Vec2 p = pos(z);
    const double d = dist(p);
    kernel(z, p, d, dir(z), beta, g2, k1, k2, k3, vertical, hv);
    x = z + beta * d;
    return k1;
  };

  // Steps of about ds in lag, at most the length over which the lag of an arc grows by ds.
  const double hmax = std::pow(24.0 * r * r * ds, 0.33333333);
  SimpsonDeposit simpson(wakarr, n);
  double z = zlo;
  double x = 0.0;
  const double k = eval(z, x);
  simpson.start(z, k, x);
  double rate = k3;
  do {
    // A rate that rounds to 0 or below (a source moving straight at the observer when beta
    // rounds to 1) takes the longest step.
    double zn = std::min(z + (rate > 0.0 ? std::min(hmax, ds / rate) : hmax), zhi);
    const double xn = lag(zn);
    if (xn - x > 1.1 * ds) zn = z + ds * (zn - z) / (xn - x);
    if (zn <= z) zn = zhi;  // no progress left in floating point
    const double zm = 0.5 * (z + zn);
    double xm = 0.0;
    const double km = eval(zm, xm);
    double xnode = 0.0;
    const double kn = eval(zn, xnode);
    simpson.step(km, xm, zn, kn, xnode);
    z = zn;
    x = xnode;
    rate = k3;
  } while (z < zhi);
  simpson.finish();
}

void line(WalkState& st, double len, bool semi_infinite, bool& cont, double beta, int n, double lo,
          double hi, double ds, std::span<double> wakarr) {
  const double gamma = wakarr[we_gamma];
  const double g2 = 1.0 / (gamma * gamma);
  const double hv = wakarr[we_hv];
  const bool vertical = hv > 0.0;

  const double z0 = st.zeta;
  const Vec2 b = st.B;
  const Vec2 a = st.A;
  // Closest approach of the line to the observer: path coordinate zstar, squared distance rho2.
  const double ba = dot(b, a);
  const double zstar = z0 - ba;
  const Vec2 perp{b.x - ba * a.x, b.y - ba * a.y};
  const double rho2 = std::max(dot(perp, perp) + hv * hv, rho2_floor);

  const auto dist = [&](double z) { return std::sqrt((z - zstar) * (z - zstar) + rho2); };
  const auto lag = [&](double z) { return z + beta * dist(z); };
  // Path coordinate of the source point of lag x.
  const auto zeta_of = [&](double x) {
    return gamma * gamma *
           (x - beta * beta * zstar - beta * std::sqrt((x - zstar) * (x - zstar) + rho2 * g2));
  };
  // The integration variable ln(D + zeta - zstar) and its inverse; the form without
  // cancellation on each side of the closest approach.
  const auto ell = [&](double z) {
    const double w = z - zstar;
    const double d = dist(z);
    return w > 0.0 ? std::log(d + w) : std::log(rho2 / (d - w));
  };
  const auto zeta_of_ell = [&](double l) {
    return zstar + 0.5 * (std::exp(l) - rho2 * std::exp(-l));
  };

  double z1 = z0;
  double x1 = 0.0;
  if (semi_infinite) {
    cont = false;
  } else {
    z1 = z0 - len;
    st.zeta = z1;
    st.B = {b.x - len * a.x, b.y - len * a.y};
    x1 = lag(z1);
    cont = x1 > lo;
    if (!(x1 < hi)) return;
  }
  const double x0 = lag(z0);
  double xhi = x0;
  double zhi = z0;
  if (hi < x0) {
    xhi = hi;
    zhi = zeta_of(hi);
  }
  double xlo = lo;
  double zlo = 0.0;
  if (cont) {
    xlo = x1;
    zlo = z1;
  } else {
    zlo = zeta_of(lo);
  }
  if (!(zlo < zhi)) return;

  double k1 = 0.0;
  double k2 = 0.0;
  double k3 = 1.0;
  const auto integrand = [&](double z) {
    const double d = dist(z);
    const Vec2 p{b.x + a.x * (z - z0), b.y + a.y * (z - z0)};
    kernel(z, p, d, a, beta, g2, k1, k2, k3, vertical, hv);
    return k2;
  };

  // Nodes by equal steps in lag, midpoints in the integration variable.
  const int steps = trunc_int((xhi - xlo) / ds) + 1;
  const double dx = (xhi - xlo) / steps;
  SimpsonDeposit simpson(wakarr, n);
  double x = xlo;
  double z = zlo;
  simpson.start(ell(z), integrand(z), x);
  do {
    double xn = std::min(x + dx, xhi);
    if (xn <= x) xn = xhi;  // no progress left in floating point
    double zn = zeta_of(xn);
    if (dist(zn) < zn - z) {
      // Close to the observer: halve the step once, unless the lag of the halved node, a
      // difference of two lengths 2 gamma^2 times the lag, no longer exceeds the last one.
      const double zh = z + 0.5 * (zn - z);
      if (const double xh = lag(zh); xh > x) {
        zn = zh;
        xn = xh;
      }
    }
    const double ln = ell(zn);
    const double zm = zeta_of_ell(0.5 * (simpson.t() + ln));
    const double km = integrand(zm);
    simpson.step(km, lag(zm), ln, integrand(zn), xn);
    x = xn;
    z = zn;
  } while (x < xhi);
  simpson.finish();
}

}  // namespace qv::forces
