/*
 * Decides each navigation of the view from its target address. Allowed addresses load in place,
 * links for the system go to the shell's open_url, and everything else is ignored.
 */
#include "gtk/navigation.hpp"

#include <webkit2/webkit2.h>

#include <string>

#include <fmt/format.h>

#include "gtk/gtk_shell.hpp"
#include "platform/page_gate.hpp"

namespace platform {
namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  // A response decision is not a navigation decision, so the cast below would not fit it. FALSE
  // leaves it to WebKit's default.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* shell = static_cast<std::shared_ptr<GtkShell>*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri ? uri : "";
  switch (decide_navigation(target)) {
    case Navigation::allow:
      // An allowed address that asks for a new window fails this test and falls through to the
      // ignore below.
      if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        webkit_policy_decision_use(decision);
        return TRUE;
      }
      break;
    case Navigation::hand_to_system:
      (*shell)->open_url(target, [target](std::expected<void, std::string> opened) {
        if (!opened) fmt::print(stderr, "[opener] could not open {}: {}\n", target, opened.error());
      });
      break;
    case Navigation::refuse: break;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

void guard_navigation(WebKitWebView* view, std::shared_ptr<GtkShell> shell) {
  // The handler owns a heap copy of the shared pointer, which keeps the shell alive until the
  // closure is destroyed.
  g_signal_connect_data(view, "decide-policy", G_CALLBACK(on_decide_policy),
                        new std::shared_ptr<GtkShell>(std::move(shell)),
                        [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<GtkShell>*>(p); },
                        G_CONNECT_DEFAULT);
}

}  // namespace platform
