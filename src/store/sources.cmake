target_sources(tomely_core PRIVATE
    store/bookfetchmodel.cpp store/bookfetchmodel.h
    store/objectcontext.cpp store/objectcontext.h
    store/persistencecontroller.cpp store/persistencecontroller.h
    store/sqlitestore.cpp store/sqlitestore.h
    store/storeerror.h
    store/syncevent.cpp store/syncevent.h
    store/tmbook.cpp store/tmbook.h
)
