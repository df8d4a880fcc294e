/*
 * Runs the EPUB checker on a book and condenses its JSON report into a multiset, so repeated
 * errors keep their count.
 */
#include "helpers/epubcheck.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

namespace testsupport {

std::multiset<std::string> checker_errors(const std::filesystem::path& epub, const std::filesystem::path& report) {
  using json = nlohmann::json;
  const std::string command = std::string("java -jar ") + kCheckerJar + " '" + epub.string() + "' --json '" +
                              report.string() + "' >/dev/null 2>&1";
  // The exit status is ignored; the report decides.
  std::system(command.c_str());
  std::ifstream in(report);
  // Parsing without exceptions turns a missing or broken report into a non-object, which fails the
  // test below.
  const json r = json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
  EXPECT_TRUE(r.is_object()) << "epubcheck wrote no report for " << epub;
  std::multiset<std::string> out;
  if (!r.is_object()) return out;
  for (const json& m : r.value("messages", json::array())) {
    const std::string severity = m.value("severity", "");
    if (severity != "ERROR" && severity != "FATAL") continue;
    std::string where;
    for (const json& l : m.value("locations", json::array())) where += " " + l.value("path", "");
    // Message X in a.xhtml and b.xhtml becomes "X a.xhtml b.xhtml: text".
    out.insert(m.value("ID", "") + where + ": " + m.value("message", ""));
  }
  return out;
}

}  // namespace testsupport
