#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class QCoreApplication;

// The app speaks the user's language where it has a catalogue for it, and
// English (the language of its source texts) otherwise.
namespace Translations {

// Where the catalogues are compiled in: "tomely_<language>.qm".
inline const QString CatalogueFolder = QStringLiteral(":/i18n");

// The languages the environment asks for, most wanted first, each as given
// ("de_AT") and then without its territory ("de"). As gettext reads them:
// the colon list in LANGUAGE, unless the messages locale (the first set of
// LC_ALL, LC_MESSAGES, LANG) is "C" or "POSIX" or unset; then that locale.
QStringList wantedLanguages(const QProcessEnvironment &environment);

// The first wanted language with a catalogue in `folder`; empty when English
// comes first or nothing wanted has a catalogue.
QString chooseLanguage(const QStringList &wanted, const QString &folder = CatalogueFolder);

// Installs the catalogue of the chosen language on `app` (before any text is
// loaded), and Qt's own catalogue of that language, and returns the language;
// empty means English.
QString install(QCoreApplication &app,
                const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

} // namespace Translations
