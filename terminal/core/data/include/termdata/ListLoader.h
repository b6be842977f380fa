#pragma once
// TListLoader: turns the rows of a list answer into the terminal's domain objects. A list is
// described by its columns, each saying which value of a row goes into which member and how
// it is read (col::Int, col::Text ...); the loader empties the list and reads every DATA row
// into a new object. A row that cannot be read is logged with its number and left out, and
// the rest of the answer is read; a failure outside the rows is logged with the same prefix.

#include <QDate>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "session/AnswerRows.h"
#include "termcore/Convert.h"
#include "termcore/Objects.h"

namespace termdata {

using namespace termcore;

// The text of a failure as the log shows it: the conversion's or the session's own text.
QString ErrorText(const std::exception& e);

// One member of an object read from a row of an answer.
template <class T>
using TColumn = std::function<void(T& object, const session::TAnswerRows& rows, int row)>;
template <class T>
using TColumns = std::vector<TColumn<T>>;

// Columns by position (values as they stand in the row) and by field name (answers with a
// column description, read as the metadata parser reads them). A member of a base class may be
// named: `col::Int(&TObjBoard::Id, 0)`.
namespace col {

// A whole number; a value that is not one fails the row.
template <class C, class M>
auto Int(M C::*member, int column)
{
    return [member, column](C& o, const session::TAnswerRows& a, int r) { o.*member = M(StrToInt(a.Value(r, column))); };
}
// A whole number, or `def` when the value is not one.
template <class C, class M>
auto IntOr(M C::*member, int column, std::int32_t def)
{
    return [member, column, def](C& o, const session::TAnswerRows& a, int r) {
        o.*member = M(IntDef(a.Value(r, column), def));
    };
}
// A number written with a dot; a value that is not one fails the row.
template <class C>
auto Float(double C::*member, int column)
{
    return [member, column](C& o, const session::TAnswerRows& a, int r) { o.*member = DotToFloat(a.Value(r, column)); };
}
template <class C>
auto Text(QString C::*member, int column)
{
    return [member, column](C& o, const session::TAnswerRows& a, int r) { o.*member = a.Value(r, column); };
}
// The text without the blanks around it.
template <class C>
auto Trimmed(QString C::*member, int column)
{
    return [member, column](C& o, const session::TAnswerRows& a, int r) {
        o.*member = a.Value(r, column).trimmed();
    };
}

template <class C>
auto FieldText(QString C::*member, const char* field)
{
    const QString name = QString::fromLatin1(field);
    return [member, name](C& o, const session::TAnswerRows& a, int r) { o.*member = a.Text(name, r); };
}
template <class C, class M>
auto FieldInt(M C::*member, const char* field, int def = 0)
{
    const QString name = QString::fromLatin1(field);
    return [member, name, def](C& o, const session::TAnswerRows& a, int r) { o.*member = M(a.Integer(name, r, def)); };
}
template <class C>
auto FieldFloat(double C::*member, const char* field, double def = 0)
{
    const QString name = QString::fromLatin1(field);
    return [member, name, def](C& o, const session::TAnswerRows& a, int r) { o.*member = a.Number(name, r, def); };
}
// The day of a date-time field; day 0 (30.12.1899), like a missing value, is no date.
template <class C>
auto FieldDate(QDate C::*member, const char* field)
{
    const QString name = QString::fromLatin1(field);
    return [member, name](C& o, const session::TAnswerRows& a, int r) {
        const QDateTime dt = a.DateTime(name, r, QDateTime());
        o.*member = dt.isValid() && dt.date() > QDate(1899, 12, 30) ? dt.date() : QDate();
    };
}

// These columns under a guard of their own: a value that cannot be read stops them (the
// members read so far keep their values, the rest their defaults) and the row goes on.
template <class T>
TColumn<T> Optional(TColumns<T> columns)
{
    return [columns = std::move(columns)](T& o, const session::TAnswerRows& a, int r) {
        try {
            for (const TColumn<T>& c : columns)
                c(o, a, r);
        } catch (const EConvertError&) {
        }
    };
}

}  // namespace col

class TListLoader {
public:
    using TLog = std::function<void(const QString& text, int level)>;

    // Failures are logged at `level` with `prefix` before their text.
    TListLoader(TLog log, QString prefix, int level = 1)
        : log_(std::move(log)), prefix_(std::move(prefix)), level_(level)
    {
    }

    // Calls read(row) for every DATA row; a row that throws is logged as prefix + the failure +
    // " (строка n)", counting from 1, and the next row is read.
    template <class F>
    void EachRow(const session::TAnswerRows& rows, F&& read) const
    {
        const int n = rows.Rows();
        for (int r = 0; r < n; ++r) {
            try {
                read(r);
            } catch (const std::exception& e) {
                log(prefix_ + ErrorText(e) + QStringLiteral(" (строка ") + QString::number(r + 1) + QLatin1Char(')'));
            }
        }
    }

    // Runs `load`; what it throws is logged as prefix + the failure.
    template <class F>
    void Guard(F&& load) const
    {
        try {
            load();
        } catch (const std::exception& e) {
            log(prefix_ + ErrorText(e));
        }
    }

    // Empties the list, then reads an object per row with these columns, in their order. `keep`,
    // when given, sees each object read whole before it is added and may leave it out (false).
    template <class T>
    void Fill(TObjectList<T>& list, const session::TAnswerRows& rows, const TColumns<T>& columns,
              const std::function<bool(T&)>& keep = {}) const
    {
        Guard([&] {
            list.Clear();
            EachRow(rows, [&](int r) {
                auto o = std::make_unique<T>();
                for (const TColumn<T>& c : columns)
                    c(*o, rows, r);
                if (!keep || keep(*o))
                    list.Add(std::move(o));
            });
        });
    }

    // Empties `pairs`, then a (code, name) pair per row from the first two values.
    void FillNames(std::vector<std::pair<int, QString>>& pairs, const session::TAnswerRows& rows) const;

private:
    void log(const QString& text) const
    {
        if (log_)
            log_(text, level_);
    }

    TLog log_;
    QString prefix_;
    int level_;
};

}  // namespace termdata
