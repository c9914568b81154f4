// The library's records, one of each per process, and their reset.
#include "fieldlib/internal.hpp"

namespace qv::fieldlib {

setup_t setup{};
acclim_t acclim{};
xxtmp_t xxtmp{};
fcdata_t fcdata{};
fincom_t fincom{.LSET = {}, .LDEF = {}, .METH = 0, .LFIRST = true};
pthcom_t pthcom{};
pthwrk_t pthwrk{};
fbdata_t fbdata{};
fsdata_t fsdata{};
fsmkeep_t fsmkeep{};
f12dat_t f12dat{};
fpdata_t fpdata{};
fzdata_t fzdata{};
fznear_t fznear{};
fldwrk_t fldwrk{};
fsidat_t fsidat{};
fs1dat_t fs1dat{};
wi0wrk_t wi0wrk{};
fcache_t fcache{};

void reset_fieldlib() {
  setup = {};
  acclim = {};
  xxtmp = {};
  fcdata = {};
  fincom = {.LSET = {}, .LDEF = {}, .METH = 0, .LFIRST = true};
  pthcom = {};
  pthwrk = {};
  fbdata = {};
  fsdata = {};
  fsmkeep = {};
  f12dat = {};
  fpdata = {};
  fzdata = {};
  fznear = {};
  fldwrk = {};
  fsidat = {};
  fs1dat = {};
  wi0wrk = {};
  fcache = {};
}

}  // namespace qv::fieldlib
