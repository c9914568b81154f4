// The projected CSR wake of a Gaussian line bunch against the closed forms of the
// ultrarelativistic theory: the steady state deep in a long bend (the R^(-2/3) sigma^(-4/3) law,
// its bunch mean and its extremes), the entrance transient after a long straight and the exit
// transient after a long arc; and the shielding plates. The closed forms are evaluated here by
// our own adaptive quadrature (and the steady state also by its power series), never by the code
// under test.
//
// Conventions of the closed forms: z is the observer's position relative to the bunch centre,
// positive toward the head; lambda the unit Gaussian line density of rms sigma. The published
// wakes w(z) are energy losses; the field the code returns for a bunch centre x ahead of the
// observer is E(x) = -w(z = -x) / (4 pi eps0), in V/m per coulomb.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../support/beamline.hpp"
#include "../support/csr_closed_forms.hpp"
#include "../support/deck.hpp"
#include "../support/gaussian.hpp"
#include "beamline/particles.hpp"
#include "beamline/prepare.hpp"
#include "forces/csr_kernels.hpp"
#include "forces/csr_wake.hpp"
#include "forces/force1.hpp"
#include "forces/force_settings.hpp"

namespace qv::forces {
namespace {

using namespace test::csr_closed_forms;

/// Exit transient: the bunch the distance x past the end of an arc of angle phim (Stupakov and
/// Emma, EPAC 2002): w = (4/R) [lambda(z - dmax)/(phim + 2x/R)
///   + integral from z - dmax to z of lambda'(z') / (psi(z - z') + 2x/R) dz'],
/// psi(y) the source angle before the exit whose lag is y = R psi^3 (psi + 4x/R)/(24 (psi + x/R)).
double w_exit(double z, double x, double phim, double r, double sigma) {
  const double a = x / r;
  const auto lag = [&](double psi) {
    return r * psi * psi * psi * (psi + 4 * a) / (24 * (psi + a));
  };
  const auto psi_of = [&](double y) {
    double lo = 0.0, hi = phim;
    for (int i = 0; i < 200; ++i) {
      const double m = 0.5 * (lo + hi);
      (lag(m) < y ? lo : hi) = m;
    }
    return 0.5 * (lo + hi);
  };
  const double dmax = lag(phim);
  const double y0 = std::max(0.0, z - 12.0 * sigma);
  const double y1 = std::min(dmax, std::max(0.0, z + 12.0 * sigma));
  double v = lambda(z - dmax, sigma) / (phim + 2 * a);
  if (y1 > y0) {
    const auto f = [&](double t) {
      const double y = t * t * t;
      return 3.0 * t * t * dlambda(z - y, sigma) / (psi_of(y) + 2 * a);
    };
    v += integrate(f, std::cbrt(y0), std::cbrt(y1), 1e-12 / (sigma * sigma));
  }
  return 4.0 / r * v;
}

/// The steady-state shape in units of sigma, G(z) = integral of y^(-1/3) lambda'(z - y) dy for
/// sigma = 1, from its power series: G = exp(-z^2/2)/sqrt(2 pi) [M(2/3, z) - z M(-1/3, z)] with
/// M(a, z) = integral of y^a exp(-y^2/2 + z y) dy = sum_k z^k/k! 2^((a+k-1)/2) Gamma((a+k+1)/2).
double g_series(double z) {
  const auto m = [&](double a) {
    double sum = 0.0, zk = 1.0;
    for (int k = 0; k < 160; ++k) {
      sum += zk * std::exp((a + k - 1) / 2 * std::log(2.0) + std::lgamma((a + k + 1) / 2) -
                           std::lgamma(k + 1.0));
      zk *= z;
    }
    return sum;
  };
  return std::exp(-0.5 * z * z) / std::sqrt(2.0 * pi) * (m(2.0 / 3.0) - z * m(-1.0 / 3.0));
}

// ---------------------------------------------------------------------------------------------
// The code's wake on a grid.

struct Grid {
  double xfirst, xlast;
  int n;
  [[nodiscard]] double x(int m) const { return xfirst + m * (xlast - xfirst) / (n - 1); }
};

/// csr5 for the observer at s on the curvature table, bunch length sigma, Lorentz factor gamma.
std::vector<double> wake(const std::vector<GeoRow>& geo, double s, double sigma, double gamma,
                         const Grid& g, double shield = 0.0, double shimax = 0.0) {
  std::vector<double> w(we_head + static_cast<std::size_t>(g.n), 0.0);
  w[we_sigma] = sigma;
  w[we_gamma] = gamma;
  w[we_s] = s;
  w[we_xfirst] = g.xfirst;
  w[we_xlast] = g.xlast;
  w[we_grid] = 0.0;
  w[we_hv] = shield;
  w[we_range] = shimax;
  csr5(geo, static_cast<int>(geo.size()) - 1, w, g.n);
  return {w.begin() + we_head, w.end()};
}

/// Largest difference between the code and the field of a closed-form loss w(z), relative to
/// the field's peak on the grid.
template <class W>
double relative_deviation(const std::vector<double>& code, const Grid& g, const W& w,
                          double* peak_out = nullptr) {
  double peak = 0.0, dev = 0.0;
  for (int m = 0; m < g.n; ++m) {
    const double e = -w(-g.x(m)) / fourpieps0;
    peak = std::max(peak, std::abs(e));
    dev = std::max(dev, std::abs(code[static_cast<std::size_t>(m)] - e));
  }
  if (peak_out) *peak_out = peak;
  return dev / peak;
}

// The acceptance bound: 0.5 % of the peak. What is left at gamma >= 5000 and sigma << R is the
// small-angle approximation of the closed forms, of relative order (sigma/R)^(2/3) ~ 1e-3, and
// the Simpson and spline errors of the code at steps of 0.2 sigma.
constexpr double tol_peak = 0.005;

TEST(CsrWakePhysics, SteadyStateReferenceIsSelfConsistent) {
  // The bunch mean of G has the closed form 2^(2/3) Gamma(5/6) / (4 sqrt(pi)) (= 0.252734...):
  // the convolution of lambda with lambda' is a Gaussian of variance 2 times y/2.
  const double mean_closed =
      std::pow(2.0, 2.0 / 3.0) * std::tgamma(5.0 / 6.0) / (4 * std::sqrt(pi));
  const double mean_quad = integrate(
      [](double z) { return lambda(z, 1.0) * tail_integral(z, 1.0, 1e300); }, -10.0, 10.0, 1e-11);
  EXPECT_NEAR(mean_quad, mean_closed, 1e-9);
  EXPECT_NEAR(mean_closed, 0.2527340, 1e-7);
  // Quadrature and power series agree over the bunch.
  for (double z = -4.0; z <= 4.0; z += 0.25)
    EXPECT_NEAR(tail_integral(z, 1.0, 1e300), g_series(z), 1e-9) << z;
  // The averaged image series has converged: twice the terms change nothing that counts (the
  // images of 5 mm plates in a bend of 10 m, at lags over a 50 um bunch).
  for (double x = -4e-4; x <= 4e-4; x += 5e-5) {
    const double s60 = image_series(x, 5e-3, 10.0, 60);
    EXPECT_NEAR(image_series(x, 5e-3, 10.0, 120), s60, 1e-7 * std::abs(s60) + 1e-3) << x;
  }
}

TEST(CsrWakePhysics, SteadyStateDeepInALongBend) {
  struct Case {
    const char* name;
    double r, sigma;
    Grid grid;      // in units of sigma
    bool extremes;  // the grid is fine enough to resolve the extremes
  };
  const Case cases[] = {
      {"R 10 m, 50 um, grid 0.1 sigma (coarse grid and spline)", 10.0, 50e-6, {-6, 6, 121}, true},
      {"R 10 m, 50 um, grid 0.2 sigma (direct)", 10.0, 50e-6, {-6, 6, 61}, false},
      {"R 2 m, 20 um, grid 0.25 sigma (direct)", 2.0, 20e-6, {-6, 6, 49}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Bend from s = 0 to 0.5 rad; the observer at 0.4 rad, where the lag of the bend's start
    // is hundreds of sigma.
    const std::vector<GeoRow> geo = {{0.0, c.r}, {0.5 * c.r, 0.0}};
    const Grid g{c.grid.xfirst * c.sigma, c.grid.xlast * c.sigma, c.grid.n};
    const auto code = wake(geo, 0.4 * c.r, c.sigma, 1e4, g);
    double peak = 0.0;
    EXPECT_LT(relative_deviation(
                  code, g, [&](double z) { return w_steady(z, c.r, c.sigma); }, &peak),
              tol_peak);

    // The R^(-2/3) sigma^(-4/3) law with the bunch mean of G: mean field over the bunch
    // -2 / (3 R^2)^(1/3) sigma^(-4/3) 0.252749 / (4 pi eps0) (Simpson over the grid, which
    // reaches 6 sigma on each side).
    const double scale =
        2.0 / std::cbrt(3.0 * c.r * c.r) / std::pow(c.sigma, 4.0 / 3.0) / fourpieps0;
    const double mean_closed =
        -scale * std::pow(2.0, 2.0 / 3.0) * std::tgamma(5.0 / 6.0) / (4 * std::sqrt(pi));
    double mean = 0.0;
    const double h = (g.xlast - g.xfirst) / (g.n - 1);
    for (int m = 0; m < g.n; ++m) {
      const double wgt = (m == 0 || m == g.n - 1) ? 1.0 : (m % 2 == 1 ? 4.0 : 2.0);
      mean += wgt * h / 3.0 * lambda(g.x(m), c.sigma) * code[static_cast<std::size_t>(m)];
    }
    EXPECT_NEAR(mean, mean_closed, tol_peak * peak);

    // Extremes of the shape from its power series (golden-section search): the strongest loss,
    // G = 0.44472 at z = -0.382 sigma (a field of -0.6167 Q/(4 pi eps0 R^(2/3) sigma^(4/3))),
    // and the strongest gain at the head, G = -0.13050 at z = 2.097 sigma (+0.1810 in the same
    // units), against the code's extremes on its grid (a 0.1 sigma grid resolves them to 1e-3).
    if (!c.extremes) continue;
    const auto extreme = [](double a, double b, double sign) {
      const double gr = (std::sqrt(5.0) - 1) / 2;
      for (int i = 0; i < 100; ++i) {
        const double m1 = b - gr * (b - a), m2 = a + gr * (b - a);
        if (sign * g_series(m1) > sign * g_series(m2))
          b = m2;
        else
          a = m1;
      }
      return g_series(0.5 * (a + b));
    };
    const double gmax = extreme(-2.0, 2.0, 1.0);  // largest loss
    const double gmin = extreme(1.0, 4.0, -1.0);  // gain (G < 0)
    const auto [lo_it, hi_it] = std::minmax_element(code.begin(), code.end());
    EXPECT_NEAR(*lo_it, -scale * gmax, tol_peak * peak);
    EXPECT_NEAR(*hi_it, -scale * gmin, tol_peak * peak);
  }
}

TEST(CsrWakePhysics, EntranceTransientAfterALongStraight) {
  const double r = 10.0, sigma = 50e-6, gamma = 1e4;
  const std::vector<GeoRow> geo = {{0.0, r}, {0.5 * r, 0.0}};
  const Grid g{-6 * sigma, 6 * sigma, 61};
  // The angle into the bend at which the lag R phi^3 / 24 is one sigma is 0.049 rad.
  for (double phi : {0.02, 0.035, 0.05, 0.08, 0.15}) {
    SCOPED_TRACE(phi);
    const auto code = wake(geo, r * phi, sigma, gamma, g);
    EXPECT_LT(relative_deviation(code, g, [&](double z) { return w_entrance(z, phi, r, sigma); }),
              tol_peak);
  }
}

TEST(CsrWakePhysics, ExitTransientAfterALongArc) {
  // An arc of 0.3 rad (its start lags 0.011 m, far beyond the bunch), then a straight.
  const double r = 10.0, sigma = 50e-6, gamma = 1e4, phim = 0.3;
  const std::vector<GeoRow> geo = {{0.0, r}, {phim * r, 0.0}};
  const Grid g{-6 * sigma, 6 * sigma, 61};
  for (double x : {0.0, 0.05, 0.2, 0.5, 1.0, 2.0}) {
    SCOPED_TRACE(x);
    const auto code = wake(geo, phim * r + x, sigma, gamma, g);
    EXPECT_LT(relative_deviation(code, g, [&](double z) { return w_exit(z, x, phim, r, sigma); }),
              tol_peak);
  }
}

// The ultrarelativistic wake no longer depends on gamma: up to the projected force's bound
// (max_lorentz_factor_projected) the entrance transient and the steady state hold at the bound
// as at gamma 1e5, on the grid of a short bunch and on one reaching 100 sigma back, where the
// sources of the straight before the bend stand 2 gamma^2 times their lag back (4e10 m).
TEST(CsrWakePhysics, UpToTheProjectedBoundTheWakeHoldsAtEveryGamma) {
  const double r = 10.0, sigma = 50e-6;
  const std::vector<GeoRow> geo = {{0.0, r}, {0.5 * r, 0.0}};
  for (const double gamma : {1e5, max_lorentz_factor_projected}) {
    for (const Grid& g : {Grid{-6 * sigma, 6 * sigma, 61}, Grid{-100 * sigma, 6 * sigma, 531}}) {
      SCOPED_TRACE(testing::Message() << "gamma " << gamma << ", grid from " << g.xfirst);
      for (const double phi : {0.02, 0.05, 0.15}) {
        SCOPED_TRACE(phi);
        const auto code = wake(geo, r * phi, sigma, gamma, g);
        EXPECT_LT(
            relative_deviation(code, g, [&](double z) { return w_entrance(z, phi, r, sigma); }),
            tol_peak);
      }
      const auto code = wake(geo, 0.4 * r, sigma, gamma, g);
      EXPECT_LT(relative_deviation(code, g, [&](double z) { return w_steady(z, r, sigma); }),
                tol_peak);
    }
  }
}

TEST(CsrWakePhysics, ShieldingPlatesSuppressTheWakeAsTheGapCloses) {
  // Steady state in the long bend between plates of spacing h (images up to 0.3 m away). Far
  // above the shielding scale (sigma sqrt(R))^(2/3) = 2.9 mm the plates change nothing that
  // matters; as h closes the peak and the mean loss fall monotonically, and well below that
  // scale the wake is mostly gone.
  const double r = 10.0, sigma = 50e-6, gamma = 1e4;
  const std::vector<GeoRow> geo = {{0.0, r}, {0.5 * r, 0.0}};
  const Grid g{-6 * sigma, 6 * sigma, 61};
  const auto measures = [&](double h) {
    const auto w = wake(geo, 0.4 * r, sigma, gamma, g, h, 0.3);
    double pk = 0.0, mean = 0.0;
    for (int m = 0; m < g.n; ++m) {
      pk = std::max(pk, std::abs(w[static_cast<std::size_t>(m)]));
      mean += lambda(g.x(m), sigma) * w[static_cast<std::size_t>(m)] * 0.2 * sigma;
    }
    return std::pair{pk, mean};
  };
  const auto [peak_free, mean_free] = measures(0.0);
  ASSERT_LT(mean_free, 0.0);
  const auto [peak_wide, mean_wide] = measures(0.05);
  EXPECT_NEAR(peak_wide, peak_free, 1e-3 * peak_free);
  EXPECT_NEAR(mean_wide, mean_free, 1e-3 * std::abs(mean_free));
  double last_peak = peak_wide, last_loss = -mean_wide;
  for (double h : {0.02, 0.01, 0.005, 0.003, 0.002}) {
    SCOPED_TRACE(h);
    const auto [pk, mean] = measures(h);
    EXPECT_LT(pk, last_peak);
    EXPECT_LT(-mean, last_loss);
    last_peak = pk;
    last_loss = -mean;
  }
  EXPECT_LT(last_peak, 0.05 * peak_free);
  EXPECT_LT(last_loss, 0.05 * -mean_free);
}

TEST(CsrWakePhysics, AnImageBunchAgainstLienardWiechert) {
  // The wake of one image bunch, seen from the height y deep in the long bend, against the
  // radiation field of a point charge on the lifted circle (csr_closed_forms.hpp) smoothed by
  // the Gaussian: from the bunch behind the observer to bunches ahead of it by nearly y, whose
  // field reaches it from where they were behind it. What is left is the code's finite gamma
  // (1e4; the reference is the limit) and its steps; the code has no source that was ahead of
  // the observer when it emitted (lags beyond y, where the reference is below 1e-7 of its peak).
  const double r = 10.0, sigma = 50e-6, gamma = 1e4;
  const std::vector<GeoRow> geo = {{0.0, r}, {0.8 * r, 0.0}};
  for (const double y : {0.005, 0.008, 0.02}) {
    SCOPED_TRACE(y);
    const Grid g{-2e-3, y, 121};
    std::vector<double> w(we_head + static_cast<std::size_t>(g.n), 0.0);
    w[we_sigma] = sigma;
    w[we_gamma] = gamma;
    w[we_s] = 0.6 * r;
    w[we_xfirst] = g.xfirst;
    w[we_xlast] = g.xlast;
    w[we_hv] = y;
    csr3(geo, static_cast<int>(geo.size()) - 1, w, g.n);
    double peak = 0.0, dev = 0.0;
    for (int m = 0; m < g.n; ++m) {
      const double x = g.x(m);  // the bunch centre ahead of the observer
      const double want =
          integrate([&](double xp) { return lambda(xp - x, sigma) * e_image_point(xp, y, r); },
                    x - 8.0 * sigma, x + 8.0 * sigma, 1e-6) /
          fourpieps0;
      peak = std::max(peak, std::abs(want));
      dev = std::max(dev, std::abs(w[we_head + static_cast<std::size_t>(m)] - want));
    }
    EXPECT_LT(dev, tol_peak * peak);
  }
}

// The projected force of a Gaussian bunch deep in the bend: particles at the quantiles of a
// Gaussian of rms 50 um in lag, each deposited as a Gaussian of rms sigma' = SIGLON/sqrt(2)/beta
// and acting through the wake of a Gaussian bunch of the same rms, act as a line density of rms
// sqrt(50^2 + 2 sigma'^2) = sqrt(50^2 + (SIGLON/beta)^2); the force on each particle is the
// steady-state field of that density times its charge. The wake the method used (test file
// fc1_csr_w_sub.dat) is the steady-state field of a Gaussian of rms sigma' beta.
class ProjectedForce : public test::DeckTest {
 protected:
  static constexpr double p0 = 1e4, r = 10.0, qtot = 1e-9;

  /// A straight of 1 m, a bend of radius r and the given angle, a straight of 1 m; the
  /// uncharged reference particle at the angle a into the bend, and n particles of the charge
  /// qtot at the quantiles of a Gaussian of rms sigb in lag around it, along the tangent there.
  /// The lags of all, the reference particle's first.
  static std::vector<double> bunch_in_bend(double angle, double a, int n, double sigb) {
    const double beta = test::beta_of(p0);
    test::LineBuilder line(p0);
    (void)line.field(1.0);
    (void)line.field(angle * r, r);
    (void)line.field(1.0);
    const double xr = 1.0 + r * std::sin(a), yr = -r * (1.0 - std::cos(a));
    const double tx = std::cos(a), ty = -std::sin(a);
    auto& p = beamline::prtcls;
    p.P0 = p0;
    p.NPART = n + 1;
    std::vector<double> lags(1, 0.0);
    for (double u : test::gaussian_lags(n, sigb)) lags.push_back(u);
    for (int i = 0; i <= n; ++i) {
      const double u = lags[static_cast<std::size_t>(i)];
      p.XP[static_cast<std::size_t>(i)] = {
          xr - beta * u * tx,     yr - beta * u * ty, 0.0, p0, std::atan2(ty, tx), 0.0,
          i == 0 ? 0.0 : qtot / n};
      p.LCHARGE[static_cast<std::size_t>(i)] = true;
      p.LFORCE[static_cast<std::size_t>(i)] = true;
    }
    p.LREGP = false;
    beamline::latcom.LREGL = false;
    EXPECT_EQ(beamline::inila2(), 0);
    return lags;
  }
};

TEST_F(ProjectedForce, GaussianBunchDeepInABend) {
  const double sigb = 50e-6;
  const double beta = test::beta_of(p0);
  // A bend of 0.5 rad, the bunch 0.4 rad into it.
  const int n = 4000;
  const std::vector<double> lags = bunch_in_bend(0.5, 0.4, n, sigb);
  auto& p = beamline::prtcls;
  auto& f = forces;
  f = forces_t{};
  f.ITYPE = 1;
  f.SIGLON = 10e-6;
  f.LTEST = true;

  std::vector<double> fi(3 * static_cast<std::size_t>(p.NPART));
  capture();
  ASSERT_EQ(force1(beamline::xp_flat(p), beamline::ip_flat(p), fi), 0);
  (void)lines();

  const double sigp = f.SIGLON / std::sqrt(2.0) / beta;
  const double sigtot = std::sqrt(sigb * sigb + 2.0 * sigp * sigp);
  const double ev = 1.957047868709806e-06;
  double peak = 0.0, dev = 0.0;
  for (int i = 0; i <= n; ++i) {
    const double u = lags[static_cast<std::size_t>(i)];
    const double want = -qtot * ev * w_steady(-u * beta, r, sigtot * beta) / fourpieps0;
    peak = std::max(peak, std::abs(want));
    dev = std::max(dev, std::abs(fi[3 * static_cast<std::size_t>(i)] - want));
  }
  EXPECT_LT(dev, tol_peak * peak);

  std::istringstream in(read("fc1_csr_w_sub.dat"));
  std::vector<double> w;
  for (std::string l; std::getline(in, l);) w.push_back(std::strtod(l.c_str(), nullptr));
  ASSERT_GT(w.size(), 3u);
  const double delta = 0.2 * sigp;
  const double g1 = std::round(w[0] / delta);
  peak = 0.0;
  dev = 0.0;
  for (std::size_t k = 2; k < w.size(); ++k) {
    const double x = (g1 + static_cast<double>(k - 2)) * delta * beta;  // bunch centre ahead
    const double want = -w_steady(-x, r, sigp * beta) / fourpieps0;
    peak = std::max(peak, std::abs(want));
    dev = std::max(dev, std::abs(w[k] - want));
  }
  EXPECT_LT(dev, tol_peak * peak);
}

// Between shielding plates the images bring in sources ahead of the observer, up to a lag of
// about their height: the whole bunch, tail to head, acts on every particle. A Gaussian bunch of
// rms sigb (2000 particles on the orbit, 1 nC) deep in a long bend, smoothed with SIGLON from a
// fifth of the bunch length (the force then mostly the bunch's own) to 1.41 of it (each
// particle's Gaussian as long as the bunch); the shielding parameter Pi = sigma R^(1/2) / h^(3/2)
// of the smoothed bunch (sigma = sqrt(sigb^2 + (SIGLON/beta)^2), h the full gap) from 0.1 to
// 0.455. The shielded/free ratios of the bunch's mean longitudinal force (its energy loss) and
// of its rms spread against the steady state of the image sum (csr_closed_forms.hpp): the
// smoothed bunch's free-space wake plus its images at +-k h of charge (-1)^k.
TEST_F(ProjectedForce, ShieldedOverFreeMatchesTheImageSumForAnySmoothing) {
  const double sigb = 50e-6, shimax = 0.3;
  const double beta = test::beta_of(p0);
  // A bend of 0.8 rad, the bunch 0.6 rad (6 m) into it: the farthest images that count see the
  // bunch from sources about 1.9 (R k h)^(1/2) = 2.6 m back (k h = 0.2 m), all on the arc.
  const int n = 2000;
  (void)bunch_in_bend(0.8, 0.6, n, sigb);
  auto& p = beamline::prtcls;

  // Mean and rms spread of the bunch's forces.
  const auto moments = [&](double siglon, double shield) {
    auto& f = forces;
    f = forces_t{};
    f.ITYPE = 1;
    f.SIGLON = siglon;
    f.SHIELD = shield;
    f.SHIMAX = shimax;
    std::vector<double> fi(3 * static_cast<std::size_t>(p.NPART));
    EXPECT_EQ(force1(beamline::xp_flat(p), beamline::ip_flat(p), fi), 0);
    double s1 = 0.0, s2 = 0.0;
    for (int i = 1; i <= n; ++i) {
      const double v = fi[3 * static_cast<std::size_t>(i)];
      s1 += v;
      s2 += v * v;
    }
    const double mean = s1 / n;
    return FieldMoments{mean, std::sqrt(s2 / n - mean * mean)};
  };

  // Bounds: 0.03 on the ratio of the means and 5 % on that of the rms. The image sum here is
  // the steady state of an endless circle and an endless series; the program's is a bend that
  // begins 6 m back and a series tapered to 0 at shield_max, on the quantile bunch's own grain.
  // The two agree within 0.001 on the means and 0.2 % on the rms in every case; the wake cut
  // 5 sigma' ahead of each particle missed by up to 0.69 and 19 %.
  for (const double ratio : {0.2, 0.4, 0.8, 1.41}) {
    const double siglon = ratio * sigb;
    const double sigtot = std::hypot(sigb, siglon / beta);
    const FieldMoments free_code = moments(siglon, 0.0);
    const FieldMoments free_ref = steady_state_moments(r, sigb, sigtot, 0.0);
    for (const double shielding : {0.10, 0.20, 0.30, 0.455}) {
      const double h = std::pow(sigtot * std::sqrt(r) / shielding, 2.0 / 3.0);
      SCOPED_TRACE(testing::Message() << "SIGLON/sigb " << ratio << ", Pi " << shielding << ", gap "
                                      << h * 1e3 << " mm");
      const FieldMoments code = moments(siglon, h);
      const FieldMoments ref = steady_state_moments(r, sigb, sigtot, h);
      EXPECT_NEAR(code.mean / free_code.mean, ref.mean / free_ref.mean, 0.03);
      EXPECT_NEAR(code.rms / free_code.rms, ref.rms / free_ref.rms, 0.05 * ref.rms / free_ref.rms);
    }
  }
}

}  // namespace
}  // namespace qv::forces
