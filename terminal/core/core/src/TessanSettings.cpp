/*
 * Keeps a fixed set of terminal preferences in one section of an INI file: six confirmation flags,
 * a pause, a cursor position, a browser choice and a price-delta percentage. Read parses each key
 * leniently, falls back to that key's default when the key is missing or unparsable, and then runs
 * Correct to pull the values into range. Write loads the existing file, overwrites only these keys
 * and saves, returning an error text, or an empty string on success. A TTessanSettings object
 * loads its values when it is constructed, and Apply corrects, stores, writes and signals. The
 * first object constructed becomes the one that Instance returns.
 */
#include "termcore/TessanSettings.h"

#include <QStringList>

#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "platform/IniFile.h"
#include "platform/Paths.h"

namespace termcore {

namespace {

// Only the first constructed TTessanSettings sets this, and the destructor clears it only when it
// points at the dying object, so Instance() returns null before any construction and after that
// object is destroyed.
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

// The section's value of a key (names compared without regard to case), without quotes.
std::optional<QString> find(const tessan::IniFile& values, const QString& key)
{
    // A missing key gives nullopt, and every reader below turns that into its default.
    if (auto v = values.entry(TTessanSettings::kSection, key))
        return tessan::IniFile::unquoted(*v);
    return std::nullopt;
}

// Leading and trailing blanks are ignored, but the rest must be a complete base-10 long long:
// "0x10", "1.5", "" or a value past the long long range give nullopt.
std::optional<long long> toInteger(const QString& text)
{
    bool ok = false;
    const long long v = text.trimmed().toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return v;
}

// An integer counts by zero or nonzero, so "2" is true and "0" is false; otherwise "true" or
// "false" in any case; any other text, such as "yes", keeps def.
bool readBool(const tessan::IniFile& values, const QString& key, bool def)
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

int readInt(const tessan::IniFile& values, const QString& key, int def)
{
    const auto text = find(values, key);
    if (!text)
        return def;
    // Text that is not an integer keeps def instead of becoming zero.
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
double readPercent(const tessan::IniFile& values, const QString& key, double def)
{
    const auto text = find(values, key);
    if (!text)
        return def;
    QString t = text->trimmed();
    // The comma is swapped only when there is no dot and exactly one comma, so "1,5" becomes
    // "1.5"; any other text is parsed unchanged.
    if (!t.contains(QLatin1Char('.')) && t.count(QLatin1Char(',')) == 1)
        t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = t.toDouble(&ok);  // QString::toDouble reads the C locale
    // A text that parses to infinity or NaN is rejected like unparsable text.
    return ok && std::isfinite(v) ? v : def;
}

}  // namespace

// The pause is clamped to its nearest bound, while the cursor position and the browser choice fall
// back to 0 and the percentage falls back to its default rather than to a bound.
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
    // The negated test also catches NaN, since every comparison with NaN is false.
    if (!(ActionPriceDeltaPercent >= kPercentMin && ActionPriceDeltaPercent <= kPercentMax))
        ActionPriceDeltaPercent = kPercentDefault;
}

// Compares field by field, so a field added to the struct must also be added here, or two values
// that differ in it compare equal.
bool TTessanSettingsValues::operator==(const TTessanSettingsValues& o) const
{
    return ConfirmNewOrder == o.ConfirmNewOrder && ConfirmNewGroupOrder == o.ConfirmNewGroupOrder
           && ConfirmDelOrder == o.ConfirmDelOrder && ConfirmDelGroupOrder == o.ConfirmDelGroupOrder
           && ConfirmEditOrder == o.ConfirmEditOrder && ConfirmEditGroupOrder == o.ConfirmEditGroupOrder
           && PauseBeforeFind == o.PauseBeforeFind && CursorPosInNewOrder == o.CursorPosInNewOrder
           && BrowserChoice == o.BrowserChoice && ActionPriceDeltaPercent == o.ActionPriceDeltaPercent;
}

// An empty path means the file named kFileName beside the program; the values are loaded at once,
// so they are usable right after construction.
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
    tessan::IniFile v(path);
    // A file that does not load gives the default-constructed values, which skip Correct.
    if (!v.load())
        return r;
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

// Loading first keeps every other key and section of the file; when the load fails, nothing is
// written.
QString TTessanSettings::Write(const QString& path, const TTessanSettingsValues& values)
{
    tessan::IniFile ini(path);
    if (!ini.load())
        return QStringLiteral("Файл настроек %1 не читается").arg(path);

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
    for (const auto& [key, value] : items)
        ini.setValue(kSection, key, value);
    if (!ini.save())
        return QStringLiteral("Файл настроек %1 не записан: %2").arg(path, ini.errorString());
    // An empty string means success.
    return {};
}

// The stored values change and SettingsChanged is emitted even when the write fails; the caller
// learns of the failure only from the returned text.
QString TTessanSettings::Apply(const TTessanSettingsValues& values)
{
    values_ = values;
    values_.Correct();
    const QString error = Write(path_, values_);
    emit SettingsChanged();
    return error;
}

}  // namespace termcore
