#pragma once
// The order archive "Архив заявок" without widgets: the user's exchange orders of a period in
// a column-grid model, with the orders window's columns and colours plus the day of each
// order, its query (SpisokIFD 1304), the export in the exchange terminal's text format, and
// the texts of the order-details queries.
//
// A large archive is kept as its answer brought it (the model holds the answer's bytes) and a
// cell is formatted only when it is shown, copied, sorted or exported, so the fill costs about
// what reading the answer did.

#include <QColor>
#include <QDate>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

#include "session/AnswerRows.h"

namespace termgrid {
class TColumnGridModel;
}

namespace termorders {

// Keys of the archive grid's columns (the answer column of the same number fills each).
enum TArchiveColumn : int {
    acDate = 0,
    acNumber = 1,
    acTime = 2,
    acSecurity = 3,
    acStatus = 4,
    acSide = 5,
    acType = 6,
    acPrice = 7,
    acQuantity = 8,
    acRemaining = 9,
    acVolume = 10,
    acAccount = 11,
    acAccrued = 12,
    acYield = 13,
    kArchiveShownColumns = 14,
    acSecurityId = 15,  // hidden key column
};

const QStringList& ArchiveColumnCaptions();
int ArchiveColumnSortStyle(int key);
bool ArchiveColumnRightAligned(int key);

// "chto=1304" NUL "param0=" first NUL "param1=" last NUL "fltr=" filter NUL; the days as
// "dd.mm.yyyy", sent as chosen (a first day after the last is not corrected).
QString ArchiveParams(const QDate& first, const QDate& last, const QString& filterText);
// The details of an exchange order: "chto=1418" NUL "param0=" number NUL "param1=" day, the
// day with no NUL after it; of a conditional order: "chto=1421" NUL "param0=" id NUL.
QString OrderInfoParams(const QString& orderNo, const QDate& day);
QString ConditionInfoParams(const QString& orderId);
// Whether a text is an order number the details may be asked for (an integer).
bool IsOrderNumber(const QString& text);

struct TArchiveServices {
    // Status code to its name; may raise (the raw code is shown then).
    std::function<QString(int code)> StatusName;
    // A price (dot decimal) as shown for the security: at least 4 decimals.
    std::function<QString(std::int32_t securityId, const QString& dotText)> FormatPrice;
    std::function<void(const QString& text, int level)> Log;
};

class TOrderArchiveCore {
public:
    // Adds the columns to an empty model: the 14 shown ones, then the hidden security Id.
    TOrderArchiveCore(termgrid::TColumnGridModel& model, TArchiveServices services = {});

    // The answer replaces every row (one empty row when it has none). A failure is logged
    // ("Ошибка чтения архива заявок. msg=...") and the rows filled so far stay.
    void ApplyAnswer(const session::TAnswerRows& answer);
    // Called after a fill so that the view sorts by its current sort column.
    std::function<void()> Resort;

    int RowCount() const;
    QString Cell(int key, int row) const;
    std::int32_t SecurityId(int row) const;
    bool HasOrder(int row) const { return !Cell(acNumber, row).isEmpty(); }
    QDate Day(int row) const;

    // What a cell shows: the status as its name, the price with the security's decimals.
    QString DisplayText(int key, int row) const;
    QColor Foreground(int row) const;
    QColor Background(int key, int row) const;

    // One line per order in the exchange terminal's format; codeOf gives a security's code.
    QStringList SpecialExportLines(const std::function<QString(std::int32_t securityId)>& codeOf) const;
    bool WriteSpecialExport(const QString& fileName, const std::function<QString(std::int32_t)>& codeOf,
                            QString* error = nullptr) const;

private:
    int column(int key) const;
    void fillFromValues(const session::TAnswerRows& answer);

    termgrid::TColumnGridModel& model_;
    TArchiveServices s_;
};

// Splits a details text into lines that fit a column: carriage returns are dropped; a text
// narrower than the width less twice the margin stays one line; otherwise characters are
// added to a line until its width plus the margin reaches the width, and the next line
// begins. Lines are joined by "\n". `measure` gives a text's width.
QString WrapCell(const QString& text, int width, int margin, const std::function<int(const QString&)>& measure);

}  // namespace termorders
