#include <gtest/gtest.h>

#include "wire/DataQuery.h"
#include "wire/FrameLayer.h"
#include "WireTestSupport.h"

using wire::TDataQuery;
using namespace wiretest;

TEST(DataQuery, WritesTheDocumentedExampleByteForByte)
{
    TDataQuery q(5);
    q.addSection("CMD");
    q.addParameters("Cmd=Hello");
    EXPECT_EQ(q.text(), "\x01;5;17;1\0:CMD 2\0Cmd\0Hello\0"_b);
    EXPECT_EQ(q.bodyLength(), 17u);

    // Sections without rows are not written; the body length counts only what is.
    TDataQuery e(0);
    e.addSection("EMPTY");
    EXPECT_EQ(e.text(), "\x01;0;0;1\0"_b);
}

TEST(DataQuery, ObjectNumbersIncreaseFromOnePerProcess)
{
    TDataQuery a, b;
    EXPECT_GE(a.objectNumber(), 1u);
    EXPECT_EQ(b.objectNumber(), a.objectNumber() + 1);
}

TEST(DataQuery, ParameterTextSplitting)
{
    struct Case { std::string text; std::vector<std::string> rows; };
    const std::vector<Case> cases = {
        {"Cmd=Hello", {"Cmd\0Hello\0"_b}},
        {"a=b=c", {"a\0b=c\0"_b}},
        {"flag", {"flag\0\0"_b}},
        {"x=1\0"_b, {"x\0" "1\0"_b}},                          // trailing NUL adds no row
        {"x=1\0y=2"_b, {"x\0" "1\0"_b, "y\0" "2\0"_b}},         // last piece without NUL
        {"x=1\0\0y=2\0"_b, {"x\0" "1\0"_b, "\0\0"_b, "y\0" "2\0"_b}},  // empty piece: two empty values
        {"\0"_b, {"\0\0"_b}},
        {"=v", {"\0v\0"_b}},
        {"", {}},
    };
    for (const Case& c : cases) {
        TDataQuery q;
        q.addSection("PARAM");
        q.addParameters(c.text);
        ASSERT_EQ(q.rows("PARAM"), static_cast<int>(c.rows.size())) << c.text;
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            EXPECT_EQ(q.rawRow("PARAM", static_cast<int>(i)), c.rows[i]) << c.text;
            EXPECT_EQ(q.columns("PARAM"), 2);
        }
    }
}

TEST(DataQuery, LookupsAndOutOfRangeAccess)
{
    TDataQuery q;
    q.addSection("PARAM");
    q.addParameters(std::string("chto=1410\0Name=x\0name=y\0"_b));
    q.addSection("DATA");
    q.addRow("0\0OK\0"_b);
    q.addSection("data");  // a second section of the same name (letter case ignored)
    q.addRow("second\0"_b);

    // Section lookup ignores case and finds the first; value lookup compares with case.
    EXPECT_EQ(q.value("Data", 0, 1), "OK");
    EXPECT_EQ(q.rows("DATA"), 1);
    EXPECT_EQ(q.findValue("param", "Name", 1), "x");
    EXPECT_EQ(q.findValue("param", "name", 1), "y");
    EXPECT_EQ(q.findValue("param", "NAME", 1), "");
    EXPECT_EQ(q.indexOfValue("PARAM", "name"), 2);
    EXPECT_EQ(q.indexOfValue("PARAM", "nam"), -1);
    EXPECT_EQ(q.indexOfValue("PARAM", "chto\0""1410"_b), -1);
    EXPECT_EQ(q.sectionName(0), "PARAM");
    EXPECT_EQ(q.sectionName(3), "");
    EXPECT_EQ(q.sectionName(-1), "");
    EXPECT_EQ(q.sectionCount(), 3);

    // Both sections of one name are written, and read back in order.
    std::string text = q.text();
    Events ev;
    wire::TPacketReader reader(ev);
    EXPECT_EQ(reader.read(text), text.size());
    ASSERT_EQ(ev.packets.size(), 1u);
    EXPECT_TRUE(*ev.packets[0] == q);
    EXPECT_EQ(ev.packets[0]->sectionName(2), "data");
    EXPECT_EQ(ev.packets[0]->value("data", 0, 0), "0");  // by name, the first of the two

    // Missing things read as empty, 0 or -1, never as an error.
    EXPECT_EQ(q.rows("NOPE"), 0);
    EXPECT_EQ(q.columns("NOPE"), 0);
    EXPECT_EQ(q.value("DATA", 5, 0), "");
    EXPECT_EQ(q.value("DATA", 0, 2), "");
    EXPECT_EQ(q.value("DATA", 0, -1), "");
    EXPECT_EQ(q.rawRow("DATA", -1), "");
    EXPECT_EQ(q.findValue("NOPE", "x", 0), "");
    EXPECT_EQ(q.indexOfValue("NOPE", "x"), -1);
}

TEST(DataQuery, SelectSectionReusesTheFirstOrAppends)
{
    TDataQuery q;
    q.selectSection("CMD");
    q.addRow("Cmd\0A\0"_b);
    q.addSection("PARAM");
    q.selectSection("cmd");
    q.addRow("x\0y\0"_b);
    EXPECT_EQ(q.rows("CMD"), 2);
    EXPECT_EQ(q.sectionCount(), 2);
}

TEST(DataQuery, RowWithoutTerminatorHasNoColumnsAndIsReadAsOneColumn)
{
    TDataQuery q(3);
    q.addSection("RAW");
    q.addRow("abc");
    q.addRow("\0"_b);
    EXPECT_EQ(q.columns("RAW"), 0);
    const std::string text = q.text();
    EXPECT_NE(text.find(":RAW 0\0"_b), std::string::npos);
    // The reader takes the 0 as 1 and so splits the rows at every NUL.
    Events ev;
    wire::TPacketReader reader(ev);
    reader.read(text);
    ASSERT_EQ(ev.packets.size(), 1u);
    EXPECT_EQ(ev.packets[0]->rows("RAW"), 1);
    EXPECT_EQ(ev.packets[0]->rawRow("RAW", 0), "abc\0"_b);
}
