/*
 * Turns GTK's drag signals on a web view into "drag-drop" events sent through the shell. Motion
 * reports "enter" and then "over", a leave is held back for one turn of the loop, and a drop first
 * asks for the URI list, so its event goes out when that data arrives. The four handlers share one
 * heap-allocated DropState, which lives exactly as long as the view.
 */
#include "gtk/drag_drop.hpp"

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gtk/gtk_shell.hpp"
#include "platform/dropped_paths.hpp"
#include "platform/gobject_ptr.hpp"

namespace platform {
namespace {

constexpr const char* kUriList = "text/uri-list";

struct DropState {
  std::shared_ptr<GtkShell> shell;
  bool inside = false;     // between enter and leave/drop
  bool dropping = false;   // we asked for the dropped data
  guint pending_leave = 0; // GTK sends leave just before a drop; held back a turn
  int x = 0, y = 0;
};

bool offers_files(GdkDragContext* context) {
  const GdkAtom uri_list = gdk_atom_intern_static_string(kUriList);
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  return false;
}

// Positions come from the state, so handlers must store x and y first. Invalid UTF-8 is replaced
// in the dump, where the default would throw.
void send(DropState& state, const char* type, const DroppedPaths& dropped = {}) {
  nlohmann::ordered_json event{
      {"type", type}, {"paths", dropped.paths}, {"position", {{"x", state.x}, {"y", state.y}}}};
  if (!dropped.refused_names.empty()) event["refusedNames"] = dropped.refused_names;
  state.shell->emit(kDragDropEvent, event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// The id is tested because 0 names no source, and cleared so that a finished or removed source is
// not removed twice.
void cancel_pending_leave(DropState& state) {
  if (state.pending_leave) g_source_remove(state.pending_leave);
  state.pending_leave = 0;
}

// FALSE leaves drags without a URI list to the view's own handling. For a file drag, motion at
// 10,20 and then 12,20 gives "enter" and then "over".
gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  if (!offers_files(context)) return FALSE;
  auto& state = *static_cast<DropState*>(data);
  // A motion that follows a leave within the same turn cancels it. Since inside is still true, the
  // page gets "over" and no second "enter".
  cancel_pending_leave(state);
  state.x = x;
  state.y = y;
  send(state, state.inside ? "over" : "enter");
  state.inside = true;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_leave(GtkWidget*, GdkDragContext* context, guint, gpointer data) {
  auto& state = *static_cast<DropState*>(data);
  // A leave counts only after an "enter", so the page gets the two in pairs.
  if (!state.inside || !offers_files(context)) return;
  cancel_pending_leave(state);
  state.pending_leave = g_idle_add(
      [](gpointer d) -> gboolean {
        auto& s = *static_cast<DropState*>(d);
        s.pending_leave = 0;
        s.inside = false;
        send(s, "leave");
        return G_SOURCE_REMOVE;
      },
      &state);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  if (!offers_files(context)) return FALSE;
  auto& state = *static_cast<DropState*>(data);
  cancel_pending_leave(state);
  state.x = x;
  state.y = y;
  // Marks the coming data as ours; on_drag_data_received ignores data that arrives without this
  // flag.
  state.dropping = true;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriList), time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                           guint, guint time, gpointer data) {
  auto& state = *static_cast<DropState*>(data);
  if (!state.dropping) return;  // WebKit's own drags
  state.dropping = false;
  state.inside = false;
  std::vector<std::string> uris;
  if (const GStrvPtr list{gtk_selection_data_get_uris(selection)}) {
    for (gchar** uri = list.get(); *uri; ++uri) uris.emplace_back(*uri);
  }
  const DroppedPaths dropped = dropped_paths(uris);
  // Success means at least one usable path. The FALSE tells the source not to delete its data, as
  // this is a copy.
  gtk_drag_finish(context, !dropped.paths.empty(), FALSE, time);
  // Keeps later handlers of this signal from acting on the same data.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  send(state, "drop", dropped);
}

}  // namespace

void forward_file_drops(WebKitWebView* view, std::shared_ptr<GtkShell> shell) {
  auto* state = new DropState{std::move(shell)};
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), state);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), state);
  g_object_weak_ref(
      G_OBJECT(view),
      [](gpointer d, GObject*) {
        auto* s = static_cast<DropState*>(d);
        // The idle source holds a bare pointer to the state, so it must be removed before the
        // delete.
        cancel_pending_leave(*s);
        delete s;
      },
      state);
}

}  // namespace platform
