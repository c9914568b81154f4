#include "forces/subbunch_field.hpp"

#include "forces/force_settings.hpp"

namespace qv::forces {

namespace {

/// The field at (t, pos) in the source frame. Every force type shares its sources, observers or
/// table points out over the processes, so each process calls in another sequence for every
/// process count: every call starts the nearest-point search afresh, so that a field, and with
/// it a run, is the same to the last digit whatever the number of processes.
fieldlib::fldvec field_afresh(double t, const fieldlib::Vec3& pos, double gamma,
                              const fieldlib::Vec3& dir) {
  fieldlib::forget_search_start();
  fieldlib::fldvec w{};
  fieldlib::field(t, pos, gamma, dir, w);
  return w;
}

FieldXYB library_lab(double x, double y, double phi, double gamma, double ct) {
  fieldlib::Vec3 pos{};
  fieldlib::Vec3 dir{};
  double t = 0.0;
  fieldlib::pthtr1(x, y, 0.0, phi, 0.0, ct, pos, dir, t);
  fieldlib::fldvec w = field_afresh(t, pos, gamma, dir);
  fieldlib::pthtr2(w);
  return {w[fieldlib::fw_force], w[fieldlib::fw_force + 1], w[fieldlib::fw_cb + 2]};
}

FieldXYB library_frame(double t, const fieldlib::Vec3& pos, double gamma,
                       const fieldlib::Vec3& dir) {
  const fieldlib::fldvec w = field_afresh(t, pos, gamma, dir);
  return {w[fieldlib::fw_force], w[fieldlib::fw_force + 1], w[fieldlib::fw_cb + 2]};
}

void library_locate(double x, double y, double phi, double ct, fieldlib::Vec3& pos,
                    fieldlib::Vec3& dir, double& t) {
  fieldlib::pthtr1(x, y, 0.0, phi, 0.0, ct, pos, dir, t);
}

constexpr SubBunchField library{fieldlib::setpth, library_lab, library_frame, library_locate,
                                fieldlib::pthchg};

}  // namespace

SubBunchField subbunch_field = library;

void use_field_library() { subbunch_field = library; }

void give_field_settings(double beta_ref) {
  const auto& f = forces;
  fieldlib::finit("q0", 1.0);
  fieldlib::finit("xnsigt", 5.0);
  fieldlib::finit("relacc", 1e-4);
  fieldlib::finit("zsymmetry", 1.0);
  fieldlib::finit("1dmirror", 1.0);
  fieldlib::finit("hc", f.SHIELD);
  fieldlib::finit("hmax", f.SHIMAX);
  fieldlib::finit("rintmi", f.RINTMI);
  fieldlib::finit("notalman", 0.0);
  fieldlib::finit("nogamma2", 0.0);
  fieldlib::finit("1dpoleex", 0.0);
  fieldlib::finit("method", static_cast<double>(f.ISHAPE));
  fieldlib::finit("sigmat", f.SIGLON / (c_light * beta_ref));
  if (f.ISHAPE == shape_sphere) {
    fieldlib::finit("sigmaz", f.SIGVER);
  } else if (f.ISHAPE == shape_ellipsoid) {
    fieldlib::finit("sigmar", f.SIGRAD);
    fieldlib::finit("sigmaz", f.SIGVER);
  }
}

}  // namespace qv::forces
