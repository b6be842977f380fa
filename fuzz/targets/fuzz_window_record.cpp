// A window record from the settings file, which anyone can edit, and the order book's settings
// text that such a record carries. The reader never crashes or reads past the record: it
// returns values or refuses with EWindowRecordError; the values it reads are written and read
// back the same; code-page texts read back to their bytes. A settings text that applies is
// written out and applied again to the same look.
#include <QByteArray>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "termcore/WindowRecord.h"
#include "termmarket/StakanModel.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// Every value of the record in order, or nothing when the reader refused it.
bool readValues(const QByteArray& bytes, std::vector<QVariant>& values)
{
    termcore::TRecordReader r(bytes);
    try {
        while (!r.AtEnd()) {
            const qsizetype before = r.Position();
            switch (r.NextValue()) {
            case termcore::rvInt8:
            case termcore::rvInt16:
            case termcore::rvInt32:
                values.emplace_back(r.ReadInteger());
                break;
            case termcore::rvString:
            case termcore::rvLString:
            case termcore::rvUtf8String:
                values.emplace_back(r.ReadString());
                break;
            case termcore::rvTrue:
            case termcore::rvFalse:
                values.emplace_back(r.ReadBoolean());
                break;
            case termcore::rvBinary:
                values.emplace_back(r.ReadBinary());
                break;
            default:
                // An unknown type is refused by every read and leaves the position alone.
                try {
                    r.ReadInteger();
                    std::abort();
                } catch (const termcore::EWindowRecordError&) {
                }
                check(r.Position() == before);
                return false;
            }
            check(r.Position() > before && r.Position() <= bytes.size());
        }
    } catch (const termcore::EWindowRecordError&) {
        return false;
    }
    return true;
}

void record(const QByteArray& bytes)
{
    // The head as a desktop reads it.
    try {
        termcore::TRecordReader r(bytes);
        QString path, param;
        termcore::ReadWindowIdentity(r, path, param);
        const termcore::TWindowPlacement p = termcore::ReadWindowPlacement(r);
        check(p.State >= termcore::wsNormal && p.State <= termcore::wsMaximized && p.Width >= 0 && p.Height >= 0);
        check(r.Position() <= bytes.size());
    } catch (const termcore::EWindowRecordError&) {
    }

    std::vector<QVariant> values;
    if (!readValues(bytes, values))
        return;
    termcore::TRecordWriter w;
    for (const QVariant& v : values) {
        switch (v.typeId()) {
        case QMetaType::Int: w.WriteInteger(v.toInt()); break;
        case QMetaType::QString: w.WriteString(v.toString()); break;
        case QMetaType::Bool: w.WriteBoolean(v.toBool()); break;
        default: w.WriteBinary(v.toByteArray()); break;
        }
    }
    std::vector<QVariant> again;
    check(readValues(w.Bytes(), again) && again == values);
}

void codePage(const QByteArray& bytes)
{
    try {
        const QString text = termcore::FromCp1251(bytes);
        check(termcore::Cp1251Encodable(text) && termcore::ToCp1251(text) == bytes);
    } catch (const termcore::EWindowRecordError&) {
        check(bytes.contains('\x98'));
    }
}

void lookText(const QByteArray& bytes)
{
    const QString text = QString::fromUtf8(bytes);
    termmarket::TStakanLook look;
    if (!look.ApplyText(text))
        return;
    const QString written = look.ToText();
    termmarket::TStakanLook again;
    check(again.ApplyText(written) && again.ToText() == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    switch (data[0] % 3) {
    case 0: record(bytes); break;
    case 1: codePage(bytes); break;
    default: lookText(bytes); break;
    }
    return 0;
}
