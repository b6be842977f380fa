/*
 * Defines the built-in terminal commands as a static table. Each row holds a window kind, a menu
 * path, a group index, an image index, a caption and trailing flags. RegisterTerminalKind
 * registers one frame kind and then one menu command for each row of that kind.
 * RegisterShellStructure registers the menu-only kinds and the WebFrame kind. The caption and path
 * lists pair by position.
 */
#include "termcore/TerminalCommands.h"

#include <stdexcept>

namespace termcore {

namespace {

// Builds a menu path from UTF-8 captions, with a final NUL unless finalNul is false; FindMenu
// matches either form.
QString P(std::initializer_list<const char*> captions, bool finalNul = true)
{
    QStringList l;
    for (const char* c : captions)
        l << QString::fromUtf8(c);
    return MenuPath(l, finalNul);
}

}  // namespace

const std::vector<TTerminalCommand>& TerminalCommands()
{
    using namespace kinds;
    // A kind can own several rows, such as the four Stakan quote menus. The two SettingsSeparator
    // rows share one path, so FindMenu by that path only finds the first.
    static const std::vector<TTerminalCommand> table = {
        {Orders, P({"Торги", "Заявки"}), 10, 34, QStringLiteral("Заявки")},
        {Position, P({"Торги", "Портфель"}), 20, 36, QStringLiteral("Портфель")},
        {Deals, P({"Торги", "Сделки"}), 30, 35, QStringLiteral("Сделки")},
        {Stakan, P({"Торги", "Котировки", "Акции"}), 40, -1, {}},
        {Stakan, P({"Торги", "Котировки", "Облигации"}), 41, -1, {}},
        {Stakan, P({"Торги", "Котировки", "Фьючерсы"}), 42, -1, {}},
        {Stakan, P({"Торги", "Котировки", "Опционы"}), 43, -1, {}},
        {Statistic, P({"Торги", "Котировки", "Таблица котировок"}), 44, -1, QStringLiteral("Таблица котировок")},
        {Graphic, P({"Торги", "График"}), 50, 49, QStringLiteral("График")},
        {GroupAccounts, P({"Торги", "Инвестиционная декларация"}, false), 60, 43,
         QStringLiteral("Инвестиционная декларация")},
        {RpsOrders, P({"Торги", "РПС && РЕПО", "Собственные заявки РПС && РЕПО"}, false), 70, 44,
         QStringLiteral("Собственные заявки РПС & РЕПО")},
        {RpsOrdersAnother, P({"Торги", "РПС && РЕПО", "Заявки от контрагентов и обязательства РЕПО"}, false), 71, 45,
         QStringLiteral("Заявки от контрагентов и обязательства РЕПО")},
        {ExpirationOrders, P({"Торги", "Срочный рынок", "Заявки на экспирацию"}), 75, -1,
         QStringLiteral("Заявки на экспирацию")},
        {SettingsSeparator, P({"Торги", "-"}), 79, -1, {}, true, true},
        {SettingsSeparator, P({"Торги", "-"}), 99, -1, {}, true, true},
        {SettingsDialog, P({"Торги", "Опции..."}), 100, -1, {}, true, true},
        {ArchiveOrders, P({"Архив", "Заявки"}), 110, 37, QStringLiteral("Архив заявок")},
        {ArchivePosition, P({"Архив", "Портфель"}), 120, 39, QStringLiteral("Архив портфеля")},
        {ArchiveDeals, P({"Архив", "Сделки"}), 130, 38, QStringLiteral("Архив сделок")},
        {Postings, P({"Архив", "Проводки"}), 140, 41, QStringLiteral("Проводки")},
        {ArchiveConditionOrders, P({"Архив", "Условные заявки"}), 150, 42, QStringLiteral("Архив условных заявок")},
        {Securities, P({"Справочники", "Инструменты"}), 180, -1, {}},
        {Events, P({"Справочники", "Лог событий"}), 190, -1, {}, true},
        {NewsSeparator, P({"Справочники", "-"}), 194, -1, {}, true, true},
        {NewsFeed, P({"Справочники", "Лента новостей"}), 195, 29, QStringLiteral("Лента новостей")},
        {PluginsRoot, P({"Модули"}), 250, -1, {}, true, true},
        {Chat, P({"Модули", "Чат"}), 251, -1, {}, true, true},
        {WebFrame, P({"Hidden", "WebFrame"}), 0, -1, {}, true, false, false},
    };
    return table;
}

const QStringList& TerminalWindowCaptions()
{
    // Holds 28 entries paired by index with TerminalMenuPaths, such as index 2 with the quotes
    // path. The empty entries at 17 and 22 stand against the quotes submenu and the settings
    // command.
    static const QStringList captions = {
        "Сделки", "Заявки", "Акции", "Облигации", "Лог событий", "Инструменты", "Портфель",
        "Архив сделок", "Архив заявок", "Архив портфеля", "Проводки", "Отчет по сделкам",
        "Отчет по заявкам", "Отчет по результатам торговой сессии", "Отчет по движению средств Ф1",
        "Отчет по движению средств Ф2", "Инвестиционная декларация", "",
        "Собственные заявки РПС & РЕПО", "Заявки от контрагентов и обязательства РЕПО",
        "Таблица котировок", "Фьючерсы", "", "Опционы", "Архив условных заявок",
        "Заявки на экспирацию", "График", "Лента новостей"};
    return captions;
}

const QStringList& TerminalMenuPaths()
{
    static const QStringList paths = {
        P({"Торги", "Сделки"}),
        P({"Торги", "Заявки"}),
        P({"Торги", "Котировки", "Акции"}),
        P({"Торги", "Котировки", "Облигации"}),
        P({"Справочники", "Лог событий"}),
        P({"Справочники", "Инструменты"}),
        P({"Торги", "Портфель"}),
        P({"Архив", "Сделки"}),
        P({"Архив", "Заявки"}),
        P({"Архив", "Портфель"}),
        P({"Архив", "Проводки"}),
        P({"Отчеты", "Сделки"}),
        P({"Отчеты", "Заявки"}),
        P({"Отчеты", "Портфель"}),
        P({"Отчеты", "Движение средств Ф1"}),
        P({"Отчеты", "Движение средств Ф2"}),
        P({"Торги", "Инвестиционная декларация"}, false),
        P({"Торги", "Котировки"}, false),
        P({"Торги", "РПС && РЕПО", "Собственные заявки РПС && РЕПО"}, false),
        P({"Торги", "РПС && РЕПО", "Заявки от контрагентов и обязательства РЕПО"}, false),
        P({"Торги", "Котировки", "Таблица котировок"}),
        P({"Торги", "Котировки", "Фьючерсы"}),
        P({"Торги", "Опции..."}),
        P({"Торги", "Котировки", "Опционы"}),
        P({"Архив", "Условные заявки"}),
        P({"Торги", "Срочный рынок", "Заявки на экспирацию"}),
        P({"Торги", "График"}),
        P({"Справочники", "Лента новостей"}),
    };
    return paths;
}

const QStringList& StaticMenuCaptions()
{
    static const QStringList captions = {
        "Файл", "Рабочий стол", "Настройки...", "Выбор принтера...", "Выход", "Сохранить",
        "Сохранить как...", "Удалить", "Окна", "- нет сохраненных -", "- нет открытых окон -",
        "О программе", "Модули", "Смена пароля", "Торги", "Закрыть все", "Расположить",
        "Каскадом", "Сверху вниз", "Слева направо", "Справочники"};
    return captions;
}

// The first matching row creates the frame and sets its Dialog and CommandOnly flags. Later rows
// only add menu commands. Calling this twice for one kind registers everything twice.
TFrameInfo* RegisterTerminalKind(TShellRegistry& registry, const QString& kind, TFrameFactory factory, bool dialog)
{
    TFrameInfo* info = nullptr;
    for (const TTerminalCommand& c : TerminalCommands()) {
        if (c.Kind != kind)
            continue;
        if (!info) {
            info = registry.RegisterFrame(kind, factory);
            info->Dialog = dialog;
            info->CommandOnly = c.CommandOnly;
            if (kind == kinds::WebFrame)
                info->Param = kinds::WebFrame;
        }
        TShellMenuInfo* m = registry.RegisterMenu(c.Path, kind);
        m->GroupIndex = c.GroupIndex;
        m->ImageIndex = c.ImageIndex;
        m->Caption = c.Caption;
        m->Enabled = c.EnabledAtStart;
        m->Visible = c.Visible;
    }
    // A kind with no table rows throws invalid_argument.
    if (!info)
        throw std::invalid_argument("unknown window kind: " + kind.toStdString());
    return info;
}

void RegisterShellStructure(TShellRegistry& registry)
{
    // Separators and the plug-in root are menu structure only: their commands do nothing.
    const TFrameFactory nothing = [](QWidget*, TFrameInfo&, TShellMenuInfo*) -> TShellFrame* { return nullptr; };
    RegisterTerminalKind(registry, kinds::SettingsSeparator, nothing);
    RegisterTerminalKind(registry, kinds::NewsSeparator, nothing);
    RegisterTerminalKind(registry, kinds::PluginsRoot, nothing);
    // No embedded browser is built in: the kind exists so that OpenByMenu on it fails
    // (its name lacks the prefix) and help opens in the system browser.
    RegisterTerminalKind(registry, kinds::WebFrame, {});
}

// Places a plug-in command under the same root caption as the table's PluginsRoot row.
QString PluginCommandPath(const QString& pluginName) { return MenuPath({QStringLiteral("Модули"), pluginName}); }

QString PluginKindName(const QString& pluginId) { return kinds::PluginPrefix + pluginId; }

}  // namespace termcore
