/*
 * Turns values into fields of a ';'-separated text file with CRLF line ends, and writes it through
 * QSaveFile, which replaces the target only once everything is written. The file is in code page
 * 1251 when every character fits, otherwise in UTF-8.
 */
#include "termcore/ExchangeExport.h"

#include <QSaveFile>

#include "termcore/WindowRecord.h"

namespace termcore {

QString ExchangeExportField(QString text)
{
    text.replace(QLatin1Char(';'), QLatin1Char(','));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

bool WriteExchangeExport(const QString& fileName, const QStringList& lines, QString* error)
{
    QString text;
    for (const QString& line : lines)
        text += line + QStringLiteral("\r\n");
    const QByteArray bytes = Cp1251Encodable(text) ? ToCp1251(text) : text.toUtf8();
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
}

}  // namespace termcore
