#pragma once
// The exchange terminal's import files, written by the orders window, the order archive and
// the deals: one record a line ended by CR LF, fields separated by ";", no quoting, in the
// Cyrillic code page.

#include <QString>
#include <QStringList>

namespace termcore {

// A text field as the format can carry it: a ";" or a line break inside it would shift every
// later field of its line, so they become "," and a blank.
QString ExchangeExportField(QString text);

// Writes the lines, each ended by CR LF, in code page 1251 when every character fits it (UTF-8
// otherwise), through a save file: a failed write leaves the old file as it was. False with the
// reason in *error.
bool WriteExchangeExport(const QString& fileName, const QStringList& lines, QString* error = nullptr);

}  // namespace termcore
