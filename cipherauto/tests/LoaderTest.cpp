// libCipherAuto.so as GateAuto meets it: loaded by name from a folder, objects made by its
// factory, errors crossing the library boundary as CipherError.

#include "cipherauto/CipherAutoLoader.h"
#include "cipherengine/CipherEngine.h"
#include "protocol/Crypto.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace cipherauto;

TEST(CipherAutoLoader, ClearErrorWhenTheLibraryIsMissing)
{
    CipherAutoLibrary lib;
    EXPECT_FALSE(lib.load("/nonexistent-folder"));
    EXPECT_NE(lib.errorString().find("/nonexistent-folder/libCipherAuto.so"), std::string::npos)
        << lib.errorString();
    EXPECT_EQ(lib.createObject(), nullptr);
}

TEST(CipherAutoLoader, LoadsByNameAndEncodesWhatTheEngineDecodes)
{
    // The library reads CipherAuto.ini among the files beside the program.
    char home[] = "/tmp/cipherauto-home-XXXXXX";
    ASSERT_NE(mkdtemp(home), nullptr);
    setenv("TESSAN_HOME", home, 1);
    std::ofstream(std::string(home) + "/CipherAuto.ini")
        << "[MAIN]\nCRYPTO_SYSTEM=NATIVE\n[VERBA]\nPROVIDER_LIBRARY=libno-such-provider.so\n";

    CipherAutoLibrary lib;
    ASSERT_TRUE(lib.load(CIPHERAUTO_LIBRARY_DIR)) << lib.errorString();
    std::unique_ptr<ICipherAutoObject> crypto = lib.createObject();
    ASSERT_NE(crypto, nullptr) << lib.errorString();

    // The connection manager's start, greeting and first packet.
    const std::string key(60, '\x5a');
    ASSERT_EQ(crypto->ExecCommand(protocol::crypto::kSetDefaultKey, key), 0);
    ASSERT_EQ(crypto->ExecCommand(protocol::crypto::kStart), 0);
    AutoValue hello;
    ASSERT_EQ(crypto->ExecCommand(protocol::crypto::kDescribe, {}, {}, {}, &hello), 0);
    EXPECT_EQ(autoText(hello).rfind("CRYPTO_SYSTEM=1\r\nKeyID=1515870810\r\n", 0), 0u);
    const std::string packet("Cmd=UserLoginEncode\0", 20);
    std::string encoded, decoded;
    ASSERT_EQ(crypto->Text2CryptAndSign(packet, encoded, 1), 0);
    ASSERT_EQ(cipherengine::decrypt(encoded, key, decoded), 0);  // as the server reads it
    EXPECT_EQ(decoded, packet);

    // A second object shares the default key.
    std::unique_ptr<ICipherAutoObject> second = lib.createObject();
    ASSERT_EQ(second->CryptAndSign2Text(encoded, decoded, 1), 0);

    // Provider errors arrive as CipherError with their text.
    try {
        crypto->ExecCommand(protocol::crypto::kLoadProvider, std::string("/tmp"), std::string("/tmp"));
        FAIL() << "no provider should load";
    } catch (const CipherError& e) {
        EXPECT_STREQ(e.what(), "Ошибка загрузки Verba. Не могу загрузить модуль libno-such-provider.so");
    }
    // Without a Qt Widgets application the set-up form cannot open; nothing crashes.
    EXPECT_THROW(crypto->ShowSetupForm(), CipherError);
    EXPECT_TRUE(lib.showSetupForm());
    unsetenv("TESSAN_HOME");
}
