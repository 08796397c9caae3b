import QtQuick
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
            Accessible.ignored: true
        }
        Text {
            objectName: "versionLabel"
            Layout.alignment: Qt.AlignHCenter
            text: "v" + root.version
            font: Theme.footnoteFont
            color: Theme.secondaryLabelColor
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
    ColumnLayout {
        Layout.alignment: Qt.AlignHCenter
        spacing: 2
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("Made in the 🇺🇸 by")
            font: Theme.subheadlineFont
            color: Theme.secondaryLabelColor
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("Corvane Software")
            font: Style.font(Theme.subheadlineFont, Font.Bold)
            color: Theme.labelColor
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
