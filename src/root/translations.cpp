/*
 * Picks the interface language from the process environment and loads its texts. The environment
 * becomes an ordered list of names, the first usable one is chosen, and its catalogue is installed
 * on the application, which owns the translators. An empty language means English at each step, so
 * no catalogue is looked for in that case.
 */
#include "root/translations.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

namespace Translations {

namespace {

// "de_AT.UTF-8@euro" -> "de_AT"; "C" and "POSIX" stay as they are.
QString withoutCodeset(const QString &locale)
{
    QString name = locale.trimmed();
    for (const QChar stop : {QLatin1Char('@'), QLatin1Char('.')}) {
        const qsizetype at = name.indexOf(stop);
        if (at >= 0)
            name.truncate(at);
    }
    // "pt-BR" becomes "pt_BR", the form that the split into language and territory relies on.
    return name.replace(QLatin1Char('-'), QLatin1Char('_'));
}

bool isPlainC(const QString &locale)
{
    const QString name = withoutCodeset(locale);
    return name.isEmpty() || name == QLatin1String("C") || name == QLatin1String("POSIX");
}

QString catalogueFile(const QString &folder, const QString &language)
{
    return folder + QStringLiteral("/tomely_") + language + QStringLiteral(".qm");
}

} // namespace

QStringList wantedLanguages(const QProcessEnvironment &environment)
{
    QString messagesLocale;
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        // When none of the three is set, the loop leaves an empty text, which isPlainC() counts as
        // "C".
        messagesLocale = environment.value(QString::fromLatin1(name));
        if (!messagesLocale.isEmpty())
            break;
    }
    if (isPlainC(messagesLocale))
        return {}; // English, whatever LANGUAGE says

    QStringList asked =
        environment.value(QStringLiteral("LANGUAGE")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // The locale comes after the LANGUAGE entries as the last resort: LANGUAGE "de_AT:fr" with
    // LANG "it_IT.UTF-8" gives de_AT, de, fr, it_IT, it.
    asked.append(messagesLocale);
    QStringList wanted;
    for (const QString &entry : std::as_const(asked)) {
        if (isPlainC(entry))
            continue;
        const QString name = withoutCodeset(entry);
        const QString language = name.section(QLatin1Char('_'), 0, 0).toLower();
        if (language.isEmpty())
            continue;
        for (const QString &candidate : {name, language}) {
            if (!wanted.contains(candidate))
                wanted.append(candidate);
        }
    }
    return wanted;
}

QString chooseLanguage(const QStringList &wanted, const QString &folder)
{
    for (const QString &language : wanted) {
        // English has no catalogue to find, so it must end the search here; otherwise "en_GB, en,
        // de" would pick German for someone who prefers English.
        if (language == QLatin1String("en") || language.startsWith(QLatin1String("en_")))
            return QString();
        if (QFileInfo::exists(catalogueFile(folder, language)))
            return language;
    }
    return QString();
}

QString install(QCoreApplication &app, const QProcessEnvironment &environment)
{
    const QString language = chooseLanguage(wantedLanguages(environment));
    if (language.isEmpty())
        return QString();
    auto *translator = new QTranslator(&app);
    if (!translator->load(catalogueFile(CatalogueFolder, language)) || !app.installTranslator(translator)) {
        qWarning("The %s catalogue could not be loaded; the app speaks English.", qPrintable(language));
        delete translator;
        return QString();
    }
    // Qt's own texts (the file dialog's buttons, a text field's menu) from
    // Qt's catalogue of the same language, where it is installed.
    auto *qtTranslator = new QTranslator(&app);
    // QTranslator::load() drops the parts after an underscore until a file fits, so "qt_de_AT" can
    // be served by "qt_de". A failure here costs only Qt's texts; the app's own catalogue stays
    // installed.
    if (!qtTranslator->load(QStringLiteral("qt_") + language,
                            QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !app.installTranslator(qtTranslator)) {
        qWarning("Qt's own %s catalogue is not installed; Qt's texts stay English.", qPrintable(language));
        delete qtTranslator;
    }
    return language;
}

} // namespace Translations
