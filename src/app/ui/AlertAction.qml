import QtQml

// One button of an AppAlert. `role` is AlertAction.Cancel for the button that
// dismisses (also chosen by Escape), AlertAction.Destructive for one that
// removes or stops something.
QtObject {
    enum Role { Default, Cancel, Destructive }

    property string text
    property int role: AlertAction.Default
    property bool enabled: true

    signal triggered()
}
