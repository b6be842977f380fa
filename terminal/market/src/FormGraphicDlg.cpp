/*
 * Edits a chart scheme in a modal dialog. For each of five series it holds a security and three
 * colours, and for the whole chart the background, chart type, indicator periods, SAR
 * acceleration, date saving mode and hint switch. show copies a scheme into the widgets and take
 * copies it back. Edit runs the dialog between the two and loops when the defaults button resets
 * the look, keeping the chosen securities. Colour buttons keep their colour in a dynamic property,
 * which setButtonColor writes and buttonColor reads. Services can replace the colour picker and
 * the way the dialog is executed.
 */
#include "termmarket/FormGraphicDlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "termdata/MainDataModule.h"

namespace termmarket {

namespace {
// The counts of these tables match the loop bounds below and the number of series, colour buttons,
// period boxes and date modes used by show and take.
const char* const kSeriesCaptions[5] = {"График 1", "Гарфик 2", "График 3", "График 4", "График 5"};
const char* const kColorCaptions[3] = {"Line", "Up", "Down"};
const char* const kPeriodCaptions[6] = {"MA период",  "EMA период",      "Bollinger период",
                                        "RSI период", "Momentum период", "Stochastic период"};
const char* const kDateModes[3] = {"Не сохранять даты. Всегда сегодня.", "Сохранять начальную дату.",
                                   "Сохранять период в днях."};
constexpr int kColorRole = Qt::UserRole + 7;
}  // namespace

TFormGraphicDlg::TFormGraphicDlg(const termdata::TMainDataModule* refs, TGraphicDlgServices services, QWidget* parent)
    : QDialog(parent), refs_(refs), services_(std::move(services))
{
    setWindowTitle(QStringLiteral("Настройки графика"));
    auto* root = new QVBoxLayout(this);

    auto* series = new QGridLayout;
    for (int i = 0; i < 5; ++i) {
        series->addWidget(new QLabel(QString::fromUtf8(kSeriesCaptions[i])), i, 0);
        auto* box = new QComboBox;
        box->setObjectName(QStringLiteral("security%1").arg(i + 1));
        box->setMinimumWidth(260);
        // Index i is series i of the scheme in show and take.
        securities_[std::size_t(i)] = box;
        series->addWidget(box, i, 1);
        for (int c = 0; c < 3; ++c) {
            auto* b = new QPushButton(QString::fromUtf8(kColorCaptions[c]));
            b->setFixedWidth(52);
            // Column 0 holds the Line colour, 1 the Up colour and 2 the Down colour, as show and
            // take expect.
            colors_[std::size_t(i)][std::size_t(c)] = b;
            series->addWidget(b, i, 2 + c);
            connect(b, &QPushButton::clicked, this, [this, b] {
                const QColor start = buttonColor(b);
                // A cancelled picker returns an invalid colour, and then the button keeps its
                // colour.
                const QColor c = services_.ChooseColor ? services_.ChooseColor(start, this)
                                                       : QColorDialog::getColor(start, this);
                if (c.isValid())
                    setButtonColor(b, c);
            });
        }
    }
    root->addLayout(series);

    auto* look = new QHBoxLayout;
    auto* bg = new QGroupBox(QStringLiteral("Цвет фона"));
    auto* bgl = new QHBoxLayout(bg);
    background_ = new QPushButton(QStringLiteral("B"));
    background_->setFixedWidth(40);
    bgl->addWidget(background_);
    connect(background_, &QPushButton::clicked, this, [this] {
        const QColor start = buttonColor(background_);
        const QColor c = services_.ChooseColor ? services_.ChooseColor(start, this) : QColorDialog::getColor(start, this);
        if (c.isValid())
            setButtonColor(background_, c);
    });
    look->addWidget(bg);
    auto* type = new QGroupBox(QStringLiteral("Тип графика"));
    auto* tl = new QHBoxLayout(type);
    candleType_ = new QButtonGroup(this);
    const char* const types[3] = {"Line", "Candle", "Bar"};
    for (int i = 0; i < 3; ++i) {
        auto* r = new QRadioButton(QString::fromUtf8(types[i]));
        // Button ids 0, 1 and 2 are the chart type values that show checks and take stores in
        // CandleType.
        candleType_->addButton(r, i);
        tl->addWidget(r);
    }
    look->addWidget(type);
    root->addLayout(look);

    auto* numbers = new QGridLayout;
    for (int i = 0; i < 6; ++i) {
        // The six periods fill two rows of three label and box pairs. For i = 4 that is row 1,
        // with the label in column 2 and the box in column 3. SAR then takes row 2.
        numbers->addWidget(new QLabel(QString::fromUtf8(kPeriodCaptions[i])), i / 3, (i % 3) * 2);
        auto* s = new QSpinBox;
        // Periods stay between 1 and 1000, and show's setValue clamps a stored value outside this
        // range.
        s->setRange(1, 1000);
        periods_[std::size_t(i)] = s;
        numbers->addWidget(s, i / 3, (i % 3) * 2 + 1);
    }
    numbers->addWidget(new QLabel(QStringLiteral("SAR acceleration")), 2, 0);
    sar_ = new QDoubleSpinBox;
    sar_->setDecimals(4);
    // The acceleration ranges from 0.0001 to 1 with four decimals. Stored values outside this
    // range are clamped by the spin box.
    sar_->setRange(0.0001, 1);
    sar_->setSingleStep(0.01);
    numbers->addWidget(sar_, 2, 1);
    root->addLayout(numbers);

    auto* dates = new QGroupBox(QStringLiteral("Сохранение даты"));
    auto* dl = new QHBoxLayout(dates);
    dateMode_ = new QComboBox;
    for (const char* m : kDateModes)
        dateMode_->addItem(QString::fromUtf8(m));
    dl->addWidget(dateMode_);
    root->addWidget(dates);
    hint_ = new QCheckBox(QStringLiteral("Всплывающая подсказка"));
    root->addWidget(hint_);

    auto* buttons = new QHBoxLayout;
    clear_ = new QPushButton(QStringLiteral("Очистить"));
    defaults_ = new QPushButton(QStringLiteral("Значения по умолчанию"));
    auto* ok = new QPushButton(QStringLiteral("OK"));
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    ok->setDefault(true);
    buttons->addWidget(clear_);
    buttons->addWidget(defaults_);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    root->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Closes with the kDefaults result, which Edit takes as a request to reset the look and
    // reopen.
    connect(defaults_, &QPushButton::clicked, this, [this] { done(kDefaults); });
    connect(clear_, &QPushButton::clicked, this, [this] {
        // Selects the empty first entry in every security box. Colours and other settings stay.
        for (QComboBox* b : securities_)
            b->setCurrentIndex(0);
    });
    FillSecurities();
}

void TFormGraphicDlg::FillSecurities()
{
    for (QComboBox* box : securities_) {
        box->clear();
        // Entry 0 always carries id 0, so index 0 and id 0 both mean no security.
        box->addItem(QStringLiteral("<пусто>"), 0);
        if (!refs_)
            continue;
        for (const auto& b : refs_->SecurityList) {
            // Only securities with a chart are offered, matching what FindSecurity accepts.
            if (!b->HasChart())
                continue;
            // The number right-aligned as wide as "00000", the name after it.
            box->addItem(QString::number(b->Id).rightJustified(5, QLatin1Char(' ')) + QStringLiteral("   ") + b->Name,
                         b->Id);
        }
    }
}

const termcore::TObjBum* TFormGraphicDlg::FindSecurity(std::int32_t id) const
{
    // Id 0 means an empty series and is never looked up. A security without a chart counts as not
    // found.
    if (!refs_ || id == 0)
        return nullptr;
    const termcore::TObjBum* b = const_cast<termdata::TMainDataModule*>(refs_)->SecurityIndex.Find(id);
    return b && b->HasChart() ? b : nullptr;
}

void TFormGraphicDlg::setButtonColor(QPushButton* b, const QColor& c)
{
    // The colour is kept in a dynamic property, so buttonColor reads back exactly the colour set,
    // independent of palette and style sheet.
    b->setProperty("schemeColor", c);
    QPalette p = b->palette();
    p.setColor(QPalette::ButtonText, c);
    b->setPalette(p);
    // A light colour shows on a dark button.
    const QString back = c.lightness() > 200 ? QStringLiteral(" background: #707070;") : QString();
    // The style sheet colours the caption in bold and, for lightness above 200, adds the grey
    // background.
    b->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;%2").arg(c.name(), back));
}

// A button that was never given a colour yields an invalid QColor.
QColor TFormGraphicDlg::buttonColor(const QPushButton* b) const { return b->property("schemeColor").value<QColor>(); }

void TFormGraphicDlg::show(const termchart::TGraphicSheme& s)
{
    for (int i = 0; i < 5; ++i) {
        setButtonColor(colors_[std::size_t(i)][0], s.Line[std::size_t(i)]);
        setButtonColor(colors_[std::size_t(i)][1], s.Up[std::size_t(i)]);
        setButtonColor(colors_[std::size_t(i)][2], s.Down[std::size_t(i)]);
        QComboBox* box = securities_[std::size_t(i)];
        const std::int32_t id = s.Security[std::size_t(i)];
        box->setCurrentIndex(id == 0 ? 0 : box->findData(id));  // an unknown number selects nothing
    }
    setButtonColor(background_, s.Background);
    // A CandleType outside 0 to 2 has no button, so the radio buttons keep their previous state.
    if (QAbstractButton* b = candleType_->button(s.CandleType))
        b->setChecked(true);
    const int values[6] = {s.MaPeriod, s.EmaPeriod, s.BollingerPeriod, s.RsiPeriod, s.MomentumPeriod,
                           s.StochasticPeriod};
    for (int i = 0; i < 6; ++i)
        periods_[std::size_t(i)]->setValue(values[i]);
    sar_->setValue(s.SarAcceleration);
    // A date mode outside 0 to 2 falls back to 0.
    dateMode_->setCurrentIndex(s.SaveDateMode >= 0 && s.SaveDateMode < 3 ? s.SaveDateMode : 0);
    hint_->setChecked(s.ShowHint);
}

void TFormGraphicDlg::take(termchart::TGraphicSheme& s) const
{
    for (int i = 0; i < 5; ++i) {
        s.Line[std::size_t(i)] = buttonColor(colors_[std::size_t(i)][0]);
        s.Up[std::size_t(i)] = buttonColor(colors_[std::size_t(i)][1]);
        s.Down[std::size_t(i)] = buttonColor(colors_[std::size_t(i)][2]);
        const QComboBox* box = securities_[std::size_t(i)];
        // With no entry selected, the series is stored as 0, an empty series.
        s.Security[std::size_t(i)] = box->currentIndex() < 0 ? 0 : box->currentData().toInt();
    }
    s.Background = buttonColor(background_);
    // checkedId is -1 when no radio button is checked, and that is stored as 0.
    s.CandleType = std::max(0, candleType_->checkedId());
    s.MaPeriod = periods_[0]->value();
    s.EmaPeriod = periods_[1]->value();
    s.BollingerPeriod = periods_[2]->value();
    s.RsiPeriod = periods_[3]->value();
    s.MomentumPeriod = periods_[4]->value();
    s.StochasticPeriod = periods_[5]->value();
    s.SarAcceleration = sar_->value();
    s.SaveDateMode = dateMode_->currentIndex();
    s.ShowHint = hint_->isChecked();
}

int TFormGraphicDlg::Edit(termchart::TGraphicSheme& scheme)
{
    // The dialog works on a copy, so a cancel after a defaults reset still leaves scheme as it
    // was.
    termchart::TGraphicSheme working = scheme;
    bool reset = false;
    for (;;) {
        show(working);
        // The loop returns on every result except kDefaults.
        const int r = services_.Exec ? services_.Exec(*this) : exec();
        if (r == kDefaults) {
            take(working);  // the securities chosen so far stay; the look goes back to its defaults
            working.ResetLook();
            reset = true;
            continue;
        }
        if (r == QDialog::Accepted) {
            // After a reset, AssignLook copies the reset look of working into scheme before take
            // writes the widget values. Anything AssignLook carries beyond the widgets is thus
            // also reset.
            if (reset)
                scheme.AssignLook(working);
            take(scheme);
        }
        // Any result other than Accepted, Rejected included, leaves scheme untouched.
        return r;
    }
}

}  // namespace termmarket
