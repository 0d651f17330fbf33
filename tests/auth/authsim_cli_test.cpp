// The simulator's key generation as the installation runs it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include "encode.h"
#include "support.h"

// Runs the simulator through the shell to generate a key, then checks that the private key file,
// the printed N and E and the installed public half belong together.
class AuthsimCli : public authtest::AuthEnv {};

TEST_F(AuthsimCli, GenkeyInstallsThePublicHalfOfThePrivateKeyFile) {
    std::string keyFile = (dir / "service.key").string();
    std::string cmd = std::string("'") + AUTHSIM_PATH + "' --genkey '" + keyFile + "' --install > '" +
                      (dir / "out.txt").string() + "'";
    // system() returns a wait status, not the exit code, hence the WIFEXITED and WEXITSTATUS
    // macros below.
    int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << rc;
    struct stat st{};
    ASSERT_EQ(::stat(keyFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    authsim::ServiceKey k;
    std::string err;
    ASSERT_TRUE(authsim::LoadServiceKey(keyFile, k, &err)) << err;
    EXPECT_EQ(k.n.size(), 32u);
    EXPECT_GE(k.n[0], 0x80);  // a 256-bit modulus
    EXPECT_EQ(authtest::readFile(dir / "out.txt"), "N=" + authsim::ToHex(k.n) + "\nE=" + authsim::ToHex(k.e) + "\n");
    // What the client now encodes, the private half decodes.
    tarvik::ForgetServerKeyRecords();
    // Restored key records are kept within the process, so without forgetting them first this
    // could encode with an earlier key.
    std::string v = tarvik::EncodeValue("nsrsbh=1", tarvik::SessionKey("x"));
    authsim::Decoded d = authsim::DecodeValue(v, k, "");
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.query, "nsrsbh=1");
}
