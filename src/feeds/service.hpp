#pragma once
// Where the product's web service lies. The address is a build setting; a test points it
// at a server on this machine with TARNO_TEST_SERVICE_URL (only a loopback address is
// taken), and may name the certificate that server's https answers are signed with in
// TARNO_TEST_SERVICE_CA.

#include <optional>
#include <string>
#include <string_view>

namespace feeds {

struct Service {
  std::string base_url;                // scheme and host, no final "/"
  std::optional<std::string> ca_file;  // extra trusted root, tests only
};

Service service();

// The User-Agent of every request to the service: "Tarno/0.4.5".
std::string user_agent(std::string_view version);

}  // namespace feeds
