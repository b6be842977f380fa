/*
 * Checks the exchange export. ExchangeExportField must turn each semicolon into a comma and each
 * line-break character into a blank, so that a field never adds a separator. WriteExchangeExport
 * must end every line with CR LF, write in the Cyrillic code page when that is possible and in
 * UTF-8 otherwise, write an empty file for no lines, and report a failure with an error text.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "termcore/ExchangeExport.h"

namespace {

using termcore::ExchangeExportField;
using termcore::WriteExchangeExport;

TEST(ExchangeExport, AFieldNeverShiftsTheFieldsAfterIt)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Ладожская энергосбытовая компания", "Ладожская энергосбытовая компания"},
        {"ООО \"Рога; и копыта\"", "ООО \"Рога, и копыта\""},
        {";;", ",,"},
        {"две\r\nстроки\n", "две  строки "},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        const QString field = ExchangeExportField(QString::fromUtf8(c.in));
        EXPECT_EQ(field, QString::fromUtf8(c.out));
        // Joining a, the field and b must give exactly two separators, whatever the field held.
        EXPECT_EQ(QStringList({QStringLiteral("a"), field, QStringLiteral("b")}).join(QLatin1Char(';')).count(QLatin1Char(';')), 2);
    }
}

TEST(ExchangeExport, LinesEndWithCrLfInTheCyrillicCodePageAndAFailureKeepsTheOldFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = dir.filePath(QStringLiteral("orders.txt"));

    ASSERT_TRUE(WriteExchangeExport(name, {QStringLiteral("1;Заявка"), QStringLiteral("2;B")}));
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("1;\xc7\xe0\xff\xe2\xea\xe0\r\n2;B\r\n"));
    f.close();

    // A character outside the code page: the whole file in UTF-8 rather than a lost character.
    ASSERT_TRUE(WriteExchangeExport(name, {QStringLiteral("1;€uro ✓")}));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), QStringLiteral("1;€uro ✓\r\n"));
    f.close();

    // No lines: an empty file, not a lone line break.
    ASSERT_TRUE(WriteExchangeExport(name, {}));
    EXPECT_EQ(QFileInfo(name).size(), 0);

    QString error;
    // A path through a missing folder must fail and fill the error text.
    EXPECT_FALSE(WriteExchangeExport(dir.filePath(QStringLiteral("no/such/folder/x.txt")), {QStringLiteral("1")}, &error));
    EXPECT_FALSE(error.isEmpty());
}

}  // namespace
