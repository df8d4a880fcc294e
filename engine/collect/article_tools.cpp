/*
 * Runs one function of the embedded script bundle on a text and returns its result as a string.
 * extract_article and render_markdown both go through call(), which builds a new JavaScriptCore
 * context, loads the bundle and releases the context at the end, so no script state passes from
 * one call to the next. What the script throws becomes the error text. The article function
 * answers with JSON, which is unpacked here, while the Markdown result is handed on as it is.
 */
#include "engine/collect/article_tools.hpp"

#include <JavaScriptCore/JavaScript.h>

#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

// The bundle, linked in whole (see CMakeLists.txt).
extern "C" const char tarno_article_tools_js[];
// Marks the end of the bundle: its length is the distance between the two symbols, so no closing
// NUL is needed.
extern "C" const char tarno_article_tools_js_end[];

namespace engine::collect {

namespace {

// JavaScriptCore functions with Create or Copy in their name hand over a reference that the caller
// must release.
struct StringDeleter {
  void operator()(OpaqueJSString* s) const { JSStringRelease(s); }
};
using JsString = std::unique_ptr<OpaqueJSString, StringDeleter>;
// Values made in a context belong to it, so call() turns results and exceptions into std::string
// before this runs.
struct ContextDeleter {
  void operator()(OpaqueJSContext* c) const { JSGlobalContextRelease(c); }
};
using JsContext = std::unique_ptr<OpaqueJSContext, ContextDeleter>;

JsString js_string(std::string_view text) {
  // JSStringCreateWithUTF8CString stops at the first NUL: none may reach it.
  std::string copy(text);
  for (char& c : copy)
    if (c == '\0') c = ' ';
  return JsString(JSStringCreateWithUTF8CString(copy.c_str()));
}

// The count written includes the closing NUL, hence the minus one: "né" writes 4 bytes and 3 are
// returned.
std::string to_utf8(JSStringRef s) {
  std::vector<char> buffer(JSStringGetMaximumUTF8CStringSize(s));
  const std::size_t written = JSStringGetUTF8CString(s, buffer.data(), buffer.size());
  return std::string(buffer.data(), written > 0 ? written - 1 : 0);
}

// Gives an empty string when the conversion itself throws, since JSValueToStringCopy then returns
// null.
std::string value_text(JSContextRef ctx, JSValueRef value) {
  JsString s(JSValueToStringCopy(ctx, value, nullptr));
  return s ? to_utf8(s.get()) : std::string();
}

// A fresh context with the bundle loaded, then `function(argument)` as a string.
std::expected<std::string, std::string> call(const char* function, std::string_view argument) {
  JsContext ctx(JSGlobalContextCreate(nullptr));
  if (!ctx) return std::unexpected(std::string("the script engine did not start"));
  JSValueRef exception = nullptr;
  const std::string_view bundle(tarno_article_tools_js,
                                static_cast<std::size_t>(tarno_article_tools_js_end - tarno_article_tools_js));
  JSEvaluateScript(ctx.get(), js_string(bundle).get(), nullptr, nullptr, 1, &exception);
  if (exception) return std::unexpected("the article tools did not load: " + value_text(ctx.get(), exception));
  JSObjectRef global = JSContextGetGlobalObject(ctx.get());
  JSValueRef entry = JSObjectGetProperty(ctx.get(), global, js_string(function).get(), nullptr);
  // A missing function reads as undefined, which cannot become an object and gives null here, so
  // the next test covers it.
  JSObjectRef callable = JSValueToObject(ctx.get(), entry, nullptr);
  if (!callable || !JSObjectIsFunction(ctx.get(), callable))
    return std::unexpected(std::string("the article tools lack ") + function);
  JSValueRef args[] = {JSValueMakeString(ctx.get(), js_string(argument).get())};
  JSValueRef result = JSObjectCallAsFunction(ctx.get(), callable, nullptr, 1, args, &exception);
  if (exception) return std::unexpected(value_text(ctx.get(), exception));
  return value_text(ctx.get(), result);
}

}  // namespace

std::expected<std::optional<Extracted>, std::string> extract_article(std::string_view page_html) {
  auto text = call("tarnoExtractArticle", page_html);
  if (!text) return std::unexpected(text.error());
  const auto parsed = nlohmann::json::parse(*text, nullptr, false);
  // Tells two outcomes apart: an error means that the script failed, an empty optional that it ran
  // but returned no object, such as null.
  if (!parsed.is_object()) return std::optional<Extracted>();
  // A field that is missing or not a string, such as "author": null, becomes an empty string.
  const auto field = [&](const char* key) {
    const auto it = parsed.find(key);
    return it != parsed.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  return std::optional<Extracted>(Extracted{field("title"), field("author"), field("language"), field("html")});
}

std::expected<std::string, std::string> render_markdown(std::string_view markdown) {
  return call("tarnoRenderMarkdown", markdown);
}

}  // namespace engine::collect
