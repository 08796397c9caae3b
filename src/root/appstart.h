#pragma once

#include <QCommandLineOption>
#include <QSize>

class QCommandLineParser;

// What every start of the app shares, the app itself and the screens tool:
// the process's identity and look, and the window options.
namespace AppStart {

// Name, organisation and version: needed before the first option is read.
void setIdentity();
// Icon, desktop entry, controls style and font, once the application exists.
void setLook();

// The window options a user may give: light or dark, the data folder and the
// window size.
struct WindowOptions
{
    void addTo(QCommandLineParser &parser) const;
    // Sets what the services read once when they start; call before they do.
    void applyEnvironment(const QCommandLineParser &parser) const;
    // The size asked for, if any; an invalid size otherwise.
    QSize size(const QCommandLineParser &parser) const;

    const QCommandLineOption appearance{QStringLiteral("appearance"), QStringLiteral("light or dark."),
                                        QStringLiteral("mode")};
    const QCommandLineOption dataDir{QStringLiteral("data-dir"),
                                     QStringLiteral("Keep the library and preferences in <dir>."),
                                     QStringLiteral("dir")};
    const QCommandLineOption windowSize{
        QStringLiteral("size"), QStringLiteral("Window size, for example 1280x800."), QStringLiteral("WxH")};
};

} // namespace AppStart
