#pragma once
// Answers of the news lists for the tests, as the server writes them.

#include <QDateTime>
#include <QStringList>

#include <cstring>
#include <memory>
#include <vector>

#include "session/AnswerRows.h"
#include "session/MetadataParser.h"
#include "wire/DataQuery.h"

namespace newstest {

using session::TAnswerRows;
using session::TResponseDataField;

// Headlines as the server sends them: ID, NEWS_TIME (a binary date-time), TITLE,
// NEWS_THEME_TEXT, NEWS_THEME_ID, and one more field the grid keeps hidden. Times are given as
// "dd.MM.yyyy hh:mm:ss".
inline TAnswerRows headlines(const std::vector<QStringList>& rows)
{
    std::vector<TResponseDataField> f(6);
    const char* names[] = {"ID", "NEWS_TIME", "TITLE", "NEWS_THEME_TEXT", "NEWS_THEME_ID", "SOURCE"};
    const int types[] = {3, 11, 1, 1, 3, 1};
    for (int i = 0; i < 6; ++i) {
        f[std::size_t(i)].FieldName = QString::fromLatin1(names[i]);
        f[std::size_t(i)].FieldIndex = i;
        f[std::size_t(i)].FieldDataType = types[i];
    }
    f[1].PacketDataType = session::PacketBinary;
    auto packet = std::make_shared<wire::TDataQuery>(3);
    packet->addSection("CMD");
    packet->addPair("Cmd", "SpisokIFD");
    packet->addSection("DATA");
    for (QStringList r : rows) {
        while (r.size() < 6)
            r << QStringLiteral("x");
        const QDateTime t = QDateTime::fromString(r[1], QStringLiteral("dd.MM.yyyy hh:mm:ss"));
        const double days = QDateTime(QDate(1899, 12, 30), QTime(0, 0)).msecsTo(t) / 86400000.0;
        std::string raw(8, '\0'), cell;
        std::memcpy(raw.data(), &days, 8);
        for (char c : raw) {
            if (c == 0 || c == 3) {
                cell += char(3);
                cell += char(c + 0x30);
            } else {
                cell += c;
            }
        }
        std::string row;
        for (int i = 0; i < 6; ++i)
            row.append(i == 1 ? cell : r[i].toStdString()).push_back('\0');
        packet->addRow(row);
    }
    return TAnswerRows::OfPacket(packet).Described(f);
}


// Themes: ID_THEME, THEME_SHORT_NAME, THEME_NAME.
inline TAnswerRows themes(const std::vector<QStringList>& rows)
{
    return TAnswerRows::Table(rows, {}, {"ID_THEME", "THEME_SHORT_NAME", "THEME_NAME"});
}

}  // namespace newstest
