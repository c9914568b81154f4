#include "beamline/collective.hpp"

namespace qv::beamline {

collective_t collective;

int force_type() { return collective.type != nullptr ? collective.type() : 0; }

int force_entry(int type, std::span<double> xp, std::span<int> ip, double ct,
                std::span<double> fi) {
  return collective.entry != nullptr ? collective.entry(type, xp, ip, ct, fi) : 1;
}

void force_summary(int ncpu) {
  if (collective.summary != nullptr) collective.summary(ncpu);
}

ForceState force_state() { return collective.state != nullptr ? collective.state() : ForceState{}; }

}  // namespace qv::beamline
