// Shared fixture pieces for the authentication tests: a temporary program
// folder and registry, a recording message sink and a recording AuthView.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "authview.h"
#include "platform/message.h"
#include "platform/registry.h"
#include "serverkey.h"
#include "simulator.h"

namespace authtest {

// Reads in binary so that CR LF and GBK bytes arrive unchanged. A file that cannot be opened gives
// an empty string.
inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Stands in for the window: replica hands out a copy of fields, which a test may fill beforehand,
// and the two display calls are recorded in the order they arrive.
class RecordingView : public tarvik::AuthView {
public:
    tarvik::ReplicaFields fields;
    // One (passed, notPassed) pair per showStamps call.
    std::vector<std::pair<bool, bool>> stamps;
    std::vector<std::string> entries;
    tarvik::ReplicaFields replica() override { return fields; }
    void showStamps(bool passed, bool notPassed) override { stamps.emplace_back(passed, notPassed); }
    void addListEntry(const std::string& word) override { entries.push_back(word); }
};

// A known invoice as the window holds it.
inline tarvik::ReplicaFields knownInvoice() {
    using tarvik::Field;
    // The query literal of the exchange tests is built from these values, so both have to change
    // together. The year is held with two digits, and month and day without a leading zero.
    tarvik::ReplicaFields r;
    r[Field::DMEdt] = "144001234567";
    r[Field::HMEdt] = "00123456";
    r[Field::BHEdt] = "889912345678";
    r[Field::kprqy] = "07";
    r[Field::kprqm] = "3";
    r[Field::kprqd] = "5";
    r[Field::MwEdt1] = "0123456789abcdef0123456789abcdef1a2b";
    r[Field::MwEdt2] = "fedcba9876543210fedcba98765432103c4d";
    r[Field::MwEdt3] = "00112233445566778899aabbccddeeff5e6f";
    r[Field::MwEdt4] = "ffeeddccbbaa998877665544332211007a8b";
    r[Field::MwEdt5] = "";
    r[Field::BIDEdt] = "440301123456789";
    r[Field::SIDEdt] = "110108987654321";
    r[Field::CYREdt] = "320102555555555";
    r[Field::SWJGEdt] = "14401000000";
    r[Field::YFEdt] = "1200.00";
    r[Field::dkdmEdt] = "";
    r[Field::TaxEdt] = "36.00";
    r[Field::FpKindEdt] = "01";
    return r;
}

// Temporary program folder, registry file and drives root; a recording
// message sink; an installed service key.
class AuthEnv : public ::testing::Test {
protected:
    std::filesystem::path dir;
    std::filesystem::path programFolder;
    std::string registryPath;
    // Boxes in the order they were raised; tests clear it between steps.
    std::vector<plat::Message> messages;
    authsim::ServiceKey key;

    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Suite, test name and process id make the folder unique, so tests running side by side do
        // not share files.
        dir = std::filesystem::temp_directory_path() /
              ("tarvik-auth-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" +
               std::to_string(::getpid()));
        // Clears what an earlier run with the same process id may have left.
        std::filesystem::remove_all(dir);
        programFolder = dir / "prog";
        std::filesystem::create_directories(programFolder);
        registryPath = (dir / "registry.reg").string();
        ::setenv("TARVIK_REGISTRY", registryPath.c_str(), 1);
        ::setenv("TARVIK_DRIVES", (dir / "drives").c_str(), 1);
        // Answers each box with OK at once, so that no test waits for a user. The lambda holds
        // this, which is why TearDown has to remove it.
        plat::setMessageSink([this](const plat::Message& m) {
            messages.push_back(m);
            return static_cast<int>(plat::kIdOk);
        });
        key = authsim::GenerateServiceKey(256);
        // Writes n and e to the registry, while the simulator is built from the complete key, so
        // that it can decode what the client encodes.
        installKey(key);
    }

    void TearDown() override {
        // Must happen before the fixture is destroyed, or a later box would reach a dead object.
        plat::setMessageSink({});
        tarvik::ForgetServerKeyRecords();
        std::error_code ec;
        // A failed test keeps its folder, with the logs and registry it ended on. The error_code
        // overload keeps a failed removal from throwing.
        if (!HasFailure()) std::filesystem::remove_all(dir, ec);
    }

    void installKey(const authsim::ServiceKey& k) {
        std::string err;
        ASSERT_TRUE(tarvik::WriteServerKey(k.n, k.e, &err, registryPath)) << err;
        // Comes after the write, so that records from an earlier key are not used with the new
        // one.
        tarvik::ForgetServerKeyRecords();
    }

    void setRegistryDword(const std::string& name, uint32_t v) {
        plat::Registry reg(registryPath);
        // The key is created before the value is written below it, and nothing reaches the file
        // until save.
        reg.createKey(tarvik::kServerKeyRegKey);
        reg.writeDword(tarvik::kServerKeyRegKey, name, v);
        reg.save();
    }
    void setRegistryString(const std::string& name, const std::string& v) {
        plat::Registry reg(registryPath);
        reg.createKey(tarvik::kServerKeyRegKey);
        reg.writeString(tarvik::kServerKeyRegKey, name, v);
        reg.save();
    }

    // Ends in a slash because the library expects a folder prefix.
    std::string folder() const { return programFolder.string() + "/"; }
};

} // namespace authtest
