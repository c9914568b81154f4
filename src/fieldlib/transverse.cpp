// Transverse size of the sub-bunch. The near-field terms take the line charge at the nearest
// path point out of the field; here the field of an infinitely long sub-bunch of finite
// transverse size goes back in its place. Each model gives three transverse convolutions of its
// charge profile (field F, logarithmic potential G, curvature vector H), and one shared step turns
// them into all 15 words. The round Gaussian's kernels h1, h2 and h3 are 20-term Chebyshev series;
// the ribbon's integrals are exact over a piecewise-linear profile.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "fieldlib/internal.hpp"
#include "run/cmplib.hpp"

namespace qv::fieldlib {

namespace {

/// Half of Euler's constant: ln(sqrt2/x) - HALF_EULER is the leading form of h2 at small x.
constexpr double HALF_EULER = 0.288607832450766;
/// 1/2 - HALF_EULER: the same for h3 (h1/x^2 tends to 1/2).
constexpr double HALF_MINUS_HALF_EULER = 0.211392167549234;

/// The Chebyshev sum of a kernel table at x.
double series(const ChebTable& t, double x) { return chebev(t.a, t.b, t.c, NCHEB, x); }

Vec3 scaled(const Vec3& a, double f) { return {a[0] * f, a[1] * f, a[2] * f}; }
Vec3 plus(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }

/// ln(sqrt2/x) - HALF_EULER, the logarithmic part of h2 and h3.
double log_part(double x) { return std::log(std::numbers::sqrt2 / x) - HALF_EULER; }

/// The ribbon profile, a Gaussian of rms sigma cut at 5 sigma, as its linear interpolant on
/// NRIB pieces.
constexpr int NRIB = 100;
constexpr double SQRT_2PI = 2.5066282746310002;

}  // namespace

// 20-point Chebyshev interpolations: c_j = (2/20) sum_k f(x_k) cos(pi j (k + 1/2)/20) over the
// Chebyshev nodes x_k of the interval, for h1 on [0, 3] and [3, 6], and for h2 and h3 on [3, 6]
// and, less their logarithmic part ln(sqrt2/x) - 0.288607832450766, on [0.001, 3].
const std::array<ChebTable, NHTAB> htables = {{
    {0.0, 3.0, {1.1118302003059624e+00,  5.5452102292434291e-01,  -8.7883562619845021e-02,
                -6.0236299358543771e-02, 2.8869955556731188e-02,  -2.4627667437631778e-04,
                -2.5661462514248120e-03, 4.4677826331207326e-04,  1.1161899948974376e-04,
                -4.1899899432962577e-05, -1.3197109694957579e-06, 2.2572933031510496e-06,
                -1.5691432907478332e-07, -8.2868118849214867e-08, 1.3106187575803836e-08,
                2.0779674824774601e-09,  -6.0805524256661794e-10, -2.7163768362392593e-11,
                2.0642269797144548e-11,  -4.9245831231739356e-13}},
    {3.0, 6.0, {1.9958542859206041e+00,  3.7184750836268968e-03,  -2.6838169758463238e-03,
                1.5577148332219311e-03,  -7.2361293553077405e-04, 2.6506328558389649e-04,
                -7.3599676014731604e-05, 1.3753370204756826e-05,  -8.1665407973968150e-07,
                -4.8179458908120690e-07, 1.9667694755445144e-07,  -3.5329384307283014e-08,
                1.0337592514677281e-09,  1.1788031720303671e-09,  -3.1864662335836789e-10,
                2.8502029045976847e-11,  4.8056983885755338e-12,  -1.8566271496228815e-12,
                2.0093899359300704e-13,  1.6876683239537289e-14}},
    {0.001, 3.0, {9.4600682845922168e-01,  5.5726522434369952e-01,  4.2434195758765524e-02,
                  -3.7533277507180093e-02, 5.9069331743466721e-03,  1.0920790956081667e-03,
                  -5.2564979589405161e-04, 2.1096802664287876e-05,  2.3436982688951602e-05,
                  -3.8404529335584346e-06, -5.9266780311408004e-07, 2.1606589974477378e-07,
                  2.3981813342399934e-09,  -7.9475731844696731e-09, 5.5905079350901922e-10,
                  2.1190052178933896e-10,  -3.1929811785538344e-11, -3.9770011012547114e-12,
                  1.1262595058345716e-12,  3.6158480973386000e-14}},
    {3.0, 6.0, {3.5766324659241785e-04,  -3.2555253666577779e-04, 2.4570905822256445e-04,
                -1.5406530386667664e-04, 8.0388328209875080e-05,  -3.4894483559787517e-05,
                1.2544655739680458e-05,  -3.6893247786313206e-06, 8.6258554118009770e-07,
                -1.4929641470971240e-07, 1.4799103758955467e-08,  8.4148200692362745e-10,
                -6.5713847862769084e-10, 1.1919083890089247e-10,  -4.2012725537445499e-12,
                -3.0848579164795411e-12, 8.1266886010646592e-13,  -8.1448748681612584e-14,
                -5.0174402943316057e-15, 2.7029484953315410e-15}},
    {0.001, 3.0, {1.5601873930911119e+00,  3.4315639239867496e-01,  4.4479917801799294e-02,
                  -1.7910497366489173e-02, 1.3347520193337720e-03,  5.3887880702633943e-04,
                  -1.3393199226812935e-04, -4.3862685739702983e-06, 5.7885155286703607e-06,
                  -4.7529783588441586e-07, -1.5809847259960807e-07, 3.1035184738128266e-08,
                  2.3820303572183792e-09,  -1.1488463185846886e-09, 1.8313361609739733e-11,
                  3.0817790233462927e-11,  -2.5859147962200707e-12, -6.2285093591822251e-13,
                  1.0144675483734109e-13,  8.8429215316950485e-15}},
    {3.0, 6.0, {1.1778763185902123e-01,  -3.9225225890217125e-02, 9.9650842607839074e-03,
                -2.2483079243537114e-03, 4.6992352762827800e-04,  -9.1655560641297780e-05,
                1.6453249602413658e-05,  -2.6276757520239337e-06, 3.5008752711611192e-07,
                -3.3596608743026103e-08, 1.1143094755718464e-09,  2.6981491174492667e-10,
                -2.6701340686124356e-11, -1.2774089748801274e-11, 5.3602798226015936e-12,
                -1.0846742548266137e-12, 1.3059450344441364e-13,  -6.9616184938207831e-15,
                -3.2996365906149689e-16, -1.9588190754649158e-17}},
}};

// ----- kernels ----------------------------------------------------------------------------------

double h1conv(double x) {
  if (x <= 0.0) return 0.0;
  if (x <= 1e-4) return x * x / 2.0;
  if (x <= 3.0) return series(htables[h1_lo], x);
  if (x <= 6.0) return series(htables[h1_hi], x);
  return 1.0;
}

double h2conv(double x) {
  if (x <= 0.0) return 0.0;
  if (x <= 0.001) return log_part(x);
  if (x <= 3.0) return log_part(x) + series(htables[h2_lo], x);
  if (x <= 6.0) return series(htables[h2_hi], x);
  return 0.0;
}

double h3conv(double x) {
  if (x <= 0.0) return 0.0;
  if (x <= 0.001) return std::log(std::numbers::sqrt2 / x) + HALF_MINUS_HALF_EULER;
  if (x <= 3.0) return log_part(x) + series(htables[h3_lo], x);
  if (x <= 6.0) return series(htables[h3_hi], x);
  return 1.0 / (x * x);
}

// ----- the near-field values and the shared final step ----------------------------------------

FziValues fziget() {
  fcdata.RZERO = fznear.RHO0;
  return {.mlam = fznear.CEXT[0],
          .mdlamt = fznear.CEXT[1],
          .mdlams = fznear.CEXT[2],
          .gamma = fzdata.GAMOBS,
          .r0 = fznear.RHO0,
          .d0 = fznear.DCOEF[0],
          .e = fznear.ENEAR,
          .k = fznear.KNEAR,
          .nogamma2 = fzdata.LNOG2,
          .notalman = fzdata.LNOTAL};
}

void fzsp_fill(fldacc& v, const FziValues& n, const TransConv& c) {
  const double lam = -n.mlam;
  const double dlamt = -n.mdlamt;
  const double dlams = -n.mdlams;
  const double beta = std::sqrt(1.0 - 1.0 / (n.gamma * n.gamma));
  const Vec3& e = n.e;
  const Vec3& k = n.k;
  const Vec3& F = c.F;
  const double G = c.G;
  const Vec3& H = c.H;

  // c B: the moving charge's magnetic field, with the curvature terms of the bent path.
  const Vec3 exf = cross(e, F);
  const Vec3 kxe = cross(k, e);
  const Vec3 kxh = cross(k, H);
  for (std::size_t i = 0; i < 3; ++i)
    v[fw_cb + i] = 2.0 * beta * (lam * exf[i] + 0.5 * lam * G * kxe[i] - dlams * kxh[i]);

  // The force on the reference charge.
  const Vec3 kk = cross(k, cross(plus(scaled(k, lam), scaled(e, dlams)), H));
  for (std::size_t i = 0; i < 3; ++i) v[fw_force + i] = 2.0 * beta * beta * kk[i];
  if (!n.nogamma2) {
    const double g2 = 2.0 / (n.gamma * n.gamma);
    for (std::size_t i = 0; i < 3; ++i)
      v[fw_force + i] += g2 * (lam * F[i] + (dlams * e[i] + 0.5 * lam * k[i]) * G);
  }
  if (!n.notalman) {
    for (std::size_t i = 0; i < 3; ++i) v[fw_force + i] += 2.0 * beta * beta * lam * G * k[i];
  }

  // Potentials and their time derivatives.
  v[fw_phi] = -2.0 * lam * G;
  v[fw_dphi] = -2.0 * dlamt * G;
  for (std::size_t i = 0; i < 3; ++i) {
    v[fw_a + i] = -(2.0 * beta / CLIGHT) * lam * G * e[i];
    v[fw_da + i] = -(2.0 * beta / CLIGHT) * dlamt * G * e[i];
  }
  v[fw_err] = 0.0;
}

// ----- the four models
// ----------------------------------------------------------------------------

TransConv line_conv(const Vec3& d, double r0) {
  const double rho2 = dot(d, d);
  // On the line itself its field and potential diverge: no line term there.
  if (rho2 == 0.0) return {{0.0, 0.0, 0.0}, 0.0, {0.0, 0.0, 0.0}};
  const double G = 0.5 * std::log(rho2 / (r0 * r0));
  return {scaled(d, 1.0 / rho2), G, scaled(d, G)};
}

TransConv round_conv(const Vec3& d, double sigma, double r0) {
  const double rho = norm(d) + 1e-200;
  const double x = rho / sigma;
  // Near the axis the enclosed charge goes as x^2/2, so F = D h1(x)/rho^2 tends to D/(2 sigma^2):
  // taken in that form, the field stays finite on the axis itself.
  const double f = x <= 1e-4 ? 0.5 / (sigma * sigma) : h1conv(x) / (rho * rho);
  const double lnr = std::log(rho / r0);
  return {scaled(d, f), lnr + h2conv(x), scaled(d, lnr + h3conv(x))};
}

void icgral(double& o1, double& o2, double& o3, double& o4) {
  const double sigma = fcdata.SIGMAZ;
  const double q = fcdata.QOFF;
  const double m = fcdata.MOFF;
  const double lnr0 = std::log(fcdata.RZERO);
  const double q2 = q * q;
  if (!(5.0 * sigma > 0.0)) {
    const double l2 = std::log((q2 + m * m) / (fcdata.RZERO * fcdata.RZERO));
    const double rho2 = q2 + m * m;
    o1 = q / rho2;
    o2 = m / rho2;
    o3 = q * l2;
    o4 = m * l2;
    return;
  }
  // Primitives in u of the kernels: atan(u/q), ln(q^2+u^2)/2 and the first moments of
  // ln(q^2+u^2), each at the piece ends; the profile is linear on each piece.
  struct Prim {
    double at;  // int q/(q^2+u^2)
    double lg;  // int u/(q^2+u^2) = ln(q^2+u^2)/2
    double l0;  // int ln(q^2+u^2)
    double l1;  // int u ln(q^2+u^2)
    double l2;  // int u^2 ln(q^2+u^2)
  };
  auto prim = [&](double u) {
    const double r2 = q2 + u * u;
    const double ln = std::log(r2);
    const double at = std::atan(u / q);
    return Prim{at, 0.5 * ln, u * ln - 2.0 * u + 2.0 * q * at, 0.5 * r2 * (ln - 1.0),
                u * u * u / 3.0 * ln - 2.0 / 3.0 * (u * u * u / 3.0 - q2 * u + q2 * q * at)};
  };
  auto g = [&](double y) {
    return std::exp(-0.5 * (y / sigma) * (y / sigma)) / (sigma * SQRT_2PI);
  };
  const double h = 10.0 * sigma / NRIB;
  double s1 = 0.0;
  double s2 = 0.0;
  double s3 = 0.0;
  double s4 = 0.0;
  double ya = -5.0 * sigma;
  double ga = g(ya);
  Prim pa = prim(m + ya);
  for (int i = 1; i <= NRIB; ++i) {
    const double yb = -5.0 * sigma + i * h;
    const double gb = g(yb);
    const Prim pb = prim(m + yb);
    // g = ga + slope (u - ua) on the piece.
    const double slope = (gb - ga) / (yb - ya);
    const double ua = m + ya;
    const double dat = pb.at - pa.at;
    const double dlg = pb.lg - pa.lg;
    const double dl0 = pb.l0 - pa.l0;
    const double dl1 = pb.l1 - pa.l1;
    const double dl2 = pb.l2 - pa.l2;
    const double du = yb - ya;
    s1 += ga * dat + slope * (q * dlg - ua * dat);
    s2 += ga * dlg + slope * (du - q * dat - ua * dlg);
    s3 += ga * dl0 + slope * (dl1 - ua * dl0);
    s4 += ga * dl1 + slope * (dl2 - ua * dl1);
    ya = yb;
    ga = gb;
    pa = pb;
  }
  o1 = s1;
  o2 = s2;
  o3 = q * (s3 - 2.0 * lnr0);
  o4 = s4 - 2.0 * m * lnr0;
}

TransConv ribbon_conv(const Vec3& d, const Vec3& e) {
  const Vec3& ax = fcdata.EAXIS;
  const Vec3 up = plus(ax, scaled(e, -dot(ax, e)));
  const double nu = norm(up);
  if (nu == 0.0) run::run_ends("error in fld_z_in/fzSP1: ee-vect = e0-vect");
  const Vec3 uh = scaled(up, 1.0 / nu);
  const double m = dot(d, uh);
  const Vec3 qv = plus(d, scaled(uh, -m));
  fcdata.MOFF = m;
  fcdata.QOFF = norm(qv) + 1e-100;
  const double q = fcdata.QOFF;
  const Vec3 qh = scaled(qv, 1.0 / q);
  double o1 = 0.0;
  double o2 = 0.0;
  double o3 = 0.0;
  double o4 = 0.0;
  icgral(o1, o2, o3, o4);
  return {plus(scaled(qh, o1), scaled(uh, o2)), o3 / (2.0 * q),
          plus(scaled(qh, o3 / 2.0), scaled(uh, o4 / 2.0))};
}

TransConv elliptic_conv(const Vec3& d, const Vec3& e, double r0) {
  const double smin = fcdata.SIGMIN;
  const double w = fcdata.SIGDIF;
  if (w <= 0.1 * smin) return round_conv(d, fcdata.SIGMAZ, r0);
  // The round Gaussian of the smaller size, smeared along the wider axis by a Gaussian of rms w.
  Vec3 u = {0.0, 0.0, 1.0};
  if (!fcdata.LZWIDE) {
    const double eh = std::sqrt(e[0] * e[0] + e[1] * e[1]);
    u = {-e[1] / eh, e[0] / eh, 0.0};
  }
  const double p = dot(d, u);
  const double coarse = 0.2 * w;
  const double fine = 0.2 * std::min(w, smin);
  const double zlo = -p - 10.0 * smin;
  const double zhi = -p + 10.0 * smin;
  // Fine steps where the smeared point passes the axis, coarse ones elsewhere.
  auto next = [&](double t) {
    if (t <= zlo + fine - coarse) return t + coarse;
    if (t <= zlo) return zlo + fine;
    if (t <= zhi - fine) return t + fine;
    return t + coarse;
  };
  // The rule gives at most 50 coarse nodes and 100 smin / min(w, smin) < 1000 fine ones (w is
  // above smin / 10 here). Far from the origin a fine step can be lost to the rounding of t:
  // then the next node is the next number above t. A rounded step is never below half the
  // fine one, so twice the count ends every sum, whatever the sizes (a size beyond the numbers,
  // which no forces block lets through, gives NaN).
  constexpr int max_nodes = 2200;
  TransConv sum{{0.0, 0.0, 0.0}, 0.0, {0.0, 0.0, 0.0}};
  double wsum = 0.0;
  double tprev = -5.0 * w;
  double t = tprev;
  for (int k = 0; k < max_nodes; ++k) {
    double tnext = next(t);
    if (!(tnext > t)) tnext = std::nextafter(t, HUGE_VAL);
    const double wk = 0.5 * (tnext - tprev) * std::exp(-0.5 * (t / w) * (t / w));
    const TransConv c = round_conv(plus(d, scaled(u, t)), smin, r0);
    sum.F = plus(sum.F, scaled(c.F, wk));
    sum.G += wk * c.G;
    sum.H = plus(sum.H, scaled(c.H, wk));
    wsum += wk;
    if (t >= 5.0 * w) break;
    tprev = t;
    t = tnext;
  }
  return {scaled(sum.F, 1.0 / wsum), sum.G / wsum, scaled(sum.H, 1.0 / wsum)};
}

void fzsp(fldacc& v) {
  switch (fcdata.METHOD) {
    case method_line:
      fzsp0(v);
      return;
    case method_ribbon:
      fzsp1(v);
      return;
    case method_round:
      fzsp2(v);
      return;
    case method_elliptic:
      fzsp3(v);
      return;
    default:
      run::run_ends("error in fld_conv/fzSP: unknown method");
  }
}

void fzsp0(fldacc& v) {
  const FziValues n = fziget();
  fzsp_fill(v, n, line_conv(n.d0, fcdata.RZERO));
}

void fzsp1(fldacc& v) {
  const FziValues n = fziget();
  fzsp_fill(v, n, ribbon_conv(n.d0, n.e));
}

void fzsp2(fldacc& v) {
  const FziValues n = fziget();
  fzsp_fill(v, n, round_conv(n.d0, fcdata.SIGMAZ, fcdata.RZERO));
}

void fzsp3(fldacc& v) {
  const FziValues n = fziget();
  fzsp_fill(v, n, elliptic_conv(n.d0, n.e, fcdata.RZERO));
}

}  // namespace qv::fieldlib
