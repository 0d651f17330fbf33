// Dynamic libraries: load by path, look up by name, and look up by ordinal
// through the ordinal table that a library with fixed ordinals exports:
//   extern "C" void* const OrdinalTable[];   entry addresses by ordinal, null for empty slots
//   extern "C" const int OrdinalCount;       number of slots
#pragma once

#include <string>

#define PLAT_ORDINAL_TABLE "OrdinalTable"
#define PLAT_ORDINAL_COUNT "OrdinalCount"

namespace plat {

class Library {
public:
    Library() = default;
    explicit Library(const std::string& path) { open(path); }
    ~Library();  // does not unload: the system never unloads its libraries explicitly
    Library(Library&& o) noexcept;
    Library& operator=(Library&& o) noexcept;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Loads the file (system paths are resolved; a bare file name is looked for
    // in the program folder first); false with error() set on failure.
    bool open(const std::string& path);
    // Unloads explicitly.
    void close();
    bool isOpen() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }

    void* symbol(const char* name) const;
    void* symbolByOrdinal(int ordinal) const;

    template <typename F> F get(const char* name) const {
        return reinterpret_cast<F>(symbol(name));
    }

private:
    void* handle_ = nullptr;
    std::string error_;
};

// Folder, with a trailing "/", of the loaded library or program that holds
// `address` (pass the address of one of its own functions); the program
// folder when it cannot be told.
std::string moduleFolder(const void* address);

} // namespace plat
