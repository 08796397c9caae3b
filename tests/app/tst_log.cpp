/*
 * Checks which messages the filter rules let through, that registered secrets disappear from a
 * text in the encodings a server may echo them in, and that the installed handler sorts messages
 * between its own output and the handler before it. Filter rules and the message handler are
 * global to the process, so the tests put them back. Secrets are registered before the text that
 * holds them is redacted or logged, and nothing here takes them back.
 */
#include "app/log.h"
#include "fakes/logcapture.h"

#include <QLoggingCategory>
#include <QTest>
#include <QUuid>
#include <cstdio>

Q_LOGGING_CATEGORY(lcOther, "other.library")

namespace {
// The messages another handler was handed.
QStringList passedOn;
void recordPassedOn(QtMsgType, const QMessageLogContext &, const QString &message)
{
    passedOn.append(message);
}

// One message of each kind the app writes.
void logOneOfEach()
{
    // The expected lists below follow this order, since the captured lines are compared as a whole
    // list.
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
    // Qt Test runs this after each test function and each data row, so one row's rules don't reach
    // the next.
    void cleanup() { QLoggingCategory::setFilterRules(QString()); }

    void rulesSwitchAreasAndLevels_data()
    {
        QTest::addColumn<QString>("rules");
        QTest::addColumn<QStringList>("expected");
        const QStringList byDefault{"store info", "store warning", "Sync imported 3 changes", "sync warning",
                                    "[Proxy] POST http://127.0.0.1/v1/responses"};
        QTest::newRow("default: no debug, no record dump") << QString() << byDefault;
        QTest::newRow("everything off") << QStringLiteral("*=false") << QStringList();
        QTest::newRow("one area off")
            << QStringLiteral("tomely.sync=false")
            << QStringList{"store info", "store warning", "[Proxy] POST http://127.0.0.1/v1/responses"};
        QTest::newRow("one level of one area off")
            << QStringLiteral("tomely.sync.info=false")
            << QStringList{"store info", "store warning", "sync warning",
                           "[Proxy] POST http://127.0.0.1/v1/responses"};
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
        // Index 4 lies between "sync warning" at 3 and the proxy line, which is where
        // logOneOfEach() writes the dump.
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

    // Every form a credential takes when a server echoes it back.
    void encodedEchoesRedacted_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("message");
        const QString key = QStringLiteral("sk-proj-Echo7Gh2Kq9Ls4Wq");
        const auto base64 = [](const QString &text) { return QString::fromLatin1(text.toUtf8().toBase64()); };
        QString json, percent, hexEntity, decimalEntity;
        for (QChar c : key) {
            json += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            percent += QStringLiteral("%%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
            hexEntity += QStringLiteral("&#x%1;").arg(c.unicode(), 0, 16);
            decimalEntity += QStringLiteral("&#%1;").arg(c.unicode());
        }
        QTest::newRow("plain") << key << "{\"error\":\"bad key " + key + "\"}";
        QTest::newRow("JSON escapes") << key << "{\"key\":\"" + json + "\"}";
        QTest::newRow("percent-encoded") << key << "key=" + percent;
        QTest::newRow("HTML, hexadecimal") << key << "<p>" + hexEntity + "</p>";
        QTest::newRow("HTML, decimal") << key << "<p>" + decimalEntity + "</p>";
        QTest::newRow("base64 alone") << key << "token " + base64(key);
        // Base64 encodes three bytes at a time, so the key's encoded form depends on where it
        // starts. One to three x and the six characters up to the key put it at byte 7, 8 or 9,
        // which covers the remainders 1, 2 and 0.
        for (int lead = 0; lead < 3; ++lead)
            QTest::newRow(qPrintable(QStringLiteral("base64 inside a body, offset %1").arg(lead)))
                << key << "echo " + base64(QString(lead + 1, QLatin1Char('x')) + "{\"k\":\"" + key + "\"}");
        const QString partialKey = QStringLiteral("v1|3c7d2a05|1|Qm8tRbXzLwPn4HcK");
        // The separator (124, or 0x7C) appears as a decimal reference, as a hexadecimal one and
        // plain, so one message mixes encodings.
        QTest::newRow("the partial key, HTML") << partialKey << "v1&#124;3c7d2a05&#x7C;1|Qm8tRbXzLwPn4HcK";
        QTest::newRow("named HTML reference")
            << QStringLiteral("k&y<Echo>9q") << QStringLiteral("k&amp;y&lt;Echo&gt;9q");
    }

    void encodedEchoesRedacted()
    {
        QFETCH(QString, secret);
        QFETCH(QString, message);
        tomely::registerSecret(secret);
        const QString redacted = tomely::redactSecrets(message);
        QVERIFY2(redacted.contains(QStringLiteral("[redacted]")), qPrintable(redacted));
        // What is left gives away no more than a few characters.
        QVERIFY2(!redacted.contains(secret.left(8)), qPrintable(redacted));
        // Base64 could still hide the secret, so the last word is decoded as well; fromBase64()
        // skips characters outside its alphabet, so the rows without base64 can go through it too.
        // The search starts at the fifth byte because a few at the edges may be left.
        const QByteArray decoded = QByteArray::fromBase64(redacted.section(QLatin1Char(' '), -1).toLatin1());
        QVERIFY2(!decoded.contains(secret.toUtf8().mid(4, 8)), decoded.constData());
    }

    // However many credentials a long run has met (a client identifier per
    // installation, keys read from the keyring), each one stays redacted,
    // a long key as well.
    void manySecretsAllRedacted()
    {
        QStringList many;
        for (int i = 0; i < 300; ++i)
            many.append(QUuid::createUuid().toString(QUuid::WithoutBraces));
        many.append(QStringLiteral("sk-proj-") + QString(156, QLatin1Char('Q')));
        for (const QString &secret : std::as_const(many))
            tomely::registerSecret(secret);
        // The first would go missing if older entries were dropped. The last comes after 300
        // others and has 8 + 156 = 164 characters, or 984 once each is written as a six-character
        // escape.
        for (const QString &secret : {many.first(), many.last()}) {
            QString json;
            for (QChar c : secret)
                json += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            QCOMPARE(tomely::redactSecrets("id " + secret), QStringLiteral("id [redacted]"));
            QCOMPARE(tomely::redactSecrets("id " + json), QStringLiteral("id [redacted]"));
        }
    }

    // The handler the app installs at start: plain lines of its own
    // categories on its output, everything else passed on; secrets redacted
    // whatever the category and level.
    void handlerPrintsPlainLinesAndRedactsEverything()
    {
        tomely::registerSecret(QStringLiteral("sk-handler-secret"));
        tomely::registerCredentials(QStringLiteral("reader"), QStringLiteral("pass word!"));
        QLoggingCategory::setFilterRules(QStringLiteral("tomely.*.debug=true\nother.*.debug=true"));

        FILE *out = std::tmpfile();
        QVERIFY(out);
        passedOn.clear();
        // recordPassedOn goes in first, so that the app's handler finds it as the one before and
        // passes foreign messages on to it. The handler it replaces is kept for restoring.
        const QtMessageHandler outer = qInstallMessageHandler(recordPassedOn);
        const QtMessageHandler before = tomely::installMessageHandler(out);
        QVERIFY(before == &recordPassedOn);

        qCDebug(lcRecords, "<TMBook: key sk-handler-secret>");
        qCInfo(lcStore, "✅ Saved Book: sk-handler-secret");
        qCWarning(lcProxy, "[Proxy] failed: {\"key\":\"sk-handler-secret\"}");
        // HTTP Basic joins user and password with a colon and encodes both as base64, so
        // registering the credentials has to cover that joined form, and the percent-encoded
        // password in the next message.
        qCCritical(lcSync, "Authorization: Basic %s", QByteArray("reader:pass word!").toBase64().constData());
        qCInfo(lcAi, "line with percent: %s", "pass%20word%21");
        qCDebug(lcOther, "library says sk-handler-secret");
        qWarning("Qt says sk-handler-secret");

        // Put back before the file is closed, since later messages would go to a closed file, and
        // before the comparisons, which return on failure.
        qInstallMessageHandler(outer);
        // Goes back to the start to read; C also requires such a step between writing to a stream
        // and reading from it.
        std::rewind(out);
        QByteArray written;
        char buffer[4096];
        while (const size_t n = std::fread(buffer, 1, sizeof buffer, out))
            written.append(buffer, qsizetype(n));
        std::fclose(out);

        QCOMPARE(QString::fromUtf8(written), QStringLiteral("<TMBook: key [redacted]>\n"
                                                            "✅ Saved Book: [redacted]\n"
                                                            "[Proxy] failed: {\"key\":\"[redacted]\"}\n"
                                                            "Authorization: Basic [redacted]\n"
                                                            "line with percent: [redacted]\n"));
        // Redaction comes before passing on, so the other handler doesn't see the secrets either.
        QCOMPARE(passedOn, (QStringList{"library says [redacted]", "Qt says [redacted]"}));
    }
};

QTEST_GUILESS_MAIN(TestLog)
#include "tst_log.moc"
