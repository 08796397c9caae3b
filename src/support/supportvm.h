#pragma once

#include "app/services.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// The support screen's state: three kinds of request, each preparing a mail
// to the makers. The rows work only where a mail program is registered;
// without one the screen says so and offers the address to copy.
class Preferences;
class SchemeHandlers;

class SupportVM : public QObject, public ServicesClient
{
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)

    Q_PROPERTY(QString appName READ appName CONSTANT)
    Q_PROPERTY(QVariantList rows READ rows CONSTANT)
    Q_PROPERTY(bool mailViewPresented READ mailViewPresented WRITE setMailViewPresented NOTIFY
                   mailViewPresentedChanged)
    Q_PROPERTY(QString mailSubject READ mailSubject NOTIFY mailSubjectChanged)
    Q_PROPERTY(bool canSendMail READ canSendMail NOTIFY canSendMailChanged)
    // The support mailbox, shown where no mail program can take the mail.
    Q_PROPERTY(QString supportAddress READ supportAddress NOTIFY supportAddressChanged)

public:
    // Made by QML: asks the engine's scheme handlers.
    explicit SupportVM(QObject *parent = nullptr);
    explicit SupportVM(SchemeHandlers *handlers, const Preferences *preferences = nullptr,
                       QObject *parent = nullptr);

    QString appName() const { return m_appName; }
    // Each row: title, image (symbol name) and subject.
    QVariantList rows() const;
    bool mailViewPresented() const { return m_mailViewPresented; }
    void setMailViewPresented(bool presented);
    QString mailSubject() const { return m_mailSubject; }
    // False until the system has answered that a mail program exists.
    bool canSendMail() const { return m_canSendMail; }
    QString supportAddress() const { return m_supportAddress; }

    // A tap on a row: prepares the subject, then presents the mail. Ignored
    // while no mail program is registered.
    Q_INVOKABLE void selectRow(int index);
    // Asks the system again whether a mail program is registered.
    Q_INVOKABLE void refreshMailAvailability();

Q_SIGNALS:
    void mailViewPresentedChanged();
    void mailSubjectChanged();
    void canSendMailChanged();
    void supportAddressChanged();

private:
    void useServices(const Services *services) override;

    void readAddress(const Preferences *preferences);

    SchemeHandlers *m_handlers = nullptr;
    QString m_supportAddress;
    const QString m_appName = QStringLiteral("Tomely");
    bool m_mailViewPresented = false;
    QString m_mailSubject;
    bool m_canSendMail = false;
};
