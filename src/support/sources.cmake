target_sources(tomely_core PRIVATE
    support/coordinator.cpp support/coordinator.h
    support/supportmail.cpp support/supportmail.h
    support/supportvm.cpp support/supportvm.h
)

qt_target_qml_sources(tomely_core
    QML_FILES
        support/MailView.qml
        support/SupportCell.qml
        support/SupportView.qml
)
