// The automation object with the built-in engine: members, return codes, commands,
// process-wide state, the key-file loop and CipherAuto.ini.

#include "TestSupport.h"

#include "cipherauto/CipherAutoObject.h"
#include "cipherauto/CipherSettings.h"
#include "platform/IniFile.h"
#include "cipherengine/CipherEngine.h"
#include "protocol/Crypto.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace cipherauto;
using cipherauto::test::ScriptedPrompts;
using cipherauto::test::keyBytes;
using cipherauto::test::readFile;
using cipherauto::test::writeFile;

namespace {

// Each test gets a fresh temporary folder and its own CipherState with settingsPath inside it,
// plus scripted prompts. Every object from makeObject shares these two, so tests do not touch the
// process-wide state.
class CipherObject : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        state = std::make_shared<CipherState>();
        state->settingsPath = dir.filePath("CipherAuto.ini");
        prompts = std::make_shared<ScriptedPrompts>();
    }
    std::unique_ptr<CipherAutoObject> makeObject()
    {
        return std::make_unique<CipherAutoObject>(state, prompts);
    }
    void writeIni(const QByteArray& text) { writeFile(state->settingsPath, text); }

    // Removed with its contents when the fixture is destroyed.
    QTemporaryDir dir;
    std::shared_ptr<CipherState> state;
    std::shared_ptr<ScriptedPrompts> prompts;
};

// Records each KeyID before an optional throw, so a test can see that the event reached the sink
// even when the handler fails.
struct RecordingSink : ICipherAutoObjectEvents {
    std::vector<int> ids;
    bool throwing = false;
    void OnDefKeyChange(int KeyID) override
    {
        ids.push_back(KeyID);
        if (throwing)
            throw std::runtime_error("handler failed");
    }
};

// Exactly 56 bytes, the length at which a key is accepted as it is.
const std::string kKey56 = keyBytes(56).toStdString();

}  // namespace

TEST_F(CipherObject, ExplicitKeyMembersNeedMode1AndLeaveDestOtherwise)
{
    auto o = makeObject();
    // Any mode but 1 gives -100 and leaves dest untouched; the calls below, which give no mode,
    // succeed.
    for (int mode : {0, 2, 101, -1}) {
        std::string dest = "unchanged";
        EXPECT_EQ(o->Text2Crypt("text", kKey56, dest, mode), -100);
        EXPECT_EQ(o->Crypt2Text("text", kKey56, dest, mode), -100);
        EXPECT_EQ(dest, "unchanged");
    }
    std::string encoded, back;
    // The embedded NUL must survive the round trip.
    ASSERT_EQ(o->Text2Crypt(std::string("a\0b", 3), kKey56, encoded), 0);
    ASSERT_EQ(o->Crypt2Text(encoded, kKey56, back), 0);
    EXPECT_EQ(back, std::string("a\0b", 3));
}

TEST_F(CipherObject, KeysOf55_56And60Characters)
{
    auto o = makeObject();
    const std::string key60 = keyBytes(60).toStdString();
    std::string dest = "unchanged";
    // 55 characters give -7 and leave dest unchanged.
    EXPECT_EQ(o->Text2Crypt("x", key60.substr(0, 55), dest), -7);
    EXPECT_EQ(dest, "unchanged");
    ASSERT_EQ(o->Text2Crypt("x", key60, dest), 0);
    std::string back;
    EXPECT_EQ(o->Crypt2Text(dest, key60.substr(0, 56), back), 0);
    EXPECT_EQ(back, "x");
}

TEST_F(CipherObject, InitDefTakesTheFirst56CharactersAndFiresTheEvent)
{
    auto o = makeObject();
    RecordingSink sink;
    o->Advise(&sink);
    // 64 bytes, so only the first 56 become the key. Its first four bytes 01 02 03 84, read
    // little-endian, make 0x84030201, which is negative as an int.
    std::string key = "\x01\x02\x03\x84" + keyBytes(60).toStdString();
    int keyId = 99;
    ASSERT_EQ(o->InitDef(key, keyId), 0);
    EXPECT_EQ(keyId, static_cast<int>(0x84030201u));  // little-endian, signed
    EXPECT_EQ(state->defaultKey, key.substr(0, 56));
    EXPECT_EQ(sink.ids, std::vector<int>{keyId});

    // A handler that throws still gets called, and InitDef still returns 0. No dialog opened,
    // since every key given was long enough.
    sink.throwing = true;  // a failing handler does not fail InitDef
    EXPECT_EQ(o->InitDef(kKey56, keyId), 0);
    EXPECT_EQ(sink.ids.size(), 2u);
    EXPECT_TRUE(prompts->startFiles.isEmpty());
}

// The dialog repeats after each bad file: a missing file, 55 bytes, and 256 bytes each give an
// error. The 56-byte file is accepted, and its path is stored under [NATIVE] KEY_PATH without
// losing other lines. The first dialog starts at the path read from the ini.
TEST_F(CipherObject, KeyFileDialogRepeatsUntilAKeyIsReadAndRemembersTheFile)
{
    const QString missing = dir.filePath("missing.key");
    const QString short55 = dir.filePath("k55.key");
    const QString long256 = dir.filePath("k256.key");
    const QString good = dir.filePath("keys/good.key");
    writeFile(short55, keyBytes(55));
    writeFile(long256, keyBytes(256));
    writeFile(good, keyBytes(56, 'g'));
    writeIni("[MAIN]\nCRYPTO_SYSTEM=NATIVE\n; kept\n[NATIVE]\nKEY_PATH=/start/here.key\n");
    prompts->keyFiles = {missing, short55, long256, good};

    auto o = makeObject();
    int keyId = 0;
    // "too short" is under 56 characters, so InitDef turns to the key-file dialog.
    ASSERT_EQ(o->InitDef("too short", keyId), 0);
    EXPECT_EQ(state->defaultKey, keyBytes(56, 'g').toStdString());
    EXPECT_EQ(keyId, state->keyId());
    EXPECT_EQ(prompts->errors,
              QStringList({"Не могу открыть файл " + missing,
                           "Файл " + short55 + " Неправильный формат ключа!",
                           "Файл " + long256 + " Неправильный формат ключа!"}));
    EXPECT_EQ(prompts->startFiles.first(), "/start/here.key");

    tessan::IniFile ini(state->settingsPath);
    ASSERT_TRUE(ini.load());
    EXPECT_EQ(ini.value("native", "key_path"), good);
    EXPECT_TRUE(ini.lines().contains("; kept"));

    // A 255-byte file is still a key file.
    const QString k255 = dir.filePath("k255.key");
    writeFile(k255, keyBytes(255, 'z'));
    prompts->keyFiles = {k255};
    // Clearing the key makes InitDef with an empty key ask again; a 255-byte file is accepted and
    // its first 56 bytes become the key.
    state->defaultKey.clear();
    ASSERT_EQ(o->InitDef({}, keyId), 0);
    EXPECT_EQ(state->defaultKey, keyBytes(56, 'z').toStdString());
}

TEST_F(CipherObject, DefaultKeyMembersAskForAKeyAndGiveMinus5WhenCancelled)
{
    auto o = makeObject();
    std::string dest = "unchanged";
    // With no scripted files the dialog counts as cancelled, giving -5; each of the two calls
    // opened it once.
    EXPECT_EQ(o->Text2CryptDef("text", dest), -5);
    EXPECT_EQ(o->Crypt2TextDef("text", dest), -5);
    EXPECT_EQ(dest, "unchanged");
    EXPECT_EQ(prompts->startFiles.size(), 2);

    const QString good = dir.filePath("good.key");
    writeFile(good, keyBytes(100));
    prompts->keyFiles = {good};
    ASSERT_EQ(o->Text2CryptDef("packet", dest), 0);
    std::string back;
    ASSERT_EQ(o->Crypt2TextDef(dest, back), 0);
    EXPECT_EQ(back, "packet");
    // The default key is the file's first 56 bytes, so an explicit decrypt with that prefix also
    // works.
    ASSERT_EQ(o->Crypt2Text(dest, keyBytes(56).toStdString(), back), 0);
}

TEST_F(CipherObject, ExecCommand4ReportsTheKeyIdentifierNeverTheKey)
{
    auto o = makeObject();
    AutoValue out;
    ASSERT_EQ(o->ExecCommand(protocol::crypto::kDescribe, {}, {}, {}, &out), 0);
    EXPECT_EQ(std::get<std::string>(out),
              "CRYPTO_SYSTEM=1\r\nKeyID=0\r\nSELF_SIGN_KEY_ID=\r\nSELF_CRYPT_KEY_ID=\r\n"
              "ABONENT_SIGN_KEY_ID=\r\nABONENT_CRYPT_KEY_ID=");

    // The first four bytes 10 00 00 00 give KeyID 16; the rest of the key must never appear in the
    // report.
    ASSERT_EQ(o->ExecCommand(protocol::crypto::kSetDefaultKey, std::string("\x10\x00\x00\x00secret-key-text", 19)), 0);
    ASSERT_EQ(o->ExecCommand(protocol::crypto::kSetSelfSignKeyId, std::string("000112345601")), 0);
    ASSERT_EQ(o->ExecCommand(protocol::crypto::kDescribe, {}, {}, {}, &out), 0);
    const std::string report = std::get<std::string>(out);
    EXPECT_NE(report.find("KeyID=16\r\nSELF_SIGN_KEY_ID=000112345601\r\n"), std::string::npos);
    EXPECT_EQ(report.find("secret"), std::string::npos);
}

TEST_F(CipherObject, SettersAndGettersOfTheCommands)
{
    auto o = makeObject();
    namespace crypto = protocol::crypto;
    struct Case {
        int set;
        int get;
        std::string value;
    };
    const Case values[] = {{crypto::kSetSelfSignKeyId, crypto::kGetSelfSignKeyId, "111122223333"},
                           {crypto::kSetSelfCryptKeyId, crypto::kGetSelfCryptKeyId, "4444555566"},
                           {crypto::kSetAbonentSignKeyId, crypto::kGetAbonentSignKeyId, "777788889999"},
                           {crypto::kSetAbonentCryptKeyId, crypto::kGetAbonentCryptKeyId, "0000111122"},
                           {crypto::kSetAbonentSignKey, crypto::kGetAbonentSignKey, std::string("sign\0key", 8)},
                           {crypto::kSetAbonentCryptKey, crypto::kGetAbonentCryptKey, "public"}};
    // Every setter is applied before any getter, so each value must be kept separately; one
    // includes a NUL.
    for (const Case& c : values)
        ASSERT_EQ(o->ExecCommand(c.set, c.value), 0);
    for (const Case& c : values) {
        AutoValue out;
        ASSERT_EQ(o->ExecCommand(c.get, {}, {}, {}, &out), 0);
        EXPECT_EQ(autoText(out), c.value) << c.get;
    }
    AutoValue out;
    ASSERT_EQ(o->ExecCommand(protocol::crypto::kGetCryptoSystem, {}, {}, {}, &out), 0);
    EXPECT_EQ(std::get<std::int64_t>(out), 1);
    // FF FF FF FF read as a signed KeyID gives -1; an empty key gives 0.
    ASSERT_EQ(o->ExecCommand(protocol::crypto::kSetDefaultKey, std::string("\xff\xff\xff\xff")), 0);
    ASSERT_EQ(o->ExecCommand(protocol::crypto::kGetKeyId, {}, {}, {}, &out), 0);
    EXPECT_EQ(std::get<std::int64_t>(out), -1);
    ASSERT_EQ(o->ExecCommand(protocol::crypto::kSetDefaultKey, std::string()), 0);  // clears the key
    ASSERT_EQ(o->ExecCommand(protocol::crypto::kGetKeyId, {}, {}, {}, &out), 0);
    EXPECT_EQ(std::get<std::int64_t>(out), 0);
    // An unknown command number is accepted and returns 0.
    EXPECT_EQ(o->ExecCommand(99, std::string("ignored")), 0);
}

TEST_F(CipherObject, ExecCommand0InitialisesTheDefaultKey)
{
    auto o = makeObject();
    RecordingSink sink;
    o->Advise(&sink);
    // The connection manager's start: preset key (command 11), then command 0.
    ASSERT_EQ(o->ExecCommand(protocol::crypto::kSetDefaultKey, kKey56), 0);
    // A preset key plus kStart fires the change event once.
    ASSERT_EQ(o->ExecCommand(protocol::crypto::kStart), 0);
    EXPECT_EQ(sink.ids.size(), 1u);
    // A key given to command 0 wins over the current one.
    const std::string other = keyBytes(56, 'q').toStdString();
    ASSERT_EQ(o->ExecCommand(protocol::crypto::kStart, other), 0);
    EXPECT_EQ(state->defaultKey, other);
    // No key at all: the key-file dialog, cancelled.
    ASSERT_EQ(o->ExecCommand(protocol::crypto::kSetDefaultKey, std::string()), 0);
    // With the key cleared, kStart opens the dialog, which is cancelled here, so the result is -5.
    EXPECT_EQ(o->ExecCommand(protocol::crypto::kStart), -5);
}

TEST_F(CipherObject, SignModesOfTheBuiltInEngine)
{
    auto o = makeObject();
    ASSERT_EQ(o->ExecCommand(protocol::crypto::kSetDefaultKey, kKey56), 0);
    SignKeys keys;
    keys[0] = keyBytes(56, 'e').toStdString();
    std::string a, b, back;
    // Mode 101 encrypts with keys[0], mode 102 with the default key. CryptAndSign2Text mode 1
    // reads with the default key, and mode 101 with keys[0].
    ASSERT_EQ(o->Text2CryptAndSign("one", a, 101, keys), 0);
    ASSERT_EQ(o->Crypt2Text(a, keys[0], back), 0);
    EXPECT_EQ(back, "one");
    ASSERT_EQ(o->Text2CryptAndSign("two", b, 102), 0);
    ASSERT_EQ(o->CryptAndSign2Text(b, back, 1), 0);
    EXPECT_EQ(back, "two");
    ASSERT_EQ(o->CryptAndSign2Text(a, back, 101, keys), 0);
    EXPECT_EQ(back, "one");
    std::string dest = "unchanged";
    for (int mode : {0, 2, 100, 204})
        EXPECT_EQ(o->Text2CryptAndSign("x", dest, mode), -100) << mode;
    EXPECT_EQ(o->CryptAndSign2Text(b, dest, 7), -100);
    EXPECT_EQ(dest, "unchanged");
    // A 55-byte keys[0] gives -7 in mode 101.
    keys[0].resize(55);
    EXPECT_EQ(o->Text2CryptAndSign("x", dest, 101, keys), -7);
}

TEST_F(CipherObject, Mode1FollowsTheCryptoSystemReadAtTheLastExecCommand0)
{
    // Section and key names match regardless of case, and the lowercase system name is accepted.
    // The settings are read when the object is built.
    writeIni("[main]\ncrypto_system=verba\n[VERBA]\nPROVIDER_LIBRARY=libno-such-provider.so\n");
    auto o = makeObject();
    EXPECT_EQ(state->cryptoSystem, kVerbaSystem);
    std::string dest;
    try {
        // With the provider system chosen, mode 1 tries to load the provider library and throws
        // with the loader's text.
        o->Text2CryptAndSign("x", dest, 1);
        FAIL() << "the provider cannot be loaded";
    } catch (const CipherError& e) {
        EXPECT_STREQ(e.what(), "Ошибка загрузки Verba. Не могу загрузить модуль libno-such-provider.so");
    }
    // With the provider chosen, InitDef does nothing and leaves KeyID.
    int keyId = 77;
    EXPECT_EQ(o->InitDef(kKey56, keyId), 0);
    EXPECT_EQ(keyId, 77);
    EXPECT_TRUE(state->defaultKey.empty());

    writeIni("[MAIN]\nCRYPTO_SYSTEM=NATIVE\n");
    // The ini has changed, but it is read again only at kStart, so mode 1 still goes to the
    // provider.
    EXPECT_THROW(o->Text2CryptAndSign("x", dest, 1), CipherError);  // not re-read yet
    ASSERT_EQ(o->ExecCommand(protocol::crypto::kStart, kKey56), 0);
    ASSERT_EQ(o->Text2CryptAndSign("packet", dest, 1), 0);
    std::string back;
    ASSERT_EQ(o->Crypt2Text(dest, kKey56, back), 0);
    EXPECT_EQ(back, "packet");
}

TEST_F(CipherObject, ObjectsShareTheProcessState)
{
    auto first = makeObject();
    auto second = makeObject();
    ASSERT_EQ(first->ExecCommand(protocol::crypto::kSetDefaultKey, kKey56), 0);
    std::string encoded, back;
    // The first object's default key serves the second, because both hold the same CipherState.
    ASSERT_EQ(first->Text2CryptDef("shared", encoded), 0);
    ASSERT_EQ(second->Crypt2TextDef(encoded, back), 0);
    EXPECT_EQ(back, "shared");
    // processCipherState hands out the same shared pointer on every call.
    EXPECT_EQ(processCipherState(), processCipherState());
}

TEST_F(CipherObject, ShowSetupFormGoesToTheUserInterface)
{
    auto o = makeObject();
    o->ShowSetupForm();
    EXPECT_EQ(prompts->setupForms, QStringList{state->settingsPath});
}

TEST(CipherSettingsFile, DefaultsAndValues)
{
    QTemporaryDir dir;
    CipherSettings s;
    // A missing file still reads successfully and gives the defaults; the key device plus "/" is
    // the removable medium path.
    ASSERT_TRUE(CipherSettings::read(dir.filePath("none.ini"), s));
    EXPECT_EQ(s.cryptoSystem, kNativeSystem);
    EXPECT_EQ(s.nativeKeyPath, removableMediumPath());
    EXPECT_EQ(s.verba.keyPath, removableMediumPath());
    EXPECT_EQ(s.verba.keyDevice + "/", removableMediumPath());
    EXPECT_TRUE(s.verba.loadKeyOnStart);
    EXPECT_TRUE(s.verba.unloadKeyOnExit);
    EXPECT_EQ(s.verba.providerLibrary, kDefaultProviderLibrary);
    EXPECT_TRUE(s.verba.selfSignKeyId.isEmpty());

    const QString path = dir.filePath("CipherAuto.ini");
    // CRLF line ends, spaces around names and values, mixed-case names and the values no and Yes
    // must all be understood.
    writeFile(path, "[Verba]\r\n key_path = /keys/ \r\nLOAD_KEY_ON_START=no\r\nUnload_Key_On_Exit=Yes\r\n"
                    "SELF_SIGN_KEY_ID=000112345601\r\n[MAIN]\r\nCRYPTO_SYSTEM=Native\r\n");
    ASSERT_TRUE(CipherSettings::read(path, s));
    EXPECT_EQ(s.cryptoSystem, kNativeSystem);
    EXPECT_EQ(s.verba.keyPath, "/keys/");
    EXPECT_FALSE(s.verba.loadKeyOnStart);
    EXPECT_TRUE(s.verba.unloadKeyOnExit);
    EXPECT_EQ(s.verba.selfSignKeyId, "000112345601");
    for (const char* value : {"VERBA", "verba", "Verba"}) {
        writeFile(path, QByteArray("[MAIN]\nCRYPTO_SYSTEM=") + value + "\n");
        ASSERT_TRUE(CipherSettings::read(path, s));
        EXPECT_EQ(s.cryptoSystem, kVerbaSystem) << value;
    }
}

TEST(CipherSettingsFile, WritingAValueKeepsTheRestOfTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("CipherAuto.ini");
    writeFile(path, "; comment\n[MAIN]\nCRYPTO_SYSTEM=VERBA\nOTHER=1\n\n[VERBA]\nKEY_PATH=/a/\n");
    tessan::IniFile ini(path);
    ASSERT_TRUE(ini.load());
    // An existing key is rewritten in place with the name as given. A new key goes at the end of
    // its section, before the blank line. A new section is added at the end after a blank line.
    ini.setValue("main", "crypto_system", "NATIVE");
    ini.setValue("MAIN", "NEW", "x");
    ini.setValue("NATIVE", "KEY_PATH", "/k/file.key");
    ASSERT_TRUE(ini.save());
    EXPECT_EQ(readFile(path), "; comment\n[MAIN]\ncrypto_system=NATIVE\nOTHER=1\nNEW=x\n\n"
                              "[VERBA]\nKEY_PATH=/a/\n\n[NATIVE]\nKEY_PATH=/k/file.key\n");
}
