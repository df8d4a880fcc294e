// The updater against a loopback https service with a test certificate, packages signed
// by the minisign tool with a throw-away key, and a real install made by `cmake --install`
// into a temporary prefix.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "common/zip.hpp"
#include "config/app_config.hpp"
#include "dispatcher_calls.hpp"
#include "lib/dispatcher_commands.hpp"
#include "lib/dispatcher_router.hpp"
#include "lib/dispatcher_runtime.hpp"
#include "platform/scripted_shell.hpp"
#include "support/feed_server.hpp"
#include "support/https_server.hpp"
#include "support/test_support.hpp"
#include "updater/updater.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::FeedServer;
using testsupport::HttpsServer;
using testsupport::read_file;

std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // Drops the NUL that the encoded length includes: a 32-byte hash needs a buffer of 45 for its 44
  // characters.
  out.resize(out.size() - 1);
  return out;
}

std::string decode(const std::string& text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                    &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
  // The buffer was sized by the base64 text, which is longer than what it decodes to; the surplus
  // zero bytes must go.
  out.resize(length);
  return out;
}

// A failure ends this function only, so a helper such as make_key() goes on to read files that the
// command may not have written.
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// Collects standard output through a shell, so callers quote their paths. A pipe that cannot be
// opened gives an empty string, and the exit status is not looked at.
std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[256];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// Stand-ins for both programs that say which version they are.
std::string program_text(const std::string& name, const std::string& version) {
  return "#!/bin/sh\necho '" + name + " " + version + "'\n";
}

// Both programs sit at the root of the archive, without a folder of their own. The checks are
// EXPECT, since ASSERT cannot be used in a function that returns a value. The archive is closed
// before its bytes are read back.
std::string make_package(const fs::path& file, const std::string& version) {
  auto zip = util::ZipWriter::create(file);
  EXPECT_TRUE(zip.has_value());
  EXPECT_TRUE(zip->add("tarno", program_text("tarno", version)).has_value());
  EXPECT_TRUE(zip->add("tarno-sidecar", program_text("tarno-sidecar", version)).has_value());
  EXPECT_TRUE(zip->close().has_value());
  return read_file(file);
}

struct Key {
  // Kept as a path, because minisign reads the secret key from its file; the public key is kept as
  // text, ready to hand to the updater.
  fs::path secret;
  std::string public_key;  // base64 of the key file
};

// The name keeps several key pairs apart in one folder.
Key make_key(const fs::path& dir, const std::string& name) {
  const fs::path pub = dir / (name + ".pub"), sec = dir / (name + ".sec");
  run("minisign -G -W -p '" + pub.string() + "' -s '" + sec.string() + "' >/dev/null");
  return {sec, base64(read_file(pub))};
}

// Base64 of the signature file, as the manifest carries it.
std::string sign(const fs::path& file, const Key& key, const std::string& comment) {
  // Signing the same file again writes to the same .minisig path. The text is returned, so an
  // earlier signature lives on in the caller's string when a second key signs the package.
  run("minisign -S -s '" + key.secret.string() + "' -m '" + file.string() + "' -t '" + comment + "' >/dev/null");
  return base64(read_file(file.string() + ".minisig"));
}

// Names a single platform, by default the one this test runs on. Passing another key makes a
// manifest that is well formed but has nothing for this machine.
std::string manifest(const std::string& version, const std::string& url, const std::string& signature,
                     std::string_view platform = updater::platform_key()) {
  nlohmann::json doc;
  doc["version"] = version;
  doc["notes"] = "Faster and kinder.";
  doc["pub_date"] = "2026-12-01T10:00:00Z";
  // nlohmann::json turns a braced list of pairs that each start with a string into an object, so
  // this is {"url": ..., "signature": ...} and not an array.
  doc["platforms"][std::string(platform)] = {{"url", url}, {"signature", signature}};
  return doc.dump();
}

// What lies under a folder: each file's BLAKE2b hash and each link's target.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  // The iterator does not follow links to folders by default, so a linked folder is recorded as a
  // link and its contents are not counted twice.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(root).string();
    // Must come before the regular file test, which follows links: a launcher link would otherwise
    // be recorded by the bytes of its target, and turning it to an identical file would go
    // unnoticed.
    if (it->is_symlink()) {
      out[rel] = "link " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      const std::string bytes = read_file(it->path());
      unsigned char hash[crypto_generichash_BYTES];
      crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                         nullptr, 0);
      out[rel] = "file " + base64(std::string(reinterpret_cast<char*>(hash), sizeof hash));
    } else {
      // Folders are recorded too, so even an empty one left behind makes two snapshots differ.
      out[rel] = "folder";
    }
  }
  return out;
}

// The application as `cmake --install` lays it out in a fresh prefix.
struct InstalledTarno {
  // The members below are initialised in this order, each path from the one before it, and the
  // constructor body installs into the finished prefix.
  testsupport::TempDir dir;
  fs::path prefix = dir.path() / "prefix";
  fs::path lib = prefix / config::kInstallLibDir;
  fs::path program = lib / "tarno" / "tarno";
  fs::path launcher = prefix / config::kInstallBinDir / "tarno";

  InstalledTarno() {
    // TARNO_BUILD_DIR is a string literal joined to its neighbours at compile time. The log is
    // written beside the prefix, not in it, so that the prefix holds only what was installed.
    run("cmake --install '" TARNO_BUILD_DIR "' --prefix '" + prefix.string() + "' >'" +
        (dir.path() / "install.log").string() + "'");
  }
};

// The order of the members matters: the server needs the folder, the network settings need the
// server's certificate, and the manifest address needs the server's base address.
struct Service {
  testsupport::TempDir dir;
  HttpsServer https{dir.path()};
  updater::Network network{.user_agent_version = "0.4.5", .ca_file = https.certificate().string()};
  std::string manifest_url = https.base() + "/updates/latest.json";
};

// The check has three outcomes: an error, success with an empty optional when nothing newer
// exists, and success with an offer. Each case publishes its manifest at the same address and asks
// as version 0.4.5.
TEST(UpdaterCheck, OffersOnlyANewerVersionForThisMachine) {
  Service service;
  FeedServer plain;
  const std::string package = service.https.base() + "/tarno-0.5.0.zip";
  struct Case {
    std::string name;
    std::string manifest;
    std::optional<std::string> offered;  // the version, when one is offered
    std::string error;                   // part of the error text, when the check fails
  };
  // The signature is the plain word "sig" throughout, and the newer version is still offered: a
  // signature is not judged by the check but by the install.
  const std::vector<Case> cases = {
      {"newer", manifest("0.5.0", package, "sig"), "0.5.0", ""},
      {"the running version", manifest("0.4.5", package, "sig"), std::nullopt, ""},
      {"older", manifest("0.4.0", package, "sig"), std::nullopt, ""},
      {"no package for this machine", manifest("0.5.0", package, "sig", "windows-x86_64"), std::nullopt,
       "has no " + std::string(updater::platform_key()) + " package"},
      {"not JSON", "<html>maintenance</html>", std::nullopt, "not readable"},
      {"no platforms", R"({"version":"0.5.0"})", std::nullopt, "not readable"},
      {"a version that cannot name a folder", manifest("0.5.0/../../x", package, "sig"), std::nullopt,
       "unreadable version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.https.set("/updates/latest.json", {.body = c.manifest});
    auto result = updater::check(service.manifest_url, "0.4.5", service.network);
    if (!c.error.empty()) {
      ASSERT_FALSE(result.has_value());
      EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
      continue;
    }
    ASSERT_TRUE(result.has_value()) << result.error();
    // The outer value says that the check worked, the inner one whether it offers anything; for
    // 0.4.5 and 0.4.0 the inner one must be empty.
    ASSERT_EQ(result->has_value(), c.offered.has_value());
    if (!c.offered) continue;
    EXPECT_EQ((*result)->version, *c.offered);
    EXPECT_EQ((*result)->notes, "Faster and kinder.");
    EXPECT_EQ((*result)->date, "2026-12-01T10:00:00Z");
    EXPECT_EQ((*result)->url, package);
  }

  // The manifest itself comes over https only, also after a redirect.
  plain.set("/updates/latest.json", {.status = 200, .body = manifest("0.5.0", package, "sig")});
  // The first hop is proper https and only its target is not, so this case passes a test of the
  // given address and must be caught when the redirect is followed.
  service.https.set("/moved.json", {.status = 302, .location = plain.base() + "/updates/latest.json"});
  const std::vector<std::pair<std::string, std::string>> off_https = {
      {plain.base() + "/updates/latest.json", "is not an https address"},
      {service.https.base() + "/moved.json", "which is not https"},
  };
  for (const auto& [url, error] : off_https) {
    SCOPED_TRACE(url);
    auto result = updater::check(url, "0.4.5", service.network);
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find(error), std::string::npos) << result.error();
  }
  // The error text alone would not show whether the plain server had been contacted first; its
  // empty request list does.
  EXPECT_TRUE(plain.requests().empty());
}

TEST(UpdaterInstall, ATamperedPackageReplacesNothing) {
  InstalledTarno install;
  Service service;
  FeedServer plain;
  const Key key = make_key(service.dir.path(), "trusted");
  // A complete key pair whose signature is valid in itself; only key.public_key is given to the
  // updater, so the key id is what fails.
  const Key stranger = make_key(service.dir.path(), "stranger");
  const fs::path file = service.dir.path() / "tarno-0.5.0.zip";
  const std::string package = make_package(file, "0.5.0");
  const std::string good = sign(file, key, "tarno 0.5.0");
  const std::string by_stranger = sign(file, stranger, "tarno 0.5.0");

  std::string flipped = package;
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x01);
  std::string altered_comment = decode(good);
  // The 11 characters are replaced by 11 others, so the signature file keeps its length and layout
  // and only the comment's text is wrong.
  altered_comment.replace(altered_comment.find("tarno 0.5.0"), 11, "tarno 9.9.9");

  service.https.set("/tarno-0.5.0.zip", {.body = package});
  service.https.set("/flipped.zip", {.body = flipped});
  service.https.set("/redirected.zip", {.status = 302, .location = plain.base() + "/tarno-0.5.0.zip"});
  // The plain server holds the genuine package, so fetching it would succeed and the two http
  // cases can fail only because of the address.
  plain.set("/tarno-0.5.0.zip", {.status = 200, .body = package});
  const std::string https_package = service.https.base() + "/tarno-0.5.0.zip";

  struct Case {
    std::string name;
    std::string url;
    std::string signature;
    std::string error;  // part of the error text
  };
  const std::vector<Case> cases = {
      {"a flipped byte", service.https.base() + "/flipped.zip", good, "does not match the package"},
      {"a wrong key id", https_package, by_stranger, "signed with another key"},
      {"the trusted comment altered", https_package, base64(altered_comment), "trusted comment was altered"},
      {"a truncated signature", https_package, good.substr(0, good.size() / 2), "signature is not readable"},
      {"the package over http", plain.base() + "/tarno-0.5.0.zip", good, "not an https address"},
      {"a redirect to http", service.https.base() + "/redirected.zip", good, "which is not https"},
  };
  // Taken once, before the first case, so a change made by one case also shows up in those after
  // it.
  const auto before = snapshot(install.prefix);
  auto layout = updater::install_layout(install.program);
  ASSERT_TRUE(layout.has_value()) << layout.error();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The offer itself is accepted in each case; the refusal has to come from
    // download_and_install, which is the step under test.
    service.https.set("/updates/latest.json", {.body = manifest("0.5.0", c.url, c.signature)});
    auto offer = updater::check(service.manifest_url, "0.4.5", service.network);
    ASSERT_TRUE(offer.has_value() && offer->has_value());
    auto installed = updater::download_and_install(**offer, *layout, key.public_key, service.network, {});
    ASSERT_FALSE(installed.has_value());
    EXPECT_NE(installed.error().find(c.error), std::string::npos) << installed.error();
    // Compares the whole prefix, so a leftover temporary file or folder counts as a change just as
    // a replaced program does.
    EXPECT_EQ(snapshot(install.prefix), before);
  }
  EXPECT_TRUE(plain.requests().empty()) << "nothing may be fetched over http";
}

TEST(UpdaterInstall, AnUpdateSwitchesBothProgramsAtOnce) {
  InstalledTarno install;
  Service service;
  const Key key = make_key(service.dir.path(), "trusted");
  const fs::path file = service.dir.path() / "tarno-0.5.0.zip";
  const std::string package = make_package(file, "0.5.0");
  service.https.set("/tarno-0.5.0.zip", {.body = package});
  service.https.set("/updates/latest.json", {.body = manifest("0.5.0", service.https.base() + "/tarno-0.5.0.zip",
                                                              sign(file, key, "tarno 0.5.0"))});
  // Read before the update, to show afterwards that the file of the running program was not
  // touched.
  const std::string old_program = read_file(install.program);

  auto offer = updater::check(service.manifest_url, "0.4.5", service.network);
  ASSERT_TRUE(offer.has_value() && offer->has_value());
  auto layout = updater::install_layout(install.program);
  ASSERT_TRUE(layout.has_value()) << layout.error();

  std::vector<std::string> events;
  std::optional<std::uint64_t> total;
  std::uint64_t received = 0;
  // Chunks are only summed and not put among the events, since their number depends on how the
  // data arrives; the event list then shows that the start and the finish each came once and in
  // order.
  const updater::Progress progress{
      .started =
          [&](std::optional<std::uint64_t> length) {
            events.push_back("Started");
            total = length;
          },
      .chunk = [&](std::uint64_t n) { received += n; },
      .finished = [&] { events.push_back("Finished"); },
  };
  auto installed = updater::download_and_install(**offer, *layout, key.public_key, service.network, progress);
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_EQ(events, (std::vector<std::string>{"Started", "Finished"}));
  // An optional without a value never equals a number, so this also requires that the length was
  // announced.
  EXPECT_EQ(total, package.size());
  EXPECT_EQ(received, package.size());

  const fs::path folder = install.lib / "tarno-0.5.0";
  EXPECT_EQ(read_file(folder / "tarno"), program_text("tarno", "0.5.0"));
  EXPECT_EQ(read_file(folder / "tarno-sidecar"), program_text("tarno-sidecar", "0.5.0"));
  // read_symlink gives the link's own text, so this pins a relative target: the bare folder name
  // beside the link.
  EXPECT_EQ(fs::read_symlink(install.lib / "tarno-current"), "tarno-0.5.0");
  // canonical follows every link on the way, so the launcher may reach the new program through
  // tarno-current.
  EXPECT_EQ(fs::canonical(install.launcher), fs::canonical(folder / "tarno"));
  // The path returned goes through the link and not the version folder, so it names whichever
  // version the link points to.
  EXPECT_EQ(installed->program, install.lib / "tarno-current" / "tarno");
  EXPECT_EQ(output_of("'" + install.launcher.string() + "'"), "tarno 0.5.0\n");
  // The running program stays where it was until the restart.
  EXPECT_EQ(read_file(install.program), old_program);
  // The folder in which the package was prepared must not stay behind under its temporary name.
  for (const auto& entry : fs::directory_iterator(install.lib))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".tarno-update")) << entry.path();

  // The next update, run from the new folder, turns only the link.
  const fs::path next = service.dir.path() / "tarno-0.6.0.zip";
  make_package(next, "0.6.0");
  service.https.set("/tarno-0.6.0.zip", {.body = read_file(next)});
  service.https.set("/updates/latest.json", {.body = manifest("0.6.0", service.https.base() + "/tarno-0.6.0.zip",
                                                              sign(next, key, "tarno 0.6.0"))});
  offer = updater::check(service.manifest_url, "0.5.0", service.network);
  ASSERT_TRUE(offer.has_value() && offer->has_value());
  // The layout is worked out anew from the 0.5.0 folder, as the restarted program would do.
  layout = updater::install_layout(folder / "tarno");
  ASSERT_TRUE(layout.has_value()) << layout.error();
  // The launcher's own target stays the same below while its output changes to 0.6.0, so the
  // switch must have happened in tarno-current.
  const fs::path launcher_target = fs::read_symlink(install.launcher);
  installed = updater::download_and_install(**offer, *layout, key.public_key, service.network, {});
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_EQ(fs::read_symlink(install.lib / "tarno-current"), "tarno-0.6.0");
  EXPECT_EQ(fs::read_symlink(install.launcher), launcher_target);
  EXPECT_EQ(output_of("'" + install.launcher.string() + "'"), "tarno 0.6.0\n");

  // Offered again before the restart, the same version is not unpacked twice.
  layout = updater::install_layout(folder / "tarno");
  // The offer is still the one for 0.6.0, whose folder now exists, so the install must stop with
  // an error and not overwrite it.
  auto again = updater::download_and_install(**offer, *layout, key.public_key, service.network, {});
  ASSERT_FALSE(again.has_value());
  EXPECT_NE(again.error().find("already installed"), std::string::npos) << again.error();
}

TEST(UpdaterCommands, TheCheckAnswersTheUpdateTheInstallThenTakes) {
  Service service;
  // Both variables are set before the router is built and are restored only after it is gone, so
  // each command below sees the test server.
  testsupport::ScopedEnv url{"TARNO_TEST_SERVICE_URL", service.https.base()};
  testsupport::ScopedEnv ca{"TARNO_TEST_SERVICE_CA", service.https.certificate().string()};
  auto shell = std::make_shared<platform::ScriptedShell>();
  // Declared before the router, because both dispatchers hold its address and it must outlive
  // them.
  lib::Runtime runtime{2, 2};
  lib::Router router{
      std::make_shared<lib::Dispatcher>(lib::application_command_set(), lib::Services{shell, nullptr, &runtime}),
      std::make_shared<lib::Dispatcher>(lib::plugin_command_set(), lib::Services{shell, nullptr, &runtime})};
  const auto call = [&](std::string name, std::string body = "{}") {
    return dispatcher_calls::route(router, std::move(name), std::move(body), {"main", true});
  };
  const std::string install = R"({"onEvent":{"__TARNO_CHANNEL__":3}})";

  // Without an earlier check there is no offer to install, and the command says so.
  lib::Answer answer = call("plugin:updater|download_and_install", install);
  EXPECT_EQ(answer.kind, lib::Answer::Kind::failed);
  EXPECT_EQ(answer.text, "no update is pending; check for updates first");

  const std::string package = service.https.base() + "/tarno-0.5.0.zip";
  service.https.set("/updates/latest.json", {.body = manifest("0.5.0", package, "sig")});
  answer = call("plugin:updater|check");
  ASSERT_TRUE(answer.ok()) << answer.text;
  const auto update = nlohmann::json::parse(answer.text);
  EXPECT_EQ(update["version"], "0.5.0");
  EXPECT_EQ(update["currentVersion"], "0.4.5");
  EXPECT_EQ(update["body"], "Faster and kinder.");
  EXPECT_EQ(update["date"], "2026-12-01T10:00:00Z");
  // The answer carries a numeric handle, while the offer itself stays on the native side.
  EXPECT_TRUE(update["rid"].is_number_unsigned());
  EXPECT_FALSE(update.contains("url")) << "the page never sees the package's address";

  // This test program lies in a build tree, which no update may replace.
  answer = call("plugin:updater|download_and_install", install);
  EXPECT_EQ(answer.kind, lib::Answer::Kind::failed);
  // This error differs from the one about no pending update, which shows that the check's offer
  // was found and that the install got as far as looking at its own location.
  EXPECT_NE(answer.text.find("not an install that Tarno can update itself"), std::string::npos) << answer.text;

  // A check that finds nothing newer answers null and also drops the 0.5.0 offer kept from before,
  // so the next install is refused as it was at the start.
  service.https.set("/updates/latest.json", {.body = manifest("0.4.5", package, "sig")});
  answer = call("plugin:updater|check");
  EXPECT_EQ(answer.text, "null");
  answer = call("plugin:updater|download_and_install", install);
  EXPECT_EQ(answer.text, "no update is pending; check for updates first");

  service.https.set("/updates/latest.json", {.body = manifest("0.5.0", package, "sig", "windows-x86_64")});
  answer = call("plugin:updater|check");
  EXPECT_EQ(answer.kind, lib::Answer::Kind::failed);
  EXPECT_NE(answer.text.find("has no"), std::string::npos) << answer.text;
}

TEST(UpdaterRestart, TheNewProgramTakesOverTheProcessWithItsArguments) {
  testsupport::TempDir dir;
  const fs::path program = dir.path() / "tarno";
  // The script prints its process id and then its arguments; $* leaves out the program's own name.
  testsupport::write_file(program, "#!/bin/sh\necho \"$$ $*\"\n");
  // Without the execute permission the helper could not start the script.
  fs::permissions(program, fs::perms::owner_all);
  const std::string out =
      output_of("'" TARNO_TEST_HELPER_BIN "' relaunch '" + program.string() + "' --automation");
  const auto newline = out.find('\n');
  ASSERT_NE(newline, std::string::npos) << out;
  // The first line is the helper's process id. The script must print the same one, which holds
  // only if it replaced the process and was not started as a child.
  const std::string pid = out.substr(0, newline);
  EXPECT_EQ(out.substr(newline + 1), pid + " relaunch " + program.string() + " --automation\n");
}

TEST(UpdaterInstall, OnlyAUserInstallIsUpdatedInPlace) {
  testsupport::TempDir dir;
  const fs::path build_tree = dir.path() / "build" / "bin";
  // The file really exists, so this case is refused for where it lies and not because it is
  // missing.
  testsupport::write_file(build_tree / "tarno", "program");
  struct Case {
    std::string name;
    fs::path exe;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a system install", "/usr/lib/tarno/tarno", "system's package manager"},
      {"cmake's own prefix, which is no package manager's", "/usr/local/lib/tarno/tarno",
       "not an install that Tarno can update"},
      {"a build tree", build_tree / "tarno", "not an install that Tarno can update"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto layout = updater::install_layout(c.exe);
    ASSERT_FALSE(layout.has_value());
    EXPECT_NE(layout.error().find(c.error), std::string::npos) << layout.error();
  }
}

}  // namespace
