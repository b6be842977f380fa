#pragma once
// The valuation of the positions (the portfolio window's "Анализ"), without widgets.
//
// An answer of the valuation list (SpisokIFD 1206) gives per position its value in money
// (below 0 a credit), its profit or loss, the price it was valued at and its quantity. The
// lines are grouped by account: an account's assets are the sum of its values of 0 and more,
// its credits the sum of the values below 0. Each line then gets its per cent of the
// portfolio (value / assets × 100, or |value / credits × 100| for a credit) and its per cent
// profit or loss (profit / |value − profit| × 100, the profit against what the position cost
// at its average price); a denominator of 0 gives 0, never an infinity or a NaN. The chosen
// accounts and securities (the window's filter) drop lines after the sums are made: an
// account's assets and credits count every line of it. Totals add up the lines left.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

#include "session/AnswerRows.h"

namespace termportfolio {

struct TValuationLine {
    std::int32_t SecurityId = 0;
    std::int32_t AccountId = 0;
    QString Name;
    QString Account;
    double Value = 0;       // in money; below 0 a credit
    double Price = 0;       // the valuation price
    QString PriceText;      // as the answer gave it (dot decimal)
    double Quantity = 0;    // whole pieces
    double Profit = 0;
    double PortfolioPercent = 0;
    double ProfitPercent = 0;
};

struct TAccountSummary {
    std::int32_t AccountId = 0;
    QString Name;
    double Assets = 0;   // Σ values >= 0
    double Credits = 0;  // Σ values < 0
};

struct TValuationTotals {
    double Assets = 0;  // "Итого в деньгах:" Σ values >= 0
    double Profit = 0;  // "Итого P&L:"
    double Credit = 0;  // "Итого кредит:" Σ values < 0
};

class TValuation {
public:
    // Reads the answer's rows (fields by position: 0 name, 1 account, 2 profit, 3 value,
    // 4 price, 5 quantity, 6 security Id, 7 account Id). A row whose numbers do not read is
    // skipped and counted in Skipped().
    void Load(const session::TAnswerRows& answer);
    // The same from lines already read (tests, the benchmark).
    void SetLines(std::vector<TValuationLine> lines);
    // Sums per account, drops the lines outside the chosen lists (empty: all) and computes the
    // per cents of the rest, in answer order.
    void Compute(const QStringList& accounts, const QStringList& securities);

    const std::vector<TValuationLine>& Lines() const { return lines_; }
    const std::vector<TAccountSummary>& Accounts() const { return accounts_; }
    TValuationTotals Totals() const;
    int Skipped() const { return skipped_; }

    // The per cents alone, as the computation takes them.
    static double PortfolioPercent(double value, double assets, double credits);
    static double ProfitPercent(double value, double profit);

private:
    std::vector<TValuationLine> lines_;
    std::vector<TAccountSummary> accounts_;
    int skipped_ = 0;
};

}  // namespace termportfolio
