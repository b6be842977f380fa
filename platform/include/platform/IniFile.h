#pragma once
// A small ini file of [sections] and key=value lines, read and written the way Windows
// profile files behave: section and key names match in any letter case, values are the raw
// text after the first '=' with surrounding blanks trimmed (no escapes: a backslash, ';' or
// '=' inside a value is part of it), lines that start with ';' or '#' are comments, and
// writing a value keeps every other line (comments, unknown keys) as it was. A section may
// appear more than once; its keys are looked up in every part, the first found wins. The
// file is UTF-8; its line ends (LF or CR LF) are kept when it is written back.
//
// The crypto library's CipherAuto.ini and the terminal's tessan.ini are both read and written
// through it.

#include <QString>
#include <QStringList>

#include <optional>

namespace tessan {

class IniFile {
public:
    IniFile() = default;
    explicit IniFile(QString path) : path_(std::move(path)) {}

    // Reads the file; a missing file is an empty ini. False (with errorString) only when the
    // file exists and cannot be read.
    bool load();
    // Writes the file atomically. False with errorString on failure.
    bool save();

    QString value(const QString& section, const QString& key, const QString& fallback = {}) const;
    // The value, or nothing when the section has no such key.
    std::optional<QString> entry(const QString& section, const QString& key) const;
    void setValue(const QString& section, const QString& key, const QString& value);

    // A value without the quotes around it ("text" or 'text'), as profile readers take it.
    static QString unquoted(const QString& value);

    const QString& path() const { return path_; }
    const QString& errorString() const { return error_; }
    const QStringList& lines() const { return lines_; }
    // The file's lines end in CR LF (as read; new files use LF).
    bool crlf() const { return crlf_; }

private:
    int findSection(const QString& section, int from = 0) const;  // index of a [section] line or -1
    int findKey(int sectionLine, const QString& key) const;
    int findKeyInAnyPart(const QString& section, const QString& key) const;

    QString path_;
    QStringList lines_;
    QString error_;
    bool crlf_ = false;
};

}  // namespace tessan
