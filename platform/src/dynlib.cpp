/*
 * Wraps the dlopen family in a movable holder of one library handle. open resolves a path and
 * loads the file, symbol looks names up through the handle, and symbolByOrdinal uses symbol to
 * reach an exported table of entries. Lookups without a loaded library give null, and only close
 * unloads.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include "platform/paths.h"

namespace plat {

std::string moduleFolder(const void* address)
{
    Dl_info info{};
    if (::dladdr(address, &info) && info.dli_fname) {
        const std::string file = info.dli_fname;
        const auto slash = file.rfind('/');
        if (slash != std::string::npos)
            return file.substr(0, slash + 1);
    }
    return programFolder();
}

Library::~Library() = default;

Library::Library(Library&& o) noexcept : handle_(o.handle_), error_(std::move(o.error_))
{
    o.handle_ = nullptr;
}

Library& Library::operator=(Library&& o) noexcept
{
    if (this != &o) {
        // Replaces the handle without dlclose, so a library held before stays loaded.
        handle_ = o.handle_;
        error_ = std::move(o.error_);
        o.handle_ = nullptr;
    }
    return *this;
}

bool Library::open(const std::string& path)
{
    std::string file = resolvePath(path);
    // A bare file name is looked for in the program folder first, then on the
    // loader's search path.
    if (file.find('/') == std::string::npos) {
        std::string local = resolvePath(programFolder() + file);
        if (::access(local.c_str(), F_OK) == 0)
            file = local;
    }
    ::dlerror();
    void* h = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    // A failed load leaves handle_ untouched, so a library opened earlier stays usable.
    if (!h) {
        const char* e = ::dlerror();
        error_ = e ? e : "cannot load " + file;
        return false;
    }
    handle_ = h;
    error_.clear();
    return true;
}

void Library::close()
{
    if (handle_)
        ::dlclose(handle_);
    handle_ = nullptr;
}

void* Library::symbol(const char* name) const
{
    if (!handle_ || !name)
        return nullptr;
    return ::dlsym(handle_, name);
}

void* Library::symbolByOrdinal(int ordinal) const
{
    auto table = static_cast<void* const*>(symbol(PLAT_ORDINAL_TABLE));
    auto count = static_cast<const int*>(symbol(PLAT_ORDINAL_COUNT));
    if (!table || !count)
        return nullptr;
    // dlsym also searches the library's dependencies: the table must be this library's own.
    link_map* own = nullptr;
    if (::dlinfo(handle_, RTLD_DI_LINKMAP, &own) != 0 || !own)
        return nullptr;
    for (const void* p : {static_cast<const void*>(table), static_cast<const void*>(count)}) {
        Dl_info info;
        link_map* where = nullptr;
        // Each loaded object has one link_map, so equal pointers mean the address lies in this
        // very library.
        if (!::dladdr1(p, &info, reinterpret_cast<void**>(&where), RTLD_DL_LINKMAP) || where != own)
            return nullptr;
    }
    // Ordinals count from 0: with *count at 5, 0 to 4 are valid, and an empty slot gives null.
    if (ordinal < 0 || ordinal >= *count)
        return nullptr;
    return table[ordinal];
}

} // namespace plat
