#pragma once

#include "store/storeerror.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class ObjectContext;
class QJSEngine;
class QQmlEngine;

// Tells the person when a change to the library could not be saved: an alert
// that says what is unsaved and why, with "Try Again". The change stays in
// memory; Try Again, the next save of any change and quitting write it again.
// Before quitting with changes that still cannot be saved, the window asks.
class SaveAlert : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(bool alertPresented READ alertPresented WRITE setAlertPresented NOTIFY changed)
    Q_PROPERTY(bool hasUnsavedChanges READ hasUnsavedChanges NOTIFY changed)
    Q_PROPERTY(QString alertTitle READ alertTitle NOTIFY changed)
    Q_PROPERTY(QString alertMessage READ alertMessage NOTIFY changed)
    Q_PROPERTY(QString quitTitle READ quitTitle CONSTANT)
    Q_PROPERTY(QString quitMessage READ quitMessage NOTIFY changed)

public:
    explicit SaveAlert(ObjectContext *context, QObject *parent = nullptr);

    // The app's one (see Services).
    static SaveAlert *create(QQmlEngine *engine, QJSEngine *);

    bool alertPresented() const { return m_alertPresented; }
    void setAlertPresented(bool presented);
    // A save failed and what it did not write is still only in memory.
    bool hasUnsavedChanges() const;
    QString alertTitle() const;
    // What is unsaved and why, and that it is kept.
    QString alertMessage() const;
    QString quitTitle() const;
    QString quitMessage() const;

    // Saves what is unsaved; on failure the alert shows again.
    Q_INVOKABLE void tryAgain();
    // Before the app quits: saves what is unsaved, and is true when nothing
    // is left unsaved (the window then closes; otherwise it asks).
    Q_INVOKABLE bool saveBeforeQuitting();

Q_SIGNALS:
    void changed();

private:
    void onSaveErrorChanged();
    // "The book “Dune” couldn’t be added to the library." and the like.
    QString whatIsUnsaved() const;
    QString why() const;

    QPointer<ObjectContext> m_context;
    bool m_alertPresented = false;
};
