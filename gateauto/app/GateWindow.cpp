/*
 * Builds the gate's main window, its modal dialogs and its tray icon. Six tab pages of fields
 * write into a shared TGateSettings, and each settings group is saved to QSettings when the user
 * leaves a field or clicks an option. The window is the view of a TLinkController set through
 * setController: the controller drives the status text, buttons, tray state and password prompts,
 * and the buttons and tray menu call back into it with manualConnect and manualDisconnect. Outside
 * effects such as dialogs, URL opening, sounds, counters and secrets come from TFormServices, and
 * the optional ones are checked before each use. leaveFields_ and leaveHandlers_ are parallel
 * lists, so a pending edit in the focused field can be committed before connecting or exiting.
 */
#include "GateWindow.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "gateauto/ProxyTunnel.h"
#include "gateauto/SecretStore.h"

namespace gateauto {
namespace {

// Turns a UTF-8 literal into a QString. The Cyrillic texts in this file are UTF-8, so they must go
// through here and not through a Latin-1 conversion.
QString u(const char* s) { return QString::fromUtf8(s); }

// The countdown field with its spin buttons: ten seconds a step, 1 to 999, blanks ignored.
class TCountdownSpin : public QSpinBox {
public:
    explicit TCountdownSpin(QWidget* parent) : QSpinBox(parent)
    {
        setRange(kCountdownMin, kCountdownMax);
        setSingleStep(kCountdownStep);
    }
    // The spin buttons go through countdownStep with the current value and step count, instead of
    // QSpinBox's plain addition of singleStep.
    void stepBy(int steps) override { setValue(countdownStep(value(), steps)); }

protected:
    // Typed text is read by the same countdownValue that loadFields applies to the stored setting,
    // so typed and loaded values are interpreted alike.
    int valueFromText(const QString& text) const override { return countdownValue(text); }
    QValidator::State validate(QString& text, int&) const override
    {
        // Any character other than a digit or a space is Invalid, so keys such as a minus sign or
        // a letter are refused as they are typed. Whether the digits form a value in range is not
        // checked here.
        for (QChar c : text)
            if (!c.isDigit() && c != QLatin1Char(' '))
                return QValidator::Invalid;
        return QValidator::Acceptable;  // blanks and empty count as described by countdownValue
    }
};

}  // namespace

// ---------------------------------------------------------------- dialogs

TPasswordDialog::TPasswordDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(u("Ввод пароля"));
    // Kept on top because askPassword may show it with no parent while the main window is hidden,
    // where it could otherwise open behind other windows.
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setObjectName(QStringLiteral("PasswordDialog"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(u("Введите пароль для доступа к"), this));
    auto* product = new QLabel(u("Тессан"), this);
    QFont bold = product->font();
    bold.setBold(true);
    product->setFont(bold);
    layout->addWidget(product);
    field_ = new QLineEdit(this);
    // Typed characters are masked. password() still returns the plain text.
    field_->setEchoMode(QLineEdit::Password);
    layout->addWidget(field_);
    auto* buttons = new QDialogButtonBox(this);
    // Being the default button, Entry accepts the dialog when Enter is pressed in the password
    // field.
    buttons->addButton(u("Вход"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(u("Отмена"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    setMinimumWidth(280);
}

// Returns the text exactly as typed, which can be empty if the user accepts without typing.
QString TPasswordDialog::password() const { return field_->text(); }

TServerMessageDialog::TServerMessageDialog(const QString& text, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(u(kServerMessageTitle));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* layout = new QVBoxLayout(this);
    // A read-only plain-text view shows the message verbatim, without rich-text interpretation,
    // and lets long messages scroll and be selected.
    auto* view = new QPlainTextEdit(this);
    view->setReadOnly(true);
    view->setPlainText(text);
    layout->addWidget(view);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
    resize(420, 240);
}

namespace {

// Centred on the screen, as the dialogs of this program are.
void centre(QWidget* w)
{
    // With no primary screen the widget keeps its default position. Example: available centre
    // (960,520) and dialog rect centre (140,60) give a top-left of (820,460).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        w->move(screen->availableGeometry().center() - w->rect().center());
}

}  // namespace

bool TGateDialogs::askPassword(QWidget* parent, QString& password)
{
    TPasswordDialog d(parent);
    // adjustSize runs first so rect() holds the laid-out size that centre() needs. Without it the
    // centring would use the pre-layout size.
    d.adjustSize();
    centre(&d);
    // On cancel the caller's string is left unchanged and false is returned. It is only written
    // after acceptance.
    if (d.exec() != QDialog::Accepted)
        return false;
    password = d.password();
    return true;
}

void TGateDialogs::showServerMessage(QWidget* parent, const QString& text)
{
    TServerMessageDialog d(text, parent);
    // There is no adjustSize here because the constructor already fixes the size at 420 by 240.
    centre(&d);
    d.exec();
}

bool TGateDialogs::confirm(QWidget* parent, const QString& question)
{
    // No is the default button, so a stray Enter does not confirm.
    return QMessageBox::warning(parent, u(kGateTitle), question, QMessageBox::Yes | QMessageBox::No,
                                QMessageBox::No) == QMessageBox::Yes;
}

void TGateDialogs::showError(QWidget* parent, const QString& text)
{
    QMessageBox::critical(parent, u(kGateTitle), text);
}

// ---------------------------------------------------------------- tray icons

QPixmap trayFrame(bool connected, int frame, int size)
{
    // A plug in a ring: grey with a red light that blinks while there is no link, green with
    // a light that runs round while the link is up.
    QPixmap p(size, size);
    // The transparent fill keeps the corners outside the ring showing the tray background.
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    // All geometry is a fraction of size. For size 32 the ring pen is 3.2 wide and the circle
    // starts at 2.56 with a diameter of 26.88.
    const qreal s = size;
    const QColor ring = connected ? QColor(0x2e, 0x8b, 0x3d) : QColor(0x70, 0x70, 0x70);
    g.setPen(QPen(ring, s / 10));
    g.setBrush(connected ? QColor(0xd8, 0xf3, 0xdc) : QColor(0xee, 0xee, 0xee));
    g.drawEllipse(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84));
    // The plug: a body and two pins.
    g.setPen(Qt::NoPen);
    g.setBrush(ring);
    g.drawRoundedRect(QRectF(s * 0.34, s * 0.42, s * 0.32, s * 0.26), s * 0.05, s * 0.05);
    g.drawRect(QRectF(s * 0.39, s * 0.26, s * 0.07, s * 0.17));
    g.drawRect(QRectF(s * 0.54, s * 0.26, s * 0.07, s * 0.17));
    g.drawRect(QRectF(s * 0.47, s * 0.67, s * 0.06, s * 0.14));
    // The light.
    QColor light;
    QPointF at;
    if (connected) {
        light = QColor(0x3c, 0xe0, 0x5a);
        // Connected: frame 0 puts the green light top-left and frame 1 bottom-right, so
        // alternating frames make it jump diagonally.
        at = frame == 0 ? QPointF(s * 0.22, s * 0.22) : QPointF(s * 0.78, s * 0.78);
    } else {
        // Not connected: the light stays top-right and alternates between bright red (frame 0) and
        // pale red (frame 1).
        light = frame == 0 ? QColor(0xe0, 0x20, 0x20) : QColor(0xf0, 0xb0, 0xb0);
        at = QPointF(s * 0.78, s * 0.22);
    }
    g.setBrush(light);
    g.setPen(QPen(Qt::white, s / 32));
    // The light's radius is 0.13 of size and it has a thin white outline, so it stands out against
    // the ring.
    g.drawEllipse(at, s * 0.13, s * 0.13);
    return p;
}

// ---------------------------------------------------------------- the window

TForm1::TForm1(TGateSettings& settings, QSettings& store, TFormServices services, QWidget* parent)
    : QMainWindow(parent), settings_(settings), store_(store), services_(std::move(services))
{
    // The clock is the one service that is filled in when missing, because statistics call it
    // unconditionally.
    if (!services_.clock)
        services_.clock = [] { return QDateTime::currentMSecsSinceEpoch(); };
    // The statistics baseline starts from the construction time and empty counters.
    stats_.reset(services_.clock(), {});

    setObjectName(QStringLiteral("TForm1"));
    setWindowTitle(u(kGateTitle));
    pages_ = new QTabWidget(this);
    // The tab order is relied on: proxyPasswordNeeded selects index 2 for the proxy page, and
    // saveAtExit stores the current index.
    pages_->addTab(buildConnectionPage(), u("Соединение"));
    pages_->addTab(buildServersPage(), u("Сервера"));
    pages_->addTab(buildProxyPage(), u("Прокси"));
    pages_->addTab(buildSetupPage(), u("Настройки"));
    pages_->addTab(buildStatisticsPage(), u("Статистика"));
    pages_->addTab(buildAboutPage(), u("О программе"));
    pages_->setUsesScrollButtons(false);  // all six tabs in sight: the window is as wide as they are
    setCentralWidget(pages_);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("status"));
    statusBar()->addWidget(status_, 1);
    statusBar()->setSizeGripEnabled(false);

    // loadFields needs every page's widgets to exist, so it runs after all tabs are built. The two
    // calls after it bring window flags and enable states into line with the loaded settings.
    loadFields();
    applyStayOnTop();
    updateCountdownEnabled();

    store_.beginGroup(QStringLiteral("Form"));
    bool okLeft = false, okTop = false;
    // The saved position is applied only if both values exist and parse as integers. Otherwise the
    // window keeps its default placement.
    const int left = store_.value(QStringLiteral("Form.Left")).toInt(&okLeft);
    const int top = store_.value(QStringLiteral("Form.Top")).toInt(&okTop);
    store_.endGroup();
    if (okLeft && okTop)
        move(left, top);

    // This timer ticks every 500 ms. It runs only while the window is shown, because showEvent
    // starts it and hideEvent stops it.
    statsTimer_.setInterval(500);
    connect(&statsTimer_, &QTimer::timeout, this, [this] {
        refreshStatistics();
        // Stay on top of the others without taking the focus from the user's work.
        if (settings_.windowStayOnTop && !QApplication::activeWindow())
            raise();
    });
    // Each tick flips the tray frame, so the light blinks with a one-second period.
    trayTimer_.setInterval(500);
    connect(&trayTimer_, &QTimer::timeout, this, &TForm1::advanceTrayFrame);
    // The tray is built before setTrayState so that the first frame reaches the icon, and
    // NotConnected starts the blinking at once.
    buildTray();
    setTrayState(TrayState::NotConnected);
}

TForm1::~TForm1()
{
    // Hiding the icon on destruction keeps it from lingering in the tray area.
    if (tray_)
        tray_->hide();
}

QWidget* TForm1::buildConnectionPage()
{
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    host_ = new QLineEdit(page);
    host_->setObjectName(QStringLiteral("HostAddr"));
    port_ = new QLineEdit(page);
    port_->setObjectName(QStringLiteral("HostPort"));
    port_->setMaximumWidth(70);
    login_ = new QLineEdit(page);
    login_->setObjectName(QStringLiteral("LoginName"));
    grid->addWidget(new QLabel(u("Адрес"), page), 0, 0);
    grid->addWidget(host_, 0, 1);
    grid->addWidget(port_, 0, 2);
    grid->addWidget(new QLabel(u("Имя входа"), page), 1, 0);
    grid->addWidget(login_, 1, 1, 1, 2);

    connect_ = new QPushButton(u("Установить соединение"), page);
    connect_->setObjectName(QStringLiteral("connect"));
    QFont bold = connect_->font();
    bold.setBold(true);
    connect_->setFont(bold);
    connect_->setDefault(true);
    connect_->setAutoDefault(true);
    disconnect_ = new QPushButton(u("Разорвать соединение"), page);
    disconnect_->setObjectName(QStringLiteral("disconnect"));
    // Disconnect starts disabled. Only the controller enables it, through setDisconnectEnabled.
    disconnect_->setEnabled(false);
    auto* help = new QPushButton(u("Справка"), page);
    help->setObjectName(QStringLiteral("help"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(connect_);
    buttons->addWidget(disconnect_);
    buttons->addStretch(1);
    buttons->addWidget(help);
    grid->addLayout(buttons, 2, 0, 1, 3);
    grid->setRowStretch(3, 1);

    // Each field commits its own value when editing finishes. See the leave handlers for what is
    // actually stored.
    connect(host_, &QLineEdit::editingFinished, this, &TForm1::leaveAddress);
    connect(port_, &QLineEdit::editingFinished, this, &TForm1::leavePort);
    connect(login_, &QLineEdit::editingFinished, this, &TForm1::leaveLogin);
    // Enter in the login field presses the connect button.
    connect(login_, &QLineEdit::returnPressed, connect_, &QPushButton::click);
    leaveFields_ << host_ << port_ << login_;
    // Index i of leaveHandlers_ belongs to index i of leaveFields_. Both lists grow in the same
    // order here and on the servers and proxy pages, so the appends must stay paired.
    leaveHandlers_ << [this] { leaveAddress(); } << [this] { leavePort(); } << [this] { leaveLogin(); };
    connect(connect_, &QPushButton::clicked, this, [this] {
        // When connecting by Enter, focus stays in a field whose text may not have been committed
        // yet, so its handler runs first. Handlers that find no change return early, so a second
        // run stores nothing new.
        if (QWidget* f = focusWidget(); f && leaveFields_.contains(f))
            leaveHandlers_.at(leaveFields_.indexOf(f))();  // the typed value counts
        // link_ is null until setController is called, and clicks before then do nothing.
        if (link_)
            link_->manualConnect();
    });
    connect(disconnect_, &QPushButton::clicked, this, [this] {
        if (link_)
            link_->manualDisconnect();
    });
    connect(help, &QPushButton::clicked, this, &TForm1::openHelp);
    return page;
}

QWidget* TForm1::buildServersPage()
{
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    useList_ = option(u("Использовать сервера из списка"), &TGateSettings::useServersList);
    useList_->setObjectName(QStringLiteral("UseServersList"));
    grid->addWidget(useList_, 0, 0, 1, 3);
    // Six rows, placed in grid rows 1 to 6 under the checkbox. The same count of 6 is used by
    // loadFields and leaveServerList.
    for (int i = 0; i < 6; ++i) {
        listHost_[i] = new QLineEdit(page);
        listHost_[i]->setObjectName(QStringLiteral("Server%1").arg(i + 1));
        listPort_[i] = new QLineEdit(page);
        listPort_[i]->setObjectName(QStringLiteral("Server%1Port").arg(i + 1));
        listPort_[i]->setMaximumWidth(70);
        grid->addWidget(new QLabel(QString::number(i + 1), page), i + 1, 0);
        grid->addWidget(listHost_[i], i + 1, 1);
        grid->addWidget(listPort_[i], i + 1, 2);
        // The host and port fields of every row share leaveServerList, which rewrites the whole
        // list, so leaveFields_ gains twelve entries with that one handler.
        for (QLineEdit* e : {listHost_[i], listPort_[i]}) {
            connect(e, &QLineEdit::editingFinished, this, &TForm1::leaveServerList);
            leaveFields_ << e;
            leaveHandlers_ << [this] { leaveServerList(); };
        }
    }
    grid->setRowStretch(7, 1);
    return page;
}

QWidget* TForm1::buildProxyPage()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    proxyType_ = new QButtonGroup(page);
    const char* names[] = {"Не использовать прокси сервер", "HTTPS прокси", "SOCKS 5 прокси"};
    // The button id equals the index: 0 no proxy, 1 HTTPS, 2 SOCKS 5. settings_.proxyType stores
    // that id.
    for (int i = 0; i < 3; ++i) {
        auto* r = new QRadioButton(u(names[i]), page);
        r->setObjectName(QStringLiteral("ProxyType%1").arg(i));
        proxyType_->addButton(r, i);
        layout->addWidget(r);
    }
    auto* grid = new QGridLayout;
    proxyHost_ = new QLineEdit(page);
    proxyHost_->setObjectName(QStringLiteral("ProxyHost"));
    proxyPort_ = new QLineEdit(page);
    proxyPort_->setObjectName(QStringLiteral("ProxyPort"));
    proxyPort_->setMaximumWidth(70);
    proxyUser_ = new QLineEdit(page);
    proxyUser_->setObjectName(QStringLiteral("ProxyUser"));
    proxyPass_ = new QLineEdit(page);
    proxyPass_->setObjectName(QStringLiteral("ProxyPass"));
    proxyPass_->setEchoMode(QLineEdit::Password);
    grid->addWidget(new QLabel(u("Прокси сервер"), page), 0, 0);
    grid->addWidget(proxyHost_, 0, 1);
    grid->addWidget(proxyPort_, 0, 2);
    grid->addWidget(new QLabel(u("Имя"), page), 1, 0);
    grid->addWidget(proxyUser_, 1, 1, 1, 2);
    grid->addWidget(new QLabel(u("Пароль"), page), 2, 0);
    grid->addWidget(proxyPass_, 2, 1, 1, 2);
    layout->addLayout(grid);
    auto* autoRow = new QHBoxLayout;
    auto* autoButton = new QPushButton(u("<- Авто"), page);
    autoButton->setObjectName(QStringLiteral("proxyAuto"));
    autoButton->setToolTip(u("Автоматически получить настройки прокси"));
    autoRow->addWidget(autoButton);
    autoRow->addWidget(new QLabel(u("Автоматически получить настройки прокси\nиз настроек Internet Explorer"), page));
    autoRow->addStretch(1);
    layout->addLayout(autoRow);
    layout->addStretch(1);

    // Choosing a proxy type commits the whole proxy group at once, the fields included.
    connect(proxyType_, &QButtonGroup::idClicked, this, [this](int) { leaveProxy(); });
    for (QLineEdit* e : {proxyHost_, proxyPort_, proxyUser_, proxyPass_}) {
        connect(e, &QLineEdit::editingFinished, this, &TForm1::leaveProxy);
        leaveFields_ << e;
        leaveHandlers_ << [this] { leaveProxy(); };
    }
    // The system proxy text only fills the host and port fields. It is stored later, when a proxy
    // leave handler runs.
    connect(autoButton, &QPushButton::clicked, this, [this] { readSystemProxy(systemProxyText()); });
    return page;
}

QCheckBox* TForm1::option(const QString& text, bool TGateSettings::*member)
{
    // The box is created without a parent and is reparented when a layout adds it.
    auto* box = new QCheckBox(text);
    // clicked fires only on user action, so the setChecked calls in loadFields do not write back
    // or save. The member pointer lets this one helper bind any bool setting.
    connect(box, &QCheckBox::clicked, this, [this, member](bool on) {
        settings_.*member = on;
        optionClicked();
    });
    return box;
}

QWidget* TForm1::buildSetupPage()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(option(u("Производить соединение при старте"), &TGateSettings::connectAfterStart));
    layout->addWidget(option(u("Скрывать окно после соединения"), &TGateSettings::afterLoginHide));
    layout->addWidget(option(u("Сохранять пароль в сессии"), &TGateSettings::saveSessionPassword));
    autoReconnect_ = option(u("Восстанавливать соединение после разрыва"), &TGateSettings::autoReconnect);
    autoReconnect_->setObjectName(QStringLiteral("AutoReconnect"));
    layout->addWidget(autoReconnect_);
    auto* row = new QHBoxLayout;
    // The 18 px left indent places the timed-retry row under the auto-reconnect box it depends on.
    row->setContentsMargins(18, 0, 0, 0);
    // The trailing space in this text must match the entry in loadFields, which finds boxes by
    // their text.
    timedRetry_ = option(u("Производить попытки соединения каждые "), &TGateSettings::timeReconnectRetry);
    timedRetry_->setObjectName(QStringLiteral("TimeReconnectRetry"));
    countdown_ = new TCountdownSpin(page);
    countdown_->setObjectName(QStringLiteral("TimeReconnect"));
    countdownUnit_ = new QLabel(u("сек."), page);
    row->addWidget(timedRetry_);
    row->addWidget(countdown_);
    row->addWidget(countdownUnit_);
    row->addStretch(1);
    layout->addLayout(row);
    layout->addWidget(option(u("Открывать окно при ошибках соединения"), &TGateSettings::popUpOnError));
    layout->addWidget(option(u("Сжимать данные"), &TGateSettings::compressionEnable));
    stayOnTop_ = option(u("Поверх других окон"), &TGateSettings::windowStayOnTop);
    stayOnTop_->setObjectName(QStringLiteral("WindowStayOnTop"));
    layout->addWidget(stayOnTop_);
    layout->addStretch(1);

    // Every value change is saved at once. loadFields blocks this signal so that loading does not
    // trigger a save.
    connect(countdown_, qOverload<int>(&QSpinBox::valueChanged), this, [this](int v) {
        settings_.timeReconnect = v;
        settings_.saveSetup(store_);
    });
    return page;
}

QWidget* TForm1::buildStatisticsPage()
{
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    const char* names[] = {"Сессий открыто/максимум", "Данных отправлено/принято, байт",
                           "Сэкономлено за счет сжатия % / байт", "Усредненная загрузка,  байт/сек",
                           "Максимальная загрузка, байт/сек"};
    // The rows are in the same order as the texts array in refreshStatistics, which fills
    // statValue_ by index.
    for (int i = 0; i < 5; ++i) {
        statValue_[i] = new QLabel(QStringLiteral("0/0"), page);
        statValue_[i]->setObjectName(QStringLiteral("stat%1").arg(i));
        form->addRow(u(names[i]), statValue_[i]);
    }
    auto* reset = new QPushButton(u("Сбросить статистику"), page);
    reset->setObjectName(QStringLiteral("resetStatistics"));
    form->addRow(reset);
    connect(reset, &QPushButton::clicked, this, &TForm1::resetStatistics);
    return page;
}

QWidget* TForm1::buildAboutPage()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(u("Диспетчер соединений торгового терминала Тессан"), page));
    layout->addWidget(new QLabel(u("Версия ") + QString::fromLatin1(kGateVersion), page));
    auto* link = new QLabel(QStringLiteral("<a href=\"%1\">%1</a>").arg(QString::fromLatin1(kProductPage)), page);
    link->setObjectName(QStringLiteral("productLink"));
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // The link opens only through services_.openUrl, so nothing opens when that service is absent.
    connect(link, &QLabel::linkActivated, this, [this](const QString& url) {
        if (services_.openUrl)
            services_.openUrl(QUrl(url));
    });
    layout->addWidget(link);
    layout->addStretch(1);
    return page;
}

void TForm1::buildTray()
{
    // The menu and its actions are built even with no tray, because setConnectEnabled and the show
    // and hide events use these actions.
    trayMenu_ = new QMenu(this);
    showAction_ = trayMenu_->addAction(u("Показать окно"), this, &TForm1::showOrRaise);
    QFont bold = showAction_->font();
    bold.setBold(true);
    showAction_->setFont(bold);  // the default item
    // The default action is what a platform tray may run on activation. The bold font marks it in
    // the menu.
    trayMenu_->setDefaultAction(showAction_);
    hideAction_ = trayMenu_->addAction(u("Скрыть окно"), this, &QWidget::hide);
    connectAction_ = trayMenu_->addAction(u("Установить соединение"), this, [this] {
        if (link_)
            link_->manualConnect();
    });
    trayMenu_->addSeparator();
    exitAction_ = trayMenu_->addAction(u("Завершить работу"), this, [this] { requestExit(); });
    hideAction_->setEnabled(false);
    // Hide is enabled only while the window is visible, and this is re-checked each time the menu
    // opens.
    connect(trayMenu_, &QMenu::aboutToShow, this, [this] { hideAction_->setEnabled(isVisible()); });

    if (!services_.withTray)
        return;
    tray_ = new QSystemTrayIcon(this);
    tray_->setToolTip(u(kGateTitle));
    tray_->setContextMenu(trayMenu_);
    tray_->setIcon(QIcon(trayFrame(false, 0)));
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        // A single click (Trigger) or a double click both show the window. Other activations, such
        // as the context click, are left to the menu.
        if (r == QSystemTrayIcon::DoubleClick || r == QSystemTrayIcon::Trigger)
            showOrRaise();
    });
    tray_->show();
}

void TForm1::loadFields()
{
    // showAddress also sets the shown* baselines against which the leave handlers detect user
    // edits.
    showAddress();
    useList_->setChecked(settings_.useServersList);
    for (int i = 0; i < 6; ++i) {
        listHost_[i]->setText(settings_.servers[i].host);
        listPort_[i]->setText(QString::number(settings_.servers[i].port));
    }
    // A stored proxy type with no matching button, such as 5 or -1, falls back to button 0.
    if (QAbstractButton* b = proxyType_->button(settings_.proxyType))
        b->setChecked(true);
    else
        proxyType_->button(0)->setChecked(true);
    proxyHost_->setText(settings_.proxyHost);
    proxyPort_->setText(QString::number(settings_.proxyPort));
    proxyUser_->setText(settings_.proxyUser);
    proxyPass_->setText(settings_.proxyPass);
    // Boxes are matched by their visible text, so each text here must equal the one passed to
    // option() exactly. A box whose text matches no entry keeps its state.
    const QList<QCheckBox*> boxes = findChildren<QCheckBox*>();
    // The option boxes mirror their settings.
    const std::pair<const char*, bool> values[] = {
        {"Производить соединение при старте", settings_.connectAfterStart},
        {"Скрывать окно после соединения", settings_.afterLoginHide},
        {"Сохранять пароль в сессии", settings_.saveSessionPassword},
        {"Восстанавливать соединение после разрыва", settings_.autoReconnect},
        {"Производить попытки соединения каждые ", settings_.timeReconnectRetry},
        {"Открывать окно при ошибках соединения", settings_.popUpOnError},
        {"Сжимать данные", settings_.compressionEnable},
        {"Поверх других окон", settings_.windowStayOnTop},
    };
    for (QCheckBox* box : boxes)
        for (const auto& [text, on] : values)
            if (box->text() == u(text))
                box->setChecked(on);
    const QSignalBlocker quiet(countdown_);  // loading is no change of the user's
    // The stored number is passed through countdownValue as text, so it is interpreted the same
    // way as a value typed by the user.
    countdown_->setValue(countdownValue(QString::number(settings_.timeReconnect)));
}

// ---------------------------------------------------------------- leave handlers

// The address fields may show values given for this run only (on the command line or by a
// client through SET_HOST, SET_PORT, SET_USER): leaving a field stores only what the user
// typed there, and only that field's value.

void TForm1::leaveAddress()
{
    // The comparison is with what was last shown, not with the settings. A value put in place by
    // addressChanged is therefore never saved unless the user edits the field.
    if (host_->text() == shownHost_)
        return;
    settings_.hostAddr = shownHost_ = host_->text();
    settings_.saveHost(store_);
}

void TForm1::leavePort()
{
    if (port_->text() == shownPort_)
        return;
    int port = 0;
    // A port that addressPort rejects is reverted to the shown value and reported, and nothing is
    // stored.
    if (!addressPort(port_->text(), port)) {
        const QString text = u("\"%1\" не является числом: порт сервера должен быть числом").arg(port_->text());
        port_->setText(shownPort_);  // the value in force stays
        showError(text);
        return;
    }
    settings_.hostPort = port;
    // The typed text becomes the new baseline, so leaving the field again without edits returns
    // early.
    shownPort_ = port_->text();
    settings_.savePort(store_);
}

void TForm1::leaveLogin()
{
    if (login_->text() == shownLogin_)
        return;
    settings_.loginName = shownLogin_ = login_->text();
    settings_.saveLogin(store_);
}

void TForm1::showAddress()
{
    // The shown baselines are taken from the settings themselves, so the fields start out counting
    // as unedited.
    shownHost_ = settings_.hostAddr;
    shownPort_ = QString::number(settings_.hostPort);
    shownLogin_ = settings_.loginName;
    host_->setText(shownHost_);
    port_->setText(shownPort_);
    login_->setText(shownLogin_);
}

void TForm1::leaveServerList()
{
    for (int i = 0; i < 6; ++i) {
        // Each port is normalised by serverListPort, and a field is rewritten only when its text
        // differs from the result. For example, if that function maps "080" to 80, the field then
        // shows 80.
        const int port = serverListPort(listPort_[i]->text());
        if (listPort_[i]->text() != QString::number(port))
            listPort_[i]->setText(QString::number(port));
        settings_.servers[i].host = listHost_[i]->text();
        settings_.servers[i].port = port;
    }
    settings_.saveServerList(store_);
}

void TForm1::leaveProxy()
{
    // checkedId() is -1 when no button is checked, and qMax turns that into 0, meaning no proxy.
    settings_.proxyType = qMax(0, proxyType_->checkedId());
    settings_.proxyHost = proxyHost_->text();
    // Trimming lets " 8080 " be read as 8080.
    settings_.proxyPort = proxyPort_->text().trimmed().toInt();  // not a number: 0
    settings_.proxyUser = proxyUser_->text();
    // The secret store is written only when the password actually changed, not on every leave of a
    // proxy field.
    if (settings_.proxyPass != proxyPass_->text()) {
        settings_.proxyPass = proxyPass_->text();
        if (services_.secrets)
            services_.secrets->store(settings_.proxyPass);
    }
    settings_.saveProxy(store_);
}

void TForm1::optionClicked()
{
    // Any option click saves the whole setup group and then reapplies both dependent states,
    // whichever box changed.
    settings_.saveSetup(store_);
    applyStayOnTop();
    updateCountdownEnabled();
}

void TForm1::applyStayOnTop()
{
    const bool on = settings_.windowStayOnTop;
    // When the flag already matches, the function returns early, which skips the hide-and-show
    // that changing flags causes.
    if (bool(windowFlags() & Qt::WindowStaysOnTopHint) == on)
        return;
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (visible)
        show();  // changing the flags hides a window
}

void TForm1::updateCountdownEnabled()
{
    // The timed-retry row follows autoReconnect, not its own checkbox.
    const bool on = settings_.autoReconnect;
    timedRetry_->setEnabled(on);
    countdown_->setEnabled(on);
    countdownUnit_->setEnabled(on);
}

void TForm1::readSystemProxy(const QString& text)
{
    QString host, port;
    // If the text cannot be split, the fields are left untouched.
    if (!splitProxyText(text, host, port))
        return;
    proxyHost_->setText(host);
    proxyPort_->setText(port);
}

void TForm1::saveAtExit()
{
    // The focused field's handler runs first because closing may happen without focus leaving it,
    // in which case editingFinished would not commit the typed value.
    if (QWidget* f = QApplication::focusWidget(); f && leaveFields_.contains(f))
        leaveHandlers_.at(leaveFields_.indexOf(f))();
    store_.beginGroup(QStringLiteral("Form"));
    // The position is saved only in the normal state, so a maximised or minimised window does not
    // leave coordinates that would misplace it on the next start.
    if (!isMaximized() && !isMinimized() && !isFullScreen()) {
        store_.setValue(QStringLiteral("Form.Left"), pos().x());
        store_.setValue(QStringLiteral("Form.Top"), pos().y());
    }
    store_.setValue(QStringLiteral("ActivePage"), pages_->currentIndex());
    store_.endGroup();
    // sync writes to storage at once instead of waiting for the QSettings object to flush.
    store_.sync();
}

// ---------------------------------------------------------------- ILinkView

void TForm1::setStatus(const QString& text) { status_->setText(text); }

void TForm1::popUpOnError()
{
    if (settings_.popUpOnError)
        showOrRaise();
}

bool TForm1::askPassword(QString& password)
{
    // A hidden window is not used as the dialog's parent. With no dialogs service the result is
    // false, just as if the user had cancelled.
    return services_.dialogs && services_.dialogs->askPassword(isVisible() ? this : nullptr, password);
}

void TForm1::setConnectEnabled(bool enabled)
{
    connect_->setEnabled(enabled);
    // The tray menu's connect item mirrors the button.
    connectAction_->setEnabled(enabled);
}

void TForm1::setDisconnectEnabled(bool enabled) { disconnect_->setEnabled(enabled); }

void TForm1::setTrayState(TrayState state)
{
    const bool connected = state != TrayState::NotConnected;
    // The frame resets whenever the connected state flips, so a new animation starts from frame 0.
    if (connected != trayConnected_)
        trayFrame_ = 0;
    trayConnected_ = connected;
    // LoggedIn shows a still icon: frame 0 with the green light top-left. Any other state keeps
    // the timer running, giving the blinking red light or the running green light.
    if (state == TrayState::LoggedIn) {
        trayTimer_.stop();
        trayFrame_ = 0;
    } else if (!trayTimer_.isActive()) {
        trayTimer_.start();
    }
    showTrayFrame();
}

void TForm1::advanceTrayFrame()
{
    // The frame alternates 0, 1, 0, 1, and so on.
    trayFrame_ = 1 - trayFrame_;
    showTrayFrame();
}

void TForm1::showTrayFrame()
{
    const QIcon icon(trayFrame(trayConnected_, trayFrame_));
    if (tray_)
        tray_->setIcon(icon);
    // The window icon follows the tray icon, so both show the same state.
    setWindowIcon(icon);
}

void TForm1::hideWindow() { hide(); }

void TForm1::proxyPasswordNeeded()
{
    showOrRaise();
    // Index 2 is the proxy page in the order set by the constructor.
    pages_->setCurrentIndex(2);
    proxyPass_->setFocus();
    proxyPass_->selectAll();
    setStatus(u(kProxyPasswordNeeded));
}

void TForm1::addressChanged(const QString& host, int port)
{
    // The baselines are updated along with the text, so a later leave sees no edit and does not
    // save these run-only values.
    host_->setText(shownHost_ = host);
    port_->setText(shownPort_ = QString::number(port));
}

void TForm1::setController(TLinkController* link)
{
    link_ = link;
    // The lambda captures the pointer it was given. With a null link, taking messages yields an
    // empty list.
    takeMessages_ = [link] { return link ? link->takeServerMessages() : QStringList(); };
}

void TForm1::showServerMessages()
{
    // One loop shows them all, oldest first; a second call while it runs adds nothing, as the
    // loop picks up what arrives meanwhile.
    if (showingMessages_ || !takeMessages_)
        return;
    showingMessages_ = true;
    // Each dialog runs a modal loop in which new messages can arrive. The outer loop keeps taking
    // batches until one comes back empty.
    for (QStringList batch = takeMessages_(); !batch.isEmpty(); batch = takeMessages_()) {
        for (const QString& m : batch)
            if (services_.dialogs)
                services_.dialogs->showServerMessage(nullptr, m);
    }
    showingMessages_ = false;
}

void TForm1::playSound(GateSound sound)
{
    if (!services_.soundSettings || !services_.play)
        return;
    // ServerMessage uses its own key, and every other sound uses the disconnect key.
    const QString key = sound == GateSound::ServerMessage ? QStringLiteral("AppEvents/KorvelTessanSysMessage")
                                                          : QStringLiteral("AppEvents/KorvelTessanDisconnect");
    const QString file = services_.soundSettings->value(key).toString().trimmed();
    // A missing or blank value means the event has no sound assigned, and nothing plays.
    if (!file.isEmpty())
        services_.play(file);
}

void TForm1::showError(const QString& text)
{
    if (services_.dialogs)
        services_.dialogs->showError(isVisible() ? this : nullptr, text);
}

// ---------------------------------------------------------------- commands

void TForm1::showOrRaise()
{
    if (!isVisible())
        show();
    raise();
    activateWindow();
}

bool TForm1::requestExit()
{
    if (services_.startedByAutomation) {
        const QString question = u("Программа \"") + u(kGateTitle) +
                                 u("\" была запущена как компонент другого приложения! "
                                   "Вы уверены, что хотите завершить работу?");
        // Declining, or having no dialogs service, cancels the exit with false before anything is
        // stopped.
        if (!services_.dialogs || !services_.dialogs->confirm(isVisible() ? this : nullptr, question))
            return false;
    }
    // The timers stop and the tray icon is hidden before exitRequested is emitted, so neither the
    // animation nor the icon outlives the exit request.
    statsTimer_.stop();
    trayTimer_.stop();
    if (tray_)
        tray_->hide();
    emit exitRequested();
    return true;
}

QUrl TForm1::helpUrl() const
{
    QString base;
    if (services_.terminalSettings)
        base = services_.terminalSettings->value(QStringLiteral("helpBaseUrl")).toString().trimmed();
    // A missing or blank base falls back to kDefaultHelpBase.
    if (base.isEmpty())
        base = QString::fromLatin1(kDefaultHelpBase);
    // The topic is appended directly as a query string, so the base must not already carry one.
    return QUrl(base + QStringLiteral("?connect_to_tessan.htm"));
}

void TForm1::openHelp()
{
    if (services_.openUrl)
        services_.openUrl(helpUrl());
}

void TForm1::refreshStatistics(bool all)
{
    // Without a counters service, empty counters are fed in.
    const TLinkCounters c = services_.counters ? services_.counters() : TLinkCounters{};
    const TStatisticsTexts t = stats_.refresh(c, services_.clock(), all);
    const QString* texts[] = {&t.sessions, &t.data, &t.compression, &t.average, &t.highest};
    for (int i = 0; i < 5; ++i)
        if (!texts[i]->isEmpty())
            statValue_[i]->setText(*texts[i]);
}

void TForm1::resetStatistics()
{
    if (services_.resetCounters)
        services_.resetCounters();
    TLinkCounters after = services_.counters ? services_.counters() : TLinkCounters{};
    stats_.reset(services_.clock(), after);
    stats_.noteSessions(0);
    refreshStatistics(true);
}

// row indexes the same five labels, 0 to 4, in the order of the statistics page.
QString TForm1::statisticsText(int row) const { return statValue_[row]->text(); }

// ---------------------------------------------------------------- events

void TForm1::closeEvent(QCloseEvent* event)
{
    // Closing only hides: the program lives on in the tray.
    event->ignore();
    // hide() sends a hide event, which stops the statistics timer and disables the tray's hide
    // item.
    hide();
}

void TForm1::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (hideAction_)
        hideAction_->setEnabled(true);
    // The immediate refresh makes the labels current before the first timer tick, 500 ms later.
    refreshStatistics(true);
    statsTimer_.start();
}

void TForm1::hideEvent(QHideEvent* event)
{
    QMainWindow::hideEvent(event);
    if (hideAction_)
        hideAction_->setEnabled(false);
    // Statistics are not refreshed while the window is hidden.
    statsTimer_.stop();
}

}  // namespace gateauto
