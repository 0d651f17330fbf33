// The installation tool's driver slot: switching drivers, the VAT build's
// files, missing sources, a symbolic link at the slot and the second vendor's
// folder in the registry.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "db_fixture.h"
#include "driver_slot.h"
#include "platform/registry.h"

namespace tarvik {
namespace {

namespace fs = std::filesystem;

// These come from the drivers folder even for brindle, whose own files lie in the VAT folder.
// Leaving one out makes the installation fail.
const char* const kRecognition[] = {"twscanYS.dll", "mscanv3.dll", "RecoCore.dll", "TWRECE.dll",
                                    "twrecbill.dll", "twrech.dll", "Form.dll", "qzpenpda.lib",
                                    "twrece.dat", "twrecbill.dat", "twrech.dat", "libtarvik_platform.so"};

// Runs the installation tool as a separate program on folders below the test's root. The slot is
// always Brindle.dll in the program folder, whichever driver is chosen, so its content tells which
// one is installed.
class DriverSlot : public test::TempInstall {
public:
    // The two source folders and the target. Tests change the sources to provoke failures and look
    // for the results in prog.
    fs::path drivers, vat, prog;

    void SetUp() override {
        TempInstall::SetUp();
        drivers = root / "drivers";
        vat = root / "vat";
        prog = root / "prog";
        fs::create_directories(drivers);
        fs::create_directories(vat);
        fs::create_directories(prog);
        // Every file holds its own name, so a copy shows where it came from.
        for (const char* name : {"Corvane.dll", "Pellamy.dll", "LatchetYS.dll", "YSFPType.pnt"}) Put(drivers, name);
        for (const char* name : kRecognition) Put(drivers, name);
        for (const char* name : {"Brindle.dll", "latchet.dll", "TWLAY32.dll", "simple.cfg", "type.dat", "font1.lib"})
            Put(vat, name);
    }

    // Without a text the file holds its folder and name, such as "drivers/Corvane.dll". An empty
    // text therefore cannot be used to make an empty file.
    static void Put(const fs::path& folder, const std::string& name, const std::string& text = "") {
        std::ofstream(folder / name, std::ios::binary) << (text.empty() ? folder.filename().string() + "/" + name : text);
    }
    // A missing file reads as an empty string, so a copy that was not made differs from its
    // source.
    static std::string Read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string RegFile() const { return (root / "registry.reg").string(); }
    std::string Slot() const { return Read(prog / "Brindle.dll"); }

    // Returns the tool's exit code, or -1 if it did not end normally. Arguments pass through the
    // shell, so paths in them need their own quotes.
    int Install(const std::string& args) {
        std::string cmd = std::string(TARVIK_INSTALL_EXE) + " --program-folder '" + prog.string() + "' ";
        // The blank after --driver matters: "--drivers-folder" alone must not match, or the test
        // of a folder without a driver would be given one.
        if (args.find("--driver ") != std::string::npos)
            cmd += "--drivers-folder '" + drivers.string() + "' --vat-folder '" + vat.string() + "' ";
        // The caller's arguments come last, after the default folders. Each run overwrites
        // err.txt, so Errors() speaks of the latest run only.
        cmd += args + " </dev/null >/dev/null 2>" + (root / "err.txt").string();
        const int status = std::system(cmd.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Errors() const { return Read(root / "err.txt"); }
};

TEST_F(DriverSlot, SwitchesBetweenCorvaneAndPellamyAlone) {
    ASSERT_EQ(Install("--driver corvane"), 0) << Errors();
    EXPECT_EQ(Slot(), Read(drivers / "Corvane.dll"));
    struct stat st {};
    ASSERT_EQ(::stat((prog / "Brindle.dll").c_str(), &st), 0);
    // The installed driver must be readable and executable for everyone and writable for its owner
    // only, whatever mode the source had.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    for (const char* name : {"LatchetYS.dll", "YSFPType.pnt", "Form.dll", "twrech.dat", "libtarvik_platform.so"})
        EXPECT_EQ(Read(prog / name), Read(drivers / name)) << name;
    // The driver has built-in settings: no settings file in the source, none installed.
    EXPECT_FALSE(fs::exists(prog / "simpleYS.cfg"));

    // Files already in the program folder are kept.
    Put(prog, "LatchetYS.dll", "local build");
    // Now the source has a settings file and the program folder has none, so it must be copied.
    Put(drivers, "simpleYS.cfg");
    // Written with a capital here and in small letters in other tests: the driver's name is
    // accepted either way.
    ASSERT_EQ(Install("--driver Pellamy"), 0) << Errors();
    EXPECT_EQ(Slot(), Read(drivers / "Pellamy.dll"));
    ASSERT_EQ(Install("--driver corvane"), 0) << Errors();
    EXPECT_EQ(Slot(), Read(drivers / "Corvane.dll"));
    EXPECT_EQ(Read(prog / "LatchetYS.dll"), "local build");
    EXPECT_EQ(Read(prog / "simpleYS.cfg"), Read(drivers / "simpleYS.cfg"));

    // Alone, the tool writes neither a database nor the client's registry values.
    EXPECT_FALSE(fs::exists(plat::resolvePath("c:\\rzdata\\RzNsr9x.mdb")));
    EXPECT_FALSE(fs::exists(prog / "Sarnic.ini"));
    EXPECT_FALSE(fs::exists(root / "registry.reg"));
    EXPECT_EQ(Errors().find("初始化识别软件时出错！"), std::string::npos);  // no note for Corvane
}

// The driver and its companions come from the VAT folder, the recognition files from the drivers
// folder. LatchetYS.dll belongs to the other drivers and is not installed.
TEST_F(DriverSlot, InstallsTheVatBuildWithItsFiles) {
    ASSERT_EQ(Install("--driver brindle"), 0) << Errors();
    EXPECT_EQ(Slot(), Read(vat / "Brindle.dll"));
    for (const char* name : {"latchet.dll", "TWLAY32.dll", "simple.cfg", "type.dat", "font1.lib"})
        EXPECT_EQ(Read(prog / name), Read(vat / name)) << name;
    for (const char* name : kRecognition) EXPECT_EQ(Read(prog / name), Read(drivers / name)) << name;
    EXPECT_FALSE(fs::exists(prog / "LatchetYS.dll"));
    // The tool prints this note for brindle and still ends with 0.
    EXPECT_NE(Errors().find("初始化识别软件时出错！"), std::string::npos);
}

// All sources must be found before the first file is written. Otherwise a missing one would leave
// the slot switched with only part of its files.
TEST_F(DriverSlot, MissingSourceChangesNothing) {
    ASSERT_EQ(Install("--driver pellamy"), 0) << Errors();
    // Lists the program folder at the moment of the call, in spite of its name. It is sorted
    // because a directory is read in no fixed order.
    const auto before = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(prog)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto listed = before();

    struct Case {
        const char* driver;
        // The cases take away a driver, a companion file and recognition files, since each group
        // is needed for a complete set.
        fs::path removed;
    } cases[] = {{"corvane", drivers / "Corvane.dll"},
                 {"corvane", drivers / "TWRECE.dll"},
                 {"brindle", vat / "font1.lib"},
                 {"brindle", drivers / "RecoCore.dll"}};
    for (const auto& c : cases) {
        const std::string keep = Read(c.removed);
        fs::remove(c.removed);
        EXPECT_EQ(Install(std::string("--driver ") + c.driver), 1) << c.removed;
        // The message must name the full path of the missing file, so the user knows what to
        // supply.
        EXPECT_NE(Errors().find(c.removed.string()), std::string::npos) << Errors();
        EXPECT_EQ(Slot(), Read(drivers / "Pellamy.dll")) << c.removed;
        EXPECT_EQ(before(), listed) << c.removed;
        // Puts the file back with its old content, so the next case fails because of its own file.
        Put(c.removed.parent_path(), c.removed.filename().string(), keep);
    }
    // With a full installation the database is not made either.
    EXPECT_EQ(Install("--driver corvane --drivers-folder '" + (root / "none").string() + "' --demo"), 1);
    EXPECT_FALSE(fs::exists(plat::resolvePath("c:\\rzdata\\RzNsr9x.mdb")));
    // Exit code 2 stands for wrong arguments, 1 for an installation that could not be done.
    EXPECT_EQ(Install("--driver nobody"), 2);
    EXPECT_EQ(Install("--drivers-folder /tmp"), 2);  // a folder without --driver
}

// The link itself is replaced by a regular file. Writing through it would overwrite a file outside
// the program folder.
TEST_F(DriverSlot, ReplacesASymbolicLinkAtTheSlot) {
    const fs::path outside = root / "elsewhere.dll";
    Put(root, "elsewhere.dll", "not to be overwritten");
    fs::create_symlink(outside, prog / "Brindle.dll");
    ASSERT_EQ(Install("--driver corvane"), 0) << Errors();
    EXPECT_FALSE(fs::is_symlink(prog / "Brindle.dll"));
    EXPECT_EQ(Slot(), Read(drivers / "Corvane.dll"));
    EXPECT_EQ(Read(outside), "not to be overwritten");
    // No temporary file is left behind.
    for (const auto& e : fs::directory_iterator(prog)) EXPECT_NE(e.path().filename().string()[0], '.');
}

// The folder is stored without its trailing backslash, and a folder that lacks OxScan.dll gives a
// warning but not a failure.
TEST_F(DriverSlot, WritesTheVendorFolder) {
    ASSERT_EQ(Install("--pellamy-folder 'c:\\oxscan\\'"), 0) << Errors();
    EXPECT_NE(Errors().find("OxScan.dll"), std::string::npos);  // warned: not there yet
    {
        // The block ends this registry object before the tool runs again and writes the same file.
        plat::Registry reg(RegFile());
        EXPECT_EQ(reg.readString(install::kVendorKey, install::kVendorValue), "c:\\oxscan");
    }
    struct stat st {};
    ASSERT_EQ(::stat(RegFile().c_str(), &st), 0);
    // The registry file is for its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // With a full installation, beside the client's values.
    ASSERT_EQ(Install("--demo --driver pellamy --pellamy-folder /opt/ox"), 0) << Errors();
    // A new object reads the file after the second run, where /opt/ox has replaced the earlier
    // folder.
    plat::Registry reg(RegFile());
    EXPECT_EQ(reg.readString("HKEY_LOCAL_MACHINE\\Software\\Scanner Information\\USB", "System Directory"),
              "/opt/ox");
    EXPECT_EQ(reg.readString("HKEY_LOCAL_MACHINE\\SOFTWARE\\TELM_c_P", "Path"), "c:\\rzdata");
    EXPECT_EQ(Slot(), Read(drivers / "Pellamy.dll"));
}

} // namespace
} // namespace tarvik
