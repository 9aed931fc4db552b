#include "exports.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace cli {

namespace {

// The library is found through an address inside it: the open filter text is its own static
// data, so this names the module the program really loaded, whatever its file name or path.
#ifdef _WIN32
using module_handle = HMODULE;

module_handle library_module()
{
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       GetDIBOpenFilter(), &module);
    return module;
}

void *symbol(module_handle module, const char *name)
{
    return module ? reinterpret_cast<void *>(GetProcAddress(module, name)) : nullptr;
}
#else
using module_handle = void *;

module_handle library_module()
{
    Dl_info info{};
    if (!dladdr(GetDIBOpenFilter(), &info) || !info.dli_fname)
        return nullptr;
    // RTLD_NOLOAD: only a handle to the copy already mapped, never a second load.
    return dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
}

void *symbol(module_handle module, const char *name)
{
    return module ? dlsym(module, name) : nullptr;
}
#endif

template <typename Fn> void find(module_handle module, Fn &slot, const char *name)
{
    slot = reinterpret_cast<Fn>(symbol(module, name));
}

optional_exports look_up()
{
    optional_exports found;
    module_handle module = library_module();
    find(module, found.line, "line");
    find(module, found.rechteck, "rechteck");
    find(module, found.recht_filled, "recht_filled");
    find(module, found.ellipse, "ellipse");
    find(module, found.FilledEllipse, "FilledEllipse");
    find(module, found.filldib, "filldib");
    find(module, found.DIBHalftoneDIB, "DIBHalftoneDIB");
    find(module, found.DIBHalftoneDIBXY, "DIBHalftoneDIBXY");
    find(module, found.SetJPEGQual, "SetJPEGQual");
    // The handle stays open for the life of the process, like the library itself.
    return found;
}

} // namespace

const optional_exports &library()
{
    static const optional_exports found = look_up();
    return found;
}

} // namespace cli
