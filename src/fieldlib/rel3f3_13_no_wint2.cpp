#include "fieldlib/rel3f3_13_no_wint2.hpp"

namespace qv::fieldlib {

void verfld(std::string& line, int k, int& count) {
  count = 1;
  line = k == 1 ? "fld_version = fld3f3_13_no_wint2  from 17.03.05" : "";
}

}  // namespace qv::fieldlib
