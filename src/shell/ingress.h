#pragma once
// Application links opened while the application runs. The platform hands them over as run
// events; forwarding them to the service comes with the link feature, so for now the intake keeps
// what it was given.
#include <memory>
#include <string>
#include <vector>

namespace qm::shell {

class DesktopService;

class Ingress {
 public:
  void opened(const std::vector<std::string>& urls) { opened_.insert(opened_.end(), urls.begin(), urls.end()); }
  void ready(std::shared_ptr<DesktopService> service) {
    ready_ = true;
    service_ = std::move(service);
  }
  bool is_ready() const { return ready_; }
  const std::vector<std::string>& held() const { return opened_; }

 private:
  bool ready_ = false;
  std::shared_ptr<DesktopService> service_;
  std::vector<std::string> opened_;
};

}  // namespace qm::shell
