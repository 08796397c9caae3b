import QtQuick
import Tomely

// The close button of a sheet: the label "Close" with the symbol "xmark",
// shown as its symbol only, in the theme colour. Place it where a sheet's
// cancel action goes (the navigation bar's leading end).
AppToolbarButton {
    text: qsTr("Close")
    symbol: "xmark"
    color: Theme.themeColor
    symbolSize: 22
}
