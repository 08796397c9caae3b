target_sources(tomely_core PRIVATE
    store/bookfetchmodel.cpp store/bookfetchmodel.h
    store/networkpath.cpp store/networkpath.h
    store/objectcontext.cpp store/objectcontext.h
    store/persistencecontroller.cpp store/persistencecontroller.h
    store/sqlitestore.cpp store/sqlitestore.h
    store/storeerror.h
    store/syncevent.cpp store/syncevent.h
    store/syncmonitor.cpp store/syncmonitor.h
    store/tmbook.cpp store/tmbook.h
)
