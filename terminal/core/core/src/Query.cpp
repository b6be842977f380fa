/*
 * Builds the parameter string for a protocol query. Add appends the cleaned name, a separator ('='
 * or NUL when encoded_), the cleaned value and a closing NUL. For example, a plain query gives
 * "a=1\0".
 */
#include "termcore/Query.h"

namespace termcore {

TQuery TQuery::List(int chto)
{
    TQuery q(kList);
    q.Add(protocol::param::kChto, chto);
    return q;
}

TQuery TQuery::Command(int chto)
{
    TQuery q(kCommand, true);
    q.Add(protocol::param::kChto, chto);
    return q;
}

TQuery& TQuery::Add(const QString& name, const QString& value)
{
    const QChar nul(0);
    params_ += Clean(name);
    params_ += encoded_ ? nul : QChar(u'=');
    params_ += Clean(value);
    params_ += nul;
    return *this;
}

QString TQuery::Clean(const QString& text)
{
    QString out;
    out.reserve(text.size());
    // Drops control characters below 0x20 and DEL, so no parameter can contain the NUL separator.
    for (const QChar c : text)
        if (c.unicode() >= 0x20 && c.unicode() != 0x7F)
            out += c;
    return out;
}

}  // namespace termcore
