/*
 * Reads stored files and written EPUBs back as plain values a test can compare. A chapter goes
 * through the engine's own parser and segmenter, so its blocks are cut as the engine cuts them. A
 * failed parse or open marks the test as failed and gives an empty result.
 */
#include "helpers/book_files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "common/zip.hpp"
#include "engine/epub/blocks.hpp"
#include "engine/epub/xml.hpp"

namespace testsupport {

namespace fs = std::filesystem;

nlohmann::ordered_json read_json(const fs::path& path) {
  return nlohmann::ordered_json::parse(read_text(path), nullptr, false);
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> blocks_of(std::string_view xhtml) {
  auto doc = engine::epub::parse_xhtml(xhtml);
  // EXPECT_TRUE records the failure but does not leave the function, so the return below is still
  // needed.
  EXPECT_TRUE(doc) << doc.error();
  std::vector<std::string> out;
  if (!doc) return out;
  for (xmlNode* b : engine::epub::segment(doc->get())) out.push_back(engine::epub::inner_markup(doc->get(), b));
  return out;
}

std::map<std::string, std::vector<std::string>> epub_blocks(const fs::path& epub) {
  auto zip = util::ZipReader::open(epub);
  EXPECT_TRUE(zip) << zip.error();
  std::map<std::string, std::vector<std::string>> out;
  if (!zip) return out;
  for (const std::string& name : zip->names()) {
    if (!name.starts_with("OEBPS/text/")) continue;
    // The key is the bare file name: OEBPS/text/ch1.xhtml is stored under ch1.
    out[fs::path(name).stem().string()] = blocks_of(*zip->read(name));
  }
  return out;
}

std::size_t requests_saying(const fake_provider::FakeProvider& fake, std::string_view words) {
  std::size_t n = 0;
  for (const auto& r : fake.requests()) n += r.body.find(words) != std::string::npos ? 1 : 0;
  return n;
}

}  // namespace testsupport
