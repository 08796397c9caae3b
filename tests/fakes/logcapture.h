#pragma once

#include <QStringList>
#include <QtGlobal>

// Collects the app's log lines while it lives, as the app's message handler
// would print them (secrets redacted); messages of other categories go on to
// the handler installed before. An inner capture takes the lines while it
// lives.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines;
    bool contains(const QString &line) const { return lines.contains(line); }
    bool anyStartsWith(const QString &prefix) const;

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message);
    LogCapture *m_outer = nullptr;
};
