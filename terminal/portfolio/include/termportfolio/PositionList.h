#pragma once
// The positions windows' rows and queries, without widgets.
//
// TPositionListCore keeps the positions of the portfolio window ("Портфель" tab): a list of
// SpisokIFD 1209, whole (at login, on refresh, after the filter, on 7 and more changes) or of
// the changed pairs (fewer; the answer carries param9 back and replaces just those rows). It
// is the window's part in the change dispatch (Tag 3). TAnalysisRows fills the "Анализ" grid
// from a computed valuation (Valuation.h); TPositionArchiveCore keeps the positions at the end
// of a chosen day (SpisokIFD 1303).

#include <QColor>
#include <QDate>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

#include "termdata/ChangeDispatch.h"
#include "termportfolio/PortfolioRows.h"
#include "termportfolio/Valuation.h"

namespace termportfolio {

// What the portfolio lists need from outside.
struct TPortfolioServices {
    // A plain list query on the window's list session: query name, parameter text.
    std::function<void(const QString& query, const QString& params)> SendList;
    // The decimals a security's prices are shown with (the answer's own when unknown).
    std::function<int(std::int32_t securityId)> PriceDecimals;
    std::function<void(const QString& text, int level)> Log;
    // Called after rows were written so that the view re-sorts by its current settings.
    std::function<void()> Resort;
};

// The decimals of a price: the security's, but at least 4.
int PriceDecimalsOf(const TPortfolioServices& s, std::int32_t securityId);

// ---- the positions tab
enum TPositionKey : int {
    pkName = 0,
    pkAccount = 1,
    pkIncoming = 2,
    pkCurrent = 3,
    pkPlanned = 4,
    pkAverage = 5,
    pkListing = 6,
    pkSecurityId = 10,
    pkAccountId = 11,
};

// "chto=1209" NUL "fltr= " + filter NUL
QString PositionListParams(const QString& filterText);
// The changed pairs ("security=account", a money security below 0): the filter narrowed to
// them, param9 the pairs, BackParam=1. Pairs that are not two integers are left out; empty
// when none is left.
QString PositionPairParams(const QString& filterText, const QStringList& pairs);

class TPositionListCore : public termdata::ITradeFrame {
public:
    static constexpr int kFullReloadFrom = 7;

    TPositionListCore(termgrid::TColumnGridModel& model, TPortfolioServices services);

    TKeyedRows& Rows() { return rows_; }
    const TKeyedRows& Rows() const { return rows_; }
    TPortfolioServices& Services() { return s_; }

    // ---- the window's filter (saved with it)
    QString FilterText;
    QStringList FilterAccounts;
    QStringList FilterSecurities;
    QString FilterSide;
    int FilterStatus = 0;

    void Reload();
    void RefreshPairs(const QStringList& pairs);
    // Either answer; partial when it carries param9. A balance that does not read as a number
    // ends the fill at that row (logged); the rows before it stay.
    void ApplyAnswer(const session::TAnswerRows& answer);

    // ITradeFrame
    int Tag() const override { return termdata::ftPositions; }
    void RefreshKeys(const QStringList& keys) override { RefreshPairs(keys); }
    void ReloadAll() override { Reload(); }

    // Red for a negative "Текущий" or "Плановый"; invalid otherwise.
    QColor Foreground(int key, int row) const;
    std::int32_t SecurityAt(int row) const { return rows_.IntCell(pkSecurityId, row); }

private:
    TKeyedRows::TRow rowOf(const session::TAnswerRows& a, int r, bool withListing) const;
    void log(const QString& text) const;

    TKeyedRows rows_;
    TPortfolioServices s_;
};

// ---- the analysis tab
enum TAnalysisKey : int {
    akName = 0,
    akAccount = 1,
    akValue = 2,
    akProfit = 3,
    akPortfolioPercent = 4,
    akPrice = 5,
    akProfitPercent = 6,
    akSecurityId = 10,
    akAccountId = 11,
    akValueSign = 12,    // the sign of the value: "В деньгах" and "% портфеля"
    akProfitSign = 13,
    akPercentSign = 14,  // of "% P&L"
};

class TAnalysisRows {
public:
    TAnalysisRows(termgrid::TColumnGridModel& model, TPortfolioServices services);
    TKeyedRows& Rows() { return rows_; }
    // One row per line, in order; an empty valuation leaves one empty row.
    void Fill(const TValuation& valuation);
    void Clear();
    // Red where the column's sign mark is -1.
    QColor Foreground(int key, int row) const;

private:
    TKeyedRows rows_;
    TPortfolioServices s_;
};

// The three totals as the window shows them (",##0").
QString TotalText(double v);

// ---- the archive window
enum TArchivePositionKey : int {
    apkName = 0,
    apkAccount = 1,
    apkIncoming = 2,
    apkCurrent = 3,
    apkPlanned = 4,
    apkAverage = 5,
    apkMargin = 6,
    apkSecurityId = 16,
    apkAccountId = 17,
};

// "chto=1303" NUL "param0=dd.mm.yyyy" NUL "fltr=" + filter NUL
QString PositionArchiveParams(const QDate& day, const QString& filterText);

class TPositionArchiveCore {
public:
    TPositionArchiveCore(termgrid::TColumnGridModel& model, TPortfolioServices services);
    TKeyedRows& Rows() { return rows_; }
    QString FilterText;
    QDate Day;
    void Query();
    // Fills the grid; false when the answer ended badly (logged, the rows before stay).
    bool ApplyAnswer(const session::TAnswerRows& answer);

private:
    TKeyedRows rows_;
    TPortfolioServices s_;
};

}  // namespace termportfolio
