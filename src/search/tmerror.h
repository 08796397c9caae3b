#pragma once

#include <QString>

// The app's error value for catalogue work. Every failure carries its kind
// and the text a person reads in the error alert; `details` adds what only
// the debug log needs.
struct TMError
{
    enum class Kind {
        Message,    // an error of the app itself, carrying `message`
        Cancelled,  // the request was cancelled by the app
        TimedOut,   // no answer within the time-out
        Transport,  // the network failed (no connection, host not found, connection lost)
        HttpStatus, // the catalogue answered with an error status and no usable body
        Decoding,   // the answer is not valid catalogue data
        TooLarge,   // the answer is larger than the app will read
    };

    Kind kind = Kind::Message;
    QString message;     // Message: the carried text (for the log, not shown)
    QString description; // the text shown to the user
    QString details;     // more for the debug log
    int httpStatus = 0;  // the answer's status, when one arrived

    // An app error carrying `message`. It has no text of its own for the
    // user, who reads the generic description of an error.
    static TMError fromMessage(const QString &message);
    static TMError make(Kind kind, const QString &description, const QString &details = QString());

    static QString genericDescription();

    bool isCancellation() const { return kind == Kind::Cancelled; }
    QString localizedDescription() const { return description; }
    // One line for the debug log: the description, then whatever else helps.
    QString logText() const;
};
