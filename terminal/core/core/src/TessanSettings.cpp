#include "termcore/TessanSettings.h"

#include <QFile>
#include <QSaveFile>
#include <QStringList>

#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "platform/Paths.h"

namespace term {

namespace {

TTessanSettings* g_instance = nullptr;

// The keys are the names of the dialog's controls that hold the values.
const QString kNewOrder = QStringLiteral("cbConfirmNewOrder");
const QString kNewGroupOrder = QStringLiteral("cbConfirmNewGroupOrder");
const QString kDelOrder = QStringLiteral("cbConfirmDelOrder");
const QString kDelGroupOrder = QStringLiteral("cbConfirmDelGroupOrder");
const QString kEditOrder = QStringLiteral("cbConfirmEditOrder");
const QString kEditGroupOrder = QStringLiteral("cbConfirmEditGroupOrder");
const QString kPause = QStringLiteral("sePauseBeforeFind");
const QString kCursorPos = QStringLiteral("cbCursorPosInNewOrder");
const QString kBrowser = QStringLiteral("cbBrowser");
const QString kPercent = QStringLiteral("ceActionPriceDeltaPercent");

struct TIniLines {
    QStringList Lines;
    bool Crlf = false;
};

// Reads the file's lines; nullopt when the file exists but cannot be read.
std::optional<TIniLines> readLines(const QString& path, bool& exists)
{
    QFile f(path);
    exists = f.exists();
    TIniLines r;
    if (!exists)
        return r;
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString text = QString::fromUtf8(f.readAll());
    r.Crlf = text.contains(QLatin1String("\r\n"));
    r.Lines = text.split(QLatin1Char('\n'));
    for (QString& l : r.Lines)
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
    if (!r.Lines.isEmpty() && r.Lines.last().isEmpty())
        r.Lines.removeLast();
    return r;
}

// "[name]" -> name; nullopt for other lines.
std::optional<QString> sectionOf(const QString& line)
{
    const QString t = line.trimmed();
    if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']')))
        return t.mid(1, t.size() - 2).trimmed();
    return std::nullopt;
}

// "key=value" -> key; nullopt for comments and lines without "=".
std::optional<QString> keyOf(const QString& line)
{
    const QString t = line.trimmed();
    if (t.isEmpty() || t.startsWith(QLatin1Char(';')))
        return std::nullopt;
    const int eq = line.indexOf(QLatin1Char('='));
    if (eq <= 0)
        return std::nullopt;
    return line.left(eq).trimmed();
}

// The section's first value of each key (names compared without regard to case).
std::vector<std::pair<QString, QString>> sectionValues(const QStringList& lines)
{
    std::vector<std::pair<QString, QString>> out;
    bool inside = false;
    for (const QString& line : lines) {
        if (auto s = sectionOf(line)) {
            inside = s->compare(TTessanSettings::kSection, Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!inside)
            continue;
        if (auto k = keyOf(line)) {
            QString v = line.mid(line.indexOf(QLatin1Char('=')) + 1).trimmed();
            if (v.size() >= 2 && (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\''))
                && v.back() == v.front())
                v = v.mid(1, v.size() - 2);
            out.emplace_back(*k, v);
        }
    }
    return out;
}

std::optional<QString> find(const std::vector<std::pair<QString, QString>>& values, const QString& key)
{
    for (const auto& [k, v] : values)
        if (k.compare(key, Qt::CaseInsensitive) == 0)
            return v;
    return std::nullopt;
}

std::optional<long long> toInteger(const QString& text)
{
    bool ok = false;
    const long long v = text.trimmed().toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return v;
}

bool readBool(const std::vector<std::pair<QString, QString>>& values, const QString& key, bool def)
{
    const auto text = find(values, key);
    if (!text)
        return def;
    if (auto n = toInteger(*text))
        return *n != 0;
    if (text->compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (text->compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    return def;
}

int readInt(const std::vector<std::pair<QString, QString>>& values, const QString& key, int def)
{
    const auto text = find(values, key);
    if (!text)
        return def;
    const auto n = toInteger(*text);
    if (!n)
        return def;
    // Beyond the int range: well out of every range, so clamping treats it like any other.
    if (*n > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (*n < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return int(*n);
}

// The percentage: "." is the separator this program writes; a comma, as files written under
// a comma locale hold it, is read too.
double readPercent(const std::vector<std::pair<QString, QString>>& values, const QString& key, double def)
{
    const auto text = find(values, key);
    if (!text)
        return def;
    QString t = text->trimmed();
    if (!t.contains(QLatin1Char('.')) && t.count(QLatin1Char(',')) == 1)
        t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = t.toDouble(&ok);  // QString::toDouble reads the C locale
    return ok && std::isfinite(v) ? v : def;
}

}  // namespace

void TTessanSettingsValues::Correct()
{
    if (PauseBeforeFind < kPauseMin)
        PauseBeforeFind = kPauseMin;
    if (PauseBeforeFind > kPauseMax)
        PauseBeforeFind = kPauseMax;
    if (CursorPosInNewOrder < 0 || CursorPosInNewOrder >= kCursorPositions)
        CursorPosInNewOrder = 0;
    if (BrowserChoice < 0 || BrowserChoice >= kBrowsers)
        BrowserChoice = 0;
    if (!(ActionPriceDeltaPercent >= kPercentMin && ActionPriceDeltaPercent <= kPercentMax))
        ActionPriceDeltaPercent = kPercentDefault;
}

bool TTessanSettingsValues::operator==(const TTessanSettingsValues& o) const
{
    return ConfirmNewOrder == o.ConfirmNewOrder && ConfirmNewGroupOrder == o.ConfirmNewGroupOrder
           && ConfirmDelOrder == o.ConfirmDelOrder && ConfirmDelGroupOrder == o.ConfirmDelGroupOrder
           && ConfirmEditOrder == o.ConfirmEditOrder && ConfirmEditGroupOrder == o.ConfirmEditGroupOrder
           && PauseBeforeFind == o.PauseBeforeFind && CursorPosInNewOrder == o.CursorPosInNewOrder
           && BrowserChoice == o.BrowserChoice && ActionPriceDeltaPercent == o.ActionPriceDeltaPercent;
}

TTessanSettings::TTessanSettings(QString path, QObject* parent)
    : QObject(parent), path_(path.isEmpty() ? tessan::fileBesideProgram(kFileName) : std::move(path))
{
    if (!g_instance)
        g_instance = this;
    Load();
}

TTessanSettings::~TTessanSettings()
{
    if (g_instance == this)
        g_instance = nullptr;
}

TTessanSettings* TTessanSettings::Instance() { return g_instance; }

void TTessanSettings::Load() { values_ = Read(path_); }

TTessanSettingsValues TTessanSettings::Read(const QString& path)
{
    TTessanSettingsValues r;
    bool exists = false;
    const auto lines = readLines(path, exists);
    if (!lines)
        return r;
    const auto v = sectionValues(lines->Lines);
    r.ConfirmNewOrder = readBool(v, kNewOrder, true);
    r.ConfirmNewGroupOrder = readBool(v, kNewGroupOrder, true);
    r.ConfirmDelOrder = readBool(v, kDelOrder, true);
    r.ConfirmDelGroupOrder = readBool(v, kDelGroupOrder, true);
    r.ConfirmEditOrder = readBool(v, kEditOrder, true);
    r.ConfirmEditGroupOrder = readBool(v, kEditGroupOrder, true);
    r.PauseBeforeFind = readInt(v, kPause, TTessanSettingsValues::kPauseDefault);
    r.CursorPosInNewOrder = readInt(v, kCursorPos, 0);
    r.BrowserChoice = readInt(v, kBrowser, 0);
    r.ActionPriceDeltaPercent = readPercent(v, kPercent, TTessanSettingsValues::kPercentDefault);
    r.Correct();
    return r;
}

QString TTessanSettings::BoolText(bool v) { return v ? QStringLiteral("1") : QStringLiteral("0"); }

QString TTessanSettings::PercentText(double v)
{
    // QString::number ignores the locale: "." always, no group separators.
    return QString::number(v, 'g', 15);
}

QString TTessanSettings::Write(const QString& path, const TTessanSettingsValues& values)
{
    bool exists = false;
    auto read = readLines(path, exists);
    if (!read)
        return QStringLiteral("Файл настроек %1 не читается").arg(path);
    QStringList& lines = read->Lines;

    const std::vector<std::pair<QString, QString>> items = {
        {kNewOrder, BoolText(values.ConfirmNewOrder)},
        {kNewGroupOrder, BoolText(values.ConfirmNewGroupOrder)},
        {kDelOrder, BoolText(values.ConfirmDelOrder)},
        {kDelGroupOrder, BoolText(values.ConfirmDelGroupOrder)},
        {kEditOrder, BoolText(values.ConfirmEditOrder)},
        {kEditGroupOrder, BoolText(values.ConfirmEditGroupOrder)},
        {kPause, QString::number(values.PauseBeforeFind)},
        {kCursorPos, QString::number(values.CursorPosInNewOrder)},
        {kBrowser, QString::number(values.BrowserChoice)},
        {kPercent, PercentText(values.ActionPriceDeltaPercent)},
    };

    // Find the section: its header line and the line after its last key.
    int header = -1;
    int end = -1;
    for (int i = 0; i < lines.size(); ++i) {
        if (auto s = sectionOf(lines[i])) {
            if (header >= 0)
                break;
            if (s->compare(kSection, Qt::CaseInsensitive) == 0) {
                header = i;
                end = i + 1;
            }
        } else if (header >= 0 && !lines[i].trimmed().isEmpty()) {
            end = i + 1;
        }
    }
    if (header < 0) {
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
            lines << QString();
        lines << QLatin1Char('[') + kSection + QLatin1Char(']');
        header = int(lines.size()) - 1;
        end = int(lines.size());
    }
    for (const auto& [key, value] : items) {
        bool replaced = false;
        for (int i = header + 1; i < end; ++i)
            if (auto k = keyOf(lines[i]); k && k->compare(key, Qt::CaseInsensitive) == 0) {
                lines[i] = key + QLatin1Char('=') + value;
                replaced = true;
                break;
            }
        if (!replaced)
            lines.insert(end++, key + QLatin1Char('=') + value);
    }

    const QString eol = read->Crlf ? QStringLiteral("\r\n") : QStringLiteral("\n");
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QStringLiteral("Файл настроек %1 не записан: %2").arg(path, f.errorString());
    f.write((lines.join(eol) + eol).toUtf8());
    if (!f.commit())
        return QStringLiteral("Файл настроек %1 не записан: %2").arg(path, f.errorString());
    return {};
}

QString TTessanSettings::Apply(const TTessanSettingsValues& values)
{
    values_ = values;
    values_.Correct();
    const QString error = Write(path_, values_);
    emit SettingsChanged();
    return error;
}

}  // namespace term
