#include "forces/force_entry.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <string>

#include "beamline/particles.hpp"
#include "beamline/step.hpp"
#include "fieldlib/fieldlib.hpp"
#include "forces/force1.hpp"
#include "forces/force2.hpp"
#include "forces/force3.hpp"
#include "forces/force_settings.hpp"
#include "run/cmplib.hpp"
#include "run/fileio.hpp"

namespace qv::forces {

namespace {

/// The sub-bunch table's sizes (long, rad, vert) at ct, and the rows they lie between.
struct TableSizes {
  std::array<double, 3> at;  ///< at ct
  std::array<double, 3> lo;  ///< the row before ct (at itself outside the table's ct)
  std::array<double, 3> hi;  ///< the row after it
};

/// The sub-bunch table read at ct: the first row before it, the last row after it, linear between
/// the two rows around it. Of two rows with the same ct the first holds up to and at that ct.
TableSizes table_sizes(double ct) {
  const auto& f = forces;
  const auto& t = f.SUBTAB;
  if (f.NSUBTAB < 1) return {};
  const auto last = static_cast<std::size_t>(f.NSUBTAB - 1);
  const auto row = [&t](std::size_t k) {
    return std::array<double, 3>{t[k][ic_long], t[k][ic_rad], t[k][ic_vert]};
  };
  if (ct <= t[0][ic_ct]) return {row(0), row(0), row(0)};
  if (ct >= t[last][ic_ct]) return {row(last), row(last), row(last)};
  std::size_t k = 1;
  while (t[k][ic_ct] < ct) ++k;
  const double u = (ct - t[k - 1][ic_ct]) / (t[k][ic_ct] - t[k - 1][ic_ct]);
  TableSizes v{{}, row(k - 1), row(k)};
  for (std::size_t c = 0; c < 3; ++c) v.at[c] = (1.0 - u) * v.lo[c] + u * v.hi[c];
  return v;
}

}  // namespace

int frcsub(std::span<const double> xp, double ct, int type) {
  auto& f = forces;
  const auto& p = beamline::prtcls;
  double rmsl = 0.0, rmsr = 0.0, rmsv = 0.0;
  // The bunch's rms sizes only where a size is relative to them (the radial size follows the
  // longitudinal one): a pass over every particle that a fixed or tabulated size does without.
  const bool bends = type != 1 && f.ISHAPE != shape_sphere;
  if ((!f.LFILEL && f.LRELL) || (bends && !f.LFILEV && f.LRELV))
    beamline::rmspar(p.NPART, xp, p.LCHARGE, rmsl, rmsr, rmsv);
  TableSizes tab{};
  if (f.LFILEL || f.LFILER || f.LFILEV) tab = table_sizes(ct);

  // The sizes (long, rad, vert) of the evaluation with the table's sizes t.
  const auto sizes = [&](const std::array<double, 3>& t) {
    const double l = f.LFILEL ? t[0] : f.LRELL ? f.RELLON * rmsl : f.SIGLON;
    std::array<double, 3> s{l, f.SIGRAD, f.SIGVER};
    if (type != 1) {
      if (f.ISHAPE == shape_sphere) {
        s[1] = s[2] = l;
      } else {
        s[1] = f.LFILER ? t[1] : f.LRELR ? l : f.SIGRAD;
        s[2] = f.LFILEV ? t[2] : f.LRELV ? f.RELVER * rmsv : f.SIGVER;
      }
    }
    return s;
  };
  // Sizes relative to the bunch keep the bounds of the forces layer as well.
  const auto fault_of = [type](const std::array<double, 3>& s) {
    return type == 1 ? subbunch_size_fault(s[0], std::nullopt, std::nullopt, false)
                     : subbunch_size_fault(s[0], s[1], s[2], true);
  };
  const auto [sl, sr, sv] = sizes(tab.at);
  // Written so that a NaN size fails as well.
  const bool ok = sl > 0.0 && (type == 1 || (sr > 0.0 && sv > 0.0));
  auto fault = ok ? fault_of({sl, sr, sv}) : std::string_view();
  // Between two rows the sizes lie on the line between those with either row (the others being
  // the same at both ends), so they keep every bound that both ends keep: a fault found at them
  // alone is the rounding of the interpolation.
  if (!fault.empty() && fault_of(sizes(tab.lo)).empty() && fault_of(sizes(tab.hi)).empty())
    fault = {};
  if (!ok || !fault.empty()) {
    if (!fault.empty()) run::logpri(fault);
    run::logpri("error in frcsub (sub-bunch dimensions)");
    return 1;
  }
  f.SIGLON = sl;
  f.SIGRAD = sr;
  f.SIGVER = sv;
  return 0;
}

std::string_view lorentz_factor_fault(std::span<const double> xp) {
  const auto& p = beamline::prtcls;
  for (std::size_t i = 0; i < static_cast<std::size_t>(p.NPART); ++i) {
    if (!p.LCHARGE[i] && !p.LFORCE[i]) continue;
    const double m = xp[beamline::NXP * i + beamline::ix_p];
    // Written so that a NaN momentum breaks the bound as well.
    if (!(std::sqrt(m * m + 1.0) <= max_lorentz_factor))
      return "Lorentz factor of a particle above 2e6 (1.02e12 eV/c)";
  }
  return {};
}

std::string_view projected_lorentz_factor_fault(double p0) {
  // Written so that a NaN momentum breaks the bound as well.
  if (!(std::sqrt(p0 * p0 + 1.0) <= max_lorentz_factor_projected))
    return "Lorentz factor of the reference momentum above 2e6 (1.02e12 eV/c)";
  return {};
}

SourceFault source_path_fault(int type, std::span<const double> xp, std::span<const int> ip,
                              double ct) {
  const auto& p = beamline::prtcls;
  const auto line = [](fieldlib::PathFault f) -> std::string_view {
    switch (f) {
      case fieldlib::PathFault::none:
        return {};
      case fieldlib::PathFault::momentum:
        return "source path of a particle not found: its momentum is not positive";
      case fieldlib::PathFault::misses_ahead:
        return "source path of a particle not found: it misses a field boundary ahead";
      case fieldlib::PathFault::misses_behind:
        return "source path of a particle not found: it misses a field boundary behind";
    }
    return {};
  };
  bool paths = false;  // whether the evaluation builds a source path
  if (type == 4 || type == 5) {
    const auto g = green_path_source(xp, ip, ct);
    if (g) {
      paths = true;
      const auto f = line(fieldlib::path_fault(g->x.data(), g->ip.data(), ct));
      if (!f.empty()) return {f, 0};
    }
  } else if (type == 2 || type == 3) {
    // Each charge-giving particle's path, when some particle receives the field (type 3: when
    // the set has a charge at all).
    const auto n = static_cast<std::size_t>(p.NPART);
    paths = std::any_of(p.LFORCE.begin(), p.LFORCE.begin() + static_cast<std::ptrdiff_t>(n),
                        [](bool b) { return b; }) &&
            (type == 2 || charge_of(xp) != Charge::none);
    for (std::size_t i = 0; paths && i < n; ++i) {
      if (!p.LCHARGE[i]) continue;
      const auto f = line(fieldlib::path_fault(&xp[beamline::NXP * i], &ip[beamline::NIP * i], ct));
      if (!f.empty()) return {f, static_cast<int>(i) + 1};
    }
  }
  // The speed of particle 1 turns the sub-bunch length into its duration.
  const double p1 = xp[beamline::ix_p];
  if (paths && !(p1 > 0.0 && std::isfinite(p1)))
    return {"sub-bunch duration undefined: momentum of particle 1 not positive", 1};
  return {};
}

int frcims(int& type, std::span<double> xp, std::span<int> ip, double& ct, std::span<double> fi) {
  auto& f = forces;
  int n = beamline::prtcls.NPART;
  run::traxph(n, xp, ip, ct);
  std::array<double, 5> par{ct, f.SIGLON, f.SIGRAD, f.SIGVER, static_cast<double>(type)};
  int m = 1;
  run::distri(par, 5, m);
  ct = par[0];
  f.SIGLON = par[1];
  f.SIGRAD = par[2];
  f.SIGVER = par[3];
  type = static_cast<int>(std::lround(par[4]));
  const int status = type == 2 ? force2(xp, ip, ct, fi) : force3(type, xp, ip, ct, fi);
  if (status != 0) run::logpri("error in frcims");
  return status;
}

int forcei(int type, std::span<double> xp, std::span<int> ip, double ct, std::span<double> fi) {
  if (type >= 1 && type <= 5) ++forces.NCALLS[static_cast<std::size_t>(type - 1)];
  int status = frcsub(xp, ct, type);
  if (status == 0) {
    // The projected wake and the sub-bunch fields hold up to a bounded energy; beyond it the
    // evaluation is refused before any process starts on it.
    const auto fault =
        type == 1 ? projected_lorentz_factor_fault(beamline::prtcls.P0) : lorentz_factor_fault(xp);
    if (!fault.empty()) {
      run::logpri(fault);
      status = 1;
    }
  }
  if (status == 0 && type != 1) {
    // A source whose path cannot be built would end the job inside a field evaluation.
    const SourceFault fault = source_path_fault(type, xp, ip, ct);
    if (!fault.line.empty()) {
      run::logpri(fault.line);
      if (fault.particle == 0)
        run::logpri("source path not found for the bunch centroid (green particle)");
      else
        run::logpri("source path not found for particle " + std::to_string(fault.particle));
      status = 1;
    }
  }
  if (status == 0) {
    if (type == 1) {
      status = force1(xp, ip, fi);
    } else {
      run::sencmd("parallel forces");
      double t = ct;
      int k = type;
      status = frcims(k, xp, ip, t, fi);
    }
  }
  if (status != 0) {
    run::logpri("error in forcei");
    ++forces.NFAIL;  // the step goes on without this force; the run reports it at its end
  }
  return status;
}

}  // namespace qv::forces
