target_sources(tomely_core PRIVATE
    settings/syncservervm.cpp settings/syncservervm.h
)

qt_target_qml_sources(tomely_core
    QML_FILES
        settings/SettingsView.qml
        settings/SyncServerRow.qml
        settings/SyncServerSheet.qml
)
