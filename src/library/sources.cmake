target_sources(tomely_core PRIVATE
    library/booklistmodel.cpp library/booklistmodel.h
    library/booksvm.cpp library/booksvm.h
    library/librarysort.cpp library/librarysort.h
)

qt_target_qml_sources(tomely_core
    QML_FILES
        library/AddBookBar.qml
        library/BookPreviewView.qml
        library/BooksView.qml
        library/LibraryBookThumbnail.qml
        library/LibraryHeader.qml
        library/LibraryLaunchView.qml
        library/LibraryPage.qml
)
