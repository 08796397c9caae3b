import QtQuick
import QtQuick.Controls

ApplicationWindow {
    width: 430
    height: 900
    visible: true
    title: "Empty"
}
