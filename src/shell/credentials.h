#pragma once
// The credential vault's handle as the set-up step creates it and the dispatch context carries it:
// bound to the profile and the bundle identifier (see credentials/vault.h).
#include "credentials/vault.h"

namespace qm::shell {

class Credentials : public broker::credentials::Credentials {
 public:
  using broker::credentials::Credentials::Credentials;
};

}  // namespace qm::shell
