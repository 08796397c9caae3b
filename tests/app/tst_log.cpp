/*
 * Checks which log messages come out under given filter rules and what the app's message handler
 * does with them. One test writes a fixed set of messages under each rule string and compares the
 * captured lines. The other stacks the app's handler on a recording one, lets it write to a
 * temporary file and compares both outputs. Filter rules and message handlers are process-wide, so
 * the tests put both back when they are done.
 */
#include "app/log.h"
#include "fakes/logcapture.h"

#include <QLoggingCategory>
#include <QTest>
#include <cstdio>

// A category outside the "tomely." names, standing for a library whose messages the app's handler
// must pass on.
Q_LOGGING_CATEGORY(lcOther, "other.library")

namespace {
// The messages another handler was handed.
QStringList passedOn;
// Qt takes a message handler as a plain function pointer, which cannot carry state. That is why
// the texts are collected in a variable of the namespace.
void recordPassedOn(QtMsgType, const QMessageLogContext &, const QString &message)
{
    passedOn.append(message);
}

// One message of each kind the app writes.
void logOneOfEach()
{
    // The expected lists below repeat this order, so moving a line here means reordering them as
    // well.
    qCInfo(lcStore, "store info");
    qCWarning(lcStore, "store warning");
    qCInfo(lcSync, "Sync imported 3 changes");
    qCWarning(lcSync, "sync warning");
    qCDebug(lcSync, "sync debug");
    qCDebug(lcRecords, "<TMBook: dump>");
    qCInfo(lcProxy, "[Proxy] POST http://127.0.0.1/v1/responses");
}
} // namespace

class TestLog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs after each data row too, so no row inherits the rules of the one before it.
    void cleanup() { QLoggingCategory::setFilterRules(QString()); }

    void rulesSwitchAreasAndLevels_data()
    {
        QTest::addColumn<QString>("rules");
        QTest::addColumn<QStringList>("expected");
        const QStringList byDefault{"store info", "store warning", "Sync imported 3 changes", "sync warning",
                                    "[Proxy] POST http://127.0.0.1/v1/responses"};
        // With no rules set, the defaults of the categories decide: "sync debug" and the record
        // dump stay out, the five others come through.
        QTest::newRow("default: no debug, no record dump") << QString() << byDefault;
        QTest::newRow("everything off") << QStringLiteral("*=false") << QStringList();
        QTest::newRow("one area off")
            << QStringLiteral("tomely.sync=false")
            << QStringList{"store info", "store warning", "[Proxy] POST http://127.0.0.1/v1/responses"};
        QTest::newRow("one level of one area off")
            << QStringLiteral("tomely.sync.info=false")
            << QStringList{"store info", "store warning", "sync warning",
                           "[Proxy] POST http://127.0.0.1/v1/responses"};
        // The proxy line disappears here as well, because it is written at info level.
        QTest::newRow("warnings only")
            << QStringLiteral("tomely.*.info=false") << QStringList{"store warning", "sync warning"};
        QTest::newRow("the proxy requests off")
            << QStringLiteral("tomely.ai.proxy=false")
            << QStringList{"store info", "store warning", "Sync imported 3 changes", "sync warning"};
        QTest::newRow("debug of one area on")
            << QStringLiteral("tomely.sync.debug=true")
            << QStringList{"store info",   "store warning", "Sync imported 3 changes",
                           "sync warning", "sync debug",    "[Proxy] POST http://127.0.0.1/v1/responses"};
        QStringList withDump = byDefault;
        // Index 4 lies between "sync warning" and the proxy line, which is where logOneOfEach()
        // writes the dump.
        withDump.insert(4, QStringLiteral("<TMBook: dump>"));
        QTest::newRow("the record dump on") << QStringLiteral("tomely.records.debug=true") << withDump;
    }

    void rulesSwitchAreasAndLevels()
    {
        QFETCH(QString, rules);
        QFETCH(QStringList, expected);
        QLoggingCategory::setFilterRules(rules);
        LogCapture log;
        logOneOfEach();
        QCOMPARE(log.lines, expected);
    }

    // The handler the app installs at start: plain lines of its own
    // categories on its output, everything else passed on; secrets redacted
    // whatever the category and level.
    void handlerPrintsPlainLinesAndRedactsEverything()
    {
        // Secrets are registered before anything is logged. The credentials must be recognised in
        // other forms than the registered one, too: as the Base64 of user and password, and
        // percent-encoded, where "pass word!" reads "pass%20word%21".
        tomely::registerSecret(QStringLiteral("sk-handler-secret"));
        tomely::registerCredentials(QStringLiteral("reader"), QStringLiteral("pass word!"));
        // Both rules are needed for the two debug messages below. A message its category filters
        // out never reaches a handler.
        QLoggingCategory::setFilterRules(QStringLiteral("tomely.*.debug=true\nother.*.debug=true"));

        FILE *out = std::tmpfile();
        QVERIFY(out);
        passedOn.clear();
        // The recorder goes in first, so the app's handler finds it as its predecessor. The
        // handler of the test library is kept in outer and restored later.
        const QtMessageHandler outer = qInstallMessageHandler(recordPassedOn);
        const QtMessageHandler before = tomely::installMessageHandler(out);
        QVERIFY(before == &recordPassedOn);

        qCDebug(lcRecords, "<TMBook: key sk-handler-secret>");
        qCInfo(lcStore, "✅ Saved Book: sk-handler-secret");
        qCWarning(lcProxy, "[Proxy] failed: {\"key\":\"sk-handler-secret\"}");
        qCCritical(lcSync, "Authorization: Basic %s", QByteArray("reader:pass word!").toBase64().constData());
        qCInfo(lcAi, "line with percent: %s", "pass%20word%21");
        qCDebug(lcOther, "library says sk-handler-secret");
        qWarning("Qt says sk-handler-secret");

        // Restored before the comparisons, so that their own output takes the normal way and
        // nothing more is written to the file about to be closed.
        qInstallMessageHandler(outer);
        // A stream opened for reading and writing needs a repositioning between the last write and
        // the first read.
        std::rewind(out);
        QByteArray written;
        char buffer[4096];
        while (const size_t n = std::fread(buffer, 1, sizeof buffer, out))
            written.append(buffer, qsizetype(n));
        std::fclose(out);

        // The five messages of the app's categories, each as bare text and a line feed, without
        // category or level.
        QCOMPARE(QString::fromUtf8(written), QStringLiteral("<TMBook: key [redacted]>\n"
                                                            "✅ Saved Book: [redacted]\n"
                                                            "[Proxy] failed: {\"key\":\"[redacted]\"}\n"
                                                            "Authorization: Basic [redacted]\n"
                                                            "line with percent: [redacted]\n"));
        // The messages passed on are already redacted when the next handler gets them, and they
        // are missing from the file.
        QCOMPARE(passedOn, (QStringList{"library says [redacted]", "Qt says [redacted]"}));
    }
};

// Logging needs no window system, so a core application is enough here.
QTEST_GUILESS_MAIN(TestLog)
#include "tst_log.moc"
