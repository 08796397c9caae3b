// The detail screen's model of the reader's copy: attaching from a file
// URL (progress, the refusal's reason), the switch and the chapter picker,
// the marks of the shown answer and the passage sheet.
#include "app/services.h"
#include "copy/owncopies.h"
#include "copy/owncopyvm.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// Runs one story in which each step builds on the one before: a refused file, an accepted one, the
// marks on the answer, the reading position and finally detaching. Work begun by attach() ends
// from the event loop, so its results are awaited. A second model over the same services then
// shows which state belongs to the book and not to one screen.
class TestOwnCopyVM : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void attachMarkAndShow()
    {
        // Locals die in reverse order, so the models go before the services, the services before
        // the copies, and the folder last.
        QTemporaryDir dir;
        OwnCopies copies(OwnCopies::indexPathIn(dir.path()), OwnCopies::copiesAreaIn(dir.path()));
        Services services;
        services.provide(&copies);
        OwnCopyVM vm(services);
        vm.setBookID(QStringLiteral("B1"));
        QVERIFY(!vm.isAttached());

        const auto write = [&](const QString &name, const QByteArray &data) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(data);
        };
        // A lone 0xE9 byte is é in Latin-1 but an unfinished sequence in UTF-8, so this attach
        // must fail with a reason that names the encoding.
        write(QStringLiteral("bad.txt"), "caf\xE9");
        QSignalSpy attaching(&vm, &OwnCopyVM::attachingChanged);
        vm.attach(QUrl::fromLocalFile(dir.filePath(QStringLiteral("bad.txt"))));
        QVERIFY(vm.isAttaching());
        QTRY_VERIFY_WITH_TIMEOUT(!vm.isAttaching(), 60000);
        QVERIFY2(vm.failure().contains(QStringLiteral("UTF-8")), qPrintable(vm.failure()));
        QVERIFY(!vm.isAttached());

        write(QStringLiteral("book.txt"), "Chapter 1\n\nThe first words of the first chapter are here.\n\n"
                                          "Its second paragraph follows them.\n\n"
                                          "Chapter 2\n\nA second chapter opens with these words.\n");
        // One block quote taken from chapter 1 and one curly-quoted sentence found in neither
        // chapter give the 1 of 2 below. The answer is set before the attach, so its marks have to
        // appear once the copy arrives.
        vm.setAnswer(QStringLiteral("> The first words of the first chapter\n\n"
                                    "“Words that nobody ever wrote down anywhere”"));
        vm.attach(QUrl::fromLocalFile(dir.filePath(QStringLiteral("book.txt"))));
        QTRY_VERIFY_WITH_TIMEOUT(vm.isAttached(), 60000);
        // Waited for separately, as the copy may count as attached before the attaching state
        // ends.
        QTRY_VERIFY(!vm.isAttaching());
        QCOMPARE(vm.failure(), QString());
        QCOMPARE(vm.progress(), 1.0);
        QCOMPARE(vm.chapterTitles(), (QStringList{QStringLiteral("Chapter 1"), QStringLiteral("Chapter 2")}));
        // The End comes first, so choice 1 is Chapter 1, in line with setReadUpTo(1) and its chip
        // below.
        QCOMPARE(vm.chapterChoices(), (QStringList{QStringLiteral("The End"), QStringLiteral("Chapter 1"),
                                                   QStringLiteral("Chapter 2")}));

        QCOMPARE(vm.summary(), QStringLiteral("1 of 2 quotations found in your copy"));
        const QVariantMap found = vm.quotations().at(0).toMap();
        QCOMPARE(found.value(QStringLiteral("mark")).toString(), QStringLiteral("In your copy · Chapter 1"));
        QCOMPARE(vm.quotations().at(1).toMap().value(QStringLiteral("mark")).toString(),
                 QStringLiteral("Not found in your copy"));
        // The sheet: the passage and the text around it, in its own chapter only.
        const QVariantList sheet = vm.passage(found.value(QStringLiteral("position")).toInt());
        // The two paragraphs of chapter 1, without its heading or anything from chapter 2.
        QCOMPARE(sheet.size(), 2);
        QVERIFY(sheet.at(0).toMap().value(QStringLiteral("current")).toBool());
        QCOMPARE(sheet.at(1).toMap().value(QStringLiteral("text")).toString(),
                 QStringLiteral("Its second paragraph follows them."));

        QVERIFY(!vm.grounding());
        vm.setGrounding(true);
        vm.setReadUpTo(1);
        QVERIFY(vm.grounding());
        QCOMPARE(vm.readUpToChip(), QStringLiteral("Read up to Chapter 1"));
        // Another screen of the same book sees the same.
        OwnCopyVM other(services);
        other.setBookID(QStringLiteral("B1"));
        QVERIFY(other.grounding());
        QCOMPARE(other.readUpTo(), 1);

        vm.detach();
        QVERIFY(!vm.isAttached());
        QVERIFY(!other.isAttached());
        QVERIFY(vm.quotations().isEmpty());
        QCOMPARE(vm.summary(), QString());
    }
};

QTEST_GUILESS_MAIN(TestOwnCopyVM)
#include "tst_owncopyvm.moc"
