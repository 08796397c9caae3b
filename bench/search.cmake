#   build/default/bench/search_decode_bench   decoding a 25-result catalogue answer (target: under 1 ms)
find_package(benchmark REQUIRED)

add_executable(search_decode_bench ${CMAKE_CURRENT_LIST_DIR}/search_decode_bench.cpp)
target_link_libraries(search_decode_bench PRIVATE tomely_core benchmark::benchmark)
target_compile_options(search_decode_bench PRIVATE ${TOMELY_WARNINGS})
