#pragma once
// Closed forms of the ultrarelativistic CSR theory for a Gaussian line bunch, evaluated by our own
// adaptive quadrature (quadrature.hpp): the steady-state wake deep in a long bend and its pieces,
// with the constants the CSR checks share. z is the observer's position relative to the bunch
// centre, positive toward the head; lambda the unit Gaussian line density of rms sigma.
#include <numbers>

#include "quadrature.hpp"

namespace qv::test::csr_closed_forms {

inline constexpr double pi = std::numbers::pi;
inline constexpr double eps0 = 8.8541878128e-12;  // CODATA 2018 [F/m]
inline constexpr double fourpieps0 = 4.0 * pi * eps0;

using test::dlambda;
using test::gk15;
using test::integrate;
using test::lambda;
using test::tail_integral;
using test::w_steady;

}  // namespace qv::test::csr_closed_forms
