#   build/default/bench/bench_search_decode   decoding a 25-result catalogue answer (target: under 1 ms)
find_package(benchmark REQUIRED)

add_executable(bench_search_decode ${CMAKE_CURRENT_LIST_DIR}/search_decode_bench.cpp)
target_link_libraries(bench_search_decode PRIVATE tomely_core benchmark::benchmark)
target_compile_options(bench_search_decode PRIVATE ${TOMELY_WARNINGS})
