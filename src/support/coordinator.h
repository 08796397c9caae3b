#pragma once

#include "app/services.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

class Preferences;

// Prepares the support mail of a mail view and hands it to the user's mail
// program, then reports the outcome so that the view can be dismissed. The
// mail program takes it from there: sending, editing or discarding is the
// user's business there, and nothing about it comes back.
class Coordinator : public QObject, public ServicesClient
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    Q_PROPERTY(QString appName READ appName WRITE setAppName NOTIFY appNameChanged)
    Q_PROPERTY(QString subject READ subject WRITE setSubject NOTIFY subjectChanged)

public:
    enum Result { HandedOver, Failed };
    Q_ENUM(Result)

    // Made by QML: the preferences come from the engine's services (see
    // classBegin).
    explicit Coordinator(QObject *parent = nullptr);
    explicit Coordinator(const Services &services, QObject *parent = nullptr);

    QString appName() const { return m_appName; }
    void setAppName(const QString &name);
    QString subject() const { return m_subject; }
    void setSubject(const QString &subject);

    // Builds the mail (support mailbox, subject, body with the device
    // details) and opens it; `finished` follows from the event loop.
    Q_INVOKABLE void compose();

Q_SIGNALS:
    void appNameChanged();
    void subjectChanged();
    void finished(Coordinator::Result result);

private:
    // The services this coordinator works with, looked up once.
    struct Uses
    {
        Uses() = default;
        explicit Uses(const Services *services);
        const Preferences *preferences = nullptr;
    };
    void useServices(const Services *services) override;
    void check() const;
    Uses m_uses;
    QString m_appName;
    QString m_subject;
};
