#pragma once
// The order book's settings dialog "Настройки очереди котировок" and the look's fonts.

#include <QColor>
#include <QDialog>
#include <QFont>

#include <functional>

#include "termmarket/StakanModel.h"

class QButtonGroup;
class QCheckBox;
class QLabel;

namespace termmarket {

// The settings dialog "Настройки очереди котировок": edits a copy of the look.
class TFormStakanSettings : public QDialog {
    Q_OBJECT
public:
    enum Result { rCancel = 0, rOk = 1, rSaveDefault = 2, rRestoreDeveloper = 3 };

    TFormStakanSettings(const TStakanLook& look, const QFont& baseFont, QWidget* parent = nullptr);
    TStakanLook Look() const;

    // Font and colour pickers (the standard dialogs unless replaced); false: cancelled.
    std::function<bool(QFont& font, QColor& color)> PickFont;
    std::function<bool(QColor& color)> PickColor;

    // The buttons of the font and colour groups: 0 both sides, 1 buy, 2 sell.
    void ChooseFont(int which);
    void ChooseColor(int which);

    QCheckBox* LegendBox() const { return legend_; }
    QCheckBox* ThousandBox() const { return thousand_; }
    QCheckBox* BidOfferBox() const { return bidOffer_; }
    QCheckBox* StatisticBox() const { return statistic_; }
    QCheckBox* ListBox() const { return list_; }
    QCheckBox* HintBox() const { return hint_; }
    QLabel* BuySample(int i) const { return buySample_[i]; }
    QLabel* SellSample(int i) const { return sellSample_[i]; }
    void SetLayoutChoice(int code);

private:
    void showSamples();

    TStakanLook look_;
    QFont base_;
    QButtonGroup* layouts_;
    QCheckBox* legend_;
    QCheckBox* thousand_;
    QCheckBox* bidOffer_;
    QCheckBox* statistic_;
    QCheckBox* list_;
    QCheckBox* hint_;
    QLabel* buySample_[2];
    QLabel* sellSample_[2];
};

// A look's side font over a base font (name and size kept when the look leaves them empty).
QFont LookFont(const TSideLook& side, const QFont& base);
void SetLookFont(TSideLook& side, const QFont& font);

}  // namespace termmarket
