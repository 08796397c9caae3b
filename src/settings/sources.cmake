target_sources(tomely_core PRIVATE
    settings/aiservicevm.cpp settings/aiservicevm.h
    settings/modellistclient.cpp settings/modellistclient.h
    settings/settingsvm.cpp settings/settingsvm.h
    settings/syncservervm.cpp settings/syncservervm.h
)

qt_target_qml_sources(tomely_core
    QML_FILES
        settings/AboutCellView.qml
        settings/AIServiceSection.qml
        settings/CloudSyncCell.qml
        settings/SettingCell.qml
        settings/SettingsView.qml
        settings/SyncServerRow.qml
        settings/SyncServerSheet.qml
)
