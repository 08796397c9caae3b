/*
 * Makes a throwaway OpenGL context on an offscreen surface, reads the driver's renderer string and
 * matches it against known names. On a match Qt Quick is switched to its software renderer; every
 * early return leaves Qt's own choice in place.
 */
#include "app/renderer.h"

#include "app/log.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>

namespace Renderer {

bool isSoftwareRasteriser(QByteArrayView glRenderer)
{
    // Lower-cased first, so "Software Rasterizer" matches the lower-case pattern below.
    const QByteArray name = glRenderer.toByteArray().toLower();
    return name.contains("llvmpipe") || name.contains("softpipe") || name.contains("swrast") ||
           name.contains("software rasterizer");
}

void chooseForThisMachine()
{
    // A variable that is set but empty counts as not set.
    if (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") || !qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND"))
        return;
    // Offscreen and the like draw with the software renderer anyway.
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("xcb") && platform != QLatin1String("wayland"))
        return;
    QOpenGLContext context;
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!context.create() || !context.makeCurrent(&surface))
        return;
    // glGetString() needs the current context and may return null, which becomes an empty name and
    // matches nothing; the text is copied before doneCurrent().
    const auto *name = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
    const QByteArray glRenderer(name ? name : "");
    context.doneCurrent();
    if (!isSoftwareRasteriser(glRenderer))
        return;
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    qCInfo(lcApp).noquote() << "OpenGL draws with a software rasteriser (" + QString::fromLatin1(glRenderer) +
                                   "): the windows use Qt Quick's software renderer";
}

} // namespace Renderer
