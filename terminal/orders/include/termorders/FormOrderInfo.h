#pragma once
// The order details window "Дополнительная информация по заявке": the name and value lines the
// server gives for one exchange order (SpisokIFD 1418, by number and day) or one conditional
// order (1421, by id). A new window each time; it asks on its own session, shows the lines
// as plain text in two columns of half the width each, wraps long values by character and
// fits the rows to them again whenever the window is resized or, half a second after a
// Ctrl+wheel turn, zoomed. Closing the window frees it.

#include <QDate>
#include <QWidget>

#include <functional>
#include <memory>

#include "session/AnswerRows.h"
#include "termdata/TerminalContext.h"

class QMdiArea;
class QTimer;

namespace termgrid {
class TAdvColumnGrid;
}

namespace termorders {

class TFormOrderInfo : public QWidget {
    Q_OBJECT
public:
    static inline const QString kCaption = QStringLiteral("Дополнительная информация по заявке");
    static constexpr int kZoomDelayMs = 500;

    // Sends params on its session unless `send` is given (tests); an empty text sends nothing.
    TFormOrderInfo(termdata::TTerminalContext context, const QString& params,
                   std::function<void(const QString& params)> send = {}, QWidget* parent = nullptr);
    ~TFormOrderInfo() override;

    // The answer (also called by tests with constructed rows).
    void InfoAnswer(const session::TAnswerRows& rows);
    // Column 0 half the width; every cell re-wrapped; the rows fitted.
    void Relayout();
    termgrid::TAdvColumnGrid* Grid() const { return grid_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct TSession;
    termdata::TTerminalContext ctx_;
    termgrid::TAdvColumnGrid* grid_ = nullptr;
    QStringList names_, values_;  // as the server sent them
    QTimer* zoom_ = nullptr;
    std::unique_ptr<TSession> session_;
};

// Opens the details of an exchange order (nothing unless orderNo is an integer) or of a
// conditional order: an MDI child of `area` when given, else a window of its own, centred.
TFormOrderInfo* OpenOrderInfo(const termdata::TTerminalContext& context, const QString& orderNo, const QDate& day,
                              QMdiArea* area);
TFormOrderInfo* OpenConditionInfo(const termdata::TTerminalContext& context, const QString& orderId, QMdiArea* area);

}  // namespace termorders
