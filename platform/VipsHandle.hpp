#pragma once
// Owned libvips (GObject) references: the reference is dropped when the
// handle goes, on every return path.
//
//   VipsImage* out = nullptr;
//   if (vips_autorot(in.get(), &out, nullptr) == 0) image = platform::VipsHandle<VipsImage>(out);
#include <memory>

#include <glib-object.h>

namespace platform {

struct GObjectUnref {
    void operator()(void* object) const {
        if (object) g_object_unref(object);
    }
};

template <class T>
using VipsHandle = std::unique_ptr<T, GObjectUnref>;

}  // namespace platform
