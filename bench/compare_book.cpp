// A long translated and polished book for the comparison benchmark: writes library book
// 0123456789ab (source.epub, meta.json, translated and polished chapters) into a data
// folder and prints the size of the comparison's chapter texts.
//   bench_compare_book <data folder> [chapters] [words per chapter]   (defaults 187 and 6000)

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "support/epub_fixture.hpp"

namespace {

namespace fs = std::filesystem;

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

std::string chapter_file(const std::string& body) {
  return R"(<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>c</title></head><body>)" +
         body + "</body></html>";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_compare_book <data folder> [chapters] [words per chapter]\n");
    return 2;
  }
  const fs::path book = fs::path(argv[1]) / "0123456789ab";
  const int chapters = argc > 2 ? std::atoi(argv[2]) : 187;
  const std::size_t words = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 6000;
  testsupport::FixtureEpub source;
  source.title = "A Long Book";
  std::size_t bytes = 0;
  for (int i = 1; i <= chapters; ++i) {
    const std::string id = fmt::format("c{:03}", i);
    const std::string body = fmt::format("<h1>Chapter {}</h1>{}", i, testsupport::prose(words, id));
    source.chapters.push_back({id, "text/" + id + ".xhtml", fmt::format("Chapter {}", i), body, ""});
    // The translation and the polish as long as the source, each paragraph its own.
    const std::string translated = fmt::format("<h1>Kapitel {}</h1>{}", i, testsupport::prose(words, id + "t"));
    const std::string polished = fmt::format("<h1>Kapitel {}</h1>{}", i, testsupport::prose(words, id + "p"));
    write(book / "chapters" / (id + ".xhtml"), chapter_file(translated));
    write(book / "polish_chapters" / (id + ".xhtml"), chapter_file(polished));
    bytes += body.size() + translated.size() + polished.size();
  }
  fs::create_directories(book);
  testsupport::write_epub(book / "source.epub", source);
  write(book / "meta.json", R"({"title":"A Long Book","language":"English","target_language":"German"})");
  std::printf("%d chapters, %.1f MB of chapter text\n", chapters, static_cast<double>(bytes) / 1e6);
  return 0;
}
