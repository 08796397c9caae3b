#include "app/platforminfo.h"
#include "app/preferences.h"
#include "fakes/fakeschemehandlers.h"
#include "fakes/testenvironment.h"
#include "fakes/urlcapture.h"
#include "support/coordinator.h"
#include "support/supportmail.h"
#include "support/supportvm.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

namespace {
// Decodes every percent escape, so values compare as plain text. The default decoding would leave
// some of them, such as %25, as they are. A missing key gives an empty string.
QString queryValue(const QUrl &url, const QString &key)
{
    return QUrlQuery(url).queryItemValue(key, QUrl::FullyDecoded);
}
} // namespace

class TestSupport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before the first test. The value turns up as the device type in the mail
    // body that composedMailIsExact() expects.
    void initTestCase() { qputenv("SIMULATOR_MODEL_IDENTIFIER", "iPhone15,2"); }

    void rowsPrepareTheirSubject_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subject");
        QTest::newRow("question") << 0 << "Ask a Question"
                                  << "Tomely Question";
        QTest::newRow("bug") << 1 << "Report a Bug"
                             << "Tomely Bug Report";
        QTest::newRow("feature") << 2 << "Request a Feature"
                                 << "Tomely Feature Request";
    }

    // Selects another row first, (row + 1) % 3, so 0 is preceded by 1, 1 by 2 and 2 by 0. A
    // subject that was set once and then kept would be noticed.
    void rowsPrepareTheirSubject()
    {
        QFETCH(int, row);
        QFETCH(QString, title);
        QFETCH(QString, subject);
        TestEnvironment env;
        FakeSchemeHandlers handlers({QStringLiteral("mailto")});
        SupportVM vm(&handlers);
        // The answer about the mail program comes later than the constructor returns, and rows do
        // nothing until it is yes.
        QTRY_VERIFY(vm.canSendMail());
        QCOMPARE(vm.rows().at(row).toMap().value(QStringLiteral("title")).toString(), title);

        // Another kind chosen before: the tap replaces its subject.
        vm.selectRow((row + 1) % 3);
        // Closes the view again, so that the final check can only pass through the second tap.
        vm.setMailViewPresented(false);
        vm.selectRow(row);
        QCOMPARE(vm.mailSubject(), subject);
        QVERIFY(vm.mailViewPresented());
    }

    void rowsDoNothingWithoutMailProgram()
    {
        TestEnvironment env;
        FakeSchemeHandlers handlers;
        SupportVM vm(&handlers);
        QTRY_COMPARE(handlers.queries, QStringList{QStringLiteral("mailto")});
        // Waits until the query was answered; before that, canSendMail() would be false merely
        // because nothing is known yet.
        QTRY_COMPARE(handlers.answered, 1);
        QVERIFY(!vm.canSendMail());
        vm.selectRow(1);
        QVERIFY(!vm.mailViewPresented());
        QVERIFY(vm.mailSubject().isEmpty());

        // A mail program installed since: asking again enables the rows.
        handlers.handled.insert(QStringLiteral("mailto"));
        vm.refreshMailAvailability();
        QTRY_VERIFY(vm.canSendMail());
    }

    // Compares the whole body, not parts of it, so any change to the template, down to a blank
    // line, has to be made here too.
    void composedMailIsExact()
    {
        TestEnvironment env;
        UrlCapture capture;
        Coordinator coordinator(env.services);
        coordinator.setAppName(QStringLiteral("Tomely"));
        coordinator.setSubject(QStringLiteral("Tomely Bug Report"));
        QSignalSpy finished(&coordinator, &Coordinator::finished);
        coordinator.compose();
        QCOMPARE(finished.count(), 0); // reported from the event loop
        QVERIFY(finished.wait());
        QCOMPARE(finished.at(0).at(0).value<Coordinator::Result>(), Coordinator::HandedOver);

        QCOMPARE(capture.opened.size(), 1);
        const QUrl mail = capture.opened.constFirst();
        QCOMPARE(mail.scheme(), QStringLiteral("mailto"));
        QCOMPARE(mail.path(), QLatin1String(SupportMail::DefaultAddress));
        QCOMPARE(queryValue(mail, QStringLiteral("subject")), QStringLiteral("Tomely Bug Report"));

        const QString version = PlatformInfo::appVersionString();
        // An empty version would appear on both sides of the comparison and go unnoticed, hence
        // this check.
        QVERIFY(!version.isEmpty());
        const QString os = PlatformInfo::osVersionString();
        // One line of the mail, the system's name before the kernel release.
        QVERIFY2(!os.isEmpty() && !os.contains(QLatin1Char('\n')), qPrintable(os));
        // Both values are filled in by one arg() call, so a percent sign with a digit inside the
        // version is not taken for a placeholder.
        QString expected = QStringLiteral("\n\n\n\n\n\n\n\n\n\n\n\n------------------------------------\n\n"
                                          "Please don't remove the info below for debug purposes:\n\n"
                                          "Tomely Version: %1\nDevice Type: iPhone15,2\nOS Version: %2")
                               .arg(version, os);
        // Mail addresses of this scheme carry line breaks as CRLF, so the expected text is
        // converted as a whole after it was put together.
        expected.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
        const QString body = queryValue(mail, QStringLiteral("body"));
        QCOMPARE(body, expected);
        QVERIFY(body.startsWith(QStringLiteral("\r\n").repeated(12) + QStringLiteral("---")));
        // Line breaks travel as CRLF only.
        QVERIFY(!mail.toEncoded().contains(QByteArray("%0A%0A")));
    }

    void encodingKeepsFieldsApart_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("body");
        // Unescaped, these texts would fall apart into five query items instead of two, with a cc
        // among them, and the part after # would become the fragment.
        QTest::newRow("separators") << "Q&A = 100% + more?"
                                    << "a&subject=x&cc=evil@example.com#frag";
        QTest::newRow("non-ASCII") << "Tomely – Frage zu „Faust“"
                                   << "Grüße 📚\nzweite Zeile";
    }

    void encodingKeepsFieldsApart()
    {
        QFETCH(QString, subject);
        QFETCH(QString, body);
        const QUrl mail = SupportMail::mailtoUrl(QStringLiteral("help@example.com"), subject, body);
        QVERIFY(mail.isValid());
        QCOMPARE(mail.path(), QStringLiteral("help@example.com"));
        const QUrlQuery query(mail);
        QCOMPARE(query.queryItems().size(), 2);
        QCOMPARE(queryValue(mail, QStringLiteral("subject")), subject);
        // Only line breaks may differ from the input: each one comes back as CRLF.
        QCOMPARE(queryValue(mail, QStringLiteral("body")),
                 QString(body).replace(QStringLiteral("\n"), QStringLiteral("\r\n")));
        QVERIFY(mail.fragment().isEmpty());
    }

    void supportAddressFromSetting_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("address");
        const QString fallback = QLatin1String(SupportMail::DefaultAddress);
        // A null string stands for a setting that was never written; the test then leaves the
        // preferences alone.
        QTest::newRow("unset") << QString() << fallback;
        QTest::newRow("configured") << "help@corvane.example"
                                    << "help@corvane.example";
        QTest::newRow("surrounding blanks") << "  help@corvane.example "
                                            << "help@corvane.example";
        // From here on the setting is not one plain address. A comma would add a recipient, a
        // question mark would start header fields, and a word without @ is no address, so the
        // default is used.
        QTest::newRow("second recipient") << "help@corvane.example,other@example.com" << fallback;
        QTest::newRow("header field") << "help@corvane.example?bcc=other@example.com" << fallback;
        QTest::newRow("not an address") << "help" << fallback;
    }

    // Looks at the address in three places that must agree: the function itself, the mail that is
    // opened and the view model's text.
    void supportAddressFromSetting()
    {
        QFETCH(QString, setting);
        QFETCH(QString, address);
        TestEnvironment env;
        if (!setting.isNull())
            env.preferences().setValue(QLatin1String(SupportMail::AddressSetting), setting);
        QCOMPARE(SupportMail::supportAddress(env.preferences()), address);

        UrlCapture capture;
        Coordinator coordinator(env.services);
        coordinator.compose();
        // The address is opened within compose() itself, so there is no wait; only finished() is
        // reported later.
        QCOMPARE(capture.opened.size(), 1);
        QCOMPARE(capture.opened.constFirst().path(), address);

        // The screen shows the same address where no mail program takes it.
        FakeSchemeHandlers handlers;
        QCOMPARE(SupportVM(&handlers, &env.preferences()).supportAddress(), address);
    }

    void desktopHandlerQuery_data()
    {
        // A yes needs both output and exit code 0: "exit 0" prints nothing, and "echo oops; exit
        // 4" prints but fails. The last row has a tool that would say yes, so its no must come
        // from the scheme's characters.
        QTest::addColumn<QString>("script"); // the fake xdg-mime; empty: none on PATH
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<bool>("expected");
        QTest::newRow("handler registered") << "echo thunderbird.desktop"
                                            << "mailto" << true;
        QTest::newRow("nothing registered") << "exit 0"
                                            << "mailto" << false;
        QTest::newRow("query fails") << "echo oops; exit 4"
                                     << "mailto" << false;
        QTest::newRow("no xdg-mime") << QString() << "mailto" << false;
        QTest::newRow("scheme with shell characters") << "echo thunderbird.desktop"
                                                      << "mailto;true" << false;
    }

    void desktopHandlerQuery()
    {
        QFETCH(QString, script);
        QFETCH(QString, scheme);
        QFETCH(bool, expected);
        QTemporaryDir bin;
        const QString argsFile = bin.filePath(QStringLiteral("args"));
        if (!script.isEmpty()) {
            QFile tool(bin.filePath(QStringLiteral("xdg-mime")));
            QVERIFY(tool.open(QIODevice::WriteOnly));
            // The script first writes its arguments to a file, for the check at the end, and then
            // runs the row's own commands.
            tool.write(QStringLiteral("#!/bin/sh\necho \"$@\" > '%1'\n%2\n").arg(argsFile, script).toUtf8());
            tool.close();
            tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        const QByteArray path = qgetenv("PATH");
        // PATH holds the temporary folder alone, so an xdg-mime installed on the machine can't
        // answer. The script still runs, because it names its shell by full path.
        qputenv("PATH", bin.path().toLocal8Bit());

        XdgSchemeHandlers handlers;
        QObject context;
        std::optional<bool> answer;
        handlers.queryHandler(scheme, &context, [&answer](bool has) { answer = has; });
        // The callback must not be called from within queryHandler(); the answer comes through the
        // event loop.
        QVERIFY(!answer.has_value());
        QTRY_VERIFY(answer.has_value());
        qputenv("PATH", path);
        QCOMPARE(*answer, expected);
        // Arguments are compared only where a yes was expected, since in other rows the tool may
        // not have run and there may be no file. For mailto the line is "query default
        // x-scheme-handler/mailto".
        if (expected) {
            QFile args(argsFile);
            QVERIFY(args.open(QIODevice::ReadOnly));
            QCOMPARE(args.readAll().trimmed(),
                     QByteArray("query default x-scheme-handler/") + scheme.toLatin1());
        }
    }
};

QTEST_MAIN(TestSupport)
#include "tst_support.moc"
