/*
 * Turns a fixed table of request kinds into the rows of a support screen, and a chosen row into a
 * mail subject plus a flag that presents the mail view. The second constructor and useServices
 * both read the mailbox address and then ask whether mailto: has a handler. The answer arrives in
 * a callback that sets canSendMail, and until that is true selectRow does nothing.
 */
#include "support/supportvm.h"

#include "app/preferences.h"
#include "app/schemehandlers.h"
#include "support/supportmail.h"

#include <QVariantMap>

namespace {
struct Row
{
    const char *title;
    const char *image;
    const char *subjectSuffix;
};

// Titles are only marked here and translated in rows(). The suffixes stay untranslated and start
// with a space because they are appended directly: "Tomely" and " Bug Report" give "Tomely Bug
// Report".
const Row rowTable[] = {
    {QT_TRANSLATE_NOOP("SupportVM", "Ask a Question"), "questionmark.bubble", " Question"},
    {QT_TRANSLATE_NOOP("SupportVM", "Report a Bug"), "ladybug", " Bug Report"},
    {QT_TRANSLATE_NOOP("SupportVM", "Request a Feature"), "lightbulb", " Feature Request"},
};
} // namespace

SupportVM::SupportVM(QObject *parent)
    : QObject(parent)
    , m_supportAddress(QString::fromLatin1(SupportMail::DefaultAddress))
{
}

SupportVM::SupportVM(SchemeHandlers *handlers, const Preferences *preferences, QObject *parent)
    : QObject(parent)
    , m_handlers(handlers)
    , m_supportAddress(QString::fromLatin1(SupportMail::DefaultAddress))
{
    readAddress(preferences);
    refreshMailAvailability();
}

void SupportVM::useServices(const Services *services)
{
    m_handlers = services ? services->get<SchemeHandlers>() : nullptr;
    readAddress(services ? services->get<Preferences>() : nullptr);
    refreshMailAvailability();
}

void SupportVM::readAddress(const Preferences *preferences)
{
    // Without preferences the default address from the constructor stays.
    if (!preferences)
        return;
    const QString address = SupportMail::supportAddress(*preferences);
    if (address == m_supportAddress)
        return;
    m_supportAddress = address;
    Q_EMIT supportAddressChanged();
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
    // Emits nothing while the flag is still true, so the view has to set it back to false on
    // closing before a later tap can present it again.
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
