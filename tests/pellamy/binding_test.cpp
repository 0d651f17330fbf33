// The transport client's driver binding refuses "Pellamy.dll" in the driver
// slot: two of the entry points it binds are not there.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "client_refusal.h"

namespace fs = std::filesystem;

TEST(PellamyBinding, TransportClientRejectsPellamy)
{
    const fs::path folder = fs::path(PELLAMY_TEST_OUT) / ("binding-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy_file(fs::path(PELLAMY_TEST_BIN) / "Pellamy.dll", folder / "Brindle.dll");

    expectClientRefusesDriver(folder.string() + "/");
}
