#pragma once

#include "assistant/booktool.h"
#include "fakes/fakehttpserver.h"
#include "fakes/testenvironment.h"
#include "store/objectcontext.h"
#include "store/persistencecontroller.h"

#include <QTest>
#include <memory>

Q_DECLARE_METATYPE(ScriptedResponse)

inline const BookTool &tool(BookToolType type)
{
    return BookTool::shared(type);
}

// An event stream that sends `body`, then keeps the connection open.
inline ScriptedResponse stalled(const QByteArray &body)
{
    ScriptedResponse r = ScriptedResponse::eventStream(body);
    r.stallAfterChunks = true;
    return r;
}

// A fresh data folder for one test, whose store holds one book ("Dune" by
// Frank Herbert, with a stored summary and themes), and a fake AI service on
// 127.0.0.1 that the app asks.
struct DuneFixture
{
    std::unique_ptr<TestEnvironment> env;
    std::unique_ptr<FakeHttpServer> server;
    QUuid bookId;

    // For init(): fails the test when the server or the store cannot start.
    void start()
    {
        env = std::make_unique<TestEnvironment>();
        server = std::make_unique<FakeHttpServer>();
        QVERIFY(server->listen());
        qputenv("TOMELY_PROXY_URL", server->url().toString().toUtf8());

        TMBook *b = context()->insertBook();
        b->setId(QUuid::createUuid());
        b->setText(TMBook::Title, QStringLiteral("Dune"));
        b->setText(TMBook::Author, QStringLiteral("Frank Herbert"));
        b->setText(TMBook::ReleaseDate, QStringLiteral("1965-08-01T07:00:00Z"));
        b->setText(TMBook::Summary, QStringLiteral("Stored summary"));
        b->setText(TMBook::Themes, QStringLiteral("Stored themes"));
        QCOMPARE(context()->save(), std::nullopt);
        bookId = b->id();
    }
    void stop()
    {
        server.reset();
        env.reset();
    }

    ObjectContext *context() { return env->context(); }
    TMBook *book() { return context()->bookWithId(bookId); }
    // Reads the book afresh from the file, as the next start of the app would.
    TMBook *reopened()
    {
        env->reopenStore();
        return book();
    }
};
