#pragma once
// The fake provider's batch services, each in its provider's shapes: OpenAI's uploaded
// JSONL file and batch object, Anthropic's message batches with their results stream,
// Gemini's batch generation with inlined requests and answers. A batch's requests are
// answered as the chat endpoints answer them, one after another at a set pace.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fake_provider.hpp"
#include "replies.hpp"

namespace fake_provider {

struct BatchSwitches {
  std::chrono::milliseconds pace{0};  // per request; 0: a batch is done as soon as it is made
  int fail_first = 0;                 // requests of each new batch that fail at the provider
  bool expire = false;                // new batches expire with only their first half run
  GlossarySwitches glossary;          // how their glossary requests and translations are answered
};

class Batches {
 public:
  // The answer when `request` is for a batch endpoint; none otherwise.
  std::optional<Reply> handle(const Request& request, const BatchSwitches& switches, double now);
  std::vector<std::string> ids() const;

 private:
  enum class Kind { OpenAI, Anthropic, Gemini };
  struct Item {
    std::string custom_id;
    std::string chat_path;  // the chat endpoint the request stands for
    std::string body;       // the chat request's body
  };
  struct Batch {
    Kind kind;
    std::string id;
    std::vector<Item> items;
    double created = 0;
    BatchSwitches switches;
    std::optional<double> cancelled_at;
    int polls_since_cancel = 0;
    std::string input_file_id;
    std::string output_file_id;
    std::string error_file_id;
  };
  enum class ItemState { Pending, Succeeded, Failed, Expired, Cancelled };

  ItemState state_of(const Batch& b, std::size_t i, double now) const;
  bool ended(const Batch& b, double now) const;
  Reply openai_object(Batch& b, double now);
  Reply anthropic_object(Batch& b, double now, const std::string& base);
  Reply gemini_operation(Batch& b, double now);
  Reply anthropic_results(const Batch& b, double now);
  void openai_files(Batch& b, double now);

  std::map<std::string, Batch> batches_;
  std::vector<std::string> order_;
  std::map<std::string, std::string> files_;  // OpenAI file id -> content
  int next_ = 1;
};

}  // namespace fake_provider
