// Transverse-size models: the round Gaussian's kernels against their closed forms (with an
// exponential integral of the test's own) and their Chebyshev tables against the interpolation
// rule; the switches between the kernels' forms; the line, round, elliptic and ribbon models
// against Gauss's law and against brute-force convolutions of the line kernels with their charge
// profiles; the fifteen words of a moving line charge; the failures.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "fieldlib/internal.hpp"
#include "support/dying.hpp"

namespace qv::fieldlib {
namespace {

using test::exact;
using test::with_stdout_on_stderr;

constexpr double pi = std::numbers::pi;
constexpr double euler_gamma = 0.57721566490153286061;

/// The exponential integral E1(y), y > 0: its power series below 1.5, its continued fraction
/// (modified Lentz) above.
double e1(double y) {
  if (y < 1.5) {
    double sum = 0.0;
    double term = 1.0;
    for (int n = 1; n < 60; ++n) {
      term *= -y / n;
      sum += term / n;
    }
    return -euler_gamma - std::log(y) - sum;
  }
  const double tiny = 1e-300;
  double b = y + 1.0;
  double c = 1.0 / tiny;
  double d = 1.0 / b;
  double h = d;
  for (int i = 1; i < 200; ++i) {
    const double an = -static_cast<double>(i) * i;
    b += 2.0;
    d = 1.0 / (an * d + b);
    c = b + an / c;
    const double del = c * d;
    h *= del;
    if (std::abs(del - 1.0) < 1e-16) break;
  }
  return h * std::exp(-y);
}

double h1(double x) { return -std::expm1(-x * x / 2.0); }
double h2(double x) { return e1(x * x / 2.0) / 2.0; }
double h3(double x) { return h2(x) + h1(x) / (x * x); }
/// The logarithmic part of h2 and h3 that their low tables leave out.
double log_part(double x) { return std::log(std::sqrt(2.0) / x) - euler_gamma / 2.0; }

TEST(TransverseKernels, ExponentialIntegralOfTheTestIsRight) {
  // Tabulated values (Abramowitz and Stegun 5.1) on both sides of the switch.
  EXPECT_NEAR(e1(0.5), 0.5597735947761608, 1e-15);
  EXPECT_NEAR(e1(1.0), 0.21938393439552029, 1e-15);
  EXPECT_NEAR(e1(2.0), 0.04890051070806112, 1e-16);
  EXPECT_NEAR(e1(10.0), 4.156968929685324e-06, 1e-20);
}

TEST(TransverseKernels, ChebyshevTablesFollowTheInterpolationRule) {
  // c_j = (2/20) sum_k f(x_k) cos(pi j (k + 1/2) / 20) on the Chebyshev nodes of each interval.
  struct Case {
    std::size_t table;
    std::function<double(double)> f;
  };
  const Case cases[] = {
      {h1_lo, h1},
      {h1_hi, h1},
      {h2_lo, [](double x) { return h2(x) - log_part(x); }},
      {h2_hi, h2},
      {h3_lo, [](double x) { return h3(x) - log_part(x); }},
      {h3_hi, h3},
  };
  for (const Case& cs : cases) {
    const ChebTable& t = htables[cs.table];
    for (int j = 0; j < NCHEB; ++j) {
      double sum = 0.0;
      for (int k = 0; k < NCHEB; ++k) {
        const double y = std::cos(pi * (k + 0.5) / NCHEB);
        const double x = 0.5 * (t.b - t.a) * y + 0.5 * (t.b + t.a);
        sum += cs.f(x) * std::cos(pi * j * (k + 0.5) / NCHEB);
      }
      // The rule's own tolerance for the tables: about 1e-11.
      EXPECT_NEAR(t.c[static_cast<std::size_t>(j)], 2.0 / NCHEB * sum, 1e-13)
          << "table " << cs.table << " coefficient " << j;
    }
  }
}

TEST(TransverseKernels, KernelsEqualTheirClosedForms) {
  for (double x = 0.0005; x < 9.0; x *= 1.07) {
    // A 20-term interpolation of these smooth functions: 1e-12 absolute and better. Below 0.001
    // h2 and h3 keep only their logarithmic form, which leaves out x^2/4 and x^2/8; beyond 6 they
    // are cut: h2 = 0 where it is below E1(18)/2 = 4e-10.
    const double cut2 = x <= 0.001 ? x * x / 4.0 : x > 6.0 ? 5e-10 : 0.0;
    const double cut1 = x > 6.0 ? 1.6e-8 : 0.0;  // exp(-x^2/2) that h1 = 1 leaves out
    EXPECT_NEAR(h1conv(x), h1(x), cut1 + 2e-12 + 1e-11 * h1(x)) << x;
    EXPECT_NEAR(h2conv(x), h2(x), cut2 + 1e-11 * (1.0 + std::abs(h2(x)))) << x;
    EXPECT_NEAR(h3conv(x), h3(x), cut2 + 1e-11 * (1.0 + h3(x))) << x;
  }
  // The special values at the ends.
  EXPECT_EQ(h1conv(0.0), 0.0);
  EXPECT_EQ(h2conv(0.0), 0.0);
  EXPECT_EQ(h3conv(0.0), 0.0);
  EXPECT_DOUBLE_EQ(h1conv(1e-5), 5e-11);
  EXPECT_EQ(h1conv(7.0), 1.0);
  EXPECT_EQ(h2conv(7.0), 0.0);
  EXPECT_DOUBLE_EQ(h3conv(7.0), 1.0 / 49.0);
  EXPECT_NEAR(h2conv(1e-4), log_part(1e-4), 1e-14);
  EXPECT_NEAR(h3conv(1e-4), log_part(1e-4) + 0.5, 1e-14);
}

TEST(TransverseKernels, KernelsAreContinuousAtTheirSwitches) {
  struct Case {
    double (*h)(double);
    double x;
    double tol;  // the size of the cut-off there
  };
  // Jumps as large as the forms on either side leave out: the series' absolute 1e-12 at 1e-4,
  // x^2/4 and x^2/8 at 0.001, exp(-18) at 6; about 1e-11 between the two series at 3.
  const Case cases[] = {
      {h1conv, 1e-4, 1e-12}, {h1conv, 3.0, 1e-11}, {h1conv, 6.0, 2e-8},
      {h2conv, 1e-3, 3e-7},  {h2conv, 3.0, 1e-11}, {h2conv, 6.0, 1e-9},
      {h3conv, 1e-3, 2e-7},  {h3conv, 3.0, 1e-11}, {h3conv, 6.0, 1e-9},
  };
  for (const Case& c : cases) {
    const double below = c.h(c.x);
    const double above = c.h(std::nextafter(c.x, 10.0));
    EXPECT_NEAR(below, above, c.tol) << c.x;
  }
}

// ----- models ------------------------------------------------------------------------------------

class Transverse : public testing::Test {
 protected:
  void SetUp() override { reset_fieldlib(); }

  /// A straight path along x at the nearest point, the observer at the transverse offset d0, a
  /// line density lam with the given derivatives, Lorentz factor gamma; r0 = 1 m.
  static void near_values(const Vec3& d0, double lam, double dlamt, double dlams, double gamma,
                          const Vec3& k = {0.0, 0.0, 0.0}) {
    fznear.CEXT = {-lam, -dlamt, -dlams, 0.0, 0.0, 0.0};
    fznear.RHO0 = 1.0;
    fznear.DCOEF[0] = d0;
    fznear.ENEAR = {1.0, 0.0, 0.0};
    fznear.KNEAR = k;
    fzdata.GAMOBS = gamma;
    fzdata.LNOG2 = false;
    fzdata.LNOTAL = false;
  }
};

/// The convolution of a line's F, G, H with a transverse charge density g(y, z) (normalised to
/// 1) at the offset (dy, dz) of the observer: polar coordinates about the observer, r = R v^2
/// (Simpson in v) and the trapezoid rule in angle.
TransConv brute_force(const std::function<double(double, double)>& g, double dy, double dz,
                      double rmax) {
  const int nv = 2000;
  const int nt = 512;
  TransConv c{{0.0, 0.0, 0.0}, 0.0, {0.0, 0.0, 0.0}};
  for (int it = 0; it < nt; ++it) {
    const double th = 2.0 * pi * it / nt;
    const double cy = std::cos(th);
    const double cz = std::sin(th);
    for (int iv = 0; iv <= nv; ++iv) {
      const double v = static_cast<double>(iv) / nv;
      const double wv = (iv == 0 || iv == nv ? 1.0 : (iv % 2 == 1 ? 4.0 : 2.0)) / (3.0 * nv);
      const double r = rmax * v * v;
      const double dr = 2.0 * rmax * v * wv * (2.0 * pi / nt);
      // The charge at the observer minus r n: the line kernels of the separation r n.
      const double q = g(dy - r * cy, dz - r * cz) * dr;
      if (q == 0.0) continue;
      const double lnr = r > 0.0 ? std::log(r) : 0.0;
      c.F[1] += q * cy;
      c.F[2] += q * cz;
      c.G += q * r * lnr;
      c.H[1] += q * r * r * cy * lnr;
      c.H[2] += q * r * r * cz * lnr;
    }
  }
  return c;
}

void expect_conv_near(const TransConv& a, const TransConv& b, double tol, double scale_f,
                      double scale_h) {
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(a.F[i], b.F[i], tol * scale_f) << "F " << i;
    EXPECT_NEAR(a.H[i], b.H[i], tol * scale_h) << "H " << i;
  }
  EXPECT_NEAR(a.G, b.G, tol);
}

TEST_F(Transverse, RoundGaussianIsTheLineKernelsConvolvedWithTheGaussian) {
  const double sigma = 1e-3;
  auto gauss = [&](double y, double z) {
    return std::exp(-(y * y + z * z) / (2.0 * sigma * sigma)) / (2.0 * pi * sigma * sigma);
  };
  for (double x : {0.3, 1.0, 2.5, 4.0, 8.0}) {
    const double dy = 0.6 * x * sigma;
    const double dz = -0.8 * x * sigma;
    const TransConv ref = brute_force(gauss, dy, dz, (x + 9.0) * sigma);
    const TransConv got = round_conv({0.0, dy, dz}, sigma, 1.0);
    // The brute-force quadrature is good to about 1e-9 of the scales 1/sigma and sigma.
    expect_conv_near(got, ref, 1e-8, 1.0 / sigma, sigma * std::abs(std::log(sigma)));
  }
}

TEST_F(Transverse, RoundGaussianFollowsGaussLawAndItsPotential) {
  // A round Gaussian line charge moving along x: E_r = 2 lam h1(r/sigma)/r (Gauss's law with
  // the enclosed charge; 1/(4 pi eps0) is applied later), the force on a co-moving charge
  // E_r/gamma^2, c B = beta e x E, phi = -2 lam (ln(r/r0) + h2) with -dphi/dr = E_r.
  const double sigma = 2e-4;
  const double lam = 3e-9;
  const double dlamt = -4e2;
  const double gamma = 7.0;
  const double beta = std::sqrt(1.0 - 1.0 / (gamma * gamma));
  finit("method", 2.0);
  fcoini("sigmaz", sigma);
  for (double r :
       {0.05 * sigma, 0.7 * sigma, 2.0 * sigma, 3.0 * sigma, 5.5 * sigma, 12.0 * sigma}) {
    near_values({0.0, 0.0, r}, lam, dlamt, 0.0, gamma);
    fldacc v{};
    fzsp(v);
    const double er = 2.0 * lam * (1.0 - std::exp(-r * r / (2.0 * sigma * sigma))) / r;
    // The kernel's absolute 1e-12 near the axis: 1e-10 of the field scale 2 lam/sigma.
    const double tol = 1e-10 * 2.0 * lam / sigma;
    EXPECT_NEAR(v[fw_force + 2], er / (gamma * gamma), tol) << r;
    EXPECT_NEAR(v[fw_cb + 1], -beta * er, tol) << r;
    EXPECT_EQ(v[fw_force], 0.0);
    EXPECT_EQ(v[fw_force + 1], 0.0);
    // Potential by its derivative: a central difference over 1e-4 r.
    near_values({0.0, 0.0, r * (1.0 + 1e-4)}, lam, dlamt, 0.0, gamma);
    fzsp(v);
    const double phi_hi = v[fw_phi];
    near_values({0.0, 0.0, r * (1.0 - 1e-4)}, lam, dlamt, 0.0, gamma);
    fzsp(v);
    EXPECT_NEAR(-(phi_hi - v[fw_phi]) / (2e-4 * r), er, 1e-6 * std::abs(er)) << r;
    // A and the time derivatives follow phi.
    EXPECT_NEAR(v[fw_a], beta * v[fw_phi] / 299792458.0, 1e-15 * std::abs(v[fw_a]));
    EXPECT_NEAR(v[fw_dphi], v[fw_phi] * dlamt / lam, 1e-13 * std::abs(v[fw_dphi]));
    EXPECT_EQ(v[fw_err], 0.0);
  }
}

TEST_F(Transverse, RoundGaussianIsFiniteOnTheAxis) {
  // A particle in the field of its own sub-bunch on a straight path: no field and a finite
  // potential, ln(sqrt2 sigma / r0) - gamma_E/2, never 0/0.
  const double sigma = 1e-3;
  const TransConv c = round_conv({0.0, 0.0, 0.0}, sigma, 1.0);
  EXPECT_EQ(c.F[1], 0.0);
  EXPECT_EQ(c.F[2], 0.0);
  EXPECT_NEAR(c.G, std::log(std::sqrt(2.0) * sigma) - euler_gamma / 2.0, 1e-13);
  // Just off the axis the field grows linearly: D/(2 sigma^2).
  const TransConv n = round_conv({0.0, 1e-12, 0.0}, sigma, 1.0);
  EXPECT_DOUBLE_EQ(n.F[1], 1e-12 / (2.0 * sigma * sigma));
  finit("method", 2.0);
  fcoini("sigmaz", sigma);
  near_values({0.0, 0.0, 0.0}, 1e-9, 1.0, 2.0, 50.0, {0.0, 0.3, 0.0});
  fldacc v{};
  fzsp(v);
  for (double w : v) EXPECT_TRUE(std::isfinite(w));
}

TEST_F(Transverse, SmallRoundGaussianEqualsTheLineFarOutside) {
  // Well beyond six radii the Gaussian's field and potential are the line's.
  const Vec3 d = {0.0, 3e-3, -4e-3};
  for (double sigma : {1e-6, 5e-4}) {
    const TransConv g = round_conv(d, sigma, 1.0);
    const TransConv l = line_conv(d, 1.0);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(g.F[i], l.F[i], 1e-14 * norm(l.F)) << sigma;
    EXPECT_NEAR(g.G, l.G, 1e-15);
    // H differs by D sigma^2/rho^2: a part in 1e-2 at 5 mm for the larger size.
    for (std::size_t i = 0; i < 3; ++i)
      EXPECT_NEAR(g.H[i], l.H[i], 1.1 * sigma * sigma / 25e-6 * norm(d)) << sigma;
  }
  // Through the models: the round model's words equal the line's there.
  finit("method", 2.0);
  fcoini("sigmaz", 1e-6);
  near_values(d, 2e-9, 3.0, 0.0, 30.0);
  fldacc round{};
  fldacc line{};
  fzsp(round);
  fzsp0(line);
  for (std::size_t i = 0; i < NFLDA; ++i)
    EXPECT_NEAR(round[i], line[i], 1e-12 * (std::abs(line[i]) + 1e-300)) << i;
}

TEST_F(Transverse, LineModelIsAMovingLineCharge) {
  // An infinite line charge lam moving at beta c along x, observer at rho: E = 2 lam D/rho^2,
  // c B = beta e x E, the force on a co-moving charge E/gamma^2, phi = -2 lam ln(rho/r0),
  // A = beta phi e / c, and the time derivatives with d(lam)/dt.
  const double lam = 2e-9;
  const double dlamt = 7.0;
  const double gamma = 3.0;
  const double beta = std::sqrt(1.0 - 1.0 / (gamma * gamma));
  const Vec3 d = {0.0, 0.003, 0.004};
  near_values(d, lam, dlamt, 0.0, gamma);
  fldacc v{};
  finit("method", 0.0);
  fzsp(v);
  const double rho2 = 25e-6;
  const double phi = -2.0 * lam * std::log(0.005);
  EXPECT_DOUBLE_EQ(v[fw_force + 1], 2.0 * lam * d[1] / rho2 / (gamma * gamma));
  EXPECT_DOUBLE_EQ(v[fw_force + 2], 2.0 * lam * d[2] / rho2 / (gamma * gamma));
  EXPECT_DOUBLE_EQ(v[fw_cb + 1], -beta * 2.0 * lam * d[2] / rho2);
  EXPECT_DOUBLE_EQ(v[fw_cb + 2], beta * 2.0 * lam * d[1] / rho2);
  EXPECT_DOUBLE_EQ(v[fw_phi], phi);
  EXPECT_DOUBLE_EQ(v[fw_a], beta * phi / 299792458.0);
  EXPECT_DOUBLE_EQ(v[fw_dphi], phi * dlamt / lam);
  EXPECT_DOUBLE_EQ(v[fw_da], beta * phi * dlamt / lam / 299792458.0);
  // The switches drop their terms: nogamma2 the 1/gamma^2 force, notalman the curvature force.
  near_values(d, lam, dlamt, 0.0, gamma, {0.0, 2.0, 0.0});
  fzsp(v);
  const fldacc all = v;
  fzdata.LNOTAL = true;
  fzsp(v);
  EXPECT_NEAR(all[fw_force + 1] - v[fw_force + 1], 2.0 * beta * beta * lam * std::log(0.005) * 2.0,
              1e-12 * std::abs(all[fw_force + 1]));
  fzdata.LNOTAL = false;
  fzdata.LNOG2 = true;
  fzsp(v);
  EXPECT_NEAR(all[fw_force + 2] - v[fw_force + 2], 2.0 * lam * d[2] / rho2 / (gamma * gamma),
              1e-12 * std::abs(all[fw_force + 2]));
  for (std::size_t i = fw_cb; i < NFLDA; ++i) EXPECT_EQ(v[i], all[i]) << i;
  // On the line itself the line gives nothing.
  const TransConv z = line_conv({0.0, 0.0, 0.0}, 1.0);
  EXPECT_EQ(z.G, 0.0);
  EXPECT_EQ(norm(z.F), 0.0);
}

TransConv ribbon_by_quadrature(double q, double m, double sigma, bool linear);

TEST_F(Transverse, EllipticGaussianIsTheLineKernelsConvolvedWithTheEllipse) {
  const double sr = 3e-4;  // horizontal, across the path
  const double sz = 1e-4;
  auto ellipse = [&](double sy, double szz) {
    return [=](double y, double z) {
      return std::exp(-0.5 * (y * y / (sy * sy) + z * z / (szz * szz))) / (2.0 * pi * sy * szz);
    };
  };
  for (const auto& [a, b] : {std::pair{sr, sz}, std::pair{sz, sr}}) {
    finit("sigmar", a);
    fcoini("sigmaz", b);
    ASSERT_EQ(fcdata.METHOD, method_elliptic);
    for (const auto& [dy, dz] : {std::pair{0.0, 0.0}, std::pair{1e-4, 0.5e-4},
                                 std::pair{-5e-4, 2e-4}, std::pair{2e-3, -1e-3}}) {
      const TransConv ref = brute_force(ellipse(a, b), dy, dz, std::hypot(dy, dz) + 9.0 * sr);
      const TransConv got = elliptic_conv({0.0, dy, dz}, {1.0, 0.0, 0.0}, 1.0);
      // The smearing's trapezoid nodes of 0.2 rms: a few parts in 1e-4 of the field scale.
      expect_conv_near(got, ref, 1e-3, 1.0 / sz, sr * std::abs(std::log(sz)));
    }
  }
}

TEST_F(Transverse, EllipticGaussianOfVeryUnequalSizesIsTheRibbonOfTheWiderSize) {
  // 20 um by 1e-22 m, either way round: the fine steps of a fifth of the smaller size vanish
  // in the rounding of offsets of microns, and the smearing must still end. The ellipse is then
  // the Gaussian ribbon of the wider size, seen here off its plane, where the smaller size does
  // not show: the ribbon's line kernels integrated by quadrature are the reference.
  const double wide = 20e-6;
  for (const bool flat : {true, false}) {
    finit("sigmar", flat ? wide : 1e-22);
    fcoini("sigmaz", flat ? 1e-22 : wide);
    ASSERT_EQ(fcdata.METHOD, method_elliptic);
    for (const auto& [along, across] :
         {std::pair{1e-5, 2e-5}, std::pair{-3e-5, -5e-5}, std::pair{2e-4, 1e-4}}) {
      SCOPED_TRACE(std::to_string(along) + " " + std::to_string(across) + (flat ? " flat" : ""));
      // Horizontal ribbon: along it is y, across it z; a vertical one the other way round.
      const Vec3 d = flat ? Vec3{0.0, along, across} : Vec3{0.0, across, along};
      const TransConv got = elliptic_conv(d, {1.0, 0.0, 0.0}, 1.0);
      const TransConv r = ribbon_by_quadrature(std::abs(across), along, wide, false);
      const double sign = across > 0.0 ? 1.0 : -1.0;
      const std::size_t ia = flat ? 1 : 2;  // the axis along the ribbon
      const std::size_t ic = flat ? 2 : 1;  // the axis across it
      TransConv ref{{0.0, 0.0, 0.0}, r.G, {0.0, 0.0, 0.0}};
      ref.F[ia] = r.F[1];
      ref.F[ic] = sign * r.F[0];
      ref.H[ia] = r.H[1];
      ref.H[ic] = sign * r.H[0];
      // The smearing's trapezoid nodes of a fifth of the wider size, at offsets down to the
      // size from the ribbon: up to 2e-4 of the field scales.
      expect_conv_near(got, ref, 5e-4, 1.0 / wide, wide * std::abs(std::log(wide)));
    }
  }
  // A size beyond the numbers (1e300 m beside 20 um) gives no field, but the smearing ends.
  finit("sigmar", 1e300);
  fcoini("sigmaz", wide);
  (void)elliptic_conv({0.0, 1e-5, 2e-5}, {1.0, 0.0, 0.0}, 1.0);
}

TEST_F(Transverse, EllipticGaussianOfNearlyEqualSizesIsTheRoundOne) {
  const Vec3 d = {0.0, 2e-4, -1e-4};
  near_values(d, 1e-9, 5.0, -3e-6, 12.0, {0.0, 1.5, 0.0});
  fldacc round{};
  fldacc ell{};
  finit("method", 2.0);
  fcoini("sigmaz", 1e-4);
  fzsp(round);
  // Equal sizes, and sizes within the round model's tolerance: the round model with sigmaz.
  for (double sr : {1e-4, 1.004e-4}) {
    finit("sigmar", sr);
    fcoini("sigmaz", 1e-4);
    fzsp(ell);
    for (std::size_t i = 0; i < NFLDA; ++i) EXPECT_EQ(ell[i], round[i]) << sr << " " << i;
  }
}

/// The Gaussian ribbon of rms sigma along u_hat (cut at 5 sigma, not renormalised) seen at the
/// offsets q across and m along it: the line kernels integrated by Simpson over the cut.
TransConv ribbon_by_quadrature(double q, double m, double sigma, bool linear) {
  const int n = 100 * 64;
  const double a = -5.0 * sigma;
  const double h = 10.0 * sigma / n;
  const double step = 10.0 * sigma / 100.0;
  auto g = [&](double y) {
    return std::exp(-0.5 * (y / sigma) * (y / sigma)) / (sigma * std::sqrt(2.0 * pi));
  };
  auto profile = [&](double y) {
    if (!linear) return g(y);
    const double i = std::min(std::floor((y - a) / step), 99.0);
    const double ya = a + i * step;
    return g(ya) + (g(ya + step) - g(ya)) * (y - ya) / step;
  };
  TransConv c{{0.0, 0.0, 0.0}, 0.0, {0.0, 0.0, 0.0}};
  for (int i = 0; i <= n; ++i) {
    const double y = a + i * h;
    const double w = (i == 0 || i == n ? 1.0 : (i % 2 == 1 ? 4.0 : 2.0)) * h / 3.0 * profile(y);
    const double u = m + y;
    const double r2 = q * q + u * u;
    c.F[0] += w * q / r2;
    c.F[1] += w * u / r2;
    c.G += w * 0.5 * std::log(r2);
    c.H[0] += w * 0.5 * q * std::log(r2);
    c.H[1] += w * 0.5 * u * std::log(r2);
  }
  return c;
}

TEST_F(Transverse, RibbonIntegralsAreExactOverTheLinearProfile) {
  // A vertical ribbon across a path along x: q along y (across), m along z.
  const double sigma = 1e-4;
  finit("sigmaz", sigma);
  ASSERT_EQ(fcdata.METHOD, method_ribbon);
  fcdata.RZERO = 1.0;
  for (const auto& [q, m] : {std::pair{0.5e-4, 0.0}, std::pair{1e-4, 3e-4}, std::pair{4e-4, -1e-4},
                             std::pair{2e-3, 5e-3}}) {
    const TransConv got = ribbon_conv({0.0, q, m}, {1.0, 0.0, 0.0});
    EXPECT_DOUBLE_EQ(fcdata.QOFF, q + 1e-100);
    EXPECT_DOUBLE_EQ(fcdata.MOFF, m);
    const double sf = 1.0 / std::hypot(q, m);
    // Same profile: exact pieces against a fine Simpson rule (1e-9 of the scales).
    const TransConv lin = ribbon_by_quadrature(q, m, sigma, true);
    const Vec3 flin = {0.0, lin.F[0], lin.F[1]};
    const Vec3 hlin = {0.0, lin.H[0], lin.H[1]};
    expect_conv_near(got, {flin, lin.G, hlin}, 1e-9, sf, 1.0 / sf);
    // The Gaussian itself: the linear profile's error, (0.1 sigma)^2 g''/8, of 1e-3.
    const TransConv gau = ribbon_by_quadrature(q, m, sigma, false);
    const Vec3 fg = {0.0, gau.F[0], gau.F[1]};
    const Vec3 hg = {0.0, gau.H[0], gau.H[1]};
    expect_conv_near(got, {fg, gau.G, hg}, 1e-3, sf, 1.0 / sf);
  }
}

TEST_F(Transverse, RibbonWithoutWidthIsTheLine) {
  finit("method", 1.0);
  fcoini("sigmaz", 0.0);
  const Vec3 d = {0.0, 2e-3, -1e-3};
  fcdata.RZERO = 1.0;
  const TransConv r = ribbon_conv(d, {1.0, 0.0, 0.0});
  const TransConv l = line_conv(d, 1.0);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(r.F[i], l.F[i], 1e-15 * norm(l.F));
    EXPECT_NEAR(r.H[i], l.H[i], 1e-15 * norm(l.H));
  }
  EXPECT_NEAR(r.G, l.G, 1e-15 * std::abs(l.G));
}

TEST_F(Transverse, ModelFailuresEndTheRun) {
  near_values({0.0, 1e-3, 0.0}, 1e-9, 0.0, 0.0, 10.0);
  fldacc v{};
  fcdata.METHOD = 4;
  EXPECT_EXIT(with_stdout_on_stderr([&] { fzsp(v); }), testing::ExitedWithCode(1),
              exact(" error in fld_conv/fzSP: unknown method\n"));
  // A ribbon along the path's tangent has no direction across it.
  finit("method", 1.0);
  fcoini("sigmaz", 1e-4);
  fcoini("ex", 1.0);
  fcoini("ez", 0.0);
  EXPECT_EXIT(with_stdout_on_stderr([&] { fzsp(v); }), testing::ExitedWithCode(1),
              exact(" error in fld_z_in/fzSP1: ee-vect = e0-vect\n"));
}

}  // namespace
}  // namespace qv::fieldlib
