target_sources(tomely_core PRIVATE
    transfer/backupreader.cpp transfer/backupreader.h
    transfer/csvimport.cpp transfer/csvimport.h
    transfer/csvimportjob.cpp transfer/csvimportjob.h
    transfer/importplanner.cpp transfer/importplanner.h
    transfer/libraryexport.cpp transfer/libraryexport.h
    transfer/libraryrestore.cpp transfer/libraryrestore.h
    transfer/transferfiles.cpp transfer/transferfiles.h
    transfer/transfersupport.h
    transfer/transfervm.cpp transfer/transfervm.h
)

qt_target_qml_sources(tomely_core
    QML_FILES
        transfer/TransferSheet.qml
)
