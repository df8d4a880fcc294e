#pragma once
// A command call as the page's transport hands it on: the window backends know the
// caller and the transport, the application knows the commands, and each sees only this.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// What the transport knows about the caller.
struct CallSource {
  std::string_view window;  // label of the calling window; empty when not one of ours
  bool app_page = false;    // the page is the app's own, on the app's origin
};

struct PageCall {
  std::string name;        // as sent, undecoded beyond the transport's own escaping
  std::string body;        // the JSON text of the argument object
  std::uint64_t page = 0;  // the page generation the call came from (for its channels)
  CallSource source;
  // Called exactly once, from any thread: the HTTP status, and the JSON of the value
  // with 200 or the error text with any other.
  std::function<void(int status, std::string text)> respond;
};

// Where the transport sends each call; it answers through the call's `respond`.
using PageRoute = std::function<void(PageCall call)>;

}  // namespace platform
