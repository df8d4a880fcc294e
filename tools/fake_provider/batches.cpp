/*
 * Serves batch jobs in three providers' formats from one in-memory model. `handle` picks the route
 * by method and path, turns the submitted requests into items and answers with the batch in its
 * provider's shape. Nothing runs in the background: `state_of` works out an item's state from the
 * clock, the batch's switches and its cancel time, `ended` builds on that, and the reply builders
 * on both. Chat answers are made when a reply or an output file needs them. A cancelled batch
 * moves on by being polled, so `handle` must count a poll before it builds the reply.
 */
#include "batches.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace fake_provider {

namespace {

using json = nlohmann::ordered_json;

Reply json_reply(int status, const json& body) { return Reply{status, "application/json", {}, body.dump()}; }
Reply not_found(std::string_view what) {
  return json_reply(404, {{"error", {{"message", fmt::format("no such {}", what)}, {"type", "not_found_error"}}}});
}

// Writes UTC in whole seconds; the cast drops the fraction, so 59.9 comes out as
// 1970-01-01T00:00:59Z.
std::string rfc3339(double t) {
  const std::time_t secs = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return out;
}

// The file part of a multipart/form-data body.
std::optional<std::string> multipart_file(const Request& r) {
  // The projection compares part names alone; if several parts are called "file", the first one
  // wins.
  const auto part = std::ranges::find(r.form, std::string("file"), &std::pair<std::string, std::string>::first);
  if (part == r.form.end()) return std::nullopt;
  return part->second;
}

// Without a query `find` gives npos, and `substr` then keeps the whole target.
std::string path_of(const Request& r) { return r.target.substr(0, r.target.find('?')); }

// The chat answer to one batch request, through the chat endpoints' own replies.
json chat_answer(const std::string& chat_path, const std::string& body, GlossarySwitches glossary = {}) {
  Request chat;
  chat.method = "POST";
  chat.target = chat_path;
  chat.body = body;
  const Reply reply = success_reply(chat, nullptr, std::nullopt, &glossary);
  return json::parse(reply.body, nullptr, false);
}

}  // namespace

// Creation order needs a list of its own, since the map sorts ids as text and would put "batch_10"
// before "batch_2".
std::vector<std::string> Batches::ids() const { return order_; }

// Nothing is stored per item, so the order of the tests decides: expiry first, then whether the
// item's turn came before now or before the cancel, and last whether it is one of the leading
// items set to fail. An item that never got its turn is therefore not reported as failed.
Batches::ItemState Batches::state_of(const Batch& b, std::size_t i, double now) const {
  // Rounds the half that runs upwards: of 5 items, 0 to 2 run and 3 and 4 expire. These count as
  // expired from the start, so `ended` does not wait for them.
  if (b.switches.expire && i >= (b.items.size() + 1) / 2) return ItemState::Expired;
  // Items run one after another, so item i is due i + 1 paces after creation. A cancel stops the
  // clock: made at 100 with a pace of 2 s and cancelled at 105, a batch has items 0 and 1 done
  // (due at 102 and 104), while item 2, due at 106, is cancelled however late the call comes.
  const double due = b.created + static_cast<double>(i + 1) * std::chrono::duration<double>(b.switches.pace).count();
  const bool done = b.switches.pace.count() == 0 || due <= std::min(now, b.cancelled_at.value_or(now));
  if (!done) return b.cancelled_at ? ItemState::Cancelled : ItemState::Pending;
  return static_cast<int>(i) < b.switches.fail_first ? ItemState::Failed : ItemState::Succeeded;
}

// After a cancel the polls decide, not the clock: the cancel's own reply and the first poll still
// show the batch as cancelling, the second poll shows it ended. Otherwise it ends once no item is
// pending, which holds at once for a batch without items.
bool Batches::ended(const Batch& b, double now) const {
  if (b.cancelled_at) return b.polls_since_cancel > 1;
  for (std::size_t i = 0; i < b.items.size(); ++i) {
    if (state_of(b, i, now) == ItemState::Pending) return false;
  }
  return true;
}

// Writes the result files once the batch has ended, one JSON line per item in input order: answers
// go to the output file, while failed, expired and cancelled items go to the error file. File ids
// derive from the batch id, so writing a file again replaces it under the same id. A file that
// would be empty is not made, and its id stays empty.
void Batches::openai_files(Batch& b, double now) {
  if (!b.output_file_id.empty() || !ended(b, now)) return;
  std::string out;
  std::string errors;
  for (std::size_t i = 0; i < b.items.size(); ++i) {
    const Item& item = b.items[i];
    const std::string req = fmt::format("batch_req_{}_{}", b.id, i);
    switch (state_of(b, i, now)) {
      case ItemState::Succeeded:
        out += json{{"id", req}, {"custom_id", item.custom_id},
                    {"response", {{"status_code", 200}, {"request_id", req}, {"body", chat_answer(item.chat_path, item.body, b.switches.glossary)}}},
                    {"error", nullptr}}.dump() + "\n";
        break;
      case ItemState::Failed:
        errors += json{{"id", req}, {"custom_id", item.custom_id},
                       {"response", {{"status_code", 500}, {"request_id", req},
                                     {"body", {{"error", {{"message", "The server had an error while processing your request."},
                                                          {"type", "server_error"}}}}}}},
                       {"error", nullptr}}.dump() + "\n";
        break;
      case ItemState::Expired:
        errors += json{{"id", req}, {"custom_id", item.custom_id}, {"response", nullptr},
                       {"error", {{"code", "batch_expired"},
                                  {"message", "This request could not be executed before the completion window expired."}}}}
                      .dump() + "\n";
        break;
      case ItemState::Cancelled:
        errors += json{{"id", req}, {"custom_id", item.custom_id}, {"response", nullptr},
                       {"error", {{"code", "batch_cancelled"}, {"message", "This request was cancelled."}}}}.dump() + "\n";
        break;
      case ItemState::Pending: break;
    }
  }
  if (!out.empty()) {
    b.output_file_id = fmt::format("file-out-{}", b.id);
    files_[b.output_file_id] = out;
  }
  if (!errors.empty()) {
    b.error_file_id = fmt::format("file-err-{}", b.id);
    files_[b.error_file_id] = errors;
  }
  // An ended batch gets here without any line only if it has no items. The "-" keeps the guard at
  // the top from starting over and is shown as null by `openai_object`.
  if (out.empty() && errors.empty()) b.output_file_id = "-";
}

// Expired and cancelled items count in the total alone: 4 items with expiry on and one set to fail
// give, at the end, total 4, completed 1, failed 1.
Reply Batches::openai_object(Batch& b, double now) {
  std::int64_t completed = 0, failed = 0;
  for (std::size_t i = 0; i < b.items.size(); ++i) {
    const ItemState s = state_of(b, i, now);
    completed += s == ItemState::Succeeded ? 1 : 0;
    failed += s == ItemState::Failed ? 1 : 0;
  }
  std::string status = "in_progress";
  if (b.cancelled_at) status = ended(b, now) ? "cancelled" : "cancelling";
  else if (ended(b, now)) status = b.switches.expire ? "expired" : "completed";
  // Must come before the reply is put together, as it fills in the two file ids the reply shows.
  if (status != "in_progress" && status != "cancelling") openai_files(b, now);
  const auto file = [](const std::string& id) { return id.empty() || id == "-" ? json(nullptr) : json(id); };
  return json_reply(200, {{"id", b.id},
                          {"object", "batch"},
                          {"endpoint", "/v1/chat/completions"},
                          {"errors", nullptr},
                          {"input_file_id", b.input_file_id},
                          {"completion_window", "24h"},
                          {"status", status},
                          {"output_file_id", file(b.output_file_id)},
                          {"error_file_id", file(b.error_file_id)},
                          {"created_at", static_cast<std::int64_t>(b.created)},
                          {"expires_at", static_cast<std::int64_t>(b.created) + 86400},
                          {"request_counts", {{"total", b.items.size()}, {"completed", completed}, {"failed", failed}}},
                          {"metadata", nullptr}});
}

// `base` is the scheme, host and path prefix the client used, so that the results URL leads back
// to this server by the same route.
Reply Batches::anthropic_object(Batch& b, double now, const std::string& base) {
  std::int64_t processing = 0, succeeded = 0, errored = 0, canceled = 0, expired = 0;
  for (std::size_t i = 0; i < b.items.size(); ++i) {
    switch (state_of(b, i, now)) {
      case ItemState::Pending: ++processing; break;
      case ItemState::Succeeded: ++succeeded; break;
      case ItemState::Failed: ++errored; break;
      case ItemState::Expired: ++expired; break;
      case ItemState::Cancelled: ++canceled; break;
    }
  }
  const bool done = ended(b, now);
  std::string status = done ? "ended" : (b.cancelled_at ? "canceling" : "in_progress");
  return json_reply(200, {{"id", b.id},
                          {"type", "message_batch"},
                          {"processing_status", status},
                          {"request_counts", {{"processing", done ? 0 : processing},
                                              {"succeeded", succeeded},
                                              {"errored", errored},
                                              {"canceled", done ? canceled + processing : canceled},
                                              {"expired", expired}}},
                          {"ended_at", done ? json(rfc3339(now)) : json(nullptr)},
                          {"created_at", rfc3339(b.created)},
                          {"expires_at", rfc3339(b.created + 86400)},
                          {"cancel_initiated_at", b.cancelled_at ? json(rfc3339(*b.cancelled_at)) : json(nullptr)},
                          {"results_url", done ? json(fmt::format("{}/messages/batches/{}/results", base, b.id)) : json(nullptr)}});
}

// Gives one line per item in input order, matched to its request by `custom_id`. Past the check no
// item is pending, so the default case stands for cancelled ones.
Reply Batches::anthropic_results(const Batch& b, double now) {
  if (!ended(b, now)) return json_reply(400, {{"type", "error"}, {"error", {{"type", "invalid_request_error"},
                                                                             {"message", "the batch is still processing"}}}});
  std::string out;
  for (std::size_t i = 0; i < b.items.size(); ++i) {
    json result;
    switch (state_of(b, i, now)) {
      case ItemState::Succeeded: result = {{"type", "succeeded"}, {"message", chat_answer(b.items[i].chat_path, b.items[i].body, b.switches.glossary)}}; break;
      case ItemState::Failed:
        result = {{"type", "errored"}, {"error", {{"type", "error"}, {"error", {{"type", "api_error"}, {"message", "Internal server error"}}}}}};
        break;
      case ItemState::Expired: result = {{"type", "expired"}}; break;
      default: result = {{"type", "canceled"}}; break;
    }
    out += json{{"custom_id", b.items[i].custom_id}, {"result", result}}.dump() + "\n";
  }
  return Reply{200, "application/binary", {}, std::move(out)};
}

// Answers carry the request's key in their metadata, since expired and cancelled items leave no
// entry and positions can shift. Those items also appear in no counter but the total: 4 requests
// with expiry on end as 2 successful, 0 failed and 0 pending.
Reply Batches::gemini_operation(Batch& b, double now) {
  std::int64_t ok = 0, failed = 0, pending = 0;
  json responses = json::array();
  for (std::size_t i = 0; i < b.items.size(); ++i) {
    const ItemState s = state_of(b, i, now);
    const json metadata = {{"key", b.items[i].custom_id}};
    if (s == ItemState::Succeeded) {
      ++ok;
      responses.push_back({{"response", chat_answer(b.items[i].chat_path, b.items[i].body, b.switches.glossary)}, {"metadata", metadata}});
    } else if (s == ItemState::Failed) {
      ++failed;
      responses.push_back({{"error", {{"code", 500}, {"message", "An internal error has occurred."}, {"status", "INTERNAL"}}},
                           {"metadata", metadata}});
    } else if (s == ItemState::Pending) {
      ++pending;
    }
  }
  const bool done = ended(b, now);
  std::string state = "BATCH_STATE_RUNNING";
  if (done) state = b.cancelled_at ? "BATCH_STATE_CANCELLED" : (b.switches.expire ? "BATCH_STATE_EXPIRED" : "BATCH_STATE_SUCCEEDED");
  json metadata = {{"@type", "type.googleapis.com/google.ai.generativelanguage.v1beta.GenerateContentBatch"},
                   {"name", b.id},
                   {"displayName", b.id},
                   {"state", state},
                   {"createTime", rfc3339(b.created)},
                   {"updateTime", rfc3339(now)},
                   {"batchStats", {{"requestCount", std::to_string(b.items.size())},
                                   {"successfulRequestCount", std::to_string(ok)},
                                   {"failedRequestCount", std::to_string(failed)},
                                   {"pendingRequestCount", std::to_string(pending)}}}};
  json op = {{"name", b.id}, {"metadata", metadata}, {"done", done}};
  // A cancelled batch still hands over the answers it finished; an expired one reports its state
  // without a response.
  if (done && state != "BATCH_STATE_EXPIRED") {
    op["response"] = {{"@type", "type.googleapis.com/google.ai.generativelanguage.v1beta.GenerateContentBatchOutput"},
                      {"inlinedResponses", {{"inlinedResponses", responses}}}};
  }
  return json_reply(200, op);
}

// The order of the routes matters: Anthropic's paths also contain "/batches/", so they must be
// dealt with before the lookup by id at the end. That block returns in every case. A missing batch
// or file is a 404, whereas none means the request is not for a batch endpoint.
std::optional<Reply> Batches::handle(const Request& r, const BatchSwitches& switches, double now) {
  const std::string path = path_of(r);
  // A body that does not parse becomes a discarded value instead of an exception; it is neither
  // object nor array, so the checks below turn it into a 400.
  const json body = r.method == "POST" ? json::parse(r.body, nullptr, false) : json();

  // OpenAI: files and batches.
  if (r.method == "POST" && path.ends_with("/v1/files")) {
    const auto file = multipart_file(r);
    if (!file) return json_reply(400, {{"error", {{"message", "no file part"}, {"type", "invalid_request_error"}}}});
    // Files and batches draw on the same counter: a first upload is "file-1" and the batch made
    // from it "batch_2".
    const std::string id = fmt::format("file-{}", next_++);
    files_[id] = *file;
    return json_reply(200, {{"id", id}, {"object", "file"}, {"bytes", file->size()}, {"created_at", static_cast<std::int64_t>(now)},
                            {"filename", "batch.jsonl"}, {"purpose", "batch"}});
  }
  if (r.method == "GET" && path.ends_with("/content") && path.find("/v1/files/") != std::string::npos) {
    // 10 is the length of "/v1/files/" and 8 that of "/content":
    // "/v1/files/file-out-batch_2/content" gives "file-out-batch_2".
    const std::string id = path.substr(path.find("/v1/files/") + 10, path.size() - path.find("/v1/files/") - 10 - 8);
    const auto it = files_.find(id);
    if (it == files_.end()) return not_found("file");
    return Reply{200, "application/octet-stream", {}, it->second};
  }
  if (r.method == "POST" && path.ends_with("/v1/batches")) {
    // `is_object` has to be tested first, because `value` throws on anything else.
    if (!body.is_object() || body.value("endpoint", "") != "/v1/chat/completions" || body.value("completion_window", "") != "24h")
      return json_reply(400, {{"error", {{"message", "endpoint and completion_window are required"}, {"type", "invalid_request_error"}}}});
    const auto file = files_.find(body.value("input_file_id", ""));
    if (file == files_.end()) return not_found("input file");
    // The values follow the field order of `Batch`. The switches are copied, so later changes
    // affect later batches alone. The number is used up even if a line below is refused, in which
    // case no batch is stored.
    Batch b{Kind::OpenAI, fmt::format("batch_{}", next_++), {}, now, switches, std::nullopt, 0, file->first, "", ""};
    for (std::size_t at = 0; at < file->second.size();) {
      // The last line may lack its newline: `find` then gives npos, `min` cuts it to the file's
      // size, and `at` moves past the end and stops the loop. Lines that are not JSON objects,
      // blank ones included, are skipped.
      const auto end = std::min(file->second.find('\n', at), file->second.size());
      const json line = json::parse(file->second.substr(at, end - at), nullptr, false);
      at = end + 1;
      if (!line.is_object()) continue;
      if (line.value("method", "") != "POST" || line.value("url", "") != "/v1/chat/completions")
        return json_reply(400, {{"error", {{"message", "every line must POST to /v1/chat/completions"}, {"type", "invalid_request_error"}}}});
      b.items.push_back({line.value("custom_id", ""), "/v1/chat/completions", line.value("body", json::object()).dump()});
    }
    order_.push_back(b.id);
    // The id is copied before the move empties `b`. With a pace of 0 the reply below already shows
    // the batch completed, with its files.
    const std::string id = b.id;
    batches_[id] = std::move(b);
    return openai_object(batches_[id], now);
  }

  // Anthropic: message batches.
  if (const auto at = path.find("/messages/batches"); at != std::string::npos) {
    const std::string base = "http://" + r.header("host").value_or("127.0.0.1") + path.substr(0, at);
    // 17 is the length of "/messages/batches". What is left is empty for the collection itself, or
    // "/<id>" with an optional action.
    std::string rest = path.substr(at + 17);
    if (r.method == "POST" && rest.empty()) {
      if (!body.is_object() || !body.contains("requests") || !body["requests"].is_array())
        return json_reply(400, {{"type", "error"}, {"error", {{"type", "invalid_request_error"}, {"message", "requests: Field required"}}}});
      Batch b{Kind::Anthropic, fmt::format("msgbatch_{}", next_++), {}, now, switches, std::nullopt, 0, "", "", ""};
      for (const json& q : body["requests"]) b.items.push_back({q.value("custom_id", ""), path.substr(0, at) + "/messages",
                                                              q.value("params", json::object()).dump()});
      order_.push_back(b.id);
      const std::string id = b.id;
      batches_[id] = std::move(b);
      return anthropic_object(batches_[id], now, base);
    }
    if (!rest.starts_with("/")) return not_found("endpoint");
    rest.erase(0, 1);
    // "msgbatch_3/results" splits into the id "msgbatch_3" and the tail "/results"; without a
    // slash the tail is empty.
    const std::string id = rest.substr(0, rest.find('/'));
    const std::string tail = rest.substr(id.size());
    const auto it = batches_.find(id);
    if (it == batches_.end()) return not_found("message batch");
    if (r.method == "POST" && tail == "/cancel") {
      // A repeated cancel keeps the first time, as a later one could turn cancelled items into
      // finished ones. A batch that has ended stays as it is.
      if (!it->second.cancelled_at && !ended(it->second, now)) it->second.cancelled_at = now;
      return anthropic_object(it->second, now, base);
    }
    if (r.method == "GET" && tail == "/results") return anthropic_results(it->second, now);
    if (r.method == "GET" && tail.empty()) {
      if (it->second.cancelled_at) ++it->second.polls_since_cancel;
      return anthropic_object(it->second, now, base);
    }
    return not_found("endpoint");
  }

  // Gemini: batch generation.
  if (r.method == "POST" && path.ends_with(":batchGenerateContent")) {
    json requests;
    try {
      // `at` throws when a level is missing or is no object; `requests` then stays null and fails
      // the array check.
      requests = body.at("batch").at("inputConfig").at("requests").at("requests");
    } catch (const json::exception&) {
    }
    if (!requests.is_array())
      return json_reply(400, {{"error", {{"code", 400}, {"message", "batch.inputConfig is required"}, {"status", "INVALID_ARGUMENT"}}}});
    // 21 is the length of ":batchGenerateContent"; the model's path before it is reused for each
    // item's chat endpoint.
    const std::string model_path = path.substr(0, path.size() - 21);
    Batch b{Kind::Gemini, fmt::format("batches/gbatch-{}", next_++), {}, now, switches, std::nullopt, 0, "", "", ""};
    for (const json& q : requests) {
      std::string key;
      if (q.contains("metadata") && q["metadata"].is_object()) key = q["metadata"].value("key", "");
      b.items.push_back({key, model_path + ":generateContent", q.value("request", json::object()).dump()});
    }
    order_.push_back(b.id);
    const std::string id = b.id;
    batches_[id] = std::move(b);
    return gemini_operation(batches_[id], now);
  }

  // GET or cancel of a batch by its id (OpenAI batch_…, Gemini batches/gbatch-…).
  const auto slash = path.find("/batches/");
  if (slash == std::string::npos) return std::nullopt;
  std::string rest = path.substr(slash + 9);
  bool cancel = false;
  // OpenAI's cancel is a path segment, Gemini's a suffix after a colon; both are 7 characters
  // long.
  if (r.method == "POST" && rest.ends_with("/cancel")) {
    rest.resize(rest.size() - 7);
    cancel = true;
  } else if (r.method == "POST" && rest.ends_with(":cancel")) {
    rest.resize(rest.size() - 7);
    cancel = true;
  } else if (r.method != "GET") {
    return std::nullopt;
  }
  auto it = batches_.find(rest);
  // Gemini ids include "batches/", which the search above cut off: "gbatch-3" is found as
  // "batches/gbatch-3".
  if (it == batches_.end()) it = batches_.find("batches/" + rest);
  if (it == batches_.end()) return not_found("batch");
  Batch& b = it->second;
  if (cancel) {
    if (!b.cancelled_at && !ended(b, now)) b.cancelled_at = now;
    // Gemini's cancel answers with an empty object, so the client learns the new state by polling.
    if (b.kind == Kind::Gemini) return json_reply(200, json::object());
    return openai_object(b, now);
  }
  if (b.cancelled_at) ++b.polls_since_cancel;
  return b.kind == Kind::Gemini ? gemini_operation(b, now) : openai_object(b, now);
}

}  // namespace fake_provider
