/*
 * Reads a query answer's field description from the session's header and fields sections and
 * caches it as a list of fields. It then turns raw cells into integers, floats, date-times or
 * display text according to each field's types. LoadMetadata keeps the cache while the header's
 * version and id stay the same and no cache reset is asked. The As* members fetch a cell from the
 * session's current answer by the field's column index, undo the byte escaping, then parse either
 * binary little-endian or text by the field's packet type. SendQuery appends the kNoMetadata
 * parameter when the cached id matches the query it sends.
 */
#include "session/MetadataParser.h"

#include <QLocale>

#include <cmath>
#include <cstring>

#include "protocol/Catalogue.h"
#include "protocol/Metadata.h"
#include "session/BrokerSession.h"

namespace session {
namespace {

namespace md = protocol::metadata;
// Section names are built once as QStrings and reused by every session lookup below.
const QString kHeader = QString::fromLatin1(md::kHeaderSection);
const QString kFields = QString::fromLatin1(md::kFieldsSection);

// Writes out only when the whole text parses as an int, so a failed read leaves the caller's
// earlier value in place; LoadMetadata relies on this for the optional visible fields.
bool readInt(const QString& text, int& out)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    if (ok)
        out = v;
    return ok;
}

// Reads the first sizeof(T) bytes of a cell as a little-endian T of 4 or 8 bytes. Extra bytes are
// ignored, and a shorter cell fails without touching out. Example: bytes F5 FF FF FF read as int32
// assemble u = 0xFFFFFFF5, which gives -11.
template <class T>
bool binary(const QByteArray& cell, T& out)
{
    if (cell.size() < qsizetype(sizeof(T)))
        return false;
    unsigned char b[sizeof(T)];
    std::memcpy(b, cell.constData(), sizeof(T));
    // Little-endian on the wire; turn it into this machine's order.
    std::uint64_t u = 0;
    // Byte i lands at bits 8*i, so the result is the same whatever this machine's byte order is.
    for (std::size_t i = 0; i < sizeof(T); ++i)
        u |= std::uint64_t(b[i]) << (8 * i);
    // For 4-byte types only the low 32 bits are copied; copying bits rather than casting keeps a
    // double's pattern intact.
    if constexpr (sizeof(T) == 4) {
        const auto v = static_cast<std::uint32_t>(u);
        std::memcpy(&out, &v, 4);
    } else {
        std::memcpy(&out, &u, 8);
    }
    return true;
}

// The C locale makes the dot the decimal point whatever the user's locale is; surrounding blanks
// are trimmed first.
bool textFloat(const QByteArray& cell, double& out)
{
    bool ok = false;
    const double v = QLocale::c().toDouble(QString::fromUtf8(cell).trimmed(), &ok);
    if (ok)
        out = v;
    return ok;
}

// Day, month and year are read at fixed offsets 0, 3 and 6, as in dd.MM.yyyy; the characters at
// offsets 2 and 5 are not checked.
bool textDate(const QByteArray& cell, QDateTime& out)
{
    if (cell.size() < 10)
        return false;
    bool okD = false, okM = false, okY = false;
    const int d = cell.mid(0, 2).toInt(&okD);
    const int m = cell.mid(3, 2).toInt(&okM);
    const int y = cell.mid(6, 4).toInt(&okY);
    // QDate rejects parts out of range, such as month 13 or day 31 of a 30-day month, so isValid
    // catches those together with non-numeric pieces.
    const QDate date(y, m, d);
    if (!okD || !okM || !okY || !date.isValid())
        return false;
    // A time of day may follow after blanks: "hh:mm" or "hh:mm:ss". Anything else after the
    // date leaves the time at midnight.
    QTime time(0, 0);
    // Example: "dd.MM.yyyy 09:15" leaves rest "09:15", which is five characters, so "hh:mm" is
    // used; "09:15:30" is longer and uses "hh:mm:ss".
    const QByteArray rest = cell.mid(10).trimmed();
    // The time is read only when a blank or tab directly follows the date; an invalid time keeps
    // midnight rather than failing the cell.
    if (!rest.isEmpty() && cell.size() > 10 && (cell[10] == ' ' || cell[10] == '\t')) {
        const QTime t = QTime::fromString(QString::fromLatin1(rest), rest.size() > 5 ? QStringLiteral("hh:mm:ss")
                                                                                      : QStringLiteral("hh:mm"));
        if (t.isValid())
            time = t;
    }
    out = QDateTime(date, time);
    return true;
}

}  // namespace

// Maps a field's data-type code to how its cells are read: codes 2, 3, 4 and 25 are integers, 6 to
// 8 are floats, 9 and 11 are date-times, and any other code is text.
TValueKind valueKind(int code)
{
    switch (code) {
    case 2: case 3: case 4: case 25:
        return TValueKind::Integer;
    case 6: case 7: case 8:
        return TValueKind::Float;
    case 9: case 11:
        return TValueKind::DateTime;
    default:
        return TValueKind::Text;
    }
}

// Byte 0x03 escapes the next byte, which is stored 0x30 above its value, so 0x03 followed by '0'
// gives a zero byte. A lone 0x03 at the end is copied as is. Cells without any 0x03 are copied in
// one step.
QByteArray UnescapeCell(std::string_view cell)
{
    if (cell.find('\x03') == std::string_view::npos)
        return QByteArray(cell.data(), qsizetype(cell.size()));
    QByteArray out;
    out.reserve(qsizetype(cell.size()));
    for (std::size_t i = 0; i < cell.size(); ++i) {
        if (cell[i] == '\x03' && i + 1 < cell.size()) {
            out.append(static_cast<char>(static_cast<unsigned char>(cell[i + 1]) - 0x30));
            ++i;
        } else {
            out.append(cell[i]);
        }
    }
    return out;
}

// Counts days, fractions included, from a fixed base day and rounds to the nearest millisecond.
// For example, 1.5 gives 129600000 ms, the base day plus one day and 12 hours.
QDateTime dateTimeFromDays(double days)
{
    const QDateTime zero(QDate(1899, 12, 30), QTime(0, 0));
    return zero.addMSecs(static_cast<qint64>(std::llround(days * 86400000.0)));
}

TMetadataParser::TMetadataParser(TBrokerSession* session) : session_(session) {}

TMetadataParser::~TMetadataParser() = default;

// With loaded_ false, FindField returns null, so every As* member returns its default.
void TMetadataParser::ClearMetadata()
{
    loaded_ = false;
    version_.clear();
    id_.clear();
    fields_.clear();
}

void TMetadataParser::LoadMetadata()
{
    // Without a header, a version, or a positive field count, the cache is cleared, so the next
    // SendQuery asks for the whole description again.
    if (!session_ || session_->SectionColumns(kHeader) == 0) {
        ClearMetadata();
        return;
    }
    const QString version = session_->FindSectionValue(kHeader, QString::fromLatin1(md::kVersion), 1);
    int count = 0;
    if (version.isEmpty() ||
        !readInt(session_->FindSectionValue(kHeader, QString::fromLatin1(md::kFieldCount), 1), count) || count <= 0) {
        ClearMetadata();
        return;
    }
    const QString id = session_->FindSectionValue(kHeader, QString::fromLatin1(md::kId), 1);
    const QString reset = session_->FindSectionValue(kHeader, QString::fromLatin1(md::kResetCache), 1);
    // A matching version and id with no reset keeps the cached list, so an answer sent without the
    // fields section still reads through the old fields.
    if (loaded_ && version == version_ && id == id_ && reset != QLatin1String(protocol::value::kYes))
        return;
    ClearMetadata();
    version_ = version;
    id_ = id;
    loaded_ = true;
    // Each field property is keyed "<name>.<n>" in the fields section, with n counting from 0.
    auto value = [&](const char* name, int n) {
        return session_->FindSectionValue(kFields, QString::fromLatin1(name) + QLatin1Char('.') + QString::number(n), 1);
    };
    for (int n = 0; n < count; ++n) {
        auto f = std::make_unique<TResponseDataField>();
        // Names are upper-cased so that FindField matches them whatever case the caller uses.
        f->FieldName = value(md::kFieldName, n).toUpper();
        // The column index and both type codes are required; if any one of them is missing, the
        // whole description is dropped and loaded_ is left false.
        if (!readInt(value(md::kFieldIndex, n), f->FieldIndex) ||
            !readInt(value(md::kPacketDataType, n), f->PacketDataType) ||
            !readInt(value(md::kFieldDataType, n), f->FieldDataType)) {
            ClearMetadata();
            return;
        }
        // Visible flag and alignment are optional; readInt leaves the field's own values when they
        // are missing or not numbers.
        readInt(value(md::kVisibleFlag, n), f->VisibleFlag);
        readInt(value(md::kVisibleAlign, n), f->VisibleAlign);
        f->VisibleFormat = value(md::kVisibleFormat, n);
        fields_.push_back(std::move(f));
    }
}

// A linear search in description order; with duplicate names the first one wins.
const TResponseDataField* TMetadataParser::FindField(const QString& name) const
{
    if (!loaded_)
        return nullptr;
    const QString upper = name.toUpper();
    for (const auto& f : fields_)
        if (f->FieldName == upper)
            return f.get();
    return nullptr;
}

const TResponseDataField* TMetadataParser::FieldByIndex(int index) const
{
    // The index is a position in the description, not the field's column index.
    if (index < 0 || index >= int(fields_.size()))
        return nullptr;
    return fields_[std::size_t(index)].get();
}

// This is the shared first step of the As* members: it reads the row's bytes at the field's column
// from the session's current answer and unescapes them. It returns false for an unknown name, when
// nothing is loaded, or when there is no session.
bool TMetadataParser::cell(const QString& name, int row, const TResponseDataField*& field, QByteArray& value)
{
    field = FindField(name);
    if (!field || !session_)
        return false;
    const QByteArray raw = session_->DataArrayBytes(row, field->FieldIndex);
    value = UnescapeCell(std::string_view(raw.constData(), std::size_t(raw.size())));
    return true;
}

namespace {

// Binary cells hold a little-endian int32, and text cells must parse whole; either failure returns
// def.
int integerOf(const TResponseDataField& f, const QByteArray& v, int def)
{
    if (f.PacketDataType == PacketBinary) {
        std::int32_t i = 0;
        return binary(v, i) ? int(i) : def;
    }
    bool ok = false;
    const int i = v.toInt(&ok);
    return ok ? i : def;
}

// Binary cells hold an 8-byte double, and text is parsed with the C locale.
double floatOf(const TResponseDataField& f, const QByteArray& v, double def)
{
    double d = def;
    if (f.PacketDataType == PacketBinary)
        return binary(v, d) ? d : def;
    return textFloat(v, d) ? d : def;
}

// Binary date-times are day counts stored as doubles, and NaN or infinity falls back to def; text
// uses textDate's dd.MM.yyyy form.
QDateTime dateTimeOf(const TResponseDataField& f, const QByteArray& v, const QDateTime& def)
{
    if (f.PacketDataType == PacketBinary) {
        double d = 0;
        return binary(v, d) && std::isfinite(d) ? dateTimeFromDays(d) : def;
    }
    QDateTime dt;
    return textDate(v, dt) ? dt : def;
}

}  // namespace

int TMetadataParser::AsInteger(const QString& name, int row, int def)
{
    const TResponseDataField* f = nullptr;
    QByteArray v;
    return cell(name, row, f, v) ? integerOf(*f, v, def) : def;
}

double TMetadataParser::AsFloat(const QString& name, int row, double def)
{
    const TResponseDataField* f = nullptr;
    QByteArray v;
    return cell(name, row, f, v) ? floatOf(*f, v, def) : def;
}

QDateTime TMetadataParser::AsDateTime(const QString& name, int row, const QDateTime& def)
{
    const TResponseDataField* f = nullptr;
    QByteArray v;
    return cell(name, row, f, v) ? dateTimeOf(*f, v, def) : def;
}

// Floats get 15 significant digits in the user's locale, integers plain digits, and date-times the
// locale's short format; text is decoded as UTF-8. An unparsable number shows as 0, and an
// unparsable date shows as the base day.
QString TMetadataParser::CellText(const TResponseDataField& f, std::string_view cell)
{
    const QByteArray v = UnescapeCell(cell);
    switch (valueKind(f.FieldDataType)) {
    case TValueKind::Float:
        return QLocale().toString(floatOf(f, v, 0), 'g', 15);
    case TValueKind::Integer:
        return QString::number(integerOf(f, v, 0));
    case TValueKind::DateTime:
        return QLocale().toString(dateTimeOf(f, v, dateTimeFromDays(0)), QLocale::ShortFormat);
    case TValueKind::Text:
        break;
    }
    return QString::fromUtf8(v);
}

double TMetadataParser::CellFloat(const TResponseDataField& f, std::string_view cell, double def)
{
    return floatOf(f, UnescapeCell(cell), def);
}

int TMetadataParser::CellInteger(const TResponseDataField& f, std::string_view cell, int def)
{
    return integerOf(f, UnescapeCell(cell), def);
}

QDateTime TMetadataParser::CellDateTime(const TResponseDataField& f, std::string_view cell, const QDateTime& def)
{
    return dateTimeOf(f, UnescapeCell(cell), def);
}

double TMetadataParser::CellNumber(const TResponseDataField& f, std::string_view cell)
{
    const QByteArray v = UnescapeCell(cell);
    // Integer fields are widened from int; every other kind, date-time and text included, goes
    // through floatOf, so an unparsable cell gives 0.
    return valueKind(f.FieldDataType) == TValueKind::Integer ? integerOf(f, v, 0) : floatOf(f, v, 0);
}

QString TMetadataParser::AsString(const QString& name, int row)
{
    const TResponseDataField* f = FindField(name);
    if (!f)
        return QString();
    // An unknown field gives an empty string. Without a session the cell is read as empty, so a
    // numeric field still shows 0.
    const QByteArray raw = session_ ? session_->DataArrayBytes(row, f->FieldIndex) : QByteArray();
    return CellText(*f, std::string_view(raw.constData(), std::size_t(raw.size())));
}

void TMetadataParser::SendQuery(const QString& queryName, const QString& variant, const QString& param)
{
    if (!session_)
        return;
    // The cached id is "<queryName>.<variant>". On a match, a key=value pair with its own NUL
    // terminator is appended to param, which callers already end with a NUL.
    if (loaded_ && id_ == queryName + QLatin1Char('.') + variant)
        session_->Query(queryName, param + QString::fromLatin1(protocol::param::kNoMetadata) + QLatin1Char('=')
                                        + QString::fromLatin1(protocol::value::kYes) + QChar(0));
    else
        session_->Query(queryName, param);
}

}  // namespace session
