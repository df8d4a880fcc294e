#pragma once
// Test-only: a loopback server that answers chat requests in the wire formats of the
// OpenAI-compatible providers, Anthropic Messages and Google Gemini, with deterministic
// text, a set latency and set faults. It records every request it receives.

#include <chrono>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "replies_guard.hpp"
#include "replies_glossary.hpp"

namespace fake_provider {

class Gate;

enum class Fault {
  Unauthorized,   // the provider's answer to a bad key (Gemini: its 400 API_KEY_INVALID)
  ModelNotFound,  // 404 for the model
  RateLimited,    // 429 with the set retry-after
  ServerError,    // 500
  Timeout,        // no answer for a minute
  TruncatedBody,  // 200 with the JSON body cut in half
};

struct Request {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;  // empty for a multipart/form-data body, whose parts are in `form`
  std::vector<std::pair<std::string, std::string>> form;  // part name, content
  double received_at = 0;                                  // Unix seconds

  std::optional<std::string> header(std::string_view lower_name) const;
};

// The answer text for a model and the user's text: what tests compare against. A user
// text made of numbered passages (each after a marker line "[[#n]]") is answered
// passage by passage, each with translated_passage; a list of words broken at line ends
// with hyphen_answer.
std::string answer_text(std::string_view model, std::string_view user_text);

// A user text whose every line is "n: …words left-|right words…" (a word broken at a
// line end where "-|" stands) is answered "n: word" line by line: the hyphen is kept
// when the word's first part is one of a few that start compounds ("well", "self",
// "half", "ill", "ever", "long"), else the parts are joined. None for any other text.
std::optional<std::string> hyphen_answer(std::string_view user_text);

// The fake translation of one passage: "[FAKE] " and the passage with its ASCII letters
// upper-cased, tags and character references left as they are but for a picture's
// alt and title, which are translated the same way when not empty.
std::string translated_passage(std::string_view passage);

// How the answer to one passage of a numbered prompt goes wrong.
enum class PassageFault {
  Drop,            // left out, marker and all
  MergeWithNext,   // its text joined to the next passage's, its own marker left out
  MergeRenumber,   // the next passage's text joined to its own, later passages numbered one less
  SwapWithNext,    // its answer and the next one's change places
  RepeatIntoNext,  // its answer given again in place of the next one's
  InjectActive,    // a picture with a handler, a script link, an embed and an on* attribute added
  DropTags,        // every tag left out, the words kept
  WrongLanguage,   // answered with a French sentence whatever the target
  CutShort,        // only the first words
  Garble,          // markup that does not parse: a tag left open, a closing tag cut off
  WorseReview,     // a polish reviewer scores the polished chapter holding it below its draft
  FlagReview,      // a translation's reviewer flags the passage for mending
};

// USD per token of an answer's usage, for providers that report their charge.
struct Charges {
  double input = 0;  // prompt tokens not read from the cache
  double cache_read = 0;
  double output = 0;
};

// Passage faults armed for the answers to come.
struct PassageFaults {
  struct Rule {
    std::string needle;  // applies to passages containing this text
    PassageFault fault;
    int remaining;  // answers still to spoil; negative: every one
  };
  std::vector<Rule> rules;
  std::vector<MarkupRule> markup;  // applied to the answers the rules above leave whole
  // The fault due for this passage now, used up.
  std::optional<PassageFault> take(std::string_view passage);
};

// `user_text` answered passage by passage with `faults` applied; none when the text
// holds no numbered passage.
std::optional<std::string> block_answer(std::string_view user_text, PassageFaults* faults);

class FakeProvider {
 public:
  // Listens on 127.0.0.1:`port` (0 picks a free port) on threads of its own.
  static std::expected<std::unique_ptr<FakeProvider>, std::string> start(std::uint16_t port = 0);
  ~FakeProvider();
  FakeProvider(const FakeProvider&) = delete;
  FakeProvider& operator=(const FakeProvider&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "") const;

  // Every later answer waits this long before it is sent.
  void set_latency(std::chrono::milliseconds latency);
  // The next requests get these faults, one each, in order; later ones succeed again.
  void push_faults(std::initializer_list<Fault> faults);
  // Each later request (without a pushed fault) is refused at random: this share with a
  // RateLimited answer, this share with a ServerError; the same seed gives the same run.
  void set_fault_shares(double rate_limited, double server_error, unsigned seed = 1);
  // The retry-after header of a RateLimited answer ("1" unless set).
  void set_retry_after(std::string value);
  // Answers in the OpenAI format report what they cost (`usage.cost`), at these prices
  // per token; none reports nothing, as most providers do.
  void set_charges(std::optional<Charges> charges);
  // How glossary requests and translations under a glossary are answered.
  void set_glossary_switches(GlossarySwitches switches);
  // Passages containing `needle` are answered with `fault`, `times` times (negative:
  // every time), in the answers to numbered prompts.
  void fault_passages(std::string needle, PassageFault fault, int times = -1);
  // Passages containing `needle` get their markup spoilt so, `times` times (negative: every time).
  void fault_markup(std::string needle, MarkupFault fault, std::vector<std::string> tags = {}, int times = -1);

  // Requests for `path` (the target without its query) get this answer from now on,
  // ahead of any fault: for endpoints beside the chat ones (key checks, balances,
  // model lists) and for answers a test spells out.
  void set_answer(std::string path, int status, std::string body);

  // An answer too large to hold in memory, written as it goes: `head`, `chunk` `times`
  // over, then `tail`, with `headers` added (a Content-Encoding for a compressed one).
  struct LargeAnswer {
    std::string head;
    std::string chunk;
    std::size_t times = 0;
    std::string tail;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  void set_large_answer(std::string path, int status, LargeAnswer answer);

  // Provider batches: each request of a later batch takes this long, one after another
  // (0, as at first: a batch is done once made). A slow batch can be cancelled midway.
  void set_batch_pace(std::chrono::milliseconds per_request);
  // The first `count` requests of each later batch fail at the provider.
  void fail_batch_requests(int count);
  // Later batches expire with only their first half answered.
  void expire_batches(bool on);
  // The ids of the batches made so far, in order.
  std::vector<std::string> batch_ids() const;

  // Chat and batch replies (not set answers) wait here while a test holds them.
  Gate& gate();

  std::vector<Request> requests() const;
  // True once `count` requests have arrived, false after `timeout`.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

  struct Impl;

 private:
  explicit FakeProvider(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace fake_provider
