#   build/default/bench/import_bench   a 5,000-row Goodreads export against a local fake catalogue, then export and restore
add_executable(import_bench ${CMAKE_CURRENT_LIST_DIR}/import_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/benchdata.cpp
               ${CMAKE_CURRENT_LIST_DIR}/benchdata.h)
target_link_libraries(import_bench PRIVATE tomely_core)
target_compile_options(import_bench PRIVATE ${TOMELY_WARNINGS})
