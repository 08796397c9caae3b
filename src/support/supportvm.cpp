#include "support/supportvm.h"

#include "app/schemehandlers.h"

#include <QVariantMap>

namespace {
struct Row
{
    const char *title;
    const char *image;
    const char *subjectSuffix;
};

const Row rowTable[] = {
    {QT_TRANSLATE_NOOP("SupportVM", "Ask a Question"), "questionmark.bubble", " Question"},
    {QT_TRANSLATE_NOOP("SupportVM", "Report a Bug"), "ladybug", " Bug Report"},
    {QT_TRANSLATE_NOOP("SupportVM", "Request a Feature"), "lightbulb", " Feature Request"},
};
} // namespace

SupportVM::SupportVM(QObject *parent)
    : QObject(parent)
{
}

SupportVM::SupportVM(SchemeHandlers *handlers, QObject *parent)
    : QObject(parent)
    , m_handlers(handlers)
{
    refreshMailAvailability();
}

void SupportVM::useServices(const Services *services)
{
    m_handlers = services ? services->get<SchemeHandlers>() : nullptr;
    refreshMailAvailability();
}

QVariantList SupportVM::rows() const
{
    QVariantList list;
    for (const Row &row : rowTable) {
        list.append(QVariantMap{{QStringLiteral("title"), tr(row.title)},
                                {QStringLiteral("image"), QString::fromLatin1(row.image)},
                                {QStringLiteral("subject"), m_appName + QLatin1String(row.subjectSuffix)}});
    }
    return list;
}

void SupportVM::setMailViewPresented(bool presented)
{
    if (m_mailViewPresented == presented)
        return;
    m_mailViewPresented = presented;
    Q_EMIT mailViewPresentedChanged();
}

void SupportVM::selectRow(int index)
{
    if (!m_canSendMail || index < 0 || index >= int(std::size(rowTable)))
        return;
    const QString subject = m_appName + QLatin1String(rowTable[index].subjectSuffix);
    if (subject != m_mailSubject) {
        m_mailSubject = subject;
        Q_EMIT mailSubjectChanged();
    }
    setMailViewPresented(true);
}

void SupportVM::refreshMailAvailability()
{
    if (!m_handlers)
        return;
    m_handlers->queryHandler(QStringLiteral("mailto"), this, [this](bool hasHandler) {
        if (m_canSendMail == hasHandler)
            return;
        m_canSendMail = hasHandler;
        Q_EMIT canSendMailChanged();
    });
}
