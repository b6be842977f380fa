/*
 * Turns the check states of the dialog's two trees and its side and status boxes into three
 * things: condition fragments for the server, a caption description and lists of chosen Ids.
 * Validate is the OK check. Result then runs the accounts, securities, side and status conditions
 * in that order for the groups in the options. It joins their texts and descriptions and copies
 * out the chosen lists, side letter and status code those calls leave in member fields. Shown
 * resets those fields at each show, and IsValidFilterText checks a text clause by clause against a
 * regular expression of the server's grammar.
 */
#include "termfilter/FilterChoice.h"

#include <QRegularExpression>

namespace termfilter {

namespace {

// Callers never pass an empty list; one would give " AND ()", which IsValidFilterText refuses.
QString joinTerms(const QStringList& terms) { return QStringLiteral(" AND (") + terms.join(QStringLiteral(" OR ")) + u')'; }

// Indexed by the bit of a status box: weights 1, 2 and 4 take entries 0, 1 and 2. Each caption
// starts with a space so they can be appended directly.
const char* const kStatusCaptions[] = {" Активные", " Удовлетворенные", " Отмененные"};

}  // namespace

QString StatusConditionText(int code)
{
    // The code is a sum of TStatusBox weights, e.g. 3 = sbActive + sbFilled and 6 = sbFilled +
    // sbCancelled. 0 and 7 mean no restriction, and StatusCondition never passes them.
    switch (code) {
    case 1:
        return QStringLiteral(" AND order_status<11");
    case 2:
        return QStringLiteral(" AND order_status=11");
    case 3:
        return QStringLiteral(" AND order_status<20");
    case 4:
        return QStringLiteral(" AND order_status>19");
    case 5:
        return QStringLiteral(" AND order_status<>11");
    case 6:
        return QStringLiteral(" AND order_status>10");
    default:
        return {};
    }
}

QString QuotedCode(const QString& code)
{
    // "TQ'BR" becomes "'TQ''BR'"; doubling keeps a quote in the code from ending the literal.
    QString c = code;
    c.replace(u'\'', QStringLiteral("''"));
    return u'\'' + c + u'\'';
}

// Both roots start checked, so before any build the choice means everything and Validate passes.
TFilterChoice::TFilterChoice()
{
    Accounts.Reset(nkAccountRoot);
    Securities.Reset(nkSecurityRoot);
    Accounts.Root()->State = TCheck::Checked;
    Securities.Root()->State = TCheck::Checked;
}

void TFilterChoice::BuildAccounts(const TRefLists& refs)
{
    // Each build copies only its own half of the reference lists into refs_, so rebuilding one
    // tree leaves the other's lists alone. Rebuilding discards every check and starts fully
    // checked; ShowClientNames takes effect only at the next build.
    refs_.Clients = refs.Clients;
    refs_.Accounts = refs.Accounts;
    BuildAccountTree(Accounts, refs_, ShowClientNames, true);
}

void TFilterChoice::BuildSecurities(const TRefLists& refs)
{
    refs_.TradingSystems = refs.TradingSystems;
    refs_.Money = refs.Money;
    refs_.Boards = refs.Boards;
    refs_.OptionsLevels = refs.OptionsLevels;
    refs_.Securities = refs.Securities;
    // The dialog's tree always gets money nodes; ShowDelisted is read at this call.
    BuildSecurityTree(Securities, refs_, true, ShowDelisted, true);
}

// Short, Long, StatusBoxes and both trees keep their state across shows; only the side boxes and
// the outputs of the condition calls reset.
void TFilterChoice::Shown(int options)
{
    options_ = options;
    Sell = Buy = true;
    side_ = QStringLiteral("BS");
    status_ = 0;
    chosenAccounts_.clear();
    chosenSecurities_.clear();
}

QString TFilterChoice::Validate() const
{
    // A checked root is never "nothing". A Mixed root is, when its checked nodes give no term,
    // such as a checked client without accounts.
    auto nothing = [](const TCheckTree& t, const QStringList& terms) {
        return t.Root()->State == TCheck::Unchecked || (t.Root()->State == TCheck::Mixed && terms.isEmpty());
    };
    // The checks run in a fixed order and the first failure's message is returned, so only one
    // fault is reported at a time.
    if ((options_ & foAccounts) && nothing(Accounts, accountTerms(nullptr)))
        return QStringLiteral("Не выбран ни один счет!");
    // Money counts here even for windows that later leave it out, so a money-only choice passes OK
    // and then gives " AND (ID_BUM=0)".
    if ((options_ & foSecurities) && nothing(Securities, securityTerms(nullptr, true)))
        return QStringLiteral("Не выбран ни один инструмент!");
    if ((options_ & foSide) && !Sell && !Buy)
        return QStringLiteral("Неправильно установлен фильтр покупки\\продажи!");
    if ((options_ & foPosition) && !Short && !Long)
        return QStringLiteral("Неправильно установлен фильтр позиции!");
    if ((options_ & foStatus) && StatusBoxes == 0)
        return QStringLiteral("Неправильно установлен фильтр статуса заявок!");
    return {};
}

// ---------------------------------------------------------------- accounts

QStringList TFilterChoice::accountTerms(QString* description) const
{
    QStringList terms;
    // One term per checked account, in pre-order; a checked client gives no term of its own, only
    // through its accounts. The description gains ", " and the name for each.
    for (TCheckNode* n : Accounts.Checked(nkAccount)) {
        terms << QStringLiteral("ID_ACC=") + QString::number(n->Id);
        if (description)
            *description += QStringLiteral(", ") + n->Name;
    }
    return terms;
}

QString TFilterChoice::AccountsCondition(QString* description)
{
    chosenAccounts_.clear();
    // A fully checked root gives no condition and an empty list, both meaning all accounts.
    if (Accounts.Root()->Checked())
        return {};
    QString d;
    const QStringList terms = accountTerms(&d);
    // The Ids follow the same pre-order as the terms.
    for (TCheckNode* n : Accounts.Checked(nkAccount))
        chosenAccounts_ << QString::number(n->Id);
    if (description)
        *description += d;
    // Nothing that gives a term is checked: a condition that no account meets, never " AND ()".
    return joinTerms(terms.isEmpty() ? QStringList{QStringLiteral("ID_ACC=0")} : terms);
}

// ---------------------------------------------------------------- securities

QStringList TFilterChoice::securityTerms(QString* description, bool includeMoney) const
{
    QStringList terms;
    // add keeps each term and its description text together.
    auto add = [&](const QString& term, const QString& text) {
        terms << term;
        if (description)
            *description += text;
    };
    auto securities = [&](const TCheckNode* parent) {
        for (const auto& s : parent->Children)
            if (s->Kind == nkSecurity && s->Checked())
                add(QStringLiteral("ID_BUM=") + QString::number(s->Id), QStringLiteral(" | ") + s->Name);
    };
    // The widest checked unit gives one term. A checked trading system becomes TS=id, covering all
    // under it, and a checked board becomes BOARD='code'. Single securities are listed only inside
    // a Mixed board, and an Unchecked system gives nothing.
    for (const auto& ts : Securities.Root()->Children) {
        if (ts->Checked()) {
            add(QStringLiteral("TS=") + QString::number(ts->Id), QStringLiteral(" | Все ") + ts->Name);
            continue;
        }
        if (ts->State != TCheck::Mixed)
            continue;
        for (const auto& c : ts->Children) {
            // Money gives a term only when the window takes money; otherwise it is skipped even
            // when checked.
            if (c->Kind == nkMoney) {
                if (includeMoney && c->Checked())
                    add(QStringLiteral("ID_BUM=") + QString::number(c->Id), QStringLiteral(" | ") + c->Name);
                continue;
            }
            if (c->Kind != nkBoard)
                continue;
            if (c->Checked()) {
                add(QStringLiteral("BOARD=") + QuotedCode(c->Code), QStringLiteral(" | Все ") + c->Name);
            } else if (c->State == TCheck::Mixed) {
                securities(c.get());
                // Options levels give no term of their own; the securities of any level that is
                // not Unchecked are listed one by one.
                for (const auto& l : c->Children)
                    if (l->Kind == nkOptionsLevel && l->State != TCheck::Unchecked)
                        securities(l.get());
            }
        }
    }
    return terms;
}

QString TFilterChoice::SecuritiesCondition(QString* description, bool includeMoney)
{
    chosenSecurities_.clear();
    // Everything chosen: no condition and an empty list, both meaning all.
    if (Securities.Root()->Checked())
        return {};
    // Unlike the terms, the list names every checked security, including those under a system or
    // board that gave one term. With FORTS wholly checked, the list holds 201, 202 and 203 while
    // the text has TS=2.
    for (TCheckNode* n : Securities.Nodes())
        if (n->Checked() && (n->Kind == nkSecurity || (includeMoney && n->Kind == nkMoney)))
            chosenSecurities_ << QString::number(n->Id);
    QString d;
    const QStringList terms = securityTerms(&d, includeMoney);
    if (description)
        *description += d;
    return joinTerms(terms.isEmpty() ? QStringList{QStringLiteral("ID_BUM=0")} : terms);
}

// ---------------------------------------------------------------- side and status

QString TFilterChoice::BuySellCondition(QString* description)
{
    // With both boxes on there is no condition and the side is "BS". Otherwise Sell decides, so
    // with both off the result is 'B'; Validate refuses that state before OK.
    if (Sell && Buy) {
        side_ = QStringLiteral("BS");
        return {};
    }
    const bool sell = Sell;
    side_ = sell ? QStringLiteral("S") : QStringLiteral("B");
    if (description)
        *description += sell ? QStringLiteral(" {продажа}") : QStringLiteral(" {покупка}");
    return sell ? QStringLiteral(" AND BUY_SELL='S'") : QStringLiteral(" AND BUY_SELL='B'");
}

QString TFilterChoice::StatusCondition(QString* description)
{
    // Only the three box bits count; none or all means no restriction and code 0. Filled plus
    // cancelled gives 6, the description " ~ Удовлетворенные Отмененные" and " AND
    // order_status>10".
    const int boxes = StatusBoxes & 7;
    if (boxes == 0 || boxes == 7) {
        status_ = 0;
        return {};
    }
    status_ = boxes;
    if (description) {
        *description += QStringLiteral(" ~");
        for (int i = 0; i < 3; ++i)
            if (boxes & (1 << i))
                *description += QString::fromUtf8(kStatusCaptions[i]);
    }
    return StatusConditionText(boxes);
}

TFilterResult TFilterChoice::Result(bool includeMoney)
{
    // The lists are cleared first, so a group the options leave out leaves its list empty rather
    // than holding an earlier call's Ids.
    TFilterResult r;
    chosenAccounts_.clear();
    chosenSecurities_.clear();
    if (options_ & foAccounts)
        r.Text += AccountsCondition(&r.Description);
    if (options_ & foSecurities)
        r.Text += SecuritiesCondition(&r.Description, includeMoney);
    // Groups not in the options reset their outputs to "BS" and 0, so the result reflects only
    // this window's options.
    if (options_ & foSide)
        r.Text += BuySellCondition(&r.Description);
    else
        side_ = QStringLiteral("BS");
    if (options_ & foStatus)
        r.Text += StatusCondition(&r.Description);
    else
        status_ = 0;
    r.Accounts = chosenAccounts_;
    r.Securities = chosenSecurities_;
    r.Side = side_;
    r.Status = status_;
    return r;
}

// ---------------------------------------------------------------- the server's grammar

bool IsValidFilterText(const QString& text)
{
    // Read clause by clause from the front; every clause must match one of the forms. The
    // server reads ASCII only, with blanks of space, tab, CR and LF, and the side letter in
    // upper case.
    for (const QChar c : text)
        if (c.unicode() > 0x7F)
            return false;
    // Eighteen digits keep every number within a signed 64-bit value.
    static const QString num = QStringLiteral("[0-9]{1,18}");
    static const QString status = QStringLiteral("[0-9]{1,6}");
    // A security Id may be below 0 (the money of a trading system); a pair names one position.
    static const QString term = QStringLiteral("(?:ID_ACC\\s*=\\s*%1|TS\\s*=\\s*%1|ID_BUM\\s*=\\s*-?%1|"
                                               "BOARD\\s*=\\s*'(?:[A-Za-z0-9_.\\-]|'')+'|"
                                               "\\(\\s*ID_BUM\\s*=\\s*-?%1\\s+AND\\s+ID_ACC\\s*=\\s*%1\\s*\\))")
                                    .arg(num);
    // Built once, on the first call. The lookahead makes a clause end at a blank or at the end of
    // the text, so "BUY_SELL='S'X" fails. "(?-i:...)" keeps the side letter upper case while key
    // words match in any case. Every "\s" of the final pattern, term included, is replaced by a
    // class of space, tab, CR and LF.
    static const QRegularExpression clause(
        QStringLiteral("\\s*AND\\s+(?:"
                       "\\(\\s*%1(?:\\s+OR\\s+%1)*\\s*\\)"
                       "|BUY_SELL\\s*=\\s*'(?-i:[BS])'"
                       "|ORDER_STATUS\\s*(?:<>|<=|>=|=|<|>)\\s*%3"
                       "|(?:ORDER_NUM|SNUM)\\s+IN\\s*\\(\\s*%2(?:\\s*,\\s*%2)*\\s*\\))"
                       "(?=\\s|\\z)")
            .arg(term, num, status)
            .replace(QStringLiteral("\\s"), QStringLiteral("[ \\t\\r\\n]")),
        QRegularExpression::CaseInsensitiveOption);
    auto blank = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    // The offset where the next clause must start.
    qsizetype at = 0;
    for (;;) {
        qsizetype rest = at;
        while (rest < text.size() && blank(text[rest]))
            ++rest;
        // Only blanks remain, or the text is empty: valid, so trailing blanks are allowed.
        if (rest == text.size())
            return true;
        // Anchored at `at`, not at `rest`, because the clause pattern begins with its own optional
        // blanks.
        const QRegularExpressionMatch m =
            clause.match(text, at, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
        if (!m.hasMatch())
            return false;
        // Every match consumes at least "AND" and a blank, so the loop always moves forward. Text
        // where no clause can start is refused: " AND (ID_ACC=1) OR 1=1" stops at " OR".
        at += m.capturedLength();
    }
}

}  // namespace termfilter
