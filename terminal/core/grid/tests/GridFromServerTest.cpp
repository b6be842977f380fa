// A grid filled from a real answer: the demo server's described test list, through GateAuto,
// read with the session's metadata parser inside the answer's handler, then exported.
#include <gtest/gtest.h>

#include <QProcess>

#include "session/BrokerSession.h"
#include "session/MetadataParser.h"
#include "termgrid/ColumnGrid.h"
#include "testsupport/DemoTerminal.h"
#include "testsupport/QtWait.h"

using namespace termgrid;
using session::TBrokerSession;
using testsupport::waitUntil;

TEST(GridFromServer, FillsFromADescribedAnswerAndExportsIt)
{
    testsupport::TDemoTerminal t;
    ASSERT_TRUE(t.Connect({QStringLiteral("--hash-iterations"), QStringLiteral("1000")}, 15000, 20000))
        << t.Error().toStdString();
    {
        TBrokerSession s;

        TAdvColumnGrid grid;
        grid.AddDesignColumn(QStringLiteral("TEXT_1"), QStringLiteral("Текст"), 80);
        grid.AddDesignColumn(QStringLiteral("INT_0"), QStringLiteral("Число"), 60, ssNumeric);
        grid.AddDesignColumn(QStringLiteral("FLOAT_2"), QStringLiteral("Цена"), 80, ssNumeric);
        grid.Loaded();
        session::TMetadataParser md(&s);
        int answers = 0;
        int differ = 0;
        s.OnData = [&](TBrokerSession* me) {
            md.LoadMetadata();
            const session::TAnswerRows rows = me->Answer().Described(md);
            grid.AddFieldColumns(rows);  // the fields no column shows, as hidden columns
            grid.ColumnGridFill(rows);
            // Every cell, kept as it came and decoded when looked at, shows what the parser reads.
            for (int c = 0; c < grid.Model().columnCount(); ++c)
                for (int r = 0; r < me->DataRows(); ++r)
                    differ += grid.Model().Cell(c, r) != md.AsString(grid.Model().Column(c).Name, r);
            ++answers;
        };
        md.SendQuery(QStringLiteral("SpisokIFD"), QStringLiteral("9901"),
                     QStringLiteral("chto=9901") + QChar(0) + QStringLiteral("rows=25") + QChar(0));
        ASSERT_TRUE(waitUntil([&] { return answers == 1; }, 20000));

        ASSERT_EQ(grid.Model().rowCount(), 25);
        EXPECT_TRUE(grid.Model().HoldsAnswerRows());
        EXPECT_EQ(differ, 0);
        // Sorted by the numbers in the answer's bytes: the shown numbers come in order.
        grid.Model().sort(1, Qt::DescendingOrder);
        for (int r = 1; r < 25; ++r)
            EXPECT_GE(grid.Model().Cell(1, r - 1).toLongLong(), grid.Model().Cell(1, r).toLongLong()) << r;
        EXPECT_EQ(grid.Model().columnCount(), 20);  // three shown, seventeen added hidden
        EXPECT_TRUE(grid.isColumnHidden(3));
        for (int r = 0; r < 25; ++r) {
            EXPECT_FALSE(grid.Model().Cell(0, r).isEmpty()) << r;
            bool ok = false;
            grid.Model().Cell(1, r).toInt(&ok);
            EXPECT_TRUE(ok) << r;
        }

        QString error;
        ASSERT_TRUE(grid.Export(t.Home.filePath(QStringLiteral("list.xlsx")), 4, &error)) << error.toStdString();
        QProcess py;
        py.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(READ_EXPORT_SCRIPT), QStringLiteral("xlsx"), t.Home.filePath(QStringLiteral("list.xlsx"))});
        ASSERT_TRUE(py.waitForFinished(30000));
        const QStringList lines = QString::fromUtf8(py.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 26) << py.readAllStandardError().toStdString();  // header and 25 rows
        EXPECT_EQ(lines[0], QStringLiteral("Текст|Число|Цена"));
        EXPECT_EQ(lines[1].section(QLatin1Char('|'), 0, 0), grid.Model().Cell(0, 0));
    }
    // The last session gone, GateAuto ends.
    EXPECT_TRUE(t.Stop()) << "GateAuto still runs";
}
