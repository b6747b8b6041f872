// Runs one credential request through the vault the way the host-call router does, against the
// platform's real key store, and prints what the router would send back as one line of JSON:
// {"ok":true,"value":...} or {"ok":false,"error":"..."}.
//
//   qm_vault_probe <profile directory> <request JSON>
//
// Built twice: under the release bundle identifier and under the credential identifier.
#include <cstdio>
#include <future>
#include <string>

#include "shell/credentials.h"
#include "support/json.h"

#ifndef QM_BUNDLE_IDENTIFIER
#error "QM_BUNDLE_IDENTIFIER names the flavour's bundle identifier"
#endif

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: qm_vault_probe <profile directory> <request JSON>\n", stderr);
    return 2;
  }
  auto request = qm::json::read(argv[2]);
  if (!request) {
    std::fputs("qm_vault_probe: the request is not JSON\n", stderr);
    return 2;
  }
  std::promise<qm::Result<qm::json::Value>> answered;
  auto answer = answered.get_future();
  {
    qm::shell::Credentials vault(argv[1], QM_BUNDLE_IDENTIFIER);
    vault.submit(qm::json::Array{std::move(*request)},
                 [&answered](qm::Result<qm::json::Value> result) { answered.set_value(std::move(result)); });
  }
  const auto result = answer.get();
  qm::json::Object line;
  line.emplace("ok", result.has_value());
  if (result) {
    line.emplace("value", *result);
  } else {
    line.emplace("error", result.error());
  }
  const std::string text = qm::json::write(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
