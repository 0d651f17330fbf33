// The registry as a text file in the regedit export format
// ("Windows Registry Editor Version 5.00", [HKEY_...\Key], "Name"="text",
// "Name"=dword:0000000a). Key and value names compare without regard to case.
// Writes are atomic (temporary file, then rename).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

namespace plat {

struct RegistryError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Registry {
public:
    using Value = std::variant<std::string, uint32_t>;

    // $TARVIK_REGISTRY, else ${XDG_CONFIG_HOME:-~/.config}/tarvik/registry.reg.
    static std::string defaultPath();

    // Reads the file (a missing file is an empty registry). Throws
    // RegistryError naming the file and line for malformed content.
    explicit Registry(std::string path = defaultPath());

    const std::string& path() const { return path_; }

    // Full key names start with the hive: "HKEY_LOCAL_MACHINE\SOFTWARE\TELM_c_P".
    bool hasKey(const std::string& key) const;
    std::optional<std::string> readString(const std::string& key, const std::string& name) const;
    std::optional<uint32_t> readDword(const std::string& key, const std::string& name) const;

    // Changes in memory; save() writes them.
    void createKey(const std::string& key);
    void writeString(const std::string& key, const std::string& name, const std::string& value);
    void writeDword(const std::string& key, const std::string& name, uint32_t value);
    void save() const;  // throws RegistryError when the file cannot be written

private:
    struct Key {
        std::string name;                         // as written
        std::map<std::string, std::pair<std::string, Value>> values;  // lower-case name -> (name, value)
    };
    std::string path_;
    std::map<std::string, Key> keys_;  // lower-case key -> key
};

} // namespace plat
