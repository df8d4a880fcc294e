#pragma once
// Owners of GLib and GObject references: each is released once, by its owner, on
// whatever path the code leaves. Only the window shell and the keychain include this.
//
// A reference handed to GLib (a callback's user data, a signal's data) leaves its owner
// with release() and is taken back with adopt() where GLib hands it over again.

#include <glib-object.h>

#include <memory>

namespace platform {

// A deleter that calls `release` on the pointer it is given.
template <auto release>
struct GDeleter {
  template <class T>
  void operator()(T* p) const noexcept {
    release(p);
  }
};

using GObjectUnref = GDeleter<g_object_unref>;
// Any GObject type, interfaces (GAsyncResult, GInputStream …) included.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

using GCharPtr = std::unique_ptr<gchar, GDeleter<g_free>>;
using GStrvPtr = std::unique_ptr<gchar*, GDeleter<g_strfreev>>;
using GErrorPtr = std::unique_ptr<GError, GDeleter<g_error_free>>;
using GVariantPtr = std::unique_ptr<GVariant, GDeleter<g_variant_unref>>;
using GBytesPtr = std::unique_ptr<GBytes, GDeleter<g_bytes_unref>>;
using GHashTablePtr = std::unique_ptr<GHashTable, GDeleter<g_hash_table_unref>>;
using GMainContextPtr = std::unique_ptr<GMainContext, GDeleter<g_main_context_unref>>;
using GSourcePtr = std::unique_ptr<GSource, GDeleter<g_source_unref>>;

// A list of g_free'd strings (file names from a chooser).
struct GStringListFree {
  void operator()(GSList* list) const noexcept { g_slist_free_full(list, g_free); }
};
using GStringListPtr = std::unique_ptr<GSList, GStringListFree>;

// A new reference to an object someone else owns (a signal's argument).
template <class T>
GObjectPtr<T> ref_object(T* object) {
  return GObjectPtr<T>(static_cast<T*>(g_object_ref(static_cast<gpointer>(object))));
}

// Takes back a reference that was released into GLib.
template <class T>
GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}

// Fills an owner through a C out-parameter, as in `g_file_get_contents(…, out(error))`:
// the owner holds the result once the full expression has been evaluated.
template <class Ptr>
class OutParam {
 public:
  explicit OutParam(Ptr& owner) : owner_(owner) {}
  ~OutParam() { owner_.reset(raw_); }
  OutParam(const OutParam&) = delete;
  OutParam& operator=(const OutParam&) = delete;
  operator typename Ptr::pointer*() noexcept { return &raw_; }

 private:
  Ptr& owner_;
  typename Ptr::pointer raw_ = nullptr;
};

template <class Ptr>
OutParam<Ptr> out(Ptr& owner) {
  owner.reset();
  return OutParam<Ptr>(owner);
}

}  // namespace platform
