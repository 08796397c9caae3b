import QtQuick
import QtQuick.Controls
import QtTest
import Tomely

Item {
    id: root
    width: 430
    height: 700

    SyncServerRow {
        id: row
        width: root.width
    }

    TestCase {
        name: "SyncServerRow"
        when: windowShown
        visible: true

        function findChild(item, name) {
            if (!item)
                return null;
            if (item.objectName === name)
                return item;
            const children = item.children ? item.children : [];
            for (let i = 0; i < children.length; ++i) {
                const found = findChild(children[i], name);
                if (found)
                    return found;
            }
            if (item.contentItem && item.contentItem !== item)
                return findChild(item.contentItem, name);
            return null;
        }

        function test_unsafeAddressIsExplainedAndNotSaved() {
            compare(findChild(row, "summaryLabel").text, "Off");
            mouseClick(row);
            tryCompare(row.sheet, "opened", true);
            const address = findChild(row.sheet.contentItem, "addressField");
            verify(address.activeFocus);
            for (const c of "http://couch.example.com/tomely")
                keyClick(c);
            compare(row.viewModel.serverAddress, "http://couch.example.com/tomely");
            const addressError = findChild(row.sheet.contentItem, "addressError");
            verify(addressError.visible);
            verify(addressError.text.indexOf("https://") >= 0);

            mouseClick(findChild(row.sheet.contentItem, "saveButton"));
            compare(row.viewModel.errorMessage, addressError.text);
            compare(row.sheet.opened, true);
            compare(row.viewModel.isConfigured, false);

            keyClick(Qt.Key_Escape);
            tryCompare(row.sheet, "visible", false);
        }
    }
}
