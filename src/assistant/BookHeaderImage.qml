pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Tomely

// The cover at the top of the detail screen: stretched to 175 by 225 (its
// aspect ratio not kept), corners rounded by 20, a spinner while it loads, and a thin border in the model's
// `headerBackgroundColor`, which becomes the cover's average colour once it
// has loaded.
CoverImage {
    id: root

    property var imageUrl
    required property BookDetailVM model

    implicitWidth: 175
    implicitHeight: 225
    url: typeof imageUrl === "string" ? imageUrl : ""
    radius: 20
    stretch: true
    outlineColor: model.headerBackgroundColor
    placeholderSize: 44

    onLoadedChanged: if (loaded) root.model.coverLoaded(root.url)

    BusyIndicator {
        objectName: "coverSpinner"
        palette.dark: Theme.secondaryLabelColor
        anchors.centerIn: parent
        width: 32
        height: 32
        running: root.status === Image.Loading
        visible: running
    }
}
