#pragma once

#include <QString>

// How a request to the AI service ended when it did not complete.
struct AIServiceError
{
    enum class Kind {
        Cancelled,           // the caller cancelled
        TimedOut,            // nothing arrived within the wait limit
        Transport,           // the connection failed or broke off
        UnsuccessfulRequest, // an HTTP status outside 2xx; statusCode and body are set
        ServerError,         // the stream carried an error or a failed response
        StoppedByService,    // the service ended the answer early (a content filter), not at the length limit
        InvalidResponse,     // the stream could not be read (bad JSON, limits passed)
        Configuration,       // no usable service address
    };

    Kind kind = Kind::Transport;
    int statusCode = 0; // UnsuccessfulRequest only
    QString body;       // UnsuccessfulRequest only: the response body as text
    QString message;    // the human description of the failure
    // Transport only: nothing was ever heard from the server (no such host,
    // no connection, no network).
    bool unreachable = false;

    QString localizedDescription() const { return message; }
};
