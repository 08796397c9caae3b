target_sources(tomely_core PRIVATE
    store/bookactions.cpp store/bookactions.h
    store/conversation.cpp store/conversation.h
    store/bookfetchmodel.cpp store/bookfetchmodel.h
    store/booklisting.cpp store/booklisting.h
    store/couchclient.cpp store/couchclient.h
    store/networkpath.cpp store/networkpath.h
    store/objectcontext.cpp store/objectcontext.h
    store/persistencecontroller.cpp store/persistencecontroller.h
    store/savealert.cpp store/savealert.h
    store/sqlitestore.cpp store/sqlitestore.h
    store/sqlstatement.cpp store/sqlstatement.h
    store/storefilecheck.cpp store/storefilecheck.h
    store/storeerror.h
    store/syncchanges.cpp store/syncchanges.h
    store/syncengine.cpp store/syncengine.h
    store/syncevent.cpp store/syncevent.h
    store/syncmonitor.cpp store/syncmonitor.h
    store/syncexport.cpp store/syncimport.cpp store/syncturns.cpp store/syncrun.cpp store/syncrun.h
    store/syncledger.cpp store/syncledger.h
    store/synclive.cpp
    store/syncrecord.cpp store/syncrecord.h
    store/syncsettings.cpp store/syncsettings.h
    store/tmbook.cpp store/tmbook.h
)

qt_target_qml_sources(tomely_core
    QML_FILES
        store/SaveFailedAlert.qml
)
