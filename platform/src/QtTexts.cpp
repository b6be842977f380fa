/*
 * Loads Qt's Russian qtbase translation from Qt's translations folder and installs it once per
 * process.
 */
#include "platform/QtTexts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace tessan {

bool installRussianQtTexts()
{
    // Only a successful install is remembered, so a failed attempt may be retried later.
    static QTranslator* translator = nullptr;
    if (translator)
        return true;
    // Owned by the application object; on failure it is deleted at once.
    auto* t = new QTranslator(QCoreApplication::instance());
    if (!t->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath))
        || !QCoreApplication::installTranslator(t)) {
        delete t;
        return false;
    }
    translator = t;
    return true;
}

}  // namespace tessan
