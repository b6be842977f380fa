/*
 * Turns a valuation answer into per-line figures and per-account percentages. Load parses answer
 * rows into lines, skipping and counting any row whose numbers fail to parse, and SetLines puts
 * lines in directly. Compute sums assets and credits per account over every loaded line, drops
 * lines outside the given id sets, and fills each kept line's percentages; Totals then sums the
 * kept lines. Compute rewrites the line list in place, so it runs after Load or SetLines.
 */
#include "termportfolio/Valuation.h"

#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "termportfolio/PortfolioRows.h"

namespace termportfolio {

namespace {

// A finite quotient, 0 when the denominator is 0 (or the quotient would not be finite).
double ratio(double numerator, double denominator)
{
    // ratio(1, 0) gives 0, and an overflowing quotient such as 1e308 / 1e-308 is also reduced to
    // 0.
    if (denominator == 0)
        return 0;
    const double q = numerator / denominator;
    return std::isfinite(q) ? q : 0;
}

std::unordered_set<std::int32_t> idSet(const QStringList& ids)
{
    std::unordered_set<std::int32_t> out;
    for (const QString& s : ids) {
        bool ok = false;
        // Unparsable ids are ignored, so a list holding only such ids counts as no filter.
        const int v = s.trimmed().toInt(&ok);
        if (ok)
            out.insert(v);
    }
    return out;
}

}  // namespace

double TValuation::PortfolioPercent(double value, double assets, double credits)
{
    // A credit's share comes out positive: value -250 with credits -1000 gives ratio 0.25, so 25.
    return value >= 0 ? ratio(value, assets) * 100 : std::fabs(ratio(value, credits) * 100);
}

double TValuation::ProfitPercent(double value, double profit)
{
    if (value == 0)
        return 0;
    // Profit is set against the cost at average price, |value - profit|: value 1100 and profit 100
    // give 100 / 1000 * 100 = 10.
    return ratio(profit, std::fabs(value - profit)) * 100;
}

void TValuation::Load(const session::TAnswerRows& a)
{
    std::vector<TValuationLine> lines;
    const int n = a.Rows();
    lines.reserve(std::size_t(n));
    // The skip count starts over with each load, and lines_ is replaced only after every row is
    // read.
    skipped_ = 0;
    for (int r = 0; r < n; ++r) {
        TValuationLine l;
        bool ok1 = false, ok2 = false, ok3 = false, ok4 = false;
        l.Name = a.Value(r, 0);
        l.Account = a.Value(r, 1);
        l.Profit = DotNumber(a.Value(r, 2), &ok1);
        l.Value = DotNumber(a.Value(r, 3), &ok2);
        l.PriceText = a.Value(r, 4);
        l.Price = DotNumber(l.PriceText, &ok3);
        // The quantity is rounded to a whole number.
        l.Quantity = std::round(DotNumber(a.Value(r, 5), &ok4));
        l.SecurityId = a.Value(r, 6).trimmed().toInt();
        l.AccountId = a.Value(r, 7).trimmed().toInt();
        if (!(ok1 && ok2 && ok3 && ok4)) {
            ++skipped_;
            continue;
        }
        lines.push_back(std::move(l));
    }
    lines_ = std::move(lines);
}

void TValuation::SetLines(std::vector<TValuationLine> lines)
{
    lines_ = std::move(lines);
    skipped_ = 0;
}

void TValuation::Compute(const QStringList& accountIds, const QStringList& securityIds)
{
    accounts_.clear();
    std::unordered_map<std::int32_t, std::size_t> index;
    std::vector<std::size_t> summaryOf(lines_.size());
    std::size_t last = std::size_t(-1);
    std::int32_t lastId = 0;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const TValuationLine& l = lines_[i];
        // Consecutive lines of the same account reuse the last summary index; on a new account the
        // map is checked, so accounts that reappear later still share one summary.
        if (last == std::size_t(-1) || l.AccountId != lastId) {
            auto it = index.find(l.AccountId);
            if (it == index.end()) {
                it = index.emplace(l.AccountId, accounts_.size()).first;
                accounts_.push_back({l.AccountId, l.Account, 0, 0});
            }
            last = it->second;
            lastId = l.AccountId;
        }
        TAccountSummary& s = accounts_[last];
        (l.Value >= 0 ? s.Assets : s.Credits) += l.Value;
        s.Name = l.Account;
        summaryOf[i] = last;
    }
    const auto accounts = idSet(accountIds);
    const auto securities = idSet(securityIds);
    std::vector<TValuationLine> kept;
    kept.reserve(lines_.size());
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        TValuationLine& l = lines_[i];
        // An empty id set means that dimension is not filtered.
        if ((!accounts.empty() && !accounts.count(l.AccountId)) || (!securities.empty() && !securities.count(l.SecurityId)))
            continue;
        const TAccountSummary& s = accounts_[summaryOf[i]];
        l.PortfolioPercent = PortfolioPercent(l.Value, s.Assets, s.Credits);
        l.ProfitPercent = ProfitPercent(l.Value, l.Profit);
        kept.push_back(std::move(l));
    }
    // After this, lines_ holds only the kept lines, so a second Compute without reloading sums
    // over those alone.
    lines_ = std::move(kept);
}

TValuationTotals TValuation::Totals() const
{
    TValuationTotals t;
    for (const TValuationLine& l : lines_) {
        (l.Value >= 0 ? t.Assets : t.Credit) += l.Value;
        t.Profit += l.Profit;
    }
    return t;
}

}  // namespace termportfolio
