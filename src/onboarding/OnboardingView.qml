pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Tomely

// The first-run pager. Shown full screen; it closes only through its own
// button on the last page (neither Escape nor a swipe dismisses it).
Item {
    id: root

    // The presenter removes the pager when this is emitted.
    signal dismissRequested()

    readonly property alias viewModel: vm

    focus: true

    OnboardingVM {
        id: vm
        onFinished: root.dismissRequested()
    }

    Component.onCompleted: vm.appear()

    Keys.onEscapePressed: event => event.accepted = true
    Keys.onLeftPressed: vm.selection = vm.selection - 1
    Keys.onRightPressed: vm.selection = vm.selection + 1
    Keys.onReturnPressed: vm.mainButtonTapped()
    Keys.onEnterPressed: vm.mainButtonTapped()

    Rectangle {
        anchors.fill: parent
        color: Theme.groupedBackgroundColor
    }

    SwipeView {
        id: pager
        objectName: "pager"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: indicator.top
        currentIndex: vm.selection
        onCurrentIndexChanged: vm.selection = currentIndex

        Repeater {
            model: vm.pages
            OnboardSingleView {
                required property var modelData
                title: modelData.title
                subtitle: modelData.subtitle
                image: modelData.image
                imageIsAsset: modelData.isAsset
            }
        }
    }

    PageIndicator {
        id: indicator
        objectName: "pageIndicator"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: button.top
        anchors.bottomMargin: 16
        count: pager.count
        currentIndex: pager.currentIndex
        palette.dark: Theme.labelColor
        background: Rectangle {
            radius: height / 2
            color: Qt.rgba(Theme.labelColor.r, Theme.labelColor.g, Theme.labelColor.b, 0.12)
        }
    }

    Button {
        id: button
        objectName: "mainButton"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        width: Math.min(parent.width - 32, 400)
        height: 70
        text: vm.buttonTitle
        focusPolicy: Qt.NoFocus
        onClicked: vm.mainButtonTapped()
        contentItem: Text {
            text: button.text
            color: "white"
            font.pixelSize: Theme.title3Font.pixelSize
            font.weight: Font.Bold
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: height / 2
            color: button.down ? Qt.darker(Theme.themeColor, 1.15) : Theme.themeColor
        }
    }
}
