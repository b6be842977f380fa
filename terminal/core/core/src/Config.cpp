/*
 * Maps a settings tree whose sub-keys are written with backslashes onto QSettings groups, and
 * reads and writes typed values in one such group. Each name and path segment is escaped, so a '/'
 * or '\' inside a name stays part of the name and does not open a group level. A TConfig works on
 * the store it is given, or opens and owns the per-user INI file when given none. Changes reach
 * disk through Flush. Strict reads raise EConfigError, and the overloads with a default return the
 * default instead.
 */
#include "termcore/Config.h"

#include <QSettings>

namespace termcore {

// '%' is escaped as well, so unescaping can tell a literal "%2F" in a name from an escaped slash:
// "a/b" becomes "a%2Fb", and "%2F" becomes "%252F".
QString EscapeConfigName(const QString& name)
{
    QString out;
    out.reserve(name.size());
    for (QChar c : name) {
        if (c == u'%')
            out += QStringLiteral("%25");
        else if (c == u'/')
            out += QStringLiteral("%2F");
        else if (c == u'\\')
            out += QStringLiteral("%5C");
        else
            out += c;
    }
    return out;
}

// %25 goes last. If it ran first, "%252F" would become "%2F" and the next step would turn that
// into "/" instead of leaving "%2F".
QString UnescapeConfigName(const QString& escaped)
{
    QString out = escaped;
    out.replace(QStringLiteral("%2F"), QStringLiteral("/"));
    out.replace(QStringLiteral("%5C"), QStringLiteral("\\"));
    out.replace(QStringLiteral("%25"), QStringLiteral("%"));
    return out;
}

namespace {

// Splits a backslash path into escaped group levels and drops empty segments: `Desktops\Main\`
// gives "Desktops/Main", and an empty path gives the root group.
QString groupOf(const QString& subKey)
{
    QStringList parts;
    for (const QString& p : subKey.split(u'\\', Qt::SkipEmptyParts))
        parts << EscapeConfigName(p);
    return parts.join(u'/');
}

}  // namespace

std::unique_ptr<QSettings> TConfig::OpenTerminalSettings()
{
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Korvel"),
                                       QStringLiteral("KalvoOnLine"));
}

// With no store, the config opens its own and keeps it in own_, so store_ stays valid as long as
// this object lives; a store passed in is only borrowed and must outlive it.
TConfig::TConfig(const QString& subKey, QSettings* store) : subKey_(subKey), group_(groupOf(subKey))
{
    if (!store) {
        own_ = OpenTerminalSettings();
        store = own_.get();
    }
    store_ = store;
}

TConfig::~TConfig() = default;

QString TConfig::key(const QString& name) const
{
    const QString n = EscapeConfigName(name);
    return group_.isEmpty() ? n : group_ + u'/' + n;
}

bool TConfig::ValueExists(const QString& name) const { return store_->contains(key(name)); }

void TConfig::DeleteValue(const QString& name)
{
    // remove() on a key also removes a group of that name; only remove a value.
    if (ValueExists(name))
        store_->remove(key(name));
}

QStringList TConfig::GetValueNames() const
{
    store_->beginGroup(group_);
    const QStringList keys = store_->childKeys();
    store_->endGroup();
    QStringList out;
    for (const QString& k : keys)
        out << UnescapeConfigName(k);
    return out;
}

QStringList TConfig::GetKeyNames() const
{
    store_->beginGroup(group_);
    const QStringList groups = store_->childGroups();
    store_->endGroup();
    QStringList out;
    for (const QString& g : groups)
        out << UnescapeConfigName(g);
    return out;
}

// Looks for the last level among the child groups of its parent: with group "Root" and sub-key
// `A\B` it lists the groups under "Root/A" and looks for "B"; with no slash, the parent is this
// config's own group.
bool TConfig::KeyExists(const QString& subKey) const
{
    const QString g = groupOf(subKey);
    if (g.isEmpty())
        return false;
    const int slash = g.lastIndexOf(u'/');
    QString parent = group_;
    if (slash >= 0)
        parent = parent.isEmpty() ? g.left(slash) : parent + u'/' + g.left(slash);
    store_->beginGroup(parent);
    const bool found = store_->childGroups().contains(g.mid(slash + 1));
    store_->endGroup();
    return found;
}

// The path is removed relative to this group, and only when its first level exists here as a
// group, so a plain value of that name is left alone.
void TConfig::DeleteKey(const QString& subKey)
{
    const QString g = groupOf(subKey);
    if (g.isEmpty())
        return;   // never the whole sub-key by accident
    store_->beginGroup(group_);
    if (store_->childGroups().contains(g.section(u'/', 0, 0)))
        store_->remove(g);
    store_->endGroup();
}

namespace {

[[noreturn]] void missing(const QString& subKey, const QString& name, const char* type)
{
    throw EConfigError(QStringLiteral("Значение %1\\%2 отсутствует или не является %3")
                           .arg(subKey, name, QString::fromUtf8(type)));
}

}  // namespace

// The value is read back as text and parsed, so an INI entry "42" counts as an integer. Binary
// values, non-numeric text and anything outside 32 bits, such as "3000000000", raise.
std::int32_t TConfig::ReadInteger(const QString& name) const
{
    const QVariant v = store_->value(key(name));
    bool ok = false;
    const qlonglong i = v.toString().toLongLong(&ok);
    if (!v.isValid() || v.typeId() == QMetaType::QByteArray || !ok || i < INT32_MIN || i > INT32_MAX)
        missing(subKey_, name, "целым числом");
    return static_cast<std::int32_t>(i);
}

bool TConfig::ReadBool(const QString& name) const
{
    try {
        return ReadInteger(name) != 0;
    } catch (const EConfigError&) {
        missing(subKey_, name, "логическим значением");
    }
}

QString TConfig::ReadString(const QString& name) const
{
    const QVariant v = store_->value(key(name));
    // A value that QSettings hands back as a list, such as unquoted INI text with commas, is
    // refused rather than joined.
    if (!v.isValid() || v.typeId() == QMetaType::QByteArray || v.typeId() == QMetaType::QStringList)
        missing(subKey_, name, "текстом");
    return v.toString();
}

QByteArray TConfig::ReadBinaryData(const QString& name) const
{
    const QVariant v = store_->value(key(name));
    if (!v.isValid() || v.typeId() != QMetaType::QByteArray)
        missing(subKey_, name, "двоичным значением");
    return v.toByteArray();
}

std::int32_t TConfig::ReadInteger(const QString& name, std::int32_t def) const
{
    try {
        return ReadInteger(name);
    } catch (const EConfigError&) {
        return def;
    }
}

bool TConfig::ReadBool(const QString& name, bool def) const
{
    try {
        return ReadBool(name);
    } catch (const EConfigError&) {
        return def;
    }
}

QString TConfig::ReadString(const QString& name, const QString& def) const
{
    try {
        return ReadString(name);
    } catch (const EConfigError&) {
        return def;
    }
}

void TConfig::WriteInteger(const QString& name, std::int32_t v) { store_->setValue(key(name), v); }
// Booleans are stored as 1 and 0 because ReadBool parses the stored text as an integer; a stored
// bool would come back as "true" and fail that parse.
void TConfig::WriteBool(const QString& name, bool v) { store_->setValue(key(name), v ? 1 : 0); }
void TConfig::WriteString(const QString& name, const QString& v) { store_->setValue(key(name), v); }
void TConfig::WriteBinaryData(const QString& name, const QByteArray& v) { store_->setValue(key(name), v); }

// sync writes pending changes and re-reads the file; status then separates an access failure from
// a file that could not be parsed.
bool TConfig::Flush(QString* error)
{
    store_->sync();
    const auto st = store_->status();
    if (st == QSettings::NoError)
        return true;
    if (error)
        *error = st == QSettings::AccessError ? QStringLiteral("нет доступа к файлу настроек ") + store_->fileName()
                                              : QStringLiteral("файл настроек повреждён: ") + store_->fileName();
    return false;
}

}  // namespace termcore
