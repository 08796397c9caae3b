import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tomely

// The closing lines of the settings: the app icon, the version and the maker.
ColumnLayout {
    id: root

    // The app's version string ("1.0.0").
    required property string version

    spacing: 20

    ColumnLayout {
        Layout.alignment: Qt.AlignHCenter
        spacing: 6
        Image {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 75
            Layout.preferredHeight: 75
            source: "qrc:/qt/qml/Tomely/assets/AppIconPreview.svg"
            sourceSize.width: 150
            sourceSize.height: 150
        }
        Label {
            objectName: "versionLabel"
            Layout.alignment: Qt.AlignHCenter
            text: "v" + root.version
            font.pixelSize: Theme.footnoteFont.pixelSize
            color: Theme.secondaryLabelColor
        }
    }
    ColumnLayout {
        Layout.alignment: Qt.AlignHCenter
        spacing: 2
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("Made in the 🇺🇸 by")
            font.pixelSize: Theme.subheadlineFont.pixelSize
            color: Theme.secondaryLabelColor
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("Corvane Software")
            font.pixelSize: Theme.subheadlineFont.pixelSize
            font.weight: Font.Bold
            color: Theme.labelColor
        }
    }
}
