#include <gtest/gtest.h>

#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLocale>
#include <QMenu>
#include <QPrinter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <map>

#include "termcore/Format.h"
#include "termcore/WindowRecord.h"
#include "termgrid/ColumnGrid.h"
#include "wire/PacketReader.h"

using namespace termgrid;

namespace {

// An answer with its fields by name (text fields, in the order of their names).
struct Rows {
    std::map<QString, QStringList> fields;
    operator session::TAnswerRows() const
    {
        QStringList names;
        int n = 0;
        for (const auto& [name, values] : fields) {
            names << name;
            n = std::max(n, int(values.size()));
        }
        std::vector<QStringList> rows(static_cast<std::size_t>(n));
        for (int r = 0; r < n; ++r)
            for (const auto& [name, values] : fields)
                rows[std::size_t(r)] << values.value(r);
        return session::TAnswerRows::Table(rows, {}, names);
    }
};

// A grid of n design columns C0..C(n-1).
std::unique_ptr<TAdvColumnGrid> grid(int n)
{
    auto g = std::make_unique<TAdvColumnGrid>();
    for (int i = 0; i < n; ++i)
        g->AddDesignColumn(QStringLiteral("F%1").arg(i), QStringLiteral("C%1").arg(i), 50 + i);
    g->Loaded();
    return g;
}

QList<int> ids(TAdvColumnGrid& g)
{
    QList<int> v;
    for (const TGridColumn& c : g.Model().Columns())
        v << c.Id;
    return v;
}

struct RussianNumbers {
    termcore::TFormatSettings saved = termcore::TFormatSettings::Current();
    RussianNumbers()
    {
        termcore::TFormatSettings::Current().DecimalSeparator = QLatin1Char(',');
        termcore::TFormatSettings::Current().ThousandSeparator = QLatin1Char(' ');
    }
    ~RussianNumbers() { termcore::TFormatSettings::Current() = saved; }
};

}  // namespace

TEST(ColumnGrid, SavedLayoutComesBackOnAGridThatGrewOrLostColumns)
{
    auto g = grid(10);
    g->Model().MoveColumn(9, 0);  // C9 first
    g->Model().Column(g->ColumnById(3)).Hidden = true;
    g->Model().Column(g->ColumnById(3)).Width = 123;
    const QByteArray record = g->SaveColumns();

    // Twelve columns now: the saved ten in their order, the two new ones after them.
    auto g12 = grid(12);
    g12->LoadColumns(record);
    EXPECT_EQ(ids(*g12), (QList<int>{9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11}));
    EXPECT_TRUE(g12->isColumnHidden(4));  // id 3, now at position 4
    EXPECT_EQ(g12->Model().Column(4).Width, 123);
    EXPECT_FALSE(g12->isColumnHidden(10));

    // A grid that lost column 9 skips that entry and applies the later ones.
    auto g9 = grid(9);
    g9->LoadColumns(record);
    EXPECT_EQ(ids(*g9).mid(0, 3), (QList<int>{0, 1, 2}));
    EXPECT_TRUE(g9->isColumnHidden(3));

    // Through the window record, and a garbled record changes nothing past its damage.
    termcore::TRecordWriter w;
    g->SaveColumnsTo(w);
    auto again = grid(10);
    termcore::TRecordReader r(w.Bytes());
    again->LoadColumnsFrom(r);
    EXPECT_EQ(ids(*again), ids(*g));
    auto fresh = grid(10);
    fresh->LoadColumns(record.left(record.size() / 2));  // truncated: no crash
    fresh->LoadColumns(QByteArray("\x06\x05" "acg03", 7));  // another format: ignored
    EXPECT_EQ(fresh->Model().columnCount(), 10);
    fresh->RestoreDefault();
    EXPECT_EQ(ids(*fresh), (QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// What the user does with the mouse on the header is the layout: a width dragged and a column
// dragged to another place are in the saved record and come back from it.
TEST(ColumnGrid, WidthsAndPlacesSetOnTheHeaderAreSavedAndComeBack)
{
    auto g = grid(4);
    Rows rows;
    for (int i = 0; i < 4; ++i)
        rows.fields[QStringLiteral("F%1").arg(i)] = {QStringLiteral("v%1").arg(i)};
    g->ColumnGridFill(rows);
    g->horizontalHeader()->setSortIndicator(3, Qt::DescendingOrder);
    QHeaderView* h = g->horizontalHeader();
    h->resizeSection(1, 140);            // as a drag of the section's edge does
    h->moveSection(0, 2);                // C0 dragged after C2
    EXPECT_EQ(ids(*g), (QList<int>{1, 2, 0, 3}));
    EXPECT_EQ(g->Model().Cell(2, 0), QStringLiteral("v0"));   // the cells went with their column
    EXPECT_EQ(h->visualIndex(2), 2);     // the header shows the model's order
    EXPECT_EQ(g->columnWidth(0), 140);   // C1's width went with it
    EXPECT_EQ(h->sortIndicatorSection(), 3);
    h->moveSection(3, 0);                // the sorted column first: the sort mark follows it
    EXPECT_EQ(ids(*g), (QList<int>{3, 1, 2, 0}));
    EXPECT_EQ(h->sortIndicatorSection(), 0);
    EXPECT_TRUE(g->UserLayout());

    termcore::TRecordWriter w;
    g->SaveColumnsTo(w);
    auto again = grid(4);
    termcore::TRecordReader r(w.Bytes());
    again->LoadColumnsFrom(r);
    EXPECT_EQ(ids(*again), (QList<int>{3, 1, 2, 0}));
    EXPECT_EQ(again->columnWidth(1), 140);
    EXPECT_EQ(again->Model().Column(1).Width, 140);
}

// A grid without a saved layout sizes its columns to their texts: the first time exactly,
// then only wider as longer texts come. Widths the user set, or a saved layout, stay.
TEST(ColumnGrid, ColumnsWithoutASavedLayoutFitTheirTexts)
{
    const QString longText = QStringLiteral("Частично исполнена");
    const auto make = [] {
        auto g = std::make_unique<TAdvColumnGrid>();
        g->AddDesignColumn(QStringLiteral("STATUS"), QStringLiteral("Статус"), 40);
        g->AddDesignColumn(QStringLiteral("NOTE"), QStringLiteral("Примечание к заявке"), 300);
        g->Loaded();
        g->resize(600, 200);
        g->show();
        return g;
    };
    Rows rows;
    rows.fields[QStringLiteral("STATUS")] = {longText, QStringLiteral("Снята")};
    rows.fields[QStringLiteral("NOTE")] = {QStringLiteral("-"), QStringLiteral("-")};
    const auto fits = [](TAdvColumnGrid& g, int column, const QString& text) {
        return g.columnWidth(column) >= g.fontMetrics().horizontalAdvance(text)
               && g.columnWidth(column) == g.Model().Column(column).Width;
    };

    auto fresh = make();
    fresh->ColumnGridFill(rows);
    QCoreApplication::processEvents();
    EXPECT_TRUE(fits(*fresh, 0, longText)) << fresh->columnWidth(0);
    // The wide design column shrinks to its header.
    EXPECT_LT(fresh->columnWidth(1), 300);
    EXPECT_TRUE(fits(*fresh, 1, QStringLiteral("Примечание к заявке")));
    // Shorter texts later leave the columns as wide as they became.
    const int width = fresh->columnWidth(0);
    Rows shorter;
    shorter.fields[QStringLiteral("STATUS")] = {QStringLiteral("Снята")};
    fresh->ColumnGridFill(shorter);
    QCoreApplication::processEvents();
    EXPECT_EQ(fresh->columnWidth(0), width);

    // A width the user set stays whatever comes.
    auto user = make();
    user->horizontalHeader()->resizeSection(0, 50);
    user->ColumnGridFill(rows);
    QCoreApplication::processEvents();
    EXPECT_EQ(user->columnWidth(0), 50);

    // So does a saved layout.
    auto saved = make();
    saved->LoadColumns(user->SaveColumns());
    saved->ColumnGridFill(rows);
    QCoreApplication::processEvents();
    EXPECT_EQ(saved->columnWidth(0), 50);
    // "Восстановить по умолчанию" fits the columns again.
    saved->RestoreDefault();
    QCoreApplication::processEvents();
    EXPECT_TRUE(fits(*saved, 0, longText));
}

// Ctrl+S in the grid runs the export of the menu it was given, also while the menu is closed
// (the orders window puts its own export behind that item).
TEST(ColumnGrid, CtrlSRunsTheExportOfTheGridsMenu)
{
    QWidget window;
    auto* g = new TAdvColumnGrid(&window);
    g->AddDesignColumn(QStringLiteral("A"), QStringLiteral("A"), 40);
    g->Loaded();
    QMenu own(&window);
    g->AppendStandardMenu(&own);
    int exported = 0;
    for (QAction* a : own.actions())
        if (a->text() == QStringLiteral("Экспорт в файл...")) {
            QObject::disconnect(a, &QAction::triggered, nullptr, nullptr);
            QObject::connect(a, &QAction::triggered, [&] { ++exported; });
        }
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    g->setFocus();
    QTest::keyClick(g, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(exported, 1);
}

TEST(ColumnGrid, ChooserMovesAndNeverLeavesNothingChecked)
{
    std::vector<TColumnChoice> list = {{0, "A", true}, {1, "B", true}, {2, "C", false}, {3, "D", true}};
    int sel = 0;
    MoveChoice(list, 2, 0, sel);  // to the top
    EXPECT_EQ(list[0].Id, 2);
    EXPECT_EQ(sel, 0);
    MoveChoice(list, 0, 2, sel);  // swap with the one below
    EXPECT_EQ(list[1].Id, 2);
    EXPECT_EQ(sel, 1);
    MoveChoice(list, 1, 3, sel);  // to the bottom
    EXPECT_EQ(list[3].Id, 2);
    MoveChoice(list, 0, 1, sel);  // up from the top: stays
    EXPECT_EQ(sel, 0);
    for (auto& c : list)
        c.Visible = false;
    EnsureOneChecked(list);
    EXPECT_TRUE(list[0].Visible);
}

TEST(ColumnGrid, FillsByFieldNamesKeepsKeysInHiddenColumnsAndSumsSelections)
{
    RussianNumbers ru;
    TAdvColumnGrid g;
    g.AddDesignColumn(QStringLiteral("code"), QStringLiteral("Бумага"), 80);
    g.AddDesignColumn(QStringLiteral("volume"), QStringLiteral("Объем"), 80, ssFinancial);
    g.Loaded();
    Rows rows;
    rows.fields[QStringLiteral("CODE")] = {QStringLiteral("AAA"), QStringLiteral("BBB"), QStringLiteral("CCC")};
    rows.fields[QStringLiteral("VOLUME")] = {QStringLiteral("1 000,50"), QStringLiteral("2,25"), QStringLiteral("abc")};
    rows.fields[QStringLiteral("ID")] = {QStringLiteral("7"), QStringLiteral("8"), QStringLiteral("9")};
    g.AddFieldColumns(rows);
    ASSERT_EQ(g.Model().columnCount(), 3);
    EXPECT_EQ(g.IdAt(2), -100);
    EXPECT_TRUE(g.isColumnHidden(2));
    QList<int> seen;
    g.ColumnGridFill(rows, [&](int answerRow, int) { seen << answerRow; });
    EXPECT_EQ(seen, (QList<int>{0, 1, 2}));
    EXPECT_EQ(g.Model().Cell(0, 1), QStringLiteral("BBB"));
    EXPECT_EQ(g.Model().Cell(2, 2), QStringLiteral("9"));
    g.SetIntCell(5, 1, 42);  // an invisible key column ~5
    EXPECT_EQ(g.IntCell(5, 1), 42);
    EXPECT_EQ(g.IntCell(5, 0), 0);
    EXPECT_EQ(g.IntCell(6, 0), 0);

    // Three cells of the financial column selected: the hint sums what reads as a number.
    g.selectionModel()->select(QItemSelection(g.Model().index(0, 1), g.Model().index(2, 1)),
                               QItemSelectionModel::Select);
    EXPECT_EQ(g.SumHint(g.Model().index(1, 1)), QStringLiteral("Сумма= 1 002,75"));
    EXPECT_EQ(g.SumHint(g.Model().index(1, 0)), QString());  // not under the selection

    // Copying takes the visible cells, TAB between, CR LF after, separators out of money.
    EXPECT_EQ(g.CopyText(true), QStringLiteral("1000,50\r\n2,25\r\nabc\r\n"));
    EXPECT_EQ(g.CopyText(false).section(QStringLiteral("\r\n"), 0, 0), QStringLiteral("AAA\t1000,50"));

    // A key column whose id meets the first field column's (~99 == -100) stays apart from it.
    g.SetIntCell(99, 0, 5);
    EXPECT_EQ(g.IntCell(99, 0), 5);
    EXPECT_EQ(g.Model().Cell(g.ColumnById(-100), 0), QStringLiteral("7"));
    Rows more = rows;
    more.fields[QStringLiteral("EXTRA")] = {QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")};
    g.AddFieldColumns(more);
    EXPECT_EQ(g.IdAt(g.Model().columnCount() - 1), -101);  // below every id in use

    // An answer without rows leaves one empty row.
    g.ColumnGridFill(Rows{});
    EXPECT_EQ(g.Model().rowCount(), 1);
}

TEST(ColumnGrid, RowValuesArePickedByPositionWhetherCopiedWholeOrSplit)
{
    using std::string_literals::operator""s;
    const std::string row = "a\0bb\0\0d\0"s;  // four values, the third empty
    struct Case {
        std::string row;
        std::vector<int> positions;
        std::string expected;
    } cases[] = {
        {row, {0, 1, 2, 3}, row},                           // the answer's order: copied whole
        {row, {3, 0}, "d\0a\0"s},                           // picked
        {row, {0, 1, 2}, "a\0bb\0\0"s},                     // fewer columns than values
        {row, {0, 1, 2, 3, 4}, row + "\0"s},                // a column past the row: empty
        {row, {-1, 1}, "\0bb\0"s},                          // a column without a field
        {"a\0b"s, {0, 1}, "a\0\0"s},                        // an unterminated tail is no value
        {""s, {0}, "\0"s},
    };
    for (const Case& c : cases) {
        QByteArray out("x");  // appended after what is there
        AppendRowValues(c.row, c.positions, out);
        EXPECT_EQ(out.toStdString(), "x" + c.expected) << c.positions.size();
    }
}

TEST(ColumnGrid, SortsNumbersMoneyAndDatesByValue)
{
    RussianNumbers ru;
    TAdvColumnGrid g;
    g.AddDesignColumn(QStringLiteral("sum"), QStringLiteral("Сумма"), 80, ssFinancial);
    g.AddDesignColumn(QStringLiteral("day"), QStringLiteral("Дата"), 80);
    g.Loaded();
    g.Model().SetRowCount(3);
    const QStringList sums = {QStringLiteral("1 200,00"), QStringLiteral("99,50"), QStringLiteral("10 000,00")};
    const QStringList days = {QStringLiteral("02.01.2027"), QStringLiteral("31.12.2026"), QStringLiteral("15.06.2026")};
    for (int r = 0; r < 3; ++r) {
        g.Model().SetCell(0, r, sums[r]);
        g.Model().SetCell(1, r, days[r]);
    }
    g.Model().sort(0, Qt::AscendingOrder);
    EXPECT_EQ(g.Model().Cell(0, 0), QStringLiteral("99,50"));
    EXPECT_EQ(g.Model().Cell(0, 2), QStringLiteral("10 000,00"));
    g.Model().sort(1, Qt::DescendingOrder);
    EXPECT_EQ(g.Model().Cell(1, 0), QStringLiteral("02.01.2027"));
    EXPECT_EQ(g.Model().Cell(1, 2), QStringLiteral("15.06.2026"));
}

TEST(ColumnGrid, ExportsEveryFormatAndPrints)
{
    RussianNumbers ru;
    TAdvColumnGrid g;
    g.AddDesignColumn(QStringLiteral("name"), QStringLiteral("Название"), 80);
    g.AddDesignColumn(QStringLiteral("price"), QStringLiteral("Цена"), 80, ssFinancial);
    g.Loaded();
    g.Model().SetRowCount(2);
    g.Model().SetCell(0, 0, QStringLiteral("Облигация; \"серия\" 1"));
    g.Model().SetCell(1, 0, QStringLiteral("1 234,50"));
    g.Model().SetCell(0, 1, QStringLiteral("<b>акция</b>"));
    g.Model().SetCell(1, 1, QStringLiteral("7,00"));
    QTemporaryDir dir;
    auto read = [&](const QString& name) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        return f.readAll();
    };
    QString error;
    ASSERT_TRUE(g.Export(dir.filePath("t.txt"), 1, &error)) << error.toStdString();
    ASSERT_TRUE(g.Export(dir.filePath("t.csv"), 2, &error)) << error.toStdString();
    ASSERT_TRUE(g.Export(dir.filePath("t.htm"), 3, &error)) << error.toStdString();
    ASSERT_TRUE(g.Export(dir.filePath("t.xlsx"), 4, &error)) << error.toStdString();
    ASSERT_TRUE(g.Export(dir.filePath("t.odt"), 5, &error)) << error.toStdString();
    const QString csv = QString::fromUtf8(read("t.csv"));
    EXPECT_EQ(csv, QStringLiteral("Название;Цена\n\"Облигация; \"\"серия\"\" 1\";1234,50\n<b>акция</b>;7,00\n"));
    EXPECT_TRUE(read("t.htm").contains("&lt;b&gt;акция&lt;/b&gt;"));
    const QStringList txt = QString::fromUtf8(read("t.txt")).split(QLatin1Char('\n'));
    EXPECT_EQ(txt[1].size(), txt[0].size());  // columns padded to one width
    EXPECT_TRUE(read("t.xlsx").startsWith("PK"));  // a zip package: a real workbook
    EXPECT_TRUE(read("t.odt").startsWith("PK"));
    // Read back by independent readers: the workbook with openpyxl, the CSV with Python's csv.
    auto readBack = [&](const char* kind, const QString& file) {
        QProcess py;
        py.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(READ_EXPORT_SCRIPT), QString::fromLatin1(kind), file});
        py.waitForFinished(30000);
        EXPECT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
        return QString::fromUtf8(py.readAllStandardOutput());
    };
    EXPECT_EQ(readBack("xlsx", dir.filePath("t.xlsx")).toStdString(),
              QStringLiteral("Название|Цена\nОблигация; \"серия\" 1|1234.5\n<b>акция</b>|7\n").toStdString());  // numbers stored as numbers
    EXPECT_EQ(readBack("csv", dir.filePath("t.csv")),
              QStringLiteral("Название|Цена\nОблигация; \"серия\" 1|1234,50\n<b>акция</b>|7,00\n"));

    int special = 0;
    g.OnSpecialExport = [&](int index, const QString&) { special = index; };
    EXPECT_TRUE(g.Export(dir.filePath("t.x"), 7));
    EXPECT_EQ(special, 2);
    EXPECT_FALSE(g.Export(QStringLiteral("/nonexistent-folder/t.csv"), 2, &error));
    EXPECT_FALSE(error.isEmpty());

    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath("t.pdf"));
    g.Print(printer, QStringLiteral("Сделки"));
    EXPECT_EQ(printer.docName(), QStringLiteral("Сделки"));
    EXPECT_TRUE(read("t.pdf").startsWith("%PDF"));
}

TEST(ColumnGrid, LooksLikeATable)
{
    RussianNumbers ru;
    TAdvColumnGrid g;
    g.resize(360, 140);
    g.AddDesignColumn(QStringLiteral("code"), QStringLiteral("Бумага"), 100);
    g.AddDesignColumn(QStringLiteral("price"), QStringLiteral("Цена"), 90, ssFinancial);
    g.AddDesignColumn(QStringLiteral("qty"), QStringLiteral("Кол-во"), 80, ssNumeric);
    g.Loaded();
    Rows rows;
    rows.fields[QStringLiteral("CODE")] = {QStringLiteral("ALRS"), QStringLiteral("VRTK"), QStringLiteral("BRNT-3.27")};
    rows.fields[QStringLiteral("PRICE")] = {QStringLiteral("1 204,50"), QStringLiteral("87,25"), QStringLiteral("10 110,00")};
    rows.fields[QStringLiteral("QTY")] = {QStringLiteral("10"), QStringLiteral("250"), QStringLiteral("3")};
    g.ColumnGridFill(rows);
    const QImage img = g.grab().toImage();
    if (!qEnvironmentVariableIsEmpty("GRID_SHOTS"))
        img.save(qEnvironmentVariable("GRID_SHOTS") + QStringLiteral("/grid.png"));
    // Numbers sit at the right of their cells: dark pixels near the right edge of the price column.
    int dark = 0;
    for (int x = 170; x < 188; ++x)
        for (int y = 30; y < img.height(); ++y)
            dark += img.pixelColor(x, y).lightness() < 100;
    EXPECT_GT(dark, 0);
}

namespace {

// A two-column model of rows "r<i>" / "x<i>" and a record of what it told its views.
struct RowModel {
    TColumnGridModel model;
    QStringList events;

    explicit RowModel(int rows)
    {
        for (int c = 0; c < 2; ++c) {
            TGridColumn col;
            col.Id = c;
            model.AddColumn(col);
        }
        QByteArray data;
        std::vector<TColumnGridModel::Span> spans;
        for (int r = 0; r < rows; ++r) {
            const qsizetype at = data.size();
            data.append(bytes(QStringLiteral("r%1").arg(r), QStringLiteral("x%1").arg(r)));
            spans.push_back({at, data.size() - at});
        }
        model.SetRows(data, spans);
        auto record = [this](const char* what) {
            return [this, what](const QModelIndex&, int first, int last) {
                events << QStringLiteral("%1 %2-%3").arg(QLatin1String(what)).arg(first).arg(last);
            };
        };
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, record("removed"));
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, record("inserted"));
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { events << QStringLiteral("reset"); });
        QObject::connect(&model, &QAbstractItemModel::dataChanged, [this](const QModelIndex& a, const QModelIndex& b) {
            events << QStringLiteral("changed %1:%2-%3:%4").arg(a.row()).arg(a.column()).arg(b.row()).arg(b.column());
        });
    }
    static QByteArray bytes(const QString& a, const QString& b) { return a.toUtf8() + '\0' + b.toUtf8() + '\0'; }
    // Each row as "first/second".
    QStringList rows() const
    {
        QStringList out;
        for (int r = 0; r < model.rowCount(); ++r)
            out << model.Cell(0, r) + QLatin1Char('/') + model.Cell(1, r);
        return out;
    }
    static QStringList plain(std::initializer_list<int> rows)
    {
        QStringList out;
        for (int r : rows)
            out << QStringLiteral("r%1/x%1").arg(r);
        return out;
    }
};

}  // namespace

TEST(ColumnGridRows, RemovesRowsRunByRunAndViewsKeepTheirRows)
{
    const struct Case {
        const char* name;
        std::vector<int> remove;
        QStringList left;
        QStringList events;
    } cases[] = {
        {"first", {0}, RowModel::plain({1, 2, 3, 4, 5}), {"removed 0-0"}},
        {"middle", {3}, RowModel::plain({0, 1, 2, 4, 5}), {"removed 3-3"}},
        {"last", {5}, RowModel::plain({0, 1, 2, 3, 4}), {"removed 5-5"}},
        {"runs, last run first", {0, 1, 3, 4}, RowModel::plain({2, 5}), {"removed 3-4", "removed 0-1"}},
        {"unsorted, repeats, outside", {4, -1, 2, 2, 6, 1}, RowModel::plain({0, 3, 5}), {"removed 4-4", "removed 1-2"}},
        {"all", {5, 4, 3, 2, 1, 0}, {}, {"removed 0-5"}},
        {"none", {}, RowModel::plain({0, 1, 2, 3, 4, 5}), {}},
    };
    for (const Case& c : cases) {
        RowModel m(6);
        // A view's marks are persistent indexes: one on row 2's second cell.
        const QPersistentModelIndex mark(m.model.index(2, 1));
        m.model.RemoveRows(c.remove);
        EXPECT_EQ(m.rows(), c.left) << c.name;
        EXPECT_EQ(m.events, c.events) << c.name;
        const bool markGone = std::find(c.remove.begin(), c.remove.end(), 2) != c.remove.end();
        EXPECT_EQ(mark.isValid(), !markGone) << c.name;
        if (!markGone) {
            EXPECT_EQ(mark.column(), 1) << c.name;
            EXPECT_EQ(m.model.Cell(0, mark.row()), QStringLiteral("r2")) << c.name;
        }
        // Whatever is left can be written and added to as before.
        m.model.AppendRow(RowModel::bytes(QStringLiteral("new"), QStringLiteral("y")));
        EXPECT_EQ(m.rows().last(), QStringLiteral("new/y")) << c.name;
        if (!m.rows().isEmpty() && m.model.rowCount() > 1) {
            m.model.SetCell(1, 0, QStringLiteral("z"));
            EXPECT_EQ(m.model.Cell(1, 0), QStringLiteral("z")) << c.name;
        }
    }
}

TEST(ColumnGridRows, ReplacesAndAppendsRowsAndCompactsTheBufferKeepingEveryRow)
{
    RowModel m(4);
    const QPersistentModelIndex mark(m.model.index(3, 0));

    // Longer and shorter texts in place of a row's; the other rows keep theirs.
    m.model.ReplaceRow(1, RowModel::bytes(QStringLiteral("a much longer first value"), QStringLiteral("Ёлка")));
    m.model.ReplaceRow(2, QByteArrayView("s\0", 2));  // fewer values: the rest read empty
    m.model.ReplaceRow(9, RowModel::bytes(QStringLiteral("outside"), QString()));  // ignored
    EXPECT_EQ(m.rows(), (QStringList{QStringLiteral("r0/x0"), QStringLiteral("a much longer first value/Ёлка"),
                                     QStringLiteral("s/"), QStringLiteral("r3/x3")}));
    EXPECT_EQ(m.events, (QStringList{QStringLiteral("changed 1:0-1:1"), QStringLiteral("changed 2:0-2:1")}));
    EXPECT_EQ(m.model.DeadBytes(), 12);  // "r1 x1 " and "r2 x2 " are left behind
    EXPECT_EQ(m.model.RawCell(1, 1), QByteArrayView("Ёлка"));

    // Appending: rows given by spans into one block, told as one insertion.
    m.events.clear();
    const QByteArray block = RowModel::bytes(QStringLiteral("p"), QStringLiteral("q")) + "junk" +
                             RowModel::bytes(QStringLiteral("t"), QStringLiteral("u"));
    m.model.AppendRows(block, {{0, 4}, {8, 4}, {100, 4}});  // the last lies outside: an empty row
    EXPECT_EQ(m.rows().mid(4), (QStringList{QStringLiteral("p/q"), QStringLiteral("t/u"), QStringLiteral("/")}));
    EXPECT_EQ(m.events, QStringList{QStringLiteral("inserted 4-6")});

    // Rewriting rows again and again: once the dead bytes outgrow the live ones the buffer is
    // rewritten, and every row still reads what it was last given.
    QStringList expected = m.rows();
    qsizetype mostDead = 0;
    bool compacted = false;
    for (int i = 0; i < 200; ++i) {
        const int r = i % m.model.rowCount();
        const QString first = QStringLiteral("v%1").arg(i).repeated(1 + i % 3);
        m.model.ReplaceRow(r, RowModel::bytes(first, QString::number(i)));
        expected[r] = first + QLatin1Char('/') + QString::number(i);
        if (m.model.DeadBytes() < mostDead)
            compacted = true;
        mostDead = m.model.DeadBytes();
        ASSERT_EQ(m.rows(), expected) << i;
    }
    EXPECT_TRUE(compacted);
    qsizetype live = 0;
    for (int r = 0; r < m.model.rowCount(); ++r)
        live += m.model.RawCell(0, r).size() + m.model.RawCell(1, r).size() + 2;
    EXPECT_LE(m.model.DeadBytes(), live);
    EXPECT_FALSE(m.events.contains(QStringLiteral("reset")));
    EXPECT_EQ(m.model.Cell(0, mark.row()), expected[3].section(QLatin1Char('/'), 0, 0));
    EXPECT_EQ(mark.row(), 3);

    // Removing most rows compacts too.
    m.model.RemoveRows({0, 1, 2, 3, 4});
    EXPECT_EQ(m.model.DeadBytes(), 0);
    EXPECT_EQ(m.rows(), expected.mid(5));
    EXPECT_FALSE(mark.isValid());
}

TEST(ColumnGridRows, RowCountAndSortingKeepAViewsCurrentRowOnItsRow)
{
    RowModel m(3);
    QItemSelectionModel view(&m.model);
    view.setCurrentIndex(m.model.index(1, 0), QItemSelectionModel::ClearAndSelect);

    m.model.SetRowCount(5);  // two empty rows added, the others kept
    EXPECT_EQ(m.rows(), (QStringList{QStringLiteral("r0/x0"), QStringLiteral("r1/x1"), QStringLiteral("r2/x2"),
                                     QStringLiteral("/"), QStringLiteral("/")}));
    m.model.SetCell(0, 4, QStringLiteral("a"));
    m.model.sort(0, Qt::DescendingOrder);  // r2 r1 r0 a ""
    EXPECT_EQ(m.model.Cell(0, view.currentIndex().row()), QStringLiteral("r1"));
    EXPECT_TRUE(view.isSelected(view.currentIndex()));
    m.model.sort(0, Qt::AscendingOrder);   // "" a r0 r1 r2
    EXPECT_EQ(view.currentIndex().row(), 3);

    const QPersistentModelIndex mark(view.currentIndex());
    m.model.SetRowCount(2);
    EXPECT_EQ(m.rows(), (QStringList{QStringLiteral("/"), QStringLiteral("a/")}));
    EXPECT_FALSE(mark.isValid());
    EXPECT_EQ(m.events, (QStringList{QStringLiteral("inserted 3-4"), QStringLiteral("changed 4:0-4:0"),
                                     QStringLiteral("removed 2-4")}));
}

// An answer that hands over its own bytes, as a session does: rows of three values (price,
// name, quantity) after the packet's head, each field shown as its description reads it.
struct SharedAnswer {
    std::shared_ptr<const QByteArray> bytes;
    std::shared_ptr<const wire::TDataQuery> packet;
    session::TAnswerRows rows;
    SharedAnswer()
    {
        using std::string_literals::operator""s;
        wire::TDataQuery q(5);
        q.addSection("DATA");
        for (const std::string& row : {"30\0AAA\0x\0"s, "5\0BBB\0y\0"s, "100\0CCC\0\0"s /* no quantity */})
            q.addRow(row);
        bytes = std::make_shared<const QByteArray>(QByteArray::fromStdString(q.text()));
        packet = wire::readPacketInPlace(std::string_view(bytes->constData(), std::size_t(bytes->size())), bytes);
        std::vector<session::TResponseDataField> fields(3);
        fields[0].FieldName = QStringLiteral("PRICE");
        fields[0].FieldDataType = 7;  // a floating number
        fields[1].FieldName = QStringLiteral("NAME");
        fields[1].FieldIndex = 1;
        fields[1].FieldDataType = 1;
        fields[2].FieldName = QStringLiteral("QTY");
        fields[2].FieldIndex = 2;
        fields[2].FieldDataType = 1;
        rows = session::TAnswerRows::OfPacket(packet, bytes).Described(std::move(fields));
    }
    operator const session::TAnswerRows&() const { return rows; }
};

// A number as an answer's floating field shows it.
QString shownNumber(double v)
{
    return QLocale().toString(v, 'g', 15);
}

TEST(ColumnGridRows, AnAnswersOwnBytesAreKeptAndDecodedWhenLookedAt)
{
    RussianNumbers ru;
    TAdvColumnGrid g;
    g.AddDesignColumn(QStringLiteral("NAME"), QStringLiteral("Бумага"), 80);
    g.AddDesignColumn(QStringLiteral("PRICE"), QStringLiteral("Цена"), 80, ssNumeric);
    g.AddDesignColumn(QStringLiteral("MISSING"), QStringLiteral("Нет"), 80);
    g.Loaded();
    const SharedAnswer answer;
    g.AddFieldColumns(answer);  // QTY, hidden
    int calls = 0;
    g.ColumnGridFill(answer, [&](int, int) { ++calls; });
    const TColumnGridModel& m = g.Model();
    EXPECT_EQ(calls, 3);
    ASSERT_TRUE(m.HoldsAnswerRows());
    ASSERT_EQ(m.rowCount(), 3);
    // Not copied: the grid's cells lie in the answer's bytes.
    QByteArray held;
    std::vector<session::TAnswerRows::TSpan> spans;
    ASSERT_TRUE(answer.rows.SharedRows(held, spans));
    EXPECT_EQ(m.RawCell(0, 1).data(), answer.bytes->constData() + spans[1].At + 2);
    const QStringList expected[] = {
        {QStringLiteral("AAA"), shownNumber(30), QString(), QStringLiteral("x")},
        {QStringLiteral("BBB"), shownNumber(5), QString(), QStringLiteral("y")},
        {QStringLiteral("CCC"), shownNumber(100), QString(), QString()},  // an empty quantity
    };
    auto shown = [&](int r) {
        QStringList v;
        for (int c = 0; c < m.columnCount(); ++c)
            v << m.Cell(c, r);
        return v;
    };
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(shown(r), expected[r]) << r;

    // Sorting by the decoded numbers and moving a column keep the rows as they came.
    g.Model().sort(1, Qt::AscendingOrder);
    EXPECT_EQ(m.Cell(0, 0), QStringLiteral("BBB"));
    EXPECT_EQ(m.Cell(0, 2), QStringLiteral("CCC"));
    g.Model().MoveColumn(1, 0);
    EXPECT_TRUE(m.HoldsAnswerRows());
    EXPECT_EQ(shown(0), (QStringList{shownNumber(5), QStringLiteral("BBB"), QString(), QStringLiteral("y")}));
    g.Model().SetRowCount(4);  // an added row is empty, not a decoded nothing
    EXPECT_EQ(shown(3), (QStringList{QString(), QString(), QString(), QString()}));

    // The first change turns every row into the ordinary form, shown exactly as before.
    std::vector<QStringList> before;
    for (int r = 0; r < 4; ++r)
        before.push_back(shown(r));
    g.Model().SetCell(2, 1, QStringLiteral("новое"));
    EXPECT_FALSE(m.HoldsAnswerRows());
    before[1][2] = QStringLiteral("новое");
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(shown(r), before[std::size_t(r)]) << r;
    EXPECT_EQ(m.RawCell(0, 1), QByteArrayView(shownNumber(30).toUtf8()));

    // Rows appended to a fresh fill take the ordinary form too.
    g.ColumnGridFill(answer);
    EXPECT_TRUE(m.HoldsAnswerRows());
    g.Model().AppendRow(QByteArrayView("1,00\0DDD\0\0Z\0", 12));  // in the columns' order now
    EXPECT_FALSE(m.HoldsAnswerRows());
    EXPECT_EQ(shown(0), (QStringList{shownNumber(30), QStringLiteral("AAA"), QString(), QStringLiteral("x")}));
    EXPECT_EQ(shown(3), (QStringList{QStringLiteral("1,00"), QStringLiteral("DDD"), QString(), QStringLiteral("Z")}));
}
