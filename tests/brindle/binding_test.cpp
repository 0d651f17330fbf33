// The transport client's driver binding refuses the VAT build in the driver
// slot: two of the entry points it binds are not there.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "client_refusal.h"

namespace fs = std::filesystem;

TEST(BrindleBinding, TransportClientRejectsBrindle)
{
    const fs::path folder = fs::path(BRINDLE_TEST_OUT) / ("binding-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    // The VAT program folder with its driver in the slot.
    for (const auto& e : fs::directory_iterator(BRINDLE_TEST_VAT))
        fs::create_symlink(e.path(), folder / e.path().filename());

    expectClientRefusesDriver(folder.string() + "/");
}
