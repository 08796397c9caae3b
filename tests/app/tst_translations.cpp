/*
 * Checks that the app picks its language from the environment and that its screens then speak it.
 * The first test goes through Translations with made-up environments. The other two install the
 * German catalogue themselves, start the whole app through RunningApp, and read texts from the
 * tree of QML items. Translators are shared by the process, so each test removes what it
 * installed, and screens built earlier change their labels only after a retranslate.
 */
#include "app/preferences.h"
#include "fakes/testenvironment.h"
#include "root/appshell.h"
#include "root/tomelyapp.h"
#include "root/translations.h"
#include "store/objectcontext.h"
#include "store/persistencecontroller.h"
#include "store/tmbook.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTranslator>

namespace {

// The texts of an item and every item under it, shown or kept hidden (a
// hidden one must not keep an English text either).
QStringList textsUnder(const QQuickItem *item)
{
    // Collects depth first, an item's own texts before those of its children. A null item gives an
    // empty list.
    QStringList texts;
    if (!item)
        return texts;
    for (const char *name : {"text", "title", "placeholderText"}) {
        const QVariant value = item->property(name);
        // An item without the property returns an invalid value, which fails the type check. The
        // same check skips a property of that name that is not a string.
        if (value.typeId() == QMetaType::QString && !value.toString().isEmpty())
            texts.append(value.toString());
    }
    for (const QQuickItem *child : item->childItems())
        texts += textsUnder(child);
    return texts;
}

// Searches depth first and returns the first match, or null. It walks the visual children because
// items made by a Repeater or a view are not reliably found through QObject parents.
QQuickItem *findItem(QQuickItem *item, const QString &name)
{
    if (!item)
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

QProcessEnvironment environment(const QString &language, const QString &all, const QString &messages,
                                const QString &lang)
{
    QProcessEnvironment env;
    const std::pair<const char *, QString> vars[] = {
        {"LANGUAGE", language}, {"LC_ALL", all}, {"LC_MESSAGES", messages}, {"LANG", lang}};
    for (const auto &[name, value] : vars) {
        // A null string leaves the variable out altogether, while an empty one would set it to
        // nothing.
        if (!value.isNull())
            env.insert(QString::fromLatin1(name), value);
    }
    return env;
}

// The app on a fresh data folder, its library holding one book or none,
// shown with its window and library built.
struct RunningApp
{
    explicit RunningApp(bool withBook)
    {
        // Set before the window is loaded, so that the app starts with onboarding already behind
        // it.
        app.services().get<Preferences>()->setOnboardingPresented(true);
        if (withBook) {
            // The book is saved before the window loads, so the library finds it when it is first
            // built.
            ObjectContext *context = app.persistenceController.viewContext();
            TMBook *book = context->insertBook();
            book->setId(QUuid::createUuid());
            book->setText(TMBook::Title, QStringLiteral("Emma"));
            book->setTimestamp(QDateTime::currentDateTimeUtc());
            // save returns something that tests true on failure, hence the negation.
            saved = !context->save();
        }
        loaded = shell.load(QSize(1280, 800));
        // The library is built later, once the event loop has run, so a test must wait for built
        // after checking loaded. The callback holds this, so the object has to stay in place until
        // then.
        if (loaded)
            shell.buildLibraryAfterFirstFrame([this] { built = true; });
    }
    QQuickItem *content() const { return shell.window()->contentItem(); }

    // Members are built in this order and destroyed in reverse: the data folder is there before
    // the app opens it, and the shell goes before the app it refers to.
    TestEnvironment env;
    TomelyApp app;
    AppShell shell{app};
    // Starts as true so that a run without a book, which saves nothing, does not look like a
    // failed save.
    bool saved = true;
    bool loaded = false;
    bool built = false;
};

} // namespace

class TestTranslations : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void languageFromEnvironment_data();
    void languageFromEnvironment();
    void screensSpeakGerman_data();
    void screensSpeakGerman();
    void storedSortChoiceSurvivesLanguageSwitch();
};

void TestTranslations::languageFromEnvironment_data()
{
    QTest::addColumn<QString>("language"); // LANGUAGE
    QTest::addColumn<QString>("all");      // LC_ALL
    QTest::addColumn<QString>("messages"); // LC_MESSAGES
    QTest::addColumn<QString>("lang");     // LANG
    QTest::addColumn<QString>("chosen");   // empty: English
    // A null string, which environment() leaves out. That is not the same as a variable set to an
    // empty text.
    const QString unset;
    QTest::newRow("nothing set") << unset << unset << unset << unset << "";
    QTest::newRow("LANG German") << unset << unset << unset << "de_DE.UTF-8"
                                 << "de";
    QTest::newRow("LANG with modifier") << unset << unset << unset << "de_DE@euro"
                                        << "de";
    QTest::newRow("LANG English") << unset << unset << unset << "en_US.UTF-8"
                                  << "";
    // A language without a catalogue ends in English, the language of the source texts.
    QTest::newRow("no catalogue: English") << unset << unset << unset << "fr_FR.UTF-8"
                                           << "";
    QTest::newRow("LC_MESSAGES before LANG") << unset << unset << "de_CH.UTF-8"
                                             << "en_US.UTF-8"
                                             << "de";
    // LC_ALL decides alone, although both variables after it ask for German.
    QTest::newRow("LC_ALL before LC_MESSAGES") << unset << "en_GB.UTF-8"
                                               << "de_DE.UTF-8"
                                               << "de_DE.UTF-8"
                                               << "";
    QTest::newRow("LC_ALL German over English LANG") << unset << "de_AT.UTF-8" << unset << "en_US.UTF-8"
                                                     << "de";
    QTest::newRow("LANGUAGE before the locale") << "de"
                                                << "en_US.UTF-8" << unset << unset << "de";
    // French and Italian have no catalogue and are passed over. de_AT then matches the catalogue
    // for plain de.
    QTest::newRow("LANGUAGE: first with a catalogue") << "fr:it:de_AT" << unset << unset << "fr_FR.UTF-8"
                                                      << "de";
    // English has no catalogue file but still counts as available, so the search ends there and
    // does not go on to German.
    QTest::newRow("LANGUAGE: English first") << "en:de" << unset << unset << "de_DE.UTF-8"
                                             << "";
    // When nothing in the list fits, the locale is asked next, here LANG.
    QTest::newRow("LANGUAGE: none known, then the locale") << "fr:it" << unset << unset << "de_DE.UTF-8"
                                                           << "de";
    // As in gettext, LANGUAGE counts only under a real locale. C.UTF-8 is treated like C despite
    // its encoding suffix.
    QTest::newRow("LANGUAGE ignored under the C locale") << "de" << unset << unset << "C.UTF-8"
                                                         << "";
    QTest::newRow("LANGUAGE ignored without a locale") << "de" << unset << unset << unset << "";
    // C in the strongest variable is a choice of its own: LANG is not asked any more.
    QTest::newRow("C in LC_ALL wins") << unset << "C" << unset << "de_DE.UTF-8"
                                      << "";
    QTest::newRow("POSIX in LC_MESSAGES") << unset << unset << "POSIX"
                                          << "de_DE.UTF-8"
                                          << "";
}

void TestTranslations::languageFromEnvironment()
{
    QFETCH(QString, language);
    QFETCH(QString, all);
    QFETCH(QString, messages);
    QFETCH(QString, lang);
    QFETCH(QString, chosen);
    const QProcessEnvironment env = environment(language, all, messages, lang);
    // First the choice by itself: the environment gives a list of wanted languages, and the first
    // one that is available is taken.
    QCOMPARE(Translations::chooseLanguage(Translations::wantedLanguages(env)), chosen);

    // Installed, the choice is what the app's texts say.
    QCoreApplication *app = QCoreApplication::instance();
    const QString installed = Translations::install(*app, env);
    QCOMPARE(installed, chosen);
    // translate returns its source text when no translator knows it, so English needs no
    // catalogue.
    const QString says = QCoreApplication::translate("LibraryPage", "No Books Yet");
    // Qt's own texts too, such as the file dialog's buttons.
    const QString qtSays = QCoreApplication::translate("QPlatformTheme", "Cancel");
    // The installed translators are children of the application. They are removed before the texts
    // are compared, because a failed comparison leaves the method at once and German would stay on
    // for the next row.
    for (QTranslator *translator : app->findChildren<QTranslator *>()) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    QCOMPARE(says, chosen.isEmpty() ? QStringLiteral("No Books Yet") : QStringLiteral("Noch keine Bücher"));
    QCOMPARE(qtSays, chosen.isEmpty() ? QStringLiteral("Cancel") : QStringLiteral("Abbrechen"));
}

void TestTranslations::screensSpeakGerman_data()
{
    QTest::addColumn<QString>("screen");
    QTest::addColumn<bool>("withBook");
    QTest::addColumn<QStringList>("german");
    QTest::addColumn<QStringList>("english"); // never shown in German
    // Under load the no-results state once stayed away: it followed the
    // grid's count, whose change to none the footer missed.
    QTest::newRow("no results") << "no-results" << true
                                << QStringList{"Keine Ergebnisse gefunden",
                                               "Wir konnten in deiner Bibliothek keine Bücher finden, die zu "
                                               "deiner Suche passen."}
                                << QStringList{"No Results Found"};
    QTest::newRow("empty library")
        << "library" << false
        << QStringList{"Noch keine Bücher",
                       "Füge dein erstes Buch hinzu und erschließe dir eine Bibliothek "
                       "voller KI\u2011gestützter Einblicke, Zusammenfassungen und Antworten.",
                       " Buch hinzufügen"}
        << QStringList{"No Books Yet", " Add Book"};
    // "Name" is the same word in both languages, so it is missing from the English list.
    QTest::newRow("sort menu") << "sort-menu" << true
                               << QStringList{"Sortierung",  "Hinzugefügt am",
                                              "Name",        "Erscheinungsdatum",
                                              "Reihenfolge", "Aufsteigend",
                                              "Absteigend",  "Buchbeschriftung einblenden"}
                               << QStringList{"Sorting", "Date Added", "Release Date", "Ascending",
                                              "Descending"};
    QTest::newRow("search sheet") << "search" << true
                                  << QStringList{"Buch hinzufügen", "Bücher & Autoren suchen",
                                                 "Finde jedes Buch"}
                                  << QStringList{"Add Book", "Find Any Book", "Search Books & Authors"};
    QTest::newRow("settings") << "settings" << true << QStringList{"Einstellungen",
                                                                   "Allgemein",
                                                                   "Buchbeschriftung",
                                                                   "Haptik",
                                                                   "KI-Dienst",
                                                                   "Tomely-Dienst",
                                                                   "OpenAI (dein Schlüssel)",
                                                                   "Datenschutzerklärung",
                                                                   "Nutzungsbedingungen"}
                              << QStringList{"Settings", "General", "Haptics", "AI Service",
                                             "Privacy Policy"};
    QTest::newRow("detail tools") << "detail" << true
                                  << QStringList{"KI fragen", "Zusammenfassung", "Figuren",   "Themen",
                                                 "Symbolik",  "Zitate",          "Adaptionen"}
                                  << QStringList{"Ask AI", "Summary", "Characters", "Symbolism", "Quotes"};
    // The title holds the name of the book that RunningApp inserts.
    QTest::newRow("removal alert") << "alert" << true
                                   << QStringList{"Emma entfernen?",
                                                  "Möchtest du dieses Buch wirklich entfernen?", "Abbrechen",
                                                  "Entfernen"}
                                   << QStringList{"Remove Emma?", "Cancel", "Remove"};
    // The screen is asked for by name, so it appears even though the preference says onboarding
    // was presented.
    QTest::newRow("onboarding") << "onboarding" << true << QStringList{"Willkommen bei Tomely", "Loslegen"}
                                << QStringList{"Welcome to Tomely", "Get Started"};
}

void TestTranslations::screensSpeakGerman()
{
    QFETCH(QString, screen);
    QFETCH(bool, withBook);
    QFETCH(QStringList, german);
    QFETCH(QStringList, english);

    QTranslator translator;
    // Loaded straight from the catalogue folder, so the result does not depend on the locale of
    // the machine running the test.
    QVERIFY(translator.load(Translations::CatalogueFolder + QStringLiteral("/tomely_de.qm")));
    QCoreApplication::installTranslator(&translator);
    // Built after the translator is installed, so the screens are German from the start. Being
    // declared later, it is also destroyed before the translator.
    RunningApp running(withBook);
    QVERIFY(running.saved);
    QVERIFY(running.loaded);
    // The wait runs the event loop, which the delayed building of the library needs.
    QTRY_VERIFY_WITH_TIMEOUT(running.built, 20000);
    QVERIFY(running.shell.showScreen(screen));

    // Kept outside the lambda, so that the failure message can print the texts of the last
    // attempt.
    QStringList texts;
    auto showsAll = [&] {
        texts = textsUnder(running.content());
        for (const QString &text : german) {
            if (!texts.contains(text))
                return false;
        }
        return true;
    };
    // Screens fill in over time, so the whole tree is read again on each attempt until all German
    // texts are there.
    QTRY_VERIFY2_WITH_TIMEOUT(showsAll(), qPrintable(texts.join(QStringLiteral(" | "))), 20000);
    // Checked after the wait, when the screen is complete. An English text in a hidden item counts
    // as well.
    for (const QString &text : english)
        QVERIFY2(!texts.contains(text), qPrintable(text));
    // A QML warning fails the row even if all the texts are right.
    QVERIFY2(running.shell.qmlWarnings().isEmpty(), qPrintable(running.shell.qmlWarnings().join('\n')));
    QCoreApplication::removeTranslator(&translator);
}

void TestTranslations::storedSortChoiceSurvivesLanguageSwitch()
{
    QTranslator translator;
    QVERIFY(translator.load(Translations::CatalogueFolder + QStringLiteral("/tomely_de.qm")));
    QCoreApplication::installTranslator(&translator);
    RunningApp running(true);
    QVERIFY(running.loaded);
    QTRY_VERIFY_WITH_TIMEOUT(running.built, 20000);
    QVERIFY(running.shell.showScreen(QStringLiteral("sort-menu")));
    QQuickItem *release = nullptr;
    // The inner parentheses mark the assignment as intended. The item may not exist yet, so the
    // search repeats until it is found. Options count from zero: 2 is the release date, after date
    // added and name.
    QTRY_VERIFY((release = findItem(running.content(), QStringLiteral("sortOption2"))));
    QTRY_COMPARE(release->property("text").toString(), QStringLiteral("Erscheinungsdatum"));

    // Chosen by its German label, kept as its key.
    QVERIFY(QMetaObject::invokeMethod(release, "triggered"));
    Preferences *prefs = running.app.services().get<Preferences>();
    QCOMPARE(prefs->bookSortingOption(), QStringLiteral("releaseDate"));
    // The mark follows the preference through the QML item, so it is given time to catch up.
    QTRY_VERIFY(release->property("checked").toBool());

    // English, then German again: the labels follow, the choice stays.
    QCoreApplication::removeTranslator(&translator);
    // Removing the translator does not by itself refresh these labels. retranslate makes the
    // engine evaluate its translated bindings again.
    running.shell.engine().retranslate();
    QTRY_COMPARE(release->property("text").toString(), QStringLiteral("Release Date"));
    QVERIFY(release->property("checked").toBool());
    QCOMPARE(prefs->bookSortingOption(), QStringLiteral("releaseDate"));
    // The getter above also turns old English labels into keys, so a stored "Release Date" would
    // pass it. This asks for the stored text itself.
    QCOMPARE(prefs->stringValue(Preferences::BookSortingOption), QStringLiteral("releaseDate"));

    QCoreApplication::installTranslator(&translator);
    running.shell.engine().retranslate();
    QTRY_COMPARE(release->property("text").toString(), QStringLiteral("Erscheinungsdatum"));
    QVERIFY(release->property("checked").toBool());
    QCOMPARE(prefs->bookSortingOption(), QStringLiteral("releaseDate"));
    // Leaves the application without a translator again before the local object goes out of scope.
    QCoreApplication::removeTranslator(&translator);
}

QTEST_MAIN(TestTranslations)
#include "tst_translations.moc"
