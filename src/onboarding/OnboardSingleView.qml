pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Shapes
import Tomely

// One page of the first-run pager: a picture on a soft glow, a title and a
// subtitle.
Item {
    id: root

    required property string title
    required property string subtitle
    // A symbol name, or the name of a picture asset when imageIsAsset is set.
    required property string image
    property bool imageIsAsset: false

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 32, 350)
        spacing: 10

        Item {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 200
            implicitHeight: 200

            // The glow: a disc of the theme colour, softened at its edge.
            Shape {
                id: glow
                anchors.centerIn: parent
                width: 260
                height: 260
                readonly property color tint: Theme.themeColor
                ShapePath {
                    strokeWidth: -1
                    fillGradient: RadialGradient {
                        centerX: 130; centerY: 130; centerRadius: 130
                        focalX: 130; focalY: 130
                        GradientStop { position: 0.0; color: Qt.rgba(glow.tint.r, glow.tint.g, glow.tint.b, 0.2) }
                        GradientStop { position: 0.6; color: Qt.rgba(glow.tint.r, glow.tint.g, glow.tint.b, 0.18) }
                        GradientStop { position: 1.0; color: Qt.rgba(glow.tint.r, glow.tint.g, glow.tint.b, 0.0) }
                    }
                    PathAngleArc {
                        centerX: 130; centerY: 130; radiusX: 130; radiusY: 130
                        startAngle: 0; sweepAngle: 360
                    }
                }
            }
            Rectangle {
                anchors.centerIn: parent
                width: 200
                height: 200
                radius: 100
                color: Qt.rgba(Theme.backgroundColor.r, Theme.backgroundColor.g, Theme.backgroundColor.b, 0.1)
            }
            Image {
                anchors.centerIn: parent
                width: 125
                height: 125
                visible: root.imageIsAsset
                source: root.imageIsAsset ? "qrc:/qt/qml/Tomely/assets/" + root.image + ".svg" : ""
                sourceSize.width: 250
                sourceSize.height: 250
                fillMode: Image.Stretch
                smooth: true
            }
            SymbolIcon {
                anchors.centerIn: parent
                visible: !root.imageIsAsset
                symbol: root.imageIsAsset ? "" : root.image
                color: Theme.themeColor
                size: 125
                weight: 1.5
            }
        }

        // A positioner, not a layout: wrapped lines keep their full height.
        Column {
            Layout.fillWidth: true
            spacing: 10

            Text {
                objectName: "pageTitle"
                width: parent.width
                text: root.title
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                // A word wider than the page (a long German compound in a
                // large text size) makes the title smaller, not broken.
                font: Qt.font({ family: Style.largeTitleFont.family, weight: Font.Bold,
                                pixelSize: Math.floor(Style.largeTitleFont.pixelSize * wordFit),
                                letterSpacing: Style.largeTitleFont.letterSpacing })
                readonly property real wordFit: {
                    void titleMetrics.font // measured again when the text size changes
                    let widest = 0
                    for (const word of root.title.split(/\s+/))
                        widest = Math.max(widest, titleMetrics.advanceWidth(word))
                    return widest > width - 2 && width > 0 ? (width - 2) / widest : 1
                }
                FontMetrics {
                    id: titleMetrics
                    font: Style.largeTitleFont
                }
                color: Theme.labelColor
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Text {
                width: parent.width
                text: root.subtitle
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
                font: Style.font(Theme.bodyFont, Font.Medium)
                color: Theme.secondaryLabelColor
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
}
