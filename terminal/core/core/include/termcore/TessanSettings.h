#pragma once
// The trading options of the terminal, kept in tessan.ini beside the program (section
// "TESSAN_SETTINGS"): which order operations ask for confirmation, the typing pause before
// searching lists and trees, where the cursor goes in the order dialog called from a quote,
// which browser opens external links, and the default price deviation of conditional orders.
//
// TTessanSettings is the one application-wide holder of the values in force. Windows read
// them through its accessors and re-read what they use on SettingsChanged, which the
// settings dialog raises after OK. No widgets here: the dialog (TFormTessanSettings) edits a
// copy of the values and hands them back.

#include <QObject>
#include <QString>

namespace termcore {

// The values, as read from the file and corrected.
struct TTessanSettingsValues {
    static constexpr int kPauseMin = 500;
    static constexpr int kPauseMax = 3000;
    static constexpr int kPauseStep = 100;
    static constexpr int kPauseDefault = 1000;
    static constexpr int kCursorPositions = 3;  // 0 "Количество", 1 and 2 the buy/sell button
    static constexpr int kBrowsers = 2;         // 0 "Internet Explorer", 1 the default browser
    static constexpr double kPercentMin = 0;
    static constexpr double kPercentMax = 10;
    static constexpr double kPercentDefault = 2;

    bool ConfirmNewOrder = true;
    bool ConfirmNewGroupOrder = true;
    bool ConfirmDelOrder = true;
    bool ConfirmDelGroupOrder = true;
    bool ConfirmEditOrder = true;
    bool ConfirmEditGroupOrder = true;
    int PauseBeforeFind = kPauseDefault;      // ms
    int CursorPosInNewOrder = 0;              // 0, 1, 2
    int BrowserChoice = 0;                    // 1: the default browser
    double ActionPriceDeltaPercent = kPercentDefault;

    // Brings every value into its range: the pause is held to 500..3000, a list index out of
    // range becomes 0, a percentage outside 0..10 (or not a number) becomes 2.
    void Correct();

    bool operator==(const TTessanSettingsValues& o) const;
    bool operator!=(const TTessanSettingsValues& o) const { return !(*this == o); }
};

class TTessanSettings : public QObject {
    Q_OBJECT
public:
    static inline const QString kFileName = QStringLiteral("tessan.ini");
    static inline const QString kSection = QStringLiteral("TESSAN_SETTINGS");

    // The file is tessan.ini among the files beside the program unless a path is given.
    // The values are read at once. The first one made is Instance() until it is freed.
    explicit TTessanSettings(QString path = {}, QObject* parent = nullptr);
    ~TTessanSettings() override;
    static TTessanSettings* Instance();

    QString Path() const { return path_; }

    // Reads the file: a missing or unreadable file, a missing key or a value that is not a
    // number gives the default; values out of range are corrected.
    void Load();
    static TTessanSettingsValues Read(const QString& path);
    // Writes every key (booleans 1 and 0, the percentage with "." as the decimal separator
    // whatever the locale), keeping the file's other sections and keys. Returns the error
    // text, empty on success.
    static QString Write(const QString& path, const TTessanSettingsValues& values);

    // The dialog's OK: takes the values (corrected), writes the file and tells every window
    // through SettingsChanged, even when the write failed (the values stay in force for the
    // running program). Returns the write's error text, empty on success.
    QString Apply(const TTessanSettingsValues& values);

    const TTessanSettingsValues& Values() const { return values_; }
    bool ConfirmNewOrder() const { return values_.ConfirmNewOrder; }
    bool ConfirmNewGroupOrder() const { return values_.ConfirmNewGroupOrder; }
    bool ConfirmDelOrder() const { return values_.ConfirmDelOrder; }
    bool ConfirmDelGroupOrder() const { return values_.ConfirmDelGroupOrder; }
    bool ConfirmEditOrder() const { return values_.ConfirmEditOrder; }
    bool ConfirmEditGroupOrder() const { return values_.ConfirmEditGroupOrder; }
    int CursorPosInNewOrder() const { return values_.CursorPosInNewOrder; }
    int PauseBeforeFind() const { return values_.PauseBeforeFind; }
    int BrowserChoice() const { return values_.BrowserChoice; }
    double ActionPriceDeltaPercent() const { return values_.ActionPriceDeltaPercent; }

    // Texts of the file's values, shared by the reader and the writer.
    static QString BoolText(bool v);
    static QString PercentText(double v);

signals:
    // The terminal-wide "settings changed" broadcast: every window re-reads what it uses.
    void SettingsChanged();

private:
    QString path_;
    TTessanSettingsValues values_;
};

}  // namespace termcore
