/*
 * Adds up cost, tokens, chapters, time and ratings of the books into one accumulator and turns it
 * into a JSON summary. compute_stats walks the data folder, reads each book's JSON files and hands
 * them to add_book, which fills the accumulator with the help of count_rating and add_tokens.
 * summary_of runs after the walk and only reads what was gathered. A field that is missing or of
 * the wrong type comes back as an empty optional, so a damaged summary lowers a figure instead of
 * stopping the run.
 */
#include "db/stats.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/contract/folder_names.hpp"
#include "common/contract/ids.hpp"
#include "common/errors.hpp"
#include "common/state_db_path.hpp"
#include "book_folder/book_folder.hpp"
#include "db/library.hpp"
#include "ratings/ratings.hpp"

namespace db {
namespace fs = std::filesystem;
using nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {

// JSON has no notation for infinity or NaN, and a sum can overflow to infinity even when each
// value added was finite.
ojson money(double v) { return std::isfinite(v) ? ojson(v) : ojson(nullptr); }

// A running sum with the number of values in it. Since add raises both, a later average divides by
// the books that had a value, not by all books.
struct SumCount {
  double total = 0;
  std::uint32_t books = 0;
  void add(double v) {
    total += v;
    ++books;
  }
};

struct Quality {
  std::uint32_t bad = 0, good = 0, very_good = 0;
};

struct BookCost {
  std::string title;
  double cost = 0;
};

// std::map<std::string, …> compares byte by byte, as the lists are ordered.
struct Accumulators {
  // unpriced and partly_unpriced never overlap: a book without a translation cost raises exactly
  // one of them, depending on whether its polish cost is known.
  std::uint32_t books = 0, unpriced = 0, partly_unpriced = 0, batch_books = 0, polished = 0, rated = 0;
  double total_cost = 0, cache_savings = 0, batch_cost = 0, glossary_cost = 0, translate_seconds = 0,
         polish_seconds = 0;
  std::uint64_t chapters = 0, prompt_tokens = 0, completion_tokens = 0;
  // Stay empty until a book with a translation cost arrives, and are then written as null.
  std::optional<BookCost> cheapest, priciest;
  std::map<std::string, SumCount> cost_by_model, polish_cost_by_model, time_by_mode, polish_time_by_mode;
  // Signed errors in percent, kept one by one because a median cannot be built from a running sum.
  std::map<std::string, std::vector<double>> estimate_errors, polish_estimate_errors;
  std::map<std::string, std::string> labels;
  std::map<std::string, double> month_cost;
  std::map<std::string, std::uint32_t> by_language, by_model, by_provider, by_mode, by_intensity, by_month;
  std::map<std::pair<std::string, std::string>, Quality> translate_quality, polish_quality;
};

std::optional<std::string> text_value(const json& o, std::string_view key) { return book_folder::trimmed_member(o, key); }
std::optional<double> number_value(const json& o, std::string_view key) {
  const auto it = o.is_object() ? o.find(key) : o.end();
  if (!o.is_object() || it == o.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}
// A float such as 12.0 gives none, and so does -1. The sign is tested on the signed value first,
// since the cast alone would turn -1 into a huge count.
std::optional<std::uint64_t> whole_value(const json& o, std::string_view key) {
  const auto it = o.is_object() ? o.find(key) : o.end();
  if (!o.is_object() || it == o.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

// "YYYY-MM" of the UTC month of a Unix time; "unknown" for 0 or before.
std::string month_of(double finished_at) {
  // The negated comparison also catches NaN, for which every ordering test is false.
  if (!(finished_at > 0)) return "unknown";
  // Casting a double beyond the range of int64 is undefined, so the cap has to come before the
  // cast.
  const auto seconds = static_cast<std::int64_t>(std::min(finished_at, 1e15));
  std::int64_t days = seconds / 86400;
  // Civil date from a day count (Howard Hinnant's algorithm).
  days += 719468;
  // Years are counted from March here, which puts the leap day at the end. Example: 1700000000 s
  // is day 19675, shifted 739143; era 5, doe 8658, yoe 23, doy 258, mp 8, so month 11 of 2023 and
  // "2023-11".
  const std::int64_t era = days / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next calendar year.
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return fmt::format("{:04}-{:02}", y, m);
}

// Sums over all models in the object; the split by model is not kept. A model entry without a
// usable count adds 0.
void add_tokens(Accumulators& a, const json& o, std::string_view key) {
  const auto it = o.is_object() ? o.find(key) : o.end();
  if (!o.is_object() || it == o.end() || !it->is_object()) return;
  for (const auto& [model, usage] : it->items()) {
    a.prompt_tokens += whole_value(usage, "prompt_tokens").value_or(0);
    a.completion_tokens += whole_value(usage, "completion_tokens").value_or(0);
  }
}

void count_rating(const std::optional<ratings::Rating>& r, const std::string& model, const std::string& language,
                  std::map<std::pair<std::string, std::string>, Quality>& into, bool& counted) {
  // An unknown grade is ignored before the map is touched, so it leaves no empty row in the
  // quality list.
  if (!r || (r->rating != "bad" && r->rating != "good" && r->rating != "very_good")) return;
  // What the rating itself recorded wins; the book's present model and language only fill gaps.
  Quality& q = into[{r->model.value_or(model), r->target_language.value_or(language)}];
  ++(r->rating == "bad" ? q.bad : r->rating == "good" ? q.good : q.very_good);
  // Only ever set, never cleared, so the caller can pass one flag through both calls and count the
  // book once.
  counted = true;
}

std::optional<double> duration(const json& o) {
  const auto start = number_value(o, "started_at");
  const auto end = number_value(o, "finished_at");
  // A start of 0 or below counts as not recorded; otherwise the whole Unix time would pass for a
  // duration.
  if (!start || !end || !(*start > 0)) return std::nullopt;
  const double d = *end - *start;
  if (!(d > 0) || !std::isfinite(d)) return std::nullopt;
  return d;
}

// Adds one book. p is the production summary, m the meta data, q the polish summary if there is
// one. The steps share local values such as month, model and book_cost, so their order matters.
void add_book(Accumulators& a, const fs::path& folder, const std::string& name, const json& p, const json& m,
              const std::optional<json>& q, const ratings::Map& rated) {
  ++a.books;
  const auto mode = text_value(p, "mode");
  // A production summary may itself describe a polish run. Such a book still counts under its
  // language, but not under translation model, provider, mode or time.
  const bool polish_production = mode && mode->starts_with("polish");
  const std::string language = text_value(m, "target_language").value_or("Unknown");
  ++a.by_language[language];
  std::optional<std::string> model;
  if (!polish_production) model = text_value(p, "model");
  if (model) {
    ++a.by_model[*model];
    ++a.by_provider[provider_from_model(*model)];
  }
  if (const auto it = rated.find(name); it != rated.end()) {
    bool counted = false;
    count_rating(it->second.translate, model.value_or("unknown"), language, a.translate_quality, counted);
    count_rating(it->second.polish, model.value_or("unknown"), language, a.polish_quality, counted);
    if (counted) ++a.rated;
  }
  if (mode && !polish_production) ++a.by_mode[*mode];
  std::optional<std::string> month;
  if (const auto finished = number_value(p, "finished_at")) month = month_of(*finished);
  if (month) ++a.by_month[*month];

  const json none = json::object();
  // Without a polish summary all reads go to an empty object and find nothing. The reference needs
  // none to live until the end of the function.
  const json& qs = q ? *q : none;
  const auto polish_cost = number_value(qs, "cost_usd");
  const auto polish_model = text_value(qs, "model");
  const double glossary = number_value(p, "glossary_cost_usd").value_or(0);
  a.glossary_cost += glossary;

  for (const json* record : {&p, &qs}) {
    const auto id = text_value(*record, "model");
    const auto label = text_value(*record, "model_label");
    // emplace keeps the first label seen for a model, so the production summary goes before the
    // polish summary of the same book.
    if (id && label) a.labels.emplace(*id, *label);
  }

  if (polish_model && polish_cost) {
    a.polish_cost_by_model[*polish_model].add(*polish_cost);
    const auto estimate = number_value(qs, "cost_estimate_usd");
    // The estimate is a divisor, so it must be above zero. Values that are not finite stay out
    // because a NaN would break the sorting in medians. Example: cost 1.20 against an estimate of
    // 1.00 gives +20.
    if (estimate && *estimate > 0 && std::isfinite(*estimate) && std::isfinite(*polish_cost))
      a.polish_estimate_errors[*polish_model].push_back((*polish_cost - *estimate) / *estimate * 100);
  } else if (!polish_cost && polish_production) {
    const auto production_model = text_value(p, "model");
    const auto production_cost = number_value(p, "cost_usd");
    if (production_model && production_cost) a.polish_cost_by_model[*production_model].add(*production_cost);
  }

  const auto translate_cost = number_value(p, "cost_usd");
  // With glossary 0.10, translation 0.50 and polish 0.20 the book costs 0.80. Without a
  // translation cost only the polish 0.20 counts, and the glossary share shows up in glossary_cost
  // alone.
  const double book_cost = translate_cost ? glossary + *translate_cost + polish_cost.value_or(0) : polish_cost.value_or(0);
  a.total_cost += book_cost;
  if (month) a.month_cost[*month] += book_cost;
  if (translate_cost) {
    if (mode == "batch") {
      a.batch_cost += *translate_cost;
      ++a.batch_books;
    }
    if (model) {
      const double sum = glossary + *translate_cost;
      a.cost_by_model[*model].add(sum);
      // The estimate priced the last run alone; the book's cost also holds its earlier runs.
      const double run = glossary + number_value(p, "run_cost_usd").value_or(*translate_cost);
      const auto estimate = number_value(p, "cost_estimate_usd");
      if (estimate && *estimate > 0 && std::isfinite(*estimate) && std::isfinite(run))
        a.estimate_errors[*model].push_back((run - *estimate) / *estimate * 100);
    }
    const std::string title = text_value(m, "title").value_or(name);
    // A book that cost nothing can't be the cheapest, but it can be the priciest while no dearer
    // one is found. The strict comparisons keep the first of two equal books.
    if (book_cost > 0 && (!a.cheapest || a.cheapest->cost > book_cost)) a.cheapest = BookCost{title, book_cost};
    if (!a.priciest || book_cost > a.priciest->cost) a.priciest = BookCost{title, book_cost};
  } else {
    ++(polish_cost ? a.partly_unpriced : a.unpriced);
  }
  a.cache_savings += number_value(p, "cache_savings_usd").value_or(0) +
                     number_value(p, "glossary_cache_savings_usd").value_or(0) +
                     number_value(qs, "cache_savings_usd").value_or(0);
  // Capped by the total where that is known: 12 translatable chapters of 10 in total count as 10.
  // Without a translatable count the book adds 0.
  std::uint64_t chapters = whole_value(p, "translatable_chapters").value_or(0);
  if (const auto total = whole_value(p, "total_chapters"); total && *total < chapters) chapters = *total;
  a.chapters += chapters;
  add_tokens(a, p, "usage_by_model");
  add_tokens(a, p, "glossary_usage_by_model");
  add_tokens(a, qs, "usage_by_model");
  if (const auto d = duration(p); d && !polish_production) {
    a.translate_seconds += *d;
    a.time_by_mode[mode.value_or("unknown")].add(*d);
  }
  if (q) {
    const auto polish_mode = text_value(qs, "mode");
    // A polish summary whose mode names something other than polishing adds no polish time; one
    // without a mode is accepted and listed under "unknown".
    if (!polish_mode || polish_mode->starts_with("polish")) {
      if (const auto d = duration(qs)) {
        a.polish_seconds += *d;
        a.polish_time_by_mode[polish_mode.value_or("unknown")].add(*d);
      }
    }
  }
  // Whether a book counts as polished is decided by the outputs found in its folder, not by the
  // presence of a polish summary.
  if (book_folder::scan_polish_outputs(folder).count > 0) {
    ++a.polished;
    std::string intensity = "unknown";
    if (const auto i = text_value(qs, "intensity")) {
      intensity = *i;
      // Lower case merges spellings such as "Light" and "light" into one row. The unsigned char
      // parameter matters, as tolower is undefined for negative values other than EOF.
      std::ranges::transform(intensity, intensity.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    }
    ++a.by_intensity[intensity];
  }
}

ojson counts(const std::map<std::string, std::uint32_t>& map) {
  ojson list = ojson::array();
  for (const auto& [key, count] : map) list.push_back({{"key", key}, {"count", count}});
  return list;
}

ojson model_costs(const std::map<std::string, SumCount>& map) {
  ojson list = ojson::array();
  for (const auto& [model, s] : map)
    list.push_back({{"model", model}, {"books", s.books}, {"total_usd", money(s.total)},
                    {"avg_usd", money(s.books ? s.total / s.books : 0)}});
  return list;
}

ojson mode_times(const std::map<std::string, SumCount>& map) {
  ojson list = ojson::array();
  for (const auto& [mode, s] : map)
    list.push_back({{"mode", mode}, {"books", s.books}, {"total_seconds", money(s.total)},
                    {"avg_seconds", money(s.books ? s.total / s.books : 0)}});
  return list;
}

ojson medians(const std::map<std::string, std::vector<double>>& map) {
  ojson list = ojson::array();
  // Taken by value on purpose: the sort below works on a copy, as the map is const.
  for (auto [model, values] : map) {
    if (values.empty()) continue;
    std::ranges::sort(values);
    const std::size_t n = values.size();
    // The middle value, or the mean of the middle two: 10, 20, 40 gives 20, and 10, 20, 30, 40
    // gives 25.
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    list.push_back({{"model", model}, {"books", static_cast<std::uint32_t>(n)}, {"median_pct", money(median)}});
  }
  return list;
}

ojson qualities(const std::map<std::pair<std::string, std::string>, Quality>& map) {
  ojson list = ojson::array();
  for (const auto& [key, q] : map) {
    const std::uint32_t rated = q.bad + q.good + q.very_good;
    // Grades weigh 1, 2 and 3, so one bad and three very good ratings average (1 + 9) / 4 = 2.5.
    const double avg = rated ? (q.bad * 1.0 + q.good * 2.0 + q.very_good * 3.0) / rated : 0;
    list.push_back({{"model", key.first}, {"language", key.second}, {"bad", q.bad}, {"good", q.good},
                    {"very_good", q.very_good}, {"rated", rated}, {"avg", money(avg)}});
  }
  return list;
}

ojson book_cost(const std::optional<BookCost>& b) {
  if (!b) return nullptr;
  return ojson{{"title", b->title}, {"cost_usd", money(b->cost)}};
}

ojson summary_of(const Accumulators& a) {
  ojson months = ojson::array();
  for (const auto& [month, count] : a.by_month) {
    const auto it = a.month_cost.find(month);
    months.push_back({{"month", month}, {"cost_usd", money(it == a.month_cost.end() ? 0 : it->second)}, {"books", count}});
  }
  ojson labels = ojson::array();
  for (const auto& [model, label] : a.labels) labels.push_back({{"model", model}, {"label", label}});
  // Books with no known cost at all leave the divisor of the average, while partly unpriced ones
  // stay in it because their polish cost is part of the total. The cast makes the subtraction
  // signed.
  const std::int64_t priced = static_cast<std::int64_t>(a.books) - a.unpriced;
  return ojson{
      {"books_translated", a.books},
      {"total_cost_usd", money(a.total_cost)},
      {"books_unpriced", a.unpriced},
      {"books_partly_unpriced", a.partly_unpriced},
      {"avg_cost_usd", money(priced > 0 ? a.total_cost / static_cast<double>(priced) : 0)},
      {"cheapest_book", book_cost(a.cheapest)},
      {"priciest_book", book_cost(a.priciest)},
      {"total_cache_savings_usd", money(a.cache_savings)},
      {"cost_by_model", model_costs(a.cost_by_model)},
      {"polish_cost_by_model", model_costs(a.polish_cost_by_model)},
      {"estimate_error_by_model", medians(a.estimate_errors)},
      {"polish_estimate_error_by_model", medians(a.polish_estimate_errors)},
      {"model_labels", labels},
      {"batch_translate_cost_usd", money(a.batch_cost)},
      {"batch_books", a.batch_books},
      {"cost_by_month", months},
      {"total_glossary_cost_usd", money(a.glossary_cost)},
      {"total_chapters", a.chapters},
      {"total_prompt_tokens", a.prompt_tokens},
      {"total_completion_tokens", a.completion_tokens},
      {"total_translate_seconds", money(a.translate_seconds)},
      {"time_by_mode", mode_times(a.time_by_mode)},
      {"total_polish_seconds", money(a.polish_seconds)},
      {"polish_time_by_mode", mode_times(a.polish_time_by_mode)},
      {"books_polished", a.polished},
      {"by_language", counts(a.by_language)},
      {"by_model", counts(a.by_model)},
      {"by_provider", counts(a.by_provider)},
      {"by_mode", counts(a.by_mode)},
      {"by_intensity", counts(a.by_intensity)},
      {"by_month", counts(a.by_month)},
      {"translate_quality", qualities(a.translate_quality)},
      {"polish_quality", qualities(a.polish_quality)},
      {"books_rated", a.rated},
  };
}

}  // namespace

ojson compute_stats(const fs::path& state_db) {
  Accumulators a;
  const auto data = util::data_folder(state_db);
  // Without a data folder the result is still a complete summary, with zeros, empty lists and null
  // books.
  if (!data) return summary_of(a);
  std::error_code ec;
  // An empty path can't be opened as a directory, so it is replaced by the current one.
  fs::directory_iterator it(data->empty() ? fs::path(".") : *data, ec);
  if (ec) return summary_of(a);
  const ratings::Map rated = ratings::read_all_at(ratings::ratings_path(state_db));
  // The increment reports errors through ec instead of throwing; a listing that fails midway ends
  // the loop and keeps the books added so far.
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    // Links are never followed: not to a book folder, not to its meta.json.
    std::error_code e2;
    if (!fs::is_directory(it->symlink_status(e2)) ||
        !fs::exists(fs::symlink_status(it->path() / contract::book_files::kMeta, e2)))
      continue;
    // The production summary is what makes a folder a book here. Unreadable meta data only costs
    // the title and language, and a missing polish summary is normal.
    const auto p = book_folder::read_json_file(it->path(), contract::book_files::kProductionSummary);
    if (!p) continue;
    const auto m = book_folder::read_json_file(it->path(), contract::book_files::kMeta);
    const auto q = book_folder::read_json_file(it->path(), contract::book_files::kPolishSummary);
    const std::string raw = it->path().filename().native();
    // The name can end up as a title in the result, and the JSON library throws when it writes a
    // string that is not UTF-8. A folder with such a name is therefore counted without its name.
    const std::string name = util::utf8_lossy(raw) == raw ? raw : std::string();
    add_book(a, it->path(), name, *p, m ? *m : json::object(), q, rated);
  }
  return summary_of(a);
}

}  // namespace db
