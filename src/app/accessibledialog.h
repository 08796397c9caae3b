#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

class QQuickItem;

// Names a popup (a sheet, an alert, a menu) for screen readers: its title as
// name and its message as description, kept up to date. A popup's own
// Accessible properties are copied to the item that screen readers see only
// once, when accessibility starts, so an alert whose title changes later, or
// a sheet whose view loads on opening, would stay unnamed. Its role is the
// one given here (Qt's own reads every popup as a dialog).
//     AccessibleDialog { popup: root; name: root.title; description: root.message }
// (the screen-reader name of a popup, not a control of its own)
class AccessibleDialog : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QObject *popup READ popup WRITE setPopup NOTIFY changed)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(QString description READ description WRITE setDescription NOTIFY changed)
    // Accessible.Dialog (a sheet), Accessible.AlertMessage (an alert, which
    // is announced when it appears) or Accessible.PopupMenu.
    Q_PROPERTY(int role READ role WRITE setRole NOTIFY changed)

public:
    explicit AccessibleDialog(QObject *parent = nullptr);

    QObject *popup() const { return m_popup; }
    void setPopup(QObject *popup);
    QString name() const { return m_name; }
    void setName(const QString &name);
    QString description() const { return m_description; }
    void setDescription(const QString &description);
    int role() const { return m_role; }
    void setRole(int role);

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void changed();

private:
    void apply();
    QQuickItem *target() const;

    QPointer<QObject> m_popup;
    QString m_name;
    QString m_description;
    int m_role = 0x12; // QAccessible::Dialog
};
