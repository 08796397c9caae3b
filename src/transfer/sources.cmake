target_sources(tomely_core PRIVATE
    transfer/csvimport.cpp transfer/csvimport.h
    transfer/importplanner.cpp transfer/importplanner.h
    transfer/libraryexport.cpp transfer/libraryexport.h
    transfer/libraryrestore.cpp transfer/libraryrestore.h
    transfer/transfersupport.h
    transfer/transfervm.cpp transfer/transfervm.h
)

qt_target_qml_sources(tomely_core
    QML_FILES
        transfer/TransferSheet.qml
)
