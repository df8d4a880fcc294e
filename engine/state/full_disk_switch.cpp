/*
 * Registers a SQLite file layer that passes its calls to the default one but refuses writes while
 * a given file exists. Each file SQLite opens gets a SwitchFile, whose method table leads to the
 * functions here, and these call the same method of the real file behind it. The layer applies
 * only to connections opened after it is registered, so the install has to come before the first
 * of them. Its shared state is set once during the install and only read afterwards.
 */
#include "engine/state/full_disk_switch.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace engine::state {

namespace {

// A file of the layer below, placed right after ours in the memory SQLite gives us.
struct SwitchFile {
  // Has to be the first member: SQLite sees only a sqlite3_file pointer, and the casts here turn
  // it back into a SwitchFile.
  sqlite3_file base;
  sqlite3_file* real;
};

// x_open depends on this pointer, so it is set before the layer is registered.
sqlite3_vfs* below = nullptr;
sqlite3_vfs layer{};
std::string switch_file;

// The file is looked for anew at each write, so creating or deleting it takes effect from the next
// write on.
bool disk_full() { return ::access(switch_file.c_str(), F_OK) == 0; }

sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<SwitchFile*>(f)->real; }

int x_close(sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); }
int x_read(sqlite3_file* f, void* buf, int n, sqlite3_int64 at) { return real(f)->pMethods->xRead(real(f), buf, n, at); }
int x_write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 at) {
  // Refused before the real file is touched, so no part of the data is written. Truncates, syncs
  // and shared-memory calls are still passed on while the switch is on.
  if (disk_full()) return SQLITE_FULL;
  return real(f)->pMethods->xWrite(real(f), buf, n, at);
}
int x_truncate(sqlite3_file* f, sqlite3_int64 size) { return real(f)->pMethods->xTruncate(real(f), size); }
int x_sync(sqlite3_file* f, int flags) { return real(f)->pMethods->xSync(real(f), flags); }
int x_file_size(sqlite3_file* f, sqlite3_int64* size) { return real(f)->pMethods->xFileSize(real(f), size); }
int x_lock(sqlite3_file* f, int level) { return real(f)->pMethods->xLock(real(f), level); }
int x_unlock(sqlite3_file* f, int level) { return real(f)->pMethods->xUnlock(real(f), level); }
int x_check_reserved(sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); }
int x_file_control(sqlite3_file* f, int op, void* arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); }
int x_sector_size(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
int x_device(sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }
int x_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return real(f)->pMethods->xShmMap(real(f), page, size, extend, out);
}
int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}
void x_shm_barrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
int x_shm_unmap(sqlite3_file* f, int remove) { return real(f)->pMethods->xShmUnmap(real(f), remove); }
int x_fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
  return real(f)->pMethods->xFetch(real(f), at, n, out);
}
int x_unfetch(sqlite3_file* f, sqlite3_int64 at, void* p) { return real(f)->pMethods->xUnfetch(real(f), at, p); }

// The version of the file below: SQLite must not call what it lacks.
constexpr sqlite3_io_methods methods_of(int version) {
  // The values follow the field order of sqlite3_io_methods, so a function put in the wrong place
  // would be called for another operation.
  return {version,     x_close,    x_read,         x_write,       x_truncate,    x_sync,
          x_file_size, x_lock,     x_unlock,       x_check_reserved, x_file_control, x_sector_size,
          x_device,    x_shm_map,  x_shm_lock,     x_shm_barrier, x_shm_unmap,   x_fetch,
          x_unfetch};
}
// SQLite keeps a pointer to the table for as long as a file is open, so the tables have static
// lifetime.
const sqlite3_io_methods methods_v1 = methods_of(1), methods_v2 = methods_of(2), methods_v3 = methods_of(3);

int x_open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out_flags) {
  auto* file = reinterpret_cast<SwitchFile*>(f);
  // The memory behind f is szOsFile bytes, set at install to hold a SwitchFile and then the real
  // file; file + 1 is the first byte after our part.
  file->real = reinterpret_cast<sqlite3_file*>(file + 1);
  const int rc = below->xOpen(below, name, file->real, flags, out_flags);
  // SQLite closes through our methods only when the open set any.
  const sqlite3_io_methods* below_methods = file->real->pMethods;
  if (!below_methods) file->base.pMethods = nullptr;
  else if (below_methods->iVersion >= 3) file->base.pMethods = &methods_v3;
  else file->base.pMethods = below_methods->iVersion == 2 ? &methods_v2 : &methods_v1;
  return rc;
}

}  // namespace

void install_full_disk_switch() {
  // call_once also makes a second thread wait until the first has finished the install.
  static std::once_flag once;
  std::call_once(once, [] {
    const char* path = std::getenv(kFullDiskSwitchEnv);
    // An unset or empty variable leaves SQLite's default layer as it was.
    if (!path || !*path) return;
    below = sqlite3_vfs_find(nullptr);
    // The struct is copied whole below, so it must have the fields of version 3.
    if (!below || below->iVersion < 3) return;
    switch_file = path;
    // The copy keeps the functions and the app data of the layer below, so deletes, path lookups
    // and the like go straight there; only opening is replaced.
    layer = *below;
    // SQLite allocates this much for each file: ours plus what the layer below asks for.
    layer.szOsFile = static_cast<int>(sizeof(SwitchFile)) + below->szOsFile;
    layer.zName = "tarno-full-disk-switch";
    layer.xOpen = x_open;
    layer.pNext = nullptr;
    // The 1 makes it the default, so connections that name no layer get it.
    sqlite3_vfs_register(&layer, 1);
  });
}

}  // namespace engine::state
