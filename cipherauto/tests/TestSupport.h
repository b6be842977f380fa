/*
 * Test helpers that let the crypto code run without dialogs and with real files. ScriptedPrompts
 * implements the prompt interface: it records every message in a list and answers key-file dialogs
 * and confirmations from queues that the test fills beforehand. When a queue is empty, the answer
 * is "no file" or "no". The file helpers create parent folders when writing and read a file that
 * cannot be opened as empty bytes.
 */
#pragma once
// Helpers shared by the crypto library's tests: scripted answers to the library's questions
// and small file helpers.

#include "cipherauto/CipherPrompts.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <deque>
#include <optional>

namespace cipherauto::test {

class ScriptedPrompts : public ICipherPrompts {
public:
    // Each entry answers one dialog call in order; an empty optional stands for a cancelled
    // dialog.
    std::deque<std::optional<QString>> keyFiles;  // answers of the key-file dialog, in order
    std::deque<bool> answers;                     // answers to confirm(), in order
    QStringList startFiles, errors, questions, infos, setupForms;

    std::optional<QString> chooseKeyFile(const QString& startFile) override
    {
        startFiles << startFile;
        // Calls beyond the script behave as cancelled, but the start file is still recorded.
        if (keyFiles.empty())
            return std::nullopt;
        const bool chosen = keyFiles.front().has_value();
        const QString file = chosen ? *keyFiles.front() : QString();
        keyFiles.pop_front();
        if (!chosen)
            return std::nullopt;
        return file;
    }
    void showError(const QString& text) override { errors << text; }
    bool confirm(const QString& text) override
    {
        questions << text;
        // An exhausted queue answers no, so questions the test did not script are declined.
        if (answers.empty())
            return false;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
    void showInformation(const QString& text) override { infos << text; }
    void showSetupForm(const QString& settingsPath) override { setupForms << settingsPath; }
};

inline void writeFile(const QString& path, const QByteArray& data)
{
    // Parent folders are made first, so a test can write a nested path such as
    // "medium/HD1/secret1.key" in one call.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write " + path.toStdString());
    f.write(data);
}

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A missing or unreadable file reads as empty bytes, so a comparison fails instead of
    // throwing.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline QByteArray keyBytes(int size, char seed = 'k')
{
    QByteArray k;
    // Byte i is seed + 13·i, cut down to char. With the default 'k' (107), the bytes are 'k', 'x'
    // (120), then 133, which wraps in a signed char.
    for (int i = 0; i < size; ++i)
        k.append(static_cast<char>(seed + i * 13));
    return k;
}

}  // namespace cipherauto::test
