#pragma once

#include "fakes/syncserverprocess.h"
#include "store/objectcontext.h"
#include "store/persistencecontroller.h"
#include "store/sqlitestore.h"
#include "store/syncengine.h"

#include <QMap>
#include <QNetworkAccessManager>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>

// One installation of the app for sync tests: its own data folder, library
// and engine, talking to the test server as the member account.
struct SyncDevice
{
    explicit SyncDevice(const QString &address,
                        const QString &password = QLatin1String(SyncServerProcess::UserPassword))
        : config(CouchConfig::fromAddress(address))
    {
        config.userName = QLatin1String(SyncServerProcess::UserName);
        config.password = password;
        open();
    }

    // Opens (or opens again, as after a restart) the library and engine.
    void open()
    {
        engine.reset();
        controller.reset();
        controller = std::make_unique<PersistenceController>(dir.path() + QStringLiteral("/Tomely.sqlite"));
        controller->viewContext()->setClock(
            [this] { return QDateTime::currentMSecsSinceEpoch() + clockOffsetMs; });
        engine = std::make_unique<SyncEngine>(
            controller->viewContext(),
            [this](auto callback) {
                callback(configured ? std::optional<CouchConfig>(config) : std::nullopt, std::nullopt);
            },
            &events, &nam);
    }

    ObjectContext *context() const { return controller->viewContext(); }
    Conversations conversations() const { return controller->container().store()->conversations(); }

    // The ids of the live turns of these books.
    QSet<QUuid> turnIds(const QList<QUuid> &books) const
    {
        QSet<QUuid> ids;
        for (const QUuid &book : books) {
            QList<Turn> turns;
            if (!conversations().allTurns(book, turns)) {
                for (const Turn &turn : std::as_const(turns))
                    ids.insert(turn.id);
            }
        }
        return ids;
    }

    TMBook *add(const QString &title)
    {
        TMBook *book = context()->insertBook();
        book->setId(QUuid::createUuid());
        book->setText(TMBook::Title, title);
        book->setTimestamp(QDateTime::currentDateTimeUtc());
        return book;
    }

    TMBook *book(const QString &title) const
    {
        for (TMBook *b : context()->books()) {
            if (b->title() == title)
                return b;
        }
        return nullptr;
    }

    // One run to its end; true when it succeeded.
    bool sync(int timeoutMs = 60'000)
    {
        QSignalSpy finished(engine.get(), &SyncEngine::runFinished);
        engine->requestRun();
        if (!finished.wait(timeoutMs))
            return false;
        return finished.first().first().toBool();
    }

    // Every book as text, by id: what two devices must agree on.
    QMap<QString, QStringList> library() const
    {
        QMap<QString, QStringList> books;
        for (TMBook *b : context()->books()) {
            QStringList values;
            for (int a = 0; a < TMBook::AttributeCount; ++a)
                values.append(b->value(TMBook::Attribute(a)).toString());
            books.insert(b->value(TMBook::Id).toString(), values);
        }
        return books;
    }

    QTemporaryDir dir;
    QNetworkAccessManager nam;
    SyncEventCenter events; // what this device's engine reports
    CouchConfig config;
    bool configured = true;   // false: no server set up
    qint64 clockOffsetMs = 0; // how far this device's clock is ahead
    std::unique_ptr<PersistenceController> controller;
    std::unique_ptr<SyncEngine> engine;
};
