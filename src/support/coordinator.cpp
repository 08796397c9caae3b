/*
 * Builds a mailto: URL from the app name, the subject and the mailbox in the preferences, opens it
 * and reports the outcome. The Services constructor and useServices both end in check(), which
 * stops the app when there are no preferences, so compose() dereferences them without a test of
 * its own.
 */
#include "support/coordinator.h"

#include "app/preferences.h"
#include "app/services.h"
#include "support/supportmail.h"

#include <QDesktopServices>

Coordinator::Coordinator(QObject *parent)
    : QObject(parent)
{
}

Coordinator::Coordinator(const Services &services, QObject *parent)
    : QObject(parent)
    , m_uses(&services)
{
    check();
}

Coordinator::Uses::Uses(const Services *services)
    : preferences(Services::lookup<Preferences>(services))
{
}

void Coordinator::useServices(const Services *services)
{
    m_uses = Uses(services);
    check();
}

void Coordinator::check() const
{
    // A wiring fault of the app, not a state the sheet could show.
    if (!m_uses.preferences)
        qFatal("The mail coordinator was made without preferences.");
}

void Coordinator::setAppName(const QString &name)
{
    if (m_appName == name)
        return;
    m_appName = name;
    Q_EMIT appNameChanged();
}

void Coordinator::setSubject(const QString &subject)
{
    if (m_subject == subject)
        return;
    m_subject = subject;
    Q_EMIT subjectChanged();
}

void Coordinator::compose()
{
    const QUrl mail = SupportMail::mailtoUrl(SupportMail::supportAddress(*m_uses.preferences), m_subject,
                                             SupportMail::body(m_appName));
    const Result result = QDesktopServices::openUrl(mail) ? HandedOver : Failed;
    // Queued so that `finished` is emitted after compose() has returned, and not at all if the
    // coordinator is destroyed first.
    QMetaObject::invokeMethod(
        this, [this, result] { Q_EMIT finished(result); }, Qt::QueuedConnection);
}
