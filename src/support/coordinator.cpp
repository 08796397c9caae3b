#include "support/coordinator.h"

#include "support/supportmail.h"

#include <QDesktopServices>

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
    const QUrl mail =
        SupportMail::mailtoUrl(SupportMail::supportAddress(), m_subject, SupportMail::body(m_appName));
    const Result result = QDesktopServices::openUrl(mail) ? HandedOver : Failed;
    QMetaObject::invokeMethod(
        this, [this, result] { Q_EMIT finished(result); }, Qt::QueuedConnection);
}
