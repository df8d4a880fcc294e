// Writes a small Calibre library for the window's screenshots:
// make_calibre_library <library folder>
// Books in two series, with tags, comments, page counts, a read flag and their files; a
// few carry only a format the window cannot open.
#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "helpers/calibre_fixture.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_calibre_library <library folder>\n");
    return 2;
  }
  struct Entry {
    const char* title;
    const char* author;
    const char* series;
    const char* tags[2];
    int pages;
    const char* format;
    const char* pubdate;
  };
  // Fiction, Nonfiction and Poetry never meet on a book: the shelf takes them as its top row.
  const std::vector<Entry> entries = {
      {"The Quiet River", "Ada Lindqvist", "River Books", {"Fiction", "Literary"}, 312, "EPUB", "2019"},
      {"Salt and Cedar", "Tomas Ekberg", "", {"Fiction", "Historical"}, 428, "EPUB", "2021"},
      {"A Winter Ledger", "Ines Moreau", "", {"Nonfiction", "Memoir"}, 236, "EPUB", "2017"},
      {"Letters from the Mill", "Mara Holt", "River Books", {"Fiction", "Literary"}, 290, "EPUB", "2022"},
      {"The Lantern Keeper's Almanac of Small Weathers", "Jonas Albrecht-Whitfield", "", {"Fiction", "Fantasy"}, 684,
       "EPUB", "2023"},
      {"Field Notes on Moss", "Hanna Sjöberg", "", {"Nonfiction", "Nature"}, 198, "PDF", "2015"},
      {"Northern Lights", "Ada Lindqvist", "River Books", {"Fiction", "Literary"}, 355, "EPUB", "2024"},
      {"The Cartographer's Daughter", "Elif Demir", "", {"Fiction", "Historical"}, 402, "MOBI", "2012"},
      {"Bread and Salt", "Pavel Novák", "", {"Nonfiction", "Food"}, 264, "EPUB", "2020"},
      {"Evening Songs", "Lucía Ferrer", "", {"Poetry", "Classic"}, 120, "EPUB", "2008"},
      {"The Glass Orchard", "Noor Haddad", "Orchard Cycle", {"Fiction", "Fantasy"}, 510, "EPUB", "2018"},
      {"Roots of the Orchard", "Noor Haddad", "Orchard Cycle", {"Fiction", "Fantasy"}, 538, "EPUB", "2020"},
      {"A Short History of Bridges", "Samuel Okafor", "", {"Nonfiction", "Historical"}, 344, "EPUB", "2016"},
      {"Tide Tables", "Mara Holt", "", {"Poetry", "Nature"}, 96, "EPUB", "2011"},
      {"Small Hours", "Lucía Ferrer", "", {"Poetry", "Short"}, 64, "EPUB", "2014"},
  };
  try {
    std::vector<testsupport::CalibreBook> books;
    std::map<std::string, int> volumes;
    int n = 0;
    for (const auto& e : entries) {
      testsupport::CalibreBook b(e.title, {e.author}, {{e.format, 380'000 + 91'000 * n}});
      b.series = e.series;
      if (!b.series.empty()) b.series_index = ++volumes[b.series];
      b.tags = {e.tags[0], e.tags[1]};
      b.pages = e.pages;
      if (n % 3 == 0) b.read = true;
      b.cover = true;
      b.comments = std::string("<p>") + e.title + " is a <em>quiet</em> book about people who stay, and what "
                   "the seasons do to them. Read slowly, it rewards the patient reader.</p>";
      b.added = "2024-0" + std::to_string(1 + n % 9) + "-1" + std::to_string(n % 10) + " 10:00:00+00:00";
      b.pubdate = std::string(e.pubdate) + "-06-01 00:00:00+00:00";
      books.push_back(std::move(b));
      ++n;
    }
    testsupport::make_calibre_library(argv[1], books, {}, true);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_calibre_library: %s\n", e.what());
    return 1;
  }
  return 0;
}
