/*
 * Small tool window, kept on top, that shows the progress of loading the reference data: a
 * heading, a bar and a percent label. Begin resets it and shows it centred on its owner. Advance
 * sets range, position and text together; the percent text is whatever the caller passes and is
 * not computed from the bar.
 */
#include "termmain/FormProgressLoad.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "termdata/MainDataModule.h"

namespace termmain {

using namespace termdata;

TFormProgressLoad::TFormProgressLoad(QWidget* owner) : QDialog(owner, Qt::Tool | Qt::WindowStaysOnTopHint)
{
    setWindowTitle(QStringLiteral("Загрузка справочников"));
    auto* l = new QVBoxLayout(this);
    auto* heading = new QLabel(QStringLiteral("Загрузка справочников"), this);
    QFont bold = heading->font();
    bold.setBold(true);
    // The heading is 1.2 times the default size, and the same bold font is reused for the percent
    // label.
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    heading->setFont(bold);
    heading->setAlignment(Qt::AlignCenter);
    bar_ = new QProgressBar(this);
    bar_->setTextVisible(false);
    // The initial range is the module's step count; Begin and Advance replace it with the maximum
    // they are given.
    bar_->setRange(0, TMainDataModule::kProgressSteps);
    bar_->setValue(0);
    percent_ = new QLabel(QStringLiteral("0%"), this);
    percent_->setFont(bold);
    percent_->setAlignment(Qt::AlignCenter);
    l->addWidget(heading);
    l->addWidget(bar_);
    l->addWidget(percent_);
    setFixedSize(360, 130);
}

void TFormProgressLoad::Begin(int maximum)
{
    bar_->setRange(0, maximum);
    bar_->setValue(0);
    percent_->setText(QStringLiteral("0%"));
    // Centred only when the owner is visible; otherwise the window keeps its last position.
    if (QWidget* o = parentWidget(); o && o->isVisible())
        move(o->geometry().center() - rect().center());
    show();
    raise();
}

void TFormProgressLoad::Advance(int position, int maximum, const QString& percentText)
{
    bar_->setRange(0, maximum);
    bar_->setValue(position);
    percent_->setText(percentText);
}

QString TFormProgressLoad::PercentText() const { return percent_->text(); }
int TFormProgressLoad::Position() const { return bar_->value(); }

}  // namespace termmain
