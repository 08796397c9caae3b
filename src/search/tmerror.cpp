/*
 * Builds error values in two ways, one carrying an app message under the generic description and
 * one taking the caller's own description, and flattens either into a single log line.
 */
#include "search/tmerror.h"

#include <QCoreApplication>

TMError TMError::fromMessage(const QString &message)
{
    TMError error;
    error.kind = Kind::Message;
    error.message = message;
    error.description = genericDescription();
    return error;
}

TMError TMError::make(Kind kind, const QString &description, const QString &details)
{
    TMError error;
    error.kind = kind;
    error.description = description;
    error.details = details;
    return error;
}

QString TMError::genericDescription()
{
    return QCoreApplication::translate("TMError", "The operation couldn’t be completed.");
}

QString TMError::logText() const
{
    QString line = description;
    if (!message.isEmpty())
        line += QStringLiteral(" (") + message + QLatin1Char(')');
    // The status is 0 until an answer sets it, so 404 adds " [HTTP 404]" and 0 adds nothing.
    if (httpStatus > 0)
        line += QStringLiteral(" [HTTP %1]").arg(httpStatus);
    if (!details.isEmpty())
        line += QStringLiteral(": ") + details;
    return line;
}
