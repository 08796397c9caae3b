/*
 * Checks what Sharing hands to the system for mails, copies and links. Each test builds a Sharing
 * on a RecordingShareService, which keeps the opened addresses and copied texts in lists for
 * comparison. Refused input must give both a false result and an empty list.
 */
#include "app/sharing.h"
#include "fakes/fakeschemehandlers.h"
#include "fakes/recordingshare.h"

#include <QSignalSpy>

#include <QTest>

class TestSharing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void email_data();
    void email();
    void tooLongForMail();
    void openLink_data();
    void openLink();
};

void TestSharing::email_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("url");
    // The text holds all three kinds of line break. Each becomes one %0D%0A, so the existing CRLF
    // must not be doubled.
    QTest::newRow("line breaks as CRLF")
        << "Title\nBold text.\r\nEnd\rx"
        << QByteArray("mailto:?body=Title%0D%0ABold%20text.%0D%0AEnd%0D%0Ax");
    // The percent sign is encoded itself: "%25" in the text becomes "%2525", which decodes back to
    // "%25" and not to a bare "%". The é is two bytes in UTF-8, hence %C3%A9.
    QTest::newRow("reserved characters and UTF-8")
        << "a&b=c?d#e %25 café" << QByteArray("mailto:?body=a%26b%3Dc%3Fd%23e%20%2525%20caf%C3%A9");
    QTest::newRow("a link") << "https://books.example/id1?mt=11"
                            << QByteArray("mailto:?body=https%3A%2F%2Fbooks.example%2Fid1%3Fmt%3D11");
}

void TestSharing::email()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, url);
    RecordingShareService share;
    FakeSchemeHandlers schemes;
    Sharing sharing(&share, &schemes);
    QVERIFY(Sharing::canEmail(text));
    QVERIFY(sharing.email(text));
    QCOMPARE(share.opened.size(), 1);
    // toEncoded gives the exact bytes of the address, whereas a readable form could decode some of
    // the escapes and hide a difference.
    QCOMPARE(share.opened.constFirst().toEncoded(), url);
    // The mail program reads back the text as it was, with CRLF line ends.
    const QString body = QUrl::fromPercentEncoding(url.mid(url.indexOf('=') + 1));
    // Both sides are brought to plain \n before they are compared. CRLF is replaced before the
    // lone \r, or one break would turn into two. The QString copies are needed because replace
    // changes its string in place.
    QCOMPARE(QString(body).replace(QLatin1String("\r\n"), QLatin1String("\n")),
             QString(text)
                 .replace(QLatin1String("\r\n"), QLatin1String("\n"))
                 .replace(QLatin1Char('\r'), QLatin1Char('\n')));
}

void TestSharing::tooLongForMail()
{
    RecordingShareService share;
    FakeSchemeHandlers schemes;
    Sharing sharing(&share, &schemes);
    QSignalSpy copied(&sharing, &Sharing::copied);
    // Each of these characters takes six bytes once encoded.
    const QString longText(30'000, QChar(0x00E9));
    // The body would take 30'000 × 6 = 180'000 bytes.
    QVERIFY(!Sharing::canEmail(longText));
    QVERIFY(!sharing.email(longText));
    QVERIFY(share.opened.isEmpty());
    sharing.copy(longText);
    // The copy has no such limit: the whole text arrives, once and uncut.
    QCOMPARE(share.copied, QStringList{longText});
    QCOMPARE(copied.size(), 1); // the screen confirms the copy
}

void TestSharing::openLink_data()
{
    // What is opened; empty when the link is refused.
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("opened");
    QTest::newRow("https") << "https://example.org/a?b=1"
                           << "https://example.org/a?b=1";
    // The scheme comes back in lower case, since QUrl normalises it.
    QTest::newRow("http") << "HTTP://example.org/"
                          << "http://example.org/";
    // A store link keeps its host, path and query, and its scheme becomes https, so a browser can
    // open it.
    QTest::newRow("book store app") << "itms-books://books.apple.com/us/book/dune/id1?mt=11"
                                    << "https://books.apple.com/us/book/dune/id1?mt=11";
    QTest::newRow("app store app") << "ITMS-APPS://apps.apple.com/app/id7?action=write-review"
                                   << "https://apps.apple.com/app/id7?action=write-review";
    // Without "//" the "id1" is a path and the host is empty, so there is no web address to build.
    QTest::newRow("store app, no host") << "itms-books:id1"
                                        << "";
    QTest::newRow("no host") << "https:///path"
                             << "";
    QTest::newRow("file") << "file:///etc/passwd"
                          << "";
    QTest::newRow("script") << "javascript:alert(1)"
                            << "";
    QTest::newRow("data") << "data:text/html,<script>alert(1)</script>"
                          << "";
    // A host alone is not enough: the scheme must be http, https or one of the store schemes.
    QTest::newRow("other app") << "ftp://example.org/a"
                               << "";
    QTest::newRow("relative") << "/privacy"
                              << "";
}

void TestSharing::openLink()
{
    QFETCH(QString, address);
    QFETCH(QString, opened);
    RecordingShareService share;
    FakeSchemeHandlers schemes;
    Sharing sharing(&share, &schemes);
    QCOMPARE(sharing.openLink(address), !opened.isEmpty());
    QCOMPARE(share.opened, opened.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(opened)});
    // webForm must reach the same decision as openLink, with an empty address standing for a
    // refusal.
    QCOMPARE(Sharing::webForm(address), opened.isEmpty() ? QUrl() : QUrl(opened));
}

QTEST_MAIN(TestSharing)
#include "tst_sharing.moc"
