/*
 * Checks that Renderer::isSoftwareRasteriser tells software renderers from graphics hardware by
 * the OpenGL renderer string, one table row per string.
 */
#include "app/renderer.h"

#include <QTest>

class TestRenderer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void softwareRasterisers_data()
    {
        QTest::addColumn<QByteArray>("glRenderer");
        QTest::addColumn<bool>("software");
        QTest::newRow("llvmpipe") << QByteArray("llvmpipe (LLVM 15.0.6, 256 bits)") << true;
        QTest::newRow("softpipe") << QByteArray("softpipe") << true;
        QTest::newRow("swrast") << QByteArray("Software Rasterizer") << true;
        QTest::newRow("swrast by name") << QByteArray("swrast") << true;
        QTest::newRow("intel") << QByteArray("Mesa Intel(R) UHD Graphics 620 (KBL GT2)") << false;
        // Hardware drivers may name LLVM too, so finding "LLVM" in the string is not enough to
        // call it software.
        QTest::newRow("amd") << QByteArray(
                                    "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)")
                             << false;
        // An empty string gives no sign of software rendering and counts as hardware.
        QTest::newRow("empty") << QByteArray() << false;
    }
    void softwareRasterisers()
    {
        QFETCH(QByteArray, glRenderer);
        QFETCH(bool, software);
        QCOMPARE(Renderer::isSoftwareRasteriser(glRenderer), software);
    }
};

QTEST_GUILESS_MAIN(TestRenderer)
#include "tst_renderer.moc"
