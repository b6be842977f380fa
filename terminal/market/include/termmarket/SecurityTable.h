#pragma once
// What the securities window "Инструменты" shows, without widgets: its 17 columns and the
// cells of one security, the name made from its trading system's display template, and which
// links a cell may open.
//
// The display template and the link cell are markup (the grid draws them as rich text), so
// the security's code and name are escaped before they go into the template: a name holding
// "<" or "&" shows as written and can neither add a link nor break the markup.

#include <QString>
#include <QStringList>
#include <QUrl>

namespace termcore {
class TObjBum;
class TObjTS;
}

namespace termmarket {

// Column identifiers (the design position) of the securities grid.
enum TBumColumn : int {
    bcNumber = 0,
    bcName = 1,
    bcLot = 2,
    bcDecimals = 3,
    bcNominal = 4,
    bcListing = 5,
    bcCode = 6,
    bcRegCode = 7,
    bcState = 8,
    bcBuyMargin = 9,
    bcSellMargin = 10,
    bcBondExpiry = 11,
    bcAccrued = 12,
    bcCouponDate = 13,
    bcCouponSum = 14,
    bcCouponPeriod = 15,
    bcCoupons = 16,
    kBumColumns = 17,
};

const QStringList& BumColumnCaptions();
// How a column sorts: 0 text (dates and markup as their text), 2 numbers, 9 numbers written
// with thousands separators (termgrid's sort styles).
int BumColumnSortStyle(int column);
bool BumColumnRightAligned(int column);
// Whether the column's cells are markup.
bool BumColumnIsMarkup(int column);

// The link of a bond's "Купоны" cell and the cell itself.
inline const QString kCouponLink = QStringLiteral("COUPONE_INFO");
QString CouponLinkCell();

// The template with "%CODE%" and "%TEXT%" each replaced once, by the code and the name
// escaped for markup.
QString FillDisplayTemplate(const QString& displayTemplate, const QString& code, const QString& name);

// The 17 cells of a security: ts is its trading system (null: unknown, the name stays empty),
// boardName the name of the board of its BoardCode (empty when none). Floats with two
// decimals, dates "dd.mm.yyyy"; the bond columns only for a bond.
QStringList SecurityCells(const termcore::TObjBum& security, const termcore::TObjTS* ts, const QString& boardName);

// What a click on a link does: the bond's coupons, an address the desktop may open (http and
// https only), or nothing.
enum class TLinkAction { Coupons, OpenAddress, Ignore };
TLinkAction ClassifyLink(const QString& href);

}  // namespace termmarket
