/*
 * Test doubles for the wire layer. Log records each line with its level and appends raw text, and
 * Events keeps every packet, progress step, failure and close it is told of, so a test can run the
 * frame layer and then inspect what was reported. sampleAnswer builds a TDataQuery with CMD, PARAM
 * and DATA sections for such tests.
 */
#pragma once
// Collectors shared by the wire tests.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "wire/FrameLayer.h"
#include "wire/WireLog.h"

namespace wiretest {

// Builds the string from the literal's own length, so embedded NUL bytes stay in it.
inline std::string operator""_b(const char* s, std::size_t n) { return std::string(s, n); }

struct Log : wire::IWireLog {
    int level = 0;
    std::vector<std::pair<int, std::string>> lines;
    std::string rawText;
    bool enabled(int l) const override { return l >= level; }
    void line(int l, std::string_view t) override { lines.emplace_back(l, std::string(t)); }
    void raw(std::string_view t) override { rawText.append(t); }
    // Counts the lines at exactly level l whose text starts with prefix; rfind from position 0
    // only matches at the start.
    int count(int l, const std::string& prefix) const
    {
        int n = 0;
        for (const auto& [lv, t] : lines)
            n += lv == l && t.rfind(prefix, 0) == 0;
        return n;
    }
};

struct Events : wire::IReceiveEvents {
    std::vector<std::unique_ptr<wire::TDataQuery>> packets;
    std::vector<std::pair<std::int32_t, int>> progress;  // window, step
    std::vector<std::string> failures;
    int closed = 0;
    void packetProgress(const wire::TDataQuery& p, int read, int total) override
    {
        // Every progress report in these tests must give a total of 20, or the test fails here.
        EXPECT_EQ(total, 20);
        progress.emplace_back(p.windowId(), read);
    }
    void packetComplete(std::unique_ptr<wire::TDataQuery> p) override { packets.push_back(std::move(p)); }
    void receiveFailed(std::string_view m) override { failures.emplace_back(m); }
    void linkClosed() override { ++closed; }
};

// A packet of `rows` DATA rows of `cols` values, plus CMD and PARAM sections.
inline wire::TDataQuery sampleAnswer(int window, int rows, int cols)
{
    wire::TDataQuery q(window);
    q.addSection("CMD");
    q.addParameters("Cmd=SpisokIFD");
    q.addSection("PARAM");
    // The explicit length keeps the embedded NULs that separate the parameters.
    q.addParameters(std::string("chto=1410\0fltr=a=b\0", 20));
    q.addSection("DATA");
    std::string row;
    for (int r = 0; r < rows; ++r) {
        row.clear();
        for (int c = 0; c < cols; ++c) {
            row += "v" + std::to_string(r) + "." + std::to_string(c) + (c % 3 == 0 ? " \xd0\x90\xd0\x91" : "");
            // Each value ends with a NUL, so a row of cols values holds cols terminators.
            row.push_back('\0');
        }
        q.addRow(row);
    }
    return q;
}

}  // namespace wiretest
