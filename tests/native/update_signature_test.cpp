// Update packages against their minisign signatures, made with a throw-away key by the
// minisign tool itself: only the untouched package signed by the configured key passes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <sodium.h>

#include "support/test_support.hpp"
#include "updater/minisign.hpp"

namespace {

using testsupport::read_file;
using testsupport::write_file;

std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts the closing NUL that libsodium writes, so it is dropped here: 3
  // bytes give 4 characters, a buffer of 5 and a string of 4.
  out.resize(out.size() - 1);
  return out;
}

std::string decode(const std::string& text) {
  // Decoded bytes never outnumber the base64 characters, so text.size() is room enough until the
  // real length is known.
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                    &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
  out.resize(length);
  return out;
}

// A failed ASSERT leaves only run(): the failure is recorded, but the caller carries on. As a void
// function it lets the constructor below use a fatal check, which GoogleTest does not allow in a
// constructor itself.
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

struct SignedPackage {
  // Must stay ahead of package, whose path is built from it.
  testsupport::TempDir dir;
  std::filesystem::path package = dir.path() / "tarno-0.5.0.zip";
  std::string public_key;  // base64 of the key file
  std::string signature;   // base64 of the signature file

  SignedPackage() {
    write_file(package, std::string("PK\x03\x04 pretend package ") + std::string(4096, 'z'));
    const std::string d = dir.path().string();
    run("minisign -G -W -p " + d + "/key.pub -s " + d + "/key.sec >/dev/null");
    run("minisign -S -s " + d + "/key.sec -m " + package.string() + " -t 'tarno 0.5.0' >/dev/null");
    public_key = base64(read_file(dir.path() / "key.pub"));
    signature = base64(read_file(package.string() + ".minisig"));
  }

  // The signature file's lines, for a test to alter one.
  std::vector<std::string> signature_lines() const {
    std::vector<std::string> lines;
    std::string text = decode(signature), line;
    for (char c : text) {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    return lines;
  }
  // Undoes signature_lines(): each line gets its newline back and the whole is encoded again, as
  // verify_file takes it.
  static std::string join(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return base64(out);
  }
};

TEST(UpdateSignature, TheUntouchedPackagePasses) {
  SignedPackage p;
  EXPECT_TRUE(updater::verify_file(p.package, p.public_key, p.signature).has_value());
}

TEST(UpdateSignature, EveryTamperingIsRefused) {
  SignedPackage p;
  struct Case {
    std::string name;
    std::string signature;
    bool flip_byte = false;
    std::string expected;
  };
  auto lines = p.signature_lines();
  auto other_id = lines;
  {
    // The second line decodes to 2 algorithm bytes, 8 key id bytes and 64 signature bytes, so byte
    // 2 is the first of the key id.
    std::string raw = decode(other_id[1]);
    raw[2] = static_cast<char>(raw[2] ^ 0x01);
    other_id[1] = base64(raw);
  }
  auto comment = lines;
  comment[2] = "trusted comment: tarno 9.9.9";
  auto truncated = lines;
  // Eight characters are two whole base64 groups: the line goes from 100 to 92 characters and
  // still decodes, but to 69 bytes in place of 74.
  truncated[1] = truncated[1].substr(0, truncated[1].size() - 8);
  const std::vector<Case> cases = {
      {"a flipped byte", p.signature, true, "the signature does not match the package"},
      {"a wrong key id", SignedPackage::join(other_id), false, "the package was signed with another key"},
      {"an altered trusted comment", SignedPackage::join(comment), false,
       "the signature's trusted comment was altered"},
      {"a truncated signature", SignedPackage::join(truncated), false, "the signature is not readable"},
      {"no signature", "", false, "the signature is not readable"},
  };
  const std::string original = read_file(p.package);
  for (const auto& c : cases) {
    std::string bytes = original;
    // The middle of the 4117 bytes is index 2058, inside the filler, where 'z' becomes 'Z'. Each
    // case starts from the original, so the flip does not reach the next one.
    if (c.flip_byte) bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
    write_file(p.package, bytes);
    auto verified = updater::verify_file(p.package, p.public_key, c.signature);
    ASSERT_FALSE(verified.has_value()) << c.name;
    EXPECT_EQ(verified.error(), c.expected) << c.name;
  }
}

}  // namespace
