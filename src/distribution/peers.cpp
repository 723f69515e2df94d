// Reaching the tables of another object of this implementation in this process: through the
// module's registry of live DORIrado objects, never by casting an unknown pointer.
#include "distribution.h"
#include "objects/dorirado.h"

namespace quorvale::distribution {

RequirementTables* PeerTables(IDORIrado* object) noexcept {
  server::DORIrado* peer = server::DORIrado::FromInterface(object);
  return peer != nullptr ? &peer->Tables() : nullptr;
}

}  // namespace quorvale::distribution
