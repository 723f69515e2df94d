// Reaching the tables of another object of this implementation in this process.
#include "distribution.h"

namespace quorvale::distribution {

RequirementTables* PeerTables(IDORIrado* /*object*/) noexcept { return nullptr; }

}  // namespace quorvale::distribution
