#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// A sample answer of the AI service for the demo mode (`tomely-screens
// --seed-demo`), as the event stream the service sends, cut into pieces.
namespace DemoAnswer {

inline constexpr const char *Host = "proxy.invalid";

// How the sample stream goes.
enum class Mode {
    Complete,    // the whole answer, then the end
    Partial,     // the first part of the answer, then silence
    Silent,      // nothing at all, the request stays open
    RateLimited, // a 429 answer
    LengthLimit, // the whole answer, ended at the output limit
    GatewayPage, // a 502 whose body is a long HTML page
};

// The Markdown text of the sample answer.
QString text();

struct Stream
{
    int status = 200;
    QByteArray contentType;
    QList<QByteArray> chunks;
    bool stall = false;
};
Stream stream(Mode mode);

} // namespace DemoAnswer
