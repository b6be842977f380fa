/*
 * Builds the text of the securities table: column captions, per-column sort style, alignment and
 * markup flags, and one row of cells from a security object. The name cell is an HTML fragment
 * filled from the given template with the escaped code and name. Bonds also get a coupon link
 * cell, whose href ClassifyLink later recognises when it is clicked, alongside http and https
 * addresses.
 */
#include "termmarket/SecurityTable.h"

#include "termcore/Format.h"
#include "termcore/Objects.h"

namespace termmarket {

namespace {

QString twoDecimals(double v) { return QString::asprintf("%.2f", v); }

// An invalid date, such as a default-constructed one, gives an empty cell.
QString dayText(const QDate& d) { return d.isValid() ? d.toString(QStringLiteral("dd.MM.yyyy")) : QString(); }

}  // namespace

const QStringList& BumColumnCaptions()
{
    static const QStringList c = {
        QStringLiteral("Номер"),
        QStringLiteral("Наименование"),
        QStringLiteral("Лот"),
        QStringLiteral("Точность, дес. знаков"),
        QStringLiteral("Номинал"),
        QStringLiteral("Листинг"),
        QStringLiteral("Код биржи"),
        QStringLiteral("Код гос.регистрации"),
        QStringLiteral("Состояние ЦБ"),
        QStringLiteral("Залог на покупку"),
        QStringLiteral("Залог на продажу"),
        QStringLiteral("Дата погашения облигации"),
        QStringLiteral("НКД"),
        QStringLiteral("Дата ближайшего купона"),
        QStringLiteral("Сумма купона"),
        QStringLiteral("Период купона в днях"),
        QStringLiteral("Купоны"),
    };
    return c;
}

// The integer columns share one style and the margin and accrued-interest columns another; every
// other column gets 0.
int BumColumnSortStyle(int column)
{
    switch (column) {
    case bcNumber:
    case bcLot:
    case bcDecimals:
    case bcNominal:
        return 2;
    case bcBuyMargin:
    case bcSellMargin:
    case bcAccrued:
        return 9;
    default:
        return 0;
    }
}

bool BumColumnRightAligned(int column)
{
    switch (column) {
    case bcNumber:
    case bcLot:
    case bcDecimals:
    case bcNominal:
    case bcBuyMargin:
    case bcSellMargin:
    case bcAccrued:
    case bcCouponSum:
    case bcCouponPeriod:
        return true;
    default:
        return false;
    }
}

// The name cell is HTML from the display template and the coupons cell is an anchor, so both are
// shown as markup.
bool BumColumnIsMarkup(int column) { return column == bcName || column == bcCoupons; }

// Its href is kCouponLink itself, which ClassifyLink maps to TLinkAction::Coupons.
QString CouponLinkCell() { return QStringLiteral("<A href=\"") + kCouponLink + QStringLiteral("\">Купоны</A>"); }

QString FillDisplayTemplate(const QString& displayTemplate, const QString& code, const QString& name)
{
    // Both places are found in the template itself and the later one is filled first, so a
    // code or name that holds "%TEXT%" or "%CODE%" is never filled again.
    QString s = displayTemplate;
    // Only the first occurrence of each placeholder is found and filled; both are six characters
    // long, hence the 6 below.
    const int c = s.indexOf(QStringLiteral("%CODE%"));
    const int t = s.indexOf(QStringLiteral("%TEXT%"));
    auto fill = [&s](int at, const QString& text) {
        if (at >= 0)
            s.replace(at, 6, text.toHtmlEscaped());
    };
    // Replacing the later place first leaves the earlier index valid: in "%CODE% %TEXT%" t is 7
    // and is filled first, then c at 0. Code and name are HTML-escaped.
    if (t > c) {
        fill(t, name);
        fill(c, code);
    } else {
        fill(c, code);
        fill(t, name);
    }
    return s;
}

QStringList SecurityCells(const termcore::TObjBum& b, const termcore::TObjTS* ts, const QString& boardName)
{
    QStringList c;
    c.reserve(kBumColumns);
    // The first 11 cells are common to all securities; with no ts object the name cell is empty.
    c << QString::number(b.Id) << (ts ? FillDisplayTemplate(ts->DisplayTemplate, b.Code, b.Name) : QString())
      << QString::number(b.Lot) << QString::number(b.Decimals) << QString::number(b.Nominal) << boardName << b.Code
      << b.RegCode << (b.Delisted ? QStringLiteral("Снята с торгов") : QStringLiteral("Торгуется"))
      << twoDecimals(b.BuyMargin) << twoDecimals(b.SellMargin);
    // Non-bonds get empty cells up to kBumColumns, so they carry no coupon link.
    if (!b.IsBond()) {
        for (int i = bcBondExpiry; i < kBumColumns; ++i)
            c << QString();
        return c;
    }
    c << dayText(b.BondExpDate) << twoDecimals(b.AccruedInterest);
    // Without a valid next coupon date, the three coupon cells stay empty.
    if (b.NearCouponDate.isValid())
        c << dayText(b.NearCouponDate) << twoDecimals(b.NearCouponSum) << QString::number(b.NearCouponPeriod);
    else
        c << QString() << QString() << QString();
    c << CouponLinkCell();
    return c;
}

TLinkAction ClassifyLink(const QString& href)
{
    if (href == kCouponLink)
        return TLinkAction::Coupons;
    const QUrl url(href, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty())
        return TLinkAction::OpenAddress;
    return TLinkAction::Ignore;
}

}  // namespace termmarket
