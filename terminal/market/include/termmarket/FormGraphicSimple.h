#pragma once
// The chart window ("BROKERAGE:GraphicSimple", Торги › График): candles of up to five
// securities on one time axis, an indicator over the prices of a single security and one in a
// panel below, today's candles kept current every 6 seconds while the range ends today, and
// the chart scheme kept with desktops.
//
// The loading is TChartLoad's (widget-free, termchart/ChartLoad.h); this window sends what it
// asks on three sessions, reads the answers and draws with Qt Charts.

#include <QDate>
#include <QPointer>
#include <QTimer>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "session/BrokerSession.h"
#include "session/MetadataParser.h"
#include "termchart/ChartLoad.h"
#include "termchart/ChartScheme.h"
#include "termdata/TerminalContext.h"
#include "termmarket/FormGraphicDlg.h"
#include "termshell/ShellFrame.h"

class QChart;
class QChartView;
class QComboBox;
class QDateEdit;
class QLabel;
class QSplitter;
class QTabBar;
class QToolButton;
class QValueAxis;

namespace termcore {
class TShellRegistry;
}  // namespace termcore

namespace termmarket {

class TChartView;

// What the window takes from its surroundings beyond the context.
struct TGraphicServices {
    // Sends a chart query on a session: the session, the variant ("1" or "2") and the
    // parameter text. The session's metadata parser (SendQuery) when empty.
    std::function<void(session::TBrokerSession& s, const QString& variant, const QString& param)> Send;
    // The settings dialog's modal run and colour choice.
    TGraphicDlgServices Dialog;
    // Today's date; the system's when empty. Asked at every use.
    std::function<QDate()> Today;
    // The sessions connect to GateAuto when the window starts (tests turn it off).
    bool ConnectSessions = true;
};

class TFormGraphicSimple : public termshell::TShellFrame {
    Q_OBJECT
public:
    static constexpr int kLiveIntervalMs = 6000;
    static inline const QString kNoDataText = QStringLiteral("Нет данных за этот период!\rNo data for this period!");

    TFormGraphicSimple(std::int32_t firstSecurity, termdata::TTerminalContext context, TGraphicServices services = {},
                       QWidget* parent = nullptr);
    ~TFormGraphicSimple() override;

    // ---- frame life cycle
    void Init() override;
    void SaveSettings(termcore::TRecordWriter& writer) override;
    void LoadSettings(termcore::TRecordReader& reader) override;

    // ---- commands
    // "Получить данные с сервера".
    void Load();
    // "Настройки графика": the dialog, then the scheme applied.
    void ShowSettings();
    // Applies a scheme (after the dialog's OK, after a restore). While a load runs the scheme
    // waits and is applied when the load ends.
    void ApplyScheme(const termchart::TGraphicSheme& scheme);
    // Restores from a scheme text as a desktop does.
    void RestoreSchemeText(const QString& text);
    QString SchemeText();
    // A tick of the live timer.
    void LiveTick();
    // Chooses a tab: 0 "<ВСЕ>", then one per configured security.
    void SelectTab(int index);
    void SetUpperIndicator(int code);
    void SetLowerIndicator(int code);

    // The answers of the three sessions (also called by tests with recorded answers).
    void WorkDaysAnswer(const termchart::TChartAnswer& a) { load_.WorkDaysAnswer(a); }
    void CandlesAnswer(const termchart::TChartAnswer& a) { load_.CandlesAnswer(a); }
    void LiveAnswer(const termchart::TChartAnswer& a) { load_.LiveAnswer(a); }

    // ---- state for tests
    const termchart::TGraphicSheme& Scheme() const { return scheme_; }
    const termchart::TChartLoad& Loader() const { return load_; }
    bool HasPendingScheme() const { return pending_.has_value(); }
    QToolButton* LoadButton() const { return loadButton_; }
    QToolButton* SettingsButton() const { return settingsButton_; }
    QToolButton* LineButton() const { return lineButton_; }
    QDateEdit* StartEdit() const { return startEdit_; }
    QDateEdit* StopEdit() const { return stopEdit_; }
    QComboBox* UpperBox() const { return upperBox_; }
    QComboBox* LowerBox() const { return lowerBox_; }
    QTabBar* Tabs() const { return tabs_; }
    QChartView* PriceView() const;
    QChartView* LowerView() const;
    QLabel* NoDataLabel() const { return noData_; }
    QString PeriodText() const;
    bool LiveTimerActive() const { return live_.isActive(); }
    bool UserScrolled() const { return userScrolled_; }
    // The hint text for a point of the price view (empty when it hits no candle).
    QString HintAt(const QPoint& viewPos) const;
    int ShownSeries() const;  // -1 on "<ВСЕ>", else 0..4

    session::TBrokerSession sesWorkDays;
    session::TBrokerSession sesData01;
    session::TBrokerSession sesDataToday;

private:
    QDate today() const;
    void buildWidgets();
    void wireLoad();
    void send(session::TBrokerSession& s, session::TMetadataParser& md, const QString& variant, const QString& param);
    termchart::TChartAnswer read(session::TBrokerSession& s, session::TMetadataParser& md, bool days);
    void showError(const QString& text);
    void loadEnded();
    void resetTabs();
    void drawChart();
    void drawLower(int series);
    void updateEnabled();
    void applySplitter();
    void rememberSplitter();
    QString securityName(int series) const;

    termdata::TTerminalContext ctx_;
    TGraphicServices services_;
    termchart::TGraphicSheme scheme_;
    std::optional<termchart::TGraphicSheme> pending_;
    termchart::TChartLoad load_;
    std::unique_ptr<TFormGraphicDlg> dialog_;
    session::TMetadataParser mdWorkDays_{&sesWorkDays};
    session::TMetadataParser mdData_{&sesData01};
    session::TMetadataParser mdToday_{&sesDataToday};
    QTimer live_;
    bool userScrolled_ = false;
    bool drawing_ = false;
    bool loggedIn_ = false;
    // What the last drawing made (series, anchors, guide lines) and the free lines.
    struct TDrawnState;
    std::unique_ptr<TDrawnState> drawn_;
    std::array<int, termchart::kSeries> tabSeries_{};  // tab index - 1 -> series

    QToolButton* settingsButton_ = nullptr;
    QToolButton* loadButton_ = nullptr;
    QToolButton* lineButton_ = nullptr;
    QDateEdit* startEdit_ = nullptr;
    QDateEdit* stopEdit_ = nullptr;
    QComboBox* upperBox_ = nullptr;
    QComboBox* lowerBox_ = nullptr;
    QTabBar* tabs_ = nullptr;
    QSplitter* split_ = nullptr;
    TChartView* price_ = nullptr;
    TChartView* lower_ = nullptr;
    QLabel* noData_ = nullptr;
    QLabel* hint_ = nullptr;
};

// Registers "BROKERAGE:GraphicSimple" (Торги › График). A command's parameters "BumID1=<id>"
// make that security the first series. The context is kept by address.
void RegisterGraphicKind(termcore::TShellRegistry& registry, const termdata::TTerminalContext& context,
                         TGraphicServices services = {});

}  // namespace termmarket
