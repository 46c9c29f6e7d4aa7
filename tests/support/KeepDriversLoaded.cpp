// Sanitizer builds only. The GL driver stack unloads itself when the last context goes, and a
// leak report about an unloaded library cannot name it, so no suppression can match. Pinning the
// libraries keeps their one-time allocations attributable (see tests/lsan.supp).

#include <dlfcn.h>

#include <initializer_list>

namespace {

struct KeepDriversLoaded {
    KeepDriversLoaded()
    {
        for (const char* name : {"libEGL.so.1", "libEGL_mesa.so.0", "libGLX_mesa.so.0", "libGL.so.1",
                                 "libgallium_dri.so", "swrast_dri.so", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
            if (void* handle = dlopen(name, RTLD_NOW | RTLD_NODELETE | RTLD_GLOBAL))
                (void)handle;  // kept on purpose: never closed
    }
} s_keepDriversLoaded;

}  // namespace
