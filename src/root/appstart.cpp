#include "root/appstart.h"

#include "app/theme.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QIcon>
#include <QQuickStyle>

namespace AppStart {

void setIdentity()
{
    QCoreApplication::setApplicationName(QStringLiteral("Tomely"));
    QCoreApplication::setOrganizationName(QStringLiteral("Tomely"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TOMELY_VERSION));
}

void setLook()
{
    // The app icon picture is also the window's icon; the desktop entry of the
    // same name carries it to launchers and task bars.
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/qt/qml/Tomely/assets/AppIconPreview.svg")));
    QGuiApplication::setDesktopFileName(QStringLiteral("app.tomely.Tomely"));
    if (qEnvironmentVariableIsEmpty("QT_QUICK_CONTROLS_STYLE"))
        QQuickStyle::setStyle(QStringLiteral("Basic"));
    QGuiApplication::setFont(Theme::defaultFont());
}

void WindowOptions::addTo(QCommandLineParser &parser) const
{
    parser.addOptions({appearance, dataDir, windowSize});
}

void WindowOptions::applyEnvironment(const QCommandLineParser &parser) const
{
    // Both are read once, when the services start.
    if (parser.isSet(dataDir))
        qputenv("TOMELY_DATA_DIR", parser.value(dataDir).toLocal8Bit());
    if (parser.isSet(appearance))
        qputenv("TOMELY_APPEARANCE", parser.value(appearance).toLocal8Bit());
}

QSize WindowOptions::size(const QCommandLineParser &parser) const
{
    const QStringList wh = parser.value(windowSize).split(QLatin1Char('x'));
    if (wh.size() != 2 || wh[0].toInt() <= 0 || wh[1].toInt() <= 0)
        return QSize();
    return QSize(wh[0].toInt(), wh[1].toInt());
}

} // namespace AppStart
