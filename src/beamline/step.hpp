#pragma once
// Step control of a tracking run and the charge-weighted rms sizes of the bunch.
//
// The driver's tracking loop advances the bunch to a target time, runs the online monitors and
// asks steper for the next target. Targets come either from the time grid of the track_step
// layer or adaptively: growing geometrically from step to step, limited in bends by the length
// over which the bunch's coherent radiation overtakes it, landing exactly on the end time, and
// stopping just before the head of the bunch reaches a duty boundary and just after its tail has
// passed it.
#include <array>
#include <span>

#include "beamline/lattice.hpp"

namespace qv::beamline {

/// CTDUTY when there is no duty time ahead, and the arc limit outside bends.
inline constexpr double no_duty = 1e300;

/// State of the adaptive step control, kept from call to call within a tracking run.
struct stpcom_t {
  double CTOSTP;  ///< length of the previous step [m]
  double CTDUTY;  ///< the next duty time [m]; no_duty when there is none
  int IDUTY;      ///< phase of CTDUTY: 1 just before the head arrives, 2 just after the tail passed
  bool LRESET;    ///< derive the duty time anew at the next call (the last one was not ahead)
  std::array<int, maxlat> IFBDUT;  ///< for boundary m (index m - 1): first duty boundary >= m
};
extern stpcom_t stpcom;

/// Clears the step-control state (the first call of every run sets it anew in any case).
void reset_step_control();

/// The next target time ct of the tracking run, from the bunch time CTPTCL. lfirst is true at
/// the first call of a run and false after every call; lcont false ends the run (the target is
/// then the bunch time for adaptive steps, and left as it was for grid steps). Returns 0, or 1
/// (with lcont false and a logged line) when the target would not advance the bunch time. A
/// duty time that is not ahead of the bunch time never ends the run.
int steper(double& ct, bool& lfirst, bool& lcont);
/// Grid steps: the next time of the time grid at least STPTOL after the bunch time, up to CTFIN.
void stepr1(double& ct, bool& lfirst, bool& lcont);
/// Adaptive steps with duty times and the arc limit, landing on CTFIN.
void stepr2(double& ct, bool& lfirst, bool& lcont);

/// The duty window of the bunch at the bunch time. ia: the nearest duty boundary still ahead of
/// some particle; ib: the largest region index of all particles, at least ia (ib > ia: part of
/// the bunch has passed ia); cta, ctb: the earliest and the latest time at which the particles
/// whose next duty boundary is ia reach it, tracked without collective force. found is false
/// without duty boundaries, when every particle is past the last one, or when none of them
/// reaches ia.
void latti2(int& ia, bool& found, double& cta, double& ctb, int& ib);

/// Charge-weighted rms sizes of particles 1..n (xp: NXP reals per particle) about particle 1:
/// along its heading, horizontally across it and vertically. Only particles with lcharge set
/// count, each with the weight of its charge. All three are 0 when no particle counts or the
/// counted charges sum to 0; a non-finite coordinate of a counted particle gives NaN.
void rmspar(int n, std::span<const double> xp, std::span<const bool> lcharge, double& rmslon,
            double& rmsrad, double& rmsver);

}  // namespace qv::beamline
