#pragma once
// Work that must happen on the GTK main thread, asked for from any thread.

#include <functional>

namespace platform {

// Runs `task` on the main loop: at once when called on the main thread while it
// runs the loop, otherwise from an idle source, in the order asked for.
void run_on_main(std::move_only_function<void()> task);

}  // namespace platform
