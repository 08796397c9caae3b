/*
 * Checks how PlatformInfo turns raw system strings into version numbers, a system description and
 * a device model. The first two tests are driven by tables: Qt Test fills the table from the _data
 * method, then runs the test of the same name once per row. The last test changes an environment
 * variable of the process, so it clears it before and after.
 */
#include "app/platforminfo.h"

#include <QTest>

class TestPlatformInfo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void versionStrings_data();
    void versionStrings();
    void osDescription_data();
    void osDescription();
    void deviceModelIdentifier();
};

void TestPlatformInfo::versionStrings_data()
{
    QTest::addColumn<QString>("release");
    QTest::addColumn<QString>("expected");
    QTest::addRow("kernel release") << "6.1.0-18-amd64"
                                    << "6.1.0";
    // Parts that are missing are filled with zeros, so 17.4 becomes 17.4.0.
    QTest::addRow("patch missing") << "17.4"
                                   << "17.4.0";
    QTest::addRow("major only") << "12"
                                << "12.0.0";
    // Three numbers are kept: the fourth part, .1, goes together with the suffix.
    QTest::addRow("extra parts") << "5.15.153.1-microsoft"
                                 << "5.15.153";
    QTest::addRow("no number") << "unknown"
                               << "0.0.0";
}

void TestPlatformInfo::versionStrings()
{
    QFETCH(QString, release);
    QFETCH(QString, expected);
    QCOMPARE(PlatformInfo::normalizedVersion(release), expected);
    QCOMPARE(PlatformInfo::appVersionString(), QStringLiteral(TOMELY_VERSION));
}

void TestPlatformInfo::osDescription_data()
{
    QTest::addColumn<QString>("osRelease");
    QTest::addColumn<QString>("kernel");
    QTest::addColumn<QString>("expected");
    // NAME and VERSION_ID win over PRETTY_NAME when both are there, which is why "(bookworm)" is
    // absent from the result.
    QTest::addRow("debian") << "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                               "VERSION_ID=\"12\"\nID=debian\n"
                            << "6.18.44-fc-v1782"
                            << "Debian GNU/Linux 12 (kernel 6.18.44-fc-v1782)";
    QTest::addRow("unquoted, no version") << "NAME=Arch\nID=arch\n"
                                          << "6.6.1-arch1"
                                          << "Arch (kernel 6.6.1-arch1)";
    QTest::addRow("single quotes") << "NAME='Fedora Linux'\nVERSION_ID=41\n"
                                   << "6.11.4"
                                   << "Fedora Linux 41 (kernel 6.11.4)";
    // After C++ unescaping the line reads NAME="My \"Own\" OS", so the backslashes must be
    // resolved as well as the outer quotes.
    QTest::addRow("escaped quotes") << "NAME=\"My \\\"Own\\\" OS\"\nVERSION_ID='1.0'\n"
                                    << "6.1"
                                    << "My \"Own\" OS 1.0 (kernel 6.1)";
    QTest::addRow("pretty name only") << "PRETTY_NAME=\"Some OS\"\n"
                                      << "5.4.0"
                                      << "Some OS (kernel 5.4.0)";
    // A plain search for "NAME=" would stop inside PRETTY_NAME or CODENAME, which come first here.
    // The key has to match from the start of its line.
    QTest::addRow("key that only ends like NAME") << "PRETTY_NAME=\"P\"\nCODENAME=x\nNAME=N\n"
                                                  << "1.2"
                                                  << "N (kernel 1.2)";
    // Without a system name the kernel release stands alone and is shortened to its three numbers.
    QTest::addRow("no os-release") << ""
                                   << "6.1.0-18-amd64"
                                   << "6.1.0";
}

void TestPlatformInfo::osDescription()
{
    QFETCH(QString, osRelease);
    QFETCH(QString, kernel);
    QFETCH(QString, expected);
    QCOMPARE(PlatformInfo::osDescription(osRelease, kernel), expected);
}

void TestPlatformInfo::deviceModelIdentifier()
{
    qunsetenv("SIMULATOR_MODEL_IDENTIFIER");
    const QString machine = PlatformInfo::deviceModelIdentifier();
    QVERIFY(!machine.isEmpty());
    QVERIFY(!machine.contains(QChar(0)));
    // The second call must see the new value, so a result remembered from the first call would
    // fail here.
    qputenv("SIMULATOR_MODEL_IDENTIFIER", "iPhone15,2");
    QCOMPARE(PlatformInfo::deviceModelIdentifier(), QStringLiteral("iPhone15,2"));
    qunsetenv("SIMULATOR_MODEL_IDENTIFIER");
}

QTEST_GUILESS_MAIN(TestPlatformInfo)
#include "tst_platforminfo.moc"
