/*
 * Starts a QML test run whose screens look books up on a fake catalogue inside the same process.
 * Setup first builds the server, publishes its address through an environment variable, then
 * creates the environment and registers the key store and the transfer support as services. When a
 * QML engine appears, it receives those services, the image providers, the StoreFixture singleton
 * and the helper that stands in for file dialogs. The engine holds plain pointers to members of
 * Setup, so these have to live as long as the tests run.
 */
#include "app/coverloader.h"
#include "app/services.h"
#include "app/theme.h"
#include "fakes/fakehttpserver.h"
#include "fakes/fakesecretstore.h"
#include "fakes/storefixture.h"
#include "fakes/testenvironment.h"
#include "root/transfercatalogue.h"
#include "search/itunessearchmanager.h"

#include <QFile>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtQuickTest/quicktest.h>

Q_IMPORT_QML_PLUGIN(TomelyPlugin)

// Files for the sheet to read and a folder to write into, in place of the
// file dialogs.
class TransferFiles : public QObject
{
    Q_OBJECT

public:
    // Gives an empty URL when the file cannot be opened. Writing a name a second time replaces the
    // first content, since WriteOnly truncates.
    Q_INVOKABLE QUrl write(const QString &name, const QString &content)
    {
        QFile file(m_dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(content.toUtf8());
        return QUrl::fromLocalFile(file.fileName());
    }
    Q_INVOKABLE QUrl folder() const { return QUrl::fromLocalFile(m_dir.path()); }

private:
    // Deletes the folder and all files in it when Setup is destroyed.
    QTemporaryDir m_dir;
};

// The standard set-up (tests/quicktest_main.cpp) with the catalogue on a
// local fake server that knows Dune by its ISBN and nothing else, as the
// import's look-up; `transferFiles` writes the files the sheet is given.
class Setup : public QObject
{
    Q_OBJECT

public Q_SLOTS:
    void applicationAvailable()
    {
        m_server = std::make_unique<FakeHttpServer>();
        if (!m_server->listen())
            qFatal("The fake catalogue could not listen.");
        qputenv("TOMELY_CATALOGUE_URL", m_server->url(QStringLiteral("/search")).toEncoded());
        // The term is compared fully decoded, so percent-encoding in the request does not matter:
        // "/search?term=9780441013593" gets the one result with trackId 4242, while a term such as
        // "Dune" gets resultCount 0.
        m_server->setHandler([](const RecordedRequest &request) {
            const QString term = QUrlQuery(QUrl(QString::fromUtf8(request.target)).query())
                                     .queryItemValue(QStringLiteral("term"), QUrl::FullyDecoded);
            if (term == QLatin1String("9780441013593"))
                return ScriptedResponse::json(200, "{\"resultCount\":1,\"results\":[{\"kind\":\"ebook\","
                                                   "\"trackId\":4242,\"trackName\":\"Dune\","
                                                   "\"artistName\":\"Frank Herbert\"}]}");
            return ScriptedResponse::json(200, "{\"resultCount\":0,\"results\":[]}");
        });
        m_env = std::make_unique<TestEnvironment>();
        m_keyring = std::make_unique<FakeSecretStore>();
        m_env->services.provide<SecretStore>(m_keyring.get());
        m_support = makeTransferSupport(m_env->services.get<iTunesSearchManager>());
        // Registers the address of a member, so it is filled in first, from the search manager the
        // environment provides.
        m_env->services.provide(&m_support);
        m_env->theme().tintAlerts();
    }
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        Services::attach(engine, &m_env->services);
        m_fixture.setEnvironment(m_env.get());
        installImageProviders(engine, &m_env->covers());
        qmlRegisterSingletonInstance("TomelyTest", 1, 0, "StoreFixture", &m_fixture);
        engine->rootContext()->setContextProperty(QStringLiteral("transferFiles"), &m_files);
    }
    void cleanupTestCase()
    {
        m_keyring.reset();
        m_env.reset();
        // The server goes last, after the environment whose search manager was given its address.
        m_server.reset();
    }

private:
    std::unique_ptr<FakeHttpServer> m_server;
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<FakeSecretStore> m_keyring;
    TransferSupport m_support;
    StoreFixture m_fixture;
    TransferFiles m_files;
};

QUICK_TEST_MAIN_WITH_SETUP(tomely_quick, Setup)

#include "transfersheet_main.moc"
