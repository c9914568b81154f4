#pragma once
// Private records and routines of the field library. Only the library's own files (and its
// tests) include this header; the force code sees fieldlib.hpp alone.
//
// Every record is one object of static storage, per process. reset_fieldlib() puts them all
// back to their start-up state (for tests). Nothing in the library allocates per call.
#include <array>
#include <cmath>
#include <cstddef>
#include <span>
#include <string_view>

#include "fieldlib/fieldlib.hpp"

namespace qv::fieldlib {

inline constexpr double CLIGHT = 299792458.0;    ///< speed of light [m/s]
inline constexpr double RCLIGHT = 1.0 / CLIGHT;  ///< its inverse [s/m]

using Vec2 = std::array<double, 2>;

// ----- settings -----------------------------------------------------------------------------

/// Physical settings of the sub-bunch.
struct setup_t {
  double q0;       ///< "q0": charge of the sub-bunch [C]
  double sigmat;   ///< "sigmat": rms length of the sub-bunch in time [s]
  double xnsigt;   ///< "xnsigt": truncation of the profile in units of sigmat (0: none)
  double hc;       ///< "hc": spacing of the shielding images [m]
  bool zsymmetry;  ///< "zsymmetry": evaluate only the lower image in the mid-plane
  bool mirror1d;   ///< "1dmirror": near images without the transverse-size correction
  bool notalman;   ///< "notalman": leave out the curvature term of the force
  bool nogamma2;   ///< "nogamma2": leave out the 1/gamma^2 term of the force
  bool poleex1d;   ///< "1dpoleex": extract the near-field pole of the line model
};
extern setup_t setup;

/// Integration and search limits.
struct acclim_t {
  double Rintmi;  ///< "Rintmi": inner integration radius [m]
  double Rintma;  ///< "Rintma": outer integration radius [m]
  double Slow;    ///< "Slow": lower end of the nearest-point search [m]
  double Shigh;   ///< "Shigh": upper end of the nearest-point search [m]
  double sstpma;  ///< "sstpma": shortest step between crossings of the source path [m]
  double relacc;  ///< "relacc": relative accuracy
};
extern acclim_t acclim;

/// Range of the shielding images.
struct xxtmp_t {
  double hmax;  ///< "hmax": range of the image series [m]
};
extern xxtmp_t xxtmp;

/// Transverse models of the sub-bunch.
enum : int { method_line = 0, method_ribbon = 1, method_round = 2, method_elliptic = 3 };

/// Transverse shape of the sub-bunch.
struct fcdata_t {
  double SIGMAR;  ///< "sigmar": horizontal rms size [m]
  double SIGMAZ;  ///< "sigmaz": vertical rms size [m]
  double RZERO;   ///< reference radius of the logarithmic potentials [m]
  Vec3 EAXIS;     ///< "ex", "ey", "ez": axis of the ribbon
  double QOFF;    ///< ribbon: observer offset across the ribbon [m]
  double MOFF;    ///< ribbon: observer offset along the ribbon [m]
  double SIGMIN;  ///< elliptic: the smaller of SIGMAZ and SIGMAR [m]
  double SIGDIF;  ///< elliptic: sqrt|SIGMAZ^2 - SIGMAR^2| [m]
  int METHOD;     ///< "method": 0 line, 1 ribbon, 2 round, 3 elliptic
  bool LZWIDE;    ///< elliptic: SIGMAZ > SIGMAR
};
extern fcdata_t fcdata;

/// The ten settings that "check" requires, in the order of its report.
enum : std::size_t {
  set_hc,
  set_q0,
  set_sigmat,
  set_xnsigt,
  set_Rintmi,
  set_Rintma,
  set_Slow,
  set_Shigh,
  set_sstpma,
  set_relacc,
  NSETCK
};
/// The six settings with a default, in the order the defaults are applied.
enum : std::size_t {
  def_notalman,
  def_nogamma2,
  def_hmax,
  def_zsymmetry,
  def_1dmirror,
  def_1dpoleex,
  NSETDF
};

/// What finit keeps between calls.
struct fincom_t {
  std::array<bool, NSETCK> LSET;  ///< the checked setting was given (and passed its range test)
  std::array<bool, NSETDF> LDEF;  ///< the default of the setting was applied
  int METH;                       ///< the transverse method as last set through finit
  bool LFIRST;                    ///< no call yet
};
extern fincom_t fincom;

/// Shape setter: "method" (nearest integer), "sigmaz", "sigmar", "ex", "ey", "ez"; an unknown
/// name ends the run.
void fcoini(std::string_view name, double value);
/// Shape getter for the same names ("method" as a real); an unknown name ends the run.
void fcoget(std::string_view name, double& value);

// ----- messages ---------------------------------------------------------------------------

/// Writes the text as a free-format line on standard output of this process.
void fieldp(std::string_view text);
/// Writes the first line, then the second, and ends the run (the whole job).
[[noreturn]] void fld_fatal(std::string_view first, std::string_view second);

// ----- special functions ----------------------------------------------------------------------

/// erf(x) in single precision, from the incomplete gamma function.
[[nodiscard]] float erfxxx(float x);
/// P(a, x), the regularised lower incomplete gamma function, single precision.
[[nodiscard]] float gammp(float a, float x);
/// P(a, x) by its series; gln receives ln Gamma(a).
[[nodiscard]] float gammp2(float a, float x, float& gln);
/// Q(a, x) = 1 - P(a, x) by its continued fraction; gln receives ln Gamma(a).
[[nodiscard]] float gammp3(float a, float x, float& gln);
/// ln Gamma(x) for x > 0 (six-term Lanczos series, about 1e-10).
[[nodiscard]] double gammln(double x);
/// Sorts ra ascending and applies the same rearrangement to rb (both of the same length; not
/// stable).
void sort2(std::span<double> ra, std::span<double> rb);
/// Chebyshev sum of the first m coefficients c on [a, b] at x (Clenshaw).
[[nodiscard]] double chebev(double a, double b, std::span<const double> c, int m, double x);

// ----- source path --------------------------------------------------------------------------

inline constexpr int MAXSEG = MAXPTH - 1;  ///< segments of a source path
inline constexpr int NBUCK = 100;          ///< slots of the bucket index over the arc length
inline constexpr std::size_t NHIS = 7;     ///< reals of one history point

/// Columns of a segment.
enum : std::size_t {
  seg_sa,    ///< arc length of the start [m]
  seg_sb,    ///< arc length of the end [m]
  seg_curv,  ///< curvature: |change of heading| / length [1/m]
  seg_isin,  ///< arc: 1/sin(curv*length); half turn: the signed change of heading [rad]
  NSEGC
};
using Segment = std::array<double, NSEGC>;

/// The path of the current source, in its own frame at the present time. Point indices are
/// 0-based; segment i runs from point i to point i + 1.
struct pthcom_t {
  double X0;                                 ///< lab x of the source now: frame origin [m]
  double Y0;                                 ///< lab y of the source now [m]
  double A0;                                 ///< lab heading of the source now [rad]
  std::array<std::array<double, 2>, 2> ROT;  ///< lab to source frame: ROT[i][j] (row i, col j)
  double GAMSRC;                             ///< Lorentz factor of the source
  double BETAC;                              ///< beta*c of the source [m/s]
  double T0;                                 ///< time now, ct/c [s]
  std::array<double, MAXPTH> SPT;            ///< arc length of each point [m], increasing
  std::array<Segment, MAXSEG> SEG;           ///< per segment: start, end, curvature, arc factor
  std::array<Vec2, MAXPTH> DIR2;             ///< unit tangent of each point
  std::array<Vec2, MAXPTH> POS2;             ///< position of each point [m]
  int ICUR;                                  ///< index of the present point
  int NPTS;                                  ///< number of points (1 to MAXPTH)
  std::array<int, NBUCK> IPBUCK;             ///< bucket k: the point where a search starts
  std::array<bool, MAXSEG> LSTRAI;           ///< segment is straight (curvature exactly 0)
  std::array<bool, MAXSEG> LSMALL;           ///< segment is nearly straight (parabolic forms)
  std::array<bool, MAXSEG> LHALF;  ///< turns by nearly a half or a whole turn (|sin| < 1e-2)
  std::array<bool, MAXSEG> LLEFT;  ///< curved and turning anticlockwise (its heading grows)
  /// Arc (neither straight, nearly straight nor a half turn): cot(curv*length) and 1/curv, so
  /// that a point of it takes one sine and cosine.
  std::array<Vec2, MAXSEG> ARCCOT;
  /// The magnet edges in increasing order: the points where the curvature changes, between a
  /// straight and a curved stretch or between two arcs of other curvature or sense (the
  /// straight extensions before and after the path counting as straight).
  std::array<double, MAXPTH> SEDGE;
  int NEDGE;  ///< number of magnet edges
};
extern pthcom_t pthcom;

/// Working tables of the path construction.
struct pthwrk_t {
  std::array<double, 7> XXP;             ///< planar copy of the source's coordinates
  std::array<double, NHIS * MAXPTH> BP;  ///< history points: x, y, z, -, phi, theta, ct
};
extern pthwrk_t pthwrk;

using PthCoef = std::array<double, 8>;

/// Builds the path from n history points hist (7 reals each, ct increasing) and the present
/// state x (7 coordinates) at the bunch time ct: everything setpth does after the crossings are
/// known. The seam for building paths from synthetic points without a lattice.
void build_path(const double* x, std::span<const double> hist, int n, double ct);

/// Coefficients of the point at s on a segment: position from the start (c1, c2), from the end
/// (c3, c4), tangent (c5, c6), tangent derivative (c7, c8), each as a combination of the start
/// tangent and the segment's second vector (its end tangent; for a half turn the start tangent
/// turned a quarter toward the turn).
void pthcof(double s, const Segment& seg, PthCoef& c, bool straight, bool small, bool half);

/// The magnet edges of the path in increasing order (its points where the curvature changes),
/// read from its points: no search along s.
std::span<const double> pthedges();
/// When s lies on a straight piece of the path (or on its straight extensions before the first
/// and after the last point): the point from which path places it, its position ra and arc
/// length sa, so that r(s) = ra + (s - sa) e.
bool straight_anchor(double s, Vec3& ra, double& sa);
/// The straight piece of the path that holds s: -1 the extension before the first point, the
/// last point's index the extension after it, a segment's index a straight segment, -2 when s
/// lies on a curved segment.
[[nodiscard]] int straight_piece(double s);

// ----- longitudinal profile ---------------------------------------------------------------

/// Longitudinal profile of the sub-bunch: rho(tau) = A exp(-tau^2/2 sigmat^2) - B + C tau^2.
struct fbdata_t {
  double q0;      ///< charge [C]
  double sigmat;  ///< rms length in time [s]
  double xnsigt;  ///< truncation in units of sigmat (<= 0: none)
  double A;       ///< Gaussian amplitude [C/s]
  double B;       ///< constant that brings the profile to 0 at the cut [C/s]
  double C;       ///< quadratic term that brings its slope to 0 at the cut [C/s^3]
  double RSIG;    ///< 1/sigmat [1/s]
  double RSIG2;   ///< 1/sigmat^2 [1/s^2]
};
extern fbdata_t fbdata;

/// Sets up the profile (A, B, C) for charge q0, rms time sigmat and truncation xnsigt.
void lamini(double q0, double sigmat, double xnsigt);
/// Line density [C/m] at arc length s [m] and time t [s], and its time derivative.
void lambda(double s, double t, double& lam, double& dlamdt);
/// Line density [C/m] and its time derivative of charge passing tau [s] after the sub-bunch
/// centre at the speed beta*c, from rbeta = 1/beta.
inline void profile(double tau, double rbeta, double& lam, double& dlamdt) {
  const double x = tau * fbdata.RSIG;
  if (fbdata.xnsigt > 0.0 && std::abs(x) >= fbdata.xnsigt) {
    lam = 0.0;
    dlamdt = 0.0;
    return;
  }
  const double g = std::exp(-x * x / 2.0);
  lam = (fbdata.A * g - fbdata.B + fbdata.C * tau * tau) * rbeta;
  dlamdt = (2.0 * fbdata.C * tau - fbdata.A * g * tau * fbdata.RSIG2) * rbeta;
}
/// Invalidates the one-point path cache.
void pthini();

// ----- retardation geometry -----------------------------------------------------------------

/// The nearest point of the path to the observer.
struct fsdata_t {
  Vec3 ROBS;    ///< observer position [m]
  double SMIN;  ///< arc length of the nearest point [m]
  double DIST;  ///< distance of the observer from it [m]
  pthpnt PNT;   ///< the path point there
  double BETA;  ///< beta there
  double TOL;   ///< relative tolerance of the minimiser
};
extern fsdata_t fsdata;

/// Start of the next nearest-point search.
struct fsmkeep_t {
  double SMITTE;  ///< the last nearest point [m]
  bool LSMITT;    ///< SMITTE holds a value
};
extern fsmkeep_t fsmkeep;

/// The retarded source interval of an observer.
struct f12dat_t {
  double THALF;  ///< half width of the sub-bunch in time [s]
  double VMARG;  ///< vertical margin [m]
  Vec3 ROBS;     ///< observer position [m]
  double TOBS;   ///< observer time [s]
  double S1;     ///< lower end of the interval [m]
  double S2;     ///< upper end of the interval [m]
  int IEND;      ///< the end being solved, 1 or 2
};
extern f12dat_t f12dat;

/// One-point cache of the path.
struct fpdata_t {
  double S;      ///< the cached arc length [m]
  pthpnt PNT;    ///< the path point there
  double BETA;   ///< beta there
  double RBETA;  ///< 1/beta there
  double RGAM2;  ///< 1/gamma^2 there
  int LEVEL;     ///< the cached accuracy level (3, 7, 15 or 31)
  bool VALID;    ///< the cache holds a point of the current path
};
extern fpdata_t fpdata;

/// Finds the point of the path nearest the observer in [slow, shigh]; tol is the minimiser's
/// relative tolerance.
void fsmini(const Vec3& robs, double slow, double shigh, double tol);
/// The nearest point: its arc length, distance, path point and beta.
void fsmget(double& smin, double& dist, pthpnt& p, double& beta);
/// Moves the observer and re-measures its distance to the stored nearest point.
void fsmin2(const Vec3& robs);

using MinFunc = void (*)(double x, double& f, double& df);
using TolFunc = double (*)(double x, double f, double df);
/// Minimises func between ax and cx starting from bx, with first derivatives; the result x and
/// its value f.
void fminim(double ax, double bx, double cx, MinFunc func, TolFunc tol, double& x, double& f);
/// Distance of the observer of fsdata from the path point at s, and its derivative in s.
void rofs(double s, double& f, double& df);
/// Tolerance of the nearest-point search: the relative tolerance times the distance.
[[nodiscard]] double tolfnc(double s, double f, double df);

/// The source interval [s1, s2] of the observer at time t: the arc lengths from which the field
/// of a charge at the time offset -thalf (s1) and +thalf (s2) from the sub-bunch centre reaches
/// it, searched in [a, b] to accuracy acc [m].
void f12ini(double t, const Vec3& robs, double a, double b, double thalf, double vmarg, double acc);
/// The retardation function of the end being solved at s, and its derivative.
void tofs(double s, double& g, double& dg);
/// The source interval of the last f12ini.
void f12get(double& s1, double& s2);

/// The path point at s through the one-point cache, and beta there.
void pthget(double s, int level, pthpnt& p, double& beta);
/// Fills the cache with the path point at s.
void ptcall(double s, int level);
/// The cache holding the path point at s (valid until the next call that moves it): pthget
/// without copying the point.
inline const fpdata_t& pthref(double s, int level) {
  if (!fpdata.VALID || s != fpdata.S || level > fpdata.LEVEL) ptcall(s, level);
  return fpdata;
}

/// The retarded time offset of the path point at s (in the cache at) seen from robs at time t:
/// tau = t - t(s) - R/c, the offset from the sub-bunch centre of the charge whose field, emitted
/// at s, reaches the observer at t, and its derivative in s.
struct RetTime {
  double tau;   ///< [s]
  double dtau;  ///< [s/m]
};
/// Where the observer lies ahead of s on a straight piece (d = robs - r(s)): the retarded
/// points of a leading observer, up to 2 gamma^2 times its lead behind, where t - t(s) - R/c
/// cancels to the rounding of those times. There tau is taken relative to the point that places
/// the piece, free of the cancellation, and the result is true; elsewhere the direct form is
/// exact enough and the result is false.
[[nodiscard]] bool ahead_of_straight(double s, const fpdata_t& at, double t, const Vec3& robs,
                                     const Vec3& d, RetTime& rt);

// ----- near-field model (set up by the integrand's near-field code) -------------------------

/// Observation state of the integrand.
struct fzdata_t {
  double TOBS;     ///< observation time [s]
  Vec3 ROBS;       ///< observer position [m]
  double GAMOBS;   ///< Lorentz factor of the reference motion
  double GAMIN2;   ///< 1/GAMOBS^2
  double BETOBS;   ///< beta of the reference motion
  double BETCOBS;  ///< beta*c of the reference motion [m/s]
  Vec3 DOBS;       ///< unit direction of the reference motion
  double TLNOBS;   ///< half length of the sub-bunch in time [s]
  double SIGTOBS;  ///< sigmat [s]
  double RNDOFF;   ///< rounding scale of the separation [m]
  bool LFRESET;    ///< the integrand's one-point cache is void
  bool LNOTAL;     ///< switch notalman
  bool LNOG2;      ///< switch nogamma2
  int LCBSPL;      ///< the integrand splits c B: 0 nowhere, 1 outside the model window, 2 all over
};
extern fzdata_t fzdata;

/// Local model of the path and line density around the nearest point.
struct fznear_t {
  double SNEAR;                 ///< s0, the nearest point [m]
  double DNEAR;                 ///< distance d from it [m]
  double SWLOW;                 ///< lower end of the model window [m]
  double SWHIGH;                ///< upper end of the model window [m]
  double SNRLO;                 ///< lower end of the near range [m]
  double SNRHI;                 ///< upper end of the near range [m]
  std::array<double, 3> CPOT;   ///< model of the line density, negated
  std::array<double, 3> CPOTT;  ///< model of its time derivative, negated
  std::array<double, 3> CFLD;   ///< model of the field weight
  /// The line charge at s0 and the observation time, negated: lambda and its derivatives dt, ds,
  /// dtt, dtts, dttt, dtttt, dttts.
  std::array<double, 8> CEXT;
  double RHO0;                 ///< reference radius of the near-field terms [m]
  Vec3 ENEAR;                  ///< unit tangent at s0
  Vec3 KNEAR;                  ///< curvature vector at s0 [1/m]
  std::array<Vec3, 3> DCOEF;   ///< separation model, columns D0, -e0, -KNEAR/2
  std::array<Vec3, 3> XCOEF;   ///< model of e x D, columns of h^0, h^1, h^2
  std::array<Vec3, 2> XKCOEF;  ///< (e0 x D0) x KNEAR and (KNEAR x D0) x KNEAR
  bool LINWIN;                 ///< s1 < s0 < s2
  bool LEXTR;                  ///< switch extract
  bool LNEAR;                  ///< the near range has an end inside [s1, s2]
};
extern fznear_t fznear;

/// The near-field values that steer the integration mesh.
struct ZisValues {
  bool LINWIN;    ///< the nearest point lies strictly inside the source interval
  double SWLOW;   ///< split point, or s1 [m]
  double SWHIGH;  ///< the interval's end s2 [m]
  bool LNEAR;     ///< an end of the near range lies inside the interval
  double SNRLO;   ///< lower end of the near range [m]
  double SNRHI;   ///< upper end of the near range [m]
};
[[nodiscard]] ZisValues zisget();

// ----- field --------------------------------------------------------------------------------

/// Words of the library's internal field: the 14 of fldvec and an error word.
inline constexpr std::size_t NFLDA = 15;
inline constexpr std::size_t fw_err = 14;
using fldacc = std::array<double, NFLDA>;

/// Working tables of field.
struct fldwrk_t {
  pthpnt PNT;   ///< path point at the nearest point
  fldacc WXYZ;  ///< the 15-word field
  Vec3 TREF;    ///< reference tangent
};
extern fldwrk_t fldwrk;

/// The field of the sub-bunch and its shielding images at the observer robs at time t, words
/// 1-3 for a test charge moving with Lorentz factor gamma along tref; the plates are hc apart and
/// the image series reaches hmax.
void fldmir(double t, const Vec3& robs, double gamma, const Vec3& tref, fldacc& w, double hc,
            double hmax, bool zsymmetry);

// ----- retarded integration -------------------------------------------------------------------

/// Truncation in units of sigmat that bounds every range of the integration: xnsigt, or for an
/// untruncated profile 8 (where the Gaussian has fallen below 1.3e-14 of its peak).
[[nodiscard]] inline double range_nsigt(double xnsigt) { return xnsigt > 0.0 ? xnsigt : 8.0; }

/// 1/(4 pi eps0) as the library applies it at the end of every free-space field [V m/C].
inline constexpr double FOURPI_EPS0_INV = 8987551787.366543;

inline constexpr int maxpnt = 10000;  ///< points of the integration mesh
inline constexpr int MAXRAN = 100;    ///< ranges and exclusions of the integration mesh

/// The integration mesh of one observer.
struct fsidat_t {
  std::array<double, maxpnt> SMESH;  ///< arc lengths of the mesh points [m], descending
  std::array<bool, maxpnt> LMESH;    ///< interval [SMESH[k+1], SMESH[k]] is integrated
  int ipnt;                          ///< points in use
};
extern fsidat_t fsidat;

/// Sums of the mesh integration.
struct fs1dat_t {
  fldacc FSUM;  ///< sum over the integrated intervals
  fldacc ESUM;  ///< signed sum of their error estimates (of the steps Boole's rule takes)
};
extern fs1dat_t fs1dat;

/// Working tables of the mesh construction, rebuilt on every call.
struct wi0wrk_t {
  std::array<double, MAXRAN> RANGEA;  ///< lower ends of the ranges [m]
  std::array<double, MAXRAN> RANGEB;  ///< upper ends of the ranges [m]
  std::array<bool, MAXRAN> VALRAN;    ///< the range is in use
  std::array<double, MAXRAN> EXCLDA;  ///< lower ends of the excluded stretches [m]
  std::array<double, MAXRAN> EXCLDB;  ///< upper ends of the excluded stretches [m]
};
extern wi0wrk_t wi0wrk;

/// One-point cache of the integrand.
struct fcache_t {
  double SOLD;   ///< arc length of the cached integrand [m]
  fldacc FBOLD;  ///< the integrand there
};
extern fcache_t fcache;

/// What steers the mesh at one arc length.
struct WiHelp {
  double R;       ///< distance from the observer [m]
  double kappa2;  ///< squared curvature [1/m^2]
  double tau;     ///< time offset from the sub-bunch centre of the charge seen from there [s]
  double dtau;    ///< its derivative in s [s/m]
};

/// The free-space field (15 words, SI) of the sub-bunch at the observer robs at time t, words
/// 1-3 for a test charge moving with Lorentz factor gamma along er; image marks an image charge
/// of the shielding plates.
void freesp(double t, const Vec3& robs, double gamma, const Vec3& er, fldacc& w, bool image);
/// Builds the integration mesh of the observer at robs at time t.
void wint0(double t, const Vec3& robs);
/// Integrates the integrand over the mesh and adds the sum to w.
void wint1(fldacc& w);
/// The quantities that steer the mesh at arc length s.
[[nodiscard]] WiHelp wihelp(double s, double t, const Vec3& robs);
/// The integrand at s through its one-point cache.
void force(double s, fldacc& v);

// ----- field integrand and near-field terms -------------------------------------------------

/// The integrand at arc length s: what the line element there contributes per unit length.
void force1s(double s, fldacc& v);
/// The integrand's c B at s leaves out the total derivative of cb_boundary (outside the model
/// window); the mesh then adds cb_boundary's difference over every integrated run there.
[[nodiscard]] bool cb_split_at(double s);
/// The term whose derivative in s the integrand's c B leaves out where cb_split_at holds.
[[nodiscard]] Vec3 cb_boundary(double s);
/// Sets up the observation state and the near-field model of one observer.
void ziinit(double t, const Vec3& robs, double gamma, const Vec3& er, double sigmat, double xnsigt,
            double relacc);
/// Line density and its derivatives at (s, t): lambda, dt, dtt, dttt, ds, dts, dtts, dtttt,
/// dttts.
void lambd2(double s, double t, std::array<double, 9>& v);
/// Adds the closed-form near-field terms of the current observer to w.
void fzcorr(fldacc& w);

// ----- transverse-size models -------------------------------------------------------------------

/// The near-field values the transverse models read, as fziget hands them out.
struct FziValues {
  double mlam;    ///< -lambda at the nearest point and the observation time [C/m]
  double mdlamt;  ///< -d(lambda)/dt there [C/(m s)]
  double mdlams;  ///< -d(lambda)/ds there [C/m^2]
  double gamma;   ///< Lorentz factor of the reference motion
  double r0;      ///< reference radius of the logarithmic potentials [m]
  Vec3 d0;        ///< transverse offset of the observer from the nearest point [m]
  Vec3 e;         ///< unit tangent at the nearest point
  Vec3 k;         ///< curvature vector there [1/m]
  bool nogamma2;  ///< leave out the 1/gamma^2 term
  bool notalman;  ///< leave out the curvature term
};
/// The near-field values of the current evaluation; copies the reference radius into RZERO.
[[nodiscard]] FziValues fziget();

/// The three transverse convolutions of a model at one offset: the field F of the unit-charge
/// profile (D/rho^2 for a line), its logarithmic potential G (ln(rho/r0)) and the curvature
/// vector H (D ln(rho/r0)).
struct TransConv {
  Vec3 F;    ///< [1/m]
  double G;  ///< dimensionless
  Vec3 H;    ///< [m]
};
/// Line charge at the offset d (zero at d = 0, where the line diverges).
[[nodiscard]] TransConv line_conv(const Vec3& d, double r0);
/// Round Gaussian of rms sigma (finite on the axis).
[[nodiscard]] TransConv round_conv(const Vec3& d, double sigma, double r0);
/// Gaussian ribbon of rms SIGMAZ along the axis EAXIS, across the tangent e; leaves the offsets
/// in QOFF and MOFF.
[[nodiscard]] TransConv ribbon_conv(const Vec3& d, const Vec3& e);
/// Elliptic Gaussian of the sizes SIGMAR (horizontal, across e) and SIGMAZ (vertical).
[[nodiscard]] TransConv elliptic_conv(const Vec3& d, const Vec3& e, double r0);

/// The 15 words of an infinitely long sub-bunch of the given convolutions, from the near-field
/// values (before the factor 1/(4 pi eps0)).
void fzsp_fill(fldacc& v, const FziValues& n, const TransConv& c);

/// The field of the sub-bunch's transverse model in place of the line charge at the nearest
/// point: dispatches on METHOD.
void fzsp(fldacc& v);
void fzsp0(fldacc& v);  ///< line charge
void fzsp1(fldacc& v);  ///< Gaussian ribbon
void fzsp2(fldacc& v);  ///< round Gaussian
void fzsp3(fldacc& v);  ///< elliptic Gaussian

/// The four ribbon integrals at the offsets QOFF (across) and MOFF (along the ribbon).
void icgral(double& o1, double& o2, double& o3, double& o4);

/// A kernel's Chebyshev series: its interval and coefficients.
inline constexpr int NCHEB = 20;
struct ChebTable {
  double a;                     ///< lower end of the interval
  double b;                     ///< upper end
  std::array<double, NCHEB> c;  ///< coefficients
};
/// The kernel tables: h1, h2 and h3 on a low and a high interval (h2 and h3 less their logarithm
/// ln(sqrt2/x) - gamma_E/2 on the low one).
enum : std::size_t { h1_lo, h1_hi, h2_lo, h2_hi, h3_lo, h3_hi, NHTAB };
extern const std::array<ChebTable, NHTAB> htables;

/// Kernels of the round Gaussian of unit rms at x = rho/sigma: h1 = 1 - exp(-x^2/2) (enclosed
/// charge), h2 = E1(x^2/2)/2 (potential beyond the line's), h3 = h2 + h1/x^2.
[[nodiscard]] double h1conv(double x);
[[nodiscard]] double h2conv(double x);
[[nodiscard]] double h3conv(double x);

// ----- shielding plates
// ---------------------------------------------------------------------------

/// The free-space field of one sub-bunch as the image sum reads it: freesp, replaceable by tests.
using FreeField = void (*)(double t, const Vec3& robs, double gamma, const Vec3& tref, fldacc& w,
                           bool image);
extern FreeField free_field;

/// The taper of the image series: cos(pi x / (2 xmax)).
[[nodiscard]] double mirwin(double x, double xmax);
/// Words 1-14 of the summed field of the image pairs k1..k2 (taper and signs included) of a
/// sub-bunch moving uniformly along the straight path part through s_str.
void mirmlt(double t, const Vec3& robs, double gamma, const Vec3& tref, fldacc& v, double s_str,
            int k1, int k2, double hc, double hmax);
/// Words 1-14 of the field of one sub-bunch moving uniformly along the straight path part through
/// s_str, seen from robs.
void mircha(double t, const Vec3& robs, double gamma, const Vec3& tref, fldacc& v, double s_str);

/// Puts every record of the library back to its start-up state.
void reset_fieldlib();

// ----- small vector helpers -------------------------------------------------------------------

[[nodiscard]] inline double dot(const Vec3& a, const Vec3& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
[[nodiscard]] inline Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
[[nodiscard]] inline double norm(const Vec3& a) { return std::sqrt(dot(a, a)); }

}  // namespace qv::fieldlib
