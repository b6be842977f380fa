#pragma once
// TFilterChoice: what the filter dialog holds without its widgets: the accounts and
// securities trees, the boxes of its groups, the check at OK, and the condition texts and
// descriptions that the list windows send and show. The texts are fragments of the server's
// selection condition; every one they produce passes IsValidFilterText.
//
// IFilterDialog is how a list window reaches the one filter dialog of the terminal (through
// its context) without knowing the dialog.

#include <QString>
#include <QStringList>

#include "termfilter/CheckTree.h"

namespace termfilter {

// Which parts of the dialog a window uses.
enum TFilterOption : int {
    foAccounts = 1,     // the accounts tree
    foSecurities = 2,   // the securities tree
    foSide = 4,         // "Вид": "продажа", "покупка"
    foStatus = 8,       // "Статус заявок"
    foPosition = 16,    // "Позиция": "короткая", "длинная"
    foPosting = 32,     // "Вид": "списание", "зачисление"
};
// The option sets of the windows.
inline constexpr int kOrdersFilter = foAccounts | foSecurities | foSide | foStatus;   // 15
inline constexpr int kDealsFilter = foAccounts | foSecurities | foSide;                // 7
inline constexpr int kPositionsFilter = foAccounts | foSecurities;                     // 3
inline constexpr int kConditionalArchiveFilter = foAccounts | foSecurities | foStatus; // 11

// The order-status boxes and their weights.
enum TStatusBox : int { sbActive = 1, sbFilled = 2, sbCancelled = 4 };

// What a window takes from the dialog after OK.
struct TFilterResult {
    QString Text;          // the conditions, in the order accounts, securities, side, status
    QString Description;   // appended to the window's caption
    QStringList Accounts;  // chosen account Ids (empty: all)
    QStringList Securities;
    QString Side = QStringLiteral("BS");
    int Status = 0;
};

class TFilterChoice {
public:
    TFilterChoice();

    TCheckTree Accounts;
    TCheckTree Securities;
    // "Показыть не торгующиеся бумаги" and "Показыть названия клиентов" (both on at start).
    bool ShowDelisted = true;
    bool ShowClientNames = true;

    // The groups' boxes.
    bool Sell = true, Buy = true;
    bool Short = true, Long = true;
    bool WriteOff = true, Credit = true;
    int StatusBoxes = 0;  // sum of TStatusBox

    // Rebuilds a tree from the reference lists, fully checked.
    void BuildAccounts(const TRefLists& refs);
    void BuildSecurities(const TRefLists& refs);

    // At every show: the side back to both, the status code to 0, the chosen lists emptied.
    void Shown(int options);
    int Options() const { return options_; }

    // The check of the OK button: empty when the choice may be used, otherwise the message to
    // show (the dialog stays open). A tree whose root is partly checked but whose checked
    // nodes give no condition (say a client without accounts) counts as nothing chosen.
    QString Validate() const;

    // ---- conditions: each empty (no restriction) or " AND (" terms joined by " OR " ")";
    // each appends its description and fills its chosen list.
    QString AccountsCondition(QString* description);
    QString SecuritiesCondition(QString* description, bool includeMoney);
    // " AND BUY_SELL='S'" / "='B'" or empty; SideText() "S", "B" or "BS".
    QString BuySellCondition(QString* description);
    // " AND order_status..." or empty; StatusCode() the sum of the checked boxes' weights.
    QString StatusCondition(QString* description);

    const QStringList& ChosenAccounts() const { return chosenAccounts_; }
    const QStringList& ChosenSecurities() const { return chosenSecurities_; }
    QString SideText() const { return side_; }
    int StatusCode() const { return status_; }

    // Everything a window with the options takes, starting from an empty description.
    TFilterResult Result(bool includeMoney = false);

private:
    QStringList accountTerms(QString* description) const;
    QStringList securityTerms(QString* description, bool includeMoney) const;

    TRefLists refs_;
    int options_ = 0;
    QStringList chosenAccounts_;
    QStringList chosenSecurities_;
    QString side_ = QStringLiteral("BS");
    int status_ = 0;
};

// The condition text of an order-status code 1..6 (" AND order_status<11" ...); empty for
// any other code.
QString StatusConditionText(int code);

// A board code as a quoted literal of the condition: quotes inside it are doubled.
QString QuotedCode(const QString& code);

// Whether a condition text is one the trading server's grammar accepts: clauses each starting
// with " AND ": "(" terms joined by " OR " ")" with terms ID_ACC=n, TS=n, ID_BUM=n and
// BOARD='code' (letters, digits, "_", ".", "-", and quotes doubled); BUY_SELL='B' or 'S';
// ORDER_STATUS op n (op one of = <> < > <= >=); ORDER_NUM in (n,...). Key words in any letter
// case, numbers of at most 18 digits. An empty text is valid. A text restored from settings is
// checked with it before it is sent.
bool IsValidFilterText(const QString& text);

// The filter dialog as a window sees it.
class IFilterDialog {
public:
    virtual ~IFilterDialog() = default;
    // Shows the dialog modally with the options; on OK fills the result and returns true.
    virtual bool Ask(int options, bool includeMoney, TFilterResult* result) = 0;
};

// The security picker as a window sees it.
class ISecurityPicker {
public:
    virtual ~ISecurityPicker() = default;
    struct TPick {
        std::int32_t Id = 0;
        QString Name;
    };
    // Shows the picker modally; on OK the checked securities in tree order.
    virtual bool Pick(std::vector<TPick>* chosen) = 0;
};

}  // namespace termfilter
