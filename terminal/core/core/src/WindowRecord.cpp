/*
 * Encodes and decodes a tagged binary record of a window's identity and placement. Each value is
 * one type byte followed by its payload, with lengths and integers stored little-endian.
 * TRecordWriter appends to data_, and TRecordReader walks data_ with pos_, checking each type byte
 * and each length against the bytes left and throwing EWindowRecordError on any mismatch. Texts
 * are stored in code page 1251 when every character fits and as UTF-8 otherwise, and the
 * conversion functions share one 128-entry table for the upper half of the code page.
 * WriteWindowHead writes path, param and five integers, and ReadWindowIdentity followed by
 * ReadWindowPlacement reads them back in the same order.
 */
#include "termcore/WindowRecord.h"

#include <QStringDecoder>

#include <array>
#include <cstring>

namespace termcore {

namespace {

// Unicode of the bytes 0x80..0xFF; 0 marks the one byte the code page leaves undefined.
constexpr std::array<char16_t, 128> kCp1251High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0000, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, 0x0410,
    0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D,
    0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A,
    0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444,
    0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F};

// ASCII maps to itself; any other character is looked up by linear search in the table, its index
// plus 0x80 being the byte, and -1 means it has no byte. Only single UTF-16 units are matched, so
// both halves of a surrogate pair give -1.
int cp1251Byte(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x80)
        return u;
    for (int i = 0; i < 128; ++i)
        if (kCp1251High[static_cast<std::size_t>(i)] == u && u != 0)
            return 0x80 + i;
    return -1;
}

// Every decoding failure carries the same prefix; [[noreturn]] lets the reader's switch defaults
// end without a return.
[[noreturn]] void refuse(const QString& why)
{
    throw EWindowRecordError(QStringLiteral("Запись окна повреждена: ") + why);
}

}  // namespace

// Empty text is encodable.
bool Cp1251Encodable(const QString& text)
{
    for (QChar c : text)
        if (cp1251Byte(c) < 0)
            return false;
    return true;
}

// One output byte per UTF-16 unit; the first character without a byte throws with its code in four
// hex digits, so callers that must not throw test Cp1251Encodable first, as WriteString does.
QByteArray ToCp1251(const QString& text)
{
    QByteArray out;
    out.reserve(text.size());
    for (QChar c : text) {
        const int b = cp1251Byte(c);
        if (b < 0)
            throw EWindowRecordError(QStringLiteral("символ U+%1 не входит в кодовую страницу 1251")
                                         .arg(c.unicode(), 4, 16, QChar(u'0')));
        out += static_cast<char>(b);
    }
    return out;
}

// Bytes below 0x80 pass through, and the others take their table entry; the single entry of 0
// means an undefined byte, and that throws.
QString FromCp1251(const QByteArray& bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out += QChar(b);
            continue;
        }
        const char16_t u = kCp1251High[b - 0x80];
        if (u == 0)
            refuse(QStringLiteral("байт 0x98 не определён в кодовой странице 1251"));
        out += QChar(u);
    }
    return out;
}

// --- writer ---------------------------------------------------------------------------

namespace {

// Low byte first, keeping only the lowest bytes: v=0x01020304 with 4 gives 04 03 02 01, and -1
// cast to uint32 with 1 gives FF.
void putLE(QByteArray& d, std::uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        d += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

// Chooses the tag: any character outside the code page gives rvUtf8String with a 4-byte length;
// otherwise up to 255 bytes gives rvString with a 1-byte length, and a longer text gives
// rvLString, so 300 Latin letters give the length bytes 2C 01 00 00.
void TRecordWriter::WriteString(const QString& s)
{
    if (!Cp1251Encodable(s)) {
        const QByteArray u = s.toUtf8();
        data_ += static_cast<char>(rvUtf8String);
        putLE(data_, static_cast<std::uint32_t>(u.size()), 4);
        data_ += u;
        return;
    }
    const QByteArray b = ToCp1251(s);
    if (b.size() <= 255) {
        data_ += static_cast<char>(rvString);
        data_ += static_cast<char>(b.size());
    } else {
        data_ += static_cast<char>(rvLString);
        putLE(data_, static_cast<std::uint32_t>(b.size()), 4);
    }
    data_ += b;
}

// Uses the narrowest of 1, 2 or 4 bytes: 100 gives rvInt8 64, 200 gives rvInt16 C8 00, and -129
// gives rvInt16 7F FF.
void TRecordWriter::WriteInteger(std::int32_t v)
{
    if (v >= -128 && v <= 127) {
        data_ += static_cast<char>(rvInt8);
        putLE(data_, static_cast<std::uint32_t>(v), 1);
    } else if (v >= -32768 && v <= 32767) {
        data_ += static_cast<char>(rvInt16);
        putLE(data_, static_cast<std::uint32_t>(v), 2);
    } else {
        data_ += static_cast<char>(rvInt32);
        putLE(data_, static_cast<std::uint32_t>(v), 4);
    }
}

void TRecordWriter::WriteBoolean(bool b) { data_ += static_cast<char>(b ? rvTrue : rvFalse); }

void TRecordWriter::WriteBinary(const QByteArray& bytes)
{
    data_ += static_cast<char>(rvBinary);
    putLE(data_, static_cast<std::uint32_t>(bytes.size()), 4);
    data_ += bytes;
}

// --- reader ---------------------------------------------------------------------------

TRecordValueType TRecordReader::NextValue() const
{
    // Peeks at the type byte without advancing; at the end of the data it throws instead of
    // returning a type.
    if (AtEnd())
        refuse(QStringLiteral("запись кончилась раньше времени"));
    return static_cast<TRecordValueType>(static_cast<unsigned char>(data_[pos_]));
}

std::uint8_t TRecordReader::takeType()
{
    const auto t = static_cast<std::uint8_t>(NextValue());
    ++pos_;
    return t;
}

const char* TRecordReader::take(qsizetype n, const char* what)
{
    // Checked against the bytes remaining, so a corrupt length cannot read past the data; the
    // returned pointer points into data_.
    if (n < 0 || n > data_.size() - pos_)
        refuse(QStringLiteral("%1 выходит за конец записи (позиция %2)").arg(QString::fromUtf8(what)).arg(pos_));
    const char* p = data_.constData() + pos_;
    pos_ += n;
    return p;
}

// The inverse of putLE: bytes 2C 01 00 00 give 300.
std::uint32_t TRecordReader::takeLength(int bytes, const char* what)
{
    const auto* p = reinterpret_cast<const unsigned char*>(take(bytes, what));
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    return v;
}

QString TRecordReader::ReadString()
{
    // Only a wrong type byte resets pos_ to the position saved here; a failure inside a payload
    // leaves pos_ past the type byte.
    const qsizetype at = pos_;
    const std::uint8_t t = takeType();
    switch (t) {
    case rvString: {
        // A one-byte length, so at most 255 bytes.
        const auto n = takeLength(1, "длина текста");
        return FromCp1251(QByteArray(take(n, "текст"), n));
    }
    case rvLString: {
        const auto n = takeLength(4, "длина текста");
        // The length is checked by take before the QByteArray is built, so a corrupt 4-byte length
        // throws instead of allocating.
        return FromCp1251(QByteArray(take(static_cast<qsizetype>(n), "текст"), static_cast<qsizetype>(n)));
    }
    case rvUtf8String: {
        const auto n = takeLength(4, "длина текста");
        const char* p = take(static_cast<qsizetype>(n), "текст");
        // A leading U+FEFF is the text's own character, not a byte-order mark to drop.
        QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        QString s = dec.decode(QByteArrayView(p, static_cast<qsizetype>(n)));
        // Malformed UTF-8 throws instead of being replaced, and the message gives the position of
        // the type byte.
        if (dec.hasError())
            refuse(QStringLiteral("текст UTF-8 с ошибкой (позиция %1)").arg(at));
        return s;
    }
    default:
        pos_ = at;
        refuse(QStringLiteral("ожидался текст, тип 0x%1 (позиция %2)").arg(t, 2, 16, QChar(u'0')).arg(at));
    }
}

// Any of the three widths is accepted and sign-extended by the cast, so FF under rvInt8 reads as
// -1, and each value WriteInteger writes reads back unchanged.
std::int32_t TRecordReader::ReadInteger()
{
    const qsizetype at = pos_;
    const std::uint8_t t = takeType();
    switch (t) {
    case rvInt8: return static_cast<std::int8_t>(takeLength(1, "целое"));
    case rvInt16: return static_cast<std::int16_t>(takeLength(2, "целое"));
    case rvInt32: return static_cast<std::int32_t>(takeLength(4, "целое"));
    default:
        pos_ = at;
        refuse(QStringLiteral("ожидалось целое, тип 0x%1 (позиция %2)").arg(t, 2, 16, QChar(u'0')).arg(at));
    }
}

bool TRecordReader::ReadBoolean()
{
    const qsizetype at = pos_;
    const std::uint8_t t = takeType();
    // A boolean's type byte is its whole value; it has no payload.
    if (t == rvTrue)
        return true;
    if (t == rvFalse)
        return false;
    pos_ = at;
    refuse(QStringLiteral("ожидалось логическое значение, тип 0x%1 (позиция %2)").arg(t, 2, 16, QChar(u'0')).arg(at));
}

QByteArray TRecordReader::ReadBinary()
{
    const qsizetype at = pos_;
    const std::uint8_t t = takeType();
    if (t != rvBinary) {
        pos_ = at;
        refuse(QStringLiteral("ожидались двоичные данные, тип 0x%1 (позиция %2)").arg(t, 2, 16, QChar(u'0')).arg(at));
    }
    const auto n = static_cast<qsizetype>(takeLength(4, "длина данных"));
    return QByteArray(take(n, "данные"), n);
}

// --- head -----------------------------------------------------------------------------

void WriteWindowHead(TRecordWriter& w, const QString& path, const QString& param, const TWindowPlacement& p)
{
    // The order must match ReadWindowIdentity followed by ReadWindowPlacement.
    w.WriteString(path);
    w.WriteString(param);
    w.WriteInteger(p.Left);
    w.WriteInteger(p.Top);
    w.WriteInteger(p.Width);
    w.WriteInteger(p.Height);
    w.WriteInteger(p.State);
}

void ReadWindowIdentity(TRecordReader& r, QString& path, QString& param)
{
    path = r.ReadString();
    param = r.ReadString();
}

TWindowPlacement ReadWindowPlacement(TRecordReader& r)
{
    TWindowPlacement p;
    p.Left = r.ReadInteger();
    p.Top = r.ReadInteger();
    p.Width = r.ReadInteger();
    p.Height = r.ReadInteger();
    p.State = r.ReadInteger();
    // 1 << 20 is 1048576, the largest distance from zero allowed for Left and Top.
    constexpr std::int32_t kFar = 1 << 20;
    // The checks run only after all five integers are read, so a record that ends early fails
    // while reading; a width of 40000 or a left of -2000000 is refused here.
    if (p.State < wsNormal || p.State > wsMaximized)
        refuse(QStringLiteral("состояние окна %1").arg(p.State));
    if (p.Width < 0 || p.Height < 0 || p.Width > 32767 || p.Height > 32767)
        refuse(QStringLiteral("размер окна %1x%2").arg(p.Width).arg(p.Height));
    if (p.Left < -kFar || p.Left > kFar || p.Top < -kFar || p.Top > kFar)
        refuse(QStringLiteral("положение окна %1,%2").arg(p.Left).arg(p.Top));
    return p;
}

}  // namespace termcore
