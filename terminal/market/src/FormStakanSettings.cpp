/*
 * Edits a copy of an order-book look in a modal dialog. A radio group picks the layout code, and
 * four sample labels preview the buy and sell colours and fonts. Three font/colour button pairs
 * edit both sides, only buy or only sell, and check boxes hold the on/off options. Font and colour
 * choices go straight into the copied look and refresh the samples, while the layout and check
 * boxes are read only when Look() builds the result. Each closing button ends the dialog with its
 * own result code, so the caller tells the four choices apart by the exec() result.
 */
#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QFontDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "termmarket/FormStakanSettings.h"

namespace termmarket {

TFormStakanSettings::TFormStakanSettings(const TStakanLook& look, const QFont& baseFont, QWidget* parent)
    : QDialog(parent), look_(look), base_(baseFont)
{
    setWindowTitle(QStringLiteral("Настройки очереди котировок"));
    auto* main = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    main->addLayout(top);

    // Layouts, in the order of their codes 1, 257, 2, 258, 4, 260.
    auto* kinds = new QGroupBox(QStringLiteral("Вид стакана"), this);
    auto* kl = new QVBoxLayout(kinds);
    layouts_ = new QButtonGroup(this);
    const std::vector<int>& codes = LayoutChoices();
    for (std::size_t i = 0; i < codes.size(); ++i) {
        auto* r = new QRadioButton(LayoutNames()[static_cast<int>(i)], kinds);
        // The layout code is the button ID, so checkedId() later returns the code itself.
        layouts_->addButton(r, codes[i]);
        kl->addWidget(r);
    }
    top->addWidget(kinds);
    // The slBond bits are cleared before matching a button ID; if no button has the remaining
    // code, SetLayoutChoice leaves none checked and Look() falls back to slEuropean.
    SetLayoutChoice(look.Layout & ~slBond);

    // Samples and the font and colour buttons.
    auto* looks = new QVBoxLayout;
    top->addLayout(looks);
    auto* samples = new QHBoxLayout;
    looks->addLayout(samples);
    const char* buyTexts[] = {"Buy", "Price"};
    const char* sellTexts[] = {"Price", "Sell"};
    for (int i = 0; i < 2; ++i) {
        buySample_[i] = new QLabel(QString::fromLatin1(buyTexts[i]), this);
        samples->addWidget(buySample_[i]);
    }
    for (int i = 0; i < 2; ++i) {
        sellSample_[i] = new QLabel(QString::fromLatin1(sellTexts[i]), this);
        samples->addWidget(sellSample_[i]);
    }
    // Auto-fill is needed so that the Window palette colour set in showSamples paints the label
    // background.
    for (QLabel* l : {buySample_[0], buySample_[1], sellSample_[0], sellSample_[1]}) {
        l->setAutoFillBackground(true);
        l->setAlignment(Qt::AlignCenter);
        l->setMinimumWidth(50);
        l->setFrameShape(QFrame::Box);
    }
    const char* groups[] = {"Общие", "Покупка", "Продажа"};
    for (int which = 0; which < 3; ++which) {
        auto* box = new QGroupBox(QString::fromUtf8(groups[which]), this);
        auto* bl = new QHBoxLayout(box);
        auto* font = new QPushButton(QStringLiteral("Шрифт"), box);
        auto* color = new QPushButton(QStringLiteral("Цвет"), box);
        // which is 0 for the shared box, 1 for buy and 2 for sell, matching the branches in
        // ChooseFont and ChooseColor.
        connect(font, &QPushButton::clicked, this, [this, which] { ChooseFont(which); });
        connect(color, &QPushButton::clicked, this, [this, which] { ChooseColor(which); });
        bl->addWidget(font);
        bl->addWidget(color);
        looks->addWidget(box);
    }

    // Each check box starts from the matching flag of the incoming look and is stacked below the
    // samples in creation order.
    auto check = [&](const char* text, bool on) {
        auto* c = new QCheckBox(QString::fromUtf8(text), this);
        c->setChecked(on);
        main->addWidget(c);
        return c;
    };
    legend_ = check("Показать надписи Buy\\Sell", look.Legend);
    thousand_ = check("Разделитель групп разрядов", look.Thousand);
    bidOffer_ = check("Показывать панель с лучшей покупкой\\продажей", look.ShowBidOffer);
    statistic_ = check("Показывать статистику", look.ShowStatistic);
    list_ = check("Показывать выпадающий список бумаг", look.ShowListStock);
    hint_ = check("Подсказка с суммой и средневзвешенной ценой", look.HintSumAndAvg);

    auto* buttons = new QHBoxLayout;
    main->addLayout(buttons);
    auto button = [&](const QString& text, int result) {
        auto* b = new QPushButton(text, this);
        // Every button ends the dialog with its own result code instead of plain accept/reject.
        connect(b, &QPushButton::clicked, this, [this, result] { done(result); });
        buttons->addWidget(b);
        return b;
    };
    button(QStringLiteral("OK"), rOk)->setDefault(true);
    button(QStringLiteral("Сохранить как настройки по умолчанию"), rSaveDefault);
    button(QStringLiteral("Восстановить настройки разработчика"), rRestoreDeveloper);
    button(QStringLiteral("Отмена"), rCancel);

    // The default pickers open the standard Qt dialogs. ChooseFont and ChooseColor call them only
    // through these members and skip the change when a member is empty or returns false. The font
    // picker leaves the colour untouched.
    PickFont = [this](QFont& font, QColor&) {
        bool ok = false;
        const QFont f = QFontDialog::getFont(&ok, font, this);
        if (ok)
            font = f;
        return ok;
    };
    PickColor = [this](QColor& color) {
        // The colour chosen so far is also the first custom colour.
        QColorDialog::setCustomColor(0, color);
        const QColor c = QColorDialog::getColor(color, this);
        if (!c.isValid())
            return false;
        color = c;
        return true;
    };
    showSamples();
}

void TFormStakanSettings::SetLayoutChoice(int code)
{
    if (QAbstractButton* b = layouts_->button(code))
        b->setChecked(true);
}

TStakanLook TFormStakanSettings::Look() const
{
    // Starting from look_ keeps the fonts and colours changed in this dialog and any fields the
    // dialog does not show.
    TStakanLook l = look_;
    l.Layout = layouts_->checkedId() > 0 ? layouts_->checkedId() : slEuropean;  // no choice means 1
    l.Legend = legend_->isChecked();
    l.Thousand = thousand_->isChecked();
    l.ShowBidOffer = bidOffer_->isChecked();
    l.ShowStatistic = statistic_->isChecked();
    l.ShowListStock = list_->isChecked();
    l.HintSumAndAvg = hint_->isChecked();
    return l;
}

void TFormStakanSettings::ChooseFont(int which)
{
    // The shared box (0) and buy (1) start from the buy side's font and font colour; sell (2)
    // starts from the sell side.
    TSideLook& from = which == 2 ? look_.Sell : look_.Buy;
    QFont f = LookFont(from, base_);
    QColor c = from.FontColor;
    if (!PickFont || !PickFont(f, c))
        return;
    for (TSideLook* s : {&look_.Buy, &look_.Sell}) {
        // Skips the side not chosen: with which 1 only Buy changes, with 2 only Sell, with 0 both.
        if ((which == 1 && s != &look_.Buy) || (which == 2 && s != &look_.Sell))
            continue;
        SetLookFont(*s, f);
        s->FontColor = c;
    }
    showSamples();
}

void TFormStakanSettings::ChooseColor(int which)
{
    QColor c = (which == 2 ? look_.Sell : look_.Buy).Color;
    if (!PickColor || !PickColor(c))
        return;
    // which 0 sets both colours, 1 only buy, 2 only sell.
    if (which != 2)
        look_.Buy.Color = c;
    if (which != 1)
        look_.Sell.Color = c;
    showSamples();
}

void TFormStakanSettings::showSamples()
{
    // Both labels of a side get that side's background, text colour and font, so the samples
    // always match look_.
    for (int side = 0; side < 2; ++side) {
        const TSideLook& s = side == 0 ? look_.Buy : look_.Sell;
        QLabel* const* samples = side == 0 ? buySample_ : sellSample_;
        for (int i = 0; i < 2; ++i) {
            QLabel* l = samples[i];
            QPalette p = l->palette();
            p.setColor(QPalette::Window, s.Color);
            p.setColor(QPalette::WindowText, s.FontColor);
            l->setPalette(p);
            l->setFont(LookFont(s, base_));
        }
    }
}

}  // namespace termmarket
