#pragma once

#include <QByteArrayView>

// Which scene-graph backend draws the windows.
namespace Renderer {

// Whether an OpenGL renderer string (GL_RENDERER) names one of Mesa's
// software rasterisers: "llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe",
// "Software Rasterizer" (swrast).
bool isSoftwareRasteriser(QByteArrayView glRenderer);

// On a machine without a GPU driver OpenGL is a software rasteriser, which
// rasterises the whole window for every frame; Qt Quick's own software
// renderer redraws only what changed. Chooses it there (and says so in the
// log once), unless QT_QUICK_BACKEND or QSG_RHI_BACKEND chose a backend.
// Call after the application exists and before the first window.
void chooseForThisMachine();

} // namespace Renderer
