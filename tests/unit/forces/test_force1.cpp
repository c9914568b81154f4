// The projected one-dimensional force: the design-orbit position of the reference particle, the
// current deposit and its charge, the wake table, the noise filter and its sort, the grid limits
// and the test output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "beamline/lattice.hpp"
#include "beamline/particles.hpp"
#include "beamline/prepare.hpp"
#include "forces/force1.hpp"
#include "forces/force_settings.hpp"
#include "run/fileio.hpp"
#include "support/beamline.hpp"
#include "support/deck.hpp"
#include "support/gaussian.hpp"

namespace qv::forces {
namespace {

using beamline::prtcls;
using test::Coords;
using test::LineBuilder;

constexpr double p0 = 1e4;  // m_e c
constexpr double c_light = 299792458.0;
const double beta0 = test::beta_of(p0);

/// A point of a design orbit made of straights and arcs: position, tangent, s.
struct OrbitPoint {
  double x, y, tx, ty;
};

/// Sections of a design orbit from the origin along +x: length and radius (0 straight, positive
/// clockwise).
using Sections = std::vector<std::pair<double, double>>;

/// The orbit point at arc length s (beyond the last section: its straight extension; before 0:
/// the straight extension of the start).
OrbitPoint orbit(const Sections& secs, double s) {
  OrbitPoint p{0.0, 0.0, 1.0, 0.0};
  double left = s;
  if (left < 0.0) return {left, 0.0, 1.0, 0.0};
  for (const auto& [len, r] : secs) {
    const double l = std::min(left, len);
    if (r == 0.0) {
      p.x += l * p.tx;
      p.y += l * p.ty;
    } else {
      // Centre to the right of the heading for r > 0.
      const double cx = p.x + r * p.ty, cy = p.y - r * p.tx;
      const double a = l / r;
      const double rx = p.x - cx, ry = p.y - cy;
      p.x = cx + rx * std::cos(a) + ry * std::sin(a);
      p.y = cy - rx * std::sin(a) + ry * std::cos(a);
      const double tx = p.tx * std::cos(a) + p.ty * std::sin(a);
      const double ty = -p.tx * std::sin(a) + p.ty * std::cos(a);
      p.tx = tx;
      p.ty = ty;
    }
    left -= l;
    if (left <= 0.0) return p;
  }
  p.x += left * p.tx;
  p.y += left * p.ty;
  return p;
}

/// Builds the lattice of the sections: a first straight closing at boundary 1, then one
/// boundary per section.
void build(const Sections& secs) {
  LineBuilder line(p0);
  for (const auto& [len, r] : secs) (void)line.field(len, r);
}

TEST(DesignPosition, ArcLengthAndTangentOnEverySection) {
  // Straight 1 m, arc R = 5 over 0.5 m, straight 1 m, arc R = -1 over 2.5 m (143 degrees),
  // straight 1 m: boundaries at s = 1, 1.5, 2.5, 5, 6.
  const Sections secs = {{1.0, 0.0}, {0.5, 5.0}, {1.0, 0.0}, {2.5, -1.0}, {1.0, 0.0}};
  build(secs);
  const std::vector<double> bounds = {1.0, 1.5, 2.5, 5.0, 6.0};
  for (double s : {-0.7, 0.5, 1.2, 2.0, 2.8, 4.5, 4.9, 5.5, 7.5}) {
    SCOPED_TRACE(s);
    const OrbitPoint o = orbit(secs, s);
    const int region = 1 + static_cast<int>(std::count_if(bounds.begin(), bounds.end(),
                                                          [&](double b) { return b <= s; }));
    double gs = 0, tx = 0, ty = 0;
    design_position(o.x, o.y, region, gs, tx, ty);
    EXPECT_NEAR(gs, s, 1e-12);
    EXPECT_NEAR(tx, o.tx, 1e-12);
    EXPECT_NEAR(ty, o.ty, 1e-12);
    // The walk finds the section from a neighbouring region too.
    design_position(o.x, o.y, std::max(1, region - 1), gs, tx, ty);
    EXPECT_NEAR(gs, s, 1e-12);
  }
  (void)beamline::inilat();
  double gs = 7, tx = 7, ty = 7;
  design_position(3.0, -2.0, 1, gs, tx, ty);
  EXPECT_EQ(gs, 0.0);
  EXPECT_EQ(tx, 1.0);
  EXPECT_EQ(ty, 0.0);
}

TEST(Rsort2, SortsKeysCarryingCompanions) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int n : {1, 2, 6, 7, 8, 50, 1000, 100000}) {
    SCOPED_TRACE(n);
    std::vector<double> keys(static_cast<std::size_t>(n)), comp(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      keys[i] = i % 5 == 0 ? 0.25 : u(rng);  // with many equal keys
      comp[i] = keys[i] * 3.0 + 1.0;         // a companion tied to its key
    }
    std::vector<double> want = keys;
    std::sort(want.begin(), want.end());
    rsort2(n, keys, comp);
    EXPECT_EQ(keys, want);
    for (std::size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(comp[i], keys[i] * 3.0 + 1.0);
  }
  // Already sorted and reversed input.
  std::vector<double> k(3000), c(3000);
  std::iota(k.rbegin(), k.rend(), 0.0);
  c = k;
  rsort2(3000, k, c);
  EXPECT_TRUE(std::is_sorted(k.begin(), k.end()));
  EXPECT_EQ(k, c);
}

TEST(Fc1fl2, MeansOverTaperedWindows) {
  // Positions X(k) = k^2: the mean over 2l+1 neighbours is k^2 + l(l+1)/3.
  const int m = 80;
  std::vector<double> x(m), s(m + 1, 0.0);
  for (int k = 1; k <= m; ++k) {
    x[static_cast<std::size_t>(k - 1)] = double(k) * k;
    s[static_cast<std::size_t>(k)] = s[static_cast<std::size_t>(k - 1)] + double(k) * k;
  }
  const auto mean = [](double k, int l) { return k * k + l * (l + 1) / 3.0; };
  double r = 0;
  // Middle of the set, width 6: e1 = 39/12 and e2 = 40/12 above 2, h = 6: the mean over 13.
  fc1fl2(s, x, m, 40, 6.0, r);
  EXPECT_NEAR(r, mean(40, 6), 1e-9);
  // h = 6.5: halfway between the means over 13 and 15.
  fc1fl2(s, x, m, 40, 6.5, r);
  EXPECT_NEAR(r, 0.5 * mean(40, 6) + 0.5 * mean(40, 7), 1e-9);
  // Near the first position the taper narrows the window: k = 3, w = 4: e1 = 0.25,
  // h = 4 (0.25 - 0.015625) = 0.9375 <= 1: the position itself.
  fc1fl2(s, x, m, 3, 4.0, r);
  EXPECT_EQ(r, 9.0);
  // k = 9, w = 4: e1 = 1, h = 4 * 0.75 = 3: the mean over 7.
  fc1fl2(s, x, m, 9, 4.0, r);
  EXPECT_NEAR(r, mean(9, 3), 1e-9);
  // The same at the last positions: k = m - 8.
  fc1fl2(s, x, m, m - 8, 4.0, r);
  EXPECT_NEAR(r, mean(m - 8, 3), 1e-9);
}

/// Fixture: a fresh working directory, the force settings and a bunch on the design orbit of a
/// straight, a bend of radius 10 m and a straight.
class Force1 : public test::DeckTest {
 protected:
  const Sections secs = {{1.0, 0.0}, {2.0, 10.0}, {1.0, 0.0}};

  void SetUp() override {
    DeckTest::SetUp();
    forces = forces_t{};
    ASSERT_EQ(inifrc(), 0);
    forces.ITYPE = 1;
    forces.SIGLON = 10e-6;
    forces.SHIMAX = 0.3;
    build(secs);
  }

  /// The reference particle at arc length sref, then particles at the lags u (m of ct, negative
  /// ahead), along the tangent, each of charge q; flags all set. Builds the curvature table.
  void bunch(double sref, const std::vector<double>& u, double q = 1e-12, double qref = 0.0) {
    const OrbitPoint o = orbit(secs, sref);
    auto& p = prtcls;
    p.P0 = p0;
    p.NPART = static_cast<int>(u.size()) + 1;
    for (int i = 0; i < p.NPART; ++i) {
      const double lag = i == 0 ? 0.0 : u[static_cast<std::size_t>(i - 1)];
      p.XP[static_cast<std::size_t>(i)] = {
          o.x - beta0 * lag * o.tx, o.y - beta0 * lag * o.ty, 0.0, p0, std::atan2(o.ty, o.tx), 0.0,
          i == 0 ? qref : q};
      p.LCHARGE[static_cast<std::size_t>(i)] = true;
      p.LFORCE[static_cast<std::size_t>(i)] = true;
    }
    p.LREGP = false;
    beamline::latcom.LREGL = false;
    ASSERT_EQ(beamline::inila2(), 0);
  }

  /// force1 on the store; the longitudinal forces into force.
  int run(std::vector<double>& force) {
    std::vector<double> fi(3 * static_cast<std::size_t>(prtcls.NPART), -1.0);
    capture();
    const int status = force1(beamline::xp_flat(prtcls), beamline::ip_flat(prtcls), fi);
    log_ = lines();
    force.clear();
    for (std::size_t i = 0; i < fi.size(); i += 3) {
      force.push_back(fi[i]);
      EXPECT_EQ(fi[i + 1], 0.0);
      EXPECT_EQ(fi[i + 2], 0.0);
    }
    return status;
  }

  /// The numbers of a test file, one per line.
  std::vector<double> numbers(const std::string& name) const {
    std::istringstream in(read(name));
    std::vector<double> v;
    for (std::string l; std::getline(in, l);) v.push_back(std::strtod(l.c_str(), nullptr));
    return v;
  }

  std::vector<std::string> log_;
};

TEST_F(Force1, CurrentCarriesTheChargeWithAndWithoutFilter) {
  struct Case {
    const char* name;
    double par1, par2;
    double qref;  // the reference particle's own charge
  };
  const Case cases[] = {
      {"no filter", 0.0, 0.0, 0.0},
      {"filter, reference without charge", 1.0, 20.0, 0.0},
      {"filter, reference charged like the others", 1.0, 20.0, 2e-12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    next_case();
    forces.LTEST = true;
    forces.PAR = {c.par1, c.par2, 0.0, 0.0, 0.0};
    std::mt19937 rng(3);
    std::normal_distribution<double> g(0.0, 40e-6);
    std::vector<double> u(3000);
    for (double& v : u) v = g(rng);
    bunch(2.0, u, 2e-12, c.qref);
    std::vector<double> force;
    ASSERT_EQ(run(force), 0);
    const auto cur = numbers("fc1_curr.dat");
    ASSERT_GT(cur.size(), 2u);
    const double delta = (cur[1] - cur[0]) / static_cast<double>(cur.size() - 3);
    double q = 0.0;
    for (std::size_t k = 2; k < cur.size(); ++k) q += cur[k] * delta / c_light;
    const double qtot = 3000 * 2e-12 + c.qref;
    EXPECT_NEAR(q, qtot, 2e-6 * qtot);
  }
}

TEST_F(Force1, GridLogLinesAndFilesOfOneParticle) {
  // A single charged particle besides the uncharged reference, both at lag 0: the grid is the
  // particle's own +-25 samples.
  forces.LTEST = true;
  bunch(2.0, {0.0});
  std::vector<double> force;
  ASSERT_EQ(run(force), 0);
  const double sigp = forces.SIGLON / std::sqrt(2.0) / beta0, delta = 0.2 * sigp;
  ASSERT_EQ(log_.size(), 5u);
  const auto value = [](const std::string& l) { return std::strtod(l.substr(8).c_str(), nullptr); };
  EXPECT_EQ(log_[0].substr(0, 8), "  ctmin=");
  EXPECT_NEAR(value(log_[0]), -25 * delta, 1e-20);
  EXPECT_EQ(log_[1].substr(0, 8), "  ctmax=");
  EXPECT_NEAR(value(log_[1]), 25 * delta, 1e-20);
  EXPECT_EQ(log_[2], "  ctrms=   0.0000000000000000");
  EXPECT_EQ(log_[3].substr(0, 8), "  ctsig=");
  EXPECT_EQ(log_[3].substr(log_[3].size() - 12), "          51");
  EXPECT_EQ(log_[4], " ");
  EXPECT_EQ(numbers("fc1_curr.dat").size(), 53u);
  EXPECT_EQ(numbers("fc1_csr_w_curr.dat").size(), 53u);
  // Wake of lag differences -50 .. 25.
  const auto wake = numbers("fc1_csr_w_sub.dat");
  ASSERT_EQ(wake.size(), 78u);
  EXPECT_NEAR(wake[0], -50 * delta, 1e-20);
  EXPECT_NEAR(wake[1], 25 * delta, 1e-20);
  EXPECT_FALSE(exists("fc1_w_sub.dat"));
  // fc1.dat: E19.12 fields of x - x1, y - y1, force, p.
  std::istringstream in(read("fc1.dat"));
  std::vector<std::string> rows;
  for (std::string l; std::getline(in, l);) rows.push_back(l);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].size(), 80u);
  EXPECT_EQ(rows[0].substr(60), "  0.100000000000E+05");
  EXPECT_NEAR(std::strtod(rows[1].substr(40, 20).c_str(), nullptr), force[1],
              1e-12 * std::abs(force[1]));
  // The particle feels its own wake; the uncharged reference at the same place feels the same.
  EXPECT_NE(force[1], 0.0);
  EXPECT_EQ(force[0], force[1]);
}

TEST_F(Force1, BetweenPlatesTheWakeReachesFromTailToHead) {
  // Image bunches bring in sources ahead of the observer: with plates the wake of the test file
  // covers every lag difference of the grid, tail to head (one particle: -50 .. 50), the file
  // wake's layout being kept; without images (a range not beyond the spacing) it ends 5 sigma'
  // ahead as in free space.
  const double sigp = forces.SIGLON / std::sqrt(2.0) / beta0, delta = 0.2 * sigp;
  struct Case {
    const char* name;
    double shield, shimax;
    bool table;
    int head;
  };
  const Case cases[] = {
      {"plates", 0.008, 0.3, false, 50},
      {"plates and a wake table", 0.008, 0.3, true, 50},
      {"no image within the range", 0.008, 0.008, false, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    next_case();
    forces.LTEST = true;
    forces.SHIELD = c.shield;
    forces.SHIMAX = c.shimax;
    forces.LWAKE = c.table;
    forces.SIGWAK = sigp;
    forces.STPWAK = 0.1 * sigp;
    forces.N1WAK = -10;
    forces.N2WAK = 10;
    bunch(2.0, {0.0});
    std::vector<double> force;
    ASSERT_EQ(run(force), 0);
    const auto wake = numbers("fc1_csr_w_sub.dat");
    ASSERT_EQ(wake.size(), 2u + 50u + 1u + static_cast<std::size_t>(c.head));
    EXPECT_NEAR(wake[0], -50 * delta, 1e-20);
    EXPECT_NEAR(wake[1], c.head * delta, 1e-20);
    // The images' field from sources ahead beyond 5 sigma'.
    if (c.head == 50) {
      EXPECT_NE(wake.back(), 0.0);
    }
  }
}

TEST_F(Force1, FlagsAndFactors) {
  std::vector<double> u = test::gaussian_lags(200, 30e-6);
  bunch(2.0, u);
  std::vector<double> base;
  ASSERT_EQ(run(base), 0);
  ASSERT_TRUE(std::any_of(base.begin(), base.end(), [](double v) { return v != 0.0; }));

  // Without the receives-force flag a particle gets exactly 0; the others are unchanged.
  prtcls.LFORCE[5] = false;
  std::vector<double> force;
  ASSERT_EQ(run(force), 0);
  for (std::size_t i = 0; i < force.size(); ++i) EXPECT_EQ(force[i], i == 5 ? 0.0 : base[i]);
  prtcls.LFORCE[5] = true;

  // par4 scales the CSR wake by 1 - par4; par4 = 1 removes it.
  double peak = 0.0;
  for (double v : base) peak = std::max(peak, std::abs(v));
  forces.PAR[3] = 0.25;
  ASSERT_EQ(run(force), 0);
  for (std::size_t i = 0; i < force.size(); ++i)
    EXPECT_NEAR(force[i], 0.75 * base[i], 1e-12 * peak);
  forces.PAR[3] = 1.0;
  ASSERT_EQ(run(force), 0);
  for (double v : force) EXPECT_EQ(v, 0.0);
  forces.PAR[3] = 0.0;

  // Filter off for par1 = 0, for par2 < 1.5, and for charges that are not all equal.
  for (const auto& [p1, p2] : {std::pair{0.0, 30.0}, {1.0, 1.4}}) {
    forces.PAR[0] = p1;
    forces.PAR[1] = p2;
    ASSERT_EQ(run(force), 0);
    EXPECT_EQ(force, base);
  }
  forces.PAR[0] = 1.0;
  forces.PAR[1] = 30.0;
  prtcls.XP[7][beamline::ix_q] *= 1.5;
  std::vector<double> unequal;
  ASSERT_EQ(run(unequal), 0);
  forces.PAR[0] = 0.0;
  std::vector<double> unequal_off;
  ASSERT_EQ(run(unequal_off), 0);
  EXPECT_EQ(unequal, unequal_off);
}

TEST_F(Force1, FilterSmoothsNoiseAndKeepsAUniformBunch) {
  // Particles spaced 1 um with an alternating jitter of 0.3 um, smoothed over 0.35 um: the raw
  // current is a comb of pairs. The moving means over tens of neighbours take the jitter out,
  // so that the filtered forces come close to those of the bunch without jitter; and equally
  // spaced particles are left where they are (a mean over the neighbours of a linear sequence
  // is its middle value).
  forces.SIGLON = 0.5e-6;
  const int n = 300;
  std::vector<double> uniform(n), jittered(n);
  for (int k = 0; k < n; ++k) {
    uniform[static_cast<std::size_t>(k)] = (k - 149.5) * 1e-6;
    jittered[static_cast<std::size_t>(k)] =
        uniform[static_cast<std::size_t>(k)] + (k % 2 == 0 ? 0.3e-6 : -0.3e-6);
  }
  const auto forces_of = [&](const std::vector<double>& lags, double par2) {
    forces.PAR = {par2 > 0.0 ? 1.0 : 0.0, par2, 0.0, 0.0, 0.0};
    bunch(2.0, lags);
    std::vector<double> f;
    EXPECT_EQ(run(f), 0);
    return f;
  };
  const auto ref = forces_of(uniform, 0.0);
  const auto raw = forces_of(jittered, 0.0);
  const auto filtered = forces_of(jittered, 20.0);
  const auto kept = forces_of(uniform, 20.0);
  double err_raw = 0.0, err_filtered = 0.0, peak = 0.0;
  for (std::size_t i = 1; i < ref.size(); ++i) {
    err_raw += std::pow(raw[i] - ref[i], 2);
    err_filtered += std::pow(filtered[i] - ref[i], 2);
    peak = std::max(peak, std::abs(ref[i]));
  }
  EXPECT_LT(err_filtered, 0.04 * err_raw);
  for (std::size_t i = 0; i < ref.size(); ++i) EXPECT_NEAR(kept[i], ref[i], 1e-9 * peak) << i;
}

TEST_F(Force1, LinearWakeTable) {
  // A wake table linear in the lag difference, W(n step) = a + b n: smoothing with a symmetric
  // normalised kernel keeps it, and the resampled file wake is a + b j delta / step inside the
  // table. A single particle then feels q a (in eV/m), the CSR part being removed by par4 = 1.
  const double a = 2e12, b = -3e10;
  auto& f = forces;
  const double sigp = f.SIGLON / std::sqrt(2.0) / beta0;
  struct Case {
    const char* name;
    double sigwak;
  };
  for (const Case& c :
       {Case{"smoothed", 0.3 * sigp}, Case{"unsmoothed (SIGWAK >= sigma')", 1.2 * sigp}}) {
    SCOPED_TRACE(c.name);
    next_case();
    f.LTEST = true;
    f.LWAKE = true;
    f.PAR[3] = 1.0;
    f.SIGWAK = c.sigwak;
    f.STPWAK = 0.05 * sigp;
    f.N1WAK = -2000;
    f.N2WAK = 2000;
    for (int n = f.N1WAK; n <= f.N2WAK; ++n)
      f.WAKE[static_cast<std::size_t>(n - f.N1WAK)] = a + b * n;
    bunch(2.0, {0.0}, 1e-12);
    std::vector<double> force;
    ASSERT_EQ(run(force), 0);
    const auto fw = numbers("fc1_w_sub.dat");
    ASSERT_GT(fw.size(), 2u);
    const double delta = 0.2 * sigp;
    const int g = static_cast<int>(std::lround(-fw[0] / delta));
    // The smoothed table reaches 5 sigma' (25 samples) ahead and the length of the bunch behind;
    // the last lag difference may fall on its end, where it stops.
    for (std::size_t k = 2; k + 1 < fw.size(); ++k) {
      const double j = static_cast<double>(k) - 2 - g;
      if (j < -25) continue;
      EXPECT_NEAR(fw[k], a + b * j * delta / f.STPWAK, 1e-9 * a) << j;
    }
    // The deposit cut at 5 sigma' keeps all but 6e-7 of the charge.
    EXPECT_NEAR(force[1], 1e-12 * a * 1.957047868709806e-06,
                2e-6 * 1e-12 * a * 1.957047868709806e-06);
    // par5 = 1 removes the table as well.
    f.PAR[4] = 1.0;
    ASSERT_EQ(run(force), 0);
    EXPECT_EQ(force[1], 0.0);
    f.PAR[4] = 0.0;
  }
}

TEST_F(Force1, GridOverflowsFailWithAZeroForceSet) {
  const double sigp = forces.SIGLON / std::sqrt(2.0) / beta0, delta = 0.2 * sigp;
  struct Case {
    const char* name;
    double span;  // lag of the last particle, in samples
    double sigwak, stpwak;
    const char* line;
    double shield = 0.0;
  };
  const Case cases[] = {
      {"grid of more than nsamax samples", 49960, 0.0, 0.0, "nsam.gt.nsamax"},
      {"grid fits, wake grid does not", 49940, 0.0, 0.0, "nf2-nf1+1.gt.nsamax"},
      // Between plates the wake reaches the head as well: 2 nsam - 1 samples.
      {"grid fits, wake grid from tail to head between plates does not", 24960, 0.0, 0.0,
       "nf2-nf1+1.gt.nsamax", 0.008},
      {"file wake wider than nsamax", 100, 3000 * sigp, 3000 * sigp,
       "error in summation: ng2-ng1+1.gt.nsamax"},
      // Smoothing from 0.5 sigma' to sigma' over +-5 * 0.87 sigma' in steps of 1e-4 sigma':
      // 86603 kernel values.
      {"smoothing kernel longer than nsamax", 100, 0.5 * sigp, 1e-4 * sigp,
       "error in wake convolution: ng2-ng1+1.gt.nsamax"},
      // Unsmoothed table (SIGWAK = sigma'), stride 1 (0.2 sigma' / step = 1.99): the lags of
      // 30000 samples take about 59800 table steps.
      {"smoothed table longer than nsamax", 30000, sigp, 0.2 * sigp / 1.99,
       "error in wake convolution: n2wak2-n1wak2+1.gt.nsamax"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forces.LWAKE = c.sigwak > 0.0;
    forces.SHIELD = c.shield;
    forces.SIGWAK = c.sigwak;
    forces.STPWAK = c.stpwak;
    forces.N1WAK = -10;
    forces.N2WAK = 10;
    bunch(2.0, {0.0, c.span * delta});
    std::vector<double> force;
    EXPECT_EQ(run(force), 1);
    ASSERT_EQ(log_.size(), 2u);
    EXPECT_EQ(log_[0], std::string(" ") + c.line);
    EXPECT_EQ(log_[1], " error in force1");
    for (double v : force) EXPECT_EQ(v, 0.0);
  }
}

TEST_F(Force1, AFailedTestFileFailsWithAZeroForceSet) {
  forces.LTEST = true;
  run::iopcom.OUTPATH = "no_such_directory";
  bunch(2.0, {0.0, 1e-5});
  std::vector<double> force;
  EXPECT_NE(run(force), 0);
  EXPECT_EQ(log_.back(), " error in force1");
  for (double v : force) EXPECT_EQ(v, 0.0);
}

// A value that is not finite never reaches a test file: the file ends before it and the
// evaluation fails with its line (here a particle whose momentum was set to infinity).
TEST_F(Force1, ATestValueThatIsNotFiniteFailsTheEvaluation) {
  forces.LTEST = true;
  bunch(2.0, {0.0, 1e-5});
  prtcls.XP[2][beamline::ix_p] = std::numeric_limits<double>::infinity();
  std::vector<double> force;
  EXPECT_NE(run(force), 0);
  EXPECT_EQ(log_[log_.size() - 2], " error in force1: test value not finite");
  EXPECT_EQ(log_.back(), " error in force1");
  const std::string text = read("fc1.dat");
  EXPECT_EQ(text.find("Inf"), std::string::npos);
  EXPECT_EQ(text.find("NaN"), std::string::npos);
  EXPECT_TRUE(pool_free());
}

// A force that is not finite fails the evaluation with its line and a zero force set, so that
// the step goes on without it: here the wake of a reference momentum of 2e14 eV/c (gamma 4e8,
// far beyond the bound the force entry keeps, where beta rounds to 1) 0.1 m into the bend.
TEST_F(Force1, AForceThatIsNotFiniteFailsTheEvaluation) {
  bunch(1.1, {-50e-6, 0.0, 50e-6});
  prtcls.P0 = 4e8;
  std::vector<double> force;
  EXPECT_EQ(run(force), 1);
  EXPECT_EQ(log_,
            (std::vector<std::string>{" error in force1: force not finite", " error in force1"}));
  for (double v : force) EXPECT_EQ(v, 0.0);
}

}  // namespace
}  // namespace qv::forces
