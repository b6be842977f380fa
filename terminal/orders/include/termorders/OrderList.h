#pragma once
// The orders window's data and commands without widgets.
//
// TOrderListCore keeps the exchange orders of the window in a column-grid model (the same
// model the window's grid shows): 14 shown columns addressed by key 0..13 and three invisible
// key columns (order type code, account Id, security Id) under the keys 14, 15 and 16. It
// builds the list queries (SpisokIFD 1210, whole list or just some orders), applies their
// answers, takes part in the change dispatch as an ITradeFrame with Tag 1, and carries out
// the order commands on a row (cancel, edit, cancel all, group cancel, order by template)
// through injected senders, questions and order-entry calls, so that tests drive all of it
// without GateAuto or dialogs.
//
// The conditional orders' pieces that need no grid (query text, colours, the cancel) are
// here too; their grid is filled by field names in the window.

#include <QColor>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "termcore/Questions.h"
#include "termdata/ChangeDispatch.h"
#include "termfilter/FilterChoice.h"

namespace termgrid {
class TColumnGridModel;
}

namespace termorders {

// Keys of the columns of the exchange orders grid (the design position; the answer column
// of the 1210 list that fills it has the same number).
enum TOrderColumn : int {
    ocNumber = 0,
    ocTime = 1,
    ocSecurity = 2,
    ocStatus = 3,
    ocSide = 4,
    ocType = 5,
    ocPrice = 6,
    ocQuantity = 7,
    ocRemaining = 8,
    ocVolume = 9,
    ocAccount = 10,
    ocAccrued = 11,
    ocYield = 12,
    ocGroup = 13,
    kShownColumns = 14,
    // Invisible key columns (IntCell/SetIntCell keys).
    ocTypeCode = 14,
    ocAccountId = 15,
    ocSecurityId = 16,
    kAnswerColumns = 17,
};

// Header captions of the 14 shown columns, by key.
const QStringList& OrderColumnCaptions();
// The grid's sort style of a shown column (termgrid::TSortStyle) and whether its cells are
// right-aligned.
int OrderColumnSortStyle(int key);
bool OrderColumnRightAligned(int key);

// ---- query and command texts (exact parameter texts, each value closed by NUL)

// "chto=1210" NUL "fltr= " + filter NUL
QString FullListParams(const QString& filterText);
// The list of some orders: the filter with " AND ORDER_NUM in (k1,k2) ", param9 = the keys,
// BackParam=1. Only all-digit keys are used; empty when none is left.
QString PartialListParams(const QString& filterText, const QStringList& keys);
// Encoded ExecIFD parameters: chto NUL code NUL [param0 NUL value NUL].
QString CancelOrderParams(const QString& orderNo);       // 1020
QString CancelAllParams();                                // 1040
QString CancelGroupParams(const QString& groupNo);       // 1050
QString CancelConditionParams(const QString& orderId);   // 2020
// SpisokIFD 1211 through the metadata parser, with the window's filter lists.
QString ConditionListParams(const QStringList& accounts, const QStringList& securities, int status,
                            const QString& side);

// Whether a filter text is one the server's grammar accepts (termfilter/FilterChoice.h).
using termfilter::IsValidFilterText;

// The status letter of the export in the exchange terminal's text format.
QChar ExportStatusLetter(int statusCode);

// The background of a conditional order's status cell (31 lime, 32 yellow, 33 and 34
// silver); invalid for any other status.
QColor ConditionStatusColor(int status);

// What the orders window's commands need from outside.
struct TOrderCommandServices {
    // Plain list query on the list session (SesOrd): query name, parameter text.
    std::function<void(const QString& query, const QString& params)> SendList;
    // Encoded ExecIFD on the command session (SesNDel).
    std::function<void(const QString& params)> SendCommand;
    termcore::IQuestionBox* Questions = nullptr;
    std::function<bool()> TradingOpen;
    // Trading options: which questions are asked.
    std::function<bool()> ConfirmDelOrder, ConfirmEditOrder, ConfirmDelGroupOrder, ConfirmEditGroupOrder;
    // Order entry (termorders' entry points by default).
    std::function<void(const QString& price, const QString& quantity, std::int32_t securityId,
                       std::int32_t accountId, int typeCode, std::int32_t replaced, int focus)>
        OpenOrder;
    std::function<void(const QString& price, const QString& quantity, std::int32_t securityId, int focus)>
        OpenForSecurity;
    std::function<void(std::int32_t orderNo, const QString& price, const QString& remaining,
                       std::int32_t securityId, std::int32_t accountId, int typeCode, int focus)>
        EditOrder;
    // The group-order dialog for the security (by Id) at the price, buying or selling; and
    // the group re-entry after a group was cancelled. Empty: the commands are not offered.
    std::function<void(std::int32_t securityId, const QString& price, bool sell)> GroupOrder;
    std::function<void(int groupNo, const QString& side, const QString& price)> EditGroup;
    // Status code to its name; may raise (the raw code is shown then).
    std::function<QString(int code)> StatusName;
    // A price text (dot decimal) as shown for the security: at least 4 decimals.
    std::function<QString(std::int32_t securityId, const QString& dotText)> FormatPrice;
    // Event log lines (level 1 for exceptions).
    std::function<void(const QString& text, int level)> Log;
};

// One order row as the commands read it.
struct TOrderRow {
    QString Number, Time, Security, Side, Price, Quantity, Remaining, Group;
    int Status = 0;
    bool StatusIsNumber = false;
    std::int32_t TypeCode = 0, AccountId = 0, SecurityId = 0;
};

class TOrderListCore : public termdata::ITradeFrame {
public:
    static constexpr int kFullReloadFrom = 7;

    // Adds the columns to an empty model (14 design columns, then the three key columns).
    TOrderListCore(termgrid::TColumnGridModel& model, TOrderCommandServices services);

    TOrderCommandServices& Services() { return s_; }
    termgrid::TColumnGridModel& Model() { return model_; }

    // ---- filter state (saved with the window)
    QString FilterText;
    QStringList FilterAccounts;
    QStringList FilterSecurities;
    QString FilterSide;
    int FilterStatus = 0;

    // ---- lists
    void ReloadOrders();
    // Re-reads these orders (7 or more: the whole list).
    void RefreshOrders(const QStringList& keys);
    // The answer of either list query; partial when it carries param9.
    void ApplyAnswer(const session::TAnswerRows& answer);
    // Called after rows were added so the view re-sorts by its current settings.
    std::function<void()> Resort;

    // ITradeFrame
    int Tag() const override { return termdata::ftOrders; }
    void RefreshKeys(const QStringList& keys) override { RefreshOrders(keys); }
    void ReloadAll() override { ReloadOrders(); }

    // ---- rows
    int RowCount() const;
    QString Cell(int key, int row) const;
    std::int32_t IntCell(int key, int row) const;
    bool HasOrder(int row) const { return !Cell(ocNumber, row).isEmpty(); }
    TOrderRow Row(int row) const;
    int FindOrder(const QString& number) const;  // -1 when none

    // ---- presentation
    QString DisplayText(int key, int row) const;
    QColor Foreground(int row) const;             // navy for a buy order, invalid otherwise
    QColor Background(int key, int row) const;    // the status cell's colour, invalid otherwise

    // ---- commands on a row (-1: no current row)
    bool CanTrade() const { return s_.TradingOpen && s_.TradingOpen(); }
    // The group commands apply: trading open and a group number in the row.
    bool GroupCommandsEnabled(int row) const;
    void NewOrder();
    void OrderByTemplate(int row);
    void EditOrder(int row);
    void CancelOrder(int row);
    void CancelAll();
    void GroupOrder(int row, bool sell);
    void EditGroup(int row);
    void CancelGroup(int row);
    // The answer to a cancel command: the server's text when it refused, nothing otherwise.
    static std::optional<QString> CommandRefusal(const session::TAnswerRows& answer);

    // ---- export in the exchange terminal's text format: one line per data row.
    // codeOf gives the security's code by Id (empty when unknown).
    QStringList SpecialExportLines(const std::function<QString(std::int32_t securityId)>& codeOf) const;
    bool WriteSpecialExport(const QString& fileName, const std::function<QString(std::int32_t)>& codeOf,
                            QString* error = nullptr) const;

private:
    QStringList rowValues(const session::TAnswerRows& answer, int answerRow) const;  // by key
    QByteArray rowBytes(const QStringList& values) const;                          // model order
    // The row of each order number (the last one holding it), -1 when none.
    std::vector<int> findOrders(const QStringList& numbers) const;
    int column(int key) const;
    bool editable(const TOrderRow& r) const;
    bool ask(const QString& text, const std::function<bool()>& confirm) const;
    void log(const QString& text, int level) const;

    termgrid::TColumnGridModel& model_;
    TOrderCommandServices s_;
};

}  // namespace termorders
