/*
 * The start_translation command goes through the dispatcher to a real engine process, and the
 * finished book is then checked on disk. The environment is set first, because the launch depends
 * on it. The command's answer carries only a job id; from there the test follows the job through
 * its row in the state database. The engine outlives the job, so the test stops it at the end.
 */
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dispatcher_calls.hpp"
#include "helpers/engine_setup.hpp"
#include "lib/dispatcher_commands.hpp"
#include "lib/dispatcher_runtime.hpp"
#include "lib/managed_states.hpp"
#include "sidecar/stop.hpp"
#include "support/epub_fixture.hpp"
#include "common/zip.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using testsupport::ScopedEnv;

// start_translation as the page calls it, with the real engine and the fake provider:
// the engine started by the launch, the book translated to the canonical output path.
TEST(StartTranslation, ThroughTheDispatcherTheRealEngineWritesTheTranslatedBook) {
  testsupport::EngineSetup s;
  // The guards live in this vector until the test ends, so the settings cover the launch and the
  // whole run.
  std::vector<std::unique_ptr<ScopedEnv>> env;
  for (const auto& [name, value] : s.env()) env.push_back(std::make_unique<ScopedEnv>(name, value));
  // With the temporary folder resolved first, the Desktop link made below is the only link in the
  // output path.
  const fs::path home = fs::canonical(s.dir.path()) / "home";
  fs::create_directories(home / "Documents");
  fs::create_directory_symlink(home / "Documents", home / "Desktop");
  // These come after the setup's own values, so for a name in both lists the later value holds.
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"TARNO_SIDECAR", TARNO_ENGINE_BIN},
           {"HOME", home.string()},
           {"XDG_CONFIG_HOME", (s.dir.path() / "config").string()},
           {"XDG_DATA_HOME", (s.dir.path() / "xdg").string()},
           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (s.dir.path() / "no-bus").string()}})
    env.push_back(std::make_unique<ScopedEnv>(name, value));
  testsupport::write_epub(s.epub, testsupport::novel(3, 180));

  lib::Runtime runtime{2, 2};
  lib::ManagedStates states;
  lib::Dispatcher dispatcher{lib::application_command_set(), lib::Services{nullptr, &states, &runtime}};
  const json request{{"epubPath", s.epub.string()},   {"target", "German"},
                     {"model", "gpt-5.4-mini"},       {"glossaryMode", "off"},
                     {"polishMode", "off"},           {"polishIntensity", "standard"},
                     {"polishCustomInstructions", ""}, {"translateCustomInstructions", ""},
                     {"outputPath", (home / "Desktop/The River Book (German).epub").string()},
                     {"costEstimateUsd", 0.05}};
  dispatcher_calls::Answers answers;
  auto call = dispatcher_calls::make_call("start_translation", request.dump(), answers.respond());
  ASSERT_TRUE(dispatcher.invoke_handler(call));
  // The command's result comes through the responder, not from invoke_handler, so the test waits
  // for one answer before it reads the job id.
  const auto arrived = answers.wait(1);
  ASSERT_EQ(arrived.size(), 1u);
  ASSERT_TRUE(arrived[0].answer.ok()) << arrived[0].answer.text;
  const std::string job_id = json::parse(arrived[0].answer.text).get<std::string>();

  const auto row = testsupport::wait_for_status(s.db, job_id, "complete", 90s);
  // The request named the Desktop folder, which links to Documents, so the book is looked for in
  // the real folder.
  const fs::path output = home / "Documents/The River Book (German).epub";
  EXPECT_TRUE(row.has_value()) << "the job did not complete";
  ASSERT_TRUE(fs::is_regular_file(output));
  const auto zip = util::ZipReader::open(output);
  ASSERT_TRUE(zip.has_value()) << zip.error();
  const auto source = util::ZipReader::open(s.epub);
  const auto translated = zip->read("OEBPS/chapter01.xhtml");
  const auto original = source->read("OEBPS/chapter01.xhtml");
  if (translated && original) {
    // It is enough that the chapter differs from its source; the fake provider's wording does not
    // matter here.
    EXPECT_NE(*translated, *original) << "the chapter was translated";
  }

  // The lock is held while the engine is stopped, because the child and its instance belong to the
  // shared state.
  auto guard = states.sidecar.lock();
  ASSERT_TRUE(guard.has_value());
  if ((*guard)->child) sidecar::stop_engine(*(*guard)->child, *(*guard)->instance, 5s);
}

}  // namespace
