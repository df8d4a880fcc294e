#pragma once
// The provider APIs on the loopback fake provider: each provider's API root is the
// fake's address with the provider's name as its first path segment
// (/openai/v1/models, /gemini/v1beta/models ...).

#include <array>
#include <memory>
#include <stdexcept>
#include <string>

#include "fake_provider.hpp"
#include "keychain/provider_http.hpp"
#include "support/test_support.hpp"

namespace testsupport {

inline std::unique_ptr<fake_provider::FakeProvider> start_fake_provider() {
  auto fake = fake_provider::FakeProvider::start();
  if (!fake) throw std::runtime_error(fake.error());
  return std::move(*fake);
}

struct ProviderMock {
  std::unique_ptr<fake_provider::FakeProvider> fake = start_fake_provider();
  std::array<std::unique_ptr<ScopedEnv>, std::size(keychain::http::kApiRoots)> roots;

  ProviderMock() {
    for (std::size_t i = 0; i < roots.size(); ++i) {
      const auto& root = keychain::http::kApiRoots[i];
      roots[i] = std::make_unique<ScopedEnv>(std::string(root.test_variable), fake->url("/" + std::string(root.provider)));
    }
  }

  void answer(const std::string& path, int status, std::string body = "{}") const {
    fake->set_answer(path, status, std::move(body));
  }
  std::size_t request_count() const { return fake->requests().size(); }
  fake_provider::Request last_request() const { return fake->requests().back(); }
};

// An application folder of its own where no Secret Service answers: keys live in the file.
struct KeyFolder {
  TempDir dir;
  ScopedEnv data{"XDG_DATA_HOME", dir.path().string()};
  ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string()};
  ScopedEnv runtime{"XDG_RUNTIME_DIR", std::nullopt};
  std::filesystem::path store() const { return dir.path() / "Tarno" / "api_keys.json"; }
};

}  // namespace testsupport
