#pragma once
// The deals windows' rows, totals, queries and export, without widgets.
//
// TDealListCore keeps either the day's deals (SpisokIFD 1201: the whole list, or the deals
// of some numbers appended, at most 6 at a time; the window's part in the change dispatch,
// Tag 2) or the deals of a period (the archive, SpisokIFD 1301, one more leading column, the
// date, and the variation margin). After every answer it adds up the totals of the filled
// rows (a row whose figures do not read as numbers is left out of them). It writes the
// exchange terminal's text format, finding each deal's exchange code by the security Id the
// row holds (by its name only when the row has no Id).

#include <QColor>
#include <QDate>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

#include "termdata/ChangeDispatch.h"
#include "termportfolio/PositionList.h"

namespace termportfolio {

// Keys of the day's deals grid; the archive's shown keys are one more (its key 0 is the
// date) and its hidden ones 18 and 19.
enum TDealKey : int {
    dkNumber = 0,
    dkOrder = 1,
    dkTime = 2,
    dkSecurity = 3,
    dkSide = 4,
    dkPrice = 5,
    dkLots = 6,
    dkTurnover = 7,
    dkAccount = 8,
    dkExchangeFee = 9,
    dkDepositoryFee = 10,
    dkBrokerFee = 11,
    dkNetPrice = 12,
    dkIncome = 13,
    dkAccrued = 14,
    dkYield = 15,
    dkSecurityId = 16,
    dkKept = 17,
};

struct TDealTotals {
    double Turnover = 0, Exchange = 0, Depository = 0, Broker = 0, Accrued = 0, Income = 0, Margin = 0;
};

// "chto=1201" NUL "fltr= " + filter NUL
QString DealListParams(const QString& filterText);
// The deals of these numbers: " AND SNUM in (k1,k2)", param9, BackParam=1. Only integer keys
// go in; empty when none is left.
QString DealNumbersParams(const QString& filterText, const QStringList& numbers);
// "chto=1301" NUL "param0=from" NUL "param1=to" NUL "fltr=" + filter NUL
QString DealArchiveParams(const QDate& from, const QDate& to, const QString& filterText);

class TDealListCore : public termdata::ITradeFrame {
public:
    static constexpr int kFullReloadFrom = 7;
    static inline const QString kExportFilter = QStringLiteral("Терминал ММВБ v3.15 (*.txt)");

    TDealListCore(termgrid::TColumnGridModel& model, TPortfolioServices services, bool archive);

    TKeyedRows& Rows() { return rows_; }
    const TKeyedRows& Rows() const { return rows_; }
    bool Archive() const { return archive_; }
    // The grid key of a day's-deal field (the archive's is one more).
    int Key(int dealKey) const { return archive_ ? dealKey + 1 : dealKey; }
    int SecurityIdKey() const { return archive_ ? 18 : dkSecurityId; }

    // ---- the window's filter (saved by the day's window)
    QString FilterText;
    QStringList FilterAccounts;
    QStringList FilterSecurities;
    QString FilterSide;
    QDate From, To;

    void Reload();
    void AddDeals(const QStringList& numbers);
    // An answer: with param9 its rows are appended, otherwise they replace the list. A figure
    // that does not read as a number ends the fill at that row (logged); false then.
    bool ApplyAnswer(const session::TAnswerRows& answer);

    // ITradeFrame
    int Tag() const override { return termdata::ftDeals; }
    void RefreshKeys(const QStringList& keys) override { AddDeals(keys); }
    void ReloadAll() override { Reload(); }

    // ---- totals and looks
    const TDealTotals& Totals() const { return totals_; }
    void Recount();
    QString FooterText() const;
    // Navy for a buy row, red for an income cell starting with "-"; invalid otherwise.
    QColor Foreground(int key, int row) const;
    std::int32_t SecurityAt(int row) const { return rows_.IntCell(SecurityIdKey(), row); }

    // ---- export in the exchange terminal's text format, one line per deal
    // codeById: the exchange code of a security Id; codeByName: of a name (first match).
    QStringList ExportLines(const std::function<QString(std::int32_t)>& codeById,
                            const std::function<QString(const QString&)>& codeByName) const;
    bool WriteExport(const QString& fileName, const std::function<QString(std::int32_t)>& codeById,
                     const std::function<QString(const QString&)>& codeByName, QString* error = nullptr) const;

private:
    TKeyedRows::TRow rowOf(const session::TAnswerRows& a, int r) const;

    TKeyedRows rows_;
    TPortfolioServices s_;
    bool archive_ = false;
    TDealTotals totals_;
};

// ---- postings
enum TPostingKey : int {
    ppkDate = 0,
    ppkNumber = 1,
    ppkTime = 2,
    ppkAccount = 3,
    ppkSecurity = 4,
    ppkVolume = 5,
    ppkPrice = 6,
    ppkBasis = 7,
    ppkSecurityId = 8,
    ppkKey9 = 9,
};

// "chto=1204" NUL "param0=from" NUL "param1=to" NUL "fltr=" + filter NUL
QString PostingListParams(const QDate& from, const QDate& to, const QString& filterText);

class TPostingListCore {
public:
    TPostingListCore(termgrid::TColumnGridModel& model, TPortfolioServices services);
    TKeyedRows& Rows() { return rows_; }
    QString FilterText;
    QDate From, To;
    void Query();
    // Fills the grid; a failure stops the fill (the rows before stay) and is logged as
    // "Ошибка чтения архива проводок. msg=..."; false then.
    bool ApplyAnswer(const session::TAnswerRows& answer);
    // Red for a negative "Объем".
    QColor Foreground(int key, int row) const;
    std::int32_t SecurityAt(int row) const { return rows_.IntCell(ppkSecurityId, row); }

private:
    TKeyedRows rows_;
    TPortfolioServices s_;
};

}  // namespace termportfolio
