// Linked into every test of a sanitizer build. Mesa's GL and Vulkan drivers keep allocations in
// their own globals and are unloaded when the window or instance goes away; LeakSanitizer then
// sees those blocks with no root and a stack in an unknown module, which no suppression can name.
// Kept loaded, the blocks stay reachable and any stack through a driver still resolves to its
// library. Every other library, ours included, is closed as usual.
#include <dlfcn.h>
#include <link.h>

#include <cstring>

namespace {

bool is_mesa_driver(const char* path) {
    static const char* const kDrivers[] = {"/dri/", "/libGLX_mesa.so", "/libvulkan_", "/libVkLayer_MESA_"};
    for (const char* d : kDrivers)
        if (std::strstr(path, d)) return true;
    return false;
}

}  // namespace

extern "C" int dlclose(void* handle) {
    using Close = int (*)(void*);
    static const Close next = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "dlclose"));
    link_map* map = nullptr;
    if (handle && dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name &&
        is_mesa_driver(map->l_name))
        return 0;
    return next(handle);
}
