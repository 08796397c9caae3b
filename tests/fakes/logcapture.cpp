#include "fakes/logcapture.h"

#include "app/log.h"

#include <QMutex>
#include <algorithm>

namespace {
QMutex captureMutex;
LogCapture *current = nullptr;
// Where messages go that no capture takes.
QtMessageHandler passOn = nullptr;
} // namespace

LogCapture::LogCapture()
{
    QMutexLocker lock(&captureMutex);
    m_outer = current;
    current = this;
    if (!m_outer) {
        const QtMessageHandler previous = qInstallMessageHandler(&LogCapture::handle);
        if (previous != &LogCapture::handle)
            passOn = previous;
    }
}

LogCapture::~LogCapture()
{
    QMutexLocker lock(&captureMutex);
    current = m_outer;
    if (m_outer)
        return;
    // Only our own handler is taken away: a test framework that installed
    // its handler meanwhile restores ours when it is done, which then passes
    // everything on.
    const QtMessageHandler installed = qInstallMessageHandler(passOn);
    if (installed != &LogCapture::handle)
        qInstallMessageHandler(installed);
}

void LogCapture::handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QString text = tomely::redactSecrets(message);
    QMutexLocker lock(&captureMutex);
    if (current && tomely::isAppCategory(context.category)) {
        current->lines.append(text);
        return;
    }
    const QtMessageHandler next = passOn;
    lock.unlock();
    if (next)
        next(type, context, text);
}

bool LogCapture::anyStartsWith(const QString &prefix) const
{
    return std::any_of(lines.begin(), lines.end(),
                       [&prefix](const QString &l) { return l.startsWith(prefix); });
}
