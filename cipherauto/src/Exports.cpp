// The exports of libCipherAuto.so: the object factory, its interface version and the set-up
// form. Nothing else is visible outside the library.

#include "cipherauto/CipherAutoObject.h"
#include "cipherauto/QtCipherPrompts.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

namespace {

// The dialogs need a running QApplication on a screen; without one the questions are
// answered "no" and errors go to stderr.
class ProcessPrompts final : public cipherauto::ICipherPrompts {
public:
    // Without a usable screen this returns nullopt, the same answer as a cancelled dialog, so a
    // caller asking for a key file gets "no file" instead of waiting on an invisible window.
    std::optional<QString> chooseKeyFile(const QString& startFile) override
    {
        if (!hasGui())
            return std::nullopt;
        return qt_.chooseKeyFile(startFile);
    }
    void showError(const QString& text) override
    {
        // With a screen the error is shown as a dialog; otherwise it goes to stderr, prefixed and
        // converted to the local 8-bit encoding.
        if (hasGui())
            qt_.showError(text);
        else
            std::fprintf(stderr, "CipherAuto: %s\n", text.toLocal8Bit().constData());
    }
    // The && short-circuits, so headless the Qt dialog is never opened and the answer is false.
    bool confirm(const QString& text) override { return hasGui() && qt_.confirm(text); }
    void showInformation(const QString& text) override
    {
        if (hasGui())
            qt_.showInformation(text);
    }
    // Unlike the other prompts, this one throws when headless, because the caller asked for the
    // form itself; the exported ShowSetupForm catches the error and prints it.
    void showSetupForm(const QString& settingsPath) override
    {
        if (!hasGui())
            throw cipherauto::CipherError("The set-up form needs a running Qt Widgets application");
        qt_.showSetupForm(settingsPath);
    }

private:
    // A dialog on a platform without a screen (a program run headless, or without a display)
    // would wait for ever for somebody who cannot see it.
    static bool hasGui()
    {
        // qobject_cast yields null both when no application exists and when it is only a
        // QCoreApplication or QGuiApplication, so widgets cannot be created.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            return false;
        const QString platform = QGuiApplication::platformName();
        // The "offscreen" and "minimal" platform plugins show nothing on a screen, so they count
        // as no GUI.
        return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
    }
    // The real dialogs, reached only after hasGui() has said yes.
    cipherauto::QtCipherPrompts qt_;
};

// Every member's failure reaches the caller as a CipherError with its text, whatever the
// exception was inside.
class GuardedObject final : public cipherauto::ICipherAutoObject {
public:
    // Takes ownership of the inner object; destroying the wrapper destroys it.
    explicit GuardedObject(std::unique_ptr<cipherauto::ICipherAutoObject> inner) : inner_(std::move(inner)) {}

    int Text2Crypt(const std::string& s, const std::string& k, std::string& d, int m) override
    { return guard([&] { return inner_->Text2Crypt(s, k, d, m); }); }
    int Crypt2Text(const std::string& s, const std::string& k, std::string& d, int m) override
    { return guard([&] { return inner_->Crypt2Text(s, k, d, m); }); }
    int Text2CryptDef(const std::string& s, std::string& d, int m) override
    { return guard([&] { return inner_->Text2CryptDef(s, d, m); }); }
    int Crypt2TextDef(const std::string& s, std::string& d, int m) override
    { return guard([&] { return inner_->Crypt2TextDef(s, d, m); }); }
    int InitDef(const std::string& k, int& id) override
    { return guard([&] { return inner_->InitDef(k, id); }); }
    // guard needs a callable that returns an int, so the lambda returns 0, which is then
    // discarded.
    void ShowSetupForm() override
    { guard([&] { inner_->ShowSetupForm(); return 0; }); }
    int Text2CryptAndSign(const std::string& s, std::string& d, int m, const cipherauto::SignKeys& k) override
    { return guard([&] { return inner_->Text2CryptAndSign(s, d, m, k); }); }
    int CryptAndSign2Text(const std::string& s, std::string& d, int m, const cipherauto::SignKeys& k) override
    { return guard([&] { return inner_->CryptAndSign2Text(s, d, m, k); }); }
    int ExecCommand(int c, const cipherauto::AutoValue& i1, const cipherauto::AutoValue& i2,
                    const cipherauto::AutoValue& i3, cipherauto::AutoValue* o1,
                    cipherauto::AutoValue* o2, cipherauto::AutoValue* o3) override
    { return guard([&] { return inner_->ExecCommand(c, i1, i2, i3, o1, o2, o3); }); }
    // Not wrapped by guard, so anything the inner Advise throws passes out unchanged.
    void Advise(cipherauto::ICipherAutoObjectEvents* sink) override { inner_->Advise(sink); }

private:
    // The CipherError branch comes first so such errors are rethrown as they are; any other
    // std::exception keeps its what() text; anything else gets a fixed message.
    template <typename F>
    static int guard(F&& f)
    {
        try {
            return f();
        } catch (const cipherauto::CipherError&) {
            throw;
        } catch (const std::exception& e) {
            throw cipherauto::CipherError(e.what());
        } catch (...) {
            throw cipherauto::CipherError("CipherAuto: unknown failure");
        }
    }
    std::unique_ptr<cipherauto::ICipherAutoObject> inner_;
};

std::shared_ptr<cipherauto::ICipherPrompts> processPrompts()
{
    // A function-local static, built once on first use; every created object and the exported
    // ShowSetupForm share this one instance.
    static const auto prompts = std::make_shared<ProcessPrompts>();
    return prompts;
}

// Copies at most errorSize - 1 bytes and always ends with a NUL. For example, with errorSize 8,
// "unknown failure" becomes "unknown". A null buffer or a zero size writes nothing.
void copyError(const char* text, char* errorText, std::size_t errorSize)
{
    if (!errorText || errorSize == 0)
        return;
    std::strncpy(errorText, text, errorSize - 1);
    errorText[errorSize - 1] = '\0';
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int CipherAuto_InterfaceVersion()
{
    return cipherauto::kInterfaceVersion;
}

// The caller owns the returned object. On failure it gets nullptr and the message in errorText,
// and no exception crosses the C boundary.
__attribute__((visibility("default"))) cipherauto::ICipherAutoObject*
CipherAuto_CreateObject(char* errorText, std::size_t errorSize)
{
    try {
        return new GuardedObject(std::make_unique<cipherauto::CipherAutoObject>(
            cipherauto::processCipherState(), processPrompts()));
    } catch (const std::exception& e) {
        copyError(e.what(), errorText, errorSize);
    } catch (...) {
        copyError("unknown failure", errorText, errorSize);
    }
    return nullptr;
}

__attribute__((visibility("default"))) void ShowSetupForm()
{
    try {
        // Headless, this reaches the CipherError from ProcessPrompts::showSetupForm, which is
        // printed rather than thrown to the C caller.
        processPrompts()->showSetupForm(cipherauto::processCipherState()->settingsPath);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "CipherAuto: %s\n", e.what());
    }
}

}  // extern "C"
