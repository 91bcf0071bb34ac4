# Waiting and free ports without a test framework: for the tests and for the benchmarks.
include_guard(GLOBAL)
add_library(zu_wait_support STATIC ${CMAKE_CURRENT_LIST_DIR}/ZuWaitSupport.cpp)
target_include_directories(zu_wait_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(zu_wait_support PUBLIC zu_options pthread)
