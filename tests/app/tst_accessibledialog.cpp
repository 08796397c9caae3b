#include "app/services.h"
#include "fakes/testenvironment.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QTest>

Q_IMPORT_QML_PLUGIN(TomelyPlugin)

// A popup reads as what it is to a screen reader: an alert as an alert, a
// sheet as a dialog, a menu as a menu (Qt's controls alone read every popup
// as a dialog), named by its title with its message as description.
class TestAccessibleDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void popupsReadAsWhatTheyAre_data();
    void popupsReadAsWhatTheyAre();
};

void TestAccessibleDialog::popupsReadAsWhatTheyAre_data()
{
    QTest::addColumn<QString>("popup");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");

    QTest::newRow("alert") << R"(AppAlert { title: "Remove Dune?"; message: "Are you sure?"; presented: true
                                            actions: [ AlertAction { text: "Cancel" } ] })"
                           << int(QAccessible::AlertMessage) << "Remove Dune?"
                           << "Are you sure?";
    QTest::newRow("sheet")
        << R"(Popup { id: p; visible: true; contentItem: Text { text: "Sync"; Accessible.name: text }
                                         AccessibleDialog { popup: p; name: "Sync Server" } })"
        << int(QAccessible::Dialog) << "Sync Server"
        << "";
    QTest::newRow("menu")
        << R"(Popup { id: p; visible: true; contentItem: Text { text: "Share"; Accessible.name: text }
                                        AccessibleDialog { popup: p; name: "Share"; role: Accessible.PopupMenu } })"
        << int(QAccessible::PopupMenu) << "Share"
        << "";
    QTest::newRow("a popup of its own")
        << R"(Popup { visible: true; contentItem: Text { text: "Note"; Accessible.name: text } })"
        << int(QAccessible::Dialog) << ""
        << "";
}

void TestAccessibleDialog::popupsReadAsWhatTheyAre()
{
    QFETCH(QString, popup);
    QFETCH(int, role);
    QFETCH(QString, name);
    QFETCH(QString, description);
    TestEnvironment env;
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    Services::attach(&engine, &env.services);
    QQmlComponent component(&engine);
    component.setData(QStringLiteral("import QtQuick\nimport QtQuick.Controls.Basic\nimport Tomely\n"
                                     "Window { visible: true; width: 400; height: 400\n"
                                     "    property Popup child: %1 }")
                          .arg(popup)
                          .toUtf8(),
                      QUrl());
    std::unique_ptr<QObject> window(component.create());
    QVERIFY2(window, qPrintable(component.errorString()));
    auto *child = window->property("child").value<QObject *>();
    QVERIFY(child);
    QTRY_VERIFY(child->property("opened").toBool());
    // What a screen reader sees of a popup is the item around its content.
    auto *content = child->property("contentItem").value<QQuickItem *>();
    QVERIFY(content);
    QQuickItem *item = content->parentItem();
    QVERIFY(item);

    QAccessibleInterface *read = QAccessible::queryAccessibleInterface(item);
    QVERIFY(read);
    QCOMPARE(int(read->role()), role);
    QCOMPARE(read->text(QAccessible::Name), name);
    QCOMPARE(read->text(QAccessible::Description), description);
    // Its content is read inside it. (Without a screen reader Qt leaves an
    // unnamed popup's item out of the tree.)
    if (name.isEmpty())
        return;
    QVERIFY(read->childCount() > 0);
    QAccessibleInterface *first = read->child(0);
    QVERIFY(first);
    QCOMPARE(first->parent(), read);
    QCOMPARE(read->indexOfChild(first), 0);
}

QTEST_MAIN(TestAccessibleDialog)
#include "tst_accessibledialog.moc"
