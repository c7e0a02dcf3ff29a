#pragma once
// Ownership of GLib's objects here: a reference is held by an owner that gives it back when it
// goes, and what a C API keeps for a callback is handed to it as a unique_ptr, freed in its notify.

#include <glib-object.h>

#include <memory>

namespace qb::platform {

template <auto Release>
struct ReleaseWith {
  template <typename T>
  void operator()(T* held) const {
    Release(held);
  }
};

// One reference (or one allocation), given back by `Release` when the owner goes.
template <typename T, auto Release>
using Owned = std::unique_ptr<T, ReleaseWith<Release>>;

template <typename T>
using GRef = Owned<T, g_object_unref>;
using VariantRef = Owned<GVariant, g_variant_unref>;
using BytesRef = Owned<GBytes, g_bytes_unref>;

// Takes over a reference the caller was given: a new object, or what a call returned in full.
template <typename T>
GRef<T> adopt(T* object) {
  return GRef<T>(object);
}
// A reference of its own to an object someone else holds.
template <typename T>
GRef<T> add_ref(T* object) {
  return GRef<T>(static_cast<T*>(g_object_ref(object)));
}

// What a C API that frees its data through a GDestroyNotify is given: `data` is the object, and
// `notify` frees it as its unique_ptr would have.
struct Handed {
  gpointer data;
  GDestroyNotify notify;
};

template <typename T>
std::unique_ptr<T> take_back(gpointer data) {
  return std::unique_ptr<T>(static_cast<T*>(data));
}

template <typename T>
Handed hand_over(std::unique_ptr<T> owned) {
  return {owned.release(), [](gpointer data) { take_back<T>(data); }};
}

}  // namespace qb::platform
