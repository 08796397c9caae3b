target_sources(tomely_core PRIVATE
    settings/aiservicevm.cpp settings/aiservicevm.h
    settings/syncservervm.cpp settings/syncservervm.h
)

qt_target_qml_sources(tomely_core
    QML_FILES
        settings/AIServiceSection.qml
        settings/SettingsView.qml
        settings/SyncServerRow.qml
        settings/SyncServerSheet.qml
)
