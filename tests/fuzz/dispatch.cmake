# fuzz_dispatch: arbitrary JSON requests through the command dispatcher.
add_executable(fuzz_dispatch ${CMAKE_CURRENT_LIST_DIR}/fuzz_dispatch.cpp)
target_link_libraries(fuzz_dispatch PRIVATE kvo_backend)
target_link_options(fuzz_dispatch PRIVATE -fsanitize=fuzzer)
set_target_properties(fuzz_dispatch PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/fuzz)
