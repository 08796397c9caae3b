target_sources(tomely_core PRIVATE
    search/descriptiontext.cpp search/descriptiontext.h
    search/isresult.cpp search/isresult.h
    search/itunessearchmanager.cpp search/itunessearchmanager.h
    search/searchresultsmodel.cpp search/searchresultsmodel.h
    search/searchvm.cpp search/searchvm.h
    search/tmerror.cpp search/tmerror.h
)

qt_target_qml_sources(tomely_core
    QML_FILES
        search/BookSearchCell.qml
        search/SearchBookThumbnail.qml
        search/SearchView.qml
)
