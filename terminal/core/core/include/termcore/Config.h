#pragma once
// TConfig: the terminal's per-user settings under one sub-key (Shell, AutoOpenDesktop,
// MDI\Desktops\<name>, MDI\DefaultSettings ...). The values live in the terminal's
// settings file (QSettings, INI format, organisation Korvel, application KalvoOnLine);
// sub-keys separated by "\" become groups.
//
// Value and key names are kept as given: "/", "\" and "%" in them are escaped so that a
// menu path or a desktop name cannot reach into another group. Names are case-sensitive.
// Value names come back in sorted order, not in the order they were written.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>

class QSettings;

namespace termcore {

class EConfigError : public std::runtime_error {
public:
    explicit EConfigError(const QString& message)
        : std::runtime_error(message.toStdString()), text_(message) {}
    QString text() const { return text_; }

private:
    QString text_;
};

class TConfig {
public:
    // The terminal's own settings file.
    static std::unique_ptr<QSettings> OpenTerminalSettings();

    // Opens the sub-key in store (the terminal's settings file when null). The store
    // must outlive the TConfig.
    explicit TConfig(const QString& subKey = {}, QSettings* store = nullptr);
    ~TConfig();
    TConfig(const TConfig&) = delete;
    TConfig& operator=(const TConfig&) = delete;

    QString SubKey() const { return subKey_; }

    bool ValueExists(const QString& name) const;
    void DeleteValue(const QString& name);
    QStringList GetValueNames() const;
    QStringList GetKeyNames() const;
    bool KeyExists(const QString& subKey) const;
    // Deletes a sub-key with all its values and sub-keys.
    void DeleteKey(const QString& subKey);

    // Reads raise EConfigError when the value is missing or not of that type.
    std::int32_t ReadInteger(const QString& name) const;
    bool ReadBool(const QString& name) const;
    QString ReadString(const QString& name) const;
    QByteArray ReadBinaryData(const QString& name) const;
    std::int32_t ReadInteger(const QString& name, std::int32_t def) const;
    bool ReadBool(const QString& name, bool def) const;
    QString ReadString(const QString& name, const QString& def) const;

    void WriteInteger(const QString& name, std::int32_t v);
    void WriteBool(const QString& name, bool v);
    void WriteString(const QString& name, const QString& v);
    void WriteBinaryData(const QString& name, const QByteArray& v);

    // Writes pending changes to the file; false (with the reason) when that failed.
    bool Flush(QString* error = nullptr);

private:
    QString key(const QString& name) const;

    std::unique_ptr<QSettings> own_;
    QSettings* store_;
    QString subKey_;
    QString group_;
};

// A name made safe as one settings key segment, and back.
QString EscapeConfigName(const QString& name);
QString UnescapeConfigName(const QString& escaped);

}  // namespace termcore
