pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Tomely

// The first-run pager. Shown full screen; it closes only through its own
// button on the last page (neither Escape nor a swipe dismisses it).
// Keyboard: the arrow keys turn pages, Return presses the button.
Rectangle {
    id: root

    // The presenter removes the pager when this is emitted.
    signal dismissRequested()

    readonly property alias viewModel: vm
    // The sheet is named by the page shown.
    readonly property string title: vm.selection >= 0 && vm.selection < vm.pages.length ? vm.pages[vm.selection].title : ""

    color: Theme.groupedBackgroundColor
    focus: true

    OnboardingVM {
        id: vm
        onFinished: root.dismissRequested()
    }

    Component.onCompleted: {
        vm.appear()
        forceActiveFocus()
    }

    Keys.onEscapePressed: event => event.accepted = true
    // The button is the one control: Tab and Shift+Tab reach it (the pager
    // would keep them otherwise).
    Keys.onTabPressed: button.forceActiveFocus(Qt.TabFocusReason)
    Keys.onBacktabPressed: button.forceActiveFocus(Qt.BacktabFocusReason)
    Keys.onLeftPressed: vm.selection = vm.selection - 1
    Keys.onRightPressed: vm.selection = vm.selection + 1
    Keys.onReturnPressed: vm.mainButtonTapped()
    Keys.onEnterPressed: vm.mainButtonTapped()

    SwipeView {
        id: pager
        objectName: "pager"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: indicator.top
        currentIndex: vm.selection
        onCurrentIndexChanged: vm.selection = currentIndex
        focusPolicy: Qt.NoFocus
        Accessible.name: root.title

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
        anchors.bottomMargin: Style.padding
        count: pager.count
        currentIndex: pager.currentIndex
        palette.dark: Theme.labelColor
        background: Rectangle {
            radius: height / 2
            color: Style.fillColor
        }
    }

    CapsuleButton {
        id: button
        objectName: "mainButton"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: Style.padding * 2
        width: Math.min(maximumWidth, parent.width - 2 * Style.padding)
        minimumHeight: 70
        text: vm.buttonTitle
        focusPolicy: Qt.NoFocus
        onClicked: vm.mainButtonTapped()
    }
}
