// The exports of libCipherAuto.so: the object factory, its interface version and the set-up
// form. Nothing else is visible outside the library.

#include "cipherauto/CipherAutoObject.h"
#include "cipherauto/QtCipherPrompts.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

namespace {

// The dialogs need a running QApplication; without one the questions are answered "no".
class ProcessPrompts final : public cipherauto::ICipherPrompts {
public:
    std::optional<QString> chooseKeyFile(const QString& startFile) override
    {
        if (!hasGui())
            return std::nullopt;
        return qt_.chooseKeyFile(startFile);
    }
    void showError(const QString& text) override
    {
        if (hasGui())
            qt_.showError(text);
        else
            std::fprintf(stderr, "CipherAuto: %s\n", text.toLocal8Bit().constData());
    }
    bool confirm(const QString& text) override { return hasGui() && qt_.confirm(text); }
    void showInformation(const QString& text) override
    {
        if (hasGui())
            qt_.showInformation(text);
    }
    void showSetupForm(const QString& settingsPath) override
    {
        if (!hasGui())
            throw cipherauto::CipherError("The set-up form needs a running Qt Widgets application");
        qt_.showSetupForm(settingsPath);
    }

private:
    static bool hasGui() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }
    cipherauto::QtCipherPrompts qt_;
};

std::shared_ptr<cipherauto::ICipherPrompts> processPrompts()
{
    static const auto prompts = std::make_shared<ProcessPrompts>();
    return prompts;
}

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

__attribute__((visibility("default"))) cipherauto::ICipherAutoObject*
CipherAuto_CreateObject(char* errorText, std::size_t errorSize)
{
    try {
        return new cipherauto::CipherAutoObject(cipherauto::processCipherState(), processPrompts());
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
        processPrompts()->showSetupForm(cipherauto::processCipherState()->settingsPath);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "CipherAuto: %s\n", e.what());
    }
}

}  // extern "C"
