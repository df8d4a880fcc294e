/*
 * Runs one blocking libcurl transfer per call and turns the outcome into an HttpResponse or a
 * TransportError. Both entry points share one routine and differ in whether they give it a line
 * splitter. While the transfer runs, curl calls back into this code: header lines go into the
 * response, body bytes into a sink that chooses whole or line-by-line delivery at the first chunk,
 * and a progress callback polls the stop token. Afterwards the size bound is checked before curl's
 * own result. An HTTP error status still counts as a response, not as a transport failure.
 */
#include "engine/providers/http.hpp"

#include <algorithm>
#include <memory>

#include "common/curl_easy.hpp"
#include "common/endpoint_url.hpp"
#include "engine/stop_token.hpp"

namespace engine::providers {

namespace {

// libcurl passes one complete header line per call, so nothing is pieced together here.
// "Retry-After: 5\r\n" is stored as "retry-after" and "5"; repeated names stay separate entries in
// order of arrival.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* headers = static_cast<Headers*>(user);
  std::string_view line(data, size * count);
  // A new status line (after a redirect or a 100 Continue) starts a fresh header block.
  if (line.starts_with("HTTP/")) headers->clear();
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
    headers->emplace_back(std::move(name), std::string(value));
  }
  // Skipped lines are reported as consumed too, since a different count makes curl abort the
  // transfer.
  return size * count;
}

struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};
using Mime = std::unique_ptr<curl_mime, MimeDeleter>;

// The form as libcurl's own MIME structure, tied to the handle; null when out of memory.
Mime mime_form(CURL* c, const MimeForm& form) {
  Mime mime(curl_mime_init(c));
  if (!mime) return nullptr;
  for (const MimePart& p : form) {
    curl_mimepart* part = curl_mime_addpart(mime.get());
    // The data goes in with an explicit size, so file bytes that contain zeros pass whole. On an
    // early return the unique_ptr frees the parts added so far.
    if (!part || curl_mime_name(part, p.name.c_str()) != CURLE_OK ||
        curl_mime_data(part, p.data.data(), p.data.size()) != CURLE_OK)
      return nullptr;
    if (!p.filename.empty() && curl_mime_filename(part, p.filename.c_str()) != CURLE_OK) return nullptr;
    if (!p.content_type.empty() && curl_mime_type(part, p.content_type.c_str()) != CURLE_OK) return nullptr;
  }
  return mime;
}

// A non-zero return ends the transfer with CURLE_ABORTED_BY_CALLBACK, which classify() reports as
// Cancelled. Curl calls this about once a second even when no data moves, so a stop also ends a
// silent wait.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const StopToken*>(user)->stop_requested() ? 1 : 0;
}

// Where the body goes: kept whole, or for a successful answer read line by line.
struct Sink {
  CURL* curl = nullptr;
  util::curl::BoundedBody whole{kMaxAnswerBytes, {}, false};
  util::curl::LineSplitter* lines = nullptr;
  bool streaming = false;
  bool decided = false;

  // `lines` is null for send(), so it may be read only once streaming has been chosen.
  bool over() const { return whole.over || (streaming && lines->over()); }
};

// The first call decides for the rest of the transfer. Under send_lines() a 200 goes to the
// splitter, while a 429 is kept whole so that its error text reaches the caller in the response
// body. Returning 0 for a chunk the splitter refuses makes curl stop with a write error.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  if (!sink->decided) {
    // The status line has been read by the time the body arrives.
    long status = 0;
    curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
    sink->streaming = sink->lines && status >= 200 && status < 300;
    sink->decided = true;
  }
  if (!sink->streaming) return util::curl::append_bounded(data, size, count, &sink->whole);
  return sink->lines->feed(std::string_view(data, size * count)) ? size * count : 0;
}

// Running out of time while connecting also arrives as CURLE_OPERATION_TIMEDOUT, so it counts as
// Timeout and not as Connection. Codes not listed, a failed certificate check among them, become
// Other.
TransportFailure classify(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return TransportFailure::Timeout;
    case CURLE_ABORTED_BY_CALLBACK: return TransportFailure::Cancelled;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PARTIAL_FILE: return TransportFailure::Connection;
    default: return TransportFailure::Other;
  }
}

}  // namespace

// Compares exactly, so the name must be passed in lower case, as on_header stores it. The first of
// several equal headers wins. The view points into this response and must not outlive it.
std::optional<std::string_view> HttpResponse::header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_name) return value;
  }
  return std::nullopt;
}

namespace {

// Curl keeps only pointers to the header lists, the form, the body, the error buffer and the sink,
// so all of them must live until curl_easy_perform returns.
std::expected<HttpResponse, TransportError> transfer(const HttpRequest& request, util::curl::LineSplitter* lines,
                                                      const StopToken& stop) {
  util::curl::Easy curl = util::curl::new_easy();
  if (!curl) return std::unexpected(TransportError{TransportFailure::Other, "cannot create an HTTP handle"});
  util::curl::HeaderList list;
  for (const auto& [name, value] : request.headers) {
    if (!util::curl::append_header(list, name + ": " + value))
      return std::unexpected(TransportError{TransportFailure::Other, "out of memory"});
  }

  // Without this curl asks for "100 Continue" before a body over 1 KiB and waits up to a
  // second for it: a round trip, or a whole second, added to every translation request.
  util::curl::append_header(list, "Expect:");

  HttpResponse response;
  char errbuf[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  util::curl::HeaderList pinned;
  if (request.pin && !util::endpoint::apply_pin(c, *request.pin, pinned))
    return std::unexpected(TransportError{TransportFailure::Other, "out of memory"});
  Mime mime;
  if (!request.form.empty()) {
    mime = mime_form(c, request.form);
    if (!mime) return std::unexpected(TransportError{TransportFailure::Other, "out of memory"});
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
  } else if (!request.body.empty()) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  // Keeps curl from using SIGALRM for timeouts, which is unsafe in a process with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keys travel in headers; a redirect could hand them to another host.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Limits the whole transfer, a streamed answer included, not the gap between chunks. Curl reads
  // 0 as no limit.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(request.timeout).count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  Sink sink;
  sink.curl = c;
  sink.lines = lines;
  // Ends at once an answer kept whole that says its size; a compressed one is counted as it
  // inflates.
  if (!lines) curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBytes));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &response.headers);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &stop);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "tarno-sidecar");

  const CURLcode code = curl_easy_perform(c);
  // Has to come before the general check: a chunk refused by on_body shows up as a mere write
  // error, which classify() would call Other.
  if (sink.over() || code == CURLE_FILESIZE_EXCEEDED)
    return std::unexpected(TransportError{TransportFailure::TooLarge, "the answer is larger than the engine reads"});
  if (code != CURLE_OK) {
    // The buffer starts zeroed, so an empty first byte means curl left no detail and its generic
    // text for the code is used.
    std::string text = errbuf[0] ? errbuf : curl_easy_strerror(code);
    return std::unexpected(TransportError{classify(code), std::move(text)});
  }
  // Lines already handed on stay delivered when the call then fails, so a caller must be ready for
  // a partial answer followed by an error.
  if (sink.streaming && !lines->finish())
    return std::unexpected(TransportError{TransportFailure::TooLarge, "the answer is larger than the engine reads"});
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(sink.whole.text);
  return response;
}

}  // namespace

std::expected<HttpResponse, TransportError> send(const HttpRequest& request, const StopToken& stop) {
  return transfer(request, nullptr, stop);
}

std::expected<HttpResponse, TransportError> send_lines(const HttpRequest& request, const LineHandler& on_line,
                                                       const StopToken& stop) {
  util::curl::LineSplitter lines(kMaxAnswerBytes, on_line);
  return transfer(request, &lines, stop);
}

}  // namespace engine::providers
