#pragma once
// A full disk a test can turn on and off under a running engine: with TARNO_TEST_DISK_FULL
// naming a file, every write SQLite makes in this process fails while that file exists,
// as a write to a full disk does (SQLITE_FULL), so the failure takes SQLite's own paths
// (rolled back statements, a WAL left as it was). Without the variable nothing changes.

namespace engine::state {

inline constexpr const char* kFullDiskSwitchEnv = "TARNO_TEST_DISK_FULL";

// Installs the switch as the default file layer once; later calls do nothing.
void install_full_disk_switch();

}  // namespace engine::state
