#pragma once
// The suite speaks Russian whatever the system's locale: Qt's own texts (the buttons of
// message boxes, the context menus of edit fields, file dialogs) come from Qt's Russian
// translation when the system has it (Debian: qt6-translations-l10n).

namespace tessan {

// Installs the translation into the running application; false when it is not there.
bool installRussianQtTexts();

}  // namespace tessan
