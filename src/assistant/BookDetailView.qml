pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tomely

// The book detail screen, pushed by the library. (Until the detail screen
// lands it shows the book's cover and title.)
Rectangle {
    id: root

    required property TMBook book

    color: Theme.groupedBackgroundColor

    NavigationBar {
        id: bar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        solid: false
        leading: AppButton {
            objectName: "backButton"
            look: AppButton.Plain
            symbol: "chevron.left"
            text: qsTr("Tomely")
            font: Theme.bodyFont
            spacing: 2
            onClicked: root.StackView.view.pop()
        }
    }
    ColumnLayout {
        anchors.top: bar.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.topMargin: Style.padding
        width: Math.min(parent.width - 2 * Style.padding, Style.readableWidth)
        spacing: 12
        CoverImage {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 175
            Layout.preferredHeight: 225
            url: root.book && root.book.coverURL ? Covers.sized(root.book.coverURL, 1200) : ""
            radius: 20
        }
        Text {
            objectName: "detailTitle"
            Layout.fillWidth: true
            text: root.book ? (root.book.title ?? qsTr("Untitled")) : ""
            font: Style.font(Theme.title3Font, Font.Bold)
            color: Theme.labelColor
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
        }
    }
}
