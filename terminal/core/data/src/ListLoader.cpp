/*
 * Converts conversion and session errors to their own text, and fills number-and-name pairs from
 * answer rows, column 0 parsed as the number and column 1 taken as the name.
 */
#include "termdata/ListLoader.h"

#include "session/BrokerSession.h"

namespace termdata {

QString ErrorText(const std::exception& e)
{
    if (const auto* c = dynamic_cast<const EConvertError*>(&e))
        return c->text();
    if (const auto* s = dynamic_cast<const session::TSessionError*>(&e))
        return s->text();
    return QString::fromUtf8(e.what());
}

void TListLoader::FillNames(std::vector<std::pair<int, QString>>& pairs, const session::TAnswerRows& rows) const
{
    Guard([&] {
        pairs.clear();
        EachRow(rows, [&](int r) { pairs.emplace_back(StrToInt(rows.Value(r, 0)), rows.Value(r, 1)); });
    });
}

}  // namespace termdata
