#pragma once
// The chart settings dialog "Настройки графика": the five securities with their colours, the
// background, the candle type, the indicator periods, the SAR acceleration, date keeping and
// the price hint. Edit shows a scheme and writes it back on OK.

#include <QDialog>

#include <array>
#include <cstdint>
#include <functional>

#include "termchart/ChartScheme.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QPushButton;
class QSpinBox;

namespace termcore {
class TObjBum;
}  // namespace termcore

namespace termdata {
class TMainDataModule;
}  // namespace termdata

namespace termmarket {

struct TGraphicDlgServices {
    // Shows the dialog modally and returns its result; exec() when empty.
    std::function<int(QDialog& dialog)> Exec;
    // Picks a colour starting from the given one; QColorDialog when empty. An invalid colour
    // means the user cancelled.
    std::function<QColor(const QColor& start, QWidget* parent)> ChooseColor;
};

class TFormGraphicDlg : public QDialog {
    Q_OBJECT
public:
    // The result of "Значения по умолчанию" while the dialog runs.
    static constexpr int kDefaults = 100;

    explicit TFormGraphicDlg(const termdata::TMainDataModule* refs, TGraphicDlgServices services = {},
                             QWidget* parent = nullptr);

    // Fills the five security lists: "<пусто>" and every security with a price history.
    void FillSecurities();
    // The security with this number among the chartable ones, or null.
    const termcore::TObjBum* FindSecurity(std::int32_t id) const;

    // Shows the scheme and writes it back on OK; "Значения по умолчанию" resets the look
    // and shows the dialog again. The modal result (QDialog::Accepted on OK).
    int Edit(termchart::TGraphicSheme& scheme);

    // ---- controls (tests)
    QComboBox* SecurityBox(int i) const { return securities_[std::size_t(i)]; }
    QPushButton* ColorButton(int series, int which) const { return colors_[std::size_t(series)][std::size_t(which)]; }
    QPushButton* BackgroundButton() const { return background_; }
    QButtonGroup* CandleType() const { return candleType_; }
    QSpinBox* PeriodBox(int i) const { return periods_[std::size_t(i)]; }  // MA EMA Bollinger RSI Momentum Stochastic
    QDoubleSpinBox* SarBox() const { return sar_; }
    QComboBox* DateModeBox() const { return dateMode_; }
    QCheckBox* HintBox() const { return hint_; }
    QPushButton* ClearButton() const { return clear_; }
    QPushButton* DefaultsButton() const { return defaults_; }

private:
    void show(const termchart::TGraphicSheme& s);
    void take(termchart::TGraphicSheme& s) const;
    void setButtonColor(QPushButton* b, const QColor& c);
    QColor buttonColor(const QPushButton* b) const;

    const termdata::TMainDataModule* refs_;
    TGraphicDlgServices services_;
    std::array<QComboBox*, 5> securities_{};
    std::array<std::array<QPushButton*, 3>, 5> colors_{};
    QPushButton* background_ = nullptr;
    QButtonGroup* candleType_ = nullptr;
    std::array<QSpinBox*, 6> periods_{};
    QDoubleSpinBox* sar_ = nullptr;
    QComboBox* dateMode_ = nullptr;
    QCheckBox* hint_ = nullptr;
    QPushButton* clear_ = nullptr;
    QPushButton* defaults_ = nullptr;
};

}  // namespace termmarket
