# The composition root: builds the app's services in their start-up order and
# its window on the engine, for `tomely` and the screens tool. The only folder
# that may include every other.
target_sources(tomely_core PRIVATE
    root/appshell.cpp root/appshell.h
    root/appstart.cpp root/appstart.h
    root/tomelyapp.cpp root/tomelyapp.h
    root/transfercatalogue.cpp root/transfercatalogue.h
    root/translations.cpp root/translations.h
)
