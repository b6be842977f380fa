// The query builder: the two parameter forms, and values that cannot add or shift parameters.
#include <gtest/gtest.h>

#include "termcore/Query.h"

using termcore::TQuery;

namespace {
const QChar Z(0);
}

TEST(Query, PlainAndEncodedForms)
{
    const TQuery list = TQuery::List(1210).Add("fltr", " AND BUY_SELL='B'");
    EXPECT_EQ(list.Name(), "SpisokIFD");
    EXPECT_FALSE(list.Encoded());
    EXPECT_EQ(list.Params(), QString("chto=1210") + Z + "fltr= AND BUY_SELL='B'" + Z);

    const TQuery cancel = TQuery::Command(1020).Add("param0", 7301001);
    EXPECT_EQ(cancel.Name(), "ExecIFD");
    EXPECT_TRUE(cancel.Encoded());
    EXPECT_EQ(cancel.Params(), QString("chto") + Z + "1020" + Z + "param0" + Z + "7301001" + Z);

    EXPECT_EQ(TQuery("SQLst").Add("bum", 14).Params(), QString("bum=14") + Z);
}

// A value with a NUL would end early and start a parameter of its own; line breaks, tabs and
// DEL go too. Everything else (Cyrillic, quotes, blanks) stays.
TEST(Query, ControlCharactersLeaveNamesAndValues)
{
    const struct {
        QString value, sent;
    } cases[] = {
        {QString("1") + Z + "chto=1040", "1chto=1040"},
        {"a\r\nb\tc", "abc"},
        {QString("x") + QChar(0x7F) + QChar(0x1B) + "y", "xy"},
        {"Сбербанк 'ао' ", "Сбербанк 'ао' "},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TQuery::Command(1020).Add("param0", c.value).Params(),
                  QString("chto") + Z + "1020" + Z + "param0" + Z + c.sent + Z)
            << c.value.toStdString();
        const QString plain = TQuery("SQLst").Add("bum", c.value).Params();
        EXPECT_EQ(plain.count(Z), 1) << c.value.toStdString();
    }
    EXPECT_EQ(TQuery("Q").Add(QString("na") + Z + "me", "v").Params(), QString("name=v") + Z);
}
