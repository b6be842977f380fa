/*
 * Keeps the file as a list of lines without their line ends; every lookup scans those lines again,
 * and setValue edits them in place, so the expected order is load, then value or setValue, then
 * save. findSection finds a header line, findKey scans that part up to the next header, and
 * findKeyInAnyPart walks every repeat of a section.
 */
#include "platform/IniFile.h"

#include <QFile>
#include <QSaveFile>

namespace tessan {

namespace {

bool isSectionLine(const QString& trimmed)
{
    return trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']'));
}

}  // namespace

bool IniFile::load()
{
    // Every field is reset first, so a failed or missing-file load never keeps lines of an earlier
    // file.
    lines_.clear();
    error_.clear();
    crlf_ = false;
    QFile file(path_);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        error_ = file.errorString();
        return false;
    }
    const QString text = QString::fromUtf8(file.readAll());
    // One CR LF anywhere makes save end every line with CR LF, even lines that had LF alone.
    crlf_ = text.contains(QLatin1String("\r\n"));
    lines_ = text.split(QLatin1Char('\n'));
    for (QString& line : lines_) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    // A final newline leaves an empty last element after the split: "a\nb\n" gives a, b, "" and is
    // stored as a, b, so save does not add a blank line.
    if (!lines_.isEmpty() && lines_.last().isEmpty())
        lines_.removeLast();
    return true;
}

// The old file stays in place until commit; each line, the last one included, gets the line end
// noted by load.
bool IniFile::save()
{
    error_.clear();
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly)) {
        error_ = file.errorString();
        return false;
    }
    const QByteArray eol = crlf_ ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
    QByteArray data;
    for (const QString& line : lines_)
        data += line.toUtf8() + eol;
    // Without a successful commit QSaveFile discards its temporary file, so a short write leaves
    // the old file untouched.
    if (file.write(data) != data.size() || !file.commit()) {
        error_ = file.errorString();
        return false;
    }
    return true;
}

int IniFile::findSection(const QString& section, int from) const
{
    for (int i = from; i < lines_.size(); ++i) {
        const QString t = lines_[i].trimmed();
        // The name between the brackets is trimmed too, so "[ Main ]" matches "main".
        if (isSectionLine(t) && t.mid(1, t.size() - 2).trimmed().compare(section, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

int IniFile::findKey(int sectionLine, const QString& key) const
{
    for (int i = sectionLine + 1; i < lines_.size(); ++i) {
        const QString t = lines_[i].trimmed();
        // A part's keys end at the next line that looks like a section header.
        if (isSectionLine(t))
            break;
        if (t.startsWith(QLatin1Char(';')) || t.startsWith(QLatin1Char('#')))
            continue;
        const int eq = t.indexOf(QLatin1Char('='));
        // eq > 0 skips lines that begin with '=' and lines with no '=' at all (indexOf gives -1).
        if (eq > 0 && t.left(eq).trimmed().compare(key, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

int IniFile::findKeyInAnyPart(const QString& section, const QString& key) const
{
    // Searching resumes after each header found, so a key only in a later repeat of the section is
    // still found.
    for (int s = findSection(section); s >= 0; s = findSection(section, s + 1)) {
        const int k = findKey(s, key);
        if (k >= 0)
            return k;
    }
    return -1;
}

std::optional<QString> IniFile::entry(const QString& section, const QString& key) const
{
    const int k = findKeyInAnyPart(section, key);
    if (k < 0)
        return std::nullopt;
    const QString& line = lines_[k];
    // Everything after the first '=' is the value, so "a=b=c" gives "b=c".
    return line.mid(line.indexOf(QLatin1Char('=')) + 1).trimmed();
}

QString IniFile::value(const QString& section, const QString& key, const QString& fallback) const
{
    return entry(section, key).value_or(fallback);
}

QString IniFile::unquoted(const QString& value)
{
    // Only matching quotes at both ends are removed: "'x'" gives x, while "\"x'" and a lone quote
    // stay as they are.
    if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\''))
        && value.back() == value.front())
        return value.mid(1, value.size() - 2);
    return value;
}

void IniFile::setValue(const QString& section, const QString& key, const QString& value)
{
    // The key is written in the caller's letter case; a found line is replaced whole, so the old
    // key's spelling and blanks around '=' are lost.
    const QString entry = key + QLatin1Char('=') + value;
    const int s = findSection(section);
    if (s < 0) {
        // A new section is separated from the text above by one blank line, unless the file is
        // empty or already ends blank.
        if (!lines_.isEmpty() && !lines_.last().trimmed().isEmpty())
            lines_.append(QString());
        lines_.append(QLatin1Char('[') + section + QLatin1Char(']'));
        lines_.append(entry);
        return;
    }
    // A key missing from every part is added to the first part, at s, not to a later repeat.
    const int k = findKeyInAnyPart(section, key);
    if (k >= 0) {
        lines_[k] = entry;
        return;
    }
    // Append after the section's last non-blank line.
    int last = s;
    for (int i = s + 1; i < lines_.size(); ++i) {
        const QString t = lines_[i].trimmed();
        if (isSectionLine(t))
            break;
        if (!t.isEmpty())
            last = i;
    }
    // Trailing blank lines stay between this part and the next header; with only the header
    // present the entry goes right below it.
    lines_.insert(last + 1, entry);
}

}  // namespace tessan
