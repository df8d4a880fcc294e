#pragma once
// A data folder, a book file and a fake provider that every provider of the engine is
// pointed at, with one key per provider.

#include <chrono>
#include <filesystem>
#include <memory>

#include "fake_provider.hpp"
#include "helpers/engine_process.hpp"
#include "helpers/epub_fixture.hpp"
#include "support/test_support.hpp"

namespace testsupport {

// How long a test waits for what the engine is about to do: generous, since the suite
// runs at full parallelism on loaded machines.
inline constexpr std::chrono::seconds kCeiling{60};

inline constexpr const char* kOpenAIKey = "sk-openai-never-in-a-log-7f3a9c";
inline constexpr const char* kAnthropicKey = "sk-ant-never-in-a-log-51be02";
inline constexpr const char* kGeminiKey = "AIza-never-in-a-log-88d1e4";

struct EngineSetup {
  TempDir dir;
  std::filesystem::path data = dir.path() / "data";
  std::filesystem::path db = data / "state.db";
  std::filesystem::path epub = dir.path() / "book.epub";
  std::unique_ptr<fake_provider::FakeProvider> fake;

  EngineSetup() {
    std::filesystem::create_directories(data);
    write_fixture_epub(epub, numbered_book(2, 3));
    auto started = fake_provider::FakeProvider::start();
    if (!started) throw std::runtime_error(started.error());
    fake = std::move(*started);
  }

  Env env(const Env& extra = {}) const {
    Env e = {{"OPENAI_API_KEY", kOpenAIKey},
             {"ANTHROPIC_API_KEY", kAnthropicKey},
             {"GEMINI_API_KEY", kGeminiKey},
             {"TARNO_TEST_OPENAI_BASE_URL", fake->url("/v1")},
             {"TARNO_TEST_ANTHROPIC_BASE_URL", fake->url("/anthropic/v1")},
             {"TARNO_TEST_GEMINI_BASE_URL", fake->url("/gemini/v1beta")}};
    e.insert(e.end(), extra.begin(), extra.end());
    return engine_env(db, e);
  }
};

}  // namespace testsupport
