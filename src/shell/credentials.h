#pragma once
// The credential vault's handle as the set-up step creates it: bound to the profile and the bundle
// identifier. Sealing and opening come with the vault.
#include <string>
#include <utility>

namespace qm::shell {

class Credentials {
 public:
  Credentials(std::string profile, std::string bundle_identifier)
      : profile_(std::move(profile)), bundle_identifier_(std::move(bundle_identifier)) {}
  const std::string& profile() const { return profile_; }
  const std::string& bundle_identifier() const { return bundle_identifier_; }

 private:
  std::string profile_;
  std::string bundle_identifier_;
};

}  // namespace qm::shell
