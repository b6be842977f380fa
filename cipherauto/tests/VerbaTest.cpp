// The GOST provider layer against the test double of the provider (VerbaDouble.cpp): the
// status table, loading, keys, and sign-and-encrypt in modes 201, 202 and 203.

#include "TestSupport.h"

#include "cipherauto/CipherAutoObject.h"
#include "cipherauto/VerbaProvider.h"
#include "protocol/Crypto.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace cipherauto;
using cipherauto::test::ScriptedPrompts;
using cipherauto::test::writeFile;

namespace {

// Key numbers: the client's and the broker's (signature 12, encryption 10 characters).
const std::string kClientSign = "000112345601";
// The encryption number is the signature number without its last two digits: "000112345601" and
// "0001123456".
const std::string kClientCrypt = "0001123456";
const std::string kBrokerSign = "000298765401";
const std::string kBrokerCrypt = "0002987654";

// The key file contents the test double accepts: a prefix followed by the key number.
std::string pubKey(const std::string& id) { return "VERBA-PUB:" + id; }
std::string signKey(const std::string& id) { return "VERBA-SIGN:" + id; }

// Returns the CipherError text thrown by f, or an empty string when f throws nothing. Other
// exception types pass through and fail the test.
std::string errorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const CipherError& e) {
        return e.what();
    }
    return {};
}

class VerbaLayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        device = dir.filePath("device");
        // The trailing slash matters because key file names are appended directly, as in
        // "/k/123456/0001.PUB".
        keys = dir.filePath("keys") + "/";
        // One KEYS file lists all four numbers. The double keeps loaded keys in state shared by
        // the whole process, so the first load serves both sides, and a second load reports 37.
        writeFile(device + "/KEYS", QByteArray::fromStdString(kClientSign + "\n" + kClientCrypt + "\n"
                                                              + kBrokerSign + "\n" + kBrokerCrypt + "\n"));
        // Each side's key folder holds the other side's signature and public key files.
        writeKeyFiles(keys, kBrokerSign, kBrokerCrypt);
        // Both sides share one key folder: the broker's files go under 987654 and the client's
        // under 123456.
        writeKeyFiles(keys, kClientSign, kClientCrypt);
    }

    void writeKeyFiles(const QString& folder, const std::string& sign, const std::string& crypt)
    {
        writeFile(QString::fromStdString(verbaSignKeyFile(folder.toStdString(), sign)),
                  QByteArray::fromStdString(signKey(sign)));
        writeFile(QString::fromStdString(verbaPublicKeyFile(folder.toStdString(), crypt)),
                  QByteArray::fromStdString(pubKey(crypt)));
    }

    // An object with a state of its own, configured for the provider as `self` talking to
    // `abonent`.
    std::unique_ptr<CipherAutoObject> side(const QString& name, const std::string& selfSign,
                                           const std::string& selfCrypt, const std::string& abSign,
                                           const std::string& abCrypt, const char* extra = "")
    {
        // Each side has its own CipherState and settings file, so loading or unloading the
        // provider on one side is tracked apart from the other.
        auto state = std::make_shared<CipherState>();
        state->settingsPath = dir.filePath(name + ".ini");
        // VERBA_DOUBLE_PATH is a string literal joined into the text at compile time. The extra
        // text is appended last, for settings such as LOAD_KEY_ON_START.
        writeFile(state->settingsPath,
                  QByteArray("[MAIN]\nCRYPTO_SYSTEM=VERBA\n[VERBA]\nPROVIDER_LIBRARY=" VERBA_DOUBLE_PATH "\n")
                      + "KEY_PATH=" + keys.toUtf8() + "\nKEY_DEVICE=" + device.toUtf8()
                      + "\nSELF_SIGN_KEY_ID=" + QByteArray::fromStdString(selfSign)
                      + "\nSELF_CRYPT_KEY_ID=" + QByteArray::fromStdString(selfCrypt)
                      + "\nABONENT_SIGN_KEY_ID=" + QByteArray::fromStdString(abSign)
                      + "\nABONENT_CRYPT_KEY_ID=" + QByteArray::fromStdString(abCrypt) + "\n" + extra);
        return std::make_unique<CipherAutoObject>(state, std::make_shared<ScriptedPrompts>());
    }

    // The client and the broker are mirror images: each side's own numbers are the other side's
    // correspondent numbers.
    std::unique_ptr<CipherAutoObject> client() { return side("client", kClientSign, kClientCrypt, kBrokerSign, kBrokerCrypt); }
    std::unique_ptr<CipherAutoObject> broker() { return side("broker", kBrokerSign, kBrokerCrypt, kClientSign, kClientCrypt); }

    QTemporaryDir dir;
    QString device, keys;
};

}  // namespace

TEST(VerbaStatusTable, FirstEntryWinsAndUnknownStatusesAreFormatted)
{
    // The table must keep exactly 135 entries. Where two entries cover the same status, the first
    // one wins.
    EXPECT_EQ(verbaStatusTableSize(), 135);
    struct Case { int status; const char* text; } cases[] = {
        {0, "Нет ошибки."},
        {6, "Не найден ключ."},
        {37, "Ошибка REDEFINE."},
        {4101, "Введен неправильный пароль."},
        {4098, "Отсуствует носитель в считывателе."},
        {201, "Ошибка работы с файлом ключа."},  // listed before the 201..251 range
        {251, "Неверный формат ключа."},
        {5, "Неизвестная ошибка. Код возврата: 5 (0x00000005)"},
        {65535, "Неизвестная ошибка. Код возврата: 65535 (0x0000ffff)"},
    };
    // A status with no entry is formatted with its decimal and 8-digit hex values: 65535 gives
    // 0x0000ffff.
    for (const Case& c : cases)
        EXPECT_EQ(verbaStatusMessage(c.status), c.text) << c.status;
    // verbaErrorText wraps the message in the "Verba error! " prefix and a " code=N" suffix.
    EXPECT_EQ(verbaErrorText(4098), "Verba error! Отсуствует носитель в считывателе. code=4098");
    // Sample statuses from various ranges that must all have their own text.
    for (int s : {1, 2, 33, 101, 127, 500, 505, 230, 253, 506, 128, 133, 34, 42, 4096, 4104})
        EXPECT_EQ(verbaStatusMessage(s).find("Неизвестная"), std::string::npos) << s;
}

TEST(VerbaKeyFiles, NamesFromKeyNumbers)
{
    // The folder is the six digits after the first four characters. A public key file is named by
    // the first four characters. A signature key file adds the last two digits: "000112345601"
    // gives 123456/000101.LFX.
    EXPECT_EQ(verbaPublicKeyFile("/k/", "0001123456"), "/k/123456/0001.PUB");
    EXPECT_EQ(verbaSignKeyFile("/k/", "000112345601"), "/k/123456/000101.LFX");
    // Spaces are trimmed and a trailing slash is added. An empty folder falls back to the default,
    // which also gets the slash.
    EXPECT_EQ(verbaKeyFolder("  /x ", "/default/"), "/x/");
    EXPECT_EQ(verbaKeyFolder("", "/default"), "/default/");
    EXPECT_EQ(errorOf([] { readVerbaKeyFile("/no/such/file.PUB"); }),
              "Verba error! Не могу загрузить ключ из файла /no/such/file.PUB");
}

TEST_F(VerbaLayer, ClientAndBrokerExchangeInMode203AfterExecCommand0)
{
    auto c = client();
    auto b = broker();
    // Command 0 loads the provider and the keys for each side. On the second side, InitKey returns
    // 37.
    ASSERT_EQ(c->ExecCommand(protocol::crypto::kStart), 0);
    ASSERT_EQ(b->ExecCommand(protocol::crypto::kStart), 0);  // keys already loaded: status 37 is no error
    AutoValue out;
    // The result is the content of the broker's public key file, read from the shared folder.
    ASSERT_EQ(c->ExecCommand(protocol::crypto::kGetAbonentCryptKey, {}, {}, {}, &out), 0);
    EXPECT_EQ(autoText(out), pubKey(kBrokerCrypt));

    // The explicit length keeps the embedded NUL bytes, which must survive the round trip.
    const std::string packet("Cmd=UserLoginEncode\0Name=ivanov\0", 32);
    std::string encoded, back;
    // Modes 1 and 203 both take the keys from the settings. Client to broker, then broker to
    // client, both decode.
    ASSERT_EQ(c->Text2CryptAndSign(packet, encoded, 1), 0);
    ASSERT_EQ(b->CryptAndSign2Text(encoded, back, 1), 0);
    EXPECT_EQ(back, packet);
    ASSERT_EQ(b->Text2CryptAndSign("answer", encoded, 203), 0);
    ASSERT_EQ(c->CryptAndSign2Text(encoded, back, 203), 0);
    EXPECT_EQ(back, "answer");

    // The client cannot pass its own message off as the broker's.
    ASSERT_EQ(c->Text2CryptAndSign("forged", encoded, 1), 0);
    EXPECT_EQ(errorOf([&] { c->CryptAndSign2Text(encoded, back, 1); }), "Verba error! ЭЦП неверна!");
    // Text that is not Base64 fails before the provider is reached.
    EXPECT_EQ(errorOf([&] { b->CryptAndSign2Text("not*base64", back, 1); }), "Base64: Incorrect string format");
}

TEST_F(VerbaLayer, Modes201And202TakeTheKeysFromTheArguments)
{
    auto c = client();
    // The provider is not loaded beforehand. The load-keys command loads it first.
    ASSERT_EQ(c->ExecCommand(protocol::crypto::kLoadKeys), 0);  // loads the provider on first need, then the keys
    SignKeys k;
    // In mode 201, slots 0 and 1 hold the own key numbers, slot 4 the sender's signature key
    // content and slot 5 the correspondent's public key content.
    k[0] = kClientSign;
    k[1] = kClientCrypt;
    // The client decodes its own message here, so the sender's key is the client's.
    k[4] = signKey(kClientSign);  // the sender's signature key, for checking
    k[5] = pubKey(kBrokerCrypt);
    std::string encoded, back;
    ASSERT_EQ(c->Text2CryptAndSign("given keys", encoded, 201, k), 0);
    ASSERT_EQ(c->CryptAndSign2Text(encoded, back, 201, k), 0);
    EXPECT_EQ(back, "given keys");

    SignKeys f;
    f[0] = kClientSign;
    f[1] = kClientCrypt;
    // In mode 202, slots 2 and 3 are key numbers whose files are read from the folder in slot 6.
    f[2] = kClientSign;   // sender's signature key number, read from the folder
    f[3] = kBrokerCrypt;  // correspondent's encryption key number, read from the folder
    f[6] = keys.toStdString();
    ASSERT_EQ(c->Text2CryptAndSign("folder keys", encoded, 202, f), 0);
    ASSERT_EQ(c->CryptAndSign2Text(encoded, back, 202, f), 0);
    EXPECT_EQ(back, "folder keys");
    f[6].clear();  // an empty folder means the configured key path
    ASSERT_EQ(c->CryptAndSign2Text(encoded, back, 202, f), 0);

    // A number with no file. The error names the path built from it: "0009999999" gives
    // 999999/0009.PUB.
    f[3] = "0009999999";
    EXPECT_EQ(errorOf([&] { c->Text2CryptAndSign("x", encoded, 202, f); }),
              "Verba error! Не могу загрузить ключ из файла " + keys.toStdString() + "999999/0009.PUB");
    std::string tampered = encoded;
    // One character of the Base64 text is flipped. Whatever part fails, decoding must throw.
    tampered[10] = tampered[10] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(errorOf([&] { c->CryptAndSign2Text(tampered, back, 201, k); }).empty());
}

TEST_F(VerbaLayer, KeyCommandsAndTheirAcceptedStatuses)
{
    auto c = client();
    ASSERT_EQ(c->ExecCommand(protocol::crypto::kLoadKeys), 0);
    // Loading again returns 37, which this command accepts as success.
    EXPECT_EQ(c->ExecCommand(protocol::crypto::kLoadKeys), 0);  // 37: already loaded
    EXPECT_EQ(c->ExecCommand(protocol::crypto::kCheckKeysLoaded, kClientSign, kClientCrypt), 0);
    EXPECT_EQ(c->ExecCommand(protocol::crypto::kResetKey, kBrokerSign), 0);
    // A second reset returns 6, which this command also accepts.
    EXPECT_EQ(c->ExecCommand(protocol::crypto::kResetKey, kBrokerSign), 0);  // 6: not loaded
    EXPECT_EQ(errorOf([&] { c->ExecCommand(protocol::crypto::kCheckKeysLoaded, kBrokerSign, kBrokerCrypt); }), "Verba error! Ключ не загружен!");

    // Command 2 resets the own signature key (unload-on-exit) and unloads the provider.
    ASSERT_EQ(c->ExecCommand(protocol::crypto::kFinish), 0);
    EXPECT_FALSE(c->state()->provider.isLoaded());
    EXPECT_EQ(errorOf([&] { c->ExecCommand(protocol::crypto::kCheckKeysLoaded, kClientSign, kClientCrypt); }), "Verba error! Ключ не загружен!");
    // Unloading a provider that is already unloaded still returns 0.
    ASSERT_EQ(c->ExecCommand(protocol::crypto::kUnloadProvider), 0);
    EXPECT_FALSE(c->state()->provider.isLoaded());
}

TEST_F(VerbaLayer, ProviderFailuresBecomeErrorsWithTheirTexts)
{
    auto c = side("nomedium", kClientSign, kClientCrypt, kBrokerSign, kBrokerCrypt);
    // The provider loads with this folder as the device, but the folder has no KEYS file, so
    // loading keys later gets 4098.
    ASSERT_EQ(c->ExecCommand(protocol::crypto::kLoadProvider, keys.toStdString(), dir.filePath("empty-drive").toStdString()), 0);
    EXPECT_TRUE(c->state()->provider.isLoaded());
    EXPECT_EQ(errorOf([&] { c->ExecCommand(protocol::crypto::kLoadKeys); }),
              "Verba error! Отсуствует носитель в считывателе. code=4098");

    // The status line makes InitKey return 9999, which has no table entry: 9999 is 0x0000270f.
    writeFile(dir.filePath("odd/KEYS"), "status=9999\n");
    ASSERT_EQ(c->ExecCommand(protocol::crypto::kLoadProvider, keys.toStdString(), dir.filePath("odd").toStdString()), 0);
    EXPECT_EQ(errorOf([&] { c->ExecCommand(protocol::crypto::kLoadKeys); }),
              "Verba error! Неизвестная ошибка. Код возврата: 9999 (0x0000270f) code=9999");

    // Without keys loaded on start, command 0 finds the own keys missing.
    auto d = side("noload", kClientSign, kClientCrypt, kBrokerSign, kBrokerCrypt, "LOAD_KEY_ON_START=NO\n");
    EXPECT_EQ(errorOf([&] { d->ExecCommand(protocol::crypto::kStart); }), "Verba error! Ключ не загружен!");
}

TEST_F(VerbaLayer, ExecCommand0LoadsTheProviderAgainEvenWhenLoaded)
{
    auto c = client();
    ASSERT_EQ(c->ExecCommand(protocol::crypto::kStart), 0);
    ASSERT_TRUE(c->state()->provider.isLoaded());
    // The settings now name another provider: command 0 reloads, so the change takes effect.
    QFile ini(c->state()->settingsPath);
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray original = ini.readAll();
    ini.close();
    // Only the library path is changed. The original text is kept so it can be restored
    // afterwards.
    QByteArray moved = original;
    moved.replace(VERBA_DOUBLE_PATH, "/nowhere/libx.so");
    writeFile(c->state()->settingsPath, moved);
    EXPECT_EQ(errorOf([&] { c->ExecCommand(protocol::crypto::kStart); }), "Ошибка загрузки Verba. Не могу загрузить модуль /nowhere/libx.so");
    // A failed reload leaves the provider unloaded, not loaded with the old library.
    EXPECT_FALSE(c->state()->provider.isLoaded());
    writeFile(c->state()->settingsPath, original);
    EXPECT_EQ(c->ExecCommand(protocol::crypto::kStart), 0);
    EXPECT_TRUE(c->state()->provider.isLoaded());
}

TEST_F(VerbaLayer, CryptoSystem1NeedsNoProvider)
{
    auto o = side("native", kClientSign, kClientCrypt, kBrokerSign, kBrokerCrypt);
    ASSERT_EQ(o->ExecCommand(protocol::crypto::kUnloadProvider), 0);
    // The file is replaced with one that has no MAIN section and names a library that does not
    // exist. Commands in mode 1 then work, which shows they never load the provider.
    writeFile(o->state()->settingsPath, "[VERBA]\nPROVIDER_LIBRARY=/nowhere/libx.so\n");
    // The 56-byte key passed to command 0 is the key used in mode 1.
    const std::string key(56, 'K');
    ASSERT_EQ(o->ExecCommand(protocol::crypto::kStart, key), 0);
    std::string encoded, back;
    ASSERT_EQ(o->Text2CryptAndSign("native", encoded, 1), 0);
    ASSERT_EQ(o->CryptAndSign2Text(encoded, back, 1), 0);
    EXPECT_EQ(back, "native");
    // Mode 203 does need the provider, so loading the missing library fails.
    EXPECT_EQ(errorOf([&] { o->Text2CryptAndSign("x", encoded, 203); }),
              "Ошибка загрузки Verba. Не могу загрузить модуль /nowhere/libx.so");
}
