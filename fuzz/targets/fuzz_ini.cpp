// The INI reader and writer on arbitrary file contents: the platform's IniFile (behind
// CipherAuto.ini and tessan.ini) and the terminal's trading options read through it. Never
// crash. IniFile: a value set under a section and key of the file reads back as set, leaves
// every other value as it was, and survives a save and a load. Trading options: every value read is within its range, and what is written reads
// back the same with the file's other lines kept.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "Sanitizers.h"
#include "platform/IniFile.h"
#include "termcore/TessanSettings.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// The file of every input, in memory when the machine has a memory file system (saving
// syncs the file to its disk).
const QString& scratch()
{
    static const QString dir = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    static const QString path = [] {
        std::atexit([] { QFile::remove(scratch()); });
        return dir + QStringLiteral("/tessan-fuzz-ini-%1.ini").arg(QString::number(::getpid()));
    }();
    return path;
}

void writeFile(const QByteArray& bytes)
{
    QFile f(scratch());
    check(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size());
}

// Sections and keys named in the file that a program could set (a key that starts a
// comment or a section, or holds '=', is no key).
std::vector<std::pair<QString, QString>> names(const QStringList& lines)
{
    std::vector<std::pair<QString, QString>> out;
    QString section;
    for (const QString& line : lines) {
        const QString t = line.trimmed();
        if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'))) {
            section = t.mid(1, t.size() - 2).trimmed();
            continue;
        }
        const int eq = t.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString key = t.left(eq).trimmed();
        if (key.isEmpty() || key.startsWith(QLatin1Char(';')) || key.startsWith(QLatin1Char('#'))
            || key.startsWith(QLatin1Char('[')))
            continue;
        out.emplace_back(section, key);
    }
    if (out.empty())
        out.emplace_back(QStringLiteral("Settings"), QStringLiteral("Key"));
    return out;
}

void iniFile(std::uint8_t pick)
{
    tessan::IniFile ini(scratch());
    check(ini.load());
    const auto all = names(ini.lines());
    std::vector<QString> before;
    for (const auto& [s, k] : all)
        before.push_back(ini.value(s, k, QStringLiteral("<none>")));

    const auto& [section, key] = all[pick % all.size()];
    const QString value = QStringLiteral("значение %1").arg(pick);
    ini.setValue(section, key, value);
    check(ini.value(section, key) == value);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const bool same = all[i].first.compare(section, Qt::CaseInsensitive) == 0
                          && all[i].second.compare(key, Qt::CaseInsensitive) == 0;
        if (!same)
            check(ini.value(all[i].first, all[i].second, QStringLiteral("<none>")) == before[i]);
    }

    // Saved and loaded, every value reads the same (a line's stray CR may go: it is no value).
    check(ini.save());
    tessan::IniFile again(scratch());
    check(again.load() && again.lines().size() == ini.lines().size());
    for (const auto& [s, k] : names(ini.lines()))
        check(again.value(s, k, QStringLiteral("<none>")) == ini.value(s, k, QStringLiteral("<none>")));
}

void tradingOptions()
{
    const termcore::TTessanSettingsValues v = termcore::TTessanSettings::Read(scratch());
    using V = termcore::TTessanSettingsValues;
    check(v.PauseBeforeFind >= V::kPauseMin && v.PauseBeforeFind <= V::kPauseMax);
    check(v.CursorPosInNewOrder >= 0 && v.CursorPosInNewOrder < V::kCursorPositions);
    check(v.BrowserChoice >= 0 && v.BrowserChoice < V::kBrowsers);
    check(v.ActionPriceDeltaPercent >= V::kPercentMin && v.ActionPriceDeltaPercent <= V::kPercentMax);

    QFile f(scratch());
    check(f.open(QIODevice::ReadOnly));
    const QByteArray original = f.readAll();
    f.close();
    check(termcore::TTessanSettings::Write(scratch(), v).isEmpty());
    // The percentage is written with 15 significant digits.
    termcore::TTessanSettingsValues back = termcore::TTessanSettings::Read(scratch());
    check(std::abs(back.ActionPriceDeltaPercent - v.ActionPriceDeltaPercent) <= 1e-13 * V::kPercentMax);
    back.ActionPriceDeltaPercent = v.ActionPriceDeltaPercent;
    check(back == v);
    // The lines outside the section stay.
    check(f.open(QIODevice::ReadOnly));
    const QString written = QString::fromUtf8(f.readAll());
    bool inside = false;
    for (QString line : QString::fromUtf8(original).split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString t = line.trimmed();
        if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']')))
            inside = t.mid(1, t.size() - 2).trimmed().compare(termcore::TTessanSettings::kSection, Qt::CaseInsensitive) == 0;
        if (!inside && !t.isEmpty())
            check(written.contains(line));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    writeFile(QByteArray(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1)));
    if (data[0] & 1)
        iniFile(data[0] >> 1);
    else
        tradingOptions();
    return 0;
}
