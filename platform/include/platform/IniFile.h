#pragma once
// A small ini file of [sections] and key=value lines, read and written the way Windows
// profile files behave: section and key names match in any letter case, values are the raw
// text after '=' with surrounding blanks trimmed, and writing a value keeps every other line
// (comments, unknown keys) as it was.

#include <QString>
#include <QStringList>

namespace cipherauto {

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
    void setValue(const QString& section, const QString& key, const QString& value);

    const QString& path() const { return path_; }
    const QString& errorString() const { return error_; }
    const QStringList& lines() const { return lines_; }

private:
    int findSection(const QString& section) const;  // index of the [section] line or -1
    int findKey(int sectionLine, const QString& key) const;

    QString path_;
    QStringList lines_;
    QString error_;
};

}  // namespace cipherauto
